// The data-type model: type codes, subtypes and interval qualifiers, the
// helpers that keep a type descriptor (data type, subtype, length, size,
// scale, collation) consistent when one of its parts changes, storage sizes,
// display names and SQL type texts. Also the engine's further dynamic-array
// types and two small services.
//
// Callers set a descriptor in the order data type, subtype, length, scale,
// collation; each setter assumes the earlier parts are already in place.
// None of the helpers raises; unknown codes are left alone or named
// "Unknown". All routines are stateless and reentrant.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qlxtypes.h"

namespace qlx {

// Character sets: one byte per character (ANSI) or UTF-16LE (Unicode).
using TQLXCharacterSet = Int32;
constexpr TQLXCharacterSet csAnsi = 0;
constexpr TQLXCharacterSet csUnicode = 1;

using TQLXTypeCode = Int32;
constexpr TQLXTypeCode DT_NONE = 0;
constexpr TQLXTypeCode DT_CHAR = 1;
constexpr TQLXTypeCode DT_BYTE = 2;
constexpr TQLXTypeCode DT_BLOB = 3;
constexpr TQLXTypeCode DT_BOOLEAN = 4;
constexpr TQLXTypeCode DT_SMALLINT = 5;
constexpr TQLXTypeCode DT_INTEGER = 6;
constexpr TQLXTypeCode DT_BIGINT = 7;
constexpr TQLXTypeCode DT_FLOAT = 8;
constexpr TQLXTypeCode DT_DECIMAL = 9;              // Int64 of the value times 10,000
constexpr TQLXTypeCode DT_DATE = 10;                // Int32 day number, 1 = 0001-01-01
constexpr TQLXTypeCode DT_TIME = 11;                // Int32 milliseconds of the day
constexpr TQLXTypeCode DT_TIMESTAMP = 12;           // Int64 day number * 86,400,000 + time
constexpr TQLXTypeCode DT_YEARMONTH_INTERVAL = 13;  // Int32 months
constexpr TQLXTypeCode DT_DAYTIME_INTERVAL = 14;    // Int64 milliseconds
constexpr TQLXTypeCode DT_LAST = DT_DAYTIME_INTERVAL;

using TQLXSubTypeCode = Int32;
constexpr TQLXSubTypeCode ST_NONE = 0;     // VarChar, VarByte, BLOB, every scalar type
constexpr TQLXSubTypeCode ST_FIXED = 130;  // Char(n), Byte(n)
constexpr TQLXSubTypeCode ST_GUID = 140;   // 38 characters or 16 bytes
constexpr TQLXSubTypeCode ST_CLOB = 150;   // BLOB holding text

// Declared lengths of CHAR, VARCHAR, BYTE and VARBYTE: a table's columns and
// every type a statement declares.
constexpr Int32 MIN_COLUMN_LENGTH = 1;
constexpr Int32 MAX_COLUMN_LENGTH = 1024;

// Decimal keeps four fixed decimal places.
constexpr Int64 DECIMAL_FACTOR = 10000;
constexpr Int32 DECIMAL_MAX_SCALE = 4;
constexpr Int32 DECIMAL_PRECISION = 19;

constexpr Int32 GUID_CHAR_LENGTH = 38;
constexpr Int32 GUID_BYTE_LENGTH = 16;

// Year-month interval qualifiers (the subtype of type 13).
constexpr TQLXSubTypeCode IQ_MONTH = 2;
constexpr TQLXSubTypeCode IQ_YEAR = 4;
constexpr TQLXSubTypeCode IQ_YEAR_TO_MONTH = IQ_YEAR | IQ_MONTH;

// Day-time interval qualifier bits (the subtype of type 14 is the OR of the
// fields it covers; only contiguous runs are valid).
constexpr TQLXSubTypeCode IQ_DAY = 128;
constexpr TQLXSubTypeCode IQ_HOUR = 64;
constexpr TQLXSubTypeCode IQ_MINUTE = 32;
constexpr TQLXSubTypeCode IQ_SECOND = 16;
constexpr TQLXSubTypeCode IQ_MSECOND = 8;

bool IsYearMonthQualifier(TQLXSubTypeCode subType);
bool IsDayTimeQualifier(TQLXSubTypeCode subType);

// Further dynamic arrays the engine passes around.
using TQLXLongWords = std::vector<UInt32>;
using TQLXLongWordsArray = std::vector<TQLXLongWords>;
using TQLXChars = std::vector<char>;
using TQLXStringsArray = std::vector<std::string>;

// Descriptor setters. Each changes only what its rule says.
void SetTypeDataType(TQLXCharacterSet characterSet, TQLXTypeCode newType, Int32& dataType,
                     Int32& subType, Int32& length, Int32& size, Int32& scale, Int32& collation);
void SetTypeSubType(TQLXCharacterSet characterSet, TQLXTypeCode dataType,
                    TQLXSubTypeCode newSubType, Int32& subType, Int32& length, Int32& size,
                    Int32& scale, Int32& collation);
// shortPrefix: the variable kinds carry a 2-byte count (table rows) instead
// of a 4-byte one (values, parameters, parse-tree nodes).
void SetTypeLength(TQLXCharacterSet characterSet, TQLXTypeCode dataType, TQLXSubTypeCode subType,
                   Int32 newLength, Int32& length, Int32& size, bool shortPrefix);
void SetTypeCollation(TQLXTypeCode dataType, TQLXSubTypeCode subType, Int32 newCollation,
                      Int32& collation);
void SetTypeScale(TQLXTypeCode dataType, TQLXSubTypeCode subType, Int32 newScale, Int32& scale);

// Bytes of the native form, without any count prefix; 0 for unknown codes.
Int32 DataTypeStorageSize(TQLXCharacterSet characterSet, TQLXTypeCode dataType, Int32 length);

// Display name for messages, "Unknown" for combinations that do not exist.
std::string DataTypeName(TQLXTypeCode dataType, TQLXSubTypeCode subType);
// Upper-cased SQL type text ("CHAR(20)", "DECIMAL(19,2)"); empty when none.
std::string DataTypeSQL(TQLXTypeCode dataType, TQLXSubTypeCode subType, Int32 length, Int32 scale);
// Upper-cased interval qualifier ("DAY TO SECOND"); empty when not an interval.
std::string IntervalQualifierSQL(TQLXTypeCode dataType, TQLXSubTypeCode subType);

// True when the folder exists (path in engine text).
bool EngineDirectoryExists(std::string_view path);
// An empty list that is never filled (an empty table list means all tables).
const TQLXStringsArray& EmptyStringsArray();

}  // namespace qlx
