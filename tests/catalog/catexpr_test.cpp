// Catalog expressions binding against real catalogs: wildcards, subqueries,
// views, derived tables, other databases, privileges, and the kinds of
// stored SQL with their grammars and descriptions.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "configobj_test_support.h"
#include "qlxcatalog.h"
#include "qlxcatexpr.h"
#include "qlxcolexpr.h"
#include "qlxexprdump.h"
#include "qlxexprtree.h"
#include "qlxfile.h"
#include "qlxroutine.h"
#include "qlxview.h"
#include "table_test_support.h"

namespace qlx {
namespace {

using table_test::CatalogTree;
using table_test::ColumnDef;
using table_test::TableTree;
using testing::RaisedEngineError;

// Customers and Orders in the home database "Main", an updatable and a
// plain view over Customers, a function and a procedure; a second database
// "Archive" with its own Orders table.
struct ShopTree : table_test::RoutineTree {
  // The tables come first because the views and their column types are compiled from them.
  // AddRowIDColumn puts the hidden row id at position 0, so visible columns count from 1, which
  // the number checks in these tests rely on.
  ShopTree() {
    customers = AddTable("Customers", {ColumnDef{"ID", DT_INTEGER},
                                       ColumnDef{"Name", DT_CHAR, ST_NONE, 40},
                                       ColumnDef{"Region", DT_INTEGER}});
    orders = AddTable("Orders", {ColumnDef{"ID", DT_INTEGER}, ColumnDef{"CustomerID", DT_INTEGER},
                                 ColumnDef{"Total", DT_DECIMAL, ST_NONE, 0, 2}});
    names = AddView("CustomerNames", "SELECT Name, ID FROM Customers");
    regions = AddView("Regions", "SELECT Region, COUNT(*) AS N FROM Customers GROUP BY Region");
    AddRoutine(Schema().Functions(),
               "CREATE FUNCTION Twice (IN x INTEGER) RETURNS INTEGER BEGIN RETURN x * 2; END");
    AddRoutine(Schema().Procedures(), "CREATE PROCEDURE Log (IN text VARCHAR(40)) BEGIN END");
    // The creator of each holds its full set, as CREATE grants it.
    for (TQLXConfigObjects* list :
         std::vector<TQLXConfigObjects*>{&Schema().Functions(), &Schema().Procedures()})
      static_cast<TQLXPrivilegedConfigObject*>(list->GetItem(0))->GrantOwnerPrivileges();
    archive.SetVersion(ENGINE_METADATA_VERSION);
    // Archive is a separate catalog registered with the same root under a name, which is what lets
    // a qualified name such as Archive.Orders reach it.
    AttachDatabase("Archive", archive);
    std::unique_ptr<TQLXBaseTable> table(
        static_cast<TQLXBaseTable*>(archive.DefaultSchema()->BaseTables().NewMember().release()));
    // Same name as the home table but different columns: Retired exists only here, so a query that
    // binds it must have read Archive.
    table->SetName("Orders");
    table->AddRowIDColumn();
    TableTree::AddColumn(*table, ColumnDef{"ID", DT_INTEGER});
    TableTree::AddColumn(*table, ColumnDef{"Retired", DT_DATE});
    archive.DefaultSchema()->BaseTables().Add(table.release());
  }

  // The statement prepared (its tree stays until the holder goes).
  std::unique_ptr<TQLXCatalogStatement> Prepared(const std::string& sql,
                                                 TQLXUser* user = nullptr) {
    // The user has to be set before Prepare, because privileges are checked while names are bound.
    // A null user binds without checks, the way stored SQL is bound at load.
    auto statement = std::make_unique<TQLXCatalogStatement>(nullptr, &catalog);
    statement->SetUser(user);
    statement->SetText(sql);
    statement->Prepare();
    return statement;
  }
  // The statement is destroyed while the exception leaves Prepared, so after this returns its
  // temporary views and catalog reads must be gone. Several tests look for leftovers straight
  // after it.
  EQLXException Refused(const std::string& sql, TQLXUser* user = nullptr) {
    return RaisedEngineError([&] { Prepared(sql, user); });
  }

