// The execution managers of the local engine: TQLXExecutionManager, the base
// of the query, insert, update and delete managers, and TQLXQueryManager,
// which runs one SELECT (one query node of a prepared tree).
//
// A query's result is either sensitive, a live cursor on its single base
// table restricted by a filter, or insensitive, a temporary result table that
// the manager fills row by row: plain selects, DISTINCT, GROUP BY with the
// aggregates kept in place in the stored group rows, aggregate-only selects,
// UNION, INTERSECT and EXCEPT, and RANGE. A complete result is kept and
// served again while no source table changed (the regeneration class decides
// which queries may be served so); a RANGE-limited plain result is extended
// when a larger range is asked.
//
// A live cursor shows exactly the select list: an item that is an
// expression becomes a column of the cursor's own, computed as each row is
// read; one that fails raises its error there as it does when a result table
// is filled. A live result over a view takes its cursor from the view's
// manager, so the view's WHERE stays under the query's own.
//
// Set operations associate left to right: A EXCEPT B EXCEPT C is
// (A EXCEPT B) EXCEPT C. The lead query of a chain merges every operand in
// turn into its own result; INTERSECT ALL keeps min(m, n) copies of a row
// held m times on the left and n times on the right, EXCEPT ALL max(m - n, 0).
//
// Temporary result tables live in the process's private temporary folder:
// they are never synced, locked or seen by another process, and are dropped
// when the result is released, also after a failed generation.
//
// Usage (a statement):
//   TQLXQueryManager query(evaluator, queryNode);
//   query.Prepare();
//   query.SetRequestSensitive(true);
//   TQLXLocalCursor* cursor = nullptr;   // registered with the database
//   bool executed = false;
//   query.ExecuteQuery({.OpenCursor = true, .Timed = true, .Cursor = {.ReadOnly = true}},
//                      "Cursor", executed, cursor);
//
// Not thread-safe: a manager serves its session's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "qlxcatalogread.h"
#include "qlxexpr.h"
#include "qlxlocalcursor.h"
#include "qlxlocaleval.h"
#include "qlxstrutil.h"
#include "qlxtablemgr.h"
#include "qlxtypes.h"

namespace qlx {

class TQLXBaseTable;
class TQLXCatalog;
class TQLXColumn;
class TQLXColumnReferenceValue;
class TQLXCursorValue;
class TQLXDatabaseManager;
class TQLXExprToken;
class TQLXIndexKeyValues;
class TQLXLocalDatabaseManager;
class TQLXQueryManager;
class TQLXRowsetRowValues;
class TQLXSessionManager;
struct TQLXJoinRun;
class TQLXVirtualTable;
class TQLXViewManager;
class TQLXVirtualTableManager;

// Request codes a query execution is logged under.
constexpr Int32 REQUEST_EXECUTE_QUERY = 251;

// Row estimates, joined-row products and visited counts pass 2^31 early
// (10^5 rows joined to 3 x 10^5 already do): they are 64-bit and stop at
// the largest value instead of wrapping.
inline Int64 SaturatingAdd(Int64 a, Int64 b) {
  Int64 sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return b < 0 ? INT64_MIN : INT64_MAX;
  return sum;
}
inline Int64 SaturatingMultiply(Int64 a, Int64 b) {
  Int64 product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return (a < 0) != (b < 0) ? INT64_MIN : INT64_MAX;
  return product;
}

// The plan texts' version literals.
inline constexpr std::string_view QUERY_PLAN_VERSION = "2.24";
inline constexpr std::string_view QUERY_PLAN_BUILD = "2";

// The result cursor a query opens: with an active index (the result's own
// order), and whether it refuses changes.
struct TQLXResultCursorOptions {
  bool Indexed = false;
  bool ReadOnly = false;
};

// How TQLXQueryManager::ExecuteQuery runs.
struct TQLXExecuteQueryOptions {
  // Produce the result and open a cursor on it; else bring the result up to
  // date without a cursor.
  bool OpenCursor = false;
  // Inside the session's progress run, the execution time measured.
  bool Timed = false;
  // The cursor OpenCursor opens.
  TQLXResultCursorOptions Cursor;
};

class TQLXExecutionManager {
 public:
  // context: the evaluator's current context's database managers.
  TQLXExecutionManager(TQLXLocalExprEvaluator& evaluator, TQLXExprToken* tree);
  virtual ~TQLXExecutionManager();
  TQLXExecutionManager(const TQLXExecutionManager&) = delete;
  TQLXExecutionManager& operator=(const TQLXExecutionManager&) = delete;

