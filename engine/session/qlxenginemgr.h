// The engine manager: one per process. It owns the engine-wide things: the
// environment, the settings, the file managers (two in memory, two on disk),
// the table of the process's sessions and the source of unique timestamps.
// Sessions take their file manager and a private copy of the settings from it.
//
// Settings change only while the engine is stopped (error 408 otherwise); a
// setting given its current value again changes nothing and raises nothing.
// The signature and the encryption passwords are kept as text and as MD5
// digests (of the ANSI bytes under character set 0, of the UTF-16 bytes under
// 1); they and the default Administrator password are never written to the
// log, a stream or a message.
//
// While it runs, the engine keeps its temporary tables, unless told
// otherwise, in a private folder of its own: made with mode 0700 and an
// unpredictable name inside the system's temporary folder when the engine
// starts, removed with its contents when it stops.
//
// Thread safety: any thread may call the engine manager. The session table is
// guarded by a spin reader/writer section (write side to add and remove) and
// per-handle spin locks; the timestamp by a critical section. The settings are
// written only while the engine is stopped and are read without locks.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "qlxcommon.h"
#include "qlxdatetime.h"
#include "qlxdigest.h"
#include "qlxerrorcodes.h"
#include "qlxhandle.h"
#include "qlxmemfilemgr.h"
#include "qlxosfilemgr.h"
#include "qlxprivatetemp.h"
#include "qlxsessionmgr.h"
#include "qlxtypes.h"
#include "qlxversion.h"

namespace qlx {

class TQLXConfigObject;
class TQLXEngineManager;
class TQLXEnvironment;

constexpr Int32 ENGINE_SESSION_CAPACITY = 4098;
// The smallest log the engine keeps.
constexpr Int32 MIN_LOG_FILE_SIZE = 262144;

class TQLXEngineManagerSettings {
 public:
  // engineManager: whose Active flag guards the settings (not owned; nil for
  // settings that nothing runs on).
  explicit TQLXEngineManagerSettings(TQLXEngineManager* engineManager);
  virtual ~TQLXEngineManagerSettings();
  TQLXEngineManagerSettings(const TQLXEngineManagerSettings&) = delete;
  TQLXEngineManagerSettings& operator=(const TQLXEngineManagerSettings&) = delete;

  // Error 408 "The Quillbase engine cannot be open when performing this
  // operation (<operation>)".
  [[noreturn]] virtual void RaiseActive(const std::string& operation) const;
  // RaiseActive when the engine runs (a session's private copy checks its own
  // session instead).
  virtual void CheckInactive(const std::string& operation) const;

  // The built-in signature and encryption password, the defaults of
  // Signature, EncryptionPassword and ServerEncryptionPassword: stores and
  // files compare against them.
  static std::string_view DefaultSignature();
  static std::string_view DefaultEncryptionPassword();

  // True when digest is that of Signature or of the built-in signature.
  bool SignatureMatches(const TQLXDigest& digest) const;
  // Copies every setting and digest of other; nothing when other is nil.
  void Assign(const TQLXEngineManagerSettings* other);

  TQLXEngineManager* EngineManager() const { return engineManager_; }