  // The base class is built first, so root exists when its address is taken here, and members of
  // this struct are destroyed before it.
  TQLXCatalog archive{&root};
  // Borrowed pointers: the catalog's lists own these objects.
  TQLXBaseTable* customers = nullptr;
  TQLXBaseTable* orders = nullptr;
  TQLXView* names = nullptr;
  TQLXView* regions = nullptr;
};

// Every node of kind under node (items and operands), in tree order.
void CollectNodes(const TQLXExprToken* node, UInt8 kind, std::vector<const TQLXExprToken*>& out) {
  // A null node ends the recursion, so callers may pass an operand that isn't there. The node
  // itself comes first, then its left and right operands, then its items.
  if (!node) return;
  if (node->Kind == kind) out.push_back(node);
  CollectNodes(node->Left(), kind, out);
  CollectNodes(node->Right(), kind, out);
  for (Int32 i = 0; i < node->Count(); ++i) CollectNodes(node->Item(i), kind, out);
}

// Neither helper checks its input: the query needs a select list and the index must be below its
// count.
const TQLXExprToken& SelectItem(const TQLXExprToken& query, Int32 index) {
  return *query.Item(qiSelectList)->Item(index);
}

const TQLXExprToken& SelectExpr(const TQLXExprToken& query, Int32 index) {
  // A select item is a wrapper holding the column's name, number and collation; the expression
  // itself is its first child.
  return *SelectItem(query, index).Item(0);
}

TEST(CatalogExpr, AWildcardOverTwoTablesGivesTheirVisibleColumnsInOrderQualified) {
  ShopTree tree;
  auto statement = tree.Prepared("SELECT * FROM Customers c, Orders");
  const TQLXExprToken& query = *statement->Root();
  const TQLXExprToken* from = query.Item(qiFrom);
  // The qualifier is the alias where there is one, so Customers shows as c while Orders keeps its
  // table name.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"c", "ID"}, {"c", "Name"}, {"c", "Region"},
      {"Orders", "ID"}, {"Orders", "CustomerID"}, {"Orders", "Total"}};
  ASSERT_EQ(query.Item(qiSelectList)->Count(), static_cast<Int32>(expected.size()));
  for (Int32 i = 0; i < static_cast<Int32>(expected.size()); ++i) {
    const TQLXExprToken& column = SelectExpr(query, i);
    SCOPED_TRACE(column.Name);
    EXPECT_EQ(column.Qualifier, expected[static_cast<size_t>(i)].first);
    EXPECT_EQ(column.Name, expected[static_cast<size_t>(i)].second);
    // The first three columns bind to the first item of the FROM list and the other three to the
    // second. The binding must be the node in this very tree, hence the pointer comparison.
    EXPECT_EQ(column.Binding, from->Item(i < 3 ? 0 : 1));
    EXPECT_EQ(SelectItem(query, i).Number, i);
  }
  // The Total column keeps its table's type; the row id (position 0) never shows.
  EXPECT_EQ(SelectExpr(query, 5).DataType(), DT_DECIMAL);
  EXPECT_EQ(SelectExpr(query, 5).Scale(), 2);
  // The first column is ID at number 1, not 0, since position 0 of each table is the hidden row
  // id.
  EXPECT_EQ(SelectExpr(query, 0).Number, 1);
}

TEST(CatalogExpr, AnUnqualifiedColumnBindsToTheInnermostQueryThatHasIt) {
  ShopTree tree;
  // Region exists only in the outer Customers; CustomerID in the inner Orders.
  auto statement = tree.Prepared(
      "SELECT Name FROM Customers WHERE EXISTS "
      "(SELECT CustomerID FROM Orders WHERE CustomerID = Region)");
  const TQLXExprToken& outer = *statement->Root();
  const TQLXExprToken* region = nullptr;
  const TQLXExprToken* customerID = nullptr;
  std::vector<const TQLXExprToken*> columns;
  CollectNodes(statement->Root(), nkColumn, columns);
  for (const TQLXExprToken* node : columns) {
    if (node->Name == "Region") region = node;
    // CustomerID occurs twice, in the inner select list and in the comparison. Asking for a binary
    // operator as parent picks the one in the comparison.
    if (node->Name == "CustomerID" && node->Parent()->Kind == nkBinaryOperator) customerID = node;
  }
  ASSERT_TRUE(region && customerID);
  // Orders has no Region, so the search has to move out from the subquery to the outer query's
  // Customers.
  EXPECT_EQ(region->Binding, outer.Item(qiFrom)->Item(0));
  EXPECT_EQ(customerID->Binding->Name, "Orders");
  // Orders has the row id at 0, ID at 1 and CustomerID at 2.
  EXPECT_EQ(customerID->Number, 2);
}

TEST(CatalogExpr, AnUpdatableViewsColumnBindsToItsBaseColumnAndAPlainViewsToItsOwn) {
  ShopTree tree;
  ASSERT_TRUE(tree.names->Updateable());
  ASSERT_FALSE(tree.regions->Updateable());
  auto statement = tree.Prepared("SELECT Name FROM CustomerNames");
  const TQLXExprToken& name = SelectExpr(*statement->Root(), 0);
  const TQLXColumn& base = *TableTree::Column(*tree.customers, "Name");
  // Name is the first column the view selects, but in Customers it stands at 2, after the row id
  // and ID. Checking for the base column's index therefore shows that the binding went through the
  // view to the table.
  EXPECT_EQ(name.Number, base.IndexInOwner());
  EXPECT_EQ(name.BaseColumnName, "Name");
  EXPECT_EQ(name.DataType(), base.DataType());
  EXPECT_EQ(name.Length(), base.Length());

  // Assigning the new statement frees the old tree, and the reference name with it, so the checks
  // on name have to stand above this line.
  statement = tree.Prepared("SELECT N FROM Regions");
  const TQLXExprToken& count = SelectExpr(*statement->Root(), 0);
  const auto& own = *static_cast<TQLXColumn*>(tree.regions->Columns().FindByName("N", true));
  // Regions groups its rows, so it isn't updatable and N has no base column to pass through to.
  // The number is the view's own and the base column name stays empty.
  EXPECT_EQ(count.Number, own.IndexInOwner());
  EXPECT_EQ(count.BaseColumnName, "");
}

TEST(CatalogExpr, ADerivedTableIsATemporaryViewUntilTheTreeIsFreed) {
  ShopTree tree;
  TQLXTemporaryViews& temporary = tree.Schema().TemporaryViews();
  // Cleared first so that the check at the end can show that adding and removing temporary views
  // doesn't mark the catalog as modified, which would call for a needless save.
  tree.catalog.SetModified(false);
  auto statement = tree.Prepared("SELECT d.Big FROM (SELECT Total AS Big FROM Orders) AS d");
  ASSERT_EQ(temporary.Count(), 1);
  const TQLXView& view = *temporary.GetItem(0);
  const TQLXExprToken& item = *statement->Root()->Item(qiFrom)->Item(0);
  // The FROM item is renamed to the generated view name and also carries the view's ID, while
  // LoadedName keeps the alias the query was written with.
  EXPECT_EQ(view.LoadedName(), "d");
  EXPECT_NE(view.Name(), "d");
  EXPECT_EQ(view.Name().rfind("d", 0), 0u);  // the alias and a number
  EXPECT_EQ(item.Name, view.Name());
  EXPECT_EQ(item.DerivedTableID, view.ID());
  EXPECT_EQ(SelectExpr(*statement->Root(), 0).DataType(), DT_DECIMAL);
  // A copy is needed because Unprepare destroys the view the name belongs to.
  const std::string firstName = view.Name();

  // Freeing the tree removes the view, both here and when the statement itself is destroyed below.
  // Preparing again makes a new view under a new number, so two compilations never share a name.
  statement->Unprepare();
  EXPECT_EQ(temporary.Count(), 0);
  statement->Prepare();
  ASSERT_EQ(temporary.Count(), 1);
  EXPECT_NE(temporary.GetItem(0)->Name(), firstName);
  statement.reset();
  EXPECT_EQ(temporary.Count(), 0);
  EXPECT_FALSE(tree.catalog.GetModified());
}

TEST(CatalogExpr, AnotherDatabaseIsReadFromValidationUntilRelease) {
  ShopTree tree;
  auto statement = tree.Prepared("SELECT Retired FROM Archive.Orders");
  // The answer lists each database with the number of reads still open on it. Preparing leaves
  // Archive open, so its catalog can't change under the bound tree until the references are
  // released.
  EXPECT_EQ(tree.root.OpenCatalogReads(), "Archive: 1");
  EXPECT_EQ(SelectExpr(*statement->Root(), 0).DataType(), DT_DATE);
  statement->ReleaseReferences();
  EXPECT_EQ(tree.root.OpenCatalogReads(), "");
  // A release without a reference gives nothing back twice.
  statement->ReleaseReferences();
  EXPECT_EQ(tree.root.OpenCatalogReads(), "");
  // A reference taken after a release, by a run or a new compilation, is
  // given back by the next one.
  TQLXExprToken& from = *statement->Root()->Item(qiFrom)->Item(0);
  // The node of the FROM list identifies the database to open again. The tree stays bound across a
  // release, so no new validation is needed to take the reference.
  statement->ReferenceDatabase(from);
  EXPECT_EQ(tree.root.OpenCatalogReads(), "Archive: 1");
  statement->ReleaseReferences();
  EXPECT_EQ(tree.root.OpenCatalogReads(), "");
  // A full new compilation takes its own reference, so the count returns to 1 and not to 2.
  statement->Unprepare();
  statement->Prepare();
  EXPECT_EQ(tree.root.OpenCatalogReads(), "Archive: 1");
  statement->ReleaseReferences();
  EXPECT_EQ(tree.root.OpenCatalogReads(), "");

  const EQLXException missing = tree.Refused("SELECT ID FROM Nowhere.Orders");
  EXPECT_EQ(missing.ErrorCode(), ecDoesNotExist);
  EXPECT_EQ(missing.ErrorMsg(), "The database Nowhere does not exist");
}

// A script's second pass after its USE moved name resolution: home is
// current again and what a nested query read of another database is given
// back.
TEST(CatalogExpr, TheSecondPassReturnsHomeAndReleasesWhatNestedQueriesRead) {
  ShopTree tree;
  // The Archive table stands only in the subquery, so a release that looked at the outer query
  // alone would leave its read open.
  auto statement =
      tree.Prepared("SELECT Name FROM Customers WHERE ID IN (SELECT ID FROM Archive.Orders)");
  EXPECT_EQ(tree.root.OpenCatalogReads(), "Archive: 1");
  // Plays the part of a USE statement: names would now resolve against Archive until the second
  // pass restores the home catalog.
  statement->SetCatalog(&tree.archive);
  ASSERT_EQ(statement->CurrentCatalog(), &tree.archive);
  statement->ValidateSecondPass();
  EXPECT_EQ(statement->CurrentCatalog(), &tree.catalog);
  EXPECT_EQ(tree.root.OpenCatalogReads(), "");

  // A statement without text has no tree to walk, yet the second pass must still put the home
  // catalog back.
  TQLXCatalogStatement empty(nullptr, &tree.catalog);
  empty.SetCatalog(&tree.archive);
  empty.ValidateSecondPass();
  EXPECT_EQ(empty.CurrentCatalog(), &tree.catalog);
}

// The catalog read of another database holds a byte range of its lock file
// for as long as the read lasts; a second process tries the same range.
TEST(CatalogExpr, AFailedValidationThatReadAnotherDatabaseLeavesNoLockBehind) {
  testing::TempFolder folder;
  const std::string lockPath = folder / "Archive.lck";
  // The same bytes a catalog names for its read lock: position 8193, length 4096.
  const platform::LockRange range{8193, 4096};
  // The lambda runs in the child, so the path and range are captured by value. It answers NOFILE
  // if the lock file can't be opened, HELD if the range is taken and FREE if it could lock it; in
  // that case it unlocks at once so the probe leaves nothing behind.
  testing::ChildProcess child([lockPath, range](const std::string&) -> std::string {
    platform::File file;
    if (!file.Open(lockPath, {platform::FileAccess::ReadWrite, platform::FileShare::Shared,
                              platform::FileDisposition::OpenExisting})
             .Ok())
      return "NOFILE";
    if (!file.Lock(range).Ok()) return "HELD";
    file.Unlock(range.Offset);
    return "FREE";
  });
  // The file is created before the child is first asked, since the child only opens an existing
  // one. It is also declared before the tree, so it outlives the hooks that use it.
  platform::File lockFile;
  ASSERT_TRUE(lockFile
                  .Open(lockPath, {platform::FileAccess::ReadWrite, platform::FileShare::Shared,
                                   platform::FileDisposition::CreateAlways})
                  .Ok());
  ShopTree tree;
  std::string seenWhileHeld;
  // The hook turns the root's notice of a catalog read into a real file lock, and the child is
  // asked while the validation is still running. Asking after the error would show the final state
  // alone.
  tree.root.onCatalogRead = [&](TQLXDatabaseContainer&) {
    ASSERT_TRUE(lockFile.Lock(range).Ok());
    seenWhileHeld = child.Ask("probe");
  };
  tree.root.onCatalogReadEnd = [&](TQLXDatabaseContainer&) { lockFile.Unlock(range.Offset); };

  // Archive has to be read to bind a.Retired; c.Missing then fails because Customers has no such
  // column. The error thus strikes while the read is open, the case where a lock could be left
  // behind.
  const EQLXException error =
      tree.Refused("SELECT a.Retired, c.Missing FROM Archive.Orders a, Customers c");
  EXPECT_EQ(error.ErrorCode(), ecCompile);
  // Without this check the last probe would prove little, as FREE is also the answer when the
  // range was never locked.
  EXPECT_EQ(seenWhileHeld, "HELD");
  EXPECT_EQ(tree.root.OpenCatalogReads(), "");
  EXPECT_EQ(child.Ask("probe"), "FREE");
}

TEST(CatalogExpr, WhatAUserMayNotSeeIsAnsweredAsMissing) {
  ShopTree tree;
  TQLXUser* clerk = tree.root.AddUser("Clerk");
  // Clerk may read Orders in the home database and nothing else, so each later query differs from
  // the permitted one in a single respect.
  tree.orders->Grant(tree.root.SystemUser(), clerk, pkSelect);

  EXPECT_NO_THROW(tree.Prepared("SELECT Total FROM Orders", clerk));
  const EQLXException hidden = tree.Refused("SELECT Name FROM Customers", clerk);
  EXPECT_EQ(hidden.ErrorCode(), ecCompile);
  EXPECT_NE(hidden.ErrorMsg().find("does not exist"), std::string::npos) << hidden.ErrorMsg();
  // The position points at the table name: SELECT, Name and FROM with their blanks take 17
  // characters, so Customers starts at column 18.
  EXPECT_NE(hidden.ErrorMsg().find("at line 1 and column 18"), std::string::npos)
      << hidden.ErrorMsg();
  // Without a user (stored SQL bound at load) nothing is checked.
  EXPECT_NO_THROW(tree.Prepared("SELECT Name FROM Customers"));

  // A database the user may not see is exactly a missing one, and nothing
  // of it is read.
  const EQLXException invisible = tree.Refused("SELECT ID FROM Archive.Orders", clerk);
  // The same query against a name that really doesn't exist gives the yardstick: code and wording
  // must agree, or the difference would reveal that Archive exists.
  const EQLXException missing = tree.Refused("SELECT ID FROM Nowhere.Orders", clerk);
  EXPECT_EQ(invisible.ErrorCode(), missing.ErrorCode());
  EXPECT_EQ(invisible.ErrorMsg(), "The database Archive does not exist");
  // Counts the reads ever started, not those still open, so it also catches a read that was begun
  // and given back before the refusal.
  EXPECT_EQ(tree.root.catalogReads["Archive"], 0);
  // Two separate rights are needed: seeing the database and SELECT on the table in it. With both
  // in place the same text prepares.
  tree.LetSee("Archive", clerk);
  tree.archive.DefaultSchema()->BaseTables().GetItem(0)->Grant(tree.root.SystemUser(), clerk,
                                                               pkSelect);
  auto statement = tree.Prepared("SELECT ID FROM Archive.Orders", clerk);
  statement->ReleaseReferences();
  EXPECT_EQ(tree.root.OpenCatalogReads(), "");
}

TEST(CatalogExpr, StoredSQLIsCheckedAgainstItsCreator) {
  ShopTree tree;
  TQLXUser* clerk = tree.root.AddUser("Clerk");
  tree.orders->Grant(tree.root.SystemUser(), clerk, pkSelect);

  std::unique_ptr<TQLXView> spy = tree.NewView("Spy", "SELECT Name FROM Customers");
  // ValidateForCreator compiles the view's text with the clerk's rights, and the message names the
  // stored object, here the Spy view, so the user knows which definition was refused.
  const EQLXException refused =
      RaisedEngineError([&] { spy->Definition().ValidateForCreator(clerk); });
  EXPECT_EQ(refused.ErrorCode(), ecCompile);
  EXPECT_NE(refused.ErrorMsg().find("Spy view"), std::string::npos) << refused.ErrorMsg();
  // After a refusal, as after a success further down, the definition is left unprepared, so a tree
  // bound with the creator's rights is never reused by a later caller.
  EXPECT_FALSE(spy->Definition().Prepared());

  std::unique_ptr<TQLXView> own = tree.NewView("Big", "SELECT ID FROM Orders WHERE Total > 10");
  EXPECT_NO_THROW(own->Definition().ValidateForCreator(clerk));
  // Later bindings run without a user again.
  EXPECT_EQ(own->Definition().User(), nullptr);
  EXPECT_FALSE(own->Definition().Prepared());

  // A routine calling a function the creator may not execute is refused too.
  std::unique_ptr<TQLXRoutine> routine = tree.NewRoutine(
      tree.Schema().Procedures(),
      "CREATE PROCEDURE Double (IN x INTEGER) BEGIN DECLARE y INTEGER; SET y = Twice(x); END");
  EXPECT_EQ(RaisedEngineError([&] { routine->Statement().ValidateForCreator(clerk); }).ErrorCode(),
            ecCompile);
  EXPECT_NO_THROW(routine->Statement().ValidateForCreator(tree.root.SystemUser()));
}

TEST(CatalogExpr, NamesThatDoNotBindAreErrorsAtTheirNode) {
  ShopTree tree;
  const struct {
    const char* sql;
    const char* message;  // a part of the error text
  } cases[] = {
      {"SELECT Nope FROM Customers", "column Nope"},
      {"SELECT ID FROM Nope", "Nope"},
      {"SELECT Twice(ID, 2) FROM Customers", "invalid number of parameters specified"},
      {"SELECT Nope(ID) FROM Customers", "Nope"},
      {"SELECT Name FROM Customers WHERE Name CONTAINS 'x'", ""},
      {"SELECT Name COLLATE XYZ FROM Customers", "collation XYZ"},
  };
  // Every case must fail as a compile error whose text contains the given part, and must leave no
  // temporary view. Open catalog reads are checked once after the loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    const EQLXException error = tree.Refused(c.sql);
    EXPECT_EQ(error.ErrorCode(), ecCompile);
    EXPECT_NE(error.ErrorMsg().find(c.message), std::string::npos) << error.ErrorMsg();
    EXPECT_EQ(tree.Schema().TemporaryViews().Count(), 0);
  }
  EXPECT_EQ(tree.root.OpenCatalogReads(), "");
}

