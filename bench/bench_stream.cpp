// Typed writes and reads per second on a memory stream: Int32, Int64 and short
// ANSI texts, 4,096 values a round.
#include <benchmark/benchmark.h>

#include "qlxenv.h"
#include "qlxstream.h"

namespace {

// Times typed writes and reads on TQLXMemoryStream, COUNT values per iteration, and reports them
// as items so the rates of the types can be compared. The plain write loops rewind one stream and
// write over the same positions, while the read loops fill the stream once before timing starts.
// WriteInt32Growing instead builds a new stream in each iteration, so its construction, growth and
// release are part of the figure.
constexpr int COUNT = 4096;

void WriteInt32(benchmark::State& state) {
  qlx::TQLXMemoryStream stream(qlx::CHARSET_ANSI);
  for (auto _ : state) {
    stream.SetPosition(0);
    for (int i = 0; i < COUNT; ++i) stream.WriteInteger(i);
    // Makes the compiler treat the written memory as observed, so the writes can't be dropped as
    // dead stores.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * COUNT);
}
BENCHMARK(WriteInt32);

void ReadInt32(benchmark::State& state) {
  qlx::TQLXMemoryStream stream(qlx::CHARSET_ANSI);
  for (int i = 0; i < COUNT; ++i) stream.WriteInteger(i);
  for (auto _ : state) {
    stream.SetPosition(0);
    // The values 0 to 4095 add up to 8,386,560, so the sum fits an Int32.
    qlx::Int32 sum = 0;
    for (int i = 0; i < COUNT; ++i) sum += stream.ReadInteger();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * COUNT);
}
BENCHMARK(ReadInt32);

void WriteInt64(benchmark::State& state) {
  qlx::TQLXMemoryStream stream(qlx::CHARSET_ANSI);
  for (auto _ : state) {
    stream.SetPosition(0);
    // The LL factor makes the product 64-bit. From i = 2148 on the values no longer fit an Int32;
    // the last is 4,095,012,285.
    for (int i = 0; i < COUNT; ++i) stream.WriteInt64(i * 1000003LL);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * COUNT);
}
BENCHMARK(WriteInt64);

void ReadInt64(benchmark::State& state) {
  qlx::TQLXMemoryStream stream(qlx::CHARSET_ANSI);
  for (int i = 0; i < COUNT; ++i) stream.WriteInt64(i * 1000003LL);
  for (auto _ : state) {
    stream.SetPosition(0);
    qlx::Int64 sum = 0;
    for (int i = 0; i < COUNT; ++i) sum += stream.ReadInt64();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * COUNT);
}
BENCHMARK(ReadInt64);

// Growth from empty each round: the cost callers see when building a buffer.
void WriteInt32Growing(benchmark::State& state) {
  for (auto _ : state) {
    qlx::TQLXMemoryStream stream(qlx::CHARSET_ANSI);
    // The granularity is the registered Arg, 8 or 65536, and is set before the first write so that
    // it governs the growth.
    stream.SetGranularity(static_cast<qlx::Int32>(state.range(0)));
    for (int i = 0; i < COUNT; ++i) stream.WriteInteger(i);
    benchmark::DoNotOptimize(stream.Memory());
  }
  state.SetItemsProcessed(state.iterations() * COUNT);
}
BENCHMARK(WriteInt32Growing)->Arg(8)->Arg(65536);

void WriteShortText(benchmark::State& state) {
  qlx::TQLXMemoryStream stream(qlx::CHARSET_ANSI);
  const std::string text = "CustomerName";
  for (auto _ : state) {
    stream.SetPosition(0);
    for (int i = 0; i < COUNT; ++i) stream.WriteString(text, 0, 0, true);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * COUNT);
}
BENCHMARK(WriteShortText);

void ReadShortText(benchmark::State& state) {
  qlx::TQLXMemoryStream stream(qlx::CHARSET_ANSI);
  for (int i = 0; i < COUNT; ++i) stream.WriteString("CustomerName", 0, 0, true);
  // One string receives all the reads, so storage it keeps can carry over from one read to the
  // next.
  std::string text;
  for (auto _ : state) {
    stream.SetPosition(0);
    for (int i = 0; i < COUNT; ++i) stream.ReadString(text, true);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(state.iterations() * COUNT);
}
BENCHMARK(ReadShortText);

}  // namespace

BENCHMARK_MAIN();
