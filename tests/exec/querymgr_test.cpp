// The query manager over real tables: sensitive and insensitive results and
// where result tables live, the result cache, aggregates, set operations,
// joins and the join order, and the plan text.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "model_size.h"
#include "qlxerrorcodes.h"
#include "qlxfilesys.h"
#include "qlxlocaldbmgr.h"
#include "qlxlocalsession.h"
#include "qlxprivatetemp.h"
#include "qlxroutine.h"
#include "qlxtable.h"
#include "query_fixture.h"
#include "routine_text.h"

namespace qlx::query_test {
namespace {

constexpr Int32 kNull = INT32_MIN;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Files of the session's private temporary folder.
std::vector<std::string> PrivateFiles(TQLXLocalSessionManager& session) {
  std::vector<std::string> names;
  platform::ListFiles(session.ModuleTemporaryPath() + "/*", names);
  return names;
}

class QueryTest : public QueryFixture {
 protected:
  void FillRoutine(TQLXRoutine& routine, const std::string& createSQL) {
    testing::FillRoutineFromText(*peer.session, routine, createSQL);
  }
  // Table (ID, K, J) of n rows: ID 1 to n, K 0 to 49 at random (every 97th
  // NULL), J 0 to 2 at random.
  void AddKeyedRows(const std::string& table, Int32 n) {
    AddTable(table, {"ID", "K", "J"});
    std::vector<std::vector<Int32>> rows;
    std::mt19937 random(5);
    for (Int32 i = 1; i <= n; ++i)
      rows.push_back({i, i % 97 == 0 ? kNull : static_cast<Int32>(random() % 50),
                      static_cast<Int32>(random() % 3)});
    Fill(table, rows);
  }
};

void CollectParameters(TQLXExprToken* node, std::vector<TQLXExprToken*>& out) {
  if (node == nullptr) return;
  if (node->Kind == nkDynamicParameter) out.push_back(node);
  CollectParameters(node->Left(), out);
  CollectParameters(node->Right(), out);
  for (Int32 i = 0; i < node->Count(); ++i) CollectParameters(node->Item(i), out);
}

// ----- Results -------------------------------------------------------------------------------

TEST_F(QueryTest, OneTableStarIsALiveCursorAndEveryOtherShapeAReadOnlyResultTable) {
  AddTable("T", {"K", "C"});
  AddTable("U", {"K"});
  Fill("T", {{1, 5}, {2, 5}, {3, 6}});
  Fill("U", {{1}});
  {
    auto q = Compile("SELECT * FROM T");
    q->Run(true);
    EXPECT_TRUE(q->Manager().Sensitive());
    EXPECT_EQ(&q->Cursor()->Manager(), &Db().TableManagers().GetTableManager(DbPeer::Table(Db(), "T")));
    EXPECT_EQ(q->Text(), "1,5;2,5;3,6");
  }
  {
    // Chosen columns in an order of their own, live too.
    auto q = Compile("SELECT C, K AS Key FROM T WHERE K > 1");
    q->Run(true);
    EXPECT_TRUE(q->Manager().Sensitive());
    ASSERT_EQ(q->Cursor()->CursorColumns().Count(), 2);
    EXPECT_EQ(q->Cursor()->CursorColumns().GetItem(1)->Name(), "Key");
    EXPECT_EQ(q->Text(), "5,2;6,3");
  }
  struct Case {
    const char* sql;
    bool sensitive;
    const char* rows;
  };
  const Case cases[] = {
      {"SELECT C, COUNT(*) FROM T GROUP BY C", true, "5,2;6,1"},
      {"SELECT DISTINCT C FROM T", true, "5;6"},
      {"SELECT MAX(C) FROM T", true, "6"},
      {"SELECT T.K, U.K FROM T INNER JOIN U ON U.K = T.K", true, "1,1"},
      {"SELECT * FROM T", false, "1,5;2,5;3,6"},
  };
  // Results kept on disk, as those over the session's budget are, to show
  // their files in the private folder and gone with the query.
  peer.session->SetResultMemoryBudget(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const std::size_t before = PrivateFiles(*peer.session).size();
    {
      auto q = Compile(c.sql);
      q->Run(c.sensitive);
      EXPECT_FALSE(q->Manager().Sensitive());
      EXPECT_TRUE(q->Cursor()->ReadOnly());
      EXPECT_EQ(q->Text(), c.rows);
      EXPECT_GT(PrivateFiles(*peer.session).size(), before);
    }
    EXPECT_EQ(PrivateFiles(*peer.session).size(), before);
  }
  // The folder is this process's alone.
  EXPECT_EQ(platform::PathMode(peer.session->ModuleTemporaryPath()), 0700);
}

// Expressions are columns of a live cursor's own, computed as each row is
// read: a row inserted later shows them too.
TEST_F(QueryTest, ExpressionsOfALiveResultAreComputedAsItsRowsAreRead) {
  AddTable("T", {"K", "C"});
  AddTable("U", {"K"});
  Fill("T", {{1, 5}, {2, 5}, {3, 6}});
  Fill("U", {{1}});
  {
    auto q = Compile("SELECT K, K * 10 AS Ten, (SELECT COUNT(*) FROM U WHERE U.K = T.K), 7 FROM T");
    q->Run(true);
    EXPECT_TRUE(q->Manager().Sensitive());
    EXPECT_EQ(&q->Cursor()->Manager(), &Db().TableManagers().GetTableManager(DbPeer::Table(Db(), "T")));
    ASSERT_EQ(q->Cursor()->CursorColumns().Count(), 4);
    EXPECT_EQ(q->Cursor()->CursorColumns().GetItem(1)->Name(), "Ten");
    EXPECT_EQ(q->Cursor()->CursorColumns().GetItem(1)->GetColumn()->GetName(), "__Column-1");
    EXPECT_TRUE(q->Cursor()->CursorColumns().GetItem(1)->ReadOnly());
    EXPECT_EQ(q->Text(), "1,10,1,7;2,20,0,7;3,30,0,7");
    Fill("T", {{4, 6}});
    q->Cursor()->RefreshCursor();
    EXPECT_EQ(q->Text(), "1,10,1,7;2,20,0,7;3,30,0,7;4,40,0,7");
  }
  // Rows written through such a cursor keep the table's own layout: the
  // cursor's computed columns never reach the stored rows.
  auto q = Compile("SELECT K, K * 10, C FROM T");
  bool executed = false;
  TQLXLocalCursor* cursor = nullptr;
  q->Manager().SetRequestSensitive(true);
  q->Manager().ExecuteQuery({.OpenCursor = true, .Cursor = {.Indexed = true}}, "Q", executed,
                            cursor);
  ASSERT_TRUE(q->Manager().Sensitive());
  std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
  cursor->FirstRow();
  ASSERT_TRUE(cursor->SettleOnLiveRow(*row));
  cursor->GetCurrentRow(*row, true);
  row->Values().Value(1).SetAsInteger(9);
  cursor->UpdateRow(*row);
  cursor->InitializeRow(*row);
  row->Values().Value(1).SetAsInteger(8);
  row->Values().Value(2).SetAsInteger(2);
  cursor->InsertRow(*row);
  row.reset();
  Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
  auto plain = Compile("SELECT K, C FROM T ORDER BY K");
  ASSERT_TRUE(plain->Run());
  EXPECT_EQ(plain->Text(), "2,5;3,6;4,6;8,2;9,5");
}

// A computed select item that fails raises its error whether the result is
// a live cursor (as its row is read) or a result table (as it is made): it
// is never read as NULL. The failed generation leaves no result files.
TEST_F(QueryTest, AFailingComputedColumnRaisesAlsoWhenALiveResultIsAsked) {
  AddTable("T", {"K"});
  Fill("T", {{1}, {2}});
  const std::size_t before = PrivateFiles(*peer.session).size();
  for (bool sensitive : {false, true}) {
    {
      auto q = Compile("SELECT K, K * 2147483647 FROM T");
      try {
        q->Run(sensitive);
        const auto rows = q->Rows();
        ADD_FAILURE() << "no error; " << rows.size() << " rows, sensitive " << sensitive;
      } catch (const EQLXException& e) {
        EXPECT_EQ(e.ErrorCode(), ecValue) << e.ErrorMsg();
      }
      EXPECT_EQ(q->Manager().Sensitive(), sensitive);
    }
    EXPECT_EQ(PrivateFiles(*peer.session).size(), before);
  }
}

TEST_F(QueryTest, ADistinctOverMoreThan128ColumnsIsRefused) {
  std::vector<std::string> columns;
  std::string list;
  for (Int32 i = 1; i <= 130; ++i) {
    columns.push_back("C" + std::to_string(i));
    list += (i > 1 ? ", C" : "C") + std::to_string(i);
  }
  AddTable("W", columns);
  auto q = Compile("SELECT DISTINCT " + list + " FROM W");
  try {
    q->Run();
    FAIL() << "no error";
  } catch (const EQLXException& e) {
    EXPECT_EQ(e.ErrorCode(), 405);
  }
}

// CREATE TABLE ... AS: the new table stands in for the result table; with
// WITH NO DATA nothing is generated; released, it stays in the database.
TEST_F(QueryTest, ATargetTableTakesTheRowsAndStaysAfterTheQuery) {
  AddTable("T", {"K", "C"});
  Fill("T", {{1, 5}, {2, 5}, {3, 6}});
  for (const bool copyRows : {true, false}) {
    SCOPED_TRACE(copyRows);
    const std::string name = copyRows ? "WithData" : "WithNoData";
    TQLXBaseTable& target = DbPeer::AddTable(Db(), name, [](TQLXBaseTable& table) {
      TableTree::AddColumn(table, {"K", DT_INTEGER});
      TableTree::AddColumn(table, {"C", DT_INTEGER});
    });
    {
      auto q = Compile("SELECT K, C FROM T WHERE C = 5");
      q->Manager().SetTargetTable(&target, copyRows);
      ASSERT_TRUE(q->Run(true));
      EXPECT_FALSE(q->Manager().Sensitive());
      EXPECT_EQ(q->Manager().ResultTable(), &target);
      EXPECT_EQ(q->Text(), copyRows ? "1,5;2,5" : "");
    }
    TQLXTableManager& manager = Db().TableManagers().GetTableManager(target);
    EXPECT_EQ(manager.OpenCount(), 0);
    auto read = Compile("SELECT K FROM " + name);
    ASSERT_TRUE(read->Run());
    EXPECT_EQ(read->Text(), copyRows ? "1;2" : "");
  }
}

// ----- Cache -----------------------------------------------------------------------------------

TEST_F(QueryTest, AnUnchangedSourceServesTheCachedResultAndAChangeRegenerates) {
  AddTable("T", {"K", "C"});
  Fill("T", {{1, 5}, {2, 5}, {3, 6}});
  auto q = Compile("SELECT C, COUNT(*) FROM T GROUP BY C");
  ASSERT_TRUE(q->Run(false, true));
  const std::string plan = q->Manager().GetPlanText();
  EXPECT_EQ(q->Text(), "5,2;6,1");
  bool executed = true;
  TQLXLocalCursor* cursor = nullptr;
  q->Close();
  q->Manager().ExecuteQuery({.OpenCursor = true, .Cursor = {.Indexed = true, .ReadOnly = true}},
                            "Q", executed, cursor);
  EXPECT_FALSE(executed);
  EXPECT_EQ(q->Manager().GetPlanText(), plan);
  Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
  // An insert through another cursor moves the table's change counters.
  Fill("T", {{4}});
  q->Manager().ExecuteQuery({.OpenCursor = true, .Cursor = {.Indexed = true, .ReadOnly = true}},
                            "Q", executed, cursor);
  EXPECT_TRUE(executed);
  Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
  ASSERT_TRUE(q->Run());
  EXPECT_EQ(q->Text(), "NULL,1;5,2;6,1");
}

// Another program over the same database: it inserts rows into "T" (K, C)
// through its own session ("insert K C" answers "OK").
std::string InsertCommand(DbPeer& peer, const std::string& command) {
  std::istringstream in(command);
  std::string verb;
  Int32 k = 0, c = 0;
  in >> verb >> k >> c;
  if (verb != "insert") return {};
  TQLXLocalDatabaseManager& db = peer.Db();
  CursorPtr cursor(static_cast<TQLXLocalCursor*>(db.OpenTableCursor("", "T", false)),
                   cursor_test::CursorDeleter{&db});
  std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
  cursor->InitializeRow(*row);
  row->Values().Value(1).SetAsInteger(k);
  row->Values().Value(2).SetAsInteger(c);
  return cursor->InsertRow(*row) ? "OK" : "NO";
}

class QueryOfTwoProcesses : public ::testing::Test {
 protected:
  QueryOfTwoProcesses()
      : child(testing::StartPeerProcess(folder.Path(), false, InsertCommand)), peer(folder.Path()) {
    peer.CountSleeps();
    peer.AddDatabase("D", "D");
    Db().Open(1);
    DbPeer::AddTable(Db(), "T", [](TQLXBaseTable& table) {
      TableTree::AddColumn(table, {"K", DT_INTEGER});
      TableTree::AddColumn(table, {"C", DT_INTEGER});
    });
    EXPECT_EQ(child->Ask("connect"), "OK");
    EXPECT_EQ(child->Ask("open 1"), "OK");
  }
  TQLXLocalDatabaseManager& Db() { return peer.Db(); }