  // 0 ANSI, 1 Unicode.
  Int32 CharacterSet() const { return characterSet_; }
  void SetCharacterSet(Int32 value);
  bool StandardNullBehavior() const { return standardNullBehavior_; }
  void SetStandardNullBehavior(bool value);
  bool LargeFileSupport() const { return largeFileSupport_; }
  void SetLargeFileSupport(bool value);
  bool ExclusiveFileAccess() const { return exclusiveFileAccess_; }
  void SetExclusiveFileAccess(bool value);
  const std::string& Signature() const { return signature_; }
  void SetSignature(const std::string& value);
  const std::string& EncryptionPassword() const { return encryptionPassword_; }
  void SetEncryptionPassword(const std::string& value);
  const std::string& ServerEncryptionPassword() const { return serverEncryptionPassword_; }
  void SetServerEncryptionPassword(const std::string& value);
  // The Administrator's password in a new configuration, until it is changed.
  const std::string& DefaultAdministratorPassword() const { return defaultAdministratorPassword_; }
  void SetDefaultAdministratorPassword(const std::string& value);
  bool ConfigMemory() const { return configMemory_; }
  void SetConfigMemory(bool value);
  bool SessionPrivateConfig() const { return sessionPrivateConfig_; }
  void SetSessionPrivateConfig(bool value);
  const std::string& ConfigPath() const { return configPath_; }
  void SetConfigPath(const std::string& value);
  const std::string& ConfigName() const { return configName_; }
  void SetConfigName(const std::string& value);
  const std::string& ConfigExtension() const { return configExtension_; }
  void SetConfigExtension(const std::string& value);
  const std::string& LockExtension() const { return lockExtension_; }
  void SetLockExtension(const std::string& value);
  const std::string& LogExtension() const { return logExtension_; }
  void SetLogExtension(const std::string& value);
  Int32 MaxLogFileSize() const { return maxLogFileSize_; }
  // A value below MIN_LOG_FILE_SIZE is stored as MIN_LOG_FILE_SIZE.
  void SetMaxLogFileSize(Int32 value);
  // Bit n set: log events of category n (qlxlogmgr.h).
  Int32 LogCategories() const { return logCategories_; }
  void SetLogCategories(Int32 value);
  const std::string& CatalogName() const { return catalogName_; }
  void SetCatalogName(const std::string& value);
  const std::string& CatalogExtension() const { return catalogExtension_; }
  void SetCatalogExtension(const std::string& value);
  const std::string& TableExtension() const { return tableExtension_; }
  void SetTableExtension(const std::string& value);
  const std::string& TableIndexExtension() const { return tableIndexExtension_; }
  void SetTableIndexExtension(const std::string& value);
  const std::string& TableBlobExtension() const { return tableBlobExtension_; }
  void SetTableBlobExtension(const std::string& value);
  const std::string& TablePublishExtension() const { return tablePublishExtension_; }
  void SetTablePublishExtension(const std::string& value);
  // Of the old copies of table files; fixed.
  const std::string& OldExtension() const { return oldExtension_; }
  const std::string& BackupExtension() const { return backupExtension_; }
  void SetBackupExtension(const std::string& value);
  const std::string& UpdateExtension() const { return updateExtension_; }
  void SetUpdateExtension(const std::string& value);
  // The folder of temporary tables, with a trailing "/". Empty (the default)
  // names the engine's private folder, which this reads as while the engine
  // runs; it reads as empty while the engine is stopped.
  const std::string& TempTablesPath() const { return tempTablesPath_; }
  void SetTempTablesPath(const std::string& value);
  bool TempTablesPathIsDefault() const { return tempTablesPathIsDefault_; }
  bool ShowUserPasswords() const { return showUserPasswords_; }
  void SetShowUserPasswords(bool value);
  bool ShowDatabaseCatalogInfo() const { return showDatabaseCatalogInfo_; }
  void SetShowDatabaseCatalogInfo(bool value);
  bool CacheModules() const { return cacheModules_; }
  void SetCacheModules(bool value);

  const TQLXDigest& SignatureDigest() const { return signatureDigest_; }
  const TQLXDigest& BuiltInSignatureDigest() const { return builtInSignatureDigest_; }
  const TQLXDigest& EncryptionPasswordDigest() const { return encryptionPasswordDigest_; }
  const TQLXDigest& ServerEncryptionPasswordDigest() const {
    return serverEncryptionPasswordDigest_;
  }

 private:
  friend class TQLXEngineManager;

  // Stores the value unless it equals the current one (TextEquals for names,
  // extensions and paths; TextEqualsExact for secrets); true when stored.
  bool SetName(std::string& field, const std::string& value);
  bool SetSecret(std::string& field, const std::string& value);
  template <typename T>
  void SetPlain(T& field, T value);
  // The digest of text in the form CharacterSet gives.
  void DigestText(TQLXDigest& digest, const std::string& text) const;
  void RecomputeDigests();
  // The engine manager's own change of the default folder (no 408 check).
  void SetPrivateTempTablesPath(const std::string& value) { tempTablesPath_ = value; }

