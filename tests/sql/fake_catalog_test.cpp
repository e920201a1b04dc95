// The fake catalog's binding hooks, driven by hand over parsed trees: what
// other compiler tests rely on when the validater calls them.
#include "fake_catalog.h"

#include <gtest/gtest.h>

#include <string>

namespace qlx {
namespace {

using testing_catalog::kFakeQueryFlags;
using testing_catalog::TFakeCatalog;
using testing_catalog::TFakeCatalogExpr;
using testing_catalog::TFakeEstimate;
using testing_catalog::TFakeType;

// GoogleTest builds a new fixture object for each test, so tables, estimates and reference counts
// that one test puts into the catalog never reach another. Expressions are given references to the
// parser and catalog held here, so they must be destroyed before the fixture. The tests do this by
// keeping them in local variables.
class FakeCatalogTest : public ::testing::Test {
 protected:
  // A prepared query expression (no validater: the hooks are called by hand).
  std::unique_ptr<TFakeCatalogExpr> Query(const std::string& text) {
    auto expr = std::make_unique<TFakeCatalogExpr>(parser_, *catalog_, nullptr,
                                                   TQLXParseEntry::Query, kFakeQueryFlags, "query");
    expr->SetText(text);
    expr->Prepare();
    return expr;
  }
  // Items count from zero in the order of the FROM clause. The reference points into the
  // expression's own tree, so it must not be used once that tree is gone.
  static TQLXExprToken& FromItem(TFakeCatalogExpr& expr, Int32 i) {
    return *expr.Root()->Item(qiFrom)->Item(i);
  }
  // Each select-list entry is a wrapper node whose first child is the expression. Bindings and
  // types sit on the child returned here, while the output position sits in the wrapper's Number.
  static TQLXExprToken& SelectExpr(TFakeCatalogExpr& expr, Int32 i) {
    return *expr.Root()->Item(qiSelectList)->Item(i)->Item(0);
  }
  // The message of the EQLXException that call raises, with its code first.
  template <typename Call>
  static std::string ErrorOf(Call call) {
    // Only EQLXException is turned into text; another exception type would escape and fail the
    // test. A call that raises nothing yields a fixed string, so a missing error shows up as an
    // ordinary mismatch.
    try {
      call();
    } catch (const EQLXException& e) {
      return std::to_string(e.ErrorCode()) + " " + e.ErrorMsg();
    }
    return "no error";
  }

