// Cache hints for bytes about to be read at random.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qlx {

// Asks for every cache line of [data, data + size) to be brought near the
// processor, without waiting for any of them. Meant for a small area that
// many reads in no order touch next (a small table's rows, an index leaf a
// join probes over and over): one pass of hints costs far less than a wait
// on memory at each of those reads. Changes nothing that a read sees.
inline void WarmForRandomReads(const void* data, std::size_t size) {
  constexpr std::uintptr_t kLine = 64;
  const auto start = reinterpret_cast<std::uintptr_t>(data) & ~(kLine - 1);
  const auto end = reinterpret_cast<std::uintptr_t>(data) + size;
  for (std::uintptr_t at = start; at < end; at += kLine)
    __builtin_prefetch(reinterpret_cast<const void*>(at), 0, 3);
}

}  // namespace qlx
