// Row locks of the table manager between two sessions of one process: each
// session has its own catalog, host and manager over the same files, so they
// meet only in the rows file's row locks and the database's lock file.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "child_process.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "rowlock_session.h"

namespace qlx::testing {
namespace {

class RowLocks : public ::testing::Test {
 protected:
  RowLocks()
      : a(files, folder.Path(), true), b(files, folder.Path(), false) {}

  // The engine error code LockForWrite raises, 0 when it does not.
  static Int32 LockError(RowLockSession& session, TQLXHandleObject& cursor,
                         const RowLockSession::Row& row, bool checkAlways) {
    try {
      session.LockForWrite(cursor, row, checkAlways);
    } catch (const EQLXException& e) {
      return e.ErrorCode();
    }
    return 0;
  }

  TempFolder folder;
  RowLockOSFileManager files;
  RowLockSession a;
  RowLockSession b;
  TQLXHandleObject cursor1;
  TQLXHandleObject cursor2;
  SleepCounter counter;
};

TEST_F(RowLocks, BusyRowFailsAfterRetryCountPlusOneTriesSleepingBetween) {
  const RowLockSession::Row row = a.Insert(1);
  ASSERT_TRUE(a.LockForWrite(cursor1, row, false));
  struct Case {
    Int32 retryCount;
    Int32 sleeps;
  };
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{3, 3}}) {
    SCOPED_TRACE(c.retryCount);
    b.Host().settings.RecordLockRetryCount = c.retryCount;
    counter.sleeps = 0;
    try {
      b.LockForWrite(cursor2, row, false);
      FAIL() << "a busy row was locked";
    } catch (const EQLXException& e) {
      EXPECT_EQ(e.ErrorCode(), ecCannotLockRow);
      EXPECT_EQ(e.ErrorMsg(), "Cannot lock the row in the table T");
    }
    EXPECT_EQ(counter.sleeps, c.sleeps);
    EXPECT_FALSE(b.Manager().IsRowLocked(row.number, true));
  }
  // Once released the row is free at the first try.
  a.Manager().UnlockRow(row.number);
  counter.sleeps = 0;
  EXPECT_TRUE(b.LockForWrite(cursor2, row, false));
  EXPECT_EQ(counter.sleeps, 0);
}

TEST_F(RowLocks, SameCursorGetsFalseAnotherCursorGets1005AtOnce) {
  a.Host().settings.RecordLockRetryCount = 5;
  const RowLockSession::Row row = a.Insert(1);
  EXPECT_TRUE(a.LockForWrite(cursor1, row, false));
  EXPECT_FALSE(a.LockForWrite(cursor1, row, false));
  try {
    a.LockForWrite(cursor2, row, false);
    FAIL() << "a second cursor locked the row";
  } catch (const EQLXException& e) {
    EXPECT_EQ(e.ErrorCode(), ecCannotLockRow);
    EXPECT_EQ(e.ErrorMsg(), "Cannot lock the row in the table T");
  }
  EXPECT_EQ(counter.sleeps, 0);  // no waiting for ourselves
  // Releasing one cursor's rows leaves the others' alone.
  const RowLockSession::Row other = a.Insert(2);
  ASSERT_TRUE(a.LockForWrite(cursor2, other, false));
  a.Manager().UnlockAllRows(&cursor1);
  EXPECT_FALSE(a.Manager().IsRowLocked(row.number, false));
  EXPECT_TRUE(a.Manager().IsRowLocked(other.number, false));
  EXPECT_EQ(LockError(b, cursor1, other, false), ecCannotLockRow);
  EXPECT_EQ(LockError(b, cursor1, row, false), 0);
}

TEST_F(RowLocks, ReusedSlotIsDeletedNotModified) {
  const RowLockSession::Row old = a.Insert(1);
  a.Delete(old);
  const RowLockSession::Row reused = a.Insert(2);
  ASSERT_EQ(reused.number, old.number);
  b.Host().settings.RecordChangeDetection = true;
  for (const bool checkAlways : {false, true}) {
    SCOPED_TRACE(checkAlways);
    EXPECT_EQ(LockError(b, cursor1, old, checkAlways), ecRowDeleted);
    // The lock the check took is given back.
    EXPECT_FALSE(b.Manager().IsRowLocked(old.number, true));
    EXPECT_EQ(LockError(a, cursor2, reused, checkAlways), 0);
    a.Manager().UnlockRow(reused.number);
  }
  // A row number past the end is a deleted row too.
  const RowLockSession::Row beyond{99, old.version, old.updateCount};
  EXPECT_EQ(LockError(b, cursor1, beyond, false), ecRowDeleted);
}

TEST_F(RowLocks, ChangedUpdateCounterIsModifiedForDeleteAlwaysForUpdateOnlyWithDetection) {
  struct Case {
    bool checkAlways;  // true: a delete
    bool changeDetection;
    Int32 error;
  };
  for (const Case c : {Case{true, false, ecRowModified}, Case{true, true, ecRowModified},
                       Case{false, false, 0}, Case{false, true, ecRowModified}}) {
    SCOPED_TRACE(std::to_string(c.checkAlways) + " " + std::to_string(c.changeDetection));
    const RowLockSession::Row cached = b.Insert(1);
    a.Update(cached, 2);  // another session changes it meanwhile
    b.Host().settings.RecordChangeDetection = c.changeDetection;
    EXPECT_EQ(LockError(b, cursor1, cached, c.checkAlways), c.error);
    EXPECT_EQ(b.Manager().IsRowLocked(cached.number, false), c.error == 0);
    b.Manager().UnlockAllRows(nullptr);
  }
}

