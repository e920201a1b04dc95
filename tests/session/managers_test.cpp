// Session manager base and abstract managers, with small fakes: the
// application's events, progress through the session, the debugger's event
// frame, store copies through the session, and who owns a database's cursors
// and prepared SQL.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "configobj_test_support.h"
#include "qlxdbmgr.h"
#include "qlxerror.h"
#include "qlxprocmgr.h"
#include "qlxscriptmgr.h"
#include "qlxsessionmgr.h"
#include "qlxstmtmgr.h"
#include "qlxstoremgr.h"
#include "qlxstream.h"
#include "qlxtype.h"

namespace qlx {
namespace {

using testing::RaisedEngineError;

// One in-memory file per name; a failing read or a partly written file can be
// asked for.
class MemoryStore : public TQLXStoreManager {
 public:
  // Files by name. A test can seed or inspect them here directly; through the store, an entry
  // appears only when EndWrite runs.
  std::map<std::string, std::string> Contents;
  // Makes Read return 0 bytes although the file has data, which the session's copy has to treat as
  // a read error and not as the end of the file.
  bool FailReads = false;
  Int32 Closes = 0;

  // Counts the call and then lets the base class close, so a test can check both that a copy
  // closed the store and that IsOpen turned false.
  void Close() override {
    ++Closes;
    TQLXStoreManager::Close();
  }
  void ListFiles(const std::string&) override {}
  // Takes a copy of the file and starts at its beginning, so later changes to Contents do not
  // affect a read in progress. The returned size tells the caller how much to expect; an unknown
  // name makes at() throw std::out_of_range.
  Int64 BeginRead(const std::string& fileName) override {
    reading_ = Contents.at(fileName);
    position_ = 0;
    return static_cast<Int64>(reading_.size());
  }
  // Hands out at most what is left of the file and returns the number of bytes moved. With 10
  // bytes left and a count of 50, it writes 10 and returns 10; the next call returns 0.
  Int32 Read(TQLXMemoryStream& buffer, Int32 count) override {
    if (FailReads) return 0;
    const Int32 n = std::min<Int32>(count, static_cast<Int32>(reading_.size()) - position_);
    buffer.Write(reading_.data() + position_, n);
    position_ += n;
    return n;
  }
  void CancelRead() override {}
  void EndRead() override {}
  void BeginWrite(const std::string& fileName) override {
    writing_ = fileName;
    pending_.clear();
  }
  // Takes count bytes starting at the buffer's current position and leaves that position alone.
  // The caller must therefore place the position before the block and have count bytes behind it.
  Int32 Write(TQLXMemoryStream& buffer, Int32 count) override {
    pending_.append(reinterpret_cast<const char*>(buffer.Memory()) + buffer.Position(), count);
    return count;
  }
  void CancelWrite() override { pending_.clear(); }
  // The only step that publishes written data. It also runs with nothing pending, in which case an
  // empty file is created; a cancelled write that skips this step leaves Contents as it was.
  void EndWrite() override { Contents[writing_] = pending_; }
  void CopyFile(const std::string&, const std::string&) override {}
  void RenameFile(const std::string&, const std::string&) override {}
  void DeleteFile(const std::string&) override {}

 private:
  std::string reading_;
  Int32 position_ = 0;
  std::string writing_;
  std::string pending_;
};

// A session on a hand-driven clock with one store, "Backups".
class FakeSession : public TQLXSessionManager {
 public:
  // The session's whole notion of time: it moves only when a test adds to it, so progress
  // intervals and elapsed times come out exact.
  Int32 Now = 0;
  // A second pointer to the store for the tests' use. The constructor releases ownership to the
  // session's store table, so this must not be deleted.
  MemoryStore* Store = nullptr;

