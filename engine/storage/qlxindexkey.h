// Index keys: their fixed-width encoding inside an index page, the per-index
// layout and comparator, the key cursor that walks the entries of one page,
// and the free-standing key buffers that the table manager and the cursors
// fill.
//
// Key encoding (a stored format). A key is K bytes: one slot per index column,
// in index-column order, each slot a presence byte (1 = a value, 0 = NULL, so
// an all-zero key is all NULL) and the value's stored form:
//   CHAR(n), BYTE(n), GUID   exactly n units (blank- or zero-padded)
//   VARCHAR(n), VARBYTE(n)   unsigned 16-bit length (characters or bytes),
//                            then the data; the rest of the slot is unused
//   Boolean 1 byte; SmallInt 2; Integer, Date, Time, year-month interval 4;
//   BigInt, Timestamp, day-time interval 8; Decimal 8 (value x 10,000);
//   Float an 8-byte IEEE double.
// Characters are one byte (ANSI) or one UTF-16 unit (Unicode); integers are
// little-endian. A text index has one column, the word: a VARCHAR of the
// indexed word length. Over-long strings and byte strings are cut when they
// are written into a key; reads clamp a stored length to the slot, so a
// damaged length never reads past its key.
//
// Key order: columns in order over the shorter of the two keys; NULL before
// every value; strings under the index column's collation (the partial length
// only on the search key's last value); bytes bytewise then by length;
// numbers, dates and intervals numerically; a descending column negates.
// TQLXIndexKeyLayout::CompareKeys gives exactly the answer of
// TQLXKeyValues::Compare over the values the two keys hold, on page bytes.
//
// Views: a TQLXIndexKey's values read and write the page bytes at the
// cursor's key position; they are valid while the cursor's page is not
// changed by someone else (an insert, delete, split or merge moves entries).
//
// Thread safety: none; keys belong to the thread of their table manager.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qlxcontained.h"
#include "qlxindex.h"
#include "qlxlayout.h"
#include "qlxtypes.h"
#include "qlxvalue.h"
#include "qlxvalues.h"

namespace qlx {

class TQLXBitmap;
class TQLXIndexKey;
class TQLXIndexPage;
class TQLXSparseBitmap;

// How a column's slot is compared and read; chosen once per index.
enum class TQLXKeySlotKind : UInt8 {
  None,  // a type that keys do not hold: compares equal
  Boolean,
  Int16,
  Int32,
  Int64,  // also Decimal, Timestamp, day-time interval
  Float,
  AnsiFixed,
  AnsiVariable,
  WideFixed,
  WideVariable,
  BytesFixed,
  BytesVariable,
};

// One column of an index key as the page holds it.
struct TQLXIndexKeyColumn {
  Int32 DataType = DT_NONE;
  Int32 SubType = ST_NONE;
  Int32 Length = 0;  // declared characters or bytes of a string or byte column
  Int32 Scale = 0;
  Int32 Collation = 0;  // the index column's
  bool Descending = false;
  // Derived by the layout:
  Int32 Offset = 0;  // of the presence byte within the key
  Int32 Width = 0;   // slot bytes, presence byte included
  TQLXKeySlotKind Kind = TQLXKeySlotKind::None;
};

// The shape of one index's keys and entries, and its comparator. Built once
// per index; page buffers, cursors and key buffers refer to it.
class TQLXIndexKeyLayout {
 public:
  // columns: data type, subtype, declared length, scale, collation and
  // direction of each column; offsets and widths are derived here.
  TQLXIndexKeyLayout(TQLXCharacterSet characterSet, std::string indexName, TQLXIndexType indexType,
                     std::vector<TQLXIndexKeyColumn> columns);
  // From the catalog's definition: the indexed columns, or the word of a
  // text index. A column that cannot be found raises the catalog's 401.
  static std::unique_ptr<TQLXIndexKeyLayout> FromIndex(const TQLXIndex& index,
                                                       TQLXCharacterSet characterSet);

