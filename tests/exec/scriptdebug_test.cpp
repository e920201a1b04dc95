// Scripts prepared through the database: plain runs, and debug runs on a
// thread of their own driven from the test's thread (breakpoints, steps,
// pauses, stops, variables), including random command sequences.
//
// The suites are named Concurrency* so that the thread-sanitizer stage,
// whose program compiles this file, runs them.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "local_errors.h"
#include "qlxlocalscriptmgr.h"
#include "qlxstrutil.h"
#include "routine_fixture.h"

namespace qlx::routine_test {
namespace {

using testing_exec::EngineErrorOf;

// What the session's debugger events reported, from the debug thread.
struct DebugEvents {
  struct Break {
    Int32 Line;
    Int32 ErrorCode;    // 0: none
    Int32 ErrorColumn;  // the error's; 0: none
    bool Waiting;
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Break> breaks;
  std::vector<bool> finished;

  void Attach(TQLXSessionManager& session, bool withBreakHandler = true) {
    if (withBreakHandler) {
      session.SetOnDebugBreak([this](TQLXSessionManager&, TQLXScriptManager*, Int32 line,
                                     const EQLXException* error, bool waiting) {
        std::lock_guard<std::mutex> lock(mutex);
        breaks.push_back({line, error != nullptr ? error->ErrorCode() : 0,
                          error != nullptr ? error->ErrorColumn() : 0, waiting});
        changed.notify_all();
      });
    }
    session.SetOnDebugFinished([this](TQLXSessionManager&, TQLXScriptManager*, bool stopped) {
      std::lock_guard<std::mutex> lock(mutex);
      finished.push_back(stopped);
      changed.notify_all();
    });
  }
  // Waits for the count'th break (1-based) and answers it; a run that never
  // gets there fails the test instead of hanging it.
  Break WaitBreak(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    if (!changed.wait_for(lock, std::chrono::minutes(2), [&] { return breaks.size() >= count; })) {
      ADD_FAILURE() << "no break number " << count;
      return {-1, -1, -1, false};
    }
    return breaks[count - 1];
  }
  // Waits for the count'th debug-finished event and answers its flag.
  bool WaitFinished(std::size_t count = 1) {
    std::unique_lock<std::mutex> lock(mutex);
    if (!changed.wait_for(lock, std::chrono::minutes(2),
                          [&] { return finished.size() >= count; })) {
      ADD_FAILURE() << "the debug run did not finish";
      return false;
    }
    return finished[count - 1];
  }
  std::vector<Int32> BreakLines() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Int32> lines;
    for (const Break& b : breaks) lines.push_back(b.Line);
    return lines;
  }
};

class ConcurrencyScriptDebugger : public RoutineFixture {
 protected:
  ConcurrencyScriptDebugger() {
    AddTable("T", {"K"});
    Fill("T", {{1}, {2}, {3}});
    AddTable("Log", {"K"});
  }
  ~ConcurrencyScriptDebugger() override {
    for (TQLXLocalScriptManager* script : scripts_)
      Db().FreeObject(TQLXDatabaseObjectKind::Script, script);
  }

  // Line 1 is "SCRIPT (parameters)", line 2 "BEGIN", body lines from 3.
  TQLXLocalScriptManager& PrepareScript(const std::string& body,
                                        const std::string& parameters = "") {
    auto* script = static_cast<TQLXLocalScriptManager*>(
        Db().PrepareScript("SCRIPT (" + parameters + ")\nBEGIN\n" + body + "\nEND"));
    scripts_.push_back(script);
    return *script;
  }
  std::string LogRows() { return Scalar("SELECT LIST(CAST(K AS VARCHAR(10))) FROM Log"); }

  DebugEvents events;

