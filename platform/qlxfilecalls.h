// A count of the calls made into the platform's file layer (every method of
// File and every function of qlxfilesys.h), so that a test can show that
// some work touched no file system at all.
//
// Thread safety: the count is atomic; any thread may count or read it.
#pragma once

#include <cstdint>

namespace qlx::platform {

// Calls since the process started.
std::uint64_t FileCallCount();
// One more call (the file layer's own entry points only).
void CountFileCall();

}  // namespace qlx::platform
