// A join's inner side reached by an equality on its whole unique key is
// looked up again for each outer row by the key alone (the point lookup's
// short way). The rows are those of the general activation: NULL keys and
// keys that do not convert exactly find nothing, a miss gives the outer
// join's NULL row, and changes made between two probes (by another
// statement run from the select list, inside a transaction) are met by the
// next probe. On files and in memory.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qlxlocalcursor.h"
#include "sql_setup.h"

namespace qlx::join_probe_test {
namespace {

using testing::SqlStatement;
using testing::SqlTestDatabase;
using testing::TempFolder;

// The rows of statement's last run, cells joined by ':' and rows by ';'.
std::string ProbedRows(SqlStatement& statement) {
  std::string text;
  for (const auto& row : statement.Rows()) {
    if (!text.empty()) text += ';';
    for (std::size_t i = 0; i < row.size(); ++i) text += (i > 0 ? ":" : "") + row[i];
  }
  return text;
}

// Inner (ID 1..6 named a..f, and 7..40 named z: the larger table, which
// the outer one drives) and the outer rows of a case.
void AddProbeTables(SqlTestDatabase& database, const std::vector<std::string>& outerRows) {
  database.Execute("CREATE TABLE Inner (ID INTEGER PRIMARY KEY, Name VARCHAR(8))");
  for (int id = 1; id <= 40; ++id)
    database.Execute("INSERT INTO Inner VALUES (" + std::to_string(id) + ", '" +
                     std::string(1, id <= 6 ? static_cast<char>('a' + id - 1) : 'z') + "')");
  database.Execute(
      "CREATE TABLE Outer (ID INTEGER PRIMARY KEY, K INTEGER, D DECIMAL(9, 2), B BIGINT)");
  for (const std::string& row : outerRows)
    database.Execute("INSERT INTO Outer VALUES (" + row + ")");
  // A key of two columns, which a join on its first alone does not name.
  database.Execute(
      "CREATE TABLE Pairs (A INTEGER, B INTEGER, Name VARCHAR(8), PRIMARY KEY (A, B))");
  for (const char* row : {"1, 1, 'p'", "1, 2, 'q'", "2, 1, 'r'", "3, 3, 's'", "3, 4, 't'"})
    database.Execute(std::string("INSERT INTO Pairs VALUES (") + row + ")");
  database.Execute("CREATE VIEW Named AS SELECT ID, Name FROM Inner WHERE Name <> 'c'");
}

struct ProbeCase {
  const char* name;
  std::vector<std::string> outerRows;  // ID, K, D, B
  const char* query;
  const char* expected;
  // Whether the inner side is a point lookup, made again for later rows.
  bool repeats = true;
  // Without standard NULL behaviour, where the rows differ (nil: the same).
  const char* expectedNullsEqual = nullptr;
};

// Rows 3, 5 and 7 find nothing (a NULL key, a missing one): each sits
// between found keys, so that a short probe follows a general one.
const std::vector<std::string> kMixedKeys = {"1, 1, 1.00, 1",
                                             "2, 2, 2.50, 4294967297",
                                             "3, NULL, NULL, NULL",
                                             "4, 3, 2.00, 2",
                                             "5, 99, 3.99, -4294967293",
                                             "6, 4, 3.00, 3",
                                             "7, NULL, 0.50, NULL",
                                             "8, 5, 5.00, 5"};

TEST(JoinPointProbe, TheRowsOfEveryKeyAsTheGeneralActivationFindsThem) {
  const ProbeCase cases[] = {
      {"inner join", kMixedKeys,
       "SELECT Outer.ID, Inner.Name FROM Outer JOIN Inner ON Outer.K = Inner.ID "
       "ORDER BY Outer.ID",
       "1:a;2:b;4:c;6:d;8:e"},
      {"left join: a NULL row for a NULL key and a missing one", kMixedKeys,
       "SELECT Outer.ID, Inner.Name FROM Outer LEFT OUTER JOIN Inner ON Outer.K = Inner.ID "
       "ORDER BY Outer.ID",
       "1:a;2:b;3:NULL;4:c;5:NULL;6:d;7:NULL;8:e"},
      {"right join", kMixedKeys,
       "SELECT Outer.ID, Inner.Name FROM Inner RIGHT OUTER JOIN Outer ON Outer.K = Inner.ID "
       "ORDER BY Outer.ID",
       "1:a;2:b;3:NULL;4:c;5:NULL;6:d;7:NULL;8:e"},
      {"comma join with the equality in WHERE", kMixedKeys,
       "SELECT Outer.ID, Inner.Name FROM Inner, Outer WHERE Outer.K = Inner.ID "
       "ORDER BY Outer.ID",
       "1:a;2:b;4:c;6:d;8:e"},
      {"decimal keys: one that is not whole finds nothing", kMixedKeys,
       "SELECT Outer.ID, Inner.Name FROM Outer LEFT OUTER JOIN Inner ON Outer.D = Inner.ID "
       "ORDER BY Outer.ID",
       "1:a;2:NULL;3:NULL;4:b;5:NULL;6:c;7:NULL;8:e"},
      {"BIGINT keys past the INTEGER range find nothing", kMixedKeys,
       "SELECT Outer.ID, Inner.Name FROM Outer LEFT OUTER JOIN Inner ON Outer.B = Inner.ID "
       "ORDER BY Outer.ID",
       "1:a;2:NULL;3:NULL;4:b;5:NULL;6:c;7:NULL;8:e"},
      {"a key computed from the outer row", kMixedKeys,
       "SELECT Outer.ID, Inner.Name FROM Outer LEFT OUTER JOIN Inner ON Outer.K + 1 = Inner.ID "
       "ORDER BY Outer.ID",
       "1:b;2:c;3:NULL;4:d;5:NULL;6:e;7:NULL;8:f", true,
       // NULL + 1 is 1 there.
       "1:b;2:c;3:a;4:d;5:NULL;6:e;7:a;8:f"},
      {"a chain of two inner sides", kMixedKeys,
       "SELECT Outer.ID, I1.Name, I2.Name FROM Outer JOIN Inner I1 ON Outer.K = I1.ID "
       "LEFT OUTER JOIN Inner I2 ON I1.ID * 10 = I2.ID ORDER BY Outer.ID",
       "1:a:z;2:b:z;4:c:z;6:d:z;8:e:NULL"},
      {"a chain of two inner sides, the lower one missing for a key",
       {"1, 1, NULL, NULL", "2, 2, NULL, NULL", "3, 3, NULL, NULL", "4, 5, NULL, NULL",
        "5, 4, NULL, NULL"},
       "SELECT Outer.ID, I1.Name, I2.Name FROM Outer JOIN Inner I1 ON Outer.K = I1.ID "
       "JOIN Inner I2 ON I1.ID * 10 = I2.ID ORDER BY Outer.ID",
       "1:a:z;2:b:z;3:c:z;5:d:z"},
      {"a side probed by its key, started again as the other side of its outer row steps",
       {"1, 1, NULL, NULL", "2, 2, NULL, NULL", "3, 3, NULL, NULL"},
       "SELECT Outer.ID, I1.Name, P.Name FROM Outer LEFT OUTER JOIN Inner I1 ON Outer.K = I1.ID "
       "LEFT OUTER JOIN Pairs P ON P.A = Outer.K ORDER BY Outer.ID, P.Name",
       "1:a:p;1:a:q;2:b:r;3:c:s;3:c:t"},
      {"a view of the inner table", kMixedKeys,
       "SELECT Outer.ID, Named.Name FROM Outer LEFT OUTER JOIN Named ON Outer.K = Named.ID "
       "ORDER BY Outer.ID",
       "1:a;2:b;3:NULL;4:NULL;5:NULL;6:d;7:NULL;8:e", false},
      {"the first column of a two-column key", kMixedKeys,
       "SELECT Outer.ID, Pairs.Name FROM Outer LEFT OUTER JOIN Pairs ON Outer.K = Pairs.A "
       "ORDER BY Outer.ID, Pairs.Name",
       "1:p;1:q;2:r;3:NULL;4:s;4:t;5:NULL;6:NULL;7:NULL;8:NULL", false},
      {"both columns of a two-column key", kMixedKeys,
       "SELECT Outer.ID, Pairs.Name FROM Outer LEFT OUTER JOIN Pairs "
       "ON Outer.K = Pairs.A AND Outer.ID = Pairs.B ORDER BY Outer.ID",
       "1:p;2:NULL;3:NULL;4:t;5:NULL;6:NULL;7:NULL;8:NULL", false},
  };
  // Without standard NULL behaviour a NULL key is a value the general
  // activation looks for: the NULL keys' rows are the same here.
  const struct {
    TQLXDatabaseStorage storage;
    bool standardNulls;
    const char* what;
  } settings[] = {{TQLXDatabaseStorage::Disk, true, " on files"},
                  {TQLXDatabaseStorage::InMemory, true, " in memory"},
                  {TQLXDatabaseStorage::InMemory, false, " in memory, NULL equal to NULL"}};
  for (const auto& setting : settings) {
    for (const ProbeCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + setting.what);
      TempFolder folder;
      SqlTestDatabase database(
          folder.Path(), {.standardNulls = setting.standardNulls, .storage = setting.storage});
      AddProbeTables(database, c.outerRows);
      SqlStatement query(database, c.query);
      const std::string expected = !setting.standardNulls && c.expectedNullsEqual != nullptr
                                       ? c.expectedNullsEqual
                                       : c.expected;
      const UInt64 repeated = CursorCounters().RepeatedPointLookups;
      query.Execute();
      EXPECT_EQ(ProbedRows(query), expected);
      if (c.repeats) {
        EXPECT_GT(CursorCounters().RepeatedPointLookups, repeated);
      }
      // Run again: the inner cursors start from the last run's state.
      query.Execute();
      EXPECT_EQ(ProbedRows(query), expected);
    }
  }
}

// The rows "Outer.ID:Inner.Name" of Outer joined to Inner on K, the select
// list's function F (k INTEGER) running changes (each with k as its `?`)
// for each result row, before the next outer row's probe.
std::string JoinRunningChanges(SqlTestDatabase& database, const std::vector<std::string>& changes) {
  std::string body;
  for (const std::string& change : changes) body += "EXECUTE IMMEDIATE '" + change + "' USING k; ";
  database.Execute("CREATE FUNCTION F (k INTEGER) RETURNS INTEGER BEGIN " + body + "RETURN k; END");
  SqlStatement query(database,
                     "SELECT Outer.ID, Inner.Name, F(Outer.K) FROM Outer JOIN Inner "
                     "ON Outer.K = Inner.ID");
  query.Execute();
  std::string shown;
  for (const auto& row : query.Rows()) shown += (shown.empty() ? "" : ";") + row[0] + ":" + row[1];
  return shown;
}

// A change made by the select list's function while the join walks: each
// result row runs it before the next outer row's probe, which must meet the
// change as any read of the table would.
struct WalkChangeCase {
  const char* name;
  const char* change;  // run by F (k INTEGER) for each result row, with k as its `?`
  const char* expected;
  // ID, K, D, B; none: keys 1 to 4.
  std::vector<std::string> outerRows;
};

TEST(JoinPointProbe, AChangeBetweenTwoProbesShowsInTheNext) {
  const WalkChangeCase cases[] = {
      {"the next key's row deleted", "DELETE FROM Inner WHERE ID = ? + 1", "1:a;3:c", {}},
      {"the next key's row changed",
       "UPDATE Inner SET Name = ''y'' WHERE ID = ? + 1",
       "1:a;2:y;3:y;4:y",
       {}},
      {"the next key's row moved to another key",
       "UPDATE Inner SET ID = ID + 100 WHERE ID = ? + 1",
       "1:a;3:c",
       {}},
      {"a missing key's row inserted",
       "INSERT INTO Inner VALUES (CAST(? AS INTEGER) + 41, ''n'')",
       "1:a;2:n;3:n;4:n",
       {"1, 1, NULL, NULL", "2, 42, NULL, NULL", "3, 83, NULL, NULL", "4, 124, NULL, NULL"}},
      {"the next outer row's key changed",
       "UPDATE Outer SET K = 6 WHERE ID = ? + 1",
       "1:a;2:f;3:c;4:f",
       {}},
  };
  for (const TQLXDatabaseStorage storage :
       {TQLXDatabaseStorage::Disk, TQLXDatabaseStorage::InMemory}) {
    for (const WalkChangeCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) +
                   (storage == TQLXDatabaseStorage::Disk ? " on files" : " in memory"));
      TempFolder folder;
      SqlTestDatabase database(folder.Path(), {.storage = storage});
      AddProbeTables(database, !c.outerRows.empty() ? c.outerRows
                                                    : std::vector<std::string>{
                                                          "1, 1, NULL, NULL", "2, 2, NULL, NULL",
                                                          "3, 3, NULL, NULL", "4, 4, NULL, NULL"});
      EXPECT_EQ(JoinRunningChanges(database, {c.change}), c.expected);
    }
  }
}

