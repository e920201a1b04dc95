// Validation and SQL text benchmarks over the compiler tests' fake catalog.
//
// Rate, each against sqlite3_prepare_v2 + sqlite3_finalize of the same texts
// on an in-memory SQLite database with the same tables (SQLite parses,
// resolves names and generates code there; Quillbase parses and validates):
//   - a mixed set of 1,000 queries of the stock program's kind;
//   - the stock program's typical 3- to 5-table joins with ORDER BY;
//   - a 20-table join.
// Parse only (Quillbase) over the mixed set, to tell parsing from validation.
// Builder: the plan text (line breaks on) of the 1,000 validated queries.
// Growth: validation time against select-list size 100, 300 and 1,000, with
// named items and with unnamed ones (which the validater names Expression,
// Expression1, ...); the time per item may grow at most linearly.
//
// Each validation is the whole cycle a statement manager runs: set the text,
// prepare (parse and validate), release the references, free the tree.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_catalog.h"
#include "qlxbuilder.h"
#include "qlxerror.h"
#include "qlxvalidate.h"

namespace qlx {
namespace {

using testing_catalog::kFakeQueryFlags;
using testing_catalog::TFakeCatalog;
using testing_catalog::TFakeCatalogExpr;
using testing_catalog::TFakeType;

constexpr int kJoinTables = 20;

// The stock program's schema and the tables J0..J19 (id, v, w) of the wide join.
std::unique_ptr<TFakeCatalog> BenchCatalog() {
  std::unique_ptr<TFakeCatalog> catalog = TFakeCatalog::Stock();
  for (int j = 0; j < kJoinTables; ++j)
    catalog->Table(std::string("J") + std::to_string(j))
        .Column("id", TFakeType::Integer())
        .Column("v", TFakeType::Integer())
        .Column("w", TFakeType::VarChar(20));
  return catalog;
}

std::string SQLiteType(const TFakeType& type) {
  switch (type.DataType) {
    case DT_SMALLINT:
    case DT_INTEGER:
    case DT_BIGINT:
    case DT_BOOLEAN:
      return "INTEGER";
    case DT_FLOAT:
      return "REAL";
    case DT_DECIMAL:
      return "NUMERIC";
    case DT_BYTE:
    case DT_BLOB:
      return type.SubType == ST_CLOB ? "TEXT" : "BLOB";
    default:
      return "TEXT";
  }
}

// The same base tables (not the views) in an in-memory SQLite database.
sqlite3* OpenSQLite(TFakeCatalog& catalog) {
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
  for (const auto& table : catalog.Home().Default().Tables) {
    if (table->IsView) continue;
    std::string create = "CREATE TABLE \"" + table->Name + "\" (";
    for (size_t i = 0; i < table->Columns.size(); ++i)
      create += (i > 0 ? ", \"" : "\"") + table->Columns[i].Name + "\" " +
                SQLiteType(table->Columns[i].Type);
    create += ")";
    if (sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db));
  }
  return db;
}

// ----- Query sets --------------------------------------------------------------

// Queries both dialects read the same way, of the kinds the stock program
// and its reports run; the numbers make every text different.
std::vector<std::string> MixedQueries() {
  std::vector<std::string> queries;
  for (int i = 0; queries.size() < 1000; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 10) {
      case 0:
        queries.push_back("SELECT * FROM Stock WHERE ID = " + n);
        break;
      case 1:
        queries.push_back(
            "SELECT ID, ProductCode, ReorderLevel FROM Stock WHERE UnitQty > ? AND "
            "ProductCode LIKE 'AB" +
            n + "%' ORDER BY ProductCode DESC");
        break;
      case 2:
        queries.push_back(
            "SELECT s.ID, c.Name, p.Name FROM Stock s JOIN Categories c ON c.ID = "
            "s.CategoryID JOIN Suppliers p ON p.ID = s.SupplierID WHERE s.LotQty "
            "BETWEEN 1 AND " +
            n);
        break;
      case 3:
        queries.push_back("SELECT CategoryID, COUNT(*), SUM(UnitQty) FROM Stock WHERE LotQty > " +
                          n + " GROUP BY CategoryID HAVING COUNT(*) > 1 ORDER BY CategoryID DESC");
        break;
      case 4:
        queries.push_back("SELECT ID FROM Stock WHERE CategoryID IN (1, 2, 3, 5, 8, " + n +
                          ") OR ColourID IS NULL");
        break;
      case 5:
        queries.push_back(
            "SELECT DISTINCT UPPER(Name) AS UName, LOWER(Phone) FROM Suppliers "
            "WHERE Name <> 'x" +
            n + "' AND NOT (Phone = 'y')");
        break;
      case 6:
        queries.push_back(
            "SELECT ID, CASE WHEN UnitQty > 10 THEN 'big' WHEN UnitQty > 5 THEN "
            "'mid' ELSE 'small' END FROM Stock WHERE ID < " +
            n);
        break;
      case 7:
        queries.push_back(
            "SELECT s.ID, k.Lots FROM Stock s LEFT JOIN CostLots k ON s.ID = "
            "k.StockID AND k.Quantity = " +
            n + " WHERE s.ReorderLevel IS NOT NULL ORDER BY s.ID");
        break;
      case 8:
        queries.push_back(
            "SELECT ID, COALESCE(LotQty, UnitQty, 0) + 1 FROM Stock WHERE ID IN "
            "(SELECT StockID FROM CostLots WHERE Lots = ? AND LotSize > " +
            n + ")");
        break;
      default:
        queries.push_back("SELECT ID, Name FROM Categories WHERE Name = 'a" + n +
                          "' UNION SELECT ID, Name FROM Colours WHERE Name = 'b' ORDER BY ID");
        break;
    }
  }
  return queries;
}

