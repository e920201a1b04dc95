// OPTIMIZE TABLE on disk, in a temporary folder, against SQLite's VACUUM of
// the same rows in the same run.
//
// The table "B" is the one of bench_rowwrite (row id, Integer "ID" primary
// key, VarChar(30) "NAME" under the English linguistic collation with the
// index "BYNAME", Integer "QTY", VarChar(40) "NOTE"): two indexes. Before
// the timed part, n rows are written in one table transaction and every
// tenth of them deleted, so that the rewrite has something to drop; the
// files are flushed and closed.
// - Quillbase/Optimize: the whole statement in the primary key's order: the
//   work copy built, flushed to the disk, and swapped in through the intent
//   file.
// - SQLite/Vacuum: the same rows and deletes in a rowid table with a UNIQUE
//   ID and an index on NAME (rowid + two indexes, as ours), default journal
//   and synchronous=FULL, since our rebuild syncs to the disk too.
//
// Figures: rows_per_s (live rows rewritten per second), and for ours
// file_calls per live row (every counted call is one system call) and
// peak_rss_MB (the process's peak resident size during the run).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#if __has_include(<sqlite3.h>)
#include <sqlite3.h>
#define QLX_BENCH_HAS_SQLITE 1
#else
#define QLX_BENCH_HAS_SQLITE 0
#endif

#include "bench_spy_files.h"
#include "bench_table_b.h"
#include "child_process.h"
#include "fake_dbhost.h"
#include "fake_maintenance_host.h"
#include "qlxmgrregistry.h"
#include "qlxtablemaint.h"
#include "qlxtablemgr.h"
#include "table_test_support.h"

