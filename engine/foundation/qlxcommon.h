// Runtime support shared by every engine layer.
#pragma once

#include "qlxtypes.h"

namespace qlx {

// Value when it is a multiple of step, else the next multiple above it
// (signed division). Every growable array of the engine sizes itself with it.
inline Int32 RoundUpToMultiple(Int32 value, Int32 step) {
  if (value % step == 0) return value;
  return (value / step) * step + step;
}

// 32-bit integer hash (MurmurHash2 over the four little-endian key bytes).
UInt32 HashInteger(UInt32 key);

}  // namespace qlx
