#include "qlxrowsetnav.h"

#include <algorithm>
#include <cstring>

#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxstring.h"
#include "qlxtable.h"

namespace qlx {

using namespace rows_file;

// ---------------------------------------------------------------------------
// Row values over row blocks

TQLXRowsetRowValues::TQLXRowsetRowValues(TQLXCharacterSet characterSet, TQLXColumns& columns,
                                         TQLXRowsetHost& host)
    : TQLXRowValues(characterSet, columns, true), host_(host) {}

void TQLXRowsetRowValues::SetRow(TQLXRowsetRow* row) {
  row_ = row;
  SetRowBuffer(row != nullptr ? &row->Stream() : nullptr);
  // A stamp given for the image bound before belongs to that row.
  SetBlobOwner(0);
}

void TQLXRowsetRowValues::ViewRow(const TQLXRowsetRow* row) {
  if (row == nullptr) {
    SetRow(nullptr);
    return;
  }
  if (row != row_) SetBlobOwner(0);
  row_ = row;
  SetReadOnlyImage(row->View());
}

Int32 TQLXRowsetRowValues::OwnerStamp() const {
  for (Int32 i = 0; i < Count(); ++i) {
    if (Value(i).DataType() == DT_BLOB) {
      if (Value(i).GetBlobOwner() != 0) return Value(i).GetBlobOwner();
      break;
    }
  }
  return row_ != nullptr ? row_->Version() : 0;
}

void TQLXRowsetRowValues::Assign(const TQLXValues& other) {
  TQLXRowValues::Assign(other);
  // The copied image refers to the other row's BLOB chains, which carry
  // that row's version, not the one of the buffer these values are bound to.
  if (const auto* stored = dynamic_cast<const TQLXRowsetRowValues*>(&other)) {
    SetBlobOwner(stored->OwnerStamp());
  }
}

void TQLXRowsetRowValues::ReadBlob(Int32 block, TQLXMemoryStream& stream, bool compressed) {
  host_.ReadBlob(OwnerStamp(), block, stream, compressed);
}

void TQLXRowsetRowValues::WriteBlob(void* context, Int32& block, Int32& size, Int32 compression,
                                    TQLXMemoryStream& stream) {
  host_.WriteBlob(context, OwnerStamp(), block, size, compression, stream);
}

void TQLXRowsetRowValues::EvaluateComputed(TQLXExprToken* tree, TQLXValue& result) {
  host_.EvaluateComputed(tree, *this, result);
}

// ---------------------------------------------------------------------------
// The navigator

namespace {

// Unbinds row values from a block when the scope ends: the block may leave
// the cache once it is released.
class TUnbindOnExit {
 public:
  explicit TUnbindOnExit(TQLXRowsetRowValues& values) : values_(values) {}
  ~TUnbindOnExit() { values_.SetRow(nullptr); }
  TUnbindOnExit(const TUnbindOnExit&) = delete;
  TUnbindOnExit& operator=(const TUnbindOnExit&) = delete;

