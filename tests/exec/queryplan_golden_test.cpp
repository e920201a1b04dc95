// Plan texts compared byte for byte with golden files: CR LF line ends, lines
// wrapped at 80 characters, and the footer's seconds from a tick count the
// test drives. QLX_UPDATE_GOLDEN=1 rewrites the files from the current texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "qlxlocalsession.h"
#include "qlxos.h"
#include "plan_golden.h"
#include "query_fixture.h"

namespace qlx::query_test {
namespace {

// Every progress report moves the tick count on by 1250 ms, so a run's
// elapsed time is the number of reports times the step.
class QueryPlanGoldenTest : public QueryFixture {
 protected:

  std::string PlanOf(const std::string& sql, bool sensitive = false) {
    auto q = Compile(sql);
    q->Run(sensitive, true);
    return q->Manager().GetPlanText();
  }

  PlanClock clock{*peer.session, 1250};
};

TEST_F(QueryPlanGoldenTest, ASensitiveQuery) {
  AddTable("T", {"K", "C"});
  Fill("T", {{1, 5}, {2, 5}, {3, 6}});
  ExpectGolden("sensitive.txt", PlanOf("SELECT * FROM T", true));
}

TEST_F(QueryPlanGoldenTest, AReorderedJoin) {
  AddBigAndSmall();
  ExpectGolden("reordered_join.txt",
               PlanOf("SELECT Big.K FROM Big INNER JOIN Small ON Big.K = Small.K"));
}

// A re-ordered join whose condition is no equality: the join lines show it
// as it is evaluated, in each order.
TEST_F(QueryPlanGoldenTest, AReorderedJoinOnAComparison) {
  AddBigAndSmall();
  ExpectGolden("reordered_join_comparison.txt",
               PlanOf("SELECT Big.K FROM Big INNER JOIN Small ON Big.K < Small.K + 1 - 1"));
}

// A comma join's WHERE terms that join its tables are the links' join
// conditions; a term on one table is its filter, the rest stay on the rows.
TEST_F(QueryPlanGoldenTest, ACommaJoinsTermsBecomeJoinConditions) {
  for (const char* name : {"A", "B", "C"}) {
    AddTable(name, {"K", "R"});
    Fill(name, {{1, 2}, {2, 3}, {3, 1}});
  }
  ExpectGolden("comma_join.txt",
               PlanOf("SELECT A.K, C.K FROM A, B, C WHERE A.R = B.K AND C.K = B.R AND "
                      "B.K > 1 AND A.K + C.K < 9 AND (C.R = A.K OR B.R = 3)"));
}

// A comma chain written out of order walks from its filtered end, adding
// the table each placed one joins; a table nothing joins comes last, and
// the order line names it.
TEST_F(QueryPlanGoldenTest, AShuffledCommaChainWalksFromItsFilteredEnd) {
  for (const char* name : {"A", "B", "C", "D", "E"}) {
    AddTable(name, {"K", "R"});
    Fill(name, {{1, 2}, {2, 3}, {3, 1}});
  }
  ExpectGolden("shuffled_chain.txt",
               PlanOf("SELECT A.K, D.K FROM C, E, D, B, A WHERE B.R = C.K AND D.K = C.R AND "
                      "A.R = B.K AND A.K = 2"));
}

// Filters on the tables and on the result rows, the join left in its
// declared order, the join filter's paragraph.
TEST_F(QueryPlanGoldenTest, AFilteredJoinInItsDeclaredOrder) {
  AddBigAndSmall();
  ExpectGolden("filtered_join.txt",
               PlanOf("SELECT Big.K FROM Big INNER JOIN Small ON Big.K = Small.K "
                      "WHERE Big.K > 3 AND Small.K + Big.K < 100 NOJOINOPTIMIZE"));
}

// The result table's buffer managers: rows and index, and the BLOB file's
// when the result has a BLOB column (a BLOB cannot be grouped: an ordered
// result carries it).
TEST_F(QueryPlanGoldenTest, AGroupByWithIOStatistics) {
  // The figures of a GROUP BY that groups in memory (which a budget of 0,
  // as some test runs set, would not).
  peer.session->SetResultMemoryBudget(Int64{64} << 20);
  AddTable("T", {"K", "C"});
  std::vector<std::vector<Int32>> rows;
  for (Int32 i = 0; i < 300; ++i) rows.push_back({i, i % 7});
  Fill("T", rows);
  ExpectGolden("group_by_io.txt", PlanOf("SELECT C, COUNT(*), SUM(K) FROM T GROUP BY C"));

  DbPeer::AddTable(Db(), "B", [](TQLXBaseTable& table) {
    TableTree::AddColumn(table, {"K", DT_INTEGER});
    TableTree::AddColumn(table, {"Data", DT_BLOB});
  });
  Fill("B", {{1}, {2}, {2}});
  ExpectGolden("group_by_io_blob.txt", PlanOf("SELECT K, Data FROM B ORDER BY K DESC"));
}

// The header names the engine; a run the progress callback stops ends with
// the aborted footer and the rows returned so far.
TEST_F(QueryPlanGoldenTest, TheHeaderAndTheAbortedFooter) {
  AddTable("T", {"K"});
  std::vector<std::vector<Int32>> rows;
  for (Int32 i = 0; i < 50; ++i) rows.push_back({i});
  Fill("T", rows);
  clock.reports = 0;
  clock.stopAt = 3;
  auto q = Compile("SELECT K FROM T");
  EXPECT_FALSE(q->Run(false, true));
  ExpectGolden("aborted.txt", q->Manager().GetPlanText());
}

}  // namespace
}  // namespace qlx::query_test
