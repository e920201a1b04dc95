/*
 * Checks SQL parameters and their lists: the exact bytes they are stored as, lookup by name, error
 * texts, refusal of damaged input, and ownership. Two small builders make the parameters; the
 * tests then write them to a memory stream, rewind it and load it into another list, or compare
 * the bytes directly. A stream keeps one position for writing and reading, so a load must be
 * preceded by SetPosition(0).
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contained_test_helpers.h"
#include "qlxerrorcodes.h"
#include "qlxparam.h"

namespace qlx::test {
namespace {

std::unique_ptr<TQLXParamValue> Param(const std::string& name, TQLXParamMode mode, Int32 dataType,
                                      Int32 length = 0) {
  auto param = Typed<TQLXParamValue>(csAnsi, dataType, ST_NONE, length);
  param->SetName(name);
  param->SetMode(mode);
  return param;
}

// Gives each parameter its place in the list as its value, counting from 1, so a test can tell
// from a number which parameter it came from: the second holds 2.
std::unique_ptr<TQLXParamValues> Params(
    const std::vector<std::pair<std::string, TQLXParamMode>>& specs) {
  auto list = TQLXValues::Create<TQLXParamValues>(csAnsi);
  Int32 n = 0;
  for (const auto& [name, mode] : specs) {
    auto param = Param(name, mode, DT_INTEGER);
    param->SetAsInteger(++n);
    list->Add(std::move(param));
  }
  return list;
}

// Pins the stored layout byte by byte, because lists saved in this form are read back by position.
// Integers take four bytes, lowest byte first, the name follows its length, and a 0 byte before
// the value means it is not null.
TEST(Param, HeaderAndValueFormIsExact) {
  auto param = Param("p1", TQLXParamMode::In, DT_INTEGER);
  param->SetAsInteger(5);
  TQLXMemoryStream stream(csAnsi);
  param->SaveToStream(stream);
  const TQLXBytes expected = {1, 0, 0, 0,                  // mode IN
                              2, 0, 0, 0, 'p', '1',        // name
                              6, 0, 0, 0, 0,   0,   0, 0,  // Integer, subtype 0
                              0, 0, 0, 0, 0,   0,   0, 0,  // length, scale
                              0, 0, 0, 0,                  // collation
                              0, 5, 0, 0, 0};              // present, 5
  EXPECT_EQ(StreamBytes(stream), expected);

  // Without the header only the null flag and the value remain, five bytes for an Integer, so a
  // reader must already know the type.
  TQLXMemoryStream bare(csAnsi);
  param->SaveToStreamEx(bare, TQLXParamHeader::Without);
  EXPECT_EQ(StreamBytes(bare), (TQLXBytes{0, 5, 0, 0, 0}));
}

// The target list starts empty, so mode, type, length, scale and collation can come only from the
// stream. The Cyrillic letter shows that wide text survives, and Amount, never given a value, must
// come back null.
TEST(Param, ListRoundTripRebuildsEachParameterFromItsHeader) {
  auto source = TQLXValues::Create<TQLXParamValues>(csUnicode);
  auto text = Typed<TQLXParamValue>(csUnicode, DT_CHAR, ST_NONE, 10, 1033 | (1 << 20));
  text->SetName("Who");
  text->SetMode(TQLXParamMode::InOut);
  text->SetAsWideString(u"\u0416ena");
  source->Add(std::move(text));
  auto amount = Typed<TQLXParamValue>(csUnicode, DT_DECIMAL);
  amount->SetScale(2);
  amount->SetName("Amount");
  amount->SetMode(TQLXParamMode::Returns);
  source->Add(std::move(amount));

  TQLXMemoryStream stream(csUnicode);
  source->SaveToStream(stream);
  auto target = TQLXValues::Create<TQLXParamValues>(csUnicode);
  stream.SetPosition(0);
  target->LoadFromStream(stream);
  ASSERT_EQ(target->Count(), 2);
  TQLXParamValue& who = target->FindParam("WHO");
  EXPECT_EQ(who.Mode(), TQLXParamMode::InOut);
  EXPECT_EQ(who.DataType(), DT_CHAR);
  EXPECT_EQ(who.DeclaredLength(), 10);
  EXPECT_EQ(who.Collation(), 1033 | (1 << 20));
  EXPECT_TRUE(who.LengthLimited());
  EXPECT_EQ(who.GetAsWideString(), u"\u0416ena");
  EXPECT_EQ(target->FindParam("amount").Scale(), 2);
  EXPECT_TRUE(target->FindParam("amount").IsNull());
}

TEST(Param, OutputValuesAreTheOutInOutAndReturnsParametersOnly) {
  auto params = Params({{"a", TQLXParamMode::In},
                        {"b", TQLXParamMode::Out},
                        {"c", TQLXParamMode::InOut},
                        {"d", TQLXParamMode::In}});
  TQLXMemoryStream stream(csAnsi);
  // Only b and c are written, with values 2 and 3, as five bytes each. No count, name or type goes
  // along, so the loading side needs a list with the same modes and types in the same order.
  params->SaveOutputValues(stream);
  EXPECT_EQ(StreamBytes(stream), (TQLXBytes{0, 2, 0, 0, 0, 0, 3, 0, 0, 0}));

  auto caller = Params({{"a", TQLXParamMode::In},
                        {"b", TQLXParamMode::Out},
                        {"c", TQLXParamMode::InOut},
                        {"d", TQLXParamMode::In}});
  // Params gave the caller the same numbers 1 to 4, so they are zeroed first; otherwise b and c
  // would pass even if nothing were loaded.
  for (Int32 i = 0; i < caller->Count(); ++i) caller->Item(i)->SetAsInteger(0);
  stream.SetPosition(0);
  caller->LoadOutputValues(stream);
  EXPECT_EQ(caller->FindParam("a").GetAsInteger(), 0);
  EXPECT_EQ(caller->FindParam("b").GetAsInteger(), 2);
  EXPECT_EQ(caller->FindParam("c").GetAsInteger(), 3);
  EXPECT_EQ(caller->FindParam("d").GetAsInteger(), 0);
}

TEST(Param, FindParamIgnoresCaseAndNamesAnUnknownParameter) {
  auto params = Params({{"p1", TQLXParamMode::In}, {"Total", TQLXParamMode::Out}});
  EXPECT_EQ(&params->FindParam("P1"), params->Item(0));
  // Blanks after the name are ignored as well as case.
  EXPECT_EQ(&params->FindParam("total  "), params->Item(1));
  try {
    params->FindParam("X");
    FAIL() << "found an unknown parameter";
  } catch (const EQLXException& e) {
    EXPECT_EQ(e.ErrorCode(), 401);
    EXPECT_EQ(e.ErrorMsg(), "The parameter X does not exist");
  }
}

TEST(Param, ErrorsNameTheParameter) {
  auto param = Param("p1", TQLXParamMode::In, DT_CHAR, 5);
  EXPECT_TRUE(param->LengthLimited());
  try {
    param->SetAsString("abcdefg");
    FAIL() << "stored an over-long text";
  } catch (const EQLXException& e) {
    EXPECT_EQ(e.ErrorCode(), 1011);
    EXPECT_EQ(e.ErrorMsg(),
              "An error occurred with the parameter p1 (The value abcdefg would result in "
              "truncation)");
  }
  auto small = Param("n", TQLXParamMode::In, DT_SMALLINT);
  try {
    // SmallInt ends at 32767, so 70000 is refused, and the message names both the parameter and
    // the type.
    small->SetAsInteger(70000);
    FAIL() << "stored an out-of-range number";
  } catch (const EQLXException& e) {
    EXPECT_EQ(e.ErrorMsg(),
              "An error occurred with the parameter n (The value 70000 is out of the range of "
              "permissible values for the SmallInt type)");
  }
}

// Stored parameter lists are hostile input: impossible counts and lengths are
// refused with the stream error before anything is allocated.
TEST(Param, HostileListsAreRefused) {
  // Loads raw bytes into a fresh list and returns the error code. The rewind matters: without it
  // the load would start at the end of the stream and fail whatever the bytes were.
  auto hostile = [](const TQLXBytes& bytes) {
    auto list = TQLXValues::Create<TQLXParamValues>(csAnsi);
    TQLXMemoryStream stream(csAnsi);
    stream.Write(bytes.data(), static_cast<Int32>(bytes.size()));
    stream.SetPosition(0);
    return ErrorCodeOf([&] { list->LoadFromStream(stream); });
  };
  // 1,000 parameters promised in 40 bytes.
  TQLXBytes many = {0xE8, 0x03, 0, 0};
  // The count bytes E8 03 read as 1000; 44 is those four count bytes plus 40 more, far too few for
  // 1000 headers.
  many.resize(44, 0);
  EXPECT_EQ(hostile(many), ecFile);
  // One VarChar parameter with a negative declared length.
  TQLXBytes negative = {1, 0, 0, 0,    1,    0,    0,    0, 0, 0, 0, 0, 1, 0, 0, 0, 0,
                        0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  // The fields around the length are well formed and the final 1 marks a null value, so the length
  // of -1 is what must be refused.
  EXPECT_EQ(hostile(negative), ecFile);
  // A header cut short after the name.
  EXPECT_EQ(hostile({1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0}), ecFile);
}

// The view holds a pointer to the owner's parameter. Clearing the view leaves its entry in place,
// and destroying it leaves the parameter alive with its value 2, whereas clearing the owner really
// empties it. The owner must outlive the view.
TEST(Param, ReferencedListsPointToParametersOwnedElsewhere) {
  auto owner = Params({{"a", TQLXParamMode::In}, {"b", TQLXParamMode::Out}});
  auto view = TQLXValues::Create<TQLXReferencedParamValues>(csAnsi);
  EXPECT_FALSE(view->Owning());
  view->Add(*owner->Item(1));
  EXPECT_EQ(&view->FindParam("B"), owner->Item(1));
  view->ClearParams();
  EXPECT_EQ(view->Count(), 1);
  view.reset();
  EXPECT_EQ(owner->FindParam("b").GetAsInteger(), 2);
  owner->ClearParams();
  EXPECT_EQ(owner->Count(), 0);
}

}  // namespace
}  // namespace qlx::test
