// Query validation over the fake stock catalog: what the tree dumps of the
// validation corpus do not show well — expression matching, hidden items and
// their bindings across set operands, the clause limits, and the release of
// every database reference and derived table also when validation fails.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_catalog.h"
#include "qlxerror.h"
#include "qlxexprtree.h"
#include "qlxvalidate.h"

namespace qlx {
namespace {

using testing_catalog::TFakeCatalog;
using testing_catalog::TFakeCatalogExpr;

constexpr TQLXParseFlags kValidateQueryFlags =
    pfQueries | pfQualifiedNames | pfSchemaQualifier | pfDatabaseQualifier | pfParameters;

class ValidateQueryTest : public ::testing::Test {
 protected:
  // A validated query, or nil with the error message in error_.
  std::unique_ptr<TFakeCatalogExpr> Validated(const std::string& text) {
    auto expr = std::make_unique<TFakeCatalogExpr>(parser_, *catalog_, &validater_,
                                                   TQLXParseEntry::Query, kValidateQueryFlags, "query");
    expr->SetText(text);
    error_.clear();
    try {
      expr->Prepare();
    } catch (const EQLXException& e) {
      error_ = e.ErrorMsg();
      EXPECT_EQ(catalog_->CheckReferencesReleased(), "") << text;
      return nullptr;
    }
    return expr;
  }
  // Releases and frees the expression, then checks that nothing is left.
  void Finish(std::unique_ptr<TFakeCatalogExpr> expr) {
    if (expr != nullptr) expr->ReleaseReferences();
    EXPECT_EQ(catalog_->CheckReferencesReleased(), "");
    expr.reset();
    EXPECT_EQ(catalog_->CheckDerivedTablesDropped(), "");
  }
  static TQLXExprToken& SelectItem(const TQLXExprToken& query, Int32 i) {
    return *query.Item(qiSelectList)->Item(i);
  }
  static Int32 HiddenCount(const TQLXExprToken& query) {
    const TQLXExprToken& list = *query.Item(qiSelectList);
    return list.Count() - TQLXExprValidater::VisibleColumnCount(list);
  }
  static std::string Items(Int32 count, const std::string& prefix) {
    std::string text;
    for (Int32 i = 0; i < count; ++i) text += (i > 0 ? ", " : "") + prefix + std::to_string(i);
    return text;
  }

