/*
 * Holds the engine's settings, starts and stops the engine, and keeps the table of its sessions.
 * The setters here refuse a change while the engine is active, but accept a value that is already
 * in force. Start makes the private folder for temporary tables before DoStart runs, and Stop
 * removes it after DoStop. Sessions enter the table in their constructor and leave it in their
 * destructor; a read-write section guards it, with the write side for adding and removing and the
 * read side for locking and unlocking. File managers and a rising timestamp serve the whole
 * engine.
 */
#include "qlxenginemgr.h"

#include "qlxenv.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxlogmgr.h"
#include "qlxos.h"
#include "qlxprivatetemp.h"
#include "qlxstring.h"

namespace qlx {

namespace {

// The signature written into every file header of this engine; files written
// under another one are refused unless the settings name it.
constexpr char kBuiltInSignature[] = "QLX-Quillbase";
// sizeof counts the closing zero, so the 13 characters occupy 14 bytes. The build stops if an edit
// changes the length of the signature.
static_assert(sizeof(kBuiltInSignature) - 1 == 13);
constexpr char kDefaultPassword[] = "quartzmelon";
constexpr char kDefaultAdministratorPassword[] = "WrenHollow";
constexpr char kModifyEngine[] = "MODIFY ENGINE";
// Used both to name a new private folder and to find the ones left behind. After a change of
// prefix, folders under the former one would no longer be swept.
constexpr char kPrivateTempPrefix[] = "Quillbase-";

}  // namespace

// ---------------------------------------------------------------------------
// TQLXEngineManagerSettings

TQLXEngineManagerSettings::TQLXEngineManagerSettings(TQLXEngineManager* engineManager)
    : engineManager_(engineManager),
      signature_(kBuiltInSignature),
      encryptionPassword_(kDefaultPassword),
      serverEncryptionPassword_(kDefaultPassword),
      defaultAdministratorPassword_(kDefaultAdministratorPassword) {
  // The categories are bit numbers, and the three together must fill the lowest three bits: 1 + 2
  // + 4 = 7.
  static_assert(((1 << LOG_CATEGORY_INFORMATION) | (1 << LOG_CATEGORY_WARNING) |
                 (1 << LOG_CATEGORY_ERROR)) == 7);
  // Comes after the strings are set, because the setters later refresh just the digest of the
  // string they change and rely on the others being there.
  RecomputeDigests();
}

TQLXEngineManagerSettings::~TQLXEngineManagerSettings() = default;

// The view points at a constant with static storage, so callers may keep it for the life of the
// program.
std::string_view TQLXEngineManagerSettings::DefaultSignature() {
  return kBuiltInSignature;
}

std::string_view TQLXEngineManagerSettings::DefaultEncryptionPassword() {
  return kDefaultPassword;
}

void TQLXEngineManagerSettings::RaiseActive(const std::string& operation) const {
  throw EQLXException(ecNotAllowedWhenActive,
                      FormatText("The %s %s cannot be open when performing this operation (%s)",
                                 {"Quillbase", "engine", operation}));
}

// Settings without an engine manager can be changed at any time, as there is no engine that could
// be active.
void TQLXEngineManagerSettings::CheckInactive(const std::string& operation) const {
  if (engineManager_ && engineManager_->Active()) RaiseActive(operation);
}

// With character set 1 the text is widened before it is digested, otherwise its bytes are digested
// as they are. A digest therefore belongs to the character set it was made under.
void TQLXEngineManagerSettings::DigestText(TQLXDigest& digest, const std::string& text) const {
  if (characterSet_ == 1)
    digest.DigestWideString(AnsiToWideText(text, 0));
  else
    digest.DigestAnsiString(text);
}

// The built-in signature is digested again as well: its text is constant, but the form it is
// digested in follows the character set.
void TQLXEngineManagerSettings::RecomputeDigests() {
  DigestText(signatureDigest_, signature_);
  DigestText(builtInSignatureDigest_, kBuiltInSignature);
  DigestText(encryptionPasswordDigest_, encryptionPassword_);
  DigestText(serverEncryptionPasswordDigest_, serverEncryptionPassword_);
}

// Compares before checking, so setting an equal name succeeds on an active engine and keeps the
// spelling already stored. A refused change raises before the field is touched.
bool TQLXEngineManagerSettings::SetName(std::string& field, const std::string& value) {
  if (TextEquals(field, value)) return false;
  CheckInactive(kModifyEngine);
  field = value;
  return true;
}

// Works like SetName but compares with TextEqualsExact. The result tells the caller whether the
// digest made from the field has to be renewed.
bool TQLXEngineManagerSettings::SetSecret(std::string& field, const std::string& value) {
  if (TextEqualsExact(field, value)) return false;
  CheckInactive(kModifyEngine);
  field = value;
  return true;
}

// The counterpart of SetName for numbers and flags. It returns nothing, so a setting with values
// derived from it needs its own code, as SetCharacterSet does.
template <typename T>
void TQLXEngineManagerSettings::SetPlain(T& field, T value) {
  if (field == value) return;
  CheckInactive(kModifyEngine);
  field = value;
}

void TQLXEngineManagerSettings::SetCharacterSet(Int32 value) {
  if (characterSet_ == value) return;
  CheckInactive(kModifyEngine);
  characterSet_ = value;
  // All digests depend on the character set; without this SignatureMatches would compare against
  // digests made in the former form.
  RecomputeDigests();
}

void TQLXEngineManagerSettings::SetStandardNullBehavior(bool value) {
  SetPlain(standardNullBehavior_, value);
}

void TQLXEngineManagerSettings::SetLargeFileSupport(bool value) {
  SetPlain(largeFileSupport_, value);
}

void TQLXEngineManagerSettings::SetExclusiveFileAccess(bool value) {
  SetPlain(exclusiveFileAccess_, value);
}

void TQLXEngineManagerSettings::SetSignature(const std::string& value) {
  if (SetSecret(signature_, value)) DigestText(signatureDigest_, signature_);
}

void TQLXEngineManagerSettings::SetEncryptionPassword(const std::string& value) {
  if (SetSecret(encryptionPassword_, value))
    DigestText(encryptionPasswordDigest_, encryptionPassword_);
}

void TQLXEngineManagerSettings::SetServerEncryptionPassword(const std::string& value) {
  if (SetSecret(serverEncryptionPassword_, value))
    DigestText(serverEncryptionPasswordDigest_, serverEncryptionPassword_);
}

// The result of SetSecret is dropped because no digest is kept for this password.
void TQLXEngineManagerSettings::SetDefaultAdministratorPassword(const std::string& value) {
  SetSecret(defaultAdministratorPassword_, value);
}

void TQLXEngineManagerSettings::SetConfigMemory(bool value) {
  SetPlain(configMemory_, value);
}

void TQLXEngineManagerSettings::SetSessionPrivateConfig(bool value) {
  SetPlain(sessionPrivateConfig_, value);
}

void TQLXEngineManagerSettings::SetConfigPath(const std::string& value) {
  SetName(configPath_, value);
}

void TQLXEngineManagerSettings::SetConfigName(const std::string& value) {
  SetName(configName_, value);
}

void TQLXEngineManagerSettings::SetConfigExtension(const std::string& value) {
  SetName(configExtension_, value);
}

void TQLXEngineManagerSettings::SetLockExtension(const std::string& value) {
  SetName(lockExtension_, value);
}

void TQLXEngineManagerSettings::SetLogExtension(const std::string& value) {
  SetName(logExtension_, value);
}

void TQLXEngineManagerSettings::SetMaxLogFileSize(Int32 value) {
  // The value is raised to the minimum before the comparison. Asking for less than
  // MIN_LOG_FILE_SIZE when the minimum is already in force thus counts as no change and passes
  // even on an active engine.
  SetPlain(maxLogFileSize_, value < MIN_LOG_FILE_SIZE ? MIN_LOG_FILE_SIZE : value);
}

void TQLXEngineManagerSettings::SetLogCategories(Int32 value) {
  SetPlain(logCategories_, value);
}

void TQLXEngineManagerSettings::SetCatalogName(const std::string& value) {
  SetName(catalogName_, value);
}

void TQLXEngineManagerSettings::SetCatalogExtension(const std::string& value) {
  SetName(catalogExtension_, value);
}

void TQLXEngineManagerSettings::SetTableExtension(const std::string& value) {
  SetName(tableExtension_, value);
}

void TQLXEngineManagerSettings::SetTableIndexExtension(const std::string& value) {
  SetName(tableIndexExtension_, value);
}

void TQLXEngineManagerSettings::SetTableBlobExtension(const std::string& value) {
  SetName(tableBlobExtension_, value);
}

void TQLXEngineManagerSettings::SetTablePublishExtension(const std::string& value) {
  SetName(tablePublishExtension_, value);
}

void TQLXEngineManagerSettings::SetBackupExtension(const std::string& value) {
  SetName(backupExtension_, value);
}

void TQLXEngineManagerSettings::SetUpdateExtension(const std::string& value) {
  SetName(updateExtension_, value);
}

void TQLXEngineManagerSettings::SetTempTablesPath(const std::string& value) {
  // Empty names the engine's private folder, which is the current folder
  // while the default is in force.
  if (TextEquals(tempTablesPath_, value) || (value.empty() && tempTablesPathIsDefault_)) return;
  CheckInactive(kModifyEngine);
  tempTablesPath_ = value;
  // An empty path turns the default back on, and the next Start then makes a private folder. A
  // path given here turns it off, and Start makes none.
  tempTablesPathIsDefault_ = value.empty();
}

void TQLXEngineManagerSettings::SetShowUserPasswords(bool value) {
  SetPlain(showUserPasswords_, value);
}

void TQLXEngineManagerSettings::SetShowDatabaseCatalogInfo(bool value) {
  SetPlain(showDatabaseCatalogInfo_, value);
}

void TQLXEngineManagerSettings::SetCacheModules(bool value) {
  SetPlain(cacheModules_, value);
}

// A digest passes if it matches either the configured signature or the built-in one, so files
// under the built-in signature stay readable after another has been set.
bool TQLXEngineManagerSettings::SignatureMatches(const TQLXDigest& digest) const {
  return digest.IsEqual(signatureDigest_) || digest.IsEqual(builtInSignatureDigest_);
}

void TQLXEngineManagerSettings::Assign(const TQLXEngineManagerSettings* other) {
  if (!other || other == this) return;
  // Checks the engine of the receiving settings, not that of other. Unlike the single setters it
  // raises on an active engine even if all values are equal.
  CheckInactive(kModifyEngine);
  characterSet_ = other->characterSet_;
  standardNullBehavior_ = other->standardNullBehavior_;
  largeFileSupport_ = other->largeFileSupport_;
  exclusiveFileAccess_ = other->exclusiveFileAccess_;
  signature_ = other->signature_;
  // The digests are copied along with the strings and the character set they were made from, so
  // nothing has to be recomputed. A new setting must be added to this list, or Assign leaves it at
  // its old value.
  signatureDigest_.Assign(other->signatureDigest_);
  builtInSignatureDigest_.Assign(other->builtInSignatureDigest_);
  encryptionPassword_ = other->encryptionPassword_;
  encryptionPasswordDigest_.Assign(other->encryptionPasswordDigest_);
  serverEncryptionPassword_ = other->serverEncryptionPassword_;
  serverEncryptionPasswordDigest_.Assign(other->serverEncryptionPasswordDigest_);
  defaultAdministratorPassword_ = other->defaultAdministratorPassword_;
  configMemory_ = other->configMemory_;
  sessionPrivateConfig_ = other->sessionPrivateConfig_;
  configPath_ = other->configPath_;
  configName_ = other->configName_;
  configExtension_ = other->configExtension_;
  lockExtension_ = other->lockExtension_;
  logExtension_ = other->logExtension_;
  maxLogFileSize_ = other->maxLogFileSize_;
  logCategories_ = other->logCategories_;
  catalogName_ = other->catalogName_;
  catalogExtension_ = other->catalogExtension_;
  tableExtension_ = other->tableExtension_;
  tableIndexExtension_ = other->tableIndexExtension_;
  tableBlobExtension_ = other->tableBlobExtension_;
  tablePublishExtension_ = other->tablePublishExtension_;
  oldExtension_ = other->oldExtension_;
  backupExtension_ = other->backupExtension_;
  updateExtension_ = other->updateExtension_;
  tempTablesPath_ = other->tempTablesPath_;
  tempTablesPathIsDefault_ = other->tempTablesPathIsDefault_;
  showUserPasswords_ = other->showUserPasswords_;
  showDatabaseCatalogInfo_ = other->showDatabaseCatalogInfo_;
  cacheModules_ = other->cacheModules_;
}

// ---------------------------------------------------------------------------
// File managers

bool TQLXEngineOSFileManager::GetExclusiveAccess() const {
  // Reads the setting on each call, so the manager holds no copy that could go stale. Without an
  // engine the answer is false.
  return engineManager_ && engineManager_->Settings().ExclusiveFileAccess();
}

// ---------------------------------------------------------------------------
// TQLXEngineManager

TQLXEngineManager::TQLXEngineManager()
    : environment_(std::make_unique<TQLXEnvironment>()),
      memoryFileManager_(std::make_unique<TQLXMemoryFileManager>(environment_.get())),
      secondMemoryFileManager_(std::make_unique<TQLXMemoryFileManager>(environment_.get())),
      settings_(std::make_unique<TQLXEngineManagerSettings>(this)),
      lastTimestamp_(CurrentTimestampValue(false).Value) {}

TQLXEngineManager::~TQLXEngineManager() {
  try {
    Stop();
  } catch (...) {
    // A destructor cannot pass the failure on; the engine is stopped anyway.
  }
  // Stop returns at once for an engine that is not active, yet sessions can be registered without
  // a start. This frees those, and any left over when stopping failed.
  FreeAllSessions();
}

std::unique_ptr<TQLXEngineOSFileManager> TQLXEngineManager::CreateOSFileManager() {
  return std::make_unique<TQLXEngineOSFileManager>(environment_.get(), this);
}

std::unique_ptr<TQLXEngineOSFileManager> TQLXEngineManager::CreateLargeOSFileManager() {
  return std::make_unique<TQLXEngineLargeOSFileManager>(environment_.get(), this);
}

void TQLXEngineManager::EnsureOSFileManagers() {
  // Both managers are made on first use, and threads arriving together wait until the pair exists.
  // If making one throws, call_once stays open and the next caller tries again.
  std::call_once(osFileManagersMade_, [this]() {
    osFileManager_ = CreateOSFileManager();
    largeOSFileManager_ = CreateLargeOSFileManager();
  });
}

TQLXEngineOSFileManager& TQLXEngineManager::OSFileManager() {
  EnsureOSFileManagers();
  return *osFileManager_;
}

TQLXEngineOSFileManager& TQLXEngineManager::LargeOSFileManager() {
  EnsureOSFileManagers();
  return *largeOSFileManager_;
}

void TQLXEngineManager::DoStop() {
  FreeAllSessions();
}

void TQLXEngineManager::RaiseSessionLockError(Int32 id) {
  throw EQLXException(ecSessionLock,
                      FormatText("Cannot lock the session manager (ID: %s)", {Int32ToStr(id)}));
}

void TQLXEngineManager::MakePrivateTempFolder() {
  // With a path set by the user the engine makes no folder, and so has none to remove later.
  if (!settings_->TempTablesPathIsDefault()) return;
  const std::string parent = EngineNameToSystemPath(environment_->GetTempPath());
  // What engines killed outright left behind goes first: a folder may hold
  // a whole restored database copy. A failure here costs only space, never
  // the start.
  platform::RemoveStaleScratchFolders(parent, kPrivateTempPrefix);
  const platform::FileResult result = privateTempFolder_.Create(parent, kPrivateTempPrefix);
  if (!result.Ok())
    OSFileManager().RaiseCreateError(SystemPathToEngineName(parent + kPrivateTempPrefix),
                                     platform::SystemErrorText(result.SystemError));
  settings_->SetPrivateTempTablesPath(SystemPathToEngineName(privateTempFolder_.Path()));
}

// Must not throw: it runs in the destructor inside Stop and in the failure path of Start, where a
// second exception would end the program or hide the first.
void TQLXEngineManager::RemovePrivateTempFolder() noexcept {
  if (!privateTempFolder_.Holds()) return;
  privateTempFolder_.Remove();
  if (settings_->TempTablesPathIsDefault()) settings_->SetPrivateTempTablesPath({});
}

void TQLXEngineManager::Start() {
  if (active_) return;
  try {
    // The folder comes first so that DoStart finds the path for temporary tables already set.
    MakePrivateTempFolder();
    DoStart();
  } catch (...) {
    // DoStop runs here after a start that may have broken off anywhere, even before DoStart was
    // reached, so it has to cope with parts that were never set up.
    try {
      DoStop();
    } catch (...) {
      // The start's own failure is the one to report.
    }
    RemovePrivateTempFolder();
    throw;
  }
  // Set only when everything has succeeded; until then Stop does nothing and the settings can
  // still be changed.
  active_ = true;
}

void TQLXEngineManager::Stop() {
  if (!active_) return;
  // The destructor of this local runs after DoStop whether that returns or throws. The engine thus
  // counts as active during DoStop, always ends up inactive, and loses its folder last. A failure
  // of DoStop still reaches the caller.
  struct Stopped {
    TQLXEngineManager& engine;
    ~Stopped() {
      engine.active_ = false;
      engine.RemovePrivateTempFolder();
    }
  } stopped{*this};
  DoStop();
}

Timestamp TQLXEngineManager::NextTimestamp() {
  TQLXCriticalSectionGuard guard(timestampSection_);
  const Int64 now = CurrentTimestampValue(false).Value;
  // Keeps the values strictly rising even if the clock stands still or is set back. With the last
  // value at 100, a clock at 105 gives 105, while a clock at 100 or 90 gives 101.
  lastTimestamp_ = now > lastTimestamp_ ? now : lastTimestamp_ + 1;
  return Timestamp(lastTimestamp_);
}

// Lifts the floor for NextTimestamp to a value obtained elsewhere, so that later ones exceed it;
// an earlier value changes nothing.
void TQLXEngineManager::AdvanceTimestamp(Timestamp t) {
  TQLXCriticalSectionGuard guard(timestampSection_);
  if (t.Value > lastTimestamp_) lastTimestamp_ = t.Value;
}

TQLXFileManager* TQLXEngineManager::GetFileManager(bool inMemory, bool largeFiles) {
  // This is the manager that GetDatabaseFileManager returns for Internal storage, not the one for
  // InMemory databases. Files made through one are to be looked up through the same one.
  if (inMemory) return secondMemoryFileManager_.get();
  return largeFiles ? &LargeOSFileManager() : &OSFileManager();
}

TQLXFileManager* TQLXEngineManager::GetDatabaseFileManager(TQLXDatabaseStorage storage,
                                                           bool largeFiles) {
  switch (storage) {
    case TQLXDatabaseStorage::InMemory:
      return memoryFileManager_.get();
    case TQLXDatabaseStorage::Internal:
      return secondMemoryFileManager_.get();
    case TQLXDatabaseStorage::Disk:
      break;
  }
  return largeFiles ? &LargeOSFileManager() : &OSFileManager();
}

TQLXFileManager* TQLXEngineManager::GetOSFileManager(const TQLXConfigObject* /*object*/,
                                                     bool largeFiles) {
  return largeFiles ? &LargeOSFileManager() : &OSFileManager();
}

namespace {
constexpr Int32 kSectionRetryBase = 1;
}  // namespace

void TQLXEngineManager::AddSession(TQLXSessionManager* session, bool lock) {
  TQLXWriteGuard guard(sessionsSection_, kSectionRetryBase);
  sessions_.Add(session, lock);
}

void TQLXEngineManager::RemoveSession(TQLXSessionManager* session, bool unlock) {
  TQLXWriteGuard guard(sessionsSection_, kSectionRetryBase);
  sessions_.Remove(session, unlock);
}

void TQLXEngineManager::LockSession(TQLXSessionManager* session, UInt32 maxAttempts,
                                    Int32 retryBase) {
  // The error is raised after TryLockSession has returned, so the section is no longer held at
  // that point.
  if (!TryLockSession(session, maxAttempts, retryBase)) RaiseSessionLockError(session->Handle());
}

bool TQLXEngineManager::TryLockSession(TQLXSessionManager* session, UInt32 maxAttempts,
                                       Int32 retryBase) {
  // The read side is enough, as the table's entries stay as they are. It is held through all
  // attempts, so adding or removing a session waits, while UnlockSession, also a reader, can get
  // in and release the lock being waited for.
  TQLXReadGuard guard(sessionsSection_, kSectionRetryBase);
  return sessions_.LockHandle(session, maxAttempts, retryBase);
}

void TQLXEngineManager::UnlockSession(TQLXSessionManager* session) {
  TQLXReadGuard guard(sessionsSection_, kSectionRetryBase);
  sessions_.UnlockHandle(session);
}

void TQLXEngineManager::FreeAllSessions() {
  // One at a time, outside the section: a session's destructor removes itself
  // from the table, which takes the write side again.
  for (;;) {
    TQLXHandleObject* session = nullptr;
    {
      TQLXWriteGuard guard(sessionsSection_, kSectionRetryBase);
      // Each round searches again from handle 0, so sessions that came or went while the section
      // was free do not upset the walk.
      Int32 handle = 0;
      if (!sessions_.FindNext(handle, session)) return;
      // Taken out under the section, so no other thread can find the session once its deletion
      // begins. Its destructor then calls RemoveSession for an entry that is already gone.
      sessions_.Remove(session, false);
    }
    delete session;
  }
}

// ---------------------------------------------------------------------------
// TQLXEngineSessionManager

TQLXEngineSessionManager::TQLXEngineSessionManager(TQLXEngineManager* engineManager, bool lock)
    : engineManager_(engineManager) {
  // Runs before the constructor of any derived class, so the session is listed while it is still
  // being built. The lock request goes in with the same call, under the write side.
  engineManager_->AddSession(this, lock);
}

TQLXEngineSessionManager::~TQLXEngineSessionManager() {
  // Uses the engine, which must therefore outlive its sessions; the engine's destructor sees to
  // that by freeing those still listed.
  engineManager_->RemoveSession(this, true);
}

void TQLXEngineSessionManager::LockSession(UInt32 maxAttempts, Int32 retryBase) {
  engineManager_->LockSession(this, maxAttempts, retryBase);
}

bool TQLXEngineSessionManager::TryLockSession(UInt32 maxAttempts, Int32 retryBase) {
  return engineManager_->TryLockSession(this, maxAttempts, retryBase);
}

void TQLXEngineSessionManager::UnlockSession() {
  engineManager_->UnlockSession(this);
}

}  // namespace qlx
