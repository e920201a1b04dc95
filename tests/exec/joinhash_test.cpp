// The join hash of a join that no index answers: the same rows as the scan
// of the inner table per outer row, over random keys with NULLs, texts of a
// case-insensitive collation and INTEGER against DECIMAL keys; and work that
// grows with the tables, not with their product. The rows an indexed
// join's inner side keeps from its point lookups follow every change.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "child_process.h"
#include "qlxcolumn.h"
#include "qlxenv.h"
#include "qlxjoinhash.h"
#include "qlxlocaldbmgr.h"
#include "qlxtable.h"
#include "query_fixture.h"
#include "sql_setup.h"

namespace qlx::query_test {
namespace {

// One key value: null, or an integer, a decimal (times 10,000) or a text.
struct Key {
  bool null = false;
  Int64 number = 0;
  std::string text;
};

struct KeyType {
  const char* name;
  Int32 dataType;
  Int32 length;
  Int32 scale;
  bool caseInsensitive;
};

class JoinHashTest : public QueryFixture {
 protected:
  ~JoinHashTest() override { SetJoinHashEnabled(true); }

  // Table (Id INTEGER, K type) with the rows' keys; no index.
  void AddKeyed(const std::string& name, const KeyType& type, const std::vector<Key>& keys) {
    DbPeer::AddTable(Db(), name, [&](TQLXBaseTable& table) {
      TableTree::AddColumn(table, {"Id", DT_INTEGER});
      TQLXColumn* key =
          TableTree::AddColumn(table, {"K", type.dataType, ST_NONE, type.length, type.scale});
      if (type.caseInsensitive) key->SetCaseInsensitive(true);
    });
    CursorPtr cursor(static_cast<TQLXLocalCursor*>(Db().OpenTableCursor("", name, false)),
                     cursor_test::CursorDeleter{&Db()});
    for (std::size_t i = 0; i < keys.size(); ++i) {
      std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
      cursor->InitializeRow(*row);
      row->Values().Value(1).SetAsInteger(static_cast<Int32>(i) + 1);
      TQLXValue& value = row->Values().Value(2);
      if (keys[i].null) {
        value.SetNull(true);
      } else if (type.dataType == DT_CHAR) {
        value.SetAsString(keys[i].text);
      } else if (type.dataType == DT_DECIMAL) {
        value.SetAsDecimal(keys[i].number);
      } else {
        value.SetAsInteger(static_cast<Int32>(keys[i].number));
      }
      ASSERT_TRUE(cursor->InsertRow(*row));
    }
  }

