// The table manager against SQLite, on disk in a temporary folder:
// - The change check that every cursor operation makes (HasChanged: the
//   table's read lock, then the rows, index and BLOB headers compared with
//   the cached counters), per check. SQLite's peer is what each statement
//   step on a file database does before it reads: the shared lock on the
//   file and the change-counter and schema-cookie check, measured as a step
//   of a prepared rowid lookup in autocommit mode (so the peer figure also
//   holds one cached B-tree lookup and is an upper bound of its check).
// - Opening and closing a table through the registry with KeepTablesOpen
//   off (every cycle opens and closes the files) and on (the files stay
//   open; a reopen revalidates them). SQLite's peer opens the database,
//   prepares a SELECT on the table (which reads the schema) and closes it.
//
// Figures: ns per check or per cycle; file_calls per check or cycle for
// Quillbase, counted by a spy over the disk file manager, where every
// counted call is one system call (pread, pwrite, fstat, ftruncate,
// fdatasync, fcntl, open, close).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "bench_spy_files.h"
#include "child_process.h"
#include "fake_dbhost.h"
#include "qlxmgrregistry.h"
#include "qlxosfilemgr.h"
#include "qlxtablemgr.h"
#include "table_test_support.h"

namespace {

using namespace qlx;

using bench_spy::SpyFileManager;

// Table "T" (row id, Integer "N") with its files on disk and the registry
// that opens it, in a database whose lock file sits beside them.
struct Database {
  Database() : host(tree.catalog, &files, folder.Path()), registry(host) {
    host.systemUser = tree.root.SystemUser();
    host.tableManagers = &registry;
    table = tree.AddTable("T", {{"N", DT_INTEGER}});
    registry.GetTableManager(*table).CreateFiles();
  }
  ~Database() { registry.Clear(); }

  TQLXTableManager& Open() {
    return static_cast<TQLXTableManager&>(
        registry.OpenManager(*table, TQLXConfigLockType::Shared));
  }

  qlx::testing::TempFolder folder;
  table_test::CatalogTree tree;
  SpyFileManager files;
  qlx::testing::FakeDbHost host;
  TQLXTableManagers registry;
  TQLXBaseTable* table = nullptr;
};

void ChangeCheckQuillbase(benchmark::State& state) {
  Database db;
  TQLXTableManager& manager = db.Open();
  const Int64 before = db.files.calls;
  for (auto _ : state) {
    TQLXChangeCheck check = manager.HasChanged(false);
    benchmark::DoNotOptimize(check.Changed);
  }
  state.counters["file_calls"] = benchmark::Counter(
      static_cast<double>(db.files.calls - before), benchmark::Counter::kAvgIterations);
  manager.Close(true, true, true);
}

void OpenCloseQuillbase(benchmark::State& state) {
  Database db;
  db.host.settings.KeepTablesOpen = state.range(0) != 0;
  // The first open of a kept table is not what the cycle measures.
  db.Open().Close(false, true, true);
  const Int64 before = db.files.calls;
  for (auto _ : state) db.Open().Close(false, true, true);
  state.counters["file_calls"] = benchmark::Counter(
      static_cast<double>(db.files.calls - before), benchmark::Counter::kAvgIterations);
  db.registry.CloseAll();
}

void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE)
    throw std::runtime_error(sqlite3_errmsg(db));
}

std::string CreateSQLiteDatabase(const qlx::testing::TempFolder& folder) {
  const std::string path = folder / "peer.db";
  sqlite3* db = nullptr;
  Check(sqlite3_open(path.c_str(), &db), db);
  Check(sqlite3_exec(db, "CREATE TABLE T(N INTEGER); INSERT INTO T VALUES (1);", nullptr,
                     nullptr, nullptr),
        db);
  sqlite3_close(db);
  return path;
}

void ChangeCheckSQLite(benchmark::State& state) {
  qlx::testing::TempFolder folder;
  const std::string path = CreateSQLiteDatabase(folder);
  sqlite3* db = nullptr;
  Check(sqlite3_open(path.c_str(), &db), db);
  sqlite3_stmt* statement = nullptr;
  Check(sqlite3_prepare_v2(db, "SELECT N FROM T WHERE rowid = 1", -1, &statement, nullptr), db);
  for (auto _ : state) {
    Check(sqlite3_step(statement), db);
    benchmark::DoNotOptimize(sqlite3_column_int(statement, 0));
    sqlite3_reset(statement);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

void OpenCloseSQLite(benchmark::State& state) {
  qlx::testing::TempFolder folder;
  const std::string path = CreateSQLiteDatabase(folder);
  for (auto _ : state) {
    sqlite3* db = nullptr;
    Check(sqlite3_open(path.c_str(), &db), db);
    sqlite3_stmt* statement = nullptr;
    Check(sqlite3_prepare_v2(db, "SELECT N FROM T", -1, &statement, nullptr), db);
    sqlite3_finalize(statement);
    sqlite3_close(db);
  }
}

}  // namespace

BENCHMARK(ChangeCheckQuillbase)->Name("ChangeCheck/Quillbase");
BENCHMARK(ChangeCheckSQLite)->Name("ChangeCheck/SQLite");
BENCHMARK(OpenCloseQuillbase)->Name("OpenClose/Quillbase/KeepTablesOpen")->Arg(0)->Arg(1);
BENCHMARK(OpenCloseSQLite)->Name("OpenClose/SQLite");

BENCHMARK_MAIN();
