// The table manager's row writes on disk, in a temporary folder: a table
// "B" (row id, Integer "ID" primary key, VarChar(30) "NAME" under the English
// linguistic collation with the index "BYNAME", Integer "QTY", VarChar(40)
// "NOTE").
// - Insert/Transaction: n rows inside one table transaction, committed at the
//   end (the commit is timed).
// - Insert/Autocommit/ForceBufferFlush:0|1: every row its own write, flushed
//   to the operating system, and with ForceBufferFlush also to the disk.
// - Update/NonKey and Update/Key (ID moved past every other key), and
//   Delete (10% of the rows, in random order): autocommit and in one
//   transaction, each on a table of 100,000 rows made beforehand.
// - Update/Text: the CLOB "TEXT" of a table "B" that has one (10,000 rows
//   made beforehand, each with 1,000 characters) rewritten with 3,000 and
//   400 characters in turn, autocommit and in one transaction.
//
// Figures per row: rows_per_s, file_calls (every counted call is one system
// call, lock calls included) and, for the runs in a transaction, peak_rss_MB:
// the process's peak resident size during the run (reset before it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#if __has_include(<sqlite3.h>)
#include <sqlite3.h>
#define QLX_BENCH_HAS_SQLITE 1
#else
#define QLX_BENCH_HAS_SQLITE 0
#endif
#include <stdexcept>

#include "bench_spy_files.h"
#include "bench_table_b.h"
#include "child_process.h"
#include "fake_dbhost.h"
#include "qlxcolumn.h"
#include "qlxmgrregistry.h"
#include "qlxtablemgr.h"
#include "table_test_support.h"

namespace {

using namespace qlx;

constexpr Int32 PREPARED_ROWS = 100000;
using bench_table_b::PeakResidentMB;
using bench_table_b::ResetPeakResident;

struct StoredRow {
  Int32 number = 0;
  Int32 version = 0;
  Int32 updateCount = 0;
};

class Database {
 public:
  explicit Database(bool withText = false)
      : host_(tree_.catalog, &files_, folder_.Path()), registry_(host_), withText_(withText) {
    host_.systemUser = tree_.root.SystemUser();
    host_.tableManagers = &registry_;
    table_ = bench_table_b::AddTableB(tree_, withText);
    registry_.GetTableManager(*table_).CreateFiles();
    manager_ = &static_cast<TQLXTableManager&>(
        registry_.OpenManager(*table_, TQLXConfigLockType::Shared));
    buffer_ = manager_->NewRowBuffer();
    values_ = TQLXRowValues::Create<TQLXRowsetRowValues>(manager_->GetRowsFile()->CharacterSet(),
                                                         table_->Columns(), *manager_);
    values_->SetRow(buffer_.get());
  }
  ~Database() {
    values_->SetRow(nullptr);
    registry_.CloseAll();
    registry_.Clear();
  }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  void SetForceFlush(bool on) { host_.settings.ForceBufferFlush = on; }
  Int64 Calls() const { return files_.calls; }
  TQLXTableManager& Manager() { return *manager_; }
  std::vector<StoredRow>& Rows() { return rows_; }

  void Insert(Int32 id) {
    values_->SetAllNull();
    TQLXRowValues& v = *values_;
    v[1].SetAsInteger(id);
    // Names in an order unlike the keys', so the name index takes keys all over.
    v[2].SetAsString("name " + std::to_string((static_cast<UInt32>(id) * 2654435761u) % 1000003u));
    v[3].SetAsInteger(id % 100);
    v[4].SetAsString("note of row " + std::to_string(id));
    if (withText_) v[5].SetAsString(std::string(1000, 'a'));
    StoredRow row;
    manager_->InsertRow(v, row.number, row.version, row.updateCount, false);
    rows_.push_back(row);
  }
  // As a cursor does it: the navigator on the row, then the write.
  void Update(StoredRow& row, Int32 column, Int32 value) {
    manager_->CheckRow(row.number, row.version, row.updateCount, false, true);
    values_->Assign(manager_->RowsetNavigator().CurrentValues());
    values_->ClearModified();
    (*values_)[column].SetAsInteger(value);
    manager_->UpdateRow(*values_, row.number, row.version, row.updateCount);
  }
  void UpdateText(StoredRow& row, const std::string& text) {
    manager_->CheckRow(row.number, row.version, row.updateCount, false, true);
    values_->Assign(manager_->RowsetNavigator().CurrentValues());
    values_->ClearModified();
    (*values_)[5].SetAsString(text);
    manager_->UpdateRow(*values_, row.number, row.version, row.updateCount);
  }
  void Delete(StoredRow& row) {
    manager_->CheckRow(row.number, row.version, row.updateCount, false, true);
    manager_->DeleteRow(manager_->RowsetNavigator().CurrentValues(), row.number, row.version,
                        row.updateCount);
  }
  void Fill(Int32 count) {
    manager_->BeginTableTransaction();
    for (Int32 id = 1; id <= count; ++id) Insert(id);
    manager_->CommitTableTransaction();
  }

