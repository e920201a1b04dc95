/*
 * Copies, compares, searches and rewrites parse trees, and rearranges the join graph kept in a
 * query's FROM list. A node is owned by the Left, Right or item slot that holds it, while Parent,
 * Binding and JoinedTable are plain links; so a move takes the node out of its slot before putting
 * it elsewhere, and a copy has its links redirected in a second pass. Expression tests run through
 * one depth-first search, and navigation climbs the Parent links. In the join graph a FROM item
 * lists its joins, each pointing at another FROM item; turning a join round changes these lists
 * first and the FROM order after.
 */
#include "qlxexprtree.h"

#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qlxtype.h"

namespace qlx {

namespace {

// The kinds whose operands stand in the item list. A query is not among them, so ExprAny tests a
// subquery's node but does not descend into it.
bool IsOperandCarrier(const TQLXExprToken& node) {
  return node.Kind == nkPredicate || node.Kind == nkFunction || node.Kind == nkRowValue;
}

// Grows by one for each node ExprAny tests and is not reset, so the cost of one search is the
// difference of two readings taken on the same thread.
thread_local UInt64 searchSteps = 0;

// Depth-first search in tree order over the nodes the searches enter:
// binary operators (Left, Right), unary operators (Left), and predicates,
// function calls and row values (their items). The node itself is tested
// first.
template <typename Test>
bool ExprAny(const TQLXExprToken* node, const Test& test) {
  // An absent operand matches nothing, so callers can pass Left(), Right() or an empty item slot
  // without a check.
  if (node == nullptr) return false;
  ++searchSteps;
  // Testing before descending is what lets a test see a query node at all: the switch and the item
  // loop below both pass it by. Columns inside a subquery are therefore not found by a search of
  // the expression around it.
  if (test(*node)) return true;
  switch (node->Kind) {
    case nkBinaryOperator:
      return ExprAny(node->Left(), test) || ExprAny(node->Right(), test);
    case nkUnaryOperator:
      return ExprAny(node->Left(), test);
    default:
      break;
  }
  if (IsOperandCarrier(*node)) {
    for (Int32 i = 0; i < node->Count(); ++i) {
      if (ExprAny(node->Item(i), test)) return true;
    }
  }
  return false;
}

// Starts at the parent, so the node itself is not an answer even when it matches.
TQLXExprToken* NearestAncestor(const TQLXExprToken* node, bool (*match)(const TQLXExprToken&)) {
  if (node == nullptr) return nullptr;
  for (TQLXExprToken* p = node->Parent(); p != nullptr; p = p->Parent()) {
    if (match(*p)) return p;
  }
  return nullptr;
}

bool IsQuery(const TQLXExprToken& node) {
  return node.Kind == nkQuery;
}

// The query is the right operand of a set operation: its item 1 carries the
// set operator.
bool IsSetOperand(const TQLXExprToken& query) {
  const TQLXExprToken* setOperator = query.Item(qiSetOperator);
  // An empty slot and a node with opNone both mean that the query is no set operand.
  return setOperator != nullptr && setOperator->Op != opNone;
}

// Nil for a query without FROM, which the callers have to test.
TQLXExprToken* FromList(const TQLXExprToken& query) {
  return query.Item(qiFrom);
}

TQLXExprToken* JoinList(const TQLXExprToken* table) {
  return table != nullptr ? table->Item(tiJoins) : nullptr;
}

// The join list of a table reference, made when it is missing.
TQLXExprToken& EnsureJoinList(TQLXExprToken& table) {
  // The item list of a table may end before the join slot, so it is lengthened before the slot is
  // read or filled.
  if (table.Count() <= tiJoins) table.SetCount(tiJoins + 1);
  if (table.Item(tiJoins) == nullptr) {
    table.SetItem(tiJoins, std::make_unique<TQLXExprToken>(nkList, opNone));
  }
  return *table.Item(tiJoins);
}

// Answers -1 for a node that is not in the list. JoinOrderValid adds 1 to the answer and so starts
// at item 0 in that case.
Int32 IndexOfItem(const TQLXExprToken& list, const TQLXExprToken* node) {
  for (Int32 i = 0; i < list.Count(); ++i) {
    if (list.Item(i) == node) return i;
  }
  return -1;
}

// A strict order: two nodes at the same line and column do not stand before each other.
// NextColumnRef relies on this to step past the node it is given.
bool StandsBefore(const TQLXExprToken& a, const TQLXExprToken& b) {
  return a.Line < b.Line || (a.Line == b.Line && a.Column < b.Column);
}

// The slot of a node in its parent: Left, Right or an item.
TQLXExprTokenPtr TakeFromParent(TQLXExprToken& node, int& slot) {
  // REQUIRES: the node has a parent. The slot is -2 for Left, -1 for Right and the index from 0 up
  // for an item; PutIntoParent reads the same code back.
  TQLXExprToken* parent = node.Parent();
  if (parent->Left() == &node) {
    slot = -2;
    return parent->TakeLeft();
  }
  if (parent->Right() == &node) {
    slot = -1;
    return parent->TakeRight();
  }
  slot = IndexOfItem(*parent, &node);
  return parent->TakeItem(slot);
}

void PutIntoParent(TQLXExprToken& parent, int slot, TQLXExprTokenPtr node) {
  if (slot == -2) {
    parent.SetLeft(std::move(node));
  } else if (slot == -1) {
    parent.SetRight(std::move(node));
  } else {
    parent.SetItem(slot, std::move(node));
  }
}

// Calls visit on every node of the subtree, iteratively.
template <typename Visit>
void ForEachNode(TQLXExprToken* root, const Visit& visit) {
  if (root == nullptr) return;
  // Unlike ExprAny this enters every child of every kind, subqueries included, and keeps its own
  // stack so that a deep tree does not use up the call stack.
  std::vector<TQLXExprToken*> pending{root};
  while (!pending.empty()) {
    TQLXExprToken* node = pending.back();
    pending.pop_back();
    visit(*node);
    // Children are pushed last to first, so they come off the stack as Left, Right, item 0, item 1
    // and so on.
    for (Int32 i = node->Count() - 1; i >= 0; --i) {
      if (TQLXExprToken* item = node->Item(i)) pending.push_back(item);
    }
    if (node->Right()) pending.push_back(node->Right());
    if (node->Left()) pending.push_back(node->Left());
  }
}

}  // namespace

// ----- Copy, free, compare -------------------------------------------------

TQLXExprTokenPtr CopyTree(const TQLXExprToken* node) {
  // Nodes first, links second: the copied Binding and JoinedTable may still name source nodes
  // until RelinkCopy has seen the whole copy.
  TQLXExprTokenPtr copy = CopyNodes(node);
  if (copy) {
    // The copy is a tree of its own: a parent link would lead into the
    // source tree, which may be freed long before the copy.
    copy->SetParent(nullptr);
    RelinkCopy(copy.get());
  }
  return copy;
}

// Copies the nodes alone, without redirecting links. Each stack entry pairs a source node with its
// copy, whose children are still to be made; nil gives nil.
TQLXExprTokenPtr CopyNodes(const TQLXExprToken* node) {
  if (node == nullptr) return nullptr;
  auto root = std::make_unique<TQLXExprToken>();
  root->Assign(*node);
  std::vector<std::pair<const TQLXExprToken*, TQLXExprToken*>> pending{{node, root.get()}};
  auto copyOf = [&pending](const TQLXExprToken* source) {
    auto copy = std::make_unique<TQLXExprToken>();
    copy->Assign(*source);
    // The plain pointer stays valid after the copy is handed to its parent's slot, because only
    // the ownership moves and not the node.
    pending.emplace_back(source, copy.get());
    return copy;
  };
  while (!pending.empty()) {
    auto [source, target] = pending.back();
    pending.pop_back();
    if (source->Left()) target->SetLeft(copyOf(source->Left()));
    if (source->Right()) target->SetRight(copyOf(source->Right()));
    for (Int32 i = 0; i < source->Count(); ++i) {
      if (const TQLXExprToken* item = source->Item(i)) target->SetItem(i, copyOf(item));
    }
  }
  return root;
}

void RelinkCopy(TQLXExprToken* node) {
  // Map each copied select item and table reference from its source node,
  // then redirect the links inside the copy. Links are only ever changed
  // inside the copy: the source tree is left as it was.
  std::unordered_map<const TQLXExprToken*, TQLXExprToken*> copies;
  // Two passes are needed, since a column may be visited before the table reference or select item
  // it is bound to.
  ForEachNode(node, [&copies](TQLXExprToken& n) {
    if ((n.Kind == nkSelectItem || n.Kind == nkTableReference) && n.Source != nullptr) {
      copies.emplace(n.Source, &n);
    }
  });
  if (copies.empty()) return;
  ForEachNode(node, [&copies](TQLXExprToken& n) {
    if (n.Binding != nullptr) {
      auto found = copies.find(n.Binding);
      // A link whose target was not copied, such as a table of a query outside the copied part, is
      // not in the map and stays as it is.
      if (found != copies.end()) n.Binding = found->second;
    }
    if (n.JoinedTable != nullptr) {
      auto found = copies.find(n.JoinedTable);
      if (found != copies.end()) n.JoinedTable = found->second;
    }
  });
}

// With both nodes given, redirects the links from oldNode to newNode within the subtree only;
// links elsewhere in the tree are not touched. With either one nil it falls back to RelinkCopy.
void RelinkNode(TQLXExprToken* node, const TQLXExprToken* oldNode, TQLXExprToken* newNode) {
  if (oldNode == nullptr || newNode == nullptr) {
    RelinkCopy(node);
    return;
  }
  ForEachNode(node, [oldNode, newNode](TQLXExprToken& n) {
    if (n.Binding == oldNode) n.Binding = newNode;
    if (n.JoinedTable == oldNode) n.JoinedTable = newNode;
  });
}

// Leaves the variable nil, so a second call does nothing.
void FreeTree(TQLXExprTokenPtr& variable) {
  variable.reset();
}

bool TreesEqual(const TQLXExprToken* a, const TQLXExprToken* b) {
  // Two nil trees are equal; a nil and a real one are not.
  if (a == nullptr || b == nullptr) return a == b;
  return NodesEqual(*a, *b);
}

bool NodesEqual(const TQLXExprToken& a, const TQLXExprToken& b) {
  std::vector<std::pair<const TQLXExprToken*, const TQLXExprToken*>> pending{{&a, &b}};
  // Answers false when just one side is nil, which ends the comparison. Two nil sides are equal
  // and leave nothing to push.
  auto push = [&pending](const TQLXExprToken* x, const TQLXExprToken* y) {
    if (x == nullptr || y == nullptr) return x == y;
    pending.emplace_back(x, y);
    return true;
  };
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    // The counts are compared first, so the item loop below can use one index for both nodes.
    if (x->Count() != y->Count() || !x->Equals(*y, true)) return false;
    if (!push(x->Left(), y->Left()) || !push(x->Right(), y->Right())) return false;
    for (Int32 i = 0; i < x->Count(); ++i) {
      if (!push(x->Item(i), y->Item(i))) return false;
    }
  }
  return true;
}

