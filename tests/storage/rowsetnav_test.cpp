/*
 * Checks how a rowset navigator changes and walks the slots of a table file. Changes go through
 * the navigator to the rowset manager, which holds cached blocks, the free list and the counters;
 * a test host records the BLOB chains given up and serves BLOB reads. Tests then look at the
 * result from several sides: the navigator's position and edge flags, the manager's header and
 * cache, or the raw file bytes. Slots are numbered from 1, and a source row is filled from
 * NewSource before it is passed to InsertRow or UpdateRow.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxlayout.h"
#include "qlxrowsetnav.h"
#include "storage_test_tools.h"

namespace qlx {
namespace {

using testing::ErrorOf;
using testing::FaultFileManager;
using testing::RowsTable;

class RowsetNavTest : public ::testing::Test {
 protected:
  // OpenOrCreate comes before the navigator is built, so each test starts with an open table that
  // has no slots.
  RowsetNavTest() : t_(files_) {
    t_.rows->OpenOrCreate();
    nav_ = std::make_unique<TQLXRowsetNavigator>(*t_.rows, t_.host);
  }

  TQLXRowsetManager& Rows() { return *t_.rows; }
  TQLXRowsetNavigator& Nav() { return *nav_; }
  // Rows whose N is 10, 20, ... count x 10.
  void Fill(Int32 count) {
    // On a table without slots, row n gets N = n x 10, so a test can tell from the value alone
    // which slot it stands on: slot 3 reads 30.
    for (Int32 n = 1; n <= count; ++n) t_.Insert(Nav(), n * 10);
  }
  Int32 CurrentN() { return Nav().CurrentValues().Value(RowsTable::N).GetAsInteger(); }
  // The file flushed and opened again by a new manager: nothing is cached.
  void Reopen() {
    // Flushing first matters because the new manager sees just what reached the file. The
    // navigator is dropped before its manager is replaced, since it was built on a reference to
    // the old one.
    Rows().Flush(false);
    nav_.reset();
    t_.NewManager();
    Rows().Open();
    nav_ = std::make_unique<TQLXRowsetNavigator>(*t_.rows, t_.host);
  }

  // Declaration order counts: the table is built on the file manager and the navigator on the
  // table's manager, and destruction runs the other way round.
  FaultFileManager files_;
  RowsTable t_;
  std::unique_ptr<TQLXRowsetNavigator> nav_;
};

// ----- Inserts, updates and deletes ---------------------------------------------------------

TEST_F(RowsetNavTest, InsertIntoAnEmptyTableAppendsBlockOneAndKeepsTheCounters) {
  RowsTable::Source source = t_.NewSource();
  // Column 0 carries the row ID, taken from the manager's counter; the first one handed out is 1.
  source.values->Value(0).SetAsInteger(Rows().NextRowID());
  source.values->Value(RowsTable::N).SetAsInteger(7);
  source.values->Value(RowsTable::ID).SetAsInteger(300);
  source.values->Value(RowsTable::BLOB).SetBlobBlock(99);
  Int32 updateCount = 0;
  Int32 rowNumber = 0;
  Nav().InsertRow(Rows().NextRowVersion(), *source.values, updateCount, rowNumber);
  EXPECT_EQ(rowNumber, 1);
  EXPECT_EQ(updateCount, 1);
  EXPECT_EQ(Rows().RowCount(), 1);
  EXPECT_EQ(Rows().LastRowID(), 1);
  EXPECT_EQ(Rows().LastRowVersion(), 1);
  // An ID given explicitly moves the identity counter: it now stands at 300, the value just
  // stored.
  EXPECT_EQ(Rows().LastIdentity(RowsTable::ID), 300);
  // A new slot has no BLOB chain to hand over: the source's reference goes.
  EXPECT_EQ(source.values->Value(RowsTable::BLOB).GetBlobBlock(), 0);
  EXPECT_EQ(source.values->Value(RowsTable::BLOB).GetBlobOwner(), 1);

  Rows().Flush(false);
  const std::vector<UInt8> bytes = files_.Contents("db/T.QLXTbl");
  // The header takes 16384 bytes and the slots follow, so with one row the file is exactly one
  // RowSize longer and block 1 starts at 16384.
  ASSERT_EQ(bytes.size(), 16384u + static_cast<std::size_t>(t_.table->RowSize()));
  const std::span<const UInt8> block = std::span<const UInt8>(bytes).subspan(16384);
  EXPECT_EQ(LoadUInt8(block, 4), 0);
  EXPECT_EQ(LoadInt32LE(block, 5), 1);
  EXPECT_EQ(LoadInt32LE(block, 9), 1);
  EXPECT_EQ(LoadInt32LE(block, 18), 1);
  // The column's value starts one byte after its RowOffset, hence the + 1.
  EXPECT_EQ(LoadInt32LE(block, t_.table->Columns().GetItem(RowsTable::N)->RowOffset() + 1), 7);
  EXPECT_EQ(LoadInt32LE(bytes, 54), 1);
}

TEST_F(RowsetNavTest, DeletedSlotsAreReusedLastFreedFirstAndGiveUpTheirBlobChains) {
  for (Int32 n = 1; n <= 5; ++n) t_.Insert(Nav(), n, 0);
  // Give every row a BLOB chain: block 10 + row number.
  for (Int32 n = 1; n <= 5; ++n) {
    RowsTable::Source source = t_.NewSource();
    TQLXRowRef row = Rows().GetBlock(n, false, 0, TQLXReadDirection::None);
    source.buffer->AssignRow(*row);
    row.Release();
    source.values->Value(RowsTable::BLOB).SetBlobBlock(10 + n);
    Int32 updateCount = 0;
    Nav().UpdateRow(*source.values, n, updateCount);
    // The insert counted as 1, so the first update returns 2; the delete of slot 3 below then
    // returns 3.
    EXPECT_EQ(updateCount, 2);
  }
  Int32 updateCount = 0;
  Nav().DeleteRow(3, updateCount);
  EXPECT_EQ(updateCount, 3);
  Nav().DeleteRow(5, updateCount);
  EXPECT_EQ(Rows().RowCount(), 3);
  // Freed slots form a stack linked through NextBlock: slot 3 went in first, then 5, so the head
  // is 5 and 5 points to 3.
  EXPECT_EQ(Rows().Header().FreeListHead, 5);
  {
    TQLXRowRef row = Rows().GetBlock(5, false, 0, TQLXReadDirection::None);
    EXPECT_EQ(row->Status(), rows_file::STATUS_DELETED);
    EXPECT_EQ(row->NextBlock(), 3);
  }
  // A second delete is refused. If it pushed slot 5 again, the list would link to itself and the
  // inserts below would not get 5 and then 3.
  EXPECT_EQ(ErrorOf([&] { Nav().DeleteRow(5, updateCount); }).first, ecRowDeleted);

  // The deleted row's chain is given up under the deleted row's version (its
  // slot number here); the new row starts without one.
  struct Expect {
    Int32 slot, chain;
  };
  // Slots come back in the reverse of the order they were freed, each with the chain given to it
  // above: 10 + 5 = 15, then 10 + 3 = 13.
  for (const Expect e : {Expect{5, 15}, Expect{3, 13}}) {
    EXPECT_EQ(t_.Insert(Nav(), 50, 77), e.slot);
    EXPECT_EQ(t_.lastSourceBlob, 0);
    ASSERT_FALSE(t_.host.givenUp.empty());
    EXPECT_EQ(t_.host.givenUp.back(), std::make_pair(e.slot, e.chain));
    TQLXRowRef row = Rows().GetBlock(e.slot, false, 0, TQLXReadDirection::None);
    EXPECT_EQ(row->Status(), rows_file::STATUS_LIVE);
    // A reused slot keeps nothing of the old row: it leaves the free list, its update count
    // restarts at 1 and it takes a new version.
    EXPECT_EQ(row->NextBlock(), 0);
    EXPECT_EQ(row->UpdateCount(), 1);
    EXPECT_EQ(row->Version(), Rows().LastRowVersion());
    EXPECT_EQ(LoadInt32LE(row->Image(),
                          t_.table->Columns().GetItem(RowsTable::BLOB)->RowOffset() + 1),
              0);
  }
  EXPECT_EQ(Rows().RowCount(), 5);
  EXPECT_EQ(Rows().Header().FreeListHead, 0);
  // Both inserts filled freed slots, so the file still has the five slots it had at the start.
  EXPECT_EQ(Rows().GetBlockCount(), 5);
}

TEST_F(RowsetNavTest, InsertAfterEmptyContinuesTheVersionAndRestartsTheIdentity) {
  Fill(2);
  Rows().Empty();
  Rows().Flush(false);
  EXPECT_EQ(files_.Contents("db/T.QLXTbl").size(), 16384u);
  EXPECT_EQ(t_.Insert(Nav(), 1), 1);
  TQLXRowRef row = Rows().GetBlock(1, false, 0, TQLXReadDirection::None);
  // The two filled rows used versions 1 and 2. Emptying the table does not take them back, so the
  // next is 3, while row IDs start again at 1.
  EXPECT_EQ(row->Version(), 3);
  EXPECT_EQ(row->GetRowID(), 1);
  EXPECT_EQ(Rows().LastIdentity(RowsTable::ID), RowsTable::SEED + RowsTable::INCREMENT);
  EXPECT_EQ(Rows().RowCount(), 1);
}

TEST_F(RowsetNavTest, UpdateKeepsTheVersionAndStampsTheSourceBlobs) {
  Fill(2);
  RowsTable::Source source = t_.NewSource();
  // The stored row is copied in first, so the update changes N and leaves the other columns with
  // their old values.
  source.buffer->AssignRow(*Rows().GetBlock(2, false, 0, TQLXReadDirection::None));
  source.values->Value(RowsTable::N).SetAsInteger(99);
  Int32 updateCount = 0;
  Nav().UpdateRow(*source.values, 2, updateCount);
  EXPECT_EQ(updateCount, 2);
  // The BLOB owner is the version of the row written, here 2, which an update leaves unchanged.
  EXPECT_EQ(source.values->Value(RowsTable::BLOB).GetBlobOwner(), 2);
  TQLXRowRef row = Rows().GetBlock(2, false, 0, TQLXReadDirection::None);
  EXPECT_EQ(row->Version(), 2);
  row.Release();
  bool aborted = false;
  Nav().GoToRow(2, 0, aborted);
  EXPECT_EQ(CurrentN(), 99);
  EXPECT_EQ(Rows().RowCount(), 2);
  // Numbers that name no slot are refused, never appended.
  for (Int32 number : {0, 3, -1}) {
    EXPECT_EQ(ErrorOf([&] { Nav().UpdateRow(*source.values, number, updateCount); }).first,
              ecFileCorrupt);
  }
  EXPECT_EQ(Rows().GetBlockCount(), 2);
}

// ----- Moves ---------------------------------------------------------------------------------

TEST_F(RowsetNavTest, MovesLandOnRowsAndSetTheEdgeFlags) {
  Fill(5);
  struct Case {
    const char* move;
    std::function<bool(TQLXRowsetNavigator&, bool&)> run;
    Int32 row;
    bool bof, eof, result;
  };
  // Next and Prior return nothing, so the result is worked out here: a move that was not aborted
  // and did not run into the edge counts as true.
  auto next = [](TQLXRowsetNavigator& n, bool& a) {
    n.Next(a);
    return !a && !n.IsEOF();
  };
  auto prior = [](TQLXRowsetNavigator& n, bool& a) {
    n.Prior(a);
    return !a && !n.IsBOF();
  };
  // The cases form one walk, each starting where the one before ended, so their order matters.
  // First and Last set their flag at once, but stepping onto row 1 with Prior does not set BOF; it
  // takes one more Prior, which stays on row 1. GoToRow pulls numbers outside the table to the
  // nearest end, 0 to row 1 and 99 to row 5, and still returns true.
  const std::vector<Case> cases = {
      {"First", [](TQLXRowsetNavigator& n, bool& a) { return n.First(a); }, 1, true, false, true},
      {"Next", next, 2, false, false, true},
      {"Prior", prior, 1, false, false, true},
      {"Prior at the start", prior, 1, true, false, false},
      {"Last", [](TQLXRowsetNavigator& n, bool& a) { return n.Last(a); }, 5, false, true, true},
      {"Next at the end", next, 5, false, true, false},
      {"Prior from the end", prior, 4, false, false, true},
      {"GoToRow 0", [](TQLXRowsetNavigator& n, bool& a) { return n.GoToRow(0, 0, a); }, 1, true,
       false, true},
      {"GoToRow 3", [](TQLXRowsetNavigator& n, bool& a) { return n.GoToRow(3, 1, a); }, 3, false,
       false, true},
      {"GoToRow beyond",
       [](TQLXRowsetNavigator& n, bool& a) { return n.GoToRow(99, 2, a); }, 5, false, true, true},
  };
  for (const Case& c : cases) {
    // Starting from true shows that each move clears the flag itself.
    bool aborted = true;
    EXPECT_EQ(c.run(Nav(), aborted), c.result) << c.move;
    EXPECT_FALSE(aborted) << c.move;
    EXPECT_EQ(Nav().GetCurrentRow(), c.row) << c.move;
    EXPECT_EQ(CurrentN(), c.row * 10) << c.move;
    EXPECT_EQ(Nav().IsBOF(), c.bof) << c.move;
    EXPECT_EQ(Nav().IsEOF(), c.eof) << c.move;
  }
}

TEST_F(RowsetNavTest, EveryMoveOnATableWithoutSlotsClearsTheRowAndSetsBothFlags) {
  bool aborted = false;
  EXPECT_FALSE(Nav().First(aborted));
  EXPECT_FALSE(Nav().Last(aborted));
  EXPECT_FALSE(Nav().GoToRow(1, 0, aborted));
  EXPECT_FALSE(Nav().FindRowValues(Nav().SearchValues(), 2, aborted, false));
  Nav().Next(aborted);
  Nav().Prior(aborted);
  EXPECT_EQ(Nav().GetCurrentRow(), 0);
  EXPECT_TRUE(Nav().IsBOF());
  EXPECT_TRUE(Nav().IsEOF());
  EXPECT_TRUE(Nav().CurrentValues().Value(RowsTable::N).IsNull());
}

TEST_F(RowsetNavTest, SequentialMovesReadAQuarterOfTheCacheAhead) {
  const Int32 ahead = Rows().GetReadAheadCount();
  Fill(ahead * 2);
  // The inserts leave blocks in the cache, so each measurement below begins with a new manager.
  Reopen();
  bool aborted = false;
  Nav().First(aborted);
  EXPECT_TRUE(Rows().IsCached(ahead));
  EXPECT_FALSE(Rows().IsCached(ahead + 1));
  Reopen();
  Nav().Last(aborted);
  EXPECT_EQ(Rows().BufferCount(), 1);
  Nav().Prior(aborted);
  // Prior goes from 2 x ahead to the row before it and reads backwards from there. With ahead = 8
  // it would load blocks 15 down to 8, leaving 7 out.
  EXPECT_TRUE(Rows().IsCached(2 * ahead - ahead));
  EXPECT_FALSE(Rows().IsCached(2 * ahead - ahead - 1));
  Reopen();
  Nav().GoToRow(10, 0, aborted);
  // A jump to a given row does not read ahead: one block is loaded.
  EXPECT_EQ(Rows().BufferCount(), 1);
}

TEST_F(RowsetNavTest, MoveOntoARowFlushedByAnotherSessionReportsTheChange) {
  Fill(3);
  Reopen();
  bool aborted = false;
  Nav().GoToRow(1, 0, aborted);

  // A second table object over the same files has its own manager and host, and so plays the other
  // session.
  RowsTable other(files_);
  other.rows->Open();
  TQLXRowsetNavigator otherNav(*other.rows, other.host);
  RowsTable::Source source = other.NewSource();
  source.buffer->AssignRow(*other.rows->GetBlock(2, false, 0, TQLXReadDirection::None));
  source.values->Value(RowsTable::N).SetAsInteger(222);
  Int32 updateCount = 0;
  otherNav.UpdateRow(*source.values, 2, updateCount);
  // Without this flush the change would stay in the other manager and the first session would have
  // nothing to notice.
  other.rows->Flush(false);

  Nav().Next(aborted);
  EXPECT_TRUE(aborted);
  // The repeated move lands on row 2, not 3, so the aborted one did not use up a step.
  Nav().Next(aborted);
  EXPECT_FALSE(aborted);
  EXPECT_EQ(Nav().GetCurrentRow(), 2);
  EXPECT_EQ(CurrentN(), 222);
}

// A cursor's view of the rows: deleted slots are invisible.
class LiveRowsNavigator : public TQLXRowsetNavigator {
 public:
  using TQLXRowsetNavigator::TQLXRowsetNavigator;
  // The answer comes from CurrentRow, not from the row number, so it relies on the candidate slot
  // being loaded before the call. With stop left false, the move goes on past a refused slot.
  bool IsRowAcceptable(Int32 /*row*/, Int32 /*direction*/, bool& stop) override {
    stop = false;
    return CurrentRow().Status() != rows_file::STATUS_DELETED;
  }
};

