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

#include "qlxprocmgr.h"
#include "qlxstmteval.h"

namespace qlx {

class TQLXCursor;
class TQLXLocalDatabaseManager;
class TQLXLocalSessionManager;
class TQLXRoutine;
class TQLXRoutineManager;
class TQLXSecurityRoot;
class TQLXUser;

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
  // parameter node a fresh value object, the RETURNS value NULL; Pop gives
  // each node its own back. The fresh objects of a finished activation are
  // kept for the next one at the same depth (typed parameters only: an
  // untyped one takes its argument's type while its object is new).
  struct TActivation {
    // While the activation runs, the caller's value object of each
    // parameter node; between runs, the activation's own (nil: none yet).
    std::vector<std::unique_ptr<TQLXValue>> Held;
    std::vector<TQLXValue*> Outer;
    // How many nodes Push exchanged.
    std::size_t Exchanged = 0;
    // The run's parameter values, in Params order; rebuilt when an own
    // object was made anew.
    std::unique_ptr<TQLXParamValues> Params;
    bool ParamsCurrent = false;
  };
  // Push answers the new activation, which stays valid until its Pop; Pop
  // ends the innermost one.
  TActivation& PushParamValues();
  void PopParamValues();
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
  // The routine's compiled header node (an external routine's has its
  // parameters but no body); nil while unprepared.
  TQLXExprToken* RoutineTree() const;

  // The context callbacks.
  bool DoProgress(Int32 percent);
  void DoStatusMessage(const std::string& text);
  void DoLogMessage(const std::string& text);

 private:
  TQLXStatementEvaluator& Evaluator() const;
  TQLXLocalSessionManager& Session() const;
  // The parameter nodes in Params order (RETURNS last).
  void CollectParamNodes();
  // The body, in the installed context, as the routine's owner; an external
  // routine is called with params. The WITH RETURN cursor, unless results
  // are discarded.
  TQLXCursor* RunBody(TQLXParamValues& params);
  // The statement node of the routine's WITH RETURN cursor; nil when none.
  TQLXExprToken* ResultStatementNode() const;
  // Detaches the node's statement value: with keep and an open cursor the
  // cursor is answered and keeps the statement alive; otherwise both are
  // freed and nil is answered.
  TQLXCursor* TakeResultCursor(TQLXExprToken& statementNode, bool keep);
  // A reference to a parameter of this routine means the caller's value.
  TQLXStatementEvaluator::TArgumentRedirects Redirects(const TActivation& activation) const;
  void ReportEnd(Int32 phase);

  // The owner, looked up again when the configuration's users changed.
  TQLXUser* Owner();

  TQLXLocalDatabaseManager& database_;
  TQLXStatementEvaluator* evaluator_ = nullptr;
  TQLXRoutineManager* routineManager_ = nullptr;
  bool discardResult_ = false;
  TQLXLocalEvaluatorContext context_;
  Int32 executionTime_ = 0;
  bool nested_ = false;
  std::vector<TQLXExprToken*> paramNodes_;
  bool hasResultParam_ = false;
  TQLXSecurityRoot* security_ = nullptr;
  TQLXUser* owner_ = nullptr;
  UInt64 ownerGeneration_ = 0;
  // The activations of the runs under way (the first depth_), and the ones
  // kept for later runs, so that a call allocates nothing for them.
  std::vector<std::unique_ptr<TActivation>> activations_;
  std::size_t depth_ = 0;
};

}  // namespace qlx
