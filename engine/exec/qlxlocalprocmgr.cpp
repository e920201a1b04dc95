/*
 * Runs one prepared routine of the open database, for a client or as a call inside SQL. Prepare
 * opens the routine and evaluates its parameter nodes, and Params then refers to the value objects
 * those nodes hold, so it has to be rebuilt whenever they are exchanged. Execute runs the body as
 * the routine's owner, with this manager's context installed. For a nested call the order around
 * Execute is push, copy in, run, copy out, pop, because the copies work on the fresh values that
 * exist only between push and pop.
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

namespace qlx {

namespace {

// The owner of the routine is the current user for the scope; the caller is
// again when it ends, however it ends.
class TQLXOwnerScope {
 public:
  TQLXOwnerScope(TQLXLocalSessionManager& session, TQLXUser* owner) : session_(session) {
    session_.PushCurrentUser();
    session_.SetCurrentUser(owner);
  }
  ~TQLXOwnerScope() { session_.PopCurrentUser(); }
  TQLXOwnerScope(const TQLXOwnerScope&) = delete;
  TQLXOwnerScope& operator=(const TQLXOwnerScope&) = delete;

 private:
  TQLXLocalSessionManager& session_;
};

}  // namespace

TQLXLocalProcedureManager::TQLXLocalProcedureManager(TQLXLocalDatabaseManager& database)
    : database_(database) {
  context_.SetDatabaseManager(&database);
  context_.Database = &database;
  // The callbacks capture this, and a copy of the context carries them along, so no copy may be
  // used once the manager is gone.
  context_.OnProgress = [this](Int32 percent) { return DoProgress(percent); };
  context_.OnStatusMessage = [this](const std::string& text) { DoStatusMessage(text); };
  context_.OnLogMessage = [this](const std::string& text) { DoLogMessage(text); };
}

TQLXLocalProcedureManager::~TQLXLocalProcedureManager() {
  try {
    Unprepare();
  } catch (const std::exception& error) {
    // Logging can throw as well, and an exception that leaves a destructor ends the program.
    try {
      Session().LogError(error, REQUEST_FREE_PROCEDURE);
    } catch (...) {
    }
  }
}

// The cast is unchecked: the database's executor has to hold a TQLXLocalExprEvaluator.
TQLXLocalExprEvaluator& TQLXLocalProcedureManager::Evaluator() const {
  return static_cast<TQLXLocalExprEvaluator&>(database_.Exec().Evaluator());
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
  if (routine == nullptr || routine->Implementation() != ROUTINE_IMPLEMENTATION_SQL) return nullptr;
  return routine->Statement().Root();
}

// ----- Preparation ---------------------------------------------------------------

void TQLXLocalProcedureManager::Prepare(const std::string& name) {
  Unprepare();
  // Compiling the body prepares the calls in it, which find their database
  // in the installed context.
  TQLXLocalContextScope scope(Evaluator(), context_);
  // Set before BindParams, which reaches the parameter nodes through it. If binding throws, the
  // routine stays open until the next Unprepare.
  routineManager_ = &database_.OpenRoutineManager(std::string(), name);
  BindParams();
}

void TQLXLocalProcedureManager::Unprepare() {
  // The node list and Params point into the routine's tree, so both are emptied before the routine
  // is closed.
  paramNodes_.clear();
  hasResultParam_ = false;
  Params().Clear();
  TQLXRoutineManager* manager = routineManager_;
  // Cleared before Close, so that a Close that throws is not repeated on the same manager by the
  // next Prepare or the destructor.
  routineManager_ = nullptr;
  if (manager != nullptr) manager->Close(false, true, true);
}

void TQLXLocalProcedureManager::CollectParamNodes() {
  paramNodes_.clear();
  hasResultParam_ = false;
  TQLXExprToken* tree = RoutineTree();
  if (tree == nullptr) return;
  // A missing item is skipped, so the list holds no nil node and its users need no check.
  if (TQLXExprToken* parameters = tree->Item(riParameters)) {
    for (Int32 i = 0; i < parameters->Count(); ++i)
      if (TQLXExprToken* parameter = parameters->Item(i)) paramNodes_.push_back(parameter);
  }
  const TQLXExprToken* results = tree->Item(riResult);
  if (TQLXExprToken* result = results != nullptr ? results->Item(liResult) : nullptr) {
    // The result goes last because GetResultValue takes the back of the list: a function with two
    // parameters gives three nodes, its result at index 2.
    paramNodes_.push_back(result);
    hasResultParam_ = true;
  }
}

void TQLXLocalProcedureManager::BindParams() {
  CollectParamNodes();
  // Installed here as well because BindParams can be called on its own, outside Prepare.
  TQLXLocalContextScope scope(Evaluator(), context_);
  for (TQLXExprToken* node : paramNodes_) Evaluator().Evaluate(*node);
  RebindParams();
}

// Each node must already have been evaluated, since its value is dereferenced unchecked.
void TQLXLocalProcedureManager::RebindParams() {
  TQLXParamValues& params = Params();
  params.Clear();
  for (TQLXExprToken* node : paramNodes_) params.Add(*node->Value());
}

TQLXValue* TQLXLocalProcedureManager::GetResultValue() const {
  return hasResultParam_ ? paramNodes_.back()->Value() : nullptr;
}

// ----- Nested activations ----------------------------------------------------------

void TQLXLocalProcedureManager::PushParamValues(TActivation& activation) {
  activation.Outer.clear();
  TQLXLocalExprEvaluator& evaluator = Evaluator();
  try {
    for (TQLXExprToken* node : paramNodes_) {
      // Recorded before the stash, while the node still has the caller's object. The size of Outer
      // also tells PopParamValues how far to go back: if Evaluate throws on the third node, Outer
      // has three entries and nodes 2, 1 and 0 are restored.
      activation.Outer.push_back(node->Value());
      evaluator.StashValue(*node);
      evaluator.Evaluate(*node);
    }
  } catch (...) {
    // What was stashed goes back, so that the stash stays paired.
    PopParamValues(activation);
    throw;
  }
  if (TQLXValue* result = GetResultValue()) result->SetNull(true);
  // Until this call Params still refers to the caller's objects.
  RebindParams();
}

void TQLXLocalProcedureManager::PopParamValues(TActivation& activation) {
  TQLXLocalExprEvaluator& evaluator = Evaluator();
  // Restores in the reverse of the order in which PushParamValues stashed.
  for (std::size_t i = activation.Outer.size(); i-- > 0;) evaluator.RestoreValue(*paramNodes_[i]);
  activation.Outer.clear();
  RebindParams();
}

// Pairs node i with the caller's value i. The spans only view the two vectors, so the result is
// good only while neither changes. For an activation that was not pushed both are empty and
// nothing is redirected.
TQLXLocalExprEvaluator::TArgumentRedirects TQLXLocalProcedureManager::Redirects(
    const TActivation& activation) const {
  return {std::span<TQLXExprToken* const>(paramNodes_.data(), activation.Outer.size()),
          std::span<TQLXValue* const>(activation.Outer)};
}

void TQLXLocalProcedureManager::CopyArgumentsIn(const TQLXExprToken& call,
                                                const TActivation& activation) {
  Evaluator().CopyArgumentsIn(call, Params(), Redirects(activation));
}

void TQLXLocalProcedureManager::CopyArgumentsOut(const TQLXExprToken& call,
                                                 const TActivation& activation) {
  Evaluator().CopyArgumentsOut(call, Params(), Redirects(activation));
}

// ----- Execution --------------------------------------------------------------------

void TQLXLocalProcedureManager::RunBody() {
  TQLXRoutine& routine = *Routine();
  // Declared before the context scope, so on leaving the context goes first and the caller becomes
  // the current user after it.
  TQLXOwnerScope owner(Session(), routine.GetOwner());
  TQLXLocalContextScope scope(Evaluator(), context_);
  if (routine.Implementation() == ROUTINE_IMPLEMENTATION_EXTERNAL) {
    routine.CallExternalRoutine(Params());
  } else if (TQLXExprToken* tree = RoutineTree()) {
    Evaluator().ExecuteRoutineBody(*tree);
  }
}

void TQLXLocalProcedureManager::ReportEnd(Int32 phase) {
  TQLXLocalSessionManager& session = Session();
  session.EndProgress();
  // Read after the progress run has ended and before the status that carries it. A failed client
  // run comes through here too and so has a time.
  executionTime_ = session.ProgressObject().GetElapsed();
  session.StatementStatus(phase, Routine()->Statement().GetDescription(), 0, false,
                          executionTime_, true);
}

TQLXCursor* TQLXLocalProcedureManager::Execute() {
  // Reset first, so that a nested run, or one that fails before it starts, does not show the time
  // of the run before.
  executionTime_ = 0;
  TQLXLocalSessionManager& session = Session();
  bool started = false;
  try {
    // Thrown inside the try so that it is logged like other failures; started is still false, so
    // the handler does not reach ReportEnd, which needs a routine.
    if (routineManager_ == nullptr)
      throw EQLXRuntimeError("The procedure was executed before it was prepared");
    if (!nested_) {
      session.StatementStatus(STATUS_START, Routine()->Statement().GetDescription(), 0, false, 0,
                              false);
      session.BeginProgress();
      // Set only when the progress run is open, so the handler ends nothing that was not begun.
      started = true;
    }
    RunBody();
    if (started) {
      // Cleared before the report: if ReportEnd threw with it still set, the handler would report
      // a second end.
      started = false;
      ReportEnd(STATUS_DONE);
    }
    return nullptr;
  } catch (const std::exception& error) {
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
