// The local database manager: one database of the configuration as one local
// session sees it. It owns the database's catalog, the catalog file's manager,
// the database lock file's manager and the registries of open table, view and
// routine managers, and it is the database host and maintenance host that
// table storage runs on.
//
// Files. On disk the catalog "QLXDatabase.QLXCat" and the lock file
// "QLXDatabase.QLXLck" lie in the database folder: the entry's Path, under
// ConfigPath when the Path is relative. In memory they lie under
// "<database>/" (every session of the process shares the database), or under
// "<address>/<id>/<session>/<database>/" for the session's own Configuration
// and cursor-cache databases. The catalog's backup copy is the catalog's name
// + ".Old".
//
// Lock file: byte n-1 is session slot n (the same slot the session holds in
// the configuration's lock file); the database's open locks lie at 0x1000,
// the catalog's at 0x2000, each table's, view's and routine's at its lock
// number (qlxlockfile.h).
//
// Open and Close are counted: Open(kind) opens the lock file and the catalog
// and takes the open lock of the kind (0 none, 1 shared, 2 exclusive); only
// the Close that brings the count to 0, or a forced one, releases cursors,
// prepared SQL, table managers, temporary tables, the lock and both files.
// An Open that fails leaves nothing behind that it took; a Close that fails
// still releases everything, logs the failure (request 34) and passes it on.
//
// Transactions cover the named base tables of the Default schema, or all of
// them. Each covered table's transaction byte is locked in ascending
// lock-number order (all of them at once when every table is covered), so two
// sessions never wait on each other in opposite orders. The changes stay in
// the tables' block caches until Commit writes each table's files in turn, or
// Rollback drops them. A crash during a Commit over several tables may leave
// some tables written and others not.
//
// Ownership: made and owned by its session's table of database managers.
// Thread safety: none; used from the session's thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qlxcatalogread.h"
#include "qlxcfgmgr.h"
#include "qlxdbhost.h"
#include "qlxdbmgr.h"
#include "qlxmgrregistry.h"
#include "qlxstmtmgr.h"
#include "qlxtablemaint.h"

namespace qlx {

class TQLXBaseTable;
class TQLXLocalStoreManager;
class TQLXMemoryStream;
struct TQLXMigrateOptions;
struct TQLXTransferOptions;

// BACKUP DATABASE's settings (the database is the manager's).
struct TQLXBackupOptions {
  std::string BackupName;
  std::string StoreName;
  bool IncludePublishedUpdates = true;
  bool CatalogOnly = false;
  bool IncludeCatalog = false;
  // 0 or below: raw chunks; 1 to 9: zlib levels; other values fail (1300).
  Int32 Compression = 6;
  std::string Description;
  // Empty: every base table.
  std::vector<std::string> Tables;
};

// RESTORE DATABASE's settings.
struct TQLXRestoreOptions {
  std::string BackupName;
  std::string StoreName;
  bool ResetPublishedTables = false;
  bool CatalogOnly = false;
  bool IncludeCatalog = false;
  std::vector<std::string> Tables;
};

// SAVE UPDATES' settings.
struct TQLXSaveUpdatesOptions {
  std::string UpdateName;
  std::string StoreName;
  // No file at all when no selected table holds a change record.
  bool IfNotEmpty = false;
  // 0 or below: records as they are; 1 to 9: each record a zlib stream.
  Int32 Compression = 6;
  std::string Description;
  // Empty: every base table.
  std::vector<std::string> Tables;
};

// LOAD UPDATES' settings.
struct TQLXLoadUpdatesOptions {
  std::string UpdateName;
  std::string StoreName;
  bool DisableTriggers = false;
  // An update whose row is missing is skipped instead of failing the load.
  bool IgnoreMissingUpdates = false;
  std::vector<std::string> Tables;
};

class TQLXCatalog;
class TQLXConfigObject;
class TQLXConfigObjects;
class TQLXPrivilegedConfigObjects;
class TQLXIndex;
class TQLXRoutine;
class TQLXRoutines;
class TQLXSchemaObjectManager;
class TQLXTrigger;
class TQLXView;
class TQLXVirtualTable;
class TQLXUser;
struct TQLXSystemTableDef;
class TQLXDatabaseContainer;
class TQLXExecServices;
class TQLXFileManager;
class TQLXLocalDatabaseManager;
class TQLXLocalSessionManager;
class TQLXRoutineManager;
class TQLXSchema;
class TQLXVirtualTableManager;

// Request codes the database logs under.
constexpr Int32 REQUEST_START_TRANSACTION = 40;
constexpr Int32 REQUEST_COMMIT_TRANSACTION = 41;
constexpr Int32 REQUEST_ROLLBACK_TRANSACTION = 42;
constexpr Int32 REQUEST_CLOSE_DATABASE = 34;
constexpr Int32 REQUEST_PREPARE_STATEMENT = 250;
constexpr Int32 REQUEST_PREPARE_PROCEDURE = 260;
constexpr Int32 REQUEST_PREPARE_SCRIPT = 360;

// The kinds of routine the definition statements name.
enum class TQLXRoutineKind : Int32 { Function, Procedure };

// The kinds of object a GRANT or REVOKE names.
enum class TQLXGrantObjectKind : Int32 { Table = 0, View = 1, Procedure = 2, Function = 3 };

// The database's lock file; its name and its session slot come from the
// database manager.
class TQLXLocalDatabaseLockManager : public TQLXDatabaseLockManager {
 public:
  TQLXLocalDatabaseLockManager(TQLXLocalDatabaseManager& database, TQLXCatalog& catalog,
                               const TQLXDatabaseContainer& entry, TQLXFileManager& files,
                               const TQLXEngineManagerSettings& settings)
      : TQLXDatabaseLockManager(catalog, entry, files, settings), database_(database) {}
  std::string GetLockFileName() const override;

