#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "child_process.h"
#include "qlxenv.h"
#include "qlxerror.h"
#include "qlxfilemgr.h"
#include "qlxmemfilemgr.h"
#include "qlxosfilemgr.h"
#include "qlxstrutil.h"
#include "unprivileged_files.h"

namespace qlx {
namespace {

using testing::ChildProcess;
using testing::TempFolder;
using testing::UnprivilegedFileAccess;

// "<code> <message>" of the engine error f raises, or "no error".
template <typename F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const EQLXException& e) {
    return std::to_string(e.ErrorCode()) + " " + e.ErrorMsg();
  }
  return "no error";
}

std::string Denied(const std::string& name) {
  return "600 File manager error (Access denied to the file " + name + ")";
}

std::string ReadAll(TQLXFileStream& stream, Int32 count) {
  std::string text(static_cast<size_t>(count), '\0');
  const Int32 n = stream.Read(text.data(), count);
  text.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return text;
}

void WriteText(TQLXFileStream& stream, const std::string& text) {
  ASSERT_EQ(stream.Write(text.data(), static_cast<Int32>(text.size())),
            static_cast<Int32>(text.size()));
}

class ExclusiveOSFileManager : public TQLXOSFileManager {
 public:
  using TQLXOSFileManager::TQLXOSFileManager;
  bool GetExclusiveAccess() const override { return true; }
};

// The contract both kinds of file keep.
class FileManagerContract : public ::testing::TestWithParam<std::string> {
 public:
  void SetUp() override {
    if (GetParam() == "memory")
      manager_ = std::make_unique<TQLXMemoryFileManager>(nullptr);
    else
      manager_ = std::make_unique<TQLXOSFileManager>(nullptr);
  }
  std::string Name(const std::string& name) const { return folder_ / name; }
  std::unique_ptr<TQLXFileStream> Create(const std::string& name, bool exclusive = false) {
    return manager_->CreateFileStream(Name(name), exclusive, false, false);
  }
  std::unique_ptr<TQLXFileStream> Open(const std::string& name, bool exclusive = false) {
    return manager_->OpenFileStream(Name(name), exclusive, false, false);
  }
  std::unique_ptr<TQLXFileStream> OpenOrCreate(const std::string& name, bool exclusive = false) {
    return manager_->OpenOrCreateFileStream(Name(name), exclusive, false, false);
  }

  TempFolder folder_;
  std::unique_ptr<TQLXFileManager> manager_;
};

TEST_P(FileManagerContract, StreamsOnOneFileKeepTheirOwnPositions) {
  auto a = Create("data.bin");
  WriteText(*a, "0123456789");
  auto b = Open("data.bin");
  EXPECT_EQ(b->GetPosition(), 0);
  EXPECT_EQ(a->Seek(2, SEEK_FROM_BEGINNING), 2);
  EXPECT_EQ(b->Seek(5, SEEK_FROM_BEGINNING), 5);
  EXPECT_EQ(ReadAll(*a, 1), "2");
  EXPECT_EQ(ReadAll(*b, 2), "56");
  // A relative move starts from the stream's own position, not from where
  // the other stream left the file.
  EXPECT_EQ(a->Seek(1, SEEK_FROM_CURRENT), 4);
  EXPECT_EQ(ReadAll(*a, 1), "4");
  EXPECT_EQ(b->Seek(-1, SEEK_FROM_CURRENT), 6);
  EXPECT_EQ(ReadAll(*b, 1), "6");
  // Writing through one stream is seen by the other at its own position.
  a->SetPosition(8);
  WriteText(*a, "xy");
  EXPECT_EQ(ReadAll(*b, 10), "7xy");
  EXPECT_EQ(b->GetPosition(), 10);
  EXPECT_EQ(b->Seek(-3, SEEK_FROM_END), 7);
  // A smaller size moves the stream that set it back; the other stream
  // beyond the end reads nothing.
  b->SetPosition(9);
  a->SetPosition(9);
  b->SetSize(4);
  EXPECT_EQ(b->GetPosition(), 4);
  EXPECT_EQ(a->GetSize(), 4);
  EXPECT_EQ(ReadAll(*a, 5), "");
  a->SetPosition(0);
  EXPECT_EQ(ReadAll(*a, 10), "0123");
}

