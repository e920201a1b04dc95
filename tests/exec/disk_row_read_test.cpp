// Rows of a table on disk are read through the session's stored pages of
// the table's files: a block missed in the cache comes from its page after
// the same change check as a read of the file, so every answer is the one
// the file gives with no page stored, through this session's writes and
// rollbacks and another session's changes, appends and cuts. Point reads
// in random order read each page of the rows file once, at n rows and at
// 4n, where without stored pages they read each row again; under a small
// budget the pages kept stay within it and the answers do not change.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "model_size.h"
#include "qlxlockmgr.h"
#include "qlxrowsfile.h"
#include "qlxstorageenv.h"
#include "qlxtablemgr.h"
#include "row_read_script.h"
#include "sql_setup.h"

namespace qlx::testing {
namespace {

// The script's answers and the table it runs on.
namespace rr = row_read_script;

constexpr Int64 kLargeBudget = Int64{32} << 20;

// The script's table of rows rows made in database (with an index on K when
// asked), held open by a cursor the caller frees; table is its manager (nil
// if the cursor has none).
TQLXLocalCursor* HoldTable(SqlTestDatabase& database, Int32 rows, TQLXTableManager*& table,
                           bool indexK = false) {
  rr::CreateTable(database, rows);
  if (indexK) database.Execute("CREATE INDEX TK ON T (K)");
  auto* cursor = static_cast<TQLXLocalCursor*>(database.Db().OpenTable("", "T", false, false));
  table = dynamic_cast<TQLXTableManager*>(&cursor->Manager());
  // Nothing the load wrote stays cached: the reads measured start from the
  // file.
  table->ReloadFiles();
  return cursor;
}

// A fresh database on disk with the script's table of rows rows, held open
// by a cursor while this lives.
struct HeldDiskTable {
  explicit HeldDiskTable(Int32 rows) { cursor = HoldTable(database, rows, table); }
  ~HeldDiskTable() { database.Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor); }
  HeldDiskTable(const HeldDiskTable&) = delete;
  HeldDiskTable& operator=(const HeldDiskTable&) = delete;

  TempFolder folder;
  SqlTestDatabase database{folder.Path(), {.storage = TQLXDatabaseStorage::Disk}};
  TQLXTableManager* table = nullptr;
  TQLXLocalCursor* cursor = nullptr;
};

// The page budget the sessions made in its scope start with.
class PageBudgetScope {
 public:
  explicit PageBudgetScope(Int64 bytes) : kept_(TQLXStorageSession::DefaultPageBudget()) {
    TQLXStorageSession::SetDefaultPageBudget(bytes);
  }
  ~PageBudgetScope() { TQLXStorageSession::SetDefaultPageBudget(kept_); }
  PageBudgetScope(const PageBudgetScope&) = delete;
  PageBudgetScope& operator=(const PageBudgetScope&) = delete;

