// The table manager's transactions: a table transaction and the table's part
// of a database transaction, their commit, rollback and intermediate flush,
// and what a failed start or flush leaves behind.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qlxerrorcodes.h"
#include "tablemgr_fixture.h"

namespace qlx::testing {
namespace {

// A table transaction, or the table's part of a database transaction with
// the flag the database manager sets before it fans the start out.
struct TransactionKind {
  const char* name;
  std::function<void(TQLXTableManager&)> begin;
  std::function<void(TQLXTableManager&)> commit;
  std::function<void(TQLXTableManager&)> rollback;
};

std::vector<TransactionKind> Kinds() {
  return {
      {"table", [](TQLXTableManager& m) { m.BeginTableTransaction(); },
       [](TQLXTableManager& m) { m.CommitTableTransaction(); },
       [](TQLXTableManager& m) { m.RollbackTableTransaction(); }},
      {"database",
       [](TQLXTableManager& m) {
         m.Table().SetTransactionActive();
         m.StartDatabaseTransaction(true);
       },
       [](TQLXTableManager& m) {
         m.CommitDatabaseTransaction(false);
         m.Table().ClearTransactionActive();
       },
       [](TQLXTableManager& m) {
         m.RollbackDatabaseTransaction();
         m.Table().ClearTransactionActive();
       }},
  };
}

class TableManagerTransactionTest : public ::testing::Test, public TableManagerFixture {
 protected:
  void SetUp() override {
    table_test::TableTree::AddIndex(*table, "ByN", {"N"});
    Reshaped(*table);
    Manager().CreateFiles();
  }

  Int32 Flushes(TQLXTableFileKind kind) { return FlushesOf(FileName(kind)); }
  // The index file flushes inside the rows file's bracket, under its flag:
  // one header write of its own per flush, with the flag clear.
  Int32 IndexFlushes() { return HeaderWritesOf(FileName(TQLXTableFileKind::Index)); }

