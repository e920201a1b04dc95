// The stock program's detail grids, filters and locates through the table
// and query components, against SQLite over the same data and indexes.
//   DetailReopen*: close and reopen
//     SELECT * FROM StockCosts WHERE StockID = :ID ORDER BY "Date" DESC
//     with the next item's ID and fetch its first 20 rows (10 per item at
//     5,000 items and 50,000 cost lines); SQLite prepares, binds and steps
//     the same query each time.
//   FilterOn*: switch a filter on over the 50,000 lines and read the first
//     row: Indexed on StockID (index scStockIND), Scan on Cost (no index).
//     The engine's FilterTime is reported as a counter. SQLite steps the
//     SELECT with the same condition to its end.
//   Locate*: a partial-key Locate of "R4999" on Ref (indexed) or Note (the
//     same text, no index); SQLite: SELECT ... LIMIT 1 with the same
//     condition.
// The session keeps tables open between statements (KeepTablesOpen), as the
// stock program does; QLX_DETAIL_CLOSE_TABLES=1 runs without.
// Tables live on disk in a temporary folder; SQLite in WAL mode with
// synchronous=NORMAL.
#include <benchmark/benchmark.h>
#ifdef QLX_HAVE_SQLITE
#include <sqlite3.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_component_db.h"
#include "child_process.h"
#include "qlxcursor.h"
#include "qlxcursorrow.h"
#include "qlxdbmgr.h"
#include "qlxparam.h"
#include "qlxstmtmgr.h"
#include "quillbase.h"

