// A point SELECT prepared once and executed many times with a new `?` value
// each time, next to SQLite's prepare / bind / step / reset, on the same
// seeded table: Items(Id, Cat, Qty) with N rows (argument 1, default 10^5),
// Id indexed. Each run reads its one row; both engines must sum the same
// quantities, else no ratio is printed. The engine's run is measured
// through the statement manager (what a client calls) and through the
// query manager alone, so that the statement's own cost per run shows.
// SQLite runs in memory with synchronous=OFF and journal_mode=MEMORY; the
// engine with its defaults. Each engine line also gives the heap
// allocations a run makes.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_alloc_counter.h"
#include "db_peer.h"
#include "qlxcatexpr.h"
#include "qlxcursorrow.h"
#include "qlxlocalexec.h"
#include "qlxlocalstmtmgr.h"
#include "qlxquerymgr.h"
#include "storage_test_tools.h"

namespace {

using namespace qlx;
using qlx::testing::DbPeer;
using table_test::TableTree;

constexpr Int32 kDefaultItems = 100000;
constexpr Int32 kCategories = 100;
constexpr Int32 kLookups = 20000;

struct TItem {
  Int32 Cat, Qty;
};

double Milliseconds(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// ----- SQLite ---------------------------------------------------------------------------------

sqlite3* OpenSqlite(const std::vector<TItem>& items) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  auto exec = [&](const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); };
  exec("PRAGMA synchronous=OFF");
  exec("PRAGMA journal_mode=MEMORY");
  exec("CREATE TABLE items(id INTEGER, cat INTEGER, qty INTEGER)");
  exec("BEGIN");
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO items VALUES(?, ?, ?)", -1, &statement, nullptr);
  for (std::size_t i = 0; i < items.size(); ++i) {
    sqlite3_bind_int(statement, 1, static_cast<int>(i) + 1);
    sqlite3_bind_int(statement, 2, items[i].Cat);
    sqlite3_bind_int(statement, 3, items[i].Qty);
    sqlite3_step(statement);
    sqlite3_reset(statement);
  }
  sqlite3_finalize(statement);
  exec("COMMIT");
  exec("CREATE INDEX items_id ON items(id)");
  return db;
}

// ----- Quillbase ----------------------------------------------------------------------------------

struct TEngine {
  TEngine(const std::string& folder, const std::vector<TItem>& items)
      : before(RegisterLocalSessionExec()), peer(folder, true) {
    peer.AddDatabase("D", "D", false);
    Db().Open(1);
    DbPeer::AddTable(Db(), "Items", [](TQLXBaseTable& table) {
      for (const char* column : {"Id", "Cat", "Qty"}) TableTree::AddColumn(table, {column, DT_INTEGER});
      TableTree::AddIndex(table, "IX_Id", {"Id"});
    });
    auto* cursor = static_cast<TQLXLocalCursor*>(Db().OpenTableCursor("", "Items", false));
    Db().StartTransaction(nullptr, -1);
    std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
    for (std::size_t i = 0; i < items.size(); ++i) {
      cursor->InitializeRow(*row);
      row->Values().Value(1).SetAsInteger(static_cast<Int32>(i) + 1);
      row->Values().Value(2).SetAsInteger(items[i].Cat);
      row->Values().Value(3).SetAsInteger(items[i].Qty);
      cursor->InsertRow(*row);
    }
    Db().Commit(true, false);
    row.reset();
    Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
  }
  ~TEngine() { RegisterSessionExecFactory(before); }

  TQLXLocalDatabaseManager& Db() { return peer.Db(); }

  // The first visible column of the cursor's first row (0 when none); the
  // cursor is freed.
  Int64 FirstValue(TQLXCursor* cursor) {
    auto* local = static_cast<TQLXLocalCursor*>(cursor);
    Int64 value = 0;
    std::unique_ptr<TQLXCursorRow> row = local->NewRow(true);
    local->FirstRow();
    if (local->SettleOnLiveRow(*row)) {
      TQLXCursorColumns& columns = local->CursorColumns();
      value = row->Values().Value(columns.GetItem(0)->GetColumn()->IndexInOwner()).GetAsInteger();
    }
    row.reset();
    Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
    return value;
  }

