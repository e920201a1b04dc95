/*
 * Connects a session with the execution layer through one registered factory, which makes
 * expression evaluators, evaluator contexts and execution services. Order matters: the services
 * are built on the evaluator that the session already holds, so the session must have been given
 * one of this layer's evaluators before it asks for them. Requests for statements, procedures,
 * scripts, table cursors and view queries throw a runtime error that names what was asked for.
 */
#include "qlxlocalexec.h"

#include "qlxerror.h"
#include "qlxlocaldbmgr.h"
#include "qlxlocalsession.h"
#include "qlxprocmgr.h"
#include "qlxscriptmgr.h"
#include "qlxstmtmgr.h"

namespace qlx {

namespace {

// The argument must be a plural that can start the sentence: "Scripts" gives "Scripts are not
// available in this build of the engine". Since it never returns, the callers need no return value
// after it.
[[noreturn]] void RaiseNotAvailable(const char* what) {
  throw EQLXRuntimeError(std::string(what) + " are not available in this build of the engine");
}

}  // namespace

// The callbacks hold the session by reference, so the session must outlive this context and any
// copy of its callbacks. Only the progress callback passes an answer of the session back to the
// caller.
TQLXSessionEvaluatorContext::TQLXSessionEvaluatorContext(TQLXLocalSessionManager& session) {
  context_.OnProgress = [&session](Int32 percent) { return session.Progress(percent); };
  context_.OnStatusMessage = [&session](const std::string& text) { session.StatusMessage(text); };
  context_.OnLogMessage = [&session](const std::string& text) { session.LogMessage(text); };
}

std::unique_ptr<TQLXCursor> TQLXLocalExecServices::CreateTableCursor(TQLXVirtualTableManager&,
                                                                     const std::string&, bool,
                                                                     bool, bool) {
  RaiseNotAvailable("Table cursors");
}

std::unique_ptr<TQLXViewQuery> TQLXLocalExecServices::CreateViewQuery(TQLXViewManager&,
                                                                      TQLXView&) {
  RaiseNotAvailable("View queries");
}

// The character set arrives as a plain integer and is cast without a range check, so the caller
// must pass a value of TQLXCharacterSet.
std::unique_ptr<TQLXSessionExecObject> TQLXLocalSessionExec::CreateEvaluator(
    TQLXLocalSessionManager&, Int32 characterSet, bool standardNullBehavior) {
  return std::make_unique<TQLXLocalExprEvaluator>(static_cast<TQLXCharacterSet>(characterSet),
                                                  standardNullBehavior);
}

std::unique_ptr<TQLXSessionExecObject> TQLXLocalSessionExec::CreateEvaluatorContext(
    TQLXLocalSessionManager& session) {
  return std::make_unique<TQLXSessionEvaluatorContext>(session);
}

std::unique_ptr<TQLXExecServices> TQLXLocalSessionExec::CreateExecServices(
    TQLXLocalDatabaseManager& database) {
  // The cast gives null when the session has no evaluator and also when it holds one of another
  // class; both cases end in the same error below.
  auto* evaluator = dynamic_cast<TQLXLocalExprEvaluator*>(database.LocalSession().Evaluator());
  if (evaluator == nullptr)
    throw EQLXRuntimeError("The session has no evaluator of the execution layer");
  return std::make_unique<TQLXLocalExecServices>(*evaluator);
}

std::unique_ptr<TQLXStatementManager> TQLXLocalSessionExec::CreateStatementManager(
    TQLXLocalDatabaseManager&) {
  RaiseNotAvailable("Statements");
}
void TQLXLocalSessionExec::PrepareStatement(TQLXStatementManager&, const std::string&, Int32,
                                            Int32) {
  RaiseNotAvailable("Statements");
}
std::unique_ptr<TQLXProcedureManager> TQLXLocalSessionExec::CreateProcedureManager(
    TQLXLocalDatabaseManager&) {
  RaiseNotAvailable("Procedures");
}
void TQLXLocalSessionExec::PrepareProcedure(TQLXProcedureManager&, const std::string&) {
  RaiseNotAvailable("Procedures");
}
std::unique_ptr<TQLXScriptManager> TQLXLocalSessionExec::CreateScriptManager(
    TQLXLocalDatabaseManager&) {
  RaiseNotAvailable("Scripts");
}
void TQLXLocalSessionExec::PrepareScript(TQLXScriptManager&, const std::string&) {
  RaiseNotAvailable("Scripts");
}

// The static factory is built on the first call and lives until the program ends, so the
// registered pointer stays valid. Repeated calls register the same object again.
TQLXSessionExecFactory* RegisterLocalSessionExec() {
  static TQLXLocalSessionExec factory;
  return RegisterSessionExecFactory(&factory);
}

}  // namespace qlx
