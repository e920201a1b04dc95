// The size of a randomized model test: its CI size, cut to QLX_MODEL_PERCENT
// per cent where a stage runs every test many times slower (the sanitizer
// builds set 25), at least 1.
#pragma once

#include <algorithm>
#include <cstdlib>

namespace qlx::testing {

inline int ModelSize(int ciSize) {
  const char* percent = std::getenv("QLX_MODEL_PERCENT");
  if (percent == nullptr) return ciSize;
  const long scaled = static_cast<long>(ciSize) * std::clamp(std::atol(percent), 1L, 100L) / 100;
  return static_cast<int>(std::max(1L, scaled));
}

}  // namespace qlx::testing
