// Catalog stream save and load of an application-sized database against
// SQLite opening a database file with the same schema:
//   1,000 tables of 10 columns with 3 indexes each (the primary key and two
//   plain indexes), 200 views on them, 100 stored functions and 100 stored
//   procedures (SQLite has no stored routines: its file holds only the
//   tables, indexes and views).
//   Catalog/Save:        the catalog into a new memory stream (the catalog
//                        file's body).
//   Catalog/Load:        the stream into a new catalog: every object made
//                        anew, no stored SQL compiled.
//   Catalog/LoadAndBind: the load, then every stored SQL text parsed and
//                        bound: Prepare of the Default schema's tables (their
//                        triggers and column expressions), views (which also
//                        rebuilds and checks their columns), functions and
//                        procedures. This is what the engine does before the
//                        first statement can use the objects.
//   SQLite/OpenAndFirstQuery: sqlite3_open_v2 of the file and the first
//                        query, which reads and parses the whole schema.
// Counters: heap allocations per run ("allocs": operator new for the
// catalog, so not the memory stream's buffer, which grows by realloc; SQLite's
// through a counting wrapper of its own allocator) and the stream size in
// bytes.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "bench_alloc_counter.h"
#include "bench_catalog_tables.h"
#include "child_process.h"
#include "qlxcatalog.h"
#include "table_test_support.h"

namespace {

using bench_alloc::allocations;
using namespace qlx;
using table_test::CatalogTree;
using bench_catalog_tables::Numbered;

constexpr Int32 TABLES = 1000;
constexpr Int32 COLUMNS = 10;
constexpr Int32 VIEWS = 200;
constexpr Int32 ROUTINES = 200;  // half functions, half procedures

std::string TableName(Int32 i) {
  return Numbered("T", i);
}

void BuildCatalog(CatalogTree& tree) {
  TQLXSchema& schema = tree.Schema();
  bench_catalog_tables::AddTables(tree, TABLES, COLUMNS);
  for (Int32 i = 0; i < VIEWS; ++i)
    tree.AddView(Numbered("V", i), "SELECT Id, C1, C2 FROM " + TableName(i * 5) + " WHERE C2 > 0");
  for (Int32 i = 0; i < ROUTINES / 2; ++i) {
    const std::string n = std::to_string(i);
    tree.AddRoutine(schema.Functions(),
                    "CREATE FUNCTION \"F" + n +
                        "\" (IN a INTEGER, IN s VARCHAR(20)) RETURNS INTEGER\r\n"
                        "BEGIN\r\n  RETURN a + " +
                        n + ";\r\nEND");
    tree.AddRoutine(schema.Procedures(), "CREATE PROCEDURE \"P" + n +
                                             "\" (INOUT a INTEGER)\r\nBEGIN\r\n  SET a = F" + n +
                                             "(a, 'x');\r\nEND");
  }
}

struct Image {
  CatalogTree tree;
  TQLXMemoryStream stream{CHARSET_ANSI};
  Image() {
    BuildCatalog(tree);
    tree.catalog.SaveToStream(stream, false);
  }
};

Image& TheImage() {
  static Image image;
  return image;
}

// Binds every stored SQL text of the Default schema.
void PrepareAll(TQLXSchema& schema) {
  schema.BaseTables().Prepare();
  schema.Views().Prepare();
  schema.Functions().Prepare();
  schema.Procedures().Prepare();
}

void Report(benchmark::State& state, long allocs, double bytes) {
  state.counters["allocs"] = static_cast<double>(allocs) / static_cast<double>(state.iterations());
  state.counters["bytes"] = bytes;
}

void Save(benchmark::State& state) {
  Image& image = TheImage();
  long allocs = 0;
  for (auto _ : state) {
    const long before = allocations.load();
    TQLXMemoryStream stream(CHARSET_ANSI);
    image.tree.catalog.SaveToStream(stream, false);
    benchmark::DoNotOptimize(stream.Size());
    allocs += allocations.load() - before;
  }
  Report(state, allocs, static_cast<double>(image.stream.Size()));
}

template <bool Bind>
void Load(benchmark::State& state) {
  Image& image = TheImage();
  long allocs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto root = std::make_unique<table_test::CompilingTestRoot>();
    auto catalog = std::make_unique<TQLXCatalog>(root.get());
    image.stream.SetPosition(0);
    state.ResumeTiming();
    const long before = allocations.load();
    catalog->LoadFromStream(image.stream);
    if (Bind) PrepareAll(*catalog->DefaultSchema());
    allocs += allocations.load() - before;
    state.PauseTiming();
    TQLXSchema& schema = *catalog->DefaultSchema();
    if (schema.BaseTables().Count() != TABLES || schema.Views().Count() != VIEWS ||
        schema.Routines().Count() != ROUTINES)
      state.SkipWithError("the loaded catalog is incomplete");
    catalog.reset();
    root.reset();
    state.ResumeTiming();
  }
  Report(state, allocs, static_cast<double>(image.stream.Size()));
}

