// A program's round trip to a database: connect, log in, open a database of
// ten tables, start and commit a transaction over all of them, disconnect.
//   Components:     through the session and database components;
//   SessionManager: the same steps on the engine's session manager directly
//                   (the components' overhead is the difference);
//   SQLite:         sqlite3_open_v2 on a file of ten tables, a first
//                   statement, BEGIN and COMMIT, sqlite3_close.
// The configuration and the database are on disk in a temporary folder; the
// engine runs across iterations (a program starts it once).
#include <benchmark/benchmark.h>
#ifdef QLX_HAVE_SQLITE
#include <sqlite3.h>
#endif

#include <filesystem>
#include <memory>
#include <string>

#include "bench_component_db.h"
#include "child_process.h"
#include "qlxconfig.h"
#include "qlxdbcontainer.h"
#include "qlxdbmgr.h"
#include "qlxlocalentry.h"
#include "qlxlocalsession.h"
#include "quillbase.h"

namespace {

using namespace quillbase;

constexpr char kAdminPassword[] = "WrenHollow";
constexpr int kTables = 10;

struct Setup {
  qlx::testing::TempFolder folder;
  std::unique_ptr<TQLXRuntime> runtime;
};

Setup* g_setup = nullptr;

void MakeConfiguration(Setup& setup) {
  bench_components::ListBenchDatabase(setup.folder.Path(), kAdminPassword);
  TQLXSession& session = *DefaultSession();
  TQLXDatabase& database = session.OpenDatabase("Bench");
  for (int i = 0; i < kTables; ++i)
    database.Execute("CREATE TABLE T" + std::to_string(i) + " (Id INTEGER, Name VARCHAR(20))");
  session.Close();
}

void BM_Components(benchmark::State& state) {
  TQLXSession session;
  session.SetSessionName("Bench");
  session.SetLoginUser("Administrator");
  session.SetLoginPassword(kAdminPassword);
  session.SetKeepConnections(false);
  for (auto _ : state) {
    session.Open();
    TQLXDatabase& database = session.OpenDatabase("Bench");
    database.StartTransaction();
    database.Commit();
    session.CloseDatabase(database);
    session.Close();
  }
}
BENCHMARK(BM_Components)->Unit(benchmark::kMicrosecond);

void BM_SessionManager(benchmark::State& state) {
  qlx::TQLXEngineManager& engine = *DefaultEngine()->GetEngineManager();
  for (auto _ : state) {
    std::unique_ptr<qlx::TQLXSessionManager> session = qlx::CreateLocalSession(engine);
    session->Connect("host:1", "Bench", "");
    session->Login("Administrator", kAdminPassword);
    qlx::TQLXDatabaseManager* database = session->OpenDatabase("Bench", 1);
    database->StartTransaction(nullptr, -1);
    database->Commit(false, false);
    session->CloseDatabase(database);
    session->Logout();
    session->Disconnect();
  }
}
BENCHMARK(BM_SessionManager)->Unit(benchmark::kMicrosecond);

#ifdef QLX_HAVE_SQLITE
void Exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
}

void BM_SQLite(benchmark::State& state) {
  const std::string path = g_setup->folder / "bench.sqlite";
  {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    for (int i = 0; i < kTables; ++i)
      Exec(db, ("CREATE TABLE IF NOT EXISTS T" + std::to_string(i) +
                " (Id INTEGER, Name VARCHAR(20))").c_str());
    sqlite3_close(db);
  }
  for (auto _ : state) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
      std::abort();
    // The first statement reads the schema.
    Exec(db, "SELECT count(*) FROM T0");
    // A write transaction over every table, as the engine's locks all.
    Exec(db, "BEGIN IMMEDIATE");
    Exec(db, "COMMIT");
    sqlite3_close(db);
  }
}
BENCHMARK(BM_SQLite)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

int main(int argc, char** argv) {
  Setup setup;
  setup.runtime = std::make_unique<TQLXRuntime>();
  g_setup = &setup;
  MakeConfiguration(setup);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  setup.runtime.reset();
  return 0;
}
