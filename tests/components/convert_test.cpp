// The conversion rules and the type maps.
#include <gtest/gtest.h>

#include <string>

#include "qlxcompbase.h"
#include "qlxerror.h"
#include "qlxparam.h"
#include "qlxtype.h"
#include "qlxvalue.h"
#include "quillbase.h"

namespace quillbase {
namespace {

using enum TQLXFieldType;

TEST(ComponentConversion, EngineErrorKeepsItsCodeAndTexts) {
  try {
    // The four arguments are code, message, line and column; each must be readable from the
    // component error that comes out.
    SilentAbortPolicy([] { throw qlx::EQLXException(600, "Cannot open the file", 3, 7); });
    // Without this, a call that raises nothing would skip the catch block and the test would pass
    // unchecked.
    FAIL() << "nothing raised";
  } catch (const EQLXError& error) {
    EXPECT_EQ(error.ErrorCode(), 600);
    // Searching backwards from position 0 can match only at the start, so this tests a prefix.
    // what() carries the numbered heading, ErrorMsg() the bare message.
    EXPECT_EQ(std::string(error.what()).rfind("Quillbase Error #600 ", 0), 0u) << error.what();
    EXPECT_EQ(error.ErrorMsg(), "Cannot open the file");
    EXPECT_EQ(error.ErrorLine(), 3);
    EXPECT_EQ(error.ErrorColumn(), 7);
  }
}

// A standard exception has no engine code, so it gets 9999, and its text stays without the
// numbered heading that engine errors receive.
TEST(ComponentConversion, ForeignFailureIs9999WithItsMessage) {
  try {
    QuietAbortPolicy([] { throw std::runtime_error("disk on fire"); });
    FAIL() << "nothing raised";
  } catch (const EQLXError& error) {
    EXPECT_EQ(error.ErrorCode(), 9999);
    EXPECT_STREQ(error.what(), "disk on fire");
    EXPECT_EQ(error.ErrorMsg(), "disk on fire");
  }
}

// The same abort meets three policies: the quiet one swallows it, the silent one turns it into
// EQLXSilentAbort, and the last one reports it as an ordinary error with code 9999.
TEST(ComponentConversion, AbortByRule) {
  auto abort = [] { qlx::RaiseAbort("stop"); };
  EXPECT_NO_THROW(QuietAbortPolicy(abort));
  EXPECT_THROW(SilentAbortPolicy(abort), EQLXSilentAbort);
  try {
    ConvertAllPolicy(abort);
    FAIL() << "nothing raised";
  } catch (const EQLXError& error) {
    EXPECT_EQ(error.ErrorCode(), 9999);
  }
}

TEST(ComponentConversion, ComponentErrorsAndNonExceptionsPassUnchanged) {
  // An error of a handler the program installed comes back as it was raised,
  // its code not lost to a second conversion.
  try {
    SilentAbortPolicy([] { throw EQLXError("Quillbase Error #501 x", 501, "x"); });
    FAIL() << "nothing raised";
  } catch (const EQLXError& error) {
    EXPECT_EQ(error.ErrorCode(), 501);
  }
  EXPECT_THROW(QuietAbortPolicy([] { DatabaseError("refused"); }), EQLXDatabaseError);
  // A thrown int is not an exception object and has no message to convert, so it must arrive with
  // its own type.
  EXPECT_THROW(QuietAbortPolicy([] { throw 42; }), int);
}

TEST(ComponentTypeMaps, EngineToFieldTypes) {
  struct Case {
    std::int32_t type, subType;
    TQLXCharacterSet set;
    TQLXFieldType expected;
  };
  using enum TQLXCharacterSet;
  // The character set decides between plain and wide text types. Subtype 140 gives ftGuid for
  // DT_CHAR only in ANSI, but for DT_BYTE in Unicode as well. The last two rows, types 0 and 15,
  // have no field type and fall to ftUnknown.
  const Case cases[] = {
      {qlx::DT_CHAR, 0, csAnsi, ftString},           {qlx::DT_CHAR, 0, csUnicode, ftWideString},
      {qlx::DT_CHAR, 130, csAnsi, ftFixedChar},      {qlx::DT_CHAR, 130, csUnicode, ftFixedWideChar},
      {qlx::DT_CHAR, 140, csAnsi, ftGuid},           {qlx::DT_CHAR, 140, csUnicode, ftWideString},
      {qlx::DT_BYTE, 0, csAnsi, ftVarBytes},         {qlx::DT_BYTE, 130, csAnsi, ftBytes},
      {qlx::DT_BYTE, 140, csUnicode, ftGuid},        {qlx::DT_BLOB, 0, csAnsi, ftBlob},
      {qlx::DT_BLOB, 150, csAnsi, ftMemo},           {qlx::DT_BLOB, 150, csUnicode, ftWideMemo},
      {qlx::DT_BOOLEAN, 0, csAnsi, ftBoolean},       {qlx::DT_SMALLINT, 0, csAnsi, ftSmallint},
      {qlx::DT_INTEGER, 0, csAnsi, ftInteger},       {qlx::DT_BIGINT, 0, csAnsi, ftLargeint},
      {qlx::DT_FLOAT, 0, csAnsi, ftFloat},           {qlx::DT_DECIMAL, 0, csAnsi, ftBCD},
      {qlx::DT_DATE, 0, csAnsi, ftDate},             {qlx::DT_TIME, 0, csAnsi, ftTime},
      {qlx::DT_TIMESTAMP, 0, csAnsi, ftDateTime},    {qlx::DT_YEARMONTH_INTERVAL, 0, csAnsi, ftInteger},
      {qlx::DT_DAYTIME_INTERVAL, 0, csAnsi, ftLargeint}, {0, 0, csAnsi, ftUnknown},
      {15, 0, csAnsi, ftUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.subType));
    EXPECT_EQ(EngineTypeToFieldType(c.type, c.subType, c.set), c.expected);
    // The way back is not unique for every type: ftGuid comes from both DT_CHAR and DT_BYTE, and
    // the intervals share ftInteger and ftLargeint with the plain integers. Those rows are left
    // out of the round trip.
    if (c.expected != ftUnknown && c.expected != ftGuid && c.type <= qlx::DT_TIMESTAMP) {
      // Back to the engine's type; the subtype where the field type names one.
      EXPECT_EQ(FieldTypeToEngineType(c.expected), c.type);
    }
  }
  EXPECT_EQ(FieldTypeToEngineSubType(ftFixedChar), 130);
  EXPECT_EQ(FieldTypeToEngineSubType(ftGuid), 140);
  EXPECT_EQ(FieldTypeToEngineSubType(ftWideMemo), 150);
  EXPECT_EQ(FieldTypeToEngineSubType(ftString), 0);
  // These two field types are never produced by the table above; they map only towards the engine.
  EXPECT_EQ(FieldTypeToEngineType(ftCurrency), qlx::DT_FLOAT);
  EXPECT_EQ(FieldTypeToEngineType(ftAutoInc), qlx::DT_INTEGER);
  EXPECT_EQ(ParamModeToParamType(1), TQLXParamType::ptInput);
  EXPECT_EQ(ParamModeToParamType(4), TQLXParamType::ptResult);
  // A mode without a matching parameter type gives ptUnknown instead of raising.
  EXPECT_EQ(ParamModeToParamType(7), TQLXParamType::ptUnknown);
}

class ParamExchange : public ::testing::Test {
 protected:
  std::unique_ptr<qlx::TQLXParamValues> values =
      qlx::TQLXValues::Create<qlx::TQLXParamValues>(qlx::csAnsi);
  // Creates the value for the next position, appends it and returns it from the list: the first
  // call uses position 0, the second 1. Tests keep the reference across further calls, so values
  // must stay where they are as the list grows.
  qlx::TQLXParamValue& Add() {
    values->Add(values->CreateValue(values->Count()));
    return *values->Param(values->Count() - 1);
  }
};

TEST_F(ParamExchange, SizeBecomesScaleOrLengthOfAnUntypedValue) {
  qlx::TQLXParamValue& decimal = Add();
  qlx::TQLXParamValue& text = Add();
  TQLXParams params = {{"d", ftBCD, TQLXParamType::ptInput, 2, 12.5},
                       {"t", ftString, TQLXParamType::ptInput, 20, std::string("twenty")}};
  // The engine values have no names yet, so parameters are matched by position, and each value
  // takes over its parameter's name.
  ParamsToEngineValues(params, *values);
  EXPECT_EQ(decimal.DataType(), qlx::DT_DECIMAL);
  EXPECT_EQ(decimal.Scale(), 2);
  // The decimal is read as an integer counting ten-thousandths, whatever its scale: 12.5 * 10000 =
  // 125000.
  EXPECT_EQ(decimal.GetAsDecimal(), 125000);
  EXPECT_EQ(text.DataType(), qlx::DT_CHAR);
  EXPECT_EQ(text.DeclaredLength(), 20);
  EXPECT_EQ(text.GetAsString(), "twenty");
  EXPECT_EQ(text.Name(), "t");
}

TEST_F(ParamExchange, ATextWithoutSizeKeepsTheTypesOwnLength) {
  // A size of 0 declares no length: a length of 0 would refuse every text.
  qlx::TQLXParamValue& text = Add();
  TQLXParams params = {{"t", ftString, TQLXParamType::ptInput, 0, std::string("long enough")}};
  ParamsToEngineValues(params, *values);
  EXPECT_EQ(text.GetAsString(), "long enough");
}

TEST_F(ParamExchange, ExtraParametersAreIgnoredAndOutputsComeBack) {
  qlx::TQLXParamValue& only = Add();
  only.SetDataType(qlx::DT_INTEGER);
  // A starting value other than the parameter's 7, so the check below proves it was overwritten.
  only.SetAsInteger(5);
  TQLXParams params = {{"a", ftInteger, TQLXParamType::ptInputOutput, 0, std::int64_t{7}},
                       {"b", ftInteger, TQLXParamType::ptInput, 0, std::int64_t{8}}};
  ParamsToEngineValues(params, *values);
  ASSERT_EQ(values->Count(), 1);
  EXPECT_EQ(only.GetAsInteger(), 7);
  // Stands for a result the engine leaves behind. Parameter a takes the 9 back, while b, which has
  // no engine value at its position, keeps its 8.
  only.SetAsInteger(9);
  EngineValuesToParams(params, *values);
  // std::get throws if the variant holds another type, so this also checks that the value comes
  // back as a 64-bit integer.
  EXPECT_EQ(std::get<std::int64_t>(params[0].Value), 9);
  EXPECT_EQ(std::get<std::int64_t>(params[1].Value), 8);
}

TEST_F(ParamExchange, OutputParametersSendNothingAndUnknownKindsBecomeInputs) {
  qlx::TQLXParamValue& out = Add();
  out.SetDataType(qlx::DT_INTEGER);
  // Neither this old 3 nor the parameter's own 1 may remain after the exchange.
  out.SetAsInteger(3);
  TQLXParams params = {{"o", ftInteger, TQLXParamType::ptOutput, 0, std::int64_t{1}},
                       {"u", ftInteger, TQLXParamType::ptUnknown, 0, {}}};
  ParamsToEngineValues(params, *values);
  EXPECT_TRUE(out.IsNull());  // every value starts NULL
  // Only the unknown kind is replaced; a kind already set, such as ptOutput, stays.
  DefaultParamTypes(params);
  EXPECT_EQ(params[0].ParamType, TQLXParamType::ptOutput);
  EXPECT_EQ(params[1].ParamType, TQLXParamType::ptInput);
  // The size starts at 9 to show that it is replaced: for a decimal it becomes the 4 passed below.
  TQLXParam p{"p", ftUnknown, TQLXParamType::ptInput, 9, {}};
  SetParamDataType(p, qlx::DT_DECIMAL, 0, 4, TQLXCharacterSet::csAnsi);
  EXPECT_EQ(p.DataType, ftBCD);
  EXPECT_EQ(p.Size, 4);
}

}  // namespace
}  // namespace quillbase
