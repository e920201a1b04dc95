// Row changes and row locks through local cursors: the pessimistic and
// optimistic protocols against another cursor of the session and against
// another process, and what an insert, update, delete or cancel leaves behind.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "cursor_fixture.h"

namespace qlx::cursor_test {
namespace {

using testing::ChildProcess;

// The cursor on the row with key n of the primary key.
void GoToKey(TQLXCursor& cursor, Int32 n) {
  auto key = TQLXContainedCursorKeyValues::Create(cursor);
  (*key)[0].SetAsInteger(n);
  ASSERT_TRUE(cursor.FindRowByKey(*key, false, false)) << n;
}

std::unique_ptr<TQLXCursorRow> ReadForEdit(TQLXCursor& cursor, Int32 n) {
  GoToKey(cursor, n);
  std::unique_ptr<TQLXCursorRow> row = cursor.NewRow(true);
  cursor.GetCurrentRow(*row, false);
  cursor.GetCurrentRow(*row, true);
  return row;
}

std::string ValueOfS(TQLXCursor& cursor, Int32 n) {
  GoToKey(cursor, n);
  std::unique_ptr<TQLXCursorRow> row = cursor.NewRow(true);
  cursor.GetCurrentRow(*row, false);
  return row->Values().Value(kS).GetAsString();
}

class CursorLocks : public CursorFixture {
 protected:
  CursorLocks() { Fill(1, 5); }
};

TEST_F(CursorLocks, AnEditUpdatesTheRowAndFollowsIt) {
  CursorPtr cursor = OpenCursor(Db());
  std::unique_ptr<TQLXCursorRow> row = ReadForEdit(*cursor, 2);
  cursor->SetActiveIndexName("IX_S");
  EXPECT_TRUE(cursor->HoldsEditLock(row->RowNumber()));
  row->Values().Value(kS).SetAsString("z2");
  EXPECT_TRUE(cursor->UpdateRow(*row));
  EXPECT_FALSE(cursor->HoldsEditLock(row->RowNumber()));
  EXPECT_FALSE(TableManager(*cursor).IsRowLocked(row->RowNumber(), false));
  // The cursor stands on the row at its new place in the index.
  EXPECT_EQ(Current(*cursor).n, 2);
  EXPECT_TRUE(cursor->IsEOF() || (cursor->Next(), cursor->IsEOF()));
  EXPECT_EQ(Ns(Walk(*cursor)), (std::vector<Int32>{1, 3, 4, 5, 2}));
}

TEST_F(CursorLocks, AnUpdateWithNothingModifiedStillEndsTheEdit) {
  CursorPtr cursor = OpenCursor(Db());
  CursorPtr other = OpenCursor(Db());
  std::unique_ptr<TQLXCursorRow> row = ReadForEdit(*cursor, 3);
  const Int64 changes = TableManager(*cursor).GetChangeCount();
  EXPECT_FALSE(cursor->UpdateRow(*row));
  EXPECT_FALSE(cursor->HoldsEditLock(row->RowNumber()));
  EXPECT_EQ(TableManager(*cursor).GetChangeCount(), changes);
  // Another cursor can edit it now.
  std::unique_ptr<TQLXCursorRow> again = ReadForEdit(*other, 3);
  EXPECT_TRUE(other->HoldsEditLock(again->RowNumber()));
}

TEST_F(CursorLocks, ASecondCursorOfTheSessionIsRefusedAtOnce) {
  peer.session->SetRecordLockRetryCount(5);
  CursorPtr first = OpenCursor(Db());
  CursorPtr second = OpenCursor(Db(), false);
  std::unique_ptr<TQLXCursorRow> row = ReadForEdit(*first, 4);
  peer.sleeps = 0;
  std::unique_ptr<TQLXCursorRow> theirs = second->NewRow(true);
  second->SetToRowNumber(row->RowNumber());
  second->GetCurrentRow(*theirs, false);
  EXPECT_EQ(EngineErrorCode([&] { second->GetCurrentRow(*theirs, true); }), 1005);
  EXPECT_EQ(EngineErrorCode([&] { second->LockRow(*theirs, 0, 0); }), 1005);
  EXPECT_EQ(peer.sleeps, 0);
  EXPECT_EQ(testing::LastLoggedError(*peer.session), std::make_pair(230, 1005));
  first->CancelRow(*row);
  EXPECT_NO_THROW(second->GetCurrentRow(*theirs, true));
}

TEST_F(CursorLocks, AFailedPostKeepsTheEditLockUntilTheCancel) {
  CursorPtr cursor = OpenCursor(Db());
  std::unique_ptr<TQLXCursorRow> row = ReadForEdit(*cursor, 2);
  row->Values().Value(kN).SetAsInteger(4);  // the key of another row
  EXPECT_EQ(EngineErrorCode([&] { cursor->UpdateRow(*row); }), 1004);
  EXPECT_TRUE(cursor->HoldsEditLock(row->RowNumber()));
  cursor->CancelRow(*row);
  EXPECT_FALSE(cursor->HoldsEditLock(row->RowNumber()));
  EXPECT_FALSE(row->Values().Value(kN).Modified());
  EXPECT_FALSE(TableManager(*cursor).IsRowLocked(row->RowNumber(), false));
}

TEST_F(CursorLocks, DeletingAnExplicitlyLockedRowReleasesTheLock) {
  CursorPtr cursor = OpenCursor(Db());
  GoToKey(*cursor, 3);
  std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
  cursor->GetCurrentRow(*row, false);
  cursor->LockRow(*row, 0, 0);
  EXPECT_TRUE(cursor->IsCurrentRowLocked());
  const Int32 number = row->RowNumber();
  ASSERT_TRUE(cursor->DeleteRow(*row));
  EXPECT_FALSE(cursor->RowLocks().IsLocked(number));
  EXPECT_FALSE(TableManager(*cursor).IsRowLocked(number, false));
  // The cursor moved on to the next row.
  EXPECT_EQ(Current(*cursor).n, 4);
  EXPECT_EQ(Ns(Walk(*cursor)), (std::vector<Int32>{1, 2, 4, 5}));
}

// A post of a row read without lock has no edit lock to give back, and a
// deleted row keeps none.
TEST_F(CursorLocks, OnlyEditLocksTheCursorTookAreReleased) {
  CursorPtr cursor = OpenCursor(Db());
  GoToKey(*cursor, 2);
  std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
  cursor->GetCurrentRow(*row, false);
  row->Values().Value(kS).SetAsString("plain");
  EXPECT_TRUE(cursor->UpdateRow(*row));
  EXPECT_EQ(ValueOfS(*cursor, 2), "plain");

  std::unique_ptr<TQLXCursorRow> doomed = ReadForEdit(*cursor, 4);
  const Int32 number = doomed->RowNumber();
  ASSERT_TRUE(cursor->DeleteRow(*doomed));
  EXPECT_FALSE(cursor->HoldsEditLock(number));
  EXPECT_FALSE(TableManager(*cursor).IsRowLocked(number, false));
}

TEST_F(CursorLocks, UnlockAllRowsGivesBackExplicitAndEditLocks) {
  CursorPtr cursor = OpenCursor(Db());
  std::unique_ptr<TQLXCursorRow> edited = ReadForEdit(*cursor, 1);
  GoToKey(*cursor, 2);
  std::unique_ptr<TQLXCursorRow> locked = cursor->NewRow(true);
  cursor->GetCurrentRow(*locked, false);
  cursor->LockRow(*locked, 0, 0);
  TQLXTableManager& manager = TableManager(*cursor);
  EXPECT_TRUE(manager.IsRowLocked(edited->RowNumber(), false));
  EXPECT_TRUE(manager.IsRowLocked(locked->RowNumber(), false));
  cursor->UnlockAllRows();
  EXPECT_FALSE(manager.IsRowLocked(edited->RowNumber(), false));
  EXPECT_FALSE(manager.IsRowLocked(locked->RowNumber(), false));
  EXPECT_FALSE(cursor->HoldsEditLock(edited->RowNumber()));
}

// The release of every lock remembers that it left nothing behind: locks
// taken after it, and after a cancel emptied the edit locks, go as well.
TEST_F(CursorLocks, LocksTakenAfterAReleaseOfAllAreGivenBackToo) {
  CursorPtr cursor = OpenCursor(Db());
  TQLXTableManager& manager = TableManager(*cursor);
  std::unique_ptr<TQLXCursorRow> cancelled = ReadForEdit(*cursor, 5);
  cursor->CancelRow(*cancelled);
  for (Int32 round = 0; round < 2; ++round) {
    std::unique_ptr<TQLXCursorRow> edited = ReadForEdit(*cursor, 1 + round);
    GoToKey(*cursor, 3 + round);
    std::unique_ptr<TQLXCursorRow> locked = cursor->NewRow(true);
    cursor->GetCurrentRow(*locked, false);
    cursor->LockRow(*locked, 0, 0);
    cursor->UnlockAllRows();
    for (const TQLXCursorRow* row : {edited.get(), locked.get()}) {
      EXPECT_FALSE(manager.IsRowLocked(row->RowNumber(), false)) << round;
      EXPECT_FALSE(cursor->HoldsEditLock(row->RowNumber())) << round;
      EXPECT_FALSE(cursor->RowLocks().IsLocked(row->RowNumber())) << round;
    }
  }
  // Another cursor of the session can lock what the first gave back.
  CursorPtr other = OpenCursor(Db(), false);
  std::unique_ptr<TQLXCursorRow> theirs = other->NewRow(true);
  GoToKey(*cursor, 2);
  other->SetToRowNumber(cursor->GetRowNumber());
  other->GetCurrentRow(*theirs, false);
  EXPECT_NO_THROW(other->GetCurrentRow(*theirs, true));
  EXPECT_TRUE(other->HoldsEditLock(theirs->RowNumber()));
}

// The row read for an edit must be the row the cursor stands on.
TEST_F(CursorLocks, AnEditOfARowTheCursorLeftIsRefused) {
  CursorPtr cursor = OpenCursor(Db());
  std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
  GoToKey(*cursor, 2);
  cursor->GetCurrentRow(*row, false);
  cursor->Next();
  EXPECT_EQ(EngineErrorCode([&] { cursor->GetCurrentRow(*row, true); }), 1010);
  EXPECT_FALSE(TableManager(*cursor).IsRowLocked(2, false));
}

TEST_F(CursorLocks, InsertsMoveTheCursorToTheNewRow) {
  CursorPtr cursor = OpenCursor(Db());
  cursor->FirstRow();
  ASSERT_TRUE(InsertRow(*cursor, 9, "nine"));
  EXPECT_EQ(Current(*cursor).n, 9);
  EXPECT_EQ(cursor->GetRowCount(), 6);
  ASSERT_TRUE(InsertRow(*cursor, 0, "zero"));
  EXPECT_EQ(Current(*cursor).n, 0);
  EXPECT_TRUE(cursor->IsBOF() || (cursor->Prior(), cursor->IsBOF()));
  EXPECT_EQ(Current(*cursor).n, 0);
  // The defaults of a new row come from the table.
  std::unique_ptr<TQLXCursorRow> fresh = cursor->NewRow(true);
  cursor->InitializeRow(*fresh);
  EXPECT_TRUE(fresh->Values().Value(kN).IsNull());
}

TEST_F(CursorLocks, AReadOnlyCursorRefusesChanges) {
  TQLXCursor* opened = Db().OpenTable("", "T", false, true);
  CursorPtr cursor(static_cast<TQLXLocalCursor*>(opened), CursorDeleter{&Db()});
  cursor->FirstRow();
  std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
  cursor->GetCurrentRow(*row, false);
  EXPECT_EQ(EngineErrorCode([&] { cursor->DeleteRow(*row); }), 1000);
  EXPECT_EQ(EngineErrorCode([&] { InsertRow(*cursor, 7, "x"); }), 1000);
  EXPECT_EQ(EngineErrorCode([&] { cursor->EmptyCursor(0); }), 1000);
}

TEST_F(CursorLocks, EmptyingTheTableLeavesNoRow) {
  CursorPtr cursor = OpenCursor(Db(), false);
  cursor->LastRow();
  cursor->EmptyCursor(0);
  EXPECT_EQ(cursor->GetRowCount(), 0);
  EXPECT_TRUE(Walk(*cursor).empty());
  EXPECT_TRUE(cursor->IsBOF() && cursor->IsEOF());
}

// ---------------------------------------------------------------------------
// Another process

// The child's commands over "T" in "D", each answering "OK <sleeps>" or
// "ERR <code> <sleeps>":
//   retries K | protocol P       its session's RecordLockRetryCount / protocol
//   update N S                    reads row N for an edit and posts S
//   delete N                      reads row N for an edit and deletes it
std::string ChildCommand(DbPeer& peer, const std::string& command) {
  std::istringstream in(command);
  std::string verb;
  in >> verb;
  if (verb != "retries" && verb != "protocol" && verb != "update" && verb != "delete") return {};
  peer.sleeps = 0;
  try {
    if (verb == "retries" || verb == "protocol") {
      Int32 value = 0;
      in >> value;
      if (verb == "retries") {
        peer.session->SetRecordLockRetryCount(value);
      } else {
        peer.session->SetRecordLockProtocol(static_cast<UInt8>(value));
      }
    } else {
      Int32 n = 0;
      std::string s;
      in >> n >> s;
      TQLXLocalDatabaseManager& db = peer.Db();
      CursorPtr cursor = OpenCursor(db);
      std::unique_ptr<TQLXCursorRow> row = ReadForEdit(*cursor, n);
      if (verb == "update") {
        row->Values().Value(kS).SetAsString(s);
        cursor->UpdateRow(*row);
      } else {
        cursor->DeleteRow(*row);
      }
    }
  } catch (const EQLXException& e) {
    return "ERR " + std::to_string(e.ErrorCode()) + " " + std::to_string(peer.sleeps);
  }
  return "OK " + std::to_string(peer.sleeps);
}

class CursorsOfTwoProcesses : public ::testing::Test {
 protected:
  CursorsOfTwoProcesses()
      : child(testing::StartPeerProcess(folder.Path(), false, ChildCommand)), peer(folder.Path()) {
    peer.CountSleeps();
    peer.AddDatabase("D", "D");
    Db().Open(1);
    AddTableT(Db());
    CursorPtr cursor = OpenCursor(Db(), false);
    for (Int32 n = 1; n <= 5; ++n) InsertRow(*cursor, n, "s" + std::to_string(n));
    EXPECT_EQ(child->Ask("connect"), "OK");
    EXPECT_EQ(child->Ask("open 1"), "OK");
  }

