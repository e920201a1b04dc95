// TQLXStatementEvaluator: the evaluator a local session runs, the one the
// execution layer's factory makes (qlxlocalexec.h). Over the query room's
// evaluator it runs what only statements have: routine bodies, blocks and
// their statement lists, the statement table and its handlers (procedural
// statements, declared cursors, data definitions), the configuration and
// schema-object builders the data-definition statements use, routine calls
// and the session, context, cursor and statement functions.
//
// Thread safety: one session's thread, save the run state of its contexts,
// which the script debugger's thread may set at any time.
#pragma once

#include <array>
#include <memory>

#include "qlxcastcache.h"
#include "qlxqueryeval.h"

namespace qlx {

class TQLXBaseTable;
class TQLXColumn;
class TQLXConfigObject;
class TQLXConstraint;
class TQLXDatabaseContainer;
class TQLXIndex;
class TQLXJob;
class TQLXLocalDatabaseManager;
class TQLXLocalStatementManager;
class TQLXLocalSessionManager;
class TQLXModule;
class TQLXRole;
class TQLXRoutine;
class TQLXStatementValue;
class TQLXStore;
class TQLXTrigger;
class TQLXUser;
class TQLXView;
class TQLXVirtualTable;
enum class TQLXConfigKind : Int32;

class TQLXStatementEvaluator : public TQLXQueryEvaluator {
 public:
  TQLXStatementEvaluator(TQLXCharacterSet characterSet, bool standardNullBehavior);

  // The body of a prepared trigger or routine (qlxprocblock.cpp): the
  // trigger's OLD and NEW rows are bound for the run, then it runs as
  // ExecuteRoutineBody(routine node) below.
  void ExecuteRoutineBody(TQLXCatalogExpr& body, TQLXRowValues* oldRow,
                          TQLXRowValues* newRow) override;

  // A user function in an expression, or the call of a CALL statement: the
  // arguments are evaluated, then the call's routine value runs the routine
  // (qlxroutinevalue.cpp).
  void EvaluateRoutineCall(TQLXExprToken& node) override;
  void EvaluateCallArguments(TQLXExprToken& call);
  static bool IsRoutineCall(const TQLXExprToken& node);
  // Routine calls are prepared here; every other node as the query room.
  void PrepareToken(TQLXExprToken& node) override;

  // ----- Blocks (qlxprocblock.cpp) --------------------------------------------
  //
  // A statement handler answers a control-transfer result: nil, or the node
  // of a LEAVE, ITERATE, RETRY or RAISE that travels outward to the block or
  // loop it names. Only engine errors (EQLXException) reach an EXCEPTION
  // list; a FINALLY list runs whatever ends its block.

  // Runs the body of a routine, script, job or trigger header in the current
  // context (run state, retry and aborted cleared first). A database that
  // the body switched to (USE) is closed, and the one current before is
  // current again, however the body ends.
  void ExecuteRoutineBody(TQLXExprToken& routine);
  TQLXExprToken* ExecuteBlock(TQLXExprToken& block);
  // reraise: set by a plain RAISE while an error is being handled.
  TQLXExprToken* ExecuteStatementList(TQLXExprToken& list, bool& reraise);
  // A new engine error with the current error's code, message, line and
  // column; nothing when there is none.
  void RaiseCurrentError();
  // The value of a block's RETURN into its routine's RETURNS parameter.
  void EvaluateReturnValue(TQLXExprToken& returnStatement);

  // ----- Statements (qlxstmtdispatch.cpp) -------------------------------------

  // The statement table holds one entry per id from 182 to 375. An empty
  // entry, or an id outside the table, raises an engine error naming the id.
  static constexpr TQLXOperationId FirstTableStatementId = 182;
  static constexpr TQLXOperationId LastTableStatementId = 375;
  static constexpr Int32 StatementTableSize = LastTableStatementId - FirstTableStatementId + 1;
  bool HasStatementHandler(Int32 id) const;

