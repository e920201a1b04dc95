// Scratch files in memory up to a budget, moved whole to disk when a file's
// growth would pass it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

// In memory a file shows its bytes in place, and what a reader holds of
// them stays as it was through every change of the file: growth, a write
// over the viewed bytes, a cut, an emptying, and the move to disk, after
// which the file shows nothing in place. The write count the views carry
// tells the reader each time that the file moved on.
TEST_F(SpillFile, AViewHeldStaysWhatItShowedThroughEveryChangeOfTheFile) {
  constexpr Int32 kPage = MEMORY_FILE_PAGE_SIZE;
  const auto toDisk = [](TQLXFileStream& s) {
    TQLXBytes bytes(static_cast<size_t>(4 * kPage), 0x44);
    s.SetPosition(kPage);
    ASSERT_EQ(s.WriteFromBytes(bytes, 0, 4 * kPage), 4 * kPage);
  };
  struct Case {
    const char* what;
    std::function<void(TQLXFileStream&)> change;
    bool spills;
  };
  const std::vector<Case> cases = {
      {"grow within the budget", [](TQLXFileStream& s) { Fill(s, 3 * kPage, 10, 0x22); }, false},
      {"grow in place",
       [](TQLXFileStream& s) {
         const TQLXFileWrite write{2 * kPage + 5, "\x22\x22", 2};
         ASSERT_TRUE(s.WriteEachAt({&write, 1}));
       },
       false},
      {"write over the view", [](TQLXFileStream& s) { Fill(s, 0, 100, 0x33); }, false},
      {"cut", [](TQLXFileStream& s) { s.SetSize(10); }, false},
      {"empty", [](TQLXFileStream& s) { s.SetSize(0); }, false},
      {"spill by a write", toDisk, true},
      {"spill by a write in place",
       [](TQLXFileStream& s) {
         TQLXBytes bytes(static_cast<size_t>(4 * kPage), 0x44);
         const TQLXFileWrite write{kPage, bytes.data(), 4 * kPage};
         // Nothing written in place: the caller writes to the file on disk.
         EXPECT_FALSE(s.WriteEachAt({&write, 1}));
         EXPECT_EQ(s.GetSize(), kPage + 100);
       },
       true},
  };
  Int32 n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "v" + std::to_string(++n) + ".dat";
    auto s = files_.CreateFileStream(Name(name), true, false, false);
    Fill(*s, 0, kPage + 100, 0x11);
    ASSERT_TRUE(s->CopiesInPlace());
    TQLXPageViews views;
    ASSERT_TRUE(s->ViewPages(0, kPage + 100, views));
    ASSERT_EQ(views.pages.size(), 2u);
    std::vector<UInt8> copied(64);
    TQLXFileCopy copy;
    copy.offset = kPage;
    copy.buffer = copied.data();
    copy.count = 64;
    copy.mayView = true;
    ASSERT_TRUE(s->CopyEachAt({&copy, 1}));
    ASSERT_NE(copy.viewBytes, nullptr);

    c.change(*s);

    EXPECT_NE(views.writeCount->load(), views.writes);
    EXPECT_EQ(std::count(views.pages[0].get(), views.pages[0].get() + kPage, 0x11), kPage);
    EXPECT_EQ(std::count(views.pages[1].get(), views.pages[1].get() + 100, 0x11), 100);
    EXPECT_EQ(std::count(copy.viewBytes, copy.viewBytes + 64, 0x11), 64);
    EXPECT_EQ(FileOf(*s).Spilled(), c.spills);
    EXPECT_EQ(s->CopiesInPlace(), !c.spills);
    TQLXPageViews again;
    EXPECT_EQ(s->ViewPages(0, 10, again), !c.spills && s->GetSize() > 0);
    if (c.spills) {
      TQLXFileCopy after = copy;
      EXPECT_FALSE(s->CopyEachAt({&after, 1}));
      if (s->GetSize() == kPage + 100) toDisk(*s);
      EXPECT_TRUE(Holds(*s, 0, kPage, 0x11));
      EXPECT_TRUE(Holds(*s, kPage, 4 * kPage, 0x44));
    }
    s.reset();
    files_.DeleteFile(Name(name));
  }
  EXPECT_EQ(files_.MemoryUsed(), 0);
}

// A write in place is charged to the budget as a write is: growth within
// it stays in memory, and the whole file moves to disk at the write that
// would pass it.
TEST_F(SpillFile, WritesInPlaceAreChargedToTheBudget) {
  auto a = files_.CreateFileStream(Name("a.dat"), true, false, false);
  TQLXBytes bytes(static_cast<size_t>(MEMORY_FILE_PAGE_SIZE), 0x55);
  const std::vector<TQLXFileWrite> within = {{0, bytes.data(), 10},
                                             {3 * MEMORY_FILE_PAGE_SIZE, bytes.data(), 10}};
  ASSERT_TRUE(a->WriteEachAt(within));
  EXPECT_EQ(files_.MemoryUsed(), 4 * MEMORY_FILE_PAGE_SIZE);
  const TQLXFileWrite past{4 * MEMORY_FILE_PAGE_SIZE, bytes.data(), 1};
  EXPECT_FALSE(a->WriteEachAt({&past, 1}));
  EXPECT_TRUE(FileOf(*a).Spilled());
  EXPECT_EQ(files_.MemoryUsed(), 0);
  EXPECT_EQ(a->GetSize(), 3 * MEMORY_FILE_PAGE_SIZE + 10);
  EXPECT_TRUE(Holds(*a, 0, 10, 0x55));
  EXPECT_TRUE(Holds(*a, 10, 100, 0));
  EXPECT_TRUE(Holds(*a, 3 * MEMORY_FILE_PAGE_SIZE, 10, 0x55));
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
