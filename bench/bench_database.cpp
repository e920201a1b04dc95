// The local database manager on disk, against SQLite in the same run:
//   Database/OpenClose: Open (shared) + Close of a database of 100 tables by
//     a connected session (lock file and slot, catalog file read and
//     deciphered, the open lock taken and released, both files closed);
//   SQLite/OpenPrepareClose: sqlite3_open_v2 of a 100-table database, a
//     prepare on its schema, close.
//   Database/Txn{One,All}{NoFlush,Flush}: StartTransaction on one table (or
//     all 100) + one row inserted + Commit, without or with the sync of each
//     written file;
//   SQLite/Txn{NoSync,FullSync}: BEGIN IMMEDIATE + INSERT + COMMIT with
//     synchronous=OFF or FULL (WAL journal).
//   Database/TwoProcesses, SQLite/TwoProcesses: this process and a forked
//     one alternate transactions of one insert on one table (NO FLUSH,
//     synchronous=OFF, SQLite with a busy timeout); items are the
//     transactions of both, the counter MaxWaitUs the longest wait here.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench_disk.h"
#include "child_process.h"
#include "qlxcatalog.h"
#include "qlxconfig.h"
#include "qlxlocaldbmgr.h"
#include "qlxlocalsession.h"
#include "qlxos.h"
#include "qlxrow.h"
#include "qlxschema.h"
#include "qlxstrutil.h"
#include "qlxtable.h"
#include "qlxtablemgr.h"
#include "qlxtype.h"

namespace {

using namespace qlx;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// SqliteOpenPrepareClose prepares a query on t50, so the count has to stay above 50.
constexpr int kTables = 100;
constexpr char kPassword[] = "Bench pass 1";

using bench_disk::Check;

// Each benchmark removes its folder at the end, because the library may call the function several
// times with growing iteration counts and every call builds its database again.
fs::path BenchFolder(const std::string& name) {
  return bench_disk::BenchFolder("database", name);
}

// A connected session logged in as Administrator on a configuration folder
// that lists the database "D" (folder "D"); create: D gets kTables tables
// T0..T99 (row id, Integer N) with their files.
struct Engine {
  // The administrator password and the configuration path are set before Start. The session then
  // has to connect and log in before the code below uses its configuration and CurrentUser.
  Engine(const fs::path& folder, bool create) {
    engine.Settings().SetDefaultAdministratorPassword(kPassword);
    engine.Settings().SetConfigPath(folder.string());
    engine.Start();
    session.reset(new TQLXLocalSessionManager(&engine, true, false));
    session->Connect("bench:1", "Bench", "");
    session->Login("Administrator", kPassword);
    // Without create, D and its tables must already be on disk. The forked peer relies on this: it
    // builds its Engine only when told to run, after the parent has made the tables.
    if (!create) return;
    TQLXConfig& root = *session->Config();
    session->ConfigManager()->BeginUpdate();
    // The unique_ptr owns the new entry until release hands it to the Databases list; entry is the
    // same object under its concrete type.
    std::unique_ptr<TQLXPrivilegedConfigObject> member =
        root.Databases().NewOwnedMember(session->CurrentUser());
    auto* entry = static_cast<TQLXDatabaseContainer*>(member.get());
    entry->SetName("D");
    entry->SetPath("D");
    member->GrantDefaultPrivileges();
    root.Databases().Add(member.release());
    session->ConfigManager()->CommitUpdate();
    // Db() looks D up by name in the configuration, so it can be called only once the entry has
    // been added.
    TQLXLocalDatabaseManager& db = Db();
    db.Open(1);
    TQLXSchema& schema = *db.Catalog().DefaultSchema();
    std::vector<TQLXBaseTable*> made;
    // All the tables go into one catalog change, not one change per table.
    db.CommitCatalogChange([&] {
      for (int i = 0; i < kTables; ++i) {
        std::unique_ptr<TQLXBaseTable> table(static_cast<TQLXBaseTable*>(
            schema.BaseTables().NewOwnedMember(session->CurrentUser()).release()));
        std::string name("T");  // appended: GCC 12 warns falsely on "T" + a temporary
        table->SetName(name.append(std::to_string(i)));
        table->AddRowIDColumn();
        std::unique_ptr<TQLXConfigObject> column = table->Columns().NewMember();
        auto* n = static_cast<TQLXColumn*>(column.get());
        n->SetName("N");
        n->SetDataType(DT_INTEGER);
        table->Columns().Add(column.release());
        table->EnsurePrimaryKey();
        table->SetLockNumber(db.Catalog().NextTableNumber());
        table->GrantDefaultPrivileges();
        schema.BaseTables().Add(table.get());
        // The schema's list holds the table from here on; made keeps plain pointers, for creating
        // the files after the change.
        made.push_back(table.release());
        made.back()->Validate();
        // Taken last, when the columns, primary key and lock number are all set.
        made.back()->UpdateStructureChecksum();
      }
    });
    // Runs after the catalog change but before Close, since the table managers belong to the open
    // database.
    for (TQLXBaseTable* table : made) db.TableManagers().GetTableManager(*table).CreateFiles();
    // Leaves D closed, so that callers call Open(1) themselves whether or not they created it.
    db.Close(false);
  }
  TQLXLocalDatabaseManager& Db() {
    return *session->GetDatabaseManager(*static_cast<TQLXDatabaseContainer*>(
        session->Config()->Databases().FindByName("D", true)));
  }

