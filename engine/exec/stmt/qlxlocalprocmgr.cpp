/*
 * Prepares a stored routine and runs it for a client or for a call inside SQL. Prepare opens the
 * routine, collects its parameter nodes and lists their value objects in Params; Execute then runs
 * the body as the routine's owner and hands out its result cursor. A nested call goes
 * PushParamValues, CopyArgumentsIn, Execute, CopyArgumentsOut, PopParamValues, so that a recursive
 * run has parameter values of its own. The parameter nodes belong to the routine's tree and are
 * shared state: whatever a run exchanges on them has to be put back on success and on failure.
 */
#include "qlxlocalprocmgr.h"

#include <exception>
#include <string>

#include "qlxcatexpr.h"
#include "qlxcursor.h"
#include "qlxerror.h"
#include "qlxlocaldbmgr.h"
#include "qlxlocalsession.h"
#include "qlxparam.h"
#include "qlxroutine.h"
#include "qlxroutinemgr.h"
#include "qlxsecurity.h"
#include "qlxstmtvalue.h"

namespace qlx {

namespace {

// The owner of the routine is the current user for the scope; the caller is
// again when it ends, however it ends.
// When the owner is current already (a routine calling another of its
// owner's) nothing changes, and nothing is pushed.
class TQLXOwnerScope {
 public:
  // pushed_ is settled once, before the user changes, so the destructor pops exactly when this
  // constructor pushed. Testing the current user again at the end would not tell the two cases
  // apart.
  TQLXOwnerScope(TQLXLocalSessionManager& session, TQLXUser* owner)
      : session_(session), pushed_(session.CurrentUser() != owner) {
    if (!pushed_) return;
    // The push comes before the change, so that the user saved is the caller and not the owner.
    session_.PushCurrentUser();
    session_.SetCurrentUser(owner);
  }
  ~TQLXOwnerScope() {
    if (pushed_) session_.PopCurrentUser();
  }
  TQLXOwnerScope(const TQLXOwnerScope&) = delete;
  TQLXOwnerScope& operator=(const TQLXOwnerScope&) = delete;

