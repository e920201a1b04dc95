#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "qlxerror.h"
#include "qlxfilecalls.h"
#include "qlxlayout.h"
#include "qlxosfilemgr.h"
#include "qlxpagestore.h"
#include "qlxtablefile.h"
#include "storage_test_tools.h"

namespace qlx {
namespace {

using testing::ErrorOf;
using testing::FakeOwner;
using testing::FakeSession;
using testing::FaultFileManager;
using testing::FileEvent;
using testing::TestTableFile;

constexpr const char* kTableFile = "db/T.QLXTbl";

TQLXDigestBytes Md5(const std::string& text) {
  TQLXDigest digest;
  digest.DigestString(text);
  return DigestBytes(digest);
}

TEST(TableFileHeaderCodec, FieldsSitAtTheirOffsetsLittleEndian) {
  TQLXTableFileHeader header;
  header.StructureID = 0x04030201u;
  for (int i = 0; i < 16; ++i) header.SignatureDigest[i] = static_cast<UInt8>(0xA0 + i);
  header.CharacterSet = 1;
  header.Encrypted = true;
  for (int i = 0; i < 16; ++i) header.PasswordDigest[i] = static_cast<UInt8>(0xB0 + i);
  header.ChangeCounter = 0x0A0B0C0D;
  header.FreeListHead = 7;
  header.NextBlock = 0x01000002;
  header.WriteInProgress = true;

  std::array<UInt8, TABLE_FILE_HEADER_SIZE> expected{};
  const std::array<UInt8, 4> id{0x01, 0x02, 0x03, 0x04};
  std::copy(id.begin(), id.end(), expected.begin());
  for (int i = 0; i < 16; ++i) expected[4 + i] = static_cast<UInt8>(0xA0 + i);
  expected[20] = 1;
  expected[24] = 1;
  for (int i = 0; i < 16; ++i) expected[25 + i] = static_cast<UInt8>(0xB0 + i);
  expected[41] = 0x0D; expected[42] = 0x0C; expected[43] = 0x0B; expected[44] = 0x0A;
  expected[45] = 7;
  expected[49] = 0x02; expected[52] = 0x01;
  expected[53] = 1;

  std::array<UInt8, TABLE_FILE_HEADER_SIZE> bytes{};
  StoreTableFileHeader(bytes, header);
  EXPECT_EQ(bytes, expected);
  const TQLXTableFileHeader loaded = LoadTableFileHeader(expected);
  EXPECT_EQ(loaded.StructureID, header.StructureID);
  EXPECT_EQ(loaded.SignatureDigest, header.SignatureDigest);
  EXPECT_EQ(loaded.CharacterSet, 1);
  EXPECT_TRUE(loaded.Encrypted);
  EXPECT_EQ(loaded.PasswordDigest, header.PasswordDigest);
  EXPECT_EQ(loaded.ChangeCounter, header.ChangeCounter);
  EXPECT_EQ(loaded.FreeListHead, 7);
  EXPECT_EQ(loaded.NextBlock, header.NextBlock);
  EXPECT_TRUE(loaded.WriteInProgress);
}

// Appends count blocks, each filled with its number, and releases them.
void AppendBlocks(TQLXTableFileManager& file, Int32 count) {
  for (Int32 i = 0; i < count; ++i) {
    bool changed = false;
    TQLXBlockRef block =
        file.GetCachedBlock(file.Header().NextBlock, false, changed, 0, TQLXReadDirection::None);
    std::memset(block->Image().data() + 4, static_cast<int>(block->BlockNumber() & 0xFF),
                block->Image().size() - 4);
    block->SetDirty();
  }
}

class TableFileTest : public ::testing::Test {
 protected:
  TableFileTest() : owner_(session_, files_) {}

  std::unique_ptr<TestTableFile> Make(Int32 blockSize = 64, Int32 cacheBlocks = 64) {
    return std::make_unique<TestTableFile>(owner_, blockSize, cacheBlocks);
  }
  static void Append(TQLXTableFileManager& file, Int32 count) { AppendBlocks(file, count); }
  // A file of 64-byte blocks 1 to 40 (each filled with its number) whose
  // kind shares them: flushed, its cache empty.
  std::unique_ptr<TestTableFile> MakeSharedWithForty() {
    auto file = Make(64, 16);
    file->shares = true;
    file->OpenOrCreate();
    Append(*file, 40);
    file->Flush(false);
    file->DropCache(false);
    return file;
  }
  // Another manager of the file sets byte 10 of block number to value and
  // flushes it.
  void WriteThroughAnotherManager(Int32 number, UInt8 value) {
    FakeOwner otherOwner(session_, files_);
    TestTableFile other(otherOwner, 64, 64);
    other.Open();
    testing::ChangeByteAndFlush(other, number, value);
    other.Close();
  }
  // What scan answers for a file of its own (named name) of blocks 1 to
  // blocks, each filled with its number, of blockSize bytes, its kind
  // sharing them as shares says: flushed, its cache empty, its counts zero.
  template <typename Scan>
  auto ScanFilledFile(const std::string& name, Int32 blockSize, Int32 blocks, bool shares,
                      Scan scan) {
    FakeOwner owner(session_, files_);
    owner.name = name;
    TestTableFile file(owner, blockSize, 16);
    file.shares = shares;
    file.OpenOrCreate();
    Append(file, blocks);
    file.Flush(false);
    file.DropCache(false);
    file.ResetBufferStatistics();
    const auto result = scan(file);
    file.Close();
    return result;
  }
  std::vector<UInt8> Contents() { return files_.Contents(kTableFile); }
  // Block writes (past the header) of the events, as block counts.
  static std::vector<Int32> BlockRunsOf(const FaultFileManager& files, Int32 blockSize) {
    std::vector<Int32> runs;
    for (const FileEvent& e : files.plan.Of(FileEvent::Write)) {
      if (e.offset >= TestTableFile::DATA_START) runs.push_back(e.count / blockSize);
    }
    return runs;
  }
  std::vector<Int32> BlockRuns(Int32 blockSize) const { return BlockRunsOf(files_, blockSize); }