  // One statement of a body, with the debug hook and the run state: the
  // hook sees the statement before it runs and any error it raises; a
  // stopping run skips it (nil). IF, CASE and WHILE report their conditions
  // and inner statements instead.
  TQLXExprToken* ExecuteStatement(TQLXExprToken& statement);
  // A prepared statement's entry, without hook or state check.
  TQLXExprToken* DispatchStatement(TQLXExprToken& statement);
  // A condition of CASE, IF, REPEAT or WHILE, with the debug hook; its value
  // is the node's after.
  void EvaluateCondition(TQLXExprToken& condition);

  // The statement value of a cursor or statement reference (bound to its
  // declaration); raises EQLXRuntimeError when the declaration has none.
  TQLXStatementValue& StatementValueOf(const TQLXExprToken& reference);

  // ----- Session, context, cursor and statement functions (qlxsessionfuncs.cpp)

  void EvaluateErrorFunction(TQLXExprToken& function) override;
  void EvaluateCursorFunction(TQLXExprToken& function) override;
  void EvaluateStatementFunction(TQLXExprToken& function) override;
  void EvaluateCardinality(TQLXExprToken& function) override;
  void EvaluateCurrentComputer(TQLXExprToken& function) override;
  void EvaluateCurrentDatabase(TQLXExprToken& function) override;
  void EvaluateCurrentUser(TQLXExprToken& function) override;
  void EvaluateCurrentVersion(TQLXExprToken& function) override;
  void EvaluateInTransaction(TQLXExprToken& function) override;
  void EvaluateLastIdentity(TQLXExprToken& function) override;
  void EvaluateLoadingUpdates(TQLXExprToken& function) override;
  void EvaluateOperation(TQLXExprToken& function) override;

  // ----- Configuration definitions (qlxcfgbuilders.cpp) -----------------------
  //
  // Each fills its target from the clauses of a CREATE or ALTER statement
  // through the target's setters; nothing is saved, and every failure (401
  // for a missing user, a setter's range check, 1011 for a clause of the
  // wrong type) passes to the caller.
  void BuildDatabaseDefinition(TQLXDatabaseContainer& database, TQLXExprToken& statement);
  void BuildUserDefinition(TQLXUser& user, TQLXExprToken& statement);
  void BuildDescriptionAndAttributes(TQLXRole& role, TQLXExprToken& statement);
  // The whole schedule is restated: nothing of an earlier one is kept.
  void BuildJobDefinition(TQLXJob& job, TQLXExprToken& statement);
  // A list of seven (twelve) slots, Monday (January) first; nil sets all.
  static void ApplyJobDays(TQLXJob& job, const TQLXExprToken* days);
  static void ApplyJobMonths(TQLXJob& job, const TQLXExprToken* months);
  void BuildStoreDefinition(TQLXStore& store, TQLXExprToken& statement);
  // The clauses of a CREATE (creating) or ALTER of a configuration object of
  // kind; ALTER of a text filter, word generator or migrator sets only the
  // description.
  void BuildConfigObject(TQLXLocalSessionManager& session, TQLXConfigKind kind,
                         TQLXConfigObject& object, TQLXExprToken& statement, bool creating);
  // PATH and DESCRIPTION; the library must load and be of one of the module
  // kinds (202 otherwise). An ALTER unloads the library first.
  void BuildModuleDefinition(TQLXLocalSessionManager& session, TQLXModule& module,
                             TQLXExprToken& statement, bool creating);

  // ----- Table and schema-object definitions (qlxddlbuilders*.cpp) -------------
  //
  // Each fills or changes catalog objects from the clauses of a CREATE or
  // ALTER statement through the objects' setters; nothing is saved. The
  // ALTER TABLE steps work on the work copy of the table and add their
  // restructure flags to it. Every failure passes to the caller, which
  // cancels the catalog change; a member made here and not yet added is
  // freed first.

