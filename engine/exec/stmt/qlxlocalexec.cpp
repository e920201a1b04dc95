/*
 * Ties sessions to the execution layer: a single process-wide factory is registered, and sessions
 * ask it for their evaluator, their context, and the services, statements, procedures and scripts
 * of a database. What it makes for a database works with the evaluator of that database's session,
 * so the creators of services and statements look it up there and refuse one of another type.
 * Statements, procedures and scripts take two calls: a Create without text, then a Prepare on the
 * same object, which is cast back to the local type made here.
 */
#include "qlxlocalexec.h"

#include "qlxerror.h"
#include "qlxindexedcursor.h"
#include "qlxlocaldbmgr.h"
#include "qlxlocalstmtmgr.h"
#include "qlxlocalprocmgr.h"
#include "qlxlocalsession.h"
#include "qlxprocmgr.h"
#include "qlxlocalscriptmgr.h"
#include "qlxscriptmgr.h"
#include "qlxstmtmgr.h"
#include "qlxviewquery.h"

namespace qlx {

// The callbacks hold session by reference, so the session must outlive the returned listeners. The
// progress callback hands the session's answer back to the evaluation.
std::shared_ptr<const TQLXEvaluatorListeners> SessionListeners(TQLXLocalSessionManager& session) {
  return std::make_shared<const TQLXEvaluatorListeners>(TQLXEvaluatorListeners{
      [&session](Int32 percent) { return session.Progress(percent); },
      [&session](const std::string& text) { session.StatusMessage(text); },
      [&session](const std::string& text) { session.LogMessage(text); }});
}

TQLXSessionEvaluatorContext::TQLXSessionEvaluatorContext(TQLXLocalSessionManager& session) {
  context_.Listeners = SessionListeners(session);
}

std::unique_ptr<TQLXCursor> TQLXLocalExecServices::CreateTableCursor(
    TQLXVirtualTableManager& manager, const std::string& tableName, bool readOnly, bool indexed,
    bool exclusive) {
  std::unique_ptr<TQLXLocalCursor> cursor;
  if (indexed) {
    cursor = std::make_unique<TQLXIndexedLocalCursor>(
        manager, TQLXCursorAccess{.Exclusive = exclusive, .ReadOnly = readOnly}, tableName);
  } else {
    cursor = std::make_unique<TQLXLocalCursor>(
        manager, TQLXCursorAccess{.Exclusive = exclusive, .ReadOnly = readOnly}, tableName);
  }
  cursor->Open();
  cursor->BuildCursorColumns();
  if (indexed) {
    // A negative answer means the table has no primary key, and then no index is set here. Index 0
    // is a real index, hence the test for >= 0.
    const Int32 primaryKey = cursor->Indexes().FindIndexOfType(INDEX_TYPE_PRIMARY_KEY);
    if (primaryKey >= 0) cursor->SetActiveIndex(primaryKey);
  }
  // Only a cursor made whole holds the open its caller took on the manager;
  // otherwise the caller gives it back.
  cursor->TakeManagerOpen();
  return cursor;
}

std::unique_ptr<TQLXViewQuery> TQLXLocalExecServices::CreateViewQuery(TQLXViewManager& manager,
                                                                      TQLXView&) {
  // Services built with the default null database can make table cursors but no view queries.
  if (database_ == nullptr) throw EQLXRuntimeError("A view's query needs the view's database");
  return std::make_unique<TQLXViewQueryManager>(evaluator_, manager, *database_);
}

std::unique_ptr<TQLXSessionExecObject> TQLXLocalSessionExec::CreateEvaluator(
    TQLXLocalSessionManager&, Int32 characterSet, bool standardNullBehavior) {
  return std::make_unique<TQLXStatementEvaluator>(static_cast<TQLXCharacterSet>(characterSet),
                                                  standardNullBehavior);
}

std::unique_ptr<TQLXSessionExecObject> TQLXLocalSessionExec::CreateEvaluatorContext(
    TQLXLocalSessionManager& session) {
  return std::make_unique<TQLXSessionEvaluatorContext>(session);
}

std::unique_ptr<TQLXExecServices> TQLXLocalSessionExec::CreateExecServices(
    TQLXLocalDatabaseManager& database) {
  // The cast gives null both for a session without an evaluator and for one whose evaluator is of
  // another type, so the one test covers both.
  auto* evaluator = dynamic_cast<TQLXStatementEvaluator*>(database.LocalSession().Evaluator());
  if (evaluator == nullptr)
    throw EQLXRuntimeError("The session has no evaluator of the execution layer");
  return std::make_unique<TQLXLocalExecServices>(*evaluator, &database);
}

std::unique_ptr<TQLXStatementManager> TQLXLocalSessionExec::CreateStatementManager(
    TQLXLocalDatabaseManager& database) {
  // Checked here so that the manager never stands without an evaluator.
  if (dynamic_cast<TQLXStatementEvaluator*>(database.LocalSession().Evaluator()) == nullptr)
    throw EQLXRuntimeError("The session has no evaluator of the execution layer");
  return std::make_unique<TQLXLocalStatementManager>(database);
}
void TQLXLocalSessionExec::PrepareStatement(TQLXStatementManager& statement,
                                            const std::string& sql, Int32 errorLine,
                                            Int32 errorColumn) {
  // The cast needs a statement made by CreateStatementManager. The error position goes in first so
  // that it is already set when Prepare meets an error in sql.
  auto& local = static_cast<TQLXLocalStatementManager&>(statement);
  local.SetErrorPosition(errorLine, errorColumn);
  local.Prepare(sql);
}
std::unique_ptr<TQLXProcedureManager> TQLXLocalSessionExec::CreateProcedureManager(
    TQLXLocalDatabaseManager& database) {
  return std::make_unique<TQLXLocalProcedureManager>(database);
}
void TQLXLocalSessionExec::PrepareProcedure(TQLXProcedureManager& procedure,
                                            const std::string& name) {
  static_cast<TQLXLocalProcedureManager&>(procedure).Prepare(name);
}
std::unique_ptr<TQLXScriptManager> TQLXLocalSessionExec::CreateScriptManager(
    TQLXLocalDatabaseManager& database) {
  return std::make_unique<TQLXLocalScriptManager>(database);
}
void TQLXLocalSessionExec::PrepareScript(TQLXScriptManager& script, const std::string& scriptText) {
  static_cast<TQLXLocalScriptManager&>(script).Prepare(scriptText);
}

TQLXSessionExecFactory* RegisterLocalSessionExec() {
  // Built on the first call and kept until the process ends, so the registered pointer stays valid
  // for the sessions that use it. Calling this twice in a row answers this same factory the second
  // time.
  static TQLXLocalSessionExec factory;
  return RegisterSessionExecFactory(&factory);
}

}  // namespace qlx
