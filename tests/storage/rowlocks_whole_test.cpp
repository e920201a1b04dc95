// A statement over many rows locks every row's byte in one call when nobody
// else holds a row: its rows then take no lock calls of their own. Two
// sessions of one process over the same files meet in the rows file's locks
// as two programs would; the lock calls of the first are counted.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxosfilemgr.h"
#include "rowlock_session.h"

namespace qlx::testing {
namespace {

// Counts every lock and unlock call of its files, and their writes.
class LockCountingFiles : public RowLockOSFileManager {
 public:
  std::unique_ptr<TQLXFile> NewFile() override { return std::make_unique<File>(this); }
  Int32 calls = 0;
  Int32 writes = 0;

 private:
  class File : public TQLXOSFile {
   public:
    explicit File(LockCountingFiles* files) : TQLXOSFile(files), files_(*files) {}
    bool LockRange(TQLXLockRange range) override {
      ++files_.calls;
      return TQLXOSFile::LockRange(range);
    }
    bool UnlockRange(TQLXLockRange range) override {
      ++files_.calls;
      return TQLXOSFile::UnlockRange(range);
    }
    bool UnlockWithin(TQLXLockRange range) override {
      ++files_.calls;
      return TQLXOSFile::UnlockWithin(range);
    }
    bool NarrowLock(TQLXLockRange whole, const std::vector<TQLXLockRange>& keep) override {
      ++files_.calls;
      return TQLXOSFile::NarrowLock(whole, keep);
    }
    Int32 Write(const void* buffer, Int32 count) override {
      ++files_.writes;
      return TQLXOSFile::Write(buffer, count);
    }

   private:
    LockCountingFiles& files_;
  };
};

class WholeRowLocks : public ::testing::Test {
 protected:
  WholeRowLocks() : a(counted, folder.Path(), true), b(files, folder.Path(), false) {}

  std::vector<RowLockSession::Row> InsertRows(Int32 count) {
    std::vector<RowLockSession::Row> rows;
    a.Manager().BeginTableTransaction();
    for (Int32 i = 0; i < count; ++i) rows.push_back(a.Insert(i));
    a.Manager().CommitTableTransaction();
    return rows;
  }

  // The lock calls of an UPDATE statement over rows.
  Int32 UpdateEveryRow(std::vector<RowLockSession::Row>& rows, Int32 n) {
    counted.calls = 0;
    a.UpdateAsStatement(cursor, rows, n);
    return counted.calls;
  }

  static Int32 LockError(RowLockSession& session, TQLXHandleObject& owner,
                         const RowLockSession::Row& row) {
    try {
      session.LockForWrite(owner, row, false);
    } catch (const EQLXException& e) {
      return e.ErrorCode();
    }
    return 0;
  }

