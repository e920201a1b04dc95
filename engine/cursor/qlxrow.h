// Row values and row locks.
//
// A table row lives in the engine as a fixed-layout byte image, the row
// buffer. TQLXRowValues lays one typed value per column over such an image;
// each TQLXStaticRowValue reads and writes its column's bytes in place, so
// rows move as byte blocks while the evaluator, the cursors and the dataset
// layer see typed values. No value keeps a copy of its column, and reading a
// fixed-width column allocates nothing.
//
// Row image (a stored format; the column list fixes the offsets): a 17-byte
// header that belongs to the table layer, then, for every stored column at
// its RowOffset, one null byte (1 = present, 0 = NULL) followed by its data,
// all numbers little-endian:
//   Char(n), GUID text   exactly Length characters, blank-padded (1 byte per
//                        character in an ANSI row, UTF-16LE in a Unicode row)
//   VarChar              UInt16 character count, then room for Length characters
//   Byte(n), GUID bytes  exactly Length bytes, zero-padded
//   VarByte              UInt16 byte count, then room for Length bytes
//   BLOB, CLOB           Int32 first block in the BLOB storage (0: none),
//                        Int32 stored size in bytes
//   Boolean 1 byte; SmallInt 2; Integer, Date, Time, year-month interval 4;
//   BigInt, Timestamp, day-time interval, Decimal (value x 10,000), Float 8.
// Computed columns take no room; their values are evaluated on demand.
//
// BLOB and CLOB data live outside the row: a value loads them into its BLOB
// stream on first use through the owner's ReadBlob, writes them back in
// SaveBlob through WriteBlob and drops unchanged data again at ClearModified.
// Writing into a BLOB stream marks the value modified and not NULL.
//
// Owners (cursor rows, the table layer, query results) derive from
// TQLXRowValues and implement its three hooks. Create row values with
// TQLXRowValues::Create<T>(...), which constructs and then builds the values
// (value creation is a virtual answer of the concrete class).
//
// TQLXRowLocks is the set of row numbers a cursor or a table holds locks on,
// each with the lock object that names its holder.
//
// Thread safety: none. Row values and row-lock sets belong to one owner and
// are used by one thread at a time.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qlxbitmap.h"
#include "qlxcontained.h"
#include "qlxexpr.h"
#include "qlxstream.h"
#include "qlxtype.h"
#include "qlxtypes.h"
#include "qlxvalue.h"
#include "qlxvalues.h"

namespace qlx {

class TQLXColumn;
class TQLXColumns;
class TQLXHandleObject;
class TQLXRowValues;
class TQLXStaticRowValue;
class TQLXComputedRowValue;

// ---------------------------------------------------------------------------
// Row values

// The value of one column of a row. Errors name the column: 1011 "An error
// occurred with the column <name> (<detail>)".
class TQLXRowValue : public TQLXValue {
 public:
  // Typed from the column (data type, subtype, scale, collation), in the row
  // values' character set.
  TQLXRowValue(TQLXRowValues& values, TQLXColumn& column);
  ~TQLXRowValue() override;

  TQLXRowValues& Values() const { return values_; }
  TQLXColumn& Column() const { return column_; }
  // Changed since the last ClearModified.
  bool Modified() const { return modified_; }
  // Modified as it was before the last SetModified.
  bool PreviousModified() const { return previousModified_; }

