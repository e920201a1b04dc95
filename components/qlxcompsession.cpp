// The session component.
#include <algorithm>
#include <mutex>

#include "qlxcompbase.h"
#include "qlxcompdatabase.h"
#include "qlxcompquery.h"
#include "qlxcompinstance.h"
#include "qlxenginemgr.h"
#include "qlxenv.h"
#include "qlxlocalentry.h"
#include "qlxsessionmgr.h"

namespace quillbase {

namespace {

// SetOptions raises a smaller progress interval to this: 20 becomes 100, 250 stays.
constexpr std::int32_t kMinProgressInterval = 100;
// AddDatabase grows the database list to the next multiple of this.
constexpr std::size_t kListStep = 8;
// The database that TQLXSession::Execute runs its statement on.
constexpr char kConfigurationDatabase[] = "Configuration";

// One dialog shared by the sessions, built at first use. SetLoginDialog assigns through the
// returned reference, and HandleLogin turns to it when a session has no OnLogin handler of its
// own.
TQLXLoginDialog& LoginDialog() {
  static TQLXLoginDialog dialog;
  return dialog;
}

}  // namespace

// The state behind one session component. A non-null manager is what "connected" means. Connect
// copies the names, options and local settings into a new engine session, so the setters of those
// values go through CheckInactive: a change made later would not reach the engine session.
// Handlers and keepConnections can change at any time.
struct TQLXSession::Impl {
  std::unique_ptr<qlx::TQLXSessionManager> manager;
  // The database list: the session's components, not owned, and the
  // temporary ones among them, owned.
  mutable std::recursive_mutex databaseSection;
  // In the order AddDatabase was called; EndSession closes them from the last to the first.
  std::vector<TQLXDatabase*> databases;
  // OpenDatabase adds to it, FreeTemporary takes out of it, and the session's destructor clears
  // what is left.
  std::vector<std::unique_ptr<TQLXDatabase>> temporaries;
  std::string sessionName;
  std::string name;
  bool autoSessionName = false;
  // Counted from 0, with -1 for none. The session name shows it plus one, so number 0 gives the
  // suffix "_1".
  std::int32_t autoNumber = -1;
  // Lets SetAutoName set the name of an auto-named session.
  bool renaming = false;
  TQLXComponentOwner* owner = nullptr;
  std::string sessionDescription;
  // Handed to ExecuteThroughQuery by Execute; the session's own opening and closing do not use
  // them.
  TQLXExecuteEvents executeEvents;
  TQLXSessionType sessionType = TQLXSessionType::stLocal;
  std::string loginUser;
  std::string loginPassword;
  bool keepConnections = true;
  TQLXSessionOptions options;
  // Starts as a copy of the engine's settings at construction. Connect applies it when the
  // instance's useLocalSessionEngineSettings is on.
  TQLXEngineSettings local;
  TQLXSessionLoginEvent onLogin;
  TQLXSessionNotifyEvent beforeConnect, afterConnect, beforeDisconnect, afterDisconnect;