// ----- Operators -----------------------------------------------------------

void SwapOperands(TQLXExprToken& node) {
  // Both operands are taken out before either is set again, so neither slot still owns a node when
  // the other operand is put into it.
  TQLXExprTokenPtr left = node.TakeLeft();
  node.SetLeft(node.TakeRight());
  node.SetRight(std::move(left));
}

// The operator that keeps the meaning once the operands are exchanged: a < b becomes b > a.
// Equality and inequality read the same both ways and stay. This is not the negation, which
// NegateOperator makes.
void MirrorComparison(TQLXExprToken& node) {
  switch (node.Op) {
    case opGreaterOrEqual:
      node.Op = opLessOrEqual;
      break;
    case opLessOrEqual:
      node.Op = opGreaterOrEqual;
      break;
    case opGreater:
      node.Op = opLess;
      break;
    case opLess:
      node.Op = opGreater;
      break;
    default:
      break;
  }
}

void MirrorAndSwap(TQLXExprToken& node) {
  MirrorComparison(node);
  SwapOperands(node);
}

void MirrorComparisons(TQLXExprToken* node) {
  if (node == nullptr) return;
  if (node->Kind == nkBinaryOperator) {
    if (IsComparisonOp(node->Op)) {
      MirrorAndSwap(*node);
    } else {
      MirrorComparisons(node->Left());
      MirrorComparisons(node->Right());
    }
  } else if (node->Kind == nkUnaryOperator) {
    MirrorComparisons(node->Left());
  }
}