 private:
  TQLXLocalSessionManager& session_;
  bool pushed_;
};

}  // namespace

// The listeners capture this. That holds because the class cannot be copied and the context is one
// of its own members.
TQLXLocalProcedureManager::TQLXLocalProcedureManager(TQLXLocalDatabaseManager& database)
    : database_(database) {
  context_.SetDatabaseManager(&database);
  context_.Database = &database;
  context_.Listeners = std::make_shared<const TQLXEvaluatorListeners>(TQLXEvaluatorListeners{
      [this](Int32 percent) { return DoProgress(percent); },
      [this](const std::string& text) { DoStatusMessage(text); },
      [this](const std::string& text) { DoLogMessage(text); }});
}

// An exception leaving a destructor would end the process, so a failed close is only logged, and a
// failure of the logging itself is dropped too.
TQLXLocalProcedureManager::~TQLXLocalProcedureManager() {
  try {
    Unprepare();
  } catch (const std::exception& error) {
    try {
      Session().LogError(error, REQUEST_FREE_PROCEDURE);
    } catch (...) {
    }
  }
}

// Looked up on first use and then kept, since calls ask for it often; the const_cast is there only
// to fill that cache from a const method. The cast to the statement evaluator is unchecked and
// needs the database's services to be those of this layer.
TQLXStatementEvaluator& TQLXLocalProcedureManager::Evaluator() const {
  if (evaluator_ == nullptr)
    const_cast<TQLXLocalProcedureManager*>(this)->evaluator_ =
        &static_cast<TQLXStatementEvaluator&>(database_.Exec().Evaluator());
  return *evaluator_;
}

// The owner is looked up when none is cached or when the security root's generation has moved.
// With generation 7 cached, calls at 7 reuse the pointer, and the first call at 8 looks it up
// again, so a pointer from before a change of users is not used after it. Unprepare need not reset
// the generation, because a null owner already forces the lookup.
TQLXUser* TQLXLocalProcedureManager::Owner() {
  // The routine's own lookup finds the security root anew on every call;
  // a call per row must not pay that.
  const UInt64 generation = security_ != nullptr ? security_->ObjectGeneration() : 0;
  if (owner_ == nullptr || generation != ownerGeneration_) {
    owner_ = Routine()->GetOwner();
    ownerGeneration_ = generation;
  }
  return owner_;
}

TQLXLocalSessionManager& TQLXLocalProcedureManager::Session() const {
  return database_.LocalSession();
}

std::unique_ptr<TQLXParamValues> TQLXLocalProcedureManager::CreateParams() {
  return TQLXValues::Create<TQLXReferencedParamValues>(
      static_cast<TQLXCharacterSet>(Session().GetCharacterSet()));
}

TQLXRoutine* TQLXLocalProcedureManager::Routine() const {
  return routineManager_ != nullptr ? &routineManager_->Routine() : nullptr;
}

TQLXExprToken* TQLXLocalProcedureManager::RoutineTree() const {
  TQLXRoutine* routine = Routine();
  return routine != nullptr ? routine->Statement().Root() : nullptr;
}

// ----- Preparation ---------------------------------------------------------------

void TQLXLocalProcedureManager::Prepare(const std::string& name) {
  // Makes a repeated Prepare start clean. If opening the new routine then fails, routineManager_
  // is still null and the manager stands unprepared.
  Unprepare();
  // Compiling the body prepares the calls in it, which find their database
  // in the installed context.
  TQLXLocalContextScope scope(Evaluator(), context_);
  routineManager_ = &database_.OpenRoutineManager(std::string(), name);
  security_ = SecurityRootOf(*Routine());
  BindParams();
}

// Activations, nodes and Params all refer to the routine's tree or its values, so they are let go
// before the routine is closed.
void TQLXLocalProcedureManager::Unprepare() {
  activations_.clear();
  depth_ = 0;
  owner_ = nullptr;
  security_ = nullptr;
  paramNodes_.clear();
  hasResultParam_ = false;
  Params().Clear();
  TQLXRoutineManager* manager = routineManager_;
  // Cleared before Close, so that a Close that throws still leaves this object unprepared and a
  // second Unprepare does not close the same manager again.
  routineManager_ = nullptr;
  if (manager != nullptr) manager->Close(false, true, true);
}

// For a function with parameters a and b the list becomes a, b, result and hasResultParam_ is
// true; a procedure with the same parameters gives a, b and false. GetResultValue relies on the
// result being last.
void TQLXLocalProcedureManager::CollectParamNodes() {
  paramNodes_.clear();
  hasResultParam_ = false;
  TQLXExprToken* tree = RoutineTree();
  if (tree == nullptr) return;
  if (TQLXExprToken* parameters = tree->Item(riParameters)) {
    for (Int32 i = 0; i < parameters->Count(); ++i)
      if (TQLXExprToken* parameter = parameters->Item(i)) paramNodes_.push_back(parameter);
  }
  const TQLXExprToken* results = tree->Item(riResult);
  if (TQLXExprToken* result = results != nullptr ? results->Item(liResult) : nullptr) {
    paramNodes_.push_back(result);
    hasResultParam_ = true;
  }
}

void TQLXLocalProcedureManager::BindParams() {
  CollectParamNodes();
  activations_.clear();
  depth_ = 0;
  TQLXLocalContextScope scope(Evaluator(), context_);
  // Evaluating a parameter node gives it its value object, which RebindParams then dereferences,
  // so this must come first.
  for (TQLXExprToken* node : paramNodes_) Evaluator().Evaluate(*node);
  RebindParams();
}

void TQLXLocalProcedureManager::RebindParams() {
  TQLXParamValues& params = Params();
  params.Clear();
  for (TQLXExprToken* node : paramNodes_) params.Add(*node->Value());
}

TQLXValue* TQLXLocalProcedureManager::GetResultValue() const {
  return hasResultParam_ ? paramNodes_.back()->Value() : nullptr;
}

// ----- Nested activations ----------------------------------------------------------

TQLXLocalProcedureManager::TActivation& TQLXLocalProcedureManager::PushParamValues() {
  // A slot is made only the first time this depth is reached: three levels of recursion leave
  // three slots, and a later call at the first level takes slot 0 again. Each slot sits behind its
  // own pointer, so the reference returned stays valid when a deeper call grows the vector.
  if (depth_ == activations_.size()) activations_.push_back(std::make_unique<TActivation>());
  TActivation& activation = *activations_[depth_++];
  const std::size_t count = paramNodes_.size();
  activation.Held.resize(count);
  activation.Outer.resize(count);
  activation.Exchanged = 0;
  TQLXStatementEvaluator& evaluator = Evaluator();
  try {
    for (std::size_t i = 0; i < count; ++i) {
      TQLXExprToken& node = *paramNodes_[i];
      // A three-way exchange: the object kept from an earlier run leaves Held, the caller's object
      // moves from the node into Held, and the kept one goes onto the node. Outer notes the
      // caller's object while it is still on the node.
      std::unique_ptr<TQLXValue> own = std::move(activation.Held[i]);
      activation.Outer[i] = node.Value();
      activation.Held[i] = node.TakeValue();
      // Counted straight after the exchange and before the steps that can throw. If the second of
      // three parameters fails, the count is 2 and PopParamValues restores those two nodes,
      // leaving the third untouched.
      ++activation.Exchanged;
      if (own != nullptr) {
        // A fresh parameter: IN values are copied in, the others start NULL.
        own->SetNull(true);
        node.SetValue(std::move(own));
      } else {
        // No object is kept for this parameter, so evaluating the now empty node makes one. Params
        // does not list it yet and has to be rebuilt.
        evaluator.Evaluate(node);
        activation.ParamsCurrent = false;
      }
    }
  } catch (...) {
    PopParamValues();
    throw;
  }
  if (!activation.ParamsCurrent) {
    if (activation.Params == nullptr) activation.Params = CreateParams();
    activation.Params->Clear();
    for (TQLXExprToken* node : paramNodes_) activation.Params->Add(*node->Value());
    activation.ParamsCurrent = true;
  }
  // A body that never sets its return value thus answers NULL, not something left from an earlier
  // run.
  if (TQLXValue* result = GetResultValue()) result->SetNull(true);
  return activation;
}

void TQLXLocalProcedureManager::PopParamValues() {
  if (depth_ == 0) return;
  TActivation& activation = *activations_[--depth_];
  // Only the exchanged nodes are restored, last first. The count is reset afterwards, so the slot
  // holds no claim on the nodes between runs.
  for (std::size_t i = activation.Exchanged; i-- > 0;) {
    TQLXExprToken& node = *paramNodes_[i];
    std::unique_ptr<TQLXValue> own = node.TakeValue();
    node.SetValue(std::move(activation.Held[i]));
    if (node.DataType() != DT_NONE) {
      activation.Held[i] = std::move(own);
    } else {
      // The untyped parameter's object is destroyed at the end of this pass while Params still
      // lists it, so the list is marked for rebuilding at the next push.
      activation.ParamsCurrent = false;
    }
  }
  activation.Exchanged = 0;
}

// Entry i of both spans belongs together: the node and the caller's value for it. In a routine
// that calls itself with n - 1 while its n is 5, the argument reads 5 through this pair and gives
// 4, not the fresh NULL. The spans only view the vectors, so they hold until the activation is
// popped.
TQLXStatementEvaluator::TArgumentRedirects TQLXLocalProcedureManager::Redirects(
    const TActivation& activation) const {
  return {std::span<TQLXExprToken* const>(paramNodes_.data(), activation.Outer.size()),
          std::span<TQLXValue* const>(activation.Outer)};
}

void TQLXLocalProcedureManager::CopyArgumentsIn(const TQLXExprToken& call,
                                                const TActivation& activation) {
  Evaluator().CopyArgumentsIn(call, *activation.Params, Redirects(activation));
}

void TQLXLocalProcedureManager::CopyArgumentsOut(const TQLXExprToken& call,
                                                 const TActivation& activation) {
  Evaluator().CopyArgumentsOut(call, *activation.Params, Redirects(activation));
}

// ----- Execution --------------------------------------------------------------------

TQLXExprToken* TQLXLocalProcedureManager::ResultStatementNode() const {
  TQLXExprToken* tree = RoutineTree();
  const TQLXExprToken* reference = tree != nullptr ? tree->Item(riResultCursor) : nullptr;
  return reference != nullptr ? reference->Binding : nullptr;
}

TQLXCursor* TQLXLocalProcedureManager::TakeResultCursor(TQLXExprToken& statementNode, bool keep) {
  return TakeStatementCursor(statementNode, keep);
}

TQLXCursor* TQLXLocalProcedureManager::RunBody(TQLXParamValues& params) {
  TQLXRoutine& routine = *Routine();
  // Declared before the context scope and so undone after it: the caller becomes the current user
  // again only when the routine's context is gone.
  TQLXOwnerScope owner(Session(), Owner());
  TQLXLocalContextScope scope(Evaluator(), context_);
  // An external routine has no body to evaluate, so it works on params directly and has no result
  // cursor.
  if (routine.Implementation() == ROUTINE_IMPLEMENTATION_EXTERNAL) {
    routine.CallExternalRoutine(params);
    return nullptr;
  }
  TQLXExprToken* tree = RoutineTree();
  if (tree == nullptr) return nullptr;
  TQLXExprToken* statementNode = ResultStatementNode();
  if (statementNode == nullptr) {
    Evaluator().ExecuteRoutineBody(*tree);
    return nullptr;
  }
  // The result cursor's statement value of an activation of this routine
  // that is under way (this run is a recursive call) stays with it: the run
  // declares its own and hands that one out, and the caller's is back on the
  // node afterwards.
  std::unique_ptr<TQLXValue> outer = statementNode->TakeValue();
  TQLXCursor* cursor = nullptr;
  try {
    Evaluator().ExecuteRoutineBody(*tree);
    // Taken while the run's own statement value is still on the node; putting the outer one back
    // first would lose the cursor.
    cursor = TakeResultCursor(*statementNode, !discardResult_);
  } catch (...) {
    // A cursor the failed body opened is handed to nobody.
    try {
      TakeResultCursor(*statementNode, false);
    } catch (...) {
    }
    statementNode->SetValue(std::move(outer));
    throw;
  }
  statementNode->SetValue(std::move(outer));
  return cursor;
}

// The progress run is ended before its elapsed time is read, so the time kept and the time
// reported are the same final figure.
void TQLXLocalProcedureManager::ReportEnd(Int32 phase) {
  TQLXLocalSessionManager& session = Session();
  session.EndProgress();
  executionTime_ = session.ProgressObject().GetElapsed();
  session.StatementStatus(phase, Routine()->Statement().GetDescription(), 0, false,
                          executionTime_, true);
}

TQLXCursor* TQLXLocalProcedureManager::Execute() {
  executionTime_ = 0;
  TQLXLocalSessionManager& session = Session();
  bool started = false;
  TQLXCursor* cursor = nullptr;
  try {
    if (routineManager_ == nullptr)
      throw EQLXRuntimeError("The procedure was executed before it was prepared");
    if (!nested_) {
      session.StatementStatus(STATUS_START, Routine()->Statement().GetDescription(), 0, false, 0,
                              false);
      session.BeginProgress();
      started = true;
    }
    // A nested run's parameters are its innermost activation's.
    cursor = RunBody(depth_ > 0 ? *activations_[depth_ - 1]->Params : Params());
    if (started) {
      // Cleared before the report, so that a failure inside ReportEnd does not make the handler
      // below report a second end.
      started = false;
      ReportEnd(STATUS_DONE);
    }
    return cursor;
  } catch (const std::exception& error) {
    // The cursor is set here only when the body succeeded and the end report failed. The caller
    // will never receive it, so it is freed in the database.
    if (cursor != nullptr) database_.FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
    if (started) {
      try {
        ReportEnd(STATUS_INCOMPLETE);
      } catch (...) {
        // The body's error is the one reported.
      }
    }
    session.LogError(error, REQUEST_EXECUTE_PROCEDURE);
    throw;
  }
}

// ----- Callbacks ------------------------------------------------------------------------

bool TQLXLocalProcedureManager::DoProgress(Int32 percent) { return Session().Progress(percent); }

void TQLXLocalProcedureManager::DoStatusMessage(const std::string& text) {
  // Sent from inside the run's own progress run.
  Session().StatusMessage(text, true);
}

void TQLXLocalProcedureManager::DoLogMessage(const std::string& text) {
  Session().LogMessage(text);
}

}  // namespace qlx
