// SQL text in, rows out, next to SQLite on the same seeded data: N items
// (key, category, name, quantity, DECIMAL price, DATE) in 100 categories,
// 3N lots indexed on their item and an unindexed copy of them, and the stock
// program's tables for its category query. Each workload is prepared once on
// each engine and read to the end (B14, of about a millisecond, is the median
// of five runs; see RepeatedQuery); a ratio is printed only where both
// engines gave the same row count and the same sum of their numeric cells.
// This engine runs with its defaults; where each engine keeps its data is
// the pairing (bench_pairing.h):
//   memory  this engine's database in memory, SQLite :memory: with
//           synchronous=OFF and journal_mode=MEMORY (the default);
//   files   this engine's database on files in a temporary folder, SQLite on
//           a file there in WAL mode with synchronous=NORMAL.
//
//   bench_sql [--pairing=NAME] [N [ID]]
//       N items (default 100000; 10000 is the smoke size); with ID (B1 to
//       B14) only that workload, for profiling
//
// A workload that fails prints its error in place of its figures.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_pairing.h"
#include "qlxcursorrow.h"
#include "qlxdatetime.h"
#include "qlxerror.h"
#include "qlxlocalcursor.h"
#include "qlxvalue.h"
#include "sql_setup.h"

namespace {

using namespace qlx;
using qlx::testing::SqlStatement;
using qlx::testing::SqlTestDatabase;
using bench_pairing::kPairings;
using bench_pairing::Pairing;

constexpr Int32 kCategories = 100;

// ----- The seeded data ------------------------------------------------------------------

struct Item {
  Int32 cat, qty, cents, day;
  std::string name;
};
struct Lot {
  Int32 item, qty, cost;
};
struct StockRow {
  Int32 category, location, colour, coreColour;
  std::string code;
};

struct Data {
  std::vector<Item> items;
  std::vector<Lot> lots;
  std::vector<StockRow> stock;
};

// prefix and number, as the seeded names are written.
std::string Named(const char* prefix, unsigned long long number) {
  std::string name(prefix);
  name += std::to_string(number);
  return name;
}

Data MakeData(Int32 n) {
  std::mt19937 random(42);
  Data data;
  for (Int32 i = 0; i < n; ++i)
    data.items.push_back({static_cast<Int32>(random() % kCategories) + 1,
                          static_cast<Int32>(random() % 500), static_cast<Int32>(random() % 100000),
                          static_cast<Int32>(random() % 365),
                          Named("n", random() % 50000)});
  for (Int32 i = 0; i < 3 * n; ++i)
    data.lots.push_back({static_cast<Int32>(random() % n) + 1, static_cast<Int32>(random() % 50),
                         static_cast<Int32>(random() % 1000)});
  for (Int32 i = 0; i < n; ++i)
    data.stock.push_back({static_cast<Int32>(random() % kCategories) + 1,
                          static_cast<Int32>(random() % 20) + 1,
                          static_cast<Int32>(random() % 12) + 1,
                          static_cast<Int32>(random() % 8) + 1,
                          Named("P", random() % 1000000)});
  return data;
}

std::string IsoDate(Int32 day) {
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int month = 0;
  while (day >= kDays[month]) day -= kDays[month++];
  char text[32];
  std::snprintf(text, sizeof text, "2024-%02d-%02d", month + 1, day + 1);
  return text;
}

// The tables, the same text on both engines.
const char* const kTables[] = {
    "CREATE TABLE Items (Id INTEGER PRIMARY KEY, Cat INTEGER, Name VARCHAR(20), Qty INTEGER, "
    "Price DECIMAL(10,2), Added DATE)",
    "CREATE INDEX Items_Cat ON Items (Cat)",
    "CREATE TABLE Cats (Id INTEGER PRIMARY KEY, Name VARCHAR(10))",
    "CREATE TABLE Lots (Id INTEGER PRIMARY KEY, Item INTEGER, Qty INTEGER, Cost INTEGER)",
    "CREATE INDEX Lots_Item ON Lots (Item)",
    "CREATE TABLE Lots2 (Id INTEGER PRIMARY KEY, Item INTEGER, Qty INTEGER, Cost INTEGER)",
    "CREATE TABLE Bulk (Id INTEGER, Cat INTEGER, Name VARCHAR(20), Qty INTEGER)",
    "CREATE TABLE Location (ID INTEGER PRIMARY KEY, Name VARCHAR(32))",
    "CREATE TABLE Colours (ID INTEGER PRIMARY KEY, Colour VARCHAR(32))",
    "CREATE TABLE CoreColours (ID INTEGER PRIMARY KEY, Colour VARCHAR(20))",
    "CREATE TABLE Stock (ID INTEGER PRIMARY KEY, CategoryID INTEGER, SupplierID INTEGER, "
    "ProductCode VARCHAR(20), Description VARCHAR(40), Dimensions VARCHAR(16), Lots FLOAT, "
    "LotSize FLOAT, LotUOM VARCHAR(16), Qty FLOAT, UOM VARCHAR(16), ReorderQty INTEGER, "
    "LocationID INTEGER, ColourID INTEGER, CoreColourID INTEGER)",
    "CREATE INDEX Stock_Category ON Stock (CategoryID)",
};

// ----- Results --------------------------------------------------------------------------

struct Outcome {
  Int64 rows = 0;
  double sum = 0;  // of the numeric cells
  double ms = 0;
  std::string skipped;  // why this engine did not run it
};

double Milliseconds(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

bool Same(const Outcome& a, const Outcome& b) {
  return a.rows == b.rows && std::fabs(a.sum - b.sum) <= 1e-6 * std::max(1.0, std::fabs(b.sum));
}

void Report(const char* id, const std::string& what, Int32 n, const Outcome& ours,
            const Outcome& theirs, double target) {
  std::printf("%-4s %-46s N=%-7d ", id, what.c_str(), n);
  if (!ours.skipped.empty() || !theirs.skipped.empty()) {
    std::printf("not run: %s\n", (ours.skipped.empty() ? theirs.skipped : ours.skipped).c_str());
    return;
  }
  std::printf("ours %10.2f ms  SQLite %10.2f ms  ", ours.ms, theirs.ms);
  if (!Same(ours, theirs)) {
    std::printf("NO RATIO: rows %lld/%lld, sums %.4f/%.4f\n", static_cast<long long>(ours.rows),
                static_cast<long long>(theirs.rows), ours.sum, theirs.sum);
    return;
  }
  const double ratio = ours.ms / theirs.ms;
  std::printf("ratio %7.2f  target %5.2f %s  rows %lld\n", ratio, target,
              ratio <= target ? "met   " : "MISSED", static_cast<long long>(ours.rows));
}

// ----- SQLite ---------------------------------------------------------------------------

class Lite {
 public:
  Lite(const Data& data, const Pairing& pairing, const std::string& folder) {
    db_ = bench_pairing::OpenLite(pairing, folder);
    for (const char* table : kTables) Exec(table);
    Exec("BEGIN");
    Load("INSERT INTO Items VALUES (?1, ?2, ?3, ?4, ?5, ?6)", data.items.size(),
         [&](sqlite3_stmt* s, std::size_t i) {
           const Item& item = data.items[i];
           sqlite3_bind_int(s, 2, item.cat);
           sqlite3_bind_text(s, 3, item.name.c_str(), -1, SQLITE_TRANSIENT);
           sqlite3_bind_int(s, 4, item.qty);
           sqlite3_bind_double(s, 5, item.cents / 100.0);
           sqlite3_bind_text(s, 6, IsoDate(item.day).c_str(), -1, SQLITE_TRANSIENT);
         });
    Load("INSERT INTO Cats VALUES (?1, ?2)", kCategories, [](sqlite3_stmt* s, std::size_t i) {
      sqlite3_bind_text(s, 2, Named("c", i + 1).c_str(), -1, SQLITE_TRANSIENT);
    });
    for (const char* table : {"Lots", "Lots2"})
      Load(std::string("INSERT INTO ") + table + " VALUES (?1, ?2, ?3, ?4)", data.lots.size(),
           [&](sqlite3_stmt* s, std::size_t i) {
             sqlite3_bind_int(s, 2, data.lots[i].item);
             sqlite3_bind_int(s, 3, data.lots[i].qty);
             sqlite3_bind_int(s, 4, data.lots[i].cost);
           });
    for (const char* table : {"Location", "Colours", "CoreColours"})
      Load(std::string("INSERT INTO ") + table + " VALUES (?1, ?2)", 20,
           [&](sqlite3_stmt* s, std::size_t i) {
             sqlite3_bind_text(s, 2, Named(table, i + 1).c_str(), -1,
                               SQLITE_TRANSIENT);
           });
    Load("INSERT INTO Stock (ID, CategoryID, ProductCode, Description, Qty, LotSize, "
         "LocationID, ColourID, CoreColourID) VALUES (?1, ?2, ?3, 'item', 1.5, 2.0, ?4, ?5, ?6)",
         data.stock.size(), [&](sqlite3_stmt* s, std::size_t i) {
           const StockRow& row = data.stock[i];
           sqlite3_bind_int(s, 2, row.category);
           sqlite3_bind_text(s, 3, row.code.c_str(), -1, SQLITE_TRANSIENT);
           sqlite3_bind_int(s, 4, row.location);
           sqlite3_bind_int(s, 5, row.colour);
           sqlite3_bind_int(s, 6, row.coreColour);
         });
    Exec("COMMIT");
    Exec("ANALYZE");
  }
  ~Lite() { sqlite3_close(db_); }

  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::fprintf(stderr, "SQLite: %s: %s\n", sql.c_str(), error);
      sqlite3_free(error);
      std::exit(1);
    }
  }
  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "SQLite: %s: %s\n", sql.c_str(), sqlite3_errmsg(db_));
      std::exit(1);
    }
    return statement;
  }
  // Steps to the end; with sums the numeric cells are added.
  static void Run(sqlite3_stmt* statement, Outcome& outcome, bool sums) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      ++outcome.rows;
      if (!sums) continue;
      for (int c = 0; c < sqlite3_column_count(statement); ++c) {
        const int type = sqlite3_column_type(statement, c);
        if (type == SQLITE_INTEGER || type == SQLITE_FLOAT)
          outcome.sum += sqlite3_column_double(statement, c);
      }
    }
    sqlite3_reset(statement);
  }
  Int64 Changes() const { return sqlite3_changes(db_); }

 private:
  void Load(const std::string& sql, std::size_t count,
            const std::function<void(sqlite3_stmt*, std::size_t)>& bind) {
    sqlite3_stmt* statement = Prepare(sql);
    for (std::size_t i = 0; i < count; ++i) {
      sqlite3_bind_int(statement, 1, static_cast<int>(i) + 1);
      bind(statement, i);
      sqlite3_step(statement);
      sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
  }

  sqlite3* db_ = nullptr;
};

