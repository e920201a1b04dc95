// Engine manager and settings: start and stop with the private temporary
// folder, settings guarded while running, signature digests by character set,
// the choice of file manager, the session table and unique timestamps.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "child_process.h"
#include "configobj_test_support.h"
#include "qlxfilesys.h"
#include "qlxos.h"
#include "qlxprivatetemp.h"
#include "qlxdbcontainer.h"
#include "qlxenginemgr.h"
#include "qlxenv.h"

namespace qlx {
namespace {

using testing::RaisedEngineError;

// ChangesOnlyWhileStopped compares this whole text, not just the code 408, with what every refused
// setter raises, so a change of the engine's wording has to be made here too.
constexpr char kModify408[] =
    "The Quillbase engine cannot be open when performing this operation (MODIFY ENGINE)";

// True for whatever entry GetFileInfo can describe, not for folders alone: the tests below also
// ask it about plain files such as "keep" and the scratch marker.
bool FolderExists(const std::string& path) {
  platform::FileInfo info;
  return platform::GetFileInfo(path, info).Ok();
}

// A session of the engine that says when it is freed.
class CountedSession : public TQLXEngineSessionManager {
 public:
  // The base constructor registers the session first, so Handle() already has its number when id_
  // copies it. With lock true the session starts out locked, as SessionLocks relies on.
  CountedSession(TQLXEngineManager* engine, bool lock, std::vector<Int32>* freed)
      : TQLXEngineSessionManager(engine, lock), id_(Handle()), freed_(freed) {}
  // Writes through a borrowed pointer, so the vector must outlive the session; null means the
  // freeing is not recorded. A test whose engine frees sessions in its own destructor must declare
  // the vector before the engine.
  ~CountedSession() override {
    if (freed_) freed_->push_back(id_);
  }
  Int32 GetCharacterSet() override { return 0; }
  std::string GetCurrentUserName() override { return {}; }
  Int32 GetTickCount() override { return 0; }
  Int32 TickDiff(Int32 start, Int32 end) override { return end - start; }
  std::string GetCollationName(Int32) override { return {}; }
  void Login(const std::string&, const std::string&) override {}
  void Logout() override {}
  TQLXDatabaseManager* OpenDatabase(const std::string&, Int32) override { return nullptr; }
  TQLXStoreManager* OpenStore(const std::string&, Int32, bool) override { return nullptr; }

