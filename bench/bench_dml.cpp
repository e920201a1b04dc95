// Bulk UPDATE and DELETE through the insert, update and delete managers
// next to SQLite (a file database, synchronous=OFF, journal_mode=MEMORY), on
// the same seeded data: items(id, cat, qty, price), N rows (10^5 unless the
// first argument says otherwise), cat indexed with 100 values. Each
// statement is prepared once and run once, outside a transaction (each
// engine's default). A ratio is printed only when both engines changed the
// same number of rows and their check sums after the step agree.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "db_peer.h"
#include "qlxcatexpr.h"
#include "qlxcompiler.h"
#include "qlxcursorrow.h"
#include "qlxdmlmgr.h"
#include "qlxlocalexec.h"
#include "storage_test_tools.h"

namespace {

using namespace qlx;
using qlx::testing::DbPeer;
using table_test::TableTree;

// Generates one set of rows, loads it into both engines and runs the same list of changes on each,
// one after the other. After every step the changed row counts and the table sums are compared
// before the times are. TLite and TEngine offer the same two operations, Change and Sums, so main
// can treat them alike. The tables carry over from step to step, so the order of the steps is part
// of the measurement.
constexpr Int32 kItems = 100000;
constexpr Int32 kCats = 100;

// One row without its id, which both loaders derive as position + 1. Cat runs from 1 to 100, Qty
// from 0 to 499 and Price from 0 to 99999.
struct TItem {
  Int32 Cat, Qty, Price;
};

std::vector<TItem> MakeData(Int32 count) {
  // The fixed seed gives the same rows on every run. The braces below evaluate left to right, so
  // the draws go to Cat, Qty and Price in that order; reordering them changes the data.
  std::mt19937 random(11);
  std::vector<TItem> items;
  for (Int32 i = 0; i < count; ++i)
    items.push_back({static_cast<Int32>(random() % kCats) + 1, static_cast<Int32>(random() % 500),
                     static_cast<Int32>(random() % 100000)});
  return items;
}

// The steady clock is monotonic, so a change of the system time cannot distort a measurement.
double Milliseconds(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// ----- SQLite ---------------------------------------------------------------------------------

struct TLite {
  TLite(const std::string& path, const std::vector<TItem>& items) {
    sqlite3_open(path.c_str(), &db);
    Exec("PRAGMA synchronous=OFF");
    Exec("PRAGMA journal_mode=MEMORY");
    Exec("CREATE TABLE items(id INTEGER, cat INTEGER, qty INTEGER, price INTEGER)");
    Exec("BEGIN");
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO items VALUES(?, ?, ?, ?)", -1, &statement, nullptr);
    for (std::size_t i = 0; i < items.size(); ++i) {
      const int values[] = {static_cast<int>(i) + 1, items[i].Cat, items[i].Qty, items[i].Price};
      // SQLite numbers parameters from 1, hence c + 1 against the zero-based array.
      for (int c = 0; c < 4; ++c) sqlite3_bind_int(statement, c + 1, values[c]);
      sqlite3_step(statement);
      // A stepped statement must be reset before it can take new bindings.
      sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
    Exec("COMMIT");
    // Created after the load, so the index is built once from the finished table instead of being
    // maintained for each insert.
    Exec("CREATE INDEX items_cat ON items(cat)");
  }
  ~TLite() { sqlite3_close(db); }
  void Exec(const std::string& sql) { sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }
  // Runs a prepared change; the rows it changed.
  Int64 Change(const std::string& sql, double& ms) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
    // Only the step is timed, with preparing left out as on the engine's side. One step carries an
    // UPDATE or DELETE through to its end.
    ms = Milliseconds([&] { sqlite3_step(statement); });
    sqlite3_finalize(statement);
    return sqlite3_changes(db);
  }
  // Joins count and sums with commas for a plain text comparison. On an emptied table SUM is NULL,
  // which sqlite3_column_int64 reads as 0, giving "0,0,0".
  std::string Sums() {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT COUNT(*), SUM(qty), SUM(price) FROM items", -1, &statement,
                       nullptr);
    std::string text;
    if (sqlite3_step(statement) == SQLITE_ROW)
      for (int i = 0; i < 3; ++i)
        text += (i ? "," : "") + std::to_string(sqlite3_column_int64(statement, i));
    sqlite3_finalize(statement);
    return text;
  }
  sqlite3* db = nullptr;
};

// ----- Quillbase ----------------------------------------------------------------------------------

struct TEngine {
  // Registers the local session executor, builds the database and table through the peer, then
  // inserts all rows through a table cursor in a single transaction. The index already exists at
  // that point, so it is maintained during the load.
  TEngine(const std::string& folder, const std::vector<TItem>& items)
      : before(RegisterLocalSessionExec()), peer(folder, true) {
    peer.AddDatabase("D", "D", false);
    Db().Open(1);
    DbPeer::AddTable(Db(), "Items", [&](TQLXBaseTable& table) {
      for (const char* column : {"Id", "Cat", "Qty", "Price"})
        TableTree::AddColumn(table, {column, DT_INTEGER});
      TableTree::AddIndex(table, "IX_Cat", {"Cat"});
    });
    auto* cursor = static_cast<TQLXLocalCursor*>(Db().OpenTableCursor("", "Items", false));
    Db().StartTransaction(nullptr, -1);
    std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
    for (std::size_t i = 0; i < items.size(); ++i) {
      // One row object serves the whole load, so it is initialized again before each set of
      // values. Value positions count from 1, in the order the columns were added.
      cursor->InitializeRow(*row);
      TQLXCursorRowValues& v = row->Values();
      v.Value(1).SetAsInteger(static_cast<Int32>(i) + 1);
      v.Value(2).SetAsInteger(items[i].Cat);
      v.Value(3).SetAsInteger(items[i].Qty);
      v.Value(4).SetAsInteger(items[i].Price);
      cursor->InsertRow(*row);
    }
    Db().Commit(true, false);
    // The row goes before the cursor that made it.
    row.reset();
    Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
  }
  // Hands back the factory kept at construction. This body runs before the peer member is
  // destroyed.
  ~TEngine() { RegisterSessionExecFactory(before); }

