// Routines over parse trees shared by the expression holders, the validater,
// the optimiser, the builder and the query executor: deep copy with
// re-linking, structural comparison, operator rewrites (mirroring, negation,
// NOT removal), searches for kinds of node, navigation to enclosing nodes and
// the analysis and rewriting of a query's join graph.
//
// Stateless; a tree is used by one thread at a time. Copy, compare and
// re-linking walk iteratively, so they handle trees of any depth; the
// searches recurse to the depth of the SQL text's nesting, which the parser
// bounds.
#pragma once

#include "qlxexpr.h"

namespace qlx {

// ----- Copy, free, compare -------------------------------------------------

// Nil for nil; otherwise CopyNodes and RelinkCopy. The copy's root has no
// Parent until it is attached somewhere.
TQLXExprTokenPtr CopyTree(const TQLXExprToken* node);
// A node-by-node copy: Value is not copied; Filter, Binding and JoinedTable
// still point where the source's do; Source of each new node is the node it
// was copied from.
TQLXExprTokenPtr CopyNodes(const TQLXExprToken* node);
// After CopyNodes: every Binding or JoinedTable inside the copy that points
// at a select item or table reference of the source tree that was copied
// points at that node's copy. Nothing outside the copy is touched.
void RelinkCopy(TQLXExprToken* node);
// In node's subtree, a Binding or JoinedTable equal to oldNode becomes
// newNode. Without oldNode and newNode it is RelinkCopy.
void RelinkNode(TQLXExprToken* node, const TQLXExprToken* oldNode, TQLXExprToken* newNode);
// Frees the tree the variable holds (nothing when nil) and sets it to nil.
void FreeTree(TQLXExprTokenPtr& variable);

// Both nil: true; one nil: false; else NodesEqual.
bool TreesEqual(const TQLXExprToken* a, const TQLXExprToken* b);
// Structural equality: children, counts and every item slot (nil against
// present differs), each node by Equals with constant text compared.
bool NodesEqual(const TQLXExprToken& a, const TQLXExprToken& b);

// ----- Operators -----------------------------------------------------------

void SwapOperands(TQLXExprToken& node);
// The comparison for swapped operands: >= and <=, > and < exchange.
void MirrorComparison(TQLXExprToken& node);
// a < b becomes b > a.
void MirrorAndSwap(TQLXExprToken& node);
// MirrorAndSwap on every binary comparison reached through binary and unary
// operators.
void MirrorComparisons(TQLXExprToken* node);
// left AND right, typed as left: conditions put together on one join link.
TQLXExprTokenPtr AndOf(TQLXExprTokenPtr left, TQLXExprTokenPtr right);
// AND and OR exchange; a comparison becomes its opposite (= and <>, >= and
// <, > and <=).
void NegateOperator(TQLXExprToken& node);
// Each predicate becomes its negated twin (BETWEEN / NOT BETWEEN, ...).
void NegatePredicate(TQLXExprToken& node);
// a takes b's place under b's parent and b takes a's under a's parent; each
// sits in a Left, Right or item slot.
void ExchangeNodes(TQLXExprToken& a, TQLXExprToken& b);
// Pushes every NOT of a validated condition down to the comparisons and
// predicates (De Morgan); NOT nodes are freed. The result takes the node's
// place; its Parent is the node's former parent.
TQLXExprTokenPtr RemoveNots(TQLXExprTokenPtr node, bool negate);

// ----- Optimisation levels -------------------------------------------------

Int32 CombineLevels(Int32 a, Int32 b);
Int32 CombinePredicateLevels(Int32 leftLevel, bool leftPartial, Int32 rightLevel,
                             bool rightPartial);

// ----- Searches ------------------------------------------------------------
// Each walks binary nodes through Left and Right, unary nodes through Left,
// and predicates, function calls and row values through their items; other
// kinds (subqueries among them) are not entered unless said. Nil gives false.

// The nodes these searches have tested on the calling thread so far: one
// increment per node, kept per thread so that sessions never share it.
// Tests read it around a step to see that the step's searches grow in
// proportion to the tree rather than search it afresh at every level.
UInt64 ExprSearchSteps();

bool ExprContainsColumnRef(const TQLXExprToken* node);
// A column node numbered number or higher.
bool ExprContainsColumnFrom(const TQLXExprToken* node, Int32 number);
bool ExprContainsSelectColumnRef(const TQLXExprToken* node);
bool ExprContainsUserFunction(const TQLXExprToken* node);
bool ExprContainsAggregate(const TQLXExprToken* node);
bool ExprContainsSubquery(const TQLXExprToken* node);
bool ExprContainsCorrelatedSubquery(const TQLXExprToken* node);
// A condition with one answer for every row a query walks: it reads no
// column (of a table, an outer query, a trigger row or a select item) and
// holds no correlated subquery, so it is decided once per run.
bool ExprIsRunConstant(const TQLXExprToken* node);
// A column reference bound to other than the first FROM item of its query.
bool ExprRefersToOtherTable(const TQLXExprToken* node);
// A dynamic parameter bound to an IN or INOUT routine parameter; a query
// node is searched in its derived tables, FROM condition lists, WHERE and
// HAVING.
bool ExprContainsInputParameterRef(const TQLXExprToken* node);
// A column reference, or a row value of column references only.
bool ExprIsColumnRefs(const TQLXExprToken* node);

// ----- Navigation ----------------------------------------------------------

TQLXExprToken* EnclosingQuery(const TQLXExprToken* node);
// The nearest enclosing query that is not the right operand of a set
// operation.
TQLXExprToken* EnclosingLeadQuery(const TQLXExprToken* node);
// Climbs out of subqueries, set operands and derived tables.
TQLXExprToken* OutermostQuery(const TQLXExprToken* node);
// The nearest enclosing function, procedure or script root.
TQLXExprToken* EnclosingRoutine(const TQLXExprToken* node);
TQLXExprToken* EnclosingBlock(const TQLXExprToken* node);
// The operand that stands first in the text; error messages about an
// operator point at it.
TQLXExprToken* ExprFirstOperandToken(TQLXExprToken* node);
// The first column reference in tree order that stands strictly after
// `after` in the text (any, when after is nil); nil when none.
TQLXExprToken* NextColumnRef(TQLXExprToken* expr, const TQLXExprToken* after);

// ----- Query tests ---------------------------------------------------------

bool QueryHasSeveralTables(const TQLXExprToken& query);
bool QueryHasWhereOrJoin(const TQLXExprToken& query);
bool QueryHasNoJoinOptimize(const TQLXExprToken& query);
bool QueryHasJoinOptimizeCosts(const TQLXExprToken& query);
// Columns of two FROM items of the expression's own query combined other
// than through a plain comparison that stands as a condition (a comparison
// that is an operand, as in (t.x = u.y) IS NULL, combines them too).
bool ExprMixesTables(const TQLXExprToken* expr);
bool ExprRefersToTable(const TQLXExprToken* condition, const TQLXExprToken* table);
// ExprRefersToTable holds for some item of node.
bool ItemsReferToTable(const TQLXExprToken* node, const TQLXExprToken* table);

// ----- Join graph ----------------------------------------------------------

void NumberFromItems(TQLXExprToken& query, bool withJoins);
// The first FROM item whose join list joins table with op.
TQLXExprToken* FindJoinSource(const TQLXExprToken& query, TQLXOperationId op,
                              const TQLXExprToken* table);
bool IsInnerJoined(const TQLXExprToken& query, const TQLXExprToken* table);
bool IsJoinedThrough(const TQLXExprToken& query, TQLXOperationId op, const TQLXExprToken* table);
// Whether an INNER join is part of the inner side of an outer join above it,
// written after it: its conditions belong to that side alone.
bool IsWithinOuterJoinedSide(const TQLXExprToken& query, const TQLXExprToken& join);
// Hangs the comma links left below an outer join's inner side on the root
// of their tree.
void HoistCommaLinksOutOfOuterSides(TQLXExprToken& query);
bool TableJoinedElsewhere(const TQLXExprToken& query, const TQLXExprToken* join,
                          const TQLXExprToken* table);
Int32 JoinInsertPosition(const TQLXExprToken& fromItem, const TQLXExprToken& join);
bool JoinOrderValid(const TQLXExprToken& query, const TQLXExprToken& fromItem,
                    const TQLXExprToken& join);
bool JoinOrderAllValid(const TQLXExprToken& query);
// With shift, b moves to stand just before a; else a and b exchange places.
void MoveFromItem(TQLXExprToken& query, TQLXExprToken* a, TQLXExprToken* b, bool shift);
// Makes table the root of its join chain (op 132 INNER or 139 RIGHT); false
// when nothing joins it.
bool ReverseJoin(TQLXExprToken& query, TQLXOperationId op, TQLXExprToken* table, bool keepPosition);

}  // namespace qlx