 private:
  qlx::testing::TempFolder folder_;
  table_test::CatalogTree tree_;
  bench_spy::SpyFileManager files_;
  qlx::testing::FakeDbHost host_;
  TQLXTableManagers registry_;
  TQLXBaseTable* table_ = nullptr;
  TQLXTableManager* manager_ = nullptr;
  std::unique_ptr<TQLXRowsetRow> buffer_;
  std::unique_ptr<TQLXRowsetRowValues> values_;
  std::vector<StoredRow> rows_;
  bool withText_ = false;
};

// Runs work (count rows) once per iteration on a fresh database that setup
// prepared, inside one transaction when inTransaction, and sets the figures.
template <typename Setup, typename Work>
void Measure(benchmark::State& state, Int32 count, bool inTransaction, Setup setup, Work work,
             bool withText = false) {
  Int64 calls = 0;
  double seconds = 0;
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Database db(withText);
    setup(db);
    const Int64 before = db.Calls();
    ResetPeakResident();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    if (inTransaction) db.Manager().BeginTableTransaction();
    work(db);
    if (inTransaction) db.Manager().CommitTableTransaction();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    calls += db.Calls() - before;
    peak = std::max(peak, PeakResidentMB());
    state.ResumeTiming();
  }
  const double rows = static_cast<double>(count) * static_cast<double>(state.iterations());
  state.counters["rows_per_s"] = rows / seconds;
  state.counters["file_calls"] = static_cast<double>(calls) / rows;
  if (inTransaction) state.counters["peak_rss_MB"] = peak;
}

void InsertTransaction(benchmark::State& state) {
  const auto n = static_cast<Int32>(state.range(0));
  Measure(state, n, true, [](Database&) {}, [n](Database& db) {
    for (Int32 id = 1; id <= n; ++id) db.Insert(id);
  });
}

void InsertAutocommit(benchmark::State& state) {
  const auto n = static_cast<Int32>(state.range(1));
  Measure(state, n, false, [&](Database& db) { db.SetForceFlush(state.range(0) != 0); },
          [n](Database& db) {
            for (Int32 id = 1; id <= n; ++id) db.Insert(id);
          });
}

// Rows of the prepared table in a random order.
std::vector<std::size_t> Shuffled(std::size_t count) {
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(27));
  return order;
}

// range(0): 1 in a transaction; range(1): rows written.
void UpdateNonKey(benchmark::State& state) {
  const auto n = static_cast<Int32>(state.range(1));
  const std::vector<std::size_t> order = Shuffled(PREPARED_ROWS);
  Measure(state, n, state.range(0) != 0, [](Database& db) { db.Fill(PREPARED_ROWS); },
          [&](Database& db) {
            for (Int32 i = 0; i < n; ++i) db.Update(db.Rows()[order[i]], 3, i);
          });
}

void UpdateKey(benchmark::State& state) {
  const auto n = static_cast<Int32>(state.range(1));
  const std::vector<std::size_t> order = Shuffled(PREPARED_ROWS);
  Measure(state, n, state.range(0) != 0, [](Database& db) { db.Fill(PREPARED_ROWS); },
          [&](Database& db) {
            for (Int32 i = 0; i < n; ++i) db.Update(db.Rows()[order[i]], 1, PREPARED_ROWS + 1 + i);
          });
}

constexpr Int32 TEXT_ROWS = 10000;

void UpdateText(benchmark::State& state) {
  const auto n = static_cast<Int32>(state.range(1));
  const std::vector<std::size_t> order = Shuffled(TEXT_ROWS);
  const std::string longer(3000, 'b');
  const std::string shorter(400, 'c');
  Measure(
      state, n, state.range(0) != 0, [](Database& db) { db.Fill(TEXT_ROWS); },
      [&](Database& db) {
        for (Int32 i = 0; i < n; ++i) {
          db.UpdateText(db.Rows()[order[static_cast<std::size_t>(i) % order.size()]],
                        i % 2 == 0 ? longer : shorter);
        }
      },
      true);
}

