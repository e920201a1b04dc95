// The session manager base: one user's connection to the engine, as the
// data-access components see it. It keeps the session's handle tables (the
// databases, stores, cursors and prepared SQL it opened), forwards progress,
// status and log messages and the login request to the application's events,
// and copies store files to and from streams. The local session implements the
// abstract operations (log in, open databases and stores, clocks, collations).
//
// Ownership: the handle tables own what is registered in them. A database
// manager enters its cursors and prepared SQL in the session's tables too,
// under the same handle; it takes them out again before freeing them
// (qlxdbmgr.h), so the session never holds a freed object.
//
// Other names: StartProgress for BeginProgress, StepProgress (with a
// percentage) for Progress, StopProgress for EndProgress.
//
// Thread safety: none; a session and its managers are used by one thread at a
// time (several sessions may run in parallel).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "qlxhandle.h"
#include "qlxprogress.h"
#include "qlxtypes.h"

namespace qlx {

class EQLXException;
class TQLXDatabaseManager;
class TQLXScriptManager;
class TQLXSessionManager;
class TQLXStoreManager;
class TQLXStream;

// Capacities of the session's handle tables.
constexpr Int32 SESSION_DATABASE_CAPACITY = 4096;
constexpr Int32 SESSION_STORE_CAPACITY = 4096;
constexpr Int32 SESSION_CURSOR_CAPACITY = 16384;
// How deep routine calls nest by default: each level of the deepest call
// path (a function in an expression of a query in a procedure's body) takes
// stack; this many fit the default thread stack with room to spare.
constexpr Int32 SESSION_MAX_CALL_DEPTH = 256;
constexpr Int32 SESSION_STATEMENT_CAPACITY = 8192;
constexpr Int32 SESSION_PROCEDURE_CAPACITY = 4096;
constexpr Int32 SESSION_SCRIPT_CAPACITY = 8192;

// Progress reported to a session: its clock, its events.
class TQLXSessionProgress final : public TQLXProgress {
 public:
  explicit TQLXSessionProgress(TQLXSessionManager* session) : session_(session) {}

  // The session's clock and report, reached without a call through this
  // object's own table first.
  void Start() override;
  void Stop() override;
  Int32 GetTickCount() override;
  Int32 TickDiff(Int32 start, Int32 end) override;
  bool DoProgress() override;
  void DoStatusMessage(const std::string& message) override;
  void DoLogMessage(const std::string& message) override;

  TQLXSessionManager* Session() const { return session_; }

 private:
  TQLXSessionManager* session_;
};

// The application's events. Login answers through result (false unless the
// handler sets it) and may clear continueLogin to abort the login; progress
// answers through proceed (true unless the handler clears it).
using TQLXLoginEvent =
    std::function<void(TQLXSessionManager& sender, std::string& userName, std::string& password,
                       bool& continueLogin, bool& result)>;
using TQLXProgressEvent =
    std::function<void(TQLXSessionManager& sender, Int32 percentDone, bool& proceed)>;
using TQLXMessageEvent =
    std::function<void(TQLXSessionManager& sender, const std::string& message)>;
// The script debugger's events, called on the debug run's thread: a break at
// a line (with the error that failed there, or nil; waiting when the run
// waits for the next command) and the end of a debugged run (stopped when it
// was stopped or failed).
using TQLXDebugBreakEvent =
    std::function<void(TQLXSessionManager& sender, TQLXScriptManager* script, Int32 line,
                       const EQLXException* error, bool waiting)>;
using TQLXDebugFinishedEvent =
    std::function<void(TQLXSessionManager& sender, TQLXScriptManager* script, bool stopped)>;

class TQLXSessionManager : public TQLXHandleObject {
 public:
  TQLXSessionManager();
  ~TQLXSessionManager() override;

  // The application's events.
  // The login handler's answer; false when none is set.
  virtual bool DoLogin(std::string& userName, std::string& password, bool& continueLogin);
  virtual bool DoProgress(Int32 percentDone);
  virtual void DoStatusMessage(const std::string& message);
  virtual void DoLogMessage(const std::string& message);

  virtual Int32 GetCharacterSet() = 0;
  virtual std::string GetCurrentUserName() = 0;
  virtual Int32 GetTickCount() = 0;
  virtual Int32 TickDiff(Int32 start, Int32 end) = 0;