TEST_P(FileManagerContract, AccessDeniedWhileStreamsAreOpen) {
  struct Case {
    const char* what;
    bool exclusive;  // how a.dat is held open
    std::function<void(FileManagerContract&)> action;
    std::string deniedName;
  };
  const Case cases[] = {
      {"create, name differing in case", false, [](auto& t) { t.Create("A.DAT"); }, "A.DAT"},
      {"exclusive open of an open file", false, [](auto& t) { t.Open("a.dat", true); }, "a.dat"},
      {"open of an exclusively open file", true, [](auto& t) { t.Open("a.dat"); }, "a.dat"},
      {"exclusive open-or-create of an open file", false,
       [](auto& t) { t.OpenOrCreate("a.dat", true); }, "a.dat"},
      {"open-or-create of an exclusively open file", true, [](auto& t) { t.OpenOrCreate("A.dat"); },
       "A.dat"},
      {"rename onto an open name", false,
       [](auto& t) { t.manager_->RenameFile(t.Name("b.dat"), t.Name("a.dat")); }, "a.dat"},
      {"rename of an open file", false,
       [](auto& t) { t.manager_->RenameFile(t.Name("a.dat"), t.Name("c.dat")); }, "a.dat"},
      {"delete of an open file", false, [](auto& t) { t.manager_->DeleteFile(t.Name("a.dat")); },
       "a.dat"},
  };
  Create("b.dat");  // released at once: closed, but present
  for (const Case& c : cases) {
    auto held = Create("a.dat", c.exclusive);
    WriteText(*held, "kept");
    EXPECT_EQ(ErrorOf([&] { c.action(*this); }), Denied(Name(c.deniedName))) << c.what;
    held->SetPosition(0);
    EXPECT_EQ(ReadAll(*held, 10), "kept") << c.what;
  }
  // Once released, all of it is allowed.
  manager_->RenameFile(Name("a.dat"), Name("c.dat"));
  manager_->DeleteFile(Name("c.dat"));
  EXPECT_FALSE(manager_->FileExists(Name("c.dat")));
  auto shared1 = Open("b.dat");
  auto shared2 = Open("b.dat");
  EXPECT_EQ(shared1->File(), shared2->File());
}

TEST_P(FileManagerContract, OpenOrCreateMakesAMissingFileAndKeepsAnExistingOne) {
  {
    auto made = OpenOrCreate("log.dat");
    EXPECT_EQ(made->GetSize(), 0);
    WriteText(*made, "first");
    auto again = OpenOrCreate("LOG.dat");
    EXPECT_EQ(again->File(), made->File());
    EXPECT_EQ(ReadAll(*again, 10), "first");
  }
  // With no stream left open the contents stay too.
  EXPECT_EQ(ReadAll(*OpenOrCreate("log.dat"), 10), "first");
}

TEST_P(FileManagerContract, RenameKeepsTheFileAndItsContents) {
  WriteText(*Create("old.dat"), "payload");
  manager_->RenameFile(Name("old.dat"), Name("new.dat"));
  EXPECT_FALSE(manager_->FileExists(Name("old.dat")));
  auto s = Open("new.dat");
  EXPECT_EQ(s->GetFileName(), Name("new.dat"));
  EXPECT_EQ(ReadAll(*s, 20), "payload");
}

TEST_P(FileManagerContract, TemporaryFileGoesWithItsLastStream) {
  {
    auto t = manager_->CreateFileStream(Name("scratch.tmp"), false, true, false);
    auto u = Open("scratch.tmp");
    WriteText(*t, "x");
    t.reset();
    EXPECT_TRUE(manager_->FileExists(Name("scratch.tmp")));
  }
  EXPECT_FALSE(manager_->FileExists(Name("scratch.tmp")));
}

INSTANTIATE_TEST_SUITE_P(FileManager, FileManagerContract, ::testing::Values("os", "memory"));

// The in-process lock table: memory files and files of an exclusive-access manager.
class FileManagerLockTable : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "memory")
      manager_ = std::make_unique<TQLXMemoryFileManager>(nullptr);
    else
      manager_ = std::make_unique<ExclusiveOSFileManager>(nullptr);
    stream_ = manager_->CreateFileStream(folder_ / "t.lck", false, false, false);
  }
  TempFolder folder_;
  std::unique_ptr<TQLXFileManager> manager_;
  std::unique_ptr<TQLXFileStream> stream_;
};

