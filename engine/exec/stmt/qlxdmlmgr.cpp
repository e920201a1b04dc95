#include "qlxdmlmgr.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "qlxcatexpr.h"
#include "qlxcolumn.h"
#include "qlxcursorrow.h"
#include "qlxcursorvalue.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxfilternav.h"
#include "qlxlocaldbmgr.h"
#include "qlxlocalfilter.h"
#include "qlxlocalvalues.h"
#include "qlxparam.h"
#include "qlxsessionmgr.h"
#include "qlxstring.h"
#include "qlxtablemgr.h"
#include "qlxtrigger.h"

namespace qlx {

namespace {

const std::string kPlanRule(80, '=');

// The footer's seconds: the shortest text that reads back, "." whatever the
// process locale.
std::string Seconds(Int32 milliseconds) {
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof(buffer), static_cast<double>(milliseconds) / 1000.0);
  return std::string(buffer, result.ptr);
}

// A value written into a row slot: NULL stays NULL, anything else is
// converted to the slot's type.
void Store(TQLXValue& slot, const TQLXValue& value) {
  if (value.IsNull()) {
    slot.SetNull(true);
  } else {
    slot.Assign(value);
  }
}

// Whether two INTEGER values, or two ANSI texts of one form, hold the same
// (both NULL, or equal numbers or characters): a copy of one into the other
// would change nothing.
bool SameValue(const TQLXValue& a, const TQLXValue& b) {
  const bool integers = a.DataType() == DT_INTEGER && b.DataType() == DT_INTEGER;
  const bool texts = a.DataType() == DT_CHAR && b.DataType() == DT_CHAR &&
                     a.SubType() == b.SubType() && a.CharacterSet() == csAnsi &&
                     b.CharacterSet() == csAnsi;
  if (!integers && !texts) return false;
  const bool aNull = a.IsNull();
  const bool bNull = b.IsNull();
  if (aNull || bNull) return aNull && bNull;
  if (integers) return a.GetNativeInteger() == b.GetNativeInteger();
  Int32 aCount = 0, bCount = 0;
  const char* aText = a.GetNativeStringBuffer(aCount);
  const char* bText = b.GetNativeStringBuffer(bCount);
  return aText != nullptr && bText != nullptr &&
         std::string_view(aText, static_cast<std::size_t>(aCount)) ==
             std::string_view(bText, static_cast<std::size_t>(bCount));
}

// Whether the insert leaves the slot as given: a column the table fills
// itself (an identity, a generated or computed column) may change.
bool TableKeepsColumn(const TQLXColumn& column) {
  return !column.Identity() && !column.Generated() && !column.Computed();
}

// The slot's half of CopiesExactly, fixed by its column: a column the table
// keeps as given, with none computed from it, that is INTEGER or varying
// ANSI text (fixed text is padded, a GUID reformatted).
TQLXInsertManager::TExactForm SlotExactForm(const TQLXRowValue& slot) {
  const TQLXColumn& column = slot.Column();
  if (!TableKeepsColumn(column) || column.HasDependentColumns())
    return TQLXInsertManager::TExactForm::None;
  if (slot.DataType() == DT_INTEGER) return TQLXInsertManager::TExactForm::Integer;
  if (slot.DataType() == DT_CHAR && slot.CharacterSet() == csAnsi &&
      slot.SubType() != ST_FIXED && slot.SubType() != ST_GUID)
    return TQLXInsertManager::TExactForm::Text;
  return TQLXInsertManager::TExactForm::None;
}

// Whether given, copied into a slot of form exact and left there as the copy
// wrote it, is what SameValue finds equal to the slot: a non-NULL INTEGER
// into an INTEGER column, or ANSI text of the slot's subtype with room for
// all of it (longer text is cut), each written as it is, in one step. NULL
// is left out: the table may put the column's default in its place.
bool CopiesExactly(const TQLXValue& given, TQLXInsertManager::TExactForm exact,
                   const TQLXRowValue& slot) {
  switch (exact) {
    case TQLXInsertManager::TExactForm::None:
      return false;
    case TQLXInsertManager::TExactForm::Integer:
      return given.DataType() == DT_INTEGER && !given.IsNull();
    case TQLXInsertManager::TExactForm::Text: {
      if (given.DataType() != DT_CHAR || given.SubType() != slot.SubType() ||
          given.CharacterSet() != csAnsi || given.IsNull())
        return false;
      Int32 count = 0;
      return given.GetNativeStringBuffer(count) != nullptr && count <= slot.Column().Length();
    }
  }
  return false;
}

// The target column a SET or INSERT column node stands for in the target
// cursor's row.
Int32 ColumnNumber(const TQLXExprToken& column, const TQLXCursorRow& row) {
  if (column.Kind != nkColumn || column.Number < 0 || column.Number >= row.Values().Count())
    throw EQLXException(ecValue, FormatText("The column %s is not a column of the target table",
                                            {column.Name}));
  return column.Number;
}

// Every (target column, value) pair of an UPDATE's SET list, a row of
// columns set from a row value pairing their members.
void CollectSetPairs(TQLXExprToken* targets, TQLXExprToken* values,
                     std::vector<std::pair<TQLXExprToken*, TQLXExprToken*>>& pairs) {
  pairs.clear();
  for (Int32 i = 0; targets != nullptr && i < targets->Count(); ++i) {
    TQLXExprToken* target = targets->Item(i);
    TQLXExprToken* value = values != nullptr ? values->Item(i) : nullptr;
    if (target == nullptr || value == nullptr) continue;
    if (target->Kind != nkRowValue) {
      pairs.emplace_back(target, value);
      continue;
    }
    if (value->Kind != nkRowValue || value->Count() != target->Count())
      throw EQLXException(ecValue, FormatText("The row of columns at line %s and column %s can "
                                              "only be set from a row value of as many members",
                                              {std::to_string(target->Line),
                                               std::to_string(target->Column)}));
    for (Int32 j = 0; j < target->Count(); ++j)
      if (target->Item(j) != nullptr && value->Item(j) != nullptr)
        pairs.emplace_back(target->Item(j), value->Item(j));
  }
}

bool NoItems(const TQLXExprToken* list) {
  if (list == nullptr) return true;
  for (Int32 i = 0; i < list->Count(); ++i)
    if (list->Item(i) != nullptr) return false;
  return true;
}

// Bulk mode of a cursor switched on for a scope.
class TBulkMode {
 public:
  explicit TBulkMode(TQLXLocalCursor& cursor) : cursor_(cursor) { cursor_.SetBulkMode(true); }
  ~TBulkMode() {
    try {
      cursor_.SetBulkMode(false);
    } catch (...) {
    }
  }
  TBulkMode(const TBulkMode&) = delete;
  TBulkMode& operator=(const TBulkMode&) = delete;

