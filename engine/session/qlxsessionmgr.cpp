/*
 * Links the session's work to the application's handlers and copies store files on the session's
 * behalf. A progress call goes from the session to its progress object, which takes its clock and
 * its report from the session again; the session's Do methods then call the handler, or answer
 * with a default when none is set. The store copies open a store, leave the block loop to the
 * functions in namespace qlx, and close the store also when the copy fails. The handle tables are
 * freed by hand, because their order matters.
 */
#include "qlxsessionmgr.h"

#include <atomic>

#include "qlxdbmgr.h"
#include "qlxerror.h"
#include "qlxquote.h"
#include "qlxstoremgr.h"
#include "qlxstring.h"

namespace qlx {

// ---------------------------------------------------------------------------
// TQLXSessionProgress

void TQLXSessionProgress::Start() {
  // These two callables repeat the bodies of GetTickCount and DoProgress below; a change there
  // belongs here and in Stop too.
  StartWith([this] { return session_->GetTickCount(); },
            [this] { return session_->DoProgress(Info().PercentDone()); });
}

void TQLXSessionProgress::Stop() {
  StopWith([this] { return session_->GetTickCount(); },
           [this] { return session_->DoProgress(Info().PercentDone()); });
}

Int32 TQLXSessionProgress::GetTickCount() {
  return session_->GetTickCount();
}

Int32 TQLXSessionProgress::TickDiff(Int32 start, Int32 end) {
  return session_->TickDiff(start, end);
}

bool TQLXSessionProgress::DoProgress() {
  return session_->DoProgress(Info().PercentDone());
}

void TQLXSessionProgress::DoStatusMessage(const std::string& message) {
  session_->DoStatusMessage(message);
}

void TQLXSessionProgress::DoLogMessage(const std::string& message) {
  session_->DoLogMessage(message);
}

// ---------------------------------------------------------------------------
// TQLXSessionManager

namespace {

// 64 << 20 is 67,108,864 bytes. Atomic because sessions on parallel threads may read it while
// another thread sets it.
std::atomic<Int64> defaultResultMemoryBudget{Int64{64} << 20};

}  // namespace

Int64 TQLXSessionManager::DefaultResultMemoryBudget() { return defaultResultMemoryBudget; }

// Reaches only sessions constructed afterwards, since a session copies the value into its own
// budget at construction. A negative value counts as 0.
void TQLXSessionManager::SetDefaultResultMemoryBudget(Int64 value) {
  defaultResultMemoryBudget = value < 0 ? 0 : value;
}

// The progress object only stores the pointer here, so it may be given a session still under
// construction.
TQLXSessionManager::TQLXSessionManager()
    : sessionKey_(NewGUIDText()), progress_(std::make_unique<TQLXSessionProgress>(this)) {}

// Left to the members' own destructors, progress_ would go before the tables, being declared after
// them; freeing by hand here avoids that.
TQLXSessionManager::~TQLXSessionManager() {
  // While the progress object and the other tables still exist.
  databases_.FreeAll();
  stores_.FreeAll();
}

// Without a handler the answer is false and continueLogin keeps the caller's value, so a refusal
// and an abort stay two separate answers.
bool TQLXSessionManager::DoLogin(std::string& userName, std::string& password,
                                 bool& continueLogin) {
  bool result = false;
  if (onLogin_) onLogin_(*this, userName, password, continueLogin, result);
  return result;
}

// Without a handler the answer is true, so an operation nobody watches runs to its end.
bool TQLXSessionManager::DoProgress(Int32 percentDone) {
  bool proceed = true;
  if (onProgress_) onProgress_(*this, percentDone, proceed);
  return proceed;
}

void TQLXSessionManager::DoStatusMessage(const std::string& message) {
  if (onStatusMessage_) onStatusMessage_(*this, message);
}

void TQLXSessionManager::DoLogMessage(const std::string& message) {
  if (onLogMessage_) onLogMessage_(*this, message);
}

void TQLXSessionManager::RaiseStoreError(const std::string& storeName, const std::string& reason) {
  // The qlx:: prefix is needed: inside this method the bare name finds the member first, which
  // would call itself without end. The same holds for the other raising methods that share a name
  // with a free function.
  qlx::RaiseStoreError(storeName, reason);
}

void TQLXSessionManager::RaiseStoreReadError(const std::string& storeName,
                                             const std::string& fileName) {
  qlx::RaiseStoreReadError(storeName, fileName);
}

void TQLXSessionManager::RaiseStoreWriteError(const std::string& storeName,
                                              const std::string& fileName) {
  qlx::RaiseStoreWriteError(storeName, fileName);
}

void TQLXSessionManager::RaiseRemoteStoreTarget(const std::string& storeName) {
  // Goes straight to the free function, so a subclass that overrides the RaiseStoreError member
  // does not see this error.
  qlx::RaiseStoreError(storeName, "A remote store cannot be the target of a local operation");
}

void TQLXSessionManager::RaiseStreamReadError(const std::string& storeName,
                                              const std::string& fileName) {
  qlx::RaiseStreamReadError(storeName, fileName);
}

void TQLXSessionManager::RaiseStreamWriteError(const std::string& storeName,
                                               const std::string& fileName) {
  qlx::RaiseStreamWriteError(storeName, fileName);
}

// Records the connection's details only; the base opens nothing.
void TQLXSessionManager::Connect(const std::string& address, const std::string& sessionName,
                                 const std::string& description) {
  connected_ = true;
  sessionAddress_ = address;
  sessionName_ = sessionName;
  sessionDescription_ = description;
}

// The address, name and description stay readable after the disconnect.
void TQLXSessionManager::Disconnect() {
  connected_ = false;
}

// A null manager is ignored, and the base leaves the caller's pointer as it was.
void TQLXSessionManager::CloseDatabase(TQLXDatabaseManager*& manager) {
  if (manager) manager->Close(false);
}

void TQLXSessionManager::CloseStore(TQLXStoreManager*& manager) {
  if (manager) manager->Close();
}

void TQLXSessionManager::BeginProgress() {
  progress_->Start();
}

bool TQLXSessionManager::Progress(Int32 percentDone) {
  // Set before the step, because the report takes its percentage from Info().
  progress_->Info().SetPercentDone(percentDone);
  return progress_->Step();
}

bool TQLXSessionManager::StepProgress() {
  return progress_->Step();
}

// The value is stored before the step so that a handler called from it reads the new one. The
// percentage is not touched: the handler receives the one last set.
bool TQLXSessionManager::ProgressWithValue(Int64 value) {
  progressValue_ = value;
  return progress_->Step();
}

bool TQLXSessionManager::UpdateProgress(Int32 percentDone) {
  progress_->Info().SetPercentDone(percentDone);
  return progress_->Update();
}

void TQLXSessionManager::EndProgress() {
  progress_->Stop();
}

void TQLXSessionManager::StatusMessage(const std::string& message, bool nested) {
  progress_->StatusMessage(message, nested);
}

void TQLXSessionManager::LogMessage(const std::string& message) {
  progress_->LogMessage(message);
}

// A break raised again from inside the handler finds no handler and does nothing, and its own
// guard puts the empty events back.
void TQLXSessionManager::DoDebugBreak(TQLXScriptManager* script, Int32 line,
                                      const EQLXException* error, bool waiting) {
  // Moved out for the call and moved back by the guard, whatever happens.
  struct EventsGuard {
    TQLXSessionManager& session;
    TQLXLoginEvent login;
    TQLXProgressEvent progress;
    TQLXMessageEvent status;
    TQLXMessageEvent log;
    TQLXDebugBreakEvent step;
    TQLXDebugFinishedEvent stopped;
    explicit EventsGuard(TQLXSessionManager& s)
        : session(s),
          login(std::move(s.onLogin_)),
          progress(std::move(s.onProgress_)),
          status(std::move(s.onStatusMessage_)),
          log(std::move(s.onLogMessage_)),
          step(std::move(s.onDebugBreak_)),
          stopped(std::move(s.onDebugFinished_)) {
      // A moved-from std::function is in an unspecified state, so it must be cleared explicitly to
      // count as not set.
      s.onLogin_ = nullptr;
      s.onProgress_ = nullptr;
      s.onStatusMessage_ = nullptr;
      s.onLogMessage_ = nullptr;
      s.onDebugBreak_ = nullptr;
      s.onDebugFinished_ = nullptr;
    }
    // Overwrites whatever was assigned meanwhile: a handler set on the session during the break is
    // lost when the break returns.
    ~EventsGuard() {
      session.onLogin_ = std::move(login);
      session.onProgress_ = std::move(progress);
      session.onStatusMessage_ = std::move(status);
      session.onLogMessage_ = std::move(log);
      session.onDebugBreak_ = std::move(step);
      session.onDebugFinished_ = std::move(stopped);
    }
  } guard(*this);
  // Called from the guard's copy, since the session's own event is empty by now.
  if (guard.step) guard.step(*this, script, line, error, waiting);
}

void TQLXSessionManager::DoDebugFinished(TQLXScriptManager* script, bool stopped) {
  if (onDebugFinished_) onDebugFinished_(*this, script, stopped);
}

namespace {

// Closes a store opened through the session at the end of a scope.
class StoreCloser {
 public:
  StoreCloser(TQLXSessionManager& session, TQLXStoreManager* store)
      : session_(session), store_(store) {}
  // Destructors are noexcept by default, so without noexcept(false) a close error leaving here
  // would end the process.
  ~StoreCloser() noexcept(false) {
    if (!store_) return;
    // A failed close must not replace the error that is already leaving.
    if (std::uncaught_exceptions() > uncaught_) {
      try {
        session_.CloseStore(store_);
      } catch (...) {
      }
    } else {
      session_.CloseStore(store_);
    }
  }
  // Two copies would close the same store twice.
  StoreCloser(const StoreCloser&) = delete;
  StoreCloser& operator=(const StoreCloser&) = delete;

