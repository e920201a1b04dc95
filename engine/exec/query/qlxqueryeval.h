// TQLXQueryEvaluator: the local evaluator with what the query room adds to
// it: the values of queries nested in expressions (a set operand runs its own
// query manager, a sub-query its result cursor) and of FROM items (a cursor
// over the item's table, rows/qlxcursorvalue.h), and the evaluation of
// sub-queries, IN and EXISTS over them. The statement room's evaluator
// derives from it (stmt/qlxstmteval.h).
//
// Thread safety: one session's thread.
#pragma once

#include <memory>

#include "qlxlocaleval.h"

namespace qlx {

class TQLXVirtualTable;

class TQLXQueryEvaluator : public TQLXLocalExprEvaluator {
 public:
  using TQLXLocalExprEvaluator::TQLXLocalExprEvaluator;

  // Opens (later refreshes) the FROM item's cursor and reads its first row.
  void EvaluateTableReference(TQLXExprToken& node) override;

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
  // CONTAINS (every search word) and CONTAINS ANY (some search word) over
  // the current row: the words of the column's text and of the search text
  // come from the column's text index (through views, the base column's),
  // as the index made its keys, filter type included, and a search word
  // matches as the index would find it (TQLXWordList::SearchesByLookup), so
  // that a row is TRUE here exactly when an index search finds it. FALSE
  // without a text index, without search words, or for a view column with
  // no base-table origin; a column the table lacks raises 401.
  void EvaluateContainsAll(TQLXExprToken& column, TQLXExprToken& search,
                           TQLXExprToken& predicate) override;
  void EvaluateContainsAny(TQLXExprToken& column, TQLXExprToken& search,
                           TQLXExprToken& predicate) override;

 protected:
  // Nested queries and FROM items; every other node as the local evaluator.
  std::unique_ptr<TQLXValue> CreateLocalValue(const TQLXExprToken& node) override;

 private:
  // A set operand's or a sub-query's value; nil for any other query.
  std::unique_ptr<TQLXValue> CreateQueryValue(const TQLXExprToken& node);
  bool ContainsWords(const TQLXExprToken& column, const TQLXExprToken& search, bool all);
};

}  // namespace qlx