  TQLXLocalDatabaseManager& Db() { return peer.Db(); }
  // Rows 6..400 more; then a natural-order cursor that starts with the
  // table's files just opened.
  CursorPtr FillAndReopen() {
    {
      CursorPtr cursor = OpenCursor(Db(), false);
      cursor->BeginBulkChange();
      for (Int32 n = 6; n <= 400; ++n) InsertRow(*cursor, n, "s" + std::to_string(n));
      cursor->CommitBulkChange();
    }
    CursorPtr cursor = OpenCursor(Db(), false);
    // Nothing the fill wrote stays cached: the steps below read the file.
    TableManager(*cursor).ReloadFiles();
    return cursor;
  }

  LocalExecRegistration registration;
  TempFolder folder;
  std::unique_ptr<ChildProcess> child;
  DbPeer peer;
};

TEST_F(CursorsOfTwoProcesses, APessimisticEditLockHoldsOffTheOtherProcess) {
  CursorPtr cursor = OpenCursor(Db());
  std::unique_ptr<TQLXCursorRow> row = ReadForEdit(*cursor, 3);
  // RecordLockRetryCount + 1 tries with a wait between two: no wait at 0.
  EXPECT_EQ(child->Ask("retries 0"), "OK 0");
  EXPECT_EQ(child->Ask("update 3 theirs"), "ERR 1005 0");
  EXPECT_EQ(child->Ask("retries 3"), "OK 0");
  EXPECT_EQ(child->Ask("update 3 theirs"), "ERR 1005 3");
  EXPECT_EQ(child->Ask("delete 3 -"), "ERR 1005 3");
  cursor->CancelRow(*row);
  EXPECT_EQ(child->Ask("update 3 theirs"), "OK 0");
  cursor->RefreshCursor();
  EXPECT_EQ(ValueOfS(*cursor, 3), "theirs");
}

TEST_F(CursorsOfTwoProcesses, OptimisticPostsNoticeAChangeOnlyWhenAskedDeletesAlways) {
  peer.session->SetRecordLockProtocol(RECORD_LOCK_OPTIMISTIC);
  CursorPtr cursor = OpenCursor(Db());
  struct Case {
    bool detection;
    bool del;
    Int32 code;
  };
  Int32 round = 0;
  for (const Case& c : std::vector<Case>{{false, false, 0}, {true, false, 1008},
                                         {false, true, 1008}, {true, true, 1008}}) {
    SCOPED_TRACE(std::to_string(c.detection) + (c.del ? " delete" : " update"));
    peer.session->SetRecordChangeDetection(c.detection);
    std::unique_ptr<TQLXCursorRow> row = ReadForEdit(*cursor, 2);
    // No lock between the read and the post: the other process writes.
    EXPECT_EQ(child->Ask("update 2 r" + std::to_string(++round)), "OK 0");
    Int32 code = 0;
    if (c.del) {
      code = EngineErrorCode([&] { cursor->DeleteRow(*row); });
    } else {
      row->Values().Value(kS).SetAsString("mine");
      code = EngineErrorCode([&] { cursor->UpdateRow(*row); });
    }
    EXPECT_EQ(code, c.code);
    EXPECT_FALSE(TableManager(*cursor).IsRowLocked(row->RowNumber(), false));
  }
  EXPECT_EQ(testing::LastLoggedError(*peer.session), std::make_pair(0, 0))
      << "1008 is a warning, not an error";
}

// A change by the other process between two steps: the step that reads a
// block meets it, takes the table again and goes on from the same row.
TEST_F(CursorsOfTwoProcesses, AChangeBetweenTwoStepsRestartsTheStepInPlace) {
  CursorPtr cursor = FillAndReopen();
  cursor->FirstRow();
  TQLXRowsetManager& rows = *TableManager(*cursor).GetRowsFile();
  // The last row the first read brought in (into the cache, or the read
  // window on the run it read).
  Int32 last = 1;
  while (last < 400 && rows.IsAtHand(last + 1)) ++last;
  ASSERT_LT(last, 400);
  cursor->SetToRowNumber(last);
  const Int64 snapshot = cursor->ChangeSnapshot();
  EXPECT_EQ(child->Ask("update 2 changed"), "OK 0");
  cursor->Next();
  EXPECT_EQ(cursor->GetRowNumber(), last + 1);
  EXPECT_NE(cursor->ChangeSnapshot(), snapshot);
  // The cache the change made stale is gone.
  cursor->SetToRowNumber(2);
  EXPECT_EQ(Current(*cursor).n, 2);
  std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
  cursor->ReadCurrentRow(*row);
  EXPECT_EQ(row->Values().Value(kS).GetAsString(), "changed");
}

// The same with a filter: the step that meets the change re-applies it from
// the row it stood on, and so finds a row the change made pass.
TEST_F(CursorsOfTwoProcesses, AChangeBetweenTwoFilteredStepsReappliesTheFilters) {
  CursorPtr cursor = FillAndReopen();
  const Int32 handle = cursor->CreateFilter("N <= 100 OR N >= 390 OR S = 'hit'", false, false, true);
  cursor->ActivateFilter(handle);
  ASSERT_EQ(cursor->GetRowCount(), 111);
  cursor->SetToRowNumber(100);
  EXPECT_EQ(child->Ask("update 200 hit"), "OK 0");
  cursor->Next();
  EXPECT_EQ(cursor->GetRowNumber(), 200);
  EXPECT_EQ(cursor->GetRowCount(), 112);
  cursor->Next();
  EXPECT_EQ(cursor->GetRowNumber(), 390);
}

}  // namespace
}  // namespace qlx::cursor_test
