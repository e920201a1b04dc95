// A stored column read in place from a row image, as the row value's own
// reads find it (TQLXStaticRowValue), for readers that probe row after row
// and want no value object per row: an index key built from a row, a scan's
// quick test. The column's bytes are its null byte (0: NULL) and its datum:
// numbers little-endian, a Boolean one byte (any non-zero is true), text or
// bytes either fixed or a 16-bit count followed by the units. Every function
// is in line: the callers run once per row.
#pragma once

#include <algorithm>
#include <span>

#include "qlxlayout.h"
#include "qlxtype.h"
#include "qlxtypes.h"

namespace qlx {

// Whether image holds the column whose bytes (null byte first) lie at
// offset, width bytes long; when it does not, the column reads NULL. One
// compare for both ends: a negative offset taken unsigned lies past any
// image, as images are rows and blocks far below 2 GiB. An image without
// data holds nothing, as width counts the null byte.
inline bool StoredColumnFits(std::span<const UInt8> image, Int32 offset, Int32 width) {
  return static_cast<UInt64>(static_cast<UInt32>(offset)) + static_cast<UInt32>(width) <=
         image.size();
}

// The column's bytes in image, or nullptr when the image cannot hold them.
inline const UInt8* StoredColumnArea(std::span<const UInt8> image, Int32 offset, Int32 width) {
  return StoredColumnFits(image, offset, width) ? image.data() + offset : nullptr;
}

// The column's bytes in image when it reads a value; nullptr when it reads
// NULL: the image cannot hold it, or its null byte is 0.
inline const UInt8* StoredColumnValue(std::span<const UInt8> image, Int32 offset, Int32 width) {
  if (!StoredColumnFits(image, offset, width)) return nullptr;
  const UInt8* area = image.data() + offset;
  return area[0] != 0 ? area : nullptr;
}

// The datum of a Boolean (0 or 1), SMALLINT, INTEGER or BIGINT column; 0
// for another type. REQUIRES: area holds the column.
inline Int64 StoredColumnInteger(const UInt8* area, Int32 dataType) {
  switch (dataType) {
    case DT_BOOLEAN:
      return area[1] != 0 ? 1 : 0;
    case DT_SMALLINT:
      return LoadInt16LE({area + 1, 2}, 0);
    case DT_INTEGER:
      return LoadInt32LE({area + 1, 4}, 0);
    case DT_BIGINT:
      return LoadInt64LE({area + 1, 8}, 0);
    default:
      return 0;
  }
}

// The bytes of a varying column's count.
inline constexpr Int32 STORED_COUNT_SIZE = 2;

// The units (characters of unit bytes, or bytes) a varying text or bytes
// column holds, found after its count: the stored count, cut to the
// column's length and to what its size (count included) has room for, as a
// count beyond them is damage. REQUIRES: area holds the column.
inline Int32 StoredColumnCount(const UInt8* area, Int32 length, Int32 size, Int32 unit) {
  const Int32 room = std::max(size - STORED_COUNT_SIZE, 0) / unit;
  return std::min({static_cast<Int32>(LoadUInt16LE({area + 1, 2}, 0)), std::max(length, 0), room});
}

}  // namespace qlx
