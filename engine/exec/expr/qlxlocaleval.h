// TQLXLocalExprEvaluator: the evaluator of a local session. The session
// makes exactly one, and every manager that evaluates on the session's behalf
// installs a copy of its own context for the time of each call:
//
//   TQLXLocalContextScope scope(evaluator, ownContext);
//   scope.Context().CurrentRow = ...;   // set the per-call fields
//   evaluate or execute;
//   read what the call changed (aborted, verify result, current error) from
//   scope.Context() before the scope ends.
//
// Changes made to the installed copy never flow back into the manager's own
// context, and the previous context is current again however the call ends.
//
// Over the base evaluator it binds session values to nodes (aggregate
// results in the query's result row, variables, arrays, row values) and
// accumulates the aggregates in place: the query manager evaluates the
// select list once per input row with the context's current result row set
// to the row of that row's group.
//
// Safe form: integer accumulation never wraps. SUM, COUNT and RUNSUM (and
// the hidden SUM and COUNT under AVG and STDDEV) raise 1011 naming the
// function when the running result leaves its INTEGER or BIGINT type.
//
// Thread safety: one session's thread, save the run state, which the script
// debugger's thread may set at any time.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qlxerror.h"
#include "qlxevaluator.h"
#include "qlxexecfactory.h"
#include "qlxexpreval.h"
#include "qlxvalues.h"

namespace qlx {

class TQLXBaseTable;
class TQLXColumn;
class TQLXConstraint;
class TQLXDatabaseContainer;
class TQLXDatabaseManager;
class TQLXIndex;
class TQLXJob;
class TQLXLocalDatabaseManager;
class TQLXRoutine;
class TQLXTrigger;
class TQLXView;
class TQLXRole;
class TQLXStatementValue;
class TQLXLocalDatabaseManager;
class TQLXStore;
class TQLXUser;
class TQLXVirtualTable;

// The run state: normal, or stopping (the debugger's stop request; statement
// lists return at once). Copyable so that contexts copy whole.
enum class TQLXRunState : UInt8 { Normal = 0, Stopping = 3 };
class TQLXAtomicRunState {
 public:
  TQLXAtomicRunState() = default;
  TQLXAtomicRunState(const TQLXAtomicRunState& other) : value_(other.Load()) {}
  TQLXAtomicRunState& operator=(const TQLXAtomicRunState& other) {
    Store(other.Load());
    return *this;
  }
  TQLXRunState Load() const { return value_.load(std::memory_order_acquire); }
  void Store(TQLXRunState state) { value_.store(state, std::memory_order_release); }

 private:
  std::atomic<TQLXRunState> value_{TQLXRunState::Normal};
};

// The storage context with what only the execution layer can name.
struct TQLXLocalEvaluatorContext : TQLXEvaluatorContext {
  // Where the owner works, and where names resolve and statements run (home
  // unless USE, IMPORT or EXPORT switched it). Not owned.
  TQLXDatabaseManager* HomeDatabaseManager = nullptr;
  TQLXDatabaseManager* CurrentDatabaseManager = nullptr;
  // Set by the script debugger; called with the node and the error on its
  // way (nil when none).
  std::function<void(TQLXExprToken& node, const std::exception* error)> DebugHook;
  bool Debugging = false;
  // Result of the last VERIFY or REPAIR TABLE.
  bool VerifyResult = false;
  TQLXAtomicRunState RunState;
  // The error an EXCEPTION list handles (the storage field points at it
  // while one is set).
  std::optional<EQLXException> HandledError;
  // The row of the query's result table being filled: its first value is
  // the hidden row identifier. Not owned.
  TQLXValues* CurrentResultRow = nullptr;
  // That row's number; 0 for a new row that has none yet, which then counts
  // as the result table's last row number + 1.
  Int32 CurrentResultRowNumber = 0;
  Int32 ResultLastRowNumber = 0;
  // The FROM item whose row CurrentRow holds while a filter or a sensitive
  // cursor evaluates over a query's tree: column references bound to it
  // read CurrentRow, the others their table reference's current row. Nil:
  // CurrentRow serves every plain column reference. Not owned.
  const TQLXExprToken* CurrentTableReference = nullptr;

