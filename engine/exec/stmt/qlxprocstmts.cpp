// The statements that occur only inside a body: conditionals and loops,
// CALL, dynamic SQL (PREPARE, EXECUTE, EXECUTE IMMEDIATE, UNPREPARE), the
// transaction statements, USE, and the three message statements. The
// declared cursors' statements are in qlxprocstmts_cursor.cpp.
//
// A loop's body hands back a LEAVE or ITERATE bound to the loop: LEAVE ends
// the loop, ITERATE goes round again. WHILE and REPEAT test their condition
// afresh after an ITERATE, as after a pass that ran to its end: reusing the
// value the condition kept would make a WHILE endless and let an earlier run
// of a REPEAT decide the first pass of this one.
#include <memory>
#include <string>

#include "qlxcatalog.h"
#include "qlxcursor.h"
#include "qlxdbmgr.h"
#include "qlxerror.h"
#include "qlxexprtree.h"
#include "qlxlocaldbmgr.h"
#include "qlxlocalsession.h"
#include "qlxlocalstmtmgr.h"
#include "qlxroutinevalue.h"
#include "qlxstmteval.h"
#include "qlxstmtmgr.h"
#include "qlxstmtvalue.h"
#include "qlxstring.h"
#include "qlxstrutil.h"

namespace qlx {

namespace {

// The position a dynamic text's errors report: its expression's first
// operand in the body's text.
void TextPosition(TQLXExprToken& text, Int32& line, Int32& column) {
  const TQLXExprToken* first = ExprFirstOperandToken(&text);
  if (first == nullptr) first = &text;
  line = first->Line;
  column = first->Column;
}

// Prepares sql in database as a statement the caller owns, not listed among
// the database's objects.
std::unique_ptr<TQLXStatementManager> PrepareOwnStatement(TQLXLocalDatabaseManager& database,
                                                          const std::string& sql, Int32 line,
                                                          Int32 column) {
  TQLXStatementManager* made = database.PrepareStatementEx(sql, line, column);
  std::unique_ptr<TQLXHandleObject> owned =
      database.TakeObject(TQLXDatabaseObjectKind::Statement, made);
  if (owned == nullptr) throw EQLXRuntimeError("The prepared statement is not the database's");
  owned.release();
  return std::unique_ptr<TQLXStatementManager>(made);
}

}  // namespace

bool TQLXStatementEvaluator::StoppingRun() const {
  return RunStopping();
}

bool TQLXStatementEvaluator::ConditionHolds(TQLXExprToken& condition) {
  EvaluateCondition(condition);
  const TQLXValue* value = condition.Value();
  // NULL counts as FALSE.
  return value != nullptr && !value->IsNull() && value->GetAsBoolean();
}

TQLXDatabaseManager& TQLXStatementEvaluator::CurrentDatabase() {
  const TQLXLocalEvaluatorContext* context = CurrentContext();
  if (context == nullptr || context->CurrentDatabaseManager == nullptr)
    throw EQLXRuntimeError("A statement of a body runs without a database");
  return *context->CurrentDatabaseManager;
}

// ----- Conditionals and loops ----------------------------------------------------

TQLXExprToken* TQLXStatementEvaluator::ExecuteConditional(TQLXExprToken& statement) {
  TQLXExprToken* conditions = statement.Item(prConditions);
  TQLXExprToken* bodies = statement.Item(prBodies);
  if (conditions == nullptr || bodies == nullptr) return nullptr;
  for (Int32 i = 0; i < conditions->Count(); ++i) {
    TQLXExprToken* condition = conditions->Item(i);
    if (condition != nullptr) {
      const bool holds = ConditionHolds(*condition);
      if (StoppingRun()) return nullptr;
      if (!holds) continue;
    }
    TQLXExprToken* body = bodies->Item(i);
    return body != nullptr ? ExecuteBlock(*body) : nullptr;
  }
  return nullptr;
}

bool TQLXStatementEvaluator::RunLoopBody(TQLXExprToken& loop, TQLXExprToken& body,
                                         TQLXExprToken*& outcome) {
  TQLXExprToken* result = ExecuteBlock(body);
  outcome = result;
  if (StoppingRun()) return false;
  if (result != nullptr && result->Binding != &loop) return false;
  // Nil, or an ITERATE or LEAVE bound here: only ITERATE goes on.
  outcome = nullptr;
  return result == nullptr || result->Op == psIterate;
}

TQLXExprToken* TQLXStatementEvaluator::ExecuteLoop(TQLXExprToken& statement) {
  TQLXExprToken* body = statement.Item(prLoopBody);
  TQLXExprToken* outcome = nullptr;
  if (body != nullptr)
    while (RunLoopBody(statement, *body, outcome)) {
    }
  return outcome;
}

TQLXExprToken* TQLXStatementEvaluator::ExecuteWhile(TQLXExprToken& statement) {
  TQLXExprToken* condition = statement.Item(prWhileCondition);
  TQLXExprToken* body = statement.Item(prWhileBody);
  TQLXExprToken* outcome = nullptr;
  if (condition == nullptr || body == nullptr) return nullptr;
  while (ConditionHolds(*condition) && !StoppingRun())
    if (!RunLoopBody(statement, *body, outcome)) return outcome;
  return nullptr;
}

TQLXExprToken* TQLXStatementEvaluator::ExecuteRepeat(TQLXExprToken& statement) {
  TQLXExprToken* body = statement.Item(prLoopBody);
  TQLXExprToken* condition = statement.Item(prRepeatCondition);
  TQLXExprToken* outcome = nullptr;
  if (body == nullptr || condition == nullptr) return nullptr;
  do {
    if (!RunLoopBody(statement, *body, outcome)) return outcome;
  } while (!ConditionHolds(*condition) && !StoppingRun());
  return nullptr;
}

// ----- Calls -------------------------------------------------------------------------

TQLXExprToken* TQLXStatementEvaluator::ExecuteCall(TQLXExprToken& statement) {
  TQLXExprToken* call = statement.Item(prCall);
  if (call == nullptr) return nullptr;
  if (call->Value() == nullptr) PrepareTokenValue(*call);
  if (auto* routine = dynamic_cast<TQLXRoutineValue*>(call->Value()))
    if (!routine->Prepared()) routine->Prepare();
  EvaluateRoutineCall(*call);
  return nullptr;
}

// ----- Dynamic SQL -----------------------------------------------------------------

TQLXStatementValue& TQLXStatementEvaluator::StatementValueOf(const TQLXExprToken& reference) {
  const TQLXExprToken* declaration = reference.Binding;
  if (declaration != nullptr && declaration->Kind == nkCursorDeclaration)
    declaration = declaration->Item(cuStatement);
  auto* value = declaration != nullptr ? dynamic_cast<TQLXStatementValue*>(declaration->Value())
                                       : nullptr;
  if (value == nullptr)
    throw EQLXRuntimeError("The statement " + reference.Name + " is not declared in this block");
  return *value;
}

TQLXExprToken* TQLXStatementEvaluator::ExecutePrepare(TQLXExprToken& statement) {
  TQLXExprToken* reference = statement.Item(prStatement);
  TQLXExprToken* text = statement.Item(prPreparedText);
  if (reference == nullptr || text == nullptr) return nullptr;
  Int32 line = 0;
  Int32 column = 0;
  TextPosition(*text, line, column);
  const std::string sql = Operand(text).GetAsString();
  StatementValueOf(*reference).Prepare(sql, line, column);
  return nullptr;
}

TQLXExprToken* TQLXStatementEvaluator::ExecuteUnprepare(TQLXExprToken& statement) {
  if (TQLXExprToken* reference = statement.Item(prStatement))
    StatementValueOf(*reference).Unprepare();
  return nullptr;
}

// EXECUTE and OPEN.
TQLXExprToken* TQLXStatementEvaluator::ExecuteDeclaredStatement(TQLXExprToken& statement) {
  TQLXExprToken* reference = statement.Item(prStatement);
  if (reference == nullptr) return nullptr;
  TQLXExprToken* arguments = statement.Item(prUsing);
  if (arguments != nullptr) EvaluateItems(*arguments);
  StatementValueOf(*reference).Execute(arguments, reference->Line, reference->Column);
  return nullptr;
}

TQLXExprToken* TQLXStatementEvaluator::ExecuteImmediate(TQLXExprToken& statement) {
  TQLXExprToken* text = statement.Item(prStatementText);
  if (text == nullptr) return nullptr;
  Int32 line = 0;
  Int32 column = 0;
  TextPosition(*text, line, column);
  std::string sql = Operand(text).GetAsString();
  TQLXExprToken* arguments = statement.Item(prUsing);
  if (arguments != nullptr) EvaluateItems(*arguments);
  TQLXLocalDatabaseManager* database = immediateDatabase_.Cast(&CurrentDatabase());
  if (database == nullptr) throw EQLXRuntimeError("EXECUTE IMMEDIATE needs a local database");
  // The same text runs again on the statement compiled for its last run,
  // checked against the catalog first. Compile errors carry the text's
  // position and go out as they are.
  std::unique_ptr<TQLXStatementManager> prepared = database->TakeCachedStatement(sql);
  TQLXLocalStatementManager* local = immediateStatement_.Cast(prepared.get());
  if (local != nullptr) {
    local->SetErrorPosition(line, column);
    local->PrepareRun();
  } else {
    prepared = PrepareOwnStatement(*database, sql, line, column);
    local = immediateStatement_.Cast(prepared.get());
  }
  try {
    if (arguments != nullptr) CopyArgumentsIn(*arguments, prepared->Params());
    TQLXCursor* cursor = prepared->Execute();
    if (arguments != nullptr) CopyArgumentsOut(*arguments, prepared->Params());
    if (cursor != nullptr) database->FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
  } catch (const std::exception& failure) {
    RaiseStatementFailure(failure, line, column);
  }
  // Kept for the next run without its tables: a DROP or ALTER that follows
  // finds them closed.
  if (local != nullptr && local->Reusable()) {
    try {
      local->ReleaseTables();
      // The text is not read again: the cache entry takes it.
      database->KeepCachedStatement(std::move(sql), std::move(prepared));
    } catch (...) {
      // The run succeeded; a statement that cannot be kept is freed, and its
      // end logs what fails there.
    }
  }
  return nullptr;
}

// ----- Transactions and USE --------------------------------------------------------

TQLXExprToken* TQLXStatementEvaluator::ExecuteStartTransaction(TQLXExprToken& statement) {
  TQLXStringsList names;
  if (TQLXExprToken* tables = statement.Item(prTransactionTables))
    for (Int32 i = 0; i < tables->Count(); ++i)
      if (TQLXExprToken* name = tables->Item(i)) names.Add(Operand(name).GetAsString());
  Int32 timeout = -1;
  if (TQLXExprToken* limit = statement.Item(prTransactionTimeout))
    timeout = Operand(limit).GetAsInteger();
  CurrentDatabase().StartTransaction(&names, timeout);
  return nullptr;
}

TQLXExprToken* TQLXStatementEvaluator::ExecuteCommit(TQLXExprToken& statement) {
  CurrentDatabase().Commit(statement.Item(prNoFlush) == nullptr, false);
  return nullptr;
}

TQLXExprToken* TQLXStatementEvaluator::ExecuteRollback(TQLXExprToken&) {
  CurrentDatabase().Rollback();
  return nullptr;
}

TQLXExprToken* TQLXStatementEvaluator::ExecuteUse(TQLXExprToken& statement) {
  TQLXLocalEvaluatorContext* context = CurrentContext();
  if (context == nullptr) return nullptr;
  context->RestoreDatabaseManager();
  const TQLXExprToken* name = statement.Item(prDatabase);
  if (name == nullptr) return nullptr;
  auto* home = dynamic_cast<TQLXLocalDatabaseManager*>(context->HomeDatabaseManager);
  if (home == nullptr) throw EQLXRuntimeError("USE needs the body's own database");
  if (TextEquals(name->Name, home->Entry().Name())) return nullptr;
  TQLXDatabaseManager* used = home->LocalSession().OpenDatabase(name->Name, 1);
  context->SetCurrentDatabaseManager(used);
  return nullptr;
}

// ----- Messages ----------------------------------------------------------------------

TQLXExprToken* TQLXStatementEvaluator::ExecuteMessage(TQLXExprToken& statement) {
  TQLXExprToken* expression = statement.Item(prValue);
  if (expression == nullptr) return nullptr;
  TQLXValue& value = Operand(expression);
  TQLXLocalEvaluatorContext* context = CurrentContext();
  if (context == nullptr) return nullptr;
  static const TQLXEvaluatorListeners none;
  const TQLXEvaluatorListeners& listeners =
      context->Listeners != nullptr ? *context->Listeners : none;
  switch (statement.Op) {
    case psSetLogMessage:
      if (listeners.OnLogMessage) listeners.OnLogMessage(value.GetAsString());
      break;
    case psSetStatusMessage:
      if (listeners.OnStatusMessage) listeners.OnStatusMessage(value.GetAsString());
      break;
    case psSetProgress:
      // Without a listener the aborted flag is left as it is.
      if (listeners.OnProgress)
        context->AbortRequested = !listeners.OnProgress(value.GetAsInteger());
      break;
    default:
      break;
  }
  return nullptr;
}

}  // namespace qlx