  // 1011 "The assignment target is read-only".
  [[noreturn]] virtual void RaiseReadOnlyError() const;
  // The read-only error when the column is read-only (generated and computed
  // columns are); layers that assign from SQL call it first.
  virtual void CheckWritable() const;
  // The BLOB stream of a Char, Byte, BLOB or CLOB column, loaded.
  virtual TQLXMemoryStream& GetBlobStream() = 0;
  // Records the flag; true also marks every column whose generated or
  // computed expression reads this one, transitively, and the row.
  virtual void SetModified(bool value);
  // The BLOB reference in the row (BLOB and CLOB columns; 0 and nothing in
  // this class and for other columns).
  virtual Int32 GetBlobBlock() const { return 0; }
  virtual void SetBlobBlock(Int32 /*block*/) {}
  virtual Int32 GetBlobSize() const { return 0; }
  virtual void SetBlobSize(Int32 /*size*/) {}
  // The owner stamp of the BLOB (BLOB and CLOB columns; 0 and nothing in this
  // class and for other columns): the version of the row that owns it, which
  // storage writes into the BLOB's first block and checks when reading it.
  // Set by the owner of the row values; not part of the row image.
  virtual Int32 GetBlobOwner() const { return 0; }
  virtual void SetBlobOwner(Int32 /*stamp*/) {}
  // Modified := false, then UnloadBlob.
  virtual void ClearModified();
  // Forgets what the value holds for the image it last read: both modified
  // marks, and in subclasses loaded BLOB data and a computed result. The
  // owner stamp stays.
  virtual void ResetState();
  virtual void LoadBlob() {}
  // SetAsInteger, leaving the same value and marks; a stored INTEGER column
  // writes its null byte and datum at once (every inserted row's id).
  virtual void StoreInteger(Int32 value) { SetAsInteger(value); }
  // SetNull(true), leaving the same image and marks; a stored number column
  // clears its null byte and datum at once (every inserted row's id slot).
  virtual void StoreNull() { SetNull(true); }
  // context is passed through to the owner's WriteBlob.
  virtual void SaveBlob(void* /*context*/) {}
  virtual void UnloadBlob() {}

  [[noreturn]] void RaiseTruncationError(const std::string& valueText,
                                         bool withValue) const override;
  [[noreturn]] void RaiseRangeError(const std::string& valueText, bool withValue,
                                    TQLXTypeCode rangeType,
                                    TQLXSubTypeCode rangeSubType) const override;
  [[noreturn]] void RaiseConversionError(const std::string& valueText,
                                         bool withValue) const override;

 protected:
  // SetModified(true) of a value no other column is computed from: the
  // marks alone, in line, for a copy of many columns at once.
  void MarkModifiedAlone();
  // The marks an assignment leaves that wrote the value in one step, as the
  // generic path's several writes leave them (modified now and before), for
  // a value no other column is computed from; in line, as a prepared INSERT
  // marks every value it puts in.
  void MarkAssignedAlone();

 private:
  TQLXRowValues& values_;
  TQLXColumn& column_;
  bool modified_ = false;
  bool previousModified_ = false;
  bool settingModified_ = false;
};

// The BLOB stream of a static row value. Writes (SetSize, Write, a non-empty
// WriteFromBytes) mark the value modified and not NULL, except while Loading:
// the value sets Loading when it fills the stream itself.
class TQLXStaticRowValueBlobMemoryStream : public TQLXMemoryStream {
 public:
  TQLXStaticRowValueBlobMemoryStream(TQLXStaticRowValue& value, TQLXCharacterSet characterSet);

  TQLXStaticRowValue& Value() const { return value_; }
  bool Loading() const { return loading_; }
  void SetLoading(bool value) { loading_ = value; }

  void SetSize(Int64 value) override;
  Int32 WriteFromBytes(const TQLXBytes& bytes, Int32 offset, Int32 count) override;
  Int32 Write(const void* buffer, Int32 count) override;

 private:
  void MarkWritten();

  TQLXStaticRowValue& value_;
  bool loading_ = false;
};

// Sets a BLOB stream's Loading flag for a scope; the flag is cleared again on
// every way out.
class TQLXBlobStreamLoading {
 public:
  explicit TQLXBlobStreamLoading(TQLXStaticRowValueBlobMemoryStream& stream) : stream_(stream) {
    stream_.SetLoading(true);
  }
  ~TQLXBlobStreamLoading() { stream_.SetLoading(false); }
  TQLXBlobStreamLoading(const TQLXBlobStreamLoading&) = delete;
  TQLXBlobStreamLoading& operator=(const TQLXBlobStreamLoading&) = delete;

 private:
  TQLXStaticRowValueBlobMemoryStream& stream_;
};

// The value of a stored column: every storage operation works on the row
// buffer at the column's RowOffset. Reads of a buffer that is missing or too
// short for the column answer NULL and zero; writes grow a short buffer to the
// row size. A count read from the image is held to the column's Length.
class TQLXStaticRowValue : public TQLXRowValue {
 public:
  TQLXStaticRowValue(TQLXRowValues& values, TQLXColumn& column);
  ~TQLXStaticRowValue() override;

