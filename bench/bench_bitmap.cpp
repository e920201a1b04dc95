// Row-id bitmaps: walking a sparse set with FindNext, and And/Or of two large
// sets. Baselines in the same run: the same walk over a flat word bitmap, and
// the same intersection/union over sorted row-number vectors.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

#include "qlxbitmap.h"

namespace {

using qlx::Int32;
using qlx::Int64;

constexpr Int32 kWalkRows = 10'000'000;
constexpr Int32 kSetRows = 10'000'000;
constexpr Int32 kSetMembers = 1'000'000;

// Row numbers 1..rows, each kept with the given percentage; fixed seed.
std::vector<Int32> RandomRows(Int32 rows, int percent, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<Int32> result;
  for (Int32 n = 1; n <= rows; ++n) {
    // One draw per row number keeps the result sorted, but its size only near the percentage: 1
    // percent of 10,000,000 gives about 100,000 rows.
    if (static_cast<int>(random() % 100) < percent) result.push_back(n);
  }
  return result;
}

// Exactly count distinct rows of 1..rows, sorted; fixed seed.
std::vector<Int32> RandomMembers(Int32 rows, Int32 count, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<char> taken(rows + 1, 0);
  std::vector<Int32> result;
  // Draws again on a number already taken, so count must not exceed rows or the loop never ends;
  // at 1,000,000 of 10,000,000 at most about one draw in ten is wasted.
  while (static_cast<Int32>(result.size()) < count) {
    Int32 n = 1 + static_cast<Int32>(random() % rows);
    if (!taken[n]) {
      taken[n] = 1;
      result.push_back(n);
    }
  }
  // std::set_intersection and std::set_union need sorted input.
  std::sort(result.begin(), result.end());
  return result;
}

std::unique_ptr<qlx::TQLXSparseBitmap> MakeSparse(Int32 size, const std::vector<Int32>& rows) {
  auto bitmap = std::make_unique<qlx::TQLXSparseBitmap>(true, true);
  bitmap->SetSize(size);
  for (Int32 n : rows) bitmap->SetBit(n);
  return bitmap;
}

void BM_SparseFindNext(benchmark::State& state) {
  const auto rows = RandomRows(kWalkRows, static_cast<int>(state.range(0)), 1);
  const auto bitmap = MakeSparse(kWalkRows, rows);
  for (auto _ : state) {
    Int64 found = 0;
    // FindNext moves n itself to the next member; starting from 0 lets the walk reach row 1, the
    // lowest number in use.
    for (Int64 n = 0; bitmap->FindNext(n);) ++found;
    benchmark::DoNotOptimize(found);
  }
  // Items are members found, not rows passed over, so the 1 and 50 percent runs compare by cost
  // per member.
  state.SetItemsProcessed(state.iterations() * static_cast<Int64>(rows.size()));
  state.counters["members"] = static_cast<double>(rows.size());
}
BENCHMARK(BM_SparseFindNext)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);

void BM_FlatBitmapFindNextSet(benchmark::State& state) {
  // The same seed as in the sparse walk gives the same rows, so only the bitmap differs.
  const auto rows = RandomRows(kWalkRows, static_cast<int>(state.range(0)), 1);
  qlx::TQLXBitmap bitmap;
  bitmap.SetSize(kWalkRows);
  for (Int32 n : rows) bitmap.SetBit(n);
  for (auto _ : state) {
    Int64 found = 0;
    for (Int64 n = 0; bitmap.FindNextSet(n);) ++found;
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<Int64>(rows.size()));
}
BENCHMARK(BM_FlatBitmapFindNextSet)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);

// Two seeds give different sets, each holding a tenth of the rows, so about 100,000 members are
// shared and the union has about 1,900,000.
struct TwoSets {
  std::vector<Int32> a = RandomMembers(kSetRows, kSetMembers, 2);
  std::vector<Int32> b = RandomMembers(kSetRows, kSetMembers, 3);
};

// Built on the first call and then shared, so both And/Or benchmarks work on the same members.
const TwoSets& Sets() {
  static const TwoSets sets;
  return sets;
}

// range(0): 0 = And, 1 = Or. The copy of the first set is not timed.
void BM_SparseAndOr(benchmark::State& state) {
  const auto a = MakeSparse(kSetRows, Sets().a);
  const auto b = MakeSparse(kSetRows, Sets().b);
  qlx::TQLXSparseBitmap work(true, true);
  Int32 count = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // AndBitmap and OrBitmap change work in place; without a new copy, each pass after the first
    // would start from a set already combined with b.
    work.Assign(*a);
    state.ResumeTiming();
    benchmark::DoNotOptimize(state.range(0) == 0 ? work.AndBitmap(*b) : work.OrBitmap(*b));
  }
  count = work.Count();
  state.counters["result"] = count;
}
BENCHMARK(BM_SparseAndOr)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SortedVectorAndOr(benchmark::State& state) {
  const auto& sets = Sets();
  std::vector<Int32> result;
  // Room for both sets is the most a union can need, and clear keeps it, so no pass allocates
  // while timed.
  result.reserve(sets.a.size() + sets.b.size());
  for (auto _ : state) {
    result.clear();
    if (state.range(0) == 0) {
      std::set_intersection(sets.a.begin(), sets.a.end(), sets.b.begin(), sets.b.end(),
                            std::back_inserter(result));
    } else {
      std::set_union(sets.a.begin(), sets.a.end(), sets.b.begin(), sets.b.end(),
                     std::back_inserter(result));
    }
    benchmark::DoNotOptimize(result.data());
  }
  state.counters["result"] = static_cast<double>(result.size());
}
BENCHMARK(BM_SortedVectorAndOr)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