 private:
  Int32 id_;
  std::vector<Int32>* freed_;
};

// An engine whose start and stop can be made to fail.
class FaultyEngine : public TQLXEngineManager {
 public:
  // Both flags are read at the moment of the call, so a test can switch them between two starts of
  // the same engine.
  bool FailStart = false;
  bool FailStop = false;
  Int32 Stops = 0;
  void DoStart() override {
    if (FailStart) throw EQLXException(600, "start failed");
  }
  // Counts the call and lets the base do its stopping before throwing, so the failure tested is
  // one raised after the base's work, not instead of it.
  void DoStop() override {
    ++Stops;
    TQLXEngineManager::DoStop();
    if (FailStop) throw EQLXException(600, "stop failed");
  }
};

TEST(EngineManager, StartAndStopManageThePrivateTemporaryFolder) {
  TQLXEngineManager engine;
  EXPECT_FALSE(engine.Active());
  EXPECT_EQ(engine.Settings().TempTablesPath(), "");
  engine.Start();
  EXPECT_TRUE(engine.Active());
  const std::string folder = engine.Settings().TempTablesPath();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  // rfind from position 0 can match only at the very start, so a result of 0 means the folder lies
  // under the platform's temporary path.
  EXPECT_EQ(folder.rfind(platform::TempPath(), 0), 0u) << folder;
  EXPECT_EQ(platform::PathMode(folder), 0700);
  // A file in the folder makes the stop below delete a folder that is not empty.
  std::ofstream(folder + "t1.QLXTbl") << "left behind";
  engine.Start();  // nothing while running
  EXPECT_EQ(engine.Settings().TempTablesPath(), folder);

  engine.Stop();
  EXPECT_FALSE(engine.Active());
  EXPECT_FALSE(FolderExists(folder));
  // The private path is forgotten at the stop, not kept as if it had been chosen; that is what
  // lets the next start make up a new one.
  EXPECT_EQ(engine.Settings().TempTablesPath(), "");
  engine.Stop();  // nothing while stopped

  // A restart gets a fresh folder rather than recreating a known name.
  engine.Start();
  EXPECT_TRUE(FolderExists(engine.Settings().TempTablesPath()));
  EXPECT_NE(engine.Settings().TempTablesPath(), folder);
}

// An engine killed outright leaves its private folder behind; the next
// start of an engine removes it (without following a link inside it), and
// keeps a folder whose engine still runs, a folder that carries no mark of
// life, and a link named like a private folder together with what it leads
// to.
TEST(EngineManager, AStartRemovesOnlyThePrivateFoldersOfEnginesThatDied) {
  // Declared before restore and the children, so it is destroyed after them: TMPDIR no longer
  // names this folder by the time the folder goes.
  testing::TempFolder temp;
  const char* const tmpdirBefore = ::getenv("TMPDIR");
  // The text is copied because a later setenv may invalidate the pointer that getenv returned.
  const std::string tmpdirKept = tmpdirBefore != nullptr ? tmpdirBefore : "";
  // Keeps "was not set" apart from "was set to nothing", so that an unset TMPDIR is unset again
  // and not left as an empty string. Being a destructor, it also runs when an ASSERT leaves the
  // test early.
  struct RestoreTmpdir {
    bool had;
    std::string value;
    ~RestoreTmpdir() {
      if (had)
        ::setenv("TMPDIR", value.c_str(), 1);
      else
        ::unsetenv("TMPDIR");
    }
  } restore{tmpdirBefore != nullptr, tmpdirKept};
  // Has to come before the children are made, since they inherit the environment as it is then,
  // and before this process starts its own engine.
  ASSERT_EQ(::setenv("TMPDIR", temp.Path().c_str(), 1), 0);
  const std::string victim = temp / "victim";
  // Each child runs an engine of its own, as another program would.
  const auto runEngine = [victim](const std::string& command) -> std::string {
    // Allocated and never deleted, so the engine goes on running after the command has returned.
    // Its folder is then still there when the process is killed, because no destructor or stop
    // gets to remove it.
    static TQLXEngineManager* engine = nullptr;
    if (command != "start") return "?";
    engine = new TQLXEngineManager;
    engine->Start();
    const std::string folder = engine->Settings().TempTablesPath();
    ::mkdir((folder + "sub").c_str(), 0700);
    // A file one level down makes the clean-up descend into subfolders; the link made next,
    // leading to victim, tests that it does not descend through links.
    std::ofstream(folder + "sub/t1.QLXTbl") << "a restored copy";
    ::symlink(victim.c_str(), (folder + "outside").c_str());
    return folder;
  };
  testing::ChildProcess killed(runEngine);
  testing::ChildProcess running(runEngine);
  ASSERT_EQ(::mkdir(victim.c_str(), 0700), 0);
  std::ofstream(victim + "/keep") << "not the engine's";
  const std::string killedFolder = killed.Ask("start");
  const std::string runningFolder = running.Ask("start");
  ASSERT_EQ(killedFolder.rfind(temp.Path() + "/Quillbase-", 0), 0u) << killedFolder;
  // Killed only after the other child has started. Had it died sooner, that child's start could
  // have removed the folder, and the check below would no longer show that this process's engine
  // does it.
  killed.Kill();
  // A marked folder behind a link named like a private folder, and a
  // folder without a mark (being made, or by a program that marks nothing).
  const std::string linked = temp / "linked";
  ASSERT_EQ(::mkdir(linked.c_str(), 0700), 0);
  // With the marker inside, the target looks like the folder of a dead engine, so only the fact
  // that it is reached through a link can save it.
  std::ofstream(linked + "/" + platform::kScratchMarkerName) << "";
  ASSERT_EQ(::symlink(linked.c_str(), (temp / "Quillbase-Link01").c_str()), 0);
  const std::string unmarked = temp / "Quillbase-NoMark";
  ASSERT_EQ(::mkdir(unmarked.c_str(), 0700), 0);

  TQLXEngineManager engine;
  engine.Start();
  EXPECT_FALSE(FolderExists(killedFolder));
  // Asks for the file deep inside, because a folder that survives with its contents deleted would
  // be just as wrong.
  EXPECT_TRUE(FolderExists(runningFolder + "sub/t1.QLXTbl"));
  // The killed engine's folder held a link to victim; a removal that followed it would have
  // deleted this file.
  EXPECT_TRUE(FolderExists(victim + "/keep"));
  struct stat link {};
  // lstat describes the link itself. stat would follow it and report the folder behind it, and so
  // could not tell that the link is still a link.
  EXPECT_EQ(::lstat((temp / "Quillbase-Link01").c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
  EXPECT_TRUE(FolderExists(linked + "/" + platform::kScratchMarkerName));
  EXPECT_TRUE(FolderExists(unmarked));
  // The running engine's own folder is never taken for stale by itself.
  const std::string ownFolder = engine.Settings().TempTablesPath();
  // Starts at -1 so that the 0 expected below must have been written by the call.
  int removed = -1;
  // At this point the temporary folder holds the running child's folder, this engine's own, the
  // link and the unmarked folder, and none of the four may be counted as stale.
  EXPECT_TRUE(platform::RemoveStaleScratchFolders(temp.Path() + "/", "Quillbase-", &removed).Ok());
  EXPECT_EQ(removed, 0);
  EXPECT_TRUE(FolderExists(ownFolder));

  // Once its engine is killed too, the other folder goes at the next start.
  running.Kill();
  // The clean-up belongs to the start, so the engine is stopped and started again to trigger it;
  // the stop by itself takes away only the engine's own folder.
  engine.Stop();
  EXPECT_FALSE(FolderExists(ownFolder));
  engine.Start();
  EXPECT_FALSE(FolderExists(runningFolder));
  EXPECT_TRUE(FolderExists(victim + "/keep"));
}

TEST(EngineManager, ChosenTemporaryFolderIsLeftAlone) {
  const std::string chosen = platform::TempPath() + "qlx_enginemgr_chosen/";
  platform::CreateDirectory(chosen);
  {
    // The inner block destroys the engine, and with it the private folder of the second start,
    // before the chosen folder is removed at the end.
    TQLXEngineManager engine;
    engine.Settings().SetTempTablesPath(chosen);
    engine.Start();
    EXPECT_EQ(engine.Settings().TempTablesPath(), chosen);
    engine.Stop();
    EXPECT_TRUE(FolderExists(chosen));
    // Empty brings the private folder back.
    engine.Settings().SetTempTablesPath("");
    engine.Start();
    EXPECT_NE(engine.Settings().TempTablesPath(), chosen);
    EXPECT_EQ(platform::PathMode(engine.Settings().TempTablesPath()), 0700);
  }
  platform::RemoveDirectory(chosen);
}

TEST(EngineManager, FailedStartLeavesTheEngineStoppedWithSessionsFreed) {
  FaultyEngine engine;
  std::vector<Int32> freed;
  // Not deleted here: a registered session is freed by the engine, in this case by the start that
  // fails.
  new CountedSession(&engine, false, &freed);
  engine.FailStart = true;
  EXPECT_EQ(RaisedEngineError([&] { engine.Start(); }).ErrorMsg(), "start failed");
  EXPECT_FALSE(engine.Active());
  // A failed start goes through DoStop exactly once, and that is how the session registered before
  // it gets freed.
  EXPECT_EQ(engine.Stops, 1);
  EXPECT_EQ(freed, std::vector<Int32>{1});
  EXPECT_EQ(engine.Settings().TempTablesPath(), "");

  // A stop that raises still stops, and the folder still goes.
  engine.FailStart = false;
  engine.Start();
  const std::string folder = engine.Settings().TempTablesPath();
  // Set only after a successful start, so that the stop alone fails.
  engine.FailStop = true;
  EXPECT_EQ(RaisedEngineError([&] { engine.Stop(); }).ErrorMsg(), "stop failed");
  EXPECT_FALSE(engine.Active());
  EXPECT_FALSE(FolderExists(folder));
  // This setter would raise error 408 if the engine still counted as running after the failed
  // stop.
  engine.Settings().SetConfigName("Other");  // changeable again
}

TEST(EngineManager, StopFreesSessionsInHandleOrder) {
  // Declared before the engine so that it is destroyed after it, as sessions may still report to
  // it while the engine goes away.
  std::vector<Int32> freed;
  TQLXEngineManager engine;
  engine.Start();
  auto* a = new CountedSession(&engine, false, &freed);
  auto* b = new CountedSession(&engine, false, &freed);
  auto* c = new CountedSession(&engine, false, &freed);
  EXPECT_EQ(a->Handle(), 1);
  EXPECT_EQ(b->Handle(), 2);
  delete b;  // unregisters itself; its handle is the next one given out
  EXPECT_EQ(freed, std::vector<Int32>{2});
  // With handles 1 and 3 in use, the new session fills the gap and gets 2, not 4.
  auto* d = new CountedSession(&engine, false, &freed);
  EXPECT_EQ(d->Handle(), 2);
  EXPECT_EQ(c->Handle(), 3);
  // Drops the 2 recorded when b was deleted, leaving only what the stop frees.
  freed.clear();
  engine.Stop();
  // Handle order differs from creation order here: the sessions were made as a (1), c (3), d (2),
  // yet they must be freed as 1, 2, 3.
  EXPECT_EQ(freed, (std::vector<Int32>{1, 2, 3}));
  new CountedSession(&engine, false, nullptr);  // freed by the destructor
}

TEST(EngineManager, SessionLocks) {
  TQLXEngineManager engine;
  auto* held = new CountedSession(&engine, true, nullptr);  // locked from the start
  auto* other = new CountedSession(&engine, false, nullptr);
  // The lock does not nest: this same thread created the session locked, and still cannot take it
  // again. When the attempts run out TryLockSession returns false, whereas LockSession raises
  // error 506.
  EXPECT_FALSE(held->TryLockSession(3, 0));
  const EQLXException e = RaisedEngineError([&] { held->LockSession(2, 0); });
  EXPECT_EQ(e.ErrorCode(), 506);
  EXPECT_EQ(e.ErrorMsg(), "Cannot lock the session manager (ID: 1)");
  EXPECT_TRUE(other->TryLockSession(1, 0));  // locks are per session
  // Releases the lock taken in the constructor. The next line takes it again, and that second hold
  // is what the waiting thread runs into.
  held->UnlockSession();
  EXPECT_TRUE(held->TryLockSession(1, 0));

  // A lock held by one thread is taken by another once released.
  std::atomic<bool> locked{false};
  std::thread waiter([&] {
    // With unlimited attempts the thread never gives up, so the lock must be released before the
    // join below or the test would hang.
    held->LockSession(TQLXReadWriteSection::kUnlimitedAttempts, 1);
    locked = true;
    held->UnlockSession();
  });
  // Gives the thread time to reach the lock. If it is slow to start, the check after this still
  // passes, so a loaded machine cannot make the test fail.
  platform::Sleep(20);
  EXPECT_FALSE(locked);
  held->UnlockSession();
  waiter.join();
  EXPECT_TRUE(locked);
}

TEST(EngineManager, FileManagerChoice) {
  TQLXEngineManager engine;
  TQLXFileManager* const first = &engine.MemoryFileManager();
  TQLXFileManager* const second = &engine.SecondMemoryFileManager();
  TQLXFileManager* const normal = &engine.OSFileManager();
  TQLXFileManager* const large = &engine.LargeOSFileManager();
  struct Case {
    const char* name;
    bool inMemory;
    bool largeFiles;
    TQLXFileManager* expected;
  };
  // The in-memory flag wins over the name, so an in-memory "Configuration" gets the first manager.
  // Next come the two reserved names, matched whole and ignoring case, so "Configurations" is an
  // ordinary database. The large-file flag matters only for what is left, the databases on disk.
  const Case cases[] = {
      {"Configuration", false, false, second},
      {"configuration", false, true, second},
      {"__Cursor__Cache", false, false, second},
      {"__CURSOR__CACHE", false, true, second},
      {"Sales", true, false, first},
      {"Configuration", true, true, first},
      {"Sales", false, false, normal},
      {"Sales", false, true, large},
      {"Configurations", false, false, normal},
  };
  for (const Case& c : cases) {
    TQLXDatabaseContainer database(nullptr);
    database.SetName(c.name);
    database.SetInMemory(c.inMemory);
    EXPECT_EQ(engine.GetDatabaseFileManager(database.Storage(), c.largeFiles), c.expected)
        << c.name << " " << c.inMemory << " " << c.largeFiles;
  }
  EXPECT_EQ(engine.GetFileManager(true, true), second);
  EXPECT_EQ(engine.GetFileManager(false, false), normal);
  EXPECT_EQ(engine.GetFileManager(false, true), large);
  // Null storage is accepted and leaves the large-file flag to decide alone.
  EXPECT_EQ(engine.GetOSFileManager(nullptr, true), large);
  EXPECT_EQ(engine.GetOSFileManager(nullptr, false), normal);

  EXPECT_EQ(normal->GetMaxFileSize(), 4000000000LL);
  EXPECT_EQ(normal->GetMaxRowsFileSize(), 4000000000LL);
  EXPECT_EQ(large->GetMaxFileSize(), 1000000000000LL);
  // For large files the rows file has a lower limit of its own, 128,000,000,000 against
  // 1,000,000,000,000; for normal files the two limits are equal.
  EXPECT_EQ(large->GetMaxRowsFileSize(), 128000000000LL);
  EXPECT_FALSE(normal->GetInMemory());
  EXPECT_TRUE(second->GetInMemory());
  EXPECT_FALSE(large->GetExclusiveAccess());
  // Both managers were fetched before this change and must report it all the same, so they have to
  // look the setting up when asked and not keep a copy from their creation.
  engine.Settings().SetExclusiveFileAccess(true);
  EXPECT_TRUE(normal->GetExclusiveAccess());
  EXPECT_TRUE(large->GetExclusiveAccess());
}

TEST(EngineManager, DiskManagersComeFromTheVirtualCreators) {
  struct OwnManager : TQLXEngineOSFileManager {
    using TQLXEngineOSFileManager::TQLXEngineOSFileManager;
  };
  // A base constructor cannot reach an override in a derived class, so the engine must call its
  // creators only after construction for this test to pass.
  struct OwnEngine : TQLXEngineManager {
    std::unique_ptr<TQLXEngineOSFileManager> CreateOSFileManager() override {
      return std::make_unique<OwnManager>(&Environment(), this);
    }
  } engine;
  EXPECT_NE(dynamic_cast<OwnManager*>(engine.GetFileManager(false, false)), nullptr);
  // Only the normal creator is overridden, so the large manager is still the engine's own kind.
  EXPECT_NE(dynamic_cast<TQLXEngineLargeOSFileManager*>(engine.GetFileManager(false, true)),
            nullptr);
}

// The wall clock held still at a chosen instant.
class FrozenClock {
 public:
  // The hook captures this, so the clock must not be moved or copied while it is installed, and
  // the destructor takes the hook out before the object is gone.
  explicit FrozenClock(std::int64_t unixMs) : now_(unixMs) {
    platform::SetClockHook([this] { return platform::WallClock{now_.load(), 0}; });
  }
  ~FrozenClock() { platform::SetClockHook(nullptr); }
  void Advance(std::int64_t ms) { now_ += ms; }
  Int64 EngineNow() const { return CurrentTimestampValue(false).Value; }

 private:
  // Atomic because the hook may be called from another thread while a test advances the time.
  std::atomic<std::int64_t> now_;
};

TEST(EngineManager, TimestampsAreStrictlyIncreasing) {
  // Made before the engine, so that the time the engine takes as its starting point is the frozen
  // one.
  FrozenClock clock(1'700'000'000'000);
  TQLXEngineManager engine;
  const Int64 now = clock.EngineNow();
  // The manager starts at the current time, so even its first stamp is above it.
  EXPECT_EQ(engine.NextTimestamp().Value, now + 1);
  // The clock has not moved, so the stamp comes from the last one plus 1. After the advance by 10
  // the clock is ahead of the last stamp (now + 2) and its own value, now + 10, is used.
  EXPECT_EQ(engine.NextTimestamp().Value, now + 2);
  clock.Advance(10);
  EXPECT_EQ(engine.NextTimestamp().Value, now + 10);
  // Moves the last stamp an hour ahead of the clock. Following stamps count on from there, one by
  // one, until the clock catches up.
  engine.AdvanceTimestamp(Timestamp(now + 3'600'000));
  EXPECT_EQ(engine.NextTimestamp().Value, now + 3'600'001);
  engine.AdvanceTimestamp(Timestamp(now));  // never backwards
  EXPECT_EQ(engine.NextTimestamp().Value, now + 3'600'002);
}

TEST(EngineManager, TimestampsAreUniqueAcrossThreads) {
  TQLXEngineManager engine;
  constexpr int kThreads = 4;
  constexpr int kCalls = 20000;
  // Sized before the threads start and never resized, so each thread can fill its own inner vector
  // without a lock.
  std::vector<std::vector<Int64>> stamps(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      stamps[t].reserve(kCalls);
      for (int i = 0; i < kCalls; ++i) stamps[t].push_back(engine.NextTimestamp().Value);
    });
  for (auto& thread : threads) thread.join();
  std::set<Int64> all;
  for (const auto& mine : stamps) {
    // is_sorted lets equal neighbours pass; duplicates, within a thread or between threads, show
    // up in the size of the set, which must be 4 * 20000 = 80000.
    EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()));
    all.insert(mine.begin(), mine.end());
  }
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kCalls));
}

