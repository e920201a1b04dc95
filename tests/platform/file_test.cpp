#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "qlxfile.h"
#include "qlxfilecalls.h"
#include "qlxfilesys.h"
#include "qlxos.h"
#include "platform_test_support.h"

namespace qlx::platform {
namespace {

using testing::FileChild;
using testing::kCreate;
using testing::kExclusive;
using testing::kOpenAlways;
using testing::kRead;
using testing::kShared;
using testing::StatusName;
using testing::TempFolder;

std::vector<std::uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

void WriteFile(const std::string& path, const std::string& content) {
  File file;
  ASSERT_TRUE(file.Open(path, kCreate).Ok()) << path;
  std::size_t written = 0;
  ASSERT_TRUE(file.WriteAt(0, Bytes(content), written).Ok());
}

std::string ReadFile(const std::string& path) {
  File file;
  if (!file.Open(path, kRead).Ok()) return "<cannot open>";
  std::vector<std::uint8_t> buffer(4096);
  std::size_t read = 0;
  if (!file.ReadAt(0, buffer, read).Ok()) return "<cannot read>";
  return std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(read));
}

TEST(PlatformFile, ReadsAndWritesAtEachCallersOffset) {
  TempFolder dir;
  const std::string path = dir / "data.bin";
  File a;
  ASSERT_TRUE(a.Open(path, kCreate).Ok());
  File b;
  ASSERT_TRUE(b.Open(path, kShared).Ok());

  std::size_t n = 0;
  ASSERT_TRUE(a.WriteAt(0, Bytes("hello"), n).Ok());
  EXPECT_EQ(n, 5u);
  ASSERT_TRUE(b.WriteAt(100000, Bytes("xyz"), n).Ok());
  std::uint64_t size = 0;
  ASSERT_TRUE(a.Size(size).Ok());
  EXPECT_EQ(size, 100003u);

  // Handles keep no position: reads through one never move the other.
  std::vector<std::uint8_t> buffer(5);
  ASSERT_TRUE(b.ReadAt(0, buffer, n).Ok());
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "hello");
  ASSERT_TRUE(a.ReadAt(1, buffer, n).Ok());
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string("ello\0", 5));

  // Short only at the end of the file; the hole reads as zeros.
  std::vector<std::uint8_t> tail(20, 0xFF);
  ASSERT_TRUE(a.ReadAt(99990, tail, n).Ok());
  ASSERT_EQ(n, 13u);
  EXPECT_EQ(std::string(tail.begin(), tail.begin() + 13), std::string(10, '\0') + "xyz");
  ASSERT_TRUE(a.ReadAt(200000, tail, n).Ok());
  EXPECT_EQ(n, 0u);

  // A transfer larger than the system moves in one call still completes.
  std::vector<std::uint8_t> big(5 << 20);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_TRUE(a.WriteAt(3, big, n).Ok());
  EXPECT_EQ(n, big.size());
  std::vector<std::uint8_t> back(big.size());
  ASSERT_TRUE(b.ReadAt(3, back, n).Ok());
  EXPECT_EQ(n, back.size());
  EXPECT_TRUE(back == big);

  ASSERT_TRUE(b.SetSize(4).Ok());
  ASSERT_TRUE(a.ReadAt(0, buffer, n).Ok());
  EXPECT_EQ(n, 4u);
  EXPECT_TRUE(a.Flush().Ok());

  // Offsets the system cannot represent are refused, not wrapped.
  EXPECT_EQ(a.ReadAt(UINT64_MAX - 1, buffer, n).Status, FileStatus::InvalidArgument);
  EXPECT_EQ(a.WriteAt(std::uint64_t{1} << 63, Bytes("x"), n).Status, FileStatus::InvalidArgument);
  EXPECT_EQ(a.SetSize(UINT64_MAX).Status, FileStatus::InvalidArgument);
}