  // The query's rows with the hash on (and used) and off.
  void ExpectSameRows(const std::string& sql, std::size_t expectedRows) {
    const UInt64 probes = JoinHashCounters().Probes;
    auto hashed = Compile(sql);
    ASSERT_TRUE(hashed->Run());
    const std::string withHash = hashed->Text();
    EXPECT_GT(JoinHashCounters().Probes, probes) << sql;
    SetJoinHashEnabled(false);
    auto scanned = Compile(sql);
    ASSERT_TRUE(scanned->Run());
    SetJoinHashEnabled(true);
    EXPECT_EQ(withHash, scanned->Text()) << sql;
    EXPECT_EQ(hashed->Rows().size(), expectedRows) << sql;
  }
};

// Whole numbers as INTEGER or DECIMAL (some with a fraction), texts that
// differ in case and trailing blanks; about one in eight keys is NULL.
Key RandomKey(std::mt19937& random, const KeyType& type) {
  Key key;
  if (random() % 8 == 0) {
    key.null = true;
    return key;
  }
  const Int64 n = static_cast<Int64>(random() % 12);
  if (type.dataType == DT_CHAR) {
    static const char* const kTexts[] = {"ab", "AB", "Ab ", "cd", "CD  ", "e", "E", "ef"};
    key.text = kTexts[n % 8];
  } else if (type.dataType == DT_DECIMAL) {
    key.number = n * DECIMAL_FACTOR + (random() % 3 == 0 ? 5000 : 0);
  } else {
    key.number = n;
  }
  return key;
}

// The keys as the equality sees them: NULL never matches, texts without
// case and trailing blanks, numbers by value.
bool KeysMatch(const Key& a, const KeyType& aType, const Key& b, const KeyType& bType) {
  if (a.null || b.null) return false;
  if (aType.dataType == DT_CHAR) {
    auto fold = [&](std::string text) {
      while (!text.empty() && text.back() == ' ') text.pop_back();
      return aType.caseInsensitive ? UpperCaseBinaryText(text) : text;
    };
    return fold(a.text) == fold(b.text);
  }
  auto scaled = [](const Key& k, const KeyType& t) {
    return t.dataType == DT_DECIMAL ? k.number : k.number * DECIMAL_FACTOR;
  };
  return scaled(a, aType) == scaled(b, bType);
}

TEST_F(JoinHashTest, AnUnindexedJoinGivesTheSameRowsWithTheHashAsWithout) {
  const KeyType integer{"INTEGER", DT_INTEGER, 0, 0, false};
  const KeyType decimal{"DECIMAL", DT_DECIMAL, 10, 2, false};
  const KeyType text{"CHAR CI", DT_CHAR, 10, 0, true};
  const KeyType caseText{"CHAR", DT_CHAR, 10, 0, false};
  const struct {
    KeyType outer, inner;
  } cases[] = {{integer, integer}, {integer, decimal}, {decimal, integer}, {text, text},
               {caseText, caseText}};
  std::mt19937 random(41);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.outer.name) + " = " + c.inner.name);
    const std::string a = "A" + std::to_string(n), b = "B" + std::to_string(n++);
    std::vector<Key> outer, inner;
    for (int i = 0; i < 60; ++i) outer.push_back(RandomKey(random, c.outer));
    for (int i = 0; i < 90; ++i) inner.push_back(RandomKey(random, c.inner));
    AddKeyed(a, c.outer, outer);
    AddKeyed(b, c.inner, inner);
    std::size_t matches = 0, unmatched = 0;
    for (const Key& x : outer) {
      std::size_t m = 0;
      for (const Key& y : inner) m += KeysMatch(x, c.outer, y, c.inner) ? 1 : 0;
      matches += m;
      unmatched += m == 0 ? 1 : 0;
    }
    ASSERT_GT(matches, 0u);
    const std::string select = "SELECT " + a + ".Id, " + b + ".Id FROM " + a;
    const std::string on = " ON " + b + ".K = " + a + ".K ORDER BY 1, 2";
    ExpectSameRows(select + " INNER JOIN " + b + on, matches);
    ExpectSameRows(select + " LEFT OUTER JOIN " + b + on, matches + unmatched);
    // A further condition on the inner table stays with the rows the hash
    // finds, whether it is part of the join's condition or a filter of its
    // own on the same table (the hash's rows then meet the other filter's
    // bitmap instead of going straight to the cursor's).
    const std::size_t matchesAfter45 = [&] {
      std::size_t count = 0;
      for (const Key& x : outer)
        for (std::size_t j = 45; j < inner.size(); ++j)
          count += KeysMatch(x, c.outer, inner[j], c.inner) ? 1 : 0;
      return count;
    }();
    ExpectSameRows(select + " INNER JOIN " + b + " ON " + b + ".K = " + a + ".K AND " + b +
                       ".Id > 45 ORDER BY 1, 2",
                   matchesAfter45);
    ExpectSameRows(select + " INNER JOIN " + b + " ON " + b + ".K = " + a + ".K WHERE " + b +
                       ".Id > 45 ORDER BY 1, 2",
                   matchesAfter45);
  }
}

// A value that may change between evaluations is compared row by row, as
// the scan compares it: the hash never keys it.
TEST_F(JoinHashTest, AnOuterValueThatMayChangeIsLeftToTheScan) {
  AddTable("A", {"Id", "K"});
  AddTable("B", {"Id", "K"});
  Fill("A", {{1, 0}});
  Fill("B", {{1, 0}, {2, 0}});
  const UInt64 probes = JoinHashCounters().Probes;
  auto q = Compile("SELECT COUNT(*) FROM A INNER JOIN B ON B.K = A.K * FLOOR(RAND() * 0)");
  ASSERT_TRUE(q->Run());
  EXPECT_EQ(q->Text(), "2");
  EXPECT_EQ(JoinHashCounters().Probes, probes);
}

TEST_F(JoinHashTest, TheHashFollowsRowsAddedBetweenExecutions) {
  AddTable("A", {"Id", "K"});
  AddTable("B", {"Id", "K"});
  Fill("A", {{1, 1}, {2, 2}});
  Fill("B", {{1, 1}});
  auto q = Compile("SELECT A.Id, B.Id FROM A INNER JOIN B ON B.K = A.K ORDER BY 1, 2");
  ASSERT_TRUE(q->Run());
  EXPECT_EQ(q->Text(), "1,1");
  Fill("B", {{2, 2}, {3, 2}});
  ASSERT_TRUE(q->Run());
  EXPECT_EQ(q->Text(), "1,1;2,2;2,3");
}

