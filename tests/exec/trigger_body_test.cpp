// Routine bodies run by the session's evaluator: trigger bodies fired by
// table storage while it writes rows, and the home database a body returns
// to however it ends.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "child_process.h"
#include "db_peer.h"
#include "items_table.h"
#include "qlxexprdump.h"
#include "qlxlocalexec.h"
#include "qlxtrigger.h"
#include "validate_test_schema.h"

namespace qlx {
namespace {

using testing::DbPeer;
using testing::TempFolder;
using namespace testing::items_table;

// Runs routine bodies through the session's own evaluator and checks what they leave behind. The
// fixture registers the local evaluator factory, then starts a session with database D open. One
// test goes through table storage: a trigger is put in the catalog, a table manager inserts a row,
// and the stored row or the raised error shows what the body did. The other skips tables and hands
// a prepared procedure straight to the evaluator, comparing open counts and the current database
// before and after.
struct TriggerExecRegistration {
  TriggerExecRegistration() : before(RegisterLocalSessionExec()) {}
  ~TriggerExecRegistration() { RegisterSessionExecFactory(before); }
  TQLXSessionExecFactory* before;
};

// A BEFORE INSERT trigger of table with body.
void AddInsertTrigger(TQLXBaseTable& table, const std::string& body) {
  // The local pointer owns the trigger until Place has returned and is then released; without the
  // release, the trigger would be freed while the table still lists it.
  std::unique_ptr<TQLXTrigger> trigger(
      static_cast<TQLXTrigger*>(table.Triggers().NewMember().release()));
  trigger->SetName("T");
  trigger->SetActionTime(TRIGGER_TIME_BEFORE);
  trigger->SetActionType(TRIGGER_TYPE_INSERT);
  trigger->SetBodyText("TRIGGER \"T\"\r\n" + body);
  table.Triggers().Place(trigger.get());
  trigger.release();
}

class BodiesInASession : public ::testing::Test {
 protected:
  BodiesInASession() {
    peer.CountSleeps();
    peer.AddDatabase("D", "D", true);
    peer.Db().Open(1);
  }

