// The local session: the engine's session as it runs inside the program's
// process. It owns one configuration (the configuration file, its lock file
// and the log file), logs one user in at a time, keeps the current user and a
// stack of saved users so that internal work can run as the built-in System
// user, checks logins, administrator rights, privileges and the
// configuration's read-only state, owns the SQL compiler objects that
// everything run in the session shares, reports status messages and writes
// log events. It is the session table storage runs on (TQLXStorageSession)
// and the session side of the configuration root (TQLXConfigHooks).
//
// Files, by the settings (the session's private copy, fixed once connected):
//   ConfigMemory off:                    ConfigPath/QLXConfig.QLXCfg ...
//   ConfigMemory on, SessionPrivateConfig: <address>/<id>/<name>/QLXConfig...
//                                          in memory, deleted at Disconnect
//   ConfigMemory on, shared:             QLXConfig.QLXCfg ... in memory
// with the lock file ".QLXLck" and the log ".QLXLog" beside the
// configuration file.
//
// Life: Create, Connect, Login, work, Logout, Disconnect, Destroy; Disconnect
// logs out itself and Destroy disconnects itself. A failed Connect leaves the
// session not connected with every file closed and every object freed.
//
// User stack: internal work that needs every right pushes the current user,
// makes System current and pops afterwards (TQLXSystemUserScope). The user
// named in log events and by GetCurrentUserName stays the one who logged in
// (the bottom of the stack); GetPushedUser is the user the work serves (the
// top).
//
// Made with new and owned by the engine manager's session table, like every
// engine session. Thread safety: one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qlxcfgmgr.h"
#include "qlxenginemgr.h"
#include "qlxexecfactory.h"
#include "qlxlogmgr.h"
#include "qlxstorageenv.h"

namespace qlx {

class TQLXCachedUpdatesManager;
class TQLXCompressionManager;
struct TQLXBackupOptions;
struct TQLXRestoreOptions;
struct TQLXSaveUpdatesOptions;
struct TQLXLoadUpdatesOptions;
class TQLXFirstFailure;
class TQLXLocalDatabaseManager;
class TQLXConfig;
class TQLXExprBuilder;
class TQLXExprParser;
class TQLXExprValidater;
class TQLXLocalSessionManager;
class TQLXLog;
class TQLXPrivilegedConfigObject;
class TQLXSpillFileManager;
class TQLXUser;

// Request codes the session logs under.
constexpr Int32 REQUEST_OPEN_SESSION = 1;
constexpr Int32 REQUEST_LOGIN = 3;
constexpr Int32 REQUEST_LOGOUT = 4;
constexpr Int32 REQUEST_OPEN_DATABASE = 33;
constexpr Int32 REQUEST_OPEN_STORE = 38;
constexpr Int32 REQUEST_CLOSE_STORE = 39;

// The kinds of configuration object the configuration operations create,
// alter, drop and rename.
enum class TQLXConfigKind : Int32 {
  Database,
  User,
  Role,
  Job,
  Store,
  Module,
  TextFilter,
  WordGenerator,
  Migrator,
};
// The objects a GRANT or REVOKE of a configuration privilege names.
constexpr Int32 GRANT_ON_DATABASE = 0;
constexpr Int32 GRANT_ON_STORE = 1;
// Login attempts before the login gives up.
constexpr Int32 MAX_LOGIN_ATTEMPTS = 3;
// The edition written into every log event.
inline constexpr const char* LOG_EDITION = "VCLSTD";

// The session's copy of the engine settings: it refuses every change (408)
// while its session is connected.
class TQLXLocalSessionEngineManagerSettings : public TQLXEngineManagerSettings {
 public:
  TQLXLocalSessionEngineManagerSettings(TQLXEngineManager* engineManager,
                                        TQLXLocalSessionManager& session)
      : TQLXEngineManagerSettings(engineManager), session_(session) {}
  void CheckInactive(const std::string& operation) const override;

 private:
  TQLXLocalSessionManager& session_;
};

// The three configuration files find their folder through the session, which
// knows it only once connected (a private in-memory configuration lives under
// the session's address, id and name).
class TQLXLocalConfigLockManager : public TQLXConfigLockManager {
 public:
  TQLXLocalConfigLockManager(TQLXLocalSessionManager& session, TQLXConfig& config,
                             TQLXFileManager& files, const TQLXEngineManagerSettings& settings)
      : TQLXConfigLockManager(config, files, settings), session_(session) {}
  std::string GetLockFileName() const override;

