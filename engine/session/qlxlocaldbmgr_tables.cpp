// The database's table definition operations: CREATE, ALTER, DROP, RENAME
// and EMPTY TABLE, and the temporary tables of the session.
//
// Each runs in one catalog update that commits or cancels whole. Where
// files change with the catalog, the order keeps the two together when a
// step fails: a new table's files are made before the catalog commit and
// deleted again when it fails; a dropped table's files go only once the
// catalog no longer lists it; renamed files are renamed back when the
// catalog commit fails. An alteration swaps its files crash-safely (see
// qlxtablemaint_alter.cpp), its catalog change inside the swap.
#include <memory>
#include <string>

#include "qlxcatalog.h"
#include "qlxdbcontainer.h"
#include "qlxerror.h"
#include "qlxlocaldbmgr.h"
#include "qlxlocaldbmgr_ddl.h"
#include "qlxlocalsession.h"
#include "qlxos.h"
#include "qlxprivilege.h"
#include "qlxschema.h"
#include "qlxscopeexit.h"
#include "qlxstring.h"
#include "qlxtable.h"
#include "qlxtablemaint.h"
#include "qlxtablemaint_scope.h"
#include "qlxtablemgr.h"
#include "qlxview.h"

namespace qlx {

namespace {

bool IsTemporaryTable(const TQLXBaseTable& table) {
  return (table.Temporary() || table.Transient()) && !table.WorkCopy();
}

// The user made it (CREATE TEMPORARY TABLE): checks of rights and
// transactions do not apply, and the session reports on it.
bool IsUserTemporaryTable(const TQLXBaseTable& table) {
  return table.Transient() && !table.WorkCopy();
}

// DROP and RENAME TABLE: the table (temporary tables first: a temporary
// table ends the catalog update at once, being nothing of the file's), the
// start of its status, and the checks: transaction and privilege (not for a
// user's temporary table) and system table (not for the System user). A
// failing check reports "did not complete".
TQLXBaseTable& FindTableToChange(TQLXLocalDatabaseManager& database, TQLXStatusOperation operation,
                                 Int32 privilege, const std::string& statementText,
                                 const std::string& tableName) {
  TQLXCatalog& catalog = database.Catalog();
  TQLXBaseTable& table = *catalog.FindBaseTable(*catalog.DefaultSchema(), tableName, true, true,
                                                database.CurrentUser());
  if (IsTemporaryTable(table)) database.CancelCatalogUpdate();
  TQLXLocalSessionManager& session = database.LocalSession();
  TQLXScopeExit incomplete(
      [&session, operation, &table] { session.ObjectStatus(operation, STATUS_INCOMPLETE, table); });
  session.ObjectStatus(operation, STATUS_START, table);
  if (!IsUserTemporaryTable(table)) {
    database.CheckNoTransaction(statementText);
    database.CheckPrivilege(database.Entry(), privilege, statementText);
  }
  if (!database.IsSystemUser()) table.CheckNotSystem();
  incomplete.Dismiss();
  return table;
}

// The table's manager with the exclusive open lock, for its files to change;
// a manager open for no cursor is closed first. 300 while anyone has it open.
TQLXObjectLock LockForFiles(TQLXTableManager& manager) {
  if (manager.IsOpen() && manager.OpenCount() == 0) manager.Close(true, true, true);
  return TQLXObjectLock(manager, TQLXConfigLockType::Exclusive);
}

}  // namespace

// ---------------------------------------------------------------------------
// What Begin leaves for Commit and Cancel

bool TQLXLocalDatabaseManager::ReleaseUnadded(const TQLXConfigObject* object) {
  if (object == nullptr || unadded_.get() != object) return false;
  (void)unadded_.release();  // its list owns it now
  return true;
}

bool TQLXLocalDatabaseManager::CancelledByCommit(const void* object) {
  if (object == nullptr || object != cancelledByCommit_) return false;
  cancelledByCommit_ = nullptr;
  return true;
}

bool TQLXLocalDatabaseManager::FreeUnadded(const TQLXConfigObject* object) {
  if (object == nullptr || unadded_.get() != object) return false;
  unadded_.reset();
  return true;
}

void TQLXLocalDatabaseManager::Hold(TQLXSchemaObjectManager& manager, bool open) {
  if (open)
    TableManagers().OpenManager(static_cast<TQLXPrivilegedSchemaObject&>(manager.Object()),
                                TQLXConfigLockType::Exclusive);
  else
    manager.LockObject(TQLXConfigLockType::Exclusive);
  held_ = &manager;
  heldOpen_ = open;
}

void TQLXLocalDatabaseManager::ReleaseHold() noexcept {
  TQLXSchemaObjectManager* held = held_;
  held_ = nullptr;
  if (held == nullptr) return;
  Quietly([held, this] {
    if (heldOpen_ && held->IsOpen())
      held->Close(true, true, true);
    else
      held->UnlockObject(TQLXConfigLockType::Exclusive);
  });
}

void TQLXLocalDatabaseManager::AbandonDefinition() {
  ReleaseHold();
  indexFileCopied_ = false;
  temporaryWorkCopy_ = nullptr;
  cancelledByCommit_ = nullptr;
  unadded_.reset();
  unaddedTemporary_.clear();
  CancelCatalogUpdate();
}

bool TQLXLocalDatabaseManager::FilesInTemporaryFolder(const TQLXBaseTable& table) const {
  return IsTemporaryTable(table) || &table == temporaryWorkCopy_;
}

void TQLXLocalDatabaseManager::CheckDefinitionDatabase(const std::string& statementText,
                                                       bool withTransaction) {
  CheckOpen(statementText);
  CheckNotReadOnly(statementText);
  if (withTransaction) CheckNoTransaction(statementText);
}

void TQLXLocalDatabaseManager::MarkInformationTableStale(const std::string& tableName) {
  TQLXSchema* information = catalog_->InformationSchema();
  if (information == nullptr) return;
  if (auto* table =
          static_cast<TQLXBaseTable*>(information->BaseTables().FindByName(tableName, false)))
    table->SetFilled(false);
}

void TQLXLocalDatabaseManager::UnprepareDependentViews(TQLXConfigObject& object) {
  TQLXViews& views = catalog_->DefaultSchema()->Views();
  for (Int32 i = 0; i < views.Count(); ++i) {
    TQLXView& view = *views.GetItem(i);
    if (&view == &object || !view.Definition().Prepared()) continue;
    if (view.ReferencedTables().FindByID(object.ID(), false) != nullptr ||
        view.ReferencedFunctions().FindByID(object.ID(), false) != nullptr) {
      view.Unprepare();
      UnprepareDependentViews(view);
    }
  }
}

// ---------------------------------------------------------------------------
// CREATE TABLE

TQLXBaseTable& TQLXLocalDatabaseManager::BeginCreateTable(const std::string& tableName) {
  const std::string text = FormatText("CREATE TABLE %s", {tableName});
  cancelledByCommit_ = nullptr;
  CheckDefinitionDatabase(text, true);
  CheckPrivilege(entry_, pkCreate, text);
  if (!IsSystemUser()) entry_.CheckNotSystem();
  TQLXCatalogUpdateScope update(*this);
  TQLXBaseTables& tables = catalog_->DefaultSchema()->BaseTables();
  std::unique_ptr<TQLXBaseTable> table(
      static_cast<TQLXBaseTable*>(tables.NewOwnedMember(CurrentUser()).release()));
  table->SetName(tableName);
  table->SetLockNumber(catalog_->NextTableNumber());
  table->GrantDefaultPrivileges();
  session_.CreateStatus(STATUS_START, *table);
  update.Keep();
  return KeepUnadded(std::move(table));
}

void TQLXLocalDatabaseManager::CommitCreateTable(TQLXBaseTable& table) {
  TQLXScopeExit cancel([this, &table] {
    CancelCreateTable(&table);
    NoteCancelledByCommit(&table);
  });
  catalog_->DefaultSchema()->BaseTables().Add(&table);
  ReleaseUnadded(&table);
  table.UpdateStructureChecksum();
  TQLXTableManager& manager = TableManagers().GetTableManager(table);
  // Files an earlier table of this name left behind are kept one generation
  // as ".Old" copies; the new table starts with files of its own.
  manager.MoveLeftoverFilesAside();
  manager.CreateFiles();
  {
    TQLXScopeExit deleteFiles([&manager] { manager.DeleteFiles(); });
    CommitCatalogUpdate();
    deleteFiles.Dismiss();
  }
  cancel.Dismiss();
  session_.CreateStatus(STATUS_DONE, table);
  lastCreatedTable_ = &table;
}

void TQLXLocalDatabaseManager::CancelCreateTable(TQLXBaseTable* table) {
  lastCreatedTable_ = nullptr;
  if (CancelledByCommit(table)) return;
  if (table != nullptr) Quietly([this, table] { session_.CreateStatus(STATUS_INCOMPLETE, *table); });
  if (FreeUnadded(table)) table = nullptr;
  // Added but not committed: the reload frees it, its manager goes first.
  if (table != nullptr && catalogManager_->Updating())
    Quietly([this, table] { TableManagers().ReleaseManager(*table); });
  CancelCatalogUpdate();
}

// ---------------------------------------------------------------------------
// Temporary tables

TQLXBaseTable& TQLXLocalDatabaseManager::NewTemporaryTable(const std::string& tableName,
                                                           bool userForm) {
  if (userForm) {
    const std::string text = FormatText("CREATE TEMPORARY TABLE %s", {tableName});
    CheckOpen(text);
    CheckNotReadOnly(text);
    if (!IsSystemUser()) entry_.CheckNotSystem();
  }
  TQLXTemporaryTables& tables = catalog_->DefaultSchema()->TemporaryTables();
  std::unique_ptr<TQLXBaseTable> table(
      static_cast<TQLXBaseTable*>(tables.NewOwnedMember(CurrentUser()).release()));
  // No two temporary tables of any session, process or machine sharing the
  // folder are stored under one name.
  const std::string storedName = tables.MakeTemporaryName(
      platform::ComputerName() + std::to_string(platform::ProcessId()) +
      std::to_string(platform::ThreadId()) + std::to_string(platform::TickCount()) +
      catalog_->Name());
  std::string name = tableName;
  if (name.empty())
    name = storedName;
  else if (!userForm)
    name = tables.MakeUniqueName(name);
  table->SetName(name);
  table->SetLoadedName(storedName);
  table->SetTemporary(!userForm);
  table->SetTransient(userForm);
  table->GrantDefaultPrivileges();
  if (userForm) session_.CreateStatus(STATUS_START, *table);
  TQLXBaseTable& made = *table;
  unaddedTemporary_.push_back(std::move(table));
  return made;
}

void TQLXLocalDatabaseManager::AddTemporaryTable(TQLXBaseTable& table) {
  const bool userForm = table.Transient();
  auto found = std::find_if(unaddedTemporary_.begin(), unaddedTemporary_.end(),
                            [&table](const auto& each) { return each.get() == &table; });
  if (found == unaddedTemporary_.end())
    throw EQLXRuntimeError("The temporary table " + table.Name() + " was not made to be added");
  catalog_->DefaultSchema()->TemporaryTables().Add(&table);
  (void)found->release();
  unaddedTemporary_.erase(found);
  // The list makes its members Temporary, whose files live in memory only.
  table.SetTemporary(!userForm);
  table.SetTransient(userForm);
  if (!userForm) return;
  // Its files are made now, as a stored table's are by CREATE TABLE: made
  // at a first open instead, they would stay open to no other handle, and
  // an alteration could not copy them.
  {
    TQLXScopeExit takeOut([this, &table] {
      TableManagers().ReleaseManager(table);
      std::unique_ptr<TQLXConfigObject> removed =
          catalog_->DefaultSchema()->TemporaryTables().Extract(&table);
      unaddedTemporary_.emplace_back(static_cast<TQLXBaseTable*>(removed.release()));
    });
    TableManagers().GetTableManager(table).CreateFiles();
    takeOut.Dismiss();
  }
  MarkInformationTableStale(TQLXTemporaryTables::SystemTableDef().Name);
  session_.CreateStatus(STATUS_DONE, table);
}

void TQLXLocalDatabaseManager::CancelTemporaryTable(TQLXBaseTable& table) {
  if (table.Transient()) session_.CreateStatus(STATUS_INCOMPLETE, table);
  std::erase_if(unaddedTemporary_, [&table](const auto& each) { return each.get() == &table; });
}

void TQLXLocalDatabaseManager::DropTemporaryTable(TQLXBaseTable*& table) {
  if (table == nullptr) return;
  TQLXBaseTable* dropped = table;
  table = nullptr;
  TableManagers().ReleaseManager(*dropped);
  std::unique_ptr<TQLXConfigObject> removed =
      catalog_->DefaultSchema()->TemporaryTables().Extract(dropped);
}

// ---------------------------------------------------------------------------
// ALTER TABLE

TQLXBaseTable& TQLXLocalDatabaseManager::BeginAlterTable(const std::string& tableName) {
  const std::string text = FormatText("ALTER TABLE %s", {tableName});
  cancelledByCommit_ = nullptr;
  CheckOpen(text);
  CheckNotReadOnly(text);
  TQLXCatalogUpdateScope update(*this);
  TQLXBaseTable* table = nullptr;
  TQLXBaseTable* noCopy = nullptr;
  TQLXScopeExit cancel([this, &table, &noCopy] { CancelAlterTable(table, noCopy); });
  table = catalog_->FindBaseTable(*catalog_->DefaultSchema(), tableName, true, true, CurrentUser());
  // A temporary table is nothing of the catalog file's.
  if (IsTemporaryTable(*table)) CancelCatalogUpdate();
  const bool userTemporary = IsUserTemporaryTable(*table);
  if (!userTemporary) CheckNoTransaction(text);
  session_.AlterStatus(STATUS_START, *table);
  if (!userTemporary) CheckPrivilege(entry_, pkAlter, text);
  // Whoever asks: a system table's structure is the engine's.
  table->CheckNotSystem();
  update.Keep();
  cancel.Dismiss();
  return *table;
}

TQLXBaseTable& TQLXLocalDatabaseManager::NewAlterWorkCopy(TQLXBaseTable& table) {
  TQLXBaseTable& copy = TQLXTableMaintenance(*this).CreateWorkCopy(table);
  if (IsTemporaryTable(table)) temporaryWorkCopy_ = &copy;
  return copy;
}

void TQLXLocalDatabaseManager::DefinitionTaken(TQLXBaseTable& table) {
  table.ClearConstraintCaches();
  // Defaults, computed columns and checks compile against the new columns.
  table.Unprepare();
  table.Prepare();
  table.Validate();
  UnprepareDependentViews(table);
}

TQLXAlterResult TQLXLocalDatabaseManager::CommitAlterTable(TQLXBaseTable& table,
                                                           TQLXBaseTable*& workCopy) {
  TQLXScopeExit cancel([this, &table, &workCopy] {
    CancelAlterTable(&table, workCopy);
    NoteCancelledByCommit(&table);
  });
  // No catalog file restores a temporary table's definition when the
  // takeover fails: a copy of it does.
  std::unique_ptr<TQLXConfigObject> before;
  if (IsTemporaryTable(table)) {
    before = catalog_->DefaultSchema()->TemporaryTables().NewMember();
    before->Assign(table, true);
  }
  const UInt32 checksum = table.StructureChecksum();
  TQLXScopeExit restore([&table, &before, checksum] {
    if (!before) return;
    const std::string name = table.Name();
    table.Assign(*before, true);
    table.SetName(name);
    table.SetStructureChecksum(checksum);
  });
  workCopy->Validate();
  const TQLXAlterResult result = TQLXTableMaintenance(*this).AlterTable(table, *workCopy);
  if (!result.Completed) return result;  // the cancel reports it
  restore.Dismiss();
  cancel.Dismiss();
  TQLXBaseTable* copy = workCopy;
  workCopy = nullptr;
  temporaryWorkCopy_ = nullptr;
  Quietly([this, &table, copy] { TQLXTableMaintenance(*this).DropWorkCopy(table, *copy); });
  // The alteration committed the catalog; nothing is left to write.
  CommitCatalogUpdate();
  session_.AlterStatus(STATUS_DONE, table);
  return result;
}

void TQLXLocalDatabaseManager::CancelAlterTable(TQLXBaseTable* table, TQLXBaseTable*& workCopy) {
  if (CancelledByCommit(table)) return;
  if (table != nullptr) Quietly([this, table] { session_.AlterStatus(STATUS_INCOMPLETE, *table); });
  if (workCopy != nullptr) {
    TQLXBaseTable* copy = workCopy;
    workCopy = nullptr;
    temporaryWorkCopy_ = nullptr;
    Quietly([this, table, copy] {
      TQLXBaseTable& source = table != nullptr ? *table : *copy;
      TQLXTableMaintenance(*this).DropWorkCopy(source, *copy);
    });
  }
  CancelCatalogUpdate();
}

// ---------------------------------------------------------------------------
// DROP TABLE

void TQLXLocalDatabaseManager::DropTable(const std::string& tableName) {
  const std::string text = FormatText("DROP TABLE %s", {tableName});
  CheckOpen(text);
  CheckNotReadOnly(text);
  TQLXCatalogUpdateScope update(*this);
  TQLXSchema& schema = *catalog_->DefaultSchema();
  TQLXBaseTable* table = &FindTableToChange(*this, TQLXStatusOperation::Drop, pkDrop, text, tableName);
  const bool temporary = IsTemporaryTable(*table);
  const bool userTemporary = IsUserTemporaryTable(*table);
  TQLXScopeExit incomplete([this, table] { session_.DropStatus(STATUS_INCOMPLETE, *table); });
  table->CheckNotReferenced("dropped");

  TQLXTableManager& manager = TableManagers().GetTableManager(*table);
  TQLXObjectLock exclusive = LockForFiles(manager);
  table->UnregisterForeignKeys();
  std::unique_ptr<TQLXConfigObject> removed =
      temporary ? schema.TemporaryTables().Extract(table) : schema.BaseTables().Extract(table);
  // Out of its list, the table is freed at the end: its manager goes first.
  TQLXScopeExit releaseManager([this, &exclusive, table] {
    exclusive.Release();
    TableManagers().ReleaseManager(*table);
  });
  if (userTemporary) MarkInformationTableStale(TQLXTemporaryTables::SystemTableDef().Name);
  update.Commit();
  // Only a table the catalog no longer lists loses its files, and every one
  // of them: its ".Old" copies would keep the dropped rows on disk.
  manager.DeleteAllFiles();
  incomplete.Dismiss();
  session_.DropStatus(STATUS_DONE, *table);
}

// ---------------------------------------------------------------------------
// RENAME TABLE

void TQLXLocalDatabaseManager::RenameTable(const std::string& tableName,
                                           const std::string& newName) {
  const std::string text = FormatText("RENAME TABLE %s TO %s", {tableName, newName});
  CheckOpen(text);
  CheckNotReadOnly(text);
  TQLXCatalogUpdateScope update(*this);
  TQLXSchema& schema = *catalog_->DefaultSchema();
  TQLXBaseTable* table =
      &FindTableToChange(*this, TQLXStatusOperation::Rename, pkAlter, text, tableName);
  const bool temporary = IsTemporaryTable(*table);
  TQLXScopeExit incomplete([this, table] { session_.RenameStatus(STATUS_INCOMPLETE, *table); });
  TQLXConfigObjects& list =
      temporary ? static_cast<TQLXConfigObjects&>(schema.TemporaryTables()) : schema.BaseTables();
  list.CheckRename(table, newName);
  if (TQLXVirtualTable* other = catalog_->FindTableOrView(schema, newName, true, false, nullptr);
      other != nullptr && other != table)
    list.RaiseAlreadyExists(other);

  TQLXTableManager& manager = TableManagers().GetTableManager(*table);
  const TQLXObjectLock exclusive = LockForFiles(manager);
  // A temporary table's files keep the name they were stored under.
  const std::string oldName = table->Name();
  const bool renameFiles = !temporary;
  // Until the catalog names the new name, a crash leaves an intent that the
  // next open of the old name follows to move the files back.
  if (renameFiles) manager.BeginRenameFiles(newName);
  TQLXScopeExit renameBack([&] {
    table->SetName(oldName);
    if (renameFiles) manager.EndRenameFiles(oldName, true);
  });
  // Tables and views that use it are rewritten to the new name first.
  table->NotifyRenamed(newName);
  table->SetName(newName);
  update.Commit();
  renameBack.Dismiss();
  // The intent is spent; left by a crash, the files' new places tell the
  // open of a table named oldName that nothing is to be moved.
  if (renameFiles) Quietly([&] { manager.EndRenameFiles(oldName, false); });
  incomplete.Dismiss();
  session_.RenameStatus(STATUS_DONE, *table);
}

// ---------------------------------------------------------------------------
// EMPTY TABLE

bool TQLXLocalDatabaseManager::EmptyTable(const std::string& tableName, bool ignoreConstraints) {
  const std::string text = FormatText("EMPTY TABLE %s", {tableName});
  CheckOpen(text);
  CheckNotReadOnly(text);
  TQLXBaseTable* table = nullptr;
  {
    BeginCatalogRead();
    TQLXScopeExit endRead([this] { EndCatalogRead(); });
    table = catalog_->FindBaseTable(*catalog_->DefaultSchema(), tableName, true, true,
                                    CurrentUser());
  }
  TQLXScopeExit incomplete([this, table] { session_.EmptyStatus(STATUS_INCOMPLETE, *table); });
  session_.EmptyStatus(STATUS_START, *table);
  if (!IsUserTemporaryTable(*table)) {
    CheckNoTransaction(text);
    if (ignoreConstraints)
      session_.CheckAdministrator(text);
    else
      CheckPrivilege(*table, pkDelete, text);
  }
  if (!IsSystemUser()) table->CheckNotSystem();
  const TQLXOpenedTable opened(*this, *table, TQLXConfigLockType::Shared);
  if (!opened.Manager().EmptyTable(ignoreConstraints)) return false;
  incomplete.Dismiss();
  session_.EmptyStatus(STATUS_DONE, *table);
  return true;
}

}  // namespace qlx