  // The COLLATE node's collation from its name and suffixes (401 when the
  // base name is no collation of the configuration).
  void ResolveCollationName(TQLXExprToken& collation);
  void BuildColumnProperties(TQLXColumn& column, TQLXExprToken& definition);
  // The column's inline constraints; noIndex: no enforcing index is made
  // (ALTER TABLE ADD: the alteration's commit builds them).
  void BuildColumnConstraints(TQLXBaseTable& table, TQLXColumn& column, bool noIndex,
                              TQLXExprToken& definition);
  void AddColumn(TQLXBaseTable& table, TQLXExprToken& definition, bool noIndex);
  void AlterColumn(TQLXBaseTable& table, TQLXColumn& column, TQLXExprToken& definition);
  // The column node's name, then the new name as its first item.
  void RenameColumn(TQLXBaseTable& table, TQLXExprToken& column);
  void DropColumn(TQLXBaseTable& table, TQLXExprToken& column);
  // ALTER COLUMN ... MOVE TO n: n counts the hidden row-id column, so 1 is
  // the first visible position; beyond the end is the last.
  void MoveColumn(TQLXBaseTable& table, TQLXColumn& column, Int32 position);
  // alter: ALTER TABLE ADD (no index made here; the commit builds it).
  void AddConstraint(TQLXBaseTable& table, TQLXExprToken& definition, bool alter);
  void BuildConstraintProperties(TQLXBaseTable& table, TQLXConstraint& constraint,
                                 TQLXExprToken& definition);
  void BuildConstraintIndex(TQLXBaseTable& table, TQLXConstraint& constraint, TQLXIndex& index);
  void BuildForeignKeyTarget(TQLXBaseTable& table, TQLXConstraint& constraint,
                             TQLXExprToken& definition);
  // The constraint node names the constraint; its body is the new definition.
  void AlterConstraint(TQLXBaseTable& table, TQLXExprToken& definition);
  void RenameConstraint(TQLXBaseTable& table, TQLXExprToken& constraint);
  void DropConstraint(TQLXBaseTable& table, TQLXExprToken& constraint);
  // LIKE table: the source's visible columns, without identity, default and
  // generation unless INCLUDING names them.
  void CopyLikeColumns(TQLXBaseTable& table, TQLXExprToken& like);
  void BuildTriggerDefinition(TQLXBaseTable& table, TQLXTrigger& trigger, TQLXExprToken& statement);
  void BuildIndexDefinition(TQLXVirtualTable& table, TQLXIndex& index, TQLXExprToken& statement);
  void BuildTextIndexDefinition(TQLXVirtualTable& table, TQLXIndex& index,
                                TQLXExprToken& statement);
  // The columns are rebuilt only when the query's text changed (compared
  // exactly, letter case included).
  void BuildViewDefinition(TQLXView& view, TQLXExprToken& statement);
  void BuildFunctionDefinition(TQLXRoutine& routine, TQLXExprToken& statement);
  void BuildProcedureDefinition(TQLXRoutine& routine, TQLXExprToken& statement);
  // The database the data-definition statements change: the context's
  // current one (error when there is none, or it is not a local one).
  TQLXLocalDatabaseManager& DefinitionDatabase();

 protected:
  // Routine calls and declared statements; every other node as the query
  // room.
  std::unique_ptr<TQLXValue> CreateLocalValue(const TQLXExprToken& node) override;

