// Filter preparation (column operands on the left, partial-length matches,
// case-insensitive comparison, NOT pushed down) and the marking of outer
// column references.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "filter_test_expr.h"
#include "qlxexprdump.h"
#include "qlxexprtree.h"
#include "qlxtype.h"

namespace qlx {
namespace {

using testing_filter::TFilterTestExpr;

// Column references and outer columns in tree order.
void CollectColumns(const TQLXExprToken* node, std::vector<const TQLXExprToken*>& outer,
                    std::vector<const TQLXExprToken*>& columns) {
  // Missing operands are null and end the recursion here. Operators keep operands in Left and
  // Right while lists keep theirs as items, so both are walked, in the order node, left, right,
  // items.
  if (node == nullptr) return;
  if (node->Kind == nkOuterColumn) outer.push_back(node);
  if (node->Kind == nkColumn) columns.push_back(node);
  CollectColumns(node->Left(), outer, columns);
  CollectColumns(node->Right(), outer, columns);
  for (Int32 i = 0; i < node->Count(); ++i) CollectColumns(node->Item(i), outer, columns);
}

using FilterTest = testing_filter::TFilterFixture;

TEST_F(FilterTest, ComparisonsAreRewrittenForTheFilter) {
  struct Case {
    const char* Text;
    bool NoPartialMatch;
    const char* Expected;
    // The number of leading characters to compare once trailing asterisks are stripped: 'abc**'
    // becomes 'abc' with length 3. Zero means an ordinary comparison.
    Int32 PartialLength;
  };
  const Case cases[] = {
      {"Name = 'abc*'", false, "\"Name\" = 'abc'", 3},
      {"Name <> 'abc**'", false, "\"Name\" <> 'abc'", 3},  // values whose first 3 differ
      {"'abc*' = Name", false, "\"Name\" = 'abc'", 3},     // the constant moves right
      {"Name = 'abc*'", true, "\"Name\" = 'abc*'", 0},     // partial matching off
      {"Name = 'a*c'", false, "\"Name\" = 'a*c'", 0},      // a wildcard inside: no pattern
      {"Name = '*'", false, "\"Name\" IS NOT NULL", 0},
      {"Name = '***'", false, "\"Name\" IS NOT NULL", 0},
      {"Name <> '*'", false, "\"Name\" IS NULL", 0},
      {"NOT (Name = '*')", false, "(\"Name\" IS NULL)", 0},
      {"Name = '*'", true, "\"Name\" = '*'", 0},
      {"Name > 'abc*'", false, "\"Name\" > 'abc*'", 0},  // only = and <> match partly
      {"5 < Qty", false, "\"Qty\" > 5", 0},
      {"2 >= Qty", false, "\"Qty\" <= 2", 0},
      {"(1, 2) = (a, b)", false, "(\"a\", \"b\") = (1, 2)", 0},
      {"a = b", false, "\"a\" = \"b\"", 0},  // columns on both sides stay
      {"Qty + 1 > 2", false, "\"Qty\" + 1 > 2", 0},
  };
  for (const Case& c : cases) {
    // PrepareFilter rewrites the tree in place, so each case parses its text anew. Prepared also
    // replaces the fixture's expression, which ends the life of the one from the previous round.
    TFilterTestExpr& expr = Prepared(c.Text);
    expr.PrepareFilter(false, c.NoPartialMatch);
    EXPECT_EQ(expr.Condition(), c.Expected) << c.Text;
    EXPECT_EQ(expr.Root()->PartialLength, c.PartialLength) << c.Text;
  }
}

TEST_F(FilterTest, WildcardOnlyConstantBecomesANullTest) {
  TFilterTestExpr& expr = Prepared("Name = '*'");
  expr.PrepareFilter(true, false);
  const TQLXExprToken& root = *expr.Root();
  EXPECT_EQ(root.Kind, nkPredicate);
  EXPECT_EQ(root.Op, opIsNotNull);
  // The comparison node is turned into the predicate in place. Its operands leave Left and Right
  // and become two items, the column and a null constant.
  EXPECT_EQ(root.Left(), nullptr);
  EXPECT_EQ(root.Right(), nullptr);
  ASSERT_EQ(root.Count(), 2);
  EXPECT_EQ(root.Item(0)->Name, "Name");
  // The flag comes from the first argument of PrepareFilter and is set even though the comparison
  // has become a null test.
  EXPECT_TRUE(root.Item(0)->IsCaseInsensitive());
  EXPECT_TRUE(root.Item(1)->IsNullConstant());
  // The column moved from an operand slot to an item, so its parent link has to lead back to the
  // same root.
  EXPECT_EQ(root.Item(0)->Parent(), &root);
  EXPECT_EQ(CheckParsedTree(root, expr.Text()), "");  // still a well-linked tree
}

TEST_F(FilterTest, CaseInsensitivityOnlyWhenAsked) {
  struct Case {
    const char* Text;
    bool CaseInsensitive;
    bool Expected;
  };
  const Case cases[] = {
      {"Name = 'x'", true, true},     {"Name = 'x'", false, false},
      {"Name > 'x'", true, false},  // only equality and inequality
      {"Qty = 1", true, false},     // only Char constants
      {"Name LIKE 'x%'", true, true}, {"Name IS NULL", true, true},
  };
  for (const Case& c : cases) {
    TFilterTestExpr& expr = Prepared(c.Text);
    expr.PrepareFilter(c.CaseInsensitive, false);
    // The search finds the column wherever the predicate keeps it, so comparisons, LIKE and IS
    // NULL can share one check.
    const TQLXExprToken* column = NextColumnRef(expr.Root(), nullptr);
    ASSERT_NE(column, nullptr) << c.Text;
    EXPECT_EQ(column->IsCaseInsensitive(), c.Expected) << c.Text;
  }
  // A column that compares case-insensitively keeps it.
  TFilterTestExpr& expr = Prepared("Name = 'x'");
  // The flag is set before PrepareFilter runs with false, which shows that false means "do not
  // add" and not "clear".
  expr.Root()->Left()->SetCaseInsensitive(true);
  expr.PrepareFilter(false, false);
  EXPECT_TRUE(expr.Root()->Left()->IsCaseInsensitive());
}

// Pushing NOT down swaps AND with OR and replaces each condition's operator by its opposite. For
// NOT (2 > a) the constant first moves right, giving a < 2, and the negation then gives a >= 2.
// Parentheses of the original group remain.
TEST_F(FilterTest, NotIsPushedIntoTheConditions) {
  struct Case {
    const char* Text;
    const char* Expected;
  };
  const Case cases[] = {
      {"NOT (a = 1 AND b < 2)", "(\"a\" <> 1 OR \"b\" >= 2)"},
      {"NOT (NOT a IS NULL)", "\"a\" IS NULL"},
      {"c = 1 AND NOT (2 > a)", "\"c\" = 1 AND (\"a\" >= 2)"},  // mirrored, then negated
      {"NOT (Name = 'ab*' OR a IN (1, 2))", "(\"Name\" <> 'ab' AND \"a\" NOT IN (1, 2))"},
  };
  for (const Case& c : cases) {
    TFilterTestExpr& expr = Prepared(c.Text);
    // Taken before the rewrite, when the root may be the NOT node that is about to vanish.
    // Comparing it afterwards shows that the result is placed into the same node.
    TQLXExprToken* root = expr.Root();
    expr.PrepareFilter(false, false);
    EXPECT_EQ(expr.Root(), root) << c.Text;  // the root node stays where its holder has it
    EXPECT_EQ(expr.Condition(), c.Expected) << c.Text;
    EXPECT_EQ(CheckParsedTree(*expr.Root(), expr.Text()), "") << c.Text;
  }
}

TEST_F(FilterTest, UnpreparedExpressionIsLeftAlone) {
  // Built directly rather than through Prepared, so there is no tree. Both calls have to accept a
  // null root and must not start a parse of their own.
  TFilterTestExpr expr(parser_, "NOT (a = 1)");
  expr.PrepareFilter(true, false);
  expr.MarkOuterColumns(nullptr);
  EXPECT_EQ(expr.Root(), nullptr);
  EXPECT_FALSE(expr.Prepared());
}

TEST_F(FilterTest, OuterColumnsAreMarkedAndUnmarked) {
  TFilterTestExpr& expr =
      Prepared("t.a = u.b AND (UPPER(u.c) = t.d OR -u.e > 1) AND t.f IN (u.g, 2) AND h = 1");
  // Bind each column to its table; h stays unbound.
  TQLXExprToken t(nkTableReference, opNone);
  TQLXExprToken u(nkTableReference, opNone);
  for (TQLXExprToken* column = NextColumnRef(expr.Root(), nullptr); column != nullptr;
       column = NextColumnRef(expr.Root(), column)) {
    if (column->Qualifier == "t") column->Binding = &t;
    if (column->Qualifier == "u") column->Binding = &u;
  }
  const std::string before = DumpTree(expr.Root(), true);

  // Fetched while every reference is still an nkColumn. Marking changes the Kind of existing
  // nodes, so this pointer to t.a remains usable through the later calls.
  TQLXExprToken* ta = NextColumnRef(expr.Root(), nullptr);
  expr.MarkOuterColumns(&t);
  std::vector<const TQLXExprToken*> outer, columns;
  CollectColumns(expr.Root(), outer, columns);
  std::string outerNames, columnNames;
  for (const TQLXExprToken* node : outer) {
    outerNames += node->Name;
    EXPECT_EQ(node->Binding, &u) << node->Name;
  }
  for (const TQLXExprToken* node : columns) columnNames += node->Name;
  // The names appear in tree order: the columns bound to u are outer when t is the filter's table,
  // including those inside UPPER, under the minus sign and in the IN list.
  EXPECT_EQ(outerNames, "bceg");
  EXPECT_EQ(columnNames, "adfh");  // h is bound to nothing

  // Marking for the other table turns each side over.
  expr.MarkOuterColumns(&u);
  // Now t.a is the outer one, so a second call also has to turn columns marked by the first call
  // back, without an unmarking step between.
  EXPECT_EQ(ta->Kind, nkOuterColumn);
  // Null unmarks everything. The dump must equal the one taken before the first marking, so no
  // other trace may stay in the tree.
  expr.MarkOuterColumns(nullptr);
  EXPECT_EQ(DumpTree(expr.Root(), true), before);
}

}  // namespace
}  // namespace qlx