  LocalExecRegistration registration;
  TempFolder folder;
  std::unique_ptr<testing::ChildProcess> child;
  DbPeer peer;
};

// A row another process inserts into a source table makes the next
// execution generate anew; with no change the result is served as it was.
TEST_F(QueryOfTwoProcesses, ARowAnotherProcessInsertsMakesTheNextExecutionRegenerate) {
  for (const char* row : {"insert 1 5", "insert 2 5", "insert 3 6"})
    ASSERT_EQ(child->Ask(row), "OK");
  Query q(Db(), static_cast<TQLXLocalExprEvaluator&>(Db().Exec().Evaluator()),
          "SELECT C, COUNT(*) FROM T GROUP BY C");
  auto run = [&] {
    q.Close();
    bool executed = false;
    TQLXLocalCursor* cursor = nullptr;
    q.Manager().ExecuteQuery({.OpenCursor = true, .Cursor = {.Indexed = true, .ReadOnly = true}},
                             "Q", executed, cursor);
    Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
    return executed;
  };
  EXPECT_TRUE(run());
  EXPECT_FALSE(run());
  ASSERT_EQ(child->Ask("insert 4 7"), "OK");
  EXPECT_TRUE(run());
  ASSERT_TRUE(q.Run());
  EXPECT_EQ(q.Text(), "5,2;6,1;7,1");
  EXPECT_FALSE(run());
}

TEST_F(QueryTest, NonDeterministicFunctionsAndUserInputAreNeverServedFromTheCache) {
  AddTable("T", {"K"});
  Fill("T", {{1}});
  for (const char* sql : {"SELECT K, CURRENT_TIMESTAMP FROM T", "SELECT K FROM T WHERE RAND(10) >= 0"}) {
    SCOPED_TRACE(sql);
    auto q = Compile(sql);
    EXPECT_EQ(q->Manager().RegenerateClass(), TQLXRegenerateClass::OnOpen);
    for (int run = 0; run < 2; ++run) {
      bool executed = false;
      TQLXLocalCursor* cursor = nullptr;
      q->Manager().ExecuteQuery({.OpenCursor = true, .Cursor = {.Indexed = true, .ReadOnly = true}},
                                "Q", executed, cursor);
      EXPECT_TRUE(executed);
      Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
    }
  }
  auto cached = Compile("SELECT K FROM T");
  EXPECT_EQ(cached->Manager().RegenerateClass(), TQLXRegenerateClass::Cached);
  // A user function may read tables the result does not watch.
  TQLXRoutine& function = Db().BeginCreateRoutine(TQLXRoutineKind::Function, "Twice");
  FillRoutine(function,
              "CREATE FUNCTION \"Twice\" (IN n INTEGER) RETURNS INTEGER BEGIN RETURN n * 2; END");
  Db().CommitCreateRoutine(function);
  auto calling = Compile("SELECT K FROM T WHERE Twice(K) > 0");
  EXPECT_EQ(calling->Manager().RegenerateClass(), TQLXRegenerateClass::OnOpen);
}

// A new `?` value over unchanged tables gives the rows of that value: the
// result is generated anew at every opening execution.
TEST_F(QueryTest, ANewParameterValueIsNeverServedFromTheCache) {
  AddTable("T", {"K"});
  Fill("T", {{1}, {2}, {3}});
  for (const char* sql : {"SELECT K FROM T WHERE K >= ?", "SELECT K FROM T WHERE K + 0 >= ?",
                          "SELECT K FROM T WHERE K >= ? ORDER BY K DESC"}) {
    SCOPED_TRACE(sql);
    auto q = Compile(sql);
    EXPECT_EQ(q->Manager().RegenerateClass(), TQLXRegenerateClass::OnOpen);
    std::vector<TQLXExprToken*> parameters;
    CollectParameters(q->Manager().Tree(), parameters);
    ASSERT_EQ(parameters.size(), 1u);
    const std::pair<Int32, std::size_t> runs[] = {{2, 2}, {3, 1}, {1, 3}, {3, 1}};
    for (const auto& [value, rows] : runs) {
      parameters[0]->Value()->SetAsInteger(value);
      ASSERT_TRUE(q->Run(false));
      EXPECT_EQ(q->Rows().size(), rows) << value;
    }
  }
}

TEST_F(QueryTest, ALargerRangeExtendsTheStoredRowsBehindTheCachedPlanNote) {
  AddTable("T", {"K"});
  std::vector<std::vector<Int32>> rows;
  for (Int32 i = 1; i <= 30; ++i) rows.push_back({i});
  Fill("T", rows);
  auto q = Compile("SELECT K FROM T RANGE 1 TO 10");
  ASSERT_TRUE(q->Run(false, true));
  EXPECT_EQ(q->Manager().ResultTableManager()->GetRowCount(), 10);
  EXPECT_EQ(q->Rows().size(), 10u);
  // RANGE 1 TO 20 on the same statement.
  TQLXExprToken& query = *q->Manager().Tree();
  TQLXExprToken* range = nullptr;
  for (Int32 i = qiFirstOption; i < query.Count(); ++i)
    if (query.Item(i) != nullptr && query.Item(i)->Op == clRange) range = query.Item(i);
  ASSERT_NE(range, nullptr);
  range->Item(1)->Value()->SetAsInteger(20);
  ASSERT_TRUE(q->Run(false, true));
  EXPECT_EQ(q->Manager().ResultTableManager()->GetRowCount(), 20);
  EXPECT_EQ(q->Rows().size(), 20u);
  EXPECT_EQ(q->Manager().GetPlanText().rfind(std::string(80, '=') + "\r\nCached Execution Plan:", 0), 0u);
}

// A walk over a query's rows finds each column it reads once, not once a
// row: the look-ups are as many at 4n rows as at n for grouped rows with
// aggregates over expressions, HAVING and a NULL group, DISTINCT over
// computed values with NULLs, and plain rows; the answers are the rows'.
TEST_F(QueryTest, AWalkFindsEachColumnItReadsOnce) {
  using Rows = std::vector<std::vector<std::string>>;
  const auto text = [](std::optional<Int64> value) {
    return value ? std::to_string(*value) : std::string("NULL");
  };
  const std::vector<std::string> queries = {
      "SELECT K, SUM(J * ID), COUNT(J), MAX(ID) - MIN(ID) FROM T GROUP BY K HAVING COUNT(*) > 1",
      "SELECT DISTINCT J, K + 1 FROM T", "SELECT ID, K * 2 + J FROM T WHERE J = 1"};
  std::vector<std::vector<UInt64>> lookups(queries.size());
  for (Int32 n : {500, 2000}) {
    const std::string table = "W" + std::to_string(n);
    AddTable(table, {"ID", "K", "J"});
    std::vector<std::vector<Int32>> rows;
    const auto k = [](Int32 id) { return id % 11 == 0 ? std::nullopt : std::optional<Int64>(id % 7); };
    for (Int32 id = 1; id <= n; ++id)
      rows.push_back({id, k(id) ? static_cast<Int32>(*k(id)) : kNull, id % 3});
    Fill(table, rows);
    struct TGroup {
      Int64 sum = 0, count = 0, min = INT32_MAX, max = 0;
    };
    std::map<std::optional<Int64>, TGroup> groups;
    std::set<std::vector<std::string>> distinct;
    Rows grouped, plain;
    for (Int32 id = 1; id <= n; ++id) {
      TGroup& group = groups[k(id)];
      group.sum += (id % 3) * id;
      ++group.count;
      group.min = std::min<Int64>(group.min, id);
      group.max = std::max<Int64>(group.max, id);
      distinct.insert({std::to_string(id % 3), text(k(id) ? std::optional<Int64>(*k(id) + 1) : std::nullopt)});
      if (id % 3 == 1)
        plain.push_back({std::to_string(id), text(k(id) ? std::optional<Int64>(*k(id) * 2 + 1) : std::nullopt)});
    }
    for (const auto& [key, group] : groups)
      grouped.push_back({text(key), std::to_string(group.sum), std::to_string(group.count),
                         std::to_string(group.max - group.min)});
    const Rows expected[] = {grouped, Rows(distinct.begin(), distinct.end()), plain};
    for (std::size_t q = 0; q < queries.size(); ++q) {
      std::string sql = queries[q];
      sql.replace(sql.find(" T"), 2, " " + table);
      auto query = Compile(sql);
      const UInt64 before = Evaluator().ColumnLookups();
      ASSERT_TRUE(query->Run()) << sql;
      lookups[q].push_back(Evaluator().ColumnLookups() - before);
      Rows got = query->Rows();
      Rows want = expected[q];
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
      EXPECT_EQ(got, want) << sql;
    }
  }
  for (std::size_t q = 0; q < queries.size(); ++q)
    EXPECT_EQ(lookups[q][1], lookups[q][0]) << queries[q];
}

// A join's inner side is probed once per outer row with the outer row's key
// column: the probe finds that column once for the whole walk, not once per
// probe nor for each read of it (its NULL test, its key image). The column
// lookups of a run do not grow from n to 4n outer rows, outer keys NULL,
// matched and missed among them, and the rows stay those of the join. Nor do
// the context copies installed: the ON condition compares two columns, and
// each probe evaluates it in its filter's own context, found through the
// key's index or, on a table without one, through the join hash.
TEST_F(QueryTest, AJoinProbeFindsItsOuterColumnOnce) {
  AddTable("Kinds", {"ID", "Rate"}, {"ID"});
  AddTable("LooseKinds", {"ID", "Rate"});
  std::vector<std::vector<Int32>> kinds;
  for (Int32 id = 1; id <= 20; ++id) kinds.push_back({id, id * 100});
  Fill("Kinds", kinds);
  Fill("LooseKinds", kinds);
  // Kind 0 and 21 to 24 find no row, every 7th is NULL.
  const auto kind = [](Int32 id) { return id % 7 == 0 ? kNull : id % 25; };
  const std::vector<std::string> joins = {"LEFT OUTER JOIN Kinds", "INNER JOIN Kinds",
                                          "LEFT OUTER JOIN LooseKinds"};
  std::vector<std::vector<UInt64>> lookups(joins.size());
  std::vector<std::vector<UInt64>> installs(joins.size());
  for (Int32 n : {100, 400}) {
    const std::string table = "Things" + std::to_string(n);
    AddTable(table, {"ID", "Kind"});
    std::vector<std::vector<Int32>> rows;
    for (Int32 id = 1; id <= n; ++id) rows.push_back({id, kind(id)});
    Fill(table, rows);
    for (std::size_t j = 0; j < joins.size(); ++j) {
      const bool outer = joins[j].starts_with("LEFT");
      auto query = Compile("SELECT t.ID, k.Rate FROM " + table + " t " + joins[j] +
                           " k ON k.ID = t.Kind");
      const UInt64 before = Evaluator().ColumnLookups();
      const UInt64 installedBefore = Evaluator().ContextInstalls();
      ASSERT_TRUE(query->Run());
      lookups[j].push_back(Evaluator().ColumnLookups() - before);
      installs[j].push_back(Evaluator().ContextInstalls() - installedBefore);
      std::vector<std::vector<std::string>> want;
      for (Int32 id = 1; id <= n; ++id) {
        const Int32 k = kind(id);
        const bool found = k >= 1 && k <= 20;
        if (found || outer)
          want.push_back({std::to_string(id), found ? std::to_string(k * 100) : "NULL"});
      }
      std::vector<std::vector<std::string>> got = query->Rows();
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
      EXPECT_EQ(got, want) << joins[j];
    }
  }
  // The join hash still looks its outer column up on each probe.
  for (std::size_t j = 0; j < joins.size(); ++j) {
    if (!joins[j].ends_with(" Kinds")) continue;
    EXPECT_LE(lookups[j][1] - lookups[j][0], 10u)
        << joins[j] << ": " << lookups[j][0] << " lookups at n outer rows, " << lookups[j][1]
        << " at 4n";
  }
  for (std::size_t j = 0; j < joins.size(); ++j)
    EXPECT_LE(installs[j][1] - installs[j][0], 10u)
        << joins[j] << ": " << installs[j][0] << " context copies at n outer rows, "
        << installs[j][1] << " at 4n";
}

// A probe's outer column kept for its walk is that walk's only: a join in a
// correlated sub-query, run once per enclosing row, reads that row's column
// in its ON anew on each run.
TEST_F(QueryTest, AJoinProbeReadsTheEnclosingRowAnewOnEachRun) {
  AddTable("Kinds", {"ID", "Rate"}, {"ID"});
  std::vector<std::vector<Int32>> kinds;
  for (Int32 id = 1; id <= 20; ++id) kinds.push_back({id, id * 100});
  Fill("Kinds", kinds);
  AddTable("Mins", {"ID", "M"});
  Fill("Mins", {{1, 1}, {2, 3}, {3, 4}, {4, 5}, {5, kNull}});
  AddTable("Few", {"ID", "Kind"});
  Fill("Few", {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, kNull}});
  // Enclosing row m counts the things of kinds M and above (of 1 to 4).
  auto query = Compile(
      "SELECT m.ID, (SELECT COUNT(*) FROM Few f INNER JOIN Kinds k ON k.ID = f.Kind AND "
      "k.ID >= m.M) FROM Mins m");
  ASSERT_TRUE(query->Run());
  std::vector<std::vector<std::string>> got = query->Rows();
  std::sort(got.begin(), got.end());
  const std::vector<std::vector<std::string>> want = {
      {"1", "4"}, {"2", "2"}, {"3", "1"}, {"4", "0"}, {"5", "0"}};
  EXPECT_EQ(got, want);
}

// ORDER BY with RANGE ... TO n keeps the first n rows only: the result table
// stores n rows and the heap's comparisons grow with the rows walked, not as
// a sort of them (n and 4n). The rows are those of the whole ORDER BY's
// first n, equal keys in the order the scan met them, NULLs where the index
// puts them, and a longer range on the same statement generates again.
TEST_F(QueryTest, ARangeOverAnOrderByKeepsOnlyItsFirstRows) {
  std::vector<UInt64> comparisons, built;
  for (Int32 n : {2000, 8000}) {
    const std::string table = "R" + std::to_string(n);
    AddKeyedRows(table, n);
    // The select lists of plain columns test a row's key before building
    // the row; one with an expression builds every row.
    const std::string orders[] = {"K", "K DESC", "J, K DESC", "J DESC", "K + 0 DESC, J"};
    for (const std::string& order : orders) {
      const bool computed = order.find('+') != std::string::npos;
      const std::string select = "SELECT ID, K, J" + std::string(computed ? ", K + 0" : "") +
                                 " FROM " + table + " ORDER BY " + order;
      auto whole = Compile(select);
      ASSERT_TRUE(whole->Run());
      const auto all = whole->Rows();
      for (const auto& [from, to] : {std::pair{1, 10}, std::pair{5, 12}, std::pair{n - 3, n + 5}}) {
        auto first = Compile(select + " RANGE " + std::to_string(from) + " TO " + std::to_string(to));
        const TQLXRangeHeapCounters before = RangeHeapCounters();
        ASSERT_TRUE(first->Run());
        const TQLXRangeHeapCounters after = RangeHeapCounters();
        const Int32 last = std::min(to, n);
        EXPECT_EQ(first->Rows(), std::vector<std::vector<std::string>>(all.begin() + from - 1,
                                                                        all.begin() + last))
            << order << " " << from << " TO " << to;
        EXPECT_EQ(first->Manager().ResultTableManager()->GetRowCount(), last) << order;
        // The heap's keys are imaged straight from the rows: only the index
        // build of the rows kept loads keys.
        EXPECT_EQ(static_cast<TQLXTableManager&>(*first->Manager().ResultTableManager()).KeysLoaded(),
                  last)
            << order;
        if (order == "K" && from == 1) {
          comparisons.push_back(after.Comparisons - before.Comparisons);
          built.push_back(after.RowsBuilt - before.RowsBuilt);
        }
        if (computed && from == 1) {
          EXPECT_EQ(after.RowsBuilt - before.RowsBuilt, static_cast<UInt64>(n)) << order;
        }
        if (order == "J, K DESC" && from == 1) {
          // A row is tested against the heap's last row a key column at a
          // time: J (3 values) decides about two rows in three, K the rest.
          // Imaging the whole key would take two columns a row.
          const UInt64 imaged = after.KeyColumnsImaged - before.KeyColumnsImaged;
          const UInt64 tested = static_cast<UInt64>(n) - (after.RowsBuilt - before.RowsBuilt);
          EXPECT_GE(imaged, tested) << order;
          EXPECT_LE(imaged, tested * 3 / 2) << imaged << " key columns imaged for " << tested
                                            << " rows tested";
        }
      }
    }
    auto grown = Compile("SELECT ID FROM " + table + " ORDER BY ID RANGE 1 TO 10");
    ASSERT_TRUE(grown->Run());
    EXPECT_EQ(grown->Rows().size(), 10u);
    TQLXExprToken& query = *grown->Manager().Tree();
    for (Int32 i = qiFirstOption; i < query.Count(); ++i)
      if (query.Item(i) != nullptr && query.Item(i)->Op == clRange)
        query.Item(i)->Item(1)->Value()->SetAsInteger(30);
    ASSERT_TRUE(grown->Run());
    const auto thirty = grown->Rows();
    ASSERT_EQ(thirty.size(), 30u);
    EXPECT_EQ(thirty.back(), std::vector<std::string>{"30"});
  }
  ASSERT_EQ(comparisons.size(), 2u);
  // A heap of 10 costs at most about 2 log2(10) comparisons a row; a sort of
  // 8000 rows would cost about 13 a row, and more at 4n than 4 times n's.
  EXPECT_LE(comparisons[1], 8000u * 8);
  EXPECT_LE(comparisons[1], 4 * comparisons[0] + comparisons[0] / 5)
      << comparisons[0] << " comparisons at n, " << comparisons[1] << " at 4n";
  // Only the rows that enter the heap are built: a few dozen of the
  // walked rows, at 4n hardly more than at n.
  ASSERT_EQ(built.size(), 2u);
  EXPECT_LE(built[0], 2000u / 10) << built[0];
  EXPECT_LE(built[1], 2 * built[0]) << built[0] << " rows built at n, " << built[1] << " at 4n";
}

// A whole ORDER BY images each row's key once, straight from the row, and
// builds its result's order index from the keys it sorted its rows by: no
// key buffer is loaded, at n rows as at 4n (a result kept on disk, budget 0,
// loads each row's key to build its index from the rows), and the rows come
// in the order of the index built from the rows, equal keys in the scan's
// order. (n is 1,500, a quarter of it under the sanitizers.)
TEST_F(QueryTest, AWholeOrderByImagesItsKeysOnceAndBuildsItsIndexFromThem) {
  const Int32 n0 = testing::ModelSize(1500);
  for (Int32 n : {n0, 4 * n0}) {
    const std::string table = "W" + std::to_string(n);
    AddKeyedRows(table, n);
    for (const std::string order : {"K DESC, ID", "J, K", "K", "J DESC"}) {
      SCOPED_TRACE(order + " over " + std::to_string(n));
      const std::string sql = "SELECT ID, K, J FROM " + table + " ORDER BY " + order;
      // budget, key buffers loaded
      const std::pair<Int64, Int64> runs[] = {{Int64{64} << 20, 0}, {0, n}};
      std::vector<std::vector<std::vector<std::string>>> answers;
      for (const auto& [budget, loaded] : runs) {
        peer.session->SetResultMemoryBudget(budget);
        auto q = Compile(sql);
        ASSERT_TRUE(q->Run());
        answers.push_back(q->Rows());
        auto& result = static_cast<TQLXTableManager&>(*q->Manager().ResultTableManager());
        EXPECT_EQ(result.KeysLoaded(), loaded) << budget;
      }
      ASSERT_EQ(answers[0].size(), static_cast<std::size_t>(n));
      EXPECT_EQ(answers[0], answers[1]);
    }
  }
}

// A DISTINCT in memory writes each of its rows once and builds its result's
// index from the keys it kept: no key buffer is loaded, at n rows as at 4n
// (a result kept on disk, budget 0, loads a key for every row it looks up),
// and the rows, read in that index's order, are the same either way. (n is
// 1,500, a quarter of it under the sanitizers.)
TEST_F(QueryTest, ADistinctBuildsItsIndexFromTheKeysItKept) {
  const Int32 n0 = testing::ModelSize(1500);
  for (Int32 n : {n0, 4 * n0}) {
    const std::string table = "D" + std::to_string(n);
    AddKeyedRows(table, n);
    for (const std::string select : {"K, J", "J, K + 1"}) {
      SCOPED_TRACE(select + " over " + std::to_string(n));
      const std::string sql = "SELECT DISTINCT " + select + " FROM " + table;
      std::vector<std::vector<std::vector<std::string>>> answers;
      for (const Int64 budget : {Int64{64} << 20, Int64{0}}) {
        peer.session->SetResultMemoryBudget(budget);
        auto q = Compile(sql);
        const TQLXResultWriteCounters before = ResultWriteCounters();
        ASSERT_TRUE(q->Run());
        const UInt64 written = ResultWriteCounters().Inserts - before.Inserts;
        answers.push_back(q->Rows());
        auto& result = static_cast<TQLXTableManager&>(*q->Manager().ResultTableManager());
        EXPECT_EQ(written, answers.back().size()) << budget;
        if (budget == 0) {
          EXPECT_GE(result.KeysLoaded(), n);  // each row looked up in the index
        } else {
          EXPECT_EQ(result.KeysLoaded(), 0);
        }
      }
      EXPECT_EQ(answers[0], answers[1]);
    }
  }
}

// A query's result without ORDER BY is ordered by its row identifiers:
// that index is built from the identifiers and numbers of the rows as they
// were appended, no key loaded from a row, and its entries are each row's
// identifier at the row's number, every one found by a look-up.
TEST_F(QueryTest, AResultsRowIdentifierIndexIsBuiltFromTheRowsAppended) {
  const Int32 n = testing::ModelSize(1200);
  AddKeyedRows("R", n);
  AddKeyedRows("S", n);
  for (const std::string sql : {"SELECT ID, K FROM R WHERE J < 2",
                                "SELECT R.ID, S.K FROM R, S WHERE S.ID = R.J + 1 AND R.K < 40",
                                "SELECT ID FROM R WHERE J > 5"}) {
    SCOPED_TRACE(sql);
    auto q = Compile(sql);
    ASSERT_TRUE(q->Run());
    const auto rows = static_cast<Int32>(q->Rows().size());
    auto& result = static_cast<TQLXTableManager&>(*q->Manager().ResultTableManager());
    EXPECT_EQ(result.KeysLoaded(), 0);
    Int32 order = -1;
    for (Int32 i = 0; i < result.GetIndexes().Count(); ++i)
      if (result.GetIndexes().GetItem(i)->Name() == "__OrderBy") order = i;
    ASSERT_GE(order, 0);
    TQLXIndexNavigator& walk = result.IndexNavigator(order);
    bool restart = false;
    Int32 number = 0, first = 0;
    for (bool on = walk.First(restart); on && !restart; walk.Next(restart), on = !walk.IsEOF()) {
      ++number;
      const Int32 id = walk.CurrentKey()[0].GetAsInteger();
      if (number == 1) first = id;
      ASSERT_EQ(walk.GetCurrentRow(), number);
      ASSERT_EQ(id, first + number - 1);
    }
    ASSERT_FALSE(restart);
    EXPECT_EQ(number, rows);
    for (const Int32 at : {1, rows / 2, rows}) {
      if (at < 1 || at > rows) continue;
      walk.SearchKey()[0].SetAsInteger(first + at - 1);
      ASSERT_EQ(walk.FindNearest(walk.SearchKey(), 0, restart, false), 0);
      EXPECT_EQ(walk.GetCurrentRow(), at);
    }
  }
}

// A whole ORDER BY stores its rows in the result's own order, so that a walk
// of the result meets row numbers 1, 2, 3 ... and reads the rows file front
// to back; equal keys keep the order the scan met them in, NULLs stand
// where the index puts them, and the rows match an ORDER BY on the ID alone
// sorted here. (Without a result budget the rows go straight to the table
// as they come, and only the index orders them.)
TEST_F(QueryTest, AWholeOrderByStoresItsRowsInTheResultsOrder) {
  AddTable("S", {"ID", "K", "J"});
  std::vector<std::vector<Int32>> rows;
  std::mt19937 random(11);
  for (Int32 i = 1; i <= 3000; ++i)
    rows.push_back({i, i % 89 == 0 ? kNull : static_cast<Int32>(random() % 40),
                    static_cast<Int32>(random() % 3)});
  Fill("S", rows);
  const auto key = [](Int32 v) { return v == kNull ? INT64_MIN : Int64{v}; };
  struct Case {
    const char* order;
    std::function<bool(const std::vector<Int32>&, const std::vector<Int32>&)> before;
  };
  const Case cases[] = {
      {"K", [&](const auto& a, const auto& b) { return key(a[1]) < key(b[1]); }},
      {"K DESC", [&](const auto& a, const auto& b) { return key(a[1]) > key(b[1]); }},
      {"J, K DESC",
       [&](const auto& a, const auto& b) {
         return a[2] != b[2] ? a[2] < b[2] : key(a[1]) > key(b[1]);
       }},
  };
  for (const Case& c : cases) {
    std::vector<std::vector<Int32>> expected = rows;
    std::stable_sort(expected.begin(), expected.end(), c.before);
    auto q = Compile(std::string("SELECT ID, K, J FROM S ORDER BY ") + c.order);
    ASSERT_TRUE(q->Run());
    const auto got = q->Rows();
    ASSERT_EQ(got.size(), expected.size()) << c.order;
    for (std::size_t i = 0; i < got.size(); ++i)
      ASSERT_EQ(got[i][0], std::to_string(expected[i][0])) << c.order << " row " << i;
    // Rows past the result budget are written as they came, the index
    // alone ordering them; 3000 sorted rows need far less than 1 MB.
    if (TQLXSessionManager::DefaultResultMemoryBudget() < (Int64{1} << 20)) continue;
    TQLXLocalCursor& cursor = *q->Cursor();
    std::unique_ptr<TQLXCursorRow> row = cursor.NewRow(true);
    Int32 number = 0;
    cursor.FirstRow();
    while (cursor.SettleOnLiveRow(*row)) {
      ASSERT_EQ(cursor.GetRowNumber(), ++number) << c.order;
      cursor.Next();
    }
    EXPECT_EQ(number, 3000) << c.order;
  }
}

// ----- Aggregates and sets ---------------------------------------------------------------------

TEST_F(QueryTest, AggregatesFromTheIndexAndOverNoRows) {
  AddTable("T", {"C", "X", "Y"}, {"C"});
  Fill("T", {{1, 4, 7}, {1, kNull, 8}, {2, 5, 9}});
  auto count = Compile("SELECT COUNT(*) FROM T WHERE C = 1");
  ASSERT_TRUE(count->Run(false, true));
  EXPECT_EQ(count->Text(), "2");
  EXPECT_TRUE(Contains(count->Manager().GetPlanText(), "Total rows visited: 0\r\n"));
  auto none = Compile("SELECT COUNT(X), MAX(Y) FROM T WHERE 1 = 0");
  ASSERT_TRUE(none->Run());
  EXPECT_EQ(none->Text(), "0,NULL");
  auto having = Compile("SELECT C, SUM(Y) FROM T GROUP BY C HAVING SUM(Y) > 10");
  ASSERT_TRUE(having->Run());
  EXPECT_EQ(having->Text(), "1,15");
}

// LIST keeps its text aside while values arrive; the stored group row must
// still carry every value of its group.
TEST_F(QueryTest, AListPerGroupHoldsEveryValueOfItsGroup) {
  AddTable("T", {"C", "X", "Y"}, {"C"});
  Fill("T", {{1, 4, 7}, {2, 5, 9}, {1, 6, 8}, {1, 3, 1}});
  auto list = Compile("SELECT C, LIST(CAST(X AS VARCHAR(5)) USING ';') FROM T GROUP BY C");
  ASSERT_TRUE(list->Run());
  EXPECT_EQ(list->Text(), "1,4;6;3;2,5");
  auto whole = Compile("SELECT LIST(CAST(X AS VARCHAR(5))) FROM T");
  ASSERT_TRUE(whole->Run());
  EXPECT_EQ(whole->Text(), "4,5,6,3");
}

// Row values compare member by member; comparing the rows' own (empty)
// datums made every row equal.
TEST_F(QueryTest, RowValuesCompareMemberByMember) {
  AddTable("T", {"C", "X", "Y"}, {"C"});
  Fill("T", {{1, 4, 7}, {2, 5, 9}, {3, 4, 8}});
  const std::pair<const char*, const char*> cases[] = {
      {"SELECT C FROM T WHERE (X, Y) = (4, 8)", "3"},
      {"SELECT C FROM T WHERE (X, Y) = (4, 9)", ""},
      {"SELECT C FROM T WHERE (X, Y) < (4, 8)", "1"},
      {"SELECT C FROM T WHERE (X, Y) >= (4, 8) ORDER BY C", "2;3"},
  };
  for (const auto& [sql, expected] : cases) {
    auto q = Compile(sql);
    ASSERT_TRUE(q->Run()) << sql;
    EXPECT_EQ(q->Text(), expected) << sql;
  }
}

TEST_F(QueryTest, GroupsAndDistinctRowsAreFoundWhereverTheirKeyStartsInTheIndex) {
  // Enough text keys that a key's entries begin on the next index page.
  DbPeer::AddTable(Db(), "I", [&](TQLXBaseTable& table) {
    TableTree::AddColumn(table, {"Name", DT_CHAR, ST_NONE, 20});
  });
  CursorPtr cursor(static_cast<TQLXLocalCursor*>(Db().OpenTableCursor("", "I", false)),
                   cursor_test::CursorDeleter{&Db()});
  std::mt19937 random(11);
  std::set<std::string> names;
  for (int i = 0; i < 3000; ++i) {
    std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
    cursor->InitializeRow(*row);
    const std::string name = "n" + std::to_string(random() % 5000);
    names.insert(name);
    row->Values().Value(1).SetAsString(name);
    ASSERT_TRUE(cursor->InsertRow(*row));
  }
  for (const char* sql : {"SELECT Name, COUNT(*) FROM I GROUP BY Name", "SELECT DISTINCT Name FROM I"}) {
    SCOPED_TRACE(sql);
    auto q = Compile(sql);
    ASSERT_TRUE(q->Run());
    std::set<std::string> seen;
    for (const auto& row : q->Rows()) EXPECT_TRUE(seen.insert(row[0]).second) << row[0];
    EXPECT_EQ(seen, names);
  }
}

// Grouping over a column that has an index of its own (of each type, with
// NULLs): the groups and their counts are those of the rows.
TEST_F(QueryTest, GroupingOverIndexedColumnsOfEachTypeCountsEveryRowOnce) {
  DbPeer::AddTable(Db(), "I", [&](TQLXBaseTable& table) {
    TableTree::AddColumn(table, {"Name", DT_CHAR, ST_NONE, 20});
    TableTree::AddColumn(table, {"V", DT_INTEGER});
    TableTree::AddColumn(table, {"D", DT_DECIMAL, ST_NONE, 0, 2});
    TableTree::AddColumn(table, {"B", DT_BOOLEAN});
    for (const char* column : {"Name", "V", "D", "B"})
      TableTree::AddIndex(table, std::string("IX_") + column, {column});
  });
  CursorPtr cursor(static_cast<TQLXLocalCursor*>(Db().OpenTableCursor("", "I", false)),
                   cursor_test::CursorDeleter{&Db()});
  constexpr int kRows = 2000;
  for (int i = 0; i < kRows; ++i) {
    std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
    cursor->InitializeRow(*row);
    if (i % 7 != 0) row->Values().Value(1).SetAsString("n" + std::to_string(i % 51));
    if (i % 5 != 0) row->Values().Value(2).SetAsInteger(i % 99);
    if (i % 3 != 0) row->Values().Value(3).SetAsString(std::to_string(i % 13) + ".25");
    if (i % 6 != 0) row->Values().Value(4).SetAsBoolean(i % 2 == 0);
    ASSERT_TRUE(cursor->InsertRow(*row));
  }
  int aboveTen = 0;
  for (int i = 0; i < kRows; ++i) aboveTen += i % 5 != 0 && i % 99 > 10;
  // Groups: the distinct values plus one for NULL.
  const struct {
    const char* sql;
    std::size_t groups;
    int rows;
  } cases[] = {
      {"SELECT Name, COUNT(*) FROM I GROUP BY Name", 52, kRows},
      {"SELECT V, COUNT(*) FROM I GROUP BY V", 100, kRows},
      {"SELECT D, COUNT(*) FROM I GROUP BY D", 14, kRows},
      {"SELECT B, COUNT(*) FROM I GROUP BY B", 3, kRows},
      {"SELECT V, COUNT(*) FROM I WHERE V > 10 GROUP BY V ORDER BY V DESC", 88, aboveTen},
  };
  for (const auto& [sql, groups, expected] : cases) {
    SCOPED_TRACE(sql);
    for (bool sensitive : {false, true}) {
      auto q = Compile(sql);
      ASSERT_TRUE(q->Run(sensitive));
      const auto rows = q->Rows();
      EXPECT_EQ(rows.size(), groups);
      int counted = 0;
      for (const auto& row : rows) counted += std::stoi(row[1]);
      EXPECT_EQ(counted, expected);
    }
  }
}

// A group's stored row is updated once per input row, back to back while
// the rows of one group follow each other; the result's other indexes (the
// set operation's "__Distinct") follow every update: an index key taken from
// the row as it stood before the last update was missing (601).
TEST_F(QueryTest, GroupsUnderASetOperationKeepTheirOtherIndexesInStep) {
  AddTable("T", {"K", "C"});
  std::vector<std::vector<Int32>> rows;
  for (Int32 i = 0; i < 60; ++i) rows.push_back({i, i / 20});
  Fill("T", rows);
  const std::pair<const char*, const char*> cases[] = {
      {"SELECT C, COUNT(*) FROM T GROUP BY C UNION SELECT K, 20 FROM T WHERE K < 2",
       "0,20;1,20;2,20"},
      {"SELECT C, SUM(K) FROM T GROUP BY C "
       "EXCEPT SELECT C, SUM(K) FROM T WHERE C = 1 GROUP BY C",
       "0,190;2,990"},
      {"SELECT C, COUNT(*) FROM T GROUP BY C INTERSECT SELECT K, 20 FROM T WHERE K > 0",
       "1,20;2,20"},
  };
  for (const auto& [sql, expected] : cases) {
    SCOPED_TRACE(sql);
    auto q = Compile(sql);
    ASSERT_TRUE(q->Run());
    std::vector<std::string> texts;
    for (const auto& row : q->Rows()) texts.push_back(row[0] + "," + row[1]);
    std::sort(texts.begin(), texts.end());
    std::string text;
    for (const std::string& row : texts) text += (text.empty() ? "" : ";") + row;
    EXPECT_EQ(text, expected);
  }
  // "__OrderBy" over a count follows it too.
  Fill("T", {{60, 1}, {61, 1}, {62, 2}});
  auto ordered = Compile("SELECT C, COUNT(*) AS N FROM T GROUP BY C ORDER BY N DESC");
  ASSERT_TRUE(ordered->Run());
  EXPECT_EQ(ordered->Text(), "1,22;2,21;0,20");
}

TEST_F(QueryTest, SetOperationsAssociateFromTheLeftAndIntersectAllKeepsTheSmallerCount) {
  AddTable("A", {"V"});
  AddTable("B", {"V"});
  AddTable("C", {"V"});
  AddTable("M", {"V"});
  AddTable("N", {"V"});
  Fill("A", {{1}, {2}, {3}});
  Fill("B", {{1}, {2}});
  Fill("C", {{2}});
  Fill("M", {{7}, {7}, {7}});
  Fill("N", {{7}, {7}, {8}});
  struct Case {
    const char* sql;
    const char* rows;
  };
  const Case cases[] = {
      // (A EXCEPT B) EXCEPT C; from the right it would be {2, 3}.
      {"SELECT V FROM A EXCEPT SELECT V FROM B EXCEPT SELECT V FROM C", "3"},
      {"SELECT V FROM M INTERSECT ALL SELECT V FROM N", "7;7"},
      {"SELECT V FROM N INTERSECT SELECT V FROM M", "7"},
      {"SELECT V FROM M UNION SELECT V FROM N", "7;8"},
      {"SELECT V FROM M UNION ALL SELECT V FROM N", "7;7;7;7;7;8"},
      {"SELECT V FROM M EXCEPT ALL SELECT V FROM N", "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto q = Compile(c.sql);
    ASSERT_TRUE(q->Run());
    std::vector<std::string> rows;
    for (const auto& row : q->Rows()) rows.push_back(row[0]);
    std::sort(rows.begin(), rows.end());
    std::string text;
    for (const std::string& row : rows) text += (text.empty() ? "" : ";") + row;
    EXPECT_EQ(text, c.rows);
  }
}

// ----- Joins ------------------------------------------------------------------------------------

TEST_F(QueryTest, OuterAndCommaJoinsProduceEachRowCombinationOnce) {
  AddTable("A", {"K"});
  AddTable("B", {"K", "V"});
  Fill("A", {{1}, {2}, {3}});
  Fill("B", {{1, 10}, {1, 11}, {3, 30}});
  auto left = Compile("SELECT A.K, B.V FROM A LEFT OUTER JOIN B ON B.K = A.K ORDER BY A.K, B.V");
  ASSERT_TRUE(left->Run());
  EXPECT_EQ(left->Text(), "1,10;1,11;2,NULL;3,30");
  auto comma = Compile("SELECT A.K, B.V FROM A, B");
  ASSERT_TRUE(comma->Run());
  EXPECT_EQ(comma->Rows().size(), 9u);
  EXPECT_EQ(comma->Manager().Visited(), 9);
}

// A join's inner side moves to its first match as its filter is activated
// for each outer row, from wherever the outer row before left it: on the
// same row again (several outer rows in a row, and again past an outer row
// that matched nothing), on no row, or on the first of several matches,
// which it walks on from. A change to the row it stood on between two runs
// of the statement is read in the second.
TEST_F(QueryTest, AJoinsInnerSideStandsOnEachOuterRowsFirstMatch) {
  DbPeer::AddTable(Db(), "Kinds", [&](TQLXBaseTable& table) {
    TableTree::AddColumn(table, {"ID", DT_INTEGER});
    TableTree::AddColumn(table, {"Rate", DT_INTEGER});
    TableTree::AddKey(table, CONSTRAINT_TYPE_PRIMARY_KEY, "PK_Kinds", {"ID"});
  });
  Fill("Kinds", {{1, 100}, {2, 200}, {3, 300}});
  AddTable("Lots", {"Kind", "Qty"}, {"Kind"});
  Fill("Lots", {{1, 10}, {3, 30}, {1, 11}, {2, 20}});
  AddTable("Things", {"ID", "Kind"});
  Fill("Things", {{1, 2}, {2, 2}, {3, 9}, {4, 2}, {5, 1}, {6, kNull}, {7, 1}, {8, 3}});
  // Kind 2's rate before the update; after it, 250 in its place.
  const std::pair<const char*, const char*> cases[] = {
      {"LEFT OUTER",
       "1,200,20;2,200,20;3,NULL,NULL;4,200,20;5,100,10;5,100,11;6,NULL,NULL;7,100,10;7,100,11;"
       "8,300,30"},
      {"INNER", "1,200,20;2,200,20;4,200,20;5,100,10;5,100,11;7,100,10;7,100,11;8,300,30"},
  };
  const auto execute = [&](const std::string& sql) {
    TQLXStatementManager* statement = Db().PrepareStatement(sql);
    statement->Execute();
    Db().FreeObject(TQLXDatabaseObjectKind::Statement, statement);
  };
  for (const auto& [join, before] : cases) {
    auto query = Compile(std::string("SELECT t.ID, k.Rate, l.Qty FROM Things t ") + join +
                         " JOIN Kinds k ON k.ID = t.Kind " + join +
                         " JOIN Lots l ON l.Kind = t.Kind ORDER BY t.ID, l.Qty");
    ASSERT_TRUE(query->Run());
    EXPECT_EQ(query->Text(), before) << join;
    query->Close();
    execute("UPDATE Kinds SET Rate = 250 WHERE ID = 2");
    std::string after = before;
    for (std::size_t at = after.find(",200,"); at != std::string::npos; at = after.find(",200,"))
      after.replace(at, 5, ",250,");
    ASSERT_TRUE(query->Run());
    EXPECT_EQ(query->Text(), after) << join;
    query->Close();
    execute("UPDATE Kinds SET Rate = 200 WHERE ID = 2");
  }
}

// A select item that reads a plain column copies it as its row holds it,
// runs of columns that adjoin in both rows at once: the inner side's columns
// are NULL where an outer row finds no match, columns out of their table's
// order or repeated take their own values, and expressions and aggregates
// beside them theirs.
TEST_F(QueryTest, PlainColumnsCopyIntoTheResultAsTheirRowsHoldThem) {
  AddTable("A", {"K", "V"});
  AddTable("B", {"K", "V", "W"});
  Fill("A", {{1, 5}, {2, kNull}, {3, 7}});
  Fill("B", {{1, 10, kNull}, {3, 30, 33}});
  const std::pair<const char*, const char*> cases[] = {
      {"SELECT A.*, B.* FROM A LEFT OUTER JOIN B ON B.K = A.K ORDER BY A.K",
       "1,5,1,10,NULL;2,NULL,NULL,NULL,NULL;3,7,3,30,33"},
      {"SELECT B.W, B.V, A.K, A.K, B.K FROM A LEFT OUTER JOIN B ON B.K = A.K ORDER BY A.K",
       "NULL,10,1,1,1;NULL,NULL,2,2,NULL;33,30,3,3,3"},
      {"SELECT A.K, A.V + 1, B.V, B.W FROM A LEFT OUTER JOIN B ON B.K = A.K ORDER BY A.K",
       "1,6,10,NULL;2,NULL,NULL,NULL;3,8,30,33"},
      {"SELECT A.K, A.V, COUNT(B.K) FROM A LEFT OUTER JOIN B ON B.K = A.K GROUP BY A.K, A.V "
       "ORDER BY A.K",
       "1,5,1;2,NULL,0;3,7,1"},
  };
  for (const auto& [sql, rows] : cases) {
    auto query = Compile(sql);
    ASSERT_TRUE(query->Run()) << sql;
    EXPECT_EQ(query->Text(), rows) << sql;
  }
}

// Only an INNER-joined table that no LEFT join holds on its inner side may
// lead: a comma-joined table and the inner side of a LEFT join stay where
// they are, even when smaller (Mid: K 0 to 9).
TEST_F(QueryTest, OnlyAnInnerJoinedTableOutsideLeftJoinsBecomesTheDriver) {
  AddBigAndSmall();
  AddTable("Mid", {"K"});
  std::vector<std::vector<Int32>> mid;
  for (Int32 i = 0; i < 10; ++i) mid.push_back({i});
  Fill("Mid", mid);
  const struct {
    const char* sql;
    const char* driver;
    std::size_t rows;
  } cases[] = {
      {"SELECT Big.K FROM Big INNER JOIN Small ON Big.K = Small.K", "Small", 8},
      {"SELECT Big.K FROM Big LEFT OUTER JOIN Small ON Big.K = Small.K", "Big", 200},
      // A comma join's WHERE term that joins its tables is its join condition.
      {"SELECT Big.K FROM Big, Small WHERE Big.K = Small.K", "Small", 8},
      // The inner join filters the outer join's result: the Big rows that
      // Mid extends with NULLs are dropped, not kept.
      {"SELECT Big.K FROM Big LEFT OUTER JOIN Mid ON Mid.K = Big.K "
       "INNER JOIN Small ON Small.K = Mid.K",
       "Big", 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto q = Compile(c.sql);
    ASSERT_TRUE(q->Run(false, true));
    if (c.rows > 0) {
      EXPECT_EQ(q->Rows().size(), c.rows);
    }
    const std::string plan = q->Manager().GetPlanText();
    const std::string driver = std::string("The driver table was the ") + c.driver + " table";
    // The last driver line is the order the rows were read in.
    EXPECT_NE(plan.rfind(driver), std::string::npos) << plan;
    EXPECT_EQ(plan.rfind("The driver table was the "), plan.rfind(driver));
    if (std::string(c.driver) == "Small") {
      EXPECT_TRUE(Contains(plan, "The optimizer successfully re-ordered the joins"));
    }
  }
}

// Joins over keys of each kind, with NULLs and a case-insensitive text key,
// against a model of the join: the same rows whether the inner table is read
// by a row scan, through an index, or by any faster path the join takes.
TEST_F(QueryTest, JoinsOnIntegerDecimalAndCaseInsensitiveKeysMatchAModel) {
  for (const char* name : {"L", "R", "RX"}) {
    const bool indexed = std::string(name) == "RX";
    DbPeer::AddTable(Db(), name, [&](TQLXBaseTable& table) {
      TableTree::AddColumn(table, {"Id", DT_INTEGER});
      TableTree::AddColumn(table, {"I", DT_INTEGER});
      TableTree::AddColumn(table, {"D", DT_DECIMAL, ST_NONE, 0, 2});
      TableTree::AddColumn(table, {"S", DT_CHAR, ST_NONE, 8})->SetCaseInsensitive(true);
      if (indexed)
        for (const char* column : {"I", "D", "S"})
          TableTree::AddIndex(table, std::string("IX_") + column, {column});
    });
  }
  // Keys as texts, "" for NULL; the model compares S without case.
  struct TKeys {
    std::string i, d, s;
  };
  std::mt19937 random(41);
  const char* decimals[] = {"0.5", "1", "1.25", "2.5", "3"};
  const char* texts[] = {"ab", "AB", "Ab", "cd", "CD", "x"};
  auto randomKeys = [&] {
    TKeys keys;
    if (random() % 10 != 0) keys.i = std::to_string(random() % 8);
    if (random() % 10 != 0) keys.d = decimals[random() % 5];
    if (random() % 10 != 0) keys.s = texts[random() % 6];
    return keys;
  };
  auto insert = [&](const std::string& table, Int32 id, const TKeys& keys) {
    CursorPtr cursor(static_cast<TQLXLocalCursor*>(Db().OpenTableCursor("", table, false)),
                     cursor_test::CursorDeleter{&Db()});
    std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
    cursor->InitializeRow(*row);
    row->Values().Value(1).SetAsInteger(id);
    const std::string* values[] = {&keys.i, &keys.d, &keys.s};
    for (Int32 c = 0; c < 3; ++c) {
      TQLXValue& value = row->Values().Value(c + 2);
      if (values[c]->empty()) {
        value.SetNull(true);
      } else {
        value.SetAsString(*values[c]);
      }
    }
    ASSERT_TRUE(cursor->InsertRow(*row));
  };
  std::vector<TKeys> left, right;
  for (Int32 id = 1; id <= 40; ++id) {
    left.push_back(randomKeys());
    insert("L", id, left.back());
  }
  for (Int32 id = 1; id <= 60; ++id) {
    right.push_back(randomKeys());
    insert("R", id, right.back());
    insert("RX", id, right.back());
  }
  auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  auto equal = [&](const TKeys& a, const TKeys& b, char key) {
    const std::string& x = key == 'I' ? a.i : key == 'D' ? a.d : a.s;
    const std::string& y = key == 'I' ? b.i : key == 'D' ? b.d : b.s;
    if (x.empty() || y.empty()) return false;
    return key == 'S' ? lower(x) == lower(y) : x == y;
  };
  for (const char key : {'I', 'D', 'S'}) {
    for (const bool outer : {false, true}) {
      std::multiset<std::string> expected;
      for (std::size_t l = 0; l < left.size(); ++l) {
        bool matched = false;
        for (std::size_t r = 0; r < right.size(); ++r) {
          if (!equal(left[l], right[r], key)) continue;
          matched = true;
          expected.insert(std::to_string(l + 1) + "," + std::to_string(r + 1));
        }
        if (outer && !matched) expected.insert(std::to_string(l + 1) + ",NULL");
      }
      ASSERT_GT(expected.size(), left.size() / 2);
      for (const char* inner : {"R", "RX"}) {
        const std::string sql = std::string("SELECT L.Id, ") + inner + ".Id FROM L " +
                                (outer ? "LEFT OUTER" : "INNER") + " JOIN " + inner + " ON " +
                                inner + "." + key + " = L." + key;
        SCOPED_TRACE(sql);
        auto q = Compile(sql);
        ASSERT_TRUE(q->Run());
        std::multiset<std::string> rows;
        for (const auto& row : q->Rows()) rows.insert(row[0] + "," + row[1]);
        EXPECT_EQ(rows, expected);
      }
    }
  }
}

// Row estimates and joined-row products pass 2^31 early: 10^5 rows joined
// to 3 x 10^5 is 3 x 10^10; past the 64-bit range they stay at its end.
TEST_F(QueryTest, RowCountsAndEstimatesAre64BitAndSaturate) {
  constexpr Int64 kMax = INT64_MAX;
  EXPECT_EQ(SaturatingMultiply(100000, 300000), 30000000000LL);
  EXPECT_EQ(SaturatingMultiply(30000000000LL, 1000000000LL), kMax);
  EXPECT_EQ(SaturatingMultiply(kMax, 2), kMax);
  EXPECT_EQ(SaturatingMultiply(0, kMax), 0);
  EXPECT_EQ(SaturatingAdd(kMax - 1, 1), kMax);
  EXPECT_EQ(SaturatingAdd(kMax, 1), kMax);
  EXPECT_EQ(SaturatingAdd(30000000000LL, 30000000000LL), 60000000000LL);
}

// ----- Plan text and progress --------------------------------------------------------------------

TEST_F(QueryTest, ThePlanNamesTheEngineAndAStoppedRunEndsAsAborted) {
  AddTable("T", {"K"});
  std::vector<std::vector<Int32>> rows;
  for (Int32 i = 0; i < 50; ++i) rows.push_back({i});
  Fill("T", rows);
  peer.session->ProgressObject().SetInterval(0);
  Int32 calls = 0;
  peer.session->SetOnProgress([&](TQLXSessionManager&, Int32, bool& proceed) {
    proceed = ++calls < 3;
  });
  auto q = Compile("SELECT K FROM T");
  EXPECT_FALSE(q->Run(false, true));
  const std::string plan = q->Manager().GetPlanText();
  EXPECT_EQ(plan.rfind(std::string(80, '=') + "\r\nSQL Query (Executed by Quillbase 2.24 Build 2)\r\n", 0), 0u);
  EXPECT_TRUE(Contains(plan, "\r\nThe execution was aborted, "));
  EXPECT_FALSE(q->Manager().Complete());
  peer.session->SetOnProgress(nullptr);
}

}  // namespace
}  // namespace qlx::query_test
