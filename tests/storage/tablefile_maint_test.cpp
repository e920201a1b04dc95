/*
 * Exercises the maintenance operations of a table file: header verification and repair, backup and
 * restore through a chunk stream, old copies and renaming. The fixture builds a small file, a test
 * then changes it through the table file object or by writing raw bytes through the shared file
 * manager, and the outcome is judged by messages, error codes and the bytes on disk. Blocks must
 * be flushed before their bytes can be compared, and raw patches are made only while the file is
 * closed. Failed or stopped copies and restores are expected to leave the live file's bytes
 * unchanged and no additional file behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qlxcompressmgr.h"
#include "qlxerrorcodes.h"
#include "qlxlayout.h"
#include "qlxtablefile.h"
#include "storage_test_tools.h"

namespace qlx {
namespace {

using testing::ErrorOf;
using testing::FakeOwner;
using testing::FakeSession;
using testing::FaultFileManager;
using testing::Pattern;
using testing::TestTableFile;

constexpr const char* kMaintFile = "db/T.QLXTbl";
constexpr const char* kOldCopy = "db/T.QLXTbl.Old";
// Small blocks keep the sizes easy to follow: two blocks end 128 bytes after kDataStart, and half
// a block is 32 bytes.
constexpr Int32 kBlockSize = 64;
constexpr Int64 kDataStart = TestTableFile::DATA_START;

std::vector<UInt8> Int32Bytes(Int32 value) {
  std::vector<UInt8> bytes(4);
  StoreInt32LE(bytes, 0, value);
  return bytes;
}

class TableFileMaintenance : public ::testing::Test {
 protected:
  TableFileMaintenance() : owner_(session_, files_) {}

  // Creates and opens the table file on first use. After file_.reset() the next call builds a new
  // object over whatever files_ still holds, so the contents outlive the object. A file that was
  // closed but not reset is returned closed, and the caller has to open it again.
  TestTableFile& File() {
    if (!file_) {
      file_ = std::make_unique<TestTableFile>(owner_, kBlockSize, 16);
      file_->OpenOrCreate();
    }
    return *file_;
  }
  // Appends count blocks, each filled with its number, and flushes.
  void Append(Int32 count) {
    for (Int32 i = 0; i < count; ++i) {
      bool changed = false;
      // Asking for the block numbered NextBlock appends it and advances the header, so a new file
      // goes from NextBlock 1 to 3 after Append(2). The block count is therefore NextBlock - 1.
      TQLXBlockRef block = File().GetCachedBlock(File().Header().NextBlock, false, changed, 0,
                                                 TQLXReadDirection::None);
      // The first 4 bytes of the block are left as GetCachedBlock set them; only the rest gets the
      // fill. memset keeps the low byte of the block number, so fills are distinct for numbers up
      // to 255.
      std::memset(block->Image().data() + 4, block->BlockNumber(), block->Image().size() - 4);
      block->SetDirty();
    }
    File().Flush(false);
  }
  // Writes bytes at offset of the closed file, then opens it as maintenance does.
  void PatchAndOpen(Int64 offset, const std::vector<UInt8>& bytes) {
    File().Close();
    {
      auto stream = files_.OpenFileStream(kMaintFile, false, false, false);
      stream->Seek(offset, SEEK_FROM_BEGINNING);
      stream->Write(bytes.data(), static_cast<Int32>(bytes.size()));
    }
    // Lets Open() accept a header that still carries the write-in-progress mark. The flag stays
    // set on the owner, so a test that wants a strict open has to clear it.
    owner_.ignoreInterruptedWrite = true;
    File().Open();
  }
  // A file of exactly size bytes: a sound header, then a pattern.
  void MakeFileOfSize(Int32 size) {
    // On the first call File() creates the file before closing it, which guarantees that a header
    // exists to copy. The size must be at least HEADER_SIZE, or the copy would run past the
    // vector.
    File().Close();
    std::vector<UInt8> bytes = Pattern(size, 3);
    const std::vector<UInt8> header = files_.Contents(kMaintFile);
    std::copy_n(header.begin(), TestTableFile::HEADER_SIZE, bytes.begin());
    {
      auto stream = files_.CreateFileStream(kMaintFile, false, false, false);
      stream->Write(bytes.data(), size);
    }
    File().Open();
  }
  std::vector<UInt8> Contents(const std::string& name = kMaintFile) { return files_.Contents(name); }
  // Builds the full message for a finding. The suffix depends on the repair flag, so one finding
  // text serves both the reporting and the repairing pass.
  std::string Finding(const std::string& message, bool repair) const {
    return "Verification error for the T table file db/T.QLXTbl (" + message + ") - " +
           (repair ? "Fixed" : "Not Fixed");
  }

  // Declaration order matters: owner_ is constructed from session_ and files_, so both come first.
  // Destruction runs in reverse, so file_ goes while its owner, the file manager and the session
  // still exist.
  FakeSession session_;
  FaultFileManager files_;
  FakeOwner owner_;
  std::unique_ptr<TestTableFile> file_;
};

// ---------------------------------------------------------------------------
// Header verification

TEST_F(TableFileMaintenance, HeaderVerifyReportsEachFindingAndRepairFixesIt) {
  struct Case {
    const char* name;
    Int64 offset;
    std::vector<UInt8> bytes;
    std::vector<std::string> findings;
    Int64 repairedSize;  // the file's size after the repair
  };
  const Int64 twoBlocks = kDataStart + 2 * kBlockSize;
  // Every case starts from two blocks, so NextBlock is 3 and the usable block numbers are 1 and 2.
  // A free head of 3 is thus one past the end, and a stored NextBlock of 6 is reported as 5 rows.
  // The cases that add half a block expect the repair to cut the file back to two whole blocks.
  const std::vector<Case> cases = {
      {"half a block past two",
       twoBlocks,
       std::vector<UInt8>(kBlockSize / 2, 9),
       {"Invalid row boundary detected"},
       twoBlocks},
      {"half a block and a wrong count",
       table_header::NEXT_BLOCK,
       Int32Bytes(6),
       {"Invalid row boundary detected", "Invalid total row count (5)"},
       twoBlocks},
      {"free head at the next block",
       table_header::FREE_LIST_HEAD,
       Int32Bytes(3),
       {"Invalid free row list pointer (3)"},
       twoBlocks},
      {"negative free head",
       table_header::FREE_LIST_HEAD,
       Int32Bytes(-2),
       {"Invalid free row list pointer (-2)"},
       twoBlocks},
      {"interrupted write", table_header::WRITE_IN_PROGRESS, {1}, {"Write interrupted"}, twoBlocks},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The object from the previous case must let go of the file before it is deleted. The strict
    // flag is restored as well, because PatchAndOpen left it relaxed.
    file_.reset();
    if (files_.FileExists(kMaintFile)) files_.DeleteFile(kMaintFile);
    owner_.ignoreInterruptedWrite = false;
    Append(2);
    // The 2.5-block file of the second case: the half block and the count.
    if (c.offset == table_header::NEXT_BLOCK) PatchAndOpen(twoBlocks, std::vector<UInt8>(32, 9));
    PatchAndOpen(c.offset, c.bytes);

    // The reporting pass runs first and must change nothing: the repairing pass has to meet the
    // same findings again, differing only in the suffix.
    for (bool repair : {false, true}) {
      session_.messages.clear();
      bool found = false;
      // The return value tells that verification ran through; whether anything was wrong comes
      // back in found. A file with findings therefore still yields true.
      EXPECT_TRUE(File().Verify(repair, found));
      EXPECT_TRUE(found);
      std::vector<std::string> expected;
      for (const std::string& f : c.findings) expected.push_back(Finding(f, repair));
      EXPECT_EQ(session_.messages, expected);
    }
    // Repair corrects the header in memory, so the flush is needed before the file is closed and
    // read back.
    File().Flush(false);
    EXPECT_EQ(static_cast<Int64>(Contents().size()), c.repairedSize);
    // The repaired header is read back without complaint, even strictly.
    File().Close();
    owner_.ignoreInterruptedWrite = false;
    File().Open();
    EXPECT_EQ(File().Header().NextBlock, 3);
    session_.messages.clear();
    // Starts as true so that the check below proves Verify clears it when there is nothing to
    // report.
    bool found = true;
    EXPECT_TRUE(File().Verify(false, found));
    EXPECT_FALSE(found);
    EXPECT_TRUE(session_.messages.empty());
  }
}

// The counts are reported and repaired without arithmetic that overflows.
TEST_F(TableFileMaintenance, ANextBlockNumberAtTheSmallestValueIsRepaired) {
  Append(2);
  PatchAndOpen(table_header::NEXT_BLOCK, Int32Bytes(INT32_MIN));
  // A NextBlock below 1 counts as no blocks instead of giving a negative count.
  EXPECT_EQ(File().GetBlockCount(), 0);
  bool found = false;
  EXPECT_TRUE(File().Verify(false, found));
  // The row count is NextBlock - 1, here -2147483648 - 1 = -2147483649, which does not fit in 32
  // bits and needs the wider type. The free head of 0, accepted in a sound header, is reported too
  // while NextBlock is negative.
  EXPECT_EQ(session_.messages,
            (std::vector<std::string>{Finding("Invalid total row count (-2147483649)", false),
                                      Finding("Invalid free row list pointer (0)", false)}));
  EXPECT_TRUE(File().Verify(true, found));
  File().Flush(false);
  EXPECT_EQ(File().Header().NextBlock, 3);
  session_.messages.clear();
  EXPECT_TRUE(File().Verify(false, found));
  EXPECT_FALSE(found);
}

// With 64-byte blocks, a count near 2000000000 would mean about 128 GB of data. The patch
// overwrites 4 bytes inside the header, so the size taken afterwards is still that of two blocks,
// and neither the refused flush nor the repair may alter it.
TEST_F(TableFileMaintenance, AHugeBlockCountOpenedForRepairNeverGrowsTheFile) {
  Append(2);
  PatchAndOpen(table_header::NEXT_BLOCK, Int32Bytes(2000000000));
  const std::size_t size = Contents().size();
  // Whatever else marks the header for writing, the flush refuses the count.
  File().SetFreeListHead(0);
  File().IncrementNextBlock();
  EXPECT_EQ(ErrorOf([&] { File().Flush(false); }).first, ecFileCorrupt);
  EXPECT_EQ(Contents().size(), size);
  // Repair sets the count from the file, and the flush then goes through.
  bool found = false;
  EXPECT_TRUE(File().Verify(true, found));
  File().Flush(false);
  EXPECT_EQ(File().Header().NextBlock, 3);
  EXPECT_EQ(Contents().size(), size);
}

// The two patches are applied one after the other, so the first must survive the reopen and close
// in between. NextBlock 4 is reported as 3 rows. A free head of 2 lies below that claimed 4, yet
// is reported because the file holds no block at all.
TEST_F(TableFileMaintenance, HeaderOfAFileWithoutBlocksMustBeEmpty) {
  File();
  PatchAndOpen(table_header::NEXT_BLOCK, Int32Bytes(4));
  PatchAndOpen(table_header::FREE_LIST_HEAD, Int32Bytes(2));
  bool found = false;
  EXPECT_TRUE(File().Verify(true, found));
  EXPECT_EQ(session_.messages,
            (std::vector<std::string>{Finding("Invalid total row count (3)", true),
                                      Finding("Invalid free row list pointer (2)", true)}));
  EXPECT_EQ(File().Header().NextBlock, 1);
  EXPECT_EQ(File().Header().FreeListHead, 0);
}

// When an object type and name are passed, they come before the table file in the message; header
// findings leave that part out.
TEST_F(TableFileMaintenance, FindingAboutAnObjectNamesItFirst) {
  File().ReportVerifyError("Invalid root index page pointer (9)", false, "index", "ByName");
  EXPECT_EQ(
      session_.messages,
      std::vector<std::string>{"Verification error for the index ByName in the T table file "
                               "db/T.QLXTbl (Invalid root index page pointer (9)) - Not Fixed"});
}

// ---------------------------------------------------------------------------
// Backup chunk stream

struct Chunk {
  Int32 length;
  std::vector<UInt8> bytes;
};

// Splits a chunk stream; the last chunk is the end marker.
std::vector<Chunk> Chunks(const TQLXMemoryStream& stream) {
  std::vector<Chunk> chunks;
  const std::span<const UInt8> all(stream.Memory(), static_cast<std::size_t>(stream.Size()));
  // Each round reads a 4-byte little-endian length and then that many bytes. A zero length adds an
  // empty chunk, which is how the end marker appears in the result. The stream must be well
  // formed, since the length is used as it stands to form the range.
  for (std::size_t at = 0; at + 4 <= all.size();) {
    const Int32 length = LoadInt32LE(all, at);
    at += 4;
    chunks.push_back({length,
                      {all.begin() + static_cast<std::ptrdiff_t>(at),
                       all.begin() + static_cast<std::ptrdiff_t>(at) + length}});
    at += static_cast<std::size_t>(length);
  }
  return chunks;
}

TEST_F(TableFileMaintenance, BackupCutsTheFileIntoChunksThatRestoreByteForByte) {
  // Level 0 stores the pieces as they are, while level 6 compresses each one. The same file must
  // come back from both.
  for (Int32 level : {0, 6}) {
    SCOPED_TRACE(level);
    file_.reset();
    session_.progress.clear();
    MakeFileOfSize(150000);
    const std::vector<UInt8> original = Contents();

    TQLXMemoryStream backup(-1);
    Int64 done = 0;
    EXPECT_TRUE(File().BackupToStream(backup, done, false, level, 150000));
    EXPECT_EQ(done, 150000);
    // Percentages are cut, not rounded: 65536 of 150000 is 43.69 and gives 43, 131072 gives 87,
    // and the last piece gives 100.
    EXPECT_EQ(session_.progress, (std::vector<Int32>{43, 87, 100}));
    const std::vector<Chunk> chunks = Chunks(backup);
    ASSERT_EQ(chunks.size(), 4u);
    EXPECT_EQ(chunks[3].length, 0);
    std::vector<UInt8> joined;
    // Pieces hold at most 65536 bytes before compression, and the last takes the rest: 150000 - 2
    // * 65536 = 18928. With the end marker that makes four chunks.
    const std::array<Int32, 3> pieces{65536, 65536, 18928};
    for (std::size_t i = 0; i < 3; ++i) {
      std::vector<UInt8> piece = chunks[i].bytes;
      if (level > 0) {
        // Each piece is a zlib stream of its own.
        TQLXMemoryStream packed(-1);
        packed.Write(piece.data(), static_cast<Int32>(piece.size()));
        packed.SetPosition(0);
        TQLXMemoryStream unpacked(-1);
        TQLXCompressionManager().Decompress(packed, unpacked);
        EXPECT_LT(chunks[i].length, pieces[i]);
        piece.assign(unpacked.Memory(), unpacked.Memory() + unpacked.Size());
      }
      EXPECT_EQ(static_cast<Int32>(piece.size()), pieces[i]);
      joined.insert(joined.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(joined, original);

    // Restored over a file that changed since.
    File().Empty();
    File().Flush(false);
    ASSERT_NE(Contents(), original);
    // Writing left the stream at its end, so it is rewound before the restore reads the first
    // length.
    backup.SetPosition(0);
    done = 0;
    EXPECT_TRUE(File().RestoreFromStream(backup, done, level, 150000));
    EXPECT_EQ(done, 150000);
    EXPECT_EQ(Contents(), original);
    EXPECT_TRUE(File().IsOpen());
    EXPECT_EQ(files_.FileCount(), 1);  // no scratch file left
  }
}

TEST_F(TableFileMaintenance, StopThroughProgressStillEndsTheChunkStream) {
  MakeFileOfSize(150000);
  const std::vector<UInt8> original = Contents();
  // Stops at the first progress report. One full chunk of 65536 bytes is out by then, and the end
  // marker must still follow so that the stream stays readable. A value of 0 lets the later backup
  // run to its end.
  session_.stopAfter = 1;
  TQLXMemoryStream backup(-1);
  Int64 done = 0;
  EXPECT_FALSE(File().BackupToStream(backup, done, false, 0, 150000));
  const std::vector<Chunk> chunks = Chunks(backup);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].length, 65536);
  EXPECT_EQ(chunks[1].length, 0);

  // Skipping the data writes the end marker alone.
  TQLXMemoryStream empty(-1);
  EXPECT_TRUE(File().BackupToStream(empty, done, true, 0, 150000));
  EXPECT_EQ(empty.Size(), 4);

  // A stopped restore keeps the file as it was.
  TQLXMemoryStream full(-1);
  session_.stopAfter = 0;
  EXPECT_TRUE(File().BackupToStream(full, done, false, 0, 150000));
  File().Empty();
  File().Flush(false);
  const std::vector<UInt8> emptied = Contents();
  full.SetPosition(0);
  session_.progress.clear();
  session_.stopAfter = 1;
  EXPECT_FALSE(File().RestoreFromStream(full, done, 0, 150000));
  EXPECT_EQ(Contents(), emptied);
  EXPECT_EQ(files_.FileCount(), 1);
}

// Chunk streams assembled by hand.
std::vector<UInt8> Packed(const std::vector<UInt8>& bytes) {
  TQLXMemoryStream source(-1);
  source.Write(bytes.data(), static_cast<Int32>(bytes.size()));
  source.SetPosition(0);
  TQLXMemoryStream target(-1);
  TQLXCompressionManager().Compress(source, target);
  // The braces select the iterator-range constructor, because pointers do not convert to UInt8.
  // The bytes are copied before the local stream is destroyed.
  return {target.Memory(), target.Memory() + target.Size()};
}

// Prefixes the bytes with their length as a chunk stream expects, so 100 bytes become 104. No
// limit is applied, which lets the tests build chunks longer than a restore accepts.
std::vector<UInt8> ChunkOf(const std::vector<UInt8>& bytes) {
  std::vector<UInt8> chunk(4 + bytes.size());
  StoreInt32LE(chunk, 0, static_cast<Int32>(bytes.size()));
  std::copy(bytes.begin(), bytes.end(), chunk.begin() + 4);
  return chunk;
}

std::vector<UInt8> Join(std::initializer_list<std::vector<UInt8>> parts) {
  std::vector<UInt8> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST_F(TableFileMaintenance, DamagedChunkStreamIsARestoreErrorAndLeavesTheFile) {
  const std::string readError =
      "Error restoring the table T (Error reading the file db/T.QLXTbl from the backup)";
  const std::vector<UInt8> end = Int32Bytes(0);
  const std::vector<UInt8> good = ChunkOf(Pattern(100, 1));
  std::vector<UInt8> packedGood = Packed(Pattern(100, 1));
  std::vector<UInt8> corrupt = packedGood;
  // Flipping a byte in the middle damages the compressed data. Flipping the last one damages the
  // checksum that ends a zlib stream, so decoding fails even if the middle still inflates to
  // something.
  corrupt[corrupt.size() / 2] ^= 0xFF;
  corrupt.back() ^= 0xFF;
  struct Case {
    const char* name;
    Int32 level;
    std::vector<UInt8> stream;
    std::string message;  // empty: any text
  };
  // The limits are crossed from both sides. Uncompressed, 65537 is one byte more than a chunk may
  // hold. Compressed data can come out slightly longer than its input, so 70000 is used to exceed
  // that bound clearly. In contrast, 70000 equal bytes pack into a short chunk whose length is
  // acceptable and only break the limit when inflated.
  const std::vector<Case> cases = {
      {"nothing at all", 0, {}, readError},
      {"negative length", 0, Join({Int32Bytes(-1), Pattern(8, 1), end}), readError},
      {"length beyond a chunk", 0, Join({ChunkOf(Pattern(65537, 1)), end}), readError},
      {"chunk cut short", 0, Join({Int32Bytes(100), Pattern(50, 1)}), readError},
      {"no end marker", 0, good, readError},
      {"length cut short", 0, Join({good, std::vector<UInt8>{0, 0}}), readError},
      {"compressed length beyond its bound", 6, Join({ChunkOf(Pattern(70000, 1)), end}), readError},
      {"piece that inflates past a chunk", 6,
       Join({ChunkOf(Packed(std::vector<UInt8>(70000, 5))), end}), readError},
      {"bytes after the zlib stream", 6, Join({ChunkOf(Join({packedGood, {1, 2}})), end}),
       readError},
      {"corrupt zlib stream", 6, Join({ChunkOf(corrupt), end}), ""},
      {"compressed stream without an end marker", 6, ChunkOf(packedGood), readError},
  };
  Append(3);
  const std::vector<UInt8> before = Contents();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TQLXMemoryStream source(-1);
    source.Write(c.stream.data(), static_cast<Int32>(c.stream.size()));
    source.SetPosition(0);
    Int64 done = 0;
    auto [code, text] = ErrorOf([&] { File().RestoreFromStream(source, done, c.level, 1000); });
    EXPECT_EQ(code, ecRestore);
    // The text inside the inner parentheses comes from the decompression failure, so only the part
    // before it is compared. rfind with position 0 matches at the start of the text or not at all.
    const std::string unknown =
        "Error restoring the table T (Unknown error occurred with the file db/T.QLXTbl (";
    if (!c.message.empty())
      EXPECT_EQ(text, c.message);
    else
      EXPECT_EQ(text.rfind(unknown, 0), 0u) << text;
    EXPECT_EQ(Contents(), before);
    EXPECT_EQ(files_.FileCount(), 1);
    // The header in memory must survive as well as the bytes on disk: three blocks still give
    // NextBlock 4, and the next case runs on the same object.
    EXPECT_EQ(File().Header().NextBlock, 4);
  }
}

TEST_F(TableFileMaintenance, FailedTransfersNameTheirCause) {
  MakeFileOfSize(2000);
  const std::vector<UInt8> before = Contents();
  Int64 done = 0;

  // Faults are set by call number: one more than the reads counted so far makes the very next read
  // fail.
  files_.plan.failReadAt = files_.plan.reads + 1;
  TQLXMemoryStream backup(-1);
  EXPECT_EQ(
      ErrorOf([&] { File().BackupToStream(backup, done, false, 0, 2000); }),
      std::make_pair(Int32{ecBackup}, std::string("Error backing up the table T (Error reading "
                                                  "the file db/T.QLXTbl)")));

  // The target is opened through files_ so that its writes pass the fault counter; a memory stream
  // would not be affected. It is opened before the fault is armed.
  auto target = files_.CreateFileStream("backup", false, false, false);
  files_.plan.failWriteAt = files_.plan.writes + 1;
  EXPECT_EQ(
      ErrorOf([&] { File().BackupToStream(*target, done, false, 0, 2000); }),
      std::make_pair(Int32{ecBackup}, std::string("Error backing up the table T (Error writing "
                                                  "the file db/T.QLXTbl to the backup)")));

  // An invalid level is no engine error of the backup's own.
  EXPECT_EQ(ErrorOf([&] { File().BackupToStream(backup, done, false, 12, 2000); }).second,
            "Error backing up the table T (Unknown error occurred with the file db/T.QLXTbl (An "
            "error occurred while compressing data (Invalid compression level)))");

  TQLXMemoryStream good(-1);
  EXPECT_TRUE(File().BackupToStream(good, done, false, 0, 2000));
  good.SetPosition(0);
  // Armed only after the backup has succeeded, so the fault hits the restore's first write. The
  // message then names the table file as the target, where the backup failure above named it as
  // the source.
  files_.plan.failWriteAt = files_.plan.writes + 1;
  EXPECT_EQ(
      ErrorOf([&] { File().RestoreFromStream(good, done, 0, 2000); }),
      std::make_pair(Int32{ecRestore}, std::string("Error restoring the table T (Error writing "
                                                   "the backup to the file db/T.QLXTbl)")));
  EXPECT_EQ(Contents(), before);
}

// ---------------------------------------------------------------------------
// Names and copies

TEST_F(TableFileMaintenance, OldCopyByRenameAndByCopy) {
  Append(3);
  const std::vector<UInt8> saved = Contents();

  // By copy: the open file goes on, the copy holds its bytes.
  File().SaveOldCopy(false);
  EXPECT_EQ(Contents(kOldCopy), saved);
  Append(2);
  ASSERT_NE(Contents(), saved);
  File().RestoreOldCopy(false);
  EXPECT_EQ(Contents(), saved);
  EXPECT_TRUE(File().IsOpen());
  EXPECT_EQ(File().Header().NextBlock, 4);
  // Cached blocks belong to the contents just replaced, so none may remain after the restore.
  EXPECT_EQ(File().BufferCount(), 0);
  EXPECT_TRUE(files_.FileExists(kOldCopy));
  EXPECT_EQ(files_.FileCount(), 2);  // the file and its copy, no scratch file

  // By rename: the closed file becomes the copy, an older copy goes first.
  Append(1);
  const std::vector<UInt8> newer = Contents();
  File().Close();
  // The copy made earlier still exists under the old name, so the rename has to clear it before
  // taking its place.
  File().SaveOldCopy(true);
  EXPECT_FALSE(File().FileExists());
  EXPECT_EQ(Contents(kOldCopy), newer);
  // Puts a new, empty file under the live name, so the restore by rename has something to
  // displace. Afterwards the copy is gone, because it has become the live file.
  File().OpenOrCreate();
  File().Close();
  File().RestoreOldCopy(true);
  EXPECT_EQ(Contents(), newer);
  EXPECT_FALSE(files_.FileExists(kOldCopy));

  File().DeleteOldCopy();  // nothing to delete
  File().Delete();
  EXPECT_FALSE(File().FileExists());
}

TEST_F(TableFileMaintenance, FailedCopiesLeaveTheFileAsItWas) {
  Append(3);
  const std::vector<UInt8> saved = Contents();
  File().SaveOldCopy(false);
  Append(2);
  const std::vector<UInt8> live = Contents();

  // The restore's write fails: the file keeps every byte and stays open.
  files_.plan.failWriteAt = files_.plan.writes + 1;
  EXPECT_EQ(ErrorOf([&] { File().RestoreOldCopy(false); }).first, ecFile);
  EXPECT_EQ(Contents(), live);
  EXPECT_TRUE(File().IsOpen());
  EXPECT_EQ(files_.FileCount(), 2);
  // The fault applied to a single write, so the same call now succeeds. This also shows that the
  // failed attempt did not harm the old copy.
  File().RestoreOldCopy(false);
  EXPECT_EQ(Contents(), saved);

  // A half-written copy is not kept.
  File().DeleteOldCopy();
  files_.plan.failWriteAt = files_.plan.writes + 1;
  EXPECT_EQ(ErrorOf([&] { File().SaveOldCopy(false); }).first, ecFile);
  EXPECT_FALSE(files_.FileExists(kOldCopy));
  EXPECT_EQ(Contents(), saved);
}

class TemporaryOwner : public FakeOwner {
 public:
  using FakeOwner::FakeOwner;
  bool IsTemporary() const override { return true; }
};

TEST_F(TableFileMaintenance, TemporaryFileTakesItsCopyInPlace) {
  // A temporary file vanishes when it closes: no rename can swap it.
  TemporaryOwner owner(session_, files_);
  // A local table file is used because the fixture's own is tied to an owner that is not
  // temporary.
  TestTableFile file(owner, kBlockSize, 16);
  file.OpenOrCreate();
  bool changed = false;
  auto append = [&] {
    TQLXBlockRef block =
        file.GetCachedBlock(file.Header().NextBlock, false, changed, 0, TQLXReadDirection::None);
    block->SetDirty();
  };
  append();
  file.Flush(false);
  file.SaveOldCopy(false);
  append();
  append();
  file.Flush(false);
  file.RestoreOldCopy(false);
  // One block was saved and two more were added, so NextBlock falls from 4 back to 2. The object
  // stays usable without being reopened.
  EXPECT_EQ(file.Header().NextBlock, 2);
  // FileExists is expected to be false for a temporary file even before the Close below.
  EXPECT_FALSE(file.FileExists());
  file.Close();
  EXPECT_FALSE(files_.FileExists(kMaintFile));
  files_.DeleteFile(kOldCopy);
}

TEST_F(TableFileMaintenance, RenameNeverReplacesAnExistingFile) {
  Append(2);
  const std::vector<UInt8> bytes = Contents();
  // Creates an empty file under the target name and closes it at once. Its emptiness later proves
  // that the refused rename did not put the table's bytes there.
  files_.CreateFileStream("db/U.QLXTbl", false, false, false).reset();
  File().Close();
  EXPECT_EQ(ErrorOf([&] { File().Rename("U"); }).first, ecFile);
  EXPECT_EQ(Contents(), bytes);
  EXPECT_TRUE(Contents("db/U.QLXTbl").empty());

  File().Rename("V");
  EXPECT_EQ(Contents("db/V.QLXTbl"), bytes);
  // The object keeps its old name after a rename, so it now looks for T and finds nothing.
  EXPECT_FALSE(File().FileExists());
}

}  // namespace
}  // namespace qlx
