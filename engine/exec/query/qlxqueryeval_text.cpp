// CONTAINS and its forms tested row by row. The filter layer answers them
// from the column's text index where it can; whatever it cannot (a search
// under OR with a scanned condition, a select item, a CASE, a join
// condition) comes here, and must find the same rows the index would.
#include <memory>
#include <string>

#include "qlxcolumn.h"
#include "qlxexpr.h"
#include "qlxindex.h"
#include "qlxlocalvalues.h"
#include "qlxqueryeval.h"
#include "qlxstrutil.h"
#include "qlxtable.h"

namespace qlx {

namespace {

// Where a column's value stands in the rows the evaluator reads.
Int32 RowNumberOfColumn(const TQLXColumn& column) {
  return column.ViewColumnNumber() >= 0 ? column.ViewColumnNumber() : column.IndexInOwner();
}

// The base table that owns column; nil for a column of a view or a result.
TQLXBaseTable* BaseTableOf(const TQLXColumn& column) {
  TQLXColumns* columns = column.OwnerColumns();
  return columns != nullptr ? dynamic_cast<TQLXBaseTable*>(columns->Owner()) : nullptr;
}

}  // namespace

void TQLXQueryEvaluator::EvaluateContainsAll(TQLXExprToken& column, TQLXExprToken& search,
                                             TQLXExprToken& predicate) {
  StoreBoolean(ValueOf(predicate), ContainsWords(column, search, true));
}

void TQLXQueryEvaluator::EvaluateContainsAny(TQLXExprToken& column, TQLXExprToken& search,
                                             TQLXExprToken& predicate) {
  StoreBoolean(ValueOf(predicate), ContainsWords(column, search, false));
}

bool TQLXQueryEvaluator::ContainsWords(const TQLXExprToken& column, const TQLXExprToken& search,
                                       bool all) {
  TQLXVirtualTable* table = FindTableForToken(column);
  if (table == nullptr) return false;
  auto* named = static_cast<TQLXColumn*>(table->Columns().FindByName(column.Name, true));
  TQLXColumn* origin = named->GetOriginColumn();
  TQLXBaseTable* base = origin != nullptr ? BaseTableOf(*origin) : nullptr;
  if (base == nullptr) return false;
  // The index is looked up by the base column's name, under the collation
  // the compiler matched it with.
  TQLXExprToken probe(nkColumn, opNone);
  probe.Name = origin->Name();
  probe.Collation = column.Collation;
  const Int32 found = base->Indexes().FindTextIndex(probe);
  if (found < 0) return false;
  const TQLXIndex& index = *base->Indexes().GetItem(found);

  const TQLXValue* searchValue = search.Value();
  const std::string searchText =
      searchValue != nullptr && !searchValue->IsNull() ? searchValue->GetAsString() : std::string();
  const std::unique_ptr<TQLXWordList> searchWords = index.GetWords(searchText, true);
  if (searchWords->Count() == 0) return false;

  // The column's text as the index took it: through the index's text
  // filter when the row names a filter type.
  const TQLXValue* value = column.Value();
  std::string text = value != nullptr && !value->IsNull() ? value->GetAsString() : std::string();
  if (TQLXColumn* filterColumn = index.GetFilterTypeColumn();
      filterColumn != nullptr && column.Number == RowNumberOfColumn(*origin)) {
    // The filter type is read from the same row as the column: a node that
    // differs from the column's only in the column it names.
    TQLXExprToken typeNode(column.Kind, opNone);
    typeNode.Binding = column.Binding;
    typeNode.Number = RowNumberOfColumn(*filterColumn);
    TQLXColumnReferenceValue typeValue(*this, typeNode, CharacterSet());
    const TQLXValue& filterType = typeValue.GetTargetValue();
    if (!filterType.IsNull()) text = index.FilterText(filterType.GetAsString(), text);
  }
  const std::unique_ptr<TQLXWordList> rowWords = index.GetWords(text, false);

  const bool lookup = searchWords->SearchesByLookup(column.Collation);
  for (Int32 i = 0; i < searchWords->Count(); ++i) {
    const bool matched = rowWords->MatchesSearchWord(searchWords->Word(i), lookup);
    if (matched != all) return matched;
  }
  return all;
}

}  // namespace qlx
