// Choosing an index for a column lookup (FindIndexForColumns) on a table with
// 50 indexes, the way the query layer asks for every condition it turns into
// a filter. The table has 50 VARCHAR(20) columns with a collation; index i
// runs over column i and the column after it. The choice scans every index
// (the smallest matching key wins), so the time per call is shown for a
// lookup that the first, a middle and the last index answer, and for a
// column no index leads with.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "qlxcolumn.h"
#include "qlxenv.h"
#include "qlxexpr.h"
#include "qlxindex.h"
#include "qlxtype.h"

namespace {

using namespace qlx;

constexpr Int32 COUNT = 50;
constexpr Int32 COLLATION = 0x000409;

class TableIndexes : public TQLXIndexes {
 public:
  explicit TableIndexes(TQLXColumns* columns) : TQLXIndexes(nullptr, nullptr), columns_(columns) {}
  TQLXColumns* GetColumns() const override { return columns_; }

 private:
  TQLXColumns* columns_;
};

std::string ColumnName(Int32 n) {
  return "Column" + std::string(n < 10 ? "0" : "") + std::to_string(n);
}

struct Table {
  TQLXColumns columns{nullptr, nullptr};
  TableIndexes indexes{&columns};

  Table() {
    for (Int32 n = 1; n <= COUNT; ++n) {
      std::unique_ptr<TQLXConfigObject> member = columns.NewMember();
      auto* column = static_cast<TQLXColumn*>(member.get());
      column->SetName(ColumnName(n));
      column->SetID(n);
      column->SetDataType(DT_CHAR);
      column->SetLength(20);
      column->SetCollation(COLLATION);
      columns.Add(member.release());
    }
    for (Int32 n = 1; n <= COUNT; ++n) {
      std::unique_ptr<TQLXConfigObject> member = indexes.NewMember();
      auto* index = static_cast<TQLXIndex*>(member.get());
      index->SetName("Index" + std::to_string(n));
      for (Int32 id : {n, n % COUNT + 1}) {
        std::unique_ptr<TQLXConfigObject> entry = index->IndexColumns().NewMember();
        static_cast<TQLXIndexColumn*>(entry.get())
            ->SetColumn(static_cast<TQLXColumn*>(columns.FindByID(id, true)));
        index->IndexColumns().Add(entry.release());
      }
      indexes.Add(member.release());
    }
  }
};

Table& TheTable() {
  static Table table;
  return table;
}

void Choose(benchmark::State& state, const std::string& name, Int32 expected) {
  Table& table = TheTable();
  TQLXExprToken token(nkColumn, opNone);
  token.Name = name;
  token.Collation = COLLATION;
  if (table.indexes.FindIndexForColumns(token) != expected) {
    state.SkipWithError("unexpected index chosen");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(table.indexes.FindIndexForColumns(token));
}

void BM_FindIndexForColumns_First(benchmark::State& state) {
  Choose(state, ColumnName(1), 0);
}
void BM_FindIndexForColumns_Middle(benchmark::State& state) {
  Choose(state, ColumnName(COUNT / 2), COUNT / 2 - 1);
}
void BM_FindIndexForColumns_Last(benchmark::State& state) {
  Choose(state, ColumnName(COUNT), COUNT - 1);
}
void BM_FindIndexForColumns_Miss(benchmark::State& state) {
  Choose(state, "Missing", -1);
}

BENCHMARK(BM_FindIndexForColumns_First);
BENCHMARK(BM_FindIndexForColumns_Middle);
BENCHMARK(BM_FindIndexForColumns_Last);
BENCHMARK(BM_FindIndexForColumns_Miss);

}  // namespace

BENCHMARK_MAIN();
