// Row locks of the table manager between two sessions of one process: each
// session has its own catalog, host and manager over the same files, so they
// meet only in the rows file's row locks and the database's lock file.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "rowlock_session.h"
#include "tablemgr_fixture.h"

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

TEST_F(RowLocks, CommitReleasesARunOfInsertedRowsButNotACursorsRowBesideIt) {
  const RowLockSession::Row kept = a.Insert(1);
  ASSERT_TRUE(a.LockForWrite(cursor1, kept, false));
  a.Manager().BeginTableTransaction();
  std::vector<RowLockSession::Row> inserted;
  for (Int32 id = 2; id <= 5; ++id) inserted.push_back(a.Insert(id));
  for (const RowLockSession::Row& row : inserted) {
    EXPECT_EQ(LockError(b, cursor2, row, false), ecCannotLockRow) << row.number;
  }
  a.Manager().CommitTableTransaction();
  for (const RowLockSession::Row& row : inserted) {
    EXPECT_FALSE(a.Manager().IsRowLocked(row.number, true));
    EXPECT_EQ(LockError(b, cursor2, row, false), 0) << row.number;
  }
  EXPECT_EQ(LockError(b, cursor2, kept, false), ecCannotLockRow);
  a.Manager().UnlockRow(kept.number);  // its own lock, still there to release
  EXPECT_EQ(LockError(b, cursor2, kept, false), 0);
}

