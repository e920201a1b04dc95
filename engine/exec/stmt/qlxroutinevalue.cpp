/*
 * Runs a routine call met in SQL on a procedure manager held by the call node's own value. The
 * evaluator's functions at the end create that value, prepare it and, on each evaluation, work out
 * the argument items before handing the node to Execute. Execute needs an earlier Prepare that
 * succeeded; the database hold which Prepare takes is given back by Unprepare. The nesting depth
 * lives in the session, so a call made from inside a routine's body counts on top of its caller.
 */
#include "qlxroutinevalue.h"

#include <exception>
#include <string>

#include "qlxcalldepth.h"
#include "qlxdbmgr.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxlocaldbmgr.h"
#include "qlxlocalprocmgr.h"
#include "qlxstmteval.h"
#include "qlxlocalsession.h"
#include "qlxstring.h"

namespace qlx {

namespace {

// The database a call prepares in: the context's current one, else the one
// whose object is being compiled (a routine's body prepared on its first
// open).
TQLXLocalDatabaseManager* CallDatabase(const TQLXLocalEvaluatorContext* context) {
  if (context == nullptr) return nullptr;
  // The choice rests on the pointer, not on the cast: a current database that is not a local one
  // gives null here and does not fall back to Database.
  if (context->CurrentDatabaseManager != nullptr)
    return dynamic_cast<TQLXLocalDatabaseManager*>(context->CurrentDatabaseManager);
  return dynamic_cast<TQLXLocalDatabaseManager*>(context->Database);
}

// A nested activation's parameter values, given back however the run ends.
class TQLXActivationScope {
 public:
  // If the push throws, no scope object exists, so the pop runs only for a push that succeeded.
  explicit TQLXActivationScope(TQLXLocalProcedureManager& procedure)
      : procedure_(procedure), activation_(procedure.PushParamValues()) {}
  ~TQLXActivationScope() { procedure_.PopParamValues(); }
  TQLXActivationScope(const TQLXActivationScope&) = delete;
  TQLXActivationScope& operator=(const TQLXActivationScope&) = delete;
  const TQLXLocalProcedureManager::TActivation& Activation() const { return activation_; }

