#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "qlxfile.h"
#include "platform_test_support.h"

namespace qlx::platform {
namespace {

using testing::FileChild;
using testing::kCreate;
using testing::kShared;
using testing::StatusName;
using testing::TempFolder;

// Row locks lie at 4,000,000,000 + row, far beyond the end of an empty file.
constexpr std::uint64_t kRowLocks = 4'000'000'000;

std::string Row(std::uint64_t n) {
  return std::to_string(kRowLocks + n);
}

// The child is started first so that it inherits no descriptor and no lock of ours.
class PlatformLock : public ::testing::Test {
 protected:
  void SetUp() override {
    File creator;
    ASSERT_TRUE(creator.Open(path_, kCreate).Ok());
    ASSERT_EQ(child_.Ask("open 0 " + path_ + " shared"), "OK");
  }
  std::string ChildLock(std::uint64_t offset, std::uint64_t length = 1) {
    return child_.Ask("lock 0 " + std::to_string(offset) + " " + std::to_string(length));
  }

  FileChild child_;
  TempFolder dir_;
  const std::string path_ = dir_ / "qlx.lock";
};

TEST_F(PlatformLock, AnyOverlapIsRefusedAlsoToTheSameHandle) {
  File file;
  ASSERT_TRUE(file.Open(path_, kShared).Ok());
  struct Step {
    bool lock;
    std::uint64_t offset, length;
    FileStatus expected;
  } steps[] = {
      {true, 10, 1, FileStatus::Ok},
      {true, 10, 1, FileStatus::Busy},
      {true, 6, 5, FileStatus::Busy},   // ends on the held byte
      {true, 10, 3, FileStatus::Busy},  // starts on it
      {true, 11, 1, FileStatus::Ok},
      {true, 0, 6, FileStatus::Ok},
      {true, 5, 1, FileStatus::Busy},
      {false, 10, 0, FileStatus::Ok},
      {false, 10, 0, FileStatus::NotFound},
      {false, 7, 0, FileStatus::NotFound},  // inside a lock, but no lock starts there
      {true, 6, 5, FileStatus::Ok},
      {true, 100, 50, FileStatus::Ok},
      {true, 149, 1, FileStatus::Busy},
      {true, 150, 1, FileStatus::Ok},
      {true, 90, 20, FileStatus::Busy},
      {false, 100, 0, FileStatus::Ok},  // the stored length is released
      {true, 120, 1, FileStatus::Ok},
  };
  for (const auto& s : steps) {
    FileResult result = s.lock ? file.Lock(LockRange{s.offset, s.length}) : file.Unlock(s.offset);
    EXPECT_EQ(StatusName(result), StatusName(s.expected))
        << (s.lock ? "lock " : "unlock ") << s.offset << " " << s.length;
  }
  // The system's locks follow the table: the whole old range 100..149 is free
  // for another process except the byte re-locked at 120.
  EXPECT_EQ(ChildLock(100, 20), "OK");
  EXPECT_EQ(ChildLock(121, 29), "OK");
  EXPECT_EQ(ChildLock(120), "BUSY");
  EXPECT_EQ(ChildLock(11), "BUSY");
}

TEST_F(PlatformLock, UnlockWithinReleasesOnlyThisHandlesWholeLocksInTheRange) {
  File a, b;
  ASSERT_TRUE(a.Open(path_, kShared).Ok());
  ASSERT_TRUE(b.Open(path_, kShared).Ok());
  for (std::uint64_t row : {10u, 11u, 12u, 14u}) {
    ASSERT_TRUE(a.Lock(LockRange{kRowLocks + row, 1}).Ok());
  }
  ASSERT_TRUE(b.Lock(LockRange{kRowLocks + 13, 1}).Ok());
  ASSERT_TRUE(a.Lock(LockRange{kRowLocks + 20, 6}).Ok());
  struct Case {
    std::uint64_t first, length;
    FileStatus expected;
  } cases[] = {
      {22, 10, FileStatus::InvalidArgument},  // would split 20..25
      {15, 6, FileStatus::InvalidArgument},
      {26, 10, FileStatus::NotFound},
      {13, 1, FileStatus::NotFound},  // only another handle's lock there
      {10, 4, FileStatus::Ok},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StatusName(a.UnlockWithin(LockRange{kRowLocks + c.first, c.length})),
              StatusName(c.expected))
        << c.first << " " << c.length;
  }
  // 10..12 are free in the system and the table; b's 13, a's 14 and 20..25 stay.
  EXPECT_EQ(child_.Ask("lock 0 " + Row(10) + " 3"), "OK");
  EXPECT_EQ(ChildLock(kRowLocks + 13), "BUSY");
  EXPECT_EQ(ChildLock(kRowLocks + 14), "BUSY");
  EXPECT_EQ(ChildLock(kRowLocks + 25), "BUSY");
  EXPECT_EQ(a.Unlock(kRowLocks + 11).Status, FileStatus::NotFound);
  EXPECT_TRUE(b.Unlock(kRowLocks + 13).Ok());
  EXPECT_TRUE(a.Unlock(kRowLocks + 14).Ok());
  EXPECT_TRUE(a.Unlock(kRowLocks + 20).Ok());
}

TEST_F(PlatformLock, NarrowLockKeepsOnlyTheGivenRangesOfAWholeLock) {
  File a;
  ASSERT_TRUE(a.Open(path_, kShared).Ok());
  const LockRange whole{kRowLocks + 1, 100};
  ASSERT_TRUE(a.Lock(whole).Ok());
  EXPECT_EQ(ChildLock(kRowLocks + 50), "BUSY");
  struct Case {
    LockRange whole;
    std::vector<LockRange> keep;
    FileStatus expected;
  } refused[] = {
      {{kRowLocks + 1, 99}, {}, FileStatus::NotFound},  // not exactly the lock
      {whole, {{kRowLocks + 20, 5}, {kRowLocks + 10, 2}}, FileStatus::InvalidArgument},
      {whole, {{kRowLocks + 95, 10}}, FileStatus::InvalidArgument},  // past the end
  };
  for (const Case& c : refused) {
    EXPECT_EQ(StatusName(a.NarrowLock(c.whole, c.keep)), StatusName(c.expected));
  }
  const std::vector<LockRange> keep{{kRowLocks + 1, 1}, {kRowLocks + 10, 3}, {kRowLocks + 13, 1}};
  ASSERT_TRUE(a.NarrowLock(whole, keep).Ok());
  // The kept bytes stay locked in the system, the rest is free.
  for (std::uint64_t row : {1u, 10u, 12u, 13u}) {
    EXPECT_EQ(ChildLock(kRowLocks + row), "BUSY") << row;
  }
  EXPECT_EQ(child_.Ask("lock 0 " + Row(2) + " 8"), "OK");
  EXPECT_EQ(child_.Ask("lock 0 " + Row(14) + " 87"), "OK");
  // Each kept range is a lock of its own in the table.
  EXPECT_TRUE(a.Unlock(kRowLocks + 10).Ok());
  EXPECT_TRUE(a.Unlock(kRowLocks + 13).Ok());
  EXPECT_TRUE(a.Unlock(kRowLocks + 1).Ok());
  EXPECT_EQ(StatusName(a.Unlock(kRowLocks + 50)), StatusName(FileStatus::NotFound));
}

TEST_F(PlatformLock, RowLockBeyondTheEndConflictsWithEveryOtherHolder) {
  File a, b;
  ASSERT_TRUE(a.Open(path_, kShared).Ok());
  ASSERT_TRUE(b.Open(path_, kShared).Ok());
  for (std::uint64_t row : {0u, 1u, 4096u}) {
    SCOPED_TRACE(row);
    const LockRange range{kRowLocks + row, 1};
    ASSERT_TRUE(a.Lock(range).Ok());
    EXPECT_EQ(b.Lock(range).Status, FileStatus::Busy);
    EXPECT_EQ(child_.Ask("lock 0 " + Row(row) + " 1"), "BUSY");
    EXPECT_EQ(child_.Ask("lock 0 " + Row(row + 1) + " 1"), "OK");  // only that byte
    ASSERT_EQ(child_.Ask("unlock 0 " + Row(row + 1)), "OK");
    // Another handle cannot release what it does not hold.
    EXPECT_EQ(b.Unlock(range.Offset).Status, FileStatus::NotFound);
    EXPECT_EQ(child_.Ask("lock 0 " + Row(row) + " 1"), "BUSY");

    ASSERT_TRUE(a.Unlock(range.Offset).Ok());
    ASSERT_EQ(child_.Ask("lock 0 " + Row(row) + " 1"), "OK");
    EXPECT_EQ(a.Lock(range).Status, FileStatus::Busy);
    EXPECT_EQ(b.Lock(range).Status, FileStatus::Busy);
    ASSERT_EQ(child_.Ask("unlock 0 " + Row(row)), "OK");
  }
  std::uint64_t size = 1;
  ASSERT_TRUE(a.Size(size).Ok());
  EXPECT_EQ(size, 0u);

  // A second name of the same file shares its locks.
  ASSERT_EQ(::link(path_.c_str(), (dir_ / "alias").c_str()), 0);
  File alias;
  ASSERT_TRUE(alias.Open(dir_ / "alias", kShared).Ok());
  ASSERT_TRUE(a.Lock(LockRange{kRowLocks, 1}).Ok());
  EXPECT_EQ(alias.Lock(LockRange{kRowLocks, 1}).Status, FileStatus::Busy);
}

TEST_F(PlatformLock, ClosingOneHandleNeverDropsAnothersLocks) {
  File a;
  ASSERT_TRUE(a.Open(path_, kShared).Ok());
  ASSERT_TRUE(a.Lock(LockRange{kRowLocks, 1}).Ok());
  {
    File b;
    ASSERT_TRUE(b.Open(path_, kShared).Ok());
    ASSERT_TRUE(b.Lock(LockRange{kRowLocks + 1, 1}).Ok());
  }  // b closes: its lock goes, a's stays
  EXPECT_EQ(child_.Ask("lock 0 " + Row(0) + " 1"), "BUSY");
  EXPECT_EQ(child_.Ask("lock 0 " + Row(1) + " 1"), "OK");
  File c;
  ASSERT_TRUE(c.Open(path_, kShared).Ok());
  EXPECT_EQ(c.Lock(LockRange{kRowLocks, 1}).Status, FileStatus::Busy);

  // Closing a releases its locks, in the table and in the system.
  ASSERT_TRUE(a.Close().Ok());
  EXPECT_TRUE(c.Lock(LockRange{kRowLocks, 1}).Ok());
  ASSERT_TRUE(c.Unlock(kRowLocks).Ok());
  EXPECT_EQ(child_.Ask("lock 0 " + Row(0) + " 1"), "OK");
  EXPECT_EQ(c.Lock(LockRange{kRowLocks, 1}).Status, FileStatus::Busy);
}

TEST_F(PlatformLock, AnotherProcessesLocksGoWithItsCloseOrDeath) {
  File file;
  ASSERT_TRUE(file.Open(path_, kShared).Ok());
  ASSERT_EQ(ChildLock(0x1000, 0x1000), "OK");
  EXPECT_EQ(file.Lock(LockRange{0x1FFF, 1}).Status, FileStatus::Busy);
  ASSERT_EQ(child_.Ask("close 0"), "OK");
  ASSERT_TRUE(file.Lock(LockRange{0x1FFF, 1}).Ok());
  ASSERT_TRUE(file.Unlock(0x1FFF).Ok());

  // A second handle of the child holds a slot byte; the child is killed.
  ASSERT_EQ(child_.Ask("open 1 " + path_ + " shared"), "OK");
  ASSERT_EQ(child_.Ask("lock 1 0 1"), "OK");
  EXPECT_EQ(file.Lock(LockRange{0, 1}).Status, FileStatus::Busy);
  child_.Kill();
  EXPECT_TRUE(file.Lock(LockRange{0, 1}).Ok());
}

TEST_F(PlatformLock, RefusesRangesItCannotHonour) {
  File file;
  const LockRange anyRange{10, 1};
  EXPECT_EQ(file.Lock(anyRange).Status, FileStatus::InvalidArgument);  // not open
  EXPECT_EQ(file.Unlock(10).Status, FileStatus::InvalidArgument);
  ASSERT_TRUE(file.Open(path_, kShared).Ok());
  const LockRange invalid[] = {
      {10, 0},                    // nothing to lock
      {kShareByteOffset, 1},      // the share byte itself
      {kShareByteOffset - 1, 2},  // reaching it
      {UINT64_MAX, 1},            // beyond every offset
      {1, UINT64_MAX},            // a length that wraps
  };
  for (const LockRange& range : invalid) {
    EXPECT_EQ(file.Lock(range).Status, FileStatus::InvalidArgument)
        << range.Offset << " " << range.Length;
  }
  // The largest legal range ends just before the share byte, and a refused
  // range left no trace.
  ASSERT_TRUE(file.Lock(LockRange{kShareByteOffset - 1, 1}).Ok());
  EXPECT_EQ(ChildLock(kShareByteOffset - 1), "BUSY");
  EXPECT_TRUE(file.Lock(LockRange{10, 1}).Ok());
}

TEST_F(PlatformLock, ThreadsRacingForTheSameBytesGetEachOnce) {
  File file;
  ASSERT_TRUE(file.Open(path_, kShared).Ok());
  constexpr int kThreads = 8;
  constexpr std::uint64_t kBytes = 300;
  std::vector<std::atomic<int>> winners(kBytes);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (std::uint64_t i = 0; i < kBytes; ++i) {
        if (file.Lock(LockRange{kRowLocks + i, 1}).Ok()) ++winners[i];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (std::uint64_t i = 0; i < kBytes; ++i) ASSERT_EQ(winners[i].load(), 1) << i;
  EXPECT_EQ(ChildLock(kRowLocks + kBytes - 1), "BUSY");
  EXPECT_EQ(ChildLock(kRowLocks + kBytes), "OK");
}

}  // namespace
}  // namespace qlx::platform