  TQLXExprParser parser_;
  TQLXExprValidater validater_{true};
  std::unique_ptr<TFakeCatalog> catalog_ = TFakeCatalog::Stock();
  std::string error_;
};

TEST_F(ValidateQueryTest, SameExpressionComparesBindingsExactConstantsAndDistinct) {
  const struct {
    const char* First;
    const char* Second;
    bool Same;
  } cases[] = {
      {"LotQty", "lotqty", true},
      {"s.LotQty", "LotQty", true},
      {"LotQty", "UnitQty", false},
      {"LotQty + 1", "LotQty + 1", true},
      {"LotQty + 1", "1 + LotQty", false},
      {"-LotQty", "-LotQty", true},
      {"'a'", "'a'", true},
      // Constants differing in letter case or type are different values.
      {"'a'", "'A'", false},
      {"1", "'1'", false},
      {"SUM(LotQty)", "SUM(LotQty)", true},
      {"SUM(LotQty)", "SUM(DISTINCT LotQty)", false},
      {"Twice(ID)", "Twice(ID)", true},
      {"CAST(ID AS CHAR(5))", "CAST(ID AS CHAR(10))", false},
      {"(SELECT MAX(ID) FROM Categories)", "(SELECT MAX(ID) FROM Categories)", false},
  };
  for (const auto& c : cases) {
    const std::string text =
        std::string("SELECT ") + c.First + " AS a, " + c.Second + " AS b FROM Stock s";
    auto expr = Validated(text);
    ASSERT_NE(expr, nullptr) << text << ": " << error_;
    const TQLXExprToken& query = *expr->Root();
    EXPECT_EQ(TQLXExprValidater::SameExpression(SelectItem(query, 0).Item(0),
                                                SelectItem(query, 1).Item(0)),
              c.Same)
        << text;
    Finish(std::move(expr));
  }
}

TEST_F(ValidateQueryTest, AggregatesShareHiddenItemsOnlyWhenTheyMatchExactly) {
  const struct {
    const char* Text;
    Int32 Hidden;
  } cases[] = {
      // One hidden SUM serves both expressions.
      {"SELECT SUM(LotQty) + 1, SUM(LotQty) * 2 FROM Stock", 1},
      // SUM and SUM DISTINCT aggregate different rows.
      {"SELECT SUM(LotQty) + 1, SUM(DISTINCT LotQty) + 1 FROM Stock", 2},
      // AVG carries SUM and COUNT; the DISTINCT one its own pair.
      {"SELECT AVG(LotQty), AVG(DISTINCT LotQty) FROM Stock", 4},
      {"SELECT AVG(LotQty), SUM(LotQty) FROM Stock", 1},
      {("SELECT AVG(CASE WHEN ProductCode = 'x' THEN 1 ELSE 0 END), "
        "AVG(CASE WHEN ProductCode = 'X' THEN 1 ELSE 0 END) FROM Stock"),
       4},
      // STDDEV carries SUM, SUMSQUARE and COUNT.
      {"SELECT STDDEV(LotQty) FROM Stock", 3},
      // The grouping column and the aggregate around it.
      {"SELECT CategoryID + SUM(LotQty) FROM Stock GROUP BY CategoryID", 2},
      {"SELECT CategoryID, COUNT(*) FROM Stock GROUP BY CategoryID HAVING MAX(LotQty) > 1", 1},
  };
  for (const auto& c : cases) {
    auto expr = Validated(c.Text);
    ASSERT_NE(expr, nullptr) << c.Text << ": " << error_;
    EXPECT_EQ(HiddenCount(*expr->Root()), c.Hidden) << c.Text;
    Finish(std::move(expr));
  }
}

TEST_F(ValidateQueryTest, PartialAggregatesAreBoundToHiddenItems) {
  auto expr = Validated("SELECT AVG(LotQty) FROM Stock");
  ASSERT_NE(expr, nullptr) << error_;
  const TQLXExprToken& query = *expr->Root();
  const TQLXExprToken& average = *SelectItem(query, 0).Item(0);
  ASSERT_EQ(average.Count(), 3);
  const TQLXExprToken& sum = SelectItem(query, 1);
  const TQLXExprToken& count = SelectItem(query, 2);
  EXPECT_TRUE(sum.Hidden);
  EXPECT_EQ(sum.Item(0)->Op, fnSum);
  EXPECT_EQ(count.Item(0)->Op, fnCount);
  EXPECT_EQ(average.Item(1)->Kind, nkSelectItemReference);
  EXPECT_EQ(average.Item(1)->Binding, &sum);
  EXPECT_EQ(average.Item(2)->Binding, &count);
  Finish(std::move(expr));
}

TEST_F(ValidateQueryTest, ClauseLimitsAllow256Items) {
  auto groups = Validated("SELECT COUNT(*) FROM Stock GROUP BY " + Items(256, "ID + "));
  EXPECT_NE(groups, nullptr) << error_;
  Finish(std::move(groups));
  EXPECT_EQ(Validated("SELECT COUNT(*) FROM Stock GROUP BY " + Items(257, "ID + ")), nullptr);
  EXPECT_NE(error_.find("the maximum number of GROUP BY columns (256) exceeded"), std::string::npos)
      << error_;

  auto orders = Validated("SELECT ID FROM Stock ORDER BY " + Items(256, "ID + "));
  EXPECT_NE(orders, nullptr) << error_;
  Finish(std::move(orders));
  EXPECT_EQ(Validated("SELECT ID FROM Stock ORDER BY " + Items(257, "ID + ")), nullptr);
  EXPECT_NE(error_.find("the maximum number of ORDER BY columns (256) exceeded"), std::string::npos)
      << error_;
  Finish(nullptr);
}

// Ordering a set operation by a column no operand selects gives every
// operand a hidden column of its own tables, and the lead query's ORDER BY
// refers to its own hidden item.
TEST_F(ValidateQueryTest, SetOperationOrderedByUnselectedColumnBindsEachOperandToItsOwnTable) {
  auto expr =
      Validated("SELECT ProductCode FROM Stock UNION SELECT Name FROM Categories ORDER BY ID");
  ASSERT_NE(expr, nullptr) << error_;
  const TQLXExprToken& lead = *expr->Root();
  const TQLXExprToken& operand = *lead.Item(qiSetOperand);
  ASSERT_EQ(HiddenCount(lead), 1);
  ASSERT_EQ(HiddenCount(operand), 1);
  const TQLXExprToken& leadId = *SelectItem(lead, 1).Item(0);
  const TQLXExprToken& operandId = *SelectItem(operand, 1).Item(0);
  EXPECT_EQ(leadId.Binding, lead.Item(qiFrom)->Item(0));
  EXPECT_EQ(operandId.Binding, operand.Item(qiFrom)->Item(0));
  const TQLXExprToken& order = *lead.Item(qiOrderBy)->Item(0)->Item(0);
  EXPECT_EQ(order.Kind, nkSelectItemReference);
  EXPECT_EQ(order.Binding, &SelectItem(lead, 1));
  Finish(std::move(expr));
}

// A bare number in ORDER BY is the select item at that position: the lead
// binds it (no operand gets a hidden item for it), a wildcard counts each
// column it brings, and a number outside the list is refused by name.
TEST_F(ValidateQueryTest, OrderByNumberNamesTheSelectItemAtThatPosition) {
  auto expr = Validated(
      "SELECT ID, Name FROM Categories UNION SELECT ID, Name FROM Suppliers ORDER BY 2 DESC, 1");
  ASSERT_NE(expr, nullptr) << error_;
  const TQLXExprToken& lead = *expr->Root();
  EXPECT_EQ(HiddenCount(lead), 0);
  EXPECT_EQ(HiddenCount(*lead.Item(qiSetOperand)), 0);
  const TQLXExprToken& orderBy = *lead.Item(qiOrderBy);
  EXPECT_EQ(orderBy.Item(0)->Item(0)->Binding, &SelectItem(lead, 1));
  EXPECT_EQ(orderBy.Item(1)->Item(0)->Binding, &SelectItem(lead, 0));
  Finish(std::move(expr));

  auto wildcard = Validated("SELECT * FROM Categories ORDER BY 3");
  ASSERT_NE(wildcard, nullptr) << error_;
  EXPECT_EQ(wildcard->Root()->Item(qiOrderBy)->Item(0)->Item(0)->Binding,
            &SelectItem(*wildcard->Root(), 2));
  Finish(std::move(wildcard));

  // Not a bare number: sorted by its value, through a hidden item.
  auto expression = Validated("SELECT ID FROM Categories ORDER BY 2 + 0");
  ASSERT_NE(expression, nullptr) << error_;
  EXPECT_EQ(HiddenCount(*expression->Root()), 1);
  Finish(std::move(expression));

  for (const char* text : {"SELECT ID, Name FROM Categories ORDER BY 3",
                           "SELECT ID, Name FROM Categories ORDER BY 0",
                           "SELECT ID FROM Categories UNION SELECT ID FROM Suppliers ORDER BY 2"}) {
    EXPECT_EQ(Validated(text), nullptr) << text;
    EXPECT_NE(error_.find("the ORDER BY column number must be between 1 and"), std::string::npos)
        << error_;
  }
}

// Every query of a set-operation chain takes the type wide enough for all
// of them, the first query's own and the operands' too.
TEST_F(ValidateQueryTest, EveryOperandOfAChainTakesTheWidestType) {
  auto expr = Validated(
      "SELECT Name FROM Categories UNION ALL SELECT Phone FROM Suppliers INTERSECT "
      "SELECT Name FROM Suppliers");
  ASSERT_NE(expr, nullptr) << error_;
  for (const TQLXExprToken* query = expr->Root(); query != nullptr;
       query = query->Item(qiSetOperand))
    EXPECT_EQ(SelectItem(*query, 0).Length(), 60);
  Finish(std::move(expr));
}

// An operand after the first binds outer columns as the first query does,
// and never to the first query's own tables.
TEST_F(ValidateQueryTest, SetOperandsSeeTheOuterScopeOfTheirChain) {
  auto expr = Validated(
      "SELECT c.ID FROM Categories c WHERE c.ID IN (SELECT s.ID FROM Suppliers s "
      "UNION SELECT l.ID FROM Locations l WHERE l.ID = c.ParentID)");
  ASSERT_NE(expr, nullptr) << error_;
  const TQLXExprToken* in = nullptr;
  const TQLXExprToken* where = expr->Root()->Item(qiWhere);
  const TQLXExprToken* from = expr->Root()->Item(qiFrom);
  const TQLXExprToken* conditions = from->Item(0)->Item(tiConditions);
  for (const TQLXExprToken* list : {where, conditions})
    for (Int32 i = 0; list != nullptr && i < list->Count() && in == nullptr; ++i)
      if (list->Item(i) != nullptr && list->Item(i)->Op == opIn) in = list->Item(i);
  ASSERT_NE(in, nullptr);
  const TQLXExprToken* subquery = in->Item(1);
  ASSERT_NE(subquery, nullptr);
  EXPECT_EQ(subquery->Op, clCorrelated);
  EXPECT_EQ(subquery->Item(qiSetOperand)->Op, clCorrelated);
  Finish(std::move(expr));
  EXPECT_EQ(Validated("SELECT c.ID FROM Categories c WHERE c.ID IN (SELECT s.ID FROM Suppliers s "
                      "UNION SELECT l.ID FROM Locations l WHERE l.ID = s.ID)"),
            nullptr);
}

// The release pass reaches every place a subquery on another database can
// be left in: select items, FROM condition lists, WHERE, and ON conditions
// that stay with their join; a failed validation releases what it took.
TEST_F(ValidateQueryTest, DatabaseReferencesAreReleasedWhereverTheSubqueryEndsUp) {
  const char* texts[] = {
      "SELECT (SELECT MAX(ID) FROM Archive.Stock) FROM Stock",
      "SELECT s.ID FROM Stock s WHERE s.ID IN (SELECT ID FROM Archive.Stock)",
      ("SELECT s.ID FROM Stock s, Categories c WHERE s.ID = c.ID OR c.ID IN (SELECT ID FROM "
       "Archive.Stock)"),
      ("SELECT s.ID FROM Stock s LEFT JOIN Categories c ON s.CategoryID = c.ID AND s.ID IN "
       "(SELECT ID FROM Archive.Stock)"),
      "SELECT SUM((SELECT MAX(ID) FROM Archive.Stock)) + 1 FROM Stock",
      ("SELECT CategoryID FROM Stock GROUP BY CategoryID HAVING COUNT(*) > (SELECT COUNT(*) FROM "
       "Archive.Stock)"),
      "SELECT d.ID FROM (SELECT ID FROM Archive.Stock) d",
      // The partial aggregates' copies take and give back their own.
      "SELECT AVG((SELECT MAX(d.ID) FROM (SELECT ID FROM Archive.Stock) d)) FROM Stock",
  };
  for (const char* text : texts) {
    auto expr = Validated(text);
    ASSERT_NE(expr, nullptr) << text << ": " << error_;
    EXPECT_GT(catalog_->ReferenceCount("Archive"), 0) << text;
    Finish(std::move(expr));
    EXPECT_EQ(catalog_->ReferenceCount("Archive"), 0) << text;
  }
  const char* failing[] = {
      "SELECT a.ID, COUNT(*) FROM Archive.Stock a",
      ("SELECT s.ID FROM Stock s LEFT JOIN Categories c ON s.ID IN (SELECT ID FROM Archive.Stock) "
       "AND c.Nope = 1"),
      "SELECT d.ID FROM (SELECT ID FROM Archive.Stock) d, Stock d",
      // An INNER join after a LEFT one gives its condition to WHERE, which
      // the failure in the select list comes before.
      ("SELECT s.Nope FROM Stock s LEFT JOIN Categories c ON s.CategoryID = c.ID JOIN Stock t ON "
       "t.ID IN (SELECT ID FROM Archive.Stock)"),
  };
  for (const char* text : failing) {
    EXPECT_EQ(Validated(text), nullptr) << text;
    EXPECT_EQ(catalog_->ReferenceCount("Archive"), 0) << text;
    EXPECT_EQ(catalog_->CheckDerivedTablesDropped(), "") << text;
  }
}

TEST_F(ValidateQueryTest, DistributionKeepsJoinComparisonsAndOuterSideConditions) {
  auto expr = Validated(
      "SELECT s.ID FROM Stock s LEFT JOIN Suppliers p ON s.SupplierID = p.ID AND p.Phone <> '' "
      "AND s.LotQty > 1 WHERE p.Name = 'Acme' AND 10 < s.ID AND (s.ID = 1 OR p.ID = 2)");
  ASSERT_NE(expr, nullptr) << error_;
  const TQLXExprToken& query = *expr->Root();
  const TQLXExprToken& stock = *query.Item(qiFrom)->Item(0);
  const TQLXExprToken& suppliers = *query.Item(qiFrom)->Item(1);
  // s.ID > 10 (turned around) moves to Stock; p.Phone <> '' to Suppliers.
  ASSERT_EQ(stock.Item(tiConditions)->Count(), 1);
  EXPECT_EQ(stock.Item(tiConditions)->Item(0)->Op, opGreater);
  EXPECT_EQ(stock.Item(tiConditions)->Item(0)->Left()->Name, "ID");
  ASSERT_EQ(suppliers.Item(tiConditions)->Count(), 1);
  EXPECT_EQ(suppliers.Item(tiConditions)->Item(0)->Left()->Name, "Phone");
  // The join keeps its comparison and the outer side's condition.
  const TQLXExprToken& join = *stock.Item(tiJoins)->Item(0);
  EXPECT_EQ(join.Op, clLeftOuterJoin);
  ASSERT_EQ(join.Count(), 1);
  EXPECT_EQ(join.Item(0)->Op, opAnd);
  // The inner side's WHERE condition and the OR over both tables stay.
  const TQLXExprToken& where = *query.Item(qiWhere);
  ASSERT_EQ(where.Count(), 1);
  EXPECT_EQ(where.Item(0)->Op, opAnd);
  EXPECT_EQ(where.Item(0)->Left()->Left()->Name, "Name");
  EXPECT_EQ(where.Item(0)->Right()->Op, opOr);
  Finish(std::move(expr));
}

// A comparison of two tables joins them only as a condition of its own; as
// an operand its value reads both tables' rows, so the condition around it
// never filters either table: it becomes the comma link's join condition
// (tested with both rows current). Over one table the same condition moves
// to it; one that reads no column stays in WHERE, to be decided once per run.
TEST_F(ValidateQueryTest, ComparisonOfTwoTablesAsAnOperandStaysInWhere) {
  const struct {
    const char* Where;
    const char* FilteredTables;  // correlation names of tables given conditions
    Int32 KeptInWhere;
    bool JoinCondition;  // the link of p holds the condition
  } cases[] = {
      {"(s.SupplierID = p.ID) IS NULL", "", 0, true},
      {"(p.ID = s.SupplierID) IS NOT NULL", "", 0, true},
      {"(s.SupplierID = p.ID) = FALSE", "", 0, true},
      {"COALESCE(s.SupplierID = p.ID, TRUE)", "", 0, true},
      {"(s.SupplierID = s.LotQty) IS NULL", "s", 0, false},
      {"(p.ID = 3) IS NULL AND s.LotQty > 1", "sp", 0, false},
      {"1 = 2", "", 1, false},
  };
  for (const auto& c : cases) {
    const std::string text = std::string("SELECT s.ID FROM Stock s, Suppliers p WHERE ") + c.Where;
    auto expr = Validated(text);
    ASSERT_NE(expr, nullptr) << text << ": " << error_;
    const TQLXExprToken& query = *expr->Root();
    const TQLXExprToken& from = *query.Item(qiFrom);
    std::string filtered;
    bool joinCondition = false;
    for (Int32 i = 0; i < from.Count(); ++i) {
      const TQLXExprToken* conditions = from.Item(i)->Item(tiConditions);
      if (conditions != nullptr && conditions->Count() > 0)
        filtered += from.Item(i)->CorrelationName;
      const TQLXExprToken* joins = from.Item(i)->Item(tiJoins);
      for (Int32 j = 0; joins != nullptr && j < joins->Count(); ++j)
        if (const TQLXExprToken* link = joins->Item(j);
            link != nullptr && link->Count() > jiCondition && link->Item(jiCondition) != nullptr)
          joinCondition = true;
    }
    const TQLXExprToken* where = query.Item(qiWhere);
    EXPECT_EQ(filtered, c.FilteredTables) << text;
    EXPECT_EQ(joinCondition, c.JoinCondition) << text;
    EXPECT_EQ(where != nullptr ? where->Count() : 0, c.KeptInWhere) << text;
    Finish(std::move(expr));
  }
}

// An outer join keeps what decides which rows of its table stay NULL: it is
// never left without conditions (nor turned into a plain link), and a
// condition on a table an earlier outer join brings in stays with the join
// that states it instead of filtering that table.
TEST_F(ValidateQueryTest, OuterJoinsKeepTheirConditions) {
  const struct {
    const char* Text;
    Int32 OuterJoins;
    const char* FilteredTables;  // correlation names of tables given conditions
  } cases[] = {
      {"SELECT s.ID FROM Stock s LEFT JOIN Categories c ON c.ID = 1", 1, ""},
      {("SELECT s.ID FROM Stock s LEFT JOIN Categories c ON c.ID = 1 AND c.Name = 'x' "
        "LEFT JOIN Suppliers p ON p.ID = s.SupplierID"),
       2, ""},
      {("SELECT s.ID FROM Stock s LEFT JOIN Categories c ON s.CategoryID = c.ID "
        "LEFT JOIN Suppliers p ON c.ParentID = 5 AND p.ID = s.SupplierID"),
       2, ""},
      // Beside a join comparison, a condition on the join's own table moves.
      {"SELECT s.ID FROM Stock s LEFT JOIN Categories c ON s.CategoryID = c.ID AND c.ParentID = 5",
       1, "c"},
  };
  for (const auto& c : cases) {
    auto expr = Validated(c.Text);
    ASSERT_NE(expr, nullptr) << c.Text << ": " << error_;
    const TQLXExprToken& from = *expr->Root()->Item(qiFrom);
    Int32 outerJoins = 0;
    std::string filtered;
    for (Int32 i = 0; i < from.Count(); ++i) {
      const TQLXExprToken& table = *from.Item(i);
      if (table.Item(tiConditions)->Count() > 0) filtered += table.CorrelationName;
      const TQLXExprToken& joins = *table.Item(tiJoins);
      for (Int32 j = 0; j < joins.Count(); ++j) {
        EXPECT_EQ(joins.Item(j)->Op, clLeftOuterJoin) << c.Text;
        EXPECT_GT(joins.Item(j)->Count(), 0) << c.Text;
        ++outerJoins;
      }
    }
    EXPECT_EQ(outerJoins, c.OuterJoins) << c.Text;
    EXPECT_EQ(filtered, c.FilteredTables) << c.Text;
    Finish(std::move(expr));
  }
}

// A column in a select item's expression is the table's column even when
// the item is named after it: bound to the item, the item would be computed
// from itself. Named in GROUP BY, an item that aggregates is refused as an
// aggregate written there is.
TEST_F(ValidateQueryTest, SelectItemNamesDoNotStandForTheirOwnColumns) {
  auto expr = Validated("SELECT SUM(ID) + LotQty AS LotQty FROM Stock GROUP BY CategoryID");
  ASSERT_NE(expr, nullptr) << error_;
  const TQLXExprToken& item = SelectItem(*expr->Root(), 0);
  const TQLXExprToken& lotQty = *item.Item(0)->Right();
  ASSERT_EQ(lotQty.Kind, nkSelectItemReference);
  EXPECT_NE(lotQty.Binding, &item);
  EXPECT_EQ(lotQty.Binding->Item(0)->Kind, nkColumn);
  Finish(std::move(expr));

  for (const char* text : {"SELECT LotQty + SUM(ID) AS LotQty FROM Stock GROUP BY LotQty",
                           "SELECT COUNT(*) AS CategoryID FROM Stock GROUP BY CategoryID"}) {
    EXPECT_EQ(Validated(text), nullptr) << text;
    EXPECT_NE(error_.find("aggregate functions not allowed in the GROUP BY clause"),
              std::string::npos)
        << text << ": " << error_;
  }
}

// Operator chains as long as the parser accepts are distributed, matched and
// checked for aggregates without exhausting the stack.
TEST_F(ValidateQueryTest, LongOperatorChainsAreNormalised) {
  std::string conditions = "s.ID = 0";
  std::string sum = "SUM(s.ID)";
  std::string group = "s.CategoryID";
  for (Int32 i = 1; i < 3000; ++i) {
    conditions += " AND s.ID <> " + std::to_string(i) + " AND s.ID = c.ID";
    sum += " + SUM(s.ID)";
    group += " + 1";
  }
  auto expr = Validated("SELECT " + sum + ", " + group + " FROM Stock s, Categories c WHERE " +
                        conditions + " GROUP BY " + group);
  ASSERT_NE(expr, nullptr) << error_;
  // One hidden SUM; the grouping chain matched the visible one.
  EXPECT_EQ(HiddenCount(*expr->Root()), 1);
  Finish(std::move(expr));

  // ON conditions are split as deep as their chain goes, inside an OR too.
  std::string both = "s.CategoryID = c.ID";
  std::string either = both;
  for (Int32 i = 1; i < 9800; ++i) {
    both += " AND c.ID <> " + std::to_string(i);
    either += " OR c.ID = " + std::to_string(i);
  }
  for (const std::string& on : {both, either}) {
    auto joined = Validated("SELECT s.ID FROM Stock s LEFT JOIN Categories c ON " + on);
    ASSERT_NE(joined, nullptr) << error_;
    Finish(std::move(joined));
  }
}

// The ON condition of a JOIN written after a LEFT join waits for its
// query's WHERE list until the query is validated; a validation that fails
// before then (here in the select list) must not leave it behind: a later
// query made where the failed one stood would take it, its columns bound to
// the freed tree.
TEST_F(ValidateQueryTest, AFailedValidationLeavesNoConditionWaiting) {
  const std::string from =
      " FROM Stock s LEFT JOIN Categories c ON c.ID = s.CategoryID "
      "JOIN Suppliers p ON p.ID = s.SupplierID";
  EXPECT_EQ(Validated("SELECT s.NoSuchColumn" + from), nullptr);
  EXPECT_EQ(validater_.PendingConditions(), 0u);
  auto next = Validated("SELECT s.ID" + from);
  ASSERT_NE(next, nullptr) << error_;
  EXPECT_EQ(validater_.PendingConditions(), 0u);
  Finish(std::move(next));
}

}  // namespace
}  // namespace qlx
