// Publishing a table, saving its log into an update file's section, and
// applying change records loaded from another database's update file.
//
// A saved section is the log's records in log order, each as Int32 n and n
// bytes: the record itself at compression 0 or below, else the record
// compressed on its own as one zlib stream. Applying a record finds its row
// by the primary key's values the record carries (the values stored before
// the change), so the two databases' row numbers and row ids never matter.
// The changes an applied record makes are logged with the record's manifest
// followed by this table's PublishID; a record whose manifest already holds
// this table's PublishID came from here and is skipped, so a change that
// travels A -> B -> A stops where it started.
#include <algorithm>
#include <memory>
#include <string>

#include "qlxcolumn.h"
#include "qlxcompressmgr.h"
#include "qlxdbhost.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxindex.h"
#include "qlxpubfile.h"
#include "qlxstring.h"
#include "qlxtable.h"
#include "qlxtablemgr.h"
#include "qlxtrigger.h"
#include "qlxtype.h"

namespace qlx {

namespace {

// Resets a flag and a list of the manager however the apply ends.
class TApplyingRecord {
 public:
  TApplyingRecord(TQLXTableManager& manager, std::vector<std::string> manifest)
      : manager_(manager) {
    manager_.SetLoadedPublishIDs(std::move(manifest));
    manager_.SetLoadingUpdates(true);
  }
  ~TApplyingRecord() {
    manager_.SetLoadingUpdates(false);
    manager_.SetLoadedPublishIDs({});
  }
  TApplyingRecord(const TApplyingRecord&) = delete;
  TApplyingRecord& operator=(const TApplyingRecord&) = delete;