TQLXExprTokenPtr AndOf(TQLXExprTokenPtr left, TQLXExprTokenPtr right) {
  auto both = std::make_unique<TQLXExprToken>(nkBinaryOperator, opAnd);
  both->SetLeft(std::move(left));
  both->SetRight(std::move(right));
  // The type comes from the left operand, so left must not be nil.
  both->AssignDataType(*both->Left());
  return both;
}

// Changes this node's operator alone. For AND and OR the result is the negation only when both
// operands are negated too, as RemoveNots does: NOT (p AND q) is NOT p OR NOT q. A comparison
// needs no more than this: NOT a < b is a >= b, and both are unknown when a side is NULL.
void NegateOperator(TQLXExprToken& node) {
  switch (node.Op) {
    case opAnd:
      node.Op = opOr;
      break;
    case opOr:
      node.Op = opAnd;
      break;
    case opEqual:
      node.Op = opNotEqual;
      break;
    case opNotEqual:
      node.Op = opEqual;
      break;
    case opGreaterOrEqual:
      node.Op = opLess;
      break;
    case opGreater:
      node.Op = opLessOrEqual;
      break;
    case opLessOrEqual:
      node.Op = opGreater;
      break;
    case opLess:
      node.Op = opGreaterOrEqual;
      break;
    default:
      break;
  }
}

void NegatePredicate(TQLXExprToken& node) {
  // The table is read in both directions: IN becomes NOT IN and NOT IN becomes IN. The return
  // after a change matters, because the second test would otherwise turn the new operator straight
  // back.
  static constexpr std::pair<TQLXOperationId, TQLXOperationId> kTwins[] = {
      {opBetween, opNotBetween}, {opContains, opNotContains}, {opContainsAny, opNotContainsAny},
      {opIn, opNotIn},           {opIsNull, opIsNotNull},     {opLike, opNotLike}};
  for (const auto& [positive, negative] : kTwins) {
    if (node.Op == positive) {
      node.Op = negative;
      return;
    }
    if (node.Op == negative) {
      node.Op = positive;
      return;
    }
  }
}

// Does nothing for a root or for a node exchanged with itself. Neither node may lie inside the
// other, since each would then end up below itself.
void ExchangeNodes(TQLXExprToken& a, TQLXExprToken& b) {
  TQLXExprToken* parentA = a.Parent();
  TQLXExprToken* parentB = b.Parent();
  if (parentA == nullptr || parentB == nullptr || &a == &b) return;
  int slotA = 0;
  int slotB = 0;
  // Both nodes are out of their slots before either is put back. The parents were read beforehand,
  // and an emptied item slot keeps its index, so two items of one list can be exchanged as well.
  TQLXExprTokenPtr ownedA = TakeFromParent(a, slotA);
  TQLXExprTokenPtr ownedB = TakeFromParent(b, slotB);
  PutIntoParent(*parentA, slotA, std::move(ownedB));
  PutIntoParent(*parentB, slotB, std::move(ownedA));
}

namespace {

// A condition that has no opposite operator of its own (a Boolean column, a
// function call) keeps its negation as a NOT above it.
TQLXExprTokenPtr KeepNegation(TQLXExprTokenPtr node) {
  auto negation = std::make_unique<TQLXExprToken>(nkUnaryOperator, opNot);
  negation->SetDataType(DT_BOOLEAN);
  negation->AssignPosition(*node);
  // Read before SetLeft, which hangs the node under the NOT and so changes its parent.
  negation->SetParent(node->Parent());
  negation->SetLeft(std::move(node));
  return negation;
}

}  // namespace

// Pushes negation down to the leaves; negate tells whether an odd number of NOTs has been passed
// on the way. Takes the node over and answers what stands in its place. Traced for NOT (a < b AND
// NOT c IN (1)): the outer NOT sets negate, a < b becomes a >= b, the inner NOT clears it again so
// that c IN (1) stays, and AND becomes OR, giving a >= b OR c IN (1).
TQLXExprTokenPtr RemoveNots(TQLXExprTokenPtr node, bool negate) {
  if (!node) return node;
  switch (node->Kind) {
    case nkBinaryOperator:
      // Only the operands of AND and OR are conditions. Those of a comparison are values, so the
      // descent ends there.
      if (node->Op == opAnd || node->Op == opOr) {
        node->SetLeft(RemoveNots(node->TakeLeft(), negate));
        node->SetRight(RemoveNots(node->TakeRight(), negate));
      }
      if (negate) NegateOperator(*node);
      return node;
    case nkPredicate:
      if (negate) NegatePredicate(*node);
      return node;
    case nkUnaryOperator:
      if (node->Op == opNot) {
        TQLXExprTokenPtr result = RemoveNots(node->TakeLeft(), !negate);
        // The operand's parent was the NOT, which is freed on return, so the link is set to the
        // node the NOT hung from.
        if (result) result->SetParent(node->Parent());
        return result;  // the NOT node alone is freed here
      }
      // Another unary operator is kept with its operand as it is; a pending negation goes above it
      // as a new NOT.
      return negate ? KeepNegation(std::move(node)) : std::move(node);
    default:
      return negate ? KeepNegation(std::move(node)) : std::move(node);
  }
}

// ----- Optimisation levels -------------------------------------------------

Int32 CombineLevels(Int32 a, Int32 b) {
  // Equal levels are kept and different ones give 1: 2 and 2 stay 2, 0 and 2 give 1.
  return a == b ? a : 1;
}