TEST(EngineManager, VersionConstantsAndModuleVersionTexts) {
  EXPECT_EQ(TQLXEngineManager::Version(), 22400);
  EXPECT_EQ(TQLXEngineManager::Build(), 2);
  EXPECT_EQ(TQLXEngineManager::MetadataVersion(), 20500);
  const TQLXVersionInfo info("/usr/lib/libsomething.so");
  // The path is kept as given even though every text read for the module comes back empty.
  EXPECT_EQ(info.FileName(), "/usr/lib/libsomething.so");
  for (const std::string* text :
       {&info.FileDescription(), &info.FileVersion(), &info.OriginalFileName(), &info.CompanyName(),
        &info.ProductName(), &info.ProductVersion(), &info.InternalName(), &info.LegalCopyright()})
    EXPECT_EQ(*text, "");
}

// ---------------------------------------------------------------------------
// Settings

TEST(EngineSettings, Defaults) {
  // Settings without an engine have no running state to guard, so the tests can change them at
  // will.
  TQLXEngineManagerSettings s(nullptr);
  EXPECT_EQ(s.CharacterSet(), 0);
  EXPECT_TRUE(s.StandardNullBehavior());
  EXPECT_FALSE(s.LargeFileSupport());
  EXPECT_FALSE(s.ExclusiveFileAccess());
  EXPECT_EQ(s.Signature().size(), 13u);
  EXPECT_EQ(s.EncryptionPassword(), "quartzmelon");
  EXPECT_EQ(s.ServerEncryptionPassword(), "quartzmelon");
  EXPECT_EQ(s.DefaultAdministratorPassword(), "WrenHollow");
  EXPECT_EQ(s.Signature(), TQLXEngineManagerSettings::DefaultSignature());
  EXPECT_EQ(s.EncryptionPassword(), TQLXEngineManagerSettings::DefaultEncryptionPassword());
  EXPECT_FALSE(s.ConfigMemory());
  EXPECT_FALSE(s.SessionPrivateConfig());
  EXPECT_EQ(s.ConfigPath(), "");
  EXPECT_EQ(s.MaxLogFileSize(), 1048576);
  EXPECT_EQ(s.LogCategories(), 7);
  // Compared as one list in a fixed order, so two extensions exchanged by mistake fail as surely
  // as a wrong one.
  const std::vector<std::string> names = {s.ConfigName(),         s.ConfigExtension(),
                                          s.LockExtension(),      s.LogExtension(),
                                          s.CatalogName(),        s.CatalogExtension(),
                                          s.TableExtension(),     s.TableIndexExtension(),
                                          s.TableBlobExtension(), s.TablePublishExtension(),
                                          s.OldExtension(),       s.BackupExtension(),
                                          s.UpdateExtension()};
  EXPECT_EQ(names, (std::vector<std::string>{"QLXConfig", ".QLXCfg", ".QLXLck", ".QLXLog",
                                             "QLXDatabase", ".QLXCat", ".QLXTbl", ".QLXIdx",
                                             ".QLXBlb", ".QLXPbl", ".Old", ".QLXBkp", ".QLXUpd"}));
  EXPECT_FALSE(s.ShowUserPasswords());
  EXPECT_TRUE(s.ShowDatabaseCatalogInfo());
  EXPECT_FALSE(s.CacheModules());

  // Character set 0 digests the single-byte text, so the expected value is built with
  // DigestAnsiString. The two signature digests agree only as long as the signature is the
  // built-in one.
  TQLXDigest password;
  password.DigestAnsiString("quartzmelon");
  EXPECT_TRUE(s.EncryptionPasswordDigest().IsEqual(password));
  EXPECT_TRUE(s.ServerEncryptionPasswordDigest().IsEqual(password));
  EXPECT_TRUE(s.BuiltInSignatureDigest().IsEqual(s.SignatureDigest()));
}