TEST(CatalogExpr, ContainsNeedsATextIndexOfTheSameCollation) {
  ShopTree tree;
  // CONTAINS is answered from a text index, and without one the same kind of condition is refused
  // in the list of errors above.
  TableTree::AddIndex(*tree.customers, "NameWords", {"Name"}, INDEX_TYPE_TEXT);
  EXPECT_NO_THROW(tree.Prepared("SELECT ID FROM Customers WHERE Name CONTAINS 'x'"));
  // Through the updatable view the base column's index answers.
  EXPECT_NO_THROW(tree.Prepared("SELECT ID FROM CustomerNames WHERE Name CONTAINS 'x'"));
  // The index was built with the column's own collation, so forcing DEU on the column leaves no
  // index that matches and the query is refused although an index on Name exists.
  EXPECT_EQ(tree.Refused("SELECT ID FROM Customers WHERE Name COLLATE DEU CONTAINS 'x'")
                .ErrorCode(),
            ecCompile);
}

TEST(CatalogExpr, CollationSuffixesSetTheirFlags) {
  ShopTree tree;
  auto statement = tree.Prepared("SELECT Name COLLATE DEU_CI_AI FROM Customers");
  // The collation is one integer that packs locale and flags. The name DEU gives locale 1031, each
  // suffix adds its own flag, and KI stays unset because the name doesn't mention it.
  const Int32 collation = SelectItem(*statement->Root(), 0).Collation;
  EXPECT_EQ(CollationLocale(collation), 1031);
  EXPECT_TRUE(CollationHasFlag(collation, COLLATION_CI));
  EXPECT_TRUE(CollationHasFlag(collation, COLLATION_AI));
  EXPECT_FALSE(CollationHasFlag(collation, COLLATION_KI));
}