// An index-answered join filter hands over only the rows it found while
// they are few and the span they lie in when they are many; each outer row
// starts from nothing whichever way the one before it went.
TEST_F(JoinHashTest, AnIndexedJoinFilterFindsTheSameRowsWhetherFewOrMany) {
  AddTable("Small", {"K"});
  AddTable("Big", {"K"}, {"K"});
  std::vector<std::vector<Int32>> big;
  for (Int32 i = 0; i < 1603; ++i) big.push_back({i < 1000 ? 0 : i < 1003 ? 1 : 2});
  Fill("Big", big);
  Fill("Small", {{0}, {1}, {2}, {1}, {0}, {3}, {1}});
  auto q = Compile(
      "SELECT COUNT(*) FROM Small INNER JOIN Big ON Big.K = Small.K NOJOINOPTIMIZE");
  ASSERT_TRUE(q->Run());
  EXPECT_EQ(q->Text(), std::to_string(1000 + 3 + 600 + 3 + 1000 + 0 + 3));
}

// The hash path reads each inner row once to build and then only each outer
// row's matches: four times the rows is about four times the work (the scan
// would be sixteen).
TEST_F(JoinHashTest, TheWorkOfAHashedJoinGrowsLinearly) {
  auto work = [&](Int32 n) {
    const std::string a = "A" + std::to_string(n), b = "B" + std::to_string(n);
    AddTable(a, {"Id", "K"});
    AddTable(b, {"Id", "K"});
    std::vector<std::vector<Int32>> rows;
    for (Int32 i = 0; i < n; ++i) rows.push_back({i, i % (n / 2)});
    Fill(a, rows);
    Fill(b, rows);
    const TQLXJoinHashCounters before = JoinHashCounters();
    auto q = Compile("SELECT COUNT(*) FROM " + a + " INNER JOIN " + b + " ON " + b + ".K = " + a +
                     ".K");
    EXPECT_TRUE(q->Run());
    EXPECT_EQ(q->Text(), std::to_string(2 * n));
    const TQLXJoinHashCounters& after = JoinHashCounters();
    EXPECT_EQ(after.Scans, before.Scans);
    EXPECT_EQ(after.Probes - before.Probes, static_cast<UInt64>(n));
    // The equality is the whole condition and INTEGER keys are exact: no
    // candidate is read to be tested.
    EXPECT_EQ(after.RowsVerified, before.RowsVerified);
    return (after.RowsHashed - before.RowsHashed) + (after.Candidates - before.Candidates);
  };
  const UInt64 small = work(200);
  const UInt64 large = work(800);
  EXPECT_GT(small, 0u);
  EXPECT_LE(large, 5 * small);
}

using qlx::testing::SqlStatement;
using qlx::testing::SqlTestDatabase;

// The rows as "id:name" joined with ';' (a NULL name reads NULL).
std::string Shown(SqlStatement& statement) {
  std::string text;
  for (const auto& row : statement.Rows()) {
    if (!text.empty()) text += ';';
    text += row.at(0) + ':' + row.at(1);
  }
  return text;
}

struct ChangeCase {
  const char* name;
  // Made between two runs, on the database and on another session's.
  std::function<void(SqlTestDatabase&, TQLXLocalDatabaseManager& peer)> change;
  const char* expected;
};

