// Verification and repair of a table: its files' structure, then every row's
// contents (status and stored values, string lengths, BLOB references,
// constraints, index entries) and each index's key count against the rows,
// and in repair mode the fixes and the rebuild of every damaged index.
//
// Repair tests the primary and unique keys against the rows themselves: the
// key indexes are emptied and filled again in row-id order, so that of rows
// sharing a key the one with the lowest row id stays, whatever stale entries
// the damaged index held. Every row a repair takes out is handed to the
// removed-row sink before it is deleted, so its values are never lost.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qlxbitmap.h"
#include "qlxcolumn.h"
#include "qlxconstraint.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxindex.h"
#include "qlxrowsfile.h"
#include "qlxstoredvalue.h"
#include "qlxstring.h"
#include "qlxtable.h"
#include "qlxtablemgr.h"

namespace qlx {

namespace {

// Logs the end line however the verification ends.
class TQLXVerificationEndLine {
 public:
  explicit TQLXVerificationEndLine(TQLXTableManager& manager) : manager_(manager) {}
  ~TQLXVerificationEndLine() {
    try {
      manager_.LogMaintenanceEvent("Verification", true);
    } catch (...) {
      // The failure that ends the verification is the one to report.
    }
  }
  TQLXVerificationEndLine(const TQLXVerificationEndLine&) = delete;
  TQLXVerificationEndLine& operator=(const TQLXVerificationEndLine&) = delete;

 private:
  TQLXTableManager& manager_;
};

// Holds the lines a repair logs until it ends (TQLXTableManager::HoldLines),
// then logs them with their verdict: fixed only when the repair completed.
class TQLXHeldRepairLines {
 public:
  TQLXHeldRepairLines(TQLXTableManager& manager, bool repair)
      : manager_(manager), holds_(repair && manager.HoldLines()) {}
  ~TQLXHeldRepairLines() {
    if (!holds_) return;
    try {
      manager_.ReleaseLines(repaired_);
    } catch (...) {
      // The failure that ends the repair is the one to report.
    }
  }
  TQLXHeldRepairLines(const TQLXHeldRepairLines&) = delete;
  TQLXHeldRepairLines& operator=(const TQLXHeldRepairLines&) = delete;
  void SetRepaired(bool repaired) { repaired_ = repaired; }

 private:
  TQLXTableManager& manager_;
  const bool holds_;
  bool repaired_ = false;
};

// A repair changes the files in place, in many flushes (headers corrected,
// indexes emptied and filled again): the rows file's write-in-progress flag
// is on the disk from before its first change until its last write is
// synced, so that a crash anywhere in between leaves a table that asks for
// a repair, never one that opens with an index half built. A repair that
// fails, or stops with an index still to rebuild, leaves the flag set until
// the table closes.
class TQLXRepairBracket {
 public:
  explicit TQLXRepairBracket(TQLXTableFileManager& rows) : rows_(rows) { rows_.HoldWriteBracket(); }
  ~TQLXRepairBracket() {
    if (!released_) rows_.BreakWriteBracket();
  }
  TQLXRepairBracket(const TQLXRepairBracket&) = delete;
  TQLXRepairBracket& operator=(const TQLXRepairBracket&) = delete;

  // REQUIRES: every file flushed.
  void Release(const std::vector<TQLXTableFileManager*>& files) {
    std::vector<TQLXTableFileManager*> inner;
    for (TQLXTableFileManager* file : files) {
      if (file != &rows_ && file->IsOpen()) inner.push_back(file);
    }
    rows_.ReleaseWriteBracket(inner);
    released_ = true;
  }

