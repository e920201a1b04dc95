// View managers: the query's cycle, cursors from the query, the base table
// found through views over views, storage operations carried out by the
// base table (with the view's triggers only), and the read-only answer of a
// view with no single table under it.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fake_dbhost.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxstream.h"
#include "qlxmgrregistry.h"
#include "qlxtablemgr.h"
#include "qlxviewmgr.h"
#include "table_test_support.h"

namespace qlx {
namespace {

using testing::FakeDbHost;
using testing::FakeViewQuery;

class ViewManagerTest : public ::testing::Test {
 protected:
  ViewManagerTest() {
    // The host and the two registries refer to each other: the registries take the host when they
    // are built, so the host can be given their addresses only here, once all the members exist.
    host.tableManagers = &tables;
    host.viewManagers = &views;
    host.systemUser = tree.root.SystemUser();
    // Each view's query reads the source the test names for it.
    host.exec.viewQueryFactory = [this](TQLXViewManager& manager, TQLXView& view) {
      auto query = std::make_unique<FakeViewQuery>();
      // A view the test did not name gets a null entry from the map, and so a query without a
      // source. The tests of views with no single table rely on this.
      query->source = sources[view.Name()];
      // The pointer is borrowed and taken before ownership leaves with the return, so it is good
      // only as long as the view manager keeps its query.
      queries[view.Name()] = query.get();
      made.push_back(&manager);
      return query;
    };
  }

  TQLXViewManager& OpenView(TQLXView& view) {
    // The cast is unchecked and relies on the view registry handing out view managers. The caller
    // gets a reference and owns nothing.
    return static_cast<TQLXViewManager&>(views.OpenManager(view, TQLXConfigLockType::Shared));
  }

