// TQLXLocalProcedureManager: one prepared stored procedure or function of one
// open database, as a client runs it through a procedure handle and as a
// routine call inside SQL runs it (through its TQLXRoutineValue).
//
// Params lists the value objects of the routine's parameter nodes (the
// parameters in declaration order, then the RETURNS parameter): the nodes
// own them, so two managers of one routine, and two runs of one manager,
// share them.
//
// Definer's rights: the body runs as the routine's owner, whoever calls it,
// and the caller is the current user again however the run ends. Running it
// as the System user would let anyone allowed to create a procedure run any
// statement with every right.
//
// A client run reports its start, its timed end ("did not complete" on a
// failure) and its time; a nested run (a call inside SQL) reports nothing and
// its time stays 0. A failure is logged under request 261 and passes on.
//
// A nested run keeps the calling activation's parameter values: every
// parameter node gets a fresh value object for the run and its own back
// afterwards, and an argument that names a parameter of the routine itself
// reads and receives the caller's value, not the fresh one.
//
// Thread safety: the session's thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qlxlocaleval.h"
#include "qlxprocmgr.h"

namespace qlx {

class TQLXCursor;
class TQLXLocalDatabaseManager;
class TQLXLocalSessionManager;
class TQLXRoutine;
class TQLXRoutineManager;

constexpr Int32 REQUEST_EXECUTE_PROCEDURE = 261;
constexpr Int32 REQUEST_FREE_PROCEDURE = 262;

class TQLXLocalProcedureManager : public TQLXProcedureManager {
 public:
  explicit TQLXLocalProcedureManager(TQLXLocalDatabaseManager& database);
  // Unprepares; a failure is logged under request 262 and swallowed.
  ~TQLXLocalProcedureManager() override;
  TQLXLocalProcedureManager(const TQLXLocalProcedureManager&) = delete;
  TQLXLocalProcedureManager& operator=(const TQLXLocalProcedureManager&) = delete;

  std::unique_ptr<TQLXParamValues> CreateParams() override;
  Int32 GetExecutionTime() override { return executionTime_; }
  // The WITH RETURN cursor (nil when the routine declares none, or when
  // results are discarded), registered with the database: free it there.
  TQLXCursor* Execute() override;

  // Opens the routine (401 when the current user cannot see it) and binds
  // the parameters.
  void Prepare(const std::string& name);
  // Closes the routine (not forced), also when closing fails.
  void Unprepare();
  void BindParams();
  // Params again from the nodes' current value objects.
  void RebindParams();

  // One nested activation's parameter values around a run: Push gives every
  // parameter node a fresh value object, the RETURNS value NULL; Pop frees
  // them and gives each node its own back. Arguments are the call's items.
  struct TActivation {
    // The caller's value object of each parameter node, in Params order.
    std::vector<TQLXValue*> Outer;
  };
  void PushParamValues(TActivation& activation);
  void PopParamValues(TActivation& activation);
  // The arguments of call into the parameters (IN and INOUT take their
  // argument's value, a parameter beyond the arguments becomes NULL), and
  // back (OUT, INOUT and RETURNS into their arguments); an argument naming
  // a parameter of this routine means the caller's value of it.
  void CopyArgumentsIn(const TQLXExprToken& call, const TActivation& activation);
  void CopyArgumentsOut(const TQLXExprToken& call, const TActivation& activation);

  // The RETURNS parameter's value; nil for a procedure.
  TQLXValue* GetResultValue() const;

  bool Nested() const { return nested_; }
  void SetNested(bool value) { nested_ = value; }
  bool DiscardResult() const { return discardResult_; }
  void SetDiscardResult(bool value) { discardResult_ = value; }
  TQLXLocalDatabaseManager& Database() const { return database_; }
  // The context each run installs a copy of (a debugger sets its hook here).
  TQLXLocalEvaluatorContext& Context() { return context_; }
  // Nil while unprepared.
  TQLXRoutine* Routine() const;
  // The routine's compiled header node; nil while unprepared or external.
  TQLXExprToken* RoutineTree() const;

  // The context callbacks.
  bool DoProgress(Int32 percent);
  void DoStatusMessage(const std::string& text);
  void DoLogMessage(const std::string& text);

 private:
  TQLXLocalExprEvaluator& Evaluator() const;
  TQLXLocalSessionManager& Session() const;
  // The parameter nodes in Params order (RETURNS last).
  void CollectParamNodes();
  // The body, in the installed context, as the routine's owner.
  void RunBody();
  // A reference to a parameter of this routine means the caller's value.
  TQLXLocalExprEvaluator::TArgumentRedirects Redirects(const TActivation& activation) const;
  void ReportEnd(Int32 phase);

  TQLXLocalDatabaseManager& database_;
  TQLXRoutineManager* routineManager_ = nullptr;
  bool discardResult_ = false;
  TQLXLocalEvaluatorContext context_;
  Int32 executionTime_ = 0;
  bool nested_ = false;
  std::vector<TQLXExprToken*> paramNodes_;
  bool hasResultParam_ = false;
};

}  // namespace qlx