// ----- This engine ----------------------------------------------------------------------

class Ours {
 public:
  Ours(const std::string& folder, const Data& data, TQLXDatabaseStorage storage)
      : database_(folder, {.storage = storage}) {
    for (const char* table : kTables) database_.Execute(table);
    Load("Items", data.items.size(), [&](std::size_t i, TQLXCursorRowValues& v) {
      const Item& item = data.items[i];
      v.Value(2).SetAsInteger(item.cat);
      v.Value(3).SetAsString(item.name);
      v.Value(4).SetAsInteger(item.qty);
      v.Value(5).SetAsDecimal(static_cast<Int64>(item.cents) * 100);
      Date date;
      EncodeDateValue({2024, 1, 1}, date, false);
      v.Value(6).SetAsDate(Date(date.Value + item.day));
    });
    Load("Cats", kCategories, [](std::size_t i, TQLXCursorRowValues& v) {
      v.Value(2).SetAsString(Named("c", i + 1));
    });
    for (const char* table : {"Lots", "Lots2"})
      Load(table, data.lots.size(), [&](std::size_t i, TQLXCursorRowValues& v) {
        v.Value(2).SetAsInteger(data.lots[i].item);
        v.Value(3).SetAsInteger(data.lots[i].qty);
        v.Value(4).SetAsInteger(data.lots[i].cost);
      });
    for (const char* table : {"Location", "Colours", "CoreColours"})
      Load(table, 20, [&](std::size_t i, TQLXCursorRowValues& v) {
        v.Value(2).SetAsString(Named(table, i + 1));
      });
    Load("Stock", data.stock.size(), [&](std::size_t i, TQLXCursorRowValues& v) {
      const StockRow& row = data.stock[i];
      v.Value(2).SetAsInteger(row.category);
      v.Value(4).SetAsString(row.code);
      v.Value(5).SetAsString("item");
      v.Value(8).SetAsFloat(2.0);
      v.Value(10).SetAsFloat(1.5);
      v.Value(13).SetAsInteger(row.location);
      v.Value(14).SetAsInteger(row.colour);
      v.Value(15).SetAsInteger(row.coreColour);
    });
  }

