// The configuration and catalog file: its header and body on disk, the
// header checks, shared reads and the update cycle with its backup copy, on
// real files (failures injected by a faulting OS file manager).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cfgfile_test_support.h"
#include "child_process.h"
#include "configobj_test_support.h"
#include "fault_os_files.h"
#include "qlxfilecalls.h"
#include "qlxmemfilemgr.h"
#include "qlxosfilemgr.h"
#include "stop_points.h"
#include "unprivileged_files.h"

namespace qlx {
namespace {

using testing::CipherRun;
using testing::DiskFileBytes;
using testing::FaultOSFileManager;
using testing::FileIdentity;
using testing::FileOp;
using testing::FileRoot;
using testing::FolderLocks;
using testing::HandHeader;
using testing::PadTo8;
using testing::PatchFile;
using testing::RaisedEngineError;
using testing::TempFolder;
using testing::TestFileManager;
using testing::UnprivilegedFileAccess;

constexpr const char* kLive = "Test.QLXCat";

// One session's view of the file: a root, its lock manager and its file manager.
struct Session {
  Session(TQLXFileManager& files, const std::string& folder, FileIdentity identity = {},
          Int32 characterSet = CHARSET_ANSI)
      : root(characterSet), locks(&root, &files, folder), manager(root, files, locks, folder, identity) {
    locks.Open();
  }
  void Commit(std::vector<Int32> values, std::string text) {
    manager.BeginUpdate();
    root.Set(std::move(values), std::move(text));
    manager.CommitUpdate();
  }

  FileRoot root;
  FolderLocks locks;
  TestFileManager manager;
};

class ConfigFile : public ::testing::Test {
 protected:
  std::string Path() const { return folder.Path() + "/" + kLive; }
  std::string BackupPath() const { return Path() + ".Old"; }
  std::string Disk() const { return DiskFileBytes(Path()); }
  bool Exists(const std::string& path) const {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
  }

