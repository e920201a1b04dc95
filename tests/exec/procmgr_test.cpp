// The procedure manager and routine calls from SQL: parameters bound to the
// routine's nodes, client runs with their status messages and log, nested
// runs through a routine value, recursion, and the errors a call reports.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "db_peer.h"
#include "qlxconfig.h"
#include "qlxmodule.h"
#include "qlxroutinevalue.h"
#include "qlxstmtmgr.h"
#include "routine_fixture.h"

namespace qlx::routine_test {
namespace {

using ProcedureManagerTest = RoutineFixture;

// The first node of tree (depth first) that satisfies test.
template <typename Test>
TQLXExprToken* FindNode(TQLXExprToken* tree, Test test) {
  if (tree == nullptr) return nullptr;
  if (test(*tree)) return tree;
  for (TQLXExprToken* child : {tree->Left(), tree->Right()})
    if (TQLXExprToken* found = FindNode(child, test)) return found;
  for (Int32 i = 0; i < tree->Count(); ++i)
    if (TQLXExprToken* found = FindNode(tree->Item(i), test)) return found;
  return nullptr;
}

TEST_F(ProcedureManagerTest, ParamsAreTheRoutinesParameterValuesThenItsResult) {
  CreateRoutine("CREATE PROCEDURE \"Nothing\" () BEGIN END");
  CreateRoutine(
      "CREATE FUNCTION \"Scaled\" (IN a INTEGER, OUT b INTEGER) RETURNS INTEGER "
      "BEGIN SET b = a * 2; RETURN a * 10; END");
  EXPECT_EQ(Prepare("Nothing").Params().Count(), 0);
  EXPECT_EQ(Prepare("Nothing").Execute(), nullptr);

  TQLXLocalProcedureManager& scaled = Prepare("Scaled");
  TQLXParamValues& params = scaled.Params();
  ASSERT_EQ(params.Count(), 3);
  EXPECT_EQ(params.Param(0)->Name(), "a");
  EXPECT_EQ(params.Param(1)->Mode(), TQLXParamMode::Out);
  EXPECT_EQ(params.Param(2)->Mode(), TQLXParamMode::Returns);
  EXPECT_EQ(scaled.GetResultValue(), params.Item(2));

  // Two runs use the very objects the routine's parameter nodes own.
  const std::vector<TQLXValue*> objects = {params.Item(0), params.Item(1), params.Item(2)};
  for (Int32 a : {3, 4}) {
    params.FindParam("a").SetAsInteger(a);
    EXPECT_EQ(scaled.Execute(), nullptr);
    EXPECT_EQ(Param(scaled, 1), std::to_string(a * 2));
    EXPECT_EQ(scaled.GetResultValue()->GetAsInteger(), a * 10);
    for (Int32 i = 0; i < 3; ++i) EXPECT_EQ(params.Item(i), objects[i]);
  }
  TQLXExprToken* tree = scaled.RoutineTree();
  EXPECT_EQ(tree->Item(riParameters)->Item(0)->Value(), objects[0]);
  EXPECT_EQ(tree->Item(riResult)->Item(liResult)->Value(), objects[2]);

  EXPECT_EQ(ErrorOf([&] { Prepare("Missing"); }).ErrorCode(), ecDoesNotExist);
}

// A client run reports its start and its timed end, a failure "did not
// complete" and the log entry of request 261; a call inside SQL reports
// nothing of its own and its time stays 0.
TEST_F(ProcedureManagerTest, AClientRunReportsItselfAndANestedRunDoesNot) {
  CreateRoutine("CREATE FUNCTION \"Twice\" (IN n INTEGER) RETURNS INTEGER BEGIN RETURN n * 2; END");
  CreateRoutine("CREATE PROCEDURE \"Caller\" (INOUT x INTEGER) BEGIN SET x = Twice(x) + 1; END");
  CreateRoutine(
      "CREATE PROCEDURE \"Fails\" () BEGIN RAISE ERROR CODE 10001 MESSAGE 'Bad'; END");

  TQLXLocalProcedureManager& caller = Prepare("Caller");
  TakeStatuses();
  caller.Params()[0].SetAsInteger(20);
  caller.Execute();
  EXPECT_EQ(Param(caller, 0), "41");
  std::vector<std::string> sent = TakeStatuses();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], "Executing the Caller procedure...");
  EXPECT_EQ(sent[1].rfind("The Caller procedure was executed successfully in ", 0), 0u) << sent[1];
  EXPECT_GE(caller.GetExecutionTime(), 0);