  TQLXCharacterSet CharacterSet() const { return characterSet_; }
  const std::string& IndexName() const { return indexName_; }
  TQLXIndexType IndexType() const { return indexType_; }
  // The primary-key index: one entry per key, no duplicate area.
  bool UniqueLayout() const { return indexType_ == INDEX_TYPE_PRIMARY_KEY; }
  bool TextIndex() const { return indexType_ == INDEX_TYPE_TEXT; }
  Int32 ColumnCount() const { return static_cast<Int32>(columns_.size()); }
  const TQLXIndexKeyColumn& Column(Int32 i) const { return columns_[static_cast<std::size_t>(i)]; }
  // K: the sum of the slot widths.
  Int32 KeySize() const { return keySize_; }
  // K + 4 (unique layout) or K + 2 (duplicate count).
  Int32 KeyEntryWidth() const { return UniqueLayout() ? keySize_ + 4 : keySize_ + 2; }
  // 0 or 8.
  Int32 DuplicateEntryWidth() const { return UniqueLayout() ? 0 : 8; }

  // Key a against key b, both K-byte images, over the first count columns;
  // partialLength applies to column partialColumn only. -1, 0 or 1.
  Int32 CompareKeys(const UInt8* a, const UInt8* b, Int32 count, Int32 partialColumn,
                    Int32 partialLength, bool ignoreCase) const;
  // Where a key of one ascending INTEGER column keeps its slot, else -1: a
  // search of such keys may compare the slots itself, to CompareKeys'
  // answer whatever the partial length and case.
  Int32 IntegerSlot() const { return integerSlot_; }
  // Two such slots (the presence byte, then the value) as CompareKeys
  // orders them: an absent value (NULL) first.
  static Int32 CompareIntegerSlots(const UInt8* a, const UInt8* b) {
    const bool presentA = a[0] != 0;
    const bool presentB = b[0] != 0;
    if (!presentA || !presentB) return static_cast<Int32>(presentA) - static_cast<Int32>(presentB);
    return CompareOrderedValues(LoadInt32LE({a + 1, 4}, 0), LoadInt32LE({b + 1, 4}, 0));
  }

  // Writes source's first min(count, ColumnCount) values into the K-byte
  // image key (the other columns NULL), cutting over-long strings. False,
  // key undefined, when a value is not of its column's type and character
  // set; with exact also when a string or byte value is longer than its
  // column (a search must then compare the values themselves).
  bool EncodeKey(const TQLXValues& source, UInt8* key, bool exact) const;
  // Keys EncodeKey wrote since creation (tests count the work).
  UInt64 KeysEncoded() const { return keysEncoded_; }
  // Value into column's slot of key (zeroed beforehand), as EncodeKey writes
  // it; false as EncodeKey.
  bool EncodeColumn(Int32 column, const TQLXValue& value, UInt8* key, bool exact) const;
  // A hash of the K-byte image key that agrees with CompareKeys over every
  // column (keys it finds equal hash alike): texts without trailing blanks,
  // in upper case under a case-insensitive collation, -0 as 0. False when a
  // text column has a linguistic collation, whose equality only the
  // collation itself decides.
  bool HashKey(const UInt8* key, UInt64& hash) const;
  // The first room bytes of the K-byte image key as bytes that order as
  // CompareKeys orders whole keys (every column, no partial length, case as
  // each collation says): keys whose prefixes differ compare in the
  // prefixes' byte order, and only keys with equal prefixes need
  // CompareKeys. Each column is its presence byte, then a number
  // big-endian with the sign bit flipped, or a text or byte string
  // zero-padded to its declared length and followed by its length
  // (trailing blanks off, upper case under a case-insensitive collation);
  // a descending column's bytes inverted. From a float or a linguistic
  // collation on, whose order bytes cannot give, the prefix is zeros.
  void SortPrefix(const UInt8* key, UInt8* prefix, Int32 room) const;

 private:
  void DeriveSlots();

  TQLXCharacterSet characterSet_;
  std::string indexName_;
  TQLXIndexType indexType_;
  std::vector<TQLXIndexKeyColumn> columns_;
  Int32 keySize_ = 0;
  Int32 integerSlot_ = -1;
  mutable UInt64 keysEncoded_ = 0;
};

// An entry in a sort of key images: the first bytes of its key's sort
// prefix (TQLXIndexKeyLayout::SortPrefix) as two big-endian numbers beside
// the entry's place among those sorted, so that most comparisons read no
// key: only entries with equal prefixes compare their keys.
struct TQLXSortEntry {
  static constexpr Int32 kPrefixBytes = 12;
  UInt64 High = 0;
  UInt32 Low = 0;
  UInt32 Index = 0;