  // No file in transaction mode, no flag, no transaction lock.
  void ExpectOutOfTransaction(TQLXTableManager& m) {
    EXPECT_EQ(table->StateFlags() & 3, 0);
    EXPECT_FALSE(table->HoldsLock(TQLXConfigLockType::Transaction));
    EXPECT_NE(m.GetRowsFile()->Mode(), TQLXTableFileMode::Transaction);
    EXPECT_NE(m.GetIndexFile()->Mode(), TQLXTableFileMode::Transaction);
  }
};

TEST_F(TableManagerTransactionTest, SecondBeginIsANoOp) {
  TQLXTableManager& m = Open();
  m.BeginTableTransaction();
  m.BeginTableTransaction();
  EXPECT_TRUE(m.KeepOpen());
  // One commit ends it all: a second begin that nested the lock or saved
  // KeepOpen again would leave the lock held and the table kept open.
  m.CommitTableTransaction();
  ExpectOutOfTransaction(m);
  EXPECT_FALSE(m.KeepOpen());
  m.Close(false, true, true);
  EXPECT_FALSE(m.IsOpen());
}

TEST_F(TableManagerTransactionTest, CommitWritesEachFileOnceAndReleasesHeldRows) {
  for (const TransactionKind& kind : Kinds()) {
    SCOPED_TRACE(kind.name);
    TQLXTableManager& m = Open();
    const Int32 rowsBefore = Flushes(TQLXTableFileKind::Rows);
    const Int32 indexBefore = IndexFlushes();
    kind.begin(m);
    std::vector<StoredRow> inserted;
    for (Int32 n : {3, 1, 2}) inserted.push_back(InsertRow(m, {n}));
    EXPECT_EQ(Flushes(TQLXTableFileKind::Rows), rowsBefore);
    EXPECT_EQ(IndexFlushes(), indexBefore);
    for (const StoredRow& row : inserted) {
      EXPECT_TRUE(m.IsRowLocked(row.number, true)) << row.number;
      EXPECT_TRUE(RowByteLocked(m, row.number)) << row.number;
    }

    kind.commit(m);
    EXPECT_EQ(Flushes(TQLXTableFileKind::Rows), rowsBefore + 1);
    EXPECT_EQ(IndexFlushes(), indexBefore + 1);
    for (const StoredRow& row : inserted) {
      EXPECT_FALSE(m.IsRowLocked(row.number, true)) << row.number;
      EXPECT_FALSE(RowByteLocked(m, row.number)) << row.number;
    }
    ExpectOutOfTransaction(m);
    m.Close(true, true, true);

    // What the commit wrote is what another open reads.
    TQLXTableManager& again = Open();
    EXPECT_EQ(again.GetRowCount(), 3);
    EXPECT_EQ(again.IndexNavigator(1).GetRowCount(), 3);
    again.EmptyTable(true);
    again.Close(true, true, true);
  }
}

// What a write of the table does to its files, in order: "R" / "I" for the
// rows and index file, "1" / "0" a header with the write-in-progress flag
// set or clear, "b" blocks, "s" a sync.
std::string FlushTrace(const FaultPlan& plan, const std::string& rows, const std::string& index) {
  std::string trace;
  for (const FileEvent& e : plan.events) {
    if (e.file != rows && e.file != index) continue;
    const std::string file = e.file == rows ? "R" : "I";
    if (e.kind == FileEvent::Sync) trace += file + "s ";
    if (e.kind != FileEvent::Write) continue;
    if (e.offset != 0) {
      trace += file + "b ";
    } else if (e.head.size() > table_header::WRITE_IN_PROGRESS) {
      trace += file + std::to_string(e.head[table_header::WRITE_IN_PROGRESS]) + " ";
    }
  }
  return trace;
}

// One flag covers the table's write: the rows header is set (and synced)
// before the index file is touched and cleared after both files were synced,
// in autocommit and at a commit alike; the index file, under that flag,
// writes its blocks and then its header once. Without a sync the order
// holds too.
TEST_F(TableManagerTransactionTest, TheRowsHeaderBracketsEveryFileOfAWrite) {
  const std::string rows = FileName(TQLXTableFileKind::Rows);
  const std::string index = FileName(TQLXTableFileKind::Index);
  for (const bool durable : {true, false}) {
    SCOPED_TRACE(durable ? "durable" : "not to disk");
    host.settings.ForceBufferFlush = durable;
    const std::string synced = durable ? "Rs " : "";
    const std::string expected = "R1 " + synced + "Ib I0 Rb " + (durable ? "Is Rs " : "") +
                                 "R0 " + synced;
    TQLXTableManager& m = Open();
    files.plan.events.clear();
    InsertRow(m, {1});
    EXPECT_EQ(FlushTrace(files.plan, rows, index), expected);

    m.BeginTableTransaction();
    InsertRow(m, {2});
    files.plan.events.clear();
    m.CommitTableTransaction();
    EXPECT_EQ(FlushTrace(files.plan, rows, index), expected);
    m.Close(true, true, true);
  }
}

// A table held exclusively writes a file's blocks out to make room in its
// cache apart from the others: the rows header says write in progress until
// the table's files agree again at the close.
TEST_F(TableManagerTransactionTest, AnExclusiveCacheWriteKeepsTheTableMarkedUntilItsFilesAgree) {
  const std::string rows = FileName(TQLXTableFileKind::Rows);
  Int32 count = 0;
  {
    TQLXTableManager& m = Open();
    count = 2 * m.GetRowsFile()->Capacity();
    for (Int32 n = 1; n <= count; ++n) InsertRow(m, {n});
    m.Close(true, true, true);
  }
  TQLXTableManager& m = Open(*table, TQLXConfigLockType::Exclusive);
  // New rows fill the cache with changed blocks; reading the old ones then
  // has to write some out.
  for (Int32 n = 1; n <= count; ++n) InsertRow(m, {count + n});
  const Int32 before = Flushes(TQLXTableFileKind::Rows);
  std::unique_ptr<TQLXRowsetRow> buffer = m.NewRowBuffer();
  for (Int32 number = 1; number <= count; ++number) ASSERT_TRUE(m.ReadRow(number, *buffer));
  ASSERT_GT(Flushes(TQLXTableFileKind::Rows), before) << "no block was written to make room";
  EXPECT_EQ(files.Contents(rows)[table_header::WRITE_IN_PROGRESS], 1);
  m.Close(true, true, true);
  EXPECT_EQ(files.Contents(rows)[table_header::WRITE_IN_PROGRESS], 0);
  TQLXTableManager& again = Open();
  EXPECT_EQ(again.GetRowCount(), 2 * count);
  EXPECT_EQ(again.IndexNavigator(1).GetRowCount(), 2 * count);
  again.Close(true, true, true);
}

TEST_F(TableManagerTransactionTest, RollbackDropsDirtyBlocksAndRereadsTheHeaders) {
  for (const TransactionKind& kind : Kinds()) {
    SCOPED_TRACE(kind.name);
    TQLXTableManager& m = Open();
    InsertRow(m, {1});
    const Int32 rowsBefore = Flushes(TQLXTableFileKind::Rows);
    kind.begin(m);
    const StoredRow added = InsertRow(m, {2});
    InsertRow(m, {3});
    ASSERT_EQ(m.GetRowCount(), 3);

    kind.rollback(m);
    EXPECT_EQ(Flushes(TQLXTableFileKind::Rows), rowsBefore);
    EXPECT_EQ(m.GetRowsFile()->DirtyCount(), 0);
    EXPECT_EQ(m.GetIndexFile()->DirtyCount(), 0);
    EXPECT_EQ(m.GetRowCount(), 1);
    EXPECT_EQ(m.GetLastRowNumber(), 1);
    for (Int32 i = 0; i < 2; ++i) EXPECT_EQ(m.IndexNavigator(i).GetRowCount(), 1) << i;
    EXPECT_FALSE(m.IsRowLocked(added.number, true));
    EXPECT_FALSE(RowByteLocked(m, added.number));
    ExpectOutOfTransaction(m);
    // The block the rolled-back row took is handed out again.
    EXPECT_EQ(InsertRow(m, {4}).number, added.number);

    m.EmptyTable(true);
    m.Close(true, true, true);
  }
}

TEST_F(TableManagerTransactionTest, FlushWritesOutAndReleasesHeldRowsButKeepsTheTransaction) {
  TQLXTableManager& m = Open();
  const Int32 rowsBefore = Flushes(TQLXTableFileKind::Rows);
  const Int32 indexBefore = IndexFlushes();
  m.BeginTableTransaction();
  const StoredRow first = InsertRow(m, {1});
  const StoredRow second = InsertRow(m, {2});

  m.FlushTableTransaction();
  EXPECT_EQ(Flushes(TQLXTableFileKind::Rows), rowsBefore + 1);
  EXPECT_EQ(IndexFlushes(), indexBefore + 1);
  for (const StoredRow& row : {first, second}) {
    EXPECT_FALSE(m.IsRowLocked(row.number, true)) << row.number;
    EXPECT_FALSE(RowByteLocked(m, row.number)) << row.number;
  }
  EXPECT_TRUE(m.InTableTransaction());
  EXPECT_TRUE(table->HoldsLock(TQLXConfigLockType::Transaction));
  EXPECT_EQ(m.GetRowsFile()->Mode(), TQLXTableFileMode::Transaction);

  // Later writes are held and deferred again; what the flush wrote stays
  // through the rollback, which rereads the header the flush left.
  const StoredRow third = InsertRow(m, {3});
  EXPECT_TRUE(m.IsRowLocked(third.number, true));
  EXPECT_EQ(Flushes(TQLXTableFileKind::Rows), rowsBefore + 1);
  m.RollbackTableTransaction();
  EXPECT_EQ(m.GetRowCount(), 2);
  ExpectOutOfTransaction(m);
  m.Close(true, true, true);
}

TEST_F(TableManagerTransactionTest, FailedStartLeavesNoFileInTransactionMode) {
  TQLXTableManager& m = Open();
  // A shared file synchronises as it starts: the index file's header read
  // (the second file's) fails.
  files.plan.failReadAt = files.plan.reads + 2;
  EXPECT_THROW(m.BeginTableTransaction(), EQLXException);
  files.plan.failReadAt = 0;
  ExpectOutOfTransaction(m);
  EXPECT_FALSE(m.KeepOpen());
  // The table works as before.
  InsertRow(m, {1});
  EXPECT_EQ(m.GetRowCount(), 1);
  m.Close(true, true, true);
}

TEST_F(TableManagerTransactionTest, FailedFlushDropsEveryFilesUnwrittenChanges) {
  TQLXTableManager& m = Open();
  InsertRow(m, {1});
  {
    TQLXObjectLock write(m, TQLXConfigLockType::Write);
    AppendRow(m, 2);
    ASSERT_GT(m.GetRowsFile()->DirtyCount(), 0);
    files.plan.failWriteAt = files.plan.writes + 1;
    EXPECT_THROW(m.FlushBuffers(false), EQLXException);
    files.plan.failWriteAt = 0;
  }
  EXPECT_EQ(m.GetRowsFile()->DirtyCount(), 0);
  EXPECT_EQ(m.GetRowCount(), 1);
  m.Close(true, true, true);
}

// The rows header went out and then the index file's write failed: the
// files may disagree, so the flag stays set for every later write of this
// open, and the next open asks for a repair.
TEST_F(TableManagerTransactionTest, AFailedWriteInsideTheBracketLeavesTheTableToRepair) {
  TQLXTableManager& m = Open();
  InsertRow(m, {1});
  files.plan.failWriteAt = files.plan.writes + 2;
  EXPECT_ANY_THROW(InsertRow(m, {2}));
  files.plan.failWriteAt = 0;
  InsertRow(m, {3});
  EXPECT_EQ(files.Contents(FileName(TQLXTableFileKind::Rows))[table_header::WRITE_IN_PROGRESS], 1);
  m.Close(true, true, true);
  const auto [code, message] = ErrorOf([&] { Open(); });
  EXPECT_EQ(code, ecMetadata);
  EXPECT_EQ(message,
            "There is an error in the metadata for the table T (A write operation did not "
            "complete and a repair is required)");
}

}  // namespace
}  // namespace qlx::testing
