// Views: updatability, indexes on updatable views, columns rebuilt from the
// query, renames reaching the text, texts and comparison.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "configobj_test_support.h"
#include "qlxerrorcodes.h"
#include "qlxview.h"
#include "table_test_support.h"

namespace qlx {
namespace {

using table_test::CatalogTree;
using testing::RaisedEngineError;

// Customers (Name, City, Credit) and Orders (Customer, Amount).
struct ViewTree : CatalogTree {
  // The sizes matter to later tests: City's 20 is read back as a view column's length, and Name
  // starts at 30 so that a change to 40 can be told apart.
  ViewTree() {
    AddTable("Customers", {{"Name", DT_CHAR, ST_NONE, 30},
                           {"City", DT_CHAR, ST_NONE, 20},
                           {"Credit", DT_INTEGER}});
    AddTable("Orders", {{"Customer", DT_CHAR, ST_NONE, 30}, {"Amount", DT_INTEGER}});
  }
};

// All six views go into one tree, so a view that is not updatable must still prepare and get its
// columns. DISTINCT, a join, GROUP BY and an aggregate each rule out updates, while a WHERE clause
// does not.
TEST(View, OnlyASingleTableProjectionIsUpdatable) {
  struct Case {
    const char* query;
    bool updatable;
  };
  const Case cases[] = {
      {"SELECT Name, City FROM Customers", true},
      {"SELECT Name FROM Customers WHERE Credit > 10", true},
      {"SELECT DISTINCT City FROM Customers", false},
      {"SELECT Name, Amount FROM Customers INNER JOIN Orders ON Name = Customer", false},
      {"SELECT City FROM Customers GROUP BY City", false},
      {"SELECT COUNT(*) AS N FROM Customers", false},
  };
  ViewTree tree;
  Int32 n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // Names run from V1 to V6 in the order of the cases. The checks after the loop pick views by
    // position, so reordering the cases breaks them.
    TQLXView* view = tree.AddView(std::string("V").append(std::to_string(++n)), c.query);
    EXPECT_EQ(view->Updateable(), c.updatable);
    // Column 0 is the row id; then one column per select item.
    EXPECT_EQ(view->Columns().GetItem(0)->Name(), "__RowID");
    EXPECT_TRUE(view->Columns().GetItem(0)->Hidden());
  }
  // Item 0 is V1, selecting Name and City: the row id plus two items gives the count of 3, and
  // City's length of 20 comes from the table.
  const TQLXView& first = *tree.Schema().Views().GetItem(0);
  ASSERT_EQ(first.Columns().Count(), 3);
  EXPECT_EQ(first.Columns().GetItem(1)->Name(), "Name");
  EXPECT_EQ(first.Columns().GetItem(2)->Length(), 20);
  EXPECT_EQ(first.ReferencedTables().Count(), 1);
  // Item 3 is V4, the join, which reads both Customers and Orders.
  EXPECT_EQ(tree.Schema().Views().GetItem(3)->ReferencedTables().Count(), 2);
}

TEST(View, AnUpdatableViewTakesNoIndex) {
  ViewTree tree;
  TQLXView* updatable = tree.AddView("Cheap", "SELECT Name FROM Customers");
  TQLXView* grouped = tree.AddView("Cities", "SELECT City FROM Customers GROUP BY City");
  // The helper hands back the raised error, so code and text are checked on one call. The text
  // must name the view as well as the reason.
  const EQLXException error = RaisedEngineError([&] { updatable->CheckIndexAllowed(); });
  EXPECT_EQ(error.ErrorCode(), ecIndexOnUpdateableView);
  EXPECT_EQ(error.ErrorMsg(),
            "An error occurred with the view Cheap (You cannot create an index on an updateable "
            "view)");
  // GROUP BY makes this view read-only, so the same check lets an index through.
  EXPECT_NO_THROW(grouped->CheckIndexAllowed());
}

// A changed query rebuilds the columns on the next prepare; re-preparing
// alone does not mark the catalog changed.
TEST(View, ColumnsFollowTheQueryWithoutMarkingTheCatalog) {
  ViewTree tree;
  TQLXView* view = tree.AddView("V", "SELECT Name FROM Customers");
  view->Unprepare();
  // Cleared right before Prepare, so a flag set afterwards can only come from Prepare itself.
  tree.catalog.SetModified(false);
  view->Prepare();
  EXPECT_FALSE(tree.catalog.GetModified());

  // The new query keeps the column name and the count of 2, so only the data type shows that the
  // columns were rebuilt. The flag is cleared after this edit, which is not what is being tested.
  view->Definition().SetText("SELECT Credit AS Name FROM Customers");
  tree.catalog.SetModified(false);
  view->Prepare();
  EXPECT_FALSE(tree.catalog.GetModified());
  ASSERT_EQ(view->Columns().Count(), 2);
  EXPECT_EQ(view->Columns().GetItem(1)->DataType(), DT_INTEGER);
}

// A changed column type of the table read reaches the view's columns when it
// is prepared again; that rebuild is not an edit of the view.
TEST(View, RePreparingAfterAColumnTypeChangeRebuildsTheColumnsQuietly) {
  ViewTree tree;
  TQLXView* view = tree.AddView("V", "SELECT Name, Credit FROM Customers");
  const Int32 viewID = view->ID();
  auto* customers =
      static_cast<TQLXBaseTable*>(tree.Schema().BaseTables().FindByName("Customers", true));
  // One change of type and one of length, so the rebuild has to carry over both: INTEGER to
  // BIGINT, and 30 to 40.
  table_test::TableTree::Column(*customers, "Credit")->SetDataType(DT_BIGINT);
  table_test::TableTree::Column(*customers, "Name")->SetLength(40);
  tree.catalog.SetModified(false);
  // The view's own text is unchanged here, so the prepared state is dropped explicitly before
  // preparing again.
  view->Unprepare();
  view->Prepare();
  EXPECT_FALSE(tree.catalog.GetModified());
  ASSERT_EQ(view->Columns().Count(), 3);
  EXPECT_EQ(view->Columns().GetItem(1)->Length(), 40);
  EXPECT_EQ(view->Columns().GetItem(2)->DataType(), DT_BIGINT);
  // Only the columns are replaced; the view keeps the ID it had before the rebuild.
  EXPECT_EQ(view->ID(), viewID);
}

TEST(View, RenamingAReadTableRewritesTheText) {
  ViewTree tree;
  TQLXView* view = tree.AddView("V", "SELECT Name FROM Customers WHERE Customers.Credit > 0");
  auto* customers =
      static_cast<TQLXBaseTable*>(tree.Schema().BaseTables().FindByName("Customers", true));
  auto* orders = static_cast<TQLXBaseTable*>(tree.Schema().BaseTables().FindByName("Orders", true));

  tree.catalog.SetModified(false);
  // V does not read Orders, so this rename must leave both its text and the catalog's flag alone.
  orders->NotifyRenamed("Sales");
  EXPECT_EQ(view->Definition().Text(), "SELECT Name FROM Customers WHERE Customers.Credit > 0");
  EXPECT_FALSE(tree.catalog.GetModified());

  // The notice carries the new name while the table still has its old one, and SetName follows.
  // Both the name after FROM and the qualifier of Customers.Credit must change, or the text would
  // no longer resolve.
  customers->NotifyRenamed("Clients");
  customers->SetName("Clients");
  EXPECT_EQ(view->Definition().Text(), "SELECT Name FROM Clients WHERE Clients.Credit > 0");
  EXPECT_TRUE(tree.catalog.GetModified());
  view->Unprepare();
  EXPECT_NO_THROW(view->Prepare());
  // V still reads the table under its new name, so the reference check has to refuse.
  EXPECT_EQ(RaisedEngineError([&] { customers->CheckNotReferenced("drop"); }).ErrorCode(),
            ecStillReferenced);
}

TEST(View, TextsCarryTheOptionsAndAlterOnlyWhatChanged) {
  ViewTree tree;
  // Unprepared, as a view's ALTER text is built from the statement's copies.
  std::unique_ptr<TQLXView> view =
      tree.NewView("Cheap", "SELECT Name FROM Customers WHERE Credit < 10  \r\n");
  view->SetWithCheckOption(true);
  // The query's trailing blanks and line break are dropped, so exactly one line break stands
  // before the check option.
  EXPECT_EQ(view->GetCreateSQL(0),
            "CREATE VIEW \"Cheap\" AS\r\nSELECT Name FROM Customers WHERE Credit < 10\r\n"
            "WITH CHECK OPTION\r\nVERSION 1.00");
  EXPECT_EQ(view->GetDropSQL(0), "DROP VIEW \"Cheap\"");

  std::unique_ptr<TQLXView> changed = tree.NewView("Cheap", "select name from customers "
                                                            "where credit < 10");
  changed->SetWithCheckOption(true);
  EXPECT_TRUE(view->IsEqual(*changed, false));  // case and trailing blanks ignored
  // The view holds the old state and the argument the new one. They differ only in case and
  // trailing blanks, so there is nothing to alter and the text is empty.
  view->BuildAlterSQL(ALTER_KIND_CHANGED, changed.get(), ';');
  EXPECT_EQ(view->GetAlterSQL(), "");

  // With the texts made identical, the description is the only difference left. The ALTER text
  // still repeats the query, but leaves out the check option, which is on in both.
  changed->Definition().SetText(view->Definition().Text());
  changed->SetDescription("Low credit");
  view->BuildAlterSQL(ALTER_KIND_CHANGED, changed.get(), ';');
  EXPECT_EQ(view->GetAlterSQL(),
            "ALTER VIEW \"Cheap\" AS\r\nSELECT Name FROM Customers WHERE Credit < 10\r\n"
            "DESCRIPTION 'Low credit'");
  // The option is now on in the view and off in the changed copy, so the clause appears in its
  // negative form, on a line of its own.
  changed->SetWithCheckOption(false);
  view->BuildAlterSQL(ALTER_KIND_CHANGED, changed.get(), ';');
  EXPECT_NE(view->GetAlterSQL().find("\r\nWITHOUT CHECK OPTION\r\n"), std::string::npos);
}

TEST(View, NamesAreSharedWithTablesAndDerivedTablesNameTheirAlias) {
  ViewTree tree;
  // ORDERS differs from the table Orders only in case, so the clash shows that names are compared
  // without regard to case and across tables and views.
  EXPECT_EQ(RaisedEngineError([&] { tree.AddView("ORDERS", "SELECT Name FROM Customers"); })
                .ErrorCode(),
            ecAlreadyExists);
  TQLXSchema& schema = tree.Schema();
  // The unique pointer owns the object until release() below; derived is only a typed pointer to
  // it.
  std::unique_ptr<TQLXConfigObject> member = schema.TemporaryViews().NewMember();
  auto* derived = static_cast<TQLXView*>(member.get());
  EXPECT_EQ(derived->GetTypeName(), "derived table");
  derived->SetName("Orders");
  // Ownership is not released for this call, because it is expected to fail: the object must
  // survive to be renamed and added again.
  const EQLXException error =
      RaisedEngineError([&] { schema.TemporaryViews().Add(derived); });
  EXPECT_EQ(error.ErrorCode(), ecAlreadyExists);
  tree.catalog.SetModified(false);
  derived->SetName("D1");
  schema.TemporaryViews().Add(member.release());
  EXPECT_FALSE(tree.catalog.GetModified());
}

}  // namespace
}  // namespace qlx