  // The entry of the K-byte image key of layout, at place index.
  static TQLXSortEntry Of(const TQLXIndexKeyLayout& layout, const UInt8* key, UInt32 index);
  bool SamePrefix(const TQLXSortEntry& other) const {
    return High == other.High && Low == other.Low;
  }
  // a before b: by prefix, equal prefixes by compareKeys(a, b) (-1, 0 or 1),
  // equal keys by their places, so that a sort keeps a fixed order.
  template <class TCompareKeys>
  static bool Before(const TQLXSortEntry& a, const TQLXSortEntry& b, TCompareKeys&& compareKeys) {
    if (a.High != b.High) return a.High < b.High;
    if (a.Low != b.Low) return a.Low < b.Low;
    const Int32 c = compareKeys(a, b);
    return c != 0 ? c < 0 : a.Index < b.Index;
  }
};

// One column of the key a cursor stands on: reads and writes go to the page
// bytes at the cursor's key position + the column's slot offset.
class TQLXIndexKeyValue : public TQLXValue {
 public:
  TQLXIndexKeyValue(TQLXIndexKey& key, Int32 column);

  Int32 GetLength() const override;
  void SetLength(Int32 /*length*/) override {}
  Int32 GetDataSize() const override;
  void SetDataSize(Int32 /*size*/) override {}
  bool GetNullFlag() const override;
  void SetNullFlag(bool value) override;

  TQLXMemoryStream& GetNativeBlob() override;
  void GetNativeString(std::string& text) const override;
  void GetNativeAnsiString(std::string& text) const override;
  void GetNativeWideString(std::u16string& text) const override;
  // Into the page for ANSI text; a Unicode text is copied to an aligned
  // buffer of the value's that lives until the next call.
  const char* GetNativeStringBuffer(Int32& count) const override;
  const char16_t* GetNativeWideBuffer(Int32& count) const override;
  void GetNativeBytes(TQLXBytes& bytes) const override;
  const UInt8* GetNativeBytesBuffer(Int32& count) const override;
  bool GetNativeBoolean() const override;
  Int16 GetNativeSmallInt() const override;
  Int32 GetNativeInteger() const override;
  Int64 GetNativeLargeInt() const override;
  Int64 GetNativeDecimal() const override;
  double GetNativeFloat() const override;
  void SetNativeString(std::string_view text) override;
  void SetNativeAnsiString(std::string_view text) override;
  void SetNativeWideString(std::u16string_view text) override;
  void SetNativeBytes(const TQLXBytes& bytes) override;
  void SetNativeBlob(TQLXMemoryStream* /*source*/, Int32 /*count*/) override {}
  void SetNativeBoolean(bool value) override;
  void SetNativeSmallInt(Int16 value) override;
  void SetNativeInteger(Int32 value) override;
  void SetNativeLargeInt(Int64 value) override;
  void SetNativeDecimal(Int64 value) override;
  void SetNativeFloat(double value) override;

 private:
  // The value's bytes in the page, to read or to change.
  const UInt8* Slot() const;
  UInt8* MutableSlot() const;
  const TQLXIndexKeyColumn& Def() const;
  // Characters or bytes of the value and where they start.
  const UInt8* Data(Int32& count) const;

  TQLXIndexKey& key_;
  Int32 column_;
  mutable std::u16string wide_;
  mutable TQLXMemoryStream blob_;
};

// The cursor over the entries of one page. "Entry" is a key entry in the
// unique layout and a duplicate entry in the duplicate layout. Its values are
// bound to the key it stands on, so Assign of a key list writes a whole
// entry (values and row identifier) in place.
//
// REQUIRES: the bound page outlives the binding and is valid (its Validate
// passed); positions are recomputed by First, Locate or the setters after
// the page changed under the cursor.
class TQLXIndexKey : public TQLXKeyValues {
 public:
  explicit TQLXIndexKey(const TQLXIndexKeyLayout& layout);
  static std::unique_ptr<TQLXIndexKey> Create(const TQLXIndexKeyLayout& layout);

