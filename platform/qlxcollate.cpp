/*
 * Compares, converts and case-maps text for a Windows locale number (LCID) on top of ICU. The LCID
 * picks a row of kLocales, which names an ANSI code page and a collator locale; everything else is
 * derived from those two. Comparisons fetch a collator and code page through FindSlot, decode ANSI
 * bytes to UTF-16, fold kana and width if asked, and hand the units to ICU. Code page tables and
 * master collators are built once under a mutex and shared by the process, while converters,
 * collator clones and spare buffers belong to one thread. Where ICU cannot supply a collator or
 * page, the functions fall back to plain comparison, unchanged text or an empty result.
 */
#include "qlxcollate.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qlx::platform {
namespace {

// LCID, abbreviation, English name, default ANSI code page, collator locale.
// In language-identifier order (an alternative sort right after its
// language), which is the order collations are listed in. Entries are only
// ever added: collation names built from them are stored.
constexpr LocaleInfo kLocales[] = {
    {0x0401, "ARA", "Arabic (Saudi Arabia)", 1256, "ar_SA"},
    {0x0402, "BGR", "Bulgarian (Bulgaria)", 1251, "bg_BG"},
    {0x0403, "CAT", "Catalan (Catalan)", 1252, "ca_ES"},
    {0x0404, "CHT", "Chinese (Taiwan)", 950, "zh_Hant_TW"},
    {0x0405, "CSY", "Czech (Czech Republic)", 1250, "cs_CZ"},
    {0x0406, "DAN", "Danish (Denmark)", 1252, "da_DK"},
    {0x0407, "DEU", "German (Germany)", 1252, "de_DE"},
    {0x10407, "DEP", "German (German Phone Book)", 1252, "de_DE@collation=phonebook"},
    {0x0408, "ELL", "Greek (Greece)", 1253, "el_GR"},
    {0x0409, "ENU", "English (United States)", 1252, "en_US"},
    {0x040A, "ESP", "Spanish (Spain, Traditional Sort)", 1252, "es_ES@collation=traditional"},
    {0x040B, "FIN", "Finnish (Finland)", 1252, "fi_FI"},
    {0x040C, "FRA", "French (France)", 1252, "fr_FR"},
    {0x040D, "HEB", "Hebrew (Israel)", 1255, "he_IL"},
    {0x040E, "HUN", "Hungarian (Hungary)", 1250, "hu_HU"},
    {0x040F, "ISL", "Icelandic (Iceland)", 1252, "is_IS"},
    {0x0410, "ITA", "Italian (Italy)", 1252, "it_IT"},
    {0x0411, "JPN", "Japanese (Japan)", 932, "ja_JP"},
    {0x0412, "KOR", "Korean (Korea)", 949, "ko_KR"},
    {0x0413, "NLD", "Dutch (Netherlands)", 1252, "nl_NL"},
    {0x0414, "NOR", "Norwegian, Bokmal (Norway)", 1252, "nb_NO"},
    {0x0415, "PLK", "Polish (Poland)", 1250, "pl_PL"},
    {0x0416, "PTB", "Portuguese (Brazil)", 1252, "pt_BR"},
    {0x0418, "ROM", "Romanian (Romania)", 1250, "ro_RO"},
    {0x0419, "RUS", "Russian (Russia)", 1251, "ru_RU"},
    {0x041A, "HRV", "Croatian (Croatia)", 1250, "hr_HR"},
    {0x041B, "SKY", "Slovak (Slovakia)", 1250, "sk_SK"},
    {0x041C, "SQI", "Albanian (Albania)", 1250, "sq_AL"},
    {0x041D, "SVE", "Swedish (Sweden)", 1252, "sv_SE"},
    {0x041E, "THA", "Thai (Thailand)", 874, "th_TH"},
    {0x041F, "TRK", "Turkish (Turkey)", 1254, "tr_TR"},
    {0x0420, "URD", "Urdu (Pakistan)", 1256, "ur_PK"},
    {0x0421, "IND", "Indonesian (Indonesia)", 1252, "id_ID"},
    {0x0422, "UKR", "Ukrainian (Ukraine)", 1251, "uk_UA"},
    {0x0423, "BEL", "Belarusian (Belarus)", 1251, "be_BY"},
    {0x0424, "SLV", "Slovenian (Slovenia)", 1250, "sl_SI"},
    {0x0425, "ETI", "Estonian (Estonia)", 1257, "et_EE"},
    {0x0426, "LVI", "Latvian (Latvia)", 1257, "lv_LV"},
    {0x0427, "LTH", "Lithuanian (Lithuania)", 1257, "lt_LT"},
    {0x0429, "FAR", "Persian (Iran)", 1256, "fa_IR"},
    {0x042A, "VIT", "Vietnamese (Vietnam)", 1258, "vi_VN"},
    {0x042C, "AZE", "Azeri (Latin, Azerbaijan)", 1254, "az_Latn_AZ"},
    {0x042D, "EUQ", "Basque (Basque)", 1252, "eu_ES"},
    {0x042F, "MKI", "Macedonian (North Macedonia)", 1251, "mk_MK"},
    {0x043E, "MSL", "Malay (Malaysia)", 1252, "ms_MY"},
    {0x043F, "KKZ", "Kazakh (Kazakhstan)", 1251, "kk_KZ"},
    {0x0441, "SWK", "Swahili (Kenya)", 1252, "sw_KE"},
    {0x0443, "UZB", "Uzbek (Latin, Uzbekistan)", 1254, "uz_Latn_UZ"},
    {0x0804, "CHS", "Chinese (People's Republic of China)", 936, "zh_Hans_CN"},
    {0x0807, "DES", "German (Switzerland)", 1252, "de_CH"},
    {0x0809, "ENG", "English (United Kingdom)", 1252, "en_GB"},
    {0x080A, "ESM", "Spanish (Mexico)", 1252, "es_MX"},
    {0x080C, "FRB", "French (Belgium)", 1252, "fr_BE"},
    {0x0810, "ITS", "Italian (Switzerland)", 1252, "it_CH"},
    {0x0813, "NLB", "Dutch (Belgium)", 1252, "nl_BE"},
    {0x0814, "NON", "Norwegian, Nynorsk (Norway)", 1252, "nn_NO"},
    {0x0816, "PTG", "Portuguese (Portugal)", 1252, "pt_PT"},
    {0x081A, "SRL", "Serbian (Latin)", 1250, "sr_Latn_RS"},
    {0x081D, "SVF", "Swedish (Finland)", 1252, "sv_FI"},
    {0x082C, "AZE", "Azeri (Cyrillic, Azerbaijan)", 1251, "az_Cyrl_AZ"},
    {0x0843, "UZB", "Uzbek (Cyrillic, Uzbekistan)", 1251, "uz_Cyrl_UZ"},
    {0x0C01, "ARE", "Arabic (Egypt)", 1256, "ar_EG"},
    {0x0C04, "ZHH", "Chinese (Hong Kong S.A.R.)", 950, "zh_Hant_HK"},
    {0x0C07, "DEA", "German (Austria)", 1252, "de_AT"},
    {0x0C09, "ENA", "English (Australia)", 1252, "en_AU"},
    {0x0C0A, "ESN", "Spanish (Spain, International Sort)", 1252, "es_ES"},
    {0x0C0C, "FRC", "French (Canada)", 1252, "fr_CA"},
    {0x0C1A, "SRB", "Serbian (Cyrillic)", 1251, "sr_Cyrl_RS"},
    {0x1004, "ZHI", "Chinese (Singapore)", 936, "zh_Hans_SG"},
    {0x1009, "ENC", "English (Canada)", 1252, "en_CA"},
    {0x100C, "FRS", "French (Switzerland)", 1252, "fr_CH"},
    {0x1409, "ENZ", "English (New Zealand)", 1252, "en_NZ"},
    {0x1809, "ENI", "English (Ireland)", 1252, "en_IE"},
    {0x1C09, "ENS", "English (South Africa)", 1252, "en_ZA"},
};

// Marks a byte without a usable mapping in CodePage::Decode. It is kept out of Encode, so no byte
// is ever produced for it.
constexpr char16_t kReplacement = 0xFFFD;

// The low ten bits of an LCID hold the language without its region or sort, so 0x042C and 0x082C
// both give 0x2C and are treated alike.
bool IsTurkic(std::int32_t lcid) {
  std::int32_t language = lcid & 0x3FF;
  return language == 0x1F || language == 0x2C;
}

// Decides the collation strength in OpenCollator, by language alone like IsTurkic.
bool IsJapanese(std::int32_t lcid) {
  return (lcid & 0x3FF) == 0x11;
}

UChar32 MapCodePoint(UChar32 c, bool upper, bool turkic) {
  if (turkic) {
    if (upper && c == u'i') return 0x0130;
    if (!upper && c == u'I') return 0x0131;
  }
  return upper ? u_toupper(c) : u_tolower(c);
}

// ---------------------------------------------------------------------------
// Code pages

UConverter* OpenConverter(std::int32_t number) {
  // The same page can be known to ICU under different names; the first that opens wins. The caller
  // owns the converter and must close it. Null means that none of the names opened.
  const std::string candidates[] = {"windows-" + std::to_string(number),
                                    "cp" + std::to_string(number), "ibm-" + std::to_string(number)};
  for (const std::string& name : candidates) {
    // ICU functions do nothing when handed a status that already holds a failure, so each attempt
    // needs a fresh one.
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(name.c_str(), &status);
    if (U_FAILURE(status) || converter == nullptr) continue;
    // Best-fit mappings can turn a character into a quote or a backslash.
    ucnv_setFallback(converter, false);
    // Characters the page lacks come out as a single "?", which matches what EncodeCodePage writes
    // from the single-byte tables.
    ucnv_setSubstChars(converter, "?", 1, &status);
    if (U_FAILURE(status)) {
      ucnv_close(converter);
      continue;
    }
    return converter;
  }
  return nullptr;
}

// Read-only once LoadCodePage has returned it, which is what lets threads share it without a lock.
// For a multi-byte page only Number and SingleByte are filled in; Encode is then null and the
// tables must not be used.
struct CodePage {
  std::int32_t Number = 0;
  bool SingleByte = false;
  // Single-byte pages only: byte to UTF-16, UTF-16 to byte (0: not held), and
  // byte case maps indexed by (lower ? 1 : 0) + (turkic ? 2 : 0).
  std::array<char16_t, 256> Decode{};
  // Holds 65536 entries, indexed by UTF-16 unit. Since 0 means "not held", U+0000 itself has to be
  // told apart by the reader, as EncodeCodePage does.
  std::unique_ptr<std::uint8_t[]> Encode;
  std::array<std::array<std::uint8_t, 256>, 4> CaseMap{};
  // Every byte outside 0x80-0x9F stands for the code point of its own value.
  bool Latin1Upper = false;
};

// Fills Decode and Encode first, because Latin1Upper and the case maps are computed from them. It
// changes the converter's error handling, so the converter should not serve ordinary conversions
// afterwards; LoadCodePage closes it.
void BuildSingleByteTables(UConverter* converter, CodePage& page) {
  UErrorCode status = U_ZERO_ERROR;
  // With the stop callbacks an unmapped byte or character is reported as an error. The default
  // would substitute a character, and the substitute would enter the tables as if it were a real
  // mapping.
  ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  ucnv_setFromUCallBack(converter, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  // make_unique zeroes the array, so every unit counts as not held until a byte claims it.
  page.Encode = std::make_unique<std::uint8_t[]>(0x10000);
  for (int byte = 0; byte < 256; ++byte) {
    char in = static_cast<char>(byte);
    UChar out[4];
    // A failure for one byte would otherwise make the conversion of all later bytes a no-op.
    status = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(converter, out, 4, &in, 1, &status);
    char16_t unit = kReplacement;
    if (U_SUCCESS(status) && n == 1 && !U16_IS_SURROGATE(out[0])) {
      // Keep only mappings that come back to the same byte.
      char back[4];
      status = U_ZERO_ERROR;
      int32_t m = ucnv_fromUChars(converter, back, 4, out, 1, &status);
      if (U_SUCCESS(status) && m == 1 && static_cast<std::uint8_t>(back[0]) == byte) unit = out[0];
    }
    // A byte that is unmapped, needs more than one unit or does not convert back to itself decodes
    // to U+FFFD.
    page.Decode[byte] = unit;
    if (unit != kReplacement) page.Encode[unit] = static_cast<std::uint8_t>(byte);
  }
  // Lets DecodeBlock widen bytes without the table. On 1252 byte 0xE9 is U+00E9, as required; on
  // 1254 byte 0xD0 is U+011E, which clears the flag.
  page.Latin1Upper = true;
  for (int byte = 0; byte < 256; ++byte)
    if ((byte < 0x80 || byte >= 0xA0) && page.Decode[byte] != byte) page.Latin1Upper = false;
  // Bit 0 of the table number selects lower case and bit 1 the Turkic rules, the same index that
  // MapCaseAnsi computes.
  for (int table = 0; table < 4; ++table) {
    bool upper = (table & 1) == 0;
    bool turkic = (table & 2) != 0;
    for (int byte = 0; byte < 256; ++byte) {
      std::uint8_t mapped = static_cast<std::uint8_t>(byte);
      char16_t unit = page.Decode[byte];
      if (unit != kReplacement) {
        UChar32 target = MapCodePoint(unit, upper, turkic);
        // The range test keeps the index within Encode, and a 0 there means the page lacks the
        // mapped character, so the byte stays. On 1252 the upper case of 0xFF is U+0178, held as
        // 0x9F, and is mapped; that of 0xB5 is U+039C, which the page lacks, so 0xB5 maps to
        // itself.
        if (target != unit && target > 0 && target < 0x10000 && page.Encode[target] != 0)
          mapped = page.Encode[target];
      }
      page.CaseMap[table][byte] = mapped;
    }
  }
}

// Returns null when ICU has no such converter. The converter is needed only while the tables are
// built; multi-byte pages get one per thread later from ThreadConverter.
std::unique_ptr<CodePage> LoadCodePage(std::int32_t number) {
  UConverter* converter = OpenConverter(number);
  if (converter == nullptr) return nullptr;
  auto page = std::make_unique<CodePage>();
  page->Number = number;
  page->SingleByte = ucnv_getMaxCharSize(converter) == 1;
  if (page->SingleByte) BuildSingleByteTables(converter, *page);
  ucnv_close(converter);
  return page;
}

// Code pages are built once and never freed, so threads may keep pointers.
const CodePage* FindCodePage(std::int32_t number) {
  // 0 is also what CodePageOfLocale gives for an unknown LCID, so such locales are read as 1252.
  if (number == 0) number = 1252;
  // Repeated requests for the same page on a thread are answered here without taking the mutex.
  thread_local std::int32_t lastNumber = -1;
  thread_local const CodePage* last = nullptr;
  if (number == lastNumber) return last;
  static std::mutex mutex;
  static auto* pages = new std::unordered_map<std::int32_t, std::unique_ptr<CodePage>>();
  const CodePage* page;
  {
    // The page is built while the lock is held, so two threads cannot build it twice. A failed
    // load is stored as null and is not tried again. The map holds pointers, so a page keeps its
    // address when the map grows.
    std::lock_guard<std::mutex> guard(mutex);
    auto it = pages->find(number);
    if (it == pages->end()) it = pages->emplace(number, LoadCodePage(number)).first;
    page = it->second.get();
  }
  lastNumber = number;
  last = page;
  return page;
}

// Converters keep state, so each thread has its own for multi-byte pages.
class ThreadConverters {
 public:
  // Runs when the thread ends. Get stores no null converter, so none has to be skipped.
  ~ThreadConverters() {
    for (auto& entry : converters_) ucnv_close(entry.second);
  }
  // Searches a plain list, which suits the few pages a thread uses. A converter that fails to open
  // is not remembered, so the next call tries again.
  UConverter* Get(std::int32_t number) {
    for (auto& entry : converters_)
      if (entry.first == number) return entry.second;
    UConverter* converter = OpenConverter(number);
    if (converter != nullptr) converters_.emplace_back(number, converter);
    return converter;
  }

 private:
  std::vector<std::pair<std::int32_t, UConverter*>> converters_;
};

// The converter stays owned by the thread's list and must not be closed by the caller. Calls on
// one thread for one page share it, along with any state left in it.
UConverter* ThreadConverter(std::int32_t number) {
  thread_local ThreadConverters converters;
  return converters.Get(number);
}

// The low half of Latin-1 and 1252 is ASCII and the upper quarter matches
// U+00A0-U+00FF; a block of such bytes widens without a table.
bool IsLatin1Block(std::uint64_t block) {
  // True when no byte lies in 0x80-0x9F, i.e. none has the top bits 100.
  std::uint64_t x = (block & 0xE0E0E0E0E0E0E0E0ull) ^ 0x8080808080808080ull;
  // This is the usual test for a zero byte in a word. Byte 0x85 is masked to 0x80 and flipped to
  // 0, which sets its top bit here and makes the answer false; 0xE9 becomes 0x60 and leaves
  // nothing. The result does not depend on byte order, because all eight bytes are judged alike.
  return ((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) == 0;
}

// Reads exactly N bytes and writes exactly N units, so the caller must have that many on both
// sides. The two ranges must not overlap.
template <int N>
inline void DecodeBlock(const CodePage& page, const char* text, char16_t* __restrict out) {
  if constexpr (N == 8) {
    // memcpy reads the eight bytes from any alignment, which a cast pointer would not allow.
    std::uint64_t block;
    std::memcpy(&block, text, 8);
    if (page.Latin1Upper && IsLatin1Block(block)) {
      for (int k = 0; k < 8; ++k) out[k] = static_cast<std::uint8_t>(text[k]);
      return;
    }
  }
  const char16_t* table = page.Decode.data();
  for (int k = 0; k < N; ++k) out[k] = table[static_cast<std::uint8_t>(text[k])];
}

// Fixed-size blocks, the last one overlapping its predecessor, so that the
// work does not branch on every byte of a short key.
void DecodeSingleByte(const CodePage& page, const char* text, std::int32_t length, char16_t* out) {
  // For length 13 the loop decodes bytes 0-7 and the final block 5-12; bytes 5-7 are decoded twice
  // to the same units. For length 8 the loop does not run and the final block does it all. The
  // strict comparison leaves the last full block to that final call.
  if (length >= 8) {
    for (std::int32_t i = 0; i + 8 < length; i += 8) DecodeBlock<8>(page, text + i, out + i);
    DecodeBlock<8>(page, text + length - 8, out + length - 8);
  } else if (length >= 4) {
    // Length 6 is handled as bytes 0-3 and 2-5, without reading past the end.
    DecodeBlock<4>(page, text, out);
    DecodeBlock<4>(page, text + length - 4, out + length - 4);
  } else {
    for (std::int32_t i = 0; i < length; ++i)
      out[i] = page.Decode[static_cast<std::uint8_t>(text[i])];
  }
}

// Decodes into buffer (grown as needed, never shrunk) and returns the length.
std::int32_t DecodeInto(const CodePage& page, const char* text, std::int32_t length,
                        std::u16string& buffer) {
  // Only the returned number of units is valid; the buffer may be longer and hold remains of an
  // earlier text. A failed conversion also returns 0, so it looks like an empty text.
  if (length <= 0) return 0;
  if (buffer.size() < static_cast<size_t>(length)) buffer.resize(length);
  if (page.SingleByte) {
    DecodeSingleByte(page, text, length, buffer.data());
    return length;
  }
  UConverter* converter = ThreadConverter(page.Number);
  if (converter == nullptr) return 0;
  for (;;) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(converter, buffer.data(), static_cast<int32_t>(buffer.size()), text,
                              length, &status);
    // The first try allows one unit per byte. On overflow ICU returns the length it needs, so
    // growing to that and repeating is enough. A result that fills the buffer exactly gives only a
    // missing-terminator warning, which does not count as a failure.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      buffer.resize(static_cast<size_t>(n));
      continue;
    }
    return U_FAILURE(status) ? 0 : n;
  }
}

// Returns 0 for an LCID outside the table; FindCodePage then turns that into 1252.
std::int32_t CodePageOfLocale(std::int32_t lcid) {
  const LocaleInfo* info = FindLocale(lcid);
  return info != nullptr ? info->AnsiCodePage : 0;
}

// ---------------------------------------------------------------------------
// Collators

// Kana and width folding happen on the text, so they need no collator of their own.
std::uint32_t CollatorKey(std::int32_t lcid, std::uint32_t options) {
  // The shift frees two low bits for the two flags that change how a collator is configured, so
  // 0x10407 without flags gives 0x4101C. Those flags must fit in these two bits, or keys of
  // different locales could collide.
  return (static_cast<std::uint32_t>(lcid) << 2) |
         (options & (COLLATE_IGNORE_CASE | COLLATE_IGNORE_ACCENTS));
}

// An LCID outside the table gets ICU's root collator, which is what the empty locale name selects.
// The caller owns the result. The attribute calls share one status and do nothing after a failure,
// so the single check near the end covers them all.
UCollator* OpenCollator(std::int32_t lcid, std::uint32_t options) {
  const LocaleInfo* info = FindLocale(lcid);
  UErrorCode status = U_ZERO_ERROR;
  UCollator* collator = ucol_open(info != nullptr ? info->CollatorLocale : "", &status);
  if (U_FAILURE(status) || collator == nullptr) return nullptr;
  // Spaces and punctuation count as characters in their own right instead of being skipped.
  ucol_setAttribute(collator, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
  // Makes composed and decomposed spellings of the same character compare equal.
  ucol_setAttribute(collator, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
  // Primary strength drops accents and case together, so case has to be brought back by the
  // separate case level when only accents are ignored: "resume" then equals "résumé" but differs
  // from "Resume". Secondary strength does the reverse, keeping accents and dropping case.
  if (options & COLLATE_IGNORE_ACCENTS) {
    ucol_setAttribute(collator, UCOL_STRENGTH, UCOL_PRIMARY, &status);
    if (!(options & COLLATE_IGNORE_CASE))
      ucol_setAttribute(collator, UCOL_CASE_LEVEL, UCOL_ON, &status);
  } else if (options & COLLATE_IGNORE_CASE) {
    ucol_setAttribute(collator, UCOL_STRENGTH, UCOL_SECONDARY, &status);
  } else {
    // Japanese tells hiragana from katakana only on the fourth level.
    ucol_setAttribute(collator, UCOL_STRENGTH, IsJapanese(lcid) ? UCOL_QUATERNARY : UCOL_TERTIARY,
                      &status);
  }
  if (U_FAILURE(status)) {
    ucol_close(collator);
    return nullptr;
  }
  return collator;
}

// The configured collators, one per key, kept for the life of the process and
// only cloned after creation.
UCollator* MasterCollator(std::uint32_t key, std::int32_t lcid, std::uint32_t options) {
  // The lock also covers opening the collator, so each key is opened once. A failure is stored as
  // null and stays that way for the process.
  static std::mutex mutex;
  static auto* masters = new std::unordered_map<std::uint32_t, UCollator*>();
  std::lock_guard<std::mutex> guard(mutex);
  auto it = masters->find(key);
  if (it == masters->end()) it = masters->emplace(key, OpenCollator(lcid, options)).first;
  return it->second;
}

// Each thread's clones of the master collators, closed when the thread ends.
class ThreadCollators {
 public:
  // Unlike the converter list, this one can hold null entries, so they are skipped.
  ~ThreadCollators() {
    for (auto& entry : clones_)
      if (entry.second != nullptr) ucol_close(entry.second);
  }
  // A failed clone is remembered as null, so a thread does not repeat the attempt on every
  // comparison. The returned collator belongs to this object and must not be closed or passed to
  // another thread.
  UCollator* Get(std::uint32_t key, std::int32_t lcid, std::uint32_t options) {
    for (auto& entry : clones_)
      if (entry.first == key) return entry.second;
    UCollator* clone = nullptr;
    UCollator* master = MasterCollator(key, lcid, options);
    if (master != nullptr) {
      UErrorCode status = U_ZERO_ERROR;
      clone = ucol_clone(master, &status);
      if (U_FAILURE(status)) clone = nullptr;
    }
    clones_.emplace_back(key, clone);
    return clone;
  }

 private:
  std::vector<std::pair<std::uint32_t, UCollator*>> clones_;
};

// What a comparison needs for one (locale, options): the thread's collator and
// the locale's code page. The last one used is kept in a plain thread-local
// slot, which costs no guard or lookup on the common path.
struct CollationSlot {
  std::uint32_t Key;
  // Borrowed from the thread's ThreadCollators. Null means that no collator could be had, and the
  // comparisons then go by raw values.
  UCollator* Collator;
  // Borrowed from the process-wide pages; null when ICU has no converter for the locale's page.
  // CollateWide has no use for it.
  const CodePage* Page;
};

// The initial slot must match no real key, or the first comparison of a thread would use its null
// collator.
constexpr std::uint32_t kNoKey = ~0u;  // keys use 22 bits at most
thread_local CollationSlot lastSlot = {kNoKey, nullptr, nullptr};

// Replaces the thread's last slot. Switching back to an earlier locale comes through here again,
// but finds its clone already in the thread's list.
CollationSlot FindSlotSlowly(std::uint32_t key, std::int32_t lcid, std::uint32_t options) {
  thread_local ThreadCollators collators;
  lastSlot = {key, collators.Get(key, lcid, options), FindCodePage(CodePageOfLocale(lcid))};
  return lastSlot;
}

// The key leaves out the kana and width options, so calls that differ only in those share a slot.
// Callers must therefore test these two options themselves.
inline CollationSlot FindSlot(std::int32_t lcid, std::uint32_t options) {
  std::uint32_t key = CollatorKey(lcid, options);
  if (lastSlot.Key == key) return lastSlot;
  return FindSlotSlowly(key, lcid, options);
}

// Short texts are decoded on the stack; longer ones into buffers that each
// thread keeps and only ever grows.
constexpr std::int32_t kStackUnits = 256;

// The pointer holds until the same buffer grows again.
char16_t* Grow(std::u16string& buffer, std::int32_t units) {
  if (buffer.size() < static_cast<size_t>(units)) buffer.resize(static_cast<size_t>(units));
  return buffer.data();
}

// One buffer for each side of a comparison, since both texts must be held at the same time.
struct SpareBuffers {
  std::u16string A;
  std::u16string B;
};

// The next long comparison on the thread overwrites these buffers, so no pointer into them may
// outlive the current call.
SpareBuffers& ThreadSpares() {
  thread_local SpareBuffers spares;
  return spares;
}

// Full-width and half-width forms become their ordinary characters, katakana
// becomes hiragana. Both keep the length: every such mapping is one unit.
char16_t FoldUnit(char16_t c, std::uint32_t options) {
  // Nothing below U+3000 is a wide or narrow form or katakana, so most text leaves here without a
  // property lookup. U+3000 itself is the wide form of the space.
  if (c < 0x3000) return c;
  if (options & COLLATE_IGNORE_WIDTH) {
    int32_t type = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
    if (type == U_DT_WIDE || type == U_DT_NARROW) {
      UErrorCode status = U_ZERO_ERROR;
      const UNormalizer2* nfkc = unorm2_getNFKCInstance(&status);
      UChar raw[4];
      // The raw decomposition is a single step of the mapping, so U+FF21 gives A. Anything but
      // exactly one unit is left alone, which preserves the length.
      int32_t n = U_SUCCESS(status) ? unorm2_getRawDecomposition(nfkc, c, raw, 4, &status) : 0;
      if (U_SUCCESS(status) && n == 1) c = raw[0];
    }
  }
  // Must follow the width step: half-width U+FF71 first becomes katakana U+30A2 and only then
  // hiragana U+3042. In the other order it would stay katakana.
  if (options & COLLATE_IGNORE_KANA) {
    // Katakana lies 0x60 above the matching hiragana, so U+30A1-U+30F6 go to U+3041-U+3096 and the
    // two iteration marks to U+309D and U+309E.
    if ((c >= 0x30A1 && c <= 0x30F6) || c == 0x30FD || c == 0x30FE) c -= 0x60;
  }
  return c;
}

void FoldInPlace(char16_t* text, std::int32_t length, std::uint32_t options) {
  for (std::int32_t i = 0; i < length; ++i) text[i] = FoldUnit(text[i], options);
}

// Stands in for ICU when there is no collator. If one text begins with the other, the shorter
// sorts first.
template <typename Unit>
int CompareUnits(const Unit* a, std::int32_t aLength, const Unit* b, std::int32_t bLength) {
  std::int32_t n = aLength < bLength ? aLength : bLength;
  for (std::int32_t i = 0; i < n; ++i) {
    // Plain char may be signed, in which case byte 0xE9 would sort before "a" without this
    // conversion.
    auto x = static_cast<std::make_unsigned_t<Unit>>(a[i]);
    auto y = static_cast<std::make_unsigned_t<Unit>>(b[i]);
    if (x != y) return x > y ? 1 : -1;
  }
  return aLength == bLength ? 0 : (aLength > bLength ? 1 : -1);
}

int Sign(UCollationResult result) {
  return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

// Kept out of line so that the common path needs no stack buffers.
[[gnu::noinline]] int CollateFolded(UCollator* collator, std::uint32_t options, const char16_t* a,
                                    std::int32_t aLength, const char16_t* b, std::int32_t bLength) {
  // The texts belong to the caller and are const, so folding needs copies. Up to 256 units fit on
  // the stack; longer texts go to the thread's spare buffers.
  char16_t aLocal[kStackUnits], bLocal[kStackUnits];
  char16_t* aFolded = aLength <= kStackUnits ? aLocal : Grow(ThreadSpares().A, aLength);
  char16_t* bFolded = bLength <= kStackUnits ? bLocal : Grow(ThreadSpares().B, bLength);
  std::copy(a, a + aLength, aFolded);
  std::copy(b, b + bLength, bFolded);
  FoldInPlace(aFolded, aLength, options);
  FoldInPlace(bFolded, bLength, options);
  return Sign(ucol_strcoll(collator, aFolded, aLength, bFolded, bLength));
}

}  // namespace

std::span<const LocaleInfo> LocaleTable() {
  return kLocales;
}

// Matches the whole LCID, sort included, so 0x10407 and 0x0407 are different entries. The pointer
// refers to the static table and stays valid; null means the LCID is not listed.
const LocaleInfo* FindLocale(std::int32_t lcid) {
  for (const LocaleInfo& info : kLocales)
    if (info.Lcid == lcid) return &info;
  return nullptr;
}

// Returns ICU's version of the locale's collator as four numbers joined by dots, or an empty
// string if it cannot be opened. An LCID outside the table gives the version of the root collator,
// in step with OpenCollator.
std::string CollatorVersion(std::int32_t lcid) {
  const LocaleInfo* info = FindLocale(lcid);
  UErrorCode status = U_ZERO_ERROR;
  UCollator* collator = ucol_open(info != nullptr ? info->CollatorLocale : "", &status);
  if (U_FAILURE(status) || collator == nullptr) return {};
  UVersionInfo version;
  ucol_getVersion(collator, version);
  ucol_close(collator);
  std::string text;
  for (int i = 0; i < U_MAX_VERSION_LENGTH; ++i) {
    if (i > 0) text += '.';
    text += std::to_string(static_cast<unsigned>(version[i]));
  }
  return text;
}

const std::string& CheckLocaleCollators() {
  // The check runs once, on the first call, and later calls return the same text. It stops at the
  // first table entry that fails; an empty text means that all entries passed.
  static const std::string problem = [] {
    for (const LocaleInfo& info : kLocales) {
      char expected[ULOC_LANG_CAPACITY] = {};
      char actual[ULOC_LANG_CAPACITY] = {};
      char fromLcid[ULOC_FULLNAME_CAPACITY] = {};
      std::string lcid = std::to_string(info.Lcid);
      UErrorCode status = U_ZERO_ERROR;
      uloc_getLanguage(info.CollatorLocale, expected, sizeof(expected), &status);
      // The LCID must be known to ICU as the same language as the listed locale.
      uloc_getLocaleForLCID(static_cast<uint32_t>(info.Lcid), fromLcid, sizeof(fromLcid), &status);
      uloc_getLanguage(fromLcid, actual, sizeof(actual), &status);
      if (U_FAILURE(status) || std::string(expected) != actual)
        return "Locale " + lcid + " (" + info.CollatorLocale + ") maps to \"" + fromLcid + "\"";
      UCollator* collator = ucol_open(info.CollatorLocale, &status);
      if (U_FAILURE(status) || collator == nullptr)
        return "Locale " + lcid + " (" + info.CollatorLocale + ") opens no collator";
      // Languages without an order of their own use the root order; any other
      // language would mean the listed locale is wrong.
      const char* valid = ucol_getLocaleByType(collator, ULOC_VALID_LOCALE, &status);
      // The array still holds the language found from the LCID, which equals the expected one at
      // this point. Without clearing it, a missing valid locale would look like a match.
      actual[0] = 0;
      if (U_SUCCESS(status) && valid != nullptr)
        uloc_getLanguage(valid, actual, sizeof(actual), &status);
      ucol_close(collator);
      std::string language(actual);
      if (U_FAILURE(status) || (language != expected && language != "root" && !language.empty()))
        return "Locale " + lcid + " (" + info.CollatorLocale + ") opens the collator of \"" +
               (valid != nullptr ? valid : "") + "\"";
    }
    return std::string();
  }();
  return problem;
}

// Returns 0 for an LCID outside the table, not the 1252 that the conversions here assume for it.
std::int32_t LocaleCodePage(std::int32_t lcid) {
  return CodePageOfLocale(lcid);
}

int CollateWide(std::int32_t lcid, std::uint32_t options, const char16_t* a, std::int32_t aLength,
                const char16_t* b, std::int32_t bLength) {
  // ICU takes a length of -1 to mean zero-terminated text, so a negative length must become 0
  // before it gets there.
  if (aLength < 0) aLength = 0;
  if (bLength < 0) bLength = 0;
  CollationSlot slot = FindSlot(lcid, options);
  // Without a collator the units are compared by value and the options have no effect.
  if (slot.Collator == nullptr) return CompareUnits(a, aLength, b, bLength);
  if (options & (COLLATE_IGNORE_KANA | COLLATE_IGNORE_WIDTH))
    return CollateFolded(slot.Collator, options, a, aLength, b, bLength);
  return Sign(ucol_strcoll(slot.Collator, a, aLength, b, bLength));
}

// Decodes both texts through the locale's code page and then compares as CollateWide does, so the
// order follows characters and not byte values. Without a collator or page the bytes themselves
// are compared.
int CollateAnsi(std::int32_t lcid, std::uint32_t options, const char* a, std::int32_t aLength,
                const char* b, std::int32_t bLength) {
  if (aLength < 0) aLength = 0;
  if (bLength < 0) bLength = 0;
  CollationSlot slot = FindSlot(lcid, options);
  if (slot.Collator == nullptr || slot.Page == nullptr) return CompareUnits(a, aLength, b, bLength);
  char16_t aLocal[kStackUnits], bLocal[kStackUnits];
  char16_t* aUnits;
  char16_t* bUnits;
  std::int32_t aCount, bCount;
  // A single-byte page gives one unit per byte, so the space needed is known beforehand and short
  // texts can stay on the stack.
  if (slot.Page->SingleByte) {
    aUnits = aLength <= kStackUnits ? aLocal : Grow(ThreadSpares().A, aLength);
    bUnits = bLength <= kStackUnits ? bLocal : Grow(ThreadSpares().B, bLength);
    DecodeSingleByte(*slot.Page, a, aLength, aUnits);
    DecodeSingleByte(*slot.Page, b, bLength, bUnits);
    aCount = aLength;
    bCount = bLength;
  } else {
    // The unit count of a multi-byte text is known only after decoding, so these go straight to
    // the spare buffers. The data pointers are taken afterwards because DecodeInto may reallocate
    // the strings.
    SpareBuffers& spares = ThreadSpares();
    aCount = DecodeInto(*slot.Page, a, aLength, spares.A);
    bCount = DecodeInto(*slot.Page, b, bLength, spares.B);
    aUnits = spares.A.data();
    bUnits = spares.B.data();
  }
  // The units are already private copies, so they can be folded in place without CollateFolded.
  if (options & (COLLATE_IGNORE_KANA | COLLATE_IGNORE_WIDTH)) {
    FoldInPlace(aUnits, aCount, options);
    FoldInPlace(bUnits, bCount, options);
  }
  return Sign(ucol_strcoll(slot.Collator, aUnits, aCount, bUnits, bCount));
}

// Code page 0 is read as 1252. An unknown page and a failed conversion both give an empty string,
// the same as empty input.
std::u16string DecodeCodePage(std::int32_t codePage, std::string_view text) {
  const CodePage* page = FindCodePage(codePage);
  if (page == nullptr || text.empty()) return std::u16string();
  std::u16string result;
  std::int32_t n = DecodeInto(*page, text.data(), static_cast<std::int32_t>(text.size()), result);
  // DecodeInto leaves one unit per byte or more in the string, so the unused tail is cut off here.
  result.resize(static_cast<size_t>(n));
  return result;
}

std::string EncodeCodePage(std::int32_t codePage, std::u16string_view text) {
  const CodePage* page = FindCodePage(codePage);
  if (page == nullptr || text.empty()) return std::string();
  std::string result;
  if (page->SingleByte) {
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
      char16_t c = text[i];
      // Surrogates have no entry in Encode, because the table builder accepts single units outside
      // that range only. A lone surrogate also becomes one "?".
      if (U16_IS_SURROGATE(c)) {
        // One "?" for a whole pair, as for any other character the page lacks.
        if (U16_IS_LEAD(c) && i + 1 < text.size() && U16_IS_TRAIL(text[i + 1])) ++i;
        result.push_back('?');
        continue;
      }
      std::uint8_t byte = page->Encode[c];
      // A 0 from the table means the character is missing, except for U+0000, which really is byte
      // 0.
      result.push_back(byte != 0 || c == 0 ? static_cast<char>(byte) : '?');
    }
    return result;
  }
  UConverter* converter = ThreadConverter(page->Number);
  if (converter == nullptr) return std::string();
  // Allows the page's longest character for each unit, plus a few bytes. Unlike in DecodeInto, an
  // overflow is not retried: it would return an empty string.
  result.resize(text.size() * ucnv_getMaxCharSize(converter) + 4);
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = ucnv_fromUChars(converter, result.data(), static_cast<int32_t>(result.size()),
                              text.data(), static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return std::string();
  result.resize(static_cast<size_t>(n));
  return result;
}

// The result has as many bytes as the input. When the page or converter is missing, or decoding
// fails, the text comes back unchanged.
std::string MapCaseAnsi(std::int32_t lcid, bool upper, std::string_view text) {
  std::string result(text);
  const CodePage* page = FindCodePage(CodePageOfLocale(lcid));
  if (page == nullptr || text.empty()) return result;
  bool turkic = IsTurkic(lcid);
  if (page->SingleByte) {
    // Lower case for a Turkish locale, for example, uses table 1 + 2 = 3.
    const auto& table = page->CaseMap[(upper ? 0 : 1) + (turkic ? 2 : 0)];
    for (char& c : result) c = static_cast<char>(table[static_cast<std::uint8_t>(c)]);
    return result;
  }
  // Multi-byte pages: decode with source offsets, map each code point, and put
  // back only mappings that encode to the same number of bytes.
  UConverter* converter = ThreadConverter(page->Number);
  if (converter == nullptr) return result;
  std::u16string units(text.size() + 1, u'\0');
  std::vector<int32_t> offsets(text.size() + 1);
  UChar* target = units.data();
  const char* source = text.data();
  UErrorCode status = U_ZERO_ERROR;
  // The converter is shared by all calls on this thread, and ucnv_toUnicode continues from the
  // state it finds, so remains of an earlier text must be cleared first.
  ucnv_resetToUnicode(converter);
  // Besides the units, ICU records for each one the position of the source byte it came from. The
  // flush argument tells it that the input ends here.
  ucnv_toUnicode(converter, &target, units.data() + units.size(), &source,
                 text.data() + text.size(), offsets.data(), true, &status);
  if (U_FAILURE(status)) return result;
  int32_t count = static_cast<int32_t>(target - units.data());
  for (int32_t i = 0; i < count;) {
    int32_t start = i;
    UChar32 c;
    U16_NEXT(units.data(), i, count, c);
    UChar32 mapped = MapCodePoint(c, upper, turkic);
    if (mapped == c || offsets[start] < 0) continue;
    int32_t byteStart = offsets[start];
    // A character ends where the next one begins. On page 932 the bytes 78 82 81 79 have offsets
    // 0, 1 and 3, so the middle character covers bytes 1-2; its upper case encodes as 82 60 and
    // replaces them.
    int32_t byteEnd = i < count && offsets[i] >= 0 ? offsets[i] : static_cast<int32_t>(text.size());
    UChar mappedUnits[2];
    int32_t mappedLength = 0;
    U16_APPEND_UNSAFE(mappedUnits, mappedLength, mapped);
    char encoded[8];
    UChar check[4];
    status = U_ZERO_ERROR;
    int32_t bytes =
        ucnv_fromUChars(converter, encoded, sizeof(encoded), mappedUnits, mappedLength, &status);
    // The offsets refer to the original text, so a replacement of another length would shift every
    // later position in the result.
    if (U_FAILURE(status) || bytes != byteEnd - byteStart) continue;
    // A substituted "?" does not decode back to the mapped character.
    int32_t back = ucnv_toUChars(converter, check, 4, encoded, bytes, &status);
    if (U_FAILURE(status) || back != mappedLength ||
        std::u16string_view(check, back) != std::u16string_view(mappedUnits, mappedLength))
      continue;
    result.replace(static_cast<size_t>(byteStart), static_cast<size_t>(bytes), encoded,
                   static_cast<size_t>(bytes));
  }
  return result;
}

// Keeps the number of units, so positions in the text still hold afterwards. No code page is
// involved; the LCID only decides whether the Turkic rules apply.
std::u16string MapCaseWide(std::int32_t lcid, bool upper, std::u16string_view text) {
  std::u16string result(text);
  bool turkic = IsTurkic(lcid);
  int32_t length = static_cast<int32_t>(result.size());
  for (int32_t i = 0; i < length;) {
    int32_t start = i;
    UChar32 c;
    // Steps by code point, so a surrogate pair is mapped as one character; a lone surrogate has no
    // case mapping and stays.
    U16_NEXT(result.data(), i, length, c);
    UChar32 mapped = MapCodePoint(c, upper, turkic);
    // The mapped character is written over the old one, so a mapping that needs a different number
    // of units is left out.
    if (mapped == c || U16_LENGTH(mapped) != i - start) continue;
    int32_t at = start;
    U16_APPEND_UNSAFE(result.data(), at, mapped);
  }
  return result;
}

}  // namespace qlx::platform
