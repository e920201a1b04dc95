// Locales, linguistic comparison, case mapping and code-page conversion: the
// engine's side of them. The locale services themselves are in the platform
// layer; here are the collation rules (option bits, trailing blanks, partial
// lengths, the binary fast path) and the environment's locale list.
#include "qlxcollate.h"
#include "qlxos.h"
#include "qlxenv.h"
#include "qlxerror.h"

namespace qlx {
namespace {

// The platform options of a collation other than 0 are its option bits, in
// the same order; IgnoreCase adds case insensitivity.
static_assert(platform::COLLATE_IGNORE_CASE == 1u << (COLLATION_CI - COLLATION_CI) &&
              platform::COLLATE_IGNORE_ACCENTS == 1u << (COLLATION_AI - COLLATION_CI) &&
              platform::COLLATE_IGNORE_KANA == 1u << (COLLATION_KI - COLLATION_CI) &&
              platform::COLLATE_IGNORE_WIDTH == 1u << (COLLATION_WI - COLLATION_CI));
// Shifting bit 20 down to bit 0 lays the four option bits exactly on the platform's flags, as the
// assertion above checks, so no flag is translated singly. Collation 0x00300409 gives 3, case and
// accents ignored; ignoreCase then adds nothing new.
inline std::uint32_t CollateOptions(Int32 collation, bool ignoreCase) {
  return ((static_cast<std::uint32_t>(collation) >> COLLATION_CI) & 0xFu) |
         (ignoreCase ? platform::COLLATE_IGNORE_CASE : 0u);
}

// A positive PartialLength cuts the text; otherwise trailing blanks go.
template <typename Char>
Int32 ComparedLength(const Char* text, Int32 length, Int32 partialLength) {
  // A negative length counts as an empty text, so the blank loop never indexes before the buffer.
  if (length < 0) return 0;
  // This returns before the trimming, which keeps blanks significant: "ab  " with a partial length
  // of 3 compares as "ab ", with 0 as "ab".
  if (partialLength > 0) return length < partialLength ? length : partialLength;
  while (length > 0 && text[length - 1] == Char(' ')) --length;
  return length;
}

// The two overloads let CompareLinguistic stay one template: the character type alone picks the
// platform call.
int Collate(Int32 lcid, std::uint32_t options, const char* a, Int32 aLength, const char* b,
            Int32 bLength) {
  return platform::CollateAnsi(lcid, options, a, aLength, b, bLength);
}
int Collate(Int32 lcid, std::uint32_t options, const char16_t* a, Int32 aLength, const char16_t* b,
            Int32 bLength) {
  return platform::CollateWide(lcid, options, a, aLength, b, bLength);
}

// The comparison under a collation whose LCID is not 0.
template <typename Char>
Int32 CompareLinguistic(Int32 collation, const Char* a, Int32 aLength, const Char* b, Int32 bLength,
                        Int32 partialLength, bool ignoreCase) {
  // Each side is cut by its own length. The partial length counts bytes for ANSI text and UTF-16
  // units for wide text.
  return Collate(CollationLocale(collation), CollateOptions(collation, ignoreCase), a,
                 ComparedLength(a, aLength, partialLength), b,
                 ComparedLength(b, bLength, partialLength));
}

// Collation 0, and LCID 0 with option bits, of which only case insensitivity counts.
inline bool IsBinary(Int32 collation) {
  // The option bits are masked off first, so 0x00100000 is binary too and never reaches the
  // platform's collator.
  return CollationLocale(collation) == 0;
}
// The accent, kana and width bits are not looked at here. Either the caller's flag or the
// collation's own bit is enough.
inline bool BinaryIgnoresCase(Int32 collation, bool ignoreCase) {
  return ignoreCase || ((static_cast<UInt32>(collation) >> COLLATION_CI) & 1u) != 0;
}

template <typename Char>
size_t LengthToNul(std::basic_string_view<Char> text) {
  // Text counts up to its first NUL, so "ab", a NUL and "cd" give 2; without a NUL the whole view
  // counts.
  size_t nul = text.find(Char(0));
  return nul == std::basic_string_view<Char>::npos ? text.size() : nul;
}

}  // namespace

// Masking lets callers pass a full collation identifier. LCID 0 yields 0, which the conversion
// routines take as the system ANSI code page.
Int32 GetLocaleCodePage(Int32 lcid) {
  lcid = CollationLocale(lcid);
  return lcid == 0 ? 0 : platform::LocaleCodePage(lcid);
}

// Whatever follows the first NUL is dropped before decoding, so the result can be shorter than the
// view passed in.
std::u16string AnsiToWideText(std::string_view text, Int32 codePage) {
  return platform::DecodeCodePage(codePage, text.substr(0, LengthToNul(text)));
}

std::string WideToAnsiText(std::u16string_view text, Int32 codePage) {
  return platform::EncodeCodePage(codePage, text.substr(0, LengthToNul(text)));
}

// Only the LCID chooses the mapping; the option bits have no effect on it.
std::string UpperCaseCollation(Int32 collation, std::string_view text) {
  Int32 lcid = CollationLocale(collation);
  if (lcid == 0) return UpperCaseBinaryText(text);
  return platform::MapCaseAnsi(lcid, true, text);
}

std::string LowerCaseCollation(Int32 collation, std::string_view text) {
  Int32 lcid = CollationLocale(collation);
  if (lcid == 0) return LowerCaseBinaryText(text);
  return platform::MapCaseAnsi(lcid, false, text);
}

// The binary branch maps unit by unit on a copy, so the length stays the same.
std::u16string UpperCaseCollationWide(Int32 collation, std::u16string_view text) {
  Int32 lcid = CollationLocale(collation);
  if (lcid != 0) return platform::MapCaseWide(lcid, true, text);
  std::u16string result(text);
  for (char16_t& c : result) c = UpCaseWideChar(c);
  return result;
}

std::u16string LowerCaseCollationWide(Int32 collation, std::u16string_view text) {
  Int32 lcid = CollationLocale(collation);
  if (lcid != 0) return platform::MapCaseWide(lcid, false, text);
  std::u16string result(text);
  // Units from 256 up must be skipped: the cast would cut U+0141 to 0x41 and turn it into "a".
  for (char16_t& c : result)
    if (c < 256) c = LowCaseAnsiChar(static_cast<UInt8>(c));
  return result;
}

Int32 CompareAnsiBuffers(Int32 collation, const char* a, Int32 aLength, const char* b,
                         Int32 bLength, Int32 partialLength, bool ignoreCase) {
  // Lengths go on untrimmed, since the binary routines take the partial length themselves; only
  // the case option is settled here.
  if (IsBinary(collation))
    return CompareBinaryAnsi(a, aLength, b, bLength, partialLength,
                             BinaryIgnoresCase(collation, ignoreCase));
  return CompareLinguistic(collation, a, aLength, b, bLength, partialLength, ignoreCase);
}

Int32 CompareWideBuffers(Int32 collation, const char16_t* a, Int32 aLength, const char16_t* b,
                         Int32 bLength, Int32 partialLength, bool ignoreCase) {
  if (IsBinary(collation))
    return CompareBinaryWide(a, aLength, b, bLength, partialLength,
                             BinaryIgnoresCase(collation, ignoreCase));
  return CompareLinguistic(collation, a, aLength, b, bLength, partialLength, ignoreCase);
}

Int32 CompareTexts(Int32 collation, std::string_view a, std::string_view b, Int32 partialLength,
                   bool ignoreCase) {
  // Lengths travel with the pointers, so the views need no closing NUL, but their sizes must fit
  // an Int32.
  return CompareAnsiBuffers(collation, a.data(), static_cast<Int32>(a.size()), b.data(),
                            static_cast<Int32>(b.size()), partialLength, ignoreCase);
}

std::string CollationVersion(Int32 collation) {
  if (IsBinary(collation)) return {};
  return platform::CollatorVersion(CollationLocale(collation));
}

// A clash or an unusable collator throws out of the constructor, so no environment comes into
// being with ambiguous names.
TQLXEnvironment::TQLXEnvironment() {
  LoadLocales();
}
TQLXEnvironment::~TQLXEnvironment() {
  ClearLocales();
}

void TQLXEnvironment::LoadLocales() {
  // Clearing first makes a reload possible: entries left from an earlier load would fail the
  // uniqueness check below.
  ClearLocales();
  for (const platform::LocaleInfo& info : platform::LocaleTable())
    AddLocale(info.Lcid, info.Abbreviation, info.LanguageName);
  // Collation names are stored, so a clash or a locale the library cannot
  // order would silently change what stored names mean.
  for (size_t i = 0; i < locales_.size(); ++i) {
    // Each pair is compared once, in upper case because FindLocaleByAbbreviation ignores case and
    // would return the first of two equal names.
    for (size_t j = 0; j < i; ++j) {
      if (UpperCaseBinaryText(locales_[i]->Abbreviation) ==
          UpperCaseBinaryText(locales_[j]->Abbreviation))
        throw EQLXRuntimeError("Locale abbreviation " + locales_[i]->Abbreviation +
                               " is not unique");
    }
  }
  // An empty text means the check found nothing wrong.
  const std::string& problem = platform::CheckLocaleCollators();
  if (!problem.empty()) throw EQLXRuntimeError(problem);
}

void TQLXEnvironment::ClearLocales() {
  while (!locales_.empty()) locales_.pop_back();
}

void TQLXEnvironment::AddLocale(Int32 lcid, const std::string& abbreviation,
                                const std::string& languageName) {
  // A locale without an abbreviation could not be named in a collation, so it gets no entry.
  if (abbreviation.empty()) return;
  auto locale = std::make_unique<TQLXLocale>();
  locale->LocaleID = lcid;
  locale->LanguageName = languageName;
  // Latin and Cyrillic variants of two languages share an abbreviation.
  locale->Abbreviation = abbreviation;
  // The suffix must be on before LoadLocales compares abbreviations, or the shared ones would be
  // rejected as duplicates.
  if (lcid == 1068 || lcid == 1091) locale->Abbreviation += "L";
  if (lcid == 2092 || lcid == 2115) locale->Abbreviation += "C";
  locales_.push_back(std::move(locale));
}

std::string TQLXEnvironment::GetLocaleAbbreviation(Int32 lcid, Int32 charSet) const {
  // The character set matters for LCID 0 alone; an unknown set or LCID gives an empty name.
  if (lcid == 0) {
    if (charSet == CHARSET_ANSI) return "ANSI";
    if (charSet == CHARSET_UNICODE) return "UNI";
    return std::string();
  }
  for (const auto& locale : locales_)
    if (locale->LocaleID == lcid) return locale->Abbreviation;
  return std::string();
}

std::string TQLXEnvironment::GetCollationName(Int32 collation, Int32 charSet) const {
  // Suffixes follow in a fixed order, so equal identifiers give equal names: 0x00500000 under
  // CHARSET_ANSI becomes "ANSI_CI_KI".
  std::string name = GetLocaleAbbreviation(CollationLocale(collation), charSet);
  if (CollationHasFlag(collation, COLLATION_CI)) name += "_CI";
  if (CollationHasFlag(collation, COLLATION_AI)) name += "_AI";
  if (CollationHasFlag(collation, COLLATION_KI)) name += "_KI";
  if (CollationHasFlag(collation, COLLATION_WI)) name += "_WI";
  return name;
}

// The result is a bare LCID without option bits. The name must include an added "L" or "C"; the
// names for LCID 0 are not specially handled.
Int32 TQLXEnvironment::FindLocaleByAbbreviation(std::string_view abbreviation) const {
  std::string wanted = UpperCaseBinaryText(abbreviation);
  for (const auto& locale : locales_)
    if (UpperCaseBinaryText(locale->Abbreviation) == wanted) return locale->LocaleID;
  return -1;
}

std::string TQLXEnvironment::GetTempPath() const {
  return platform::TempPath();
}
std::string TQLXEnvironment::GetComputerName() const {
  return platform::ComputerName();
}
UInt32 TQLXEnvironment::GetProcessID() const {
  return platform::ProcessId();
}
UInt32 TQLXEnvironment::GetThreadID() const {
  return platform::ThreadId();
}
// Intervals belong in GetTickDiff, whose unsigned subtraction survives a wrap: from 0xFFFFFFF0 to
// 0x10 is 32.
UInt32 TQLXEnvironment::GetTickCount() const {
  return platform::TickCount();
}

}  // namespace qlx
