// TQLXValue conversions: the converting getters and setters, the variant
// exchange, and assignment and comparison between two different types. They
// reach the datum only through the native operations, so they serve every
// storage subclass.
//
// Setters work out the datum to store before they touch the value, so one that
// fails (range, parse, conversion) leaves the value as it was; StoreNonNull
// also undoes the NULL flag when the storage itself refuses the datum.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>

#include "qlxcommon.h"
#include "qlxenv.h"
#include "qlxerror.h"
#include "qlxliteral.h"
#include "qlxmath.h"
#include "qlxstring.h"
#include "qlxvalue.h"

namespace qlx {

namespace {

// The limits are held in a wider type than the one they describe, so a candidate can be compared
// in 32 or 64 bits before it is narrowed. Narrowing first would wrap the number and hide the
// overflow.
constexpr Int32 SMALLINT_MIN = std::numeric_limits<Int16>::min();
constexpr Int32 SMALLINT_MAX = std::numeric_limits<Int16>::max();
constexpr Int64 INTEGER_MIN = std::numeric_limits<Int32>::min();
constexpr Int64 INTEGER_MAX = std::numeric_limits<Int32>::max();
// The qualifier for a day-time interval that arrives or is printed without one of its own: from
// the day field down to the millisecond.
constexpr TQLXSubTypeCode IQ_DAY_TO_MSECOND = IQ_DAY | IQ_HOUR | IQ_MINUTE | IQ_SECOND | IQ_MSECOND;

// The setters for typed values ask this first and hand such targets to StoreLiteralOrRaw, which
// tells text from fixed bytes and refuses the rest.
bool IsTextOrBytesType(Int32 dataType) {
  return dataType == DT_CHAR || dataType == DT_BYTE || dataType == DT_BLOB;
}

// SmallInt to Decimal: the numbers that interval getters and setters treat as
// the count of a single field.
bool IsNumberType(Int32 dataType) {
  // A range test on the type codes, so it depends on SmallInt, Integer, BigInt, Float and Decimal
  // being numbered consecutively in the enumeration. A code inserted between those bounds would
  // count as a number here.
  return dataType >= DT_SMALLINT && dataType <= DT_DECIMAL;
}

// An interval can stand for a plain number only when its qualifier is one of these single fields.
// With a span such as day to second there is no telling which field the number would count.
bool IsSingleDayTimeField(TQLXSubTypeCode subType) {
  return subType == IQ_MSECOND || subType == IQ_SECOND || subType == IQ_MINUTE ||
         subType == IQ_HOUR || subType == IQ_DAY;
}

// The bits are those of the 64-bit two's complement value, so a negative SmallInt or Integer
// arrives already sign-extended: -1 gives 64 one bits. Callers pair the result with a byte width,
// and LittleEndianBytes then takes just that many low bytes.
UInt64 ZeroExtend(Int64 value) {
  return static_cast<UInt64>(value);
}

// Undoes the loss of the upper bytes when a narrow integer was read from raw bytes. With width 2
// the bits 0xFFFE become -2, whereas a plain widening would give 65534. A width other than 1, 2 or
// 4 takes the full 64 bits.
Int64 SignExtend(UInt64 bits, Int32 width) {
  switch (width) {
    case 1:
      return static_cast<Int8>(bits);
    case 2:
      return static_cast<Int16>(bits);
    case 4:
      return static_cast<Int32>(bits);
    default:
      return static_cast<Int64>(bits);
  }
}

template <typename T>
Int32 CompareOrdered(T a, T b) {
  // Two comparisons instead of a subtraction, which could overflow for operands far apart.
  return a < b ? -1 : (a > b ? 1 : 0);
}

// a against the scaled decimal d (value times 10,000) without overflow.
Int32 CompareIntegerWithDecimal(Int64 a, Int64 d) {
  // Splitting d avoids multiplying a, which could overflow. Division truncates toward zero and the
  // remainder takes the sign of d, so negatives work too: for a = -1 and d = -15000, whole is -1
  // and fraction is -5000, and the result is 1 because -1 is above -1.5.
  const Int64 whole = d / DECIMAL_FACTOR;
  const Int64 fraction = d % DECIMAL_FACTOR;
  if (a != whole) return a < whole ? -1 : 1;
  return fraction == 0 ? 0 : (fraction > 0 ? -1 : 1);
}

// value times 10,000, false when it leaves the 64-bit range.
bool ScaleToDecimal(Int64 value, Int64& scaled) {
  // The test runs before the multiplication, since signed overflow is undefined. The largest value
  // that passes is 922,337,203,685,477. On failure scaled is left untouched.
  if (value > std::numeric_limits<Int64>::max() / DECIMAL_FACTOR ||
      value < std::numeric_limits<Int64>::min() / DECIMAL_FACTOR) {
    return false;
  }
  scaled = value * DECIMAL_FACTOR;
  return true;
}

// A double times 10,000 rounded to the nearest integer (ties to even).
bool FloatToDecimal(double value, Int64& scaled) {
  // Rounding comes before the conversion to an integer, which truncates: 1.23456 becomes 12345.6
  // and then 12346, not 12345. The tie rule holds under the default floating-point rounding mode.
  // A product without a 64-bit integer, NaN included, makes the function return false.
  const double product = std::nearbyint(value * static_cast<double>(DECIMAL_FACTOR));
  return TryTruncateFloatToInt64(product, scaled);
}

// Builds an interval from a count of one field: IQ_HOUR with 2 gives 7,200,000 milliseconds. It
// returns false for a qualifier that is not a single field and for a count that does not fit, and
// leaves the choice of error to the caller, since getters and setters report range failures
// differently.
bool DayTimeFromField(TQLXSubTypeCode subType, Int64 count, DayTimeInterval& interval) {
  TQLXDayTimeParts parts;
  switch (subType) {
    case IQ_MSECOND:
      parts.MSeconds = count;
      break;
    case IQ_SECOND:
      parts.Seconds = count;
      break;
    case IQ_MINUTE:
      parts.Minutes = count;
      break;
    case IQ_HOUR:
      parts.Hours = count;
      break;
    case IQ_DAY:
      // Days is the one field stored in 32 bits, so its count must be checked before the cast. The
      // other fields take the 64-bit count as it is and rely on the encoder to detect overflow.
      if (count < INTEGER_MIN || count > INTEGER_MAX) return false;
      parts.Days = static_cast<Int32>(count);
      break;
    default:
      return false;
  }
  try {
    interval = EncodeDayTimeInterval(parts);
  } catch (const EQLXArithmeticError&) {
    return false;
  }
  return true;
}

// The inverse of DayTimeFromField for parts already decoded under the same qualifier. The default
// branch stands for IQ_DAY, so callers must first make sure that subType is a single field.
Int64 DayTimeField(TQLXSubTypeCode subType, const TQLXDayTimeParts& parts) {
  switch (subType) {
    case IQ_MSECOND:
      return parts.MSeconds;
    case IQ_SECOND:
      return parts.Seconds;
    case IQ_MINUTE:
      return parts.Minutes;
    case IQ_HOUR:
      return parts.Hours;
    default:
      return parts.Days;
  }
}

// Writes the low width bytes, least significant first, whatever the byte order of the machine:
// 0x0102 with width 2 gives 02 01. ReadRaw and SetAsBytes assemble bytes in the same order, and
// the three must stay in step or raw values stop surviving a round trip.
TQLXBytes LittleEndianBytes(UInt64 bits, Int32 width) {
  TQLXBytes bytes(static_cast<std::size_t>(width));
  for (Int32 i = 0; i < width; ++i) bytes[i] = static_cast<UInt8>(bits >> (8 * i));
  return bytes;
}

// A backstop for the error operations: getters end in a raise and have no value to return, so if
// the operation came back, control would run off the end of the function. This turns that case
// into a definite runtime error.
[[noreturn]] void RaiseOverrideReturned() {
  throw EQLXRuntimeError("A value error operation returned without raising");
}

}  // namespace

// Helpers.

bool TQLXValue::IsTextValue() const {
  // A CLOB counts as text although its type code is DT_BLOB, so code that separates text from
  // bytes has to ask this and not look at the type code alone.
  return dataType_ == DT_CHAR || (dataType_ == DT_BLOB && subType_ == ST_CLOB);
}

// Accepts just a fixed-length BYTE whose declared length equals width. A BYTE(4) can thus be read
// as an Integer but not as a SmallInt or a BigInt, and varying bytes are refused. When it returns
// false, bits has not been changed.
bool TQLXValue::ReadRaw(Int32 width, UInt64& bits) const {
  if (dataType_ != DT_BYTE || subType_ != ST_FIXED || GetLength() != width) return false;
  Int32 count = 0;
  const UInt8* bytes = GetNativeBytesBuffer(count);
  // The declared length alone does not prove that the buffer holds that many bytes, so the count
  // reported with the buffer is checked before the loop indexes it.
  if (count < width) return false;
  bits = 0;
  for (Int32 i = 0; i < width; ++i) bits |= static_cast<UInt64>(bytes[i]) << (8 * i);
  return true;
}

// The shared last step of the typed getters, reached once the direct types have been dealt with.
// Text goes through parse, and a fixed BYTE of the right width goes through fromBits. False means
// either that the text did not parse or that the type has no such reading; the getters then raise
// a conversion error in both cases.
template <typename T, typename Parse, typename FromBits>
bool TQLXValue::ReadTextOrRaw(Int32 width, Parse&& parse, FromBits&& fromBits, T& out) const {
  if (IsTextValue()) {
    // TextA is a scratch buffer and is overwritten here, so a caller must not expect text it
    // placed there to survive a typed getter.
    GetNativeString(TextA);
    return parse(std::string_view(TextA), out);
  }
  UInt64 bits = 0;
  if (!ReadRaw(width, bits)) return false;
  out = fromBits(bits);
  return true;
}

// The common end of the getters' conversion failures. It does not return: either the error
// operation raises, or the line after it does.
void TQLXValue::RaiseConversion(const std::string& valueText, bool withValue) const {
  RaiseConversionError(valueText, withValue);
  RaiseOverrideReturned();
}

void TQLXValue::RaiseGetterConversion() const {
  RaiseConversion(ErrorValueText(), false);
}

// The range error names the type that was asked for, not the type of this value, because it is the
// requested type that the number did not fit.
void TQLXValue::RaiseGetterRange(TQLXTypeCode resultType, TQLXSubTypeCode resultSubType) const {
  RaiseRangeError(ErrorValueText(), false, resultType, resultSubType);
  RaiseOverrideReturned();
}

// The counterpart for setters: here the target is this value, so its own type and qualifier are
// named, along with the text of the argument that was refused.
void TQLXValue::RaiseSetterRange(const std::string& argText) const {
  RaiseRangeError(argText, true, dataType_, subType_);
  RaiseOverrideReturned();
}

// How a typed setter writes into text or bytes. Text receives the literal, and a fixed BYTE of
// exactly width bytes receives the binary form. For an Integer 1, a CHAR gets the digit and a
// BYTE(4) gets 01 00 00 00. Varying bytes, a BYTE of another length and a BLOB that is not a CLOB
// end in a conversion error.
void TQLXValue::StoreLiteralOrRaw(const std::string& literal, UInt64 bits, Int32 width) {
  if (IsTextValue()) {
    StoreNonNull([&] { SetNativeString(literal); });
    return;
  }
  if (dataType_ == DT_BYTE && subType_ == ST_FIXED && GetLength() == width) {
    BytesB = LittleEndianBytes(bits, width);
    StoreNonNull([&] { SetNativeBytes(BytesB); });
    return;
  }
  RaiseConversionError(literal, true);
}

// Rounds an amount already scaled by 10,000 to the scale of this value and stores it. The argument
// text comes as a callable, so the string is built just when an error needs it and not on each
// successful store.
template <typename ArgText>
void TQLXValue::StoreDecimal(Int64 scaled, ArgText&& argText) {
  Int64 rounded = 0;
  try {
    // Rounding can itself overflow near the ends of the 64-bit range. It is done outside
    // StoreNonNull, so that failure is reported as a range error before the value is touched.
    rounded = RoundDecimal(scale_, scaled);
  } catch (const EQLXArithmeticError&) {
    RaiseSetterRange(argText());
  }
  StoreNonNull([&] { SetNativeDecimal(rounded); });
}

// Getters.

std::string TQLXValue::GetAsString() const {
  // Builds the literal form of the datum by its type. Text comes back as it is, while BYTE and
  // non-CLOB BLOB data come back as hexadecimal digits, the form SetAsString parses for those
  // types.
  switch (dataType_) {
    case DT_CHAR: {
      std::string text;
      GetNativeString(text);
      return text;
    }
    case DT_BLOB:
      if (subType_ == ST_CLOB) {
        std::string text;
        GetNativeString(text);
        return text;
      }
      [[fallthrough]];
    case DT_BYTE:
      // BytesA is scratch space and is overwritten even though the getter is const.
      GetNativeBytes(BytesA);
      return BytesToHexText(BytesA);
    case DT_BOOLEAN:
      return BooleanToLiteral(GetNativeBoolean());
    case DT_SMALLINT:
      return Int32ToStr(GetNativeSmallInt());
    case DT_INTEGER:
      return Int32ToStr(GetNativeInteger());
    case DT_BIGINT:
      return Int64ToStr(GetNativeLargeInt());
    case DT_FLOAT:
      return DoubleToLiteral(GetNativeFloat());
    case DT_DECIMAL:
      return CurrencyToLiteral(0, GetNativeDecimal());
    case DT_DATE:
      return DateToLiteral(Date(GetNativeInteger()));
    case DT_TIME:
      return TimeToLiteral(Time(GetNativeInteger()), true);
    case DT_TIMESTAMP:
      return TimestampToLiteral(true, Timestamp(GetNativeLargeInt()));
    case DT_YEARMONTH_INTERVAL:
      // The interval literals are written with the qualifier of this value, and SetAsString parses
      // with the same one.
      return YearMonthIntervalToLiteral(YearMonthInterval(GetNativeInteger()), subType_);
    case DT_DAYTIME_INTERVAL:
      return DayTimeIntervalToLiteral(subType_, DayTimeInterval(GetNativeLargeInt()));
    default:
      RaiseConversion(std::string(), false);
  }
}

std::u16string TQLXValue::GetAsWideString() const {
  std::u16string text;
  if (IsTextValue()) {
    GetNativeWideString(text);
  } else {
    // Non-text types have no native wide form, so their literal is built first and then widened
    // with the code page of this value.
    text = AnsiToWideText(GetAsString(), codePage_);
  }
  return text;
}

// Gives the stored bytes for text and byte types, and the little-endian binary form for the rest,
// with a width fixed by the type: 1 for Boolean, 2 for SmallInt, 4 for Integer, Date, Time and
// year-month intervals, 8 for the others. SetAsBytes expects the same widths.
TQLXBytes TQLXValue::GetAsBytes() const {
  TQLXBytes bytes;
  switch (dataType_) {
    case DT_CHAR:
    case DT_BYTE:
    case DT_BLOB:
      GetNativeBytes(bytes);
      return bytes;
    case DT_BOOLEAN:
      return LittleEndianBytes(GetNativeBoolean() ? 1 : 0, 1);
    case DT_SMALLINT:
      return LittleEndianBytes(ZeroExtend(GetNativeSmallInt()), 2);
    case DT_INTEGER:
    case DT_DATE:
    case DT_TIME:
    case DT_YEARMONTH_INTERVAL:
      return LittleEndianBytes(ZeroExtend(GetNativeInteger()), 4);
    case DT_BIGINT:
    case DT_TIMESTAMP:
    case DT_DAYTIME_INTERVAL:
      return LittleEndianBytes(ZeroExtend(GetNativeLargeInt()), 8);
    case DT_FLOAT:
      // The bit pattern of the double is copied. A numeric cast to an integer would drop the
      // fraction.
      return LittleEndianBytes(std::bit_cast<UInt64>(GetNativeFloat()), 8);
    case DT_DECIMAL:
      return LittleEndianBytes(ZeroExtend(GetNativeDecimal()), 8);
    default:
      RaiseConversion(std::string(), false);
  }
}

TQLXMemoryStream& TQLXValue::GetAsBlob() {
  // No other type is converted to a stream, because the caller receives a reference to the storage
  // itself and not a converted copy.
  if (dataType_ != DT_BLOB) RaiseGetterConversion();
  return GetNativeBlob();
}

// A number is true when it is not zero. The test on a Decimal uses the scaled integer, so 0.0001,
// stored as 1, is true although its whole part is 0. Dates, times and intervals have no reading as
// a Boolean and reach the conversion error.
bool TQLXValue::GetAsBoolean() const {
  switch (dataType_) {
    case DT_BOOLEAN:
      return GetNativeBoolean();
    case DT_SMALLINT:
      return GetNativeSmallInt() != 0;
    case DT_INTEGER:
      return GetNativeInteger() != 0;
    case DT_BIGINT:
      return GetNativeLargeInt() != 0;
    case DT_FLOAT:
      return GetNativeFloat() != 0.0;
    case DT_DECIMAL:
      return GetNativeDecimal() != 0;
    default:
      break;
  }
  bool value = false;
  if (ReadTextOrRaw(
          1, LiteralToBoolean, [](UInt64 bits) { return bits != 0; }, value)) {
    return value;
  }
  RaiseGetterConversion();
}

// The integer that GetAsSmallInt, GetAsInteger and GetAsLargeInt range-check.
Int64 TQLXValue::GetWholeNumber(TQLXTypeCode resultType) const {
  // resultType does not limit the number returned; the caller still has to check its range. It
  // decides which date types are allowed, which raw width is accepted, and which type a range
  // error names.
  switch (dataType_) {
    case DT_BOOLEAN:
      return GetNativeBoolean() ? 1 : 0;
    case DT_SMALLINT:
      return GetNativeSmallInt();
    case DT_INTEGER:
      return GetNativeInteger();
    case DT_BIGINT:
      return GetNativeLargeInt();
    case DT_FLOAT: {
      Int64 value = 0;
      // A float with no 64-bit integer fails here, because no Int64 could carry it to the caller's
      // own range check.
      if (!TryTruncateFloatToInt64(GetNativeFloat(), value)) RaiseGetterRange(resultType, 0);
      return value;
    }
    case DT_DECIMAL:
      // Integer division drops the fraction toward zero: 1.9999, stored as 19999, gives 1, and
      // -1.5, stored as -15000, gives -1.
      return GetNativeDecimal() / DECIMAL_FACTOR;
    case DT_DATE:
    case DT_TIME:
      // Date and Time expose their stored number just to GetAsInteger, and Timestamp just to
      // GetAsLargeInt, the type each of them is stored in. For another integer type the break
      // leads to the conversion error.
      if (resultType == DT_INTEGER) return GetNativeInteger();
      break;
    case DT_TIMESTAMP:
      if (resultType == DT_BIGINT) return GetNativeLargeInt();
      break;
    case DT_YEARMONTH_INTERVAL:
      return GetYearMonthFieldValue();
    case DT_DAYTIME_INTERVAL:
      return GetDayTimeFieldValue();
    default:
      break;
  }
  // Raw bytes must match the size of the requested integer exactly, and their top bit is the sign
  // at that size, which is why the same width is passed to SignExtend.
  const Int32 width = resultType == DT_SMALLINT ? 2 : (resultType == DT_INTEGER ? 4 : 8);
  Int64 value = 0;
  if (ReadTextOrRaw(
          width, TryDigitsToInt64, [width](UInt64 bits) { return SignExtend(bits, width); },
          value)) {
    return value;
  }
  RaiseGetterConversion();
}

Int16 TQLXValue::GetAsSmallInt() const {
  if (dataType_ == DT_SMALLINT) return GetNativeSmallInt();
  const Int64 value = GetWholeNumber(DT_SMALLINT);
  // The number arrives in 64 bits, so 40000 is seen as too large here. Casting first would have
  // turned it into -25536.
  if (value < SMALLINT_MIN || value > SMALLINT_MAX) RaiseGetterRange(DT_SMALLINT, 0);
  return static_cast<Int16>(value);
}

Int32 TQLXValue::GetAsInteger() const {
  if (dataType_ == DT_INTEGER) return GetNativeInteger();
  const Int64 value = GetWholeNumber(DT_INTEGER);
  if (value < INTEGER_MIN || value > INTEGER_MAX) RaiseGetterRange(DT_INTEGER, 0);
  return static_cast<Int32>(value);
}

Int64 TQLXValue::GetAsLargeInt() const {
  if (dataType_ == DT_BIGINT) return GetNativeLargeInt();
  // No range check is needed: the result of GetWholeNumber already has the requested type.
  return GetWholeNumber(DT_BIGINT);
}

// The result is scaled by 10,000, so the Integer 3 is returned as 30000. Whole numbers are scaled
// with an overflow check, and a float is rounded to four decimals. Eight raw bytes are taken as an
// amount that is already scaled, and are not multiplied again.
Int64 TQLXValue::GetAsDecimal() const {
  Int64 scaled = 0;
  switch (dataType_) {
    case DT_DECIMAL:
      return GetNativeDecimal();
    case DT_BOOLEAN:
      return GetNativeBoolean() ? DECIMAL_FACTOR : 0;
    case DT_SMALLINT:
    case DT_INTEGER:
    case DT_BIGINT:
      if (!ScaleToDecimal(GetWholeNumber(DT_BIGINT), scaled)) RaiseGetterRange(DT_DECIMAL, 0);
      return scaled;
    case DT_FLOAT:
      if (!FloatToDecimal(GetNativeFloat(), scaled)) RaiseGetterRange(DT_DECIMAL, 0);
      return scaled;
    default:
      break;
  }
  if (ReadTextOrRaw(
          8, LiteralToCurrency, [](UInt64 bits) { return static_cast<Int64>(bits); }, scaled)) {
    return scaled;
  }
  RaiseGetterConversion();
}

double TQLXValue::GetAsFloat() const {
  switch (dataType_) {
    case DT_FLOAT:
      return GetNativeFloat();
    case DT_BOOLEAN:
      return GetNativeBoolean() ? 1.0 : 0.0;
    case DT_SMALLINT:
      return GetNativeSmallInt();
    case DT_INTEGER:
      return GetNativeInteger();
    case DT_BIGINT:
      return static_cast<double>(GetNativeLargeInt());
    case DT_DECIMAL:
      // Both operands are converted to double before dividing, so the fraction is kept: 15000
      // gives 1.5, where an integer division would give 1.
      return static_cast<double>(GetNativeDecimal()) / static_cast<double>(DECIMAL_FACTOR);
    default:
      break;
  }
  double value = 0.0;
  if (ReadTextOrRaw(
          8, LiteralToDouble, [](UInt64 bits) { return std::bit_cast<double>(bits); }, value)) {
    return value;
  }
  RaiseGetterConversion();
}

// A Timestamp gives up its time of day. Text must be a date literal, and a fixed BYTE must be 4
// bytes long, since a Date is stored as a 32-bit number.
Date TQLXValue::GetAsDate() const {
  switch (dataType_) {
    case DT_DATE:
      return Date(GetNativeInteger());
    case DT_TIMESTAMP:
      return TimestampToDate(Timestamp(GetNativeLargeInt()));
    default:
      break;
  }
  Date value;
  if (ReadTextOrRaw(
          4, LiteralToDate, [](UInt64 bits) { return Date(static_cast<Int32>(bits)); }, value)) {
    return value;
  }
  RaiseGetterConversion();
}

// Works like GetAsDate for the other half of a Timestamp: the date is dropped and the time of day
// is kept. Raw bytes are again 4 wide.
Time TQLXValue::GetAsTime() const {
  switch (dataType_) {
    case DT_TIME:
      return Time(GetNativeInteger());
    case DT_TIMESTAMP:
      return TimestampToTime(Timestamp(GetNativeLargeInt()));
    default:
      break;
  }
  Time value;
  if (ReadTextOrRaw(
          4, LiteralToTime, [](UInt64 bits) { return Time(static_cast<Int32>(bits)); }, value)) {
    return value;
  }
  RaiseGetterConversion();
}

// Date and Time are widened to a full timestamp, while text has to be a timestamp literal and raw
// bytes must be 8 wide, since the stored number has 64 bits.
Timestamp TQLXValue::GetAsTimestamp() const {
  switch (dataType_) {
    case DT_TIMESTAMP:
      return Timestamp(GetNativeLargeInt());
    case DT_DATE:
      return DateToTimestamp(Date(GetNativeInteger()));
    case DT_TIME:
      return TimeToTimestamp(Time(GetNativeInteger()));
    default:
      break;
  }
  Timestamp value;
  if (ReadTextOrRaw(
          8, LiteralToTimestamp, [](UInt64 bits) { return Timestamp(static_cast<Int64>(bits)); },
          value)) {
    return value;
  }
  RaiseGetterConversion();
}

double TQLXValue::GetAsDateTime() const {
  try {
    switch (dataType_) {
      case DT_DATE:
        return DateValueToDateTime(Date(GetNativeInteger()));
      case DT_TIME:
        return TimeValueToDateTime(Time(GetNativeInteger()));
      case DT_TIMESTAMP:
        return TimestampValueToDateTime(Timestamp(GetNativeLargeInt()));
      default:
        break;
    }
    Timestamp value;
    // Text and raw bytes have a single reading here, as a timestamp. Text that does not parse
    // leaves the try block normally and meets the same conversion error as the caught exception.
    if (ReadTextOrRaw(
            8, LiteralToTimestamp, [](UInt64 bits) { return Timestamp(static_cast<Int64>(bits)); },
            value)) {
      return TimestampValueToDateTime(value);
    }
  } catch (const EQLXConvertError&) {
    // A day number the date-time cannot express: a conversion error of the value.
  }
  RaiseGetterConversion();
}

YearMonthInterval TQLXValue::GetAsYearMonthInterval() const {
  if (dataType_ == DT_YEARMONTH_INTERVAL) return YearMonthInterval(GetNativeInteger());
  // A plain number counts months here, so 14 becomes 14 months, one year and two months. It goes
  // through GetAsInteger, which truncates fractions and raises a range error for a number beyond
  // 32 bits.
  if (IsNumberType(dataType_)) return YearMonthInterval(GetAsInteger());
  YearMonthInterval value;
  const auto parse = [](std::string_view text, YearMonthInterval& months) {
    return LiteralToYearMonthInterval(text, IQ_YEAR_TO_MONTH, months);
  };
  if (ReadTextOrRaw(
          4, parse, [](UInt64 bits) { return YearMonthInterval(static_cast<Int32>(bits)); },
          value)) {
    return value;
  }
  RaiseGetterConversion();
}

DayTimeInterval TQLXValue::GetAsDayTimeInterval() const {
  if (dataType_ == DT_DAYTIME_INTERVAL) return DayTimeInterval(GetNativeLargeInt());
  if (IsNumberType(dataType_)) {
    // A plain number counts whole days here, unlike the months of the year-month getter. Limiting
    // the count to 32 bits before widening it means the product stays far inside the 64-bit range.
    return DayTimeInterval(static_cast<Int64>(GetAsInteger()) * MSecsPerDay);
  }
  DayTimeInterval value;
  const auto parse = [](std::string_view text, DayTimeInterval& milliseconds) {
    return LiteralToDayTimeInterval(text, IQ_DAY_TO_MSECOND, milliseconds);
  };
  if (ReadTextOrRaw(
          8, parse, [](UInt64 bits) { return DayTimeInterval(static_cast<Int64>(bits)); }, value)) {
    return value;
  }
  RaiseGetterConversion();
}

// Reads this value as an interval with the given qualifier, which also decides what a plain number
// means: 3 is 36 months for IQ_YEAR and 3 months for IQ_MONTH. A number is refused for
// IQ_YEAR_TO_MONTH, because it cannot tell which of the two fields it counts.
YearMonthInterval TQLXValue::GetAsYearMonthIntervalOf(TQLXSubTypeCode subType) const {
  // Text is settled before the qualifier is tested, since the parser receives the qualifier and
  // its refusal leads to the same conversion error.
  if (IsTextValue()) {
    GetNativeString(TextA);
    YearMonthInterval value;
    if (LiteralToYearMonthInterval(TextA, subType, value)) return value;
    RaiseGetterConversion();
  }
  if (!IsYearMonthQualifier(subType)) RaiseGetterConversion();
  UInt64 bits = 0;
  YearMonthInterval months;
  if (dataType_ == DT_YEARMONTH_INTERVAL) {
    months = YearMonthInterval(GetNativeInteger());
  } else if (ReadRaw(4, bits)) {
    months = YearMonthInterval(static_cast<Int32>(bits));
  } else if (IsNumberType(dataType_) && subType != IQ_YEAR_TO_MONTH) {
    // The count is held in 64 bits so that multiplying by 12 cannot overflow. For 200,000,000
    // years the result is 2,400,000,000, which the check below then rejects as too large for the
    // 32-bit month count.
    const Int64 count = GetAsInteger();
    const Int64 result = subType == IQ_YEAR ? count * 12 : count;
    if (result < INTEGER_MIN || result > INTEGER_MAX) {
      RaiseGetterRange(DT_YEARMONTH_INTERVAL, subType);
    }
    return YearMonthInterval(static_cast<Int32>(result));
  } else {
    RaiseGetterConversion();
  }
  // Re-encoding drops what the qualifier cannot hold (YEAR: the odd months).
  TQLXYearMonthParts parts;
  // Decoding under the requested qualifier is what discards the rest: 14 months read as IQ_YEAR
  // keep one year, and 12 months are encoded again.
  DecodeYearMonthInterval(months, subType, parts);
  return EncodeYearMonthInterval(parts);
}

// The day-time counterpart: text is parsed with the qualifier, intervals and 8 raw bytes are cut
// down to it, and a number counts its single field. The Integer 2 gives 7,200,000 milliseconds for
// IQ_HOUR. A qualifier that spans several fields takes no number.
DayTimeInterval TQLXValue::GetAsDayTimeIntervalOf(TQLXSubTypeCode subType) const {
  if (IsTextValue()) {
    GetNativeString(TextA);
    DayTimeInterval value;
    if (LiteralToDayTimeInterval(TextA, subType, value)) return value;
    RaiseGetterConversion();
  }
  if (!IsDayTimeQualifier(subType)) RaiseGetterConversion();
  UInt64 bits = 0;
  DayTimeInterval milliseconds;
  if (dataType_ == DT_DAYTIME_INTERVAL) {
    milliseconds = DayTimeInterval(GetNativeLargeInt());
  } else if (ReadRaw(8, bits)) {
    milliseconds = DayTimeInterval(static_cast<Int64>(bits));
  } else if (IsNumberType(dataType_) && IsSingleDayTimeField(subType)) {
    // A day count has to fit the 32-bit Days field, so it is read as an Integer, and one that is
    // too large is reported as an Integer range error. The smaller fields may need 64 bits.
    const Int64 count = subType == IQ_DAY ? GetAsInteger() : GetAsLargeInt();
    DayTimeInterval result;
    if (!DayTimeFromField(subType, count, result)) RaiseGetterRange(DT_DAYTIME_INTERVAL, subType);
    return result;
  } else {
    RaiseGetterConversion();
  }
  // Re-encoding drops the fields below the qualifier's last one.
  TQLXDayTimeParts parts;
  DecodeDayTimeInterval(subType, milliseconds, parts);
  // The decoded parts can still fail to encode, and that arithmetic error is turned into a range
  // error that names the requested interval type.
  try {
    return EncodeDayTimeInterval(parts);
  } catch (const EQLXArithmeticError&) {
    RaiseGetterRange(DT_DAYTIME_INTERVAL, subType);
  }
}

// Turns an interval back into the number of its one field, for GetWholeNumber. An IQ_YEAR interval
// of 30 months gives 2, since the division drops the rest. A year-to-month interval is refused, as
// it has no single count.
Int32 TQLXValue::GetYearMonthFieldValue() const {
  if (dataType_ == DT_YEARMONTH_INTERVAL) {
    const Int32 months = GetNativeInteger();
    if (subType_ == IQ_MONTH) return months;
    if (subType_ == IQ_YEAR) return months / 12;
  }
  RaiseGetterConversion();
}

// Decodes under the interval's own qualifier and picks out that field, so an hour interval of
// 7,200,000 milliseconds yields 2. Qualifiers that span several fields raise a conversion error.
Int64 TQLXValue::GetDayTimeFieldValue() const {
  if (dataType_ == DT_DAYTIME_INTERVAL && IsSingleDayTimeField(subType_)) {
    TQLXDayTimeParts parts;
    DecodeDayTimeInterval(subType_, DayTimeInterval(GetNativeLargeInt()), parts);
    return DayTimeField(subType_, parts);
  }
  RaiseGetterConversion();
}

void TQLXValue::GetAsVariant(TQLXVariant& v) const {
  // The NULL test comes first because the native getters below read the datum without looking at
  // the flag.
  if (IsNull()) {
    v = TQLXVariantNull();
    return;
  }
  switch (dataType_) {
    case DT_CHAR:
      // Unicode text stays UTF-16.
      if (characterSet_ == csUnicode) {
        v = GetAsWideString();
      } else {
        v = GetAsString();
      }
      break;
    case DT_BLOB:
      if (subType_ == ST_CLOB) {
        if (characterSet_ == csUnicode) {
          v = GetAsWideString();
        } else {
          v = GetAsString();
        }
        break;
      }
      [[fallthrough]];
    case DT_BYTE:
      v = GetAsBytes();
      break;
    case DT_BOOLEAN:
      v = GetNativeBoolean();
      break;
    case DT_SMALLINT:
      // The static type of the assigned expression picks the alternative of the variant, and
      // SetAsVariant branches on it later. Widening a SmallInt here would send it through a
      // different setter on the way back.
      v = GetNativeSmallInt();
      break;
    case DT_INTEGER:
    case DT_YEARMONTH_INTERVAL:
      v = GetNativeInteger();
      break;
    case DT_BIGINT:
    case DT_DAYTIME_INTERVAL:
      v = GetNativeLargeInt();
      break;
    case DT_FLOAT:
      v = GetNativeFloat();
      break;
    case DT_DECIMAL:
      // The wrapper marks the 64-bit integer as an amount scaled by 10,000. A bare Int64 would be
      // taken for a whole number and scaled a second time when set on a Decimal.
      v = TQLXCurrency{GetNativeDecimal()};
      break;
    case DT_DATE:
    case DT_TIME:
    case DT_TIMESTAMP:
      // Date, Time and Timestamp share one alternative, so the variant does not record which of
      // them it came from; the type of the target decides how the number is read back.
      v = TQLXDateTime{GetAsDateTime()};
      break;
    default:
      v = TQLXVariantNull();
      break;
  }
}

// Setters.

void TQLXValue::SetAsString(std::string_view text) {
  // Raises the conversion error with the refused text. Each case parses into a local first and
  // enters StoreNonNull afterwards, so a text that does not parse never reaches the storage.
  const auto refuse = [&] { RaiseConversionError(std::string(text), true); };
  switch (dataType_) {
    case DT_CHAR:
      StoreNonNull([&] { SetNativeString(text); });
      return;
    case DT_BLOB:
      if (subType_ == ST_CLOB) {
        StoreNonNull([&] { SetNativeString(text); });
        return;
      }
      [[fallthrough]];
    case DT_BYTE:
      // Text set on a byte type is read as hexadecimal digits and not as characters.
      // AssignConverted takes other routes when the characters themselves are to be kept.
      if (!HexTextToBytes(text, BytesB)) refuse();
      StoreNonNull([&] { SetNativeBytes(BytesB); });
      return;
    case DT_BOOLEAN: {
      bool value = false;
      if (!LiteralToBoolean(text, value)) refuse();
      StoreNonNull([&] { SetNativeBoolean(value); });
      return;
    }
    case DT_SMALLINT:
    case DT_INTEGER:
    case DT_BIGINT: {
      Int64 value = 0;
      // The three integer types share one 64-bit parse and differ in the limits applied
      // afterwards. For a SmallInt, "abc" is thus a conversion error, while "40000" parses and is
      // then a range error.
      if (!TryDigitsToInt64(text, value)) refuse();
      if (dataType_ == DT_SMALLINT && (value < SMALLINT_MIN || value > SMALLINT_MAX)) {
        RaiseSetterRange(std::string(text));
      }
      if (dataType_ == DT_INTEGER && (value < INTEGER_MIN || value > INTEGER_MAX)) {
        RaiseSetterRange(std::string(text));
      }
      StoreNonNull([&] {
        if (dataType_ == DT_SMALLINT) {
          SetNativeSmallInt(static_cast<Int16>(value));
        } else if (dataType_ == DT_INTEGER) {
          SetNativeInteger(static_cast<Int32>(value));
        } else {
          SetNativeLargeInt(value);
        }
      });
      return;
    }
    case DT_FLOAT: {
      double value = 0.0;
      if (!LiteralToDouble(text, value)) refuse();
      StoreNonNull([&] { SetNativeFloat(value); });
      return;
    }
    case DT_DECIMAL: {
      Int64 value = 0;
      if (!LiteralToCurrency(text, value)) refuse();
      // The parsed amount may have more decimals than this value allows, so it is stored through
      // StoreDecimal, which rounds it to the scale.
      StoreDecimal(value, [&] { return std::string(text); });
      return;
    }
    case DT_DATE: {
      Date value;
      if (!LiteralToDate(text, value)) refuse();
      StoreNonNull([&] { SetNativeInteger(value.Value); });
      return;
    }
    case DT_TIME: {
      Time value;
      if (!LiteralToTime(text, value)) refuse();
      StoreNonNull([&] { SetNativeInteger(value.Value); });
      return;
    }
    case DT_TIMESTAMP: {
      Timestamp value;
      if (!LiteralToTimestamp(text, value)) refuse();
      StoreNonNull([&] { SetNativeLargeInt(value.Value); });
      return;
    }
    case DT_YEARMONTH_INTERVAL: {
      YearMonthInterval value;
      // The text is read under this value's own qualifier, so the same digits can mean years in
      // one value and months in another.
      if (!LiteralToYearMonthInterval(text, subType_, value)) refuse();
      StoreNonNull([&] { SetNativeInteger(value.Value); });
      return;
    }
    case DT_DAYTIME_INTERVAL: {
      DayTimeInterval value;
      if (!LiteralToDayTimeInterval(text, subType_, value)) refuse();
      StoreNonNull([&] { SetNativeLargeInt(value.Value); });
      return;
    }
    default:
      refuse();
  }
}

void TQLXValue::SetAsWideString(std::u16string_view text) {
  if (IsTextValue()) {
    StoreNonNull([&] { SetNativeWideString(text); });
    return;
  }
  // The other types parse narrow text, so the wide text is first converted with the code page of
  // this value.
  SetAsString(WideToAnsiText(text, codePage_));
}

// The inverse of GetAsBytes: text and byte types take the array as it is, and the others rebuild
// their number from the first width bytes, least significant first. Extra bytes are ignored, so an
// Integer given five bytes uses the first four. A width that stays 0 marks a type with no binary
// form.
void TQLXValue::SetAsBytes(const TQLXBytes& bytes) {
  Int32 width = 0;
  switch (dataType_) {
    case DT_CHAR:
    case DT_BYTE:
    case DT_BLOB:
      StoreNonNull([&] { SetNativeBytes(bytes); });
      return;
    case DT_BOOLEAN:
      width = 1;
      break;
    case DT_SMALLINT:
      width = 2;
      break;
    case DT_INTEGER:
    case DT_DATE:
    case DT_TIME:
    case DT_YEARMONTH_INTERVAL:
      width = 4;
      break;
    case DT_BIGINT:
    case DT_TIMESTAMP:
    case DT_DAYTIME_INTERVAL:
    case DT_FLOAT:
    case DT_DECIMAL:
      width = 8;
      break;
    default:
      break;
  }
  // Never read past the array: too few bytes for the type cannot convert.
  if (width == 0 || static_cast<Int64>(bytes.size()) < width) {
    RaiseConversionError(BytesToHexText(bytes), true);
  }
  UInt64 bits = 0;
  for (Int32 i = 0; i < width; ++i) bits |= static_cast<UInt64>(bytes[i]) << (8 * i);
  if (dataType_ == DT_DECIMAL) {
    // The bytes hold an amount with four decimals, which may be finer than the scale of this
    // value, so it is rounded like any other Decimal.
    StoreDecimal(static_cast<Int64>(bits), [&] { return BytesToHexText(bytes); });
    return;
  }
  StoreNonNull([&] {
    switch (width) {
      case 1:
        SetNativeBoolean(bits != 0);
        break;
      case 2:
        SetNativeSmallInt(static_cast<Int16>(bits));
        break;
      case 4:
        SetNativeInteger(static_cast<Int32>(bits));
        break;
      default:
        // Float and the 64-bit integer types share the width of 8, so the type has to be asked
        // again: one needs the bit pattern reinterpreted, the other the number itself.
        if (dataType_ == DT_FLOAT) {
          SetNativeFloat(std::bit_cast<double>(bits));
        } else {
          SetNativeLargeInt(static_cast<Int64>(bits));
        }
        break;
    }
  });
}

void TQLXValue::SetAsBoolean(bool value) {
  // Text and bytes are dealt with first because they depend on the type of the argument: the raw
  // form of a Boolean is a single byte, so just a BYTE(1) accepts it.
  if (IsTextOrBytesType(dataType_)) {
    StoreLiteralOrRaw(BooleanToLiteral(value), value ? 1 : 0, 1);
    return;
  }
  StoreNonNull([&] {
    switch (dataType_) {
      case DT_BOOLEAN:
        SetNativeBoolean(value);
        break;
      case DT_SMALLINT:
        SetNativeSmallInt(value ? 1 : 0);
        break;
      case DT_INTEGER:
        SetNativeInteger(value ? 1 : 0);
        break;
      case DT_BIGINT:
        SetNativeLargeInt(value ? 1 : 0);
        break;
      case DT_FLOAT:
        SetNativeFloat(value ? 1.0 : 0.0);
        break;
      case DT_DECIMAL:
        // True is stored as 1.0000, which is DECIMAL_FACTOR in scaled form. A bare 1 would mean
        // 0.0001.
        SetNativeDecimal(value ? DECIMAL_FACTOR : 0);
        break;
      default:
        RaiseConversionError(BooleanToLiteral(value), true);
    }
  });
}

void TQLXValue::SetAsSmallInt(Int16 value) {
  if (IsTextOrBytesType(dataType_)) {
    StoreLiteralOrRaw(Int32ToStr(value), ZeroExtend(value), 2);
    return;
  }
  // These targets are passed on to the wider setter, which holds their rules. A Decimal goes
  // further, through SetAsLargeInt, where it is scaled and rounded. Text and bytes must be handled
  // before this point, because the wider setter would demand a BYTE(4) where a SmallInt fills a
  // BYTE(2).
  if (dataType_ == DT_INTEGER || dataType_ == DT_BIGINT || dataType_ == DT_DECIMAL ||
      dataType_ == DT_YEARMONTH_INTERVAL || dataType_ == DT_DAYTIME_INTERVAL) {
    SetAsInteger(value);
    return;
  }
  StoreNonNull([&] {
    switch (dataType_) {
      case DT_BOOLEAN:
        SetNativeBoolean(value > 0);
        break;
      case DT_SMALLINT:
        SetNativeSmallInt(value);
        break;
      case DT_FLOAT:
        SetNativeFloat(value);
        break;
      default:
        RaiseConversionError(Int32ToStr(value), true);
    }
  });
}

// Checks the limits of the narrower and date types first, then stores. An interval takes the
// number as the count of its single field, so 2 set on an hour interval means two hours. A
// Timestamp is refused, since its number needs 64 bits; SetAsLargeInt accepts it.
void TQLXValue::SetAsInteger(Int32 value) {
  if (IsTextOrBytesType(dataType_)) {
    StoreLiteralOrRaw(Int32ToStr(value), ZeroExtend(value), 4);
    return;
  }
  switch (dataType_) {
    case DT_SMALLINT:
      if (value < SMALLINT_MIN || value > SMALLINT_MAX) RaiseSetterRange(Int32ToStr(value));
      break;
    case DT_DATE:
      // Two different errors on purpose of the checks' order: a negative number is no date at all
      // and fails as a conversion, while 0 or a number above MaxDateValue is a range error. The
      // accepted range is 1 to MaxDateValue.
      if (value < 0) RaiseConversionError(Int32ToStr(value), true);
      if (value < 1 || value > MaxDateValue) RaiseSetterRange(Int32ToStr(value));
      break;
    case DT_TIME:
      if (value < 0) RaiseConversionError(Int32ToStr(value), true);
      // A time counts milliseconds within one day, so the last valid number is MSecsPerDay - 1.
      if (value >= MSecsPerDay) RaiseSetterRange(Int32ToStr(value));
      break;
    case DT_BIGINT:
    case DT_DECIMAL:
      // These two need no 32-bit step of their own, and the wide setter already scales and rounds
      // for a Decimal.
      SetAsLargeInt(value);
      return;
    default:
      break;
  }
  StoreNonNull([&] {
    switch (dataType_) {
      case DT_BOOLEAN:
        SetNativeBoolean(value > 0);
        break;
      case DT_SMALLINT:
        SetNativeSmallInt(static_cast<Int16>(value));
        break;
      case DT_INTEGER:
      case DT_DATE:
      case DT_TIME:
        SetNativeInteger(value);
        break;
      case DT_FLOAT:
        SetNativeFloat(value);
        break;
      case DT_YEARMONTH_INTERVAL:
        // The helper multiplies by the size of the field and can still raise. It runs inside
        // StoreNonNull, so the NULL flag is put back if it does.
        SetYearMonthFieldValue(value);
        break;
      case DT_DAYTIME_INTERVAL:
        SetDayTimeFieldValue(value);
        break;
      default:
        RaiseConversionError(Int32ToStr(value), true);
    }
  });
}

void TQLXValue::SetAsLargeInt(Int64 value) {
  if (IsTextOrBytesType(dataType_)) {
    StoreLiteralOrRaw(Int64ToStr(value), ZeroExtend(value), 8);
    return;
  }
  Int64 scaled = 0;
  switch (dataType_) {
    case DT_SMALLINT:
      if (value < SMALLINT_MIN || value > SMALLINT_MAX) RaiseSetterRange(Int64ToStr(value));
      break;
    case DT_INTEGER:
    case DT_YEARMONTH_INTERVAL:
      // A year-month interval is checked along with Integer because its field setter takes 32
      // bits; without the check, the cast further down would cut the count silently. The
      // multiplication by 12 for years is checked later, in that setter.
      if (value < INTEGER_MIN || value > INTEGER_MAX) RaiseSetterRange(Int64ToStr(value));
      break;
    case DT_TIMESTAMP:
      if (value < 0) RaiseConversionError(Int64ToStr(value), true);
      break;
    case DT_DECIMAL:
      // There are two chances to leave the range: scaling by 10,000 here, and rounding to the
      // scale inside StoreDecimal. Both are reported with the original number, not the scaled one.
      if (!ScaleToDecimal(value, scaled)) RaiseSetterRange(Int64ToStr(value));
      StoreDecimal(scaled, [&] { return Int64ToStr(value); });
      return;
    default:
      break;
  }
  StoreNonNull([&] {
    switch (dataType_) {
      case DT_BOOLEAN:
        SetNativeBoolean(value > 0);
        break;
      case DT_SMALLINT:
        SetNativeSmallInt(static_cast<Int16>(value));
        break;
      case DT_INTEGER:
        SetNativeInteger(static_cast<Int32>(value));
        break;
      case DT_BIGINT:
      case DT_TIMESTAMP:
        SetNativeLargeInt(value);
        break;
      case DT_FLOAT:
        SetNativeFloat(static_cast<double>(value));
        break;
      case DT_YEARMONTH_INTERVAL:
        SetYearMonthFieldValue(static_cast<Int32>(value));
        break;
      case DT_DAYTIME_INTERVAL:
        SetDayTimeFieldValue(value);
        break;
      default:
        RaiseConversionError(Int64ToStr(value), true);
    }
  });
}

void TQLXValue::SetAsDecimal(Int64 value) {
  // A decimal into a decimal first: every copy of a DECIMAL comes here.
  if (dataType_ == DT_DECIMAL) {
    StoreDecimal(value, [&] { return CurrencyToLiteral(0, value); });
    return;
  }
  if (IsTextOrBytesType(dataType_)) {
    StoreLiteralOrRaw(CurrencyToLiteral(0, value), ZeroExtend(value), 8);
    return;
  }
  // Integer targets take the whole part, cut toward zero, so 1.9999 (19999) stores 1. BigInt needs
  // no range check, since dividing by 10,000 just makes the number smaller. The Boolean and Float
  // cases below use value itself, so the fraction still counts there: 0.5 is true.
  const Int64 whole = value / DECIMAL_FACTOR;
  switch (dataType_) {
    case DT_SMALLINT:
      if (whole < SMALLINT_MIN || whole > SMALLINT_MAX) RaiseSetterRange(Int64ToStr(whole));
      break;
    case DT_INTEGER:
      if (whole < INTEGER_MIN || whole > INTEGER_MAX) RaiseSetterRange(Int64ToStr(whole));
      break;
    default:
      break;
  }
  StoreNonNull([&] {
    switch (dataType_) {
      case DT_BOOLEAN:
        SetNativeBoolean(value > 0);
        break;
      case DT_SMALLINT:
        SetNativeSmallInt(static_cast<Int16>(whole));
        break;
      case DT_INTEGER:
        SetNativeInteger(static_cast<Int32>(whole));
        break;
      case DT_BIGINT:
        SetNativeLargeInt(whole);
        break;
      case DT_FLOAT:
        SetNativeFloat(static_cast<double>(value) / static_cast<double>(DECIMAL_FACTOR));
        break;
      default:
        RaiseConversionError(CurrencyToLiteral(0, value), true);
    }
  });
}

void TQLXValue::SetAsFloat(double value) {
  if (IsTextOrBytesType(dataType_)) {
    // The literal suits a text target, and a BYTE(8) gets the bit pattern of the double, which
    // GetAsFloat can read back exactly.
    StoreLiteralOrRaw(DoubleToLiteral(value), std::bit_cast<UInt64>(value), 8);
    return;
  }
  Int64 whole = 0;
  switch (dataType_) {
    case DT_SMALLINT:
    case DT_INTEGER:
    case DT_BIGINT: {
      // A float beyond the 64-bit range (or NaN) has no integer to truncate to.
      if (!TryTruncateFloatToInt64(value, whole)) RaiseSetterRange(DoubleToLiteral(value));
      // The first check covers the 64-bit range, and this one adds the narrower limits. It is
      // applied to the truncated number, so 32767.9 still fits a SmallInt as 32767.
      const bool small = dataType_ == DT_SMALLINT;
      if ((small && (whole < SMALLINT_MIN || whole > SMALLINT_MAX)) ||
          (dataType_ == DT_INTEGER && (whole < INTEGER_MIN || whole > INTEGER_MAX))) {
        RaiseSetterRange(Int64ToStr(whole));
      }
      break;
    }
    case DT_DECIMAL: {
      Int64 scaled = 0;
      double rounded = 0.0;
      try {
        // The float is rounded to the scale of this value before it is turned into a scaled
        // integer, so the result goes straight to SetNativeDecimal without passing through
        // StoreDecimal. Either step can overflow, and both failures become range errors.
        rounded = RoundFloat(scale_, value);
      } catch (const EQLXArithmeticError&) {
        RaiseSetterRange(DoubleToLiteral(value));
      }
      if (!FloatToDecimal(rounded, scaled)) RaiseSetterRange(DoubleToLiteral(value));
      StoreNonNull([&] { SetNativeDecimal(scaled); });
      return;
    }
    default:
      break;
  }
  StoreNonNull([&] {
    switch (dataType_) {
      case DT_BOOLEAN:
        SetNativeBoolean(value > 0);
        break;
      case DT_SMALLINT:
        SetNativeSmallInt(static_cast<Int16>(whole));
        break;
      case DT_INTEGER:
        SetNativeInteger(static_cast<Int32>(whole));
        break;
      case DT_BIGINT:
        SetNativeLargeInt(whole);
        break;
      case DT_FLOAT:
        SetNativeFloat(value);
        break;
      default:
        RaiseConversionError(DoubleToLiteral(value), true);
    }
  });
}

// A date can be stored in a Date, in a Timestamp after conversion, in text as a literal, or in a
// BYTE(4) as its number. It is not a count, so numeric targets refuse it.
void TQLXValue::SetAsDate(Date value) {
  if (IsTextOrBytesType(dataType_)) {
    StoreLiteralOrRaw(DateToLiteral(value), ZeroExtend(value.Value), 4);
    return;
  }
  StoreNonNull([&] {
    switch (dataType_) {
      case DT_DATE:
        SetNativeInteger(value.Value);
        break;
      case DT_TIMESTAMP:
        SetNativeLargeInt(DateToTimestamp(value).Value);
        break;
      default:
        RaiseConversionError(DateToLiteral(value), true);
    }
  });
}

void TQLXValue::SetAsTime(Time value) {
  if (IsTextOrBytesType(dataType_)) {
    StoreLiteralOrRaw(TimeToLiteral(value, true), ZeroExtend(value.Value), 4);
    return;
  }
  StoreNonNull([&] {
    switch (dataType_) {
      case DT_TIME:
        SetNativeInteger(value.Value);
        break;
      case DT_TIMESTAMP:
        // A Timestamp needs a date as well, so the time is added to the start of the current date.
        // The stored result therefore depends on the day of the call.
        SetNativeLargeInt(DateToTimestamp(CurrentDateValue(false)).Value + value.Value);
        break;
      default:
        RaiseConversionError(TimeToLiteral(value, true), true);
    }
  });
}

// A Date or Time target keeps its own half of the timestamp and the other half is lost. The raw
// form needs a BYTE(8).
void TQLXValue::SetAsTimestamp(Timestamp value) {
  if (IsTextOrBytesType(dataType_)) {
    StoreLiteralOrRaw(TimestampToLiteral(true, value), ZeroExtend(value.Value), 8);
    return;
  }
  StoreNonNull([&] {
    switch (dataType_) {
      case DT_DATE:
        SetNativeInteger(TimestampToDate(value).Value);
        break;
      case DT_TIME:
        SetNativeInteger(TimestampToTime(value).Value);
        break;
      case DT_TIMESTAMP:
        SetNativeLargeInt(value.Value);
        break;
      default:
        RaiseConversionError(TimestampToLiteral(true, value), true);
    }
  });
}

void TQLXValue::SetAsDateTime(double value) {
  Timestamp timestamp;
  try {
    // The number is decoded in full even when the target is a Date or Time that will not use the
    // result. One that cannot be expressed is thus refused before the value is touched.
    timestamp = DateTimeToTimestampValue(value);
  } catch (const EQLXConvertError&) {
    RaiseConversionError(DoubleToLiteral(value), true);
  }
  switch (dataType_) {
    case DT_DATE:
      StoreNonNull([&] { SetNativeInteger(DateTimeToDateValue(value).Value); });
      return;
    case DT_TIME:
      StoreNonNull([&] { SetNativeInteger(DateTimeToTimeValue(value).Value); });
      return;
    default:
      SetAsTimestamp(timestamp);
      return;
  }
}

// Has no qualifier to go by, so it stores into an interval, text or a BYTE(4) and refuses numeric
// targets: nothing says whether they should receive years or months. SetAsYearMonthIntervalOf does
// that with a qualifier.
void TQLXValue::SetAsYearMonthInterval(YearMonthInterval months) {
  const auto literal = [&] { return YearMonthIntervalToLiteral(months, IQ_YEAR_TO_MONTH); };
  if (IsTextOrBytesType(dataType_)) {
    StoreLiteralOrRaw(literal(), ZeroExtend(months.Value), 4);
    return;
  }
  if (dataType_ != DT_YEARMONTH_INTERVAL) RaiseConversionError(literal(), true);
  StoreNonNull([&] { SetNativeInteger(months.Value); });
}

// The day-time form of the same rule, with a 64-bit count of milliseconds and therefore a BYTE(8)
// as the raw target.
void TQLXValue::SetAsDayTimeInterval(DayTimeInterval milliseconds) {
  const auto literal = [&] { return DayTimeIntervalToLiteral(IQ_DAY_TO_MSECOND, milliseconds); };
  if (IsTextOrBytesType(dataType_)) {
    StoreLiteralOrRaw(literal(), ZeroExtend(milliseconds.Value), 8);
    return;
  }
  if (dataType_ != DT_DAYTIME_INTERVAL) RaiseConversionError(literal(), true);
  StoreNonNull([&] { SetNativeLargeInt(milliseconds.Value); });
}

void TQLXValue::SetAsYearMonthIntervalOf(YearMonthInterval months, TQLXSubTypeCode subType) {
  const auto literal = [&] { return YearMonthIntervalToLiteral(months, subType); };
  if (IsTextOrBytesType(dataType_)) {
    StoreLiteralOrRaw(literal(), ZeroExtend(months.Value), 4);
    return;
  }
  if (dataType_ == DT_YEARMONTH_INTERVAL) {
    StoreNonNull([&] { SetNativeInteger(months.Value); });
    return;
  }
  if (IsNumberType(dataType_) && subType == IQ_MONTH) {
    SetAsInteger(months.Value);
    return;
  }
  if (IsNumberType(dataType_) && subType == IQ_YEAR) {
    // A number receives the count of the qualifier's field, so 36 months as IQ_YEAR store 3, and
    // 30 months store 2. Going through SetAsInteger applies the limits and scaling of the target
    // type. A year-to-month interval matches neither branch and is refused.
    SetAsInteger(months.Value / 12);
    return;
  }
  RaiseConversionError(literal(), true);
}

void TQLXValue::SetAsDayTimeIntervalOf(TQLXSubTypeCode subType, DayTimeInterval milliseconds) {
  const auto literal = [&] { return DayTimeIntervalToLiteral(subType, milliseconds); };
  if (IsTextOrBytesType(dataType_)) {
    StoreLiteralOrRaw(literal(), ZeroExtend(milliseconds.Value), 8);
    return;
  }
  if (dataType_ == DT_DAYTIME_INTERVAL) {
    StoreNonNull([&] { SetNativeLargeInt(milliseconds.Value); });
    return;
  }
  if (IsNumberType(dataType_) && IsSingleDayTimeField(subType)) {
    TQLXDayTimeParts parts;
    // The parts are decoded under the qualifier of the argument, so the chosen field carries the
    // whole count: 7,200,000 milliseconds as IQ_HOUR store 2. Days go through the 32-bit setter to
    // match their field, the others through the 64-bit one.
    DecodeDayTimeInterval(subType, milliseconds, parts);
    if (subType == IQ_DAY) {
      SetAsInteger(parts.Days);
    } else {
      SetAsLargeInt(DayTimeField(subType, parts));
    }
    return;
  }
  RaiseConversionError(literal(), true);
}

// Writes the datum without touching the NULL flag, so it has to be called inside StoreNonNull, as
// SetAsInteger and SetAsLargeInt do. For an IQ_YEAR interval the count 3 is stored as 36 months.
void TQLXValue::SetYearMonthFieldValue(Int32 count) {
  if (dataType_ == DT_YEARMONTH_INTERVAL && subType_ == IQ_MONTH) {
    SetNativeInteger(count);
    return;
  }
  if (dataType_ == DT_YEARMONTH_INTERVAL && subType_ == IQ_YEAR) {
    // Computed in 64 bits so that the check sees the true product; in 32 bits a count such as
    // 200,000,000 would already have overflowed.
    const Int64 months = static_cast<Int64>(count) * 12;
    if (months < INTEGER_MIN || months > INTEGER_MAX) RaiseSetterRange(Int32ToStr(count));
    SetNativeInteger(static_cast<Int32>(months));
    return;
  }
  RaiseConversionError(ErrorValueText(), false);
}

// Like the year-month helper, it expects to run inside StoreNonNull. The interval is built
// completely before the native store, so a count that does not fit leaves the datum alone.
void TQLXValue::SetDayTimeFieldValue(Int64 count) {
  if (dataType_ != DT_DAYTIME_INTERVAL || !IsSingleDayTimeField(subType_)) {
    RaiseConversionError(ErrorValueText(), false);
  }
  DayTimeInterval interval;
  if (!DayTimeFromField(subType_, count, interval)) RaiseSetterRange(Int64ToStr(count));
  SetNativeLargeInt(interval.Value);
}

void TQLXValue::SetAsVariant(const TQLXVariant& v) {
  // An empty variant is treated like a null one: it sets the value to NULL instead of raising an
  // error.
  if (VariantIsEmptyOrNull(v)) {
    SetNull(true);
    return;
  }
  // For these targets a string in the variant stands for its bytes, not for hexadecimal digits as
  // in SetAsString.
  const bool bytesTarget = dataType_ == DT_BYTE || (dataType_ == DT_BLOB && subType_ != ST_CLOB);
  // Intervals come out as their months or milliseconds and go back in the
  // same count; read as the count of the qualifier's field, a round trip
  // would multiply the interval (an hour read as 3,600,000 would come back
  // as 3,600,000 hours).
  if (dataType_ == DT_YEARMONTH_INTERVAL || dataType_ == DT_DAYTIME_INTERVAL) {
    // Stays empty when the variant holds something other than an integer. Control then falls
    // through to the general branches, where a string, for example, is parsed as an interval
    // literal.
    std::optional<Int64> count;
    if (const auto* i16 = std::get_if<Int16>(&v)) count = *i16;
    if (const auto* i32 = std::get_if<Int32>(&v)) count = *i32;
    if (const auto* i64 = std::get_if<Int64>(&v)) count = *i64;
    if (count && dataType_ == DT_DAYTIME_INTERVAL) {
      SetAsDayTimeInterval(DayTimeInterval(*count));
      return;
    }
    if (count) {
      // A month count is stored in 32 bits, so a 64-bit integer from the variant has to be checked
      // before the cast. Milliseconds need no such check.
      if (*count < INTEGER_MIN || *count > INTEGER_MAX) RaiseSetterRange(Int64ToStr(*count));
      SetAsYearMonthInterval(YearMonthInterval(static_cast<Int32>(*count)));
      return;
    }
  }
  if (const auto* bytes = std::get_if<TQLXBytes>(&v)) {
    if (dataType_ != DT_BYTE && dataType_ != DT_BLOB) {
      RaiseConversionError(BytesToHexText(*bytes), false);
    }
    SetAsBytes(*bytes);
  } else if (const auto* b = std::get_if<bool>(&v)) {
    SetAsBoolean(*b);
  } else if (const auto* i16 = std::get_if<Int16>(&v)) {
    SetAsSmallInt(*i16);
  } else if (const auto* i32 = std::get_if<Int32>(&v)) {
    SetAsInteger(*i32);
  } else if (const auto* i64 = std::get_if<Int64>(&v)) {
    SetAsLargeInt(*i64);
  } else if (const auto* d = std::get_if<double>(&v)) {
    // For the date types a plain double is taken as a date-time number, just like the marked
    // TQLXDateTime, and not as a quantity.
    if (dataType_ == DT_DATE || dataType_ == DT_TIME || dataType_ == DT_TIMESTAMP) {
      SetAsDateTime(*d);
    } else {
      SetAsFloat(*d);
    }
  } else if (const auto* currency = std::get_if<TQLXCurrency>(&v)) {
    SetAsDecimal(currency->Value);
  } else if (const auto* dateTime = std::get_if<TQLXDateTime>(&v)) {
    SetAsDateTime(dateTime->Value);
  } else if (const auto* ansi = std::get_if<std::string>(&v)) {
    if (bytesTarget) {
      SetAsBytes(TQLXBytes(ansi->begin(), ansi->end()));
    } else {
      SetAsString(*ansi);
    }
  } else if (const auto* wide = std::get_if<std::u16string>(&v)) {
    if (bytesTarget) {
      TQLXBytes units;
      units.reserve(wide->size() * 2);
      for (const char16_t unit : *wide) {
        // The UTF-16 units are written low byte first, so the bytes do not depend on the machine.
        // The reserve above allows for two bytes per unit.
        units.push_back(static_cast<UInt8>(unit));
        units.push_back(static_cast<UInt8>(unit >> 8));
      }
      SetAsBytes(units);
    } else {
      SetAsWideString(*wide);
    }
  }
}

// Between two types.

void TQLXValue::AssignCharToByte(const TQLXValue& source) {
  // A storage without a string form for bytes keeps nothing of the text: that
  // must not pass as a successful assignment.
  source.GetNativeString(TextB);
  // The old bytes are saved before the store begins, so that they can be put back if the text
  // turns out not to have been kept.
  GetNativeBytes(BytesB);
  StoreNonNull([&] {
    BytesA.clear();
    // The value is emptied first so that the check below sees what SetNativeString really stored.
    // Old bytes that happened to match the text would otherwise look like a successful store.
    SetNativeBytes(BytesA);
    SetNativeString(TextB);
    GetNativeBytes(BytesA);
    // Just the common length is compared, because the storage may hold fewer bytes than the text
    // or more. Storing "AB" passes if the value reads back as 41 42 00 00, but fails if it reads
    // back empty. An empty text has nothing to lose and passes.
    const std::size_t common = std::min(BytesA.size(), TextB.size());
    const bool kept =
        TextB.empty() ||
        (common > 0 && std::equal(TextB.begin(), TextB.begin() + common, BytesA.begin(),
                                  [](char c, UInt8 b) { return static_cast<UInt8>(c) == b; }));
    if (!kept) {
      // Restores the datum by hand, then raises inside StoreNonNull, which puts the NULL flag
      // back.
      SetNativeBytes(BytesB);
      RaiseConversionError(TextB, true);
    }
  });
}

// Branches on the source type, reads its native datum and hands it to the matching setter of this
// value, which holds the rules for the target. It does not test the source for NULL, so that has
// to be settled before the call.
void TQLXValue::AssignConverted(const TQLXValue& source) {
  const bool unicode = characterSet_ == csUnicode || source.CharacterSet() == csUnicode;
  switch (source.DataType()) {
    case DT_CHAR:
      if (dataType_ == DT_BYTE) {
        AssignCharToByte(source);
      } else if (dataType_ == DT_BLOB && subType_ == ST_NONE) {
        source.GetNativeString(TextB);
        StoreNonNull([&] { SetNativeString(TextB); });
      } else if (IsTextValue() && unicode) {
        SetAsWideString(source.GetAsWideString());
      } else {
        source.GetNativeString(TextB);
        SetAsString(TextB);
      }
      return;
    case DT_BYTE:
      // Bytes are taken over as a binary image: a BYTE set on an Integer is read as a
      // little-endian number, and on a CHAR it becomes the characters themselves.
      SetAsBytes(source.GetAsBytes());
      return;
    case DT_BLOB:
      if (dataType_ == DT_CHAR) {
        if (unicode && source.SubType() == ST_CLOB) {
          SetAsWideString(source.GetAsWideString());
        } else {
          // The native string gives the contents of the BLOB as characters. GetAsString would turn
          // a BLOB that is not a CLOB into hexadecimal digits.
          source.GetNativeString(TextB);
          SetAsString(TextB);
        }
      } else if (dataType_ == DT_BYTE) {
        SetAsBytes(source.GetAsBytes());
      } else if (source.SubType() != ST_CLOB) {
        GetAsBlob();  // raises: only a BLOB takes a BLOB's storage
      } else {
        source.GetNativeString(TextB);
        SetAsString(TextB);
      }
      return;
    case DT_BOOLEAN:
      SetAsBoolean(source.GetNativeBoolean());
      return;
    case DT_SMALLINT:
      SetAsSmallInt(source.GetNativeSmallInt());
      return;
    case DT_INTEGER:
      SetAsInteger(source.GetNativeInteger());
      return;
    case DT_BIGINT:
      SetAsLargeInt(source.GetNativeLargeInt());
      return;
    case DT_FLOAT:
      SetAsFloat(source.GetNativeFloat());
      return;
    case DT_DECIMAL:
      SetAsDecimal(source.GetNativeDecimal());
      return;
    case DT_DATE:
      SetAsDate(Date(source.GetNativeInteger()));
      return;
    case DT_TIME:
      SetAsTime(Time(source.GetNativeInteger()));
      return;
    case DT_TIMESTAMP:
      SetAsTimestamp(Timestamp(source.GetNativeLargeInt()));
      return;
    case DT_YEARMONTH_INTERVAL:
      // The qualifier of the source goes along, because a numeric target needs it to know which
      // field to count.
      SetAsYearMonthIntervalOf(YearMonthInterval(source.GetNativeInteger()), source.SubType());
      return;
    case DT_DAYTIME_INTERVAL:
      SetAsDayTimeIntervalOf(source.SubType(), DayTimeInterval(source.GetNativeLargeInt()));
      return;
    default:
      return;
  }
}

// The type of this value decides how the comparison is made: the other value is converted to it,
// and a value that cannot be converted raises an error instead of ordering somewhere. The results
// are negative, zero or positive. Scratch buffers of both kinds are overwritten although the
// method is const.
Int32 TQLXValue::CompareConverted(const TQLXValue& other, const TQLXCompareOptions& options) const {
  switch (dataType_) {
    case DT_CHAR:
    case DT_BLOB:
      if (IsTextValue()) {
        // One Unicode side is enough to compare in UTF-16, since narrowing it could make different
        // characters look the same.
        if (characterSet_ == csUnicode || other.CharacterSet() == csUnicode) {
          GetNativeWideString(WideA);
          WideB = other.GetAsWideString();
          return CompareWideBuffers(options.Collation, WideA.data(), WideTextLength(WideA),
                                    WideB.data(), WideTextLength(WideB), options.PartialLength,
                                    options.IgnoreCase);
        }
        GetNativeString(TextA);
        TextB = other.GetAsString();
        return CompareTexts(options.Collation, TextA, TextB, options.PartialLength,
                            options.IgnoreCase);
      }
      [[fallthrough]];
    case DT_BYTE:
      GetNativeBytes(BytesA);
      BytesB = other.GetAsBytes();
      return CompareByteArrays(BytesA, BytesB);
    case DT_BOOLEAN:
      return CompareOrdered<int>(GetNativeBoolean(), other.GetAsBoolean());
    case DT_SMALLINT:
    case DT_INTEGER:
    case DT_BIGINT: {
      const Int64 number = dataType_ == DT_SMALLINT  ? GetNativeSmallInt()
                           : dataType_ == DT_INTEGER ? GetNativeInteger()
                                                     : GetNativeLargeInt();
      // The integers look at the other type instead of converting it to an integer, which would
      // truncate: 1 would then compare equal to 1.5.
      switch (other.DataType()) {
        case DT_BOOLEAN:
        case DT_SMALLINT:
        case DT_INTEGER:
        case DT_BIGINT:
          return CompareOrdered(number, other.GetAsLargeInt());
        case DT_FLOAT:
          return CompareValueDoubles(static_cast<double>(number), other.GetAsFloat());
        case DT_DECIMAL:
          // Neither side is scaled or rounded: 1 against 1.5 (15000) gives whole 1 and fraction
          // 5000, so the result is -1. Scaling a large BigInt to a Decimal could overflow.
          return CompareIntegerWithDecimal(number, other.GetNativeDecimal());
        case DT_YEARMONTH_INTERVAL:
        case DT_DAYTIME_INTERVAL:
          // The integer counts the interval's single field, as when the
          // interval stands first.
          return -other.CompareConverted(*this, options);
        default:
          RaiseIncomparable(other);
      }
    }
    case DT_FLOAT:
      return CompareValueDoubles(GetNativeFloat(), other.GetAsFloat());
    case DT_DECIMAL:
      // Both sides are compared as amounts scaled by 10,000. A float on the other side is rounded
      // to four decimals first, and a number too large to scale raises a range error.
      return CompareOrdered(GetNativeDecimal(), other.GetAsDecimal());
    case DT_DATE:
      return CompareOrdered(GetNativeInteger(), other.GetAsDate().Value);
    case DT_TIME:
      return CompareOrdered(GetNativeInteger(), other.GetAsTime().Value);
    case DT_TIMESTAMP:
      return CompareOrdered(GetNativeLargeInt(), other.GetAsTimestamp().Value);
    case DT_YEARMONTH_INTERVAL:
      // The other value is read under this interval's qualifier, so a plain number counts the same
      // field: against an IQ_YEAR interval of 24 months, the number 2 compares equal.
      return CompareOrdered(GetNativeInteger(), other.GetAsYearMonthIntervalOf(subType_).Value);
    case DT_DAYTIME_INTERVAL:
      return CompareOrdered(GetNativeLargeInt(), other.GetAsDayTimeIntervalOf(subType_).Value);
    default:
      RaiseIncomparable(other);
  }
}

}  // namespace qlx
