#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "colexpr_test_support.h"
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

std::vector<std::string> NamesOf(TQLXSelectedColumns& list) {
  std::vector<std::string> names;
  for (Int32 i = 0; i < list.Count(); ++i) names.push_back(list.GetItem(i)->GetName());
  return names;
}

// A cursor's list: no catalog, its own compiler.
struct CursorColumns {
  TestCompiler compiler;
  TQLXColumns columns{nullptr, nullptr};
  TQLXColumn* total;

  CursorColumns() {
    columns.SetCompilerTools(compiler.Tools());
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

TEST(ColumnExpr, ListPrepareLinksReadersAndCopiesBindToTheirOwnColumn) {
  CursorColumns list;
  list.total->ComputedExpr()->SetText("A + B");
  list.columns.Prepare();
  EXPECT_EQ(NamesOf(list.columns.GetItem(2)->GetDependentColumns()),
            (std::vector<std::string>{"Total"}));

  TQLXColumns copy(nullptr, nullptr);
  copy.SetCompilerTools(list.compiler.Tools());
  copy.Assign(list.columns);
  TQLXColumn* copyTotal = copy.GetItem(3);
  ASSERT_NE(copyTotal->ComputedExpr(), nullptr);
  EXPECT_EQ(&copyTotal->ComputedExpr()->Column(), copyTotal);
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
  EXPECT_EQ(NamesOf(price->DefaultReferencedColumns()), (std::vector<std::string>{"Qty"}));
  EXPECT_EQ(price->DefaultExpr()->GetSQLText(nullptr, false, false, false), "\"Qty\" * 2");

  value->SetGenerated(true);
  value->GeneratedExpr()->SetText("Qty * Price + Value");
  value->GeneratedExpr()->Prepare();
  EXPECT_EQ(NamesOf(value->ReferencedColumns()), (std::vector<std::string>{"Qty", "Price"}));
  EXPECT_EQ(value->GeneratedExpr()->GetColumnTableName(*value->GeneratedExpr()->Root()), "Stock");
}

}  // namespace
}  // namespace qlx
