/*
 * Checks single TQLXValue objects through the in-memory TestValue storage: comparison, assignment,
 * NULL handling, the stream form, the record-buffer form and the error texts. Small builders make
 * a value that stays NULL until a setter stores a datum, and the table tests keep builder
 * functions in their rows, so values are made fresh when a row runs. The round trips write a value
 * out, check the exact bytes and load them into a second value prepared with the same type data,
 * since the bytes carry no type. A stream has to be rewound with SetPosition(0) between saving and
 * loading.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxquote.h"
#include "qlxvalue.h"
#include "value_test_storage.h"

namespace qlx {
namespace {

using test::MakeValue;
using test::TestValue;
using ValuePtr = std::unique_ptr<TestValue>;

std::string HexOf(const UInt8* data, Int32 count) {
  std::string text;
  // Two hex digits and the terminating zero need three of the four characters. {0x0A, 0xFF}
  // becomes "0AFF", and a count of 0 gives an empty string.
  char part[4];
  for (Int32 i = 0; i < count; ++i) {
    std::snprintf(part, sizeof part, "%02X", data[i]);
    text += part;
  }
  return text;
}

// The declared length stays 0, which the storage takes as no limit, so text of any size is
// accepted.
ValuePtr Text(std::string_view text, Int32 collation = 0) {
  auto v = MakeValue(DT_CHAR);
  v->SetCollation(collation);
  v->SetAsString(text);
  return v;
}

// The value is built as csUnicode so that the storage keeps the UTF-16 text as it is; an ANSI
// value would convert it to the code page and lose characters.
ValuePtr Wide(std::u16string_view text) {
  auto v = MakeValue(DT_CHAR, ST_NONE, 0, csUnicode);
  v->SetAsWideString(text);
  return v;
}

ValuePtr Bytes(const TQLXBytes& bytes) {
  auto v = MakeValue(DT_BYTE);
  v->SetAsBytes(bytes);
  return v;
}

ValuePtr Integer(Int32 n) {
  auto v = MakeValue(DT_INTEGER);
  v->SetAsInteger(n);
  return v;
}

ValuePtr Float(double d) {
  auto v = MakeValue(DT_FLOAT);
  v->SetAsFloat(d);
  return v;
}

// No setter is called, so the null flag keeps the true it starts with.
ValuePtr Null(TQLXTypeCode type) {
  return MakeValue(type);
}

// NaN is unequal to itself under ==, so the tests judge NaN values with Compare, which has to give
// them a fixed place in the order.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ValueCompare, Table) {
  struct Case {
    const char* name;
    std::function<ValuePtr()> a, b;
    // In order: the partial length (0 compares the whole text), whether case is ignored, and the
    // column count, which matters for lists of values.
    TQLXCompareOptions options;
    // The exact result -1, 0 or 1, not just a sign, because the loop compares it with EXPECT_EQ.
    Int32 expected;
  };
  // NULL sorts before a value, even before -100 or an empty text, and two NULLs are equal whatever
  // their types. With a partial length of 2, "abx" and "aby" are both cut to "ab" and compare
  // equal; with 3 the x and y decide.
  const std::vector<Case> cases = {
      {"null-null", [] { return Null(DT_INTEGER); }, [] { return Null(DT_CHAR); }, {}, 0},
      {"null-first", [] { return Null(DT_INTEGER); }, [] { return Integer(-100); }, {}, -1},
      {"value-after-null", [] { return Text(""); }, [] { return Null(DT_CHAR); }, {}, 1},
      {"trailing-blanks", [] { return Text("abc"); }, [] { return Text("abc  "); }, {}, 0},
      {"partial-2", [] { return Text("abx"); }, [] { return Text("aby"); }, {2, false, 0}, 0},
      {"partial-3", [] { return Text("abx"); }, [] { return Text("aby"); }, {3, false, 0}, -1},
      {"case-binary", [] { return Text("ABC"); }, [] { return Text("abc"); }, {}, -1},
      {"ignore-case", [] { return Text("ABC"); }, [] { return Text("abc"); }, {0, true, 0}, 0},
      {"bytes-prefix",
       [] {
         // The two common bytes match, so the shorter value sorts first. A trailing zero byte
         // counts here, unlike the trailing blanks of text.
         return Bytes({1, 2});
       },
       [] {
         return Bytes({1, 2, 0});
       },
       {},
       -1},
      {"bytes-unsigned", [] { return Bytes({0x80}); }, [] { return Bytes({0x7F}); }, {}, 1},
      {"boolean",
       [] {
         auto v = MakeValue(DT_BOOLEAN);
         v->SetAsBoolean(false);
         return v;
       },
       [] {
         auto v = MakeValue(DT_BOOLEAN);
         v->SetAsBoolean(true);
         return v;
       },
       {},
       -1},
      {"integer-signed", [] { return Integer(-5); }, [] { return Integer(3); }, {}, -1},
      {"float", [] { return Float(2.5); }, [] { return Float(-1e300); }, {}, 1},
      {"nan-nan", [] { return Float(kNaN); }, [] { return Float(kNaN); }, {}, 0},
      {"nan-after-numbers", [] { return Float(kNaN); }, [] { return Float(kInf); }, {}, 1},
      {"number-before-nan", [] { return Float(-kInf); }, [] { return Float(kNaN); }, {}, -1},
      {"decimal",
       [] {
         // Decimals are held in units of 1/10000, so this is -0.0001, the closest value below
         // zero.
         auto v = MakeValue(DT_DECIMAL, 0, 0, csAnsi, 4);
         v->SetAsDecimal(-1);
         return v;
       },
       [] {
         auto v = MakeValue(DT_DECIMAL, 0, 0, csAnsi, 4);
         v->SetAsDecimal(0);
         return v;
       },
       {},
       -1},
      {"unicode-beyond-code-page",
       [] { return Wide(u"\u0416"); },
       [] { return Wide(u"\u0417"); },
       {},
       -1},
      {"unicode-vs-ansi-equal", [] { return Wide(u"abc"); }, [] { return Text("abc "); }, {}, 0},
  };
  for (const Case& c : cases) {
    // Puts the row's name into failure messages, since the checks below are the same lines for the
    // whole table.
    SCOPED_TRACE(c.name);
    const ValuePtr a = c.a();
    const ValuePtr b = c.b();
    EXPECT_EQ(a->Compare(*b, c.options), c.expected);
    // Swapping the operands must negate the result; a row that expects 0 must give 0 both ways.
    EXPECT_EQ(b->Compare(*a, c.options), -c.expected);
  }
}

// The storage's SetNullFlag only flips the flag, so the 0 read at the end shows that SetNull
// itself clears the datum. Without that, the old 7 would reappear when the flag is taken back.
TEST(ValueNull, SetNullClearsDatum) {
  const ValuePtr v = Integer(7);
  v->SetNull(true);
  EXPECT_TRUE(v->IsNull());
  v->SetNull(false);
  EXPECT_FALSE(v->IsNull());
  EXPECT_EQ(v->GetAsInteger(), 0);
}

TEST(ValueAssign, NullAndOtherTypes) {
  const ValuePtr target = Integer(7);
  // The temporary source lives until the end of this statement, long enough for Assign to read it.
  target->Assign(*Null(DT_CHAR));
  EXPECT_TRUE(target->IsNull());

  // The target is NULL at this point, so Assign has to clear the flag as well as convert the text
  // "42" to the number 42.
  target->Assign(*Text("42"));
  EXPECT_FALSE(target->IsNull());
  EXPECT_EQ(target->GetAsInteger(), 42);

  // Scale limits the digits kept, not the unit: with scale 1, 1.2345 becomes 1.2, still stored in
  // units of 1/10000 as 12000.
  const auto decimal = MakeValue(DT_DECIMAL, 0, 0, csAnsi, 1);
  const auto source = MakeValue(DT_DECIMAL, 0, 0, csAnsi, 4);
  source->SetAsDecimal(12345);  // 1.2345
  decimal->Assign(*source);
  EXPECT_EQ(decimal->GetAsDecimal(), 12000);  // rounded to this value's scale
}

TEST(ValueAssign, FailureLeavesTargetUnchanged) {
  // The storage refuses text beyond the declared length: a NULL target stays
  // NULL and a non-NULL one keeps its datum.
  const auto limited = MakeValue(DT_CHAR, ST_NONE, 3);
  EXPECT_THROW(limited->Assign(*Text("abcdef")), EQLXException);
  EXPECT_TRUE(limited->IsNull());
  // Two characters fit the declared length of 3. This gives the second failing Assign a datum that
  // it could damage.
  limited->SetAsString("xy");
  EXPECT_THROW(limited->Assign(*Text("abcdef")), EQLXException);
  EXPECT_EQ(limited->GetAsString(), "xy");
}

// U+0416 has no place in the code page, so a step that passes through ANSI text on the way would
// turn it into "?". The test sends it through assignment, streaming, comparison, pattern matching
// and the variant form.
TEST(ValueUnicode, CharacterBeyondCodePageSurvives) {
  const std::u16string zhe = u"a\u0416b";
  const ValuePtr source = Wide(zhe);

  const auto copy = MakeValue(DT_CHAR, ST_NONE, 0, csUnicode);
  copy->Assign(*source);
  EXPECT_EQ(copy->GetAsWideString(), zhe);

  // The stream has a character set of its own; it is Unicode here so that the text is written as
  // UTF-16 units.
  TQLXMemoryStream stream(csUnicode);
  source->SaveToStream(stream);
  // Saving leaves the position behind the written bytes, and loading reads from the current
  // position.
  stream.SetPosition(0);
  const auto loaded = MakeValue(DT_CHAR, ST_NONE, 0, csUnicode);
  loaded->LoadFromStream(stream);
  EXPECT_EQ(loaded->GetAsWideString(), zhe);
  EXPECT_EQ(loaded->Compare(*source), 0);

  // Against another type (a Unicode CLOB) the comparison stays on UTF-16:
  // U+0416 and U+0417 both become "?" in the code page.
  const auto clob = MakeValue(DT_BLOB, ST_CLOB, 0, csUnicode);
  clob->SetAsWideString(u"a\u0417b");
  EXPECT_EQ(source->Compare(*clob), -1);
  EXPECT_EQ(clob->Compare(*source), 1);
  // Assignment from Char to CLOB moves the text from a UTF-16 string into the bytes of a memory
  // stream, and it must come back unchanged.
  const auto clobCopy = MakeValue(DT_BLOB, ST_CLOB, 0, csUnicode);
  clobCopy->Assign(*source);
  EXPECT_EQ(clobCopy->GetAsWideString(), zhe);

  // The pattern takes a run of characters, the exact letter, then one more character: "a", U+0416
  // and "b". The next check puts U+0417 in its place and must fail, which a match on code-page
  // text could not tell apart.
  EXPECT_TRUE(MatchLikePattern(0, loaded->GetAsWideString(), u"%\u0416_", u'\0', u'_', u'%'));
  EXPECT_FALSE(MatchLikePattern(0, loaded->GetAsWideString(), u"%\u0417_", u'\0', u'_', u'%'));
  // std::get throws if the variant holds another alternative, so this checks the type as well as
  // the text.
  EXPECT_EQ(std::get<std::u16string>(source->GetAsVariant()), zhe);
}

// Stream form: the exact bytes, and the value read back compares equal.
TEST(ValueStream, Table) {
  struct Case {
    const char* name;
    std::function<ValuePtr()> make;
    // Set apart from the value's own character set: the ANSI text "ab" in a Unicode stream is
    // written as 61 00 62 00, and its count of 2 stands for characters, not bytes.
    Int32 streamCharacterSet;
    // Uppercase hex without separators, the form HexOf produces.
    const char* bytes;
  };
  // The first byte is the null flag: 01 ends the form, 00 is followed by the datum, low byte
  // first. So 258, which is 0x0102, gives 02 01 00 00. Text, bytes and BLOBs put a four-byte count
  // before their content, as in 02 00 00 00 61 62 for "ab".
  const std::vector<Case> cases = {
      {"null", [] { return Null(DT_INTEGER); }, csAnsi, "01"},
      {"integer", [] { return Integer(258); }, csAnsi, "0002010000"},
      {"smallint",
       [] {
         auto v = MakeValue(DT_SMALLINT);
         v->SetAsSmallInt(-2);
         return v;
       },
       csAnsi, "00FEFF"},
      {"boolean",
       [] {
         auto v = MakeValue(DT_BOOLEAN);
         v->SetAsBoolean(true);
         return v;
       },
       csAnsi, "0001"},
      {"bigint",
       [] {
         auto v = MakeValue(DT_BIGINT);
         v->SetAsLargeInt(-1);
         return v;
       },
       csAnsi, "00FFFFFFFFFFFFFFFF"},
      {"float", [] { return Float(1.0); }, csAnsi, "00000000000000F03F"},
      {"decimal",
       [] {
         // 1.5 in units of 1/10000 is 15000, or 0x3A98, written in eight bytes beginning 98 3A.
         auto v = MakeValue(DT_DECIMAL, 0, 0, csAnsi, 4);
         v->SetAsDecimal(15000);
         return v;
       },
       csAnsi, "00983A000000000000"},
      {"ansi-text", [] { return Text("ab"); }, csAnsi, "00020000006162"},
      {"ansi-text-unicode-stream", [] { return Text("ab"); }, csUnicode, "000200000061006200"},
      {"unicode-text", [] { return Wide(u"\u0416"); }, csUnicode, "00010000001604"},
      {"bytes",
       [] {
         return Bytes({1, 2});
       },
       csAnsi, "00020000000102"},
      {"blob",
       [] {
         auto v = MakeValue(DT_BLOB);
         v->SetAsBytes({9, 8, 7});
         return v;
       },
       csAnsi, "0003000000090807"},
      {"empty-blob",
       [] {
         // An empty BLOB is not NULL: the flag byte is 00 and a count of zero follows, which keeps
         // it distinct from the single byte 01.
         auto v = MakeValue(DT_BLOB);
         v->SetAsBytes({});
         return v;
       },
       csAnsi, "0000000000"},
      {"date",
       [] {
         auto v = MakeValue(DT_DATE);
         v->SetAsDate(Date(1));
         return v;
       },
       csAnsi, "0001000000"},
      {"untyped",
       [] {
         // With no type there is no datum to write, so the flag byte is the whole form.
         auto v = MakeValue(DT_NONE);
         v->SetNull(false);
         return v;
       },
       csAnsi, "00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ValuePtr value = c.make();
    TQLXMemoryStream stream(c.streamCharacterSet);
    value->SaveToStream(stream);
    EXPECT_EQ(HexOf(stream.Memory(), stream.Size()), c.bytes);

    // The stream holds just the null flag and the datum. Type, subtype, character set and scale
    // must therefore match the saved value, or the same bytes would be read as something else.
    const auto loaded =
        MakeValue(value->DataType(), value->SubType(), 0, value->CharacterSet(), value->Scale());
    stream.SetPosition(0);
    loaded->LoadFromStream(stream);
    // The load must use up exactly what the save wrote, since values follow one another in a
    // stream without separators.
    EXPECT_EQ(stream.GetRemaining(), 0);
    EXPECT_EQ(loaded->IsNull(), value->IsNull());
    EXPECT_EQ(loaded->Compare(*value), 0);
  }
}

// The value is written by hand with four places, so the load meets more digits than its scale of 2
// permits: 1.2345 must become 1.23, stored as 12300.
TEST(ValueStream, DecimalLoadRoundsToScale) {
  TQLXMemoryStream stream(csAnsi);
  stream.WriteBoolean(false);
  stream.WriteCurrency(12345);  // 1.2345
  stream.SetPosition(0);
  const auto v = MakeValue(DT_DECIMAL, 0, 0, csAnsi, 2);
  v->LoadFromStream(stream);
  EXPECT_EQ(v->GetAsDecimal(), 12300);
}

TEST(ValueStream, BlobSizeBeyondStreamRaises) {
  TQLXMemoryStream stream(csAnsi);
  stream.WriteBoolean(false);
  // The count claims 2147483632 bytes while the next write adds only four. The load has to compare
  // the count with what remains and raise ecFile.
  stream.WriteInteger(0x7FFFFFF0);
  stream.WriteInteger(0);
  stream.SetPosition(0);
  const auto v = MakeValue(DT_BLOB);
  try {
    v->LoadFromStream(stream);
    // Records the failure and leaves the test, so a load that raises nothing cannot pass
    // unnoticed.
    FAIL() << "no error";
  } catch (const EQLXException& e) {
    EXPECT_EQ(e.ErrorCode(), ecFile);
  }
}

// Random values of random types stream and read back equal; their comparator
// is a consistent order (NaN included).
TEST(ValueStream, RandomRoundTripAndOrder) {
  // The seed differs from run to run and is added to failure messages; putting that number here
  // repeats a failing run.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937_64 random(seed);
  // Gives 0 to n - 1. n must not be 0, because it is the divisor.
  const auto below = [&](UInt64 n) { return static_cast<Int64>(random() % n); };
  const TQLXTypeCode types[] = {DT_CHAR,     DT_BYTE,    DT_BLOB,   DT_BOOLEAN,
                                DT_SMALLINT, DT_INTEGER, DT_BIGINT, DT_FLOAT,
                                DT_DECIMAL,  DT_DATE,    DT_TIME,   DT_TIMESTAMP};
  // Draws from small sets on purpose: short texts and few distinct bytes make equal values and
  // shared prefixes frequent, which is where an inconsistent comparison would show. Scale 4 keeps
  // decimals free of rounding.
  const auto randomValue = [&](TQLXTypeCode type, TQLXCharacterSet characterSet) {
    auto v = MakeValue(type, 0, 0, characterSet, 4);
    // About one value in eight is returned as MakeValue left it.
    if (below(8) == 0) return v;  // NULL
    switch (type) {
      case DT_CHAR: {
        std::u16string text;
        for (Int64 i = below(6); i > 0; --i) {
          // Unicode text draws from 0x20 to 0x51F, well beyond a single-byte code page. ANSI text
          // stays within a to d, so converting it loses nothing.
          text.push_back(characterSet == csUnicode ? static_cast<char16_t>(0x20 + below(0x500))
                                                   : static_cast<char16_t>('a' + below(4)));
        }
        v->SetAsWideString(text);
        break;
      }
      case DT_BYTE:
      case DT_BLOB: {
        TQLXBytes bytes(static_cast<std::size_t>(below(5)));
        for (UInt8& b : bytes) b = static_cast<UInt8>(below(3));
        v->SetAsBytes(bytes);
        break;
      }
      case DT_FLOAT: {
        const double specials[] = {kNaN, kInf, -kInf, 0.0, -0.0};
        // A third of the floats are special values. The rest are multiples of 1/8 from -125 to
        // 125, which a double holds exactly.
        v->SetAsFloat(below(3) == 0 ? specials[below(5)]
                                    : static_cast<double>(below(2001) - 1000) / 8);
        break;
      }
      case DT_DATE:
        // Day numbers run from 1 to MaxDateValue; 0 is left out.
        v->SetAsInteger(static_cast<Int32>(1 + below(MaxDateValue)));
        break;
      case DT_TIME:
        v->SetAsInteger(static_cast<Int32>(below(MSecsPerDay)));
        break;
      case DT_TIMESTAMP:
        v->SetAsLargeInt(below(400000000000000));
        break;
      default:
        // Serves the Boolean, SmallInt, Integer, BigInt and Decimal types. -1000 to 1000 fits the
        // narrowest integer among them, the 16-bit SmallInt.
        v->SetAsLargeInt(below(2001) - 1000);
        break;
    }
    return v;
  };

  for (int round = 0; round < 50; ++round) {
    const TQLXCharacterSet characterSet = below(2) == 0 ? csAnsi : csUnicode;
    TQLXMemoryStream stream(characterSet);
    std::vector<ValuePtr> values;
    // Forty values of mixed types share one stream, so a load that takes too few or too many bytes
    // also upsets the values after it.
    for (int i = 0; i < 40; ++i) {
      values.push_back(randomValue(types[below(std::size(types))], characterSet));
      values.back()->SaveToStream(stream);
    }
    stream.SetPosition(0);
    for (const ValuePtr& value : values) {
      const auto loaded = MakeValue(value->DataType(), 0, 0, characterSet, 4);
      loaded->LoadFromStream(stream);
      // ASSERT ends the test at the first mismatch, because later loads would start at a wrong
      // position and report nothing useful.
      ASSERT_EQ(loaded->IsNull(), value->IsNull());
      ASSERT_EQ(loaded->Compare(*value), 0) << value->GetAsString();
    }
    EXPECT_EQ(stream.GetRemaining(), 0);

    // One type per list, as in a key column: antisymmetric and transitive.
    const TQLXTypeCode type = types[below(std::size(types))];
    std::vector<ValuePtr> keys;
    for (int i = 0; i < 12; ++i) keys.push_back(randomValue(type, characterSet));
    for (const ValuePtr& a : keys) {
      for (const ValuePtr& b : keys) {
        const Int32 ab = a->Compare(*b);
        // The pairs include a value with itself, where the result must equal its own negative and
        // so be 0, for NaN too.
        ASSERT_EQ(ab, -b->Compare(*a));
        for (const ValuePtr& c : keys) {
          const Int32 bc = b->Compare(*c);
          // If NaN compared equal to numbers, a = 2, b = NaN, c = 1 would pass this condition and
          // fail the next check, since 2 is not at or below 1.
          if (ab <= 0 && bc <= 0) {
            ASSERT_LE(a->Compare(*c), 0);
            // One strict step makes the whole chain strict; otherwise equal values could be
            // ordered differently against a third.
            if (ab < 0 || bc < 0) {
              ASSERT_LT(a->Compare(*c), 0);
            }
          }
        }
      }
    }
  }
}

// Record-buffer exchange: the documented layouts, and SetFieldData of what
// GetFieldData wrote gives the value back.
TEST(ValueFieldData, Table) {
  struct Case {
    const char* name;
    std::function<ValuePtr()> make;
    // Selects between two layouts of the same datum: a Boolean takes two bytes when native and one
    // otherwise, a timestamp is a double or a 64-bit integer.
    bool native;
    std::string bytes;  // what GetFieldData writes
  };
  // Char text ends with a zero character, one byte for ANSI and two for Unicode. Variable bytes
  // have no terminator but a two-byte count in front, so an empty value is 00 00.
  const std::vector<Case> cases = {
      {"ansi-char", [] { return Text("ab"); }, false, "616200"},
      {"unicode-char", [] { return Wide(u"\u0416"); }, false, "16040000"},
      {"varbyte",
       [] {
         return Bytes({7, 8});
       },
       false, "02000708"},
      {"varbyte-empty", [] { return Bytes({}); }, false, "0000"},
      {"fixed-byte",
       [] {
         // A fixed Byte writes no count. The storage has already padded {5} to its length of 4,
         // and these four bytes are the field.
         auto v = MakeValue(DT_BYTE, ST_FIXED, 4);
         v->SetAsBytes({5});
         return v;
       },
       false, "05000000"},
      {"boolean-native",
       [] {
         auto v = MakeValue(DT_BOOLEAN);
         v->SetAsBoolean(true);
         return v;
       },
       true, "FFFF"},
      {"boolean",
       [] {
         auto v = MakeValue(DT_BOOLEAN);
         v->SetAsBoolean(true);
         return v;
       },
       false, "01"},
      {"integer", [] { return Integer(-2); }, false, "FEFFFFFF"},
      {"decimal-native",
       [] {
         // The record has 18 bytes: 0x20 for 32 digits, 0x82 for two places with the high bit
         // marking a negative number, then 32 digits packed two to a byte. They end in 0123, which
         // with two places reads 1.23.
         auto v = MakeValue(DT_DECIMAL, 0, 0, csAnsi, 2);
         v->SetAsDecimal(-12300);  // -1.23
         return v;
       },
       true, "2082" + std::string(28, '0') + "0123"},
      {"decimal",
       [] {
         auto v = MakeValue(DT_DECIMAL, 0, 0, csAnsi, 2);
         v->SetAsDecimal(12300);
         return v;
       },
       false, "0C30000000000000"},
      {"timestamp-native",
       [] {
         // The native form is the millisecond count as a double. The row below holds the same
         // 86400000, which is 0x05265C00, as a 64-bit integer starting 00 5C 26 05.
         auto v = MakeValue(DT_TIMESTAMP);
         v->SetAsTimestamp(Timestamp(86400000));
         return v;
       },
       true, "0000000070999441"},
      {"timestamp",
       [] {
         auto v = MakeValue(DT_TIMESTAMP);
         v->SetAsTimestamp(Timestamp(86400000));
         return v;
       },
       false, "005C260500000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ValuePtr value = c.make();
    UInt8 buffer[64];
    // A fill that is not zero makes bytes that GetFieldData leaves unwritten visible, above all
    // terminators and padding, whose expected value is 0.
    std::memset(buffer, 0xCC, sizeof buffer);
    ASSERT_TRUE(value->GetFieldData(buffer, c.native));
    const std::string& expected = c.bytes;
    EXPECT_EQ(HexOf(buffer, static_cast<Int32>(expected.size() / 2)), expected);
    // Callers size their buffers with FieldDataSize, so it must agree with the number of bytes
    // really written.
    EXPECT_EQ(static_cast<Int32>(expected.size() / 2),
              FieldDataSize(value->CharacterSet(), value->DataType(), value->SubType(),
                            value->GetLength(), c.native));

    // The length is passed on because a fixed Byte has no count in its buffer: without the 4 the
    // reader could not tell where the field ends.
    const auto back = MakeValue(value->DataType(), value->SubType(), value->GetLength(),
                                value->CharacterSet(), value->Scale());
    back->SetFieldData(buffer, c.native);
    EXPECT_FALSE(back->IsNull());
    EXPECT_EQ(back->Compare(*value), 0);
  }
}

TEST(ValueFieldData, NullAndEdges) {
  UInt8 buffer[8] = {0xCC, 0xCC};
  // A NULL value is reported by the return value alone; the buffer keeps its first byte, which the
  // next line checks.
  EXPECT_FALSE(Null(DT_INTEGER)->GetFieldData(buffer, false));
  EXPECT_EQ(buffer[0], 0xCC);
  // Without a buffer the call only answers whether the value is not NULL.
  EXPECT_TRUE(Integer(1)->GetFieldData(nullptr, false));

  const ValuePtr v = Integer(5);
  // A null pointer is the way to store NULL, the counterpart of the false returned by
  // GetFieldData.
  v->SetFieldData(nullptr, false);
  EXPECT_TRUE(v->IsNull());

  // A malformed decimal record is a conversion error and changes nothing.
  const auto decimal = MakeValue(DT_DECIMAL, 0, 0, csAnsi, 2);
  // Two places are declared, but the first digit byte is 0xAB, whose halves 10 and 11 are not
  // decimal digits.
  UInt8 record[BCD_RECORD_SIZE] = {BCD_PRECISION, 2, 0xAB};
  EXPECT_THROW(decimal->SetFieldData(record, true), EQLXException);
  EXPECT_TRUE(decimal->IsNull());

  // A native timestamp is truncated toward zero; one beyond 64 bits is refused.
  const auto timestamp = MakeValue(DT_TIMESTAMP);
  double ms = 1234.9;
  timestamp->SetFieldData(&ms, true);
  EXPECT_EQ(timestamp->GetAsTimestamp().Value, 1234);
  // The 64-bit limit is about 9.2e18. The conversion has to be refused before anything is stored,
  // so the earlier 1234 must still be there afterwards.
  ms = 1e30;
  EXPECT_THROW(timestamp->SetFieldData(&ms, true), EQLXException);
  EXPECT_EQ(timestamp->GetAsTimestamp().Value, 1234);
}

TEST(ValueFieldData, DecimalRecordLimits) {
  TQLXBcd bcd;
  Int64 value = 0;
  // The smallest Int64 has no positive counterpart within 64 bits, so its digits cannot come from
  // plain negation. The round trip checks this in both directions.
  CurrToBCD(std::numeric_limits<Int64>::min(), bcd, 4);
  ASSERT_TRUE(BCDToCurr(bcd, value));
  EXPECT_EQ(value, std::numeric_limits<Int64>::min());
  CurrToBCD(std::numeric_limits<Int64>::max(), bcd, 4);
  ASSERT_TRUE(BCDToCurr(bcd, value));
  EXPECT_EQ(value, std::numeric_limits<Int64>::max());
  // Six places: the fifth decides the rounding of the fourth.
  bcd = TQLXBcd();
  bcd.Precision = 8;
  bcd.Places = 6;
  bcd.Digits[0] = 0x01;  // 01.234567
  bcd.Digits[1] = 0x23;
  bcd.Digits[2] = 0x45;
  bcd.Digits[3] = 0x67;
  ASSERT_TRUE(BCDToCurr(bcd, value));
  EXPECT_EQ(value, 12346);
  bcd.Digits[0] = 0x99;
  bcd.Precision = 32;
  bcd.Places = 0;
  std::memset(bcd.Digits, 0x99, sizeof bcd.Digits);
  // 32 nines need far more than 64 bits in units of 1/10000. BCDToCurr reports this by returning
  // false, not by throwing.
  EXPECT_FALSE(BCDToCurr(bcd, value));
}

TEST(ValueErrors, Texts) {
  // The number 5 is what the messages name when they refer to the value currently held.
  const ValuePtr v = Integer(5);
  struct Case {
    std::function<void()> raise;
    const char* message;
  };
  // For truncation and range errors, true names the current value first and the refused text in
  // the detail; false puts the refused text first and shortens the detail. A conversion error
  // names the refused text first either way. The last argument of the range error selects the
  // interval name, as in "Interval Year".
  const std::vector<Case> cases = {
      {[&] { v->RaiseTruncationError("abcdef", true); },
       "An error occurred with the value 5 (The value abcdef would result in truncation)"},
      {[&] { v->RaiseTruncationError("abcdef", false); },
       "An error occurred with the value abcdef (The value would result in truncation)"},
      {[&] { v->RaiseRangeError("70000", true, DT_SMALLINT, 0); },
       "An error occurred with the value 5 (The value 70000 is out of the range of permissible "
       "values for the SmallInt type)"},
      {[&] { v->RaiseRangeError("x", false, DT_YEARMONTH_INTERVAL, IQ_YEAR); },
       "An error occurred with the value x (The value is out of the range of permissible values "
       "for the Interval Year type)"},
      {[&] { v->RaiseConversionError("ZZ", true); },
       "An error occurred with the value ZZ (A conversion error occurred with the value ZZ)"},
      {[&] { v->RaiseConversionError("ZZ", false); },
       "An error occurred with the value ZZ (A conversion error occurred with the value)"},
  };
  for (const Case& c : cases) {
    try {
      c.raise();
      // Unlike FAIL, this lets the loop go on, so one silent row does not hide the others.
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const EQLXException& e) {
      EXPECT_EQ(e.ErrorCode(), ecValue);
      EXPECT_EQ(e.ErrorMsg(), c.message);
    }
  }
}

}  // namespace
}  // namespace qlx
