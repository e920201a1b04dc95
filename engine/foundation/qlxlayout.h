// Little-endian field access on the bytes of stored layouts (file headers,
// block headers, row images). Stored fields sit at fixed, often odd offsets,
// so they are read and written one by one here, never through a struct laid
// over bytes.
//
// REQUIRES (every function): offset + the field's width <= bytes.size().
#pragma once

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <span>

#include "qlxtypes.h"

namespace qlx {

inline void StoreUInt8(std::span<UInt8> bytes, std::size_t offset, UInt8 value) {
  assert(offset < bytes.size());
  bytes[offset] = value;
}

inline UInt8 LoadUInt8(std::span<const UInt8> bytes, std::size_t offset) {
  assert(offset < bytes.size());
  return bytes[offset];
}

// Every row and key read passes through these: on a little-endian host the
// stored bytes are the value, one load or store instead of four.
inline UInt16 LoadUInt16LE(std::span<const UInt8> bytes, std::size_t offset) {
  assert(offset + 2 <= bytes.size());
  UInt16 value = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&value, bytes.data() + offset, sizeof value);
  } else {
    value = static_cast<UInt16>(bytes[offset] | (bytes[offset + 1] << 8));
  }
  return value;
}

inline Int16 LoadInt16LE(std::span<const UInt8> bytes, std::size_t offset) {
  return static_cast<Int16>(LoadUInt16LE(bytes, offset));
}

inline void StoreUInt32LE(std::span<UInt8> bytes, std::size_t offset, UInt32 value) {
  assert(offset + 4 <= bytes.size());
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
  } else {
    for (std::size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<UInt8>(value >> (8 * i));
  }
}

inline UInt32 LoadUInt32LE(std::span<const UInt8> bytes, std::size_t offset) {
  assert(offset + 4 <= bytes.size());
  UInt32 value = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&value, bytes.data() + offset, sizeof value);
  } else {
    for (std::size_t i = 0; i < 4; ++i) value |= static_cast<UInt32>(bytes[offset + i]) << (8 * i);
  }
  return value;
}

inline void StoreInt32LE(std::span<UInt8> bytes, std::size_t offset, Int32 value) {
  StoreUInt32LE(bytes, offset, static_cast<UInt32>(value));
}

inline Int32 LoadInt32LE(std::span<const UInt8> bytes, std::size_t offset) {
  return static_cast<Int32>(LoadUInt32LE(bytes, offset));
}

inline void StoreInt64LE(std::span<UInt8> bytes, std::size_t offset, Int64 value) {
  const auto bits = static_cast<UInt64>(value);
  StoreUInt32LE(bytes, offset, static_cast<UInt32>(bits));
  StoreUInt32LE(bytes, offset + 4, static_cast<UInt32>(bits >> 32));
}

inline Int64 LoadInt64LE(std::span<const UInt8> bytes, std::size_t offset) {
  const UInt64 low = LoadUInt32LE(bytes, offset);
  const UInt64 high = LoadUInt32LE(bytes, offset + 4);
  return static_cast<Int64>(low | (high << 32));
}

}  // namespace qlx