  // Declared before session, so it is destroyed after it: the session manager was given a pointer
  // to this engine.
  TQLXEngineManager engine;
  std::unique_ptr<TQLXLocalSessionManager> session;
};

// The table T0 of an open database, its manager held open, and a row buffer
// to insert from.
struct Inserter {
  // Needs a database that is already open, since the table is looked up in its catalog.
  explicit Inserter(TQLXLocalDatabaseManager& db)
      : table(*static_cast<TQLXBaseTable*>(
            db.Catalog().DefaultSchema()->BaseTables().FindByName("T0", true))),
        manager(static_cast<TQLXTableManager&>(
            db.TableManagers().OpenManager(table, TQLXConfigLockType::Shared))),
        buffer(manager.NewRowBuffer()),
        row(TQLXRowValues::Create<TQLXRowsetRowValues>(manager.GetRowsFile()->CharacterSet(),
                                                        table.Columns(), manager)) {
    row->SetRow(buffer.get());
  }
  // Detaches the row values from the buffer, then closes the manager opened in the constructor. An
  // Inserter therefore has to go before its database is closed; Transaction uses an inner block
  // for that and TwoProcesses an explicit reset.
  ~Inserter() {
    row->SetRow(nullptr);
    manager.Close(false, true, true);
  }
  // Callers put this between StartTransaction and Commit. Column 1 is N, since the row id column
  // was added first; the row id stays null.
  void Insert(Int32 n) {
    row->SetAllNull();
    (*row)[1].SetAsInteger(n);
    Int32 number = 0, version = 0, updateCount = 0;
    manager.InsertRow(*row, number, version, updateCount, false);
  }