TEST(CatalogExpr, InsertWithoutAColumnListTakesTheVisibleColumns) {
  ShopTree tree;
  // The three values match ID, CustomerID and Total. The hidden row id isn't counted, otherwise
  // four would be needed, and two values are too few.
  auto statement = tree.Prepared("INSERT INTO Orders VALUES (1, 2, 3.5)");
  EXPECT_NE(statement->Root(), nullptr);
  EXPECT_EQ(tree.Refused("INSERT INTO Orders VALUES (1, 2)").ErrorCode(), ecCompile);
}

TEST(CatalogExpr, ColumnAndCheckExpressionsBindToTheirOwnTable) {
  ShopTree tree;
  TQLXColumn* total = TableTree::Column(*tree.orders, "Total");
  total->SetComputed(true);
  // ID is used twice but listed once, and the list follows the order of first use: ID, then
  // CustomerID.
  total->ComputedExpr()->SetText("ID + ID * CustomerID");
  total->ComputedExpr()->Prepare();
  std::vector<std::string> read;
  for (Int32 i = 0; i < total->ReferencedColumns().Count(); ++i)
    read.push_back(total->ReferencedColumns().GetItem(i)->Name());
  EXPECT_EQ(read, (std::vector<std::string>{"ID", "CustomerID"}));
  EXPECT_EQ(total->ComputedExpr()->GetDescription(), "Total computed column expression");

  // A default calling a function the creator may not execute is refused
  // when it is created; bound later without a user it prepares.
  TQLXUser* clerk = tree.root.AddUser("Clerk");
  TQLXColumn* region = TableTree::Column(*tree.customers, "Region");
  // The same text is compiled twice: ValidateForCreator applies the clerk's rights and fails, and
  // the Prepare after it has no user and succeeds. The refusal must therefore leave the expression
  // usable.
  region->SetHasDefault(true);
  region->DefaultExpr()->SetText("Twice(2)");
  EXPECT_EQ(RaisedEngineError([&] { region->DefaultExpr()->ValidateForCreator(clerk); })
                .ErrorCode(),
            ecCompile);
  EXPECT_NO_THROW(region->DefaultExpr()->Prepare());
  // Binding records the functions a default calls; here that is Twice alone.
  EXPECT_EQ(region->DefaultReferencedFunctions().Count(), 1);

  TQLXConstraint* check = TableTree::AddCheck(*tree.orders, "Positive", "Total >= 0 AND ID > 0");
  EXPECT_NO_THROW(check->CheckExpr()->Prepare());
  // New text replaces the compiled one, so the check is compiled afresh and the call to Twice is
  // now noticed. The first text called no function.
  check->CheckExpr()->SetText("Total >= Twice(1)");
  EXPECT_EQ(RaisedEngineError([&] { check->CheckExpr()->ValidateForCreator(clerk); })
                .ErrorCode(),
            ecCompile);
  EXPECT_NO_THROW(check->CheckExpr()->ValidateForCreator(tree.root.SystemUser()));
}

