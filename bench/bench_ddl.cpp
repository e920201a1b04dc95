// The database manager's definition operations on disk, against SQLite in
// the same run, each on a database of its own in a temporary folder:
//   Ddl/CreateIndex: CREATE INDEX on the VarChar(30) NAME of a table of
//     10^6 rows (row id, Integer N, NAME): the index file copied to its
//     ".Old" name, the keys built from the rows, the catalog committed;
//   SQLite/CreateIndex: CREATE INDEX on the same rows of a rowid table;
//   Ddl/AddColumn: ALTER TABLE adding an Integer column to that table, every
//     row rewritten into a work copy swapped in crash-safely (its files
//     synced before the swap);
//   SQLite/AddColumnCopy: the copy form in one transaction (CREATE TABLE,
//     INSERT ... SELECT, DROP TABLE, ALTER TABLE ... RENAME);
//   SQLite/AddColumn: its schema-only ADD COLUMN, beside;
//   Ddl/CreateDropSmall: CREATE TABLE and DROP TABLE of a two-column table in
//     a catalog of 200 tables, each rewriting the whole catalog file (with
//     its backup copy and syncs) and making or deleting the table's files;
//   SQLite/CreateDropSmall: CREATE TABLE and DROP TABLE in a 200-table
//     schema, each its own transaction.
// SQLite runs with its rollback journal and synchronous=FULL, since our
// catalog commits and rebuilds sync to the disk too. Untimed steps put each
// database back before the next iteration (the index dropped, the column
// dropped again). QLX_BENCH_INDEX_BUFFER (bytes) gives the tables another
// index cache budget than the default 64 KB, to show how much of the index
// build is spent on cache misses.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_disk.h"
#include "db_peer.h"
#include "qlxcatalog.h"
#include "qlxcolumn.h"
#include "qlxindex.h"
#include "qlxos.h"
#include "qlxschema.h"
#include "qlxtablemgr.h"
#include "table_test_support.h"

namespace {

using namespace qlx;
namespace fs = std::filesystem;

constexpr Int32 kRows = 1000000;
constexpr Int32 kCatalogTables = 200;

std::string NameOf(Int32 n) {
  return "name " + std::to_string((static_cast<UInt32>(n) * 2654435761u) % 1000003u);
}

// "T1", "T2", ... (appended, not concatenated: GCC 12 warns falsely on
// a literal + a temporary string).
std::string TableName(Int32 i) {
  std::string name("T");
  name.append(std::to_string(i));
  return name;
}

using bench_disk::Check;

fs::path BenchFolder(const std::string& name) {
  return bench_disk::BenchFolder("ddl", name);
}

void Exec(sqlite3* db, const std::string& sql) {
  Check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db);
}

// ----- Quillbase --------------------------------------------------------------------------

// A configuration folder with the database "D" open.
struct Database {
  explicit Database(const std::string& name)
      : folder(BenchFolder(name)), peer(folder.string()) {
    peer.AddDatabase("D", "D");
    peer.Db().Open(1);
  }
  ~Database() {
    peer.Db().Close(true);
    fs::remove_all(folder);
  }
  TQLXLocalDatabaseManager& Db() { return peer.Db(); }

  // CREATE TABLE name (row id, Integer N[, VarChar(30) NAME]).
  TQLXBaseTable& CreateTable(const std::string& tableName, bool withName) {
    TQLXBaseTable& table = Db().BeginCreateTable(tableName);
    table.AddRowIDColumn();
    table_test::TableTree::AddColumn(table, {"N", DT_INTEGER});
    if (withName) table_test::TableTree::AddColumn(table, {"NAME", DT_CHAR, ST_NONE, 30});
    if (const char* budget = std::getenv("QLX_BENCH_INDEX_BUFFER"))
      table.SetMaxIndexBufferSize(std::atoi(budget));
    table.EnsurePrimaryKey();
    Db().CommitCreateTable(table);
    return table;
  }