  void CheckInactive() const {
    if (manager) DatabaseError("Cannot perform this operation on an open session");
  }
  // A copy, so that a caller can close or detach databases while walking it, though those calls
  // may change the list itself.
  std::vector<TQLXDatabase*> Databases() const {
    std::lock_guard guard(databaseSection);
    return databases;
  }
};

// Needs a living engine instance and raises without one. Registration comes last, when the session
// already holds its settings.
TQLXSession::TQLXSession() : impl_(std::make_unique<Impl>()) {
  TQLXEngineInstance& instance = RequireEngineInstance();
  impl_->local = instance.settings;
  instance.RegisterSession(*this);
}

// Closes with the events first, then by force, and after that unties the session from its auto
// number, its owner, its databases and the registry. A failure of the closing steps is swallowed,
// since a destructor must not throw.
TQLXSession::~TQLXSession() {
  try {
    SetConnected(false);
  } catch (...) {
    // A session that goes cannot report; its engine session is freed anyway.
  }
  // Still connected means that Disconnect ended before EndSession, as when a BeforeDisconnect
  // handler raised. EndSession fires no session events, so the handler cannot refuse a second
  // time.
  if (Connected()) {
    try {
      EndSession();
    } catch (...) {
    }
  }
  // EndSession frees the temporaries of a connected session; this takes those a session without a
  // connection still holds.
  impl_->temporaries.clear();
  if (impl_->autoNumber >= 0) {
    if (TQLXEngineInstance* instance = EngineInstance())
      instance->ReleaseAutoSessionNumber(impl_->autoNumber);
  }
  if (impl_->owner != nullptr) impl_->owner->RemoveComponent(*this);
  // The program's own database components stay, closed, bound to
  // DefaultSession (or to none when this is it).
  for (TQLXDatabase* database : impl_->Databases()) {
    try {
      database->Close();
    } catch (...) {
    }
    // Without this the database component would keep a pointer to a session that is gone.
    database->impl_->DetachSession(*this);
  }
  // The instance may have ended before the session, so it is asked for again here and may be nil.
  if (TQLXEngineInstance* instance = EngineInstance()) instance->UnregisterSession(*this);
}

bool TQLXSession::Connected() const { return impl_->manager != nullptr; }

// Setting the state the session already has does nothing and fires no events.
void TQLXSession::SetConnected(bool value) {
  if (value == Connected()) return;
  if (value) {
    Connect();
  } else {
    Disconnect();
  }
}

// Starts the engine, fires BeforeConnect, then builds, configures, connects and logs in the engine
// session. A failure before the try block leaves no engine session to undo; one inside it, the
// AfterConnect handler's included, runs Disconnect and is raised again.
void TQLXSession::Connect() {
  if (impl_->sessionType == TQLXSessionType::stRemote)
    DatabaseError("Remote sessions are not supported: this engine runs local sessions only");
  TQLXEngineInstance& instance = RequireEngineInstance();
  instance.SetActive(true);
  if (impl_->beforeConnect) impl_->beforeConnect(*this);
  // Checked after BeforeConnect, so that handler may still supply the name: the manager is null at
  // that point and SetSessionName accepts it.
  if (impl_->sessionName.empty()) DatabaseError("Session name is missing");
  try {
    SilentAbortPolicy([&] {
      qlx::TQLXEngineManager& engine = instance.Manager();
      // From here on Connected() is true, and a setter that calls CheckInactive refuses, also from
      // within the login handler.
      impl_->manager = qlx::CreateLocalSession(engine);
      qlx::TQLXSessionManager& manager = *impl_->manager;
      const TQLXSessionOptions& options = impl_->options;
      manager.SetKeepTablesOpen(options.KeepTablesOpen);
      // The protocol goes over as a number: 1 for optimistic, 0 otherwise.
      manager.SetRecordLockProtocol(
          options.RecordLockProtocol == TQLXRecordLockProtocol::lpOptimistic ? 1 : 0);
      manager.SetRecordLockRetryCount(options.RecordLockRetryCount);
      manager.SetRecordLockWaitTime(options.RecordLockWaitTime);
      manager.SetRecordChangeDetection(options.RecordChangeDetection);
      manager.SetForceBufferFlush(options.ForceBufferFlush);
      manager.ProgressObject().SetInterval(options.ProgressTimeInterval);
      // In place before the session connects and logs in below.
      if (instance.useLocalSessionEngineSettings)
        ApplySettings(impl_->local, qlx::LocalSessionSettings(manager), false);
      // Computer name and process id, for example "OFFICE:4312".
      const std::string address = engine.Environment().GetComputerName() + ":" +
                                  std::to_string(engine.Environment().GetProcessID());
      manager.Connect(address, impl_->sessionName, impl_->sessionDescription);
      // Set before Login, which may need it to ask for a user. It captures this, which holds
      // because the engine session does not outlive the component.
      manager.SetOnLogin([this](qlx::TQLXSessionManager&, std::string& user,
                                std::string& password, bool& continueLogin, bool& handled) {
        handled = HandleLogin(user, password, continueLogin);
      });
      manager.Login(impl_->loginUser, impl_->loginPassword);
    });
    if (impl_->afterConnect) impl_->afterConnect(*this);
  } catch (...) {
    try {
      // Fires the disconnect events as an ordinary disconnect does, and frees the engine session
      // made above.
      Disconnect();
    } catch (...) {
      // The failure of the connect is the one to report.
    }
    throw;
  }
}

// Asks the session's own handler first, then the shared dialog. The answer false says that neither
// exists; whether the login goes on is told through continueLogin, not through the result.
bool TQLXSession::HandleLogin(std::string& user, std::string& password, bool& continueLogin) {
  if (impl_->onLogin) {
    impl_->onLogin(*this, user, password, continueLogin);
    return true;
  }
  if (const TQLXLoginDialog& dialog = LoginDialog()) {
    continueLogin = dialog(user, password);
    return true;
  }
  return false;
}

// A BeforeDisconnect handler that raises keeps the session open, as EndSession is not reached. A
// failure in EndSession skips AfterDisconnect, although the engine session is gone by then.
void TQLXSession::Disconnect() {
  if (impl_->beforeDisconnect) impl_->beforeDisconnect(*this);
  EndSession();
  if (impl_->afterDisconnect) impl_->afterDisconnect(*this);
}

// Closes the databases and then the engine session, going on past failures. The first failure is
// kept and raised at the end, so that one database that fails to close cannot keep the others
// open.
void TQLXSession::EndSession() {
  std::exception_ptr failure;
  // Works inside a catch block only, where current_exception has something to answer.
  auto keep = [&failure] {
    if (!failure) failure = std::current_exception();
  };
  {
    // The section is re-entrant: FreeTemporary and RemoveDatabase enter it again on this thread
    // while the walk holds it.
    std::lock_guard guard(impl_->databaseSection);
    std::vector<TQLXDatabase*> walk = impl_->databases;
    for (auto it = walk.rbegin(); it != walk.rend(); ++it) {
      TQLXDatabase* database = *it;
      // Closing one database may have removed another. The copy may then hold a dead pointer, so
      // it is compared with the live list before it is used.
      if (std::find(impl_->databases.begin(), impl_->databases.end(), database) ==
          impl_->databases.end())
        continue;
      // A temporary is destroyed instead of closed and must not be touched after this.
      if (database->Temporary()) {
        FreeTemporary(*database);
        continue;
      }
      try {
        database->Close();
      } catch (...) {
        keep();
      }
      // Its BeforeDisconnect handler refused: the engine database goes
      // with the engine session all the same, its datasets first.
      if (database->Connected()) {
        try {
          database->Disconnect();
        } catch (...) {
          keep();
        }
      }
    }
  }
  if (impl_->manager) {
    // The engine session goes whatever Logout and Disconnect answer: a
    // session left half-connected would hold its slot in the lock file.
    std::unique_ptr<qlx::TQLXSessionManager> manager = std::move(impl_->manager);
    // The manager has been moved out already, so Connected() is false while the engine logs out.
    // Logout and Disconnect have a try block each, so a failed logout does not skip the
    // disconnect.
    try {
      QuietAbortPolicy([&] { manager->Logout(); });
    } catch (...) {
      keep();
    }
    try {
      QuietAbortPolicy([&] { manager->Disconnect(); });
    } catch (...) {
      keep();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

// Takes the database out of the owning list under the section and destroys it after leaving the
// block, so the list is consistent when the destructor runs. A database that is not among the
// temporaries is left alone.
void TQLXSession::FreeTemporary(TQLXDatabase& database) {
  std::unique_ptr<TQLXDatabase> owned;
  {
    std::lock_guard guard(impl_->databaseSection);
    auto it = std::find_if(impl_->temporaries.begin(), impl_->temporaries.end(),
                           [&](const auto& p) { return p.get() == &database; });
    if (it == impl_->temporaries.end()) return;
    owned = std::move(*it);
    impl_->temporaries.erase(it);
  }
  owned.reset();
}

const std::string& TQLXSession::SessionName() const { return impl_->sessionName; }

// An auto-named session takes a new name only from SetAutoName, which sets renaming. An empty name
// is accepted here and refused by Connect.
void TQLXSession::SetSessionName(const std::string& value) {
  if (value == impl_->sessionName) return;
  if (impl_->autoSessionName && !impl_->renaming)
    DatabaseError("Cannot perform this operation on the open auto-session");
  impl_->CheckInactive();
  if (!value.empty()) {
    TQLXSession* other = RequireEngineInstance().FindSession(value);
    if (other != nullptr && other != this)
      DatabaseError("Session name '" + value + "' already exists");
  }
  impl_->sessionName = value;
}

const std::string& TQLXSession::SessionDescription() const { return impl_->sessionDescription; }
// The comparison comes before CheckInactive, here and in the setters below, so assigning the
// present value to an open session is no error.
void TQLXSession::SetSessionDescription(const std::string& value) {
  if (value == impl_->sessionDescription) return;
  impl_->CheckInactive();
  impl_->sessionDescription = value;
}

TQLXSessionType TQLXSession::SessionType() const { return impl_->sessionType; }
void TQLXSession::SetSessionType(TQLXSessionType value) {
  if (value == impl_->sessionType) return;
  impl_->CheckInactive();
  impl_->sessionType = value;
}

const std::string& TQLXSession::LoginUser() const { return impl_->loginUser; }
void TQLXSession::SetLoginUser(const std::string& value) {
  if (value == impl_->loginUser) return;
  impl_->CheckInactive();
  impl_->loginUser = value;
}

const std::string& TQLXSession::LoginPassword() const { return impl_->loginPassword; }
void TQLXSession::SetLoginPassword(const std::string& value) {
  if (value == impl_->loginPassword) return;
  impl_->CheckInactive();
  impl_->loginPassword = value;
}

bool TQLXSession::KeepConnections() const { return impl_->keepConnections; }
// Allowed on an open session. OpenDatabase passes the value to the temporary databases it makes,
// so a change reaches those made afterwards.
void TQLXSession::SetKeepConnections(bool value) { impl_->keepConnections = value; }

const TQLXSessionOptions& TQLXSession::Options() const { return impl_->options; }
// Adjusts before comparing: a retry count of -3 becomes 0 and an interval of 20 becomes 100. If
// the session holds just those values, the assignment changes nothing and passes on an open
// session too.
void TQLXSession::SetOptions(const TQLXSessionOptions& value) {
  TQLXSessionOptions adjusted = value;
  adjusted.RecordLockRetryCount = std::max(value.RecordLockRetryCount, 0);
  adjusted.RecordLockWaitTime = std::max(value.RecordLockWaitTime, 0);
  adjusted.ProgressTimeInterval = std::max(value.ProgressTimeInterval, kMinProgressInterval);
  if (adjusted == impl_->options) return;
  impl_->CheckInactive();
  impl_->options = adjusted;
}

const TQLXEngineSettings& TQLXSession::LocalSettings() const { return impl_->local; }
void TQLXSession::SetLocalSettings(const TQLXEngineSettings& value) {
  TQLXEngineSettings adjusted = AdjustSettings(value, impl_->local);
  if (SameSettings(adjusted, impl_->local)) return;
  impl_->CheckInactive();
  impl_->local = std::move(adjusted);
}

void TQLXSession::SetOnLogin(TQLXSessionLoginEvent handler) { impl_->onLogin = std::move(handler); }
void TQLXSession::SetBeforeConnect(TQLXSessionNotifyEvent h) { impl_->beforeConnect = std::move(h); }
void TQLXSession::SetAfterConnect(TQLXSessionNotifyEvent h) { impl_->afterConnect = std::move(h); }
void TQLXSession::SetBeforeDisconnect(TQLXSessionNotifyEvent h) {
  impl_->beforeDisconnect = std::move(h);
}
void TQLXSession::SetAfterDisconnect(TQLXSessionNotifyEvent h) {
  impl_->afterDisconnect = std::move(h);
}
void TQLXSession::SetLoginDialog(TQLXLoginDialog dialog) { LoginDialog() = std::move(dialog); }

// Connects on demand. The reference ends with the engine session, so it must not be kept across a
// disconnect.
qlx::TQLXSessionManager& TQLXSession::GetSessionManager() {
  SetConnected(true);
  return *impl_->manager;
}

// ----- Databases -------------------------------------------------------------------------------

void TQLXSession::AddDatabase(TQLXDatabase& database) {
  std::lock_guard guard(impl_->databaseSection);
  // Grows in steps of eight: an empty list reserves 8, and a full one of 8 reserves (8 / 8 + 1) *
  // 8 = 16.
  if (impl_->databases.size() == impl_->databases.capacity())
    impl_->databases.reserve((impl_->databases.size() / kListStep + 1) * kListStep);
  impl_->databases.push_back(&database);
}

// Removing a database that is not in the list does nothing.
void TQLXSession::RemoveDatabase(TQLXDatabase& database) {
  std::lock_guard guard(impl_->databaseSection);
  auto it = std::find(impl_->databases.begin(), impl_->databases.end(), &database);
  if (it != impl_->databases.end()) impl_->databases.erase(it);
}

TQLXDatabase* TQLXSession::FindDatabase(const std::string& name) const {
  std::lock_guard guard(impl_->databaseSection);
  for (TQLXDatabase* database : impl_->databases)
    if (NamesEqual(database->DatabaseName(), name)) return database;
  return nullptr;
}

// Finds the database by name or makes a temporary one, opens it and counts one use. Each
// successful call needs a CloseDatabase to match, or the count never falls to zero.
TQLXDatabase& TQLXSession::OpenDatabase(const std::string& name) {
  SetConnected(true);
  TQLXDatabase* database = FindDatabase(name);
  if (database == nullptr) {
    auto temporary = std::make_unique<TQLXDatabase>(this);
    temporary->impl_->temporary = true;
    temporary->SetDatabaseName(name);
    temporary->SetDatabase(name);
    temporary->SetKeepConnection(impl_->keepConnections);
    database = temporary.get();
    {
      std::lock_guard guard(impl_->databaseSection);
      // Owned by the session before it opens, so a failure in Open frees it through FreeTemporary.
      impl_->temporaries.push_back(std::move(temporary));
    }
    try {
      database->Open();
    } catch (...) {
      FreeTemporary(*database);
      throw;
    }
  } else {
    database->Open();
  }
  // Counted after Open has succeeded; a failed open leaves no use behind.
  ++database->impl_->useCount;
  return *database;
}

// Gives back one use. With two datasets on a database the first call takes the count from 2 to 1
// and the database stays open; the second reaches 0 and frees a temporary or closes a component,
// unless keepConnection holds it. A temporary may be gone on return.
void TQLXSession::CloseDatabase(TQLXDatabase& database) {
  TQLXDatabase::Impl& d = *database.impl_;
  if (d.useCount > 0) --d.useCount;
  // A database closing its datasets is closing itself already.
  if (d.useCount != 0 || d.keepConnection || d.closing) return;
  if (d.temporary) {
    // A temporary already being destroyed must not be destroyed again from within its own
    // destructor.
    if (!d.destroying) FreeTemporary(database);
  } else {
    database.Close();
  }
}

// Finds out by trying: it opens the database exclusively, and a refused lock means that someone
// has it. Other errors are passed on. Connects the session if needed.
bool TQLXSession::DatabaseInUse(const std::string& name) {
  // The engine's codes for a lock refused, and for the exclusive open.
  constexpr std::int32_t kCannotLock = 300;
  constexpr qlx::Int32 kExclusiveOpen = 2;
  qlx::TQLXSessionManager& manager = GetSessionManager();
  qlx::TQLXDatabaseManager* database = nullptr;
  try {
    SilentAbortPolicy([&] { database = manager.OpenDatabase(name, kExclusiveOpen); });
  } catch (const EQLXError& error) {
    if (error.ErrorCode() == kCannotLock) return true;
    throw;
  }
  // The exclusive open was only a test; holding on to it would keep others out.
  SilentAbortPolicy([&] { manager.CloseDatabase(database); });
  return false;
}

std::int32_t TQLXSession::Execute(const std::string& sql, TQLXParams* params, TQLXQuery* query) {
  SetConnected(true);
  return ExecuteThroughQuery(impl_->sessionName, kConfigurationDatabase, sql, params, query,
                             impl_->executeEvents);
}

void TQLXSession::SetOnProgress(TQLXProgressEvent handler) {
  impl_->executeEvents.progress = std::move(handler);
}
void TQLXSession::SetOnStatusMessage(TQLXMessageEvent handler) {
  impl_->executeEvents.statusMessage = std::move(handler);
}
void TQLXSession::SetOnLogMessage(TQLXMessageEvent handler) {
  impl_->executeEvents.logMessage = std::move(handler);
}

// ----- Auto session names -----------------------------------------------------------------

const std::string& TQLXSession::Name() const { return impl_->name; }

// The name is the first part of an auto session name, so changing it renames an auto-named
// session. If that is refused, the old name comes back.
void TQLXSession::SetName(const std::string& value) {
  if (value == impl_->name) return;
  const std::string previous = impl_->name;
  impl_->name = value;
  if (!impl_->autoSessionName) return;
  try {
    SetAutoName();
  } catch (...) {
    impl_->name = previous;
    throw;
  }
}

bool TQLXSession::AutoSessionName() const { return impl_->autoSessionName; }
TQLXComponentOwner* TQLXSession::Owner() const { return impl_->owner; }

// Switching off gives back the number but keeps the session name as it stands. Switching on needs
// a closed session that is the only one of its owner.
void TQLXSession::SetAutoSessionName(bool value) {
  TQLXEngineInstance& instance = RequireEngineInstance();
  if (!value) {
    instance.ReleaseAutoSessionNumber(impl_->autoNumber);
    impl_->autoNumber = -1;
    impl_->autoSessionName = false;
    return;
  }
  impl_->CheckInactive();
  CheckAutoSessions(impl_->owner, true);
  if (impl_->autoSessionName) {
    // Switched on again: named anew with the number it holds.
    SetAutoName();
    return;
  }
  impl_->autoNumber = instance.AllocateAutoSessionNumber();
  const std::string previous = impl_->sessionName;
  try {
    SetAutoName();
  } catch (...) {
    // Refused (the name is taken, or a component of the owner is open):
    // nothing changed.
    instance.ReleaseAutoSessionNumber(impl_->autoNumber);
    impl_->autoNumber = -1;
    impl_->autoSessionName = false;
    impl_->sessionName = previous;
    throw;
  }
  // Set last, so that a refused name leaves the session without an auto name.
  impl_->autoSessionName = true;
}

// Builds the name from the component's name and the number plus one: "Session1" with number 0
// becomes "Session1_1". Then it passes the name on to the owner's components.
void TQLXSession::SetAutoName() {
  {
    impl_->renaming = true;
    // Clears the flag when SetSessionName raises too; left on, it would let callers rename an
    // auto-named session.
    ScopeExit done([this] { impl_->renaming = false; });
    SetSessionName(impl_->name + "_" + std::to_string(impl_->autoNumber + 1));
  }
  PropagateSessionName();
}

// Components that already carry the name are skipped, so an open dataset with the right name does
// not run into its own check for being closed.
void TQLXSession::PropagateSessionName() {
  TQLXComponentOwner* owner = impl_->owner;
  if (owner == nullptr) return;
  const std::string& name = impl_->sessionName;
  for (TQLXDBDataSet* dataSet : owner->DataSets())
    if (!NamesEqual(dataSet->SessionName(), name)) dataSet->SetSessionName(name);
  for (TQLXDatabase* database : owner->Databases())
    if (!NamesEqual(database->SessionName(), name)) database->SetSessionName(name);
}

// With forAuto, another session of the owner is enough to refuse. Without it, only another
// auto-named session is.
void TQLXSession::CheckAutoSessions(const TQLXComponentOwner* owner, bool forAuto) const {
  if (owner == nullptr) return;
  for (const TQLXSession* other : owner->Sessions()) {
    if (other == this) continue;
    if (forAuto) DatabaseError("The open auto-session can be the only open session");
    if (other->AutoSessionName()) DatabaseError("This auto-session already exists");
  }
}

// ----- The component owner ----------------------------------------------------------------

TQLXComponentOwner::~TQLXComponentOwner() {
  // The owner does not delete its components. It clears their back pointers, through which their
  // destructors would otherwise call an owner that is gone.
  for (TQLXSession* session : sessions_) session->impl_->owner = nullptr;
  for (TQLXDatabase* database : databases_) database->impl_->owner = nullptr;
  for (TQLXDBDataSet* dataSet : dataSets_) dataSet->owner_ = nullptr;
}

// CheckAutoSessions keeps an owner to one auto-named session, so the first found is the one.
TQLXSession* TQLXComponentOwner::AutoSession() const {
  for (TQLXSession* session : sessions_)
    if (session->AutoSessionName()) return session;
  return nullptr;
}

// Checks before leaving the old owner, so a refused session stays where it was.
void TQLXComponentOwner::InsertComponent(TQLXSession& session) {
  if (session.impl_->owner == this) return;
  session.CheckAutoSessions(this, session.AutoSessionName());
  if (session.impl_->owner != nullptr) session.impl_->owner->RemoveComponent(session);
  sessions_.push_back(&session);
  session.impl_->owner = this;
  if (session.AutoSessionName()) session.PropagateSessionName();
}

void TQLXComponentOwner::InsertComponent(TQLXDatabase& database) {
  if (database.impl_->owner == this) return;
  // Renamed before the move, so a failure here leaves the database with its old owner.
  if (TQLXSession* session = AutoSession()) database.SetSessionName(session->SessionName());
  if (database.impl_->owner != nullptr) database.impl_->owner->RemoveComponent(database);
  databases_.push_back(&database);
  database.impl_->owner = this;
}

void TQLXComponentOwner::InsertComponent(TQLXDBDataSet& dataSet) {
  if (dataSet.owner_ == this) return;
  // Written as it stands: an open dataset keeps the database it holds.
  if (TQLXSession* session = AutoSession()) dataSet.sessionName_ = session->SessionName();
  if (dataSet.owner_ != nullptr) dataSet.owner_->RemoveComponent(dataSet);
  dataSets_.push_back(&dataSet);
  dataSet.owner_ = this;
}

// Does nothing for a session of another owner, so InsertComponent and the destructors can call it
// freely.
void TQLXComponentOwner::RemoveComponent(TQLXSession& session) {
  if (session.impl_->owner != this) return;
  std::erase(sessions_, &session);
  session.impl_->owner = nullptr;
}

void TQLXComponentOwner::RemoveComponent(TQLXDatabase& database) {
  if (database.impl_->owner != this) return;
  std::erase(databases_, &database);
  database.impl_->owner = nullptr;
}

void TQLXComponentOwner::RemoveComponent(TQLXDBDataSet& dataSet) {
  if (dataSet.owner_ != this) return;
  std::erase(dataSets_, &dataSet);
  dataSet.owner_ = nullptr;
}

}  // namespace quillbase
