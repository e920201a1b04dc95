// TQLXValue: the engine's typed value cell. One datum of one data type (see
// qlxtype.h) or NULL; every row field, key, parameter, variable, constant and
// intermediate result is one. The class fixes the descriptor, the NULL
// protocol, the error messages, assignment, comparison, the binary stream form,
// the exchange with dataset record buffers and the conversions between types;
// the storage of the datum is left to subclasses through the native virtual
// operations, which are the only way to the stored datum.
//
// Text is kept in the native form of the value's character set: an ANSI value
// holds code-page bytes (CodePage), a Unicode value UTF-16 units. Unicode
// values copy, stream, compare (also against other types) and expose their
// text on UTF-16 (GetAsWideString, GetNativeWideBuffer), so no character
// outside the code page is lost on those paths.
//
// Construction: a value is created untyped (type 0) with its character set and
// typed through the setters in the order SetDataType, SetSubType, SetLength,
// SetScale, SetCollation. The base constructor reads no virtual answer; a
// subclass whose set-up depends on a virtual answer of a further subclass does
// that set-up in a separate initialisation step after construction.
//
// Failures: EQLXException 1011 "An error occurred with the %s %s (%s)" through
// RaiseTruncationError, RaiseRangeError and RaiseConversionError. A converting
// setter that fails leaves the value exactly as it was (a NULL value stays
// NULL, a non-NULL one keeps its datum).
//
// Ordering: NULL sorts before every value; a Float NaN sorts after every
// number and equals itself, so Compare is a strict weak order for sorts and
// indexes.
//
// Thread safety: none. A value belongs to one session's thread; even const
// operations use the scratch fields.
#pragma once

#include <cmath>
#include <string>
#include <string_view>

#include "qlxdatetime.h"
#include "qlxerrorcodes.h"
#include "qlxstream.h"
#include "qlxtype.h"
#include "qlxtypes.h"
#include "qlxvariant.h"