  // The call of Twice inside the body has its own manager, which ran nested.
  TQLXExprToken* call = FindNode(caller.RoutineTree(), [](const TQLXExprToken& node) {
    return node.Kind == nkFunction && node.Op == fnUserFunction;
  });
  ASSERT_NE(call, nullptr);
  auto* value = dynamic_cast<TQLXRoutineValue*>(call->Value());
  ASSERT_NE(value, nullptr);
  ASSERT_TRUE(value->Prepared());
  EXPECT_TRUE(value->ProcedureManager()->Nested());
  EXPECT_EQ(value->ProcedureManager()->GetExecutionTime(), 0);

  // The body's own messages reach the client between the run's two.
  CreateRoutine(
      "CREATE PROCEDURE \"Talks\" () BEGIN SET STATUS MESSAGE TO 'Working'; "
      "SET LOG MESSAGE TO 'Noted'; END");
  std::vector<std::string> logged;
  peer.session->SetOnLogMessage(
      [&](TQLXSessionManager&, const std::string& text) { logged.push_back(text); });
  TQLXLocalProcedureManager& talks = Prepare("Talks");
  TakeStatuses();
  talks.Execute();
  sent = TakeStatuses();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1], "Working");
  EXPECT_EQ(logged, std::vector<std::string>{"Noted"});

  TQLXLocalProcedureManager& fails = Prepare("Fails");
  TakeStatuses();
  const EQLXException error = ErrorOf([&] { fails.Execute(); });
  EXPECT_EQ(error.ErrorCode(), 10001);
  sent = TakeStatuses();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].rfind("The execution of the Fails procedure did not complete", 0), 0u)
      << sent[1];
  EXPECT_EQ(testing::LastLoggedError(*peer.session), std::make_pair(REQUEST_EXECUTE_PROCEDURE, 10001));
}

// Each level of a recursive function has its own IN and OUT values: the
// outer level reads its n and its OUT parameter after the inner call
// returned, and the caller gets the outermost OUT value.
TEST_F(ProcedureManagerTest, ARecursiveFunctionKeepsEachLevelsParameters) {
  CreateRoutine(
      "CREATE FUNCTION \"Fact\" (IN n INTEGER, OUT seen INTEGER) RETURNS BIGINT "
      "BEGIN DECLARE below INTEGER; SET seen = n; "
      "RETURN CASE WHEN n <= 1 THEN 1 "
      "ELSE Fact(n - 1, below) * n + (seen - n) + (below - n + 1) END; END");
  TQLXLocalProcedureManager& fact = Prepare("Fact");
  fact.Params()[0].SetAsInteger(10);
  fact.Execute();
  EXPECT_EQ(fact.GetResultValue()->GetAsString(), "3628800");
  EXPECT_EQ(Param(fact, 1), "10");

  // From SQL, with an argument that is the caller's own parameter.
  CreateRoutine(
      "CREATE FUNCTION \"Swap\" (IN a INTEGER, IN b INTEGER, IN depth INTEGER) RETURNS INTEGER "
      "BEGIN RETURN CASE WHEN depth = 0 THEN a * 10 + b "
      "ELSE Swap(b, a, depth - 1) * 100 + a * 10 + b END; END");
  AddTable("One", {"K"});
  Fill("One", {{1}});
  EXPECT_EQ(Scalar("SELECT Fact(10, K) FROM One"), "3628800");
  EXPECT_EQ(Scalar("SELECT Swap(1, 2, 2) FROM One"), "122112");
}