Int32 CombinePredicateLevels(Int32 leftLevel, bool leftPartial, Int32 rightLevel,
                             bool rightPartial) {
  if (leftLevel == rightLevel) return leftLevel;
  // Different levels give 1 only when the side at level 2 is partial. So 2 partial with 0 gives 1,
  // while 2 not partial with 0, or 1 with 0, gives 0.
  if ((leftLevel == 2 && leftPartial) || (rightLevel == 2 && rightPartial)) return 1;
  return 0;
}

// ----- Searches ------------------------------------------------------------

UInt64 ExprSearchSteps() {
  return searchSteps;
}

bool ExprContainsColumnRef(const TQLXExprToken* node) {
  return ExprAny(node, [](const TQLXExprToken& n) { return n.Kind == nkColumn; });
}

// The number is a lower bound and not an exact match: with 3, a column numbered 5 counts and one
// numbered 2 does not.
bool ExprContainsColumnFrom(const TQLXExprToken* node, Int32 number) {
  return ExprAny(node,
                 [number](const TQLXExprToken& n) { return n.Kind == nkColumn && n.Number >= number; });
}

bool ExprContainsSelectColumnRef(const TQLXExprToken* node) {
  return ExprAny(node, [](const TQLXExprToken& n) { return n.Kind == nkSelectItemReference; });
}

bool ExprContainsUserFunction(const TQLXExprToken* node) {
  return ExprAny(
      node, [](const TQLXExprToken& n) { return n.Kind == nkFunction && n.Op == fnUserFunction; });
}

bool ExprContainsAggregate(const TQLXExprToken* node) {
  return ExprAny(node, [](const TQLXExprToken& n) {
    return n.Kind == nkFunction && IsAggregateFunctionId(n.Op);
  });
}

bool ExprContainsSubquery(const TQLXExprToken* node) {
  return ExprAny(node, [](const TQLXExprToken& n) { return n.Kind == nkQuery; });
}

// Tests the mark on the query node. A correlated query nested inside an uncorrelated one is not
// found, as the search does not enter queries.
bool ExprContainsCorrelatedSubquery(const TQLXExprToken* node) {
  return ExprAny(node,
                 [](const TQLXExprToken& n) { return n.Kind == nkQuery && n.Op == clCorrelated; });
}

// False for nil. A subquery counts as reading the row only when it is marked correlated, and a
// function call is judged by its arguments alone.
bool ExprIsRunConstant(const TQLXExprToken* node) {
  const auto readsRow = [](const TQLXExprToken& n) {
    switch (n.Kind) {
      case nkColumn:
      case nkOuterColumn:
      case nkRowColumn:
      case nkSelectItemReference:
        return true;
      case nkQuery:
        return n.Op == clCorrelated;
      default:
        return false;
    }
  };
  return node != nullptr && !ExprAny(node, readsRow);
}

bool ExprRefersToOtherTable(const TQLXExprToken* node) {
  return ExprAny(node, [](const TQLXExprToken& n) {
    if (n.Kind != nkColumn) return false;
    const TQLXExprToken* query = EnclosingQuery(&n);
    const TQLXExprToken* from = query != nullptr ? FromList(*query) : nullptr;
    // The comparison is with the first FROM item of the query that encloses the column, so a
    // column bound to any other table answers true. Outside a query, or without a FROM list, the
    // answer is false.
    return from != nullptr && n.Binding != from->Item(FirstItem);
  });
}

namespace {

// Works in mutual recursion with ExprContainsInputParameterRef, which calls it for each query node
// it meets; this is how that search gets inside subqueries. It looks at derived tables, join
// conditions, WHERE and HAVING, and not at the select list.
bool QueryHasInputParameterRef(const TQLXExprToken& query) {
  if (const TQLXExprToken* from = FromList(query)) {
    for (Int32 i = 0; i < from->Count(); ++i) {
      const TQLXExprToken* table = from->Item(i);
      if (table == nullptr) continue;
      if (ExprContainsInputParameterRef(table->Item(tiDerivedQuery))) return true;
      if (const TQLXExprToken* conditions = table->Item(tiConditions)) {
        for (Int32 j = 0; j < conditions->Count(); ++j) {
          if (ExprContainsInputParameterRef(conditions->Item(j))) return true;
        }
      }
    }
  }
  if (const TQLXExprToken* where = query.Item(qiWhere)) {
    for (Int32 i = 0; i < where->Count(); ++i) {
      if (ExprContainsInputParameterRef(where->Item(i))) return true;
    }
  }
  return ExprContainsInputParameterRef(query.Item(qiHaving));
}

}  // namespace

bool ExprContainsInputParameterRef(const TQLXExprToken* node) {
  return ExprAny(node, [](const TQLXExprToken& n) {
    if (n.Kind == nkDynamicParameter) {
      // A parameter counts by the mode on the node it is bound to; one without a binding does not
      // count.
      return n.Binding != nullptr && (n.Binding->Op == dfIn || n.Binding->Op == dfInOut);
    }
    return n.Kind == nkQuery && QueryHasInputParameterRef(n);
  });
}

bool ExprIsColumnRefs(const TQLXExprToken* node) {
  if (node == nullptr) return false;
  if (node->Kind == nkColumn) return true;
  // A row value passes when every item is a plain column, so one without items passes too, while a
  // nested row value does not.
  if (node->Kind != nkRowValue) return false;
  for (Int32 i = 0; i < node->Count(); ++i) {
    const TQLXExprToken* item = node->Item(i);
    if (item == nullptr || item->Kind != nkColumn) return false;
  }
  return true;
}

// ----- Navigation ----------------------------------------------------------

TQLXExprToken* EnclosingQuery(const TQLXExprToken* node) {
  return NearestAncestor(node, IsQuery);
}

// Climbs past queries that are right operands of a set operation. From inside the second query of
// a UNION it goes on to the nearest query that carries no set operator.
TQLXExprToken* EnclosingLeadQuery(const TQLXExprToken* node) {
  return NearestAncestor(node,
                         [](const TQLXExprToken& n) { return IsQuery(n) && !IsSetOperand(n); });
}

