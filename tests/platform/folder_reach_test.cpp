/*
 * Checks that library calls given a folder's path work in the folder held open by a descriptor,
 * even after that path leads elsewhere. The fixture makes the folder, opens it and registers path
 * and descriptor; ReachedPath then shows the path a call would use. Later tests move or delete the
 * folder behind the library's back with plain system calls. They look at the results the same way,
 * so what the library reports is compared with what is on disk.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qlxfile.h"
#include "qlxfilesys.h"
#include "qlxfolderreach.h"
#include "platform_test_support.h"

namespace qlx::platform {
namespace {

using testing::kCreate;
using testing::TempFolder;

// Asks the system directly, so the path is taken literally and not turned by the rule. lstat does
// not follow a link, so a dangling one counts as existing.
bool Exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

FileResult Create(const std::string& path) {
  File file;
  return file.Open(path, kCreate);
}

// A folder "data" held open, the rule set for it; the rule ends with the
// fixture, before the temporary folder goes.
class FolderReach : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir(folder_.c_str(), 0777), 0);
    fd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd_, 0);
    ASSERT_TRUE(ReachFolderThrough(folder_ + "/", fd_));
  }
  void TearDown() override {
    // The rule goes before the descriptor is closed; otherwise paths would lead through a number
    // the system may hand out again.
    StopReachingFolder();
    if (fd_ >= 0) ::close(fd_);
  }

  // Must stay the first member: the two paths below are built from it during construction.
  TempFolder temp_;
  const std::string folder_ = temp_ / "data";
  const std::string moved_ = temp_ / "moved";
  int fd_ = -1;
};

TEST_F(FolderReach, TurnsOnlyTheFolderAndPathsUnderIt) {
  const std::string through = "/proc/self/fd/" + std::to_string(fd_);
  EXPECT_EQ(ReachedPath(folder_), through);
  EXPECT_EQ(ReachedPath(folder_ + "/a/b.txt"), through + "/a/b.txt");
  // "data2" begins with the same letters as "data" but is a sibling, so a match must end at a
  // slash or at the end of the path.
  EXPECT_EQ(ReachedPath(folder_ + "2/b.txt"), folder_ + "2/b.txt");
  EXPECT_EQ(ReachedPath(temp_.Path()), temp_.Path());
  EXPECT_EQ(ReachedPath("data/b.txt"), "data/b.txt");
  // Another name of the folder (a link to it) is kept beside the first.
  const std::string link = temp_ / "link";
  ASSERT_EQ(::symlink(folder_.c_str(), link.c_str()), 0);
  ASSERT_TRUE(ReachFolderThrough(link, fd_));
  EXPECT_EQ(ReachedPath(link + "/c"), through + "/c");
  EXPECT_EQ(ReachedPath(folder_ + "/a"), through + "/a");
  // One call drops both names.
  StopReachingFolder();
  EXPECT_EQ(ReachedPath(folder_ + "/a"), folder_ + "/a");
  EXPECT_EQ(ReachedPath(link + "/c"), link + "/c");
}

TEST_F(FolderReach, AFolderMovedAwayKeepsTheWorkAndTheOneMadeAtItsNameIsUntouched) {
  ASSERT_TRUE(Create(folder_ + "/old.txt").Ok());
  ASSERT_EQ(::rename(folder_.c_str(), moved_.c_str()), 0);
  ASSERT_EQ(::mkdir(folder_.c_str(), 0777), 0);
  // A plain open puts this file in the new folder; the library's calls below land in the moved
  // one.
  ASSERT_EQ(::close(::open((folder_ + "/theirs.txt").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644)), 0);

  ASSERT_TRUE(Create(folder_ + "/new.txt").Ok());
  ASSERT_TRUE(CreateDirectory(folder_ + "/sub").Ok());
  ASSERT_TRUE(RenameFile(folder_ + "/old.txt", folder_ + "/sub/renamed.txt").Ok());
  ASSERT_TRUE(SyncFolderOf(folder_ + "/new.txt").Ok());
  bool isDirectory = false;
  EXPECT_TRUE(FindFile(folder_ + "/sub", isDirectory).Ok());
  EXPECT_TRUE(isDirectory);
  EXPECT_EQ(FindFile(folder_ + "/theirs.txt", isDirectory).Status, FileStatus::NotFound);
  std::vector<std::string> names;
  ASSERT_TRUE(ListFiles(folder_ + "/*.txt", names).Ok());
  // old.txt now lies in sub, and theirs.txt is in the other folder.
  EXPECT_EQ(names, std::vector<std::string>{"new.txt"});

  EXPECT_TRUE(Exists(moved_ + "/new.txt"));
  EXPECT_TRUE(Exists(moved_ + "/sub/renamed.txt"));
  EXPECT_FALSE(Exists(moved_ + "/old.txt"));
  EXPECT_FALSE(Exists(folder_ + "/new.txt"));
  EXPECT_FALSE(Exists(folder_ + "/sub"));
  EXPECT_TRUE(Exists(folder_ + "/theirs.txt"));

  ASSERT_TRUE(DeleteFile(folder_ + "/new.txt").Ok());
  ASSERT_TRUE(DeleteFile(folder_ + "/sub/renamed.txt").Ok());
  ASSERT_TRUE(RemoveDirectory(folder_ + "/sub").Ok());
  EXPECT_FALSE(Exists(moved_ + "/new.txt"));
  EXPECT_FALSE(Exists(moved_ + "/sub"));
  EXPECT_TRUE(Exists(folder_ + "/theirs.txt"));
}

TEST_F(FolderReach, NothingIsMadeInADeletedFolderNorAtItsName) {
  ASSERT_EQ(::rmdir(folder_.c_str()), 0);
  EXPECT_EQ(Create(folder_ + "/new.txt").Status, FileStatus::NotFound);
  EXPECT_EQ(CreateDirectory(folder_ + "/sub").Status, FileStatus::NotFound);
  EXPECT_FALSE(Exists(folder_));

  // A new folder at the name does not help: the descriptor still refers to the deleted one.
  ASSERT_EQ(::mkdir(folder_.c_str(), 0777), 0);
  EXPECT_EQ(Create(folder_ + "/new.txt").Status, FileStatus::NotFound);
  EXPECT_EQ(RenameFile(folder_ + "/a", folder_ + "/b").Status, FileStatus::NotFound);
  EXPECT_FALSE(Exists(folder_ + "/new.txt"));
}

TEST(FolderReachRule, IsRefusedForWhatIsNoFolder) {
  TempFolder temp;
  const std::string file = temp / "file";
  const int fd = ::open(file.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(ReachFolderThrough(file, fd));
  EXPECT_FALSE(ReachFolderThrough(temp.Path(), -1));
  EXPECT_FALSE(ReachFolderThrough("", fd));
  ::close(fd);
  EXPECT_EQ(ReachedPath(file), file);
}

}  // namespace
}  // namespace qlx::platform
