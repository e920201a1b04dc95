/*
 * Builds and takes apart the text the engine works with: quoted and XML text, wrapped lines, SQL
 * with named markers, dotted names, wildcard patterns and GUIDs. One scanner, PreprocessSQL,
 * either rewrites a statement or stops at its first keyword or token, and its 1-based position
 * lets a caller go on where it stopped. One backtracking scan, MatchPattern, serves LIKE and file
 * masks, with small matcher types deciding equality. TQLXLikeMatcher answers simple patterns by a
 * direct compare or search and sends the rest to that scan, so both must read escapes and
 * wildcards alike.
 */
#include "qlxquote.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "qlxos.h"
#include "qlxenv.h"
#include "qlxstring.h"
#include "qlxstrutil.h"

namespace qlx {
namespace {

bool IsIdentifierByte(char c) {
  return NameStartChars.Contains(c) || DigitChars.Contains(c);
}

struct XMLEntity {
  char Char;
  std::string_view Text;
};
// Serves both directions. No text here is the start of another, so the order of the entries does
// not affect decoding.
constexpr XMLEntity kXMLEntities[] = {
    {'"', "&quot;"}, {'&', "&amp;"}, {'\'', "&apos;"}, {'<', "&lt;"}, {'>', "&gt;"}};

}  // namespace

// ---------------------------------------------------------------------------
// Quoting and escaping

std::string QuoteText(std::string_view text, char quote) {
  std::string result;
  result.reserve(text.size() + 2);
  result.push_back(quote);
  for (char c : text) {
    result.push_back(c);
    // A quote inside the text is doubled so that it does not end the literal: it's becomes
    // 'it''s'.
    if (c == quote) result.push_back(quote);
  }
  result.push_back(quote);
  return result;
}

std::string EncodeXMLText(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    auto entity = std::find_if(std::begin(kXMLEntities), std::end(kXMLEntities),
                               [c](const XMLEntity& e) { return e.Char == c; });
    if (entity != std::end(kXMLEntities))
      result.append(entity->Text);
    else
      result.push_back(c);
  }
  return result;
}

std::string DecodeXMLText(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '&') {
      auto entity =
          std::find_if(std::begin(kXMLEntities), std::end(kXMLEntities),
                       [&](const XMLEntity& e) { return text.substr(i, e.Text.size()) == e.Text; });
      if (entity != std::end(kXMLEntities)) {
        // The scan moves on past the whole entity and does not look at its own output, so
        // "&amp;lt;" decodes to "&lt;" and not to "<". An ampersand that starts none of the five
        // entities, a numeric reference for example, is copied as it stands.
        result.push_back(entity->Char);
        i += entity->Text.size();
        continue;
      }
    }
    result.push_back(text[i++]);
  }
  return result;
}

// ---------------------------------------------------------------------------
// Case and assembly

std::string CapitalizeWords(std::string_view text) {
  std::string result(text);
  // Characters inside a word keep their case: "nEW" becomes "NEW", not "New".
  for (size_t i = 0; i < result.size(); ++i)
    if (i == 0 || SeparatorChars.Contains(result[i - 1]))
      result[i] = static_cast<char>(UpCaseAnsiChar(static_cast<UInt8>(result[i])));
  return result;
}

void AppendWithSeparator(std::string_view item, TQLXStringBuilder& builder,
                         std::string_view separator) {
  // The test is on the builder, not on a count of items: an empty first item brings no separator
  // before the second.
  if (!builder.Empty()) builder.Append(separator);
  builder.Append(item);
}

