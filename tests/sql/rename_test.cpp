// Renaming the references to a catalog object in a prepared expression's
// tree and stored text.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fake_catalog.h"
#include "qlxexprtree.h"

namespace qlx {
namespace {

using testing_catalog::TFakeCatalog;
using testing_catalog::TFakeCatalogExpr;
using testing_catalog::TFakeType;

constexpr TQLXParseFlags kQueryFlags = pfQueries | pfQualifiedNames | pfSchemaQualifier |
                                       pfDatabaseQualifier | pfParameters | pfAggregates;

struct TRenameCase {
  const char* Text;
  const char* Expected;
};

class RenameTest : public ::testing::Test {
 protected:
  RenameTest() {
    catalog_.Table("t")
        .Column("ID", TFakeType::Integer())
        .Column("Qty", TFakeType::Integer())
        .Column("Name", TFakeType::VarChar(20));
    catalog_.Table("u").Column("ID", TFakeType::Integer()).Column("Qty", TFakeType::Integer());
    catalog_.Function("Twice", TFakeType::Integer(), {TFakeType::Integer()});
  }

  std::unique_ptr<TFakeCatalogExpr> Validated(const std::string& text,
                                              TQLXParseEntry entry = TQLXParseEntry::Query) {
    auto expr = std::make_unique<TFakeCatalogExpr>(parser_, catalog_, &validater_, entry,
                                                   kQueryFlags, "view");
    expr->SetText(text);
    expr->Prepare();
    return expr;
  }

  // Renames in each text, checks the new text, then checks that the new text
  // prepares against the renamed catalog into the same tree: the statement
  // still means what it meant, now naming the new object.
  void CheckRenames(UInt8 kind, const std::string& oldName, const std::string& newName,
                    const TRenameCase* cases, size_t count, void (*renameInCatalog)(TFakeCatalog&),
                    void (*undoInCatalog)(TFakeCatalog&)) {
    for (size_t i = 0; i < count; ++i) {
      const TRenameCase& c = cases[i];
      auto expr = Validated(c.Text);
      renameInCatalog(catalog_);
      expr->RenameReferences(kind, oldName, newName);
      EXPECT_EQ(expr->Text(), c.Expected) << c.Text;
      EXPECT_EQ(expr->TextLength(), static_cast<Int32>(expr->Text().size()));
      EXPECT_TRUE(expr->Prepared()) << c.Text;
      try {
        auto fresh = Validated(expr->Text());
        EXPECT_EQ(References(expr->Root()), References(fresh->Root())) << c.Text;
      } catch (const EQLXException& e) {
        ADD_FAILURE() << c.Text << ": the new text does not prepare: " << e.ErrorMsg();
      }
      undoInCatalog(catalog_);
    }
  }

  // Every name that refers to something, in tree order (the names the
  // validater makes up for select items aside).
  static std::string References(TQLXExprToken* root) {
    std::string list;
    VisitAll(root, [&](const TQLXExprToken& node) {
      switch (node.Kind) {
        case nkColumn:
        case nkFunction:
        case nkSelectItemReference:
          list += NodeKindName(node.Kind) + " " + node.Qualifier + "." + node.Name + "\n";
          break;
        case nkTableReference:  // a derived table's name is made up
          if (node.Op != clDerivedTable) list += "table " + node.Name + "\n";
          break;
        default:
          break;
      }
    });
    return list;
  }
  template <typename Visit>
  static void VisitAll(TQLXExprToken* node, Visit visit) {
    if (node == nullptr) return;
    visit(*node);
    VisitAll(node->Left(), visit);
    VisitAll(node->Right(), visit);
    for (Int32 i = 0; i < node->Count(); ++i) VisitAll(node->Item(i), visit);
  }

  static void RenameColumn(TFakeCatalog& catalog, const std::string& from, const std::string& to) {
    for (const char* table : {"t", "u"})
      for (auto& column : catalog.Home().Default().FindTable(table)->Columns)
        if (TextEquals(column.Name, from)) column.Name = to;
  }

