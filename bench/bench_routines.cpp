// Stored routines: parsing them, and calling them from SQL.
//
// Parsing: what loading a catalog does with its routines.
// 500 stored texts of about 50 lines each (functions, procedures, jobs and
// triggers in their stored form, with declarations, cursor loops, branches,
// dynamic SQL and exception sections) are parsed with their entries and the
// flags of their callers. Reported: the time for all 500 and routines per
// second (items_per_second), plus lines per second.
//
// Calling: SELECT SUM(Twice(Qty)) FROM Items over 10^5 rows, the user
// function Twice (RETURN n * 2) called once per row through its routine value
// and procedure manager, next to SQLite calling an application-defined C
// function in the same query (target: within 5 times SQLite's time). The same
// query with Qty * 2 inline shows the cost of the scan alone. A call of a
// function the caller owns changes no user; a call of another owner's pushes
// the owner and pops the caller back, which is also timed on its own: its
// share of the query is its time per call over the query's time per row.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "db_peer.h"
#include "qlxcatexpr.h"
#include "qlxcompiled.h"
#include "qlxcursorrow.h"
#include "qlxlocalexec.h"
#include "qlxparser.h"
#include "qlxquerymgr.h"
#include "routine_text.h"

namespace qlx {
namespace {

constexpr int kRoutines = 500;

class BenchExpr : public TQLXCompiledExpr {
 public:
  std::string GetDescription() const override { return "routine"; }
};

enum class Kind { Function, Procedure, Job, Trigger };

struct StoredRoutine {
  Kind RoutineKind;
  std::string Text;
};

// The body shared by all kinds (about 45 lines); n varies the names.
std::string Body(int n, bool function) {
  const std::string s = std::to_string(n);
  std::string body =
      "BEGIN\r\n"
      "  DECLARE total, counter INTEGER DEFAULT 0;\r\n"
      "  DECLARE name" +
      s +
      " VARCHAR(40) DEFAULT '';\r\n"
      "  DECLARE amounts DECIMAL(12,2) ARRAY [12];\r\n"
      "  DECLARE stmt STATEMENT;\r\n"
      "  DECLARE cur CURSOR FOR stmt;\r\n"
      "  PREPARE stmt FROM 'SELECT Name, Amount FROM Orders" +
      s +
      " WHERE Region = ?';\r\n"
      "  OPEN cur USING 'North';\r\n"
      "  FETCH FIRST FROM cur ('Name', 'Amount') INTO name" +
      s +
      ", amounts[1];\r\n"
      "  scan: WHILE NOT EOF(cur) DO\r\n"
      "    SET total = total + amounts[1], counter = counter + 1;\r\n"
      "    IF total > 10000 THEN\r\n"
      "      LEAVE scan;\r\n"
      "    ELSEIF counter MOD 100 = 0 THEN\r\n"
      "      SET PROGRESS TO counter / 10;\r\n"
      "    ELSE\r\n"
      "      SET STATUS MESSAGE TO 'Row ' + CAST(counter AS VARCHAR(10));\r\n"
      "    END IF;\r\n"
      "    CASE UPPER(name" +
      s +
      ")\r\n"
      "      WHEN 'A' THEN SET total = total + 1;\r\n"
      "      WHEN 'B' THEN SET total = total + 2;\r\n"
      "      ELSE SET total = total - 1;\r\n"
      "    END CASE;\r\n"
      "    FETCH NEXT FROM cur ('Name', 'Amount') INTO name" +
      s +
      ", amounts[1];\r\n"
      "  END WHILE scan;\r\n"
      "  CLOSE cur;\r\n"
      "  UNPREPARE stmt;\r\n"
      "  again: LOOP\r\n"
      "    SET counter = counter - 1;\r\n"
      "    IF counter <= 0 THEN\r\n"
      "      LEAVE again;\r\n"
      "    END IF;\r\n"
      "  END LOOP again;\r\n"
      "  REPEAT\r\n"
      "    SET counter = counter + 1;\r\n"
      "  UNTIL counter >= 3 END REPEAT;\r\n"
      "  START TRANSACTION ON TABLES 'Orders" +
      s +
      "', 'Totals' TIMEOUT 1000;\r\n"
      "  EXECUTE IMMEDIATE 'UPDATE Totals SET Amount = ' + CAST(total AS VARCHAR(20));\r\n"
      "  COMMIT WORK NO FLUSH;\r\n"
      "  SET LOG MESSAGE TO 'Totals updated for ' + name" +
      s + ";\r\n";
  if (function) body += "  RETURN total + counter;\r\n";
  body +=
      "EXCEPTION\r\n"
      "  ROLLBACK;\r\n"
      "  RAISE ERROR CODE 10000 + counter MESSAGE 'Failed: ' + ERRORMSG();\r\n"
      "END";
  return body;
}

std::vector<StoredRoutine> MakeRoutines() {
  std::vector<StoredRoutine> routines;
  for (int n = 0; n < kRoutines; ++n) {
    const std::string name = "\"Routine" + std::to_string(n) + "\"";
    switch (n % 4) {
      case 0:
        routines.push_back({Kind::Function, "FUNCTION " + name +
                                                " (IN a INTEGER, OUT b VARCHAR(20)) RETURNS "
                                                "INTEGER\r\n" +
                                                Body(n, true)});
        break;
      case 1:
        routines.push_back(
            {Kind::Procedure, "PROCEDURE " + name + " (INOUT a INTEGER)\r\n" + Body(n, false)});
        break;
      case 2:
        routines.push_back({Kind::Job, "JOB " + name + "\r\n" + Body(n, false)});
        break;
      default:
        routines.push_back({Kind::Trigger, "TRIGGER " + name + "\r\n" + Body(n, false)});
        break;
    }
  }
  return routines;
}

TQLXExprTokenPtr ParseRoutine(TQLXExprParser& parser, BenchExpr& expr,
                              const StoredRoutine& routine) {
  expr.SetText(routine.Text);
  parser.BeginParse(expr);
  switch (routine.RoutineKind) {
    case Kind::Function:
      return parser.ParseFunction(TQLXParseFlags{0x1000000});
    case Kind::Procedure:
      return parser.ParseProcedure(TQLXParseFlags{0x1001000});
    case Kind::Job:
      return parser.ParseJob(TQLXParseFlags{0x1000C90});
    case Kind::Trigger:
      break;
  }
  return parser.ParseTrigger(TQLXParseFlags{0x1000C10});
}

void BM_ParseStoredRoutines(benchmark::State& state) {
  const std::vector<StoredRoutine> routines = MakeRoutines();
  size_t lines = 0;
  for (const StoredRoutine& routine : routines)
    for (char c : routine.Text) lines += c == '\n' ? 1 : 0;
  TQLXExprParser parser;
  BenchExpr expr;
  // Every text must parse: a benchmark of errors would measure nothing.
  for (const StoredRoutine& routine : routines)
    if (ParseRoutine(parser, expr, routine) == nullptr) throw std::runtime_error("no tree");
  for (auto _ : state) {
    for (const StoredRoutine& routine : routines) {
      TQLXExprTokenPtr tree = ParseRoutine(parser, expr, routine);
      benchmark::DoNotOptimize(tree.get());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(routines.size()));
  state.counters["lines_per_routine"] =
      static_cast<double>(lines + routines.size()) / static_cast<double>(routines.size());
  state.counters["lines_per_second"] = benchmark::Counter(
      static_cast<double>(lines + routines.size()) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseStoredRoutines)->Unit(benchmark::kMillisecond);

// ----- Calls from SQL -------------------------------------------------------------

constexpr Int32 kItems = 100000;

Int32 QtyOf(Int32 row) { return (row * 7919) % 500; }

// Items(Id, Qty) with kItems rows and the function Twice, in a database of a
// logged-in session.
class TCallDatabase {
 public:
  TCallDatabase() : registered_(RegisterLocalSessionExec()), peer_(folder_.Path(), true) {
    peer_.AddDatabase("D", "D", false);
    Db().Open(1);
    testing::DbPeer::AddTable(Db(), "Items", [](TQLXBaseTable& table) {
      table_test::TableTree::AddColumn(table, {"Id", DT_INTEGER});
      table_test::TableTree::AddColumn(table, {"Qty", DT_INTEGER});
    });
    TQLXCursor* cursor = Db().OpenTableCursor("", "Items", false);
    Db().StartTransaction(nullptr, -1);
    {
      std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
      for (Int32 i = 0; i < kItems; ++i) {
        cursor->InitializeRow(*row);
        row->Values().Value(1).SetAsInteger(i + 1);
        row->Values().Value(2).SetAsInteger(QtyOf(i));
        cursor->InsertRow(*row);
      }
    }
    Db().Commit(true, false);
    Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
    CreateTwice("Twice");
    // The same function owned by System: a call from the administrator then
    // pushes the owner and pops the caller back.
    TQLXRunAsUser asSystem(Db(), Db().SystemUser());
    CreateTwice("SystemTwice");
  }
  void CreateTwice(const std::string& name) {
    TQLXRoutine& twice = Db().BeginCreateRoutine(TQLXRoutineKind::Function, name);
    testing::FillRoutineFromText(*peer_.session, twice,
                                 "CREATE FUNCTION \"" + name +
                                     "\" (IN n INTEGER) RETURNS INTEGER BEGIN RETURN n * 2; END");
    Db().CommitCreateRoutine(twice);
  }
  ~TCallDatabase() { RegisterSessionExecFactory(registered_); }

  // One run of a prepared query: the single value of its single row.
  class TPrepared {
   public:
    TPrepared(TCallDatabase& owner, const std::string& sql)
        : owner_(owner), statement_(nullptr, &owner.Db().Catalog()) {
      statement_.SetText(sql);
      statement_.Prepare();
      TQLXLocalContextScope scope(owner_.Evaluator(), owner_.Context());
      query_ = std::make_unique<TQLXQueryManager>(owner_.Evaluator(), statement_.Root());
      query_->Prepare();
    }
    ~TPrepared() {
      query_.reset();
      TQLXLocalEvaluatorContext none;
      TQLXLocalContextScope scope(owner_.Evaluator(), none);
      owner_.Evaluator().UnprepareExpr(statement_.Root());
    }
    Int64 Run() {
      TQLXLocalContextScope scope(owner_.Evaluator(), owner_.Context());
      bool executed = false;
      TQLXLocalCursor* cursor = nullptr;
      query_->ExecuteQuery({.OpenCursor = true, .Cursor = {.ReadOnly = true}}, "Q", executed,
                           cursor);
      Int64 value = 0;
      {
        std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
        cursor->FirstRow();
        if (cursor->SettleOnLiveRow(*row)) value = row->Values().Value(1).GetAsLargeInt();
      }
      owner_.Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
      return value;
    }

   private:
    TCallDatabase& owner_;
    TQLXCatalogStatement statement_;
    std::unique_ptr<TQLXQueryManager> query_;
  };

  TQLXLocalDatabaseManager& Db() { return peer_.Db(); }
  TQLXLocalSessionManager& Session() { return *peer_.session; }
  TQLXLocalExprEvaluator& Evaluator() {
    return static_cast<TQLXLocalExprEvaluator&>(Db().Exec().Evaluator());
  }
  TQLXLocalEvaluatorContext& Context() {
    context_.SetDatabaseManager(&Db());
    context_.Database = &Db();
    return context_;
  }

 private:
  TQLXSessionExecFactory* registered_;
  testing::TempFolder folder_;
  testing::DbPeer peer_;
  TQLXLocalEvaluatorContext context_;
};

Int64 ExpectedSum() {
  Int64 sum = 0;
  for (Int32 i = 0; i < kItems; ++i) sum += 2 * QtyOf(i);
  return sum;
}

// A query without a user function keeps its result while its table does
// not change: it is prepared anew for every run to be run again.
void RunQuery(benchmark::State& state, const std::string& sql, bool prepareEachRun) {
  TCallDatabase database;
  auto query = std::make_unique<TCallDatabase::TPrepared>(database, sql);
  if (query->Run() != ExpectedSum()) throw std::runtime_error("wrong sum: " + sql);
  for (auto _ : state) {
    if (prepareEachRun) query = std::make_unique<TCallDatabase::TPrepared>(database, sql);
    benchmark::DoNotOptimize(query->Run());
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_SumOfUserFunction(benchmark::State& state) {
  RunQuery(state, "SELECT SUM(Twice(Qty)) FROM Items", false);
}
BENCHMARK(BM_SumOfUserFunction)->Unit(benchmark::kMillisecond);

void BM_SumOfAnotherOwnersFunction(benchmark::State& state) {
  RunQuery(state, "SELECT SUM(SystemTwice(Qty)) FROM Items", false);
}
BENCHMARK(BM_SumOfAnotherOwnersFunction)->Unit(benchmark::kMillisecond);

void BM_SumOfInlineExpression(benchmark::State& state) {
  RunQuery(state, "SELECT SUM(Qty * 2) FROM Items", true);
}
BENCHMARK(BM_SumOfInlineExpression)->Unit(benchmark::kMillisecond);

void SqliteTwice(sqlite3_context* context, int, sqlite3_value** arguments) {
  if (sqlite3_value_type(arguments[0]) == SQLITE_NULL) return sqlite3_result_null(context);
  sqlite3_result_int64(context, sqlite3_value_int64(arguments[0]) * 2);
}

void BM_SqliteSumOfApplicationFunction(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE items(id INTEGER PRIMARY KEY, qty INTEGER)", nullptr, nullptr,
               nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO items VALUES(?1, ?2)", -1, &insert, nullptr);
  for (Int32 i = 0; i < kItems; ++i) {
    sqlite3_bind_int(insert, 1, i + 1);
    sqlite3_bind_int(insert, 2, QtyOf(i));
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_create_function(db, "Twice", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                          &SqliteTwice, nullptr, nullptr);
  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v2(db, "SELECT SUM(Twice(qty)) FROM items", -1, &query, nullptr);
  auto run = [&] {
    sqlite3_reset(query);
    sqlite3_step(query);
    return static_cast<Int64>(sqlite3_column_int64(query, 0));
  };
  if (run() != ExpectedSum()) throw std::runtime_error("wrong SQLite sum");
  for (auto _ : state) benchmark::DoNotOptimize(run());
  state.SetItemsProcessed(state.iterations() * kItems);
  sqlite3_finalize(query);
  sqlite3_close(db);
}
BENCHMARK(BM_SqliteSumOfApplicationFunction)->Unit(benchmark::kMillisecond);

// What each call spends on running as the routine's owner: push the
// caller, make the owner current, pop the caller back.
void BM_OwnerPushAndPop(benchmark::State& state) {
  TCallDatabase database;
  TQLXLocalSessionManager& session = database.Session();
  TQLXUser* owner = session.CurrentUser();
  for (auto _ : state) {
    for (Int32 i = 0; i < kItems; ++i) {
      session.PushCurrentUser();
      session.SetCurrentUser(owner);
      session.PopCurrentUser();
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_OwnerPushAndPop)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qlx

BENCHMARK_MAIN();