// The stock browser's and the reports' joins: 3 to 5 tables, ordered.
std::vector<std::string> StockQueries() {
  const std::string stock =
      "SELECT s.ProductCode, s.Description, c.Name, p.Name FROM Stock s JOIN Categories c ON "
      "c.ID = s.CategoryID JOIN Suppliers p ON p.ID = s.SupplierID";
  return {
      stock + " WHERE s.CategoryID = ? ORDER BY s.ProductCode",
      stock +
          " LEFT JOIN Locations l ON l.ID = s.LocationID WHERE s.UnitQty < s.ReorderLevel "
          "ORDER BY l.Name, s.ProductCode",
      stock +
          " LEFT JOIN Locations l ON l.ID = s.LocationID LEFT JOIN Colours o ON o.ID = "
          "s.ColourID WHERE c.Name LIKE 'T%' ORDER BY c.Name, o.Name, s.ProductCode",
      "SELECT s.ProductCode, k.LotDate, k.Quantity, k.UnitCost FROM Stock s JOIN CostLots k ON "
      "k.StockID = s.ID JOIN Categories c ON c.ID = s.CategoryID WHERE k.Quantity > 0 ORDER BY "
      "s.ProductCode, k.LotDate DESC",
  };
}

std::vector<std::string> WideJoin() {
  std::string text = "SELECT ";
  for (int j = 0; j < kJoinTables; ++j) text += (j > 0 ? ", J" : "J") + std::to_string(j) + ".v";
  text += " FROM J0";
  for (int j = 1; j < kJoinTables; ++j) {
    const std::string t = "J" + std::to_string(j);
    text += " JOIN " + t + " ON " + t + ".id = J" + std::to_string(j - 1) + ".id";
  }
  return {text + " WHERE J0.w = 'x' ORDER BY J0.v"};
}

// n select items over one table; named (AS xi) or left for the validater to name.
std::string WideSelect(int n, bool named) {
  std::string text = "SELECT ";
  for (int i = 0; i < n; ++i) {
    if (i > 0) text += ", ";
    text += "i + " + std::to_string(i);
    if (named) text += " AS x" + std::to_string(i);
  }
  return text + " FROM Types";
}

// ----- Runners ------------------------------------------------------------------

// One statement manager's cycle. Answers the error message, empty when it passed.
std::string ValidateText(TFakeCatalogExpr& expr, const std::string& text) {
  try {
    expr.SetText(text);
    expr.Prepare();
    expr.ReleaseReferences();
    expr.Unprepare();
  } catch (const EQLXException& e) {
    return e.ErrorMsg() + " in: " + text;
  }
  return std::string();
}