// Calls nest at most the session's depth: one call deeper fails with 901,
// which names the routine and the depth, passes every EXCEPTION list on its
// way out, and leaves the session ready for its next statement.
TEST_F(ProcedureManagerTest, CallsNestedPastTheSessionsDepthFailWith901) {
  AddTable("One", {"K"});
  Fill("One", {{1}});
  AddTable("Seen", {"N"});
  CreateRoutine(
      "CREATE FUNCTION \"Endless\" (IN n INTEGER) RETURNS INTEGER BEGIN RETURN Endless(n + 1); "
      "END");
  CreateRoutine(
      "CREATE FUNCTION \"Guarded\" (IN n INTEGER) RETURNS INTEGER "
      "BEGIN DECLARE r INTEGER; BEGIN SET r = Guarded(n + 1); EXCEPTION SET r = -1; END; "
      "RETURN r; END");
  CreateRoutine(
      "CREATE PROCEDURE \"Down\" (IN n INTEGER) "
      "BEGIN EXECUTE IMMEDIATE 'INSERT INTO Seen (N) VALUES (?)' USING n; CALL Down(n + 1); "
      "END");
  CreateRoutine("CREATE FUNCTION \"Twice\" (IN n INTEGER) RETURNS INTEGER BEGIN RETURN n * 2; END");
  EXPECT_EQ(peer.session->MaxCallDepth(), 256);

  Int32 seen = 0;
  for (const Int32 depth : {40, 7}) {
    SCOPED_TRACE(depth);
    peer.session->SetMaxCallDepth(depth);
    for (const char* name : {"Endless", "Guarded"}) {
      const EQLXException error =
          ErrorOf([&] { Scalar(std::string("SELECT ") + name + "(1) FROM One"); });
      EXPECT_EQ(error.ErrorCode(), ecRoutine);
      EXPECT_NE(error.ErrorMsg().find(std::string("the ") + name + " routine"), std::string::npos)
          << error.ErrorMsg();
      EXPECT_NE(error.ErrorMsg().find("at most " + std::to_string(depth) + " deep"),
                std::string::npos)
          << error.ErrorMsg();
      EXPECT_EQ(peer.session->CallDepth(), 0);
    }
    // Each level stores its n before it calls the next: the client's run and
    // depth nested calls.
    TQLXLocalProcedureManager& down = Prepare("Down");
    down.Params()[0].SetAsInteger(1);
    EXPECT_EQ(ErrorOf([&] { down.Execute(); }).ErrorCode(), ecRoutine);
    seen += depth + 1;
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM Seen"), std::to_string(seen));
    Free(down);
    EXPECT_EQ(Scalar("SELECT Twice(K) FROM One"), "2");
  }
}

// The deepest call paths, a function called in a query that its own body
// runs and a function that calls a procedure whose query calls it, reach the default depth on the stack of a thread the program
// starts (the size of the main thread's by default) and fails with 901.
TEST_F(ProcedureManagerTest, TheDefaultDepthOfTheDeepestPathFitsAThreadsStack) {
  AddTable("One", {"K"});
  Fill("One", {{1}});
  CreateRoutine(
      "CREATE FUNCTION \"Nested\" (IN n INTEGER) RETURNS INTEGER "
      "BEGIN DECLARE r INTEGER; DECLARE c CURSOR FOR s; "
      "PREPARE s FROM 'SELECT Nested(K + ' + CAST(n AS VARCHAR(10)) + ') FROM One'; "
      "OPEN c; FETCH FROM c INTO r; RETURN r; END");
  CreateRoutine(
      "CREATE PROCEDURE \"Calls\" (IN n INTEGER) "
      "BEGIN DECLARE r INTEGER; DECLARE c CURSOR FOR s; "
      "PREPARE s FROM 'SELECT MAX(Back(K + ' + CAST(n AS VARCHAR(10)) + ')) FROM One'; "
      "OPEN c; FETCH FROM c INTO r; END");
  CreateRoutine(
      "CREATE FUNCTION \"Back\" (IN n INTEGER) RETURNS INTEGER BEGIN CALL Calls(n); RETURN n; END");
  ASSERT_EQ(peer.session->MaxCallDepth(), SESSION_MAX_CALL_DEPTH);
  for (const char* sql : {"SELECT Nested(1) FROM One", "SELECT Back(1) FROM One"}) {
    SCOPED_TRACE(sql);
    EQLXException error(0, "");
    std::thread([&] { error = ErrorOf([&] { Scalar(sql); }); }).join();
    EXPECT_EQ(error.ErrorCode(), ecRoutine);
    EXPECT_NE(error.ErrorMsg().find("at most 256 deep"), std::string::npos) << error.ErrorMsg();
    EXPECT_EQ(peer.session->CallDepth(), 0);
  }
}