 private:
  Int64 kept_;
};

// What a run of the reads shows: the rows, and the reads of the rows file
// they made (none counted before the run).
struct CountedRows {
  rr::TextRows shown;
  UInt64 reads = 0;
  // The reads of the index file, and its pages.
  UInt64 indexReads = 0;
  UInt64 indexPages = 0;
};

// The read-ahead tests count reads over a table of many page groups and
// index leaves, and change rows some leaves past where a walk stops: their
// size does not shrink with QLX_MODEL_PERCENT, where a few pages would make
// every bound a matter of rounding.
constexpr Int32 kFullGroupsRows = 3000;

// read run at n rows and 4n of the script's table on disk (indexed on K when
// asked), held open by a cursor, under no page budget, a small one and one
// that keeps the table: the same rows at every budget, and what check says
// of each run's reads given the rows and the file's pages.
template <class Read, class Check>
void AtEachSizeAndBudget(Int32 n, bool indexK, Read read, Check check) {
  for (const Int32 rows : {n, 4 * n}) {
    SCOPED_TRACE(rows);
    std::vector<rr::TextRows> answers;
    for (const Int64 budget : {Int64{0}, Int64{65536}, kLargeBudget}) {
      SCOPED_TRACE(budget);
      PageBudgetScope scope(budget);
      TempFolder folder;
      SqlTestDatabase database(folder.Path(), {.storage = TQLXDatabaseStorage::Disk});
      TQLXTableManager* table = nullptr;
      TQLXLocalCursor* cursor = HoldTable(database, rows, table, indexK);
      ASSERT_NE(table, nullptr);
      const TQLXPageBudget& pages = *table->Session().PageBudget();
      const UInt64 before = table->GetRowsFile()->Statistics().Reads;
      const UInt64 indexBefore = table->GetIndexFile()->Statistics().Reads;
      CountedRows counted = read(database, rows);
      counted.reads = table->GetRowsFile()->Statistics().Reads - before;
      counted.indexReads = table->GetIndexFile()->Statistics().Reads - indexBefore;
      counted.indexPages = static_cast<UInt64>(table->GetIndexFile()->GetBlockCount());
      EXPECT_LE(pages.Used.load(), pages.Limit.load());
      const Int32 rowsPerPage = std::max(4096 / table->GetRowsFile()->GetBlockSize(), 1);
      check(rows, budget, counted,
            static_cast<UInt64>((rows + rowsPerPage - 1) / rowsPerPage));
      answers.push_back(std::move(counted.shown));
      database.Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
    }
    EXPECT_EQ(answers[1], answers[0]);
    EXPECT_EQ(answers[2], answers[0]);
  }
}

TEST(DiskRowRead, StoredPagesAnswerAsTheFileThroughEveryWriteBetweenReads) {
  const std::vector<std::string> steps = {
      // 0-1: the held cursor keeps the table open, so its pages stay stored
      // from step to step.
      "hold 5",
      "=17,1500,3,900,5,6",
      // 2-6: the other session changes rows whose pages are stored.
      "peer: UPDATE T SET Name = 'peer' WHERE Id IN (3, 900)",
      "=900,3,17",
      "held",
      "held+",
      "held-",
      // 7-8: it appends rows past the file's end.
      "peer: INSERT INTO T SELECT Id + 5000, K, Name FROM T WHERE Id <= 3",
      "=5001,5003,3",
      // 9-10: this session's own write over a stored page.
      "UPDATE T SET K = 700 WHERE Id = 1500",
      "=1500,17",
      // 11-15: a change inside a transaction, rolled back.
      "start",
      "UPDATE T SET Name = 'own' WHERE Id = 17",
      "=17",
      "rollback",
      "=17,1500",
      // 16-17: the other session's delete.
      "peer: DELETE FROM T WHERE Id = 6",
      "=6,5,7",
      // 18-21: this session empties the table and fills it again.
      "hold 1",
      "EMPTY TABLE T",
      "INSERT INTO T VALUES (3, 2, 'again')",
      "=3,17,900",
      // 22-23: the other session writes after it.
      "peer: UPDATE T SET K = 9 WHERE Id = 3",
      "=3",
  };
  std::vector<rr::TextRows> unstored;
  {
    PageBudgetScope none(0);
    unstored = rr::RunScript(TQLXDatabaseStorage::Disk, steps);
  }
  ASSERT_EQ(unstored.size(), steps.size());
  for (const Int64 budget : {Int64{8192}, kLargeBudget}) {
    PageBudgetScope scope(budget);
    const std::vector<rr::TextRows> stored = rr::RunScript(TQLXDatabaseStorage::Disk, steps);
    ASSERT_EQ(stored.size(), steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i)
      EXPECT_EQ(stored[i], unstored[i]) << budget << " " << i << ": " << steps[i];
  }
  // The steps did what they say.
  EXPECT_EQ(unstored[3].at(0).at(2), "peer") << "the other session's change";
  EXPECT_EQ(unstored[8].size(), 3u) << "the appended rows";
  EXPECT_EQ(unstored[10].at(0).at(1), "700") << "this session's write";
  EXPECT_EQ(unstored[13].at(0).at(2), "own");
  EXPECT_EQ(unstored[15].at(0).at(2), "'row 17'") << "the rollback";
  EXPECT_EQ(unstored[17].size(), 2u) << "the other session's delete";
  EXPECT_EQ(unstored[21], (rr::TextRows{{"3", "2", "again"}})) << "emptied and filled again";
  EXPECT_EQ(unstored[23], (rr::TextRows{{"3", "9", "again"}}));
}

// Two passes of point reads, in an order unlike the rows', over a table the
// rows cache cannot hold, while a cursor keeps the table open.
TEST(DiskRowRead, PointReadsReadEachStoredPageOnceAtNOrFourN) {
  // The point reads (two passes at three budgets: six a row) are the test's
  // time, so n follows QLX_MODEL_PERCENT: at the sanitizer stage's quarter
  // the table at 4n still has more pages than the small budget keeps.
  AtEachSizeAndBudget(
      ModelSize(3000), false,
      [](SqlTestDatabase& database, Int32 rows) {
        SqlStatement key(database, "SELECT Id, K, Name FROM T WHERE Id = ?");
        CountedRows counted;
        for (Int32 pass = 0; pass < 2; ++pass) {
          for (Int32 i = 0; i < rows; ++i) {
            key.SetParams({std::to_string(Int64{i} * 7919 % rows + 1)});
            key.Execute();
            for (auto& row : key.Rows()) counted.shown.push_back(std::move(row));
          }
        }
        return counted;
      },
      [](Int32 rows, Int64 budget, const CountedRows& counted, UInt64 filePages) {
        ASSERT_EQ(counted.shown.size(), static_cast<std::size_t>(2 * rows));
        if (budget == kLargeBudget) {
          EXPECT_LE(counted.reads, filePages + 1);
        } else if (budget == 0) {
          EXPECT_GE(counted.reads, static_cast<UInt64>(rows));
        }
      });
}

// A walk along the key over a range of a table on disk reads the rows of
// each leaf's keys at once into the window, at n rows and at 4n: the first
// walk a fill group of the rows file at a time, the walk repeated from the
// stored pages, checking the rows file about once a fill group of rows
// rather than once a leaf; another session's write between two walks is
// seen by the next, whose window is read again, and one made during a walk
// past what its last check covered is seen at its next check.
TEST(DiskRowRead, AKeyRangeWalkReadsALeafsRowsAtOnceAndSeesAnotherSessionsWrite) {
  // The counted walk reads its leaves from the pages the first kept: a
  // budget that holds them, whatever budget the run was started with.
  PageBudgetScope scope(kLargeBudget);
  const Int32 n = ModelSize(3000);
  for (const Int32 rows : {n, 4 * n}) {
    SCOPED_TRACE(rows);
    HeldDiskTable held(rows);
    SqlTestDatabase& database = held.database;
    TQLXTableManager* table = held.table;
    ASSERT_NE(table, nullptr);
    const auto& rowStats = table->GetRowsFile()->Statistics();
    const auto& indexStats = table->GetIndexFile()->Statistics();
    SqlStatement range(database, "SELECT Id, K FROM T WHERE Id BETWEEN ? AND ?");
    range.SetParams({"1", std::to_string(rows)});
    // The first run reads the leaves into the stored pages; the second is
    // the one counted, as a walk repeated over a table kept open.
    const UInt64 firstBefore = rowStats.Reads;
    const UInt64 callsBefore = ObjectLockCounters().Calls.load();
    range.Execute();
    ASSERT_EQ(range.CountRows(), rows);
    const UInt64 firstCalls = ObjectLockCounters().Calls.load() - callsBefore;
    // The first run's keys follow the rows' order: it reads the rows file a
    // fill group (sixteen pages) at a time, where a read of each leaf's rows
    // would cost a read a leaf.
    const Int32 rowsPerPage = std::max(4096 / table->GetRowsFile()->GetBlockSize(), 1);
    const auto filePages = static_cast<UInt64>((rows + rowsPerPage - 1) / rowsPerPage);
    EXPECT_LE(rowStats.Reads - firstBefore, (filePages + 15) / 16 + 1);
    Int32 checks = 0;
    UInt64 rowChecks = 0;
    const UInt64 rowsBefore = rowStats.Reads;
    const UInt64 indexBefore = indexStats.Reads;
    {
      const TQLXTableFileManager* rowsFile = table->GetRowsFile();
      TQLXTableFileManager::SetChangeCheckHook([&](TQLXTableFileManager& file) {
        ++checks;
        if (&file == rowsFile) ++rowChecks;
        return false;
      });
      struct ClearHook {
        ~ClearHook() { TQLXTableFileManager::SetChangeCheckHook(nullptr); }
      } clear;
      range.Execute();
      ASSERT_EQ(range.CountRows(), rows);
    }
    const UInt64 reads = rowStats.Reads - rowsBefore;
    const UInt64 indexReads = indexStats.Reads - indexBefore;
    // One read of rows a leaf the walk crosses at the most.
    const auto pages = static_cast<UInt64>(table->GetIndexFile()->GetBlockCount());
    EXPECT_LE(reads, pages + 2);
    EXPECT_LE(indexReads, pages + 2);
    // A leaf's miss takes the leaves linked after it that its read brought
    // in under its one check, and a leaf's rows' miss shows the kept pages
    // of the rows after them (a fill's width) under its own: the walk
    // checks the rows file about once a group of rows however many leaves
    // it crosses, and the index a few times for its leaves, where each
    // leaf's miss and each leaf's rows took a check (and a pair of lock
    // calls) of their own.
    const UInt64 groups = (filePages + 15) / 16;
    EXPECT_LE(rowChecks, groups + 2) << rowChecks << " checks of the rows";
    EXPECT_LE(static_cast<UInt64>(checks), pages / 2 + groups + 4) << checks << " checks";
    EXPECT_LE(firstCalls, 2 * (pages / 2 + groups + 4)) << firstCalls << " lock calls";
    if (groups > 1) {
      EXPECT_GT(rowChecks, 0u);
    }
    // Another session's write between two walks.
    SqlTestDatabase::Peer peer = database.OpenPeer("Peer");
    SqlStatement(*peer.db, "UPDATE T SET K = -1 WHERE Id = " + std::to_string(rows - 1)).Execute();
    range.Execute();
    const auto shown = range.Rows();
    ASSERT_EQ(shown.size(), static_cast<std::size_t>(rows));
    EXPECT_EQ(shown[static_cast<std::size_t>(rows - 2)].at(1), "-1");
    // Another session's delete and update of keys some leaves past what
    // the walk's first check covers (its first rows' fill width), made
    // while the walk holds its first row: the rows and leaves shown under
    // that check are as of it, and the next miss's check sees the change.
    // A table that lies within that width has no next check to show it.
    const Int32 perLeaf = rows / static_cast<Int32>(pages);
    const Int32 firstReach =
        TQLXFilePages::MAX_FILL_BYTES / table->GetRowsFile()->GetBlockSize();
    const Int32 deleted = firstReach + 2 * perLeaf;
    const Int32 updated = firstReach + 4 * perLeaf;
    if (updated > rows - 5) continue;
    range.Execute();
    const auto walked = range.Rows([&](std::size_t read) {
      if (read != 1) return;
      SqlStatement(*peer.db, "DELETE FROM T WHERE Id = " + std::to_string(deleted)).Execute();
      SqlStatement(*peer.db, "UPDATE T SET K = -2 WHERE Id = " + std::to_string(updated))
          .Execute();
    });
    ASSERT_EQ(walked.size(), static_cast<std::size_t>(rows - 1));
    for (const auto& row : walked) {
      EXPECT_NE(row.at(0), std::to_string(deleted));
      if (row.at(0) == std::to_string(updated)) {
        EXPECT_EQ(row.at(1), "-2");
      }
    }
  }
}

// A filter on an indexed column run again with each of its values visits
// the rows of a table on disk in an order unlike the file's, a few rows a
// page each run, until every row has been read: the stored pages then read
// most groups of pages in one read each, at n rows and at 4n, where pages
// read one at a time cost a read for each page; the index's groups are
// read whole from the first miss. Under a budget that
// cannot keep the table, pages are still read one at a time and kept
// within it. Another session's write between two runs is seen by the next.
TEST(DiskRowRead, AFilterRunWithEveryValueReadsTheTablesPagesAGroupAtATime) {
  AtEachSizeAndBudget(
      kFullGroupsRows, true,
      [](SqlTestDatabase& database, Int32 rows) {
        SqlStatement filter(database, "SELECT Id, Name FROM T WHERE K = ?");
        CountedRows counted;
        for (Int32 k = 0; k <= 100; ++k) {
          filter.SetParams({std::to_string(k * 41 % 101)});
          filter.Execute();
          for (auto& row : filter.Rows()) counted.shown.push_back(std::move(row));
        }
        EXPECT_EQ(counted.shown.size(), static_cast<std::size_t>(rows));
        // Another session's write between two runs.
        SqlTestDatabase::Peer peer = database.OpenPeer("Peer");
        SqlStatement(*peer.db, "UPDATE T SET Name = 'peer' WHERE Id = 7").Execute();
        filter.SetParams({std::to_string(7 * 37 % 101)});
        filter.Execute();
        const rr::TextRows again = filter.Rows();
        EXPECT_NE(std::find(again.begin(), again.end(), std::vector<std::string>{"7", "peer"}),
                  again.end());
        counted.shown.insert(counted.shown.end(), again.begin(), again.end());
        return counted;
      },
      [](Int32 /*rows*/, Int64 budget, const CountedRows& counted, UInt64 filePages) {
        // A read brings in sixteen pages once the visit shows it comes to
        // most of them; one a page before that.
        if (budget == kLargeBudget) {
          EXPECT_LE(counted.reads, filePages / 4 + 2);
          // The index's pages, which its splits left all over the file:
          // each of its groups in one read from the first miss, where they
          // were read a page at a time.
          EXPECT_LE(counted.indexReads, counted.indexPages / 16 + 2);
        }
      });
}

// A scan of a table on disk whose whole rows file the stored pages can keep
// reads it into them a group of pages at a time, where the reads after it
// find every page: the same scan run again, and a join that builds its hash
// over the table's rows and then reads the rows it matched by number. At n
// rows and at 4n, two runs and the run after the other session's write
// read about three groups' worth of reads a group, where the scan's runs
// read a few pages each, every time. Under budgets that cannot keep the
// table the runs read as before, with the same rows; the other session's
// write between two runs is seen by the next.
TEST(DiskRowRead, AScanKeepsThePagesItReadsForTheReadsAfterIt) {
  struct Case {
    const char* what;
    const char* sql;
  };
  const Case cases[] = {
      {"scan", "SELECT Id, K, Name FROM T WHERE Name LIKE '%7%'"},
      {"join",
       "SELECT c.Name, COUNT(*), SUM(t.Id) FROM C c INNER JOIN T t ON t.K = c.Id "
       "GROUP BY c.Name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AtEachSizeAndBudget(
        kFullGroupsRows, false,
        [&c](SqlTestDatabase& database, Int32 /*rows*/) {
          database.Execute("CREATE TABLE C (Id INTEGER NOT NULL, Name VARCHAR(9), PRIMARY KEY (Id))");
          for (Int32 id = 0; id <= 100; id += 3)
            database.Execute("INSERT INTO C VALUES (" + std::to_string(id) + ", 'c" +
                             std::to_string(id) + "')");
          SqlStatement query(database, c.sql);
          CountedRows counted;
          for (Int32 run = 0; run < 2; ++run) {
            query.Execute();
            for (auto& row : query.Rows()) counted.shown.push_back(std::move(row));
          }
          const std::size_t before = counted.shown.size();
          // Another session's write between two runs: row 7 (K 57) leaves
          // the scan's rows and moves to category 0 of the join.
          SqlTestDatabase::Peer peer = database.OpenPeer("Peer");
          SqlStatement(*peer.db, "UPDATE T SET K = 0, Name = 'peer' WHERE Id = 7").Execute();
          query.Execute();
          const rr::TextRows again = query.Rows();
          EXPECT_NE(again, rr::TextRows(counted.shown.begin() + static_cast<std::ptrdiff_t>(before / 2),
                                        counted.shown.begin() + static_cast<std::ptrdiff_t>(before)));
          counted.shown.insert(counted.shown.end(), again.begin(), again.end());
          return counted;
        },
        [](Int32 /*rows*/, Int64 budget, const CountedRows& counted, UInt64 filePages) {
          if (budget == kLargeBudget) {
            EXPECT_LE(counted.reads, 3 * (filePages / 16 + 2));
          }
        });
  }
}

// A table nobody holds open gives its stored pages up first to the
// running query's. Another table U, as large as T, fills most of a budget
// of one and a half times T's rows file with a scan that then ends;
// a scan of T run twice keeps T's pages, where without U's giving way it
// would read its runs again: at n rows and 4n, the second run reads
// nothing of T's rows file. While a cursor holds U open its pages stay.
TEST(DiskRowRead, AnUnheldTablesStoredPagesGiveWayToTheRunningQuery) {
  for (const Int32 rows : {kFullGroupsRows, 4 * kFullGroupsRows}) {
    for (const bool holdU : {false, true}) {
      SCOPED_TRACE(rows);
      SCOPED_TRACE(holdU);
      HeldDiskTable held(rows);
      SqlTestDatabase& database = held.database;
      TQLXTableManager* table = held.table;
      ASSERT_NE(table, nullptr);
      database.Execute(
          "CREATE TABLE U (Id INTEGER NOT NULL, K INTEGER, Name VARCHAR(29), PRIMARY KEY (Id))");
      database.Execute("INSERT INTO U SELECT Id, K, Name FROM T");
      TQLXPageBudget& budget = *table->Session().PageBudget();
      const Int64 fileBytes = static_cast<Int64>(table->GetRowsFile()->GetBlockCount()) *
                              table->GetRowsFile()->GetBlockSize();
      TQLXLocalCursor* heldU =
          static_cast<TQLXLocalCursor*>(database.Db().OpenTable("", "U", false, false));
      // U's pages are those its scan below reads, not those its insert wrote.
      dynamic_cast<TQLXTableManager&>(heldU->Manager()).ReloadFiles();
      if (!holdU) {
        database.Db().FreeObject(TQLXDatabaseObjectKind::Cursor, heldU);
        heldU = nullptr;
      }
      budget.Limit = fileBytes * 3 / 2;
      const Int64 usedBefore = budget.Used.load();
      {
        SqlStatement scanU(database, "SELECT Id FROM U WHERE Name LIKE '%77%'");
        scanU.Execute();
        EXPECT_FALSE(scanU.Rows().empty());
      }
      const Int64 usedByU = budget.Used.load() - usedBefore;
      EXPECT_GT(usedByU, fileBytes / 2);
      EXPECT_EQ(budget.UnheldBytes, holdU ? 0 : usedByU);
      TQLXFilePages* rowsOfU =
          holdU ? dynamic_cast<TQLXTableManager&>(heldU->Manager()).PageStore(TQLXTableFileKind::Rows)
                : nullptr;
      const Int64 keptByU = rowsOfU != nullptr ? rowsOfU->ChargedBytes() : 0;
      SqlStatement scan(database, "SELECT Id, K FROM T WHERE Name LIKE '%7%'");
      std::vector<UInt64> reads;
      for (Int32 run = 0; run < 2; ++run) {
        const UInt64 before = table->GetRowsFile()->Statistics().Reads;
        scan.Execute();
        EXPECT_FALSE(scan.Rows().empty());
        reads.push_back(table->GetRowsFile()->Statistics().Reads - before);
        EXPECT_LE(budget.Used.load(), budget.Limit.load());
      }
      if (holdU) {
        EXPECT_EQ(rowsOfU->ChargedBytes(), keptByU);
        EXPECT_GT(reads[1], 0u);
        database.Db().FreeObject(TQLXDatabaseObjectKind::Cursor, heldU);
      } else {
        EXPECT_GT(reads[0], 0u);
        EXPECT_EQ(reads[1], 0u);
      }
    }
  }
}

// What a load wrote in one statement is kept as a read of it would keep
// it: the table closed and queried after reads nothing of its rows or
// index files, and shows the rows loaded; another session's change after
// it is still seen, and so is a change of our own.
TEST(DiskRowRead, ATableLoadedIsQueriedFromWhatItsWritesKept) {
  TempFolder folder;
  SqlTestDatabase database(folder.Path(), {.storage = TQLXDatabaseStorage::Disk});
  rr::CreateTable(database, kFullGroupsRows);
  database.Execute(
      "CREATE TABLE L (Id INTEGER NOT NULL, K INTEGER, Name VARCHAR(29), PRIMARY KEY (Id))");
  database.Execute("INSERT INTO L SELECT Id, K, Name FROM T");
  SqlStatement expected(database, "SELECT COUNT(*), SUM(K), MAX(Name) FROM T");
  expected.Execute();
  const std::vector<std::string> loaded = expected.Rows().at(0);
  auto* cursor = static_cast<TQLXLocalCursor*>(database.Db().OpenTable("", "L", false, false));
  auto* table = dynamic_cast<TQLXTableManager*>(&cursor->Manager());
  ASSERT_NE(table, nullptr);
  struct FreeCursor {
    SqlTestDatabase& database;
    TQLXLocalCursor* cursor;
    ~FreeCursor() { database.Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor); }
  } freeCursor{database, cursor};
  const auto reads = [&] {
    return table->GetRowsFile()->Statistics().Reads + table->GetIndexFile()->Statistics().Reads;
  };
  // A scan, and probes by key that read rows and leaves one at a time.
  SqlStatement whole(database, "SELECT COUNT(*), SUM(K), MAX(Name) FROM L");
  SqlStatement probes(database,
                      "SELECT COUNT(*) FROM T, L WHERE L.Id = T.Id AND L.K = T.K AND T.Id < 500");
  const UInt64 before = reads();
  whole.Execute();
  probes.Execute();
  EXPECT_EQ(reads(), before);
  EXPECT_EQ(whole.Rows().at(0), loaded);
  EXPECT_EQ(probes.Rows().at(0).at(0), "499");
  SqlTestDatabase::Peer peer = database.OpenPeer("Peer");
  SqlStatement(*peer.db, "UPDATE L SET K = K + 1000 WHERE Id = 7").Execute();
  database.Execute("UPDATE L SET Name = 'zz' WHERE Id = 9");
  whole.Execute();
  probes.Execute();
  const std::vector<std::string> changed = whole.Rows().at(0);
  EXPECT_EQ(changed.at(1), std::to_string(std::stoll(loaded.at(1)) + 1000));
  EXPECT_EQ(changed.at(2), "zz");
  EXPECT_EQ(probes.Rows().at(0).at(0), "498");
}

