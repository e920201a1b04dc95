// The Information schema against SQLite's catalog views.
//
// TableColumns over a catalog of 500 tables of 10 columns: the first read
// fills the table from the catalog, the second finds it filled. SQLite lists
// the same through sqlite_master and pragma_table_info. Then the Dependencies
// fill at 500 and 2,000 tables (each with a key and a foreign key to the one
// before it), which must grow linearly.
//
// Usage: bench_infoschema [tables [columns]]   (default 500; "columns": TableColumns only)
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db_peer.h"
#include "qlxcompiler.h"
#include "qlxconstraint.h"
#include "qlxcursor.h"
#include "qlxlocalcursor.h"
#include "qlxlocalexec.h"
#include "qlxschema.h"
#include "qlxstmtmgr.h"
#include "table_test_support.h"
#include "child_process.h"

namespace {

using namespace qlx;
using qlx::table_test::TableTree;
using qlx::testing::DbPeer;

double Milliseconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A database "D" whose catalog holds tables T1..Tn, committed in one change.
struct TEngine {
  QLX_BEGIN_STRING_CONCAT
  TEngine(Int32 tables, Int32 columns, bool keys)
      : before(RegisterLocalSessionExec()), peer(folder.Path(), true) {
    peer.AddDatabase("D", "D", false);
    Db().Open(1);
    TQLXSchema& schema = *Db().Catalog().DefaultSchema();
    Db().CommitCatalogChange([&] {
      TQLXBaseTable* previous = nullptr;
      for (Int32 t = 1; t <= tables; ++t) {
        std::unique_ptr<TQLXBaseTable> table(static_cast<TQLXBaseTable*>(
            schema.BaseTables().NewOwnedMember(Db().CurrentUser()).release()));
        table->SetName("T" + std::to_string(t));
        table->AddRowIDColumn();
        for (Int32 c = 1; c <= columns; ++c)
          TableTree::AddColumn(*table, {"C" + std::to_string(c), DT_INTEGER});
        if (keys) {
          TableTree::AddKey(*table, CONSTRAINT_TYPE_PRIMARY_KEY, "PK", {"C1"});
          if (previous != nullptr) TableTree::AddForeignKey(*table, "FK", {"C2"}, *previous, {"C1"});
        }
        table->EnsurePrimaryKey();
        table->SetLockNumber(Db().Catalog().NextTableNumber());
        table->GrantDefaultPrivileges();
        schema.BaseTables().Add(table.get());
        previous = table.release();
        previous->Validate();
        previous->UpdateStructureChecksum();
      }
    });
  }
  QLX_END_STRING_CONCAT
  ~TEngine() { RegisterSessionExecFactory(before); }

  TQLXLocalDatabaseManager& Db() { return peer.Db(); }

  // The rows of one execution of a prepared SELECT, read to the end.
  Int64 Read(TQLXStatementManager& statement) {
    TQLXCursor* cursor = statement.Execute();
    auto* local = static_cast<TQLXLocalCursor*>(cursor);
    Int64 rows = 0;
    std::unique_ptr<TQLXCursorRow> row = local->NewRow(true);
    local->FirstRow();
    while (local->SettleOnLiveRow(*row)) {
      ++rows;
      local->Next();
    }
    return rows;
  }