  FakeSession session_;
  FaultFileManager files_;
  FakeOwner owner_;
};

TEST_F(TableFileTest, NewFileHoldsEveryCommonHeaderField) {
  auto file = Make();
  file->OpenOrCreate();
  const std::vector<UInt8> bytes = Contents();
  // The header alone: no block exists yet.
  ASSERT_EQ(bytes.size(), static_cast<std::size_t>(file->GetHeaderSize()));
  std::span<const UInt8> b(bytes);
  EXPECT_EQ(LoadUInt32LE(b, 0), 0x12345678u);
  EXPECT_TRUE(std::equal(bytes.begin() + 4, bytes.begin() + 20, Md5("signature").begin()));
  EXPECT_EQ(LoadInt32LE(b, 20), 0);
  EXPECT_EQ(bytes[24], 0);
  // Unencrypted: no password digest.
  EXPECT_TRUE(std::all_of(bytes.begin() + 25, bytes.begin() + 41, [](UInt8 v) { return v == 0; }));
  EXPECT_EQ(LoadInt32LE(b, 41), 1);
  EXPECT_EQ(LoadInt32LE(b, 45), 0);
  EXPECT_EQ(LoadInt32LE(b, 49), 1);
  EXPECT_EQ(bytes[53], 0);
  // On disk, an OS file manager would log the automatic creation; memory files do not.
  EXPECT_TRUE(session_.logged.empty());
}

TEST_F(TableFileTest, BlockNumbersOutsideTheFileAreCorrupt) {
  auto file = Make();
  file->OpenOrCreate();
  Append(*file, 2);
  bool changed = false;
  for (Int32 number : {0, -1, 4}) {
    auto [code, text] = ErrorOf([&] {
      file->GetCachedBlock(number, false, changed, 0, TQLXReadDirection::None);
    });
    EXPECT_EQ(code, ecFileCorrupt) << number;
    EXPECT_EQ(text, "The table T is corrupt (Invalid row number specified for retrieval from cache)");
  }
}

TEST_F(TableFileTest, AShortBlockReadLeavesNothingCached) {
  auto file = Make();
  file->OpenOrCreate();
  Append(*file, 3);
  file->Flush(false);
  file->DropCache(false);
  const std::vector<UInt8> whole = Contents();
  {
    // Cut behind the manager's back: block 3 is half there.
    auto stream = files_.OpenFileStream(kTableFile, false, false, false);
    stream->SetSize(TestTableFile::DATA_START + 2 * 64 + 32);
  }
  bool changed = false;
  // Read through a run buffer, or copied in place as from a memory file.
  for (bool inPlace : {false, true})
  for (bool readAhead : {false, true}) {
    SCOPED_TRACE(::testing::Message() << "in place " << inPlace << " read-ahead " << readAhead);
    files_.plan.inPlace = inPlace;
    auto [code, text] = ErrorOf([&] {
      file->GetCachedBlock(3, readAhead, changed, 4, TQLXReadDirection::Backward);
    });
    EXPECT_EQ(code, ecFileCorrupt);
    EXPECT_NE(text.find("Error reading rows into cache"), std::string::npos);
    for (Int32 n : {1, 2, 3}) EXPECT_FALSE(file->IsCached(n)) << n;
  }
  {
    auto stream = files_.OpenFileStream(kTableFile, false, false, false);
    stream->Seek(0, SEEK_FROM_BEGINNING);
    stream->Write(whole.data(), static_cast<Int32>(whole.size()));
  }
  TQLXBlockRef block = file->GetCachedBlock(3, false, changed, 0, TQLXReadDirection::None);
  EXPECT_EQ(block->Image()[8], 3);
}

// A file of its own with blocks of 1 KB, count of them appended and flushed.
struct FlushedFile {
  FlushedFile(FakeSession& session, Int32 count, Int32 cacheBlocks)
      : owner(session, files), file(owner, 1024, cacheBlocks) {
    owner.exclusive = true;
    file.OpenOrCreate();
    AppendBlocks(file, count);
    file.Flush(false);
  }
  FaultFileManager files;
  FakeOwner owner;
  TestTableFile file;
};

// Dirties each listed block of file by flipping a byte of it.
void DirtyBlocks(TQLXTableFileManager& file, const std::vector<Int32>& numbers) {
  for (Int32 number : numbers) {
    bool changed = false;
    TQLXBlockRef block = file.GetCachedBlock(number, false, changed, 0, TQLXReadDirection::None);
    block->Image()[10] ^= 1;
    block->SetDirty();
    block.Release();
    block = file.GetCachedBlock(number, false, changed, 0, TQLXReadDirection::None);
    block->SetDirty();  // released dirty twice: listed once
  }
}

// Every block of after that before holds equals it there, but for the byte
// DirtyBlocks flips in the dirty ones.
void ExpectOnlyDirtyBlocksChanged(const std::vector<UInt8>& before, const std::vector<UInt8>& after,
                                  const std::vector<Int32>& dirty, Int32 blockSize) {
  const std::size_t blocks = (before.size() - TestTableFile::DATA_START) / blockSize;
  ASSERT_GE(after.size(), before.size());
  for (std::size_t number = 1; number <= blocks; ++number) {
    const std::size_t at = TestTableFile::DATA_START + (number - 1) * blockSize;
    const bool flipped =
        std::find(dirty.begin(), dirty.end(), static_cast<Int32>(number)) != dirty.end();
    for (std::size_t i = 0; i < static_cast<std::size_t>(blockSize); ++i) {
      const UInt8 expected = i == 10 && flipped ? before[at + i] ^ 1 : before[at + i];
      ASSERT_EQ(after[at + i], expected) << "block " << number << " byte " << i;
    }
  }
}

TEST_F(TableFileTest, FlushWritesSortedRunsOfAboutOneMegabyte) {
  // Dirty blocks up to four blocks (4 KB) apart share a run, the blocks
  // between them written back as stored; farther apart they do not.
  struct Case {
    std::vector<Int32> dirty;
    std::vector<Int32> runs;
  };
  std::vector<Int32> many(1200);
  for (Int32 i = 0; i < 1200; ++i) many[i] = 1200 - i;  // dirtied in reverse order
  std::vector<Int32> scattered;
  for (Int32 number = 1; number <= 1200; number += 5) scattered.push_back(number);
  const std::vector<Case> cases = {{many, {1025, 175}},
                                   {{8, 5, 6}, {4}},
                                   {{5, 6, 11}, {7}},
                                   {{5, 6, 12}, {2, 1}},
                                   {scattered, {1026, 166}}};
  for (const Case& c : cases) {
    FlushedFile flushed(session_, 1200, 2048);
    FaultFileManager& files = flushed.files;
    TestTableFile& file = flushed.file;
    DirtyBlocks(file, c.dirty);
    EXPECT_EQ(file.DirtyCount(), static_cast<Int32>(c.dirty.size()));
    const std::vector<UInt8> before = files.Contents(kTableFile);
    files.plan.events.clear();
    file.Flush(false);
    const std::vector<UInt8> after = files.Contents(kTableFile);
    EXPECT_EQ(after.size(), before.size());
    ExpectOnlyDirtyBlocksChanged(before, after, c.dirty, 1024);
    std::vector<Int32> runs;
    for (const FileEvent& e : files.plan.Of(FileEvent::Write)) {
      if (e.offset >= TestTableFile::DATA_START) runs.push_back(e.count / 1024);
    }
    EXPECT_EQ(runs, c.runs);
    const auto writes = files.plan.Of(FileEvent::Write);
    EXPECT_EQ(writes.front().offset, 0);
    EXPECT_EQ(writes.back().offset, 0);
    EXPECT_EQ(writes.size(), c.runs.size() + 2);
  }
}

// In a file kept in memory a write is a copy into its pages: a flush writes
// each dirty block from its own buffer, adjacent ones too, in block order,
// and reads nothing between.
TEST_F(TableFileTest, InPlaceAFlushWritesTheDirtyBlocksAloneAndReadsNothing) {
  std::vector<Int32> scattered;
  for (Int32 number = 1; number <= 1200; number += 5) scattered.push_back(number);
  struct Case {
    std::vector<Int32> dirty;
    std::vector<Int32> runs;
  };
  const std::vector<Case> cases = {{{8, 5, 6}, {1, 1, 1}},
                                   {{5, 6, 7, 9}, {1, 1, 1, 1}},
                                   {scattered, std::vector<Int32>(scattered.size(), 1)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dirty.size());
    FlushedFile flushed(session_, 1200, 2048);
    FaultFileManager& files = flushed.files;
    files.plan.inPlace = true;
    DirtyBlocks(flushed.file, c.dirty);
    const std::vector<UInt8> before = files.Contents(kTableFile);
    files.plan.events.clear();
    flushed.file.Flush(false);
    ExpectOnlyDirtyBlocksChanged(before, files.Contents(kTableFile), c.dirty, 1024);
    EXPECT_EQ(BlockRunsOf(files, 1024), c.runs);
    EXPECT_TRUE(files.plan.Of(FileEvent::Read).empty());
  }
}

// A block made before the file's blocks grew fills only the start of its
// slot: the rest goes to the file as zeros, written in runs or in place.
TEST_F(TableFileTest, ABlockShorterThanItsSlotIsFlushedWithAZeroTail) {
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "in place" : "runs");
    FlushedFile flushed(session_, 3, 16);
    flushed.files.plan.inPlace = inPlace;
    DirtyBlocks(flushed.file, {1, 2, 3});
    flushed.file.SetBlockSize(2048);
    flushed.file.Flush(false);
    const std::vector<UInt8> after = flushed.files.Contents(kTableFile);
    for (std::size_t number = 1; number <= 3; ++number) {
      const std::size_t slot = TestTableFile::DATA_START + (number - 1) * 2048;
      ASSERT_GE(after.size(), slot + 2048);
      EXPECT_EQ(after[slot + 4], static_cast<UInt8>(number));
      EXPECT_EQ(std::count(after.begin() + slot + 1024, after.begin() + slot + 2048, 0), 1024)
          << "block " << number;
    }
  }
}