 private:
  TQLXLocalDatabaseManager& database_;
};

class TQLXLocalCatalogManager : public TQLXCatalogManager {
 public:
  TQLXLocalCatalogManager(TQLXLocalDatabaseManager& database, TQLXCatalog& catalog,
                          TQLXDatabaseContainer& entry, TQLXFileManager& files,
                          TQLXLockManager& locks, const TQLXEngineManagerSettings& settings)
      : TQLXCatalogManager(catalog, entry, files, locks, settings), database_(database) {}
  std::string GetFileName() const override;
  std::string GetBackupFileName() const override;

 private:
  TQLXLocalDatabaseManager& database_;
};

class TQLXLocalDatabaseManager : public TQLXDatabaseManager,
                                 public TQLXDatabaseHost,
                                 public TQLXMaintenanceHost {
 public:
  // userDatabase: false only for the cursor-cache database. files: the
  // engine's file manager for the entry (not owned).
  TQLXLocalDatabaseManager(TQLXDatabaseContainer& entry, bool userDatabase,
                           TQLXLocalSessionManager& session, TQLXFileManager& files);
  // Close(true) with errors swallowed, then frees what it owns.
  ~TQLXLocalDatabaseManager() override;

  // ----- Open and close ----------------------------------------------------------------
  void Open(Int32 lockKind) override { Open(lockKind, TQLXCatalogRead::Locked); }
  void Open(Int32 lockKind, TQLXCatalogRead catalogRead);
  void Close(bool force) override;
  Int32 OpenCount() const { return openCount_; }

  // ----- Names ------------------------------------------------------------------------------
  // The database folder, without a trailing "/".
  std::string GetDatabasePath() const;
  // The full name of a file of the database (catalog, lock file).
  std::string DatabaseFileName(const std::string& name) const;
  // The folder of the Default schema's table files, ending in "/".
  std::string TableFolder() const;

  // ----- State checks (statementText: the operation's statement) -----------------------
  void CheckOpen(const std::string& statementText) override;
  void CheckNotReadOnly(const std::string& statementText) override;
  void CheckNoTransaction(const std::string& statementText) override;
  void CheckInTransaction(const std::string& statementText);
  [[noreturn]] virtual void RaiseNotOpen(const std::string& statementText);
  [[noreturn]] virtual void RaiseReadOnly(const std::string& statementText);
  [[noreturn]] virtual void RaisePathNotFound(const std::string& path);
  [[noreturn]] virtual void RaiseTransactionError(const std::string& text);
  [[noreturn]] virtual void RaiseActiveTransaction(const std::string& statementText);
  [[noreturn]] virtual void RaiseNoTransaction(const std::string& statementText);
  bool InTransaction() const;
  bool IsReadOnly() const;

  // ----- The database's open lock ----------------------------------------------------------
  // Kind 0: false. Else true when this call took the lock (300 when it cannot).
  bool LockDatabase(Int32 lockKind);
  void OpenDatabase(Int32 lockKind, bool readCatalog);
  void UnlockDatabase(Int32 lockKind);

  // ----- Catalog -----------------------------------------------------------------------------
  // The catalog's version (x 10000) and the catalog file's character set;
  // 0 when they cannot be read. Never raises; reading a closed database makes
  // no file.
  Int64 GetCatalogVersion();
  Int32 GetCatalogCharacterSet();
  // GRANT and REVOKE of privilege (0 to 11) on a Default-schema object.
  void Grant(const std::string& granteeName, const std::string& objectName, Int32 privilege,
             TQLXGrantObjectKind kind);
  void Revoke(const std::string& granteeName, const std::string& objectName, Int32 privilege,
              TQLXGrantObjectKind kind);
  // Deletes the database's files (not the folder, which keeps the catalog's
  // backup copy), unless keepContents. 300 while another session has it open.
  void DropDatabase(bool keepContents);
  void RenameDatabase(const std::string& newName);

  // ----- Table access and prepared SQL ------------------------------------------------
  // Empty: the Default schema; 401 when missing.
  TQLXSchema& GetSchema(const std::string& schemaName);
  TQLXCursor* OpenTable(const std::string& schemaName, const std::string& tableName,
                        bool exclusive, bool readOnly) override;
  // A plain cursor (no active index), neither exclusive nor read-only unless asked.
  TQLXCursor* OpenTableCursor(const std::string& schemaName, const std::string& tableName,
                              bool readOnly);
  // The shared open OpenTableCursor takes on a table or view, without a new
  // cursor: for a cursor kept from an earlier open to take back. The caller
  // closes it.
  TQLXVirtualTableManager& OpenTableManager(const std::string& schemaName,
                                            const std::string& tableName);
  // The same, handing the caller the read lock its change check holds (the
  // open's own, when it read the table's state): while the caller keeps it,
  // no other process writes the table, and a run made under it needs no
  // second check. Empty when the check holds none. catalogRead: how the
  // name is looked up in the catalog (AsLastRead: the caller looks at the
  // catalog file's header while it holds the open).
  TQLXVirtualTableManager& OpenTableManager(
      const std::string& schemaName, const std::string& tableName,
      TQLXObjectLock& checkedReadLock, TQLXCatalogRead catalogRead = TQLXCatalogRead::Locked);
  // Opened shared; the caller closes it.
  TQLXRoutineManager& OpenRoutineManager(const std::string& schemaName,
                                         const std::string& routineName);
  TQLXStatementManager* PrepareStatement(const std::string& sql) override;
  // errorLine, errorColumn: when set, the position compile errors report.
  TQLXStatementManager* PrepareStatementEx(const std::string& sql, Int32 errorLine,
                                           Int32 errorColumn);
  TQLXProcedureManager* PrepareProcedure(const std::string& name) override;
  TQLXScriptManager* PrepareScript(const std::string& scriptText) override;

  // Dynamic SQL's compiled statements, kept by text for the next run of the
  // same text by the same user (the newest kStatementCacheSize). A statement
  // is taken out while it runs and kept again after; what is kept holds no
  // table open and is checked against the catalog before it runs. The
  // statements are owned here, not listed among the database's objects, and
  // go when the database closes.
  static constexpr std::size_t kStatementCacheSize = 16;
  // Nil when none is kept for text and the current user.
  std::unique_ptr<TQLXStatementManager> TakeCachedStatement(const std::string& text);
  void KeepCachedStatement(std::string text, std::unique_ptr<TQLXStatementManager> statement);
  void ClearStatementCache();

  // ----- Transactions -----------------------------------------------------------------------
  void StartTransaction(const TQLXStringsList* tables, Int32 timeout) override;
  void Commit(bool forceFlush, bool keepTransaction) override;
  void Rollback() override;

  // ----- Table maintenance (privilege Maintain on the table) --------------------------
  bool VerifyTable(const std::string& tableName, bool structureOnly);
  bool RepairTable(const std::string& tableName, bool structureOnly);
  bool OptimizeTable(const std::string& tableName, const std::string& indexName);

  // ----- Table definition (qlxlocaldbmgr_tables.cpp) ------------------------------------
  // Create and alter take three calls: Begin checks state and rights, begins
  // the catalog update and returns the object to fill or edit; Commit makes
  // the change (files and catalog) or, when it fails, cancels it before its
  // error passes on; Cancel undoes what Begin started after any failure of
  // the caller, and may be called again after a Commit that failed. Drop,
  // rename and empty are single calls. Every failure leaves the catalog in
  // memory as the catalog file holds it and no catalog lock held.
  //
  // The new table, owned here until it is committed or cancelled.
  TQLXBaseTable& BeginCreateTable(const std::string& tableName);
  void CommitCreateTable(TQLXBaseTable& table);
  // After a commit (a CREATE TABLE ... AS whose rows failed) it only reports.
  void CancelCreateTable(TQLXBaseTable* table);
  // The table CREATE TABLE committed last; nil after a cancel.
  TQLXBaseTable* LastCreatedTable() const { return lastCreatedTable_; }

  // A temporary table of this session only, never in the catalog file, its
  // files in the engine's private temporary folder. userForm: CREATE
  // TEMPORARY TABLE (a Transient table, checked and reported); otherwise an
  // internal table of the query layer (Temporary, its name made unique).
  // Owned here until added or cancelled.
  TQLXBaseTable& NewTemporaryTable(const std::string& tableName, bool userForm);
  void AddTemporaryTable(TQLXBaseTable& table);
  void CancelTemporaryTable(TQLXBaseTable& table);
  // Out of the list and freed (its manager released); table becomes nil.
  void DropTemporaryTable(TQLXBaseTable*& table);

  TQLXBaseTable& BeginAlterTable(const std::string& tableName);
  // The definition an ALTER TABLE edits (among the temporary tables).
  TQLXBaseTable& NewAlterWorkCopy(TQLXBaseTable& table);
  // The copy is dropped (workCopy nil) whatever the outcome. Not completed:
  // the rows' check failed or the user stopped it; cancelled, no error.
  TQLXAlterResult CommitAlterTable(TQLXBaseTable& table, TQLXBaseTable*& workCopy);
  void CancelAlterTable(TQLXBaseTable* table, TQLXBaseTable*& workCopy);

  void DropTable(const std::string& tableName);
  void RenameTable(const std::string& tableName, const std::string& newName);
  // False when a row check was stopped through the progress answer.
  bool EmptyTable(const std::string& tableName, bool ignoreConstraints);

  // ----- View, index, trigger and routine definition (qlxlocaldbmgr_objects.cpp) -------
  TQLXView& BeginCreateView(const std::string& viewName);
  void CommitCreateView(TQLXView& view);
  void CancelCreateView(TQLXView* view);
  // The view is held exclusively until the commit or cancel.
  TQLXView& BeginAlterView(const std::string& viewName);
  void CommitAlterView(TQLXView& view);
  void CancelAlterView(TQLXView* view);
  void DropView(const std::string& viewName);
  // Views that use the view are rewritten to the new name.
  void RenameView(const std::string& viewName, const std::string& newName);

  // table: the table or view found. On a temporary table the index lives in
  // memory only (the catalog update ends at once), its keys in the files.
  TQLXIndex& BeginCreateIndex(const std::string& tableName, TQLXVirtualTable*& table,
                              const std::string& indexName);
  void CommitCreateIndex(TQLXVirtualTable& table, TQLXIndex& index);
  void CancelCreateIndex(TQLXVirtualTable* table, TQLXIndex* index);
  // A base table is held open exclusively with the index's keys removed
  // (kept in the index file's ".Old" copy) until the commit rebuilds them
  // or the cancel puts the copy back.
  TQLXIndex& BeginAlterIndex(const std::string& tableName, TQLXVirtualTable*& table,
                             const std::string& indexName);
  void CommitAlterIndex(TQLXVirtualTable& table, TQLXIndex& index);
  void CancelAlterIndex(TQLXVirtualTable* table, TQLXIndex* index);
  void DropIndex(const std::string& tableName, const std::string& indexName);
  void RenameIndex(const std::string& tableName, const std::string& indexName,
                   const std::string& newName);

  // The table is held exclusively until the commit or cancel. The caller
  // sets a POSITION through the trigger's requested position.
  TQLXTrigger& BeginCreateTrigger(const std::string& tableName, TQLXBaseTable*& table,
                                  const std::string& triggerName);
  void CommitCreateTrigger(TQLXBaseTable& table, TQLXTrigger& trigger);
  void CancelCreateTrigger(TQLXBaseTable* table, TQLXTrigger* trigger);
  TQLXTrigger& BeginAlterTrigger(const std::string& tableName, TQLXBaseTable*& table,
                                 const std::string& triggerName);
  void CommitAlterTrigger(TQLXBaseTable& table, TQLXTrigger& trigger);
  void CancelAlterTrigger(TQLXBaseTable* table, TQLXTrigger* trigger);
  void DropTrigger(const std::string& tableName, const std::string& triggerName);
  void RenameTrigger(const std::string& tableName, const std::string& triggerName,
                     const std::string& newName);
  // In this session's catalog in memory only: the catalog file is not
  // written, and a catalog read anew has every trigger enabled.
  void EnableTrigger(const std::string& tableName, const std::string& triggerName);
  void DisableTrigger(const std::string& tableName, const std::string& triggerName);
  void EnableTriggers(const std::string& tableName);
  void DisableTriggers(const std::string& tableName);

  // Functions and procedures (the statement names the kind). Altering
  // another user's routine needs its owner or an administrator: it runs
  // with its owner's rights.
  TQLXRoutine& BeginCreateRoutine(TQLXRoutineKind kind, const std::string& name);
  void CommitCreateRoutine(TQLXRoutine& routine);
  void CancelCreateRoutine(TQLXRoutine* routine);
  TQLXRoutine& BeginAlterRoutine(TQLXRoutineKind kind, const std::string& name);
  void CommitAlterRoutine(TQLXRoutine& routine);
  void CancelAlterRoutine(TQLXRoutine* routine);
  void DropRoutine(TQLXRoutineKind kind, const std::string& name);
  // Routines, tables and views that call it are rewritten to the new name.
  void RenameRoutine(TQLXRoutineKind kind, const std::string& name, const std::string& newName);

  // The catalog's derived-table hooks: a derived table's temporary view was
  // made; the statement that used it lets it go (view becomes nil when it
  // was dropped; a view a cursor still uses stays until the database closes).
  void OnDerivedViewCreated(TQLXView& view);
  void OnDerivedViewDropped(TQLXView*& view);

  // The views of the Default schema that read object are compiled again on
  // their next use.
  void UnprepareDependentViews(TQLXConfigObject& object);
  // The Information table of that name is filled again on its next use
  // (nothing while the Information schema lacks it).
  void MarkInformationTableStale(const std::string& tableName);
  // Every Information table is filled again on its next use (after each load
  // and save of the catalog file).
  void MarkInformationTablesStale();
  // The Configuration database's LogEvents table refills at its next read.
  void MarkLogEventsStale();
  // Fills one Information table as System, for the user who logged in.
  void FillInformationTable(TQLXTableManager& manager);
  // Fills run so far (each table counts once per fill).
  Int64 InformationFillCount() const { return informationFills_; }

  // ----- Text files of tables (qlxlocaldbmgr_transfer.cpp) ---------------------------------
  // A table's rows from, or to, the file fileName of a local store. The file
  // name must be a plain one and is checked before any file is touched;
  // import needs Select on the store, export Create (503), a remote store is
  // refused (1306). Export writes fileName + ".Tmp" and renames it over
  // fileName only when complete, so a failed export keeps the old file. True
  // when done, false when progress stopped the run.
  bool ImportTable(const std::string& schemaName, const std::string& tableName,
                   const TQLXTransferOptions& options, const std::string& storeName,
                   const std::string& fileName);
  bool ExportTable(const std::string& schemaName, const std::string& tableName,
                   const TQLXTransferOptions& options, const std::string& storeName,
                   const std::string& fileName);

  // ----- Backup and restore (qlxlocaldbmgr_backup.cpp) -------------------------------------
  // Writes the backup under its name + ".Tmp" and renames it over the final
  // name when complete; true when done, false when progress stopped it (no
  // file of this run is left then). An earlier backup of the name survives
  // every failure.
  bool BackupDatabase(const TQLXBackupOptions& options);
  // Refuses before any file is touched when the header, the rights or a
  // table's version do not fit. The new files are written beside the
  // tables' before any file of the database changes, under an intent
  // (qlxrestoreintent.h) that the next open settles after a crash: the
  // database is as it was or as the backup holds it. A failure or stop
  // leaves it as it was; after a completed restore the tables' previous
  // files are kept as their ".Old" copies.
  bool RestoreDatabase(const TQLXRestoreOptions& options);
  // 1300 "Error backing up the database D (text)", 1301 "Error restoring ...".
  [[noreturn]] virtual void RaiseBackupError(const std::string& text);
  [[noreturn]] virtual void RaiseRestoreError(const std::string& text);

  // ----- Comparison and migration (qlxlocaldbmgr_migrate.cpp) ----------------------------
  // Works out how this database's Default schema differs from other's and
  // keeps it in this schema's SchemaDifference until the next comparison: a
  // create entry for each object only other has, an alter entry (its script's
  // statements ending in terminator) for each that differs, a drop entry for
  // each only this one has. Both databases are held open (shared) meanwhile;
  // nothing is written. Always true.
  bool CompareDatabase(TQLXLocalDatabaseManager& other, char terminator);
  // Prepares sql as a statement of this database, runs it and frees it;
  // errors of either step pass on unchanged.
  void ExecuteSQL(const std::string& sql);
  // MIGRATE DATABASE FROM migratorName into this database, through the
  // migrator's module (TQLXMigrator::Migrate): every statement runs with the
  // current user's rights (the user who logged in where internal work runs
  // as System), never System's; each table's rows are copied in
  // one table transaction, flushed every row-cache capacity rows and
  // committed also when the progress answer stops the migration. True when
  // completed, false when stopped. 402, 403 and 404 before anything is
  // reported; then the start status, and the not-completed status before a
  // failure passes on.
  bool MigrateDatabase(const std::string& migratorName, const TQLXMigrateOptions& options);
  // ----- Publishing and update files (qlxlocaldbmgr_publish.cpp) -------------------------
  // Each needs Maintain on the database and no active transaction. Publish
  // and unpublish take each table's exclusive lock (300 while another
  // session has it open); tables done before a failure keep their change.
  // mode: 0 logs the columns set or changed, 1 every column.
  bool PublishDatabase(const std::vector<std::string>& tables, Int32 mode);
  bool UnpublishDatabase(const std::vector<std::string>& tables);
  // Needs Create on the store. The file is written under its name + ".Tmp"
  // and renamed into place before any log is cleared; a failure keeps the
  // logs (and a ".Tmp" the rename could not move). False when progress
  // stopped it (no file, logs kept).
  bool SaveUpdates(const TQLXSaveUpdatesOptions& options);
  // Needs Select on the store. Applies the records of the selected tables in
  // time-stamp order (a parent table's record first on a tie) in one
  // transaction; a failure or a stop rolls every change back (a stop
  // answers false).
  bool LoadUpdates(const TQLXLoadUpdatesOptions& options);
  // CREATE TABLE ... FROM UPDATES: one row of target per record of the file,
  // in time-stamp order, describing it. Needs Select on the store.
  void LoadUpdatesIntoTable(const std::string& updateName, const std::string& storeName,
                            TQLXBaseTable& target);
  // 1302 "Error publishing the database D (text)", 1303 "Error unpublishing
  // ...", 1304 "Error saving updates for ...", 1305 "Error loading the
  // updates for ...".
  [[noreturn]] virtual void RaisePublishError(const std::string& text);
  [[noreturn]] virtual void RaiseUnpublishError(const std::string& text);
  [[noreturn]] virtual void RaiseSaveUpdatesError(const std::string& text);
  [[noreturn]] virtual void RaiseLoadUpdatesError(const std::string& text);

  // ----- TQLXDatabaseHost ----------------------------------------------------------------------
  TQLXStorageSession& Session() override;
  TQLXExecServices& Exec() override;
  TQLXTableSessionSettings Settings() const override;
  TQLXLockManager& LockManager() override { return *lockManager_; }
  TQLXFileManager& FileManagerFor(const TQLXBaseTable& table) override;
  // The process's private temporary folder on disk.
  TQLXFileManager& ScratchFileManager(const TQLXBaseTable& table, std::string& folder) override;
  std::string FilePathFor(const TQLXBaseTable& table) override;
  // During a backup or restore of table: it is opened alone (not the tables
  // its foreign keys reach) and a missing file is made without a warning.
  bool IsRestoring(const TQLXBaseTable& table) override;
  TQLXUser* CurrentUser() override;
  void SetCurrentUser(TQLXUser* user) override;
  TQLXUser* SystemUser() override;
  void CheckPrivilege(TQLXPrivilegedConfigObject& obj, Int32 privilege,
                      const std::string& statementText) override;
  // Tables of this catalog's Information schema are filled before they are
  // read, and again after they went stale (qlxinfoschema.cpp).
  bool RefreshSystemTable(TQLXTableManager& manager, TQLXRefreshAsk ask) override;
  void SystemTableClosed(TQLXBaseTable& table) override;
  TQLXTableManagers& TableManagers() override { return *tableManagers_; }
  TQLXViewManagers& ViewManagers() override { return *viewManagers_; }
  TQLXRoutineManagers& RoutineManagers() override { return *routineManagers_; }

  // ----- TQLXMaintenanceHost ---------------------------------------------------------------
  TQLXDatabaseHost& Database() override { return *this; }
  TQLXCatalog& Catalog() override { return *catalog_; }
  void BeginCatalogRead() override;
  void EndCatalogRead() override;
  void CommitCatalogChange(const std::function<void()>& change) override;
  bool IsSystemUser() override;
  bool HoldsDatabasePrivilege(Int32 privilege) override;
  // The altered table's constraint links reset, its expressions compiled
  // again and the definition validated, before the change commits.
  void DefinitionTaken(TQLXBaseTable& table) override;

  // ----- The rest ------------------------------------------------------------------------------
  // The catalog update bracket (transaction lock, reload when changed).
  void BeginCatalogUpdate();
  void CommitCatalogUpdate();
  void CancelCatalogUpdate();

  TQLXLocalSessionManager& LocalSession() const { return session_; }
  TQLXDatabaseContainer& Entry() const { return entry_; }
  TQLXCatalogManager& CatalogManager() const { return *catalogManager_; }
  TQLXFileManager& Files() const { return files_; }
  bool UserDatabase() const { return userDatabase_; }

 protected:
  // The Information schema of a user database, built at its first Open: its
  // 25 tables, each filled from the catalog when it is first read.
  virtual void BuildInformationSchema();
  // The Configuration database's tables (qlxconfigfill.cpp), filled through
  // the same entries with fills from CONFIGURATION_FILL_BASE on.
  void BuildConfigurationTables();
  void RunConfigurationFill(TQLXTableManager& manager, TQLXUser* caller, Int32 fill);
  static constexpr Int32 CONFIGURATION_FILL_BASE = 1000;
  static bool IsLogEventsFill(Int32 fill);
  // One system table of tables for the list class's descriptor; fill is the
  // position of its fill routine (the order of the tables).
  void AddSystemTable(TQLXBaseTables& tables, const TQLXSystemTableDef& listClass,
                      bool refillOnRefresh, bool outsideSource, Int32 fill);

 private:
  // The entry is the session's own (Configuration, cursor cache) and lives in
  // memory with it.
  bool SessionPrivateMemory() const;
  // Catalog and lock file closed; the lock file deleted for the session's own
  // in-memory databases.
  void CloseFiles();
  void ReleaseHandles();
  void DropTemporaryObjects();
  void GrantOrRevoke(bool grant, const std::string& granteeName, const std::string& objectName,
                     Int32 privilege, TQLXGrantObjectKind kind);

  // checkedReadLock, when given, takes the read lock of the change check.
  // catalogRead: see OpenTableManager.
  TQLXVirtualTableManager& OpenObjectManager(
      const std::string& schemaName, const std::string& name, bool exclusive,
      TQLXObjectLock* checkedReadLock = nullptr,
      TQLXCatalogRead catalogRead = TQLXCatalogRead::Locked);
  TQLXCursor* OpenCursor(const std::string& schemaName, const std::string& tableName,
                         bool exclusive, bool readOnly, bool indexed);
  void SelectTransactionTables(const TQLXStringsList* names);
  bool AllTablesSelected() const;
  void LockTransactionTables(TQLXConfigLockType kind, Int32 timeout);
  void UnlockTransactionTables(TQLXConfigLockType kind);
  // Flag cleared, transaction locks released, unheld managers closed, list
  // cleared; every step runs, the first failure passes on.
  void EndTransaction();
  void LogAndRethrow(Int32 requestCode);

  // ----- Definition operations ------------------------------------------------------------
  // Begin's catalog update and what it made or locked: Commit and Cancel
  // take it over.
  template <typename T>
  T& KeepUnadded(std::unique_ptr<T> object);
  // Takes object out of the unadded store: false when it is not there.
  bool ReleaseUnadded(const TQLXConfigObject* object);
  // Frees object when it is the unadded one; true then.
  bool FreeUnadded(const TQLXConfigObject* object);
  // A Commit that failed cancelled itself: the caller's Cancel that follows
  // (its object may be freed by then) does nothing. True, once, for it.
  bool CancelledByCommit(const void* object);
  void NoteCancelledByCommit(const void* object) { cancelledByCommit_ = object; }
  // manager's object locked exclusively (open: the manager opened so) until
  // ReleaseHold; 300 when another session has it open.
  void Hold(TQLXSchemaObjectManager& manager, bool open);
  void ReleaseHold() noexcept;
  // What a Begin left when the database closes: released, its catalog
  // update cancelled.
  void AbandonDefinition();
  // A temporary table's files, and those of the work copy that alters one,
  // live in the engine's private temporary folder.
  bool FilesInTemporaryFolder(const TQLXBaseTable& table) const;
  void CheckDefinitionDatabase(const std::string& statementText, bool withTransaction);
  // Create, alter, drop and rename shared by views, functions and procedures.
  TQLXPrivilegedConfigObject& BeginCreateSchemaObject(TQLXPrivilegedConfigObjects& list,
                                                      const std::string& name,
                                                      const std::string& statementText);
  void CommitCreateSchemaObject(TQLXPrivilegedConfigObjects& list,
                                TQLXPrivilegedConfigObject& object);
  void CancelCreateSchemaObject(TQLXPrivilegedConfigObject* object);
  TQLXPrivilegedConfigObject& BeginAlterSchemaObject(TQLXPrivilegedConfigObjects& list,
                                                     TQLXSchemaObjectManagers& registry,
                                                     const std::string& name,
                                                     const std::string& statementText,
                                                     bool ownerOnly);
  void CommitAlterSchemaObject(TQLXPrivilegedConfigObject& object);
  void CancelAlterSchemaObject(TQLXPrivilegedConfigObject* object);
  void DropSchemaObject(TQLXPrivilegedConfigObjects& list, TQLXSchemaObjectManagers& registry,
                        const std::string& name, const std::string& statementText);
  void RenameSchemaObject(TQLXPrivilegedConfigObjects& list, TQLXSchemaObjectManagers& registry,
                          const std::string& name, const std::string& newName,
                          const std::string& statementText);
  void SetTriggersEnabled(const std::string& tableName, const std::string* triggerName,
                          bool enabled);

  // Backup and restore steps.
  // The named tables' transaction locks (all of them, the database's, when
  // none are named), held while their files are copied; under the catalog's
  // read lock.
  void LockTablesForCopy(const std::vector<std::string>& names);
  void UnlockTablesForCopy();
  // work(manager) on table's manager opened shared and alone (not the
  // tables its foreign keys reach), closed again however work ends
  // (defined in qlxdbophelpers.h).
  template <typename Work>
  auto WithTableAlone(TQLXBaseTable& table, Work work);
  // The frame of an operation that copies tables into a file of a store:
  // privilege on the database, no transaction, the database open shared, the
  // store open with Create on it, fileName plain, the catalog's read lock
  // and the tables' transaction locks held while work(store) runs (defined
  // in qlxdbophelpers.h).
  template <typename Work>
  bool CopyTablesToStore(const std::string& statementText, Int32 privilege,
                         const std::string& storeName, const std::string& fileName,
                         const std::vector<std::string>& tables, Work work);
  std::vector<TQLXBaseTable*> SelectBackupTables(const std::vector<std::string>& names);
  bool WriteBackup(const TQLXBackupOptions& options, TQLXLocalStoreManager& store,
                   const std::vector<TQLXBaseTable*>& tables);
  bool ReadBackup(const TQLXRestoreOptions& options, TQLXLocalStoreManager& store);
  // At the first open: a restore that a crash interrupted, brought to the
  // database as it was or as the backup holds it, under the database's
  // exclusive lock. A restore that can be neither raises 1301 naming the
  // restore to run again, except for the open of a restore, which notes
  // it in blockedRestore_ and ends it.
  void SettleInterruptedRestore();
  // The backup's catalog stream loaded into the catalog (checked on a
  // scratch catalog first), inside an update cycle the caller began.
  void LoadRestoredCatalog(TQLXMemoryStream& stream, bool resetPublished);
  // The update cycle of LoadRestoredCatalog cancelled: the catalog as its
  // file holds it.
  void CancelRestoredCatalog();
  // Publish and unpublish: the selected tables, each changed by step under
  // its exclusive lock, inside one catalog update committed however the loop
  // ends.
  bool ChangePublishing(const std::string& statementText, const std::vector<std::string>& names,
                        bool publish, const std::function<void(TQLXTableManager&)>& step);
  bool WriteUpdates(const TQLXSaveUpdatesOptions& options, TQLXLocalStoreManager& store,
                    const std::vector<TQLXBaseTable*>& tables);

  TQLXLocalSessionManager& session_;
  TQLXDatabaseContainer& entry_;
  // TableFolder on disk and what it was made of.
  struct TDiskFolder {
    std::string Folder;
    std::string Path;
    std::string ConfigPath;
  };
  mutable TDiskFolder diskFolder_;
  const TQLXBaseTable* aloneTable_ = nullptr;
  // A restore opens the database: an earlier restore that can be neither
  // completed nor undone does not refuse it, but is noted here.
  bool restoreOpening_ = false;
  std::string blockedRestore_;
  TQLXFileManager& files_;
  bool userDatabase_;
  std::unique_ptr<TQLXCatalog> catalog_;
  std::unique_ptr<TQLXLocalDatabaseLockManager> lockManager_;
  std::unique_ptr<TQLXLocalCatalogManager> catalogManager_;
  std::unique_ptr<TQLXExecServices> exec_;
  std::unique_ptr<TQLXTableManagers> tableManagers_;
  std::unique_ptr<TQLXViewManagers> viewManagers_;
  std::unique_ptr<TQLXRoutineManagers> routineManagers_;
  Int32 openCount_ = 0;
  bool closing_ = false;
  bool releasing_ = false;
  bool informationSchemaBuilt_ = false;
  struct InformationTable {
    TQLXBaseTable* Table = nullptr;
    Int32 Fill = 0;
    bool RefillOnRefresh = false;
    bool OutsideSource = false;
    // The reader the rows were filled for: rows follow the reader's rights.
    TQLXUser* FilledFor = nullptr;
    // The run of a query the rows were filled for (qlxreadrun.h).
    UInt64 FilledForRun = 0;
  };
  std::vector<InformationTable> informationTables_;
  TQLXTableManager* fillingTable_ = nullptr;
  Int64 informationFills_ = 0;
  std::unique_ptr<TQLXConfigObject> unadded_;
  std::vector<std::unique_ptr<TQLXBaseTable>> unaddedTemporary_;
  TQLXSchemaObjectManager* held_ = nullptr;
  bool heldOpen_ = false;
  // ALTER INDEX copied the index file to its ".Old" name.
  bool indexFileCopied_ = false;
  // ALTER INDEX of a stored table: the table's sort order before the
  // statement changed the index's definition.
  UInt32 alteredIndexSortOrder_ = 0;
  TQLXBaseTable* lastCreatedTable_ = nullptr;
  // The work copy of an alteration of a temporary table.
  const TQLXBaseTable* temporaryWorkCopy_ = nullptr;
  const void* cancelledByCommit_ = nullptr;
  struct CachedStatement {
    std::string Text;
    TQLXUser* User = nullptr;
    std::unique_ptr<TQLXStatementManager> Statement;
  };
  // The newest last.
  std::vector<CachedStatement> statementCache_;
};

template <typename T>
T& TQLXLocalDatabaseManager::KeepUnadded(std::unique_ptr<T> object) {
  T& kept = *object;
  unadded_ = std::move(object);
  return kept;
}

}  // namespace qlx
