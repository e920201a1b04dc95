// Reading every column of 10^6 rows from row images: an Integer, a
// VarChar(24), a Decimal(19,2) and a Timestamp per row.
//   Bound:        the row values are bound to each row's image in place
//                 (SetRowBuffer), as the table layer binds them to its blocks.
//   Copied:       each image is block-copied from a stream of all rows into
//                 one row buffer (ReadRow), as a cursor row receives rows.
//   BoundText:    as Bound, with the VarChar read as a std::string copy.
//   SQLite:       SELECT of the same four columns from an in-memory table,
//                 each column read with its native getter.
// Counters: rows per second ("items_per_second"), heap allocations per row
// ("allocs") and, over the fixed-width columns alone, "fixed_allocs"
// (expected 0).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "bench_alloc_counter.h"
#include "qlxcolumn.h"
#include "qlxrow.h"

namespace {

using bench_alloc::allocations;

using namespace qlx;

constexpr Int32 ROWS = 1000000;
constexpr Int32 TEXT_LENGTH = 24;

// Hooks are never reached: the rows have no BLOB or computed column.
class BenchRowValues : public TQLXRowValues {
 public:
  using TQLXRowValues::TQLXRowValues;
  void ReadBlob(Int32, TQLXMemoryStream&, bool) override {}
  void WriteBlob(void*, Int32&, Int32&, Int32, TQLXMemoryStream&) override {}
  void EvaluateComputed(TQLXExprToken*, TQLXValue&) override {}
};

std::string RowText(Int32 i) {
  std::string text = "item-" + std::to_string(i);
  text.append(static_cast<std::size_t>(i % 13), 'x');
  return text;
}

struct Table {
  TQLXColumns columns{nullptr, nullptr};
  std::vector<std::unique_ptr<TQLXMemoryStream>> images;
  TQLXMemoryStream allImages{-1};  // the images after their headers, one after another
  std::unique_ptr<BenchRowValues> values;

