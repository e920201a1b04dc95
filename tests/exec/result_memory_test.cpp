// Query results live in the session's memory up to its result budget: a
// result that fits touches no file system (calls into the platform's file
// layer counted); one that does not goes to the private temporary folder and
// answers the same rows, also when it passes the budget half-way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "qlxfilecalls.h"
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

}  // namespace
}  // namespace qlx::testing