  TQLXExprParser parser_;
  TQLXExprValidater validater_{true};
  TFakeCatalog catalog_;
};

TEST_F(RenameTest, ColumnReferencesAreRewrittenOnceEach) {
  const TRenameCase cases[] = {
      {"SELECT Qty * 2 + t.Qty FROM t", "SELECT Quantity * 2 + t.Quantity FROM t"},
      {"SELECT * FROM t", "SELECT * FROM t"},
      {"SELECT *, Qty FROM t", "SELECT *, Quantity FROM t"},
      {"SELECT t.* FROM t WHERE Qty > 1", "SELECT t.* FROM t WHERE Quantity > 1"},
      {"SELECT CASE Qty WHEN 1 THEN 'one' WHEN 2 THEN 'two' END AS w FROM t",
       "SELECT CASE Quantity WHEN 1 THEN 'one' WHEN 2 THEN 'two' END AS w FROM t"},
      {"SELECT ID, AVG(Qty) AS a FROM t GROUP BY ID HAVING AVG(Qty) > 1",
       "SELECT ID, AVG(Quantity) AS a FROM t GROUP BY ID HAVING AVG(Quantity) > 1"},
      {"SELECT \"Qty\" FROM t", "SELECT \"Quantity\" FROM t"},
      {"SELECT \"t\".\"Qty\", x.qty FROM t, u AS x", "SELECT \"t\".\"Quantity\", x.Quantity FROM t, u AS x"},
      {"SELECT Qty /* Qty */ FROM t WHERE Name = 'Qty' ORDER BY Qty",
       "SELECT Quantity /* Qty */ FROM t WHERE Name = 'Qty' ORDER BY Quantity"},
      {"SELECT Name AS Qty FROM t", "SELECT Name AS Qty FROM t"},  // an alias, not the column
      // ORDER BY names the select item, which shows the column under its name.
      {"SELECT Qty FROM t ORDER BY Qty", "SELECT Quantity FROM t ORDER BY Quantity"},
      {"SELECT * FROM t ORDER BY Qty DESC", "SELECT * FROM t ORDER BY Quantity DESC"},
      {"SELECT Qty AS Qty FROM t ORDER BY Qty", "SELECT Quantity AS Qty FROM t ORDER BY Qty"},
      {"SELECT Qty q FROM t ORDER BY q", "SELECT Quantity q FROM t ORDER BY q"},
  };
  CheckRenames(
      nkColumn, "Qty", "Quantity", cases, std::size(cases),
      [](TFakeCatalog& c) { RenameColumn(c, "Qty", "Quantity"); },
      [](TFakeCatalog& c) { RenameColumn(c, "Quantity", "Qty"); });
}

TEST_F(RenameTest, NewNameIsQuotedWhenItIsNoPlainIdentifier) {
  const TRenameCase cases[] = {
      {"SELECT Qty + 1 AS a, t.Qty FROM t", "SELECT \"On hand\" + 1 AS a, t.\"On hand\" FROM t"},
  };
  CheckRenames(
      nkColumn, "qty", "On hand", cases, std::size(cases),
      [](TFakeCatalog& c) { RenameColumn(c, "Qty", "On hand"); },
      [](TFakeCatalog& c) { RenameColumn(c, "On hand", "Qty"); });
}

TEST_F(RenameTest, TableRenameTakesTheQualifiersWritten) {
  const TRenameCase cases[] = {
      {"SELECT t.Qty, * FROM t WHERE t.ID > 1", "SELECT Items.Qty, * FROM Items WHERE Items.ID > 1"},
      {"SELECT t.* FROM t", "SELECT Items.* FROM Items"},
      {"SELECT t.Qty FROM t AS x, u AS t", "SELECT t.Qty FROM Items AS x, u AS t"},
      {"SELECT u.ID FROM u, t WHERE u.ID = t.ID",
       "SELECT u.ID FROM u, Items WHERE u.ID = Items.ID"},
      {"SELECT d.Qty FROM (SELECT Qty FROM t) AS d", "SELECT d.Qty FROM (SELECT Qty FROM Items) AS d"},
  };
  CheckRenames(
      nkTableReference, "T", "Items", cases, std::size(cases),
      [](TFakeCatalog& c) {
        for (auto& table : c.Home().Default().Tables)
          if (TextEquals(table->Name, "t")) table->Name = "Items";
      },
      [](TFakeCatalog& c) {
        for (auto& table : c.Home().Default().Tables)
          if (TextEquals(table->Name, "Items")) table->Name = "t";
      });
}

TEST_F(RenameTest, FunctionRenameLeavesColumnsOfTheSameName) {
  catalog_.Home().Default().FindTable("u")->Column("Twice", TFakeType::Integer());
  const TRenameCase cases[] = {
      {"SELECT Twice(Twice) FROM u", "SELECT Double(Twice) FROM u"},
  };
  CheckRenames(
      nkFunction, "Twice", "Double", cases, std::size(cases),
      [](TFakeCatalog& c) { c.Home().Default().Functions[0].Name = "Double"; },
      [](TFakeCatalog& c) { c.Home().Default().Functions[0].Name = "Twice"; });
}

// A column expression of a table not yet in a catalog: a table qualifier is
// allowed in its text, and dropped from the tree.
class TColumnExpr : public TFakeCatalogExpr {
 public:
  using TFakeCatalogExpr::TFakeCatalogExpr;
  bool AllowTableQualifier() const override { return true; }
};

TEST_F(RenameTest, ExpressionTextGrowsByTheNameDifference) {
  TColumnExpr expr(parser_, catalog_, &validater_, TQLXParseEntry::Expression, pfNone,
                   "column expression");
  expr.SetDefaultTable(catalog_.Home().Default().FindTable("t"));
  expr.SetText("Qty * 2 + t.Qty");
  expr.RenameReferences(nkColumn, "Qty", "Quantity");  // prepares first
  EXPECT_TRUE(expr.Prepared());
  EXPECT_EQ(expr.Text(), "Quantity * 2 + t.Quantity");
  EXPECT_EQ(expr.TextLength(), 15 + 10);
  EXPECT_EQ(expr.Root()->Left()->Left()->Name, "Quantity");
  EXPECT_EQ(expr.Root()->Right()->Name, "Quantity");
}

}  // namespace
}  // namespace qlx
