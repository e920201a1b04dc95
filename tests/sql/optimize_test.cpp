// The condition optimiser: levels, row counts and costs of conditions, the
// reordering of AND chains and the index scans given up for cost.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "filter_test_expr.h"
#include "qlxexprtree.h"

namespace qlx {
namespace {

using testing_filter::TFilterTestExpr;

using OptimizeTest = testing_filter::TFilterFixture;

TEST_F(OptimizeTest, CheaperConditionGivesUpTheCostlyIndexScan) {
  // Reading the 10 rows the cheap condition selects (10 x 5 = 50) beats the
  // index scan of cost 1000.
  TFilterTestExpr& expr = Prepared("a = 1 AND b = 2");
  expr.SetUseCosts(true);
  expr.RowCost = 5;
  expr.TableRows = 5000;
  expr.Estimates["a"] = {2, 200, 1000, "idx_a", ""};
  expr.Estimates["b"] = {2, 10, 40, "idx_b", ""};
  expr.Optimize();

  const TQLXExprToken& root = *expr.Root();
  EXPECT_EQ(expr.Condition(), "\"b\" = 2 AND \"a\" = 1");  // the cheaper condition first
  const TQLXExprToken& given = *root.Right();
  EXPECT_EQ(given.OptimizeLevel, 0);
  EXPECT_EQ(given.EliminatedLevel, 2);
  EXPECT_EQ(given.RowCount, 10);
  EXPECT_EQ(given.Cost, 50);
  EXPECT_EQ(given.ScanName, "t");
  EXPECT_EQ(root.RowCount, 10);
  EXPECT_EQ(root.Cost, 90);
  EXPECT_EQ(root.OptimizeLevel, 1);
  EXPECT_EQ(root.ScanName, "");  // the operands were judged apart
  EXPECT_EQ(expr.GetSQL(),
            "\"b\" = 2\r\n\r\nIndex scan (idx_b): 10 keys, 40B estimated cost\r\n\r\n"
            "AND\r\n\r\n"
            "\"a\" = 1\r\n\r\nRow scan with one or more index scans eliminated due to cost (t): "
            "10 rows, 50B estimated cost");
}

TEST_F(OptimizeTest, IndexScanKeptWhenReadingTheRowsCostsMore) {
  TFilterTestExpr& expr = Prepared("a = 1 AND b = 2");
  expr.SetUseCosts(true);
  expr.RowCost = 5;
  expr.Estimates["a"] = {2, 200, 45, "idx_a", ""};
  expr.Estimates["b"] = {2, 10, 40, "idx_b", ""};  // 10 x 5 = 50 is not below 45
  expr.Optimize();
  EXPECT_EQ(expr.Condition(), "\"b\" = 2 AND \"a\" = 1");
  EXPECT_EQ(expr.Root()->Right()->OptimizeLevel, 2);
  EXPECT_EQ(expr.Root()->Right()->EliminatedLevel, 0);
  EXPECT_EQ(expr.Root()->OptimizeLevel, 2);
  EXPECT_EQ(expr.Root()->Cost, 85);
  EXPECT_EQ(expr.Root()->RowCount, 210);
}

TEST_F(OptimizeTest, WithoutCostsLevelsAloneOrderTheConditions) {
  TFilterTestExpr& expr = Prepared("a = 1 AND b = 2");
  expr.RowCost = 5;
  expr.TableRows = 1000;
  expr.Estimates["a"] = {0, 500, 2500, "t", "a"};
  expr.Estimates["b"] = {2, 10, 40, "idx_b", ""};
  expr.Optimize();
  EXPECT_EQ(expr.Condition(), "\"b\" = 2 AND \"a\" = 1");  // the index-level condition first
  const TQLXExprToken& root = *expr.Root();
  EXPECT_EQ(root.OptimizeLevel, 1);
  for (const TQLXExprToken* node : {&root, static_cast<const TQLXExprToken*>(root.Left()),
                                    static_cast<const TQLXExprToken*>(root.Right())}) {
    EXPECT_EQ(node->RowCount, 0);
    EXPECT_EQ(node->Cost, 0);
    EXPECT_EQ(node->IndexNumber, -1);
  }
  EXPECT_EQ(root.Right()->HintColumns, "a");
}

TEST_F(OptimizeTest, CheapestConditionOfAChainMovesToTheFront) {
  struct Case {
    const char* Text;
    bool UseCosts;
    const char* Expected;
  };
  // c is cheapest (costs) or the only index-level condition (levels).
  const Case cases[] = {
      {"a = 1 AND b = 2 AND c = 3", true, "\"c\" = 3 AND \"b\" = 2 AND \"a\" = 1"},
      {"a = 1 AND b = 2 AND c = 3", false, "\"c\" = 3 AND \"b\" = 2 AND \"a\" = 1"},
      {"a = 1 AND (b = 2 OR c = 3)", true, "(\"b\" = 2 OR \"c\" = 3) AND \"a\" = 1"},
      // Identical estimates: the right operand counts as the cheaper one.
      {"d = 1 AND e = 2", true, "\"e\" = 2 AND \"d\" = 1"},
      {"d = 1 AND e = 2", false, "\"e\" = 2 AND \"d\" = 1"},
  };
  for (const Case& c : cases) {
    TFilterTestExpr& expr = Prepared(c.Text);
    expr.SetUseCosts(c.UseCosts);
    expr.Estimates["a"] = {0, 1000, 900, "t", ""};
    expr.Estimates["b"] = {0, 1000, 800, "t", ""};
    expr.Estimates["c"] = {2, 5, 10, "idx_c", ""};
    expr.Estimates["d"] = {2, 5, 10, "idx", ""};
    expr.Estimates["e"] = {2, 5, 10, "idx", ""};
    expr.Optimize();
    EXPECT_EQ(expr.Condition(), c.Expected) << c.Text << (c.UseCosts ? " with costs" : "");
  }
}

TEST_F(OptimizeTest, LevelsCombineThroughAndAndOr) {
  struct Case {
    const char* Text;
    Int32 Level;
    const char* ScanName;
    const char* HintColumns;
  };
  // idx_a and idx_b are indexes; n has a text index; r is row-scanned with
  // hint r, s with hint s.
  const Case cases[] = {
      {"a = 1 AND b = 2", 2, "", ""},                  // two indexes, no common name
      {"a = 1 AND a < 9", 2, "idx_a", ""},             // one index for both
      {"a = 1 AND r = 2", 1, "", ""},                  // index and row scan
      {"r = 1 OR s = 2", 0, "t", "r,s"},               // hints of both row scans
      {"r = 1 OR r > 5", 0, "t", "r"},                 // the same hint once
      {"a = 1 OR r = 2", 0, "", ""},                   // an index and a row scan
      {"n CONTAINS 'x' OR r = 2", 1, "", ""},          // the text index still helps
      {"r = 2 OR n DOES NOT CONTAIN 'x'", 1, "", ""},  // on either side
      {"a = 1 OR b = 2", 2, "", ""},
  };
  for (const Case& c : cases) {
    TFilterTestExpr& expr = Prepared(c.Text);
    expr.Estimates["a"] = {2, 0, 0, "idx_a", ""};
    expr.Estimates["b"] = {2, 0, 0, "idx_b", ""};
    expr.Estimates["n"] = {2, 0, 0, "text_n", ""};
    expr.Estimates["r"] = {0, 0, 0, "t", "r"};
    expr.Estimates["s"] = {0, 0, 0, "t", "s"};
    expr.Optimize();
    EXPECT_EQ(expr.Root()->OptimizeLevel, c.Level) << c.Text;
    EXPECT_EQ(expr.Root()->ScanName, c.ScanName) << c.Text;
    EXPECT_EQ(expr.Root()->HintColumns, c.HintColumns) << c.Text;
  }
}

TEST_F(OptimizeTest, OnlyConditionsOfAnswerableShapeAreEstimated) {
  struct Case {
    const char* Text;
    bool Estimated;
  };
  const Case cases[] = {
      {"a = 1", true},
      {"(a, b) = (1, 2)", true},
      {"a = b", false},  // columns on both sides
      {"a + 1 = 2", false},
      {"a BETWEEN 1 AND 5", true},
      {"a BETWEEN 1 AND b", false},
      {"a IN (1, 2, 3)", true},
      {"a IN (1, b)", false},
      {"a IS NULL", true},
      {"a LIKE 'x%'", true},
      {"a LIKE b", false},
      {"n CONTAINS 'word'", true},
      {"UPPER(a) = 'X'", false},  // a function is not a column
      {"1 = 1", true},            // no column at all: judged as a whole
      {"? = 2", true},
      {"1 = 1 AND ? = 2", true},
  };
  for (const Case& c : cases) {
    TFilterTestExpr& expr = Prepared(c.Text);
    expr.Optimize();
    // The node itself is estimated, and nothing inside it.
    const bool estimated =
        !expr.Estimated.empty() &&
        std::all_of(expr.Estimated.begin(), expr.Estimated.end(),
                    [&](const TQLXExprToken* node) { return node == expr.Root(); });
    EXPECT_EQ(estimated, c.Estimated) << c.Text;
  }
}

// Whether an AND or OR holds a column is learnt once for the whole chain, not
// searched afresh below every level: the work (the optimiser's steps and the
// nodes its searches test) of an OR of 8,000 conditions, about as long as the
// parser accepts, is about four times that of an OR of 2,000. Searching below
// every level would make it about sixteen times.
TEST_F(OptimizeTest, LongChainsAreAnnotatedInLinearTime) {
  const auto optimizeWork = [this](Int32 conditions) -> UInt64 {
    std::string text = "a = 1";
    for (Int32 i = 1; i < conditions; ++i) text += i % 2 != 0 ? " OR b = 2" : " OR ? = 3";
    TFilterTestExpr& expr = Prepared(text);
    EXPECT_TRUE(expr.Prepared());
    expr.SetUseCosts(true);
    expr.Estimates["a"] = {2, 10, 40, "idx_a", ""};
    expr.Estimates["b"] = {2, 20, 80, "idx_b", ""};
    const UInt64 searched = ExprSearchSteps();
    expr.Optimize();
    EXPECT_EQ(expr.Root()->OptimizeLevel, 0);  // the parameter conditions read every row
    EXPECT_EQ(expr.Estimated.size(), static_cast<size_t>(conditions));
    return expr.OptimizeSteps() + (ExprSearchSteps() - searched);
  };
  const UInt64 work = optimizeWork(2000);
  const UInt64 fourTimesWork = optimizeWork(8000);
  EXPECT_GT(fourTimesWork, 3 * work);  // the count follows the chain
  EXPECT_LE(fourTimesWork, 4 * work + work / 2 + 100);
}

TEST_F(OptimizeTest, UnpreparedExpressionIsLeftAlone) {
  TFilterTestExpr expr(parser_, "a = 1");
  expr.Optimize();
  EXPECT_EQ(expr.Root(), nullptr);
  EXPECT_TRUE(expr.Estimated.empty());
}

}  // namespace
}  // namespace qlx