TEST_F(TableFileTest, AFlushThatCannotReadTheBlocksBetweenWritesNothing) {
  // Blocks 5 and 9 share a run across 6..8 in one flush and 16 and 18 across
  // 17 in the same flush; when the blocks between cannot be read (a failed
  // read, a short one, a file shorter than the manager knew) the flush
  // fails with the file exactly as it was, header included, and the blocks
  // stay dirty. A flush after the fault writes them; the file now ending
  // inside the first gap, that run is split there.
  enum class Fault { FailSecondRead, ShortFirstRead, FileEndsInFirstGap };
  const std::vector<Int32> dirty = {5, 9, 16, 18};
  for (Fault fault : {Fault::FailSecondRead, Fault::ShortFirstRead, Fault::FileEndsInFirstGap}) {
    SCOPED_TRACE(static_cast<int>(fault));
    FlushedFile flushed(session_, 20, 64);
    FaultFileManager& files = flushed.files;
    TestTableFile& file = flushed.file;
    DirtyBlocks(file, dirty);
    if (fault == Fault::FileEndsInFirstGap) {
      auto stream = files.OpenFileStream(kTableFile, false, false, false);
      stream->SetSize(TestTableFile::DATA_START + 7 * 1024 + 100);
    }
    const std::vector<UInt8> before = files.Contents(kTableFile);
    files.plan.failReadAt = fault == Fault::FailSecondRead ? files.plan.reads + 2 : 0;
    files.plan.shortReadAt = fault == Fault::ShortFirstRead ? files.plan.reads + 1 : 0;
    files.plan.events.clear();
    auto [code, text] = ErrorOf([&] { file.Flush(false); });
    EXPECT_EQ(code, ecFileCorrupt);
    EXPECT_NE(text.find("Error reading the rows between those to flush"), std::string::npos) << text;
    EXPECT_TRUE(files.plan.Of(FileEvent::Write).empty());
    EXPECT_EQ(files.Contents(kTableFile), before);
    EXPECT_EQ(file.DirtyCount(), 4);

    files.plan.failReadAt = 0;
    files.plan.shortReadAt = 0;
    files.plan.events.clear();
    file.Flush(false);
    EXPECT_EQ(file.DirtyCount(), 0);
    const std::vector<Int32> runs = fault == Fault::FileEndsInFirstGap
                                        ? std::vector<Int32>{1, 1, 1, 1}
                                        : std::vector<Int32>{5, 3};
    EXPECT_EQ(BlockRunsOf(files, 1024), runs);
    ExpectOnlyDirtyBlocksChanged(before, files.Contents(kTableFile), dirty, 1024);
  }
}

TEST_F(TableFileTest, EachFlushBracketsTheBlocksWithTwoHeaderWrites) {
  auto file = Make();
  file->OpenOrCreate();
  const Int32 counter = file->Header().ChangeCounter;
  files_.plan.events.clear();
  Append(*file, 3);
  file->Flush(false);
  const auto writes = files_.plan.Of(FileEvent::Write);
  ASSERT_EQ(writes.size(), 3u);
  std::span<const UInt8> first(writes[0].head);
  std::span<const UInt8> last(writes[2].head);
  EXPECT_EQ(writes[0].offset, 0);
  EXPECT_EQ(first[table_header::WRITE_IN_PROGRESS], 1);
  EXPECT_EQ(LoadInt32LE(first, table_header::CHANGE_COUNTER), counter + 1);
  EXPECT_EQ(writes[2].offset, 0);
  EXPECT_EQ(last[table_header::WRITE_IN_PROGRESS], 0);
  EXPECT_EQ(LoadInt32LE(last, table_header::CHANGE_COUNTER), counter + 1);
  EXPECT_EQ(LoadInt32LE(last, table_header::NEXT_BLOCK), 4);
  EXPECT_TRUE(files_.plan.Of(FileEvent::Sync).empty());  // not to disk: no sync
}

TEST_F(TableFileTest, DurableFlushSyncsBetweenHeadersAndBlocks) {
  auto file = Make();
  file->OpenOrCreate();
  Append(*file, 2);
  files_.plan.events.clear();
  file->Flush(true);
  std::string order;
  for (const FileEvent& e : files_.plan.events) {
    if (e.kind == FileEvent::Sync) order += "S";
    if (e.kind == FileEvent::Write) order += e.offset == 0 ? (e.head[53] ? "H1" : "H0") : "B";
    if (e.kind == FileEvent::Resize) order += "R";
    if (e.kind == FileEvent::Reserve) order += "V";
  }
  // Room reserved first, the size unchanged until the blocks land.
  EXPECT_EQ(order, "VH1SBSH0S");
}

TEST_F(TableFileTest, FailedBlockWriteLeavesTheWriteInProgressFlagAndItsBlocksDirty) {
  auto file = Make();
  file->OpenOrCreate();
  Append(*file, 3);
  files_.plan.failWriteAt = files_.plan.writes + 2;  // the header goes out, the run fails
  auto [code, text] = ErrorOf([&] { file->Flush(true); });
  EXPECT_EQ(code, ecFileCorrupt);
  EXPECT_EQ(text, "The table T is corrupt (Error flushing rows from cache to disk)");
  EXPECT_EQ(file->DirtyCount(), 3);

  {
    auto reader = Make();
    auto [openCode, openText] = ErrorOf([&] { reader->Open(); });
    EXPECT_EQ(openCode, ecMetadata);
    EXPECT_EQ(openText,
              "There is an error in the metadata for the table T (A write operation did not "
              "complete and a repair is required)");
    owner_.ignoreInterruptedWrite = true;
    reader->Open();
    EXPECT_TRUE(reader->IsOpen());
    reader->Close();
    owner_.ignoreInterruptedWrite = false;
  }
  owner_.manager = file.get();

  // The retry writes the blocks the failure left, then clears the flag.
  file->Flush(true);
  const std::vector<UInt8> bytes = Contents();
  EXPECT_EQ(bytes[53], 0);
  for (Int32 n = 1; n <= 3; ++n) {
    EXPECT_EQ(bytes[TestTableFile::DATA_START + (n - 1) * 64 + 10], n) << n;
  }
}

TEST_F(TableFileTest, RunningOutOfSpaceWhileAppendingLeavesTheFileAsItWas) {
  auto file = Make();
  file->OpenOrCreate();
  Append(*file, 2);
  file->Flush(false);
  const std::vector<UInt8> before = Contents();
  files_.plan.spaceLimit = static_cast<Int64>(before.size());
  // More than the room a flush reserves ahead.
  Append(*file, 40);
  EXPECT_ANY_THROW(file->Flush(true));
  EXPECT_EQ(Contents(), before);
}

TEST_F(TableFileTest, FullCacheGrowsInSharedAndTransactionModesAndIsReusedExclusively) {
  struct Case {
    const char* name;
    bool exclusive;
    bool transaction;
    Int32 buffers;  // after one more block with every buffer dirty
    Int32 writes;   // file writes that took
  };
  for (const Case& c : {Case{"shared", false, false, 9, 0}, Case{"transaction", false, true, 9, 0},
                        Case{"exclusive", true, false, 8, 3}}) {
    FaultFileManager files;
    FakeOwner owner(session_, files);
    owner.exclusive = c.exclusive;
    TestTableFile file(owner, 64, 8);
    file.OpenOrCreate();
    if (c.transaction) file.StartTransaction();
    Append(file, 8);  // the capacity, every block dirty
    ASSERT_EQ(file.BufferCount(), 8) << c.name;
    files.plan.events.clear();
    Append(file, 1);
    EXPECT_EQ(file.BufferCount(), c.buffers) << c.name;
    EXPECT_EQ(static_cast<Int32>(files.plan.Of(FileEvent::Write).size()), c.writes) << c.name;
  }
}

TEST_F(TableFileTest, TransactionDirtyingManyBlocksCostsTheSameStepsPerBlock) {
  // Steps over buffers to append n blocks in one transaction, read each back
  // and commit: the cache grows from 64 buffers to n on the way.
  auto stepsFor = [this](Int32 n) {
    FaultFileManager files;
    FakeOwner owner(session_, files);
    TestTableFile file(owner, 64, 64);
    file.OpenOrCreate();
    file.StartTransaction();
    const Int64 before = file.BufferSteps();
    Append(file, n);
    bool changed = false;
    for (Int32 number = 1; number <= n; ++number) {
      TQLXBlockRef block = file.GetCachedBlock(number, false, changed, 0, TQLXReadDirection::None);
      EXPECT_EQ(block->Image()[4], static_cast<UInt8>(number & 0xFF));
    }
    EXPECT_EQ(file.DirtyCount(), n);
    file.CommitTransaction(false, true);
    EXPECT_EQ(file.DirtyCount(), 0);
    return file.BufferSteps() - before;
  };
  constexpr Int32 n = 2000;
  const Int64 small = stepsFor(n);
  const Int64 large = stepsFor(4 * n);
  EXPECT_GE(small, n);
  EXPECT_LE(large, small * 9 / 2 + 100) << "n: " << small << " steps, 4n: " << large << " steps";
}

