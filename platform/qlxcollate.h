// Locale services for collations: the compiled-in locale list, linguistic
// comparison, per-locale case mapping and code-page conversion.
//
// The locale list is fixed at build time because collation names end up in
// stored SQL and must not change with the library's data. Comparisons use one
// configured collator per (locale, options), created on first use and kept for
// the life of the process; each thread compares with its own clone of it.
// Code pages never apply best-fit mappings: a character a code page cannot
// hold becomes "?".
//
// Safe for concurrent use. No call allocates once a thread's buffers have
// grown to the texts it compares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qlx::platform {

struct LocaleInfo {
  std::int32_t Lcid;
  const char* Abbreviation;  // as listed; the environment makes shared ones unique
  const char* LanguageName;
  std::int32_t AnsiCodePage;
  const char* CollatorLocale;
};

// The locale list, in the order collation names are offered.
std::span<const LocaleInfo> LocaleTable();
// The entry for an LCID (sort identifier included), or nullptr.
const LocaleInfo* FindLocale(std::int32_t lcid);
// Empty when every listed locale opens its own collator and maps back from its
// LCID to the same language; otherwise the first problem found. Checked once
// per process; later calls return the same answer.
const std::string& CheckLocaleCollators();

// Comparison options.
constexpr std::uint32_t COLLATE_IGNORE_CASE = 1;
constexpr std::uint32_t COLLATE_IGNORE_ACCENTS = 2;
constexpr std::uint32_t COLLATE_IGNORE_KANA = 4;
constexpr std::uint32_t COLLATE_IGNORE_WIDTH = 8;

// Linguistic comparison of whole buffers under a locale: -1, 0 or 1. An LCID
// outside the list compares in the root (language-neutral) order. The ANSI
// form reads its bytes in the locale's code page.
int CollateWide(std::int32_t lcid, std::uint32_t options, const char16_t* a, std::int32_t aLength,
                const char16_t* b, std::int32_t bLength);
int CollateAnsi(std::int32_t lcid, std::uint32_t options, const char* a, std::int32_t aLength,
                const char* b, std::int32_t bLength);

// The version of the ICU collator that orders texts of a locale (the root
// collator for an unlisted LCID), as "a.b.c.d". It changes whenever the
// library's ordering of that locale may have changed; empty when no collator
// opens.
std::string CollatorVersion(std::int32_t lcid);

// The code page that ANSI text of a locale is held in; 0 for an unlisted LCID.
std::int32_t LocaleCodePage(std::int32_t lcid);

// Conversions of whole buffers. Code page 0 means 1252. An unknown code page
// gives an empty result. Bytes a code page does not define decode to U+FFFD;
// characters it cannot hold encode to "?" (one per code point).
std::u16string DecodeCodePage(std::int32_t codePage, std::string_view text);
std::string EncodeCodePage(std::int32_t codePage, std::u16string_view text);

// Upper- or lower-case mapping under a locale, one code point at a time and
// length-preserving: a character whose mapping would change the length (in
// bytes of the locale's code page, or in UTF-16 units) stays as it is.
// Turkish and Azeri map i/I to dotted and dotless forms.
std::string MapCaseAnsi(std::int32_t lcid, bool upper, std::string_view text);
std::u16string MapCaseWide(std::int32_t lcid, bool upper, std::u16string_view text);

}  // namespace qlx::platform