 private:
  TQLXTableManager& manager_;
};

}  // namespace

// The time stamp of a decompressed change record: after the manifest's
// count and identifiers, the operation, then the Int64 stamp. Every length
// is checked against the bytes present; a record too short answers false.
bool ChangeRecordTimestamp(TQLXMemoryStream& record, Int64& stamp) {
  const Int32 charSize = DataTypeStorageSize(record.CharacterSet(), DT_CHAR, 1);
  record.SetPosition(0);
  if (record.GetRemaining() < 4) return false;
  const Int32 count = record.ReadInteger();
  if (count < 1 || count > record.GetRemaining() / 4) return false;
  for (Int32 i = 0; i < count; ++i) {
    if (record.GetRemaining() < 4) return false;
    const Int32 length = record.ReadInteger();
    if (length < 0 || static_cast<Int64>(length) * charSize > record.GetRemaining()) return false;
    record.SetPosition(record.GetPosition() + static_cast<Int64>(length) * charSize);
  }
  if (record.GetRemaining() < 12) return false;
  record.ReadInteger();
  stamp = record.ReadInt64();
  record.SetPosition(0);
  return true;
}

void TQLXTableManager::RaiseSaveUpdatesError(const std::string& detail) const {
  throw EQLXException(ecSaveUpdates, detail);
}

void TQLXTableManager::RaiseLoadUpdatesError(const std::string& detail) const {
  throw EQLXException(ecLoadUpdates, detail);
}

// ---------------------------------------------------------------------------
// Publish and unpublish

void TQLXTableManager::PublishTable(Int32 mode) {
  WithFileManagers([&] {
    // The files are read under the structure they were written with and
    // written back under the published one.
    std::vector<TQLXTableFileManager*> files = NeededFiles();
    for (TQLXTableFileManager* file : files) {
      file->InitializeHeader();
      file->Open();
    }
    const UInt32 oldChecksum = table_.StructureChecksum();
    table_.SetPublished(true);
    table_.SetPublishValue(mode);
    table_.UpdateStructureChecksum();
    AnnouncePublishing(oldChecksum, table_.StructureChecksum());
    publish_->InitializeHeader();
    if (publish_->FileExists()) publish_->Delete();
    publish_->OpenOrCreate(false);
    files.push_back(publish_.get());
    for (TQLXTableFileManager* file : files) file->MarkHeaderDirty();
    for (TQLXTableFileManager* file : files) file->Close();
  });
}

void TQLXTableManager::UnpublishTable() {
  WithFileManagers([&] {
    std::vector<TQLXTableFileManager*> files = NeededFiles();
    for (TQLXTableFileManager* file : files) {
      file->InitializeHeader();
      file->Open();
    }
    publish_->Close();
    const UInt32 oldChecksum = table_.StructureChecksum();
    table_.SetPublished(false);
    table_.UpdateStructureChecksum();
    AnnouncePublishing(oldChecksum, table_.StructureChecksum());
    // The log stays beside the table under its ".Old" name.
    publish_->SaveOldCopy(true);
    if (publish_->FileExists()) publish_->Delete();
    files.erase(std::remove(files.begin(), files.end(), publish_.get()), files.end());
    for (TQLXTableFileManager* file : files) file->MarkHeaderDirty();
    for (TQLXTableFileManager* file : files) file->Close();
  });
}

// ---------------------------------------------------------------------------
// Saving

Int64 TQLXTableManager::GetPublishedUpdatesSize() {
  if (!IsPublished() || !publish_) return 0;
  Revalidate();
  return static_cast<Int64>(table_.PublishBlockSize()) * publish_->GetBlockCount();
}

bool TQLXTableManager::SaveUpdatesSection(TQLXStream& target, Int64& done, Int32 compression,
                                          Int64& lastTimestamp, Int64 total) {
  if (!IsPublished() || !publish_)
    RaiseSaveUpdatesError(FormatText("The %s %s is not published", {TableTypeName(), TableName()}));
  try {
    TQLXObjectLock read(*this, TQLXConfigLockType::Read);
    Revalidate();
    const Int32 charset = rows_->CharacterSet();
    TQLXMemoryStream record(charset);
    TQLXMemoryStream packed(charset);
    TQLXMemoryStream length(-1);
    bool goOn = true;
    Int32 block = 1;
    while (block <= publish_->GetBlockCount()) {
      const Int32 first = block;
      ReadPublishedUpdate(block, record, table_.PublishCompression() > 0);
      Int64 stamp = 0;
      if (!ChangeRecordTimestamp(record, stamp)) RaiseCorruptChangeRecord("time stamp missing");
      lastTimestamp = stamp;
      TQLXMemoryStream* stored = &record;
      if (compression > 0) {
        Compressor().SetCompressionLevel(compression);
        record.SetPosition(0);
        packed.SetSize(0);
        Compressor().Compress(record, packed);
        stored = &packed;
      }
      length.SetSize(0);
      length.WriteInteger(stored->Size());
      if (target.Write(length.Memory(), 4) != 4 ||
          target.Write(stored->Memory(), stored->Size()) != stored->Size())
        RaiseSaveUpdatesError(FormatText("Error writing the %s %s to the update file",
                                         {TableTypeName(), TableName()}));
      done += static_cast<Int64>(block - first) * table_.PublishBlockSize();
      goOn = Session().Progress(
          total > 0 ? static_cast<Int32>(std::min<Int64>(done * 100 / total, 100)) : 100);
    }
    return goOn;
  } catch (const EQLXAbortException&) {
    throw;
  } catch (const EQLXException& error) {
    if (error.ErrorCode() == ecSaveUpdates) throw;
    RaiseSaveUpdatesError(FormatText("Unknown error occurred with the %s %s (%s)",
                                     {TableTypeName(), TableName(), error.ErrorMsg()}));
  } catch (const std::exception& error) {
    RaiseSaveUpdatesError(FormatText("Unknown error occurred with the %s %s (%s)",
                                     {TableTypeName(), TableName(), error.what()}));
  }
}

void TQLXTableManager::ClearPublishedUpdates() {
  if (!IsPublished() || !publish_) return;
  TQLXObjectLock write(*this, TQLXConfigLockType::Write);
  // Later stamps must still follow every record the log ever held.
  const Int64 last = publish_->LastSequence();
  publish_->Empty();
  publish_->SetLastSequence(last);
  FlushFiles({publish_.get()}, Host().Settings().ForceBufferFlush);
}

// ---------------------------------------------------------------------------
// Applying

Int32 TQLXTableManager::PrimaryKeyPosition() const {
  TQLXIndexes& indexes = table_.Indexes();
  for (Int32 i = 0; i < indexes.Count(); ++i)
    if (indexes.GetItem(i)->PrimaryKeyIndex()) return i;
  return -1;
}

void TQLXTableManager::BeginApplyUpdates(bool disableTriggers) {
  applyKeyIndex_ = PrimaryKeyPosition();
  if (applyKeyIndex_ < 0)
    RaiseLoadUpdatesError(FormatText("No primary key constraint present in the %s %s",
                                     {TableTypeName(), TableName()}));
  if (!disableTriggers) return;
  TQLXTriggers& triggers = table_.Triggers();
  for (Int32 i = 0; i < triggers.Count(); ++i) {
    TQLXTrigger& trigger = *triggers.GetItem(i);
    trigger.SaveEnabled();
    trigger.SetEnabled(false);
  }
}

void TQLXTableManager::EndApplyUpdates(bool restoreTriggers) {
  applyKeyIndex_ = -1;
  SetLoadedPublishIDs({});
  if (!restoreTriggers) return;
  TQLXTriggers& triggers = table_.Triggers();
  for (Int32 i = 0; i < triggers.Count(); ++i) triggers.GetItem(i)->RestoreEnabled();
}

std::string TQLXTableManager::ChangeKeyText(const TQLXChangeRecord& change) {
  std::string text;
  for (const TQLXChangeColumn& key : change.KeyColumns) {
    if (!text.empty()) text += ",";
    text += key.Value->IsNull() ? std::string("NULL") : key.Value->GetAsString();
  }
  return text;
}

void TQLXTableManager::LoadChangeColumns(std::vector<TQLXChangeColumn>& entries,
                                         TQLXRowValues& row) const {
  for (TQLXChangeColumn& entry : entries) {
    auto* column = static_cast<TQLXColumn*>(table_.Columns().FindByName(entry.Name, false));
    TQLXRowValue* value = column != nullptr && !column->Hidden() ? row.ValueOf(*column) : nullptr;
    // A column this table lacks fails the load: dropping its value would
    // make the two databases differ without a word.
    if (value == nullptr || column->DataType() != entry.DataType)
      RaiseLoadUpdatesError(FormatText(
          "Invalid or mismatched metadata for the %s %s in the %s %s in the update file",
          {"column", entry.Name, TableTypeName(), TableName()}));
    value->Assign(*entry.Value);
  }
}

void TQLXTableManager::ApplyUpdateRecord(TQLXMemoryStream& record, bool ignoreMissing) {
  try {
    TQLXChangeRecord change;
    ReadChangeRecord(record, change);
    for (const std::string& identifier : change.Identifiers)
      if (identifier == table_.PublishID() && !identifier.empty()) return;
    TApplyingRecord applying(*this, change.Identifiers);
    ApplyChange(change, ignoreMissing);
  } catch (const EQLXAbortException&) {
    throw;
  } catch (const EQLXException& error) {
    if (error.ErrorCode() == ecLoadUpdates) throw;
    RaiseLoadUpdatesError(FormatText("Unknown error occurred with the %s %s (%s)",
                                     {TableTypeName(), TableName(), error.ErrorMsg()}));
  } catch (const std::exception& error) {
    RaiseLoadUpdatesError(FormatText("Unknown error occurred with the %s %s (%s)",
                                     {TableTypeName(), TableName(), error.what()}));
  }
}

void TQLXTableManager::ApplyChange(TQLXChangeRecord& change, bool ignoreMissing) {
  const Int32 operation = change.Operation - 1;
  const auto rowOperation = static_cast<TQLXRowOperation>(operation);
  const Int32 charset = rows_->CharacterSet();
  // The record's first section (the new values of an insert, the key of an
  // update or delete) stays in recordValues across retries.
  std::unique_ptr<TQLXRowsetRow> recordBuffer = NewRowBuffer();
  auto recordValues = TQLXRowValues::Create<TQLXRowsetRowValues>(charset, table_.Columns(), *this);
  recordValues->SetRow(recordBuffer.get());
  recordValues->SetAllNull();
  recordValues->ClearModified();
  LoadChangeColumns(operation == CHANGE_INSERT ? change.Columns : change.KeyColumns,
                    *recordValues);
  std::unique_ptr<TQLXRowsetRow> rowBuffer = NewRowBuffer();
  auto rowValues = TQLXRowValues::Create<TQLXRowsetRowValues>(charset, table_.Columns(), *this);

  TQLXTriggers& triggers = table_.Triggers();
  const auto fire = [&](bool before, TQLXRowValues* oldRow, TQLXRowValues* newRow) {
    bool abort = false;
    TQLXReferencedTriggers& list = before ? triggers.GetBeforeLoadUpdateTriggers()
                                          : triggers.GetAfterLoadUpdateTriggers();
    if (list.Count() == 0) return false;
    if (before)
      FireBeforeTriggers(oldRow, newRow, TQLXTriggerEvent::LoadUpdate, rowOperation, abort);
    else
      FireAfterTriggers(oldRow, newRow, TQLXTriggerEvent::LoadUpdate, rowOperation, abort);
    return abort;
  };
  // The stored row of the record's key: false when there is none.
  Int32 rowNumber = 0;
  const auto findRow = [&] {
    rowValues->SetRow(nullptr);
    if (!FindRowByKey(*rowBuffer, *recordValues, true, applyKeyIndex_)) return false;
    rowNumber = IndexNavigator(applyKeyIndex_).GetCurrentRow();
    rowValues->SetRow(rowBuffer.get());
    rowValues->ClearModified();
    return true;
  };

  const Int32 retryLimit = std::max(Host().Settings().RecordLockRetryCount, 1);
  for (Int32 retries = 0;; ++retries) {
    TQLXRowValues* newRow = operation == CHANGE_DELETE ? nullptr : recordValues.get();
    try {
      Int32 number = 0, version = 0, updateCount = 0;
      if (operation == CHANGE_INSERT) {
        if (fire(true, nullptr, recordValues.get())) return;
        InsertRowWithTriggers(*recordValues, number, version, updateCount, false);
        fire(false, nullptr, recordValues.get());
        return;
      }
      if (fire(true, nullptr, newRow)) return;
      if (!findRow()) {
        if (operation == CHANGE_DELETE || ignoreMissing) return;
        RaiseLoadUpdatesError(
            FormatText("No row found in the %s %s with the primary key values of %s",
                       {TableTypeName(), TableName(), ChangeKeyText(change)}));
      }
      version = rowBuffer->Version();
      updateCount = rowBuffer->UpdateCount();
      if (operation == CHANGE_UPDATE) {
        newRow = rowValues.get();
        LoadChangeColumns(change.Columns, *rowValues);
        UpdateRowWithTriggers(this, *rowValues, rowNumber, version, updateCount);
        fire(false, nullptr, rowValues.get());
      } else {
        DeleteRowWithTriggers(this, *rowValues, rowNumber, version, updateCount);
        fire(false, rowValues.get(), nullptr);
      }
      return;
    } catch (const EQLXAbortException&) {
      throw;
    } catch (const EQLXException& error) {
      if (triggers.GetErrorLoadUpdateTriggers().Count() == 0) throw;
      bool retry = false, abort = false;
      if (!FireErrorTriggers(error, nullptr, newRow, TQLXTriggerEvent::LoadUpdate, rowOperation,
                             retry, abort))
        throw;
      // Handled without a retry: the record is dropped.
      if (!retry) return;
      if (retries >= retryLimit) throw;
    }
  }
}

}  // namespace qlx