// A bulk change dirties more blocks than the cache holds between its flushes,
// so the cache grows past its capacity and each flush trims it back: the
// next stretch renews the trimmed buffers instead of making new ones, each
// renewed buffer shows its block's own bytes, and the commit gives back the
// kept ones beyond the capacity (the next transaction makes buffers again).
TEST_F(TableFileTest, AChangePastItsFlushRenewsTheBuffersTheFlushTrimmed) {
  constexpr Int32 kStretch = 32;
  constexpr Int32 kStretches = 5;
  auto file = Make(64, 16);
  file->renews = true;
  file->OpenOrCreate();
  // Written a stretch a flush, as the change writes them: the trims aim at
  // the most blocks one flush wrote.
  for (Int32 stretch = 0; stretch < kStretches; ++stretch) {
    Append(*file, kStretch);
    file->Flush(false);
  }
  file->DropCache(false);
  auto changeStretch = [&file](Int32 stretch) {
    const UInt64 made = file->Statistics().BuffersMade;
    bool changed = false;
    for (Int32 number = stretch * kStretch + 1; number <= (stretch + 1) * kStretch; ++number) {
      TQLXBlockRef block = file->GetCachedBlock(number, false, changed, 0, TQLXReadDirection::None);
      block->Image()[10] = static_cast<UInt8>(0xC0 + stretch);
      block->SetDirty();
    }
    file->Flush(false);
    file->TrimCacheForNextRows();
    return file->Statistics().BuffersMade - made;
  };
  file->StartTransaction();
  for (Int32 stretch = 0; stretch < kStretches; ++stretch) {
    const UInt64 made = changeStretch(stretch);
    if (stretch >= 2) {
      EXPECT_EQ(made, 0u) << "stretch " << stretch;
    }
  }
  file->CommitTransaction(false, true);
  EXPECT_LE(file->BufferCount(), 16);
  file->DropCache(false);
  bool changed = false;
  for (Int32 number = 1; number <= kStretch * kStretches; ++number) {
    TQLXBlockRef block = file->GetCachedBlock(number, false, changed, 0, TQLXReadDirection::None);
    ASSERT_EQ(block->View()[10], 0xC0 + (number - 1) / kStretch) << number;
    ASSERT_EQ(block->View()[11], number & 0xFF) << number;
  }
  file->StartTransaction();
  EXPECT_GT(changeStretch(0), 0u);
  file->CommitTransaction(false, true);
}

// Buffers made as the rows file makes them: object and image in one piece,
// carved from slabs while the cache is past its capacity.
class SlabTableFile : public TestTableFile {
 public:
  using TestTableFile::TestTableFile;
  std::unique_ptr<TQLXTableFileBuffer> CreateBuffer() override {
    return TQLXTableFileBuffer::MakeWithImage<TQLXTableFileBuffer>(*this);
  }
};

TEST_F(TableFileTest, ASlabGoesWithItsLastBufferAndATrimKeepsTheSlabsLiveBuffersUse) {
  constexpr Int32 kCapacity = 8;
  constexpr Int32 kSlab = 16;  // buffers a slab holds
  SlabTableFile file(owner_, 64, kCapacity);
  file.OpenOrCreate();
  file.StartTransaction();
  Append(file, kCapacity);
  const auto slabBytes = [&file] { return file.Statistics().SlabBytes; };
  EXPECT_EQ(slabBytes(), 0u);  // within the capacity: allocations of their own
  Append(file, 1);
  const UInt64 slab = slabBytes();
  ASSERT_GT(slab, 0u);
  // Blocks 9 to 24 fill the first slab, 25 to 40 the second, 41 to 48 begin
  // the third, which the manager still carves from.
  Append(file, kSlab - 1);
  EXPECT_EQ(slabBytes(), slab);
  Append(file, kSlab + kCapacity);
  EXPECT_EQ(slabBytes(), 3 * slab);
  file.CommitTransaction(false, false);
  // Block 9 the oldest of the eight used last: the trim keeps it alone of
  // the first slab and nothing of the second.
  bool changed = false;
  const auto touch = [&file, &changed](Int32 number) {
    TQLXBlockRef block = file.GetCachedBlock(number, false, changed, 0, TQLXReadDirection::None);
    EXPECT_EQ(block->View()[4], number) << number;
  };
  for (Int32 number : {9, 1, 2, 3, 4, 5, 6, 7}) touch(number);
  file.TrimCache();
  ASSERT_EQ(file.BufferCount(), kCapacity);
  EXPECT_EQ(slabBytes(), 2 * slab);
  // Block 9's buffer, the first slab's last, goes and the slab with it; the
  // third stays while the manager may carve from it.
  file.TrimCacheTo(kCapacity - 1);
  EXPECT_EQ(slabBytes(), slab);
  for (Int32 number : {1, 7}) touch(number);
  file.DropCache(false);
  EXPECT_EQ(slabBytes(), slab);
}

TEST_F(TableFileTest, FreedBlocksAreReusedLastInFirstOut) {
  auto file = Make();
  file->OpenOrCreate();
  Append(*file, 10);
  bool changed = false;
  for (Int32 number : {7, 9}) {
    TQLXBlockRef block = file->GetCachedBlock(number, false, changed, 0, TQLXReadDirection::None);
    file->FreeBlock(*block);
  }
  file->Flush(false);
  file->DropCache(false);
  for (Int32 expected : {9, 7, 11}) {
    TQLXBlockRef block = file->AllocateBlock(changed);
    EXPECT_EQ(block->BlockNumber(), expected);
  }
  EXPECT_EQ(file->Header().FreeListHead, 0);
}

TEST_F(TableFileTest, AMissDuringAWriteKeepsTheAllocationsNotYetFlushed) {
  auto file = Make(64, 4);
  file->OpenOrCreate();
  Append(*file, 8);
  file->Flush(false);
  file->DropCache(false);
  // Shared mode: a miss asks whether the file changed. Our own appended
  // block is not flushed yet, so the header on disk still says 9.
  bool changed = false;
  TQLXBlockRef first = file->AllocateBlock(changed);
  EXPECT_EQ(first->BlockNumber(), 9);
  const Int32 checks = owner_.changeChecks;
  TQLXBlockRef read = file->GetCachedBlock(2, false, changed, 0, TQLXReadDirection::None);
  EXPECT_FALSE(changed);
  EXPECT_GT(owner_.changeChecks, checks);
  TQLXBlockRef second = file->AllocateBlock(changed);
  EXPECT_EQ(second->BlockNumber(), 10);
  EXPECT_EQ(file->Header().NextBlock, 11);
}

TEST_F(TableFileTest, DroppingTheCacheOrphansPinnedBlocksUntilTheirLastUnpin) {
  auto file = Make();
  file->OpenOrCreate();
  Append(*file, 2);
  bool changed = false;
  TQLXBlockRef pinned = file->GetCachedBlock(1, false, changed, 0, TQLXReadDirection::None);
  pinned->Image()[20] = 42;
  file->DropCache(false);
  EXPECT_EQ(file->BufferCount(), 0);
  EXPECT_EQ(file->OrphanCount(), 1);
  EXPECT_EQ(pinned->Image()[20], 42);  // still alive while pinned
  pinned.Release();
  EXPECT_EQ(file->OrphanCount(), 0);
}