// A walk along the key of a table on disk reads the leaves after the one
// it steps to in the same read, into the stored pages: at n rows and at 4n
// at most half the reads of its leaves it makes without stored pages,
// where each leaf is read alone. A leaf's miss takes the leaves linked
// after it in that read into the cache under its one check, so the walk
// checks at most half as often as without stored pages, where each leaf's
// miss checks. A leaf read ahead that another
// session changes before the walk gets to it is read again: a walk that
// stopped short of it, then the other session's delete and update, then a
// walk over every row, which shows them.
TEST(DiskRowRead, AKeyWalkReadsLeavesSeveralToARead) {
  const Int32 n = kFullGroupsRows;
  for (const Int32 rows : {n, 4 * n}) {
    SCOPED_TRACE(rows);
    struct Walk {
      UInt64 indexReads = 0;
      Int32 indexChecks = 0;
      UInt64 leaves = 0;
    };
    std::vector<Walk> walks;
    for (const Int64 budget : {Int64{0}, kLargeBudget}) {
      SCOPED_TRACE(budget);
      PageBudgetScope scope(budget);
      TempFolder folder;
      SqlTestDatabase database(folder.Path(), {.storage = TQLXDatabaseStorage::Disk});
      TQLXTableManager* table = nullptr;
      TQLXLocalCursor* cursor = HoldTable(database, rows, table);
      ASSERT_NE(table, nullptr);
      const auto& indexStats = table->GetIndexFile()->Statistics();
      SqlStatement range(database, "SELECT Id, K FROM T WHERE Id BETWEEN ? AND ?");
      Walk walk;
      walk.leaves = static_cast<UInt64>(table->GetIndexFile()->GetBlockCount());
      const UInt64 before = indexStats.Reads;
      {
        TQLXTableFileManager::SetChangeCheckHook([&](TQLXTableFileManager& file) {
          if (file.GetFileKind() == TQLXTableFileKind::Index) ++walk.indexChecks;
          return false;
        });
        struct ClearHook {
          ~ClearHook() { TQLXTableFileManager::SetChangeCheckHook(nullptr); }
        } clear;
        range.SetParams({"1", std::to_string(rows)});
        range.Execute();
        ASSERT_EQ(range.CountRows(), rows);
      }
      walk.indexReads = indexStats.Reads - before;
      walks.push_back(walk);
      if (budget == kLargeBudget) {
        // A walk that stops short of the leaves it read ahead; the other
        // session then changes rows of those leaves.
        const Int64 perLeaf = rows / static_cast<Int64>(walk.leaves);
        const Int64 stop = rows / 2;
        range.SetParams({"1", std::to_string(stop)});
        range.Execute();
        ASSERT_EQ(range.CountRows(), stop);
        const std::string gone = std::to_string(stop + 2 * perLeaf);
        const std::string moved = std::to_string(stop + 3 * perLeaf);
        SqlTestDatabase::Peer peer = database.OpenPeer("Peer");
        SqlStatement(*peer.db, "DELETE FROM T WHERE Id = " + gone).Execute();
        SqlStatement(*peer.db, "UPDATE T SET K = -1 WHERE Id = " + moved).Execute();
        range.SetParams({"1", std::to_string(rows)});
        range.Execute();
        bool goneShown = false;
        std::string movedK;
        Int64 shown = 0;
        for (const auto& row : range.Rows()) {
          ++shown;
          goneShown = goneShown || row.at(0) == gone;
          if (row.at(0) == moved) movedK = row.at(1);
        }
        EXPECT_EQ(shown, rows - 1);
        EXPECT_FALSE(goneShown) << gone;
        EXPECT_EQ(movedK, "-1") << moved;
      }
      database.Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
    }
    ASSERT_EQ(walks.size(), 2u);
    // Without stored pages every leaf is a read of its own; with them a
    // read brings several, for at most half the reads.
    EXPECT_GE(walks[0].indexReads, walks[0].leaves);
    EXPECT_LE(walks[1].indexReads * 2, walks[0].indexReads);
    // And one check covers the leaves taken with the leaf that made it.
    EXPECT_GT(walks[1].indexChecks, 0);
    EXPECT_LE(walks[1].indexChecks * 2, walks[0].indexChecks);
  }
}