 private:
  TQLXRowsetRowValues& values_;
};

TQLXReadDirection ReadDirectionOf(Int32 direction) {
  if (direction == NAVIGATE_FORWARD) return TQLXReadDirection::Forward;
  if (direction == NAVIGATE_BACKWARD) return TQLXReadDirection::Backward;
  return TQLXReadDirection::None;
}

// The characters a partial search compares: the length of the last searched
// value's text.
Int32 PartialLengthOf(const TQLXValues& search, Int32 count) {
  const Int32 last = (count > 0 ? std::min(count, search.Count()) : search.Count()) - 1;
  if (last < 0 || search.Item(last) == nullptr || search.Item(last)->IsNull()) return 0;
  return static_cast<Int32>(search.Item(last)->GetAsString().size());
}

}  // namespace

TQLXRowsetNavigator::TQLXRowsetNavigator(TQLXRowsetManager& rows, TQLXRowsetHost& host)
    : rows_(rows),
      host_(host),
      current_(rows.CreateBlockBuffer()),
      searchRow_(rows.CreateBlockBuffer()),
      currentValues_(TQLXRowValues::Create<TQLXRowsetRowValues>(rows.CharacterSet(),
                                                                rows.Table().Columns(), host)),
      searchValues_(TQLXRowValues::Create<TQLXRowsetRowValues>(rows.CharacterSet(),
                                                               rows.Table().Columns(), host)),
      workValues_(TQLXRowValues::Create<TQLXRowsetRowValues>(rows.CharacterSet(),
                                                             rows.Table().Columns(), host)) {
  ViewCurrentRow();
  searchValues_->SetRow(searchRow_.get());
}

TQLXRowsetNavigator::~TQLXRowsetNavigator() = default;

Int32 TQLXRowsetNavigator::GetRowCount() { return rows_.RowCount(); }

Int32 TQLXRowsetNavigator::GetCurrentRow() { return current_->BlockNumber(); }

void TQLXRowsetNavigator::ClearCurrentRow() {
  current_->Reset();
  current_->SetStatus(STATUS_LIVE);
  current_->SetBlockNumber(0);
  CurrentValuesForChange().SetAllNull();
  ViewCurrentRow();
}

TQLXRowsetRowValues& TQLXRowsetNavigator::CurrentValuesForChange() {
  currentValues_->SetRow(current_.get());
  return *currentValues_;
}

void TQLXRowsetNavigator::SetCurrentRow(TQLXRowsetRow* row) {
  if (row == nullptr) {
    ClearCurrentRow();
    return;
  }
  if (current_->BlockNumber() == row->BlockNumber() && current_->Version() == row->Version() &&
      current_->UpdateCount() == row->UpdateCount()) {
    return;
  }
  currentValues_->ResetValues();
  current_->AssignRow(*row);
  ViewCurrentRow();
}

bool TQLXRowsetNavigator::ClearWhenEmpty() {
  if (rows_.GetBlockCount() >= 1) return false;
  ClearCurrentRow();
  SetBOF(true);
  SetEOF(true);
  return true;
}

bool TQLXRowsetNavigator::Visit(Int32 number, Int32 readAheadCount, TQLXReadDirection direction,
                                bool& aborted) {
  TQLXRowRef row = rows_.GetBlockChecked(number, readAheadCount > 1, readAheadCount, direction,
                                         aborted, TQLXBlockAccess::Read);
  if (aborted) return false;
  SetCurrentRow(row.Get());
  return true;
}

bool TQLXRowsetNavigator::First(bool& aborted) {
  aborted = false;
  if (ClearWhenEmpty()) return false;
  if (!Visit(1, rows_.GetReadAheadCount(), TQLXReadDirection::Forward, aborted)) return false;
  SetBOF(true);
  SetEOF(false);
  SettleOnValidRow(NAVIGATE_FORWARD, aborted);
  return !aborted && !IsEOF();
}

void TQLXRowsetNavigator::Next(bool& aborted) {
  aborted = false;
  if (ClearWhenEmpty()) return;
  const Int32 current = GetCurrentRow();
  if (current >= rows_.GetBlockCount()) {
    SetBOF(false);
    SetEOF(true);
    SettleOnValidRow(NAVIGATE_BACKWARD, aborted);
    return;
  }
  if (!Visit(current + 1, rows_.GetReadAheadCount(), TQLXReadDirection::Forward, aborted)) return;
  SetBOF(false);
  SetEOF(false);
  SettleOnValidRow(NAVIGATE_FORWARD, aborted);
}

void TQLXRowsetNavigator::Prior(bool& aborted) {
  aborted = false;
  if (ClearWhenEmpty()) return;
  const Int32 current = GetCurrentRow();
  if (current < 2) {
    SetBOF(true);
    SetEOF(false);
    SettleOnValidRow(NAVIGATE_FORWARD, aborted);
    return;
  }
  // A row number beyond the file (a stale current row) continues from the end.
  const Int32 number = std::min(current - 1, rows_.GetBlockCount());
  if (!Visit(number, rows_.GetReadAheadCount(), TQLXReadDirection::Backward, aborted)) return;
  SetBOF(false);
  SetEOF(false);
  SettleOnValidRow(NAVIGATE_BACKWARD, aborted);
}

bool TQLXRowsetNavigator::Last(bool& aborted) {
  aborted = false;
  if (ClearWhenEmpty()) return false;
  if (!Visit(rows_.GetBlockCount(), rows_.GetReadAheadCount(), TQLXReadDirection::Forward,
             aborted)) {
    return false;
  }
  SetBOF(false);
  SetEOF(true);
  SettleOnValidRow(NAVIGATE_BACKWARD, aborted);
  return !aborted && !IsBOF();
}

bool TQLXRowsetNavigator::GoToRow(Int32 number, Int32 direction, bool& aborted) {
  aborted = false;
  if (ClearWhenEmpty()) return false;
  const Int32 last = rows_.GetBlockCount();
  const Int32 row = number <= 0 ? 1 : std::min(number, last);
  const TQLXReadDirection readDirection = ReadDirectionOf(direction);
  const Int32 count = readDirection == TQLXReadDirection::None
                          ? 1
                          : GetReadAheadCount(row, direction, rows_.GetReadAheadCount());
  if (!Visit(row, count, readDirection, aborted)) return false;
  SetBOF(row == 1);
  SetEOF(row == last);
  return true;
}

bool TQLXRowsetNavigator::ShowAtHand(Int32 number) {
  const Int32 last = rows_.GetBlockCount();
  if (number < 1 || number > last) return false;
  // Another row's block is shown by the current-row buffer itself, with
  // no buffer between to copy it from; the same block goes through
  // SetCurrentRow, which keeps an unchanged row's values as they are.
  TQLXRowsetRow* row = number != current_->BlockNumber() ? rows_.RowAtHand(number, *current_)
                                                         : rows_.RowAtHand(number);
  if (row == nullptr) return false;
  if (row == current_.get()) {
    // What SetCurrentRow does for a different row, once it has copied it.
    currentValues_->ResetValues();
    ViewCurrentRow();
  } else {
    SetCurrentRow(row);
  }
  SetBOF(number == 1);
  SetEOF(number == last);
  return true;
}

const TQLXRowsetRowValues* TQLXRowsetNavigator::PeekAtHand(Int32 number) {
  if (number < 1 || number > rows_.GetBlockCount()) return nullptr;
  if (!peekRow_) {
    peekRow_ = rows_.CreateBlockBuffer();
    peekValues_ = TQLXRowValues::Create<TQLXRowsetRowValues>(rows_.CharacterSet(),
                                                             rows_.Table().Columns(), host_);
  }
  const TQLXRowsetRow* row = rows_.RowAtHandToCopy(number, *peekRow_);
  if (row == nullptr) return nullptr;
  peekValues_->ViewRow(row);
  peekValues_->ResetValues();
  return peekValues_.get();
}

void TQLXRowsetNavigator::SetToRow(Int32 row, bool& aborted) { GoToRow(row, 0, aborted); }

void TQLXRowsetNavigator::SetToSequence(Int32 /*sequence*/, bool& aborted) { aborted = false; }

bool TQLXRowsetNavigator::FindRow(const TQLXKeyValues& values, Int32 count, bool& aborted,
                                  bool partial) {
  return FindRowValues(values, count, aborted, partial);
}

bool TQLXRowsetNavigator::FindRowValues(const TQLXValues& search, Int32 count, bool& aborted,
                                        bool partial) {
  aborted = false;
  if (ClearWhenEmpty()) return false;
  TQLXListCompareOptions options;
  options.ColumnCount = count;
  if (partial) options.PartialLength = PartialLengthOf(search, count);
  const Int32 last = rows_.GetBlockCount();
  TUnbindOnExit unbind(*workValues_);
  for (Int32 number = 1; number <= last; ++number) {
    TQLXRowRef row = rows_.GetBlockChecked(number, true, rows_.GetReadAheadCount(),
                                           TQLXReadDirection::Forward, aborted, TQLXBlockAccess::Read);
    if (aborted) return false;
    if (row->Status() == STATUS_DELETED) continue;
    bool stop = false;
    if (!IsRowAcceptable(number, NAVIGATE_FORWARD, stop)) {
      if (stop) break;
      continue;
    }
    workValues_->ViewRow(row.Get());
    workValues_->ResetValues();
    const bool equal = workValues_->Compare(search, options) == 0;
    workValues_->SetRow(nullptr);
    if (equal) {
      SetCurrentRow(row.Get());
      SetBOF(false);
      SetEOF(false);
      return true;
    }
    if (number == last) {
      SetCurrentRow(row.Get());
      SetEOF(true);
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// Changes

void TQLXRowsetNavigator::CopyImage(TQLXRowValues& source, TQLXRowsetRow& row) {
  const TQLXMemoryStream* buffer = source.RowBuffer();
  const std::span<UInt8> image = row.Image();
  if (buffer != nullptr) {
    const Int64 count = std::min<Int64>(buffer->Size(), static_cast<Int64>(image.size())) -
                        BLOCK_HEADER_SIZE;
    // The source may be bound to this very block.
    if (count > 0) {
      std::memmove(image.data() + BLOCK_HEADER_SIZE, buffer->Memory() + BLOCK_HEADER_SIZE,
                   static_cast<std::size_t>(count));
    }
  }
  row.SetDirty();
}

void TQLXRowsetNavigator::TakeOverBlobContents(TQLXRowValues& source) {
  // Values copied from a stored row carry that row's BLOB references. Two
  // rows must never share a chain, so the contents are read now and stored
  // afresh for the new row.
  for (Int32 i = 0; i < source.Count(); ++i) {
    TQLXRowValue& value = source.Value(i);
    if (value.DataType() != DT_BLOB || value.IsNull() || value.GetBlobBlock() < 1) continue;
    auto* stored = dynamic_cast<TQLXStaticRowValue*>(&value);
    if (stored == nullptr || stored->BlobLoaded()) continue;  // holds its contents already
    value.LoadBlob();
    value.SetModified(true);
  }
}

TQLXRowRef TQLXRowsetNavigator::GetRowForChange(Int32 rowNumber) {
  return rows_.GetBlock(rowNumber, false, 0, TQLXReadDirection::None);
}

void TQLXRowsetNavigator::InsertRow(Int32 version, TQLXRowValues& source, Int32& updateCount,
                                    Int32& rowNumber) {
  TQLXRowRef row = rows_.AllocateRowBlock();
  rowNumber = row->BlockNumber();
  row->SetVersion(version);
  updateCount = row->IncrementUpdateCount();
  // A table without BLOB columns has no chains to take over.
  if (rows_.Table().Columns().HasBlobColumns()) TakeOverBlobContents(source);
  // Values without BLOB columns have no chains to pass on or store: each
  // row is spared the calls that would find none.
  const bool blobs = source.Columns().HasBlobColumns();
  if (row->Status() == STATUS_RECYCLED) {
    // The deleted row's BLOB chains are given up once the new row is written
    // (a crash before finds the deleted row as it was); the new row's values
    // go into chains of their own. Only they are read through the work
    // values: a fresh slot has none, and binding the values would cost every
    // appended row two passes over them.
    if (blobs) {
      const Int32 formerVersion = row->FormerVersion();
      TUnbindOnExit unbind(*workValues_);
      workValues_->SetRow(row.Get());
      for (const Int32 block : workValues_->BlobReferences()) host_.GiveUpBlob(formerVersion, block);
      source.ClearBlobReferences();
    }
    const std::span<UInt8> image = row->Image();
    std::fill(image.begin() + BLOCK_HEADER_SIZE, image.end(), UInt8{0});
    row->SetStatus(STATUS_LIVE);
  } else if (blobs) {
    source.ClearBlobReferences();
  }
  if (blobs) {
    source.SetBlobOwner(version);
    source.SaveBlobs(nullptr);
  }
  CopyImage(source, *row);
  rows_.SetLastRowID(std::max(rows_.LastRowID(), row->GetRowID()));
  rows_.SetLastRowVersion(version);
  rows_.RaiseIdentities(source);
  rows_.IncrementRowCount();
}

void TQLXRowsetNavigator::UpdateRow(TQLXRowValues& source, Int32 rowNumber, Int32& updateCount) {
  TQLXRowRef row = GetRowForChange(rowNumber);
  updateCount = row->IncrementUpdateCount();
  source.SetBlobOwner(row->Version());
  source.SaveBlobs(nullptr);
  CopyImage(source, *row);
  // The current row is the stored one: a second update of it, with no move
  // between, takes its old index keys from here.
  if (current_->BlockNumber() == rowNumber) SetCurrentRow(row.Get());
}

void TQLXRowsetNavigator::DeleteRow(Int32 rowNumber, Int32& updateCount,
                                    const std::function<void(const TQLXRowsetRow&)>& check) {
  TQLXRowRef row = GetRowForChange(rowNumber);
  if (check) check(*row);
  // A slot freed twice would link the free list into a loop.
  if (row->Status() == STATUS_DELETED) {
    RaiseError(ecRowDeleted,
               FormatText("The row has been deleted since last cached for the %s %s",
                          {rows_.Owner().TableTypeName(), rows_.Owner().TableName()}));
  }
  row->SetStatus(STATUS_DELETED);
  updateCount = row->IncrementUpdateCount();
  rows_.FreeBlock(*row);
  rows_.DecrementRowCount();
}

}  // namespace qlx