TEST_F(TableFileTest, CorruptAllocationStateIsRefusedBeforeUse) {
  struct Case {
    const char* name;
    std::size_t offset;
    Int32 value;
    bool refusedAtAllocation;  // also when opened as found
  };
  for (const Case& c : {Case{"next block 0", table_header::NEXT_BLOCK, 0, true},
                        Case{"free head past the end", table_header::FREE_LIST_HEAD, 3, false},
                        Case{"negative free head", table_header::FREE_LIST_HEAD, -5, true}}) {
    FaultFileManager files;
    FakeOwner owner(session_, files);
    {
      TestTableFile file(owner, 64, 8);
      file.OpenOrCreate();
      Append(file, 2);
      file.Close();
    }
    {
      auto stream = files.OpenFileStream(kTableFile, false, false, false);
      std::array<UInt8, 4> bytes{};
      StoreInt32LE(bytes, 0, c.value);
      stream->Seek(static_cast<Int64>(c.offset), SEEK_FROM_BEGINNING);
      stream->Write(bytes.data(), 4);
    }
    TestTableFile file(owner, 64, 8);
    auto [code, text] = ErrorOf([&] { file.Open(); });
    EXPECT_EQ(code, ecFileCorrupt) << c.name;
    EXPECT_EQ(text, "The table T is corrupt (Error reading header from disk)") << c.name;
    if (!c.refusedAtAllocation) continue;
    // Opened as found for maintenance, the state is refused at the first
    // block it would hand out, an appended one too.
    owner.ignoreInterruptedWrite = true;
    TestTableFile found(owner, 64, 8);
    found.Open();
    bool changed = false;
    std::tie(code, text) = ErrorOf([&] { found.AllocateBlock(changed); });
    EXPECT_EQ(code, ecFileCorrupt) << c.name;
    EXPECT_EQ(text, "The table T is corrupt (Invalid row number specified for retrieval from cache)")
        << c.name;
    found.DiscardChanges();
  }

  // A free block whose link points outside the file.
  auto file = Make();
  file->OpenOrCreate();
  Append(*file, 3);
  bool changed = false;
  {
    TQLXBlockRef block = file->GetCachedBlock(2, false, changed, 0, TQLXReadDirection::None);
    file->FreeBlock(*block);
    block->SetNextBlock(99);
  }
  auto [code, text] = ErrorOf([&] { file->AllocateBlock(changed); });
  EXPECT_EQ(code, ecFileCorrupt);
  EXPECT_EQ(text, "The table T is corrupt (Invalid row number specified for retrieval from cache)");
}

TEST_F(TableFileTest, HeaderChecksNameTheMismatch) {
  auto file = Make();
  file->OpenOrCreate();
  file->Close();
  struct Case {
    std::function<void()> change;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {[&] { owner_.checksum = 1; }, "The internal structure does not match the structure in the catalog"},
      {[&] { session_.characterSet = 1; },
       "The character set does not match the character set in use by the engine"},
      {[&] { session_.SetSignature("another"); },
       "The signature does not match the default or current engine signature"}};
  for (const Case& c : cases) {
    FakeOwner saved = owner_;
    c.change();
    auto reader = Make();
    auto [code, text] = ErrorOf([&] { reader->Open(); });
    EXPECT_EQ(code, ecMetadata);
    EXPECT_EQ(text, "There is an error in the metadata for the table T (" + c.reason + ")");
    owner_.checksum = saved.checksum;
    owner_.encrypted = saved.encrypted;
    session_.characterSet = 0;
    session_.SetSignature("signature");
  }
  // The file opens again under the signature it was written with.
  Make()->Open();
}

// The open compares the engine's own signature in place; a file of another
// signature the session accepts (the built-in one) still opens.
TEST_F(TableFileTest, AFileOfAnotherAcceptedSignatureOpens) {
  auto file = Make();
  file->OpenOrCreate();
  file->Close();
  session_.SetSignature("custom");
  session_.AlsoAcceptSignature("signature");
  EXPECT_NO_THROW(Make()->Open());
}

TEST_F(TableFileTest, EncryptedFilesEncipherHeaderAndEachBlockFromAZeroVector) {
  owner_.encrypted = true;
  auto file = Make();
  file->OpenOrCreate();
  Append(*file, 2);
  file->Flush(false);
  const std::vector<UInt8> bytes = Contents();

  // The block as the cache holds it, enciphered on its own.
  bool changed = false;
  TQLXBlockRef block = file->GetCachedBlock(2, false, changed, 0, TQLXReadDirection::None);
  TQLXMemoryStream expected(-1);
  expected.Write(block->Image().data(), 64);
  expected.SetEncryptionKey(session_.EncryptionPasswordDigest());
  expected.SetPosition(0);
  expected.Encrypt(64);
  EXPECT_TRUE(std::equal(bytes.begin() + TestTableFile::DATA_START + 64,
                         bytes.begin() + TestTableFile::DATA_START + 128, expected.Memory()));
  EXPECT_NE(LoadUInt32LE(bytes, 0), 0x12345678u);
  block.Release();

  file->DropCache(false);
  block = file->GetCachedBlock(2, false, changed, 0, TQLXReadDirection::None);
  EXPECT_EQ(block->Image()[10], 2);
  block.Release();
  file->Close();

  // The deciphered header keeps the key's digest.
  TQLXMemoryStream header(-1);
  header.Write(bytes.data(), file->GetHeaderSize());
  header.SetEncryptionKey(session_.EncryptionPasswordDigest());
  header.SetPosition(0);
  header.Decrypt(file->GetHeaderSize());
  const auto digest = Md5("password");
  EXPECT_TRUE(std::equal(digest.begin(), digest.end(), header.Memory() + 25));

  session_.SetPassword("other");
  auto reader = Make();
  auto [code, text] = ErrorOf([&] { reader->Open(); });
  EXPECT_EQ(code, ecMetadata);
  EXPECT_NE(text.find("The encryption password does not match"), std::string::npos);
}

// Files of earlier builds hold the password's digest in the clear: they
// open, and the next write leaves zeros there.
TEST_F(TableFileTest, ADigestInTheClearOpensAndGoesAtTheNextWrite) {
  auto file = Make();
  file->OpenOrCreate();
  file->Close();
  {
    auto stream = files_.OpenFileStream(kTableFile, false, false, false);
    stream->SetPosition(25);
    const auto digest = Md5("password");
    stream->Write(digest.data(), 16);
  }
  file->Open();
  Append(*file, 1);
  file->Flush(false);
  const std::vector<UInt8> bytes = Contents();
  EXPECT_TRUE(std::all_of(bytes.begin() + 25, bytes.begin() + 41, [](UInt8 v) { return v == 0; }));
}

TEST_F(TableFileTest, EmptyThenFlushLeavesOnlyTheHeaderArea) {
  auto file = Make();
  file->OpenOrCreate();
  Append(*file, 5);
  file->Flush(false);
  file->Empty();
  file->Flush(false);
  const std::vector<UInt8> bytes = Contents();
  EXPECT_EQ(bytes.size(), static_cast<std::size_t>(TestTableFile::DATA_START));
  EXPECT_EQ(LoadInt32LE(bytes, table_header::NEXT_BLOCK), 1);
}

// A temporary file (a query's result, emptied for every regeneration) keeps
// its length: refills resize nothing, and what is read back after the cache
// is dropped is the new fill's blocks, never the old fill's.
TEST_F(TableFileTest, TemporaryFileEmptiedAndRefilledIsNeverResized) {
  class TemporaryOwner : public FakeOwner {
   public:
    using FakeOwner::FakeOwner;
    bool IsTemporary() const override { return true; }
  } owner(session_, files_);
  TestTableFile file(owner, 64, 64);
  file.OpenOrCreate();
  Append(file, 6);
  file.Flush(false);
  files_.plan.events.clear();
  for (Int32 fill : {2, 4, 1}) {
    file.Empty();
    Append(file, fill);
    file.Flush(false);
    EXPECT_EQ(file.Header().NextBlock, fill + 1);
  }
  EXPECT_TRUE(files_.plan.Of(FileEvent::Resize).empty());
  file.DropCache(false);
  bool changed = false;
  TQLXBlockRef block = file.GetCachedBlock(1, false, changed, 0, TQLXReadDirection::None);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->Image()[10], 1);
  file.Close();
}

// An emptied file refilled (a query's result made again) takes the buffers
// its dropped cache kept, when its kind renews them: no buffer is made at n
// blocks or at 4n, each block starts all zeros as a made one would, and the
// refill is what is read back. A kind that does not renew them makes one a
// block.
TEST_F(TableFileTest, AnEmptiedFileRefillsFromTheBuffersItsDroppedCacheKept) {
  for (const bool renews : {true, false}) {
    for (const Int32 blocks : {30, 120}) {
      SCOPED_TRACE(::testing::Message() << "renews " << renews << ", blocks " << blocks);
      FakeOwner owner(session_, files_);
      owner.name = "R" + std::to_string(renews) + std::to_string(blocks);
      TestTableFile file(owner, 64, 200);
      file.renews = renews;
      file.OpenOrCreate();
      Append(file, blocks);
      file.Flush(false);
      file.Empty();
      const UInt64 made = file.Statistics().BuffersMade;
      for (Int32 n = 1; n <= blocks; ++n) {
        bool changed = false;
        TQLXBlockRef block =
            file.GetCachedBlock(file.Header().NextBlock, false, changed, 0, TQLXReadDirection::None);
        const std::span<const UInt8> bytes = block->View();
        ASSERT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](UInt8 b) { return b == 0; })) << n;
        block->Image()[10] = 0xB0;
        block->SetDirty();
      }
      EXPECT_EQ(file.Statistics().BuffersMade - made, renews ? 0u : static_cast<UInt64>(blocks));
      file.Flush(false);
      file.DropCache(false);
      bool changed = false;
      TQLXBlockRef last = file.GetCachedBlock(blocks, false, changed, 0, TQLXReadDirection::None);
      EXPECT_EQ(last->View()[10], 0xB0);
      EXPECT_EQ(last->View()[11], 0);
      last.Release();
      file.Close();
    }
  }
}

