// Row estimates of a join chain with JOINOPTIMIZECOSTS are 64-bit and
// saturate: eight tables of 300 rows estimate 300^8 joined rows, past 2^63,
// which a 32-bit (or wrapping) product would turn into a small or negative
// number that makes the longest chain look cheapest.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "query_fixture.h"

namespace qlx::query_test {
namespace {

class JoinEstimateTest : public QueryFixture {};

TEST_F(JoinEstimateTest, AChainOfLargeEstimatesSaturatesInsteadOfWrapping) {
  constexpr int kTables = 9;
  for (int t = 0; t < kTables; ++t) {
    const std::string name = "T" + std::to_string(t);
    AddTable(name, {"K"});
    std::vector<std::vector<Int32>> rows;
    // T0 is smaller than the others, so the optimiser tries it as driver
    // and estimates both orders.
    for (Int32 k = 1; k <= (t == 0 ? 200 : 300); ++k) rows.push_back({k});
    Fill(name, rows);
  }
  std::string sql = "SELECT COUNT(*) FROM T1 INNER JOIN T0 ON T0.K = T1.K";
  for (int t = 2; t < kTables; ++t)
    sql += " INNER JOIN T" + std::to_string(t) + " ON T" + std::to_string(t) + ".K = T" +
           std::to_string(t - 1) + ".K";
  sql += " JOINOPTIMIZECOSTS";
  auto q = Compile(sql);
  ASSERT_TRUE(q->Run(false, true));
  EXPECT_EQ(q->Text(), "200");
  TQLXExprToken* from = q->Manager().Tree()->Item(qiFrom);
  ASSERT_NE(from, nullptr);
  Int64 largest = 0;
  for (Int32 i = 0; i < from->Count(); ++i) {
    const TQLXExprToken* item = from->Item(i);
    if (item == nullptr) continue;
    EXPECT_GE(item->Cost, 0) << i;
    largest = std::max(largest, item->Cost);
  }
  EXPECT_EQ(largest, std::numeric_limits<Int64>::max());
}

}  // namespace
}  // namespace qlx::query_test