namespace qlx {

// The text-comparison arguments of Compare and CompareConverted. They matter
// only for text; other types ignore them. Value lists pass each value's own
// collation. A PartialLength above 0 compares that many leading characters of
// each text; 0 compares whole texts with trailing blanks ignored; IgnoreCase
// forces case-insensitive comparison whatever the collation says.
struct TQLXCompareOptions {
  Int32 PartialLength = 0;
  bool IgnoreCase = false;
  Int32 Collation = 0;
};

// The decimal record of the native field-data form of a Decimal: Precision
// packed decimal digits (at most BCD_PRECISION), two per byte, high nibble
// first, starting at Digits[0]; the last Places of them are the fraction. Sign
// is true for a negative value. GetFieldData writes it as BCD_RECORD_SIZE bytes: byte 0 the
// precision (32), byte 1 the places in bits 0-5 and the sign in bit 7, bytes
// 2-17 the digits.
constexpr Int32 BCD_PRECISION = 32;
constexpr Int32 BCD_RECORD_SIZE = 18;
struct TQLXBcd {
  UInt8 Precision = BCD_PRECISION;
  UInt8 Places = 0;
  bool Sign = false;
  UInt8 Digits[BCD_PRECISION / 2] = {};
};
// A decimal (value times 10,000) as a record of `places` fraction digits
// (0 to 4), rounded half away from zero to those places.
void CurrToBCD(Int64 value, TQLXBcd& bcd, Int32 places);
// False when the record is malformed (precision 0 or above 32, places above
// the precision, a digit nibble above 9) or its value does not fit a decimal.
bool BCDToCurr(const TQLXBcd& bcd, Int64& value);
void WriteBcdRecord(const TQLXBcd& bcd, void* buffer);
void ReadBcdRecord(const void* buffer, TQLXBcd& bcd);

// Native field-data form: the layout GetFieldData writes and SetFieldData
// reads in a dataset record buffer, one per data type; numbers in host byte
// order; "Native" selects the dataset framework's own forms.
//
// | type                         | layout                                           | bytes |
// |------------------------------|--------------------------------------------------|----------------|
// | Char, ANSI value             | the characters, then one zero byte               | length + 1 |
// | Char, Unicode value          | the UTF-16 units, then one zero unit             | 2 * length +
// 2 | | Byte, subtype 0              | 16-bit unsigned count, then the bytes            | 2 +
// length     | | Byte, subtype 130/140        | exactly GetLength bytes, zero-padded             |
// length         | | BLOB, CLOB                   | nothing (BLOB fields use BLOB streams) | 0 | |
// Boolean                      | Native: UInt16 0xFFFF / 0; else UInt8 1 / 0      | 2 / 1 | |
// SmallInt                     | Int16                                            | 2 | | Integer,
// Date, Time, yr-mon  | Int32 (day number, milliseconds, months)         | 4              | |
// BigInt, day-time interval    | Int64 (milliseconds for the interval)            | 8 | | Float |
// double                                           | 8              | | Decimal | Native: TQLXBcd
// record (precision 32, Scale      | 18 / 8         | |                              | places);
// else Int64 value times 10,000           |                | | Timestamp                    |
// Native: the millisecond count as a double;       | 8              | | | else Int64 milliseconds
// |                |
//
// A NULL value writes nothing. SetFieldData reads the same layouts: Char up to
// the zero terminator, a variable Byte by its count, a fixed Byte as GetLength
// bytes, a Native Boolean non-zero as true, a Native Timestamp truncated toward
// zero; every Decimal is rounded to Scale.
// Bytes of the layout above; 0 for BLOB, CLOB and unknown types.
Int32 FieldDataSize(TQLXCharacterSet characterSet, TQLXTypeCode dataType, TQLXSubTypeCode subType,
                    Int32 length, bool native);

// -1, 0 or 1, without branches: the sign of comparing random keys is
// unpredictable.
template <typename T>
inline Int32 CompareOrderedValues(T a, T b) {
  return static_cast<Int32>(b < a) - static_cast<Int32>(a < b);
}

// Doubles in the order of values: NaN equals NaN and sorts after every number.
inline Int32 CompareValueDoubles(double a, double b) {
  const bool aNaN = std::isnan(a);
  const bool bNaN = std::isnan(b);
  if (aNaN || bNaN) return static_cast<Int32>(aNaN) - static_cast<Int32>(bNaN);
  return CompareOrderedValues(a, b);
}

class TQLXValue {
 public:
  // Untyped (type 0), every descriptor field 0.
  explicit TQLXValue(TQLXCharacterSet characterSet);
  virtual ~TQLXValue();
  TQLXValue(const TQLXValue&) = delete;
  TQLXValue& operator=(const TQLXValue&) = delete;

  // Descriptor.
  TQLXCharacterSet CharacterSet() const { return characterSet_; }
  Int32 DataType() const { return dataType_; }
  Int32 SubType() const { return subType_; }
  Int32 Scale() const { return scale_; }
  Int32 Collation() const { return collation_; }
  // ANSI code page of this value's text conversions; 0 the system's.
  Int32 CodePage() const { return codePage_; }
  virtual void SetDataType(Int32 value);
  virtual void SetSubType(Int32 value);
  virtual void SetScale(Int32 value);
  // Also sets CodePage from the collation's locale.
  virtual void SetCollation(Int32 value);
  // Declared length of a fixed Char or Byte, current length of a variable
  // one, size of a BLOB.
  virtual Int32 GetLength() const = 0;
  virtual void SetLength(Int32 length) = 0;
  // Bytes of storage.
  virtual Int32 GetDataSize() const = 0;
  virtual void SetDataSize(Int32 size) = 0;

  // NULL protocol. SetNullFlag sets the flag only; SetNull(true) clears the
  // datum first, so a value made non-NULL again holds its type's empty value.
  virtual bool GetNullFlag() const = 0;
  virtual void SetNullFlag(bool value) = 0;
  virtual bool IsNull() const { return GetNullFlag(); }
  void SetNull(bool value);