TEST_F(RowsetNavTest, MovesSettleOnRowsTheSubclassAccepts) {
  Fill(4);
  Int32 updateCount = 0;
  Nav().DeleteRow(1, updateCount);
  Nav().DeleteRow(4, updateCount);
  // Both navigators work on the same manager, so deletes made through one are seen by the other.
  LiveRowsNavigator live(Rows(), t_.host);
  bool aborted = false;
  EXPECT_TRUE(live.First(aborted));
  EXPECT_EQ(live.GetCurrentRow(), 2);
  EXPECT_TRUE(live.IsBOF());
  live.Next(aborted);
  EXPECT_EQ(live.GetCurrentRow(), 3);
  // Slot 4 is deleted, so there is nothing to land on: the navigator ends up on row 3 again, now
  // with EOF set.
  live.Next(aborted);
  EXPECT_EQ(live.GetCurrentRow(), 3);
  EXPECT_TRUE(live.IsEOF());
  EXPECT_TRUE(live.Last(aborted));
  EXPECT_EQ(live.GetCurrentRow(), 3);
  EXPECT_TRUE(live.IsEOF());
  live.Prior(aborted);
  live.Prior(aborted);
  EXPECT_EQ(live.GetCurrentRow(), 2);
  EXPECT_TRUE(live.IsBOF());
  Nav().DeleteRow(2, updateCount);
  Nav().DeleteRow(3, updateCount);
  // Four slots still exist, but none is accepted, which gives the same state as a table without
  // slots: row 0 and both flags.
  EXPECT_FALSE(live.First(aborted));
  EXPECT_EQ(live.GetCurrentRow(), 0);
  EXPECT_TRUE(live.IsBOF() && live.IsEOF());
}