TQLXExprToken* OutermostQuery(const TQLXExprToken* node) {
  TQLXExprToken* query = EnclosingQuery(node);
  while (query != nullptr) {
    const TQLXExprToken* parent = query->Parent();
    // Three marks let the climb go on: an operator on the query, its place as a set operand, or a
    // derived table as its parent. The first query with none of them is the answer, even if
    // another query lies above it.
    const bool nested = query->Op != opNone || IsSetOperand(*query) ||
                        (parent != nullptr && parent->Op == clDerivedTable);
    if (!nested) break;
    TQLXExprToken* outer = EnclosingQuery(query);
    if (outer == nullptr) break;
    query = outer;
  }
  return query;
}

TQLXExprToken* EnclosingRoutine(const TQLXExprToken* node) {
  return NearestAncestor(node, [](const TQLXExprToken& n) {
    return n.Kind == nkFunctionName || n.Kind == nkProcedureName || n.Kind == nkScript;
  });
}

TQLXExprToken* EnclosingBlock(const TQLXExprToken* node) {
  return NearestAncestor(node, [](const TQLXExprToken& n) { return n.Kind == nkBlock; });
}

// Finds the operand that stands first in the text, which need not be the leftmost in the tree:
// SwapOperands exchanges the operands but leaves their line and column. After a < b has become b >
// a, the answer is still a.
TQLXExprToken* ExprFirstOperandToken(TQLXExprToken* node) {
  if (node == nullptr) return nullptr;
  if (node->Kind == nkBinaryOperator) {
    TQLXExprToken* left = ExprFirstOperandToken(node->Left());
    TQLXExprToken* right = ExprFirstOperandToken(node->Right());
    if (left == nullptr || right == nullptr) {
      // At least one side is nil here, so equal means that both are, and the operator itself has
      // to serve as the answer.
      if (left == right) return node;
      return left != nullptr ? left : right;
    }
    return StandsBefore(*left, *right) ? left : right;
  }
  if (node->Kind == nkUnaryOperator && node->Left() != nullptr) {
    return ExprFirstOperandToken(node->Left());
  }
  return node;
}

// Answers the first column in tree order that stands after the given one in the text, or the first
// of all when after is nil. The given node itself is not found again, so the answer can be passed
// back in to go on.
TQLXExprToken* NextColumnRef(TQLXExprToken* expr, const TQLXExprToken* after) {
  TQLXExprToken* found = nullptr;
  ExprAny(expr, [after, &found](const TQLXExprToken& n) {
    if (n.Kind != nkColumn || (after != nullptr && !StandsBefore(*after, n))) return false;
    found = const_cast<TQLXExprToken*>(&n);
    return true;
  });
  return found;
}

// ----- Query tests ---------------------------------------------------------

bool QueryHasSeveralTables(const TQLXExprToken& query) {
  const TQLXExprToken* from = FromList(query);
  return from != nullptr && from->Count() > 1;
}

bool QueryHasWhereOrJoin(const TQLXExprToken& query) {
  // A WHERE slot that is filled is enough, whereas a join's condition list has to hold at least
  // one item.
  if (query.Item(qiWhere) != nullptr) return true;
  const TQLXExprToken* from = FromList(query);
  if (from == nullptr) return false;
  for (Int32 i = 0; i < from->Count(); ++i) {
    const TQLXExprToken* table = from->Item(i);
    const TQLXExprToken* conditions = table != nullptr ? table->Item(tiConditions) : nullptr;
    if (conditions != nullptr && conditions->Count() > 0) return true;
  }
  return false;
}

namespace {

bool QueryHasOption(const TQLXExprToken& query, TQLXOperationId op) {
  // Options take up the items from qiFirstOption to the end of the query's list.
  for (Int32 i = qiFirstOption; i < query.Count(); ++i) {
    const TQLXExprToken* option = query.Item(i);
    if (option != nullptr && option->Op == op) return true;
  }
  return false;
}

// Whether a and b are column references of two different FROM items of the
// given FROM list.
bool BoundToDifferentTables(const TQLXExprToken* a, const TQLXExprToken* b,
                            const TQLXExprToken* from) {
  bool mixed = false;
  ExprAny(a, [&](const TQLXExprToken& x) {
    // A binding counts only if its target is an item of this very FROM list; columns of an outer
    // query are thereby ignored.
    if (x.Kind != nkColumn || x.Binding == nullptr || x.Binding->Parent() != from) return false;
    mixed = ExprAny(b, [&](const TQLXExprToken& y) {
      return y.Kind == nkColumn && y.Binding != nullptr && y.Binding->Parent() == from &&
             y.Binding != x.Binding;
    });
    return mixed;
  });
  return mixed;
}

// A comparison of two tables' columns joins them only where it stands as a
// condition: alone, or under AND, OR and NOT. As an operand (of IS NULL, a
// function, another operator) its value is an expression over both tables,
// which no single table's filter can decide: (t.x = u.y) IS NULL is NULL
// when either side is.
bool MixesTables(const TQLXExprToken* node, const TQLXExprToken* from, bool asOperand) {
  if (node == nullptr) return false;
  if (node->Kind == nkBinaryOperator) {
    // Once below anything but AND, OR or NOT, asOperand stays true for the rest of the descent.
    const bool operands = asOperand || (node->Op != opAnd && node->Op != opOr);
    if (MixesTables(node->Left(), from, operands) || MixesTables(node->Right(), from, operands))
      return true;
    // Traced: t.x = u.y as a condition is a plain join and answers false. In t.x + u.y = 5 the sum
    // is an operand with a different table on each side, so the answer is true. For t.x = 1 OR u.y
    // = 2 it is the OR itself that brings the two tables together, and the answer is true as well.
    return (asOperand || !IsComparisonOp(node->Op)) &&
           BoundToDifferentTables(node->Left(), node->Right(), from);
  }
  if (node->Kind == nkUnaryOperator)
    return MixesTables(node->Left(), from, asOperand || node->Op != opNot);
  if (!IsOperandCarrier(*node)) return false;
  for (Int32 i = 0; i < node->Count(); ++i) {
    if (MixesTables(node->Item(i), from, true)) return true;
  }
  // The items are then held against the first one: with t.x as the first item and u.a as another,
  // the predicate needs both tables at once.
  const TQLXExprToken* first = node->Item(FirstItem);
  if (first == nullptr) return false;
  for (Int32 i = FirstItem + 1; i < node->Count(); ++i) {
    if (BoundToDifferentTables(first, node->Item(i), from)) return true;
  }
  return false;
}

bool BoundTo(const TQLXExprToken* expr, const TQLXExprToken* table) {
  return ExprAny(
      expr, [table](const TQLXExprToken& n) { return n.Kind == nkColumn && n.Binding == table; });
}

}  // namespace