 private:
  TQLXLocalCursor& cursor_;
};

}  // namespace

// ----- TQLXDmlManager --------------------------------------------------------------------

TQLXDmlManager::TQLXDmlManager(TQLXLocalExprEvaluator& evaluator, TQLXExprToken* tree)
    : TQLXExecutionManager(evaluator, tree) {
  if (tree == nullptr) throw EQLXRuntimeError("A data change statement has no tree");
}

TQLXDmlManager::~TQLXDmlManager() = default;

TQLXExprToken& TQLXDmlManager::Parts() const {
  TQLXExprToken* tree = Tree();
  TQLXExprToken* parts = tree->Kind == nkStatement ? tree->Item(stQuery) : tree;
  if (parts == nullptr) throw EQLXRuntimeError("A data change statement has no parts");
  return *parts;
}

TQLXExprToken& TQLXDmlManager::TargetItem() const {
  // Every run asks for it more than once: found again only after a change
  // of some tree's shape could have moved or freed it.
  const UInt64 shape = TQLXExprToken::ShapeChanges();
  if (targetItem_ != nullptr && targetItemShape_ == shape) return *targetItem_;
  TQLXExprToken* from = Parts().Item(qiFrom);
  TQLXExprToken* item = from != nullptr ? from->Item(FirstItem) : nullptr;
  if (item == nullptr) throw EQLXRuntimeError("A data change statement has no target table");
  targetItem_ = item;
  targetItemShape_ = shape;
  return *item;
}

TQLXCursorValue* TQLXDmlManager::GetTarget() { return target_.Cast(TargetItem().Value()); }

bool TQLXDmlManager::HasParams() {
  const TQLXExprToken* parameters = Parts().Item(qiParameters);
  return parameters != nullptr && parameters->Count() > 0;
}

namespace {

// A node that computes nothing and holds its value object, of a kind whose
// replacement of that object TQLXParamValue::TypeChanges counts.
bool HoldsCountedValue(const TQLXExprToken& node) {
  return (node.Kind == nkParameterDeclaration || node.Kind == nkDynamicParameter ||
          node.Kind == nkRoutineParameter) &&
         node.Value() != nullptr;
}

}  // namespace

bool TQLXDmlManager::ParamsStillBound() const {
  // Markers that held their values at the last bind hold them still while
  // no tree changed shape and no parameter node's value object was
  // replaced (each replacement is counted as a type change): the bind
  // would evaluate nothing.
  return boundLeaves_ && boundShape_ == TQLXExprToken::ShapeChanges() &&
         boundTypeChanges_ == TQLXParamValue::TypeChanges();
}

void TQLXDmlManager::BindParamValues() {
  if (ParamsStillBound()) return;
  boundLeaves_ = false;
  TQLXExprToken* parameters = Parts().Item(qiParameters);
  if (parameters == nullptr) return;
  std::optional<TQLXLocalContextScope> scope;
  if (!inRunContext_) scope.emplace(Evaluator(), Context());
  // A marker holds its value already and computes nothing: the inline
  // evaluation returns at once, where the nil-safe virtual entry cost a
  // call per marker and run of a prepared statement.
  TQLXLocalExprEvaluator& evaluator = Evaluator();
  bool leaves = true;
  for (Int32 i = 0; i < parameters->Count(); ++i) {
    TQLXExprToken* parameter = parameters->Item(i);
    if (parameter == nullptr) continue;
    evaluator.Evaluate(*parameter);
    leaves = leaves && HoldsCountedValue(*parameter);
  }
  // Counted after the evaluations: a value object they made is no change.
  boundLeaves_ = leaves;
  boundShape_ = TQLXExprToken::ShapeChanges();
  boundTypeChanges_ = TQLXParamValue::TypeChanges();
}

void TQLXDmlManager::PrepareTarget() {
  TQLXLocalExprEvaluator& evaluator = Evaluator();
  TQLXExprToken& item = TargetItem();
  evaluator.PrepareExpr(Parts().Item(qiParameters));
  evaluator.PrepareExpr(item.Item(tiConditions));
  evaluator.PrepareTokenValue(item);
  evaluator.Evaluate(item);
  if (GetTarget() == nullptr || GetTarget()->Cursor() == nullptr)
    throw EQLXRuntimeError("The target table of a data change statement has no cursor");
}

TQLXSessionManager* TQLXDmlManager::Session() const {
  TQLXDatabaseManager* database = Context().CurrentDatabaseManager;
  return database != nullptr ? database->Session() : nullptr;
}

bool TQLXDmlManager::ReportProgress(Int64 count, Int64 total) {
  TQLXSessionManager* session = Session();
  if (session == nullptr) return true;
  const Int64 percent = total > 0 ? (count * 100 + total / 2) / total : 0;
  return session->Progress(static_cast<Int32>(std::clamp<Int64>(percent, 0, 100)));
}