TEST(EngineSettings, MaxLogFileSizeHasAFloor) {
  TQLXEngineManagerSettings s(nullptr);
  // Values below 262144 are raised to it without an error, negative ones included; 262143 and
  // 262144 test both sides of the limit, and larger values are stored as given.
  const std::pair<Int32, Int32> cases[] = {
      {1000, 262144}, {262144, 262144}, {262143, 262144}, {-5, 262144}, {5000000, 5000000}};
  for (const auto& [given, stored] : cases) {
    s.SetMaxLogFileSize(given);
    EXPECT_EQ(s.MaxLogFileSize(), stored) << given;
  }
}

TEST(EngineSettings, ChangesOnlyWhileStopped) {
  TQLXEngineManager engine;
  TQLXEngineManagerSettings& s = engine.Settings();
  engine.Start();
  // Equal values change nothing and raise nothing: names ignoring case and
  // trailing blanks, secrets exactly.
  s.SetConfigName("qlxconfig");
  s.SetTableExtension(".qlxtbl  ");
  s.SetEncryptionPassword("quartzmelon");
  s.SetDefaultAdministratorPassword("WrenHollow");
  s.SetMaxLogFileSize(1048576);
  s.SetShowUserPasswords(false);
  // While running, this is the private folder's real path; setting it again, or setting the empty
  // path that stands for the default, counts as no change.
  s.SetTempTablesPath(s.TempTablesPath());
  s.SetTempTablesPath("");
  EXPECT_EQ(s.ConfigName(), "QLXConfig");

  // Each entry is a real change. The two passwords differ from the current ones only in case,
  // which would count as equal for a name, and the log size of 1000 would be stored as 262144, not
  // the current 1048576.
  const std::vector<std::function<void()>> changes = {
      [&] { s.SetConfigName("Other"); },
      [&] { s.SetEncryptionPassword("QuartzMelon"); },
      [&] { s.SetDefaultAdministratorPassword("wrenhollow"); },
      [&] { s.SetSignature(s.Signature() + "x"); },
      [&] { s.SetCharacterSet(1); },
      [&] { s.SetMaxLogFileSize(1000); },
      [&] { s.SetShowUserPasswords(true); },
      [&] { s.SetTempTablesPath("/var/tmp/"); },
      [&] { s.SetLogCategories(1); },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    const EQLXException e = RaisedEngineError(changes[i]);
    EXPECT_EQ(e.ErrorCode(), 408) << i;
    EXPECT_EQ(e.ErrorMsg(), kModify408) << i;
  }
  s.Assign(nullptr);  // nothing to copy, nothing raised
  TQLXEngineManagerSettings other(nullptr);
  // Assign is refused outright while the engine runs, although other holds nothing but defaults;
  // unlike the single setters it does not let equal values through.
  EXPECT_EQ(RaisedEngineError([&] { s.Assign(&other); }).ErrorMsg(), kModify408);
  // A refused change must leave the old value in place, so the setters have to check before they
  // store.
  EXPECT_EQ(s.ConfigName(), "QLXConfig");
  EXPECT_EQ(s.EncryptionPassword(), "quartzmelon");
  EXPECT_EQ(s.DefaultAdministratorPassword(), "WrenHollow");
  EXPECT_EQ(s.CharacterSet(), 0);
  EXPECT_EQ(s.MaxLogFileSize(), 1048576);

  engine.Stop();
  s.SetConfigName("Other");
  EXPECT_EQ(s.ConfigName(), "Other");
  s.SetDefaultAdministratorPassword("wrenhollow");  // compared exactly: a change
  EXPECT_EQ(s.DefaultAdministratorPassword(), "wrenhollow");
}

