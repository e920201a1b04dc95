/*
 * Exercises TQLXBlobManager on one BLOB file held by a FaultFileManager, checking both the values
 * it returns and the raw bytes it stores. The fixture builds the manager on first use; tests write
 * and flush through it, then read back after a reopen or inspect the file's blocks directly.
 * Damage is patched into the stored bytes while the manager is closed, so the next access meets it
 * as it would on disk. Error tests also check that a failed call appends no block or leaves none
 * pinned.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qlxblobfile.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxlayout.h"
#include "storage_test_tools.h"

namespace qlx {
namespace {

using testing::ErrorOf;
using testing::FakeOwner;
using testing::FakeSession;
using testing::FaultFileManager;
using testing::Pattern;

constexpr const char* kFile = "db/T.QLXBlb";
// A first block spends 17 bytes on its header and a continuation block 9, so they hold 495 and 503
// bytes of a value. The sizes used in the tests follow from these two numbers.
constexpr Int32 kBlockSize = 512;
constexpr Int64 kDataStart = 4096;
// Stored in the first block of a chain; a read must pass the same stamp or the row counts as
// deleted.
constexpr Int32 kStamp = 77;

// The members' order matters: owner_ is built on session_ and files_, and blobs_ comes last so
// that the manager is destroyed before the objects it was given.
class BlobFileTest : public ::testing::Test {
 protected:
  BlobFileTest() : owner_(session_, files_) {}

  // Creation waits for the first call, so a test can still set up owner_ beforehand, and after
  // blobs_.reset() the next call builds a new manager.
  TQLXBlobManager& Blobs() {
    if (!blobs_) {
      blobs_ = std::make_unique<TQLXBlobManager>(owner_, TQLXBlobFileSettings{kBlockSize, 4096, false});
      owner_.manager = blobs_.get();
      blobs_->OpenOrCreate();
    }
    return *blobs_;
  }
  // Writes and flushes, as every change outside a transaction does.
  Int32 Write(const std::vector<UInt8>& value, Int32 first = 0, Int32 stamp = kStamp) {
    TQLXMemoryStream source(-1);
    source.Write(value.data(), static_cast<Int32>(value.size()));
    Blobs().WriteBlob(stamp, first, source);
    Blobs().Flush(false);
    // WriteBlob updates the local first: 0 asks for a new chain and comes back as its first block
    // number, while an existing chain keeps its number.
    return first;
  }
  std::vector<UInt8> Read(Int32 first, Int32 stamp = kStamp) {
    TQLXMemoryStream target(-1);
    Blobs().ReadBlob(stamp, first, target);
    return {target.Memory(), target.Memory() + target.Size()};
  }
  // Flushes and closes the file: the next access reads it from disk.
  void Reopen() {
    Blobs().Flush(false);
    Blobs().Close();
    Blobs().Open();
  }
  // Sees only what has reached the file, so flush before calling. Block numbers start at 1: block
  // 2 lies at 4096 + 512 = 4608.
  std::vector<UInt8> Block(Int32 number) {
    const std::vector<UInt8> bytes = files_.Contents(kFile);
    const auto at = bytes.begin() + kDataStart + (number - 1) * kBlockSize;
    return {at, at + kBlockSize};
  }
  // Changes stored bytes of a block behind the manager's back.
  void Patch(Int32 number, std::size_t offset, Int32 value, bool oneByte = false) {
    // The manager must be closed before the change, or it could answer from its cache and later
    // write the old block over the patch.
    Blobs().Flush(false);
    Blobs().Close();
    {
      auto stream = files_.OpenFileStream(kFile, false, false, false);
      std::vector<UInt8> field(4);
      StoreInt32LE(field, 0, value);
      stream->Seek(kDataStart + (number - 1) * kBlockSize + static_cast<Int64>(offset),
                   SEEK_FROM_BEGINNING);
      // The field is little-endian, so a one-byte write stores the value's low byte and leaves the
      // neighbouring fields alone.
      stream->Write(field.data(), oneByte ? 1 : 4);
    }
    Blobs().Open();
  }

  FakeSession session_;
  FaultFileManager files_;
  FakeOwner owner_;
  std::unique_ptr<TQLXBlobManager> blobs_;
};

TEST_F(BlobFileTest, StoresChainBlocksInTheirExactLayout) {
  // 998 = 495 + 503 fills both blocks to their last byte, so the comparisons below can run to the
  // end of each block.
  const std::vector<UInt8> value = Pattern(998, 1);
  const Int32 first = Write(value);
  Reopen();
  ASSERT_EQ(first, 1);
  ASSERT_EQ(Blobs().GetBlockCount(), 2);

  const std::vector<UInt8> b1 = Block(1);
  EXPECT_EQ(LoadInt32LE(b1, 0), 2);
  EXPECT_EQ(LoadUInt8(b1, 4), 1);
  EXPECT_EQ(LoadInt32LE(b1, 5), kStamp);
  EXPECT_EQ(LoadInt32LE(b1, 9), 998);
  EXPECT_EQ(LoadInt32LE(b1, 13), 495);
  EXPECT_TRUE(std::equal(b1.begin() + 17, b1.end(), value.begin()));

  const std::vector<UInt8> b2 = Block(2);
  EXPECT_EQ(LoadInt32LE(b2, 0), 0);
  EXPECT_EQ(LoadUInt8(b2, 4), 0);
  EXPECT_EQ(LoadInt32LE(b2, 5), 503);
  EXPECT_TRUE(std::equal(b2.begin() + 9, b2.end(), value.begin() + 495));

  EXPECT_EQ(Read(first), value);
}

TEST_F(BlobFileTest, ValuesTakeTheBlocksTheirSizeNeeds) {
  const struct {
    Int32 size;
    Int32 blocks;
  } cases[] = {{0, 1}, {495, 1}, {496, 2}, {998, 2}, {999, 3}, {5000, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const Int32 before = Blobs().GetBlockCount();
    const std::vector<UInt8> value = Pattern(c.size, static_cast<UInt8>(c.size));
    const Int32 first = Write(value);
    EXPECT_EQ(Blobs().GetBlockCount() - before, c.blocks);
    Reopen();
    EXPECT_EQ(Read(first), value);
  }
}

TEST_F(BlobFileTest, RewritingReusesTheChainAndExtendsItAtItsEnd) {
  const Int32 first = Write(Pattern(998, 1));

  const std::vector<UInt8> small = Pattern(100, 2);
  EXPECT_EQ(Write(small, first), first);
  Reopen();
  EXPECT_EQ(Blobs().GetBlockCount(), 2);
  const std::vector<UInt8> b1 = Block(1);
  EXPECT_EQ(LoadInt32LE(b1, 0), 2);  // the tail stays linked
  EXPECT_EQ(LoadInt32LE(b1, 9), 100);
  EXPECT_EQ(LoadInt32LE(b1, 13), 100);
  EXPECT_EQ(Read(first), small);

  // Another value after the chain, so that the extension cannot be contiguous.
  const Int32 other = Write(Pattern(10, 3), 0, 5);
  const std::vector<UInt8> large = Pattern(2000, 4);
  EXPECT_EQ(Write(large, first, 8), first);
  Reopen();
  EXPECT_EQ(Blobs().GetBlockCount(), 5);  // 495 + 503 x 3 >= 2000
  // Block 3 belongs to the other value, so the chain now runs 1, 2, 4, 5.
  EXPECT_EQ(LoadInt32LE(Block(2), 0), 4);
  EXPECT_EQ(Read(first, 8), large);
  EXPECT_EQ(Read(other, 5), Pattern(10, 3));

  EXPECT_EQ(Write({}, first, 8), first);
  Reopen();
  EXPECT_TRUE(Read(first, 8).empty());
  // Even an empty value keeps the rest of the chain linked, ready for a later, longer rewrite.
  EXPECT_EQ(LoadInt32LE(Block(1), 0), 2);
}

TEST_F(BlobFileTest, AForeignOrMissingFirstBlockReadsAsADeletedRow) {
  const Int32 first = Write(Pattern(998, 1));
  const struct {
    Int32 stamp;
    Int32 block;
  } cases[] = {{kStamp + 1, first}, {kStamp, 3}};
  for (const auto& c : cases) {
    TQLXMemoryStream target(-1);
    // Old content shows that a failed read empties the target rather than leaving a stale value in
    // it.
    target.Write("old", 3);
    auto [code, text] = ErrorOf([&] { Blobs().ReadBlob(c.stamp, c.block, target); });
    EXPECT_EQ(code, ecRowDeleted);
    EXPECT_EQ(text, "The row has been deleted since last cached for the table T");
    EXPECT_EQ(target.Size(), 0);
  }
  // Nothing stays pinned: a flush takes every block.
  EXPECT_NO_THROW(Blobs().Flush(false));
}

// Damage to a stored three-block chain of 1,001 bytes (495 + 503 + 3).
TEST_F(BlobFileTest, DamagedChainsAreCorruptNeverACrashOrAHang) {
  // The offset counts from the start of the block, and reason is the part of the message inside
  // the parentheses.
  struct Damage {
    const char* what;
    Int32 block;
    std::size_t offset;
    Int32 value;
    bool oneByte;
    std::string reason;
  };
  // Offsets 0 and 4 are the link and type of either kind of block. The total is at 9 in a first
  // block, and the used count at 13 there but at 5 in a continuation. Block 4 is one past the
  // three stored, and 504 is one more than a continuation holds.
  const std::vector<Damage> cases = {
      {"continuation typed as first", 2, 4, 1, true, "Invalid BLOB block type found"},
      {"link past the file", 1, 0, 9, false, "Invalid next BLOB block pointer (9)"},
      {"link to the next block number", 2, 0, 4, false, "Invalid next BLOB block pointer (4)"},
      {"link back into the chain", 3, 0, 2, false, "Recursive next BLOB block pointer (2)"},
      {"total size beyond the file", 1, 9, 0x7FFFFFFF, false,
       "Invalid total size (2147483647) for start BLOB block 1"},
      {"negative total size", 1, 9, -5, false, "Invalid total size (-5) for start BLOB block 1"},
      {"used beyond the block", 2, 5, 504, false,
       "Invalid BLOB block 2 size (504) for start BLOB block 1"},
      {"negative used", 1, 13, -1, false, "Invalid BLOB block 1 size (-1) for start BLOB block 1"},
      {"chain ends early", 2, 0, 0, false, "Cannot find BLOB block during retrieval from cache"},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.what);
    // Each case starts from a new file, so its chain takes blocks 1 to 3 again and the block
    // numbers in the table hold.
    blobs_.reset();
    if (files_.FileExists(kFile)) files_.DeleteFile(kFile);
    const Int32 first = Write(Pattern(1001, 1));
    if (std::string(d.what) == "link back into the chain") {
      Patch(1, 9, 1500);  // more bytes than the chain holds: the read must go on
    }
    Patch(d.block, d.offset, d.value, d.oneByte);
    const Int32 blocks = Blobs().GetBlockCount();
    auto [code, text] = ErrorOf([&] { Read(first); });
    EXPECT_EQ(code, ecFileCorrupt);
    EXPECT_EQ(text, "The table T is corrupt (" + d.reason + ")");
    EXPECT_EQ(Blobs().GetBlockCount(), blocks);  // the read appended nothing
    EXPECT_NO_THROW(Blobs().Flush(false));       // and left nothing pinned
  }
}

TEST_F(BlobFileTest, RewritingADamagedChainFailsBeforeItOverwritesItself) {
  const Int32 first = Write(Pattern(1001, 1));
  Patch(3, 0, 2);
  // 3000 bytes need six blocks, so the rewrite has to follow block 3's link back to 2. A value
  // that fits in three blocks would not need that link.
  auto [code, text] = ErrorOf([&] { Write(Pattern(3000, 2), first); });
  EXPECT_EQ(code, ecFileCorrupt);
  EXPECT_EQ(text, "The table T is corrupt (Recursive next BLOB block pointer (2))");

  Patch(2, 4, 1, true);
  // This value needs exactly three blocks, so the walk meets the wrongly typed block 2 whatever
  // block 3 links to.
  std::tie(code, text) = ErrorOf([&] { Write(Pattern(1001, 2), first); });
  EXPECT_EQ(text, "The table T is corrupt (Invalid BLOB block type found)");

  // A row pointing at the next block number must not append a block.
  std::tie(code, text) = ErrorOf([&] { Write(Pattern(10, 2), 4); });
  EXPECT_EQ(code, ecFileCorrupt);
  EXPECT_EQ(Blobs().GetBlockCount(), 3);
}

TEST_F(BlobFileTest, AReadStartsAgainWhenAnotherProcessChangedTheFile) {
  const Int32 first = Write(Pattern(998, 1));
  Reopen();
  // A second manager of the same file, as another process would have.
  FakeOwner otherOwner(session_, files_);
  TQLXBlobManager other(otherOwner, TQLXBlobFileSettings{kBlockSize, 4096, false});
  otherOwner.manager = &other;
  other.Open();
  const std::vector<UInt8> changed = Pattern(1500, 9);
  TQLXMemoryStream source(-1);
  source.Write(changed.data(), static_cast<Int32>(changed.size()));
  Int32 otherFirst = first;
  other.WriteBlob(kStamp, otherFirst, source);
  other.Flush(false);
  other.Close();

  // The first block read detects the change, drops the cache and starts over.
  EXPECT_EQ(Read(first), changed);
  // 1500 bytes need three blocks (495 + 2 x 503 = 1501), so the first manager must also have
  // picked up the block the other one appended.
  EXPECT_EQ(Blobs().GetBlockCount(), 3);
}

TEST_F(BlobFileTest, AFailedBlockReadReleasesItsPinsAndCanBeRetried) {
  const std::vector<UInt8> value = Pattern(3000, 5);
  const Int32 first = Write(value);
  Reopen();
  // Each cache miss reads the header, then the run: the fourth read is the
  // run of continuation blocks, while the first block is pinned.
  files_.plan.failReadAt = files_.plan.reads + 4;
  auto [code, text] = ErrorOf([&] { Read(first); });
  EXPECT_EQ(code, ecFileCorrupt);
  EXPECT_NE(text.find("Error reading BLOB blocks into cache"), std::string::npos);
  // The retry uses the same manager without reopening, so nothing left in the cache by the failed
  // read may spoil it.
  EXPECT_EQ(Read(first), value);
  EXPECT_NO_THROW(Blobs().Flush(false));
}

TEST_F(BlobFileTest, EncryptedChainsReadBackAndHideTheirBytes) {
  // Set before Write, whose call to Blobs() creates the manager and the file.
  owner_.encrypted = true;
  const std::vector<UInt8> value(1200, 0x5A);
  const Int32 first = Write(value);
  Reopen();
  EXPECT_EQ(Read(first), value);
  const std::vector<UInt8> b1 = Block(1);
  EXPECT_NE(LoadInt32LE(b1, 9), 1200);
  // Unencrypted, this full block would hold at least 495 bytes of 0x5A. The limit of 64 leaves
  // room for those that occur by chance in encrypted data.
  EXPECT_LT(std::count(b1.begin(), b1.end(), 0x5A), 64);
}

}  // namespace
}  // namespace qlx
