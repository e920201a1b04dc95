// CRC-32 of stored data: the reflected IEEE 802.3 polynomial (0x04C11DB7),
// least significant bit first. The engine keeps the raw register: it starts at
// all ones and is never inverted at the end, so its value is the bitwise
// complement of the common CRC-32 checksum. The work is done by zlib's
// optimised routine. Reentrant.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qlx::platform {

// The register before any byte.
constexpr std::uint32_t CRC32_START = 0xFFFFFFFFu;

// Continues the register over count bytes at data (data may be null when count is 0).
std::uint32_t UpdateCRC32(std::uint32_t crc, const void* data, std::size_t count);

}  // namespace qlx::platform
