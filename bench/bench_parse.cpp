// Parser benchmarks.
//
// Growth: parse time of a wide join, a long IN list and a long OR condition
// at 1x, 4x and 16x their base size; the time per element should stay flat.
// A single OR chain deeper than the parser's nesting bound is refused, so the
// OR condition grows as bracketed 5,000-term chains joined by OR.
//
// Rate: statements per second over a mixed set of 1,000 typical queries,
// against sqlite3_prepare_v2 + sqlite3_finalize of the same texts on an
// in-memory SQLite database holding matching tables (SQLite also resolves
// names and generates code there).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "qlxcompiled.h"
#include "qlxcompiler.h"
#include "qlxparser.h"

namespace qlx {
namespace {

constexpr TQLXParseFlags kStatementFlags{0x4000E44};  // flags of the statement managers
constexpr int kTables = 8;
constexpr int kColumns = 6;

// Holds the text; parsing is driven by the benchmark itself.
class BenchExpr : public TQLXCompiledExpr {
 public:
  std::string GetDescription() const override { return "statement"; }
};

// Parses a query statement and drops the tree.
void ParseQueryText(TQLXExprParser& parser, BenchExpr& expr, const std::string& text) {
  expr.SetText(text);
  parser.BeginParse(expr);
  TQLXExprTokenPtr tree = parser.ParseQuery(kStatementFlags);
  if (parser.TokenKind() != lxEnd) parser.ExpectedError("end of expression");
  benchmark::DoNotOptimize(tree.get());
}

QLX_BEGIN_STRING_CONCAT
std::string JoinQuery(int scale) {
  const int tables = 20 * scale;
  const int items = 200 * scale;
  std::string text = "SELECT ";
  for (int i = 0; i < items; ++i) {
    if (i > 0) text += ", ";
    int t = i % tables;
    text += "t" + std::to_string(t) + ".c" + std::to_string(i % 10) + " AS x" + std::to_string(i);
  }
  text += " FROM t0";
  for (int t = 1; t < tables; ++t) {
    std::string name = "t" + std::to_string(t);
    text += (t % 3 == 0 ? " LEFT JOIN " : " JOIN ") + name + " ON " + name + ".id = t" +
            std::to_string(t - 1) + ".id";
  }
  text += " WHERE t0.c1 > 10 ORDER BY 1";
  return text;
}
QLX_END_STRING_CONCAT

std::string InListQuery(int scale) {
  std::string text = "SELECT c0 FROM t0 WHERE c1 IN (";
  for (int i = 0; i < 5000 * scale; ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(i * 7);
  }
  return text + ")";
}

std::string OrChainQuery(int scale) {
  std::string text = "SELECT c0 FROM t0 WHERE ";
  for (int group = 0; group < scale; ++group) {
    if (group > 0) text += " OR ";
    text += "(";
    for (int i = 0; i < 5000; ++i) {
      if (i > 0) text += " OR ";
      text += "c1 = " + std::to_string(group * 5000 + i);
    }
    text += ")";
  }
  return text;
}

void RunGrowth(benchmark::State& state, std::string (*make)(int), double elements) {
  const int scale = static_cast<int>(state.range(0));
  const std::string text = make(scale);
  TQLXExprParser parser;
  BenchExpr expr;
  for (auto _ : state) ParseQueryText(parser, expr, text);
  // Items are the elements that grow: time per element is 1 / items_per_second.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(elements * scale));
  state.counters["elements"] = elements * scale;
}

void BM_ParseJoin(benchmark::State& state) {
  RunGrowth(state, JoinQuery, 220);  // tables plus select items
}
void BM_ParseInList(benchmark::State& state) {
  RunGrowth(state, InListQuery, 5000);
}
void BM_ParseOrChains(benchmark::State& state) {
  RunGrowth(state, OrChainQuery, 5000);
}
BENCHMARK(BM_ParseJoin)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseInList)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseOrChains)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);

// ----- The mixed set ---------------------------------------------------------

