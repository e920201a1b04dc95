// Work the query manager does for a query, counted: row estimates of a join
// chain with JOINOPTIMIZECOSTS are 64-bit and saturate (nine tables of 300
// rows estimate 300^8 joined rows, past 2^63, which a 32-bit or wrapping
// product would turn into a small or negative number that makes the longest
// chain look cheapest); a sub-query asked once per outer row reads its
// sources' headers once per run of the outer query.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "qlxcursorvalue.h"
#include "qlxrowsfile.h"
#include "qlxvtablemgr.h"
#include "query_fixture.h"

namespace qlx::query_test {
namespace {

class JoinEstimateTest : public QueryFixture {
 protected:
  // Tables prefix1 to prefixN, ten rows (A, B) each: a chain of equalities
  // prefix(t-1).A = prefixt.B joins each row to one row of the next table.
  void AddChainTables(const std::string& prefix, int count) {
    for (int t = 1; t <= count; ++t) {
      const std::string name = prefix + std::to_string(t);
      AddTable(name, {"A", "B"});
      std::vector<std::vector<Int32>> rows;
      for (Int32 k = 1; k <= 10; ++k) rows.push_back({k, k * 3 % 10 + 1});
      Fill(name, rows);
    }
  }

  // The rows the walk of sql's FROM items visited, its answer checked.
  Int64 RowsVisited(const std::string& sql, const std::string& answer) {
    auto q = Compile(sql);
    EXPECT_TRUE(q->Run(false, true));
    EXPECT_EQ(q->Text(), answer) << sql;
    Int64 rows = 0;
    const TQLXExprToken* items = q->Manager().Tree()->Item(qiFrom);
    for (Int32 i = 0; items != nullptr && i < items->Count(); ++i)
      if (const TQLXCursorValue* value = TQLXCursorValue::Of(*items->Item(i)))
        rows += value->RowsVisited();
    return rows;
  }
};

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

TEST_F(JoinEstimateTest, ASubQueryChecksItsSourceFilesOncePerOuterRun) {
  AddTable("U", {"K"});
  Fill("U", {{5}, {7}});
  CursorPtr u(static_cast<TQLXLocalCursor*>(Db().OpenTableCursor("", "U", false)),
              cursor_test::CursorDeleter{&Db()});
  const auto headerReads = [&] {
    return u->FilterManager().GetRowsFile()->Statistics().HeaderReads;
  };
  // T holds n rows, K from offset to offset + 7; the outer run's header
  // reads of U are counted; then U gains a larger maximum and the next run
  // must see it.
  auto reads = [&](Int32 n, Int32 offset, Int32 larger) {
    const std::string t = "T" + std::to_string(n);
    AddTable(t, {"K"});
    std::vector<std::vector<Int32>> rows;
    for (Int32 i = 0; i < n; ++i) rows.push_back({offset + i % 8});
    Fill(t, rows);
    auto q = Compile("SELECT COUNT(*) FROM " + t + " WHERE K = (SELECT MAX(K) FROM U)");
    const UInt64 before = headerReads();
    EXPECT_TRUE(q->Run());
    EXPECT_EQ(q->Text(), std::to_string(n / 8));
    const UInt64 first = headerReads() - before;
    Fill("U", {{larger}});
    EXPECT_TRUE(q->Run());
    EXPECT_EQ(q->Text(), "0");
    return first;
  };
  // U's maximum is 7, then 20; then 20, then 30.
  const UInt64 small = reads(48, 0, 20);
  const UInt64 large = reads(192, 13, 30);
  EXPECT_GT(small, 0u);
  EXPECT_EQ(large, small);
}

// A comma join's WHERE terms that chain its tables are the links' join
// conditions: each table is walked only on the rows that match the row
// before it, so k tables of 10 rows visit 10 rows each, not 10^k
// combinations (at 9 tables that took a minute).
TEST_F(JoinEstimateTest, ACommaJoinChainedByEqualitiesVisitsRowsLinearlyInItsTables) {
  AddChainTables("T", 9);
  auto visited = [&](int tables) {
    std::string from = "T1", where;
    for (int t = 2; t <= tables; ++t) {
      from += ", T" + std::to_string(t);
      where += std::string(t > 2 ? " AND " : "") + "T" + std::to_string(t - 1) + ".A = T" +
               std::to_string(t) + ".B";
    }
    return RowsVisited("SELECT COUNT(*) FROM " + from + " WHERE " + where, "10");
  };
  // Ten rows a table, and the steps that open each walk: 10^3 rows at 3
  // tables when the terms were tested on every combination.
  const Int64 three = visited(3);
  EXPECT_LE(three, 3 * 12);
  EXPECT_EQ(visited(6), 2 * three);
  EXPECT_EQ(visited(9), 3 * three);
}

// A chain of equalities written in a shuffled order: the walk starts from
// one table and adds a table joined to those placed each time, so each table
// is walked on the rows that match, not on every combination of the tables
// written before the first one it joins (12 tables of 10 rows took 12 s).
TEST_F(JoinEstimateTest, AShuffledChainVisitsRowsLinearlyInItsTables) {
  AddChainTables("S", 16);
  std::mt19937 random(87);
  auto visited = [&](int tables) {
    std::vector<int> order, terms;
    for (int t = 1; t <= tables; ++t) order.push_back(t);
    for (int t = 2; t <= tables; ++t) terms.push_back(t);
    std::shuffle(order.begin(), order.end(), random);
    std::shuffle(terms.begin(), terms.end(), random);
    std::string from, where;
    for (int t : order) from += (from.empty() ? "S" : ", S") + std::to_string(t);
    for (int t : terms)
      where += std::string(where.empty() ? "" : " AND ") + "S" + std::to_string(t - 1) +
               ".A = S" + std::to_string(t) + ".B";
    return RowsVisited("SELECT COUNT(*) FROM " + from + " WHERE " + where, "10");
  };
  // Ten rows a table and the steps that open each walk; a walk in the
  // written order visits 10^k combinations before its first join.
  const Int64 four = visited(4);
  EXPECT_LE(four, 4 * 12);
  EXPECT_LE(visited(8), 2 * four);
  EXPECT_LE(visited(12), 3 * four);
  EXPECT_LE(visited(16), 4 * four);
}

// A LEFT JOIN on the inner table's unique key finds each outer row's match
// with a point lookup; past it the inner side reads NULL, but the next outer
// row's lookup stands it on a row again first: no NULL row is written for
// it per outer row (n outer rows wrote n), only once the walk ends. The
// unmatched outer rows (key 0) still read NULL. The same holds for an
// inner side with a table joined below it.
TEST_F(JoinEstimateTest, AnInnerPointLookupWritesNoNullRowPerOuterRow) {
  DbPeer::AddTable(Db(), "Kinds", [](TQLXBaseTable& table) {
    table_test::TableTree::AddColumn(table, {"ID", DT_INTEGER});
    table_test::TableTree::AddColumn(table, {"Name", DT_INTEGER});
    table_test::TableTree::AddIndex(table, "KindsByID", {"ID"}, INDEX_TYPE_PRIMARY_KEY);
  });
  std::vector<std::vector<Int32>> kinds;
  for (Int32 k = 1; k <= 10; ++k) kinds.push_back({k, 100 + k});
  Fill("Kinds", kinds);
  const auto nullRows = [&](Int32 n, const std::string& below) {
    const std::string t = "Items" + std::to_string(n) + (below.empty() ? "" : "b");
    AddTable(t, {"Kind"});
    std::vector<std::vector<Int32>> rows;
    for (Int32 i = 0; i < n; ++i) rows.push_back({i % 11});
    Fill(t, rows);
    auto q = Compile("SELECT COUNT(*), COUNT(k.Name), SUM(k.Name) FROM " + t +
                     " LEFT JOIN Kinds k ON k.ID = " + t + ".Kind" + below);
    EXPECT_TRUE(q->Run(false, true));
    const Int32 matched = n / 11 * 10;
    EXPECT_EQ(q->Text(), std::to_string(n) + "," + std::to_string(matched) + "," +
                             std::to_string(n / 11 * (10 * 100 + 55)))
        << n;
    const TQLXExprToken* items = q->Manager().Tree()->Item(qiFrom);
    const TQLXCursorValue* inner = items != nullptr && items->Count() > 1
                                       ? TQLXCursorValue::Of(*items->Item(1))
                                       : nullptr;
    EXPECT_NE(inner, nullptr);
    return inner != nullptr ? inner->NullRowsWritten() - (n - matched) : -1;
  };
  for (const std::string below : {"", " LEFT JOIN Kinds k2 ON k2.ID = k.ID"}) {
    SCOPED_TRACE(below);
    const Int64 small = nullRows(110, below);
    EXPECT_LE(small, 2);
    EXPECT_EQ(nullRows(440, below), small);
  }
}

}  // namespace
}  // namespace qlx::query_test
