// Aggregates accumulated in place by the local evaluator, next to SQLite
// over an in-memory table of the same rows:
// - COUNT(*), SUM(qty), AVG(price), MIN(name), MAX(created) over 10^6 rows
//   into one result row (counter: heap allocations per input row);
// - COUNT(DISTINCT qty) over one group of 10^5 distinct values;
// - LIST(DISTINCT ORDERED name) over 10^4 and 10^5 distinct values (counter:
//   nanoseconds per value, which should grow at most with log n; the text
//   is read once at the end, which builds it).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_alloc_counter.h"
#include "qlxcompiler.h"
#include "qlxstmteval.h"

namespace {

using namespace qlx;

// Times how fast the local evaluator folds rows into aggregates, with SQLite running matching
// queries on the same values for two of the three cases. TAggregates builds the expression trees
// directly, without SQL text, together with the result row they fill. An evaluator benchmark adds
// its aggregates, calls Prepare and enters the context scope; each iteration then resets the row
// and, per input value, sets the arguments and evaluates the roots. Rows and SQLiteTable make
// their data on first use and keep it for later benchmarks.
constexpr int kRows = 1000000;

struct TRow {
  Int32 Qty;
  double Price;
  std::string Name;
  Int64 Created;  // a timestamp, milliseconds
};

// Built on the first call and shared from then on. The fixed seed gives every run the same rows,
// with up to 1000 different quantities and 50000 names among the million.
const std::vector<TRow>& Rows() {
  static const std::vector<TRow> rows = [] {
    std::mt19937 random(7);
    std::vector<TRow> made(kRows);
    for (TRow& row : made) {
      row.Qty = static_cast<Int32>(random() % 1000);
      // Gives 0.00 to 999.99 in steps of a hundredth: 12345 becomes 123.45.
      row.Price = static_cast<double>(random() % 100000) / 100;
      // At most nine characters, as in item49999, which fits the length of 20 that Prepare gives
      // text arguments.
      row.Name = "item" + std::to_string(random() % 50000);
      row.Created = 63000000000000LL + static_cast<Int64>(random() % 1000000000);
    }
    return made;
  }();
  return rows;
}

// Aggregate trees over argument nodes whose values the loop sets, and the
// result row they accumulate into.
class TAggregates {
 public:
  // Adds one aggregate and returns its root, which stays valid as more are added because the
  // vector holds pointers. AVG also gets a SUM and a COUNT below it, each with a result column and
  // an argument of its own that the caller must fill. An integer AVG sums in DT_BIGINT, wider than
  // its input.
  TQLXExprToken& Add(TQLXOperationId op, Int32 argType, Int32 resultType, Int32 option = 0) {
    roots_.push_back(Node(op, argType, resultType, option));
    TQLXExprToken& root = *roots_.back();
    if (op == fnAvg) {
      root.AddItem(Node(fnSum, argType, argType == DT_INTEGER ? DT_BIGINT : argType, option));
      root.AddItem(Node(fnCount, argType, DT_INTEGER, option));
    }
    return root;
  }
  // Call it once, after the last Add, since it lays out the result row from the nodes gathered so
  // far. The context keeps a plain pointer to that row, so this object must outlive any use of the
  // context.
  void Prepare(TQLXLocalExprEvaluator& evaluator) {
    row_ = TQLXValues::Create<TQLXValues>(csAnsi);
    // Column 0 belongs to no aggregate. Node n therefore owns column n + 1, the offset that Result
    // applies.
    row_->Add(TQLXContainedValue::Create(csAnsi));
    for (const TQLXExprToken* node : columns_) {
      auto value = TQLXContainedValue::Create(csAnsi);
      value->SetDataType(node->DataType());
      value->SetSubType(node->SubType());
      row_->Add(std::move(value));
    }
    for (auto& root : roots_) evaluator.PrepareExpr(root.get());
    for (std::size_t i = 0; i < arguments_.size(); ++i) {
      // Has to follow PrepareExpr, because the argument nodes are meant to be untyped while they
      // are prepared.
      arguments_[i]->Value()->SetDataType(argumentTypes_[i]);
      if (argumentTypes_[i] == DT_CHAR) arguments_[i]->Value()->SetLength(20);
    }
    context.CurrentResultRow = row_.get();
    context.CurrentResultRowNumber = 1;
  }
  // Starts a new group. Without it an iteration would go on accumulating into the results of the
  // one before.
  void Reset() { row_->SetAllNull(); }
  // The index counts nodes in the order they were made, not Add calls: an AVG takes three, for
  // itself, its SUM and its COUNT.
  TQLXValue& Argument(std::size_t i) { return *arguments_[i]->Value(); }
  TQLXValue& Result(const TQLXExprToken& root) { return (*row_)[root.Number + 1]; }
  std::vector<std::unique_ptr<TQLXExprToken>>& Roots() { return roots_; }

  TQLXLocalEvaluatorContext context;