  // n rows through the table's manager held exclusively, written at its close.
  void Fill(TQLXBaseTable& table, Int32 n) {
    TQLXTableManager& manager = static_cast<TQLXTableManager&>(
        Db().TableManagers().OpenManager(table, TQLXConfigLockType::Exclusive));
    std::unique_ptr<TQLXRowsetRow> buffer = manager.NewRowBuffer();
    auto row = TQLXRowValues::Create<TQLXRowsetRowValues>(manager.GetRowsFile()->CharacterSet(),
                                                          table.Columns(), manager);
    row->SetRow(buffer.get());
    for (Int32 i = 1; i <= n; ++i) {
      row->SetAllNull();
      row->Value(1).SetAsInteger(i);
      row->Value(2).SetAsString(NameOf(i));
      Int32 number = 0, version = 0, updateCount = 0;
      manager.InsertRow(*row, number, version, updateCount, false);
    }
    row->SetRow(nullptr);
    manager.Close(true, true, true);
  }

  fs::path folder;
  qlx::testing::DbPeer peer;
};

// The databases made once for every iteration of a benchmark; their folders
// are removed when the run ends.
std::vector<std::function<void()>>& Cleanups() {
  static std::vector<std::function<void()>> cleanups;
  return cleanups;
}
template <typename T>
T* Kept(T* made) {
  Cleanups().emplace_back([made] { delete made; });
  return made;
}

Database& MillionRows() {
  static Database* database = [] {
    auto* made = Kept(new Database("million"));
    made->Fill(made->CreateTable("T", true), kRows);
    return made;
  }();
  return *database;
}

void DdlCreateIndex(benchmark::State& state) {
  Database& database = MillionRows();
  TQLXLocalDatabaseManager& db = database.Db();
  for (auto _ : state) {
    TQLXVirtualTable* table = nullptr;
    TQLXIndex& index = db.BeginCreateIndex("T", table, "ByName");
    std::unique_ptr<TQLXConfigObject> entry = index.IndexColumns().NewMember();
    static_cast<TQLXIndexColumn*>(entry.get())
        ->SetColumn(static_cast<TQLXColumn*>(table->Columns().FindByName("NAME", true)));
    index.IndexColumns().Add(entry.release());
    db.CommitCreateIndex(*table, index);
    state.PauseTiming();
    db.DropIndex("T", "ByName");
    state.ResumeTiming();
  }
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(kRows) * state.iterations(),
                                                    benchmark::Counter::kIsRate);
}

// ALTER TABLE T adding (else dropping) the Integer column X.
void AlterColumn(TQLXLocalDatabaseManager& db, bool add) {
  TQLXBaseTable& table = db.BeginAlterTable("T");
  TQLXBaseTable* work = &db.NewAlterWorkCopy(table);
  if (add) {
    TQLXColumn& column = *table_test::TableTree::AddColumn(*work, {"X", DT_INTEGER});
    column.SetSourceColumnIndex(-1);
    work->AddRestructureFlags({rbRestructure, rbAlterRows, rbColumnsChanged, rbColumnAdded});
  } else {
    std::unique_ptr<TQLXConfigObject> dropped =
        work->Columns().Extract(work->Columns().FindByName("X", true));
    work->AddRestructureFlags({rbRestructure, rbAlterRows, rbColumnsChanged, rbColumnDropped});
  }
  if (!db.CommitAlterTable(table, work).Completed) throw std::runtime_error("alteration stopped");
}

void DdlAddColumn(benchmark::State& state) {
  TQLXLocalDatabaseManager& db = MillionRows().Db();
  for (auto _ : state) {
    AlterColumn(db, true);
    state.PauseTiming();
    AlterColumn(db, false);
    state.ResumeTiming();
  }
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(kRows) * state.iterations(),
                                                    benchmark::Counter::kIsRate);
}

void DdlCreateDropSmall(benchmark::State& state) {
  static Database* database = [] {
    auto* made = Kept(new Database("catalog"));
    for (Int32 i = 1; i <= kCatalogTables; ++i) made->CreateTable(TableName(i), true);
    return made;
  }();
  for (auto _ : state) {
    database->CreateTable("Small", false);
    database->Db().DropTable("Small");
  }
}

