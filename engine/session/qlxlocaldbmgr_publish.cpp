// PUBLISH and UNPUBLISH DATABASE, SAVE and LOAD UPDATES and CREATE TABLE
// ... FROM UPDATES at the database: rights, locks, the update file's header
// (qlxupdatefile.h) and the tables' sections.
//
// A save writes the file under its final name + ".Tmp", renames it into
// place in one step and only then empties the logs: a failure before the
// rename leaves no file and the logs as they were, a failed rename leaves the
// ".Tmp" and the logs, and a crash between the rename and the emptying
// leaves the records in both places (a record is never lost).
//
// A load merges the sections of the selected tables by the records' time
// stamps (a heap over the next record of each table; on equal stamps a
// table's parent, the one its foreign keys reach, first) and applies them in
// one transaction: a failure or a stop rolls every change back.
#include <algorithm>
#include <memory>
#include <queue>

#include "qlxcatalog.h"
#include "qlxconstraint.h"
#include "qlxdbcontainer.h"
#include "qlxdbophelpers.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxfilemgr.h"
#include "qlxlocaldbmgr.h"
#include "qlxlocalsession.h"
#include "qlxlocalstore.h"
#include "qlxprivilege.h"
#include "qlxrow.h"
#include "qlxschema.h"
#include "qlxscopeexit.h"
#include "qlxstore.h"
#include "qlxstring.h"
#include "qlxstrutil.h"
#include "qlxtable.h"
#include "qlxtablemgr.h"
#include "qlxupdatefile.h"

namespace qlx {

namespace {

constexpr Int64 kLastStamp = 0x7FFFFFFFFFFFFFFF;
// CREATE TABLE ... FROM UPDATES writes its target's rows out this often.
constexpr Int32 kDescribeFlushRows = 65536;

std::string UpdateFileName(TQLXLocalSessionManager& session, const std::string& name) {
  return TrimChar(name, ' ') + session.Settings().UpdateExtension();
}

// Runs step; its failure is dropped (a cleanup after the failure that counts).
template <typename Step>
void IgnoreFailure(Step step) noexcept {
  try {
    step();
  } catch (...) {
  }
}

[[noreturn]] void FailLoad(const std::string& detail) {
  throw EQLXException(ecLoadUpdates, detail);
}

// One table's section of an update file being read: where its next record
// lies, the bytes still unread and its next record with that record's stamp.
struct TQLXUpdateSection {
  std::string Name;
  TQLXTableManager* Manager = nullptr;
  Int64 Next = 0;
  Int64 Remaining = 0;
  Int64 Stamp = kLastStamp;
  // 0 for a table that reaches no other selected table by foreign key, else
  // one more than the deepest table it reaches.
  Int32 Depth = 0;
  std::unique_ptr<TQLXMemoryStream> Record;
};

// The update file open for reading: its header checked, its sections read
// record by record in time-stamp order.
class TQLXUpdateFileReader {
 public:
  TQLXUpdateFileReader(TQLXLocalSessionManager& session, TQLXLocalStoreManager& store,
                       const std::string& fileName)
      : session_(session), store_(store), scratch_(session.CharacterSet()) {
    store_.BeginRead(fileName);
    in_ = store_.CurrentFile();
  }
  ~TQLXUpdateFileReader() {
    try {
      store_.EndRead();
    } catch (...) {
    }
  }
  TQLXUpdateFileReader(const TQLXUpdateFileReader&) = delete;
  TQLXUpdateFileReader& operator=(const TQLXUpdateFileReader&) = delete;

  // Empty when the header reads; else the detail of the failure.
  std::string ReadHeader() {
    const TQLXHeaderError error = ReadBackupHeader(*in_, TQLXHeaderKind::Update,
                                                   session_.CharacterSet(),
                                                   session_.SignatureDigest(), header_);
    if (error == TQLXHeaderError::Signature) return "Invalid update file header signature";
    const Int64 fileSize = in_->GetSize();
    bool fits = error == TQLXHeaderError::None;
    for (const TQLXBackupTableEntry& entry : header_.Tables)
      fits = fits && entry.Size <= fileSize - entry.SectionOffset;
    return fits ? std::string() : "Error reading the header from the update file";
  }
  const TQLXBackupHeader& Header() const { return header_; }

