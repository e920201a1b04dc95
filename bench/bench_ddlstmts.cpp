// CREATE TABLE from SQL text, end to end, against SQLite in the same run:
// a table of 50 columns (integers, texts, decimals, dates, Booleans) and 5
// constraints (the primary key, two UNIQUE keys and two CHECKs), in a
// database of 20 other tables, each on disk in a folder of its own.
//   DdlStmts/CreateTable: the statement compiled against the catalog, run
//     through the statement table (the builders fill the table, the
//     database manager writes the catalog file with its backup copy and
//     makes the table's files), the compiled statement freed;
//   DdlStmts/Compile: the compiling alone (parse, validate, free);
//   DdlStmts/Build: compiling and building the definition on a table of
//     its own, outside any catalog change (nothing read or written):
//     CreateTable less Build is the catalog change's share;
//   SQLite/CreateTable: the same CREATE TABLE through sqlite3_exec, its own
//     transaction, synchronous=FULL (our catalog commit syncs too).
// An untimed DROP TABLE puts each database back before the next iteration.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_disk.h"
#include "db_peer.h"
#include "qlxcatalog.h"
#include "qlxcatexpr.h"
#include "qlxlocaldbmgr.h"
#include "qlxlocalexec.h"
#include "qlxschema.h"
#include "qlxstmteval.h"
#include "qlxtable.h"
#include "statement_scope.h"

namespace {

using namespace qlx;
namespace fs = std::filesystem;

constexpr Int32 kOtherTables = 20;

// The column types in turn.
const char* const kTypes[] = {"INTEGER", "VARCHAR(20)", "DECIMAL(10,2)", "DATE", "BOOLEAN"};

// CREATE TABLE name: ID and 49 columns C1 ... C49, the keys on ID, C1 and
// C6, the checks on C5 and C10.
std::string CreateSQL(const std::string& name) {
  std::string sql = "CREATE TABLE " + name + " (ID INTEGER PRIMARY KEY";
  for (int i = 1; i < 50; ++i) {
    sql += ", C" + std::to_string(i) + " " + kTypes[i % 5];
    if (i == 5 || i == 10) sql += " CHECK (C" + std::to_string(i) + " > 0)";
  }
  sql += ", UNIQUE (C1), UNIQUE (C6))";
  return sql;
}

struct Database {
  Database() : folder(bench_disk::BenchFolder("ddlstmts", "quillbase")), peer(folder.string()) {
    peer.AddDatabase("D", "D");
    Db().Open(1);
    for (Int32 i = 1; i <= kOtherTables; ++i) Run("CREATE TABLE Other" + std::to_string(i) + " (N INTEGER, S VARCHAR(30))");
  }
  ~Database() {
    Db().Close(true);
    fs::remove_all(folder);
  }
  TQLXLocalDatabaseManager& Db() { return peer.Db(); }
  // Compiles sql; with run, dispatches it in the database's context.
  void Run(const std::string& sql, bool run = true) {
    qlx::testing::StatementScope statement(Db(), sql);
    if (run) statement.Dispatch();
  }
  // Compiles sql and builds the table's definition, then drops it.
  void Build(const std::string& sql) {
    qlx::testing::StatementScope statement(Db(), sql);
    TQLXStatementEvaluator& evaluator = statement.Evaluator();
    TQLXExprToken& root = statement.Root();
    std::unique_ptr<TQLXBaseTable> made(static_cast<TQLXBaseTable*>(
        Db().Catalog().DefaultSchema()->BaseTables().NewMember().release()));
    TQLXBaseTable& table = *made;
    table.SetName(root.Item(stObjectName)->Name);
    table.AddRowIDColumn();
    const TQLXExprToken* elements = root.Item(stTableElements);
    for (Int32 i = 0; i < elements->Count(); ++i) {
      TQLXExprToken* subject = elements->Item(i)->Item(liElement);
      if (subject->Kind == nkColumnName)
        evaluator.AddColumn(table, *subject, false);
      else
        evaluator.AddConstraint(table, *subject, false);
    }
    table.Prepare();
    table.Unprepare();
    table.EnsurePrimaryKey();
    table.Validate();
  }

  fs::path folder;
  TQLXSessionExecFactory* before = RegisterLocalSessionExec();
  qlx::testing::DbPeer peer;
};

Database& Quillbase() {
  static Database* database = new Database();
  return *database;
}

// Times create; drop puts the database back, untimed.
template <typename Create, typename Drop>
void TimeCreate(benchmark::State& state, Create create, Drop drop) {
  for (auto _ : state) {
    create();
    state.PauseTiming();
    drop();
    state.ResumeTiming();
  }
}

void DdlCreateTable(benchmark::State& state) {
  Database& database = Quillbase();
  const std::string sql = CreateSQL("Wide");
  TimeCreate(state, [&] { database.Run(sql); }, [&] { database.Run("DROP TABLE Wide"); });
}

void DdlCompile(benchmark::State& state) {
  Database& database = Quillbase();
  const std::string sql = CreateSQL("Wide");
  for (auto _ : state) database.Run(sql, false);
}

void DdlBuild(benchmark::State& state) {
  Database& database = Quillbase();
  const std::string sql = CreateSQL("Wide");
  for (auto _ : state) database.Build(sql);
}

struct Lite {
  Lite() : folder(bench_disk::BenchFolder("ddlstmts", "sqlite")) {
    bench_disk::Check(sqlite3_open((folder / "db.sqlite").string().c_str(), &db), db);
    Exec("PRAGMA synchronous=FULL");
    for (Int32 i = 1; i <= kOtherTables; ++i)
      Exec("CREATE TABLE Other" + std::to_string(i) + " (N INTEGER, S VARCHAR(30))");
  }
  ~Lite() {
    sqlite3_close(db);
    fs::remove_all(folder);
  }
  void Exec(const std::string& sql) {
    bench_disk::Check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db);
  }
  fs::path folder;
  sqlite3* db = nullptr;
};

Lite& Sqlite() {
  static Lite* lite = new Lite();
  return *lite;
}

void SqliteCreateTable(benchmark::State& state) {
  Lite& lite = Sqlite();
  const std::string sql = CreateSQL("Wide");
  TimeCreate(state, [&] { lite.Exec(sql); }, [&] { lite.Exec("DROP TABLE Wide"); });
}

}  // namespace

BENCHMARK(DdlCreateTable)->Name("DdlStmts/CreateTable")->Iterations(200)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(DdlCompile)->Name("DdlStmts/Compile")->Iterations(200)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(DdlBuild)->Name("DdlStmts/Build")->Iterations(200)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(SqliteCreateTable)->Name("SQLite/CreateTable")->Iterations(200)->UseRealTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete &Quillbase();
  delete &Sqlite();
  return 0;
}