// A prepared lookup on the key, run again and again with no cursor held
// between runs (the statement lets its table go), takes one lock pair a
// run: the run's change check, held to its end, and nothing for its cache
// misses; the same at n runs and 4n. Each write another session makes
// between two runs is seen by the next run.
TEST(DiskRowRead, APreparedLookupTakesOneLockPairARunAndSeesAnotherSessionsWrites) {
  PageBudgetScope scope(kLargeBudget);
  constexpr Int32 kRows = 2000;
  TempFolder folder;
  SqlTestDatabase database(folder.Path(), {.storage = TQLXDatabaseStorage::Disk});
  rr::CreateTable(database, kRows);
  SqlStatement key(database, "SELECT Id, K, Name FROM T WHERE Id = ?");
  const auto lookUp = [&key](Int32 id) {
    key.SetParams({std::to_string(id)});
    key.Execute();
    return key.Rows();
  };
  ASSERT_EQ(lookUp(1).size(), 1u);
  std::vector<UInt64> callsPerRun;
  Int32 next = 0;
  for (const Int32 runs : {100, 400}) {
    const UInt64 before = ObjectLockCounters().Calls.load();
    for (Int32 i = 0; i < runs; ++i) {
      // Keys in an order unlike the rows': most runs miss the cache.
      const Int32 id = (next++ * 7919) % kRows + 1;
      ASSERT_EQ(lookUp(id).size(), 1u) << id;
    }
    const UInt64 calls = ObjectLockCounters().Calls.load() - before;
    EXPECT_EQ(calls % static_cast<UInt64>(runs), 0u) << calls << " calls in " << runs << " runs";
    callsPerRun.push_back(calls / static_cast<UInt64>(runs));
  }
  EXPECT_EQ(callsPerRun[0], 2u);
  EXPECT_EQ(callsPerRun[1], callsPerRun[0]);

  SqlTestDatabase::Peer peer = database.OpenPeer("Peer");
  struct Case {
    const char* change;
    Int32 id;
    rr::TextRows shown;
  };
  const Case cases[] = {
      {"UPDATE T SET K = -1 WHERE Id = 17", 17, {{"17", "-1", "'row 17'"}}},
      {"UPDATE T SET Name = 'peer' WHERE Id = 17", 17, {{"17", "-1", "peer"}}},
      {"INSERT INTO T VALUES (5001, 3, 'new')", 5001, {{"5001", "3", "new"}}},
      {"DELETE FROM T WHERE Id = 18", 18, {}},
      {"DELETE FROM T WHERE Id = 5001", 5001, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    // The run before the change has the key's page in its cache.
    lookUp(c.id);
    SqlStatement(*peer.db, c.change).Execute();
    EXPECT_EQ(lookUp(c.id), c.shown);
  }
}

// A walk along the key filtered by an IN sub-query's rows (the keys follow
// the rows' order, every other row shown) reads its rows a fill group of
// the stored pages at a time, across as many leaves as that takes, under
// one change check: at n rows and 4n, one lock pair and one read of the
// rows file a group, where it took one each for every leaf's or cache's
// worth of rows. Another session's update and delete of rows some groups
// ahead, made while the walk has a row in hand, are seen when the walk gets
// there: the next group's check finds them.
TEST(DiskRowRead, AnInSubQueryWalkChecksOnceAGroupAndSeesAnotherSessionsWriteAtTheNext) {
  PageBudgetScope scope(kLargeBudget);
  const Int32 n = kFullGroupsRows;
  const std::string query = "SELECT Id, K, Name FROM T WHERE K IN (SELECT Id FROM C)";
  for (const Int32 rows : {n, 4 * n}) {
    SCOPED_TRACE(rows);
    TempFolder folder;
    SqlTestDatabase database(folder.Path(), {.storage = TQLXDatabaseStorage::Disk});
    TQLXTableManager* table = nullptr;
    TQLXLocalCursor* cursor = HoldTable(database, rows, table, true);
    ASSERT_NE(table, nullptr);
    database.Execute("CREATE TABLE C (Id INTEGER NOT NULL, PRIMARY KEY (Id))");
    for (Int32 k = 0; k <= 100; k += 2)
      database.Execute("INSERT INTO C VALUES (" + std::to_string(k) + ")");
    Int64 shownRows = 0;
    for (Int32 id = 1; id <= rows; ++id) shownRows += (id * 37) % 101 % 2 == 0 ? 1 : 0;
    const auto& rowStats = table->GetRowsFile()->Statistics();
    const Int32 rowsPerPage = std::max(4096 / table->GetRowsFile()->GetBlockSize(), 1);
    const auto groups = static_cast<UInt64>((rows + rowsPerPage - 1) / rowsPerPage / 16 + 1);
    SqlStatement walk(database, query);
    const UInt64 readsBefore = rowStats.Reads;
    const UInt64 callsBefore = ObjectLockCounters().Calls.load();
    walk.Execute();
    ASSERT_EQ(walk.CountRows(), shownRows);
    const UInt64 calls = ObjectLockCounters().Calls.load() - callsBefore;
    const UInt64 reads = rowStats.Reads - readsBefore;
    // The sub-query's run and the walk's start take a few pairs of their own.
    EXPECT_LE(calls, 2 * (groups + 4)) << calls << " lock calls, " << groups << " groups";
    EXPECT_LE(reads, groups + 2) << reads << " reads of rows, " << groups << " groups";

    // Rows three and four groups ahead of the first, changed by another
    // session while the walk holds its first row.
    const auto shownFrom = [](Int32 id) {
      while ((id * 37) % 101 % 2 != 0) ++id;
      return id;
    };
    const Int32 updated = shownFrom(std::min(rows / 2, 3 * 16 * rowsPerPage));
    const Int32 deleted = shownFrom(std::min(rows * 3 / 4, 4 * 16 * rowsPerPage));
    SqlTestDatabase::Peer peer = database.OpenPeer("Peer");
    walk.Execute();
    const auto shown = walk.Rows([&](std::size_t read) {
      if (read != 1) return;
      SqlStatement(*peer.db, "UPDATE T SET Name = 'peer' WHERE Id = " + std::to_string(updated))
          .Execute();
      SqlStatement(*peer.db, "DELETE FROM T WHERE Id = " + std::to_string(deleted)).Execute();
    });
    EXPECT_EQ(static_cast<Int64>(shown.size()), shownRows - 1);
    std::string updatedName;
    bool deletedShown = false;
    for (const auto& row : shown) {
      if (row.at(0) == std::to_string(updated)) updatedName = row.at(2);
      deletedShown = deletedShown || row.at(0) == std::to_string(deleted);
    }
    EXPECT_EQ(updatedName, "peer");
    EXPECT_FALSE(deletedShown);
    database.Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
  }
}

// Scans on disk show the rows of the runs they read where the read put
// them, with no copy into the cache: a held cursor's row outlives scans
// that read every run of the table again, and every write between two
// reads (this session's, written or rolled back, and the other session's)
// is seen by the next one. The answers are those of the same steps in
// memory.
TEST(DiskRowRead, RunsShownInPlaceSeeEveryWriteAndOutliveLaterRuns) {
  const std::vector<std::string> steps = {
      // 0-3: the held row, then scans over the whole table.
      "hold 5", "?like", "?10-12", "held",
      // 4-7: this session's write over most runs, flushed as it ends.
      "UPDATE T SET K = K + 1 WHERE Id <= 1500", "?10-12", "held+", "?like",
      // 8-12: a change inside a transaction, rolled back.
      "start", "UPDATE T SET Name = 'own 7' WHERE Id BETWEEN 100 AND 900", "?like", "rollback",
      "?like",
      // 13-16: the other session's update and delete between two scans.
      "peer: UPDATE T SET K = 11, Name = 'peer' WHERE Id IN (3, 1900)", "?10-12",
      "peer: DELETE FROM T WHERE Id = 1900", "?10-12",
      // 17
      "held-",
  };
  const std::vector<rr::TextRows> onDisk = rr::RunScript(TQLXDatabaseStorage::Disk, steps);
  const std::vector<rr::TextRows> inMemory = rr::RunScript(TQLXDatabaseStorage::InMemory, steps);
  ASSERT_EQ(onDisk.size(), steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i)
    EXPECT_EQ(onDisk[i], inMemory[i]) << i << ": " << steps[i];
  // The steps did what they say.
  EXPECT_EQ(onDisk[3], onDisk[0]) << "the held row";
  EXPECT_NE(onDisk[5], onDisk[2]) << "this session's write";
  EXPECT_NE(onDisk[10], onDisk[7]) << "the change inside the transaction";
  EXPECT_EQ(onDisk[12], onDisk[7]) << "the rollback";
  EXPECT_NE(onDisk[14], onDisk[5]) << "the other session's update";
  EXPECT_NE(onDisk[16], onDisk[14]) << "the other session's delete";
}

}  // namespace
}  // namespace qlx::testing
