// Cursors on views opened through the database, each running the view's
// query: a single-table view is a live cursor on its base table restricted to
// the view's rows, a grouping view a read-only cursor over its result table
// with the view's indexes, refreshed when the base table changes; six views
// nested over one another open, a seventh is refused with 902 and leaves
// nothing open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxmgrregistry.h"
#include "qlxtablemgr.h"
#include "qlxviewmgr.h"
#include "qlxviewquery.h"
#include "viewquery_fixture.h"

namespace qlx::subquery_test {
namespace {

class ViewQueryTest : public QueryFixture {
 protected:
  ViewQueryTest() {
    AddTable("O", {{"N"}, {"K"}});
    for (int n = 1; n <= 5; ++n) Insert("O", {std::to_string(n), std::to_string(n % 2)});
  }

  TQLXLocalCursor* Open(const std::string& name) {
    return dynamic_cast<TQLXLocalCursor*>(Db().OpenTable("", name, false, false));
  }
  void Free(TQLXCursor* cursor) { Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor); }

  // The view managers and table managers of the database that are open.
  std::vector<std::string> OpenManagers() {
    std::vector<std::string> open;
    for (TQLXSchemaObjectManagers* registry :
         std::vector<TQLXSchemaObjectManagers*>{&Db().ViewManagers(), &Db().TableManagers()}) {
      Int32 position = 0;
      TQLXSchemaObjectManager* manager = nullptr;
      while (registry->NextManager(position, manager))
        if (manager->IsOpen() && manager->OpenCount() > 0)
          open.push_back(manager->Object().Name() + ":" + std::to_string(manager->OpenCount()));
    }
    return open;
  }
};

TEST_F(ViewQueryTest, AViewWithAWhereIsALiveCursorOnItsTableRestrictedToItsRows) {
  AddView("V", "SELECT N, K FROM O WHERE N > 2");
  TQLXLocalCursor* cursor = Open("V");
  ASSERT_NE(cursor, nullptr);
  auto* table = dynamic_cast<TQLXTableManager*>(&cursor->Manager());
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->Table().Name(), "O");
  EXPECT_EQ(cursor->ReferencedViewCount(), 1);
  EXPECT_EQ(ReadRows(*cursor), (Rows{{"3", "1"}, {"4", "0"}, {"5", "1"}}));

  // Live: another cursor's insert is seen, still through the view's filter.
  Insert("O", {"6", "0"});
  Insert("O", {"0", "0"});
  cursor->RefreshCursor();
  EXPECT_EQ(ReadRows(*cursor), (Rows{{"3", "1"}, {"4", "0"}, {"5", "1"}, {"6", "0"}}));
  Free(cursor);
  EXPECT_EQ(OpenManagers(), std::vector<std::string>{});
}