  // The order of these members matters: each is initialized from those above it, manager from
  // table, buffer from manager, and row from both table and manager.
  TQLXBaseTable& table;
  TQLXTableManager& manager;
  std::unique_ptr<TQLXRowsetRow> buffer;
  std::unique_ptr<TQLXRowsetRowValues> row;
};

// Building the 100 tables happens outside the timed loop. The inner block destroys the Engine
// before its folder is removed.
void OpenClose(benchmark::State& state) {
  const fs::path folder = BenchFolder("open");
  {
    Engine engine(folder, true);
    TQLXLocalDatabaseManager& db = engine.Db();
    for (auto _ : state) {
      db.Open(1);
      db.Close(false);
    }
  }
  fs::remove_all(folder);
}
BENCHMARK(OpenClose)->Name("Database/OpenClose")->Unit(benchmark::kMicrosecond);

// One transaction around all the CREATE TABLE statements, so that the setup commits once and not
// 100 times.
std::string SqliteSchema() {
  std::string schema = "BEGIN;";
  for (int i = 0; i < kTables; ++i)
    schema += "CREATE TABLE t" + std::to_string(i) + "(id INTEGER PRIMARY KEY, n INTEGER);";
  return schema + "COMMIT;";
}

void SqliteOpenPrepareClose(benchmark::State& state) {
  const fs::path folder = BenchFolder("sqlite_open");
  const std::string path = (folder / "peer.db").string();
  {
    // This connection only builds the file and is closed again, so each timed pass starts with a
    // new connection.
    sqlite3* db = nullptr;
    Check(sqlite3_open(path.c_str(), &db), db);
    Check(sqlite3_exec(db, SqliteSchema().c_str(), nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
  }
  for (auto _ : state) {
    sqlite3* db = nullptr;
    Check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db);
    sqlite3_stmt* statement = nullptr;
    // SQLite reads the schema only when a statement first needs it, so without this prepare the
    // loop would leave out the work that matches reading the catalog.
    Check(sqlite3_prepare_v2(db, "SELECT n FROM t50 WHERE id = 1", -1, &statement, nullptr), db);
    // Comes before the close: sqlite3_close refuses with SQLITE_BUSY while a statement is still
    // open.
    sqlite3_finalize(statement);
    sqlite3_close(db);
  }
  fs::remove_all(folder);
}
BENCHMARK(SqliteOpenPrepareClose)->Name("SQLite/OpenPrepareClose")->Unit(benchmark::kMicrosecond);

// state.range(0): 1 all tables, 0 T0 alone; range(1): 1 flushed.
void Transaction(benchmark::State& state) {
  const fs::path folder = BenchFolder("txn");
  {
    Engine engine(folder, true);
    TQLXLocalDatabaseManager& db = engine.Db();
    db.Open(1);
    {
      Inserter inserter(db);
      TQLXStringsList one;
      one.Add("T0");
      // A null list stands for all the tables. The insert goes to T0 either way, so the One and
      // All runs differ in the tables named and not in the rows written.
      const TQLXStringsList* names = state.range(0) ? nullptr : &one;
      const bool flush = state.range(1) != 0;
      Int32 n = 0;
      for (auto _ : state) {
        db.StartTransaction(names, LOCK_NO_TIME_LIMIT);
        inserter.Insert(++n);
        db.Commit(flush, false);
      }
    }
    db.Close(false);
  }
  fs::remove_all(folder);
}
BENCHMARK(Transaction)->Name("Database/TxnOneNoFlush")->Args({0, 0})->Unit(benchmark::kMicrosecond);
BENCHMARK(Transaction)->Name("Database/TxnAllNoFlush")->Args({1, 0})->Unit(benchmark::kMicrosecond);
BENCHMARK(Transaction)->Name("Database/TxnOneFlush")->Args({0, 1})->Unit(benchmark::kMicrosecond);
BENCHMARK(Transaction)->Name("Database/TxnAllFlush")->Args({1, 1})->Unit(benchmark::kMicrosecond);

sqlite3* OpenSqlite(const std::string& path, bool fullSync) {
  sqlite3* db = nullptr;
  Check(sqlite3_open(path.c_str(), &db), db);
  // WAL mode is stored in the file, but synchronous belongs to the connection, so each process has
  // to set it for itself.
  const std::string pragmas = std::string("PRAGMA journal_mode=WAL; PRAGMA synchronous=") +
                              (fullSync ? "FULL;" : "OFF;");
  Check(sqlite3_exec(db, pragmas.c_str(), nullptr, nullptr, nullptr), db);
  // Waits up to 10 seconds for the other process's lock; without it a busy database would fail at
  // once.
  sqlite3_busy_timeout(db, 10000);
  return db;
}

// One BEGIN IMMEDIATE / INSERT / COMMIT; the microseconds BEGIN waited.
double SqliteTransaction(sqlite3* db, sqlite3_stmt* insert, sqlite3_int64 n) {
  // BEGIN IMMEDIATE takes the write lock at once, so the wait for the other process falls inside
  // this measurement. A plain BEGIN would put it off until the INSERT.
  const Clock::time_point start = Clock::now();
  Check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db);
  const double waited = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  sqlite3_bind_int64(insert, 1, n);
  Check(sqlite3_step(insert), db);
  // A statement that has been stepped must be reset before the next call can bind to it.
  sqlite3_reset(insert);
  Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
  return waited;
}

void SqliteTxn(benchmark::State& state) {
  const fs::path folder = BenchFolder("sqlite_txn");
  const std::string path = (folder / "peer.db").string();
  sqlite3* db = OpenSqlite(path, state.range(0) != 0);
  Check(sqlite3_exec(db, SqliteSchema().c_str(), nullptr, nullptr, nullptr), db);
  sqlite3_stmt* insert = nullptr;
  // The id is left out, so SQLite assigns it.
  Check(sqlite3_prepare_v2(db, "INSERT INTO t0(n) VALUES (?)", -1, &insert, nullptr), db);
  sqlite3_int64 n = 0;
  for (auto _ : state) SqliteTransaction(db, insert, ++n);
  sqlite3_finalize(insert);
  sqlite3_close(db);
  fs::remove_all(folder);
}
BENCHMARK(SqliteTxn)->Name("SQLite/TxnNoSync")->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(SqliteTxn)->Name("SQLite/TxnFullSync")->Arg(1)->Unit(benchmark::kMicrosecond);

// Transactions per process in one iteration.
constexpr int kRounds = 500;

// The other process: "run" runs kRounds transactions and answers "OK".
std::unique_ptr<testing::ChildProcess> StartPeer(const fs::path& folder, bool sqlite) {
  // The folder and flag are captured by copy, as the handler runs after StartPeer has returned.
  return std::make_unique<testing::ChildProcess>([folder, sqlite](const std::string& command) {
    if (command != "run") return std::string("ERR");
    if (sqlite) {
      sqlite3* db = OpenSqlite((folder / "peer.db").string(), false);
      sqlite3_stmt* insert = nullptr;
      Check(sqlite3_prepare_v2(db, "INSERT INTO t0(n) VALUES (?)", -1, &insert, nullptr), db);
      for (int i = 0; i < kRounds; ++i) SqliteTransaction(db, insert, i);
      sqlite3_finalize(insert);
      sqlite3_close(db);
    } else {
      // Starting the engine, logging in and opening D happen on every "run", so they count in the
      // parent's timed iteration; the SQLite branch likewise opens its connection each time.
      Engine engine(folder, false);
      TQLXLocalDatabaseManager& db = engine.Db();
      db.Open(1);
      Inserter inserter(db);
      TQLXStringsList one;
      one.Add("T0");
      for (int i = 0; i < kRounds; ++i) {
        db.StartTransaction(&one, LOCK_NO_TIME_LIMIT);
        inserter.Insert(i);
        db.Commit(false, false);
      }
    }
    return std::string("OK");
  });
}

void TwoProcesses(benchmark::State& state) {
  const bool sqlite = state.range(0) != 0;
  const fs::path folder = BenchFolder(sqlite ? "sqlite_two" : "two");
  double longest = 0;
  {
    // Forked before this process opens anything.
    std::unique_ptr<testing::ChildProcess> peer = StartPeer(folder, sqlite);
    std::unique_ptr<Engine> engine;
    sqlite3* lite = nullptr;
    sqlite3_stmt* insert = nullptr;
    TQLXLocalDatabaseManager* db = nullptr;
    std::unique_ptr<Inserter> inserter;
    if (sqlite) {
      // The tables are made here, before the first "run" is sent, because the peer only opens what
      // exists.
      lite = OpenSqlite((folder / "peer.db").string(), false);
      Check(sqlite3_exec(lite, SqliteSchema().c_str(), nullptr, nullptr, nullptr), lite);
      Check(sqlite3_prepare_v2(lite, "INSERT INTO t0(n) VALUES (?)", -1, &insert, nullptr), lite);
    } else {
      engine = std::make_unique<Engine>(folder, true);
      db = &engine->Db();
      db->Open(1);
      inserter = std::make_unique<Inserter>(*db);
    }
    TQLXStringsList one;
    one.Add("T0");
    for (auto _ : state) {
      // The peer starts its transactions while this process goes through its own, so the two
      // compete for T0.
      peer->Send("run");
      for (int i = 0; i < kRounds; ++i) {
        if (sqlite) {
          longest = std::max(longest, SqliteTransaction(lite, insert, i));
          continue;
        }
        const Clock::time_point start = Clock::now();
        db->StartTransaction(&one, LOCK_NO_TIME_LIMIT);
        longest = std::max(
            longest, std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        inserter->Insert(i);
        db->Commit(false, false);
      }
      // Waiting for the answer makes the iteration last until both processes are done.
      if (peer->Receive() != "OK") state.SkipWithError("the other process failed");
    }
    // With 3 iterations: 3 * 2 * 500 = 3000 transactions.
    state.SetItemsProcessed(state.iterations() * 2 * kRounds);
    state.counters["MaxWaitUs"] = longest;
    // The inserter closes its table manager before the database is closed, and the statement is
    // finalized before its connection. The pointers of the engine not measured are still null and
    // are skipped.
    inserter.reset();
    if (db) db->Close(false);
    if (insert) sqlite3_finalize(insert);
    if (lite) sqlite3_close(lite);
  }
  fs::remove_all(folder);
}
// A fixed iteration count keeps the library from calling the function again to find one, which
// would fork and build the tables each time.
BENCHMARK(TwoProcesses)->Name("Database/TwoProcesses")->Arg(0)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(TwoProcesses)->Name("SQLite/TwoProcesses")->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
