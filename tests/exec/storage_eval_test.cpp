// Table storage evaluating its column expressions and CHECK constraints
// through the session's own evaluator: this layer's factory is registered,
// no fake execution layer is.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "child_process.h"
#include "db_peer.h"
#include "items_table.h"
#include "qlxdatetime.h"
#include "qlxlocalexec.h"

namespace qlx {
namespace {

using testing::DbPeer;
using testing::TempFolder;

using namespace testing::items_table;

std::string DateText(Date date) {
  auto value = TQLXContainedValue::Create(csAnsi);
  value->SetDataType(DT_DATE);
  value->SetAsDate(date);
  return value->GetAsString();
}

// Registers this layer's factory before the session starts.
struct EvalExecRegistration {
  EvalExecRegistration() : before(RegisterLocalSessionExec()) {}
  ~EvalExecRegistration() { RegisterSessionExecFactory(before); }
  TQLXSessionExecFactory* before;
};

// "Items" (items_table.h) in a database of the session.
class StorageThroughEvaluator : public ::testing::Test {
 protected:
  StorageThroughEvaluator() {
    peer.CountSleeps();
    peer.AddDatabase("D", "D", true);
    TQLXLocalDatabaseManager& db = peer.Db();
    db.Open(1);
    testing::AddItemsTable(db);
  }

  // Inserts (qty, cost) through the table's manager; the engine error code,
  // 0 when it passed, and the message.
  std::pair<Int32, std::string> Insert(TQLXTableManager& manager, std::optional<Int32> qty,
                                       const char* cost) {
    std::unique_ptr<TQLXRowsetRow> buffer = manager.NewRowBuffer();
    auto row = TQLXRowValues::Create<TQLXRowsetRowValues>(
        manager.GetRowsFile()->CharacterSet(), manager.Table().Columns(), manager);
    row->SetRow(buffer.get());
    row->SetAllNull();
    if (qty) (*row)[kQty].SetAsInteger(*qty);
    (*row)[kUnitCost].SetAsString(cost);
    Int32 number = 0, version = 0, updateCount = 0;
    try {
      manager.InsertRow(*row, number, version, updateCount, false);
    } catch (const EQLXException& e) {
      row->SetRow(nullptr);
      return {e.ErrorCode(), e.Message()};
    }
    row->SetRow(nullptr);
    rows.push_back(number);
    return {0, ""};
  }
  const TQLXRowValue& Read(TQLXTableManager& manager, std::size_t i, Int32 column) {
    manager.GotoRow(rows.at(i));
    return manager.RowsetNavigator().CurrentValues().Value(column);
  }

  EvalExecRegistration registration;
  TempFolder folder;
  DbPeer peer{folder.Path(), true};
  std::vector<Int32> rows;
};

TEST_F(StorageThroughEvaluator, DefaultsComputedColumnsAndChecksRunThroughTheSessionEvaluator) {
  ASSERT_NE(dynamic_cast<TQLXLocalExprEvaluator*>(peer.session->Evaluator()), nullptr);
  TQLXTableManager& manager = DbPeer::OpenManager(peer.Db(), "Items");
  const std::string dayBefore = DateText(CurrentDateValue(false));
  ASSERT_EQ(Insert(manager, 3, "2.50"), std::make_pair(0, std::string()));
  const std::string dayAfter = DateText(CurrentDateValue(false));
  EXPECT_EQ(Read(manager, 0, kTotal).GetAsString(), "7.5");
  const std::string made = Read(manager, 0, kMade).GetAsString();
  EXPECT_TRUE(made == dayBefore || made == dayAfter) << made;

  // A CHECK that is NULL passes; one that is FALSE refuses the row.
  ASSERT_EQ(Insert(manager, std::nullopt, "1.00").first, 0);
  EXPECT_TRUE(Read(manager, 1, kTotal).IsNull());
  const auto [code, message] = Insert(manager, 0, "1.00");
  EXPECT_EQ(code, ecConstraint);
  EXPECT_NE(message.find("Check expression evaluated to False"), std::string::npos) << message;
  EXPECT_EQ(manager.GetRowCount(), 2);
  manager.Close(false, true, true);
}

// A database a USE switched to is closed once, and home is current again.
TEST_F(StorageThroughEvaluator, RestoringTheHomeDatabaseClosesTheUsedOne) {
  peer.AddDatabase("E", "E", true);
  TQLXLocalDatabaseManager& used = peer.Db("E");
  used.Open(1);
  used.Open(1);
  const Int32 opens = used.OpenCount();
  TQLXLocalEvaluatorContext context;
  context.SetDatabaseManager(&peer.Db());
  context.SetCurrentDatabaseManager(&used);
  context.RestoreDatabaseManager();
  EXPECT_EQ(used.OpenCount(), opens - 1);
  EXPECT_EQ(context.CurrentDatabaseManager, &peer.Db());
  used.Close(false);
}

}  // namespace
}  // namespace qlx