  FakeSession() {
    auto store = std::make_unique<MemoryStore>();
    Store = store.get();
    Stores().Add(store.release(), false);
  }
  Int32 GetCharacterSet() override { return csAnsi; }
  std::string GetCurrentUserName() override { return "Admin"; }
  Int32 GetTickCount() override { return Now; }
  Int32 TickDiff(Int32 start, Int32 end) override { return end - start; }
  std::string GetCollationName(Int32) override { return "ANSI"; }
  void LockSession(UInt32, Int32) override {}
  bool TryLockSession(UInt32, Int32) override { return true; }
  void UnlockSession() override {}
  void Login(const std::string&, const std::string&) override {}
  void Logout() override {}
  TQLXDatabaseManager* OpenDatabase(const std::string&, Int32) override { return nullptr; }
  // Every call for "Backups" opens and returns the same object, so its Closes count runs on across
  // copies. Another name raises before anything is opened.
  TQLXStoreManager* OpenStore(const std::string& name, Int32 lockKind, bool) override {
    if (name != "Backups") RaiseStoreError(name, "not found");
    Store->Open(lockKind);
    return Store;
  }
};

// Records what the application's events receive.
struct EventLog {
  std::vector<Int32> Progress;
  std::vector<std::string> Status;
  std::vector<std::string> Log;
  // The answer given to each progress event; false asks the running operation to stop.
  bool Proceed = true;