  TempFolder folder;
  LockCountingFiles counted;
  RowLockOSFileManager files;
  RowLockSession a;
  RowLockSession b;
  TQLXHandleObject cursor;
  TQLXHandleObject other;
  SleepCounter sleeps;
};

TEST_F(WholeRowLocks, AStatementAloneMakesAConstantNumberOfLockCalls) {
  std::vector<RowLockSession::Row> small = InsertRows(2500);
  std::vector<RowLockSession::Row> large = InsertRows(10000);
  const Int32 atN = UpdateEveryRow(small, 1);
  const Int32 at4N = UpdateEveryRow(large, 2);
  EXPECT_EQ(atN, at4N);
  // The range and its release, the table's transaction and write locks.
  EXPECT_LE(atN, 8);
  // Every row is free to the other session afterwards.
  for (const RowLockSession::Row& row : large) {
    ASSERT_EQ(LockError(b, other, row), 0) << row.number;
    b.Manager().UnlockRow(row.number);
  }
}

// A row written outside a transaction: the table's transaction and write
// locks, and the writes of the commit protocol, no more. The rows file's
// flag goes on before any block and off after the last; the index file,
// inside that bracket, writes its block and then its header once.
TEST_F(WholeRowLocks, ARowWrittenAloneMakesOnlyTheCallsOfTheCommitProtocol) {
  InsertRows(10);
  counted.calls = 0;
  counted.writes = 0;
  a.Insert(99);
  EXPECT_EQ(counted.calls, 4);
  EXPECT_EQ(counted.writes, 5);
  // A second session reads both headers anew: they carry the new state.
  b.Manager().SynchronizeAll();
  EXPECT_EQ(b.Manager().GetRowCount(), 11);
  EXPECT_EQ(b.Manager().IndexNavigator(0).GetRowCount(), 11);
}

TEST_F(WholeRowLocks, WithARowLockedElsewhereEachRowLocksAsBefore) {
  std::vector<RowLockSession::Row> small = InsertRows(100);
  std::vector<RowLockSession::Row> large = InsertRows(400);
  // The other session holds a row the statement does not touch.
  const RowLockSession::Row apart = InsertRows(1)[0];
  ASSERT_TRUE(b.LockForWrite(other, apart, false));
  const Int32 atN = UpdateEveryRow(small, 1);
  const Int32 at4N = UpdateEveryRow(large, 2);
  EXPECT_GE(at4N - atN, 300);
}

TEST_F(WholeRowLocks, ARowLockedElsewhereStopsTheStatementWith1005AfterTheRetries) {
  std::vector<RowLockSession::Row> rows = InsertRows(50);
  ASSERT_TRUE(b.LockForWrite(other, rows[20], false));
  a.Host().settings.RecordLockRetryCount = 2;
  try {
    std::vector<RowLockSession::Row> attempt = rows;
    UpdateEveryRow(attempt, 7);
    FAIL() << "the statement passed a row the other session holds";
  } catch (const EQLXException& e) {
    EXPECT_EQ(e.ErrorCode(), ecCannotLockRow);
  }
  EXPECT_EQ(sleeps.sleeps, 2);
  // Nothing of the statement stays locked.
  for (Int32 i = 0; i < 50; ++i) EXPECT_FALSE(a.Manager().IsRowLocked(rows[i].number, true)) << i;
  b.Manager().UnlockRow(rows[20].number);
}

// ----- A DELETE statement's run of deletes ------------------------------------------------

// The lock calls and privilege checks of a DELETE statement over rows.
struct DeleteWork {
  Int32 lockCalls = 0;
  std::size_t privilegeChecks = 0;
};

// Alone on the table, a DELETE's rows take no lock and no privilege check of
// their own: the statement checks once and makes its bracket's lock calls,
// however many rows it deletes.
TEST_F(WholeRowLocks, AStatementsDeletesCheckTheirRightsOnceAndTakeNoRowLocks) {
  const std::vector<RowLockSession::Row> small = InsertRows(500);
  const std::vector<RowLockSession::Row> large = InsertRows(2000);
  const auto deleteRows = [&](const std::vector<RowLockSession::Row>& rows) {
    counted.calls = 0;
    a.Host().privilegeChecks.clear();
    a.DeleteAsStatement(cursor, rows);
    return DeleteWork{counted.calls, a.Host().privilegeChecks.size()};
  };
  const DeleteWork atN = deleteRows(small);
  const DeleteWork at4N = deleteRows(large);
  EXPECT_EQ(atN.privilegeChecks, 1u);
  EXPECT_EQ(at4N.privilegeChecks, 1u);
  EXPECT_EQ(atN.lockCalls, at4N.lockCalls);
  EXPECT_LE(atN.lockCalls, 8);
  EXPECT_EQ(a.Manager().GetRowCount(), 0);
  EXPECT_EQ(a.Manager().IndexNavigator(0).GetRowCount(), 0);
}

// The rights are still checked before the first row goes: a refusal stops
// the statement with nothing deleted.
TEST_F(WholeRowLocks, AStatementsDeletesRefusedTheirPrivilegeDeleteNothing) {
  const std::vector<RowLockSession::Row> rows = InsertRows(20);
  a.Host().onCheckPrivilege = [](TQLXPrivilegedConfigObject&, Int32, const std::string&) {
    throw EQLXException(ecNoPrivilege, "no DELETE privilege");
  };
  EXPECT_THROW(a.DeleteAsStatement(cursor, rows), EQLXException);
  a.Host().onCheckPrivilege = nullptr;
  EXPECT_EQ(a.Manager().GetRowCount(), 20);
}

// With a row held by another session each row locks as before: a row that
// session holds stops the statement with 1005 and the rows deleted before it
// come back; the others go, each with its own lock calls.
TEST_F(WholeRowLocks, WithARowLockedElsewhereADeleteStatementLocksEachRow) {
  const std::vector<RowLockSession::Row> rows = InsertRows(400);
  ASSERT_TRUE(b.LockForWrite(other, rows[200], false));
  try {
    a.DeleteAsStatement(cursor, rows);
    FAIL() << "the statement deleted a row the other session holds";
  } catch (const EQLXException& e) {
    EXPECT_EQ(e.ErrorCode(), ecCannotLockRow);
  }
  EXPECT_EQ(a.Manager().GetRowCount(), 400);
  for (Int32 i = 0; i < 400; i += 50) EXPECT_FALSE(a.Manager().IsRowLocked(rows[i].number, true));
  const std::vector<RowLockSession::Row> first(rows.begin(), rows.begin() + 100);
  counted.calls = 0;
  a.DeleteAsStatement(cursor, first);
  EXPECT_GE(counted.calls, 100);
  EXPECT_EQ(a.Manager().GetRowCount(), 300);
  b.Manager().UnlockRow(rows[200].number);
}

TEST_F(WholeRowLocks, WhileHeldOthersCannotLockAnyRowAndItsEndKeepsTheTransactionsRows) {
  std::vector<RowLockSession::Row> rows = InsertRows(10);
  TQLXTableManager& manager = a.Manager();
  manager.BeginTableTransaction();
  manager.BeginRowsLockedWhole(TQLXWholeRowsEnd::Anywhere);
  // The other session meets the whole range, even on a row not touched.
  EXPECT_EQ(LockError(b, other, rows[9]), ecCannotLockRow);
  for (Int32 i = 2; i <= 4; ++i) {
    a.LockForWrite(cursor, rows[i], false);
    rows[i].updateCount = a.Update(rows[i], 9);
    manager.UnlockRow(rows[i].number);
  }
  // A cursor's own lock, beyond the transaction.
  ASSERT_TRUE(manager.LockRowForWrite(&cursor, rows[7].number, rows[7].version,
                                      rows[7].updateCount, false, false, false));
  // The statement ends inside the transaction: its rows stay locked byte by
  // byte, the rest is free.
  manager.EndRowsLockedWhole();
  for (Int32 i = 0; i < 10; ++i) {
    const bool locked = (i >= 2 && i <= 4) || i == 7;
    EXPECT_EQ(LockError(b, other, rows[i]), locked ? ecCannotLockRow : 0) << i;
    if (!locked) b.Manager().UnlockRow(rows[i].number);
  }
  manager.CommitTableTransaction();
  for (Int32 i = 2; i <= 4; ++i) {
    EXPECT_EQ(LockError(b, other, rows[i]), 0) << i;
    b.Manager().UnlockRow(rows[i].number);
  }
  EXPECT_EQ(LockError(b, other, rows[7]), ecCannotLockRow);
  manager.UnlockRow(rows[7].number);
  EXPECT_EQ(LockError(b, other, rows[7]), 0);
}

// A statement whose table transaction ends before its lock over every row
// keeps no entry for the rows it let go with the hold flag: the whole lock
// covers them until the transaction's end lets them go anyway.
TEST_F(WholeRowLocks, RowsLetGoBeforeTheTransactionEndsKeepNoEntryYetStayCovered) {
  std::vector<RowLockSession::Row> rows = InsertRows(10);
  TQLXTableManager& manager = a.Manager();
  manager.BeginTableTransaction();
  manager.BeginRowsLockedWhole(TQLXWholeRowsEnd::AfterTableTransaction);
  for (Int32 i = 2; i <= 4; ++i) {
    a.LockForWrite(cursor, rows[i], false);
    rows[i].updateCount = a.Update(rows[i], 9);
    manager.UnlockRow(rows[i].number);
  }
  EXPECT_EQ(manager.HeldRowLocks().Bitmap().Count(), 0);
  EXPECT_EQ(manager.RowLocks().Bitmap().Count(), 0);
  for (Int32 i = 2; i <= 4; ++i) EXPECT_EQ(LockError(b, other, rows[i]), ecCannotLockRow) << i;
  // This session may lock such a row again, and let it go.
  ASSERT_TRUE(a.LockForWrite(cursor, rows[3], false));
  manager.UnlockRow(rows[3].number);
  manager.CommitTableTransaction();
  manager.EndRowsLockedWhole();
  for (const RowLockSession::Row& row : rows) {
    ASSERT_EQ(LockError(b, other, row), 0) << row.number;
    b.Manager().UnlockRow(row.number);
  }
}

// ----- The statement savepoint ----------------------------------------------------------

// Block copies the savepoints of the table's files took so far.
UInt64 SavepointImages(TQLXTableManager& manager) {
  return manager.GetRowsFile()->Statistics().SavepointImages +
         manager.GetIndexFile()->Statistics().SavepointImages;
}

// Inside a transaction whose earlier statement left the index pages dirty,
// a statement deleting rows copies each page it touches once, not once per
// row; without the statement savepoint every row copies its leaf again.
TEST_F(WholeRowLocks, SavepointImagesOfAStatementGrowWithItsPagesNotItsRows) {
  std::vector<RowLockSession::Row> rows = InsertRows(1000);
  TQLXTableManager& manager = a.Manager();
  // The images of a statement deleting rows[first, first + count).
  auto deleteRows = [&](std::size_t first, std::size_t count, bool statement) {
    const UInt64 before = SavepointImages(manager);
    if (statement) manager.BeginStatementSavepoint();
    for (std::size_t i = first; i < first + count; ++i) a.Delete(rows[i]);
    if (statement) manager.EndStatementSavepoint(TQLXStatementEnd::Kept);
    return SavepointImages(manager) - before;
  };
  manager.BeginTableTransaction();
  // The first statement dirties the pages the next ones touch.
  deleteRows(0, 10, true);
  const UInt64 atN = deleteRows(10, 50, true);
  const UInt64 at4N = deleteRows(60, 200, true);
  const UInt64 perRow = deleteRows(260, 200, false);
  manager.CommitTableTransaction();
  EXPECT_LE(at4N, atN + 4);
  EXPECT_LT(at4N, 20u);
  EXPECT_GT(perRow, 150u);
  EXPECT_EQ(manager.GetRowCount(), 1000 - 460);
}

// A failed row inside the statement undoes the whole statement, and only it:
// the transaction's earlier rows stay.
TEST_F(WholeRowLocks, AFailedRowUndoesItsStatementBackToItsStart) {
  std::vector<RowLockSession::Row> rows = InsertRows(20);
  TQLXTableManager& manager = a.Manager();
  manager.BeginTableTransaction();
  a.Delete(rows[0]);
  manager.BeginStatementSavepoint();
  for (std::size_t i = 1; i < 10; ++i) a.Delete(rows[i]);
  // A row id in use: the operation fails inside.
  EXPECT_THROW(a.InsertWithRowId(15, 99), EQLXException);
  EXPECT_FALSE(manager.InStatementSavepoint());
  manager.EndStatementSavepoint(TQLXStatementEnd::Kept);
  manager.CommitTableTransaction();
  EXPECT_EQ(manager.GetRowCount(), 19);
}

}  // namespace
}  // namespace qlx::testing
