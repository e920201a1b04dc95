// The expression evaluator over a million rows whose values change per
// evaluation, next to SQLite's count(*) of the same condition over a
// million-row in-memory table: arithmetic with LIKE, decimal arithmetic, an
// IN list of 100 constants, and a CASE, COALESCE, SUBSTRING and UPPER mix.
// Counters: matches (both sides must agree) and heap allocations per
// evaluation.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_alloc_counter.h"
#include "qlxexpreval.h"
#include "qlxvalidate.h"
#include "validate_test_schema.h"

namespace {

using namespace qlx;

// Each condition is evaluated over one shared set of generated rows, by the engine's evaluator and
// by SQLite. The engine's side parses, validates and prepares the condition once, then writes each
// row's values straight into the column nodes of the expression tree and evaluates its root.
// SQLite's side scans a table filled from the same rows. A condition is chosen by an index that
// both sides share, so their match counts can be compared.
constexpr int kRows = 1000000;

struct TRow {
  Int32 A, B, C, Qty;
  Int64 Price;  // times 10,000, two places
  std::string Name;
};

// Built on the first call and kept for the whole run. Both runners reach it before their timing
// loops, and the fixed seed repeats the same rows in every run.
const std::vector<TRow>& Rows() {
  static const std::vector<TRow> rows = [] {
    std::mt19937 random(7);
    std::vector<TRow> result(kRows);
    for (TRow& row : result) {
      row.A = static_cast<Int32>(random() % 1000);
      row.B = static_cast<Int32>(random() % 1000);
      row.C = static_cast<Int32>(random() % 3000);
      row.Qty = static_cast<Int32>(random() % 1000);
      // A draw of 12345 is stored as 1,234,500, which stands for 123.45.
      row.Price = static_cast<Int64>(random() % 100000) * 100;  // 0.00 to 999.99
      // Lengths run from 4 to 15, within the 20 characters the schema gives the column.
      const int length = 4 + static_cast<int>(random() % 12);
      for (int k = 0; k < length; ++k) row.Name.push_back(static_cast<char>('a' + random() % 26));
      // Forces a leading x on about one row in ten, on top of the chance ones, so that LIKE 'x%'
      // has enough to match.
      if (random() % 10 == 0) row.Name[0] = 'x';
    }
    return result;
  }();
  return rows;
}

std::string InList() {
  std::string list;
  // The multiples of 7 from 0 to 693. With qty between 0 and 999, about one row in ten matches.
  for (int i = 0; i < 100; ++i) list += (i ? ", " : "") + std::to_string(i * 7);
  return list;
}

// The index must be 0 to 3. The order is relied on by SQLiteCondition, which singles out 3, and by
// the benchmark functions at the end.
const std::string& Condition(int which) {
  static const std::string conditions[] = {
      "a * 2 + b > c AND name LIKE 'x%'",
      "price * qty + 1.5 > 100000",
      "qty IN (" + InList() + ")",
      "CASE WHEN a > 500 THEN UPPER(SUBSTRING(name FROM 1 FOR 2)) ELSE COALESCE(name, 'none') "
      "END = 'XA'",
  };
  return conditions[which];
}

// Only the CASE condition needs its own spelling, with substr in place of SUBSTRING ... FROM ...
// FOR. Its ELSE branch yields a name of at least four characters, so only rows with a > 500 can
// equal 'XA'.
std::string SQLiteCondition(int which) {
  if (which == 3)
    return "CASE WHEN a > 500 THEN upper(substr(name, 1, 2)) ELSE coalesce(name, 'none') END = "
           "'XA'";
  return Condition(which);
}

class TTableExpr : public testing_validate::TValidateTestExpr {
 public:
  using TValidateTestExpr::TValidateTestExpr;
  // The conditions name their columns without a table, so each one is assigned to t, the only
  // table in the test schema.
  std::string GetColumnTableName(const TQLXExprToken&) override { return "t"; }
};

// Gathers the value object of every column node by name. A column used twice has two entries, as
// name has in the CASE condition, and both must be filled for each row. The pointers lead into the
// tree and are valid only while it lives.
void CollectColumns(TQLXExprToken* node, std::map<std::string, std::vector<TQLXValue*>>& out) {
  if (node == nullptr) return;
  if (node->Kind == nkColumn) out[node->Name].push_back(node->Value());
  CollectColumns(node->Left(), out);
  CollectColumns(node->Right(), out);
  for (Int32 i = 0; i < node->Count(); ++i) CollectColumns(node->Item(i), out);
}

void RunQuillbase(benchmark::State& state, int which) {
  const auto& rows = Rows();
  testing_validate::TTestSchema schema;
  schema.Tables["t"] = {{"a", {DT_INTEGER}},         {"b", {DT_INTEGER}},
                        {"c", {DT_INTEGER}},         {"qty", {DT_INTEGER}},
                        {"price", {DT_DECIMAL, 0, 0, 2}}, {"name", {DT_CHAR, ST_NONE, 20}}};
  TQLXExprParser parser;
  TTableExpr expr(parser, schema, "expression", TQLXParseEntry::Expression, pfParameters);
  expr.SetText(Condition(which));
  expr.Prepare();
  TQLXExprValidater validater(true);
  validater.BeginValidate(expr);
  validater.Validate();
  TQLXExprEvaluator evaluator(csAnsi, true);
  TQLXExprToken& root = *expr.Root();
  evaluator.PrepareExpr(&root);
  std::map<std::string, std::vector<TQLXValue*>> columns;
  CollectColumns(&root, columns);
  const std::vector<TQLXValue*> none;
  // A column the condition does not mention gets the shared empty list, so its loop below does
  // nothing.
  auto of = [&](const char* name) -> const std::vector<TQLXValue*>& {
    auto found = columns.find(name);
    return found == columns.end() ? none : found->second;
  };
  const auto &a = of("a"), &b = of("b"), &c = of("c"), &qty = of("qty"), &price = of("price"),
             &name = of("name");
  int64_t matches = 0;
  long allocations = 0;
  for (auto _ : state) {
    // Starting from zero in each iteration keeps the counter to one pass over the rows, the same
    // figure as SQLite's count(*).
    matches = 0;
    const long before = bench_alloc::allocations.load();
    for (const TRow& row : rows) {
      // What a cursor's row read does: the native data, then the flag.
      for (TQLXValue* v : a) v->SetNativeInteger(row.A), v->SetNullFlag(false);
      for (TQLXValue* v : b) v->SetNativeInteger(row.B), v->SetNullFlag(false);
      for (TQLXValue* v : c) v->SetNativeInteger(row.C), v->SetNullFlag(false);
      for (TQLXValue* v : qty) v->SetNativeInteger(row.Qty), v->SetNullFlag(false);
      for (TQLXValue* v : price) v->SetNativeDecimal(row.Price), v->SetNullFlag(false);
      for (TQLXValue* v : name) v->SetNativeString(row.Name), v->SetNullFlag(false);
      evaluator.Evaluate(root);
      const TQLXValue& value = *root.Value();
      // A NULL result counts as no match, as in a WHERE clause. The null test comes first, so the
      // value is read only when there is one.
      matches += !value.IsNull() && value.GetAsBoolean();
    }
    allocations = bench_alloc::allocations.load() - before;
    benchmark::DoNotOptimize(matches);
  }
  evaluator.UnprepareExpr(&root);
  state.counters["matches"] = static_cast<double>(matches);
  // The allocation count is that of the last pass alone, hence the division by kRows and not by
  // all iterations.
  state.counters["allocs/eval"] = static_cast<double>(allocations) / kRows;
  state.SetItemsProcessed(state.iterations() * kRows);
}

sqlite3* SQLiteTable() {
  static sqlite3* db = [] {
    sqlite3* handle = nullptr;
    sqlite3_open(":memory:", &handle);
    // SQLite's LIKE ignores ASCII case by default; this makes it exact.
    sqlite3_exec(handle, "PRAGMA case_sensitive_like=ON", nullptr, nullptr, nullptr);
    sqlite3_exec(handle,
                 "CREATE TABLE t(a INTEGER, b INTEGER, c INTEGER, qty INTEGER, price REAL, name "
                 "TEXT); BEGIN",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(handle, "INSERT INTO t VALUES (?, ?, ?, ?, ?, ?)", -1, &insert, nullptr);
    for (const TRow& row : Rows()) {
      sqlite3_bind_int(insert, 1, row.A);
      sqlite3_bind_int(insert, 2, row.B);
      sqlite3_bind_int(insert, 3, row.C);
      sqlite3_bind_int(insert, 4, row.Qty);
      // Undoes the scaling: 1,234,500 becomes 123.45. SQLite therefore computes in floating point
      // where the engine uses decimals.
      sqlite3_bind_double(insert, 5, static_cast<double>(row.Price) / 10000);
      // SQLITE_STATIC makes SQLite use the string without copying it, which holds because the rows
      // live until the program ends.
      sqlite3_bind_text(insert, 6, row.Name.c_str(), static_cast<int>(row.Name.size()),
                        SQLITE_STATIC);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
    return handle;
  }();
  return db;
}

void RunSQLite(benchmark::State& state, int which) {
  sqlite3* db = SQLiteTable();
  sqlite3_stmt* query = nullptr;
  const std::string sql = "SELECT count(*) FROM t WHERE " + SQLiteCondition(which);
  sqlite3_prepare_v2(db, sql.c_str(), -1, &query, nullptr);
  int64_t matches = 0;
  for (auto _ : state) {
    // count(*) returns a single row, so one step performs the whole scan. The reset lets the next
    // iteration run it again without preparing.
    sqlite3_step(query);
    matches = sqlite3_column_int64(query, 0);
    sqlite3_reset(query);
    benchmark::DoNotOptimize(matches);
  }
  sqlite3_finalize(query);
  state.counters["matches"] = static_cast<double>(matches);
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_ArithLike_Quillbase(benchmark::State& s) { RunQuillbase(s, 0); }
void BM_ArithLike_SQLite(benchmark::State& s) { RunSQLite(s, 0); }
void BM_Decimal_Quillbase(benchmark::State& s) { RunQuillbase(s, 1); }
void BM_Decimal_SQLite(benchmark::State& s) { RunSQLite(s, 1); }
void BM_InList100_Quillbase(benchmark::State& s) { RunQuillbase(s, 2); }
void BM_InList100_SQLite(benchmark::State& s) { RunSQLite(s, 2); }
void BM_CaseMix_Quillbase(benchmark::State& s) { RunQuillbase(s, 3); }
void BM_CaseMix_SQLite(benchmark::State& s) { RunSQLite(s, 3); }

}  // namespace

BENCHMARK(BM_ArithLike_Quillbase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArithLike_SQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decimal_Quillbase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decimal_SQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InList100_Quillbase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InList100_SQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaseMix_Quillbase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaseMix_SQLite)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