 private:
  TQLXLocalSessionManager& session_;
};

class TQLXLocalConfigManager : public TQLXConfigManager {
 public:
  TQLXLocalConfigManager(TQLXLocalSessionManager& session, TQLXConfig& config,
                         TQLXFileManager& files, TQLXLockManager& locks,
                         const TQLXEngineManagerSettings& settings)
      : TQLXConfigManager(config, files, locks, settings), session_(session) {}
  std::string GetFileName() const override;
  std::string GetBackupFileName() const override;
  // A connect whose first load fails frees the root with everything else.
  bool DryRunFirstLoad() const override { return false; }

 private:
  TQLXLocalSessionManager& session_;
};

class TQLXLocalLogManager : public TQLXLogManager {
 public:
  TQLXLocalLogManager(TQLXLocalSessionManager& session, TQLXLockTarget* log,
                      TQLXFileManager* files, TQLXLockManager* locks)
      : TQLXLogManager(log, files, locks), session_(session) {}
  ~TQLXLocalLogManager() override;
  std::string GetLogFileName() const override;

 private:
  TQLXLocalSessionManager& session_;
};

// The operations whose start, failure and success the session reports.
enum class TQLXStatusOperation : Int32 {
  Create,
  Alter,
  Drop,
  Rename,
  Empty,
  Verify,
  Optimize,
  Import,
  Export,
  Backup,
  Restore,
  Migrate,
  Publish,
  Unpublish,
  SaveUpdates,
  LoadUpdates,
};
// Phases of a status message.
constexpr Int32 STATUS_START = 0;
constexpr Int32 STATUS_INCOMPLETE = 1;
constexpr Int32 STATUS_DONE = 2;

// The status texts, built without a session (the session sends them).
// detail (phase 0 only) follows the name after " - ".
std::string ObjectStatusText(TQLXStatusOperation operation, Int32 phase,
                             const std::string& typeName, const std::string& name,
                             const std::string& detail = std::string());
// elapsed: milliseconds, shown as seconds with "." as decimal separator.
std::string StatementStatusText(Int32 phase, const std::string& statementKind,
                                Int32 rowsAffected, bool withRows, Int32 elapsed, bool timed);
// "Fixed" or "Not Fixed".
std::string FixedText(bool fixed);

class TQLXLocalSessionManager : public TQLXEngineSessionManager,
                                public TQLXStorageSession,
                                public TQLXConfigHooks {
 public:
  // buildSystemTables: whether opening the configuration adds its system
  // tables; lock: whether the session's entry in the engine's table is
  // locked at once.
  TQLXLocalSessionManager(TQLXEngineManager* engineManager, bool buildSystemTables, bool lock);
  // Disconnects (errors swallowed).
  ~TQLXLocalSessionManager() override;

  // ----- Connection ------------------------------------------------------------
  // Nothing when connected. Starts up, connects, opens the configuration; a
  // failure undoes all of it and passes on.
  void Connect(const std::string& address, const std::string& sessionName,
               const std::string& description) override;
  // Nothing when not connected. Logs out, closes the configuration (even
  // after a failed logout), then tears down whatever happens.
  void Disconnect() override;
  void Login(const std::string& userName, const std::string& password) override;
  void Logout() override;
  // The database manager of a database the current user may see, opened
  // with lockKind (0 none, 1 shared, 2 exclusive); failures are logged.
  TQLXDatabaseManager* OpenDatabase(const std::string& name, Int32 lockKind) override;
  // Closes the manager once (not forced) and clears manager; the session
  // keeps the manager for the database's next open.
  void CloseDatabase(TQLXDatabaseManager*& manager) override;
  // A store the current user may see, opened with lockKind (1 shared, 2
  // exclusive) through this session's manager of it; refuseRemote refuses a
  // remote store (1306). Failures are logged (request 38). The manager is
  // freed when its last open is closed.
  TQLXStoreManager* OpenStore(const std::string& name, Int32 lockKind,
                              bool refuseRemote) override;
  void CloseStore(TQLXStoreManager*& manager) override;

  // ----- Backup and restore (qlxlocalsession_store.cpp) ---------------------------
  // Find the database, report the status and run the database manager's
  // operation; true when it completed, false when progress stopped it.
  bool BackupDatabase(const std::string& databaseName, const TQLXBackupOptions& options);
  bool RestoreDatabase(const std::string& databaseName, const TQLXRestoreOptions& options);
  // PUBLISH, UNPUBLISH DATABASE, SAVE and LOAD UPDATES the same way; publish
  // and unpublish also refuse a read-only configuration (403).
  bool PublishDatabase(const std::string& databaseName, const std::vector<std::string>& tables,
                       Int32 mode);
  bool UnpublishDatabase(const std::string& databaseName, const std::vector<std::string>& tables);
  bool SaveUpdates(const std::string& databaseName, const TQLXSaveUpdatesOptions& options);
  bool LoadUpdates(const std::string& databaseName, const TQLXLoadUpdatesOptions& options);

  // ----- Schema comparison (qlxlocalsession_compare.cpp) -------------------------------
  // COMPARE DATABASE first TO second: both must be databases the current
  // user may see (one that is not is answered as missing, 401, before any
  // status), neither a system database (200, after the start status). The
  // difference lands in first's SchemaDifference (TQLXLocalDatabaseManager::
  // CompareDatabase). Runs under the configuration's read lock.
  bool CompareDatabase(const std::string& first, const std::string& second, char terminator);

  // ----- Configuration operations (qlxlocalsession_config.cpp) -------------------
  // Each checks the caller (logged in, administrator, configuration not
  // read-only), runs in one update of the configuration file and reports its
  // start, failure or success. A failure at any step cancels the update, so
  // that the configuration in memory equals its file again, and releases
  // every lock the operation took.
  //
  // Create: Begin makes a member that is in no list yet and takes the
  // configuration's transaction lock; the caller sets its properties, then
  // Commit adds and saves it, or Cancel (on any failure, Commit's included)
  // frees it. Alter: Begin finds the member (and locks it where its kind
  // is locked while it changes), Commit saves, Cancel reloads. Only one
  // create or alter is pending at a time.
  TQLXConfigObject& BeginCreateConfigObject(TQLXConfigKind kind, const std::string& name);
  void CommitCreateConfigObject(TQLXConfigKind kind, TQLXConfigObject& object);
  void CancelCreateConfigObject(TQLXConfigKind kind, TQLXConfigObject* object);
  TQLXConfigObject& BeginAlterConfigObject(TQLXConfigKind kind, const std::string& name);
  void CommitAlterConfigObject(TQLXConfigKind kind, TQLXConfigObject& object);
  void CancelAlterConfigObject(TQLXConfigKind kind, TQLXConfigObject* object);
  // ALTER DATABASE: a transient copy of entry (owned by the session until
  // the commit or cancel) that the statement changes; the commit compares it
  // with entry, moves the catalog to a new place or rewrites it with the new
  // encryption (never a table file), and takes the copy over.
  TQLXDatabaseContainer& NewDatabaseDefinition(TQLXDatabaseContainer& entry);
  void CommitAlterDatabase(TQLXDatabaseContainer& entry, TQLXDatabaseContainer& definition);
  void CancelAlterDatabase(TQLXDatabaseContainer& entry);
  // keepContents: DROP DATABASE and DROP STORE leave the files.
  void DropConfigObject(TQLXConfigKind kind, const std::string& name, bool keepContents = false);
  void RenameConfigObject(TQLXConfigKind kind, const std::string& name,
                          const std::string& newName);
  void GrantRole(const std::string& userName, const std::string& roleName);
  void RevokeRole(const std::string& userName, const std::string& roleName);
  // privilege 0 to 11 (11: all); objectKind GRANT_ON_DATABASE or
  // GRANT_ON_STORE.
  void GrantPrivilege(const std::string& granteeName, const std::string& objectName,
                      Int32 privilege, Int32 objectKind);
  void RevokePrivilege(const std::string& granteeName, const std::string& objectName,
                       Int32 privilege, Int32 objectKind);
  void ResetJob(const std::string& name);
  // RESET SERVER SESSION STATISTICS: zeroes the buffer counters of every
  // open table of every open database (not the Configuration database, not
  // system tables) while the session is locked in the engine's session
  // table (506 when it cannot be).
  void ResetBufferStatistics();
  // Jobs run only under a database server: the Jobs table is the only thing
  // ENABLE and DISABLE JOB touch in a local session.
  void InvalidateJobsTable() {}
  // The session's selections (empty clears); a store must be one the user
  // may see, a migrator one of the configuration.
  void SetBackupsStore(const std::string& name);
  void SetUpdatesStore(const std::string& name);
  void SetFilesStore(const std::string& name);
  void SetMigrator(const std::string& name);
  // Plain file names only (1306 otherwise); the stores must be local ones
  // the user may see. toStore empty: the same store.
  void CopyStoreFile(const std::string& storeName, const std::string& fileName,
                     const std::string& toStore, const std::string& newFileName);
  void RenameStoreFile(const std::string& storeName, const std::string& fileName,
                       const std::string& newFileName);
  void DeleteStoreFile(const std::string& storeName, const std::string& fileName);

  // ----- Current user ----------------------------------------------------------
  Int32 GetCharacterSet() override;
  // The user who logged in, also while internal work runs as another user;
  // empty when nobody is logged in.
  std::string GetCurrentUserName() override;
  bool IsLoggedIn() const { return currentUserID_ != 0; }
  // The user whose rights apply now (nil when none).
  TQLXUser* CurrentUser() const { return currentUser_; }
  Int32 CurrentUserID() const { return currentUserID_; }
  void PushCurrentUser();
  void PopCurrentUser();
  void SetCurrentUser(TQLXUser* user);
  // The top of the stack: the user the running internal work serves.
  TQLXUser* GetPushedUser() const;
  // The user who logged in (the bottom of the stack), whoever runs above it:
  // what a user may see follows this user, not System or a routine's owner.
  TQLXUser* LoggedInUser() const {
    return userStack_.empty() ? currentUser_ : userStack_.front();
  }
  Int32 UserStackCount() const { return static_cast<Int32>(userStack_.size()); }
  // user nil: the current user.
  bool IsSystemUser(const TQLXUser* user = nullptr) const;
  bool IsAdministrator(const TQLXUser* user = nullptr) const;

  // ----- Checks (each raises only on failure; text is the statement) -----------
  void CheckLoggedIn(const std::string& text);
  void CheckAdministrator(const std::string& text);
  void CheckConfigWritable(const std::string& text);
  void CheckPrivilege(TQLXPrivilegedConfigObject& object, Int32 privilege,
                      const std::string& text);
  void CheckConfigPath();
  [[noreturn]] virtual void RaiseLoginFailed(const std::string& reason);
  [[noreturn]] virtual void RaiseNotLoggedIn(const std::string& text);
  [[noreturn]] virtual void RaiseAdminRequired(const std::string& text);
  [[noreturn]] virtual void RaiseConfigReadOnly(const std::string& text);
  [[noreturn]] virtual void RaiseNoPrivilege(const std::string& text);
  [[noreturn]] virtual void RaiseConfigError(const std::string& text);
  [[noreturn]] void RaiseObjectError(const TQLXConfigObject& object, const std::string& reason);

  // ----- Services ----------------------------------------------------------------
  Int32 GetTickCount() override;
  Int32 TickDiff(Int32 start, Int32 end) override;
  // The collation's name under the session's character set: the locale
  // abbreviation ("ANSI" or "UNI" for 0) and the insensitivity suffixes.
  std::string GetCollationName(Int32 collation) override;
  // Empty, "ANSI" or "UNI" clear the information collation; any other name
  // must be a collation of the configuration (401).
  void SetInformationCollation(const std::string& name);
  std::string GetInformationCollationName(Int32 collation);
  const std::string& InformationCollation() const { return informationCollation_; }
  Int32 InformationCollationID() const { return informationCollationID_; }

  // ----- Log events ----------------------------------------------------------------
  // Writes one event unless its category is not logged; 1008 and 1010 are
  // logged as warnings.
  void LogEvent(Int32 category, Int32 requestCode, const std::string& message,
                Int32 errorCode) override;
  // An engine exception with its code and unprefixed text, any other with
  // 9999 and its full text, as an Error event.
  void LogError(const std::exception& error, Int32 requestCode);
  virtual void FillLogEventHeader();

  // ----- Status messages ---------------------------------------------------------------
  using TQLXSessionManager::StatusMessage;
  void ObjectStatus(TQLXStatusOperation operation, Int32 phase, const TQLXConfigObject& object,
                    const std::string& detail = std::string());
  void CreateStatus(Int32 phase, const TQLXConfigObject& object);
  void AlterStatus(Int32 phase, const TQLXConfigObject& object,
                   const std::string& detail = std::string());
  void DropStatus(Int32 phase, const TQLXConfigObject& object);
  void RenameStatus(Int32 phase, const TQLXConfigObject& object);
  void EmptyStatus(Int32 phase, const TQLXConfigObject& object);
  void VerifyStatus(Int32 phase, const TQLXConfigObject& object,
                    const std::string& detail = std::string());
  void OptimizeStatus(Int32 phase, const TQLXConfigObject& object);
  void ImportStatus(Int32 phase, const TQLXConfigObject& object);
  void ExportStatus(Int32 phase, const TQLXConfigObject& object);
  void BackupStatus(Int32 phase, const TQLXConfigObject& object);
  void RestoreStatus(Int32 phase, const TQLXConfigObject& object);
  void MigrateStatus(Int32 phase, const TQLXConfigObject& object);
  void PublishStatus(Int32 phase, const TQLXConfigObject& object);
  void UnpublishStatus(Int32 phase, const TQLXConfigObject& object);
  void SaveUpdatesStatus(Int32 phase, const TQLXConfigObject& object);
  void LoadUpdatesStatus(Int32 phase, const TQLXConfigObject& object);
  void CompareStatus(Int32 phase, const TQLXConfigObject& object, const TQLXConfigObject& other);
  void CopyFileStatus(Int32 phase, const TQLXConfigObject& store, const std::string& fileName);
  void RenameFileStatus(Int32 phase, const TQLXConfigObject& store, const std::string& fileName);
  void DeleteFileStatus(Int32 phase, const TQLXConfigObject& store, const std::string& fileName);
  void GrantPrivilegeStatus(Int32 phase, const TQLXConfigObject& object,
                            const std::string& privileges);
  void RevokePrivilegeStatus(Int32 phase, const TQLXConfigObject& object,
                             const std::string& privileges);
  void GrantRoleStatus(Int32 phase, const TQLXConfigObject& role, const TQLXConfigObject& user);
  void RevokeRoleStatus(Int32 phase, const TQLXConfigObject& role, const TQLXConfigObject& user);
  void SettingStatus(const std::string& item);
  void ResetStatus(const TQLXConfigObject& object);
  void EnabledStatus(const TQLXConfigObject& object);
  void DisabledStatus(const TQLXConfigObject& object);
  void StatementStatus(Int32 phase, const std::string& statementKind, Int32 rowsAffected,
                       bool withRows, Int32 elapsed, bool timed);

  // ----- TQLXStorageSession ------------------------------------------------------------
  Int32 CharacterSet() const override;
  const TQLXDigest& SignatureDigest() const override;
  bool SignatureMatches(const TQLXDigest& digest) const override;
  const TQLXDigest& EncryptionPasswordDigest() const override;
  std::string TableFileExtension(TQLXTableFileKind kind) const override;
  void AdvanceTimestamp(Timestamp t) override;
  Timestamp NextTimestamp() override;
  void ProgressStart() override;
  bool Progress(Int32 percent) override;
  void ProgressStop() override;
  // Storage's texts come from inside its own progress runs: sent as nested.
  void StatusMessage(const std::string& text) override;
  void LogMessage(const std::string& text) override;
  void VerifyStatus(Int32 phase, const std::string& typeName, const std::string& name,
                    const std::string& detail) override;
  void AlterStatus(Int32 phase, const std::string& typeName, const std::string& name,
                   const std::string& detail) override;
  void OptimizeStatus(Int32 phase, const std::string& typeName, const std::string& name) override;
  void EmptyStatus(Int32 phase, const std::string& typeName, const std::string& name,
                   const std::string& detail) override;

  // ----- TQLXConfigHooks ----------------------------------------------------------------
  void BeginCatalogRead(TQLXDatabaseContainer& entry) override;
  void EndCatalogRead(TQLXDatabaseContainer& entry) override;
  void BeginCatalogUpdate(TQLXDatabaseContainer& entry) override;
  void CommitCatalogUpdate(TQLXDatabaseContainer& entry) override;
  void CancelCatalogUpdate(TQLXDatabaseContainer& entry) override;
  void NotifyObjectDropped(TQLXConfigObject& obj) override;
  // The module's shared open lock while its library is loaded (none when this
  // session holds it exclusively).
  void NotifyModuleLoaded(TQLXModule& module) override;
  void NotifyModuleLoadFailed(TQLXModule& module, const EQLXException& error) override;
  void NotifyModuleUnloaded(TQLXModule& module) override;
  void LogModuleLoad(const TQLXModule& module, const std::string& fullPath, bool loaded,
                     const std::string& detail) override;
  std::string ModuleConfigurationPath() override;
  std::string ModuleTemporaryPath() override;
  bool ModuleProgress(Int32 percentDone) override;
  void ModuleStatusMessage(const std::string& text) override;
  void ModuleLogMessage(const std::string& text) override;
  void LogWarning(const std::string& text) override;

  // ----- Cached updates ---------------------------------------------------------------
  // The session's cached-updates manager, made and started on first use and
  // kept until the session is destroyed.
  virtual TQLXCachedUpdatesManager* CreateCachedUpdatesManager();

  // ----- Database managers ---------------------------------------------------------
  // The session's manager of entry, made (not opened) on first use and kept
  // in the session's table of database managers.
  TQLXLocalDatabaseManager* GetDatabaseManager(TQLXDatabaseContainer& entry);
  // Frees entry's manager; nothing when it has none.
  void ReleaseDatabaseManager(TQLXDatabaseContainer& entry);
  // The session's own Configuration database, open while connected.
  TQLXLocalDatabaseManager* ConfigDatabase() const { return configDatabase_; }

  // ----- Files and objects -------------------------------------------------------------
  // The full name of a configuration file (name: base name and extension).
  std::string ConfigFileName(const std::string& name) const;
  // AddTrailingBackslash(address) + id + "/" + session name + "/".
  std::string PrivateConfigFolder() const;
  // The files of the session's query results, made on first use: in memory
  // while the results fit ResultMemoryBudget (as it is when each result is
  // made), beyond it in the private temporary folder.
  TQLXFileManager& ResultFileManager();

  TQLXLocalSessionEngineManagerSettings& Settings() { return *settings_; }
  const TQLXLocalSessionEngineManagerSettings& Settings() const { return *settings_; }
  bool Started() const { return started_; }
  bool BuildSystemTables() const { return buildSystemTables_; }
  // Nil until started.
  TQLXConfig* Config() const { return config_.get(); }
  TQLXConfigManager* ConfigManager() const { return configManager_.get(); }
  TQLXLockManager* LockManager() const { return lockManager_.get(); }
  TQLXLogManager* LogManager() const { return logManager_.get(); }
  TQLXFileManager* FileManager() const { return fileManager_; }
  TQLXCompressionManager* CompressionManager() const { return compressionManager_.get(); }
  TQLXExprParser* Parser() const { return parser_.get(); }
  TQLXExprValidater* Validater() const { return validater_.get(); }
  TQLXExprBuilder* Builder() const { return builder_.get(); }
  TQLXSessionExecObject* Evaluator() const { return evaluator_.get(); }
  TQLXSessionExecObject* EvaluatorContext() const { return evaluatorContext_.get(); }
  const std::string& BackupsStore() const { return backupsStore_; }
  const std::string& FilesStore() const { return filesStore_; }
  const std::string& UpdatesStore() const { return updatesStore_; }
  const std::string& Migrator() const { return migrator_; }

 protected:
  virtual std::unique_ptr<TQLXLockManager> CreateConfigLockManager();
  // Lock file, configuration file, log file; the Configuration database's
  // path.
  virtual void OpenConfiguration();
  virtual void CloseConfiguration();
  // While a user is logged in: the configuration file was just read or
  // written, or the log found that another session appended to it. The
  // Configuration database's tables refill after the first, its LogEvents
  // after the second.
  virtual void ConfigurationReloaded();
  virtual void LogChanged();

 private:
  void StartUp();
  void TearDown() noexcept;
  void CreateBuiltInDataTypes();
  void CreateBuiltInCollations();
  void RefreshCurrentUserName();
  // A status message of the session's own operations (not nested).
  void SendStatus(const std::string& text);
  bool ModuleLockedExclusively(const TQLXModule& module) const;
  // GRANT or REVOKE of a role, of a database or store privilege.
  void ChangeRole(const std::string& userName, const std::string& roleName, bool grant);
  void ChangePrivilege(const std::string& granteeName, const std::string& objectName,
                       Int32 privilege, Int32 objectKind, bool grant);
  void OpenConfigDatabase();
  // Every database closed (forced), the Configuration database's files
  // dropped as System, and every manager freed; each step runs.
  void CloseDatabases(TQLXFirstFailure& steps);
  // The catalog brackets of the root: entry's database opened (shared) for
  // the bracket and closed after it, also when a step fails.
  void OpenForCatalog(TQLXDatabaseContainer& entry, void (TQLXLocalDatabaseManager::*begin)());
  void CloseAfterCatalog(TQLXDatabaseContainer& entry, void (TQLXLocalDatabaseManager::*end)());

  bool started_ = false;
  // Declared first, so that it goes last: a result table's files may outlive
  // the managers that used them.
  std::unique_ptr<TQLXSpillFileManager> resultFiles_;
  std::unique_ptr<TQLXLocalSessionEngineManagerSettings> settings_;
  bool buildSystemTables_;
  std::unique_ptr<TQLXSessionExecObject> evaluator_;
  std::unique_ptr<TQLXSessionExecObject> evaluatorContext_;
  std::unique_ptr<TQLXCompressionManager> compressionManager_;
  std::unique_ptr<TQLXExprParser> parser_;
  std::unique_ptr<TQLXExprValidater> validater_;
  std::unique_ptr<TQLXExprBuilder> builder_;
  std::unique_ptr<TQLXConfig> config_;
  TQLXFileManager* fileManager_ = nullptr;
  std::unique_ptr<TQLXLockManager> lockManager_;
  std::unique_ptr<TQLXConfigManager> configManager_;
  std::unique_ptr<TQLXLog> log_;
  std::unique_ptr<TQLXLogManager> logManager_;
  std::unique_ptr<TQLXLogEvent> logEvent_;
  TQLXLocalDatabaseManager* configDatabase_ = nullptr;
  Int32 currentUserID_ = 0;
  std::string currentUserName_;
  std::string loginUserName_;
  TQLXUser* currentUser_ = nullptr;
  std::vector<TQLXUser*> userStack_;
  std::string backupsStore_;
  std::string filesStore_;
  std::string updatesStore_;
  std::string migrator_;
  std::string informationCollation_;
  Int32 informationCollationID_ = 0;
  // The pending create's member (in no list yet), the pending ALTER
  // DATABASE's definition, and the object the pending alter locked.
  std::unique_ptr<TQLXConfigObject> pendingNew_;
  std::unique_ptr<TQLXConfigObject> pendingDefinition_;
  TQLXLockableConfigObject* pendingLocked_ = nullptr;
  std::unique_ptr<TQLXCachedUpdatesManager> cachedUpdates_;
};

// Every session the data-access components open: a local session that will
// also reach remote stores.
class TQLXMixedSessionManager : public TQLXLocalSessionManager {
 public:
  using TQLXLocalSessionManager::TQLXLocalSessionManager;
};

// Runs a scope as the System user: pushes the current user, makes System
// current, pops however the scope ends.
class TQLXSystemUserScope {
 public:
  explicit TQLXSystemUserScope(TQLXLocalSessionManager& session);
  ~TQLXSystemUserScope();
  TQLXSystemUserScope(const TQLXSystemUserScope&) = delete;
  TQLXSystemUserScope& operator=(const TQLXSystemUserScope&) = delete;

 private:
  TQLXLocalSessionManager& session_;
};

}  // namespace qlx
