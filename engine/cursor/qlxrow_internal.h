// Scope guards shared by the row-value sources.
#pragma once

#include "qlxtypes.h"

namespace qlx::row_internal {

// Sets a flag for a scope; cleared again on every way out.
class TQLXFlagGuard {
 public:
  explicit TQLXFlagGuard(bool& flag) : flag_(flag) { flag_ = true; }
  ~TQLXFlagGuard() { flag_ = false; }
  TQLXFlagGuard(const TQLXFlagGuard&) = delete;
  TQLXFlagGuard& operator=(const TQLXFlagGuard&) = delete;

 private:
  bool& flag_;
};

}  // namespace qlx::row_internal
