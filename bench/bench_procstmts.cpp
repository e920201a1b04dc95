// Procedural statements in stored procedures, next to SQLite doing the same
// work its own way:
//
// 1. A loop of N passes (argument 1, default 10^6): WHILE with two SETs,
//    summing 1..N, against the same loop as a recursive common table
//    expression in SQLite. It touches no table: the engine runs it with its
//    database on disk, SQLite in memory with synchronous=OFF.
// 2. L point SELECTs (argument 2, default 10^4) each run by EXECUTE
//    IMMEDIATE with a USING value, against sqlite3_prepare_v2, bind, step
//    and finalize for each lookup. The table Items(Id, Qty) has 10^5 rows,
//    Id indexed, in both engines. EXECUTE IMMEDIATE discards the row it
//    reads, so the sums compared are those of the ids looked up. They run in
//    both pairings (bench_pairing.h), each printed:
//      memory  the engine's database in memory, SQLite :memory: with
//              synchronous=OFF and journal_mode=MEMORY;
//      files   the engine's database on disk with its defaults, SQLite on a
//              file in WAL mode with synchronous=NORMAL.
//
// Both procedures are made with CREATE PROCEDURE and run through the
// procedure manager, as a client runs them. The lookups run twice in each
// pairing: with the session's defaults, and with the session option that
// keeps table files open between uses (each EXECUTE IMMEDIATE otherwise
// opens Items anew). Both engines must give the same sum, else no ratio is
// printed.
//
//   bench_procstmts [N [L [--pairing=NAME]]]
//       with a pairing's name, only that pairing's lookups run (for
//       profiling)
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <tuple>

#include "bench_pairing.h"
#include "db_peer.h"
#include "qlxlocalexec.h"
#include "qlxlocalsession.h"
#include "qlxprocmgr.h"
#include "qlxstmtmgr.h"

namespace {

using namespace qlx;
using bench_pairing::kPairings;
using bench_pairing::Pairing;
using qlx::testing::DbPeer;

constexpr Int32 kRows = 100000;

double Milliseconds(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// The quantity of item id, the same in both engines.
Int32 Quantity(Int32 id) { return (id * 37) % 500; }

void Report(const char* name, Int32 n, double ours, double theirs, Int64 ourSum,
            Int64 theirSum) {
  std::printf("%-40s N %8d  ours %9.2f ms  SQLite %9.2f ms  ", name, n, ours, theirs);
  if (ourSum != theirSum) {
    std::printf("sums differ (%lld / %lld): no ratio\n", static_cast<long long>(ourSum),
                static_cast<long long>(theirSum));
    return;
  }
  std::printf("ratio %6.2f  (sum %lld)\n", ours / theirs, static_cast<long long>(ourSum));
}

class Engine {
 public:
  Engine(const std::string& folder, TQLXDatabaseStorage storage)
      : before_(RegisterLocalSessionExec()), peer_(folder, true) {
    peer_.AddDatabase("D", "D", storage == TQLXDatabaseStorage::InMemory);
    Db().Open(1);
    Run("CREATE TABLE Items (Id INTEGER, Qty INTEGER)");
    Run("CREATE INDEX IX_Id ON Items (Id)");
    TQLXStatementManager* insert = Db().PrepareStatement("INSERT INTO Items (Id, Qty) VALUES (?, ?)");
    Db().StartTransaction(nullptr, -1);
    for (Int32 id = 1; id <= kRows; ++id) {
      insert->Params()[0].SetAsInteger(id);
      insert->Params()[1].SetAsInteger(Quantity(id));
      insert->Execute();
    }
    Db().Commit(true, false);
    Db().FreeObject(TQLXDatabaseObjectKind::Statement, insert);
    Run("CREATE PROCEDURE \"Loop\" (IN n INTEGER, OUT s BIGINT)\n"
        "BEGIN\n"
        "  DECLARE i INTEGER DEFAULT 0;\n"
        "  SET s = 0;\n"
        "  WHILE i < n DO\n"
        "    SET i = i + 1;\n"
        "    SET s = s + i;\n"
        "  END WHILE;\n"
        "END");
    Run("CREATE PROCEDURE \"Lookups\" (IN n INTEGER, OUT s BIGINT)\n"
        "BEGIN\n"
        "  DECLARE i INTEGER DEFAULT 0;\n"
        "  SET s = 0;\n"
        "  WHILE i < n DO\n"
        "    SET i = i + 1;\n"
        "    EXECUTE IMMEDIATE 'SELECT Qty FROM Items WHERE Id = ?' USING i;\n"
        "    SET s = s + i;\n"
        "  END WHILE;\n"
        "END");
  }
  ~Engine() { RegisterSessionExecFactory(before_); }

  TQLXLocalDatabaseManager& Db() { return peer_.Db(); }
  TQLXLocalSessionManager& Session() { return *peer_.session; }

  void Run(const std::string& sql) {
    TQLXStatementManager* statement = Db().PrepareStatement(sql);
    statement->Execute();
    Db().FreeObject(TQLXDatabaseObjectKind::Statement, statement);
  }

  // Runs the procedure with IN n; its OUT s.
  Int64 Call(const std::string& name, Int32 n) {
    TQLXProcedureManager* procedure = Db().PrepareProcedure(name);
    procedure->Params()[0].SetAsInteger(n);
    procedure->Execute();
    const Int64 sum = procedure->Params()[1].GetAsLargeInt();
    Db().FreeObject(TQLXDatabaseObjectKind::Procedure, procedure);
    return sum;
  }

 private:
  TQLXSessionExecFactory* before_;
  DbPeer peer_;
};

sqlite3* OpenSqlite(const Pairing& pairing, const std::string& folder) {
  sqlite3* db = bench_pairing::OpenLite(pairing, folder);
  auto exec = [&](const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); };
  exec("CREATE TABLE items(id INTEGER, qty INTEGER)");
  exec("BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO items VALUES(?, ?)", -1, &insert, nullptr);
  for (Int32 id = 1; id <= kRows; ++id) {
    sqlite3_bind_int(insert, 1, id);
    sqlite3_bind_int(insert, 2, Quantity(id));
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  exec("COMMIT");
  exec("CREATE INDEX items_id ON items(id)");
  return db;
}

Int64 SqliteLoop(sqlite3* db, Int32 n) {
  const std::string sql =
      "WITH RECURSIVE c(i, s) AS (SELECT 0, 0 UNION ALL SELECT i + 1, s + i + 1 FROM c WHERE i < " +
      std::to_string(n) + ") SELECT MAX(s) FROM c";
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
  Int64 sum = 0;
  if (sqlite3_step(statement) == SQLITE_ROW) sum = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  return sum;
}

Int64 SqliteLookups(sqlite3* db, Int32 n) {
  Int64 sum = 0;
  for (Int32 id = 1; id <= n; ++id) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT qty FROM items WHERE id = ?", -1, &statement, nullptr);
    sqlite3_bind_int(statement, 1, id);
    if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_int(statement, 0) == Quantity(id))
      sum += id;
    sqlite3_finalize(statement);
  }
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  const Int32 passes = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const Int32 lookups = argc > 2 ? std::atoi(argv[2]) : 10000;
  if (passes <= 0 || lookups <= 0 || lookups > kRows) return 1;
  const std::string only = argc > 3 ? argv[3] : "";

