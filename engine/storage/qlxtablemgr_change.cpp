// Change records, BLOB values and entries of the published-updates log of the
// table manager.
//
// A change record, before compression (integers little-endian; a text is a
// 32-bit character count and the characters in the database's character set;
// a value is its own stream form: NULL flag byte, then the datum):
//   Int32 N; N texts: the identifiers of a loaded change being applied, then
//   the table's PublishID; Int32 operation (1 insert, 2 update, 3 delete);
//   Int64 sequence (a unique timestamp, also the log's last sequence);
//   update and delete: Int32 K and K key entries, the primary key's columns
//   of the row as stored before the change;
//   insert and update: Int32 M and M column entries, the new values in column
//   order (never a hidden column).
//   An entry is: column name (text), Int32 data type, Int32 subtype, value.
//
// Compressed data that fails to inflate is an error (1201), never a shorter
// value: whatever was inflated before the failure is dropped. Reading a record
// back checks every count and length against the bytes left before it sizes
// anything, so a cut or forged record raises 601 and allocates nothing large.
#include <memory>
#include <string>

#include "qlxcolumn.h"
#include "qlxerror.h"
#include "qlxindex.h"
#include "qlxstring.h"
#include "qlxstrutil.h"
#include "qlxtable.h"
#include "qlxtablemgr.h"
#include "qlxtype.h"

