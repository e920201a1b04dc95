// Lists of values: TQLXValues (rows, IN lists, cursor columns, parameter
// lists) and TQLXKeyValues (index keys with per-column collation, sort
// direction and the row id the key points to).
//
// A list either owns its elements (OwnsValues; an owning list frees them when
// it shrinks below them, on FreeValues and on destruction) or only points to
// values owned elsewhere (and must not outlive them). Owning lists take
// elements as std::unique_ptr and hand them back the same way from Delete and
// Clear; non-owning lists take references. Positions run from 0 to Count - 1;
// a non-owning list may hold empty (nullptr) entries after LoadFromStream.
// The element array grows in steps of 8.
//
// Construction is two-step because OwnsValues is a virtual answer of the
// concrete class: create lists with TQLXValues::Create<T>(...), which
// constructs and then runs InitializeValues.
//
// Stored formats (little-endian): a list is an Int32 count and then each
// element's value form in order; a key list adds its Int32 row id. The value
// form does not carry the descriptor, so elements must be typed before a load
// (parameter elements carry their own header). A count that the stream cannot
// hold raises error 600 before anything is allocated.
//
// Thread safety: none; a list belongs to one session's thread.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "qlxstream.h"
#include "qlxtypes.h"
#include "qlxvalue.h"

namespace qlx {

class TQLXKeyValues;

using TQLXValuesArray = std::vector<TQLXValue*>;

// Text arguments of a list comparison: PartialLength applies only to the
// last position of the other list (a partial key), and only to text.
struct TQLXListCompareOptions {
  Int32 PartialLength = 0;
  bool IgnoreCase = false;
  // Compare at most this many leading columns (0: every column both lists
  // have); PartialLength then applies to the last of them.
  Int32 ColumnCount = 0;
};

// The number of leading columns two lists of these counts compare under options.
inline Int32 ComparedColumnCount(Int32 mine, Int32 other, const TQLXListCompareOptions& options) {
  const Int32 n = mine < other ? mine : other;
  return options.ColumnCount > 0 && options.ColumnCount < n ? options.ColumnCount : n;
}
// The position whose value takes PartialLength: Other's last compared one.
inline Int32 PartialColumn(Int32 other, const TQLXListCompareOptions& options) {
  return (options.ColumnCount > 0 && options.ColumnCount < other ? options.ColumnCount : other) - 1;
}

// FindValue's answer: Result 0 when an equal element is at Index, otherwise
// the last comparison result with Index at the insertion point.
struct TQLXFindResult {
  Int32 Result = 1;
  Int32 Index = 0;
};

class TQLXValues {
 public:
  explicit TQLXValues(TQLXCharacterSet characterSet);
  virtual ~TQLXValues();
  TQLXValues(const TQLXValues&) = delete;
  TQLXValues& operator=(const TQLXValues&) = delete;

  // Constructs a T and runs its second construction step.
  template <typename T = TQLXValues, typename... Args>
  static std::unique_ptr<T> Create(Args&&... args) {
    auto list = std::make_unique<T>(std::forward<Args>(args)...);
    list->InitializeValues();
    return list;
  }
  // Second construction step: Owning := OwnsValues. REQUIRES: the list is empty.
  void InitializeValues();

  // Factory of a new element for position index (nullptr here): the lists
  // that load elements from a stream supply their element class.
  virtual std::unique_ptr<TQLXValue> CreateValue(Int32 index);
  virtual bool OwnsValues() const { return true; }
  // Sets Count only; the caller has made room with SetCapacity.
  virtual void SetCount(Int32 count) { count_ = count; }

  TQLXCharacterSet CharacterSet() const { return characterSet_; }
  bool Owning() const { return owning_; }
  Int32 Capacity() const { return static_cast<Int32>(items_.size()); }
  Int32 Count() const { return count_; }
  // REQUIRES: 0 <= index < Count.
  TQLXValue* Item(Int32 index) const { return items_[static_cast<std::size_t>(index)]; }
  TQLXValue& operator[](Int32 index) const { return *items_[static_cast<std::size_t>(index)]; }