  // Error 1011. WithValue true: the identifier is the value's current text and
  // the detail names ValueText; false: the identifier is ValueText.
  // RaiseRangeError names the type whose range is exceeded (rangeType,
  // rangeSubType): the value's own type for setters, the result type for
  // getters. Parameter values override these to name themselves.
  [[noreturn]] virtual void RaiseTruncationError(const std::string& valueText,
                                                 bool withValue) const;
  [[noreturn]] virtual void RaiseRangeError(const std::string& valueText, bool withValue,
                                            TQLXTypeCode rangeType,
                                            TQLXSubTypeCode rangeSubType) const;
  [[noreturn]] virtual void RaiseConversionError(const std::string& valueText,
                                                 bool withValue) const;

  // Native operations: the stored datum, by type. Char: the string forms (an
  // ANSI value's buffer is GetNativeStringBuffer, a Unicode value's
  // GetNativeWideBuffer; the other form may answer nullptr and 0, and
  // GetNativeString/GetNativeWideString convert under CodePage). Byte: the
  // byte forms. BLOB: the blob and byte forms; a CLOB also the string forms.
  // Boolean, SmallInt: their own. Integer, Date, Time, year-month interval:
  // Integer. BigInt, Timestamp, day-time interval: LargeInt. Decimal: Decimal
  // (value times 10,000). Float: Float. Buffers stay valid until the datum
  // changes.
  virtual TQLXMemoryStream& GetNativeBlob() = 0;
  virtual void GetNativeString(std::string& text) const = 0;
  virtual void GetNativeAnsiString(std::string& text) const = 0;
  virtual void GetNativeWideString(std::u16string& text) const = 0;
  virtual const char* GetNativeStringBuffer(Int32& count) const = 0;
  virtual const char16_t* GetNativeWideBuffer(Int32& count) const = 0;
  virtual void GetNativeBytes(TQLXBytes& bytes) const = 0;
  virtual const UInt8* GetNativeBytesBuffer(Int32& count) const = 0;
  virtual bool GetNativeBoolean() const = 0;
  virtual Int16 GetNativeSmallInt() const = 0;
  virtual Int32 GetNativeInteger() const = 0;
  // The value of an INTEGER that is not NULL into value; false, value
  // untouched, for NULL or another type. A row's value finds its datum once
  // for both answers.
  virtual bool GetPresentInteger(Int32& value) const {
    if (DataType() != DT_INTEGER || IsNull()) return false;
    value = GetNativeInteger();
    return true;
  }
  virtual Int64 GetNativeLargeInt() const = 0;
  virtual Int64 GetNativeDecimal() const = 0;
  virtual double GetNativeFloat() const = 0;
  virtual void SetNativeString(std::string_view text) = 0;
  virtual void SetNativeAnsiString(std::string_view text) = 0;
  virtual void SetNativeWideString(std::u16string_view text) = 0;
  virtual void SetNativeBytes(const TQLXBytes& bytes) = 0;
  // Copies count bytes from source's position (advancing it) into the BLOB
  // storage; no source or a count of 0 or less makes the BLOB empty.
  virtual void SetNativeBlob(TQLXMemoryStream* source, Int32 count) = 0;
  virtual void SetNativeBoolean(bool value) = 0;
  virtual void SetNativeSmallInt(Int16 value) = 0;
  virtual void SetNativeInteger(Int32 value) = 0;
  virtual void SetNativeLargeInt(Int64 value) = 0;
  virtual void SetNativeDecimal(Int64 value) = 0;
  virtual void SetNativeFloat(double value) = 0;