// ----- SQLite ----------------------------------------------------------------------------

// SQLite's own allocator, counted.
sqlite3_mem_methods sqliteDefault;
long sqliteAllocations = 0;

void* CountedMalloc(int size) {
  ++sqliteAllocations;
  return sqliteDefault.xMalloc(size);
}
void* CountedRealloc(void* p, int size) {
  ++sqliteAllocations;
  return sqliteDefault.xRealloc(p, size);
}

void CountSqliteAllocations() {
  static const bool installed = [] {
    sqlite3_config(SQLITE_CONFIG_GETMALLOC, &sqliteDefault);
    sqlite3_mem_methods counted = sqliteDefault;
    counted.xMalloc = CountedMalloc;
    counted.xRealloc = CountedRealloc;
    return sqlite3_config(SQLITE_CONFIG_MALLOC, &counted) == SQLITE_OK;
  }();
  if (!installed) throw std::runtime_error("sqlite3_config");
}

void Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error ? error : "exec";
    sqlite3_free(error);
    throw std::runtime_error(message);
  }
}

struct SqliteFile {
  qlx::testing::TempFolder folder;
  std::string path = folder / "stock.db";
  SqliteFile() {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open");
    Exec(db, "BEGIN");
    for (Int32 i = 0; i < TABLES; ++i) {
      const std::string name = TableName(i);
      std::string sql = "CREATE TABLE " + name + " (Id INTEGER PRIMARY KEY";
      for (Int32 c = 1; c < COLUMNS; ++c)
        sql += ", " + Numbered("C", c) + (c % 2 ? " VARCHAR(20)" : " INTEGER");
      Exec(db, sql + ")");
      Exec(db, "CREATE INDEX " + name + "_ByC1 ON " + name + " (C1)");
      Exec(db, "CREATE INDEX " + name + "_ByC2C3 ON " + name + " (C2, C3)");
    }
    for (Int32 i = 0; i < VIEWS; ++i)
      Exec(db, "CREATE VIEW " + Numbered("V", i) + " AS SELECT Id, C1, C2 FROM " +
                   TableName(i * 5) + " WHERE C2 > 0");
    Exec(db, "COMMIT");
    sqlite3_close(db);
  }
};

void SqliteOpenAndFirstQuery(benchmark::State& state) {
  CountSqliteAllocations();
  SqliteFile file;
  long allocs = 0;
  for (auto _ : state) {
    const long before = sqliteAllocations;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      state.SkipWithError("open");
      break;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM V0", -1, &statement, nullptr) != SQLITE_OK ||
        sqlite3_step(statement) != SQLITE_ROW) {
      state.SkipWithError(sqlite3_errmsg(db));
      sqlite3_finalize(statement);
      sqlite3_close(db);
      break;
    }
    benchmark::DoNotOptimize(sqlite3_column_int(statement, 0));
    sqlite3_finalize(statement);
    sqlite3_close(db);
    allocs += sqliteAllocations - before;
  }
  Report(state, allocs, 0);
}

BENCHMARK(Save)->Name("Catalog/Save")->Unit(benchmark::kMillisecond);
BENCHMARK(Load<false>)->Name("Catalog/Load")->Unit(benchmark::kMillisecond);
BENCHMARK(Load<true>)->Name("Catalog/LoadAndBind")->Unit(benchmark::kMillisecond);
BENCHMARK(SqliteOpenAndFirstQuery)->Name("SQLite/OpenAndFirstQuery")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
