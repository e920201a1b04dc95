// Scrolling and editing through a dataset against the engine cursor beneath
// it and against SQLite.
//   Scroll*: First to Eof over a six-column table, reading every field:
//     DataSet (a data link attached), DataSetDisabled (under DisableControls),
//     Cursor (Next + GetCurrentRow, the values read from the row), SQLite
//     (sqlite3_step reading every column). The allocations per row are
//     reported as a counter (read at n and 4n with --rows).
//   FillWindow: the same over the 10^4-row table with a link whose window
//     holds every row (a grid showing all rows): First reads the window.
//   Edit*: Edit + Post of every row of a 10^4-row table through the dataset,
//     against GetCurrentRow with lock + UpdateRow on the cursor.
// Rows: QLX_DATASET_ROWS (default 1,000,000). Tables live on disk in a
// temporary folder; SQLite in WAL mode with synchronous=NORMAL.
#include <benchmark/benchmark.h>
#ifdef QLX_HAVE_SQLITE
#include <sqlite3.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_alloc_counter.h"
#include "bench_component_db.h"
#include "child_process.h"
#include "qlxconfig.h"
#include "qlxcursor.h"
#include "qlxcursorrow.h"
#include "qlxdbcontainer.h"
#include "qlxdbmgr.h"
#include "qlxlocalsession.h"
#include "qlxrow.h"
#include "quillbase.h"