bool QueryHasNoJoinOptimize(const TQLXExprToken& query) {
  return QueryHasOption(query, clNoJoinOptimize);
}

bool QueryHasJoinOptimizeCosts(const TQLXExprToken& query) {
  return QueryHasOption(query, clJoinOptimizeCosts);
}

bool ExprMixesTables(const TQLXExprToken* expr) {
  const TQLXExprToken* query = EnclosingQuery(expr);
  const TQLXExprToken* from = query != nullptr ? FromList(*query) : nullptr;
  return from != nullptr && MixesTables(expr, from, false);
}

// Asks whether a condition restricts the table, not whether the table merely occurs. A column
// counts inside a comparison, predicate, function call or row value, at any depth its operands are
// searched to: t.a + 1 = u.b refers to both t and u.
bool ExprRefersToTable(const TQLXExprToken* condition, const TQLXExprToken* table) {
  if (condition == nullptr) return false;
  switch (condition->Kind) {
    case nkBinaryOperator:
      if (condition->Op == opAnd || condition->Op == opOr) {
        return ExprRefersToTable(condition->Left(), table) ||
               ExprRefersToTable(condition->Right(), table);
      }
      if (IsComparisonOp(condition->Op)) {
        return BoundTo(condition->Left(), table) || BoundTo(condition->Right(), table);
      }
      return false;
    case nkUnaryOperator:
      return ExprRefersToTable(condition->Left(), table);
    default:
      break;
  }
  // A bare column standing as the whole condition is no operand carrier and answers false.
  if (!IsOperandCarrier(*condition)) return false;
  for (Int32 i = 0; i < condition->Count(); ++i) {
    if (BoundTo(condition->Item(i), table)) return true;
  }
  return false;
}

// Passed a join node, this asks whether any of the join's conditions refers to the table.
bool ItemsReferToTable(const TQLXExprToken* node, const TQLXExprToken* table) {
  if (node == nullptr) return false;
  for (Int32 i = 0; i < node->Count(); ++i) {
    if (ExprRefersToTable(node->Item(i), table)) return true;
  }
  return false;
}

// ----- Join graph ----------------------------------------------------------

void NumberFromItems(TQLXExprToken& query, bool withJoins) {
  TQLXExprToken* from = FromList(query);
  if (from == nullptr) return;
  for (Int32 i = 0; i < from->Count(); ++i) {
    TQLXExprToken* table = from->Item(i);
    if (table == nullptr) continue;
    // Number mirrors the index in the FROM list and has to be renewed after every move. A join's
    // Number is its index in its own list; ReverseJoin reads it when keepPosition is set, so it
    // must have been assigned by a call with withJoins.
    table->Number = i;
    TQLXExprToken* joins = JoinList(table);
    if (!withJoins || joins == nullptr) continue;
    for (Int32 j = 0; j < joins->Count(); ++j) {
      if (TQLXExprToken* join = joins->Item(j)) join->Number = j;
    }
  }
}

namespace {

// The first FROM item whose join list holds a join of table that accepts.
template <typename Accept>
TQLXExprToken* FirstJoinSourceWhere(const TQLXExprToken& query, const TQLXExprToken* table,
                                    Accept accept) {
  // The answer is the FROM item that holds the join, not the join itself. Tables are compared by
  // identity, so two references to the same table stay distinct.
  const TQLXExprToken* from = FromList(query);
  if (from == nullptr) return nullptr;
  for (Int32 i = 0; i < from->Count(); ++i) {
    TQLXExprToken* source = from->Item(i);
    const TQLXExprToken* joins = JoinList(source);
    if (joins == nullptr) continue;
    for (Int32 j = 0; j < joins->Count(); ++j) {
      const TQLXExprToken* join = joins->Item(j);
      if (join != nullptr && join->JoinedTable == table && accept(*join)) return source;
    }
  }
  return nullptr;
}

}  // namespace

TQLXExprToken* FindJoinSource(const TQLXExprToken& query, TQLXOperationId op,
                              const TQLXExprToken* table) {
  return FirstJoinSourceWhere(query, table,
                              [op](const TQLXExprToken& join) { return join.Op == op; });
}

bool IsInnerJoined(const TQLXExprToken& query, const TQLXExprToken* table) {
  return FindJoinSource(query, clInnerJoin, table) != nullptr;
}

bool IsJoinedThrough(const TQLXExprToken& query, TQLXOperationId op, const TQLXExprToken* table) {
  // Tests the table first and then each table above it along INNER joins. If a LEFT JOIN b and b
  // INNER JOIN c, then c is joined through the LEFT join by way of b. The climb ends only if these
  // links form no cycle.
  for (const TQLXExprToken* t = table; t != nullptr; t = FindJoinSource(query, clInnerJoin, t)) {
    if (FindJoinSource(query, op, t) != nullptr) return true;
  }
  return false;
}

bool IsWithinOuterJoinedSide(const TQLXExprToken& query, const TQLXExprToken& join) {
  if (join.Op != clInnerJoin) return false;
  const TQLXExprToken* from = FromList(query);
  if (from == nullptr) return false;
  // Up through the INNER joins above it to the first table an outer join
  // brings in: an INNER join written before that outer join (one a RIGHT
  // join's turning round put below its table) is part of its inner side.
  for (const TQLXExprToken* t = join.JoinedTable; t != nullptr;
       t = FindJoinSource(query, clInnerJoin, t)) {
    for (Int32 i = 0; i < from->Count(); ++i) {
      const TQLXExprToken* joins = JoinList(from->Item(i));
      for (Int32 j = 0; joins != nullptr && j < joins->Count(); ++j) {
        const TQLXExprToken* outer = joins->Item(j);
        // The first LEFT join met on the way up decides by text position. An INNER join at 30
        // below an outer join at 50 was written earlier and belongs to its inner side; one at 70
        // was written later and does not.
        if (outer != nullptr && outer->JoinedTable == t && outer->Op == clLeftOuterJoin)
          return outer->Position > join.Position;
      }
    }
  }
  return false;
}

