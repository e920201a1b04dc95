// Compression manager throughput against zlib called directly, same data, same run.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <string>

#include "qlxcompressmgr.h"
#include "qlxstream.h"

namespace {

using qlx::TQLXBytes;
using qlx::TQLXCompressionManager;
using qlx::TQLXMemoryStream;

constexpr qlx::Int32 kRawBytes = -1;
// 4 << 20 is 4,194,304 bytes, which fits the Int32 that Fill casts the length to.
constexpr std::size_t kPayloadSize = 4 << 20;

// Row-like text: words, numbers and separators, about 3:1 at level 6.
const TQLXBytes& Payload() {
  // Built on the first call and then shared, so that both sides compress the same bytes. The fixed
  // seed gives the same text on every run.
  static const TQLXBytes bytes = [] {
    TQLXBytes out;
    out.reserve(kPayloadSize);
    std::uint32_t seed = 2024;
    const char* words[] = {"stock", "item", "category", "supplier", "location", "colour",
                           "core",  "lot",  "unit",     "reorder",  "cost",     "sell"};
    while (out.size() < kPayloadSize) {
      // The multiplication wraps modulo 2^32, as unsigned arithmetic may. The low three bits
      // repeat every eight steps: from 2024 they run 1, 6, 7, 4, 5, 2, 3, 0, so every eighth item
      // ends its line.
      seed = seed * 1103515245u + 12345u;
      const std::string word = words[(seed >> 16) % 12];
      out.insert(out.end(), word.begin(), word.end());
      const std::string number = std::to_string((seed >> 8) % 100000);
      out.push_back(';');
      out.insert(out.end(), number.begin(), number.end());
      out.push_back((seed & 7) == 0 ? '\n' : ' ');
    }
    // The last item can run past the target size; the cut makes the payload exactly kPayloadSize
    // bytes, the figure the throughput is computed from.
    out.resize(kPayloadSize);
    return out;
  }();
  return bytes;
}

// Replaces the stream's content and rewinds it, so that the next reader starts at the first byte.
void Fill(TQLXMemoryStream& stream, const TQLXBytes& bytes) {
  stream.Clear();
  stream.Write(bytes.data(), static_cast<qlx::Int32>(bytes.size()));
  stream.SetPosition(0);
}

TQLXBytes ZlibCompressed(int level) {
  // compress2 takes the buffer's capacity in size and returns the packed length there, so the
  // buffer starts at zlib's worst case and is trimmed afterwards.
  uLongf size = compressBound(kPayloadSize);
  TQLXBytes out(size);
  compress2(out.data(), &size, Payload().data(), kPayloadSize, level);
  out.resize(size);
  return out;
}

void BM_ManagerDeflate(benchmark::State& state) {
  TQLXCompressionManager manager;
  manager.SetCompressionLevel(static_cast<qlx::Int32>(state.range(0)));
  TQLXMemoryStream source(kRawBytes), target(kRawBytes);
  Fill(source, Payload());
  for (auto _ : state) {
    // The previous pass consumed the source and filled the target, so both are put back before
    // each call; this small cost is part of the timing.
    source.SetPosition(0);
    target.Clear();
    manager.Compress(source, target);
    benchmark::DoNotOptimize(target.Memory());
  }
  // Throughput counts unpacked bytes, here and in the inflate benchmarks, so all the figures share
  // one scale.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPayloadSize);
  state.counters["ratio"] = static_cast<double>(kPayloadSize) / target.Size();
}

void BM_ZlibDeflate(benchmark::State& state) {
  TQLXBytes out(compressBound(kPayloadSize));
  for (auto _ : state) {
    // The call overwrites size with the packed length, so the full capacity is set again before
    // each pass.
    uLongf size = out.size();
    compress2(out.data(), &size, Payload().data(), kPayloadSize, static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPayloadSize);
}

void BM_ManagerInflate(benchmark::State& state) {
  TQLXCompressionManager manager;
  TQLXMemoryStream source(kRawBytes), target(kRawBytes);
  // Both inflate benchmarks unpack the same compress2 output, so the manager has to read zlib's
  // own format here.
  Fill(source, ZlibCompressed(6));
  for (auto _ : state) {
    source.SetPosition(0);
    target.Clear();
    manager.Decompress(source, target);
    benchmark::DoNotOptimize(target.Memory());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPayloadSize);
}

void BM_ZlibInflate(benchmark::State& state) {
  const TQLXBytes packed = ZlibCompressed(6);
  TQLXBytes out(kPayloadSize);
  for (auto _ : state) {
    uLongf size = out.size();
    uncompress(out.data(), &size, packed.data(), packed.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPayloadSize);
}

}  // namespace

BENCHMARK(BM_ManagerDeflate)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibDeflate)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManagerInflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