TEST(EngineSettings, SignatureDigestsFollowTheCharacterSet) {
  TQLXEngineManagerSettings s(nullptr);
  const std::string builtIn = s.Signature();
  s.SetSignature("Caf\xE9 Ltd");  // a Windows-1252 e acute
  auto ansi = [](const std::string& text) {
    TQLXDigest d;
    d.DigestAnsiString(text);
    return d;
  };
  // Builds the two-byte form of the same text. The conversion always reads the bytes under
  // character set 0, the one the literals here are written in.
  auto wide = [](const std::string& text) {
    TQLXDigest d;
    d.DigestWideString(AnsiToWideText(text, 0));
    return d;
  };
  const std::string custom = s.Signature();
  EXPECT_TRUE(s.SignatureMatches(ansi(custom)));
  EXPECT_TRUE(s.SignatureMatches(ansi(builtIn)));  // files of the built-in signature stay readable
  EXPECT_FALSE(s.SignatureMatches(wide(custom)));
  EXPECT_FALSE(s.SignatureMatches(ansi("Cafe Ltd")));

  // Must redo every digest from the stored text, the built-in signature's included: from here on
  // the wide forms match and the single-byte forms that matched above do not.
  s.SetCharacterSet(1);
  EXPECT_TRUE(s.SignatureMatches(wide(custom)));
  EXPECT_TRUE(s.SignatureMatches(wide(builtIn)));
  EXPECT_FALSE(s.SignatureMatches(ansi(custom)));
  EXPECT_FALSE(s.SignatureMatches(ansi(builtIn)));
  EXPECT_TRUE(s.EncryptionPasswordDigest().IsEqual(wide("quartzmelon")));
  EXPECT_TRUE(s.ServerEncryptionPasswordDigest().IsEqual(wide("quartzmelon")));
  // Later changes digest in the current form too.
  s.SetEncryptionPassword("secret");
  EXPECT_TRUE(s.EncryptionPasswordDigest().IsEqual(wide("secret")));
}

