// Routine managers: an SQL routine compiled and its body prepared as the
// System user while in use; an external one opened through its module;
// closing never fails.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fake_dbhost.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxlogmgr.h"
#include "qlxmgrregistry.h"
#include "qlxroutine.h"
#include "qlxroutinemgr.h"
#include "table_test_support.h"

namespace qlx {
namespace {

using testing::FakeDbHost;
using testing::FakeEvaluator;
using testing::FakeExecServices;

// An evaluator whose UnprepareExpr fails on request.
class RefusingEvaluator : public FakeEvaluator {
 public:
  void UnprepareExpr(TQLXCatalogExpr& expr) override {
    FakeEvaluator::UnprepareExpr(expr);
    if (failUnprepare) throw EQLXException(ecFile, "cannot unprepare");
  }
  bool failUnprepare = false;
};

class RefusingExec : public FakeExecServices {
 public:
  TQLXEvaluator& Evaluator() override { return refusing; }
  RefusingEvaluator refusing;
};

class Host : public FakeDbHost {
 public:
  using FakeDbHost::FakeDbHost;
  TQLXExecServices& Exec() override { return refusingExec; }
  RefusingExec refusingExec;
};

class RoutineManagerTest : public ::testing::Test {
 protected:
  RoutineManagerTest() {
    host.routineManagers = &routines;
    host.systemUser = tree.root.SystemUser();
    host.StartAs(&caller);
  }

  TQLXRoutine& Procedure(const std::string& name) {
    return *tree.AddRoutine(tree.Schema().Procedures(), name,
                            "PROCEDURE " + name + "() BEGIN END");
  }
  RefusingEvaluator& Evaluator() { return host.refusingExec.refusing; }

  table_test::RoutineTree tree;
  Host host{tree.catalog};
  TQLXRoutineManagers routines{host};
  TQLXUser caller{&tree.root};
};

TEST_F(RoutineManagerTest, SqlRoutineIsPreparedAsSystemWhileInUse) {
  TQLXRoutine& routine = Procedure("P");
  TQLXSchemaObjectManager& manager = routines.OpenManager(routine, TQLXConfigLockType::Shared);
  ASSERT_NE(dynamic_cast<TQLXRoutineManager*>(&manager), nullptr);
  EXPECT_TRUE(routine.Statement().Prepared());
  EXPECT_EQ(Evaluator().prepared["P"], 1);
  EXPECT_EQ(Evaluator().pushes, Evaluator().pops);
  EXPECT_GT(Evaluator().pushes, 0);
  // Compiled as System, then the caller is current again.
  ASSERT_GE(host.userChanges.size(), 2u);
  EXPECT_EQ(host.userChanges.front(), tree.root.SystemUser());
  EXPECT_EQ(host.CurrentUser(), &caller);

  // A second holder only counts; the last close unprepares (never kept open).
  routines.OpenManager(routine, TQLXConfigLockType::Shared);
  EXPECT_EQ(Evaluator().prepared["P"], 1);
  manager.Close(false, true, true);
  EXPECT_TRUE(manager.IsOpen());
  manager.Close(false, true, true);
  EXPECT_FALSE(manager.IsOpen());
  EXPECT_EQ(Evaluator().unprepared["P"], 1);
  EXPECT_FALSE(routine.Statement().Prepared());
}

TEST_F(RoutineManagerTest, CloseLogsWhatFailsAndStillCloses) {
  TQLXRoutine& routine = Procedure("P");
  TQLXSchemaObjectManager& manager = routines.OpenManager(routine, TQLXConfigLockType::Shared);
  Evaluator().failUnprepare = true;
  EXPECT_NO_THROW(manager.Close(false, true, true));
  EXPECT_FALSE(manager.IsOpen());
  // The compiled text is freed although the body could not be unprepared.
  EXPECT_FALSE(routine.Statement().Prepared());
  ASSERT_EQ(host.session.logged.size(), 1u);
  EXPECT_EQ(host.session.logged[0], std::to_string(LOG_CATEGORY_ERROR) + " " +
                                        std::to_string(REQUEST_CLOSE_ROUTINE) +
                                        " cannot unprepare");

  // Opened again, it is whole again.
  Evaluator().failUnprepare = false;
  routines.OpenManager(routine, TQLXConfigLockType::Shared);
  EXPECT_TRUE(routine.Statement().Prepared());
  EXPECT_EQ(Evaluator().prepared["P"], 2);
}

TEST_F(RoutineManagerTest, ExternalRoutineWhoseModuleIsGoneFailsToOpenAndIsDropped) {
  TQLXRoutine& routine = Procedure("Ext");
  routine.SetImplementation(ROUTINE_IMPLEMENTATION_EXTERNAL);
  routine.SetModuleName("Gone");
  try {
    routines.OpenManager(routine, TQLXConfigLockType::Shared);
    FAIL() << "opened without its module";
  } catch (const EQLXException& error) {
    EXPECT_EQ(error.ErrorCode(), ecDoesNotExist);
  }
  // Nobody holds it: the registry let it go, the body was never prepared
  // through the evaluator, and the caller is current again.
  EXPECT_EQ(routines.Count(), 0);
  EXPECT_EQ(Evaluator().prepared.count("Ext"), 0u);
  EXPECT_EQ(host.CurrentUser(), &caller);
  EXPECT_TRUE(host.session.logged.empty());
}

}  // namespace
}  // namespace qlx