// Inner (ID 10, 20, ... 30000 named "n" and the ID: many leaves) and Outer
// (ID 0, 1, ... and K the keys, which lie next to each other in one leaf
// far from the index's edges).
void AddManyLeavedTables(SqlTestDatabase& database, const std::vector<int>& keys) {
  database.Execute("CREATE TABLE Inner (ID INTEGER PRIMARY KEY, Name VARCHAR(12))");
  database.Execute("CREATE TABLE Outer (ID INTEGER PRIMARY KEY, K INTEGER)");
  database.Db().StartTransaction(nullptr, -1);
  for (int id = 10; id <= 30000; id += 10)
    database.Execute("INSERT INTO Inner VALUES (" + std::to_string(id) + ", 'n" +
                     std::to_string(id) + "')");
  for (std::size_t outer = 0; outer < keys.size(); ++outer)
    database.Execute("INSERT INTO Outer VALUES (" + std::to_string(outer) + ", " +
                     std::to_string(keys[outer]) + ")");
  database.Db().Commit(false, false);
}

// The same with an inner table of many leaves, whose probes after the
// first are answered from the leaf and parent the last probe kept: a change
// between two probes (the key the next outer row probes moved, given to
// another row, or its row changed) is met by the next probe there.
TEST(JoinPointProbe, AChangeBetweenTwoProbesOfAKeptLeafShowsInTheNext) {
  const struct {
    const char* name;
    std::vector<std::string> changes;  // run by F (k INTEGER) with k as each `?`
    const char* expected;
  } cases[] = {
      {"the next key's row moved to another key",
       {"UPDATE Inner SET ID = ID + 100000 WHERE ID = ? + 10"},
       "0:n15000;2:n15020"},
      {"the next key given to another row",
       {"UPDATE Inner SET ID = ID + 100000 WHERE ID = ? + 10",
        "INSERT INTO Inner VALUES (CAST(? AS INTEGER) + 10, ''again'')"},
       "0:n15000;1:again;2:again;3:again"},
      {"the next key's row changed",
       {"UPDATE Inner SET Name = ''y'' WHERE ID = ? + 10"},
       "0:n15000;1:y;2:y;3:y"},
  };
  for (const TQLXDatabaseStorage storage :
       {TQLXDatabaseStorage::Disk, TQLXDatabaseStorage::InMemory}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) +
                   (storage == TQLXDatabaseStorage::Disk ? " on files" : " in memory"));
      TempFolder folder;
      SqlTestDatabase database(folder.Path(), {.storage = storage});
      AddManyLeavedTables(database, {15000, 15010, 15020, 15030});
      EXPECT_EQ(JoinRunningChanges(database, c.changes), c.expected);
    }
  }
}