TEST_F(TableFileTest, SequentialReadsReadAheadAQuarterOfTheCache) {
  auto file = Make(64, 64);
  file->OpenOrCreate();
  Append(*file, 40);
  file->Flush(false);
  file->DropCache(false);
  files_.plan.events.clear();
  bool changed = false;
  TQLXBlockRef block = file->GetCachedBlock(3, true, changed, file->GetReadAheadCount(),
                                            TQLXReadDirection::Forward);
  const auto reads = files_.plan.Of(FileEvent::Read);
  ASSERT_EQ(reads.size(), 2u);  // the header (change check), then one run
  EXPECT_EQ(reads[1].count, 16 * 64);
  EXPECT_TRUE(file->IsCached(18));
  EXPECT_FALSE(file->IsCached(19));
}

// A file kept in memory hands its blocks over in place: a miss copies each
// block it takes once, straight into its buffer, under one read, and a
// gathered miss copies the gathered blocks only, not the gaps between them
// that a read of the file takes along. The images are the file's either way.
TEST_F(TableFileTest, InPlaceAMissCopiesOnlyTheBlocksItTakes) {
  auto file = Make(64, 64);
  file->OpenOrCreate();
  Append(*file, 40);
  file->Flush(false);
  struct Case {
    const char* what;
    Int32 number;
    TQLXReadDirection direction;
    std::vector<Int32> gathered;  // empty: a read-ahead of 16 blocks
    std::vector<Int32> taken;
    Int32 spanned;  // blocks a read through a run buffer reads
  };
  std::vector<Int32> forward, backward;
  for (Int32 n = 3; n <= 18; ++n) forward.push_back(n);
  for (Int32 n = 15; n <= 30; ++n) backward.push_back(n);
  const std::vector<Case> cases = {
      {"forward", 3, TQLXReadDirection::Forward, {}, forward, 16},
      {"backward", 30, TQLXReadDirection::Backward, {}, backward, 16},
      {"gathered", 5, TQLXReadDirection::None, {5, 9, 12, 30}, {5, 9, 12, 30}, 26},
  };
  for (const Case& c : cases) {
    for (bool inPlace : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.what << (inPlace ? " in place" : " by run"));
      files_.plan.inPlace = inPlace;
      file->DropCache(false);
      file->ResetBufferStatistics();
      files_.plan.events.clear();
      bool changed = false;
      TQLXBlockRef block =
          c.gathered.empty()
              ? file->GetCachedBlock(c.number, true, changed, 16, c.direction)
              : file->GetCachedBlockGathered(c.number, c.gathered, changed);
      ASSERT_TRUE(block);
      block.Release();
      Int32 dataReads = 0;
      for (const FileEvent& e : files_.plan.Of(FileEvent::Read))
        if (e.offset >= TestTableFile::DATA_START) ++dataReads;
      EXPECT_EQ(dataReads, 1);
      const auto taken = static_cast<UInt64>(c.taken.size());
      EXPECT_EQ(file->Statistics().BytesRead, (inPlace ? taken : UInt64(c.spanned)) * 64);
      Int32 cached = 0;
      for (Int32 n = 1; n <= 40; ++n) {
        if (!file->IsCached(n)) continue;
        ++cached;
        bool hit = false;
        TQLXBlockRef again = file->GetCachedBlock(n, false, hit, 0, TQLXReadDirection::None);
        EXPECT_EQ(again->Image()[10], n) << n;
      }
      EXPECT_EQ(cached, static_cast<Int32>(taken));
    }
  }
}

// Blocks copied in place are the file's as it stands: another manager's
// flush is seen at the next miss, and an operation rolled back leaves the
// blocks it changed to be copied again as the file holds them.
TEST_F(TableFileTest, InPlaceReadsSeeAnotherWriterAndARollback) {
  files_.plan.inPlace = true;
  auto file = Make(64, 64);
  file->OpenOrCreate();
  Append(*file, 40);
  file->Flush(false);
  file->DropCache(false);
  bool changed = false;
  file->GetCachedBlock(5, true, changed, 16, TQLXReadDirection::Forward).Release();
  WriteThroughAnotherManager(5, 0xEE);
  // A hit is answered from the cache; the next miss finds the change.
  EXPECT_EQ(file->GetCachedBlock(5, false, changed, 0, TQLXReadDirection::None)->Image()[10], 5);
  EXPECT_FALSE(file->GetCachedBlock(30, false, changed, 0, TQLXReadDirection::None));
  EXPECT_TRUE(changed);
  EXPECT_EQ(file->GetCachedBlock(5, true, changed, 16, TQLXReadDirection::Forward)->Image()[10],
            0xEE);

  file->StartTransaction();
  file->BeginOperationSavepoint();
  {
    TQLXBlockRef block = file->GetCachedBlock(7, false, changed, 0, TQLXReadDirection::None);
    block->Image()[10] = 0x77;
    block->SetDirty();
  }
  file->RollbackOperationSavepoint();
  file->DropCache(false);
  EXPECT_EQ(file->GetCachedBlock(6, true, changed, 16, TQLXReadDirection::Forward)->Image()[10], 6);
  EXPECT_EQ(file->GetCachedBlock(7, false, changed, 0, TQLXReadDirection::None)->Image()[10], 7);
  file->RollbackTransaction();
  file->Close();
}

// A file kept in memory, read by a kind that shares its blocks: a read
// copies nothing, at any size, until a block changes; the bytes a reader
// holds never move under it, whatever another manager of the file writes,
// cuts or rolls back; the file changes only when a flush writes the
// changed copy.
TEST_F(TableFileTest, SharedBlocksAreCopiedOnlyWhenChanged) {
  files_.plan.inPlace = true;
  auto scanCopies = [&](Int32 blocks, bool shares) {
    return ScanFilledFile("S" + std::to_string(blocks), 64, blocks, shares,
                          [&](TestTableFile& file) {
                            bool changed = false;
                            for (Int32 n = 1; n <= blocks; ++n) {
                              TQLXBlockRef block = file.GetCachedBlock(
                                  n, true, changed, 4, TQLXReadDirection::Forward);
                              EXPECT_EQ(block->Shared(), shares);
                              EXPECT_EQ(block->View()[10], n & 0xFF);
                            }
                            return file.Statistics().BytesCopied;
                          });
  };
  EXPECT_EQ(scanCopies(100, true), 0u);
  EXPECT_EQ(scanCopies(400, true), 0u);
  // Copied, a block at a time, where the kind does not share.
  EXPECT_EQ(scanCopies(100, false), 100u * 64);
  EXPECT_EQ(scanCopies(400, false), 400u * 64);

  auto file = MakeSharedWithForty();
  bool changed = false;
  auto stored = [&](Int32 n) {
    return Contents()[static_cast<std::size_t>(TestTableFile::DATA_START + (n - 1) * 64 + 10)];
  };
  // Another manager writes block 6 while it is held here, then cuts the file.
  TQLXBlockRef held = file->GetCachedBlock(6, false, changed, 0, TQLXReadDirection::None);
  ASSERT_TRUE(held->Shared());
  const UInt8* seen = held->View().data();
  {
    FakeOwner otherOwner(session_, files_);
    TestTableFile other(otherOwner, 64, 16);
    other.Open();
    TQLXBlockRef block = other.GetCachedBlock(6, false, changed, 0, TQLXReadDirection::None);
    block->Image()[10] = 0xEE;
    block->SetDirty();
    block.Release();
    other.Flush(false);
    EXPECT_EQ(stored(6), 0xEE);
    EXPECT_EQ(seen[10], 6);
    other.Empty();
    other.Flush(false);
    other.Close();
  }
  EXPECT_EQ(seen[10], 6);
  EXPECT_EQ(held->View()[10], 6);
  held.Release();
  EXPECT_FALSE(file->GetCachedBlock(30, false, changed, 0, TQLXReadDirection::None));
  EXPECT_TRUE(changed);
  EXPECT_EQ(file->Header().NextBlock, 1);
  Append(*file, 40);
  file->Flush(false);
  file->DropCache(false);

  // A change copies the block first: the file is untouched until a flush,
  // and a savepoint rolled back shows the block as it was.
  file->StartTransaction();
  file->BeginOperationSavepoint();
  {
    TQLXBlockRef block = file->GetCachedBlock(8, false, changed, 0, TQLXReadDirection::None);
    ASSERT_TRUE(block->Shared());
    block->Image()[10] = 0x88;
    EXPECT_FALSE(block->Shared());
    block->SetDirty();
    EXPECT_EQ(stored(8), 8);
  }
  file->RollbackOperationSavepoint();
  EXPECT_EQ(file->GetCachedBlock(8, false, changed, 0, TQLXReadDirection::None)->View()[10], 8);
  file->BeginOperationSavepoint();
  {
    TQLXBlockRef block = file->GetCachedBlock(9, false, changed, 0, TQLXReadDirection::None);
    block->Image()[10] = 0x99;
    block->SetDirty();
  }
  file->ReleaseOperationSavepoint();
  file->RollbackTransaction();
  file->DropCache(false);
  EXPECT_EQ(file->GetCachedBlock(9, false, changed, 0, TQLXReadDirection::None)->View()[10], 9);
  EXPECT_EQ(stored(9), 9);

  // A flushed change reaches the file; its neighbours on the same page,
  // still shared, keep showing their bytes.
  TQLXBlockRef neighbour = file->GetCachedBlock(11, false, changed, 0, TQLXReadDirection::None);
  ASSERT_TRUE(neighbour->Shared());
  {
    TQLXBlockRef block = file->GetCachedBlock(10, false, changed, 0, TQLXReadDirection::None);
    block->Image()[10] = 0xAA;
    block->SetDirty();
  }
  file->Flush(false);
  EXPECT_EQ(stored(10), 0xAA);
  EXPECT_EQ(neighbour->View()[10], 11);
  neighbour.Release();
  file->DropCache(false);
  EXPECT_EQ(file->GetCachedBlock(10, false, changed, 0, TQLXReadDirection::None)->View()[10], 0xAA);
  file->Close();
}

