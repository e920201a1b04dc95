/*
 * Runs one database for one session: its folder and files, its lock file, its catalog, and the
 * managers of its tables, views and routines. The first open prepares the folder, opens the lock
 * file and then the catalog, settles an interrupted restore, takes the open lock and only then
 * opens the base manager; further opens are counted. The last or a forced close undoes this:
 * transaction, handles, base manager, temporary objects, lock, files. Catalog changes run between
 * a begin and a commit or cancel of a catalog update. Cleanup either drops errors through Swallow
 * or runs each step and raises the first failure at the end.
 */
#include "qlxlocaldbmgr.h"

#include <exception>
#include <vector>

#include "qlxauth.h"
#include "qlxcatalog.h"
#include "qlxcommon.h"
#include "qlxconfig.h"
#include "qlxdbcontainer.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxevaluator.h"
#include "qlxexecfactory.h"
#include "qlxfilemgr.h"
#include "qlxlocalsession.h"
#include "qlxprivilege.h"
#include "qlxroutine.h"
#include "qlxschema.h"
#include "qlxscopeexit.h"
#include "qlxstring.h"
#include "qlxtable.h"
#include "qlxtablemgr.h"
#include "qlxview.h"

namespace qlx {

namespace {

// The services of a database whose session has no execution layer: table
// managers keep their contexts, and anything that would evaluate SQL raises.
class TQLXNoExecServices final : public TQLXExecServices, private TQLXEvaluator {
 public:
  // The object is its own evaluator through the private base, so callers reach the evaluator only
  // through this method.
  TQLXEvaluator& Evaluator() override { return *this; }
  std::unique_ptr<TQLXCursor> CreateTableCursor(TQLXVirtualTableManager&, const std::string&, bool,
                                                bool, bool) override {
    Raise();
  }
  std::unique_ptr<TQLXViewQuery> CreateViewQuery(TQLXViewManager&, TQLXView&) override { Raise(); }

 private:
  [[noreturn]] static void Raise() {
    throw EQLXRuntimeError("No execution layer is registered with the engine");
  }
  // Contexts are kept as a plain stack although nothing can be evaluated, so that code which
  // pushes and pops around its work runs unchanged. Context() hands out a reference into the
  // vector, which a later push or pop can invalidate.
  void PushContext(const TQLXEvaluatorContext& context) override { contexts_.push_back(context); }
  void PopContext() override {
    if (!contexts_.empty()) contexts_.pop_back();
  }
  TQLXEvaluatorContext& Context() override {
    // back() on an empty vector is undefined, so a request without a pushed context raises the
    // same error as an evaluation.
    if (contexts_.empty()) Raise();
    return contexts_.back();
  }
  void PrepareExpr(TQLXCatalogExpr&) override { Raise(); }
  // Does nothing instead of raising: PrepareExpr never succeeds here, so there is nothing to undo,
  // and cleanup code can call this without a second error.
  void UnprepareExpr(TQLXCatalogExpr&) override {}
  void Evaluate(TQLXCatalogExpr&, TQLXValue&) override { Raise(); }
  void EvaluateTree(TQLXExprToken&, TQLXValue&) override { Raise(); }
  void ExecuteRoutineBody(TQLXCatalogExpr&, TQLXRowValues*, TQLXRowValues*) override { Raise(); }