// A key the join condition computes by a function of the outer row is
// computed once by each probe after the first, found or not: a probe that
// takes the general way where the short way does not apply does not run the
// function again.
TEST(JoinPointProbe, AKeyComputedByAFunctionIsComputedOncePerOuterRow) {
  for (const TQLXDatabaseStorage storage :
       {TQLXDatabaseStorage::Disk, TQLXDatabaseStorage::InMemory}) {
    SCOPED_TRACE(storage == TQLXDatabaseStorage::Disk ? "on files" : "in memory");
    TempFolder folder;
    SqlTestDatabase database(folder.Path(), {.storage = storage});
    // Keys found and missing by turns.
    AddManyLeavedTables(database, {15000, 15005, 15010, 15015, 15020, 15025});
    database.Execute("CREATE TABLE Calls (K INTEGER)");
    database.Execute(
        "CREATE FUNCTION F (k INTEGER) RETURNS INTEGER BEGIN EXECUTE IMMEDIATE "
        "'INSERT INTO Calls VALUES (?)' USING k; RETURN k; END");
    SqlStatement query(database,
                       "SELECT Outer.ID, Inner.Name FROM Outer LEFT OUTER JOIN Inner "
                       "ON F(Outer.K) = Inner.ID ORDER BY Outer.ID");
    query.Execute();
    EXPECT_EQ(ProbedRows(query), "0:n15000;1:NULL;2:n15010;3:NULL;4:n15020;5:NULL");
    SqlStatement calls(database,
                       "SELECT K, COUNT(*) FROM Calls WHERE K > 15000 GROUP BY K ORDER BY K");
    calls.Execute();
    EXPECT_EQ(ProbedRows(calls), "15005:1;15010:1;15015:1;15020:1;15025:1");
  }
}

