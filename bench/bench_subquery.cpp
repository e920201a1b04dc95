// A correlated sub-query through the query manager next to SQLite, on the
// same seeded items(id, cat, name, qty, price) with an index on cat:
//   SELECT id FROM items i WHERE qty > (SELECT AVG(qty) FROM items j WHERE j.cat = i.cat)
// The sub-query's result is generated again for every outer row. For
// comparison also an uncorrelated scalar sub-query (generated once) and an IN
// over a sub-query (a locate per outer row). Each result is read to the end.
// Prints milliseconds per run for both engines and their ratio.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "db_peer.h"
#include "qlxcatexpr.h"
#include "qlxcursorrow.h"
#include "qlxlocalexec.h"
#include "qlxquerymgr.h"

namespace {

using namespace qlx;
using qlx::testing::DbPeer;
using table_test::TableTree;

// Times three SELECTs with sub-queries on Quillbase's query manager and on an in-memory SQLite
// database. main creates one vector of seeded rows, from which TSqlite and TQuillbase load their
// own tables in their constructors. It then runs each chosen case through both Count methods,
// which prepare the statement anew, walk the result to its end and return the number of rows. The
// two row counts are printed beside the times, so a difference in the results shows.
constexpr Int32 kCategories = 100;

struct TItemRow {
  Int32 Id, Cat, Qty, Price;
};

// The same rows for both engines.
std::vector<TItemRow> SeededItems(Int32 count) {
  // The fixed seed, with plain remainders instead of library distributions, gives the same rows on
  // each run.
  std::mt19937 random(7);
  std::vector<TItemRow> rows;
  // Braces evaluate their elements from left to right, so a row takes its draws in the order Cat,
  // Qty, Price. Cat runs from 1 to 100 and so matches an Id in Cats; Qty runs from 0 to 499.
  for (Int32 id = 1; id <= count; ++id)
    rows.push_back({id, static_cast<Int32>(random() % kCategories) + 1,
                    static_cast<Int32>(random() % 500), static_cast<Int32>(random() % 100000)});
  return rows;
}

// Averages wall time over all runs with no warm-up, so the first run counts too. runs is the
// divisor and must be above zero.
double MillisecondsPerRun(int runs, const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) run();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
             .count() /
         runs;
}

// Owns its connection from constructor to destructor. Statements are finalized where they are
// prepared, because sqlite3_close refuses to close a connection that still has open ones.
class TSqlite {
 public:
  explicit TSqlite(const std::vector<TItemRow>& rows) {
    sqlite3_open(":memory:", &db_);
    Exec("CREATE TABLE items(id INTEGER PRIMARY KEY, cat INTEGER, name TEXT, qty INTEGER, "
         "price INTEGER)");
    Exec("CREATE TABLE cats(id INTEGER PRIMARY KEY, name TEXT)");
    // One transaction around the whole load avoids a commit for each inserted row.
    Exec("BEGIN");
    sqlite3_stmt* insert = nullptr;
    // Parameter ?1 is used twice, so four bound values fill five columns: the row with id 7 gets
    // the name 'n7'.
    sqlite3_prepare_v2(db_, "INSERT INTO items VALUES(?1, ?2, 'n' || ?1, ?3, ?4)", -1, &insert,
                       nullptr);
    for (const TItemRow& row : rows) {
      const int values[] = {row.Id, row.Cat, row.Qty, row.Price};
      for (int i = 0; i < 4; ++i) sqlite3_bind_int(insert, i + 1, values[i]);
      sqlite3_step(insert);
      // A stepped statement must be reset before new values can be bound to it.
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    for (Int32 c = 1; c <= kCategories; ++c)
      Exec("INSERT INTO cats VALUES(" + std::to_string(c) + ", 'c" + std::to_string(c) + "')");
    Exec("COMMIT");
    // Creating the index after the load builds it once over the finished rows instead of updating
    // it with each insert.
    Exec("CREATE INDEX items_cat ON items(cat)");
  }
  ~TSqlite() { sqlite3_close(db_); }
  // Prepares the statement on each call, so SQLite's time includes preparation just as
  // TQuillbase::Count does.
  Int64 Count(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr);
    Int64 rows = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) ++rows;
    sqlite3_finalize(statement);
    return rows;
  }

 private:
  void Exec(const std::string& sql) { sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr); }
  sqlite3* db_ = nullptr;
};

class TQuillbase {
 public:
  // Keeps what RegisterLocalSessionExec returned, so that the destructor can register it again.
  // The destructor's body runs before the members are destroyed, so this happens while peer_ still
  // exists.
  explicit TQuillbase(const std::vector<TItemRow>& rows)
      : registered_(RegisterLocalSessionExec()), peer_(folder_.Path(), true) {
    peer_.AddDatabase("D", "D", false);
    Db().Open(1);
    DbPeer::AddTable(Db(), "Items", [](TQLXBaseTable& table) {
      for (const char* column : {"Id", "Cat", "Qty", "Price"})
        TableTree::AddColumn(table, {column, DT_INTEGER});
      TableTree::AddKey(table, CONSTRAINT_TYPE_PRIMARY_KEY, "PK_Items", {"Id"});
      TableTree::AddIndex(table, "IX_Cat", {"Cat"});
    });
    DbPeer::AddTable(Db(), "Cats", [](TQLXBaseTable& table) {
      TableTree::AddColumn(table, {"Id", DT_INTEGER});
      TableTree::AddColumn(table, {"Name", DT_CHAR, ST_NONE, 10});
      TableTree::AddKey(table, CONSTRAINT_TYPE_PRIMARY_KEY, "PK_Cats", {"Id"});
    });
    // Value positions start at 1 here: fields[0], the id, goes to Value(1).
    Load("Items", static_cast<Int32>(rows.size()), [&](Int32 i, TQLXCursorRowValues& values) {
      const Int32 fields[] = {rows[i].Id, rows[i].Cat, rows[i].Qty, rows[i].Price};
      for (Int32 f = 0; f < 4; ++f) values.Value(f + 1).SetAsInteger(fields[f]);
    });
    // The index i starts at 0, so the rows are (1, 'c1') to (100, 'c100'), the same as in SQLite's
    // cats.
    Load("Cats", kCategories, [](Int32 i, TQLXCursorRowValues& values) {
      values.Value(1).SetAsInteger(i + 1);
      std::string name = std::to_string(i + 1);
      name.insert(name.begin(), 'c');
      values.Value(2).SetAsString(name);
    });
  }
  ~TQuillbase() { RegisterSessionExecFactory(registered_); }

