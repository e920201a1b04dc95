/*
 * Tests one stored column of a row image for bytes that cannot be a value of its type, taking the
 * leading null byte first and then a range or divisibility test chosen by data type.
 */
#include "qlxstoredvalue.h"

#include "qlxcolumn.h"
#include "qlxdatetime.h"
#include "qlxlayout.h"
#include "qlxrowimage.h"

namespace qlx {

std::string StoredValueFault(const TQLXColumn& column, std::span<const UInt8> image) {
  const Int32 width = column.GetRowWidth();
  const UInt8* area = StoredColumnArea(image, column.RowOffset(), width);
  if (area == nullptr || area[0] == 0) return "";
  if (area[0] != 1) return "null byte " + std::to_string(area[0]);
  // The row width counts the null byte, so the value itself is one byte shorter and starts one
  // byte in.
  const std::span<const UInt8> datum(area + 1, static_cast<std::size_t>(width - 1));
  switch (column.DataType()) {
    case DT_BOOLEAN:
      if (datum[0] > 1) return "Boolean " + std::to_string(datum[0]);
      break;
    case DT_DATE: {
      // Day 0 is the "no date" date arithmetic gives at the calendar's ends.
      const Int32 day = LoadInt32LE(datum, 0);
      if (day < 0 || day > MaxDateValue) return "date " + std::to_string(day);
      break;
    }
    case DT_TIME: {
      const Int32 time = LoadInt32LE(datum, 0);
      if (time < 0 || time >= MSecsPerDay) return "time " + std::to_string(time);
      break;
    }
    case DT_TIMESTAMP: {
      const Int64 timestamp = LoadInt64LE(datum, 0);
      if (timestamp < 0 || timestamp >= (MaxDateValue + Int64{1}) * MSecsPerDay)
        return "timestamp " + std::to_string(timestamp);
      break;
    }
    case DT_DECIMAL: {
      const Int32 scale = column.Scale();
      if (scale < 0 || scale >= DECIMAL_MAX_SCALE) break;
      Int64 unit = 1;
      // Decimals are held at DECIMAL_MAX_SCALE digits whatever the column's scale. With a scale
      // two below that maximum unit becomes 100, so 1200 passes and 1250, remainder 50, is a
      // fault. At the maximum scale no digit can be in excess, hence the break above.
      for (Int32 i = scale; i < DECIMAL_MAX_SCALE; ++i) unit *= 10;
      const Int64 value = LoadInt64LE(datum, 0);
      if (value % unit != 0) return "decimal " + std::to_string(value) + " beyond its scale";
      break;
    }
    default:
      break;
  }
  return "";
}

}  // namespace qlx