  void Add(const TQLXBackupTableEntry& entry, TQLXTableManager* manager, Int32 depth) {
    auto section = std::make_unique<TQLXUpdateSection>();
    section->Name = entry.Name;
    section->Manager = manager;
    section->Next = entry.SectionOffset;
    section->Remaining = entry.Size;
    section->Depth = depth;
    section->Record = std::make_unique<TQLXMemoryStream>(session_.CharacterSet());
    total_ += entry.Size;
    sections_.push_back(std::move(section));
  }
  std::vector<std::unique_ptr<TQLXUpdateSection>>& Sections() { return sections_; }

  // Each section's first record, then the heap of sections by stamp.
  void Start() {
    for (std::size_t i = 0; i < sections_.size(); ++i) {
      ReadNext(*sections_[i]);
      heap_.push(i);
    }
  }
  // The section whose record comes next; nil when every section is done.
  TQLXUpdateSection* Peek() {
    if (heap_.empty()) return nullptr;
    TQLXUpdateSection& section = *sections_[heap_.top()];
    return section.Stamp == kLastStamp ? nullptr : &section;
  }
  // After the caller used the record of Peek: that section's next record.
  void Advance() {
    const std::size_t top = heap_.top();
    heap_.pop();
    ReadNext(*sections_[top]);
    if (sections_[top]->Stamp != kLastStamp) heap_.push(top);
  }
  Int32 Percent() const {
    return total_ > 0 ? static_cast<Int32>(std::min<Int64>(read_ * 100 / total_, 100)) : 100;
  }

 private:
  void ReadNext(TQLXUpdateSection& section) {
    if (section.Remaining <= 0) {
      section.Stamp = kLastStamp;
      section.Record->SetSize(0);
      return;
    }
    in_->SetPosition(section.Next);
    const TQLXUpdateRecordError error =
        ReadUpdateRecord(*in_, section.Remaining, header_.CompressionLevel, inflater_, scratch_,
                         *section.Record, read_);
    Int64 stamp = 0;
    if (error == TQLXUpdateRecordError::TooLarge)
      FailLoad(FormatText("A record of the %s %s in the update file is larger than %s bytes",
                          {"table", section.Name, std::to_string(UPDATE_RECORD_MAX_BYTES)}));
    if (error != TQLXUpdateRecordError::None || !ChangeRecordTimestamp(*section.Record, stamp) ||
        stamp == kLastStamp)
      FailLoad(FormatText("Error reading the %s %s from the update file", {"table", section.Name}));
    section.Next = in_->GetPosition();
    section.Stamp = stamp;
  }

  struct Later {
    const std::vector<std::unique_ptr<TQLXUpdateSection>>* sections;
    bool operator()(std::size_t a, std::size_t b) const {
      const TQLXUpdateSection& x = *(*sections)[a];
      const TQLXUpdateSection& y = *(*sections)[b];
      if (x.Stamp != y.Stamp) return x.Stamp > y.Stamp;
      if (x.Depth != y.Depth) return x.Depth > y.Depth;
      return a > b;
    }
  };