  // The BLOB stream holds the current data.
  bool BlobLoaded() const { return blobLoaded_; }
  void SetBlobLoaded(bool value);
  // Present for Char, Byte, BLOB and CLOB columns; nullptr otherwise.
  TQLXStaticRowValueBlobMemoryStream* BlobStream() const { return blobStream_.get(); }

  // TQLXRowValue. GetBlobStream raises EQLXRuntimeError for a column
  // without a BLOB stream.
  TQLXMemoryStream& GetBlobStream() override;
  Int32 GetBlobBlock() const override;
  void SetBlobBlock(Int32 block) override;
  Int32 GetBlobSize() const override;
  void SetBlobSize(Int32 size) override;
  // Char and Byte: the stream is filled from the row image; BLOB and CLOB:
  // through the owner's ReadBlob when the reference names a first block.
  void LoadBlob() override;
  // BLOB and CLOB data that is loaded and modified goes to the owner's
  // WriteBlob; the new reference is written into the row.
  void SaveBlob(void* context) override;
  // Drops loaded, unmodified data of a table column (ID above 0).
  void UnloadBlob() override;
  Int32 GetBlobOwner() const override { return blobOwner_; }
  void SetBlobOwner(Int32 stamp) override;
  // Also drops loaded data, modified or not, of every column.
  void ResetState() override;
  void StoreInteger(Int32 value) override;
  void StoreNull() override;
  // target := source by copying source's null byte and data as its row image
  // holds them, when both are values of this class (not of a subclass) of
  // stored columns of one form (type, subtype, length, size, scale,
  // character set, not BLOB) with no text or BLOB stream loaded: the bytes
  // then mean the value Assign would write, without reading and converting
  // it. False, nothing done, otherwise.
  static bool AssignSameForm(TQLXValue& target, const TQLXValue& source);
  // AssignSameForm in two steps, for a caller that copies between the same
  // two values row after row: SameForm answers what stays so while both
  // values live (their classes and their columns' form); CopySameForm,
  // given two values SameForm accepted, is the rest (no stream loaded, an
  // image that holds the column) and the copy.
  static bool SameForm(const TQLXValue& target, const TQLXValue& source);
  static bool CopySameForm(TQLXStaticRowValue& to, const TQLXStaticRowValue& from);
  // Pairs whose columns lie end to end in both images, to[k]'s right after
  // to[k - 1]'s in one row and from[k]'s likewise in another, with no column
  // computed from a target: CopySameFormRun may copy them as one piece.
  static bool Adjoining(std::span<TQLXStaticRowValue* const> to,
                        std::span<const TQLXStaticRowValue* const> from);
  // CopySameForm of every pair (each accepted by SameForm, all Adjoining)
  // in one copy of their bytes; false, nothing done, when CopySameForm would
  // refuse any of them.
  static bool CopySameFormRun(std::span<TQLXStaticRowValue* const> to,
                              std::span<const TQLXStaticRowValue* const> from);
  // Pairs whose targets lie end to end in one row, with no column computed
  // from a target, and whose sources are columns of one other row wherever
  // they lie: CopySameFormGather may copy them under one write of the
  // target row.
  static bool Gathers(std::span<TQLXStaticRowValue* const> to,
                      std::span<const TQLXStaticRowValue* const> from);
  // CopySameForm of every pair (each accepted by SameForm, all Gathers);
  // false, nothing done, when CopySameForm would refuse any of them.
  static bool CopySameFormGather(std::span<TQLXStaticRowValue* const> to,
                                 std::span<const TQLXStaticRowValue* const> from);
  // How a value takes a non-NULL value of its own type in one write, as its
  // column alone decides: a value of this class (not of a subclass) of a
  // column no other is computed from, INTEGER or varying ANSI text in an
  // ANSI row; None for anything else. A caller that writes the same slot
  // row after row asks once.
  enum class TDirectForm : UInt8 { None, Integer, VarAnsi };
  static TDirectForm DirectForm(const TQLXRowValue& value);
  // Assign of a non-NULL INTEGER into a value of form Integer, and of ANSI
  // text (lying outside this row's image) into one of form VarAnsi: the
  // bytes and marks Assign leaves, too long text refused alike.
  void AssignInteger(Int32 value);
  void AssignVarAnsi(const char* text, Int32 count);

