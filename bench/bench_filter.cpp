// Filter benchmarks.
//
// Cycle: what a cursor filter costs before it reads a row: create the filter
// expression, set its text, prepare it (parse and bind against a catalog),
// prepare the filter (partial-length matches, NOT removal) and optimise it,
// for a 3-condition filter on the stock table. SQLite's nearest counterpart
// is sqlite3_prepare_v2 + sqlite3_finalize of the equivalent SELECT ... WHERE
// on an in-memory database with the same table and indexes (it also binds
// names, picks indexes and generates code).
//
// Optimiser: the three passes over one prepared 200-term condition of ANDs
// and ORs (and larger ones, to show the growth), per run and per term.
//
// Activation: a filter activated on a table of a million rows opened through
// the database manager (a cursor in primary-key order, and one in natural
// order, which keeps no key range for a very selective result), next to SQLite's
// SELECT count(*) of the same condition over the same rows in an in-memory
// table with the same index: a 10 percent range on an indexed column, the
// same range on an unindexed column (a row scan), and a 1 percent indexed
// range AND a row-scan condition. Counter: rows (both sides must agree).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "db_peer.h"
#include "fake_catalog.h"
#include "qlxcompiled.h"
#include "qlxcursor.h"
#include "qlxlocalexec.h"
#include "qlxvalidate.h"

namespace qlx {
namespace {

using testing_catalog::TFakeCatalog;
using testing_catalog::TFakeCatalogExpr;
using testing_catalog::TFakeEstimate;
using testing_catalog::TFakeTable;

constexpr TQLXParseFlags kFilterFlags = pfParameters | pfContains | pfQualifiedNames;

const char* const kFilterText = "CategoryID = 3 AND ProductCode = 'AB*' AND LotQty > 10";
const char* const kSQLiteText =
    "SELECT * FROM Stock WHERE CategoryID = 3 AND ProductCode LIKE 'AB%' AND LotQty > 10";

// The stock catalog with the estimates a filter layer would give for the
// stock table's indexes.
struct TFilterSetup {
  std::unique_ptr<TFakeCatalog> Catalog = TFakeCatalog::Stock();
  TQLXExprParser Parser;
  TQLXExprValidater Validater{true};
  TFakeTable* Stock = Catalog->Home().Default().FindTable("Stock");

  TFilterSetup() {
    Catalog->Estimate("CategoryID", TFakeEstimate{2, 400, 1600, "CategoryID", ""});
    Catalog->Estimate("ProductCode", TFakeEstimate{2, 12, 48, "ProductCode", ""});
    Catalog->Estimate("SupplierID", TFakeEstimate{2, 250, 1000, "SupplierID", ""});
    Catalog->Estimate("Description", TFakeEstimate{2, 30, 120, "Description", ""});
    Catalog->DefaultEstimate = TFakeEstimate{0, 5000, 20000, "Stock", ""};
  }

  std::unique_ptr<TFakeCatalogExpr> NewFilter() {
    auto filter =
        std::make_unique<TFakeCatalogExpr>(Parser, *Catalog, &Validater, TQLXParseEntry::Expression,
                                           kFilterFlags, "filter expression");
    filter->SetDefaultTable(Stock);
    filter->SetFilterTable(Stock);
    return filter;
  }
};

// One filter from creation to the optimised tree.
std::unique_ptr<TFakeCatalogExpr> FilterCycle(TFilterSetup& setup) {
  auto filter = setup.NewFilter();
  filter->SetText(kFilterText);
  filter->Prepare();
  filter->SetUseCosts(true);
  filter->PrepareFilter(true, false);
  filter->Optimize();
  return filter;
}

void BM_FilterCycle(benchmark::State& state) {
  TFilterSetup setup;
  // The cycle does the whole work: the cheap ProductCode index scan first,
  // as a 2-character partial match.
  const std::string plan = FilterCycle(setup)->GetSQL();
  if (plan.rfind("\"ProductCode\" = 'AB'", 0) != 0 ||
      plan.find("Partial length match on 2") == std::string::npos) {
    state.SkipWithError(("unexpected plan: " + plan).c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(FilterCycle(setup)->Root()->OptimizeLevel);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_FilterCycle)->Unit(benchmark::kMicrosecond);

void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error != nullptr ? error : "unknown";
    sqlite3_free(error);
    throw std::runtime_error(message);
  }
}

void BM_SQLitePrepareSelectWhere(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  Exec(db,
       "CREATE TABLE Stock (ID INTEGER PRIMARY KEY, CategoryID INTEGER, SupplierID INTEGER, "
       "LocationID INTEGER, ColourID INTEGER, CoreColourID INTEGER, ProductCode CHAR(20), "
       "Description VARCHAR(200), Length DECIMAL(10,2), Width DECIMAL(10,2), LotQty INTEGER, "
       "UnitQty INTEGER, ReorderLevel INTEGER, Notes TEXT, Added TIMESTAMP)");
  Exec(db, "CREATE INDEX StockCategory ON Stock (CategoryID)");
  Exec(db, "CREATE INDEX StockCode ON Stock (ProductCode)");
  Exec(db, "CREATE INDEX StockSupplier ON Stock (SupplierID)");
  for (auto _ : state) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, kSQLiteText, -1, &statement, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db));
    benchmark::DoNotOptimize(statement);
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_SQLitePrepareSelectWhere)->Unit(benchmark::kMicrosecond);