 private:
  TQLXLocalProcedureManager& procedure_;
  TQLXLocalProcedureManager::TActivation& activation_;
};

}  // namespace

// The evaluator and the node are kept by reference and must outlive the use of this value.
TQLXRoutineValue::TQLXRoutineValue(TQLXStatementEvaluator& evaluator, const TQLXExprToken& node,
                                   TQLXCharacterSet characterSet)
    : TQLXContainedValue(characterSet), evaluator_(evaluator), node_(node) {
  SetDataType(node.DataType());
  SetSubType(node.SubType());
  SetLength(node.Length());
  SetScale(node.Scale());
  SetCollation(node.Collation);
  SetTruncationCheck(false);
}

TQLXRoutineValue::~TQLXRoutineValue() {
  // An exception leaving a destructor would end the program.
  try {
    Unprepare();
  } catch (...) {
  }
}

void TQLXRoutineValue::Prepare() {
  // Dropping the earlier manager and its hold first keeps repeated calls from piling up opens.
  Unprepare();
  TQLXLocalDatabaseManager* database = CallDatabase(evaluator_.CurrentContext());
  if (database == nullptr) return;
  database->Open(0);
  try {
    TQLXProcedureManager* made = database->PrepareProcedure(node_.Name);
    // The value owns its manager: a database closing under it must not free
    // it while the call node still points at it.
    std::unique_ptr<TQLXHandleObject> taken =
        database->TakeObject(TQLXDatabaseObjectKind::Procedure, made);
    procedure_.reset(static_cast<TQLXLocalProcedureManager*>(taken.release()));
  } catch (...) {
    // The hold taken above goes with the failed preparation.
    database->Close(false);
    throw;
  }
  // Set only after success: the handler above has already closed the database on failure, and
  // Unprepare must not close it a second time.
  database_ = database;
  procedure_->SetNested(true);
  procedure_->SetDiscardResult(true);
}

void TQLXRoutineValue::Unprepare() {
  // Both members are emptied before anything is freed, so a second call finds nothing to free or
  // close. The manager goes before the database that prepared it is closed.
  std::unique_ptr<TQLXLocalProcedureManager> procedure = std::move(procedure_);
  TQLXDatabaseManager* database = database_;
  database_ = nullptr;
  SetNull(true);
  procedure.reset();
  if (database != nullptr) database->Close(false);
}

void TQLXRoutineValue::CheckPrepared() {
  if (procedure_ == nullptr) RaiseUnprepared(node_.Name);
}

void TQLXRoutineValue::RaiseUnprepared(const std::string& routineName) {
  RaiseRoutineError(ecRoutine,
                    FormatText("An attempt was made to execute the unprepared procedure %s",
                               {routineName}));
}

void TQLXRoutineValue::RaiseRoutineError(Int32 code, const std::string& detail) const {
  throw EQLXException(
      code,
      FormatText("An error occurred with the %s routine at line %s and column %s (%s)",
                 {node_.Name, Int32ToStr(node_.Line), Int32ToStr(node_.Column), detail}),
      node_.Line, node_.Column);
}

void TQLXRoutineValue::Execute(const TQLXExprToken& call) {
  CheckPrepared();
  TQLXLocalProcedureManager& procedure = *procedure_;
  // Every nested call takes the thread's stack; past the session's depth
  // the call fails before it takes more.
  TQLXSessionManager& session = procedure.Database().LocalSession();
  Int32& depth = session.CallDepth();
  const Int32 limit = session.MaxCallDepth();
  // The test comes before the increment, so a refused call has nothing to undo. With a limit of 3,
  // calls entering at depths 0, 1 and 2 run, and one entering at 3 fails.
  if (depth >= limit) {
    throw EQLXCallDepthError(
        ecRoutine,
        FormatText("An error occurred with the %s routine at line %s and column %s (Routine "
                   "calls may nest at most %s deep)",
                   {node_.Name, Int32ToStr(node_.Line), Int32ToStr(node_.Column),
                    Int32ToStr(limit)}),
        node_.Line, node_.Column);
  }
  ++depth;
  // Gives the level back on every way out, exceptions included.
  struct TLeave {
    Int32& depth;
    ~TLeave() { --depth; }
  } leave{depth};
  try {
    TQLXActivationScope activation(procedure);
    procedure.CopyArgumentsIn(call, activation.Activation());
    procedure.Execute();
    // Reached only when the body ran without throwing. The result below is also read before the
    // activation is popped.
    procedure.CopyArgumentsOut(call, activation.Activation());
    const TQLXValue* result = procedure.GetResultValue();
    if (result == nullptr || result->IsNull()) {
      SetNull(true);
    } else {
      Assign(*result);
    }
  } catch (const EQLXAbortException&) {
    throw;
  } catch (const EQLXCallDepthError&) {
    // Passed on unwrapped, so the message keeps the position of the call that hit the limit and
    // does not gain a layer at each level it unwinds through.
    throw;
  } catch (const EQLXException& error) {
    // Wrapping repeats per level: a failure in G called from F reads as F's message with G's in
    // the brackets, under the code G raised.
    RaiseRoutineError(error.ErrorCode(), error.ErrorMsg());
  } catch (const std::exception& error) {
    RaiseRoutineError(ecRoutine, error.what());
  }
}

// ----- The evaluator's side -----------------------------------------------------------

std::unique_ptr<TQLXValue> TQLXStatementEvaluator::CreateRoutineValue(const TQLXExprToken& node) {
  return TQLXContainedValue::Create<TQLXRoutineValue>(*this, node, CharacterSet());
}

bool TQLXStatementEvaluator::IsRoutineCall(const TQLXExprToken& node) {
  return node.Kind == nkProcedureCall || (node.Kind == nkFunction && node.Op == fnUserFunction);
}

void TQLXStatementEvaluator::PrepareRoutineCall(TQLXExprToken& node) {
  // A node without a routine value is passed over silently here, whereas evaluating it as a call
  // throws.
  if (auto* value = dynamic_cast<TQLXRoutineValue*>(node.Value())) value->Prepare();
}

void TQLXStatementEvaluator::EvaluateRoutineCall(TQLXExprToken& node) {
  EvaluateCallArguments(node);
}

void TQLXStatementEvaluator::EvaluateCallArguments(TQLXExprToken& call) {
  // Arguments come before Execute counts its level: in F(G(1)), G has finished and given its level
  // back before F takes one.
  EvaluateItems(call);
  // The value of a routine call node is always a routine value (made by
  // CreateLocalValue).
  if (!IsRoutineCall(call) || call.Value() == nullptr)
    throw EQLXRuntimeError("A routine call has no routine value: " + call.Name);
  static_cast<TQLXRoutineValue*>(call.Value())->Execute(call);
}

}  // namespace qlx