  TempFolder folder;
  FaultOSFileManager files;
};

// A new file, laid out by hand from the table of fields: each run of the
// cipher starts afresh, and an unencrypted file carries no password digest.
TEST_F(ConfigFile, NewFileMatchesTheHeaderBuiltByHand) {
  for (const bool encrypted : {true, false}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "unencrypted");
    TempFolder own;
    Session session(files, own.Path(), {.Encrypted = encrypted});
    session.root.Set({7, 0, 1 << 20}, "odd length");  // 4 + 12 + 4 + 10 bytes: padded to 32
    session.manager.Open();
    const std::string disk = DiskFileBytes(own.Path() + "/" + kLive);

    const std::string body = PadTo8(session.root.Bytes());
    ASSERT_EQ(body.size(), 32u);
    HandHeader header;
    header.EncryptedFlag = encrypted;
    header.Password = encrypted ? "pw" : "";
    header.BodySize = static_cast<Int32>(body.size());
    const std::string plainHeader = header.Bytes();
    ASSERT_EQ(plainHeader.size(), 56u);
    EXPECT_EQ(plainHeader.substr(49), std::string(7, '\0'));

    ASSERT_EQ(disk.size(), 56u + body.size());
    if (encrypted) {
      EXPECT_EQ(disk.substr(0, 56), CipherRun(plainHeader, "pw", true));
      EXPECT_EQ(CipherRun(disk.substr(56), "pw", false), body);
    } else {
      EXPECT_EQ(disk.substr(21, 16), std::string(16, '\0'));
      EXPECT_EQ(disk, plainHeader + body);
    }
    EXPECT_EQ(session.manager.ChangeCounter(), 1);
  }
}

TEST_F(ConfigFile, HeaderChecksNameTheirReasonAndKeepTheTree) {
  const std::string statusReason =
      "The encryption status does not match the encryption status in the configuration or "
      "catalog";
  struct Case {
    const char* what;
    bool readerEncrypted;
    HandHeader header;
    bool encipher;
    std::string reason;
  };
  auto header = [](auto change) {
    HandHeader h;
    h.Counter = 5;
    change(h);
    return h;
  };
  const std::vector<Case> cases = {
      {"flag 0 under an encrypted reader", true, header([](HandHeader& h) { h.EncryptedFlag = false; }),
       true, statusReason},
      {"another password's digest", true, header([](HandHeader& h) { h.Password = "other"; }), true,
       "The encryption password does not match the default or current engine encryption "
       "password, which may be caused by the character set not matching the character set in "
       "use by the engine"},
      {"flag 1 under an unencrypted reader", false, header([](HandHeader& h) { h.Password = ""; }),
       false, statusReason},
      {"other character set", true, header([](HandHeader& h) { h.CharacterSet = CHARSET_UNICODE; }),
       true, "The character set does not match the character set in use by the engine"},
      {"other signature", true, header([](HandHeader& h) { h.Signature = "other"; }), true,
       "The signature does not match the default or current engine signature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder own;
    Session session(files, own.Path(), {.Encrypted = c.readerEncrypted});
    session.manager.Open();
    const std::string before = session.root.Bytes();
    const Int32 counter = session.manager.ChangeCounter();
    HandHeader h = c.header;
    h.BodySize = session.manager.BodySize();
    PatchFile(own.Path() + "/" + kLive, 0, c.encipher ? CipherRun(h.Bytes(), "pw", true) : h.Bytes());

    const EQLXException e = RaisedEngineError([&] { session.manager.Open(); });
    EXPECT_EQ(e.ErrorCode(), ecMetadata);
    EXPECT_EQ(e.ErrorMsg(), "There is an error in the metadata for the configuration Files (" + c.reason + ")");
    EXPECT_EQ(session.root.Bytes(), before);
    EXPECT_EQ(session.manager.ChangeCounter(), counter);
    EXPECT_EQ(session.manager.ReadNesting(), 0);
  }
}

TEST_F(ConfigFile, FileEncipheredWithAnotherKeyIsAMetadataError) {
  { Session(files, folder.Path(), {.Password = "other"}).manager.Open(); }
  Session session(files, folder.Path());
  EXPECT_EQ(RaisedEngineError([&] { session.manager.Open(); }).ErrorCode(), ecMetadata);
}

TEST_F(ConfigFile, ReadOnlyFileMakesTheRootReadOnly) {
  { Session(files, folder.Path()).manager.Open(); }
  ASSERT_EQ(::chmod(Path().c_str(), 0444), 0);
  ASSERT_EQ(::chmod((folder / "QLXConfig.QLXLck").c_str(), 0666), 0);
  ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
  UnprivilegedFileAccess unprivileged;
  if (!unprivileged.BitsBind()) GTEST_SKIP() << "the superuser could not set its privileges aside";
  Session session(files, folder.Path());
  session.manager.Open();
  EXPECT_TRUE(session.root.ReadOnly());
  const EQLXException e = RaisedEngineError([&] { session.manager.BeginUpdate(); });
  EXPECT_EQ(e.ErrorCode(), ecReadOnly);
  EXPECT_EQ(e.ErrorMsg(), "There was an error updating the configuration Files (The file is read-only)");
}

TEST_F(ConfigFile, CommitLeavesThePreviousFileAsBackup) {
  Session session(files, folder.Path());
  session.manager.Open();
  const std::string before = Disk();
  // What the owner changes before a save is in the file.
  session.manager.SetBeforeSaveHook([](TQLXLockableConfigObject& root) {
    auto& files = static_cast<FileRoot&>(root);
    files.Set(files.Values(), files.Text() + " (saved)");
  });
  files.ClearLog();
  session.Commit({4, 5}, "changed");
  EXPECT_EQ(DiskFileBytes(BackupPath()), before);
  EXPECT_EQ(session.manager.ChangeCounter(), 2);
  EXPECT_FALSE(session.manager.Updating());
  // The new file whole beside the file, synced, renamed: from then on the
  // commit stands. Then in place, body, sync, header, sync: the header never
  // points at a body not yet on disk. The side file goes last.
  std::vector<std::string> live;
  for (const std::string& line : files.Log())
    if (line.find(".Old") == std::string::npos && line.find(kLive) != std::string::npos) live.push_back(line);
  // The update's check for a newer file looks at the header through the
  // file's mapped head: no read.
  const std::string body = std::to_string(session.manager.BodySize());
  const std::string size = std::to_string(56 + session.manager.BodySize());
  const std::string live_ = kLive, image = live_ + ".New", scratch = image + ".Tmp";
  const std::vector<std::string> expected = {
      "read " + live_ + " " + std::to_string(before.size()),  // the next backup copy
      "write " + scratch + " " + body,
      "size " + scratch + " " + size,
      "sync " + scratch,
      "write " + scratch + " 56",
      "sync " + scratch,
      "rename " + scratch,
      "syncfolder " + image,
      "write " + live_ + " " + body,
      "size " + live_ + " " + size,
      "sync " + live_,
      "write " + live_ + " 56",
      "sync " + live_,
      "delete " + image,
      "syncfolder " + live_};
  EXPECT_EQ(live, expected);
  for (const char* side : {".New", ".New.Tmp", ".Old.Tmp"}) EXPECT_FALSE(Exists(Path() + side)) << side;

  Session reader(files, folder.Path());
  reader.manager.Open();
  EXPECT_EQ(reader.root.Values(), (std::vector<Int32>{4, 5}));
  EXPECT_EQ(reader.root.Text(), "changed (saved)");
}

// Any write of the commit that fails leaves the file and its backup copy as
// they were, and no side file; the cycle stays open, and cancelling puts
// the tree back as well.
TEST_F(ConfigFile, FailedCommitLeavesTheFilesAndCancelRestoresTheTree) {
  struct Case {
    const char* what;
    FileOp op;
    const char* target;
    Int32 nth;
    Int32 tornBytes;
  };
  const std::string image = std::string(kLive) + ".New";
  const std::vector<Case> cases = {
      {"backup copy write", FileOp::Write, "QLXCat.Old.Tmp", 1, 0},
      {"backup copy sync", FileOp::Sync, "QLXCat.Old.Tmp", 1, 0},
      {"new file write", FileOp::Write, "QLXCat.New.Tmp", 1, 0},
      {"new file sync", FileOp::Sync, "QLXCat.New.Tmp", 2, 0},
      {"new file rename", FileOp::Rename, "QLXCat.New.Tmp", 1, 0},
      {"body write", FileOp::Write, kLive, 1, 0},
      {"torn body write", FileOp::Write, kLive, 1, 20},
      {"body sync", FileOp::Sync, kLive, 1, 0},
      {"header write", FileOp::Write, kLive, 2, 0},
      {"torn header write", FileOp::Write, kLive, 2, 9},
      {"header sync", FileOp::Sync, kLive, 2, 0},
      {"resize", FileOp::SetSize, kLive, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder own;
    Session session(files, own.Path());
    session.manager.Open();
    const std::string path = own.Path() + "/" + kLive;
    session.Commit({1, 2}, "first");  // a backup copy to keep
    const std::string before = DiskFileBytes(path);
    const std::string backup = DiskFileBytes(path + ".Old");
    ASSERT_FALSE(backup.empty());
    const std::string tree = session.root.Bytes();

    session.manager.BeginUpdate();
    session.root.Set({9, 9, 9, 9}, "lost");
    files.FailAt(c.op, c.target, c.nth, 1, c.tornBytes);
    files.ClearLog();
    EXPECT_THROW(session.manager.CommitUpdate(), EQLXBaseException);
    files.ClearFaults();
    EXPECT_EQ(DiskFileBytes(path), before);
    EXPECT_EQ(DiskFileBytes(path + ".Old"), backup);
    for (const char* side : {".New", ".New.Tmp", ".Old.Tmp"}) EXPECT_FALSE(Exists(path + side)) << side;
    // The old bytes go back over the file, which is never cut to nothing
    // first: other processes look at its header through a mapping.
    for (const std::string& line : files.Log())
      EXPECT_NE(line, "size " + std::string(kLive) + " 0");
    EXPECT_TRUE(session.manager.Updating());

    session.manager.CancelUpdate();
    EXPECT_EQ(session.root.Bytes(), tree);
    EXPECT_FALSE(session.manager.Updating());
    // The next cycle commits normally.
    session.Commit({1}, "next");
    Session reader(files, own.Path());
    reader.manager.Open();
    EXPECT_EQ(reader.root.Text(), "next");
    EXPECT_EQ(DiskFileBytes(path + ".Old"), before);
  }
}

// A commit stopped at each of its changes to the disk in turn (the process
// dies there): the next open loads the file as it was before the commit or
// as the commit made it, without a hand, and ".Old" holds the file as it
// was before the last commit that completed. An open that completes a
// commit is itself stopped at each of its changes, and the open after it
// still finds the commit's file.
TEST_F(ConfigFile, CommitStoppedAtEachChangeLeavesTheOldOrTheNewFile) {
  const std::string path = Path();
  {
    Session session(files, folder.Path());
    session.manager.Open();
    session.Commit({1}, "before");
  }
  const std::string oldFile = DiskFileBytes(path);
  const std::string oldBackup = DiskFileBytes(BackupPath());
  // Every stop restarts from these bytes: the commit changes a file that
  // has a backup copy already.
  const auto reset = [&] {
    for (const char* side : {".New", ".New.Tmp", ".Old.Tmp"}) std::remove((path + side).c_str());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << oldFile;
    std::ofstream(BackupPath(), std::ios::binary | std::ios::trunc) << oldBackup;
  };
  const auto commitStoppedAt = [&](int n) {
    FaultOSFileManager own;
    Session session(own, folder.Path());
    session.manager.Open();
    session.manager.BeginUpdate();
    session.root.Set({2, 3}, "after, a longer text than before");
    own.StopAt(n);
    session.manager.CommitUpdate();
  };
  // What an open finds; answers whether it was the new file.
  const auto expectOldOrNew = [&](const std::string& what) {
    Session reader(files, folder.Path());
    reader.manager.Open();
    const bool isNew = reader.root.Text() != "before";
    EXPECT_EQ(reader.root.Text(), isNew ? "after, a longer text than before" : "before") << what;
    EXPECT_EQ(DiskFileBytes(BackupPath()), isNew ? oldFile : oldBackup) << what;
    EXPECT_FALSE(Exists(path + ".New")) << what;
    return isNew;
  };
  int asOld = 0, asNew = 0, completions = 0;
  const int points = testing::StopAtEachChange(
      [&](int n) {
        reset();
        commitStoppedAt(n);
      },
      [&](int n, testing::StopOutcome outcome) {
        const std::string what = "commit stopped at change " + std::to_string(n);
        const bool unfinished = Exists(path + ".New");
        if (unfinished) {
          // The open that completes it, stopped at each of its own changes.
          const std::string stoppedFile = DiskFileBytes(path);
          const std::string stoppedBackup = DiskFileBytes(BackupPath());
          const bool stoppedScratch = Exists(BackupPath() + ".Tmp");
          const std::string image = DiskFileBytes(path + ".New");
          completions += testing::StopAtEachChange(
              [&](int m) {
                std::ofstream(path, std::ios::binary | std::ios::trunc) << stoppedFile;
                std::ofstream(path + ".New", std::ios::binary | std::ios::trunc) << image;
                if (!stoppedScratch) std::remove((BackupPath() + ".Tmp").c_str());
                FaultOSFileManager own;
                Session reader(own, folder.Path());
                own.StopAt(m);
                reader.manager.Open();
              },
              [&](int m, testing::StopOutcome) {
                EXPECT_TRUE(expectOldOrNew(what + ", its completion at " + std::to_string(m)));
                // Put the stopped commit's files back for the next stop.
                std::ofstream(BackupPath(), std::ios::binary | std::ios::trunc) << stoppedBackup;
                if (stoppedScratch)
                  std::ofstream(BackupPath() + ".Tmp", std::ios::binary | std::ios::trunc)
                      << oldFile;
              });
          std::ofstream(path, std::ios::binary | std::ios::trunc) << stoppedFile;
          std::ofstream(path + ".New", std::ios::binary | std::ios::trunc) << image;
        }
        const bool isNew = expectOldOrNew(what);
        // A finished commit, or one that stood, is the new file.
        if (outcome == testing::StopOutcome::Completed || unfinished) {
          EXPECT_TRUE(isNew) << what;
        }
        ++(isNew ? asNew : asOld);
      });
  // Both sides of the point where the commit stands were met.
  EXPECT_GT(asOld, 3);
  EXPECT_GT(asNew, 3);
  EXPECT_GT(completions, 3);
  EXPECT_EQ(asOld + asNew, points + 1);
  std::cout << "commit stopped at each of its " << points << " changes: " << asOld
            << " left the old file, " << asNew << " the new one; completions stopped "
            << completions << " times" << std::endl;
}

// A reader that keeps the file open finds a commit that died after it
// stood (the file half rewritten) when it next reads a changed header: it
// completes the commit under the locks a writer takes, and reads it.
TEST_F(ConfigFile, ReaderBehindCompletesACommitThatDiedAfterItStood) {
  Session reader(files, folder.Path());
  reader.manager.Open();
  {
    Session writer(files, folder.Path());
    writer.manager.Open();
    writer.Commit({2}, "second");
  }
  // The third commit dies at its first write of the file in place.
  const testing::StopOutcome outcome = testing::RunInChild([&] {
        FaultOSFileManager own;
        Session writer(own, folder.Path());
        writer.manager.Open();
        writer.manager.BeginUpdate();
        writer.root.Set({3, 3, 3}, "third, which died half way");
        // The 11th change is the body's write in place (after the backup
        // copy's 3 and the new file's 5 changes, its rename and the folder
        // sync): half of it reaches the disk.
        own.StopAt(11, true);
        writer.manager.CommitUpdate();
      });
  ASSERT_EQ(outcome, testing::StopOutcome::Stopped);
  ASSERT_TRUE(Exists(Path() + ".New"));
  reader.manager.BeginRead();
  EXPECT_TRUE(reader.root.HoldsLock(TQLXConfigLockType::Read));
  reader.manager.EndRead();
  EXPECT_EQ(reader.root.Text(), "third, which died half way");
  EXPECT_FALSE(Exists(Path() + ".New"));
}

TEST_F(ConfigFile, RetriedCommitWritesTheChange) {
  Session session(files, folder.Path());
  session.manager.Open();
  session.manager.BeginUpdate();
  session.root.Set({5}, "retried");
  files.FailAt(FileOp::Sync, kLive, 1);
  EXPECT_THROW(session.manager.CommitUpdate(), EQLXBaseException);
  files.ClearFaults();
  session.manager.CommitUpdate();
  EXPECT_FALSE(session.manager.Updating());
  Session reader(files, folder.Path());
  reader.manager.Open();
  EXPECT_EQ(reader.root.Text(), "retried");
}

// The in-place write fails, and so does the put-back: the new file, whole
// beside the file, is named, and the next open completes the change.
TEST_F(ConfigFile, FailedPutBackIsCompletedFromTheNewFileAtTheNextOpen) {
  const std::string image = Path() + ".New";
  {
    Session session(files, folder.Path());
    session.manager.Open();
    session.Commit({1}, "first");
    const std::string backup = DiskFileBytes(BackupPath());
    session.manager.BeginUpdate();
    session.root.Set({8}, "kept");
    files.FailAt(FileOp::Write, kLive, 1, 2);
    const EQLXException e = RaisedEngineError([&] { session.manager.CommitUpdate(); });
    files.ClearFaults();
    EXPECT_EQ(e.ErrorCode(), ecFile);
    EXPECT_NE(e.ErrorMsg().find("completed from " + image), std::string::npos) << e.ErrorMsg();
    EXPECT_TRUE(Exists(image));
    EXPECT_EQ(DiskFileBytes(BackupPath()), backup);
  }
  Session reader(files, folder.Path());
  reader.manager.Open();
  EXPECT_EQ(reader.root.Values(), (std::vector<Int32>{8}));
  EXPECT_EQ(reader.root.Text(), "kept");
  EXPECT_FALSE(Exists(image));
  EXPECT_FALSE(Exists(BackupPath() + ".Tmp"));
  Session again(files, folder.Path());
  again.manager.Open();
  EXPECT_EQ(again.root.Text(), "kept");
}

// A header whose body size cannot be right, or a body that does not load:
// 601 naming the backup copy, the tree untouched, and the next read retries.
TEST_F(ConfigFile, BadBodyLeavesTheTreeAndTheNextReadRetries) {
  struct Case {
    const char* what;
    Int32 bodySize;  // 0: the size the writer gave
    std::vector<Int32> written;
  };
  const std::vector<Case> cases = {
      {"negative size", -8, {4}},
      {"size not a multiple of 8", 12, {4}},
      {"size beyond the file", 4096, {4}},
      {"body fails validation", 0, {4, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder own;
    const std::string path = own.Path() + "/" + kLive;
    Session reader(files, own.Path(), {.Encrypted = false});
    reader.manager.Open();
    const std::string tree = reader.root.Bytes();
    const Int32 counter = reader.manager.ChangeCounter();

    Session writer(files, own.Path(), {.Encrypted = false});
    writer.manager.Open();
    writer.Commit(c.written, "written");
    const Int32 goodSize = writer.manager.BodySize();
    HandHeader h;
    h.EncryptedFlag = false;
    h.Password = "";
    h.Counter = writer.manager.ChangeCounter();
    h.BodySize = c.bodySize != 0 ? c.bodySize : goodSize;
    PatchFile(path, 0, h.Bytes());

    const EQLXException e = RaisedEngineError([&] { reader.manager.Open(); });
    EXPECT_EQ(e.ErrorCode(), ecFileCorrupt);
    EXPECT_NE(e.ErrorMsg().find(path + ".Old"), std::string::npos) << e.ErrorMsg();
    EXPECT_EQ(reader.root.Bytes(), tree);
    EXPECT_EQ(reader.manager.ChangeCounter(), counter);

    // Mend the file: the reader loads it on its next read.
    writer.Commit({6}, "mended");
    reader.manager.BeginRead();
    reader.manager.EndRead();
    EXPECT_EQ(reader.root.Text(), "mended");
  }
}

// A shared read of an unchanged file reads nothing: it sees the header
// through the file's mapped head, where another handle's commit shows at
// once; after another session's commit it reads the body once.
TEST_F(ConfigFile, SharedReadReloadsOnlyAfterAnotherCommit) {
  Session reader(files, folder.Path());
  reader.manager.Open();
  Int32 loads = 0;
  reader.manager.SetAfterLoadOrSaveHook([&loads](TQLXLockableConfigObject&) { ++loads; });
  Session writer(files, folder.Path());
  writer.manager.Open();

  auto readCalls = [&] {
    files.ClearLog();
    reader.manager.BeginRead();
    reader.manager.EndRead();
    std::vector<std::string> lines;
    for (const std::string& line : files.Log())
      if (line.find(kLive) != std::string::npos) lines.push_back(line);
    return lines;
  };
  EXPECT_EQ(readCalls(), std::vector<std::string>{});
  EXPECT_EQ(loads, 0);

  writer.Commit({11, 12}, "from the writer");
  EXPECT_EQ(readCalls().size(), 1u);  // the body
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(reader.root.Text(), "from the writer");
  EXPECT_EQ(readCalls(), std::vector<std::string>{});
  EXPECT_EQ(loads, 1);

  // Each begins its update with a reload, so alternate commits lose nothing.
  reader.manager.BeginUpdate();
  EXPECT_EQ(reader.root.Values(), (std::vector<Int32>{11, 12}));
  reader.root.Set({11, 12, 13}, "from the reader");
  reader.manager.CommitUpdate();
  writer.manager.BeginUpdate();
  EXPECT_EQ(writer.root.Values(), (std::vector<Int32>{11, 12, 13}));
  writer.manager.CancelUpdate();
}

// A header whose body did not load is never taken for the tree's: each
// read tries the body again (and fails again) until a commit mends it, though
// the header's bytes (and, in memory, the file's write count) stay the same
// in between.
TEST_F(ConfigFile, ReadAfterABodyThatDidNotLoadTriesItAgain) {
  TQLXMemoryFileManager memory{nullptr};
  auto check = [](TQLXFileManager& on, const std::string& at) {
    Session reader(on, at);
    reader.manager.Open();
    Session writer(on, at);
    writer.manager.Open();
    writer.Commit({5, -1}, "does not validate");
    for (Int32 read = 0; read < 2; ++read) {
      SCOPED_TRACE(read);
      const EQLXException e = RaisedEngineError([&] { reader.manager.BeginRead(); });
      EXPECT_NE(e.ErrorCode(), 0);
      EXPECT_EQ(reader.manager.ReadNesting(), 0);
      EXPECT_FALSE(reader.manager.HeaderCurrent());
    }
    writer.Commit({6}, "mended");
    reader.manager.BeginRead();
    reader.manager.EndRead();
    EXPECT_EQ(reader.root.Text(), "mended");
  };
  {
    SCOPED_TRACE("on disk");
    check(files, folder.Path());
  }
  {
    SCOPED_TRACE("in memory");
    check(memory, "/memory");
  }
}

// The look at the header without the read lock: one read of the header and
// no read bracket, true only for the counter the tree was loaded with; it
// changes nothing in memory, so a changed or unreadable header leaves the
// reload to the locked read.
// The look goes through a mapping of the file's head: after the first look
// (which maps) it makes no system call, yet still sees a commit made through
// another handle and a header patched on disk.
TEST_F(ConfigFile, HeaderLookWithoutACallSeesEachCommitAndChangesNothing) {
  Session reader(files, folder.Path());
  reader.manager.Open();
  Session writer(files, folder.Path());
  writer.manager.Open();
  ASSERT_TRUE(reader.manager.HeaderCurrent());
  auto look = [&](bool expected) {
    const std::string tree = reader.root.Bytes();
    const Int32 counter = reader.manager.ChangeCounter();
    files.ClearLog();
    const std::uint64_t calls = platform::FileCallCount();
    EXPECT_EQ(reader.manager.HeaderCurrent(), expected);
    EXPECT_EQ(platform::FileCallCount(), calls);
    std::vector<std::string> lines;
    for (const std::string& line : files.Log())
      if (line.find(kLive) != std::string::npos) lines.push_back(line);
    EXPECT_EQ(lines, std::vector<std::string>{});
    EXPECT_EQ(reader.root.Bytes(), tree);
    EXPECT_EQ(reader.manager.ChangeCounter(), counter);
    EXPECT_EQ(reader.manager.ReadNesting(), 0);
  };
  {
    SCOPED_TRACE("unchanged");
    look(true);
  }
  {
    SCOPED_TRACE("after another session's commit");
    writer.Commit({31}, "committed elsewhere");
    look(false);
    reader.manager.BeginRead();
    reader.manager.EndRead();
    EXPECT_EQ(reader.root.Text(), "committed elsewhere");
    look(true);
  }
  {
    SCOPED_TRACE("a header that does not check");
    const std::string intact = Disk().substr(0, 56);
    std::string broken = intact;
    broken[0] = static_cast<char>(broken[0] ^ 0x5a);
    PatchFile(Path(), 0, broken);
    look(false);
    PatchFile(Path(), 0, intact);
    look(true);
  }
}

// In memory the look trusts the file's write count while it stands still:
// any write since the last look, another session's commit or bytes that no
// longer check, sends it back to the bytes.
TEST(ConfigFileInMemory, HeaderLookSeesEveryWriteOfTheFile) {
  TQLXMemoryFileManager files{nullptr};
  const std::string folder = "/memory";
  Session reader(files, folder);
  reader.manager.Open();
  Session writer(files, folder);
  writer.manager.Open();
  ASSERT_TRUE(reader.manager.HeaderCurrent());
  EXPECT_TRUE(reader.manager.HeaderCurrent());

  writer.Commit({31}, "committed elsewhere");
  EXPECT_FALSE(reader.manager.HeaderCurrent());
  EXPECT_FALSE(reader.manager.HeaderCurrent());
  reader.manager.BeginRead();
  reader.manager.EndRead();
  EXPECT_EQ(reader.root.Text(), "committed elsewhere");
  EXPECT_TRUE(reader.manager.HeaderCurrent());

  std::unique_ptr<TQLXFileStream> raw =
      files.OpenFileStream(folder + "/" + kLive, false, false, false);
  std::string intact(56, '\0');
  ASSERT_EQ(raw->Read(intact.data(), 56), 56);
  std::string broken = intact;
  broken[0] = static_cast<char>(broken[0] ^ 0x5a);
  for (const auto& [bytes, expected] :
       {std::pair{broken, false}, std::pair{intact, true}, std::pair{intact, true}}) {
    raw->SetPosition(0);
    ASSERT_EQ(raw->Write(bytes.data(), 56), 56);
    EXPECT_EQ(reader.manager.HeaderCurrent(), expected);
    EXPECT_EQ(reader.manager.HeaderCurrent(), expected);
  }
}

// A read bracket opened inside an update cycle must not drop the pending
// change that the commit is to write.
TEST_F(ConfigFile, ReadInsideAnUpdateKeepsThePendingChange) {
  Session session(files, folder.Path());
  session.manager.Open();
  session.manager.BeginUpdate();
  session.root.Set({21}, "pending");
  session.manager.BeginRead();
  session.manager.EndRead();
  session.manager.Open();
  session.manager.CommitUpdate();

  Session reader(files, folder.Path());
  reader.manager.Open();
  EXPECT_EQ(reader.root.Text(), "pending");
}

TEST_F(ConfigFile, HeaderWriteKeepsReservedAndWrapsTheCounter) {
  Session session(files, folder.Path(), {.Encrypted = false});
  session.manager.Open();
  HandHeader h;
  h.EncryptedFlag = false;
  h.Password = "";
  h.Counter = INT_MAX;
  h.Reserved = 77;
  h.BodySize = session.manager.BodySize();
  PatchFile(Path(), 0, h.Bytes());
  session.Commit({3}, "wrapped");
  EXPECT_EQ(session.manager.ChangeCounter(), 1);
  const std::string disk = Disk();
  EXPECT_EQ(disk.substr(37, 8), std::string("\x01\0\0\0\x4d\0\0\0", 8));
}

TEST_F(ConfigFile, FailedCreateLeavesNoFile) {
  {
    Session session(files, folder.Path());
    // The new file is written whole under a scratch name first.
    files.FailAt(FileOp::Write, std::string(kLive) + ".New.Tmp", 2);  // its header
    EXPECT_THROW(session.manager.Open(), EQLXBaseException);
    files.ClearFaults();
    EXPECT_FALSE(Exists(Path()));
    EXPECT_FALSE(Exists(Path() + ".New.Tmp"));
  }
  Session session(files, folder.Path());
  session.manager.Open();
  EXPECT_EQ(session.manager.ChangeCounter(), 1);
}

TEST_F(ConfigFile, DeleteFileKeepsACopyAndReportsFailure) {
  Session session(files, folder.Path());
  session.manager.Open();
  const std::string before = Disk();
  files.FailAt(FileOp::Delete, kLive, 1);
  EXPECT_THROW(session.manager.DeleteFile(), EQLXException);
  files.ClearFaults();
  EXPECT_TRUE(Exists(Path()));

  session.manager.DeleteFile();
  EXPECT_FALSE(Exists(Path()));
  EXPECT_EQ(DiskFileBytes(BackupPath()), before);
}

TEST_F(ConfigFile, TemporaryRootNeverTouchesTheDisk) {
  Session session(files, folder.Path());
  session.root.SetTemporary(true);
  session.manager.Open();
  session.Commit({1}, "memory only");
  session.manager.DeleteFile();
  EXPECT_FALSE(Exists(Path()));
  EXPECT_EQ(files.Count(FileOp::Write, kLive), 0);
}

}  // namespace
}  // namespace qlx
