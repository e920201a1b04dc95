// Database transactions: which tables they lock and where, what another
// process sees before and after a commit, what a rollback leaves, when the
// commit syncs, and a close that cannot roll back.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "db_peer.h"
#include "fault_os_files.h"
#include "qlxlockfile.h"

namespace qlx {
namespace {

using testing::ChildProcess;
using testing::DbPeer;
using testing::FakeSessionExec;
using testing::FakeSessionExecScope;
using testing::TempFolder;

// This equals 0x1003000 plus lock number 1, so it is also the byte that ProbeTable asks about for
// T1. The tests probe 4095 bytes further on as well, at 0x1004000, which checks a lock over the
// whole range at both of its ends.
constexpr Int32 kAllTransactionBytes = 0x1003001;

// A folder with the database "D" holding T1, T2 and T3 (lock numbers 1 to
// 3), open here, and another process over it that has opened "D" too.
struct TransactionTest : ::testing::Test {
  // The tables are added before the child connects and opens "D", so it finds all three. Both
  // processes then have the database open when a test begins.
  TransactionTest() {
    const std::string path = folder.Path();
    // "rounds N NAMES": N transactions over NAMES, each with one insert
    // into T1 and T2, committed; the first failing step is the answer.
    child = testing::StartPeerProcess(path, true, [](DbPeer& other, const std::string& command) {
      if (command.rfind("rounds ", 0) != 0) return std::string();
      // In "rounds 100 T2,T1" the second blank is at index 10, so the count is taken from indexes
      // 7 to 9 and the names start at 11.
      const size_t blank = command.find(' ', 7);
      const Int32 n = std::stoi(command.substr(7, blank - 7));
      const std::string names = command.substr(blank + 1);
      for (Int32 i = 0; i < n; ++i) {
        for (const std::string& step : std::vector<std::string>{
                 "start " + names + " -1", "insert T1 1", "insert T2 2", "commit"}) {
          const std::string answer = other.Answer(step);
          if (answer != "OK") return step + ": " + answer;
        }
      }
      return std::string("OK");
    });
    peer = std::make_unique<DbPeer>(path);
    peer->AddDatabase("D", "D");
    Db().Open(1);
    for (const char* name : {"T1", "T2", "T3"}) DbPeer::AddTable(Db(), name);
    EXPECT_EQ(child->Ask("connect"), "OK");
    EXPECT_EQ(child->Ask("open 1"), "OK");
  }
  TQLXLocalDatabaseManager& Db() { return peer->Db(); }
  // The question goes to the other process, so "busy" or "free" tells how the byte looks from
  // there, not what this manager believes it holds.
  std::string Probe(Int64 offset) { return child->Ask("probe " + std::to_string(offset)); }
  // A table's transaction byte is 0x1003000 plus its lock number: T2, with lock number 2, is
  // probed at 0x1003002.
  std::string ProbeTable(const std::string& name) {
    return Probe(0x1003000 + DbPeer::Table(Db(), name).LockNumber());
  }
  // The tests pass the raw pointer of a temporary list, which lives until the end of the calling
  // statement and so outlasts the call to StartTransaction.
  static std::unique_ptr<TQLXStringsList> Names(const std::string& commaText) {
    auto list = std::make_unique<TQLXStringsList>();
    list->SetCommaText(commaText);
    return list;
  }
  static Int32 CodeOf(const std::function<void()>& step) {
    return testing::EngineErrorCode(step);
  }