 private:
  std::vector<TQLXLocalScriptManager*> scripts_;
};

// Lines 3 to 7: three inserts into Log, two on line 4.
const char* const kInserts =
    "EXECUTE IMMEDIATE 'INSERT INTO Log VALUES (1)';\n"
    "EXECUTE IMMEDIATE 'INSERT INTO Log VALUES (2)'; EXECUTE IMMEDIATE 'INSERT INTO Log VALUES (3)';\n"
    "\n"
    "IF (SELECT COUNT(*) FROM Log) > 0 THEN\n"
    "  EXECUTE IMMEDIATE 'INSERT INTO Log VALUES (4)'; END IF;";

TEST_F(ConcurrencyScriptDebugger, ExecuteRunsTheScriptWithItsParametersAndResultCursor) {
  TQLXLocalScriptManager& script = PrepareScript(
      "DECLARE c CURSOR WITH RETURN FOR s;\n"
      "EXECUTE IMMEDIATE 'INSERT INTO Log VALUES (' + CAST(n AS VARCHAR(10)) + ')';\n"
      "PREPARE s FROM 'SELECT K FROM T WHERE K >= ' + CAST(n AS VARCHAR(10)) + ' ORDER BY K';\n"
      "OPEN c;",
      "IN n INTEGER");
  ASSERT_EQ(script.Params().Count(), 1);
  script.Params()[0].SetAsInteger(2);
  TakeStatuses();
  TQLXCursor* cursor = script.Execute();
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(Column(*cursor), "2,3");
  EXPECT_EQ(LogRows(), "2");
  const std::vector<std::string> statuses = TakeStatuses();
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back().find("did not complete"), std::string::npos) << statuses.back();
  Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);

  // Preparing checks the script: a missing table is refused then.
  EXPECT_ANY_THROW(PrepareScript("DECLARE k INTEGER;\nSET k = (SELECT K FROM Missing);"));
}

TEST_F(ConcurrencyScriptDebugger, BreakpointsMarkTheFirstNodeOnTheirLine) {
  TQLXLocalScriptManager& script = PrepareScript(kInserts);
  EXPECT_FALSE(script.SetBreakpoint(5));  // empty line
  EXPECT_FALSE(script.SetBreakpoint(40));
  EXPECT_FALSE(script.IsBreakpoint(4));
  EXPECT_TRUE(script.SetBreakpoint(4));
  EXPECT_TRUE(script.IsBreakpoint(4));
  EXPECT_TRUE(script.SetBreakpoint(6));  // the IF's condition
  EXPECT_TRUE(script.ClearBreakpoint(6));
  EXPECT_FALSE(script.IsBreakpoint(6));
  EXPECT_TRUE(script.SetBreakpoint(6));

  // Line 4 pauses before its first insert only; a step then pauses at the
  // second, on the same line; the IF pauses at its condition.
  events.Attach(*peer.session);
  script.StartDebug();
  EXPECT_EQ(events.WaitBreak(1).Line, 4);
  EXPECT_EQ(LogRows(), "1");
  EXPECT_TRUE(script.StepDebug());
  EXPECT_EQ(events.WaitBreak(2).Line, 4);
  EXPECT_EQ(LogRows(), "1,2");
  EXPECT_TRUE(script.ContinueDebug());
  EXPECT_EQ(events.WaitBreak(3).Line, 6);
  EXPECT_EQ(LogRows(), "1,2,3");
  EXPECT_TRUE(script.StepDebug());
  EXPECT_EQ(events.WaitBreak(4).Line, 7);
  EXPECT_TRUE(script.ContinueDebug());
  EXPECT_FALSE(events.WaitFinished());
  EXPECT_EQ(LogRows(), "1,2,3,4");
  EXPECT_EQ(events.BreakLines(), (std::vector<Int32>{4, 4, 6, 7}));
  EXPECT_FALSE(script.Debugging());
}

TEST_F(ConcurrencyScriptDebugger, WithoutABreakHandlerTheRunNeverPauses) {
  TQLXLocalScriptManager& script = PrepareScript(kInserts);
  ASSERT_TRUE(script.SetBreakpoint(3));
  events.Attach(*peer.session, false);
  script.StartDebug();
  EXPECT_FALSE(events.WaitFinished());
  EXPECT_EQ(LogRows(), "1,2,3,4");
}

