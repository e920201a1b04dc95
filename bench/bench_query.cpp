// Queries through the query manager next to SQLite, on the same seeded data:
// items(id, cat, name, qty, price) 10^5 rows, cats(id, name) 100 rows,
// lots(id, item_id, qty, cost) 3 x 10^5 rows, indexes on items.cat and
// lots.item_id, and an unindexed copy of lots. Each query's result is read
// to the end. Prints milliseconds per run for both engines and the ratio.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "db_peer.h"
#include "qlxcatexpr.h"
#include "qlxcursorrow.h"
#include "qlxjoinhash.h"
#include "qlxlocalexec.h"
#include "qlxquerymgr.h"
#include "storage_test_tools.h"

namespace {

using namespace qlx;
using qlx::testing::DbPeer;
using table_test::TableTree;

constexpr Int32 kItems = 100000;
// MakeData draws categories from 1 to this number and both engines fill cats with the same ids, so
// each generated item joins exactly one category.
constexpr Int32 kCats = 100;

// Holds no id: an item's id is its position in the vector plus one, and both loaders derive it
// that way.
struct TItem {
  Int32 Cat, Qty, Price;
  std::string Name;
};
struct TLot {
  Int32 Item, Qty, Cost;
};

// Filled by MakeData and read by OpenSqlite and the TEngine constructor, so MakeData has to run
// before either; otherwise the tables that come from these vectors stay empty.
std::vector<TItem> items;
std::vector<TLot> lots;

// The fixed seed gives the same rows on every run with the same itemCount. The order of the draws
// is part of the data: moving one changes every later value. With itemCount 0 neither loop runs,
// so the modulo by itemCount is not reached.
void MakeData(Int32 itemCount) {
  std::mt19937 random(11);
  items.clear();
  lots.clear();
  for (Int32 i = 0; i < itemCount; ++i) {
    const auto cat = static_cast<Int32>(random() % kCats) + 1;
    const auto qty = static_cast<Int32>(random() % 500);
    const auto price = static_cast<Int32>(random() % 100000);
    // Yields n0 to n4999, so GROUP BY name has at most 5000 groups, about 20 rows each at the
    // default size, against 100 groups for cat.
    std::string name = std::to_string(random() % 5000);
    name.insert(name.begin(), 'n');
    items.push_back({cat, qty, price, name});
  }
  for (Int32 i = 0; i < itemCount * 3; ++i)
    lots.push_back({static_cast<Int32>(random() % itemCount) + 1, static_cast<Int32>(random() % 50),
                    static_cast<Int32>(random() % 1000)});
}

// Answers the mean time of one run: 20 runs taking 50 ms give 2.5. repeat must be at least 1, as
// it is the divisor.
double Milliseconds(const std::function<void()>& run, int repeat) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < repeat; ++i) run();
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::milli>(end - start).count() / repeat;
}

// ----- SQLite ---------------------------------------------------------------------------------