  SqlTestDatabase& Database() { return database_; }
  TQLXLocalDatabaseManager& Db() { return database_.Db(); }

  // Rows through a table cursor in one transaction; the key (column 1) is
  // the row's number from 1.
  void Load(const std::string& table, std::size_t count,
            const std::function<void(std::size_t, TQLXCursorRowValues&)>& set,
            Int32 firstKey = 1) {
    auto* cursor = static_cast<TQLXLocalCursor*>(Db().OpenTableCursor("", table, false));
    Db().StartTransaction(nullptr, -1);
    {
      std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
      for (std::size_t i = 0; i < count; ++i) {
        cursor->InitializeRow(*row);
        row->Values().Value(1).SetAsInteger(firstKey + static_cast<Int32>(i));
        set(i, row->Values());
        cursor->InsertRow(*row);
      }
    }
    Db().Commit(true, false);
    Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
  }

  // Runs statement and reads its result to the end; with sums the numeric
  // cells are added (outside the time).
  static void Run(SqlStatement& statement, Outcome& outcome, bool sums) {
    outcome.ms += Milliseconds([&] {
      statement.Execute();
      outcome.rows += statement.CountRows();
    });
    if (!sums) return;
    for (const auto& row : statement.Rows())
      for (const std::string& cell : row) {
        char* end = nullptr;
        const double value = std::strtod(cell.c_str(), &end);
        if (!cell.empty() && end == cell.c_str() + cell.size()) outcome.sum += value;
      }
  }

