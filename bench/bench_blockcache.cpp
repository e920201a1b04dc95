// The table-file block cache: gets at a 90% hit ratio, flushes of dirty
// blocks, and a transaction that dirties many blocks (time per block should
// stay flat from 10^4 to 10^6 blocks).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "storage_test_tools.h"

namespace {

using namespace qlx;
using qlx::testing::FakeOwner;
using qlx::testing::FakeSession;
using qlx::testing::TestTableFile;

struct Fixture {
  FakeSession session;
  TQLXMemoryFileManager files{nullptr};  // no spy: its records would be measured too
  FakeOwner owner{session, files};
  std::unique_ptr<TestTableFile> file;

  Fixture(Int32 blockSize, Int32 cacheBlocks, bool exclusive) {
    owner.exclusive = exclusive;
    file = std::make_unique<TestTableFile>(owner, blockSize, cacheBlocks);
    file->OpenOrCreate();
  }
  ~Fixture() { file->Close(); }

  TQLXBlockRef Get(Int32 number) {
    bool changed = false;
    return file->GetCachedBlock(number, false, changed, 0, TQLXReadDirection::None);
  }
  void Append(Int32 count) {
    for (Int32 i = 0; i < count; ++i) {
      TQLXBlockRef block = Get(file->Header().NextBlock);
      block->SetDirty();
    }
  }
  void Dirty(Int32 count) {
    for (Int32 n = 1; n <= count; ++n) {
      TQLXBlockRef block = Get(n);
      block->Image()[8] ^= 1;
      block->SetDirty();
    }
  }
};

// 10^6 gets: 90% from a hot set that fits the cache, 10% from cold blocks.
void BM_GetAt90PercentHits(benchmark::State& state) {
  constexpr Int32 kCache = 1024;
  constexpr Int32 kBlocks = 64 * 1024;
  constexpr Int32 kGets = 1000000;
  Fixture f(256, kCache, true);
  f.Append(kBlocks);
  f.file->Flush(false);
  std::mt19937 random(42);
  std::uniform_int_distribution<Int32> hot(1, kCache / 2);
  std::uniform_int_distribution<Int32> cold(kCache + 1, kBlocks);
  std::uniform_int_distribution<Int32> pick(0, 9);
  std::vector<Int32> numbers(kGets);
  for (Int32& n : numbers) n = pick(random) == 0 ? cold(random) : hot(random);
  Int64 misses = 0;
  for (auto _ : state) {
    for (Int32 n : numbers) {
      if (!f.file->IsCached(n)) ++misses;
      TQLXBlockRef block = f.Get(n);
      benchmark::DoNotOptimize(block->Image()[0]);
    }
  }
  state.SetItemsProcessed(state.iterations() * kGets);
  state.counters["hit_ratio"] =
      1.0 - static_cast<double>(misses) / static_cast<double>(state.iterations() * kGets);
  state.counters["ns_per_get"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kGets),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GetAt90PercentHits)->Unit(benchmark::kMillisecond);

// Flush of n dirty consecutive blocks (512 bytes each) to a memory file.
void BM_Flush(benchmark::State& state) {
  const Int32 count = static_cast<Int32>(state.range(0));
  Fixture f(512, count, true);
  f.Append(count);
  f.file->Flush(false);
  for (auto _ : state) {
    state.PauseTiming();
    f.Dirty(count);
    state.ResumeTiming();
    f.file->Flush(false);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_Flush)->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// A transaction that appends and dirties n blocks with a 64-block cache: the
// cache grows rather than write, and each block should cost the same.
void BM_TransactionDirtying(benchmark::State& state) {
  const Int32 count = static_cast<Int32>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto f = std::make_unique<Fixture>(64, 64, false);
    f->file->StartTransaction();
    state.ResumeTiming();
    f->Append(count);
    state.PauseTiming();
    f->file->RollbackTransaction();
    f.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["ns_per_block"] = benchmark::Counter(
      static_cast<double>(state.iterations() * count),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TransactionDirtying)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