  TQLXExprParser parser_;
  std::unique_ptr<TFakeCatalog> catalog_ = TFakeCatalog::Stock();
};

TEST_F(FakeCatalogTest, ColumnsBindThroughTheirFromItemAndUpdatableViewsReachTheBase) {
  auto expr =
      Query("SELECT s.ProductCode, c.Code, t.Items FROM Stock s, StockCodes c, StockTotals t");
  // The order of the three loops matters. Tables are resolved first, then each select column is
  // pointed at its FROM item, and only then can the column lookup find its table through Binding.
  for (Int32 i = 0; i < 3; ++i) expr->ResolveName(FromItem(*expr, i), nkTableReference);
  for (Int32 i = 0; i < 3; ++i) SelectExpr(*expr, i).Binding = &FromItem(*expr, i);
  for (Int32 i = 0; i < 3; ++i) expr->ResolveName(SelectExpr(*expr, i), nkColumn);

  TQLXExprToken& code = SelectExpr(*expr, 0);
  EXPECT_EQ(code.DataType(), DT_CHAR);
  EXPECT_EQ(code.SubType(), ST_FIXED);
  EXPECT_EQ(code.Length(), 20);
  EXPECT_EQ(code.Number, 7);  // after the hidden row id
  // The updatable view's column is the base table's: same number and type.
  TQLXExprToken& viewCode = SelectExpr(*expr, 1);
  // The query names this column Code in StockCodes, yet it carries number 7, the same as
  // s.ProductCode above. BaseColumnName keeps the name to use in the base table.
  EXPECT_EQ(viewCode.Number, 7);
  EXPECT_EQ(viewCode.BaseColumnName, "ProductCode");
  EXPECT_EQ(viewCode.Length(), 20);
  // A plain view's column is its own.
  EXPECT_EQ(SelectExpr(*expr, 2).Number, 1);
  // An empty base name is how a column that maps to no base table column is told apart from the
  // updatable case.
  EXPECT_EQ(SelectExpr(*expr, 2).BaseColumnName, "");
}

TEST_F(FakeCatalogTest, MissingNamesAreError700AtTheNode) {
  auto expr = Query("SELECT Nope FROM Stock, Nowhere, Information.Tables, Nothing.Tables");
  expr->ResolveName(FromItem(*expr, 0), nkTableReference);
  // This runs outside ErrorOf, so the qualified name Information.Tables has to resolve without an
  // error and without a ReferenceDatabase call before it.
  expr->ResolveName(FromItem(*expr, 2), nkTableReference);
  // The reported position is where the name starts: counting from 1, Nowhere begins at column 25
  // of the text, and Nope in the later check at column 8.
  EXPECT_EQ(ErrorOf([&] { expr->ResolveName(FromItem(*expr, 1), nkTableReference); }),
            "700 An error was found in the query at line 1 and column 25 "
            "(The table Nowhere does not exist in the schema Default)");
  // The column error names the table, which the lookup reaches through this binding, so Stock has
  // to be resolved and bound first.
  SelectExpr(*expr, 0).Binding = &FromItem(*expr, 0);
  EXPECT_EQ(ErrorOf([&] { expr->ResolveName(SelectExpr(*expr, 0), nkColumn); }),
            "700 An error was found in the query at line 1 and column 8 "
            "(The column Nope does not exist in the table Stock)");
  // A qualifier that names no database is the bare 401, from ReferenceDatabase.
  EXPECT_EQ(ErrorOf([&] { expr->ReferenceDatabase(FromItem(*expr, 3)); }),
            "401 The database Nothing does not exist");
}

TEST_F(FakeCatalogTest, DatabaseReferencesAreCountedAndReleasedOnce) {
  auto expr = Query("SELECT Retired FROM Archive.Stock a, Stock s");
  // Both items are offered, but only Archive.Stock names a database. The unqualified Stock takes
  // no reference, so the count ends at 1 and its DatabaseReferenced flag stays false.
  for (Int32 i = 0; i < 2; ++i) expr->ReferenceDatabase(FromItem(*expr, i));
  EXPECT_EQ(catalog_->ReferenceCount("Archive"), 1);
  EXPECT_TRUE(FromItem(*expr, 0).DatabaseReferenced);
  EXPECT_FALSE(FromItem(*expr, 1).DatabaseReferenced);
  // The check returns the outstanding references as text, a database name with its count, and an
  // empty string once everything is given back.
  EXPECT_EQ(catalog_->CheckReferencesReleased(), "Archive: 1");
  // The archive's table is found through the FROM item's qualifier.
  expr->ResolveName(FromItem(*expr, 0), nkTableReference);
  // Both tables are called Stock, but only the archive's has the column Retired. The pair of
  // checks would fail if the qualifier were ignored and both items led to the same table.
  EXPECT_TRUE(expr->TableHasColumn(FromItem(*expr, 0), SelectExpr(*expr, 0)));
  EXPECT_FALSE(expr->TableHasColumn(FromItem(*expr, 1), SelectExpr(*expr, 0)));
  // The second pass releases items that were already released and must change nothing. The log
  // proves it: one "+Archive" and one "-Archive", although ReleaseDatabase runs four times.
  for (int pass = 0; pass < 2; ++pass)
    for (Int32 i = 0; i < 2; ++i) expr->ReleaseDatabase(FromItem(*expr, i));
  EXPECT_EQ(catalog_->CheckReferencesReleased(), "");
  EXPECT_EQ(catalog_->ReferenceLog, (std::vector<std::string>{"+Archive", "-Archive"}));
}

TEST_F(FakeCatalogTest, EnterAndLeaveDatabaseBalanceAndSwitchNameResolution) {
  auto expr = Query("SELECT ID FROM Stock");
  // This node is built by hand and belongs to no tree. The same node goes to EnterDatabase and
  // LeaveDatabase, so the reference taken on entry can be matched on leaving.
  TQLXExprToken use(nkDatabaseName, opNone);
  use.Name = "Archive";
  expr->EnterDatabase(&use);
  EXPECT_EQ(expr->CurrentDatabase().Name, "Archive");
  // The name has no qualifier, so it is looked up in the current database, which is now Archive
  // rather than the home database.
  expr->ResolveName(FromItem(*expr, 0), nkTableReference);
  SelectExpr(*expr, 0).Binding = &FromItem(*expr, 0);
  expr->ResolveName(SelectExpr(*expr, 0), nkColumn);
  EXPECT_EQ(SelectExpr(*expr, 0).Number, 0);  // Archive's Stock has no hidden row id
  EXPECT_EQ(catalog_->ReferenceCount("Archive"), 1);
  // The release pass starts from the home database again.
  expr->ResetCatalog();
  expr->LeaveDatabase(&use);
  EXPECT_EQ(catalog_->CheckReferencesReleased(), "");
  use.Name = "Nowhere";
  // Only the first three characters are compared, which pins the error code and leaves the wording
  // and position open.
  EXPECT_EQ(ErrorOf([&] { expr->EnterDatabase(&use); }).substr(0, 3), "700");
  // A null node is accepted, and the home database, StockData, is the current one afterwards.
  expr->EnterDatabase(nullptr);
  EXPECT_EQ(expr->CurrentDatabase().Name, "StockData");
}

TEST_F(FakeCatalogTest, DerivedTablesBecomeTemporaryViewsDroppedWithTheTree) {
  auto expr = Query("SELECT d.Code FROM (SELECT ProductCode AS Code FROM Stock) AS d");
  TQLXExprToken& derived = FromItem(*expr, 0);
  // What query validation does first: type the derived query's select item.
  TQLXExprToken& inner = *derived.Item(tiDerivedQuery)->Item(qiSelectList)->Item(0);
  inner.SetDataType(DT_CHAR);
  inner.SetLength(20);
  // The view's columns are typed from the derived query's select list, so the inner item must have
  // its type before this call. The length 20 set there comes back on the outer d.Code below.
  expr->ResolveName(derived, nkTableReference);
  EXPECT_NE(derived.DerivedTableID, 0);
  // The view's name begins with d and must have something after it. The rest is left open, so the
  // test does not depend on how names are numbered.
  EXPECT_EQ(derived.Name.substr(0, 1), "d");
  EXPECT_GT(derived.Name.size(), 1u);
  SelectExpr(*expr, 0).Binding = &derived;
  expr->ResolveName(SelectExpr(*expr, 0), nkColumn);
  EXPECT_EQ(SelectExpr(*expr, 0).Length(), 20);
  // The check gives a summary while created and dropped views differ in number and an empty string
  // when they match. Here one view exists and the tree still needs it.
  EXPECT_EQ(catalog_->CheckDerivedTablesDropped(), "1 derived tables created, 0 dropped");
  // This discards the tree, and the temporary view goes with it. The references derived and inner
  // point into that tree and must not be used from here on.
  expr->Unprepare();
  EXPECT_EQ(catalog_->CheckDerivedTablesDropped(), "");
  EXPECT_TRUE(catalog_->Home().Default().TemporaryViews.empty());
}

TEST_F(FakeCatalogTest, WildcardsExpandVisibleColumnsInFromOrder) {
  auto expr = Query("SELECT *, 1 FROM Suppliers s, Colours");
  for (Int32 i = 0; i < 2; ++i) expr->ResolveName(FromItem(*expr, i), nkTableReference);
  Int32 position = 0;
  TQLXExprToken& list = *expr->Root()->Item(qiSelectList);
  // With no FROM item given, the wildcard covers every table: three columns of Suppliers and two
  // of Colours. They take the place of the wildcard node, and the literal 1 stays behind them, so
  // the list grows from 2 entries to 6 while position advances from 0 to 5.
  expr->ExpandAllColumns(*expr->Root(), nullptr, position, *list.Item(0));
  EXPECT_EQ(position, 5);
  ASSERT_EQ(list.Count(), 6);
  const char* names[] = {"s.ID", "s.Name", "s.Phone", "Colours.ID", "Colours.Name"};
  for (Int32 i = 0; i < 5; ++i) {
    const TQLXExprToken& column = SelectExpr(*expr, i);
    // The qualifier is the alias where the FROM item has one, as in s.ID, and otherwise the table
    // name, as in Colours.ID.
    EXPECT_EQ(column.Qualifier + "." + column.Name, names[i]);
    EXPECT_EQ(column.Binding, &FromItem(*expr, i < 3 ? 0 : 1));
    EXPECT_EQ(list.Item(i)->Number, i);
  }
  EXPECT_EQ(SelectExpr(*expr, 2).Length(), 20);

  // The hidden row id never shows; INSERT column lists the same.
  auto stock = Query("SELECT * FROM Stock");
  stock->ResolveName(FromItem(*stock, 0), nkTableReference);
  position = 0;
  TQLXExprToken& stockList = *stock->Root()->Item(qiSelectList);
  // Passing a FROM item limits the expansion to that table. The counter is set back to 0
  // beforehand, so afterwards it equals the number of visible columns.
  stock->ExpandAllColumns(*stock->Root(), &FromItem(*stock, 0), position, *stockList.Item(0));
  EXPECT_EQ(SelectExpr(*stock, 0).Name, "ID");
  TQLXExprToken target(nkList, opNone);
  // Here the column nodes go straight into the list without a select-item wrapper, which is why
  // the name is read from Item(0) itself.
  stock->ExpandTableColumns(FromItem(*stock, 0), target);
  EXPECT_EQ(target.Count(), position);
  EXPECT_EQ(target.Item(0)->Name, "ID");
}

TEST_F(FakeCatalogTest, TextIndexesNeedAMatchingCollation) {
  // The column has collation 1031 but its text index is built for 1033. The index therefore exists
  // and still must not count as usable.
  catalog_->Table("Notes").TextIndexedColumn("Body", TFakeType::VarChar(80, 1031), 1033);
  auto expr = Query("SELECT Description, ProductCode FROM Stock");
  auto notes = Query("SELECT Body FROM Notes");
  for (auto* e : {expr.get(), notes.get()}) {
    e->ResolveName(FromItem(*e, 0), nkTableReference);
    SelectExpr(*e, 0).Binding = &FromItem(*e, 0);
    e->ResolveName(SelectExpr(*e, 0), nkColumn);
  }
  SelectExpr(*expr, 1).Binding = &FromItem(*expr, 0);
  // Of the three columns only Description reports a text index. Body is refused because of its
  // collation, not because it has no index.
  EXPECT_TRUE(expr->HasTextIndex(SelectExpr(*expr, 0)));
  EXPECT_FALSE(expr->HasTextIndex(SelectExpr(*expr, 1)));
  EXPECT_FALSE(notes->HasTextIndex(SelectExpr(*notes, 0)));
}

TEST_F(FakeCatalogTest, CollationsFunctionsAndProcedures) {
  auto expr = Query("SELECT Twice(1) FROM Stock");
  TQLXExprToken collation(nkCollation, opNone);
  collation.Name = "deu_ai_CI";
  expr->ResolveName(collation, nkCollation);
  // The name is split at the underscores: deu gives the base value 1031 and each suffix adds one
  // flag. Suffixes match in either case, as ai and CI show.
  EXPECT_EQ(collation.Collation, 1031 | COLLATION_CASE_INSENSITIVE | COLLATION_ACCENT_INSENSITIVE);
  collation.Name = "XYZ_CI";
  // The message names XYZ without its suffix, so the suffix is taken off before the base name is
  // looked up.
  EXPECT_NE(ErrorOf([&] {
              expr->ResolveName(collation, nkCollation);
            }).find("The collation XYZ does not exist"),
            std::string::npos);

  TQLXExprToken& call = SelectExpr(*expr, 0);
  expr->ResolveName(call, nkFunction);
  EXPECT_EQ(call.DataType(), DT_INTEGER);
  EXPECT_EQ(call.Number, 0);
  // Parameters are counted from zero. An index past the last one and an unknown function both give
  // null rather than an error, so callers have to test the result.
  EXPECT_EQ(expr->GetFunctionParam("LotValue", 1)->Scale(), 4);
  EXPECT_EQ(expr->GetFunctionParam("LotValue", 2), nullptr);
  EXPECT_EQ(expr->GetFunctionParam("Nope", 0), nullptr);
  EXPECT_EQ(expr->GetProcedureParam("LogEvent", 0)->Length(), 40);
  TQLXExprToken procedure(nkProcedureCall, opNone);
  procedure.Name = "Missing";
  EXPECT_EQ(ErrorOf([&] { expr->ResolveName(procedure, nkProcedureCall); }).substr(0, 3), "700");
}

TEST_F(FakeCatalogTest, DefaultTableGivesUnqualifiedAndRowQualifiedColumnsTheirTable) {
  TFakeCatalogExpr expr(parser_, *catalog_, nullptr, TQLXParseEntry::Expression,
                        pfSchemaQualifier | pfQualifiedNames);
  // No FROM clause exists here to bind the columns to, so the lookups below rely on this table
  // instead of on Binding.
  expr.SetDefaultTable(catalog_->Home().Default().FindTable("CostLots"));
  expr.SetText("UnitCost * NewRow.Quantity");
  expr.Prepare();
  TQLXExprToken& cost = *expr.Root()->Left();
  TQLXExprToken& quantity = *expr.Root()->Right();
  // The node has no qualifier and no binding, so the answer can only come from the default table.
  EXPECT_EQ(expr.GetColumnTableName(cost), "CostLots");
  expr.ResolveName(cost, nkColumn);
  // NewRow is a row qualifier rather than a table name, and Quantity is still found in CostLots,
  // where it has number 5.
  expr.ResolveName(quantity, nkColumn);
  EXPECT_EQ(cost.Scale(), 4);
  EXPECT_EQ(quantity.Number, 5);
}

TEST_F(FakeCatalogTest, FilterEstimatesAndSqlText) {
  // The estimate is keyed by column name. Its first value returns as OptimizeLevel 2, its third as
  // Cost 10 and its text as ScanName.
  catalog_->Estimate("ID", TFakeEstimate{2, 1, 10, "Index ID", ""});
  auto expr = Query("SELECT ID FROM Stock WHERE ID = 5 AND LotQty > 2");
  expr->SetFilterTable(catalog_->Home().Default().FindTable("Stock"));
  EXPECT_EQ(expr->GetRowCount(), 5000);
  EXPECT_EQ(expr->GetRowCost(), 4);
  EXPECT_EQ(expr->GetScanName(), "Stock");
  // The WHERE clause's only item is the AND node, with the ID comparison on its left and the
  // LotQty comparison on its right.
  TQLXExprToken& where = *expr->Root()->Item(qiWhere)->Item(0);
  expr->EstimateCondition(*where.Left(), true);
  // No estimate is stored for LotQty, so its level stays 0, but the call is still counted and
  // EstimateCalls reaches 2.
  expr->EstimateCondition(*where.Right(), false);
  EXPECT_EQ(where.Left()->OptimizeLevel, 2);
  EXPECT_EQ(where.Left()->Cost, 10);
  EXPECT_EQ(where.Left()->ScanName, "Index ID");
  EXPECT_EQ(where.Right()->OptimizeLevel, 0);
  EXPECT_EQ(catalog_->EstimateCalls, 2);
  EXPECT_EQ(expr->GetSQLText(&where, false, false, false), "\"ID\" = 5 AND \"LotQty\" > 2");
}

// Through the validater: a prepare and its release pass leave every database
// reference and every derived table's view given back.
class FakeCatalogValidateTest : public FakeCatalogTest {
 protected:
  std::unique_ptr<TFakeCatalogExpr> Validated(const std::string& text) {
    // With a validater given, Prepare itself calls the binding hooks. If it throws, unwinding
    // destroys the half-prepared expression before the error reaches the caller.
    auto expr = std::make_unique<TFakeCatalogExpr>(parser_, *catalog_, &validater_,
                                                   TQLXParseEntry::Query, kFakeQueryFlags, "query");
    expr->SetText(text);
    expr->Prepare();
    return expr;
  }
  TQLXExprValidater validater_{true};
};

TEST_F(FakeCatalogValidateTest, InvariantsHoldAfterReleaseAndFree) {
  {
    // The inner block sets the moment of destruction: references are checked while the expression
    // lives, derived tables only after it has been freed.
    auto expr = Validated(
        "SELECT d.Code, a.Retired FROM (SELECT ProductCode AS Code, ID FROM Stock) AS d, "
        "Archive.Stock a WHERE d.ID = a.ID");
    EXPECT_EQ(catalog_->ReferenceCount("Archive"), 1);
    TQLXExprToken& code = SelectExpr(*expr, 0);
    EXPECT_EQ(code.Length(), 20);
    EXPECT_EQ(SelectExpr(*expr, 1).DataType(), DT_DATE);
    // This gives back the database references only. The derived table's view may last until the
    // expression is destroyed at the end of the block.
    expr->ReleaseReferences();
    EXPECT_EQ(catalog_->CheckReferencesReleased(), "");
    // Without this count the final check would also pass if no view had ever been created.
    EXPECT_EQ(catalog_->DerivedCreated, 1);
  }
  EXPECT_EQ(catalog_->CheckDerivedTablesDropped(), "");
}

TEST_F(FakeCatalogValidateTest, AFailedValidationGivesBackWhatItTook) {
  EXPECT_NE(ErrorOf([&] {
              // Archive exists but its Stock has no column Nope, so validation fails after the
              // database has been named. The test makes no release call, so cleanup must come from
              // the failure path and the destructor.
              Validated("SELECT a.Nope FROM Archive.Stock a, (SELECT ID FROM Stock) d");
            }).find("does not exist"),
            std::string::npos);
  EXPECT_EQ(catalog_->CheckReferencesReleased(), "");
  EXPECT_EQ(catalog_->CheckDerivedTablesDropped(), "");
}

}  // namespace
}  // namespace qlx
