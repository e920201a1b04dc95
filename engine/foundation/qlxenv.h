// Collation identifiers, text comparison and case mapping, code-page
// conversion, and the engine's window on the operating system.
//
// A collation identifier is a 32-bit value: bits 0-19 are a Windows locale
// identifier (LCID), bits 20-23 the case-, accent-, kana- and width-insensitive
// options. LCID 0 compares bytes (or UTF-16 code units) and of its options
// honours only case insensitivity, with Windows-1252 letters.
//
// All comparison, case-mapping and conversion routines are reentrant and
// return -1, 0 or 1. A PartialLength of 0 compares whole texts with trailing
// blanks ignored; a positive one compares at most that many leading
// characters with blanks significant.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qlxtypes.h"

namespace qlx {

// Option bits of a collation identifier.
constexpr Int32 COLLATION_CI = 20;  // case-insensitive
constexpr Int32 COLLATION_AI = 21;  // accent-insensitive
constexpr Int32 COLLATION_KI = 22;  // kana-insensitive
constexpr Int32 COLLATION_WI = 23;  // width-insensitive
constexpr Int32 COLLATION_FLAGS_MASK = 0x00F00000;
constexpr Int32 COLLATION_LCID_MASK = 0x000FFFFF;

// Character sets of configurations, databases and values.
constexpr Int32 CHARSET_ANSI = 0;
constexpr Int32 CHARSET_UNICODE = 1;

// The system ANSI code page: fixed, never taken from the process locale.
constexpr Int32 SYSTEM_ANSI_CODE_PAGE = 1252;

bool CollationHasFlag(Int32 id, Int32 bit);
void SetCollationFlag(Int32& id, Int32 bit);
void ClearCollationFlag(Int32& id, Int32 bit);
void ClearCollationFlags(Int32& id);
void CopyCollationFlags(Int32 source, Int32& target);
inline Int32 CollationLocale(Int32 id) {
  return id & COLLATION_LCID_MASK;
}

struct TQLXCollationNameParts {
  std::string BaseName;
  bool CI = false;
  bool AI = false;
  bool KI = false;
  bool WI = false;
};
TQLXCollationNameParts ParseCollationName(std::string_view name);

// Character sets.
std::string CharacterSetName(Int32 charSet);
Int32 CharacterSetCharSize(Int32 charSet);

// Code pages and conversion. Code page 0 is the system ANSI code page (1252).
// Unmappable characters become "?"; no best-fit mapping is ever applied.
Int32 GetLocaleCodePage(Int32 lcid);
std::u16string AnsiToWideText(std::string_view text, Int32 codePage);
std::string WideToAnsiText(std::u16string_view text, Int32 codePage);

// Binary collation case mapping (Windows-1252 letters).
UInt8 UpCaseAnsiChar(UInt8 c);
UInt8 LowCaseAnsiChar(UInt8 c);
char16_t UpCaseWideChar(char16_t c);
std::string UpperCaseBinaryText(std::string_view text);
std::string LowerCaseBinaryText(std::string_view text);
std::string UpperCaseCollation(Int32 collation, std::string_view text);
std::string LowerCaseCollation(Int32 collation, std::string_view text);
std::u16string UpperCaseCollationWide(Int32 collation, std::u16string_view text);
std::u16string LowerCaseCollationWide(Int32 collation, std::u16string_view text);

// Binary comparisons (LCID 0).
Int32 CompareBinaryAnsi(const char* a, Int32 aLength, const char* b, Int32 bLength,
                        Int32 partialLength, bool ignoreCase);
Int32 CompareBinaryWide(const char16_t* a, Int32 aLength, const char16_t* b, Int32 bLength,
                        Int32 partialLength, bool ignoreCase);
Int32 CompareBinaryText(std::string_view a, std::string_view b, Int32 partialLength,
                        bool ignoreCase);

// Comparison under a collation.
Int32 CompareAnsiBuffers(Int32 collation, const char* a, Int32 aLength, const char* b,
                         Int32 bLength, Int32 partialLength, bool ignoreCase);
Int32 CompareWideBuffers(Int32 collation, const char16_t* a, Int32 aLength, const char16_t* b,
                         Int32 bLength, Int32 partialLength, bool ignoreCase);
Int32 CompareTexts(Int32 collation, std::string_view a, std::string_view b, Int32 partialLength,
                   bool ignoreCase);

// The version of the library ordering behind a collation: empty for the
// binary collations (their order never changes), else the version of the
// locale's collator. Stored orderings record it to detect a library change.
std::string CollationVersion(Int32 collation);

// Operating-system helpers.
void SleepMilliseconds(Int32 ms);
Int32 GetLastErrorCode();
std::string GetSystemErrorText(Int32 code);

struct TQLXLocale {
  Int32 LocaleID = 0;
  std::string LanguageName;
  std::string Abbreviation;
};

// The engine's window on the operating system: the locale list that
// collation names are drawn from, and process information.
// One per engine manager; the locale list is read-only after construction.
class TQLXEnvironment {
 public:
  TQLXEnvironment();
  virtual ~TQLXEnvironment();

  void LoadLocales();
  void ClearLocales();
  Int32 LocaleCount() const { return static_cast<Int32>(locales_.size()); }
  const TQLXLocale& Locale(Int32 index) const { return *locales_[index]; }

  std::string GetLocaleAbbreviation(Int32 lcid, Int32 charSet) const;
  std::string GetCollationName(Int32 collation, Int32 charSet) const;
  // The LCID whose abbreviation matches (ignoring case), or -1.
  Int32 FindLocaleByAbbreviation(std::string_view abbreviation) const;

  std::string GetTempPath() const;
  std::string GetComputerName() const;
  UInt32 GetProcessID() const;
  UInt32 GetThreadID() const;
  UInt32 GetTickCount() const;
  static UInt32 GetTickDiff(UInt32 start, UInt32 finish) { return finish - start; }

 private:
  void AddLocale(Int32 lcid, const std::string& abbreviation, const std::string& languageName);
  std::vector<std::unique_ptr<TQLXLocale>> locales_;
};

}  // namespace qlx
