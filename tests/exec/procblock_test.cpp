// The block runner on compiled routine bodies: declarations and their
// lifetimes, RAISE, EXCEPTION and FINALLY sections, control transfers, and
// RETURN.
#include <gtest/gtest.h>

#include <string>

#include "block_fixture.h"
#include "qlxerrorcodes.h"
#include "qlxmath.h"

namespace qlx {
namespace {

using BlockRunner = testing_exec::BlockFixture;

TEST_F(BlockRunner, DeclarationsTakeTheirDefaultOrNullAfreshInEveryRun) {
  CompileBody("OUT a INTEGER, OUT b INTEGER, OUT c INTEGER, OUT d INTEGER, OUT e INTEGER",
              "DECLARE x INTEGER DEFAULT 5;\n"
              "DECLARE y, z INTEGER DEFAULT 2 + 3;\n"
              "DECLARE n INTEGER;\n"
              "DECLARE arr INTEGER ARRAY [3] DEFAULT 7;\n"
              "SET a = x, b = z, c = n, d = arr[3], e = arr[1];\n"
              "SET n = 9, x = 1;");
  for (Int32 run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    Run();
    EXPECT_EQ(Param(0), "5");
    EXPECT_EQ(Param(1), "5");
    EXPECT_EQ(Param(2), "NULL");
    EXPECT_EQ(Param(3), "7");
    EXPECT_EQ(Param(4), "7");
  }
  EXPECT_EQ(evaluator_.StashCount(), 0);

  // A declaration that fails halfway gives back what the block declared
  // before it.
  CompileBody("", "DECLARE x INTEGER DEFAULT 1;\nDECLARE y INTEGER DEFAULT CAST('x' AS INTEGER);");
  TQLXExprToken& x = *Body().Item(biDeclarations)->Item(0)->Item(prDeclareNames)->Item(0);
  const TQLXValue* prepared = x.Value();
  EXPECT_EQ(RunError().ErrorCode(), ecValue);
  EXPECT_EQ(evaluator_.StashCount(), 0);
  EXPECT_EQ(x.Value(), prepared);
}

// A cursor declared WITH RETURN keeps its block's statement value for the
// procedure's caller; any other declaration gives the earlier value back.
TEST_F(BlockRunner, AResultCursorsStatementOutlivesItsBlock) {
  CompileBody("", "DECLARE c CURSOR WITH RETURN FOR s;\nDECLARE d CURSOR FOR t;");
  auto forStatement = [&](Int32 i) -> TQLXExprToken& {
    return *Body().Item(biDeclarations)->Item(i)->Item(prDeclareNames)->Item(0)->Item(cuStatement);
  };
  const TQLXValue* preparedResult = forStatement(0).Value();
  const TQLXValue* preparedPlain = forStatement(1).Value();
  Run();
  EXPECT_NE(forStatement(0).Value(), preparedResult);
  EXPECT_NE(forStatement(0).Value(), nullptr);
  EXPECT_EQ(forStatement(1).Value(), preparedPlain);
  EXPECT_EQ(evaluator_.StashCount(), 0);
}

TEST_F(BlockRunner, RaiseErrorCarriesItsCodeAndMessage) {
  const struct {
    const char* Code;
    const char* Message;
  } cases[] = {
      // Codes above the engine's own get no prefix.
      {"10001", "Bad"},
      {"500", "Quillbase Error #500 Bad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Code);
    // The body starts on line 3; the RAISE stands in column 5 of line 4.
    CompileBody("", std::string("DECLARE x INTEGER;\n    RAISE ERROR CODE ") + c.Code +
                        " MESSAGE 'B' + 'ad';");
    const EQLXException error = RunError();
    EXPECT_EQ(error.ErrorCode(), std::stoi(c.Code));
    EXPECT_EQ(error.ErrorMsg(), "Bad");
    EXPECT_EQ(std::string(error.what()), c.Message);
    EXPECT_EQ(error.ErrorLine(), 4);
    EXPECT_EQ(error.ErrorColumn(), 5);
  }
}

TEST_F(BlockRunner, AnExceptionListHandlesTheErrorAndAPlainRaisePassesTheSameObjectOn) {
  // An empty list swallows the error; it stays the context's current error.
  CompileBody("OUT r INTEGER",
              "SET r = 1;\n"
              "BEGIN RAISE ERROR CODE 10001 MESSAGE 'Bad'; SET r = 2; EXCEPTION END;\n"
              "SET r = r + 10;");
  Run();
  EXPECT_EQ(Param(0), "11");
  EXPECT_EQ(HandledCode(), 10001);

  // The statement that failed reports the error in flight to the hook; the
  // caller catches that very object.
  CompileBody("OUT r INTEGER",
              "SET r = 0;\n"
              "BEGIN SET r = CAST('x' AS INTEGER); EXCEPTION SET r = 1; RAISE; END;");
  const std::exception* reported = nullptr;
  context_.DebugHook = [&](TQLXExprToken&, const std::exception* error) {
    if (error != nullptr && reported == nullptr) reported = error;
  };
  try {
    Run();
    ADD_FAILURE() << "no error";
  } catch (const EQLXException& e) {
    EXPECT_EQ(e.ErrorCode(), ecValue);
    EXPECT_EQ(&e, reported);
  }
  EXPECT_EQ(Param(0), "1");

  // Inside a block nested in the list, RAISE raises a copy of the error.
  context_.DebugHook = nullptr;
  CompileBody("",
              "BEGIN RAISE ERROR CODE 10002 MESSAGE 'Deep';\n"
              "EXCEPTION BEGIN RAISE; END; END;");
  const EQLXException copy = RunError();
  EXPECT_EQ(copy.ErrorCode(), 10002);
  EXPECT_EQ(copy.ErrorMsg(), "Deep");
}

TEST_F(BlockRunner, FinallyRunsOnEveryEndAndItsErrorReplacesTheOneOnItsWay) {
  CompileBody("OUT r INTEGER, IN fail BOOLEAN",
              "SET r = 0;\n"
              "BEGIN SET r = 1; SET r = CAST(IF(fail, 'x', '2') AS INTEGER);\n"
              "FINALLY SET r = r + 10; END;");
  ParamValue(1).SetAsBoolean(false);
  Run();
  EXPECT_EQ(Param(0), "12");
  ParamValue(1).SetAsBoolean(true);
  EXPECT_EQ(RunError().ErrorCode(), ecValue);
  EXPECT_EQ(Param(0), "11");

  CompileBody("",
              "BEGIN RAISE ERROR CODE 10001 MESSAGE 'first';\n"
              "FINALLY RAISE ERROR CODE 10002 MESSAGE 'second'; END;");
  const EQLXException error = RunError();
  EXPECT_EQ(error.ErrorCode(), 10002);
  EXPECT_EQ(error.ErrorMsg(), "second");
  EXPECT_EQ(HandledCode(), 10002);
}

// Arithmetic failures are not engine errors: no EXCEPTION list catches them,
// and every FINALLY on their way still runs.
TEST_F(BlockRunner, ArithmeticErrorsPassEveryExceptionListAndFinallyStillRuns) {
  for (const char* failing : {"SQRT(-1.0)", "POWER(10.0, 400)"}) {
    SCOPED_TRACE(failing);
    CompileBody("OUT f FLOAT, OUT ran INTEGER, OUT handled INTEGER",
                "BEGIN\n"
                "  BEGIN SET f = " + std::string(failing) + "; FINALLY SET ran = 1; END;\n"
                "EXCEPTION SET handled = 1;\n"
                "END;");
    EXPECT_THROW(Run(), EQLXArithmeticError);
    EXPECT_EQ(Param(1), "1");
    EXPECT_EQ(Param(2), "NULL");
    EXPECT_EQ(HandledCode(), 0);
    EXPECT_EQ(evaluator_.StashCount(), 0);
  }
}

TEST_F(BlockRunner, LeaveEndsTheBlockItNamesAndTheListAfterItGoesOn) {
  CompileBody("OUT a INTEGER, OUT b INTEGER",
              "SET a = 0, b = 0;\n"
              "outer: BEGIN\n"
              "  inner: BEGIN SET a = 1; LEAVE inner; SET a = 2; END;\n"
              "  SET a = a + 10;\n"
              "  BEGIN LEAVE outer; END;\n"
              "  SET a = 100;\n"
              "END;\n"
              "SET b = 1;");
  Run();
  EXPECT_EQ(Param(0), "11");
  EXPECT_EQ(Param(1), "1");
}

TEST_F(BlockRunner, ARecursiveActivationGetsFreshVariablesAndTheOuterOneKeepsItsOwn) {
  CompileBody("IN n INTEGER, OUT r INTEGER, OUT innerResult INTEGER",
              "DECLARE x INTEGER DEFAULT 0;\n"
              "SET x = n;\n"
              "SET r = x;");
  // Before the outer activation's last statement, the body runs again with
  // another argument, as a recursive call would.
  bool inner = false;
  context_.DebugHook = [&](TQLXExprToken& node, const std::exception* error) {
    if (error != nullptr || inner || &node != &BodyStatement(1)) return;
    inner = true;
    ParamValue(0).SetAsInteger(7);
    evaluator_.ExecuteBlock(Body());
    ParamValue(2).Assign(ParamValue(1));
  };
  ParamValue(0).SetAsInteger(3);
  Run();
  EXPECT_EQ(Param(2), "7");
  EXPECT_EQ(Param(1), "3");
  EXPECT_EQ(evaluator_.StashCount(), 0);
}

TEST_F(BlockRunner, ReturnSetsTheFunctionsResultUnlessAControlTransferLeftTheBlock) {
  Compile("FUNCTION \"f\"(IN a INTEGER) RETURNS INTEGER\n"
          "BEGIN DECLARE x INTEGER DEFAULT 5; RETURN x + a; END",
          TQLXParseEntry::Function);
  ParamValue(0).SetAsInteger(2);
  Run();
  const TQLXValue& result = *Root().Item(riResult)->Item(liResult)->Value();
  EXPECT_EQ(result.GetAsInteger(), 7);
}

// RETRY goes back to the outermost block of an ERROR trigger: the body ends
// there with the retry flag set; ABORT marks the run aborted.
TEST_F(BlockRunner, RetryEndsTheBodyWithTheRetryFlagAndAbortMarksTheRun) {
  Compile("TRIGGER \"t\"\r\nBEGIN ABORT; BEGIN RETRY; ABORT; END; RAISE ERROR CODE 10001 "
          "MESSAGE 'not reached'; END",
          TQLXParseEntry::Trigger);
  Run();
  ASSERT_TRUE(ran_.has_value());
  EXPECT_TRUE(ran_->RetryRequested);
  EXPECT_TRUE(ran_->AbortRequested);
  // A new run starts with both flags clear.
  context_.RetryRequested = true;
  Compile("TRIGGER \"t\"\r\nBEGIN END", TQLXParseEntry::Trigger);
  Run();
  EXPECT_FALSE(ran_->RetryRequested);
  EXPECT_FALSE(ran_->AbortRequested);
}

}  // namespace
}  // namespace qlx
