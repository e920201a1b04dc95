// Definer's rights: a routine's body runs with its owner's rights, whoever
// calls it, and the caller is the current user again however the run ends.
//
// A owns the routines; B may execute them and read table One; A may read
// table T, B may not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qlxdbhost.h"
#include "qlxlocaldbmgr.h"
#include "qlxlocalsession.h"
#include "db_peer.h"
#include "qlxroutinevalue.h"
#include "routine_fixture.h"

namespace qlx::routine_test {
namespace {

class RightsTest : public RoutineFixture {
 protected:
  RightsTest() : a(AddUser("A")), b(AddUser("B")) {
    AddTable("One", {"K"});
    Fill("One", {{1}});
    Db().Grant("B", "One", pkSelect, TQLXGrantObjectKind::Table);
    GrantOnDatabase(a, pkCreate);
  }

  // Routines created while user is current belong to user.
  void CreateAs(TQLXUser& user, const std::string& createSQL) {
    TQLXRunAsUser as(Db(), &user);
    CreateRoutine(createSQL);
  }

  // The current user at each statement of procedure's runs.
  void Watch(TQLXLocalProcedureManager& procedure) {
    procedure.Context().DebugHook = [this](TQLXExprToken&, const std::exception* error) {
      if (error == nullptr) runningAs.push_back(Session().CurrentUser());
    };
  }

  TQLXLocalSessionManager& Session() { return *peer.session; }