 private:
  using TStatementHandler = TQLXExprToken* (TQLXStatementEvaluator::*)(TQLXExprToken&);
  void BindStatementHandlers();
  TQLXExprToken* CallStatementEntry(TQLXExprToken& statement, Int32 id);
  // Handlers of the table.
  TQLXExprToken* ExecuteAbortStatement(TQLXExprToken& statement);
  TQLXExprToken* ExecuteControlTransfer(TQLXExprToken& statement);
  TQLXExprToken* ExecuteObjectStatement(TQLXExprToken& statement);
  TQLXExprToken* ExecuteSet(TQLXExprToken& statement);
  // Procedural statements (qlxprocstmts.cpp, qlxprocstmts_cursor.cpp).
  TQLXExprToken* ExecuteConditional(TQLXExprToken& statement);
  TQLXExprToken* ExecuteLoop(TQLXExprToken& statement);
  TQLXExprToken* ExecuteWhile(TQLXExprToken& statement);
  TQLXExprToken* ExecuteRepeat(TQLXExprToken& statement);
  TQLXExprToken* ExecuteCall(TQLXExprToken& statement);
  TQLXExprToken* ExecutePrepare(TQLXExprToken& statement);
  TQLXExprToken* ExecuteUnprepare(TQLXExprToken& statement);
  TQLXExprToken* ExecuteDeclaredStatement(TQLXExprToken& statement);
  TQLXExprToken* ExecuteImmediate(TQLXExprToken& statement);
  TQLXExprToken* ExecuteStartTransaction(TQLXExprToken& statement);
  TQLXExprToken* ExecuteCommit(TQLXExprToken& statement);
  TQLXExprToken* ExecuteRollback(TQLXExprToken& statement);
  TQLXExprToken* ExecuteUse(TQLXExprToken& statement);
  TQLXExprToken* ExecuteMessage(TQLXExprToken& statement);
  TQLXExprToken* ExecuteClose(TQLXExprToken& statement);
  TQLXExprToken* ExecuteRefresh(TQLXExprToken& statement);
  TQLXExprToken* ExecuteFetch(TQLXExprToken& statement);
  TQLXExprToken* ExecuteCursorInsert(TQLXExprToken& statement);
  TQLXExprToken* ExecuteCursorUpdate(TQLXExprToken& statement);
  TQLXExprToken* ExecuteCursorDelete(TQLXExprToken& statement);
  bool StoppingRun() const;
  // Evaluates a condition under the debug hook: TRUE holds, NULL does not.
  bool ConditionHolds(TQLXExprToken& condition);
  // One pass of a loop's body: true when the loop goes on; else outcome is
  // the loop's result (nil after a LEAVE bound to it).
  bool RunLoopBody(TQLXExprToken& loop, TQLXExprToken& body, TQLXExprToken*& outcome);
  // The pairs of a cursor INSERT or UPDATE into the row buffer.
  void AssignCursorPairs(TQLXExprToken& statement, TQLXStatementValue& value,
                         const char* statementWord);
  // The local database of the context's current (or home) database manager.
  TQLXLocalDatabaseManager* ContextDatabase(bool home) const;
  // The context's current database; EQLXRuntimeError when none.
  TQLXDatabaseManager& CurrentDatabase();
  // The statement value of the cursor in the statement's slot, checked open
  // (and standing on a row when onRow).
  TQLXStatementValue& OpenCursorOf(TQLXExprToken& statement, Int32 referenceSlot,
                                   bool onRow = false);
  TQLXValue& CursorColumnValue(TQLXExprToken& statement, TQLXStatementValue& value,
                               TQLXExprToken* pair, Int32 i, const char* statementWord);
  // The open cursor's statement value of a cursor function's argument.
  TQLXStatementValue& FunctionCursor(TQLXExprToken& function);
  // Data-definition statements (qlxddlstmts*.cpp).
  TQLXExprToken* ExecuteCreateTable(TQLXExprToken& statement);
  TQLXExprToken* ExecuteAlterTable(TQLXExprToken& statement);
  TQLXExprToken* ExecuteDropTable(TQLXExprToken& statement);
  TQLXExprToken* ExecuteRenameTable(TQLXExprToken& statement);
  TQLXExprToken* ExecuteEmptyTable(TQLXExprToken& statement);
  TQLXExprToken* ExecuteVerifyTable(TQLXExprToken& statement);
  TQLXExprToken* ExecuteRepairTable(TQLXExprToken& statement);
  TQLXExprToken* ExecuteOptimizeTable(TQLXExprToken& statement);
  // BACKUP and RESTORE DATABASE (qlxbackupstmts.cpp).
  TQLXExprToken* ExecuteBackupDatabase(TQLXExprToken& statement);
  // PUBLISH and UNPUBLISH DATABASE, SAVE and LOAD UPDATES (qlxbackupstmts.cpp).
  TQLXExprToken* ExecutePublishDatabase(TQLXExprToken& statement);
  TQLXExprToken* ExecuteSaveUpdates(TQLXExprToken& statement);
  TQLXExprToken* ExecuteLoadUpdates(TQLXExprToken& statement);
  // Configuration statements (qlxcfgstmts.cpp).
  TQLXExprToken* ExecuteCreateConfigObject(TQLXExprToken& statement);
  TQLXExprToken* ExecuteAlterConfigObject(TQLXExprToken& statement);
  TQLXExprToken* ExecuteDropConfigObject(TQLXExprToken& statement);
  TQLXExprToken* ExecuteRenameConfigObject(TQLXExprToken& statement);
  TQLXExprToken* ExecuteEnableJob(TQLXExprToken& statement);
  TQLXExprToken* ExecuteResetJob(TQLXExprToken& statement);
  TQLXExprToken* ExecuteGrantOrRevoke(TQLXExprToken& statement);
  TQLXExprToken* ExecuteSessionSelection(TQLXExprToken& statement);
  TQLXExprToken* ExecuteStoreFile(TQLXExprToken& statement);
  TQLXExprToken* ExecuteServerSession(TQLXExprToken& statement);
  TQLXExprToken* ExecuteRestoreDatabase(TQLXExprToken& statement);
  // COMPARE DATABASE and MIGRATE DATABASE (qlxschemastmts.cpp).
  TQLXExprToken* ExecuteCompareDatabase(TQLXExprToken& statement);
  TQLXExprToken* ExecuteMigrateDatabase(TQLXExprToken& statement);
  // IMPORT and EXPORT TABLE (qlxtransferstmts.cpp).
  TQLXExprToken* ExecuteTransferTable(TQLXExprToken& statement);
  TQLXExprToken* ExecuteCreateView(TQLXExprToken& statement);
  TQLXExprToken* ExecuteAlterView(TQLXExprToken& statement);
  TQLXExprToken* ExecuteDropView(TQLXExprToken& statement);
  TQLXExprToken* ExecuteRenameView(TQLXExprToken& statement);
  TQLXExprToken* ExecuteCreateIndex(TQLXExprToken& statement);
  TQLXExprToken* ExecuteAlterIndex(TQLXExprToken& statement);
  TQLXExprToken* ExecuteDropIndex(TQLXExprToken& statement);
  TQLXExprToken* ExecuteRenameIndex(TQLXExprToken& statement);
  TQLXExprToken* ExecuteCreateTrigger(TQLXExprToken& statement);
  TQLXExprToken* ExecuteAlterTrigger(TQLXExprToken& statement);
  TQLXExprToken* ExecuteDropTrigger(TQLXExprToken& statement);
  TQLXExprToken* ExecuteRenameTrigger(TQLXExprToken& statement);
  TQLXExprToken* ExecuteEnableTrigger(TQLXExprToken& statement);
  TQLXExprToken* ExecuteDisableTrigger(TQLXExprToken& statement);
  TQLXExprToken* ExecuteCreateRoutine(TQLXExprToken& statement);
  TQLXExprToken* ExecuteAlterRoutine(TQLXExprToken& statement);
  TQLXExprToken* ExecuteDropRoutine(TQLXExprToken& statement);
  TQLXExprToken* ExecuteRenameRoutine(TQLXExprToken& statement);
  // ALTER TABLE's clauses, in order, on the work copy.
  void ApplyTableAlteration(TQLXBaseTable& workCopy, TQLXExprToken& alteration);
  // The thirteen table options, each only when the statement gives it.
  void ApplyTableOptions(TQLXBaseTable& table, TQLXExprToken& statement);
  // CREATE TABLE ... AS: the rows of the query copied into the new table.
  void CopyQueryRows(TQLXBaseTable& table, TQLXExprToken& query);
  std::array<TStatementHandler, StatementTableSize> statementHandlers_{};
  // EXECUTE IMMEDIATE's casts of the current database and of the statement
  // its cache hands back, asked at every run.
  TQLXCastCache<TQLXLocalDatabaseManager> immediateDatabase_;
  TQLXCastCache<TQLXLocalStatementManager> immediateStatement_;

  std::unique_ptr<TQLXValue> CreateRoutineValue(const TQLXExprToken& node);
  // Prepares the call's routine once, when the preparation walk reaches it.
  void PrepareRoutineCall(TQLXExprToken& node);
};

}  // namespace qlx
