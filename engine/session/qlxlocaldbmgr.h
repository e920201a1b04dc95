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

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qlxcfgmgr.h"
#include "qlxdbhost.h"
#include "qlxdbmgr.h"
#include "qlxmgrregistry.h"
#include "qlxtablemaint.h"

namespace qlx {

class TQLXBaseTable;
class TQLXCatalog;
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
  void Open(Int32 lockKind) override;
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
  // Opened shared; the caller closes it.
  TQLXRoutineManager& OpenRoutineManager(const std::string& schemaName,
                                         const std::string& routineName);
  TQLXStatementManager* PrepareStatement(const std::string& sql) override;
  // errorLine, errorColumn: when set, the position compile errors report.
  TQLXStatementManager* PrepareStatementEx(const std::string& sql, Int32 errorLine,
                                           Int32 errorColumn);
  TQLXProcedureManager* PrepareProcedure(const std::string& name) override;
  TQLXScriptManager* PrepareScript(const std::string& scriptText) override;

  // ----- Transactions -----------------------------------------------------------------------
  void StartTransaction(const TQLXStringsList* tables, Int32 timeout) override;
  void Commit(bool forceFlush, bool keepTransaction) override;
  void Rollback() override;

  // ----- Table maintenance (privilege Maintain on the table) --------------------------
  bool VerifyTable(const std::string& tableName, bool structureOnly);
  bool RepairTable(const std::string& tableName, bool structureOnly);
  bool OptimizeTable(const std::string& tableName, const std::string& indexName);

  // ----- TQLXDatabaseHost ----------------------------------------------------------------------
  TQLXStorageSession& Session() override;
  TQLXExecServices& Exec() override;
  TQLXTableSessionSettings Settings() const override;
  TQLXLockManager& LockManager() override { return *lockManager_; }
  TQLXFileManager& FileManagerFor(const TQLXBaseTable& table) override;
  std::string FilePathFor(const TQLXBaseTable& table) override;
  bool IsRestoring(const TQLXBaseTable& /*table*/) override { return false; }
  TQLXUser* CurrentUser() override;
  void SetCurrentUser(TQLXUser* user) override;
  TQLXUser* SystemUser() override;
  void CheckPrivilege(TQLXPrivilegedConfigObject& obj, Int32 privilege,
                      const std::string& statementText) override;
  // No system table of this database is filled by the session yet.
  bool RefreshSystemTable(TQLXTableManager& /*manager*/, bool /*force*/) override {
    return false;
  }
  void SystemTableClosed(TQLXBaseTable& /*table*/) override {}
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
  // The Information schema of a user database, built at its first Open.
  virtual void BuildInformationSchema() {}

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

  TQLXVirtualTableManager& OpenObjectManager(const std::string& schemaName,
                                             const std::string& name, bool exclusive);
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

  TQLXLocalSessionManager& session_;
  TQLXDatabaseContainer& entry_;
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
};

}  // namespace qlx