// Stopped while paused, or while the run is inside a routine the script
// called (which never ends by itself): nothing after the stop runs.
TEST_F(ConcurrencyScriptDebugger, StopDebugStopsTheWholeRunAndReportsItIncomplete) {
  CreateRoutine(
      "CREATE PROCEDURE \"Spin\" () BEGIN DECLARE i INTEGER; "
      "WHILE TRUE DO SET i = 1; END WHILE; END");
  events.Attach(*peer.session);
  for (const bool insideRoutine : {false, true}) {
    SCOPED_TRACE(insideRoutine);
    TQLXLocalScriptManager& script = PrepareScript(
        "EXECUTE IMMEDIATE 'INSERT INTO Log VALUES (1)';\n"
        "CALL Spin();\n"
        "EXECUTE IMMEDIATE 'INSERT INTO Log VALUES (2)';");
    ASSERT_TRUE(script.SetBreakpoint(insideRoutine ? 4 : 3));
    TakeStatuses();
    script.StartDebug();
    EXPECT_EQ(events.WaitBreak(1).Line, insideRoutine ? 4 : 3);
    if (insideRoutine) {
      EXPECT_TRUE(script.ContinueDebug());
    }
    script.StopDebug();
    EXPECT_FALSE(script.Debugging());
    EXPECT_TRUE(events.WaitFinished());
    EXPECT_EQ(LogRows(), insideRoutine ? "1" : "NULL");
    EXPECT_EQ(script.GetResultCursor(), nullptr);
    const std::vector<std::string> statuses = TakeStatuses();
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back().rfind(
                  "The execution of the script did not complete and was stopped at ", 0),
              0u)
        << statuses.back();
    EXPECT_EQ(EngineErrorOf([&] { script.StepDebug(); }).ErrorCode(), 701);
    events.breaks.clear();
    events.finished.clear();
  }
}

TEST_F(ConcurrencyScriptDebugger, AFailureIsReportedWithoutWaitingUnlessBreakOnError) {
  const char* const failing =
      "EXECUTE IMMEDIATE 'INSERT INTO Log VALUES (1)';\n"
      "EXECUTE IMMEDIATE 'DROP TABLE Missing';\n"
      "EXECUTE IMMEDIATE 'INSERT INTO Log VALUES (2)';";
  TQLXLocalScriptManager& script = PrepareScript(failing);
  events.Attach(*peer.session);
  EXPECT_NO_THROW(script.StartDebug());
  EXPECT_TRUE(events.WaitFinished());
  ASSERT_EQ(events.breaks.size(), 1u);
  EXPECT_EQ(events.breaks[0].Waiting, false);
  EXPECT_EQ(events.breaks[0].Line, 4);
  EXPECT_EQ(events.breaks[0].ErrorCode, 401);
  EXPECT_EQ(LogRows(), "1");

  // With break on error the run pauses on the failing statement.
  events.breaks.clear();
  events.finished.clear();
  script.SetBreakOnError(true);
  script.StartDebug();
  const DebugEvents::Break paused = events.WaitBreak(1);
  EXPECT_EQ(paused.Line, 4);
  EXPECT_EQ(paused.ErrorCode, 401);
  EXPECT_TRUE(paused.Waiting);
  EXPECT_TRUE(script.ContinueDebug());
  EXPECT_TRUE(events.WaitFinished());
  EXPECT_EQ(events.breaks.size(), 1u);
}