  // Error 1306 "Error with the store <name> (<reason>)" and its four reasons.
  [[noreturn]] virtual void RaiseStoreError(const std::string& storeName,
                                            const std::string& reason);
  [[noreturn]] virtual void RaiseStoreReadError(const std::string& storeName,
                                                const std::string& fileName);
  [[noreturn]] virtual void RaiseStoreWriteError(const std::string& storeName,
                                                 const std::string& fileName);
  // 1306 with "A remote store cannot be the target of a local operation".
  [[noreturn]] virtual void RaiseRemoteStoreTarget(const std::string& storeName);
  [[noreturn]] virtual void RaiseStreamReadError(const std::string& storeName,
                                                 const std::string& fileName);
  [[noreturn]] virtual void RaiseStreamWriteError(const std::string& storeName,
                                                  const std::string& fileName);

  virtual std::string GetCollationName(Int32 collation) = 0;

  // Exclusive hold of the session by one thread.
  virtual void LockSession(UInt32 maxAttempts, Int32 retryBase) = 0;
  virtual bool TryLockSession(UInt32 maxAttempts, Int32 retryBase) = 0;
  virtual void UnlockSession() = 0;

  virtual void Connect(const std::string& address, const std::string& sessionName,
                       const std::string& description);
  virtual void Disconnect();
  virtual void Login(const std::string& userName, const std::string& password) = 0;
  virtual void Logout() = 0;

  // An open database manager; lockKind 0 takes no open lock, 1 a shared and
  // 2 an exclusive one. Hand it back to CloseDatabase.
  virtual TQLXDatabaseManager* OpenDatabase(const std::string& name, Int32 lockKind) = 0;
  // Closes the manager (not forced); subclasses also release it and clear manager.
  virtual void CloseDatabase(TQLXDatabaseManager*& manager);
  // An open store manager; with refuseRemote a remote store is refused.
  virtual TQLXStoreManager* OpenStore(const std::string& name, Int32 lockKind,
                                      bool refuseRemote) = 0;
  // Closes the manager; subclasses also release it and clear manager.
  virtual void CloseStore(TQLXStoreManager*& manager);

  // Progress of the session's operations (see qlxprogress.h).
  virtual void BeginProgress();
  virtual bool Progress(Int32 percentDone);
  virtual bool StepProgress();
  // Reports a value (a count of rows, bytes...) instead of a percentage, as
  // often as Progress reports; the handler reads it from ProgressValue().
  virtual bool ProgressWithValue(Int64 value);
  virtual bool UpdateProgress(Int32 percentDone);
  virtual void ProgressHook() {}
  virtual void EndProgress();
  virtual void StatusMessage(const std::string& message, bool nested);
  virtual void LogMessage(const std::string& message);

  // Calls the debug-break event with the six main events switched off, so
  // that nothing the handler does reaches the application's handlers; they
  // are back afterwards, also when the handler raises.
  virtual void DoDebugBreak(TQLXScriptManager* script, Int32 line, const EQLXException* error,
                            bool waiting);
  virtual void DoDebugFinished(TQLXScriptManager* script, bool stopped);

  // Copy a whole store file to stream, or stream (from its position to its
  // end) into a store file, opening and closing the store. True when the
  // copy completed, false when a progress event stopped it; failures raise 1306.
  virtual bool SaveStoreFileToStream(const std::string& storeName, const std::string& fileName,
                                     TQLXStream& stream);
  virtual bool SaveStreamToStoreFile(const std::string& storeName, const std::string& fileName,
                                     TQLXStream& stream);

  const std::string& SessionKey() const { return sessionKey_; }
  bool Connected() const { return connected_; }
  const std::string& SessionName() const { return sessionName_; }
  const std::string& SessionDescription() const { return sessionDescription_; }
  const std::string& SessionAddress() const { return sessionAddress_; }

  TQLXHandleObjects& Databases() { return databases_; }
  TQLXHandleObjects& Stores() { return stores_; }
  TQLXHandleObjects& Cursors() { return cursors_; }
  TQLXHandleObjects& Statements() { return statements_; }
  TQLXHandleObjects& Procedures() { return procedures_; }
  TQLXHandleObjects& Scripts() { return scripts_; }

