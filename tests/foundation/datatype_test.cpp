/*
 * Checks the setters that build and repair a column type descriptor, and the functions that turn a
 * type into a display name or SQL text. Make feeds a zeroed Descriptor through the setters, and
 * the two Change helpers then alter one property, so that a test can compare the result as a
 * whole. Each setter reads the type, and often the subtype, that an earlier call stored, which
 * makes the order of calls part of what is tested. The text tests need no descriptor and run
 * straight from tables.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qlxos.h"
#include "qlxenv.h"
#include "qlxtype.h"

namespace qlx {
namespace {

// Nonzero, so a collation that a setter dropped to 0 can be told from one it kept.
constexpr Int32 kCollation = 0x409 | (1 << COLLATION_CI);

// Expected values in the tests are positional, so the field order here is part of every table row:
// {DT_CHAR, 0, 20, 44, 0, kCollation} reads as type, subtype, length, size, scale, collation.
// Reordering the fields would silently change what those rows mean.
struct Descriptor {
  Int32 DataType = 0, SubType = 0, Length = 0, Size = 0, Scale = 0, Collation = 0;
  // Compares all six fields, so a single EXPECT_EQ also catches a side effect on a field the call
  // was not meant to touch.
  bool operator==(const Descriptor&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Descriptor. Without it a failed comparison would print raw bytes.
void PrintTo(const Descriptor& d, std::ostream* os) {
  *os << "{type " << d.DataType << ", sub " << d.SubType << ", len " << d.Length << ", size "
      << d.Size << ", scale " << d.Scale << ", coll " << d.Collation << "}";
}

// Builds a descriptor through the setters in the order callers use.
Descriptor Make(TQLXCharacterSet cs, Int32 type, Int32 sub, Int32 length, Int32 scale,
                Int32 collation, bool shortPrefix = false) {
  Descriptor d;
  // The type must come first because the calls below pass the stored d.DataType, not the argument.
  SetTypeDataType(cs, type, d.DataType, d.SubType, d.Length, d.Size, d.Scale, d.Collation);
  // The subtype comes before the length because it decides how the size is computed: Unicode text
  // of length 20 takes 40 bytes when fixed and 44 when variable with a 4-byte count.
  SetTypeSubType(cs, d.DataType, sub, d.SubType, d.Length, d.Size, d.Scale, d.Collation);
  // A length of 0 skips the call, so a length that the subtype itself set survives. The GUID text
  // rows pass 0 and expect 38.
  if (length != 0) SetTypeLength(cs, d.DataType, d.SubType, length, d.Length, d.Size, shortPrefix);
  SetTypeScale(d.DataType, d.SubType, scale, d.Scale);
  // Needs the final subtype: a CLOB accepts the collation, while a plain BLOB ends with 0.
  SetTypeCollation(d.DataType, d.SubType, collation, d.Collation);
  return d;
}

void ChangeType(TQLXCharacterSet cs, Descriptor& d, Int32 type) {
  SetTypeDataType(cs, type, d.DataType, d.SubType, d.Length, d.Size, d.Scale, d.Collation);
}
void ChangeSubType(TQLXCharacterSet cs, Descriptor& d, Int32 sub) {
  SetTypeSubType(cs, d.DataType, sub, d.SubType, d.Length, d.Size, d.Scale, d.Collation);
}

// Size is the byte count including any count prefix. Variable types add 4 bytes, or 2 with the
// short prefix: 20 Unicode characters give 20 * 2 + 4 = 44 or 42. Fixed types, GUIDs and BLOBs add
// none, so a Unicode CLOB of 100 is exactly 200.
TEST(DataTypeDescriptor, BuiltThroughSetters) {
  struct Case {
    const char* what;
    TQLXCharacterSet cs;
    Int32 type, sub, length, scale, collation;
    // Has an effect on variable-length types alone; the Byte(10) row sets it and still expects a
    // size of 10.
    bool shortPrefix;
    Descriptor expected;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"Unicode VarChar(20), 4-byte count", csUnicode, DT_CHAR, ST_NONE, 20, 0, kCollation, false, {DT_CHAR, 0, 20, 44, 0, kCollation}},
      {"Unicode VarChar(20), short count", csUnicode, DT_CHAR, ST_NONE, 20, 0, kCollation, true, {DT_CHAR, 0, 20, 42, 0, kCollation}},
      {"Unicode Char(20)", csUnicode, DT_CHAR, ST_FIXED, 20, 0, 0, false, {DT_CHAR, ST_FIXED, 20, 40, 0, 0}},
      {"ANSI VarChar(20)", csAnsi, DT_CHAR, ST_NONE, 20, 0, 0, true, {DT_CHAR, 0, 20, 22, 0, 0}},
      {"Unicode GUID text", csUnicode, DT_CHAR, ST_GUID, 0, 0, 0, false, {DT_CHAR, ST_GUID, 38, 76, 0, 0}},
      {"ANSI GUID text", csAnsi, DT_CHAR, ST_GUID, 0, 0, 0, false, {DT_CHAR, ST_GUID, 38, 38, 0, 0}},
      {"GUID bytes", csUnicode, DT_BYTE, ST_GUID, 0, 0, kCollation, false, {DT_BYTE, ST_GUID, 16, 16, 0, 0}},
      {"VarByte(10)", csUnicode, DT_BYTE, ST_NONE, 10, 0, 0, false, {DT_BYTE, 0, 10, 14, 0, 0}},
      {"Byte(10)", csUnicode, DT_BYTE, ST_FIXED, 10, 0, 0, true, {DT_BYTE, ST_FIXED, 10, 10, 0, 0}},
      {"Unicode CLOB", csUnicode, DT_BLOB, ST_CLOB, 100, 0, kCollation, false, {DT_BLOB, ST_CLOB, 100, 200, 0, kCollation}},
      {"BLOB has no collation", csUnicode, DT_BLOB, ST_NONE, 100, 0, kCollation, false, {DT_BLOB, 0, 100, 100, 0, 0}},
      {"Decimal scale 2", csAnsi, DT_DECIMAL, 0, 0, 2, 0, false, {DT_DECIMAL, 0, 0, 8, 2, 0}},
      {"Decimal scale 5 ignored", csAnsi, DT_DECIMAL, 0, 0, 5, 0, false, {DT_DECIMAL, 0, 0, 8, 0, 0}},
      {"Float has no scale", csAnsi, DT_FLOAT, 0, 0, 3, 0, false, {DT_FLOAT, 0, 0, 8, 0, 0}},
      {"Integer ignores subtype, length, collation", csAnsi, DT_INTEGER, ST_FIXED, 20, 0, kCollation, false, {DT_INTEGER, 0, 0, 4, 0, 0}},
      {"Boolean", csAnsi, DT_BOOLEAN, 0, 0, 0, 0, false, {DT_BOOLEAN, 0, 0, 1, 0, 0}},
      {"SmallInt", csAnsi, DT_SMALLINT, 0, 0, 0, 0, false, {DT_SMALLINT, 0, 0, 2, 0, 0}},
      {"Timestamp", csAnsi, DT_TIMESTAMP, 0, 0, 0, 0, false, {DT_TIMESTAMP, 0, 0, 8, 0, 0}},
      {"Year to month", csAnsi, DT_YEARMONTH_INTERVAL, IQ_YEAR_TO_MONTH, 0, 0, 0, false, {DT_YEARMONTH_INTERVAL, 6, 0, 4, 0, 0}},
      {"Year-month subtype 3 rejected", csAnsi, DT_YEARMONTH_INTERVAL, 3, 0, 0, 0, false, {DT_YEARMONTH_INTERVAL, 0, 0, 4, 0, 0}},
      {"Second to msecond accepted", csAnsi, DT_DAYTIME_INTERVAL, 24, 0, 0, 0, false, {DT_DAYTIME_INTERVAL, 24, 0, 8, 0, 0}},
      {"Minute and msecond without second rejected", csAnsi, DT_DAYTIME_INTERVAL, 40, 0, 0, 0, false, {DT_DAYTIME_INTERVAL, 0, 0, 8, 0, 0}},
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(Make(c.cs, c.type, c.sub, c.length, c.scale, c.collation, c.shortPrefix), c.expected)
        << c.what;
  }
}

TEST(DataTypeDescriptor, ChangingTypeRepairsTheRest) {
  // Char(n) to Integer: everything but the fixed size goes.
  Descriptor d = Make(csUnicode, DT_CHAR, ST_FIXED, 20, 0, kCollation);
  ChangeType(csUnicode, d, DT_INTEGER);
  EXPECT_EQ(d, (Descriptor{DT_INTEGER, 0, 0, 4, 0, 0}));

  // CLOB stays CLOB with its collation on a type change to BLOB; plain BLOB drops it.
  d = Make(csUnicode, DT_BLOB, ST_CLOB, 100, 0, kCollation);
  ChangeType(csUnicode, d, DT_BLOB);
  // Length and size fall from 100 and 200 to 0 here, unlike the change from Char to Byte below,
  // which carries both over.
  EXPECT_EQ(d, (Descriptor{DT_BLOB, ST_CLOB, 0, 0, 0, kCollation}));
  ChangeSubType(csUnicode, d, ST_NONE);
  EXPECT_EQ(d, (Descriptor{DT_BLOB, 0, 0, 0, 0, 0}));

  // Char keeps its fixed subtype, length and size; Byte drops the collation.
  d = Make(csAnsi, DT_CHAR, ST_FIXED, 20, 0, kCollation);
  // In ANSI a character takes one byte, so 20 characters become 20 bytes and the size needs no
  // change.
  ChangeType(csAnsi, d, DT_BYTE);
  EXPECT_EQ(d, (Descriptor{DT_BYTE, ST_FIXED, 20, 20, 0, 0}));

  // A decimal's scale is cleared by a change of type, even to Decimal itself.
  d = Make(csAnsi, DT_DECIMAL, 0, 0, 4, 0);
  ChangeType(csAnsi, d, DT_DECIMAL);
  EXPECT_EQ(d.Scale, 0);

  // A day-time qualifier survives a change to the same interval type only.
  d = Make(csAnsi, DT_DAYTIME_INTERVAL, IQ_DAY | IQ_HOUR, 0, 0, 0);
  ChangeType(csAnsi, d, DT_DAYTIME_INTERVAL);
  // 192 is the day bit 128 plus the hour bit 64.
  EXPECT_EQ(d.SubType, 192);
  // 192 is no year-month qualifier, so the subtype falls to 0 and the size goes from 8 to 4.
  ChangeType(csAnsi, d, DT_YEARMONTH_INTERVAL);
  EXPECT_EQ(d, (Descriptor{DT_YEARMONTH_INTERVAL, 0, 0, 4, 0, 0}));

  // Unknown type codes store the code and leave the rest alone.
  d = Make(csAnsi, DT_CHAR, ST_FIXED, 20, 0, kCollation);
  ChangeType(csAnsi, d, 15);
  EXPECT_EQ(d, (Descriptor{15, ST_FIXED, 20, 20, 0, kCollation}));
}

TEST(DataTypeDescriptor, RejectedSubTypeOrScaleChangesNothing) {
  Descriptor d = Make(csAnsi, DT_CHAR, ST_FIXED, 20, 0, kCollation);
  // ST_CLOB belongs to DT_BLOB. On a Char it is refused outright instead of resetting the subtype
  // to 0, so length, size and collation stay consistent with ST_FIXED.
  ChangeSubType(csAnsi, d, ST_CLOB);
  EXPECT_EQ(d, (Descriptor{DT_CHAR, ST_FIXED, 20, 20, 0, kCollation}));
  d = Make(csAnsi, DT_BLOB, ST_CLOB, 5, 0, kCollation);
  ChangeSubType(csAnsi, d, ST_FIXED);
  EXPECT_EQ(d.SubType, ST_CLOB);
  EXPECT_EQ(d.Collation, kCollation);

  // An out-of-range scale keeps the previous one.
  d = Make(csAnsi, DT_DECIMAL, 0, 0, 2, 0);
  // The table above expects 0 for a scale of 5 because nothing was stored before it; here the
  // refused value leaves the earlier 2 in place.
  SetTypeScale(d.DataType, d.SubType, 5, d.Scale);
  EXPECT_EQ(d.Scale, 2);
  SetTypeScale(d.DataType, d.SubType, -1, d.Scale);
  EXPECT_EQ(d.Scale, 2);
}

// Each field has one bit, from 8 for milliseconds up to 128 for days. A qualifier is valid when
// its bits have no gap, which gives 5 + 4 + 3 + 2 + 1 = 15 values. 40 is 32 + 8 and skips the
// second bit 16, so it is invalid.
TEST(DataTypeDescriptor, DayTimeQualifiersAreTheContiguousRuns) {
  const std::vector<Int32> valid = {8,   16,  24,  32,  48,  56,  64, 96,
                                    112, 120, 128, 192, 224, 240, 248};
  // Running to 511 also covers 0, the unused low bits 1, 2 and 4, and bit 256, so 9 or 256 must be
  // refused too.
  for (Int32 sub = 0; sub < 512; ++sub) {
    bool expected = std::find(valid.begin(), valid.end(), sub) != valid.end();
    EXPECT_EQ(IsDayTimeQualifier(sub), expected) << sub;
  }
}

TEST(DataTypeDescriptor, StorageSizeHasNoPrefixAndNoWidthForClob) {
  // The function receives no subtype and cannot tell a CLOB from a BLOB, so it returns 100 even
  // for Unicode, where SetTypeLength stores 200 for a CLOB.
  EXPECT_EQ(DataTypeStorageSize(csUnicode, DT_BLOB, 100), 100);
  EXPECT_EQ(DataTypeStorageSize(csUnicode, DT_CHAR, 100), 200);
  EXPECT_EQ(DataTypeStorageSize(csAnsi, DT_CHAR, 100), 100);
  EXPECT_EQ(DataTypeStorageSize(csAnsi, DT_BYTE, 7), 7);
  EXPECT_EQ(DataTypeStorageSize(csAnsi, DT_YEARMONTH_INTERVAL, 0), 4);
  EXPECT_EQ(DataTypeStorageSize(csAnsi, DT_DAYTIME_INTERVAL, 0), 8);
  // DT_NONE and an unknown code yield 0 whatever length is passed.
  EXPECT_EQ(DataTypeStorageSize(csAnsi, DT_NONE, 9), 0);
  EXPECT_EQ(DataTypeStorageSize(csAnsi, 99, 9), 0);
}

// The name is stricter than the SQL. A Char with subtype 7 is named "Unknown" but still renders as
// VARCHAR(5), whereas an interval with an invalid qualifier has empty SQL. A length or scale of 0
// drops the parentheses.
TEST(DataTypeText, NamesAndSql) {
  struct Case {
    Int32 type, sub, length, scale;
    const char* name;
    const char* sql;
  };
  const std::vector<Case> cases = {
      {DT_CHAR, ST_NONE, 20, 0, "VarChar", "VARCHAR(20)"},
      {DT_CHAR, ST_NONE, 0, 0, "VarChar", "VARCHAR"},
      {DT_CHAR, ST_FIXED, 20, 0, "Char", "CHAR(20)"},
      {DT_CHAR, ST_FIXED, 0, 0, "Char", "CHAR"},
      {DT_CHAR, ST_GUID, 38, 0, "GUID", "GUID"},
      {DT_CHAR, 7, 5, 0, "Unknown", "VARCHAR(5)"},
      {DT_BYTE, ST_NONE, 8, 0, "VarByte", "VARBYTE(8)"},
      {DT_BYTE, ST_FIXED, 8, 0, "Byte", "BYTE(8)"},
      {DT_BYTE, ST_GUID, 16, 0, "GUID", "GUID"},
      {DT_BLOB, ST_NONE, 0, 0, "BLOB", "BLOB"},
      {DT_BLOB, ST_CLOB, 0, 0, "CLOB", "CLOB"},
      {DT_BLOB, ST_GUID, 0, 0, "Unknown", "BLOB"},
      {DT_BOOLEAN, 0, 0, 0, "Boolean", "BOOLEAN"},
      {DT_SMALLINT, 0, 0, 0, "SmallInt", "SMALLINT"},
      {DT_BIGINT, 0, 0, 0, "BigInt", "BIGINT"},
      {DT_FLOAT, 0, 0, 0, "Float", "FLOAT"},
      {DT_DECIMAL, 0, 0, 0, "Decimal", "DECIMAL"},
      {DT_DECIMAL, 0, 0, 4, "Decimal", "DECIMAL(19,4)"},
      {DT_DATE, 0, 0, 0, "Date", "DATE"},
      {DT_TIMESTAMP, 0, 0, 0, "Timestamp", "TIMESTAMP"},
      {DT_YEARMONTH_INTERVAL, IQ_YEAR_TO_MONTH, 0, 0, "Interval Year To Month",
       "INTERVAL YEAR TO MONTH"},
      {DT_YEARMONTH_INTERVAL, 0, 0, 0, "Unknown", ""},
      {DT_DAYTIME_INTERVAL, IQ_MSECOND, 0, 0, "Interval MSecond", "INTERVAL MSECOND"},
      {DT_DAYTIME_INTERVAL, 248, 0, 0, "Interval Day To MSecond", "INTERVAL DAY TO MSECOND"},
      {DT_DAYTIME_INTERVAL, 40, 0, 0, "Unknown", ""},
      {DT_NONE, 0, 0, 0, "Unknown", ""},
      {15, 0, 0, 0, "Unknown", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DataTypeName(c.type, c.sub), c.name) << c.type << "/" << c.sub;
    EXPECT_EQ(DataTypeSQL(c.type, c.sub, c.length, c.scale), c.sql) << c.type << "/" << c.sub;
  }
}

TEST(DataTypeText, IntervalQualifierAlone) {
  // Just the two ends of the run are named: 240 is 128 + 64 + 32 + 16, so hours and minutes are
  // implied.
  EXPECT_EQ(IntervalQualifierSQL(DT_DAYTIME_INTERVAL, 240), "DAY TO SECOND");
  EXPECT_EQ(IntervalQualifierSQL(DT_DAYTIME_INTERVAL, 56), "MINUTE TO MSECOND");
  EXPECT_EQ(IntervalQualifierSQL(DT_YEARMONTH_INTERVAL, IQ_MONTH), "MONTH");
  // The same bits are meaningless for the other interval type, and the answer is an empty string,
  // not an error.
  EXPECT_EQ(IntervalQualifierSQL(DT_YEARMONTH_INTERVAL, 240), "");
  EXPECT_EQ(IntervalQualifierSQL(DT_CHAR, 0), "");
}

TEST(DataTypeServices, DirectoryExistsAndEmptyList) {
  EXPECT_TRUE(EngineDirectoryExists(platform::TempPath()));
  // The test never creates this folder, so it has nothing to clean up.
  EXPECT_FALSE(EngineDirectoryExists(platform::TempPath() + "qlx-no-such-folder-7f3a"));
  EXPECT_TRUE(EmptyStringsArray().empty());
}

}  // namespace
}  // namespace qlx