  // Order matters: the factory must be registered before the peer starts its session, and the
  // folder must exist before the peer takes its path. Destruction runs in reverse, so the session
  // ends before the earlier factory is put back.
  TriggerExecRegistration registration;
  TempFolder folder;
  DbPeer peer{folder.Path(), true};
};

TEST_F(BodiesInASession, ATriggerBodySetsTheNewRowOrRefusesIt) {
  TQLXBaseTable& items = testing::AddItemsTable(peer.Db());
  peer.Db().CommitCatalogChange(
      [&] { AddInsertTrigger(items, "BEGIN SET NewRow.Qty = NewRow.Qty * 10; END"); });
  TQLXTableManager& manager = DbPeer::OpenManager(peer.Db(), "Items");
  std::unique_ptr<TQLXRowsetRow> buffer = manager.NewRowBuffer();
  auto row = TQLXRowValues::Create<TQLXRowsetRowValues>(manager.GetRowsFile()->CharacterSet(),
                                                         manager.Table().Columns(), manager);
  // The row values work on the attached buffer, so it is attached before any column is nulled or
  // set.
  row->SetRow(buffer.get());
  row->SetAllNull();
  (*row)[kQty].SetAsInteger(3);
  (*row)[kUnitCost].SetAsString("2.50");
  Int32 number = 0, version = 0, updateCount = 0;
  ASSERT_TRUE(manager.InsertRowWithTriggers(*row, number, version, updateCount, false));
  row->SetRow(nullptr);
  manager.GotoRow(number);
  EXPECT_EQ(manager.RowsetNavigator().CurrentValues().Value(kQty).GetAsInteger(), 30);
  // 30 * 2.50 = 75: the total follows the quantity the trigger set; the 3 passed in would have
  // given 7.50.
  EXPECT_EQ(manager.RowsetNavigator().CurrentValues().Value(kTotal).GetAsString(), "75");
  manager.Close(false, true, true);

  TQLXBaseTable& locked = DbPeer::AddTable(peer.Db(), "Locked");
  peer.Db().CommitCatalogChange([&] {
    AddInsertTrigger(locked, "BEGIN RAISE ERROR CODE 10001 MESSAGE 'Bad'; END");
  });
  TQLXTableManager& refusing = DbPeer::OpenManager(peer.Db(), "Locked");
  std::unique_ptr<TQLXRowsetRow> lockedBuffer = refusing.NewRowBuffer();
  auto lockedRow = TQLXRowValues::Create<TQLXRowsetRowValues>(
      refusing.GetRowsFile()->CharacterSet(), refusing.Table().Columns(), refusing);
  lockedRow->SetRow(lockedBuffer.get());
  lockedRow->SetAllNull();
  (*lockedRow)[1].SetAsInteger(1);
  try {
    refusing.InsertRowWithTriggers(*lockedRow, number, version, updateCount, false);
    ADD_FAILURE() << "the trigger let the row in";
  } catch (const EQLXException& e) {
    EXPECT_EQ(e.ErrorCode(), 10001);
    EXPECT_EQ(std::string(e.what()), "Bad");
  }
  lockedRow->SetRow(nullptr);
  // The error came before the row was stored, so the table is still empty.
  EXPECT_EQ(refusing.GetRowCount(), 0);
  refusing.Close(false, true, true);
}

// A database the body switched to (as USE does) is closed when the body
// ends, also when the body fails, and the one current before is current
// again; a database that was current before the body began stays open.
TEST_F(BodiesInASession, TheBodyRunnerClosesTheDatabaseItsBodySwitchedTo) {
  peer.AddDatabase("E", "E", true);
  TQLXLocalDatabaseManager& used = peer.Db("E");
  // This open lasts for the whole test and is paired with the final Close; each case adds one of
  // its own.
  used.Open(1);
  TQLXExprParser parser;
  const testing_validate::TTestSchema schema;
  auto& evaluator = *dynamic_cast<TQLXStatementEvaluator*>(peer.session->Evaluator());
  const struct {
    const char* Body;
    bool SwitchedBefore;
    bool SwitchedByBody;
  } cases[] = {
      {"SET r = 1;", false, true},
      {"RAISE ERROR CODE 10001 MESSAGE 'Bad';", false, true},
      // A trigger fired by a statement of a script after its USE.
      {"RAISE ERROR CODE 10001 MESSAGE 'Bad';", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Body);
    testing_validate::TValidateTestExpr routine(
        parser, schema, "procedure", TQLXParseEntry::Procedure,
        testing_validate::RoutineParseFlags(TQLXParseEntry::Procedure));
    // The OUT parameter gives SET r = 1 something to assign to.
    routine.SetText(std::string("PROCEDURE \"p\"(OUT r INTEGER) BEGIN ") + c.Body + " END");
    routine.Prepare();
    TQLXExprValidater validater(true);
    validater.BeginValidate(routine);
    validater.Validate();
    evaluator.PrepareExpr(routine.Root());

    used.Open(1);
    const Int32 opens = used.OpenCount();
    TQLXLocalEvaluatorContext context;
    context.SetDatabaseManager(&peer.Db());
    if (c.SwitchedBefore) context.SetCurrentDatabaseManager(&used);
    if (c.SwitchedByBody) {
      context.DebugHook = [&](TQLXExprToken&, const std::exception* error) {
        // Stands in for USE. It switches the context current at the time of the call, the one the
        // body runs in, and a call reporting an error switches nothing.
        if (error == nullptr) evaluator.CurrentContext()->SetCurrentDatabaseManager(&used);
      };
    }
    TQLXLocalContextScope scope(evaluator, context);
    try {
      evaluator.ExecuteRoutineBody(*routine.Root());
    } catch (const EQLXException& e) {
      // The first case ends normally, so no exception is demanded here, but one that comes must
      // carry the body's code.
      EXPECT_EQ(e.ErrorCode(), 10001);
    }
    // If the body switched to E, the runner has used up this case's open; if E was current
    // beforehand, the count must not move.
    EXPECT_EQ(used.OpenCount(), c.SwitchedByBody ? opens - 1 : opens);
    EXPECT_EQ(scope.Context().CurrentDatabaseManager, c.SwitchedBefore ? &used : &peer.Db());
    evaluator.UnprepareExpr(routine.Root());
    // Gives back this case's open only where the runner did not, so the count is level for the
    // next case.
    if (!c.SwitchedByBody) used.Close(false);
  }
  used.Close(false);
}

}  // namespace
}  // namespace qlx