void TQLXDmlManager::WritePlanHeader(std::string_view kind) {
  AddPlanLine(kPlanRule);
  AddPlanLine(FormatText("SQL %s (Executed by Quillbase %s Build %s)",
                         {kind, QUERY_PLAN_VERSION, QUERY_PLAN_BUILD}));
  AddPlanLine("");
  AddPlanLine("Note: The SQL  shown here is generated by Quillbase and may not be exactly the "
              "same as the SQL that was originally entered.  However, none of the differences "
              "alter the execution results in any way.");
  AddPlanLine("");
  AddPlanLine(kPlanRule);
  AddPlanLine("");
  TQLXCatalogStatement text(nullptr, &GetCatalog());
  // The statement's text opens with the line break before its first
  // keyword, a blank in the one-line form.
  const std::string sql = text.GetSQLText(Tree(), true, false, false);
  AddPlanLine(std::string_view(sql).substr(std::min(sql.find_first_not_of(' '), sql.size())));
  AddPlanLine("");
  AddPlanLine("Target Table");
  AddPlanLine(std::string(12, '-'));
  AddPlanLine("");
}

void TQLXDmlManager::WritePlanFooter(std::string_view done, bool completed) {
  const std::string rows = std::to_string(RowsAffected());
  const std::string seconds = Seconds(ExecutionTime());
  AddPlanLine(kPlanRule);
  AddPlanLine(completed
                  ? FormatText("%s row(s) %s in %s secs", {rows, done, seconds})
                  : FormatText("The execution was aborted, %s row(s) %s in %s secs",
                               {rows, done, seconds}));
  AddPlanLine(kPlanRule);
  AddPlanLine("");
}

bool TQLXDmlManager::RunStatement(std::string_view kind, std::string_view done, TRunWork work) {
  // A manager run before it was prepared prepares first.
  TQLXCursorValue* target = GetTarget();
  if (target == nullptr) {
    Prepare();
    target = GetTarget();
  }
  // One context for the run, the binding of its parameters included: the
  // manager's own where the run writes nothing in it (the bind too), else a
  // copy that takes whatever the run writes and goes with it.
  TQLXLocalExprEvaluator& evaluator = Evaluator();
  const bool inPlace =
      target != nullptr && !planRequested_ && ParamsStillBound() && RunWritesNoContext(*target);
  const struct TRunContext {
    TQLXLocalExprEvaluator& evaluator;
    TQLXLocalEvaluatorContext* previous;
    ~TRunContext() { evaluator.PopContext(previous); }
  } runContext{evaluator, inPlace ? evaluator.InstallInPlace(Context())
                                  : evaluator.PushContext(Context())};
  {
    inRunContext_ = true;
    const struct TLeaveRunContext {
      bool& flag;
      ~TLeaveRunContext() { flag = false; }
    } leave{inRunContext_};
    TQLXExecutionManager::Execute();
  }
  ClearPlan();
  // The last run's filters go before anything is read or written: the
  // target's row count and the statement's text show neither.
  // Only this manager hangs filters on the target's conditions, and it notes
  // every one in filters_: with none noted there is nothing to take down (a
  // prepared INSERT's run would otherwise walk the tree for nothing).
  if (!filters_.empty() && target != nullptr && target->Cursor() != nullptr)
    DropTargetFilters(*target);
  TQLXSessionManager* session = Session();
  if (session != nullptr) session->BeginProgress();
  bool completed = false;
  try {
    if (planRequested_) WritePlanHeader(kind);
    if (ReadsTargetRows() || planRequested_ || target == nullptr || target->Cursor() == nullptr) {
      ForgetTargetRows();
      Evaluator().Evaluate(TargetItem());
      target = GetTarget();
    }
    if (target == nullptr || target->Cursor() == nullptr)
      throw EQLXRuntimeError("The target table of a data change statement has no cursor");
    if (planRequested_) {
      AddPlanLine(FormatText("%s: %s rows", {TargetItem().Name,
                                             std::to_string(target->Cursor()->GetRowCount())}));
      AddPlanLine("");
    }
    completed = work(*target);
  } catch (...) {
    if (session != nullptr) session->EndProgress();
    throw;
  }
  if (session != nullptr) {
    session->EndProgress();
    SetExecutionTime(session->ProgressObject().GetElapsed());
  }
  if (planRequested_) WritePlanFooter(done, completed);
  return completed;
}

// ----- UPDATE and DELETE: the rows to change -------------------------------------------------

void TQLXDmlManager::DropTargetFilters(TQLXCursorValue& target) {
  for (auto it = filters_.rbegin(); it != filters_.rend(); ++it) {
    try {
      target.Cursor()->DropQueryFilter(*it);
    } catch (...) {
      // A filter the cursor no longer knows is gone already.
    }
  }
  filters_.clear();
  if (TQLXExprToken* conditions = TargetItem().Item(tiConditions))
    for (Int32 c = 0; c < conditions->Count(); ++c)
      if (TQLXExprToken* condition = conditions->Item(c)) condition->Filter = nullptr;
}

std::vector<TQLXLocalFilter*> TQLXDmlManager::SetUpTargetFilters(TQLXCursorValue& target) {
  TQLXExprToken& item = TargetItem();
  TQLXLocalCursor& cursor = *target.Cursor();
  DropTargetFilters(target);
  TQLXExprToken* conditions = item.Item(tiConditions);
  TQLXExprToken* where = Parts().Item(qiWhere);
  const bool anyConditions = conditions != nullptr && conditions->Count() > 0;
  std::vector<TQLXLocalFilter*> made;
  if (where == nullptr && !anyConditions) return made;
  if (planRequested_) {
    AddPlanLine("Filtering");
    AddPlanLine(std::string(9, '-'));
    AddPlanLine("");
  }
  for (Int32 c = 0; anyConditions && c < conditions->Count(); ++c) {
    TQLXExprToken* condition = conditions->Item(c);
    if (condition == nullptr) continue;
    TQLXLocalEvaluatorContext filterContext = Context();
    filterContext.CurrentTableReference = &item;
    TQLXQueryFilter* filter = cursor.CreateQueryFilter(filterContext, *condition, &item,
                                                       {.Sorted = true, .Estimate = true});
    filters_.push_back(filter->Handle());
    // The filter may have rewritten the condition's root.
    conditions->Item(c)->Filter = filter;
    if (auto* local = dynamic_cast<TQLXLocalFilter*>(filter)) made.push_back(local);
    if (planRequested_) {
      AddPlanLine(FormatText("The following filter condition was applied to the %s table:",
                             {target.DisplayName()}));
      AddPlanLine("");
      AddPlanLine(filter->Expression().GetSQLText(nullptr, true, true, false));
      AddPlanLine("");
    }
  }
  if (planRequested_ && where != nullptr) {
    TQLXCatalogStatement text(nullptr, &GetCatalog());
    for (Int32 i = 0; i < where->Count(); ++i) {
      if (where->Item(i) == nullptr) continue;
      AddPlanLine("The following filter condition was applied to the result set rows as they "
                  "were generated:");
      AddPlanLine("");
      AddPlanLine(text.GetSQLText(where->Item(i), true, false, false));
      AddPlanLine("");
    }
  }
  return made;
}