sqlite3* OpenSqlite() {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  auto exec = [&](const std::string& sql) { sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); };
  exec("CREATE TABLE items(id INTEGER PRIMARY KEY, cat INTEGER, name TEXT, qty INTEGER, price INTEGER)");
  exec("CREATE TABLE cats(id INTEGER PRIMARY KEY, name TEXT)");
  exec("CREATE TABLE lots(id INTEGER PRIMARY KEY, item_id INTEGER, qty INTEGER, cost INTEGER)");
  exec("CREATE TABLE lots2(id INTEGER PRIMARY KEY, item_id INTEGER, qty INTEGER, cost INTEGER)");
  // One transaction around the whole load; without it SQLite would commit after each inserted row.
  exec("BEGIN");
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO items VALUES(?, ?, ?, ?, ?)", -1, &statement, nullptr);
  for (std::size_t i = 0; i < items.size(); ++i) {
    sqlite3_bind_int(statement, 1, static_cast<int>(i) + 1);
    sqlite3_bind_int(statement, 2, items[i].Cat);
    sqlite3_bind_text(statement, 3, items[i].Name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(statement, 4, items[i].Qty);
    sqlite3_bind_int(statement, 5, items[i].Price);
    sqlite3_step(statement);
    sqlite3_reset(statement);
  }
  sqlite3_finalize(statement);
  for (Int32 c = 1; c <= kCats; ++c)
    exec("INSERT INTO cats VALUES(" + std::to_string(c) + ", 'cat" + std::to_string(c) + "')");
  // Both tables get identical rows. Only lots is indexed on item_id further down, so the two join
  // queries differ in access path and not in result.
  for (const char* table : {"lots", "lots2"}) {
    sqlite3_prepare_v2(db, (std::string("INSERT INTO ") + table + " VALUES(?, ?, ?, ?)").c_str(), -1,
                       &statement, nullptr);
    for (std::size_t i = 0; i < lots.size(); ++i) {
      sqlite3_bind_int(statement, 1, static_cast<int>(i) + 1);
      sqlite3_bind_int(statement, 2, lots[i].Item);
      sqlite3_bind_int(statement, 3, lots[i].Qty);
      sqlite3_bind_int(statement, 4, lots[i].Cost);
      sqlite3_step(statement);
      sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
  }
  exec("COMMIT");
  exec("CREATE INDEX items_cat ON items(cat)");
  exec("CREATE INDEX lots_item ON lots(item_id)");
  return db;
}

// Counts rows by stepping to the end without fetching columns. Preparation is part of the call and
// so of the measured time. Text that does not compile leaves statement null and the count 0, which
// shows in the rows printed by Report.
Int64 SqliteRun(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
  Int64 rows = 0;
  while (sqlite3_step(statement) == SQLITE_ROW) ++rows;
  sqlite3_finalize(statement);
  return rows;
}

// ----- Quillbase ----------------------------------------------------------------------------------

struct TEngine {
  // The local exec factory is registered before peer is built, which the declaration order of the
  // members ensures. The previous factory is kept in before, and the destructor puts it back.
  explicit TEngine(const std::string& folder) : before(RegisterLocalSessionExec()), peer(folder, true) {
    // With false the database is not held in memory, while the SQLite one is opened as :memory:,
    // so the ratios compare different storage.
    peer.AddDatabase("D", "D", false);
    Db().Open(1);
    auto integerTable = [&](const std::string& name, const std::vector<std::string>& columns,
                            const std::vector<std::string>& indexed) {
      DbPeer::AddTable(Db(), name, [&](TQLXBaseTable& table) {
        for (const std::string& column : columns) {
          // The type follows from the column's name alone: Name becomes a CHAR of 20, any other an
          // integer. The longest generated values, such as n4999 and cat100, fit easily.
          if (column == "Name") {
            TableTree::AddColumn(table, {column, DT_CHAR, ST_NONE, 20});
          } else {
            TableTree::AddColumn(table, {column, DT_INTEGER});
          }
        }
        for (const std::string& column : indexed) TableTree::AddIndex(table, "IX_" + column, {column});
      });
    };
    // Id gets an explicit index here, where SQLite's INTEGER PRIMARY KEY is the row key itself.
    // Lots2 below gets no index, matching lots2 in SQLite.
    integerTable("Items", {"Id", "Cat", "Name", "Qty", "Price"}, {"Id", "Cat"});
    integerTable("Cats", {"Id", "Name"}, {});
    integerTable("Lots", {"Id", "Item_Id", "Qty", "Cost"}, {"Item_Id"});
    integerTable("Lots2", {"Id", "Item_Id", "Qty", "Cost"}, {});
    // Column values are numbered from 1 while i starts at 0, hence Value(1) for Id and i + 1 as
    // its content.
    Fill("Items", items.size(), [](std::size_t i, TQLXCursorRowValues& v) {
      v.Value(1).SetAsInteger(static_cast<Int32>(i) + 1);
      v.Value(2).SetAsInteger(items[i].Cat);
      v.Value(3).SetAsString(items[i].Name);
      v.Value(4).SetAsInteger(items[i].Qty);
      v.Value(5).SetAsInteger(items[i].Price);
    });
    Fill("Cats", kCats, [](std::size_t i, TQLXCursorRowValues& v) {
      v.Value(1).SetAsInteger(static_cast<Int32>(i) + 1);
      v.Value(2).SetAsString("cat" + std::to_string(i + 1));
    });
    for (const char* table : {"Lots", "Lots2"}) {
      Fill(table, lots.size(), [](std::size_t i, TQLXCursorRowValues& v) {
        v.Value(1).SetAsInteger(static_cast<Int32>(i) + 1);
        v.Value(2).SetAsInteger(lots[i].Item);
        v.Value(3).SetAsInteger(lots[i].Qty);
        v.Value(4).SetAsInteger(lots[i].Cost);
      });
    }
  }
  ~TEngine() { RegisterSessionExecFactory(before); }

  TQLXLocalDatabaseManager& Db() { return peer.Db(); }
  // The cast is unchecked, so the database's evaluator has to be the local kind.
  TQLXLocalExprEvaluator& Evaluator() {
    return static_cast<TQLXLocalExprEvaluator&>(Db().Exec().Evaluator());
  }
  // Inserts count rows in one transaction through a table cursor; set receives the row's index
  // from 0 and fills in its values. main calls it again later to add a single row.
  void Fill(const std::string& table, std::size_t count,
            const std::function<void(std::size_t, TQLXCursorRowValues&)>& set) {
    auto* cursor = static_cast<TQLXLocalCursor*>(Db().OpenTableCursor("", table, false));
    Db().StartTransaction(nullptr, -1);
    std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
    for (std::size_t i = 0; i < count; ++i) {
      // One row buffer serves the whole loop, so it is initialized anew each time; otherwise a
      // column that set leaves alone would keep the value of the row before.
      cursor->InitializeRow(*row);
      set(i, row->Values());
      cursor->InsertRow(*row);
    }
    Db().Commit(true, false);
    // The row came from the cursor, so it is released before the cursor is freed.
    row.reset();
    Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
  }

  TQLXSessionExecFactory* before;
  qlx::testing::TempFolder folder;
  DbPeer peer;
};

// A compiled query run to the end of its cursor; answers the rows read.
struct TQuery {
  // Compiles the text and prepares a query manager over the statement's tree; nothing is executed
  // until Run. Building a new TQuery therefore means a new manager with no earlier result.
  TQuery(TEngine& engine, const std::string& sql)
      : engine(engine), statement(nullptr, &engine.Db().Catalog()) {
    statement.SetText(sql);
    statement.Prepare();
    TQLXLocalEvaluatorContext context;
    context.SetDatabaseManager(&engine.Db());
    context.Database = &engine.Db();
    // Puts the context in force while the manager is built and prepared. Declared after context,
    // it is destroyed first, so the context outlives the scope that uses it.
    TQLXLocalContextScope scope(engine.Evaluator(), context);
    manager = std::make_unique<TQLXQueryManager>(engine.Evaluator(), statement.Root());
    manager->Prepare();
  }
  // May be called repeatedly on one object, with the manager kept between calls; that is how main
  // measures a repeated query. Each call opens a result cursor, reads it through and frees it.
  Int64 Run() {
    bool executed = false;
    TQLXLocalCursor* cursor = nullptr;
    manager->ExecuteQuery({.OpenCursor = true, .Cursor = {.Indexed = true, .ReadOnly = true}}, "Q",
                          executed, cursor);
    Int64 rows = 0;
    std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
    cursor->FirstRow();
    // The loop ends once no live row is left to settle on, so an empty result gives 0 without a
    // call to Next.
    while (cursor->SettleOnLiveRow(*row)) {
      ++rows;
      cursor->Next();
    }
    row.reset();
    engine.Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
    return rows;
  }
  TEngine& engine;
  TQLXCatalogStatement statement;
  // Built on the statement's tree, so it is declared after statement and thus destroyed before it.
  std::unique_ptr<TQLXQueryManager> manager;
};

// The verdict depends on the times only: 30 ms against 12 ms is 2.50 and meets a target of 3, 40
// ms is 3.33 and misses it. The row counts are printed side by side for the reader to compare.
void Report(const char* name, double ours, double theirs, double target, Int64 ourRows,
            Int64 theirRows) {
  const double ratio = ours / theirs;
  std::printf("%-44s ours %9.2f ms  SQLite %9.2f ms  ratio %7.2f  target %5.1fx  %s  rows %lld/%lld\n",
              name, ours, theirs, ratio, target, ratio <= target ? "met" : "MISSED",
              static_cast<long long>(ourRows), static_cast<long long>(theirRows));
}

}  // namespace