  // A new manager for sql (nothing cached), run to the end of its cursor.
  Int64 Count(const std::string& sql) {
    TQLXCatalogStatement statement(nullptr, &Db().Catalog());
    statement.SetText(sql);
    statement.Prepare();
    auto& evaluator = static_cast<TQLXLocalExprEvaluator&>(Db().Exec().Evaluator());
    TQLXLocalEvaluatorContext context;
    context.SetDatabaseManager(&Db());
    context.Database = &Db();
    // Declared after the context and before the query. Destruction runs in reverse, so the query
    // goes first, then the scope, while the context and the statement still exist.
    TQLXLocalContextScope scope(evaluator, context);
    TQLXQueryManager query(evaluator, statement.Root());
    query.Prepare();
    bool executed = false;
    TQLXLocalCursor* cursor = nullptr;
    query.ExecuteQuery({.OpenCursor = true, .Cursor = {.ReadOnly = true}}, "Q", executed, cursor);
    Int64 rows = 0;
    {
      // The inner block releases the row before the cursor that made it is freed.
      std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
      // SettleOnLiveRow is the loop's condition, tested after FirstRow and after each Next, so an
      // empty result leaves rows at 0.
      for (cursor->FirstRow(); cursor->SettleOnLiveRow(*row); cursor->Next()) ++rows;
    }
    Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
    return rows;
  }

 private:
  TQLXLocalDatabaseManager& Db() { return peer_.Db(); }
  // Inserts count rows in one transaction, with set filling the values of row i. A single row
  // object is reused, and InitializeRow prepares it before each fill. The row is released before
  // the commit, and the cursor is freed last.
  void Load(const std::string& table, Int32 count,
            const std::function<void(Int32, TQLXCursorRowValues&)>& set) {
    TQLXCursor* cursor = Db().OpenTableCursor("", table, false);
    Db().StartTransaction(nullptr, -1);
    {
      std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
      for (Int32 i = 0; i < count; ++i) {
        cursor->InitializeRow(*row);
        set(i, row->Values());
        cursor->InsertRow(*row);
      }
    }
    Db().Commit(true, false);
    Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
  }

  TQLXSessionExecFactory* registered_;
  // folder_ must stay declared before peer_: peer_ is built from its path, and the reverse order
  // of destruction takes peer_ down before the folder.
  qlx::testing::TempFolder folder_;
  DbPeer peer_;
};

}  // namespace

int main(int argc, char** argv) {
  const Int32 count = argc > 1 ? std::atoi(argv[1]) : 10000;
  const std::vector<TItemRow> rows = SeededItems(count);
  TSqlite lite(rows);
  TQuillbase ours(rows);
  std::printf("items %d in %d categories (seeded)\n", count, kCategories);
  // A target of 0 means that no limit is printed. In the last case names compare as text, so Name
  // < 'c5' keeps c1 to c4, c10 to c49 and c100, which is 45 of the 100 categories.
  const struct {
    const char* name;
    const char* sql;
    double target;
    int runs;
  } cases[] = {
      {"correlated AVG per outer row",
       "SELECT Id FROM Items i WHERE Qty > (SELECT AVG(Qty) FROM Items j WHERE j.Cat = i.Cat)", 5,
       3},
      {"uncorrelated AVG (generated once)",
       "SELECT Id FROM Items WHERE Qty > (SELECT AVG(Qty) FROM Items)", 0, 3},
      {"IN over a sub-query (a locate per row)",
       "SELECT Id FROM Items WHERE Cat IN (SELECT Id FROM Cats WHERE Name < 'c5')", 0, 3},
  };
  // An optional second argument runs only the cases whose name holds it.
  const std::string only = argc > 2 ? argv[2] : "";
  for (const auto& c : cases) {
    // This is a case-sensitive substring match, so "correlated" also selects the "uncorrelated"
    // case, while "IN over" selects just the last one.
    if (!only.empty() && std::string(c.name).find(only) == std::string::npos) continue;
    Int64 ourRows = 0, theirRows = 0;
    // The count is overwritten in each run, so the one printed comes from the last run.
    const double mine = MillisecondsPerRun(c.runs, [&] { ourRows = ours.Count(c.sql); });
    const double theirs = MillisecondsPerRun(c.runs, [&] { theirRows = lite.Count(c.sql); });
    const double ratio = mine / theirs;
    std::printf("%-40s ours %9.2f ms  SQLite %8.2f ms  ratio %7.2f", c.name, mine, theirs, ratio);
    // The target is a limit on the ratio: with a target of 5, a ratio of 4.8 prints "met" and 5.2
    // prints "MISSED". It doesn't affect the exit code.
    if (c.target > 0) std::printf("  target %.0fx %s", c.target, ratio <= c.target ? "met" : "MISSED");
    std::printf("  rows %lld/%lld\n", static_cast<long long>(ourRows),
                static_cast<long long>(theirRows));
  }
  return 0;
}