void TQLXDmlManager::ActivateTargetFilters(TQLXCursorValue& target,
                                           const std::vector<TQLXLocalFilter*>& made) {
  for (TQLXLocalFilter* filter : made)
    if (filter->Level() >= FILTER_LEVEL_ROW_SCAN && filter->Level() <= FILTER_LEVEL_INDEX)
      target.Cursor()->ActivateQueryFilter(filter->Handle());
}

// The rows a bulk change has changed so far.
class TQLXDmlManager::TBulkCount {
 public:
  TBulkCount(TQLXDmlManager& manager, TQLXLocalCursor& target)
      : manager_(manager),
        target_(target),
        interval_(std::max(target.Manager().GetRowCacheBlocks(), 1)) {}

  // One more row changed: every row-cache-blocks rows the change is flushed
  // and the rows affected so far reported.
  void Changed() {
    if (++count_ % interval_ != 0) return;
    target_.FlushBulkChange();
    manager_.SetRowsAffected(count_);
  }
  Int32 Count() const { return count_; }

 private:
  TQLXDmlManager& manager_;
  TQLXLocalCursor& target_;
  const Int32 interval_;
  Int32 count_ = 0;
};

bool TQLXDmlManager::ChangeInBulk(TQLXLocalCursor& target, TQLXLocalCursor& walked,
                                  const std::function<bool(TBulkCount& count)>& body) {
  TBulkCount count(*this, target);
  bool completed = true;
  target.BeginBulkChange();
  try {
    {
      // The statement's own changes must not make the walked cursor refresh
      // its filters while it runs.
      TBulkMode bulk(walked);
      completed = body(count);
    }
    target.CommitBulkChange();
  } catch (...) {
    try {
      target.RollbackBulkChange();
    } catch (...) {
      // The failure on its way is the one to report.
    }
    throw;
  }
  SetRowsAffected(count.Count());
  return completed;
}

bool TQLXDmlManager::WalkInBulk(TQLXLocalCursor& target, TQLXLocalCursor& walked,
                                const std::function<Int64()>& total,
                                const std::function<bool()>& first,
                                const std::function<bool()>& changeCurrent,
                                const std::function<bool()>& next) {
  return ChangeInBulk(target, walked, [&](TBulkCount& count) {
    bool completed = true;
    if (!first()) return completed;
    const Int64 rows = total();
    while (completed) {
      if (changeCurrent()) count.Changed();
      if (!next()) break;
      completed = ReportProgress(count.Count(), rows);
    }
    return completed;
  });
}

namespace {

bool HoldsQuery(const TQLXExprToken* node) {
  if (node == nullptr) return false;
  if (node->Kind == nkQuery) return true;
  if (HoldsQuery(node->Left()) || HoldsQuery(node->Right())) return true;
  for (Int32 i = 0; i < node->Count(); ++i)
    if (HoldsQuery(node->Item(i))) return true;
  return false;
}

// Whether node computes from columns, constants and parameters alone: no
// function, routine or query, nothing that could run code of its own.
bool IsPlainValue(const TQLXExprToken* node) {
  if (node == nullptr) return true;
  switch (node->Kind) {
    case nkColumn:
    case nkConstant:
    case nkDynamicParameter:
    case nkBinaryOperator:
      break;
    default:
      return false;
  }
  if (!IsPlainValue(node->Left()) || !IsPlainValue(node->Right())) return false;
  for (Int32 i = 0; i < node->Count(); ++i)
    if (!IsPlainValue(node->Item(i))) return false;
  return true;
}

}  // namespace

bool TQLXDmlManager::HasSubqueries() const {
  return HoldsQuery(Parts().Item(qiValues)) || HoldsQuery(Parts().Item(qiWhere)) ||
         HoldsQuery(TargetItem().Item(tiConditions));
}

bool TQLXDmlManager::CanDeleteAsFound(TQLXCursorValue& target,
                                      const std::vector<TQLXLocalFilter*>& made) const {
  TQLXLocalCursor& cursor = *target.Cursor();
  // Without a filter the rows are not known to be tested on the row alone.
  if (made.empty() || made.size() != filters_.size() || !runKeepsRows_) return false;
  if (!NoItems(TargetItem().Item(tiJoins)) || cursor.QueryManager() != nullptr) return false;
  for (TQLXLocalFilter* filter : made) {
    auto* expression = dynamic_cast<TQLXExprFilter*>(filter);
    // An index would find the rows without reading the others.
    if (expression == nullptr || filter->Level() != FILTER_LEVEL_ROW_SCAN ||
        expression->Expression().Root() == nullptr)
      return false;
  }
  return cursor.Manager().DeleteChangesOnlyItsRow();
}

