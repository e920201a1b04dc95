// The reference-counted open and close of schema-object managers, the locks
// they take on their catalog objects, and the registry that finds them.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fake_dbhost.h"
#include "qlxmemfilemgr.h"
#include "qlxos.h"
#include "qlxschemaobjmgr.h"
#include "qlxtable.h"
#include "table_test_support.h"

namespace qlx {
namespace {

using K = TQLXConfigLockType;
using testing::ErrorOf;
using testing::FakeDbHost;

// Records every slot call in order; a slot named in failIn throws 100.
class StepManager : public TQLXSchemaObjectManager {
 public:
  using TQLXSchemaObjectManager::TQLXSchemaObjectManager;
  // The counter is shared, not owned, so a test can still read it once the manager itself is gone.
  ~StepManager() override { ++*destroyed; }

  bool CanKeepOpen() override { return keepOpen; }
  // The step is recorded, and may throw, before the hook runs, so a manager told to fail in DoOpen
  // never reaches onDoOpen.
  void DoOpen() override { Step("DoOpen"); if (onDoOpen) onDoOpen(); }
  void DoReopen() override { Step("DoReopen"); }
  void OpenDependents() override { Step("OpenDependents"); }
  void Prepare() override { Step("Prepare"); }
  void Unprepare() override { Step("Unprepare"); }
  void CloseDependents() override { Step("CloseDependents"); }
  void DoClose() override { Step("DoClose"); }

  Int32 Count(const std::string& step) const {
    Int32 n = 0;
    for (const std::string& s : steps) n += s == step ? 1 : 0;
    return n;
  }

  bool keepOpen = false;
  // Compared with the whole step name, and read at each call, so a test can set it after a good
  // open to make only the close fail.
  std::string failIn;
  std::vector<std::string> steps;
  std::function<void()> onDoOpen;
  std::shared_ptr<Int32> destroyed = std::make_shared<Int32>(0);

 private:
  // The name is pushed before the throw, so a failed step still shows in the record: failing in
  // "Prepare" leaves DoOpen, Prepare and then whatever the clean-up calls.
  void Step(const std::string& name) {
    steps.push_back(name);
    if (name == failIn) throw EQLXException(100, name + " failed");
  }
};

// A registry that builds StepManager objects. Its settings are copied into a manager at creation,
// so changing keepOpen here later does not reach managers that already exist.
class StepManagers : public TQLXSchemaObjectManagers {
 public:
  using TQLXSchemaObjectManagers::TQLXSchemaObjectManagers;
  std::unique_ptr<TQLXSchemaObjectManager> CreateManager(
      TQLXPrivilegedSchemaObject& object) override {
    auto manager = std::make_unique<StepManager>(Host(), object);
    manager->keepOpen = keepOpen;
    manager->destroyed = destroyed;
    // Runs last, so a test can override the copied settings, and before the manager is handed
    // over, so failIn is in place for the very first DoOpen.
    if (onCreate) onCreate(*manager);
    return manager;
  }
  bool keepOpen = false;
  std::shared_ptr<Int32> destroyed = std::make_shared<Int32>(0);
  std::function<void(StepManager&)> onCreate;
};

// One session of a database: its own catalog (and so its own lock bits)
// with table "T", its host on the shared lock file.
struct Session {
  explicit Session(TQLXFileManager& files) : host(tree.catalog, &files) {
    table = tree.AddTable("T");
    host.systemUser = tree.root.SystemUser();
  }
  // The member order matters: host is built from tree.catalog and registry from host. Destruction
  // runs backwards, so the managers go while their host and catalog objects still exist.
  table_test::CatalogTree tree;
  FakeDbHost host;
  TQLXBaseTable* table = nullptr;
  StepManagers registry{host};

  // The downcast holds because CreateManager of this registry returns nothing but StepManager
  // objects.
  StepManager& Manager() { return static_cast<StepManager&>(registry.GetManager(*table)); }
  StepManager& Open(K kind = K::Shared) {
    return static_cast<StepManager&>(registry.OpenManager(*table, kind));
  }
};

class SchemaObjectManagerTest : public ::testing::Test {
 protected:
  // Waits made through the platform's sleep hook take no real time. The hook is not part of the
  // fixture, so TearDown has to take it out again.
  void SetUp() override { platform::SetSleepHook([](std::uint32_t) {}); }
  void TearDown() override { platform::SetSleepHook(nullptr); }

