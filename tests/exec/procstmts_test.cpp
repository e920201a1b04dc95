// The procedural statements on compiled bodies: conditionals, loops and
// their control transfers, and the message statements; then bodies that
// run SQL in a database: declared cursors, dynamic SQL, transactions and
// USE.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "block_fixture.h"
#include "qlxdbmgr.h"
#include "qlxlocalsession.h"
#include "qlxlocalstmtmgr.h"
#include "qlxprocmgr.h"
#include "qlxmgrregistry.h"
#include "qlxerrorcodes.h"
#include "qlxfilecalls.h"
#include "qlxstrutil.h"
#include "body_db_fixture.h"
#include "child_process.h"
#include "db_peer.h"
#include "qlxlocalexec.h"
#include "qlxstmtvalue.h"
#include "qlxtablemgr.h"
#include "qlxtrigger.h"
#include "sql_setup.h"

namespace qlx {
namespace {

using ProcStatements = testing_exec::BlockFixture;

TEST_F(ProcStatements, ConditionalsRunTheFirstTrueBranchAndNullCountsAsFalse) {
  const struct {
    const char* Body;
    const char* Expected;
  } cases[] = {
      // A NULL condition runs the ELSE branch.
      {"DECLARE x INTEGER;\nIF x > 1 THEN SET r = 1; ELSE SET r = 2; END IF;", "2"},
      {"DECLARE x INTEGER DEFAULT 5;\n"
       "IF x > 10 THEN SET r = 1; ELSEIF x > 1 THEN SET r = 3; ELSE SET r = 2; END IF;",
       "3"},
      // Without ELSE and no TRUE condition nothing runs and nothing is raised.
      {"DECLARE x INTEGER;\nSET r = 7;\nCASE WHEN 1 = 2 THEN SET r = 1; WHEN x > 1 THEN SET r = 2; END CASE;",
       "7"},
      {"DECLARE x INTEGER DEFAULT 2;\n"
       "CASE x WHEN 1 THEN SET r = 10; WHEN 2 THEN SET r = 20; ELSE SET r = 30; END CASE;",
       "20"},
      {"DECLARE x INTEGER;\nCASE x WHEN 1 THEN SET r = 10; ELSE SET r = 30; END CASE;", "30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Body);
    CompileBody("OUT r INTEGER", c.Body);
    Run();
    EXPECT_EQ(Param(0), c.Expected);
  }
}

TEST_F(ProcStatements, LoopsEndOnTheirConditionOrALeaveAndPassOtherTransfersOutward) {
  const struct {
    const char* Body;
    const char* Expected;
  } cases[] = {
      {"SET r = 0;\nWHILE r < 5 DO SET r = r + 1; END WHILE;", "5"},
      {"SET r = 10;\nWHILE r < 5 DO SET r = r + 1; END WHILE;", "10"},
      // A NULL condition ends the loop.
      {"WHILE r < 5 DO SET r = 1; END WHILE;", "NULL"},
      // The body runs once even when the condition holds from the start.
      {"SET r = 0;\nREPEAT SET r = r + 1; UNTIL TRUE END REPEAT;", "1"},
      {"SET r = 0;\nREPEAT SET r = r + 1; UNTIL r >= 4 END REPEAT;", "4"},
      // LEAVE of its own label ends the loop; the statement after it runs.
      {"SET r = 0;\nl: LOOP SET r = r + 1; IF r = 3 THEN LEAVE l; END IF; END LOOP;\n"
       "SET r = r * 10;",
       "30"},
      // LEAVE of an outer label ends the outer block too.
      {"SET r = 0;\nouter: BEGIN\n"
       "  l: LOOP SET r = r + 1; IF r = 2 THEN LEAVE outer; END IF; END LOOP;\n"
       "  SET r = 100;\nEND;\nSET r = r + 1000;",
       "1002"},
      {"SET r = 0;\nouter: BEGIN\n"
       "  w: WHILE TRUE DO SET r = r + 1; LEAVE outer; END WHILE;\n  SET r = 100;\nEND;",
       "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Body);
    CompileBody("OUT r INTEGER", c.Body);
    Run();
    EXPECT_EQ(Param(0), c.Expected);
  }
}

// ITERATE tests the loop's condition afresh: a WHILE ends when its condition
// stops holding, a REPEAT when its UNTIL holds, whatever pass iterates.
TEST_F(ProcStatements, IterateInWhileAndRepeatTestsTheConditionAgain) {
  const char* bodies[] = {
      "SET r = 0;\nw: WHILE r < 3 DO SET r = r + 1; ITERATE w; SET r = 100; END WHILE;",
      "SET r = 0;\nw: REPEAT SET r = r + 1; ITERATE w; SET r = 100; UNTIL r >= 3 END REPEAT;",
      "SET r = 0;\nl: LOOP SET r = r + 1; IF r < 3 THEN ITERATE l; END IF; LEAVE l; END LOOP;",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    CompileBody("OUT r INTEGER", body);
    // A second run starts from the same compiled statements: what the first
    // left in the condition decides nothing.
    for (Int32 run = 0; run < 2; ++run) {
      Run();
      EXPECT_EQ(Param(0), "3");
    }
  }
  // A REPEAT whose first pass iterates tests UNTIL after it.
  CompileBody("IN stop INTEGER, OUT r INTEGER",
              "SET r = 0;\n"
              "w: REPEAT SET r = r + 1; IF r = 1 THEN ITERATE w; END IF; UNTIL r >= stop "
              "END REPEAT;");
  ParamValue(0).SetAsInteger(1);
  Run();
  EXPECT_EQ(Param(1), "1");
  ParamValue(0).SetAsInteger(4);
  Run();
  EXPECT_EQ(Param(1), "4");
}

TEST_F(ProcStatements, AStopRequestEndsALoopBetweenItsPasses) {
  CompileBody("OUT r INTEGER", "SET r = 0;\nWHILE TRUE DO SET r = r + 1; END WHILE;");
  Int32 seen = 0;
  context_.DebugHook = [&](TQLXExprToken&, const std::exception*) {
    if (++seen == 10) evaluator_.CurrentContext()->RunState.Store(TQLXRunState::Stopping);
  };
  Run();
  EXPECT_EQ(seen, 10);
  EXPECT_NE(Param(0), "NULL");
}

TEST_F(ProcStatements, MessagesGoToTheContextsListenersAndProgressMayAbort) {
  CompileBody("OUT a BOOLEAN, OUT b BOOLEAN",
              "SET LOG MESSAGE TO 'log ' + 'text';\n"
              "SET STATUS MESSAGE TO 'status';\n"
              "SET a = ABORTED();\n"
              "SET PROGRESS TO 50;\n"
              "SET b = ABORTED();");
  // Without listeners nothing is sent and ABORTED() stays as it was.
  Run();
  EXPECT_EQ(Param(0), "FALSE");
  EXPECT_EQ(Param(1), "FALSE");

  std::vector<std::string> sent;
  std::vector<Int32> percents;
  context_.Listeners = std::make_shared<const TQLXEvaluatorListeners>(TQLXEvaluatorListeners{
      [&](Int32 percent) {
        percents.push_back(percent);
        return false;
      },
      [&](const std::string& text) { sent.push_back("status:" + text); },
      [&](const std::string& text) { sent.push_back("log:" + text); }});
  Run();
  EXPECT_EQ(sent, (std::vector<std::string>{"log:log text", "status:status"}));
  EXPECT_EQ(percents, (std::vector<Int32>{50}));
  EXPECT_EQ(Param(0), "FALSE");
  EXPECT_EQ(Param(1), "TRUE");
}

// What the transaction statements ask of the body's current database.
class RecordingDatabase : public TQLXDatabaseManager {
 public:
  RecordingDatabase() : TQLXDatabaseManager(nullptr) {}
  TQLXCursor* OpenTable(const std::string&, const std::string&, bool, bool) override {
    return nullptr;
  }
  TQLXStatementManager* PrepareStatement(const std::string&) override { return nullptr; }
  TQLXProcedureManager* PrepareProcedure(const std::string&) override { return nullptr; }
  TQLXScriptManager* PrepareScript(const std::string&) override { return nullptr; }
  void StartTransaction(const TQLXStringsList* tables, Int32 timeout) override {
    std::string names;
    for (Int32 i = 0; tables != nullptr && i < tables->Count(); ++i)
      names += (i ? "," : "") + tables->Item(i);
    calls.push_back("start [" + names + "] " + std::to_string(timeout));
  }
  void Commit(bool forceFlush, bool keepTransaction) override {
    calls.push_back(std::string("commit") + (forceFlush ? " flush" : "") +
                    (keepTransaction ? " keep" : ""));
  }
  void Rollback() override { calls.push_back("rollback"); }

  std::vector<std::string> calls;
};

// START TRANSACTION without ON TABLES names no table (all of them) and
// waits without limit; NO FLUSH only drops the forced flush.
TEST_F(ProcStatements, TransactionStatementsGoToTheCurrentDatabase) {
  RecordingDatabase database;
  context_.SetDatabaseManager(&database);
  CompileBody("",
              "START TRANSACTION;\n"
              "COMMIT;\n"
              "START TRANSACTION ON TABLES 'Items', 'Or' + 'ders' TIMEOUT 500;\n"
              "ROLLBACK WORK;\n"
              "START TRANSACTION;\n"
              "COMMIT WORK NO FLUSH;");
  Run();
  EXPECT_EQ(database.calls,
            (std::vector<std::string>{"start [] -1", "commit flush", "start [Items,Orders] 500",
                                      "rollback", "start [] -1", "commit"}));
}

// ----- Bodies that run SQL in a database ------------------------------------------

using testing_exec::BodyInDatabase;

// The cursor c over the rows of T in K order, opened by the body's start.
constexpr const char* kOpenCursor =
    "DECLARE c CURSOR FOR s;\n"
    "PREPARE s FROM 'SELECT K FROM T ORDER BY K';\n"
    "OPEN c;\n";

TEST_F(BodyInDatabase, FetchMovesByItsOrientationAndGivesNullTargetsWithoutARow) {
  const struct {
    const char* Moves;
    const char* Expected;  // the target, then EOF()
  } cases[] = {
      {"FETCH FROM c INTO x;", "1 FALSE"},
      {"FETCH NEXT FROM c INTO x;", "2 FALSE"},
      // From the second of three rows, RELATIVE 3 stops on the third.
      {"FETCH NEXT FROM c INTO x; FETCH RELATIVE 3 FROM c INTO x;", "3 TRUE"},
      {"FETCH LAST FROM c INTO x; FETCH RELATIVE back FROM c INTO x;", "1 FALSE"},
      // LAST stands on the last row with EOF set; RELATIVE 0 and no
      // orientation stay there.
      {"FETCH LAST FROM c INTO x; FETCH RELATIVE 0 FROM c INTO x;", "3 TRUE"},
      {"FETCH LAST FROM c INTO x; FETCH FROM c INTO x;", "3 TRUE"},
      {"FETCH NEXT FROM c INTO x; FETCH RELATIVE 0 FROM c INTO x;", "2 FALSE"},
      {"FETCH LAST FROM c INTO x; FETCH PRIOR FROM c INTO x;", "2 FALSE"},
      {"FETCH ABSOLUTE 2 FROM c INTO x; FETCH FIRST FROM c ('k') INTO x;", "1 FALSE"},
      // ABSOLUTE n counts from the first row; there is no row 0 or 4.
      {"FETCH ABSOLUTE 3 FROM c INTO x; FETCH ABSOLUTE 2 FROM c INTO x;", "2 FALSE"},
      {"FETCH ABSOLUTE 4 FROM c INTO x;", "NULL TRUE"},
      {"FETCH ABSOLUTE 0 FROM c INTO x;", "NULL FALSE"},
      // NEXT past the end: NULL targets, no error.
      {"FETCH LAST FROM c INTO x; FETCH NEXT FROM c INTO x;", "NULL TRUE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Moves);
    Compile("OUT r VARCHAR(20)", std::string("DECLARE x INTEGER DEFAULT 99;\nDECLARE back INTEGER DEFAULT -2;\n") + kOpenCursor +
                                     c.Moves + "\nSET r = COALESCE(CAST(x AS VARCHAR(5)), 'NULL') + ' ' + "
                                     "CAST(EOF(c) AS VARCHAR(5));");
    Run();
    EXPECT_EQ(Param(0), c.Expected);
  }
  // The declared cursor and statement are gone with their block.
  EXPECT_EQ(ObjectCount(TQLXDatabaseObjectKind::Cursor), 0);
  EXPECT_EQ(ObjectCount(TQLXDatabaseObjectKind::Statement), 0);
}

TEST_F(BodyInDatabase, AnEmptyResultIsOpenWithNullTargetsButNoRowToChange) {
  Compile("OUT r INTEGER",
          "DECLARE c CURSOR FOR s;\n"
          "PREPARE s FROM 'SELECT K FROM Empty';\nOPEN c;\n"
          "SET r = 5;\nFETCH FROM c INTO r;\n"
          "UPDATE c SET 'K' = 1;");
  const EQLXException error = RunError();
  EXPECT_EQ(Param(0), "NULL");
  EXPECT_EQ(error.ErrorCode(), ecCursor);
  EXPECT_EQ(error.ErrorMsg(),
            "An error occurred with the cursor c at line 8 and column 1 (The cursor has no active row)");
  Compile("", "DECLARE c CURSOR FOR s;\n"
              "PREPARE s FROM 'SELECT K FROM Empty';\nOPEN c;\nDELETE FROM c;");
  EXPECT_NE(RunError().ErrorMsg().find("(The cursor has no active row)"), std::string::npos);
}

TEST_F(BodyInDatabase, AClosedOrNeverOpenedCursorRefusesEveryRowStatement) {
  const char* statements[] = {"FETCH FROM c INTO r;", "UPDATE c SET 'K' = 1;", "DELETE FROM c;",
                              "SET r = ROWCOUNT(c);"};
  for (const char* statement : statements) {
    for (const char* opening : {"", "OPEN c;\nCLOSE c;\n"}) {
      SCOPED_TRACE(std::string(opening) + statement);
      Compile("OUT r INTEGER", std::string("DECLARE c CURSOR FOR s;\n"
                                           "PREPARE s FROM 'SELECT K FROM T';\n") +
                                   opening + statement);
      const EQLXException error = RunError();
      EXPECT_EQ(error.ErrorCode(), ecCursor);
      EXPECT_EQ(error.ErrorMsg().rfind("An error occurred with the cursor c at line ", 0), 0u)
          << error.ErrorMsg();
      EXPECT_NE(error.ErrorMsg().find("(An attempt was made to access a closed cursor)"),
                std::string::npos);
    }
  }
}

TEST_F(BodyInDatabase, OpeningAgainClosesTheFirstResult) {
  Compile("OUT a INTEGER, OUT b INTEGER",
          std::string(kOpenCursor) +
              "FETCH LAST FROM c INTO a;\n"
              "OPEN c;\n"
              "FETCH FROM c INTO b;");
  // The cursors the database holds before each FETCH.
  std::vector<Int32> cursors;
  context_.DebugHook = [&](TQLXExprToken& node, const std::exception* error) {
    if (error == nullptr && node.Op == psFetch)
      cursors.push_back(ObjectCount(TQLXDatabaseObjectKind::Cursor));
  };
  Run();
  EXPECT_EQ(Param(0), "3");
  EXPECT_EQ(Param(1), "1");
  ASSERT_EQ(cursors.size(), 2u);
  EXPECT_EQ(cursors[1], cursors[0]);
  EXPECT_EQ(ObjectCount(TQLXDatabaseObjectKind::Cursor), 0);
}

TEST_F(BodyInDatabase, CursorRowsChangeThroughTheCursor) {
  Compile("OUT r VARCHAR(40)",
          std::string(kOpenCursor) +
              "FETCH NEXT FROM c;\n"
              "UPDATE c SET 'K' = 20;\n"
              "FETCH FIRST FROM c;\n"
              "DELETE FROM c;\n"
              "INSERT INTO c VALUES (7);\n"
              "CLOSE c;");
  Run();
  auto rows = QueryFixture::Compile("SELECT K FROM T ORDER BY K");
  rows->Run();
  EXPECT_EQ(rows->Text(), "3;7;20");

  // A column the cursor lacks: 401, and the edit is given up.
  Compile("OUT r INTEGER",
          std::string(kOpenCursor) + "UPDATE c SET 'Nothing' = 1;");
  EXPECT_EQ(RunError().ErrorCode(), ecDoesNotExist);
  Compile("OUT r INTEGER", std::string(kOpenCursor) + "FETCH FROM c ('Nothing') INTO r;");
  EXPECT_EQ(RunError().ErrorCode(), ecDoesNotExist);
  // More targets or values than the cursor has columns.
  const struct {
    const char* Statement;
    const char* Word;
  } surplus[] = {{"FETCH FROM c INTO r, r;", "FETCH"}, {"INSERT INTO c VALUES (8, 9);", "INSERT"}};
  for (const auto& c : surplus) {
    SCOPED_TRACE(c.Statement);
    Compile("OUT r INTEGER", std::string(kOpenCursor) + c.Statement);
    const EQLXException error = RunError();
    EXPECT_EQ(error.ErrorCode(), ecCursor);
    EXPECT_EQ(error.ErrorMsg(),
              std::string("An error occurred with the cursor c at line 6 and column 1 (The number "
                          "of columns in the cursor does not match the source or target values "
                          "for the ") +
                  c.Word + ")");
  }
}

TEST_F(BodyInDatabase, DynamicStatementsReportTheirFailuresAtTheTextsPosition) {
  // A syntax error in the prepared text: 700 at the text expression.
  Compile("", "DECLARE s STATEMENT;\nPREPARE s FROM\n  'SELECT K ' + 'FRM T';");
  EQLXException error = RunError();
  EXPECT_EQ(error.ErrorCode(), ecCompile);
  EXPECT_EQ(error.ErrorLine(), 5);
  EXPECT_EQ(error.ErrorColumn(), 3);
  // The failed statement keeps no hold on the database.
  EXPECT_EQ(Db().OpenCount(), 1);

  Compile("", "DECLARE s STATEMENT;\nEXECUTE s;");
  error = RunError();
  EXPECT_EQ(error.ErrorCode(), kStatementFailureCode);
  EXPECT_EQ(error.ErrorMsg(),
            "An error occurred with the statement at line 4 and column 9 (An attempt was made to "
            "execute the unprepared statement s)");
  EXPECT_EQ(error.ErrorLine(), 4);
  EXPECT_EQ(error.ErrorColumn(), 9);

  Compile("", "EXECUTE IMMEDIATE\n  'SELECT K FROM Nowhere';");
  error = RunError();
  EXPECT_EQ(error.ErrorCode(), ecCompile);
  EXPECT_EQ(error.ErrorLine(), 4);
  EXPECT_EQ(error.ErrorColumn(), 3);
  EXPECT_EQ(ObjectCount(TQLXDatabaseObjectKind::Statement), 0);
}

TEST_F(BodyInDatabase, ExecuteImmediateRunsTheTextWithItsArgumentsAndDiscardsRows) {
  Compile("IN v INTEGER, OUT n INTEGER",
          "DECLARE s STATEMENT;\n"
          "EXECUTE IMMEDIATE 'INSERT INTO T (K) VALUES (?)' USING v;\n"
          "EXECUTE IMMEDIATE 'SELECT K FROM T';\n"
          "PREPARE s FROM 'DELETE FROM T WHERE K > ?';\n"
          "EXECUTE s USING 2;\n"
          "SET n = ROWSAFFECTED(s);");
  ParamValue(0).SetAsInteger(10);
  const Int32 cursorsBefore = ObjectCount(TQLXDatabaseObjectKind::Cursor);
  Run();
  EXPECT_EQ(ObjectCount(TQLXDatabaseObjectKind::Cursor), cursorsBefore);
  EXPECT_EQ(Param(1), "2");
  auto rows = QueryFixture::Compile("SELECT K FROM T ORDER BY K");
  rows->Run();
  EXPECT_EQ(rows->Text(), "1;2");
}

// A failure while the text runs comes back with its own code, wrapped with
// the text's position; the statement is freed either way.
TEST_F(BodyInDatabase, ExecuteImmediateWrapsARunTimeFailureWithTheTextsPosition) {
  TQLXBaseTable& table = testing::DbPeer::Table(Db(), "Empty");
  Db().CommitCatalogChange([&] {
    std::unique_ptr<TQLXTrigger> trigger(
        static_cast<TQLXTrigger*>(table.Triggers().NewMember().release()));
    trigger->SetName("Refuse");
    trigger->SetActionTime(TRIGGER_TIME_BEFORE);
    trigger->SetActionType(TRIGGER_TYPE_INSERT);
    trigger->SetBodyText("TRIGGER \"Refuse\"\r\nBEGIN RAISE ERROR CODE 401 MESSAGE "
                         "'The table Gone does not exist'; END");
    table.Triggers().Place(trigger.get());
    trigger.release();
  });
  Compile("INOUT x INTEGER", "SET x = 1;\nEXECUTE IMMEDIATE\n   'INSERT INTO Empty (K) VALUES (1)';");
  const EQLXException error = RunError();
  EXPECT_EQ(error.ErrorCode(), ecDoesNotExist);
  EXPECT_EQ(error.ErrorMsg(),
            "An error occurred with the statement at line 5 and column 4 (The table Gone does not "
            "exist)");
  EXPECT_EQ(error.ErrorLine(), 5);
  EXPECT_EQ(error.ErrorColumn(), 4);
  EXPECT_EQ(ObjectCount(TQLXDatabaseObjectKind::Statement), 0);
}

// EXECUTE IMMEDIATE compiles a text once per session and database: later
// runs of the same text take the kept statement, which holds no table open
// between runs.
TEST_F(BodyInDatabase, ExecuteImmediateCompilesARepeatedTextOnce) {
  AddTable("Sink", {"V"});
  const std::string text = "INSERT INTO Sink SELECT K FROM T WHERE K = ?";
  Compile("IN n INTEGER",
          "DECLARE i INTEGER DEFAULT 0;\n"
          "DECLARE k INTEGER DEFAULT 0;\n"
          "WHILE i < n DO\n"
          "  SET i = i + 1;\n"
          "  SET k = k + 1;\n"
          "  IF k > 3 THEN SET k = 1; END IF;\n"
          "  EXECUTE IMMEDIATE 'INSERT INTO Sink SELECT K FROM T WHERE K = ?' USING k;\n"
          "END WHILE;");
  Int64 expected = 0;
  Int32 runs = 0;
  for (const Int32 n : {100, 400}) {
    SCOPED_TRACE(n);
    ParamValue(0).SetAsInteger(n);
    Run();
    // Each run starts k afresh: 1, 2, 3, 1, ...
    for (Int32 i = 0; i < n; ++i) expected += i % 3 + 1;
    runs += n;
    auto total = QueryFixture::Compile("SELECT COUNT(*), SUM(V) FROM Sink");
    total->Run();
    EXPECT_EQ(total->Text(), std::to_string(runs) + "," + std::to_string(expected));
    total.reset();
    std::unique_ptr<TQLXStatementManager> kept = Db().TakeCachedStatement(text);
    auto* statement = dynamic_cast<TQLXLocalStatementManager*>(kept.get());
    ASSERT_NE(statement, nullptr);
    EXPECT_EQ(statement->CompileCount(), 1);
    Db().KeepCachedStatement(text, std::move(kept));
    // Nothing of the body holds a table open between its runs.
    Int32 position = 0;
    TQLXSchemaObjectManager* manager = nullptr;
    while (Db().TableManagers().NextManager(position, manager))
      EXPECT_EQ(manager->OpenCount(), 0) << manager->Object().Name();
  }
  EXPECT_EQ(ObjectCount(TQLXDatabaseObjectKind::Statement), 0);
}

// Each run of a kept point SELECT opens its table anew, and makes the same
// calls into the file layer every run (none grows with the runs before it),
// no more than it needs: the files taken back once from where the last
// close parked them (their descriptors, without a lock), their headers read
// once each by the open and by the run, and no block read again: the
// database kept the table's blocks from the last run, and the headers show
// that the files are the ones, and as they were, when it kept them.
TEST_F(BodyInDatabase, ExecuteImmediateOpensItsTableWithTheSameFewFileCallsEachRun) {
  // A name outside ASCII ("T" and u-umlaut in the engine's code page) has a
  // system path of other bytes, which comes back with the parked descriptor
  // as a plain name's does.
  const std::string accented = "T\xFC";
  AddTable(accented, {"K"}, {"K"});
  Fill(accented, {{1}, {2}, {3}});
  for (const std::string& table : {std::string("T"), accented}) {
    SCOPED_TRACE(table);
    Compile("IN n INTEGER",
            "DECLARE i INTEGER DEFAULT 0;\n"
            "WHILE i < n DO\n"
            "  SET i = i + 1;\n"
            "  EXECUTE IMMEDIATE 'SELECT K FROM \"" + table + "\" WHERE K = ?' USING 2;\n"
            "END WHILE;");
    const auto callsFor = [this](Int32 runs) {
      ParamValue(0).SetAsInteger(runs);
      const std::uint64_t before = platform::FileCallCount();
      Run();
      return platform::FileCallCount() - before;
    };
    callsFor(1);  // compiles the text and reads the blocks
    const std::uint64_t few = callsFor(25);
    const std::uint64_t many = callsFor(100);
    EXPECT_EQ(many, 4 * few);
    // The table's open lock pair, then the catalog's header seen through the
    // file's mapped head (no call, no catalog lock); the open's read lock
    // pair, the two files taken back with their headers and parked. No look
    // for a swap's intent or its scratch copy: the files came back as the
    // very ones kept, untouched. The run reads under the open's read lock,
    // which holds from the open to the run's end: no second lock pair, no
    // header read twice.
    EXPECT_LE(few / 25, 8u) << few / 25;
  }
}

// The read lock under which a kept SELECT's reopen read its table serves
// the run that follows and ends with it, however the run ends: after a
// run, a failed one too, this session holds no read lock on the table.
TEST_F(BodyInDatabase, ExecuteImmediateHoldsNoReadLockOnceItsRunEnds) {
  const TQLXBaseTable& table = testing::DbPeer::Table(Db(), "T");
  const struct {
    const char* What;
    const char* Argument;
    bool Fails;
  } cases[] = {
      {"the run that compiles the text", "2", false},
      {"a run of the kept text", "2", false},
      {"a run whose argument does not convert", "'not a number'", true},
      {"the run that compiles the text again", "3", false},
      {"a run of the kept text again", "3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    Compile("", std::string("EXECUTE IMMEDIATE 'SELECT K FROM T WHERE K = ?' USING ") +
                    c.Argument + ";");
    if (c.Fails) RunError(); else Run();
    EXPECT_FALSE(table.HoldsLock(TQLXConfigLockType::Read));
  }
}

// A kept statement never runs over a catalog that changed since it was
// compiled; texts that differ in anything are different statements.
TEST_F(BodyInDatabase, ExecuteImmediateFollowsCatalogChangesBetweenRunsOfTheSameText) {
  AddTable("Sink", {"V"});
  const struct {
    const char* What;
    const char* Body;
    const char* Rows;  // SELECT V FROM Sink ORDER BY V, then emptied
  } cases[] = {
      {"a table dropped and made again with other columns",
       "EXECUTE IMMEDIATE 'CREATE TABLE Src (A INTEGER)';\n"
       "EXECUTE IMMEDIATE 'INSERT INTO Src VALUES (4)';\n"
       "EXECUTE IMMEDIATE 'INSERT INTO Sink SELECT SUM(A) FROM Src';\n"
       "EXECUTE IMMEDIATE 'DROP TABLE Src';\n"
       "EXECUTE IMMEDIATE 'CREATE TABLE Src (Z INTEGER, A INTEGER)';\n"
       "EXECUTE IMMEDIATE 'INSERT INTO Src VALUES (100, 7)';\n"
       "EXECUTE IMMEDIATE 'INSERT INTO Sink SELECT SUM(A) FROM Src';\n"
       "EXECUTE IMMEDIATE 'DROP TABLE Src';",
       "4;7"},
      {"a column added",
       "EXECUTE IMMEDIATE 'CREATE TABLE Src (A INTEGER)';\n"
       "EXECUTE IMMEDIATE 'INSERT INTO Src (A) VALUES (1)';\n"
       "EXECUTE IMMEDIATE 'ALTER TABLE Src ADD COLUMN B INTEGER';\n"
       "EXECUTE IMMEDIATE 'INSERT INTO Src (A) VALUES (1)';\n"
       "EXECUTE IMMEDIATE 'UPDATE Src SET B = A + 1';\n"
       "EXECUTE IMMEDIATE 'INSERT INTO Sink SELECT A * 10 + B FROM Src';\n"
       "EXECUTE IMMEDIATE 'DROP TABLE Src';",
       "12;12"},
      {"a table dropped: the kept text then names nothing",
       "EXECUTE IMMEDIATE 'CREATE TABLE Src (A INTEGER)';\n"
       "EXECUTE IMMEDIATE 'INSERT INTO Sink SELECT COUNT(*) FROM Src';\n"
       "EXECUTE IMMEDIATE 'DROP TABLE Src';\n"
       "BEGIN\n"
       "  EXECUTE IMMEDIATE 'INSERT INTO Sink SELECT COUNT(*) FROM Src';\n"
       "EXCEPTION\n"
       "  EXECUTE IMMEDIATE 'INSERT INTO Sink VALUES (-1)';\n"
       "END;",
       "-1;0"},
      {"texts that differ only in a literal",
       "EXECUTE IMMEDIATE 'INSERT INTO Sink VALUES (1)';\n"
       "EXECUTE IMMEDIATE 'INSERT INTO Sink VALUES (2)';\n"
       "EXECUTE IMMEDIATE 'INSERT INTO Sink VALUES (1)';\n"
       "EXECUTE IMMEDIATE 'INSERT INTO Sink VALUES (2)';",
       "1;1;2;2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    Compile("", c.Body);
    // Twice: the second run starts with every text kept.
    for (Int32 run = 0; run < 2; ++run) {
      Run();
      auto rows = QueryFixture::Compile("SELECT V FROM Sink ORDER BY V");
      rows->Run();
      EXPECT_EQ(rows->Text(), c.Rows) << "run " << run;
      rows.reset();
      testing::SqlStatement(Db(), "DELETE FROM Sink").Execute();
    }
  }
}

// A kept text whose table went fails to compile again as a first
// preparation does: a compile error at the position of the text that ran.
TEST_F(BodyInDatabase, ExecuteImmediateOfAKeptTextWhoseTableWentIsACompileError) {
  Compile("",
          "EXECUTE IMMEDIATE 'CREATE TABLE Src (A INTEGER)';\n"
          "EXECUTE IMMEDIATE 'SELECT A FROM Src';\n"
          "EXECUTE IMMEDIATE 'DROP TABLE Src';\n"
          "EXECUTE IMMEDIATE\n  'SELECT A FROM Src';");
  const EQLXException error = RunError();
  EXPECT_EQ(error.ErrorCode(), ecCompile);
  EXPECT_EQ(error.ErrorLine(), 7);
  EXPECT_EQ(error.ErrorColumn(), 3);
}

// Each session keeps its own statements; one compiled in a session is
// compiled anew there after another session changed the table it reads.
TEST_F(BodyInDatabase, ExecuteImmediateKeepsStatementsPerSession) {
  AddTable("Sink", {"V"});
  AddTable("Src", {"A"});
  Fill("Src", {{3}});
  std::unique_ptr<TQLXLocalSessionManager> second = peer.NewSession("Second");
  peer.AddDatabase("D", "D", false, second.get());
  TQLXLocalDatabaseManager& other = peer.Db("D", second.get());
  other.Open(1);
  auto run = [](TQLXLocalDatabaseManager& database, const std::string& sql) {
    testing::SqlStatement statement(database, sql);
    statement.Execute();
  };
  run(Db(),
      "CREATE PROCEDURE \"Copy\" ()\nBEGIN\n"
      "  EXECUTE IMMEDIATE 'INSERT INTO Sink SELECT SUM(A) FROM Src';\nEND");
  auto call = [](TQLXLocalDatabaseManager& database) {
    TQLXProcedureManager* procedure = database.PrepareProcedure("Copy");
    procedure->Execute();
    database.FreeObject(TQLXDatabaseObjectKind::Procedure, procedure);
  };
  call(Db());
  call(other);
  run(other, "DROP TABLE Src");
  run(other, "CREATE TABLE Src (Z INTEGER, A INTEGER)");
  run(other, "INSERT INTO Src VALUES (100, 5)");
  call(Db());
  call(other);
  auto rows = QueryFixture::Compile("SELECT V FROM Sink ORDER BY V");
  rows->Run();
  EXPECT_EQ(rows->Text(), "3;3;5;5");
  rows.reset();
  other.Close(true);
}

// Table Src (K, V) indexed on K with K = 1, 2, 3 and V = 10 K, which the
// Administrator may also maintain (OPTIMIZE).
void MakeIndexedSrc(TQLXLocalDatabaseManager& database) {
  const auto run = [&database](const std::string& sql) {
    testing::SqlStatement(database, sql).Execute();
  };
  run("CREATE TABLE Src (K INTEGER, V INTEGER)");
  run("CREATE INDEX IX_K ON Src (K)");
  for (Int32 k = 1; k <= 3; ++k)
    run("INSERT INTO Src VALUES (" + std::to_string(k) + ", " + std::to_string(k * 10) + ")");
  database.Grant("Administrator", "Src", pkMaintain, TQLXGrantObjectKind::Table);
}

// The blocks a run leaves cached for the next one are never read in place
// of what another session (or process) wrote, rebuilt or made again between
// two runs: each case's second run sees the table as the other left it.
TEST_F(BodyInDatabase, ExecuteImmediateSeesWhatAnotherSessionDidToItsTableBetweenRuns) {
  AddTable("Sink", {"V"});
  std::unique_ptr<TQLXLocalSessionManager> second = peer.NewSession("Second");
  peer.AddDatabase("D", "D", false, second.get());
  TQLXLocalDatabaseManager& other = peer.Db("D", second.get());
  other.Open(1);
  const auto run = [](TQLXLocalDatabaseManager& database, const std::string& sql) {
    testing::SqlStatement(database, sql).Execute();
  };
  const auto sinkRows = [this] {
    auto rows = QueryFixture::Compile("SELECT V FROM Sink ORDER BY V");
    rows->Run();
    std::string text = rows->Text();
    rows.reset();
    testing::SqlStatement(Db(), "DELETE FROM Sink").Execute();
    return text;
  };
  const struct {
    const char* What;
    std::vector<const char*> Change;  // by the other session
    const char* Rows;                 // the second run's
  } cases[] = {
      {"a row changed in place", {"UPDATE Src SET V = V + 1000 WHERE K = 2"}, "1020"},
      {"rows added beyond the cached blocks",
       {"INSERT INTO Src SELECT K + 100, V FROM Src", "UPDATE Src SET V = 7 WHERE K = 2"},
       "7"},
      {"the table rebuilt into new files",
       {"UPDATE Src SET V = 5 WHERE K = 2", "OPTIMIZE TABLE Src"},
       "5"},
      {"the table dropped and made again alike",
       {"DROP TABLE Src", "CREATE TABLE Src (K INTEGER, V INTEGER)", "CREATE INDEX IX_K ON Src (K)",
        "INSERT INTO Src VALUES (1, 11)", "INSERT INTO Src VALUES (2, 22)",
        "INSERT INTO Src VALUES (3, 33)"},
       "22"},
      {"a column added", {"ALTER TABLE Src ADD COLUMN W INTEGER", "UPDATE Src SET V = W"}, "NULL"},
  };
  Compile("", "EXECUTE IMMEDIATE 'INSERT INTO Sink SELECT V FROM Src WHERE K = ?' USING 2;");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    MakeIndexedSrc(Db());
    Run();
    EXPECT_EQ(sinkRows(), "20");
    for (const char* sql : c.Change) run(other, sql);
    Run();
    EXPECT_EQ(sinkRows(), c.Rows);
    run(Db(), "DROP TABLE Src");
  }
  other.Close(true);
}

// The V of key 2 as a run of statement (SELECT V FROM Src WHERE K = ?, kept
// between runs as EXECUTE IMMEDIATE keeps it) reads it; "none": no row.
std::string ValueOfKey2Run(TQLXLocalDatabaseManager& database,
                           TQLXLocalStatementManager& statement) {
  statement.PrepareRun();
  statement.Params()[0].SetAsInteger(2);
  auto* cursor = static_cast<TQLXLocalCursor*>(statement.Execute());
  std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
  cursor->FirstRow();
  std::string value = "none";
  if (cursor->SettleOnLiveRow(*row)) {
    // The row's values: the row id, then the table's columns K and V.
    const TQLXValue& v = row->Values().Value(2);
    value = v.IsNull() ? "NULL" : v.GetAsString();
  }
  row.reset();
  database.FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
  statement.ReleaseTables();
  return value;
}

// A point SELECT kept as EXECUTE IMMEDIATE keeps it (released after each
// run, prepared before the next) keeps its query, cursors and filters
// between runs without its table open: the next run takes them back when
// the table is the one, with the files, they were made on, and makes them
// anew when not. Either way the second run answers as the table stands, and
// nothing holds the table between runs (another session alters and drops
// it).
TEST_F(BodyInDatabase, AKeptQueryAnswersAsItsTableStandsAtEachRun) {
  std::unique_ptr<TQLXLocalSessionManager> second = peer.NewSession("Second");
  peer.AddDatabase("D", "D", false, second.get());
  TQLXLocalDatabaseManager& other = peer.Db("D", second.get());
  other.Open(1);
  const auto run = [](TQLXLocalDatabaseManager& database, const std::string& sql) {
    testing::SqlStatement(database, sql).Execute();
  };
  const auto valueOfRun = [this](TQLXLocalStatementManager& statement) {
    return ValueOfKey2Run(Db(), statement);
  };
  const auto dropKeptFiles = [this] {
    Int32 position = 0;
    TQLXSchemaObjectManager* manager = nullptr;
    while (Db().TableManagers().NextManager(position, manager))
      if (auto* table = dynamic_cast<TQLXTableManager*>(manager)) table->DropKeptFiles();
  };
  const struct {
    const char* What;
    std::vector<const char*> Change;  // by the other session
    bool DropKeptFiles;               // this session's closed table forgets its files
    const char* Value;                // the second run's
    bool TakenBack;                   // the second run took the objects back
  } cases[] = {
      {"nothing changed", {}, false, "20", true},
      {"a row changed in place", {"UPDATE Src SET V = V + 1000 WHERE K = 2"}, false, "1020", true},
      {"rows added", {"INSERT INTO Src SELECT K + 100, V FROM Src", "UPDATE Src SET V = 7 WHERE K = 2"},
       false, "7", true},
      {"the row deleted", {"DELETE FROM Src WHERE K = 2"}, false, "none", true},
      // The row moves to another row number; the files' objects stay, and
      // read the new files afresh.
      {"the table rebuilt into new files",
       {"DELETE FROM Src WHERE K = 1", "UPDATE Src SET V = 5 WHERE K = 2", "OPTIMIZE TABLE Src"},
       false, "5", true},
      {"the table dropped and made again alike",
       {"DROP TABLE Src", "CREATE TABLE Src (K INTEGER, V INTEGER)", "CREATE INDEX IX_K ON Src (K)",
        "INSERT INTO Src VALUES (3, 30)", "INSERT INTO Src VALUES (2, 22)"},
       false, "22", false},
      {"a column added", {"ALTER TABLE Src ADD COLUMN W INTEGER", "UPDATE Src SET V = W"}, false,
       "NULL", false},
      {"the files the closed table kept forgotten", {"UPDATE Src SET V = 9 WHERE K = 2"}, true, "9",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    MakeIndexedSrc(Db());
    std::unique_ptr<TQLXHandleObject> kept = Db().TakeObject(
        TQLXDatabaseObjectKind::Statement, Db().PrepareStatement("SELECT V FROM Src WHERE K = ?"));
    auto& statement = dynamic_cast<TQLXLocalStatementManager&>(*kept);
    EXPECT_EQ(valueOfRun(statement), "20");
    const Int32 before = statement.ReattachCount();
    for (const char* sql : c.Change) run(other, sql);
    if (c.DropKeptFiles) dropKeptFiles();
    EXPECT_EQ(valueOfRun(statement), c.Value);
    EXPECT_EQ(statement.ReattachCount() == before + 1, c.TakenBack) << before;
    kept.reset();
    run(other, "DROP TABLE Src");
  }
  other.Close(true);
}

// The same over a database in memory, which the engine's sessions share:
// the closed table keeps its files' cache as on disk, and the next run of
// the kept statement takes its objects back when nobody touched the table,
// and reads afresh what another session wrote, or made again, meanwhile.
TEST(KeptQueryInMemory, TakesItsTableBackAndAnswersAsTheOtherSessionLeftIt) {
  testing::TempFolder folder;
  testing::SqlTestDatabase database(folder.Path(), {.storage = TQLXDatabaseStorage::InMemory});
  testing::SqlTestDatabase::Peer other = database.OpenPeer("Other");
  TQLXLocalDatabaseManager& db = database.Db();
  const auto valueOfRun = [&db](TQLXLocalStatementManager& statement) {
    return ValueOfKey2Run(db, statement);
  };
  const struct {
    const char* What;
    std::vector<const char*> Change;  // by the other session
    const char* Value;                // the next run's
    bool TakenBack;                   // that run took the objects back
  } cases[] = {
      {"nothing changed", {}, "20", true},
      {"a row changed in place", {"UPDATE Src SET V = V + 1000 WHERE K = 2"}, "1020", true},
      {"the row deleted", {"DELETE FROM Src WHERE K = 2"}, "none", true},
      {"the table dropped and made again alike",
       {"DROP TABLE Src", "CREATE TABLE Src (K INTEGER, V INTEGER)", "CREATE INDEX IX_K ON Src (K)",
        "INSERT INTO Src VALUES (3, 30)", "INSERT INTO Src VALUES (2, 22)"},
       "22", false},
      {"a column added", {"ALTER TABLE Src ADD COLUMN W INTEGER", "UPDATE Src SET V = W"}, "NULL",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    MakeIndexedSrc(db);
    std::unique_ptr<TQLXHandleObject> kept = db.TakeObject(
        TQLXDatabaseObjectKind::Statement, db.PrepareStatement("SELECT V FROM Src WHERE K = ?"));
    auto& statement = dynamic_cast<TQLXLocalStatementManager&>(*kept);
    EXPECT_EQ(valueOfRun(statement), "20");
    EXPECT_EQ(valueOfRun(statement), "20");
    const Int32 before = statement.ReattachCount();
    for (const char* sql : c.Change) testing::SqlStatement(*other.db, sql).Execute();
    EXPECT_EQ(valueOfRun(statement), c.Value);
    EXPECT_EQ(statement.ReattachCount() == before + 1, c.TakenBack) << before;
    kept.reset();
    testing::SqlStatement(*other.db, "DROP TABLE Src").Execute();
  }
}

// Files put in place of the table's by hand, with the same headers as the
// ones whose blocks the last run left cached (the same history) but other
// values, are read afresh.
TEST_F(BodyInDatabase, ExecuteImmediateReadsFilesPutInPlaceOfItsTablesAfresh) {
  AddTable("Sink", {"V"});
  const auto run = [this](const std::string& sql) { testing::SqlStatement(Db(), sql).Execute(); };
  run("CREATE TABLE Src (K INTEGER, V INTEGER)");
  run("CREATE INDEX IX_K ON Src (K)");
  run("INSERT INTO Src VALUES (1, 10)");
  run("INSERT INTO Src VALUES (2, 20)");
  const std::string base = folder.Path() + "/D/Src";
  const auto copy = [&base](const std::string& to) {
    for (const char* extension : {".QLXTbl", ".QLXIdx"})
      std::filesystem::copy_file(base + extension, base + to + extension);
  };
  const auto putBack = [&base](const std::string& from) {
    for (const char* extension : {".QLXTbl", ".QLXIdx"})
      std::filesystem::rename(base + from + extension, base + extension);
  };
  copy("Before");
  run("UPDATE Src SET V = 1000 WHERE K = 2");
  copy("Other");
  putBack("Before");
  run("UPDATE Src SET V = 5 WHERE K = 2");
  Compile("", "EXECUTE IMMEDIATE 'INSERT INTO Sink SELECT V FROM Src WHERE K = ?' USING 2;");
  Run();
  putBack("Other");
  Run();
  auto rows = QueryFixture::Compile("SELECT V FROM Sink ORDER BY V");
  rows->Run();
  EXPECT_EQ(rows->Text(), "5;1000");
}

// A closed table keeps only a few of the blocks its last use left cached:
// after a transaction that wrote four times the rows (each row's block
// cached until the commit) its rows file keeps no more, so that the memory the transaction
// took is there for the work that follows.
TEST_F(BodyInDatabase, AClosedTableKeepsTheSameFewBlocksWhateverItsLastUseCached) {
  const auto run = [this](const std::string& sql) { testing::SqlStatement(Db(), sql).Execute(); };
  const auto keptAfterFillingWith = [&](Int32 rows) {
    run("CREATE TABLE Src (K INTEGER, V VARCHAR(200))");
    Db().StartTransaction(nullptr, -1);
    run("INSERT INTO Src VALUES (1, 'v')");
    for (Int32 count = 1; count < rows; count *= 2)
      run("INSERT INTO Src SELECT K + " + std::to_string(count) + ", V FROM Src");
    Db().Commit(true, false);
    Int32 kept = -1;
    Int32 position = 0;
    TQLXSchemaObjectManager* manager = nullptr;
    while (Db().TableManagers().NextManager(position, manager))
      if (auto* table = dynamic_cast<TQLXTableManager*>(manager))
        if (TextEquals(table->Object().Name(), "Src")) {
          EXPECT_EQ(table->OpenCount(), 0);
          kept = table->KeptRowBlockCount();
        }
    auto count = QueryFixture::Compile("SELECT COUNT(*) FROM Src");
    count->Run();
    EXPECT_EQ(count->Text(), std::to_string(rows));
    count.reset();
    run("DROP TABLE Src");
    return kept;
  };
  const Int32 few = keptAfterFillingWith(256);
  const Int32 many = keptAfterFillingWith(1024);
  EXPECT_GT(few, 0);
  EXPECT_EQ(many, few);
}

// USE of the own database changes nothing; another database is current for
// the statements after it and closed when the body ends, also when the
// body fails, so that nothing of this session holds it any more.
TEST_F(BodyInDatabase, UseSwitchesDatabasesForTheRestOfTheBodyOnly) {
  peer.AddDatabase("E", "E", false);
  TQLXLocalDatabaseManager& other = peer.Db("E");
  const struct {
    const char* Body;
    const char* Seen;
    bool Fails;
  } cases[] = {
      {"USE d ;\nSET r = CURRENT_DATABASE;", "D", false},
      {"USE E;\nSET r = CURRENT_DATABASE;", "E", false},
      {"USE E;\nUSE;\nSET r = CURRENT_DATABASE;", "D", false},
      {"USE E;\nSET r = CURRENT_DATABASE;\nRAISE ERROR CODE 10001 MESSAGE 'Bad';", "E", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Body);
    const Int32 homeOpens = Db().OpenCount();
    Compile("OUT r VARCHAR(10)", c.Body, TQLXParseEntry::Script);
    if (c.Fails) {
      EXPECT_EQ(RunError().ErrorCode(), 10001);
    } else {
      Run();
    }
    EXPECT_EQ(Param(0), c.Seen);
    EXPECT_EQ(other.OpenCount(), 0);
    EXPECT_FALSE(other.IsOpen());
    EXPECT_EQ(Db().OpenCount(), homeOpens);
  }
}

// INSENSITIVE asks for a copy of the rows; UNPREPARE leaves the statement
// unprepared for the next run; REFRESH keeps an open cursor usable.
TEST_F(BodyInDatabase, ACursorsDeclarationAndUnprepareShapeItsStatement) {
  Compile("OUT r VARCHAR(40)",
          "DECLARE c INSENSITIVE CURSOR FOR s;\n"
          "DECLARE d CURSOR FOR t;\n"
          "PREPARE s FROM 'SELECT K FROM T';\n"
          "PREPARE t FROM 'SELECT K FROM T';\n"
          "OPEN c;\nOPEN d;\nREFRESH d;\n"
          "SET r = CAST(SENSITIVE(c) AS VARCHAR(5)) + ',' + CAST(SENSITIVE(d) AS VARCHAR(5)) +\n"
          "  ',' + CAST(ROWCOUNT(d) AS VARCHAR(5));\n"
          "UNPREPARE s;\n"
          "OPEN c;");
  const EQLXException error = RunError();
  EXPECT_EQ(Param(0), "FALSE,TRUE,3");
  EXPECT_EQ(error.ErrorCode(), kStatementFailureCode);
  EXPECT_NE(error.ErrorMsg().find("(An attempt was made to execute the unprepared statement s)"),
            std::string::npos)
      << error.ErrorMsg();
}

// The other process's "sql <text>": runs the text in its database; "OK",
// or "ERR <code>".
std::string RunSqlOfOtherProcess(testing::DbPeer& peer, const std::string& command) {
  if (command.rfind("sql ", 0) != 0) return {};
  try {
    testing::SqlStatement(peer.Db(), command.substr(4)).Execute();
  } catch (const EQLXException& e) {
    return "ERR " + std::to_string(e.ErrorCode());
  }
  return "OK";
}

class ImmediateOfTwoProcesses : public ::testing::Test {
 protected:
  ImmediateOfTwoProcesses()
      : child(testing::StartPeerProcess(folder.Path(), false, RunSqlOfOtherProcess)),
        peer(folder.Path()) {
    peer.AddDatabase("D", "D");
    peer.Db().Open(1);
    EXPECT_EQ(child->Ask("connect"), "OK");
    EXPECT_EQ(child->Ask("open 1"), "OK");
  }
  void Run(const std::string& sql) { testing::SqlStatement(peer.Db(), sql).Execute(); }
  // Src (K, V) indexed on K, with the rows (1, 10) and (2, 20).
  void MakeSrc() {
    Run("CREATE TABLE Src (K INTEGER, V INTEGER)");
    Run("CREATE INDEX IX_K ON Src (K)");
    Run("INSERT INTO Src VALUES (1, 10)");
    Run("INSERT INTO Src VALUES (2, 20)");
  }
  // Src made, looked at twice (the second time by the kept text) as
  // before, changed by the other process; then what the next look gives.
  template <typename Look>
  std::string AfterTheOthersChange(Look look, const std::string& before,
                                   const std::vector<const char*>& change) {
    MakeSrc();
    EXPECT_EQ(look(), before);
    EXPECT_EQ(look(), before);
    for (const char* sql : change) EXPECT_EQ(child->Ask(std::string("sql ") + sql), "OK") << sql;
    return look();
  }

  // Registered before the child is forked, which inherits it.
  struct Registration {
    Registration() : before(RegisterLocalSessionExec()) {}
    ~Registration() { RegisterSessionExecFactory(before); }
    TQLXSessionExecFactory* before;
  } registration;
  testing::TempFolder folder;
  std::unique_ptr<testing::ChildProcess> child;
  testing::DbPeer peer;
};

// A kept EXECUTE IMMEDIATE text holds no table between runs, and the next
// run sees what another process committed, or changed in the catalog, since
// the last: the catalog's header and the table's files are looked at anew
// under the locks each run takes.
TEST_F(ImmediateOfTwoProcesses, ARunSeesTheOtherProcesssCommitsAndDdlSinceTheLast) {
  Run("CREATE TABLE Sink (V INTEGER)");
  Run("CREATE PROCEDURE \"Look\" (IN k INTEGER)\nBEGIN\n"
      "  EXECUTE IMMEDIATE 'INSERT INTO Sink SELECT V FROM Src WHERE K = ?' USING k;\nEND");
  const auto look = [this] {
    TQLXProcedureManager* procedure = peer.Db().PrepareProcedure("Look");
    procedure->Params()[0].SetAsInteger(2);
    procedure->Execute();
    peer.Db().FreeObject(TQLXDatabaseObjectKind::Procedure, procedure);
    testing::SqlStatement rows(peer.Db(), "SELECT V FROM Sink ORDER BY V");
    rows.Execute();
    std::string text;
    for (const auto& row : rows.Rows()) text += (text.empty() ? "" : ";") + row.at(0);
    Run("DELETE FROM Sink");
    return text;
  };
  const struct {
    const char* What;
    std::vector<const char*> Change;  // by the other process
    const char* Rows;                 // the next run's
  } cases[] = {
      {"a row updated", {"UPDATE Src SET V = 21 WHERE K = 2"}, "21"},
      {"a row of the key added", {"INSERT INTO Src VALUES (2, 22)"}, "20;22"},
      {"the row deleted", {"DELETE FROM Src WHERE K = 2"}, ""},
      {"a column added", {"ALTER TABLE Src ADD COLUMN W INTEGER", "UPDATE Src SET V = W"}, "NULL"},
      {"the table dropped and made again with its columns swapped",
       {"DROP TABLE Src", "CREATE TABLE Src (V INTEGER, K INTEGER)",
        "CREATE INDEX IX_K ON Src (K)", "INSERT INTO Src (K, V) VALUES (2, 7)"},
       "7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(AfterTheOthersChange(look, "20", c.Change), c.Rows);
    Run("DROP TABLE Src");
  }
}

// A kept point SELECT takes its table back before it looks at the catalog:
// whatever another process changed since the last run (the table's columns,
// name or existence, or nothing the text depends on) shows at the next run,
// which compiles anew and fails or runs as a first run of the text would.
TEST_F(ImmediateOfTwoProcesses, AKeptSelectRunsOnlyOverTheCatalogAsTheOtherProcessLeftIt) {
  Run("CREATE PROCEDURE \"Point\" (IN k INTEGER)\nBEGIN\n"
      "  EXECUTE IMMEDIATE 'SELECT V FROM Src WHERE K = ?' USING k;\nEND");
  // "OK", or "ERR" with the failure's text.
  const auto point = [this] {
    TQLXProcedureManager* procedure = peer.Db().PrepareProcedure("Point");
    procedure->Params()[0].SetAsInteger(2);
    std::string outcome = "OK";
    try {
      procedure->Execute();
    } catch (const EQLXException& e) {
      outcome = "ERR " + e.ErrorMsg();
    }
    peer.Db().FreeObject(TQLXDatabaseObjectKind::Procedure, procedure);
    return outcome;
  };
  const struct {
    const char* What;
    std::vector<const char*> Change;  // by the other process
    bool Runs;                        // the next run
  } cases[] = {
      {"nothing", {}, true},
      {"a row updated", {"UPDATE Src SET V = 21 WHERE K = 2"}, true},
      {"its index dropped", {"DROP INDEX IX_K FROM Src"}, true},
      {"the column it reads dropped", {"ALTER TABLE Src DROP COLUMN V"}, false},
      {"the column it reads renamed", {"ALTER TABLE Src RENAME COLUMN V TO W"}, false},
      {"the column it reads described", {"ALTER TABLE Src ALTER COLUMN V DESCRIPTION 'x'"}, true},
      {"the table renamed", {"RENAME TABLE Src TO Gone"}, false},
      {"the table dropped", {"DROP TABLE Src"}, false},
      {"the table made again without the column",
       {"DROP TABLE Src", "CREATE TABLE Src (K INTEGER, W INTEGER)"}, false},
      {"the table made again alike", {"DROP TABLE Src", "CREATE TABLE Src (K INTEGER, V INTEGER)"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string outcome = AfterTheOthersChange(point, "OK", c.Change);
    EXPECT_EQ(outcome == "OK", c.Runs) << outcome;
    // Whichever of them the case left.
    for (const char* drop : {"DROP TABLE Src", "DROP TABLE Gone"}) {
      try {
        Run(drop);
      } catch (const EQLXException&) {
      }
    }
  }
}

}  // namespace
}  // namespace qlx
