// Rows of a database kept in memory are read where the memory file keeps
// them: a scan, a filter's test and a cursor's current row show the file's
// bytes and copy them only when a statement changes the row. The answers are
// those of the same steps on disk, where every row is copied: through a
// rollback, a statement's own rollback, a failed statement in a transaction,
// a change of the row a cursor holds, another session's writes and a table
// emptied under a held row. A scan of an unchanged table copies no row at n
// rows or at 4n, and shows its rows without a buffer of the cache; a walk
// of an index range looks each row up in the cache once.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qlxcursorrow.h"
#include "qlxerror.h"
#include "qlxrowsfile.h"
#include "qlxtablemgr.h"
#include "row_read_script.h"
#include "sql_setup.h"
#include "viewquery_fixture.h"

namespace qlx::testing {
namespace {

// The script's answers and the table it runs on.
namespace rr = row_read_script;

TEST(MemoryRowRead, AnswersAsOnDiskThroughRollbacksHeldRowsOtherSessionsAndCuts) {
  const std::vector<std::string> steps = {
      "?10-12", "?like",
      // 2-5: a transaction rolled back.
      "start", "UPDATE T SET K = K + 1 WHERE Id <= 1500", "?10-12", "rollback",
      // 6-7
      "?10-12", "?like",
      // 8-9: a statement that fails half-way (a duplicate key at Id 8)
      // takes back its own changes of rows 1 to 7.
      "UPDATE T SET Id = Id + 1 WHERE Id <= 8", "?10-12",
      // 10-14: the same inside a transaction, after a change that stays.
      "start", "UPDATE T SET K = 11 WHERE Id = 2", "UPDATE T SET Id = Id + 1 WHERE Id <= 8",
      "?10-12", "commit",
      // 15-20: a held row changed by this session under the cursor.
      "?11-11", "hold 5", "UPDATE T SET K = K + 1000, Name = 'changed' WHERE Id = 5", "held",
      "held+", "held-",
      // 21-26: another session writes between two reads.
      "peer: UPDATE T SET Name = 'peer 77' WHERE Id BETWEEN 4 AND 6", "held", "?like",
      "peer: INSERT INTO T SELECT Id + 5000, K, Name FROM T WHERE Id <= 3", "?10-12", "held+",
      // 27-33: the table cut while a cursor holds a row.
      "hold 3", "DELETE FROM T", "held", "held+", "?0-2000",
      "INSERT INTO T VALUES (1, 11, 'again')", "?0-2000",
      // 34-38: emptied while held, by this session and by the other one.
      "hold 1", "EMPTY TABLE T", "held", "?like", "peer: INSERT INTO T VALUES (2, 12, 'x7')",
      // 39-40
      "?like", "held+",
  };
  const std::vector<rr::TextRows> onDisk = rr::RunScript(TQLXDatabaseStorage::Disk, steps);
  const std::vector<rr::TextRows> inMemory = rr::RunScript(TQLXDatabaseStorage::InMemory, steps);
  ASSERT_EQ(inMemory.size(), steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i)
    EXPECT_EQ(inMemory[i], onDisk[i]) << i << ": " << steps[i];
  // The steps did what they say.
  EXPECT_NE(inMemory[4], inMemory[0]) << "the update inside the transaction";
  EXPECT_EQ(inMemory[6], inMemory[0]) << "the rollback";
  EXPECT_EQ(inMemory[7], inMemory[1]);
  EXPECT_EQ(inMemory[8].at(0).at(0).rfind("error", 0), 0u) << "the failing update";
  EXPECT_EQ(inMemory[9], inMemory[0]);
  EXPECT_EQ(inMemory[12].at(0).at(0).rfind("error", 0), 0u);
  EXPECT_EQ(inMemory[16].at(0).at(1), "5");
  EXPECT_EQ(inMemory[20], (rr::TextRows{{"5", "5", "1084", "changed"}})) << "the held row's change";
  EXPECT_EQ(inMemory[26].at(0).at(3), "peer 77") << "the other session's change";
  EXPECT_EQ(inMemory[31], rr::TextRows{});
  EXPECT_EQ(inMemory[33], (rr::TextRows{{"1", "11", "again"}}));
  EXPECT_EQ(inMemory[39], (rr::TextRows{{"1", "12"}}));
}

// A held cursor and the scans read rows from one page of the file, while
// this session changes a row of that page inside a transaction (and rolls
// it back) and outside one, and the other session changes and deletes rows
// of it between two calls: each read shows what it shows on disk.
TEST(MemoryRowRead, ReadsOfOnePageSeeEveryWriteBetweenThem) {
  const std::vector<std::string> steps = {
      "hold 5", "?like",
      // 2-7: this session's change, not yet written, then rolled back.
      "start", "UPDATE T SET Name = 'own' WHERE Id = 7", "hold 7", "?like", "rollback", "hold 7",
      // 8-10: the other session's change between two calls.
      "peer: UPDATE T SET Name = 'peer 9' WHERE Id = 9", "hold 9", "?like",
      // 11-14: the other session's delete, then this session's own write.
      "peer: DELETE FROM T WHERE Id = 17", "?like", "UPDATE T SET K = 700 WHERE Id = 12",
      "hold 12",
  };
  const std::vector<rr::TextRows> onDisk = rr::RunScript(TQLXDatabaseStorage::Disk, steps);
  const std::vector<rr::TextRows> inMemory = rr::RunScript(TQLXDatabaseStorage::InMemory, steps);
  ASSERT_EQ(inMemory.size(), steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i)
    EXPECT_EQ(inMemory[i], onDisk[i]) << i << ": " << steps[i];
  // The steps did what they say.
  EXPECT_EQ(inMemory[4].at(0).at(3), "own") << "this session's change";
  EXPECT_NE(inMemory[5], inMemory[1]);
  EXPECT_EQ(inMemory[7].at(0).at(3), "'row 7'") << "the rollback";
  EXPECT_EQ(inMemory[9].at(0).at(3), "peer 9") << "the other session's change";
  EXPECT_NE(inMemory[12], inMemory[10]) << "the other session's delete";
  EXPECT_EQ(inMemory[14].at(0).at(2), "700");
}

// Rows looked up by key, one at a time, on pages far apart: the read window
// takes in every page between them (in memory with no change check, on disk
// from the stored pages), and rows on those pages never looked up on their
// own are read later from it. Each write between two statements (the other
// session's change, delete and append, this session's change in a rolled
// back transaction and its own write) shows in the next lookups as on disk,
// where the window is the stored pages'.
TEST(MemoryRowRead, LookupsOnPagesTheReadWindowTookInSeeEveryWriteBetweenThem) {
  const std::vector<std::string> steps = {
      // 0-1: the held cursor keeps the table, and its window, open; rows
      // 17 and 1900 lie seven pages of the memory file apart.
      "hold 5",
      "=17,1900",
      // 2-3: the other session changes a row of a page between them.
      "peer: UPDATE T SET Name = 'peer' WHERE Id IN (900, 1900)",
      "=900,1900,17",
      // 4-7: it deletes one row and appends others.
      "peer: DELETE FROM T WHERE Id = 300",
      "=300,301,1000",
      "peer: INSERT INTO T SELECT Id + 5000, K, Name FROM T WHERE Id <= 3",
      "=5001,1000,5003",
      // 8-12: this session's change inside a transaction, rolled back.
      "start",
      "UPDATE T SET Name = 'own' WHERE Id = 1200",
      "=1200,17,1300",
      "rollback",
      "=1200,1300",
      // 13-14: its own write.
      "UPDATE T SET K = 700 WHERE Id = 600",
      "=600,17,1700",
  };
  const std::vector<rr::TextRows> onDisk = rr::RunScript(TQLXDatabaseStorage::Disk, steps);
  const std::vector<rr::TextRows> inMemory = rr::RunScript(TQLXDatabaseStorage::InMemory, steps);
  ASSERT_EQ(inMemory.size(), steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i)
    EXPECT_EQ(inMemory[i], onDisk[i]) << i << ": " << steps[i];
  // The steps did what they say.
  EXPECT_EQ(inMemory[3],
            (rr::TextRows{{"900", "71", "peer"}, {"1900", "4", "peer"}, {"17", "23", "'row 17'"}}))
      << "the other session's change";
  EXPECT_EQ(inMemory[5].size(), 2u) << "the other session's delete";
  EXPECT_EQ(inMemory[7].size(), 3u) << "the appended rows";
  EXPECT_EQ(inMemory[10].at(0).at(2), "own") << "this session's change";
  EXPECT_EQ(inMemory[12].at(0).at(2), "'row 1200'") << "the rollback";
  EXPECT_EQ(inMemory[14].at(0).at(1), "700") << "its own write";
}

// Bytes the rows file copied into its cache while fn ran, and bytes it read.
template <typename Fn>
std::pair<UInt64, UInt64> RowBytesCopiedAndRead(TQLXTableManager& table, Fn fn) {
  const auto before = table.GetRowsFile()->Statistics();
  fn();
  const auto after = table.GetRowsFile()->Statistics();
  return {after.BytesCopied - before.BytesCopied, after.BytesRead - before.BytesRead};
}

// A database in memory whose T has rows rows, with a table cursor on T
// held open: the table manager, and its files' statistics, outlive each
// statement.
struct HeldTable {
  explicit HeldTable(Int32 rows)
      : database(folder.Path(), {.storage = TQLXDatabaseStorage::InMemory}) {
    rr::CreateTable(database, rows);
    cursor = static_cast<TQLXLocalCursor*>(database.Db().OpenTable("", "T", false, false));
    table = dynamic_cast<TQLXTableManager*>(&cursor->Manager());
  }
  ~HeldTable() { database.Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor); }
  HeldTable(const HeldTable&) = delete;
  HeldTable& operator=(const HeldTable&) = delete;

