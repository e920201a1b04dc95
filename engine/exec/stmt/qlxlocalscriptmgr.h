// TQLXLocalScriptManager: one prepared SQL script (SCRIPT [(parameters)]
// BEGIN ... END, not stored in the catalog) of one open database, run in
// the caller's thread or debugged on a thread of its own.
//
// A debug run: StartDebug starts TQLXScriptDebugThread, which executes the
// script with the session's evaluator; the evaluator calls the thread's hook
// before every statement and condition, and the hook pauses (calls the
// session's debug-break handler, then waits for StepDebug or ContinueDebug)
// on a breakpoint, after PauseDebug or a step, and on a failure when
// BreakOnError is set. With no debug-break handler installed the run never
// pauses. The debug-finished handler comes at the end of every debug run.
//
// Safe forms:
//  - the stepping, stopped and paused flags and the run state are atomics;
//  - StartDebug while an earlier run is running or paused stops it first (a
//    paused run never ends by itself, so freeing its thread would hang);
//  - GetVariableInfo reads the script's values only while the run is paused
//    (the pause is held while it reads), else it answers the cleared record;
//  - the debug hook is installed for the debug thread's runs only, never
//    for a plain Execute on the caller's thread, where a pause could never
//    be resumed;
//  - StopDebug stops the whole run, also a routine the script called: the
//    stop is requested of the evaluator, not only of its current context.
//
// Thread safety: Execute, the breakpoint calls and StartDebug from the
// session's thread while no debug run is paused or running (SetBreakpoint
// is also safe while one is); the debug commands from that thread while a
// debug run is active. While a debug run is active the session is the
// run's: the caller must not use it for other work.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "qlxcatexpr.h"
#include "qlxcommon.h"
#include "qlxlocaleval.h"
#include "qlxscriptmgr.h"

namespace qlx {

class TQLXCursor;
class TQLXLocalDatabaseManager;
class TQLXLocalSessionManager;
class TQLXStatementEvaluator;
class TQLXLocalScriptManager;

constexpr Int32 REQUEST_EXECUTE_SCRIPT = 361;
constexpr Int32 REQUEST_FREE_SCRIPT = 362;
constexpr Int32 kDebuggerErrorCode = 701;

// The compiled script: USE statements, WITH RETURN cursors, queries and
// schema qualifiers allowed; database-qualified names and parameter markers
// refused; nothing may follow the final END.
class TQLXDatabaseScript : public TQLXScriptRoutine {
 public:
  using TQLXScriptRoutine::TQLXScriptRoutine;
  TQLXExprTokenPtr Parse() override;
  void TextChanged() override;
};

class TQLXScriptDebugThread : public TQLXThread {
 public:
  // Starts the run at once, one step below normal priority.
  static std::unique_ptr<TQLXScriptDebugThread> Start(TQLXLocalScriptManager& manager);
  explicit TQLXScriptDebugThread(TQLXLocalScriptManager& manager);
  // Waits for the thread to end.
  ~TQLXScriptDebugThread() override;

  // Called by the evaluator on the debug thread.
  void DebugHook(TQLXExprToken& node, const std::exception* error);

  // From the controlling thread.
  void Pause();
  bool Step();
  bool Continue();
  void Stop();

  // Held while the run is paused: the script's values stay as they are.
  std::unique_lock<std::mutex> LockPause() { return std::unique_lock<std::mutex>(pauseMutex_); }
  // REQUIRES: the pause lock is held.
  bool PausedLocked() const { return paused_; }
  bool Stopped() const { return stopped_.load(std::memory_order_acquire); }

 protected:
  void Execute() override;

 private:
  bool Signal();

  TQLXLocalScriptManager& manager_;
  TQLXEvent resume_;
  std::atomic<bool> stepping_{false};
  std::atomic<bool> stopped_{false};
  std::mutex pauseMutex_;
  bool paused_ = false;
};

class TQLXLocalScriptManager : public TQLXScriptManager {
 public:
  explicit TQLXLocalScriptManager(TQLXLocalDatabaseManager& database);
  // Stops a debug run; a failure is logged under request 362 and swallowed.
  ~TQLXLocalScriptManager() override;
  TQLXLocalScriptManager(const TQLXLocalScriptManager&) = delete;
  TQLXLocalScriptManager& operator=(const TQLXLocalScriptManager&) = delete;

  std::unique_ptr<TQLXParamValues> CreateParams() override;
  Int32 GetExecutionTime() override { return executionTime_.load(std::memory_order_acquire); }
  TQLXCursor* Execute() override;

  bool SetBreakpoint(Int32 line) override;
  bool IsBreakpoint(Int32 line) override;
  bool ClearBreakpoint(Int32 line) override;
  void StartDebug() override;
  TQLXCursor* GetResultCursor() override;
  void PauseDebug() override;
  bool StepDebug() override;
  void ReservedDebugOperation() override { CheckDebugging(); }
  bool ContinueDebug() override;
  void StopDebug() override;
  void GetVariableNames(TQLXStringsList& list) override;
  void GetVariableInfo(const std::string& name, TQLXDebugVariable& info) override;
  // 701 "Debugger error (<text>)".
  [[noreturn]] virtual void RaiseDebuggerError(const std::string& text);

  // Compiles text, binds the parameters and prepares the tree in the
  // database (USE statements run).
  void Prepare(const std::string& text);
  // Runs the script once, with the debug hook of debugThread when given:
  // false when the run was stopped.
  bool ExecuteScript(TQLXScriptDebugThread* debugThread);

  bool Debugging() const { return debugging_.load(std::memory_order_acquire); }
  TQLXDatabaseScript& Script() { return *script_; }
  TQLXLocalSessionManager& Session() const;

  // On the debug thread.
  void NotifyDebugBreak(Int32 line, const EQLXException* error, bool waiting);
  void DebugFinished(bool stopped);

 private:
  enum class TBreakpointOp { Set, Clear, Read };

  TQLXStatementEvaluator& Evaluator() const;
  void BindParams();
  void CheckDebugging();
  void RequestStop();
  void EndDebugThread();
  // The run of an earlier StartDebug: stopped when still active, then freed.
  void DiscardDebugThread();
  void ReportEnd(Int32 phase);
  // The first node on line in tree order; nil when none.
  TQLXExprToken* SearchBlockBreakpoint(TQLXExprToken* block, Int32 line);
  TQLXExprToken* SearchStatementBreakpoint(TQLXExprToken& statement, Int32 line);
  bool ApplyBreakpointOp(Int32 line, TBreakpointOp op);
  // The declarations of the script body's own block; nil when none.
  TQLXExprToken* BodyDeclarations() const;
  // Every declared node of those declarations in order, a cursor's FOR
  // statement right after the cursor, until visit answers true.
  template <typename Visit>
  void ForEachDeclared(Visit visit) const;
  void DescribeDeclared(const TQLXExprToken& node, TQLXDebugVariable& info);

  TQLXLocalDatabaseManager& database_;
  std::unique_ptr<TQLXDatabaseScript> script_;
  std::atomic<Int32> executionTime_{0};
  TQLXCursor* resultCursor_ = nullptr;
  TQLXLocalEvaluatorContext context_;
  std::unique_ptr<TQLXScriptDebugThread> debugThread_;
  std::atomic<bool> debugging_{false};
};

}  // namespace qlx
