// Query results live in the session's memory up to its result budget: a
// result that fits touches no file system (calls into the platform's file
// layer counted); one that does not goes to the private temporary folder and
// answers the same rows, also when it passes the budget half-way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "qlxfilecalls.h"
#include "qlxquerymgr.h"
#include "sql_setup.h"

namespace qlx::testing {
namespace {

using Rows = std::vector<std::vector<std::string>>;

constexpr Int64 kDefaultBudget = Int64{64} << 20;
constexpr Int32 kItems = 3000;

// Queries of each way a result is filled: plain rows (a join), ordered, grouped,
// distinct, an aggregate alone, a set operation.
const char* const kQueries[] = {
    "SELECT a.Id, b.Name FROM Items a, Items b WHERE a.Id = b.Id AND a.Category = 3",
    "SELECT Id, Name, Price FROM Items ORDER BY Price DESC, Id",
    "SELECT Id, Category FROM Items ORDER BY Category DESC",
    "SELECT Category, COUNT(*), SUM(Price) FROM Items GROUP BY Category ORDER BY Category",
    "SELECT DISTINCT Category, Price FROM Items WHERE Price < 100 ORDER BY 1, 2",
    "SELECT COUNT(*), MAX(Name) FROM Items",
    "SELECT Id FROM Items WHERE Id < 50 UNION SELECT Id + 25 FROM Items WHERE Id < 50 ORDER BY 1",
};

class ResultsInMemory : public ::testing::Test {
 protected:
  ResultsInMemory() : database_(folder_.Path(), {.storage = TQLXDatabaseStorage::InMemory}) {
    database_.Execute(
        "CREATE TABLE Items (Id INTEGER NOT NULL, Category INTEGER, Price INTEGER, "
        "Name VARCHAR(60), PRIMARY KEY (Id))");
    SqlStatement insert(database_, "INSERT INTO Items VALUES (?, ?, ?, ?)");
    for (Int32 id = 1; id <= kItems; ++id) {
      insert.SetParams({std::to_string(id), std::to_string(id % 17),
                        std::to_string((id * 7919) % 1000),
                        "'Item number " + std::to_string(id) + " of the stock list'"});
      insert.Execute();
    }
  }

  // The rows of text run on a statement prepared now, with budget, and the
  // calls its run made into the file layer.
  Rows Run(const std::string& text, Int64 budget, std::uint64_t& fileCalls) {
    database_.Session().SetResultMemoryBudget(budget);
    SqlStatement statement(database_, text);
    const std::uint64_t before = platform::FileCallCount();
    statement.Execute();
    Rows rows = statement.Rows();
    fileCalls = platform::FileCallCount() - before;
    return rows;
  }

  TempFolder folder_;
  SqlTestDatabase database_;
};

TEST_F(ResultsInMemory, AResultWithinTheBudgetMakesNoFileSystemCall) {
  for (const char* query : kQueries) {
    std::uint64_t calls = 0;
    const Rows rows = Run(query, kDefaultBudget, calls);
    EXPECT_FALSE(rows.empty()) << query;
    EXPECT_EQ(calls, 0u) << query;
  }
}

TEST_F(ResultsInMemory, AResultOverTheBudgetSpillsAndAnswersTheSameRows) {
  for (const char* query : kQueries) {
    std::uint64_t inMemory = 0, spilled = 0;
    const Rows expected = Run(query, kDefaultBudget, inMemory);
    EXPECT_EQ(Run(query, 0, spilled), expected) << query;
    EXPECT_GT(spilled, 0u) << query;
  }
}

TEST_F(ResultsInMemory, AResultThatPassesTheBudgetHalfWayKeepsEveryRow) {
  // The ordered result of every item needs several hundred kilobytes.
  const std::string query = kQueries[1];
  std::uint64_t inMemory = 0, spilled = 0;
  const Rows expected = Run(query, kDefaultBudget, inMemory);
  ASSERT_EQ(expected.size(), static_cast<size_t>(kItems));
  EXPECT_EQ(Run(query, 256 << 10, spilled), expected);
  EXPECT_GT(spilled, 0u);
}

// GROUP BY groups in memory and writes each group's row once, DISTINCT keeps
// the keys of its rows in memory; past the budget the groups so far are
// written and the rest found through the result table's index: every way
// gives the same rows.
class GroupsInMemory : public ::testing::Test {
 protected:
  GroupsInMemory() : database_(folder_.Path(), {.storage = TQLXDatabaseStorage::InMemory}) {
    database_.Execute(
        "CREATE TABLE Facts (Id INTEGER NOT NULL, Grp INTEGER, Bucket INTEGER, Label VARCHAR(12) COLLATE ANSI_CI, "
        "Amount DECIMAL(10,2), Ratio FLOAT, PRIMARY KEY (Id))");
  }