  // TQLXValue.
  Int32 GetLength() const override;
  void SetLength(Int32 /*length*/) override {}
  Int32 GetDataSize() const override;
  void SetDataSize(Int32 /*size*/) override {}
  bool GetNullFlag() const override;
  void SetNullFlag(bool value) override;
  void Assign(const TQLXValue& source) override;
  Int64 GetMemorySize() const override;

  TQLXMemoryStream& GetNativeBlob() override { return GetBlobStream(); }
  void GetNativeString(std::string& text) const override;
  void GetNativeAnsiString(std::string& text) const override;
  void GetNativeWideString(std::u16string& text) const override;
  // Pointers into the row image (a CLOB: into its BLOB stream); an ANSI row
  // answers the string buffer, a Unicode row the wide buffer, the other form
  // nullptr and 0. UTF-16 text at an odd address of the image is handed out
  // from an aligned copy, valid until the next call.
  const char* GetNativeStringBuffer(Int32& count) const override;
  const char16_t* GetNativeWideBuffer(Int32& count) const override;
  void GetNativeBytes(TQLXBytes& bytes) const override;
  const UInt8* GetNativeBytesBuffer(Int32& count) const override;
  bool GetNativeBoolean() const override;
  Int16 GetNativeSmallInt() const override;
  Int32 GetNativeInteger() const override;
  bool GetPresentInteger(Int32& value) const override;
  Int64 GetNativeLargeInt() const override;
  Int64 GetNativeDecimal() const override;
  double GetNativeFloat() const override;
  void SetNativeString(std::string_view text) override;
  void SetNativeAnsiString(std::string_view text) override;
  void SetNativeWideString(std::u16string_view text) override;
  void SetNativeBytes(const TQLXBytes& bytes) override;
  void SetNativeBlob(TQLXMemoryStream* source, Int32 count) override;
  void SetNativeBoolean(bool value) override;
  void SetNativeSmallInt(Int16 value) override;
  void SetNativeInteger(Int32 value) override;
  void SetNativeLargeInt(Int64 value) override;
  void SetNativeDecimal(Int64 value) override;
  void SetNativeFloat(double value) override;

  // The characters of this ANSI Char column in place in another image laid
  // out as the bound row's (a cached block of the same table), leaving the
  // values as they are; nullptr for other columns, or when NULL by length.
  // Its null flag and numbers are read by the row image's readers
  // (qlxrowimage.h).
  const char* AnsiTextIn(std::span<const UInt8> image, Int32& count) const;

 private:
  bool IsFixed() const;
  Int32 CharWidth() const;
  // The column's bytes in the row image (null byte first), or nullptr when
  // the buffer cannot hold them; AreaIn: in buffer.
  const UInt8* Area() const;
  const UInt8* AreaIn(std::span<const UInt8> image) const;
  // The buffer, grown to the row size when short, positioned at the data.
  // In line for the writes of this unit (every write of a value comes here,
  // and the buffer mostly holds the row already).
  TQLXMemoryStream& DataForWrite();
  TQLXMemoryStream& DataForWriteGrown();
  // Characters (Char) or bytes (Byte) in the image and where they start.
  const UInt8* ImageData(Int32& count) const;
  const UInt8* ImageDataAt(const UInt8* area, Int32& count) const;
  // The characters of a Char or CLOB value; false for other types.
  bool TextData(const UInt8*& data, Int32& count) const;
  template <typename T>
  T ReadData() const;
  template <typename T>
  static T ReadDataAt(const UInt8* area);
  template <typename T>
  void WriteData(T value);
  // Assign of a non-NULL value of the column's own type (a number, or ANSI
  // text into an ANSI row) as one write of the null byte and the datum,
  // leaving what the generic conversion would; false, nothing done, for
  // anything else and for a column others are computed from.
  bool AssignSameType(const TQLXValue& source);
  // The count and characters of ANSI text into a variable-length ANSI
  // column whose buffer DataForWrite has readied; truncation raises as
  // StoreText does, before anything is written. Marks nothing.
  void StoreVarAnsi(TQLXMemoryStream& buffer, const char* text, Int32 count);
  template <typename T>
  void WriteAssigned(T value);
  template <typename Char>
  void StoreText(std::basic_string_view<Char> text);
  // UTF-16 units of the image copied out (they need not be aligned there).
  const char16_t* WideUnits(const UInt8* data, Int32 count) const;
  TQLXStaticRowValue& Self() const { return const_cast<TQLXStaticRowValue&>(*this); }
  // Empties the BLOB stream without marking anything; BlobLoaded := false.
  void DropBlob();