// A buffer shows zeros until its block needs bytes of its own: a block shown
// where a file kept in memory keeps it never gets any, a block copied in or
// changed does, and a block appended and only linked reaches the file as its
// link and zeros.
TEST_F(TableFileTest, ABufferTakesMemoryForItsImageOnlyWhenItHoldsBytesOfItsOwn) {
  files_.plan.inPlace = true;
  // Copied in, each buffer made (16, the cache's room) keeps the image it
  // got for the blocks it holds after.
  for (const bool shares : {true, false}) {
    const auto [images, buffers] =
        ScanFilledFile(shares ? "Z1" : "Z0", 64, 40, shares, [&](TestTableFile& file) {
          bool changed = false;
          for (Int32 n = 1; n <= 40; ++n) {
            TQLXBlockRef block =
                file.GetCachedBlock(n, false, changed, 0, TQLXReadDirection::None);
            EXPECT_EQ(block->View()[10], n);
          }
          return std::pair(file.Statistics().ImagesMade, file.Statistics().BuffersMade);
        });
    EXPECT_EQ(buffers, 16u);
    EXPECT_EQ(images, shares ? 0u : buffers) << shares;
  }

  auto file = MakeSharedWithForty();
  file->ResetBufferStatistics();
  bool changed = false;
  {
    TQLXBlockRef block = file->GetCachedBlock(5, false, changed, 0, TQLXReadDirection::None);
    ASSERT_TRUE(block->Shared());
    block->Image()[10] = 0x55;
    block->SetDirty();
  }
  EXPECT_EQ(file->Statistics().ImagesMade, 1u);
  {
    TQLXBlockRef block = file->GetCachedBlock(file->Header().NextBlock, false, changed, 0,
                                              TQLXReadDirection::None);
    ASSERT_EQ(block->BlockNumber(), 41);
    ASSERT_EQ(block->ImageSize(), 64);
    const std::span<const UInt8> view = block->View();
    EXPECT_TRUE(std::all_of(view.begin(), view.end(), [](UInt8 v) { return v == 0; }));
    block->SetNextBlock(7);
  }
  file->Flush(false);
  const std::vector<UInt8> bytes = Contents();
  const auto slot = [&](Int32 n) {
    return std::span<const UInt8>(bytes).subspan(
        static_cast<std::size_t>(TestTableFile::DATA_START + (n - 1) * 64), 64);
  };
  EXPECT_EQ(slot(5)[10], 0x55);
  EXPECT_EQ(slot(6)[10], 6);
  EXPECT_EQ(LoadInt32LE(slot(41), 0), 7);
  EXPECT_TRUE(std::all_of(slot(41).begin() + 4, slot(41).end(), [](UInt8 v) { return v == 0; }));
  file->Close();
}

// Gets to read blocks of a file kept in memory show them from the page the
// file keeps them in, through a window that takes no buffer of the cache; a
// block across two pages is copied. The cache's own blocks win over the
// window, another manager's write ends it, an operation rolled back leaves
// the file's bytes to show, and a change through a shown block raises.
TEST_F(TableFileTest, AReadWindowShowsBlocksFromTheirPageUntilTheFileChanges) {
  files_.plan.inPlace = true;
  // 100-byte blocks from offset 1024: every page but the first holds one
  // block across its end.
  const auto scan = [&](Int32 blocks) {
    return ScanFilledFile("W" + std::to_string(blocks), 100, blocks, true, [&](TestTableFile& file) {
      bool changed = false;
      UInt64 crossing = 0;
      for (Int32 n = 1; n <= blocks; ++n) {
        const Int64 start = TestTableFile::DATA_START + (n - 1) * 100;
        if (start / MEMORY_FILE_PAGE_SIZE != (start + 99) / MEMORY_FILE_PAGE_SIZE) ++crossing;
        TQLXBlockRef block = file.GetCachedBlock(n, true, changed, 4, TQLXReadDirection::Forward,
                                                 TQLXBlockAccess::Read);
        EXPECT_EQ(block->View()[10], n & 0xFF) << n;
      }
      const TQLXTableFileManager::TStatistics& statistics = file.Statistics();
      EXPECT_EQ(statistics.BuffersTaken, crossing);
      EXPECT_EQ(statistics.BytesCopied, crossing * 100);
      EXPECT_EQ(statistics.WindowShows, blocks - crossing);
      return crossing;
    });
  };
  EXPECT_GE(scan(400), 1u);
  EXPECT_GE(scan(1600), 4u);

  auto file = MakeSharedWithForty();
  bool changed = false;
  const auto read = [&](Int32 n) {
    TQLXBlockRef block =
        file->GetCachedBlock(n, false, changed, 0, TQLXReadDirection::None, TQLXBlockAccess::Read);
    return block ? Int32{block->View()[10]} : -1;
  };
  const auto change = [&](Int32 n, UInt8 value) {
    TQLXBlockRef block = file->GetCachedBlock(n, false, changed, 0, TQLXReadDirection::None);
    block->Image()[10] = value;
    block->SetDirty();
  };
  EXPECT_EQ(read(5), 5);
  EXPECT_EQ(read(6), 6);
  EXPECT_EQ(file->Statistics().WindowShows, 2u);
  // A look in place sees the window's bytes where a read would show them,
  // and nothing where the read must do more.
  const auto peek = [&](Int32 n) {
    const std::span<const UInt8> image = file->PeekWindow(n);
    return image.empty() ? -1 : Int32{image[10]};
  };
  EXPECT_EQ(peek(6), 6);
  EXPECT_EQ(file->Statistics().WindowPeeks, 1u);
  {
    TQLXBlockRef shown =
        file->GetCachedBlock(7, false, changed, 0, TQLXReadDirection::None, TQLXBlockAccess::Read);
    EXPECT_THROW(shown->Image(), EQLXException);
  }
  // Another manager's flush: the next read misses and finds the change.
  WriteThroughAnotherManager(8, 0xEE);
  EXPECT_EQ(peek(8), -1);
  EXPECT_EQ(read(8), -1);
  EXPECT_TRUE(changed);
  EXPECT_EQ(read(8), 0xEE);
  // This manager's change, not yet written, is shown from the cache.
  file->StartTransaction();
  file->BeginOperationSavepoint();
  change(9, 0x99);
  EXPECT_EQ(peek(9), -1) << "the cache's copy is the one to read";
  EXPECT_EQ(read(9), 0x99);
  EXPECT_EQ(read(10), 10);
  file->RollbackOperationSavepoint();
  EXPECT_EQ(read(9), 9);
  change(10, 0xAA);
  file->RollbackTransaction();
  EXPECT_EQ(read(10), 10);
  change(11, 0xBB);
  file->Flush(false);
  file->DropCache(false);
  EXPECT_EQ(read(11), 0xBB);
  file->Close();
}

