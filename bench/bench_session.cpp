// The local session on disk, against SQLite in the same run:
//   Session/ConnectLoginCycle: Connect + Login + Logout + Disconnect of one
//     session on a configuration of 100 users and 50 databases (start-up,
//     the configuration's lock, configuration and log files opened, the
//     file read and deciphered, the password checked, the user locked, two
//     log events written, everything closed and freed);
//   SQLite/OpenPrepareClose: sqlite3_open_v2 of a 100-table database,
//     prepare and step of a one-row SELECT, close.
//   Session/LogError: one failing operation logged (an engine exception
//     turned into an Error event in the circular log file);
//   SQLite/AutocommitInsert: one INSERT of the same fields into a log table,
//     in autocommit, WAL journal, synchronous=OFF.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "qlxauth.h"
#include "qlxcompiler.h"
#include "qlxconfig.h"
#include "qlxerror.h"
#include "qlxlocalsession.h"
#include "qlxos.h"

namespace {

using namespace qlx;
namespace fs = std::filesystem;

// Users are named Clerk0 to Clerk99, and the benchmarks log in as Clerk50 and Clerk7, so this must
// stay above 50.
constexpr int kUsers = 100;
constexpr int kDatabases = 50;
// Tables run from t0 to t99; the one-row SELECT reads t50, so this too must stay above 50.
constexpr int kTables = 100;

// The process id in the name keeps concurrent runs apart, and the first remove_all clears what an
// earlier process with the same id left behind. The caller removes the folder when done.
fs::path BenchFolder(const std::string& name) {
  const fs::path folder = fs::temp_directory_path() /
                          ("qlx_bench_session_" + name + "_" +
                           std::to_string(platform::ProcessId()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// An engine over a configuration folder that holds the users and databases.
struct Configuration {
  // Sets the configuration path before the engine starts, then fills the configuration through a
  // temporary session that is destroyed when the constructor returns, so it does not exist during
  // the timed loops.
  explicit Configuration(const fs::path& folder) {
    engine.Settings().SetConfigPath(folder.string());
    engine.Start();
    std::unique_ptr<TQLXLocalSessionManager> setup(NewSession());
    setup->Connect("bench:1", "Setup", "");
    TQLXConfig& root = *setup->Config();
    // One update spans all 150 additions, committed once after both loops.
    setup->ConfigManager()->BeginUpdate();
    for (int i = 0; i < kUsers; ++i) {
      // The new member is rewrapped under its real type, so an exception from a setter still frees
      // it; release hands the raw pointer to Add only once it is filled in.
      std::unique_ptr<TQLXUser> user(static_cast<TQLXUser*>(root.Users().NewMember().release()));
      user->SetName("Clerk" + std::to_string(i));
      // The password follows from the same index as the name: Clerk50 has "Pass word 50", which
      // the logins below rely on.
      user->SetPassword(TQLXSecretText("Pass word " + std::to_string(i)));
      user->SetLockNumber(root.NextUserLockNumber());
      root.Users().Add(user.release());
    }
    for (int i = 0; i < kDatabases; ++i) {
      std::unique_ptr<TQLXPrivilegedConfigObject> member =
          root.Databases().NewOwnedMember(root.SystemUser());
      // A typed view only; member keeps the ownership until the release below.
      auto* entry = static_cast<TQLXDatabaseContainer*>(member.get());
      entry->SetName("Db" + std::to_string(i));
      entry->SetPath((folder / ("db" + std::to_string(i))).string());
      member->GrantDefaultPrivileges();
      root.Databases().Add(member.release());
    }
    setup->ConfigManager()->CommitUpdate();
  }
  // The caller owns the result. It is given the address of this object's engine, so declare a
  // session after its Configuration, to be destroyed first.
  TQLXLocalSessionManager* NewSession() { return new TQLXLocalSessionManager(&engine, true, false); }

  TQLXEngineManager engine;
};

// Accepts the success codes of open, exec and prepare (OK) as well as those of step (ROW or DONE).
// The message is read from db, so call it before the connection is closed.
void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw std::runtime_error(sqlite3_errmsg(db));
}

void ConnectLoginCycle(benchmark::State& state) {
  const fs::path folder = BenchFolder("cycle");
  {
    // The inner scope ends the session first and the engine second, both before the folder is
    // deleted.
    Configuration config(folder);
    std::unique_ptr<TQLXLocalSessionManager> session(config.NewSession());
    for (auto _ : state) {
      session->Connect("bench:1", "Cycle", "");
      session->Login("Clerk50", "Pass word 50");
      session->Logout();
      session->Disconnect();
    }
  }
  fs::remove_all(folder);
}
BENCHMARK(ConnectLoginCycle)->Name("Session/ConnectLoginCycle")->Unit(benchmark::kMicrosecond);

// The database is built and closed before the loop, so each iteration opens it afresh. SQLite
// reads the schema at the first prepare rather than at open, so the 100 table definitions weigh on
// the prepare.
QLX_BEGIN_STRING_CONCAT
void SqliteOpenPrepareClose(benchmark::State& state) {
  const fs::path folder = BenchFolder("sqlite_open");
  const std::string path = (folder / "peer.db").string();
  {
    sqlite3* db = nullptr;
    Check(sqlite3_open(path.c_str(), &db), db);
    // A single transaction around the whole schema saves a commit per table.
    std::string schema = "BEGIN;";
    for (int i = 0; i < kTables; ++i) {
      const std::string t = "t" + std::to_string(i);
      schema += "CREATE TABLE " + t + "(id INTEGER PRIMARY KEY, name TEXT, qty INTEGER);";
    }
    schema += "INSERT INTO t50 VALUES (1, 'one', 1); COMMIT;";
    Check(sqlite3_exec(db, schema.c_str(), nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
  }
  for (auto _ : state) {
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE a missing file is an error instead of a new empty database.
    Check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db);
    sqlite3_stmt* statement = nullptr;
    Check(sqlite3_prepare_v2(db, "SELECT name FROM t50 WHERE id = 1", -1, &statement, nullptr),
          db);
    Check(sqlite3_step(statement), db);
    // The text belongs to the statement, so it is read before the finalize.
    benchmark::DoNotOptimize(sqlite3_column_text(statement, 0));
    // The statement goes first: sqlite3_close refuses a connection that still has one.
    sqlite3_finalize(statement);
    sqlite3_close(db);
  }
  fs::remove_all(folder);
}
QLX_END_STRING_CONCAT
BENCHMARK(SqliteOpenPrepareClose)->Name("SQLite/OpenPrepareClose")->Unit(benchmark::kMicrosecond);

// Connect, login and the building of the exception stay outside the loop; the exception is passed,
// not thrown, so no unwinding is timed.
void LogError(benchmark::State& state) {
  const fs::path folder = BenchFolder("log");
  {
    Configuration config(folder);
    std::unique_ptr<TQLXLocalSessionManager> session(config.NewSession());
    session->Connect("bench:1", "Logger", "the session that fails");
    session->Login("Clerk7", "Pass word 7");
    const EQLXException failure(1005, "Cannot lock the row 1234 of the table Stock");
    for (auto _ : state) session->LogError(failure, 210);
    state.SetItemsProcessed(state.iterations());
  }
  fs::remove_all(folder);
}
BENCHMARK(LogError)->Name("Session/LogError")->Unit(benchmark::kMicrosecond);

void SqliteAutocommitInsert(benchmark::State& state) {
  const fs::path folder = BenchFolder("sqlite_log");
  const std::string path = (folder / "log.db").string();
  sqlite3* db = nullptr;
  Check(sqlite3_open(path.c_str(), &db), db);
  // The synchronous setting belongs to the connection, so it is made on the one that does the
  // inserts.
  Check(sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;"
                     "CREATE TABLE log(category INTEGER, request INTEGER, code INTEGER,"
                     " message TEXT, stamp INTEGER, version INTEGER, build INTEGER,"
                     " edition TEXT, user TEXT, process TEXT, thread INTEGER,"
                     " session INTEGER, session_name TEXT, session_description TEXT)",
                     nullptr, nullptr, nullptr),
        db);
  sqlite3_stmt* insert = nullptr;
  // Only message and stamp are parameters; the other twelve values are literals, with request 210,
  // code 1005, user and session texts equal to those in LogError.
  Check(sqlite3_prepare_v2(db,
                           "INSERT INTO log VALUES (2, 210, 1005, ?, ?, 22400, 2, 'VCLSTD',"
                           " 'Clerk7', 'bench:1', 1, 1, 'Logger', 'the session that fails')",
                           -1, &insert, nullptr),
        db);
  const std::string message = "Cannot lock the row 1234 of the table Stock";
  sqlite3_int64 stamp = 0;
  for (auto _ : state) {
    // SQLITE_STATIC makes SQLite use the buffer without copying it, so message must outlive the
    // loop.
    sqlite3_bind_text(insert, 1, message.c_str(), static_cast<int>(message.size()),
                      SQLITE_STATIC);
    sqlite3_bind_int64(insert, 2, ++stamp);
    // No BEGIN was issued, so each step commits its own row.
    Check(sqlite3_step(insert), db);
    // Without the reset the next iteration's binds would fail with SQLITE_MISUSE.
    sqlite3_reset(insert);
  }
  state.SetItemsProcessed(state.iterations());
  sqlite3_finalize(insert);
  sqlite3_close(db);
  fs::remove_all(folder);
}
BENCHMARK(SqliteAutocommitInsert)->Name("SQLite/AutocommitInsert")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