  std::vector<TQLXEvaluatorContext> contexts_;
};

// Maps an open's lock kind: 2 is exclusive, every other value is shared. A kind of 0 means no lock
// and must not get here, as it would come out as shared; LockDatabase and UnlockDatabase return
// before asking.
TQLXConfigLockType OpenLockType(Int32 lockKind) {
  return lockKind == 2 ? TQLXConfigLockType::Exclusive : TQLXConfigLockType::Shared;
}

// Runs one cleanup step and drops whatever it throws. Used in destructors and catch blocks, where
// a second exception would end the process or replace the error being reported. Give each step its
// own call: a throw skips the rest of the same step.
void Swallow(const std::function<void()>& step) noexcept {
  try {
    step();
  } catch (...) {
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Companions

std::string TQLXLocalDatabaseLockManager::GetLockFileName() const {
  return database_.DatabaseFileName(LockFileName());
}

std::string TQLXLocalCatalogManager::GetFileName() const {
  return database_.DatabaseFileName(FileName());
}

std::string TQLXLocalCatalogManager::GetBackupFileName() const {
  return database_.DatabaseFileName(BackupFileName());
}

// ---------------------------------------------------------------------------
// Construction

TQLXLocalDatabaseManager::TQLXLocalDatabaseManager(TQLXDatabaseContainer& entry,
                                                   bool userDatabase,
                                                   TQLXLocalSessionManager& session,
                                                   TQLXFileManager& files)
    : TQLXDatabaseManager(&session),
      session_(session),
      entry_(entry),
      files_(files),
      userDatabase_(userDatabase) {
  // The order below matters: the lock manager takes the catalog, and the catalog manager takes
  // both, so each must exist before the next. Session, entry and file manager are held by
  // reference and have to outlive this object, whose destructor still uses them.
  const TQLXEngineManagerSettings& settings = session.Settings();
  catalog_ = std::make_unique<TQLXCatalog>(entry.Root());
  catalog_->SetOwner(&entry);
  catalog_->SetName(entry.Name());
  catalog_->SetSystem(entry.System());
  catalog_->SetTemporary(entry.Temporary());
  catalog_->SetOnDerivedViewCreated([this](TQLXView& view) { OnDerivedViewCreated(view); });
  catalog_->SetOnDerivedViewDropped([this](TQLXView*& view) { OnDerivedViewDropped(view); });
  // The entry gets a bare pointer while ownership stays with catalog_. The destructor takes the
  // pointer back so that the entry is not left with a dead catalog.
  entry.SetCatalog(catalog_.get());

  lockManager_ = std::make_unique<TQLXLocalDatabaseLockManager>(*this, *catalog_, entry, files,
                                                                settings);
  // The session occupies the same slot byte in every lock file, unless its
  // configuration in memory is shared by sessions of other processes.
  if (!(settings.ConfigMemory() && !settings.SessionPrivateConfig()) && session.LockManager())
    lockManager_->SetSessionSlot(session.LockManager()->GetSessionSlot());

  catalogManager_ = std::make_unique<TQLXLocalCatalogManager>(*this, *catalog_, entry, files,
                                                              *lockManager_, settings);
  // The Information schema shows the catalog: refilled on next use.
  catalogManager_->SetAfterLoadOrSaveHook(
      [this](TQLXLockableConfigObject&) { MarkInformationTablesStale(); });

  tableManagers_ = std::make_unique<TQLXTableManagers>(*this);
  viewManagers_ = std::make_unique<TQLXViewManagers>(*this);
  routineManagers_ = std::make_unique<TQLXRoutineManagers>(*this);
}

// Close(true) does nothing when the database is not open and may raise when it is, so the steps
// after it repeat the cleanup that must happen either way. Each is swallowed by itself, so that
// one failure does not keep the others from running.
TQLXLocalDatabaseManager::~TQLXLocalDatabaseManager() {
  Swallow([this] { Close(true); });
  // Cursors and prepared SQL before the managers they use.
  Swallow([this] { ClearStatementCache(); });
  Swallow([this] { TQLXDatabaseManager::Close(true); });
  routineManagers_->Clear();
  viewManagers_->Clear();
  tableManagers_->Clear();
  Swallow([this] { CloseFiles(); });
  // Cleared only while it still points at this manager's catalog; a catalog that was set on the
  // entry since then is left in place.
  if (entry_.Catalog() == catalog_.get()) entry_.SetCatalog(nullptr);
}

// ---------------------------------------------------------------------------
// Names

bool TQLXLocalDatabaseManager::SessionPrivateMemory() const {
  return entry_.Storage() == TQLXDatabaseStorage::Internal;
}

// A relative path hangs from the configuration folder: with "sales" on the entry and "C:\cfg" in
// the settings the result is "C:\cfg\sales". An absolute path is returned as it stands.
std::string TQLXLocalDatabaseManager::GetDatabasePath() const {
  if (IsRelativePath(entry_.Path()))
    return AddTrailingBackslash(session_.Settings().ConfigPath()) + entry_.Path();
  return entry_.Path();
}

// The folder that the database's files are named under, with its trailing backslash, so that
// DatabaseFileName can simply append. The disk result is cached in diskFolder_ and returned by
// value.
std::string TQLXLocalDatabaseManager::TableFolder() const {
  if (!files_.GetInMemory()) {
    // Every open of a table asks: the folder is made again only when the
    // database's path, or the configuration folder a relative one hangs
    // from, is no longer what it was made of.
    const std::string& path = entry_.Path();
    const std::string& configPath = session_.Settings().ConfigPath();
    if (diskFolder_.Folder.empty() || path != diskFolder_.Path ||
        configPath != diskFolder_.ConfigPath) {
      diskFolder_.Folder = AddTrailingBackslash(GetDatabasePath());
      diskFolder_.Path = path;
      diskFolder_.ConfigPath = configPath;
    }
    return diskFolder_.Folder;
  }
  // In memory the entry's path plays no part and its name serves as the folder. For a database
  // "Sales" that is "Sales\", with the session's private folder in front when the storage is
  // internal, so that sessions do not meet under one name.
  std::string folder = AddTrailingBackslash(entry_.Name());
  if (SessionPrivateMemory()) folder = session_.PrivateConfigFolder() + folder;
  return folder;
}

std::string TQLXLocalDatabaseManager::DatabaseFileName(const std::string& name) const {
  return TableFolder() + name;
}

// ---------------------------------------------------------------------------
// Open and close

void TQLXLocalDatabaseManager::Open(Int32 lockKind, TQLXCatalogRead catalogRead) {
  // The catalog is read on the first open whatever the caller asked for, since nothing is loaded
  // yet. On a later open it is read again only for TQLXCatalogRead::Locked.
  OpenDatabase(lockKind, catalogRead == TQLXCatalogRead::Locked || !IsOpen());
}

// Each successful call adds one to openCount_ and has to be matched by a Close. The count rises
// only at the very end, so during the first open it is still 0, which is how the steps below and
// the catch block recognize that open.
void TQLXLocalDatabaseManager::OpenDatabase(Int32 lockKind, bool readCatalog) {
  // A database this session has open has its folder: its lock file is open
  // there. Only the first open looks for it (or makes it).
  if (openCount_ == 0) {
    const std::string path = GetDatabasePath();
    if (!files_.DirectoryExists(path) && !files_.ForceDirectories(path)) RaisePathNotFound(path);
  }
  bool locked = false;
  try {
    // The lock file comes before the catalog because the catalog manager works through this lock
    // manager. It stays open between nested opens, hence the check.
    if (!lockManager_->IsOpen()) lockManager_->Open();
    if (readCatalog) catalogManager_->Open();
    // Before any table or the catalog is used: a restore that a crash cut
    // short is completed or undone.
    if (openCount_ == 0) SettleInterruptedRestore();
    // Remembers whether this call obtained a lock, so that a later failure gives back only that
    // one. With a lock kind of 0 it stays false.
    locked = LockDatabase(lockKind);
    if (!IsOpen()) {
      if (catalog_->ReadOnly()) entry_.SetReadOnly(true);
      // Built once in the life of the manager, not once per open: the flag survives a close. It is
      // set after the build, so a build that raised is tried again at the next open.
      if (userDatabase_ && !informationSchemaBuilt_) {
        BuildInformationSchema();
        informationSchemaBuilt_ = true;
      }
      TQLXDatabaseManager::Open(lockKind);
    }
  } catch (...) {
    // The lock is released before the files are closed, since unlocking needs the lock file. Both
    // are swallowed so that the caller gets the error that made the open fail.
    if (locked) Swallow([this, lockKind] { UnlockDatabase(lockKind); });
    // Nothing else keeps the files open: the lock file's slot goes too.
    if (openCount_ == 0) Swallow([this] { CloseFiles(); });
    throw;
  }
  ++openCount_;
}

// Closes the catalog before the lock file it depends on. The lock file is closed even if the
// catalog could not be, and the first failure is raised afterwards.
void TQLXLocalDatabaseManager::CloseFiles() {
  TQLXFirstFailure failure;
  failure.Run([this] { catalogManager_->Close(); });
  failure.Run([this] {
    // With internal storage the files belong to this session alone, so no one else can need the
    // lock file and it is deleted on closing.
    if (SessionPrivateMemory())
      lockManager_->CloseAndDeleteLockFile();
    else
      lockManager_->Close();
  });
  failure.Rethrow();
}

// Undoes one open, or all of them when forced. After two opens the first Close(false) takes the
// count from 2 to 1 and returns; the second reaches 0 and shuts the database down. With force the
// count does not matter.
void TQLXLocalDatabaseManager::Close(bool force) {
  // The steps below free objects that may call Close again; closing_ turns such a nested call into
  // nothing, and the scope exit resets it on every way out, exceptions included.
  if (closing_ || !IsOpen()) return;
  closing_ = true;
  TQLXScopeExit notClosing([this] { closing_ = false; });
  if (openCount_ > 0) --openCount_;
  // While ReleaseHandles is freeing objects, a Close coming from one of them only lowers the
  // count. Going further would tear down the managers that are still in use.
  if (releasing_ || !(force || openCount_ == 0)) return;

  TQLXFirstFailure failure;
  if (InTransaction()) {
    failure.Run([this] { Rollback(); });
    // A rollback that failed still must not leave the transaction's locks,
    // flags or cached changes behind.
    if (InTransaction()) {
      failure.Run([this] { tableManagers_->RollbackDatabaseTransaction(); });
      failure.Run([this] { EndTransaction(); });
    }
  }
  // A definition under way is abandoned: what it held goes before the
  // managers and objects it points at.
  failure.Run([this] { AbandonDefinition(); });
  failure.Run([this] { ReleaseHandles(); });
  failure.Run([this, force] { TQLXDatabaseManager::Close(force); });
  // Temporary objects go after the handles that may use them and before CloseFiles, while the lock
  // and catalog files are still open.
  failure.Run([this] { DropTemporaryObjects(); });
  if (lockManager_->IsOpen()) {
    failure.Run([this] {
      // The lock kind of the open is not stored, so the entry is asked: exclusive if held, else
      // shared. UnlockDatabase does nothing if that one is not held either, as after an open with
      // kind 0.
      UnlockDatabase(entry_.HoldsLock(TQLXConfigLockType::Exclusive) ? 2 : 1);
    });
  }
  failure.Run([this] { CloseFiles(); });
  // A forced close ends all outstanding opens at once, so the count is set, not lowered. This also
  // happens when steps above failed: the next Open then starts as a first open.
  openCount_ = 0;
  const TQLXEngineManagerSettings& settings = session_.Settings();
  // The same condition under which the constructor does not pass on the session's slot. In the
  // other configurations the slot given at construction is kept for the next open.
  if (settings.ConfigMemory() && !settings.SessionPrivateConfig()) lockManager_->SetSessionSlot(0);
  try {
    failure.Rethrow();
  } catch (const std::exception& error) {
    // Logged before it is raised again because a caller may drop it, as the destructor does; the
    // log is then the only trace.
    session_.LogError(error, REQUEST_CLOSE_DATABASE);
    throw;
  }
}

// Frees what the session still holds on this database, from the outside in: cached statements,
// then scripts, procedures, statements and cursors, then the routine, view and table managers
// those were using. Every step runs even if an earlier one failed. The releasing_ flag stops a
// nested call and holds back Close.
void TQLXLocalDatabaseManager::ReleaseHandles() {
  if (releasing_) return;
  releasing_ = true;
  TQLXScopeExit notReleasing([this] { releasing_ = false; });
  TQLXFirstFailure failure;
  failure.Run([this] { ClearStatementCache(); });
  for (TQLXDatabaseObjectKind kind :
       {TQLXDatabaseObjectKind::Script, TQLXDatabaseObjectKind::Procedure,
        TQLXDatabaseObjectKind::Statement, TQLXDatabaseObjectKind::Cursor}) {
    Int32 handle = 0;
    TQLXHandleObject* obj = nullptr;
    // The objects are gathered first and freed afterwards, so that freeing one does not disturb
    // the FindNext walk, which continues from the last handle found.
    std::vector<TQLXHandleObject*> held;
    while (Objects(kind).FindNext(handle, obj)) held.push_back(obj);
    for (TQLXHandleObject* each : held) failure.Run([this, kind, each] { FreeObject(kind, each); });
  }
  failure.Run([this] { routineManagers_->CloseAll(); });
  failure.Run([this] { viewManagers_->CloseAll(); });
  failure.Run([this] { tableManagers_->CloseAll(); });
  failure.Rethrow();
}

// Views go before the tables they may read. Both lists are walked from the end because Delete(i)
// moves the later items down: with three items the indexes 2, 1, 0 stay valid, while counting up
// would skip one.
void TQLXLocalDatabaseManager::DropTemporaryObjects() {
  TQLXSchema& schema = *catalog_->DefaultSchema();
  TQLXFirstFailure failure;
  TQLXTemporaryViews& views = schema.TemporaryViews();
  for (Int32 i = views.Count() - 1; i >= 0; --i) {
    auto* view = static_cast<TQLXView*>(views.GetItem(i));
    failure.Run([this, view] { viewManagers_->ReleaseManager(*view); });
    views.Delete(i);
  }
  TQLXTemporaryTables& tables = schema.TemporaryTables();
  for (Int32 i = tables.Count() - 1; i >= 0; --i) {
    auto* table = static_cast<TQLXBaseTable*>(tables.GetItem(i));
    // Closing and deleting files is one step and releasing the manager another, so a file that
    // cannot be deleted still lets the manager and the table's entry go. The manager must be
    // released before tables.Delete, since it refers to the table.
    failure.Run([this, table] {
      TQLXTableManager& manager = tableManagers_->GetTableManager(*table);
      manager.Close(true, true, true);
      manager.DeleteFiles();
      manager.DeleteOldCopies();
    });
    failure.Run([this, table] { tableManagers_->ReleaseManager(*table); });
    tables.Delete(i);
  }
  failure.Rethrow();
}

// ---------------------------------------------------------------------------
// State checks

bool TQLXLocalDatabaseManager::InTransaction() const {
  // The state lives in the entry's flags, not in this manager, so it follows whatever sets or
  // clears the flag there.
  return (entry_.StateFlags() & TQLXPrivilegedConfigObject::STATE_TRANSACTION_ACTIVE) != 0;
}

bool TQLXLocalDatabaseManager::IsReadOnly() const {
  // Either source is enough: the entry can be marked read-only, or the catalog itself can say so.
  // OpenDatabase copies the catalog's mark to the entry on the first open.
  return entry_.ReadOnly() || catalog_->ReadOnly();
}

void TQLXLocalDatabaseManager::CheckOpen(const std::string& statementText) {
  if (!IsOpen()) RaiseNotOpen(statementText);
}

void TQLXLocalDatabaseManager::CheckNotReadOnly(const std::string& statementText) {
  if (IsReadOnly()) RaiseReadOnly(statementText);
}

void TQLXLocalDatabaseManager::CheckNoTransaction(const std::string& statementText) {
  if (InTransaction()) RaiseActiveTransaction(statementText);
}

void TQLXLocalDatabaseManager::CheckInTransaction(const std::string& statementText) {
  if (!InTransaction()) RaiseNoTransaction(statementText);
}

void TQLXLocalDatabaseManager::RaiseNotOpen(const std::string& statementText) {
  throw EQLXException(ecRelatedTableNotOpen,
                      FormatText("The %s %s must be open in order to perform this operation (%s)",
                                 {entry_.GetTypeName(), entry_.Name(), statementText}));
}

void TQLXLocalDatabaseManager::RaiseReadOnly(const std::string& statementText) {
  throw EQLXException(
      ecReadOnlyTable,
      FormatText("The %s %s is read-only and this operation cannot be performed (%s)",
                 {entry_.GetTypeName(), entry_.Name(), statementText}));
}

void TQLXLocalDatabaseManager::RaisePathNotFound(const std::string& path) {
  throw EQLXException(ecDoesNotExist,
                      FormatText("The path specified for the %s %s does not exist (%s)",
                                 {entry_.GetTypeName(), entry_.Name(), path}));
}

void TQLXLocalDatabaseManager::RaiseTransactionError(const std::string& text) {
  throw EQLXException(ecTransaction, FormatText("Transaction error: %s", {text}));
}

// The text is wrapped twice: the sentence built here, with the entry's type, name and the
// statement, becomes the argument of "Transaction error: %s". RaiseNoTransaction works the same
// way, and both carry the code ecTransaction.
void TQLXLocalDatabaseManager::RaiseActiveTransaction(const std::string& statementText) {
  TQLXLocalDatabaseManager::RaiseTransactionError(
      FormatText("This operation cannot be performed while the %s %s has an active transaction (%s)",
                 {entry_.GetTypeName(), entry_.Name(), statementText}));
}

void TQLXLocalDatabaseManager::RaiseNoTransaction(const std::string& statementText) {
  TQLXLocalDatabaseManager::RaiseTransactionError(FormatText(
      "This operation cannot be performed without an active transaction on the %s %s (%s)",
      {entry_.GetTypeName(), entry_.Name(), statementText}));
}

// ---------------------------------------------------------------------------
// The open lock

bool TQLXLocalDatabaseManager::LockDatabase(Int32 lockKind) {
  // Returns false for kind 0, so a caller that keeps the result as its "locked" flag will not
  // release a lock it never took. For other kinds the wait for the lock has no time limit.
  if (lockKind == 0) return false;
  return lockManager_->LockObject(&entry_, OpenLockType(lockKind), LOCK_NO_TIME_LIMIT);
}

void TQLXLocalDatabaseManager::UnlockDatabase(Int32 lockKind) {
  if (lockKind == 0) return;
  const TQLXConfigLockType kind = OpenLockType(lockKind);
  // Releasing a kind that the entry does not hold is skipped, which lets cleanup code call this
  // without knowing how far the locking got.
  if (entry_.HoldsLock(kind)) lockManager_->UnlockObject(&entry_, kind);
}

// ---------------------------------------------------------------------------
// Catalog

void TQLXLocalDatabaseManager::BeginCatalogRead() {
  catalogManager_->BeginRead();
}

void TQLXLocalDatabaseManager::EndCatalogRead() {
  catalogManager_->EndRead();
}

// An update begun here has to be ended by CommitCatalogUpdate, or by CancelCatalogUpdate after a
// failure. Callers here cancel even if it was the commit that raised.
void TQLXLocalDatabaseManager::BeginCatalogUpdate() {
  catalogManager_->BeginUpdate();
}

void TQLXLocalDatabaseManager::CommitCatalogUpdate() {
  catalogManager_->CommitUpdate();
}

void TQLXLocalDatabaseManager::CancelCatalogUpdate() {
  catalogManager_->CancelUpdate();
}

// Runs a change to the catalog as one update: committed if it returns, cancelled if it or the
// commit raises, with the original error passed on. The begin stands outside the try because an
// update that never started must not be cancelled.
void TQLXLocalDatabaseManager::CommitCatalogChange(const std::function<void()>& change) {
  // A temporary table's alteration changes this session's catalog in memory
  // only: the catalog file knows nothing of it.
  if (temporaryWorkCopy_ != nullptr) {
    change();
    return;
  }
  BeginCatalogUpdate();
  try {
    change();
    CommitCatalogUpdate();
  } catch (...) {
    Swallow([this] { CancelCatalogUpdate(); });
    throw;
  }
}

bool TQLXLocalDatabaseManager::IsSystemUser() {
  return session_.IsSystemUser();
}

bool TQLXLocalDatabaseManager::HoldsDatabasePrivilege(Int32 privilege) {
  TQLXUser* user = session_.CurrentUser();
  // With no current user the answer is false, not an error.
  return user != nullptr && entry_.HasPrivilege(user, privilege);
}

namespace {

// Reads a value of a database's catalog: through a shared read when the
// database is open; when it is closed only from an existing catalog file,
// with the lock file and catalog opened for the read and closed after it.
// 0 when nothing can be read.
template <typename Read>
Int64 ReadCatalogValue(TQLXLocalDatabaseManager& database, TQLXCatalogManager& catalogManager,
                       TQLXLockManager& locks, Read read) noexcept {
  try {
    if (database.IsOpen()) {
      // The scope exit is set up only after BeginRead has succeeded, so EndRead is not called for
      // a read that never began. The value is fetched before the exit runs, still under the shared
      // read.
      catalogManager.BeginRead();
      TQLXScopeExit endRead([&catalogManager] { catalogManager.EndRead(); });
      return read();
    }
    if (!database.Files().DirectoryExists(database.GetDatabasePath()) ||
        !database.Files().FileExists(catalogManager.GetFileName()))
      return 0;
    // Set up before the two opens, so a failure in either still closes both. The catalog is closed
    // first because it works through the lock file.
    TQLXScopeExit close([&] {
      catalogManager.Close();
      locks.Close();
    });
    locks.Open();
    catalogManager.Open();
    return read();
  } catch (...) {
    return 0;
  }
}

}  // namespace

Int64 TQLXLocalDatabaseManager::GetCatalogVersion() {
  return ReadCatalogValue(*this, *catalogManager_, *lockManager_,
                          [this] { return catalog_->GetVersion(); });
}

Int32 TQLXLocalDatabaseManager::GetCatalogCharacterSet() {
  return static_cast<Int32>(
      ReadCatalogValue(*this, *catalogManager_, *lockManager_,
                       [this] { return Int64{catalogManager_->HeaderCharacterSet()}; }));
}

void TQLXLocalDatabaseManager::Grant(const std::string& granteeName,
                                     const std::string& objectName, Int32 privilege,
                                     TQLXGrantObjectKind kind) {
  GrantOrRevoke(true, granteeName, objectName, privilege, kind);
}

void TQLXLocalDatabaseManager::Revoke(const std::string& granteeName,
                                      const std::string& objectName, Int32 privilege,
                                      TQLXGrantObjectKind kind) {
  GrantOrRevoke(false, granteeName, objectName, privilege, kind);
}

// Both directions share the same path: check, find grantee and object, apply each privilege inside
// a catalog update, commit, report. The statement text is composed first because the checks quote
// it in their errors.
void TQLXLocalDatabaseManager::GrantOrRevoke(bool grant, const std::string& granteeName,
                                             const std::string& objectName, Int32 privilege,
                                             TQLXGrantObjectKind kind) {
  const std::string name = PrivilegeName(privilege);
  const std::string text =
      grant ? FormatText("GRANT %s ON %s TO %s", {name, objectName, granteeName})
            : FormatText("REVOKE %s ON %s FROM %s", {name, objectName, granteeName});
  CheckOpen(text);
  session_.CheckAdministrator(text);
  CheckNotReadOnly(text);

  TQLXConfig& config = *session_.Config();
  TQLXConfigManager& configManager = *session_.ConfigManager();
  // The configuration stays under a shared read until the method returns, because grantee points
  // into its user and role lists. It is taken before the catalog update and given back after that
  // has ended.
  configManager.BeginRead();
  TQLXScopeExit endRead([&configManager] { configManager.EndRead(); });
  BeginCatalogUpdate();
  // Declared outside the try so that the catch block can see it. While it is null no object was
  // found, and no incomplete status is reported.
  TQLXPrivilegedConfigObject* object = nullptr;
  try {
    // Users are searched before roles: if a user and a role share the name, the user is meant.
    auto* grantee = static_cast<TQLXAuthorization*>(config.Users().FindByName(granteeName, false));
    if (!grantee) grantee = static_cast<TQLXAuthorization*>(config.Roles().FindByName(granteeName, true));
    TQLXSchema& schema = *catalog_->DefaultSchema();
    TQLXConfigObjects* list = nullptr;
    switch (kind) {
      case TQLXGrantObjectKind::Table:
        list = &schema.BaseTables();
        break;
      case TQLXGrantObjectKind::View:
        list = &schema.Views();
        break;
      case TQLXGrantObjectKind::Procedure:
        list = &schema.Procedures();
        break;
      case TQLXGrantObjectKind::Function:
        list = &schema.Functions();
        break;
    }
    object = static_cast<TQLXPrivilegedConfigObject*>(list->FindByName(objectName, true));
    if (grant)
      session_.GrantPrivilegeStatus(STATUS_START, *object, name);
    else
      session_.RevokePrivilegeStatus(STATUS_START, *object, name);
    if (!session_.IsSystemUser()) object->CheckNotSystem();

    const bool routine =
        kind == TQLXGrantObjectKind::Procedure || kind == TQLXGrantObjectKind::Function;
    // Expands pkAll. Granting it on a procedure or function gives only pkExecute; on a table or
    // view it gives the seven listed privileges. Revoking it runs from pkSelect up to but not
    // including pkAll for every kind of object, so it also removes what a grant of all would not
    // give. A new privilege needs a number inside that range to be covered.
    std::vector<Int32> privileges;
    if (privilege == pkAll && grant && routine)
      privileges = {pkExecute};
    else if (privilege == pkAll && grant)
      privileges = {pkSelect, pkInsert, pkUpdate, pkDelete, pkCreate, pkAlter, pkDrop};
    else if (privilege == pkAll)
      for (Int32 p = pkSelect; p < pkAll; ++p) privileges.push_back(p);
    else
      privileges = {privilege};
    for (Int32 p : privileges) {
      if (grant)
        object->Grant(session_.CurrentUser(), grantee, p);
      else
        object->Revoke(*grantee, p);
    }
    CommitCatalogUpdate();
  } catch (...) {
    if (object) {
      if (grant)
        Swallow([&] { session_.GrantPrivilegeStatus(STATUS_INCOMPLETE, *object, name); });
      else
        Swallow([&] { session_.RevokePrivilegeStatus(STATUS_INCOMPLETE, *object, name); });
    }
    Swallow([this] { CancelCatalogUpdate(); });
    throw;
  }
  // Reported only after the commit, so a listener is not told of a grant that was then cancelled.
  if (grant)
    session_.GrantPrivilegeStatus(STATUS_DONE, *object, name);
  else
    session_.RevokePrivilegeStatus(STATUS_DONE, *object, name);
}

// Removes the database's contents: table files, catalog entries, catalog file, lock file and
// folder. Nothing happens when the contents are to be kept or there is no folder.
void TQLXLocalDatabaseManager::DropDatabase(bool keepContents) {
  if (keepContents || !files_.DirectoryExists(GetDatabasePath())) return;
  try {
    // The catalog is opened because its list of tables tells which files to delete, and the
    // exclusive lock comes before the first deletion. If this fails, the files are closed again
    // unless an open of the database still uses them.
    if (!lockManager_->IsOpen()) lockManager_->Open();
    catalogManager_->Open();
    LockDatabase(2);
  } catch (...) {
    if (openCount_ == 0) Swallow([this] { CloseFiles(); });
    throw;
  }
  TQLXFirstFailure failure;
  failure.Run([this] {
    TQLXSchema& schema = *catalog_->DefaultSchema();
    TQLXBaseTables& tables = schema.BaseTables();
    for (Int32 i = tables.Count() - 1; i >= 0; --i) {
      auto* table = static_cast<TQLXBaseTable*>(tables.GetItem(i));
      // Deleting files never stops the drop: a file left behind is the
      // user's to remove, the catalog and lock file go regardless.
      Swallow([this, table] {
        TQLXTableManager& manager = tableManagers_->GetTableManager(*table);
        manager.Close(true, true, true);
        manager.DeleteFiles();
      });
      Swallow([this, table] { tableManagers_->ReleaseManager(*table); });
      tables.Delete(i);
    }
    for (TQLXConfigObjects* list : std::initializer_list<TQLXConfigObjects*>{
             &schema.Views(), &schema.Procedures(), &schema.Functions()})
      for (Int32 i = list->Count() - 1; i >= 0; --i) list->Delete(i);
    // Rebuilt once, after the lists have been emptied, not after each deletion.
    schema.RebuildTablesAndViews();
    schema.RebuildRoutines();
  });
  // From here each step removes something the one before still needed: the lock is released
  // through the lock file, the catalog file goes before the lock file, and the folder goes last,
  // once its files are gone. Only a failure to clear the catalog or to unlock reaches the caller.
  failure.Run([this] { UnlockDatabase(2); });
  Swallow([this] {
    catalogManager_->DeleteFile();
    // The backup copy of a catalog in memory would outlive the database.
    if (files_.GetInMemory()) files_.DeleteFile(catalogManager_->GetBackupFileName());
  });
  Swallow([this] { lockManager_->CloseAndDeleteLockFile(); });
  Swallow([this] { files_.RemoveDirectory(GetDatabasePath()); });
  failure.Rethrow();
}

void TQLXLocalDatabaseManager::RenameDatabase(const std::string& newName) {
  if (!files_.DirectoryExists(GetDatabasePath())) return;
  // Only what this call opened and locked is given back.
  const bool wasOpen = lockManager_->IsOpen();
  // Captured by reference because the exit block is set up before the lock is taken and has to see
  // the later value. Being set up that early, it also covers a failure in the opens below. It
  // unlocks first, while the lock file is still open.
  bool locked = false;
  TQLXScopeExit close([this, wasOpen, &locked] {
    if (locked) UnlockDatabase(2);
    if (!wasOpen) CloseFiles();
  });
  if (!wasOpen) lockManager_->Open();
  catalogManager_->Open();
  // The name changes only under the exclusive lock, so the call waits for sessions that hold the
  // database open with a shared one.
  locked = LockDatabase(2);
  entry_.SetName(newName);
}

// ---------------------------------------------------------------------------
// TQLXDatabaseHost

TQLXStorageSession& TQLXLocalDatabaseManager::Session() {
  return session_;
}

TQLXExecServices& TQLXLocalDatabaseManager::Exec() {
  if (!exec_) {
    if (TQLXSessionExecFactory* factory = SessionExecFactory())
      exec_ = factory->CreateExecServices(*this);
    else
      exec_ = std::make_unique<TQLXNoExecServices>();
  }
  return *exec_;
}

// A copy of the session's values at the time of the call; a setting changed afterwards shows up
// only in the next copy.
TQLXTableSessionSettings TQLXLocalDatabaseManager::Settings() const {
  TQLXTableSessionSettings settings;
  settings.KeepTablesOpen = session_.KeepTablesOpen();
  settings.RecordLockProtocol = session_.RecordLockProtocol();
  settings.RecordLockRetryCount = session_.RecordLockRetryCount();
  settings.RecordLockWaitTime = session_.RecordLockWaitTime();
  settings.RecordChangeDetection = session_.RecordChangeDetection();
  settings.ForceBufferFlush = session_.ForceBufferFlush();
  return settings;
}

namespace {

// The tables a database fills for its session from what the session sees
// (the Information schema's, and the configuration's in the Configuration
// database) hold that session's own rows: each session keeps its own files,
// in memory, under its private folder, never under a name that another
// session of the process opens too.
bool FilledForSession(const TQLXBaseTable& table) {
  return table.SystemTableClass() != nullptr;
}

}  // namespace

TQLXFileManager& TQLXLocalDatabaseManager::FileManagerFor(const TQLXBaseTable& table) {
  // A query's result table is the session's alone and never rolled back: in
  // memory within the session's budget, else in the process's private
  // folder, whatever the database's storage.
  if (table.QueryResult()) return session_.ResultFileManager();
  if (FilledForSession(table))
    return *session_.EngineManager()->GetDatabaseFileManager(
        TQLXDatabaseStorage::Internal, session_.Settings().LargeFileSupport());
  return files_;
}

TQLXFileManager& TQLXLocalDatabaseManager::ScratchFileManager(const TQLXBaseTable& /*table*/,
                                                              std::string& folder) {
  // Scratch files go to disk whatever the database's own storage is, and the table makes no
  // difference. The folder is handed back through the parameter and belongs with the returned
  // manager.
  folder = AddTrailingBackslash(session_.ModuleTemporaryPath());
  return *session_.EngineManager()->GetDatabaseFileManager(TQLXDatabaseStorage::Disk,
                                                           session_.Settings().LargeFileSupport());
}

// Has to test the cases in the same order as FileManagerFor, since a path is only meaningful in
// the file manager chosen for the same table. Query results come first in both, then tables filled
// for the session.
std::string TQLXLocalDatabaseManager::FilePathFor(const TQLXBaseTable& table) {
  if (table.QueryResult()) return AddTrailingBackslash(session_.ModuleTemporaryPath());
  // A table filled for the session: its files are the session's own, in
  // memory, in a folder of the table's schema under the session's folder.
  if (FilledForSession(table)) {
    // For a database "Sales" and a schema "Information" the folder is the private folder followed
    // by "Sales\Information\". A table without a schema is placed under the default schema's name.
    const TQLXConfigObject* schema = table.GetSchema();
    return session_.PrivateConfigFolder() + AddTrailingBackslash(entry_.Name()) +
           AddTrailingBackslash(schema != nullptr ? schema->Name() : DEFAULT_SCHEMA_NAME);
  }
  // A temporary table is the session's alone: no other process may see or
  // replace its files.
  if (FilesInTemporaryFolder(table) && !session_.Settings().TempTablesPath().empty())
    return AddTrailingBackslash(session_.Settings().TempTablesPath());
  return TableFolder();
}

TQLXUser* TQLXLocalDatabaseManager::CurrentUser() {
  return session_.CurrentUser();
}

void TQLXLocalDatabaseManager::SetCurrentUser(TQLXUser* user) {
  session_.SetCurrentUser(user);
}

TQLXUser* TQLXLocalDatabaseManager::SystemUser() {
  // Null while the session has no configuration, so callers must check the result.
  return session_.Config() ? session_.Config()->SystemUser() : nullptr;
}

void TQLXLocalDatabaseManager::CheckPrivilege(TQLXPrivilegedConfigObject& obj, Int32 privilege,
                                              const std::string& statementText) {
  session_.CheckPrivilege(obj, privilege, statementText);
}

// ---------------------------------------------------------------------------
// Table maintenance

bool TQLXLocalDatabaseManager::VerifyTable(const std::string& tableName, bool structureOnly) {
  // Each maintenance call works through a short-lived helper built on this manager, so no state is
  // kept here between a verify, a repair and an optimize.
  return TQLXTableMaintenance(*this).VerifyTable(tableName, structureOnly);
}

bool TQLXLocalDatabaseManager::RepairTable(const std::string& tableName, bool structureOnly) {
  return TQLXTableMaintenance(*this).RepairTable(tableName, structureOnly);
}

bool TQLXLocalDatabaseManager::OptimizeTable(const std::string& tableName,
                                             const std::string& indexName) {
  return TQLXTableMaintenance(*this).OptimizeTable(tableName, indexName);
}

}  // namespace qlx
