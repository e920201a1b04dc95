// Rows read, found and edited through a local cursor, next to SQLite doing
// the same on a file database in the same run: a table of a million rows
// (N the primary key, G a secondary index whose order is a permutation of
// N's, S text, V the value summed or changed).
//   ReadAll/Natural   every row in row order     vs SELECT * (rowid order)
//   ReadAll/Index     every row in G's order     vs SELECT * ... ORDER BY g
//   FindByKey         10^5 keys of N at random   vs a prepared point SELECT
//   Edit/Pessimistic, Edit/Optimistic
//                     10^4 edits: read with lock, change V, post
//                                                vs UPDATE ... WHERE n = ?,
//                                                   autocommit, synchronous=OFF
// Counters: the sum of V read (which must agree between the engines). Each
// benchmark makes one untimed pass first, so both engines work from their
// filled caches.
//
// Both engines get the same cache memory, QLX_BENCH_CACHE_MB (default 96,
// enough for either to keep the whole table and its indexes): SQLite's page
// cache, and the table's row buffers (two thirds) and index buffers (one
// third) here.
//
// With QLX_BENCH_PROBE set to one of natural, index, find, pessimistic or
// optimistic the program instead runs that operation 1,000 times on a table
// of QLX_BENCH_ROWS rows (default 20,000; QLX_BENCH_PROBE_COUNT times, the
// walks starting again at the end) between two marker writes of
// "probe-begin" and "probe-end" to standard error, after a first round that
// fills the caches: under strace -f the
// system calls between them are the operations' own; under perf most of the
// time is theirs.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "child_process.h"
#include "db_peer.h"
#include "qlxindexedcursor.h"
#include "qlxlocalexec.h"

namespace {

using namespace qlx;
using qlx::testing::DbPeer;
using table_test::TableTree;

constexpr Int32 kN = 1;
constexpr Int32 kG = 2;
constexpr Int32 kS = 3;
constexpr Int32 kV = 4;
constexpr int kFinds = 100000;
constexpr int kEdits = 10000;

int RowCount() {
  static const int rows = [] {
    const char* text = std::getenv("QLX_BENCH_ROWS");
    if (text != nullptr) return std::atoi(text);
    return std::getenv("QLX_BENCH_PROBE") != nullptr ? 20000 : 1000000;
  }();
  return rows;
}

Int64 CacheBytes() {
  const char* text = std::getenv("QLX_BENCH_CACHE_MB");
  return Int64{text != nullptr ? std::atoi(text) : 96} * 1024 * 1024;
}

// A permutation of 1..rows (7919 is prime and divides no row count used).
Int32 GOf(Int32 n) { return static_cast<Int32>(static_cast<Int64>(n) * 7919 % RowCount()) + 1; }

std::vector<Int32> RandomKeys(int count, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<Int32> pick(1, RowCount());
  std::vector<Int32> keys(static_cast<std::size_t>(count));
  for (Int32& key : keys) key = pick(random);
  return keys;
}

struct CursorDeleter {
  TQLXLocalDatabaseManager* db;
  void operator()(TQLXCursor* cursor) const {
    db->FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
  }
};
using CursorPtr = std::unique_ptr<TQLXCursor, CursorDeleter>;

// The Quillbase side: a session, database "D" on disk, table "B".
struct TQuill {
  TQuill() {
    peer.AddDatabase("D", "D");
    Db().Open(1);
    DbPeer::AddTable(Db(), "B", [](TQLXBaseTable& table) {
      TableTree::AddColumn(table, {"N", DT_INTEGER});
      TableTree::AddColumn(table, {"G", DT_INTEGER});
      TableTree::AddColumn(table, {"S", DT_CHAR, ST_NONE, 16});
      TableTree::AddColumn(table, {"V", DT_INTEGER});
      TableTree::AddKey(table, CONSTRAINT_TYPE_PRIMARY_KEY, "PK_B", {"N"});
      TableTree::AddIndex(table, "IX_G", {"G"});
      table.SetMaxRowBufferSize(static_cast<Int32>(CacheBytes() * 2 / 3));
      table.SetMaxIndexBufferSize(static_cast<Int32>(CacheBytes() / 3));
    });
    CursorPtr cursor = Open(false);
    std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
    auto& local = static_cast<TQLXLocalCursor&>(*cursor);
    for (Int32 n = 1; n <= RowCount(); ++n) {
      if (n % 10000 == 1) local.BeginBulkChange();
      cursor->InitializeRow(*row);
      row->Values().Value(kN).SetAsInteger(n);
      row->Values().Value(kG).SetAsInteger(GOf(n));
      row->Values().Value(kS).SetAsString("row " + std::to_string(n));
      row->Values().Value(kV).SetAsInteger(n % 1000);
      cursor->InsertRow(*row);
      if (n % 10000 == 0 || n == RowCount()) local.CommitBulkChange();
    }
  }
  TQLXLocalDatabaseManager& Db() { return peer.Db(); }
  CursorPtr Open(bool indexed) {
    TQLXCursor* cursor =
        indexed ? Db().OpenTable("", "B", false, false) : Db().OpenTableCursor("", "B", false);
    return CursorPtr(cursor, CursorDeleter{&Db()});
  }

