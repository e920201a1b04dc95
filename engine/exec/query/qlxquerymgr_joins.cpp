// The FROM clause of a query: table filters from the conditions placed on
// each table, the join optimiser that picks the driver table, the join
// filters switched on once per outer row, and their plan paragraphs.
#include <algorithm>
#include <utility>
#include <vector>

#include "qlxcursorvalue.h"
#include "qlxerror.h"
#include "qlxexprtree.h"
#include "qlxlocalfilter.h"
#include "qlxquerymgr.h"
#include "qlxstring.h"

namespace qlx {

namespace {

constexpr Int32 kLevelIndex = FILTER_LEVEL_INDEX;

TQLXExprToken* FromList(TQLXExprToken& query) { return query.Item(qiFrom); }

bool IsJoinLink(const TQLXExprToken* link) { return link != nullptr && link->Op != clCrossJoin; }

// The ON condition of a link: its first condition (the validater keeps a
// link's conditions as one AND tree per link).
TQLXExprToken* LinkCondition(TQLXExprToken& link) { return link.Item(jiCondition); }

}  // namespace

void TQLXQueryManager::DropFilters() {
  for (auto it = filters_.rbegin(); it != filters_.rend(); ++it) {
    try {
      it->first->DropQueryFilter(it->second);
    } catch (...) {
      // A filter the cursor no longer knows is gone already.
    }
  }
  filters_.clear();
  TQLXExprToken* from = FromList(Query());
  for (Int32 i = 0; from != nullptr && i < from->Count(); ++i) {
    TQLXExprToken* item = from->Item(i);
    if (item == nullptr) continue;
    if (TQLXExprToken* conditions = item->Item(tiConditions))
      for (Int32 c = 0; c < conditions->Count(); ++c)
        if (TQLXExprToken* condition = conditions->Item(c)) condition->Filter = nullptr;
    if (TQLXExprToken* links = item->Item(tiJoins))
      for (Int32 j = 0; j < links->Count(); ++j)
        if (TQLXExprToken* link = links->Item(j)) link->Filter = nullptr;
  }
}

bool TQLXQueryManager::FiltersStand() const {
  TQLXExprToken* from = FromList(Query());
  TQLXExprToken* item = from != nullptr && from->Count() == 1 ? from->Item(0) : nullptr;
  TQLXCursorValue* value = item != nullptr ? TQLXCursorValue::Of(*item) : nullptr;
  TQLXExprToken* conditions = item != nullptr ? item->Item(tiConditions) : nullptr;
  if (value == nullptr || value->Cursor() == nullptr || conditions == nullptr ||
      filters_.empty())
    return false;
  // One filter per condition, made on the cursor the item has now.
  std::size_t made = 0;
  for (Int32 c = 0; c < conditions->Count(); ++c) {
    const TQLXExprToken* condition = conditions->Item(c);
    if (condition == nullptr) continue;
    if (made >= filters_.size() || condition->Filter == nullptr ||
        filters_[made].first != value->Cursor() ||
        condition->Filter->Handle() != filters_[made].second)
      return false;
    ++made;
  }
  return made == filters_.size();
}

void TQLXQueryManager::SetUpSources() {
  TQLXExprToken& query = Query();
  TQLXExprToken* from = FromList(query);
  const Int32 count = from != nullptr ? from->Count() : 0;
  OpenSources();
  where_.Assign(query.Item(qiWhere));
  runKeepsRows_ = where_.DecideRun(Evaluator());
  if (planOn_) WriteResultSetLines();
  // A correlated sub-query generated for every outer row keeps the filters
  // its first generation made on its one table: activating a filter
  // evaluates it anew with the outer row's values (as a join's inner filter
  // is, row by row), so making, optimising and dropping it again for every
  // outer row would only repeat the same work.
  const bool keepFilters = count == 1 && IsCorrelated() && !planOn_ && FiltersStand();
  if (!keepFilters) DropFilters();
  const bool anyConditions = AnyTableConditions();
  const TQLXExprToken* where = query.Item(qiWhere);
  if ((where != nullptr && where->Count() > 0) || anyConditions) MakeTableFilters(keepFilters);
  if (count > 1) {
    if (anyConditions) ActivateTableFilters(FILTER_LEVEL_PARTIAL, kLevelIndex);
    OrderJoins();
    if (anyConditions) ActivateTableFilters(FILTER_LEVEL_ROW_SCAN, FILTER_LEVEL_ROW_SCAN);
    MakeJoinFilters();
  } else if (count == 1 && anyConditions) {
    ActivateTableFilters(FILTER_LEVEL_ROW_SCAN, kLevelIndex);
  }
}

void TQLXQueryManager::OpenSources() {
  TQLXExprToken* from = FromList(Query());
  encryptedResult_ = false;
  for (Int32 i = 0; from != nullptr && i < from->Count(); ++i) {
    TQLXExprToken* item = from->Item(i);
    if (item == nullptr) continue;
    Evaluator().Evaluate(*item);
    TQLXCursorValue* value = TQLXCursorValue::Of(*item);
    if (value == nullptr || value->Cursor() == nullptr) continue;
    if (value->Cursor()->Manager().IsEncrypted()) encryptedResult_ = true;
    if (planOn_) WriteSourceLine(*value);
  }
}

void TQLXQueryManager::WriteResultSetLines() {
  AddPlanLine("");
  AddPlanLine("Result Set");
  AddPlanLine(std::string(10, '-'));
  AddPlanLine("");
  AddPlanLine("The result set was insensitive and read-only");
  AddPlanLine(shape_.OnlyAggregates ? "The result set consisted of one row"
                                    : "The result set consisted of zero or more rows");
  AddPlanLine("");
}

bool TQLXQueryManager::AnyTableConditions() {
  TQLXExprToken* from = FromList(Query());
  for (Int32 i = 0; from != nullptr && i < from->Count(); ++i) {
    const TQLXExprToken* item = from->Item(i);
    const TQLXExprToken* conditions = item != nullptr ? item->Item(tiConditions) : nullptr;
    if (conditions != nullptr && conditions->Count() > 0) return true;
  }
  return false;
}

void TQLXQueryManager::MakeTableFilters(bool keepFilters) {
  TQLXExprToken* from = FromList(Query());
  const Int32 count = from != nullptr ? from->Count() : 0;
  if (planOn_) {
    AddPlanLine("Filtering");
    AddPlanLine(std::string(9, '-'));
    AddPlanLine("");
  }
  for (Int32 i = 0; i < count && !keepFilters; ++i) {
    TQLXExprToken* item = from->Item(i);
    TQLXCursorValue* value = item != nullptr ? TQLXCursorValue::Of(*item) : nullptr;
    TQLXExprToken* conditions = item != nullptr ? item->Item(tiConditions) : nullptr;
    if (value == nullptr || conditions == nullptr) continue;
    TQLXLocalEvaluatorContext filterContext = Context();
    filterContext.CurrentTableReference = item;
    for (Int32 c = 0; c < conditions->Count(); ++c) {
      TQLXExprToken* condition = conditions->Item(c);
      if (condition == nullptr) continue;
      TQLXQueryFilter* filter = value->Cursor()->CreateQueryFilter(
          filterContext, *condition, item, {.Sorted = true, .Estimate = true});
      // The filter may have rewritten the condition's root.
      condition = conditions->Item(c);
      condition->Filter = filter;
      filters_.emplace_back(value->Cursor(), filter->Handle());
      if (planOn_) {
        AddPlanLine(FormatText("The following filter condition was applied to the %s table:",
                               {value->DisplayName()}));
        AddPlanLine("");
        AddPlanLine(filter->Expression().GetSQL());
        AddPlanLine("");
      }
    }
  }
  const TQLXExprToken* where = Query().Item(qiWhere);
  for (Int32 i = 0; planOn_ && where != nullptr && i < where->Count(); ++i) {
    if (where->Item(i) == nullptr) continue;
    AddPlanLine("The following filter condition was applied to the result set rows as they "
                "were generated:");
    AddPlanLine("");
    AddPlanLine(ConditionText(*where->Item(i)));
    AddPlanLine("");
  }
}

void TQLXQueryManager::ActivateTableFilters(Int32 low, Int32 high) {
  TQLXExprToken* from = FromList(Query());
  for (Int32 i = 0; from != nullptr && i < from->Count(); ++i) {
    TQLXExprToken* item = from->Item(i);
    TQLXCursorValue* value = item != nullptr ? TQLXCursorValue::Of(*item) : nullptr;
    TQLXExprToken* conditions = item != nullptr ? item->Item(tiConditions) : nullptr;
    if (value == nullptr || conditions == nullptr) continue;
    for (Int32 c = 0; c < conditions->Count(); ++c) {
      TQLXExprToken* condition = conditions->Item(c);
      auto* filter =
          condition != nullptr ? dynamic_cast<TQLXLocalFilter*>(condition->Filter) : nullptr;
      if (filter == nullptr || filter->Level() < low || filter->Level() > high) continue;
      value->Cursor()->ActivateQueryFilter(filter->Handle());
    }
  }
}

void TQLXQueryManager::OrderJoins() {
  TQLXExprToken& query = Query();
  if (planOn_) {
    AddPlanLine("Joins");
    AddPlanLine(std::string(5, '-'));
    AddPlanLine("");
    WriteJoinLines();
    AddPlanLine("");
  }
  if (QueryHasNoJoinOptimize(query)) {
    if (planOn_) {
      AddPlanLine("The NOJOINOPTIMIZE clause was used and the optimizer left the joins in their "
                  "declared order");
      AddPlanLine("");
    }
    return;
  }
  if (planOn_) {
    AddPlanLine("The optimizer attempted to re-order the joins to a more optimal order");
    AddPlanLine("");
  }
  // JOINOPTIMIZECOSTS asks for the estimates of the driver's choice.
  const bool innerOnly = WalksInnerJoinsOnly() && !QueryHasJoinOptimizeCosts(query);
  const bool reordered = innerOnly ? OrderInnerJoins() : OptimizeJoins();
  if (!planOn_) return;
  if (!reordered) {
    AddPlanLine("The joins were already in the most optimal order");
    AddPlanLine("");
    return;
  }
  AddPlanLine("The optimizer successfully re-ordered the joins into this more optimal order:");
  AddPlanLine("");
  if (innerOnly) WriteWalkOrderLine();
  WriteJoinLines();
  AddPlanLine("");
}

void TQLXQueryManager::MakeJoinFilters() {
  TQLXExprToken* from = FromList(Query());
  const bool costs = QueryHasJoinOptimizeCosts(Query());
  for (Int32 i = 0; from != nullptr && i < from->Count(); ++i) {
    TQLXExprToken* item = from->Item(i);
    TQLXExprToken* links = item != nullptr ? item->Item(tiJoins) : nullptr;
    for (Int32 j = 0; links != nullptr && j < links->Count(); ++j) {
      TQLXExprToken* link = links->Item(j);
      if (!IsJoinLink(link) || link->JoinedTable == nullptr) continue;
      TQLXCursorValue* joined = TQLXCursorValue::Of(*link->JoinedTable);
      TQLXExprToken* condition = LinkCondition(*link);
      if (joined == nullptr || condition == nullptr) continue;
      TQLXLocalEvaluatorContext filterContext = Context();
      filterContext.CurrentTableReference = link->JoinedTable;
      TQLXQueryFilter* filter = joined->Cursor()->CreateQueryFilter(
          filterContext, *condition, link->JoinedTable, {.Sorted = true, .Estimate = costs});
      filter->UseJoinHash();
      link->Filter = filter;
      filters_.emplace_back(joined->Cursor(), filter->Handle());
      if (planOn_) {
        AddPlanLine(FormatText("The following join condition was applied to the %s table:",
                               {joined->DisplayName()}));
        AddPlanLine("");
        AddPlanLine(filter->Expression().GetSQL());
        AddPlanLine("");
      }
    }
  }
}

bool TQLXQueryManager::SetUpSensitive(TQLXLocalCursor& cursor) {
  TQLXExprToken& query = Query();
  TQLXExprToken* from = FromList(query);
  TQLXExprToken* item = from != nullptr ? from->Item(FirstItem) : nullptr;
  TQLXCursorValue* source = item != nullptr ? TQLXCursorValue::Of(*item) : nullptr;
  if (planOn_) {
    if (source != nullptr) {
      AddPlanLine(FormatText("%s: %s rows",
                             {source->DisplayName(), std::to_string(cursor.GetRowCount())}));
    }
    AddPlanLine("");
    AddPlanLine("Result Set");
    AddPlanLine(std::string(10, '-'));
    AddPlanLine("");
    AddPlanLine("The result set was sensitive");
    AddPlanLine("The result set consisted of zero or more rows");
    std::string indexName;
    cursor.GetActiveIndexName(indexName);
    if (indexName.empty() || TextEquals(indexName, "__PrimaryKey") ||
        TextEquals(indexName, "__Distinct") || TextEquals(indexName, "__GroupBy") ||
        TextEquals(indexName, "__OrderBy")) {
      AddPlanLine("The result set was ordered using the table's natural order");
    } else {
      AddPlanLine(FormatText("The result set was ordered using the index %s", {indexName}));
    }
    AddPlanLine("");
  }
  if (std::exchange(cursorReused_, false) && sensitiveFilterCursor_ == &cursor) {
    // The kept cursor's filters read this run's values when evaluated anew;
    // like a new cursor, it stands on no row until the client moves it.
    for (Int32 handle : sensitiveFilters_)
      cursor.ActivateQueryFilter(handle, TQLXLocalCursor::TFilterStart::NoRow);
    return true;
  }
  // The table's conditions, then what the WHERE list kept (a condition that
  // reads no column): the live cursor shows only the rows that pass them all.
  std::vector<std::pair<TQLXExprToken*, Int32>> slots;
  for (TQLXExprToken* list :
       {item != nullptr ? item->Item(tiConditions) : nullptr, query.Item(qiWhere)})
    for (Int32 c = 0; list != nullptr && c < list->Count(); ++c)
      if (list->Item(c) != nullptr) slots.emplace_back(list, c);
  if (planOn_ && !slots.empty()) {
    AddPlanLine("Filtering");
    AddPlanLine(std::string(9, '-'));
    AddPlanLine("");
  }
  sensitiveFilters_.clear();
  sensitiveFilterCursor_ = &cursor;
  for (const auto& [list, c] : slots) {
    TQLXExprToken* condition = list->Item(c);
    TQLXLocalEvaluatorContext filterContext = Context();
    filterContext.CurrentTableReference = item;
    // Estimates choose between the conditions of an AND or OR and fill the
    // plan's notes; a single condition with no plan asked for needs none, and
    // estimating one descends its index on every run.
    const bool estimate =
        planOn_ || (condition->Kind == nkBinaryOperator &&
                    (condition->Op == opAnd || condition->Op == opOr));
    TQLXQueryFilter* filter = cursor.CreateQueryFilter(filterContext, *condition, item,
                                                       {.Sorted = true, .Estimate = estimate});
    // The filter may have rewritten the condition's root.
    list->Item(c)->Filter = filter;
    sensitiveFilters_.push_back(filter->Handle());
    if (planOn_) {
      AddPlanLine(FormatText("The following filter condition was applied to the %s table:",
                             {source != nullptr ? source->DisplayName() : item->Name}));
      AddPlanLine("");
      AddPlanLine(filter->Expression().GetSQL());
      AddPlanLine("");
    }
    cursor.ActivateQueryFilter(filter->Handle());
  }
  return true;
}

// ----- Join order ----------------------------------------------------------------------------

void TQLXQueryManager::EstimateLinks(TQLXExprToken& table, bool costs) {
  TQLXExprToken* links = table.Item(tiJoins);
  for (Int32 j = 0; links != nullptr && j < links->Count(); ++j) {
    TQLXExprToken* link = links->Item(j);
    if (!IsJoinLink(link) || link->JoinedTable == nullptr) continue;
    TQLXExprToken& joined = *link->JoinedTable;
    TQLXCursorValue* value = TQLXCursorValue::Of(joined);
    TQLXExprToken* condition = LinkCondition(*link);
    if (value == nullptr || condition == nullptr) continue;
    TQLXLocalEvaluatorContext filterContext = Context();
    filterContext.CurrentTableReference = &joined;
    TQLXQueryFilter* filter = value->Cursor()->CreateQueryFilter(
        filterContext, *condition, &joined, {.Sorted = true, .Estimate = costs});
    joined.OptimizeLevel = filter->Level();
    if (costs) joined.Cost = condition->RowCount;
    value->Cursor()->DropQueryFilter(filter->Handle());
    if (joined.Item(tiJoins) != nullptr && joined.Item(tiJoins)->Count() > 0)
      EstimateLinks(joined, costs);
  }
  Int32 level = 2;
  Int64 sum = 0;
  for (Int32 j = 0; links != nullptr && j < links->Count(); ++j) {
    const TQLXExprToken* link = links->Item(j);
    if (link == nullptr || link->JoinedTable == nullptr) continue;
    level = CombineLevels(level, link->JoinedTable->OptimizeLevel);
    if (costs) sum = SaturatingAdd(sum, link->JoinedTable->Cost);
  }
  table.OptimizeLevel = CombineLevels(table.OptimizeLevel, level);
  if (costs) table.Cost = SaturatingMultiply(table.Cost, sum);
}

void TQLXQueryManager::EstimateJoins(TQLXExprToken& table, bool costs) {
  table.OptimizeLevel = 2;
  TQLXCursorValue* value = TQLXCursorValue::Of(table);
  table.Cost = costs && value != nullptr ? value->Cursor()->GetRowCount() : 0;
  EstimateLinks(table, costs);
}

namespace {

// The table the link that brings table in hangs on, of any kind; nil for a
// table that starts its tree.
TQLXExprToken* LinkOwner(const TQLXExprToken& query, const TQLXExprToken* table) {
  for (TQLXOperationId op : {clInnerJoin, clLeftOuterJoin, clRightOuterJoin, clCrossJoin})
    if (TQLXExprToken* owner = FindJoinSource(query, op, table)) return owner;
  return nullptr;
}

// Whether every link's condition names only its own table and the tables
// above it on its tree. The walk tries a link again only when a table above
// it moves to a new row: a condition naming a table on another branch
// would keep the answer it gave for that table's first row, and a row of
// the driver that failed it there would be lost.
bool LinksSeeOnlyTablesAbove(const TQLXExprToken& query) {
  const TQLXExprToken* from = query.Item(qiFrom);
  const Int32 count = from != nullptr ? from->Count() : 0;
  std::vector<const TQLXExprToken*> above;
  for (Int32 i = 0; i < count; ++i) {
    const TQLXExprToken* owner = from->Item(i);
    const TQLXExprToken* links = owner != nullptr ? owner->Item(tiJoins) : nullptr;
    if (links == nullptr) continue;
    above.clear();
    for (const TQLXExprToken* t = owner; t != nullptr && above.size() <= std::size_t(count);
         t = LinkOwner(query, t))
      above.push_back(t);
    for (Int32 j = 0; j < links->Count(); ++j) {
      const TQLXExprToken* link = links->Item(j);
      if (!IsJoinLink(link)) continue;
      for (Int32 k = 0; k < count; ++k) {
        const TQLXExprToken* table = from->Item(k);
        if (table == nullptr || table == link->JoinedTable ||
            std::find(above.begin(), above.end(), table) != above.end())
          continue;
        if (ItemsReferToTable(link, table)) return false;
      }
    }
  }
  return true;
}

// Where each table and each link stood: a join turned round and back
// hangs every link on its old table but not always in its old place among
// that table's links, and the walk joins a table's links in their order (a
// link whose condition names a table on a sibling branch needs that
// branch's row first).
class TJoinShape {
 public:
  explicit TJoinShape(TQLXExprToken& query) {
    TQLXExprToken* from = query.Item(qiFrom);
    for (Int32 i = 0; from != nullptr && i < from->Count(); ++i) {
      TQLXExprToken* table = from->Item(i);
      items_.push_back(table);
      std::vector<TQLXExprToken*> links;
      if (TQLXExprToken* list = table != nullptr ? table->Item(tiJoins) : nullptr)
        for (Int32 j = 0; j < list->Count(); ++j) links.push_back(list->Item(j));
      links_.push_back(std::move(links));
    }
  }

