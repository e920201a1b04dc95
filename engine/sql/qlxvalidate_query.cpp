// Query validation and normalisation.
#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qlxcompiled.h"
#include "qlxexprtree.h"
#include "qlxliteral.h"
#include "qlxstring.h"
#include "qlxvalidate.h"

namespace qlx {

namespace {

constexpr Int32 kMaxGroupByItems = 256;
constexpr Int32 kMaxOrderByItems = 256;
// A select expression of Char or Byte type without a length gets this one;
// one longer than the maximum becomes a CLOB or BLOB.
constexpr Int32 kDefaultSelectLength = 60;
constexpr Int32 kMaxSelectLength = 1024;

bool IsSetQueryOperand(const TQLXExprToken& query) {
  const TQLXExprToken* setOperator = query.Item(qiSetOperator);
  return setOperator != nullptr && setOperator->Op != opNone;
}

// An ORDER BY item written as a bare integer names the select item at that
// position; any other expression (2 + 0, (2), '2') is sorted by its value.
bool IsSelectPosition(const TQLXExprToken& expr) {
  return expr.Kind == nkConstant && !expr.Parenthesized &&
         (expr.DataType() == DT_INTEGER || expr.DataType() == DT_BIGINT);
}

// The select items a query shows, in order (hidden ones, added for ORDER BY
// or grouping, are left out).
std::vector<TQLXExprToken*> VisibleSelectItems(TQLXExprToken& query) {
  std::vector<TQLXExprToken*> visible;
  if (TQLXExprToken* list = query.Item(qiSelectList))
    for (Int32 i = 0; i < list->Count(); ++i)
      if (TQLXExprToken* item = list->Item(i); item != nullptr && !item->Hidden)
        visible.push_back(item);
  return visible;
}

bool CarriesOperands(const TQLXExprToken& node) {
  return node.Kind == nkPredicate || node.Kind == nkFunction || node.Kind == nkRowValue;
}

// The column references of an expression reached through operators,
// predicates, calls and row values (subqueries are not entered). Operator
// chains are as long as the parser allows, so the walk keeps its own stack.
void CollectColumns(const TQLXExprToken* node, std::vector<const TQLXExprToken*>& columns) {
  std::vector<const TQLXExprToken*> pending{node};
  while (!pending.empty()) {
    const TQLXExprToken* next = pending.back();
    pending.pop_back();
    if (next == nullptr) continue;
    if (next->Kind == nkColumn) {
      columns.push_back(next);
    } else if (next->Kind == nkBinaryOperator) {
      pending.push_back(next->Right());
      pending.push_back(next->Left());
    } else if (next->Kind == nkUnaryOperator) {
      pending.push_back(next->Left());
    } else if (CarriesOperands(*next)) {
      for (Int32 i = next->Count() - 1; i >= 0; --i) pending.push_back(next->Item(i));
    }
  }
}

// The FROM item of the query a column reference is bound to, or nil when it
// belongs to another query.
const TQLXExprToken* OwnFromItem(const TQLXExprToken& query, const TQLXExprToken& column) {
  const TQLXExprToken* from = query.Item(qiFrom);
  if (from == nullptr || column.Binding == nullptr || column.Binding->Parent() != from)
    return nullptr;
  return column.Binding;
}

// The FROM item whose join list holds a join of table, of any kind; nil
// for a table nothing joins.
TQLXExprToken* FindAnyJoinSource(const TQLXExprToken& query, const TQLXExprToken& table) {
  for (TQLXOperationId op : {clInnerJoin, clLeftOuterJoin, clRightOuterJoin, clCrossJoin})
    if (TQLXExprToken* source = FindJoinSource(query, op, &table)) return source;
  return nullptr;
}

// The table that starts the chain table stands in.
TQLXExprToken* ChainStart(const TQLXExprToken& query, TQLXExprToken& table) {
  TQLXExprToken* root = &table;
  for (TQLXExprToken* source = root; source != nullptr; source = FindAnyJoinSource(query, *root))
    root = source;
  return root;
}

// Every table after the one that joins it: a join turned round while
// another join still held the table (A JOIN B ON ... RIGHT JOIN C ON ...,
// where C and then B take the lead) can leave the new source behind. A
// source standing after a table it joins moves to just before it; a FROM
// list in order is left as it is.
void PutJoinSourcesFirst(TQLXExprToken& query) {
  TQLXExprToken* from = query.Item(qiFrom);
  const Int32 count = from != nullptr ? from->Count() : 0;
  // Each move puts one source before one more table; the bound keeps a
  // hand-made join graph from cycling.
  for (Int32 budget = count * count; budget > 0; --budget) {
    bool moved = false;
    for (Int32 i = 0; i < count && !moved; ++i) {
      TQLXExprToken* table = from->Item(i);
      TQLXExprToken* source = table != nullptr ? FindAnyJoinSource(query, *table) : nullptr;
      for (Int32 j = i + 1; source != nullptr && j < count && !moved; ++j) {
        if (from->Item(j) != source) continue;
        MoveFromItem(query, table, source, true);
        moved = true;
      }
    }
    if (!moved) return;
  }
}

// Takes a node out of the Left, Right or item slot of its parent (an item
// slot is left nil).
TQLXExprTokenPtr DetachNode(TQLXExprToken& node) {
  TQLXExprToken* parent = node.Parent();
  if (parent->Left() == &node) return parent->TakeLeft();
  if (parent->Right() == &node) return parent->TakeRight();
  for (Int32 i = 0; i < parent->Count(); ++i)
    if (parent->Item(i) == &node) return parent->TakeItem(i);
  return nullptr;
}

// Puts replacement where node stands in its parent; node is freed.
void ReplaceNode(TQLXExprToken& node, TQLXExprTokenPtr replacement) {
  TQLXExprToken* parent = node.Parent();
  if (parent->Left() == &node) {
    parent->SetLeft(std::move(replacement));
    return;
  }
  if (parent->Right() == &node) {
    parent->SetRight(std::move(replacement));
    return;
  }
  for (Int32 i = 0; i < parent->Count(); ++i) {
    if (parent->Item(i) == &node) {
      parent->SetItem(i, std::move(replacement));
      return;
    }
  }
}

// Removes the nil slots a distribution left in a condition list.
void RemoveEmptySlots(TQLXExprToken& list) {
  for (Int32 i = list.Count() - 1; i >= 0; --i)
    if (list.Item(i) == nullptr) (void)list.DeleteItem(i);
}

// The item at a slot of a node, made as an empty list when missing.
TQLXExprToken& EnsureList(TQLXExprToken& node, Int32 index) {
  if (node.Count() <= index) node.SetCount(index + 1);
  if (node.Item(index) == nullptr)
    node.SetItem(index, std::make_unique<TQLXExprToken>(nkList, opNone));
  return *node.Item(index);
}

// The FROM items of the query that the expression's column references name.
std::vector<const TQLXExprToken*> OwnTables(const TQLXExprToken& query, const TQLXExprToken* expr) {
  std::vector<const TQLXExprToken*> columns, tables;
  CollectColumns(expr, columns);
  for (const TQLXExprToken* column : columns) {
    const TQLXExprToken* table = OwnFromItem(query, *column);
    if (table != nullptr && std::find(tables.begin(), tables.end(), table) == tables.end())
      tables.push_back(table);
  }
  return tables;
}

// Whether node stands inside ancestor's subtree.
bool Encloses(const TQLXExprToken& ancestor, const TQLXExprToken& node) {
  for (const TQLXExprToken* parent = node.Parent(); parent != nullptr; parent = parent->Parent())
    if (parent == &ancestor) return true;
  return false;
}

bool IsSelectItemExpression(const TQLXExprToken& expr) {
  const TQLXExprToken* parent = expr.Parent();
  return parent != nullptr && parent->Kind == nkSelectItem && parent->Item(siExpression) == &expr;
}

// Clears the bindings of the column references of a copy taken from
// another query, so that walking the copy binds them in its new query.
void UnbindColumns(TQLXExprToken* node) {
  std::vector<const TQLXExprToken*> columns;
  CollectColumns(node, columns);
  for (const TQLXExprToken* column : columns) const_cast<TQLXExprToken*>(column)->Binding = nullptr;
}

// Forgets what walking a tree took from the catalog, for a copy that is
// walked again.
void ClearCatalogMarks(TQLXExprToken* node) {
  if (node == nullptr) return;
  std::vector<TQLXExprToken*> pending{node};
  while (!pending.empty()) {
    TQLXExprToken* next = pending.back();
    pending.pop_back();
    next->DatabaseReferenced = false;
    next->DerivedTableID = 0;
    if (next->Left() != nullptr) pending.push_back(next->Left());
    if (next->Right() != nullptr) pending.push_back(next->Right());
    for (Int32 i = 0; i < next->Count(); ++i)
      if (next->Item(i) != nullptr) pending.push_back(next->Item(i));
  }
}

struct TSelectListKinds {
  Int32 Aggregates = 0;
  Int32 Columns = 0;
  TQLXExprToken* LastColumnItem = nullptr;
};

TSelectListKinds ClassifySelectList(const TQLXExprToken& query) {
  TSelectListKinds kinds;
  const TQLXExprToken* list = query.Item(qiSelectList);
  if (list == nullptr) return kinds;
  for (Int32 i = 0; i < list->Count(); ++i) {
    const TQLXExprToken* item = list->Item(i);
    TQLXExprToken* expr = item != nullptr ? item->Item(siExpression) : nullptr;
    if (expr == nullptr) continue;
    if (ExprContainsAggregate(expr)) {
      ++kinds.Aggregates;
    } else if (ExprContainsColumnRef(expr)) {
      ++kinds.Columns;
      kinds.LastColumnItem = expr;
    }
  }
  return kinds;
}

// The joins of the tree below table (its links, theirs, ...), and the
// tables they join.
void CollectTree(const TQLXExprToken* table, std::vector<const TQLXExprToken*>& joins,
                 std::vector<const TQLXExprToken*>& tables) {
  std::vector<const TQLXExprToken*> pending{table};
  while (!pending.empty()) {
    const TQLXExprToken* next = pending.back();
    pending.pop_back();
    if (next == nullptr || std::find(tables.begin(), tables.end(), next) != tables.end()) continue;
    tables.push_back(next);
    const TQLXExprToken* list = next->Item(tiJoins);
    for (Int32 j = 0; list != nullptr && j < list->Count(); ++j) {
      const TQLXExprToken* link = list->Item(j);
      if (link == nullptr) continue;
      joins.push_back(link);
      pending.push_back(link->JoinedTable);
    }
  }
}

// Where join goes in home's links: at least at JoinInsertPosition, and after
// every link whose tree holds a table that a condition of join's tree names.
// The walk steps a table's later links for each row of its earlier ones, and
// a link's condition is read anew only when a table above it moves: placed
// before the branch whose table it names, the condition would keep reading
// that table's earlier row.
Int32 InsertPositionAfterNamedBranches(const TQLXExprToken& home, const TQLXExprToken& join) {
  Int32 position = JoinInsertPosition(home, join);
  const TQLXExprToken* links = home.Item(tiJoins);
  if (links == nullptr) return position;
  std::vector<const TQLXExprToken*> joins{&join};
  std::vector<const TQLXExprToken*> below;
  CollectTree(join.JoinedTable, joins, below);
  for (Int32 i = links->Count() - 1; i >= position; --i) {
    const TQLXExprToken* listed = links->Item(i);
    if (listed == nullptr) continue;
    std::vector<const TQLXExprToken*> listedJoins;
    std::vector<const TQLXExprToken*> listedTables;
    CollectTree(listed->JoinedTable, listedJoins, listedTables);
    for (const TQLXExprToken* table : listedTables)
      for (const TQLXExprToken* named : joins)
        if (ItemsReferToTable(named, table)) return i + 1;
  }
  return position;
}

// Whether a condition of listed's tree names a table of join's tree.
bool TreeNamesTree(const TQLXExprToken& listed, const TQLXExprToken& join) {
  std::vector<const TQLXExprToken*> joins{&listed}, tables;
  CollectTree(listed.JoinedTable, joins, tables);
  std::vector<const TQLXExprToken*> joinedJoins, joined;
  CollectTree(join.JoinedTable, joinedJoins, joined);
  for (const TQLXExprToken* table : joined)
    for (const TQLXExprToken* named : joins)
      if (ItemsReferToTable(named, table)) return true;
  return false;
}

bool IsInOverSubquery(const TQLXExprToken& predicate) {
  if (predicate.Op != opIn && predicate.Op != opNotIn) return false;
  const TQLXExprToken* list = predicate.Item(piInValues);
  return list != nullptr && list->Kind == nkQuery;
}

}  // namespace

Int32 TQLXExprValidater::VisibleColumnCount(const TQLXExprToken& selectList) {
  Int32 count = 0;
  for (Int32 i = 0; i < selectList.Count(); ++i)
    if (const TQLXExprToken* item = selectList.Item(i); item != nullptr && !item->Hidden) ++count;
  return count;
}

// ----- The query ------------------------------------------------------------------

void TQLXExprValidater::ValidateQuery(TQLXExprToken& query) {
  TQLXExprToken* parent = query.Parent();
  if (query.Op == opNone && !IsSetQueryOperand(query) && parent != nullptr &&
      parent->Op != clDerivedTable)
    query.Op = clSubquery;

  // Dynamic parameters of the select list stand before those of FROM, as in
  // the text, although FROM is validated first.
  TQLXExprToken* outermost = OutermostQuery(&query);
  if (outermost == nullptr) outermost = &query;
  TQLXExprToken& declarations = EnsureList(*outermost, qiParameters);
  if (declarations.Number == -1) declarations.Number = 0;
  const Int32 selectStart = declarations.Number;

  if (query.Item(qiFrom) != nullptr) ValidateFromClause(query);

  const Int32 fromEnd = declarations.Number;
  declarations.Number = selectStart;
  ValidateSelectList(query);
  CheckColumnsNeedClauses(query);
  if (const TQLXExprToken* list = query.Item(qiSelectList); list != nullptr && list->Count() == 1)
    if (const TQLXExprToken* item = list->Item(FirstItem)) query.AssignDataType(*item);
  if (query.Item(qiInto) != nullptr) ValidateInto(query);
  declarations.Number += fromEnd - selectStart;

  if (query.Item(qiWhere) != nullptr) ValidateWhere(query);
  TakePendingWhere(query);
  DistributeJoinConditions(query);
  MoveWhereTermsToCommaJoins(query);
  SettleJoinConditionsInWalkOrder(query);
  if (IsSetQueryOperand(query)) BindLeadOrderBy(query);
  if (query.Item(qiGroupBy) != nullptr) ValidateGroupBy(query);
  if (query.Item(qiHaving) != nullptr) ValidateHaving(query);
  if (query.Item(qiSetOperand) != nullptr) ValidateSetOperand(query);
  AddInOrderBy(query);
  if (query.Item(qiOrderBy) != nullptr) ValidateOrderBy(query);
  CheckColumnsNeedClauses(query);

  // Items added while this runs are checked too.
  if (TQLXExprToken* list = query.Item(qiSelectList)) {
    for (Int32 i = 0; i < list->Count(); ++i) {
      TQLXExprToken* item = list->Item(i);
      TQLXExprToken* expr = item != nullptr ? item->Item(siExpression) : nullptr;
      if (expr != nullptr) CheckAggregates(query, *expr, false, ExprContainsAggregate(expr));
    }
  }
  ValidateQueryOptions(query);
}

// ----- FROM -----------------------------------------------------------------------

void TQLXExprValidater::ValidateFromClause(TQLXExprToken& query) {
  TQLXExprToken& from = *query.Item(qiFrom);
  for (Int32 i = 0; i < from.Count(); ++i) {
    TQLXExprToken* item = from.Item(i);
    if (item == nullptr) continue;
    item->Number = i;
    if (item->Op == clDerivedTable)
      if (TQLXExprToken* derived = item->Item(tiDerivedQuery)) ValidateQuery(*derived);
    CurrentExpr_->ReferenceDatabase(*item);
    ResolveNodeName(*item, nkTableReference);
    CurrentExpr_->NoteTableReference(*item);
  }
  for (Int32 i = 0; i < from.Count(); ++i)
    if (TQLXExprToken* item = from.Item(i)) ValidateJoinConditions(*item);
  CheckJoinScopes(query);
  for (Int32 i = 0; i < from.Count(); ++i) {
    TQLXExprToken* item = from.Item(i);
    if (item == nullptr) continue;
    CheckDuplicateCorrelation(query, *item);
    if (!item->CorrelationName.empty() && !IsValidName(item->CorrelationName))
      RaiseInvalid(*item, "invalid correlation name");
  }
  // Moving a join only ever moves it to an earlier FROM item, so walking
  // from the last to the first meets every join once.
  std::vector<Int32> groups(from.Count(), 0);
  for (Int32 i = 1; i < from.Count(); ++i)
    groups[i] =
        groups[i - 1] +
        (from.Item(i) != nullptr && FindJoinSource(query, clCrossJoin, from.Item(i)) ? 1 : 0);
  for (Int32 i = from.Count() - 1; i >= 0; --i)
    if (TQLXExprToken* item = from.Item(i)) RehomeJoins(query, *item, groups);
  ReverseRightJoins(query);
  ReverseMultiplyJoinedTables(query);
  HoistCommaLinksOutOfOuterSides(query);
  for (Int32 i = 0; i < from.Count(); ++i) {
    TQLXExprToken* item = from.Item(i);
    const TQLXExprToken* joins = item != nullptr ? item->Item(tiJoins) : nullptr;
    if (joins == nullptr) continue;
    for (Int32 j = 0; j < joins->Count(); ++j) {
      const TQLXExprToken* join = joins->Item(j);
      if (join != nullptr && join->JoinedTable != nullptr &&
          TableJoinedElsewhere(query, join, join->JoinedTable))
        RaiseInvalid(*join->JoinedTable, "this table is the target of multiple join conditions");
    }
  }
  NumberFromItems(query, true);
}

void TQLXExprValidater::ValidateJoinConditions(TQLXExprToken& fromItem) {
  TQLXExprToken* joins = fromItem.Item(tiJoins);
  if (joins == nullptr) return;
  TQLXConditionModeScope conditions(*this, true);
  for (Int32 j = 0; j < joins->Count(); ++j) {
    TQLXExprToken* join = joins->Item(j);
    if (join == nullptr || join->Op == clCrossJoin) continue;
    join->Number = j;
    if (join->Item(jiCondition) != nullptr) ValidateCondition(*join, jiCondition);
  }
}

void TQLXExprValidater::CheckJoinScopes(TQLXExprToken& query) {
  // JOIN binds tighter than the comma: in a, b RIGHT JOIN c ON ..., the
  // join is of b and c alone, and a is not in scope of its condition. A
  // RIGHT join's preserved side is then a whole comma group of its own,
  // whose rows a table before the comma cannot select. (Under INNER and LEFT
  // joins alone a condition naming such a table gives the rows of either
  // reading, and stays accepted.) The FROM list is still as written here:
  // a comma group starts at the first table or at a table a comma brings in.
  TQLXExprToken& from = *query.Item(qiFrom);
  auto indexOf = [&](const TQLXExprToken* table) {
    for (Int32 i = 0; i < from.Count(); ++i)
      if (from.Item(i) == table) return i;
    return -1;
  };
  Int32 groupStart = 0;
  std::vector<Int32> starts(from.Count(), 0);
  std::vector<bool> hasRight(from.Count(), false);
  for (Int32 i = 0; i < from.Count(); ++i) {
    const TQLXExprToken* table = from.Item(i);
    if (table != nullptr && FindJoinSource(query, clCrossJoin, table) != nullptr) groupStart = i;
    starts[i] = groupStart;
    if (table != nullptr && FindJoinSource(query, clRightOuterJoin, table) != nullptr)
      hasRight[groupStart] = true;
  }
  for (Int32 i = 0; i < from.Count(); ++i) {
    TQLXExprToken* joins = from.Item(i) != nullptr ? from.Item(i)->Item(tiJoins) : nullptr;
    for (Int32 j = 0; joins != nullptr && j < joins->Count(); ++j) {
      TQLXExprToken* join = joins->Item(j);
      if (join == nullptr || join->Op == clCrossJoin || join->JoinedTable == nullptr) continue;
      const Int32 joined = indexOf(join->JoinedTable);
      if (joined < 0) continue;
      const Int32 group = starts[joined];
      if (!hasRight[group]) continue;
      std::vector<const TQLXExprToken*> columns;
      CollectColumns(join->Item(jiCondition), columns);
      for (const TQLXExprToken* column : columns) {
        const TQLXExprToken* table = OwnFromItem(query, *column);
        if (table != nullptr && indexOf(table) < group)
          RaiseInvalid(const_cast<TQLXExprToken&>(*column),
                       FormatText("this expression refers to the table %s, which is not in scope "
                                  "of the join: JOIN binds tighter than the comma",
                                  {table->CorrelationName.empty() ? table->Name
                                                                  : table->CorrelationName}));
      }
    }
  }
}

// Walks the condition in slot index of holder, checks it is Boolean and
// pushes its NOTs down.
void TQLXExprValidater::ValidateCondition(TQLXExprToken& holder, Int32 index) {
  ValidateNode(*holder.Item(index));
  CheckType(*holder.Item(index), {DT_BOOLEAN}, {0});
  holder.SetItem(index, RemoveNots(holder.TakeItem(index), false));
}

namespace {

// Whether a RIGHT join written before join brings in a table written after
// table (the FROM list is still in written order here): one of table's
// comma group extends it with NULLs, and one of a later group leaves the
// answer of treating join's condition as a WHERE term unchanged.
bool RightJoinWrittenBetween(const TQLXExprToken& query, const TQLXExprToken& table,
                             const TQLXExprToken& join) {
  const TQLXExprToken* from = query.Item(qiFrom);
  const Int32 count = from != nullptr ? from->Count() : 0;
  Int32 tableAt = -1;
  for (Int32 i = 0; i < count && tableAt < 0; ++i)
    if (from->Item(i) == &table) tableAt = i;
  for (Int32 i = 0; i < count; ++i) {
    const TQLXExprToken* joins = from->Item(i) != nullptr ? from->Item(i)->Item(tiJoins) : nullptr;
    for (Int32 j = 0; joins != nullptr && j < joins->Count(); ++j) {
      const TQLXExprToken* link = joins->Item(j);
      if (link == nullptr || link->Op != clRightOuterJoin || link->Position >= join.Position)
        continue;
      for (Int32 k = tableAt + 1; tableAt >= 0 && k < count; ++k)
        if (from->Item(k) == link->JoinedTable) return true;
    }
  }
  return false;
}

}  // namespace

void TQLXExprValidater::RehomeJoins(TQLXExprToken& query, TQLXExprToken& fromItem,
                                    const std::vector<Int32>& groups) {
  TQLXExprToken* from = query.Item(qiFrom);
  TQLXExprToken* joins = fromItem.Item(tiJoins);
  if (joins == nullptr) return;
  auto groupOf = [&](const TQLXExprToken* table) {
    for (Int32 i = 0; i < from->Count(); ++i)
      if (from->Item(i) == table) return groups[i];
    return -1;
  };
  // The table that starts the result of join's comma group up to join, once
  // the RIGHT joins written before it are turned round: the table the
  // latest of them keeps whole, or else the group's first table. A join
  // that joins that whole result hangs there.
  auto resultRoot = [&](TQLXExprToken& holder, const TQLXExprToken& join) {
    TQLXExprToken* root = &holder;
    for (TQLXExprToken* up = root; up != nullptr;) {
      root = up;
      up = nullptr;
      for (TQLXOperationId op : {clInnerJoin, clLeftOuterJoin, clRightOuterJoin})
        if (up == nullptr) up = FindJoinSource(query, op, root);
    }
    const TQLXExprToken* latest = nullptr;
    for (Int32 i = 0; i < from->Count(); ++i) {
      const TQLXExprToken* list = from->Item(i) != nullptr ? from->Item(i)->Item(tiJoins) : nullptr;
      for (Int32 k = 0; list != nullptr && k < list->Count(); ++k) {
        const TQLXExprToken* link = list->Item(k);
        if (link != nullptr && link != &join && link->Op == clRightOuterJoin &&
            link->JoinedTable != nullptr && link->Position < join.Position &&
            groupOf(link->JoinedTable) == groupOf(join.JoinedTable) &&
            (latest == nullptr || link->Position > latest->Position))
          latest = link;
      }
    }
    return latest != nullptr ? latest->JoinedTable : root;
  };
  for (Int32 j = joins->Count() - 1; j >= 0; --j) {
    const TQLXExprToken* join = joins->Item(j);
    if (join == nullptr || join->Op == clCrossJoin || join->JoinedTable == nullptr) continue;
    // The latest FROM item before the joined table that the condition
    // refers to. Under INNER and LEFT joins, the conditions of the joins
    // below the joined table count too: hung on an earlier table, the tree
    // would be walked before a table those conditions read.
    std::vector<const TQLXExprToken*> named{join};
    if (join->Op != clRightOuterJoin) {
      std::vector<const TQLXExprToken*> below;
      CollectTree(join->JoinedTable, named, below);
    }
    TQLXExprToken* home = nullptr;
    for (Int32 i = 0; i < from->Count() && from->Item(i) != join->JoinedTable; ++i)
      for (const TQLXExprToken* one : named)
        if (ItemsReferToTable(one, from->Item(i))) home = from->Item(i);
    // A LEFT join whose condition names no table before it joins the whole
    // result so far: hung on a table that an outer join extends with NULLs
    // it would be skipped with that table's NULL row. The chain's start
    // takes it.
    if (home == nullptr && join->Op == clLeftOuterJoin &&
        IsJoinedThrough(query, clLeftOuterJoin, &fromItem))
      home = resultRoot(fromItem, *join);
    // A join hangs on the table written before it, so in A LEFT JOIN B ON ...
    // INNER JOIN C ON ... the INNER join hangs on B, as if it joined B alone.
    // It filters the outer join's result instead: hung on B it would keep the
    // A rows that B extends with NULLs. C becomes a plain link of the table
    // that starts the chain, and its condition goes to the WHERE list, where
    // a NULL-extended row fails it.
    //
    // A RIGHT JOIN B ON ... INNER JOIN C ON ... is the same: B, the outer
    // side, becomes the chain's start once the RIGHT join is turned round,
    // so C becomes a plain link of B and its condition goes to the WHERE
    // list (hung on A, the side B extends with NULLs, it kept those rows).
    const bool afterLeft =
        join->Op == clInnerJoin && IsJoinedThrough(query, clLeftOuterJoin, &fromItem);
    const bool afterRight = join->Op == clInnerJoin && !afterLeft &&
                            IsJoinedThrough(query, clRightOuterJoin, &fromItem);
    // An INNER join whose condition names a table of an earlier comma group
    // that an outer join extends with NULLs (a RIGHT JOIN b ON ..., c JOIN d
    // ON d.x = a.x) filters the result too: hung on that table it would keep
    // the rows where the table is NULL, and hung elsewhere it would read the
    // table before the walk reached it.
    bool belowOuter = false;
    for (Int32 i = 0; join->Op == clInnerJoin && !afterLeft && !afterRight && !belowOuter &&
                      i < from->Count() && from->Item(i) != join->JoinedTable;
         ++i) {
      const TQLXExprToken* table = from->Item(i);
      belowOuter = table != nullptr && groups[i] < groupOf(join->JoinedTable) &&
                   ItemsReferToTable(join, table) &&
                   (IsJoinedThrough(query, clLeftOuterJoin, table) ||
                    RightJoinWrittenBetween(query, *table, *join));
    }
    // Within a RIGHT join's inner side (a LEFT JOIN b ON ... JOIN c ON ...
    // RIGHT JOIN d ON ...) the INNER join filters that side, not the
    // result: it stays an INNER join, on the chain's start.
    bool rightLater = false;
    for (Int32 i = 0; (afterLeft || afterRight) && !rightLater && i < from->Count(); ++i) {
      const TQLXExprToken* list = from->Item(i) != nullptr ? from->Item(i)->Item(tiJoins) : nullptr;
      for (Int32 k = 0; list != nullptr && k < list->Count() && !rightLater; ++k) {
        const TQLXExprToken* link = list->Item(k);
        rightLater = link != nullptr && link->Op == clRightOuterJoin &&
                     link->Position > join->Position &&
                     groupOf(link->JoinedTable) == groupOf(join->JoinedTable);
      }
    }
    if (afterLeft || afterRight || belowOuter) {
      TQLXExprToken* root = &fromItem;
      if (afterRight) {
        while (FindJoinSource(query, clRightOuterJoin, root) == nullptr)
          root = FindJoinSource(query, clInnerJoin, root);
      } else if (rightLater) {
        // Within the RIGHT join's inner side: the start of that side.
        root = resultRoot(fromItem, *join);
      } else {
        root = ChainStart(query, *root);
      }
      TQLXExprTokenPtr moved = joins->DeleteItem(j);
      if (rightLater) {
        const Int32 position = InsertPositionAfterNamedBranches(*root, *moved);
        EnsureList(*root, tiJoins).InsertItem(position, std::move(moved));
        continue;
      }
      if (TQLXExprToken* condition = moved->Item(jiCondition))
        PendingWhere_.emplace_back(&query, DetachNode(*condition));
      RemoveEmptySlots(*moved);
      moved->Op = clCrossJoin;
      // Among the root's links in the order they were written (the FROM
      // list is walked from its end, so later joins come here first): a
      // condition below names only tables written before it, whose rows
      // the walk must have taken when it reads them. A link written before
      // whose tree names this one's tables (a later comma group's ON naming
      // the table, hung on an earlier group's table) comes after it.
      TQLXExprToken& rootJoins = EnsureList(*root, tiJoins);
      Int32 position = InsertPositionAfterNamedBranches(*root, *moved);
      while (position < rootJoins.Count() && rootJoins.Item(position) != nullptr &&
             rootJoins.Item(position)->Position < moved->Position &&
             !TreeNamesTree(*rootJoins.Item(position), *moved))
        ++position;
      rootJoins.InsertItem(position, std::move(moved));
      continue;
    }
    // A RIGHT join keeps the whole result before it in its comma group as
    // its inner side: it hangs on the table that starts that result, which
    // turning it round puts below it with every table of the side in the
    // order they were joined. Its condition's terms are tested further down
    // that side, where the tables they name have their rows (see
    // SettleJoinConditionsInWalkOrder).
    if (join->Op == clRightOuterJoin) home = resultRoot(fromItem, *join);
    if (home == nullptr || home == &fromItem) continue;
    // An INNER join left on a chain's start within a RIGHT join's inner side
    // stays there: hung below a table a LEFT join extends with NULLs, it
    // would keep that table's NULL rows. So does one whose tree names a
    // table of an earlier comma group that a RIGHT join written before it
    // extends with NULLs (a RIGHT JOIN b ON ..., c JOIN d ON ... LEFT JOIN e
    // ON e.x = a.x): below a's NULL row its rows would not step.
    if (join->Op == clInnerJoin && (IsJoinedThrough(query, clLeftOuterJoin, home) ||
                                    RightJoinWrittenBetween(query, *home, *join)))
      continue;
    TQLXExprTokenPtr moved = joins->DeleteItem(j);
    const Int32 position = InsertPositionAfterNamedBranches(*home, *moved);
    EnsureList(*home, tiJoins).InsertItem(position, std::move(moved));
  }
}

void TQLXExprValidater::ReverseRightJoins(TQLXExprToken& query) {
  TQLXExprToken* from = query.Item(qiFrom);
  // Each reversal turns one RIGHT join into a LEFT one; the scan restarts
  // after it, since the FROM list and the join lists have changed.
  for (;;) {
    TQLXExprToken* right = nullptr;
    for (Int32 i = 0; i < from->Count() && right == nullptr; ++i) {
      const TQLXExprToken* joins =
          from->Item(i) != nullptr ? from->Item(i)->Item(tiJoins) : nullptr;
      for (Int32 j = joins != nullptr ? joins->Count() - 1 : -1; j >= 0 && right == nullptr; --j) {
        TQLXExprToken* join = joins->Item(j);
        if (join != nullptr && join->Op == clRightOuterJoin) right = join;
      }
    }
    if (right == nullptr) return;
    TQLXExprToken* table = right->JoinedTable;
    if (table == nullptr || !ReverseJoin(query, clRightOuterJoin, table, false)) {
      right->Op = clLeftOuterJoin;  // nothing joins it: unreachable for a parsed tree
      continue;
    }
  }
}

void TQLXExprValidater::ReverseMultiplyJoinedTables(TQLXExprToken& query) {
  TQLXExprToken* from = query.Item(qiFrom);
  // Every reversal makes one more table the root of its chain; the bound
  // keeps a hand-made join graph from cycling.
  Int32 joinCount = 0;
  for (Int32 i = 0; i < from->Count(); ++i)
    if (const TQLXExprToken* joins = from->Item(i) ? from->Item(i)->Item(tiJoins) : nullptr)
      joinCount += joins->Count();
  Int32 budget = 2 * joinCount + 2;
  for (Int32 i = 0; i < from->Count(); ++i) {
    TQLXExprToken* item = from->Item(i);
    bool restart = true;
    while (restart && budget > 0) {
      restart = false;
      const TQLXExprToken* joins = item != nullptr ? item->Item(tiJoins) : nullptr;
      for (Int32 j = 0; joins != nullptr && j < joins->Count(); ++j) {
        const TQLXExprToken* join = joins->Item(j);
        if (join == nullptr || join->JoinedTable == nullptr ||
            !TableJoinedElsewhere(query, join, join->JoinedTable))
          continue;
        if (ReverseJoin(query, clInnerJoin, join->JoinedTable, false)) {
          --budget;
          restart = true;
          break;
        }
      }
    }
  }
  PutJoinSourcesFirst(query);
}

// ----- Select list ----------------------------------------------------------------

void TQLXExprValidater::ValidateSelectList(TQLXExprToken& query) {
  TQLXExprToken* list = query.Item(qiSelectList);
  if (list == nullptr) return;
  // The count is read again each time: a wildcard expands in place.
  for (Int32 i = 0; i < list->Count();) {
    TQLXExprToken* item = list->Item(i);
    TQLXExprToken* expr = item != nullptr ? item->Item(siExpression) : nullptr;
    if (expr == nullptr) {
      ++i;
      continue;
    }
    item->Number = i;
    ValidateNode(*expr);
    if (expr->Kind == nkColumn && expr->Name == "*") {
      if (query.Item(qiFrom) == nullptr)
        RaiseInvalid(*expr, "FROM clause required for any column references");
      const Int32 before = i;
      CurrentExpr_->ExpandAllColumns(query, expr->Binding, i, *item);
      // A catalog that left the wildcard in place must not stall the walk.
      if (i == before && list->Item(i) == item) ++i;
      continue;
    }
    if (expr->DataType() == DT_CHAR || expr->DataType() == DT_BYTE) {
      if (expr->Length() == 0) {
        expr->SetLength(kDefaultSelectLength);
      } else if (expr->Length() > kMaxSelectLength) {
        const bool text = expr->DataType() == DT_CHAR;
        const Int32 collation = expr->Collation;
        expr->SetDataType(DT_BLOB);
        if (text) {
          expr->SetSubType(ST_CLOB);
          expr->Collation = collation;
        }
      }
    }
    ++i;
  }
  for (Int32 i = 0; i < list->Count(); ++i)
    if (TQLXExprToken* item = list->Item(i); item != nullptr && item->Item(siExpression) != nullptr)
      ValidateSelectItem(*item);
}

void TQLXExprValidater::ValidateSelectItem(TQLXExprToken& selectItem) {
  TQLXExprToken& expr = *selectItem.Item(siExpression);
  NameSelectItem(selectItem);
  CheckNotNullConstant(expr);
  const TQLXExprToken* list = selectItem.Parent();
  if (list != nullptr && list->Op == clDistinct) CheckNotBlob(expr);
  selectItem.AssignDataType(expr);
  selectItem.AssignPosition(expr);
}

void TQLXExprValidater::CheckColumnsNeedClauses(TQLXExprToken& query) {
  const TSelectListKinds kinds = ClassifySelectList(query);
  if (kinds.Columns == 0) return;
  TQLXExprToken* column = NextColumnRef(kinds.LastColumnItem, nullptr);
  if (column == nullptr) column = kinds.LastColumnItem;
  if (query.Item(qiFrom) == nullptr)
    RaiseInvalid(*column, "FROM clause required for any column references");
  if (kinds.Aggregates > 0 && query.Item(qiGroupBy) == nullptr)
    RaiseInvalid(*column, "GROUP BY clause required for any column references");
}

void TQLXExprValidater::ValidateInto(TQLXExprToken& query) {
  TQLXExprToken& into = *query.Item(qiInto);
  TQLXExprToken* list = query.Item(qiSelectList);
  std::vector<TQLXExprToken*> visible;
  for (Int32 i = 0; list != nullptr && i < list->Count(); ++i)
    if (TQLXExprToken* item = list->Item(i); item != nullptr && !item->Hidden)
      visible.push_back(item);
  if (into.Count() != static_cast<Int32>(visible.size()))
    RaiseInvalid(into,
                 "the number of SELECT column must match the number of INTO clause parameters");
  TQLXParameterModeScope outParameters(*this, dfOut);
  for (Int32 i = 0; i < into.Count(); ++i) {
    TQLXExprToken* target = into.Item(i);
    if (target == nullptr) continue;
    ValidateNode(*target);
    CheckKind(*target, {nkDynamicParameter});
    if (target->Binding != nullptr)
      target->Binding->AssignDataType(*visible[static_cast<size_t>(i)]);
    TakeBindingType(*target);
  }
}

// ----- WHERE ----------------------------------------------------------------------

void TQLXExprValidater::ValidateWhere(TQLXExprToken& query) {
  TQLXExprToken& where = *query.Item(qiWhere);
  {
    TQLXConditionModeScope conditions(*this, true);
    for (Int32 i = 0; i < where.Count(); ++i)
      if (where.Item(i) != nullptr) ValidateCondition(where, i);
  }
  DistributeWhereConditions(query);
}

// ----- Set operations, GROUP BY, HAVING, ORDER BY ------------------------------------

void TQLXExprValidater::BindLeadOrderBy(TQLXExprToken& query) {
  const TQLXExprToken* lead = EnclosingLeadQuery(&query);
  TQLXExprToken* orderBy = lead != nullptr ? lead->Item(qiOrderBy) : nullptr;
  if (orderBy == nullptr) return;
  for (Int32 i = 0; i < orderBy->Count(); ++i) {
    const TQLXExprToken* item = orderBy->Item(i);
    // A position is bound by the lead alone: every operand has the column.
    TQLXExprToken* expr = item != nullptr ? item->Item(oiExpression) : nullptr;
    if (expr != nullptr && !IsSelectPosition(*expr))
      BindToSelectItem(query, *expr, true, false, true, false);
  }
}

void TQLXExprValidater::ValidateGroupBy(TQLXExprToken& query) {
  TQLXExprToken& groupBy = *query.Item(qiGroupBy);
  if (groupBy.Count() > kMaxGroupByItems && groupBy.Item(FirstItem) != nullptr &&
      groupBy.Item(FirstItem)->Item(oiExpression) != nullptr)
    RaiseInvalid(*groupBy.Item(FirstItem)->Item(oiExpression),
                 FormatText("the maximum number of GROUP BY columns (%s) exceeded",
                            {std::to_string(kMaxGroupByItems)}));
  for (Int32 i = 0; i < groupBy.Count(); ++i) {
    TQLXExprToken* item = groupBy.Item(i);
    TQLXExprToken* expr = item != nullptr ? item->Item(oiExpression) : nullptr;
    if (expr == nullptr) continue;
    ResolveCollations(*item);
    if (ExprContainsAggregate(expr))
      RaiseInvalid(*expr, "aggregate functions not allowed in the GROUP BY clause");
    BindToSelectItem(query, *expr, false, false, true, false);
    // A name may stand for a select item that aggregates.
    if (expr->Kind == nkSelectItemReference && expr->Binding != nullptr &&
        ExprContainsAggregate(expr->Binding->Item(siExpression)))
      RaiseInvalid(*expr, "aggregate functions not allowed in the GROUP BY clause");
  }
}

void TQLXExprValidater::ValidateHaving(TQLXExprToken& query) {
  TQLXExprToken& having = *query.Item(qiHaving);
  const TSelectListKinds kinds = ClassifySelectList(query);
  if (kinds.Columns > 0 && kinds.Aggregates == 0 && query.Item(qiGroupBy) == nullptr)
    RaiseInvalid(having, "GROUP BY clause required for any column references");
  CheckAggregates(query, having, true, true);
  ValidateNode(having);
  CheckType(having, {DT_BOOLEAN}, {0});
}

void TQLXExprValidater::ValidateSetOperand(TQLXExprToken& query) {
  TQLXExprToken& operand = *query.Item(qiSetOperand);
  ValidateQuery(operand);
  TQLXExprToken* list = query.Item(qiSelectList);
  if (list == nullptr || operand.Item(qiSelectList) == nullptr) return;
  const std::vector<TQLXExprToken*> items = VisibleSelectItems(query);
  const std::vector<TQLXExprToken*> operandItems = VisibleSelectItems(operand);
  if (items.size() != operandItems.size())
    RaiseInvalid(operandItems.empty() ? operand : *operandItems.front(),
                 "column counts do not match");
  const TQLXExprToken* setOperator = operand.Item(qiSetOperator);
  const TQLXOperationId op = setOperator != nullptr ? setOperator->Op : opNone;
  const bool distinctRows = op == clExcept || op == clIntersect || op == clUnion;
  for (size_t p = 0; p < items.size(); ++p) {
    CheckAssignable(*operandItems[p], *items[p]);
    if (distinctRows) {
      CheckNotBlob(*items[p]);
      CheckNotBlob(*operandItems[p]);
    }
    WidenResultType(*items[p], *operandItems[p]);
    if (list->Op == clDistinct) CheckNotBlob(*items[p]);
  }
  // The lead now has the type wide enough for every operand of its chain;
  // the operands take it too, since the rows of one are compared with and
  // copied into those of another.
  if (IsSetQueryOperand(query)) return;
  for (TQLXExprToken* next = &operand; next != nullptr; next = next->Item(qiSetOperand)) {
    const std::vector<TQLXExprToken*> nextItems = VisibleSelectItems(*next);
    for (size_t p = 0; p < items.size() && p < nextItems.size(); ++p)
      WidenResultType(*nextItems[p], *items[p]);
  }
}

void TQLXExprValidater::AddInOrderBy(TQLXExprToken& query) {
  const TQLXExprToken* parent = query.Parent();
  if (query.Op == opNone || parent == nullptr || (parent->Op != opIn && parent->Op != opNotIn) ||
      query.Item(qiOrderBy) != nullptr)
    return;
  const TSelectListKinds kinds = ClassifySelectList(query);
  if (kinds.Aggregates > 0 && kinds.Columns == 0) return;
  const TQLXExprToken* list = query.Item(qiSelectList);
  if (list == nullptr) return;
  auto orderBy = std::make_unique<TQLXExprToken>(nkList, opNone);
  for (Int32 i = 0; i < list->Count(); ++i) {
    const TQLXExprToken* item = list->Item(i);
    if (item == nullptr || item->Hidden) continue;
    auto column = std::make_unique<TQLXExprToken>(nkColumn, opNone);
    column->Name = item->CorrelationName;
    column->AssignPosition(*item);
    column->SetCount(ciCollate + 1);
    auto reference = std::make_unique<TQLXExprToken>(nkSelectItemReference, opNone);
    reference->AssignPosition(*item);
    reference->AddItem(std::move(column));
    reference->SetCount(oiDirection + 1);
    orderBy->AddItem(std::move(reference));
  }
  if (query.Count() <= qiOrderBy) query.SetCount(qiOrderBy + 1);
  query.SetItem(qiOrderBy, std::move(orderBy));
}

void TQLXExprValidater::ValidateOrderBy(TQLXExprToken& query) {
  TQLXExprToken& orderBy = *query.Item(qiOrderBy);
  TQLXExprToken* first =
      orderBy.Item(FirstItem) != nullptr ? orderBy.Item(FirstItem)->Item(oiExpression) : nullptr;
  if (first != nullptr) {
    const TSelectListKinds kinds = ClassifySelectList(query);
    if (kinds.Aggregates > 0 && kinds.Columns == 0)
      RaiseInvalid(*first, "ORDER BY clause not allowed");
    if (orderBy.Count() > kMaxOrderByItems)
      RaiseInvalid(*first, FormatText("the maximum number of ORDER BY columns (%s) exceeded",
                                      {std::to_string(kMaxOrderByItems)}));
  }
  for (Int32 i = 0; i < orderBy.Count(); ++i) {
    TQLXExprToken* item = orderBy.Item(i);
    TQLXExprToken* expr = item != nullptr ? item->Item(oiExpression) : nullptr;
    if (expr == nullptr) continue;
    ResolveCollations(*item);
    if (IsSelectPosition(*expr))
      BindToSelectPosition(query, *expr);
    else
      BindToSelectItem(query, *expr, false, false, true, false);
  }
}

void TQLXExprValidater::BindToSelectPosition(TQLXExprToken& query, TQLXExprToken& number) {
  const std::vector<TQLXExprToken*> visible = VisibleSelectItems(query);
  Int64 position = 0;
  const char* first = number.Text.data();
  const char* last = first + number.Text.size();
  const auto [end, error] = std::from_chars(first, last, position);
  if (error != std::errc() || end != last || position < 1 ||
      position > static_cast<Int64>(visible.size()))
    RaiseInvalid(number, FormatText("the ORDER BY column number must be between 1 and %s",
                                    {std::to_string(visible.size())}));
  MakeSelectItemReference(number, *visible[static_cast<size_t>(position - 1)], false);
}

void TQLXExprValidater::ValidateQueryOptions(TQLXExprToken& query) {
  for (Int32 i = qiFirstOption; i < query.Count(); ++i) {
    TQLXExprToken* option = query.Item(i);
    if (option == nullptr || option->Op != clRange) continue;
    for (Int32 bound = 0; bound < 2 && bound < option->Count(); ++bound) {
      TQLXExprToken* value = option->Item(bound);
      if (value == nullptr) continue;
      ValidateNode(*value);
      CheckKind(*value, {nkConstant, nkDynamicParameter});
      if (value->Kind == nkDynamicParameter) {
        if (value->Binding != nullptr) value->Binding->SetDataType(DT_INTEGER);
        TakeBindingType(*value);
      }
      CheckIntegerExpr(*value);
    }
  }
}

// ----- Select-item references -------------------------------------------------------

bool TQLXExprValidater::SameExpression(const TQLXExprToken* a, const TQLXExprToken* b) {
  // Pairs still to compare; operator chains are too long for recursion.
  std::vector<std::pair<const TQLXExprToken*, const TQLXExprToken*>> pending{{a, b}};
  while (!pending.empty()) {
    const auto [x, y] = pending.back();
    pending.pop_back();
    if (x == nullptr || y == nullptr || x->Kind != y->Kind || x->Op != y->Op) return false;
    switch (x->Kind) {
      case nkArrayVariable:
      case nkArrayElement:
      case nkParameterReference:
      case nkSelectItemReference:
      case nkVariable:
        if (x->Binding != y->Binding) return false;
        break;
      case nkBinaryOperator:
        pending.emplace_back(x->Left(), y->Left());
        pending.emplace_back(x->Right(), y->Right());
        break;
      case nkUnaryOperator:
        pending.emplace_back(x->Left(), y->Left());
        break;
      case nkColumn:
      case nkRowColumn:
        if (x->Binding != y->Binding || !TextEquals(x->Name, y->Name)) return false;
        break;
      case nkConstant:
        // 'a' and 'A', or 1 and '1', are different values whatever the
        // collation: matching them would group or aggregate the wrong rows.
        if (x->Text != y->Text || x->DataType() != y->DataType() || x->SubType() != y->SubType())
          return false;
        break;
      case nkDataType:
        if (x->DataType() != y->DataType() || x->SubType() != y->SubType() ||
            x->Length() != y->Length() || x->Scale() != y->Scale())
          return false;
        break;
      case nkFunction:
        // Option carries DISTINCT: SUM(DISTINCT x) is not SUM(x).
        if (x->Option != y->Option) return false;
        if (x->Op == fnUserFunction && !TextEquals(x->Name, y->Name)) return false;
        [[fallthrough]];
      case nkPredicate:
      case nkRowValue:
        if (x->Count() != y->Count()) return false;
        for (Int32 i = 0; i < x->Count(); ++i)
          if (x->Item(i) != nullptr) pending.emplace_back(x->Item(i), y->Item(i));
        break;
      case nkQuery:
        return false;
      default:
        break;
    }
  }
  return true;
}

void TQLXExprValidater::BindToSelectItem(TQLXExprToken& query, TQLXExprToken& expr, bool keep,
                                         bool skipBlobCheck, bool byName, bool walked) {
  TQLXExprToken* list = query.Item(qiSelectList);
  if (list == nullptr) return;
  if (byName && expr.Kind == nkColumn && expr.Qualifier.empty()) {
    for (Int32 i = 0; i < list->Count(); ++i) {
      TQLXExprToken* item = list->Item(i);
      // A column of a select item's own expression is the table's column,
      // even when the item takes its name: bound to the item, the item
      // would be computed from itself.
      if (item != nullptr && TextEquals(item->CorrelationName, expr.Name) &&
          !Encloses(*item, expr)) {
        if (!keep) MakeSelectItemReference(expr, *item, skipBlobCheck);
        return;
      }
    }
  }
  // An expression holding a subquery never matches a select item, so it is
  // not walked here: it is walked once, where it ends up.
  const bool holdsQuery = ExprContainsSubquery(&expr);
  if (byName && !walked && !holdsQuery) {
    ValidateNode(expr);
    walked = true;
  }
  if (!holdsQuery) {
    for (Int32 i = 0; i < list->Count(); ++i) {
      TQLXExprToken* item = list->Item(i);
      if (item != nullptr && SameExpression(&expr, item->Item(siExpression))) {
        if (!keep) MakeSelectItemReference(expr, *item, skipBlobCheck);
        return;
      }
    }
  }
  if (keep) {
    // The lead query's ORDER BY seen from a set operand: the operand gets a
    // column of its own tables, and the expression stays for the lead to
    // bind to its own select items.
    TQLXExprTokenPtr copy = CopyTree(&expr);
    UnbindColumns(copy.get());
    AddHiddenSelectItem(query, std::move(copy), true);
    return;
  }
  // The hidden item takes the expression's own nodes, so that whatever
  // walking them referenced (databases, derived tables' views) is held once.
  auto moved = std::make_unique<TQLXExprToken>();
  moved->AssignTakingSubtrees(expr);
  TQLXExprToken& hidden = AddHiddenSelectItem(query, std::move(moved), !walked);
  MakeSelectItemReference(expr, hidden, skipBlobCheck);
}

TQLXExprToken& TQLXExprValidater::AddHiddenSelectItem(TQLXExprToken& query, TQLXExprTokenPtr expr,
                                                      bool walk) {
  TQLXExprToken& list = *query.Item(qiSelectList);
  auto item = std::make_unique<TQLXExprToken>(nkSelectItem, opNone);
  item->Number = list.Count();
  item->Hidden = true;
  item->AddItem(std::move(expr));
  TQLXExprToken& added = *list.AddItem(std::move(item));
  if (walk) ValidateNode(*added.Item(siExpression));
  ValidateSelectItem(added);
  return added;
}

void TQLXExprValidater::MakeSelectItemReference(TQLXExprToken& expr, TQLXExprToken& selectItem,
                                                bool skipBlobCheck) {
  if (!skipBlobCheck && selectItem.DataType() == DT_BLOB)
    RaiseInvalid(expr, "BLOB expressions not allowed");
  expr.Kind = nkSelectItemReference;
  expr.Op = opNone;
  expr.Text.clear();
  expr.Qualifier.clear();
  expr.Binding = &selectItem;
  expr.AssignDataType(selectItem);
  expr.SetLeft(nullptr);
  expr.SetRight(nullptr);
  expr.SetCount(0);
}

void TQLXExprValidater::CheckAggregates(TQLXExprToken& query, TQLXExprToken& expr, bool inHaving,
                                        bool overAggregate) {
  if (expr.Kind == nkBinaryOperator || expr.Kind == nkUnaryOperator) {
    // Operator chains nest to the left as deep as the parser allows: follow
    // the left operands without recursion, then the right ones bottom-up,
    // which keeps the order of a left-to-right walk.
    std::vector<TQLXExprToken*> rightOperands;
    TQLXExprToken* node = &expr;
    while (node != nullptr && (node->Kind == nkBinaryOperator || node->Kind == nkUnaryOperator)) {
      if (node->Kind == nkBinaryOperator) rightOperands.push_back(node->Right());
      node = node->Left();
    }
    if (node != nullptr) CheckAggregates(query, *node, inHaving, overAggregate);
    for (auto it = rightOperands.rbegin(); it != rightOperands.rend(); ++it)
      if (*it != nullptr) CheckAggregates(query, **it, inHaving, overAggregate);
    return;
  }
  switch (expr.Kind) {
    case nkPredicate:
      if (inHaving && IsInOverSubquery(expr)) return CheckInOverSubquery(query, expr, overAggregate);
      [[fallthrough]];
    case nkRowValue:
      for (Int32 i = 0; i < expr.Count(); ++i)
        if (TQLXExprToken* item = expr.Item(i))
          CheckAggregates(query, *item, inHaving, overAggregate);
      return;
    case nkColumn:
      if (overAggregate) BindToSelectItem(query, expr, false, true, true, !inHaving);
      return;
    case nkQuery:
      if (inHaving) BindToSelectItem(query, expr, false, true, overAggregate, false);
      return;
    case nkFunction:
      break;
    default:
      return;
  }
  if (!IsAggregateFunctionId(expr.Op)) {
    for (Int32 i = 0; i < expr.Count(); ++i)
      if (TQLXExprToken* item = expr.Item(i))
        CheckAggregates(query, *item, inHaving, overAggregate);
    return;
  }
  for (Int32 i = 0; i < expr.Count(); ++i)
    if (ExprContainsAggregate(expr.Item(i)))
      RaiseInvalid(expr, "nested aggregate functions not allowed");
  // HAVING is checked before it is walked; select items were walked.
  if (IsSelectItemExpression(expr))
    AddPartialAggregates(query, expr);
  else
    BindToSelectItem(query, expr, false, true, false, !inHaving);
}

// IN over a sub-query in HAVING reads the sub-query as a set of rows, which
// a select item (one value) cannot hold. Without an aggregate in the tested
// value the whole predicate is computed per group as a hidden select item,
// where the group's columns are current for a correlated sub-query; with one
// the tested value is bound as any HAVING operand and the sub-query stays
// under its predicate.
void TQLXExprValidater::CheckInOverSubquery(TQLXExprToken& query, TQLXExprToken& predicate,
                                            bool overAggregate) {
  TQLXExprToken* subject = predicate.Item(piSubject);
  if (!ExprContainsAggregate(subject))
    return BindToSelectItem(query, predicate, false, true, overAggregate, false);
  if (subject != nullptr) CheckAggregates(query, *subject, true, overAggregate);
}

// AVG, RUNSUM and STDDEV carry the partial aggregates the executor
// accumulates, each bound to a (usually hidden) select item.
void TQLXExprValidater::AddPartialAggregates(TQLXExprToken& query, TQLXExprToken& aggregate) {
  std::vector<TQLXOperationId> parts;
  if (aggregate.Op == fnAvg)
    parts = {fnSum, fnCount};
  else if (aggregate.Op == fnRunSum)
    parts = {fnSum};
  else if (aggregate.Op == fnStdDev)
    parts = {fnSum, fnSumSquare, fnCount};
  // Only once: a copy of a validated query validated again meets its
  // partials already in place.
  if (parts.empty() || aggregate.Count() != 1) return;
  std::vector<TQLXExprTokenPtr> copies;
  for (TQLXOperationId op : parts) {
    copies.push_back(CopyTree(&aggregate));
    copies.back()->Op = op;
    // A copy is walked afresh where it ends up: it holds none of the
    // original's database references or derived tables' views.
    ClearCatalogMarks(copies.back().get());
  }
  std::vector<TQLXExprToken*> added;
  for (TQLXExprTokenPtr& copy : copies) added.push_back(aggregate.AddItem(std::move(copy)));
  for (TQLXExprToken* part : added) BindToSelectItem(query, *part, false, true, false, false);
}

// ----- Condition distribution ---------------------------------------------------------

bool TQLXExprValidater::ExprJoinsTables(const TQLXExprToken& query,
                                        const TQLXExprToken* condition) {
  std::vector<const TQLXExprToken*> pending{condition};
  while (!pending.empty()) {
    const TQLXExprToken* next = pending.back();
    pending.pop_back();
    if (next == nullptr) continue;
    if (next->Kind == nkUnaryOperator) {
      pending.push_back(next->Left());
      continue;
    }
    if (next->Kind != nkBinaryOperator) continue;
    if (next->Op == opAnd || next->Op == opOr) {
      pending.push_back(next->Right());
      pending.push_back(next->Left());
      continue;
    }
    if (!IsComparisonOp(next->Op)) continue;
    std::vector<const TQLXExprToken*> left, right;
    CollectColumns(next->Left(), left);
    CollectColumns(next->Right(), right);
    for (const TQLXExprToken* l : left) {
      const TQLXExprToken* lTable = OwnFromItem(query, *l);
      if (lTable == nullptr) continue;
      for (const TQLXExprToken* r : right) {
        const TQLXExprToken* rTable = OwnFromItem(query, *r);
        if (rTable != nullptr && rTable != lTable) return true;
      }
    }
  }
  return false;
}

bool TQLXExprValidater::MoveConditionToTable(TQLXExprToken& query, TQLXExprToken& condition,
                                             const TQLXExprToken* join) {
  TQLXExprToken* from = query.Item(qiFrom);
  if (from == nullptr || from->Count() == 0) return false;
  TQLXExprToken* target = nullptr;
  for (TQLXExprToken* column = NextColumnRef(&condition, nullptr);
       column != nullptr && target == nullptr; column = NextColumnRef(&condition, column))
    target = const_cast<TQLXExprToken*>(OwnFromItem(query, *column));
  if (target == nullptr) target = from->Item(FirstItem);
  if (target == nullptr) return false;
  const bool innerJoin = join != nullptr && join->Op == clInnerJoin;
  TQLXExprToken* destination = nullptr;
  if (IsJoinedThrough(query, clLeftOuterJoin, target)) {
    // An outer join's condition may filter only the table that join brings
    // in: on a table an earlier outer join brings in, it would drop that
    // table's rows from the earlier join's result instead of leaving this
    // join's table NULL.
    if (join == nullptr || (!innerJoin && join->JoinedTable != target)) return false;
    // So may an INNER join's within that join's inner side: in the WHERE
    // list it would drop the rows the outer join extends with NULLs.
    const bool withinSide = innerJoin && IsWithinOuterJoinedSide(query, *join);
    if (withinSide && join->JoinedTable != target) return false;
    destination = innerJoin && !withinSide ? &EnsureList(query, qiWhere)
                                           : &EnsureList(*target, tiConditions);
  } else {
    if (join != nullptr && !innerJoin) return false;
    destination = &EnsureList(*target, tiConditions);
  }
  destination->AddItem(DetachNode(condition));
  return true;
}

// A comparison gets its column side on the left and may move unless it
// joins two tables; predicates, calls and row values may move; nothing else.
namespace {

// Whether an expression reads a column that a derived table computes (its
// select item is not a plain column). A derived table's live cursor reads
// its source table's rows, computing such columns as rows are read; a
// filter on it tests the source rows, which hold no such column.
bool ReadsComputedDerivedColumn(const TQLXExprToken& expr) {
  std::vector<const TQLXExprToken*> columns;
  CollectColumns(&expr, columns);
  for (const TQLXExprToken* column : columns) {
    const TQLXExprToken* table = column->Binding;
    if (table == nullptr || table->Kind != nkTableReference || table->Op != clDerivedTable)
      continue;
    const TQLXExprToken* derived = table->Item(tiDerivedQuery);
    const TQLXExprToken* list = derived != nullptr ? derived->Item(qiSelectList) : nullptr;
    // Grouped, distinct or merged rows, or those of a join, are stored rows
    // that hold every column.
    const TQLXExprToken* from = derived != nullptr ? derived->Item(qiFrom) : nullptr;
    if (list == nullptr || list->Op == clDistinct || from == nullptr || from->Count() != 1 ||
        derived->Item(qiGroupBy) != nullptr || derived->Item(qiSetOperand) != nullptr)
      continue;
    for (Int32 i = 0; i < list->Count(); ++i) {
      const TQLXExprToken* item = list->Item(i);
      const TQLXExprToken* computed = item != nullptr ? item->Item(siExpression) : nullptr;
      if (computed != nullptr && computed->Kind != nkColumn && !item->Hidden &&
          !ExprContainsAggregate(computed) && TextEquals(item->CorrelationName, column->Name))
        return true;
    }
  }
  return false;
}

}  // namespace

bool TQLXExprValidater::IsMovableLeaf(const TQLXExprToken& query, TQLXExprToken& condition) {
  if (condition.Kind == nkBinaryOperator && IsComparisonOp(condition.Op)) {
    if (!ExprContainsColumnRef(condition.Left()) && ExprContainsColumnRef(condition.Right()))
      MirrorAndSwap(condition);
    return !ExprJoinsTables(query, &condition);
  }
  return CarriesOperands(condition);
}

struct TQLXExprValidater::TConditionFacts {
  bool Columns = false;                      // ExprContainsColumnRef
  bool Correlated = false;                   // ExprContainsCorrelatedSubquery
  bool Joins = false;                        // ExprJoinsTables
  bool Mixes = false;                        // ExprMixesTables
  bool ComputedDerived = false;              // ReadsComputedDerivedColumn
  std::vector<const TQLXExprToken*> Tables;  // the query's FROM items its columns name
};

class TQLXExprValidater::TConditionFactsMap {
 public:
  std::unordered_map<const TQLXExprToken*, TConditionFacts> Facts;
};

namespace {

bool IsAndOr(const TQLXExprToken* node) {
  return node != nullptr && node->Kind == nkBinaryOperator &&
         (node->Op == opAnd || node->Op == opOr);
}

}  // namespace

// The facts of every AND and OR, bottom-up: an AND or OR has a fact when one
// side has it, and mixes tables also when its two sides name different ones.
void TQLXExprValidater::GatherConditionFacts(const TQLXExprToken& query,
                                             const TQLXExprToken& condition,
                                             TConditionFactsMap& facts) {
  auto factsOf = [&](const TQLXExprToken* node) -> const TConditionFacts& {
    if (auto known = facts.Facts.find(node); known != facts.Facts.end()) return known->second;
    TConditionFacts& leaf = facts.Facts[node];
    if (node == nullptr) return leaf;
    leaf.Columns = ExprContainsColumnRef(node);
    leaf.Correlated = ExprContainsCorrelatedSubquery(node);
    leaf.Joins = ExprJoinsTables(query, node);
    // Mixing needs two tables other than across a comparison; the full test
    // climbs to the query, so it is asked only when that can be.
    const bool comparison = node->Kind == nkBinaryOperator && IsComparisonOp(node->Op);
    bool mayMix = false;
    std::vector<const TQLXExprToken*> parts{node};
    if (comparison) parts = {node->Left(), node->Right()};
    for (const TQLXExprToken* part : parts) {
      const std::vector<const TQLXExprToken*> tables = OwnTables(query, part);
      mayMix = mayMix || tables.size() >= 2;
      for (const TQLXExprToken* table : tables)
        if (std::find(leaf.Tables.begin(), leaf.Tables.end(), table) == leaf.Tables.end())
          leaf.Tables.push_back(table);
    }
    leaf.Mixes = mayMix && ExprMixesTables(node);
    leaf.ComputedDerived = ReadsComputedDerivedColumn(*node);
    return leaf;
  };
  // Post-order without recursion: a node is combined once both sides are.
  std::vector<std::pair<const TQLXExprToken*, bool>> pending{{&condition, false}};
  while (!pending.empty()) {
    auto [node, sidesDone] = pending.back();
    pending.pop_back();
    if (!IsAndOr(node)) {
      factsOf(node);
      continue;
    }
    if (!sidesDone) {
      pending.emplace_back(node, true);
      pending.emplace_back(node->Right(), false);
      pending.emplace_back(node->Left(), false);
      continue;
    }
    TConditionFacts left = factsOf(node->Left());
    const TConditionFacts& right = factsOf(node->Right());
    bool different = false;
    for (const TQLXExprToken* l : left.Tables)
      for (const TQLXExprToken* r : right.Tables) different = different || l != r;
    left.Columns = left.Columns || right.Columns;
    left.Correlated = left.Correlated || right.Correlated;
    left.Joins = left.Joins || right.Joins;
    left.Mixes = left.Mixes || right.Mixes || different;
    left.ComputedDerived = left.ComputedDerived || right.ComputedDerived;
    for (const TQLXExprToken* table : right.Tables)
      if (std::find(left.Tables.begin(), left.Tables.end(), table) == left.Tables.end())
        left.Tables.push_back(table);
    facts.Facts[node] = std::move(left);
  }
}

void TQLXExprValidater::DistributeWhereConditions(TQLXExprToken& query) {
  TQLXExprToken& where = *query.Item(qiWhere);
  for (Int32 i = 0; i < where.Count(); ++i) {
    TQLXExprToken* condition = where.Item(i);
    if (condition == nullptr) continue;
    TConditionFactsMap facts;
    GatherConditionFacts(query, *condition, facts);
    DistributeWhereCondition(query, *condition, facts);
  }
  RemoveEmptySlots(where);
}

namespace {

// What distribution made of one node of a condition.
enum class TDistributionStep { Kept, Moved, Split };

// After both sides of an AND were tried: with both moved the AND is freed
// (and counts as moved), with one moved the other side takes its place.
bool SplitAnd(TQLXExprToken& condition, bool leftMoved, bool rightMoved) {
  if (leftMoved && rightMoved) {
    DetachNode(condition).reset();
    return true;
  }
  if (leftMoved)
    ReplaceNode(condition, condition.TakeRight());
  else if (rightMoved)
    ReplaceNode(condition, condition.TakeLeft());
  return false;
}

// A condition that reads a derived table's computed column stays where it
// is tested as the query's rows are made (the derived table's row then
// holds the computed column); the other sides of an AND may still move.
TDistributionStep KeptForRows(const TQLXExprToken& node) {
  return IsAndOr(&node) && node.Op == opAnd ? TDistributionStep::Split : TDistributionStep::Kept;
}

// Distributes a condition, answering whether it moved. step(node, underOr)
// moves or keeps a node, or asks for its two sides to be tried in turn,
// which are then under an OR when the node is one. AND and OR chains are as
// long as the parser allows, so the walk keeps its own stack.
template <typename Step>
bool DistributeTree(TQLXExprToken& condition, bool underOr, Step step) {
  struct TFrame {
    TQLXExprToken* Node;
    bool UnderOr;
    Int32 SidesTried;  // -1 while the node itself is still to be decided
    bool LeftMoved;
  };
  std::vector<TFrame> pending{{&condition, underOr, -1, false}};
  bool moved = false;  // the answer for the node finished last
  while (!pending.empty()) {
    TFrame& frame = pending.back();
    TQLXExprToken& node = *frame.Node;
    const bool below = frame.UnderOr || node.Op == opOr;
    if (frame.SidesTried == -1) {
      const TDistributionStep decision = step(node, frame.UnderOr);
      if (decision != TDistributionStep::Split) {
        moved = decision == TDistributionStep::Moved;
        pending.pop_back();
        continue;
      }
      frame.SidesTried = 0;
    }
    if (frame.SidesTried == 0) {
      frame.SidesTried = 1;
      moved = false;
      if (node.Left() != nullptr) pending.push_back({node.Left(), below, -1, false});
    } else if (frame.SidesTried == 1) {
      frame.SidesTried = 2;
      frame.LeftMoved = moved;
      moved = false;
      if (node.Right() != nullptr) pending.push_back({node.Right(), below, -1, false});
    } else {
      moved = SplitAnd(node, frame.LeftMoved, moved);
      pending.pop_back();
    }
  }
  return moved;
}

// The top-level AND terms of a condition.
std::vector<TQLXExprToken*> AndTerms(TQLXExprToken* condition) {
  std::vector<TQLXExprToken*> pending{condition}, terms;
  while (!pending.empty()) {
    TQLXExprToken* node = pending.back();
    pending.pop_back();
    if (node->Kind == nkBinaryOperator && node->Op == opAnd && node->Left() != nullptr &&
        node->Right() != nullptr) {
      pending.push_back(node->Right());
      pending.push_back(node->Left());
    } else {
      terms.push_back(node);
    }
  }
  return terms;
}

// Takes a top-level AND term out of the condition holder holds; its AND's
// other side takes the AND's place.
TQLXExprTokenPtr TakeAndTerm(TQLXExprToken& term, const TQLXExprToken& holder) {
  TQLXExprToken* parent = term.Parent();
  TQLXExprTokenPtr taken = DetachNode(term);
  if (parent != &holder)
    ReplaceNode(*parent, parent->Left() != nullptr ? parent->TakeLeft() : parent->TakeRight());
  return taken;
}

// The condition TRUE, placed where at stands.
TQLXExprTokenPtr TrueCondition(const TQLXExprToken& at) {
  auto truth = std::make_unique<TQLXExprToken>(nkConstant, opNone);
  truth->Text = "TRUE";
  truth->SetDataType(DT_BOOLEAN);
  truth->AssignPosition(at);
  return truth;
}

void AndIntoLink(TQLXExprToken& link, TQLXExprTokenPtr taken) {
  if (link.Count() > jiCondition && link.Item(jiCondition) != nullptr) {
    // The link has a condition already: the two are ANDed.
    link.SetItem(jiCondition, AndOf(link.TakeItem(jiCondition), std::move(taken)));
  } else {
    if (link.Count() <= jiCondition) link.SetCount(jiCondition + 1);
    link.SetItem(jiCondition, std::move(taken));
  }
}

// The INNER link within the inner side of the outer join outer that brings
// in the table of that side, below outer's own, that term names, when every
// other table of the side that term names stands above it: there the term
// reads all its tables. None for a term naming no such table, or reading a
// table of no FROM item of the query.
TQLXExprToken* InnerSideLinkFor(const TQLXExprToken& query, const TQLXExprToken& outer,
                                const TQLXExprToken& term) {
  if (outer.Op != clLeftOuterJoin || outer.JoinedTable == nullptr) return nullptr;
  // A table and those above it through INNER joins, up to outer's table;
  // empty for a table outside outer's inner side.
  auto chainUp = [&](const TQLXExprToken* table) {
    std::vector<const TQLXExprToken*> chain;
    for (; table != nullptr; table = FindJoinSource(query, clInnerJoin, table)) {
      chain.push_back(table);
      if (table == outer.JoinedTable) return chain;
    }
    chain.clear();
    return chain;
  };
  std::vector<const TQLXExprToken*> columns, named;
  CollectColumns(&term, columns);
  for (const TQLXExprToken* column : columns) {
    const TQLXExprToken* table = OwnFromItem(query, *column);
    if (table == nullptr) return nullptr;
    if (table != outer.JoinedTable && !chainUp(table).empty()) named.push_back(table);
  }
  for (const TQLXExprToken* candidate : named) {
    const std::vector<const TQLXExprToken*> chain = chainUp(candidate);
    if (!std::all_of(named.begin(), named.end(), [&](const TQLXExprToken* other) {
          return std::find(chain.begin(), chain.end(), other) != chain.end();
        }))
      continue;
    TQLXExprToken* source = FindJoinSource(query, clInnerJoin, candidate);
    TQLXExprToken* joins = source != nullptr ? source->Item(tiJoins) : nullptr;
    for (Int32 j = 0; joins != nullptr && j < joins->Count(); ++j) {
      TQLXExprToken* link = joins->Item(j);
      if (link != nullptr && link->JoinedTable == candidate && link->Op == clInnerJoin)
        return link->Position < outer.Position && IsWithinOuterJoinedSide(query, *link) ? link
                                                                                        : nullptr;
    }
    return nullptr;
  }
  return nullptr;
}

}  // namespace

bool TQLXExprValidater::DistributeWhereCondition(TQLXExprToken& query, TQLXExprToken& condition,
                                                 const TConditionFactsMap& facts) {
  return DistributeTree(condition, false, [&](TQLXExprToken& node, bool) {
    const TConditionFacts& known = facts.Facts.at(&node);
    if (!known.Columns && !known.Correlated) return TDistributionStep::Kept;
    if (known.ComputedDerived) return KeptForRows(node);
    if (IsAndOr(&node)) {
      if (known.Joins || known.Correlated || known.Mixes)
        return node.Op == opAnd ? TDistributionStep::Split : TDistributionStep::Kept;
    } else if (!IsMovableLeaf(query, node) || known.Correlated || known.Mixes) {
      return TDistributionStep::Kept;
    }
    return MoveConditionToTable(query, node, nullptr) ? TDistributionStep::Moved
                                                      : TDistributionStep::Kept;
  });
}

void TQLXExprValidater::TakePendingWhere(TQLXExprToken& query) {
  for (auto pending = PendingWhere_.begin(); pending != PendingWhere_.end();) {
    if (pending->first != &query) {
      ++pending;
      continue;
    }
    EnsureList(query, qiWhere).AddItem(std::move(pending->second));
    pending = PendingWhere_.erase(pending);
  }
}

void TQLXExprValidater::ReturnPendingWhere() noexcept {
  for (auto& [query, condition] : PendingWhere_) {
    try {
      EnsureList(*query, qiWhere).AddItem(std::move(condition));
    } catch (...) {
      // Out of memory: the condition is freed here, with what it holds.
    }
  }
  PendingWhere_.clear();
}

namespace {

// The FROM items of the query a term's column references name, all of them
// its own; nil when the term holds a sub-query or a reference to another
// query's column (those stay where every table stands on its row).
std::optional<std::vector<TQLXExprToken*>> TermTables(const TQLXExprToken& query,
                                                      const TQLXExprToken& term) {
  std::vector<TQLXExprToken*> tables;
  std::vector<const TQLXExprToken*> pending{&term};
  while (!pending.empty()) {
    const TQLXExprToken* node = pending.back();
    pending.pop_back();
    if (node == nullptr) continue;
    if (node->Kind == nkQuery) return std::nullopt;
    if (node->Kind == nkColumn) {
      const TQLXExprToken* table = OwnFromItem(query, *node);
      if (table == nullptr) return std::nullopt;
      if (std::find(tables.begin(), tables.end(), table) == tables.end())
        tables.push_back(const_cast<TQLXExprToken*>(table));
      continue;
    }
    pending.push_back(node->Left());
    pending.push_back(node->Right());
    for (Int32 i = 0; i < node->Count(); ++i) pending.push_back(node->Item(i));
  }
  return tables;
}

// The link that brings table into the FROM list, and the table it hangs on;
// nil for a table that starts its chain.
std::pair<TQLXExprToken*, TQLXExprToken*> LinkOf(const TQLXExprToken& query,
                                                 const TQLXExprToken& table) {
  const TQLXExprToken* from = query.Item(qiFrom);
  for (Int32 i = 0; from != nullptr && i < from->Count(); ++i) {
    TQLXExprToken* source = from->Item(i);
    TQLXExprToken* joins = source != nullptr ? source->Item(tiJoins) : nullptr;
    for (Int32 j = 0; joins != nullptr && j < joins->Count(); ++j)
      if (TQLXExprToken* join = joins->Item(j); join != nullptr && join->JoinedTable == &table)
        return {join, source};
  }
  return {nullptr, nullptr};
}

}  // namespace

void TQLXExprValidater::MoveWhereTermsToCommaJoins(TQLXExprToken& query) {
  // A comma link has no join condition, so a WHERE term that joins its
  // table to the ones before it is tested on every combination of rows:
  // nine tables of ten rows chained by equalities make 10^9. As the link's
  // condition it restricts the link's table to the rows that match (through
  // an index or the join hash), as an INNER join's ON condition does. A
  // term moves only when every other table it names stands above the link
  // on the chain (so each is on its row when the link's table is walked,
  // and a new row there walks the link again), and no link of that chain
  // is an outer join: a term never filters the inner side of one.
  TQLXExprToken* where = query.Item(qiWhere);
  TQLXExprToken* from = query.Item(qiFrom);
  if (where == nullptr || from == nullptr || from->Count() < 2) return;
  // The comma links that took a term (they are INNER joins now).
  std::vector<const TQLXExprToken*> joined;
  auto move = [&](TQLXExprToken& term) -> TQLXExprToken* {
    const auto tables = TermTables(query, term);
    if (!tables || tables->size() < 2) return nullptr;
    // The term's last table in FROM order is the one it could join.
    TQLXExprToken* last = nullptr;
    for (TQLXExprToken* table : *tables)
      if (last == nullptr || table->Number > last->Number) last = table;
    auto [link, source] = LinkOf(query, *last);
    if (link == nullptr || (link->Op != clCrossJoin &&
                            std::find(joined.begin(), joined.end(), link) == joined.end()))
      return nullptr;
    std::size_t above = 0;
    for (TQLXExprToken* table = source; table != nullptr;) {
      if (std::find(tables->begin(), tables->end(), table) != tables->end()) ++above;
      auto [up, upSource] = LinkOf(query, *table);
      if (up != nullptr && up->Op != clCrossJoin && up->Op != clInnerJoin) return nullptr;
      table = upSource;
    }
    return above + 1 == tables->size() ? link : nullptr;
  };
  for (Int32 i = 0; i < where->Count(); ++i) {
    TQLXExprToken* condition = where->Item(i);
    if (condition == nullptr) continue;
    // The top-level AND terms, each tried once; a moved one leaves its
    // AND's other side in the AND's place.
    for (TQLXExprToken* term : AndTerms(condition)) {
      TQLXExprToken* link = move(*term);
      if (link == nullptr) continue;
      link->Op = clInnerJoin;
      joined.push_back(link);
      AndIntoLink(*link, TakeAndTerm(*term, *where));
    }
  }
  RemoveEmptySlots(*where);
}

void TQLXExprValidater::MoveTermsIntoInnerSide(TQLXExprToken& query, TQLXExprToken& join) {
  // In x JOIN y ON ... RIGHT JOIN z ON ..., turned round, the outer join's
  // condition is tested where y joins z, before x is joined: a term naming
  // x goes to the INNER link that brings x in, which the outer join's
  // match then needs. When every term goes, the outer join keeps TRUE: its
  // inner side alone decides the match, and a join without a condition
  // would be taken for a plain link.
  for (Int32 c = 0; c < join.Count(); ++c) {
    TQLXExprToken* condition = join.Item(c);
    if (condition == nullptr) continue;
    const std::vector<TQLXExprToken*> terms = AndTerms(condition);
    std::vector<std::pair<TQLXExprToken*, TQLXExprToken*>> moves;
    for (TQLXExprToken* term : terms)
      if (TQLXExprToken* link = InnerSideLinkFor(query, join, *term)) moves.emplace_back(term, link);
    const bool all = moves.size() == terms.size();
    for (const auto& [term, link] : moves) AndIntoLink(*link, TakeAndTerm(*term, join));
    if (all) join.SetItem(c, TrueCondition(join));
  }
}

void TQLXExprValidater::DistributeJoinConditions(TQLXExprToken& query) {
  TQLXExprToken* from = query.Item(qiFrom);
  if (from == nullptr) return;
  for (Int32 i = 0; i < from->Count(); ++i) {
    TQLXExprToken* joins = from->Item(i) != nullptr ? from->Item(i)->Item(tiJoins) : nullptr;
    if (joins == nullptr) continue;
    for (Int32 j = 0; j < joins->Count(); ++j) {
      TQLXExprToken* join = joins->Item(j);
      if (join == nullptr || join->Op == clCrossJoin) continue;
      // An outer join's conditions move only to the table it brings in, to
      // the end of its condition list; so do those of an INNER join within
      // an outer join's inner side (a plain link, it would be walked below
      // that side's NULL row).
      TQLXExprToken* outerTable =
          join->Op != clInnerJoin || IsWithinOuterJoinedSide(query, *join) ? join->JoinedTable
                                                                           : nullptr;
      if (join->Op == clLeftOuterJoin) MoveTermsIntoInnerSide(query, *join);
      const Int32 keptOnTable =
          outerTable != nullptr ? EnsureList(*outerTable, tiConditions).Count() : 0;
      for (Int32 c = 0; c < join->Count(); ++c) {
        TQLXExprToken* condition = join->Item(c);
        if (condition == nullptr) continue;
        TConditionFactsMap facts;
        GatherConditionFacts(query, *condition, facts);
        DistributeJoinCondition(query, false, *condition, *join, facts);
      }
      RemoveEmptySlots(*join);
      // An outer join left without conditions would become a plain link, or
      // vanish, and lose the rows of its outer side that its table does not
      // match: its conditions come back.
      if (join->Count() == 0 && outerTable != nullptr) {
        TQLXExprToken& conditions = *outerTable->Item(tiConditions);
        while (conditions.Count() > keptOnTable) join->AddItem(conditions.DeleteItem(keptOnTable));
      }
      // An inner join whose conditions all moved to its tables is a plain
      // link: its table is still walked through it (deleted, the table
      // stood on one row).
      if (join->Count() == 0) join->Op = clCrossJoin;
    }
  }
}

namespace {

// The tables of a FROM list in the order the join walk reaches them: the
// first item, then depth first through each table's links in their order
// (a comma link's tree among them), with the link that brings each one in.
struct TWalkOrder {
  std::vector<TQLXExprToken*> Tables;
  std::vector<TQLXExprToken*> LinkTo;  // nil for a table no link brings in

