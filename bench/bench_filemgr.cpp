// Byte-range lock and unlock pairs per second on distinct row bytes of one
// file: through the system (one call each, behind the process-wide table) and
// through a file's in-process table only (an exclusive-access manager). Then
// the same with 4,096 row locks held at once, as a busy table would.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "qlxos.h"
#include "qlxosfilemgr.h"

namespace {

constexpr qlx::Int64 kRowLocks = 4'000'000'000;
constexpr int kHeld = 4096;

class ExclusiveManager : public qlx::TQLXOSFileManager {
 public:
  using TQLXOSFileManager::TQLXOSFileManager;
  bool GetExclusiveAccess() const override { return true; }
};

struct LockFixture {
  explicit LockFixture(bool inProcess) {
    path = (std::filesystem::temp_directory_path() /
            ("qlx_bench_locks_" + std::to_string(qlx::platform::ProcessId()) + ".QLXTbl"))
               .string();
    if (inProcess)
      manager = std::make_unique<ExclusiveManager>(nullptr);
    else
      manager = std::make_unique<qlx::TQLXOSFileManager>(nullptr);
    stream = manager->CreateFileStream(path, false, false, false);
  }
  ~LockFixture() {
    stream.reset();
    std::filesystem::remove(path);
  }
  std::string path;
  std::unique_ptr<qlx::TQLXFileManager> manager;
  std::unique_ptr<qlx::TQLXFileStream> stream;
};

void LockUnlockPair(benchmark::State& state) {
  LockFixture f(state.range(0) != 0);
  qlx::Int64 row = 0;
  for (auto _ : state) {
    const qlx::TQLXLockRange range{kRowLocks + (row++ % 1'000'000), 1};
    if (!f.stream->LockRange(true, range) || !f.stream->LockRange(false, range))
      state.SkipWithError("lock refused");
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(state.range(0) ? "in-process table" : "system lock");
}
BENCHMARK(LockUnlockPair)->Arg(0)->Arg(1);

void HoldManyRows(benchmark::State& state) {
  LockFixture f(state.range(0) != 0);
  for (auto _ : state) {
    for (int i = 0; i < kHeld; ++i) f.stream->LockRange(true, {kRowLocks + i * 7, 1});
    for (int i = 0; i < kHeld; ++i) f.stream->LockRange(false, {kRowLocks + i * 7, 1});
  }
  state.SetItemsProcessed(state.iterations() * kHeld);
  state.SetLabel(state.range(0) ? "in-process table" : "system lock");
}
BENCHMARK(HoldManyRows)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