  // The handlers hold a pointer to this log, so it must be alive whenever the session raises one
  // of these events.
  void Attach(TQLXSessionManager& session) {
    session.SetOnProgress([this](TQLXSessionManager&, Int32 percent, bool& proceed) {
      Progress.push_back(percent);
      proceed = Proceed;
    });
    session.SetOnStatusMessage(
        [this](TQLXSessionManager&, const std::string& m) { Status.push_back(m); });
    session.SetOnLogMessage(
        [this](TQLXSessionManager&, const std::string& m) { Log.push_back(m); });
  }
};

TEST(SessionManager, NewSessionAndConnection) {
  FakeSession a;
  FakeSession b;
  // Two braces around 36 characters make 38. Two sessions created one after the other must still
  // get different keys.
  EXPECT_EQ(a.SessionKey().size(), 38u);
  EXPECT_EQ(a.SessionKey().front(), '{');
  EXPECT_EQ(a.SessionKey().back(), '}');
  EXPECT_NE(a.SessionKey(), b.SessionKey());
  EXPECT_FALSE(a.Connected());
  EXPECT_EQ(a.RecordLockRetryCount(), 15);
  EXPECT_EQ(a.RecordLockWaitTime(), 100);
  a.Connect("HOST:4242", "Main", "Stock program");
  EXPECT_TRUE(a.Connected());
  EXPECT_EQ(a.SessionAddress(), "HOST:4242");
  EXPECT_EQ(a.SessionName(), "Main");
  EXPECT_EQ(a.SessionDescription(), "Stock program");
  a.Disconnect();
  EXPECT_FALSE(a.Connected());
}

TEST(SessionManager, EventsWithAndWithoutHandlers) {
  FakeSession session;
  std::string user;
  std::string password;
  bool continueLogin = true;
  // With no handler set, a login is refused but progress says to go on, so an application without
  // events does not stop its own operations.
  EXPECT_FALSE(session.DoLogin(user, password, continueLogin));
  EXPECT_TRUE(session.DoProgress(50));
  session.DoStatusMessage("nobody listens");
  session.DoLogMessage("nobody listens");

  session.SetOnLogin(
      [](TQLXSessionManager&, std::string& u, std::string& p, bool& goOn, bool& result) {
        u = "Admin";
        p = "pw";
        goOn = false;
        result = true;
      });
  // The handler's result becomes the return value, while the user, the password and the go-on flag
  // come back through the reference arguments.
  EXPECT_TRUE(session.DoLogin(user, password, continueLogin));
  EXPECT_FALSE(continueLogin);
  EXPECT_EQ(user, "Admin");
  EXPECT_EQ(password, "pw");
  EventLog events;
  events.Attach(session);
  events.Proceed = false;
  EXPECT_FALSE(session.DoProgress(50));
  EXPECT_EQ(events.Progress, std::vector<Int32>{50});
}

TEST(SessionManager, ProgressReachesTheApplicationOncePerInterval) {
  FakeSession session;
  EventLog events;
  events.Attach(session);
  session.BeginProgress();
  session.StatusMessage("outer", false);  // only nested messages show while running
  session.StatusMessage("outer, nested", true);
  for (Int32 step = 1; step <= 10; ++step) {
    // Ten steps of 200 give 2000 ticks. The start reports 0, step 5 reports 50 at tick 1000 and
    // step 10 reports 100 at tick 2000; EndProgress then adds the second 100. The nested run at
    // tick 600 falls between two reports.
    session.Now += 200;
    EXPECT_TRUE(session.Progress(step * 10));
    if (step == 3) {
      // A nested operation: no 0 % or 100 % of its own, and none of its
      // status messages are shown.
      session.BeginProgress();
      session.StatusMessage("inner", false);
      session.StatusMessage("inner, nested", true);
      EXPECT_TRUE(session.StepProgress());
      session.EndProgress();
    }
  }
  EXPECT_EQ(session.ProgressObject().GetElapsed(), 0);  // still running
  session.LogMessage("logged");
  session.EndProgress();
  session.StatusMessage("after", false);
  EXPECT_EQ(events.Progress, (std::vector<Int32>{0, 50, 100, 100}));
  EXPECT_EQ(events.Status, (std::vector<std::string>{"outer, nested", "after"}));
  EXPECT_EQ(events.Log, std::vector<std::string>{"logged"});
  // The elapsed time is set when the outer run ends: 10 steps of 200 ticks. The nested run's end
  // must not set it early, which the 0 checked above shows.
  EXPECT_EQ(session.ProgressObject().GetElapsed(), 2000);
  EXPECT_EQ(session.UpdateProgress(10), true);  // no run open: nothing reported
  EXPECT_EQ(events.Progress.size(), 4u);
}

TEST(SessionManager, ValuesAreReportedAsOftenAsPercentages) {
  FakeSession session;
  EventLog events;
  events.Attach(session);
  std::vector<Int64> values;
  // The event's argument carries only a percentage, so the handler reads the value from the
  // session that is passed in.
  session.SetOnProgress([&](TQLXSessionManager& s, Int32, bool&) {
    values.push_back(s.ProgressValue());
  });
  session.BeginProgress();
  session.Now += 400;
  EXPECT_TRUE(session.ProgressWithValue(120));  // within the interval: not reported
  session.Now += 700;
  EXPECT_TRUE(session.ProgressWithValue(250));
  session.EndProgress();
  // The 0 comes from the start. 120 arrives at tick 400 and is skipped, 250 arrives at tick 1100
  // and is reported, and the end repeats the last value.
  EXPECT_EQ(values, (std::vector<Int64>{0, 250, 250}));
}

TEST(SessionManager, ScriptEventRunsWithTheMainEventsOff) {
  FakeSession session;
  EventLog events;
  events.Attach(session);
  bool loginCalled = false;
  session.SetOnLogin(
      [&](TQLXSessionManager&, std::string&, std::string&, bool&, bool&) { loginCalled = true; });
  Int32 steps = 0;
  Int32 finished = 0;
  bool stopped = false;
  session.SetOnDebugFinished([&](TQLXSessionManager&, TQLXScriptManager*, bool v) {
    ++finished;
    stopped = v;
  });
  session.SetOnDebugBreak(
      [&](TQLXSessionManager& s, TQLXScriptManager*, Int32, const EQLXException* e, bool flag) {
        ++steps;
        std::string u, p;
        bool goOn = true;
        // Inside the handler nothing reaches the application, not even itself.
        s.DoStatusMessage("hidden");
        // While the events are off, the session answers as if no handler were set: progress goes
        // on and the login is refused.
        EXPECT_TRUE(s.DoProgress(10));
        EXPECT_FALSE(s.DoLogin(u, p, goOn));
        s.DoDebugFinished(nullptr, true);
        // If the break event were still on, this call would enter the same handler again without
        // end. The step count of 2 after two outer calls shows that it does nothing.
        s.DoDebugBreak(nullptr, 1, nullptr, false);
        // Raises only in the second call, which passes an error and a true flag. The exception
        // must travel through DoDebugBreak to its caller, and the events must be switched on again
        // on the way out.
        if (e && flag) throw EQLXException(e->ErrorCode(), "from the handler");
      });
  session.DoDebugBreak(nullptr, 1, nullptr, false);
  const EQLXException error(700, "syntax");
  EXPECT_EQ(RaisedEngineError([&] { session.DoDebugBreak(nullptr, 2, &error, true); }).ErrorMsg(),
            "from the handler");
  EXPECT_EQ(steps, 2);
  EXPECT_TRUE(events.Status.empty());
  EXPECT_TRUE(events.Progress.empty());
  EXPECT_FALSE(loginCalled);
  EXPECT_EQ(finished, 0);

  // Everything is back afterwards, also after the raise.
  session.DoStatusMessage("shown");
  EXPECT_EQ(events.Status, std::vector<std::string>{"shown"});
  session.DoDebugFinished(nullptr, true);
  EXPECT_EQ(finished, 1);
  EXPECT_TRUE(stopped);
  session.DoDebugBreak(nullptr, 1, nullptr, false);
  EXPECT_EQ(steps, 3);
}

TEST(SessionManager, StoreCopiesOpenAndCloseTheStore) {
  FakeSession session;
  EventLog events;
  events.Attach(session);
  MemoryStore& store = *session.Store;

  TQLXMemoryStream empty(-1);
  EXPECT_TRUE(session.SaveStreamToStoreFile("Backups", "empty.bin", empty));
  ASSERT_EQ(store.Contents.count("empty.bin"), 1u);  // created, empty
  EXPECT_EQ(store.Contents["empty.bin"], "");
  EXPECT_EQ(events.Status.back(),
            "The file empty.bin in the store Backups was copied successfully");
  EXPECT_EQ(store.Closes, 1);
  EXPECT_FALSE(store.IsOpen());

  store.Contents["a.bin"] = std::string(70000, 'x');
  TQLXMemoryStream out(-1);
  // Reads go on until the whole file has arrived, since one Read may return less than the full
  // size.
  EXPECT_TRUE(session.SaveStoreFileToStream("Backups", "a.bin", out));
  EXPECT_EQ(out.Size(), 70000);
  EXPECT_EQ(store.Closes, 2);

  // A stopped copy into the store leaves no file and says it did not complete.
  out.SetPosition(0);
  // The clock stands still in this test, so with a longer interval the blocks would go unreported
  // and the refusal below would not be noticed during the copy.
  session.ProgressObject().SetInterval(0);  // every block reports
  events.Proceed = false;
  EXPECT_FALSE(session.SaveStreamToStoreFile("Backups", "b.bin", out));
  EXPECT_EQ(store.Contents.count("b.bin"), 0u);
  EXPECT_EQ(events.Status.back(),
            "The copy of the file b.bin in the store Backups did not complete");
  events.Proceed = true;

  // A failed read raises 1306 and still closes the store.
  store.FailReads = true;
  const EQLXException e =
      RaisedEngineError([&] { session.SaveStoreFileToStream("Backups", "a.bin", out); });
  EXPECT_EQ(e.ErrorCode(), 1306);
  EXPECT_EQ(e.ErrorMsg(), "Error with the store Backups (Error reading from the file a.bin)");
  // One close per copy whatever its outcome: the empty file, the full read, the stopped write and
  // the failed read make 4.
  EXPECT_EQ(store.Closes, 4);
  EXPECT_EQ(
      RaisedEngineError([&] { session.SaveStoreFileToStream("Other", "a.bin", out); }).ErrorMsg(),
      "Error with the store Other (not found)");
}

// ---------------------------------------------------------------------------
// Database, statement, procedure and script managers

struct Freed {
  // Names of destroyed statements in the order of their destruction. Statements write here from
  // their destructors, so each test declares this first to have it outlive the session and
  // databases.
  std::vector<std::string> Names;
};

class FakeStatement : public TQLXStatementManager {
 public:
  FakeStatement(std::string name, Freed* freed) : name_(std::move(name)), freed_(freed) {}
  ~FakeStatement() override { freed_->Names.push_back(name_); }
  Int32 ParamsMade = 0;
  // Counts its calls, so that a test can tell a list made on first use from one made again on each
  // access.
  std::unique_ptr<TQLXParamValues> CreateParams() override {
    ++ParamsMade;
    return TQLXValues::Create<TQLXParamValues>(csUnicode);
  }
  TQLXCursor* GetResultCursor() override { return nullptr; }
  bool IsSensitive() override { return false; }
  std::string GetPlan() override { return {}; }
  Int32 GetRowsAffected() override { return 0; }
  Int32 GetExecutionTime() override { return 0; }
  bool GetVerifyResult() override { return false; }
  TQLXCursor* Execute() override { return nullptr; }