namespace {

using namespace qlx;

using bench_table_b::PeakResidentMB;
using bench_table_b::ResetPeakResident;

// Every tenth row (ids 10, 20, ...) is deleted.
bool Deleted(Int32 id) {
  return id % 10 == 0;
}
std::string NameOf(Int32 id) {
  // Names in an order unlike the keys'.
  return "name " + std::to_string((static_cast<UInt32>(id) * 2654435761u) % 1000003u);
}

class Database {
 public:
  explicit Database(Int32 count)
      : host_(tree_.catalog, &files_, folder_.Path()),
        registry_(host_),
        maintenanceHost_(host_, tree_.catalog),
        maintenance_(maintenanceHost_) {
    host_.systemUser = tree_.root.SystemUser();
    host_.tableManagers = &registry_;
    table_ = bench_table_b::AddTableB(tree_);
    registry_.GetTableManager(*table_).CreateFiles();
    Fill(count);
    registry_.CloseAll();
  }
  ~Database() { registry_.Clear(); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  Int64 Calls() const { return files_.calls; }
  bool Optimize() { return maintenance_.OptimizeTable("B", ""); }

 private:
  void Fill(Int32 count) {
    auto& manager =
        static_cast<TQLXTableManager&>(registry_.OpenManager(*table_, TQLXConfigLockType::Shared));
    std::unique_ptr<TQLXRowsetRow> buffer = manager.NewRowBuffer();
    auto values = TQLXRowValues::Create<TQLXRowsetRowValues>(manager.GetRowsFile()->CharacterSet(),
                                                             table_->Columns(), manager);
    values->SetRow(buffer.get());
    TQLXRowValues& v = *values;
    struct Stored {
      Int32 number = 0;
      Int32 version = 0;
      Int32 updateCount = 0;
    };
    std::vector<Stored> doomed;
    manager.BeginTableTransaction();
    for (Int32 id = 1; id <= count; ++id) {
      v.SetAllNull();
      v[1].SetAsInteger(id);
      v[2].SetAsString(NameOf(id));
      v[3].SetAsInteger(id % 100);
      v[4].SetAsString("note of row " + std::to_string(id));
      Stored row;
      manager.InsertRow(v, row.number, row.version, row.updateCount, false);
      if (Deleted(id)) doomed.push_back(row);
    }
    for (Stored& row : doomed) {
      manager.CheckRow(row.number, row.version, row.updateCount, false, true);
      manager.DeleteRow(manager.RowsetNavigator().CurrentValues(), row.number, row.version,
                        row.updateCount);
    }
    manager.CommitTableTransaction();
    values->SetRow(nullptr);
    manager.FlushBuffers(true);
  }

  qlx::testing::TempFolder folder_;
  table_test::CatalogTree tree_;
  bench_spy::SpyFileManager files_;
  qlx::testing::FakeDbHost host_;
  TQLXTableManagers registry_;
  qlx::testing::FakeMaintenanceHost maintenanceHost_;
  TQLXTableMaintenance maintenance_;
  TQLXBaseTable* table_ = nullptr;
};

Int32 LiveRows(Int32 count) {
  return count - count / 10;
}

void Optimize(benchmark::State& state) {
  const auto n = static_cast<Int32>(state.range(0));
  Int64 calls = 0;
  double seconds = 0;
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Database db(n);
    const Int64 before = db.Calls();
    ResetPeakResident();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    if (!db.Optimize()) throw std::runtime_error("OPTIMIZE stopped");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    calls += db.Calls() - before;
    peak = std::max(peak, PeakResidentMB());
    state.ResumeTiming();
  }
  const double rows = static_cast<double>(LiveRows(n)) * static_cast<double>(state.iterations());
  state.counters["rows_per_s"] = rows / seconds;
  state.counters["file_calls"] = static_cast<double>(calls) / rows;
  state.counters["peak_rss_MB"] = peak;
}

#if QLX_BENCH_HAS_SQLITE
class PeerDatabase {
 public:
  explicit PeerDatabase(Int32 count) {
    if (sqlite3_open((folder_ / "peer.db").c_str(), &db_) != SQLITE_OK) Fail();
    Exec("PRAGMA synchronous=FULL");
    Exec("CREATE TABLE b(id INTEGER NOT NULL UNIQUE, name TEXT, qty INTEGER, note TEXT)");
    Exec("CREATE INDEX byname ON b(name)");
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(db_, "INSERT INTO b VALUES (?, ?, ?, ?)", -1, &insert, nullptr) !=
        SQLITE_OK) {
      Fail();
    }
    Exec("BEGIN");
    for (Int32 id = 1; id <= count; ++id) {
      const std::string name = NameOf(id);
      const std::string note = "note of row " + std::to_string(id);
      sqlite3_bind_int(insert, 1, id);
      sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 3, id % 100);
      sqlite3_bind_text(insert, 4, note.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) Fail();
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec("DELETE FROM b WHERE id % 10 = 0");
    Exec("COMMIT");
  }
  ~PeerDatabase() { sqlite3_close(db_); }
  PeerDatabase(const PeerDatabase&) = delete;
  PeerDatabase& operator=(const PeerDatabase&) = delete;

  void Exec(const std::string& sql) {
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) Fail();
  }

 private:
  [[noreturn]] void Fail() { throw std::runtime_error(db_ ? sqlite3_errmsg(db_) : "sqlite3_open"); }

  qlx::testing::TempFolder folder_;
  sqlite3* db_ = nullptr;
};

void PeerVacuum(benchmark::State& state) {
  const auto n = static_cast<Int32>(state.range(0));
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    PeerDatabase db(n);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    db.Exec("VACUUM");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["rows_per_s"] =
      static_cast<double>(LiveRows(n)) * static_cast<double>(state.iterations()) / seconds;
}
#endif

}  // namespace

BENCHMARK(Optimize)
    ->Name("Quillbase/Optimize")
    ->Arg(100000)
    ->Arg(1000000)
    ->ArgName("rows")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
#if QLX_BENCH_HAS_SQLITE
BENCHMARK(PeerVacuum)
    ->Name("SQLite/Vacuum")
    ->Arg(100000)
    ->Arg(1000000)
    ->ArgName("rows")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
#endif

BENCHMARK_MAIN();
