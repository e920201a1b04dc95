// Log appends per second: each is a record write and a header write, under the
// log's transaction and write locks in the configuration lock file. On disk
// (written through to the operating system, not forced to the device) and in
// memory (locks and encoding only).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "qlxos.h"
#include "qlxenv.h"
#include "qlxlockable.h"
#include "qlxlockmgr.h"
#include "qlxlogmgr.h"
#include "qlxmemfilemgr.h"
#include "qlxosfilemgr.h"

namespace {

class Config : public qlx::TQLXLockableConfigObject {
 public:
  Config() : TQLXLockableConfigObject(nullptr) { SetName("QLXConfig"); }
  qlx::Int32 GetCharacterSet() const override { return qlx::CHARSET_ANSI; }
};

class LockManager : public qlx::TQLXLockManager {
 public:
  using TQLXLockManager::TQLXLockManager;
  qlx::Int32 GetSessionSlot() const override { return slot_; }
  void SetSessionSlot(qlx::Int32 slot) override { slot_ = slot; }

 private:
  qlx::Int32 slot_ = 0;
};

void AppendEvents(benchmark::State& state) {
  const bool onDisk = state.range(0) != 0;
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() /
      ("qlx_bench_log_" + std::to_string(qlx::platform::ProcessId()));
  std::filesystem::create_directories(folder);
  std::unique_ptr<qlx::TQLXFileManager> files;
  if (onDisk)
    files = std::make_unique<qlx::TQLXOSFileManager>(nullptr);
  else
    files = std::make_unique<qlx::TQLXMemoryFileManager>(nullptr);
  {
    Config config;
    qlx::TQLXLog log(&config);
    LockManager locks(&config, files.get());
    locks.SetLockFileName((folder / "QLXConfig.QLXLck").string());
    locks.Open();
    qlx::TQLXLogManager logs(&log, files.get(), &locks);
    logs.SetLogFileName((folder / "QLXConfig.QLXLog").string());
    logs.Open();
    qlx::TQLXLogEvent event(&logs);
    event.Description = "Table Stock opened by user Admin";
    event.RequestCode = 123;
    event.User = "Admin";
    event.Process = "HOST:1234";
    for (auto _ : state) logs.WriteEvent(event);
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(onDisk ? "disk" : "memory");
  }
  files.reset();
  std::filesystem::remove_all(folder);
}
BENCHMARK(AppendEvents)->Arg(1)->Arg(0);

}  // namespace

BENCHMARK_MAIN();
