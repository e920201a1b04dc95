// The procedural statements on compiled bodies: conditionals, loops and
// their control transfers, and the message statements. The statements on
// declared cursors and dynamic SQL run against a database in
// procstmts_db_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "block_fixture.h"
#include "qlxerrorcodes.h"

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
  context_.OnLogMessage = [&](const std::string& text) { sent.push_back("log:" + text); };
  context_.OnStatusMessage = [&](const std::string& text) { sent.push_back("status:" + text); };
  context_.OnProgress = [&](Int32 percent) {
    percents.push_back(percent);
    return false;
  };
  Run();
  EXPECT_EQ(sent, (std::vector<std::string>{"log:log text", "status:status"}));
  EXPECT_EQ(percents, (std::vector<Int32>{50}));
  EXPECT_EQ(Param(0), "FALSE");
  EXPECT_EQ(Param(1), "TRUE");
}

}  // namespace
}  // namespace qlx
