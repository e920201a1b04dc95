// The walk order of a FROM list of inner and comma joins: which table
// drives, which table each one hangs on, and on which link each join
// condition is tested.
//
// A nested-loop walk costs the rows of every table it reaches times the
// rows above it, so a table walked before the first table it joins with
// multiplies the work. The order starts from the table with the strongest
// condition of its own (an indexed equality first), then keeps adding a
// table joined by an equality to those already placed (one an index
// serves first), and only when none is joined takes the smallest table
// left. Every join condition is tested on the link of the last of its
// tables to be placed. The rows are the same in any order: every condition
// of an inner join holds for a row of the whole join.
#include <algorithm>
#include <utility>
#include <vector>

#include "qlxcursorvalue.h"
#include "qlxexprtree.h"
#include "qlxindexkey.h"
#include "qlxlocalfilter.h"
#include "qlxquerymgr.h"

namespace qlx {

namespace {

// A condition of one of the links, and the FROM items it names (their
// positions in the FROM list as written).
struct TJoinTerm {
  TQLXExprTokenPtr Node;
  std::vector<Int32> Tables;
  // It holds a sub-query: tested where every table stands on its row.
  bool Everywhere = false;
};

// How strongly a table's own conditions narrow it: an indexed equality,
// another indexed condition, any condition, none.
enum class TNarrowing : UInt8 { IndexedEquality, Indexed, Filtered, None };

struct TPlacedTable {
  TQLXExprToken* Table = nullptr;
  TQLXCursorValue* Value = nullptr;
  Int32 Written = 0;
  Int64 Rows = 0;
  TNarrowing Narrowing = TNarrowing::None;
};

// An equality of a term that joins table (a plain column of its own on one
// side) to the term's other tables; whether an index of table serves it.
struct TEquality {
  std::size_t Term = 0;
  Int32 Table = 0;
  bool Indexed = false;
};

void SplitAnds(TQLXExprTokenPtr node, std::vector<TQLXExprTokenPtr>& terms) {
  std::vector<TQLXExprTokenPtr> pending;
  pending.push_back(std::move(node));
  while (!pending.empty()) {
    TQLXExprTokenPtr next = std::move(pending.back());
    pending.pop_back();
    if (next->Kind == nkBinaryOperator && next->Op == opAnd && next->Left() != nullptr &&
        next->Right() != nullptr) {
      pending.push_back(next->TakeRight());
      pending.push_back(next->TakeLeft());
    } else {
      terms.push_back(std::move(next));
    }
  }
}

// The tables (positions in tables) whose columns node reads, outside
// sub-queries; everywhere is set when it holds one.
void NamedTables(const TQLXExprToken* node, const std::vector<TPlacedTable>& tables,
                 std::vector<Int32>& named, bool& everywhere) {
  std::vector<const TQLXExprToken*> pending{node};
  while (!pending.empty()) {
    const TQLXExprToken* next = pending.back();
    pending.pop_back();
    if (next == nullptr) continue;
    if (next->Kind == nkQuery) {
      everywhere = true;
      continue;
    }
    if (next->Kind == nkColumn) {
      for (std::size_t t = 0; t < tables.size(); ++t)
        if (next->Binding == tables[t].Table &&
            std::find(named.begin(), named.end(), Int32(t)) == named.end())
          named.push_back(Int32(t));
      continue;
    }
    pending.push_back(next->Left());
    pending.push_back(next->Right());
    for (Int32 i = 0; i < next->Count(); ++i) pending.push_back(next->Item(i));
  }
}

TNarrowing NarrowingOf(const TQLXExprToken& table) {
  const TQLXExprToken* conditions = table.Item(tiConditions);
  TNarrowing best = TNarrowing::None;
  for (Int32 c = 0; conditions != nullptr && c < conditions->Count(); ++c) {
    const TQLXExprToken* condition = conditions->Item(c);
    if (condition == nullptr) continue;
    const auto* filter = dynamic_cast<const TQLXLocalFilter*>(condition->Filter);
    TNarrowing narrowing = TNarrowing::Filtered;
    if (filter != nullptr && filter->Level() == FILTER_LEVEL_INDEX)
      narrowing = condition->Kind == nkBinaryOperator && condition->Op == opEqual
                      ? TNarrowing::IndexedEquality
                      : TNarrowing::Indexed;
    best = std::min(best, narrowing);
  }
  return best;
}

// The equalities of term that join one of its tables to the others.
void FindEqualities(std::size_t index, const TJoinTerm& term,
                    const std::vector<TPlacedTable>& tables, std::vector<TEquality>& equalities) {
  const TQLXExprToken& node = *term.Node;
  if (term.Everywhere || term.Tables.size() < 2 || node.Kind != nkBinaryOperator ||
      node.Op != opEqual)
    return;
  for (const TQLXExprToken* side : {node.Left(), node.Right()}) {
    if (side == nullptr || side->Kind != nkColumn) continue;
    const TQLXExprToken* other = side == node.Left() ? node.Right() : node.Left();
    for (std::size_t t = 0; t < tables.size(); ++t) {
      if (side->Binding != tables[t].Table) continue;
      std::vector<Int32> otherTables;
      bool everywhere = false;
      NamedTables(other, tables, otherTables, everywhere);
      if (otherTables.empty() ||
          std::find(otherTables.begin(), otherTables.end(), Int32(t)) != otherTables.end())
        continue;
      const bool indexed =
          tables[t].Value->Cursor()->FilterIndexes().FindIndexForColumns(*side) >= 0;
      equalities.push_back({index, Int32(t), indexed});
    }
  }
}

// The walk order: positions in tables.
std::vector<Int32> ChooseOrder(const std::vector<TPlacedTable>& tables,
                               const std::vector<TJoinTerm>& terms,
                               const std::vector<TEquality>& equalities) {
  const std::size_t count = tables.size();
  std::vector<bool> placed(count, false);
  std::vector<Int32> order;
  auto smaller = [&](Int32 a, Int32 b) {
    if (tables[a].Rows != tables[b].Rows) return tables[a].Rows < tables[b].Rows;
    return tables[a].Written < tables[b].Written;
  };
  Int32 first = 0;
  for (Int32 t = 1; t < Int32(count); ++t)
    if (tables[t].Narrowing < tables[first].Narrowing ||
        (tables[t].Narrowing == tables[first].Narrowing && smaller(t, first)))
      first = t;
  order.push_back(first);
  placed[first] = true;
  while (order.size() < count) {
    Int32 next = -1;
    bool nextIndexed = false;
    for (const TEquality& equality : equalities) {
      const Int32 t = equality.Table;
      if (placed[t]) continue;
      bool joined = true;
      for (Int32 other : terms[equality.Term].Tables)
        if (other != t && !placed[other]) joined = false;
      if (!joined) continue;
      if (next < 0 || (equality.Indexed && !nextIndexed) ||
          (equality.Indexed == nextIndexed && smaller(t, next))) {
        next = t;
        nextIndexed = equality.Indexed;
      }
    }
    if (next < 0)
      for (Int32 t = 0; t < Int32(count); ++t)
        if (!placed[t] && (next < 0 || smaller(t, next))) next = t;
    order.push_back(next);
    placed[next] = true;
  }
  return order;
}

}  // namespace

bool TQLXQueryManager::WalksInnerJoinsOnly() const {
  const TQLXExprToken* from = Query().Item(qiFrom);
  if (from == nullptr || from->Count() < 2) return false;
  Int32 links = 0;
  for (Int32 i = 0; i < from->Count(); ++i) {
    const TQLXExprToken* item = from->Item(i);
    if (item == nullptr) return false;
    const TQLXCursorValue* value = TQLXCursorValue::Of(*item);
    if (value == nullptr || value->Cursor() == nullptr) return false;
    const TQLXExprToken* joins = item->Item(tiJoins);
    if (joins == nullptr) return false;
    for (Int32 j = 0; j < joins->Count(); ++j) {
      const TQLXExprToken* link = joins->Item(j);
      if (link == nullptr || link->JoinedTable == nullptr ||
          (link->Op != clInnerJoin && link->Op != clCrossJoin))
        return false;
      ++links;
    }
  }
  // One tree: every table but the first is brought in by one link.
  return links == from->Count() - 1;
}

bool TQLXQueryManager::OrderInnerJoins() {
  TQLXExprToken& query = Query();
  TQLXExprToken& from = *query.Item(qiFrom);
  const Int32 count = from.Count();
  // The order as written, for ties; the FROM list holds the last order
  // chosen.
  bool known = Int32(writtenOrder_.size()) == count;
  for (Int32 i = 0; known && i < count; ++i)
    known = std::find(writtenOrder_.begin(), writtenOrder_.end(), from.Item(i)) !=
            writtenOrder_.end();
  if (!known) {
    writtenOrder_.clear();
    for (Int32 i = 0; i < count; ++i) writtenOrder_.push_back(from.Item(i));
  }
  std::vector<TPlacedTable> tables;
  std::vector<TQLXExprToken*> parentBefore(count, nullptr);
  for (Int32 i = 0; i < count; ++i) {
    TPlacedTable table;
    table.Table = from.Item(i);
    table.Value = TQLXCursorValue::Of(*table.Table);
    table.Written = Int32(std::find(writtenOrder_.begin(), writtenOrder_.end(), table.Table) -
                          writtenOrder_.begin());
    table.Rows = table.Value->Cursor()->GetRowCount();
    table.Narrowing = NarrowingOf(*table.Table);
    tables.push_back(table);
  }
  // The links and their conditions, taken out of the tree.
  std::vector<TQLXExprTokenPtr> links;
  std::vector<TJoinTerm> terms;
  for (Int32 i = 0; i < count; ++i) {
    TQLXExprToken& joins = *tables[i].Table->Item(tiJoins);
    while (joins.Count() > 0) {
      TQLXExprTokenPtr link = joins.DeleteItem(0);
      for (std::size_t t = 0; t < tables.size(); ++t)
        if (tables[t].Table == link->JoinedTable) parentBefore[t] = tables[i].Table;
      std::vector<TQLXExprTokenPtr> nodes;
      for (Int32 c = 0; c < link->Count(); ++c)
        if (link->Item(c) != nullptr) SplitAnds(link->TakeItem(c), nodes);
      link->SetCount(0);
      for (TQLXExprTokenPtr& node : nodes) {
        TJoinTerm term;
        term.Node = std::move(node);
        NamedTables(term.Node.get(), tables, term.Tables, term.Everywhere);
        terms.push_back(std::move(term));
      }
      links.push_back(std::move(link));
    }
  }
  std::vector<TEquality> equalities;
  for (std::size_t i = 0; i < terms.size(); ++i) FindEqualities(i, terms[i], tables, equalities);
  const std::vector<Int32> order = ChooseOrder(tables, terms, equalities);
  std::vector<Int32> position(count, 0);
  for (Int32 k = 0; k < count; ++k) position[order[k]] = k;

  // Each term on the link of its last table placed (a term of the first
  // table alone, or of no table, on the second's).
  std::vector<std::vector<std::size_t>> termsAt(count);
  for (std::size_t i = 0; i < terms.size(); ++i) {
    Int32 at = terms[i].Everywhere ? count - 1 : 1;
    if (!terms[i].Everywhere)
      for (Int32 t : terms[i].Tables) at = std::max(at, position[t]);
    termsAt[at].push_back(i);
  }
  // Each table hangs on the last placed of the tables its terms name, when
  // the others stand above that one; the walk tries a link again only when
  // a table above it moves. A table its terms join to none hangs on the
  // first. Where a table's terms name tables on two branches, or a term's
  // sub-query may read any table, every table hangs on the one placed
  // before it: each then stands below all the tables placed before it.
  std::vector<Int32> parent(count, -1);
  bool tree = std::none_of(terms.begin(), terms.end(),
                           [](const TJoinTerm& term) { return term.Everywhere; });
  for (Int32 k = 1; k < count && tree; ++k) {
    std::vector<Int32> named;
    for (std::size_t i : termsAt[k])
      for (Int32 t : terms[i].Tables)
        if (position[t] < k && std::find(named.begin(), named.end(), position[t]) == named.end())
          named.push_back(position[t]);
    if (terms.empty() || named.empty()) {
      parent[k] = 0;
      continue;
    }
    const Int32 deepest = *std::max_element(named.begin(), named.end());
    for (Int32 p : named) {
      bool above = false;
      for (Int32 up = deepest; up >= 0 && !above; up = parent[up]) above = up == p;
      tree = tree && above;
    }
    parent[k] = deepest;
  }
  if (!tree)
    for (Int32 k = 1; k < count; ++k) parent[k] = k - 1;

  bool changed = false;
  for (Int32 k = 0; k < count; ++k) {
    const Int32 t = order[k];
    if (from.Item(k) != tables[t].Table ||
        parentBefore[t] != (k > 0 ? tables[order[parent[k]]].Table : nullptr))
      changed = true;
  }
  // The FROM list in the walk order, each table before those hung on it.
  std::vector<TQLXExprTokenPtr> items;
  for (Int32 i = 0; i < count; ++i) items.push_back(from.TakeItem(i));
  for (Int32 k = 0; k < count; ++k) from.SetItem(k, std::move(items[order[k]]));
  for (Int32 k = 1; k < count; ++k) {
    TQLXExprTokenPtr link = std::move(links[k - 1]);
    link->JoinedTable = tables[order[k]].Table;
    link->Op = termsAt[k].empty() ? clCrossJoin : clInnerJoin;
    TQLXExprTokenPtr condition;
    for (std::size_t i : termsAt[k])
      condition = condition ? AndOf(std::move(condition), std::move(terms[i].Node))
                            : std::move(terms[i].Node);
    if (condition) {
      link->SetCount(jiCondition + 1);
      link->SetItem(jiCondition, std::move(condition));
    }
    tables[order[parent[k]]].Table->Item(tiJoins)->AddItem(std::move(link));
  }
  NumberFromItems(query, true);
  return changed;
}

}  // namespace qlx
