// The configuration and catalog file on operating-system files in a
// temporary folder:
//   File/BeginReadUnchanged:   a shared read (read lock, 56-byte header read
//                              and decipher, unlock) of a configuration file
//                              no one changed: the cost paid on every access.
//   SQLite/Select1Step:        the nearest per-statement check of the peer:
//                              a prepared SELECT 1 stepped and reset.
//   SQLite/TableRowStep:       a prepared one-row SELECT from a table of a
//                              file database stepped and reset, which takes
//                              the peer's file lock and checks its change
//                              counter on every statement.
//   Catalog/ReloadAfterCommit: a shared read of a 1,000-table catalog that
//                              another manager has just rewritten (header,
//                              body read, decipher, load; the commit itself
//                              is not timed). Arg: catalog enciphered (1) or not.
//   Catalog/Commit:            one update cycle of the same catalog after a
//                              one-table change: the .Old copy, the body
//                              write, two syncs and the header write.
// Counter "bytes": the catalog file's size.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "bench_catalog_tables.h"
#include "cfgmgr_test_side.h"
#include "child_process.h"
#include "qlxcfgmgr.h"
#include "table_test_support.h"

namespace {

using namespace qlx;
using qlx::testing::ConfigSide;
using qlx::testing::TempFolder;
using bench_catalog_tables::Numbered;
using table_test::CatalogTree;

constexpr Int32 TABLES = 1000;
constexpr Int32 COLUMNS = 10;

void BM_BeginReadUnchanged(benchmark::State& state) {
  TempFolder folder;
  ConfigSide side(folder.Path());
  for (auto _ : state) {
    side.manager->BeginRead();
    side.manager->EndRead();
  }
  if (side.loadsOrSaves != 1) state.SkipWithError("an unchanged file was reloaded");
}
BENCHMARK(BM_BeginReadUnchanged)->Name("File/BeginReadUnchanged");

// A prepared statement on a file database, stepped to its end and reset.
void RunSQLiteStep(benchmark::State& state, const char* query) {
  TempFolder folder;
  sqlite3* db = nullptr;
  if (sqlite3_open((folder / "peer.db").c_str(), &db) != SQLITE_OK)
    throw std::runtime_error("sqlite3_open");
  if (sqlite3_exec(db, "CREATE TABLE t(a INTEGER); INSERT INTO t VALUES (1)", nullptr, nullptr,
                   nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(db));
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, query, -1, &statement, nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(db));
  for (auto _ : state) {
    while (sqlite3_step(statement) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_int(statement, 0));
    sqlite3_reset(statement);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
}
void BM_SQLiteSelect1(benchmark::State& state) { RunSQLiteStep(state, "SELECT 1"); }
void BM_SQLiteTableRow(benchmark::State& state) { RunSQLiteStep(state, "SELECT a FROM t"); }
BENCHMARK(BM_SQLiteSelect1)->Name("SQLite/Select1Step");
BENCHMARK(BM_SQLiteTableRow)->Name("SQLite/TableRowStep");

// One catalog of a database kept in folder, with its own lock and file
// managers, as one process's database manager holds it.
struct CatalogFile {
  CatalogFile(const std::string& folder, bool encrypted) {
    entry = tree.catalog.GetDatabase();
    entry->SetPath(folder);
    entry->SetEncryptedCatalog(encrypted);
    locks = std::make_unique<TQLXDatabaseLockManager>(tree.catalog, *entry, files, settings);
    locks->Open();
    manager = std::make_unique<TQLXCatalogManager>(tree.catalog, *entry, files, *locks, settings);
  }

  void AddTables() { bench_catalog_tables::AddTables(tree, TABLES, COLUMNS); }
  // One update cycle that changes one table's description.
  void CommitChange(Int32 n) {
    manager->BeginUpdate();
    tree.Schema().BaseTables().GetItem(n % TABLES)->SetDescription(Numbered("Change ", n));
    manager->CommitUpdate();
  }

  TQLXEngineManagerSettings settings{nullptr};
  TQLXOSFileManager files{nullptr};
  CatalogTree tree{"Sales"};
  TQLXDatabaseContainer* entry = nullptr;
  std::unique_ptr<TQLXDatabaseLockManager> locks;
  std::unique_ptr<TQLXCatalogManager> manager;
};

void BM_CatalogReloadAfterCommit(benchmark::State& state) {
  TempFolder folder;
  const bool encrypted = state.range(0) != 0;
  CatalogFile writer(folder.Path(), encrypted);
  writer.AddTables();
  writer.manager->Open();
  CatalogFile reader(folder.Path(), encrypted);
  reader.manager->Open();
  Int32 n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    writer.CommitChange(++n);
    state.ResumeTiming();
    reader.manager->BeginRead();
    reader.manager->EndRead();
  }
  if (reader.tree.Schema().BaseTables().Count() != TABLES ||
      reader.manager->ChangeCounter() != writer.manager->ChangeCounter())
    state.SkipWithError("the reader did not reload the catalog");
  state.counters["bytes"] = static_cast<double>(writer.manager->BodySize() + 56);
}
BENCHMARK(BM_CatalogReloadAfterCommit)
    ->Name("Catalog/ReloadAfterCommit")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

void BM_CatalogCommit(benchmark::State& state) {
  TempFolder folder;
  CatalogFile writer(folder.Path(), state.range(0) != 0);
  writer.AddTables();
  writer.manager->Open();
  const Int32 counter = writer.manager->ChangeCounter();
  Int32 n = 0;
  for (auto _ : state) writer.CommitChange(++n);
  if (writer.manager->ChangeCounter() != counter + n)
    state.SkipWithError("a commit wrote nothing");
  state.counters["bytes"] = static_cast<double>(writer.manager->BodySize() + 56);
}
BENCHMARK(BM_CatalogCommit)->Name("Catalog/Commit")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
