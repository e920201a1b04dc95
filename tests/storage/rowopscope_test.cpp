// A failed row operation leaves no trace: the table file's per-operation
// savepoint (before-images of the blocks and header fields an operation
// touches first), and the row-operation scope that takes it inside a
// transaction and discards unwritten changes outside one.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "qlxerrorcodes.h"
#include "qlxindexfile.h"
#include "qlxrowopscope.h"
#include "tablemgr_fixture.h"

namespace qlx::testing {
namespace {

// ---------------------------------------------------------------------------
// The savepoint of one file

constexpr Int32 kBlockSize = 64;

class OperationSavepointTest : public ::testing::Test {
 protected:
  explicit OperationSavepointTest(Int32 cacheBlocks = 64)
      : owner(session, files), file(owner, kBlockSize, cacheBlocks) {}

  // n blocks on disk, each with its own pattern; the cache holds them clean.
  void SetUp() override { file.OpenOrCreate(false); }
  void MakeBlocks(Int32 n) {
    for (Int32 i = 1; i <= n; ++i) Write(i, static_cast<UInt8>(i));
    file.Flush(false);
  }

  TQLXBlockRef Get(Int32 n) {
    bool changed = false;
    return file.GetCachedBlock(n, false, changed, 0, TQLXReadDirection::None);
  }
  static void Fill(TQLXTableFileBuffer& b, UInt8 seed) {
    const std::vector<UInt8> bytes = Pattern(kBlockSize - 4, seed);
    std::copy(bytes.begin(), bytes.end(), b.Image().begin() + 4);
    b.SetDirty();
  }
  void Write(Int32 n, UInt8 seed) { Fill(*Get(n), seed); }
  Int32 Allocate(UInt8 seed) {
    bool changed = false;
    TQLXBlockRef ref = file.AllocateBlock(changed);
    Fill(*ref, seed);
    return ref->BlockNumber();
  }
  void Free(Int32 n) { file.FreeBlock(*Get(n)); }

  // The header fields and every block as the cache answers them.
  std::vector<std::vector<UInt8>> State() {
    std::vector<std::vector<UInt8>> state(1, std::vector<UInt8>(TestTableFile::HEADER_SIZE));
    file.BuildHeader(state[0], false);
    for (Int32 n = 1; n <= file.GetBlockCount(); ++n) {
      TQLXBlockRef ref = Get(n);
      std::vector<UInt8> block(ref->Image().begin() + 4, ref->Image().end());
      block.push_back(static_cast<UInt8>(ref->NextBlock()));
      state.push_back(block);
    }
    return state;
  }

