#include "qlxquerymgr.h"

#include <algorithm>

#include "qlxcatalog.h"
#include "qlxcolumn.h"
#include "qlxcursorcol.h"
#include "qlxcursorvalue.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxexprtree.h"
#include "qlxindexedcursor.h"
#include "qlxindexkey.h"
#include "qlxlocaldbmgr.h"
#include "qlxlocalsession.h"
#include "qlxmgrregistry.h"
#include "qlxos.h"
#include "qlxquote.h"
#include "qlxreadrun.h"
#include "qlxrowsetnav.h"
#include "qlxschema.h"
#include "qlxstring.h"
#include "qlxtable.h"
#include "qlxviewmgr.h"

namespace qlx {

namespace {

constexpr Int32 kResultRowBuffer = 1048576;
constexpr Int32 kResultIndexBuffer = 2097152;
constexpr Int32 kResultBlobBuffer = 2097152;
constexpr Int32 kWholeRange = 2147483647;

// Functions whose value changes between two executions over the same rows.
bool IsVolatileFunction(const TQLXExprToken& node) {
  if (node.Kind != nkFunction) return false;
  switch (node.Op) {
    case fnCurrentComputer:
    case fnCurrentDatabase:
    case fnCurrentDate:
    case fnCurrentGuid:
    case fnCurrentTime:
    case fnCurrentTimestamp:
    case fnCurrentUser:
    case fnCurrentVersion:
    case fnRand:
    case fnUserFunction:
      return true;
    default:
      return false;
  }
}

// Whether any node of the tree (nested queries included) makes the query's
// result depend on more than its source tables' rows: a `?` parameter, a
// non-deterministic function, or a user function (which may read tables
// the result does not watch).
bool TreeReadsOutsideSources(const TQLXExprToken* node) {
  if (node == nullptr) return false;
  if (node->Kind == nkDynamicParameter || IsVolatileFunction(*node)) return true;
  if (TreeReadsOutsideSources(node->Left()) || TreeReadsOutsideSources(node->Right())) return true;
  for (Int32 i = 0; i < node->Count(); ++i)
    if (TreeReadsOutsideSources(node->Item(i))) return true;
  return false;
}

bool IsDerivedTable(const TQLXExprToken& query) {
  const TQLXExprToken* parent = query.Parent();
  return parent != nullptr && parent->Kind == nkTableReference;
}

bool IsSetOperandNode(const TQLXExprToken& query) {
  const TQLXExprToken* parent = query.Parent();
  return parent != nullptr && parent->Kind == nkQuery && parent->Item(qiSetOperand) == &query;
}

// The query nodes nested in an expression of node (not through FROM items
// nor set operands), outermost first.
void CollectSubqueries(TQLXExprToken* node, std::vector<TQLXExprToken*>& out) {
  if (node == nullptr) return;
  if (node->Kind == nkQuery) {
    out.push_back(node);
    return;
  }
  CollectSubqueries(node->Left(), out);
  CollectSubqueries(node->Right(), out);
  for (Int32 i = 0; i < node->Count(); ++i) CollectSubqueries(node->Item(i), out);
}

// Whether the clauses of query hold no query of their own (sub-queries,
// derived tables, set operands).
bool ClausesHoldNoQuery(TQLXExprToken& query) {
  std::vector<TQLXExprToken*> nested;
  CollectSubqueries(query.Left(), nested);
  CollectSubqueries(query.Right(), nested);
  for (Int32 i = 0; i < query.Count(); ++i) CollectSubqueries(query.Item(i), nested);
  return nested.empty();
}

}  // namespace

// ----- TQLXExecutionManager ------------------------------------------------------

TQLXExecutionManager::TQLXExecutionManager(TQLXLocalExprEvaluator& evaluator, TQLXExprToken* tree)
    : evaluator_(evaluator), tree_(tree) {
  if (const TQLXLocalEvaluatorContext* current = evaluator.CurrentContext()) {
    context_.Database = current->Database;
    context_.HomeDatabaseManager = current->HomeDatabaseManager;
    context_.CurrentDatabaseManager = current->CurrentDatabaseManager;
    context_.Listeners = current->Listeners;
  }
}

TQLXExecutionManager::~TQLXExecutionManager() = default;

void TQLXExecutionManager::AddPlanLine(std::string_view text, bool wrap) {
  if (plan_.Capacity() == 0) plan_.SetCapacity(2048);
  if (!plan_.Empty()) plan_.Append("\r\n");
  if (wrap) {
    plan_.Append(WrapLines(text, "\r\n", " ,", 80, false));
  } else {
    plan_.Append(text);
  }
}

void TQLXExecutionManager::ClearPlan() { plan_.Clear(); }

bool TQLXExecutionManager::Execute() {
  rowsAffected_ = 0;
  executionTime_ = 0;
  BindParamValues();
  return false;
}

TQLXCatalog& TQLXExecutionManager::GetCatalog() const {
  TQLXDatabaseManager* database = context_.CurrentDatabaseManager;
  if (database == nullptr) throw EQLXRuntimeError("The execution manager has no database");
  return static_cast<TQLXLocalDatabaseManager*>(database)->Catalog();
}

// ----- TQLXQueryManager: creation ----------------------------------------------------

TQLXQueryManager::TQLXQueryManager(TQLXLocalExprEvaluator& evaluator, TQLXExprToken* query)
    : TQLXExecutionManager(evaluator, query) {
  const TQLXExprToken& node = *query;
  const bool inputParameter = ExprContainsInputParameterRef(query);
  // A query whose result depends on more than its sources' rows is never
  // served from the cache while that input may have changed.
  const bool outsideInput = inputParameter || TreeReadsOutsideSources(query);
  const bool setOperand = IsSetOperandNode(node);
  const bool derived = IsDerivedTable(node);
  // A set operand that reads the outer row is generated again with it, as
  // its chain's first query is.
  const bool correlated = node.Op == clCorrelated;
  const bool subquery = node.Parent() != nullptr && !setOperand && !derived;
  if (outsideInput) {
    if ((subquery || setOperand) && correlated) {
      regenerate_ = TQLXRegenerateClass::Always;
    } else if (setOperand || derived) {
      regenerate_ = TQLXRegenerateClass::PerRun;
    } else if (subquery) {
      regenerate_ = TQLXRegenerateClass::PerRun;
    } else {
      regenerate_ = TQLXRegenerateClass::OnOpen;
    }
  } else if (TQLXCatalog::QueryHasNoFrom(node) || ((subquery || setOperand) && correlated)) {
    regenerate_ = TQLXRegenerateClass::Always;
  }
}

TQLXQueryManager::~TQLXQueryManager() {
  releasing_ = true;
  ReleaseAttachLock();
  try {
    FreeResultCursor();
  } catch (...) {
  }
  try {
    ReleaseResult();
  } catch (...) {
  }
}

bool TQLXQueryManager::IsSubquery() const {
  const TQLXExprToken& node = Query();
  return node.Parent() != nullptr && !IsSetOperandNode(node) && !IsDerivedTable(node);
}

bool TQLXQueryManager::IsCorrelated() const { return Query().Op == clCorrelated; }

Int32 TQLXQueryManager::SelectCount() const {
  const TQLXExprToken* list = Query().Item(qiSelectList);
  return list != nullptr ? list->Count() : 0;
}

TQLXCursorValue* TQLXQueryManager::GetFromValue(Int32 position) const {
  const TQLXExprToken* from = Query().Item(qiFrom);
  if (from == nullptr || position < 0 || position >= from->Count()) return nullptr;
  const TQLXExprToken* item = from->Item(position);
  return item != nullptr ? TQLXCursorValue::Of(*item) : nullptr;
}

// ----- Prepare -------------------------------------------------------------------------

namespace {

// An aggregate keeps its running result in the result row at the column of
// the select item it stands in.
void NumberAggregates(TQLXExprToken* node, Int32 column) {
  if (node == nullptr || node->Kind == nkQuery) return;
  if (TQLXLocalExprEvaluator::IsAggregate(*node)) node->Number = column;
  NumberAggregates(node->Left(), column);
  NumberAggregates(node->Right(), column);
  for (Int32 i = 0; i < node->Count(); ++i) NumberAggregates(node->Item(i), column);
}

}  // namespace

void TQLXQueryManager::Prepare() {
  nestedQueries_ = TNestedQueries::Unknown;
  if (TQLXExprToken* list = Query().Item(qiSelectList))
    for (Int32 i = 0; i < list->Count(); ++i)
      if (TQLXExprToken* item = list->Item(i)) NumberAggregates(item->Item(siExpression), i);
  TQLXLocalContextScope scope(Evaluator(), Context());
  TQLXLocalExprEvaluator& evaluator = Evaluator();
  TQLXExprToken& query = Query();
  evaluator.PrepareExpr(query.Item(qiParameters));
  evaluator.PrepareExpr(query.Item(qiSelectList));
  if (TQLXExprToken* from = query.Item(qiFrom)) {
    for (Int32 i = 0; i < from->Count(); ++i) {
      TQLXExprToken* item = from->Item(i);
      if (item == nullptr) continue;
      evaluator.PrepareExpr(item->Item(tiConditions));
      if (TQLXExprToken* links = item->Item(tiJoins)) {
        for (Int32 j = 0; j < links->Count(); ++j)
          if (TQLXExprToken* link = links->Item(j))
            for (Int32 c = 0; c < link->Count(); ++c) evaluator.PrepareExpr(link->Item(c));
      }
      evaluator.PrepareTokenValue(*item);
    }
  }
  evaluator.PrepareExpr(query.Item(qiWhere));
  evaluator.PrepareExpr(query.Item(qiGroupBy));
  evaluator.PrepareExpr(query.Item(qiHaving));
  evaluator.PrepareExpr(query.Item(qiOrderBy));
  for (Int32 i = qiFirstOption; i < query.Count(); ++i) evaluator.PrepareExpr(query.Item(i));
  // Every FROM item opens its cursor once here; each run positions it (a
  // row read now would be read for nothing).
  if (TQLXExprToken* from = query.Item(qiFrom)) {
    for (Int32 i = 0; i < from->Count(); ++i) {
      TQLXExprToken* item = from->Item(i);
      if (item == nullptr) continue;
      if (TQLXCursorValue* value = TQLXCursorValue::Of(*item))
        value->Open(TQLXCursorValue::TOpenStart::NoRow);
      else
        evaluator.Evaluate(*item);
    }
  }
  if (TQLXExprToken* operand = query.Item(qiSetOperand)) {
    setOperand_ = std::make_unique<TQLXQueryManager>(evaluator, operand);
    setOperand_->Context() = Context();
    setOperand_->Prepare();
  }
  prepared_ = true;
  registerCallback_ = nullptr;
  CollectSourceTables();
}

bool TQLXQueryManager::HasParams() {
  const TQLXExprToken* parameters = Query().Item(qiParameters);
  return parameters != nullptr && parameters->Count() > 0;
}

void TQLXQueryManager::BindParamValues() {
  TQLXExprToken* parameters = Query().Item(qiParameters);
  if (parameters == nullptr) return;
  TQLXLocalContextScope scope(Evaluator(), Context());
  for (Int32 i = 0; i < parameters->Count(); ++i)
    Evaluator().EvaluateIfAssigned(parameters->Item(i));
}

// ----- Source tables ------------------------------------------------------------------

void TQLXQueryManager::RegisterSource(TQLXVirtualTableManager& manager) {
  if (std::find(sources_.begin(), sources_.end(), &manager) == sources_.end()) {
    if (sources_.size() == sources_.capacity()) sources_.reserve(sources_.size() + 16);
    sources_.push_back(&manager);
  }
  if (registerCallback_) registerCallback_(manager);
}

void TQLXQueryManager::CollectSourceTables() {
  auto collectInto = [this](TQLXQueryManager& nested) {
    nested.SetRegisterCallback([this](TQLXVirtualTableManager& m) { RegisterSource(m); });
    nested.CollectSourceTables();
  };
  TQLXExprToken& query = Query();
  std::vector<TQLXExprToken*> subqueries;
  CollectSubqueries(query.Item(qiSelectList), subqueries);
  CollectSubqueries(query.Item(qiWhere), subqueries);
  CollectSubqueries(query.Item(qiHaving), subqueries);
  CollectSubqueries(query.Item(qiGroupBy), subqueries);
  CollectSubqueries(query.Item(qiOrderBy), subqueries);
  if (TQLXExprToken* from = query.Item(qiFrom)) {
    for (Int32 i = 0; i < from->Count(); ++i) {
      TQLXExprToken* item = from->Item(i);
      if (item == nullptr) continue;
      CollectSubqueries(item->Item(tiConditions), subqueries);
      if (TQLXExprToken* links = item->Item(tiJoins))
        for (Int32 j = 0; j < links->Count(); ++j) CollectSubqueries(links->Item(j), subqueries);
      TQLXCursorValue* value = TQLXCursorValue::Of(*item);
      if (value == nullptr || value->Cursor() == nullptr) continue;
      TQLXLocalCursor& cursor = *value->Cursor();
      TQLXVirtualTableManager& manager = cursor.Manager();
      if (auto* view = dynamic_cast<TQLXViewManager*>(&manager)) {
        if (auto* nested = dynamic_cast<TQLXQueryManager*>(view->Query())) collectInto(*nested);
        continue;
      }
      RegisterSource(manager);
    }
  }
  for (TQLXExprToken* subquery : subqueries) {
    auto* holder = dynamic_cast<TQLXQueryHolder*>(subquery->Value());
    if (TQLXQueryManager* nested = holder != nullptr ? holder->HeldQuery() : nullptr)
      collectInto(*nested);
  }
  if (setOperand_) collectInto(*setOperand_);
  RememberChangeCount();
}

Int64 TQLXQueryManager::SourceChangeSum() {
  Int64 sum = 0;
  for (TQLXVirtualTableManager* manager : sources_) sum += manager->GetChangeCount();
  return sum;
}

bool TQLXQueryManager::SourcesChanged() {
  // A sub-query is asked once per outer row: within one run of the
  // outermost query it reads its sources' file headers (a lock and a read
  // each) only the first time. Later checks compare the change counts, which
  // this process's writes move, and so do the outer query's own reads when
  // they find a file another process changed.
  const UInt64 run = CurrentReadRun();
  const bool readHeaders = run == 0 || run != headersReadInRun_;
  headersReadInRun_ = run;
  bool changed = std::exchange(runFoundChange_, false);
  Int64 sum = 0;
  for (TQLXVirtualTableManager* manager : sources_) {
    if (readHeaders) {
      TQLXChangeCheck check = manager->HasChanged(false);
      changed = changed || check.Changed;
      check.ReadLock = TQLXObjectLock();
    }
    sum += manager->GetChangeCount();
  }
  if (changed) return true;
  if (sum == changeSum_) return false;
  changeSum_ = sum;
  return true;
}

bool TQLXQueryManager::ServesResultUnchanged() {
  if (!prepared_ || resultManager_ == nullptr || shape_.HasRange || shape_.Into ||
      executing_ || continueRange_)
    return false;
  if (!sensitive_ && !complete_) return false;
  switch (regenerate_) {
    case TQLXRegenerateClass::Cached:
      break;
    case TQLXRegenerateClass::PerRun:
      if (executionCount_ == 0) return false;
      break;
    default:
      return false;
  }
  // The headers are read once per run of the outermost query (see
  // SourcesChanged): a new run executes.
  if (const UInt64 run = CurrentReadRun(); run == 0 || run != headersReadInRun_) return false;
  return SourceChangeSum() == changeSum_;
}

void TQLXQueryManager::TakeRunLocks(std::vector<TQLXObjectLock>& locks) {
  // Held since the tables were attached, the state they read then is this
  // run's: each source's check below finds its read lock held and reads
  // nothing again.
  if (attachReadLock_.Taken()) locks.push_back(std::move(attachReadLock_));
  ReleaseAttachLock();
  // Only an execution that reads the headers checks: the first of a run of
  // the outermost query, or each one of a result generated every time.
  const UInt64 run = CurrentReadRun();
  const bool readHeaders = run == 0 || run != headersReadInRun_;
  if (!readHeaders && regenerate_ != TQLXRegenerateClass::Always) return;
  for (TQLXVirtualTableManager* source : sources_) {
    TQLXChangeCheck check = source->HasChanged(false);
    runFoundChange_ = runFoundChange_ || check.Changed;
    if (check.ReadLock.Taken()) locks.push_back(std::move(check.ReadLock));
  }
}

// ----- Results ---------------------------------------------------------------------------

namespace {

// A unique name for a result table of this process.
std::string ResultTableName(TQLXTemporaryTables& tables, const TQLXCatalog& catalog) {
  static Int64 counter = 0;
  return tables.MakeTemporaryName("Result" + std::to_string(platform::ProcessId()) + "_" +
                                  std::to_string(++counter) + catalog.Name());
}

}  // namespace

bool TQLXQueryManager::PrepareResult(bool open) {
  continueRange_ = false;
  TQLXExprToken& query = Query();
  if (resultManager_ == nullptr) {
    if (requestSensitive_ && targetTable_ == nullptr) {
      sensitive_ = GetCatalog().CanBeSensitive(query, sensitiveIndex_) && SelectListCanBeLive();
      sensitiveOrdered_ = TQLXCatalog::QueryHasOrderBy(query);
    } else {
      sensitive_ = false;
    }
    shape_ = TShape{};
    shape_.Into = TQLXCatalog::QueryHasInto(query);
    if (!sensitive_) {
      shape_.NoFrom = TQLXCatalog::QueryHasNoFrom(query);
      shape_.OnlyAggregates = TQLXCatalog::QueryHasOnlyAggregates(query);
      if (shape_.NoFrom) {
        // A query without FROM is one row: nothing to group, order or merge.
      } else if (shape_.OnlyAggregates) {
        shape_.IndexAggregate = GetCatalog().QueryIsIndexAggregate(query);
      } else {
        shape_.NeedsDistinct = TQLXCatalog::QueryNeedsDistinct(query);
        shape_.GroupBy = TQLXCatalog::QueryHasGroupBy(query);
        shape_.OrderBy = TQLXCatalog::QueryHasOrderBy(query);
      }
      shape_.HasSetOperand = TQLXCatalog::QueryHasSetOperand(query);
      shape_.IsSetOperand = TQLXCatalog::QueryIsSetOperation(query);
    }
    shape_.HasRange = TQLXCatalog::QueryHasRange(query);
    if (shape_.HasRange) ReadRange();
    auto* current = static_cast<TQLXLocalDatabaseManager*>(Context().CurrentDatabaseManager);
    if (sensitive_) {
      TQLXCursorValue* source = GetFromValue(0);
      if (source == nullptr || source->Cursor() == nullptr)
        throw EQLXRuntimeError("A sensitive result has no source table");
      // A view's rows are those its own query keeps: its cursors come from
      // the view's manager, which applies the view's WHERE.
      TQLXLocalCursor& from = *source->Cursor();
      TQLXVirtualTableManager& manager =
          from.ReferencedViewCount() > 0
              ? static_cast<TQLXVirtualTableManager&>(
                    *from.ReferencedView(from.ReferencedViewCount() - 1))
              : from.Manager();
      manager.Open(true);
      resultManager_ = &manager;
      database_ = nullptr;
      return true;
    }
    current->Open(1);
    database_ = current;
    try {
      if (targetTable_ == nullptr) {
        TQLXCatalog& catalog = database_->Catalog();
        TQLXTemporaryTables& tables = catalog.DefaultSchema()->TemporaryTables();
        std::unique_ptr<TQLXConfigObject> member = tables.NewMember();
        auto* table = static_cast<TQLXBaseTable*>(member.get());
        table->SetName(ResultTableName(tables, catalog));
        table->SetMaxRowBufferSize(kResultRowBuffer);
        table->SetMaxIndexBufferSize(kResultIndexBuffer);
        table->SetMaxBlobBufferSize(kResultBlobBuffer);
        table->SetQueryResult(true);
        table->SetEncrypted(encryptedResult_);
        catalog.BuildResultTable(query, *table, true, false);
        AfterBuildResultTable(*table);
        tables.Add(table);
        member.release();
        resultTable_ = table;
      } else {
        resultTable_ = targetTable_;
      }
      TQLXSchemaObjectManager& opened = database_->TableManagers().OpenManager(
          *resultTable_, targetTable_ != nullptr ? TQLXConfigLockType::Exclusive
                                                 : TQLXConfigLockType::None);
      resultManager_ = static_cast<TQLXVirtualTableManager*>(&opened);
      if (auto* result = dynamic_cast<TQLXQueryResultTableManager*>(resultManager_))
        result->SetOwner(this);
    } catch (...) {
      ReleaseResult();
      throw;
    }
    return true;
  }

  if (shape_.HasRange) ReadRange();
  planCopied_ = true;
  if (regenerate_ == TQLXRegenerateClass::Always ||
      (regenerate_ == TQLXRegenerateClass::PerRun && executionCount_ == 0) ||
      (open && regenerate_ == TQLXRegenerateClass::OnOpen)) {
    if (sensitive_) {
      SourcesChanged();
    } else {
      EmptyResult();
    }
    return true;
  }
  if (sensitive_) return SourcesChanged();
  if ((open && !complete_) || (complete_ && SourcesChanged())) {
    EmptyResult();
    return true;
  }
  // A result that kept only its first rows cannot serve a longer range.
  if (complete_ && firstRowsKept_ > 0 && (rangeEnd_ == -1 || rangeEnd_ > firstRowsKept_)) {
    EmptyResult();
    return true;
  }
  if (shape_.GroupBy || shape_.OrderBy || shape_.NeedsDistinct || shape_.HasSetOperand ||
      shape_.OnlyAggregates || shape_.NoFrom || !complete_)
    return false;
  if (rangeEnd_ > rangeEndUsed_ && rangeEndUsed_ != -1) {
    continueRange_ = true;
    planCopied_ = false;
    return true;
  }
  if (rangeEnd_ == -1 && rangeEndUsed_ != -1) {
    continueRange_ = true;
    planCopied_ = false;
    return true;
  }
  return false;
}

void TQLXQueryManager::ReadRange() {
  TQLXExprToken& query = Query();
  for (Int32 i = qiFirstOption; i < query.Count(); ++i) {
    TQLXExprToken* option = query.Item(i);
    if (option == nullptr || option->Op != clRange) continue;
    TQLXLocalContextScope scope(Evaluator(), Context());
    rangeStart_ = 1;
    rangeEnd_ = -1;
    if (TQLXExprToken* start = option->Item(0)) {
      const TQLXValue& value = *(Evaluator().Evaluate(*start), start->Value());
      rangeStart_ = value.IsNull() ? 1 : std::max(1, value.GetAsInteger());
    }
    if (TQLXExprToken* end = option->Item(1)) {
      const TQLXValue& value = *(Evaluator().Evaluate(*end), end->Value());
      rangeEnd_ = value.IsNull() ? -1 : value.GetAsInteger();
    }
    return;
  }
}

void TQLXQueryManager::EmptyResult() {
  if (auto* result = dynamic_cast<TQLXQueryResultTableManager*>(resultManager_)) {
    result->EmptyForRefill();
  } else if (auto* manager = dynamic_cast<TQLXTableManager*>(resultManager_)) {
    manager->EmptyTable(true);
  }
  complete_ = false;
}

void TQLXQueryManager::ReleaseResult() {
  // The kept cursor holds an open of the result's manager: it goes first.
  DropSpareCursor();
  TQLXVirtualTableManager* manager = resultManager_;
  resultManager_ = nullptr;
  TQLXBaseTable* table = resultTable_;
  resultTable_ = nullptr;
  complete_ = false;
  std::exception_ptr failure;
  if (manager != nullptr) {
    if (sensitive_) {
      try {
        // A detached query holds no open, and its table may be gone.
        if (!tablesDetached_) manager->Close(false, true, true);
      } catch (...) {
        failure = std::current_exception();
      }
    } else if (database_ != nullptr) {
      try {
        manager->Close(targetTable_ == nullptr, true, true);
      } catch (...) {
        failure = std::current_exception();
      }
      if (targetTable_ == nullptr && table != nullptr) DropResultTable(*table);
    }
  }
  if (database_ != nullptr) {
    TQLXLocalDatabaseManager* database = database_;
    database_ = nullptr;
    try {
      database->Close(false);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

bool TQLXQueryManager::DetachTables() {
  ReleaseAttachLock();
  if (tablesDetached_) return true;
  if (!prepared_ || executing_ || !sensitive_ || resultManager_ == nullptr ||
      resultCursor_ != nullptr || setOperand_ != nullptr || sources_.size() != 1 ||
      sources_.front() != resultManager_)
    return false;
  const TQLXExprToken* from = Query().Item(qiFrom);
  TQLXCursorValue* source = GetFromValue(0);
  if (from == nullptr || from->Count() != 1 || source == nullptr || source->Cursor() == nullptr ||
      &source->Cursor()->Manager() != resultManager_)
    return false;
  if (nestedQueries_ == TNestedQueries::Unknown)
    nestedQueries_ = ClausesHoldNoQuery(Query()) ? TNestedQueries::None : TNestedQueries::Some;
  if (nestedQueries_ != TNestedQueries::None) return false;
  if (!source->DetachTable()) return false;
  // Set first: whatever fails below, the manager is not closed for the
  // query again.
  tablesDetached_ = true;
  if (spareCursor_ != nullptr && !spareCursor_->DetachManager()) DropSpareCursor();
  resultManager_->Close(false, true, true);
  return true;
}

bool TQLXQueryManager::AttachTables(TQLXCatalogRead catalogRead) {
  if (!tablesDetached_) return true;
  TQLXCursorValue* source = GetFromValue(0);
  TQLXObjectLock readLock;
  if (source == nullptr || !source->ReattachTable(readLock, catalogRead)) return false;
  // The FROM item's cursor found its manager alive with the files it was
  // made on: the result's manager is that one.
  TQLXVirtualTableManager& manager = *resultManager_;
  manager.Open(true);
  tablesDetached_ = false;
  if (spareCursor_ != nullptr) {
    if (spareCursor_->CanReattach()) {
      manager.Open(true);
      spareCursor_->ReattachManager();
    } else {
      DropSpareCursor();
    }
  }
  attachReadLock_ = std::move(readLock);
  return true;
}

void TQLXQueryManager::DropResultTable(TQLXBaseTable& table) {
  // The files go with the table; the drop runs also when a step fails.
  TQLXTemporaryTables& tables = database_->Catalog().DefaultSchema()->TemporaryTables();
  try {
    TQLXTableManager& manager = database_->TableManagers().GetTableManager(table);
    manager.Close(true, true, true);
    manager.DeleteFiles();
  } catch (...) {
  }
  try {
    database_->TableManagers().ReleaseManager(table);
  } catch (...) {
  }
  std::unique_ptr<TQLXConfigObject> dropped = tables.Extract(&table);
}

void TQLXQueryManager::FreeResultCursor() {
  TQLXLocalCursor* cursor = resultCursor_;
  if (cursor == nullptr) return;
  resultCursor_ = nullptr;
  TQLXDatabaseManager* database = database_ != nullptr ? database_ : Context().CurrentDatabaseManager;
  if (database != nullptr && database->Objects(TQLXDatabaseObjectKind::Cursor).Find(cursor->Handle()) == cursor)
    database->FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
}

void TQLXQueryManager::CloseResult() {
  if (resultManager_ != nullptr) resultManager_->Close(false, true, true);
}

// ----- Result cursor ----------------------------------------------------------------------

TQLXLocalCursor* TQLXQueryManager::OpenResultCursor(const std::string& cursorName,
                                                    TQLXResultCursorOptions options) {
  const bool readOnly = options.ReadOnly;
  const bool indexed = options.Indexed;
  TQLXVirtualTableManager& manager = *resultManager_;
  TQLXDatabaseManager* database = database_ != nullptr ? database_ : Context().CurrentDatabaseManager;
  if (auto* view = sensitive_ ? manager.AsView() : nullptr)
    return OpenViewCursor(*view, *database, cursorName, readOnly, !IsSubquery());
  cursorReused_ = false;
  if (sensitive_ && spareCursor_ != nullptr) {
    if (TQLXLocalCursor* reused = ReuseSpareCursor(*database, cursorName, options)) return reused;
    DropSpareCursor();
  }
  const bool useIndex = indexed || shape_.HasRange;
  manager.Open(true);
  std::unique_ptr<TQLXLocalCursor> cursor;
  try {
    const bool tableReadOnly = readOnly || !sensitive_;
    if (useIndex) {
      cursor = std::make_unique<TQLXIndexedLocalCursor>(
          manager, TQLXCursorAccess{.ReadOnly = tableReadOnly}, cursorName);
    } else {
      cursor = std::make_unique<TQLXLocalCursor>(
          manager, TQLXCursorAccess{.ReadOnly = tableReadOnly}, cursorName);
    }
    cursor->Open();
    cursor->TakeManagerOpen();
  } catch (...) {
    if (cursor) {
      cursor.reset();
    } else {
      manager.Close(false, true, true);
    }
    throw;
  }
  cursor->SetQueryManager(this);
  if (sensitive_) {
    if (useIndex && (cursor->GetActiveIndex() < 0 || shape_.OrderBy || sensitiveOrdered_) &&
        sensitiveIndex_ >= 0)
      cursor->SetActiveIndex(sensitiveIndex_);
    cursor->SetConstrained(constrained_);
    BuildDerivedColumns(*cursor);
  } else {
    if (useIndex && activeIndex_ >= 0) cursor->SetActiveIndex(activeIndex_);
    cursor->BuildCursorColumns();
  }
  TQLXLocalCursor* registered = cursor.get();
  database->AddObject(TQLXDatabaseObjectKind::Cursor, std::move(cursor));
  resultCursor_ = registered;
  return registered;
}

bool TQLXQueryManager::TakeBackCursor(TQLXLocalCursor& cursor) {
  if (releasing_ || executing_ || !sensitive_ || &cursor != resultCursor_ ||
      spareCursor_ != nullptr || sensitiveFilterCursor_ != &cursor)
    return false;
  if (cursor.StateChanges() != handedOut_.StateChanges ||
      cursor.GetActiveIndex() != handedOut_.ActiveIndex || cursor.HoldsRowLocks() ||
      cursor.OnRowFilter() || cursor.ReferencedViewCount() > 0)
    return false;
  resultCursor_ = nullptr;
  spareCursor_.reset(&cursor);
  return true;
}

TQLXLocalCursor* TQLXQueryManager::ReuseSpareCursor(TQLXDatabaseManager& database,
                                                    const std::string& cursorName,
                                                    TQLXResultCursorOptions options) {
  // A plan describes the filters as they are made; the run that writes one
  // makes them.
  if (planOn_ || sensitiveFilterCursor_ != spareCursor_.get() ||
      cursorName != handedOut_.Name || options.Indexed != handedOut_.Options.Indexed ||
      options.ReadOnly != handedOut_.Options.ReadOnly)
    return nullptr;
  TQLXLocalCursor* cursor = spareCursor_.get();
  cursor->SetConstrained(constrained_);
  cursor->SetFetchCount(handedOut_.FetchCount);
  database.AddObject(TQLXDatabaseObjectKind::Cursor, std::move(spareCursor_));
  resultCursor_ = cursor;
  cursorReused_ = true;
  return cursor;
}

void TQLXQueryManager::DropSpareCursor() {
  std::unique_ptr<TQLXLocalCursor> spare = std::move(spareCursor_);
  if (spare == nullptr) return;
  if (sensitiveFilterCursor_ == spare.get()) {
    sensitiveFilterCursor_ = nullptr;
    sensitiveFilters_.clear();
  }
  // The cursor is not this query's result any more: closing it must not
  // touch the result cursor the query has now.
  spare->SetQueryManager(nullptr);
}

TQLXLocalCursor* TQLXQueryManager::OpenViewCursor(TQLXViewManager& view,
                                                  TQLXDatabaseManager& database,
                                                  const std::string& cursorName, bool readOnly,
                                                  bool indexed) {
  // The view's cursor, restricted by the view's query; this query's WHERE
  // is added on it, and it shows this query's select list. It holds an
  // open of the view of its own, as a cursor from the database does.
  view.Open(true);
  std::unique_ptr<TQLXCursor> made;
  try {
    made = view.CreateCursor(cursorName, readOnly, indexed, false);
  } catch (...) {
    view.Close(false, true, true);
    throw;
  }
  auto* cursor = dynamic_cast<TQLXLocalCursor*>(made.get());
  if (cursor == nullptr) throw EQLXRuntimeError("A view gave no local cursor");
  if (TQLXCursorQuery* below = cursor->QueryManager()) below->CursorClosed();
  cursor->SetQueryManager(this);
  cursor->SetConstrained(constrained_);
  // The view's cursor shows the view's columns by name; this query's
  // select list picks them by those names.
  std::vector<std::pair<std::string, TQLXColumn*>> viewColumns;
  TQLXCursorColumns& shown = cursor->CursorColumns();
  for (Int32 i = 0; i < shown.Count(); ++i)
    viewColumns.emplace_back(shown.GetItem(i)->Name(), shown.GetItem(i)->GetColumn());
  shown.Clear();
  derived_.clear();
  TQLXExprToken* list = Query().Item(qiSelectList);
  for (Int32 i = 0; list != nullptr && i < list->Count(); ++i) {
    TQLXExprToken* item = list->Item(i);
    TQLXExprToken* expr = item != nullptr && !item->Hidden ? item->Item(siExpression) : nullptr;
    if (expr == nullptr || expr->Kind != nkColumn) continue;
    for (const auto& [name, column] : viewColumns) {
      if (!TextEquals(name, expr->Name)) continue;
      AddCursorColumn(*cursor, *column, *item);
      break;
    }
  }
  made.release();
  database.AddObject(TQLXDatabaseObjectKind::Cursor, std::unique_ptr<TQLXLocalCursor>(cursor));
  resultCursor_ = cursor;
  return cursor;
}

// ----- Execute ------------------------------------------------------------------------------

bool TQLXQueryManager::ExecuteQuery(const TQLXExecuteQueryOptions& options,
                                    const std::string& cursorName, bool& executed,
                                    TQLXLocalCursor*& cursor) {
  const bool open = options.OpenCursor;
  const bool timed = options.Timed;
  TQLXReadRunScope outerRun;
  if (!prepared_) Prepare();
  // The sources' read locks, taken with one check of their headers, are held
  // for the whole execution: storage skips the change check it makes on
  // every cache miss otherwise (a lock pair and header reads each), as no
  // other process can write them meanwhile. Another process's writer waits
  // for the execution as it waits for any read lock. A change the check
  // found is answered by SourcesChanged.
  struct TForgetRunChange {
    bool& flag;
    ~TForgetRunChange() { flag = false; }
  } forgetRunChange{runFoundChange_};
  // The locks are released when the execution ends, on every path; the
  // list's room stays for the next one (a nested execution of the same
  // query makes its own).
  struct TRunLocks {
    std::vector<TQLXObjectLock>& room;
    std::vector<TQLXObjectLock> locks;
    explicit TRunLocks(std::vector<TQLXObjectLock>& r) : room(r), locks(std::move(r)) {
      locks.clear();
    }
    ~TRunLocks() {
      locks.clear();
      room = std::move(locks);
    }
  } runLocks(runLockRoom_);
  TakeRunLocks(runLocks.locks);
  TQLXSessionManager* session = SessionOf();
  bool completed = true;
  bool progressOpen = false;
  try {
    if (open) {
      Execute();
      cursor = nullptr;
      resultCursor_ = nullptr;
    }
    executed = false;
    if (timed && session != nullptr) {
      session->BeginProgress();
      progressOpen = true;
    }
    const bool must = PrepareResult(open);
    if (must) {
      planOn_ = planRequested_ && (open || shape_.IsSetOperand);
      if (planOn_ && !continueRange_) ClearPlan();
      if (continueRange_) {
        if (planOn_) WriteCachedPlanNote();
      } else if (planOn_ && !shape_.IsSetOperand) {
        WritePlanHeader();
      } else if (planOn_) {
        WriteQueryText();
      }
      executed = true;
      struct TExecuting {
        bool& flag;
        explicit TExecuting(bool& f) : flag(f) { flag = true; }
        ~TExecuting() { flag = false; }
      } executing(executing_);
      if (sensitive_ && open) {
        cursor = OpenResultCursor(cursorName, options.Cursor);
        completed = SetUpSensitive(*cursor);
      } else if (sensitive_) {
        if (sensitiveFilterCursor_ != nullptr && sensitiveFilterCursor_ == resultCursor_)
          for (Int32 handle : sensitiveFilters_)
            sensitiveFilterCursor_->ActivateQueryFilter(handle);
        completed = true;
      } else if (targetTable_ != nullptr && !copyRows_) {
        completed = true;
      } else {
        completed = GenerateResult(open);
        if (open) cursor = OpenResultCursor(cursorName, options.Cursor);
      }
    } else {
      planOn_ = false;
      if (open) {
        cursor = OpenResultCursor(cursorName, options.Cursor);
        if (sensitive_) completed = SetUpSensitive(*cursor);
      }
      completed = completed && true;
    }
    RememberChangeCount();
    if (cursor != nullptr) {
      if (shape_.HasRange)
        cursor->SetSequenceRange(rangeStart_, rangeEnd_ == -1 ? kWholeRange : rangeEnd_);
      cursor->FirstRow();
      SetRowsAffected(cursor->GetRowCount());
      ScalarCheck(*cursor);
      if (shape_.Into) {
        CopyIntoTargets(*cursor);
        FreeCursor(cursor);
      } else if (sensitive_ && cursor == resultCursor_) {
        handedOut_ = {.Name = cursorName,
                      .Options = options.Cursor,
                      .StateChanges = cursor->StateChanges(),
                      .ActiveIndex = cursor->GetActiveIndex(),
                      .FetchCount = cursor->FetchCount()};
      }
    }
    ++executionCount_;
    if (progressOpen) {
      progressOpen = false;
      session->EndProgress();
      SetExecutionTime(session->ProgressObject().GetElapsed());
    }
    if (open && executed && planOn_) WritePlanFooter(completed);
  } catch (...) {
    FreeCursor(cursor);
    if (progressOpen) session->EndProgress();
    throw;
  }
  return completed;
}

void TQLXQueryManager::FreeCursor(TQLXLocalCursor*& cursor) {
  if (cursor == nullptr) return;
  TQLXLocalCursor* freed = cursor;
  cursor = nullptr;
  if (resultCursor_ == freed) resultCursor_ = nullptr;
  TQLXDatabaseManager* database = database_ != nullptr ? database_ : Context().CurrentDatabaseManager;
  if (database != nullptr) database->FreeObject(TQLXDatabaseObjectKind::Cursor, freed);
}

TQLXSessionManager* TQLXQueryManager::SessionOf() const {
  TQLXDatabaseManager* database = Context().CurrentDatabaseManager;
  return database != nullptr ? database->Session() : nullptr;
}

void TQLXQueryManager::ScalarCheck(TQLXLocalCursor& cursor) {
  if (cursor.GetRowCount() < 2 || !IsSubquery()) return;
  const TQLXExprToken* parent = Query().Parent();
  if (parent == nullptr || parent->Kind == nkQuery || parent->Kind == nkTableReference) return;
  if (parent->Kind == nkFunction && parent->Op == fnExists) return;
  if (parent->Kind == nkPredicate && (parent->Op == opIn || parent->Op == opNotIn)) return;
  throw EQLXException(ecValue, FormatText("An error occurred with the %s %s (%s)",
                                          {"query", QueryText(),
                                           "A scalar query can only return a single value"}));
}

void TQLXQueryManager::CopyIntoTargets(TQLXLocalCursor& cursor) {
  TQLXExprToken* targets = Query().Item(qiInto);
  if (targets == nullptr) return;
  std::unique_ptr<TQLXCursorRow> row = cursor.NewRow(true);
  const bool any = cursor.GetRowCount() > 0 && cursor.SettleOnLiveRow(*row);
  TQLXLocalContextScope scope(Evaluator(), Context());
  for (Int32 i = 0; i < targets->Count(); ++i) {
    TQLXExprToken* target = targets->Item(i);
    if (target == nullptr) continue;
    Evaluator().Evaluate(*target);
    TQLXValue& value = *target->Value();
    if (!any || i + 1 >= row->Values().Count()) {
      value.SetNull(true);
      continue;
    }
    const TQLXValue& source = row->Values().Value(i + 1);
    if (source.IsNull()) {
      value.SetNull(true);
    } else {
      value.Assign(source);
    }
  }
}

// ----- Derived columns of a sensitive cursor ------------------------------------------

void TQLXQueryManager::BuildDerivedColumns(TQLXLocalCursor& cursor) {
  // The cursor shows exactly the select list: a column item is the table's
  // column; an expression gets a column of the cursor's own after the
  // table's (numbered -1, -2, ... by name), filled each time a row is read.
  derived_.clear();
  TQLXColumns& columns = cursor.Columns();
  const Int32 tableColumns = columns.Count();
  Int32 number = -1;
  TQLXExprToken* list = Query().Item(qiSelectList);
  for (Int32 i = 0; list != nullptr && i < list->Count(); ++i) {
    TQLXExprToken* item = list->Item(i);
    if (item == nullptr || item->Hidden) continue;
    TQLXExprToken* expr = item->Item(siExpression);
    if (expr == nullptr) continue;
    if (expr->Kind == nkColumn) {
      if (expr->Number >= 0 && expr->Number < tableColumns)
        AddCursorColumn(cursor, *columns.GetItem(expr->Number), *item);
      continue;
    }
    std::unique_ptr<TQLXConfigObject> member = columns.NewMember();
    auto* column = static_cast<TQLXColumn*>(member.get());
    column->SetName("__Column" + std::to_string(number--));
    column->SetDataType(expr->DataType());
    column->SetSubType(expr->SubType());
    if (expr->Length() > 0) column->SetLength(expr->Length());
    column->SetScale(expr->Scale());
    column->SetCollation(expr->Collation);
    columns.Add(column);
    member.release();
    derived_.emplace_back(column->IndexInOwner(), expr);
    AddCursorColumn(cursor, *column, *item);
    cursor.CursorColumns().GetItem(cursor.CursorColumns().Count() - 1)->SetReadOnly(true);
  }
  if (!derived_.empty()) columns.Validate();
}

void TQLXQueryManager::AddCursorColumn(TQLXLocalCursor& cursor, TQLXColumn& column,
                                       const TQLXExprToken& item) {
  auto member = std::make_unique<TQLXCursorColumn>();
  member->SetColumn(&column);
  member->SetName(item.CorrelationName.empty() ? column.GetName() : item.CorrelationName);
  member->SetDescription(column.Description());
  member->SetReadOnly(column.ReadOnly());
  cursor.CursorColumns().Add(member.get());
  member.release();
}

bool TQLXQueryManager::HasDerivedColumns() { return !derived_.empty(); }

void TQLXQueryManager::ReadDerivedValues(TQLXCursorRow& row) {
  if (derived_.empty()) return;
  TQLXCursorValue* source = GetFromValue(0);
  if (source == nullptr || source->Row() == nullptr) return;
  // The row read becomes the FROM item's row, which the expressions (and
  // the sub-queries correlated to it) read.
  TQLXCursorRowValues& from = source->Row()->Values();
  const TQLXCursorRowValues& read = row.Values();
  for (Int32 i = 0; i < from.Count() && i < read.Count(); ++i) {
    if (read.Value(i).IsNull()) {
      from.Value(i).SetNull(true);
    } else {
      from.Value(i).Assign(read.Value(i));
    }
  }
  // A derived value that fails raises its error here, as the same item
  // does when a result table is generated: it is never read as NULL.
  TQLXLocalContextScope scope(Evaluator(), Context());
  for (const auto& [index, expr] : derived_) {
    Evaluator().Evaluate(*expr);
    TQLXValue& value = row.Values().Value(index);
    if (expr->Value()->IsNull()) {
      value.SetNull(true);
    } else {
      value.Assign(*expr->Value());
    }
  }
}

bool TQLXQueryManager::SelectListCanBeLive() const {
  // An expression becomes a column of the live cursor's own, computed as
  // rows are read; a view's cursor shows the view's columns only, and a
  // large object has no place in a row image, so those take a result table.
  const TQLXCursorValue* source = GetFromValue(0);
  TQLXLocalCursor* from = source != nullptr ? source->Cursor() : nullptr;
  const bool overView = from != nullptr && from->ReferencedViewCount() > 0;
  // A view's own computed columns are its query's to fill.
  if (overView && from->QueryManager() != nullptr && from->QueryManager()->HasDerivedColumns())
    return false;
  const TQLXExprToken* list = Query().Item(qiSelectList);
  for (Int32 i = 0; list != nullptr && i < list->Count(); ++i) {
    const TQLXExprToken* item = list->Item(i);
    if (item == nullptr || item->Hidden) continue;
    const TQLXExprToken* expr = item->Item(siExpression);
    if (expr == nullptr) return false;
    if (expr->Kind == nkColumn) continue;
    if (overView || expr->DataType() == DT_BLOB) return false;
  }
  return true;
}

bool TQLXQueryManager::RefreshResult(bool force) {
  if (executing_) return false;
  (void)force;
  bool executed = false;
  TQLXLocalCursor* none = nullptr;
  return ExecuteQuery({.Cursor = {.ReadOnly = true}}, std::string(), executed, none);
}

}  // namespace qlx