// ----- SQLite -------------------------------------------------------------------------------

struct Lite {
  explicit Lite(const std::string& name) : folder(BenchFolder("sqlite_" + name)) {
    Check(sqlite3_open((folder / "db.sqlite").string().c_str(), &db), db);
    Exec(db, "PRAGMA synchronous=FULL");
  }
  ~Lite() {
    sqlite3_close(db);
    fs::remove_all(folder);
  }
  fs::path folder;
  sqlite3* db = nullptr;
};

Lite& LiteMillionRows() {
  static Lite* lite = [] {
    auto* made = Kept(new Lite("million"));
    Exec(made->db, "CREATE TABLE t (n INTEGER, name VARCHAR(30))");
    Exec(made->db, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(made->db, "INSERT INTO t VALUES (?, ?)", -1, &insert, nullptr),
          made->db);
    for (Int32 i = 1; i <= kRows; ++i) {
      const std::string name = NameOf(i);
      sqlite3_bind_int(insert, 1, i);
      sqlite3_bind_text(insert, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      Check(sqlite3_step(insert), made->db);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec(made->db, "COMMIT");
    return made;
  }();
  return *lite;
}

void SqliteCreateIndex(benchmark::State& state) {
  sqlite3* db = LiteMillionRows().db;
  for (auto _ : state) {
    Exec(db, "CREATE INDEX byname ON t (name)");
    state.PauseTiming();
    Exec(db, "DROP INDEX byname");
    state.ResumeTiming();
  }
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(kRows) * state.iterations(),
                                                    benchmark::Counter::kIsRate);
}

void SqliteAddColumnCopy(benchmark::State& state) {
  sqlite3* db = LiteMillionRows().db;
  for (auto _ : state) {
    Exec(db,
         "BEGIN; CREATE TABLE t2 (n INTEGER, name VARCHAR(30), x INTEGER); "
         "INSERT INTO t2 (n, name) SELECT n, name FROM t; DROP TABLE t; "
         "ALTER TABLE t2 RENAME TO t; COMMIT");
    state.PauseTiming();
    Exec(db,
         "BEGIN; CREATE TABLE t2 (n INTEGER, name VARCHAR(30)); "
         "INSERT INTO t2 SELECT n, name FROM t; DROP TABLE t; ALTER TABLE t2 RENAME TO t; COMMIT");
    state.ResumeTiming();
  }
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(kRows) * state.iterations(),
                                                    benchmark::Counter::kIsRate);
}

void SqliteAddColumn(benchmark::State& state) {
  sqlite3* db = LiteMillionRows().db;
  for (auto _ : state) {
    Exec(db, "ALTER TABLE t ADD COLUMN x INTEGER");
    state.PauseTiming();
    Exec(db, "ALTER TABLE t DROP COLUMN x");
    state.ResumeTiming();
  }
}

void SqliteCreateDropSmall(benchmark::State& state) {
  static Lite* lite = [] {
    auto* made = Kept(new Lite("catalog"));
    for (Int32 i = 1; i <= kCatalogTables; ++i)
      Exec(made->db, "CREATE TABLE " + TableName(i) + " (n INTEGER, name VARCHAR(30))");
    return made;
  }();
  for (auto _ : state) {
    Exec(lite->db, "CREATE TABLE small (n INTEGER)");
    Exec(lite->db, "DROP TABLE small");
  }
}

}  // namespace

BENCHMARK(DdlCreateIndex)->Name("Ddl/CreateIndex")->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SqliteCreateIndex)->Name("SQLite/CreateIndex")->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(DdlAddColumn)->Name("Ddl/AddColumn")->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SqliteAddColumnCopy)->Name("SQLite/AddColumnCopy")->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SqliteAddColumn)->Name("SQLite/AddColumn")->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(DdlCreateDropSmall)->Name("Ddl/CreateDropSmall")->Iterations(50)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SqliteCreateDropSmall)->Name("SQLite/CreateDropSmall")->Iterations(50)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (auto it = Cleanups().rbegin(); it != Cleanups().rend(); ++it) (*it)();
  return 0;
}
