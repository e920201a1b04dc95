// Scope guards shared by the row-value sources.
#pragma once

#include "qlxstream.h"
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

// Restores a stream position on every way out.
class TQLXPositionGuard {
 public:
  explicit TQLXPositionGuard(TQLXMemoryStream& stream)
      : stream_(stream), position_(stream.GetPosition()) {}
  ~TQLXPositionGuard() { stream_.SetPosition(position_); }
  TQLXPositionGuard(const TQLXPositionGuard&) = delete;
  TQLXPositionGuard& operator=(const TQLXPositionGuard&) = delete;

 private:
  TQLXMemoryStream& stream_;
  Int64 position_;
};

}  // namespace qlx::row_internal
