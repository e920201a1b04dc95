// Heap-allocation counter for the benchmarks: replaces the global operator new
// and delete so that a benchmark can read how many allocations a loop made.
//
// The replacements are ordinary (non-inline) definitions, as the language
// requires of replacement allocation functions: include this header from
// exactly one source file of a benchmark program.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

namespace bench_alloc {

// Allocations since the program started; read it before and after a loop.
inline std::atomic<long> allocations{0};

}  // namespace bench_alloc

// GCC cannot see that the deletes below pair with this new and warns where
// they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
  bench_alloc::allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