  // Options the session component copies in when it connects.
  bool KeepTablesOpen() const { return keepTablesOpen_; }
  void SetKeepTablesOpen(bool value) { keepTablesOpen_ = value; }
  UInt8 RecordLockProtocol() const { return recordLockProtocol_; }
  void SetRecordLockProtocol(UInt8 value) { recordLockProtocol_ = value; }
  Int32 RecordLockRetryCount() const { return recordLockRetryCount_; }
  void SetRecordLockRetryCount(Int32 value) { recordLockRetryCount_ = value; }
  Int32 RecordLockWaitTime() const { return recordLockWaitTime_; }
  void SetRecordLockWaitTime(Int32 value) { recordLockWaitTime_ = value; }
  bool RecordChangeDetection() const { return recordChangeDetection_; }
  void SetRecordChangeDetection(bool value) { recordChangeDetection_ = value; }
  bool ForceBufferFlush() const { return forceBufferFlush_; }
  void SetForceBufferFlush(bool value) { forceBufferFlush_ = value; }
  // Bytes of query results the session keeps in memory; a result that would
  // take its results past them goes to the private temporary folder, and 0
  // sends every result there. Results made from now on follow a change.
  Int64 ResultMemoryBudget() const { return resultMemoryBudget_; }
  void SetResultMemoryBudget(Int64 value) { resultMemoryBudget_ = value < 0 ? 0 : value; }
  // The budget a new session starts with (64 MB unless changed), for a
  // process that wants every session's results elsewhere, as its tests do.
  static Int64 DefaultResultMemoryBudget();
  static void SetDefaultResultMemoryBudget(Int64 value);
  // How deep routine calls may nest (a function calling itself, procedures
  // calling each other): a call one level deeper fails with 901 instead of
  // overflowing the thread's stack.
  Int32 MaxCallDepth() const { return maxCallDepth_; }
  void SetMaxCallDepth(Int32 value) { maxCallDepth_ = value; }
  // The routine calls under way in the session (kept by the calls).
  Int32& CallDepth() { return callDepth_; }

  TQLXSessionProgress& ProgressObject() { return *progress_; }
  // The value of the last ProgressWithValue.
  Int64 ProgressValue() const { return progressValue_; }

  const TQLXLoginEvent& OnLogin() const { return onLogin_; }
  void SetOnLogin(TQLXLoginEvent value) { onLogin_ = std::move(value); }
  const TQLXProgressEvent& OnProgress() const { return onProgress_; }
  void SetOnProgress(TQLXProgressEvent value) { onProgress_ = std::move(value); }
  const TQLXMessageEvent& OnStatusMessage() const { return onStatusMessage_; }
  void SetOnStatusMessage(TQLXMessageEvent value) { onStatusMessage_ = std::move(value); }
  const TQLXMessageEvent& OnLogMessage() const { return onLogMessage_; }
  void SetOnLogMessage(TQLXMessageEvent value) { onLogMessage_ = std::move(value); }
  const TQLXDebugBreakEvent& OnDebugBreak() const { return onDebugBreak_; }
  void SetOnDebugBreak(TQLXDebugBreakEvent value) { onDebugBreak_ = std::move(value); }
  const TQLXDebugFinishedEvent& OnDebugFinished() const { return onDebugFinished_; }
  void SetOnDebugFinished(TQLXDebugFinishedEvent value) { onDebugFinished_ = std::move(value); }

 private:
  std::string sessionKey_;
  bool connected_ = false;
  // Databases first: freeing one takes its cursors and prepared SQL out of
  // the tables below, which must still exist then.
  TQLXHandleObjects cursors_{SESSION_CURSOR_CAPACITY, false};
  TQLXHandleObjects statements_{SESSION_STATEMENT_CAPACITY, false};
  TQLXHandleObjects procedures_{SESSION_PROCEDURE_CAPACITY, false};
  TQLXHandleObjects scripts_{SESSION_SCRIPT_CAPACITY, false};
  TQLXHandleObjects databases_{SESSION_DATABASE_CAPACITY, false};
  TQLXHandleObjects stores_{SESSION_STORE_CAPACITY, false};
  std::string sessionName_;
  std::string sessionDescription_;
  std::string sessionAddress_;
  bool keepTablesOpen_ = false;
  UInt8 recordLockProtocol_ = 0;
  Int32 recordLockRetryCount_ = 15;
  Int64 resultMemoryBudget_ = DefaultResultMemoryBudget();
  Int32 recordLockWaitTime_ = 100;
  bool recordChangeDetection_ = false;
  bool forceBufferFlush_ = false;
  Int32 maxCallDepth_ = SESSION_MAX_CALL_DEPTH;
  Int32 callDepth_ = 0;
  std::unique_ptr<TQLXSessionProgress> progress_;
  Int64 progressValue_ = 0;
  TQLXLoginEvent onLogin_;
  TQLXProgressEvent onProgress_;
  TQLXMessageEvent onStatusMessage_;
  TQLXMessageEvent onLogMessage_;
  TQLXDebugBreakEvent onDebugBreak_;
  TQLXDebugFinishedEvent onDebugFinished_;
};

}  // namespace qlx