// The head view follows writes made through another handle with no call of
// its own after the first; a file shorter than the view gives none.
TEST(PlatformFile, HeadViewFollowsOtherHandlesWritesWithoutACall) {
  TempFolder dir;
  const std::string path = dir / "head.bin";
  WriteFile(path, "abc");
  File reader;
  ASSERT_TRUE(reader.Open(path, kShared).Ok());
  EXPECT_EQ(reader.HeadView(8), nullptr);
  File writer;
  ASSERT_TRUE(writer.Open(path, kShared).Ok());
  std::size_t n = 0;
  ASSERT_TRUE(writer.WriteAt(0, Bytes("12345678"), n).Ok());
  const std::uint8_t* view = reader.HeadView(8);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(std::string(view, view + 8), "12345678");
  const std::uint64_t calls = FileCallCount();
  ASSERT_TRUE(writer.WriteAt(2, Bytes("xy"), n).Ok());
  const std::uint64_t afterWrite = FileCallCount();
  EXPECT_EQ(reader.HeadView(8), view);
  EXPECT_EQ(std::string(view, view + 8), "12xy5678");
  EXPECT_EQ(FileCallCount(), afterWrite);
  EXPECT_EQ(afterWrite, calls + 1);
  // A cut by the handle below the view lets it go (a look would fault);
  // the next request maps the head anew once the file is long enough.
  ASSERT_TRUE(reader.SetSize(4).Ok());
  EXPECT_EQ(reader.HeadView(8), nullptr);
  ASSERT_TRUE(writer.WriteAt(4, Bytes("ABCD"), n).Ok());
  view = reader.HeadView(8);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(std::string(view, view + 8), "12xyABCD");
  EXPECT_TRUE(reader.Close().Ok());
}

TEST(PlatformFile, OpenReportsWhatWentWrong) {
  TempFolder dir;
  struct Case {
    std::string path;
    FileOpenMode mode;
    FileStatus expected;
  } cases[] = {
      {dir / "missing", kShared, FileStatus::NotFound},
      {dir / "missing", kRead, FileStatus::NotFound},
      {dir / "no-folder/new", kCreate, FileStatus::NotFound},
      {dir / "no-folder/new", kOpenAlways, FileStatus::NotFound},
      {dir.Path(), kShared, FileStatus::AccessDenied},
      {dir.Path(), kRead, FileStatus::AccessDenied},
      {dir.Path(), kOpenAlways, FileStatus::AccessDenied},
      {dir / "new",
       {FileAccess::Read, FileShare::Shared, FileDisposition::CreateAlways},
       FileStatus::InvalidArgument},
      {dir / "new",
       {FileAccess::Read, FileShare::Shared, FileDisposition::OpenAlways},
       FileStatus::InvalidArgument},
  };
  for (const auto& c : cases) {
    File file;
    EXPECT_EQ(StatusName(file.Open(c.path, c.mode)), StatusName(c.expected)) << c.path;
    EXPECT_FALSE(file.IsOpen());
  }
  File file;
  ASSERT_TRUE(file.Open(dir / "f", kCreate).Ok());
  EXPECT_EQ(file.Open(dir / "f", kShared).Status, FileStatus::InvalidArgument);
}

TEST(PlatformFile, ReadOnlyFileOpensForReadingAndRefusesWrites) {
  TempFolder dir;
  const std::string path = dir / "ro.bin";
  WriteFile(path, "content");
  FileInfo info;
  ASSERT_TRUE(GetFileInfo(path, info).Ok());
  EXPECT_FALSE(info.ReadOnly);
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  // No write bit is read-only for every process, the superuser included.
  ASSERT_TRUE(GetFileInfo(path, info).Ok());
  EXPECT_TRUE(info.ReadOnly);

  File file;
  ASSERT_TRUE(file.Open(path, kRead).Ok());
  EXPECT_TRUE(file.IsReadOnly());
  ASSERT_TRUE(file.Info(info).Ok());
  EXPECT_TRUE(info.ReadOnly);
  std::size_t n = 0;
  EXPECT_FALSE(file.WriteAt(0, Bytes("x"), n).Ok());
  EXPECT_FALSE(file.SetSize(0).Ok());
  // A read-only handle cannot hold a byte lock: the failure is not "busy", and
  // it leaves nothing behind that would keep a writable handle out.
  EXPECT_EQ(file.Lock(LockRange{10, 1}).Status, FileStatus::Failed);
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  File writable;
  ASSERT_TRUE(writable.Open(path, kShared).Ok());
  EXPECT_TRUE(writable.Lock(LockRange{10, 1}).Ok());
  EXPECT_EQ(ReadFile(path), "content");
}

