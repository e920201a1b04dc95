// The catalog's reading of validated query trees: the shape tests the query
// manager asks before it runs a SELECT, whether the result can be a live
// cursor on the one table it reads, and the columns and hidden indexes of
// result tables and views.
#include <memory>

#include "qlxcatalog.h"
#include "qlxdbcontainer.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxexprtree.h"
#include "qlxquote.h"
#include "qlxstring.h"
#include "qlxtable.h"
#include "qlxview.h"

namespace qlx {

namespace {

// How deep updatable views may stand on each other. A stored catalog is
// hostile input: two views reading each other must end in an error, not in
// endless recursion.
constexpr Int32 MAX_VIEW_NESTING = 256;

// Counted per thread, so following views on one thread does not use up the limit of another.
// ViewNestingScope is what raises and lowers it.
thread_local Int32 viewNesting = 0;

// Holds one level of view nesting for as long as it lives. The limit is tested before the count is
// raised, because a constructor that throws gets no destructor call and a count raised first would
// stay too high on that thread. With a limit of 256, the view entered at count 255 still gets in
// and makes it 256; the next one is refused.
class ViewNestingScope {
 public:
  explicit ViewNestingScope(const TQLXView& view) {
    if (viewNesting >= MAX_VIEW_NESTING)
      view.RaiseMetadataError("The view's definition reads itself through other views", 0, 0);
    ++viewNesting;
  }
  ~ViewNestingScope() { --viewNesting; }
  ViewNestingScope(const ViewNestingScope&) = delete;
  ViewNestingScope& operator=(const ViewNestingScope&) = delete;
};

// An optional list clause with at least one entry; nil otherwise.
const TQLXExprToken* ListClause(const TQLXExprToken& query, Int32 slot) {
  const TQLXExprToken* list = query.Item(slot);
  return list && list->Count() > 0 ? list : nullptr;
}

const TQLXExprToken* SelectList(const TQLXExprToken& query) {
  return query.Item(qiSelectList);
}

Int32 SelectCount(const TQLXExprToken& query) {
  const TQLXExprToken* list = SelectList(query);
  return list ? list->Count() : 0;
}

// A query without a FROM slot and one with an empty FROM list both count as 0, which is what
// QueryHasNoFrom relies on.
Int32 FromCount(const TQLXExprToken& query) {
  const TQLXExprToken* from = query.Item(qiFrom);
  return from ? from->Count() : 0;
}

const TQLXExprToken* FirstFromItem(const TQLXExprToken& query) {
  const TQLXExprToken* from = query.Item(qiFrom);
  return from ? from->Item(FirstItem) : nullptr;
}

// The operator is kept on the later of the two queries it joins, so the first query of a chain has
// none. To learn what follows a query, pass its qiSetOperand; a missing operand then reads as
// opNone.
TQLXOperationId SetOperatorOf(const TQLXExprToken* query) {
  const TQLXExprToken* op = query ? query->Item(qiSetOperator) : nullptr;
  return op ? op->Op : opNone;
}

bool IsSetOperator(TQLXOperationId op) {
  return op == clExcept || op == clExceptAll || op == clIntersect || op == clIntersectAll ||
         op == clUnion || op == clUnionAll;
}

// The set operators whose result must be told apart row by row: all but
// UNION ALL.
bool SetOperatorComparesRows(TQLXOperationId op) {
  return IsSetOperator(op) && op != clUnionAll;
}

// This query or the next one joined through a set operator that compares
// rows; for the lead of a chain (the first query, or an operand in
// parentheses with a chain of its own), any operand of its chain, since it
// merges them all into its own rows.
bool SetOperationComparesRows(const TQLXExprToken& query) {
  // Take A UNION ALL B UNION ALL C UNION D. A has no operator of its own and so leads: the walk
  // passes B and C, finds UNION on D and answers true. B does not lead: its own operator is UNION
  // ALL, the next one, on C, is too, and the walk stops there with false.
  if (SetOperatorComparesRows(SetOperatorOf(&query))) return true;
  const bool leads = !IsSetOperator(SetOperatorOf(&query)) || query.Parenthesized;
  for (const TQLXExprToken* next = query.Item(qiSetOperand); next != nullptr;
       next = next->Item(qiSetOperand)) {
    if (SetOperatorComparesRows(SetOperatorOf(next))) return true;
    // What hangs from an operand in parentheses belongs to that operand's own chain, so the walk
    // does not go past it even for a lead.
    if (!leads || next->Parenthesized) break;
  }
  return false;
}

bool IsDistinctList(const TQLXExprToken& query) {
  const TQLXExprToken* list = SelectList(query);
  return list && list->Op == clDistinct;
}

const TQLXExprToken* ExpressionOf(const TQLXExprToken* selectItem) {
  return selectItem ? selectItem->Item(siExpression) : nullptr;
}

// Accepts null, so callers can pass the result of ExpressionOf unchecked.
bool IsColumnRef(const TQLXExprToken* expr) {
  return expr && expr->Kind == nkColumn;
}

// The base-table column a column reference reads: the one behind an
// updatable view when binding went through one.
const std::string& ColumnRefName(const TQLXExprToken& expr) {
  // The returned reference points into the token and is valid only as long as the token keeps its
  // names.
  return expr.BaseColumnName.empty() ? expr.Name : expr.BaseColumnName;
}

// The select item an entry stands for: a select item itself, or the one an
// ORDER BY or GROUP BY entry refers to; nil for anything else.
const TQLXExprToken* SelectItemOfEntry(const TQLXExprToken& query, const TQLXExprToken& entry) {
  if (entry.Kind == nkSelectItem) return &entry;
  if (entry.Kind != nkSelectItemReference) return nullptr;
  // An entry wraps its expression: the outer node carries direction and collation, the inner one
  // is the reference whose Binding is the select item.
  const TQLXExprToken* reference = entry.Item(oiExpression);
  if (!reference || reference->Kind != nkSelectItemReference) return nullptr;
  const TQLXExprToken* item = reference->Binding;
  // The bound item must belong to this very query's list. An item of another query has no position
  // here, and a column number worked out from it would be wrong.
  if (!item || item->Kind != nkSelectItem || item->Parent() != SelectList(query)) return nullptr;
  return item;
}

// Finds the item by identity, not by name, so two items with the same name keep their own
// positions. The result counts from 0 and is -1 for a null item or one outside the list.
Int32 SelectItemPosition(const TQLXExprToken& query, const TQLXExprToken* item) {
  const TQLXExprToken* list = SelectList(query);
  for (Int32 i = 0; list && item && i < list->Count(); ++i)
    if (list->Item(i) == item) return i;
  return -1;
}

// The COLLATE clause of an ORDER BY or GROUP BY entry; nil without one.
const TQLXExprToken* CollationOfEntry(const TQLXExprToken& entry) {
  if (entry.Kind != nkSelectItemReference) return nullptr;
  const TQLXExprToken* collate = entry.Item(oiCollate);
  return collate && collate->Op == clCollate ? collate->Item(liCollation) : nullptr;
}

// A plain select item, as a DISTINCT list holds them, has no direction and counts as ascending, as
// does an entry without a direction clause.
bool EntryIsDescending(const TQLXExprToken& entry) {
  if (entry.Kind != nkSelectItemReference) return false;
  const TQLXExprToken* direction = entry.Item(oiDirection);
  return direction && direction->Op == clDescending;
}

bool ListHasCorrelatedSubquery(const TQLXExprToken* list) {
  for (Int32 i = 0; list && i < list->Count(); ++i)
    if (ExprContainsCorrelatedSubquery(list->Item(i))) return true;
  return false;
}

// Validation moves the WHERE condition's plain terms into the condition
// lists of the FROM items they concern: all of them make up the condition.
bool WhereHasCorrelatedSubquery(const TQLXExprToken& query) {
  // Both places must be searched. Looking at the WHERE slot alone would miss a subquery whose term
  // validation has moved to a FROM item.
  if (ListHasCorrelatedSubquery(query.Item(qiWhere))) return true;
  const TQLXExprToken* from = query.Item(qiFrom);
  for (Int32 i = 0; from && i < from->Count(); ++i)
    if (const TQLXExprToken* table = from->Item(i);
        table && ListHasCorrelatedSubquery(table->Item(tiConditions)))
      return true;
  return false;
}

// The names in a view's definition are looked up in the view's own catalog; the fallback serves a
// view whose Catalog() is null or of another class.
TQLXCatalog* CatalogOfView(TQLXView& view, TQLXCatalog& fallback) {
  auto* catalog = dynamic_cast<TQLXCatalog*>(view.Catalog());
  return catalog ? catalog : &fallback;
}

// A new member of list, typed as its members are.
template <typename Member, typename List>
std::unique_ptr<Member> NewMemberOf(List& list) {
  // The cast is unchecked: Member must be the class that this list's NewMember really creates. The
  // new object is not in the list until AddMember puts it there.
  return std::unique_ptr<Member>(static_cast<Member*>(list.NewMember().release()));
}

template <typename Member, typename List>
Member* AddMember(List& list, std::unique_ptr<Member> member) {
  // The unique_ptr keeps ownership until Add has returned, so a member that Add refuses with an
  // exception is still freed.
  list.Add(member.get());
  return member.release();  // the list owns it now
}

// The data type and subtype go first. A length, scale or collation of 0 is taken as not given and
// is not passed on, so the column keeps what it holds once its type is set.
void TakeItemType(TQLXColumn& column, const TQLXExprToken& item) {
  column.SetDataType(item.DataType());
  column.SetSubType(item.SubType());
  if (item.Length() != 0) column.SetLength(item.Length());
  if (item.Scale() != 0) column.SetScale(item.Scale());
  if (item.Collation != 0) column.SetCollation(item.Collation);
}

// Follows the same rule as TakeItemType for zero values, but reads from an existing column and
// takes its description as well.
void TakeColumnType(TQLXColumn& column, const TQLXColumn& source) {
  column.SetDescription(source.Description());
  column.SetDataType(source.DataType());
  column.SetSubType(source.SubType());
  if (source.Length() != 0) column.SetLength(source.Length());
  if (source.Scale() != 0) column.SetScale(source.Scale());
  if (source.Collation() != 0) column.SetCollation(source.Collation());
}

// An explicit collation is set after the column, so it has the last word. Without one, the entry
// keeps the collation it has once SetColumn has run.
void AddIndexColumn(TQLXIndex& index, TQLXColumn* column, const TQLXExprToken* collation,
                    bool descending) {
  std::unique_ptr<TQLXIndexColumn> entry = NewMemberOf<TQLXIndexColumn>(index.IndexColumns());
  entry->SetColumn(column);
  if (collation) entry->SetCollation(collation->Collation);
  entry->SetDescending(descending);
  AddMember(index.IndexColumns(), std::move(entry));
}

// The table only serves to create an index of the right kind. The index stays outside the table,
// so its columns can be filled in before AddIndexToTable hands it over.
std::unique_ptr<TQLXIndex> NewHiddenIndex(TQLXVirtualTable& table, const char* name) {
  std::unique_ptr<TQLXIndex> index = NewMemberOf<TQLXIndex>(table.Indexes());
  index->SetName(name);
  index->SetIndexType(INDEX_TYPE_INDEX);
  index->SetHidden(true);
  return index;
}

// An index that received no columns is dropped here, and the unique_ptr frees it. For a base table
// the page size is settled before the index joins the list; other virtual tables skip that step.
void AddIndexToTable(TQLXVirtualTable& table, std::unique_ptr<TQLXIndex> index) {
  if (index->IndexColumns().Count() == 0) return;
  if (auto* base = dynamic_cast<TQLXBaseTable*>(&table)) base->EnsureIndexPageSizeFits(*index);
  AddMember(table.Indexes(), std::move(index));
}

}  // namespace

// ----- Shape tests -----------------------------------------------------------------

bool TQLXCatalog::QueryHasNoFrom(const TQLXExprToken& query) {
  return FromCount(query) == 0;
}

bool TQLXCatalog::QueryHasInto(const TQLXExprToken& query) {
  return query.Item(qiInto) != nullptr;
}

bool TQLXCatalog::QueryHasGroupBy(const TQLXExprToken& query) {
  return ListClause(query, qiGroupBy) != nullptr;
}

bool TQLXCatalog::QueryHasOrderBy(const TQLXExprToken& query) {
  return ListClause(query, qiOrderBy) != nullptr;
}

// Narrower than SetOperatorComparesRows: EXCEPT ALL and INTERSECT ALL compare rows but keep
// duplicates, so they do not count here. Only this query's operator and the one on the next
// operand are looked at, not the rest of the chain.
bool TQLXCatalog::QueryNeedsDistinct(const TQLXExprToken& query) {
  constexpr auto removesDuplicates = [](TQLXOperationId op) {
    return op == clExcept || op == clIntersect || op == clUnion;
  };
  return IsDistinctList(query) || removesDuplicates(SetOperatorOf(&query)) ||
         removesDuplicates(SetOperatorOf(query.Item(qiSetOperand)));
}

bool TQLXCatalog::QueryHasSetOperand(const TQLXExprToken& query) {
  return query.Item(qiSetOperand) != nullptr;
}

bool TQLXCatalog::QueryIsSetOperation(const TQLXExprToken& query) {
  return IsSetOperator(SetOperatorOf(&query));
}

// True when at least one item holds an aggregate and no item without one reads a column. COUNT(*),
// 5 passes because a constant does no harm; MAX(a), b fails at b; a list of constants alone gives
// false, since nothing in it aggregates.
bool TQLXCatalog::QueryHasOnlyAggregates(const TQLXExprToken& query) {
  const TQLXExprToken* list = SelectList(query);
  bool anyAggregate = false;
  for (Int32 i = 0; list && i < list->Count(); ++i) {
    const TQLXExprToken* expr = ExpressionOf(list->Item(i));
    if (ExprContainsAggregate(expr))
      anyAggregate = true;
    else if (ExprContainsColumnRef(expr))
      return false;
  }
  return anyAggregate;
}

// Options fill the slots from qiFirstOption to the end of the query node, and a slot may be empty,
// hence the null test on each.
bool TQLXCatalog::QueryHasRange(const TQLXExprToken& query) {
  for (Int32 i = qiFirstOption; i < query.Count(); ++i)
    if (const TQLXExprToken* option = query.Item(i); option && option->Op == clRange) return true;
  return false;
}

// Accepts one select item over one FROM item: COUNT(*), or MIN or MAX of a plain column for which
// the base table has an index. COUNT of a named column is refused, as is an expression inside MIN
// or MAX. A correlated subquery in the condition rules out the rest.
bool TQLXCatalog::QueryIsIndexAggregate(const TQLXExprToken& query) {
  if (SelectCount(query) != 1 || FromCount(query) != 1) return false;
  const TQLXExprToken* call = ExpressionOf(SelectList(query)->Item(FirstItem));
  if (!call || call->Kind != nkFunction) return false;
  const TQLXExprToken* argument = call->Item(fiArgument);
  if (!IsColumnRef(argument)) return false;
  if (call->Op == fnCount) {
    if (argument->Name != "*") return false;
  } else if (call->Op == fnMax || call->Op == fnMin) {
    // Follows updatable views, so MIN or MAX over a view can be answered by an index of the table
    // behind it.
    const TQLXVirtualTable* base = GetBaseQueryTable(query, true);
    if (!base || base->Indexes().FindIndexForColumns(*argument) < 0) return false;
  } else {
    return false;
  }
  return !WhereHasCorrelatedSubquery(query);
}

// ----- Base table --------------------------------------------------------------------

TQLXCatalog& TQLXCatalog::CatalogOfFromItem(const TQLXExprToken& item) {
  if (item.DatabaseName.empty()) return *this;
  // The databases this catalog's database is listed with.
  const TQLXDatabaseContainer* own = GetDatabase();
  // A database finds its siblings through the list that owns it. A catalog whose database stands
  // in no such list can only resolve names in itself, so a named database is reported as missing.
  const auto* databases = own ? dynamic_cast<const TQLXConfigObjects*>(own->Owner()) : nullptr;
  if (!databases)
    throw EQLXException(ecDoesNotExist,
                        FormatText("The %s %s does not exist", {"database", item.DatabaseName}));
  // The result is used without a null test, so this lookup depends on the true argument turning an
  // unknown name into an error.
  const auto* database =
      static_cast<const TQLXDatabaseContainer*>(databases->FindByName(item.DatabaseName, true));
  if (database->Catalog() == this) return *this;
  auto* other = dynamic_cast<TQLXCatalog*>(database->Catalog());
  if (!other) database->RaiseMetadataError("The catalog was not read properly", 0, 0);
  return *other;
}

TQLXVirtualTable* TQLXCatalog::FromItemTable(const TQLXExprToken& item) {
  TQLXSchema* schema = FindSchemaOfToken(item, true);
  return FindTableOrView(*schema, item.Name, true, true, nullptr);
}

// Returns the table of the first FROM item, or null without one. With followViews it goes on
// through updatable views: for a view v2 over a view v1 over a table t it returns t. A view that
// is not updatable ends the walk and is itself returned.
TQLXVirtualTable* TQLXCatalog::GetBaseQueryTable(const TQLXExprToken& query, bool followViews) {
  const TQLXExprToken* item = FirstFromItem(query);
  if (!item) return nullptr;
  TQLXCatalog& catalog = CatalogOfFromItem(*item);
  // The whole query moves to the other catalog because FromItemTable searches only the schemas of
  // the catalog it runs in. The item names that same database again there, CatalogOfFromItem then
  // answers with the catalog itself, and the hand-over happens once.
  if (&catalog != this) return catalog.GetBaseQueryTable(query, followViews);
  TQLXVirtualTable* table = FromItemTable(*item);
  auto* view = dynamic_cast<TQLXView*>(table);
  if (!followViews || !view) return table;
  // Stays alive through the recursive call below, so the count matches the number of views
  // currently being followed.
  ViewNestingScope nesting(*view);
  // Preparing comes before Updateable() and the definition's root are read, since both tests below
  // depend on the analysed definition.
  view->Prepare();
  const TQLXExprToken* definition = view->Definition().Root();
  if (!view->Updateable() || !definition) return view;
  return CatalogOfView(*view, *this)->GetBaseQueryTable(*definition, true);
}

// ----- Sensitivity -------------------------------------------------------------------

bool TQLXCatalog::OrderMatchesIndex(const TQLXExprToken& query, const TQLXColumns& tableColumns,
                                    const TQLXExprToken* items, const TQLXIndex& index) {
  const TQLXIndexColumns& indexColumns = index.IndexColumns();
  // Compares the entries with the index columns one by one from the first, so the index may have
  // more columns than the list. ORDER BY a fits an index on (a, b), while ORDER BY a, b does not
  // fit an index on (a) and fails at i = 1. An empty or missing list fits every index.
  for (Int32 i = 0; items && i < items->Count(); ++i) {
    const TQLXExprToken* entry = items->Item(i);
    const TQLXExprToken* selectItem = entry ? SelectItemOfEntry(query, *entry) : nullptr;
    const TQLXExprToken* expr = ExpressionOf(selectItem);
    if (!IsColumnRef(expr) || i >= indexColumns.Count()) return false;
    const std::string& name = ColumnRefName(*expr);
    const TQLXIndexColumn& indexColumn = *indexColumns.GetItem(i);
    const TQLXColumn* keyColumn = indexColumn.FindColumn();
    if (!keyColumn || !TextEquals(keyColumn->Name(), name)) return false;
    // With a COLLATE clause the entry's own collation must be the index column's; without one the
    // table column's collation is compared. Rows sorted under another collation could stand in a
    // different order than the index gives.
    if (const TQLXExprToken* collation = CollationOfEntry(*entry)) {
      if (collation->Collation != indexColumn.Collation()) return false;
    } else {
      const auto* column = static_cast<const TQLXColumn*>(tableColumns.FindByName(name, false));
      if (!column || column->Collation() != indexColumn.Collation()) return false;
    }
    // Each direction must agree as it stands. An index on a ascending is not accepted for ORDER BY
    // a DESC by reading it backwards.
    if (EntryIsDescending(*entry) != indexColumn.Descending()) return false;
  }
  return true;
}

// Tells whether a live cursor on the base table can serve the query. On true, indexPosition is the
// position in the base table's Indexes() of the index that gives the row order; on false it is -1.
// Finding the base table can itself raise an error, for example when views are nested too deep.
bool TQLXCatalog::CanBeSensitive(const TQLXExprToken& query, Int32& indexPosition) {
  indexPosition = -1;
  TQLXVirtualTable* base = GetBaseQueryTable(query, true);
  if (!base) return false;
  if (QueryIsSetOperation(query) || FromCount(query) != 1 || QueryHasGroupBy(query) ||
      QueryHasSetOperand(query))
    return false;
  const TQLXExprToken* list = SelectList(query);
  // A live cursor feeds IN by the value of its first column.
  if ((query.Op == clCorrelated || query.Op == clSubquery) && query.Parent() &&
      (query.Parent()->Op == opIn || query.Parent()->Op == opNotIn) &&
      !IsColumnRef(ExpressionOf(list ? list->Item(FirstItem) : nullptr)))
    return false;
  const TQLXIndexes& indexes = base->Indexes();
  // DISTINCT is free only over exactly the primary key, whose rows are
  // distinct already.
  Int32 distinctPosition = -1;
  if (IsDistinctList(query)) {
    for (Int32 i = 0; i < indexes.Count() && distinctPosition < 0; ++i) {
      const TQLXIndex& index = *indexes.GetItem(i);
      // The equal column counts turn the prefix match of OrderMatchesIndex into a match of the
      // whole key. The order counts too: for a key on (a, b), DISTINCT a, b passes and DISTINCT b,
      // a does not.
      if (index.IndexType() == INDEX_TYPE_PRIMARY_KEY &&
          index.IndexColumns().Count() == SelectCount(query) &&
          OrderMatchesIndex(query, base->Columns(), list, index))
        distinctPosition = i;
    }
    if (distinctPosition < 0) return false;
  }
  for (Int32 i = 0; list && i < list->Count(); ++i) {
    const TQLXExprToken* expr = ExpressionOf(list->Item(i));
    if (ExprContainsAggregate(expr) || ExprRefersToOtherTable(expr)) return false;
  }
  // This also searches the terms moved to the FROM item, which the test of the WHERE slot below
  // cannot see.
  if (WhereHasCorrelatedSubquery(query)) return false;
  // A condition left in WHERE is tested as result rows are made, which a
  // live cursor never does.
  if (const TQLXExprToken* where = query.Item(qiWhere); where && where->Count() > 0) return false;

  // The first index that fits wins, and it takes precedence over the key found for DISTINCT. Text
  // indexes are passed over. When no index gives the wanted order the rows would have to be
  // sorted, so the cursor cannot be live.
  if (const TQLXExprToken* orderBy = ListClause(query, qiOrderBy)) {
    for (Int32 i = 0; i < indexes.Count(); ++i) {
      const TQLXIndex& index = *indexes.GetItem(i);
      if (index.IndexType() != INDEX_TYPE_TEXT &&
          OrderMatchesIndex(query, base->Columns(), orderBy, index)) {
        indexPosition = i;
        return true;
      }
    }
    return false;
  }
  if (distinctPosition >= 0) {
    indexPosition = distinctPosition;
  } else {
    const Int32 primaryKey = indexes.FindIndexOfType(INDEX_TYPE_PRIMARY_KEY);
    indexPosition = primaryKey >= 0 ? primaryKey : 0;
  }
  return true;
}

// ----- Result tables and views -----------------------------------------------------

void TQLXCatalog::AddResultIndex(TQLXVirtualTable& table, const TQLXExprToken& query,
                                 const TQLXExprToken* list, const char* name, Int32 maxColumns) {
  // A null list stands for a clause the query does not have, so callers can pass ORDER BY on
  // without testing it.
  if (!list) return;
  Int32 count = 0;
  for (Int32 i = 0; i < list->Count(); ++i)
    if (const TQLXExprToken* entry = list->Item(i); entry && !entry->Hidden) ++count;
  // Hidden entries are not counted because they are not added below either. The limit is checked
  // before the index is created.
  if (count > maxColumns)
    throw EQLXException(ecMaximumReached,
                        FormatText("The maximum number of %ss in the %s %s has been reached (%s)",
                                   {"column", "index", name, Int32ToStr(maxColumns)}));
  std::unique_ptr<TQLXIndex> index = NewHiddenIndex(table, name);
  for (Int32 i = 0; i < list->Count(); ++i) {
    const TQLXExprToken* entry = list->Item(i);
    if (!entry || entry->Hidden) continue;
    // Select item k is the table's column k + 1, after the row id.
    const Int32 position = SelectItemPosition(query, SelectItemOfEntry(query, *entry));
    // Entries that lead to no select item come back as -1 and are left out. For SELECT a, b ORDER
    // BY b the item sits at position 1, so the index gets the table's column 2.
    if (position < 0 || position + 1 >= table.Columns().Count()) continue;
    AddIndexColumn(*index, table.Columns().GetItem(position + 1), CollationOfEntry(*entry),
                   EntryIsDescending(*entry));
  }
  AddIndexToTable(table, std::move(index));
}

// Gives a result without its own ordering the order of the base table's key, as far as the select
// list shows it. The key is the primary key, or the first index when there is none.
void TQLXCatalog::AddDefaultOrderIndex(TQLXVirtualTable& table, const TQLXExprToken& query) {
  std::unique_ptr<TQLXIndex> index = NewHiddenIndex(table, ORDER_BY_INDEX_NAME);
  const TQLXVirtualTable* base = GetBaseQueryTable(query, true);
  const TQLXIndex* key = nullptr;
  if (base && base->Indexes().Count() > 0) {
    const Int32 primaryKey = base->Indexes().FindIndexOfType(INDEX_TYPE_PRIMARY_KEY);
    key = base->Indexes().GetItem(primaryKey >= 0 ? primaryKey : 0);
  }
  const TQLXExprToken* list = SelectList(query);
  const TQLXExprToken* first = FirstFromItem(query);
  // The outer loop runs over the select list, so the new index follows that order and not the
  // key's: for a key on (a, b) and SELECT b, a it becomes (b, a). Only visible columns bound to
  // the first FROM item take part, because the key belongs to that table.
  for (Int32 i = 0; key && list && i < list->Count(); ++i) {
    const TQLXExprToken* item = list->Item(i);
    const TQLXExprToken* expr = ExpressionOf(item);
    if (!item || item->Hidden || !IsColumnRef(expr) || expr->Binding != first ||
        i + 1 >= table.Columns().Count())
      continue;
    const TQLXIndexColumns& keyColumns = key->IndexColumns();
    for (Int32 k = 0; k < keyColumns.Count(); ++k) {
      const TQLXColumn* keyColumn = keyColumns.GetItem(k)->FindColumn();
      if (!keyColumn || !TextEquals(keyColumn->Name(), ColumnRefName(*expr))) continue;
      AddIndexColumn(*index, table.Columns().GetItem(i + 1), nullptr,
                     keyColumns.GetItem(k)->Descending());
      break;
    }
  }
  // Without the key in the select list the rows keep the order they came in.
  if (index->IndexColumns().Count() == 0)
    AddIndexColumn(*index, table.Columns().GetItem(0), nullptr, false);
  AddIndexToTable(table, std::move(index));
}

// Builds the columns first and the hidden indexes after them, since the indexes point at columns
// by position. The row id takes column 0, and that is where the shift by one in AddResultIndex and
// AddDefaultOrderIndex comes from.
void TQLXCatalog::BuildResultTable(const TQLXExprToken& query, TQLXVirtualTable& table,
                                   bool originNames, bool ensurePrimaryKey) {
  table.AddRowIDColumn();
  const TQLXExprToken* list = SelectList(query);
  const TQLXExprToken* first = FirstFromItem(query);
  for (Int32 i = 0; list && i < list->Count(); ++i) {
    const TQLXExprToken* item = list->Item(i);
    if (!item) continue;
    const TQLXExprToken* expr = ExpressionOf(item);
    std::unique_ptr<TQLXColumn> column = NewMemberOf<TQLXColumn>(table.Columns());
    column->SetName(item->CorrelationName);
    if (IsColumnRef(expr)) column->SetDescription(expr->Description);
    TakeItemType(*column, *item);
    column->SetHidden(item->Hidden);
    if (originNames && IsColumnRef(expr)) {
      // A column reference without a binding is taken to come from the first FROM item.
      const TQLXExprToken* from = expr->Binding ? expr->Binding : first;
      if (from)
        column->SetOriginName(BuildQualifiedName(from->DatabaseName, from->Qualifier, from->Name,
                                                 expr->Name, DEFAULT_SCHEMA_NAME));
    }
    column->ResolveKeyFlags();
    AddMember(table.Columns(), std::move(column));
  }

  const TQLXExprToken* orderBy = ListClause(query, qiOrderBy);
  // A grouped result gets its grouping index first, and an ordering or distinct index only when
  // asked for. Without grouping, the default order index is added only if there is neither ORDER
  // BY nor any comparing of rows.
  if (const TQLXExprToken* groupBy = ListClause(query, qiGroupBy)) {
    AddResultIndex(table, query, groupBy, GROUP_BY_INDEX_NAME, MAX_RESULT_ORDER_COLUMNS);
    AddResultIndex(table, query, orderBy, ORDER_BY_INDEX_NAME, MAX_RESULT_ORDER_COLUMNS);
    if (IsDistinctList(query) || SetOperationComparesRows(query))
      AddResultIndex(table, query, list, DISTINCT_INDEX_NAME, MAX_RESULT_DISTINCT_COLUMNS);
  } else {
    const bool distinct = IsDistinctList(query) || SetOperationComparesRows(query);
    if (distinct)
      AddResultIndex(table, query, list, DISTINCT_INDEX_NAME, MAX_RESULT_DISTINCT_COLUMNS);
    if (orderBy)
      AddResultIndex(table, query, orderBy, ORDER_BY_INDEX_NAME, MAX_RESULT_ORDER_COLUMNS);
    else if (!distinct)
      AddDefaultOrderIndex(table, query);
  }

  if (auto* base = dynamic_cast<TQLXBaseTable*>(&table); base && ensurePrimaryKey)
    base->EnsurePrimaryKey();
  table.Validate();
}

void TQLXCatalog::BuildViewColumns(const TQLXExprToken& query, TQLXView& view) {
  view.AddRowIDColumn();
  // Views are not followed here: a view's columns name as origin the object written in FROM, even
  // if that is a view itself. That is why the lookup below uses expr->Name and not the column
  // behind an updatable view.
  TQLXVirtualTable* base = GetBaseQueryTable(query, false);
  // A base table outside the Default schema is named with its schema.
  std::string originPrefix = base ? base->Name() + "." : std::string();
  const auto* baseList = base ? dynamic_cast<const TQLXConfigObjects*>(base->Owner()) : nullptr;
  // Climbs from the table to its list and from there to the schema. For a table T in a schema S
  // the prefix becomes S.T. and in the default schema just T. with the column name appended later.
  if (const auto* schema = baseList ? dynamic_cast<const TQLXSchema*>(baseList->Owner()) : nullptr;
      schema && schema != DefaultSchema())
    originPrefix = schema->Name() + "." + originPrefix;

  TQLXColumns& columns = view.Columns();
  const TQLXExprToken* list = SelectList(query);
  for (Int32 i = 0; list && i < list->Count(); ++i) {
    const TQLXExprToken* item = list->Item(i);
    if (!item) continue;
    const TQLXExprToken* expr = ExpressionOf(item);
    std::unique_ptr<TQLXColumn> column = NewMemberOf<TQLXColumn>(columns);
    column->SetName(item->CorrelationName);
    column->SetHidden(item->Hidden);
    if (IsColumnRef(expr) && base) {
      const auto* baseColumn =
          static_cast<const TQLXColumn*>(base->Columns().FindByName(expr->Name, true));
      // A hidden base column gets no view column; the one just created is freed as the unique_ptr
      // goes out of scope.
      if (baseColumn->Hidden()) continue;
      TakeColumnType(*column, *baseColumn);
      column->SetOriginName(originPrefix + baseColumn->Name());
      column->ResolveKeyFlags();
    } else {
      TakeItemType(*column, *item);
    }
    AddMember(columns, std::move(column));
  }
  view.Validate();
}

// Numbers the computed columns of an updatable view after those of the base table. If the base
// table's Columns().Count() is 5 and the view selects a, a * 2 AS d, b + 1 AS e, then d gets 5 and
// e gets 6, and counter is left at 7. For a view that is not updatable, counter is not touched.
void TQLXCatalog::NumberViewColumns(TQLXView& view, Int32& counter) {
  if (!view.Updateable()) return;
  const TQLXExprToken* definition = view.Definition().Root();
  if (!definition) return;
  const TQLXVirtualTable* base = GetBaseQueryTable(*definition, true);
  if (!base) return;
  counter = base->Columns().Count();
  const TQLXExprToken* list = SelectList(*definition);
  for (Int32 i = 0; list && i < list->Count(); ++i) {
    const TQLXExprToken* item = list->Item(i);
    if (!item || item->Hidden || IsColumnRef(ExpressionOf(item))) continue;
    if (auto* column =
            static_cast<TQLXColumn*>(view.Columns().FindByName(item->CorrelationName, false)))
      column->SetViewColumnNumber(counter++);
  }
}

}  // namespace qlx