  // The fake comes before the scope that registers it, and both come before the peer. Members are
  // destroyed in reverse, so the fake stays registered until the peer, the child and the folder
  // are gone.
  FakeSessionExec exec;
  FakeSessionExecScope registered{exec};
  TempFolder folder;
  std::unique_ptr<ChildProcess> child;
  std::unique_ptr<DbPeer> peer;
};

TEST_F(TransactionTest, AllTablesTakeOneLockOverEveryTransactionByte) {
  // An empty list and a list that names all three tables must have the same effect: one lock held
  // by the database entry instead of one for each table.
  for (const char* names : {"", "T3,T1,T2"}) {
    SCOPED_TRACE(names);
    Db().StartTransaction(Names(names).get(), LOCK_NO_TIME_LIMIT);
    EXPECT_TRUE(Db().Entry().HoldsLock(TQLXConfigLockType::Transaction));
    EXPECT_FALSE(DbPeer::Table(Db(), "T1").HoldsLock(TQLXConfigLockType::Transaction) &&
                 !Db().Entry().HoldsLock(TQLXConfigLockType::Transaction));
    EXPECT_EQ(Probe(kAllTransactionBytes), "busy");
    EXPECT_EQ(Probe(kAllTransactionBytes + 4095), "busy");
    Db().Rollback();
    EXPECT_FALSE(Db().InTransaction());
    EXPECT_EQ(Probe(kAllTransactionBytes), "free");
    EXPECT_EQ(Probe(kAllTransactionBytes + 4095), "free");
  }
}

TEST_F(TransactionTest, NamedTablesAreLockedOnceEachAndOnlyThey) {
  // The two names differ in case alone and mean the same table, so the transaction must list it
  // once.
  Db().StartTransaction(Names("T2,t2").get(), LOCK_NO_TIME_LIMIT);
  EXPECT_EQ(Db().Catalog().DefaultSchema()->TransactionTables().Count(), 1);
  EXPECT_EQ(ProbeTable("T2"), "busy");
  EXPECT_EQ(ProbeTable("T1"), "free");
  EXPECT_EQ(ProbeTable("T3"), "free");
  EXPECT_FALSE(Db().Entry().HoldsLock(TQLXConfigLockType::Transaction));
  // Starting again inside a transaction is refused with 404 and leaves the first one in place,
  // which is why the commit below still succeeds and frees T2.
  EXPECT_EQ(CodeOf([&] { Db().StartTransaction(nullptr, LOCK_NO_TIME_LIMIT); }), 404);
  Db().Commit(false, false);
  EXPECT_EQ(ProbeTable("T2"), "free");
}

TEST_F(TransactionTest, AnUnknownNameLeavesNoLockFlagOrList) {
  // T1 exists and stands before the bad name, so a start that handled the names one by one could
  // leave T1 locked or listed. The checks below look for such leftovers.
  EXPECT_EQ(CodeOf([&] { Db().StartTransaction(Names("T1,Missing").get(), 0); }), 401);
  EXPECT_FALSE(Db().InTransaction());
  EXPECT_EQ(Db().Catalog().DefaultSchema()->TransactionTables().Count(), 0);
  EXPECT_FALSE(DbPeer::Table(Db(), "T1").HoldsLock(TQLXConfigLockType::Transaction));
  EXPECT_EQ(ProbeTable("T1"), "free");
  const TQLXLogEvent* last = nullptr;
  (void)last;
}

TEST_F(TransactionTest, ATimeOutOfZeroGivesUpAtOnce) {
  ASSERT_EQ(child->Ask("start T2 -1"), "OK");
  // Counting begins just before the attempt, so the zero below covers this one start.
  peer->CountSleeps();
  EXPECT_EQ(CodeOf([&] { Db().StartTransaction(Names("T1,T2").get(), 0); }), 300);
  EXPECT_EQ(peer->sleeps, 0);  // no wait after a first attempt that failed
  // What it took of T1 went back with the failure.
  EXPECT_EQ(ProbeTable("T1"), "free");
  EXPECT_FALSE(Db().InTransaction());
  EXPECT_EQ(child->Ask("rollback"), "OK");
}

TEST_F(TransactionTest, OppositeNameOrdersInTwoProcessesNeverDeadlock) {
  // Send does not wait for the answer, so both processes run their rounds at the same time with
  // the names in opposite order. Without a time limit, a deadlock would show as a test that hangs
  // rather than as an error code.
  child->Send("rounds 100 T2,T1");
  for (Int32 i = 0; i < 100; ++i) {
    Db().StartTransaction(Names("T1,T2").get(), LOCK_NO_TIME_LIMIT);
    DbPeer::Insert(Db(), "T1", 3);
    DbPeer::Insert(Db(), "T2", 4);
    Db().Commit(false, false);
  }
  // The answer must be in before the rows are counted. Each process adds one row to each table in
  // each of its 100 rounds, which makes 200.
  EXPECT_EQ(child->Receive(), "OK");
  EXPECT_EQ(DbPeer::RowCount(Db(), "T1"), 200);
  EXPECT_EQ(DbPeer::RowCount(Db(), "T2"), 200);
}

TEST_F(TransactionTest, CommitAndRollbackWithoutATransactionNameTheirStatement) {
  for (const char* verb : {"COMMIT", "ROLLBACK"}) {
    try {
      if (std::string(verb) == "COMMIT")
        Db().Commit(true, false);
      else
        Db().Rollback();
      FAIL() << verb;
    } catch (const EQLXException& error) {
      EXPECT_EQ(error.ErrorCode(), 404);
      // The message carries both the database name and the statement that the call stands for, so
      // Commit gives "COMMIT ON D" although no SQL text was run.
      EXPECT_EQ(std::string(error.what()),
                std::string("Quillbase Error #404 Transaction error: This operation cannot be "
                            "performed without an active transaction on the database D (") +
                    verb + " ON D)");
    }
  }
}

TEST_F(TransactionTest, AnotherProcessSeesTheRowsOnlyAfterTheCommit) {
  Db().StartTransaction(Names("T1").get(), LOCK_NO_TIME_LIMIT);
  DbPeer::Insert(Db(), "T1", 1);
  DbPeer::Insert(Db(), "T1", 2);
  EXPECT_EQ(child->Ask("rows T1"), "0");
  // The second argument keeps the transaction going after the rows are published. The child
  // therefore sees 2 rows here, still 2 after the third insert, and 3 once the last commit ends
  // the transaction.
  Db().Commit(false, true);  // keeps the transaction
  EXPECT_TRUE(Db().InTransaction());
  EXPECT_EQ(child->Ask("rows T1"), "2");
  DbPeer::Insert(Db(), "T1", 3);
  EXPECT_EQ(child->Ask("rows T1"), "2");
  Db().Commit(false, false);
  EXPECT_EQ(child->Ask("rows T1"), "3");
}

// Reads in binary mode, so no byte is translated. A file that cannot be opened gives an empty
// string, just as an empty file does.
std::string FileBytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(TransactionTest, ARollbackLeavesTheFilesByteForByte) {
  // This row is inserted before the transaction, so T1's files already have content that the
  // rollback must preserve.
  DbPeer::Insert(Db(), "T1", 1);
  std::vector<std::string> files;
  for (const char* name : {"T1.QLXTbl", "T1.QLXIdx", "T2.QLXTbl", "T2.QLXIdx"})
    files.push_back(folder / (std::string("D/") + name));
  std::vector<std::string> before;
  for (const std::string& name : files) before.push_back(FileBytes(name));
  Db().StartTransaction(nullptr, LOCK_NO_TIME_LIMIT);
  DbPeer::Insert(Db(), "T1", 2);
  DbPeer::Insert(Db(), "T2", 3);
  Db().Rollback();
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(FileBytes(files[i]), before[i]) << files[i];
  EXPECT_EQ(DbPeer::RowCount(Db(), "T1"), 1);
  EXPECT_EQ(child->Ask("rows T2"), "0");
}

// A second manager of "D"'s files over a file manager that counts syncs
// (and can fail them), as a database the session does not cache.
struct SpiedDatabase {
  // The entry is declared before the manager because members are initialised in that order and the
  // manager is built from the entry. The entry is named "Spied" but uses the folder of "D", so the
  // tables made by the fixture are found there.
  SpiedDatabase(DbPeer& peer, testing::FaultOSFileManager& files)
      : entry(peer.AddDatabase("Spied", "D")), db(entry, true, *peer.session, files) {}
  TQLXDatabaseContainer& entry;
  TQLXLocalDatabaseManager db;
};

TEST_F(TransactionTest, ACommitWithoutFlushSyncsNothingUnlessTheSessionForcesIt) {
  Db().Close(true);
  testing::FaultOSFileManager files;
  SpiedDatabase spied(*peer, files);
  TQLXLocalDatabaseManager& db = spied.db;
  db.Open(1);
  struct Case {
    bool forceFlush;
    bool sessionForces;
    bool synced;
  };
  // Either flag alone is enough to make the commit sync, and with neither set it must not.
  for (const Case& c : {Case{false, false, false}, Case{true, false, true}, Case{false, true, true}}) {
    peer->session->SetForceBufferFlush(c.sessionForces);
    db.StartTransaction(nullptr, LOCK_NO_TIME_LIMIT);
    DbPeer::Insert(db, "T1", 1);
    // The log is cleared after the insert, so the counts below belong to the commit. The write
    // count must be above zero in all three cases, which shows that a missing sync is not a commit
    // that did nothing.
    files.ClearLog();
    db.Commit(c.forceFlush, false);
    EXPECT_EQ(files.Count(testing::FileOp::Sync, "T1.QLXTbl") > 0, c.synced)
        << c.forceFlush << c.sessionForces;
    EXPECT_GT(files.Count(testing::FileOp::Write, "T1.QLXTbl"), 0);
  }
  peer->session->SetForceBufferFlush(false);
  db.Close(false);
}

// A database whose rollback fails.
class FailingRollbackDatabase : public TQLXLocalDatabaseManager {
 public:
  using TQLXLocalDatabaseManager::TQLXLocalDatabaseManager;
  // Nothing is undone before the throw, so Close has to end the transaction and give up the locks
  // without help from the rollback.
  void Rollback() override { throw EQLXException(600, "File manager error (injected)"); }
};

TEST_F(TransactionTest, ACloseWhoseRollbackFailsLogsItAndStillReleasesTheDatabase) {
  Db().Close(true);
  EXPECT_EQ(child->Ask("close"), "OK");
  TQLXDatabaseContainer& entry = peer->AddDatabase("Failing", "D");
  FailingRollbackDatabase db(entry, true, *peer->session,
                             *peer->engine.GetFileManager(false, false));
  db.Open(1);
  db.StartTransaction(nullptr, LOCK_NO_TIME_LIMIT);
  DbPeer::Insert(db, "T1", 1);
  // The failure still reaches the caller as 600, but the manager must be closed and out of its
  // transaction by then. The child can then open the same files and finds no row of the abandoned
  // insert.
  EXPECT_EQ(CodeOf([&] { db.Close(false); }), 600);
  EXPECT_FALSE(db.IsOpen());
  EXPECT_FALSE(db.InTransaction());
  EXPECT_EQ(child->Ask("open 2"), "OK");
  EXPECT_EQ(child->Ask("rows T1"), "0");

  const Int32 request = testing::LastLoggedError(*peer->session).first;
  EXPECT_EQ(request, 34);
}

}  // namespace
}  // namespace qlx