  TQLXEngineManager* engineManager_;
  Int32 characterSet_ = 0;
  bool standardNullBehavior_ = true;
  bool largeFileSupport_ = false;
  bool exclusiveFileAccess_ = false;
  std::string signature_;
  TQLXDigest signatureDigest_;
  TQLXDigest builtInSignatureDigest_;
  std::string encryptionPassword_;
  TQLXDigest encryptionPasswordDigest_;
  std::string serverEncryptionPassword_;
  TQLXDigest serverEncryptionPasswordDigest_;
  std::string defaultAdministratorPassword_;
  bool configMemory_ = false;
  bool sessionPrivateConfig_ = false;
  std::string configPath_;
  std::string configName_ = "QLXConfig";
  std::string configExtension_ = ".QLXCfg";
  std::string lockExtension_ = ".QLXLck";
  std::string logExtension_ = ".QLXLog";
  Int32 maxLogFileSize_ = 1048576;
  Int32 logCategories_ = 7;  // Information, Warning, Error
  std::string catalogName_ = "QLXDatabase";
  std::string catalogExtension_ = ".QLXCat";
  std::string tableExtension_ = ".QLXTbl";
  std::string tableIndexExtension_ = ".QLXIdx";
  std::string tableBlobExtension_ = ".QLXBlb";
  std::string tablePublishExtension_ = ".QLXPbl";
  std::string oldExtension_ = ".Old";
  std::string backupExtension_ = ".QLXBkp";
  std::string updateExtension_ = ".QLXUpd";
  std::string tempTablesPath_;
  bool tempTablesPathIsDefault_ = true;
  // Off by default: a password shown in the clear is a password given away.
  bool showUserPasswords_ = false;
  bool showDatabaseCatalogInfo_ = true;
  bool cacheModules_ = false;
};

// Operating-system files of the engine: exclusive access as the settings say,
// files up to 4,000,000,000 bytes.
class TQLXEngineOSFileManager : public TQLXOSFileManager {
 public:
  TQLXEngineOSFileManager(TQLXEnvironment* environment, TQLXEngineManager* engineManager)
      : TQLXOSFileManager(environment), engineManager_(engineManager) {}

  bool GetExclusiveAccess() const override;
  Int64 GetMaxRowsFileSize() const override { return 4000000000LL; }
  Int64 GetMaxFileSize() const override { return 4000000000LL; }

  TQLXEngineManager* EngineManager() const { return engineManager_; }

 private:
  TQLXEngineManager* engineManager_;
};

// The same for large files.
class TQLXEngineLargeOSFileManager : public TQLXEngineOSFileManager {
 public:
  using TQLXEngineOSFileManager::TQLXEngineOSFileManager;

  Int64 GetMaxRowsFileSize() const override { return 128000000000LL; }
  Int64 GetMaxFileSize() const override { return 1000000000000LL; }
};

class TQLXEngineManager {
 public:
  TQLXEngineManager();
  // Stops the engine; frees what the manager owns. REQUIRES: a subclass with
  // its own DoStop stops the engine in its own destructor (by then only the
  // base's DoStop can run here).
  virtual ~TQLXEngineManager();
  TQLXEngineManager(const TQLXEngineManager&) = delete;
  TQLXEngineManager& operator=(const TQLXEngineManager&) = delete;

  static constexpr Int64 Version() { return ENGINE_VERSION; }
  static constexpr Int32 Build() { return ENGINE_BUILD; }
  static constexpr Int64 MetadataVersion() { return ENGINE_METADATA_VERSION; }

  virtual std::unique_ptr<TQLXEngineOSFileManager> CreateOSFileManager();
  virtual std::unique_ptr<TQLXEngineOSFileManager> CreateLargeOSFileManager();
  virtual void DoStart() {}
  virtual void DoStop();
  // Error 506 "Cannot lock the session manager (ID: <id>)".
  [[noreturn]] virtual void RaiseSessionLockError(Int32 id);

  // Nothing when running. Makes the private temporary folder when the
  // settings use it, then DoStart; a failure stops the engine again (DoStop,
  // folder removed) and passes on.
  void Start();
  // Nothing when stopped. DoStop, then the private folder goes; the engine is
  // stopped afterwards even when DoStop raises.
  void Stop();

  // Strictly increasing over all calls of the process: the local time, or one
  // above the last issued stamp when the clock has not moved past it.
  Timestamp NextTimestamp();
  // The last issued stamp becomes t when t is later.
  void AdvanceTimestamp(Timestamp t);

