// TQLXValue: descriptor, NULL protocol, errors, assignment and comparison of
// one type, the stream form and the record-buffer exchange.
#include "qlxvalue.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "qlxcommon.h"
#include "qlxenv.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxliteral.h"
#include "qlxmath.h"
#include "qlxstring.h"

namespace qlx {

namespace {

// Copies bytes instead of casting the pointer, because a field in a record buffer may lie at an
// address not aligned for T. The bytes keep the machine's own order.
template <typename T>
void PutValue(UInt8* out, T value) {
  std::memcpy(out, &value, sizeof(T));
}

// Counterpart of PutValue, with the same freedom from alignment.
template <typename T>
T GetValue(const UInt8* in) {
  T value;
  std::memcpy(&value, in, sizeof(T));
  return value;
}

}  // namespace

TQLXValue::TQLXValue(TQLXCharacterSet characterSet) : characterSet_(characterSet) {}

TQLXValue::~TQLXValue() = default;

// Stores the code only; subtype, scale, collation and data are not adjusted to it here.
void TQLXValue::SetDataType(Int32 value) {
  dataType_ = value;
}

void TQLXValue::SetSubType(Int32 value) {
  subType_ = value;
}

void TQLXValue::SetScale(Int32 value) {
  scale_ = value;
}

void TQLXValue::SetCollation(Int32 value) {
  collation_ = value;
  // The flags are stripped from a copy, so collation_ keeps them for comparisons while the code
  // page is looked up from the bare locale. The stream routines pass this code page along with
  // text.
  Int32 locale = value;
  ClearCollationFlags(locale);
  codePage_ = GetLocaleCodePage(locale);
}

// Making a value NULL also empties its data, so no old content stays behind the flag. The flag is
// written last, so the value ends up NULL whatever the setters called by ClearData do to it.
// Clearing the flag does not touch the data.
void TQLXValue::SetNull(bool value) {
  if (GetNullFlag() == value) return;
  if (value) ClearData();
  SetNullFlag(value);
}

// Errors.

void TQLXValue::RaiseValueError(std::string_view kind, std::string_view identifier,
                                std::string_view detail) {
  // Every error helper below ends here, and this throws unconditionally, so code after a Raise
  // call does not run.
  throw EQLXException(
      ecValue, FormatText("An error occurred with the %s %s (%s)", {kind, identifier, detail}));
}

// The detail texts name the value only when withValue is set; otherwise valueText is ignored here.
std::string TQLXValue::TruncationErrorDetail(const std::string& valueText, bool withValue) {
  if (!withValue) return "The value would result in truncation";
  return FormatText("The value %s would result in truncation", {valueText});
}

std::string TQLXValue::RangeErrorDetail(const std::string& valueText, bool withValue,
                                        TQLXTypeCode rangeType, TQLXSubTypeCode rangeSubType) {
  const std::string typeName = DataTypeName(rangeType, rangeSubType);
  if (!withValue) {
    return FormatText("The value is out of the range of permissible values for the %s type",
                      {typeName});
  }
  return FormatText("The value %s is out of the range of permissible values for the %s type",
                    {valueText, typeName});
}

std::string TQLXValue::ConversionErrorDetail(const std::string& valueText, bool withValue) {
  if (!withValue) return "A conversion error occurred with the value";
  return FormatText("A conversion error occurred with the value %s", {valueText});
}

// Runs while another error is being built. If the value cannot be turned into text, the empty
// string stands in for it, so the first error is reported and not the failed conversion.
std::string TQLXValue::ErrorValueText() const {
  try {
    return GetAsString();
  } catch (const EQLXException&) {
    return std::string();
  }
}

void TQLXValue::RaiseTruncationError(const std::string& valueText, bool withValue) const {
  // With withValue set, the identifier is this value's current text and the detail names
  // valueText, the text that did not fit. Without it, valueText becomes the identifier and the
  // detail names no value. RaiseRangeError works the same way.
  RaiseValueError("value", withValue ? ErrorValueText() : valueText,
                  TruncationErrorDetail(valueText, withValue));
}

void TQLXValue::RaiseRangeError(const std::string& valueText, bool withValue,
                                TQLXTypeCode rangeType, TQLXSubTypeCode rangeSubType) const {
  RaiseValueError("value", withValue ? ErrorValueText() : valueText,
                  RangeErrorDetail(valueText, withValue, rangeType, rangeSubType));
}

void TQLXValue::RaiseConversionError(const std::string& valueText, bool withValue) const {
  // Unlike the truncation and range errors, this uses valueText as the identifier in both cases
  // and does not read the current value.
  RaiseValueError("value", valueText, ConversionErrorDetail(valueText, withValue));
}

void TQLXValue::RaiseIncomparable(const TQLXValue& other) const {
  // Kinds without an order between them: answering "equal" would let every
  // row match a key of the wrong kind.
  RaiseValueError("value", ErrorValueText(),
                  FormatText("A %s value cannot be compared with a %s value",
                             {DataTypeName(dataType_, subType_),
                              DataTypeName(other.DataType(), other.SubType())}));
}

// Life cycle.

Int64 TQLXValue::GetMemorySize() const {
  // Counts the reserved capacity of the text buffers, not the length in use, so a value that once
  // held long text can still report a large size.
  return static_cast<Int64>(sizeof(TQLXValue)) + static_cast<Int64>(TextA.capacity()) +
         static_cast<Int64>(TextB.capacity());
}

// Resets through the native setters to empty or zero, choosing by data type. SetNull relies on
// this, so a new data type needs a case here.
void TQLXValue::ClearData() {
  switch (dataType_) {
    case DT_CHAR:
      SetNativeString(std::string_view());
      break;
    case DT_BYTE:
      // BytesA is a scratch buffer shared by several methods, so it is emptied before it is passed
      // on as the empty value.
      BytesA.clear();
      SetNativeBytes(BytesA);
      break;
    case DT_BLOB:
      if (subType_ == ST_CLOB) {
        SetNativeString(std::string_view());
      } else {
        BytesA.clear();
        SetNativeBytes(BytesA);
      }
      break;
    case DT_BOOLEAN:
      SetNativeBoolean(false);
      break;
    case DT_SMALLINT:
      SetNativeSmallInt(0);
      break;
    case DT_INTEGER:
    case DT_DATE:
    case DT_TIME:
    case DT_YEARMONTH_INTERVAL:
      SetNativeInteger(0);
      break;
    case DT_BIGINT:
    case DT_TIMESTAMP:
    case DT_DAYTIME_INTERVAL:
      SetNativeLargeInt(0);
      break;
    case DT_FLOAT:
      SetNativeFloat(0.0);
      break;
    case DT_DECIMAL:
      SetNativeDecimal(0);
      break;
    default:
      break;
  }
}

// Assignment of one type.

void TQLXValue::Assign(const TQLXValue& source) {
  // NULL is handled before the types are compared, so a NULL of any type can be assigned without a
  // conversion.
  if (source.GetNullFlag()) {
    SetNull(true);
    return;
  }
  // The BLOB branch below empties the target before writing, which would destroy the data if
  // source and target were the same object.
  if (&source == this) return;
  // A failing conversion leaves this value as it was, NULL included.
  if (dataType_ != source.DataType()) {
    AssignConverted(source);
    return;
  }
  // The data types match here, but subtype, character set and scale may still differ. The branches
  // follow this value's own settings, not those of the source.
  StoreNonNull([&] {
    switch (dataType_) {
      case DT_BYTE:
        source.GetNativeBytes(BytesA);
        SetNativeBytes(BytesA);
        break;
      case DT_BLOB:
        if (subType_ != ST_CLOB) {
          Int32 count = 0;
          const UInt8* bytes = source.GetNativeBytesBuffer(count);
          TQLXMemoryStream& blob = GetNativeBlob();
          // Size and position both go back to 0, so the write replaces the old content instead of
          // adding to it. The bytes come straight from the source's buffer, without an
          // intermediate copy.
          blob.SetSize(0);
          blob.SetPosition(0);
          blob.Write(bytes, count);
          break;
        }
        // A CLOB is text, so it takes the path that converts between character sets.
        [[fallthrough]];
      case DT_CHAR:
        // Unicode targets copy UTF-16, so nothing outside the code page is lost.
        if (characterSet_ == csUnicode) {
          source.GetNativeWideString(WideA);
          SetNativeWideString(WideA);
        } else {
          source.GetNativeString(TextA);
          SetNativeString(TextA);
        }
        break;
      case DT_BOOLEAN:
        SetNativeBoolean(source.GetNativeBoolean());
        break;
      case DT_SMALLINT:
        SetNativeSmallInt(source.GetNativeSmallInt());
        break;
      case DT_INTEGER:
      case DT_DATE:
      case DT_TIME:
      case DT_YEARMONTH_INTERVAL:
        SetNativeInteger(source.GetNativeInteger());
        break;
      case DT_BIGINT:
      case DT_TIMESTAMP:
      case DT_DAYTIME_INTERVAL:
        SetNativeLargeInt(source.GetNativeLargeInt());
        break;
      case DT_FLOAT:
        SetNativeFloat(source.GetNativeFloat());
        break;
      case DT_DECIMAL:
        // Decimals arriving from another value, a stream or a record buffer all go through
        // SetAsDecimal, not the plain native setter.
        SetAsDecimal(source.GetNativeDecimal());
        break;
      default:
        break;
    }
  });
}

// Comparison of one type.

Int32 TQLXValue::Compare(const TQLXValue& other, const TQLXCompareOptions& options) const {
  // Two NULLs compare as equal and a NULL comes before any other value, so values can be sorted
  // without a special case. The contents are not read when either side is NULL.
  const bool thisNull = GetNullFlag();
  const bool otherNull = other.GetNullFlag();
  if (thisNull || otherNull) return thisNull == otherNull ? 0 : (thisNull ? -1 : 1);
  if (dataType_ != other.dataType_) return CompareConverted(other, options);
  return CompareSameType(other, options);
}

// Expects both values to be non-NULL and of the same data type, which Compare has checked. The
// result is negative, zero or positive in the usual way.
Int32 TQLXValue::CompareSameType(const TQLXValue& other, const TQLXCompareOptions& options) const {
  switch (dataType_) {
    case DT_BLOB:
      if (subType_ != ST_CLOB) {
        Int32 aCount = 0, bCount = 0;
        // Plain BLOBs compare as raw bytes; collation, partial length and case options play no
        // part. This value's subtype alone decides between bytes and text.
        const UInt8* a = GetNativeBytesBuffer(aCount);
        const UInt8* b = other.GetNativeBytesBuffer(bCount);
        return CompareBuffers(a, aCount, b, bCount);
      }
      [[fallthrough]];
    case DT_CHAR: {
      const TQLXCharacterSet otherSet = other.CharacterSet();
      // When both sides use the same character set, their buffers are compared in place, with no
      // conversion or copy.
      if (characterSet_ == csAnsi && otherSet == csAnsi) {
        Int32 aCount = 0, bCount = 0;
        const char* a = GetNativeStringBuffer(aCount);
        const char* b = other.GetNativeStringBuffer(bCount);
        return CompareAnsiBuffers(options.Collation, a, aCount, b, bCount, options.PartialLength,
                                  options.IgnoreCase);
      }
      if (characterSet_ == csUnicode && otherSet == csUnicode) {
        Int32 aCount = 0, bCount = 0;
        const char16_t* a = GetNativeWideBuffer(aCount);
        const char16_t* b = other.GetNativeWideBuffer(bCount);
        return CompareWideBuffers(options.Collation, a, aCount, b, bCount, options.PartialLength,
                                  options.IgnoreCase);
      }
      // An unknown character set on either side gives 0, as an unknown data type does in the
      // default case.
      if ((characterSet_ != csAnsi && characterSet_ != csUnicode) ||
          (otherSet != csAnsi && otherSet != csUnicode)) {
        return 0;
      }
      // One of each: the ANSI side is widened under its own code page.
      GetNativeWideString(WideA);
      // Both texts go into scratch buffers of this object, even though the method is const. Two
      // threads must therefore not compare through the same value at once. Separate buffers are
      // needed because both texts are in use during the comparison.
      other.GetNativeWideString(WideB);
      return CompareWideBuffers(options.Collation, WideA.data(), WideTextLength(WideA),
                                WideB.data(), WideTextLength(WideB), options.PartialLength,
                                options.IgnoreCase);
    }
    case DT_BYTE: {
      Int32 aCount = 0, bCount = 0;
      const UInt8* a = GetNativeBytesBuffer(aCount);
      const UInt8* b = other.GetNativeBytesBuffer(bCount);
      return CompareBuffers(a, aCount, b, bCount);
    }
    case DT_BOOLEAN:
      // The int argument turns both booleans into 0 and 1, so false sorts before true.
      return CompareOrderedValues<int>(GetNativeBoolean(), other.GetNativeBoolean());
    case DT_SMALLINT:
      return CompareOrderedValues(GetNativeSmallInt(), other.GetNativeSmallInt());
    case DT_INTEGER:
    case DT_DATE:
    case DT_TIME:
    case DT_YEARMONTH_INTERVAL:
      // Dates, times and year-month intervals are stored as counts of days, milliseconds and
      // months, so integer order is also their natural order.
      return CompareOrderedValues(GetNativeInteger(), other.GetNativeInteger());
    case DT_BIGINT:
    case DT_TIMESTAMP:
    case DT_DAYTIME_INTERVAL:
      return CompareOrderedValues(GetNativeLargeInt(), other.GetNativeLargeInt());
    case DT_FLOAT:
      return CompareValueDoubles(GetNativeFloat(), other.GetNativeFloat());
    case DT_DECIMAL:
      // Both sides are scaled by 10,000 whatever their declared scale, so the raw integers compare
      // directly: 1.5 is 15000 and 1.25 is 12500.
      return CompareOrderedValues(GetNativeDecimal(), other.GetNativeDecimal());
    default:
      return 0;
  }
}

// Stream form.

void TQLXValue::SaveToStream(TQLXMemoryStream& stream) const {
  // The NULL flag comes first and nothing follows it for a NULL. Data type, subtype and character
  // set are not written, so the value that loads this must already be set up the same way.
  const bool isNull = IsNull();
  stream.WriteBoolean(isNull);
  if (isNull) return;
  switch (dataType_) {
    case DT_CHAR: {
      Int32 count = 0;
      if (characterSet_ == csUnicode) {
        const char16_t* text = GetNativeWideBuffer(count);
        stream.WriteWideString(std::u16string_view(text, count), 0, codePage_, false);
      } else {
        const char* text = GetNativeStringBuffer(count);
        stream.WriteString(std::string_view(text, count), 0, codePage_, false);
      }
      break;
    }
    case DT_BYTE:
    case DT_BLOB: {
      // Byte: the count and the bytes; BLOB and CLOB: the storage size and
      // the storage bytes. The two forms are the same bytes.
      Int32 count = 0;
      const UInt8* bytes = GetNativeBytesBuffer(count);
      // The count is written even when it is 0, because the reader expects it; the bytes follow
      // only when there are some.
      stream.WriteInteger(count);
      if (count > 0) stream.Write(bytes, count);
      break;
    }
    case DT_BOOLEAN:
      stream.WriteBoolean(GetNativeBoolean());
      break;
    case DT_SMALLINT:
      stream.WriteSmallInt(GetNativeSmallInt());
      break;
    case DT_INTEGER:
    case DT_DATE:
    case DT_TIME:
    case DT_YEARMONTH_INTERVAL:
      stream.WriteInteger(GetNativeInteger());
      break;
    case DT_BIGINT:
    case DT_TIMESTAMP:
    case DT_DAYTIME_INTERVAL:
      stream.WriteInt64(GetNativeLargeInt());
      break;
    case DT_FLOAT:
      stream.WriteDouble(GetNativeFloat());
      break;
    case DT_DECIMAL:
      stream.WriteCurrency(GetNativeDecimal());
      break;
    default:
      break;
  }
}

void TQLXValue::LoadFromStream(TQLXMemoryStream& stream) {
  // Reads in exactly the order SaveToStream writes. A branch changed in one method has to change
  // in the other, or everything after it in the stream is misread.
  const bool isNull = stream.ReadBoolean();
  SetNull(isNull);
  if (isNull) return;
  switch (dataType_) {
    case DT_CHAR:
      if (characterSet_ == csUnicode) {
        stream.ReadWideString(WideA, false, codePage_);
        SetNativeWideString(WideA);
      } else {
        stream.ReadString(TextA, false, codePage_);
        SetNativeString(TextA);
      }
      break;
    case DT_BYTE:
      stream.ReadBytes(BytesA, false);
      SetNativeBytes(BytesA);
      break;
    case DT_BLOB: {
      // Taken before the length is read, so the error below points at the length field itself and
      // not at the data behind it.
      const Int64 sizePosition = stream.GetPosition();
      const Int32 size = stream.ReadInteger();
      // Nothing follows an empty BLOB, so the setter gets no stream to read from.
      if (size <= 0) {
        SetNativeBlob(nullptr, size);
        break;
      }
      // Checked before the setter sees the length: a length of 500 with 20 bytes left raises the
      // file error instead of reading past the end.
      if (size > stream.GetRemaining()) {
        throw EQLXException(
            ecFile,
            FormatText("File manager error (%s)",
                       {FormatText("Invalid length %s at stream position %s with %s bytes left",
                                   {Int32ToStr(size), Int64ToStr(sizePosition),
                                    Int32ToStr(stream.GetRemaining())})}));
      }
      // The stream now stands on the first data byte, right after the length.
      SetNativeBlob(&stream, size);
      break;
    }
    case DT_BOOLEAN:
      SetNativeBoolean(stream.ReadBoolean());
      break;
    case DT_SMALLINT:
      SetNativeSmallInt(stream.ReadSmallInt());
      break;
    case DT_INTEGER:
    case DT_DATE:
    case DT_TIME:
    case DT_YEARMONTH_INTERVAL:
      SetNativeInteger(stream.ReadInteger());
      break;
    case DT_BIGINT:
    case DT_TIMESTAMP:
    case DT_DAYTIME_INTERVAL:
      SetNativeLargeInt(stream.ReadInt64());
      break;
    case DT_FLOAT:
      SetNativeFloat(stream.ReadDouble());
      break;
    case DT_DECIMAL:
      SetAsDecimal(stream.ReadCurrency());
      break;
    default:
      break;
  }
}

// Record-buffer exchange.

bool TQLXValue::GetFieldData(void* buffer, bool native) const {
  // False means NULL, and the buffer is then left untouched, so the caller must look at the result
  // before using it. A null buffer only asks whether there is a value.
  if (IsNull()) return false;
  if (buffer == nullptr) return true;
  UInt8* out = static_cast<UInt8*>(buffer);
  switch (dataType_) {
    case DT_CHAR: {
      Int32 count = 0;
      if (characterSet_ == csUnicode) {
        const char16_t* text = GetNativeWideBuffer(count);
        // The count is in 16-bit units, so the byte offset is doubled. Two characters take 4 bytes
        // plus a 2-byte terminator, 6 in all; the caller's buffer must have room for the
        // terminator, as FieldDataSize allows.
        if (count > 0) std::memcpy(out, text, static_cast<std::size_t>(count) * 2);
        PutValue<char16_t>(out + static_cast<std::size_t>(count) * 2, 0);
      } else {
        const char* text = GetNativeStringBuffer(count);
        if (count > 0) std::memcpy(out, text, static_cast<std::size_t>(count));
        out[count] = 0;
      }
      break;
    }
    case DT_BYTE: {
      Int32 count = 0;
      const UInt8* bytes = GetNativeBytesBuffer(count);
      if (subType_ == ST_NONE) {
        // The count is always written, so an empty value never leaves a stale
        // count from an earlier record in the buffer.
        const Int32 written = count < 0 ? 0 : (count > 0xFFFF ? 0xFFFF : count);
        // The count field has 16 bits, so the count is capped at 65,535. Without the cap, 70,000
        // would be stored as 4,464.
        PutValue<UInt16>(out, static_cast<UInt16>(written));
        if (written > 0) std::memcpy(out + 2, bytes, static_cast<std::size_t>(written));
      } else {
        // Fixed kinds have no count; they fill the declared length and pad with zeros. Three bytes
        // in a Byte(8) are followed by five zeros, which also overwrite what an earlier record
        // left there. Bytes beyond the declared length are dropped.
        const Int32 length = GetLength();
        const Int32 written = count < length ? count : length;
        if (written > 0) std::memcpy(out, bytes, static_cast<std::size_t>(written));
        if (length > written) {
          std::memset(out + (written > 0 ? written : 0), 0,
                      static_cast<std::size_t>(length - (written > 0 ? written : 0)));
        }
      }
      break;
    }
    case DT_BOOLEAN:
      // The native form is a 16-bit boolean with every bit set for true; the other form is a
      // single byte, 0 or 1.
      if (native) {
        PutValue<UInt16>(out, GetNativeBoolean() ? 0xFFFF : 0);
      } else {
        out[0] = GetNativeBoolean() ? 1 : 0;
      }
      break;
    case DT_SMALLINT:
      PutValue<Int16>(out, GetNativeSmallInt());
      break;
    case DT_INTEGER:
    case DT_DATE:
    case DT_TIME:
    case DT_YEARMONTH_INTERVAL:
      PutValue<Int32>(out, GetNativeInteger());
      break;
    case DT_BIGINT:
    case DT_DAYTIME_INTERVAL:
      PutValue<Int64>(out, GetNativeLargeInt());
      break;
    case DT_FLOAT:
      PutValue<double>(out, GetNativeFloat());
      break;
    case DT_DECIMAL:
      if (native) {
        // The native form is rounded to this value's scale: 1.2345 with scale 2 goes out as 1.23.
        // The other form passes the full four places as an integer.
        TQLXBcd bcd;
        CurrToBCD(GetNativeDecimal(), bcd, scale_);
        WriteBcdRecord(bcd, out);
      } else {
        PutValue<Int64>(out, GetNativeDecimal());
      }
      break;
    case DT_TIMESTAMP:
      if (native) {
        // A double holds integers exactly up to 2^53, about 9.0e15. A timestamp in the year 9999
        // is about 3.2e14 milliseconds, so it fits without loss.
        PutValue<double>(out, static_cast<double>(GetNativeLargeInt()));
      } else {
        PutValue<Int64>(out, GetNativeLargeInt());
      }
      break;
    // A BLOB ends up here: nothing is written, yet the result is true. This agrees with
    // FieldDataSize, which gives 0 for it.
    default:
      break;
  }
  return true;
}

void TQLXValue::SetFieldData(const void* buffer, bool native) {
  // A null pointer is how a caller sets NULL. Otherwise the buffer must have the layout that
  // GetFieldData writes for the same type and the same native flag.
  if (buffer == nullptr) {
    SetNull(true);
    return;
  }
  const UInt8* in = static_cast<const UInt8*>(buffer);
  StoreNonNull([&] {
    switch (dataType_) {
      case DT_CHAR:
        if (characterSet_ == csUnicode) {
          WideA.clear();
          // Reads up to the zero unit with no other limit, so the caller must supply the
          // terminator. Units are copied out one by one because the buffer need not be aligned for
          // them.
          for (const UInt8* p = in;; p += 2) {
            const char16_t unit = GetValue<char16_t>(p);
            if (unit == 0) break;
            WideA.push_back(unit);
          }
          SetNativeWideString(WideA);
        } else {
          // The view is measured up to the first zero byte, so text with a zero inside is cut
          // there.
          SetNativeAnsiString(std::string_view(reinterpret_cast<const char*>(in)));
        }
        break;
      case DT_BYTE:
        if (subType_ == ST_NONE) {
          // The count comes from the buffer, which must hold that many bytes after the two-byte
          // prefix.
          const UInt16 count = GetValue<UInt16>(in);
          BytesA.assign(in + 2, in + 2 + count);
        } else {
          const Int32 length = GetLength();
          // Takes the whole declared length, so padding becomes part of the value: three bytes
          // written to a Byte(8) field come back as eight. A negative length counts as 0.
          BytesA.assign(in, in + (length > 0 ? length : 0));
        }
        SetNativeBytes(BytesA);
        break;
      case DT_BOOLEAN:
        // Any nonzero content counts as true, not just the patterns GetFieldData writes.
        SetNativeBoolean(native ? GetValue<UInt16>(in) != 0 : in[0] != 0);
        break;
      case DT_SMALLINT:
        SetNativeSmallInt(GetValue<Int16>(in));
        break;
      case DT_INTEGER:
      case DT_DATE:
      case DT_TIME:
      case DT_YEARMONTH_INTERVAL:
        SetNativeInteger(GetValue<Int32>(in));
        break;
      case DT_BIGINT:
      case DT_DAYTIME_INTERVAL:
        SetNativeLargeInt(GetValue<Int64>(in));
        break;
      case DT_FLOAT:
        SetNativeFloat(GetValue<double>(in));
        break;
      case DT_DECIMAL: {
        Int64 value = 0;
        if (native) {
          TQLXBcd bcd;
          ReadBcdRecord(in, bcd);
          // A malformed record or a number too large for the type is reported as a conversion
          // error, before anything is stored.
          if (!BCDToCurr(bcd, value)) RaiseConversionError(std::string(), true);
        } else {
          value = GetValue<Int64>(in);
        }
        SetAsDecimal(value);
        break;
      }
      case DT_TIMESTAMP:
        if (native) {
          const double ms = GetValue<double>(in);
          Int64 value = 0;
          // Casting a double outside the Int64 range is undefined in C++, so the checked
          // conversion goes first and its failure becomes a range error.
          if (!TryTruncateFloatToInt64(ms, value)) {
            RaiseRangeError(DoubleToLiteral(ms), true, dataType_, subType_);
          }
          SetNativeLargeInt(value);
        } else {
          SetNativeLargeInt(GetValue<Int64>(in));
        }
        break;
      default:
        break;
    }
  });
}

// Gives the buffer size that GetFieldData needs and must change together with it. A Unicode
// CHAR(20) takes 2 * 20 + 2 = 42 bytes, and a VarByte(10) takes 2 + 10 = 12.
Int32 FieldDataSize(TQLXCharacterSet characterSet, TQLXTypeCode dataType, TQLXSubTypeCode subType,
                    Int32 length, bool native) {
  switch (dataType) {
    case DT_CHAR:
      return characterSet == csUnicode ? 2 * length + 2 : length + 1;
    case DT_BYTE:
      return subType == ST_NONE ? 2 + length : length;
    case DT_BLOB:
      return 0;
    case DT_BOOLEAN:
      return native ? 2 : 1;
    case DT_DECIMAL:
      return native ? BCD_RECORD_SIZE : 8;
    default:
      return DataTypeStorageSize(characterSet, dataType, length);
  }
}

// The decimal record.

void CurrToBCD(Int64 value, TQLXBcd& bcd, Int32 places) {
  // Places outside 0 to 4 are clamped rather than refused, since the value has no more than four
  // decimals to give.
  if (places < 0) places = 0;
  if (places > DECIMAL_MAX_SCALE) places = DECIMAL_MAX_SCALE;
  // Negating as unsigned also works for the lowest Int64, whose magnitude 2^63 does not fit in a
  // signed 64-bit integer.
  UInt64 magnitude = value < 0 ? 0 - static_cast<UInt64>(value) : static_cast<UInt64>(value);
  UInt64 unit = 1;
  // The unit is what one step of the last kept place is worth in the scaled value. For 2 places it
  // is 100, so -1.005, held as -10050, becomes (10050 + 50) / 100 = 101, that is -1.01.
  for (Int32 i = places; i < DECIMAL_MAX_SCALE; ++i) unit *= 10;
  // Half away from zero; the magnitude is at most 2^63, so this cannot wrap.
  UInt64 digits = (magnitude + unit / 2) / unit;
  bcd = TQLXBcd();
  bcd.Precision = BCD_PRECISION;
  bcd.Places = static_cast<UInt8>(places);
  // A negative value that rounds away to nothing loses its sign, so there is no minus zero:
  // -0.0004 with 2 places gives plain 0.
  bcd.Sign = value < 0 && digits != 0;
  // Fills from the last digit backwards, two digits a byte, with even positions in the high half.
  // The loop stops when no digits are left; the fresh record above already has zeros in front.
  for (Int32 i = BCD_PRECISION - 1; i >= 0 && digits != 0; --i) {
    const UInt8 digit = static_cast<UInt8>(digits % 10);
    digits /= 10;
    bcd.Digits[i / 2] |= static_cast<UInt8>(i % 2 == 0 ? digit << 4 : digit);
  }
}

bool BCDToCurr(const TQLXBcd& bcd, Int64& value) {
  value = 0;
  const Int32 precision = bcd.Precision;
  const Int32 places = bcd.Places;
  // More places than digits would make the integer part negative in length, so such a record is
  // refused along with a precision out of range. The value stays 0 after any refusal.
  if (precision < 1 || precision > BCD_PRECISION || places > precision) return false;
  // This is 2^63, one more than the largest Int64, because a negative number may reach that
  // magnitude.
  constexpr UInt64 kLimit = static_cast<UInt64>(std::numeric_limits<Int64>::max()) + 1;
  const Int32 integerDigits = precision - places;
  UInt64 acc = 0;
  Int32 roundDigit = 0;
  for (Int32 i = 0; i < precision; ++i) {
    const Int32 digit = i % 2 == 0 ? bcd.Digits[i / 2] >> 4 : bcd.Digits[i / 2] & 0x0F;
    // Half a byte can hold up to 15, but only 0 to 9 are decimal digits.
    if (digit > 9) return false;
    const Int32 fractionIndex = i - integerDigits;  // negative in the integer part
    // Integer digits and the first four decimals are collected, the fifth decimal decides the
    // rounding, and later ones are only checked for being digits.
    if (fractionIndex < DECIMAL_MAX_SCALE) {
      // Tests before multiplying, so acc * 10 + digit cannot pass the limit or wrap.
      if (acc > (kLimit - static_cast<UInt64>(digit)) / 10) return false;
      acc = acc * 10 + static_cast<UInt64>(digit);
    } else if (fractionIndex == DECIMAL_MAX_SCALE) {
      roundDigit = digit;
    }
  }
  // Fills up to four decimals when the record has fewer: 12.5 with one place has collected 125 and
  // becomes 125000.
  for (Int32 i = places; i < DECIMAL_MAX_SCALE; ++i) {
    if (acc > kLimit / 10) return false;
    acc *= 10;
  }
  // The sign is applied afterwards, so this rounds half away from zero: 0.12345 gives 1235 and
  // -0.12345 gives -1235.
  if (roundDigit >= 5) ++acc;
  // Checked again because rounding may have added one. Exactly 2^63 is accepted for a negative
  // number only.
  if (acc > kLimit || (!bcd.Sign && acc == kLimit)) return false;
  // The subtraction is done unsigned, so a magnitude of 2^63 turns into the lowest Int64 without
  // signed overflow.
  value = bcd.Sign ? static_cast<Int64>(0 - acc) : static_cast<Int64>(acc);
  return true;
}

void WriteBcdRecord(const TQLXBcd& bcd, void* buffer) {
  UInt8* out = static_cast<UInt8*>(buffer);
  // The record is one byte of precision, one byte with the places in the low six bits and the sign
  // in the top bit, then the packed digits. A negative number with 2 places has 0x82 in the second
  // byte.
  out[0] = bcd.Precision;
  out[1] = static_cast<UInt8>((bcd.Places & 0x3F) | (bcd.Sign ? 0x80 : 0));
  std::memcpy(out + 2, bcd.Digits, sizeof(bcd.Digits));
}

void ReadBcdRecord(const void* buffer, TQLXBcd& bcd) {
  const UInt8* in = static_cast<const UInt8*>(buffer);
  // Only unpacks the fields and checks nothing; BCDToCurr does the checking when it converts the
  // result. Bit 0x40 of the second byte is ignored.
  bcd.Precision = in[0];
  bcd.Places = static_cast<UInt8>(in[1] & 0x3F);
  bcd.Sign = (in[1] & 0x80) != 0;
  std::memcpy(bcd.Digits, in + 2, sizeof(bcd.Digits));
}

}  // namespace qlx