  // A line of the plan: CR LF before it unless the plan is empty; wrapped
  // at 80 characters (at blanks and commas) when wrap is set.
  virtual void AddPlanLine(std::string_view text, bool wrap = true);
  virtual void ClearPlan();
  virtual void Prepare() {}
  virtual bool HasParams() { return false; }
  virtual void BindParamValues() {}
  // Rows affected and execution time 0, BindParamValues; false.
  virtual bool Execute();

  TQLXCatalog& GetCatalog() const;
  std::string GetPlanText() const { return plan_.GetText(); }
  void SetPlanText(std::string_view text) { plan_.SetText(text); }

  TQLXLocalExprEvaluator& Evaluator() const { return evaluator_; }
  TQLXLocalEvaluatorContext& Context() { return context_; }
  const TQLXLocalEvaluatorContext& Context() const { return context_; }
  TQLXExprToken* Tree() const { return tree_; }
  Int32 RowsAffected() const { return rowsAffected_; }
  Int32 ExecutionTime() const { return executionTime_; }

 protected:
  TQLXStringBuilder& Plan() { return plan_; }
  void SetRowsAffected(Int32 value) { rowsAffected_ = value; }
  void SetExecutionTime(Int32 value) { executionTime_ = value; }

 private:
  TQLXLocalExprEvaluator& evaluator_;
  TQLXLocalEvaluatorContext context_;
  TQLXExprToken* tree_;
  TQLXStringBuilder plan_;
  Int32 rowsAffected_ = 0;
  Int32 executionTime_ = 0;
};

// A value that runs a nested query (a sub-query value, a view's query): the
// outer query collects that query's source tables through it.
class TQLXQueryHolder {
 public:
  virtual ~TQLXQueryHolder() = default;
  // Nil while the holder has made no query manager yet.
  virtual TQLXQueryManager* HeldQuery() = 0;
};

// Work of every RANGE-limited ORDER BY generation of the process: tests and
// benchmarks read it.
struct TQLXRangeHeapCounters {
  // Order comparisons of the bounded heap.
  UInt64 Comparisons = 0;
  // Rows the generations stored into their results.
  UInt64 RowsStored = 0;
  // Rows whose result row was built (the others were told by their sort
  // key alone that they come after the rows kept).
  UInt64 RowsBuilt = 0;
  // Key columns imaged to test a row against the full heap.
  UInt64 KeyColumnsImaged = 0;
};
TQLXRangeHeapCounters& RangeHeapCounters();

// How a query's complete result may be served again.
enum class TQLXRegenerateClass : UInt8 {
  Cached = 0,  // while no source table changed
  Always = 1,  // every execution generates
  PerRun = 2,  // the first execution of each statement run generates
  OnOpen = 3,  // every opening execution generates
};

// The conditions of a WHERE list, each decided when its answer can change.
// One that reads no column of the rows walked (ExprIsRunConstant: FALSE,
// 16 IN (2, 5), a sub-query that is not correlated) has one answer for the
// whole run and is decided once, before the first row; a run it does not
// hold for (FALSE or NULL) keeps no row. The others are decided row by row.
// A condition holds when it is true, not NULL; a nil list holds.
class TQLXWhereConditions {
 public:
  // Sorts the list's conditions; the list must outlive their use.
  void Assign(TQLXExprToken* list);
  // Decides the conditions that are constant for the run: whether the run
  // may keep rows at all.
  bool DecideRun(TQLXLocalExprEvaluator& evaluator) const;
  // Whether the other conditions hold for the current row.
  bool RowHolds(TQLXLocalExprEvaluator& evaluator) const;