bool TQLXDmlManager::DeleteAsFound(
    TQLXCursorValue& target, const std::vector<TQLXLocalFilter*>& made,
    const std::function<bool(TQLXCursorRow& row, Int32 kept)>& change) {
  TQLXLocalCursor& cursor = *target.Cursor();
  struct TTest {
    TQLXExprFilter* filter;
    // Where a LIKE test keeps its compiled pattern: apart, so that the test
    // still finds it after the vector grows.
    std::unique_ptr<TQLXLikeMatcher<char>> like;
    std::optional<TQLXQuickRowTest> quick;
  };
  std::vector<TTest> tests;
  for (TQLXLocalFilter* filter : made) {
    auto* expression = static_cast<TQLXExprFilter*>(filter);
    TTest& test = tests.emplace_back(TTest{expression, std::make_unique<TQLXLikeMatcher<char>>(),
                                           std::nullopt});
    test.quick = TQLXQuickRowTest::For(*expression->Expression().Root(),
                                       expression->Evaluator().CharacterSet(), *test.like);
  }
  const auto passes = [&](TQLXRowValues& values) {
    for (TTest& test : tests) {
      const Int32 answer = test.quick ? test.quick->Test(values) : -1;
      if (answer == 0 || (answer < 0 && !test.filter->RowPasses(values))) return false;
    }
    return true;
  };
  TQLXCursorRow& row = *target.Row();
  TQLXFilterRowsetNavigator& navigator = made.front()->RowsetNavigator();
  // A row a test refuses on its cached block is passed over uncopied: most
  // rows of a delete of a few stay where they are.
  bool anyImageTest = false;
  for (TTest& test : tests) {
    if (!test.quick) continue;
    test.quick->BindImage(navigator.CurrentValues());
    anyImageTest = anyImageTest || test.quick->TestsImage();
  }
  // Whether every test passed the row on the image just probed: its copy,
  // the same bytes, is not tested again.
  bool passedOnImage = false;
  const auto refusedOnImage = [&](std::span<const UInt8> image) {
    passedOnImage = true;
    for (const TTest& test : tests) {
      const Int32 answer = test.quick ? test.quick->TestImage(image) : -1;
      if (answer == 0) {
        passedOnImage = false;
        return true;
      }
      passedOnImage = passedOnImage && answer == 1;
    }
    return false;
  };
  TQLXVirtualTableManager& manager = cursor.Manager();
  const Int32 slots = manager.GetLastRowNumber();
  // Nothing reads an index while the rows go: their keys leave the indexes
  // together, leaf by leaf, before each flush and at the end.
  manager.BeginDeferredKeyDeletes();
  const struct TEndDeferred {
    TQLXVirtualTableManager& manager;
    ~TEndDeferred() { manager.EndDeferredKeyDeletes(); }
  } endDeferred{manager};
  // The pass reads through the filter's navigator: the cursor's own is put
  // back on its row once, after the last delete (or the rollback).
  cursor.DeferRePlace(true);
  const struct TEndRePlace {
    TQLXLocalCursor& cursor;
    ~TEndRePlace() {
      try {
        cursor.DeferRePlace(false);
      } catch (...) {
        // Only after a failure, which is the one to report.
      }
    }
  } endRePlace{cursor};
  const bool done = ChangeInBulk(cursor, cursor, [&](TBulkCount& count) {
    bool completed = true;
    // Each row is tested as the pass reads it and deleted at once, its block
    // still cached; a row the pass has left is never read again.
    navigator.VisitLiveRows(
        slots, [] {},
        [&](Int32 number, TQLXRowValues& values) {
          const bool decided = std::exchange(passedOnImage, false);
          if (!completed || (!decided && !passes(values))) return;
          cursor.ReadStoredRow(number, navigator.CurrentRow(), values, row);
          if (!where_.RowHolds(Evaluator())) return;
          if (change(row, -1)) count.Changed();
          completed = ReportProgress(number, slots);
        },
        anyImageTest ? std::function<bool(std::span<const UInt8>)>(refusedOnImage) : nullptr);
    manager.ApplyDeferredKeyDeletes();
    return completed;
  });
  cursor.DeferRePlace(false);
  return done;
}

bool TQLXDmlManager::ChangeQualifyingRows(
    TQLXCursorValue& target, const std::function<void(TQLXCursorRow& row)>& keep,
    const std::function<bool(TQLXCursorRow& row, Int32 kept)>& change, TQLXQualifyingRun how) {
  const std::vector<TQLXLocalFilter*> made = SetUpTargetFilters(target);
  // Decided before any row changes: a sub-query in such a condition reads the
  // table as it stood before the statement.
  where_.Assign(Parts().Item(qiWhere));
  runKeepsRows_ = where_.DecideRun(Evaluator());
  const bool subqueries = HasSubqueries();
  if (how == TQLXQualifyingRun::DeleteAsFound && !subqueries && CanDeleteAsFound(target, made))
    return DeleteAsFound(target, made, change);
  ActivateTargetFilters(target, made);
  if (subqueries) return ChangeKeptRows(target, keep, change);
  TQLXLocalCursor& cursor = *target.Cursor();
  TQLXJoinRun run;
  return WalkInBulk(
      cursor, cursor, [&] { return static_cast<Int64>(cursor.GetRowCount()); },
      [&] { return runKeepsRows_ && target.JoinFirst(run, true); },
      [&] { return where_.RowHolds(Evaluator()) && change(*target.Row(), -1); },
      [&] { return target.JoinNext(run, true); });
}

bool TQLXDmlManager::ChangeKeptRows(
    TQLXCursorValue& target, const std::function<void(TQLXCursorRow& row)>& keep,
    const std::function<bool(TQLXCursorRow& row, Int32 kept)>& change) {
  TQLXLocalCursor& cursor = *target.Cursor();
  std::vector<Int32> rows;
  {
    TBulkMode bulk(cursor);
    TQLXJoinRun run;
    for (bool found = runKeepsRows_ && target.JoinFirst(run, true); found;
         found = target.JoinNext(run, true)) {
      if (!where_.RowHolds(Evaluator())) continue;
      rows.push_back(target.Row()->RowNumber());
      if (keep) keep(*target.Row());
    }
  }
  // The kept rows are visited by number, past the filters.
  DropTargetFilters(target);
  std::size_t next = 0;
  Int32 kept = -1;
  // The cursor onto the next kept row that is still there.
  auto settle = [&] {
    for (; next < rows.size(); ++next) {
      if (!cursor.SetToRowNumber(rows[next]) || cursor.GetRowNumber() != rows[next]) continue;
      cursor.ReadCurrentRow(*target.Row());
      kept = static_cast<Int32>(next++);
      return true;
    }
    return false;
  };
  return WalkInBulk(
      cursor, cursor, [&] { return static_cast<Int64>(rows.size()); }, settle,
      [&] { return change(*target.Row(), kept); }, settle);
}

