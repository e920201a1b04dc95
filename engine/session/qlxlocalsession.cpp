/*
 * Runs an engine session inside the current process, from building its objects to freeing them.
 * StartUp creates the configuration, the compiler tools and the lock, configuration and log
 * managers from the session's settings; Connect then opens the files, and Login makes a user
 * current for the later checks to test. Database managers are made on demand and found again
 * through a handle stored in each database entry. The current user, the user stack and the
 * Configuration database's manager are plain pointers into objects owned elsewhere, so the closing
 * code clears them together with their owners. Closing runs the opening order backwards and
 * carries on past failed steps, raising a failure at the end.
 */
#include "qlxlocalsession.h"

#include "qlxcachedupdates.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <utility>

#include "qlxbuilder.h"
#include "qlxcommon.h"
#include "qlxcompressmgr.h"
#include "qlxconfig.h"
#include "qlxdatatype.h"
#include "qlxenv.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxlocaldbmgr.h"
#include "qlxlockable.h"
#include "qlxroutine.h"
#include "qlxtable.h"
#include "qlxview.h"
#include "qlxcatalog.h"
#include "qlxparser.h"
#include "qlxprivilege.h"
#include "qlxscopeexit.h"
#include "qlxsecret.h"
#include "qlxspillfilemgr.h"
#include "qlxstring.h"
#include "qlxvalidate.h"
#include "qlxversion.h"