void HoistCommaLinksOutOfOuterSides(TQLXExprToken& query) {
  TQLXExprToken* from = FromList(query);
  if (from == nullptr) return;
  // A comma binds looser than every join: it joins the whole tree. Left
  // below an outer join's inner side (its old root, turned round below it;
  // or turned round with the inner side of a RIGHT join written after it)
  // it would be walked below the NULL row, and an empty table's would not
  // drop the row. It goes to the tree's root.
  for (Int32 i = 0; i < from->Count(); ++i) {
    TQLXExprToken* table = from->Item(i);
    TQLXExprToken* joins = JoinList(table);
    for (Int32 j = 0; joins != nullptr && j < joins->Count();) {
      TQLXExprToken* link = joins->Item(j);
      bool belowOuter = false;
      TQLXExprToken* root = table;
      // Only a comma link is followed upwards, and the climb uses the other joins only, so it
      // stays within one tree. The step count is bounded by the number of FROM items, which ends
      // the climb even if the links form a circle.
      for (Int32 steps = from->Count(); link != nullptr && link->Op == clCrossJoin && steps > 0;
           --steps) {
        const TQLXExprToken* above = nullptr;
        TQLXExprToken* up = FirstJoinSourceWhere(query, root, [&](const TQLXExprToken& join) {
          above = &join;
          return join.Op != clCrossJoin;
        });
        if (up == nullptr) break;
        // One LEFT join anywhere on the way is enough; INNER joins further up do not undo it.
        if (above->Op == clLeftOuterJoin) belowOuter = true;
        root = up;
      }
      if (belowOuter && root != table) {
        // Among the root's links as written: a later condition may read it.
        TQLXExprToken& rootJoins = EnsureJoinList(*root);
        // Finds the place by text position, after every join written before the link: into joins
        // at 10 and 40, a link at 25 goes to index 1.
        Int32 position = 0;
        while (position < rootJoins.Count() &&
               (rootJoins.Item(position) == nullptr ||
                rootJoins.Item(position)->Position <= link->Position))
          ++position;
        // The list gets shorter by one, so j already stands at the next link and must not be
        // advanced.
        rootJoins.InsertItem(position, joins->DeleteItem(j));
        continue;
      }
      ++j;
    }
  }
}

// The given join is left out by identity, so another join to the same table is what is looked for.
bool TableJoinedElsewhere(const TQLXExprToken& query, const TQLXExprToken* join,
                          const TQLXExprToken* table) {
  const TQLXExprToken* from = FromList(query);
  if (from == nullptr) return false;
  for (Int32 i = 0; i < from->Count(); ++i) {
    const TQLXExprToken* joins = JoinList(from->Item(i));
    if (joins == nullptr) continue;
    for (Int32 j = 0; j < joins->Count(); ++j) {
      const TQLXExprToken* other = joins->Item(j);
      if (other != nullptr && other != join && other->JoinedTable == table) return true;
    }
  }
  return false;
}

Int32 JoinInsertPosition(const TQLXExprToken& fromItem, const TQLXExprToken& join) {
  const TQLXExprToken* joins = JoinList(&fromItem);
  if (joins == nullptr) return 0;
  // The new join has to follow the last listed join whose table its conditions read, so the list
  // is searched from the end.
  for (Int32 i = joins->Count() - 1; i >= 0; --i) {
    const TQLXExprToken* listed = joins->Item(i);
    if (listed != nullptr && ItemsReferToTable(&join, listed->JoinedTable)) return i + 1;
  }
  // An INNER join that reads none of the listed tables goes before the first outer join. With b
  // inner and c left in the list, one that reads c goes to 2 and one that reads neither goes to 1.
  if (join.Op == clInnerJoin) {
    for (Int32 i = 0; i < joins->Count(); ++i) {
      const TQLXExprToken* listed = joins->Item(i);
      if (listed != nullptr && (listed->Op == clLeftOuterJoin || listed->Op == clRightOuterJoin)) {
        return i;
      }
    }
  }
  return 0;
}

bool JoinOrderValid(const TQLXExprToken& query, const TQLXExprToken& fromItem,
                    const TQLXExprToken& join) {
  const TQLXExprToken* from = FromList(query);
  if (from == nullptr) return true;
  // A join may read tables up to its FROM item and the table it brings in itself. Reading any
  // other table further right makes the order invalid, as that table would not have been reached
  // yet.
  for (Int32 i = IndexOfItem(*from, &fromItem) + 1; i < from->Count(); ++i) {
    const TQLXExprToken* table = from->Item(i);
    if (table != nullptr && table != join.JoinedTable && ItemsReferToTable(&join, table)) {
      return false;
    }
  }
  return true;
}

bool JoinOrderAllValid(const TQLXExprToken& query) {
  const TQLXExprToken* from = FromList(query);
  if (from == nullptr) return true;
  for (Int32 i = 0; i < from->Count(); ++i) {
    const TQLXExprToken* table = from->Item(i);
    const TQLXExprToken* joins = JoinList(table);
    if (joins == nullptr) continue;
    for (Int32 j = 0; j < joins->Count(); ++j) {
      const TQLXExprToken* join = joins->Item(j);
      if (join == nullptr || join->Op == clCrossJoin) continue;
      if (!JoinOrderValid(query, *table, *join)) return false;
    }
  }
  return true;
}