TEST_F(RowsetNavTest, FindRowSkipsDeletedSlotsAndEndsOnTheLastRowWithoutAMatch) {
  Fill(3);
  Int32 updateCount = 0;
  Nav().DeleteRow(2, updateCount);
  TQLXRowsetRowValues& search = Nav().SearchValues();
  bool aborted = false;
  search.Value(RowsTable::N).SetAsInteger(10);
  EXPECT_TRUE(Nav().FindRowValues(search, 2, aborted, false));
  EXPECT_EQ(Nav().GetCurrentRow(), 1);
  // A match sets neither flag, even on the first row, unlike a move with First.
  EXPECT_FALSE(Nav().IsBOF() || Nav().IsEOF());

  // The value 20 was in the deleted slot 2, so it must not be found.
  search.Value(RowsTable::N).SetAsInteger(20);
  EXPECT_FALSE(Nav().FindRowValues(search, 2, aborted, false));
  EXPECT_EQ(Nav().GetCurrentRow(), 3);
  EXPECT_TRUE(Nav().IsEOF());

  // Only the leading columns asked for are compared.
  search.Value(RowsTable::N).SetAsInteger(30);
  search.Value(RowsTable::ID).SetAsInteger(-1);
  // The navigator already stands on row 3 and still finds it, so the search does not start after
  // the current row. A count of 2 takes in N but not ID; a count of 3 adds ID, where -1 matches
  // nothing.
  EXPECT_TRUE(Nav().FindRowValues(search, 2, aborted, false));
  EXPECT_FALSE(Nav().FindRowValues(search, 3, aborted, false));
}

