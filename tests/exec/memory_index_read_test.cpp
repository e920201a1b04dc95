// Index pages of a database kept in memory are read where the memory file
// keeps them and copied only when a statement changes them. The answers are
// those of the same statements on disk, where every page is copied: through
// a rollback, a statement rolled back inside a transaction, a commit, and
// other statements growing, changing and emptying the table between two runs
// of a query. A walk of an unchanged index copies no page at n rows or at 4n.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qlxerror.h"
#include "qlxindexfile.h"
#include "qlxtablemgr.h"
#include "sql_setup.h"
#include "viewquery_fixture.h"

namespace qlx::testing {
namespace {

using TextRows = std::vector<std::vector<std::string>>;

void CreateKeyedTable(SqlTestDatabase& database, Int32 rows) {
  database.Execute(
      "CREATE TABLE T (Id INTEGER NOT NULL, K INTEGER, Name VARCHAR(40), PRIMARY KEY (Id))");
  database.Execute("CREATE INDEX IX_K ON T (K)");
  SqlStatement insert(database, "INSERT INTO T VALUES (?, ?, ?)");
  for (Int32 id = 1; id <= rows; ++id) {
    insert.SetParams({std::to_string(id), std::to_string((id * 37) % 101),
                      "'row " + std::to_string(id) + "'"});
    insert.Execute();
  }
}

// Each step's rows (or its error code) in order, run on a fresh database:
// "?a-b" runs the query for keys a to b; "start", "commit" and "rollback"
// are the session's transaction calls; anything else is a statement.
std::vector<TextRows> RunScript(TQLXDatabaseStorage storage,
                                const std::vector<std::string>& steps) {
  TempFolder folder;
  SqlTestDatabase database(folder.Path(), {.storage = storage});
  CreateKeyedTable(database, 3000);
  std::vector<TextRows> answers;
  // One prepared query, run again after each change.
  SqlStatement query(database, "SELECT Id, K FROM T WHERE K BETWEEN ? AND ? ORDER BY K, Id");
  for (const std::string& step : steps) {
    if (step.rfind("?", 0) == 0) {
      const std::size_t dash = step.find('-');
      query.SetParams({step.substr(1, dash - 1), step.substr(dash + 1)});
      query.Execute();
      answers.push_back(query.Rows());
      continue;
    }
    // The session's transaction calls, as a client makes them.
    if (step == "start") {
      database.Db().StartTransaction(nullptr, -1);
      answers.push_back({});
      continue;
    }
    if (step == "commit" || step == "rollback") {
      if (step == "commit") database.Db().Commit(true, false);
      else database.Db().Rollback();
      answers.push_back({});
      continue;
    }
    try {
      SqlStatement statement(database, step);
      statement.Execute();
      answers.push_back({{std::to_string(statement.RowsAffected())}});
    } catch (const EQLXException& e) {
      answers.push_back({{"error " + std::to_string(e.ErrorCode())}});
    }
  }
  return answers;
}

TEST(MemoryIndexRead, AnswersAsOnDiskThroughChangesRollbacksAndCuts) {
  const std::vector<std::string> steps = {
      "?10-12",
      // A transaction rolled back.
      "start",
      "UPDATE T SET K = K + 1 WHERE Id <= 1500",
      "?10-12",
      "rollback",
      "?10-12",
      // A statement that fails half-way puts back only its own changes.
      "start",
      "UPDATE T SET K = 11 WHERE Id = 2",
      "UPDATE T SET Id = Id + 1 WHERE Id BETWEEN 7 AND 9",
      "?10-12",
      "commit",
      "?10-12",
      // Other statements grow, change and empty the table between runs.
      "INSERT INTO T SELECT Id + 3000, K, Name FROM T WHERE K = 11",
      "?11-11",
      "DELETE FROM T WHERE Id > 2000",
      "?10-12",
      "DELETE FROM T",
      "?0-100",
      "INSERT INTO T VALUES (1, 11, 'again')",
      "?0-100",
  };
  const std::vector<TextRows> onDisk = RunScript(TQLXDatabaseStorage::Disk, steps);
  const std::vector<TextRows> inMemory = RunScript(TQLXDatabaseStorage::InMemory, steps);
  ASSERT_EQ(inMemory.size(), steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(inMemory[i], onDisk[i]) << steps[i];
  // The steps did what they say.
  EXPECT_EQ(inMemory[5], inMemory[0]) << "the rollback";
  EXPECT_NE(inMemory[3], inMemory[0]);
  EXPECT_EQ(inMemory[8].at(0).at(0).rfind("error", 0), 0u) << "the failing update";
  EXPECT_EQ(inMemory[17], TextRows{});
  EXPECT_EQ(inMemory[19], (TextRows{{"1", "11"}}));
}

// A whole walk of the index, by a cursor whose table was just opened.
TEST(MemoryIndexRead, AWalkOfAnUnchangedIndexCopiesNoPageAtNOrFourN) {
  for (const Int32 rows : {2000, 8000}) {
    SCOPED_TRACE(rows);
    TempFolder folder;
    SqlTestDatabase database(folder.Path(), {.storage = TQLXDatabaseStorage::InMemory});
    CreateKeyedTable(database, rows);
    auto* cursor = static_cast<TQLXLocalCursor*>(database.Db().OpenTable("", "T", false, false));
    auto* table = dynamic_cast<TQLXTableManager*>(&cursor->Manager());
    ASSERT_NE(table, nullptr);
    cursor->SetActiveIndexName("IX_K");
    const auto before = table->GetIndexFile()->Statistics();
    EXPECT_EQ(subquery_test::ReadRows(*cursor).size(), static_cast<std::size_t>(rows));
    const auto after = table->GetIndexFile()->Statistics();
    EXPECT_GT(after.BytesRead - before.BytesRead, static_cast<UInt64>(rows) * 4);
    EXPECT_EQ(after.BytesCopied - before.BytesCopied, 0u);
    database.Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
  }
}

}  // namespace
}  // namespace qlx::testing
