// Statement dispatch: the debug hook and the run state around the statements
// of a body, the object verbs' fan-out, and statements the engine has no
// handler for.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "block_fixture.h"
#include "qlxerrorcodes.h"
#include "qlxexprdump.h"

namespace qlx {
namespace {

using Dispatch = testing_exec::BlockFixture;

TEST_F(Dispatch, TheHookSeesEachStatementBeforeItRunsAndAStopEndsTheBodyQuietly) {
  CompileBody("OUT a INTEGER", "SET a = 1;\nSET a = 2;\nSET a = 3;");
  std::vector<Int32> seen;
  context_.DebugHook = [&](TQLXExprToken& node, const std::exception*) {
    seen.push_back(node.Line);
    // The debugger's stop request while the second statement waits.
    if (seen.size() == 2) evaluator_.CurrentContext()->RunState.Store(TQLXRunState::Stopping);
  };
  Run();
  EXPECT_EQ(seen, (std::vector<Int32>{3, 4}));
  EXPECT_EQ(Param(0), "1");
}

// Statements without a handler yet are refused with their id, by the body
// runner and by the statement manager's entry alike; a failing statement is
// reported to the hook with its error.
TEST_F(Dispatch, AStatementWithoutHandlerRaisesAnErrorNamingItsId) {
  // Id 192 is reserved: no statement has it.
  std::string reported;
  context_.DebugHook = [&](TQLXExprToken&, const std::exception* error) {
    if (error != nullptr) reported = error->what();
  };
  {
    TQLXLocalContextScope scope(evaluator_, context_);
    TQLXExprToken reserved(nkProceduralStatement, 192);
    try {
      evaluator_.ExecuteStatement(reserved);
      ADD_FAILURE() << "no error";
    } catch (const EQLXException& error) {
      EXPECT_EQ(error.ErrorCode(), ecConfiguration);
      EXPECT_EQ(error.ErrorMsg(), "The statement with id 192 cannot be run by this engine");
      EXPECT_EQ(reported, error.what());
    }
  }
  context_.DebugHook = nullptr;

  // Ids outside the table, and an object kind the verbs do not know.
  for (const auto& [op, kind, id] :
       {std::tuple{Int32{100}, Int32{0}, "100"}, std::tuple{Int32{sqCreate}, Int32{0}, "220"},
        std::tuple{Int32{sqDrop}, Int32{99}, "225"}}) {
    TQLXExprToken node(nkStatement, static_cast<TQLXOperationId>(op));
    node.Option = kind;
    try {
      evaluator_.DispatchStatement(node);
      ADD_FAILURE() << "no error for " << id;
    } catch (const EQLXException& e) {
      EXPECT_NE(e.ErrorMsg().find(std::string("id ") + id + " "), std::string::npos)
          << e.ErrorMsg();
    }
  }
}

// IF, CASE and WHILE are entered whatever the run state: they report their
// conditions and inner statements one by one.
TEST_F(Dispatch, CompoundStatementsAreEnteredEvenWhileStopping) {
  CompileBody("OUT a INTEGER", "IF a IS NULL THEN SET a = 1; END IF;\nSET a = 2;");
  context_.RunState.Store(TQLXRunState::Stopping);
  TQLXLocalContextScope scope(evaluator_, context_);
  EXPECT_EQ(evaluator_.ExecuteStatement(BodyStatement(1)), nullptr);
  EXPECT_EQ(Param(0), "NULL");
  // IF is entered: the hook sees its condition, which is skipped while
  // stopping, and so is its branch.
  TQLXExprToken& condition = *BodyStatement(0).Item(prConditions)->Item(0);
  std::vector<const TQLXExprToken*> seen;
  scope.Context().DebugHook = [&](TQLXExprToken& node, const std::exception*) {
    seen.push_back(&node);
  };
  EXPECT_EQ(evaluator_.ExecuteStatement(BodyStatement(0)), nullptr);
  EXPECT_EQ(seen, (std::vector<const TQLXExprToken*>{&condition}));
  EXPECT_EQ(Param(0), "NULL");
  scope.Context().DebugHook = nullptr;
  evaluator_.EvaluateCondition(condition);
  EXPECT_TRUE(condition.Value()->IsNull());
  scope.Context().RunState.Store(TQLXRunState::Normal);
  evaluator_.EvaluateCondition(condition);
  EXPECT_TRUE(condition.Value()->GetAsBoolean());
}

}  // namespace
}  // namespace qlx