// Appended rows lock the bytes of the rows after them in one call; the commit
// must free every one of those bytes, yet keep a cursor's lock on an inserted
// row, and a later row of the other session must be free to lock.
TEST_F(RowLocks, CommitFreesTheBytesLockedAheadButKeepsACursorsInsertedRow) {
  a.Insert(1);
  a.Manager().BeginTableTransaction();
  std::vector<RowLockSession::Row> inserted;
  for (Int32 id = 2; id <= 4; ++id) inserted.push_back(a.Insert(id));
  const RowLockSession::Row& cursorRow = inserted[1];
  ASSERT_TRUE(a.Manager().LockRowForWrite(&cursor1, cursorRow.number, cursorRow.version,
                                          cursorRow.updateCount, false, false, false));
  for (const RowLockSession::Row& row : inserted) {
    EXPECT_EQ(LockError(b, cursor2, row, false), ecCannotLockRow) << row.number;
  }
  a.Manager().CommitTableTransaction();

  EXPECT_EQ(LockError(b, cursor2, inserted[0], false), 0);
  EXPECT_EQ(LockError(b, cursor2, inserted[2], false), 0);
  EXPECT_EQ(LockError(b, cursor2, cursorRow, false), ecCannotLockRow);
  // Rows past the transaction's last one: the other session's own insert.
  b.Manager().BeginTableTransaction();
  const RowLockSession::Row later = b.Insert(5);
  b.Manager().CommitTableTransaction();
  EXPECT_EQ(later.number, inserted[2].number + 1);
  EXPECT_EQ(LockError(b, cursor2, later, false), 0);
  // The cursor's lock is a byte of its own again, released as any other.
  a.Manager().UnlockRow(cursorRow.number);
  EXPECT_EQ(LockError(b, cursor2, cursorRow, false), 0);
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

// Every change check of b's first lands just after a write of a: without
// the read lock held, each move onto the row would find the table changed
// again and start over for as long as a keeps writing.
TEST_F(RowLocks, AMoveStartsOverOnceThoughAnotherSessionWritesBeforeEveryCheck) {
  const RowLockSession::Row row = a.Insert(1);
  b.Manager().HasChanged(false);  // b learns of the row but has not read it
  constexpr Int32 kWriteLimit = 20;  // ends the writes if the move keeps starting over
  Int32 writes = 0;
  Int32 refused = 0;
  b.Host().onRefreshSystemTable = [&](TQLXTableManager&, TQLXRefreshAsk) {
    if (writes + refused >= kWriteLimit) return false;
    try {
      a.Insert(100 + writes);
      ++writes;
    } catch (const EQLXException&) {
      ++refused;  // b holds the read lock: a cannot write now
    }
    return false;
  };
  b.Manager().GotoRow(row.number);
  b.Host().onRefreshSystemTable = nullptr;
  EXPECT_EQ(b.Manager().RowsetNavigator().GetCurrentRow(), row.number);
  EXPECT_EQ(b.Manager().RowsetNavigator().CurrentValues()[1].GetAsInteger(), 1);
  EXPECT_LE(writes, 2);
  EXPECT_GE(refused, 1);
}

// The set of inserted rows against a plain set: rows added in rising order
// (a bulk insert), out of order (freed slots taken again), and removed from
// the middle, the ends and single-row runs.
TEST(RowRuns, AgreesWithASetOfRows) {
  TQLXRowRuns runs;
  std::set<Int32> model;
  std::mt19937 random(7);
  for (Int32 step = 0; step < 4000; ++step) {
    const Int32 row = step < 200 ? step + 1 : static_cast<Int32>(random() % 300) + 1;
    if (step >= 200 && random() % 3 == 0) {
      runs.Remove(row);
      model.erase(row);
    } else {
      runs.Add(row);
      model.insert(row);
    }
    if (step % 50 != 0) continue;
    std::vector<Int32> rows;
    runs.AppendRows(rows);
    ASSERT_EQ(rows, std::vector<Int32>(model.begin(), model.end())) << step;
    for (Int32 r = 0; r <= 301; ++r) ASSERT_EQ(runs.Holds(r), model.count(r) == 1) << step << " " << r;
  }
}

// The rows a transaction appends are held without a record each; they stay
// held whatever else the transaction does with them: a cursor taking one and
// letting it go, one deleted and its slot taken by a new row. The commit
// frees them all.
TEST_F(RowLocks, InsertedRowsStayHeldThroughTheTransactionsOtherLocks) {
  a.Insert(1);
  TQLXTableManager& manager = a.Manager();
  manager.BeginTableTransaction();
  std::vector<RowLockSession::Row> rows;
  for (Int32 id = 2; id <= 7; ++id) rows.push_back(a.Insert(id));
  ASSERT_TRUE(a.LockForWrite(cursor1, rows[1], false));
  manager.UnlockRow(rows[1].number);
  ASSERT_TRUE(a.LockForWrite(cursor1, rows[3], true));
  a.Delete(rows[3]);
  manager.UnlockRow(rows[3].number);
  rows[3] = a.Insert(8);
  for (const RowLockSession::Row& row : rows) {
    EXPECT_TRUE(manager.IsRowLocked(row.number, true)) << row.number;
    EXPECT_EQ(LockError(b, cursor2, row, false), ecCannotLockRow) << row.number;
  }
  manager.CommitTableTransaction();
  // Nothing of the last transaction is held in the next.
  manager.BeginTableTransaction();
  for (const RowLockSession::Row& row : rows) {
    EXPECT_FALSE(manager.IsRowLocked(row.number, true)) << row.number;
    EXPECT_EQ(LockError(b, cursor2, row, false), 0) << row.number;
    b.Manager().UnlockRow(row.number);
  }
  manager.CommitTableTransaction();
}

// A transaction's appended rows take the bytes of the rows after them a range
// at a time; the rows inside a range are only noted. Every row must still be
// held across the ranges' edges, including the slot a failed insert gave back
// and the next row took, and every one must be free after the commit.
TEST_F(RowLocks, AppendedRowsAcrossTheRangesLockedAheadAreHeldUntilTheCommit) {
  a.Insert(1);
  TQLXTableManager& manager = a.Manager();
  manager.BeginTableTransaction();
  std::vector<RowLockSession::Row> rows;
  for (Int32 id = 2; id <= 600; ++id) {
    // A row id in use: the operation fails inside, after its slot was taken.
    if (id == 300) {
      EXPECT_THROW(a.InsertWithRowId(1, id), EQLXException);
    }
    rows.push_back(a.Insert(id));
  }
  for (std::size_t i = 1; i < rows.size(); ++i)
    ASSERT_EQ(rows[i].number, rows[i - 1].number + 1) << "the failed insert left a gap";
  for (const RowLockSession::Row& row : rows) {
    ASSERT_TRUE(manager.IsRowLocked(row.number, true)) << row.number;
    ASSERT_EQ(LockError(b, cursor2, row, false), ecCannotLockRow) << row.number;
  }
  manager.CommitTableTransaction();
  for (const RowLockSession::Row& row : rows) {
    ASSERT_FALSE(manager.IsRowLocked(row.number, true)) << row.number;
    ASSERT_EQ(LockError(b, cursor2, row, false), 0) << row.number;
    b.Manager().UnlockRow(row.number);
  }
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

// A reopen takes the lock sets the close emptied: nothing of the last open's
// locks may stay in them.
TEST_F(RowLocks, AReopenedTableHoldsNoLockOfItsLastOpen) {
  const RowLockSession::Row row = a.Insert(1);
  ASSERT_TRUE(a.LockForWrite(cursor1, row, false));
  a.Manager().Close(true, true, true);
  a.Manager().Open(true);
  EXPECT_FALSE(a.Manager().IsRowLocked(row.number, false));
  EXPECT_TRUE(a.LockForWrite(cursor2, row, false));
  EXPECT_EQ(LockError(b, cursor1, row, false), ecCannotLockRow);
  a.Manager().UnlockRow(row.number);
  EXPECT_EQ(LockError(b, cursor1, row, false), 0);
}

}  // namespace
}  // namespace qlx::testing