TEST_F(RowsetNavTest, StayingOnAnUnchangedRowCopiesNothingAndKeepsLoadedBlobs) {
  Fill(2);
  t_.host.blobs[100] = {1, 2, 3};
  RowsTable::Source source = t_.NewSource();
  source.buffer->AssignRow(*Rows().GetBlock(1, false, 0, TQLXReadDirection::None));
  TQLXRowValue& blob = source.values->Value(RowsTable::BLOB);
  blob.SetNullFlag(false);
  blob.SetBlobBlock(100);
  blob.SetBlobSize(3);
  Int32 updateCount = 0;
  Nav().UpdateRow(*source.values, 1, updateCount);

  bool aborted = false;
  // Goes to row 1 again before asking for the stream, so the host's read count shows whether the
  // move kept the BLOB already loaded.
  auto loadBlob = [&] {
    Nav().GoToRow(1, 0, aborted);
    return Nav().CurrentValues().Value(RowsTable::BLOB).GetBlobStream().GetSize();
  };
  EXPECT_EQ(loadBlob(), 3);
  EXPECT_EQ(t_.host.reads, 1);
  EXPECT_EQ(t_.host.readStamps.back(), 1);  // the row's version
  EXPECT_EQ(loadBlob(), 3);
  EXPECT_EQ(t_.host.reads, 1);

  // The same values are written again, yet the BLOB is read anew: the write itself makes the
  // loaded copy stale, not a difference in content.
  Nav().UpdateRow(*source.values, 1, updateCount);
  EXPECT_EQ(loadBlob(), 3);
  EXPECT_EQ(t_.host.reads, 2);
}

