// The execution layer as a local session sees it: the factory this layer
// registers with the session (RegisterLocalSessionExec), which makes the
// session's one evaluator and context, and the execution services its
// databases' table managers use, whose evaluator is the session's.
//
// Table cursors are local cursors (indexed ones with the primary key active
// when the table has one); a view's query is a view query manager of the
// view's database. A prepared statement is a local statement manager and a
// procedure a local procedure manager; the script manager arrives with its
// manager, and until then asking for one raises EQLXRuntimeError.
//
// Thread safety: register before sessions start.
#pragma once

#include <memory>

#include "qlxevaluator.h"
#include "qlxexecfactory.h"
#include "qlxstmteval.h"

namespace qlx {

// Listeners that send an evaluation's progress, status and log notices to
// session.
std::shared_ptr<const TQLXEvaluatorListeners> SessionListeners(TQLXLocalSessionManager& session);

// The session-level context: its progress, status and log callbacks go to
// the session.
class TQLXSessionEvaluatorContext : public TQLXSessionExecObject {
 public:
  explicit TQLXSessionEvaluatorContext(TQLXLocalSessionManager& session);
  TQLXLocalEvaluatorContext& Context() { return context_; }

 private:
  TQLXLocalEvaluatorContext context_;
};

class TQLXLocalExecServices : public TQLXExecServices {
 public:
  // The services of database (nil: no view queries).
  explicit TQLXLocalExecServices(TQLXStatementEvaluator& evaluator,
                                 TQLXLocalDatabaseManager* database = nullptr)
      : evaluator_(evaluator), database_(database) {}
  TQLXEvaluator& Evaluator() override { return evaluator_; }
  std::unique_ptr<TQLXCursor> CreateTableCursor(TQLXVirtualTableManager& manager,
                                                const std::string& tableName, bool readOnly,
                                                bool indexed, bool exclusive) override;
  std::unique_ptr<TQLXViewQuery> CreateViewQuery(TQLXViewManager& manager,
                                                 TQLXView& view) override;

 private:
  TQLXStatementEvaluator& evaluator_;
  TQLXLocalDatabaseManager* database_;
};

class TQLXLocalSessionExec : public TQLXSessionExecFactory {
 public:
  std::unique_ptr<TQLXSessionExecObject> CreateEvaluator(TQLXLocalSessionManager& session,
                                                         Int32 characterSet,
                                                         bool standardNullBehavior) override;
  std::unique_ptr<TQLXSessionExecObject> CreateEvaluatorContext(
      TQLXLocalSessionManager& session) override;
  // Raises EQLXRuntimeError when the database's session has no evaluator
  // of this layer (it started before the registration).
  std::unique_ptr<TQLXExecServices> CreateExecServices(
      TQLXLocalDatabaseManager& database) override;
  std::unique_ptr<TQLXStatementManager> CreateStatementManager(
      TQLXLocalDatabaseManager& database) override;
  void PrepareStatement(TQLXStatementManager& statement, const std::string& sql,
                        Int32 errorLine, Int32 errorColumn) override;
  std::unique_ptr<TQLXProcedureManager> CreateProcedureManager(
      TQLXLocalDatabaseManager& database) override;
  void PrepareProcedure(TQLXProcedureManager& procedure, const std::string& name) override;
  std::unique_ptr<TQLXScriptManager> CreateScriptManager(
      TQLXLocalDatabaseManager& database) override;
  void PrepareScript(TQLXScriptManager& script, const std::string& scriptText) override;
};

// Registers this layer's factory for the process; returns the one registered
// before.
TQLXSessionExecFactory* RegisterLocalSessionExec();

}  // namespace qlx