  // Puts the FROM items and every table's links back in their old order
  // where they are the same ones as before.
  void Restore(TQLXExprToken& query) const {
    TQLXExprToken* from = query.Item(qiFrom);
    if (from == nullptr) return;
    Reorder(*from, items_);
    for (std::size_t i = 0; i < items_.size(); ++i) {
      TQLXExprToken* list = items_[i] != nullptr ? items_[i]->Item(tiJoins) : nullptr;
      if (list != nullptr) Reorder(*list, links_[i]);
    }
  }

 private:
  static void Reorder(TQLXExprToken& list, const std::vector<TQLXExprToken*>& order) {
    if (list.Count() != static_cast<Int32>(order.size())) return;
    for (Int32 i = 0; i < list.Count(); ++i)
      if (std::find(order.begin(), order.end(), list.Item(i)) == order.end()) return;
    std::vector<TQLXExprTokenPtr> taken;
    while (list.Count() > 0) taken.push_back(list.DeleteItem(0));
    for (TQLXExprToken* wanted : order)
      for (TQLXExprTokenPtr& item : taken)
        if (item != nullptr && item.get() == wanted) list.AddItem(std::move(item));
  }

  std::vector<TQLXExprToken*> items_;
  std::vector<std::vector<TQLXExprToken*>> links_;
};

}  // namespace

bool TQLXQueryManager::JoinOrderOk() const {
  return JoinOrderAllValid(Query()) && LinksSeeOnlyTablesAbove(Query());
}

bool TQLXQueryManager::OptimizeJoins() {
  TQLXExprToken& query = Query();
  const bool costs = QueryHasJoinOptimizeCosts(query);
  bool result = false;
  auto rowCount = [](TQLXExprToken* table) -> Int64 {
    TQLXCursorValue* value = table != nullptr ? TQLXCursorValue::Of(*table) : nullptr;
    return value != nullptr ? value->Cursor()->GetRowCount() : 0;
  };
  // Only an INNER-joined table that no LEFT join holds on its inner side
  // may lead.
  auto qualifies = [&](TQLXExprToken* table) {
    if (!IsInnerJoined(query, table)) return false;
    for (TQLXExprToken* t = table; t != nullptr;) {
      TQLXExprToken* owner = FindJoinSource(query, clInnerJoin, t);
      if (owner == nullptr) break;
      if (FindJoinSource(query, clLeftOuterJoin, owner) != nullptr) return false;
      t = owner;
    }
    return FindJoinSource(query, clLeftOuterJoin, table) == nullptr;
  };
  for (Int32 pass = 0; pass < 64; ++pass) {
    TQLXExprToken* from = FromList(query);
    if (from == nullptr || from->Count() < 2) break;
    TQLXExprToken* driver = from->Item(FirstItem);
    Int64 best = rowCount(driver);
    TQLXExprToken* previous = driver;
    TQLXExprToken* candidate = driver;
    bool moved = false;
    for (Int32 i = 1; i < from->Count(); ++i) {
      TQLXExprToken* table = from->Item(i);
      if (table == nullptr) continue;
      if (qualifies(table) && rowCount(table) < best) {
        best = rowCount(table);
        previous = candidate;
        candidate = table;
      }
      if (candidate == driver) continue;
      EstimateJoins(*previous, costs);
      const Int32 level = previous->OptimizeLevel;
      const Int64 rows = previous->Cost;
      const TJoinShape shape(query);
      ReverseJoin(query, clInnerJoin, candidate, false);
      NumberFromItems(query, false);
      EstimateJoins(*candidate, costs);
      if (rows >= candidate->Cost && candidate->OptimizeLevel >= level && JoinOrderOk()) {
        NumberFromItems(query, true);
        result = true;
        moved = true;
        break;
      }
      ReverseJoin(query, clInnerJoin, previous, true);
      shape.Restore(query);
      NumberFromItems(query, true);
      best = rowCount(previous);
      candidate = previous;
      driver = from->Item(FirstItem);
    }
    if (!moved) break;
  }
  return result;
}

}  // namespace qlx