  // Instance size plus the scratch texts; storage classes add their storage.
  virtual Int64 GetMemorySize() const;
  // The type's empty value (empty text or bytes, false, 0); the NULL flag stays.
  virtual void ClearData();
  // NULL, same-type copy, or AssignConverted for another type.
  virtual void Assign(const TQLXValue& source);
  // -1 (this first), 0 or 1; NULL first; another type through CompareConverted.
  virtual Int32 Compare(const TQLXValue& other, const TQLXCompareOptions& options) const;
  Int32 Compare(const TQLXValue& other) const { return Compare(other, TQLXCompareOptions{}); }
  // Stored format: NULL flag byte, then the datum by the current descriptor
  // (the type itself is not stored). Char: 32-bit character count and the
  // characters in the stream's character set; Byte: 32-bit count and bytes;
  // BLOB/CLOB: 32-bit storage size and storage bytes; Boolean 1 byte;
  // SmallInt 2; Integer, Date, Time, year-month 4; BigInt, Timestamp,
  // day-time, Float, Decimal 8; type 0 nothing. Little-endian.
  virtual void SaveToStream(TQLXMemoryStream& stream) const;
  // Reads by the current descriptor; a Decimal is rounded to Scale. Counts
  // beyond the stream's end raise an engine error before any allocation.
  virtual void LoadFromStream(TQLXMemoryStream& stream);
  // See the native field-data form above. GetFieldData answers !IsNull and
  // writes only when buffer is given and the value is not NULL; SetFieldData
  // with no buffer makes the value NULL.
  virtual bool GetFieldData(void* buffer, bool native) const;
  virtual void SetFieldData(const void* buffer, bool native);

  // Converting getters: read the datum by the value's own type. Cannot
  // convert: RaiseConversionError (the value's text, false); does not fit:
  // RaiseRangeError naming the result type.
  std::string GetAsString() const;
  // Char and CLOB their text as UTF-16 (no loss for Unicode values); other
  // types the literal text of GetAsString widened under CodePage.
  std::u16string GetAsWideString() const;
  TQLXBytes GetAsBytes() const;
  TQLXMemoryStream& GetAsBlob();
  bool GetAsBoolean() const;
  Int16 GetAsSmallInt() const;
  Int32 GetAsInteger() const;
  Int64 GetAsLargeInt() const;
  Int64 GetAsDecimal() const;  // value times 10,000
  double GetAsFloat() const;
  Date GetAsDate() const;
  Time GetAsTime() const;
  Timestamp GetAsTimestamp() const;
  double GetAsDateTime() const;  // days since 1899-12-30
  YearMonthInterval GetAsYearMonthInterval() const;
  DayTimeInterval GetAsDayTimeInterval() const;
  YearMonthInterval GetAsYearMonthIntervalOf(TQLXSubTypeCode subType) const;
  DayTimeInterval GetAsDayTimeIntervalOf(TQLXSubTypeCode subType) const;
  // The count in the single field of the value's own qualifier.
  Int32 GetYearMonthFieldValue() const;
  Int64 GetDayTimeFieldValue() const;
  void GetAsVariant(TQLXVariant& v) const;
  TQLXVariant GetAsVariant() const {
    TQLXVariant v;
    GetAsVariant(v);
    return v;
  }

  // Converting setters: store a datum given in the named form into the
  // value's own type and make the value non-NULL. Cannot convert:
  // RaiseConversionError (the argument's text, true); does not fit:
  // RaiseRangeError naming the value's type. On failure nothing changes.
  void SetAsString(std::string_view text);
  // Char and CLOB keep the UTF-16 text (no loss for Unicode values); other
  // types parse it as ANSI text under CodePage.
  void SetAsWideString(std::u16string_view text);
  void SetAsBytes(const TQLXBytes& bytes);
  void SetAsBoolean(bool value);
  void SetAsSmallInt(Int16 value);
  void SetAsInteger(Int32 value);
  void SetAsLargeInt(Int64 value);
  void SetAsDecimal(Int64 value);  // value times 10,000
  void SetAsFloat(double value);
  void SetAsDate(Date value);
  void SetAsTime(Time value);
  void SetAsTimestamp(Timestamp value);
  void SetAsDateTime(double value);  // days since 1899-12-30
  void SetAsYearMonthInterval(YearMonthInterval months);
  void SetAsDayTimeInterval(DayTimeInterval milliseconds);
  void SetAsYearMonthIntervalOf(YearMonthInterval months, TQLXSubTypeCode subType);
  void SetAsDayTimeIntervalOf(TQLXSubTypeCode subType, DayTimeInterval milliseconds);
  // Store into the single field of the value's own qualifier; the NULL flag
  // is not touched.
  void SetYearMonthFieldValue(Int32 count);
  void SetDayTimeFieldValue(Int64 count);
  // Empty and Null make the value NULL.
  void SetAsVariant(const TQLXVariant& v);