// On disk a run read for a read is shown from the slab it was read into,
// as a file in memory shows its pages: no buffer, no copy, and no more
// blocks than the run (a gathered run: the gathered blocks only) until
// the next miss. A block a reader still holds outlives the runs read after
// it, and a write of this manager ends the window where it would have left
// stale bytes once its block left the cache.
TEST_F(TableFileTest, OnDiskARunIsShownFromItsSlabUntilTheFileChanges) {
  struct SlotOwner : FakeOwner {
    using FakeOwner::FakeOwner;
    TQLXFilePages* PageStore(TQLXTableFileKind /*kind*/) override { return &pages; }
    TQLXFilePages pages{nullptr};  // no budget: nothing is stored
  } owner(session_, files_);
  TestTableFile file(owner, 64, 16);  // read-ahead of 4 blocks
  file.shares = true;
  file.OpenOrCreate();
  Append(file, 40);
  file.Flush(false);
  file.DropCache(false);
  file.ResetBufferStatistics();
  bool changed = false;
  const auto get = [&](Int32 n, bool ahead) {
    return file.GetCachedBlock(n, ahead, changed, ahead ? 4 : 0,
                               ahead ? TQLXReadDirection::Forward : TQLXReadDirection::None,
                               TQLXBlockAccess::Read);
  };
  const auto read = [&](Int32 n, bool ahead) {
    TQLXBlockRef block = get(n, ahead);
    return block ? Int32{block->View()[10]} : -1;
  };
  for (Int32 n = 1; n <= 40; ++n) {
    EXPECT_EQ(read(n, true), n);
    if (n == 1) {
      EXPECT_TRUE(file.IsAtHand(4));
      EXPECT_FALSE(file.IsAtHand(5)) << "no wider than the run";
      EXPECT_FALSE(file.IsCached(2));
    }
  }
  const TQLXTableFileManager::TStatistics& statistics = file.Statistics();
  EXPECT_EQ(statistics.Reads, 10u);
  EXPECT_EQ(statistics.BytesCopied, 0u);
  EXPECT_EQ(statistics.BuffersTaken, 0u);
  // A block held while later runs are read (they go to the cache while
  // the window's buffer is held).
  file.DropCache(false);
  TQLXBlockRef held = get(5, true);
  for (Int32 n = 6; n <= 40; ++n) EXPECT_EQ(read(n, true), n);
  EXPECT_EQ(held->View()[10], 5) << "the held block's slab is not read into again";
  held.Release();
  // This manager's write in the last run, flushed, then pushed out of the
  // cache by blocks read alone, with no change check between (as under a
  // lock that keeps other writers out).
  owner.exclusive = true;
  {
    TQLXBlockRef block = file.GetCachedBlock(38, false, changed, 0, TQLXReadDirection::None);
    block->Image()[10] = 0x88;
    block->SetDirty();
  }
  file.Flush(false);
  for (Int32 n = 1; n <= 20; ++n) EXPECT_EQ(read(n, false), n);
  EXPECT_FALSE(file.IsCached(38));
  EXPECT_EQ(read(38, false), 0x88);
  // A gathered run shows the gathered blocks, not the gaps read with them.
  file.DropCache(false);
  const std::vector<Int32> gathered = {10, 12, 15};
  EXPECT_EQ(file.GetCachedBlockGathered(10, gathered, changed, TQLXBlockAccess::Read)->View()[10],
            10);
  EXPECT_TRUE(file.IsAtHand(12));
  EXPECT_TRUE(file.IsAtHand(15));
  EXPECT_FALSE(file.IsAtHand(11));
  EXPECT_FALSE(file.IsAtHand(14));
  EXPECT_FALSE(file.IsCached(12));
  file.Close();
}

// Another process flushes the file: the next miss here reports the change
// and drops the cache instead of returning a block.
// One process's table on disk.
struct DiskTable {
  explicit DiskTable(const std::string& path) { owner.path = path; }
  FakeSession session;
  TQLXOSFileManager files{nullptr};
  FakeOwner owner{session, files};
  TestTableFile file{owner, 64, 64};
};

TEST(TableFileProcesses, ChangeByAnotherProcessDropsTheCacheOnTheNextMiss) {
  testing::TempFolder folder;
  const std::string path = folder.Path() + "/";
  auto run = [path](const std::string& command) -> std::string {
    DiskTable table(path);
    TestTableFile& file = table.file;
    file.OpenOrCreate();
    if (command == "create") {
      for (Int32 i = 0; i < 4; ++i) {
        bool changed = false;
        TQLXBlockRef block = file.GetCachedBlock(file.Header().NextBlock, false, changed, 0,
                                                 TQLXReadDirection::None);
        block->SetDirty();
      }
    } else {
      bool changed = false;
      TQLXBlockRef block = file.GetCachedBlock(2, false, changed, 0, TQLXReadDirection::None);
      block->Image()[10] = 77;
      block->SetDirty();
    }
    file.Flush(true);
    file.Close();
    return "ok";
  };
  testing::ChildProcess child(run);
  ASSERT_EQ(child.Ask("create"), "ok");

  DiskTable table(path);
  TestTableFile& file = table.file;
  file.Open();
  bool changed = false;
  file.GetCachedBlock(1, false, changed, 0, TQLXReadDirection::None).Release();
  EXPECT_TRUE(file.IsCached(1));

  ASSERT_EQ(child.Ask("change"), "ok");
  TQLXBlockRef block = file.GetCachedBlock(3, false, changed, 0, TQLXReadDirection::None);
  EXPECT_TRUE(changed);
  EXPECT_FALSE(block);
  EXPECT_FALSE(file.IsCached(1));
  block = file.GetCachedBlock(2, false, changed, 0, TQLXReadDirection::None);
  EXPECT_FALSE(changed);
  EXPECT_EQ(block->Image()[10], 77);
}

// The change check that opens each client call on a table reads its files'
// headers. On disk it looks through the file's mapped head: checks of an
// unchanged file make no system call however many there are, and a header
// another process wrote is seen by the next check all the same.
TEST(TableFileProcesses, ChangeChecksOnDiskReadTheHeaderWithoutASystemCall) {
  testing::TempFolder folder;
  const std::string path = folder.Path() + "/";
  auto run = [path](const std::string& /*command*/) -> std::string {
    DiskTable table(path);
    table.file.OpenOrCreate();
    bool changed = false;
    TQLXBlockRef block = table.file.GetCachedBlock(table.file.Header().NextBlock, false, changed,
                                                   0, TQLXReadDirection::None);
    block->SetDirty();
    block.Release();
    table.file.Flush(true);
    table.file.Close();
    return "ok";
  };
  testing::ChildProcess child(run);
  DiskTable table(path);
  TestTableFile& file = table.file;
  file.OpenOrCreate();
  EXPECT_FALSE(file.HasChanged());  // maps the head
  const auto callsFor = [&file](Int32 checks) {
    const UInt64 reads = file.Statistics().HeaderReads;
    const std::uint64_t before = platform::FileCallCount();
    for (Int32 i = 0; i < checks; ++i) EXPECT_FALSE(file.HasChanged());
    EXPECT_EQ(file.Statistics().HeaderReads - reads, static_cast<UInt64>(checks));
    return platform::FileCallCount() - before;
  };
  EXPECT_EQ(callsFor(25), 0u);
  EXPECT_EQ(callsFor(100), 0u);

  ASSERT_EQ(child.Ask("append"), "ok");
  EXPECT_TRUE(file.HasChanged());
  EXPECT_EQ(file.Header().NextBlock, 2);
  EXPECT_FALSE(file.HasChanged());
}

}  // namespace
}  // namespace qlx
