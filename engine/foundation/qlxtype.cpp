/*
 * Keeps the parts of a type descriptor consistent while they are set one at a time, and turns
 * descriptors into storage sizes, display names and SQL text. The setters hold no state: they work
 * on the caller's variables, and each relies on parts already set, so the data type goes first,
 * then the subtype, then the length, whose byte size depends on both. QualifierName is the common
 * table for intervals; the naming routines and the check on day-time qualifiers all go through it.
 * Bad input raises nothing here: a setter ignores it or resets the part, and the naming routines
 * return "Unknown" or empty text.
 */
#include "qlxtype.h"

#include <filesystem>
#include <system_error>

#include "qlxcompiler.h"
#include "qlxenv.h"
#include "qlxstring.h"

namespace qlx {

namespace {

// Mixed-case qualifier names; DataTypeName prefixes them with "Interval ".
const char* QualifierName(TQLXTypeCode dataType, TQLXSubTypeCode subType) {
  // A null result doubles as the answer "not a valid qualifier", and callers test for it before
  // using the name.
  if (dataType == DT_YEARMONTH_INTERVAL) {
    switch (subType) {
      case IQ_MONTH:
        return "Month";
      case IQ_YEAR:
        return "Year";
      case IQ_YEAR_TO_MONTH:
        return "Year To Month";
      default:
        return nullptr;
    }
  }
  if (dataType == DT_DAYTIME_INTERVAL) {
    switch (subType) {
      // Each case is the sum of the IQ_ bits of the fields covered: 56 is 32 + 16 + 8, minute
      // through millisecond. A run with a gap, such as 136 (day and millisecond), has no case and
      // gives null.
      case 8:
        return "MSecond";
      case 16:
        return "Second";
      case 24:
        return "Second To MSecond";
      case 32:
        return "Minute";
      case 48:
        return "Minute To Second";
      case 56:
        return "Minute To MSecond";
      case 64:
        return "Hour";
      case 96:
        return "Hour To Minute";
      case 112:
        return "Hour To Second";
      case 120:
        return "Hour To MSecond";
      case 128:
        return "Day";
      case 192:
        return "Day To Hour";
      case 224:
        return "Day To Minute";
      case 240:
        return "Day To Second";
      case 248:
        return "Day To MSecond";
      default:
        return nullptr;
    }
  }
  return nullptr;
}

// Sizes are products of declared lengths; wrap instead of overflowing so that
// an absurd length never becomes undefined behaviour.
Int32 WrapMul(Int32 a, Int32 b) {
  // Unsigned arithmetic wraps modulo 2^32, where signed overflow would be undefined. 1,073,741,824
  // times 2 comes back as -2,147,483,648, so a wrapped size can be negative.
  return static_cast<Int32>(static_cast<UInt32>(a) * static_cast<UInt32>(b));
}
Int32 WrapAdd(Int32 a, Int32 b) {
  return static_cast<Int32>(static_cast<UInt32>(a) + static_cast<UInt32>(b));
}

// Shared by CHAR and BYTE, which accept the same three subtypes.
bool IsCharSubType(TQLXSubTypeCode subType) {
  return subType == ST_NONE || subType == ST_FIXED || subType == ST_GUID;
}

}  // namespace

bool IsYearMonthQualifier(TQLXSubTypeCode subType) {
  return subType == IQ_MONTH || subType == IQ_YEAR || subType == IQ_YEAR_TO_MONTH;
}

// Asks the name table, so a day-time qualifier is valid exactly when it has a name; a new case
// there is accepted here too.
bool IsDayTimeQualifier(TQLXSubTypeCode subType) {
  return QualifierName(DT_DAYTIME_INTERVAL, subType) != nullptr;
}

void SetTypeDataType(TQLXCharacterSet /*characterSet*/, TQLXTypeCode newType, Int32& dataType,
                     Int32& subType, Int32& length, Int32& size, Int32& scale, Int32& collation) {
  dataType = newType;
  // For types whose width follows from the type alone. It also clears the subtype, so a caller
  // that wants to keep one must save it first.
  auto fixed = [&](Int32 width) {
    subType = ST_NONE;
    length = 0;
    size = width;
    scale = 0;
    collation = 0;
  };
  switch (newType) {
    case DT_CHAR:
      // A fixed or GUID subtype survives a switch between CHAR and BYTE. Length and size keep
      // their old values here, so SetTypeLength has to follow to bring the size in line with the
      // new type.
      if (subType != ST_FIXED && subType != ST_GUID) subType = ST_NONE;
      scale = 0;
      break;
    case DT_BYTE:
      if (subType != ST_FIXED && subType != ST_GUID) subType = ST_NONE;
      scale = 0;
      collation = 0;
      break;
    case DT_BLOB:
      // A CLOB stays a CLOB and keeps its collation; with another subtype the result is a plain
      // BLOB, which has none.
      if (subType != ST_CLOB) {
        subType = ST_NONE;
        collation = 0;
      }
      length = 0;
      size = 0;
      scale = 0;
      break;
    case DT_BOOLEAN:
      fixed(1);
      break;
    case DT_SMALLINT:
      fixed(2);
      break;
    case DT_INTEGER:
    case DT_DATE:
    case DT_TIME:
      fixed(4);
      break;
    case DT_BIGINT:
    case DT_FLOAT:
    case DT_DECIMAL:
    case DT_TIMESTAMP:
      fixed(8);
      break;
    case DT_YEARMONTH_INTERVAL: {
      // Read before fixed() runs, because fixed() resets the subtype. A qualifier of the other
      // interval family, or a leftover such as ST_FIXED, becomes ST_NONE.
      const Int32 kept = IsYearMonthQualifier(subType) ? subType : ST_NONE;
      fixed(4);
      subType = kept;
      break;
    }
    case DT_DAYTIME_INTERVAL: {
      const Int32 kept = IsDayTimeQualifier(subType) ? subType : ST_NONE;
      fixed(8);
      subType = kept;
      break;
    }
    default:
      break;  // not yet typed or unknown: the rest stays as it was
  }
}

void SetTypeSubType(TQLXCharacterSet characterSet, TQLXTypeCode dataType,
                    TQLXSubTypeCode newSubType, Int32& subType, Int32& length, Int32& size,
                    Int32& /*scale*/, Int32& collation) {
  switch (dataType) {
    case DT_CHAR:
      // A subtype that does not fit leaves the whole descriptor unchanged, here and in the BYTE
      // and BLOB cases.
      if (!IsCharSubType(newSubType)) return;
      subType = newSubType;
      // A GUID has a set length, so length and size are filled in at once: 38 characters, or 76
      // bytes at two bytes a character. The other subtypes leave both alone until SetTypeLength is
      // called.
      if (newSubType == ST_GUID) {
        length = GUID_CHAR_LENGTH;
        size = GUID_CHAR_LENGTH * CharacterSetCharSize(characterSet);
      }
      return;
    case DT_BYTE:
      if (!IsCharSubType(newSubType)) return;
      subType = newSubType;
      if (newSubType == ST_GUID) {
        length = GUID_BYTE_LENGTH;
        size = GUID_BYTE_LENGTH;
      }
      return;
    case DT_BLOB:
      if (newSubType != ST_NONE && newSubType != ST_CLOB) return;
      subType = newSubType;
      if (newSubType == ST_NONE) collation = 0;
      return;
    case DT_YEARMONTH_INTERVAL:
      // An invalid qualifier is ignored and the earlier one stays, unlike the default case, which
      // resets the subtype.
      if (IsYearMonthQualifier(newSubType)) subType = newSubType;
      return;
    case DT_DAYTIME_INTERVAL:
      if (IsDayTimeQualifier(newSubType)) subType = newSubType;
      return;
    default:
      subType = ST_NONE;
      return;
  }
}

void SetTypeLength(TQLXCharacterSet characterSet, TQLXTypeCode dataType, TQLXSubTypeCode subType,
                   Int32 newLength, Int32& length, Int32& size, bool shortPrefix) {
  // Only the variable kinds carry a count in front of the data. An ANSI VarChar(20) takes 20 + 2 =
  // 22 bytes with the short prefix and 24 with the long one; Char(20) takes 20. This is why the
  // subtype must be set before the length.
  const Int32 prefix = subType == ST_NONE ? (shortPrefix ? 2 : 4) : 0;
  switch (dataType) {
    case DT_CHAR:
      length = newLength;
      size = WrapAdd(WrapMul(newLength, CharacterSetCharSize(characterSet)), prefix);
      return;
    case DT_BYTE:
      length = newLength;
      size = WrapAdd(newLength, prefix);
      return;
    case DT_BLOB:
      length = newLength;
      // No count prefix is added for a BLOB or CLOB, whatever shortPrefix says.
      size =
          subType == ST_CLOB ? WrapMul(newLength, CharacterSetCharSize(characterSet)) : newLength;
      return;
    default:
      // The size is left as SetTypeDataType set it, since it does not depend on a length.
      length = 0;
      return;
  }
}

void SetTypeCollation(TQLXTypeCode dataType, TQLXSubTypeCode subType, Int32 newCollation,
                      Int32& collation) {
  // Only text has a collation; for other types the requested one is replaced by 0.
  const bool hasCollation = dataType == DT_CHAR || (dataType == DT_BLOB && subType == ST_CLOB);
  collation = hasCollation ? newCollation : 0;
}

void SetTypeScale(TQLXTypeCode dataType, TQLXSubTypeCode /*subType*/, Int32 newScale,
                  Int32& scale) {
  // A scale outside 0 to 4 leaves a decimal's current scale in place, while other types are forced
  // to 0.
  if (dataType != DT_DECIMAL) {
    scale = 0;
  } else if (newScale >= 0 && newScale <= DECIMAL_MAX_SCALE) {
    scale = newScale;
  }
}

// Takes no subtype, so the length of a CLOB is counted as bytes here, whereas SetTypeLength
// multiplies it by the character size.
Int32 DataTypeStorageSize(TQLXCharacterSet characterSet, TQLXTypeCode dataType, Int32 length) {
  switch (dataType) {
    case DT_CHAR:
      return WrapMul(length, CharacterSetCharSize(characterSet));
    case DT_BYTE:
    case DT_BLOB:
      return length;
    case DT_BOOLEAN:
      return 1;
    case DT_SMALLINT:
      return 2;
    case DT_INTEGER:
    case DT_DATE:
    case DT_TIME:
    case DT_YEARMONTH_INTERVAL:
      return 4;
    case DT_BIGINT:
    case DT_FLOAT:
    case DT_DECIMAL:
    case DT_TIMESTAMP:
    case DT_DAYTIME_INTERVAL:
      return 8;
    default:
      return 0;
  }
}

std::string DataTypeName(TQLXTypeCode dataType, TQLXSubTypeCode subType) {
  // Indexed by type code minus DT_BOOLEAN, so the order must follow the codes: DT_DECIMAL is 9,
  // and 9 - 4 = 5 picks "Decimal". A code inserted in that range needs its name at the same place.
  static const char* const kScalarNames[] = {"Boolean", "SmallInt", "Integer", "BigInt",   "Float",
                                             "Decimal", "Date",     "Time",    "Timestamp"};
  switch (dataType) {
    case DT_CHAR:
    case DT_BYTE:
      if (subType == ST_FIXED) return dataType == DT_CHAR ? "Char" : "Byte";
      if (subType == ST_GUID) return "GUID";
      if (subType == ST_NONE) return dataType == DT_CHAR ? "VarChar" : "VarByte";
      break;
    case DT_BLOB:
      if (subType == ST_NONE) return "BLOB";
      if (subType == ST_CLOB) return "CLOB";
      break;
    case DT_YEARMONTH_INTERVAL:
    case DT_DAYTIME_INTERVAL:
      // An interval without a valid qualifier falls through to "Unknown".
      if (const char* name = QualifierName(dataType, subType)) {
        return std::string("Interval ") + name;
      }
      break;
    default:
      if (dataType >= DT_BOOLEAN && dataType <= DT_TIMESTAMP) {
        return kScalarNames[dataType - DT_BOOLEAN];
      }
      break;
  }
  return "Unknown";
}

QLX_BEGIN_STRING_CONCAT
std::string DataTypeSQL(TQLXTypeCode dataType, TQLXSubTypeCode subType, Int32 length, Int32 scale) {
  // A length of 0 means none was declared, so the parentheses are left out.
  auto sized = [length](const char* name) {
    std::string text = name;
    if (length != 0) text += "(" + Int32ToStr(length) + ")";
    return text;
  };
  std::string text;
  switch (dataType) {
    case DT_CHAR:
    case DT_BYTE:
      if (subType == ST_GUID) {
        text = "GUID";
      } else if (subType == ST_FIXED) {
        text = sized(dataType == DT_CHAR ? "Char" : "Byte");
      } else {
        text = sized(dataType == DT_CHAR ? "VarChar" : "VarByte");
      }
      break;
    case DT_BLOB:
      text = subType == ST_CLOB ? "CLOB" : "BLOB";
      break;
    case DT_DECIMAL:
      text = "Decimal";
      // The precision is fixed, so a scale of 2 gives "DECIMAL(19,2)" and a scale of 0 plain
      // "DECIMAL".
      if (scale != 0) {
        text += "(" + Int32ToStr(DECIMAL_PRECISION) + "," + Int32ToStr(scale) + ")";
      }
      break;
    case DT_YEARMONTH_INTERVAL:
    case DT_DAYTIME_INTERVAL:
      // Checked first because DataTypeName would answer "Unknown", which must not end up in SQL
      // text; the result stays empty instead.
      if (QualifierName(dataType, subType) != nullptr) text = DataTypeName(dataType, subType);
      break;
    default:
      if (dataType >= DT_BOOLEAN && dataType <= DT_TIMESTAMP) {
        text = DataTypeName(dataType, subType);
      }
      break;
  }
  return UpperCaseText(text);
}
QLX_END_STRING_CONCAT

std::string IntervalQualifierSQL(TQLXTypeCode dataType, TQLXSubTypeCode subType) {
  // Gives the qualifier alone, without the "Interval " that DataTypeName puts in front.
  const char* name = QualifierName(dataType, subType);
  return name != nullptr ? UpperCaseText(name) : std::string();
}

bool EngineDirectoryExists(std::string_view path) {
  // Engine text is ANSI; the file system takes UTF-8 (converted from UTF-16).
  std::error_code error;
  // With the error argument a failed lookup gives false instead of an exception, so a missing and
  // an unreadable folder look the same to the caller.
  return std::filesystem::is_directory(std::filesystem::path(AnsiToWideText(path, 0)), error);
}

const TQLXStringsArray& EmptyStringsArray() {
  // Built on the first call, which C++ makes thread-safe, so callers may hold on to the reference.
  static const TQLXStringsArray empty;
  return empty;
}

}  // namespace qlx