void DeleteTenth(benchmark::State& state) {
  const Int32 n = PREPARED_ROWS / 10;
  const std::vector<std::size_t> order = Shuffled(PREPARED_ROWS);
  Measure(state, n, state.range(0) != 0, [](Database& db) { db.Fill(PREPARED_ROWS); },
          [&](Database& db) {
            for (Int32 i = 0; i < n; ++i) db.Delete(db.Rows()[order[i]]);
          });
}

// ---------------------------------------------------------------------------
// The same work on SQLite in the same run: a file database in the temporary
// folder, write-ahead log, synchronous=OFF against ForceBufferFlush off and
// FULL against it on (in a transaction: OFF, as the table transaction flushes
// to the operating system only). The VarChar index uses SQLite's built-in
// NOCASE collation, since it has no linguistic one.
#if QLX_BENCH_HAS_SQLITE
class PeerDatabase {
 public:
  explicit PeerDatabase(const char* synchronous) {
    if (sqlite3_open((folder_ / "peer.db").c_str(), &db_) != SQLITE_OK) Fail();
    Exec("PRAGMA journal_mode=WAL");
    Exec(std::string("PRAGMA synchronous=") + synchronous);
    Exec("CREATE TABLE B(ID INTEGER PRIMARY KEY, NAME VARCHAR(30) COLLATE NOCASE, QTY INTEGER, "
         "NOTE VARCHAR(40))");
    Exec("CREATE INDEX BYNAME ON B(NAME)");
    insert_ = Prepare("INSERT INTO B VALUES (?, ?, ?, ?)");
    updateQty_ = Prepare("UPDATE B SET QTY = ? WHERE ID = ?");
    updateId_ = Prepare("UPDATE B SET ID = ? WHERE ID = ?");
    delete_ = Prepare("DELETE FROM B WHERE ID = ?");
  }
  ~PeerDatabase() {
    for (sqlite3_stmt* s : {insert_, updateQty_, updateId_, delete_}) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  void Exec(const std::string& sql) {
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) Fail();
  }
  void Insert(Int32 id) {
    const std::string name = "Name " + std::to_string(id * 7919 % 1000003);
    sqlite3_bind_int(insert_, 1, id);
    sqlite3_bind_text(insert_, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert_, 3, id % 100);
    sqlite3_bind_text(insert_, 4, "a note of some length", -1, SQLITE_STATIC);
    Step(insert_);
  }
  void UpdateQty(Int32 id, Int32 qty) {
    sqlite3_bind_int(updateQty_, 1, qty);
    sqlite3_bind_int(updateQty_, 2, id);
    Step(updateQty_);
  }
  void UpdateId(Int32 id, Int32 newId) {
    sqlite3_bind_int(updateId_, 1, newId);
    sqlite3_bind_int(updateId_, 2, id);
    Step(updateId_);
  }
  void Delete(Int32 id) {
    sqlite3_bind_int(delete_, 1, id);
    Step(delete_);
  }
  void Fill(Int32 count) {
    Exec("BEGIN");
    for (Int32 id = 1; id <= count; ++id) Insert(id);
    Exec("COMMIT");
  }

 private:
  [[noreturn]] void Fail() { throw std::runtime_error(db_ ? sqlite3_errmsg(db_) : "sqlite3_open"); }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) Fail();
    return statement;
  }
  void Step(sqlite3_stmt* statement) {
    if (sqlite3_step(statement) != SQLITE_DONE) Fail();
    sqlite3_reset(statement);
  }

  qlx::testing::TempFolder folder_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* updateQty_ = nullptr;
  sqlite3_stmt* updateId_ = nullptr;
  sqlite3_stmt* delete_ = nullptr;
};

// As Measure, on SQLite: one iteration on a fresh database.
template <typename Setup, typename Work>
void MeasurePeer(benchmark::State& state, Int32 count, bool inTransaction, bool fullSync,
                 Setup setup, Work work) {
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    PeerDatabase db(inTransaction || !fullSync ? "OFF" : "FULL");
    setup(db);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    if (inTransaction) db.Exec("BEGIN");
    work(db);
    if (inTransaction) db.Exec("COMMIT");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["rows_per_s"] =
      static_cast<double>(count) * static_cast<double>(state.iterations()) / seconds;
}