  FaultFileManager files;
  FakeSession session;
  FakeOwner owner;
  TestTableFile file;
};

TEST_F(OperationSavepointTest, RollbackPutsBackBlocksAndHeaderAndKeepsTheTransactionsWrites) {
  MakeBlocks(6);
  file.StartTransaction();
  // The transaction's earlier writes: two blocks changed, one freed.
  Write(1, 0x10);
  Write(2, 0x20);
  Free(5);
  const std::vector<std::vector<UInt8>> before = State();
  const Int32 dirtyBefore = file.DirtyCount();

  file.BeginOperationSavepoint();
  Write(2, 0x30);                  // dirty before the operation
  Write(3, 0x40);                  // clean before: the file holds it
  EXPECT_EQ(Allocate(0x50), 5);    // off the free list
  EXPECT_EQ(Allocate(0x60), 7);    // appended
  Free(4);
  file.IncrementChangeCounter();
  file.RollbackOperationSavepoint();

  EXPECT_EQ(file.SavepointDepth(), 0);
  EXPECT_FALSE(file.IsCached(7));
  EXPECT_EQ(file.DirtyCount(), dirtyBefore);
  EXPECT_EQ(State(), before);

  // The commit writes the transaction's writes and nothing of the operation.
  file.CommitTransaction(false, false);
  file.DropCache(false);
  std::vector<std::vector<UInt8>> after = State();
  std::vector<std::vector<UInt8>> expected = before;
  after[0] = expected[0] = {};  // the commit moved the change counter on
  EXPECT_EQ(after, expected);
  EXPECT_EQ(file.Header().FreeListHead, 5);
  EXPECT_EQ(file.Header().NextBlock, 7);
}

TEST_F(OperationSavepointTest, NestedSavepoints) {
  MakeBlocks(4);
  file.StartTransaction();
  const std::vector<std::vector<UInt8>> start = State();

  // An inner operation that succeeds is undone with the outer one, also for
  // the blocks only the inner one touched.
  file.BeginOperationSavepoint();
  Write(1, 0x11);
  file.BeginOperationSavepoint();
  Write(1, 0x12);
  Write(2, 0x22);
  Allocate(0x55);
  file.ReleaseOperationSavepoint();
  file.RollbackOperationSavepoint();
  EXPECT_EQ(State(), start);

  // An inner operation that fails leaves the outer one's changes.
  file.BeginOperationSavepoint();
  Write(1, 0x13);
  const std::vector<std::vector<UInt8>> outer = State();
  file.BeginOperationSavepoint();
  Write(1, 0x14);
  Write(3, 0x33);
  file.RollbackOperationSavepoint();
  EXPECT_EQ(State(), outer);
  file.ReleaseOperationSavepoint();
  EXPECT_EQ(file.SavepointDepth(), 0);

  // An inner operation that ends before the outer one recorded anything
  // hands on its records whole, copies of dirty blocks included: the outer
  // one owns them and copies none of those blocks again.
  const std::vector<std::vector<UInt8>> dirty = State();
  file.BeginOperationSavepoint();
  file.BeginOperationSavepoint();
  Write(1, 0x15);  // dirty before both: copied
  Write(2, 0x23);
  Allocate(0x56);
  file.ReleaseOperationSavepoint();
  const UInt64 images = file.Statistics().SavepointImages;
  Write(1, 0x16);
  Write(4, 0x44);
  EXPECT_EQ(file.Statistics().SavepointImages, images);
  file.RollbackOperationSavepoint();
  EXPECT_EQ(State(), dirty);
  EXPECT_EQ(file.SavepointDepth(), 0);
}

TEST_F(OperationSavepointTest, AppendedBlocksAreTheSavepointsThatSawThemAppended) {
  // A savepoint keeps no record of the blocks appended under it: they go
  // with its end of the file. The last block before an enclosing
  // savepoint's end is still its to put back, and its own appends are
  // blocks an inner savepoint must put back, not drop.
  MakeBlocks(4);
  file.StartTransaction();
  const std::vector<std::vector<UInt8>> start = State();
  file.BeginOperationSavepoint();
  Write(1, 0x11);
  const Int32 outerBlock = Allocate(0x50);
  file.BeginOperationSavepoint();
  Write(outerBlock, 0x51);
  Write(4, 0x44);
  const Int32 innerBlock = Allocate(0x60);
  file.ReleaseOperationSavepoint();
  // Both appended blocks are the outer savepoint's now: changed again,
  // neither is copied.
  const UInt64 images = file.Statistics().SavepointImages;
  Write(innerBlock, 0x61);
  Write(outerBlock, 0x52);
  EXPECT_EQ(file.Statistics().SavepointImages, images);
  file.RollbackOperationSavepoint();
  EXPECT_EQ(State(), start);
  EXPECT_FALSE(file.IsCached(outerBlock));
  EXPECT_FALSE(file.IsCached(innerBlock));

  file.BeginOperationSavepoint();
  EXPECT_EQ(Allocate(0x53), outerBlock);
  const std::vector<std::vector<UInt8>> outer = State();
  file.BeginOperationSavepoint();
  Write(outerBlock, 0x54);
  EXPECT_EQ(Allocate(0x62), innerBlock);
  file.RollbackOperationSavepoint();
  EXPECT_EQ(State(), outer);
  EXPECT_FALSE(file.IsCached(innerBlock));
  file.ReleaseOperationSavepoint();
  EXPECT_EQ(file.SavepointDepth(), 0);
}

class SmallCacheSavepointTest : public OperationSavepointTest {
 protected:
  SmallCacheSavepointTest() : OperationSavepointTest(4) {}
};

TEST_F(SmallCacheSavepointTest, ABufferReusedForAnotherBlockRecordsThatBlock) {
  // A clean block seen early in the operation leaves the cache and its
  // buffer comes back for a block not yet seen: that block must still get
  // its before-image recorded.
  MakeBlocks(8);
  file.TrimCache();
  file.StartTransaction();
  const std::vector<std::vector<UInt8>> before = State();
  file.TrimCache();

  file.BeginOperationSavepoint();
  for (Int32 n = 1; n <= 8; ++n) Get(n);
  for (Int32 n = 1; n <= 8; ++n) Write(n, static_cast<UInt8>(0x80 + n));
  file.RollbackOperationSavepoint();
  EXPECT_EQ(file.DirtyCount(), 0);
  EXPECT_EQ(State(), before);
}

TEST_F(OperationSavepointTest, AWriteUnderTheSavepointMakesTheRollbackRefuse) {
  MakeBlocks(2);
  file.StartTransaction();
  file.BeginOperationSavepoint();
  Write(1, 0x70);
  file.Flush(false);
  const auto [code, text] = ErrorOf([&] { file.RollbackOperationSavepoint(); });
  EXPECT_EQ(code, ecFileCorrupt);
  EXPECT_NE(text.find("before they could be undone"), std::string::npos) << text;
  EXPECT_EQ(file.SavepointDepth(), 0);
}

// ---------------------------------------------------------------------------
// The scope over a table manager's files

struct FileState {
  std::vector<UInt8> header;
  std::vector<std::vector<UInt8>> blocks;
};

// Where two sets of file states first differ ("" when they do not).
std::string FirstDifference(const std::vector<FileState>& a, const std::vector<FileState>& b) {
  if (a.size() != b.size()) return "file count";
  for (std::size_t f = 0; f < a.size(); ++f) {
    const std::string file = "file " + std::to_string(f) + " ";
    if (a[f].header != b[f].header) return file + "header";
    if (a[f].blocks.size() != b[f].blocks.size()) return file + "block count";
    for (std::size_t n = 0; n < a[f].blocks.size(); ++n) {
      if (a[f].blocks[n] != b[f].blocks[n]) return file + "block " + std::to_string(n + 1);
    }
  }
  return "";
}

// The header fields (the rows file's last-update time left out: every build
// stamps it) and every block as a reader of the file finds it: the cached
// image, its header written, or else the bytes stored. A block not cached is
// not read through the cache: an index page is read with the layout of the
// index current at the time, and a page of another index would be taken as
// malformed (its key count zero in the image this builds).
FileState StateOf(TQLXTableFileManager& file, FaultFileManager& files) {
  FileState state;
  state.header.resize(static_cast<std::size_t>(file.GetHeaderSize()));
  file.BuildHeader(state.header, false);
  if (file.GetFileKind() == TQLXTableFileKind::Rows) {
    std::fill_n(state.header.begin() + rows_file::LAST_UPDATE, 8, UInt8{0});
  }
  const std::vector<UInt8> stored = files.Contents(file.FullFileName());
  const auto size = static_cast<std::size_t>(file.GetBlockSize());
  for (Int32 n = 1; n <= file.GetBlockCount(); ++n) {
    if (file.IsCached(n)) {
      bool changed = false;
      TQLXBlockRef ref = file.GetCachedBlock(n, false, changed, 0, TQLXReadDirection::None);
      ref->WriteHeader();
      state.blocks.emplace_back(ref->View().begin(), ref->View().end());
    } else {
      const auto at = static_cast<std::size_t>(file.GetDataStart()) + (n - 1) * size;
      state.blocks.emplace_back(stored.begin() + at, stored.begin() + at + size);
    }
  }
  return state;
}

class RowOperationScopeTest : public ::testing::Test, public TableManagerFixture {
 protected:
  void SetUp() override {
    table_test::TableTree::AddIndex(*table, "ByN", {"N"});
    Reshaped(*table);
    Manager().CreateFiles();
  }

