// The query component: parameter markers, prepare, open and ExecSQL, output
// parameters, errors with their position, detail queries following their
// master, and the session and database components' Execute.
#include <gtest/gtest.h>

#include "dataset_fixture.h"
#include "qlxsessionmgr.h"

namespace quillbase::testing {
namespace {

// Runs queries against a database named Stock and checks what each one returns as well as what it
// leaves behind: Active, Prepared and the database's UseCount. A test binds its query to Stock,
// sets the text, fills the parameters and then opens or executes it. The text comes before the
// values because the parameters are made from its markers. Count uses a query of its own that is
// gone on return, so it adds no lasting hold on the database. The marker and circular link tests
// skip the binding, since they never open anything.
class QueryTest : public DataSetTest {
 protected:
  void Bind(TQLXQuery& query) { query.SetDatabaseName("Stock"); }
  // The table name goes into the text unquoted, so it must be a plain identifier. The alias N
  // gives the computed column a name that FieldByName can look up.
  std::int64_t Count(const std::string& table) {
    TQLXQuery query;
    Bind(query);
    query.SetSQLText("SELECT COUNT(*) AS N FROM " + table);
    query.Open();
    return query.FieldByName("N").AsInteger();
  }
};

// The names list has one entry per marker, not per distinct name, so a marker used twice is listed
// twice.
struct MarkerCase {
  const char* sql;
  const char* statement;
  std::vector<std::string> names;
};

// A colon counts as a marker only outside string literals, quoted identifiers and comments, and
// only with a name directly after it, so "a : b" stays as it is. The doubled quote in 'it''s :A'
// does not end the literal, which leaves B_2 as that text's one parameter.
TEST_F(QueryTest, MarkersBecomeQuestionMarksAndParametersInTextOrder) {
  const MarkerCase cases[] = {
      {"SELECT * FROM Items WHERE CategoryID = :ID", "SELECT * FROM Items WHERE CategoryID = ?",
       {"ID"}},
      {"SELECT ':ID' FROM T", "SELECT ':ID' FROM T", {}},
      {"SELECT \":ID\" FROM T", "SELECT \":ID\" FROM T", {}},
      {"SELECT 1 -- :ID\nFROM T", "SELECT 1 -- :ID\nFROM T", {}},
      {"SELECT 1 /* :ID */ FROM T", "SELECT 1 /* :ID */ FROM T", {}},
      {"SELECT * FROM T WHERE A = :\"my name\"", "SELECT * FROM T WHERE A = ?", {"my name"}},
      {"SELECT * FROM T WHERE A = :X OR B = :X", "SELECT * FROM T WHERE A = ? OR B = ?",
       {"X", "X"}},
      {"SELECT 'it''s :A', :B_2 FROM T", "SELECT 'it''s :A', ? FROM T", {"B_2"}},
      {"SELECT a : b FROM T", "SELECT a : b FROM T", {}},
  };
  for (const MarkerCase& c : cases) {
    SCOPED_TRACE(c.sql);
    TQLXQuery query;
    query.SetSQLText(c.sql);
    // Line breaks at the end of the statement text are dropped before the comparison; a difference
    // anywhere else still fails. The emptiness test keeps back() from being called on an empty
    // string.
    std::string statement = query.StatementText();
    while (!statement.empty() && (statement.back() == '\n')) statement.pop_back();
    EXPECT_EQ(statement, c.statement);
    // This has to be an ASSERT, because the loop below indexes Params() up to the size of the
    // expected names.
    ASSERT_EQ(query.Params().size(), c.names.size());
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      EXPECT_EQ(query.Params()[i].Name, c.names[i]);
      EXPECT_EQ(query.Params()[i].ParamType, TQLXParamType::ptInput);
    }
  }
}

TEST_F(QueryTest, BlanksAroundTheTextNeitherCloseNorReprepareAndValuesStayByName) {
  MakeItems(3);
  TQLXQuery query;
  Bind(query);
  int prepares = 0;
  query.SetBeforePrepare([&](TQLXBaseDataSet&) { ++prepares; });
  query.SetSQLText("SELECT * FROM Items WHERE Id = :ID");
  query.ParamByName("ID").Value = std::int64_t{2};
  query.Open();
  EXPECT_EQ(query.FieldByName("Name").AsString(), "Item 2");
  // Only the blanks around the text differ, so the open result stays and the BeforePrepare counter
  // remains at 1.
  query.SetSQLText("\n  SELECT * FROM Items WHERE Id = :ID  \n\n");
  EXPECT_TRUE(query.Active());
  EXPECT_TRUE(query.Prepared());
  EXPECT_EQ(prepares, 1);

  // Another text closes; the same marker name keeps its value.
  query.SetSQLText("SELECT * FROM Items WHERE Id >= :ID ORDER BY Id");
  EXPECT_FALSE(query.Active());
  EXPECT_FALSE(query.Prepared());
  ASSERT_EQ(query.Params().size(), 1u);
  EXPECT_EQ(query.Params()[0].Value, TQLXVariant(std::int64_t{2}));
  // The kept value 2 now serves the condition Id >= 2, which matches items 2 and 3 of the three.
  query.Open();
  EXPECT_EQ(query.RecordCount(), 2);
}

TEST_F(QueryTest, ExecSqlRunsStatementsAndLeavesASelectOpen) {
  MakeItems(2);
  TQLXQuery query;
  Bind(query);
  query.SetSQLText("INSERT INTO Items VALUES (:Id, :Name, 5)");
  query.ParamByName("Id").Value = std::int64_t{9};
  query.ParamByName("Name").Value = std::string("Nine");
  query.ExecSQL();
  EXPECT_FALSE(query.Active());
  EXPECT_FALSE(query.Prepared());
  EXPECT_EQ(query.RowsAffected(), 1);
  // ExecSQL prepared the statement itself, so it also unprepares it and lets go of the database.
  // RowsAffected still answers afterwards.
  EXPECT_EQ(Database().UseCount(), 0);
  EXPECT_EQ(Count("Items"), 3);

  query.SetSQLText("SELECT Name FROM Items WHERE Id = 9");
  // A SELECT run through ExecSQL stays active so that its rows can be read; here it takes Close to
  // unprepare it and bring the use count back to 0.
  query.ExecSQL();
  EXPECT_TRUE(query.Active());
  EXPECT_EQ(query.FieldByName("Name").AsString(), "Nine");
  query.Close();
  EXPECT_FALSE(query.Prepared());
  EXPECT_EQ(Database().UseCount(), 0);
}

TEST_F(QueryTest, OpeningAnUpdateRunsItThenRaisesAndLeavesNoHold) {
  MakeItems(2);
  TQLXQuery query;
  Bind(query);
  query.SetSQLText("UPDATE Items SET Qty = 77 WHERE Id = 1");
  try {
    // The statement is executed before the lack of a result set is noticed, so the exception does
    // not mean that nothing was changed.
    query.Open();
    FAIL() << "no error";
  } catch (const EQLXDatabaseError& error) {
    EXPECT_STREQ(error.what(), "Error creating table handle");
  }
  EXPECT_FALSE(query.Active());
  EXPECT_FALSE(query.Prepared());
  EXPECT_EQ(Database().UseCount(), 0);
  // A separate query reads the row back to show that the update took effect despite the error.
  TQLXQuery check;
  Bind(check);
  check.SetSQLText("SELECT Qty FROM Items WHERE Id = 1");
  check.Open();
  EXPECT_EQ(check.FieldByName("Qty").AsInteger(), 77);
}

TEST_F(QueryTest, ASyntaxErrorCarriesItsPositionAndLeavesTheQueryUnprepared) {
  MakeItems(1);
  TQLXQuery query;
  Bind(query);
  // The second equals sign stands on the third line of the text, which is the line the error must
  // report.
  query.SetSQLText("SELECT *\nFROM Items\nWHERE Id = = 1");
  try {
    query.ExecSQL();
    FAIL() << "no error";
  } catch (const EQLXError& error) {
    EXPECT_EQ(error.ErrorCode(), 700);
    EXPECT_EQ(error.ErrorLine(), 3);
    EXPECT_GT(error.ErrorColumn(), 0);
  }
  EXPECT_FALSE(query.Prepared());
  EXPECT_FALSE(query.Active());
  EXPECT_EQ(Database().UseCount(), 0);

  // A query without text and one holding only blanks are both refused, the first through Open and
  // the second through Prepare.
  TQLXQuery empty;
  Bind(empty);
  EXPECT_THROW(empty.Open(), EQLXDatabaseError);
  empty.SetSQLText("  \n");
  EXPECT_THROW(empty.Prepare(), EQLXDatabaseError);
}

TEST_F(QueryTest, AnExplicitPrepareHoldsTheStatementAcrossExecutions) {
  MakeItems(3);
  TQLXQuery query;
  Bind(query);
  query.SetSQLText("UPDATE Items SET Qty = Qty + 1 WHERE Id <= :N");
  // After an explicit Prepare, ExecSQL no longer unprepares at its end; the statement is held
  // until UnPrepare, which also releases the database.
  query.Prepare();
  EXPECT_TRUE(query.Prepared());
  EXPECT_EQ(query.Params()[0].ParamType, TQLXParamType::ptInput);
  query.ParamByName("N").Value = std::int64_t{1};
  query.ExecSQL();
  EXPECT_EQ(query.RowsAffected(), 1);
  // A new value is enough for the next run, without preparing again: N = 1 touched one row, N = 3
  // touches items 1 to 3.
  query.ParamByName("N").Value = std::int64_t{3};
  query.ExecSQL();
  EXPECT_EQ(query.RowsAffected(), 3);
  EXPECT_TRUE(query.Prepared());
  query.UnPrepare();
  EXPECT_FALSE(query.Prepared());
  EXPECT_EQ(Database().UseCount(), 0);
}

TEST_F(QueryTest, AnOutputParameterReceivesItsValueAndInputsKeepTheirs) {
  Run("CREATE TABLE Lots (Id INTEGER GENERATED ALWAYS AS IDENTITY, Qty INTEGER)");
  Run("INSERT INTO Lots (Qty) VALUES (1)");
  TQLXQuery query;
  Bind(query);
  query.SetSQLText("INSERT INTO Lots (Id, Qty) VALUES (:Id, :Qty)");
  // Parameters made from markers start as ptInput, so the output direction has to be set by hand
  // before execution.
  query.ParamByName("Id").ParamType = TQLXParamType::ptOutput;
  query.ParamByName("Id").DataType = TQLXFieldType::ftInteger;
  query.ParamByName("Qty").Value = std::int64_t{5};
  query.ExecSQL();
  EXPECT_EQ(query.RowsAffected(), 1);
  // The first insert took identity value 1, so this row gets 2, and that value comes back through
  // the parameter.
  EXPECT_EQ(query.ParamByName("Id").Value, TQLXVariant(std::int64_t{2}));
  EXPECT_EQ(query.ParamByName("Qty").Value, TQLXVariant(std::int64_t{5}));
}

TEST_F(QueryTest, ExecutionLeavesNoCallbackOnTheSessionManagerEvenAfterAFailure) {
  MakeItems(2);
  qlx::TQLXSessionManager& manager = Session().GetSessionManager();
  // Puts callbacks on the session manager from outside, so that the later check can tell cleared
  // callbacks from ones that were never set.
  const auto mark = [&] {
    manager.SetOnProgress([](qlx::TQLXSessionManager&, qlx::Int32, bool&) {});
    manager.SetOnStatusMessage([](qlx::TQLXSessionManager&, const std::string&) {});
    manager.SetOnLogMessage([](qlx::TQLXSessionManager&, const std::string&) {});
  };
  const auto cleared = [&] {
    return !manager.OnProgress() && !manager.OnStatusMessage() && !manager.OnLogMessage();
  };
  TQLXQuery query;
  Bind(query);
  // BeforePrepare fires inside ExecSQL, so these callbacks appear after the execution has begun
  // and must still be gone when it ends.
  query.SetBeforePrepare([&](TQLXBaseDataSet&) { mark(); });
  query.SetSQLText("UPDATE Items SET Qty = 1");
  // The engine's status reports come while the statement runs: OnProgress is
  // unassigned, so the session manager holds no progress callback then.
  int statusReports = 0;
  bool progressWhileRunning = false;
  query.SetOnStatusMessage([&](const std::string&) {
    ++statusReports;
    // The flag is accumulated with ||, so a progress callback seen during any one report is
    // remembered to the end.
    progressWhileRunning = progressWhileRunning || static_cast<bool>(manager.OnProgress());
  });
  query.ExecSQL();
  EXPECT_GT(statusReports, 0);
  EXPECT_FALSE(progressWhileRunning);
  EXPECT_TRUE(cleared());

  mark();
  // Item 1 already exists, which makes the insert fail; the callbacks must be cleared on this path
  // too.
  query.SetSQLText("INSERT INTO Items VALUES (1, 'Twice', 0)");
  EXPECT_THROW(query.ExecSQL(), EQLXError);
  EXPECT_TRUE(cleared());
}

TEST_F(QueryTest, ADetailQueryReopensWithItsMastersIdOnEachScroll) {
  MakeItems(3);
  Run("CREATE TABLE Costs (Id INTEGER PRIMARY KEY, ItemId INTEGER, Cost INTEGER)");
  // The items have two, one and three costs, so the record count alone tells which master row the
  // detail is following.
  Run("INSERT INTO Costs VALUES (1, 1, 100), (2, 1, 101), (3, 2, 200), (4, 3, 300), "
      "(5, 3, 301), (6, 3, 302)");
  TQLXQuery detail;
  Bind(detail);
  TQLXQuery master;
  Bind(master);
  TQLXDataSource source(&master);
  // The alias ID matches the marker :ID in the detail's text; the link finds the master's field by
  // that name.
  master.SetSQLText("SELECT Id AS ID FROM Items ORDER BY Id");
  detail.SetSQLText("SELECT * FROM Costs WHERE ItemId = :ID ORDER BY Id");
  detail.SetDataSource(&source);
  // Opened before its master, the detail follows it once it opens.
  detail.Open();
  EXPECT_EQ(detail.RecordCount(), 0);
  master.Open();
  EXPECT_EQ(detail.RecordCount(), 2);
  master.Next();
  EXPECT_EQ(detail.RecordCount(), 1);
  EXPECT_EQ(detail.FieldByName("Cost").AsInteger(), 200);
  master.Next();
  EXPECT_EQ(detail.RecordCount(), 3);
  // The master's value is used for the execution but not stored in the parameter, which stays
  // empty and so goes on following the master.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(detail.ParamByName("ID").Value));

  // A parameter given a value keeps it.
  detail.Close();
  detail.ParamByName("ID").Value = std::int64_t{1};
  detail.Open();
  master.First();
  EXPECT_EQ(detail.RecordCount(), 2);
  EXPECT_EQ(detail.FieldByName("Cost").AsInteger(), 100);
}

TEST_F(QueryTest, ADetailQueryDoesNotReopenWhileItsMasterEditsAKey) {
  MakeItems(3);
  TQLXTable master;
  master.SetDatabaseName("Stock");
  master.SetTableName("Items");
  TQLXDataSource source(&master);
  TQLXQuery detail;
  Bind(detail);
  detail.SetSQLText("SELECT * FROM Items WHERE Id = :Id");
  detail.SetDataSource(&source);
  master.Open();
  detail.Open();
  int opens = 0;
  // The counter is installed after both datasets are open, so their first opening is not counted.
  detail.SetEvent(TQLXDataSetEvent::AfterOpen, [&](TQLXBaseDataSet&) { ++opens; });
  // From here the assignment to Id fills in a range key and does not move the master to another
  // row, so the detail has no reason to reopen.
  master.SetRangeStart();
  master.FieldByName("Id").SetValue(std::int64_t{2});
  EXPECT_EQ(opens, 0);
  master.Cancel();
  master.Next();
  EXPECT_GE(opens, 1);
  EXPECT_EQ(detail.FieldByName("Name").AsString(), "Item 2");
}

TEST_F(QueryTest, ALinkBackToItselfIsRefused) {
  TQLXQuery a;
  TQLXQuery b;
  TQLXDataSource sourceA(&a);
  TQLXDataSource sourceB(&b);
  try {
    a.SetDataSource(&sourceA);
    FAIL() << "no error";
  } catch (const EQLXDatabaseError& error) {
    EXPECT_STREQ(error.what(), "Circular datalinks are not allowed");
  }
  // Linking b to a is allowed on its own; linking a to b as well would close the loop a, b, a, and
  // that second link is the one refused.
  b.SetDataSource(&sourceA);
  EXPECT_THROW(a.SetDataSource(&sourceB), EQLXDatabaseError);
}

TEST_F(QueryTest, DatabaseExecuteOpensAClosedDatabaseAndFreesItsTemporaryQuery) {
  MakeItems(2);
  Database().Close();
  // The parameter has no name because the statement uses a plain question mark; its place in the
  // list decides where the value goes.
  TQLXParams params{TQLXParam{"", TQLXFieldType::ftInteger, TQLXParamType::ptInput, 0,
                              std::int64_t{2}}};
  EXPECT_EQ(Database().Execute("DELETE FROM Items WHERE Id = ?", &params), 1);
  EXPECT_TRUE(Database().Connected());
  Database().Execute("SELECT * FROM Items");
  EXPECT_EQ(Database().UseCount(), 0);

  // A query given stays open on the result.
  TQLXQuery query;
  // The result goes into the caller's query. One record is left of the two, since item 2 was
  // deleted above.
  Database().Execute("SELECT * FROM Items", nullptr, &query);
  EXPECT_TRUE(query.Active());
  EXPECT_EQ(query.RecordCount(), 1);
}

TEST_F(QueryTest, SessionExecuteRunsOnTheConfigurationAndFreesItsTemporaryQuery) {
  Session().Execute("SELECT 1 AS X");
  // Either outcome is accepted: the configuration's database component is gone, or it is still
  // there with no user. The null test comes first so that UseCount is not called on a missing
  // component.
  EXPECT_EQ(Session().FindDatabase("Configuration") == nullptr ||
                Session().FindDatabase("Configuration")->UseCount() == 0,
            true);
}

// A request-sensitive SELECT of some of a table's columns reads the table
// live; the table's indexes over columns it does not select are no indexes
// of the result (opening it failed with "The column B does not exist").
TEST_F(QueryTest, ALiveResultOffersOnlyTheIndexesOverColumnsItSelects) {
  Run("CREATE TABLE T (A INTEGER PRIMARY KEY, B INTEGER, C FLOAT)");
  Run("CREATE INDEX TB ON T (B, C)");
  Run("INSERT INTO T VALUES (1, 2, 3.5)");
  Run("INSERT INTO T VALUES (2, 1, 4.5)");
  TQLXQuery query;
  Database().Execute("SELECT A, C FROM T ORDER BY A", nullptr, &query);
  std::string seen;
  for (query.First(); !query.Eof(); query.Next())
    seen += query.Fields(0).AsString() + "," + query.FieldByName("C").AsString() + ";";
  EXPECT_EQ(seen, "1,3.5;2,4.5;");
  // TB covers B and C, and B is not among the selected columns, so the index must not be offered
  // even though C is.
  for (const TQLXIndexDef& def : query.IndexDefs()) EXPECT_NE(def.Name, "TB");
  // The same query object takes the new result. With both B and C selected the index is usable,
  // and it is recognised by its field list "B;C", joined with a semicolon.
  Database().Execute("SELECT B, C FROM T ORDER BY A", nullptr, &query);
  bool offered = false;
  for (const TQLXIndexDef& def : query.IndexDefs()) offered = offered || def.Fields == "B;C";
  EXPECT_TRUE(offered);
}

}  // namespace
}  // namespace quillbase::testing
