// What a session asks of the execution layer, which sits above it: the
// execution layer registers one factory per process, and the session makes
// its evaluator and evaluation context through it. The session owns what the
// factory makes but sees it only as a TQLXSessionExecObject; the execution
// layer casts back to its own classes. A database of the session makes
// through it the services its table managers use (evaluator, cursors, view
// queries) and its statement, procedure and script managers, and has them
// prepared.
//
// With no factory registered (programs and tests that link no execution
// layer) a session runs without an evaluator, and a database prepares no SQL.
//
// Thread safety: registration is atomic; register before sessions start.
#pragma once

#include <memory>
#include <string>

#include "qlxtypes.h"

namespace qlx {

class TQLXExecServices;
class TQLXLocalDatabaseManager;
class TQLXLocalSessionManager;
class TQLXProcedureManager;
class TQLXScriptManager;
class TQLXStatementManager;

class TQLXSessionExecObject {
 public:
  virtual ~TQLXSessionExecObject() = default;
};

class TQLXSessionExecFactory {
 public:
  virtual ~TQLXSessionExecFactory() = default;
  // The session's evaluator, for its character set and NULL behaviour.
  virtual std::unique_ptr<TQLXSessionExecObject> CreateEvaluator(
      TQLXLocalSessionManager& session, Int32 characterSet, bool standardNullBehavior) = 0;
  // The session-level evaluation context; its progress, status and log
  // callbacks go to the session's Progress, StatusMessage and LogMessage.
  virtual std::unique_ptr<TQLXSessionExecObject> CreateEvaluatorContext(
      TQLXLocalSessionManager& session) = 0;

  // The execution services of database's schema-object managers.
  virtual std::unique_ptr<TQLXExecServices> CreateExecServices(
      TQLXLocalDatabaseManager& database) = 0;
  // New managers of database, not yet prepared; the database registers each
  // before it asks for the preparation, which raises what compiling raises.
  virtual std::unique_ptr<TQLXStatementManager> CreateStatementManager(
      TQLXLocalDatabaseManager& database) = 0;
  // errorLine, errorColumn (0: none): the position compile errors report.
  virtual void PrepareStatement(TQLXStatementManager& statement, const std::string& sql,
                                Int32 errorLine, Int32 errorColumn) = 0;
  virtual std::unique_ptr<TQLXProcedureManager> CreateProcedureManager(
      TQLXLocalDatabaseManager& database) = 0;
  virtual void PrepareProcedure(TQLXProcedureManager& procedure, const std::string& name) = 0;
  virtual std::unique_ptr<TQLXScriptManager> CreateScriptManager(
      TQLXLocalDatabaseManager& database) = 0;
  virtual void PrepareScript(TQLXScriptManager& script, const std::string& scriptText) = 0;
};

// Not owned; nil unregisters. Returns the factory registered before.
TQLXSessionExecFactory* RegisterSessionExecFactory(TQLXSessionExecFactory* factory);
TQLXSessionExecFactory* SessionExecFactory();

}  // namespace qlx
