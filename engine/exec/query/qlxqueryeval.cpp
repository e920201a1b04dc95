/*
 * Gives nested queries and FROM items their value objects and evaluates them. CreateLocalValue
 * picks the value class by node kind; preparation then readies a nested query through that value,
 * and evaluation runs it or opens the item's cursor. IN and EXISTS read their answer from the
 * sub-query's result, and FindTableForToken leads from a column node to its table. The value
 * hanging on the node is the state these steps share, so it has to exist before they can act on
 * it.
 */
#include "qlxqueryeval.h"

#include "qlxcatalog.h"
#include "qlxcursorvalue.h"
#include "qlxlocaldbmgr.h"
#include "qlxqueryvalue.h"

namespace qlx {

namespace {

TQLXQueryValue* SubqueryValue(const TQLXExprToken& subQuery) {
  return dynamic_cast<TQLXQueryValue*>(subQuery.Value());
}

}  // namespace

std::unique_ptr<TQLXValue> TQLXQueryEvaluator::CreateQueryValue(const TQLXExprToken& node) {
  if (!IsNestedQueryNode(node)) return nullptr;
  // The value runs the node's own query; it is bound to that node for life.
  auto& query = const_cast<TQLXExprToken&>(node);
  if (IsSetOperandQueryNode(node))
    return std::make_unique<TQLXQueryManagerValue>(*this, query, CharacterSet());
  return std::make_unique<TQLXQueryValue>(*this, query, CharacterSet());
}

std::unique_ptr<TQLXValue> TQLXQueryEvaluator::CreateLocalValue(const TQLXExprToken& node) {
  // A query that is not nested gets null here and does not fall back to the base class.
  if (node.Kind == nkQuery) return CreateQueryValue(node);
  if (node.Kind == nkTableReference)
    return std::make_unique<TQLXCursorValue>(*this, const_cast<TQLXExprToken&>(node),
                                             CharacterSet());
  return TQLXLocalExprEvaluator::CreateLocalValue(node);
}

void TQLXQueryEvaluator::EvaluateTableReference(TQLXExprToken& node) {
  if (auto* value = dynamic_cast<TQLXCursorValue*>(node.Value())) value->Open();
}

void TQLXQueryEvaluator::PrepareTokenTree(TQLXExprToken& node) {
  if (node.Kind == nkQuery && IsNestedQueryNode(node)) {
    // The value must be made first: PrepareToken finds the nested query's manager through
    // node.Value().
    PrepareTokenValue(node);
    PrepareToken(node);
    return;
  }
  TQLXExprEvaluator::PrepareTokenTree(node);
}

void TQLXQueryEvaluator::PrepareToken(TQLXExprToken& node) {
  TQLXExprEvaluator::PrepareToken(node);
  if (node.Kind != nkQuery) return;
  if (auto* value = dynamic_cast<TQLXQueryManagerValue*>(node.Value())) value->PrepareOnce();
}

void TQLXQueryEvaluator::EvaluateQuery(TQLXExprToken& node) {
  if (auto* value = dynamic_cast<TQLXQueryManagerValue*>(node.Value())) value->Execute();
}

void TQLXQueryEvaluator::EvaluateInQuery(TQLXExprToken& tested, Int32 partialLength,
                                         TQLXExprToken& predicate, TQLXExprToken& subQuery) {
  TQLXValue& result = ValueOf(predicate);
  TQLXQueryValue* query = SubqueryValue(subQuery);
  // A result served unchanged with its value set made needs no execution
  // per outer row: the set answers.
  if (query == nullptr || !query->CanProbeWithoutExecuting()) Evaluate(subQuery);
  // No result to search counts as FALSE, not NULL.
  if (query == nullptr || query->ResultCursor() == nullptr) return StoreBoolean(result, false);
  query->PrepareLocate();
  TQLXValues& sought = query->LocateValues();
  if (tested.Kind == nkRowValue) {
    // Stops at the shorter side: (a, b) against two sought values fills 0 and 1.
    for (Int32 i = 0; i < tested.Count() && i < sought.Count(); ++i) {
      const TQLXExprToken* member = tested.Item(i);
      if (member != nullptr && member->Value() != nullptr) sought[i].Assign(*member->Value());
    }
  } else if (sought.Count() > 0) {
    sought[0].Assign(ValueOf(tested));
  }
  const bool ignoreCase = tested.IsCaseInsensitive();
  bool found = false;
  // ProbeSet returns whether it could answer at all and puts the answer in found; Locate searches
  // the result only when it could not.
  if (!query->ProbeSet(partialLength, ignoreCase, found))
    found = query->Locate(partialLength, ignoreCase);
  StoreBoolean(result, found);
}

// Unlike IN, this does not run the sub-query: it reads the result as it stands, and a missing one
// gives FALSE.
void TQLXQueryEvaluator::EvaluateExists(TQLXExprToken& subQuery, TQLXExprToken& function) {
  const TQLXQueryValue* query = SubqueryValue(subQuery);
  StoreBoolean(ValueOf(function),
               query != nullptr && query->ResultCursor() != nullptr && query->RowCount() > 0);
}

TQLXVirtualTable* TQLXQueryEvaluator::FindTableForToken(const TQLXExprToken& column) {
  const TQLXLocalEvaluatorContext* context = CurrentContext();
  const TQLXExprToken* from = column.Binding;
  if (from == nullptr || from->Kind != nkTableReference)
    return context != nullptr ? context->CurrentTable : nullptr;
  auto* database = context != nullptr
                       ? dynamic_cast<TQLXLocalDatabaseManager*>(context->CurrentDatabaseManager)
                       : nullptr;
  if (database == nullptr) return nullptr;
  TQLXCatalog& catalog = database->Catalog();
  // The true asks for an error on a missing schema, which is why the result is dereferenced
  // without a null test.
  TQLXSchema* schema = catalog.FindSchemaOfToken(*from, true);
  return catalog.FindTableOrView(*schema, from->Name, true, true, nullptr);
}

}  // namespace qlx