  // Assign and Compare between two different types.
  void AssignConverted(const TQLXValue& source);
  Int32 CompareConverted(const TQLXValue& other, const TQLXCompareOptions& options) const;

  // True for a TQLXContainedValue. Its NULL flag, native reads and Compare
  // are final, so comparators that meet two of them (key lists) may read both
  // data directly instead of through virtual calls, with the same result.
  bool IsContained() const { return contained_; }

 protected:
  // For TQLXContainedValue's constructor only.
  void MarkContained() { contained_ = true; }
  // Raises error 1011 with kind ("value"), identifier and detail.
  [[noreturn]] static void RaiseValueError(std::string_view kind, std::string_view identifier,
                                           std::string_view detail);
  // The details of the three errors, for subclasses that name themselves.
  static std::string TruncationErrorDetail(const std::string& valueText, bool withValue);
  static std::string RangeErrorDetail(const std::string& valueText, bool withValue,
                                      TQLXTypeCode rangeType, TQLXSubTypeCode rangeSubType);
  static std::string ConversionErrorDetail(const std::string& valueText, bool withValue);
  // GetAsString for messages: never raises (empty when there is no text).
  std::string ErrorValueText() const;

  // Scratch texts and byte arrays of conversions and comparisons.
  mutable std::string TextA;
  mutable std::string TextB;
  mutable std::u16string WideA;
  mutable std::u16string WideB;
  mutable TQLXBytes BytesA;
  mutable TQLXBytes BytesB;

 private:
  // Stores through `store` as a non-NULL value; restores the NULL flag when
  // `store` raises.
  template <typename Store>
  void StoreNonNull(Store&& store);
  Int32 CompareSameType(const TQLXValue& other, const TQLXCompareOptions& options) const;
  // Conversion helpers (qlxvalue_convert.cpp).
  bool IsTextValue() const;
  bool ReadRaw(Int32 width, UInt64& bits) const;
  // A Char or CLOB parsed with `parse`, or a Byte(width) value's
  // little-endian bytes through `fromBits`; false for anything else.
  template <typename T, typename Parse, typename FromBits>
  bool ReadTextOrRaw(Int32 width, Parse&& parse, FromBits&& fromBits, T& out) const;
  Int64 GetWholeNumber(TQLXTypeCode resultType) const;
  // Calls RaiseConversionError; an override that returns is a fault.
  [[noreturn]] void RaiseConversion(const std::string& valueText, bool withValue) const;
  [[noreturn]] void RaiseGetterConversion() const;
  [[noreturn]] void RaiseGetterRange(TQLXTypeCode resultType, TQLXSubTypeCode resultSubType) const;
  [[noreturn]] void RaiseSetterRange(const std::string& argText) const;
  // Error 1011: this value and other are of kinds that do not compare.
  [[noreturn]] void RaiseIncomparable(const TQLXValue& other) const;
  void StoreLiteralOrRaw(const std::string& literal, UInt64 bits, Int32 width);
  // Stores scaled rounded to Scale. argText names the argument in the range
  // error; it is called only then, so that storing formats no text.
  template <typename ArgText>
  void StoreDecimal(Int64 scaled, ArgText&& argText);
  void AssignCharToByte(const TQLXValue& source);

  TQLXCharacterSet characterSet_;
  Int32 dataType_ = DT_NONE;
  Int32 subType_ = 0;
  Int32 scale_ = 0;
  Int32 collation_ = 0;
  Int32 codePage_ = 0;
  bool contained_ = false;
};

template <typename Store>
void TQLXValue::StoreNonNull(Store&& store) {
  const bool wasNull = GetNullFlag();
  if (wasNull) SetNullFlag(false);
  try {
    store();
  } catch (...) {
    if (wasNull) {
      ClearData();
      SetNullFlag(true);
    }
    throw;
  }
}

}  // namespace qlx
