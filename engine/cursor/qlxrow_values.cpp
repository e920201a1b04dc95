/*
 * Binds a list of column values to the bytes of one row, and keeps the set of row locks.
 * TQLXRowValues works on either a writable row buffer or a read-only image, and copying, streaming
 * and comparing go through that binding. What values hold outside the row bytes, such as modified
 * marks and computed results, is tracked by valueState_, so the clearing loops are skipped when
 * there is nothing to clear. TQLXRowLocks maps row numbers to lock objects in a bitmap that owns
 * them, with count_ kept in step by each add and remove.
 */
#include <algorithm>
#include <cstring>

#include "qlxcolumn.h"
#include "qlxerror.h"
#include "qlxrow.h"

namespace qlx {

// ---------------------------------------------------------------------------
// TQLXRowValues

TQLXRowValues::TQLXRowValues(TQLXCharacterSet characterSet, TQLXColumns& columns,
                             bool computedColumns)
    : TQLXValues(characterSet), columns_(columns), computedColumns_(computedColumns) {}

TQLXRowValues::~TQLXRowValues() = default;

std::unique_ptr<TQLXValue> TQLXRowValues::CreateValue(Int32 index) {
  TQLXColumn& column = *columns_.GetItem(index);
  // A computed column gets an evaluating value only if this row was created with computedColumns_;
  // otherwise it is handled like a stored column.
  if (column.Computed() && computedColumns_) {
    return std::make_unique<TQLXComputedRowValue>(*this, column);
  }
  return std::make_unique<TQLXStaticRowValue>(*this, column);
}

void TQLXRowValues::BuildValues() {
  SetCapacity(columns_.Count());
  // Values are added in column order, so a value's index equals its column's position. ValueOf and
  // CopyBlobReferences rely on this.
  for (Int32 i = 0; i < columns_.Count(); ++i) Add(CreateValue(i));
}

// Tries the column's own position first, which is the usual hit, then searches by identity and
// last by ID. An ID of 0 never counts as a match, since two unrelated columns could both have it.
// Returns null when the row has no such column.
TQLXRowValue* TQLXRowValues::ValueOf(const TQLXColumn& column) const {
  const Int32 index = column.IndexInOwner();
  if (index >= 0 && index < Count()) {
    const TQLXColumn& own = Value(index).Column();
    // The row's own column, or the same column of a copy of the row's list
    // (a cursor copies its table's columns; the table writes its rows).
    if (&own == &column || (column.ID() != 0 && own.ID() == column.ID())) return &Value(index);
  }
  // A column of a list that is not the one the row was built on.
  for (Int32 i = 0; i < Count(); ++i) {
    if (&Value(i).Column() == &column) return &Value(i);
  }
  if (column.ID() == 0) return nullptr;
  for (Int32 i = 0; i < Count(); ++i) {
    if (Value(i).Column().ID() == column.ID()) return &Value(i);
  }
  return nullptr;
}

void TQLXRowValues::SetRowBuffer(TQLXMemoryStream* stream) {
  // Binding the same buffer again keeps the modified marks. A switch to another buffer, or back
  // from a read-only image, clears them.
  if (stream == rowBuffer_ && readOnly_.data() == nullptr) return;
  rowBuffer_ = stream;
  readOnly_ = {};
  ClearModified();
}

void TQLXRowValues::SetReadOnlyImage(std::span<const UInt8> image) {
  // Only one binding exists at a time: dropping the buffer here is what makes WritableBuffer raise
  // while the image is bound.
  rowBuffer_ = nullptr;
  readOnly_ = image;
}

TQLXMemoryStream& TQLXRowValues::WritableBuffer() const {
  if (rowBuffer_ != nullptr) return *rowBuffer_;
  if (readOnly_.data() != nullptr) throw EQLXRuntimeError("Row values are bound for reading only");
  throw EQLXRuntimeError("Row values have no row buffer");
}

void TQLXRowValues::SetModified(bool value) {
  for (Int32 i = 0; i < Count(); ++i) Value(i).SetModified(value);
  modified_ = value;
}

void TQLXRowValues::SetAllNull() {
  // WritableBuffer is called only for its exception, so nothing has been changed when a read-only
  // row is refused.
  if (ReadOnly()) WritableBuffer();  // raises
  if (rowBuffer_ != nullptr) {
    rowBuffer_->SetPosition(0);
    rowBuffer_->ZeroFill(0);
  }
  // Done even without a buffer, since computed results and other state held by the values would
  // otherwise outlive the cleared row.
  ResetValues();
}

void TQLXRowValues::Assign(const TQLXValues& other) {
  const auto* row = dynamic_cast<const TQLXRowValues*>(&other);
  if (row == nullptr) {
    TQLXValues::Assign(other);
    return;
  }
  AssignRow(*row);
}

// Copies the row bytes behind the header, so the target keeps its own header. Without a buffer
// here or an image in the other row, only the modified marks are cleared.
void TQLXRowValues::AssignRow(const TQLXRowValues& other) {
  if (&other == this) return;
  ClearModified();
  if (ReadOnly()) WritableBuffer();  // raises
  if (rowBuffer_ == nullptr) return;
  const std::span<const UInt8> from = other.Image();
  if (from.data() == nullptr) return;
  // The shorter of the two rows sets the amount. The arithmetic is signed, so a row shorter than
  // its header gives a negative count and ends below instead of wrapping to a huge size.
  const Int64 count = std::min<Int64>(static_cast<Int64>(from.size()), rowBuffer_->Size()) -
                      static_cast<Int64>(ROW_HEADER_SIZE);
  if (count <= 0) return;
  // memmove allows for both rows lying in overlapping memory.
  std::memmove(rowBuffer_->Memory() + ROW_HEADER_SIZE, from.data() + ROW_HEADER_SIZE,
              static_cast<std::size_t>(count));
}

Int32 TQLXRowValues::CompareAt(const TQLXValue& mine, const TQLXValue& theirs, Int32 partialLength,
                               bool ignoreCase) const {
  TQLXCompareOptions options;
  // Partial length, case and collation apply to character and CLOB values only; other types
  // compare with the default options.
  const bool text =
      mine.DataType() == DT_CHAR || (mine.DataType() == DT_BLOB && mine.SubType() == ST_CLOB);
  if (text) {
    options.PartialLength = partialLength;
    options.IgnoreCase = ignoreCase;
    options.Collation = mine.Collation();
  }
  return mine.Compare(theirs, options);
}

Int32 TQLXRowValues::Compare(const TQLXValues& other, const TQLXListCompareOptions& options) const {
  const Int32 count = ComparedColumnCount(Count(), other.Count(), options);
  const Int32 last = PartialColumn(other.Count(), options);
  for (Int32 i = 0; i < count; ++i) {
    // Hidden columns are skipped but still use up their index, so the other list must hold its
    // values at the same positions.
    if (Value(i).Column().Hidden() || other.Item(i) == nullptr) continue;
    const Int32 result = CompareAt(Value(i), *other.Item(i), i == last ? options.PartialLength : 0,
                                   options.IgnoreCase);
    // The first difference decides: (5, 2) against (5, 9) gets 0 for the first column and takes
    // its result from the second.
    if (result != 0) return result;
  }
  return 0;
}

Int32 TQLXRowValues::CompareColumns(const TQLXValues& other, Int32 partialLength, bool ignoreCase,
                                    const TQLXColumns& columns) const {
  const Int32 count = columns.Count();
  for (Int32 i = 0; i < count && i < other.Count(); ++i) {
    const TQLXRowValue* mine = ValueOf(*columns.GetItem(i));
    if (mine == nullptr || other.Item(i) == nullptr) continue;
    // Item i of the other list belongs to column i of the given columns, not of the row. The
    // partial length goes to the last column only: with three columns, to index 2.
    const Int32 result =
        CompareAt(*mine, *other.Item(i), i == count - 1 ? partialLength : 0, ignoreCase);
    if (result != 0) return result;
  }
  return 0;
}

void TQLXRowValues::WriteRow(TQLXMemoryStream& stream, bool withModified) {
  const std::span<const UInt8> image = Image();
  // The size is unsigned, so the test also keeps the subtraction from wrapping for an empty image.
  if (image.size() > ROW_HEADER_SIZE) {
    stream.Write(image.data() + ROW_HEADER_SIZE,
                 static_cast<Int32>(image.size() - ROW_HEADER_SIZE));
  }
  if (!withModified) return;
  // One flag per value follows in column order. ReadRow must be called with the same withModified
  // and an equal number of columns to stay aligned with the stream.
  for (Int32 i = 0; i < Count(); ++i) stream.WriteBoolean(Value(i).Modified());
}

void TQLXRowValues::ReadRow(TQLXMemoryStream& stream, bool withModified) {
  ClearModified();
  if (ReadOnly()) WritableBuffer();  // raises
  if (rowBuffer_ != nullptr) {
    rowBuffer_->SetPosition(ROW_HEADER_SIZE);
    rowBuffer_->ReadFromStream(stream, 0);
  }
  if (!withModified) return;
  for (Int32 i = 0; i < Count(); ++i) {
    // The flag is read for every column, also where it is then ignored, because skipping the read
    // would shift the flags that follow.
    const bool modified = stream.ReadBoolean();
    const TQLXColumn& column = Value(i).Column();
    // Computed and generated columns are never set by a client.
    if (!column.Computed() && !column.Generated()) Value(i).SetModified(modified);
  }
}

template <typename Action>
void TQLXRowValues::ForEachBlobValue(Action action) const {
  if (!columns_.HasBlobColumns()) return;
  TQLXSelectedColumns& blobs = columns_.GetBlobColumns();
  for (Int32 i = 0; i < blobs.Count(); ++i) {
    // A BLOB column without a value in this row is passed over.
    if (TQLXRowValue* value = ValueOf(*blobs.GetItem(i))) action(*value);
  }
}

void TQLXRowValues::LoadBlobs() {
  ForEachBlobValue([](TQLXRowValue& value) { value.LoadBlob(); });
}

void TQLXRowValues::SaveBlobs(void* context) {
  ForEachBlobValue([context](TQLXRowValue& value) { value.SaveBlob(context); });
}

void TQLXRowValues::UnloadBlobs() {
  for (Int32 i = 0; i < Count(); ++i) Value(i).UnloadBlob();
}

void TQLXRowValues::ClearModified() {
  // What a value keeps past its ClearModified (the previous mark, BLOB data
  // of a column outside a table) leaves the state noted until ResetValues.
  if (valueState_)
    for (Int32 i = 0; i < Count(); ++i) Value(i).ClearModified();
  modified_ = false;
}

void TQLXRowValues::CopyBlobReferences(const TQLXRowValues& other) {
  ForEachBlobValue([&other](TQLXRowValue& value) {
    // The source value is found by position alone, without a check of the ID, so both rows need
    // the same column layout. Only the block number is copied, not the BLOB data.
    const Int32 index = value.Column().IndexInOwner();
    if (index >= 0 && index < other.Count()) value.SetBlobBlock(other.Value(index).GetBlobBlock());
  });
}

std::vector<Int32> TQLXRowValues::BlobReferences() const {
  std::vector<Int32> blocks;
  ForEachBlobValue([&blocks](TQLXRowValue& value) {
    // Only positive block numbers count as references, 0 being what ClearBlobReferences stores.
    // Blocks 7, 0 and 12 give the list 7, 12.
    if (const Int32 block = value.GetBlobBlock(); block > 0) blocks.push_back(block);
  });
  return blocks;
}

void TQLXRowValues::ClearBlobReferences() {
  ForEachBlobValue([](TQLXRowValue& value) { value.SetBlobBlock(0); });
}

void TQLXRowValues::SetBlobOwner(Int32 stamp) {
  ForEachBlobValue([stamp](TQLXRowValue& value) { value.SetBlobOwner(stamp); });
}

void TQLXRowValues::ResetValues() {
  if (valueState_)
    for (Int32 i = 0; i < Count(); ++i) Value(i).ResetState();
  // Cleared after the loop, which depends on it, and unlike in ClearModified, since ResetState
  // ends what the values keep.
  valueState_ = false;
  modified_ = false;
}

// ---------------------------------------------------------------------------
// TQLXRowLocks

namespace {
constexpr Int32 MAX_ROW_NUMBER = 2147483647;
}  // namespace

TQLXRowLocks::TQLXRowLocks() : bitmap_(true, true, 0) {
  bitmap_.SetSize(MAX_ROW_NUMBER);
}

void TQLXRowLocks::AddLock(TQLXHandleObject* owner, Int32 row, bool keepForTransaction) {
  // A new row has row number 0 until it is stored: there is no row to lock yet.
  if (row < 1 || bitmap_.GetBit(row)) return;
  auto lock = std::make_unique<TQLXRowLock>(owner, keepForTransaction);
  // The pointer is released only after the set has taken the lock, so an exception in between
  // doesn't leak it.
  bitmap_.SetBitObject(row, lock.get(), true);
  lock.release();  // the set owns it now
  ++count_;
}

void TQLXRowLocks::SetLockEntry(Int32 row, std::unique_ptr<TQLXRowLock> lock) {
  if (row < 1) return;  // the set would not keep it; the lock goes with the pointer
  // A row present already has its lock replaced: the count stays.
  if (!bitmap_.GetBit(row)) ++count_;
  bitmap_.SetBitObject(row, lock.get(), true);
  lock.release();
}

bool TQLXRowLocks::FindLock(Int32 row, TQLXRowLock*& lock) const {
  TQLXBitmapObject* object = nullptr;
  const bool found = bitmap_.GetBitObject(row, object);
  // The cast holds because AddLock and SetLockEntry put only TQLXRowLock objects into the set.
  lock = found ? static_cast<TQLXRowLock*>(object) : nullptr;
  return found;
}

bool TQLXRowLocks::NextLockedRow(Int32& row) const {
  // The search works on a 64-bit copy, so the caller's row stays unchanged when nothing is found.
  Int64 n = row;
  if (!bitmap_.FindNext(n)) return false;
  row = static_cast<Int32>(n);
  return true;
}

bool TQLXRowLocks::NextLock(Int32& row, TQLXRowLock*& lock) const {
  Int64 n = row;
  TQLXBitmapObject* object = nullptr;
  // On failure the lock is null and the row keeps its value.
  lock = nullptr;
  if (!bitmap_.FindNextObject(n, object)) return false;
  row = static_cast<Int32>(n);
  lock = static_cast<TQLXRowLock*>(object);
  return true;
}

std::unique_ptr<TQLXRowLock> TQLXRowLocks::RemoveEntry(Int32 row) {
  TQLXRowLock* lock = nullptr;
  if (!FindLock(row, lock)) return nullptr;
  // The lock is fetched before its bit is cleared, and ClearBit gets false because the lock lives
  // on in the returned pointer. RemoveLock passes true, as nobody takes the lock over there.
  bitmap_.ClearBit(row, false);
  --count_;
  return std::unique_ptr<TQLXRowLock>(lock);
}

bool TQLXRowLocks::RemoveLock(Int32 row) {
  // The count is adjusted first, while the bit still tells whether the row was locked; removing an
  // unlocked row leaves it as it is.
  if (bitmap_.GetBit(row)) --count_;
  return bitmap_.ClearBit(row, true);
}

}  // namespace qlx