TEST_P(FileManagerLockTable, OverlapsAreRefusedAndUnlockGoesByStart) {
  struct Step {
    bool lock;
    Int64 offset, length;
    bool expected;
  } steps[] = {
      {true, 10, 1, true},
      {true, 10, 1, false},  // same caller, same byte
      {true, 6, 5, false},   // ends on the held byte
      {true, 11, 1, true},
      {true, 0, 6, true},
      {true, 5, 2, false},
      {false, 10, 99, true},  // the length is not compared
      {false, 10, 1, false},
      {true, 6, 5, true},
      {true, 4'000'000'000, 1, true},
      {true, 3'999'999'999, 2, false},
      {true, -1, 1, false},
      {true, 20, 0, false},
      {true, INT64_MAX, 2, false},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(stream_->LockRange(s.lock, TQLXLockRange{s.offset, s.length}), s.expected)
        << (s.lock ? "lock " : "unlock ") << s.offset << " " << s.length;
  }
  EXPECT_EQ(stream_->File()->LockCount(), 4);
}

TEST_P(FileManagerLockTable, LocksOutliveTheLastStream) {
  ASSERT_TRUE(stream_->LockRange(true, {100, 1}));
  stream_.reset();
  auto again = manager_->OpenFileStream(folder_ / "t.lck", false, false, false);
  EXPECT_FALSE(again->LockRange(true, {100, 1}));
  EXPECT_TRUE(again->LockRange(false, {100, 1}));
}

INSTANTIATE_TEST_SUITE_P(FileManager, FileManagerLockTable, ::testing::Values("os", "memory"));

TEST(FileManagerPaths, HelpersFollowTheLastPathElement) {
  EXPECT_EQ(RemoveTrailingBackslash("/data/"), "/data");
  EXPECT_EQ(RemoveTrailingBackslash(" /data/ "), "/data");
  EXPECT_EQ(AddTrailingBackslash("/data\r\n"), "/data/");
  EXPECT_EQ(AddTrailingBackslash(" /data "), "/data/");
  EXPECT_EQ(AddTrailingBackslash("/data/"), "/data/");
  EXPECT_EQ(AddTrailingBackslash("  "), "");
  EXPECT_EQ(ReplaceFileExtension("Stock.QLXTbl", ".qlxtbl", ".Old"), "Stock.Old");
  EXPECT_EQ(ReplaceFileExtension("Stock", ".QLXTbl", ".QLXIdx"), "Stock.QLXIdx");
  EXPECT_EQ(ReplaceFileExtension(" Stock.QLXTbl ", "", ".Old"), "Stock.QLXTbl.Old");
  EXPECT_EQ(RemoveFileExtension("/a.b/Stock", ""), "/a.b/Stock");
  EXPECT_EQ(RemoveFileExtension("/a/Stock.QLXTbl", ".QLXIDX"), "/a/Stock.QLXTbl");
  EXPECT_EQ(RemoveFileExtension("/a/Stock.QLXTbl", ".qlxtbl"), "/a/Stock");
  // A "." in a folder name is no extension: changing it must not cut the path.
  EXPECT_EQ(ExtractFileExtension("/a.b/Stock"), "");
  EXPECT_EQ(ChangeFileExtension("/a.b/Stock", ".Old"), "/a.b/Stock");
  EXPECT_EQ(ReplaceFileExtension("/a.b/Stock", ".b", ".Old"), "/a.b/Stock.Old");
  EXPECT_EQ(ExtractFileExtension("/a/Stock.QLXTbl"), ".QLXTbl");
  EXPECT_EQ(ExtractFileDirectory("/srv/data/Stock.QLXTbl"), "/srv/data");
  EXPECT_EQ(ExtractFileName("/srv/data/Stock.QLXTbl"), "Stock.QLXTbl");
  EXPECT_EQ(ExtractFileName("Stock"), "Stock");
  EXPECT_FALSE(IsRelativePath("/srv/share"));
  EXPECT_TRUE(IsRelativePath("Data"));
  EXPECT_TRUE(IsRelativePath("Data/Stock"));
}

// ---------------------------------------------------------------------------
// Operating-system files

// The child answers "OK" or the code of the engine error: "open NAME MODE"
// (shared, exclusive), "close", "lock OFFSET LENGTH", "unlock OFFSET";
// "replace NAME TEXT" puts a new file holding TEXT in the name's place,
// "delete NAME" removes the name (both straight through the system).
ChildProcess::Handler OSFileCommands() {
  auto manager = std::make_shared<std::unique_ptr<TQLXOSFileManager>>();
  auto stream = std::make_shared<std::unique_ptr<TQLXFileStream>>();
  return [manager, stream](const std::string& line) -> std::string {
    if (!*manager) *manager = std::make_unique<TQLXOSFileManager>(nullptr);
    std::istringstream words(line);
    std::string command, a, b;
    words >> command >> a >> b;
    try {
      if (command == "open") {
        *stream = (*manager)->OpenFileStream(a, b == "exclusive", false, false);
      } else if (command == "close") {
        stream->reset();
      } else if (command == "replace") {
        std::ofstream(a + ".new") << b;
        std::filesystem::rename(a + ".new", a);
      } else if (command == "delete") {
        std::filesystem::remove(a);
      } else if (command == "lock" || command == "unlock") {
        const bool ok = (*stream)->LockRange(
            command == "lock", TQLXLockRange{std::stoll(a), b.empty() ? 1 : std::stoll(b)});
        return ok ? "OK" : "BUSY";
      }
    } catch (const EQLXException& e) {
      return std::to_string(e.ErrorCode());
    }
    return "OK";
  };
}

class OSFile : public ::testing::Test {
 protected:
  std::string Name(const std::string& name) const { return folder_ / name; }
  TempFolder folder_;
  TQLXOSFileManager manager_{nullptr};
};

TEST_F(OSFile, RowLocksBeyondTheEndConflictAcrossHandlesAndProcesses) {
  ChildProcess child(OSFileCommands());
  const Int64 row = 4'000'000'000 + 7;
  const std::string path = Name("Stock.QLXTbl");
  auto mine = manager_.CreateFileStream(path, false, false, false);
  ASSERT_EQ(mine->GetSize(), 0);
  ASSERT_EQ(child.Ask("open " + path + " shared"), "OK");
  TQLXOSFileManager other(nullptr);  // a second handle of this process
  auto theirs = other.OpenFileStream(path, false, false, false);

  EXPECT_TRUE(mine->LockRange(true, {row, 1}));
  EXPECT_FALSE(mine->LockRange(true, {row, 1}));
  EXPECT_FALSE(theirs->LockRange(true, {row, 1}));
  EXPECT_EQ(child.Ask("lock " + std::to_string(row)), "BUSY");
  EXPECT_EQ(child.Ask("lock " + std::to_string(row + 1)), "OK");
  EXPECT_FALSE(mine->LockRange(true, {row - 1, 2}));
  // Closing another handle of the file drops none of our locks.
  theirs.reset();
  EXPECT_EQ(child.Ask("lock " + std::to_string(row)), "BUSY");
  EXPECT_TRUE(mine->LockRange(false, {row, 1}));
  EXPECT_EQ(child.Ask("lock " + std::to_string(row)), "OK");
  EXPECT_EQ(mine->GetSize(), 0);
}

TEST_F(OSFile, ExclusiveOpensKeepOtherProcessesOut) {
  ChildProcess child(OSFileCommands());
  const std::string path = Name("QLXDatabase.QLXCat");
  manager_.CreateFileStream(path, false, false, false);
  {
    auto mine = manager_.OpenFileStream(path, true, false, false);
    EXPECT_EQ(child.Ask("open " + path + " shared"), "600");
  }
  ASSERT_EQ(child.Ask("open " + path + " shared"), "OK");
  EXPECT_EQ(ErrorOf([&] { manager_.OpenFileStream(path, true, false, false); }), Denied(path));
  EXPECT_EQ(ErrorOf([&] { manager_.DeleteFile(path); }), Denied(path));
  EXPECT_EQ(ErrorOf([&] { manager_.CreateFileStream(path, false, false, false); }), "no error");
  ASSERT_EQ(child.Ask("close"), "OK");
}

TEST_F(OSFile, ExclusiveAccessManagerKeepsOtherProcessesOutAndLocksInside) {
  ChildProcess child(OSFileCommands());
  ExclusiveOSFileManager exclusive(nullptr);
  const std::string path = Name("QLXConfig.QLXLck");
  auto mine = exclusive.CreateFileStream(path, false, false, false);
  EXPECT_TRUE(mine->LockRange(true, {0, 1}));
  EXPECT_EQ(child.Ask("open " + path + " shared"), "600");
  mine.reset();
  // The closed file keeps its lock table inside the process.
  EXPECT_EQ(exclusive.FileCount(), 1);
  ASSERT_EQ(child.Ask("open " + path + " shared"), "OK");
  EXPECT_EQ(child.Ask("lock 0 1"), "OK");
}

TEST_F(OSFile, RenameNeverReplacesAnExistingFile) {
  WriteText(*manager_.CreateFileStream(Name("a.dat"), false, false, false), "source");
  WriteText(*manager_.CreateFileStream(Name("b.dat"), false, false, false), "target");
  EXPECT_EQ(ErrorOf([&] { manager_.RenameFile(Name("a.dat"), Name("b.dat")); }),
            "600 File manager error (Cannot rename the file " + Name("a.dat") + " to " +
                Name("b.dat") + " (OS Error: " + GetSystemErrorText(EEXIST) + "))");
  auto b = manager_.OpenFileStream(Name("b.dat"), false, false, false);
  EXPECT_EQ(ReadAll(*b, 10), "target");
  EXPECT_TRUE(manager_.FileExists(Name("a.dat")));
}

TEST_F(OSFile, SystemFailuresCarryTheSystemText) {
  const std::string missingFolder = Name("nowhere/x.dat");
  const std::string noEntry = GetSystemErrorText(ENOENT);
  EXPECT_EQ(ErrorOf([&] { manager_.CreateFileStream(missingFolder, false, false, false); }),
            "600 File manager error (Cannot create file " + missingFolder +
                " (OS Error: " + noEntry + "))");
  EXPECT_EQ(ErrorOf([&] { manager_.OpenFileStream(Name("x.dat"), false, false, false); }),
            "600 File manager error (Cannot open file " + Name("x.dat") + " (OS Error: " + noEntry +
                "))");
  EXPECT_EQ(ErrorOf([&] { manager_.OpenOrCreateFileStream(missingFolder, false, false, false); }),
            "600 File manager error (Cannot create file " + missingFolder +
                " (OS Error: " + noEntry + "))");
  EXPECT_EQ(ErrorOf([&] { manager_.DeleteFile(Name("x.dat")); }),
            "600 File manager error (Cannot delete the file " + Name("x.dat") +
                " (OS Error: " + noEntry + "))");
  EXPECT_EQ(manager_.FileCount(), 0);
  ASSERT_TRUE(manager_.ForceDirectories(Name("sub")));
  EXPECT_EQ(
      ErrorOf([&] { manager_.OpenFileStream(Name("sub"), false, false, false); }).substr(0, 40),
      "600 File manager error (Cannot open file");
}

// Read-only means one thing: the system refused to open the file for
// writing, and it was opened for reading instead.
TEST_F(OSFile, FileThatRefusesWritingOpensForReadingOnly) {
  const std::string path = Name("ro.dat");
  WriteText(*manager_.CreateFileStream(path, false, false, false), "fixed");
  WriteText(*manager_.CreateFileStream(Name("rw.dat"), false, false, false), "free");
  EXPECT_FALSE(manager_.OpenFileStream(Name("rw.dat"), false, false, false)->IsReadOnly());
  EXPECT_FALSE(manager_.OpenOrCreateFileStream(Name("new.dat"), false, false, false)->IsReadOnly());

  const std::string sealed = Name("sealed.dat");
  WriteText(*manager_.CreateFileStream(sealed, false, false, false), "none");
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(sealed.c_str(), 0), 0);
  ASSERT_EQ(::chmod(folder_.Path().c_str(), 0755), 0);
  UnprivilegedFileAccess unprivileged;
  if (!unprivileged.BitsBind()) GTEST_SKIP() << "the superuser could not set its privileges aside";
  auto s = manager_.OpenFileStream(path, false, false, false);
  EXPECT_TRUE(s->IsReadOnly());
  EXPECT_EQ(s->Write("zz", 2), -1);
  EXPECT_EQ(s->GetPosition(), 0);
  EXPECT_EQ(ReadAll(*s, 10), "fixed");
  // A read-only handle takes no lock; its owner must run without locks.
  EXPECT_FALSE(s->LockRange(true, {0, 1}));
  s.reset();
  auto t = manager_.OpenOrCreateFileStream(path, false, false, false);
  EXPECT_TRUE(t->IsReadOnly());
  EXPECT_EQ(ReadAll(*t, 10), "fixed");
  t.reset();
  // A file that cannot be read either is no read-only file, and neither is a
  // missing one that the folder does not let this user make.
  EXPECT_EQ(ErrorOf([&] { manager_.OpenFileStream(sealed, false, false, false); }),
            "600 File manager error (Cannot open file " + sealed +
                " (OS Error: " + GetSystemErrorText(EACCES) + "))");
  EXPECT_EQ(ErrorOf([&] { manager_.OpenOrCreateFileStream(Name("x.dat"), false, false, false); }),
            "600 File manager error (Cannot create file " + Name("x.dat") +
                " (OS Error: " + GetSystemErrorText(EACCES) + "))");
  EXPECT_EQ(manager_.FileCount(), 0);
}

// Permission bits that do not bind the superuser do not make a file
// read-only for it: the system lets it write.
TEST_F(OSFile, PermissionBitsThatDoNotBindLeaveTheFileWritable) {
  if (::geteuid() != 0) GTEST_SKIP() << "the bits bind every user but the superuser";
  const std::string path = Name("ro.dat");
  WriteText(*manager_.CreateFileStream(path, false, false, false), "fixed");
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  auto s = manager_.OpenFileStream(path, false, false, false);
  EXPECT_FALSE(s->IsReadOnly());
  WriteText(*s, "F");
  EXPECT_TRUE(s->LockRange(true, {0, 1}));
}

// A closed file keeps its entry and its descriptor for the next open of the
// name, but that open sees the file the name leads to now: another process
// that replaced or deleted it between the two is seen as by a first open.
TEST_F(OSFile, AReopenSeesWhatAnotherProcessDidToTheNameMeanwhile) {
  ChildProcess child(OSFileCommands());
  const struct {
    const char* What;
    const char* Command;  // the child's, with the name after its first word
    const char* Reads;    // the reopen's text, or its error's first words
  } cases[] = {
      {"nothing", "", "old"},
      {"the file replaced by another", "replace %s new", "new"},
      {"the file deleted", "delete %s", "600 File manager error (Cannot open file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string path = Name("Items.QLXTbl");
    WriteText(*manager_.CreateFileStream(path, false, false, false), "old");
    ASSERT_EQ(ReadAll(*manager_.OpenFileStream(path, false, false, false), 3), "old");
    if (*c.Command != '\0') {
      std::string command = c.Command;
      command.replace(command.find("%s"), 2, path);
      ASSERT_EQ(child.Ask(command), "OK");
    }
    std::string reads;
    const std::string error = ErrorOf([&] {
      reads = ReadAll(*manager_.OpenFileStream(path, false, false, false), 3);
    });
    EXPECT_EQ(error == "no error" ? reads : error.substr(0, 40), c.Reads);
    EXPECT_EQ(manager_.FileCount(), 0);
  }
}

// A kept entry stands in no one's way: a create, rename or delete of its
// name meets the name as if the file had never been opened, and an open of
// another spelling of the name opens that name.
TEST_F(OSFile, AKeptEntryGivesWayToWhatFollowsOnItsName) {
  const auto write = [&](const std::string& name, const std::string& text) {
    WriteText(*manager_.CreateFileStream(Name(name), false, false, false), text);
  };
  const auto read = [&](const std::string& name) {
    return ReadAll(*manager_.OpenFileStream(Name(name), false, false, false), 10);
  };
  write("a.dat", "first");
  write("b.dat", "second");
  EXPECT_EQ(read("a.dat"), "first");
  EXPECT_EQ(read("b.dat"), "second");
  manager_.RenameFile(Name("a.dat"), Name("c.dat"));
  EXPECT_EQ(read("c.dat"), "first");
  EXPECT_FALSE(manager_.FileExists(Name("a.dat")));
  // Onto a kept name the system refuses, as for any existing file.
  EXPECT_NE(ErrorOf([&] { manager_.RenameFile(Name("b.dat"), Name("c.dat")); })
                .find("Cannot rename the file"),
            std::string::npos);
  manager_.DeleteFile(Name("b.dat"));
  EXPECT_FALSE(manager_.FileExists(Name("b.dat")));
  write("c.dat", "new");
  EXPECT_EQ(read("c.dat"), "new");
  std::ofstream(Name("C.dat")) << "other";
  EXPECT_EQ(read("C.dat"), "other");
  EXPECT_EQ(read("c.dat"), "new");
  EXPECT_EQ(manager_.FileCount(), 0);
}

// Only the newest few closed files keep a descriptor: more files opened and
// closed leave no more descriptors open.
TEST_F(OSFile, ClosedFilesKeepAtMostAFewDescriptors) {
  const auto descriptors = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator{});
  };
  const auto before = descriptors();
  for (Int32 i = 0; i < 3 * TQLXFileManager::kKeptCapacity; ++i)
    manager_.CreateFileStream(Name("f" + std::to_string(i)), false, false, false);
  EXPECT_EQ(descriptors() - before, TQLXFileManager::kKeptCapacity);
  EXPECT_EQ(manager_.FileCount(), 0);
  for (Int32 i = 0; i < 3 * TQLXFileManager::kKeptCapacity; ++i)
    manager_.DeleteFile(Name("f" + std::to_string(i)));
  EXPECT_EQ(descriptors(), before);
}