  std::unique_ptr<TQLXValue> CreateValue(Int32 index) override;
  bool OwnsValues() const override { return true; }
  // The K key bytes zeroed and, in the duplicate layout, the row identifier 0.
  void SetAllNull() override;
  Int32 GetColumnCollation(Int32 index) const override;
  bool GetColumnDescending(Int32 index) const override;
  // Duplicate layout: the first word of the current duplicate entry; unique
  // layout: 0, and setting does nothing.
  Int32 GetRowId() const override;
  void SetRowId(Int32 id) override;

  const TQLXIndexKeyLayout& Layout() const { return layout_; }
  // Binds the cursor (none unbinds it) and moves it to First.
  void SetPage(TQLXIndexPage* page);
  // Binds a page known valid, the position left as it was: for a cursor
  // that is placed again before it is next read.
  void Rebind(TQLXIndexPage* page) { page_ = page; }
  TQLXIndexPage* Page() const { return page_; }
  Int32 KeyIndex() const { return keyIndex_; }
  Int32 DuplicateIndex() const { return dupIndex_; }
  // Byte positions in the page of the current key entry and duplicate entry
  // (-1: none, in the unique layout and on an empty page).
  Int32 KeyPosition() const { return keyPos_; }
  Int32 DuplicatePosition() const { return dupPos_; }
  // The current key's K bytes. REQUIRES: the page has keys.
  const UInt8* KeyBytes() const;
  UInt8* MutableKeyBytes();

  // Unique layout: the word after the key; duplicate layout: the second word
  // of the current duplicate entry.
  Int32 GetPointer() const;
  void SetPointer(Int32 value);
  // Duplicate layout: the 16-bit count after the key; unique layout: 1.
  Int32 GetDuplicateCount() const;
  void SetDuplicateCount(Int32 value);
  void IncDuplicateCount(Int32 n) { SetDuplicateCount(GetDuplicateCount() + n); }
  void DecDuplicateCount(Int32 n) { SetDuplicateCount(GetDuplicateCount() - n); }

  // Positioning. Next and Prior answer false and stay on the page's last
  // (first) entry.
  void First();
  void Last();
  bool Next();
  bool Prior();
  void SetKeyIndex(Int32 i);
  void SetDuplicateIndex(Int32 j);
  // Both byte positions for the current key index, duplicate 0.
  void Locate();
  void FirstDuplicate() { SetDuplicateIndex(0); }
  void LastDuplicate() { SetDuplicateIndex(GetDuplicateCount() - 1); }
  // Binary search among the current key's duplicates by row identifier: the
  // comparison of the last probed entry with rowId, standing on it. Unique
  // layout: 0, unmoved.
  Int32 FindDuplicate(Int32 rowId);
  // The same, but past a last probe that was smaller: the place for a new
  // entry, possibly one past the key's last duplicate.
  Int32 FindDuplicateInsertPosition(Int32 rowId);
  void CopyPosition(const TQLXIndexKey& other);
  // From the current duplicate to the key's last (first), each entry's
  // pointer into bitmap when it is within the bitmap's size; ends on the
  // key's last (first) duplicate.
  void AddDuplicateRows(TQLXSparseBitmap& bitmap);
  // The same into a flat bitmap (a builder's scratch), rows beyond its size
  // ignored.
  void AddDuplicateRows(TQLXBitmap& bitmap);
  // visit(row) with each entry's pointer, from the current duplicate to
  // the key's last; ends on the key's last duplicate. Inline: a builder
  // calls it once a key and notes each row as it comes.
  template <typename Visit>
  void ForEachDuplicateRow(Visit visit) {
    const Int32 last = GetDuplicateCount() - 1;
    for (;;) {
      visit(GetPointer());
      if (dupIndex_ >= last) break;
      ++dupIndex_;
      dupPos_ += layout_.DuplicateEntryWidth();
    }
  }
  void AddDuplicateRowsBackward(TQLXSparseBitmap& bitmap);
  // A primary-key layout's entries after the current one through key index
  // last (held to the leaf), each entry's row into bitmap when within its
  // size, lowest and highest widened to it; stops before an entry with a
  // NULL among its first nullColumns columns. Ends on the last entry taken;
  // the entries taken (0, unmoved, on any other layout). rows, when given,
  // has each row set appended too, in entry order.
  Int32 AddRowsThrough(Int32 last, Int32 nullColumns, TQLXBitmap& bitmap, Int32& lowest,
                       Int32& highest, std::vector<Int32>* rows = nullptr);
  bool HasNullColumn(Int32 n) const;
  bool AllColumnsNull(Int32 n) const;

