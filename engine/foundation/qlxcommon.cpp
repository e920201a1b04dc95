#include "qlxcommon.h"

namespace qlx {

UInt32 HashInteger(UInt32 key) {
  constexpr UInt32 m = 0x5BD1E995u;
  UInt32 k = key * m;
  k ^= k >> 24;
  k *= m;
  UInt32 h = 0xC58F1A7Fu * m;
  h ^= k;
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

}  // namespace qlx
