// The statement manager base: one prepared SQL statement. The local statement
// manager parses, validates and executes it.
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

class TQLXStatementManager : public TQLXHandleObject {
 public:
  TQLXStatementManager() = default;
  ~TQLXStatementManager() override;

  // The statement's parameter list, made by the subclass.
  virtual std::unique_ptr<TQLXParamValues> CreateParams() = 0;
  // The result cursor of a query, else nil.
  virtual TQLXCursor* GetResultCursor() = 0;
  // Whether the prepared statement's result is a live (sensitive) view of
  // its tables rather than a copy.
  virtual bool IsSensitive() = 0;
  // The execution plan text; empty when the statement has none.
  virtual std::string GetPlan() = 0;
  virtual Int32 GetRowsAffected() = 0;
  // Milliseconds of the last execution.
  virtual Int32 GetExecutionTime() = 0;
  // The outcome of a table verify or repair.
  virtual bool GetVerifyResult() = 0;
  // Runs the statement: the result cursor of a query, else nil.
  virtual TQLXCursor* Execute() = 0;

  // Made by CreateParams on first use, so that the subclass's list is the one
  // made (a constructor cannot dispatch to the subclass).
  TQLXParamValues& Params();

  bool RequestSensitive() const { return requestSensitive_; }
  void SetRequestSensitive(bool value) { requestSensitive_ = value; }
  bool Constrained() const { return constrained_; }
  void SetConstrained(bool value) { constrained_ = value; }
  // The next Execute writes the execution plan text GetPlan answers.
  bool PlanRequested() const { return planRequested_; }
  void SetPlanRequested(bool value) { planRequested_ = value; }
  // What the caller wants to receive while the statement runs; set before
  // Execute.
  bool WantsProgress() const { return wantsProgress_; }
  void SetWantsProgress(bool value) { wantsProgress_ = value; }
  bool WantsStatusMessages() const { return wantsStatusMessages_; }
  void SetWantsStatusMessages(bool value) { wantsStatusMessages_ = value; }
  bool WantsLogMessages() const { return wantsLogMessages_; }
  void SetWantsLogMessages(bool value) { wantsLogMessages_ = value; }

 private:
  std::unique_ptr<TQLXParamValues> params_;
  bool requestSensitive_ = true;
  bool constrained_ = false;
  bool planRequested_ = false;
  bool wantsProgress_ = false;
  bool wantsStatusMessages_ = false;
  bool wantsLogMessages_ = false;
};

}  // namespace qlx