  TempFolder folder;
  SqlTestDatabase database;
  TQLXLocalCursor* cursor = nullptr;
  TQLXTableManager* table = nullptr;
};

// A table cursor's walk and a filtered query's pass, on a table just opened.
TEST(MemoryRowRead, AScanOfAnUnchangedTableCopiesNoRowAtNOrFourN) {
  for (const Int32 rows : {2000, 8000}) {
    SCOPED_TRACE(rows);
    HeldTable held(rows);
    SqlTestDatabase& database = held.database;
    TQLXLocalCursor* cursor = held.cursor;
    TQLXTableManager* table = held.table;
    ASSERT_NE(table, nullptr);
    const auto& statistics = table->GetRowsFile()->Statistics();
    const UInt64 taken = statistics.BuffersTaken;
    const UInt64 shown = statistics.WindowShows;
    const auto [walkCopied, walkRead] = RowBytesCopiedAndRead(*table, [&] {
      EXPECT_EQ(subquery_test::ReadRows(*cursor).size(), static_cast<std::size_t>(rows));
    });
    EXPECT_GT(walkRead, static_cast<UInt64>(rows) * 8) << "the rows were read from the file";
    EXPECT_EQ(walkCopied, 0u);
    // Shown from the file's pages (but the few blocks a close kept cached):
    // no row takes a buffer of the cache.
    EXPECT_EQ(statistics.BuffersTaken, taken);
    EXPECT_GE(statistics.WindowShows - shown, static_cast<UInt64>(rows - 64));
    SqlStatement filtered(database, "SELECT COUNT(*) FROM T WHERE Name LIKE '%7%' OR K < 0");
    const auto [passCopied, passRead] = RowBytesCopiedAndRead(*table, [&] {
      filtered.Execute();
      EXPECT_EQ(filtered.Rows().size(), 1u);
    });
    EXPECT_GT(passRead, static_cast<UInt64>(rows) * 8);
    EXPECT_EQ(passCopied, 0u);
    EXPECT_EQ(statistics.BuffersTaken, taken);
    // A test decided on the row's bytes looks at them in place in the
    // window: only the get that opens a window pins a block through the
    // window's buffer, not every row.
    for (const char* where : {"Name LIKE '%7%'", "K BETWEEN 10 AND 40"}) {
      SqlStatement quick(database, std::string("SELECT COUNT(*) FROM T WHERE ") + where);
      const UInt64 peeked = statistics.WindowPeeks;
      const UInt64 pinned = statistics.WindowShows - peeked;
      quick.Execute();
      EXPECT_EQ(quick.Rows().size(), 1u);
      EXPECT_GE(statistics.WindowPeeks - peeked, static_cast<UInt64>(rows - 64)) << where;
      EXPECT_LE(statistics.WindowShows - statistics.WindowPeeks - pinned,
                static_cast<UInt64>(rows / 16))
          << where;
      EXPECT_EQ(statistics.BuffersTaken, taken) << where;
    }
  }
}

// Rows looked up by key in random order, as a join's probes read them, at
// n rows and 4n (both within a run's bytes): once a window stands, its pages
// take in the whole table, and the lookups after it make no change check of
// their own and take no buffer of the cache; a write by the other session
// ends that window, and the next lookups check once more and see the write.
TEST(MemoryRowRead, LookupsInRandomOrderCheckTheTableOnceAtNOrFourN) {
  for (const Int32 rows : {2000, 8000}) {
    SCOPED_TRACE(rows);
    HeldTable held(rows);
    ASSERT_NE(held.table, nullptr);
    const auto& statistics = held.table->GetRowsFile()->Statistics();
    SqlStatement key(held.database, "SELECT Id, K, Name FROM T WHERE Id = ?");
    const auto lookUp = [&](Int32 count, Int32 seed, bool peerWrote) {
      const UInt64 misses = statistics.Misses;
      const UInt64 taken = statistics.BuffersTaken;
      for (Int32 i = 0; i < count; ++i) {
        const Int32 id = static_cast<Int32>((Int64{i} * 7919 + seed) % rows) + 1;
        key.SetParams({std::to_string(id)});
        key.Execute();
        const rr::TextRows shown = key.Rows();
        EXPECT_EQ(
            shown,
            (rr::TextRows{{std::to_string(id), std::to_string((id * 37) % 101),
                           id == 7 && peerWrote ? "peer" : "'row " + std::to_string(id) + "'"}}));
      }
      EXPECT_EQ(statistics.BuffersTaken, taken);
      return statistics.Misses - misses;
    };
    EXPECT_LE(lookUp(500, 3, false), 2u);
    SqlTestDatabase::Peer peer = held.database.OpenPeer("Peer");
    SqlStatement(*peer.db, "UPDATE T SET Name = 'peer' WHERE Id = 7").Execute();
    // Row 7 first: the window that ended is not shown again.
    const UInt64 misses = lookUp(500, 6, true);
    EXPECT_GE(misses, 1u);
    EXPECT_LE(misses, 2u);
  }
}

// Key lookups on a table kept in memory, as a join's probes make them,
// search its index pages where the file keeps them: neither the cache's
// buffers nor a navigator's copies of a page take memory of their own (a
// table's first query in a process would allocate, zero and touch a page of
// memory for each), at n rows or 4n. A change writes the pages it changes
// into images of their own, and the next lookups see it.
TEST(MemoryRowRead, KeyLookupsGiveNoIndexPageAnImageOfItsOwnAtNOrFourN) {
  for (const Int32 rows : {2000, 8000}) {
    SCOPED_TRACE(rows);
    HeldTable held(rows);
    ASSERT_NE(held.table, nullptr);
    const auto& statistics = held.table->GetIndexFile()->Statistics();
    SqlStatement key(held.database, "SELECT Id, K FROM T WHERE Id = ?");
    const auto lookUp = [&](Int32 id) {
      key.SetParams({std::to_string(id)});
      key.Execute();
      return key.Rows();
    };
    const UInt64 images = statistics.ImagesMade;
    for (Int32 i = 0; i < 300; ++i) {
      const Int32 id = static_cast<Int32>((Int64{i} * 7919 + 3) % rows) + 1;
      EXPECT_EQ(lookUp(id), (rr::TextRows{{std::to_string(id), std::to_string((id * 37) % 101)}}));
    }
    EXPECT_EQ(statistics.ImagesMade, images);
    const std::string moved = std::to_string(rows + 1);
    SqlStatement(held.database, "UPDATE T SET Id = " + moved + ", K = -1 WHERE Id = 9").Execute();
    EXPECT_GT(statistics.ImagesMade, images);
    EXPECT_EQ(lookUp(rows + 1), (rr::TextRows{{moved, "-1"}}));
    EXPECT_TRUE(lookUp(9).empty());
    EXPECT_EQ(lookUp(10), (rr::TextRows{{"10", std::to_string((10 * 37) % 101)}}));
  }
}

// A walk of an index range in memory shows each row from the read window:
// the rows file's cache map is looked in once for the row (a cached copy
// would win over the window), not again to learn whether the row is at hand.
TEST(MemoryRowRead, AnIndexRangeWalkLooksEachRowUpOnceInTheCacheAtNOrFourN) {
  for (const Int32 rows : {2000, 8000}) {
    SCOPED_TRACE(rows);
    TempFolder folder;
    SqlTestDatabase database(folder.Path(), {.storage = TQLXDatabaseStorage::InMemory});
    rr::CreateTable(database, rows);
    SqlStatement range(database, "SELECT Id, K FROM T WHERE Id BETWEEN ? AND ?");
    const Int32 first = rows / 4 + 1;
    const Int32 last = first + rows / 4 - 1;
    range.SetParams({std::to_string(first), std::to_string(last)});
    range.Execute();
    auto* cursor = static_cast<TQLXLocalCursor*>(database.Db().OpenTable("", "T", false, false));
    auto* table = dynamic_cast<TQLXTableManager*>(&cursor->Manager());
    ASSERT_NE(table, nullptr);
    const Int64 before = table->GetRowsFile()->BufferFinds();
    const rr::TextRows shown = range.Rows();
    const Int64 finds = table->GetRowsFile()->BufferFinds() - before;
    ASSERT_EQ(shown.size(), static_cast<std::size_t>(last - first + 1));
    EXPECT_EQ(shown.front().at(0), std::to_string(first));
    EXPECT_EQ(shown.back().at(0), std::to_string(last));
    // One look-up a row, and a few for the rows read ahead of the walk.
    EXPECT_LE(finds, static_cast<Int64>(shown.size()) + 64);
    database.Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
  }
}

// A DELETE of a fifth of the rows, found as the pass reads them: a row's
// delete leaves the read window to the pass's next row, which the cache map
// covers where the deleted row lies. Only the flushes between the statement's
// rows end the window, not each row.
TEST(MemoryRowRead, ADeleteAsFoundKeepsTheReadWindowAcrossItsRowsAtNOrFourN) {
  for (const Int32 rows : {2000, 8000}) {
    SCOPED_TRACE(rows);
    HeldTable held(rows);
    SqlTestDatabase& database = held.database;
    TQLXTableManager* table = held.table;
    ASSERT_NE(table, nullptr);
    const UInt64 before = table->GetRowsFile()->Statistics().Reads;
    SqlStatement remove(database, "DELETE FROM T WHERE K < 20");
    remove.Execute();
    const UInt64 reads = table->GetRowsFile()->Statistics().Reads - before;
    Int32 deleted = 0;
    for (Int32 id = 1; id <= rows; ++id) deleted += (id * 37) % 101 < 20 ? 1 : 0;
    SqlStatement left(database, "SELECT COUNT(*), MIN(K) FROM T");
    left.Execute();
    EXPECT_EQ(remove.RowsAffected(), deleted);
    EXPECT_EQ(left.Rows(), (rr::TextRows{{std::to_string(rows - deleted), "20"}}));
    EXPECT_LE(reads, static_cast<UInt64>(deleted / 16));
  }
}

}  // namespace
}  // namespace qlx::testing