TEST_F(RowLocks, InATransactionHeldRowsStayLockedUntilCommit) {
  const RowLockSession::Row updated = a.Insert(1);
  const RowLockSession::Row unheld = a.Insert(2);
  a.Manager().BeginTableTransaction();
  ASSERT_TRUE(a.LockForWrite(cursor1, updated, false));
  a.Update(updated, 10);
  a.Manager().UnlockRow(updated.number);
  ASSERT_TRUE(a.Manager().LockRowForWrite(&cursor1, unheld.number, unheld.version,
                                          unheld.updateCount, false, false, false));
  a.Manager().UnlockRow(unheld.number);
  const RowLockSession::Row inserted = a.Insert(3);

  // The row unlocked without the hold flag is free at once; the updated and
  // the inserted one stay locked to the other session.
  EXPECT_EQ(LockError(b, cursor2, unheld, false), 0);
  b.Manager().UnlockRow(unheld.number);
  EXPECT_TRUE(a.Manager().IsRowLocked(updated.number, true));
  EXPECT_FALSE(a.Manager().IsRowLocked(updated.number, false));
  EXPECT_EQ(LockError(b, cursor2, updated, false), ecCannotLockRow);
  EXPECT_EQ(LockError(b, cursor2, inserted, false), ecCannotLockRow);
  // A cursor's own release inside the transaction does not end the hold.
  a.Manager().UnlockAllRows(&cursor1);
  EXPECT_EQ(LockError(b, cursor2, updated, false), ecCannotLockRow);
  // The holder takes its held row back without a second physical lock.
  EXPECT_TRUE(a.Manager().LockRowForWrite(&cursor2, updated.number, updated.version,
                                          updated.updateCount + 1, false, false, true));
  a.Manager().UnlockRow(updated.number);

  a.Manager().CommitTableTransaction();
  EXPECT_FALSE(a.Manager().IsRowLocked(updated.number, true));
  RowLockSession::Row now = updated;
  now.updateCount = updated.updateCount + 1;
  EXPECT_EQ(LockError(b, cursor2, now, false), 0);
  EXPECT_EQ(LockError(b, cursor2, inserted, false), 0);
}

TEST_F(RowLocks, UnlockingARowNotLockedIs1006AndMovedRowIs1010) {
  const RowLockSession::Row row = a.Insert(1);
  try {
    a.Manager().UnlockRow(row.number);
    FAIL() << "an unlocked row was unlocked";
  } catch (const EQLXException& e) {
    EXPECT_EQ(e.ErrorCode(), ecCannotUnlockRow);
  }
  ASSERT_TRUE(a.LockForWrite(cursor1, row, false));
  a.Manager().ReleaseRowIfMoved(row.number, row.number);
  EXPECT_TRUE(a.Manager().IsRowLocked(row.number, false));
  try {
    a.Manager().ReleaseRowIfMoved(row.number, row.number + 1);
    FAIL() << "a moved row stayed";
  } catch (const EQLXException& e) {
    EXPECT_EQ(e.ErrorCode(), ecRowNotVisible);
  }
  EXPECT_FALSE(a.Manager().IsRowLocked(row.number, false));
  EXPECT_EQ(LockError(b, cursor2, row, false), 0);
}

TEST_F(RowLocks, WritesToRowsPastTheEndAre1007AndTouchNoOtherRow) {
  const RowLockSession::Row first = a.Insert(1);
  // b's insert is the only other row; a has not looked since.
  const RowLockSession::Row second = b.Insert(2);
  Int32 updateCount = 0;
  TQLXRowsetRowValues& values = a.Manager().RowsetNavigator().CurrentValues();
  a.StandOn(first);
  for (const Int32 number : {second.number + 1, 0}) {
    SCOPED_TRACE(number);
    try {
      a.Manager().UpdateRow(values, number, first.version, updateCount);
      FAIL() << "a row past the end was written";
    } catch (const EQLXException& e) {
      EXPECT_EQ(e.ErrorCode(), ecRowDeleted);
    }
  }
  // a, though it had not seen b's row, updates that one and not its last known.
  EXPECT_EQ(a.Update(second, 20), second.updateCount + 1);
  a.StandOn(first);
  EXPECT_EQ(a.Manager().RowsetNavigator().CurrentValues()[1].GetAsInteger(), 1);
}

TEST_F(RowLocks, HeldExclusivelyTakesNoRowLocks) {
  const RowLockSession::Row row = a.Insert(1);
  b.Manager().Close(true, true, true);
  a.Manager().Close(true, true, true);
  ASSERT_TRUE(a.Manager().LockObject(TQLXConfigLockType::Exclusive));
  a.Manager().Open(true);
  EXPECT_TRUE(a.LockForWrite(cursor1, row, false));
  EXPECT_TRUE(a.LockForWrite(cursor2, row, false));
  EXPECT_FALSE(a.Manager().IsRowLocked(row.number, true));
  a.Manager().UnlockRow(row.number);
}

}  // namespace
}  // namespace qlx::testing