namespace {

using namespace quillbase;

constexpr char kAdminPassword[] = "WrenHollow";
// Size of the Edits table and the row count behind both edit benchmarks' item totals. The window
// benchmark derives its buffer count from it as well, so the three stay in step.
constexpr int kEditRows = 10000;

// Called separately by both fill loops, so the variable must not change during a run. It has to be
// a positive number, since the scroll benchmarks divide by the rows they read.
int ScrollRows() {
  const char* text = std::getenv("QLX_DATASET_ROWS");
  return text != nullptr ? std::atoi(text) : 1000000;
}

struct Setup {
  qlx::testing::TempFolder folder;
  std::unique_ptr<TQLXRuntime> runtime;
  std::unique_ptr<TQLXDatabase> database;
#ifdef QLX_HAVE_SQLITE
  sqlite3* lite = nullptr;
#endif
};

// Null until the first benchmark asks for it, then shared by the rest of the run. What the edit
// benchmarks write to Edits therefore stays there for later benchmarks.
Setup* g_setup = nullptr;

// Derives every value from the row number, so each run builds the same data. Row 100001, for
// example, gets "Item 1", 347, 25000.25, "C1" and 100001000. The SQLite loop in MakeSetup repeats
// these formulas and must change with them, or the two engines would no longer read equal rows.
void Fill(TQLXDatabase& database, const std::string& table, int rows) {
  database.Execute("CREATE TABLE " + table +
                   " (Id INTEGER PRIMARY KEY, Name VARCHAR(12), Qty INTEGER, Price FLOAT, "
                   "Code VARCHAR(8), Stamp BIGINT)");
  database.StartTransaction();
  TQLXParams params(6);
  for (int i = 1; i <= rows; ++i) {
    params[0].Value = std::int64_t{i};
    std::string name = "Item ";
    name += std::to_string(i % 100000);
    // The string is built afresh on each pass, so nothing reads it after the move.
    params[1].Value = std::move(name);
    params[2].Value = std::int64_t{i % 977};
    params[3].Value = i * 0.25;
    std::string code = "C";
    code += std::to_string(i % 1000);
    params[4].Value = std::move(code);
    // Widened before the multiplication: as an int the product would overflow from row 2,147,484
    // on.
    params[5].Value = std::int64_t{i} * 1000;
    database.Execute("INSERT INTO " + table + " VALUES (?, ?, ?, ?, ?, ?)", &params);
    // Bounds each transaction to 50,000 inserts. With 1,000,000 rows the last batch ends exactly
    // on the final row, and the commit after the loop then closes an empty transaction. The 10,000
    // rows of Edits fit in one.
    if (i % 50000 == 0) {
      database.Commit();
      database.StartTransaction();
    }
  }
  database.Commit();
}

// Works through its local pointer throughout. Calling GetSetup or OpenOn from here would recurse
// without end, because g_setup is still null.
void MakeSetup() {
  auto* setup = new Setup;
  setup->runtime = std::make_unique<TQLXRuntime>();
  bench_components::ListBenchDatabase(setup->folder.Path(), kAdminPassword);
  setup->database = std::make_unique<TQLXDatabase>();
  setup->database->SetDatabaseName("Bench");
  setup->database->SetDatabase("Bench");
  Fill(*setup->database, "Wide", ScrollRows());
  Fill(*setup->database, "Edits", kEditRows);
  {
    // One pass first, so that no benchmark pays for reading the table in.
    qlx::TQLXDatabaseManager* manager = setup->database->Handle();
    qlx::TQLXCursor* cursor = manager->OpenTable("", "Wide", false, false);
    std::unique_ptr<qlx::TQLXCursorRow> row = cursor->NewRow(true);
    for (cursor->FirstRow(); !cursor->CachedEOF(); cursor->Next()) cursor->GetCurrentRow(*row, false);
    // The row was made by the cursor, so it is released before the cursor is handed back to its
    // manager.
    row.reset();
    manager->FreeObject(qlx::TQLXDatabaseObjectKind::Cursor, cursor);
  }
#ifdef QLX_HAVE_SQLITE
  sqlite3_open((setup->folder / "lite.db").c_str(), &setup->lite);
  // The journal mode is set before BEGIN because SQLite can't switch to or from WAL inside a
  // transaction. The BEGIN at the end stays open over the whole insert loop; without it each
  // insert would commit on its own.
  sqlite3_exec(setup->lite,
               "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
               "CREATE TABLE Wide (Id INTEGER PRIMARY KEY, Name TEXT, Qty INTEGER, Price REAL, "
               "Code TEXT, Stamp INTEGER); BEGIN",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(setup->lite, "INSERT INTO Wide VALUES (?, ?, ?, ?, ?, ?)", -1, &insert, nullptr);
  for (int i = 1; i <= ScrollRows(); ++i) {
    std::string name = "Item ";
    name += std::to_string(i % 100000);
    std::string code = "C";
    code += std::to_string(i % 1000);
    sqlite3_bind_int(insert, 1, i);
    // SQLITE_TRANSIENT makes SQLite take its own copy: the binding outlives this pass, while the
    // string is destroyed at its end.
    sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 3, i % 977);
    sqlite3_bind_double(insert, 4, i * 0.25);
    sqlite3_bind_text(insert, 5, code.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 6, static_cast<sqlite3_int64>(i) * 1000);
    sqlite3_step(insert);
    // A stepped statement must be reset before its parameters can be bound again.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(setup->lite, "COMMIT", nullptr, nullptr, nullptr);
#endif
  // Published last, so GetSetup hands out only a completely filled setup.
  g_setup = setup;
}

// Builds the tables on first use. Each benchmark calls it ahead of its timed loop, so whichever
// runs first does the filling without it showing in its time.
Setup& GetSetup() {
  if (g_setup == nullptr) MakeSetup();
  return *g_setup;
}

// Gives the dataset a cursor together with the function that returns it to the manager that opened
// it. The function holds a plain pointer, so the manager must still exist when it is called.
void OpenOn(TQLXDataSet& dataSet, const std::string& table) {
  qlx::TQLXDatabaseManager* manager = GetSetup().database->Handle();
  dataSet.OpenWithCursor(manager->OpenTable("", table, false, false), [manager](qlx::TQLXCursor* c) {
    manager->FreeObject(qlx::TQLXDatabaseObjectKind::Cursor, c);
  });
}

class NullLink : public TQLXDataLink {};

// window: the link's buffer count (0: the link's default).
void ScrollDataSet(benchmark::State& state, const std::string& table, std::int32_t window,
                   bool disabled) {
  Setup& setup = GetSetup();
  TQLXDataSet wide;
  OpenOn(wide, table);
  // Dataset, source and link are declared in this order so that they are destroyed in reverse,
  // each before the object it points to.
  TQLXDataSource source(&wide);
  NullLink link;
  link.SetDataSource(&source);
  if (window > 0) link.SetBufferCount(window);
  // Looked up once here, which keeps the search by name out of the timed loop.
  TQLXField& id = wide.FieldByName("Id");
  TQLXField& name = wide.FieldByName("Name");
  TQLXField& qty = wide.FieldByName("Qty");
  TQLXField& price = wide.FieldByName("Price");
  TQLXField& code = wide.FieldByName("Code");
  TQLXField& stamp = wide.FieldByName("Stamp");
  if (disabled) wide.DisableControls();
  // Sums over all iterations: three passes over 1,000,000 rows give 3,000,000, the divisor for the
  // allocations as well.
  std::int64_t rows = 0;
  long allocations = 0;
  for (auto _ : state) {
    std::int64_t sum = 0;
    std::size_t text = 0;
    // Read right around the scan, so opening the table and finding the fields don't count.
    const long before = bench_alloc::allocations.load();
    for (wide.First(); !wide.Eof(); wide.Next()) {
      sum += id.AsInteger() + qty.AsInteger() + stamp.AsInteger() + static_cast<std::int64_t>(price.AsFloat());
      text += name.AsString().size() + code.AsString().size();
      ++rows;
    }
    allocations += bench_alloc::allocations.load() - before;
    // Marks the sums as used, so the compiler can't drop the reads that feed them.
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(text);
  }
  if (disabled) wide.EnableControls();
  state.counters["allocs_per_row"] = static_cast<double>(allocations) / static_cast<double>(rows);
  state.SetItemsProcessed(rows);
  (void)setup;
}

void BM_ScrollDataSet(benchmark::State& state) { ScrollDataSet(state, "Wide", 0, false); }
void BM_ScrollDataSetDisabled(benchmark::State& state) { ScrollDataSet(state, "Wide", 0, true); }
void BM_FillWindowDataSet(benchmark::State& state) {
  // 10,001 buffers for 10,000 rows, so the window exceeds the table by one.
  ScrollDataSet(state, "Edits", kEditRows + 1, false);
}

void BM_ScrollCursor(benchmark::State& state) {
  Setup& setup = GetSetup();
  qlx::TQLXDatabaseManager* manager = setup.database->Handle();
  qlx::TQLXCursor* cursor = manager->OpenTable("", "Wide", false, false);
  cursor->SetFetchCount(10);
  std::unique_ptr<qlx::TQLXCursorRow> row = cursor->NewRow(true);
  // Refers into the row, so it shows whatever GetCurrentRow last loaded and must not be used after
  // the row is released.
  qlx::TQLXCursorRowValues& values = row->Values();
  // Kept outside the loops so that their storage can be reused from row to row.
  std::string name, code;
  std::int64_t rows = 0;
  long allocations = 0;
  for (auto _ : state) {
    std::int64_t sum = 0;
    std::size_t text = 0;
    const long before = bench_alloc::allocations.load();
    cursor->FirstRow();
    while (!cursor->CachedEOF()) {
      cursor->GetCurrentRow(*row, false);
      // Values are numbered from 1 in the order of the CREATE TABLE: 1 Id, 3 Qty, 6 Stamp, 4
      // Price. SQLite's result columns below count from 0.
      sum += values.Value(1).GetAsLargeInt() + values.Value(3).GetAsLargeInt() +
             values.Value(6).GetAsLargeInt() + static_cast<std::int64_t>(values.Value(4).GetAsFloat());
      values.Value(2).GetNativeString(name);
      values.Value(5).GetNativeString(code);
      text += name.size() + code.size();
      ++rows;
      cursor->Next();
    }
    allocations += bench_alloc::allocations.load() - before;
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(text);
  }
  state.counters["allocs_per_row"] = static_cast<double>(allocations) / static_cast<double>(rows);
  state.SetItemsProcessed(rows);
  row.reset();
  manager->FreeObject(qlx::TQLXDatabaseObjectKind::Cursor, cursor);
}

#ifdef QLX_HAVE_SQLITE
void BM_ScrollSQLite(benchmark::State& state) {
  Setup& setup = GetSetup();
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(setup.lite, "SELECT Id, Name, Qty, Price, Code, Stamp FROM Wide", -1, &select,
                     nullptr);
  std::int64_t rows = 0;
  for (auto _ : state) {
    std::int64_t sum = 0;
    std::size_t text = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      sum += sqlite3_column_int64(select, 0) + sqlite3_column_int64(select, 2) +
             sqlite3_column_int64(select, 5) + static_cast<std::int64_t>(sqlite3_column_double(select, 3));
      text += static_cast<std::size_t>(sqlite3_column_bytes(select, 1)) +
              static_cast<std::size_t>(sqlite3_column_bytes(select, 4));
      benchmark::DoNotOptimize(sqlite3_column_text(select, 1));
      benchmark::DoNotOptimize(sqlite3_column_text(select, 4));
      ++rows;
    }
    // Rewinds the query; the next iteration's first step then starts again at the first row.
    sqlite3_reset(select);
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(text);
  }
  sqlite3_finalize(select);
  state.SetItemsProcessed(rows);
}
BENCHMARK(BM_ScrollSQLite)->Unit(benchmark::kMillisecond)->Iterations(3);
#endif

void BM_EditPostDataSet(benchmark::State& state) {
  GetSetup();
  TQLXDataSet edits;
  OpenOn(edits, "Edits");
  TQLXField& qty = edits.FieldByName("Qty");
  std::int64_t round = 0;
  for (auto _ : state) {
    ++round;
    for (edits.First(); !edits.Eof(); edits.Next()) {
      edits.Edit();
      // Qty is outside the table's only declared key, Id, so the edit leaves the key of the row
      // being scanned unchanged.
      qty.SetAsInteger(round);
      edits.Post();
    }
  }
  state.SetItemsProcessed(state.iterations() * kEditRows);
}

void BM_EditPostCursor(benchmark::State& state) {
  Setup& setup = GetSetup();
  qlx::TQLXDatabaseManager* manager = setup.database->Handle();
  qlx::TQLXCursor* cursor = manager->OpenTable("", "Edits", false, false);
  std::unique_ptr<qlx::TQLXCursorRow> row = cursor->NewRow(true);
  // The rounds write 1001 to 1003, above the 0 to 976 from Fill and the 1 to 3 from the dataset
  // benchmark, so every update changes the stored value.
  std::int64_t round = 1000;
  for (auto _ : state) {
    ++round;
    cursor->FirstRow();
    while (!cursor->IsEOF()) {
      // The lock is taken on the row the caller holds: read it first, as the
      // dataset's buffer holds it when Edit locks.
      cursor->GetCurrentRow(*row, false);
      cursor->GetCurrentRow(*row, true);
      row->Values().Value(3).SetAsLargeInt(round);
      cursor->UpdateRow(*row);
      cursor->Next();
    }
  }
  state.SetItemsProcessed(state.iterations() * kEditRows);
  row.reset();
  manager->FreeObject(qlx::TQLXDatabaseObjectKind::Cursor, cursor);
}

// Benchmarks run in the order of registration by default, so the window benchmark reads Edits
// before the two edit benchmarks rewrite it.
BENCHMARK(BM_ScrollDataSet)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScrollDataSetDisabled)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScrollCursor)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FillWindowDataSet)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EditPostDataSet)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EditPostCursor)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
