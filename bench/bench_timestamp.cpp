// Unique engine timestamps: NextTimestamp calls per second from one and from
// four threads sharing one engine manager, beside the bare clock read that
// every call makes (the floor of what a call can cost).
#include <benchmark/benchmark.h>

#include "qlxdatetime.h"
#include "qlxenginemgr.h"

namespace {

qlx::TQLXEngineManager& Engine() {
  static qlx::TQLXEngineManager engine;
  return engine;
}

void BM_ClockRead(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qlx::CurrentTimestampValue(false));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClockRead)->Threads(1)->Threads(4)->UseRealTime();

void BM_NextTimestamp(benchmark::State& state) {
  qlx::TQLXEngineManager& engine = Engine();
  for (auto _ : state) benchmark::DoNotOptimize(engine.NextTimestamp());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NextTimestamp)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