// ----- The kinds of stored SQL -------------------------------------------------------

TEST(CatalogExprKinds, EachKindHasItsGrammarAndDescription) {
  ShopTree tree;
  TQLXRoutine* twice = static_cast<TQLXRoutine*>(tree.Schema().Functions().GetItem(0));
  TQLXRoutine* log = static_cast<TQLXRoutine*>(tree.Schema().Procedures().GetItem(0));
  TQLXCatalogExpr expression(nullptr, &tree.catalog);
  TQLXCatalogStatement statement(nullptr, &tree.catalog);
  TQLXCatalogRoutine routine(nullptr, &tree.catalog);
  TQLXScriptRoutine script(&tree.catalog);
  // The job takes the first word of its description from the object it is given; a view serves
  // here since only the name matters.
  TQLXJobRoutine job(*tree.names, &tree.catalog);
  EXPECT_EQ(expression.GetDescription(), "expression");
  EXPECT_EQ(statement.GetDescription(), "statement");
  EXPECT_EQ(routine.GetDescription(), "routine");
  EXPECT_EQ(script.GetDescription(), "script");
  EXPECT_EQ(job.GetDescription(), "CustomerNames job");
  EXPECT_EQ(twice->Statement().GetDescription(), "Twice function");
  EXPECT_EQ(log->Statement().GetDescription(), "Log procedure");
  // The free-standing routine and the one owned by a catalog object parse with different flags:
  // the latter lacks the bit 0x1000.
  EXPECT_EQ(routine.ParseFlags(), TQLXParseFlags{0x1001000});
  EXPECT_EQ(static_cast<TQLXCatalogRoutine&>(twice->Statement()).ParseFlags(),
            TQLXParseFlags{0x1000000});

  const struct {
    TQLXCatalogExpr* expr;
    const char* text;
    UInt8 rootKind;
  } parses[] = {
      {&expression, "Customers.ID + 1", nkBinaryOperator},
      {&statement, "SELECT ID FROM Customers", nkQuery},
      {&routine, "PROCEDURE p () BEGIN END", nkProcedureName},
      // A script is read with the job grammar; the script manager gives it
      // the header.
      {&script, "JOB s BEGIN END", nkJobName},
      {&job, "JOB j BEGIN END", nkJobName},
  };
  for (const auto& p : parses) {
    SCOPED_TRACE(p.text);
    // Parse stops before binding, so names such as p, s and j need not exist in the catalog. The
    // kind of the root node shows which grammar read the text.
    p.expr->SetText(p.text);
    TQLXExprTokenPtr root = p.expr->Parse();
    ASSERT_NE(root, nullptr);
    // Comparing the names of the kinds instead of their numbers makes a failure readable.
    EXPECT_EQ(NodeKindName(root->Kind), NodeKindName(p.rootKind));
  }
  // A statement is one statement only; an expression is no statement.
  statement.SetText("SELECT ID FROM Customers; SELECT ID FROM Orders");
  EXPECT_EQ(RaisedEngineError([&] { statement.Prepare(); }).ErrorCode(), ecCompile);
  expression.SetText("SELECT ID FROM Customers");
  EXPECT_EQ(RaisedEngineError([&] { expression.Prepare(); }).ErrorCode(), ecCompile);
}