  table_test::RoutineTree tree;
  // The declaration order matters: the host needs the tree's catalog and the registries need the
  // host. Destruction runs the other way, so the views go before the tables, and both before the
  // host and the tree.
  FakeDbHost host{tree.catalog};
  TQLXTableManagers tables{host};
  TQLXViewManagers views{host};
  std::map<std::string, TQLXVirtualTableManager*> sources;
  std::map<std::string, FakeViewQuery*> queries;
  std::vector<TQLXViewManager*> made;
};

TEST_F(ViewManagerTest, ViewOverViewResolvesToTheTableAndForgetsItWhenClosed) {
  TQLXBaseTable& table = *tree.AddTable("T");
  TQLXView& inner = *tree.AddView("V1", "SELECT * FROM T");
  TQLXView& outer = *tree.AddView("V2", "SELECT * FROM V1");
  TQLXTableManager& tableManager = tables.GetTableManager(table);
  sources["V1"] = &tableManager;
  TQLXViewManager& innerManager = OpenView(inner);
  // The outer view reads the inner view's manager, not the table's, so finding the base has to
  // pass through two levels. The entry must be set before V2 is opened.
  sources["V2"] = &innerManager;
  TQLXViewManager& outerManager = OpenView(outer);

  EXPECT_EQ(innerManager.BaseTableManager(), &tableManager);
  EXPECT_EQ(outerManager.BaseTableManager(), &tableManager);
  // Each query was made for its own manager, prepared and opened once.
  EXPECT_EQ(made, (std::vector<TQLXViewManager*>{&innerManager, &outerManager}));
  for (const char* name : {"V1", "V2"}) {
    EXPECT_EQ(queries[name]->prepares, 1) << name;
    EXPECT_EQ(queries[name]->opens, 1) << name;
  }
  // Preparing and opening must leave no evaluator context installed behind them.
  EXPECT_EQ(host.exec.evaluator.Depth(), 0);

  // The last holder closes it: the definition and query unprepared, the
  // base forgotten, the query freed, the view's compiled text freed.
  outerManager.Close(false, true, true);
  EXPECT_FALSE(outerManager.IsOpen());
  EXPECT_EQ(outerManager.BaseTableManager(), nullptr);
  EXPECT_EQ(outerManager.Query(), nullptr);
  EXPECT_EQ(host.exec.evaluator.unprepared["V2"], 1);
  EXPECT_FALSE(outer.Definition().Prepared());
}

TEST_F(ViewManagerTest, CursorComesFromTheQueryWithTheContextInstalled) {
  tree.AddTable("T");
  TQLXView& view = *tree.AddView("V", "SELECT * FROM T");
  TQLXViewManager& manager = OpenView(view);
  // Starts at a value that no expectation accepts, so a cursor factory that is never called cannot
  // pass for one that ran at depth 0 or 1.
  Int32 depthAtExecution = -1;
  queries["V"]->cursorFactory = [&](const std::string&, bool, bool) {
    // The depth has to be sampled inside the execution, because the context is gone again by the
    // time CreateCursor returns.
    depthAtExecution = host.exec.evaluator.Depth();
    // A null cursor is enough here: the test looks at how the query was asked, not at the rows.
    return std::unique_ptr<TQLXCursor>();
  };
  // The flags after the name are read-only, indexed and exclusive, in that order.
  manager.CreateCursor("C", true, true, false);
  ASSERT_EQ(queries["V"]->executions.size(), 1u);
  EXPECT_EQ(queries["V"]->executions[0].cursorName, "C");
  EXPECT_TRUE(queries["V"]->executions[0].readOnly);
  EXPECT_TRUE(queries["V"]->executions[0].indexed);
  EXPECT_EQ(depthAtExecution, 1);
  EXPECT_EQ(host.exec.evaluator.Depth(), 0);
}

// The query is asked for the order the caller wants; an exclusive request
// does not turn into an indexed one (nor the other way round).
TEST_F(ViewManagerTest, TheCursorsIndexedFlagReachesTheQueryAndExclusiveDoesNot) {
  tree.AddTable("T");
  TQLXView& view = *tree.AddView("V", "SELECT * FROM T");
  TQLXViewManager& manager = OpenView(view);
  // A asks for exclusive without indexed and B for the reverse, so swapping the two flags on the
  // way to the query would break both expectations below.
  manager.CreateCursor("A", false, false, true);
  manager.CreateCursor("B", false, true, false);
  ASSERT_EQ(queries["V"]->executions.size(), 2u);
  EXPECT_FALSE(queries["V"]->executions[0].indexed);
  EXPECT_TRUE(queries["V"]->executions[1].indexed);
}

// An insert through an updatable view: the view's read-only state,
// privileges and triggers, then the base table's own insert with its
// defaults; the base table's triggers stay silent.
TEST_F(ViewManagerTest, InsertThroughViewUsesTheTableAndFiresOnlyTheViewsTriggers) {
  TQLXBaseTable& table = *tree.AddTable("T", {{"N", DT_INTEGER}, {"D", DT_INTEGER}});
  TQLXColumn& d = *table_test::TableTree::Column(table, "D");
  d.SetHasDefault(true);
  d.DefaultExpr()->SetText("7");
  table.Columns().ComputeRowLayout();  // as the table's validation does
  TQLXView& view = *tree.AddView("V", "SELECT * FROM T");
  tree.AddTrigger(table, "CREATE TRIGGER \"OnTable\" BEFORE INSERT ON \"T\"\r\nBEGIN\r\nEND");
  tree.AddTrigger(view, "CREATE TRIGGER \"OnView\" BEFORE INSERT ON \"V\"\r\nBEGIN\r\nEND");
  // The evaluator is a fake, so the 7 comes from this hook and not from the expression's text. The
  // assertion also fails the test if anything but D's default is evaluated.
  host.exec.evaluator.onEvaluate = [&](TQLXCatalogExpr& expr, TQLXValue& result,
                                       TQLXEvaluatorContext&) {
    ASSERT_EQ(&expr, d.DefaultExpr());
    result.SetAsInteger(7);
  };

  TQLXTableManager& tableManager = tables.GetTableManager(table);
  // The files have to exist before the table is opened on the next line.
  tableManager.CreateFiles();
  tables.OpenManager(table, TQLXConfigLockType::Shared);
  sources["V"] = &tableManager;
  TQLXViewManager& manager = OpenView(view);
  ASSERT_EQ(manager.BaseTableManager(), &tableManager);
  // Addresses are compared: the view hands out the table's own column list, not an equal copy, so
  // positions in a row of the view are the table's, with N at 1 and D at 2.
  EXPECT_EQ(&manager.GetColumns(), &table.Columns());

  // Declared before the row values that point into it, so that it outlives them.
  std::unique_ptr<TQLXRowsetRow> buffer = manager.NewRowBuffer();
  auto row = TQLXRowValues::Create<TQLXRowsetRowValues>(table.GetCharacterSet(),
                                                        manager.GetColumns(), manager);
  row->SetRow(buffer.get());
  row->SetAllNull();
  // N is set and D stays null, which leaves D for the default to fill: the stored row should read
  // 5 and 7.
  row->Value(1).SetAsInteger(5);
  Int32 rowNumber = 0, version = 0, updateCount = 0;
  EXPECT_TRUE(manager.InsertRowWithTriggers(*row, rowNumber, version, updateCount, false));

  // Both triggers are BEFORE INSERT, so OnTable would appear in this list if the table's own
  // triggers ran too.
  EXPECT_EQ(host.exec.evaluator.BodyNames(), std::vector<std::string>{"OnView"});
  ASSERT_FALSE(host.privilegeChecks.empty());
  // The last privilege check must name the view, not the table under it.
  EXPECT_EQ(host.privilegeChecks.back().object, &view);
  EXPECT_EQ(tableManager.GetRowCount(), 1);
  EXPECT_EQ(manager.GetRowCount(), 1);
  // Moves to the stored row by the number the insert gave back, so the values checked come from
  // the table and not from the buffer that was passed in.
  tableManager.GotoRow(rowNumber);
  TQLXRowValues& stored = tableManager.RowsetNavigator().CurrentValues();
  EXPECT_EQ(stored.Value(1).GetAsInteger(), 5);
  EXPECT_EQ(stored.Value(2).GetAsInteger(), 7);

  // A read-only view refuses before any trigger runs.
  view.SetReadOnly(true);
  try {
    manager.InsertRowWithTriggers(*row, rowNumber, version, updateCount, false);
    ADD_FAILURE() << "insert through a read-only view";
  } catch (const EQLXException& error) {
    EXPECT_EQ(error.ErrorCode(), ecReadOnlyTable);
  }
  // The one run is OnView's from the first insert; a second would mean the trigger ran before the
  // refusal.
  EXPECT_EQ(host.exec.evaluator.runs.size(), 1u);
  EXPECT_EQ(tableManager.GetRowCount(), 1);
}

// A view whose query has no single table (a join, an aggregate) has nothing
// to send storage operations to: every one is refused as read-only.
TEST_F(ViewManagerTest, ViewWithoutSingleTableRefusesEveryStorageOperation) {
  tree.AddTable("T");
  TQLXView& view = *tree.AddView("V", "SELECT COUNT(*) FROM T");
  TQLXViewManager& manager = OpenView(view);
  ASSERT_EQ(manager.BaseTableManager(), nullptr);

  // Built on the view's own columns, because the manager's GetColumns is itself one of the refused
  // calls. No row buffer is bound to it.
  auto unbound = TQLXRowValues::Create<TQLXRowsetRowValues>(0, view.Columns(), manager);
  TQLXRowValues& values = *unbound;
  Int32 number = 0, version = 0, updateCount = 0, size = 0;
  TQLXMemoryStream stream(0);
  TQLXRowRef buffer;
  const std::vector<std::pair<const char*, std::function<void()>>> operations = {
      {"GetRowsFile", [&] { manager.GetRowsFile(); }},
      {"GetIndexFile", [&] { manager.GetIndexFile(); }},
      {"GetBlobFile", [&] { manager.GetBlobFile(); }},
      {"GetPublishFile", [&] { manager.GetPublishFile(); }},
      {"GetRowCount", [&] { manager.GetRowCount(); }},
      {"GetLastRowNumber", [&] { manager.GetLastRowNumber(); }},
      {"GetRowSize", [&] { manager.GetRowSize(); }},
      {"GetChangeCount", [&] { manager.GetChangeCount(); }},
      {"GetRowCacheBlocks", [&] { manager.GetRowCacheBlocks(); }},
      {"IsEncrypted", [&] { manager.IsEncrypted(); }},
      {"GetColumns", [&] { manager.GetColumns(); }},
      {"GetIndexes", [&] { manager.GetIndexes(); }},
      {"InsertRow", [&] { manager.InsertRow(values, number, version, updateCount, false); }},
      {"UpdateRow", [&] { manager.UpdateRow(values, 1, 1, updateCount); }},
      {"DeleteRow", [&] { manager.DeleteRow(values, 1, 1, updateCount); }},
      {"HasChanged", [&] { manager.HasChanged(false); }},
      {"BeginTableTransaction", [&] { manager.BeginTableTransaction(); }},
      {"FlushTableTransaction", [&] { manager.FlushTableTransaction(); }},
      {"CommitTableTransaction", [&] { manager.CommitTableTransaction(); }},
      {"RollbackTableTransaction", [&] { manager.RollbackTableTransaction(); }},
      {"FlushToDisk", [&] { manager.FlushToDisk(); }},
      {"CheckRow", [&] { manager.CheckRow(1, 1, 0, true, false); }},
      {"LockRowForWrite", [&] { manager.LockRowForWrite(nullptr, 1, 1, 0, false, true, true); }},
      {"ReleaseRowIfMoved", [&] { manager.ReleaseRowIfMoved(1, 2); }},
      {"UnlockRow", [&] { manager.UnlockRow(1); }},
      {"UnlockAllRows", [&] { manager.UnlockAllRows(nullptr); }},
      {"NewRowBuffer", [&] { manager.NewRowBuffer(); }},
      {"GetRowBuffer", [&] { manager.GetRowBuffer(1, false); }},
      {"ReleaseRowBuffer", [&] { manager.ReleaseRowBuffer(buffer); }},
      {"AddTableIndex", [&] { manager.AddTableIndex(0, false); }},
      {"EmptyTableIndex", [&] { manager.EmptyTableIndex(0); }},
      {"RebuildTableIndex", [&] { manager.RebuildTableIndex(0, false); }},
      {"RestoreIndexFile", [&] { manager.RestoreIndexFile(); }},
      {"DropTableIndex", [&] { manager.DropTableIndex(0, true); }},
      {"EmptyTable", [&] { manager.EmptyTable(false); }},
      {"ReadBlob", [&] { manager.ReadBlob(1, 1, stream, false); }},
      {"WriteBlob", [&] { manager.WriteBlob(nullptr, 1, number, size, 0, stream); }},
      {"ReadPublishedUpdate", [&] { manager.ReadPublishedUpdate(number, stream, false); }},
      {"AppendPublishedUpdate", [&] { manager.AppendPublishedUpdate(stream, 0); }},
  };
  for (const auto& [name, operation] : operations) {
    try {
      operation();
      ADD_FAILURE() << name << " answered without a table";
    } catch (const EQLXException& error) {
      EXPECT_EQ(error.ErrorCode(), ecReadOnlyTable) << name;
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      // The text after the parenthesis is left unchecked.
      EXPECT_EQ(error.ErrorMsg().rfind("The view V is read-only and this operation cannot be "
                                       "performed (",
                                       0),
                0u)
          << name << ": " << error.ErrorMsg();
    }
  }

  // The row operations with triggers end the same way, with nothing written.
  try {
    manager.InsertRowWithTriggers(values, number, version, updateCount, false);
    ADD_FAILURE() << "insert through a view without a table";
  } catch (const EQLXException& error) {
    EXPECT_EQ(error.ErrorCode(), ecReadOnlyTable);
  }
}

// A view whose query keeps its rows in a result table of its own is read
// through that table (a read-only cursor over the view offers the table's
// indexes); writing stays refused, giving back locks never is.
TEST_F(ViewManagerTest, AViewWithAResultTableReadsItAndStillRefusesWrites) {
  TQLXBaseTable& table = *tree.AddTable("R", {{"N", DT_INTEGER}});
  table_test::TableTree::AddIndex(table, "IX_N", {"N"});
  tables.GetTableManager(table).CreateFiles();
  TQLXTableManager& result = static_cast<TQLXTableManager&>(
      tables.OpenManager(table, TQLXConfigLockType::Shared));
  TQLXView& view = *tree.AddView("V", "SELECT N, COUNT(*) AS C FROM R GROUP BY N");
  TQLXViewManager& manager = OpenView(view);
  // Set after the view was opened, so the manager has to ask its query for the result table when a
  // call comes in. The base table manager stays null all the same.
  queries["V"]->result = &result;
  ASSERT_EQ(manager.BaseTableManager(), nullptr);

  EXPECT_EQ(manager.GetRowsFile(), result.GetRowsFile());
  EXPECT_EQ(manager.GetIndexFile(), result.GetIndexFile());
  EXPECT_EQ(&manager.GetColumns(), &result.GetColumns());
  EXPECT_EQ(&manager.GetIndexes(), &result.GetIndexes());
  EXPECT_EQ(manager.GetRowCount(), 0);
  EXPECT_EQ(manager.GetChangeCount(), result.GetChangeCount());
  EXPECT_FALSE(manager.HasChanged(false).Changed);
  // A throw here would fail the test, so no expectation is needed. With no result table the same
  // call is refused, as the test above shows.
  manager.UnlockAllRows(nullptr);

  auto unbound = TQLXRowValues::Create<TQLXRowsetRowValues>(0, table.Columns(), manager);
  Int32 number = 0, version = 0, updateCount = 0;
  for (const auto& [name, operation] :
       std::vector<std::pair<const char*, std::function<void()>>>{
           {"InsertRow", [&] { manager.InsertRow(*unbound, number, version, updateCount, false); }},
           {"DeleteRow", [&] { manager.DeleteRow(*unbound, 1, 1, updateCount); }},
           {"LockRowForWrite",
            [&] { manager.LockRowForWrite(nullptr, 1, 1, 0, false, true, true); }},
           {"EmptyTable", [&] { manager.EmptyTable(false); }}}) {
    try {
      operation();
      ADD_FAILURE() << name << " wrote through a view's result";
    } catch (const EQLXException& error) {
      EXPECT_EQ(error.ErrorCode(), ecReadOnlyTable) << name;
    }
  }
  // The query merely borrows the table's manager, and the view is still open, so the pointer is
  // taken back before the table is closed.
  queries["V"]->result = nullptr;
  result.Close(false, true, true);
}

}  // namespace
}  // namespace qlx