// terms conditions: pairs of an AND-ed comparison and an OR of two, so the
// tree mixes both and every chain has something to reorder.
std::string AndOrCondition(int terms) {
  const char* const conditions[] = {
      "CategoryID = %",      "ProductCode = 'P%'",        "LotQty > %",
      "SupplierID = %",      "Description CONTAINS 'w%'", "UnitQty BETWEEN % AND 99",
      "ReorderLevel IS NULL"};
  std::string text;
  for (int i = 0; i < terms; ++i) {
    std::string condition = conditions[i % 7];
    const size_t mark = condition.find('%');
    if (mark != std::string::npos) condition.replace(mark, 1, std::to_string(i));
    if (i > 0) text += i % 3 == 2 ? " OR " : " AND ";
    if (i % 3 == 1 && i + 1 < terms) text += "(";
    text += condition;
    if (i % 3 == 2) text += ")";
  }
  return text;
}

void BM_Optimize(benchmark::State& state) {
  const int terms = static_cast<int>(state.range(0));
  TFilterSetup setup;
  auto filter = setup.NewFilter();
  filter->SetText(AndOrCondition(terms));
  filter->Prepare();
  filter->SetUseCosts(true);
  filter->PrepareFilter(true, false);
  for (auto _ : state) {
    filter->Optimize();
    benchmark::DoNotOptimize(filter->Root()->Cost);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * terms);
  state.counters["terms"] = terms;
}
BENCHMARK(BM_Optimize)->Arg(200)->Arg(800)->Arg(3200)->Unit(benchmark::kMicrosecond);

// ----- Activation ---------------------------------------------------------------------

constexpr int kActivationRows = 1000000;

struct TActivationRow {
  Int32 Qty;
  bool Flag;
};

const std::vector<TActivationRow>& ActivationRows() {
  static const std::vector<TActivationRow> rows = [] {
    std::mt19937 random(11);
    std::vector<TActivationRow> result(kActivationRows);
    for (TActivationRow& row : result) {
      row.Qty = static_cast<Int32>(random() % 1000);
      row.Flag = random() % 2 == 0;
    }
    return result;
  }();
  return rows;
}

struct TActivationCase {
  const char* Quillbase;
  const char* SQLite;
};

// An indexed 10 percent range, the same on the unindexed twin, an indexed
// 1 percent range AND a row-scan condition.
const TActivationCase kActivationCases[] = {
    {"Qty BETWEEN 100 AND 199", "qty BETWEEN 100 AND 199"},
    {"Note BETWEEN 100 AND 199", "note BETWEEN 100 AND 199"},
    {"Qty BETWEEN 100 AND 109 AND Flag", "qty BETWEEN 100 AND 109 AND flag"},
};