void RunQuillbase(benchmark::State& state, const std::vector<std::string>& queries, bool validate) {
  std::unique_ptr<TFakeCatalog> catalog = BenchCatalog();
  TQLXExprParser parser;
  TQLXExprValidater validater(true);
  TFakeCatalogExpr expr(parser, *catalog, validate ? &validater : nullptr,
                        TQLXParseEntry::QueryStatement, kFakeQueryFlags, "statement");
  for (auto _ : state) {
    for (const std::string& text : queries) {
      std::string error = ValidateText(expr, text);
      if (!error.empty()) return state.SkipWithError(error.c_str());
    }
  }
  if (!catalog->CheckReferencesReleased().empty() || !catalog->CheckDerivedTablesDropped().empty())
    state.SkipWithError("references or derived tables left behind");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * queries.size()));
}

void RunSQLite(benchmark::State& state, const std::vector<std::string>& queries) {
  std::unique_ptr<TFakeCatalog> catalog = BenchCatalog();
  sqlite3* db = OpenSQLite(*catalog);
  for (auto _ : state) {
    for (const std::string& text : queries) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, text.c_str(), static_cast<int>(text.size()), &statement,
                             nullptr) != SQLITE_OK) {
        state.SkipWithError((std::string(sqlite3_errmsg(db)) + " in: " + text).c_str());
        sqlite3_close(db);
        return;
      }
      sqlite3_finalize(statement);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * queries.size()));
  sqlite3_close(db);
}

void BM_MixedValidate_Quillbase(benchmark::State& state) {
  RunQuillbase(state, MixedQueries(), true);
}
void BM_MixedParseOnly_Quillbase(benchmark::State& state) {
  RunQuillbase(state, MixedQueries(), false);
}
void BM_MixedPrepare_SQLite(benchmark::State& state) {
  RunSQLite(state, MixedQueries());
}
void BM_StockJoins_Quillbase(benchmark::State& state) {
  RunQuillbase(state, StockQueries(), true);
}
void BM_StockJoins_SQLite(benchmark::State& state) {
  RunSQLite(state, StockQueries());
}
void BM_Join20_Quillbase(benchmark::State& state) {
  RunQuillbase(state, WideJoin(), true);
}
void BM_Join20_SQLite(benchmark::State& state) {
  RunSQLite(state, WideJoin());
}
BENCHMARK(BM_MixedValidate_Quillbase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MixedParseOnly_Quillbase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MixedPrepare_SQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StockJoins_Quillbase)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StockJoins_SQLite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Join20_Quillbase)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Join20_SQLite)->Unit(benchmark::kMicrosecond);

// Items are select items: time per item is 1 / items_per_second.
void RunWideSelect(benchmark::State& state, bool named) {
  const int n = static_cast<int>(state.range(0));
  RunQuillbase(state, {WideSelect(n, named)}, true);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
  state.counters["items"] = n;
}
void BM_SelectListNamed(benchmark::State& state) {
  RunWideSelect(state, true);
}
void BM_SelectListUnnamed(benchmark::State& state) {
  RunWideSelect(state, false);
}
BENCHMARK(BM_SelectListNamed)->Arg(100)->Arg(300)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SelectListUnnamed)->Arg(100)->Arg(300)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The plan text of the validated mixed set (bytes per second as well).
void BM_MixedBuildText(benchmark::State& state) {
  std::unique_ptr<TFakeCatalog> catalog = BenchCatalog();
  TQLXExprParser parser;
  TQLXExprValidater validater(true);
  std::vector<std::unique_ptr<TFakeCatalogExpr>> prepared;
  for (const std::string& text : MixedQueries()) {
    prepared.push_back(std::make_unique<TFakeCatalogExpr>(parser, *catalog, &validater,
                                                          TQLXParseEntry::QueryStatement,
                                                          kFakeQueryFlags, "statement"));
    try {
      prepared.back()->SetText(text);
      prepared.back()->Prepare();
    } catch (const EQLXException& e) {
      return state.SkipWithError((e.ErrorMsg() + " in: " + text).c_str());
    }
  }
  TQLXExprBuilder builder;
  builder.LineBreaks = true;
  builder.IndentLevel = -1;
  int64_t bytes = 0;
  std::string text;
  for (auto _ : state) {
    for (const auto& expr : prepared) {
      builder.WriteQuery(expr->Root(), false);
      builder.GetText(text);
      builder.Clear();
      bytes += static_cast<int64_t>(text.size());
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * prepared.size()));
  state.SetBytesProcessed(bytes);
  for (const auto& expr : prepared) expr->ReleaseReferences();
}
BENCHMARK(BM_MixedBuildText)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qlx

BENCHMARK_MAIN();
