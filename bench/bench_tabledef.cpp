// Stream save and load, and the structure checksum, of a wide table
// definition: 200 columns of mixed types (some with defaults, NOT NULL and
// descriptions), 20 plain indexes and 20 constraints (a primary key, 6 unique
// keys, 3 foreign keys to a parent table and 10 CHECK constraints).
//   Save:      the table's full stream form into one stream emptied each time.
//   Load:      that stream into a fresh table of the same schema.
//   Checksum:  UpdateStructureChecksum (the CRC-32 of the key-only form).
// Counters: bytes per second of the stream ("bytes_per_second"), the stream's
// size ("bytes") and heap allocations per operation ("allocs").
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench_alloc_counter.h"
#include "table_test_support.h"

namespace {

using bench_alloc::allocations;

using namespace qlx;
using table_test::TableTree;

// Times saving, loading and checksumming one wide table definition. Definition builds the table,
// its checksum and its saved stream once, and the three benchmarks share them through
// TheDefinition. Load reads the shared stream, so it has to rewind it in each iteration, while
// Save writes to a stream of its own. Allocations are counted as the difference of a global
// counter around the measured calls, and Report turns the totals into figures per operation.
constexpr Int32 COLUMNS = 200;
constexpr Int32 INDEXES = 20;
constexpr Int32 UNIQUE_KEYS = 6;
constexpr Int32 FOREIGN_KEYS = 3;
constexpr Int32 CHECKS = 10;

std::string Numbered(const char* base, Int32 n) {
  return base + std::to_string(n);
}

struct Definition {
  TableTree tree;
  TQLXBaseTable* table = nullptr;
  TQLXMemoryStream stream{CHARSET_ANSI};