  TQLXLocalDatabaseManager& Db() { return peer.Db(); }
  TQLXLocalExprEvaluator& Evaluator() {
    return static_cast<TQLXLocalExprEvaluator&>(Db().Exec().Evaluator());
  }
  TQLXLocalEvaluatorContext Context() {
    TQLXLocalEvaluatorContext context;
    context.SetDatabaseManager(&Db());
    context.Database = &Db();
    return context;
  }

  // Prepares and runs a change once; the rows it changed.
  Int64 Change(const std::string& sql, double& ms) {
    TQLXCatalogStatement statement(nullptr, &Db().Catalog());
    statement.SetText(sql);
    statement.Prepare();
    Int64 rows = 0;
    {
      // The evaluator works in this database's context for as long as the block lasts. The manager
      // is declared after the scope and so is destroyed first, while the context is still in
      // place.
      TQLXLocalContextScope scope(Evaluator(), Context());
      std::unique_ptr<TQLXDmlManager> manager;
      // Anything that is not an UPDATE goes to the delete manager, so callers may pass only these
      // two kinds of statement.
      if (statement.Root()->Op == sqUpdate) {
        manager = std::make_unique<TQLXUpdateManager>(Evaluator(), statement.Root());
      } else {
        manager = std::make_unique<TQLXDeleteManager>(Evaluator(), statement.Root());
      }
      manager->Prepare();
      // Execute alone is timed; parsing and both Prepare calls lie outside, matching
      // TLite::Change.
      ms = Milliseconds([&] { manager->Execute(); });
      rows = manager->RowsAffected();
    }
    // The expression tree is unprepared under an empty context, after the manager that used it is
    // gone and before the statement that owns the root goes out of scope.
    TQLXLocalContextScope scope(Evaluator(), TQLXLocalEvaluatorContext());
    Evaluator().UnprepareExpr(statement.Root());
    return rows;
  }
  QLX_BEGIN_STRING_CONCAT
  std::string Sums() {
    TQLXCatalogStatement statement(nullptr, &Db().Catalog());
    statement.SetText("SELECT COUNT(*), SUM(Qty), SUM(Price) FROM Items");
    statement.Prepare();
    std::string text;
    {
      TQLXLocalContextScope scope(Evaluator(), Context());
      TQLXQueryManager query(Evaluator(), statement.Root());
      query.Prepare();
      bool executed = false;
      TQLXLocalCursor* cursor = nullptr;
      // The result cursor comes back through the last argument. It is freed below, before the
      // query manager leaves the block.
      query.ExecuteQuery({.OpenCursor = true, .Cursor = {.Indexed = true, .ReadOnly = true}}, "Q",
                         executed, cursor);
      std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
      cursor->FirstRow();
      // If no live row is found, the text stays empty.
      if (cursor->SettleOnLiveRow(*row))
        for (Int32 i = 1; i <= 3; ++i)
          text += (i > 1 ? "," : "") + row->Values().Value(i).GetAsString();
      row.reset();
      Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
    }
    TQLXLocalContextScope scope(Evaluator(), TQLXLocalEvaluatorContext());
    Evaluator().UnprepareExpr(statement.Root());
    return text;
  }
  QLX_END_STRING_CONCAT