  TQLXUser& a;
  TQLXUser& b;
  std::vector<TQLXUser*> runningAs;
};

TEST_F(RightsTest, ABodyRunsAsItsOwnerAndItsCallerIsCurrentAgainAfterwards) {
  CreateAs(a, "CREATE FUNCTION \"Twice\" (IN n INTEGER) RETURNS INTEGER BEGIN RETURN n * 2; END");
  CreateAs(a, "CREATE PROCEDURE \"P\" (INOUT x INTEGER) BEGIN SET x = Twice(x); END");
  CreateAs(a, "CREATE PROCEDURE \"Fails\" () BEGIN RAISE ERROR CODE 10001 MESSAGE 'Bad'; END");
  for (const char* name : {"P", "Fails"}) Db().Grant("B", name, pkExecute, TQLXGrantObjectKind::Procedure);
  Db().Grant("B", "Twice", pkExecute, TQLXGrantObjectKind::Function);

  TQLXRunAsUser as(Db(), &b);
  for (const char* name : {"P", "Fails"}) {
    SCOPED_TRACE(name);
    runningAs.clear();
    TQLXLocalProcedureManager& procedure = Prepare(name);
    Watch(procedure);
    if (procedure.Params().Count() > 0) procedure.Params()[0].SetAsInteger(4);
    const Int32 code = ErrorOf([&] { procedure.Execute(); }).ErrorCode();
    EXPECT_EQ(code, std::string(name) == "P" ? 0 : 10001);
    EXPECT_EQ(runningAs, std::vector<TQLXUser*>{&a});
    // After the run, failed or not, B is current and nothing is left pushed.
    EXPECT_EQ(Session().CurrentUser(), &b);
    EXPECT_EQ(Session().LoggedInUser(), &b);
    EXPECT_EQ(Session().UserStackCount(), 0);
  }
}

// The body of a routine that reads T from the cursor WITH RETURN c,
// opened on the query text q, then runs tail.
std::string ReadingBody(const std::string& q, const std::string& tail = "") {
  return "BEGIN DECLARE c CURSOR WITH RETURN FOR s; PREPARE s FROM '" + q + "'; OPEN c; " + tail +
         " END";
}

class ReadingRightsTest : public RightsTest {
 protected:
  ReadingRightsTest() {
    AddTable("T", {"N"});
    Fill("T", {{1}, {2}, {3}});
    Db().Grant("A", "T", pkSelect, TQLXGrantObjectKind::Table);
    GrantOnDatabase(b, pkCreate);
  }
  // The session logged in as name (the users' password).
  void LoginAs(const std::string& name) {
    Session().Logout();
    Session().Login(name, name == "Administrator" ? testing::kDbAdminPassword : "Pass word 1");
  }
  void Grant(const char* routine, TQLXGrantObjectKind kind) {
    Db().Grant("B", routine, pkExecute, kind);
  }
};

TEST_F(ReadingRightsTest, BReadsTThroughAsRoutinesOnlyAndIsCurrentUserInThem) {
  CreateAs(a, "CREATE PROCEDURE \"P\" (OUT u VARCHAR(20)) " +
                  ReadingBody("SELECT N FROM T ORDER BY N", "SET u = CURRENT_USER;"));
  CreateAs(b, "CREATE PROCEDURE \"Own\" () " + ReadingBody("SELECT N FROM T ORDER BY N"));
  const char* count =
      "() RETURNS INTEGER BEGIN DECLARE x INTEGER; DECLARE c CURSOR FOR s; "
      "PREPARE s FROM 'SELECT COUNT(*) FROM T'; OPEN c; FETCH FROM c INTO x; RETURN x; END";
  CreateAs(a, std::string("CREATE FUNCTION \"CountT\" ") + count);
  CreateAs(b, std::string("CREATE FUNCTION \"OwnCount\" ") + count);
  Grant("P", TQLXGrantObjectKind::Procedure);
  Grant("CountT", TQLXGrantObjectKind::Function);
  LoginAs("B");

  // B's own SELECT of T fails; so does B's own procedure and function.
  const Int32 refused =
      ErrorOf([&] { Db().FreeObject(TQLXDatabaseObjectKind::Statement,
                                    Db().PrepareStatement("SELECT N FROM T")); }).ErrorCode();
  EXPECT_EQ(refused, ecCompile);
  EXPECT_EQ(ErrorOf([&] { Prepare("Own").Execute(); }).ErrorCode(), refused);
  EXPECT_EQ(ErrorOf([&] { Scalar("SELECT OwnCount() FROM One"); }).ErrorCode(), refused);

  // Through A's routines B gets T's rows, and is CURRENT_USER in them.
  TQLXLocalProcedureManager& p = Prepare("P");
  TQLXCursor* cursor = p.Execute();
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(Column(*cursor), "1,2,3");
  Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
  EXPECT_EQ(Param(p, 0), "B");
  EXPECT_EQ(Scalar("SELECT CountT() + K FROM One"), "4");
  EXPECT_EQ(Session().CurrentUser(), &b);
}

// A routine of A that changes T through dynamic SQL has A's rights on T,
// whoever calls it: an administrator's call fails as B's does.
TEST_F(ReadingRightsTest, DynamicSqlInABodyHasTheOwnersRightsOnly) {
  CreateAs(a, "CREATE PROCEDURE \"Bump\" () BEGIN EXECUTE IMMEDIATE 'UPDATE T SET N = N + 1'; END");
  Grant("Bump", TQLXGrantObjectKind::Procedure);
  for (const char* caller : {"Administrator", "B"}) {
    SCOPED_TRACE(caller);
    if (std::string(caller) == "B") LoginAs("B");
    EXPECT_EQ(ErrorOf([&] { Prepare("Bump").Execute(); }).ErrorCode(), ecNoPrivilege);
  }
  LoginAs("Administrator");
  EXPECT_EQ(Scalar("SELECT SUM(N) FROM T"), "6");
}

// Without Execute the routine is as missing to B; a call in B's query that
// cannot be prepared leaves the database's open count as it was.
TEST_F(RightsTest, ACallThatCannotBePreparedLeavesNoHoldOnTheDatabase) {
  CreateAs(a, "CREATE FUNCTION \"Twice\" (IN n INTEGER) RETURNS INTEGER BEGIN RETURN n * 2; END");
  TQLXRunAsUser as(Db(), &b);
  EXPECT_EQ(ErrorOf([&] { Prepare("Twice"); }).ErrorCode(), ecDoesNotExist);
  const Int32 opens = Db().OpenCount();
  EXPECT_EQ(ErrorOf([&] { Scalar("SELECT Twice(K) FROM One"); }).ErrorCode(), ecDoesNotExist);
  EXPECT_EQ(Db().OpenCount(), opens);
}

}  // namespace
}  // namespace qlx::routine_test
