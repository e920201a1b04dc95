// String utilities: character sets and the engine's character classes, the
// sorted word lists of text indexes, the growable string builder, the strings
// list with name=value access and comma text, and the engine-wide decimal
// separator used for numbers shown to people.
//
// The global character sets are compile-time constants (read-only, safe for
// concurrent use). Builders, word lists and strings lists belong to one
// thread at a time.
#pragma once

#include <array>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qlxtypes.h"

namespace qlx {

class TQLXMemoryStream;

// A set of ANSI character codes.
class TQLXCharSet {
 public:
  constexpr TQLXCharSet() = default;

  constexpr void Include(UInt8 code) { bits_[code >> 6] |= UInt64{1} << (code & 63); }
  // Nothing when last is below first.
  constexpr void IncludeRange(UInt8 first, UInt8 last) {
    for (int c = first; c <= last; ++c) Include(static_cast<UInt8>(c));
  }
  constexpr bool Contains(char c) const { return ContainsCode(static_cast<UInt8>(c)); }
  // False for code units above 255.
  constexpr bool ContainsWide(char16_t c) const {
    return c <= 255 && ContainsCode(static_cast<UInt8>(c));
  }

 private:
  constexpr bool ContainsCode(UInt8 code) const { return (bits_[code >> 6] >> (code & 63)) & 1u; }
  std::array<UInt64, 4> bits_{};
};

namespace charsets {

constexpr TQLXCharSet Of(std::string_view chars) {
  TQLXCharSet set;
  for (char c : chars) set.Include(static_cast<UInt8>(c));
  return set;
}

constexpr TQLXCharSet Range(UInt8 first, UInt8 last) {
  TQLXCharSet set;
  set.IncludeRange(first, last);
  return set;
}

constexpr TQLXCharSet Union(std::initializer_list<TQLXCharSet> sets) {
  TQLXCharSet result;
  for (const TQLXCharSet& set : sets)
    for (int c = 0; c < 256; ++c)
      if (set.Contains(static_cast<char>(c))) result.Include(static_cast<UInt8>(c));
  return result;
}

// The Windows-1252 letters above 127.
constexpr TQLXCharSet HighLetters() {
  TQLXCharSet set;
  for (UInt8 c : {131, 138, 140, 142, 154, 156, 158, 159}) set.Include(c);
  set.IncludeRange(192, 214);
  set.IncludeRange(216, 246);
  set.IncludeRange(248, 255);
  return set;
}

constexpr TQLXCharSet Complement(const TQLXCharSet& set) {
  TQLXCharSet result;
  for (int c = 0; c < 256; ++c)
    if (!set.Contains(static_cast<char>(c))) result.Include(static_cast<UInt8>(c));
  return result;
}

}  // namespace charsets

inline constexpr TQLXCharSet DateFormatChars = charsets::Of("dDmMyY");
inline constexpr TQLXCharSet TimeFormatChars = charsets::Of("hHmMsSzZnN");
inline constexpr TQLXCharSet AmPmChars = charsets::Of("aAmMpP");
inline constexpr TQLXCharSet BlankChars = charsets::Range(0, 32);
inline constexpr TQLXCharSet DigitChars = charsets::Range('0', '9');
inline constexpr TQLXCharSet LetterChars = charsets::Union(
    {charsets::Range('A', 'Z'), charsets::Range('a', 'z'), charsets::HighLetters()});
inline constexpr TQLXCharSet NameStartChars = charsets::Union({LetterChars, charsets::Of("_")});
inline constexpr TQLXCharSet NameChars =
    charsets::Union({NameStartChars, DigitChars, charsets::Of(" -()")});
inline constexpr TQLXCharSet DottedNameChars = charsets::Union({NameChars, charsets::Of(".")});
inline constexpr TQLXCharSet LowerCaseLetters = charsets::Union(
    {charsets::Range('a', 'z'), charsets::Range(224, 246), charsets::Range(248, 254)});
inline constexpr TQLXCharSet UpperCaseLetters = charsets::Union(
    {charsets::Range('A', 'Z'), charsets::Range(192, 214), charsets::Range(216, 222)});
inline constexpr TQLXCharSet SeparatorChars =
    charsets::Complement(charsets::Union({DigitChars, LetterChars}));
inline constexpr TQLXCharSet LineBreakChars = charsets::Of("\n\r");
inline constexpr TQLXCharSet ExponentChars = charsets::Of("Ee");
inline constexpr TQLXCharSet SignChars = charsets::Of("+-");
inline constexpr TQLXCharSet PlaceholderChars = charsets::Of("sS");
inline constexpr TQLXCharSet ListBreakChars = charsets::Union({BlankChars, charsets::Of(",")});

// The decimal separator of numbers shown to people (number text, byte sizes,
// format strings); literals always use ".". Engine-wide, "." until set; safe
// for concurrent use.
char DecimalSeparator();
void SetDecimalSeparator(char separator);

// A word of a text index or of a CONTAINS search.
class TQLXWord {
 public:
  // Stores the text; "*" as the last character sets TrailingWildcard, a "*"
  // anywhere before it sets InnerWildcard.
  void SetText(std::string_view text);
  const std::string& Text() const { return text_; }
  bool InnerWildcard() const { return innerWildcard_; }
  bool TrailingWildcard() const { return trailingWildcard_; }