// ---------------------------------------------------------------------------
// What the row writes carry besides the row: DEFAULT values, BLOB values and
// published-updates log entries, compressed or not.

namespace qlx::testing {
namespace {

// "R" (row id, Integer "D" DEFAULT 7, BLOB "B"), published, open.
class TableRowData : public ::testing::Test {
 protected:
  TableRowData() {
    table = fixture.AddTable("R", {{"D", DT_INTEGER}, {"B", DT_BLOB}});
    TQLXColumn& d = *table_test::TableTree::Column(*table, "D");
    d.SetHasDefault(true);
    d.DefaultExpr()->SetText("7");
    table->SetPublished(true);
    TableManagerFixture::Reshaped(*table);
    fixture.host.exec.evaluator.onEvaluate = [this](TQLXCatalogExpr& expr, TQLXValue& result,
                                                    TQLXEvaluatorContext& context) {
      evaluatedOn.push_back(context.CurrentRow);
      result.SetAsInteger(std::stoi(expr.Text()));
    };
    fixture.Manager(*table).CreateFiles();
    manager = &fixture.Open(*table);
    buffer = manager->NewRowBuffer();
    values = TQLXRowValues::Create<TQLXRowsetRowValues>(manager->GetRowsFile()->CharacterSet(),
                                                       table->Columns(), *manager);
    values->SetRow(buffer.get());
  }
  ~TableRowData() override { values->SetRow(nullptr); }

  // stream holding bytes, positioned at its start.
  static TQLXMemoryStream& Fill(TQLXMemoryStream& stream, const std::string& bytes) {
    stream.SetSize(0);
    if (!bytes.empty()) stream.Write(bytes.data(), static_cast<Int32>(bytes.size()));
    stream.SetPosition(0);
    return stream;
  }
  static std::string Bytes(const TQLXMemoryStream& stream) {
    return std::string(reinterpret_cast<const char*>(stream.Memory()),
                       static_cast<std::size_t>(stream.Size()));
  }

