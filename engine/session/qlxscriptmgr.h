// The script manager base: one prepared SQL script, with the debugger's
// operations (breakpoints by line, stepping, variables).
//
// Thread safety: the session's thread; a debug run executes on a thread of
// its own, and the debugger's commands come from the controlling thread.
#pragma once

#include <memory>
#include <string>

#include "qlxhandle.h"
#include "qlxparam.h"
#include "qlxtypes.h"

namespace qlx {

class TQLXCursor;
class TQLXStringsList;

// What GetVariableInfo reports of one declared name of a script.
struct TQLXDebugVariable {
  std::string Name;
  // 0 variable, 1 array, 2 OLD or NEW row, 3 cursor, 4 statement; -1 none.
  Int32 Kind = -1;
  Int32 Line = 0;
  Int32 Column = 0;
  std::string DataType;
  Int32 Count = 0;
  std::string Value;
};

class TQLXScriptManager : public TQLXHandleObject {
 public:
  TQLXScriptManager() = default;
  ~TQLXScriptManager() override;

  virtual std::unique_ptr<TQLXParamValues> CreateParams() = 0;
  // Milliseconds of the last execution.
  virtual Int32 GetExecutionTime() = 0;
  // Runs the script in the calling thread: its result cursor, or nil.
  virtual TQLXCursor* Execute() = 0;

  // Breakpoints by source line: whether a statement or condition starts on
  // the line (the first one in tree order is the one marked).
  virtual bool SetBreakpoint(Int32 line) = 0;
  virtual bool IsBreakpoint(Int32 line) = 0;
  virtual bool ClearBreakpoint(Int32 line) = 0;
  // Starts a debug run on a thread of its own.
  virtual void StartDebug() = 0;
  // The result cursor of the last run that was not stopped.
  virtual TQLXCursor* GetResultCursor() = 0;
  virtual void PauseDebug() = 0;
  // True when the paused run was signalled to go on.
  virtual bool StepDebug() = 0;
  virtual void ReservedDebugOperation() = 0;
  virtual bool ContinueDebug() = 0;
  virtual void StopDebug() = 0;
  virtual void GetVariableNames(TQLXStringsList& list) = 0;
  virtual void GetVariableInfo(const std::string& name, TQLXDebugVariable& info) = 0;

  // Made by CreateParams on first use.
  TQLXParamValues& Params();

  // A failing statement or condition pauses a debug run (rather than only
  // being reported when the run ends).
  bool BreakOnError() const { return breakOnError_; }
  void SetBreakOnError(bool value) { breakOnError_ = value; }

 private:
  std::unique_ptr<TQLXParamValues> params_;
  bool breakOnError_ = false;
};

}  // namespace qlx