// With shift, b is put directly before a and the items between move up by one: moving c before a
// turns a, b, c into c, a, b. Without it the two change places, giving c, b, a. The FROM items are
// renumbered in both cases, the joins are not.
void MoveFromItem(TQLXExprToken& query, TQLXExprToken* a, TQLXExprToken* b, bool shift) {
  TQLXExprToken* from = FromList(query);
  if (from == nullptr || a == b) return;
  const Int32 indexA = IndexOfItem(*from, a);
  const Int32 indexB = IndexOfItem(*from, b);
  if (indexA < 0 || indexB < 0) return;
  if (shift) {
    TQLXExprTokenPtr moved = from->DeleteItem(indexB);
    // The index of a is looked up again, because taking out an item that stood before it has moved
    // it down by one.
    from->InsertItem(IndexOfItem(*from, a), std::move(moved));
  } else {
    TQLXExprTokenPtr ownedA = from->TakeItem(indexA);
    TQLXExprTokenPtr ownedB = from->TakeItem(indexB);
    from->SetItem(indexA, std::move(ownedB));
    from->SetItem(indexB, std::move(ownedA));
  }
  NumberFromItems(query, false);
}

// Turns a join round so that table, which was joined to source, becomes the one that joins source.
// Answers false when no join of the given kind, nor a comma link, leads to the table.
bool ReverseJoin(TQLXExprToken& query, TQLXOperationId op, TQLXExprToken* table,
                 bool keepPosition) {
  if (table == nullptr) return false;
  TQLXExprToken* source = FindJoinSource(query, op, table);
  if (source == nullptr) source = FindJoinSource(query, clCrossJoin, table);
  if (source == nullptr) return false;
  // A comma binds looser than every join: the tables on each side of it make
  // a tree of their own, which the comma joins as a whole. Turning an outer
  // join round stays within its tree: the comma link above the tree then
  // reaches the tree's new root, and the comma links of the old root go to
  // the new one. Turned round with the join, a comma link would hang below
  // the inner side of the outer join, where a NULL-extended row pairs with
  // one row of the comma's table instead of every row. (INNER joins and
  // commas alone turn round freely, unless an outer join holds the table on
  // its inner side: the tree is all inner.)
  const bool outer =
      op == clRightOuterJoin || FirstJoinSourceWhere(query, table, [](const TQLXExprToken& join) {
        return join.Op == clLeftOuterJoin || join.Op == clRightOuterJoin;
      }) != nullptr;
  // Set only if source is already the root of its own tree and a comma link joins that tree; the
  // link is then redirected at the end instead of being turned round.
  TQLXExprToken* commaSource = outer && FindJoinSource(query, op, source) == nullptr
                                   ? FindJoinSource(query, clCrossJoin, source)
                                   : nullptr;
  // The joins above go first, so that source is the root by the time its own join is turned. For a
  // joining b and b joining c, reversing c first makes b join a and then c join b. A false answer
  // here only means that there was nothing above.
  if (commaSource == nullptr) ReverseJoin(query, op, source, false);

  TQLXExprToken& sourceJoins = EnsureJoinList(*source);
  // Counted before the join is taken out, so n > 1 below means that source had other joins as
  // well.
  const Int32 n = sourceJoins.Count();
  TQLXExprTokenPtr join;
  for (Int32 i = 0; i < n; ++i) {
    const TQLXExprToken* listed = sourceJoins.Item(i);
    if (listed != nullptr && listed->JoinedTable == table) {
      join = sourceJoins.DeleteItem(i);
      break;
    }
  }
  if (!join) return false;
  // With its sides exchanged, a RIGHT join is a LEFT join. The conditions are mirrored to match,
  // t.a < u.b becoming u.b > t.a.
  if (join->Op == clRightOuterJoin) join->Op = clLeftOuterJoin;
  join->JoinedTable = source;
  for (Int32 i = 0; i < join->Count(); ++i) MirrorComparisons(join->Item(i));

  TQLXExprToken& tableJoins = EnsureJoinList(*table);
  Int32 position = keepPosition ? join->Number : JoinInsertPosition(*table, *join);
  // A remembered position may no longer fit the table's list, in which case the join goes to the
  // end.
  if (position < 0 || position > tableJoins.Count()) position = tableJoins.Count();
  tableJoins.InsertItem(position, std::move(join));
  if (outer) {
    // The comma links of the old root follow to the new one. The index stays put after a removal,
    // since the next link has moved into its place.
    for (Int32 i = 0; i < sourceJoins.Count();) {
      if (sourceJoins.Item(i) != nullptr && sourceJoins.Item(i)->Op == clCrossJoin)
        tableJoins.AddItem(sourceJoins.DeleteItem(i));
      else
        ++i;
    }
  }

  // A source with no other joins can simply change places with the table. Otherwise the table is
  // put directly before it, which keeps the order of the remaining FROM items.
  MoveFromItem(query, source, table, n > 1);
  if (n > 1) {
    // Collect first: moving FROM items does not change the join list, but
    // keep the walk independent of it anyway.
    std::vector<TQLXExprToken*> joined;
    for (Int32 i = 0; i < tableJoins.Count(); ++i) {
      const TQLXExprToken* listed = tableJoins.Item(i);
      if (listed != nullptr && listed->JoinedTable != source) joined.push_back(listed->JoinedTable);
    }
    // Each table goes directly before source, so they keep their list order: s, x, t first becomes
    // t, s, x and then, if t also joins x, t, x, s.
    for (TQLXExprToken* other : joined) MoveFromItem(query, source, other, true);
  }
  if (commaSource != nullptr) {
    TQLXExprToken* root = table;
    const TQLXExprToken* from = FromList(query);
    // Climbs from the table over joins other than commas to the root of the tree, with the number
    // of FROM items as the limit.
    for (Int32 steps = from != nullptr ? from->Count() : 0; steps > 0; --steps) {
      TQLXExprToken* up = FirstJoinSourceWhere(
          query, root, [](const TQLXExprToken& join) { return join.Op != clCrossJoin; });
      if (up == nullptr) break;
      root = up;
    }
    TQLXExprToken& commaJoins = EnsureJoinList(*commaSource);
    for (Int32 i = 0; i < commaJoins.Count(); ++i) {
      TQLXExprToken* listed = commaJoins.Item(i);
      if (listed != nullptr && listed->Op == clCrossJoin && listed->JoinedTable == source) {
        // The comma joins the tree as a whole, so its link has to name the new root; it would
        // otherwise reach into the middle of the tree.
        listed->JoinedTable = root;
        break;
      }
    }
  }
  return true;
}

}  // namespace qlx
