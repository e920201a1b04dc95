// The script manager base: one prepared SQL script, with the debugger's
// operations (breakpoints by line, stepping, variables).
//
// Thread safety: none; used by its session's thread.
#pragma once

#include <memory>
#include <string>

#include "qlxhandle.h"
#include "qlxparam.h"
#include "qlxtypes.h"

namespace qlx {

class TQLXCursor;
class TQLXStringsList;

class TQLXScriptManager : public TQLXHandleObject {
 public:
  TQLXScriptManager() = default;
  ~TQLXScriptManager() override;

  virtual std::unique_ptr<TQLXParamValues> CreateParams() = 0;
  // Milliseconds of the last execution.
  virtual Int32 GetExecutionTime() = 0;
  // A result cursor, or nil.
  virtual TQLXCursor* Execute() = 0;

  virtual void SetBreakpoint(Int32 line) = 0;
  virtual bool IsBreakpoint(Int32 line) = 0;
  virtual void RemoveBreakpoint(Int32 line) = 0;
  virtual void Debug() = 0;
  virtual TQLXCursor* GetScriptCursor() = 0;
  virtual void Pause() = 0;
  virtual void StepOver() = 0;
  virtual void StepInto() = 0;
  virtual void Resume() = 0;
  virtual void Stop() = 0;
  virtual void GetVariableNames(TQLXStringsList& list) = 0;
  virtual std::string GetVariableData(const std::string& name) = 0;

  // Made by CreateParams on first use.
  TQLXParamValues& Params();

 private:
  std::unique_ptr<TQLXParamValues> params_;
};

}  // namespace qlx