TEST_F(OSFile, NamesReachTheSystemAsUtf8AndListBack) {
  const std::string cafe = Name("Caf\xE9.QLXTbl");  // code-page text
  WriteText(*manager_.CreateFileStream(cafe, false, false, false), "1234");
  EXPECT_TRUE(std::filesystem::exists(folder_ / "Caf\xC3\xA9.QLXTbl"));
  manager_.CreateFileStream(Name("b.QLXIdx"), false, false, false);
  manager_.CreateFileStream(Name("A.QLXTbl"), false, false, false);
  ASSERT_TRUE(manager_.ForceDirectories(Name("x.QLXTbl/y/")));

  TQLXStringsList all;
  manager_.ListFiles(Name("*"), true, all);
  EXPECT_EQ(all.Items(), (std::vector<std::string>{"A.QLXTbl", "b.QLXIdx", "Caf\xE9.QLXTbl"}));
  TQLXStringsList tables;
  manager_.ListFiles(Name("*.qlxtbl"), false, tables);
  EXPECT_EQ(tables.Items(), (std::vector<std::string>{"A", "Caf\xE9"}));

  EXPECT_EQ(manager_.GetFileSize(cafe), 4);
  EXPECT_GT(manager_.GetFileModifiedTime(cafe).Value, 0);
  EXPECT_TRUE(manager_.FileExists(Name("x.QLXTbl")));
  EXPECT_EQ(manager_.GetFileSize(Name("x.QLXTbl")), 0);
  EXPECT_EQ(manager_.GetFileModifiedTime(Name("x.QLXTbl")).Value, 0);
  EXPECT_TRUE(manager_.DirectoryExists(Name("x.QLXTbl/y")));
  EXPECT_FALSE(manager_.DirectoryExists(cafe));
  EXPECT_FALSE(manager_.RemoveDirectory(Name("x.QLXTbl")));  // not empty
  EXPECT_TRUE(manager_.RemoveDirectory(Name("x.QLXTbl/y/")));
  EXPECT_TRUE(manager_.RemoveDirectory(Name("x.QLXTbl")));
  EXPECT_FALSE(manager_.FileExists(Name("x.QLXTbl")));
}

// ASCII names pass as they are; any other byte is converted; a NUL ends the
// name wherever it stands.
TEST(SystemPaths, AnEngineNameBecomesItsUtf8PathUpToANul) {
  using namespace std::string_literals;
  const struct {
    std::string Name;
    std::string Path;
  } cases[] = {
      {"/db/Items.QLXTbl", "/db/Items.QLXTbl"},
      {"a\x7F b~", "a\x7F b~"},
      {"Caf\xE9", "Caf\xC3\xA9"},
      {"\x80.x", "\xE2\x82\xAC.x"},
      {"Items\0.QLXTbl"s, "Items"},
      {"Items\0\xE9"s, "Items"},
      {"\xE9\0x"s, "\xC3\xA9"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(EngineNameToSystemPath(c.Name), c.Path) << c.Name;
}

}  // namespace
}  // namespace qlx
