// The rows file against SQLite, on disk in a temporary folder:
// - 10^6 rows of about 100 bytes appended inside one transaction and
//   committed, then a full sequential scan that reads one column of each row;
//   SQLite inserts the same rows through one prepared statement in one
//   transaction (synchronous=OFF) and scans them with SELECT.
// - Autocommit row writes: each insert is its own flush with the header
//   bracket, as a table without a transaction writes. The file operations of
//   each write are counted by a spy over the disk file manager (each one is
//   one system call: pread, pwrite, fstat, ftruncate, fdatasync, fcntl).
//
// Figures: ns_per_row for every case, file_ops_per_write for the autocommit case.
//
// A transaction keeps every row it dirties in the cache until it commits, so
// the insert case touches about 250 MB of fresh memory. Where first-touch
// page faults are slow (virtual machines: ~2 us per 300 bytes measured on the
// benchmark host) they, not the engine, dominate; the /warm cases run an
// untimed insert first and keep the freed memory in the allocator, so that
// the timed run measures the engine. SQLite's cache is bounded and spills, so
// warming changes nothing for it.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <string>

#include "child_process.h"
#include "qlxosfilemgr.h"
#include "qlxrowsetnav.h"
#include "storage_test_tools.h"
#include "table_test_support.h"

namespace {

using namespace qlx;
using qlx::testing::FakeOwner;
using qlx::testing::FakeRowsetHost;
using qlx::testing::FakeSession;
using qlx::table_test::TableTree;

constexpr Int32 kRows = 1000000;
constexpr Int32 kAutocommitRows = 2000;

// Counts the file operations that reach the system.
struct OpCounts {
  Int64 reads = 0, writes = 0, sizes = 0, resizes = 0, syncs = 0, locks = 0;
  Int64 Total() const { return reads + writes + sizes + resizes + syncs + locks; }
};

class CountingFile : public TQLXOSFile {
 public:
  CountingFile(TQLXFileManager* manager, OpCounts& counts) : TQLXOSFile(manager), c_(counts) {}
  Int64 GetSize() override {
    ++c_.sizes;
    return TQLXOSFile::GetSize();
  }
  void SetSize(Int64 size) override {
    ++c_.resizes;
    TQLXOSFile::SetSize(size);
  }
  void Flush() override {
    ++c_.syncs;
    TQLXOSFile::Flush();
  }
  Int32 Read(void* buffer, Int32 count) override {
    ++c_.reads;
    return TQLXOSFile::Read(buffer, count);
  }
  Int32 Write(const void* buffer, Int32 count) override {
    ++c_.writes;
    return TQLXOSFile::Write(buffer, count);
  }
  bool LockRange(TQLXLockRange range) override {
    ++c_.locks;
    return TQLXOSFile::LockRange(range);
  }
  bool UnlockRange(TQLXLockRange range) override {
    ++c_.locks;
    return TQLXOSFile::UnlockRange(range);
  }

 private:
  OpCounts& c_;
};

class CountingFileManager : public TQLXOSFileManager {
 public:
  CountingFileManager() : TQLXOSFileManager(nullptr) {}
  std::unique_ptr<TQLXFile> NewFile() override { return std::make_unique<CountingFile>(this, counts); }
  Int64 GetMaxRowsFileSize() const override { return 4000000000LL; }
  Int64 GetMaxFileSize() const override { return 4000000000LL; }
  OpCounts counts;
};

// A stock-item row: row id, Code VARCHAR(16), Name VARCHAR(48), Qty INTEGER,
// Price DECIMAL: 112 bytes with the row header.
struct Stock {
  explicit Stock(const std::string& folder) : owner(session, files) {
    owner.path = folder + "/";
    owner.exclusive = true;
    std::unique_ptr<TQLXBaseTable> definition = tree.NewTable("Stock");
    TableTree::AddColumn(*definition, {"Code", DT_CHAR, ST_NONE, 16});
    TableTree::AddColumn(*definition, {"Name", DT_CHAR, ST_NONE, 48});
    TableTree::AddColumn(*definition, {"Qty", DT_INTEGER});
    TableTree::AddColumn(*definition, {"Price", DT_DECIMAL});
    table = tree.Create(std::move(definition));
    owner.checksum = table->StructureChecksum();
    rows = std::make_unique<TQLXRowsetManager>(owner, *table);
    owner.manager = rows.get();
    rows->OpenOrCreate();
    nav = std::make_unique<TQLXRowsetNavigator>(*rows, host);
    buffer = rows->CreateBlockBuffer();
    source = TQLXRowValues::Create<TQLXRowsetRowValues>(rows->CharacterSet(), table->Columns(), host);
    source->SetRow(buffer.get());
  }
  ~Stock() {
    nav.reset();
    rows->Close();
  }