  TQLXSessionExecFactory* before;
  qlx::testing::TempFolder folder;
  DbPeer peer;
};

struct TSqlite {
  TSqlite(Int32 tables, Int32 columns, bool keys = false) {
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (Int32 t = 1; t <= tables; ++t) {
      std::string sql = "CREATE TABLE T" + std::to_string(t) + " (";
      for (Int32 c = 1; c <= columns; ++c) {
        sql += (c > 1 ? ", C" : "C") + std::to_string(c) + " INTEGER";
        if (keys && c == 1) sql += " PRIMARY KEY";
        if (keys && c == 2 && t > 1) sql += " REFERENCES T" + std::to_string(t - 1) + " (C1)";
      }
      sql += ")";
      sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  ~TSqlite() { sqlite3_close(db); }
  Int64 Read(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    Int64 rows = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) ++rows;
    sqlite3_finalize(statement);
    return rows;
  }
  sqlite3* db = nullptr;
};

void Report(const char* name, double ours, double theirs, const char* target, bool met,
            Int64 ourRows, Int64 theirRows) {
  std::printf("%-34s ours %9.2f ms  SQLite %9.2f ms  ratio %7.2f  target %-8s %s  rows %lld/%lld\n",
              name, ours, theirs, ours / theirs, target, met ? "met" : "MISSED",
              static_cast<long long>(ourRows), static_cast<long long>(theirRows));
}

}  // namespace

int main(int argc, char** argv) {
  const Int32 tables = argc > 1 ? std::atoi(argv[1]) : 500;
  constexpr Int32 kColumns = 10;
  {
    TEngine engine(tables, kColumns, false);
    TSqlite sqlite(tables, kColumns);
    const char* theirs = "SELECT m.name, p.* FROM sqlite_master m, pragma_table_info(m.name) p";
    TQLXStatementManager* statement = nullptr;
    Int64 ourRows = 0, theirRows = 0;
    // Preparing opens the table, which fills it: both count in the first read.
    const double first = Milliseconds([&] {
      statement = engine.Db().PrepareStatement(R"(SELECT * FROM "Information"."TableColumns")");
      ourRows = engine.Read(*statement);
    });
    const double sqliteFirst = Milliseconds([&] { theirRows = sqlite.Read(theirs); });
    Report("TableColumns, first read (fill)", first, sqliteFirst, "3x", first <= 3 * sqliteFirst,
           ourRows, theirRows);
    // The best of five: one read is short enough for a scheduler's hiccup to show.
    double second = 1e300, sqliteSecond = 1e300;
    for (int run = 0; run < 5; ++run) {
      second = std::min(second, Milliseconds([&] { ourRows = engine.Read(*statement); }));
      sqliteSecond = std::min(sqliteSecond, Milliseconds([&] { theirRows = sqlite.Read(theirs); }));
    }
    Report("TableColumns, second read", second, sqliteSecond, "ahead", second <= sqliteSecond,
           ourRows, theirRows);
    std::printf("fills: %lld\n", static_cast<long long>(engine.Db().InformationFillCount()));
    engine.Db().FreeObject(TQLXDatabaseObjectKind::Statement, statement);
  }
  if (argc > 2 && std::string(argv[2]) == "columns") return 0;
  // The Dependencies fill at n and 4n tables. SQLite has no dependency
  // listing; its nearest, every table's foreign keys through
  // pragma_foreign_key_list, is shown beside it.
  double times[2] = {0, 0};
  const Int32 sizes[2] = {tables, 4 * tables};
  for (int i = 0; i < 2; ++i) {
    TEngine engine(sizes[i], 2, true);
    TSqlite sqlite(sizes[i], 2, true);
    TQLXStatementManager* statement = nullptr;
    Int64 ourRows = 0, theirRows = 0;
    times[i] = Milliseconds([&] {
      statement = engine.Db().PrepareStatement(R"(SELECT * FROM "Information"."Dependencies")");
      ourRows = engine.Read(*statement);
    });
    engine.Db().FreeObject(TQLXDatabaseObjectKind::Statement, statement);
    const double theirs = Milliseconds([&] {
      theirRows = sqlite.Read("SELECT m.name, f.* FROM sqlite_master m, pragma_foreign_key_list(m.name) f");
    });
    const std::string name = "Dependencies fill, " + std::to_string(sizes[i]) + " tables";
    Report(name.c_str(), times[i], theirs, "-", true, ourRows, theirRows);
  }
  std::printf("Dependencies growth at 4x the objects: %.2fx the time (linear: about 4) %s\n",
              times[1] / times[0], times[1] / times[0] <= 5 ? "met" : "MISSED");
  return 0;
}
