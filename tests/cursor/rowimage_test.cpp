#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "qlxrowimage.h"

namespace qlx {
namespace {

TEST(RowImage, AColumnOutsideTheImageOrWithAZeroNullByteReadsNull) {
  // A column of width 3: null byte and a SMALLINT.
  const std::vector<UInt8> bytes = {9, 1, 0x34, 0x12, 0, 0x56, 0x34};
  const std::span<const UInt8> image(bytes);
  struct Case {
    Int32 offset;
    std::span<const UInt8> image;
    bool fits;
    bool value;
  };
  const Case cases[] = {
      {1, image, true, true},
      {4, image, true, false},            // null byte 0
      {5, image, false, false},           // one byte past the end
      {4, image.first(6), false, false},  // an image cut short
      {-1, image, false, false},          // not stored in the row
      {std::numeric_limits<Int32>::min(), image, false, false},
      {0, std::span<const UInt8>(), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    const UInt8* area = StoredColumnArea(c.image, c.offset, 3);
    EXPECT_EQ(area, c.fits ? c.image.data() + c.offset : nullptr);
    EXPECT_EQ(StoredColumnValue(c.image, c.offset, 3), c.value ? area : nullptr);
  }
}

TEST(RowImage, IntegersReadLittleEndianWithTheirSign) {
  struct Case {
    Int32 dataType;
    std::vector<UInt8> bytes;  // null byte first
    Int64 expected;
  };
  const std::vector<Case> cases = {
      {DT_BOOLEAN, {1, 0}, 0},
      {DT_BOOLEAN, {1, 7}, 1},
      {DT_SMALLINT, {1, 0xFE, 0xFF}, -2},
      {DT_SMALLINT, {1, 0x34, 0x12}, 0x1234},
      {DT_INTEGER, {1, 0x00, 0x00, 0x00, 0x80}, std::numeric_limits<Int32>::min()},
      {DT_INTEGER, {1, 0x78, 0x56, 0x34, 0x12}, 0x12345678},
      {DT_BIGINT, {1, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x81}, -0x7EFDFCFBFAF9F8F8LL},
      {DT_CHAR, {1, 0x41, 0x42}, 0},  // no integer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << c.dataType << " expected " << c.expected);
    EXPECT_EQ(StoredColumnInteger(c.bytes.data(), c.dataType), c.expected);
  }
}

TEST(RowImage, AStoredCountIsCutToTheColumnsLengthAndRoom) {
  struct Case {
    UInt16 stored;
    Int32 length;
    Int32 size;  // count and units
    Int32 unit;
    Int32 expected;
  };
  const Case cases[] = {
      {3, 10, 12, 1, 3},        // as stored
      {0xFFFF, 10, 12, 1, 10},  // cut to the length
      {8, 10, 12, 2, 5},        // cut to the room of 2-byte units
      {0x0102, 300, 302, 1, 0x0102},
      {4, -1, 12, 1, 0},  // no length
      {4, 10, 1, 1, 0},   // no room
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "stored " << c.stored << " length " << c.length << " size "
                                      << c.size << " unit " << c.unit);
    const UInt8 area[] = {1, static_cast<UInt8>(c.stored), static_cast<UInt8>(c.stored >> 8)};
    EXPECT_EQ(StoredColumnCount(area, c.length, c.size, c.unit), c.expected);
  }
}

}  // namespace
}  // namespace qlx
