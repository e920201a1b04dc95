// Row writes, row buffers, index keys, BLOB values and log entries of the
// table manager.
//
// The row writes here are the physical core only: under the transaction
// lock, with the files revalidated, a new row gets its row id, version and
// DEFAULT values, every index gets its keys, and the write is flushed under
// the write lock (inside a transaction only the change counters rise, and a
// new row stays locked to the transaction's end). NOT NULL and key
// constraints, identity and generated columns and change records are not
// applied yet; they come with the constraint checks, which replace these
// three functions.
//
// When a write fails after the row or its keys reached the block cache, the
// unwritten changes of every file are dropped (outside a transaction), so a
// half-made row never reaches the disk with a later flush. Inside a
// transaction its rollback does the same.
#include <memory>
#include <string>

#include "qlxcolumn.h"
#include "qlxcompressmgr.h"
#include "qlxdbhost.h"
#include "qlxindex.h"
#include "qlxstrutil.h"
#include "qlxtable.h"
#include "qlxtablemgr.h"

namespace qlx {

namespace {

// Compresses source (from its start) at level into target, emptied first.
void CompressInto(TQLXMemoryStream& source, TQLXMemoryStream& target, Int32 level) {
  TQLXCompressionManager compressor;
  compressor.SetCompressionLevel(level);
  source.SetPosition(0);
  target.SetSize(0);
  compressor.Compress(source, target);
  target.SetPosition(0);
}

// Decompresses source into target, emptied first; an empty source gives an
// empty target without asking the decompressor.
void DecompressInto(TQLXMemoryStream& source, TQLXMemoryStream& target) {
  target.SetSize(0);
  if (source.Size() > 0) {
    TQLXCompressionManager decompressor;
    source.SetPosition(0);
    decompressor.Decompress(source, target);
  }
  target.SetPosition(0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Row writes

void TQLXTableManager::InsertRow(TQLXRowValues& newRow, Int32& rowNumber, Int32& version,
                                 Int32& updateCount, bool keepRowId) {
  TQLXObjectLock transaction(*this, TQLXConfigLockType::Transaction);
  Revalidate();
  version = rows_->NextRowVersion();
  if (!keepRowId) newRow[0].SetAsInteger(rows_->NextRowID());
  ApplyDefaults(newRow);
  WriteGuarded([&] {
    navigator_->InsertRow(version, newRow, updateCount, rowNumber);
    for (Int32 index = 0; index < GetIndexes().Count(); ++index) {
      if (IndexNavigator(index).Layout().TextIndex()) {
        InsertTextIndexKeys(newRow, rowNumber, index);
      } else {
        InsertIndexKey(newRow, rowNumber, index);
      }
    }
    newRow.ClearModified();
    FlushRowWrite();
  });
  if (InTransaction()) HoldInsertedRow(rowNumber);
}

void TQLXTableManager::UpdateRow(TQLXRowValues& newRow, Int32 rowNumber, Int32 /*version*/,
                                 Int32& updateCount) {
  TQLXObjectLock transaction(*this, TQLXConfigLockType::Transaction);
  Revalidate();
  StandOnRow(rowNumber);
  TQLXRowValues& stored = navigator_->CurrentValues();
  WriteGuarded([&] {
    // Every key of the row is replaced; the stored row's keys come out first.
    for (Int32 index = 0; index < GetIndexes().Count(); ++index) {
      if (IndexNavigator(index).Layout().TextIndex()) {
        DeleteTextIndexKeys(stored, rowNumber, index);
        InsertTextIndexKeys(newRow, rowNumber, index);
      } else {
        DeleteIndexKey(stored, rowNumber, index);
        InsertIndexKey(newRow, rowNumber, index);
      }
    }
    navigator_->UpdateRow(newRow, rowNumber, updateCount);
    newRow.ClearModified();
    FlushRowWrite();
  });
}

void TQLXTableManager::DeleteRow(TQLXRowValues& row, Int32 rowNumber, Int32 /*version*/,
                                 Int32& updateCount) {
  TQLXObjectLock transaction(*this, TQLXConfigLockType::Transaction);
  Revalidate();
  StandOnRow(rowNumber);
  WriteGuarded([&] {
    for (Int32 index = 0; index < GetIndexes().Count(); ++index) {
      if (IndexNavigator(index).Layout().TextIndex()) {
        DeleteTextIndexKeys(row, rowNumber, index);
      } else {
        DeleteIndexKey(row, rowNumber, index);
      }
    }
    navigator_->DeleteRow(rowNumber, updateCount);
    row.ClearModified();
    FlushRowWrite();
  });
}

void TQLXTableManager::FlushRowWrite() {
  TQLXObjectLock write(*this, TQLXConfigLockType::Write);
  if (!HeldExclusively()) FlushBuffers(Host().Settings().ForceBufferFlush);
}

template <typename Write>
void TQLXTableManager::WriteGuarded(Write write) {
  try {
    write();
  } catch (...) {
    if (!InTransaction()) {
      for (TQLXTableFileManager* file : NeededFiles()) {
        try {
          file->DiscardChanges();
        } catch (...) {
          // The first failure is the one to report.
        }
      }
    }
    throw;
  }
}

void TQLXTableManager::ApplyDefaults(TQLXRowValues& row) {
  TQLXColumns& columns = table_.Columns();
  if (!columns.HasDefaultColumns()) return;
  TQLXSelectedColumns& defaults = columns.GetDefaultColumns();
  TQLXEvaluatorContext context = Context();
  context.CurrentRow = &row;
  TQLXContextScope scope(Evaluator(), context);
  for (Int32 i = 0; i < defaults.Count(); ++i) {
    TQLXColumn& column = *defaults.GetItem(i);
    TQLXRowValue* value = row.ValueOf(column);
    if (value == nullptr || !value->IsNull() || column.DefaultExpr() == nullptr) continue;
    Evaluator().Evaluate(*column.DefaultExpr(), *value);
  }
}

// ---------------------------------------------------------------------------
// Row buffers and positioning

std::unique_ptr<TQLXRowsetRow> TQLXTableManager::NewRowBuffer() {
  return rows_->CreateBlockBuffer();
}

TQLXRowRef TQLXTableManager::GetRowBuffer(Int32 rowNumber, bool readAhead) {
  return rows_->GetBlock(rowNumber, readAhead, readAhead ? rows_->GetReadAheadCount() : 0,
                         readAhead ? TQLXReadDirection::Forward : TQLXReadDirection::None);
}

void TQLXTableManager::ReleaseRowBuffer(TQLXRowRef& buffer) { buffer.Release(); }

void TQLXTableManager::StandOnRow(Int32 rowNumber) {
  if (navigator_->GetCurrentRow() == rowNumber) return;
  // A move past the end stops on the last row: never write over that one.
  if (rowNumber >= 1 && rowNumber <= GetLastRowNumber()) GotoRow(rowNumber);
  if (navigator_->GetCurrentRow() != rowNumber) RaiseRowDeleted();
}

void TQLXTableManager::GotoRow(Int32 rowNumber) {
  bool aborted = false;
  navigator_->GoToRow(rowNumber, 0, aborted);
  // An abort means another process changed the table and the cache was
  // dropped. The move is made again under the read lock, which keeps other
  // processes from writing meanwhile: a busy writer cannot make it start
  // over and over. (Under a lock this session holds already, nothing can
  // change, and the first move is not aborted.)
  while (aborted) {
    const TQLXChangeCheck check = HasChanged(false);
    navigator_->GoToRow(rowNumber, 0, aborted);
  }
}

// ---------------------------------------------------------------------------
// Index keys

TQLXRowValue* TQLXTableManager::IndexColumnValue(TQLXRowValues& row,
                                                const TQLXIndexColumn& indexColumn) {
  // By ID among the table's columns, which the row is built on: an index
  // column's cached column may belong to an older copy of the definition.
  auto* column = static_cast<TQLXColumn*>(table_.Columns().FindByID(indexColumn.ColumnID(), false));
  return column != nullptr ? row.ValueOf(*column) : nullptr;
}

void TQLXTableManager::LoadKey(TQLXRowValues& row, Int32 index, bool withRowId) {
  TQLXIndexKeyValues& key = GetKeyBuffer(index);
  TQLXIndexColumns& columns = GetIndexes().GetItem(index)->IndexColumns();
  if (!key.Owning()) key.FreeValues();
  for (Int32 i = 0; i < columns.Count(); ++i) {
    TQLXRowValue* value = IndexColumnValue(row, *columns.GetItem(i));
    if (value == nullptr) RaiseMetadataError("The index column of index " + key.Layout().IndexName() + " is missing");
    if (key.Owning()) {
      key[i].Assign(*value);
    } else {
      key.Add(*value);
    }
  }
  // A primary key is unique by its values: its entries carry no row id.
  const bool rowIdKept = withRowId && !key.Layout().UniqueLayout() && !row[0].IsNull();
  key.SetRowId(rowIdKept ? row[0].GetAsInteger() : 0);
}

void TQLXTableManager::InsertIndexKey(TQLXRowValues& row, Int32 rowNumber, Int32 index) {
  LoadKey(row, index, true);
  IndexNavigator(index).InsertKey(GetKeyBuffer(index), rowNumber);
}

void TQLXTableManager::DeleteIndexKey(TQLXRowValues& row, Int32 rowNumber, Int32 index) {
  LoadKey(row, index, true);
  IndexNavigator(index).DeleteKey(GetKeyBuffer(index));
  (void)rowNumber;
}

void TQLXTableManager::InsertTextIndexKeys(TQLXRowValues& row, Int32 rowNumber, Int32 index) {
  ForEachIndexWord(row, index, [&](TQLXIndexKeyValues& key) {
    IndexNavigator(index).InsertKey(key, rowNumber);
  });
}

void TQLXTableManager::DeleteTextIndexKeys(TQLXRowValues& row, Int32 /*rowNumber*/,
                                           Int32 index) {
  ForEachIndexWord(row, index, [&](TQLXIndexKeyValues& key) {
    IndexNavigator(index).DeleteKey(key);
  });
}

template <typename Action>
void TQLXTableManager::ForEachIndexWord(TQLXRowValues& row, Int32 index, Action action) {
  TQLXIndex& definition = *GetIndexes().GetItem(index);
  TQLXIndexColumns& columns = definition.IndexColumns();
  TQLXRowValue* textValue = columns.Count() > 0 ? IndexColumnValue(row, *columns.GetItem(0)) : nullptr;
  if (textValue == nullptr || textValue->IsNull()) return;
  std::string text = textValue->GetAsString();
  if (TQLXColumn* filterColumn = definition.GetFilterTypeColumn()) {
    const TQLXRowValue* filter = row.ValueOf(*filterColumn);
    if (filter != nullptr && !filter->IsNull()) text = definition.FilterText(filter->GetAsString(), text);
  }
  const std::unique_ptr<TQLXWordList> words = definition.GetWords(text, false);
  TQLXIndexKeyValues& key = GetKeyBuffer(index);
  const Int32 rowId = row[0].IsNull() ? 0 : row[0].GetAsInteger();
  for (Int32 i = 0; words != nullptr && i < words->Count(); ++i) {
    key[0].SetAsString(words->Word(i).Text());
    key.SetRowId(rowId);
    action(key);
  }
}

// ---------------------------------------------------------------------------
// BLOB values and the published-updates log

void TQLXTableManager::ReadBlob(Int32 ownerStamp, Int32 block, TQLXMemoryStream& stream,
                                bool compressed) {
  stream.SetSize(0);
  if (!HasBlobColumns() || !blob_) return;
  if (compressed) {
    TQLXMemoryStream stored(rows_->CharacterSet());
    blob_->ReadBlob(ownerStamp, block, stored);
    DecompressInto(stored, stream);
    return;
  }
  blob_->ReadBlob(ownerStamp, block, stream);
  stream.SetPosition(0);
}

void TQLXTableManager::WriteBlob(void* /*context*/, Int32 ownerStamp, Int32& block, Int32& size,
                                 Int32 compression, TQLXMemoryStream& stream) {
  if (!HasBlobColumns() || !blob_) return;
  if (stream.Size() > 0 && compression > 0) {
    TQLXMemoryStream stored(rows_->CharacterSet());
    CompressInto(stream, stored, compression);
    blob_->WriteBlob(ownerStamp, block, stored);
    size = static_cast<Int32>(stored.Size());
    return;
  }
  // An emptied value still rewrites the chain it had.
  if (stream.Size() > 0 || block > 0) {
    stream.SetPosition(0);
    blob_->WriteBlob(ownerStamp, block, stream);
  }
  size = static_cast<Int32>(stream.Size());
}

void TQLXTableManager::ReadPublishedUpdate(Int32& blockNumber, TQLXMemoryStream& target,
                                           bool compressed) {
  if (!IsPublished() || !publish_) return;
  if (compressed) {
    TQLXMemoryStream stored(rows_->CharacterSet());
    publish_->ReadEntry(blockNumber, stored);
    DecompressInto(stored, target);
    return;
  }
  target.SetSize(0);
  publish_->ReadEntry(blockNumber, target);
  target.SetPosition(0);
}

void TQLXTableManager::AppendPublishedUpdate(TQLXMemoryStream& source, Int32 level) {
  if (!IsPublished() || !publish_) return;
  if (source.Size() > 0 && level > 0) {
    TQLXMemoryStream compressed(rows_->CharacterSet());
    CompressInto(source, compressed, level);
    publish_->AppendEntry(compressed);
    return;
  }
  source.SetPosition(0);
  publish_->AppendEntry(source);
}

}  // namespace qlx