// A RAISE reaches the debugger at its own place, with or without break on
// error, like any other failing statement.
TEST_F(ConcurrencyScriptDebugger, ARaiseIsReportedAtItsOwnLineAndColumn) {
  TQLXLocalScriptManager& script = PrepareScript(
      "EXECUTE IMMEDIATE 'INSERT INTO Log VALUES (1)';\n"
      "  RAISE ERROR CODE 10001 MESSAGE 'Stop here';\n"
      "EXECUTE IMMEDIATE 'INSERT INTO Log VALUES (2)';");
  events.Attach(*peer.session);
  for (const bool breakOnError : {false, true}) {
    SCOPED_TRACE(breakOnError);
    events.breaks.clear();
    events.finished.clear();
    script.SetBreakOnError(breakOnError);
    script.StartDebug();
    const DebugEvents::Break reported = events.WaitBreak(1);
    EXPECT_EQ(reported.Line, 4);
    EXPECT_EQ(reported.ErrorColumn, 3);
    EXPECT_EQ(reported.ErrorCode, 10001);
    EXPECT_EQ(reported.Waiting, breakOnError);
    if (breakOnError) {
      EXPECT_TRUE(script.ContinueDebug());
    }
    EXPECT_TRUE(events.WaitFinished());
    EXPECT_EQ(events.breaks.size(), 1u);
  }
  EXPECT_EQ(LogRows(), "1,1");
}

TEST_F(ConcurrencyScriptDebugger, VariablesAreReadWhilePaused) {
  TQLXLocalScriptManager& script = PrepareScript(
      "DECLARE n INTEGER;\n"
      "DECLARE a INTEGER ARRAY[5];\n"
      "DECLARE c CURSOR FOR s;\n"
      "DECLARE c2 CURSOR FOR s2;\n"
      "DECLARE u STATEMENT;\n"
      "SET n = 5; SET a[1] = 1; SET a[3] = 3;\n"
      "PREPARE s FROM 'SELECT K FROM T';\n"
      "OPEN c;\n"
      "FETCH ABSOLUTE 2 FROM c INTO n; SET n = 5;\n"
      "SET n = n;");
  TQLXDebugVariable info;
  script.GetVariableInfo("n", info);
  EXPECT_EQ(info.Kind, -1);
  const EQLXException notActive = EngineErrorOf([&] {
    TQLXStringsList names;
    script.GetVariableNames(names);
  });
  EXPECT_EQ(notActive.ErrorCode(), 701);
  EXPECT_EQ(notActive.ErrorMsg(), "Debugger error (Debugger not active)");

  events.Attach(*peer.session);
  ASSERT_TRUE(script.SetBreakpoint(12));
  script.StartDebug();
  EXPECT_EQ(events.WaitBreak(1).Line, 12);

  TQLXStringsList names;
  script.GetVariableNames(names);
  EXPECT_EQ(names.Items(), (std::vector<std::string>{"n", "a", "c", "s", "c2", "s2", "u"}));

  struct Case {
    const char* name;
    Int32 kind;
    const char* type;
    const char* value;
  };
  for (const Case& c : std::vector<Case>{
           {"N ", 0, "INTEGER", "5"},
           {"a", 1, "INTEGER", "[1, NULL, 3]"},
           {"c", 3, "", "Sensitive=TRUE, BOF=FALSE, EOF=FALSE"},
           {"c2", 3, "", "Not Prepared"},
           {"s", 4, "", "SELECT K FROM T"},
           {"u", 4, "", "Not Prepared"},
           {"missing", -1, "", ""},
       }) {
    SCOPED_TRACE(c.name);
    script.GetVariableInfo(c.name, info);
    EXPECT_EQ(info.Kind, c.kind);
    EXPECT_EQ(info.DataType, c.type);
    EXPECT_EQ(info.Value, c.value);
  }
  script.GetVariableInfo("a", info);
  EXPECT_EQ(info.Count, 3);
  EXPECT_EQ(info.Line, 4);
  script.GetVariableInfo("c", info);
  EXPECT_EQ(info.Count, 3);

  // Once the run goes on, nothing is read.
  EXPECT_TRUE(script.ContinueDebug());
  EXPECT_FALSE(events.WaitFinished());
  script.GetVariableInfo("n", info);
  EXPECT_EQ(info.Kind, -1);
}