  bool blobLoaded_ = false;
  Int32 blobOwner_ = 0;
  mutable std::u16string wideScratch_;
  std::unique_ptr<TQLXStaticRowValueBlobMemoryStream> blobStream_;
};

// The result cell of a computed column: held to the declared length.
class TQLXContainedRowExprValue : public TQLXContainedValue {
 public:
  using TQLXContainedValue::TQLXContainedValue;
  bool HasLengthLimit() const override { return true; }
};

// The expression of a computed value: borrows the tree of the column's
// computed-column expression.
class TQLXComputedRowValueExpr : public TQLXExpr {
 public:
  explicit TQLXComputedRowValueExpr(TQLXComputedRowValue& value) : value_(value) {}

  TQLXComputedRowValue& Value() const { return value_; }
  // The description of the column's computed-column expression.
  std::string GetDescription() const override;
  bool OwnsTree() const override { return false; }

 private:
  TQLXComputedRowValue& value_;
};

// The value of a computed column: evaluated through the owner's
// EvaluateComputed on the first read after a change of the row, and cached
// in Result until the next change. Writes are ignored (except while a stream
// load fills Result).
class TQLXComputedRowValue : public TQLXRowValue {
 public:
  TQLXComputedRowValue(TQLXRowValues& values, TQLXColumn& column);
  ~TQLXComputedRowValue() override;

  bool Valid() const { return valid_; }
  TQLXComputedRowValueExpr& Expr() const { return *expr_; }
  TQLXContainedRowExprValue& Result() const { return *result_; }
  // Need true: evaluates unless the cached result is valid; false: marks it
  // stale. Nothing while evaluating or loading.
  void EnsureComputed(bool need) const;

  // TQLXRowValue.
  TQLXMemoryStream& GetBlobStream() override;
  void SetModified(bool value) override;
  void ClearModified() override;
  // Also marks the result stale.
  void ResetState() override;

  // TQLXValue.
  Int32 GetLength() const override;
  void SetLength(Int32 length) override;
  Int32 GetDataSize() const override;
  void SetDataSize(Int32 size) override;
  bool GetNullFlag() const override;
  void SetNullFlag(bool value) override;
  void Assign(const TQLXValue& /*source*/) override {}
  void LoadFromStream(TQLXMemoryStream& stream) override;
  Int64 GetMemorySize() const override;

  TQLXMemoryStream& GetNativeBlob() override { return GetBlobStream(); }
  void GetNativeString(std::string& text) const override;
  void GetNativeAnsiString(std::string& text) const override;
  void GetNativeWideString(std::u16string& text) const override;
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
  void SetNativeBlob(TQLXMemoryStream* source, Int32 count) override;
  void SetNativeBoolean(bool value) override;
  void SetNativeSmallInt(Int16 value) override;
  void SetNativeInteger(Int32 value) override;
  void SetNativeLargeInt(Int64 value) override;
  void SetNativeDecimal(Int64 value) override;
  void SetNativeFloat(double value) override;

 private:
  // Result after EnsureComputed(true).
  const TQLXContainedRowExprValue& Computed() const;

  mutable bool computing_ = false;
  mutable bool valid_ = false;
  bool loading_ = false;
  mutable bool blobRewound_ = false;
  std::unique_ptr<TQLXComputedRowValueExpr> expr_;
  std::unique_ptr<TQLXContainedRowExprValue> result_;
};

// One value per column of Columns over the row buffer. The buffer and the
// column list belong to the owner and must outlive the values.
class TQLXRowValues : public TQLXValues {
 public:
  TQLXRowValues(TQLXCharacterSet characterSet, TQLXColumns& columns, bool computedColumns);
  ~TQLXRowValues() override;

  // Constructs a T (a subclass that implements the hooks) and builds its values.
  template <typename T, typename... Args>
  static std::unique_ptr<T> Create(Args&&... args) {
    auto values = std::make_unique<T>(std::forward<Args>(args)...);
    values->InitializeValues();
    values->BuildValues();
    return values;
  }

  // ----- Hooks of the owner ---------------------------------------------------

