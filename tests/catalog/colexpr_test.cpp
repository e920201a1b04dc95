/*
 * Checks how column expressions are compiled from text and how they record the columns they read.
 * A test sets the text, calls Prepare, then inspects the referenced columns, the compiled tree or
 * the error. References run from the reading column to the columns it reads; the links back are
 * made for the whole list by LinkDependentColumns or by the list's own Prepare. Computed
 * expressions are tested on a cursor's list without a catalog, default and generated ones on a
 * table's list that has one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "colexpr_test_support.h"
#include "qlxauth.h"
#include "qlxcolexpr.h"
#include "qlxcolumn.h"

namespace qlx {
namespace {

using column_test::AddColumn;
using column_test::ColumnSpec;
using column_test::CompilingCatalog;
using column_test::ErrorOf;
using column_test::FakeTable;
using column_test::TestCompiler;

// Keeps the list's order, so the comparisons below check the order of the references as well as
// their names.
std::vector<std::string> NamesOf(TQLXSelectedColumns& list) {
  std::vector<std::string> names;
  for (Int32 i = 0; i < list.Count(); ++i) names.push_back(list.GetItem(i)->GetName());
  return names;
}

// A cursor's list: no catalog, its own compiler.
struct CursorColumns {
  TestCompiler compiler;
  // Declared after the compiler, so it is destroyed first, while the tools it was given still
  // exist.
  TQLXColumns columns{nullptr, nullptr};
  TQLXColumn* total;

  CursorColumns() {
    columns.SetCompilerTools(compiler.Tools());
    // IDs start at 1 but GetItem counts from 0: "A" is item 1 with ID 2, and Total is item 3 with
    // ID 4.
    AddColumn(columns, {"__RowID", DT_INTEGER}, 1);
    AddColumn(columns, {"A", DT_INTEGER}, 2);
    AddColumn(columns, {"B", DT_INTEGER}, 3);
    total = AddColumn(columns, {"Total", DT_INTEGER, ST_NONE, 0, true}, 4);
  }
};

TEST(ColumnExpr, ComputedBindsColumnsOfItsOwnList) {
  CursorColumns list;
  list.total->ComputedExpr()->SetText("B + A * 2 + a");
  list.total->ComputedExpr()->Prepare();
  ASSERT_TRUE(list.total->ComputedExpr()->Prepared());
  // The order is that of the column list, not of the text, which names B first. The lower-case "a"
  // matches "A" and adds no second entry.
  EXPECT_EQ(NamesOf(list.total->ReferencedColumns()), (std::vector<std::string>{"A", "B"}));
  EXPECT_FALSE(list.total->CallsFunctions());
  list.columns.LinkDependentColumns();
  EXPECT_EQ(NamesOf(list.columns.GetItem(1)->GetDependentColumns()),
            (std::vector<std::string>{"Total"}));
  EXPECT_EQ(list.total->ComputedExpr()->GetDescription(), "Total computed column expression");

  // Unpreparing forgets the references and the dependent links they made.
  list.total->ComputedExpr()->Unprepare();
  EXPECT_FALSE(list.total->HasReferencedColumns());
  EXPECT_FALSE(list.columns.GetItem(1)->HasDependentColumns());
}

// A computed column refers to columns by ID, but only a column answers to
// it: an object of another kind that has a read column's ID and name (a
// role, whose IDs another tree counts) is no dependent, and renaming it or
// giving it a new ID leaves the column's text and references alone.
TEST(ColumnExpr, ReferencesAnswerOnlyToTheKindTheyName) {
  CursorColumns list;
  list.total->ComputedExpr()->SetText("A + B");
  list.total->ComputedExpr()->Prepare();
  TQLXColumn* a = list.columns.GetItem(1);
  TQLXRole role(nullptr);
  role.SetName("A");
  // The role now shares both name and ID 2 with the column, so only its kind can tell the two
  // apart.
  role.SetID(a->ID());

  list.total->CollectReference(&role);
  EXPECT_FALSE(role.HasDependents());
  list.total->RenameReference(&role, "Z");
  list.total->ReplaceReferencedID(&role, 40);
  EXPECT_EQ(list.total->ComputedExpr()->Text(), "A + B");
  EXPECT_EQ(a->ID(), 2);

  // The column itself is followed.
  list.total->CollectReference(a);
  ASSERT_TRUE(a->HasDependents());
  EXPECT_EQ(a->GetDependents()->GetItem(0), list.total);
  list.total->RenameReference(a, "Z");
  EXPECT_EQ(list.total->ComputedExpr()->Text(), "Z + B");
  // The new ID lands on the column object itself: a->ID() goes from 2 to 40, where the same call
  // with the role left it at 2.
  list.total->ReplaceReferencedID(a, 40);
  EXPECT_EQ(a->ID(), 40);
}

TEST(ColumnExpr, ListPrepareLinksReadersAndCopiesBindToTheirOwnColumn) {
  CursorColumns list;
  list.total->ComputedExpr()->SetText("A + B");
  // Preparing the list compiles its expressions and links the readers, so no separate
  // LinkDependentColumns call is needed here.
  list.columns.Prepare();
  EXPECT_EQ(NamesOf(list.columns.GetItem(2)->GetDependentColumns()),
            (std::vector<std::string>{"Total"}));

  TQLXColumns copy(nullptr, nullptr);
  copy.SetCompilerTools(list.compiler.Tools());
  copy.Assign(list.columns);
  TQLXColumn* copyTotal = copy.GetItem(3);
  ASSERT_NE(copyTotal->ComputedExpr(), nullptr);
  EXPECT_EQ(&copyTotal->ComputedExpr()->Column(), copyTotal);
  // Compares addresses, because a reference still pointing into the source list would carry the
  // same name.
  EXPECT_EQ(copyTotal->ReferencedColumns().GetItem(0), copy.GetItem(1));
  // Recompiling the copy records into the copy, never into the source.
  copyTotal->ComputedExpr()->Unprepare();
  copyTotal->ComputedExpr()->Prepare();
  EXPECT_EQ(NamesOf(copyTotal->ReferencedColumns()), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(copyTotal->ReferencedColumns().GetItem(0), copy.GetItem(1));
  EXPECT_EQ(list.total->ReferencedColumns().GetItem(0), list.columns.GetItem(1));
}

TEST(ColumnExpr, UnknownColumnIsACompileErrorAtTheName) {
  CursorColumns list;
  list.total->ComputedExpr()->SetText("A +\r\n  Missing");
  auto [code, message] = ErrorOf([&] { list.total->ComputedExpr()->Prepare(); });
  EXPECT_EQ(code, ecCompile);
  EXPECT_EQ(message,
            "An error was found in the Total computed column expression at line 2 and column 3 "
            "(The column Missing does not exist)");
  EXPECT_FALSE(list.total->ComputedExpr()->Prepared());
  EXPECT_FALSE(list.total->HasReferencedColumns());  // "A" was read before the failure
}

TEST(ColumnExpr, DefaultAndGeneratedNeedACatalog) {
  CursorColumns list;
  TQLXColumn* a = list.columns.GetItem(1);
  a->SetHasDefault(true);
  a->DefaultExpr()->SetText("B + 1");
  // Without a catalog this call raises no error; the null Root is the only sign that nothing was
  // compiled.
  a->DefaultExpr()->Prepare();
  EXPECT_EQ(a->DefaultExpr()->Root(), nullptr);  // no tree without a catalog

  CompilingCatalog catalog;
  FakeTable table;
  table.SetName("Stock");
  TQLXColumns columns(nullptr, &catalog);
  columns.SetOwner(&table);
  AddColumn(columns, {"__RowID", DT_INTEGER});
  AddColumn(columns, {"Qty", DT_INTEGER});
  TQLXColumn* price = AddColumn(columns, {"Price", DT_DECIMAL});
  TQLXColumn* value = AddColumn(columns, {"Value", DT_DECIMAL});
  price->SetHasDefault(true);
  price->DefaultExpr()->SetText("Qty * 2");
  price->DefaultExpr()->Prepare();
  // References of a default are read from a list of their own, not from ReferencedColumns.
  EXPECT_EQ(NamesOf(price->DefaultReferencedColumns()), (std::vector<std::string>{"Qty"}));
  EXPECT_EQ(price->DefaultExpr()->GetSQLText(nullptr, false, false, false), "\"Qty\" * 2");

  value->SetGenerated(true);
  value->GeneratedExpr()->SetText("Qty * Price + Value");
  value->GeneratedExpr()->Prepare();
  // Value is named in its own expression but is not listed among its references.
  EXPECT_EQ(NamesOf(value->ReferencedColumns()), (std::vector<std::string>{"Qty", "Price"}));
  // The table name comes from the list's owner, the FakeTable named above.
  EXPECT_EQ(value->GeneratedExpr()->GetColumnTableName(*value->GeneratedExpr()->Root()), "Stock");
}

}  // namespace
}  // namespace qlx