 private:
  SqlTestDatabase database_;
};

// ----- Workloads ------------------------------------------------------------------------

// The workload asked for on the command line; empty: all.
std::string only;
bool Wanted(const char* id) { return only.empty() || only == id; }

std::string Describe(const std::exception& e) {
  if (auto* engine = dynamic_cast<const EQLXException*>(&e))
    return std::to_string(engine->ErrorCode()) + " " + engine->ErrorMsg();
  return e.what();
}

// A query without parameters, run once on each engine (a second run on this
// engine would be answered from its result cache).
void Query(const char* id, const std::string& what, Int32 n, Ours& ours, Lite& lite,
           const std::string& oursSql, const std::string& liteSql, double target) {
  if (!Wanted(id)) return;
  Outcome mine, theirs;
  try {
    SqlStatement statement(ours.Database(), oursSql);
    Ours::Run(statement, mine, true);
  } catch (const std::exception& e) {
    mine.skipped = Describe(e);
  }
  sqlite3_stmt* statement = lite.Prepare(liteSql);
  theirs.ms = Milliseconds([&] { Lite::Run(statement, theirs, false); });
  theirs.rows = 0;
  Lite::Run(statement, theirs, true);
  sqlite3_finalize(statement);
  Report(id, what, n, mine, theirs, target);
}

// A query of about a millisecond, whose single run moves by a third from
// one run to the next on a shared machine: the engines run it by turns,
// runs times each, and the median run of each counts. Ours runs on a
// statement prepared anew each time (a statement run again would answer
// from the result it kept), SQLite's statement is reset; neither prepare is
// timed. The first runs are printed beneath: this engine's first run in a
// process also pays for the memory it takes from the system.
void RepeatedQuery(const char* id, const std::string& what, Int32 n, Ours& ours, Lite& lite,
                   const std::string& sql, double target, int runs) {
  if (!Wanted(id)) return;
  Outcome mine, theirs;
  std::vector<double> myTimes, theirTimes;
  sqlite3_stmt* statement = lite.Prepare(sql);
  for (int run = 0; run < runs && mine.skipped.empty(); ++run) {
    try {
      SqlStatement prepared(ours.Database(), sql);
      Outcome one;
      Ours::Run(prepared, one, run == runs - 1);
      myTimes.push_back(one.ms);
      mine.rows = one.rows;
      mine.sum = one.sum;
    } catch (const std::exception& e) {
      mine.skipped = Describe(e);
    }
    Outcome one;
    theirTimes.push_back(Milliseconds([&] { Lite::Run(statement, one, false); }));
  }
  Lite::Run(statement, theirs, true);
  sqlite3_finalize(statement);
  const auto median = [](std::vector<double> times) {
    if (times.empty()) return 0.0;
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    return times[times.size() / 2];
  };
  mine.ms = median(myTimes);
  theirs.ms = median(theirTimes);
  Report(id, what + ", median of " + std::to_string(runs), n, mine, theirs, target);
  if (mine.skipped.empty() && !myTimes.empty())
    std::printf("     first runs: ours %.2f ms  SQLite %.2f ms  ratio %.2f\n", myTimes[0],
                theirTimes[0], myTimes[0] / theirTimes[0]);
}