 private:
  QLX_BEGIN_STRING_CONCAT
  std::unique_ptr<TQLXExprToken> Node(TQLXOperationId op, Int32 argType, Int32 resultType,
                                      Int32 option) {
    auto node = std::make_unique<TQLXExprToken>(nkFunction, op);
    node->SetDataType(resultType);
    if (resultType == DT_BLOB) node->SetSubType(ST_CLOB);
    node->Option = option;
    // Taken before the push, so the first node gets 0. The plain pointers in columns_ stay good
    // because each node is owned by its parent or by roots_ and does not move.
    node->Number = static_cast<Int32>(columns_.size());
    columns_.push_back(node.get());
    // Untyped until prepared: a constant node gets no literal then.
    auto argument = std::make_unique<TQLXExprToken>(nkConstant, opNone);
    argumentTypes_.push_back(argType);
    // A plain COUNT with no argument type becomes COUNT(*). The COUNT inside an AVG passes its
    // argument type and so keeps an ordinary argument.
    if (op == fnCount && option == 0 && argType == DT_NONE) {
      argument->Kind = nkColumn;
      argument->Name = "*";
    }
    arguments_.push_back(node->AddItem(std::move(argument)));
    return node;
  }
  QLX_END_STRING_CONCAT

  std::vector<std::unique_ptr<TQLXExprToken>> roots_;
  std::vector<TQLXExprToken*> columns_;
  std::vector<TQLXExprToken*> arguments_;
  std::vector<Int32> argumentTypes_;
  std::unique_ptr<TQLXValues> row_;
};

void BM_FiveAggregates_Quillbase(benchmark::State& state) {
  // Fetched before the timed loop, so making the rows is not part of the measurement.
  const auto& rows = Rows();
  TQLXStatementEvaluator evaluator(csAnsi, true);
  TAggregates aggregates;
  aggregates.Add(fnCount, DT_NONE, DT_INTEGER);
  aggregates.Add(fnSum, DT_INTEGER, DT_BIGINT);
  aggregates.Add(fnAvg, DT_FLOAT, DT_FLOAT);
  aggregates.Add(fnMin, DT_CHAR, DT_CHAR);
  aggregates.Add(fnMax, DT_TIMESTAMP, DT_TIMESTAMP);
  aggregates.Prepare(evaluator);
  // Arguments in order: *, qty, price, price (SUM), price (COUNT), name, created.
  TQLXValue& qty = aggregates.Argument(1);
  TQLXValue* price[] = {&aggregates.Argument(2), &aggregates.Argument(3), &aggregates.Argument(4)};
  TQLXValue& name = aggregates.Argument(5);
  TQLXValue& created = aggregates.Argument(6);
  auto& roots = aggregates.Roots();
  long allocations = 0;
  // Declared after the evaluator and the aggregates, so it ends before either of them is
  // destroyed.
  TQLXLocalContextScope scope(evaluator, aggregates.context);
  for (auto _ : state) {
    aggregates.Reset();
    const long before = bench_alloc::allocations.load();
    for (const TRow& row : rows) {
      // What a cursor's row read does: the native data, then the flag.
      qty.SetNativeInteger(row.Qty), qty.SetNullFlag(false);
      for (TQLXValue* v : price) v->SetNativeFloat(row.Price), v->SetNullFlag(false);
      name.SetNativeString(row.Name), name.SetNullFlag(false);
      created.SetNativeLargeInt(row.Created), created.SetNullFlag(false);
      // Roots alone are evaluated here; the SUM and COUNT of the AVG have to be reached through
      // their parent.
      for (auto& root : roots) evaluator.Evaluate(*root);
    }
    // Assigned, not added up, so the counter describes the last iteration. Allocations made once
    // in the first one drop out when there are more.
    allocations = bench_alloc::allocations.load() - before;
  }
  state.counters["count"] = aggregates.Result(*roots[0]).GetAsFloat();
  state.counters["sum"] = aggregates.Result(*roots[1]).GetAsFloat();
  state.counters["allocs/row"] = static_cast<double>(allocations) / kRows;
  state.SetItemsProcessed(state.iterations() * kRows);
}

sqlite3* SQLiteTable() {
  static sqlite3* db = [] {
    sqlite3* handle = nullptr;
    sqlite3_open(":memory:", &handle);
    sqlite3_exec(handle, "CREATE TABLE items (qty INTEGER, price REAL, name TEXT, created INTEGER)",
                 nullptr, nullptr, nullptr);
    // One transaction around all the inserts spares a commit per row.
    sqlite3_exec(handle, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(handle, "INSERT INTO items VALUES (?, ?, ?, ?)", -1, &insert, nullptr);
    for (const TRow& row : Rows()) {
      sqlite3_bind_int(insert, 1, row.Qty);
      sqlite3_bind_double(insert, 2, row.Price);
      // SQLITE_STATIC lets SQLite read the name in place without copying it. That holds because
      // the vector behind Rows lives on unchanged.
      sqlite3_bind_text(insert, 3, row.Name.c_str(), static_cast<int>(row.Name.size()),
                        SQLITE_STATIC);
      sqlite3_bind_int64(insert, 4, row.Created);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
    return handle;
  }();
  return db;
}

// Expects a query that yields a single row, as an aggregate without GROUP BY does: one step then
// does all the work. items is the number of input rows, used for the throughput figure.
void RunSQLite(benchmark::State& state, const char* sql, int64_t items) {
  sqlite3* db = SQLiteTable();
  sqlite3_stmt* query = nullptr;
  // Prepared once outside the loop, so parsing the SQL is not timed.
  sqlite3_prepare_v2(db, sql, -1, &query, nullptr);
  int64_t first = 0;
  for (auto _ : state) {
    sqlite3_step(query);
    // Must be read before the reset, which ends the row's validity.
    first = sqlite3_column_int64(query, 0);
    sqlite3_reset(query);
  }
  sqlite3_finalize(query);
  state.counters["first"] = static_cast<double>(first);
  state.SetItemsProcessed(state.iterations() * items);
}

void BM_FiveAggregates_SQLite(benchmark::State& state) {
  RunSQLite(state,
            "SELECT count(*), sum(qty), avg(price), min(name), max(created) FROM items", kRows);
}

constexpr int kDistinctRows = 100000;

void BM_CountDistinct_Quillbase(benchmark::State& state) {
  TQLXStatementEvaluator evaluator(csAnsi, true);
  TAggregates aggregates;
  // Option 1 asks for DISTINCT here; the five plain aggregates leave it at 0.
  TQLXExprToken& count = aggregates.Add(fnCount, DT_INTEGER, DT_INTEGER, 1);
  aggregates.Prepare(evaluator);
  TQLXValue& qty = aggregates.Argument(0);
  TQLXLocalContextScope scope(evaluator, aggregates.context);
  for (auto _ : state) {
    // A fresh group: the set starts empty.
    aggregates.Reset();
    for (Int32 i = 0; i < kDistinctRows; ++i) {
      // 7919 shares no factor with 100000, so each value from 0 to 99999 comes up exactly once, in
      // scattered order: 0, 7919, 15838, and 2947 at i = 13. The largest product, 791892081, still
      // fits in Int32.
      qty.SetNativeInteger((i * 7919) % kDistinctRows), qty.SetNullFlag(false);
      evaluator.Evaluate(count);
    }
  }
  state.counters["count"] = aggregates.Result(count).GetAsFloat();
  state.SetItemsProcessed(state.iterations() * kDistinctRows);
}

void BM_CountDistinct_SQLite(benchmark::State& state) {
  // The static makes the table once. The benchmark library may call this function several times,
  // and a second pass would insert every row again.
  static bool made = [] {
    sqlite3* db = SQLiteTable();
    sqlite3_exec(db, "CREATE TABLE d (qty INTEGER)", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO d VALUES (?)", -1, &insert, nullptr);
    for (Int32 i = 0; i < kDistinctRows; ++i) {
      sqlite3_bind_int(insert, 1, (i * 7919) % kDistinctRows);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    return true;
  }();
  benchmark::DoNotOptimize(made);
  RunSQLite(state, "SELECT count(DISTINCT qty) FROM d", kDistinctRows);
}

QLX_BEGIN_STRING_CONCAT
void BM_ListDistinctOrdered_Quillbase(benchmark::State& state) {
  const Int32 n = static_cast<Int32>(state.range(0));
  TQLXStatementEvaluator evaluator(csAnsi, true);
  TAggregates aggregates;
  TQLXExprToken& list = aggregates.Add(fnList, DT_CHAR, DT_BLOB, 3);
  aggregates.Prepare(evaluator);
  TQLXValue& name = aggregates.Argument(0);
  std::vector<std::string> names;
  // Built ahead of the loop to keep string building out of the timing. Both sizes give every
  // number once; with n = 10000, i = 2 gives n5838.
  for (Int32 i = 0; i < n; ++i) names.push_back("n" + std::to_string((i * 7919) % n));
  TQLXLocalContextScope scope(evaluator, aggregates.context);
  double seconds = 0;
  std::size_t length = 0;
  for (auto _ : state) {
    aggregates.Reset();
    // This clock starts after Reset and stops once the text is built, so ns/value leaves the reset
    // out, while the library's own time includes it.
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& text : names) {
      name.SetNativeString(text), name.SetNullFlag(false);
      evaluator.Evaluate(list);
    }
    // The text is built when the result is read.
    length = list.Value()->GetAsString().size();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // Divides by the values of all iterations together: 0.05 seconds over 5 iterations of 100000
  // values is 100 ns each.
  state.counters["ns/value"] = seconds * 1e9 / (static_cast<double>(state.iterations()) * n);
  state.counters["length"] = static_cast<double>(length);
  state.SetItemsProcessed(state.iterations() * n);
}
QLX_END_STRING_CONCAT

}  // namespace

BENCHMARK(BM_FiveAggregates_Quillbase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FiveAggregates_SQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountDistinct_Quillbase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountDistinct_SQLite)->Unit(benchmark::kMillisecond);
// With a cost per value that grows as log n, ns/value would rise by about a quarter from the first
// size to the second, since log 100000 / log 10000 is 5/4.
BENCHMARK(BM_ListDistinctOrdered_Quillbase)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