namespace qlx {

namespace {

// The smallest a column entry can be: an empty name, two integers and a NULL flag.
constexpr Int32 MIN_ENTRY_SIZE = 4 + 4 + 4 + 1;
// The smallest an identifier can be: an empty text.
constexpr Int32 MIN_TEXT_SIZE = 4;

// Compresses source (from its start) at level into target, emptied first.
void CompressInto(TQLXCompressionManager& compressor, TQLXMemoryStream& source,
                  TQLXMemoryStream& target, Int32 level) {
  compressor.SetCompressionLevel(level);
  source.SetPosition(0);
  target.SetSize(0);
  compressor.Compress(source, target);
  target.SetPosition(0);
}

// Decompresses source into target, emptied first; an empty source gives an
// empty target without asking the decompressor. A failure leaves target empty.
void DecompressInto(TQLXCompressionManager& decompressor, TQLXMemoryStream& source,
                    TQLXMemoryStream& target) {
  target.SetSize(0);
  if (source.Size() > 0) {
    try {
      source.SetPosition(0);
      decompressor.Decompress(source, target);
    } catch (...) {
      target.SetSize(0);
      throw;
    }
  }
  target.SetPosition(0);
}

// The 32-bit integer at the stream's position, which stays.
Int32 PeekInteger(TQLXMemoryStream& source) {
  const Int64 at = source.GetPosition();
  const Int32 value = source.ReadInteger();
  source.SetPosition(at);
  return value;
}

void WriteEntry(TQLXMemoryStream& record, const TQLXRowValue& value) {
  const TQLXColumn& column = value.Column();
  record.WriteString(column.Name());
  record.WriteInteger(column.DataType());
  record.WriteInteger(column.SubType());
  value.SaveToStream(record);
}

}  // namespace

// ---------------------------------------------------------------------------
// Change records

TQLXCompressionManager& TQLXTableManager::Compressor() {
  if (!compressor_) compressor_ = std::make_unique<TQLXCompressionManager>();
  return *compressor_;
}

void TQLXTableManager::WriteChangeRecord(Int32 rowNumber, TQLXRowValues& row, Int32 operation) {
  if (!IsPublished() || !publish_) return;
  TQLXMemoryStream record(rows_->CharacterSet());
  record.SetGranularity(table_.PublishBlockSize());
  record.WriteInteger(static_cast<Int32>(loadedPublishIDs_.size()) + 1);
  for (const std::string& identifier : loadedPublishIDs_) record.WriteString(identifier);
  record.WriteString(table_.PublishID());
  record.WriteInteger(operation + 1);
  const Int64 sequence = Session().NextTimestamp().Value;
  publish_->SetLastSequence(sequence);
  record.WriteInt64(sequence);

  if (operation != CHANGE_INSERT) {
    // The key the other database finds the row by: the values stored before
    // this change, whatever the new row says.
    const TQLXIndex* primaryKey = nullptr;
    for (Int32 i = 0; i < GetIndexes().Count() && primaryKey == nullptr; ++i) {
      if (GetIndexes().GetItem(i)->PrimaryKeyIndex()) primaryKey = GetIndexes().GetItem(i);
    }
    if (primaryKey == nullptr) RaiseMetadataError("The primary key index is missing");
    TQLXRowRef stored = GetRowBuffer(rowNumber, false);
    auto storedValues =
        TQLXRowValues::Create<TQLXRowsetRowValues>(rows_->CharacterSet(), table_.Columns(), *this);
    storedValues->SetRow(stored.Get());
    TQLXIndexColumns& keyColumns = primaryKey->IndexColumns();
    record.WriteInteger(keyColumns.Count());
    for (Int32 i = 0; i < keyColumns.Count(); ++i) {
      const TQLXRowValue* value = IndexColumnValue(*storedValues, *keyColumns.GetItem(i));
      if (value == nullptr) RaiseMetadataError("A primary key column is missing");
      WriteEntry(record, *value);
    }
    storedValues->SetRow(nullptr);
    ReleaseRowBuffer(stored);
  }

  if (operation != CHANGE_DELETE) {
    const bool changedOnly = table_.PublishValue() == 0;
    const Int32 countAt = record.Position();
    record.WriteInteger(0);
    Int32 count = 0;
    for (Int32 i = 0; i < row.Count(); ++i) {
      const TQLXRowValue& value = row.Value(i);
      if (value.Column().Hidden() || (changedOnly && !value.Modified())) continue;
      WriteEntry(record, value);
      ++count;
    }
    const Int32 end = record.Position();
    record.SetPosition(countAt);
    record.WriteInteger(count);
    record.SetPosition(end);
  }
  AppendPublishedUpdate(record, table_.PublishCompression());
}

void TQLXTableManager::RaiseCorruptChangeRecord(const std::string& reason) const {
  RaiseError(ecFileCorrupt, FormatText("The %s %s is corrupt (%s)",
                                       {TableTypeName(), TableName(), "Invalid change record: " + reason}));
}

void TQLXTableManager::ReadChangeColumn(TQLXMemoryStream& source, TQLXChangeColumn& column) const {
  const Int32 charSize = DataTypeStorageSize(source.CharacterSet(), DT_CHAR, 1);
  const auto need = [&](Int64 bytes, const char* what) {
    if (bytes < 0 || bytes > source.GetRemaining()) {
      RaiseCorruptChangeRecord(FormatText("%s of %s bytes with %s bytes left",
                                          {what, std::to_string(bytes),
                                           std::to_string(source.GetRemaining())}));
    }
  };
  need(4, "column name length");
  need(4 + static_cast<Int64>(PeekInteger(source)) * charSize, "column name");
  source.ReadString(column.Name);
  need(8, "column type");
  column.DataType = source.ReadInteger();
  column.SubType = source.ReadInteger();
  if (column.DataType <= DT_NONE || column.DataType > DT_LAST) {
    RaiseCorruptChangeRecord("unknown data type " + std::to_string(column.DataType));
  }
  need(1, "NULL flag");
  const bool isNull = source.Memory()[source.Position()] != 0;
  if (!isNull) {
    const Int64 afterFlag = source.GetPosition() + 1;
    if (column.DataType == DT_CHAR || column.DataType == DT_BYTE || column.DataType == DT_BLOB) {
      source.SetPosition(afterFlag);
      need(4, "value length");
      const Int32 length = PeekInteger(source);
      const Int32 unit = column.DataType == DT_CHAR ? charSize : 1;
      need(length < 0 ? -1 : 4 + static_cast<Int64>(length) * unit, "value");
    } else {
      source.SetPosition(afterFlag);
      need(DataTypeStorageSize(source.CharacterSet(), column.DataType, 0), "value");
    }
    source.SetPosition(afterFlag - 1);
  }
  column.Value = TQLXContainedValue::Create(source.CharacterSet());
  column.Value->SetDataType(column.DataType);
  column.Value->SetSubType(column.SubType);
  column.Value->LoadFromStream(source);
}

void TQLXTableManager::ReadChangeRecord(TQLXMemoryStream& source, TQLXChangeRecord& record) {
  record = TQLXChangeRecord{};
  source.SetPosition(0);
  // A count may promise no more entries than the bytes left could hold.
  const auto readCount = [&](Int32 minimum, Int32 entrySize, const char* what) {
    if (source.GetRemaining() < 4) RaiseCorruptChangeRecord(FormatText("%s count missing", {what}));
    const Int32 count = source.ReadInteger();
    if (count < minimum || count > source.GetRemaining() / entrySize) {
      RaiseCorruptChangeRecord(FormatText("%s count %s with %s bytes left",
                                          {what, std::to_string(count),
                                           std::to_string(source.GetRemaining())}));
    }
    return count;
  };
  try {
    const Int32 identifiers = readCount(1, MIN_TEXT_SIZE, "identifier");
    const Int32 charSize = DataTypeStorageSize(source.CharacterSet(), DT_CHAR, 1);
    record.Identifiers.resize(static_cast<std::size_t>(identifiers));
    for (std::string& identifier : record.Identifiers) {
      const Int32 length = source.GetRemaining() >= 4 ? PeekInteger(source) : -1;
      if (length < 0 || 4 + static_cast<Int64>(length) * charSize > source.GetRemaining()) {
        RaiseCorruptChangeRecord("identifier cut short");
      }
      source.ReadString(identifier);
    }
    if (source.GetRemaining() < 12) RaiseCorruptChangeRecord("operation or sequence missing");
    record.Operation = source.ReadInteger();
    record.Sequence = source.ReadInt64();
    if (record.Operation < CHANGE_INSERT + 1 || record.Operation > CHANGE_DELETE + 1) {
      RaiseCorruptChangeRecord("unknown operation " + std::to_string(record.Operation));
    }
    if (record.Operation != CHANGE_INSERT + 1) {
      record.KeyColumns.resize(static_cast<std::size_t>(readCount(0, MIN_ENTRY_SIZE, "key column")));
      for (TQLXChangeColumn& column : record.KeyColumns) ReadChangeColumn(source, column);
    }
    if (record.Operation != CHANGE_DELETE + 1) {
      record.Columns.resize(static_cast<std::size_t>(readCount(0, MIN_ENTRY_SIZE, "column")));
      for (TQLXChangeColumn& column : record.Columns) ReadChangeColumn(source, column);
    }
    if (source.GetRemaining() != 0) {
      RaiseCorruptChangeRecord(std::to_string(source.GetRemaining()) + " bytes after the record");
    }
  } catch (...) {
    record = TQLXChangeRecord{};
    throw;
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
    DecompressInto(Compressor(), stored, stream);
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
    stored.SetGranularity(table_.BlobBlockSize());
    CompressInto(Compressor(), stream, stored, compression);
    blob_->ReplaceBlob(ownerStamp, block, stored);
    size = stored.Size();
    return;
  }
  // An emptied value still replaces the chain it had.
  if (stream.Size() > 0 || block > 0) {
    stream.SetPosition(0);
    blob_->ReplaceBlob(ownerStamp, block, stream);
  }
  size = stream.Size();
}

void TQLXTableManager::GiveUpBlob(Int32 ownerStamp, Int32 block) {
  if (block > 0 && HasBlobColumns() && blob_) blob_->DeferFree(block, ownerStamp);
}

void TQLXTableManager::ReadPublishedUpdate(Int32& blockNumber, TQLXMemoryStream& target,
                                           bool compressed) {
  if (!IsPublished() || !publish_) return;
  if (compressed) {
    TQLXMemoryStream stored(rows_->CharacterSet());
    publish_->ReadEntry(blockNumber, stored);
    DecompressInto(Compressor(), stored, target);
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
    compressed.SetGranularity(table_.PublishBlockSize());
    CompressInto(Compressor(), source, compressed, level);
    publish_->AppendEntry(compressed);
    return;
  }
  source.SetPosition(0);
  publish_->AppendEntry(source);
}

// ---------------------------------------------------------------------------
// Row and key reads

template <typename Move>
void TQLXTableManager::MoveUntilSettled(Move move) {
  bool aborted = false;
  move(aborted);
  while (aborted) {
    const TQLXChangeCheck check = HasChanged(false);
    move(aborted);
  }
}

bool TQLXTableManager::ReadRow(Int32 rowNumber, TQLXRowsetRow& rowBuffer) {
  if (rowNumber < 1 || rowNumber > GetLastRowNumber()) return false;
  MoveUntilSettled([&](bool& aborted) {
    TQLXRowRef ref = rows_->GetBlockChecked(rowNumber, false, 0, TQLXReadDirection::None, aborted,
                                            TQLXBlockAccess::Read);
    if (aborted) return;
    rowBuffer.Assign(*ref);
    // The copy is the buffer's own: a caller may have bound values to its
    // writable bytes once and read row after row into it, and a row shown
    // where the file or its stored pages keep it would leave them stale.
    (void)rowBuffer.Image();
  });
  return true;
}

bool TQLXTableManager::FetchFirstIndexRow(TQLXRowsetRow& rowBuffer, Int32 index) {
  TQLXIndexNavigator& navigator = IndexNavigator(index);
  bool found = false;
  MoveUntilSettled([&](bool& aborted) { found = navigator.First(aborted); });
  return found && ReadRow(navigator.GetCurrentRow(), rowBuffer);
}

bool TQLXTableManager::FetchNextIndexRow(TQLXRowsetRow& rowBuffer, Int32 index) {
  TQLXIndexNavigator& navigator = IndexNavigator(index);
  MoveUntilSettled([&](bool& aborted) { navigator.Next(aborted); });
  return !navigator.IsEOF() && ReadRow(navigator.GetCurrentRow(), rowBuffer);
}

void TQLXTableManager::FetchCurrentIndexRow(TQLXRowsetRow& rowBuffer, Int32 index) {
  ReadRow(IndexNavigator(index).GetCurrentRow(), rowBuffer);
}

bool TQLXTableManager::FindRowByKey(TQLXRowsetRow& rowBuffer, TQLXRowValues& row, bool copyRow,
                                    Int32 index) {
  // The key carries no row id, so it sorts before every entry of its value:
  // an entry search would stop at the end of the leaf before the one where
  // those entries begin. The first entry not below the values is the row.
  LoadKey(row, index, false);
  TQLXIndexNavigator& navigator = IndexNavigator(index);
  Int32 comparison = 1;
  MoveUntilSettled([&](bool& aborted) {
    comparison = navigator.FindNearest(GetKeyBuffer(index), 0, aborted, false);
  });
  if (comparison != 0 || navigator.GetCurrentRow() <= 0) return false;
  if (copyRow) ReadRow(navigator.GetCurrentRow(), rowBuffer);
  return true;
}

bool TQLXTableManager::HasIndexEntry(TQLXRowValues& row, Int32 rowNumber, Int32 index) {
  LoadKey(row, index, true);
  return IndexNavigator(index).HasEntry(GetKeyBuffer(index), rowNumber);
}

bool TQLXTableManager::HasTextIndexEntries(TQLXRowValues& row, Int32 rowNumber, Int32 index) {
  // Every word must have its entry: a check of the last word alone would pass
  // a row whose other words were lost from the index.
  const std::unique_ptr<TQLXWordList> words = GetIndexWords(row, index);
  TQLXIndexKeyValues& key = GetKeyBuffer(index);
  TQLXIndexNavigator& navigator = IndexNavigator(index);
  const Int32 rowId = row[0].IsNull() ? 0 : row[0].GetAsInteger();
  for (Int32 i = 0; i < words->Count(); ++i) {
    key[0].SetAsString(words->Word(i).Text());
    key.SetRowId(rowId);
    if (!navigator.HasEntry(key, rowNumber)) return false;
  }
  return true;
}

}  // namespace qlx
