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

// Most tests here pass a table of texts to one shared check, which prepares each text, renames an
// object in the fake catalog, has the expression rename its references, and compares the result
// with the expected text. The check then prepares the new text from scratch and compares what both
// trees refer to, so a rename that changed the text but not the tree, or the reverse, shows up.
// The catalog is shared by the cases of a test, so each rename there is undone before the next
// case. The last three tests work on bare expressions, where a default table takes the place of
// FROM.
constexpr TQLXParseFlags kRenameQueryFlags = pfQueries | pfQualifiedNames | pfSchemaQualifier |
                                       pfDatabaseQualifier | pfParameters | pfAggregates;

// Text must prepare against the catalog as it stands before the rename. Expected is compared
// character for character, so spacing, quotes and comments around a name have to survive. A case
// with two equal strings states that the rename must leave that text alone.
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
    // Shares ID and Qty with t, so a rename given no table name can be seen to reach the columns
    // of both.
    catalog_.Table("u").Column("ID", TFakeType::Integer()).Column("Qty", TFakeType::Integer());
    // Two tables that both have a column Name.
    catalog_.Table("Stock")
        .Column("ID", TFakeType::Integer())
        .Column("SupplierID", TFakeType::Integer())
        .Column("Name", TFakeType::VarChar(20));
    catalog_.Table("Suppliers")
        .Column("ID", TFakeType::Integer())
        .Column("Name", TFakeType::VarChar(40));
    // FunctionRenameLeavesColumnsOfTheSameName reaches this entry as Functions[0], so a function
    // registered ahead of it would make that test rename the wrong one.
    catalog_.Function("Twice", TFakeType::Integer(), {TFakeType::Integer()});
  }

  // A text that does not prepare throws EQLXException out of here. CheckRenames catches that only
  // for the rewritten text; a bad starting text ends the whole test.
  std::unique_ptr<TFakeCatalogExpr> Validated(const std::string& text,
                                              TQLXParseEntry entry = TQLXParseEntry::Query) {
    auto expr = std::make_unique<TFakeCatalogExpr>(parser_, catalog_, &validater_, entry,
                                                   kRenameQueryFlags, "view");
    expr->SetText(text);
    expr->Prepare();
    return expr;
  }

  // Renames in each text, checks the new text, then checks that the new text
  // prepares against the renamed catalog into the same tree: the statement
  // still means what it meant, now naming the new object.
  void CheckRenames(UInt8 kind, const std::string& oldName, const std::string& newName,
                    const TRenameCase* cases, size_t count, void (*renameInCatalog)(TFakeCatalog&),
                    void (*undoInCatalog)(TFakeCatalog&),
                    const std::string& tableName = std::string()) {
    for (size_t i = 0; i < count; ++i) {
      const TRenameCase& c = cases[i];
      auto expr = Validated(c.Text);
      // The catalog changes only after the old text is prepared, because the old names resolve
      // only until then. The fresh preparation below needs the new names in place.
      renameInCatalog(catalog_);
      // An empty tableName puts no limit on the table: with Qty renamed, x.qty changes too
      // although x is u and not t.
      expr->RenameReferences(kind, oldName, newName, tableName);
      EXPECT_EQ(expr->Text(), c.Expected) << c.Text;
      EXPECT_EQ(expr->TextLength(), static_cast<Int32>(expr->Text().size()));
      // The rename has to patch the prepared tree in place. Falling back to unprepared would leave
      // the comparison of trees below without a renamed tree to look at.
      EXPECT_TRUE(expr->Prepared()) << c.Text;
      // Catching the error here turns it into a failure of this one case, so the undo below still
      // runs and the next case starts from the old names.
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
  // validater makes up for select items aside), a column with the FROM item
  // it binds to.
  static std::string References(TQLXExprToken* root) {
    std::string list;
    VisitAll(root, [&](const TQLXExprToken& node) {
      switch (node.Kind) {
        case nkColumn:
        case nkFunction:
        case nkSelectItemReference:
          list += NodeKindName(node.Kind) + " " + node.Qualifier + "." + node.Name;
          // A derived table is shown by its correlation name, such as d, because its own name is
          // generated and need not be the same in two preparations.
          if (const TQLXExprToken* item = node.Binding;
              item != nullptr && item->Kind == nkTableReference)
            list += " of " + (item->Op == clDerivedTable ? item->CorrelationName : item->Name);
          list += "\n";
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
  // Visits a node before its left, right and listed children, any of which may be null. Binding is
  // not followed, so a FROM item is not walked again for each column bound to it. The visitor is
  // copied at each level, which works because the lambda in References captures its list by
  // reference.
  template <typename Visit>
  static void VisitAll(TQLXExprToken* node, Visit visit) {
    if (node == nullptr) return;
    visit(*node);
    VisitAll(node->Left(), visit);
    VisitAll(node->Right(), visit);
    for (Int32 i = 0; i < node->Count(); ++i) VisitAll(node->Item(i), visit);
  }

  // Both tables must exist in the catalog, since the lookup result is used without a null check.
  static void RenameColumn(TFakeCatalog& catalog, const std::string& from, const std::string& to) {
    for (const char* table : {"t", "u"}) RenameColumnOf(catalog, table, from, to);
  }
  static void RenameColumnOf(TFakeCatalog& catalog, const std::string& table,
                             const std::string& from, const std::string& to) {
    // The entry keeps its place and type and only its name changes, so undoing is the same call
    // with the names swapped. The new name must not already belong to another column of the table,
    // or the undo would rename that one as well.
    for (auto& column : catalog.Home().Default().FindTable(table)->Columns)
      if (TextEquals(column.Name, from)) column.Name = to;
  }

  // Expressions are built on these three members and live as locals of a test or of CheckRenames,
  // so they are gone before the fixture destroys what they use.
  TQLXExprParser parser_;
  TQLXExprValidater validater_{true};
  TFakeCatalog catalog_;
};

TEST_F(RenameTest, ColumnReferencesAreRewrittenOnceEach) {
  // The names written in the text decide what changes: SELECT * has none to replace, and a CASE
  // operand written once is replaced once however many WHEN branches it has. Matching ignores
  // case, so x.qty becomes x.Quantity, and a quoted name stays quoted. The word Qty inside a
  // string literal or a comment is no reference and stays.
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
      {"SELECT \"t\".\"Qty\", x.qty FROM t, u AS x",
       "SELECT \"t\".\"Quantity\", x.Quantity FROM t, u AS x"},
      {"SELECT Qty /* Qty */ FROM t WHERE Name = 'Qty' ORDER BY Qty",
       "SELECT Quantity /* Qty */ FROM t WHERE Name = 'Qty' ORDER BY Quantity"},
      {"SELECT Name AS Qty FROM t", "SELECT Name AS Qty FROM t"},  // an alias, not the column
      // ORDER BY names the select item, which shows the column under its name.
      {"SELECT Qty FROM t ORDER BY Qty", "SELECT Quantity FROM t ORDER BY Quantity"},
      {"SELECT * FROM t ORDER BY Qty DESC", "SELECT * FROM t ORDER BY Quantity DESC"},
      {"SELECT Qty AS Qty FROM t ORDER BY Qty", "SELECT Quantity AS Qty FROM t ORDER BY Qty"},
      {"SELECT Qty q FROM t ORDER BY q", "SELECT Quantity q FROM t ORDER BY q"},
      // A derived table's column follows the select item it names, and only
      // when that item was renamed with its column.
      {"SELECT d.Qty FROM (SELECT Qty FROM t) AS d ORDER BY Qty",
       "SELECT d.Quantity FROM (SELECT Quantity FROM t) AS d ORDER BY Quantity"},
      {"SELECT d.Qty FROM (SELECT * FROM t) AS d", "SELECT d.Quantity FROM (SELECT * FROM t) AS d"},
      {"SELECT e.Qty FROM (SELECT d.Qty FROM (SELECT Qty FROM t) d) e",
       "SELECT e.Quantity FROM (SELECT d.Quantity FROM (SELECT Quantity FROM t) d) e"},
      {"SELECT d.Qty FROM (SELECT Qty AS Qty FROM t) AS d",
       "SELECT d.Qty FROM (SELECT Quantity AS Qty FROM t) AS d"},
      {"SELECT d.Qty FROM (SELECT ID AS Qty FROM t) AS d",
       "SELECT d.Qty FROM (SELECT ID AS Qty FROM t) AS d"},
  };
  CheckRenames(
      nkColumn, "Qty", "Quantity", cases, std::size(cases),
      [](TFakeCatalog& c) { RenameColumn(c, "Qty", "Quantity"); },
      [](TFakeCatalog& c) { RenameColumn(c, "Quantity", "Qty"); });
}

// Renaming the column of one table leaves the columns of the same name of
// other tables, in joins, correlated subqueries and derived tables alike.
TEST_F(RenameTest, ColumnRenameKeepsToItsTable) {
  // In the EXISTS case the unqualified Name binds to Suppliers, the inner FROM item, and becomes
  // Vendor, while s.Name reaches out to Stock and stays.
  const TRenameCase suppliers[] = {
      {"SELECT s.Name, p.Name FROM Stock s JOIN Suppliers p ON s.SupplierID = p.ID",
       "SELECT s.Name, p.Vendor FROM Stock s JOIN Suppliers p ON s.SupplierID = p.ID"},
      // An unqualified name binds to the first FROM item that has the column.
      {"SELECT Name FROM Stock s JOIN Suppliers p ON s.SupplierID = p.ID",
       "SELECT Name FROM Stock s JOIN Suppliers p ON s.SupplierID = p.ID"},
      {"SELECT Name FROM Suppliers p JOIN Stock s ON s.SupplierID = p.ID",
       "SELECT Vendor FROM Suppliers p JOIN Stock s ON s.SupplierID = p.ID"},
      {"SELECT Name FROM Stock s WHERE EXISTS (SELECT ID FROM Suppliers WHERE Name = s.Name)",
       "SELECT Name FROM Stock s WHERE EXISTS (SELECT ID FROM Suppliers WHERE Vendor = s.Name)"},
      {"SELECT d.Name FROM (SELECT Name FROM Suppliers) d",
       "SELECT d.Vendor FROM (SELECT Vendor FROM Suppliers) d"},
  };
  // The table is passed as "suppliers" although the catalog spells it Suppliers, so the table name
  // too must match without regard to case.
  CheckRenames(
      nkColumn, "Name", "Vendor", suppliers, std::size(suppliers),
      [](TFakeCatalog& c) { RenameColumnOf(c, "Suppliers", "Name", "Vendor"); },
      [](TFakeCatalog& c) { RenameColumnOf(c, "Suppliers", "Vendor", "Name"); }, "suppliers");
  // The same join seen from the other table: now s.Name changes and p.Name stays. The derived
  // table's d.Name leads back to Suppliers, so renaming in Stock must not touch it.
  const TRenameCase stock[] = {
      {"SELECT s.Name, p.Name FROM Stock s JOIN Suppliers p ON s.SupplierID = p.ID",
       "SELECT s.Title, p.Name FROM Stock s JOIN Suppliers p ON s.SupplierID = p.ID"},
      {"SELECT d.Name FROM (SELECT Name FROM Suppliers) d",
       "SELECT d.Name FROM (SELECT Name FROM Suppliers) d"},
  };
  CheckRenames(
      nkColumn, "Name", "Title", stock, std::size(stock),
      [](TFakeCatalog& c) { RenameColumnOf(c, "Stock", "Name", "Title"); },
      [](TFakeCatalog& c) { RenameColumnOf(c, "Stock", "Title", "Name"); }, "Stock");
}

TEST_F(RenameTest, NewNameIsQuotedWhenItIsNoPlainIdentifier) {
  // The space in the new name forces quotes around it in the text. They enclose the column name
  // alone, so t. stays outside them.
  const TRenameCase cases[] = {
      {"SELECT Qty + 1 AS a, t.Qty FROM t", "SELECT \"On hand\" + 1 AS a, t.\"On hand\" FROM t"},
  };
  CheckRenames(
      nkColumn, "qty", "On hand", cases, std::size(cases),
      [](TFakeCatalog& c) { RenameColumn(c, "Qty", "On hand"); },
      [](TFakeCatalog& c) { RenameColumn(c, "On hand", "Qty"); });
}

TEST_F(RenameTest, TableRenameTakesTheQualifiersWritten) {
  // A qualifier changes only where it stands for the renamed table itself. In FROM t AS x, u AS t
  // the qualifier t is the alias of u, so t.Qty stays while the table name before AS x becomes
  // Items.
  const TRenameCase cases[] = {
      {"SELECT t.Qty, * FROM t WHERE t.ID > 1",
       "SELECT Items.Qty, * FROM Items WHERE Items.ID > 1"},
      {"SELECT t.* FROM t", "SELECT Items.* FROM Items"},
      {"SELECT t.Qty FROM t AS x, u AS t", "SELECT t.Qty FROM Items AS x, u AS t"},
      {"SELECT u.ID FROM u, t WHERE u.ID = t.ID",
       "SELECT u.ID FROM u, Items WHERE u.ID = Items.ID"},
      {"SELECT d.Qty FROM (SELECT Qty FROM t) AS d",
       "SELECT d.Qty FROM (SELECT Qty FROM Items) AS d"},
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
  // Gives u a column with the function's name, so Twice(Twice) holds both kinds of reference and
  // only the node kind tells them apart.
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
  // With no FROM clause, bare names are looked up in this table, so it has to be set before the
  // expression is prepared.
  expr.SetDefaultTable(catalog_.Home().Default().FindTable("t"));
  expr.SetText("Qty * 2 + t.Qty");
  expr.RenameReferences(nkColumn, "Qty", "Quantity");  // prepares first
  EXPECT_TRUE(expr.Prepared());
  EXPECT_EQ(expr.Text(), "Quantity * 2 + t.Quantity");
  // The old text has 15 characters, and each of its two names grows by 5, from Qty to Quantity.
  EXPECT_EQ(expr.TextLength(), 15 + 10);
  // The root is the addition and its left child the multiplication, whose left operand is the
  // first Qty. The second is the root's right child directly, as its qualifier t is not kept in
  // the tree.
  EXPECT_EQ(expr.Root()->Left()->Left()->Name, "Quantity");
  EXPECT_EQ(expr.Root()->Right()->Name, "Quantity");
}

// The tree stays prepared after a rename, so a second rename of another name
// of the same text must find its places in the new text.
TEST_F(RenameTest, SecondRenameOfTheSamePreparedTextFindsItsNames) {
  TColumnExpr expr(parser_, catalog_, &validater_, TQLXParseEntry::Expression, pfNone,
                   "column expression");
  expr.SetDefaultTable(catalog_.Home().Default().FindTable("t"));
  expr.SetText("Qty * ID + Twice(Qty) - ID");
  expr.RenameReferences(nkColumn, "Qty", "Quantity");
  ASSERT_TRUE(expr.Prepared());
  // The first rename moved both IDs, from offsets 6 and 24 to 11 and 34, because one Qty stands
  // before the first ID and two before the second. Positions kept from the original text would
  // overwrite the wrong characters.
  expr.RenameReferences(nkColumn, "ID", "Item No");
  EXPECT_EQ(expr.Text(), "Quantity * \"Item No\" + Twice(Quantity) - \"Item No\"");
  // Twice has moved from offset 11 to 23 by now: 5 for the longer Quantity and 7 for ID becoming
  // the quoted "Item No".
  expr.RenameReferences(nkFunction, "Twice", "Double");
  EXPECT_EQ(expr.Text(), "Quantity * \"Item No\" + Double(Quantity) - \"Item No\"");
}

// Without a FROM item a column belongs to the expression's own table.
TEST_F(RenameTest, ExpressionColumnsBelongToTheExpressionsTable) {
  // One table that does not own the column and one that does, the latter in a different case from
  // the catalog's t.
  for (const char* table : {"u", "T"}) {
    // A new expression each round, so that both tables are tried on the unrenamed text.
    TColumnExpr expr(parser_, catalog_, &validater_, TQLXParseEntry::Expression, pfNone,
                     "column expression");
    expr.SetDefaultTable(catalog_.Home().Default().FindTable("t"));
    expr.SetText("Qty * 2");
    expr.RenameReferences(nkColumn, "Qty", "Quantity", table);
    EXPECT_EQ(expr.Text(), TextEquals(table, "t") ? "Quantity * 2" : "Qty * 2") << table;
  }
}

}  // namespace
}  // namespace qlx