 private:
  std::string text_;
  bool innerWildcard_ = false;
  bool trailingWildcard_ = false;
};

// Words sorted under a collation, without duplicates (case-insensitivity
// comes only from the collation's CI bit).
class TQLXWordList {
 public:
  explicit TQLXWordList(Int32 collation) : collation_(collation) {}
  virtual ~TQLXWordList();

  Int32 Collation() const { return collation_; }
  Int32 Count() const { return static_cast<Int32>(words_.size()); }
  Int32 Capacity() const { return static_cast<Int32>(words_.capacity()); }
  const TQLXWord& Word(Int32 index) const { return *words_[index]; }

  void Clear();
  // 0 when found (index is its position); otherwise the last comparison's
  // result, with index the insertion point. A positive partialLength matches
  // words that start with that many characters of the word.
  Int32 Find(std::string_view word, Int32 partialLength, Int32& index) const;
  void Add(std::string_view word);
  bool Contains(std::string_view word, Int32 partialLength) const;
  bool HasInnerWildcards() const;
  bool HasTrailingWildcards() const;
  // A text search with this list as its search words: true when every word
  // can be looked up (a whole word, or a trailing-"*" prefix under a binary
  // collation, whose order keeps a prefix's words together); false when each
  // is matched as a "*" pattern against every word. The text index and the
  // row-by-row test decide alike, so that both find the same rows.
  bool SearchesByLookup(Int32 collation) const;
  // Whether the search word matches a word of this list: looked up as
  // SearchesByLookup allows, else as a pattern under the list's collation.
  bool MatchesSearchWord(const TQLXWord& word, bool lookup) const;
  // The words of this list that other does not contain, in order, under this
  // list's collation.
  std::unique_ptr<TQLXWordList> Difference(const TQLXWordList& other) const;
  void EnsureCapacity(Int32 n);
  void InsertAt(Int32 index, std::unique_ptr<TQLXWord> word);

 private:
  Int32 collation_;
  std::vector<std::unique_ptr<TQLXWord>> words_;
};

// A growable character buffer; positions are 0-based. The capacity grows in
// steps of about 1/32 of the text, at least 32 characters.
class TQLXStringBuilder {
 public:
  explicit TQLXStringBuilder(std::string_view text = {}) { Append(text); }

  Int32 Length() const { return length_; }
  Int32 Capacity() const { return capacity_; }
  bool AllowShrink() const { return allowShrink_; }
  void SetAllowShrink(bool value) { allowShrink_ = value; }

  void SetCapacity(Int32 n);
  void SetLength(Int32 n);
  // REQUIRES: index < Length().
  char GetChar(Int32 index) const { return chars_[index]; }
  void SetChar(Int32 index, char c) { chars_[index] = c; }
  void Append(std::string_view text);
  void AppendChar(char c);
  // REQUIRES: position <= Length().
  void Insert(Int32 position, std::string_view text);
  void InsertChar(Int32 position, char c);
  // REQUIRES: position + count <= Length().
  void Delete(Int32 position, Int32 count);
  void Clear() { SetLength(0); }
  void SetText(std::string_view text);
  std::string GetText() const { return std::string(chars_.data(), length_); }
  std::string_view View() const { return std::string_view(chars_.data(), length_); }
  bool Empty() const { return length_ == 0; }

 private:
  std::vector<char> chars_;
  Int32 capacity_ = 0;
  bool allowShrink_ = false;
  Int32 length_ = 0;
};

// A list of ANSI strings with name=value access, comma text and stream form.
class TQLXStringsList {
 public:
  TQLXStringsList() = default;
  virtual ~TQLXStringsList() = default;
  TQLXStringsList(const TQLXStringsList&) = delete;
  TQLXStringsList& operator=(const TQLXStringsList&) = delete;

  Int32 Count() const { return static_cast<Int32>(items_.size()); }
  Int32 Capacity() const { return capacity_; }
  const std::string& Item(Int32 index) const { return items_[index]; }
  const std::vector<std::string>& Items() const { return items_; }

  void EnsureCapacity(Int32 n);
  void ClearItems();
  void Clear();
  void Add(std::string_view text);
  Int32 IndexOf(std::string_view value) const;
  std::string GetName(Int32 index) const { return GetNamePart(items_[index]); }
  std::string GetValue(Int32 index) const { return GetValuePart(items_[index]); }
  // The items joined with CR LF.
  std::string GetText() const;
  void SetCommaText(std::string_view text);
  void AssignStrings(const std::vector<std::string>& strings);
  void SaveToStream(TQLXMemoryStream& stream) const;
  void LoadFromStream(TQLXMemoryStream& stream);

  virtual Int32 GetCapacityStep() const { return 16; }
  // Names compare case-insensitively, trailing blanks ignored.
  virtual bool ItemsEqual(std::string_view item, std::string_view value) const;
  // The item's form in comma text: quotes doubled, and wrapped in quotes when
  // it holds a quote, a blank, a control character or a comma.
  virtual std::string QuoteItem(std::string_view text) const;
  virtual std::string GetNamePart(std::string_view item) const;
  virtual std::string GetValuePart(std::string_view item) const;

 protected:
  // Called after Add, Clear and AssignStrings.
  virtual void Changed() {}

 private:
  std::vector<std::string> items_;
  Int32 capacity_ = 0;
};

}  // namespace qlx
