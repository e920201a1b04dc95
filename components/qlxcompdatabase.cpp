// The database component.
#include "qlxcompdatabase.h"

#include <algorithm>
#include <utility>

#include "qlxcompbase.h"
#include "qlxcompinstance.h"
#include "qlxcursor.h"
#include "qlxdbmgr.h"
#include "qlxsessionmgr.h"
#include "qlxstmtmgr.h"
#include "qlxstrutil.h"

namespace quillbase {

namespace {

// Binds a database component to a session, opens the engine database through it, and keeps
// datasets and transaction state in step. The engine handle alone decides whether the component is
// connected: Connect sets it, and Disconnect clears it together with the use count and the
// transaction fields. Disconnect closes the datasets before the engine database, and the closing
// flag keeps calls made meanwhile from starting a second close. Calls on the engine database run
// through the abort policies, so callers see component errors instead of engine exceptions.
constexpr qlx::Int32 kSharedOpen = 1;

}  // namespace

// Looks the session up by name and moves the component only when the result is another session,
// leaving the old list before joining the new one. Without required, an unknown name finds nothing
// and the present binding stays; Connect asks again with required, which raises.
void TQLXDatabase::Impl::BindSession(bool required) {
  if (destroying) {
    session = nullptr;
    return;
  }
  TQLXEngineInstance& instance = RequireEngineInstance();
  TQLXSession* found =
      required ? &instance.GetSession(sessionName) : instance.FindSession(sessionName);
  if (found != nullptr && found != session) {
    if (session != nullptr) session->RemoveDatabase(self);
    session = found;
    session->AddDatabase(self);
  }
  try {
    // A name that was free in the former session may be taken in this one. On a clash the
    // component stays in the new session without a name, and Connect refuses until it is given
    // another.
    CheckDuplicateName(databaseName);
  } catch (...) {
    databaseName.clear();
    throw;
  }
  if (required && session != nullptr) session->SetConnected(true);
}

// An empty name or a missing session has nothing to clash with, and finding itself is no clash. A
// temporary database with a use count of 0 gives way and is freed; with 1 or more it holds its
// name and the call raises.
void TQLXDatabase::Impl::CheckDuplicateName(const std::string& name) {
  if (name.empty() || session == nullptr) return;
  TQLXDatabase* other = session->FindDatabase(name);
  if (other == nullptr || other == &self) return;
  if (other->impl_->temporary && other->impl_->useCount == 0) {
    session->FreeTemporary(*other);
    return;
  }
  DatabaseError("Database name '" + name + "' already exists");
}

void TQLXDatabase::Impl::DetachSession(TQLXSession& going) {
  if (session != &going) return;
  // Cleared before a fallback is looked for, so the early return leaves no pointer to the session
  // that is going. The name is emptied as well, which FindSession reads as the default session.
  session = nullptr;
  TQLXSession* fallback = DefaultSession();
  if (fallback == nullptr || fallback == &going || EngineInstance() == nullptr) {
    sessionName.clear();
    return;
  }
  sessionName.clear();
  session = fallback;
  session->AddDatabase(self);
}

void TQLXDatabase::Impl::AddClient(TQLXDBDataSet& dataSet) { clients.push_back(&dataSet); }

void TQLXDatabase::Impl::RemoveClient(TQLXDBDataSet& dataSet) {
  auto it = std::find(clients.begin(), clients.end(), &dataSet);
  if (it != clients.end()) clients.erase(it);
}

TQLXDatabase::TQLXDatabase(TQLXSession* session) : impl_(std::make_unique<Impl>(*this)) {
  TQLXSession* owner = session != nullptr ? session : DefaultSession();
  if (owner == nullptr) return;
  impl_->sessionName = owner->SessionName();
  impl_->session = owner;
  owner->AddDatabase(*this);
}

TQLXDatabase::~TQLXDatabase() {
  impl_->destroying = true;
  try {
    Close();
  } catch (...) {
    // Going away: the engine frees the database with its session.
  }
  // A BeforeDisconnect handler that raised kept it open: it closes all the
  // same, its datasets first, since they must not outlive it open.
  if (Connected()) {
    try {
      Disconnect();
    } catch (...) {
    }
  }
  // The list is emptied before the walk, so a dataset that takes itself off it in ForgetDatabase
  // cannot disturb the iteration.
  for (TQLXDBDataSet* dataSet : std::exchange(impl_->clients, {})) dataSet->ForgetDatabase();
  if (impl_->owner != nullptr) impl_->owner->RemoveComponent(*this);
  if (impl_->session != nullptr) impl_->session->RemoveDatabase(*this);
}

bool TQLXDatabase::Connected() const { return impl_->handle != nullptr; }

void TQLXDatabase::SetConnected(bool value) {
  // A handler of a dataset it closes asking again changes nothing.
  if (value == Connected() || (!value && impl_->closing)) return;
  if (value) {
    if (impl_->beforeConnect) impl_->beforeConnect(*this);
    Connect();
    if (impl_->afterConnect) impl_->afterConnect(*this);
  } else {
    if (impl_->beforeDisconnect) impl_->beforeDisconnect(*this);
    Disconnect();
    if (impl_->afterDisconnect) impl_->afterDisconnect(*this);
  }
}

void TQLXDatabase::Connect() {
  if (impl_->databaseName.empty()) DatabaseError("Database name is missing");
  impl_->BindSession(true);
  TQLXSession& session = *impl_->session;
  session.SetConnected(true);
  // An abort must not look like success, since the handle is still null then. It leaves as
  // EQLXSilentAbort, so SetConnected does not go on to AfterConnect.
  SilentAbortPolicy([&] {
    impl_->handle = session.GetSessionManager().OpenDatabase(impl_->database, kSharedOpen);
  });
}

void TQLXDatabase::Disconnect() {
  impl_->closing = true;
  // Runs on every way out, also when a failure is rethrown below, so the component does not stay
  // half closed. The handle is cleared only here because CloseDatabase still needs it.
  ScopeExit reset([this] {
    impl_->handle = nullptr;
    impl_->useCount = 0;
    impl_->inTransaction = false;
    impl_->transactionTables.clear();
    impl_->closing = false;
  });
  // The datasets' cursors and statements belong to the engine database:
  // they go first, and the engine database goes even when one of them
  // reported a failure.
  std::exception_ptr failure;
  try {
    QuietAbortPolicy([this] { CloseDataSets(); });
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    QuietAbortPolicy([this] {
      if (impl_->handle != nullptr && impl_->session != nullptr && impl_->session->Connected())
        impl_->session->GetSessionManager().CloseDatabase(impl_->handle);
    });
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

void TQLXDatabase::CloseDataSets() {
  // Disconnect has already set the flag, so the former value is restored rather than false;
  // otherwise the flag would drop before the engine database is closed.
  const bool wasClosing = impl_->closing;
  impl_->closing = true;
  ScopeExit restore([&] { impl_->closing = wasClosing; });
  std::exception_ptr failure;
  while (!impl_->clients.empty()) {
    // Taken from the back, so the dataset that came last closes first. It may leave the list
    // through RemoveClient while closing, which is why its place is searched for afterwards.
    TQLXDBDataSet* dataSet = impl_->clients.back();
    dataSet->CloseForDatabase(failure);
    // One that could not let go is let go of: the loop ends.
    auto it = std::find(impl_->clients.begin(), impl_->clients.end(), dataSet);
    if (it != impl_->clients.end()) {
      impl_->clients.erase(it);
      dataSet->ForgetDatabase();
    }
  }
  // Raised only after the loop, so a dataset that fails does not keep the others open.
  if (failure) std::rethrow_exception(failure);
}

std::int32_t TQLXDatabase::DataSetCount() const {
  return static_cast<std::int32_t>(impl_->clients.size());
}

const std::string& TQLXDatabase::DatabaseName() const { return impl_->databaseName; }

void TQLXDatabase::SetDatabaseName(const std::string& value) {
  if (NamesEqual(value, impl_->databaseName)) return;
  if (Connected()) DatabaseError("Cannot perform this operation on an open database");
  impl_->CheckDuplicateName(value);
  impl_->databaseName = value;
}

const std::string& TQLXDatabase::Database() const { return impl_->database; }

void TQLXDatabase::SetDatabase(const std::string& value) {
  if (NamesEqual(value, impl_->database)) return;
  if (Connected()) DatabaseError("Cannot perform this operation on an open database");
  impl_->database = value;
}

const std::string& TQLXDatabase::SessionName() const { return impl_->sessionName; }

void TQLXDatabase::SetSessionName(const std::string& value) {
  if (value == impl_->sessionName) return;
  if (Connected()) DatabaseError("Cannot perform this operation on an open database");
  impl_->sessionName = value;
  impl_->BindSession(false);
}

bool TQLXDatabase::KeepConnection() const { return impl_->keepConnection; }

void TQLXDatabase::SetKeepConnection(bool value) {
  impl_->keepConnection = value;
  // With a use count of 0 only this setting held the connection, so it closes at once; with users
  // it stays open.
  if (!value && impl_->useCount == 0) Close();
}

bool TQLXDatabase::Temporary() const { return impl_->temporary; }
std::int32_t TQLXDatabase::UseCount() const { return impl_->useCount; }
TQLXSession* TQLXDatabase::Session() const { return impl_->session; }
bool TQLXDatabase::InTransaction() const { return impl_->inTransaction; }
qlx::TQLXDatabaseManager* TQLXDatabase::Handle() const { return impl_->handle; }

void TQLXDatabase::SetBeforeConnect(TQLXDatabaseNotifyEvent h) {
  impl_->beforeConnect = std::move(h);
}
void TQLXDatabase::SetAfterConnect(TQLXDatabaseNotifyEvent h) { impl_->afterConnect = std::move(h); }
void TQLXDatabase::SetBeforeDisconnect(TQLXDatabaseNotifyEvent h) {
  impl_->beforeDisconnect = std::move(h);
}
void TQLXDatabase::SetAfterDisconnect(TQLXDatabaseNotifyEvent h) {
  impl_->afterDisconnect = std::move(h);
}

// ----- Transactions ---------------------------------------------------------------------------

namespace {

void CheckActive(const TQLXDatabase& database) {
  if (!database.Connected()) DatabaseError("Cannot perform this operation on a closed database");
}

}  // namespace

void TQLXDatabase::StartTransaction(const std::vector<std::string>& tables, std::int32_t timeout) {
  CheckActive(*this);
  if (impl_->inTransaction)
    DatabaseError("Database '" + impl_->databaseName + "' already has an active transaction");
  SilentAbortPolicy([&] {
    qlx::TQLXStringsList names;
    for (const std::string& table : tables) names.Add(table);
    // An empty table list is passed as null, not as an empty list object. The flag and the tables
    // are recorded only after this call returns, so a refusal or an abort leaves the component
    // outside a transaction.
    impl_->handle->StartTransaction(tables.empty() ? nullptr : &names, timeout);
  });
  impl_->transactionTables = tables;
  impl_->inTransaction = true;
}

void TQLXDatabase::StartTransactionValues(const std::vector<TQLXVariant>& tables,
                                          std::int32_t timeout) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < tables.size(); ++i) {
    if (const auto* text = std::get_if<std::string>(&tables[i])) {
      names.push_back(*text);
    } else if (const auto* wide = std::get_if<std::u16string>(&tables[i])) {
      // Table names are single-byte code-page text; a wide name keeps the
      // characters it can.
      std::string narrow;
      // Codes below 256 pass as one byte: 233 is kept, while 8364 becomes a question mark.
      for (char16_t c : *wide) narrow.push_back(c < 256 ? static_cast<char>(c) : '?');
      names.push_back(std::move(narrow));
    } else {
      DatabaseError("Invalid table name passed to StartTransaction in position " +
                    std::to_string(i));
    }
  }
  StartTransaction(names, timeout);
}

void TQLXDatabase::Commit(TQLXCommitFlush flush) {
  CheckActive(*this);
  if (!impl_->inTransaction)
    DatabaseError("Database '" + impl_->databaseName + "' has no active transaction");
  // An engine error other than an abort leaves the flag and the table list as they were, so
  // Rollback can still be called.
  QuietAbortPolicy([&] { impl_->handle->Commit(flush == TQLXCommitFlush::Force, false); });
  impl_->inTransaction = false;
  impl_->transactionTables.clear();
}

void TQLXDatabase::Rollback() {
  CheckActive(*this);
  if (!impl_->inTransaction)
    DatabaseError("Database '" + impl_->databaseName + "' has no active transaction");
  QuietAbortPolicy([&] { impl_->handle->Rollback(); });
  impl_->inTransaction = false;
  impl_->transactionTables.clear();
}

// ----- Statements -------------------------------------------------------------------------------

std::int32_t TQLXDatabase::Execute(const std::string& sql, TQLXParams* params,
                                   TQLXQuery* query) {
  Open();
  // The statement finds this database by session and database name, so the session is asked for
  // its own name: sessionName is empty after DetachSession has moved the component to the default
  // session.
  const std::string sessionName = impl_->session != nullptr ? impl_->session->SessionName()
                                                            : impl_->sessionName;
  return ExecuteThroughQuery(sessionName, impl_->databaseName, sql, params, query,
                             impl_->executeEvents);
}

void TQLXDatabase::SetOnProgress(TQLXProgressEvent handler) {
  impl_->executeEvents.progress = std::move(handler);
}
void TQLXDatabase::SetOnStatusMessage(TQLXMessageEvent handler) {
  impl_->executeEvents.statusMessage = std::move(handler);
}
void TQLXDatabase::SetOnLogMessage(TQLXMessageEvent handler) {
  impl_->executeEvents.logMessage = std::move(handler);
}

}  // namespace quillbase