  // Whether another session can take kind on T right now.
  bool OtherCanLock(K kind) {
    // A fresh session has its own catalog object for T, so the answer comes from the lock file
    // both share and not from the lock bits of s.
    Session other(files);
    StepManager& manager = other.Manager();
    const auto [code, text] = ErrorOf([&] { manager.LockObject(kind); });
    // Only a lock that was really taken is given back, which leaves the lock file as the probe
    // found it.
    if (code == 0) manager.UnlockObject(kind);
    return code == 0;
  }

  // Declared before s, which keeps a pointer to it, so that it is destroyed after s.
  TQLXMemoryFileManager files{nullptr};
  Session s{files};
};

TEST_F(SchemaObjectManagerTest, OpensOnceAndClosesAtTheLastHolder) {
  StepManager& m = s.Open();
  s.Open();
  // The second open adds only OpenDependents: dependents are opened once per holder, the table
  // itself once.
  EXPECT_EQ(m.steps, (std::vector<std::string>{"DoOpen", "Prepare", "OpenDependents",
                                               "OpenDependents"}));
  EXPECT_EQ(m.OpenCount(), 2);
  EXPECT_EQ(m.DependentsCount(), 2);
  EXPECT_TRUE(s.table->HoldsLock(K::Shared));

  // The count goes from 2 to 1, which closes one round of dependents but leaves the table open and
  // prepared.
  m.Close(false, true, true);
  EXPECT_TRUE(m.IsOpen());
  EXPECT_EQ(m.Count("Unprepare"), 0);
  m.Close(false, true, true);
  EXPECT_FALSE(m.IsOpen());
  EXPECT_FALSE(m.Prepared());
  EXPECT_EQ(m.Count("CloseDependents"), 2);
  EXPECT_EQ(m.Count("DoClose"), 1);
  EXPECT_FALSE(s.table->HoldsLock(K::Shared));
  EXPECT_TRUE(OtherCanLock(K::Exclusive));
}

TEST_F(SchemaObjectManagerTest, KeptOpenManagerRevalidatesInsteadOfReopening) {
  // Must come before the first open, which creates the manager and copies the flag.
  s.registry.keepOpen = true;
  StepManager& m = s.Open();
  m.Close(false, true, true);
  // Count 0 but kept open: files and open lock stay, the expressions go.
  EXPECT_TRUE(m.IsOpen());
  EXPECT_EQ(m.Count("DoClose"), 0);
  EXPECT_EQ(m.Count("Unprepare"), 1);
  EXPECT_TRUE(s.table->HoldsLock(K::Shared));

  s.Open();
  EXPECT_EQ(m.Count("DoOpen"), 1);
  EXPECT_EQ(m.Count("DoReopen"), 1);
  // Prepare ran at the first open and again here, because the close in between unprepared the
  // manager.
  EXPECT_EQ(m.Count("Prepare"), 2);
  m.Close(false, true, true);

  // In a transaction the files are the transaction's: no revalidation.
  s.table->SetTransactionActive();
  s.Open();
  EXPECT_EQ(m.Count("DoReopen"), 1);
  s.table->ClearTransactionActive();
  m.Close(false, true, true);

  s.registry.CloseAll();
  EXPECT_FALSE(m.IsOpen());
  EXPECT_FALSE(s.table->HoldsLock(K::Shared));
}

TEST_F(SchemaObjectManagerTest, ForcedCloseClosesWithHolders) {
  StepManager& m = s.Open();
  s.Open();
  // One forced close takes the count from 2 straight to 0, so the second holder has no close left
  // to make.
  m.Close(true, false, true);
  EXPECT_FALSE(m.IsOpen());
  EXPECT_EQ(m.OpenCount(), 0);
  EXPECT_EQ(m.Count("DoClose"), 1);
  EXPECT_FALSE(s.table->HoldsLock(K::Shared));
}

TEST_F(SchemaObjectManagerTest, ExclusiveOpenOfAKeptOpenTableGivesUpItsSharedLockFirst) {
  s.registry.keepOpen = true;
  StepManager& m = s.Open();
  m.Close(false, true, true);
  ASSERT_TRUE(s.table->HoldsLock(K::Shared));
  // True means this call took the lock. With no holder left, the Shared lock belonged only to the
  // kept-open state and could be dropped.
  EXPECT_TRUE(m.LockObject(K::Exclusive));
  EXPECT_TRUE(s.table->HoldsLock(K::Exclusive));
  EXPECT_FALSE(s.table->HoldsLock(K::Shared));
  EXPECT_FALSE(OtherCanLock(K::Shared));
  // Reopened exclusively, the table is no longer kept open.
  s.Open(K::None);
  EXPECT_FALSE(m.KeepOpen());
  // With keep-open off, count 0 is a real close, and it also releases the Exclusive lock that
  // LockObject took before the open.
  m.Close(false, true, true);
  EXPECT_FALSE(s.table->HoldsLock(K::Exclusive));
  EXPECT_TRUE(OtherCanLock(K::Exclusive));
}

TEST_F(SchemaObjectManagerTest, FailedOpenLeavesNothingBehind) {
  for (const std::string step : {"DoOpen", "Prepare", "OpenDependents"}) {
    SCOPED_TRACE(step);
    // Each pass gets a new manager, since the failed open of the pass before removed the last one;
    // the hook arms it before its DoOpen.
    s.registry.onCreate = [&](StepManager& m) { m.failIn = step; };
    const Int32 destroyedBefore = *s.registry.destroyed;
    EXPECT_EQ(ErrorOf([&] { s.Open(); }).first, 100);
    // The manager nobody held is gone, its lock released, its handle cleared.
    EXPECT_EQ(s.registry.Count(), 0);
    EXPECT_EQ(*s.registry.destroyed, destroyedBefore + 1);
    EXPECT_EQ(s.table->ManagerHandle(), 0);
    EXPECT_FALSE(s.table->HoldsLock(K::Shared));
  }
  // A failed prepare is undone by Unprepare and then DoClose.
  s.registry.onCreate = nullptr;
  // Opened directly and not through OpenManager, the manager survives its failed open, so its
  // steps can be read afterwards.
  StepManager& m = s.Manager();
  m.failIn = "Prepare";
  EXPECT_EQ(ErrorOf([&] { m.Open(false); }).first, 100);
  EXPECT_EQ(m.steps, (std::vector<std::string>{"DoOpen", "Prepare", "Unprepare", "DoClose"}));
  EXPECT_FALSE(m.IsOpen());
  EXPECT_FALSE(m.Prepared());
}

TEST_F(SchemaObjectManagerTest, FailedDoCloseStillClosesAndReleasesTheLock) {
  StepManager& m = s.Open();
  m.failIn = "DoClose";
  // The error reaches the caller, but the count, the open state and the lock end as after a good
  // close, so no second close is needed.
  EXPECT_EQ(ErrorOf([&] { m.Close(false, true, true); }).first, 100);
  EXPECT_FALSE(m.IsOpen());
  EXPECT_EQ(m.OpenCount(), 0);
  EXPECT_FALSE(s.table->HoldsLock(K::Shared));
}

TEST_F(SchemaObjectManagerTest, OpenFromInsideItsOwnOpenOnlyCounts) {
  // A dependent that opens this table again (a foreign key back to it).
  s.registry.onCreate = [&](StepManager& m) {
    // The inner open reaches the same manager in the middle of its DoOpen. It must not run DoOpen
    // again, or this hook would call itself without end.
    m.onDoOpen = [&] { s.registry.OpenManager(*s.table, K::Shared); };
  };
  StepManager& m = s.Open();
  EXPECT_EQ(m.Count("DoOpen"), 1);
  EXPECT_EQ(m.OpenCount(), 1);  // the inner Open ran before the table was open
  // The count is 1, so a single close is enough.
  m.Close(false, true, true);
  EXPECT_FALSE(m.IsOpen());
}

TEST_F(SchemaObjectManagerTest, RegistryKeepsOneManagerPerObject) {
  StepManager& a = s.Manager();
  EXPECT_EQ(&s.Manager(), &a);
  EXPECT_EQ(s.table->ManagerHandle(), a.Handle());
  TQLXBaseTable* other = s.tree.AddTable("U");
  StepManager& b = static_cast<StepManager&>(s.registry.GetManager(*other));
  EXPECT_NE(&a, &b);

  std::vector<TQLXSchemaObjectManager*> walked;
  // The walk starts at 0; NextManager moves the position on and returns false when no manager is
  // left.
  Int32 position = 0;
  TQLXSchemaObjectManager* manager = nullptr;
  while (s.registry.NextManager(position, manager)) walked.push_back(manager);
  EXPECT_EQ(walked, (std::vector<TQLXSchemaObjectManager*>{&a, &b}));

  s.Open();
  // Release does not wait for holders: the open manager is destroyed and its lock released. The
  // reference a dangles from here on, so the checks go through the table and the registry.
  s.registry.ReleaseManager(*s.table);
  EXPECT_EQ(s.table->ManagerHandle(), 0);
  EXPECT_EQ(*s.registry.destroyed, 1);
  EXPECT_FALSE(s.table->HoldsLock(K::Shared));
  s.registry.ReleaseManager(*s.table);  // nothing left: no effect
  EXPECT_EQ(s.registry.Count(), 1);
}

TEST_F(SchemaObjectManagerTest, CloseUnheldClosesOnlyUnheldManagersNoLongerKeptOpen) {
  s.registry.keepOpen = true;
  StepManager& held = s.Open();
  auto& kept = static_cast<StepManager&>(s.registry.OpenManager(*s.tree.AddTable("U"), K::Shared));
  auto& ended = static_cast<StepManager&>(s.registry.OpenManager(*s.tree.AddTable("V"), K::Shared));
  kept.Close(false, true, true);
  ended.Close(false, true, true);
  ended.SetKeepOpen(false);  // as the end of a table transaction puts it back
  // Without keep-open, only its count of 1 protects this manager, which is what separates it from
  // ended, whose count is 0.
  held.SetKeepOpen(false);
  s.registry.CloseUnheld();
  EXPECT_TRUE(held.IsOpen());
  EXPECT_EQ(held.OpenCount(), 1);
  EXPECT_TRUE(kept.IsOpen());
  EXPECT_FALSE(ended.IsOpen());
  EXPECT_EQ(ended.Count("DoClose"), 1);
}

TEST_F(SchemaObjectManagerTest, ClearingTheRegistryReleasesOpenManagers) {
  s.Open();
  // The manager still has a holder here, so Clear must release the lock and reset the table's
  // handle itself.
  s.registry.Clear();
  EXPECT_EQ(s.registry.Count(), 0);
  EXPECT_EQ(s.table->ManagerHandle(), 0);
  EXPECT_FALSE(s.table->HoldsLock(K::Shared));
  EXPECT_EQ(*s.registry.destroyed, 1);
}

// The guard hands back only what its own call took; the transaction kind
// nests and is always handed back.
TEST_F(SchemaObjectManagerTest, ObjectLockGuardKeepsAnOuterHoldersLock) {
  StepManager& m = s.Manager();
  {
    TQLXObjectLock outer(m, K::Read);
    EXPECT_TRUE(outer.Taken());
    {
      // This session already holds Read, so the inner guard takes nothing and its destructor
      // leaves the outer guard's lock alone.
      TQLXObjectLock inner(m, K::Read);
      EXPECT_FALSE(inner.Taken());
    }
    EXPECT_TRUE(s.table->HoldsLock(K::Read));
  }
  EXPECT_FALSE(s.table->HoldsLock(K::Read));

  m.LockObject(K::Transaction);
  {
    // Taken is false because the lock was already held, yet the guard adds a level: 1 from
    // LockObject, 2 here, and 1 again when the block ends.
    TQLXObjectLock nested(m, K::Transaction);
    EXPECT_FALSE(nested.Taken());
    // The move passes on the duty to unlock. If both guards unlocked, the level would fall from 2
    // to 0 and the outer lock would be lost.
    TQLXObjectLock moved = std::move(nested);
  }
  EXPECT_TRUE(s.table->HoldsLock(K::Transaction));
  EXPECT_FALSE(OtherCanLock(K::Transaction));
  m.UnlockObject(K::Transaction);
  EXPECT_FALSE(s.table->HoldsLock(K::Transaction));
  EXPECT_TRUE(OtherCanLock(K::Transaction));

  // None takes no lock, so the result is false and there is nothing to hand back.
  EXPECT_FALSE(m.LockObject(K::None));
}

TEST_F(SchemaObjectManagerTest, LockHeldByAnotherSessionRaises300) {
  Session other(files);
  // This session lives to the end of the test, so its Exclusive lock is still in the shared lock
  // file when s tries to open.
  other.Open(K::Exclusive);
  const auto [code, text] = ErrorOf([&] { s.Open(K::Shared); });
  EXPECT_EQ(code, 300);
  EXPECT_EQ(s.registry.Count(), 0);
}

}  // namespace
}  // namespace qlx