  const Pairing& inMemory = kPairings[0];
  const Pairing& onFiles = kPairings[1];
  qlx::testing::TempFolder liteFolder;
  sqlite3* memoryLite = OpenSqlite(inMemory, liteFolder.Path());
  sqlite3* fileLite = OpenSqlite(onFiles, liteFolder.Path());
  qlx::testing::TempFolder memoryFolder;
  qlx::testing::TempFolder diskFolder;
  Engine memoryEngine(memoryFolder.Path(), inMemory.ours);
  Engine diskEngine(diskFolder.Path(), onFiles.ours);

  Int64 theirs = 0;
  Int64 ours = 0;
  const double theirLoop = Milliseconds([&] { theirs = SqliteLoop(memoryLite, passes); });
  const double ourLoop = Milliseconds([&] { ours = diskEngine.Call("Loop", passes); });
  Report("WHILE loop, two SETs a pass", passes, ourLoop, theirLoop, ours, theirs);

  auto lookupsIn = [&](const Pairing& pairing, Engine& engine, sqlite3* lite) {
    std::printf("pairing %s: %s\n", pairing.name, pairing.description);
    const double theirLookups = Milliseconds([&] { theirs = SqliteLookups(lite, lookups); });
    const double ourLookups = Milliseconds([&] { ours = engine.Call("Lookups", lookups); });
    Report("EXECUTE IMMEDIATE point SELECT", lookups, ourLookups, theirLookups, ours, theirs);
    // The session option that keeps a table's files open between uses:
    // each EXECUTE IMMEDIATE then finds Items open instead of opening it
    // anew.
    engine.Session().SetKeepTablesOpen(true);
    const double keptOpen = Milliseconds([&] { ours = engine.Call("Lookups", lookups); });
    Report("  the same, tables kept open", lookups, keptOpen, theirLookups, ours, theirs);
  };
  for (const auto& [pairing, engine, lite] :
       {std::tuple{&inMemory, &memoryEngine, memoryLite}, std::tuple{&onFiles, &diskEngine, fileLite}})
    if (only.empty() || only == std::string("--pairing=") + pairing->name)
      lookupsIn(*pairing, *engine, lite);

  sqlite3_close(fileLite);
  sqlite3_close(memoryLite);
  return 0;
}
