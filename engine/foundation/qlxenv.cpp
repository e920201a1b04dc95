// Collation identifiers, the binary collation and character-set names.
// The linguistic side (locales, ICU collators, code pages) is in qlxenv_locale.cpp.
#include "qlxenv.h"

#include <array>
#include <bit>
#include <cstring>

#include "qlxos.h"

namespace qlx {
namespace {

// Evaluated at compile time, so case mapping is a table lookup that does not depend on the process
// locale.
constexpr std::array<UInt8, 256> MakeUpperTable() {
  std::array<UInt8, 256> table{};
  for (int c = 0; c < 256; ++c) {
    int u = c;
    // Capitals lie 32 below their small letters: 97 becomes 65 and 224 becomes 192. 247 is left
    // out of the range and maps to itself, as do 223 and the other unlisted values.
    if ((c >= 97 && c <= 122) || (c >= 224 && c <= 246) || (c >= 248 && c <= 254)) u = c - 32;
    if (c == 154) u = 138;
    if (c == 156) u = 140;
    if (c == 158) u = 142;
    // 255 needs its own line: subtracting 32 would give 223, which is not its partner in this
    // table.
    if (c == 255) u = 159;
    table[c] = static_cast<UInt8>(u);
  }
  return table;
}

// Mirrors MakeUpperTable: every value that table changes is mapped back here, so an edit to one
// needs the matching edit in the other. 215 and 223 stay as they are.
constexpr std::array<UInt8, 256> MakeLowerTable() {
  std::array<UInt8, 256> table{};
  for (int c = 0; c < 256; ++c) {
    int l = c;
    if ((c >= 65 && c <= 90) || (c >= 192 && c <= 214) || (c >= 216 && c <= 222)) l = c + 32;
    if (c == 138) l = 154;
    if (c == 140) l = 156;
    if (c == 142) l = 158;
    if (c == 159) l = 255;
    table[c] = static_cast<UInt8>(l);
  }
  return table;
}

constexpr std::array<UInt8, 256> kUpper = MakeUpperTable();
constexpr std::array<UInt8, 256> kLower = MakeLowerTable();

template <typename Char, typename Unit, typename Upper>
Int32 CompareBinary(const Char* a, Int32 aLength, const Char* b, Int32 bLength, Int32 partialLength,
                    bool ignoreCase, Upper upper) {
  // A full comparison ignores trailing blanks, so "AB  " equals "AB". With a positive
  // partialLength, blanks count like other characters.
  if (partialLength <= 0) {
    while (aLength > 0 && a[aLength - 1] == Char(' ')) --aLength;
    while (bLength > 0 && b[bLength - 1] == Char(' ')) --bLength;
  }
  Int32 n = aLength < bLength ? aLength : bLength;
  if (partialLength > 0 && partialLength < n) n = partialLength;
  if (ignoreCase) {
    // Most characters match as they are; map only where they differ. Bytes
    // that match as they are pass eight at a time (names that share a long
    // beginning, such as the folder of file paths).
    Int32 i = 0;
    // Stops at the first group of eight that differs; the loop below then finds the position and
    // applies the case mapping.
    if constexpr (sizeof(Char) == 1)
      while (i + 8 <= n && std::memcmp(a + i, b + i, 8) == 0) i += 8;
    for (; i < n; ++i) {
      Unit x = static_cast<Unit>(a[i]);
      Unit y = static_cast<Unit>(b[i]);
      if (x == y) continue;
      x = upper(x);
      y = upper(y);
      if (x != y) return x > y ? 1 : -1;
    }
  } else if constexpr (sizeof(Char) == 1 && std::endian::native == std::endian::little) {
    // Keys are short: eight bytes at a time beats a library call.
    Int32 i = 0;
    for (; i + 8 <= n; i += 8) {
      UInt64 x, y;
      std::memcpy(&x, a + i, 8);
      std::memcpy(&y, b + i, 8);
      if (x != y) {
        // A little-endian load puts the first byte in the lowest place. Swapping makes it the most
        // significant, so one integer comparison decides by the first differing byte.
        x = __builtin_bswap64(x);
        y = __builtin_bswap64(y);
        return x > y ? 1 : -1;
      }
    }
    for (; i < n; ++i) {
      // Through Unit the bytes compare as unsigned, so 0xE9 sorts after 'z' even where char is
      // signed.
      Unit x = static_cast<Unit>(a[i]);
      Unit y = static_cast<Unit>(b[i]);
      if (x != y) return x > y ? 1 : -1;
    }
  } else {
    for (Int32 i = 0; i < n; ++i) {
      Unit x = static_cast<Unit>(a[i]);
      Unit y = static_cast<Unit>(b[i]);
      if (x != y) return x > y ? 1 : -1;
    }
  }
  // n reaches partialLength only if both texts are that long. With 3, "ABCD" and "ABCX" are equal,
  // but "AB" against "ABC" falls through to the lengths and gives -1.
  if (partialLength > 0 && n >= partialLength) return 0;
  return (aLength > bLength) - (aLength < bLength);
}

}  // namespace

// Works on the unsigned value, so bit 31 is handled like the rest; bit must be 0 to 31.
bool CollationHasFlag(Int32 id, Int32 bit) {
  return (static_cast<UInt32>(id) >> bit) & 1u;
}
void SetCollationFlag(Int32& id, Int32 bit) {
  id = static_cast<Int32>(static_cast<UInt32>(id) | (1u << bit));
}
void ClearCollationFlag(Int32& id, Int32 bit) {
  id = static_cast<Int32>(static_cast<UInt32>(id) & ~(1u << bit));
}
void ClearCollationFlags(Int32& id) {
  id &= ~COLLATION_FLAGS_MASK;
}
// Only adds flags: those already set in target stay set, so call ClearCollationFlags first to
// replace them.
void CopyCollationFlags(Int32 source, Int32& target) {
  target |= source & COLLATION_FLAGS_MASK;
}

// Each pass cuts one suffix from what the pass before left. "Latin_ci_AI" becomes "Latin_AI" with
// CI set, then "Latin" with AI set. Suffixes are found anywhere in the name, and the rest keeps
// its case.
TQLXCollationNameParts ParseCollationName(std::string_view name) {
  TQLXCollationNameParts parts;
  parts.BaseName = std::string(name);
  static constexpr std::string_view kSuffixes[4] = {"_CI", "_AI", "_KI", "_WI"};
  bool* flags[4] = {&parts.CI, &parts.AI, &parts.KI, &parts.WI};
  for (int s = 0; s < 4; ++s) {
    std::string upper = UpperCaseBinaryText(parts.BaseName);
    if (upper.find(kSuffixes[s]) == std::string::npos) continue;
    *flags[s] = true;
    // Remove every occurrence, ignoring case; the upper-case copy keeps positions.
    std::string base;
    size_t i = 0;
    while (i < upper.size()) {
      if (upper.compare(i, kSuffixes[s].size(), kSuffixes[s]) == 0) {
        i += kSuffixes[s].size();
      } else {
        base.push_back(parts.BaseName[i]);
        ++i;
      }
    }
    parts.BaseName = std::move(base);
  }
  return parts;
}

std::string CharacterSetName(Int32 charSet) {
  switch (charSet) {
    case CHARSET_ANSI:
      return "ANSI";
    case CHARSET_UNICODE:
      return "Unicode";
    default:
      return "Unknown";
  }
}

// Zero marks an unknown set, so check the result before dividing by it.
Int32 CharacterSetCharSize(Int32 charSet) {
  switch (charSet) {
    case CHARSET_ANSI:
      return 1;
    case CHARSET_UNICODE:
      return 2;
    default:
      return 0;
  }
}

UInt8 UpCaseAnsiChar(UInt8 c) {
  return kUpper[c];
}
UInt8 LowCaseAnsiChar(UInt8 c) {
  return kLower[c];
}
// The table covers only values below 256; higher code units are returned unchanged.
char16_t UpCaseWideChar(char16_t c) {
  return c < 256 ? char16_t(kUpper[c]) : c;
}

std::string UpperCaseBinaryText(std::string_view text) {
  std::string result(text);
  // The cast to UInt8 comes first because a signed char above 127 would be a negative index.
  for (char& c : result) c = static_cast<char>(kUpper[static_cast<UInt8>(c)]);
  return result;
}

std::string LowerCaseBinaryText(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(kLower[static_cast<UInt8>(c)]);
  return result;
}

Int32 CompareBinaryAnsi(const char* a, Int32 aLength, const char* b, Int32 bLength,
                        Int32 partialLength, bool ignoreCase) {
  return CompareBinary<char, UInt8>(a, aLength, b, bLength, partialLength, ignoreCase,
                                    [](UInt8 c) { return kUpper[c]; });
}

Int32 CompareBinaryWide(const char16_t* a, Int32 aLength, const char16_t* b, Int32 bLength,
                        Int32 partialLength, bool ignoreCase) {
  return CompareBinary<char16_t, char16_t>(a, aLength, b, bLength, partialLength, ignoreCase,
                                           [](char16_t c) { return UpCaseWideChar(c); });
}

Int32 CompareBinaryText(std::string_view a, std::string_view b, Int32 partialLength,
                        bool ignoreCase) {
  return CompareBinaryAnsi(a.data(), static_cast<Int32>(a.size()), b.data(),
                           static_cast<Int32>(b.size()), partialLength, ignoreCase);
}

void SleepMilliseconds(Int32 ms) {
  // A negative value becomes 0 here; converted directly, -1 would ask for 4294967295 milliseconds.
  platform::Sleep(ms > 0 ? static_cast<UInt32>(ms) : 0);
}
Int32 GetLastErrorCode() {
  return platform::LastErrorCode();
}
std::string GetSystemErrorText(Int32 code) {
  return platform::SystemErrorText(code);
}

}  // namespace qlx