  // Rows from+1 .. to: kGroups groups, some of them NULL, labels that
  // differ in case and trailing blanks only within a group.
  void Add(Int32 from, Int32 to) {
    SqlStatement insert(database_, "INSERT INTO Facts VALUES (?, ?, ?, ?, ?, ?)");
    for (Int32 id = from + 1; id <= to; ++id) {
      const Int32 group = id % kGroups;
      const std::string label = "'Lbl" + std::to_string(group % 7) + (id % 2 ? "'" : "  '");
      insert.SetParams({std::to_string(id), group == 5 ? "NULL" : std::to_string(group),
                        std::to_string(id / 2),
                        id % 3 ? label : "'lbl" + std::to_string(group % 7) + "'",
                        id % 11 ? std::to_string(id % 97) + ".25" : "NULL",
                        std::to_string(id % 13) + ".5"});
      insert.Execute();
    }
  }

  Rows Run(const std::string& text, Int64 budget) {
    database_.Session().SetResultMemoryBudget(budget);
    SqlStatement statement(database_, text);
    statement.Execute();
    return statement.Rows();
  }

  static constexpr Int32 kGroups = 40;
  TempFolder folder_;
  SqlTestDatabase database_;
};

// A GROUP BY writes each group's row once, DISTINCT each new row once, and
// both write them in one batch: the writes do not grow with the rows read
// (nor, for DISTINCT, whose rows grow with the table, with the rows written).
TEST_F(GroupsInMemory, EachGroupsRowIsWrittenOnceWhateverTheRowCount) {
  const std::string groups =
      "SELECT Grp, COUNT(*), SUM(Amount), MAX(Label) FROM Facts GROUP BY Grp";
  // Bucket is Id / 2.
  const std::string distinct = "SELECT DISTINCT Bucket, Label FROM Facts";
  const Int32 n = 500;
  std::vector<UInt64> batches;
  for (const Int32 rows : {n, 4 * n}) {
    Add(rows == n ? 0 : n, rows);
    for (const std::string& query : {groups, distinct}) {
      SCOPED_TRACE(query);
      const TQLXResultWriteCounters before = ResultWriteCounters();
      const Rows result = Run(query, kDefaultBudget);
      const TQLXResultWriteCounters& after = ResultWriteCounters();
      const UInt64 written = (after.Inserts - before.Inserts) + (after.Updates - before.Updates);
      batches.push_back(after.Writes - before.Writes);
      if (query == groups) {
        ASSERT_EQ(result.size(), static_cast<size_t>(kGroups));
        EXPECT_EQ(written, static_cast<UInt64>(kGroups));
      } else {
        EXPECT_GT(result.size(), static_cast<size_t>(rows / 2));
        EXPECT_EQ(written, result.size());
        EXPECT_EQ(Run(query, 0), result);
      }
    }
  }
  EXPECT_EQ(batches, std::vector<UInt64>(4, 1));
}

TEST_F(GroupsInMemory, GroupsInMemoryPastTheBudgetAndThroughTheIndexAnswerAlike) {
  Add(0, 3000);
  const char* const queries[] = {
      "SELECT Grp, COUNT(*), COUNT(Amount), SUM(Amount), AVG(Amount), MIN(Ratio), MAX(Ratio) "
      "FROM Facts GROUP BY Grp ORDER BY Grp",
      "SELECT Label, COUNT(*), COUNT(DISTINCT Grp), SUM(DISTINCT Amount) FROM Facts "
      "GROUP BY Label ORDER BY 2, 3",
      "SELECT Id, Grp, SUM(Ratio) FROM Facts GROUP BY Id, Grp ORDER BY Id",
      "SELECT Grp, Label, COUNT(*) FROM Facts WHERE Id > 100 GROUP BY Grp, Label "
      "HAVING COUNT(*) > 10 ORDER BY Grp, 3",
      "SELECT Ratio, AVG(Id), LIST(DISTINCT Label) FROM Facts GROUP BY Ratio ORDER BY Ratio",
      "SELECT DISTINCT Label, Grp FROM Facts ORDER BY 2, 1",
      "SELECT DISTINCT Bucket, Label FROM Facts WHERE Grp > 3 ORDER BY 1",
  };
  // Pairs of rows in 1,501 groups: past a small budget the later rows
  // update the rows the groups so far became.
  const std::string pairs = "SELECT Bucket, COUNT(*), SUM(Amount) FROM Facts GROUP BY Bucket";
  const TQLXResultWriteCounters start = ResultWriteCounters();
  const Rows expected = Run(pairs, kDefaultBudget);
  const TQLXResultWriteCounters middle = ResultWriteCounters();
  EXPECT_EQ(Run(pairs, 128 << 10), expected);
  const TQLXResultWriteCounters& end = ResultWriteCounters();
  EXPECT_EQ(expected.size(), 1501u);
  EXPECT_EQ(middle.Inserts - start.Inserts, 1501u);
  EXPECT_EQ(middle.Updates - start.Updates, 0u);
  EXPECT_EQ(end.Inserts - middle.Inserts, 1501u);
  EXPECT_GT(end.Updates - middle.Updates, 0u);
  for (const char* query : queries) {
    const Rows inMemory = Run(query, kDefaultBudget);
    EXPECT_FALSE(inMemory.empty()) << query;
    EXPECT_EQ(Run(query, 0), inMemory) << query;
    EXPECT_EQ(Run(query, 128 << 10), inMemory) << query;
  }
}

// A GROUP BY of grouped columns with COUNT and SUM of columns or arithmetic
// over them adds up its groups' totals itself: the same rows as the
// evaluator's accumulation into the spilled result's rows (budget 0), with
// NULL groups, grouped text that differs in case and trailing blanks, NULL
// and all-NULL arguments, decimals, floats, HAVING and ORDER BY; an
// overflowing sum fails with the same error. DISTINCT, whose result index is built from the keys
// it kept and which, over plain number columns, builds no row it has seen,
// answers as the index built from the spilled rows.
TEST_F(GroupsInMemory, GroupsThatAddUpTheirOwnTotalsAnswerAsTheEvaluator) {
  Add(0, 2000);
  database_.Execute("CREATE TABLE Big (G SMALLINT, D DATE, V INTEGER, W BIGINT)");
  for (Int32 i = 0; i < 40; ++i)
    database_.Execute("INSERT INTO Big VALUES (" + std::to_string(i % 3) + ", " +
                      (i % 5 ? "DATE '2026-01-0" + std::to_string(i % 4 + 1) + "'" : "NULL") + ", " +
                      (i % 3 == 2 ? "2000000000" : std::to_string(i)) + ", " +
                      (i % 3 == 1 ? "9223372036854775000" : std::to_string(-i)) + ")");
  const char* const queries[] = {
      "SELECT Grp, COUNT(*), COUNT(Amount), SUM(Amount), SUM(Id), SUM(Ratio) FROM Facts GROUP BY Grp",
      "SELECT COUNT(Amount), SUM(Amount), Grp, COUNT(*) FROM Facts WHERE Amount IS NULL GROUP BY Grp",
      "SELECT Amount, Grp, COUNT(*), SUM(Bucket) FROM Facts GROUP BY Amount, Grp ORDER BY 3 DESC, 1, 2",
      "SELECT Grp, SUM(Amount) FROM Facts GROUP BY Grp HAVING SUM(Amount) > 1000 ORDER BY 2",
      "SELECT Grp FROM Facts GROUP BY Grp HAVING COUNT(Amount) > 45 AND SUM(Id) > 0",
      "SELECT G, D, COUNT(D), SUM(G) FROM Big WHERE G < 2 GROUP BY G, D",
      "SELECT G, SUM(W) FROM Big WHERE G <> 1 GROUP BY G",
      // Grouped text under a case-blind collation shows each group's last
      // row's label; sums and counts of arithmetic over columns.
      "SELECT Label, COUNT(*), SUM(Amount * 2 - Ratio), COUNT(Amount + Id), SUM(Id - Bucket) "
      "FROM Facts GROUP BY Label",
      "SELECT Ratio, Label, Grp, SUM(Ratio * Bucket), COUNT(Grp * 0) FROM Facts "
      "GROUP BY Grp, Label, Ratio HAVING COUNT(*) > 2",
      // DISTINCT's result index is built from its keys: its order is the
      // result's.
      "SELECT DISTINCT Label, Grp FROM Facts",
      "SELECT DISTINCT Amount, Ratio FROM Facts WHERE Id > 20",
      "SELECT DISTINCT Ratio FROM Facts WHERE Id < 0",
      "SELECT DISTINCT Grp, Bucket FROM Facts WHERE Id > 1000",
  };
  for (const char* query : queries) {
    const Rows inMemory = Run(query, kDefaultBudget);
    EXPECT_EQ(inMemory.empty(), std::string(query).find("Id < 0") != std::string::npos) << query;
    EXPECT_EQ(Run(query, 0), inMemory) << query;
  }
  // Sums near and past their type's range: the same rows, or the same error.
  const struct {
    const char* query;
    bool overflows;
  } sums[] = {{"SELECT G, SUM(V) FROM Big GROUP BY G", false},
              {"SELECT G, SUM(W) FROM Big GROUP BY G", true},
              {"SELECT G, SUM(V + V) FROM Big GROUP BY G", true}};
  for (const auto& [query, overflows] : sums) {
    std::string errors[2];
    Rows rows[2];
    for (const Int64 budget : {kDefaultBudget, Int64{0}}) {
      try {
        rows[budget == 0] = Run(query, budget);
      } catch (const EQLXException& e) {
        errors[budget == 0] = e.what();
      }
    }
    EXPECT_EQ(errors[0], errors[1]) << query;
    EXPECT_EQ(rows[0], rows[1]) << query;
    EXPECT_EQ(errors[0].find("out of the range") != std::string::npos, overflows) << query;
    EXPECT_EQ(rows[0].size(), overflows ? 0u : 3u) << query;
  }
}

// A prepared GROUP BY run again fills its result anew, its groups under the
// row numbers the last run's had: a group that takes a second row there is
// the new run's, whose key its index holds, spilled or not.
TEST_F(GroupsInMemory, AGroupedQueryRunAgainWithNewValuesAnswersAlikeSpilled) {
  Add(0, 3);
  database_.Execute("CREATE TABLE Pick (Id INTEGER)");
  database_.Execute("INSERT INTO Pick VALUES (2)");
  for (const Int64 budget : {Int64{64} << 20, Int64{0}}) {
    database_.Session().SetResultMemoryBudget(budget);
    SqlStatement statement(
        database_, "SELECT p.Id, COUNT(*) FROM Facts f LEFT JOIN Pick p ON p.Id = ? GROUP BY p.Id");
    statement.SetParams({"2"});
    statement.Execute();
    EXPECT_EQ(statement.Rows(), (Rows{{"2", "3"}})) << budget;
    statement.SetParams({"0"});
    statement.Execute();
    EXPECT_EQ(statement.Rows(), (Rows{{"NULL", "3"}})) << budget;
  }
}

}  // namespace
}  // namespace qlx::testing