std::string ReplaceText(std::string_view text, std::string_view oldPart, std::string_view newPart,
                        bool ignoreCase) {
  // An empty part would match everywhere and advance the scan by nothing, so the loop below would
  // not end.
  if (oldPart.empty()) return std::string(text);
  // The caller must have checked that oldPart fits at i: the folding branch indexes the text
  // without a bounds check.
  auto matchesAt = [&](size_t i) {
    if (!ignoreCase) return text.compare(i, oldPart.size(), oldPart) == 0;
    for (size_t k = 0; k < oldPart.size(); ++k)
      if (UpCaseAnsiChar(static_cast<UInt8>(text[i + k])) !=
          UpCaseAnsiChar(static_cast<UInt8>(oldPart[k])))
        return false;
    return true;
  };
  std::string result;
  result.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text.size() - i >= oldPart.size() && matchesAt(i)) {
      result.append(newPart);
      // Continues behind the matched part, so matches do not overlap and the inserted text is not
      // searched: "aa" to "b" in "aaa" gives "ba".
      i += oldPart.size();
    } else {
      result.push_back(text[i++]);
    }
  }
  return result;
}

std::string ReplaceAt(std::string_view text, std::string_view oldPart, Int32 position,
                      std::string_view newPart) {
  std::string result(text);
  // Position is 1-based; zero and negative values mean the start, and one past the end appends.
  // Only the length of oldPart counts, its characters are not compared: "abcdef" at 3 with "xx"
  // and "-" gives "ab-ef".
  size_t at = std::min<size_t>(position > 0 ? position - 1 : 0, result.size());
  result.replace(at, oldPart.size(), newPart);
  return result;
}

std::string RepeatText(std::string_view text, Int32 count) {
  std::string result;
  // Must come before the multiplication, where a negative count would turn into a huge unsigned
  // size.
  if (count <= 0) return result;
  result.reserve(text.size() * count);
  for (Int32 i = 0; i < count; ++i) result.append(text);
  return result;
}

// ---------------------------------------------------------------------------
// Line wrapping

std::string WrapLines(std::string_view text, std::string_view lineBreak,
                      std::string_view breakChars, Int32 maxLength, bool force) {
  auto isBreak = [&](char c) { return breakChars.find(c) != std::string_view::npos; };
  // A blank gives way to the line break; other break characters stay.
  auto breakAfter = [&](std::string& out, char c) {
    if (!BlankChars.Contains(c)) out.push_back(c);
    out.append(lineBreak);
  };
  std::string result;
  result.reserve(text.size() + text.size() / 16);
  Int32 lineCount = 0;
  size_t breakAt = std::string::npos;  // index in result of the line's last break character
  for (char c : text) {
    if (LineBreakChars.Contains(c)) {
      result.push_back(c);
      lineCount = 0;
      // A break character seen before this line end belongs to a finished line; wrapping there
      // later would split the wrong line.
      breakAt = std::string::npos;
      continue;
    }
    // Tested before c is placed. With a limit of 5 and blanks as breaks, "ab cd ef" holds "ab cd"
    // when the second blank arrives: "cd" moves down behind a line break, the blank and "ef"
    // follow it, and the result is the lines "ab" and "cd ef". Without force, a word longer than
    // the limit stays whole and the line ends at the next break character.
    if (lineCount >= maxLength) {
      if (breakAt != std::string::npos) {
        std::string rest = result.substr(breakAt + 1);
        char b = result[breakAt];
        result.resize(breakAt);
        breakAfter(result, b);
        result.append(rest);
        lineCount = static_cast<Int32>(rest.size());
        // The text moved down followed the last break character, so it holds none itself and the
        // new line starts without a place to wrap.
        breakAt = std::string::npos;
      } else if (isBreak(c)) {
        if (force)
          result.push_back(c), result.append(lineBreak);
        else
          breakAfter(result, c);
        lineCount = 0;
        continue;
      } else if (force) {
        result.push_back(c);
        result.append(lineBreak);
        lineCount = 0;
        continue;
      }
    }
    if (isBreak(c)) breakAt = result.size();
    result.push_back(c);
    ++lineCount;
  }
  return result;
}

// ---------------------------------------------------------------------------
// SQL text pass