 private:
  TQLXTableFileManager& rows_;
  bool released_ = false;
};

bool IsKeyIndex(const TQLXIndex& index) {
  return index.IndexType() == INDEX_TYPE_PRIMARY_KEY || index.IndexType() == INDEX_TYPE_UNIQUE;
}

// The error a constraint raises when a row violates it.
bool IsViolationOf(const EQLXException& e, const TQLXConstraint* constraint) {
  return e.ErrorCode() == ecConstraint ||
         (constraint != nullptr && constraint->ErrorCode() != 0 &&
          e.ErrorCode() == constraint->ErrorCode());
}

// Why a block the rows file counts as a row is none: a status no write
// leaves (a scan sees live rows only), or a stored value that is no value
// of its column. "" for a row. The row id is the files' pass's to check.
std::string RowFault(TQLXRowsetRow& block, TQLXColumns& columns) {
  if (block.Status() != rows_file::STATUS_LIVE) {
    return FormatText("Invalid row status (%s)", {std::to_string(block.Status())});
  }
  const std::span<const UInt8> image = block.View();
  for (Int32 c = 1; c < columns.Count(); ++c) {
    const TQLXColumn& column = *columns.GetItem(c);
    if (column.Computed()) continue;
    const std::string fault = StoredValueFault(column, image);
    if (!fault.empty()) {
      return FormatText("Invalid value of the column %s (%s)", {column.Name(), fault});
    }
  }
  return "";
}

}  // namespace

// ----- Files ----------------------------------------------------------------------------

bool TQLXTableManager::VerifyFiles(bool& damaged, bool repair) {
  for (TQLXTableFileManager* file : NeededFiles()) {
    bool found = false;
    const bool goOn = file->Verify(repair, found);
    damaged = damaged || found;
    if (!goOn) return false;
  }
  return true;
}

void TQLXTableManager::ReportTableError(const std::string& message,
                                        const TQLXConfigObject* object, bool repair) {
  if (object != nullptr) {
    LogVerificationError(FormatText("Verification error for the %s %s in the %s %s (%s)",
                                    {object->GetTypeName(), object->Name(), TableName(),
                                     TableTypeName(), message}),
                         repair);
  } else {
    LogVerificationError(
        FormatText("Verification error for the %s %s (%s)", {TableName(), TableTypeName(), message}),
        repair);
  }
}

// ----- The log of a repair --------------------------------------------------------------

void TQLXTableManager::LogLine(const std::string& text) {
  if (holdingLines_) {
    heldLines_.push_back({text, false});
    return;
  }
  Session().LogMessage(text);
}

void TQLXTableManager::LogVerificationError(const std::string& text, bool repair) {
  if (holdingLines_) {
    heldLines_.push_back({text, true});
    return;
  }
  TQLXTableFileOwner::LogVerificationError(text, repair);
}

bool TQLXTableManager::HoldLines() {
  if (holdingLines_) return false;
  holdingLines_ = true;
  heldLines_.clear();
  return true;
}

void TQLXTableManager::ReleaseLines(bool repaired) {
  holdingLines_ = false;
  std::vector<HeldLine> lines = std::move(heldLines_);
  heldLines_.clear();
  for (const HeldLine& line : lines) {
    Session().LogMessage(line.verdict ? line.text + (repaired ? " - Fixed" : " - Not Fixed") : line.text);
  }
}

// ----- The whole procedure ------------------------------------------------------------

bool TQLXTableManager::VerifyAndRepair(bool& damaged, bool repair, bool structureOnly) {
  // Released last, after the end line: a repair that throws (a full disk)
  // or is stopped says of nothing it found that it was fixed.
  TQLXHeldRepairLines held(*this, repair);
  LogMaintenanceEvent("Verification", false);
  TQLXVerificationEndLine endLine(*this);
  rowsDeleted_ = false;
  rowsDropped_ = false;
  // Read before the files' verification clears the flag: after a flush that
  // did not complete, an index may lack keys or hold stale ones where no
  // check can see it, so every index is rebuilt from the rows.
  bool interrupted = false;
  for (TQLXTableFileManager* file : NeededFiles()) {
    interrupted = interrupted || file->Header().WriteInProgress;
  }

  std::optional<TQLXRepairBracket> bracket;
  if (repair) bracket.emplace(*rows_);

  bool goOn = VerifyFiles(damaged, repair);
  // Also when stopped: an index marked here keeps the table asking for a
  // repair until one rebuilds it.
  if (repair && index_ && index_->IsOpen() && index_->PagesUntrusted()) {
    LogLine(FormatText(
        "The index pages of the table file %s cannot be trusted: the file is made anew and "
        "every index is rebuilt from the rows",
        {index_->FullFileName()}));
    index_->Empty();
    MarkEveryIndexForRepair();
  }
  if (repair && (interrupted || rows_->FreedUnwrittenSlots())) MarkEveryIndexForRepair();
  std::vector<std::pair<Int32, Int32>> liveRows;
  if (goOn && !structureOnly) {
    goOn = VerifyRowContents(damaged, repair, liveRows);
    if (goOn && repair) RepairKeys(liveRows, damaged);
  }
  if (!repair) return goOn;
  // Once every write is on the disk the flag is cleared, unless the repair
  // stopped with an index still to rebuild.
  const auto finish = [&](bool completed) {
    bool pending = false;
    for (Int32 i = 0; i < GetIndexes().Count(); ++i) pending = pending || IndexAt(i).NeedsRepair();
    if (!pending) {
      FlushBuffers(true);
      bracket->Release(NeededFiles());
    }
    return completed;
  };
  // A repair stopped after it removed rows still rebuilds the indexes, or
  // they would keep entries of rows that are gone.
  const bool stopped = !goOn;
  if (stopped && !rowsDeleted_) return finish(false);

  if (damaged) {
    MarkHeadersDirty();
    FlushBuffers(true);
  }
  goOn = RebuildDamagedIndexes();
  if (goOn && (rowsDeleted_ || rowsDropped_)) {
    bool found = false;
    goOn = rows_->Verify(repair, found);
    damaged = damaged || found;
  }
  damaged = damaged || rowsDropped_;
  if (damaged) MarkHeadersDirty();
  // The key indexes were rebuilt even when nothing was found: on disk too.
  FlushBuffers(true);
  const bool completed = finish(goOn && !stopped);
  held.SetRepaired(completed);
  return completed;
}

// ----- The logical pass -------------------------------------------------------------

bool TQLXTableManager::VerifyRowContents(bool& damaged, bool repair,
                                         std::vector<std::pair<Int32, Int32>>& liveRows) {
  Session().VerifyStatus(0, TableTypeName(), TableName(), "Verifying table contents (logical)");
  TQLXSparseBitmap claimed(true, false);
  claimed.SetSize(std::max(blob_ && HasBlobColumns() ? blob_->GetBlockCount() : 0, 1));
  TQLXColumns& columns = table_.Columns();
  const TQLXConstraintCheck check =
      repair ? TQLXConstraintCheck::VerifyRows : TQLXConstraintCheck::Verify;
  const bool blobs = blob_ && HasBlobColumns();
  // A deleted row keeps its chains for the slot's next user, who gives them
  // up: they are the row's while they still carry its version. They are
  // claimed after every live row's, which come first.
  std::vector<std::pair<Int32, Int32>> deletedChains;
  // The rows an index must have a key of, each: every row but the deleted.
  Int64 tableRows = 0;
  const bool goOn = ForEachRow(nullptr, blobs, true, [&](TQLXRowsetRowValues& row,
                                                         TQLXRowsetRow& block, Int32 rowNumber) {
    if (block.Status() == rows_file::STATUS_DELETED) {
      for (const Int32 first : row.BlobReferences()) deletedChains.emplace_back(first, block.Version());
      return;
    }
    ++tableRows;
    // Taken out whole, like a row that breaks a rule, into the side table.
    auto condemn = [&](const std::string& reason) {
      damaged = true;
      if (!repair) {
        ReportTableError(FormatText("Row %s deleted (%s)", {PrimaryKeyText(row), reason}), nullptr,
                         false);
        return;
      }
      RemoveRowInRepair(row, block, rowNumber, reason);
      rowsDeleted_ = true;
      MarkEveryIndexForRepair();
    };
    if (const std::string fault = RowFault(block, columns); !fault.empty()) {
      // Its BLOB references are as unreliable as the rest of its bytes:
      // followed, they could take over another row's chain. Unclaimed, what
      // they lead to is freed with every other block no value reaches.
      if (repair && blobs) ClearBlobReferences(row, block);
      condemn(fault);
      return;
    }
    for (Int32 c = 0; c < columns.Count(); ++c) {
      TQLXColumn& column = *columns.GetItem(c);
      if (column.Computed()) continue;
      if ((column.DataType() == DT_CHAR || column.DataType() == DT_BYTE) &&
          column.SubType() == ST_NONE) {
        VerifyStringLength(column, row, block, damaged, repair);
      } else if (column.DataType() == DT_BLOB) {
        VerifyBlobReference(column, row, block, claimed, damaged, repair);
      }
    }

    try {
      CheckConstraints(row, rowNumber, check, false);
      UnlockForeignKeyRows();
    } catch (const EQLXException& e) {
      // Only a violation condemns the row; a check that could not run says
      // nothing about it.
      if (e.ErrorCode() != ecConstraint) return;
      condemn(e.ErrorMsg());
      return;
    }

    for (Int32 i = 0; i < GetIndexes().Count(); ++i) {
      TQLXIndex& index = IndexAt(i);
      if (index.NeedsRepair()) continue;
      const bool present = index.IndexType() == INDEX_TYPE_TEXT
                               ? HasTextIndexEntries(row, rowNumber, i)
                               : HasIndexEntry(row, rowNumber, i);
      if (!present) {
        damaged = true;
        index.SetNeedsRepair(true);
      }
    }
    liveRows.emplace_back(block.GetRowID(), rowNumber);
  });
  if (!goOn) return false;
  VerifyIndexKeyCounts(tableRows, damaged, repair);
  if (!blobs) return true;
  for (const auto& [first, version] : deletedChains) {
    if (first > blob_->GetBlockCount() || claimed.GetBit(first)) continue;
    const TQLXBlobManager::TQLXBlobBlockInfo info = blob_->ReadBlockInfo(first);
    if (info.Type == blob_block::TYPE_FIRST && info.OwnerStamp == version) {
      blob_->MarkChain(first, claimed, repair);
    }
  }
  // Every block no value reaches must be free: a crash between a changed
  // value's writes leaves the chain that lost out, which only this finds.
  blob_->VerifyFreeList(claimed, repair, damaged);
  return true;
}

void TQLXTableManager::VerifyIndexKeyCounts(Int64 tableRows, bool& damaged, bool repair) {
  // Every row has its key in each index the pass still trusts: keys beyond
  // the rows lead to rows that are gone (a slot damage turned into a deleted
  // one) or to another row's place, and a count through the index finds
  // more rows than the table holds. The files' pass made the header's count
  // of leaf keys the tree's. A text index keeps a key per word, not per row.
  if (!index_) return;
  for (Int32 i = 0; i < GetIndexes().Count() && i < index_->IndexCount(); ++i) {
    TQLXIndex& index = IndexAt(i);
    if (index.NeedsRepair() || index.IndexType() == INDEX_TYPE_TEXT) continue;
    const Int32 keys = index_->Entry(i).LeafKeyCount;
    if (keys == tableRows) continue;
    damaged = true;
    ReportTableError(FormatText("Invalid key count (%s) for %s rows",
                                {std::to_string(keys), std::to_string(tableRows)}),
                     &index, repair);
    if (repair) index.SetNeedsRepair(true);
  }
}

void TQLXTableManager::VerifyStringLength(TQLXColumn& column, TQLXRowsetRowValues& row,
                                          TQLXRowsetRow& block, bool& damaged, bool repair) {
  // The row values hold a stored count to the declared length, so the count
  // is read from the image: null byte, then the UInt16 character count.
  const std::span<UInt8> image = block.Image();
  const Int32 offset = column.RowOffset();
  if (offset < 0 || static_cast<std::size_t>(offset) + 3 > image.size()) return;
  UInt8* area = image.data() + offset;
  if (area[0] == 0) return;
  const Int32 stored = area[1] | (area[2] << 8);
  const Int32 length = std::max(column.Length(), 0);
  if (stored <= length) return;
  damaged = true;
  ReportTableError(FormatText("Invalid string column size in the row %s (%s)",
                              {PrimaryKeyText(row), std::to_string(stored)}),
                   &column, repair);
  if (!repair) return;
  // The characters stay where they are: the first length of them are kept.
  area[1] = static_cast<UInt8>(length & 0xFF);
  area[2] = static_cast<UInt8>((length >> 8) & 0xFF);
  block.SetDirty();
}

void TQLXTableManager::ClearBlobReferences(TQLXRowsetRowValues& row, TQLXRowsetRow& block) {
  TQLXColumns& columns = table_.Columns();
  for (Int32 c = 0; c < columns.Count(); ++c) {
    TQLXColumn& column = *columns.GetItem(c);
    if (column.Computed() || column.DataType() != DT_BLOB) continue;
    TQLXRowValue* value = row.ValueOf(column);
    if (value == nullptr || value->GetBlobBlock() == 0) continue;
    value->SetBlobBlock(0);
    value->SetBlobSize(0);
    block.SetDirty();
  }
}

void TQLXTableManager::VerifyBlobReference(TQLXColumn& column, TQLXRowsetRowValues& row,
                                           TQLXRowsetRow& block, TQLXSparseBitmap& claimed,
                                           bool& damaged, bool repair) {
  TQLXRowValue* value = row.ValueOf(column);
  if (value == nullptr) return;
  const Int32 first = value->GetBlobBlock();
  if (first == 0) return;
  auto report = [&](const char* format, Int32 found) {
    damaged = true;
    ReportTableError(FormatText(format, {PrimaryKeyText(row), std::to_string(found)}), &column,
                     repair);
  };
  auto clearReference = [&] {
    if (!repair) return;
    value->SetBlobBlock(0);
    value->SetBlobSize(0);
    block.SetDirty();
  };
  const Int32 blockCount = blob_ ? blob_->GetBlockCount() : 0;
  if (first < 0 || first > blockCount || claimed.GetBit(first)) {
    report("Invalid BLOB block number in the row %s (%s)", first);
    clearReference();
    return;
  }
  claimed.SetBit(first);
  const TQLXBlobManager::TQLXBlobBlockInfo info = blob_->ReadBlockInfo(first);
  if (info.Type != blob_block::TYPE_FIRST) {
    report("Invalid BLOB block number in the row %s (%s)", info.Type);
    clearReference();
    return;
  }
  // The value's blocks are the row's; with a repair, whatever is linked
  // beyond its end is cut off, to be freed.
  blob_->MarkChain(first, claimed, repair);
  const Int32 size = value->GetBlobSize();
  const Int32 version = block.Version();
  if (size == 0 || info.OwnerStamp < version) return;
  if (info.OwnerStamp != version) {
    report("Invalid BLOB row version in the row %s (%s)", info.OwnerStamp);
    if (repair) blob_->SetBlockOwnerStamp(first, version);
  } else if (info.TotalSize != size) {
    report("Invalid BLOB size in the row %s (%s)", info.TotalSize);
    if (repair) {
      value->SetBlobSize(info.TotalSize);
      block.SetDirty();
    }
  }
}

// ----- Repair -----------------------------------------------------------------------

void TQLXTableManager::RemoveRowInRepair(TQLXRowValues& row, TQLXRowsetRow& block,
                                         Int32 rowNumber, const std::string& reason) {
  ReportTableError(FormatText("Row %s deleted (%s)", {PrimaryKeyText(row), reason}), nullptr,
                   true);
  if (removedRowSink_ != nullptr) removedRowSink_->RowRemoved(row, rowNumber, reason);
  block.SetStatus(rows_file::STATUS_DELETED);
  rows_->FreeBlock(block);
  rows_->DecrementRowCount();
}

void TQLXTableManager::RepairKeys(std::vector<std::pair<Int32, Int32>>& liveRows,
                                  bool& damaged) {
  std::vector<Int32> keys;
  for (Int32 i = 0; i < GetIndexes().Count(); ++i) {
    if (IsKeyIndex(IndexAt(i))) keys.push_back(i);
  }
  if (keys.empty()) return;
  for (Int32 k : keys) {
    Session().VerifyStatus(0, TableTypeName(), TableName(),
                           FormatText("Rebuilding index %s", {IndexAt(k).Name()}));
    EmptyTableIndex(k);
  }
  std::sort(liveRows.begin(), liveRows.end());

  auto values =
      TQLXRowValues::Create<TQLXRowsetRowValues>(rows_->CharacterSet(), table_.Columns(), *this);
  bool removed = false;
  for (const auto& [rowId, rowNumber] : liveRows) {
    TQLXRowRef ref = rows_->GetBlock(rowNumber, false, 0, TQLXReadDirection::None);
    values->SetRow(ref.Get());
    try {
      for (Int32 k : keys) {
        const TQLXConstraint* constraint = IndexAt(k).GetConstraint();
        try {
          if (constraint != nullptr) {
            CheckKey(*IndexAt(k).GetConstraint(), *values, rowNumber, TQLXConstraintCheck::Insert);
          }
        } catch (const EQLXException& e) {
          if (!IsViolationOf(e, constraint)) throw;
          damaged = true;
          removed = true;
          rowsDeleted_ = true;
          RemoveRowInRepair(*values, *ref, rowNumber, e.ErrorMsg());
          break;
        }
      }
      if (ref->Status() != rows_file::STATUS_DELETED) {
        for (Int32 k : keys) InsertIndexKey(*values, rowNumber, k);
      }
    } catch (...) {
      values->SetRow(nullptr);
      throw;
    }
    values->SetRow(nullptr);
  }
  for (Int32 i = 0; i < GetIndexes().Count(); ++i) {
    TQLXIndex& index = IndexAt(i);
    if (IsKeyIndex(index)) {
      index.SetNeedsRepair(false);
    } else if (removed) {
      index.SetNeedsRepair(true);
    }
  }
  MarkHeadersDirty();
}

void TQLXTableManager::MarkEveryIndexForRepair() {
  for (Int32 i = 0; i < GetIndexes().Count(); ++i) IndexAt(i).SetNeedsRepair(true);
}

bool TQLXTableManager::RebuildDamagedIndexes() {
  // One run over the indexes marked for repair; false when stopped.
  auto run = [this] {
    for (Int32 i = 0; i < GetIndexes().Count(); ++i) {
      TQLXIndex& index = IndexAt(i);
      if (!index.NeedsRepair()) continue;
      Session().VerifyStatus(0, TableTypeName(), TableName(),
                             FormatText("Rebuilding index %s", {index.Name()}));
      EmptyTableIndex(i);
      if (!RebuildTableIndex(i, true)) return false;
      index.SetNeedsRepair(false);
    }
    return true;
  };
  bool anyDropped = false;
  bool retried = false;
  bool goOn = true;
  while (true) {
    rowsDropped_ = false;
    try {
      goOn = run();
    } catch (...) {
      // A damage the rebuild itself trips over: start from an empty index
      // file, once.
      if (retried) throw;
      retried = true;
      index_->Empty();
      MarkEveryIndexForRepair();
      continue;
    }
    if (!goOn || !rowsDropped_) break;
    // A row dropped by one index's build still has its keys in the indexes
    // built before it and in those that needed no repair: build them all
    // again without it. Each run has fewer rows, so the runs end.
    anyDropped = true;
    MarkEveryIndexForRepair();
  }
  rowsDropped_ = rowsDropped_ || anyDropped;
  if (goOn) index_->DeleteOldCopy();
  return goOn;
}

}  // namespace qlx
