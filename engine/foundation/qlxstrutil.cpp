/*
 * Provides a process-wide decimal separator, a sorted word list, a growable character buffer and a
 * list of strings. The word list rests on Find, a binary search that yields either the match or
 * the insertion position, which Add uses to keep the words ordered and unique. In the buffer,
 * edits set the length through SetLength, which adjusts the capacity before characters are copied.
 * The string list keeps its items in the order added, and its stored form is a count followed by
 * the texts.
 */
#include "qlxstrutil.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "qlxcommon.h"
#include "qlxenv.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxquote.h"
#include "qlxstream.h"
#include "qlxstring.h"

namespace qlx {
namespace {

// Relaxed access is enough: the character stands alone, and no other data is published through it.
std::atomic<char> g_decimalSeparator{'.'};

constexpr Int32 kWordListStep = 64;

}  // namespace

char DecimalSeparator() {
  return g_decimalSeparator.load(std::memory_order_relaxed);
}
void SetDecimalSeparator(char separator) {
  g_decimalSeparator.store(separator, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// TQLXWord, TQLXWordList

void TQLXWord::SetText(std::string_view text) {
  text_ = std::string(text);
  innerWildcard_ = false;
  trailingWildcard_ = false;
  // A star in last place sets the trailing flag, any other star the inner one: "ab*" is trailing,
  // "a*b" inner, and "a**" both.
  for (size_t i = text_.size(); i > 0; --i) {
    if (text_[i - 1] != '*') continue;
    if (i == text_.size())
      trailingWildcard_ = true;
    else
      innerWildcard_ = true;
  }
}

TQLXWordList::~TQLXWordList() {
  Clear();
}

void TQLXWordList::Clear() {
  while (!words_.empty()) words_.pop_back();
}

// Returns 0 on a match, else the sign of the last comparison (1 for an empty list). The index is
// then where the word belongs: in "a", "c" the search for "b" ends on "c" with a positive result
// and index 1. The words must be sorted under collation_, or matches are missed.
Int32 TQLXWordList::Find(std::string_view word, Int32 partialLength, Int32& index) const {
  index = 0;
  if (words_.empty()) return 1;
  Int32 low = 0;
  Int32 high = Count() - 1;
  Int32 result = 1;
  while (low <= high) {
    index = (low + high) / 2;
    result = CompareTexts(collation_, words_[index]->Text(), word, partialLength, false);
    if (result < 0)
      low = index + 1;
    else if (result > 0)
      high = index - 1;
    else
      return 0;
  }
  // The last word probed sorts before the one sought, so the insertion position is one behind it.
  if (result < 0 && index < Count()) ++index;
  return result;
}

void TQLXWordList::Add(std::string_view word) {
  Int32 index;
  // A word already present is dropped; otherwise index holds the place that keeps the order.
  if (Find(word, 0, index) == 0) return;
  auto entry = std::make_unique<TQLXWord>();
  entry->SetText(word);
  InsertAt(index, std::move(entry));
}

bool TQLXWordList::Contains(std::string_view word, Int32 partialLength) const {
  Int32 index;
  return Find(word, partialLength, index) == 0;
}

bool TQLXWordList::HasInnerWildcards() const {
  return std::any_of(words_.begin(), words_.end(),
                     [](const auto& w) { return w->InnerWildcard(); });
}

bool TQLXWordList::HasTrailingWildcards() const {
  return std::any_of(words_.begin(), words_.end(),
                     [](const auto& w) { return w->TrailingWildcard(); });
}

// Tells whether these words can be found by binary search instead of pattern matching. An inner
// wildcard rules that out, and a trailing one does too unless the collation's locale is 0.
bool TQLXWordList::SearchesByLookup(Int32 collation) const {
  const bool binary = CollationLocale(collation) == 0;
  return std::none_of(words_.begin(), words_.end(), [binary](const auto& w) {
    return w->InnerWildcard() || (w->TrailingWildcard() && !binary);
  });
}

bool TQLXWordList::MatchesSearchWord(const TQLXWord& word, bool lookup) const {
  // Without lookup, every word of the list is tried against the pattern until one matches, which
  // takes linear time; the lookup below takes logarithmic time.
  if (!lookup) {
    return std::any_of(words_.begin(), words_.end(), [&](const auto& w) {
      return MatchLikePattern(collation_, w->Text(), word.Text(), '\0', '\0', '*');
    });
  }
  // A bare "*" keeps no stem: it is looked up as the word it is.
  std::string stem = word.Text();
  const Int32 length = StripTrailingWildcards(stem, '*', '\0');
  return length > 0 ? Contains(stem, length) : Contains(word.Text(), 0);
}

std::unique_ptr<TQLXWordList> TQLXWordList::Difference(const TQLXWordList& other) const {
  auto result = std::make_unique<TQLXWordList>(collation_);
  for (const auto& word : words_) {
    if (other.Contains(word->Text(), 0)) continue;
    auto copy = std::make_unique<TQLXWord>(*word);
    // Appending is enough to keep the result sorted, as the words are visited in order and the
    // result has the same collation.
    result->InsertAt(result->Count(), std::move(copy));
  }
  return result;
}

void TQLXWordList::EnsureCapacity(Int32 n) {
  // Reserving in steps of 64 keeps a series of single inserts from reallocating each time.
  if (n > Capacity()) words_.reserve(RoundUpToMultiple(n, kWordListStep));
}

void TQLXWordList::InsertAt(Int32 index, std::unique_ptr<TQLXWord> word) {
  EnsureCapacity(Count() + 1);
  words_.insert(words_.begin() + index, std::move(word));
}

// ---------------------------------------------------------------------------
// TQLXStringBuilder

void TQLXStringBuilder::SetCapacity(Int32 n) {
  // The step grows with the text to keep reallocations few: up to 1024 characters it is 32, at
  // 3200 it is 100.
  Int32 step = std::max<Int32>(32, length_ / 32);
  Int32 rounded = n <= 0 ? 0 : RoundUpToMultiple(n, step);
  // A request for 0 or less releases the characters and also resets the length, whatever
  // allowShrink_ says.
  if (rounded <= 0) {
    chars_.clear();
    chars_.shrink_to_fit();
    capacity_ = 0;
    length_ = 0;
  } else if (rounded > capacity_) {
    chars_.resize(rounded, '\0');
    capacity_ = rounded;
  } else if (rounded < capacity_ && allowShrink_) {
    chars_.resize(rounded);
    chars_.shrink_to_fit();
    capacity_ = rounded;
    // Capacity may drop below the current text, whose end is then cut off.
    if (n < length_) length_ = n;
  }
}

void TQLXStringBuilder::SetLength(Int32 n) {
  if (n == length_) return;
  SetCapacity(n);
  length_ = std::max<Int32>(n, 0);
}

void TQLXStringBuilder::Append(std::string_view text) {
  if (text.empty()) return;
  // The old end must be noted before SetLength moves length_. The text must not point into this
  // buffer, since growth may relocate it before the copy.
  Int32 at = length_;
  SetLength(length_ + static_cast<Int32>(text.size()));
  std::memcpy(chars_.data() + at, text.data(), text.size());
}

void TQLXStringBuilder::AppendChar(char c) {
  SetLength(length_ + 1);
  chars_[length_ - 1] = c;
}

// The position is a 0-based offset from 0 to the current length. Inserting "cd" at 2 into "abef"
// grows the length to 6, moves "ef" to offset 4 and copies "cd" into the gap.
void TQLXStringBuilder::Insert(Int32 position, std::string_view text) {
  if (text.empty()) return;
  Int32 oldLength = length_;
  Int32 n = static_cast<Int32>(text.size());
  SetLength(length_ + n);
  // The old and new places of the tail can overlap, hence memmove; it must run before the new text
  // overwrites the tail's start.
  std::memmove(chars_.data() + position + n, chars_.data() + position, oldLength - position);
  std::memcpy(chars_.data() + position, text.data(), n);
}

void TQLXStringBuilder::InsertChar(Int32 position, char c) {
  Insert(position, std::string_view(&c, 1));
}

void TQLXStringBuilder::Delete(Int32 position, Int32 count) {
  if (count <= 0) return;
  // The tail moves down before the length is cut, because SetLength may give up the memory it lies
  // in. Delete(1, 2) on "abcdef" moves "def" to offset 1 and leaves "adef". Position plus count
  // must not exceed the length.
  std::memmove(chars_.data() + position, chars_.data() + position + count,
               length_ - position - count);
  SetLength(length_ - count);
}

void TQLXStringBuilder::SetText(std::string_view text) {
  Clear();
  Append(text);
}

// ---------------------------------------------------------------------------
// TQLXStringsList

void TQLXStringsList::EnsureCapacity(Int32 n) {
  if (n <= capacity_) return;
  capacity_ = RoundUpToMultiple(n, GetCapacityStep());
  items_.reserve(capacity_);
}

void TQLXStringsList::ClearItems() {
  while (!items_.empty()) items_.pop_back();
}

void TQLXStringsList::Clear() {
  ClearItems();
  Changed();
}

void TQLXStringsList::Add(std::string_view text) {
  EnsureCapacity(Count() + 1);
  items_.emplace_back(text);
  Changed();
}

// Linear search for the first item that ItemsEqual accepts; -1 when there is none.
Int32 TQLXStringsList::IndexOf(std::string_view value) const {
  for (Int32 i = 0; i < Count(); ++i)
    if (ItemsEqual(items_[i], value)) return i;
  return -1;
}

std::string TQLXStringsList::GetText() const {
  return JoinLines(items_, Count());
}

void TQLXStringsList::SetCommaText(std::string_view text) {
  ClearItems();
  size_t pos = 0;
  while (pos < text.size()) {
    std::string item;
    if (text[pos] == '"') {
      ++pos;
      while (pos < text.size()) {
        if (text[pos] == '"') {
          // Two quotes inside a quoted item stand for one; a single quote closes the item. Commas
          // in between are plain characters.
          if (pos + 1 < text.size() && text[pos + 1] == '"') {
            item.push_back('"');
            pos += 2;
            continue;
          }
          ++pos;
          break;
        }
        item.push_back(text[pos++]);
      }
      if (pos < text.size() && text[pos] == ',') ++pos;
    } else {
      size_t comma = text.find(',', pos);
      if (comma == std::string_view::npos) comma = text.size();
      item.assign(text.substr(pos, comma - pos));
      // At the last item this steps past the end and stops the loop. "a,,b" gives three items, the
      // middle one empty, while "a," gives just one.
      pos = comma + 1;
    }
    Add(UndoubleChars('"', item));
  }
}

void TQLXStringsList::AssignStrings(const std::vector<std::string>& strings) {
  Clear();
  // Reserves once for all strings, so the Add calls below need not grow the list.
  EnsureCapacity(static_cast<Int32>(strings.size()));
  for (const std::string& s : strings) Add(s);
  Changed();
}

void TQLXStringsList::SaveToStream(TQLXMemoryStream& stream) const {
  // Each text carries a 32-bit length prefix, which the count check in LoadFromStream relies on.
  stream.WriteInteger(Count());
  for (const std::string& item : items_) stream.WriteString(item);
}

void TQLXStringsList::LoadFromStream(TQLXMemoryStream& stream) {
  // Taken before the count is read, so that the error names the place where the count starts. With
  // fewer than 4 bytes left the count reads as 0 and the list ends up empty.
  Int32 position = stream.Position();
  Int32 count = stream.ReadInteger();
  // Every item takes at least its 4-byte length: a count the stream cannot
  // hold is corrupt, refused before anything is allocated.
  Int32 remaining = stream.GetRemaining();
  if (count < 0 || count > remaining / 4)
    throw EQLXException(
        ecFile,
        FormatText("File manager error (%s)",
                   {FormatText("Invalid count %s at stream position %s with %s bytes left",
                               {Int32ToStr(count), Int32ToStr(position), Int32ToStr(remaining)})}));
  // Reached only after the count has passed, so a refused count leaves the old items untouched.
  // With 40 bytes left, at most 10 items are accepted.
  ClearItems();
  EnsureCapacity(count);
  for (Int32 i = 0; i < count; ++i) {
    std::string item;
    stream.ReadString(item);
    items_.push_back(std::move(item));
  }
}

bool TQLXStringsList::ItemsEqual(std::string_view item, std::string_view value) const {
  return TextEquals(item, value);
}

// Quotes are doubled in either case, and the item is wrapped if it holds a quote or a list break
// character: a"b becomes "a""b".
std::string TQLXStringsList::QuoteItem(std::string_view text) const {
  bool wrap = false;
  for (char c : text)
    if (c == '"' || ListBreakChars.Contains(c)) wrap = true;
  std::string doubled = DoubleChars('"', text);
  return wrap ? "\"" + doubled + "\"" : doubled;
}

// The first "=" divides the item: "a=b=c" has the name "a" and the value "b=c". Without one, both
// name and value are empty.
std::string TQLXStringsList::GetNamePart(std::string_view item) const {
  auto pos = item.find('=');
  return pos == std::string_view::npos ? std::string() : std::string(item.substr(0, pos));
}

std::string TQLXStringsList::GetValuePart(std::string_view item) const {
  auto pos = item.find('=');
  return pos == std::string_view::npos ? std::string() : std::string(item.substr(pos + 1));
}

}  // namespace qlx
