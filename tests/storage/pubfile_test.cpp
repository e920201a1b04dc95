/*
 * Tests a log that splits entries over chained fixed-size blocks, checking its stored layout, its
 * saved sequence number and its response to damaged or concurrently changed files. The file
 * manager and session last for a whole test, while the owner and log manager are rebuilt by Open,
 * so Reopen discards cached blocks and the next read must use stored bytes. Tests therefore flush
 * before they reopen, inspect or patch the file. Block numbers start at 1; a successful read takes
 * the number of an entry's first block and moves it to the block after that entry.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxlayout.h"
#include "qlxpubfile.h"
#include "storage_test_tools.h"

namespace qlx {
namespace {

using testing::ErrorOf;
using testing::FakeOwner;
using testing::FakeSession;
using testing::FaultFileManager;
using testing::Pattern;

// Tests read and patch this path directly, so it has to match the fixture's default table name, T.
constexpr const char* kLogFile = "db/T.QLXPbl";
constexpr Int32 kLogBlockSize = 512;
constexpr Int64 kLogDataStart = TQLXPublishedUpdatesManager::DATA_START;
constexpr const char* kInvalidType = "The table T is corrupt (Invalid published updates log block type found)";

// A log of 512-byte blocks over a fault-injecting memory file.
class PublishedUpdatesLog : public ::testing::Test {
 protected:
  void SetUp() override { Open(); }
  void TearDown() override { Close(); }

  // Replacing owner_ destroys the previous owner, to which the old manager was bound, so an open
  // log must go through Close first.
  void Open() {
    owner_ = std::make_unique<FakeOwner>(session_, files_);
    owner_->encrypted = encrypted_;
    owner_->name = name_;
    log_ = std::make_unique<TQLXPublishedUpdatesManager>(
        *owner_, TQLXPublishedUpdatesSettings{kLogBlockSize, 32768, false});
    owner_->manager = log_.get();
    log_->OpenOrCreate();
  }
  void Close() {
    // The null test lets TearDown run after a test has already closed the log, and the IsOpen test
    // covers a manager whose opening failed.
    if (log_ && log_->IsOpen()) log_->Close();
    log_.reset();
  }
  void Reopen() {
    Close();
    Open();
  }

  // The source is not rewound after the write, yet the tests expect all its bytes back.
  void Append(const std::vector<UInt8>& bytes) {
    TQLXMemoryStream source(0);
    source.Write(bytes.data(), static_cast<Int32>(bytes.size()));
    log_->AppendEntry(source);
  }
  // On success, number comes back as the start of the next entry, so calls can be chained.
  std::vector<UInt8> Read(Int32& number) {
    TQLXMemoryStream target(0);
    log_->ReadEntry(number, target);
    return {target.Memory(), target.Memory() + target.Size()};
  }
  std::vector<std::vector<UInt8>> ReadAll() {
    std::vector<std::vector<UInt8>> entries;
    // The loop relies on each read advancing number. Ending exactly one past the last block shows
    // that no entry ran beyond the end of the log.
    Int32 number = 1;
    while (number <= log_->GetBlockCount()) entries.push_back(Read(number));
    EXPECT_EQ(number, log_->GetBlockCount() + 1);
    return entries;
  }
  // Overwrites stored bytes, as a damaged disk or another program would.
  void Patch(Int64 offset, const std::vector<UInt8>& bytes) {
    auto stream = files_.OpenFileStream(kLogFile, false, false, false);
    stream->Seek(offset, SEEK_FROM_BEGINNING);
    stream->Write(bytes.data(), static_cast<Int32>(bytes.size()));
  }
  // Blocks are numbered from 1, so block 2 starts 512 bytes after kLogDataStart.
  static Int64 BlockOffset(Int32 number) { return kLogDataStart + (number - 1) * kLogBlockSize; }
  static std::vector<UInt8> Int32Bytes(Int32 value) {
    std::vector<UInt8> bytes(4);
    StoreInt32LE(bytes, 0, value);
    return bytes;
  }

  FaultFileManager files_;
  FakeSession session_;
  // This and name_ are copied to the owner in Open, so a change takes effect at the next Open.
  bool encrypted_ = false;
  std::string name_ = "T";
  std::unique_ptr<FakeOwner> owner_;
  std::unique_ptr<TQLXPublishedUpdatesManager> log_;
};

TEST_F(PublishedUpdatesLog, EntrySizeDecidesTheBlocksOfItsChain) {
  // A first block holds 512 - 13 bytes, a continuation block 512 - 9.
  struct Case {
    Int32 size;
    Int32 blocks;
  };
  // The sizes sit on both sides of each boundary: 499 fills the first block, 499 + 503 = 1002
  // fills two, and one byte more needs a third. An empty entry still takes a block.
  for (const Case c : {Case{0, 1}, Case{1, 1}, Case{499, 1}, Case{500, 2}, Case{1002, 2},
                       Case{1003, 3}}) {
    SCOPED_TRACE(c.size);
    log_->Empty();
    const std::vector<UInt8> entry = Pattern(c.size, 3);
    Append(entry);
    EXPECT_EQ(log_->GetBlockCount(), c.blocks);
    log_->Flush(false);
    Reopen();
    Int32 number = 1;
    EXPECT_EQ(Read(number), entry);
    EXPECT_EQ(number, c.blocks + 1);
  }
}

TEST_F(PublishedUpdatesLog, BlockHeadersAreStoredExactly) {
  // One byte more than the first block holds, so the chain has two blocks and the second carries a
  // single byte.
  const std::vector<UInt8> entry = Pattern(500, 1);
  Append(entry);
  log_->Flush(false);
  const std::vector<UInt8> file = files_.Contents(kLogFile);
  ASSERT_EQ(file.size(), static_cast<std::size_t>(kLogDataStart + 2 * kLogBlockSize));
  const std::span<const UInt8> first(file.data() + BlockOffset(1), kLogBlockSize);
  const std::span<const UInt8> second(file.data() + BlockOffset(2), kLogBlockSize);
  EXPECT_EQ(LoadInt32LE(first, 0), 2);    // next link
  EXPECT_EQ(LoadUInt8(first, 4), 1);      // type: first
  EXPECT_EQ(LoadInt32LE(first, 5), 500);  // entry size
  EXPECT_EQ(LoadInt32LE(first, 9), 499);  // bytes used
  EXPECT_TRUE(std::equal(entry.begin(), entry.begin() + 499, first.begin() + 13));
  EXPECT_EQ(LoadInt32LE(second, 0), 0);
  EXPECT_EQ(LoadUInt8(second, 4), 0);     // type: continuation
  EXPECT_EQ(LoadInt32LE(second, 5), 1);   // bytes used
  EXPECT_EQ(second[9], entry[499]);
}

TEST_F(PublishedUpdatesLog, EntriesReadBackInOrderUntilThePastTheLastBlock) {
  const std::vector<std::vector<UInt8>> entries{Pattern(10, 1), Pattern(1200, 2), Pattern(499, 3)};
  for (const auto& e : entries) Append(e);
  // The 1200-byte entry takes blocks 2 to 4 (499 + 503 + 198), which puts the last entry in block
  // 5.
  EXPECT_EQ(log_->GetBlockCount(), 1 + 3 + 1);
  EXPECT_EQ(ReadAll(), entries);  // from the cache
  log_->Flush(false);
  Reopen();
  EXPECT_EQ(ReadAll(), entries);  // from the file

  Int32 number = log_->GetBlockCount() + 1;
  TQLXMemoryStream target(0);
  // Starting with a non-empty target shows that a failed read leaves no stale bytes behind.
  target.SetSize(40);
  EXPECT_EQ(ErrorOf([&] { log_->ReadEntry(number, target); }),
            std::make_pair(Int32{ecFileCorrupt}, std::string(kInvalidType)));
  EXPECT_EQ(target.Size(), 0);
  number = 3;  // a continuation block starts no entry
  EXPECT_EQ(ErrorOf([&] { log_->ReadEntry(number, target); }).second, kInvalidType);
}

TEST_F(PublishedUpdatesLog, EmptiedLogStartsAgainAtBlockOne) {
  Append(Pattern(1200, 1));
  log_->SetLastSequence(77);
  log_->Flush(false);
  log_->Empty();
  log_->Flush(false);
  // Emptying has to shrink the file back to its header once flushed, not just reset the block
  // count.
  EXPECT_EQ(files_.Contents(kLogFile).size(), static_cast<std::size_t>(kLogDataStart));
  EXPECT_EQ(log_->LastSequence(), 0);
  Append(Pattern(20, 9));
  EXPECT_EQ(log_->GetBlockCount(), 1);
  Int32 number = 1;
  EXPECT_EQ(Read(number), Pattern(20, 9));
}

TEST_F(PublishedUpdatesLog, LastSequenceSurvivesReopenAndAdvancesTheEngineTimestamp) {
  constexpr Int64 kSequence = 0x0102030405060708;
  // Writes out the new header first, so that the dirty flag checked below can come only from the
  // sequence change.
  log_->Flush(false);
  log_->SetLastSequence(kSequence);
  EXPECT_TRUE(log_->HeaderDirty());
  log_->Flush(false);
  log_->SetLastSequence(kSequence);
  EXPECT_FALSE(log_->HeaderDirty());  // unchanged: nothing to write

  const std::vector<UInt8> file = files_.Contents(kLogFile);
  // The sequence is stored little-endian in bytes 54 to 61, followed by two zero bytes. Its eight
  // distinct bytes would expose a wrong order or a truncated value.
  const std::vector<UInt8> tail(file.begin() + 54, file.begin() + 64);
  EXPECT_EQ(tail, (std::vector<UInt8>{8, 7, 6, 5, 4, 3, 2, 1, 0, 0}));

  // Discards earlier notifications so that the list holds just what reopening reports.
  session_.advancedTo.clear();
  Reopen();
  EXPECT_EQ(log_->LastSequence(), kSequence);
  EXPECT_EQ(session_.advancedTo, std::vector<Int64>{kSequence});
}

TEST_F(PublishedUpdatesLog, HeaderThatFailsItsChecksAdvancesNoTimestamp) {
  Close();
  encrypted_ = true;
  name_ = "E";
  Open();
  log_->SetLastSequence(5000);
  Append(Pattern(30, 4));
  log_->Flush(false);
  Reopen();
  EXPECT_EQ(log_->LastSequence(), 5000);  // enciphered, and read back

  Close();
  session_.advancedTo.clear();
  // The header was enciphered under the earlier password, so opening must fail before the stored
  // 5000 reaches the session or LastSequence.
  session_.SetPassword("another password");
  owner_ = std::make_unique<FakeOwner>(session_, files_);
  owner_->encrypted = true;
  owner_->name = name_;
  TQLXPublishedUpdatesManager log(*owner_, {kLogBlockSize, 32768, false});
  owner_->manager = &log;
  EXPECT_EQ(ErrorOf([&] { log.Open(); }).first, ecMetadata);
  EXPECT_TRUE(session_.advancedTo.empty());
  EXPECT_EQ(log.LastSequence(), 0);
}

// A three-block entry of 1200 bytes (499 + 503 + 198), damaged on disk.
TEST_F(PublishedUpdatesLog, DamagedChainIsCorruptNeverAnOverrunOrEndlessWalk) {
  const std::string kind = "published updates log block";
  const std::string missing = "Cannot find " + kind + " during retrieval from cache";
  struct Case {
    const char* what;
    Int64 offset;
    std::vector<UInt8> bytes;
    std::string reason;
  };
  // Offsets follow the block headers: the link is at 0 and the type at 4, while 5 holds the entry
  // size in a first block but the bytes used in a continuation. For the self-link, blocks 1 and 2
  // supply 499 + 503 = 1002 bytes, leaving 198; visiting block 2 again offers 503, more than is
  // still owed, which stops the loop.
  const std::vector<Case> cases{
      {"first block typed continuation", BlockOffset(1) + 4, {0}, "Invalid published updates log block type found"},
      {"continuation typed first", BlockOffset(2) + 4, {1}, "Invalid published updates log block type found"},
      {"negative entry size", BlockOffset(1) + 5, Int32Bytes(-1),
       "Invalid " + kind + " 1 size (-1) for start " + kind + " 1"},
      {"entry size beyond the file", BlockOffset(1) + 5, Int32Bytes(0x7FFFFFFF),
       "Invalid " + kind + " 1 size (2147483647) for start " + kind + " 1"},
      {"first block overfull", BlockOffset(1) + 9, Int32Bytes(500),
       "Invalid " + kind + " 1 size (500) for start " + kind + " 1"},
      {"continuation holding nothing", BlockOffset(2) + 5, Int32Bytes(0),
       "Invalid " + kind + " 2 size (0) for start " + kind + " 1"},
      {"link past the end", BlockOffset(2), Int32Bytes(4),
       "Invalid " + kind + " number specified for retrieval from cache"},
      {"link to itself", BlockOffset(2), Int32Bytes(2),
       "Invalid " + kind + " 2 size (503) for start " + kind + " 1"},
      {"chain ends early", BlockOffset(2), Int32Bytes(0), missing},
  };
  Append(Pattern(1200, 5));
  log_->Flush(false);
  const std::vector<UInt8> pristine = files_.Contents(kLogFile);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Close();
    // Restores the whole file so that damage from the previous case cannot carry over. Both
    // patches are made while the log is closed, so the manager opened next starts without cached
    // blocks.
    Patch(0, pristine);
    Patch(c.offset, c.bytes);
    Open();
    Int32 number = 1;
    TQLXMemoryStream target(0);
    EXPECT_EQ(ErrorOf([&] { log_->ReadEntry(number, target); }),
              std::make_pair(Int32{ecFileCorrupt}, "The table T is corrupt (" + c.reason + ")"));
  }
}

TEST_F(PublishedUpdatesLog, ReadRestartsWhenAnotherWriterChangedTheLog) {
  Append(Pattern(10, 1));
  Append(Pattern(10, 2));
  log_->Flush(false);
  Reopen();
  Int32 number = 1;
  EXPECT_EQ(Read(number), Pattern(10, 1));  // block 2 stays uncached

  // A second manager rewrites the file while the fixture's log stays open with block 1 cached and
  // a count of two blocks.
  FakeOwner writerOwner(session_, files_);
  TQLXPublishedUpdatesManager writer(writerOwner, {kLogBlockSize, 32768, false});
  writerOwner.manager = &writer;
  writer.Open();
  writer.Empty();
  // The empty entry occupies block 1, so the replacement starts at block 2, where the reader
  // expects its next entry.
  TQLXMemoryStream empty(0);
  writer.AppendEntry(empty);
  TQLXMemoryStream second(0);
  const std::vector<UInt8> replaced = Pattern(700, 8);
  second.Write(replaced.data(), static_cast<Int32>(replaced.size()));
  writer.AppendEntry(second);
  writer.Flush(false);
  writer.Close();

  // The 700 bytes fill blocks 2 and 3 (499 + 201). Block 3 lies beyond the count the reader first
  // knew, so it has to pick up the new state to follow the link and finish at 4.
  number = 2;
  EXPECT_EQ(Read(number), replaced);
  EXPECT_EQ(number, 4);
}

TEST_F(PublishedUpdatesLog, FailedReadPassesThroughAndTheNextReadSucceeds) {
  Append(Pattern(1200, 6));
  log_->Flush(false);
  Reopen();
  // Arms a failure for the next read, counted from those already made, so the reads done while
  // reopening do not matter.
  files_.plan.failReadAt = files_.plan.reads + 1;
  Int32 number = 1;
  TQLXMemoryStream target(0);
  EXPECT_EQ(ErrorOf([&] { log_->ReadEntry(number, target); }).first, ecFileCorrupt);
  // A failed read must leave number unchanged, so the caller can retry the same entry with it.
  EXPECT_EQ(number, 1);
  EXPECT_EQ(Read(number), Pattern(1200, 6));
}

}  // namespace
}  // namespace qlx