  TQLXSessionExecFactory* before;
  DbPeer peer;
};

void Report(const char* name, Int32 n, double ours, double theirs, Int64 ourSum, Int64 theirSum,
            long allocations) {
  std::printf("%-42s N %7d  ours %9.2f ms  SQLite %9.2f ms  %.1f allocations a run  ", name, n,
              ours, theirs, static_cast<double>(allocations) / kLookups);
  if (ourSum != theirSum) {
    std::printf("sums differ (%lld / %lld): no ratio\n", static_cast<long long>(ourSum),
                static_cast<long long>(theirSum));
    return;
  }
  std::printf("ratio %6.2f  (%d runs, %.2f us a run, sum %lld)\n", ours / theirs, kLookups,
              ours * 1000.0 / kLookups, static_cast<long long>(ourSum));
}

}  // namespace

int main(int argc, char** argv) {
  const Int32 n = argc > 1 ? std::atoi(argv[1]) : kDefaultItems;
  if (n <= 0) return 1;
  std::mt19937 random(7);
  std::vector<TItem> items;
  for (Int32 i = 0; i < n; ++i)
    items.push_back({static_cast<Int32>(random() % kCategories) + 1, static_cast<Int32>(random() % 500)});
  std::vector<Int32> keys;
  for (Int32 i = 0; i < kLookups; ++i) keys.push_back(static_cast<Int32>(random() % n) + 1);

  sqlite3* lite = OpenSqlite(items);
  Int64 theirSum = 0;
  const double theirs = Milliseconds([&] {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(lite, "SELECT qty FROM items WHERE id = ?", -1, &statement, nullptr);
    for (Int32 key : keys) {
      sqlite3_bind_int(statement, 1, key);
      if (sqlite3_step(statement) == SQLITE_ROW) theirSum += sqlite3_column_int(statement, 0);
      sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
  });

  qlx::testing::TempFolder folder;
  TEngine engine(folder.Path(), items);
  const char* sql = "SELECT Qty FROM Items WHERE Id = ?";

  // Through the statement manager, as a client runs it.
  Int64 ourSum = 0;
  long allocations = bench_alloc::allocations.load();
  const double ours = Milliseconds([&] {
    TQLXStatementManager* statement = engine.Db().PrepareStatement(sql);
    for (Int32 k : keys) {
      statement->Params()[0].SetAsInteger(k);
      ourSum += engine.FirstValue(statement->Execute());
    }
    engine.Db().FreeObject(TQLXDatabaseObjectKind::Statement, statement);
  });
  allocations = bench_alloc::allocations.load() - allocations;
  Report("point SELECT, prepared once (statement)", n, ours, theirs, ourSum, theirSum, allocations);

  // The same through the query manager alone: the difference is what the
  // statement adds to each run (status texts, the catalog check, the reset
  // walk over the tree).
  Int64 querySum = 0;
  allocations = bench_alloc::allocations.load();
  const double queryOnly = Milliseconds([&] {
    TQLXLocalStatementManager* statement =
        static_cast<TQLXLocalStatementManager*>(engine.Db().PrepareStatement(sql));
    TQLXQueryManager& query = *statement->QueryManager();
    TQLXValue& key = statement->Params()[0];
    auto& evaluator = static_cast<TQLXLocalExprEvaluator&>(engine.Db().Exec().Evaluator());
    TQLXLocalEvaluatorContext context;
    context.SetDatabaseManager(&engine.Db());
    context.Database = &engine.Db();
    TQLXLocalContextScope scope(evaluator, context);
    query.SetRequestSensitive(true);
    for (Int32 k : keys) {
      key.SetAsInteger(k);
      bool executed = false;
      TQLXLocalCursor* cursor = nullptr;
      query.ExecuteQuery({.OpenCursor = true, .Timed = true, .Cursor = {.Indexed = true}}, "Q",
                         executed, cursor);
      querySum += engine.FirstValue(cursor);
    }
    engine.Db().FreeObject(TQLXDatabaseObjectKind::Statement, statement);
  });
  allocations = bench_alloc::allocations.load() - allocations;
  Report("point SELECT, prepared once (query manager)", n, queryOnly, theirs, querySum, theirSum,
         allocations);
  sqlite3_close(lite);
  return 0;
}
