// Published writes on disk: N inserts, then N updates of one column, each
// batch in one transaction through prepared statements, into a table that
// is unpublished, published BY COLUMN (mode 0) or BY ROW (mode 1), with its
// log at PUBLISH COMPRESSION 0 or 6; next to SQLite writing the same rows
// with AFTER INSERT and AFTER UPDATE triggers that log each change into a
// second table (and without them). Then SAVE UPDATES of the mode 0 log and
// LOAD UPDATES of it into a second database, next to SQLite replaying the
// same changes through prepared statements in one transaction.
//
//   bench_publish [N]   rows (default 100000)
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_disk.h"
#include "bench_store.h"
#include "qlxconfig.h"
#include "qlxdbcontainer.h"
#include "qlxlocaldbmgr.h"
#include "qlxlocalsession.h"
#include "qlxstore.h"
#include "qlxstmtmgr.h"
#include "sql_setup.h"

namespace {

using namespace qlx;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Works because Clock is steady_clock: it cannot be set back, so the difference from an earlier
// start is not negative.
double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes the callable as a template parameter, so a lambda is called directly. An exception from
// work passes straight through and no time is returned.
template <typename Work>
double Timed(Work work) {
  const auto start = Clock::now();
  work();
  return Seconds(start);
}

// Both figures in parentheses are rows per second, since each batch touches every row once: 100000
// rows in 0.5 s print as 200000/s. Dividing int by double keeps the fraction.
void Print(const std::string& what, int rows, double inserts, double updates) {
  std::printf("%-52s inserts %7.3f s (%8.0f/s)  updates %7.3f s (%8.0f/s)\n", what.c_str(),
              inserts, rows / inserts, updates, rows / updates);
}

// Registers a database in the configuration, then fetches its manager from the session and opens
// it. The name serves as the path too, so two databases with one name would share a path.
TQLXLocalDatabaseManager& AddDatabase(TQLXLocalSessionManager& session, const std::string& name) {
  TQLXConfig& root = *session.Config();
  session.ConfigManager()->BeginUpdate();
  // release() gives up the smart pointer's ownership, so until Add below the raw pointer is the
  // one handle on the new entry.
  auto* entry = static_cast<TQLXDatabaseContainer*>(
      root.Databases().NewOwnedMember(session.CurrentUser()).release());
  entry->SetName(name);
  entry->SetPath(name);
  entry->GrantDefaultPrivileges();
  root.Databases().Add(entry);
  // The entry is committed before the session is asked for its manager, which is looked up by that
  // entry.
  session.ConfigManager()->CommitUpdate();
  TQLXLocalDatabaseManager& manager = *session.GetDatabaseManager(*entry);
  manager.Open(1);
  return manager;
}

// Runs one statement in a given database. main needs it for E, the second database, where the
// table is made and the updates are loaded.
void RunIn(TQLXLocalDatabaseManager& database, const std::string& text) {
  TQLXStatementManager* statement = database.PrepareStatement(text);
  statement->Execute();
  database.FreeObject(TQLXDatabaseObjectKind::Statement, statement);
}

// Ends at the closing parenthesis because main appends a PUBLISH COMPRESSION clause for D. E gets
// the text as it stands, so the loaded changes meet the same columns and key.
const char* const kTable =
    "CREATE TABLE items (id INTEGER NOT NULL, name VARCHAR(40), qty INTEGER, PRIMARY KEY (id))";

// N inserts, then N updates, each in one transaction of database.
void Write(TQLXLocalDatabaseManager& database, int rows, double& inserts, double& updates) {
  // Both statements are prepared before the clocks start, so the times cover binding, execution,
  // and the start and commit of the transaction, but no parsing. Param counts from 0, where
  // SQLite's bind calls count from 1.
  testing::SqlStatement insert(database, "INSERT INTO items VALUES (?, ?, ?)");
  testing::SqlStatement update(database, "UPDATE items SET qty = ? WHERE id = ?");
  inserts = Timed([&] {
    database.StartTransaction(nullptr, -1);
    for (int i = 1; i <= rows; ++i) {
      insert.Param(0).SetAsInteger(i);
      insert.Param(1).SetAsString("item " + std::to_string(i));
      insert.Param(2).SetAsInteger(i % 500);
      insert.Execute();
    }
    database.Commit(false, false);
  });
  updates = Timed([&] {
    database.StartTransaction(nullptr, -1);
    for (int i = 1; i <= rows; ++i) {
      // One more than the inserted quantity, so each update really changes its row: row 1234 goes
      // from 234 to 235, and row 500 from 0 to 1.
      update.Param(0).SetAsInteger(i % 500 + 1);
      update.Param(1).SetAsInteger(i);
      update.Execute();
    }
    database.Commit(false, false);
  });
}

// Does the work of Write in SQLite with the same values. It rebuilds its tables on every call, so
// one connection can serve the plain and the logged run; the changes table of a logged run stays
// behind for the replay in main.
void LiteWrite(sqlite3* lite, int rows, bool logged, double& inserts, double& updates) {
  auto exec = [&](const char* sql) {
    bench_disk::Check(sqlite3_exec(lite, sql, nullptr, nullptr, nullptr), lite);
  };
  // Dropping items also drops the triggers attached to it, so no trigger of an earlier logged run
  // survives into the next one.
  exec("DROP TABLE IF EXISTS items");
  exec("DROP TABLE IF EXISTS changes");
  exec("CREATE TABLE items (id INTEGER PRIMARY KEY, name VARCHAR(40), qty INTEGER)");
  if (logged) {
    // The triggers leave seq out, so SQLite numbers the records itself, each one above the largest
    // so far. Reading by seq therefore gives the changes in the order they were made.
    exec("CREATE TABLE changes (seq INTEGER PRIMARY KEY, op INTEGER, id INTEGER, name TEXT, "
         "qty INTEGER, stamp REAL)");
    exec("CREATE TRIGGER log_insert AFTER INSERT ON items BEGIN INSERT INTO changes (op, id, "
         "name, qty, stamp) VALUES (1, NEW.id, NEW.name, NEW.qty, julianday('now')); END");
    // An update record carries the key and the new quantity. The name is NULL because the update
    // does not touch it, and the replay does not read it for op 2.
    exec("CREATE TRIGGER log_update AFTER UPDATE ON items BEGIN INSERT INTO changes (op, id, "
         "name, qty, stamp) VALUES (2, OLD.id, NULL, NEW.qty, julianday('now')); END");
  }
  // Prepared only once the tables and triggers exist: the statements would not compile without
  // items, and the trigger programs become part of them.
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* update = nullptr;
  bench_disk::Check(sqlite3_prepare_v2(lite, "INSERT INTO items VALUES (?, ?, ?)", -1, &insert, nullptr), lite);
  bench_disk::Check(sqlite3_prepare_v2(lite, "UPDATE items SET qty = ? WHERE id = ?", -1, &update, nullptr), lite);
  inserts = Timed([&] {
    exec("BEGIN");
    for (int i = 1; i <= rows; ++i) {
      const std::string name = "item " + std::to_string(i);
      sqlite3_bind_int(insert, 1, i);
      // SQLITE_TRANSIENT makes SQLite copy the text, which is needed because name is destroyed at
      // the end of each pass while the binding stays in the statement.
      sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 3, i % 500);
      bench_disk::Check(sqlite3_step(insert), lite);
      // A stepped statement must be reset before new values can be bound to it.
      sqlite3_reset(insert);
    }
    exec("COMMIT");
  });
  updates = Timed([&] {
    exec("BEGIN");
    for (int i = 1; i <= rows; ++i) {
      sqlite3_bind_int(update, 1, i % 500 + 1);
      sqlite3_bind_int(update, 2, i);
      bench_disk::Check(sqlite3_step(update), lite);
      sqlite3_reset(update);
    }
    exec("COMMIT");
  });
  sqlite3_finalize(insert);
  sqlite3_finalize(update);
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  const fs::path folder = bench_disk::BenchFolder("publish", "db");
  try {
    testing::SqlTestDatabase db(folder.string(), {.configOnDisk = true});
    TQLXLocalSessionManager& session = db.Session();
    // Must come before the loop, as SAVE UPDATES and LOAD UPDATES below refer to the store by the
    // name S.
    bench_store::AddStore(session, "S", "Updates");
    std::printf("%d rows; each batch in one transaction\n", rows);

    struct Setting {
      const char* name;
      bool published;
      int mode;
      int compression;
    };
    // mode is read only where published is true; compression goes into CREATE TABLE in every case,
    // the unpublished one included.
    const Setting settings[] = {{"unpublished", false, 0, 0},
                                {"published BY COLUMN, log COMPRESSION 0", true, 0, 0},
                                {"published BY COLUMN, log COMPRESSION 6", true, 0, 6},
                                {"published BY ROW, log COMPRESSION 0", true, 1, 0},
                                {"published BY ROW, log COMPRESSION 6", true, 1, 6}};
    for (const Setting& setting : settings) {
      // Skips the drop on the first pass, when there is no table yet. The address test works
      // because the loop binds by reference; a copy would never compare equal.
      if (&setting != &settings[0]) db.Execute("DROP TABLE items");
      // The table is made anew for each setting, as compression is part of its definition, and it
      // is published before Write so that both batches reach the log.
      db.Execute(std::string(kTable) + " PUBLISH COMPRESSION " + std::to_string(setting.compression));
      if (setting.published)
        db.Execute(std::string("PUBLISH DATABASE D TABLES items") + (setting.mode == 1 ? " BY ROW" : ""));
      double inserts = 0, updates = 0;
      Write(db.Db(), rows, inserts, updates);
      Print(std::string("this engine, ") + setting.name, rows, inserts, updates);
      // The BY COLUMN log at compression 0 is saved and loaded below.
      if (setting.published && setting.mode == 0 && setting.compression == 0) {
        // Has to run within this pass, since the next one drops items. The condition holds for one
        // setting only, so E is added once. Making E and its empty table stays outside both
        // timings.
        const double save = Timed([&] { db.Execute("SAVE UPDATES FOR DATABASE D AS u TO STORE S COMPRESSION 0"); });
        TQLXLocalDatabaseManager& other = AddDatabase(session, "E");
        RunIn(other, kTable);
        const double load = Timed([&] { RunIn(other, "LOAD UPDATES FOR DATABASE E FROM u IN STORE S"); });
        // N inserts and N updates make 2N records: 100000 rows give 200000.
        std::printf("%-52s save %7.3f s (%8.0f records/s)  load %7.3f s (%8.0f records/s)\n",
                    "this engine, SAVE and LOAD UPDATES of 2N records", save, 2 * rows / save,
                    load, 2 * rows / load);
      }
    }

    sqlite3* lite = nullptr;
    const std::string litePath = (folder / "lite.db").string();
    bench_disk::Check(sqlite3_open(litePath.c_str(), &lite), lite);
    // The logged run must come last: the replay below reads the changes table it leaves, and a
    // later plain run would drop that table.
    for (const bool logged : {false, true}) {
      double inserts = 0, updates = 0;
      LiteWrite(lite, rows, logged, inserts, updates);
      Print(logged ? "SQLite, AFTER triggers logging every change" : "SQLite, no log", rows,
            inserts, updates);
    }
    // SQLite replaying the same 2N changes by prepared statements in one
    // transaction into an empty copy of the table.
    {
      auto exec = [&](const char* sql) {
        bench_disk::Check(sqlite3_exec(lite, sql, nullptr, nullptr, nullptr), lite);
      };
      exec("CREATE TABLE replay (id INTEGER PRIMARY KEY, name VARCHAR(40), qty INTEGER)");
      sqlite3_stmt* read = nullptr;
      sqlite3_stmt* insert = nullptr;
      sqlite3_stmt* update = nullptr;
      // The order by seq matters, because the update of a row has to find the row its insert
      // record made.
      bench_disk::Check(sqlite3_prepare_v2(lite, "SELECT op, id, name, qty FROM changes ORDER BY seq", -1, &read, nullptr), lite);
      bench_disk::Check(sqlite3_prepare_v2(lite, "INSERT INTO replay VALUES (?, ?, ?)", -1, &insert, nullptr), lite);
      bench_disk::Check(sqlite3_prepare_v2(lite, "UPDATE replay SET qty = ? WHERE id = ?", -1, &update, nullptr), lite);
      // The log is read row by row inside the timed part, so the figure includes scanning changes
      // as well as writing replay.
      const double replay = Timed([&] {
        exec("BEGIN");
        while (sqlite3_step(read) == SQLITE_ROW) {
          if (sqlite3_column_int(read, 0) == 1) {
            sqlite3_bind_int(insert, 1, sqlite3_column_int(read, 1));
            // The text belongs to read and is valid only until its next step, so the insert
            // statement needs a copy of its own.
            sqlite3_bind_text(insert, 2, reinterpret_cast<const char*>(sqlite3_column_text(read, 2)), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(insert, 3, sqlite3_column_int(read, 3));
            bench_disk::Check(sqlite3_step(insert), lite);
            sqlite3_reset(insert);
          } else {
            sqlite3_bind_int(update, 1, sqlite3_column_int(read, 3));
            sqlite3_bind_int(update, 2, sqlite3_column_int(read, 1));
            bench_disk::Check(sqlite3_step(update), lite);
            sqlite3_reset(update);
          }
        }
        exec("COMMIT");
      });
      std::printf("%-52s load %7.3f s (%8.0f records/s)\n", "SQLite, replay of the 2N logged changes",
                  replay, 2 * rows / replay);
      // Statements left open would make sqlite3_close refuse with SQLITE_BUSY.
      sqlite3_finalize(read);
      sqlite3_finalize(insert);
      sqlite3_finalize(update);
    }
    sqlite3_close(lite);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_publish: %s\n", error.what());
    return 1;
  }
  // Reached after the try block has ended, so db is already destroyed and lite closed when their
  // files are deleted.
  fs::remove_all(folder);
  return 0;
}