// Typical statements of an application over kTables tables t0.. with columns
// id, c0.., in a text both dialects read the same way.
QLX_BEGIN_STRING_CONCAT
std::vector<std::string> MixedQueries() {
  std::vector<std::string> queries;
  for (int i = 0; queries.size() < 1000; ++i) {
    const std::string t = "t" + std::to_string(i % kTables);
    const std::string u = "t" + std::to_string((i + 3) % kTables);
    const std::string c = "c" + std::to_string(i % kColumns);
    const std::string d = "c" + std::to_string((i + 1) % kColumns);
    const std::string n = std::to_string(i);
    switch (i % 10) {
      case 0:
        queries.push_back("SELECT * FROM " + t + " WHERE id = " + n);
        break;
      case 1:
        queries.push_back("SELECT id, " + c + ", " + d + " FROM " + t + " WHERE " + c +
                          " > ? AND " + d + " LIKE 'ab%' ORDER BY " + c + " DESC");
        break;
      case 2:
        queries.push_back("SELECT a.id, a." + c + ", b." + d + " FROM " + t + " a JOIN " + u +
                          " b ON b.id = a." + c + " WHERE a." + d + " BETWEEN 1 AND " + n);
        break;
      case 3:
        queries.push_back("SELECT " + c + ", COUNT(*), SUM(" + d + ") FROM " + t + " GROUP BY " +
                          c + " HAVING COUNT(*) > 1 ORDER BY 2 DESC");
        break;
      case 4:
        queries.push_back("SELECT id FROM " + t + " WHERE " + c + " IN (1, 2, 3, 5, 8, 13, " + n +
                          ") OR " + d + " IS NULL");
        break;
      case 5:
        queries.push_back("SELECT DISTINCT UPPER(" + c + ") AS name, LOWER(" + d + ") FROM " + t +
                          " WHERE " + c + " <> 'x' AND NOT (" + d + " = 'y')");
        break;
      case 6:
        queries.push_back("SELECT id, CASE WHEN " + c + " > 10 THEN 'big' WHEN " + c +
                          " > 5 THEN 'mid' ELSE 'small' END FROM " + t + " WHERE id < " + n);
        break;
      case 7:
        queries.push_back("SELECT a.id, b.id FROM " + t + " a LEFT JOIN " + u +
                          " b ON a.id = b.id AND b." + c + " = 'k' WHERE a." + d +
                          " IS NOT NULL ORDER BY a.id");
        break;
      case 8:
        queries.push_back("SELECT id, COALESCE(" + c + ", " + d + ", 0) + 1 FROM " + t +
                          " WHERE id IN (SELECT id FROM " + u + " WHERE " + c + " = ?)");
        break;
      default:
        queries.push_back("SELECT id, " + c + " FROM " + t + " WHERE " + c + " = 'a" + n +
                          "' UNION SELECT id, " + d + " FROM " + u + " WHERE " + d +
                          " = 'b' ORDER BY 1");
        break;
    }
  }
  return queries;
}
QLX_END_STRING_CONCAT

void BM_MixedQueries_Quillbase(benchmark::State& state) {
  const std::vector<std::string> queries = MixedQueries();
  TQLXExprParser parser;
  BenchExpr expr;
  for (auto _ : state)
    for (const std::string& text : queries) ParseQueryText(parser, expr, text);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * queries.size()));
}
BENCHMARK(BM_MixedQueries_Quillbase)->Unit(benchmark::kMillisecond);

void BM_MixedQueries_SQLite(benchmark::State& state) {
  const std::vector<std::string> queries = MixedQueries();
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
  for (int t = 0; t < kTables; ++t) {
    std::string create = "CREATE TABLE t" + std::to_string(t) + " (id INTEGER PRIMARY KEY";
    for (int c = 0; c < kColumns; ++c) create += ", c" + std::to_string(c);
    create += ")";
    if (sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db));
  }
  for (auto _ : state) {
    for (const std::string& text : queries) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, text.c_str(), static_cast<int>(text.size()), &statement,
                             nullptr) != SQLITE_OK) {
        state.SkipWithError(sqlite3_errmsg(db));
        break;
      }
      sqlite3_finalize(statement);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * queries.size()));
  sqlite3_close(db);
}
BENCHMARK(BM_MixedQueries_SQLite)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qlx

BENCHMARK_MAIN();