  std::vector<TQLXTableFileManager*> Files(TQLXTableManager& m) {
    return {m.GetRowsFile(), m.GetIndexFile()};
  }
  std::vector<FileState> States(TQLXTableManager& m) {
    std::vector<FileState> states;
    for (TQLXTableFileManager* file : Files(m)) states.push_back(StateOf(*file, files));
    return states;
  }
  // A row and its keys written under a scope that never commits.
  void FailedInsert(TQLXTableManager& m, Int32 n) {
    TQLXRowOperationScope operation(m);
    const Int32 row = AppendRow(m, n);
    std::unique_ptr<TQLXRowsetRow> buffer = m.NewRowBuffer();
    auto values = TQLXRowValues::Create<TQLXRowsetRowValues>(
        m.GetRowsFile()->CharacterSet(), table->Columns(), m);
    values->SetRow(buffer.get());
    values->SetAllNull();
    (*values)[0].SetAsInteger(m.GetRowsFile()->LastRowID());
    (*values)[1].SetAsInteger(n);
    m.InsertIndexKey(*values, row, 0);
    values->SetRow(nullptr);
  }
  // Rows and keys as the files hold them, read afresh.
  void ExpectOnDisk(TQLXTableManager& m, Int32 rows) {
    m.ReloadFiles();
    EXPECT_EQ(m.GetRowsFile()->RowCount(), rows);
    EXPECT_EQ(m.GetIndexFile()->GetLeafKeyCount(), rows);
  }
};

// In a table transaction, a database transaction, and on a table held
// exclusively (whose writes also wait in the cache), the operation goes and
// the earlier writes stay.
TEST_F(RowOperationScopeTest, AFailedOperationWithEarlierWritesCachedIsUndoneExactly) {
  struct Case {
    const char* name;
    TQLXConfigLockType open;
    std::function<void(TQLXTableManager&)> begin;
    std::function<void(TQLXTableManager&)> commit;
  };
  const std::vector<Case> cases = {
      {"table transaction", TQLXConfigLockType::Shared,
       [](TQLXTableManager& m) { m.BeginTableTransaction(); },
       [](TQLXTableManager& m) { m.CommitTableTransaction(); }},
      {"database transaction", TQLXConfigLockType::Shared,
       [](TQLXTableManager& m) {
         m.Table().SetTransactionActive();
         m.StartDatabaseTransaction(true);
       },
       [](TQLXTableManager& m) {
         m.CommitDatabaseTransaction(false);
         m.Table().ClearTransactionActive();
       }},
      {"held exclusively", TQLXConfigLockType::Exclusive, [](TQLXTableManager&) {},
       [](TQLXTableManager& m) { m.FlushBuffers(false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TQLXTableManager& m = Open(*table, c.open);
    c.begin(m);
    InsertRow(m, {1});
    InsertRow(m, {2});
    const std::vector<FileState> before = States(m);

    host.session.logged.clear();
    FailedInsert(m, 3);
    EXPECT_TRUE(host.session.logged.empty()) << host.session.logged[0];
    EXPECT_EQ(FirstDifference(States(m), before), "");
    for (TQLXTableFileManager* file : Files(m)) EXPECT_EQ(file->SavepointDepth(), 0);

    InsertRow(m, {4});
    c.commit(m);
    ExpectOnDisk(m, 3);
    m.EmptyTable(true);
    m.FlushBuffers(false);
    registry.CloseAll();
  }
}

// A failed key insert into a leaf with room is taken back entry by entry
// instead of from a copy of the page: wherever the entry landed (past the
// last key, among a key's duplicates, as a new key between two), the files
// end byte for byte as before, and no index page was copied.
TEST_F(RowOperationScopeTest, AFailedKeyInsertIsTakenBackWithoutCopyingTheLeaf) {
  TQLXTableManager& m = Open();
  m.BeginTableTransaction();
  for (Int32 n = 10; n <= 100; n += 10) InsertRow(m, {n});
  TQLXTableFileManager& index = *m.GetIndexFile();
  struct Case {
    const char* name;
    Int32 kept;    // inserted first, so that the next key write starts at its leaf
    Int32 failed;  // the key of the insert that fails
  };
  for (const Case c : {Case{"past the last key", 110, 120}, Case{"among duplicates", 111, 50},
                       Case{"a new key between two", 112, 55}}) {
    SCOPED_TRACE(c.name);
    InsertRow(m, {c.kept});
    const std::vector<FileState> before = States(m);
    const UInt64 logged = index.LoggedEntryInserts();
    const UInt64 images = index.Statistics().SavepointImages;
    FailedInsert(m, c.failed);
    EXPECT_EQ(FirstDifference(States(m), before), "");
    EXPECT_EQ(index.LoggedEntryInserts(), logged + 1);
    EXPECT_EQ(index.Statistics().SavepointImages, images);
  }
  m.CommitTableTransaction();
  ExpectOnDisk(m, 13);
  bool damaged = false;
  EXPECT_TRUE(m.VerifyAndRepair(damaged, false, false));
  EXPECT_FALSE(damaged);
}

// Among many rows of a transaction, each failing row (its row and key
// written, its key splitting the leaf whenever the leaf is full) leaves the
// files exactly as the rows before it left them; the rollback of the
// transaction then leaves the rows and keys as they were before it.
TEST_F(RowOperationScopeTest, FailedRowsAmongManyLeaveNoTraceAndTheRollbackRestoresTheStart) {
  TQLXTableManager& m = Open();
  for (Int32 n = 1; n <= 5; ++n) InsertRow(m, {n * 1000});
  const std::vector<FileState> start = States(m);
  m.BeginTableTransaction();
  constexpr Int32 ROWS = 300;
  for (Int32 n = 1; n <= ROWS; ++n) {
    const std::vector<FileState> before = States(m);
    // Into the middle of the keys and past their end, in turn.
    FailedInsert(m, n % 2 == 0 ? 2500 : 10000 + n);
    const std::string difference = FirstDifference(States(m), before);
    ASSERT_EQ(difference, "") << "row " << n;
    InsertRow(m, {n % 2 == 0 ? 2500 : 10000 + n});
  }
  EXPECT_GT(m.GetIndexFile()->Statistics().SavepointImages, 0u);
  m.RollbackTableTransaction();
  EXPECT_EQ(FirstDifference(States(m), start), "");
  ExpectOnDisk(m, 5);
  bool damaged = false;
  EXPECT_TRUE(m.VerifyAndRepair(damaged, false, false));
  EXPECT_FALSE(damaged);
}

// Rows written one by one in a transaction copy index pages for the splits
// only: the copies grow with the pages the inserts make, not with the rows.
TEST_F(RowOperationScopeTest, InsertsInATransactionCopyPagesOnlyWhereTheySplit) {
  TQLXTableManager& m = Open();
  m.BeginTableTransaction();
  TQLXTableFileManager& index = *m.GetIndexFile();
  TQLXTableFileManager& rows = *m.GetRowsFile();
  const auto copiesFor = [&](Int32 from, Int32 count) {
    const UInt64 before = index.Statistics().SavepointImages + rows.Statistics().SavepointImages;
    const Int32 pages = index.GetBlockCount();
    for (Int32 n = from; n < from + count; ++n) InsertRow(m, {n});
    const UInt64 copies =
        index.Statistics().SavepointImages + rows.Statistics().SavepointImages - before;
    // A split copies the path to the leaf, and so does the descent of the
    // next insert (a split changes the shape, so it starts from the root).
    EXPECT_LE(copies, 8u * static_cast<UInt64>(index.GetBlockCount() - pages + 1));
    return copies;
  };
  constexpr Int32 n = 2000;
  EXPECT_GT(copiesFor(1, n), 0u);
  EXPECT_LT(copiesFor(n + 1, 4 * n), static_cast<UInt64>(4 * n) / 10);
  m.CommitTableTransaction();
  ExpectOnDisk(m, 5 * n);
}

TEST_F(RowOperationScopeTest, OutsideATransactionNothingReachesTheNextFlush) {
  TQLXTableManager& m = Open();
  InsertRow(m, {1});
  FailedInsert(m, 2);
  for (TQLXTableFileManager* file : Files(m)) EXPECT_EQ(file->DirtyCount(), 0);
  InsertRow(m, {3});
  ExpectOnDisk(m, 2);
}

TEST_F(RowOperationScopeTest, ACommittedOperationStays) {
  TQLXTableManager& m = Open();
  m.BeginTableTransaction();
  {
    TQLXRowOperationScope operation(m);
    AppendRow(m, 5);
    operation.Commit();
  }
  EXPECT_EQ(m.GetRowsFile()->SavepointDepth(), 0);
  m.CommitTableTransaction();
  m.ReloadFiles();
  EXPECT_EQ(m.GetRowsFile()->RowCount(), 1);
}

// When the undo itself fails the destructor still returns, logs, and every
// file loses its unwritten changes rather than keep half an operation.
TEST_F(RowOperationScopeTest, AFailedUndoDropsTheCachesAndNeverThrows) {
  struct Case {
    const char* name;
    bool transaction;
  };
  for (const Case c : {Case{"in a transaction", true}, Case{"outside", false}}) {
    SCOPED_TRACE(c.name);
    TQLXTableManager& m = Open();
    InsertRow(m, {1});
    if (c.transaction) m.BeginTableTransaction();
    host.session.logged.clear();
    EXPECT_NO_THROW({
      TQLXRowOperationScope operation(m);
      AppendRow(m, 2);
      if (c.transaction) {
        // Written under the savepoint: its before-images are worthless.
        m.GetRowsFile()->Flush(false);
        AppendRow(m, 3);
      } else {
        files.plan.failReadAt = files.plan.reads + 1;  // the header reread
      }
    });
    files.plan.failReadAt = 0;
    for (TQLXTableFileManager* file : Files(m)) {
      EXPECT_EQ(file->DirtyCount(), 0);
      EXPECT_FALSE(file->HeaderDirty());
      EXPECT_EQ(file->SavepointDepth(), 0);
    }
    ASSERT_EQ(host.session.logged.size(), 1u);
    EXPECT_NE(host.session.logged[0].find("could not be undone"), std::string::npos)
        << host.session.logged[0];
    if (c.transaction) {
      // The transaction lost its first row with the caches: neither a
      // further write nor the commit may pass, and the commit rolls it back.
      EXPECT_TRUE(m.TransactionLost());
      EXPECT_EQ(ErrorOf([&] { InsertRow(m, {4}); }).first, ecFile);
      EXPECT_EQ(ErrorOf([&] { m.CommitTableTransaction(); }).first, ecFile);
      EXPECT_FALSE(m.InTransaction());
      EXPECT_FALSE(m.TransactionLost());
    }
    m.EmptyTable(true);
    m.FlushBuffers(false);
    registry.CloseAll();
  }
}

// Over the row write itself: a failure after every block changed (the disk
// full at the flush) leaves the files as they were, and the next successful
// insert does not carry the failed row along.
TEST_F(RowOperationScopeTest, AnInsertFailingAtItsFlushLeavesNoRowBehind) {
  TQLXTableManager& m = Open();
  InsertRow(m, {1});
  files.plan.spaceLimit = files.Contents(FileName(TQLXTableFileKind::Rows)).size();
  // A flush reserves a little room ahead: the rows that fit in it go in,
  // the first that needs more fails.
  constexpr Int32 ATTEMPTS = 200;
  Int32 inserted = 1;
  bool failed = false;
  while (!failed && inserted < ATTEMPTS) {
    try {
      InsertRow(m, {inserted + 1});
      ++inserted;
    } catch (const std::exception&) {
      failed = true;
    }
  }
  ASSERT_TRUE(failed);
  files.plan.spaceLimit = 0;
  for (TQLXTableFileManager* file : Files(m)) EXPECT_EQ(file->DirtyCount(), 0);
  InsertRow(m, {ATTEMPTS + 1});
  ExpectOnDisk(m, inserted + 1);
}

TEST_F(RowOperationScopeTest, AFlushThatFailsToReadTheIndexFileLeavesBothFilesAsTheyWere) {
  // Every file's flush reads the blocks between its dirty ones before any
  // file is written: a read fault in the index file's flush finds the rows
  // file's dirty blocks (read between first) not yet written either.
  TQLXTableManager& m = Open(*table, TQLXConfigLockType::Exclusive);
  for (Int32 n = 1; n <= 3000; ++n) InsertRow(m, {n});
  m.FlushBuffers(false);
  std::vector<std::pair<TQLXTableFileManager*, std::string>> both = {
      {m.GetRowsFile(), FileName(TQLXTableFileKind::Rows)},
      {m.GetIndexFile(), FileName(TQLXTableFileKind::Index)}};
  std::vector<std::vector<UInt8>> before;
  for (auto& [file, name] : both) {
    ASSERT_GE(file->GetBlockCount(), 3) << name;
    for (Int32 number : {1, 3}) {
      bool changed = false;
      TQLXBlockRef block = file->GetCachedBlock(number, false, changed, 0, TQLXReadDirection::None);
      block->Image().back() ^= 1;
      block->SetDirty();
    }
    before.push_back(files.Contents(name));
  }
  files.plan.events.clear();
  files.plan.failReadAt = files.plan.reads + 2;
  EXPECT_THROW(m.FlushBuffers(false), EQLXException);
  files.plan.failReadAt = 0;
  const std::vector<FileEvent> reads = files.plan.Of(FileEvent::Read);
  // The two flushes' reads (the failure then reads the headers again).
  ASSERT_GE(reads.size(), 2u);
  EXPECT_EQ(reads[0].file, both[0].second);
  EXPECT_EQ(reads[1].file, both[1].second);
  EXPECT_TRUE(files.plan.Of(FileEvent::Write).empty());
  for (std::size_t i = 0; i < both.size(); ++i) {
    EXPECT_EQ(files.Contents(both[i].second), before[i]) << both[i].second;
  }
}


// A key write that lands in the leaf the index's last write changed takes
// that leaf straight from the cache. Whatever befell the leaf between two
// rows (keys alternating between leaves, splits, a row undone, a statement
// undone, another navigator's write there, the cache letting the buffer
// go), the index ends entry by entry as the rows written say, and verifies
// clean.
class KeptLeafTest : public RowOperationScopeTest {
 protected:
  void SetUp() override {
    // Small pages: a few hundred keys fill several leaves.
    table->SetIndexPageSize(1024);
    RowOperationScopeTest::SetUp();
  }
  Int32 IndexNamed(const std::string& name) const {
    for (Int32 i = 0; i < table->Indexes().Count(); ++i)
      if (table->Indexes().GetItem(i)->Name() == name) return i;
    return -1;
  }
  // The index's entries in key order: N and the row.
  static std::vector<std::pair<Int32, Int32>> Entries(TQLXTableManager& m, Int32 index) {
    std::vector<std::pair<Int32, Int32>> entries;
    TQLXIndexNavigator& nav = m.IndexNavigator(index);
    bool restart = false;
    for (bool on = nav.First(restart); on && !restart; nav.Next(restart), on = !nav.IsEOF())
      entries.emplace_back(nav.CurrentKey()[0].GetAsInteger(), nav.GetCurrentRow());
    return entries;
  }
};

TEST_F(KeptLeafTest, KeysWrittenAfterTheLeafChangedEndAsTheRowsSay) {
  TQLXTableManager& m = Open();
  const Int32 byN = IndexNamed("ByN");
  ASSERT_GE(byN, 0);
  // Every row kept, as (N, row): the index's order, rows growing with ids.
  std::vector<std::pair<Int32, Int32>> rows;
  const auto insert = [&](Int32 n) { rows.emplace_back(n, InsertRow(m, {n}).number); };
  m.BeginTableTransaction();
  for (Int32 n = 1; n < 1200; n += 2) insert(n);
  ASSERT_GT(m.GetIndexFile()->Entry(byN).LeafPageCount, 3);
  // Each key in another leaf than the last: the first leaves, the last one.
  for (Int32 k = 1; k <= 60; ++k) {
    insert(2 * k);
    insert(5000 + k);
  }
  insert(3);  // a duplicate
  // Rows undone between two keys of the leaf kept, at its end and inside.
  FailedInsert(m, 5100);
  insert(5100);
  FailedInsert(m, 1101);
  insert(5101);
  insert(1101);
  // A statement that split leaves, undone: the next keys go to the leaf as
  // it was before it.
  m.BeginStatementSavepoint();
  for (Int32 n = 6000; n < 6400; ++n) InsertRow(m, {n});
  m.EndStatementSavepoint(TQLXStatementEnd::Undone);
  for (Int32 n = 5200; n < 5210; ++n) insert(n);
  // Another navigator over the same index writes between two of our rows,
  // into the leaf the last of them changed.
  {
    TQLXIndexFileTree tree(*m.GetIndexFile());
    TQLXIndexNavigator other(tree, byN);
    auto key = TQLXContainedIndexKeyValues::Create(other.Layout());
    for (Int32 n = 7000; n < 7400; n += 2) {
      insert(n);
      TQLXRowOperationScope operation(m);
      const Int32 row = AppendRow(m, n + 1);
      auto values = TQLXRowValues::Create<TQLXRowsetRowValues>(
          m.GetRowsFile()->CharacterSet(), table->Columns(), m);
      std::unique_ptr<TQLXRowsetRow> buffer = m.NewRowBuffer();
      values->SetRow(buffer.get());
      values->SetAllNull();
      (*values)[0].SetAsInteger(m.GetRowsFile()->LastRowID());
      (*values)[1].SetAsInteger(n + 1);
      for (Int32 i = 0; i < table->Indexes().Count(); ++i)
        if (i != byN) m.InsertIndexKey(*values, row, i);
      values->SetRow(nullptr);
      (*key)[0].SetAsInteger(n + 1);
      key->SetRowId(m.GetRowsFile()->LastRowID());
      other.InsertKey(*key, row);
      operation.Commit();
      rows.emplace_back(n + 1, row);
    }
  }
  m.CommitTableTransaction();
  // Outside a transaction each row is written out: its leaf, clean, may
  // leave the cache before the next row comes.
  for (Int32 n = 8000; n < 8050; ++n) {
    insert(n);
    m.GetIndexFile()->TrimCacheTo(0);
  }
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(Entries(m, byN), rows);
  m.ReloadFiles();
  EXPECT_EQ(Entries(m, byN), rows);
  bool damaged = false;
  EXPECT_TRUE(m.VerifyAndRepair(damaged, false, false));
  EXPECT_FALSE(damaged) << ::testing::PrintToString(host.session.messages);
}

}  // namespace
}  // namespace qlx::testing
