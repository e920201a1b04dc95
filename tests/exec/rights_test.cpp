// Definer's rights: a routine's body runs with its owner's rights, whoever
// calls it, and the caller is the current user again however the run ends.
//
// A owns the routines; B may execute them and read table One.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qlxdbhost.h"
#include "qlxlocaldbmgr.h"
#include "qlxlocalsession.h"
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
  // A's function in B's query.
  EXPECT_EQ(Scalar("SELECT Twice(K) FROM One"), "2");
  EXPECT_EQ(Session().CurrentUser(), &b);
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