  TQLXSessionExecFactory* before = RegisterLocalSessionExec();
  qlx::testing::TempFolder folder;
  DbPeer peer{folder.Path()};
};

TQuill& Quill() {
  static TQuill quill;
  return quill;
}

// The SQLite side: the same rows in a file of the same folder.
struct TLite {
  TLite() {
    const std::string name = Quill().folder / "lite.db";
    sqlite3_open(name.c_str(), &db);
    Exec("PRAGMA synchronous=OFF");
    Exec(("PRAGMA cache_size=-" + std::to_string(CacheBytes() / 1024)).c_str());
    Exec("CREATE TABLE b (n INTEGER PRIMARY KEY, g INTEGER, s TEXT, v INTEGER)");
    Exec("CREATE INDEX ix_g ON b(g)");
    Exec("BEGIN");
    sqlite3_stmt* insert = Prepare("INSERT INTO b VALUES (?, ?, ?, ?)");
    for (Int32 n = 1; n <= RowCount(); ++n) {
      const std::string s = "row " + std::to_string(n);
      sqlite3_bind_int(insert, 1, n);
      sqlite3_bind_int(insert, 2, GOf(n));
      sqlite3_bind_text(insert, 3, s.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 4, n % 1000);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec("COMMIT");
  }
  ~TLite() { sqlite3_close(db); }
  void Exec(const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    return statement;
  }
  sqlite3* db = nullptr;
};

TLite& Lite() {
  static TLite lite;
  return lite;
}

// ---------------------------------------------------------------------------
// The operations

Int64 ReadAll(TQLXCursor& cursor, TQLXCursorRow& row) {
  Int64 sum = 0;
  cursor.FirstRow();
  if (cursor.GetRowNumber() == 0) return sum;
  for (;;) {
    cursor.ReadCurrentRow(row);
    sum += row.Values().Value(kV).GetAsInteger();
    cursor.Next();
    if (cursor.IsEOF()) return sum;
  }
}

Int64 FindKeys(TQLXCursor& cursor, TQLXCursorRow& row, TQLXKeyValues& key,
               const std::vector<Int32>& keys) {
  Int64 sum = 0;
  for (const Int32 n : keys) {
    key[0].SetAsInteger(n);
    if (!cursor.FindRowByKey(key, false, false)) continue;
    cursor.ReadCurrentRow(row);
    sum += row.Values().Value(kV).GetAsInteger();
  }
  return sum;
}

// One edit: to the row, read it with lock, add 1 to V, post.
void Edit(TQLXCursor& cursor, TQLXCursorRow& row, TQLXKeyValues& key, Int32 n) {
  key[0].SetAsInteger(n);
  cursor.FindRowByKey(key, false, false);
  cursor.GetCurrentRow(row, false);
  cursor.GetCurrentRow(row, true);
  TQLXRowValue& v = row.Values().Value(kV);
  v.SetAsInteger(v.GetAsInteger() + 1);
  cursor.UpdateRow(row);
}

void SetProtocol(bool optimistic) {
  Quill().peer.session->SetRecordLockProtocol(optimistic ? RECORD_LOCK_OPTIMISTIC
                                                         : RECORD_LOCK_PESSIMISTIC);
}

// ---------------------------------------------------------------------------
// Benchmarks

void BM_ReadAll_Natural_Quillbase(benchmark::State& state) {
  CursorPtr cursor = Quill().Open(false);
  std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
  Int64 sum = ReadAll(*cursor, *row);  // the caches filled, as for SQLite
  for (auto _ : state) sum = ReadAll(*cursor, *row);
  state.counters["sum"] = static_cast<double>(sum);
  state.SetItemsProcessed(state.iterations() * RowCount());
}

void BM_ReadAll_Index_Quillbase(benchmark::State& state) {
  CursorPtr cursor = Quill().Open(true);
  cursor->SetActiveIndexName("IX_G");
  std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
  Int64 sum = ReadAll(*cursor, *row);  // the caches filled, as for SQLite
  for (auto _ : state) sum = ReadAll(*cursor, *row);
  state.counters["sum"] = static_cast<double>(sum);
  state.SetItemsProcessed(state.iterations() * RowCount());
}

Int64 StepAll(sqlite3_stmt* query) {
  Int64 sum = 0;
  while (sqlite3_step(query) == SQLITE_ROW) sum += sqlite3_column_int(query, 3);
  sqlite3_reset(query);
  return sum;
}

void BM_ReadAll_Natural_SQLite(benchmark::State& state) {
  sqlite3_stmt* query = Lite().Prepare("SELECT * FROM b");
  Int64 sum = StepAll(query);  // the cache filled
  for (auto _ : state) sum = StepAll(query);
  sqlite3_finalize(query);
  state.counters["sum"] = static_cast<double>(sum);
  state.SetItemsProcessed(state.iterations() * RowCount());
}

void BM_ReadAll_Index_SQLite(benchmark::State& state) {
  sqlite3_stmt* query = Lite().Prepare("SELECT * FROM b ORDER BY g");
  Int64 sum = StepAll(query);  // the cache filled
  for (auto _ : state) sum = StepAll(query);
  sqlite3_finalize(query);
  state.counters["sum"] = static_cast<double>(sum);
  state.SetItemsProcessed(state.iterations() * RowCount());
}

void BM_FindByKey_Quillbase(benchmark::State& state) {
  const std::vector<Int32> keys = RandomKeys(kFinds, 1);
  CursorPtr cursor = Quill().Open(true);
  std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
  auto key = TQLXContainedCursorKeyValues::Create(*cursor);
  Int64 sum = FindKeys(*cursor, *row, *key, keys);
  for (auto _ : state) sum = FindKeys(*cursor, *row, *key, keys);
  state.counters["sum"] = static_cast<double>(sum);
  state.SetItemsProcessed(state.iterations() * kFinds);
}

void BM_FindByKey_SQLite(benchmark::State& state) {
  const std::vector<Int32> keys = RandomKeys(kFinds, 1);
  sqlite3_stmt* query = Lite().Prepare("SELECT * FROM b WHERE n = ?");
  const auto findAll = [&] {
    Int64 found = 0;
    for (const Int32 n : keys) {
      sqlite3_bind_int(query, 1, n);
      if (sqlite3_step(query) == SQLITE_ROW) found += sqlite3_column_int(query, 3);
      sqlite3_reset(query);
    }
    return found;
  };
  Int64 sum = findAll();
  for (auto _ : state) sum = findAll();
  sqlite3_finalize(query);
  state.counters["sum"] = static_cast<double>(sum);
  state.SetItemsProcessed(state.iterations() * kFinds);
}

void EditQuillbase(benchmark::State& state, bool optimistic) {
  const std::vector<Int32> keys = RandomKeys(kEdits, 2);
  SetProtocol(optimistic);
  CursorPtr cursor = Quill().Open(true);
  std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
  auto key = TQLXContainedCursorKeyValues::Create(*cursor);
  for (const Int32 n : keys) Edit(*cursor, *row, *key, n);
  for (auto _ : state) {
    for (const Int32 n : keys) Edit(*cursor, *row, *key, n);
  }
  SetProtocol(false);
  state.SetItemsProcessed(state.iterations() * kEdits);
}

void BM_Edit_Pessimistic_Quillbase(benchmark::State& state) { EditQuillbase(state, false); }
void BM_Edit_Optimistic_Quillbase(benchmark::State& state) { EditQuillbase(state, true); }

void BM_Edit_SQLite(benchmark::State& state) {
  const std::vector<Int32> keys = RandomKeys(kEdits, 2);
  sqlite3_stmt* update = Lite().Prepare("UPDATE b SET v = v + 1 WHERE n = ?");
  const auto updateAll = [&] {
    for (const Int32 n : keys) {
      sqlite3_bind_int(update, 1, n);
      sqlite3_step(update);
      sqlite3_reset(update);
    }
  };
  updateAll();
  for (auto _ : state) updateAll();
  sqlite3_finalize(update);
  state.SetItemsProcessed(state.iterations() * kEdits);
}

// ---------------------------------------------------------------------------
// The system-call probe

void Marker(const char* text) {
  const ssize_t written = write(2, text, std::strlen(text));
  (void)written;
}

int Probe(const std::string& what) {
  const char* count = std::getenv("QLX_BENCH_PROBE_COUNT");
  const int kOperations = count != nullptr ? std::atoi(count) : 1000;
  const bool indexed = what != "natural";
  CursorPtr cursor = Quill().Open(indexed);
  if (what == "index") cursor->SetActiveIndexName("IX_G");
  std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
  auto key = TQLXContainedCursorKeyValues::Create(*cursor);
  const std::vector<Int32> keys = RandomKeys(kOperations, 3);
  SetProtocol(what == "optimistic");
  const auto operate = [&](int i) {
    if (what == "natural" || what == "index") {
      cursor->Next();
      if (cursor->IsEOF()) cursor->FirstRow();
      cursor->ReadCurrentRow(*row);
    } else if (what == "find") {
      (*key)[0].SetAsInteger(keys[static_cast<std::size_t>(i)]);
      cursor->FindRowByKey(*key, false, false);
      cursor->ReadCurrentRow(*row);
    } else {
      Edit(*cursor, *row, *key, keys[static_cast<std::size_t>(i)]);
    }
  };
  // A first round fills the caches, as the benchmarks' untimed pass does.
  std::chrono::steady_clock::time_point start;
  for (int round = 0; round < 2; ++round) {
    cursor->FirstRow();
    if (round == 1) {
      Marker("probe-begin\n");
      start = std::chrono::steady_clock::now();
    }
    for (int i = 0; i < kOperations; ++i) operate(i);
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  Marker("probe-end\n");
  const std::string line =
      std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() /
                     kOperations) +
      " ns per operation\n";
  Marker(line.c_str());
  return 0;
}

}  // namespace

BENCHMARK(BM_ReadAll_Natural_Quillbase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAll_Natural_SQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAll_Index_Quillbase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAll_Index_SQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindByKey_Quillbase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindByKey_SQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Edit_Pessimistic_Quillbase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Edit_Optimistic_Quillbase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Edit_SQLite)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (const char* probe = std::getenv("QLX_BENCH_PROBE")) return Probe(probe);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