void PeerInsertTransaction(benchmark::State& state) {
  const auto n = static_cast<Int32>(state.range(0));
  MeasurePeer(state, n, true, false, [](PeerDatabase&) {}, [n](PeerDatabase& db) {
    for (Int32 id = 1; id <= n; ++id) db.Insert(id);
  });
}

void PeerInsertAutocommit(benchmark::State& state) {
  const auto n = static_cast<Int32>(state.range(1));
  MeasurePeer(state, n, false, state.range(0) != 0, [](PeerDatabase&) {}, [n](PeerDatabase& db) {
    for (Int32 id = 1; id <= n; ++id) db.Insert(id);
  });
}

void PeerUpdateNonKey(benchmark::State& state) {
  const auto n = static_cast<Int32>(state.range(1));
  const std::vector<std::size_t> order = Shuffled(PREPARED_ROWS);
  MeasurePeer(state, n, state.range(0) != 0, false,
              [](PeerDatabase& db) { db.Fill(PREPARED_ROWS); }, [&](PeerDatabase& db) {
                for (Int32 i = 0; i < n; ++i) db.UpdateQty(static_cast<Int32>(order[i]) + 1, i);
              });
}

void PeerUpdateKey(benchmark::State& state) {
  const auto n = static_cast<Int32>(state.range(1));
  const std::vector<std::size_t> order = Shuffled(PREPARED_ROWS);
  MeasurePeer(state, n, state.range(0) != 0, false,
              [](PeerDatabase& db) { db.Fill(PREPARED_ROWS); }, [&](PeerDatabase& db) {
                for (Int32 i = 0; i < n; ++i)
                  db.UpdateId(static_cast<Int32>(order[i]) + 1, PREPARED_ROWS + 1 + i);
              });
}

void PeerDeleteTenth(benchmark::State& state) {
  const Int32 n = PREPARED_ROWS / 10;
  const std::vector<std::size_t> order = Shuffled(PREPARED_ROWS);
  MeasurePeer(state, n, state.range(0) != 0, false,
              [](PeerDatabase& db) { db.Fill(PREPARED_ROWS); }, [&](PeerDatabase& db) {
                for (Int32 i = 0; i < n; ++i) db.Delete(static_cast<Int32>(order[i]) + 1);
              });
}
#endif

}  // namespace

// One iteration each: a run is long, and a second one would start from a
// different file state.
BENCHMARK(InsertTransaction)->Name("Insert/Transaction")->Arg(1000000)
    ->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(InsertAutocommit)->Name("Insert/Autocommit")->ArgNames({"ForceBufferFlush", "rows"})
    ->Args({0, 20000})->Args({1, 1000})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(UpdateNonKey)->Name("Update/NonKey")->ArgNames({"transaction", "rows"})
    ->Args({0, 20000})->Args({1, PREPARED_ROWS})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(UpdateKey)->Name("Update/Key")->ArgNames({"transaction", "rows"})
    ->Args({0, 20000})->Args({1, PREPARED_ROWS})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(DeleteTenth)->Name("Delete/TenthOfRows")->ArgNames({"transaction"})
    ->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(UpdateText)->Name("Update/Text")->ArgNames({"transaction", "rows"})
    ->Args({0, 20000})->Args({1, 20000})->Iterations(1)->Unit(benchmark::kMillisecond);
#if QLX_BENCH_HAS_SQLITE
BENCHMARK(PeerInsertTransaction)->Name("SQLite/Insert/Transaction")->Arg(1000000)
    ->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(PeerInsertAutocommit)->Name("SQLite/Insert/Autocommit")
    ->ArgNames({"synchronous_full", "rows"})->Args({0, 20000})->Args({1, 1000})->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(PeerUpdateNonKey)->Name("SQLite/Update/NonKey")->ArgNames({"transaction", "rows"})
    ->Args({0, 20000})->Args({1, PREPARED_ROWS})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(PeerUpdateKey)->Name("SQLite/Update/Key")->ArgNames({"transaction", "rows"})
    ->Args({0, 20000})->Args({1, PREPARED_ROWS})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(PeerDeleteTenth)->Name("SQLite/Delete/TenthOfRows")->ArgNames({"transaction"})
    ->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif

BENCHMARK_MAIN();