// A query over a view, given a live result, reads the view's rows only: the
// view's WHERE stays, the query's own WHERE is added, and the select list
// picks the view's columns by their names (the view lists them in an order
// of its own).
TEST_F(ViewQueryTest, AQueryOverAViewWithALiveResultKeepsTheViewsWhere) {
  AddView("V", "SELECT K, N FROM O WHERE N > 2");
  AddView("W", "SELECT N FROM V WHERE K = 1");
  AddView("X", "SELECT N, N * 2 AS T FROM O WHERE N > 2");
  const struct {
    const char* sql;
    Rows rows;
  } cases[] = {
      {"SELECT * FROM V", {{"1", "3"}, {"0", "4"}, {"1", "5"}}},
      {"SELECT N FROM V WHERE K = 1", {{"3"}, {"5"}}},
      {"SELECT N, K FROM V WHERE N < 5", {{"3", "1"}, {"4", "0"}}},
      // A view with a computed column of its own: a result table.
      {"SELECT * FROM X", {{"3", "6"}, {"4", "8"}, {"5", "10"}}},
      {"SELECT T FROM X WHERE N > 3", {{"8"}, {"10"}}},
      // A view over the view: both views' WHEREs.
      {"SELECT * FROM W", {{"3"}, {"5"}}},
      {"SELECT N FROM W WHERE N <> 3", {{"5"}}},
  };
  for (const auto& c : cases) {
    std::unique_ptr<Query> query = Prepare(c.sql);
    query->manager->SetRequestSensitive(true);
    EXPECT_EQ(query->Execute(), c.rows) << c.sql;
    EXPECT_EQ(query->manager->Sensitive(), std::string(c.sql).find(" X") == std::string::npos)
        << c.sql;
    // A second execution re-applies the query's filter on a new cursor.
    EXPECT_EQ(query->Execute(), c.rows) << c.sql;
  }
  // The view's own cursor is live, its computed column filled as rows are
  // read.
  TQLXLocalCursor* cursor = Open("X");
  ASSERT_NE(cursor, nullptr);
  EXPECT_NE(dynamic_cast<TQLXTableManager*>(&cursor->Manager()), nullptr);
  EXPECT_EQ(ReadRows(*cursor), (Rows{{"3", "6"}, {"4", "8"}, {"5", "10"}}));
  Free(cursor);
  EXPECT_EQ(OpenManagers(), std::vector<std::string>{});
}

// A derived table runs as a temporary view of its statement. Whatever goes
// first, the statement's tree or its query manager, and after no, one or two
// executions, the view's result and cursors are freed once (the sanitizer
// build runs this).
TEST_F(ViewQueryTest, DerivedTablesGiveTheirRowsAndGoWithTheirStatementInAnyOrder) {
  const struct {
    const char* sql;
    Rows rows;
  } cases[] = {
      {"SELECT D.N FROM (SELECT N FROM O WHERE N > 3) D", {{"4"}, {"5"}}},
      {"SELECT * FROM (SELECT N FROM O WHERE N < 3) D", {{"1"}, {"2"}}},
      {"SELECT COUNT(*) FROM (SELECT K, COUNT(*) AS C FROM O GROUP BY K) D", {{"2"}}},
      {"SELECT O.N FROM O INNER JOIN (SELECT N FROM O WHERE K = 0) D ON D.N = O.N ORDER BY O.N",
       {{"2"}, {"4"}}},
      {"SELECT E.N FROM (SELECT D.N FROM (SELECT N FROM O WHERE N > 1) D WHERE D.N < 3) E",
       {{"2"}}},
      {"SELECT N FROM O WHERE N IN (SELECT D.N FROM (SELECT N FROM O WHERE N < 3) D)",
       {{"1"}, {"2"}}},
      {"SELECT N FROM O WHERE EXISTS (SELECT D.K FROM (SELECT K FROM O) D WHERE D.K = O.K + 1)",
       {{"2"}, {"4"}}},
      {"SELECT N, (SELECT MAX(D.N) FROM (SELECT N FROM O WHERE N < 4) D) FROM O WHERE N = 5",
       {{"5", "3"}}},
  };
  enum { kTreeFirst, kManagerFirst, kStatementFirst };
  for (const auto& c : cases) {
    for (int order : {kTreeFirst, kManagerFirst, kStatementFirst}) {
      for (int runs = 0; runs <= 2; ++runs) {
        std::unique_ptr<Query> query = Prepare(c.sql);
        query->manager->SetRequestSensitive(true);
        for (int run = 0; run < runs; ++run) EXPECT_EQ(query->Execute(), c.rows) << c.sql;
        query->FreeCursor();
        if (order == kTreeFirst) {
          query->evaluator->UnprepareExpr(query->statement->Root());
          query->manager.reset();
        } else if (order == kStatementFirst) {
          query->evaluator->UnprepareExpr(query->statement->Root());
          query->statement.reset();
          query->manager.reset();
        }
      }
    }
  }
  EXPECT_EQ(OpenManagers(), std::vector<std::string>{});
}