  explicit TWalkOrder(const TQLXExprToken& query) {
    const TQLXExprToken* from = query.Item(qiFrom);
    const Int32 count = from != nullptr ? from->Count() : 0;
    // Depth first, bounded: a hand-made graph that cycles ends.
    std::vector<std::pair<TQLXExprToken*, TQLXExprToken*>> pending;
    for (Int32 i = count - 1; i >= 0; --i)
      if (from->Item(i) != nullptr && FindAnyJoinSource(query, *from->Item(i)) == nullptr)
        pending.emplace_back(from->Item(i), nullptr);
    while (!pending.empty() && static_cast<Int32>(Tables.size()) < count) {
      auto [table, link] = pending.back();
      pending.pop_back();
      if (RankOf(table) >= 0) continue;
      Tables.push_back(table);
      LinkTo.push_back(link);
      const TQLXExprToken* links = table->Item(tiJoins);
      for (Int32 j = links != nullptr ? links->Count() - 1 : -1; j >= 0; --j) {
        TQLXExprToken* below = links->Item(j);
        if (below != nullptr && below->JoinedTable != nullptr)
          pending.emplace_back(below->JoinedTable, below);
      }
    }
  }

  Int32 RankOf(const TQLXExprToken* table) const {
    for (std::size_t i = 0; i < Tables.size(); ++i)
      if (Tables[i] == table) return static_cast<Int32>(i);
    return -1;
  }
  TQLXExprToken* LinkOf(const TQLXExprToken* table) const {
    const Int32 rank = RankOf(table);
    return rank >= 0 ? LinkTo[static_cast<std::size_t>(rank)] : nullptr;
  }
};

}  // namespace

void TQLXExprValidater::SettleJoinConditionsInWalkOrder(TQLXExprToken& query) {
  if (query.Item(qiFrom) == nullptr || query.Item(qiFrom)->Count() < 2) return;
  const TWalkOrder walk(query);
  // Whether table hangs below top through INNER links alone, each written
  // before limit (for an outer join: part of its inner side).
  auto innerBelow = [&](const TQLXExprToken* table, const TQLXExprToken* top, Int32 limit) {
    for (const TQLXExprToken* at = table; at != nullptr;) {
      if (at == top) return true;
      const TQLXExprToken* link = walk.LinkOf(at);
      if (link == nullptr || link->Op != clInnerJoin || link->Position >= limit) return false;
      at = FindAnyJoinSource(query, *at);
    }
    return false;
  };
  for (TQLXExprToken* table : walk.Tables) {
    TQLXExprToken* link = walk.LinkOf(table);
    if (link == nullptr || link->Op == clCrossJoin) continue;
    const Int32 rank = walk.RankOf(table);
    const Int32 limit =
        link->Op == clLeftOuterJoin ? link->Position : std::numeric_limits<Int32>::max();
    for (Int32 c = 0; c < link->Count(); ++c) {
      TQLXExprToken* condition = link->Item(c);
      if (condition == nullptr) continue;
      for (TQLXExprToken* term : AndTerms(condition)) {
        // The latest table the term names; where it is further down the
        // walk than this link's table, the term goes to that table's link
        // if that link hangs on an INNER branch below this one: there every
        // table the term names has its row, or its NULL row, and a row that
        // fails the term fails the branch, as it fails this link. (A link
        // below a LEFT join would turn a failing row into that join's NULL
        // row instead.)
        const TQLXExprToken* last = nullptr;
        for (const TQLXExprToken* named : OwnTables(query, term)) {
          const Int32 at = walk.RankOf(named);
          if (at > rank && (last == nullptr || at > walk.RankOf(last))) last = named;
        }
        if (last == nullptr) continue;
        if (!innerBelow(last, table, limit)) RefuseLateTerm(query, *link, *term, *last);
        AndIntoLink(*walk.LinkOf(last), TakeAndTerm(*term, *link));
      }
    }
    RemoveEmptySlots(*link);
    // Every term went further down: the link keeps TRUE, its table's
    // branch alone decides the match (a link without a condition would be
    // taken for a plain one).
    if (link->Count() == 0) link->AddItem(TrueCondition(*link));
  }
}

void TQLXExprValidater::RefuseLateTerm(const TQLXExprToken& query, const TQLXExprToken& link,
                                       const TQLXExprToken& term, const TQLXExprToken& late) {
  // Within an outer join's own side the table is named: the term would be
  // tested before that table is joined, or, further down, below a LEFT join
  // that turns a failing row into its NULL row.
  bool below = false;
  for (const TQLXExprToken* up = FindAnyJoinSource(query, late); up != nullptr && !below;
       up = FindAnyJoinSource(query, *up))
    below = up == link.JoinedTable;
  std::vector<const TQLXExprToken*> columns;
  CollectColumns(&term, columns);
  for (const TQLXExprToken* column : columns) {
    if (OwnFromItem(query, *column) != &late) continue;
    if (link.Op == clLeftOuterJoin && below)
      RaiseInvalid(const_cast<TQLXExprToken&>(*column),
                   FormatText("this expression refers to the table %s, which is joined only "
                              "after the table this outer join brings in",
                              {late.CorrelationName.empty() ? late.Name : late.CorrelationName}));
    RaiseInvalid(const_cast<TQLXExprToken&>(*column),
                 "this expression refers to a table or column that is not in scope yet");
  }
  RaiseInvalid(const_cast<TQLXExprToken&>(term),
               "this expression refers to a table or column that is not in scope yet");
}

bool TQLXExprValidater::DistributeJoinCondition(TQLXExprToken& query, bool underOr,
                                                TQLXExprToken& condition, const TQLXExprToken& join,
                                                const TConditionFactsMap& facts) {
  // Below an OR nothing moves, so only an AND outside every OR splits into
  // moves. A term with a correlated sub-query may read any table of the
  // join (FROM a JOIN b ON a.k IN (SELECT ... b.y)): a filter of one table
  // would keep the answer of another's first row, so an INNER join's goes
  // to the WHERE list, tested on each whole row, and an outer join keeps
  // its own.
  return DistributeTree(condition, underOr, [&](TQLXExprToken& node, bool belowOr) {
    const TConditionFacts& known = facts.Facts.at(&node);
    if (!known.Columns && !known.Correlated) return TDistributionStep::Kept;
    if (known.ComputedDerived) return KeptForRows(node);
    if (IsAndOr(&node)) {
      if (belowOr || known.Mixes || known.Correlated || facts.Facts.at(node.Left()).Joins ||
          facts.Facts.at(node.Right()).Joins)
        return TDistributionStep::Split;
    } else if (known.Correlated && !belowOr) {
      if (join.Op != clInnerJoin || IsWithinOuterJoinedSide(query, join))
        return TDistributionStep::Kept;
      EnsureList(query, qiWhere).AddItem(DetachNode(node));
      return TDistributionStep::Moved;
    } else if (!IsMovableLeaf(query, node) || belowOr || known.Mixes) {
      return TDistributionStep::Kept;
    }
    return MoveConditionToTable(query, node, &join) ? TDistributionStep::Moved
                                                    : TDistributionStep::Kept;
  });
}

// ----- Release ------------------------------------------------------------------------

void TQLXExprValidater::ReleaseQueryReferences(TQLXExprToken* query) {
  // A set operation chains its operands through item 10: walk the chain.
  for (; query != nullptr; query = query->Item(qiSetOperand)) {
    if (const TQLXExprToken* list = query->Item(qiSelectList))
      for (Int32 i = 0; i < list->Count(); ++i)
        if (const TQLXExprToken* item = list->Item(i))
          ReleaseNodeReferences(item->Item(siExpression));
    if (const TQLXExprToken* from = query->Item(qiFrom)) {
      for (Int32 i = 0; i < from->Count(); ++i) {
        TQLXExprToken* fromItem = from->Item(i);
        if (fromItem == nullptr) continue;
        if (const TQLXExprToken* conditions = fromItem->Item(tiConditions))
          for (Int32 j = 0; j < conditions->Count(); ++j)
            ReleaseNodeReferences(conditions->Item(j));
        // The ON conditions that stay with their join (a subquery there may
        // hold a reference of its own).
        if (const TQLXExprToken* joins = fromItem->Item(tiJoins))
          for (Int32 j = 0; j < joins->Count(); ++j)
            if (const TQLXExprToken* join = joins->Item(j))
              for (Int32 c = 0; c < join->Count(); ++c) ReleaseNodeReferences(join->Item(c));
        ReleaseQueryReferences(fromItem->Item(tiDerivedQuery));
        CurrentExpr_->ReleaseDatabase(*fromItem);
      }
    }
    if (const TQLXExprToken* where = query->Item(qiWhere))
      for (Int32 i = 0; i < where->Count(); ++i) ReleaseNodeReferences(where->Item(i));
  }
}

}  // namespace qlx
