/*
 * Holds an ordered list of value pointers that either owns its values or merely points at values
 * owned elsewhere, and adds a key form with a row id. Slots sit in items_, of which the first
 * count_ are in use and the rest stay null. The owning_ flag, set by InitializeValues, decides
 * whether values are deleted, handed over, copied or just pointed to. Comparison, search and sort
 * share one comparison helper, and the stream form is a count followed by the elements.
 */
#include "qlxvalues.h"

#include <algorithm>

#include "qlxcommon.h"
#include "qlxcontained.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxstring.h"

namespace qlx {

namespace {

constexpr Int32 CAPACITY_STEP = 8;

// Decides which elements get collation, case and partial-length options; a blob counts as text
// only with the CLOB subtype.
bool IsTextElement(const TQLXValue& value) {
  return value.DataType() == DT_CHAR || (value.DataType() == DT_BLOB && value.SubType() == ST_CLOB);
}

// a.Compare(b, options), inline and without virtual calls for two contained
// values: the innermost step of key searches and sorts.
inline Int32 CompareValues(const TQLXValue& a, const TQLXValue& b,
                           const TQLXCompareOptions& options) {
  // Both sides must pass the test, because the static_casts below are valid only for contained
  // values.
  if (a.IsContained() && b.IsContained()) {
    return TQLXContainedValue::CompareContained(static_cast<const TQLXContainedValue&>(a),
                                                static_cast<const TQLXContainedValue&>(b), options);
  }
  return a.Compare(b, options);
}

// Element i of two lists: text under the given collation, with the partial
// length only at the last position of the other list; anything else plainly.
inline Int32 CompareElements(const TQLXValue& a, const TQLXValue& b, bool lastOfOther,
                             const TQLXListCompareOptions& options, Int32 collation) {
  if (!IsTextElement(a)) return CompareValues(a, b, TQLXCompareOptions{});
  return CompareValues(
      a, b,
      TQLXCompareOptions{lastOfOther ? options.PartialLength : 0, options.IgnoreCase, collation});
}

// A count of -1 in the message means the stream was too short for the count to be read at all.
[[noreturn]] void RaiseBadCount(Int64 count, Int64 position, Int64 remaining) {
  throw EQLXException(
      ecFile,
      FormatText("File manager error (%s)",
                 {FormatText("Invalid count %s at stream position %s with %s bytes left",
                             {Int64ToStr(count), Int64ToStr(position), Int64ToStr(remaining)})}));
}

}  // namespace

TQLXValues::TQLXValues(TQLXCharacterSet characterSet) : characterSet_(characterSet) {}

TQLXValues::~TQLXValues() {
  FreeValues();
}

// Insert, Delete, Clear, Assign and the drop paths go by this stored flag and don't ask OwnsValues
// again, so it must be set before the list receives values.
void TQLXValues::InitializeValues() {
  owning_ = OwnsValues();
}

std::unique_ptr<TQLXValue> TQLXValues::CreateValue(Int32 /*index*/) {
  return nullptr;
}

// ---------------------------------------------------------------------------
// Elements

void TQLXValues::CheckPosition(Int32 index, Int32 limit) const {
  if (index < 0 || index > limit) {
    throw EQLXRuntimeError(
        FormatText("List position %s outside 0 to %s", {Int32ToStr(index), Int32ToStr(limit)}));
  }
}

// Rounds up to whole steps, so 9 gives 16 slots, and a negative n counts as 0. It can shrink as
// well as grow; values beyond the new size are dropped first, since resize would discard their
// pointers without deleting them.
void TQLXValues::SetCapacity(Int32 n) {
  const Int32 capacity = RoundUpToMultiple(std::max(n, 0), CAPACITY_STEP);
  if (capacity == Capacity()) return;
  if (capacity < count_) DropElementsFrom(capacity);
  items_.resize(static_cast<std::size_t>(capacity), nullptr);
}

// Nulls each slot it vacates, which keeps the rule that slots from count_ on are null. A count at
// or above count_ changes nothing.
void TQLXValues::DropElementsFrom(Int32 count) {
  for (Int32 i = count_ - 1; i >= count; --i) {
    if (owning_) delete items_[static_cast<std::size_t>(i)];
    items_[static_cast<std::size_t>(i)] = nullptr;
  }
  if (count < count_) SetCount(count);
}

void TQLXValues::FreeValues() {
  DropElementsFrom(0);
}

void TQLXValues::InsertItem(Int32 index, TQLXValue* value) {
  // Has to come before the iterator is taken, because a resize can invalidate it.
  SetCapacity(count_ + 1);
  // The entries from count_ on are free, so the ones from index move up
  // within the room the list has: an insert of the vector itself, into a
  // vector as large as its room, took new room and let the old go at every
  // value a row added.
  const auto at = items_.begin() + index;
  // Moves from the back because source and target overlap: with three entries and index 1, entry 2
  // goes to slot 3 before entry 1 goes to slot 2.
  std::move_backward(at, items_.begin() + count_, items_.begin() + count_ + 1);
  *at = value;
  SetCount(count_ + 1);
}

void TQLXValues::Add(std::unique_ptr<TQLXValue> value) {
  Insert(count_, std::move(value));
}

void TQLXValues::Add(TQLXValue& value) {
  Insert(count_, value);
}

void TQLXValues::Insert(Int32 index, std::unique_ptr<TQLXValue> value) {
  if (!owning_) throw EQLXRuntimeError("A list that does not own its values cannot take one over");
  CheckPosition(index, count_);
  InsertItem(index, value.get());
  // Ownership is given up only after the insert succeeded; if growing the vector throws, the
  // unique_ptr still frees the value.
  value.release();
}

void TQLXValues::Insert(Int32 index, TQLXValue& value) {
  if (owning_) throw EQLXRuntimeError("A list that owns its values cannot point to another's");
  CheckPosition(index, count_);
  InsertItem(index, &value);
}

// Returns the removed value to the caller if the list owned it. A view gives back null although
// its entry is gone, and an empty list returns null for any index.
std::unique_ptr<TQLXValue> TQLXValues::Delete(Int32 index) {
  if (count_ == 0) return nullptr;
  CheckPosition(index, count_ - 1);
  TQLXValue* value = items_[static_cast<std::size_t>(index)];
  items_.erase(items_.begin() + index);
  // Makes up for the erased slot, so the capacity stays the same and the new last slot is null.
  items_.push_back(nullptr);
  SetCount(count_ - 1);
  return std::unique_ptr<TQLXValue>(owning_ ? value : nullptr);
}

// Hands owned values to the caller instead of deleting them; a view returns an empty vector. The
// capacity is kept.
std::vector<std::unique_ptr<TQLXValue>> TQLXValues::Clear() {
  std::vector<std::unique_ptr<TQLXValue>> handed;
  if (owning_) handed.reserve(static_cast<std::size_t>(count_));
  for (Int32 i = 0; i < count_; ++i) {
    TQLXValue*& entry = items_[static_cast<std::size_t>(i)];
    if (owning_) handed.emplace_back(entry);
    entry = nullptr;
  }
  SetCount(0);
  return handed;
}

void TQLXValues::SetAllNull() {
  for (Int32 i = 0; i < count_; ++i) {
    if (TQLXValue* value = Item(i)) value->SetNull(true);
  }
}

// ---------------------------------------------------------------------------
// Assignment and comparison

void TQLXValues::Assign(const TQLXValues& other) {
  if (&other == this) return;
  if (owning_) {
    const Int32 n = std::min(count_, other.count_);
    for (Int32 i = 0; i < n; ++i) {
      TQLXValue* target = Item(i);
      const TQLXValue* source = other.Item(i);
      if (target != nullptr && source != nullptr) target->Assign(*source);
    }
    return;
  }
  SetCapacity(other.count_);
  for (Int32 i = 0; i < Capacity(); ++i) {
    items_[static_cast<std::size_t>(i)] = i < other.count_ ? other.Item(i) : nullptr;
  }
  SetCount(other.count_);
}

// The first differing element decides. Text is compared under the collation of this list's
// element, and the compared entries must not be null.
Int32 TQLXValues::Compare(const TQLXValues& other, const TQLXListCompareOptions& options) const {
  const Int32 n = ComparedColumnCount(count_, other.count_, options);
  const Int32 last = PartialColumn(other.count_, options);
  for (Int32 i = 0; i < n; ++i) {
    const TQLXValue& a = *Item(i);
    const Int32 result = CompareElements(a, *other.Item(i), i == last, options, a.Collation());
    if (result != 0) return result;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Search and sort

TQLXFindResult TQLXValues::FindValue(const TQLXValue& value, Int32 collation) const {
  TQLXFindResult found;
  if (count_ == 0) return found;
  const TQLXCompareOptions options{0, false, collation};
  Int32 lo = 0;
  Int32 hi = count_ - 1;
  while (lo <= hi) {
    const Int32 mid = lo + (hi - lo) / 2;
    found.Index = mid;
    found.Result = CompareValues(*Item(mid), value, options);
    if (found.Result < 0) {
      lo = mid + 1;
    } else if (found.Result > 0) {
      hi = mid - 1;
    } else {
      break;
    }
  }
  // Turns the last probe into the insert position. In 10, 20, 30 a search for 25 ends at 30 with
  // Index 2, while 35 ends below at index 2 and moves to 3, the end of the list.
  if (found.Result < 0) ++found.Index;
  return found;
}

void TQLXValues::Sort(Int32 collation) {
  if (count_ > 1) QuickSort(0, count_ - 1, collation);
}

// Swaps pointers only, so the values stay where they are in memory. Equal elements may change
// their order.
void TQLXValues::QuickSort(Int32 left, Int32 right, Int32 collation) {
  const TQLXCompareOptions options{0, false, collation};
  // Recurses into the left part and loops over the right one.
  Int32 i = left;
  do {
    i = left;
    Int32 j = right;
    // Refers to the value and not to its slot, so it remains the same pivot when the swaps below
    // move its pointer.
    const TQLXValue& pivot = *Item(left + (right - left) / 2);
    do {
      while (CompareValues(*Item(i), pivot, options) < 0) ++i;
      while (CompareValues(*Item(j), pivot, options) > 0) --j;
      // Equality is included so that both indexes step past each other when they meet; otherwise
      // the loop would not end.
      if (i <= j) {
        std::swap(items_[static_cast<std::size_t>(i)], items_[static_cast<std::size_t>(j)]);
        ++i;
        --j;
      }
    } while (i <= j);
    if (left < j) QuickSort(left, j, collation);
    left = i;
  } while (i < right);
}

// ---------------------------------------------------------------------------
// Stream form

void TQLXValues::SaveToStream(TQLXMemoryStream& stream) const {
  stream.WriteInteger(count_);
  for (Int32 i = 0; i < count_; ++i) {
    const TQLXValue* value = Item(i);
    if (value != nullptr) {
      value->SaveToStream(stream);
    } else {
      stream.WriteBoolean(true);  // an empty entry of a view reads back as NULL
    }
  }
}

void TQLXValues::LoadFromStream(TQLXMemoryStream& stream) {
  LoadElements(stream, 0);
}

// Reads the count and elements, reusing values already present. trailingBytes is what the caller
// reads afterwards, and is kept out of the room available to elements.
void TQLXValues::LoadElements(TQLXMemoryStream& stream, Int32 trailingBytes) {
  const Int64 position = stream.GetPosition();
  const Int32 remaining = stream.GetRemaining();
  if (remaining < 4 + trailingBytes) RaiseBadCount(-1, position, remaining);
  const Int32 n = stream.ReadInteger();
  const Int64 room = static_cast<Int64>(remaining) - 4 - trailingBytes;
  // Checked before any allocation, and in 64 bits so the product cannot overflow. With 20 bytes
  // left and 4 trailing, the room is 12 bytes, so at a minimum size of 1 a count of 13 is refused.
  if (n < 0 || static_cast<Int64>(n) * MinimumElementStreamSize() > room) {
    RaiseBadCount(n, position, remaining);
  }
  SetCapacity(n);
  // Still needed after SetCapacity, which rounds up: going from 6 values to 3 keeps 8 slots and
  // drops nothing there.
  if (n < count_) DropElementsFrom(n);
  const Int32 previous = count_;
  // Every missing element of an owning list exists before any loads, so a
  // failing element never leaves empty entries behind it.
  if (owning_) {
    for (Int32 i = previous; i < n; ++i) {
      items_[static_cast<std::size_t>(i)] = CreateValue(i).release();
      // Raised step by step, so that if a later CreateValue throws, the values made so far are
      // counted and get freed.
      SetCount(i + 1);
    }
  }
  SetCount(n);
  for (Int32 i = 0; i < n; ++i) {
    if (TQLXValue* value = Item(i)) value->LoadFromStream(stream);
  }
}

// ---------------------------------------------------------------------------
// Keys

void TQLXKeyValues::Assign(const TQLXValues& other) {
  TQLXValues::Assign(other);
  // The row id is copied only from another key; any other list leaves the present one unchanged.
  if (const TQLXKeyValues* key = other.AsKey()) SetRowId(key->GetRowId());
}

// Unlike the plain list, collation and direction come from the key's columns, and with no columns
// to compare the result is -1 rather than equal.
Int32 TQLXKeyValues::Compare(const TQLXValues& other, const TQLXListCompareOptions& options) const {
  const Int32 n = ComparedColumnCount(Count(), other.Count(), options);
  if (n == 0) return -1;
  const Int32 last = PartialColumn(other.Count(), options);
  for (Int32 i = 0; i < n; ++i) {
    const TQLXValue& a = *Item(i);
    const TQLXValue& b = *other.Item(i);
    const Int32 result = IsTextElement(a)
                             ? CompareElements(a, b, i == last, options, GetColumnCollation(i))
                             : CompareValues(a, b, TQLXCompareOptions{});
    // A descending column reverses the sign, so a larger value there sorts first.
    if (result != 0) return GetColumnDescending(i) ? -result : result;
  }
  return 0;
}

void TQLXKeyValues::SaveToStream(TQLXMemoryStream& stream) const {
  TQLXValues::SaveToStream(stream);
  stream.WriteInteger(GetRowId());
}

void TQLXKeyValues::LoadFromStream(TQLXMemoryStream& stream) {
  // Reserves the 4 bytes of the row id that SaveToStream writes after the elements, so a count
  // that would eat into them is rejected.
  LoadElements(stream, 4);
  SetRowId(stream.ReadInteger());
}

}  // namespace qlx
