// Fixed-width integer names and the engine's small dynamic array types.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qlx {

using Int8 = std::int8_t;
using Int16 = std::int16_t;
using Int32 = std::int32_t;
using Int64 = std::int64_t;
using UInt8 = std::uint8_t;
using UInt16 = std::uint16_t;
using UInt32 = std::uint32_t;
using UInt64 = std::uint64_t;

// Dynamic arrays: digests, keys and BLOB bytes; 16-bit words; 32-bit lock words.
using TQLXBytes = std::vector<UInt8>;
using TQLXWords = std::vector<UInt16>;
using TQLXIntegers = std::vector<Int32>;

}  // namespace qlx