namespace {

using namespace quillbase;

constexpr char kAdminPassword[] = "WrenHollow";
constexpr int kItems = 5000;
constexpr int kLines = 50000;

struct Setup {
  qlx::testing::TempFolder folder;
  std::unique_ptr<TQLXRuntime> runtime;
  std::unique_ptr<TQLXDatabase> database;
#ifdef QLX_HAVE_SQLITE
  sqlite3* lite = nullptr;
#endif
};

Setup* g_setup = nullptr;

std::string RefOf(int line) {
  std::string ref = "R";
  ref += std::to_string(line);
  return ref;
}

void Fill(TQLXDatabase& database) {
  database.Execute(
      "CREATE TABLE StockCosts (LineID INTEGER PRIMARY KEY, StockID INTEGER, \"Date\" INTEGER, "
      "Cost INTEGER, Ref VARCHAR(12), Note VARCHAR(12))");
  database.Execute("CREATE INDEX scStockIND ON StockCosts (StockID)");
  database.Execute("CREATE INDEX scRefIND ON StockCosts (Ref)");
  database.StartTransaction();
  TQLXParams params(6);
  for (int i = 1; i <= kLines; ++i) {
    params[0].Value = std::int64_t{i};
    params[1].Value = std::int64_t{i % kItems + 1};
    params[2].Value = std::int64_t{40000 + i % 3650};
    params[3].Value = std::int64_t{i % 1000};
    params[4].Value = RefOf(i);
    params[5].Value = RefOf(i);
    database.Execute("INSERT INTO StockCosts VALUES (?, ?, ?, ?, ?, ?)", &params);
  }
  database.Commit();
}

void MakeSetup() {
  auto* setup = new Setup;
  setup->runtime = std::make_unique<TQLXRuntime>();
  // As the stock program runs: tables stay open between statements.
  TQLXSessionOptions options = DefaultSession()->Options();
  options.KeepTablesOpen = std::getenv("QLX_DETAIL_CLOSE_TABLES") == nullptr;
  DefaultSession()->SetOptions(options);
  bench_components::ListBenchDatabase(setup->folder.Path(), kAdminPassword);
  setup->database = std::make_unique<TQLXDatabase>();
  setup->database->SetDatabaseName("Bench");
  setup->database->SetDatabase("Bench");
  Fill(*setup->database);
#ifdef QLX_HAVE_SQLITE
  sqlite3_open((setup->folder / "lite.db").c_str(), &setup->lite);
  sqlite3_exec(setup->lite,
               "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
               "CREATE TABLE StockCosts (LineID INTEGER PRIMARY KEY, StockID INTEGER, "
               "\"Date\" INTEGER, Cost INTEGER, Ref TEXT, Note TEXT); "
               "CREATE INDEX scStockIND ON StockCosts (StockID); "
               "CREATE INDEX scRefIND ON StockCosts (Ref); BEGIN",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(setup->lite, "INSERT INTO StockCosts VALUES (?, ?, ?, ?, ?, ?)", -1, &insert,
                     nullptr);
  for (int i = 1; i <= kLines; ++i) {
    const std::string ref = RefOf(i);
    sqlite3_bind_int(insert, 1, i);
    sqlite3_bind_int(insert, 2, i % kItems + 1);
    sqlite3_bind_int(insert, 3, 40000 + i % 3650);
    sqlite3_bind_int(insert, 4, i % 1000);
    sqlite3_bind_text(insert, 5, ref.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 6, ref.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(setup->lite, "COMMIT", nullptr, nullptr, nullptr);
#endif
  g_setup = setup;
}

Setup& GetSetup() {
  if (g_setup == nullptr) MakeSetup();
  return *g_setup;
}

constexpr char kDetailSql[] =
    "SELECT * FROM StockCosts WHERE StockID = :ID ORDER BY \"Date\" DESC";

void DetailReopen(benchmark::State& state, bool prepared) {
  GetSetup();
  TQLXQuery query;
  query.SetDatabaseName("Bench");
  query.SetSQLText(kDetailSql);
  if (prepared) query.Prepare();
  std::int64_t id = 0;
  std::int64_t sum = 0;
  for (auto _ : state) {
    query.Close();
    query.ParamByName("ID").Value = id % kItems + 1;
    ++id;
    query.Open();
    TQLXField& cost = query.FieldByName("Cost");
    for (int row = 0; row < 20 && !query.Eof(); ++row) {
      sum += cost.AsInteger();
      query.Next();
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
// Each reopen prepares the statement again, as the query lets go of it on
// close; a program that prepares once keeps it.
void BM_DetailReopenQuery(benchmark::State& state) { DetailReopen(state, false); }
void BM_DetailReopenQueryPrepared(benchmark::State& state) { DetailReopen(state, true); }

// The statement beneath the prepared query alone: bind, execute, read 20
// rows from the result cursor, free it.
void BM_DetailReopenStatement(benchmark::State& state) {
  Setup& setup = GetSetup();
  qlx::TQLXDatabaseManager& db = *setup.database->Handle();
  qlx::TQLXStatementManager* statement =
      db.PrepareStatement("SELECT * FROM StockCosts WHERE StockID = ? ORDER BY \"Date\" DESC");
  std::int64_t id = 0;
  std::int64_t sum = 0;
  for (auto _ : state) {
    statement->Params().Item(0)->SetAsLargeInt(id % kItems + 1);
    ++id;
    qlx::TQLXCursor* cursor = statement->Execute();
    std::unique_ptr<qlx::TQLXCursorRow> row = cursor->NewRow(true);
    cursor->FirstRow();
    for (int n = 0; n < 20 && !cursor->CachedEOF(); ++n) {
      cursor->GetCurrentRow(*row, false);
      sum += row->Values().Value(4).GetAsLargeInt();
      cursor->Next();
    }
    row.reset();
    db.FreeObject(qlx::TQLXDatabaseObjectKind::Cursor, cursor);
  }
  db.FreeObject(qlx::TQLXDatabaseObjectKind::Statement, statement);
  benchmark::DoNotOptimize(sum);
}

void BM_FilterOn(benchmark::State& state, const std::string& filter) {
  GetSetup();
  TQLXTable table;
  table.SetDatabaseName("Bench");
  table.SetTableName("StockCosts");
  table.Open();
  table.SetFilter(filter);
  double filterTime = 0;
  std::int64_t sum = 0;
  for (auto _ : state) {
    table.SetFiltered(true);
    filterTime += table.FilterTime();
    sum += table.FieldByName("LineID").AsInteger();
    state.PauseTiming();
    table.SetFiltered(false);
    state.ResumeTiming();
  }
  benchmark::DoNotOptimize(sum);
  state.counters["FilterTime_ms"] =
      1000.0 * filterTime / static_cast<double>(state.iterations());
}
void BM_FilterOnIndexed(benchmark::State& state) { BM_FilterOn(state, "StockID = 17"); }
void BM_FilterOnScan(benchmark::State& state) { BM_FilterOn(state, "Cost = 17"); }

void BM_Locate(benchmark::State& state, const std::string& field) {
  GetSetup();
  TQLXTable table;
  table.SetDatabaseName("Bench");
  table.SetTableName("StockCosts");
  table.Open();
  std::int64_t sum = 0;
  for (auto _ : state) {
    table.First();
    if (table.Locate(field, {std::string("R4999")}, false, true))
      sum += table.FieldByName("LineID").AsInteger();
  }
  if (sum == 0) state.SkipWithError("not found");
  benchmark::DoNotOptimize(sum);
}
void BM_LocateIndexed(benchmark::State& state) { BM_Locate(state, "Ref"); }
void BM_LocateScan(benchmark::State& state) { BM_Locate(state, "Note"); }

#ifdef QLX_HAVE_SQLITE
void BM_DetailReopenSQLite(benchmark::State& state) {
  Setup& setup = GetSetup();
  std::int64_t id = 0;
  std::int64_t sum = 0;
  for (auto _ : state) {
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(setup.lite,
                       "SELECT * FROM StockCosts WHERE StockID = ? ORDER BY \"Date\" DESC", -1,
                       &select, nullptr);
    sqlite3_bind_int64(select, 1, id % kItems + 1);
    ++id;
    for (int row = 0; row < 20 && sqlite3_step(select) == SQLITE_ROW; ++row)
      sum += sqlite3_column_int64(select, 3);
    sqlite3_finalize(select);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}

void RunSQLite(benchmark::State& state, const char* sql) {
  Setup& setup = GetSetup();
  std::int64_t sum = 0;
  for (auto _ : state) {
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(setup.lite, sql, -1, &select, nullptr);
    while (sqlite3_step(select) == SQLITE_ROW) sum += sqlite3_column_int64(select, 0);
    sqlite3_finalize(select);
  }
  benchmark::DoNotOptimize(sum);
}
void BM_FilterSQLiteIndexed(benchmark::State& state) {
  RunSQLite(state, "SELECT * FROM StockCosts WHERE StockID = 17");
}
void BM_FilterSQLiteScan(benchmark::State& state) {
  RunSQLite(state, "SELECT * FROM StockCosts WHERE Cost = 17");
}
void BM_LocateSQLiteIndexed(benchmark::State& state) {
  RunSQLite(state, "SELECT * FROM StockCosts WHERE Ref >= 'R4999' AND Ref < 'R499:' LIMIT 1");
}
void BM_LocateSQLiteScan(benchmark::State& state) {
  RunSQLite(state, "SELECT * FROM StockCosts WHERE Note LIKE 'R4999%' LIMIT 1");
}
BENCHMARK(BM_DetailReopenSQLite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FilterSQLiteIndexed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FilterSQLiteScan)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LocateSQLiteIndexed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LocateSQLiteScan)->Unit(benchmark::kMicrosecond);
#endif

BENCHMARK(BM_DetailReopenQuery)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DetailReopenQueryPrepared)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DetailReopenStatement)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FilterOnIndexed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FilterOnScan)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LocateIndexed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LocateScan)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