TEST(CatalogExprKinds, TriggerStatementsLinkRowColumnsByTheirEvent) {
  ShopTree tree;
  const struct {
    const char* event;
    const char* qualifier;
    bool linked;
  } cases[] = {
      {"BEFORE INSERT", "NewRow", true},  {"BEFORE INSERT", "OldRow", false},
      {"AFTER DELETE", "OldRow", true},   {"AFTER DELETE", "NewRow", false},
      {"BEFORE UPDATE", "OldRow", true},  {"BEFORE UPDATE", "newrow", true},
      {"ERROR ALL", "OldRow", true},      {"AFTER LOAD UPDATE", "NewRow", true},
  };
  for (const auto& c : cases) {
    const std::string sql = std::string("CREATE TRIGGER t ") + c.event +
                            " ON Orders BEGIN DECLARE x INTEGER; SET x = " + c.qualifier +
                            ".CustomerID; END";
    SCOPED_TRACE(sql);
    // A fresh statement for each case keeps the state of a refused compilation out of the next
    // one.
    TQLXCatalogStatement statement(nullptr, &tree.catalog);
    statement.SetText(sql);
    if (c.linked) {
      ASSERT_NO_THROW(statement.Prepare());
      // The column's table is taken from the ON clause of the trigger, since the body itself names
      // only NewRow or OldRow.
      EXPECT_EQ(statement.GetColumnTableName(*statement.Root()), "Orders");
    } else {
      const EQLXException error = RaisedEngineError([&] { statement.Prepare(); });
      EXPECT_NE(error.ErrorMsg().find("must be prefaced with a row identifier"),
                std::string::npos)
          << error.ErrorMsg();
    }
  }
}

TEST(CatalogExprKinds, RenamingARoutineRewritesOnlyItsSecondWord) {
  ShopTree tree;
  TQLXCatalogRoutine routine(nullptr, &tree.catalog);
  const struct {
    const char* text;
    const char* renamed;
  } cases[] = {
      {"PROCEDURE Old (IN a INTEGER) BEGIN END", "PROCEDURE New (IN a INTEGER) BEGIN END"},
      {"FUNCTION \"Old One\" () RETURNS INTEGER BEGIN RETURN 1; END",
       "FUNCTION \"New\" () RETURNS INTEGER BEGIN RETURN 1; END"},
  };
  for (const auto& c : cases) {
    routine.SetText(c.text);
    // The new name takes the place of the old one together with whatever it contains, so the
    // quoted Old One counts as one word in spite of its blank. Quotes are kept where they stood
    // and none are added, and the rest of the text stays as it was.
    routine.SetRoutineName("New");
    EXPECT_EQ(routine.Text(), c.renamed);
  }
}

}  // namespace
}  // namespace qlx
