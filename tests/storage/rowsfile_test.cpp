/*
 * Tests the rows file of a table at byte level: the header, the row blocks behind it, the
 * counters, the free list, verification with repair, and the row locks. Most tests change state
 * through a rowset manager, flush it, and then compare the raw bytes or reopen the file with a new
 * manager, so that what they see has really passed through the file. Damage is made either by
 * overwriting bytes of the closed file or by setting wrong values through the manager and flushing
 * them. Repairs are checked by a second, report-only verification, which must find nothing more.
 * Row numbers start at 1, and a next or head number of 0 ends the free list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "child_process.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxlayout.h"
#include "qlxrowsetnav.h"
#include "qlxrowsfile.h"
#include "storage_test_tools.h"

namespace qlx {
namespace {

using testing::ErrorOf;
using testing::FaultFileManager;
using testing::RowLockOSFileManager;
using testing::RowsTable;
using testing::UnlimitedRowsFileManager;

constexpr const char* kFile = "db/T.QLXTbl";
// The upper end for row ids, versions, update counters and block numbers, used to drive each of
// them to the point where adding one more would overflow.
constexpr Int32 kMax = std::numeric_limits<Int32>::max();

// Writes value over the stored bytes at offset of the closed file.
void PatchFile(TQLXFileManager& files, const std::string& name, Int64 offset, Int32 value,
               Int32 width = 4) {
  auto stream = files.OpenFileStream(name, false, false, false);
  std::vector<UInt8> bytes(4);
  // Little-endian order puts the low byte first, so a width of 1 stores just that byte: value 5
  // becomes 5, 0, 0, 0 and the 5 alone reaches the file. The width must not exceed the four bytes
  // of the buffer.
  StoreInt32LE(bytes, 0, value);
  stream->Seek(offset, SEEK_FROM_BEGINNING);
  stream->Write(bytes.data(), width);
}

// Gives each test a fresh file manager with one table on it. Tests call Create first; from then on
// Rows() is the current manager, which Patch replaces, so a reference to it must not be kept
// across a Patch.
class RowsFileTest : public ::testing::Test {
 protected:
  RowsFileTest() : t_(files_) {}

  TQLXRowsetManager& Rows() { return *t_.rows; }
  TQLXRowsetNavigator& Nav() {
    // Made at first use, because it is bound to the manager current at that moment. Patch resets
    // it, and the next call then builds one on the new manager.
    if (!nav_) nav_ = std::make_unique<TQLXRowsetNavigator>(Rows(), t_.host);
    return *nav_;
  }
  void Create() { Rows().OpenOrCreate(); }
  // Flushes and closes; the patches land in the file; a new manager opens it.
  void Patch(Int64 offset, Int32 value, Int32 width = 4) {
    // The order matters: pending changes must be in the file before it is patched, or a later
    // flush could overwrite the patch. The navigator goes before the manager it was made on is
    // replaced, and the new manager opens the file after the patch, so it reads the patched value.
    Rows().Flush(false);
    nav_.reset();
    t_.NewManager();
    PatchFile(files_, kFile, offset, value, width);
    Rows().Open();
  }
  Int64 BlockOffset(Int32 row) const {
    // Blocks are numbered from 1, so block 1 lies at DATA_START itself and block 3 two row sizes
    // further. The cast comes before the multiplication to keep the product in 64 bits. This holds
    // for ordinary tables; the data of a system table starts elsewhere.
    return rows_file::DATA_START + static_cast<Int64>(row - 1) * t_.table->RowSize();
  }
  std::vector<UInt8> Contents() { return files_.Contents(kFile); }
  bool Logged(const std::string& text) const {
    return std::any_of(t_.session.messages.begin(), t_.session.messages.end(),
                       [&](const std::string& m) { return m.find(text) != std::string::npos; });
  }
  // Lists the free slots from the head on by following each slot's next number until it is 0 or
  // negative. The limit of 100 entries ends the walk even when the links form a circle, as one
  // test makes them do.
  std::vector<Int32> FreeList() {
    std::vector<Int32> list;
    for (Int32 n = Rows().Header().FreeListHead; n > 0 && list.size() < 100;) {
      list.push_back(n);
      n = Rows().GetBlock(n, false, 0, TQLXReadDirection::None)->NextBlock();
    }
    return list;
  }

  FaultFileManager files_;
  RowsTable t_;
  std::unique_ptr<TQLXRowsetNavigator> nav_;
};

// ----- Header and geometry ---------------------------------------------------------------

TEST_F(RowsFileTest, NewFileIsItsHeaderWithEveryFieldAtItsOffset) {
  Create();
  const std::vector<UInt8> bytes = Contents();
  ASSERT_EQ(bytes.size(), 96u);
  const std::span<const UInt8> b(bytes);
  EXPECT_EQ(LoadUInt32LE(b, 0), t_.table->StructureChecksum());
  const TQLXDigestBytes signature = DigestBytes(t_.session.SignatureDigest());
  EXPECT_TRUE(std::equal(signature.begin(), signature.end(), bytes.begin() + 4));
  EXPECT_EQ(LoadInt32LE(b, 20), 0);  // ANSI
  EXPECT_EQ(LoadUInt8(b, 24), 0);
  // Unencrypted: 16 zero bytes where an encrypted file keeps the key's digest.
  EXPECT_TRUE(std::all_of(bytes.begin() + 25, bytes.begin() + 41, [](UInt8 v) { return v == 0; }));
  EXPECT_EQ(LoadInt32LE(b, 41), 1);  // one flush
  EXPECT_EQ(LoadInt32LE(b, 45), 0);
  EXPECT_EQ(LoadInt32LE(b, 49), 1);
  EXPECT_EQ(LoadUInt8(b, 53), 0);
  EXPECT_EQ(LoadInt32LE(b, 54), 0);  // row count
  EXPECT_EQ(LoadInt32LE(b, 58), 0);  // last row id
  EXPECT_EQ(LoadInt32LE(b, 62), 0);  // last row version
  EXPECT_EQ(LoadUInt8(b, 66), 0);
  EXPECT_EQ(LoadInt64LE(b, 67), Rows().LastUpdateTime());
  // One identity per column: the seed of the identity column, 0 elsewhere.
  EXPECT_EQ(LoadInt32LE(b, 75), 0);
  EXPECT_EQ(LoadInt32LE(b, 79), 0);
  // Identities are four bytes each from offset 75, so the third column's is at 75 + 2 x 4 = 83.
  // The seed is stored as if it were the last value given out, which is why the first row gets the
  // seed plus the increment.
  EXPECT_EQ(LoadInt32LE(b, 83), RowsTable::SEED);
  EXPECT_EQ(LoadInt32LE(b, 87), 0);
  // 54 + 21 + 4 x 4 = 91, padded with zeros to 96.
  EXPECT_EQ(Rows().GetHeaderSize(), 96);
  EXPECT_TRUE(std::all_of(bytes.begin() + 91, bytes.end(), [](UInt8 v) { return v == 0; }));

  EXPECT_EQ(Rows().GetBlockSize(), t_.table->RowSize());
  // Integer division: the number of whole rows that fit into 32768 bytes.
  EXPECT_EQ(Rows().GetCacheBlockCount(), 32768 / t_.table->RowSize());
}

TEST(RowsFileGeometry, SystemTableDataStartsAt1024) {
  FaultFileManager files;
  RowsTable t(files);
  // Set before the file is created, because the flag decides where the first row block goes.
  t.table->SetSystem(true);
  t.rows->OpenOrCreate();
  {
    TQLXRowRef row = t.rows->AllocateRowBlock();
    // The change marks the row dirty, and the reference is given back at the end of this scope,
    // before the flush. One block then follows the 1024 bytes, which gives the expected size.
    row->SetVersion(1);
  }
  t.rows->Flush(false);
  EXPECT_EQ(files.Contents(kFile).size(), 1024u + static_cast<std::size_t>(t.table->RowSize()));
}

TEST_F(RowsFileTest, BlockOneAppendsAndNumbersOutsideTheSlotsAreCorrupt) {
  Create();
  TQLXRowRef row = Rows().AllocateRowBlock();
  EXPECT_EQ(row->BlockNumber(), 1);
  EXPECT_EQ(row->Status(), rows_file::STATUS_LIVE);
  // With one block allocated, the valid numbers run from 1 to NextBlock - 1, which is 1. Numbers 0
  // and 2 are therefore just outside at either end, and both must give the same error.
  EXPECT_EQ(Rows().Header().NextBlock, 2);
  row.Release();
  const auto invalid = std::make_pair(
      Int32{ecFileCorrupt},
      std::string("The table T is corrupt (Invalid row number specified for retrieval from cache)"));
  EXPECT_EQ(ErrorOf([&] { Rows().GetBlock(0, false, 0, TQLXReadDirection::None); }), invalid);
  // The end of the file is reached through allocation only.
  EXPECT_EQ(ErrorOf([&] { Rows().GetBlock(2, false, 0, TQLXReadDirection::None); }), invalid);
  // The refused read of block 2 must not have extended the file's range as an allocation would.
  EXPECT_EQ(Rows().Header().NextBlock, 2);
}

// ----- Row blocks ---------------------------------------------------------------------

TEST_F(RowsFileTest, RowHeaderFieldsLieAtTheirOffsetsAndReservedBytesSurviveARewrite) {
  Create();
  {
    TQLXRowRef row = Rows().AllocateRowBlock();
    // Four different bytes, so that a wrong byte order or an offset off by one would show up in
    // the comparison below.
    row->SetVersion(0x01020304);
    row->SetUpdateCount(9);
    row->SetStatus(rows_file::STATUS_DELETED);
    row->SetRowID(42);
  }
  // The slot was marked deleted by its setter and not by a row deletion, so it is on no free list.
  // The Patch that follows writes the same 0 again and serves to flush the row and reopen the
  // file.
  Rows().SetFreeListHead(0);
  Patch(table_header::FREE_LIST_HEAD, 0);  // flushes first
  const std::vector<UInt8> bytes = Contents();
  const std::span<const UInt8> block = std::span<const UInt8>(bytes).subspan(BlockOffset(1));
  // The fields are packed without padding: four bytes at 0, the status byte at 4, then the version
  // at 5, which is no multiple of 4. Inserting or widening a field would move everything after it
  // and make existing files unreadable.
  EXPECT_EQ(LoadInt32LE(block, 0), 0);
  EXPECT_EQ(LoadUInt8(block, 4), 1);
  EXPECT_EQ(LoadInt32LE(block, 5), 0x01020304);
  EXPECT_EQ(LoadInt32LE(block, 9), 9);
  EXPECT_EQ(LoadInt32LE(block, 13), 0);
  EXPECT_EQ(LoadUInt8(block, 17), 1);
  EXPECT_EQ(LoadInt32LE(block, 18), 42);

  // Fields this engine does not use are written back as they were read.
  Patch(BlockOffset(1) + rows_file::RESERVED, 77);
  // The flag is a single byte, so a patch of the default width would also overwrite the three
  // bytes after it.
  Patch(rows_file::RESERVED_FLAG, 5, 1);
  EXPECT_EQ(Rows().ReservedFlag(), 5);
  {
    TQLXRowRef row = Rows().GetBlock(1, false, 0, TQLXReadDirection::None);
    EXPECT_EQ(row->Reserved(), 77);
    EXPECT_EQ(row->GetRowID(), 42);
    // This change makes the block dirty, and NextRowID below does the same for the header. Both
    // are then written anew by the flush; without that, the bytes compared afterwards could simply
    // be the patched ones, left untouched.
    row->SetVersion(8);
  }
  Rows().NextRowID();
  Rows().Flush(false);
  const std::vector<UInt8> after = Contents();
  EXPECT_EQ(LoadInt32LE(after, BlockOffset(1) + rows_file::RESERVED), 77);
  EXPECT_EQ(LoadInt32LE(after, BlockOffset(1) + rows_file::VERSION), 8);
  EXPECT_EQ(LoadUInt8(after, rows_file::RESERVED_FLAG), 5);
}

TEST_F(RowsFileTest, RowSettersMarkDirtyOnChangeAndResetRecyclesOnlyDeletedSlots) {
  Create();
  std::unique_ptr<TQLXRowsetRow> row = Rows().CreateBlockBuffer();
  // Storing the value a field already has is no change, so a new buffer stays clean through these
  // three calls.
  row->SetVersion(0);
  row->SetUpdateCount(0);
  row->SetStatus(rows_file::STATUS_LIVE);
  EXPECT_FALSE(row->Dirty());
  row->SetVersion(3);
  EXPECT_TRUE(row->Dirty());

  // The counter goes from the largest value to 1, skipping 0 and the negative numbers;
  // verification reports a negative counter as damage.
  row->SetUpdateCount(kMax);
  EXPECT_EQ(row->IncrementUpdateCount(), 1);
  EXPECT_EQ(row->IncrementUpdateCount(), 2);

  struct Case {
    UInt8 before, after;
  };
  // Reset turns status 1, deleted, into 4, and turns 4 or 0 into 0. The first case gives 4 and the
  // second starts from it, so a slot reset twice in a row does not keep the mark. Version, update
  // counter and dirty flag are cleared in every case.
  for (const Case c : {Case{1, 4}, Case{4, 0}, Case{0, 0}}) {
    row->SetStatus(c.before);
    row->Reset();
    EXPECT_EQ(row->Status(), c.after) << int{c.before};
    EXPECT_EQ(row->Version(), 0);
    EXPECT_EQ(row->UpdateCount(), 0);
    EXPECT_FALSE(row->Dirty());
  }

  std::unique_ptr<TQLXRowsetRow> copy = Rows().CreateBlockBuffer();
  row->SetBlockNumber(6);
  row->SetVersion(12);
  row->SetRowID(3);
  EXPECT_FALSE(copy->IsSameRow(*row));
  copy->AssignRow(*row);
  EXPECT_TRUE(copy->IsSameRow(*row));
  EXPECT_EQ(copy->GetRowID(), 3);
  // The block number, version and row id still agree here; a different update counter alone is
  // enough for the rows not to count as the same.
  copy->IncrementUpdateCount();
  EXPECT_FALSE(copy->IsSameRow(*row));
}

// ----- Counters -------------------------------------------------------------------------

TEST_F(RowsFileTest, CountersRestartAfterTheLargestValueAndPersist) {
  Create();
  Rows().SetLastRowID(kMax);
  EXPECT_EQ(Rows().NextRowID(), 1);
  EXPECT_EQ(Rows().NextRowID(), 2);
  Rows().SetLastRowVersion(kMax);
  EXPECT_EQ(Rows().NextRowVersion(), 1);
  EXPECT_EQ(Rows().NextIdentity(RowsTable::ID), RowsTable::SEED + RowsTable::INCREMENT);
  Rows().SetIdentity(RowsTable::ID, kMax - 2);
  // Adding the increment to kMax - 2 would overflow, so the identity restarts as if the last value
  // had been 0. The result is the increment, neither 1 nor the seed.
  EXPECT_EQ(Rows().NextIdentity(RowsTable::ID), RowsTable::INCREMENT);
  Rows().SetRowCount(4);
  Rows().IncrementRowCount();
  Rows().DecrementRowCount();
  Rows().DecrementRowCount();

  // Puts back the checksum the header already holds, so the patch changes nothing and stands for a
  // flush and a reopen. The row count expected afterwards is 4 + 1 - 1 - 1 = 3.
  Patch(0, static_cast<Int32>(t_.table->StructureChecksum()));  // flush, reopen
  EXPECT_EQ(Rows().LastRowID(), 2);
  EXPECT_EQ(Rows().LastRowVersion(), 1);
  EXPECT_EQ(Rows().LastIdentity(RowsTable::ID), RowsTable::INCREMENT);
  EXPECT_EQ(Rows().RowCount(), 3);
  const std::vector<UInt8> bytes = Contents();
  EXPECT_EQ(LoadInt32LE(bytes, 54), 3);
  EXPECT_EQ(LoadInt32LE(bytes, 58), 2);
  EXPECT_EQ(LoadInt32LE(bytes, 62), 1);
  EXPECT_EQ(LoadInt32LE(bytes, 75 + 4 * RowsTable::ID), RowsTable::INCREMENT);
}

TEST_F(RowsFileTest, EmptyKeepsTheLastVersionAndRestartsTheOtherCounters) {
  Create();
  for (Int32 n = 0; n < 3; ++n) t_.Insert(Nav(), n);
  Rows().Flush(false);
  // The three inserts brought the last row id and the last version to 3. Emptying sets the id to 0
  // and the identity to its seed, but the version goes on from 3, so new rows do not repeat
  // versions of the removed ones.
  Rows().Empty();
  Rows().Flush(false);
  // An emptied file keeps 16384 bytes, unlike a newly created one, which has just its 96 header
  // bytes.
  EXPECT_EQ(Contents().size(), 16384u);
  EXPECT_EQ(Rows().RowCount(), 0);
  EXPECT_EQ(Rows().LastRowID(), 0);
  EXPECT_EQ(Rows().LastRowVersion(), 3);
  EXPECT_EQ(Rows().LastIdentity(RowsTable::ID), RowsTable::SEED);
  EXPECT_EQ(LoadInt32LE(Contents(), 62), 3);
}

TEST_F(RowsFileTest, AssignCountersTakesIdsVersionFlagAndMatchingIdentities) {
  Create();
  Rows().SetLastRowID(40);
  Rows().SetLastRowVersion(41);
  Rows().SetIdentity(RowsTable::ID, 500);
  Rows().SetIdentity(RowsTable::N, 600);  // not an identity column
  FaultFileManager otherFiles;
  RowsTable copy(otherFiles);
  copy.rows->OpenOrCreate();
  copy.rows->AssignCounters(Rows());
  EXPECT_EQ(copy.rows->LastRowID(), 40);
  EXPECT_EQ(copy.rows->LastRowVersion(), 41);
  EXPECT_EQ(copy.rows->LastIdentity(RowsTable::ID), 500);
  EXPECT_EQ(copy.rows->LastIdentity(RowsTable::N), 0);
  // The counters were taken over in memory; the dirty header is what makes the next flush store
  // them.
  EXPECT_TRUE(copy.rows->HeaderDirty());
}

// ----- Full files ---------------------------------------------------------------------------

TEST_F(RowsFileTest, AppendingPastTheRowLocksIsRefusedAsAFullFile) {
  Create();
  const auto full = std::make_pair(Int32{ecFileFull}, std::string("The table T is full (db/T.QLXTbl)"));
  // The memory file manager's row locks start at 2,000,000,000.
  const Int32 fits = static_cast<Int32>((2000000000 - rows_file::DATA_START) / t_.table->RowSize());
  Patch(table_header::NEXT_BLOCK, fits + 1);
  EXPECT_EQ(ErrorOf([&] { Rows().AllocateRowBlock(); }), full);
  Patch(table_header::NEXT_BLOCK, fits);
  EXPECT_EQ(Rows().AllocateRowBlock()->BlockNumber(), fits);
}

TEST(RowsFileFull, NextBlockNumberBeyondTheInt32RangeIsRefusedAsAFullFile) {
  // With a row-lock offset far above any file, only the block numbers' range
  // is left to stop an append: block 2,147,483,647 would wrap the next number.
  UnlimitedRowsFileManager files;
  RowsTable t(files);
  t.rows->OpenOrCreate();
  t.rows->Close();
  // Starts one below the limit: allocating block kMax - 1 moves the next number to kMax, which
  // still fits in an Int32. Allocating kMax itself would need kMax + 1 as the next number, so that
  // call must fail and leave the header as it was.
  PatchFile(files, kFile, table_header::NEXT_BLOCK, kMax - 1);
  t.NewManager();
  t.rows->Open();
  EXPECT_EQ(t.rows->AllocateRowBlock()->BlockNumber(), kMax - 1);
  EXPECT_EQ(t.rows->Header().NextBlock, kMax);
  EXPECT_EQ(ErrorOf([&] { t.rows->AllocateRowBlock(); }),
            std::make_pair(Int32{ecFileFull}, std::string("The table T is full (db/T.QLXTbl)")));
  EXPECT_EQ(t.rows->Header().NextBlock, kMax);
  // Drops the allocated block, so that no later flush writes it at its enormous offset.
  t.rows->DiscardChanges();
}

// ----- Hostile headers ---------------------------------------------------------------------

TEST_F(RowsFileTest, HostileCountersOpenWithoutAllocatingAndVerifyRepairsThem) {
  Create();
  t_.Insert(Nav(), 1);
  Patch(rows_file::ROW_COUNT, -7);
  Patch(rows_file::LAST_ROW_ID, std::numeric_limits<Int32>::min());
  Patch(rows_file::LAST_ROW_VERSION, -1);
  Patch(rows_file::IDENTITIES + 4 * RowsTable::ID, std::numeric_limits<Int32>::min());
  // Opening takes the counters over as they are stored; judging them is left to Verify.
  EXPECT_EQ(Rows().RowCount(), -7);
  EXPECT_EQ(Nav().GetRowCount(), -7);
  // A table that claims no rows shows none until it is repaired.
  bool aborted = false;
  EXPECT_FALSE(Nav().First(aborted));
  bool errors = false;
  // The return value says whether the check ran to its end, not whether the table was sound;
  // findings are reported through errors. The first argument asks for repair.
  EXPECT_TRUE(Rows().Verify(true, errors));
  EXPECT_TRUE(errors);
  EXPECT_TRUE(Logged("(Invalid row count (-7))"));
  EXPECT_TRUE(Logged("(Invalid last row ID (-2147483648))"));
  EXPECT_TRUE(Logged("(Invalid last row version (-1))"));
  EXPECT_TRUE(Logged("(Invalid last row identity value (-2147483648))"));
  // The expected totals come from the one stored row and not from the patched header: one row with
  // id 1, version 1 and the first identity after the seed.
  EXPECT_EQ(Rows().RowCount(), 1);
  EXPECT_EQ(Rows().LastRowID(), 1);
  EXPECT_EQ(Rows().LastRowVersion(), 1);
  EXPECT_EQ(Rows().LastIdentity(RowsTable::ID), RowsTable::SEED + RowsTable::INCREMENT);
  EXPECT_TRUE(Nav().First(aborted));
}

TEST_F(RowsFileTest, HeaderShorterThanTheColumnsNeedIsCorrupt) {
  Create();
  Rows().Close();
  // Four columns need 75 + 4 x 4 = 91 bytes. With 80, the fixed fields and the first identity are
  // whole, but the second identity has just one byte left, so it is the part that depends on the
  // columns that cannot be read.
  files_.OpenFileStream(kFile, false, false, false)->SetSize(80);
  t_.NewManager();
  EXPECT_EQ(ErrorOf([&] { Rows().Open(); }),
            std::make_pair(Int32{ecFileCorrupt},
                           std::string("The table T is corrupt (Error reading header from disk)")));
}

// ----- Verification --------------------------------------------------------------------------

TEST_F(RowsFileTest, VerifyReportsARowCountMismatchAndRepairFixesIt) {
  Create();
  for (Int32 n = 0; n < 3; ++n) t_.Insert(Nav(), n);
  Rows().SetRowCount(5);
  Rows().Flush(false);
  bool errors = false;
  // Without repair the mismatch is logged but the count stays at 5, so the repairing run further
  // down meets the same damage.
  EXPECT_TRUE(Rows().Verify(false, errors));
  EXPECT_TRUE(errors);
  EXPECT_TRUE(Logged("(Invalid row count (5)) - Not Fixed"));
  EXPECT_EQ(Rows().RowCount(), 5);
  EXPECT_TRUE(std::find(t_.session.statuses.begin(), t_.session.statuses.end(),
                        "0 table T - Verifying rows (structure-only)") != t_.session.statuses.end());
  EXPECT_EQ(t_.session.progressStarts, t_.session.progressStops);
  EXPECT_EQ(t_.session.progress.back(), 100);

  EXPECT_TRUE(Rows().Verify(true, errors));
  EXPECT_TRUE(Logged("(Invalid row count (5)) - Fixed"));
  EXPECT_EQ(Rows().RowCount(), 3);
  Rows().Flush(false);
  // Messages pile up over all runs in the session, so a clean run is recognised by their number
  // staying the same.
  const std::size_t logged = t_.session.messages.size();
  EXPECT_TRUE(Rows().Verify(false, errors));
  EXPECT_FALSE(errors);
  EXPECT_EQ(t_.session.messages.size(), logged);
}

TEST_F(RowsFileTest, RepairGivesBadRowIDsAndVersionsValuesNoOtherRowHas) {
  Create();
  for (Int32 n = 0; n < 3; ++n) t_.Insert(Nav(), n);
  // Row 1 has id 5, row 2 a bad id, and the stored last id says 4: the next
  // id by the header would be row 1's.
  Rows().GetBlock(1, false, 0, TQLXReadDirection::None)->SetRowID(5);
  Rows().GetBlock(2, false, 0, TQLXReadDirection::None)->SetRowID(0);
  Rows().SetLastRowID(4);
  Rows().Flush(false);
  bool errors = false;
  EXPECT_TRUE(Rows().Verify(true, errors));
  EXPECT_TRUE(Logged("(Invalid row 2 ID (0)) - Fixed"));
  // The repair counts on from the stored last id and passes over ids in use: 4 + 1 = 5 belongs to
  // row 1, so row 2 gets 6.
  EXPECT_EQ(Rows().GetBlock(2, false, 0, TQLXReadDirection::None)->GetRowID(), 6);
  Rows().Flush(false);
  EXPECT_TRUE(Rows().Verify(false, errors));
  EXPECT_FALSE(errors);

  // A negative stored last version: a repaired version still counts from 1.
  Rows().GetBlock(1, false, 0, TQLXReadDirection::None)->SetVersion(-3);
  Rows().SetLastRowVersion(-250);
  Rows().Flush(false);
  EXPECT_TRUE(Rows().Verify(true, errors));
  EXPECT_GT(Rows().GetBlock(1, false, 0, TQLXReadDirection::None)->Version(), 0);
  Rows().Flush(false);
  EXPECT_TRUE(Rows().Verify(false, errors));
  EXPECT_FALSE(errors);

  // A negative stored last id: the new id still counts from 1.
  Rows().GetBlock(3, false, 0, TQLXReadDirection::None)->SetRowID(-4);
  Rows().SetLastRowID(-2000000000);
  Rows().Flush(false);
  EXPECT_TRUE(Rows().Verify(true, errors));
  // The other rows hold ids 5 and 6. Counting starts at 1 for a negative last id, and 1 is free,
  // so it is taken; going on from the highest id in use would have given 7.
  EXPECT_EQ(Rows().GetBlock(3, false, 0, TQLXReadDirection::None)->GetRowID(), 1);
  Rows().Flush(false);
  EXPECT_TRUE(Rows().Verify(false, errors));
  EXPECT_FALSE(errors);
}

TEST_F(RowsFileTest, RepairCutsARecursiveFreeListAndRebuildsIt) {
  Create();
  for (Int32 n = 0; n < 4; ++n) t_.Insert(Nav(), n);
  Int32 updateCount = 0;
  Nav().DeleteRow(2, updateCount);
  Nav().DeleteRow(4, updateCount);
  // A freed slot becomes the new head, so the slot deleted last comes first.
  EXPECT_EQ(FreeList(), (std::vector<Int32>{4, 2}));
  // Row 2 links back to row 4: a walk of the list would never end.
  Rows().GetBlock(2, false, 0, TQLXReadDirection::None)->SetNextBlock(4);
  Rows().Flush(false);

  bool errors = false;
  EXPECT_TRUE(Rows().Verify(false, errors));
  EXPECT_TRUE(Logged("(Recursive next row pointer (4)) - Not Fixed"));
  EXPECT_TRUE(Rows().Verify(true, errors));
  EXPECT_TRUE(Logged("(Recursive next row pointer (4)) - Fixed"));
  std::vector<Int32> list = FreeList();
  // The rebuilt list must hold both slots, but their order is left open.
  std::sort(list.begin(), list.end());
  EXPECT_EQ(list, (std::vector<Int32>{2, 4}));
  Rows().Flush(false);
  EXPECT_TRUE(Rows().Verify(false, errors));
  EXPECT_FALSE(errors);
  // The deleted slots are taken again before the file grows.
  std::vector<Int32> taken{t_.Insert(Nav(), 7), t_.Insert(Nav(), 8), t_.Insert(Nav(), 9)};
  std::sort(taken.begin(), taken.end());
  // Two inserts use up the free slots 2 and 4, and the third appends block 5, the first number
  // after the original four rows.
  EXPECT_EQ(taken, (std::vector<Int32>{2, 4, 5}));
}

TEST(RowsFileVerify, DamagedFreeListsAndRowsAreReportedAndRepaired) {
  // One kind of damage, with the text verification must log for it. The damage function gets a
  // manager whose table has rows 1 and 3 live and slot 2 free.
  struct Case {
    const char* name;
    std::function<void(TQLXRowsetManager&)> damage;
    std::string message;
  };
  // The returned reference lasts until the end of the statement that uses it, so each damage
  // function has given its row back before the flush.
  auto row = [](TQLXRowsetManager& rows, Int32 n) {
    return rows.GetBlock(n, false, 0, TQLXReadDirection::None);
  };
  const std::vector<Case> cases = {
      {"free list head on a live row", [](TQLXRowsetManager& rows) { rows.SetFreeListHead(1); },
       "Invalid next free row pointer (1)"},
      {"free link out of the file",
       [&](TQLXRowsetManager& rows) { row(rows, 2)->SetNextBlock(-5); },
       "Invalid next free row pointer (-5)"},
      {"live row linked", [&](TQLXRowsetManager& rows) { row(rows, 3)->SetNextBlock(2); },
       "Invalid next row pointer (2)"},
      {"negative version", [&](TQLXRowsetManager& rows) { row(rows, 1)->SetVersion(-3); },
       "Invalid row 1 version (-3)"},
      {"negative update counter",
       [&](TQLXRowsetManager& rows) { row(rows, 3)->SetUpdateCount(-1); },
       "Invalid row 3 update counter (-1)"},
      {"row id 0", [&](TQLXRowsetManager& rows) { row(rows, 1)->SetRowID(0); },
       "Invalid row 1 ID (0)"},
      {"duplicate row id", [&](TQLXRowsetManager& rows) { row(rows, 3)->SetRowID(1); },
       "Invalid row 3 ID (1)"},
      {"last row id behind", [](TQLXRowsetManager& rows) { rows.SetLastRowID(1); },
       "Invalid last row ID (1)"},
      {"last version behind", [](TQLXRowsetManager& rows) { rows.SetLastRowVersion(2); },
       "Invalid last row version (2)"},
      {"last identity behind",
       [](TQLXRowsetManager& rows) { rows.SetIdentity(RowsTable::ID, RowsTable::SEED); },
       "Invalid last row identity value (10)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own files and table, so damage and messages of one cannot affect the next.
    FaultFileManager files;
    RowsTable t(files);
    t.rows->OpenOrCreate();
    TQLXRowsetNavigator nav(*t.rows, t.host);
    for (Int32 n = 0; n < 3; ++n) t.Insert(nav, n);
    Int32 updateCount = 0;
    // Leaves rows 1 and 3 with their ids and versions 1 and 3, and slot 2 as the whole free list.
    // This is why a last row id of 1 or a last version of 2 counts as behind, and why id 1 on row
    // 3 is a duplicate.
    nav.DeleteRow(2, updateCount);
    c.damage(*t.rows);
    t.rows->Flush(false);
    auto logged = [&](const std::string& text) {
      return std::count_if(t.session.messages.begin(), t.session.messages.end(),
                           [&](const std::string& m) { return m.find(text) != std::string::npos; });
    };
    bool errors = false;
    EXPECT_TRUE(t.rows->Verify(true, errors));
    EXPECT_TRUE(errors);
    // Exactly one message: the damage must be found, marked as fixed, and not reported a second
    // time in the same run.
    EXPECT_EQ(logged("(" + c.message + ") - Fixed"), 1);
    t.rows->Flush(false);
    const std::size_t before = t.session.messages.size();
    EXPECT_TRUE(t.rows->Verify(false, errors));
    EXPECT_FALSE(errors) << (t.session.messages.empty() ? "" : t.session.messages.back());
    EXPECT_EQ(t.session.messages.size(), before);
    // Every live row keeps a distinct id, and the freed slot is found again.
    EXPECT_EQ(t.Insert(nav, 9), 2);
  }
}

TEST_F(RowsFileTest, VerifyStoppedByTheProgressAnswerChecksNoTotals) {
  Create();
  for (Int32 n = 0; n < 4; ++n) t_.Insert(Nav(), n);
  Rows().SetRowCount(9);
  Rows().Flush(false);
  t_.session.stopAfter = 2;
  bool errors = false;
  EXPECT_FALSE(Rows().Verify(true, errors));
  // Four rows make steps of 25 percent, and the second answer stops the run at 50. With two of
  // four rows read, a total would be wrong, so the count stays at 9 although repair was asked for.
  // Progress is still ended once for its one start.
  EXPECT_EQ(t_.session.progress, (std::vector<Int32>{25, 50}));
  EXPECT_EQ(Rows().RowCount(), 9);
  EXPECT_EQ(t_.session.progressStarts, 1);
  EXPECT_EQ(t_.session.progressStops, 1);
}

// ----- Row locks ---------------------------------------------------------------------------

TEST(RowsFileLocks, RowLockIsOneByteAtTheRowLockOffsetAndExcludesOtherSessionsAndProcesses) {
  testing::TempFolder folder;
  const std::string path = folder.Path() + "/";
  // Runs in the child process for each question. Every call opens the file with its own manager
  // and gives it up on return, so a granted lock does not last into the next question.
  auto run = [path](const std::string& command) -> std::string {
    RowLockOSFileManager files;
    RowsTable t(files, path);
    t.rows->Open();
    return t.rows->LockRow(std::stoi(command)) ? "granted" : "refused";
  };
  testing::ChildProcess child(run);  // before any file of ours is open

  RowLockOSFileManager files;
  RowsTable mine(files, path);
  mine.rows->OpenOrCreate();
  // The offset is 4,000,000,000 plus the row number, which is beyond the Int32 range and needs
  // 64-bit arithmetic.
  EXPECT_EQ(mine.rows->RowLockOffset(7), 4000000007LL);
  ASSERT_TRUE(mine.rows->LockRow(7));

  // A second session: its own manager and file stream on the same file.
  RowLockOSFileManager otherFiles;
  RowsTable other(otherFiles, path);
  other.rows->Open();
  EXPECT_FALSE(other.rows->LockRow(7));
  // Rows 6 and 8 lie directly beside the locked byte; that both are granted shows the lock on row
  // 7 covers no more than its own byte.
  EXPECT_TRUE(other.rows->LockRow(6));
  EXPECT_TRUE(other.rows->LockRow(8));
  // Asks for the byte directly on a file stream, without the rows manager. The refusal proves that
  // LockRow holds a real file lock at exactly this offset.
  auto stream = otherFiles.OpenFileStream(path + "T.QLXTbl", false, false, false);
  EXPECT_FALSE(stream->LockRange(true, TQLXLockRange{4000000007LL, 1}));
  EXPECT_EQ(child.Ask("7"), "refused");
  EXPECT_EQ(child.Ask("9"), "granted");

  EXPECT_TRUE(mine.rows->UnlockRow(7));
  EXPECT_TRUE(other.rows->LockRow(7));
  // The second session has to give row 7 back first, or the child's request for it would be
  // refused again.
  EXPECT_TRUE(other.rows->UnlockRow(7));
  EXPECT_EQ(child.Ask("7"), "granted");
}

}  // namespace
}  // namespace qlx