  // The search key image that page searches encode into (K bytes). Taking
  // it for a search drops the mark of NoteScratchImageOf.
  UInt8* Scratch() {
    scratchKey_ = nullptr;
    return scratch_.data();
  }
  // An insert's search leaves the exact image of key in the scratch: the
  // insert that follows copies it rather than encoding the key again.
  void NoteScratchImageOf(const TQLXKeyValues& key) { scratchKey_ = &key; }
  void ForgetScratchImage() { scratchKey_ = nullptr; }
  // That image when the last search left it for key (once), else null.
  const UInt8* TakeScratchImageOf(const TQLXKeyValues& key) {
    const bool held = scratchKey_ == &key;
    scratchKey_ = nullptr;
    return held ? scratch_.data() : nullptr;
  }

 private:
  template <typename Bitmap>
  void AddDuplicateRowsTo(Bitmap& bitmap);
  // Whether the key image key holds a NULL among its first n columns.
  bool NullAmong(const UInt8* key, Int32 n) const;
  // The duplicate entry's byte position for entry ordinal e.
  Int32 DuplicatePositionOf(Int32 ordinal) const;
  Int32 BinaryFindDuplicate(Int32 rowId);

  const TQLXIndexKeyLayout& layout_;
  TQLXIndexPage* page_ = nullptr;
  Int32 keyIndex_ = 0;
  Int32 dupIndex_ = 0;
  Int32 keyPos_ = 0;
  Int32 dupPos_ = -1;
  std::vector<UInt8> scratch_;
  const TQLXKeyValues* scratchKey_ = nullptr;
};

// A key buffer shaped like one index whose values belong to someone else
// (the table manager binds them to the columns of a row buffer), with the
// row identifier of the entry it stands for.
class TQLXIndexKeyValues : public TQLXKeyValues {
 public:
  explicit TQLXIndexKeyValues(const TQLXIndexKeyLayout& layout);

  // Every value NULL and the row identifier 0.
  void SetAllNull() override;
  Int32 GetColumnCollation(Int32 index) const override;
  bool GetColumnDescending(Int32 index) const override;
  Int32 GetRowId() const override { return rowId_; }
  void SetRowId(Int32 id) override { rowId_ = id; }
  const TQLXIndexKeyLayout& Layout() const { return layout_; }

 private:
  const TQLXIndexKeyLayout& layout_;
  Int32 rowId_ = 0;
};

// A value of a free-standing key: typed like its index column, over-long
// strings cut to the declared length.
class TQLXContainedIndexKeyValue : public TQLXContainedKeyValue {
 public:
  using TQLXContainedKeyValue::TQLXContainedKeyValue;
};

// A key buffer that owns one value per index column: search keys, range
// bounds and the words of text indexes. Create with TQLXValues::Create.
class TQLXContainedIndexKeyValues : public TQLXIndexKeyValues {
 public:
  explicit TQLXContainedIndexKeyValues(const TQLXIndexKeyLayout& layout)
      : TQLXIndexKeyValues(layout) {}
  static std::unique_ptr<TQLXContainedIndexKeyValues> Create(const TQLXIndexKeyLayout& layout);

  std::unique_ptr<TQLXValue> CreateValue(Int32 index) override;
  bool OwnsValues() const override { return true; }
  // Takes source's value count first (a shorter source makes a partial key;
  // the values beyond are created again on a longer one), then the values
  // and the row identifier.
  void Assign(const TQLXValues& source) override;
};

}  // namespace qlx