TEST(EngineSettings, AssignCopiesEverySettingAndDigest) {
  TQLXEngineManagerSettings source(nullptr);
  source.SetCharacterSet(1);
  source.SetSignature("Mine");
  source.SetEncryptionPassword("pw");
  source.SetDefaultAdministratorPassword("Admin1");
  source.SetConfigPath("/data/config/");
  source.SetMaxLogFileSize(300000);
  source.SetTempTablesPath("/data/tmp/");
  source.SetShowUserPasswords(true);
  source.SetLogCategories(4);
  TQLXEngineManager engine;  // stopped: its settings accept the copy
  TQLXEngineManagerSettings& copy = engine.Settings();
  copy.Assign(&source);
  copy.SetSessionPrivateConfig(true);
  EXPECT_EQ(copy.CharacterSet(), 1);
  EXPECT_EQ(copy.Signature(), "Mine");
  EXPECT_EQ(copy.EncryptionPassword(), "pw");
  EXPECT_EQ(copy.DefaultAdministratorPassword(), "Admin1");
  EXPECT_EQ(copy.ConfigPath(), "/data/config/");
  EXPECT_EQ(copy.MaxLogFileSize(), 300000);
  EXPECT_EQ(copy.TempTablesPath(), "/data/tmp/");
  // A copied path counts as a chosen one, so a start would use it and not make a private folder.
  EXPECT_FALSE(copy.TempTablesPathIsDefault());
  EXPECT_TRUE(copy.ShowUserPasswords());
  EXPECT_EQ(copy.LogCategories(), 4);
  // Equal texts are not enough: the digests must also be in the wide form that character set 1
  // gave the source.
  EXPECT_TRUE(copy.SignatureDigest().IsEqual(source.SignatureDigest()));
  EXPECT_TRUE(copy.BuiltInSignatureDigest().IsEqual(source.BuiltInSignatureDigest()));
  EXPECT_TRUE(copy.EncryptionPasswordDigest().IsEqual(source.EncryptionPasswordDigest()));
  EXPECT_EQ(copy.EngineManager(), &engine);  // the link is not copied
  copy.Assign(nullptr);                      // nothing
  EXPECT_EQ(copy.Signature(), "Mine");
}

}  // namespace
}  // namespace qlx