// ----- TQLXInsertManager -----------------------------------------------------------------------

TQLXInsertManager::TQLXInsertManager(TQLXLocalExprEvaluator& evaluator, TQLXExprToken* tree)
    : TQLXDmlManager(evaluator, tree) {
  if (TQLXExprToken* source = Parts().Item(qiSourceQuery)) {
    query_ = std::make_unique<TQLXQueryManager>(evaluator, source);
    query_->SetRequestSensitive(true);
  }
}

TQLXInsertManager::~TQLXInsertManager() = default;

void TQLXInsertManager::Prepare() {
  TQLXLocalContextScope scope(Evaluator(), Context());
  valuesPlan_.clear();
  valuesLeaves_ = false;
  Evaluator().PrepareExpr(Parts().Item(qiTargetColumns));
  Evaluator().PrepareExpr(Parts().Item(qiValues));
  PrepareTarget();
  if (!query_) return;
  query_->Context() = Context();
  query_->Prepare();
  // A live view of the table being filled would show the rows the
  // statement inserts: a query that reads the target copies its rows first.
  TQLXVirtualTableManager* targetManager = &GetTarget()->Cursor()->Manager();
  const std::vector<TQLXVirtualTableManager*>& sources = query_->SourceTables();
  const bool readsTarget =
      std::find(sources.begin(), sources.end(), targetManager) != sources.end();
  query_->SetRequestSensitive(!readsTarget);
}

bool TQLXInsertManager::Execute() {
  return RunStatement("Insert", "inserted", [this](TQLXCursorValue& target) {
    return query_ ? InsertQueryRows(target) : InsertValues(target);
  });
}

void TQLXInsertManager::PlanValues(const TQLXCursorRow& row) {
  valuesPlan_.clear();
  valuesLeaves_ = false;
  TQLXExprToken* columns = Parts().Item(qiTargetColumns);
  TQLXExprToken* rows = Parts().Item(qiValues);
  const Int32 slots = row.Values().Count();
  for (Int32 r = 0; rows != nullptr && r < rows->Count(); ++r) {
    TQLXExprToken* values = rows->Item(r);
    if (values == nullptr) continue;
    TValuesRowPlan plan;
    plan.values = values;
    std::vector<bool> given(static_cast<std::size_t>(slots), false);
    for (Int32 j = 0; j < values->Count() && columns != nullptr && j < columns->Count(); ++j) {
      TQLXExprToken* expr = values->Item(j);
      TQLXExprToken* column = columns->Item(j);
      if (expr == nullptr || column == nullptr) continue;
      TValuesSlot& slot = plan.assigned.emplace_back();
      slot.slot = ColumnNumber(*column, row);
      slot.expr = expr;
      slot.exact = SlotExactForm(row.Values().Value(slot.slot));
      slot.directForm = TQLXStaticRowValue::DirectForm(row.Values().Value(slot.slot));
      if (slot.directForm != TQLXStaticRowValue::TDirectForm::None)
        slot.direct = static_cast<TQLXStaticRowValue*>(&row.Values().Value(slot.slot));
      plan.leaves = plan.leaves && (expr->Kind == nkDynamicParameter || expr->Kind == nkConstant);
      given[static_cast<std::size_t>(slot.slot)] = true;
    }
    for (Int32 i = 0; i < slots; ++i)
      if (!given[static_cast<std::size_t>(i)]) plan.nulled.push_back(i);
    valuesPlan_.push_back(std::move(plan));
  }
  valuesLeaves_ = !query_ && !valuesPlan_.empty() &&
                  std::all_of(valuesPlan_.begin(), valuesPlan_.end(),
                              [](const TValuesRowPlan& plan) { return plan.leaves; });
}

bool TQLXInsertManager::RunWritesNoContext(TQLXCursorValue& target) const {
  // Known once a run has planned the rows for this very cursor; the first
  // run of a statement takes a copy.
  TQLXLocalCursor* cursor = target.Cursor();
  if (!valuesLeaves_ || cursor == nullptr || valuesRow_ == nullptr ||
      &valuesRow_->Cursor() != cursor)
    return false;
  // A trigger's statements run on the evaluator: only a table with none
  // keeps them out of the run.
  return cursor->Manager().VirtualTable().Triggers().Count() == 0;
}

bool TQLXInsertManager::InsertValues(TQLXCursorValue& target) {
  TQLXLocalCursor& cursor = *target.Cursor();
  if (valuesRow_ == nullptr || &valuesRow_->Cursor() != &cursor) {
    valuesRow_.reset();
    valuesPlan_.clear();
    valuesLeaves_ = false;
    valuesRow_ = cursor.NewRow(true);
  }
  TQLXCursorRow& row = *valuesRow_;
  if (valuesPlan_.empty()) PlanValues(row);
  if (valuesPlan_.size() > 1) {
    // Several rows go in as one statement: a row that fails takes the
    // statement's earlier rows with it, as in INSERT ... SELECT.
    std::size_t next = 0;
    return WalkInBulk(
        cursor, cursor, [this] { return static_cast<Int64>(valuesPlan_.size()); },
        [] { return true; },
        [&] { return InsertPlannedRow(valuesPlan_[next], cursor, row, true); },
        [&] { return ++next < valuesPlan_.size(); });
  }
  Int32 count = 0;
  for (TValuesRowPlan& plan : valuesPlan_)
    if (InsertPlannedRow(plan, cursor, row, false)) SetRowsAffected(++count);
  SetRowsAffected(count);
  return true;
}

