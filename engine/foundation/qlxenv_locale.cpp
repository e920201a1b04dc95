// Locales, linguistic comparison, case mapping and code-page conversion.
// Interim version: Windows-1252 only, binary comparison for every collation.
#include <array>

#include "platform/qlxos.h"
#include "qlxenv.h"

namespace qlx {
namespace {

// Windows-1252 bytes 0x80-0x9F; 0 marks the five unassigned bytes.
constexpr std::array<char16_t, 32> kHigh1252 = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char16_t Decode1252(UInt8 c) {
  if (c < 0x80 || c >= 0xA0) return c;
  char16_t u = kHigh1252[c - 0x80];
  return u ? u : char16_t(c);
}

}  // namespace

Int32 GetLocaleCodePage(Int32 lcid) {
  return lcid == 0 ? 0 : SYSTEM_ANSI_CODE_PAGE;
}

std::u16string AnsiToWideText(std::string_view text, Int32) {
  std::u16string result;
  for (char c : text) {
    if (c == 0) break;
    result.push_back(Decode1252(static_cast<UInt8>(c)));
  }
  return result;
}

std::string WideToAnsiText(std::u16string_view text, Int32) {
  std::string result;
  for (char16_t u : text) {
    if (u == 0) break;
    char out = '?';
    for (int c = 1; c < 256; ++c) {
      if (Decode1252(static_cast<UInt8>(c)) == u) {
        out = static_cast<char>(c);
        break;
      }
    }
    result.push_back(out);
  }
  return result;
}

std::string UpperCaseCollation(Int32, std::string_view text) {
  return UpperCaseBinaryText(text);
}
std::string LowerCaseCollation(Int32, std::string_view text) {
  return LowerCaseBinaryText(text);
}

std::u16string UpperCaseCollationWide(Int32, std::u16string_view text) {
  std::u16string result(text);
  for (char16_t& c : result) c = UpCaseWideChar(c);
  return result;
}

std::u16string LowerCaseCollationWide(Int32, std::u16string_view text) {
  std::u16string result(text);
  for (char16_t& c : result)
    if (c < 256) c = LowCaseAnsiChar(static_cast<UInt8>(c));
  return result;
}

Int32 CompareAnsiBuffers(Int32 collation, const char* a, Int32 aLength, const char* b,
                         Int32 bLength, Int32 partialLength, bool ignoreCase) {
  ignoreCase = ignoreCase || CollationHasFlag(collation, COLLATION_CI);
  return CompareBinaryAnsi(a, aLength, b, bLength, partialLength, ignoreCase);
}

Int32 CompareWideBuffers(Int32 collation, const char16_t* a, Int32 aLength, const char16_t* b,
                         Int32 bLength, Int32 partialLength, bool ignoreCase) {
  ignoreCase = ignoreCase || CollationHasFlag(collation, COLLATION_CI);
  return CompareBinaryWide(a, aLength, b, bLength, partialLength, ignoreCase);
}

Int32 CompareTexts(Int32 collation, std::string_view a, std::string_view b, Int32 partialLength,
                   bool ignoreCase) {
  return CompareAnsiBuffers(collation, a.data(), static_cast<Int32>(a.size()), b.data(),
                            static_cast<Int32>(b.size()), partialLength, ignoreCase);
}

TQLXEnvironment::TQLXEnvironment() {
  LoadLocales();
}
TQLXEnvironment::~TQLXEnvironment() {
  ClearLocales();
}

void TQLXEnvironment::LoadLocales() {
  ClearLocales();
  AddLocale(1033, "ENU", "English (United States)");
  AddLocale(1031, "DEU", "German (Germany)");
  AddLocale(0x10407, "DEP", "German (German Phone Book)");
}

void TQLXEnvironment::ClearLocales() {
  while (!locales_.empty()) locales_.pop_back();
}

void TQLXEnvironment::AddLocale(Int32 lcid, const std::string& abbreviation,
                                const std::string& languageName) {
  if (abbreviation.empty()) return;
  auto locale = std::make_unique<TQLXLocale>();
  locale->LocaleID = lcid;
  locale->LanguageName = languageName;
  locale->Abbreviation = abbreviation;
  locales_.push_back(std::move(locale));
}

std::string TQLXEnvironment::GetLocaleAbbreviation(Int32 lcid, Int32 charSet) const {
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
  std::string name = GetLocaleAbbreviation(CollationLocale(collation), charSet);
  if (CollationHasFlag(collation, COLLATION_CI)) name += "_CI";
  if (CollationHasFlag(collation, COLLATION_AI)) name += "_AI";
  if (CollationHasFlag(collation, COLLATION_KI)) name += "_KI";
  if (CollationHasFlag(collation, COLLATION_WI)) name += "_WI";
  return name;
}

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
UInt32 TQLXEnvironment::GetTickCount() const {
  return platform::TickCount();
}

}  // namespace qlx