  // Scheduled jobs: only an engine that runs them overrides these.
  virtual void EnableJob(const std::string& /*name*/) {}
  virtual void EnableJobs() {}
  virtual void DisableJob(const std::string& /*name*/) {}
  virtual void DisableJobs() {}
  virtual bool IsJobEnabled(const std::string& /*name*/) { return false; }

  // The second memory manager when inMemory, else the large or normal disk one.
  TQLXFileManager* GetFileManager(bool inMemory, bool largeFiles);
  // The first memory manager for an in-memory database, the second for the
  // engine's internal databases, else the large or normal disk one.
  TQLXFileManager* GetDatabaseFileManager(TQLXDatabaseStorage storage, bool largeFiles);
  // Always a disk manager (stores live on disk).
  TQLXFileManager* GetOSFileManager(const TQLXConfigObject* object, bool largeFiles);

  // Registers session under the lowest free handle (its session ID), locked
  // when lock; the table then owns it.
  void AddSession(TQLXSessionManager* session, bool lock);
  void RemoveSession(TQLXSessionManager* session, bool unlock);
  void LockSession(TQLXSessionManager* session, UInt32 maxAttempts, Int32 retryBase);
  bool TryLockSession(TQLXSessionManager* session, UInt32 maxAttempts, Int32 retryBase);
  void UnlockSession(TQLXSessionManager* session);
  // Frees every registered session, in handle order.
  void FreeAllSessions();

  bool Active() const { return active_; }
  TQLXEnvironment& Environment() { return *environment_; }
  TQLXEngineManagerSettings& Settings() { return *settings_; }
  const TQLXEngineManagerSettings& Settings() const { return *settings_; }
  TQLXMemoryFileManager& MemoryFileManager() { return *memoryFileManager_; }
  TQLXMemoryFileManager& SecondMemoryFileManager() { return *secondMemoryFileManager_; }
  TQLXEngineOSFileManager& OSFileManager();
  TQLXEngineOSFileManager& LargeOSFileManager();

 private:
  // The disk managers come from the virtual creators, which a constructor
  // cannot reach in a subclass: they are made on first use.
  void EnsureOSFileManagers();
  void MakePrivateTempFolder();
  void RemovePrivateTempFolder() noexcept;

  std::unique_ptr<TQLXEnvironment> environment_;
  std::unique_ptr<TQLXMemoryFileManager> memoryFileManager_;
  std::unique_ptr<TQLXMemoryFileManager> secondMemoryFileManager_;
  std::unique_ptr<TQLXEngineOSFileManager> osFileManager_;
  std::unique_ptr<TQLXEngineOSFileManager> largeOSFileManager_;
  std::once_flag osFileManagersMade_;
  std::unique_ptr<TQLXEngineManagerSettings> settings_;
  TQLXHandleObjects sessions_{ENGINE_SESSION_CAPACITY, true};
  TQLXReadWriteSection sessionsSection_;
  Int64 lastTimestamp_;
  TQLXCriticalSection timestampSection_;
  bool active_ = false;
  // The private temporary folder while the engine runs, else empty. It
  // marks itself alive, so that an engine killed outright leaves a folder
  // the next start (of any engine of this user) knows to be stale.
  platform::ScratchFolder privateTempFolder_;
};

// The base of every session the engine runs: registered in the engine
// manager's session table for its whole life (the table owns it).
// REQUIRES: made with new; freed with delete or by the engine manager.
class TQLXEngineSessionManager : public TQLXSessionManager {
 public:
  TQLXEngineSessionManager(TQLXEngineManager* engineManager, bool lock);
  ~TQLXEngineSessionManager() override;

  void LockSession(UInt32 maxAttempts, Int32 retryBase) override;
  bool TryLockSession(UInt32 maxAttempts, Int32 retryBase) override;
  void UnlockSession() override;
  virtual Int32 GetRemoteProcessID() { return 0; }
  virtual bool IsServerSession() { return false; }

  TQLXEngineManager* EngineManager() const { return engineManager_; }

 private:
  TQLXEngineManager* engineManager_;
};

}  // namespace qlx