// The rows a join's inner side keeps from its point lookups (a LEFT join
// of a small coded table on its key, run again with each `?` value): they
// answer the runs after the first, and a change to the inner table between
// runs shows in the next run, whoever makes it: another session's insert,
// update or delete, this session's own change in a transaction, and the
// rollback of that change. On files and in memory.
TEST(KeptJoinRows, AChangeToTheInnerTableBetweenRunsShowsInTheNextRun) {
  const auto peerRuns = [](const char* sql) {
    return [sql](SqlTestDatabase&, TQLXLocalDatabaseManager& peer) {
      SqlStatement(peer, sql).Execute();
    };
  };
  const ChangeCase cases[] = {
      {"peer insert", peerRuns("INSERT INTO Location VALUES (3, 'c')"), "1:a;2:b;3:c;4:b"},
      {"peer update", peerRuns("UPDATE Location SET Name = 'B' WHERE ID = 2"),
       "1:a;2:B;3:NULL;4:B"},
      {"peer delete", peerRuns("DELETE FROM Location WHERE ID = 1"), "1:NULL;2:b;3:NULL;4:b"},
      {"peer key update", peerRuns("UPDATE Location SET ID = 3 WHERE ID = 1"),
       "1:NULL;2:b;3:a;4:b"},
      {"own change in a transaction",
       [](SqlTestDatabase& database, TQLXLocalDatabaseManager&) {
         database.Db().StartTransaction(nullptr, -1);
         database.Execute("UPDATE Location SET Name = 'x' WHERE ID = 2");
       },
       "1:a;2:x;3:NULL;4:x"},
  };
  for (const TQLXDatabaseStorage storage :
       {TQLXDatabaseStorage::Disk, TQLXDatabaseStorage::InMemory}) {
    for (const ChangeCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) +
                   (storage == TQLXDatabaseStorage::Disk ? " on files" : " in memory"));
      qlx::testing::TempFolder folder;
      SqlTestDatabase database(folder.Path(), {.storage = storage});
      database.Execute("CREATE TABLE Location (ID INTEGER PRIMARY KEY, Name VARCHAR(8))");
      database.Execute(
          "CREATE TABLE Stock (ID INTEGER PRIMARY KEY, Cat INTEGER, LocationID INTEGER)");
      database.Execute("CREATE INDEX Stock_Cat ON Stock (Cat)");
      database.Execute("INSERT INTO Location VALUES (1, 'a')");
      database.Execute("INSERT INTO Location VALUES (2, 'b')");
      for (const char* row : {"1, 1, 1", "2, 1, 2", "3, 1, 3", "4, 1, 2", "5, 2, 1"})
        database.Execute(std::string("INSERT INTO Stock VALUES (") + row + ")");
      SqlTestDatabase::Peer peer = database.OpenPeer("Peer");
      SqlStatement query(database,
                         "SELECT Stock.ID, Location.Name FROM Stock LEFT OUTER JOIN Location "
                         "ON Stock.LocationID = Location.ID WHERE Cat = ? ORDER BY Stock.ID");
      const auto run = [&](Int32 category) {
        query.Param(0).SetAsInteger(category);
        query.Execute();
        return Shown(query);
      };
      ASSERT_EQ(run(1), "1:a;2:b;3:NULL;4:b");
      // The second run with another value takes the kept rows.
      const UInt64 taken = JoinHashCounters().KeptRowsTaken;
      ASSERT_EQ(run(2), "5:a");
      ASSERT_EQ(run(1), "1:a;2:b;3:NULL;4:b");
      EXPECT_GT(JoinHashCounters().KeptRowsTaken, taken);
      c.change(database, *peer.db);
      EXPECT_EQ(run(1), c.expected);
      if (database.Db().InTransaction()) {
        EXPECT_EQ(run(1), c.expected);
        database.Db().Rollback();
        // Another change after the rollback, with no run between, brings
        // the change count back where the transaction had it: the rows
        // are the other session's, not those the transaction showed.
        SqlStatement(*peer.db, "UPDATE Location SET Name = 'y' WHERE ID = 2").Execute();
        EXPECT_EQ(run(1), "1:a;2:y;3:NULL;4:y");
        SqlStatement(*peer.db, "UPDATE Location SET Name = 'b' WHERE ID = 2").Execute();
        EXPECT_EQ(run(1), "1:a;2:b;3:NULL;4:b");
      }
    }
  }
}

// Past the first few keys a key's row is kept when the key comes again: an
// inner side whose keys never repeat (a chain of unique keys) copies as
// many rows at 100 keys as at 400, and one whose keys come three times each
// copies each key's row once and takes it afterwards.
TEST(KeptJoinRows, PastTheFirstKeysARowIsCopiedOnlyForAKeyThatComesAgain) {
  qlx::testing::TempFolder folder;
  SqlTestDatabase database(folder.Path(), {.storage = TQLXDatabaseStorage::InMemory});
  database.Execute("CREATE TABLE Location (ID INTEGER PRIMARY KEY, Name VARCHAR(8))");
  database.Execute("CREATE TABLE Stock (ID INTEGER PRIMARY KEY, LocationID INTEGER)");
  for (int i = 1; i <= 400; ++i)
    database.Execute("INSERT INTO Location VALUES (" + std::to_string(i) + ", 'l')");
  const auto run = [&](int locations, int repeats) {
    database.Execute("DELETE FROM Stock");
    for (int i = 0; i < locations * repeats; ++i)
      database.Execute("INSERT INTO Stock VALUES (" + std::to_string(i + 1) + ", " +
                       std::to_string(i % locations + 1) + ")");
    const TQLXJoinHashCounters before = JoinHashCounters();
    SqlStatement query(database,
                       "SELECT Stock.ID, Location.Name FROM Stock LEFT OUTER JOIN Location "
                       "ON Stock.LocationID = Location.ID");
    query.Execute();
    EXPECT_EQ(query.CountRows(), locations * repeats);
    return std::pair{JoinHashCounters().KeptRowsCopied - before.KeptRowsCopied,
                     JoinHashCounters().KeptRowsTaken - before.KeptRowsTaken};
  };
  const auto [copied100, taken100] = run(100, 1);
  const auto [copied400, taken400] = run(400, 1);
  EXPECT_EQ(taken100, 0U);
  EXPECT_EQ(taken400, 0U);
  EXPECT_LT(copied100, 100U);
  EXPECT_EQ(copied400, copied100);
  // Each key's row once; a probe of the walk's first rows, before its
  // filter is judged, may look for no kept row.
  const auto [copied, taken] = run(100, 3);
  EXPECT_LE(copied, 100U);
  EXPECT_GE(copied, 99U);
  EXPECT_GE(taken, 100U);
}

}  // namespace
}  // namespace qlx::query_test
