#include "qlxcrc.h"

#include <zlib.h>

namespace qlx::platform {

std::uint32_t UpdateCRC32(std::uint32_t crc, const void* data, std::size_t count) {
  if (count == 0) return crc;
  // zlib inverts the register on entry and on exit; undo both so the engine's
  // uninverted register carries over from call to call.
  const uLong value = crc32_z(static_cast<uLong>(~crc & 0xFFFFFFFFu),
                              static_cast<const Bytef*>(data), static_cast<z_size_t>(count));
  return ~static_cast<std::uint32_t>(value);
}

}  // namespace qlx::platform
