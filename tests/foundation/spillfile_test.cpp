// Scratch files in memory up to a budget, moved whole to disk when a file's
// growth would pass it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "child_process.h"
#include "qlxfilecalls.h"
#include "qlxmemfilemgr.h"
#include "qlxosfilemgr.h"
#include "qlxspillfilemgr.h"

namespace qlx {
namespace {

class SpillFile : public ::testing::Test {
 protected:
  std::string Name(const std::string& file) const { return folder_ / file; }
  bool OnDisk(const std::string& file) { return disk_.FileExists(Name(file)); }
  TQLXSpillFile& FileOf(TQLXFileStream& stream) {
    return *static_cast<TQLXSpillFile*>(stream.File());
  }
  // count bytes of value at offset.
  static void Fill(TQLXFileStream& stream, Int64 offset, Int32 count, UInt8 value) {
    TQLXBytes bytes(static_cast<size_t>(count), value);
    stream.SetPosition(offset);
    ASSERT_EQ(stream.WriteFromBytes(bytes, 0, count), count);
  }
  // Every byte of offset..offset+count-1 is value.
  static bool Holds(TQLXFileStream& stream, Int64 offset, Int32 count, UInt8 value) {
    TQLXBytes bytes(static_cast<size_t>(count), static_cast<UInt8>(value + 1));
    stream.SetPosition(offset);
    if (stream.ReadToBytes(bytes, 0, count) != count) return false;
    for (UInt8 b : bytes)
      if (b != value) return false;
    return true;
  }

  testing::TempFolder folder_;
  TQLXOSFileManager disk_{nullptr};
  TQLXSpillFileManager files_{nullptr, disk_, 4 * MEMORY_FILE_PAGE_SIZE};
};

TEST_F(SpillFile, WithinTheBudgetNothingReachesTheFileSystem) {
  const std::uint64_t before = platform::FileCallCount();
  {
    auto a = files_.CreateFileStream(Name("a.dat"), true, false, false);
    auto b = files_.CreateFileStream(Name("b.dat"), true, false, false);
    Fill(*a, 0, 2 * MEMORY_FILE_PAGE_SIZE, 1);
    Fill(*b, 100, 1000, 2);
    EXPECT_EQ(files_.MemoryUsed(), 3 * MEMORY_FILE_PAGE_SIZE);
    EXPECT_TRUE(Holds(*a, 0, 2 * MEMORY_FILE_PAGE_SIZE, 1));
    EXPECT_TRUE(Holds(*b, 0, 100, 0));
    EXPECT_TRUE(Holds(*b, 100, 1000, 2));
    a->Flush();
    EXPECT_FALSE(FileOf(*a).Spilled());
  }
  files_.RenameFile(Name("a.dat"), Name("c.dat"));
  files_.DeleteFile(Name("c.dat"));
  files_.DeleteFile(Name("b.dat"));
  EXPECT_EQ(platform::FileCallCount(), before);
  EXPECT_EQ(files_.MemoryUsed(), 0);
}

TEST_F(SpillFile, AFileThatWouldPassTheBudgetMovesWholeToDisk) {
  auto a = files_.CreateFileStream(Name("a.dat"), true, false, false);
  auto b = files_.CreateFileStream(Name("b.dat"), true, false, false);
  Fill(*a, 0, 3 * MEMORY_FILE_PAGE_SIZE, 5);
  Fill(*b, 0, MEMORY_FILE_PAGE_SIZE, 6);
  EXPECT_FALSE(OnDisk("a.dat"));
  // One byte into a fifth page: a goes to disk with what it held.
  Fill(*a, 3 * MEMORY_FILE_PAGE_SIZE, 1, 7);
  EXPECT_TRUE(FileOf(*a).Spilled());
  EXPECT_FALSE(FileOf(*b).Spilled());
  EXPECT_TRUE(OnDisk("a.dat"));
  EXPECT_EQ(files_.MemoryUsed(), MEMORY_FILE_PAGE_SIZE);
  EXPECT_EQ(a->GetSize(), 3 * MEMORY_FILE_PAGE_SIZE + 1);
  EXPECT_TRUE(Holds(*a, 0, 3 * MEMORY_FILE_PAGE_SIZE, 5));
  EXPECT_TRUE(Holds(*a, 3 * MEMORY_FILE_PAGE_SIZE, 1, 7));
  // The memory it gave back takes b's growth.
  Fill(*b, MEMORY_FILE_PAGE_SIZE, 2 * MEMORY_FILE_PAGE_SIZE, 8);
  EXPECT_FALSE(FileOf(*b).Spilled());
  EXPECT_EQ(files_.MemoryUsed(), 3 * MEMORY_FILE_PAGE_SIZE);
  // Size changes and reads past the end act on the disk file as in memory.
  a->SetSize(10);
  EXPECT_EQ(a->GetSize(), 10);
  EXPECT_EQ(a->Seek(0, SEEK_FROM_END), 10);

  // Still this manager's entry: renamed and deleted through it, on disk too.
  a.reset();
  files_.RenameFile(Name("a.dat"), Name("c.dat"));
  EXPECT_FALSE(OnDisk("a.dat"));
  EXPECT_TRUE(OnDisk("c.dat"));
  auto c = files_.OpenFileStream(Name("c.dat"), true, false, false);
  EXPECT_TRUE(Holds(*c, 0, 10, 5));
  c.reset();
  files_.DeleteFile(Name("c.dat"));
  EXPECT_FALSE(OnDisk("c.dat"));
  EXPECT_FALSE(files_.FileExists(Name("c.dat")));
}

TEST_F(SpillFile, EmptyingASpilledFileBringsItBackToMemory) {
  files_.SetBudget(0);
  auto a = files_.CreateFileStream(Name("a.dat"), true, false, false);
  Fill(*a, 0, 100, 3);
  EXPECT_TRUE(FileOf(*a).Spilled());
  EXPECT_EQ(files_.MemoryUsed(), 0);
  a.reset();
  files_.SetBudget(MEMORY_FILE_PAGE_SIZE);
  a = files_.CreateFileStream(Name("a.dat"), true, false, false);
  EXPECT_FALSE(FileOf(*a).Spilled());
  EXPECT_FALSE(OnDisk("a.dat"));
  EXPECT_EQ(a->GetSize(), 0);
  Fill(*a, 0, 100, 4);
  EXPECT_TRUE(Holds(*a, 0, 100, 4));
  EXPECT_EQ(files_.MemoryUsed(), MEMORY_FILE_PAGE_SIZE);
}

TEST_F(SpillFile, ClosingTheManagerDeletesWhatSpilled) {
  {
    TQLXSpillFileManager files(nullptr, disk_, 0);
    auto a = files.CreateFileStream(Name("a.dat"), true, false, false);
    Fill(*a, 0, 100, 3);
    EXPECT_TRUE(OnDisk("a.dat"));
  }
  EXPECT_FALSE(OnDisk("a.dat"));
}

}  // namespace
}  // namespace qlx