  // Fills stream (empty) with the BLOB data that starts at block, sizing it
  // to what the BLOB storage holds; compressed: the column stores its BLOBs
  // compressed.
  virtual void ReadBlob(Int32 block, TQLXMemoryStream& stream, bool compressed) = 0;
  // Stores stream as the column's BLOB given the old first block; returns the
  // new first block and the stored size. context comes from SaveBlobs.
  virtual void WriteBlob(void* context, Int32& block, Int32& size, Int32 compression,
                         TQLXMemoryStream& stream) = 0;
  // Evaluates tree over this row into result.
  virtual void EvaluateComputed(TQLXExprToken* tree, TQLXValue& result) = 0;

  // ----- Fields ---------------------------------------------------------------

  // The writable row image, nullptr when the values are unbound or bound
  // for reading only.
  TQLXMemoryStream* RowBuffer() const { return rowBuffer_; }
  // Binds the row image (not owned) for reading and writing; a different one
  // clears the modified state.
  void SetRowBuffer(TQLXMemoryStream* stream);
  // Binds bytes that the values only read (not owned, to stay unchanged
  // while bound): a block shown where the file keeps it, which a write must
  // never reach. The binding keeps no way to writable bytes, so every write
  // of a value, and every image copy into the row, raises instead. The
  // values keep their state: a caller that binds another row's bytes resets
  // them (ResetValues), as a scan does once per row.
  void SetReadOnlyImage(std::span<const UInt8> image);
  bool ReadOnly() const { return rowBuffer_ == nullptr && readOnly_.data() != nullptr; }
  // The writable buffer; EQLXRuntimeError when there is none (unbound, or
  // bound read-only).
  TQLXMemoryStream& WritableBuffer() const;
  // The bytes the values read: the writable buffer's, or the read-only ones.
  std::span<const UInt8> Image() const {
    if (rowBuffer_ != nullptr)
      return {rowBuffer_->Memory(), static_cast<std::size_t>(rowBuffer_->Size())};
    return readOnly_;
  }
  TQLXColumns& Columns() const { return columns_; }
  // True: over-long text or bytes for a variable-length column raise 1011;
  // false: they are cut to the declared length.
  bool TruncationCheck() const { return truncationCheck_; }
  void SetTruncationCheck(bool value) { truncationCheck_ = value; }
  bool ComputedColumns() const { return computedColumns_; }
  bool Modified() const { return modified_; }
  // SetModified(value) on every value, then Modified := value.
  void SetModified(bool value);
  // Marks the row changed without touching the values (a value's SetModified).
  void NoteModified() { modified_ = true; }
  // A value took state that ResetValues or ClearModified must undo: a
  // modified mark, loaded BLOB data or a computed result. Until then both
  // leave the values alone, which a walk that only reads its rows relies
  // on (it resets them once a row).
  void NoteValueState() { valueState_ = true; }

  // REQUIRES: 0 <= index < Count.
  TQLXRowValue& Value(Int32 index) const { return static_cast<TQLXRowValue&>((*this)[index]); }

  // ----- Operations -----------------------------------------------------------

  // A computed value for a computed column when ComputedColumns, else a
  // static value.
  std::unique_ptr<TQLXValue> CreateValue(Int32 index) override;
  // One value per column, in column order.
  virtual void BuildValues();
  // The whole image zeroed (header too: every column NULL), then ResetValues.
  void SetAllNull() override;
  // From row values: ClearModified and a block copy of the image after the
  // header; otherwise the element-wise assignment.
  void Assign(const TQLXValues& other) override;
  // The same for row values known as such: ClearModified and the block copy,
  // without asking what other is (a cursor reads every row through here).
  void AssignRow(const TQLXRowValues& other);
  // Over the smaller count, skipping hidden columns; Char and CLOB values
  // compare under their own collation (PartialLength only at Other's last
  // position), other types plainly.
  Int32 Compare(const TQLXValues& other, const TQLXListCompareOptions& options) const override;
  using TQLXValues::Compare;
  // The value of each listed column (by its index) against Other's value at
  // the same position; PartialLength goes to the last listed column.
  virtual Int32 CompareColumns(const TQLXValues& other, Int32 partialLength, bool ignoreCase,
                               const TQLXColumns& columns) const;
  // The image after the header, then with withModified one Boolean per value.
  virtual void WriteRow(TQLXMemoryStream& stream, bool withModified);
  // ClearModified, the image after the header, then with withModified one
  // Boolean per value (dropped for computed and generated columns).
  virtual void ReadRow(TQLXMemoryStream& stream, bool withModified);
  virtual void LoadBlobs();
  virtual void SaveBlobs(void* context);
  virtual void UnloadBlobs();
  virtual void ClearModified();
  // Every BLOB and CLOB value takes Other's first block.
  void CopyBlobReferences(const TQLXRowValues& other);
  // Every BLOB and CLOB value's first block := 0.
  void ClearBlobReferences();
  // The first blocks (above 0) the BLOB and CLOB values refer to.
  std::vector<Int32> BlobReferences() const;
  // Every BLOB and CLOB value's owner stamp := stamp (the version of the row
  // its BLOBs are written for).
  void SetBlobOwner(Int32 stamp);
  // ResetState on every value, then Modified := false: for an image that was
  // replaced under the values, whose cached BLOB data and computed results
  // belong to the row that was there before.
  void ResetValues();
  // The value bound to column (found by its index in its list), or to the
  // column with its ID in a copy of the list the row was built on; nullptr
  // when the row has none.
  TQLXRowValue* ValueOf(const TQLXColumn& column) const;