// The result is ordered by its grouping index; the view's own descending
// index on S orders it the other way.
TEST_F(ViewQueryTest, AGroupingViewIsAReadOnlyCursorOverItsResultWithTheViewsIndexes) {
  AddTable("P", {{"ID"}, {"S", DT_CHAR, 10}});
  const char* names[] = {"c", "a", "c", "b", "a", "c"};
  for (int i = 0; i < 6; ++i) Insert("P", {std::to_string(i + 1), names[i]});
  AddView("G", "SELECT S, COUNT(*) AS C FROM P GROUP BY S", {{"IX_S", "S", true}});
  TQLXLocalCursor* cursor = Open("G");
  ASSERT_NE(cursor, nullptr);
  EXPECT_NE(dynamic_cast<TQLXViewManager*>(&cursor->Manager()), nullptr);
  EXPECT_TRUE(cursor->ReadOnly());
  EXPECT_EQ(cursor->Name(), "G");
  EXPECT_EQ(ReadRows(*cursor), (Rows{{"a", "2"}, {"b", "1"}, {"c", "3"}}));
  ASSERT_NE(cursor->Indexes().FindByName("IX_S", false), nullptr);
  cursor->SetActiveIndexName("IX_S");
  EXPECT_EQ(ReadRows(*cursor), (Rows{{"c", "3"}, {"b", "1"}, {"a", "2"}}));

  // The view's index over its count follows the counts as groups grow.
  AddView("H", "SELECT S, COUNT(*) AS C FROM P GROUP BY S", {{"IX_C", "C", true}});
  TQLXLocalCursor* counted = Open("H");
  ASSERT_NE(counted, nullptr);
  counted->SetActiveIndexName("IX_C");
  EXPECT_EQ(ReadRows(*counted), (Rows{{"c", "3"}, {"a", "2"}, {"b", "1"}}));
  Free(counted);

  // A new group in the table: a refresh regenerates the result.
  Insert("P", {"7", "d"});
  Insert("P", {"8", "a"});
  cursor->RefreshCursor();
  EXPECT_EQ(ReadRows(*cursor), (Rows{{"d", "1"}, {"c", "3"}, {"b", "1"}, {"a", "3"}}));
  std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
  cursor->FirstRow();
  cursor->InitializeRow(*row);
  EXPECT_EQ(testing::EngineErrorCode([&] { cursor->InsertRow(*row); }), ecCursor);
  row.reset();
  Free(cursor);
  EXPECT_EQ(OpenManagers(), std::vector<std::string>{});
}

// V1 over O, each Vn over V(n-1): a cursor on V6 stands for six views, one
// on V7 would stand for seven.
TEST_F(ViewQueryTest, SixNestedViewsOpenASeventhIsRefused) {
  AddView("V1", "SELECT N, K FROM O");
  for (int n = 2; n <= 7; ++n)
    AddView("V" + std::to_string(n), "SELECT N, K FROM V" + std::to_string(n - 1));

  TQLXLocalCursor* cursor = Open("V6");
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(cursor->ReferencedViewCount(), 6);
  EXPECT_NE(dynamic_cast<TQLXTableManager*>(&cursor->Manager()), nullptr);
  EXPECT_EQ(ReadRows(*cursor).size(), 5u);
  Free(cursor);
  EXPECT_EQ(OpenManagers(), std::vector<std::string>{});

  try {
    Open("V7");
    ADD_FAILURE() << "seven nested views opened";
  } catch (const EQLXException& error) {
    EXPECT_EQ(error.ErrorCode(), ecView);
    EXPECT_EQ(error.ErrorMsg(),
              "An error occurred with the view V7 (Views cannot be nested more than 6 levels deep)");
  }
  EXPECT_EQ(OpenManagers(), std::vector<std::string>{});
}

}  // namespace
}  // namespace qlx::subquery_test