  Table() {
    const Int32 types[] = {DT_INTEGER, DT_CHAR, DT_DECIMAL, DT_TIMESTAMP};
    const char* names[] = {"Id", "Name", "Price", "Stamp"};
    for (Int32 i = 0; i < 4; ++i) {
      std::unique_ptr<TQLXConfigObject> member = columns.NewMember();
      auto* column = static_cast<TQLXColumn*>(member.get());
      column->SetName(names[i]);
      column->SetDataType(types[i]);
      if (types[i] == DT_CHAR) column->SetLength(TEXT_LENGTH);
      if (types[i] == DT_DECIMAL) column->SetScale(2);
      columns.Add(column);
      member.release();
    }
    columns.ComputeRowLayout();
    values = TQLXRowValues::Create<BenchRowValues>(csAnsi, columns, false);
    images.reserve(ROWS);
    for (Int32 i = 0; i < ROWS; ++i) {
      auto image = std::make_unique<TQLXMemoryStream>(-1);
      image->SetSize(columns.RowDataSize());
      values->SetRowBuffer(image.get());
      (*values)[0].SetAsInteger(i);
      (*values)[1].SetAsString(RowText(i));
      (*values)[2].SetAsDecimal(Int64{i % 100000} * 100);
      (*values)[3].SetAsTimestamp(Timestamp(Int64{738000} * 86400000 + i));
      values->WriteRow(allImages, false);
      images.push_back(std::move(image));
    }
  }
};

Table& TheTable() {
  static Table table;
  return table;
}

// Reads the four columns; the text through its buffer or as a copy.
template <bool CopyText>
Int64 ReadColumns(const TQLXRowValues& values) {
  Int64 sum =
      values[0].GetAsInteger() + values[2].GetAsDecimal() + values[3].GetAsTimestamp().Value;
  if constexpr (CopyText) {
    sum += static_cast<Int64>(values[1].GetAsString().size());
  } else {
    Int32 count = 0;
    const char* text = values[1].GetNativeStringBuffer(count);
    sum += count + text[0];
  }
  return sum;
}

Int64 ReadFixedColumns(const TQLXRowValues& values) {
  return values[0].GetAsInteger() + values[2].GetAsDecimal() + values[3].GetAsTimestamp().Value;
}

void Report(benchmark::State& state, long allocs, long fixedAllocs) {
  const double rows = static_cast<double>(state.iterations()) * ROWS;
  state.SetItemsProcessed(static_cast<Int64>(rows));
  state.counters["allocs"] = static_cast<double>(allocs) / rows;
  state.counters["fixed_allocs"] = static_cast<double>(fixedAllocs) / rows;
}

// Fixed-width reads alone over every row, bound in place.
long FixedAllocations(Table& table) {
  const long before = allocations.load();
  Int64 sum = 0;
  for (const auto& image : table.images) {
    table.values->SetRowBuffer(image.get());
    sum += ReadFixedColumns(*table.values);
  }
  benchmark::DoNotOptimize(sum);
  return allocations.load() - before;
}

template <bool CopyText>
void Bound(benchmark::State& state) {
  Table& table = TheTable();
  long allocs = 0;
  long fixedAllocs = 0;
  for (auto _ : state) {
    const long before = allocations.load();
    Int64 sum = 0;
    for (const auto& image : table.images) {
      table.values->SetRowBuffer(image.get());
      sum += ReadColumns<CopyText>(*table.values);
    }
    benchmark::DoNotOptimize(sum);
    allocs += allocations.load() - before;
    state.PauseTiming();
    fixedAllocs += FixedAllocations(table);
    state.ResumeTiming();
  }
  Report(state, allocs, fixedAllocs);
}

void Copied(benchmark::State& state) {
  Table& table = TheTable();
  TQLXMemoryStream buffer(-1);
  buffer.SetSize(table.columns.RowDataSize());
  table.values->SetRowBuffer(&buffer);
  long allocs = 0;
  for (auto _ : state) {
    const long before = allocations.load();
    Int64 sum = 0;
    table.allImages.SetPosition(0);
    for (Int32 i = 0; i < ROWS; ++i) {
      table.values->ReadRow(table.allImages, false);
      sum += ReadColumns<false>(*table.values);
    }
    benchmark::DoNotOptimize(sum);
    allocs += allocations.load() - before;
  }
  Report(state, allocs, 0);
  table.values->SetRowBuffer(nullptr);
}

void SQLite(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE t (id INTEGER, name TEXT, price INTEGER, stamp INTEGER)", nullptr,
               nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?, ?)", -1, &insert, nullptr);
  for (Int32 i = 0; i < ROWS; ++i) {
    const std::string text = RowText(i);
    sqlite3_bind_int(insert, 1, i);
    sqlite3_bind_text(insert, 2, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 3, Int64{i % 100000} * 100);
    sqlite3_bind_int64(insert, 4, Int64{738000} * 86400000 + i);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, name, price, stamp FROM t", -1, &select, nullptr);
  long allocs = 0;
  for (auto _ : state) {
    const long before = allocations.load();
    Int64 sum = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      sum += sqlite3_column_int(select, 0) + sqlite3_column_int64(select, 2) +
             sqlite3_column_int64(select, 3);
      const unsigned char* text = sqlite3_column_text(select, 1);
      sum += sqlite3_column_bytes(select, 1) + text[0];
    }
    sqlite3_reset(select);
    benchmark::DoNotOptimize(sum);
    allocs += allocations.load() - before;
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
  // SQLite allocates through malloc, which this counter does not see.
  Report(state, allocs, 0);
}

BENCHMARK(Bound<false>)->Name("RowImages/Bound")->Unit(benchmark::kMillisecond);
BENCHMARK(Copied)->Name("RowImages/Copied")->Unit(benchmark::kMillisecond);
BENCHMARK(Bound<true>)->Name("RowImages/BoundText")->Unit(benchmark::kMillisecond);
BENCHMARK(SQLite)->Name("RowImages/SQLite")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