// "Stock" (Qty indexed, Note its unindexed twin, Flag) in an in-memory
// database of a session with this layer's factory, and a cursor on it; once
// with the default row and index buffers (32 KB and 64 KB: most reads go to
// the file and check the headers for changes), once with buffers that hold
// the whole table, as SQLite's in-memory database holds all its pages.
struct TActivationTable {
  TActivationTable() {
    peer.AddDatabase("D", "D", true);
    TQLXLocalDatabaseManager& db = peer.Db();
    db.Open(1);
    for (bool cached : {false, true}) {
      const std::string name = cached ? "StockCached" : "Stock";
      testing::DbPeer::AddTable(db, name, [cached](TQLXBaseTable& table) {
        using table_test::TableTree;
        TableTree::AddColumn(table, {"Qty", DT_INTEGER});
        TableTree::AddColumn(table, {"Note", DT_INTEGER});
        TableTree::AddColumn(table, {"Flag", DT_BOOLEAN});
        TableTree::AddIndex(table, "IX_Qty", {"Qty"});
        if (cached) {
          table.SetMaxRowBufferSize(256 << 20);
          table.SetMaxIndexBufferSize(256 << 20);
        }
      });
      TQLXTableManager& manager = testing::DbPeer::OpenManager(db, name);
      std::unique_ptr<TQLXRowsetRow> buffer = manager.NewRowBuffer();
      auto row = TQLXRowValues::Create<TQLXRowsetRowValues>(
          manager.GetRowsFile()->CharacterSet(), manager.Table().Columns(), manager);
      row->SetRow(buffer.get());
      for (const TActivationRow& data : ActivationRows()) {
        row->SetAllNull();
        (*row)[1].SetAsInteger(data.Qty);
        (*row)[2].SetAsInteger(data.Qty);
        (*row)[3].SetAsBoolean(data.Flag);
        Int32 number = 0, version = 0, updateCount = 0;
        manager.InsertRow(*row, number, version, updateCount, false);
      }
      row->SetRow(nullptr);
      cursors[cached ? 1 : 0][1] = db.OpenTable("", name, false, false);
      cursors[cached ? 1 : 0][0] = db.OpenTableCursor("", name, false);
      manager.Close(false, true, true);
    }
  }
  TQLXSessionExecFactory* before = RegisterLocalSessionExec();
  testing::TempFolder folder;
  testing::DbPeer peer{folder.Path(), true};
  // By buffers, then natural (0) or primary-key (1) order.
  TQLXCursor* cursors[2][2] = {};
};

// Arguments: the case, whether the table's buffers hold the table, whether
// the cursor is in primary-key order.
void BM_FilterActivation_Quillbase(benchmark::State& state) {
  static TActivationTable table;
  const TActivationCase& c = kActivationCases[state.range(0)];
  TQLXCursor& cursor = *table.cursors[state.range(1)][state.range(2)];
  const Int32 handle = cursor.CreateFilter(c.Quillbase, false, false, true);
  // The first activation fills the buffers.
  cursor.ActivateFilter(handle);
  cursor.DeactivateFilter(handle);
  Int32 rows = 0;
  for (auto _ : state) {
    cursor.ActivateFilter(handle);
    rows = cursor.GetRowCount();
    state.PauseTiming();
    cursor.DeactivateFilter(handle);
    state.ResumeTiming();
  }
  cursor.DropFilter(handle);
  state.counters["rows"] = rows;
  state.SetLabel(std::string(c.Quillbase) + (state.range(2) != 0 ? ", key order" : ", natural order") +
                 (state.range(1) != 0 ? ", table in buffers" : ""));
}
BENCHMARK(BM_FilterActivation_Quillbase)
    ->ArgsProduct({{0, 1, 2}, {0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond);

void BM_FilterActivation_SQLite(benchmark::State& state) {
  static sqlite3* db = [] {
    sqlite3* handle = nullptr;
    sqlite3_open(":memory:", &handle);
    Exec(handle, "CREATE TABLE stock (qty INTEGER, note INTEGER, flag BOOLEAN)");
    Exec(handle, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(handle, "INSERT INTO stock VALUES (?, ?, ?)", -1, &insert, nullptr);
    for (const TActivationRow& data : ActivationRows()) {
      sqlite3_bind_int(insert, 1, data.Qty);
      sqlite3_bind_int(insert, 2, data.Qty);
      sqlite3_bind_int(insert, 3, data.Flag ? 1 : 0);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec(handle, "COMMIT");
    Exec(handle, "CREATE INDEX ix_qty ON stock (qty)");
    return handle;
  }();
  const TActivationCase& c = kActivationCases[state.range(0)];
  const std::string sql = std::string("SELECT count(*) FROM stock WHERE ") + c.SQLite;
  sqlite3_stmt* query = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &query, nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(db));
  Int32 rows = 0;
  for (auto _ : state) {
    if (sqlite3_step(query) == SQLITE_ROW) rows = sqlite3_column_int(query, 0);
    sqlite3_reset(query);
  }
  sqlite3_finalize(query);
  state.counters["rows"] = rows;
  state.SetLabel(c.SQLite);
}
BENCHMARK(BM_FilterActivation_SQLite)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qlx

BENCHMARK_MAIN();