  void Insert(Int32 i) {
    char code[17];
    std::snprintf(code, sizeof code, "SKU-%08d", i);
    source->Value(0).SetAsInteger(rows->NextRowID());
    source->Value(1).SetAsString(code);
    source->Value(2).SetAsString("Stainless hex bolt M8 x 40, box of fifty");
    source->Value(3).SetAsInteger(i % 1000);
    source->Value(4).SetAsInteger(i % 5000);
    Int32 updateCount = 0;
    Int32 rowNumber = 0;
    nav->InsertRow(rows->NextRowVersion(), *source, updateCount, rowNumber);
  }
  Int64 Scan() {
    Int64 sum = 0;
    bool aborted = false;
    for (bool more = nav->First(aborted); more && !nav->IsEOF(); nav->Next(aborted)) {
      sum += nav->CurrentValues().Value(3).GetAsInteger();
      more = !aborted;
    }
    return sum;
  }

  FakeSession session;
  CountingFileManager files;
  FakeOwner owner;
  TableTree tree;
  TQLXBaseTable* table = nullptr;
  FakeRowsetHost host;
  std::unique_ptr<TQLXRowsetManager> rows;
  std::unique_ptr<TQLXRowsetNavigator> nav;
  std::unique_ptr<TQLXRowsetRow> buffer;
  std::unique_ptr<TQLXRowsetRowValues> source;
};

void SetRowRate(benchmark::State& state, Int64 rows) {
  state.counters["ns_per_row"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate |
                                                        benchmark::Counter::kInvert);
}

// Inserts every row in one transaction and commits.
void InsertAll(Stock& stock) {
  stock.rows->StartTransaction();
  for (Int32 i = 1; i <= kRows; ++i) stock.Insert(i);
  stock.rows->CommitTransaction(false, true);
}

// Keeps freed memory in the process for the next run.
void KeepFreedMemory() {
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
}

// range(0): 0 insert, 1 scan; range(1): 1 warm (an untimed insert first).
void BM_RowsFileInsertThenScan(benchmark::State& state) {
  const bool scan = state.range(0) == 1;
  if (state.range(1) == 1) {
    KeepFreedMemory();
    qlx::testing::TempFolder folder;
    Stock stock(folder.Path());
    InsertAll(stock);
  }
  Int64 sum = 0;
  for (auto _ : state) {
    state.PauseTiming();
    qlx::testing::TempFolder folder;
    {
      auto stock = std::make_unique<Stock>(folder.Path());
      if (scan) {
        InsertAll(*stock);
        // A cold cache, as a table opened anew would have.
        stock->rows->DropCache(false);
      }
      state.ResumeTiming();
      if (scan) sum += stock->Scan();
      else InsertAll(*stock);
      state.PauseTiming();
      stock.reset();
    }
    state.ResumeTiming();
  }
  benchmark::DoNotOptimize(sum);
  SetRowRate(state, state.iterations() * kRows);
}
BENCHMARK(BM_RowsFileInsertThenScan)
    ->ArgNames({"scan", "warm"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

void SqliteInsert(sqlite3* db) {
  Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
  sqlite3_stmt* insert = nullptr;
  Check(sqlite3_prepare_v2(db, "INSERT INTO Stock(Code, Name, Qty, Price) VALUES (?, ?, ?, ?)", -1,
                           &insert, nullptr),
        db);
  for (Int32 i = 1; i <= kRows; ++i) {
    char code[17];
    std::snprintf(code, sizeof code, "SKU-%08d", i);
    sqlite3_bind_text(insert, 1, code, -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, "Stainless hex bolt M8 x 40, box of fifty", -1, SQLITE_STATIC);
    sqlite3_bind_int(insert, 3, i % 1000);
    sqlite3_bind_int64(insert, 4, i % 5000);
    Check(sqlite3_step(insert), db);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
}

sqlite3* SqliteOpen(const std::string& folder) {
  sqlite3* db = nullptr;
  if (sqlite3_open((folder + "/stock.db").c_str(), &db) != SQLITE_OK) throw std::runtime_error("open");
  Check(sqlite3_exec(db,
                     "PRAGMA synchronous=OFF; CREATE TABLE Stock(Code TEXT, Name TEXT, Qty INTEGER, "
                     "Price INTEGER)",
                     nullptr, nullptr, nullptr),
        db);
  return db;
}

void BM_SqliteInsertThenScan(benchmark::State& state) {
  const bool scan = state.range(0) == 1;
  Int64 sum = 0;
  for (auto _ : state) {
    state.PauseTiming();
    qlx::testing::TempFolder folder;
    sqlite3* db = SqliteOpen(folder.Path());
    if (scan) {
      SqliteInsert(db);
      // A cold cache, as a database opened anew would have.
      sqlite3_close(db);
      sqlite3_open((folder.Path() + "/stock.db").c_str(), &db);
    }
    state.ResumeTiming();
    if (!scan) {
      SqliteInsert(db);
    } else {
      sqlite3_stmt* select = nullptr;
      Check(sqlite3_prepare_v2(db, "SELECT Qty FROM Stock", -1, &select, nullptr), db);
      while (sqlite3_step(select) == SQLITE_ROW) sum += sqlite3_column_int(select, 0);
      sqlite3_finalize(select);
    }
    state.PauseTiming();
    sqlite3_close(db);
    state.ResumeTiming();
  }
  benchmark::DoNotOptimize(sum);
  SetRowRate(state, state.iterations() * kRows);
}
BENCHMARK(BM_SqliteInsertThenScan)->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond);

// Autocommit: every insert flushed at once, not to disk (a durable flush adds
// the three syncs of the header bracket), in shared mode, so each write first
// asks whether another process changed the file.
void BM_RowsFileAutocommitWrite(benchmark::State& state) {
  const bool durable = state.range(0) == 1;
  double opsPerWrite = 0;
  double syncsPerWrite = 0;
  for (auto _ : state) {
    state.PauseTiming();
    qlx::testing::TempFolder folder;
    auto stock = std::make_unique<Stock>(folder.Path());
    stock->owner.exclusive = false;
    stock->rows->SetMode(TQLXTableFileMode::Shared);
    stock->files.counts = {};
    state.ResumeTiming();
    for (Int32 i = 1; i <= kAutocommitRows; ++i) {
      stock->rows->HasChanged();
      stock->Insert(i);
      stock->rows->Flush(durable);
    }
    state.PauseTiming();
    opsPerWrite = static_cast<double>(stock->files.counts.Total()) / kAutocommitRows;
    syncsPerWrite = static_cast<double>(stock->files.counts.syncs) / kAutocommitRows;
    stock.reset();
    state.ResumeTiming();
  }
  state.counters["file_ops_per_write"] = opsPerWrite;
  state.counters["syncs_per_write"] = syncsPerWrite;
  SetRowRate(state, state.iterations() * kAutocommitRows);
}
BENCHMARK(BM_RowsFileAutocommitWrite)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SqliteAutocommitWrite(benchmark::State& state) {
  const bool durable = state.range(0) == 1;
  for (auto _ : state) {
    state.PauseTiming();
    qlx::testing::TempFolder folder;
    sqlite3* db = SqliteOpen(folder.Path());
    if (durable) sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO Stock(Code, Name, Qty, Price) VALUES (?, ?, ?, ?)",
                             -1, &insert, nullptr),
          db);
    state.ResumeTiming();
    for (Int32 i = 1; i <= kAutocommitRows; ++i) {
      sqlite3_bind_text(insert, 1, "SKU", -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 2, "Stainless hex bolt M8 x 40, box of fifty", -1, SQLITE_STATIC);
      sqlite3_bind_int(insert, 3, i % 1000);
      sqlite3_bind_int64(insert, 4, i % 5000);
      Check(sqlite3_step(insert), db);
      sqlite3_reset(insert);
    }
    state.PauseTiming();
    sqlite3_finalize(insert);
    sqlite3_close(db);
    state.ResumeTiming();
  }
  SetRowRate(state, state.iterations() * kAutocommitRows);
}
BENCHMARK(BM_SqliteAutocommitWrite)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