  TQLXLocalSessionManager& session_;
  TQLXLocalStoreManager& store_;
  TQLXFileStream* in_ = nullptr;
  TQLXBackupHeader header_;
  TQLXCompressionManager inflater_;
  TQLXMemoryStream scratch_;
  std::vector<std::unique_ptr<TQLXUpdateSection>> sections_;
  std::priority_queue<std::size_t, std::vector<std::size_t>, Later> heap_{Later{&sections_}};
  Int64 total_ = 0;
  Int64 read_ = 0;
};

// How many foreign-key steps from table reach other tables of selected
// (cycles are cut at the selection's size).
Int32 ForeignKeyDepth(const TQLXBaseTable& table, const std::vector<TQLXBaseTable*>& selected,
                      Int32 limit) {
  if (limit <= 0) return 0;
  Int32 depth = 0;
  TQLXConstraints& constraints = table.Constraints();
  for (Int32 i = 0; i < constraints.Count(); ++i) {
    const TQLXConstraint& constraint = *constraints.GetItem(i);
    if (constraint.ConstraintType() != CONSTRAINT_TYPE_FOREIGN_KEY) continue;
    for (const TQLXBaseTable* parent : selected) {
      if (parent == &table || parent->ID() != constraint.TargetTableID()) continue;
      depth = std::max(depth, 1 + ForeignKeyDepth(*parent, selected, limit - 1));
    }
  }
  return depth;
}

// "column: value" CR LF per entry.
std::string DescribeColumns(const std::vector<TQLXChangeColumn>& columns) {
  std::string text;
  for (const TQLXChangeColumn& column : columns) {
    text += column.Name;
    text += ": ";
    text += column.Value->IsNull() ? std::string() : column.Value->GetAsString();
    text += "\r\n";
  }
  return text;
}

}  // namespace

void TQLXLocalDatabaseManager::RaisePublishError(const std::string& text) {
  throw EQLXException(ecPublish,
                      FormatText("Error publishing the %s %s (%s)", {"database", entry_.Name(), text}));
}

void TQLXLocalDatabaseManager::RaiseUnpublishError(const std::string& text) {
  throw EQLXException(ecUnpublish, FormatText("Error unpublishing the %s %s (%s)",
                                              {"database", entry_.Name(), text}));
}

void TQLXLocalDatabaseManager::RaiseSaveUpdatesError(const std::string& text) {
  throw EQLXException(ecSaveUpdates, FormatText("Error saving updates for the %s %s (%s)",
                                                {"database", entry_.Name(), text}));
}

void TQLXLocalDatabaseManager::RaiseLoadUpdatesError(const std::string& text) {
  throw EQLXException(ecLoadUpdates, FormatText("Error loading the updates for the %s %s (%s)",
                                                {"database", entry_.Name(), text}));
}

// ----- Publish and unpublish ---------------------------------------------------------------

bool TQLXLocalDatabaseManager::PublishDatabase(const std::vector<std::string>& tables,
                                               Int32 mode) {
  return ChangePublishing(FormatText("PUBLISH DATABASE %s", {entry_.Name()}), tables, true,
                          [mode](TQLXTableManager& manager) { manager.PublishTable(mode); });
}

bool TQLXLocalDatabaseManager::UnpublishDatabase(const std::vector<std::string>& tables) {
  return ChangePublishing(FormatText("UNPUBLISH DATABASE %s", {entry_.Name()}), tables, false,
                          [](TQLXTableManager& manager) { manager.UnpublishTable(); });
}

bool TQLXLocalDatabaseManager::ChangePublishing(
    const std::string& statementText, const std::vector<std::string>& names, bool publish,
    const std::function<void(TQLXTableManager&)>& step) {
  session_.CheckPrivilege(entry_, pkMaintain, statementText);
  CheckNoTransaction(FormatText("PUBLISH DATABASE %s", {entry_.Name()}));
  Open(1);
  TQLXScopeExit close([this] { Close(false); });
  BeginCatalogUpdate();
  // The tables whose files the statement changed, each with its intent,
  // held until the catalog is committed: an open before that would settle
  // them to a state not yet on disk.
  std::vector<TQLXTableManager*> changed;
  std::vector<TQLXObjectLock> held;
  try {
    const std::vector<TQLXBaseTable*> tables = SelectBackupTables(names);
    for (TQLXBaseTable* table : tables) {
      if (!table->Transient()) continue;
      const std::string detail = FormatText("Cannot publish the %s %s", {table->GetTypeName(), table->Name()});
      if (publish) RaisePublishError(detail);
      RaiseUnpublishError(detail);
    }
    // Managers kept open only for speed must not hold the files.
    TableManagers().CloseUnheld();
    for (TQLXBaseTable* table : tables) {
      if (table->Published() == publish) continue;
      TQLXTableManager& manager = TableManagers().GetTableManager(*table);
      TQLXObjectLock exclusive(manager, TQLXConfigLockType::Exclusive);
      changed.push_back(&manager);
      held.push_back(std::move(exclusive));
      step(manager);
      catalog_->SetModified(true);
      MarkInformationTablesStale();
    }
  } catch (...) {
    // The catalog stays as it was for every table: the next open of each
    // table changed so far follows the intent its change left and brings
    // its files back to it.
    held.clear();
    IgnoreFailure([this] { CancelCatalogUpdate(); });
    throw;
  }
  CommitCatalogUpdate();
  // The catalog holds the new state: the intents are spent.
  for (TQLXTableManager* manager : changed)
    IgnoreFailure([manager] { manager->EndPublishing(); });
  return true;
}

// ----- Save ------------------------------------------------------------------------------

bool TQLXLocalDatabaseManager::SaveUpdates(const TQLXSaveUpdatesOptions& options) {
  const std::string text = FormatText("SAVE UPDATES TO DATABASE %s", {entry_.Name()});
  return CopyTablesToStore(text, pkMaintain, options.StoreName,
                           UpdateFileName(session_, options.UpdateName), options.Tables,
                           [&](TQLXLocalStoreManager& store) {
                             return WriteUpdates(options, store, SelectBackupTables(options.Tables));
                           });
}

bool TQLXLocalDatabaseManager::WriteUpdates(const TQLXSaveUpdatesOptions& options,
                                            TQLXLocalStoreManager& store,
                                            const std::vector<TQLXBaseTable*>& tables) {
  const Int32 charset = session_.CharacterSet();
  TQLXBackupHeader header =
      NewFileHeader(session_, entry_, options.Description, options.Compression);

  Int64 total = 0;
  for (TQLXBaseTable* table : tables) {
    total += WithTableAlone(*table, [](TQLXTableManager& manager) {
      return manager.GetPublishedUpdatesSize();
    });
    header.Tables.push_back({table->Name(), 0, 0, 0});
  }
  if (total == 0 && options.IfNotEmpty) return true;

  auto writeHeader = [&](TQLXStream& out) {
    TQLXMemoryStream proper(charset);
    WriteUpdateHeader(proper, session_.SignatureDigest(), header);
    WriteFileHeader(out, proper, [] {
      throw EQLXException(ecSaveUpdates, "Error writing the header to the update file");
    });
  };

  // A ".Tmp" whose write ended is complete: a failed rename keeps it.
  TQLXScratchWrite write(store, UpdateFileName(session_, options.UpdateName), true);
  return UnderDatabaseCode(ecSaveUpdates, entry_.Name(), [&] {
    TQLXFileStream& out = write.Out();
    writeHeader(out);
    session_.BeginProgress();
    TQLXScopeExit stopProgress([this] { session_.EndProgress(); });
    Int64 done = 0;
    Int64 lastStamp = 0;
    for (std::size_t i = 0; i < tables.size(); ++i) {
      const bool goOn = WithTableAlone(*tables[i], [&](TQLXTableManager& manager) {
        header.Tables[i].SectionOffset = out.GetPosition();
        const bool answer =
            manager.SaveUpdatesSection(out, done, options.Compression, lastStamp, total);
        header.Tables[i].Size = out.GetPosition() - header.Tables[i].SectionOffset;
        return answer;
      });
      if (!goOn) return false;
    }
    if (lastStamp != 0) header.CreatedOn = Timestamp(lastStamp);
    // The same header with the sections' real places: the same length.
    writeHeader(out);
    write.EndAndReplace();
    // Only now that the file holds them may the logs let the records go.
    for (TQLXBaseTable* table : tables)
      WithTableAlone(*table, [](TQLXTableManager& manager) { manager.ClearPublishedUpdates(); });
    return true;
  }, [this](const std::string& detail) { RaiseSaveUpdatesError(detail); });
}

// ----- Load ------------------------------------------------------------------------------

bool TQLXLocalDatabaseManager::LoadUpdates(const TQLXLoadUpdatesOptions& options) {
  const std::string text = FormatText("LOAD UPDATES FOR DATABASE %s", {entry_.Name()});
  session_.CheckPrivilege(entry_, pkMaintain, text);
  CheckNoTransaction(text);
  Open(1);
  TQLXScopeExit close([this] { Close(false); });
  TQLXOpenStore store(session_, options.StoreName);
  session_.CheckPrivilege(store.Store().Store(), pkSelect, text);
  const std::string fileName = UpdateFileName(session_, options.UpdateName);
  CheckPlainFileName(store.Store().StoreName(), fileName);
  TQLXUpdateFileReader reader(session_, store.Store(), fileName);
  if (const std::string failure = reader.ReadHeader(); !failure.empty())
    RaiseLoadUpdatesError(failure);

  std::vector<TQLXBaseTable*> tables;
  {
    BeginCatalogRead();
    TQLXScopeExit endRead([this] { EndCatalogRead(); });
    tables = SelectBackupTables(options.Tables);
  }
  std::vector<TQLXBaseTable*> loaded;
  for (TQLXBaseTable* table : tables)
    for (const TQLXBackupTableEntry& entry : reader.Header().Tables)
      if (TextEquals(entry.Name, table->Name()) && entry.Size > 0) {
        loaded.push_back(table);
        break;
      }
  if (loaded.empty()) return true;

  // Every table's apply ends, and its manager closes, however the load ends.
  std::vector<TQLXTableManager*> begun;
  std::vector<TQLXTableManager*> opened;
  TQLXScopeExit endApply([&] {
    for (TQLXTableManager* manager : begun)
      IgnoreFailure([&] { manager->EndApplyUpdates(options.DisableTriggers); });
    for (TQLXTableManager* manager : opened)
      IgnoreFailure([&] { manager->Close(false, true, true); });
  });
  const Int32 limit = static_cast<Int32>(loaded.size());
  for (TQLXBaseTable* table : loaded) {
    auto& manager = static_cast<TQLXTableManager&>(
        TableManagers().OpenManager(*table, TQLXConfigLockType::Shared));
    opened.push_back(&manager);
    for (const TQLXBackupTableEntry& entry : reader.Header().Tables)
      if (TextEquals(entry.Name, table->Name()) && entry.Size > 0) {
        reader.Add(entry, &manager, ForeignKeyDepth(*table, loaded, limit));
        break;
      }
  }

  return UnderDatabaseCode(ecLoadUpdates, entry_.Name(), [&] {
    for (TQLXTableManager* manager : opened) {
      manager->BeginApplyUpdates(options.DisableTriggers);
      begun.push_back(manager);
    }
    reader.Start();
    session_.BeginProgress();
    TQLXScopeExit stopProgress([this] { session_.EndProgress(); });
    TQLXStringsList names;
    for (const std::string& name : options.Tables) names.Add(name);
    StartTransaction(options.Tables.empty() ? nullptr : &names, LOCK_NO_TIME_LIMIT);
    bool committed = false;
    TQLXScopeExit rollback([&] {
      if (!committed && InTransaction()) IgnoreFailure([this] { Rollback(); });
    });
    while (TQLXUpdateSection* section = reader.Peek()) {
      section->Manager->ApplyUpdateRecord(*section->Record, options.IgnoreMissingUpdates);
      reader.Advance();
      // A stop changes nothing: the transaction rolls back.
      if (!session_.Progress(reader.Percent())) return false;
    }
    Commit(true, false);
    committed = true;
    session_.AdvanceTimestamp(reader.Header().CreatedOn);
    return true;
  }, [this](const std::string& detail) { RaiseLoadUpdatesError(detail); });
}

void TQLXLocalDatabaseManager::LoadUpdatesIntoTable(const std::string& updateName,
                                                    const std::string& storeName,
                                                    TQLXBaseTable& target) {
  const std::string text = FormatText("CREATE TABLE %s", {target.Name()});
  Open(1);
  TQLXScopeExit close([this] { Close(false); });
  TQLXOpenStore store(session_, storeName);
  session_.CheckPrivilege(store.Store().Store(), pkSelect, text);
  const std::string fileName = UpdateFileName(session_, updateName);
  CheckPlainFileName(store.Store().StoreName(), fileName);
  TQLXUpdateFileReader reader(session_, store.Store(), fileName);
  if (const std::string failure = reader.ReadHeader(); !failure.empty())
    RaiseLoadUpdatesError(failure);
  // The file describes itself: every section, whatever tables this
  // database has.
  for (const TQLXBackupTableEntry& entry : reader.Header().Tables)
    if (entry.Size > 0) reader.Add(entry, nullptr, 0);

  auto& manager = static_cast<TQLXTableManager&>(
      TableManagers().OpenManager(target, TQLXConfigLockType::Shared));
  TQLXScopeExit closeTarget([&manager] { manager.Close(false, true, true); });
  UnderDatabaseCode(ecLoadUpdates, entry_.Name(), [&] {
    manager.BeginTableTransaction();
    bool committed = false;
    TQLXScopeExit rollback([&] {
      if (!committed) IgnoreFailure([&] { manager.RollbackTableTransaction(); });
    });
    std::unique_ptr<TQLXRowsetRow> buffer = manager.NewRowBuffer();
    auto row = TQLXRowValues::Create<TQLXRowsetRowValues>(session_.CharacterSet(),
                                                          manager.GetColumns(), manager);
    row->SetRow(buffer.get());
    auto cell = [&](const char* name) -> TQLXValue& {
      auto* column = static_cast<TQLXColumn*>(target.Columns().FindByName(name, true));
      return *row->ValueOf(*column);
    };
    static const char* const kTypes[] = {"Insert", "Update", "Delete"};
    reader.Start();
    Int32 rows = 0;
    TQLXChangeRecord change;
    while (TQLXUpdateSection* section = reader.Peek()) {
      try {
        manager.ReadChangeRecord(*section->Record, change);
      } catch (const EQLXException& error) {
        FailLoad(FormatText("Unknown error occurred with the %s %s (%s)",
                            {"table", section->Name, error.ErrorMsg()}));
      }
      row->SetAllNull();
      row->ClearModified();
      cell("TableName").SetAsString(section->Name);
      cell("UpdateType").SetAsString(kTypes[change.Operation - 1]);
      cell("UpdateTimeStamp").SetAsTimestamp(Timestamp(change.Sequence));
      std::string manifest;
      for (const std::string& identifier : change.Identifiers)
        manifest += (manifest.empty() ? "" : "\r\n") + identifier;
      cell("Manifest").SetAsString(manifest);
      if (!change.KeyColumns.empty()) cell("KeyData").SetAsString(DescribeColumns(change.KeyColumns));
      if (!change.Columns.empty()) cell("RowData").SetAsString(DescribeColumns(change.Columns));
      Int32 number = 0, version = 0, updateCount = 0;
      manager.InsertRowWithTriggers(*row, number, version, updateCount, false);
      if (++rows % kDescribeFlushRows == 0) manager.FlushTableTransaction();
      reader.Advance();
    }
    manager.CommitTableTransaction();
    committed = true;
  }, [this](const std::string& detail) { RaiseLoadUpdatesError(detail); });
}

}  // namespace qlx