// A query with `?` values, prepared once and run for each set of values.
void ParamQuery(const char* id, const std::string& what, Int32 n, Ours& ours, Lite& lite,
                const std::string& oursSql, const std::string& liteSql,
                const std::vector<std::vector<Int32>>& runs, double target, double limitMs = 0) {
  if (!Wanted(id)) return;
  Outcome mine, theirs;
  try {
    SqlStatement statement(ours.Database(), oursSql);
    for (const auto& values : runs) {
      for (std::size_t i = 0; i < values.size(); ++i)
        statement.Param(static_cast<Int32>(i)).SetAsInteger(values[i]);
      Ours::Run(statement, mine, true);
    }
  } catch (const std::exception& e) {
    mine.skipped = Describe(e);
  }
  sqlite3_stmt* statement = lite.Prepare(liteSql);
  for (const auto& values : runs) {
    for (std::size_t i = 0; i < values.size(); ++i)
      sqlite3_bind_int(statement, static_cast<int>(i) + 1, values[i]);
    theirs.ms += Milliseconds([&] { Lite::Run(statement, theirs, false); });
  }
  theirs.rows = 0;
  for (const auto& values : runs) {
    for (std::size_t i = 0; i < values.size(); ++i)
      sqlite3_bind_int(statement, static_cast<int>(i) + 1, values[i]);
    Lite::Run(statement, theirs, true);
  }
  sqlite3_finalize(statement);
  Report(id, what, n, mine, theirs, target);
  if (limitMs > 0 && mine.skipped.empty())
    std::printf("     %-46s ours %.4g ms a run (limit %.4g ms: %s)\n", "", mine.ms / runs.size(),
                limitMs, mine.ms / runs.size() <= limitMs ? "met" : "MISSED");
}

// A statement that changes rows, prepared once and run once on each engine
// (rows counts the rows affected).
void Change(const char* id, const std::string& what, Int32 n, Ours& ours, Lite& lite,
            const std::string& sql, double target) {
  if (!Wanted(id)) return;
  Outcome mine, theirs;
  try {
    SqlStatement statement(ours.Database(), sql);
    mine.ms = Milliseconds([&] { statement.Execute(); });
    mine.rows = statement.RowsAffected();
  } catch (const std::exception& e) {
    mine.skipped = Describe(e);
  }
  sqlite3_stmt* statement = lite.Prepare(sql);
  theirs.ms = Milliseconds([&] { Lite::Run(statement, theirs, false); });
  theirs.rows = lite.Changes();
  sqlite3_finalize(statement);
  Report(id, what, n, mine, theirs, target);
}