// A breakpoint and a handler do not make a plain run pause, after a debug
// run as before; StartDebug while a run is paused stops that run first.
TEST_F(ConcurrencyScriptDebugger, PlainRunsNeverPauseAndARestartStopsThePausedRun) {
  TQLXLocalScriptManager& script = PrepareScript(kInserts);
  events.Attach(*peer.session);
  ASSERT_TRUE(script.SetBreakpoint(3));
  script.StartDebug();
  EXPECT_EQ(events.WaitBreak(1).Line, 3);
  script.StartDebug();  // the paused run is stopped, a new one starts
  EXPECT_TRUE(events.WaitFinished(1));
  EXPECT_EQ(events.WaitBreak(2).Line, 3);
  script.StopDebug();
  EXPECT_TRUE(events.WaitFinished(2));
  EXPECT_EQ(LogRows(), "NULL");

  EXPECT_EQ(script.Execute(), nullptr);
  EXPECT_EQ(events.BreakLines().size(), 2u);
  EXPECT_EQ(LogRows(), "1,2,3,4");
}

// Random command sequences over a looping script: every sequence ends (the
// run finishes or is stopped), whatever the order. QLX_SCRIPT_DEBUG_RUNS
// sets how many (1,000 for a long run).
TEST_F(ConcurrencyScriptDebugger, RandomCommandSequencesNeverHang) {
  TQLXLocalScriptManager& script = PrepareScript(
      "DECLARE i INTEGER;\n"
      "DECLARE a INTEGER ARRAY[3];\n"
      "SET i = 0;\n"
      "WHILE i < 20 DO\n"
      "  SET i = i + 1;\n"
      "  SET a[1] = i;\n"
      "END WHILE;");
  Int32 runs = 20;
  if (const char* text = std::getenv("QLX_SCRIPT_DEBUG_RUNS")) runs = std::atoi(text);
  std::mt19937 random(63);
  events.Attach(*peer.session);
  for (Int32 run = 0; run < runs; ++run) {
    for (Int32 command = 0; command < 12; ++command) {
      try {
        switch (random() % 10) {
          case 0:
            script.SetBreakpoint(3 + static_cast<Int32>(random() % 8));
            break;
          case 1:
            script.ClearBreakpoint(3 + static_cast<Int32>(random() % 8));
            break;
          case 2:
            script.StartDebug();
            break;
          case 3:
            script.StepDebug();
            break;
          case 4:
            script.ContinueDebug();
            break;
          case 5:
            script.PauseDebug();
            break;
          case 6:
            script.StopDebug();
            break;
          case 7: {
            TQLXDebugVariable info;
            script.GetVariableInfo(random() % 2 ? "i" : "a", info);
            if (info.Kind == 0) {
              EXPECT_EQ(info.DataType, "INTEGER");
            }
            break;
          }
          case 8: {
            TQLXStringsList names;
            script.GetVariableNames(names);
            break;
          }
          default:
            script.SetBreakOnError(random() % 2 == 0);
            break;
        }
      } catch (const EQLXException& error) {
        ASSERT_EQ(error.ErrorCode(), 701) << error.ErrorMsg();
      }
    }
    if (script.Debugging()) {
      try {
        script.StopDebug();
      } catch (const EQLXException& error) {
        // The run ended by itself meanwhile.
        ASSERT_EQ(error.ErrorCode(), 701);
      }
    }
    EXPECT_FALSE(script.Debugging());
  }
  // A last run with no breakpoints completes.
  for (Int32 line = 3; line <= 10; ++line) script.ClearBreakpoint(line);
  const std::size_t finished = events.finished.size();
  script.StartDebug();
  EXPECT_FALSE(events.WaitFinished(finished + 1));
}

}  // namespace
}  // namespace qlx::routine_test
