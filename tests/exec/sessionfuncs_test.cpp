// The functions that answer from the session, the database, the context, a
// declared cursor or statement: in bodies, and in a trigger fired by an
// UPDATE statement.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "block_fixture.h"
#include "body_db_fixture.h"
#include "qlxerrorcodes.h"
#include "qlxdbhost.h"
#include "qlxlocalsession.h"
#include "qlxtrigger.h"
#include "routine_fixture.h"

namespace qlx {
namespace {

using SessionFunctions = testing_exec::BlockFixture;
using testing_exec::BodyInDatabase;

// Error functions belong to bodies that handle errors: a trigger's shows
// what they answer in the error it raises.
TEST_F(SessionFunctions, ErrorFunctionsAnswerTheHandledErrorAndNeverNull) {
  const struct {
    const char* Body;
    Int32 Code;
    const char* Message;
  } cases[] = {
      {"RAISE ERROR CODE 10000 + ERRORCODE() MESSAGE '[' + ERRORMSG() + ']';", 10000, "[]"},
      // The handled error's code, and its text without the numbered prefix.
      {"BEGIN RAISE ERROR CODE 500 MESSAGE 'Bad';\n"
       "EXCEPTION RAISE ERROR CODE 10000 + ERRORCODE() MESSAGE '[' + ERRORMSG() + ']'; END;",
       10500, "[Bad]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Body);
    Compile(std::string("TRIGGER \"t\"\r\nBEGIN\n") + c.Body + "\nEND", TQLXParseEntry::Trigger);
    const EQLXException error = RunError();
    EXPECT_EQ(error.ErrorCode(), c.Code);
    EXPECT_EQ(error.ErrorMsg(), c.Message);
  }
}

TEST_F(SessionFunctions, OperationNamesTheContextsRowOperationOnlyAndTheVersionIsFixed) {
  CompileBody("OUT o VARCHAR(10), OUT v DECIMAL(5, 2)", "SET o = OPERATION(), v = CURRENT_VERSION;");
  const struct {
    TQLXRowOperation Operation;
    const char* Expected;
  } cases[] = {
      {TQLXRowOperation::Update, "Update"},
      {TQLXRowOperation::Insert, "Insert"},
      {TQLXRowOperation::Delete, "Delete"},
      // No row operation: NULL, not what the last evaluation answered.
      {TQLXRowOperation::None, "NULL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Expected);
    context_.CurrentOperation = c.Operation;
    Run();
    EXPECT_EQ(Param(0), c.Expected);
    EXPECT_EQ(Param(1), "2.24");
  }
  EXPECT_EQ(TQLXLocalEvaluatorContext().CurrentOperation, TQLXRowOperation::None);
}

TEST_F(BodyInDatabase, CursorFunctionsAnswerForTheOpenCursor) {
  Compile("OUT r VARCHAR(60)",
          "DECLARE c CURSOR FOR s;\n"
          "PREPARE s FROM 'SELECT K, K * 2 AS Twice FROM T';\n"
          "OPEN c;\n"
          "SET r = '[' + COLUMNNAME(c, 0) + '][' + COLUMNNAME(c, COLUMNCOUNT(c) + 1) + ']' +\n"
          "  COLUMNNAME(c, 1) + ',' + COLUMNNAME(c, 2) + ',' + CAST(COLUMNCOUNT(c) AS VARCHAR(3)) +\n"
          "  ',' + CAST(ROWCOUNT(c) AS VARCHAR(3)) + ',' + CAST(BOF(c) AS VARCHAR(5));");
  Run();
  EXPECT_EQ(Param(0), "[][]K,Twice,2,3,TRUE");
}

TEST_F(BodyInDatabase, SessionAndTransactionFunctionsNeverRaiseForMissingTables) {
  Compile("OUT r VARCHAR(80), OUT u VARCHAR(40)",
          "SET r = CURRENT_DATABASE + ',' + CAST(LASTIDENTITY('NoSuchTable', 'ID') AS VARCHAR(5)) +\n"
          "  ',' + CAST(LASTIDENTITY('T', 'K') AS VARCHAR(5)) + ',' +\n"
          "  CAST(INTRANSACTION AS VARCHAR(5)) + ',' + CAST(INTRANSACTION('NoSuchTable') AS VARCHAR(5));\n"
          "START TRANSACTION ON TABLES 'T';\n"
          "SET r = r + ';' + CAST(INTRANSACTION AS VARCHAR(5)) + ',' +\n"
          "  CAST(INTRANSACTION('t') AS VARCHAR(5)) + ',' + CAST(INTRANSACTION('Empty') AS VARCHAR(5)) +\n"
          "  ',' + CAST(INTRANSACTION('NoSuchTable') AS VARCHAR(5));\n"
          "ROLLBACK;\n"
          "START TRANSACTION;\n"
          "SET r = r + ';' + CAST(INTRANSACTION('Empty') AS VARCHAR(5));\n"
          "COMMIT;\n"
          "SET r = r + ';' + CAST(INTRANSACTION AS VARCHAR(5)), u = CURRENT_USER;");
  Run();
  EXPECT_EQ(Param(0), "D,0,0,FALSE,FALSE;TRUE,TRUE,FALSE,FALSE;TRUE;FALSE");
  const std::string loggedIn = peer.session->GetCurrentUserName();
  EXPECT_EQ(Param(1), loggedIn);
  EXPECT_FALSE(loggedIn.empty());
  // A user pushed above the one who logged in (a routine's owner, System)
  // is not who CURRENT_USER names.
  {
    TQLXRunAsUser asSystem(Db(), Db().SystemUser());
    Run();
  }
  EXPECT_EQ(Param(1), loggedIn);
}

// LASTIDENTITY answers the last value the identity column gave out; a
// column that is no identity, or a missing one, answers 0.
TEST_F(BodyInDatabase, LastIdentityIsTheLastValueTheColumnGaveOut) {
  Compile("OUT r VARCHAR(40)",
          "EXECUTE IMMEDIATE 'CREATE TABLE Ids (ID INTEGER GENERATED ALWAYS AS IDENTITY "
          "(START WITH 10, INCREMENT BY 5), V INTEGER)';\n"
          "EXECUTE IMMEDIATE 'INSERT INTO Ids (V) VALUES (1)';\n"
          "EXECUTE IMMEDIATE 'INSERT INTO Ids (V) VALUES (2)';\n"
          "SET r = CAST(LASTIDENTITY('Ids', 'id') AS VARCHAR(5)) + ',' +\n"
          "  CAST(LASTIDENTITY('Ids', 'V') AS VARCHAR(5)) + ',' +\n"
          "  CAST(LASTIDENTITY('Ids', 'Nothing') AS VARCHAR(5));");
  Run();
  auto rows = QueryFixture::Compile("SELECT MAX(ID) FROM Ids");
  rows->Run();
  EXPECT_EQ(Param(0), rows->Text() + ",0,0");
}

TEST_F(SessionFunctions, ContextFunctionsAnswerFromTheContext) {
  CompileBody("OUT r VARCHAR(40), OUT computer VARCHAR(100)",
              "DECLARE a INTEGER ARRAY [5];\n"
              "SET a[3] = 1;\n"
              "SET r = CAST(CARDINALITY(a) AS VARCHAR(3)) + ',' +\n"
              "  CAST(LOADINGUPDATES() AS VARCHAR(5)) + ',' + CAST(ABORTED() AS VARCHAR(5));\n"
              "ABORT;\n"
              "SET r = r + ',' + CAST(ABORTED() AS VARCHAR(5)), computer = CURRENT_COMPUTER;");
  context_.LoadUpdate = true;
  Run();
  // The highest element set counts.
  EXPECT_EQ(Param(0), "3,TRUE,FALSE,TRUE");
  EXPECT_FALSE(Param(1).empty());
  EXPECT_NE(Param(1), "NULL");
}

// A BEFORE UPDATE trigger of T that marks the row with what OPERATION()
// answers.
TEST_F(BodyInDatabase, OperationInAnUpdateTriggerIsUpdate) {
  TQLXBaseTable& table = testing::DbPeer::Table(Db(), "T");
  Db().CommitCatalogChange([&] {
    std::unique_ptr<TQLXTrigger> trigger(
        static_cast<TQLXTrigger*>(table.Triggers().NewMember().release()));
    trigger->SetName("Mark");
    trigger->SetActionTime(TRIGGER_TIME_BEFORE);
    trigger->SetActionType(TRIGGER_TYPE_UPDATE);
    trigger->SetBodyText(
        "TRIGGER \"Mark\"\r\nBEGIN IF OPERATION() = 'Update' THEN SET NewRow.K = NewRow.K + 100; "
        "END IF; END");
    table.Triggers().Place(trigger.get());
    trigger.release();
  });
  Compile("", "EXECUTE IMMEDIATE 'UPDATE T SET K = K + 10 WHERE K = 2';");
  Run();
  auto rows = QueryFixture::Compile("SELECT K FROM T ORDER BY K");
  rows->Run();
  EXPECT_EQ(rows->Text(), "1;3;112");
}

// A CALL in a body passes OUT values back; a function that fails with an
// error that is not the engine's reports 901 with the call's position.
using RoutineCalls = routine_test::RoutineFixture;

TEST_F(RoutineCalls, CallPassesOutValuesAndAFunctionsForeignFailureIs901) {
  CreateRoutine("CREATE PROCEDURE \"Inner\" (IN a INTEGER, OUT b INTEGER) BEGIN SET b = a + 1; END");
  CreateRoutine(
      "CREATE PROCEDURE \"Outer\" (OUT r INTEGER) BEGIN DECLARE x INTEGER DEFAULT 40;\n"
      "CALL Inner(x + 1, r); END");
  TQLXLocalProcedureManager& outer = Prepare("Outer");
  outer.Execute();
  EXPECT_EQ(Param(outer, 0), "42");

  CreateRoutine("CREATE FUNCTION \"Root\" (IN x FLOAT) RETURNS FLOAT BEGIN RETURN SQRT(x); END");
  AddTable("Ones", {"K"});
  Fill("Ones", {{1}});
  EXPECT_EQ(Scalar("SELECT Root(4.0) FROM Ones"), "2");
  std::unique_ptr<query_test::Query> query = Compile("SELECT K,\n Root(-1.0) FROM Ones");
  const EQLXException error = testing_exec::EngineErrorOf([&] { query->Run(); });
  EXPECT_EQ(error.ErrorCode(), 901);
  EXPECT_EQ(error.ErrorMsg().rfind("An error occurred with the Root routine at line 2 and column 2 (", 0),
            0u)
      << error.ErrorMsg();
}

}  // namespace
}  // namespace qlx
