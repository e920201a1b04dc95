// Operating-system services the engine needs: sleeping, tick counts,
// process and thread identifiers, the computer name, the temporary folder,
// system error texts, the wall clock, a per-thread random generator and the
// wiping of secrets.
//
// Sleep, clock and tick count can be replaced in tests (SetSleepHook,
// SetClockHook, SetTickHook) so
// that retry loops and schedules run in milliseconds. Hooks are process-wide;
// install them before starting threads that use them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

namespace qlx::platform {

void Sleep(std::uint32_t milliseconds);
using SleepHook = std::function<void(std::uint32_t)>;
// Replaces the sleeper; an empty hook restores the real one.
void SetSleepHook(SleepHook hook);

// Milliseconds since an arbitrary start, wrapping at 2^32.
std::uint32_t TickCount();
using TickHook = std::function<std::uint32_t()>;
// Replaces the tick source (elapsed times shown to users become
// reproducible); an empty hook restores the real one.
void SetTickHook(TickHook hook);

std::uint32_t ProcessId();
std::uint32_t ThreadId();
// At most 15 characters, as the stored formats expect.
std::string ComputerName();
// The temporary folder with a trailing "/".
std::string TempPath();

// errno of the calling thread, and the system's text for an error code.
int LastErrorCode();
std::string SystemErrorText(int code);

// Wall clock: milliseconds since 1970-01-01 UTC, and the local offset in minutes.
struct WallClock {
  std::int64_t UnixMilliseconds;
  std::int32_t LocalOffsetMinutes;
};
WallClock Now();
// The local time's offset from UTC at seconds since 1970, in minutes.
std::int32_t UtcOffsetMinutes(std::time_t seconds);
using ClockHook = std::function<WallClock()>;
void SetClockHook(ClockHook hook);

// Uniform random integer in [0, bound); 0 when bound is 0. Each thread has its
// own generator, seeded from std::random_device mixed with the process id.
std::uint32_t RandomBelow(std::uint32_t bound);

// Sets size bytes at data to zero in a way the compiler may not drop, even
// when the memory is freed right after (passwords and keys).
void SecureZero(void* data, std::size_t size);

}  // namespace qlx::platform
