// A join whose inner side is probed by its primary key in a few leaves by
// turns keeps copies of those leaves between probes. A leaf so kept that a
// write then changes (a key added by the select list's function between two
// probes; between runs another session's key added, deleted, given back,
// the leaf split) is never answered from: the next probe there shows the
// change. On files and in memory.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sql_setup.h"

namespace qlx::join_spare_test {
namespace {

using testing::SqlStatement;
using testing::SqlTestDatabase;
using testing::TempFolder;

constexpr int kInnerRows = 3000;

// Outer rows 0 to 23 probe Inner keys at four places far apart in the
// index (four leaves), by turns; rows 24 to 27 probe a key at each place
// that none of the Inner rows has at first.
constexpr int kPlaces[] = {10, 8000, 16000, 24000};
constexpr int kOuterRows = 28;

int ProbedKey(int outer) {
  if (outer >= 24) return kPlaces[outer % 4] + 5;
  return kPlaces[outer % 4] + 10 * (outer / 4);
}

// The rows of statement's last run, "ID:Name" joined by ';'.
std::string Rows(SqlStatement& statement) {
  std::string text;
  for (const auto& row : statement.Rows()) {
    if (!text.empty()) text += ';';
    text += row[0] + ":" + row[1];
  }
  return text;
}

// The rows expected where the inner row of key named name (none: missing).
std::string Expected(const std::function<std::string(int)>& name) {
  std::string text;
  for (int outer = 0; outer < kOuterRows; ++outer) {
    const std::string found = name(ProbedKey(outer));
    if (found.empty()) continue;
    if (!text.empty()) text += ';';
    text += std::to_string(outer) + ":" + found;
  }
  return text;
}

// Inner with keys 10, 20, ... (room between them for keys added later) and
// an empty Outer, in a transaction left open for Outer's rows.
void StartTables(SqlTestDatabase& database) {
  database.Execute("CREATE TABLE Inner (ID INTEGER PRIMARY KEY, Name VARCHAR(12))");
  database.Execute("CREATE TABLE Outer (ID INTEGER PRIMARY KEY, K INTEGER)");
  database.Db().StartTransaction(nullptr, -1);
  for (int i = 1; i <= kInnerRows; ++i)
    database.Execute("INSERT INTO Inner VALUES (" + std::to_string(10 * i) + ", 'n" +
                     std::to_string(10 * i) + "')");
}

TEST(JoinSpareLeaves, ALeafKeptAsideThatAnotherSessionChangesIsReadAgain) {
  for (const TQLXDatabaseStorage storage :
       {TQLXDatabaseStorage::Disk, TQLXDatabaseStorage::InMemory}) {
    SCOPED_TRACE(storage == TQLXDatabaseStorage::Disk ? "on files" : "in memory");
    TempFolder folder;
    SqlTestDatabase database(folder.Path(), {.storage = storage});
    StartTables(database);
    for (int outer = 0; outer < kOuterRows; ++outer)
      database.Execute("INSERT INTO Outer VALUES (" + std::to_string(outer) + ", " +
                       std::to_string(ProbedKey(outer)) + ")");
    database.Db().Commit(false, false);
    SqlTestDatabase::Peer peer = database.OpenPeer("Peer");
    SqlStatement query(database,
                       "SELECT Outer.ID, Inner.Name FROM Outer, Inner "
                       "WHERE Outer.K = Inner.ID ORDER BY Outer.ID");
    std::map<int, std::string> names;
    for (int i = 1; i <= kInnerRows; ++i) names[10 * i] = "n" + std::to_string(10 * i);
    const auto name = [&](int key) {
      const auto at = names.find(key);
      return at == names.end() ? std::string() : at->second;
    };
    const auto check = [&](const char* after) {
      SCOPED_TRACE(after);
      query.Execute();
      EXPECT_EQ(Rows(query), Expected(name));
    };
    check("first run");
    check("second run");
    const auto peerDoes = [&](const std::string& sql) { SqlStatement(*peer.db, sql).Execute(); };
    // Each place's leaf was kept aside when the run ended. A key added at
    // the second place, a key of the first deleted and one given back
    // under another name.
    peerDoes("INSERT INTO Inner VALUES (" + std::to_string(ProbedKey(25)) + ", 'added')");
    names[ProbedKey(25)] = "added";
    check("a key added");
    peerDoes("DELETE FROM Inner WHERE ID = " + std::to_string(ProbedKey(4)));
    names.erase(ProbedKey(4));
    check("a key deleted");
    peerDoes("DELETE FROM Inner WHERE ID = " + std::to_string(ProbedKey(8)));
    peerDoes("INSERT INTO Inner VALUES (" + std::to_string(ProbedKey(8)) + ", 'again')");
    names[ProbedKey(8)] = "again";
    check("a key made again");
    // Keys between those of the third place (its unknown key among them),
    // enough to split its leaf.
    peerDoes("INSERT INTO Inner SELECT ID + 5, 'split' FROM Inner WHERE ID BETWEEN " +
             std::to_string(kPlaces[2] - 3000) + " AND " + std::to_string(kPlaces[2] + 3000));
    for (int key = kPlaces[2] - 3000; key <= kPlaces[2] + 3000; key += 10) names[key + 5] = "split";
    check("the third place's leaf split");
    check("once more");
  }
}

// Outer rows 0 to 11 probe the four places by turns; each probe at the
// last place adds a key 3 past one of the second place's, in the leaf held
// aside then. The next probe (of the first place) descends, the one after
// it looks for such a key in that leaf by way of the parent kept: the copy
// held aside is no longer the leaf and the key is found.
TEST(JoinSpareLeaves, AKeyAddedBetweenProbesToALeafKeptAsideIsFound) {
  constexpr int kLast = kPlaces[3];
  for (const TQLXDatabaseStorage storage :
       {TQLXDatabaseStorage::Disk, TQLXDatabaseStorage::InMemory}) {
    SCOPED_TRACE(storage == TQLXDatabaseStorage::Disk ? "on files" : "in memory");
    TempFolder folder;
    SqlTestDatabase database(folder.Path(), {.storage = storage});
    StartTables(database);
    std::vector<int> keys;
    for (int outer = 0; outer < 12; ++outer) keys.push_back(ProbedKey(outer));
    keys.push_back(kPlaces[0] + 3);  // none
    for (const int offset : {0, 10, 20}) keys.push_back(kPlaces[1] + offset + 3);
    for (std::size_t outer = 0; outer < keys.size(); ++outer)
      database.Execute("INSERT INTO Outer VALUES (" + std::to_string(outer) + ", " +
                       std::to_string(keys[outer]) + ")");
    database.Db().Commit(false, false);
    database.Execute(
        "CREATE FUNCTION F (k INTEGER) RETURNS INTEGER BEGIN EXECUTE IMMEDIATE "
        "'INSERT INTO Inner SELECT ID - " +
        std::to_string(kLast - kPlaces[1] - 3) + ", ''new'' FROM Inner WHERE ID = ? AND ID >= " +
        std::to_string(kLast) + "' USING k; RETURN k; END");
    SqlStatement query(database,
                       "SELECT Outer.ID, Inner.Name, F(Outer.K) FROM Outer JOIN Inner "
                       "ON Outer.K = Inner.ID");
    query.Execute();
    std::string expected;
    for (int outer = 0; outer < 12; ++outer)
      expected += std::to_string(outer) + ":n" + std::to_string(keys[outer]) + ";";
    expected += "13:new;14:new;15:new";
    EXPECT_EQ(Rows(query), expected);
  }
}

}  // namespace
}  // namespace qlx::join_spare_test