// A file kept in memory: the navigator's current row shows the file's bytes
// without copying them, and its values only read them. A write through those
// values raises and changes nothing; the values bound for a change copy the
// current row first and leave the cached block and the file as they were.
TEST_F(RowsetNavTest, ACurrentRowOfAFileInMemoryIsReadInPlaceAndNeverWrittenThere) {
  files_.plan.inPlace = true;
  Fill(300);
  Reopen();
  // Resetting here keeps the work of filling and reopening out of the count of copied bytes.
  Rows().ResetBufferStatistics();
  bool aborted = false;
  std::vector<Int32> seen;
  // Arriving on row 300 does not set EOF; the Next after it does, so the last row is collected
  // once and the loop then ends.
  for (bool on = Nav().First(aborted); on && !Nav().IsEOF(); Nav().Next(aborted)) {
    ASSERT_TRUE(Nav().CurrentRow().Shared());
    seen.push_back(CurrentN());
  }
  ASSERT_EQ(seen.size(), 300u);
  EXPECT_EQ(seen.back(), 3000);
  EXPECT_EQ(Rows().Statistics().BytesCopied, 0u);

  Nav().GoToRow(5, 0, aborted);
  TQLXRowsetRowValues& values = Nav().CurrentValues();
  EXPECT_TRUE(values.ReadOnly());
  EXPECT_THROW(values.Value(RowsTable::N).SetAsInteger(1), EQLXRuntimeError);
  EXPECT_THROW(values.SetAllNull(), EQLXRuntimeError);
  EXPECT_EQ(CurrentN(), 50);
  EXPECT_EQ(Rows().Statistics().BytesCopied, 0u);

  Nav().CurrentValuesForChange().Value(RowsTable::N).SetAsInteger(1);
  EXPECT_EQ(CurrentN(), 1);
  EXPECT_FALSE(Nav().CurrentRow().Shared());
  // Exactly one row's worth of bytes was copied, by the call that asked for values to change.
  EXPECT_EQ(Rows().Statistics().BytesCopied, static_cast<UInt64>(t_.table->RowSize()));
  TQLXRowRef cached = Rows().GetBlock(5, false, 0, TQLXReadDirection::None);
  EXPECT_TRUE(cached->Shared());
  TQLXRowsetRowValues& work = Nav().WorkValues();
  work.ViewRow(cached.Get());
  EXPECT_EQ(work.Value(RowsTable::N).GetAsInteger(), 50);
  // The work values belong to the navigator, which outlives the local row reference, so they are
  // detached before that reference goes.
  work.SetRow(nullptr);
}

}  // namespace
}  // namespace qlx