  TQLXSessionExecFactory* before;
  // Declared after the factory pointer and therefore initialized after it: the local executor is
  // registered by the time the peer is constructed.
  DbPeer peer;
};

}  // namespace

QLX_BEGIN_STRING_CONCAT
int main(int argc, char** argv) {
  const Int32 count = argc > 1 ? std::atoi(argv[1]) : kItems;
  const std::vector<TItem> items = MakeData(count);
  std::printf("items %d (seeded), cat indexed, 100 values\n", count);
  // Declared ahead of both engines, so it is destroyed after them and the folder outlives the open
  // databases.
  qlx::testing::TempFolder folder;
  TLite lite(folder.Path() + "/lite.db", items);
  TEngine engine(folder.Path() + "/q", items);
  struct TStep {
    const char* name;
    const char* ours;
    const char* theirs;
  };
  // In order: each step changes what the next one finds.
  const TStep steps[] = {
      {"UPDATE every row", "UPDATE Items SET Qty = Qty + 1", "UPDATE items SET qty = qty + 1"},
      {"UPDATE 1% through the index", "UPDATE Items SET Price = Price + 1 WHERE Cat = 7",
       "UPDATE items SET price = price + 1 WHERE cat = 7"},
      {"UPDATE 50% unindexed", "UPDATE Items SET Price = Price - Qty WHERE Qty < 250",
       "UPDATE items SET price = price - qty WHERE qty < 250"},
      {"DELETE 1% through the index", "DELETE FROM Items WHERE Cat = 9",
       "DELETE FROM items WHERE cat = 9"},
      {"DELETE 50% unindexed", "DELETE FROM Items WHERE Qty < 250",
       "DELETE FROM items WHERE qty < 250"},
      {"DELETE every row", "DELETE FROM Items", "DELETE FROM items"},
  };
  // The first step raises Qty from 0..499 to 1..500. The later condition Qty < 250 then matches
  // 249 of 500 possible values, still about half the rows.
  for (const TStep& step : steps) {
    double ours = 0;
    double theirs = 0;
    const Int64 ourRows = engine.Change(step.ours, ours);
    const Int64 theirRows = lite.Change(step.theirs, theirs);
    const std::string ourSums = engine.Sums();
    const std::string theirSums = lite.Sums();
    // Times are no basis for a ratio if the work differed. The loop still goes on, with each
    // engine keeping its own state for the next step.
    if (ourRows != theirRows || ourSums != theirSums) {
      std::printf("%-30s N %d  ours %9.2f ms  SQLite %9.2f ms  DIFFERENT: rows %lld/%lld sums %s/%s\n",
                  step.name, count, ours, theirs, static_cast<long long>(ourRows),
                  static_cast<long long>(theirRows), ourSums.c_str(), theirSums.c_str());
      continue;
    }
    // Above 1 the engine is slower than SQLite: 6 ms against 2 ms gives 3.00, which still counts
    // as met.
    const double ratio = ours / theirs;
    std::printf("%-30s N %d  ours %9.2f ms  SQLite %9.2f ms  ratio %6.2f  target 3x %s  rows %lld\n",
                step.name, count, ours, theirs, ratio, ratio <= 3 ? "met" : "MISSED",
                static_cast<long long>(ourRows));
  }
  return 0;
}
QLX_END_STRING_CONCAT
