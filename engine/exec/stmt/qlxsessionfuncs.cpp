// The functions whose answer comes from the session, the current database,
// the evaluator context, a declared cursor or statement, or an array.
//
// OPERATION() answers NULL whenever the context holds no insert, update or
// delete, never the text an earlier evaluation left. CURRENT_USER is the
// user who logged in, also while a routine runs with its owner's rights.
// INTRANSACTION and LASTIDENTITY never raise for a table or column that is
// missing or that the current user cannot see: they answer FALSE and 0.
#include <string>

#include "qlxcatalog.h"
#include "qlxcolumn.h"
#include "qlxcursor.h"
#include "qlxcursorcol.h"
#include "qlxlocaldbmgr.h"
#include "qlxlocalsession.h"
#include "qlxlocalvalues.h"
#include "qlxmgrregistry.h"
#include "qlxos.h"
#include "qlxprivilege.h"
#include "qlxrowsfile.h"
#include "qlxschema.h"
#include "qlxscopeexit.h"
#include "qlxstmteval.h"
#include "qlxstmtmgr.h"
#include "qlxstmtvalue.h"
#include "qlxtable.h"
#include "qlxtablemgr.h"

namespace qlx {

namespace {

// The engine's version, 2.24, as a decimal scaled by 10,000.
constexpr Int64 kEngineVersion = 22400;

// A base table of the database's Default schema that the current user may
// see (temporary tables are not looked at); nil when there is none.
TQLXBaseTable* FindVisibleBaseTable(TQLXLocalDatabaseManager& database, const std::string& name) {
  // Callers hold a catalog read around this call and for as long as they use the result, which
  // still belongs to the catalog and must not be freed.
  TQLXSchema* schema = database.Catalog().DefaultSchema();
  if (schema == nullptr) return nullptr;
  auto* table = static_cast<TQLXBaseTable*>(schema->BaseTables().FindByName(name, false));
  if (table == nullptr) return nullptr;
  TQLXUser* user = database.CurrentUser();
  // The visibility test applies only when the database has a current user; without one the table
  // is returned unchecked. A hidden table gives the same nil as a missing one, so callers cannot
  // tell the two apart.
  if (user != nullptr && !table->IsVisibleTo(user)) return nullptr;
  return table;
}

}  // namespace

// Answers nil in three cases: no context, no manager in the chosen slot, or a manager that is not
// a local one. Callers have to test for it and pick their own answer, NULL for the name functions
// and FALSE or 0 for the others.
TQLXLocalDatabaseManager* TQLXStatementEvaluator::ContextDatabase(bool home) const {
  const TQLXLocalEvaluatorContext* context = CurrentContext();
  if (context == nullptr) return nullptr;
  return dynamic_cast<TQLXLocalDatabaseManager*>(home ? context->HomeDatabaseManager
                                                      : context->CurrentDatabaseManager);
}

void TQLXStatementEvaluator::EvaluateErrorFunction(TQLXExprToken& function) {
  const TQLXLocalEvaluatorContext* context = CurrentContext();
  const EQLXException* error = context != nullptr ? context->CurrentError : nullptr;
  TQLXValue& result = ValueOf(function);
  // With no current error the code is 0 and, below, the message is an empty text; neither function
  // answers NULL.
  if (function.Op == fnErrorCode) return StoreInteger(result, error != nullptr ? error->ErrorCode() : 0);
  StoreText(result, error != nullptr ? error->ErrorMsg() : std::string());
}

TQLXStatementValue& TQLXStatementEvaluator::FunctionCursor(TQLXExprToken& function) {
  TQLXExprToken* reference = function.Item(fiArgument);
  if (reference == nullptr) throw EQLXRuntimeError("A cursor function names no cursor");
  TQLXStatementValue& value = StatementValueOf(*reference);
  // The declaration's name is preferred over the reference's, so that the check is given the name
  // the cursor was declared under; an unbound reference falls back to its own.
  const std::string& name = reference->Binding != nullptr ? reference->Binding->Name : reference->Name;
  // EvaluateCursorFunction dereferences the result cursor without a test of its own and relies on
  // this check having passed.
  value.CheckOpen(name, function.Line, function.Column);
  return value;
}

void TQLXStatementEvaluator::EvaluateCursorFunction(TQLXExprToken& function) {
  TQLXStatementValue& value = FunctionCursor(function);
  TQLXCursor& cursor = *value.ResultCursor();
  TQLXValue& result = ValueOf(function);
  switch (function.Op) {
    case fnBof:
      return StoreBoolean(result, cursor.IsBOF());
    case fnEof:
      return StoreBoolean(result, cursor.IsEOF());
    case fnRowCount:
      return StoreInteger(result, cursor.GetRowCount());
    case fnColumnCount:
      return StoreInteger(result, cursor.CursorColumns().Count());
    case fnColumnName: {
      TQLXCursorColumns& columns = cursor.CursorColumns();
      TQLXExprToken* position = function.Item(fiArgument + 1);
      const TQLXValue* number = position != nullptr ? &Operand(position) : nullptr;
      // Positions count from 1, and a missing or NULL position becomes 0, which is out of range.
      // With three columns, 3 reads item 2, while 0 and 4 give an empty text rather than an error.
      const Int32 n = number != nullptr && !number->IsNull() ? number->GetAsInteger() : 0;
      return StoreText(result, n >= 1 && n <= columns.Count() ? columns.GetItem(n - 1)->Name()
                                                              : std::string());
    }
    case fnSensitive: {
      TQLXStatementManager* statement = value.StatementManager();
      // A cursor value without a statement manager counts as not sensitive.
      return StoreBoolean(result, statement != nullptr && statement->IsSensitive());
    }
    default:
      return result.SetNull(true);
  }
}

void TQLXStatementEvaluator::EvaluateStatementFunction(TQLXExprToken& function) {
  TQLXExprToken* reference = function.Item(fiArgument);
  if (reference == nullptr) throw EQLXRuntimeError("A statement function names no statement");
  TQLXStatementValue& value = StatementValueOf(*reference);
  // Has to come before the statement manager is used: both answers below dereference it without a
  // nil test.
  value.CheckPrepared(function.Line, function.Column);
  TQLXValue& result = ValueOf(function);
  if (function.Op == fnStmtResult)
    return StoreBoolean(result, value.StatementManager()->GetVerifyResult());
  StoreInteger(result, value.StatementManager()->GetRowsAffected());
}

void TQLXStatementEvaluator::EvaluateCardinality(TQLXExprToken& function) {
  TQLXExprToken* argument = function.Item(fiArgument);
  const TQLXExprToken* declaration = argument != nullptr ? argument->Binding : nullptr;
  // The array is found through the declaration the argument is bound to, not by evaluating the
  // argument. An unbound argument, or a declaration whose value is not an array, gives 0.
  const auto* array =
      declaration != nullptr ? dynamic_cast<const TQLXArrayValuesValue*>(declaration->Value()) : nullptr;
  StoreInteger(ValueOf(function), array != nullptr ? array->GetCardinality() : 0);
}

void TQLXStatementEvaluator::EvaluateCurrentComputer(TQLXExprToken& function) {
  StoreText(ValueOf(function), platform::ComputerName());
}

void TQLXStatementEvaluator::EvaluateCurrentDatabase(TQLXExprToken& function) {
  // Asks for the current database rather than the home one, so the answer follows a change of the
  // context's current database.
  TQLXLocalDatabaseManager* database = ContextDatabase(false);
  if (database == nullptr) return ValueOf(function).SetNull(true);
  StoreText(ValueOf(function), database->Entry().Name());
}

void TQLXStatementEvaluator::EvaluateCurrentUser(TQLXExprToken& function) {
  // Goes through the home database to reach the session, so a change of the current database does
  // not affect which session is asked.
  TQLXLocalDatabaseManager* database = ContextDatabase(true);
  if (database == nullptr) return ValueOf(function).SetNull(true);
  StoreText(ValueOf(function), database->LocalSession().GetCurrentUserName());
}

void TQLXStatementEvaluator::EvaluateCurrentVersion(TQLXExprToken& function) {
  StoreDecimal(ValueOf(function), kEngineVersion);
}

void TQLXStatementEvaluator::EvaluateInTransaction(TQLXExprToken& function) {
  TQLXValue& result = ValueOf(function);
  TQLXLocalDatabaseManager* database = ContextDatabase(false);
  // Outside a transaction the answer is FALSE at once, and a table argument is not even evaluated.
  if (database == nullptr || !database->InTransaction()) return StoreBoolean(result, false);
  TQLXExprToken* argument = function.Item(fiArgument);
  // Without a table name the question is only whether a transaction is running, and that has just
  // been established.
  if (argument == nullptr) return StoreBoolean(result, true);
  // The argument is evaluated before the catalog read begins, so whatever its expression does
  // happens outside the read.
  const std::string name = Operand(argument).GetAsString();
  database->BeginCatalogRead();
  // Ends the read on every way out, also when a lookup below throws.
  TQLXScopeExit endRead([database] { database->EndCatalogRead(); });
  TQLXBaseTable* table = FindVisibleBaseTable(*database, name);
  TQLXSchema* schema = database->Catalog().DefaultSchema();
  // The schema needs no nil test of its own: a table was found only if the default schema exists,
  // and the && stops before the schema is used otherwise.
  const bool included =
      table != nullptr && schema->TransactionTables().FindByName(table->Name(), false) != nullptr;
  StoreBoolean(result, included);
}

void TQLXStatementEvaluator::EvaluateLastIdentity(TQLXExprToken& function) {
  TQLXValue& result = ValueOf(function);
  // Stored first so that each early return below leaves 0 as the answer; only a successful read of
  // the rows file replaces it.
  StoreInteger(result, 0);
  TQLXLocalDatabaseManager* database = ContextDatabase(false);
  TQLXExprToken* tableNode = function.Item(fiArgument);
  TQLXExprToken* columnNode = function.Item(fiArgument + 1);
  if (database == nullptr || tableNode == nullptr || columnNode == nullptr) return;
  // Both names are evaluated before the catalog read begins, as in EvaluateInTransaction.
  const std::string tableName = Operand(tableNode).GetAsString();
  const std::string columnName = Operand(columnNode).GetAsString();
  database->BeginCatalogRead();
  TQLXScopeExit endRead([database] { database->EndCatalogRead(); });
  TQLXBaseTable* table = FindVisibleBaseTable(*database, tableName);
  if (table == nullptr) return;
  auto* column = static_cast<TQLXColumn*>(table->Columns().FindByName(columnName, false));
  // A column that exists but is no identity column answers 0 too, without opening the table.
  if (column == nullptr || !column->Identity()) return;
  // The rows file keeps the last value given out; a table nobody has open
  // is read through an open of its own.
  auto& manager = static_cast<TQLXTableManager&>(
      database->TableManagers().OpenManager(*table, TQLXConfigLockType::Shared));
  // Declared after endRead and therefore run before it: the table manager is closed while the
  // catalog read still holds. It is set up only once the open has succeeded, so a failed open is
  // not followed by a close.
  TQLXScopeExit close([&manager] { manager.Close(false, true, true); });
  TQLXRowsetManager* rows = manager.GetRowsFile();
  if (rows != nullptr) StoreInteger(result, rows->LastIdentity(column->IndexInOwner()));
}

void TQLXStatementEvaluator::EvaluateLoadingUpdates(TQLXExprToken& function) {
  const TQLXLocalEvaluatorContext* context = CurrentContext();
  StoreBoolean(ValueOf(function), context != nullptr && context->LoadUpdate);
}

void TQLXStatementEvaluator::EvaluateOperation(TQLXExprToken& function) {
  TQLXValue& result = ValueOf(function);
  const TQLXLocalEvaluatorContext* context = CurrentContext();
  // A missing context is treated as no operation, and both end in the default branch as NULL.
  switch (context != nullptr ? context->CurrentOperation : TQLXRowOperation::None) {
    case TQLXRowOperation::Insert:
      return StoreText(result, "Insert");
    case TQLXRowOperation::Update:
      return StoreText(result, "Update");
    case TQLXRowOperation::Delete:
      return StoreText(result, "Delete");
    default:
      return result.SetNull(true);
  }
}

}  // namespace qlx
