// The engine instance, the engine component and the runtime.
#include <algorithm>

#include "qlxcompbase.h"
#include "qlxcompinstance.h"
#include "qlxenginemgr.h"
#include "qlxfolderreach.h"
#include "qlxlogmgr.h"
#include "qlxstring.h"

namespace quillbase {

namespace {

// Runs the one engine instance of the process and the registry of sessions in it. TQLXEngine
// objects forward to that shared instance, which the first one creates and the last one deletes;
// the runtime makes a default engine and then a default session. Starting copies the stored
// settings into the manager and starts it, while stopping disconnects the sessions first. Engine
// settings can change only while the manager is stopped. One lock guards the session list and the
// pool of automatic session numbers.
constexpr std::int32_t kMinLogFileSize = 262144;
constexpr std::size_t kRegistryStep = 8;

TQLXEngineInstance* g_instance = nullptr;
std::int32_t g_engineCount = 0;
TQLXEngine* g_defaultEngine = nullptr;
TQLXSession* g_defaultSession = nullptr;

// An empty value keeps the current extension, so an extension cannot be cleared this way. A
// missing dot is added: cfg and .cfg both give .cfg.
std::string AdjustExtension(const std::string& value, const std::string& current) {
  if (value.empty()) return current;
  return value.front() == '.' ? value : "." + value;
}

std::string AdjustSecret(const std::string& value, const std::string& current) {
  return qlx::TextEqualsExact(value, current) ? current : value;
}

// The category constants are bit positions, not masks: a constant of 2 would give the value 4.
qlx::Int32 LogBits(const TQLXLogCategories& categories) {
  return (categories.Information ? 1 << qlx::LOG_CATEGORY_INFORMATION : 0) |
         (categories.Warning ? 1 << qlx::LOG_CATEGORY_WARNING : 0) |
         (categories.Error ? 1 << qlx::LOG_CATEGORY_ERROR : 0);
}

}  // namespace

TQLXEngineSettings TQLXEngineSettings::Defaults() {
  TQLXEngineSettings settings;
  settings.Signature = std::string(qlx::TQLXEngineManagerSettings::DefaultSignature());
  settings.EncryptionPassword =
      std::string(qlx::TQLXEngineManagerSettings::DefaultEncryptionPassword());
  return settings;
}

TQLXEngineSettings AdjustSettings(const TQLXEngineSettings& value,
                                  const TQLXEngineSettings& current) {
  TQLXEngineSettings s = value;
  s.Signature = AdjustSecret(value.Signature, current.Signature);
  s.EncryptionPassword = AdjustSecret(value.EncryptionPassword, current.EncryptionPassword);
  // Goes through the extension fields by member pointer. A new extension field must be listed
  // here, or it would be taken over without its dot and an empty value would erase the current
  // one.
  for (auto field : {&TQLXEngineSettings::ConfigExtension, &TQLXEngineSettings::LockExtension,
                     &TQLXEngineSettings::LogExtension, &TQLXEngineSettings::CatalogExtension,
                     &TQLXEngineSettings::BackupExtension, &TQLXEngineSettings::UpdateExtension,
                     &TQLXEngineSettings::TableExtension,
                     &TQLXEngineSettings::TableIndexExtension,
                     &TQLXEngineSettings::TableBlobExtension,
                     &TQLXEngineSettings::TablePublishExtension})
    s.*field = AdjustExtension(value.*field, current.*field);
  // A floor, not an error: 100000 becomes 262144, while 300000 stays.
  s.MaxLogFileSize = std::max(value.MaxLogFileSize, kMinLogFileSize);
  return s;
}

// A field added to the settings must be compared here as well: SetSettings drops a value that this
// finds equal, so a change in a field left out would be lost.
bool SameSettings(const TQLXEngineSettings& a, const TQLXEngineSettings& b) {
  return a.Signature == b.Signature && a.EncryptionPassword == b.EncryptionPassword &&
         a.LargeFileSupport == b.LargeFileSupport &&
         a.ExclusiveFileAccess == b.ExclusiveFileAccess && a.CharacterSet == b.CharacterSet &&
         a.StandardNullBehavior == b.StandardNullBehavior && a.ConfigMemory == b.ConfigMemory &&
         a.ConfigPath == b.ConfigPath && a.ConfigName == b.ConfigName &&
         a.ConfigExtension == b.ConfigExtension && a.LockExtension == b.LockExtension &&
         a.LogExtension == b.LogExtension && a.MaxLogFileSize == b.MaxLogFileSize &&
         a.LogCategories == b.LogCategories && a.CatalogName == b.CatalogName &&
         a.CatalogExtension == b.CatalogExtension && a.BackupExtension == b.BackupExtension &&
         a.UpdateExtension == b.UpdateExtension && a.TableExtension == b.TableExtension &&
         a.TableIndexExtension == b.TableIndexExtension &&
         a.TableBlobExtension == b.TableBlobExtension &&
         a.TablePublishExtension == b.TablePublishExtension &&
         a.TempTablesPath == b.TempTablesPath && a.ShowUserPasswords == b.ShowUserPasswords &&
         a.ShowDatabaseCatalogInfo == b.ShowDatabaseCatalogInfo &&
         a.CacheModules == b.CacheModules;
}

// Copies the settings into the manager's own set. Without withExclusiveAccess the target keeps its
// present file access mode. One password is set for both encryption entries, and a character set
// other than csUnicode is passed as 0.
void ApplySettings(const TQLXEngineSettings& s, qlx::TQLXEngineManagerSettings& target,
                   bool withExclusiveAccess) {
  target.SetSignature(s.Signature);
  target.SetEncryptionPassword(s.EncryptionPassword);
  target.SetServerEncryptionPassword(s.EncryptionPassword);
  target.SetLargeFileSupport(s.LargeFileSupport);
  if (withExclusiveAccess) target.SetExclusiveFileAccess(s.ExclusiveFileAccess);
  target.SetCharacterSet(s.CharacterSet == TQLXCharacterSet::csUnicode ? 1 : 0);
  target.SetStandardNullBehavior(s.StandardNullBehavior);
  target.SetConfigMemory(s.ConfigMemory);
  target.SetConfigPath(s.ConfigPath);
  target.SetConfigName(s.ConfigName);
  target.SetConfigExtension(s.ConfigExtension);
  target.SetLockExtension(s.LockExtension);
  target.SetLogExtension(s.LogExtension);
  target.SetMaxLogFileSize(s.MaxLogFileSize);
  target.SetLogCategories(LogBits(s.LogCategories));
  target.SetCatalogName(s.CatalogName);
  target.SetCatalogExtension(s.CatalogExtension);
  target.SetBackupExtension(s.BackupExtension);
  target.SetUpdateExtension(s.UpdateExtension);
  target.SetTableExtension(s.TableExtension);
  target.SetTableIndexExtension(s.TableIndexExtension);
  target.SetTableBlobExtension(s.TableBlobExtension);
  target.SetTablePublishExtension(s.TablePublishExtension);
  target.SetTempTablesPath(s.TempTablesPath);
  target.SetShowUserPasswords(s.ShowUserPasswords);
  target.SetShowDatabaseCatalogInfo(s.ShowDatabaseCatalogInfo);
  target.SetCacheModules(s.CacheModules);
}

// ----- The instance ---------------------------------------------------------------------

TQLXEngineInstance* EngineInstance() { return g_instance; }

TQLXEngineInstance& RequireEngineInstance() {
  if (g_instance == nullptr) DatabaseError("The engine runtime has ended");
  return *g_instance;
}

TQLXEngineInstance::TQLXEngineInstance() : manager_(std::make_unique<qlx::TQLXEngineManager>()) {
  SetDefaults();
}

// The order matters: the sessions are disconnected while the manager still exists, and the manager
// goes last. When an exception from a handler cuts SetActive short, FreeSessions still disconnects
// the sessions that are left.
TQLXEngineInstance::~TQLXEngineInstance() {
  try {
    SetActive(false);
  } catch (...) {
    // Going away: the engine stops below in any case.
  }
  FreeSessions();
  manager_.reset();
}

void TQLXEngineInstance::SetDefaults() {
  engineType = TQLXEngineType::etClient;
  settings = TQLXEngineSettings::Defaults();
  storeActive = true;
  useLocalSessionEngineSettings = false;
  for (Handler& event : events) event = Handler{};
}

void TQLXEngineInstance::CheckNotStarted() const {
  if (manager_->Active()) DatabaseError("Cannot perform this operation when the engine has been started");
}

void TQLXEngineInstance::SetEngineType(TQLXEngineType value) {
  if (value == engineType) return;
  CheckNotStarted();
  DatabaseError("The server engine is not supported: this engine runs local sessions only");
}

void TQLXEngineInstance::Fire(TQLXEngineEvent event) {
  Handler& h = events[static_cast<int>(event)];
  if (h.handler) h.handler(*h.sender);
}

// Called as a component is destroyed: without it the slot would keep a pointer to a component that
// no longer exists.
void TQLXEngineInstance::ForgetSender(const TQLXEngine& engine) {
  for (Handler& event : events)
    if (event.sender == &engine) event = Handler{};
}

void TQLXEngineInstance::SetActive(bool value) {
  if (value == manager_->Active()) return;
  if (value) {
    Start();
  } else {
    Stop();
  }
}

void TQLXEngineInstance::Start() {
  // Stands outside the try: a handler can refuse the start by raising, and its error goes out as
  // it is, without the stop events, since nothing has started yet.
  Fire(TQLXEngineEvent::BeforeStart);
  try {
    // The settings are copied in at each start, so changes made while stopped take effect here. An
    // abort becomes an EQLXError too, so the caller learns that the engine is not running.
    ConvertAllPolicy([this] {
      ApplySettings(settings, manager_->Settings(), true);
      manager_->Start();
      Fire(TQLXEngineEvent::AfterStart);
    });
  } catch (...) {
    // A failed start leaves the engine stopped, also when AfterStart failed.
    try {
      manager_->Stop();
    } catch (...) {
    }
    // BeforeStart has already been fired, so the stop events follow before the original error goes
    // on.
    Fire(TQLXEngineEvent::BeforeStop);
    Fire(TQLXEngineEvent::AfterStop);
    throw;
  }
}

void TQLXEngineInstance::Stop() {
  Fire(TQLXEngineEvent::BeforeStop);
  // Comes before the manager stops, as the sessions work through it. An exception from BeforeStop
  // or from a session ends the method early and the manager keeps running.
  DisconnectSessions();
  manager_->Stop();
  Fire(TQLXEngineEvent::AfterStop);
}

void TQLXEngineInstance::RegisterSession(TQLXSession& session) {
  std::lock_guard guard(section_);
  // Grows in steps of 8: an empty list reserves 8 places, and a full list of 8 reserves (8 / 8 +
  // 1) * 8 = 16.
  if (sessions_.size() == sessions_.capacity())
    sessions_.reserve((sessions_.size() / kRegistryStep + 1) * kRegistryStep);
  sessions_.push_back(&session);
}

void TQLXEngineInstance::UnregisterSession(TQLXSession& session) {
  std::lock_guard guard(section_);
  auto it = std::find(sessions_.begin(), sessions_.end(), &session);
  if (it != sessions_.end()) sessions_.erase(it);
}

bool TQLXEngineInstance::IsRegistered(const TQLXSession& session) const {
  std::lock_guard guard(section_);
  return std::find(sessions_.begin(), sessions_.end(), &session) != sessions_.end();
}

TQLXSession* TQLXEngineInstance::FindSession(const std::string& name) const {
  // An empty name means the default session, which is null before the runtime has made it and
  // after it is gone. The list is not searched then.
  if (name.empty()) return g_defaultSession;
  std::lock_guard guard(section_);
  for (TQLXSession* session : sessions_)
    if (NamesEqual(session->SessionName(), name)) return session;
  return nullptr;
}

TQLXSession& TQLXEngineInstance::GetSession(const std::string& name) const {
  TQLXSession* session = FindSession(name);
  if (session == nullptr) DatabaseError("Session name '" + name + "' is not valid");
  return *session;
}

void TQLXEngineInstance::DisconnectSessions() {
  std::vector<TQLXSession*> walk;
  {
    std::lock_guard guard(section_);
    // Works on a copy, so the lock is not held while handlers run and the list may change during
    // the walk. IsRegistered compares addresses only, so a session that ended in the meantime is
    // skipped without being read.
    walk = sessions_;
  }
  for (auto it = walk.rbegin(); it != walk.rend(); ++it)
    if (IsRegistered(**it)) (*it)->SetConnected(false);
}

void TQLXEngineInstance::FreeSessions() {
  std::vector<TQLXSession*> walk;
  {
    std::lock_guard guard(section_);
    walk = sessions_;
  }
  for (auto it = walk.rbegin(); it != walk.rend(); ++it) {
    TQLXSession* session = *it;
    if (!IsRegistered(*session)) continue;
    if (session == g_defaultSession) {
      // Cleared before the delete, so DefaultSession returns null while the session is going and a
      // database that detaches from it finds no fallback.
      g_defaultSession = nullptr;
      delete session;
    } else {
      // The program owns its sessions: they end disconnected and
      // unregistered, and find no engine afterwards.
      try {
        session->SetConnected(false);
      } catch (...) {
      }
      // A handler refused: the engine goes, and its session with it.
      if (session->Connected()) {
        try {
          session->EndSession();
        } catch (...) {
        }
      }
      UnregisterSession(*session);
    }
  }
}

std::int32_t TQLXEngineInstance::AllocateAutoSessionNumber() {
  std::lock_guard guard(section_);
  auto free = std::find(autoNumbers_.begin(), autoNumbers_.end(), false);
  // Worked out before push_back, which would invalidate the iterator. The lowest free number is
  // given: with 0 and 2 in use it is 1; with 0 to 2 in use the list grows and it is 3.
  const auto number = static_cast<std::int32_t>(free - autoNumbers_.begin());
  if (free == autoNumbers_.end()) {
    autoNumbers_.push_back(true);
  } else {
    *free = true;
  }
  return number;
}

void TQLXEngineInstance::ReleaseAutoSessionNumber(std::int32_t number) {
  std::lock_guard guard(section_);
  if (number >= 0 && static_cast<std::size_t>(number) < autoNumbers_.size())
    autoNumbers_[static_cast<std::size_t>(number)] = false;
}

// ----- The engine component -----------------------------------------------------------------

TQLXEngine::TQLXEngine() {
  if (g_instance == nullptr) g_instance = new TQLXEngineInstance();
  ++g_engineCount;
}

TQLXEngine::~TQLXEngine() {
  if (g_instance != nullptr) g_instance->ForgetSender(*this);
  if (--g_engineCount == 0) {
    TQLXEngineInstance* instance = g_instance;
    // Deleted while g_instance still points at it, so code that runs during the destructor can
    // still reach the instance; the pointer is cleared only afterwards.
    delete instance;
    g_instance = nullptr;
  }
}

bool TQLXEngine::Active() const { return RequireEngineInstance().Manager().Active(); }
void TQLXEngine::SetActive(bool value) { RequireEngineInstance().SetActive(value); }
bool TQLXEngine::StoreActive() const { return RequireEngineInstance().storeActive; }
void TQLXEngine::SetStoreActive(bool value) { RequireEngineInstance().storeActive = value; }
TQLXEngineType TQLXEngine::EngineType() const { return RequireEngineInstance().engineType; }
void TQLXEngine::SetEngineType(TQLXEngineType value) {
  RequireEngineInstance().SetEngineType(value);
}

bool TQLXEngine::UseLocalSessionEngineSettings() const {
  return RequireEngineInstance().useLocalSessionEngineSettings;
}

void TQLXEngine::SetUseLocalSessionEngineSettings(bool value) {
  TQLXEngineInstance& instance = RequireEngineInstance();
  if (value == instance.useLocalSessionEngineSettings) return;
  instance.CheckNotStarted();
  instance.useLocalSessionEngineSettings = value;
}

const TQLXEngineSettings& TQLXEngine::Settings() const { return RequireEngineInstance().settings; }

void TQLXEngine::SetSettings(const TQLXEngineSettings& value) {
  TQLXEngineInstance& instance = RequireEngineInstance();
  // Adjusted before the comparison, so giving cfg where .cfg is in force counts as no change and
  // is accepted even while the engine runs.
  TQLXEngineSettings adjusted = AdjustSettings(value, instance.settings);
  if (SameSettings(adjusted, instance.settings)) return;
  instance.CheckNotStarted();
  instance.settings = std::move(adjusted);
}

void TQLXEngine::SetEvent(TQLXEngineEvent event, TQLXNotifyEvent handler) {
  TQLXEngineInstance::Handler& slot = RequireEngineInstance().events[static_cast<int>(event)];
  // The slots belong to the shared instance: a handler set through one engine component replaces
  // one set through another. Setting an empty handler also drops the sender.
  slot.sender = handler ? this : nullptr;
  slot.handler = std::move(handler);
}

qlx::TQLXEngineManager* TQLXEngine::GetEngineManager() const {
  return &RequireEngineInstance().Manager();
}

TQLXSession* TQLXEngine::FindSession(const std::string& name) const {
  return RequireEngineInstance().FindSession(name);
}

TQLXSession& TQLXEngine::GetSession(const std::string& name) const {
  return RequireEngineInstance().GetSession(name);
}

std::int32_t TQLXEngine::AllocateAutoSessionNumber() {
  return RequireEngineInstance().AllocateAutoSessionNumber();
}

void TQLXEngine::ReleaseAutoSessionNumber(std::int32_t number) {
  RequireEngineInstance().ReleaseAutoSessionNumber(number);
}

// ----- The runtime --------------------------------------------------------------------------

TQLXRuntime::TQLXRuntime() {
  if (g_defaultEngine != nullptr) DatabaseError("A runtime already exists in this process");
  g_defaultEngine = new TQLXEngine();
  // Made after the engine component, whose constructor creates the instance if there is none.
  // FreeSessions deletes this session when the instance ends.
  g_defaultSession = new TQLXSession();
  g_defaultSession->SetSessionName("Default");
  g_defaultSession->SetSessionDescription("Auto-Created Default Session");
}

TQLXRuntime::~TQLXRuntime() {
  TQLXEngine* engine = g_defaultEngine;
  g_defaultEngine = nullptr;
  // The instance ends with this engine only when no other TQLXEngine is left; otherwise it lives
  // on with the default session in it.
  delete engine;
  TQLXSession::SetLoginDialog(nullptr);
}

TQLXEngine* DefaultEngine() { return g_defaultEngine; }
TQLXSession* DefaultSession() { return g_defaultSession; }

bool ReachFolderThrough(const std::string& folder, int fd) { return qlx::platform::ReachFolderThrough(folder, fd); }

std::string ReachedPath(const std::string& path) { return qlx::platform::ReachedPath(path); }

}  // namespace quillbase
