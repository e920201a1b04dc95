/*
 * Checks how contained values store data under a declared length, type and character set, how
 * reference values pass reads and writes on to a target, and how both kinds compare. The Typed
 * helper builds a value from its descriptor, and most storage tests then write through one
 * accessor and read back through another, so conversions and stored counts are exercised together.
 * LimitedValue switches on the length limit that a plain contained value does not apply to
 * variable-length text. TargetReference serves twice: it is tested itself, and it supplies the
 * expected answers in the comparison test, where each reference wraps the contained value at the
 * same index.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "contained_test_helpers.h"
#include "qlxcontained.h"
#include "qlxenv.h"

namespace qlx::test {
namespace {

// A contained value held to its declared length, like a parameter.
class LimitedValue : public TQLXContainedValue {
 public:
  using TQLXContainedValue::TQLXContainedValue;
  // With this limit, data that is too long is refused with error 1011 while the truncation check
  // is on, and cut when it is off. Without it the declared length of variable text is only
  // recorded: "abcdefg" is kept whole at a declared length of 5.
  bool HasLengthLimit() const override { return true; }
};

std::u16string Wide(const std::string& ansi) {
  return AnsiToWideText(ansi, 0);
}

// The text as the storage keeps it, read back in the value's own character set.
std::string StoredText(const TQLXContainedValue& value) {
  // Reading as wide text works for both character sets, and converting back lets one ANSI literal
  // serve as the expectation for either. A character the code page lacks comes back as "?".
  std::u16string wide;
  value.GetNativeWideString(wide);
  return WideToAnsiText(wide, 0);
}

struct TruncationCase {
  // Chooses LimitedValue over the plain contained value.
  bool limited;
  bool check;
  std::string input;
  std::string stored;  // empty: refused, previous datum kept
  Int32 length;        // GetLength afterwards
};

TEST(ContainedStorage, VarCharOfLengthFiveHoldsTextToItsLimit) {
  // Losing only trailing blanks is no truncation error: "abc" with three blanks is cut from 6 to 5
  // characters even with the check on, while "abcdefg" would lose letters and is refused. A
  // refused row expects length 2, that of the earlier "xy".
  const TruncationCase cases[] = {
      {true, true, "abcdefg", "", 2},         {true, true, "abc   ", "abc  ", 5},
      {true, false, "abcdefg", "abcde", 5},   {true, true, "abcde", "abcde", 5},
      {false, true, "abcdefg", "abcdefg", 7},
  };
  for (TQLXCharacterSet characterSet : {csAnsi, csUnicode}) {
    for (const TruncationCase& c : cases) {
      SCOPED_TRACE(c.input + (c.limited ? " limited" : "") + (c.check ? " check" : "") +
                   (characterSet == csUnicode ? " unicode" : " ansi"));
      // Both branches of the conditional need one type, hence the explicit conversion to the base
      // pointer.
      auto value = c.limited ? std::unique_ptr<TQLXContainedValue>(
                                   Typed<LimitedValue>(characterSet, DT_CHAR, ST_NONE, 5))
                             : Typed(characterSet, DT_CHAR, ST_NONE, 5);
      value->SetTruncationCheck(c.check);
      // Gives the value a known datum first. A refused write must leave it in place, and the error
      // text quotes it.
      value->SetAsString("xy");
      if (c.stored.empty()) {
        try {
          value->SetNativeString(c.input);
          FAIL() << "stored an over-long text";
        } catch (const EQLXException& e) {
          EXPECT_EQ(e.ErrorCode(), 1011);
          EXPECT_EQ(e.ErrorMsg(), "An error occurred with the value xy (The value " + c.input +
                                      " would result in truncation)");
        }
        EXPECT_EQ(StoredText(*value), "xy");
      } else {
        value->SetNativeString(c.input);
        EXPECT_EQ(StoredText(*value), c.stored);
      }
      EXPECT_EQ(value->GetLength(), c.length);
      // The declared length stays 5 even where the unlimited value now holds 7 characters.
      EXPECT_EQ(value->DeclaredLength(), 5);
    }
  }
}

TEST(ContainedStorage, FixedCharAndByteArePaddedOrCut) {
  for (TQLXCharacterSet characterSet : {csAnsi, csUnicode}) {
    // The fixed subtype pads and cuts by itself, although this is not a LimitedValue and no error
    // is raised for the lost letters.
    auto text = Typed(characterSet, DT_CHAR, ST_FIXED, 5);
    text->SetNativeString("ab");
    std::string read;
    text->GetNativeString(read);
    EXPECT_EQ(read, "ab   ");
    EXPECT_EQ(text->GetLength(), 5);
    // The size covers just the five characters, 5 bytes in ANSI and 10 in Unicode, with no count
    // stored in front as variable text has.
    EXPECT_EQ(text->GetDataSize(), 5 * (characterSet == csUnicode ? 2 : 1));
    text->SetNativeString("abcdefg");
    text->GetNativeString(read);
    EXPECT_EQ(read, "abcde");
  }
  auto bytes = Typed(csAnsi, DT_BYTE, ST_FIXED, 4);
  bytes->SetNativeBytes({1, 2});
  // Fixed bytes are padded with zeros, where fixed text is padded with blanks.
  EXPECT_EQ(StreamBytes(bytes->GetNativeBlob()), (TQLXBytes{1, 2, 0, 0}));
  bytes->SetNativeBytes({1, 2, 3, 4, 5});
  TQLXBytes read;
  bytes->GetNativeBytes(read);
  EXPECT_EQ(read, (TQLXBytes{1, 2, 3, 4}));
}

TEST(ContainedStorage, VarByteRefusesOverLongBytesWithTheCheckAndCutsThemWithout) {
  auto value = Typed<LimitedValue>(csAnsi, DT_BYTE, ST_NONE, 2);
  value->SetNativeBytes({9});
  try {
    value->SetNativeBytes({1, 2, 3});
    FAIL() << "stored over-long bytes";
  } catch (const EQLXException& e) {
    EXPECT_EQ(e.ErrorCode(), 1011);
    // The message shows the bytes in hexadecimal, two digits each, so 1, 2, 3 reads 010203.
    EXPECT_NE(e.ErrorMsg().find("The value 010203 would result in truncation"), std::string::npos)
        << e.ErrorMsg();
  }
  TQLXBytes read;
  value->GetNativeBytes(read);
  // The refused write has not touched the earlier byte.
  EXPECT_EQ(read, (TQLXBytes{9}));
  value->SetTruncationCheck(false);
  value->SetNativeBytes({1, 2, 3});
  value->GetNativeBytes(read);
  EXPECT_EQ(read, (TQLXBytes{1, 2}));
  EXPECT_EQ(value->GetLength(), 2);
}

// The value of an index key cuts what a stored column would refuse.
TEST(ContainedStorage, KeyValueCutsOverLongTextAndBytesToTheDeclaredLength) {
  for (TQLXCharacterSet characterSet : {csAnsi, csUnicode}) {
    auto text = Typed<TQLXContainedKeyValue>(characterSet, DT_CHAR, ST_NONE, 5);
    // The check is already off on a new key value, which is why the writes below cut instead of
    // raising 1011.
    EXPECT_FALSE(text->TruncationCheck());
    text->SetAsString("abcdefg");
    EXPECT_EQ(StoredText(*text), "abcde");
    EXPECT_EQ(text->GetLength(), 5);
  }
  auto bytes = Typed<TQLXContainedKeyValue>(csAnsi, DT_BYTE, ST_NONE, 2);
  bytes->SetNativeBytes({1, 2, 3});
  TQLXBytes read;
  bytes->GetNativeBytes(read);
  EXPECT_EQ(read, (TQLXBytes{1, 2}));
}

TEST(ContainedStorage, ClobIsReplacedWholesaleAndCountsCharacters) {
  auto ansi = Typed(csAnsi, DT_BLOB, ST_CLOB);
  ansi->SetNativeString("0123456789");
  // The second text is shorter on purpose: a write that left the old tail behind would read back
  // as "xyz3456789".
  ansi->SetNativeString("xyz");
  std::string read;
  ansi->GetNativeString(read);
  EXPECT_EQ(read, "xyz");
  EXPECT_EQ(ansi->GetDataSize(), 3);

  auto unicode = Typed(csUnicode, DT_BLOB, ST_CLOB);
  unicode->SetNativeWideString(u"0123456789");
  EXPECT_EQ(unicode->GetLength(), 10);
  // Ten characters take twenty bytes. A CLOB's size is its text alone, so nothing is added for a
  // count.
  EXPECT_EQ(unicode->GetDataSize(), 20);
}

TEST(ContainedStorage, NewlyTypedValuesHoldTheirEmptyDatum) {
  auto integer = Typed(csAnsi, DT_INTEGER);
  EXPECT_TRUE(integer->IsNull());
  // Reading a NULL integer yields zero and does not raise an error.
  EXPECT_EQ(integer->GetNativeInteger(), 0);
  EXPECT_EQ(integer->GetDataSize(), 4);
  auto text = Typed(csAnsi, DT_CHAR);
  // The four zero bytes are the character count that precedes variable text, here 0.
  EXPECT_EQ(StreamBytes(text->GetNativeBlob()), (TQLXBytes{0, 0, 0, 0}));
  EXPECT_EQ(text->GetLength(), 0);
}

TEST(ContainedStorage, UnicodeTextKeepsItsUtf16Units) {
  auto value = Typed(csUnicode, DT_CHAR);
  // The bytes are UTF-16 units with the low byte first, so four bytes make the two characters
  // "AB", and the length is derived from the byte count.
  value->SetNativeBytes({0x41, 0x00, 0x42, 0x00});
  EXPECT_EQ(value->GetLength(), 2);
  std::u16string read;
  value->GetNativeWideString(read);
  EXPECT_EQ(read, u"AB");

  // A character outside every ANSI code page, counted as one unit by the limit.
  auto limited = Typed<LimitedValue>(csUnicode, DT_CHAR, ST_NONE, 3);
  // Three characters fill the limit of 3 although they take six bytes.
  limited->SetNativeWideString(u"\u0416\u0416\u0416");
  limited->GetNativeWideString(read);
  EXPECT_EQ(read, u"\u0416\u0416\u0416");
  Int32 count = 0;
  const char16_t* units = limited->GetNativeWideBuffer(count);
  // The text is built from the pointer and the returned count, so the check does not depend on a
  // terminator.
  EXPECT_EQ(std::u16string(units, count), u"\u0416\u0416\u0416");
  EXPECT_EQ(ErrorCodeOf([&] { limited->SetNativeWideString(u"\u0416\u0416\u0416\u0416"); }), 1011);
  // The refused fourth character has left the three earlier ones in place. They have no ANSI code
  // and come back as question marks, so only their number is checked.
  EXPECT_EQ(Wide(StoredText(*limited)).size(), 3u);
}

// A value retyped from Integer to VarChar keeps the integer's bytes, which now
// read as a character count its storage does not hold: it must read as no
// more than the storage has, never past it.
TEST(ContainedStorage, RetypedValueNeverReadsPastItsStorage) {
  auto value = Typed(csAnsi, DT_INTEGER);
  // As text, these four bytes would announce 1000 characters.
  value->SetAsInteger(1000);
  value->SetDataType(DT_CHAR);
  Int32 count = -1;
  value->GetNativeStringBuffer(count);
  EXPECT_GE(count, 0);
  // The 4 is the size of the count in front of the text. The characters, one byte each in ANSI,
  // must fit in what remains.
  EXPECT_LE(count + 4, value->GetDataSize());
  value->ClearData();
  EXPECT_EQ(value->GetLength(), 0);
}

// A reference whose target is a contained value of the same descriptor.
class TargetReference : public TQLXReferenceValue {
 public:
  // The descriptor is taken over once, at construction, so a later change to the target's type or
  // scale is not followed here.
  explicit TargetReference(TQLXValue& target)
      : TQLXReferenceValue(target.CharacterSet()), target_(target) {
    SetDataType(target.DataType());
    SetSubType(target.SubType());
    SetScale(target.Scale());
    SetCollation(target.Collation());
  }
  TQLXValue& GetTargetValue() const override { return target_; }

 private:
  // Not owned: the target must outlive the reference.
  TQLXValue& target_;
};

TEST(ReferenceValue, ReadsAndWritesThroughToItsTarget) {
  auto target = Typed(csAnsi, DT_INTEGER);
  TargetReference reference(*target);
  EXPECT_TRUE(reference.IsNull());
  reference.SetNullFlag(false);
  reference.SetNativeInteger(42);
  // The writes went to the reference, so they are checked on the target itself.
  EXPECT_FALSE(target->IsNull());
  EXPECT_EQ(target->GetNativeInteger(), 42);
  reference.Assign(*IntegerValue(7));
  EXPECT_EQ(target->GetAsInteger(), 7);
  reference.SetNull(true);
  EXPECT_TRUE(target->IsNull());

  auto text = Typed(csUnicode, DT_CHAR);
  TargetReference textReference(*text);
  // The first letter has no ANSI code, so a detour through narrow text would show up as "?" in the
  // target.
  textReference.SetAsWideString(u"\u0416x");
  std::u16string read;
  text->GetNativeWideString(read);
  EXPECT_EQ(read, u"\u0416x");
}

// Two contained values compare through a direct path that reads both data
// without virtual calls. It must answer exactly what the general comparison
// answers; a reference value has no direct path, so comparing references to
// the same values gives the expected answers.
using Values = std::vector<std::unique_ptr<TQLXContainedValue>>;

using Fill = std::function<void(TQLXValue&)>;

// A NULL value of the descriptor and one value for each fill.
void AddOfType(Values& values, TQLXCharacterSet set, Int32 type, Int32 subType, Int32 length,
               std::initializer_list<Fill> fills) {
  values.push_back(Typed(set, type, subType, length));
  for (const Fill& fill : fills) {
    // Each fill gets a fresh value, so nothing carries over from one fill to the next.
    auto value = Typed(set, type, subType, length);
    fill(*value);
    values.push_back(std::move(value));
  }
}

// Collects values chosen to expose differences between the two comparison paths. The integer
// limits catch an order computed by subtraction, which would overflow, and the floats include NaN,
// both infinities and both zeros. The number 5 occurs as a big integer, a float and text, so
// comparisons across types also meet equal values.
Values AllKinds() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  Values values;
  AddOfType(values, csAnsi, DT_INTEGER, 0, 0,
            {[](TQLXValue& v) { v.SetAsInteger(-7); }, [](TQLXValue& v) { v.SetAsInteger(0); },
             [](TQLXValue& v) { v.SetAsInteger(std::numeric_limits<Int32>::max()); },
             [](TQLXValue& v) { v.SetAsInteger(std::numeric_limits<Int32>::min()); }});
  AddOfType(
      values, csAnsi, DT_SMALLINT, 0, 0,
      {[](TQLXValue& v) { v.SetAsSmallInt(-32768); }, [](TQLXValue& v) { v.SetAsSmallInt(3); }});
  AddOfType(values, csAnsi, DT_BIGINT, 0, 0,
            {[](TQLXValue& v) { v.SetAsLargeInt(std::numeric_limits<Int64>::min()); },
             [](TQLXValue& v) { v.SetAsLargeInt(5); }});
  AddOfType(
      values, csAnsi, DT_FLOAT, 0, 0,
      {[nan](TQLXValue& v) { v.SetAsFloat(nan); }, [inf](TQLXValue& v) { v.SetAsFloat(-inf); },
       [inf](TQLXValue& v) { v.SetAsFloat(inf); }, [](TQLXValue& v) { v.SetAsFloat(-0.0); },
       [](TQLXValue& v) { v.SetAsFloat(0.0); }, [](TQLXValue& v) { v.SetAsFloat(5.0); }});
  AddOfType(
      values, csAnsi, DT_DECIMAL, 0, 0,
      {[](TQLXValue& v) { v.SetAsDecimal(-12345); }, [](TQLXValue& v) { v.SetAsDecimal(50000); }});
  AddOfType(
      values, csAnsi, DT_BOOLEAN, 0, 0,
      {[](TQLXValue& v) { v.SetAsBoolean(false); }, [](TQLXValue& v) { v.SetAsBoolean(true); }});
  AddOfType(values, csAnsi, DT_DATE, 0, 0, {[](TQLXValue& v) { v.SetAsInteger(738000); }});
  AddOfType(values, csAnsi, DT_TIMESTAMP, 0, 0,
            {[](TQLXValue& v) { v.SetAsLargeInt(63000000000000); }});
  for (TQLXCharacterSet set : {csAnsi, csUnicode}) {
    // "abc" and "ABC" with two blanks differ only in case and trailing blanks, while "abc" and
    // "abd" agree in the first two characters, which matters for the partial length of 2 used
    // later. The accented bytes lie outside ASCII.
    for (Int32 subType : {ST_NONE, ST_FIXED}) {
      AddOfType(
          values, set, DT_CHAR, subType, 6,
          {[](TQLXValue& v) { v.SetAsString("abc"); }, [](TQLXValue& v) { v.SetAsString("ABC  "); },
           [](TQLXValue& v) { v.SetAsString("abd"); }, [](TQLXValue& v) { v.SetAsString(""); },
           [](TQLXValue& v) { v.SetAsString("5"); },
           [](TQLXValue& v) { v.SetAsString("\xE9t\xE9"); }});
    }
    AddOfType(
        values, set, DT_BLOB, ST_CLOB, 0,
        {[](TQLXValue& v) { v.SetAsString("abc"); }, [](TQLXValue& v) { v.SetAsString("ab"); }});
  }
  // A Unicode character outside the code page.
  AddOfType(values, csUnicode, DT_CHAR, ST_NONE, 6,
            {[](TQLXValue& v) { v.SetAsWideString(u"\u0416a"); }});
  // In a fixed length of 3 the bytes {1, 2} are padded to {1, 2, 0} and match the second value,
  // while without the fixed subtype the two differ in length. 0xFF would sort below them if bytes
  // were taken as signed.
  for (Int32 subType : {ST_NONE, ST_FIXED}) {
    AddOfType(values, csAnsi, DT_BYTE, subType, 3,
              {[](TQLXValue& v) {
                 v.SetAsBytes({1, 2});
               },
               [](TQLXValue& v) {
                 v.SetAsBytes({1, 2, 0});
               },
               [](TQLXValue& v) { v.SetAsBytes({0xFF}); }});
  }
  AddOfType(values, csAnsi, DT_BLOB, ST_NONE, 0,
            {[](TQLXValue& v) {
               v.SetAsBytes({1, 2});
             },
             [](TQLXValue& v) {
               v.SetAsBytes({1, 2, 0});
             }});
  return values;
}

TEST(ContainedCompare, DirectPathAnswersLikeTheGeneralPath) {
  const Values values = AllKinds();
  std::vector<std::unique_ptr<TargetReference>> references;
  // The same index in both lists names the same datum, which the loops below rely on. The
  // references are declared after the values and are therefore destroyed before them.
  for (const auto& value : values) references.push_back(std::make_unique<TargetReference>(*value));
  const Int32 enuCI = 1033 | (1 << COLLATION_CI);
  // The options combine whole and partial comparison with the binary order and a locale. The case
  // bit on its own, without a locale, still means the binary order.
  const TQLXCompareOptions options[] = {{},
                                        {0, true, 0},
                                        {2, false, 0},
                                        {0, false, 1 << COLLATION_CI},
                                        {0, false, enuCI},
                                        {2, false, enuCI}};
  const std::size_t n = values.size();
  for (const TQLXCompareOptions& option : options) {
    for (std::size_t a = 0; a < n; ++a) {
      // Runs over ordered pairs, so a value also meets itself and each pair is compared in both
      // directions.
      for (std::size_t b = 0; b < n; ++b) {
        Int32 expected = 0;
        bool raised = false;
        try {
          expected = references[a]->Compare(*references[b], option);
        } catch (const EQLXException&) {
          raised = true;  // types that do not compare: the direct path must refuse too
        }
        if (raised) {
          // With no expected answer to compare, it is enough that the contained values raise too.
          // The error codes are not compared.
          EXPECT_THROW(values[a]->Compare(*values[b], option), EQLXException) << a << " " << b;
          continue;
        }
        // A mismatch ends the test at once, so one fault does not repeat over the remaining pairs
        // and options.
        ASSERT_EQ(values[a]->Compare(*values[b], option), expected)
            << "values " << a << " and " << b << " (types " << values[a]->DataType() << ", "
            << values[b]->DataType() << "), partial " << option.PartialLength << ", collation "
            << option.Collation;
        // Calls the direct path by itself as well, besides reaching it through Compare.
        ASSERT_EQ(TQLXContainedValue::CompareContained(*values[a], *values[b], option), expected);
      }
    }
  }
}

}  // namespace
}  // namespace qlx::test
