/*
 * Checks expression tree nodes, and the functions that copy, compare, rewrite and search whole
 * trees, on small trees built by hand instead of parsed from SQL. The builder functions make
 * single nodes and hand over ownership, so a tree is put together by moving children into parents;
 * QueryFixture does the same for a query with FROM, WHERE, joins and a select list. Children are
 * owned through unique pointers, while Parent, Binding, JoinedTable and Source are plain pointers
 * into a tree. The tests therefore keep raw pointers to nodes they have moved into a tree, and
 * many expectations check that those plain links still lead to the right node after a change.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "qlxcontained.h"
#include "qlxerror.h"
#include "qlxexpr.h"
#include "qlxexprtree.h"
#include "qlxtype.h"

namespace qlx {
namespace {

// ----- Small tree builders -------------------------------------------------

TQLXExprTokenPtr Node(UInt8 kind, TQLXOperationId op = opNone) {
  return std::make_unique<TQLXExprToken>(kind, op);
}

// The line and column matter to tests that look for operands in text order, and the binding to
// those that ask which table is meant. The binding is not owned: the table node it points to has
// to live in some other tree for as long as it is read.
TQLXExprTokenPtr Column(const std::string& qualifier, const std::string& name, Int32 line = 1,
                        Int32 column = 1, TQLXExprToken* binding = nullptr) {
  auto node = Node(nkColumn);
  node->Qualifier = qualifier;
  node->Name = name;
  node->Line = line;
  node->Column = column;
  node->Binding = binding;
  return node;
}

// The type is DT_INTEGER whatever the text says, even for "first" or "'x%'". Tests that depend on
// the type set it afterwards or build the node themselves.
TQLXExprTokenPtr Constant(const std::string& text) {
  auto node = Node(nkConstant);
  node->Text = text;
  node->SetDataType(DT_INTEGER);
  return node;
}

// Both operands are moved in, so the caller's pointers are empty afterwards. A test that needs an
// operand later reads it back through Left() or Right().
TQLXExprTokenPtr Binary(TQLXOperationId op, TQLXExprTokenPtr left, TQLXExprTokenPtr right) {
  auto node = Node(nkBinaryOperator, op);
  node->SetLeft(std::move(left));
  node->SetRight(std::move(right));
  return node;
}

// The single operand goes into the left slot, which is where the NOT and negation tests look for
// it.
TQLXExprTokenPtr Unary(TQLXOperationId op, TQLXExprTokenPtr operand) {
  auto node = Node(nkUnaryOperator, op);
  node->SetLeft(std::move(operand));
  return node;
}

// Arguments go into the item list, not into the left and right slots. A null second argument adds
// no item at all, so a test that wants an empty slot has to call AddItem(nullptr) itself.
TQLXExprTokenPtr Call(UInt8 kind, TQLXOperationId op, TQLXExprTokenPtr a,
                      TQLXExprTokenPtr b = nullptr) {
  auto node = Node(kind, op);
  node->AddItem(std::move(a));
  if (b) node->AddItem(std::move(b));
  return node;
}

// A query node laid out as the parser leaves it: twelve items, the FROM list
// at item 6 holding table references with empty condition and join lists.
struct QueryFixture {
  // Some tests move this pointer into a larger tree. After that the helpers below must not be
  // called, since they all dereference it.
  TQLXExprTokenPtr query = Node(nkQuery);

  // The first three items are added one by one, then SetCount pads the list with empty slots up to
  // twelve. The padding has to come before SetItem, which throws for an index at or past the
  // count.
  QueryFixture() {
    query->AddItem(Node(nkList));
    query->AddItem(Node(nkList));
    query->AddItem(Node(nkList, clAll));
    query->SetCount(12);
    query->SetItem(qiFrom, Node(nkList));
  }
  TQLXExprToken& From() { return *query->Item(qiFrom); }
  TQLXExprToken* Table(Int32 i) { return From().Item(i); }
  // The two empty lists are needed because Join adds to the list at tiJoins without checking that
  // it exists. The returned pointer stays valid while the FROM list grows or is reordered, because
  // the list holds pointers to separately allocated nodes.
  TQLXExprToken* AddTable(const std::string& name) {
    auto table = Node(nkTableReference);
    table->Name = name;
    table->AddItem(nullptr);
    table->AddItem(Node(nkList));
    table->AddItem(Node(nkList));
    return From().AddItem(std::move(table));
  }
  // The join is stored under the source table and only points at the joined one, which must also
  // have been added with AddTable. Without a condition the join node has no items, as for a cross
  // join.
  TQLXExprToken* Join(TQLXExprToken* source, TQLXOperationId op, TQLXExprToken* joined,
                      TQLXExprTokenPtr condition) {
    auto join = Node(nkJoin, op);
    join->JoinedTable = joined;
    if (condition) join->AddItem(std::move(condition));
    return source->Item(tiJoins)->AddItem(std::move(join));
  }
  // Each call puts a new list in the WHERE slot in place of the former one, so a condition pointer
  // from an earlier call must not be used after the next call. The returned pointer is the
  // condition itself, not the list around it.
  TQLXExprToken* Where(TQLXExprTokenPtr condition) {
    auto list = Node(nkList);
    TQLXExprToken* stored = list->AddItem(std::move(condition));
    query->SetItem(qiWhere, std::move(list));
    return stored;
  }
  // Returns the select item wrapped around the expression. That wrapper is what an ORDER BY
  // reference binds to.
  TQLXExprToken* SelectItem(TQLXExprTokenPtr expression) {
    auto item = Node(nkSelectItem);
    item->AddItem(std::move(expression));
    return query->Item(qiSelectList)->AddItem(std::move(item));
  }
};

// ----- Node --------------------------------------------------------------

TEST(ExprTokenTest, NewNodeIsEmpty) {
  // Numbers given to FROM items start at 0, so -1 cannot be mistaken for a position.
  TQLXExprToken node;
  EXPECT_EQ(node.Number, -1);
  EXPECT_EQ(node.Count(), 0);
  EXPECT_EQ(node.Capacity(), 0);
  EXPECT_EQ(node.Value(), nullptr);
  EXPECT_EQ(node.Item(0), nullptr);
  EXPECT_EQ(node.Parent(), nullptr);
}

// Eight items fill the first block of slots and the ninth takes the capacity to 16. Inserting at 0
// shifts the others up, so the constant "7" moves from index 7 to index 8. Reading at -1 or at the
// count gives null instead of failing.
TEST(ExprTokenTest, ItemSlotsGrowInStepsOfEightAndReadSafelyPastTheCount) {
  TQLXExprToken node;
  node.AddItem(Constant("0"));
  EXPECT_EQ(node.Capacity(), 8);
  for (int i = 1; i < 8; ++i) node.AddItem(Constant(std::to_string(i)));
  EXPECT_EQ(node.Capacity(), 8);
  node.InsertItem(0, Constant("first"));
  EXPECT_EQ(node.Count(), 9);
  EXPECT_EQ(node.Capacity(), 16);
  EXPECT_EQ(node.Item(0)->Text, "first");
  EXPECT_EQ(node.Item(8)->Text, "7");
  EXPECT_EQ(node.Item(0)->Parent(), &node);
  EXPECT_EQ(node.Item(9), nullptr);
  EXPECT_EQ(node.Item(-1), nullptr);

  // DECIMAL(10) has one item, plain DECIMAL two nil slots: readers ask by
  // position either way.
  TQLXExprToken decimal(nkDataType, opNone);
  // SetCount alone makes the slots count as items although they hold nothing, so Count() does not
  // tell how many children exist.
  decimal.SetCount(2);
  EXPECT_EQ(decimal.Count(), 2);
  EXPECT_EQ(decimal.Item(1), nullptr);
}

// Removing "b" moves "c" down to index 1 and leaves the capacity at 8. Writing is stricter than
// reading: with two items left, SetItem at 2 and InsertItem at 3 throw, while Item(2) just gives
// null.
TEST(ExprTokenTest, DeleteItemHandsTheNodeBackAndClosesTheGap) {
  TQLXExprToken node;
  for (const char* text : {"a", "b", "c"}) node.AddItem(Constant(text));
  TQLXExprTokenPtr removed = node.DeleteItem(1);
  ASSERT_NE(removed, nullptr);
  EXPECT_EQ(removed->Text, "b");
  EXPECT_EQ(node.Count(), 2);
  EXPECT_EQ(node.Capacity(), 8);
  EXPECT_EQ(node.Item(1)->Text, "c");
  EXPECT_EQ(node.Item(2), nullptr);
  EXPECT_THROW(node.SetItem(2, Constant("x")), EQLXRuntimeError);
  EXPECT_THROW(node.InsertItem(3, Constant("x")), EQLXRuntimeError);
}

// Names match without regard to case or trailing blanks, so "Qty" equals "QTY  ", but a different
// Option makes the nodes unequal. The second argument decides whether constant text counts: with
// false, "a" and "b" are equal as long as their data types agree, and a change to DT_BIGINT still
// tells them apart.
TEST(ExprTokenTest, EqualsComparesNamesAndConstantTextIgnoringCase) {
  auto a = Column("T", "Qty");
  auto b = Column("t", "QTY  ");
  EXPECT_TRUE(a->Equals(*b, true));
  b->Option = 1;
  EXPECT_FALSE(a->Equals(*b, true));

  auto lower = Constant("a");
  auto upper = Constant("A");
  auto other = Constant("b");
  EXPECT_TRUE(lower->Equals(*upper, true));
  EXPECT_FALSE(lower->Equals(*other, true));
  EXPECT_TRUE(lower->Equals(*other, false));
  other->SetDataType(DT_BIGINT);
  EXPECT_FALSE(lower->Equals(*other, false));
}

// The copy keeps the item count of 2 but its slots are empty, and Equals still holds, so Equals on
// a node does not look into children; TreesEqual does that. The copy also carries the parent
// pointer of the original although that parent does not own it, and Source leads back to the node
// it was copied from.
TEST(ExprTokenTest, AssignCopiesTheNodeButNotItsSubtrees) {
  auto parent = Node(nkList);
  auto source = Call(nkFunction, fnCoalesce, Column("", "a"), Constant("1"));
  source->SetLeft(Constant("left"));
  source->Name = "f";
  source->Line = 3;
  source->Binding = parent.get();
  TQLXExprToken* held = parent->AddItem(std::move(source));

  TQLXExprToken copy;
  copy.Assign(*held);
  EXPECT_TRUE(copy.Equals(*held, true));
  EXPECT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.Item(0), nullptr);
  EXPECT_EQ(copy.Item(1), nullptr);
  EXPECT_EQ(copy.Left(), nullptr);
  EXPECT_EQ(copy.Line, 3);
  EXPECT_EQ(copy.Parent(), parent.get());
  EXPECT_EQ(copy.Binding, parent.get());
  EXPECT_EQ(copy.Source, held);

  TQLXExprToken taker;
  // This variant moves the children instead: they get the new node as parent, and the original is
  // left with empty slots.
  taker.AssignTakingSubtrees(*held);
  EXPECT_EQ(taker.Item(0)->Name, "a");
  EXPECT_EQ(taker.Item(0)->Parent(), &taker);
  EXPECT_EQ(taker.Left()->Parent(), &taker);
  EXPECT_EQ(held->Item(0), nullptr);
  EXPECT_EQ(held->Left(), nullptr);
}

// Setting a new data type clears what belonged to the old one: going from DT_CHAR to DT_INTEGER
// takes the length from 20 to 0 and the collation to 0. Length and collation therefore have to be
// set after the type, not before it.
TEST(ExprTokenTest, TypeSettersFollowTheDataTypeRules) {
  TQLXExprToken node;
  node.SetDataType(DT_CHAR);
  node.SetLength(20);
  node.SetCaseInsensitive(true);
  EXPECT_EQ(node.Length(), 20);
  EXPECT_TRUE(node.IsCaseInsensitive());
  node.SetSubType(ST_FIXED);
  node.MakeVariableLength();
  EXPECT_EQ(node.SubType(), ST_NONE);
  node.SetDataType(DT_INTEGER);
  EXPECT_EQ(node.Length(), 0);
  EXPECT_EQ(node.Collation, 0);

  // The collation is a set of independent flags. Switching the accent flag on and off again leaves
  // the width flag as it was.
  node.SetAccentInsensitive(true);
  node.SetWidthInsensitive(true);
  node.SetAccentInsensitive(false);
  EXPECT_EQ(node.Collation, COLLATION_WIDTH_INSENSITIVE);

  TQLXExprToken text;
  text.SetDataType(DT_CHAR);
  text.SetLength(30);
  TQLXExprToken declaration(nkParameterDeclaration, opNone);
  // A parameter declaration takes over the type but not the length, so 30 becomes 0 here, while an
  // ordinary node below receives all 30.
  declaration.AssignDataType(text);
  EXPECT_EQ(declaration.DataType(), DT_CHAR);
  EXPECT_EQ(declaration.Length(), 0);
  TQLXExprToken plain;
  plain.AssignDataType(text);
  EXPECT_EQ(plain.Length(), 30);
}

// Slots are counted by capacity at 4 bytes each, so one null item costs 8 * 4 = 32, and the name
// adds its 4 characters, 36 in total. A contained value adds the size it reports for itself.
TEST(ExprTokenTest, MemorySizeCountsTextsSlotsAndAContainedValue) {
  TQLXExprToken node;
  const Int64 empty = node.MemorySize();
  node.Name = "abcd";
  node.AddItem(nullptr);
  EXPECT_EQ(node.MemorySize(), empty + 4 + 8 * 4);
  auto value = TQLXContainedValue::Create(csAnsi);
  // The size has to be read now, because the value is moved into the node on the next line.
  const Int64 valueSize = value->GetMemorySize();
  node.SetValue(std::move(value));
  EXPECT_EQ(node.MemorySize(), empty + 4 + 8 * 4 + valueSize);
}

// The text is matched in any case, but only on a constant that has no data type yet. A typed
// constant, or a column that happens to be called NULL, is not the null literal.
TEST(ExprTokenTest, NullConstantNeedsKindTypeAndText) {
  auto null = Node(nkConstant);
  null->Text = "null";
  EXPECT_TRUE(null->IsNullConstant());
  null->SetDataType(DT_CHAR);
  EXPECT_FALSE(null->IsNullConstant());
  auto column = Column("", "NULL");
  column->Text = "NULL";
  EXPECT_FALSE(column->IsNullConstant());
}

// Deep chains are far deeper than any call stack allows for recursion:
// freeing, copying and comparing must not recurse.
TEST(ExprTokenTest, DeepChainsFreeCopyAndCompareWithoutRecursion) {
  // Wraps the column from the inside out, so the result has depth operator nodes linked through
  // their left slots. Building it needs no recursion either.
  auto chain = [](int depth) {
    auto root = Column("", "x");
    for (int i = 0; i < depth; ++i) root = Unary(opNegate, std::move(root));
    return root;
  };
  auto root = chain(1000000);
  EXPECT_GT(root->MemorySize(), 1000000 * static_cast<Int64>(sizeof(TQLXExprToken)));
  // FreeTree takes the pointer by reference and leaves it null. The resets further down release
  // trees through the destructor instead, which has to cope with the same depth.
  FreeTree(root);
  EXPECT_EQ(root, nullptr);

  root = chain(200000);
  auto copy = CopyTree(root.get());
  EXPECT_TRUE(TreesEqual(root.get(), copy.get()));
  root.reset();
  copy.reset();

  // The searches recurse, to the depth the parser allows (10,000 levels).
  auto conditions = Binary(opLess, Column("", "a"), Constant("1"));
  // Each round puts the tree so far on the left and a new comparison on the right, which gives
  // 10,000 nested ANDs. The outermost right operand is thus a plain comparison that can be checked
  // directly.
  for (int i = 0; i < 10000; ++i) {
    conditions =
        Binary(opAnd, std::move(conditions), Binary(opLess, Column("", "a"), Constant("1")));
  }
  EXPECT_FALSE(ExprContainsAggregate(conditions.get()));
  // Mirroring comes first, so the comparison goes from a < 1 to 1 > a and then, under the NOT, to
  // 1 <= a. Without the mirror step the final operator would be opGreaterOrEqual.
  MirrorComparisons(conditions.get());
  conditions = RemoveNots(Unary(opNot, std::move(conditions)), false);
  EXPECT_EQ(conditions->Op, opOr);
  EXPECT_EQ(conditions->Right()->Op, opLessOrEqual);  // 1 > a negated
  conditions.reset();

  // The same depth again, this time through item slots instead of left operands, since releasing a
  // tree has to handle both kinds of link.
  auto items = Column("", "y");
  for (int i = 0; i < 200000; ++i) items = Call(nkFunction, fnAbs, std::move(items));
  items.reset();
  TQLXExprTokenPtr none;
  FreeTree(none);
  EXPECT_EQ(none, nullptr);
}

// A holder that reports it does not own its tree. SetTree then keeps the given pointer instead of
// a copy, and FreeTree only forgets it, so the lender has to keep the tree alive for as long as
// the holder uses it.
class BorrowingExpr : public TQLXExpr {
 public:
  bool OwnsTree() const override { return false; }
};

// The owning holder has an equal tree at a different address, the borrowing one has the very same
// node. The tree is declared before both holders and so is destroyed after them, which the
// borrower relies on.
TEST(ExprTokenTest, HoldersCopyOrBorrowTheirTree) {
  auto tree = Binary(opEqual, Column("", "a"), Constant("1"));

  TQLXExpr owner;
  EXPECT_EQ(owner.GetDescription(), "expression");
  owner.SetTree(tree.get());
  ASSERT_NE(owner.Root(), nullptr);
  EXPECT_NE(owner.Root(), tree.get());
  EXPECT_TRUE(TreesEqual(owner.Root(), tree.get()));
  EXPECT_GT(owner.MemorySize(), tree->MemorySize());

  BorrowingExpr borrower;
  borrower.SetTree(tree.get());
  EXPECT_EQ(borrower.Root(), tree.get());
  EXPECT_TRUE(owner.Equals(borrower));
  borrower.FreeTree();
  EXPECT_EQ(borrower.Root(), nullptr);
  EXPECT_EQ(tree->Left()->Name, "a");  // borrowed tree still alive

  TQLXExpr second;
  second.Assign(owner, true);
  EXPECT_TRUE(second.Equals(owner));
  // SetRoot takes over the node it is given, unlike SetTree, which copies for an owning holder.
  second.SetRoot(Constant("2"));
  EXPECT_FALSE(second.Equals(owner));
  owner.FreeTree();
  EXPECT_EQ(owner.Root(), nullptr);
}

// ----- Copy and compare ------------------------------------------------------

TEST(ExprTreeTest, CopyRelinksReferencesToTheCopiedFromItemsAndSelectItems) {
  // Every kind of cross link is present here: column bindings in WHERE, in the join condition and
  // in the select list, a JoinedTable pointer, and an ORDER BY reference bound to a select item. A
  // copied link that still led to s, t or item would dangle once the source query is freed.
  QueryFixture f;
  TQLXExprToken* s = f.AddTable("s");
  TQLXExprToken* t = f.AddTable("t");
  TQLXExprToken* join = f.Join(
      s, clInnerJoin, t, Binary(opEqual, Column("s", "x", 1, 1, s), Column("t", "y", 1, 5, t)));
  f.Where(Binary(opGreater, Column("t", "a", 2, 1, t), Constant("1")));
  TQLXExprToken* item = f.SelectItem(Column("s", "x", 1, 8, s));
  auto order = Node(nkList);
  auto reference = Node(nkSelectItemReference);
  reference->AddItem(Constant("1"));
  reference->Binding = item;
  order->AddItem(std::move(reference));
  f.query->SetItem(qiOrderBy, std::move(order));

  auto copy = CopyTree(f.query.get());
  ASSERT_TRUE(TreesEqual(copy.get(), f.query.get()));
  TQLXExprToken* copiedS = copy->Item(qiFrom)->Item(0);
  TQLXExprToken* copiedT = copy->Item(qiFrom)->Item(1);
  // Source is the one link that is meant to lead back to the original tree.
  EXPECT_EQ(copiedT->Source, t);
  EXPECT_EQ(copy->Item(qiWhere)->Item(0)->Left()->Binding, copiedT);
  TQLXExprToken* copiedJoin = copiedS->Item(tiJoins)->Item(0);
  EXPECT_EQ(copiedJoin->JoinedTable, copiedT);
  EXPECT_EQ(copiedJoin->Item(0)->Left()->Binding, copiedS);
  EXPECT_EQ(copy->Item(qiOrderBy)->Item(0)->Binding, copy->Item(qiSelectList)->Item(0));
  // The source tree is untouched.
  EXPECT_EQ(join->JoinedTable, t);
  EXPECT_EQ(f.query->Item(qiWhere)->Item(0)->Left()->Binding, t);
  EXPECT_EQ(copy->Parent(), nullptr);
}

// Copying one FROM item out of a query must not redirect the source query's
// references to the copy (which would dangle once the copy is freed).
TEST(ExprTreeTest, CopyOfAFromItemLeavesTheSourceQueryAlone) {
  QueryFixture f;
  TQLXExprToken* t = f.AddTable("t");
  TQLXExprToken* condition = f.Where(Binary(opEqual, Column("t", "a", 1, 1, t), Constant("1")));
  auto copy = CopyTree(t);
  // Assign on a single node keeps the parent pointer, but CopyTree gives its root none.
  EXPECT_EQ(copy->Parent(), nullptr);  // no link into the source tree
  EXPECT_EQ(condition->Left()->Binding, t);
  // Freeing the copy before the second check shows that the source query still refers to its own
  // table.
  copy.reset();
  EXPECT_EQ(condition->Left()->Binding, t);
}

// The first tree holds x and an empty slot, the second x and 2, the third x alone. An empty slot
// differs from a filled one and also from no slot at all, so the first and third are unequal
// although neither has a second argument. Once the 2 is taken out, the first two are equal, until
// a left operand deeper down differs.
TEST(ExprTreeTest, TreesDifferWhereAnItemIsMissingOnOneSide) {
  auto a = Call(nkFunction, fnSubstring, Column("", "x"), nullptr);
  a->AddItem(nullptr);
  auto b = Call(nkFunction, fnSubstring, Column("", "x"), nullptr);
  b->AddItem(Constant("2"));
  EXPECT_FALSE(TreesEqual(a.get(), b.get()));
  EXPECT_FALSE(TreesEqual(a.get(), nullptr));
  EXPECT_TRUE(TreesEqual(nullptr, nullptr));
  auto c = Call(nkFunction, fnSubstring, Column("", "x"), nullptr);
  EXPECT_FALSE(TreesEqual(a.get(), c.get()));  // counts differ
  b->SetItem(1, nullptr);
  EXPECT_TRUE(TreesEqual(a.get(), b.get()));
  b->Item(0)->SetLeft(Constant("9"));
  EXPECT_FALSE(TreesEqual(a.get(), b.get()));
}

// ----- Operators ---------------------------------------------------------------

TEST(ExprTreeTest, NegateAndMirrorComparisons) {
  // Negating a > 1 gives a <= 1, whereas mirroring it gives 1 < a. The nodes in this test have no
  // operands, so only the operator is checked; for AND and OR the negated form is right only if
  // the operands are negated as well, which RemoveNots takes care of.
  struct Case {
    TQLXOperationId op, negated, mirrored;
  };
  const Case cases[] = {
      {opEqual, opNotEqual, opEqual},
      {opNotEqual, opEqual, opNotEqual},
      {opGreater, opLessOrEqual, opLess},
      {opLessOrEqual, opGreater, opGreaterOrEqual},
      {opLess, opGreaterOrEqual, opGreater},
      {opGreaterOrEqual, opLess, opLessOrEqual},
      {opAnd, opOr, opAnd},
      {opOr, opAnd, opOr},
      {opAdd, opAdd, opAdd},
  };
  for (const Case& c : cases) {
    TQLXExprToken node(nkBinaryOperator, c.op);
    NegateOperator(node);
    EXPECT_EQ(node.Op, c.negated) << c.op;
    // The operator was changed in place by the negation, so it is put back before mirroring.
    node.Op = c.op;
    MirrorComparison(node);
    EXPECT_EQ(node.Op, c.mirrored) << c.op;
  }
}

// The second call has to lead back to the first operator, so every pair is checked in both
// directions.
TEST(ExprTreeTest, NegatePredicateGivesTheTwin) {
  const std::pair<TQLXOperationId, TQLXOperationId> twins[] = {
      {opBetween, opNotBetween}, {opContains, opNotContains}, {opContainsAny, opNotContainsAny},
      {opIn, opNotIn},           {opIsNotNull, opIsNull},     {opLike, opNotLike}};
  for (auto [a, b] : twins) {
    TQLXExprToken node(nkPredicate, a);
    NegatePredicate(node);
    EXPECT_EQ(node.Op, b);
    NegatePredicate(node);
    EXPECT_EQ(node.Op, a);
  }
}

// a < 1 becomes 1 > a, and NOT (b >= c) becomes NOT (c <= b). The NOT and the AND stay in place,
// the meaning is unchanged, and the swapped operands keep the comparison as parent.
TEST(ExprTreeTest, MirrorComparisonsSwapsOperandsUnderAndOrNot) {
  auto tree = Binary(opAnd, Binary(opLess, Column("", "a"), Constant("1")),
                     Unary(opNot, Binary(opGreaterOrEqual, Column("", "b"), Column("", "c"))));
  MirrorComparisons(tree.get());
  TQLXExprToken* first = tree->Left();
  EXPECT_EQ(first->Op, opGreater);
  EXPECT_EQ(first->Left()->Text, "1");
  EXPECT_EQ(first->Right()->Name, "a");
  EXPECT_EQ(first->Right()->Parent(), first);
  TQLXExprToken* second = tree->Right()->Left();
  EXPECT_EQ(second->Op, opLessOrEqual);
  EXPECT_EQ(second->Left()->Name, "c");
}

// NOT (a = 1 AND b < 2) becomes a <> 1 OR b >= 2: the negation passes through the AND, turns it
// into OR and ends in the comparisons.
TEST(ExprTreeTest, RemoveNotsPushesNegationDownAndFreesTheNots) {
  auto holder = Node(nkList);
  holder->AddItem(Unary(opNot, Binary(opAnd, Binary(opEqual, Column("", "a"), Constant("1")),
                                      Binary(opLess, Column("", "b"), Constant("2")))));
  // RemoveNots takes ownership and may return a different node than it was given. The result
  // carries the holder as parent, taken over from the dropped NOT, but is owned by the caller, who
  // has to put it back into the slot if the tree is to stay whole.
  TQLXExprTokenPtr result = RemoveNots(holder->TakeItem(0), false);
  EXPECT_EQ(result->Op, opOr);
  EXPECT_EQ(result->Parent(), holder.get());
  EXPECT_EQ(result->Left()->Op, opNotEqual);
  EXPECT_EQ(result->Right()->Op, opGreaterOrEqual);
  EXPECT_EQ(result->Left()->Parent(), result.get());
  EXPECT_EQ(result->Right()->Left()->Name, "b");

  auto isNull = Node(nkPredicate, opIsNull);
  isNull->AddItem(Column("", "x"));
  // Two NOTs cancel out, so the predicate comes back with its operator unchanged.
  TQLXExprTokenPtr doubled = RemoveNots(Unary(opNot, Unary(opNot, std::move(isNull))), false);
  EXPECT_EQ(doubled->Kind, nkPredicate);
  EXPECT_EQ(doubled->Op, opIsNull);
  EXPECT_EQ(doubled->Parent(), nullptr);

  // NOT (NOT a > 1 OR n LIKE 'x%') becomes a > 1 AND n NOT LIKE 'x%'. The inner NOT meets the
  // outer one and both disappear, while the predicate switches to its twin.
  auto nested = RemoveNots(
      Unary(opNot, Binary(opOr, Unary(opNot, Binary(opGreater, Column("", "a"), Constant("1"))),
                          Call(nkPredicate, opLike, Column("", "n"), Constant("'x%'")))),
      false);
  EXPECT_EQ(nested->Op, opAnd);
  EXPECT_EQ(nested->Left()->Op, opGreater);
  EXPECT_EQ(nested->Right()->Op, opNotLike);
}

// A condition with no opposite operator (a Boolean column, a function call)
// keeps its negation: NOT flag must not turn into flag.
TEST(ExprTreeTest, RemoveNotsKeepsTheNegationOfAConditionWithoutAnOpposite) {
  // NOT (flag OR ABS(b)) becomes NOT flag AND NOT ABS(b). Each side gets a NOT node of its own,
  // with the parent links set in both directions.
  auto holder = Node(nkList);
  holder->AddItem(Unary(opNot, Binary(opOr, Column("", "flag"),
                                      Call(nkFunction, fnAbs, Column("", "b")))));
  TQLXExprTokenPtr result = RemoveNots(holder->TakeItem(0), false);
  EXPECT_EQ(result->Op, opAnd);
  for (TQLXExprToken* side : {result->Left(), result->Right()}) {
    EXPECT_EQ(side->Kind, nkUnaryOperator);
    EXPECT_EQ(side->Op, opNot);
    EXPECT_EQ(side->Parent(), result.get());
    EXPECT_EQ(side->Left()->Parent(), side);
  }
  EXPECT_EQ(result->Left()->Left()->Name, "flag");
  EXPECT_EQ(result->Right()->Left()->Op, fnAbs);
  // Not negated: left as it is.
  EXPECT_EQ(RemoveNots(Column("", "flag"), false)->Kind, nkColumn);
}

TEST(ExprTreeTest, ExchangeNodesSwapsSlotsUnderDifferentParents) {
  auto tree = Binary(opAnd, Binary(opEqual, Column("", "a"), Constant("1")),
                     Call(nkFunction, fnAbs, Column("", "b")));
  TQLXExprToken* a = tree->Left()->Left();
  TQLXExprToken* b = tree->Right()->Item(0);
  // The parents are noted before the exchange, because afterwards a and b each report the other's
  // parent.
  TQLXExprToken* parentA = tree->Left();
  TQLXExprToken* parentB = tree->Right();
  // One node sits in a left slot and the other in an item slot, so the exchange has to find the
  // right kind of slot on each side and not only swap the parent pointers.
  ExchangeNodes(*a, *b);
  EXPECT_EQ(parentA->Left(), b);
  EXPECT_EQ(parentB->Item(0), a);
  EXPECT_EQ(a->Parent(), parentB);
  EXPECT_EQ(b->Parent(), parentA);
}

// Equal levels stay as they are, and 0 with 2 gives 1. For predicates the flag beside each level
// counts too: levels 2 and 0 give 1 when the flag is on the 2, in either order of the arguments,
// but 0 when it is on the 0.
TEST(ExprTreeTest, CombineLevels) {
  EXPECT_EQ(CombineLevels(2, 2), 2);
  EXPECT_EQ(CombineLevels(0, 2), 1);
  EXPECT_EQ(CombinePredicateLevels(2, false, 2, false), 2);
  EXPECT_EQ(CombinePredicateLevels(2, true, 0, false), 1);
  EXPECT_EQ(CombinePredicateLevels(0, false, 2, true), 1);
  EXPECT_EQ(CombinePredicateLevels(2, false, 0, true), 0);
}

// ----- Searches and navigation ---------------------------------------------

TEST(ExprTreeTest, SearchesStopAtSubqueries) {
  // The only aggregate is the COUNT inside the EXISTS subquery, and it does not count for the
  // outer expression. Changing ABS to SUM outside the subquery is what makes the search succeed.
  auto subquery = Node(nkQuery);
  subquery->AddItem(Call(nkFunction, fnCount, Column("", "*")));
  auto tree = Binary(opAdd, Call(nkFunction, fnAbs, Column("", "a")),
                     Call(nkFunction, fnExists, std::move(subquery)));
  EXPECT_TRUE(ExprContainsColumnRef(tree.get()));
  EXPECT_TRUE(ExprContainsSubquery(tree.get()));
  EXPECT_FALSE(ExprContainsAggregate(tree.get()));
  EXPECT_FALSE(ExprContainsCorrelatedSubquery(tree.get()));
  // Correlation is read from the operator of the query node; the search does not work it out from
  // the columns inside.
  tree->Right()->Item(0)->Op = clCorrelated;
  EXPECT_TRUE(ExprContainsCorrelatedSubquery(tree.get()));
  tree->Left()->Op = fnSum;
  EXPECT_TRUE(ExprContainsAggregate(tree.get()));
  EXPECT_FALSE(ExprContainsUserFunction(tree.get()));
  EXPECT_FALSE(ExprContainsSelectColumnRef(nullptr));

  // A row value passes only if each of its items is a column reference, so an empty row passes too
  // and a single constant makes it fail.
  auto row = Node(nkRowValue);
  EXPECT_TRUE(ExprIsColumnRefs(row.get()));
  row->AddItem(Column("", "a"));
  EXPECT_TRUE(ExprIsColumnRefs(row.get()));
  row->AddItem(Constant("1"));
  EXPECT_FALSE(ExprIsColumnRefs(row.get()));
}

// Unlike the aggregate search, this one does go into the subquery's WHERE clause. What counts is
// the declaration the parameter is bound to: unbound or bound to an output parameter gives false,
// bound to an input parameter gives true.
TEST(ExprTreeTest, InputParametersAreFoundInsideSubqueryWhereClauses) {
  auto inParameter = Node(nkRoutineParameter, dfIn);
  auto outParameter = Node(nkRoutineParameter, dfOut);
  QueryFixture sub;
  sub.AddTable("t");
  auto parameter = Node(nkDynamicParameter);
  TQLXExprToken* ref = parameter.get();
  sub.Where(Binary(opEqual, Column("", "a"), std::move(parameter)));
  auto tree = Call(nkFunction, fnExists, std::move(sub.query));
  EXPECT_FALSE(ExprContainsInputParameterRef(tree.get()));  // unbound
  ref->Binding = outParameter.get();
  EXPECT_FALSE(ExprContainsInputParameterRef(tree.get()));
  ref->Binding = inParameter.get();
  EXPECT_TRUE(ExprContainsInputParameterRef(tree.get()));
}

// The inner query hangs below a table reference of the outer one, so the walk up from the column
// passes two query nodes. The first is the enclosing query, the last the outermost. The starting
// node itself is not considered, which is why the outer query has none.
TEST(ExprTreeTest, NavigationFindsEnclosingQueries) {
  QueryFixture outer;
  TQLXExprToken* derivedRef = outer.AddTable("d");
  derivedRef->Op = clDerivedTable;
  QueryFixture inner;
  TQLXExprToken* column = inner.Where(Binary(opEqual, Column("", "a"), Constant("1")))->Left();
  TQLXExprToken* innerQuery = derivedRef->SetItem(tiDerivedQuery, std::move(inner.query));
  EXPECT_EQ(EnclosingQuery(column), innerQuery);
  EXPECT_EQ(EnclosingLeadQuery(column), innerQuery);
  EXPECT_EQ(OutermostQuery(column), outer.query.get());
  EXPECT_EQ(EnclosingQuery(outer.query.get()), nullptr);
  EXPECT_EQ(OutermostQuery(outer.query.get()), nullptr);

  // With a set operator on the inner query it is no longer the lead query of the set, so the lead
  // search goes on upwards and ends at the outer query.
  innerQuery->Item(qiSetOperator)->Op = clUnion;
  EXPECT_EQ(EnclosingLeadQuery(column), outer.query.get());

  // Without any query above it, the leaf is found to lie in the block and, further up, in the
  // script, which stands in for a routine here. Asked about itself, the script has none.
  auto block = Node(nkBlock);
  auto script = Node(nkScript);
  TQLXExprToken* b = script->AddItem(std::move(block));
  TQLXExprToken* leaf = b->AddItem(Column("", "v"));
  EXPECT_EQ(EnclosingBlock(leaf), b);
  EXPECT_EQ(EnclosingRoutine(leaf), script.get());
  EXPECT_EQ(EnclosingRoutine(script.get()), nullptr);
}

TEST(ExprTreeTest, FirstOperandAndColumnRefsInTextOrder) {
  // NextColumnRef works as an iterator: null starts it, passing the last result gives the next
  // column, and null comes back at the end or for an empty tree. The order is that of the
  // positions in the text, here columns 1 and 7.
  auto tree = Binary(opAdd, Column("T", "a", 1, 1), Column("U", "b", 1, 7));
  EXPECT_EQ(ExprFirstOperandToken(tree.get()), tree->Left());
  TQLXExprToken* first = NextColumnRef(tree.get(), nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Name, "a");
  TQLXExprToken* second = NextColumnRef(tree.get(), first);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->Name, "b");
  EXPECT_EQ(NextColumnRef(tree.get(), second), nullptr);
  EXPECT_EQ(NextColumnRef(nullptr, nullptr), nullptr);

  // Operands written later in the text but earlier in the tree, and a tie
  // that goes to the right operand.
  auto swapped =
      Binary(opLess, Column("", "late", 2, 1), Unary(opNegate, Column("", "early", 1, 3)));
  EXPECT_EQ(ExprFirstOperandToken(swapped.get())->Name, "early");
  auto tie = Binary(opLess, Column("", "l", 1, 1), Column("", "r", 1, 1));
  EXPECT_EQ(ExprFirstOperandToken(tie.get())->Name, "r");
}

// ----- Query tests -------------------------------------------------------------

TEST(ExprTreeTest, ExprMixesTablesOnlyOutsidePlainComparisons) {
  // T.a = U.b does not mix tables because each side of the comparison names just one. T.a + U.b =
  // 1 does, since one side needs both tables, and so does a COALESCE over T.a and U.b; with two
  // columns of T it does not.
  QueryFixture f;
  TQLXExprToken* t = f.AddTable("T");
  TQLXExprToken* u = f.AddTable("U");
  TQLXExprToken* equal =
      f.Where(Binary(opEqual, Column("T", "a", 1, 1, t), Column("U", "b", 1, 5, u)));
  EXPECT_FALSE(ExprMixesTables(equal));
  EXPECT_TRUE(ExprRefersToTable(equal, u));

  f.Where(Binary(opEqual, Binary(opAdd, Column("T", "a", 1, 1, t), Column("U", "b", 1, 5, u)),
                 Constant("1")));
  EXPECT_TRUE(ExprMixesTables(f.query->Item(qiWhere)->Item(0)));

  f.Where(Call(nkFunction, fnCoalesce, Column("T", "a", 1, 1, t), Column("U", "b", 1, 5, u)));
  EXPECT_TRUE(ExprMixesTables(f.query->Item(qiWhere)->Item(0)));

  f.Where(Call(nkFunction, fnCoalesce, Column("T", "a", 1, 1, t), Column("T", "b", 1, 5, t)));
  EXPECT_FALSE(ExprMixesTables(f.query->Item(qiWhere)->Item(0)));

  EXPECT_TRUE(QueryHasSeveralTables(*f.query));
  EXPECT_TRUE(QueryHasWhereOrJoin(*f.query));
  EXPECT_FALSE(QueryHasNoJoinOptimize(*f.query));
  // Added behind the twelve standard items, so this list becomes item 12. It is absent from a
  // query as the fixture first builds it.
  f.query->AddItem(Node(nkList, clJoinOptimizeCosts));
  EXPECT_TRUE(QueryHasJoinOptimizeCosts(*f.query));
}

// The binding decides, not the qualifier: the column still says T when it is bound to the second
// table, and the answer changes all the same.
TEST(ExprTreeTest, ColumnsBoundToOtherThanTheFirstTable) {
  QueryFixture f;
  TQLXExprToken* t = f.AddTable("T");
  TQLXExprToken* u = f.AddTable("U");
  TQLXExprToken* condition = f.Where(Binary(opEqual, Column("T", "a", 1, 1, t), Constant("1")));
  EXPECT_FALSE(ExprRefersToOtherTable(condition));
  condition->Left()->Binding = u;
  EXPECT_TRUE(ExprRefersToOtherTable(condition));
}

// ----- Join graph ------------------------------------------------------------

TEST(ExprTreeTest, InnerJoinWithoutReferencesGoesBeforeTheFirstOuterJoin) {
  // The joins under s are an inner join to a at 0, a left join to b at 1 and a right join to c at
  // 2. The positions expected below are indexes into this list.
  QueryFixture f;
  TQLXExprToken* s = f.AddTable("s");
  TQLXExprToken* a = f.AddTable("a");
  TQLXExprToken* b = f.AddTable("b");
  TQLXExprToken* c = f.AddTable("c");
  f.Join(s, clInnerJoin, a, Binary(opEqual, Column("s", "x", 1, 1, s), Column("a", "x", 1, 1, a)));
  f.Join(s, clLeftOuterJoin, b,
         Binary(opEqual, Column("s", "x", 1, 1, s), Column("b", "x", 1, 1, b)));
  f.Join(s, clRightOuterJoin, c,
         Binary(opEqual, Column("s", "x", 1, 1, s), Column("c", "x", 1, 1, c)));

  auto unrelated = Node(nkJoin, clInnerJoin);
  unrelated->AddItem(Binary(opEqual, Column("", "k"), Constant("1")));
  // The column k is bound to no table, so nothing holds the inner join back: it goes to 1, right
  // before the first outer join. As a left join the same node would go to 0.
  EXPECT_EQ(JoinInsertPosition(*s, *unrelated), 1);
  unrelated->Op = clLeftOuterJoin;
  EXPECT_EQ(JoinInsertPosition(*s, *unrelated), 0);

  auto refersToB = Node(nkJoin, clInnerJoin);
  refersToB->AddItem(Binary(opEqual, Column("b", "y", 1, 1, b), Constant("1")));
  // The condition needs b, which is brought in by the join at 1, so 2 is the earliest place where
  // it can be evaluated.
  EXPECT_EQ(JoinInsertPosition(*s, *refersToB), 2);

  // Numbers the tables and, as called here, the joins under them too, both from 0: the fourth
  // table gets 3 and the third join 2.
  NumberFromItems(*f.query, true);
  EXPECT_EQ(c->Number, 3);
  EXPECT_EQ(s->Item(tiJoins)->Item(2)->Number, 2);
  // The join kind has to match as well as the table: b is reached by a left join, so a search for
  // an inner join finds nothing.
  EXPECT_EQ(FindJoinSource(*f.query, clLeftOuterJoin, b), s);
  EXPECT_EQ(FindJoinSource(*f.query, clInnerJoin, b), nullptr);
  EXPECT_TRUE(IsInnerJoined(*f.query, a));
  EXPECT_FALSE(IsInnerJoined(*f.query, b));
  // The second argument names a join to leave out. Only the third join leads to c, so leaving it
  // out turns the answer to false.
  EXPECT_TRUE(TableJoinedElsewhere(*f.query, nullptr, c));
  EXPECT_FALSE(TableJoinedElsewhere(*f.query, s->Item(tiJoins)->Item(2), c));
  EXPECT_TRUE(JoinOrderAllValid(*f.query));
}

// The FROM order is s, t, u, and the join to t has a condition on u, which comes later. That the
// cross join to u is listed first does not help; the order of the tables decides.
TEST(ExprTreeTest, JoinOrderIsInvalidWhenAConditionNamesALaterTable) {
  QueryFixture f;
  TQLXExprToken* s = f.AddTable("s");
  TQLXExprToken* t = f.AddTable("t");
  TQLXExprToken* u = f.AddTable("u");
  f.Join(s, clCrossJoin, u, nullptr);
  TQLXExprToken* join = f.Join(
      s, clInnerJoin, t, Binary(opEqual, Column("t", "x", 1, 1, t), Column("u", "x", 1, 1, u)));
  EXPECT_FALSE(JoinOrderValid(*f.query, *s, *join));
  EXPECT_FALSE(JoinOrderAllValid(*f.query));
  // The order becomes u, s, t, so u is known by the time t is joined. The move also renumbers the
  // items, which is why s reports 1 afterwards and 2 after the next move.
  MoveFromItem(*f.query, s, u, true);  // u now stands before s
  EXPECT_EQ(f.Table(0), u);
  EXPECT_EQ(f.Table(1), s);
  EXPECT_EQ(s->Number, 1);
  EXPECT_TRUE(JoinOrderAllValid(*f.query));
  MoveFromItem(*f.query, s, t, false);
  EXPECT_EQ(f.Table(1), t);
  EXPECT_EQ(f.Table(2), s);
  EXPECT_EQ(s->Number, 2);

  // With no FROM list at all the join order counts as valid and the query as having no more than
  // one table.
  QueryFixture empty;
  empty.query->SetItem(qiFrom, nullptr);
  EXPECT_TRUE(JoinOrderAllValid(*empty.query));
  EXPECT_FALSE(QueryHasSeveralTables(*empty.query));
}

// s RIGHT JOIN t ON s.x < t.y becomes t LEFT JOIN s ON t.y > s.x. The join node moves to the list
// of t, the table order is turned round so that t comes first, and the condition is mirrored with
// its operands swapped.
TEST(ExprTreeTest, ReverseRightJoinBecomesLeftJoinFromTheOtherSide) {
  QueryFixture f;
  TQLXExprToken* s = f.AddTable("s");
  TQLXExprToken* t = f.AddTable("t");
  f.Join(s, clRightOuterJoin, t,
         Binary(opLess, Column("s", "x", 1, 1, s), Column("t", "y", 1, 5, t)));
  EXPECT_TRUE(IsJoinedThrough(*f.query, clRightOuterJoin, t));

  ASSERT_TRUE(ReverseJoin(*f.query, clRightOuterJoin, t, false));
  EXPECT_EQ(f.Table(0), t);
  EXPECT_EQ(f.Table(1), s);
  EXPECT_EQ(s->Item(tiJoins)->Count(), 0);
  ASSERT_EQ(t->Item(tiJoins)->Count(), 1);
  TQLXExprToken* join = t->Item(tiJoins)->Item(0);
  EXPECT_EQ(join->Op, clLeftOuterJoin);
  EXPECT_EQ(join->JoinedTable, s);
  EXPECT_EQ(join->Parent(), t->Item(tiJoins));
  TQLXExprToken* condition = join->Item(0);
  EXPECT_EQ(condition->Op, opGreater);
  EXPECT_EQ(condition->Left()->Name, "y");
  EXPECT_EQ(condition->Right()->Name, "x");
  // No right join leads to t any more, so a second call finds nothing to reverse and returns
  // false.
  EXPECT_FALSE(ReverseJoin(*f.query, clRightOuterJoin, t, false));
}

TEST(ExprTreeTest, ReverseInnerJoinChainMovesTheTableFirst) {
  // FROM a JOIN b ON a.k = b.k JOIN c ON b.k = c.k, c made the root.
  QueryFixture f;
  TQLXExprToken* a = f.AddTable("a");
  TQLXExprToken* b = f.AddTable("b");
  TQLXExprToken* c = f.AddTable("c");
  f.Join(a, clInnerJoin, b, Binary(opEqual, Column("a", "k", 1, 1, a), Column("b", "k", 1, 2, b)));
  f.Join(b, clInnerJoin, c, Binary(opEqual, Column("b", "k", 1, 3, b), Column("c", "k", 1, 4, c)));
  // The join between b and c is turned round, and so is the one between a and b, since a would
  // otherwise still have to come before b. The result is c JOIN b JOIN a, with each source table
  // ahead of the table it joins.
  ASSERT_TRUE(ReverseJoin(*f.query, clInnerJoin, c, false));
  EXPECT_EQ(f.Table(0), c);
  EXPECT_EQ(f.Table(1), b);
  EXPECT_EQ(f.Table(2), a);
  EXPECT_EQ(FindJoinSource(*f.query, clInnerJoin, b), c);
  EXPECT_EQ(FindJoinSource(*f.query, clInnerJoin, a), b);
  EXPECT_TRUE(JoinOrderAllValid(*f.query));
}

}  // namespace
}  // namespace qlx
