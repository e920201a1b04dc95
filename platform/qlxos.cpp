#include "qlxos.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

namespace qlx::platform {
namespace {

std::mutex& HookMutex() {
  static std::mutex m;
  return m;
}
SleepHook& SleepHookRef() {
  static SleepHook hook;
  return hook;
}
ClockHook& ClockHookRef() {
  static ClockHook hook;
  return hook;
}
TickHook& TickHookRef() {
  static TickHook hook;
  return hook;
}
// Tick counts are read per unit of progress: without a hook they take no lock.
std::atomic<bool>& TickHooked() {
  static std::atomic<bool> hooked{false};
  return hooked;
}
// The wall clock is read at every change of a table's header (each
// autocommitted row): likewise, without a hook it takes no lock.
std::atomic<bool>& ClockHooked() {
  static std::atomic<bool> hooked{false};
  return hooked;
}

}  // namespace

void Sleep(std::uint32_t milliseconds) {
  SleepHook hook;
  {
    std::lock_guard<std::mutex> guard(HookMutex());
    hook = SleepHookRef();
  }
  if (hook) {
    hook(milliseconds);
    return;
  }
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void SetSleepHook(SleepHook hook) {
  std::lock_guard<std::mutex> guard(HookMutex());
  SleepHookRef() = std::move(hook);
}

std::uint32_t TickCount() {
  if (TickHooked().load(std::memory_order_acquire)) {
    TickHook hook;
    {
      std::lock_guard<std::mutex> guard(HookMutex());
      hook = TickHookRef();
    }
    if (hook) return hook();
  }
  // Every statement run reads the tick count at its start and its end, and
  // long operations at each unit of progress: the coarse clock answers from
  // memory the kernel keeps current, where the fine one reads the hardware
  // counter (costly under a hypervisor). Its resolution, a few milliseconds,
  // is what a tick count of milliseconds promises.
  timespec now{};
  if (::clock_gettime(CLOCK_MONOTONIC_COARSE, &now) != 0) {
    const auto fine = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(fine).count()));
  }
  const std::uint64_t ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                           static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<std::uint32_t>(ms);
}

std::uint32_t ProcessId() {
  return static_cast<std::uint32_t>(::getpid());
}

namespace {

// Raised in a forked child, whose one thread has a new id: the cached ids of
// the parent's threads are stale there.
std::atomic<std::uint32_t> gForkGeneration{0};

void ChildForked() {
  gForkGeneration.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

std::uint32_t ThreadId() {
  // Every log event asks; the system call is asked once per thread.
  static const int registered = ::pthread_atfork(nullptr, nullptr, &ChildForked);
  (void)registered;
  thread_local std::uint32_t generation = ~std::uint32_t{0};
  thread_local std::uint32_t id = 0;
  const std::uint32_t now = gForkGeneration.load(std::memory_order_relaxed);
  if (generation != now) {
    id = static_cast<std::uint32_t>(::syscall(SYS_gettid));
    generation = now;
  }
  return id;
}

std::string ComputerName() {
  char buffer[256] = {};
  if (::gethostname(buffer, sizeof(buffer) - 1) != 0) return std::string();
  std::string name(buffer);
  auto dot = name.find('.');
  if (dot != std::string::npos) name.resize(dot);
  if (name.size() > 15) name.resize(15);
  return name;
}

std::string TempPath() {
  std::error_code ec;
  std::string path = std::filesystem::temp_directory_path(ec).string();
  if (ec || path.empty()) path = "/tmp";
  if (path.back() != '/') path.push_back('/');
  return path;
}

int LastErrorCode() {
  return errno;
}

std::string SystemErrorText(int code) {
  char buffer[256] = {};
  // The GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = ::strerror_r(code, buffer, sizeof(buffer));
  return text ? std::string(text) : std::string();
}

std::int32_t UtcOffsetMinutes(std::time_t seconds) {
  // The conversion walks the time zone's rules (over a thousand
  // instructions); a thread asks mostly for the second it asked last.
  thread_local std::time_t lastSeconds = 0;
  thread_local std::int32_t lastOffset = 0;
  thread_local bool known = false;
  if (known && seconds == lastSeconds) return lastOffset;
  std::tm local{};
  ::localtime_r(&seconds, &local);
  lastSeconds = seconds;
  lastOffset = static_cast<std::int32_t>(local.tm_gmtoff / 60);
  known = true;
  return lastOffset;
}

WallClock Now() {
  if (ClockHooked().load(std::memory_order_acquire)) {
    ClockHook hook;
    {
      std::lock_guard<std::mutex> guard(HookMutex());
      hook = ClockHookRef();
    }
    if (hook) return hook();
  }
  auto now = std::chrono::system_clock::now();
  std::int64_t ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return WallClock{ms, UtcOffsetMinutes(static_cast<std::time_t>(ms / 1000))};
}

void SetClockHook(ClockHook hook) {
  std::lock_guard<std::mutex> guard(HookMutex());
  ClockHooked().store(static_cast<bool>(hook), std::memory_order_release);
  ClockHookRef() = std::move(hook);
}

void SetTickHook(TickHook hook) {
  std::lock_guard<std::mutex> guard(HookMutex());
  TickHooked().store(static_cast<bool>(hook), std::memory_order_release);
  TickHookRef() = std::move(hook);
}

std::uint32_t RandomBelow(std::uint32_t bound) {
  if (bound == 0) return 0;
  thread_local std::mt19937 generator([] {
    std::random_device device;
    std::seed_seq seed{
        device(), device(), static_cast<unsigned>(::getpid()),
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())};
    return std::mt19937(seed);
  }());
  return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(generator);
}

void SecureZero(void* data, std::size_t size) {
  if (data != nullptr && size > 0) ::explicit_bzero(data, size);
}

}  // namespace qlx::platform