std::string PreprocessSQL(std::string_view text, Int32& position,
                          const TQLXAddParamCallback& addParam, TQLXPreprocessMode mode) {
  const bool normal = mode == TQLXPreprocessMode::Normal;
  const bool token = mode == TQLXPreprocessMode::Token;
  const size_t n = text.size();
  // Positions are 1-based, and zero or less means the start. In Normal mode the result begins here
  // too; text before the position is not copied.
  size_t i = position > 0 ? static_cast<size_t>(position - 1) : 0;
  std::string result;
  if (normal && i < n) result.reserve(n - i);
  // Copies in Normal mode only. The other modes pass over blanks and comments through the same
  // branches, which keeps all modes agreed on where these end.
  auto copy = [&](size_t from, size_t to) {
    if (normal) result.append(text.substr(from, to - from));
  };
  while (i < n) {
    char c = text[i];
    if (BlankChars.Contains(c)) {
      size_t start = i;
      while (i < n && BlankChars.Contains(text[i])) ++i;
      copy(start, i);
      continue;
    }
    if (c == '-' && i + 1 < n && text[i + 1] == '-') {
      size_t start = i;
      while (i < n && !LineBreakChars.Contains(text[i])) ++i;
      copy(start, i);
      continue;
    }
    if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      size_t start = i;
      size_t close = text.find("*/", i + 2);
      i = close == std::string_view::npos ? n : close + 2;
      copy(start, i);
      continue;
    }
    if (c == '\'' || c == '"') {
      size_t start = i++;
      while (i < n) {
        if (text[i] == c) {
          // A doubled quote is part of the literal: 'it''s :x' is passed over as one piece, and :x
          // in it is not taken for a marker.
          if (i + 1 < n && text[i + 1] == c) {
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
      if (normal) {
        copy(start, i);
      } else if (token) {
        // The token keeps its quotes, so the caller can tell a quoted word from a bare one.
        // Keyword mode goes on past quoted text.
        result.assign(text.substr(start, i - start));
        break;
      }
      continue;
    }
    if (c == ':' && i + 1 < n && text[i + 1] == ':') {
      // "::" is no marker, and neither is a name that follows it.
      result.append("::");
      i += 2;
      continue;
    }
    if (c == ':') {
      std::string_view name;
      size_t next = i + 1;
      // A quoted marker name may hold blanks and other characters, as in :"my name"; it is passed
      // on without its quotes. Without a closing quote it runs to the end of the text.
      if (next < n && text[next] == '"') {
        size_t close = text.find('"', next + 1);
        size_t end = close == std::string_view::npos ? n : close;
        name = text.substr(next + 1, end - next - 1);
        if (!name.empty()) next = close == std::string_view::npos ? n : close + 1;
      } else {
        size_t end = next;
        while (end < n && IsIdentifierByte(text[end])) ++end;
        name = text.substr(next, end - next);
        next = end;
      }
      if (name.empty()) {
        result.push_back(':');
        ++i;
        continue;
      }
      // Called for each occurrence in text order, so calls and the question marks put in line up:
      // ":a + :a" reports a twice and gives "? + ?". A question mark already in the text is copied
      // and not reported.
      if (addParam) addParam(name, PARAM_TYPE_INPUT);
      result.push_back('?');
      i = next;
      continue;
    }
    if (IsIdentifierByte(c)) {
      size_t start = i;
      while (i < n && IsIdentifierByte(text[i])) ++i;
      if (normal) {
        copy(start, i);
        continue;
      }
      // Digits are identifier bytes, so a number is returned here just like a word.
      result.assign(text.substr(start, i - start));
      break;
    }
    ++i;
    if (normal) {
      result.push_back(c);
    } else if (token && c != ';' && c != '{' && c != '}') {
      result.assign(1, c);
      break;
    }
  }
  // The 1-based place of the first character not consumed, one more than the length when the text
  // is used up. GetFirstKeyword on "select a" from 1 leaves 7, and a second call from there finds
  // "a".
  position = static_cast<Int32>(i) + 1;
  return result;
}

std::string GetFirstKeyword(std::string_view text, Int32& position) {
  return PreprocessSQL(text, position, nullptr, TQLXPreprocessMode::Keyword);
}

std::string GetFirstToken(std::string_view text, Int32& position) {
  return PreprocessSQL(text, position, nullptr, TQLXPreprocessMode::Token);
}

// ---------------------------------------------------------------------------
// Dotted names

std::string BuildQualifiedName(std::string_view database, std::string_view schema,
                               std::string_view object, std::string_view subName,
                               std::string_view defaultSchema) {
  std::string result;
  auto add = [&](std::string_view part) {
    if (!result.empty()) result.push_back('.');
    result.append(part);
  };
  if (!database.empty()) {
    add(database);
    // After a database the schema's place must be filled, or the object would be read as the
    // schema. With default s, database db, object t and subname c give "db.s.t.c"; without a
    // database, schema s is left out and the name is "t.c".
    add(schema.empty() ? defaultSchema : schema);
  } else if (!schema.empty() && !TextEquals(schema, defaultSchema)) {
    add(schema);
  }
  if (!object.empty()) add(object);
  add(subName);
  return result;
}

TQLXQualifiedName SplitQualifiedName(std::string_view name) {
  std::string_view parts[4];
  int count = 0;
  size_t start = 0;
  while (count < 4) {
    size_t dot = name.find('.', start);
    if (dot == std::string_view::npos) {
      parts[count++] = name.substr(start);
      break;
    }
    parts[count++] = name.substr(start, dot - start);
    start = dot + 1;
  }
  TQLXQualifiedName result;
  std::string* targets[4] = {&result.Database, &result.Schema, &result.Qualifier, &result.LastPart};
  // Parts are aligned to the right: "a.b" sets Qualifier to a and LastPart to b, while Database
  // and Schema stay empty.
  for (int k = 0; k < count; ++k) targets[4 - count + k]->assign(parts[k]);
  return result;
}

// ---------------------------------------------------------------------------
// Pattern matching

namespace {

template <typename Char, typename Matcher>
bool EqualChar(const Matcher& matcher, const Char* a, const Char* b) {
  if constexpr (Matcher::kCharwise)
    return matcher.CharEqual(*a, *b);
  else
    return matcher.Equal(a, b, 1);
}

// The shared backtracking scan of LIKE and file masks. The matcher compares
// runs (Equal(text, pattern, n)); where equality is decided character by
// character (binary collations) it also offers CharEqual, which lets a
// backtrack skip straight to the next text position that can start the run.
template <typename Char, typename Matcher>
bool MatchPattern(std::basic_string_view<Char> text, std::basic_string_view<Char> pattern,
                  Char escape, Char single, Char multi, const Matcher& matcher) {
  const size_t tn = text.size();
  const size_t pn = pattern.size();
  size_t t = 0;
  size_t p = 0;
  // The pattern place behind the last multi wildcard, and how far into the text that wildcard
  // reaches. One pair is enough: what stood before it has matched as early as it could, so giving
  // an earlier wildcard more text gains nothing.
  size_t backP = 0;
  size_t backT = 0;
  bool haveBack = false;
  auto special = [&](Char c) {
    // A zero character switches its role off; MatchWildcard does so for the single wildcard.
    return (multi && c == multi) || (single && c == single) || (escape && c == escape);
  };
  while (true) {
    if (p < pn) {
      Char c = pattern[p];
      if (multi && c == multi) {
        while (p < pn && pattern[p] == multi) ++p;
        if (p == pn) return true;  // a trailing wildcard takes whatever remains
        haveBack = true;
        backP = p;
        backT = t;
        continue;
      }
      // Tested before the single wildcard, so an escaped wildcard matches only itself. An escape
      // with nothing after it falls through and is compared as an ordinary character.
      if (escape && c == escape && p + 1 < pn) {
        if (t < tn && EqualChar(matcher, text.data() + t, pattern.data() + p + 1)) {
          ++t;
          p += 2;
          continue;
        }
      } else if (single && c == single) {
        if (t < tn) {
          ++t;
          ++p;
          continue;
        }
      } else if constexpr (Matcher::kCharwise) {
        if (t < tn && matcher.CharEqual(text[t], c)) {
          ++t;
          ++p;
          continue;
        }
      } else {
        // A run of ordinary characters; a lone escape at the end is ordinary.
        size_t end = p + 1;
        while (end < pn && !special(pattern[end])) ++end;
        // A run is compared with exactly as many text characters, so two spellings of different
        // length do not match even if the collation holds them equal.
        size_t len = end - p;
        if (tn - t >= len && matcher.Equal(text.data() + t, pattern.data() + p, len)) {
          t += len;
          p = end;
          continue;
        }
      }
    } else if (t == tn) {
      return true;
    }
    // Mismatch: the last multi wildcard absorbs one more character.
    if (!haveBack || backT >= tn) return false;
    ++backT;
    if constexpr (Matcher::kCharwise) {
      // In range, because a multi wildcard at the end of the pattern has already returned true
      // above.
      Char first = pattern[backP];
      bool literal = !special(first);
      if (escape && first == escape && backP + 1 < pn) {
        first = pattern[backP + 1];
        literal = true;
      }
      // For "%bd" on "abcbd" the first mismatch jumps to the b at 1; c then fails against d, and
      // the next jump finds the b at 3, where the rest matches. When no such character is left
      // Find gives the text's length, and the next mismatch ends the scan.
      if (literal) backT = matcher.Find(text, backT, first);
    }
    t = backT;
    p = backP;
  }
}

// The binary case mapping as a table, for the inner loops of matching. Filled
// during static initialisation from the constant mapping of the environment
// unit; nothing matches patterns before main.
const std::array<UInt8, 256> kUpperTable = [] {
  std::array<UInt8, 256> result{};
  for (int c = 0; c < 256; ++c) result[c] = UpCaseAnsiChar(static_cast<UInt8>(c));
  return result;
}();

// Binary collations compare bytes, or bytes folded by the Windows-1252 case
// mapping: the same answers as the collation's compare, without the call.
// Find answers the first position from "from" whose character equals c, or
// the text's length.
struct BinaryAnsiMatcher {
  static constexpr bool kCharwise = true;
  bool CharEqual(char a, char b) const { return a == b; }
  bool Equal(const char* a, const char* b, size_t n) const { return std::memcmp(a, b, n) == 0; }
  size_t Find(std::string_view text, size_t from, char c) const {
    size_t at = text.find(c, from);
    return at == std::string_view::npos ? text.size() : at;
  }
};

struct BinaryAnsiCIMatcher {
  static constexpr bool kCharwise = true;
  const std::array<UInt8, 256>& upper;
  bool CharEqual(char a, char b) const {
    // The casts matter: char may be signed, and a byte above 127 would otherwise index in front of
    // the table.
    return upper[static_cast<UInt8>(a)] == upper[static_cast<UInt8>(b)];
  }
  bool Equal(const char* a, const char* b, size_t n) const {
    for (size_t i = 0; i < n; ++i)
      if (!CharEqual(a[i], b[i])) return false;
    return true;
  }
  size_t Find(std::string_view text, size_t from, char c) const {
    // Folded once outside the loop, since the same character is sought at each position.
    UInt8 folded = upper[static_cast<UInt8>(c)];
    while (from < text.size() && upper[static_cast<UInt8>(text[from])] != folded) ++from;
    return from;
  }
};

struct BinaryWideMatcher {
  static constexpr bool kCharwise = true;
  bool ignoreCase;
  bool CharEqual(char16_t a, char16_t b) const {
    return ignoreCase ? UpCaseWideChar(a) == UpCaseWideChar(b) : a == b;
  }
  bool Equal(const char16_t* a, const char16_t* b, size_t n) const {
    for (size_t i = 0; i < n; ++i)
      if (!CharEqual(a[i], b[i])) return false;
    return true;
  }
  size_t Find(std::u16string_view text, size_t from, char16_t c) const {
    while (from < text.size() && !CharEqual(text[from], c)) ++from;
    return from;
  }
};

// Linguistic collations compare each run in one call, so that the
// collation's equivalences apply to the run as a whole.
struct CollationAnsiMatcher {
  static constexpr bool kCharwise = false;
  Int32 collation;
  bool Equal(const char* a, const char* b, size_t n) const {
    Int32 len = static_cast<Int32>(n);
    return CompareAnsiBuffers(collation, a, len, b, len, 0, false) == 0;
  }
};

struct CollationWideMatcher {
  static constexpr bool kCharwise = false;
  Int32 collation;
  bool Equal(const char16_t* a, const char16_t* b, size_t n) const {
    Int32 len = static_cast<Int32>(n);
    return CompareWideBuffers(collation, a, len, b, len, 0, false) == 0;
  }
};

}  // namespace

bool MatchLikePattern(Int32 collation, std::string_view text, std::string_view pattern, char escape,
                      char singleWildcard, char multiWildcard) {
  // A non-zero locale marks a linguistic collation, whose compare gets the whole collation value.
  // The case flag is read here only for binary ones.
  if (CollationLocale(collation) != 0)
    return MatchPattern<char>(text, pattern, escape, singleWildcard, multiWildcard,
                              CollationAnsiMatcher{collation});
  const bool ignoreCase = (collation >> COLLATION_CI) & 1;
  // Most texts that a pattern with a literal start rejects fail on the first
  // character: answer those before setting up the scan.
  if (!pattern.empty()) {
    char first = pattern[0];
    // Anything else at the start is a literal that the text must begin with, so an empty text
    // fails as well. Patterns that open with a wildcard or an escape are left to the full scan.
    if (first != multiWildcard && first != singleWildcard && first != escape) {
      if (text.empty()) return false;
      if (!ignoreCase) {
        if (text[0] != first) return false;
      } else {
        const auto& upper = kUpperTable;
        if (upper[static_cast<UInt8>(text[0])] != upper[static_cast<UInt8>(first)]) return false;
        return MatchPattern<char>(text, pattern, escape, singleWildcard, multiWildcard,
                                  BinaryAnsiCIMatcher{upper});
      }
    }
  }
  if (ignoreCase)
    return MatchPattern<char>(text, pattern, escape, singleWildcard, multiWildcard,
                              BinaryAnsiCIMatcher{kUpperTable});
  return MatchPattern<char>(text, pattern, escape, singleWildcard, multiWildcard,
                            BinaryAnsiMatcher{});
}

bool MatchLikePattern(Int32 collation, std::u16string_view text, std::u16string_view pattern,
                      char16_t escape, char16_t singleWildcard, char16_t multiWildcard) {
  if (CollationLocale(collation) != 0)
    return MatchPattern<char16_t>(text, pattern, escape, singleWildcard, multiWildcard,
                                  CollationWideMatcher{collation});
  return MatchPattern<char16_t>(text, pattern, escape, singleWildcard, multiWildcard,
                                BinaryWideMatcher{((collation >> COLLATION_CI) & 1) != 0});
}

// Sorts a pattern into a shape that Matches can answer directly, with its literal text in run_:
// "ab" is Equals, "ab%" StartsWith, "%ab" EndsWith and "%ab%" Contains. A single wildcard, or a
// multi wildcard between literals as in "a%b", leaves it General.
template <typename Char>
void TQLXLikeMatcher<Char>::Compile(Int32 collation, View pattern, Char escape, Char singleWildcard,
                                    Char multiWildcard) {
  compiled_ = true;
  collation_ = collation;
  escape_ = escape;
  single_ = singleWildcard;
  multi_ = multiWildcard;
  pattern_.assign(pattern);
  ignoreCase_ = ((collation >> COLLATION_CI) & 1) != 0;
  // Set first, so that each early return below leaves a valid matcher, also when the object held
  // another pattern before.
  shape_ = TShape::General;
  run_.clear();
  // Linguistic collations stay General: a character-by-character run would miss the equivalences
  // of their compare.
  if (CollationLocale(collation) != 0) return;
  // Read as the general scan reads it: a multi wildcard first, then an
  // escape before a character, then the single wildcard; a lone escape at
  // the end is an ordinary character.
  const std::size_t n = pattern.size();
  const auto isMulti = [&](std::size_t at) { return multi_ && pattern[at] == multi_; };
  std::size_t p = 0;
  bool leading = false;
  while (p < n && isMulti(p)) {
    leading = true;
    ++p;
  }
  while (p < n && !isMulti(p)) {
    const Char c = pattern[p];
    if (escape_ && c == escape_ && p + 1 < n) {
      // Stored without its escape and already folded, so matching has to fold only the text.
      run_.push_back(Fold(pattern[p + 1]));
      p += 2;
      continue;
    }
    if (single_ && c == single_) {
      run_.clear();
      return;
    }
    run_.push_back(Fold(c));
    ++p;
  }
  bool trailing = false;
  while (p < n && isMulti(p)) {
    trailing = true;
    ++p;
  }
  if (p < n) {
    run_.clear();
    return;
  }
  // A pattern of wildcards alone ends up as EndsWith with an empty run, which any text satisfies;
  // an empty pattern is Equals and matches only an empty text.
  shape_ = leading ? (trailing ? TShape::Contains : TShape::EndsWith)
                   : (trailing ? TShape::StartsWith : TShape::Equals);
}

// Has to fold exactly as the binary matchers do, or a pattern's answer would depend on the shape
// it was given.
template <typename Char>
Char TQLXLikeMatcher<Char>::Fold(Char c) const {
  if (!ignoreCase_) return c;
  if constexpr (sizeof(Char) == 1)
    return static_cast<Char>(kUpperTable[static_cast<UInt8>(c)]);
  else
    return UpCaseWideChar(c);
}

// Needs at + run_.size() to lie within the text, since the folding loop does not check. Each shape
// in Matches tests the size before it calls.
template <typename Char>
bool TQLXLikeMatcher<Char>::RunAt(View text, std::size_t at) const {
  if (!ignoreCase_) return text.compare(at, run_.size(), run_) == 0;
  for (std::size_t i = 0; i < run_.size(); ++i)
    if (Fold(text[at + i]) != run_[i]) return false;
  return true;
}

template <typename Char>
bool TQLXLikeMatcher<Char>::Matches(View text) const {
  const std::size_t length = run_.size();
  switch (shape_) {
    case TShape::Equals:
      return text.size() == length && RunAt(text, 0);
    case TShape::StartsWith:
      return text.size() >= length && RunAt(text, 0);
    case TShape::EndsWith:
      // The size test also keeps the unsigned subtraction from wrapping when the text is shorter
      // than the run.
      return text.size() >= length && RunAt(text, text.size() - length);
    case TShape::Contains: {
      if (length == 0) return true;
      // One character ('%7%') is a search for it alone, with no compare of
      // the run at each place it is found.
      if (!ignoreCase_)
        return (length == 1 ? text.find(run_[0]) : text.find(View(run_))) != View::npos;
      if (text.size() < length) return false;
      // Comparing the first character here avoids a full RunAt at most places that cannot match.
      const Char first = run_[0];
      for (std::size_t at = 0; at + length <= text.size(); ++at)
        if (Fold(text[at]) == first && RunAt(text, at)) return true;
      return false;
    }
    case TShape::General:
      break;
  }
  // Gets the pattern as it was given, escapes included, because the scan interprets them itself.
  return MatchLikePattern(collation_, text, View(pattern_), escape_, single_, multi_);
}

// The member bodies stand in this source file, so other files can link only against the character
// types instantiated here.
template class TQLXLikeMatcher<char>;
template class TQLXLikeMatcher<char16_t>;

bool MatchWildcard(std::string_view text, std::string_view mask, char escape, bool caseSensitive) {
  // With the single wildcard switched off, a question mark in a mask is an ordinary character
  // unless it is the escape.
  if (caseSensitive) return MatchPattern<char>(text, mask, escape, 0, '*', BinaryAnsiMatcher{});
  return MatchPattern<char>(text, mask, escape, 0, '*', BinaryAnsiCIMatcher{kUpperTable});
}

bool IsPrefixPattern(std::string_view pattern, char multiWildcard, char escape) {
  if (pattern.empty() || pattern.back() != multiWildcard) return false;
  size_t end = pattern.size();
  while (end > 0 && pattern[end - 1] == multiWildcard) --end;
  // The last wildcard may be escaped and so a literal; the answer is then no. With escape "!",
  // "ab%%" is a prefix pattern, while "ab!%" and "a%b%" are not. An escaped wildcard further in,
  // as in "a!%b%", also gives no.
  if (end > 0 && escape && pattern[end - 1] == escape) return false;
  return pattern.substr(0, end).find(multiWildcard) == std::string_view::npos;
}

Int32 StripTrailingWildcards(std::string& pattern, char multiWildcard, char escape) {
  if (pattern.empty() || pattern.back() != multiWildcard) return 0;
  // Read the pattern into literal characters and unescaped wildcards.
  struct Item {
    char Char;
    bool Wildcard;
  };
  // The flag is needed because a literal percent sign and a wildcard look the same once the
  // escapes are gone. With escape "!", "a!%b%%" becomes "a%b" and the result is 3: the two
  // unflagged wildcards at the end go, the escaped one stays.
  std::vector<Item> items;
  items.reserve(pattern.size());
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (escape && c == escape && i + 1 < pattern.size())
      items.push_back({pattern[++i], false});
    else
      items.push_back({c, c == multiWildcard});
  }
  while (!items.empty() && items.back().Wildcard) items.pop_back();
  std::string result;
  result.reserve(items.size());
  for (const Item& item : items) result.push_back(item.Char);
  pattern = std::move(result);
  return static_cast<Int32>(pattern.size());
}

// ---------------------------------------------------------------------------
// Small helpers

std::string NewGUIDText() {
  UInt8 bytes[16];
  for (UInt8& b : bytes) b = static_cast<UInt8>(platform::RandomBelow(256));
  bytes[6] = static_cast<UInt8>((bytes[6] & 0x0F) | 0x40);  // version 4: random
  bytes[8] = static_cast<UInt8>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string result = "{";
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits, 38 characters
    // with the braces. The version digit 4 therefore opens the third group.
    if (i == 4 || i == 6 || i == 8 || i == 10) result.push_back('-');
    result.push_back(kHex[bytes[i] >> 4]);
    result.push_back(kHex[bytes[i] & 15]);
  }
  result.push_back('}');
  return result;
}

bool HasUnicodeBOM(const TQLXBytes& bytes) {
  // FF FE is the byte order mark of little-endian UTF-16; the big-endian order FE FF answers
  // false.
  return bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE;
}

bool LooksLikeWideText(const TQLXBytes& bytes) {
  // A guess from the first character alone: "A" is 41 00 or 00 41 in UTF-16, so one byte is zero
  // in either byte order. A first character above U+00FF usually has no zero byte and answers
  // false.
  return bytes.size() >= 2 && (bytes[0] == 0 || bytes[1] == 0);
}

}  // namespace qlx