 private:
  std::string name_;
  Freed* freed_;
};

class FakeDatabase : public TQLXDatabaseManager {
 public:
  FakeDatabase(TQLXSessionManager* session, Freed* freed)
      : TQLXDatabaseManager(session), freed_(freed) {}
  TQLXCursor* OpenTable(const std::string&, const std::string&, bool, bool) override {
    return nullptr;
  }
  // Uses the SQL text as the statement's name in the Freed list. The database takes ownership in
  // AddObject, and the downcast holds because the object was created as a FakeStatement right
  // here.
  TQLXStatementManager* PrepareStatement(const std::string& sql) override {
    return static_cast<TQLXStatementManager*>(
        AddObject(TQLXDatabaseObjectKind::Statement, std::make_unique<FakeStatement>(sql, freed_)));
  }
  TQLXProcedureManager* PrepareProcedure(const std::string&) override { return nullptr; }
  TQLXScriptManager* PrepareScript(const std::string&) override { return nullptr; }
  void StartTransaction(const TQLXStringsList*, Int32) override {}
  void Commit(bool, bool) override {}
  void Rollback() override {}

 private:
  Freed* freed_;
};

TEST(Managers, DatabaseOwnsItsPreparedStatements) {
  Freed freed;
  FakeSession session;
  auto* database = new FakeDatabase(&session, &freed);
  session.Databases().Add(database, false);
  database->Open(1);
  EXPECT_TRUE(database->IsOpen());

  // Another database's statement takes handle 1 of the session's table.
  FakeDatabase otherDatabase(&session, &freed);
  TQLXStatementManager* other = otherDatabase.PrepareStatement("other");
  TQLXStatementManager* s1 = database->PrepareStatement("s1");
  TQLXStatementManager* s2 = database->PrepareStatement("s2");
  EXPECT_EQ(other->Handle(), 1);
  EXPECT_EQ(s1->Handle(), 2);
  EXPECT_EQ(s2->Handle(), 3);
  // The database's own table files an object under the handle the session gave it. Handle 1
  // belongs to the other database, so that place stays empty here.
  auto& own = database->Objects(TQLXDatabaseObjectKind::Statement);
  EXPECT_EQ(own.Find(2), s1);
  EXPECT_EQ(own.Find(1), nullptr);
  EXPECT_EQ(session.Statements().Find(3), s2);

  EXPECT_TRUE(database->FreeObject(TQLXDatabaseObjectKind::Statement, s1));
  EXPECT_FALSE(database->FreeObject(TQLXDatabaseObjectKind::Statement, other));  // not its own
  EXPECT_EQ(freed.Names, std::vector<std::string>{"s1"});
  EXPECT_EQ(session.Statements().Find(2), nullptr);

  TQLXDatabaseManager* asBase = database;
  session.CloseDatabase(asBase);
  EXPECT_FALSE(database->IsOpen());
  // Closing frees what the database still holds, here only s2; s1 was freed before and must not
  // show up twice. The database object itself lives on, and the other database's statement keeps
  // its handle.
  EXPECT_EQ(freed.Names, (std::vector<std::string>{"s1", "s2"}));
  EXPECT_EQ(session.Statements().Find(3), nullptr);
  EXPECT_EQ(session.Statements().Find(1), other);

  // Freed with the session: its databases take their statements out of the
  // session's tables first, so nothing is freed twice.
  database->PrepareStatement("s3");
}

// A database hands one of its objects over without freeing it: out of both
// tables, with no handle, and added again under a new one.
TEST(Managers, ATakenObjectLeavesBothTablesUnfreed) {
  Freed freed;
  FakeSession session;
  FakeDatabase database(&session, &freed);
  TQLXStatementManager* s1 = database.PrepareStatement("s1");
  TQLXStatementManager* s2 = database.PrepareStatement("s2");
  std::unique_ptr<TQLXHandleObject> taken =
      database.TakeObject(TQLXDatabaseObjectKind::Statement, s1);
  ASSERT_EQ(taken.get(), s1);
  EXPECT_EQ(s1->Handle(), 0);
  EXPECT_EQ(database.Objects(TQLXDatabaseObjectKind::Statement).Find(1), nullptr);
  EXPECT_EQ(session.Statements().Find(1), nullptr);
  EXPECT_TRUE(freed.Names.empty());
  // Once taken, s1 is no longer found, so a second take gives null instead of a second owner. The
  // next line gets null because s2 is held as a statement, not as a cursor.
  EXPECT_EQ(database.TakeObject(TQLXDatabaseObjectKind::Statement, s1), nullptr);
  EXPECT_EQ(database.TakeObject(TQLXDatabaseObjectKind::Cursor, s2), nullptr);
  database.AddObject(TQLXDatabaseObjectKind::Statement, std::move(taken));
  // Handle 1 became free when s1 was taken, while s2 still holds 2, so adding s1 again gives it 1.
  EXPECT_EQ(s1->Handle(), 1);
  EXPECT_EQ(session.Statements().Find(1), s1);
}

TEST(Managers, StatementBeyondTheDatabaseTableIsRefused) {
  Freed freed;
  FakeSession session;
  // The session's table hands out handles the database's smaller one lacks.
  for (Int32 i = 0; i < DATABASE_STATEMENT_CAPACITY; ++i)
    session.Statements().Add(new FakeStatement("filler", &freed), false);
  FakeDatabase database(&session, &freed);
  freed.Names.clear();
  EXPECT_THROW(database.PrepareStatement("late"), EQLXRuntimeError);
  // The refused statement is destroyed, not leaked, and the next check shows that its entry in the
  // session's table was taken back as well.
  EXPECT_EQ(freed.Names, std::vector<std::string>{"late"});
  EXPECT_EQ(session.Statements().Find(DATABASE_STATEMENT_CAPACITY + 1), nullptr);
}

TEST(Managers, ParameterListsComeFromTheSubclassOnFirstUse) {
  Freed freed;
  FakeStatement statement("s", &freed);
  EXPECT_TRUE(statement.RequestSensitive());
  EXPECT_FALSE(statement.Constrained());
  EXPECT_FALSE(statement.WantsProgress());
  EXPECT_EQ(statement.ParamsMade, 0);
  // The first call asks CreateParams for the list and keeps it; the second must return the same
  // object, so references handed out earlier stay valid.
  TQLXParamValues& params = statement.Params();
  EXPECT_EQ(&statement.Params(), &params);
  EXPECT_EQ(statement.ParamsMade, 1);

  struct Procedure : TQLXProcedureManager {
    std::unique_ptr<TQLXParamValues> CreateParams() override {
      return TQLXValues::Create<TQLXParamValues>(csAnsi);
    }
    Int32 GetExecutionTime() override { return 0; }
    TQLXCursor* Execute() override { return nullptr; }
  } procedure;
  EXPECT_EQ(&procedure.Params(), &procedure.Params());
}

}  // namespace
}  // namespace qlx