namespace qlx {

namespace {

// Shared by every session in the process and atomic, so registering and looking up on different
// threads do not race on the pointer. Null means that no factory is registered.
std::atomic<TQLXSessionExecFactory*> gExecFactory{nullptr};

}  // namespace

// Swaps and reads in one step. The caller gets the previous factory back and can register it again
// later; passing null unregisters.
TQLXSessionExecFactory* RegisterSessionExecFactory(TQLXSessionExecFactory* factory) {
  return gExecFactory.exchange(factory);
}

TQLXSessionExecFactory* SessionExecFactory() {
  return gExecFactory.load();
}

// ---------------------------------------------------------------------------
// Companions

void TQLXLocalSessionEngineManagerSettings::CheckInactive(const std::string& operation) const {
  // Asks the session at each call, so the refusal follows the connection: it begins once the
  // session counts as connected and ends when it disconnects.
  if (session_.Connected()) RaiseActive(operation);
}

// The base method is named explicitly because a plain call would dispatch back to this override
// and recurse without end.
std::string TQLXLocalConfigLockManager::GetLockFileName() const {
  return session_.ConfigFileName(TQLXLockManager::GetLockFileName());
}

std::string TQLXLocalConfigManager::GetFileName() const {
  return session_.ConfigFileName(FileName());
}

std::string TQLXLocalConfigManager::GetBackupFileName() const {
  return session_.ConfigFileName(BackupFileName());
}

TQLXLocalLogManager::~TQLXLocalLogManager() {
  // The base's destructor can no longer ask this class for the file name.
  try {
    // An exception leaving a destructor would end the program, so a failed close is swallowed
    // here.
    Close();
  } catch (...) {
  }
}

std::string TQLXLocalLogManager::GetLogFileName() const {
  return session_.ConfigFileName(LogFileName());
}

// ---------------------------------------------------------------------------
// Construction and start-up

TQLXLocalSessionManager::TQLXLocalSessionManager(TQLXEngineManager* engineManager,
                                                 bool buildSystemTables, bool lock)
    : TQLXEngineSessionManager(engineManager, lock),
      settings_(std::make_unique<TQLXLocalSessionEngineManagerSettings>(engineManager, *this)),
      buildSystemTables_(buildSystemTables) {
  // Seeds the session's own settings from the engine's. StartUp and the storage methods read
  // settings_ from here on, not the engine manager's settings.
  settings_->Assign(&engineManager->Settings());
}

TQLXLocalSessionManager::~TQLXLocalSessionManager() {
  // The private cache session goes first, while this session still stands.
  cachedUpdates_.reset();
  // Virtual calls made during destruction resolve to this class, so an override of
  // CloseConfiguration in a derived class does not run from here. A derived class that needs its
  // own closing steps must disconnect in its own destructor.
  try {
    Disconnect();
  } catch (...) {
  }
  // Disconnect returns at once when the session is not connected and then frees nothing. After a
  // real disconnect this is a second pass over null pointers, which does nothing.
  TearDown();
}

TQLXCachedUpdatesManager* TQLXLocalSessionManager::CreateCachedUpdatesManager() {
  if (!cachedUpdates_) {
    auto manager = std::make_unique<TQLXCachedUpdatesManager>(EngineManager(), *this);
    manager->Start();
    // Stored only after Start succeeded. If Start throws, the local pointer frees the manager and
    // the next call tries again from the beginning.
    cachedUpdates_ = std::move(manager);
  }
  return cachedUpdates_.get();
}

std::string TQLXLocalSessionManager::PrivateConfigFolder() const {
  // The handle keeps two sessions with the same address and name in separate folders. Address
  // "mem", handle 7 and name "Main" give the parts mem, 7 and Main, each followed by a separator.
  return AddTrailingBackslash(SessionAddress()) + AddTrailingBackslash(Int32ToStr(Handle())) +
         AddTrailingBackslash(SessionName());
}

std::string TQLXLocalSessionManager::ConfigFileName(const std::string& name) const {
  // ConfigMemory is tested first, so SessionPrivateConfig has no effect on a configuration kept on
  // disk. CloseConfiguration combines the same two settings to decide whether to delete the files;
  // change both places together.
  if (!settings_->ConfigMemory()) return AddTrailingBackslash(settings_->ConfigPath()) + name;
  if (settings_->SessionPrivateConfig()) return PrivateConfigFolder() + name;
  return name;
}

void TQLXLocalSessionManager::CheckConfigPath() {
  // A path of blanks or line breaks counts as empty. A configuration in memory needs no path and
  // passes.
  if (!settings_->ConfigMemory() && TrimBlanksAndLineBreaks(settings_->ConfigPath()).empty())
    RaiseConfigError("The configuration path is empty");
}

void TQLXLocalSessionManager::StartUp() {
  // Returns before the undo guard exists, so a repeated call cannot tear down a running session.
  if (started_) return;
  CheckConfigPath();
  // Any exception from here on frees whatever was built so far. The guard is dismissed as the very
  // last step, after started_ is set.
  TQLXScopeExit undo([this] { TearDown(); });
  const TQLXEngineManagerSettings& s = *settings_;
  // Without a registered factory both evaluator objects stay null and the rest of the session
  // still starts, so users of Evaluator() must expect null.
  if (TQLXSessionExecFactory* factory = SessionExecFactory()) {
    evaluator_ = factory->CreateEvaluator(*this, s.CharacterSet(), s.StandardNullBehavior());
    evaluatorContext_ = factory->CreateEvaluatorContext(*this);
  }
  compressionManager_ = std::make_unique<TQLXCompressionManager>();
  parser_ = std::make_unique<TQLXExprParser>();
  validater_ = std::make_unique<TQLXExprValidater>(s.StandardNullBehavior());
  builder_ = std::make_unique<TQLXExprBuilder>();

  config_ = std::make_unique<TQLXConfig>(s.CharacterSet(),
                                         TQLXSecretText(s.DefaultAdministratorPassword()));
  config_->SetName(s.ConfigName());
  config_->SetConfigPath(s.ConfigPath());
  config_->SetCacheModules(s.CacheModules());
  config_->SetShowUserPasswords(s.ShowUserPasswords());
  // The configuration receives plain pointers to the three tools. They must outlive it, which is
  // why TearDown frees config_ before them.
  config_->SetCompilerTools({parser_.get(), validater_.get(), builder_.get()});
  config_->SetHooks(this);

  // Borrowed from the engine manager, so TearDown only clears the pointer and does not delete it.
  fileManager_ = EngineManager()->GetFileManager(s.ConfigMemory(), s.LargeFileSupport());
  CreateBuiltInDataTypes();
  CreateBuiltInCollations();

  // Must exist before the configuration and log managers, since both are handed this lock manager
  // when they are built.
  lockManager_ = CreateConfigLockManager();
  configManager_ = std::make_unique<TQLXLocalConfigManager>(*this, *config_, *fileManager_,
                                                            *lockManager_, s);
  configManager_->SetAfterLoadOrSaveHook([this](TQLXLockableConfigObject&) {
    // IsLoggedIn looks at the logged-in user's ID, not at the current user. A reload during work
    // run as System is therefore still reported, while one before login is not.
    if (IsLoggedIn()) ConfigurationReloaded();
  });

  log_ = std::make_unique<TQLXLog>(config_.get());
  logManager_ =
      std::make_unique<TQLXLocalLogManager>(*this, log_.get(), fileManager_, lockManager_.get());
  // Only the base name and extension, for example "QLXConfig" and ".QLXLog" giving
  // "QLXConfig.QLXLog". GetLogFileName adds the folder when the name is asked for.
  logManager_->SetLogFileName(s.ConfigName() + s.LogExtension());
  logManager_->SetMaxFileSize(s.MaxLogFileSize());
  logManager_->SetChangeCallback([this](TQLXLockTarget*) {
    if (IsLoggedIn()) LogChanged();
  });
  logEvent_ = std::make_unique<TQLXLogEvent>(logManager_.get());

  // TearDown leaves these selections alone, so they are cleared here; otherwise a session that
  // reconnects would start with the stores, migrator and information collation of its previous
  // connection.
  backupsStore_.clear();
  filesStore_.clear();
  updatesStore_.clear();
  migrator_.clear();
  informationCollation_.clear();
  informationCollationID_ = 0;
  started_ = true;
  undo.Dismiss();
}

// Frees in the reverse of StartUp's order, so that each object goes before the ones it uses. Every
// step tolerates null, which lets it run after a partial start and run twice.
void TQLXLocalSessionManager::TearDown() noexcept {
  logEvent_.reset();
  logManager_.reset();
  log_.reset();
  configManager_.reset();
  lockManager_.reset();
  // The managers the hooks rely on are already gone at this point, so the configuration must not
  // call back into the session while it is being destroyed.
  if (config_) config_->SetHooks(nullptr);
  config_.reset();
  builder_.reset();
  validater_.reset();
  parser_.reset();
  compressionManager_.reset();
  evaluatorContext_.reset();
  evaluator_.reset();
  fileManager_ = nullptr;
  // The current user and the stack entries point at users of the configuration just freed, so
  // keeping them would leave dangling pointers.
  currentUser_ = nullptr;
  currentUserID_ = 0;
  loginUserName_.clear();
  userStack_.clear();
  currentUserName_.clear();
  started_ = false;
}

void TQLXLocalSessionManager::CreateBuiltInDataTypes() {
  FillDataTypes(config_->DataTypes());
}

void TQLXLocalSessionManager::CreateBuiltInCollations() {
  FillCollations(config_->Collations(), EngineManager()->Environment(), GetCharacterSet());
}

// Called by StartUp once config_ and fileManager_ are set, because both are dereferenced here. A
// derived class can supply another lock manager.
std::unique_ptr<TQLXLockManager> TQLXLocalSessionManager::CreateConfigLockManager() {
  return std::make_unique<TQLXLocalConfigLockManager>(*this, *config_, *fileManager_, *settings_);
}

// ---------------------------------------------------------------------------
// Connection

void TQLXLocalSessionManager::Connect(const std::string& address, const std::string& sessionName,
                                      const std::string& description) {
  if (Connected()) return;
  // Stays outside the guard below because StartUp undoes its own failures.
  StartUp();
  // The files are closed first, while the managers still exist, and TearDown comes last. The base
  // Disconnect is called by name because this class's override would log out and close the
  // configuration a second time.
  TQLXScopeExit undo([this] {
    try {
      CloseConfiguration();
    } catch (...) {
    }
    TQLXSessionManager::Disconnect();
    TearDown();
  });
  // Comes before the files are opened because a private configuration's file names contain the
  // address and session name set here.
  TQLXSessionManager::Connect(address, sessionName, description);
  OpenConfiguration();
  undo.Dismiss();
}

void TQLXLocalSessionManager::OpenConfiguration() {
  // The lock manager opens first, as the other two work through it.
  lockManager_->Open();
  configManager_->Open();
  logManager_->Open();
  // Uses the private folder whatever ConfigMemory says, so each session has its own Configuration
  // database even when the configuration file is shared.
  if (TQLXDatabaseContainer* database = config_->ConfigurationDatabase())
    database->SetPath(PrivateConfigFolder() + "Configuration");
  OpenConfigDatabase();
}

void TQLXLocalSessionManager::OpenConfigDatabase() {
  TQLXDatabaseContainer* entry = config_->ConfigurationDatabase();
  if (!entry) return;
  configDatabase_ = GetDatabaseManager(*entry);
  // This shared open is held for the whole connection and is ended by CloseDatabases.
  configDatabase_->Open(1);
}

void TQLXLocalSessionManager::CloseDatabases(TQLXFirstFailure& steps) {
  Int32 handle = 0;
  TQLXHandleObject* obj = nullptr;
  while (Databases().FindNext(handle, obj)) {
    auto* manager = static_cast<TQLXLocalDatabaseManager*>(obj);
    // Each close is a separate step, so one database that fails to close does not keep the others
    // open.
    steps.Run([manager] { manager->Close(true); });
  }
  // config_ is needed because the scope below takes the System user from it. The drop must come
  // before FreeAll, which frees this manager as well.
  if (configDatabase_ && config_) {
    steps.Run([this] {
      TQLXSystemUserScope asSystem(*this);
      configDatabase_->DropDatabase(false);
    });
  }
  configDatabase_ = nullptr;
  handle = 0;
  // Detaches every entry from its manager while the managers can still be asked for their entries.
  // After FreeAll the entries would otherwise hold handles of freed managers.
  while (Databases().FindNext(handle, obj))
    static_cast<TQLXLocalDatabaseManager*>(obj)->Entry().SetManagerHandle(0);
  steps.Run([this] { Databases().FreeAll(); });
}

// The order matters: unloading modules gives back shared locks through the lock manager, and the
// configuration and log managers use it too, so it closes last. A failure in one step is held back
// until every step has run, then raised by Rethrow.
void TQLXLocalSessionManager::CloseConfiguration() {
  TQLXFirstFailure steps;
  if (config_) steps.Run([this] { config_->UnloadModules(); });
  CloseDatabases(steps);
  steps.Run([this] { Stores().FreeAll(); });
  // True only for files in memory that belong to this session alone. Files on disk, and in-memory
  // files shared with other sessions, are just closed.
  const bool deleteFiles = settings_->ConfigMemory() && settings_->SessionPrivateConfig();
  if (configManager_) {
    steps.Run([this, deleteFiles] {
      // Without an open stream, as after a Connect that failed early, the file is not deleted and
      // the manager is only closed.
      if (deleteFiles && configManager_->FileStream())
        configManager_->DeleteFile();
      else
        configManager_->Close();
    });
  }
  if (logManager_) {
    steps.Run([this, deleteFiles] {
      if (deleteFiles && logManager_->IsOpen())
        logManager_->CloseAndDelete();
      else
        logManager_->Close();
    });
  }
  if (lockManager_) {
    steps.Run([this, deleteFiles] {
      if (deleteFiles)
        lockManager_->CloseAndDeleteLockFile();
      else
        lockManager_->Close();
    });
  }
  steps.Rethrow();
}

void TQLXLocalSessionManager::Disconnect() {
  if (!Connected()) return;
  // Runs when the method is left, also when Rethrow throws, so the objects are freed after the
  // base class has disconnected.
  TQLXScopeExit tearDown([this] { TearDown(); });
  TQLXFirstFailure steps;
  // A failed logout must not keep the configuration open.
  steps.Run([this] { Logout(); });
  steps.Run([this] { CloseConfiguration(); });
  TQLXSessionManager::Disconnect();
  steps.Rethrow();
}

TQLXDatabaseManager* TQLXLocalSessionManager::OpenDatabase(const std::string& name,
                                                           Int32 lockKind) {
  const std::string text = FormatText("OPEN DATABASE %s", {name});
  try {
    CheckLoggedIn(text);
    configManager_->BeginRead();
    // Armed only after BeginRead succeeded, so a failed begin is not matched by an end. The guard
    // lives inside the try block, which means the read has ended before LogError runs.
    TQLXScopeExit endRead([this] { configManager_->EndRead(); });
    // The result is dereferenced without a null test, so this relies on the true argument making
    // the lookup raise for a database that is missing or that the user may not see.
    auto* entry = static_cast<TQLXDatabaseContainer*>(
        config_->Databases().FindByNameVisible(name, currentUser_, true));
    TQLXLocalDatabaseManager* manager = GetDatabaseManager(*entry);
    manager->Open(lockKind);
    return manager;
  } catch (const std::exception& error) {
    LogError(error, REQUEST_OPEN_DATABASE);
    throw;
  }
}

void TQLXLocalSessionManager::CloseDatabase(TQLXDatabaseManager*& manager) {
  TQLXSessionManager::CloseDatabase(manager);
  manager = nullptr;
}

// An entry remembers its manager only by handle. The handle counts only if it is still allocated
// and its manager points back at this same entry; otherwise a new manager is made and the entry's
// handle is replaced.
TQLXLocalDatabaseManager* TQLXLocalSessionManager::GetDatabaseManager(
    TQLXDatabaseContainer& entry) {
  const Int32 handle = entry.ManagerHandle();
  if (handle != 0 && Databases().IsAllocated(handle)) {
    // A handle another entry's manager took since is not this entry's.
    auto* manager = static_cast<TQLXLocalDatabaseManager*>(Databases().Find(handle));
    if (manager && &manager->Entry() == &entry) return manager;
  }
  TQLXFileManager* files =
      EngineManager()->GetDatabaseFileManager(entry.Storage(), settings_->LargeFileSupport());
  auto manager = std::make_unique<TQLXLocalDatabaseManager>(
      entry, !TextEquals(entry.Name(), CURSOR_CACHE_DATABASE_NAME), *this, *files);
  // The handle is read after Add, and the unique_ptr keeps the manager until both calls have
  // succeeded. From then on it lives until FreeAll or ReleaseDatabaseManager frees it.
  Databases().Add(manager.get(), false);
  entry.SetManagerHandle(manager->Handle());
  return manager.release();
}

void TQLXLocalSessionManager::ReleaseDatabaseManager(TQLXDatabaseContainer& entry) {
  const Int32 handle = entry.ManagerHandle();
  if (handle == 0) return;
  // Cleared before the checks, so the entry is detached even when its handle turns out to be stale
  // and the method returns early.
  entry.SetManagerHandle(0);
  auto* manager = static_cast<TQLXLocalDatabaseManager*>(Databases().Find(handle));
  if (!manager || &manager->Entry() != &entry) return;
  // ConfigDatabase() would otherwise go on returning the manager deleted below.
  if (manager == configDatabase_) configDatabase_ = nullptr;
  Databases().Remove(manager, false);
  delete manager;
}

// ---------------------------------------------------------------------------
// Login and the current user

void TQLXLocalSessionManager::Login(const std::string& userName, const std::string& password) {
  if (!Connected()) throw EQLXRuntimeError("The session is not connected");
  try {
    configManager_->BeginRead();
    TQLXScopeExit endRead([this] { configManager_->EndRead(); });
    std::string name = userName;
    TQLXSecretText secret(password);
    // If either value is empty, DoLogin is asked before the first attempt.
    bool ready = !name.empty() && !secret.IsEmpty();
    bool continueLogin = true;
    Int32 failures = 0;
    // When a user is already current the loop does not run, and the call returns without looking
    // at the name or password.
    while (currentUser_ == nullptr) {
      if (!ready) {
        std::string asked(secret.Reveal());
        ready = DoLogin(name, asked, continueLogin);
        secret.Assign(asked);
        std::fill(asked.begin(), asked.end(), '\0');
      }
      // Tested before continueLogin, so a DoLogin that returns false gives this message whatever
      // it set continueLogin to. "Login aborted" needs a true result with continueLogin cleared.
      if (!ready) RaiseLoginFailed("The user name or password is incorrect");
      if (!continueLogin) RaiseLoginFailed("Login aborted");
      TQLXUser* user = config_->Login(name, secret);
      if (user != nullptr) {
        // The lock first: a user another process holds exclusively never
        // becomes current.
        lockManager_->LockObject(user, TQLXConfigLockType::Shared, LOCK_NO_TIME_LIMIT);
        currentUser_ = user;
        currentUserID_ = user->ID();
        loginUserName_ = user->Name();
        RefreshCurrentUserName();
        LogEvent(LOG_CATEGORY_INFORMATION, REQUEST_LOGIN, std::string(), 0);
        break;
      }
      name.clear();
      secret.Clear();
      // Counts the attempt made with the caller's own values. With the limit of 3, a wrong name
      // and password passed in are followed by two questions through DoLogin, and the third
      // failure raises. A call with empty values gets three questions.
      if (++failures >= MAX_LOGIN_ATTEMPTS)
        RaiseLoginFailed("The maximum number of login attempts has been exceeded");
      ready = false;
    }
  } catch (const std::exception& error) {
    LogError(error, REQUEST_LOGIN);
    throw;
  }
}

void TQLXLocalSessionManager::Logout() {
  if (currentUserID_ == 0 || !started_) return;
  try {
    // Looked up by ID because the current user may be another one, such as System, while internal
    // work runs. The result is null when the user no longer exists, and then there is no lock to
    // give back.
    TQLXUser* user = static_cast<TQLXUser*>(config_->Users().FindByID(currentUserID_, false));
    if (user != nullptr) lockManager_->UnlockObject(user, TQLXConfigLockType::Shared);
    // Logged before the fields are cleared, so that the user is still known when the event is
    // written.
    LogEvent(LOG_CATEGORY_INFORMATION, REQUEST_LOGOUT, std::string(), 0);
    currentUser_ = nullptr;
    currentUserID_ = 0;
    loginUserName_.clear();
    userStack_.clear();
    RefreshCurrentUserName();
  } catch (const std::exception& error) {
    LogError(error, REQUEST_LOGOUT);
    throw;
  }
}

Int32 TQLXLocalSessionManager::GetCharacterSet() {
  return settings_->CharacterSet();
}

// The login name wins, then the bottom of the stack, then the current user. With "Sales" logged in
// and System running, the answer is "Sales". With nobody logged in and System pushed, the bottom
// of the stack is null and the answer is empty.
std::string TQLXLocalSessionManager::GetCurrentUserName() {
  if (!loginUserName_.empty()) return loginUserName_;
  if (!userStack_.empty()) return userStack_.front() ? userStack_.front()->Name() : std::string();
  return currentUser_ ? currentUser_->Name() : std::string();
}

void TQLXLocalSessionManager::RefreshCurrentUserName() {
  currentUserName_ = GetCurrentUserName();
}

// Saves the current user without changing it; the caller sets the new one afterwards. A null user
// is saved too, so that the matching pop restores the state of nobody being logged in.
void TQLXLocalSessionManager::PushCurrentUser() {
  userStack_.push_back(currentUser_);
  RefreshCurrentUserName();
}

void TQLXLocalSessionManager::PopCurrentUser() {
  if (userStack_.empty()) return;
  currentUser_ = userStack_.back();
  userStack_.pop_back();
  RefreshCurrentUserName();
}

void TQLXLocalSessionManager::SetCurrentUser(TQLXUser* user) {
  currentUser_ = user;
  RefreshCurrentUserName();
}

TQLXUser* TQLXLocalSessionManager::GetPushedUser() const {
  return userStack_.empty() ? nullptr : userStack_.back();
}

// Compares identity, not names: only the configuration's own System object matches. Without a user
// or a configuration the answer is false.
bool TQLXLocalSessionManager::IsSystemUser(const TQLXUser* user) const {
  const TQLXUser* u = user ? user : currentUser_;
  return u != nullptr && config_ != nullptr && u == config_->SystemUser();
}

bool TQLXLocalSessionManager::IsAdministrator(const TQLXUser* user) const {
  const TQLXUser* u = user ? user : currentUser_;
  return u != nullptr && config_ != nullptr && config_->IsAdministrator(u);
}

TQLXSystemUserScope::TQLXSystemUserScope(TQLXLocalSessionManager& session) : session_(session) {
  // The push must come first, since it saves whoever is current at that moment. Scopes can nest
  // because each one pops exactly the entry it pushed. A started session is required, as the
  // configuration is dereferenced on the next line.
  session_.PushCurrentUser();
  session_.SetCurrentUser(session_.Config()->SystemUser());
}

TQLXSystemUserScope::~TQLXSystemUserScope() {
  session_.PopCurrentUser();
}

// ---------------------------------------------------------------------------
// Checks

void TQLXLocalSessionManager::CheckLoggedIn(const std::string& text) {
  // Tests the current user and not the login, so work inside a System scope passes even when
  // nobody has logged in.
  if (currentUser_ == nullptr) RaiseNotLoggedIn(text);
}

void TQLXLocalSessionManager::CheckAdministrator(const std::string& text) {
  // With nobody logged in, IsAdministrator falls back to the same null user and answers false, so
  // this raises the administrator error and not the login error.
  if (!IsAdministrator(currentUser_)) RaiseAdminRequired(text);
}

void TQLXLocalSessionManager::CheckConfigWritable(const std::string& text) {
  if (config_ != nullptr && config_->ReadOnly()) RaiseConfigReadOnly(text);
}

void TQLXLocalSessionManager::CheckPrivilege(TQLXPrivilegedConfigObject& object, Int32 privilege,
                                             const std::string& text) {
  // The rights tested are those of the current user. Inside a System scope that is System, not the
  // user who logged in.
  if (!object.HasPrivilege(currentUser_, privilege)) RaiseNoPrivilege(text);
}

// The Raise methods are virtual, so a derived class can report failures differently, but an
// override must still throw: they are declared noreturn, and returning from one is undefined
// behaviour.
void TQLXLocalSessionManager::RaiseLoginFailed(const std::string& reason) {
  throw EQLXException(ecLoginFailed, FormatText("Login failed (%s)", {reason}));
}

void TQLXLocalSessionManager::RaiseNotLoggedIn(const std::string& text) {
  throw EQLXException(
      ecNotLoggedIn,
      FormatText("A user must be logged in in order to perform this operation (%s)", {text}));
}

void TQLXLocalSessionManager::RaiseAdminRequired(const std::string& text) {
  throw EQLXException(
      ecAdministratorRequired,
      FormatText("Administrator privileges are required to perform this operation (%s)", {text}));
}

void TQLXLocalSessionManager::RaiseConfigReadOnly(const std::string& text) {
  throw EQLXException(
      ecReadOnlyTable,
      FormatText("The %s %s is read-only and this operation cannot be performed (%s)",
                 {"configuration", config_ ? config_->Name() : settings_->ConfigName(), text}));
}

void TQLXLocalSessionManager::RaiseNoPrivilege(const std::string& text) {
  throw EQLXException(
      ecNoPrivilege,
      FormatText(
          "The current user does not have the proper privileges to perform this operation (%s)",
          {text}));
}

void TQLXLocalSessionManager::RaiseConfigError(const std::string& text) {
  throw EQLXException(ecConfiguration, text);
}

void TQLXLocalSessionManager::RaiseObjectError(const TQLXConfigObject& object,
                                               const std::string& reason) {
  throw EQLXException(ecModule, FormatText("An error occurred with the %s %s (%s)",
                                           {object.GetTypeName(), object.Name(), reason}));
}

// ---------------------------------------------------------------------------
// Services

Int32 TQLXLocalSessionManager::GetTickCount() {
  return static_cast<Int32>(EngineManager()->Environment().GetTickCount());
}

// Subtracts unsigned so that a tick counter that wraps past the largest Int32 still gives the
// right interval. Start 2147483600 and end -2147483600 become 2147483600 and 2147483696, a
// difference of 96. An interval above 2147483647 comes out negative.
Int32 TQLXLocalSessionManager::TickDiff(Int32 start, Int32 end) {
  return static_cast<Int32>(static_cast<UInt32>(end) - static_cast<UInt32>(start));
}

std::string TQLXLocalSessionManager::GetCollationName(Int32 collation) {
  return EngineManager()->Environment().GetCollationName(collation, GetCharacterSet());
}

void TQLXLocalSessionManager::SetInformationCollation(const std::string& name) {
  configManager_->BeginRead();
  TQLXScopeExit endRead([this] { configManager_->EndRead(); });
  if (name.empty() || name == "ANSI" || name == "UNI")
    informationCollationID_ = 0;
  else
    informationCollationID_ = config_->Collations().FindByName(name, true)->ID();
  // Set after the lookup, so an unknown name raises with both the old name and the old ID still in
  // place.
  informationCollation_ = name;
  SettingStatus("information collation");
}

std::string TQLXLocalSessionManager::GetInformationCollationName(Int32 collation) {
  if (informationCollation_.empty()) return GetCollationName(collation);
  // Works on a local copy, so the flags taken from one collation do not stay in the session's
  // selection. The name is then built from the selected locale together with the flags of the
  // collation asked about.
  Int32 id = informationCollationID_;
  CopyCollationFlags(collation, id);
  Int32 characterSet = GetCharacterSet();
  // "ANSI" and "UNI" both have ID 0 and are told apart here by character set, which replaces the
  // session's own for this one name.
  if (informationCollation_ == "ANSI") characterSet = CHARSET_ANSI;
  if (informationCollation_ == "UNI") characterSet = CHARSET_UNICODE;
  return EngineManager()->Environment().GetCollationName(id, characterSet);
}

// ---------------------------------------------------------------------------
// Storage

Int32 TQLXLocalSessionManager::CharacterSet() const {
  return settings_->CharacterSet();
}

const TQLXDigest& TQLXLocalSessionManager::SignatureDigest() const {
  return settings_->SignatureDigest();
}

bool TQLXLocalSessionManager::SignatureMatches(const TQLXDigest& digest) const {
  return settings_->SignatureMatches(digest);
}

const TQLXDigest& TQLXLocalSessionManager::EncryptionPasswordDigest() const {
  return settings_->EncryptionPasswordDigest();
}

std::string TQLXLocalSessionManager::TableFileExtension(TQLXTableFileKind kind) const {
  switch (kind) {
    case TQLXTableFileKind::Rows:
      return settings_->TableExtension();
    case TQLXTableFileKind::Index:
      return settings_->TableIndexExtension();
    case TQLXTableFileKind::Blob:
      return settings_->TableBlobExtension();
    case TQLXTableFileKind::PublishedUpdates:
      return settings_->TablePublishExtension();
  }
  // Reached only for a value outside the four kinds above.
  return std::string();
}

// Timestamps go through the engine manager and not the session, so its sessions draw on one common
// source.
void TQLXLocalSessionManager::AdvanceTimestamp(Timestamp t) {
  EngineManager()->AdvanceTimestamp(t);
}

Timestamp TQLXLocalSessionManager::NextTimestamp() {
  return EngineManager()->NextTimestamp();
}

void TQLXLocalSessionManager::ProgressStart() {
  BeginProgress();
}

// The base method is named explicitly here and in the two message methods below, since an
// unqualified call would find the override itself.
bool TQLXLocalSessionManager::Progress(Int32 percent) {
  return TQLXSessionManager::Progress(percent);
}

void TQLXLocalSessionManager::ProgressStop() {
  EndProgress();
}

void TQLXLocalSessionManager::StatusMessage(const std::string& text) {
  TQLXSessionManager::StatusMessage(text, true);
}

void TQLXLocalSessionManager::LogMessage(const std::string& text) {
  TQLXSessionManager::LogMessage(text);
}

// ---------------------------------------------------------------------------
// The configuration root's requests

void TQLXLocalSessionManager::OpenForCatalog(TQLXDatabaseContainer& entry,
                                             void (TQLXLocalDatabaseManager::*begin)()) {
  TQLXLocalDatabaseManager& manager = *GetDatabaseManager(entry);
  manager.Open(1);
  // Closes the database if the begin step throws. On success the guard is dismissed and the
  // database stays open until CloseAfterCatalog closes it.
  TQLXScopeExit close([&manager] { manager.Close(false); });
  (manager.*begin)();
  close.Dismiss();
}

void TQLXLocalSessionManager::CloseAfterCatalog(TQLXDatabaseContainer& entry,
                                                void (TQLXLocalDatabaseManager::*end)()) {
  TQLXLocalDatabaseManager& manager = *GetDatabaseManager(entry);
  // Closes whether the end step succeeds or throws, so the open made by OpenForCatalog is given
  // back either way.
  TQLXScopeExit close([&manager] { manager.Close(false); });
  (manager.*end)();
}

void TQLXLocalSessionManager::BeginCatalogRead(TQLXDatabaseContainer& entry) {
  OpenForCatalog(entry, &TQLXLocalDatabaseManager::BeginCatalogRead);
}

void TQLXLocalSessionManager::EndCatalogRead(TQLXDatabaseContainer& entry) {
  CloseAfterCatalog(entry, &TQLXLocalDatabaseManager::EndCatalogRead);
}

// Each successful begin must be followed by exactly one commit or cancel, because each of those
// closes the database once.
void TQLXLocalSessionManager::BeginCatalogUpdate(TQLXDatabaseContainer& entry) {
  OpenForCatalog(entry, &TQLXLocalDatabaseManager::BeginCatalogUpdate);
}

void TQLXLocalSessionManager::CommitCatalogUpdate(TQLXDatabaseContainer& entry) {
  CloseAfterCatalog(entry, &TQLXLocalDatabaseManager::CommitCatalogUpdate);
}

void TQLXLocalSessionManager::CancelCatalogUpdate(TQLXDatabaseContainer& entry) {
  CloseAfterCatalog(entry, &TQLXLocalDatabaseManager::CancelCatalogUpdate);
}

// A dropped database loses its whole manager. For a table, view or routine, the owning database is
// reached through the object's catalog and only that object's manager is released.
void TQLXLocalSessionManager::NotifyObjectDropped(TQLXConfigObject& obj) {
  if (auto* entry = dynamic_cast<TQLXDatabaseContainer*>(&obj)) {
    ReleaseDatabaseManager(*entry);
    return;
  }
  auto* object = dynamic_cast<TQLXPrivilegedCatalogObject*>(&obj);
  auto* catalog = object ? dynamic_cast<TQLXCatalog*>(object->Catalog()) : nullptr;
  TQLXDatabaseContainer* entry = catalog ? catalog->GetDatabase() : nullptr;
  if (!entry || entry->ManagerHandle() == 0) return;
  // Uses Find and not GetDatabaseManager, which would make a manager just to release something
  // from it. The test below again rejects a handle that now belongs to another entry.
  auto* manager = static_cast<TQLXLocalDatabaseManager*>(Databases().Find(entry->ManagerHandle()));
  if (!manager || &manager->Entry() != entry) return;
  if (auto* table = dynamic_cast<TQLXBaseTable*>(&obj))
    manager->TableManagers().ReleaseManager(*table);
  else if (auto* view = dynamic_cast<TQLXView*>(&obj))
    manager->ViewManagers().ReleaseManager(*view);
  else if (auto* routine = dynamic_cast<TQLXRoutine*>(&obj))
    manager->RoutineManagers().ReleaseManager(*routine);
}

// Loading and unloading both ask this before touching the shared lock, so taking and releasing
// match only if the exclusive lock's state is the same at both times.
bool TQLXLocalSessionManager::ModuleLockedExclusively(const TQLXModule& module) const {
  return module.HoldsLock(TQLXConfigLockType::Exclusive);
}

void TQLXLocalSessionManager::NotifyModuleLoaded(TQLXModule& module) {
  if (!ModuleLockedExclusively(module))
    lockManager_->LockObject(&module, TQLXConfigLockType::Shared, LOCK_NO_TIME_LIMIT);
}

void TQLXLocalSessionManager::NotifyModuleLoadFailed(TQLXModule& module,
                                                     const EQLXException& error) {
  if (!ModuleLockedExclusively(module))
    lockManager_->UnlockObject(&module, TQLXConfigLockType::Shared);
  LogError(error, REQUEST_OPEN_SESSION);
}

void TQLXLocalSessionManager::NotifyModuleUnloaded(TQLXModule& module) {
  // The lock manager is tested for null because TearDown frees it before the configuration.
  if (!ModuleLockedExclusively(module) && lockManager_ != nullptr)
    lockManager_->UnlockObject(&module, TQLXConfigLockType::Shared);
}

void TQLXLocalSessionManager::LogModuleLoad(const TQLXModule& module, const std::string& fullPath,
                                            bool loaded, const std::string& detail) {
  if (loaded)
    LogMessage(FormatText("The module %s was loaded from %s", {module.Name(), fullPath}));
  else
    LogMessage(FormatText("The module %s could not be loaded from %s (%s)",
                          {module.Name(), fullPath, detail}));
}

std::string TQLXLocalSessionManager::ModuleConfigurationPath() {
  return settings_->ConfigPath();
}

// The files always overflow to disk storage, even when the configuration is in memory. TearDown
// does not free this manager, so it is kept across a disconnect and reconnect.
TQLXFileManager& TQLXLocalSessionManager::ResultFileManager() {
  if (!resultFiles_)
    resultFiles_ = std::make_unique<TQLXSpillFileManager>(
        &EngineManager()->Environment(),
        *EngineManager()->GetDatabaseFileManager(TQLXDatabaseStorage::Disk,
                                                 settings_->LargeFileSupport()),
        ResultMemoryBudget());
  // Read again at each call, so a changed budget applies from the next request on. Large file
  // support, in contrast, is fixed when the manager is first made.
  resultFiles_->SetBudget(ResultMemoryBudget());
  return *resultFiles_;
}

std::string TQLXLocalSessionManager::ModuleTemporaryPath() {
  return settings_->TempTablesPath();
}

bool TQLXLocalSessionManager::ModuleProgress(Int32 percentDone) {
  return Progress(percentDone);
}

void TQLXLocalSessionManager::ModuleStatusMessage(const std::string& text) {
  StatusMessage(text);
}

void TQLXLocalSessionManager::ModuleLogMessage(const std::string& text) {
  LogMessage(text);
}

// Files every warning under the login request with error code 0, whatever operation it came from.
void TQLXLocalSessionManager::LogWarning(const std::string& text) {
  LogEvent(LOG_CATEGORY_WARNING, REQUEST_LOGIN, text, 0);
}

}  // namespace qlx