  TableManagerFixture fixture;
  TQLXBaseTable* table = nullptr;
  TQLXTableManager* manager = nullptr;
  std::unique_ptr<TQLXRowsetRow> buffer;
  std::unique_ptr<TQLXRowsetRowValues> values;
  std::vector<TQLXRowValues*> evaluatedOn;
};

TEST_F(TableRowData, DefaultFillsOnlyANullValueWithTheRowCurrent) {
  struct Case {
    bool given;
    Int32 stored;
  };
  for (const Case c : {Case{false, 7}, Case{true, 3}}) {
    SCOPED_TRACE(c.given);
    evaluatedOn.clear();
    values->SetAllNull();
    if (c.given) (*values)[1].SetAsInteger(3);
    Int32 number = 0;
    Int32 version = 0;
    Int32 updateCount = 0;
    manager->InsertRow(*values, number, version, updateCount, false);
    EXPECT_EQ(evaluatedOn, c.given ? std::vector<TQLXRowValues*>{}
                                   : std::vector<TQLXRowValues*>{values.get()});
    manager->GotoRow(number);
    EXPECT_EQ(manager->RowsetNavigator().CurrentValues()[1].GetAsInteger(), c.stored);
  }
  EXPECT_EQ(fixture.host.exec.evaluator.Depth(), 0);
}

TEST_F(TableRowData, BlobValuesReadBackAsWrittenAtEveryCompressionLevel) {
  const std::string text(3000, 'x');
  struct Case {
    std::string value;
    Int32 level;
    bool smallerStored;
  };
  for (const Case& c : {Case{text, 0, false}, Case{text, 6, true}, Case{"abc", 9, false}}) {
    SCOPED_TRACE(c.level);
    TQLXMemoryStream source(CHARSET_ANSI);
    Fill(source, c.value);
    Int32 block = 0;
    Int32 size = 0;
    manager->WriteBlob(nullptr, 5, block, size, c.level, source);
    EXPECT_GT(block, 0);
    EXPECT_EQ(size < static_cast<Int32>(c.value.size()), c.smallerStored);
    TQLXMemoryStream target(CHARSET_ANSI);
    manager->ReadBlob(5, block, target, c.level > 0);
    EXPECT_EQ(Bytes(target), c.value);

    // Emptied, the chain is rewritten and reads back empty, also through
    // the decompressor's path.
    TQLXMemoryStream empty(CHARSET_ANSI);
    Fill(empty, "");
    manager->WriteBlob(nullptr, 5, block, size, c.level, empty);
    EXPECT_EQ(size, 0);
    manager->ReadBlob(5, block, target, c.level > 0);
    EXPECT_EQ(target.Size(), 0);
  }
}

TEST_F(TableRowData, AnEmptyBlobOfARowWithoutOneWritesNothing) {
  const Int64 blocksBefore = manager->GetBlobFile()->Header().NextBlock;
  for (const Int32 level : {0, 6}) {
    TQLXMemoryStream empty(CHARSET_ANSI);
    Fill(empty, "");
    Int32 block = 0;
    Int32 size = 1;
    manager->WriteBlob(nullptr, 5, block, size, level, empty);
    EXPECT_EQ(block, 0);
    EXPECT_EQ(size, 0);
  }
  EXPECT_EQ(manager->GetBlobFile()->Header().NextBlock, blocksBefore);
}

TEST_F(TableRowData, LogEntriesReadBackInOrderCompressedOrNot) {
  const std::string text(2000, 'y');
  struct Case {
    std::string entry;
    Int32 level;
  };
  const std::vector<Case> cases = {{text, 0}, {text, 6}, {"", 6}, {"short", 1}};
  for (const Case& c : cases) {
    TQLXMemoryStream source(CHARSET_ANSI);
    Fill(source, c.entry);
    manager->AppendPublishedUpdate(source, c.level);
  }
  Int32 block = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    TQLXMemoryStream target(CHARSET_ANSI);
    Fill(target, "left over");
    manager->ReadPublishedUpdate(block, target, c.level > 0);
    EXPECT_EQ(Bytes(target), c.entry);
  }
}

}  // namespace
}  // namespace qlx::testing