  Definition() {
    // The parent must be created first, because the wide table's foreign keys take the finished
    // table as their target.
    std::unique_ptr<TQLXBaseTable> parent = tree.NewTable("Parent");
    for (Int32 k = 0; k < FOREIGN_KEYS; ++k) {
      TableTree::AddColumn(*parent, {Numbered("Key", k), DT_INTEGER});
      // Gives each parent column a unique key for the foreign key of the same number to refer to.
      TableTree::AddKey(*parent, CONSTRAINT_TYPE_UNIQUE, Numbered("ParentKey", k),
                        {Numbered("Key", k)});
    }
    TQLXBaseTable* target = tree.Create(std::move(parent));

    std::unique_ptr<TQLXBaseTable> made = tree.NewTable("Wide");
    const Int32 types[] = {DT_INTEGER, DT_CHAR, DT_DECIMAL, DT_TIMESTAMP, DT_BLOB, DT_BOOLEAN};
    for (Int32 i = 0; i < COLUMNS; ++i) {
      // The types repeat every six columns, and the column numbers used below rely on it: i % 6 is
      // 0 for an integer, 1 for text, 4 for a BLOB.
      const Int32 type = types[i % 6];
      TQLXColumn* column = TableTree::AddColumn(
          *made, {Numbered("Column", i), type, type == DT_BLOB ? ST_CLOB : ST_NONE,
                  type == DT_CHAR ? 40 : 0, type == DT_DECIMAL ? 2 : 0});
      if (i % 5 == 0) column->SetNotNull(true);
      if (i % 7 == 0) column->SetDescription(Numbered("Stock attribute ", i));
      // Both conditions hold when i is a multiple of 12, so the 17 columns 0, 12, ... 192 get the
      // default 0.
      if (type == DT_INTEGER && i % 4 == 0) {
        column->SetHasDefault(true);
        column->DefaultExpr()->SetText("0");
      }
    }
    TableTree::AddKey(*made, CONSTRAINT_TYPE_PRIMARY_KEY, "PK", {"Column0"});
    // Columns 1, 7, ... 31 are all DT_CHAR.
    for (Int32 k = 0; k < UNIQUE_KEYS; ++k)
      TableTree::AddKey(*made, CONSTRAINT_TYPE_UNIQUE, Numbered("Unique", k),
                        {Numbered("Column", 1 + 6 * k)});
    // Columns 6, 12 and 18 are integers, like the parent columns Key0 to Key2 that they refer to.
    for (Int32 k = 0; k < FOREIGN_KEYS; ++k)
      TableTree::AddForeignKey(*made, Numbered("Foreign", k), {Numbered("Column", 6 + 6 * k)},
                               *target, {Numbered("Key", k)});
    // Columns 0, 12, ... 108 are integers whose default of 0 satisfies the check.
    for (Int32 k = 0; k < CHECKS; ++k)
      TableTree::AddCheck(*made, Numbered("Check", k),
                          std::string("\"") + Numbered("Column", 12 * k) + "\" >= 0");
    table = tree.Create(std::move(made));
    // Columns 3, 12, 21, ... 174 alternate between timestamp and integer, so no index lands on a
    // BLOB. A higher INDEXES must keep 3 + 9 * k below COLUMNS.
    for (Int32 k = 0; k < INDEXES; ++k)
      TableTree::AddIndex(*table, Numbered("Index", k), {Numbered("Column", 3 + 9 * k)});
    // Comes after the last index, so that the checksum and the saved stream describe the complete
    // table.
    table->UpdateStructureChecksum();
    table->SaveToStream(stream, false);
  }
};

// Built on the first call. The benchmarks call it before their timed loops, so the construction
// isn't measured.
Definition& TheDefinition() {
  static Definition definition;
  return definition;
}

// bytes is the size of one operation and allocs the total over all iterations. The product is
// formed in 64 bits, because many iterations of a large definition would overflow an Int32.
void Report(benchmark::State& state, Int32 bytes, long allocs) {
  state.SetBytesProcessed(static_cast<Int64>(state.iterations()) * bytes);
  state.counters["bytes"] = bytes;
  state.counters["allocs"] =
      static_cast<double>(allocs) / static_cast<double>(state.iterations());
}

void Save(benchmark::State& state) {
  Definition& definition = TheDefinition();
  TQLXMemoryStream stream(CHARSET_ANSI);
  long allocs = 0;
  for (auto _ : state) {
    stream.SetPosition(0);
    // Without emptying the stream, Size could still reflect an earlier, longer content. Both
    // resets are timed but lie outside the allocation count.
    stream.SetSize(0);
    const long before = allocations.load();
    definition.table->SaveToStream(stream, false);
    allocs += allocations.load() - before;
    benchmark::DoNotOptimize(stream.Size());
  }
  // The shared stream was saved with the same arguments, so its size stands for one save here.
  Report(state, definition.stream.Size(), allocs);
}

void Load(benchmark::State& state) {
  Definition& definition = TheDefinition();
  TQLXBaseTables& tables = definition.tree.schema.BaseTables();
  long allocs = 0;
  for (auto _ : state) {
    definition.stream.SetPosition(0);
    const long before = allocations.load();
    std::unique_ptr<TQLXConfigObject> table = tables.NewMember();
    table->LoadFromStream(definition.stream);
    allocs += allocations.load() - before;
    // Comparing and destroying the loaded table happen with the clock stopped and after the
    // allocation count, so the figures cover just NewMember and LoadFromStream.
    state.PauseTiming();
    if (!table->IsEqual(*definition.table, true)) state.SkipWithError("the loaded table differs");
    table.reset();
    state.ResumeTiming();
  }
  Report(state, definition.stream.Size(), allocs);
}

void Checksum(benchmark::State& state) {
  Definition& definition = TheDefinition();
  long allocs = 0;
  for (auto _ : state) {
    const long before = allocations.load();
    definition.table->UpdateStructureChecksum();
    allocs += allocations.load() - before;
    benchmark::DoNotOptimize(definition.table->StructureChecksum());
  }
  // The checksum covers the key-only form, so that form is saved once, outside the timed loop, to
  // get the byte count for the rate.
  TQLXMemoryStream keyOnly(CHARSET_ANSI);
  definition.table->SaveToStream(keyOnly, true);
  Report(state, keyOnly.Size(), allocs);
}

BENCHMARK(Save)->Name("TableDef/Save")->Unit(benchmark::kMicrosecond);
BENCHMARK(Load)->Name("TableDef/Load")->Unit(benchmark::kMicrosecond);
BENCHMARK(Checksum)->Name("TableDef/Checksum")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
