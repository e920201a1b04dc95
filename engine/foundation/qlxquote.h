// Quoting and XML escaping, text assembly helpers, line wrapping, the SQL
// text pass that turns named parameters into positional ones, dotted names,
// the LIKE matcher, file-name masks and a few small helpers.
//
// Quoting: QuoteText is the one place where outside text becomes a quoted SQL
// literal (') or identifier ("); every layer that builds SQL from outside
// text goes through it.
//
// All functions work on ANSI text, never stop at an embedded NUL, keep no
// state and are reentrant. Positions are 1-based.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "qlxtypes.h"

namespace qlx {

class TQLXStringBuilder;

// Quoting and escaping.
std::string QuoteText(std::string_view text, char quote);
// " & ' < > become &quot; &amp; &apos; &lt; &gt; in one pass.
std::string EncodeXMLText(std::string_view text);
// Each complete entity of those five becomes its character; a produced
// character is never scanned again; any other "&" stays.
std::string DecodeXMLText(std::string_view text);

// Case and assembly.
// The first character and every character after a separator upper-cased.
std::string CapitalizeWords(std::string_view text);
// Appends the separator first when the builder is not empty, then the item.
void AppendWithSeparator(std::string_view item, TQLXStringBuilder& builder,
                         std::string_view separator);
// Every non-overlapping occurrence of oldPart, left to right; nothing when
// oldPart is empty.
std::string ReplaceText(std::string_view text, std::string_view oldPart, std::string_view newPart,
                        bool ignoreCase);
// Removes oldPart.size() characters at position and inserts newPart there.
// REQUIRES: position within the text.
std::string ReplaceAt(std::string_view text, std::string_view oldPart, Int32 position,
                      std::string_view newPart);
std::string RepeatText(std::string_view text, Int32 count);
inline std::string IfThenText(bool condition, std::string_view ifTrue, std::string_view ifFalse) {
  return std::string(condition ? ifTrue : ifFalse);
}

// Wraps lines longer than maxLength at the last break character of the line.
// A blank break character gives way to the line break; any other break
// character (a comma) stays at the end of the line. With force, a line that
// holds no break character is cut after maxLength characters.
std::string WrapLines(std::string_view text, std::string_view lineBreak,
                      std::string_view breakChars, Int32 maxLength, bool force);

// SQL text pass.
enum class TQLXPreprocessMode {
  Normal,   // copy everything, parameter markers replaced by "?"
  Keyword,  // the next identifier only
  Token,    // the next token only: quoted text with its quotes, identifier, one character
};
constexpr Int32 PARAM_TYPE_INPUT = 1;
// Called once per parameter marker, in text order, with the name and the
// parameter type 1; the caller's lambda holds its parameter collection.
using TQLXAddParamCallback = std::function<void(std::string_view name, Int32 paramType)>;

// Reads text from position (advanced to where the pass stopped). Markers
// (":name" or ':"quoted name"') outside quoted texts and comments become "?";
// "::" and a ":" not followed by a name stay. Quoted texts, comments, blanks
// and line breaks are copied unchanged in the normal mode and dropped by the
// scan modes.
std::string PreprocessSQL(std::string_view text, Int32& position,
                          const TQLXAddParamCallback& addParam, TQLXPreprocessMode mode);
// The next identifier from position; empty when none remains.
std::string GetFirstKeyword(std::string_view text, Int32& position);
// The next token from position; empty when none remains.
std::string GetFirstToken(std::string_view text, Int32& position);

// Dotted names.
// REQUIRES: subName is not empty.
std::string BuildQualifiedName(std::string_view database, std::string_view schema,
                               std::string_view object, std::string_view subName,
                               std::string_view defaultSchema);
struct TQLXQualifiedName {
  std::string Database;
  std::string Schema;
  std::string Qualifier;
  std::string LastPart;
};
// Splits at "." into at most four parts filled from the right; text after a
// fourth "." is dropped. Quotes are not considered.
TQLXQualifiedName SplitQualifiedName(std::string_view name);

// LIKE. A wildcard or escape character of 0 means none. Literal runs compare
// under the collation, so case- and accent-insensitive collations apply.
// Matching keeps one backtrack point and never recurses.
bool MatchLikePattern(Int32 collation, std::string_view text, std::string_view pattern, char escape,
                      char singleWildcard, char multiWildcard);
bool MatchLikePattern(Int32 collation, std::u16string_view text, std::u16string_view pattern,
                      char16_t escape, char16_t singleWildcard, char16_t multiWildcard);
// A LIKE pattern read once to match many texts, with MatchLikePattern's
// answers. Under a binary collation a pattern that is one run of literal
// characters with multi wildcards only before and after it ('%run%',
// 'run%', '%run', 'run') is answered by a search or compare of the run;
// every other pattern, and every pattern of a linguistic collation, by
// MatchLikePattern. Holds a copy of its pattern; not thread-safe.
template <typename Char>
class TQLXLikeMatcher {
 public:
  using View = std::basic_string_view<Char>;
  // Whether the matcher was compiled from these arguments.
  bool CompiledFor(Int32 collation, View pattern, Char escape, Char singleWildcard,
                   Char multiWildcard) const {
    return compiled_ && collation == collation_ && escape == escape_ &&
           singleWildcard == single_ && multiWildcard == multi_ && pattern == View(pattern_);
  }
  // The arguments as MatchLikePattern takes them.
  void Compile(Int32 collation, View pattern, Char escape, Char singleWildcard, Char multiWildcard);
  bool Matches(View text) const;

 private:
  enum class TShape : UInt8 { General, Equals, StartsWith, EndsWith, Contains };
  // c as the run holds it: upper case when case is ignored.
  Char Fold(Char c) const;
  // Whether text from at holds the run.
  bool RunAt(View text, std::size_t at) const;

  bool compiled_ = false;
  Int32 collation_ = 0;
  Char escape_ = 0;
  Char single_ = 0;
  Char multi_ = 0;
  bool ignoreCase_ = false;
  TShape shape_ = TShape::General;
  std::basic_string<Char> pattern_;
  std::basic_string<Char> run_;
};
extern template class TQLXLikeMatcher<char>;
extern template class TQLXLikeMatcher<char16_t>;

// File-name masks: "*" is the only wildcard; escape 0 means none.
bool MatchWildcard(std::string_view text, std::string_view mask, char escape, bool caseSensitive);
// True when the pattern is a prefix followed by one or more unescaped multi
// wildcards and holds no other multi wildcard.
bool IsPrefixPattern(std::string_view pattern, char multiWildcard, char escape);
// When the pattern ends with the wildcard: removes the trailing unescaped
// wildcards and the escape characters of the rest, and returns the new
// length; otherwise returns 0 and leaves the pattern.
Int32 StripTrailingWildcards(std::string& pattern, char multiWildcard, char escape);

// Small helpers.
// A new random GUID: "{" 8-4-4-4-12 upper-case hexadecimal digits "}".
std::string NewGUIDText();
bool HasUnicodeBOM(const TQLXBytes& bytes);
bool LooksLikeWideText(const TQLXBytes& bytes);

}  // namespace qlx
