// The local session's stores and its BACKUP and RESTORE DATABASE: finding
// the store or database the user may see, the status messages around the
// database manager's operation.
#include "qlxdbcontainer.h"
#include "qlxerror.h"
#include "qlxlocaldbmgr.h"
#include "qlxlocalsession.h"
#include "qlxlocalstore.h"
#include "qlxscopeexit.h"
#include "qlxstore.h"
#include "qlxstring.h"

namespace qlx {

// Looks the store up under the configuration's read lock and shares one manager per store within
// the session: a manager already in the list is opened once more, and only otherwise is a new one
// made. Each successful call therefore needs its own CloseStore. A lockKind of 2 asks for an
// exclusive lock, other values for a shared one. A failure, the login check included, is logged
// and thrown on.
TQLXStoreManager* TQLXLocalSessionManager::OpenStore(const std::string& name, Int32 lockKind,
                                                     bool refuseRemote) {
  const std::string text = FormatText("OPEN STORE %s", {name});
  try {
    CheckLoggedIn(text);
    configManager_->BeginRead();
    TQLXScopeExit endRead([this] { configManager_->EndRead(); });
    auto* store =
        static_cast<TQLXStore*>(config_->Stores().FindByNameVisible(name, currentUser_, true));
    if (refuseRemote && store->StoreType() == STORE_TYPE_REMOTE) RaiseRemoteStoreTarget(name);
    // The manager open on this store already, else a new one.
    TQLXLocalStoreManager* manager = nullptr;
    Int32 handle = 0;
    TQLXHandleObject* object = nullptr;
    while (Stores().FindNext(handle, object)) {
      auto* candidate = static_cast<TQLXLocalStoreManager*>(object);
      // Matched by the address of the store object, not by name, so an open manager is still found
      // after RenameStore has changed the store's name.
      if (&candidate->Store() == store) {
        manager = candidate;
        break;
      }
    }
    std::unique_ptr<TQLXLocalStoreManager> made;
    if (!manager) {
      made = std::make_unique<TQLXLocalStoreManager>(
          *store, *this,
          *EngineManager()->GetOSFileManager(store, settings_->LargeFileSupport()));
      manager = made.get();
    }
    manager->Open(lockKind);
    // Added only once Open has succeeded. If Open throws, made still owns the manager and frees
    // it, so the list never gets a manager that failed to open.
    if (made) Stores().Add(made.release(), false);
    return manager;
  } catch (const std::exception& error) {
    LogError(error, REQUEST_OPEN_STORE);
    throw;
  }
}

// Gives back one OpenStore. The caller's pointer is cleared before anything can fail, so it is
// null afterwards even when the close throws; a null pointer is accepted and ignored.
void TQLXLocalSessionManager::CloseStore(TQLXStoreManager*& manager) {
  if (!manager) return;
  TQLXStoreManager* closing = manager;
  manager = nullptr;
  // Declared ahead of the try so that it runs after the close attempt, on return and on exception
  // alike. After two OpenStore calls on one store, the first CloseStore leaves it open and the
  // manager stays listed; the second closes it and the manager is removed and deleted.
  TQLXScopeExit release([this, closing] {
    // The last close frees it: nothing keeps a store object that a later
    // configuration change may free.
    if (!closing->IsOpen()) {
      Stores().Remove(closing, false);
      delete closing;
    }
  });
  try {
    closing->Close();
  } catch (const std::exception& error) {
    LogError(error, REQUEST_CLOSE_STORE);
    throw;
  }
}

namespace {

// The session's part of a database-wide operation: the database found
// under the configuration's read lock, the start and end statuses around
// run, which answers whether it completed.
template <typename Run>
bool RunDatabaseOperation(TQLXLocalSessionManager& session, const std::string& text,
                          const std::string& databaseName, TQLXStatusOperation operation,
                          Run run) {
  session.CheckLoggedIn(text);
  session.ConfigManager()->BeginRead();
  // Held until the last status has been sent, because entry belongs to the configuration and is
  // used up to that point.
  TQLXScopeExit endRead([&session] { session.ConfigManager()->EndRead(); });
  auto* entry = static_cast<TQLXDatabaseContainer*>(
      session.Config()->Databases().FindByNameVisible(databaseName, session.CurrentUser(), true));
  session.ObjectStatus(operation, STATUS_START, *entry);
  bool completed = false;
  try {
    // Checked after the start status and inside the try, so a refused system database is also
    // reported as started and then incomplete.
    entry->CheckNotSystem();
    completed = run(*session.GetDatabaseManager(*entry));
  } catch (...) {
    session.ObjectStatus(operation, STATUS_INCOMPLETE, *entry);
    throw;
  }
  // A run that answers false is no error: it ends with the incomplete status and false goes to the
  // caller, whereas an exception sends the same status and is thrown on.
  session.ObjectStatus(operation, completed ? STATUS_DONE : STATUS_INCOMPLETE, *entry);
  return completed;
}

}  // namespace

// The lambda may hold options by reference because RunDatabaseOperation calls it before returning.
bool TQLXLocalSessionManager::BackupDatabase(const std::string& databaseName,
                                             const TQLXBackupOptions& options) {
  return RunDatabaseOperation(*this, FormatText("BACKUP DATABASE %s", {databaseName}),
                              databaseName, TQLXStatusOperation::Backup,
                              [&](TQLXLocalDatabaseManager& db) { return db.BackupDatabase(options); });
}

bool TQLXLocalSessionManager::RestoreDatabase(const std::string& databaseName,
                                              const TQLXRestoreOptions& options) {
  return RunDatabaseOperation(*this, FormatText("RESTORE DATABASE %s", {databaseName}),
                              databaseName, TQLXStatusOperation::Restore,
                              [&](TQLXLocalDatabaseManager& db) { return db.RestoreDatabase(options); });
}

bool TQLXLocalSessionManager::PublishDatabase(const std::string& databaseName,
                                              const std::vector<std::string>& tables,
                                              Int32 mode) {
  const std::string text = FormatText("PUBLISH DATABASE %s", {databaseName});
  // Comes before RunDatabaseOperation, so a failure here raises without a start status and without
  // the read lock having been taken. Backup, restore and the update operations make no such check.
  CheckConfigWritable(text);
  return RunDatabaseOperation(*this, text, databaseName, TQLXStatusOperation::Publish,
                              [&](TQLXLocalDatabaseManager& db) {
                                return db.PublishDatabase(tables, mode);
                              });
}

bool TQLXLocalSessionManager::UnpublishDatabase(const std::string& databaseName,
                                                const std::vector<std::string>& tables) {
  const std::string text = FormatText("UNPUBLISH DATABASE %s", {databaseName});
  // Same order as in PublishDatabase: the configuration must be writable before the database is
  // even looked up.
  CheckConfigWritable(text);
  return RunDatabaseOperation(*this, text, databaseName, TQLXStatusOperation::Unpublish,
                              [&](TQLXLocalDatabaseManager& db) {
                                return db.UnpublishDatabase(tables);
                              });
}

bool TQLXLocalSessionManager::SaveUpdates(const std::string& databaseName,
                                          const TQLXSaveUpdatesOptions& options) {
  return RunDatabaseOperation(*this, FormatText("SAVE UPDATES TO DATABASE %s", {databaseName}),
                              databaseName, TQLXStatusOperation::SaveUpdates,
                              [&](TQLXLocalDatabaseManager& db) { return db.SaveUpdates(options); });
}

bool TQLXLocalSessionManager::LoadUpdates(const std::string& databaseName,
                                          const TQLXLoadUpdatesOptions& options) {
  return RunDatabaseOperation(*this, FormatText("LOAD UPDATES FOR DATABASE %s", {databaseName}),
                              databaseName, TQLXStatusOperation::LoadUpdates,
                              [&](TQLXLocalDatabaseManager& db) { return db.LoadUpdates(options); });
}

}  // namespace qlx
