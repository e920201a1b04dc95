// Replaces the program's global operator new with one that counts, so a test
// can read how many heap allocations a piece of work made; nothing else
// changes. The replacements are ordinary definitions, as the language
// requires of replacement allocation functions: include this header from
// exactly one source file of a test program.
//
// The address sanitizer keeps its own operator new and delete, which must pair
// with each other: under it nothing is replaced, kCountsAllocations is false
// and a counting test skips itself.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define QLX_COUNTING_NEW 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QLX_COUNTING_NEW 0
#endif
#endif
#ifndef QLX_COUNTING_NEW
#define QLX_COUNTING_NEW 1
#endif

namespace qlx::testing {

inline constexpr bool kCountsAllocations = QLX_COUNTING_NEW != 0;

// Allocations since the program started; read it before and after the work.
inline std::atomic<long> heapAllocations{0};

}  // namespace qlx::testing

#if QLX_COUNTING_NEW
// GCC cannot see that the deletes below pair with this new where they are
// inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
  qlx::testing::heapAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  qlx::testing::heapAllocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size ? size : 1);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
#endif