// What Store and CopiesExactly do for these values, without asking the
// slot's type, the value's NULL state and its datum through virtual calls
// each.
inline bool TQLXInsertManager::StoreDirect(const TValuesSlot& slot, const TQLXParamValue& given,
                                           bool& copied) {
  // A parameter's NULL state is its flag alone (IsNull is final there).
  if (slot.direct == nullptr || given.GetNullFlag()) return false;
  switch (slot.directForm) {
    case TQLXStaticRowValue::TDirectForm::None:
      return false;
    case TQLXStaticRowValue::TDirectForm::Integer:
      if (given.DataType() != DT_INTEGER) return false;
      slot.direct->AssignInteger(given.GetNativeInteger());
      copied = slot.exact == TExactForm::Integer;
      return true;
    case TQLXStaticRowValue::TDirectForm::VarAnsi: {
      if (given.DataType() != DT_CHAR || given.CharacterSet() != csAnsi) return false;
      Int32 count = 0;
      const char* text = given.GetNativeStringBuffer(count);
      if (text == nullptr) return false;
      slot.direct->AssignVarAnsi(text, count);
      copied = slot.exact == TExactForm::Text &&
               given.SubType() == slot.direct->SubType() && count <= slot.direct->Column().Length();
      return true;
    }
  }
  return false;
}

bool TQLXInsertManager::InsertPlannedRow(TValuesRowPlan& plan, TQLXLocalCursor& cursor,
                                         TQLXCursorRow& row, bool bracketed) {
  TQLXCursorRowValues& slots = row.Values();
  // A stored table with no trigger to change the new row writes the values
  // it was given, apart from the columns it fills itself; no trigger can
  // come to be during an insert that runs none.
  const bool storesAsGiven = storedTable_.Cast(&cursor.Manager()) != nullptr &&
                             cursor.Manager().VirtualTable().Triggers().Count() == 0;
  // Every slot is set afresh: the slots no value names go NULL (the table
  // gives them their defaults), the others take their values.
  for (const Int32 i : plan.nulled) slots.Value(i).StoreNull();
  // A run of a prepared statement finds each parameter where the last run
  // found it, unless a tree changed shape or a parameter's value object was
  // replaced (each counted): the sources found then are used without the
  // evaluation and the two casts per marker.
  const UInt64 shape = TQLXExprToken::ShapeChanges();
  const UInt64 types = TQLXParamValue::TypeChanges();
  const bool settled =
      plan.settled && plan.settledShape == shape && plan.settledTypes == types;
  bool anyWriteBack = false;
  for (TValuesSlot& slot : plan.assigned) {
    TQLXRowValue& target = slots.Value(slot.slot);
    slot.writeBack = nullptr;
    TQLXValue* value = nullptr;
    const TQLXParamValue* declared = nullptr;
    if (settled && slot.settledSource != nullptr && slot.expr->Value() == slot.settledNodeValue &&
        slot.expr->Binding == slot.settledBinding) {
      declared = slot.settledSource;
      value = const_cast<TQLXParamValue*>(declared);
    } else {
      slot.settledSource = nullptr;
      Evaluator().Evaluate(*slot.expr);
      value = slot.expr->Value();
      // A parameter's value is copied from where it lies: through its
      // reference, every read of the copy would look the declaration up
      // again.
      if (slot.expr->Kind == nkDynamicParameter)
        if (TQLXDynamicParamReferenceValue* parameter = slot.parameter.Cast(value)) {
          value = &parameter->GetTargetValue();
          declared = slot.declared.Cast(value);
          if (declared != nullptr && static_cast<const TQLXValue*>(declared) == value) {
            slot.settledSource = declared;
            slot.settledNodeValue = slot.expr->Value();
            slot.settledBinding = slot.expr->Binding;
          }
        }
    }
    if (declared == nullptr) {
      Store(target, *value);
      continue;
    }
    const TQLXParamMode mode = declared->Mode();
    const bool output = mode == TQLXParamMode::Out || mode == TQLXParamMode::InOut;
    bool copied = false;
    if (!StoreDirect(slot, *declared, copied)) {
      copied = output && CopiesExactly(*value, slot.exact, target);
      Store(target, *value);
    }
    // One the row holds exactly as given already has what it would receive
    // back.
    if (output && !(storesAsGiven && copied)) {
      slot.writeBack = value;
      anyWriteBack = true;
    }
  }
  plan.settled = true;
  plan.settledShape = shape;
  plan.settledTypes = types;
  if (!anyWriteBack) return cursor.InsertRow(row);
  // An OUT or INOUT parameter given as a value receives what the row holds
  // now, such as a generated identity. Mostly that is the number or text it
  // gave, which is left in place rather than copied over itself.
  const auto insertAndWriteBack = [&] {
    const bool inserted = cursor.InsertRow(row);
    for (const TValuesSlot& slot : plan.assigned) {
      if (slot.writeBack == nullptr) continue;
      const TQLXValue& stored = slots.Value(slot.slot);
      if (!SameValue(*slot.writeBack, stored)) Store(*slot.writeBack, stored);
    }
    return inserted;
  };
  // A parameter can refuse what the row holds (text a fixed column padded,
  // given to a number): the statement fails then, and its row must go with
  // it. A row among several is inside the statement's own bracket already.
  return bracketed ? insertAndWriteBack() : cursor.InBulkChange(insertAndWriteBack);
}