// The engine opens a file for reading only when writing it is refused; other
// denials (a folder, a running program) stay failures.
TEST(PlatformFile, RefusesWritingOnlyForPermissionsAndReadOnlyFileSystems) {
  const struct {
    FileResult result;
    bool refused;
  } cases[] = {
      {{FileStatus::AccessDenied, EACCES}, true},   {{FileStatus::AccessDenied, EPERM}, true},
      {{FileStatus::AccessDenied, EROFS}, true},    {{FileStatus::AccessDenied, EISDIR}, false},
      {{FileStatus::AccessDenied, ETXTBSY}, false}, {{FileStatus::NotFound, ENOENT}, false},
      {{FileStatus::Failed, EACCES}, false},        {{}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RefusesWriting(c.result), c.refused) << c.result.SystemError;
  }
  TempFolder dir;
  File folder;
  EXPECT_FALSE(RefusesWriting(folder.Open(dir.Path(), kShared)));
}

// The offset is that of the second asked for, not of the last one converted:
// winter and summer in a zone with daylight saving, then winter again.
TEST(PlatformClock, TheUtcOffsetIsThatOfTheSecondAskedFor) {
  const char* was = std::getenv("TZ");
  const std::string previous = was != nullptr ? was : "";
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  ::tzset();
  const std::time_t january = 1704067200;  // 2024-01-01 00:00 UTC
  const std::time_t july = 1719792000;     // 2024-07-01 00:00 UTC
  EXPECT_EQ(UtcOffsetMinutes(january), 60);
  EXPECT_EQ(UtcOffsetMinutes(july), 120);
  EXPECT_EQ(UtcOffsetMinutes(july), 120);
  EXPECT_EQ(UtcOffsetMinutes(january), 60);
  if (was != nullptr) {
    ::setenv("TZ", previous.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST(PlatformFile, InfoGivesSizeTimesAndFolders) {
  TempFolder dir;
  const std::string path = dir / "f.txt";
  WriteFile(path, "12345");
  const WallClock now = Now();
  FileInfo info;
  ASSERT_TRUE(GetFileInfo(path, info).Ok());
  EXPECT_FALSE(info.IsDirectory);
  EXPECT_EQ(info.Size, 5u);
  EXPECT_LT(std::llabs(info.Modified.UnixMilliseconds - now.UnixMilliseconds), 60000);
  EXPECT_EQ(info.Modified.LocalOffsetMinutes, now.LocalOffsetMinutes);
  if (info.Created) {
    EXPECT_LE(info.Created->UnixMilliseconds, info.Modified.UnixMilliseconds);
  }

  File file;
  ASSERT_TRUE(file.Open(path, kShared).Ok());
  FileInfo fromHandle;
  ASSERT_TRUE(file.Info(fromHandle).Ok());
  EXPECT_EQ(fromHandle.Size, 5u);
  EXPECT_EQ(fromHandle.Modified.UnixMilliseconds, info.Modified.UnixMilliseconds);

  ASSERT_TRUE(GetFileInfo(dir.Path(), info).Ok());
  EXPECT_TRUE(info.IsDirectory);
  EXPECT_EQ(info.Size, 0u);
  EXPECT_EQ(GetFileInfo(dir / "missing", info).Status, FileStatus::NotFound);
}

// Each case: what the first holder opened with, what a second opener asks for,
// and the answer, for a second handle of this process and for another process.
TEST(PlatformFile, ShareModesKeepOthersOutOfExclusiveFiles) {
  FileChild child;
  TempFolder dir;
  const std::string path = dir / "shared.bin";
  WriteFile(path, "data");
  struct Case {
    std::string first, second, expected;
  } cases[] = {
      {"shared", "shared", "OK"},
      {"shared", "read", "OK"},
      {"shared", "exclusive", "SHARING"},
      {"read", "exclusive", "SHARING"},
      {"exclusive", "shared", "SHARING"},
      {"exclusive", "read", "SHARING"},
      {"exclusive", "exclusive", "SHARING"},
      {"exclusive", "create", "SHARING"},
      {"shared", "create-exclusive", "SHARING"},
      {"shared", "open-always", "OK"},
      {"exclusive", "open-always", "SHARING"},
      {"shared", "open-always-exclusive", "SHARING"},
      {"open-always-exclusive", "read", "SHARING"},
  };
  auto mode = [](const std::string& word) {
    FileOpenMode parsed;
    EXPECT_TRUE(testing::ParseMode(word, parsed)) << word;
    return parsed;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first + " then " + c.second);
    {
      File first;
      ASSERT_TRUE(first.Open(path, mode(c.first)).Ok());
      File second;
      EXPECT_EQ(StatusName(second.Open(path, mode(c.second))), c.expected);
      second.Close();
      EXPECT_EQ(child.Ask("open 0 " + path + " " + c.second), c.expected);
      child.Ask("close 0");
    }
    // And the other way round: the child holds, this process asks.
    ASSERT_EQ(child.Ask("open 0 " + path + " " + c.first), "OK");
    File second;
    EXPECT_EQ(StatusName(second.Open(path, mode(c.second))), c.expected);
    second.Close();
    ASSERT_EQ(child.Ask("close 0"), "OK");
    EXPECT_EQ(ReadFile(path), "data");  // no refused create truncated it
  }
  // Once the holder is gone, exclusive opens succeed again.
  ASSERT_EQ(child.Ask("open 1 " + path + " exclusive"), "OK");
  child.Kill();
  File last;
  EXPECT_TRUE(last.Open(path, kExclusive).Ok());
}

// A parked handle holds nothing another process could meet: the other
// process opens the file exclusively, or deletes it and makes another under
// the name. Resume then takes the handle back only when the name still leads
// to its file with the permissions it had; otherwise it closes it and the
// caller opens the name anew.
TEST(PlatformFile, AParkedHandleHoldsNoLockAndResumesOnlyOnItsOwnFile) {
  FileChild child;
  TempFolder dir;
  const std::string path = dir / "parked.bin";
  const struct {
    const char* what;
    const char* other;    // the child's step while the handle is parked
    bool replace;         // then a new file takes the name
    mode_t permissions;   // then the file's permission bits (0: as they are)
    const char* resumed;  // Resume's status
  } cases[] = {
      {"nothing happens", nullptr, false, 0, "OK"},
      {"an exclusive open and close", "open 0 PATH exclusive", false, 0, "OK"},
      {"a delete and a new file", "delete PATH", true, 0, "NOTFOUND"},
      {"the file made read-only", nullptr, false, 0444, "DENIED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(path, "old");
    File file;
    ASSERT_TRUE(file.Open(path, kShared).Ok());
    ASSERT_TRUE(file.Park().Ok());
    EXPECT_TRUE(file.IsOpen());
    if (c.other != nullptr) {
      std::string step = c.other;
      step.replace(step.find("PATH"), 4, path);
      EXPECT_EQ(child.Ask(step), "OK");
      child.Ask("close 0");
    }
    if (c.replace) WriteFile(path, "new");
    if (c.permissions != 0) {
      ASSERT_EQ(::chmod(path.c_str(), c.permissions), 0);
    }
    EXPECT_EQ(StatusName(file.Resume(path, kShared)), c.resumed);
    EXPECT_EQ(file.IsOpen(), std::string(c.resumed) == "OK");
    // Resumed, the handle holds its share lock again, as after an open.
    if (file.IsOpen()) {
      EXPECT_EQ(child.Ask("open 0 " + path + " exclusive"), "SHARING");
    }
    file.Close();
    ASSERT_TRUE(DeleteFile(path).Ok());
  }
  // A handle is taken back only in the mode it was opened in.
  WriteFile(path, "old");
  File file;
  ASSERT_TRUE(file.Open(path, kShared).Ok());
  ASSERT_TRUE(file.Park().Ok());
  EXPECT_FALSE(file.Resume(path, kExclusive).Ok());
  EXPECT_FALSE(file.IsOpen());
}

TEST(PlatformFile, CreateCutsAnExistingFileOnlyOnceItMayOpenIt) {
  TempFolder dir;
  const std::string path = dir / "f.bin";
  WriteFile(path, "old content");
  {
    File holder;
    ASSERT_TRUE(holder.Open(path, kExclusive).Ok());
    File creator;
    EXPECT_EQ(creator.Open(path, kCreate).Status, FileStatus::SharingViolation);
    std::vector<std::uint8_t> buffer(32);
    std::size_t n = 0;
    ASSERT_TRUE(holder.ReadAt(0, buffer, n).Ok());
    EXPECT_EQ(n, 11u);
  }
  File creator;
  ASSERT_TRUE(creator.Open(path, kCreate).Ok());
  std::uint64_t size = 1;
  ASSERT_TRUE(creator.Size(size).Ok());
  EXPECT_EQ(size, 0u);
}

// Two openers that both find the file missing: whichever comes second, in
// this process or another, keeps what the first one already wrote.
TEST(PlatformFile, OpenAlwaysMakesAMissingFileAndNeverCutsAnExistingOne) {
  FileChild child;
  TempFolder dir;
  const std::string path = dir / "events.log";
  File first;
  ASSERT_TRUE(first.Open(path, kOpenAlways).Ok());
  std::uint64_t size = 1;
  ASSERT_TRUE(first.Size(size).Ok());
  EXPECT_EQ(size, 0u);
  std::size_t n = 0;
  ASSERT_TRUE(first.WriteAt(0, Bytes("first event"), n).Ok());
  EXPECT_EQ(child.Ask("open 0 " + path + " open-always"), "OK");
  File second;
  ASSERT_TRUE(second.Open(path, kOpenAlways).Ok());
  EXPECT_EQ(ReadFile(path), "first event");
  EXPECT_EQ(child.Ask("close 0"), "OK");

  // The other process makes the file; it is there, empty, for this one.
  const std::string made = dir / "made.log";
  EXPECT_EQ(child.Ask("open 1 " + made + " open-always"), "OK");
  FileInfo info;
  ASSERT_TRUE(GetFileInfo(made, info).Ok());
  EXPECT_EQ(info.Size, 0u);
}

TEST(PlatformDir, RenameNeverReplacesAnExistingFile) {
  TempFolder dir;
  using RenameFunction = FileResult (*)(const std::string&, const std::string&);
  struct Way {
    const char* name;
    RenameFunction rename;
  } ways[] = {{"renameat2", RenameFile}, {"link and unlink", internal::RenameByLink}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    WriteFile(dir / "a", "A");
    WriteFile(dir / "b", "B");
    EXPECT_EQ(way.rename(dir / "a", dir / "b").Status, FileStatus::AlreadyExists);
    EXPECT_EQ(ReadFile(dir / "b"), "B");
    EXPECT_EQ(ReadFile(dir / "a"), "A");
    ASSERT_TRUE(way.rename(dir / "a", dir / "c").Ok());
    EXPECT_EQ(ReadFile(dir / "c"), "A");
    FileInfo info;
    EXPECT_EQ(GetFileInfo(dir / "a", info).Status, FileStatus::NotFound);
    EXPECT_EQ(way.rename(dir / "a", dir / "d").Status, FileStatus::NotFound);
    ASSERT_TRUE(DeleteFile(dir / "b").Ok());
    ASSERT_TRUE(DeleteFile(dir / "c").Ok());
  }
  ASSERT_TRUE(CreateDirectory(dir / "folder").Ok());
  ASSERT_TRUE(CreateDirectory(dir / "other").Ok());
  EXPECT_EQ(RenameFile(dir / "folder", dir / "other").Status, FileStatus::AlreadyExists);
  EXPECT_TRUE(RenameFile(dir / "folder", dir / "moved").Ok());
  // Into another folder: both folders are synced, and the file moves.
  WriteFile(dir / "e", "E");
  EXPECT_TRUE(RenameFile(dir / "e", dir / "moved/e").Ok());
  EXPECT_EQ(ReadFile(dir / "moved/e"), "E");
}

// The step that ends a backup or a copy: the new file takes the old one's
// name at once, never after a delete; refused while either file is open.
TEST(PlatformDir, ReplaceTakesTheNameOverAnExistingFileUnlessOneIsOpen) {
  TempFolder dir;
  WriteFile(dir / "new", "N");
  WriteFile(dir / "old", "O");
  {
    File open;
    ASSERT_TRUE(open.Open(dir / "old", kShared).Ok());
    EXPECT_EQ(ReplaceFile(dir / "new", dir / "old").Status, FileStatus::SharingViolation);
    EXPECT_EQ(ReadFile(dir / "old"), "O");
  }
  {
    File open;
    ASSERT_TRUE(open.Open(dir / "new", kShared).Ok());
    EXPECT_EQ(ReplaceFile(dir / "new", dir / "old").Status, FileStatus::SharingViolation);
  }
  ASSERT_TRUE(ReplaceFile(dir / "new", dir / "old").Ok());
  EXPECT_EQ(ReadFile(dir / "old"), "N");
  FileInfo info;
  EXPECT_EQ(GetFileInfo(dir / "new", info).Status, FileStatus::NotFound);
  // A missing target is simply made.
  WriteFile(dir / "more", "M");
  ASSERT_TRUE(ReplaceFile(dir / "more", dir / "fresh").Ok());
  EXPECT_EQ(ReadFile(dir / "fresh"), "M");
}

TEST(PlatformDir, SyncFolderOfSyncsTheHoldingFolder) {
  TempFolder dir;
  WriteFile(dir / "a", "A");
  EXPECT_TRUE(SyncFolderOf(dir / "a").Ok());
  EXPECT_TRUE(SyncFolderOf(dir / "not yet made").Ok());  // the folder is what counts
  EXPECT_TRUE(SyncFolderOf("bare-name").Ok());          // the current folder
  EXPECT_EQ(SyncFolderOf(dir / "missing/a").Status, FileStatus::NotFound);
}

TEST(PlatformDir, OpenFilesCannotBeRenamedOrDeleted) {
  FileChild child;
  TempFolder dir;
  const std::string path = dir / "lock.file";
  WriteFile(path, "x");
  {
    File open;
    ASSERT_TRUE(open.Open(path, kShared).Ok());
    EXPECT_EQ(DeleteFile(path).Status, FileStatus::SharingViolation);
    EXPECT_EQ(RenameFile(path, dir / "new").Status, FileStatus::SharingViolation);
    EXPECT_EQ(child.Ask("delete " + path), "SHARING");
  }
  ASSERT_EQ(child.Ask("open 0 " + path + " read"), "OK");
  EXPECT_EQ(DeleteFile(path).Status, FileStatus::SharingViolation);
  EXPECT_EQ(RenameFile(path, dir / "new").Status, FileStatus::SharingViolation);
  EXPECT_EQ(ReadFile(path), "x");
  ASSERT_EQ(child.Ask("close 0"), "OK");

  EXPECT_TRUE(RenameFile(path, dir / "new").Ok());
  EXPECT_TRUE(DeleteFile(dir / "new").Ok());
  EXPECT_EQ(DeleteFile(dir / "new").Status, FileStatus::NotFound);
  EXPECT_EQ(DeleteFile(dir.Path()).Status, FileStatus::AccessDenied);
}

TEST(PlatformDir, FoldersAreMadeAndRemovedWhenEmpty) {
  TempFolder dir;
  const std::string folder = dir / "sub";
  ASSERT_TRUE(CreateDirectory(folder).Ok());
  EXPECT_EQ(CreateDirectory(folder).Status, FileStatus::AlreadyExists);
  EXPECT_EQ(CreateDirectory(dir / "missing/sub").Status, FileStatus::NotFound);
  FileInfo info;
  ASSERT_TRUE(GetFileInfo(folder, info).Ok());
  EXPECT_TRUE(info.IsDirectory);
  WriteFile(folder + "/f", "x");
  EXPECT_FALSE(RemoveDirectory(folder).Ok());
  ASSERT_TRUE(DeleteFile(folder + "/f").Ok());
  EXPECT_TRUE(RemoveDirectory(folder).Ok());
  EXPECT_EQ(RemoveDirectory(folder).Status, FileStatus::NotFound);
}

TEST(PlatformDir, ListFilesMatchesMasksIgnoringCaseAndSorts) {
  TempFolder dir;
  for (const char* name : {"b.qlxtbl", "A.QLXTBL", "c.qlxidx", "\xC3\xA4.qlxtbl", "ab.qlxtbl"})
    WriteFile(dir / name, "x");
  ASSERT_TRUE(CreateDirectory(dir / "d.qlxtbl").Ok());

  std::vector<std::string> names;
  ASSERT_TRUE(ListFiles(dir / "*.QlxTbl", names).Ok());
  EXPECT_EQ(names,
            (std::vector<std::string>{"A.QLXTBL", "ab.qlxtbl", "b.qlxtbl", "\xC3\xA4.qlxtbl"}));
  // "?" is one character, also when it takes two bytes; folders never appear.
  ASSERT_TRUE(ListFiles(dir / "?.qlxtbl", names).Ok());
  EXPECT_EQ(names, (std::vector<std::string>{"A.QLXTBL", "b.qlxtbl", "\xC3\xA4.qlxtbl"}));
  ASSERT_TRUE(ListFiles(dir / "*", names).Ok());
  EXPECT_EQ(names.size(), 5u);
  ASSERT_TRUE(ListFiles(dir / "*.none", names).Ok());
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(ListFiles(dir / "missing/*", names).Status, FileStatus::NotFound);
}

TEST(PlatformDir, MatchFileMaskTable) {
  struct Case {
    const char* name;
    const char* mask;
    bool expected;
  } cases[] = {
      {"Stock.QLXTbl", "*.qlxtbl", true},
      {"Stock.QLXTbl", "stock.*", true},
      {"Stock.QLXTbl", "*", true},
      {"", "*", true},
      {"", "?", false},
      {"abc", "a?c", true},
      {"abc", "a?", false},
      {"abc", "abc?", false},
      {"abcbc", "a*bc", true},
      {"abcbd", "a*bc", false},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*a*a*c", false},
      {"x.y.z", "*.z", true},
      {"\xC3\x84RGER", "\xC3\xA4rger", true},  // case folding beyond ASCII
      {"\xC3\xA4", "??", false},
      {"\xFF", "?", true},  // a stray byte is one character
      {"\xFF", "\xFE", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MatchFileMask(c.name, c.mask), c.expected) << c.name << " / " << c.mask;
}

}  // namespace
}  // namespace qlx::platform