// INSERT of count rows with `?` values, in one transaction or each on its own.
void BulkInsert(const char* id, const std::string& what, Int32 n, Ours& ours, Lite& lite,
                Int32 count, bool oneTransaction, Int32 firstKey) {
  if (!Wanted(id)) return;
  const std::string sql = "INSERT INTO Bulk VALUES (?, ?, ?, ?)";
  Outcome mine, theirs;
  try {
    SqlStatement statement(ours.Database(), sql);
    mine.ms = Milliseconds([&] {
      if (oneTransaction) ours.Db().StartTransaction(nullptr, -1);
      for (Int32 i = 0; i < count; ++i) {
        statement.Param(0).SetAsInteger(firstKey + i);
        statement.Param(1).SetAsInteger(i % kCategories);
        statement.Param(2).SetAsString(Named("b", i));
        statement.Param(3).SetAsInteger(i % 500);
        statement.Execute();
        mine.rows += statement.RowsAffected();
      }
      if (oneTransaction) ours.Db().Commit(true, false);
    });
  } catch (const std::exception& e) {
    if (ours.Db().InTransaction()) ours.Db().Rollback();
    mine.skipped = Describe(e);
  }
  sqlite3_stmt* statement = lite.Prepare(sql);
  theirs.ms = Milliseconds([&] {
    if (oneTransaction) lite.Exec("BEGIN");
    for (Int32 i = 0; i < count; ++i) {
      sqlite3_bind_int(statement, 1, firstKey + i);
      sqlite3_bind_int(statement, 2, i % kCategories);
      sqlite3_bind_text(statement, 3, Named("b", i).c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(statement, 4, i % 500);
      sqlite3_step(statement);
      sqlite3_reset(statement);
      ++theirs.rows;
    }
    if (oneTransaction) lite.Exec("COMMIT");
  });
  sqlite3_finalize(statement);
  // A bulk load within twice the peer's time; single-row commits within three times.
  Report(id, what, n, mine, theirs, oneTransaction ? 2.0 : 3.0);
}

// B14's tables: Chain0 to Chain11 of 1000 rows, each row's Nx the key of
// one row of the next table (a permutation of them), V from 0 to 99.
constexpr int kChainTables = 12;
constexpr Int32 kChainRows = 1000;

void AddChainTables(Ours& ours, Lite& lite) {
  std::mt19937 random(14);
  lite.Exec("BEGIN");
  for (int t = 0; t < kChainTables; ++t) {
    const std::string name = "Chain" + std::to_string(t);
    const std::string create =
        "CREATE TABLE " + name + " (Id INTEGER PRIMARY KEY, Nx INTEGER, V INTEGER)";
    ours.Database().Execute(create);
    lite.Exec(create);
    std::vector<Int32> next(kChainRows);
    for (Int32 i = 0; i < kChainRows; ++i) next[i] = i + 1;
    std::shuffle(next.begin(), next.end(), random);
    ours.Load(name, kChainRows, [&](std::size_t i, TQLXCursorRowValues& v) {
      v.Value(2).SetAsInteger(next[i]);
      v.Value(3).SetAsInteger(static_cast<Int32>(i) % 100);
    });
    sqlite3_stmt* insert = lite.Prepare("INSERT INTO " + name + " VALUES (?1, ?2, ?3)");
    for (Int32 i = 0; i < kChainRows; ++i) {
      sqlite3_bind_int(insert, 1, i + 1);
      sqlite3_bind_int(insert, 2, next[i]);
      sqlite3_bind_int(insert, 3, i % 100);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
  }
  lite.Exec("COMMIT");
  lite.Exec("ANALYZE");
}

// The chain joined as a comma list written in a shuffled order, its terms
// shuffled too, with a filter on its first table keeping half its rows.
std::string ChainQuery() {
  std::mt19937 random(41);
  std::vector<int> tables, terms;
  for (int t = 0; t < kChainTables; ++t) tables.push_back(t);
  for (int t = 1; t < kChainTables; ++t) terms.push_back(t);
  std::shuffle(tables.begin(), tables.end(), random);
  std::shuffle(terms.begin(), terms.end(), random);
  std::string sql = "SELECT Chain0.Id, Chain" + std::to_string(kChainTables - 1) + ".V FROM ";
  for (std::size_t i = 0; i < tables.size(); ++i)
    sql += (i > 0 ? ", Chain" : "Chain") + std::to_string(tables[i]);
  sql += " WHERE Chain0.V < 50";
  for (int t : terms)
    sql += " AND Chain" + std::to_string(t - 1) + ".Nx = Chain" + std::to_string(t) + ".Id";
  return sql;
}

}  // namespace

int main(int argc, char** argv) {
  // A line at a time, so that a long run shows each workload as it ends.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const Pairing* pairing = &kPairings[0];
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind("--pairing=", 0) == 0) {
      pairing = nullptr;
      for (const Pairing& candidate : kPairings)
        if (argument.substr(10) == candidate.name) pairing = &candidate;
      if (pairing == nullptr) {
        std::fprintf(stderr, "unknown pairing %s\n", argument.c_str() + 10);
        return 2;
      }
    } else if (argument.rfind("--", 0) != 0) {
      // Options of the other benchmark programs ("--...") are not ours.
      positional.push_back(argument);
    }
  }
  const Int32 n = !positional.empty() ? std::atoi(positional[0].c_str()) : 100000;
  if (positional.size() > 1) only = positional[1];
  if (n < 1000) {
    std::fprintf(stderr, "N must be at least 1000\n");
    return 2;
  }
  std::printf("bench_sql: N=%d items, %d lots (and an unindexed copy), %d stock items; "
              "SQLite %s; pairing %s: %s\n",
              n, 3 * n, n, sqlite3_libversion(), pairing->name, pairing->description);
  const Data data = MakeData(n);
  qlx::testing::TempFolder folder;
  Lite lite(data, *pairing, folder.Path());
  Ours ours(folder.Path(), data, pairing->ours);
  std::mt19937 random(7);

  BulkInsert("B1", "bulk INSERT, one transaction", n, ours, lite, n, true, 1);
  BulkInsert("B1", "INSERT, 10^4 autocommits", n, ours, lite, 10000, false, n + 1);

  std::vector<std::vector<Int32>> keys;
  for (int i = 0; i < 1000; ++i) keys.push_back({static_cast<Int32>(random() % n) + 1});
  ParamQuery("B2", "1000 point lookups on the key", n, ours, lite,
             "SELECT Name, Qty FROM Items WHERE Id = ?", "SELECT Name, Qty FROM Items WHERE Id = ?",
             keys, 3, 0.005);

  std::vector<std::vector<Int32>> ranges;
  for (int i = 0; i < 5; ++i) {
    const Int32 from = static_cast<Int32>(random() % (n - n / 10)) + 1;
    ranges.push_back({from, from + n / 10 - 1});
  }
  ParamQuery("B3", "5 x 10% range scans, indexed", n, ours, lite,
             "SELECT Id, Qty FROM Items WHERE Id BETWEEN ? AND ?",
             "SELECT Id, Qty FROM Items WHERE Id BETWEEN ? AND ?", ranges, 1);
  std::vector<std::vector<Int32>> qtyRanges;
  for (int i = 0; i < 5; ++i) {
    const Int32 from = static_cast<Int32>(random() % 450);
    qtyRanges.push_back({from, from + 49});
  }
  ParamQuery("B3", "5 x 10% range scans, not indexed", n, ours, lite,
             "SELECT Id, Qty FROM Items WHERE Qty BETWEEN ? AND ?",
             "SELECT Id, Qty FROM Items WHERE Qty BETWEEN ? AND ?", qtyRanges, 2);

  Query("B4", "LIKE '%7%'", n, ours, lite, "SELECT Id FROM Items WHERE Name LIKE '%7%'",
        "SELECT Id FROM Items WHERE Name LIKE '%7%'", 2);
  const std::string join =
      "SELECT c.Name, SUM(l.Qty * l.Cost), COUNT(*) FROM Cats c INNER JOIN Items i ON i.Cat = c.Id "
      "INNER JOIN Lots l ON l.Item = i.Id GROUP BY c.Name";
  Query("B5", "3-way join GROUP BY, indexed", n, ours, lite, join, join, 2);
  const std::string groups = "SELECT Cat, COUNT(*), SUM(Price), SUM(Qty) FROM Items GROUP BY Cat";
  Query("B6", "GROUP BY category", n, ours, lite, groups, groups, 1);
  Query("B7", "DISTINCT category, quantity", n, ours, lite, "SELECT DISTINCT Cat, Qty FROM Items",
        "SELECT DISTINCT Cat, Qty FROM Items", 1);
  Query("B8", "ORDER BY price to the end", n, ours, lite,
        "SELECT Id, Price FROM Items ORDER BY Price DESC, Id",
        "SELECT Id, Price FROM Items ORDER BY Price DESC, Id", 2);
  Query("B8", "ORDER BY price, first 100", n, ours, lite,
        "SELECT Id, Price FROM Items ORDER BY Price DESC, Id RANGE 1 TO 100",
        "SELECT Id, Price FROM Items ORDER BY Price DESC, Id LIMIT 100", 2);
  Query("B9", "IN sub-query", n, ours, lite,
        "SELECT Id FROM Items WHERE Cat IN (SELECT Id FROM Cats WHERE Name < 'c5')",
        "SELECT Id FROM Items WHERE Cat IN (SELECT Id FROM Cats WHERE Name < 'c5')", 2);
  // The sub-query runs once per outer row: the larger sizes take too long.
  if (n <= 10000 || !Wanted("B9")) {
    const std::string correlated =
        "SELECT Id FROM Items i WHERE Qty > (SELECT MAX(Qty) FROM Items j WHERE j.Cat = i.Cat) - 20";
    Query("B9", "correlated sub-query", n, ours, lite, correlated, correlated, 2);
  } else {
    std::printf("B9   %-46s N=%-7d run at N=10000 only\n", "correlated sub-query", n);
  }
  const std::string unindexed =
      "SELECT c.Name, SUM(l.Qty * l.Cost), COUNT(*) FROM Cats c INNER JOIN Items i ON i.Cat = "
      "c.Id INNER JOIN Lots2 l ON l.Item = i.Id GROUP BY c.Name";
  Query("B12", "3-way join GROUP BY, lots unindexed", n, ours, lite, unindexed, unindexed, 2);

  std::vector<std::vector<Int32>> categories;
  for (int i = 0; i < 20; ++i) categories.push_back({static_cast<Int32>(random() % kCategories) + 1});
  const std::string stock =
      "SELECT Stock.*, Location.Name AS Location, Colours.Colour, CoreColours.Colour AS CoreColour "
      "FROM Stock LEFT OUTER JOIN Location ON Stock.LocationID = Location.ID "
      "LEFT OUTER JOIN Colours ON Stock.ColourID = Colours.ID "
      "LEFT OUTER JOIN CoreColours ON Stock.CoreColourID = CoreColours.ID "
      "WHERE CategoryID = ? ORDER BY ProductCode";
  ParamQuery("B13", "stock by category, 20 categories", n, ours, lite, stock, stock, categories, 2,
             20);

  if (Wanted("B14")) {
    AddChainTables(ours, lite);
    const std::string chain = ChainQuery();
    RepeatedQuery("B14", "12-table chain, shuffled", n, ours, lite, chain, 2, 5);
  }

  // B11: B6 on one prepared statement: its first run, then unchanged (the
  // result kept), then after one insert into its table.
  if (Wanted("B11")) {
    Outcome first, cached, after, theirs;
    try {
      SqlStatement statement(ours.Database(), groups);
      Ours::Run(statement, first, true);
      const int repeat = 20;
      for (int i = 0; i < repeat; ++i) Ours::Run(statement, cached, i == 0);
      cached.ms /= repeat;
      cached.rows /= repeat;
      ours.Load("Items", 1, [](std::size_t, TQLXCursorRowValues& v) {
        v.Value(2).SetAsInteger(1);
        v.Value(4).SetAsInteger(1);
        v.Value(5).SetAsDecimal(10000);
      }, 10 * n + 1);
      Ours::Run(statement, after, true);
    } catch (const std::exception& e) {
      cached.skipped = after.skipped = Describe(e);
    }
    sqlite3_stmt* statement = lite.Prepare(groups);
    theirs.ms = Milliseconds([&] { Lite::Run(statement, theirs, false); });
    theirs.rows = 0;
    Lite::Run(statement, theirs, true);
    Report("B11", "B6 again, unchanged (vs SQLite's B6)", n, cached, theirs, 0.1);
    lite.Exec("INSERT INTO Items VALUES (" + std::to_string(10 * n + 1) +
              ", 1, NULL, 1, 1.0, NULL)");
    theirs = Outcome();
    theirs.ms = Milliseconds([&] { Lite::Run(statement, theirs, false); });
    theirs.rows = 0;
    Lite::Run(statement, theirs, true);
    sqlite3_finalize(statement);
    Report("B11", "B6 again after one insert", n, after, theirs, 1);
  }

  Change("B10", "bulk UPDATE of half the items", n, ours, lite,
         "UPDATE Items SET Qty = Qty + 1 WHERE Cat <= 50", 3);
  Change("B10", "bulk DELETE of a fifth of the lots", n, ours, lite,
         "DELETE FROM Lots2 WHERE Qty < 10", 3);
  Change("B10", "DELETE of every lot left", n, ours, lite, "DELETE FROM Lots2", 2);
  return 0;
}