TEST_F(ProcedureManagerTest, AFunctionInAQueryGivesItsResultOrItsBodysError) {
  CreateRoutine("CREATE FUNCTION \"Twice\" (IN n INTEGER) RETURNS INTEGER BEGIN RETURN n * 2; END");
  CreateRoutine("CREATE FUNCTION \"NoReturn\" (IN n INTEGER) RETURNS INTEGER BEGIN END");
  CreateRoutine(
      "CREATE FUNCTION \"Refuses\" (IN n INTEGER) RETURNS INTEGER "
      "BEGIN RAISE ERROR CODE 10002 MESSAGE 'No ' + CAST(n AS VARCHAR(10)); END");
  AddTable("Items", {"Qty"});
  Fill("Items", {{1}, {2}, {INT32_MIN}, {4}});
  EXPECT_EQ(Scalar("SELECT SUM(Twice(Qty)) FROM Items"), "14");
  EXPECT_EQ(Scalar("SELECT COUNT(NoReturn(Qty)) FROM Items"), "0");

  std::unique_ptr<query_test::Query> query = Compile("SELECT Qty,\n  Refuses(Qty) FROM Items");
  const EQLXException error = ErrorOf([&] { query->Run(); });
  EXPECT_EQ(error.ErrorCode(), 10002);
  EXPECT_EQ(error.ErrorMsg(), "An error occurred with the Refuses routine at line 2 and column 3 (No 1)");
  EXPECT_EQ(error.ErrorLine(), 2);
  EXPECT_EQ(error.ErrorColumn(), 3);

  // A failure that is not an engine error comes back as 901.
  CreateRoutine("CREATE FUNCTION \"Root\" (IN n INTEGER) RETURNS FLOAT BEGIN RETURN SQRT(n); END");
  const EQLXException arithmetic = ErrorOf([&] { Scalar("SELECT Root(0 - Qty) FROM Items"); });
  EXPECT_EQ(arithmetic.ErrorCode(), ecRoutine);
  EXPECT_EQ(arithmetic.ErrorMsg().rfind("An error occurred with the Root routine at line 1 and column 8 (", 0),
            0u)
      << arithmetic.ErrorMsg();
}

// A function of a module: its parameters bind like those of an SQL routine,
// and it runs through the module from a client and from SQL.
TEST_F(ProcedureManagerTest, AnExternalFunctionRunsWithItsParameters) {
  // The configuration's modules folder holds a copy of the routines library.
  const std::filesystem::path modules = std::filesystem::path(folder.Path()) / "modules";
  std::filesystem::create_directories(modules);
  std::filesystem::copy_file(std::string(QLX_TEST_MODULES_DIR) + "/routines_module.so",
                             modules / "routines_module.so");
  TQLXConfig& root = *peer.session->Config();
  peer.session->ConfigManager()->BeginUpdate();
  std::unique_ptr<TQLXModule> module(static_cast<TQLXModule*>(root.Modules().NewMember().release()));
  module->SetName("Routines");
  module->SetFilePath("routines_module.so");
  module->SetLockNumber(root.NextModuleLockNumber());
  root.Modules().Add(module.release());
  peer.session->ConfigManager()->CommitUpdate();
  TQLXStatementManager* create = Db().PrepareStatement(
      "CREATE FUNCTION \"Echo\" (IN a INTEGER, OUT b INTEGER, INOUT c INTEGER) RETURNS INTEGER "
      "EXTERNAL NAME \"Routines\"");
  create->Execute();
  Db().FreeObject(TQLXDatabaseObjectKind::Statement, create);

  TQLXLocalProcedureManager& echo = Prepare("Echo");
  ASSERT_EQ(echo.Params().Count(), 4);
  echo.Params()[0].SetAsInteger(7);
  echo.Params()[2].SetAsInteger(5);
  echo.Execute();
  EXPECT_EQ(Param(echo, 1), "14");
  EXPECT_EQ(Param(echo, 2), "12");
  EXPECT_EQ(echo.GetResultValue()->GetAsInteger(), 107);

  AddTable("One", {"K"});
  Fill("One", {{1}});
  EXPECT_EQ(Scalar("SELECT Echo(K, K, K) FROM One"), "101");
}