int main(int argc, char** argv) {
  const Int32 itemCount = argc > 1 ? std::atoi(argv[1]) : kItems;
  MakeData(itemCount);
  std::printf("items %d, lots %d (seeded)\n", itemCount, itemCount * 3);
  sqlite3* lite = OpenSqlite();
  // Declared before engine, so it is destroyed after it, once the database in the folder is no
  // longer in use.
  qlx::testing::TempFolder folder;
  TEngine engine(folder.Path());
  struct TCase {
    const char* name;
    const char* ours;
    const char* theirs;
    // The highest accepted ratio of this engine's time to SQLite's.
    double target;
    int repeat;
  };
  // The order matters: the repeated GROUP BY below picks its query as cases[1].
  const TCase cases[] = {
      {"3-way join GROUP BY (indexed)",
       "SELECT c.Name, SUM(l.Qty * l.Cost) FROM Cats c INNER JOIN Items i ON i.Cat = c.Id "
       "INNER JOIN Lots l ON l.Item_Id = i.Id GROUP BY c.Name",
       "SELECT c.name, SUM(l.qty * l.cost) FROM cats c JOIN items i ON i.cat = c.id JOIN lots l "
       "ON l.item_id = i.id GROUP BY c.name",
       3, 1},
      {"GROUP BY cat", "SELECT Cat, COUNT(*), SUM(Price), AVG(Qty) FROM Items GROUP BY Cat",
       "SELECT cat, COUNT(*), SUM(price), AVG(qty) FROM items GROUP BY cat", 3, 1},
      {"GROUP BY name", "SELECT Name, COUNT(*), SUM(Price), AVG(Qty) FROM Items GROUP BY Name",
       "SELECT name, COUNT(*), SUM(price), AVG(qty) FROM items GROUP BY name", 3, 1},
      {"DISTINCT cat, qty", "SELECT DISTINCT Cat, Qty FROM Items",
       "SELECT DISTINCT cat, qty FROM items", 3, 1},
      {"ORDER BY price DESC", "SELECT Id, Price FROM Items ORDER BY Price DESC",
       "SELECT id, price FROM items ORDER BY price DESC", 3, 1},
      {"ORDER BY price DESC RANGE 1 TO 100",
       "SELECT Id, Price FROM Items ORDER BY Price DESC RANGE 1 TO 100",
       "SELECT id, price FROM items ORDER BY price DESC LIMIT 100", 10, 1},
  };
  // An optional second argument runs only the cases whose name holds it
  // (for profiling one workload).
  const std::string only = argc > 2 ? argv[2] : "";
  for (const TCase& c : cases) {
    // Matches any part of the name, with case: ORDER selects the two sorting cases.
    if (!only.empty() && std::string(c.name).find(only) == std::string::npos) continue;
    // A fresh manager per run: nothing served from the cache.
    Int64 ourRows = 0;
    // The TQuery is built inside the timed call, so parsing and preparing count here just as they
    // do in SqliteRun.
    const double ours = Milliseconds([&] { ourRows = TQuery(engine, c.ours).Run(); }, c.repeat);
    Int64 theirRows = 0;
    const double theirs = Milliseconds([&] { theirRows = SqliteRun(lite, c.theirs); }, c.repeat);
    Report(c.name, ours, theirs, c.target, ourRows, theirRows);
  }
  if (only.empty()) {
    // The GROUP BY repeated on one manager with no change, then after one insert.
    TQuery query(engine, cases[1].ours);
    // This first run is not timed; it does the full work, so that the 20 runs after it can be
    // served from the manager's kept result.
    Int64 rows = query.Run();
    const double cached = Milliseconds([&] { rows = query.Run(); }, 20);
    const double theirs = Milliseconds([&] { SqliteRun(lite, cases[1].theirs); }, 5);
    Report("GROUP BY cat repeated unchanged (<= 0.1x)", cached, theirs, 0.1, rows, rows);
    // Changes the table between runs, so the kept result no longer applies. Only this engine gets
    // the row. It falls into the existing category 1, so the number of groups stays the same, and
    // at the default size no lot refers to id 100001, so the join below is unaffected.
    engine.Fill("Items", 1, [](std::size_t, TQLXCursorRowValues& v) {
      v.Value(1).SetAsInteger(kItems + 1);
      v.Value(2).SetAsInteger(1);
    });
    const double after = Milliseconds([&] { rows = query.Run(); }, 1);
    Report("GROUP BY cat after one insert", after, theirs, 3, rows, rows);
  }
  // The word unindexed is contained in no case name above, so as an argument it runs this block
  // alone.
  if (only.empty() || only == "unindexed") {
    // The unindexed copy of lots: through the join hash at any size; the
    // specified scan of the inner table per outer row only at small sizes.
    const char* ours =
        "SELECT c.Name, SUM(l.Qty * l.Cost) FROM Cats c INNER JOIN Items i ON i.Cat = c.Id "
        "INNER JOIN Lots2 l ON l.Item_Id = i.Id GROUP BY c.Name";
    const char* theirs =
        "SELECT c.name, SUM(l.qty * l.cost) FROM cats c JOIN items i ON i.cat = c.id JOIN lots2 l "
        "ON l.item_id = i.id GROUP BY c.name";
    Int64 theirRows = 0;
    const double t = Milliseconds([&] { theirRows = SqliteRun(lite, theirs); }, 1);
    Int64 ourRows = 0;
    const double hashed = Milliseconds([&] { ourRows = TQuery(engine, ours).Run(); }, 1);
    Report("3-way join GROUP BY (unindexed, hash)", hashed, t, 3, ourRows, theirRows);
    // A scan tests every lot for each joined item: 5000 items and 15000 lots make 75 million
    // pairs, while the default size would make 3 x 10^10.
    if (itemCount <= 5000) {
      // The switch is not tied to one query, so it is turned back on right after the measurement.
      // The query is both prepared and run while it is off.
      SetJoinHashEnabled(false);
      const double scanned = Milliseconds([&] { ourRows = TQuery(engine, ours).Run(); }, 1);
      SetJoinHashEnabled(true);
      Report("3-way join GROUP BY (unindexed, scan)", scanned, t, 1000, ourRows, theirRows);
    }
  }
  sqlite3_close(lite);
  return 0;
}