// Between two runs of the join: a transaction's own changes show in its
// runs and go with its rollback; another session's change shows in the
// next run, whose first probes start from the point lookups the last run
// ended on.
TEST(JoinPointProbe, ATransactionsOwnChangesAndAnotherSessionsShowInTheNextRun) {
  for (const TQLXDatabaseStorage storage :
       {TQLXDatabaseStorage::Disk, TQLXDatabaseStorage::InMemory}) {
    SCOPED_TRACE(storage == TQLXDatabaseStorage::Disk ? "on files" : "in memory");
    TempFolder folder;
    SqlTestDatabase database(folder.Path(), {.storage = storage});
    AddProbeTables(database, {"1, 1, NULL, NULL", "2, 2, NULL, NULL", "3, 3, NULL, NULL",
                              "4, 4, NULL, NULL", "5, 5, NULL, NULL"});
    SqlTestDatabase::Peer peer = database.OpenPeer("Peer");
    SqlStatement query(database,
                       "SELECT Outer.ID, Inner.Name FROM Outer LEFT OUTER JOIN Inner "
                       "ON Outer.K = Inner.ID ORDER BY Outer.ID");
    const auto run = [&] {
      query.Execute();
      return ProbedRows(query);
    };
    ASSERT_EQ(run(), "1:a;2:b;3:c;4:d;5:e");
    database.Db().StartTransaction(nullptr, -1);
    database.Execute("DELETE FROM Inner WHERE ID = 2");
    database.Execute("UPDATE Inner SET Name = 'x' WHERE ID = 4");
    database.Execute("DELETE FROM Inner WHERE ID = 5");
    database.Execute("UPDATE Inner SET ID = 5 WHERE ID = 3");
    EXPECT_EQ(run(), "1:a;2:NULL;3:NULL;4:x;5:c");
    EXPECT_EQ(run(), "1:a;2:NULL;3:NULL;4:x;5:c");
    database.Db().Rollback();
    EXPECT_EQ(run(), "1:a;2:b;3:c;4:d;5:e");
    SqlStatement(*peer.db, "DELETE FROM Inner WHERE ID = 3").Execute();
    EXPECT_EQ(run(), "1:a;2:b;3:NULL;4:d;5:e");
    SqlStatement(*peer.db, "INSERT INTO Inner VALUES (3, 'p')").Execute();
    EXPECT_EQ(run(), "1:a;2:b;3:p;4:d;5:e");
  }
}

}  // namespace
}  // namespace qlx::join_probe_test