  // Owning lists take their elements over; non-owning lists point to values
  // owned elsewhere. The wrong form for the list raises EQLXRuntimeError.
  void Add(std::unique_ptr<TQLXValue> value);
  void Add(TQLXValue& value);
  // REQUIRES: 0 <= index <= Count (else EQLXRuntimeError).
  void Insert(Int32 index, std::unique_ptr<TQLXValue> value);
  void Insert(Int32 index, TQLXValue& value);
  // Removes the element without freeing it: an owning list hands it back.
  // Nothing on an empty list.
  std::unique_ptr<TQLXValue> Delete(Int32 index);
  // Forgets every element; an owning list hands them back in order.
  std::vector<std::unique_ptr<TQLXValue>> Clear();
  // Every element NULL. Virtual: a list over a row image clears the image itself.
  virtual void SetAllNull();

  // Capacity := n rounded up to a multiple of 8; shrinking below Count frees
  // the elements beyond (owning lists) and cuts Count.
  void SetCapacity(Int32 n);
  // Frees the elements from the last to the first (owning lists; a
  // non-owning list only forgets them); Count 0.
  void FreeValues();

  // Owning list: each element assigns from Other's element at its position,
  // over the smaller count. Non-owning list: becomes a view of Other's elements
  // with Other's count.
  virtual void Assign(const TQLXValues& other);
  // Element by element over the smaller count; Char and CLOB elements compare
  // under their own collation. A list that is a prefix of the other compares
  // equal. -1, 0 or 1.
  virtual Int32 Compare(const TQLXValues& other, const TQLXListCompareOptions& options) const;
  Int32 Compare(const TQLXValues& other) const { return Compare(other, TQLXListCompareOptions{}); }
  virtual void SaveToStream(TQLXMemoryStream& stream) const;
  // An element that fails leaves the earlier ones loaded and the later ones as
  // they were.
  virtual void LoadFromStream(TQLXMemoryStream& stream);
  // The list as a key (nullptr when it is none): a key's assignment asks it of
  // its source on every copy (a join probe's span, once per outer row), where
  // a cast that searches the class tree would cost more than the copy.
  virtual const TQLXKeyValues* AsKey() const { return nullptr; }

  // Binary search of a list sorted ascending by element Compare.
  TQLXFindResult FindValue(const TQLXValue& value, Int32 collation) const;
  // Ascending by element Compare; the order among equal elements is not kept.
  void Sort(Int32 collation);
  // Sorts positions left to right.
  void QuickSort(Int32 left, Int32 right, Int32 collation);

 protected:
  // Reads and checks the element count, resizes the list and loads the
  // elements. trailingBytes: bytes the stream must still hold after the
  // elements (a key's row id).
  void LoadElements(TQLXMemoryStream& stream, Int32 trailingBytes);
  // The fewest bytes one element's stored form can take.
  virtual Int32 MinimumElementStreamSize() const { return 1; }

 private:
  void CheckPosition(Int32 index, Int32 limit) const;
  void InsertItem(Int32 index, TQLXValue* value);
  // Frees (owning) or forgets the elements from Count - 1 down to count.
  void DropElementsFrom(Int32 count);

  TQLXCharacterSet characterSet_;
  bool owning_ = false;
  TQLXValuesArray items_;
  Int32 count_ = 0;
};

// Key lists that own their values make them TQLXContainedKeyValue
// (qlxcontained.h): a key cuts an over-long text to the column's length.
// Other names: IsColumnDescending for GetColumnDescending, GetRowID and
// SetRowID for GetRowId and SetRowId.
class TQLXKeyValues : public TQLXValues {
 public:
  using TQLXValues::TQLXValues;

  // The key classes that own their values answer true themselves.
  bool OwnsValues() const override { return false; }
  virtual Int32 GetColumnCollation(Int32 index) const = 0;
  virtual bool GetColumnDescending(Int32 index) const = 0;
  virtual Int32 GetRowId() const = 0;
  virtual void SetRowId(Int32 id) = 0;

  // The list assignment, then the row id when Other is a key.
  void Assign(const TQLXValues& other) override;
  // Column by column over the smaller count, under each column's collation
  // and direction; the row id is not compared. An empty key (no columns on
  // either side) compares -1, so it positions before every key.
  Int32 Compare(const TQLXValues& other, const TQLXListCompareOptions& options) const override;
  using TQLXValues::Compare;
  void SaveToStream(TQLXMemoryStream& stream) const override;
  void LoadFromStream(TQLXMemoryStream& stream) override;
  const TQLXKeyValues* AsKey() const override { return this; }
};

}  // namespace qlx
