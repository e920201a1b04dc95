// The registries of a database's managers: the kind of manager each makes,
// database transactions carried to every table manager in registry order,
// and the closing of unheld and kept-open managers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_dbhost.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxmgrregistry.h"
#include "qlxroutinemgr.h"
#include "qlxtablemgr.h"
#include "qlxviewmgr.h"
#include "table_test_support.h"

namespace qlx {
namespace {

using testing::FakeDbHost;

class RegistryTest : public ::testing::Test {
 protected:
  RegistryTest() {
    host.tableManagers = &tables;
    host.viewManagers = &views;
    host.routineManagers = &routines;
    host.systemUser = tree.root.SystemUser();
  }

  table_test::RoutineTree tree;
  FakeDbHost host{tree.catalog};
  TQLXTableManagers tables{host};
  TQLXViewManagers views{host};
  TQLXRoutineManagers routines{host};
};

TEST_F(RegistryTest, EachRegistryMakesItsKindAndQueryResultTablesTheirOwn) {
  TQLXBaseTable& plain = *tree.AddTable("T");
  TQLXBaseTable& result = *tree.AddTable("R");
  result.SetQueryResult(true);
  TQLXView& view = *tree.AddView("V", "SELECT * FROM T");
  TQLXRoutine& routine =
      *tree.AddRoutine(tree.Schema().Procedures(), "P", "PROCEDURE P() BEGIN END");

  TQLXTableManager& plainManager = tables.GetTableManager(plain);
  EXPECT_EQ(dynamic_cast<TQLXQueryResultTableManager*>(&plainManager), nullptr);
  EXPECT_NE(dynamic_cast<TQLXQueryResultTableManager*>(&tables.GetTableManager(result)), nullptr);
  EXPECT_NE(dynamic_cast<TQLXViewManager*>(&views.GetManager(view)), nullptr);
  EXPECT_NE(dynamic_cast<TQLXRoutineManager*>(&routines.GetManager(routine)), nullptr);
  // The object leads back to the same manager.
  EXPECT_EQ(&tables.GetTableManager(plain), &plainManager);
  EXPECT_EQ(tables.Count(), 2);
}

// Table managers that record the database transactions they are given.
class RecordingTableManager : public TQLXTableManager {
 public:
  RecordingTableManager(TQLXDatabaseHost& host, TQLXBaseTable& table,
                        std::vector<std::string>& calls, const std::string& failing)
      : TQLXTableManager(host, table), calls_(calls), failing_(failing) {}

  void StartDatabaseTransaction(bool fromRegistry) override {
    Record(std::string("start") + (fromRegistry ? "" : "!"));
  }
  void CommitDatabaseTransaction(bool flushToDisk) override {
    Record(std::string("commit") + (flushToDisk ? "+flush" : ""));
  }
  void RollbackDatabaseTransaction() override { Record("rollback"); }

 private:
  void Record(const std::string& what) {
    calls_.push_back(Table().Name() + " " + what);
    if (Table().Name() == failing_) throw EQLXException(ecFile, "cannot " + what);
  }

  std::vector<std::string>& calls_;
  const std::string& failing_;
};

class RecordingTableManagers : public TQLXTableManagers {
 public:
  using TQLXTableManagers::TQLXTableManagers;
  std::unique_ptr<TQLXSchemaObjectManager> CreateManager(
      TQLXPrivilegedSchemaObject& object) override {
    return std::make_unique<RecordingTableManager>(Host(), static_cast<TQLXBaseTable&>(object),
                                                   calls, failing);
  }
  std::vector<std::string> calls;
  std::string failing;
};

TEST_F(RegistryTest, DatabaseTransactionsReachEveryTableInRegistryOrder) {
  RecordingTableManagers recording{host};
  for (const char* name : {"B", "A", "C"}) recording.GetManager(*tree.AddTable(name));

  recording.StartDatabaseTransaction();
  recording.CommitDatabaseTransaction(true);
  recording.CommitDatabaseTransaction(false);
  EXPECT_EQ(recording.calls,
            (std::vector<std::string>{"B start", "A start", "C start", "B commit+flush",
                                      "A commit+flush", "C commit+flush", "B commit", "A commit",
                                      "C commit"}));

  // A start or commit that fails stops there (the database rolls back);
  // a rollback that fails still rolls the later tables back, then passes on.
  recording.failing = "A";
  struct Case {
    void (*step)(RecordingTableManagers&);
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {[](RecordingTableManagers& r) { r.StartDatabaseTransaction(); }, {"B start", "A start"}},
      {[](RecordingTableManagers& r) { r.CommitDatabaseTransaction(false); },
       {"B commit", "A commit"}},
      {[](RecordingTableManagers& r) { r.RollbackDatabaseTransaction(); },
       {"B rollback", "A rollback", "C rollback"}},
  };
  for (const Case& c : cases) {
    recording.calls.clear();
    try {
      c.step(recording);
      ADD_FAILURE() << "the failure of A was lost";
    } catch (const EQLXException& error) {
      EXPECT_EQ(error.ErrorCode(), ecFile);
    }
    EXPECT_EQ(recording.calls, c.calls);
  }
}

// A manager that may be kept open and counts its closes.
class KeptManager : public TQLXSchemaObjectManager {
 public:
  KeptManager(TQLXDatabaseHost& host, TQLXPrivilegedSchemaObject& object, bool keep)
      : TQLXSchemaObjectManager(host, object), keep_(keep) {}
  bool CanKeepOpen() override { return keep_; }
  void DoClose() override { ++closes; }
  Int32 closes = 0;

 private:
  bool keep_;
};

class KeptManagers : public TQLXSchemaObjectManagers {
 public:
  using TQLXSchemaObjectManagers::TQLXSchemaObjectManagers;
  std::unique_ptr<TQLXSchemaObjectManager> CreateManager(
      TQLXPrivilegedSchemaObject& object) override {
    return std::make_unique<KeptManager>(Host(), object, object.Name() != "Plain");
  }
};

TEST_F(RegistryTest, CloseUnheldAndCloseAllHonourHoldersAndKeepOpen) {
  KeptManagers registry{host};
  auto open = [&](const char* name) -> KeptManager& {
    return static_cast<KeptManager&>(
        registry.OpenManager(*tree.AddTable(name), TQLXConfigLockType::Shared));
  };
  KeptManager& kept = open("Kept");          // kept open, unheld
  KeptManager& held = open("Held");          // kept open, still held
  KeptManager& ended = open("Ended");        // kept open until its transaction ended
  KeptManager& plain = open("Plain");        // not kept: closes with its last holder
  for (KeptManager* m : {&kept, &ended, &plain}) m->Close(false, true, true);
  ended.SetKeepOpen(false);
  EXPECT_TRUE(kept.IsOpen());
  EXPECT_FALSE(plain.IsOpen());

  registry.CloseUnheld();
  EXPECT_TRUE(kept.IsOpen());
  EXPECT_TRUE(held.IsOpen());
  EXPECT_FALSE(ended.IsOpen());
  EXPECT_EQ(ended.closes, 1);
  EXPECT_EQ(plain.closes, 1);

  // The database closes: the kept one too; the holder's count is given up.
  registry.CloseAll();
  EXPECT_FALSE(kept.IsOpen());
  EXPECT_FALSE(held.IsOpen());
  EXPECT_EQ(kept.closes, 1);
  EXPECT_EQ(plain.closes, 1);
  EXPECT_EQ(registry.Count(), 4);
}

}  // namespace
}  // namespace qlx
