/*
 * Exercises the lock manager from byte offsets up to conflicts between two processes. Small
 * database and table classes map lock kinds to ranges, and a session bundles one set of them with
 * its own manager, so several sessions on one file manager compete like separate users. Opening a
 * manager claims a slot byte; object locks follow, with a transaction lock taken before a write
 * lock and released after it. LockObject answers true for a lock newly granted and false when
 * there was nothing to take, while a conflict raises an error. A hook records the retry waits,
 * which lets the tests count attempts without delay.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "configobj_test_support.h"
#include "child_process.h"
#include "qlxos.h"
#include "qlxerror.h"
#include "qlxlockable.h"
#include "qlxlockfile.h"
#include "qlxlockmgr.h"
#include "qlxmemfilemgr.h"
#include "qlxosfilemgr.h"

namespace qlx {
namespace {

using K = TQLXConfigLockType;
using testing::RaisedEngineError;

// Has no owner, so error texts end with its own name, as in "the database D". Its ranges depend on
// the kind alone and span the bytes of all tables for read, write and transaction.
class Database : public TQLXLockableConfigObject {
 public:
  explicit Database(const std::string& name) : TQLXLockableConfigObject(nullptr) { SetName(name); }
  std::string GetTypeName() const override { return "database"; }
  Int32 GetLockPosition(K kind) const override { return DatabaseLockSpan(kind).Position; }
  Int32 GetLockLength(K kind) const override { return DatabaseLockSpan(kind).Length; }
};

// The lock number picks the table's bytes, so two sessions must give the same table the same
// number to conflict. The owner set here supplies the "in the database D" part of error messages.
class LockTable : public TQLXLockableConfigObject {
 public:
  LockTable(Database* database, const std::string& name, Int32 lockNumber)
      : TQLXLockableConfigObject(nullptr), lockNumber_(lockNumber) {
    SetName(name);
    SetOwner(database);
  }
  std::string GetTypeName() const override { return "table"; }
  Int32 GetLockPosition(K kind) const override { return TableLockSpan(lockNumber_, kind).Position; }
  Int32 GetLockLength(K kind) const override { return TableLockSpan(lockNumber_, kind).Length; }

 private:
  Int32 lockNumber_;
};

class TestLockManager : public TQLXLockManager {
 public:
  TestLockManager(TQLXLockableConfigObject* owner, TQLXFileManager* fileManager,
                  const std::string& folder)
      : TQLXLockManager(owner, fileManager), folder_(folder) {}
  // Closing here, not later, matters: once this destructor has finished, virtual calls no longer
  // reach the overrides below and the slot and folder members are gone.
  ~TestLockManager() override { Close(); }
  // The folder is put in front as plain text, so it must be empty or end with a separator.
  std::string GetLockFileName() const override {
    return folder_ + TQLXLockManager::GetLockFileName();
  }
  Int32 GetSessionSlot() const override { return slot; }
  void SetSessionSlot(Int32 value) override { slot = value; }
  // 0 means no slot has been chosen. A test may set a number before Open to ask for that slot, and
  // the number stays after Close.
  Int32 slot = 0;

 private:
  std::string folder_;
};

// One session's view of a database: its own copies of the objects and its
// own lock manager on the database's lock file.
struct Session {
  Session(TQLXFileManager* fileManager, const std::string& folder = "")
      : manager(&db, fileManager, folder) {}
  // The order of these members matters. The tables and the manager are given the address of db, so
  // db comes first; the manager comes last and is therefore destroyed first, closing while the
  // objects it refers to still exist.
  Database db{"D"};
  LockTable t1{&db, "T1", 1};
  LockTable t2{&db, "T2", 2};
  TestLockManager manager;

  // A name other than "db" or "t1" yields the second table, so a misspelt name is not reported.
  TQLXLockableConfigObject* Object(const std::string& name) {
    if (name == "db") return &db;
    if (name == "t1") return &t1;
    return &t2;
  }
};

// Every wait of the retry loops is recorded instead of slept.
class LockManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hook captures this fixture, so TearDown has to remove it before the fixture is
    // destroyed; a later sleep would otherwise write into a dead vector.
    platform::SetSleepHook([this](std::uint32_t ms) { sleeps.push_back(ms); });
  }
  void TearDown() override { platform::SetSleepHook(nullptr); }
  // The Int64 start value makes the sum run in 64 bits; a plain 0 would add up in int.
  Int64 Waited() const { return std::accumulate(sleeps.begin(), sleeps.end(), Int64{0}); }

  std::vector<std::uint32_t> sleeps;
  // Sessions built on this one manager see the same lock file. Each test gets a new fixture, so no
  // lock or slot carries over from another test.
  TQLXMemoryFileManager files{nullptr};
};

// ---------------------------------------------------------------------------
// Layout

TEST(LockFile, OffsetsMatchTheLayout) {
  // Lock numbers count from 1, and a numbered object normally owns 4096 bytes. Table 5 exclusive
  // starts at 4096 * 5 + 8193 = 28673, which is four blocks after table 1 at 0x3001 = 12289.
  // Transaction locks on tables differ: they take a single byte each, so table 5 has 16789504 + 5
  // = 16789509. A span of {0, 0} means that the kind has no range.
  const struct {
    const char* what;
    TQLXLockSpan span;
    Int32 position, length;
  } rows[] = {
      {"configuration read", ConfigLockSpan(K::Read), 0x1001, 0x1000},
      {"configuration write", ConfigLockSpan(K::Write), 0x1001, 0x1000},
      {"configuration transaction", ConfigLockSpan(K::Transaction), 0x1000, 1},
      {"configuration shared", ConfigLockSpan(K::Shared), 0, 0},
      {"log read", LogLockSpan(K::Read), 0x2002, 0x1000},
      {"log transaction", LogLockSpan(K::Transaction), 0x2001, 1},
      {"log exclusive", LogLockSpan(K::Exclusive), 0, 0},
      {"user 1 shared", UserLockSpan(1, K::Shared), 12290, 4096},
      {"user 4096 exclusive", UserLockSpan(4096, K::Exclusive), 0x3002 + 4095 * 0x1000, 4096},
      {"user 1 read", UserLockSpan(1, K::Read), 0, 0},
      {"job 7", JobLockSpan(7, K::Shared), 4096 * 7 + 16785410, 4096},
      {"store 1", StoreLockSpan(1, K::Exclusive), 0x2003002, 4096},
      {"store 3", StoreLockSpan(3, K::Shared), 4096 * 3 + 33562626, 4096},
      {"module 2", ModuleLockSpan(2, K::Exclusive), 4096 * 2 + 50339842, 4096},
      {"module 2 transaction", ModuleLockSpan(2, K::Transaction), 0, 0},
      {"database shared", DatabaseLockSpan(K::Shared), 0x1000, 0x1000},
      {"database exclusive", DatabaseLockSpan(K::Exclusive), 0x1000, 0x1000},
      {"database read", DatabaseLockSpan(K::Read), 16793601, 16777216},
      {"database write", DatabaseLockSpan(K::Write), 0x1004001, 0x1000000},
      {"database transaction", DatabaseLockSpan(K::Transaction), 16789505, 4096},
      {"catalog transaction", CatalogLockSpan(K::Transaction), 8192, 1},
      {"catalog write", CatalogLockSpan(K::Write), 8193, 4096},
      {"catalog shared", CatalogLockSpan(K::Shared), 0, 0},
      {"table 1 shared", TableLockSpan(1, K::Shared), 0x3001, 4096},
      {"table 5 exclusive", TableLockSpan(5, K::Exclusive), 4096 * 5 + 8193, 4096},
      {"table 5 transaction", TableLockSpan(5, K::Transaction), 5 + 16789504, 1},
      {"table 4096 transaction", TableLockSpan(4096, K::Transaction), 0x1004000, 1},
      {"table 5 read", TableLockSpan(5, K::Read), 4096 * 5 + 16789505, 4096},
      {"table 1 write", TableLockSpan(1, K::Write), 0x1004001, 4096},
      {"routine 1", RoutineLockSpan(1, K::Exclusive), 0x2004001, 4096},
      {"routine 9", RoutineLockSpan(9, K::Shared), 4096 * 9 + 33566721, 4096},
      {"routine 1 read", RoutineLockSpan(1, K::Read), 0, 0},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.span.Position, row.position) << row.what;
    EXPECT_EQ(row.span.Length, row.length) << row.what;
  }

  // Each kind's region for lock numbers 1 to 4096 ends where the next begins.
  auto end = [](TQLXLockSpan span) { return span.Position + span.Length; };
  // The first four checks chain the configuration ranges and the rest the database ranges. The two
  // layouts reuse the same offsets, for example 0x1000, so they are compared only within
  // themselves. For the log, 0x2002 + 0x1000 = 0x3002 = 12290, the start of user 1. A gap or an
  // overlap after changing a base offset fails here.
  EXPECT_EQ(end(LogLockSpan(K::Read)), UserLockSpan(1, K::Shared).Position);
  EXPECT_EQ(end(UserLockSpan(4096, K::Shared)), JobLockSpan(1, K::Shared).Position);
  EXPECT_EQ(end(JobLockSpan(4096, K::Shared)), StoreLockSpan(1, K::Shared).Position);
  EXPECT_EQ(end(StoreLockSpan(4096, K::Shared)), ModuleLockSpan(1, K::Shared).Position);
  EXPECT_EQ(end(CatalogLockSpan(K::Read)), TableLockSpan(1, K::Shared).Position);
  EXPECT_EQ(end(TableLockSpan(4096, K::Shared)), TableLockSpan(1, K::Transaction).Position);
  EXPECT_EQ(end(TableLockSpan(4096, K::Transaction)), TableLockSpan(1, K::Read).Position);
  EXPECT_EQ(end(TableLockSpan(4096, K::Read)), RoutineLockSpan(1, K::Shared).Position);
  // The database-wide ranges cover exactly every table's bytes.
  EXPECT_EQ(DatabaseLockSpan(K::Transaction).Position, TableLockSpan(1, K::Transaction).Position);
  // The transaction range starts at 16789505 and is 4096 bytes long, so it ends at 16793601, one
  // past the byte of table 4096.
  EXPECT_EQ(end(DatabaseLockSpan(K::Transaction)), end(TableLockSpan(4096, K::Transaction)));
  EXPECT_EQ(DatabaseLockSpan(K::Write).Position, TableLockSpan(1, K::Write).Position);
  EXPECT_EQ(end(DatabaseLockSpan(K::Write)), end(TableLockSpan(4096, K::Write)));

  EXPECT_STREQ(LockTypeWord(K::None), "none");
  EXPECT_STREQ(LockTypeWord(K::Transaction), "transaction");
  EXPECT_EQ(LockTypeBit(K::Transaction), 16);
  EXPECT_EQ(LockTypeBit(static_cast<K>(6)), 0);
}

// ---------------------------------------------------------------------------
// Session slots

TEST_F(LockManagerTest, SessionsTakeTheLowestFreeSlot) {
  Session first(&files), second(&files);
  first.manager.Open();
  second.manager.Open();
  EXPECT_EQ(first.manager.slot, 1);
  EXPECT_EQ(second.manager.slot, 2);
  first.manager.Close();
  // Close gives up the byte but not the number, which is why the third session can now get slot 1
  // while the first still remembers it.
  EXPECT_EQ(first.manager.slot, 1);  // kept for a later Open
  Session third(&files);
  third.manager.Open();
  EXPECT_EQ(third.manager.slot, 1);
  EXPECT_TRUE(sleeps.empty());
}

TEST_F(LockManagerTest, NoFreeSlotIsAnEngineError) {
  auto blocker = files.CreateFileStream("qlx.lock", false, false, true);
  // Slot n is the byte at offset n - 1, so this range covers all the slots. The lock goes through
  // a separate stream and thus counts as another holder.
  ASSERT_TRUE(blocker->LockRange(true, TQLXLockRange{0, SESSION_SLOT_COUNT}));
  Session session(&files);
  EQLXException e = RaisedEngineError([&] { session.manager.Open(); });
  EXPECT_EQ(e.ErrorCode(), 405);
  EXPECT_EQ(e.ErrorMsg(), "The maximum number of sessions has been reached (4096)");
  // A failed Open must leave the session as it was before, with no slot and no stream, because the
  // same session is opened again below.
  EXPECT_EQ(session.manager.slot, 0);
  EXPECT_FALSE(session.manager.IsOpen());
  EXPECT_EQ(session.manager.LockFileStream(), nullptr);

  ASSERT_TRUE(blocker->LockRange(false, TQLXLockRange{0, SESSION_SLOT_COUNT}));
  // Leaves just the last byte, offset 4095, free, so the search has to run to its end and return
  // 4096.
  ASSERT_TRUE(blocker->LockRange(true, TQLXLockRange{0, SESSION_SLOT_COUNT - 1}));
  session.manager.Open();
  EXPECT_EQ(session.manager.slot, SESSION_SLOT_COUNT);
}

TEST_F(LockManagerTest, PresetSlotIsKeptWhenFreeAndReplacedWhenTaken) {
  Session first(&files), second(&files), third(&files);
  first.manager.Open();
  second.manager.slot = 1;  // held by the first session
  second.manager.Open();
  EXPECT_EQ(second.manager.slot, 2);
  // Slot 3 would be the lowest free one, but a preset number that is free wins over the search.
  third.manager.slot = 7;
  third.manager.Open();
  EXPECT_EQ(third.manager.slot, 7);
  // Distinct slots keep the sessions' shared bytes apart.
  EXPECT_TRUE(first.manager.LockObject(&first.db, K::Shared, 0));
  EXPECT_TRUE(second.manager.LockObject(&second.db, K::Shared, 0));
}

TEST_F(LockManagerTest, ReadOnlyOwnerTouchesNoByte) {
  Session reader(&files), writer(&files);
  // Must be set before Open, which then reports slot 1 without locking its byte.
  reader.db.SetReadOnly(true);
  reader.manager.Open();
  EXPECT_EQ(reader.manager.slot, 1);
  writer.manager.Open();
  EXPECT_EQ(writer.manager.slot, 1);  // the reader's slot byte was never taken

  // Both sessions are granted exclusive access to the same database, since the reader's lock is
  // noted on its object and never reaches the file.
  EXPECT_TRUE(reader.manager.LockObject(&reader.db, K::Exclusive, 0));
  EXPECT_TRUE(writer.manager.LockObject(&writer.db, K::Exclusive, 0));
  EXPECT_FALSE(reader.manager.LockObject(&reader.db, K::Read, 0));  // a read-only object
  reader.manager.UnlockObject(&reader.db, K::Exclusive);
  reader.manager.Close();
  // Closing the reader released nothing of the writer's.
  Session other(&files);
  other.manager.Open();
  // Slot 2 shows that the writer still holds the first byte, and the failing shared lock below
  // shows that its exclusive range survived the reader's unlock and close.
  EXPECT_EQ(other.manager.slot, 2);
  EXPECT_THROW(other.manager.LockObject(&other.db, K::Shared, 0), EQLXException);
}

TEST_F(LockManagerTest, TemporaryAndTransientObjectsTakeNoLock) {
  Session first(&files), second(&files);
  first.manager.Open();
  second.manager.Open();
  // The two flags are tested on different sessions but on the same table number. Had either lock
  // reached the file alone nothing would show; both succeeding means that at least one flag was
  // honoured, and neither call may raise a conflict.
  first.t1.SetTransient(true);
  second.t1.SetTemporary(true);
  EXPECT_TRUE(first.manager.LockObject(&first.t1, K::Exclusive, 0));
  EXPECT_TRUE(second.manager.LockObject(&second.t1, K::Exclusive, 0));
}

// ---------------------------------------------------------------------------
// Object locks

TEST_F(LockManagerTest, HeldKindsAndTransactionNesting) {
  Session s(&files), other(&files);
  s.manager.Open();
  other.manager.Open();

  // Nested transaction locks take the range once, at the outermost level.
  EXPECT_TRUE(s.manager.LockObject(&s.t1, K::Transaction, 0));
  // False here is no failure: the nesting count rises to 2 while the range stays as it was.
  EXPECT_FALSE(s.manager.LockObject(&s.t1, K::Transaction, 0));
  EXPECT_EQ(s.t1.UpdateNesting(), 2);
  EXPECT_FALSE(s.manager.LockObject(&s.t1, K::Write, 0));  // not at the first level
  EXPECT_FALSE(s.t1.HoldsLock(K::Write));
  // Brings the nesting from 2 to 1. The range must stay locked until the outermost unlock, which
  // the other session's failed attempt confirms.
  s.manager.UnlockObject(&s.t1, K::Transaction);
  EXPECT_TRUE(s.t1.HoldsLock(K::Transaction));
  EXPECT_THROW(other.manager.LockObject(&other.t1, K::Transaction, 0), EQLXException);
  // The count is raised as part of a transaction lock, so a failed attempt has to undo it; a
  // leftover 1 would make the next attempt look nested and skip the range.
  EXPECT_EQ(other.t1.UpdateNesting(), 0);  // put back before the error

  // Granted now because the nesting is back at 1; the same call was turned down at 2.
  EXPECT_TRUE(s.manager.LockObject(&s.t1, K::Write, 0));
  EXPECT_FALSE(s.manager.LockObject(&s.t1, K::Read, 0));  // inside the write lock
  s.manager.UnlockObject(&s.t1, K::Write);
  s.manager.UnlockObject(&s.t1, K::Transaction);
  EXPECT_EQ(s.t1.UpdateNesting(), 0);
  EXPECT_EQ(s.t1.HeldLocks(), 0);
  EXPECT_TRUE(other.manager.LockObject(&other.t1, K::Transaction, 0));

  // An exclusive open makes read, write and transaction locks no-ops.
  EXPECT_TRUE(s.manager.LockObject(&s.t2, K::Exclusive, 0));
  EXPECT_FALSE(s.manager.LockObject(&s.t2, K::Read, 0));
  EXPECT_FALSE(s.manager.LockObject(&s.t2, K::Transaction, 0));
  // A transaction lock covered by the exclusive one does not raise the count either.
  EXPECT_EQ(s.t2.UpdateNesting(), 0);
  // Asking for shared access on top of one's own exclusive lock is an error, not a no-op, and it
  // raises at once without a wait.
  EQLXException e = RaisedEngineError([&] { s.manager.LockObject(&s.t2, K::Shared, 0); });
  EXPECT_EQ(e.ErrorMsg(), "Cannot lock the table T2 in the database D for shared access");
  EXPECT_FALSE(s.manager.LockObject(&s.t2, static_cast<K>(6), 0));
  EXPECT_FALSE(s.manager.LockObject(&s.db, K::None, 0));
  EXPECT_TRUE(sleeps.empty());
}

// A kind without a range needs no byte: position 0 would be a session slot.
TEST_F(LockManagerTest, KindWithoutRangeLocksNothing) {
  class Plain : public TQLXLockableConfigObject {
   public:
    // Overrides neither the position nor the length, so both are 0 for each kind.
    Plain() : TQLXLockableConfigObject(nullptr) { SetName("P"); }
  } plain;
  Session s(&files);
  s.manager.Open();
  EXPECT_TRUE(s.manager.LockObject(&plain, K::Shared, 0));
  // Puts the object at the first nesting level, where a write lock is granted, without taking a
  // transaction lock first.
  plain.IncrementUpdateNesting();
  EXPECT_TRUE(s.manager.LockObject(&plain, K::Write, 0));
  EXPECT_TRUE(sleeps.empty());
  // The session's own slot byte is still held, not released by the unlocks.
  s.manager.UnlockObject(&plain, K::Shared);
  s.manager.UnlockObject(&plain, K::Write);
  Session other(&files);
  other.manager.Open();
  // Slot 1 would be handed out here if unlocking had released offset 0.
  EXPECT_EQ(other.manager.slot, 2);
}

TEST_F(LockManagerTest, ConflictsBetweenSessionsOfOneProcess) {
  Session s1(&files), s2(&files), s3(&files);
  s1.manager.Open();
  s2.manager.Open();
  s3.manager.Open();

  // Two shared opens; an exclusive open fails after 257 attempts.
  EXPECT_TRUE(s1.manager.LockObject(&s1.db, K::Shared, LOCK_NO_TIME_LIMIT));
  EXPECT_TRUE(s2.manager.LockObject(&s2.db, K::Shared, LOCK_NO_TIME_LIMIT));
  EQLXException exclusive =
      RaisedEngineError([&] { s3.manager.LockObject(&s3.db, K::Exclusive, LOCK_NO_TIME_LIMIT); });
  EXPECT_EQ(exclusive.ErrorCode(), 300);
  EXPECT_EQ(exclusive.ErrorMsg(), "Cannot lock the database D for exclusive access");
  // One attempt comes first and each wait is followed by another, so 256 waits make 257 attempts.
  // With no time limit, the retry count for the kind is what ends the loop.
  ASSERT_EQ(sleeps.size(), 256u);
  // The first wait is the kind's base value of 3; later ones vary, so they are checked against
  // upper bounds and not exact values.
  EXPECT_EQ(sleeps[0], 3u);
  EXPECT_LT(sleeps[1], 3u);
  for (std::uint32_t ms : sleeps) EXPECT_LT(ms, 12u);
  // The held bit may be set only after the range is locked, or a later call would take the lock as
  // already owned.
  EXPECT_FALSE(s3.db.HoldsLock(K::Exclusive));

  // A table's write lock blocks another session's read of that table only.
  sleeps.clear();
  EXPECT_TRUE(s1.manager.LockObject(&s1.t1, K::Transaction, LOCK_NO_TIME_LIMIT));
  EXPECT_TRUE(s1.manager.LockObject(&s1.t1, K::Write, LOCK_NO_TIME_LIMIT));
  EQLXException read =
      RaisedEngineError([&] { s2.manager.LockObject(&s2.t1, K::Read, LOCK_NO_TIME_LIMIT); });
  EXPECT_EQ(read.ErrorMsg(), "Cannot lock the table T1 in the database D for read access");
  // Reads retry far more often than opens do: 32768 times against 256.
  EXPECT_EQ(sleeps.size(), 32768u);
  EXPECT_TRUE(s2.manager.LockObject(&s2.t2, K::Read, 0));
  // The write lock goes first, the reverse of the order in which the two were taken.
  s1.manager.UnlockObject(&s1.t1, K::Write);
  s1.manager.UnlockObject(&s1.t1, K::Transaction);

  // A database-wide transaction lock blocks table transaction locks; its
  // write lock blocks table reads.
  sleeps.clear();
  EXPECT_TRUE(s1.manager.LockObject(&s1.db, K::Transaction, 0));
  // Table 2's transaction byte is 16789504 + 2 = 16789506, inside the database-wide range that
  // starts at 16789505.
  EXPECT_THROW(s2.manager.LockObject(&s2.t2, K::Transaction, 0), EQLXException);
  // This read lock was taken earlier and lies at 4096 * 2 + 16789505 = 16797697, within the
  // database's write range, so the next lock would fail while it is held. The transaction lock
  // above was not affected, as its range ends before the read bytes begin.
  s2.manager.UnlockObject(&s2.t2, K::Read);
  EXPECT_TRUE(s1.manager.LockObject(&s1.db, K::Write, 0));
  EXPECT_THROW(s2.manager.LockObject(&s2.t2, K::Read, 0), EQLXException);
  EXPECT_TRUE(sleeps.empty());  // a timeout of 0 fails after the first attempt

  // A timeout ends the attempts once the waits have reached it.
  EXPECT_THROW(s2.manager.LockObject(&s2.t2, K::Read, 10), EQLXException);
  ASSERT_FALSE(sleeps.empty());
  EXPECT_GE(Waited(), 10);
  // Without the last wait the total must still be under 10, so the loop stops at the first wait
  // that reaches the limit. After waits totalling 9, for example, one more is made and then the
  // error is raised.
  EXPECT_LT(Waited() - sleeps.back(), 10);

  s1.manager.UnlockObject(&s1.db, K::Write);
  s1.manager.UnlockObject(&s1.db, K::Transaction);
  // True means newly taken, so the failed attempts above left no read bit on the object.
  EXPECT_TRUE(s2.manager.LockObject(&s2.t2, K::Read, 0));
}

// ---------------------------------------------------------------------------
// Operating-system lock files and another process

TEST_F(LockManagerTest, LockFileThatCannotBeCreatedMakesTheOwnerReadOnly) {
  testing::TempFolder folder;
  TQLXOSFileManager osFiles(nullptr);
  // The "missing" folder is never created, so the lock file has nowhere to go.
  Session s(&osFiles, folder / "missing/");
  s.manager.Open();
  EXPECT_TRUE(s.manager.IsOpen());
  // Open does not raise; it turns the owner read-only, and from then on locks are granted without
  // a file, as the exclusive one below is.
  EXPECT_TRUE(s.db.ReadOnly());
  EXPECT_EQ(s.manager.slot, 1);
  EXPECT_TRUE(s.manager.LockObject(&s.t1, K::Exclusive, 0));
}

// The child keeps one session over its own file manager; commands:
//   open | close | lock KIND OBJECT | unlock KIND OBJECT   (OBJECT: db, t1, t2)
// Answers: the slot for open, "OK"/"NO" for lock, "OK" otherwise.
testing::ChildProcess::Handler ChildSession(const std::string& folder) {
  struct State {
    // Declared before the session so that it is destroyed after it: the session's manager still
    // uses the file manager while closing.
    TQLXOSFileManager files{nullptr};
    std::unique_ptr<Session> session;
  };
  // Shared ownership keeps the session alive between commands, for as long as the returned handler
  // or a copy of it exists.
  auto state = std::make_shared<State>();
  return [state, folder](const std::string& command) -> std::string {
    std::istringstream words(command);
    std::string verb, object;
    Int32 kind = 0;
    // For "open" and "close" there is nothing more to read, so kind stays 0 and object stays
    // empty; those verbs use neither.
    words >> verb >> kind >> object;
    if (verb == "open") {
      state->session = std::make_unique<Session>(&state->files, folder);
      state->session->manager.Open();
      return std::to_string(state->session->manager.slot);
    }
    if (verb == "close") {
      // Destroying the session closes its manager, which releases its slot and locks.
      state->session.reset();
      return "OK";
    }
    // Requires an earlier "open"; without one, or after "close", the pointer is null.
    Session& s = *state->session;
    // The timeout of 0 keeps a conflict from holding up the child. It surfaces as an exception,
    // which the parent sees as an answer starting with "ERR", so "NO" is left for locks that
    // needed nothing.
    if (verb == "lock")
      return s.manager.LockObject(s.Object(object), static_cast<K>(kind), 0) ? "OK" : "NO";
    s.manager.UnlockObject(s.Object(object), static_cast<K>(kind));
    return "OK";
  };
}

TEST_F(LockManagerTest, ConflictsWithAnotherProcess) {
  testing::TempFolder folder;
  const std::string prefix = folder.Path() + "/";
  auto child = std::make_unique<testing::ChildProcess>(ChildSession(prefix));
  TQLXOSFileManager osFiles(nullptr);

  // The child opens first and takes slot 1, so the sessions here are expected to get 2 and 3.
  ASSERT_EQ(child->Ask("open"), "1");
  Session s1(&osFiles, prefix), s2(&osFiles, prefix);
  s1.manager.Open();
  EXPECT_EQ(s1.manager.slot, 2);

  // The child and this process open the database shared; an exclusive open fails.
  EXPECT_EQ(child->Ask("lock 1 db"), "OK");
  EXPECT_TRUE(s1.manager.LockObject(&s1.db, K::Shared, 0));
  s2.manager.Open();
  EXPECT_EQ(s2.manager.slot, 3);
  EQLXException exclusive =
      RaisedEngineError([&] { s2.manager.LockObject(&s2.db, K::Exclusive, LOCK_NO_TIME_LIMIT); });
  EXPECT_EQ(exclusive.ErrorMsg(), "Cannot lock the database D for exclusive access");
  EXPECT_EQ(sleeps.size(), 256u);

  // The child's write lock on T1 blocks a read of T1 here, not of T2.
  EXPECT_EQ(child->Ask("lock 5 t1"), "OK");
  EXPECT_EQ(child->Ask("lock 4 t1"), "OK");
  EXPECT_THROW(s1.manager.LockObject(&s1.t1, K::Read, 0), EQLXException);
  EXPECT_TRUE(s1.manager.LockObject(&s1.t2, K::Read, 0));
  s1.manager.UnlockObject(&s1.t2, K::Read);

  // The child's database-wide transaction lock blocks table transactions here.
  EXPECT_EQ(child->Ask("unlock 4 t1"), "OK");
  EXPECT_EQ(child->Ask("unlock 5 t1"), "OK");
  EXPECT_EQ(child->Ask("lock 5 db"), "OK");
  EXPECT_THROW(s1.manager.LockObject(&s1.t2, K::Transaction, 0), EQLXException);
  // And this process's table transaction keeps the child's out.
  EXPECT_EQ(child->Ask("unlock 5 db"), "OK");
  EXPECT_TRUE(s1.manager.LockObject(&s1.t2, K::Transaction, 0));
  // Searching backwards from position 0 can match only at the start, so this compares the
  // beginning of the answer and ignores what follows the message.
  EXPECT_EQ(child->Ask("lock 5 db")
                .rfind("ERR Quillbase Error #300 Cannot lock the database D "
                       "for transaction access",
                       0),
            0u);

  // Once the child has ended, its slot and locks are free.
  child.reset();
  Session s3(&osFiles, prefix);
  s3.manager.Open();
  EXPECT_EQ(s3.manager.slot, 1);
  // This is the last shared lock on the database. The slot bytes and the first session's
  // transaction byte on T2 lie outside the range 4096 to 8191, so they do not stand in the way of
  // exclusive access.
  s1.manager.UnlockObject(&s1.db, K::Shared);
  EXPECT_TRUE(s2.manager.LockObject(&s2.db, K::Exclusive, 0));
}

}  // namespace
}  // namespace qlx
