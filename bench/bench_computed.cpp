// Reading rows whose computed column is Qty * UnitCost through table storage
// and the session's evaluator, next to SQLite reading a VIRTUAL generated
// column of the same expression from an in-memory table. Both sum the
// column over every row (counter: the sum, which must agree).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "items_table.h"
#include "qlxlocalexec.h"

namespace {

using namespace qlx;
using namespace qlx::testing::items_table;

constexpr int kRows = 1000000;

// Both sides take their rows from these two functions, which is what lets the sums agree.
// Quantities run from 1 to 97 and costs from 1.00 to 10.99: row 100 has quantity 4 and cost 200
// hundredths, so its total is 8.00.
Int32 QtyOf(int i) { return 1 + i % 97; }
Int64 CostOf(int i) { return 100 + i % 1000; }  // hundredths

// The table both engine benchmarks read. Members are initialised in the order they are declared:
// the evaluator is registered and the folder made before the peer that uses the folder's path, and
// the constructor's body fills the table last. Destruction runs the other way, so the peer goes
// before its folder.
struct TItems {
  TItems() {
    peer.AddDatabase("D", "D", true);
    TQLXLocalDatabaseManager& db = peer.Db();
    db.Open(1);
    qlx::testing::AddItemsTable(db);
    manager = &qlx::testing::DbPeer::OpenManager(db, "Items");
    // One buffer serves all the inserts; the value object writes into whichever buffer SetRow gave
    // it.
    std::unique_ptr<TQLXRowsetRow> buffer = manager->NewRowBuffer();
    auto row = TQLXRowValues::Create<TQLXRowsetRowValues>(
        manager->GetRowsFile()->CharacterSet(), manager->Table().Columns(), *manager);
    row->SetRow(buffer.get());
    for (int i = 0; i < kRows; ++i) {
      // Clears what the previous row left in the shared buffer. Only quantity and cost are then
      // set, never the computed column. The factor 100 turns hundredths into ten-thousandths: 1.00
      // is 100 from CostOf and 10,000 as the decimal.
      row->SetAllNull();
      (*row)[kQty].SetAsInteger(QtyOf(i));
      (*row)[kUnitCost].SetAsDecimal(CostOf(i) * 100);
      Int32 number = 0, version = 0, updateCount = 0;
      manager->InsertRow(*row, number, version, updateCount, false);
      // InsertRow hands back the row's number, which the benchmark by row number later uses to
      // find the row.
      numbers.push_back(number);
    }
    row->SetRow(nullptr);
  }
  TQLXSessionExecFactory* before = RegisterLocalSessionExec();
  qlx::testing::TempFolder folder;
  qlx::testing::DbPeer peer{folder.Path(), true};
  TQLXTableManager* manager = nullptr;
  std::vector<Int32> numbers;
};

TItems& Items() {
  // Filled on the first call. The benchmarks make that call before their timed loops, so the
  // million inserts are not measured.
  static TItems items;
  return items;
}

// A table scan: the navigator's forward moves, which read ahead, as a
// cursor's First and Next do.
void BM_ComputedColumn_Quillbase(benchmark::State& state) {
  TQLXTableManager& manager = *Items().manager;
  TQLXRowsetNavigator& rows = manager.RowsetNavigator();
  // Declared outside the loop so that the last pass's sum is still there for the counter; each
  // pass starts again from zero.
  double sum = 0;
  Int64 count = 0;
  for (auto _ : state) {
    sum = 0;
    count = 0;
    bool aborted = false;
    // First reports whether there is a row at all. After each Next the end is tested separately,
    // and an aborted move stops the scan as well.
    for (bool more = rows.First(aborted); more && !aborted;
         rows.Next(aborted), more = !rows.IsEOF()) {
      sum += rows.CurrentValues().Value(kTotal).GetAsFloat();
      ++count;
    }
    if (aborted || count != kRows) state.SkipWithError("the scan did not read every row");
    benchmark::DoNotOptimize(sum);
  }
  state.counters["sum"] = sum;
  state.SetItemsProcessed(state.iterations() * kRows);
}

// Row by row through the table manager's positioning, which reads one block
// per row without read-ahead.
void BM_ComputedColumnByRowNumber_Quillbase(benchmark::State& state) {
  TQLXTableManager& manager = *Items().manager;
  double sum = 0;
  for (auto _ : state) {
    sum = 0;
    for (const Int32 number : Items().numbers) {
      // GotoRow moves the table manager's own navigator, so the values have to be read from it
      // before the next call.
      manager.GotoRow(number);
      sum += manager.RowsetNavigator().CurrentValues().Value(kTotal).GetAsFloat();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["sum"] = sum;
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_ComputedColumn_SQLite(benchmark::State& state) {
  // The library may call this function several times while it settles the iteration count; the
  // static handle keeps the table from being built again.
  static sqlite3* db = [] {
    sqlite3* handle = nullptr;
    sqlite3_open(":memory:", &handle);
    sqlite3_exec(handle,
                 "CREATE TABLE items (qty INTEGER, unitcost REAL, "
                 "total REAL GENERATED ALWAYS AS (qty * unitcost) VIRTUAL)",
                 nullptr, nullptr, nullptr);
    // One transaction around all the inserts spares a commit per row.
    sqlite3_exec(handle, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(handle, "INSERT INTO items (qty, unitcost) VALUES (?, ?)", -1, &insert,
                       nullptr);
    for (int i = 0; i < kRows; ++i) {
      sqlite3_bind_int(insert, 1, QtyOf(i));
      sqlite3_bind_double(insert, 2, static_cast<double>(CostOf(i)) / 100);
      sqlite3_step(insert);
      // A stepped statement must be reset before new values can be bound to it.
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
    return handle;
  }();
  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v2(db, "SELECT total FROM items", -1, &query, nullptr);
  double sum = 0;
  for (auto _ : state) {
    sum = 0;
    while (sqlite3_step(query) == SQLITE_ROW) sum += sqlite3_column_double(query, 0);
    // Returns the statement to its start, so that the next pass reads the table again.
    sqlite3_reset(query);
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_finalize(query);
  state.counters["sum"] = sum;
  state.SetItemsProcessed(state.iterations() * kRows);
}

}  // namespace

BENCHMARK(BM_ComputedColumn_Quillbase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComputedColumnByRowNumber_Quillbase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComputedColumn_SQLite)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