 private:
  std::vector<TQLXExprToken*> perRun_;
  std::vector<TQLXExprToken*> perRow_;
};

// Rows written into result tables by every query of the process (inserted,
// and updated in place): tests count a generation's writes.
struct TQLXResultWriteCounters {
  UInt64 Inserts = 0;
  UInt64 Updates = 0;
  // Calls that wrote inserted rows (a batch or a single row).
  UInt64 Writes = 0;
};
TQLXResultWriteCounters& ResultWriteCounters();

// Where a query reports a source table: itself, or the outer query that
// includes it.
using TQLXRegisterSourceCallback = std::function<void(TQLXVirtualTableManager& manager)>;

class TQLXQueryManager : public TQLXExecutionManager,
                         public TQLXCursorQuery,
                         public TQLXQueryResultOwner {
 public:
  // Regeneration class from the tree; range 1 to -1.
  TQLXQueryManager(TQLXLocalExprEvaluator& evaluator, TQLXExprToken* query);
  // FreeResultCursor and ReleaseResult, failures swallowed.
  ~TQLXQueryManager() override;

  // ----- Execution manager ---------------------------------------------------
  // Prepares the clauses in the evaluator, opens every FROM item's cursor,
  // prepares the following set operand, then collects the source tables.
  void Prepare() override;
  bool HasParams() override;
  void BindParamValues() override;

  // A statement kept between runs holds no table open. DetachTables lets go
  // of every open the query holds (its FROM item's cursor and database, the
  // live result's manager, the cursor kept from the last run) and keeps the
  // objects; false, with nothing done, for a query it cannot keep so: only a
  // live result over one base table of the current database, with no query
  // nested in its clauses, and no result cursor out. While detached the
  // query touches no table; it is reattached or freed. AttachTables opens
  // the table again and gives the objects their opens back; false, the
  // query still detached and nothing held, when the table is not the one
  // they were made on (the caller then makes the query anew).
  // AttachTables keeps the read lock under which the reopen read the
  // table's state for the execution that follows (TakeRunLocks), so that it
  // reads that state once; ReleaseAttachLock lets go of it when none
  // follows. catalogRead: how the table is found in the catalog (AsLastRead:
  // the caller looks at the catalog's header once it is open; see
  // TQLXLocalDatabaseManager::OpenTableManager).
  bool DetachTables();
  bool AttachTables(TQLXCatalogRead catalogRead = TQLXCatalogRead::Locked);
  void ReleaseAttachLock() noexcept { attachReadLock_ = TQLXObjectLock(); }
  bool TablesDetached() const { return tablesDetached_; }

  // ----- Query operations -----------------------------------------------------
  // Called with the result table's definition before it is added to the
  // database.
  virtual void AfterBuildResultTable(TQLXBaseTable& /*table*/) {}
  // A cursor over the result, registered with the query's database (the
  // caller frees it there); a half-made one is freed on a failure.
  virtual TQLXLocalCursor* OpenResultCursor(const std::string& cursorName,
                                            TQLXResultCursorOptions options);
  // The main entry: see TQLXExecuteQueryOptions. executed: the result was
  // (re)generated by this call. False when the run was stopped through the
  // progress callback.
  virtual bool ExecuteQuery(const TQLXExecuteQueryOptions& options, const std::string& cursorName,
                            bool& executed, TQLXLocalCursor*& cursor);

  // Whether the result must be (re)generated; creates the result on the
  // first call.
  bool PrepareResult(bool open);
  // The result table dropped (a target table only closed), a sensitive
  // result's manager forgotten, the query's database closed.
  void ReleaseResult();
  // Frees the result cursor while the database still has it registered.
  void FreeResultCursor();
  // Closes the result table manager without dropping it.
  void CloseResult();
  // FROM item position's table reference value; nil when out of range.
  TQLXCursorValue* GetFromValue(Int32 position) const;

  // ----- Source tables --------------------------------------------------------
  void SetRegisterCallback(TQLXRegisterSourceCallback callback) {
    registerCallback_ = std::move(callback);
  }
  const TQLXRegisterSourceCallback& RegisterCallback() const { return registerCallback_; }
  // Adds manager to this query's source tables and passes it on to the
  // register callback when that is not this query's own.
  void RegisterSource(TQLXVirtualTableManager& manager);
  // Reports every base table the query reads, through views and
  // sub-queries, and remembers their change sum.
  void CollectSourceTables();
  const std::vector<TQLXVirtualTableManager*>& SourceTables() const { return sources_; }
  // The sum of the source tables' change counts.
  Int64 SourceChangeSum();
  // Whether an execution without a cursor would serve the result kept as it
  // is, answered without side effects: a whole result (no RANGE) that is
  // complete or live, of a class that serves it again, whose sources' headers
  // were read in this run of the outermost query and whose change counts
  // have not moved since. False whenever an execution must decide.
  bool ServesResultUnchanged();
  bool HasRange() const { return shape_.HasRange; }
  void RememberChangeCount() { changeSum_ = SourceChangeSum(); }

  // ----- Settings the caller copies in ---------------------------------------
  void SetRequestSensitive(bool value) { requestSensitive_ = value; }
  void SetConstrained(bool value) { constrained_ = value; }
  void SetPlanRequested(bool value) { planRequested_ = value; }
  bool PlanRequested() const { return planRequested_; }
  void ResetExecutionCount() { executionCount_ = 0; }
  Int32 ExecutionCount() const { return executionCount_; }
  // CREATE TABLE ... AS: the new table stands in for the result table; with
  // copyRows false nothing is generated into it.
  void SetTargetTable(TQLXBaseTable* table, bool copyRows) {
    targetTable_ = table;
    copyRows_ = copyRows;
  }
  TQLXBaseTable* TargetTable() const { return targetTable_; }

  // ----- State -----------------------------------------------------------------
  bool Sensitive() const { return sensitive_; }
  bool Complete() const { return complete_; }
  bool Executing() const { return executing_; }
  TQLXRegenerateClass RegenerateClass() const { return regenerate_; }
  // The temporary result table's manager, the target table's, or the
  // sensitive result's base table (view) manager; nil before the first
  // execution.
  TQLXVirtualTableManager* ResultTableManager() const { return resultManager_; }
  TQLXBaseTable* ResultTable() const { return resultTable_; }
  TQLXLocalCursor* ResultCursor() const { return resultCursor_; }
  // The result table's index that orders an insensitive result (-1: none).
  Int32 ActiveIndex() const { return activeIndex_; }
  // The database the result belongs to (opened for the query); nil before
  // the first execution.
  TQLXLocalDatabaseManager* ResultDatabase() const { return database_; }
  // Row combinations the last generation produced.
  Int64 Visited() const { return visited_; }
  bool IsSubquery() const;
  bool IsCorrelated() const;
  TQLXQueryManager* SetOperand() const { return setOperand_.get(); }
  // The select list's number of items (hidden ones included).
  Int32 SelectCount() const;

  // ----- TQLXCursorQuery ------------------------------------------------------
  bool SourcesChanged() override;
  bool HasDerivedColumns() override;
  // The derived columns computed with row as the FROM item's row; one that
  // fails raises its error, as it does in an insensitive result.
  void ReadDerivedValues(TQLXCursorRow& row) override;
  void CursorClosed() override { resultCursor_ = nullptr; }
  // A live result's cursor its client freed as it was handed out (no
  // filter, range, index change, lock or row change of the client's) is
  // kept for the next run, which re-registers it and evaluates its filters
  // anew with that run's values instead of making cursor, navigators and
  // filters again.
  bool TakeBackCursor(TQLXLocalCursor& cursor) override;

  // ----- TQLXQueryResultOwner -------------------------------------------------
  bool ResultExecuting() const override { return executing_; }
  Int64 ResultSourceChangeCount() override { return SourceChangeSum(); }
  bool RefreshResult(bool force) override;
  bool IsViewQuery() const override { return false; }

 protected:
  // The query node (same as Tree()).
  TQLXExprToken& Query() const { return *Tree(); }
  // ----- Generation (qlxquerymgr_generate.cpp) -----
  bool GenerateResult(bool open);
  // Pieces of GenerateResult. The walk's progress reports and stop.
  TQLXJoinRun MakeJoinRun(bool open);
  // The result indexes built once the rows are in; whether the GROUP BY or
  // DISTINCT index searched is among them (its rows are found in memory).
  bool DeferResultIndexes(TQLXTableManager& manager);
  void GenerateWithoutFrom();
  // Each generates its rows into the result; true when the run was stopped.
  bool GenerateGroups(TQLXJoinRun& run, TQLXLocalEvaluatorContext& context, bool searchDeferred);
  bool GenerateDistinctRows(TQLXJoinRun& run, bool searchDeferred);
  bool GeneratePlainRows(TQLXJoinRun& run);
  bool IsNew(bool copy);
  void FinishAggregates();
  void MergeSetOperation(TQLXOperationId op, TQLXQueryManager& operand);
  // Deletes result rows equal to a later one in the columns shown.
  void RemoveDuplicateRows();
  // The result row values compared to tell rows apart: the row id and the
  // shown columns (a count as RowsEqual takes it).
  Int32 ComparedColumns() const;
  // A live result row equal to row in its values 1 to columns - 1, other
  // than the row numbers in skip; its number, or 0.
  Int32 FindEqualRow(TQLXRowValues& row, Int32 columns, const std::unordered_set<Int32>& skip);
  // ----- Sources and joins (qlxquerymgr_joins.cpp) -----
  // Opens the FROM items' cursors, makes their filters and the join
  // filters, and chooses the walk order.
  void SetUpSources();
  bool SetUpSensitive(TQLXLocalCursor& cursor);
  // A FROM list with an outer join: the smallest table that may lead is
  // made the driver when the estimates favour it. True when it moved.
  bool OptimizeJoins();
  // A FROM list of inner and comma joins only (one tree): the walk order
  // chosen anew (qlxquerymgr_order.cpp). True when it changed.
  bool WalksInnerJoinsOnly() const;
  bool OrderInnerJoins();
  // ----- Plan text (qlxqueryplan.cpp) -----
  void WritePlanHeader();
  void WriteSourceLine(TQLXCursorValue& source);
  void WriteJoinLines();
  // The FROM items in the order the walk places them, when a comma brings
  // one in (the join lines show the others).
  void WriteWalkOrderLine();
  void WriteIOStatistics();
  void WritePlanFooter(bool completed);
  void WriteCachedPlanNote();
  // node's SQL text without plan annotations: a query (asQuery) on lines
  // of its own when lineBreaks, else on one line; a condition on one line.
  std::string BuildText(const TQLXExprToken& node, bool asQuery, bool lineBreaks);
  // The query on one line, as messages show it.
  std::string QueryText();
  std::string ConditionText(const TQLXExprToken& condition);
  TQLXSessionManager* SessionOf() const;
  void WriteQueryText();
  void MergeSetOperands();

 private:
  void ReadRange();
  // The sources' read locks for one execution (see ExecuteQuery), into
  // locks.
  void TakeRunLocks(std::vector<TQLXObjectLock>& locks);
  void EmptyResult();
  void DropResultTable(TQLXBaseTable& table);
  void FreeCursor(TQLXLocalCursor*& cursor);
  void ScalarCheck(TQLXLocalCursor& cursor);
  void CopyIntoTargets(TQLXLocalCursor& cursor);
  void BuildDerivedColumns(TQLXLocalCursor& cursor);
  static void AddCursorColumn(TQLXLocalCursor& cursor, TQLXColumn& column,
                              const TQLXExprToken& item);
  TQLXLocalCursor* OpenViewCursor(TQLXViewManager& view, TQLXDatabaseManager& database,
                                  const std::string& cursorName, bool readOnly, bool indexed);
  bool SelectListCanBeLive() const;
  // Result rows: the row being built, a stored row read back.
  void CreateRows();
  bool Residual();
  // A stored row of owner's result with row's key in index (read into
  // buffer when copy); the navigator stays on it.
  static bool FindStored(TQLXQueryManager& owner, TQLXRowValues& row, bool copy, Int32 index,
                         TQLXRowsetRow& buffer);
  // The result row stored: its row number.
  Int32 StoreResultRow();
  void UpdateResultRow(Int32 rowNumber);
  // count result-row images (each imageAt(i), the size of the result
  // buffer's) written through the result row in batches of the flush
  // interval, flushed between them; stored is told each one's row id and
  // row number. The result buffer holds the last image after.
  void WriteResultImages(std::size_t count, const std::function<const UInt8*(std::size_t)>& imageAt,
                         const std::function<void(Int32 rowId, Int32 rowNumber)>& stored);
  void FlushEvery(Int64 visited);
  bool First(TQLXJoinRun& run);
  bool Next(TQLXJoinRun& run);
  // Which select items a pass evaluates into the result row.
  enum class TSelectPass : UInt8 {
    Row,         // every item, for a row kept as it is
    Accumulate,  // a row an aggregate takes: all but the items computed from others
    NoRows,      // an aggregate run that kept no row: what is neither an aggregate,
                 // nor computed from other items, nor reads a column
  };
  void EvaluateSelect(TSelectPass pass);
  Int32 IndexNumber(const char* name) const;
  bool ReadResultRow(Int32 rowNumber, TQLXRowsetRowValues& row, TQLXRowsetRow& buffer);
  void DeleteResultRow(Int32 rowNumber, TQLXRowsetRowValues& row);
  bool GenerateAggregates(TQLXJoinRun& run);
  // Plain rows under ORDER BY and RANGE ... TO n: whether only the first n
  // rows in the result's order are kept (see GenerateFirstRows).
  bool KeepsFirstRowsOnly() const;
  // A sub-query whose only reader is EXISTS, of plain rows: its first row
  // answers, and the generation stops there.
  bool FirstRowAnswers() const;
  // Generates the plain rows keeping the first rangeEnd_ of them in the
  // result's order in a bounded heap; false when stopped.
  bool GenerateFirstRows(TQLXJoinRun& run);
  // The select items' expressions whose values are the result index's key
  // columns, one for each, when a row's key can be imaged from them before
  // the row is built (every item a plain column, the key's columns numbers
  // or dates of the result's own form); empty when not.
  std::vector<TQLXExprToken*> KeySourcesOf(Int32 index) const;
  void EstimateJoins(TQLXExprToken& table, bool costs);
  void EstimateLinks(TQLXExprToken& table, bool costs);
  bool JoinOrderOk() const;
  void DropFilters();
  // Pieces of SetUpSources.
  void OpenSources();
  void WriteResultSetLines();
  bool AnyTableConditions();
  // The FROM items' filters of their own conditions (none made when
  // keepFilters), and their plan lines and the WHERE list's.
  void MakeTableFilters(bool keepFilters);
  // The table filters whose level lies from low to high.
  void ActivateTableFilters(Int32 low, Int32 high);
  // The walk order chosen, with its plan lines.
  void OrderJoins();
  void MakeJoinFilters();
  // Whether the filters of the last generation stand for the query's one
  // FROM item: one for each of its conditions, on the cursor it has now.
  bool FiltersStand() const;
  // The kept cursor closed and freed.
  void DropSpareCursor();
  // The kept cursor registered again as the result cursor when it was
  // opened as asked now; nil otherwise.
  TQLXLocalCursor* ReuseSpareCursor(TQLXDatabaseManager& database, const std::string& cursorName,
                                    TQLXResultCursorOptions options);

  struct TShape {
    bool NoFrom = false;
    bool Into = false;
    bool GroupBy = false;
    bool OrderBy = false;
    bool NeedsDistinct = false;
    bool HasSetOperand = false;
    bool IsSetOperand = false;
    bool OnlyAggregates = false;
    bool IndexAggregate = false;
    bool HasRange = false;
  };
  const TShape& Shape() const { return shape_; }

 private:
  friend class TQLXQueryGeneration;
  class TMemoryGroups;
  class TSortedRows;
  class TAppendedRun;
  friend class TQLXQueryJoins;

  TQLXRegenerateClass regenerate_ = TQLXRegenerateClass::Cached;
  TShape shape_;
  bool requestSensitive_ = false;
  bool constrained_ = false;
  bool planRequested_ = false;
  Int32 rangeStart_ = 1;
  Int32 rangeEnd_ = -1;
  Int32 rangeEndUsed_ = -1;
  bool sensitive_ = false;
  bool sensitiveOrdered_ = false;
  Int32 sensitiveIndex_ = -1;
  Int32 executionCount_ = 0;
  bool encryptedResult_ = false;
  TQLXLocalDatabaseManager* database_ = nullptr;
  TQLXVirtualTableManager* resultManager_ = nullptr;
  TQLXBaseTable* resultTable_ = nullptr;
  TQLXBaseTable* targetTable_ = nullptr;
  bool copyRows_ = true;
  TQLXLocalCursor* resultCursor_ = nullptr;
  Int32 activeIndex_ = -1;
  std::unique_ptr<TQLXRowsetRowValues> resultRow_;
  std::unique_ptr<TQLXRowsetRowValues> workRow_;
  bool executing_ = false;
  bool complete_ = false;
  bool continueRange_ = false;
  Int64 changeSum_ = 0;
  // The outermost run in which SourcesChanged last read the files' headers.
  UInt64 headersReadInRun_ = 0;
  // The execution's own check found a source changed: SourcesChanged
  // answers so (its own checks read nothing while the run's locks are held).
  bool runFoundChange_ = false;
  std::vector<TQLXVirtualTableManager*> sources_;
  TQLXRegisterSourceCallback registerCallback_;
  bool planOn_ = false;
  bool planCopied_ = false;
  Int64 visited_ = 0;
  bool prepared_ = false;
  // The query that follows through a set operation.
  std::unique_ptr<TQLXQueryManager> setOperand_;
  // The result cursor's derived columns: column number and select item.
  std::vector<std::pair<Int32, TQLXExprToken*>> derived_;
  // Handles of the filters made for the last generation, per FROM item.
  std::vector<std::pair<TQLXLocalCursor*, Int32>> filters_;
  // The WHERE list as the last generation decides it, and whether its
  // conditions that are constant for the run held.
  TQLXWhereConditions where_;
  bool runKeepsRows_ = true;
  // The sensitive result's filters on the result cursor: its table's
  // conditions, then its WHERE list's.
  std::vector<Int32> sensitiveFilters_;
  TQLXLocalCursor* sensitiveFilterCursor_ = nullptr;
  // The live result's cursor as the last run handed it out (see
  // TakeBackCursor), and the cursor kept from it once the client freed it.
  struct THandedOut {
    std::string Name;
    TQLXResultCursorOptions Options;
    UInt64 StateChanges = 0;
    Int32 ActiveIndex = -1;
    Int32 FetchCount = 0;
  };
  THandedOut handedOut_;
  std::unique_ptr<TQLXLocalCursor> spareCursor_;
  // The result cursor this run opened is the kept one: its filters stand.
  bool cursorReused_ = false;
  // Set while the manager is destroyed: nothing is taken back then.
  bool releasing_ = false;
  // See DetachTables: the live result's manager is not open for the query.
  bool tablesDetached_ = false;
  // Whether the clauses hold a query of their own, learned by the first
  // DetachTables after Prepare: the tree does not change between runs.
  enum class TNestedQueries : UInt8 { Unknown, None, Some };
  TNestedQueries nestedQueries_ = TNestedQueries::Unknown;
  // The room of the last execution's list of read locks, for the next.
  std::vector<TQLXObjectLock> runLockRoom_;
  // See AttachTables.
  TQLXObjectLock attachReadLock_;
  // The database a sensitive result's table was opened in.
  TQLXDatabaseManager* sensitiveDatabase_ = nullptr;
  bool resultOpenedForUse_ = false;
  Int32 resultOpenCount_ = 0;
  std::unique_ptr<TQLXRowsetRow> resultBuffer_;
  std::unique_ptr<TQLXRowsetRow> workBuffer_;
  std::unique_ptr<TQLXIndexKeyValues> keyValues_;
  // The FROM items in the order written, for the walk order's ties (the
  // FROM list holds the order the last run chose).
  std::vector<const TQLXExprToken*> writtenOrder_;
  // The driver First found, for the Next calls of the same generation.
  TQLXCursorValue* walkDriver_ = nullptr;
  // Progress of the driver: rows visited of its row count.
  Int64 driverRows_ = 0;
  Int64 driverVisited_ = 0;
  bool aborted_ = false;
  // The walk stood on a row when a RANGE-limited generation stopped.
  bool pendingFound_ = false;
  // The last generation kept only this many first rows (0: all of them).
  Int32 firstRowsKept_ = 0;
  // Per item of the select list computedItemsOf_: computed from other items.
  std::vector<bool> computedItems_;
  const TQLXExprToken* computedItemsOf_ = nullptr;
  // Per item of the same list: the result value and the column value last
  // copied into it, whether the two share one form
  // (TQLXStaticRowValue::SameForm), and at the first of a run of items whose
  // result columns lie end to end and whose columns read are of one row
  // (TQLXStaticRowValue::Gathers) the number of them, and whether the
  // columns read lie apart (else end to end too, TQLXStaticRowValue::
  // Adjoining: one copy). Found anew each walk, since the values live as
  // long as it; the runs anew after a row that changed a pair.
  struct TItemCopy {
    TQLXValue* Target = nullptr;
    const TQLXValue* Source = nullptr;
    // The item's expression and its value, which read Source.
    TQLXExprToken* Expr = nullptr;
    const TQLXColumnReferenceValue* Reference = nullptr;
    bool SameForm = false;
    bool Gathered = false;
    Int32 Run = 0;
  };
  std::vector<TItemCopy> itemCopies_;
  bool copyRunsPlanned_ = false;
  // The pairs of one form as such, per item (nullptr for the others).
  std::vector<TQLXStaticRowValue*> runTargets_;
  std::vector<const TQLXStaticRowValue*> runSources_;
  // AssignValue for a select item row after row, through its copy.
  void CopyItem(Int32 item, TQLXExprToken& expr, TQLXValue& target);
  void PlanCopyRuns();
  // The run of items from first evaluated and copied in one piece; false,
  // nothing copied, when a pair changed or the copy would not do.
  bool CopyRun(Int32 first, Int32 run);
};

}  // namespace qlx