 private:
  Int32 CompareAt(const TQLXValue& mine, const TQLXValue& theirs, Int32 partialLength,
                  bool ignoreCase) const;
  // Calls action with the value of every BLOB and CLOB column the row has.
  template <typename Action>
  void ForEachBlobValue(Action action) const;

  TQLXMemoryStream* rowBuffer_ = nullptr;
  std::span<const UInt8> readOnly_;
  TQLXColumns& columns_;
  bool truncationCheck_ = true;
  bool computedColumns_;
  bool modified_ = false;
  bool valueState_ = false;
};

inline void TQLXRowValue::MarkModifiedAlone() {
  if (settingModified_) return;
  values_.NoteValueState();
  previousModified_ = modified_;
  modified_ = true;
  values_.NoteModified();
}

inline void TQLXRowValue::MarkAssignedAlone() {
  if (settingModified_) return;
  MarkModifiedAlone();
  previousModified_ = true;
}

// ---------------------------------------------------------------------------
// Row locks

// The lock a holder keeps on one row.
class TQLXRowLock : public TQLXBitmapObject {
 public:
  TQLXRowLock(TQLXHandleObject* owner, bool keepForTransaction)
      : Owner(owner), KeepForTransaction(keepForTransaction) {}
  ~TQLXRowLock() override { Owner = nullptr; }

  // The holder (in practice a cursor); not owned.
  TQLXHandleObject* Owner;
  // Inside a transaction, unlocking moves the lock into the transaction's
  // set instead of releasing the row.
  bool KeepForTransaction;
};

// Row numbers 1..2,147,483,647 with their lock objects, which the set owns.
class TQLXRowLocks {
 public:
  TQLXRowLocks();

  const TQLXSparseBitmap& Bitmap() const { return bitmap_; }

  // A row already present keeps its first lock. Row numbers below 1 (a new
  // row not stored yet) are never locked: the call does nothing.
  void AddLock(TQLXHandleObject* owner, Int32 row, bool keepForTransaction);
  // Takes over a lock removed from another set (RemoveEntry there).
  void SetLockEntry(Int32 row, std::unique_ptr<TQLXRowLock> lock);
  bool IsLocked(Int32 row) const { return bitmap_.GetBit(row); }
  // lock is nullptr when the row is not locked.
  bool FindLock(Int32 row, TQLXRowLock*& lock) const;
  // The next locked row after row (start with 0), with its lock.
  bool NextLockedRow(Int32& row) const;
  bool NextLock(Int32& row, TQLXRowLock*& lock) const;
  // Removes the row and hands its lock to the caller (nullptr when none).
  std::unique_ptr<TQLXRowLock> RemoveEntry(Int32 row);
  // Removes the row and frees its lock; true when the set became empty.
  bool RemoveLock(Int32 row);
  void Clear() {
    bitmap_.ClearAll();
    count_ = 0;
  }
  // Whether no row is locked: the walks that release every lock of a set
  // that holds none (the usual case at a cursor's close) stop here.
  bool Empty() const { return count_ == 0; }

 private:
  TQLXSparseBitmap bitmap_;
  // The rows in bitmap_: every change of the set goes through this class.
  Int32 count_ = 0;
};

}  // namespace qlx