 private:
  TQLXSessionManager& session_;
  TQLXStoreManager* store_;
  // The count at construction is the baseline. Built with 0 and left by a raised error, the
  // destructor sees 1 > 0 and swallows a close error; built during another unwinding with 1 and
  // left normally, it sees 1 > 1, which is false, and lets the close error out.
  int uncaught_ = std::uncaught_exceptions();
};

}  // namespace

bool TQLXSessionManager::SaveStoreFileToStream(const std::string& storeName,
                                               const std::string& fileName, TQLXStream& stream) {
  // A remote store is accepted here, as refuseRemote is false. If opening raises, no closer exists
  // yet and nothing is closed.
  TQLXStoreManager* store = OpenStore(storeName, 1, false);
  StoreCloser closer(*this, store);
  // The closer runs after the result is computed, so a failing close turns a finished copy into an
  // error.
  return qlx::SaveStoreFileToStream(*store, storeName, fileName, stream, *progress_);
}

bool TQLXSessionManager::SaveStreamToStoreFile(const std::string& storeName,
                                               const std::string& fileName, TQLXStream& stream) {
  TQLXStoreManager* store = OpenStore(storeName, 1, false);
  StoreCloser closer(*this, store);
  return qlx::SaveStreamToStoreFile(*store, storeName, fileName, stream, *progress_);
}

}  // namespace qlx