bool TQLXInsertManager::InsertQueryRows(TQLXCursorValue& target) {
  bool executed = false;
  TQLXLocalCursor* result = nullptr;
  const bool generated =
      query_->ExecuteQuery({.OpenCursor = true, .Cursor = {.Indexed = true, .ReadOnly = true}},
                           "Query", executed, result);
  struct TFreeResult {
    TQLXQueryManager& query;
    ~TFreeResult() {
      try {
        query.FreeResultCursor();
      } catch (...) {
      }
    }
  } freeResult{*query_};
  if (!generated || result == nullptr) return false;

  TQLXLocalCursor& cursor = *target.Cursor();
  TQLXExprToken* columns = Parts().Item(qiTargetColumns);
  std::unique_ptr<TQLXCursorRow> source = result->NewRow(true);
  std::unique_ptr<TQLXCursorRow> row = cursor.NewRow(true);
  // Result column i goes to target column i.
  std::vector<std::pair<Int32, Int32>> mapping;
  TQLXCursorColumns& resultColumns = result->CursorColumns();
  for (Int32 i = 0; columns != nullptr && i < columns->Count() && i < resultColumns.Count(); ++i)
    if (TQLXExprToken* column = columns->Item(i))
      mapping.emplace_back(resultColumns.GetItem(i)->GetColumn()->IndexInOwner(),
                           ColumnNumber(*column, *row));

  // Deleted slots are passed over: only live rows are read.
  return WalkInBulk(
      cursor, *result, [&] { return static_cast<Int64>(result->GetRowCount()); },
      [&] {
        result->FirstRow();
        return result->SettleOnLiveRow(*source);
      },
      [&] {
        TQLXCursorRowValues& slots = row->Values();
        for (Int32 i = 0; i < slots.Count(); ++i) slots.Value(i).SetNull(true);
        for (const auto& [from, to] : mapping) Store(slots.Value(to), source->Values().Value(from));
        return cursor.InsertRow(*row);
      },
      [&] {
        result->Next();
        return result->SettleOnLiveRow(*source);
      });
}

// ----- TQLXUpdateManager -------------------------------------------------------------------------

void TQLXUpdateManager::Prepare() {
  TQLXLocalContextScope scope(Evaluator(), Context());
  Evaluator().PrepareExpr(Parts().Item(qiTargetColumns));
  Evaluator().PrepareExpr(Parts().Item(qiValues));
  Evaluator().PrepareExpr(Parts().Item(qiWhere));
  PrepareTarget();
}

bool TQLXUpdateManager::Execute() {
  return RunStatement("Update", "updated", [this](TQLXCursorValue& target) {
    CollectSetPairs(Parts().Item(qiTargetColumns), Parts().Item(qiValues), setPairs_);
    newValues_ = target.Cursor()->NewRow(true);
    // A row's edit lock spans the SET's evaluation: it may be left out only
    // where that runs nothing that could look at the lock.
    const bool plain = std::all_of(setPairs_.begin(), setPairs_.end(),
                                   [](const auto& pair) { return IsPlainValue(pair.second); });
    TQLXLocalCursor& cursor = *target.Cursor();
    cursor.SetPlainEdits(plain);
    const struct TEndPlain {
      TQLXLocalCursor& cursor;
      ~TEndPlain() { cursor.SetPlainEdits(false); }
    } endPlain{cursor};
    kept_.clear();
    struct TForget {
      std::vector<std::unique_ptr<TQLXCursorRow>>& rows;
      ~TForget() { rows.clear(); }
    } forget{kept_};
    return ChangeQualifyingRows(
        target,
        [this, &target](TQLXCursorRow& row) {
          kept_.push_back(target.Cursor()->NewRow(true));
          EvaluateSet(row, kept_.back()->Values());
        },
        [this, &target](TQLXCursorRow& row, Int32 kept) { return UpdateRow(target, row, kept); });
  });
}

void TQLXUpdateManager::EvaluateSet(TQLXCursorRow& row, TQLXCursorRowValues& values) {
  for (const auto& [column, expr] : setPairs_) {
    Evaluator().Evaluate(*expr);
    Store(values.Value(ColumnNumber(*column, row)), *expr->Value());
  }
}

bool TQLXUpdateManager::UpdateRow(TQLXCursorValue& target, TQLXCursorRow& row, Int32 kept) {
  TQLXLocalCursor& cursor = *target.Cursor();
  // Locks the row for the edit (pessimistic protocol) and reads it again.
  cursor.GetCurrentRow(row, true);
  try {
    // Every value is computed from the row as it stood before any is
    // assigned: SET a = b, b = a swaps.
    TQLXCursorRowValues* computed = &newValues_->Values();
    if (kept >= 0) {
      computed = &kept_[static_cast<std::size_t>(kept)]->Values();
    } else {
      EvaluateSet(row, *computed);
    }
    for (const auto& [column, expr] : setPairs_) {
      const Int32 number = ColumnNumber(*column, row);
      Store(row.Values().Value(number), computed->Value(number));
    }
    return cursor.UpdateRow(row);
  } catch (...) {
    try {
      cursor.CancelRow(row);
    } catch (...) {
    }
    throw;
  }
}

// ----- TQLXDeleteManager -------------------------------------------------------------------------

void TQLXDeleteManager::Prepare() {
  TQLXLocalContextScope scope(Evaluator(), Context());
  Evaluator().PrepareExpr(Parts().Item(qiWhere));
  PrepareTarget();
}

bool TQLXDeleteManager::DeletesEveryRow() const {
  return NoItems(Parts().Item(qiWhere)) && NoItems(TargetItem().Item(tiConditions));
}

bool TQLXDeleteManager::Execute() {
  return RunStatement("Delete", "deleted", [this](TQLXCursorValue& target) {
    // The table emptied at once where that gives the row-by-row outcome.
    Int32 count = 0;
    if (DeletesEveryRow() && target.Cursor()->DeleteEveryRow(count)) {
      SetRowsAffected(count);
      return true;
    }
    // The statement's rows go one after another: what they share is settled
    // at the first.
    TQLXBulkDelete bulk;
    return ChangeQualifyingRows(
        target, nullptr,
        [&target, &bulk](TQLXCursorRow& row, Int32) {
          return target.Cursor()->DeleteRowInBulk(row, bulk);
        },
        TQLXQualifyingRun::DeleteAsFound);
  });
}

}  // namespace qlx