  TQLXLocalEvaluatorContext() = default;
  TQLXLocalEvaluatorContext(const TQLXLocalEvaluatorContext& other);
  // The storage fields of storage, and the execution fields of execution
  // but its handled error (a storage context names its own current error).
  TQLXLocalEvaluatorContext(const TQLXEvaluatorContext& storage,
                            const TQLXLocalEvaluatorContext& execution);
  TQLXLocalEvaluatorContext& operator=(const TQLXLocalEvaluatorContext& other) {
    Assign(other);
    return *this;
  }
  // Copies every field.
  void Assign(const TQLXLocalEvaluatorContext& source);
  // Home and current become manager.
  void SetDatabaseManager(TQLXDatabaseManager* manager) {
    HomeDatabaseManager = manager;
    CurrentDatabaseManager = manager;
  }
  void SetCurrentDatabaseManager(TQLXDatabaseManager* manager) {
    CurrentDatabaseManager = manager;
  }
  // When current differs from home, closes current (not forced); home is
  // current again in every case, also when the close fails.
  void RestoreDatabaseManager();
  // The execution fields that are plain data.
  void CopyPlainExecutionFields(const TQLXLocalEvaluatorContext& source);
  // Points CurrentError at the own handled error where source's points at
  // its handled error.
  void FollowHandledError(const TQLXLocalEvaluatorContext& source);
  // The result row number the per-row aggregate sets use.
  Int32 ResultRowNumber() const {
    return CurrentResultRowNumber != 0 ? CurrentResultRowNumber : ResultLastRowNumber + 1;
  }
};

class TQLXLocalExprEvaluator : public TQLXExprEvaluator,
                               public TQLXEvaluator,
                               public TQLXSessionExecObject {
 public:
  TQLXLocalExprEvaluator(TQLXCharacterSet characterSet, bool standardNullBehavior);
  ~TQLXLocalExprEvaluator() override;

  // ----- Contexts -------------------------------------------------------------

  // Installs a copy of context and answers the one that was current (nil
  // before the first push); PopContext(previous) frees the installed copy
  // and makes previous current again.
  TQLXLocalEvaluatorContext* PushContext(const TQLXLocalEvaluatorContext& context);
  void PopContext(TQLXLocalEvaluatorContext* previous);
  // Nil before the first push.
  TQLXLocalEvaluatorContext* CurrentContext() const { return current_; }

  // TQLXEvaluator: a storage context installs over the current one, keeping
  // the execution fields (database managers, debug hook, result row) it
  // cannot name.
  void PushContext(const TQLXEvaluatorContext& context) override;
  void PopContext() override;
  TQLXEvaluatorContext& Context() override { return *current_; }
  void PrepareExpr(TQLXCatalogExpr& expr) override;
  void UnprepareExpr(TQLXCatalogExpr& expr) override;
  void Evaluate(TQLXCatalogExpr& expr, TQLXValue& result) override;
  void EvaluateTree(TQLXExprToken& tree, TQLXValue& result) override;
  // A catalog expression's compiled tree (nil: nothing to run; its result
  // is NULL). An untyped result takes the tree's type.
  // The body of a prepared trigger or routine (qlxprocblock.cpp): the
  // trigger's OLD and NEW rows are bound for the run, then it runs as
  // ExecuteRoutineBody(routine node) below.
  void ExecuteRoutineBody(TQLXCatalogExpr& body, TQLXRowValues* oldRow,
                          TQLXRowValues* newRow) override;

  using TQLXExprEvaluator::Evaluate;
  using TQLXExprEvaluator::PrepareExpr;
  using TQLXExprEvaluator::UnprepareExpr;

  // ----- Stash ----------------------------------------------------------------

  // Moves the node's value object onto the stash (the node has none after).
  void StashValue(TQLXExprToken& node);
  // With a non-empty stash: frees the node's value and gives it the last
  // stashed one. Nothing with an empty stash.
  void RestoreValue(TQLXExprToken& node);
  Int32 StashCount() const { return static_cast<Int32>(stash_.size()); }

  void CallDebugHook(TQLXExprToken& node, const std::exception* error);
  void EvaluateItems(TQLXExprToken& node);
  // ABORT: marks the current context aborted.
  void ExecuteAbort();

  // ----- Value classes and aggregates -----------------------------------------

  std::unique_ptr<TQLXValue> CreateTokenValue(const TQLXExprToken& node) override;
  void PrepareTokenValue(TQLXExprToken& node) override;
  void AccumulateCount(TQLXExprToken& node) override;
  void AccumulateList(TQLXExprToken& node) override;
  void AccumulateMax(TQLXExprToken& node) override;
  void AccumulateMin(TQLXExprToken& node) override;
  void AccumulateSum(TQLXExprToken& node) override;
  void AccumulateSumOfSquares(TQLXExprToken& node) override;
  void EvaluateAborted(TQLXExprToken& function) override;
  // Opens (later refreshes) the FROM item's cursor and reads its first row.
  void EvaluateTableReference(TQLXExprToken& node) override;
  // The row a column bound to tableReference reads while a filter or a
  // sensitive cursor tests rows of that table: the innermost installed
  // context that names it; nil when none does.
  TQLXValues* TableReferenceRow(const TQLXExprToken* tableReference) const;

  // A routine call's arguments into its parameters: parameters beyond the
  // arguments become NULL; IN and INOUT parameters take their argument's
  // value (and its type when they have none yet).
  // Redirects: an argument that references declaration declarations[i] means
  // values[i] instead of the declaration's current value object (a nested
  // call's caller's parameters, which the call replaced for its run).
  struct TArgumentRedirects {
    std::span<TQLXExprToken* const> Declarations;
    std::span<TQLXValue* const> Values;
  };
  void CopyArgumentsIn(const TQLXExprToken& call, TQLXValues& parameters,
                       const TArgumentRedirects& redirects = {});
  // OUT, INOUT and RETURNS parameters back into their arguments' values (an
  // untyped argument takes the parameter's type first).
  void CopyArgumentsOut(const TQLXExprToken& call, const TQLXValues& parameters,
                        const TArgumentRedirects& redirects = {});

  // A user function in an expression, or the call of a CALL statement: the
  // arguments are evaluated, then the call's routine value runs the routine
  // (qlxroutinevalue.cpp).
  void EvaluateRoutineCall(TQLXExprToken& node) override;
  void EvaluateCallArguments(TQLXExprToken& call);
  static bool IsRoutineCall(const TQLXExprToken& node);

  static bool IsAggregate(const TQLXExprToken& node);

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
  void BuildTriggerDefinition(TQLXBaseTable& table, TQLXTrigger& trigger,
                              TQLXExprToken& statement);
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
  // ----- Tables and queries (qlxlocaleval_query.cpp) ----------------------------

  // The table or view a column node means: the context's current table when
  // the node is bound to no FROM item; else the one its FROM item names, in
  // the item's schema (401 when missing) or the current database's default
  // schema, temporary tables included (401 when missing). Nil when the node
  // has neither.
  TQLXVirtualTable* FindTableForToken(const TQLXExprToken& column);
  // A query nested in an expression is prepared by its own query manager
  // (made with its value, prepared once here); the walk does not descend
  // into it.
  void PrepareTokenTree(TQLXExprToken& node) override;
  void PrepareToken(TQLXExprToken& node) override;
  // Runs the query of the node's value: a set operand's result brought up
  // to date, a sub-query's first row read.
  void EvaluateQuery(TQLXExprToken& node) override;
  // IN: the tested value (a row value member by member) located among the
  // sub-query's result rows, case-insensitively for a case-insensitive
  // tested value.
  void EvaluateInQuery(TQLXExprToken& tested, Int32 partialLength, TQLXExprToken& predicate,
                       TQLXExprToken& subQuery) override;
  // TRUE when the sub-query's result has a row.
  void EvaluateExists(TQLXExprToken& subQuery, TQLXExprToken& function) override;

 private:
  using TStatementHandler = TQLXExprToken* (TQLXLocalExprEvaluator::*)(TQLXExprToken&);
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
  TQLXExprToken* ExecuteRestoreDatabase(TQLXExprToken& statement);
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

  // The session's value class of the node's kind; nil for the base rules.
  std::unique_ptr<TQLXValue> CreateLocalValue(const TQLXExprToken& node);
  std::unique_ptr<TQLXValue> CreateRoutineValue(const TQLXExprToken& node);
  // Prepares the call's routine once, when the preparation walk reaches it.
  void PrepareRoutineCall(TQLXExprToken& node);
  // A set operand's or a sub-query's value; nil for any other query.
  std::unique_ptr<TQLXValue> CreateQueryValue(const TQLXExprToken& node);
  static void CopyType(const TQLXValue& from, TQLXValue& to);
  // An aggregate's running result: its value in the current result row,
  // looked up once per accumulation rather than on every forwarded call.
  TQLXValue& RunningResult(TQLXExprToken& node) final;
  // Evaluates the aggregate's argument; false when the row adds nothing (a
  // NULL argument, or a value DISTINCT has seen).
  bool AggregateArgument(TQLXExprToken& node, TQLXValue*& argument);
  void AccumulateExtreme(TQLXExprToken& node, Int32 wanted);

  // The installed contexts are the first depth_ of contexts_, the current
  // one last; each caller keeps the one below its own as its previous
  // context. A slot stays allocated after its pop, and a push constructs
  // its copy in place, so that a push per evaluated row (a computed column,
  // a CHECK) allocates nothing and copies every field once.
  std::vector<std::unique_ptr<std::optional<TQLXLocalEvaluatorContext>>> contexts_;
  std::size_t depth_ = 0;
  // The last installed context (nil when none): every result-row reference
  // reads it, several times per accumulated row.
  TQLXLocalEvaluatorContext* current_ = nullptr;
  // The empty slot the next push fills.
  std::optional<TQLXLocalEvaluatorContext>& NextSlot();
  // Installs the filled next slot; drops the current one.
  void Installed();
  void Dropped();
  std::vector<std::unique_ptr<TQLXValue>> stash_;
};

// Installs a manager's context for a scope.
class TQLXLocalContextScope {
 public:
  TQLXLocalContextScope(TQLXLocalExprEvaluator& evaluator, const TQLXLocalEvaluatorContext& context)
      : evaluator_(evaluator), previous_(evaluator.PushContext(context)) {}
  ~TQLXLocalContextScope() { evaluator_.PopContext(previous_); }
  TQLXLocalContextScope(const TQLXLocalContextScope&) = delete;
  TQLXLocalContextScope& operator=(const TQLXLocalContextScope&) = delete;
  TQLXLocalEvaluatorContext& Context() { return *evaluator_.CurrentContext(); }

 private:
  TQLXLocalExprEvaluator& evaluator_;
  TQLXLocalEvaluatorContext* previous_;
};

}  // namespace qlx