// The rows 1 to 3 of T(N), and a procedure whose body opens its WITH RETURN
// cursor over the rows up to n and then runs tail.
class ResultCursorTest : public RoutineFixture {
 protected:
  ResultCursorTest() {
    AddTable("T", {"N"});
    Fill("T", {{1}, {2}, {3}});
  }
  void CreateOpening(const std::string& name, const std::string& tail) {
    CreateRoutine("CREATE PROCEDURE \"" + name +
                  "\" (IN n INTEGER) BEGIN\n"
                  "DECLARE c CURSOR WITH RETURN FOR s;\n"
                  "PREPARE s FROM 'SELECT N FROM T WHERE N <= ' + CAST(n AS VARCHAR(10)) + "
                  "' ORDER BY N';\n"
                  "OPEN c;\n" +
                  tail + "\nEND");
  }
  TQLXCursor* Run(TQLXLocalProcedureManager& procedure, Int32 n) {
    procedure.Params()[0].SetAsInteger(n);
    return procedure.Execute();
  }
};

TEST_F(ResultCursorTest, TheOpenedCursorComesBackUnlessResultsAreDiscarded) {
  CreateOpening("Rows", "");
  TQLXLocalProcedureManager& rows = Prepare("Rows");
  const Int32 before = Held(TQLXDatabaseObjectKind::Cursor);
  TQLXCursor* cursor = Run(rows, 2);
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(Column(*cursor), "1,2");
  // The cursor outlives the procedure's run and its manager.
  Free(rows);
  EXPECT_EQ(Column(*cursor), "1,2");
  EXPECT_TRUE(Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor));
  EXPECT_EQ(Held(TQLXDatabaseObjectKind::Cursor), before);
  EXPECT_EQ(Held(TQLXDatabaseObjectKind::Statement), 0);

  TQLXLocalProcedureManager& discarding = Prepare("Rows");
  discarding.SetDiscardResult(true);
  EXPECT_EQ(Run(discarding, 3), nullptr);
  EXPECT_EQ(Held(TQLXDatabaseObjectKind::Cursor), before);
}

// Mended: a body that fails after opening its cursor leaves no cursor behind.
TEST_F(ResultCursorTest, ABodyThatFailsFreesTheCursorItOpened) {
  CreateOpening("Fails", "RAISE ERROR CODE 10001 MESSAGE 'Bad';");
  TQLXLocalProcedureManager& fails = Prepare("Fails");
  const Int32 before = Held(TQLXDatabaseObjectKind::Cursor);
  EXPECT_EQ(ErrorOf([&] { Run(fails, 3); }).ErrorCode(), 10001);
  EXPECT_EQ(Held(TQLXDatabaseObjectKind::Cursor), before);
  EXPECT_EQ(Held(TQLXDatabaseObjectKind::Statement), 0);
}

// Mended: a recursive call opens and drops a cursor of its own; the outer
// call hands out the cursor it opened itself.
TEST_F(ResultCursorTest, ARecursiveCallLeavesTheOuterCallItsOwnCursor) {
  CreateOpening("Down", "IF n > 1 THEN CALL Down(n - 1); END IF;");
  const Int32 opens = Db().OpenCount();
  TQLXLocalProcedureManager& down = Prepare("Down");
  const Int32 before = Held(TQLXDatabaseObjectKind::Cursor);
  TQLXCursor* cursor = Run(down, 3);
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(Column(*cursor), "1,2,3");
  // The inner calls' cursors are gone; the outer's goes with its cursor.
  EXPECT_EQ(Held(TQLXDatabaseObjectKind::Statement), 1);
  Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
  EXPECT_EQ(Held(TQLXDatabaseObjectKind::Cursor), before);
  EXPECT_EQ(Held(TQLXDatabaseObjectKind::Statement), 0);
  // The call of itself in the body held the database while prepared only.
  Free(down);
  EXPECT_EQ(Db().OpenCount(), opens);
}

}  // namespace
}  // namespace qlx::routine_test
