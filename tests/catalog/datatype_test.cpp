/*
 * Checks the lists of data types and collations that a configuration offers: their contents and
 * order, the IDs and descriptions of the members, how they treat duplicate names, and whether the
 * collations survive a stream. Config joins both lists to a small root that supplies the character
 * set and would hand out IDs from 101, so an ID that came from the root is easy to tell from one
 * that was given. FillDataTypes and FillCollations then fill the lists, and the tests compare them
 * with a fixed table or with the locales of the environment.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "configobj_test_support.h"
#include "qlxdatatype.h"
#include "qlxenv.h"
#include "qlxstream.h"
#include "qlxstring.h"

namespace qlx {
namespace {

using testing::RaisedEngineError;

// A root that hands out IDs, so that keeping the given ID is visible.
class TypesRoot : public TQLXConfigObject {
 public:
  explicit TypesRoot(Int32 characterSet) : TQLXConfigObject(nullptr), characterSet_(characterSet) {
    SetName("Cfg");
  }
  Int32 GetCharacterSet() const override { return characterSet_; }
  std::string GetTypeName() const override { return "configuration"; }
  // The first ID handed out is 101, which differs from the IDs 0, 7, 1033 and 2057 that the tests
  // expect to be kept.
  Int32 NewID() override { return ++lastID_; }

 private:
  Int32 characterSet_;
  Int32 lastID_ = 100;
};

struct Config {
  explicit Config(Int32 characterSet) : root(characterSet) {
    dataTypes.SetOwner(&root);
    collations.SetOwner(&root);
  }
  // The root is declared first because both lists take its address; it is built before them and
  // destroyed after them.
  TypesRoot root;
  TQLXDataTypes dataTypes{&root};
  TQLXCollations collations{&root};
};

TEST(DataTypeList, FillsTheBuiltInTypesInOrder) {
  struct Expected {
    const char* name;
    TQLXTypeCode code;
    TQLXSubTypeCode subType;
  };
  // The interval subtypes are sums of one bit per unit. Day is 128, Hour 64, Minute 32, Second 16
  // and MSecond 8, so Day To Minute is 128 + 64 + 32 = 224; Year To Month is 4 + 2 = 6.
  const Expected expected[] = {
      {"Char", 1, 130},
      {"VarChar", 1, 0},
      {"GUID", 1, 140},
      {"Byte", 2, 130},
      {"VarByte", 2, 0},
      {"BLOB", 3, 0},
      {"CLOB", 3, 150},
      {"Boolean", 4, 0},
      {"SmallInt", 5, 0},
      {"Integer", 6, 0},
      {"BigInt", 7, 0},
      {"Float", 8, 0},
      {"Decimal", 9, 0},
      {"Date", 10, 0},
      {"Time", 11, 0},
      {"Timestamp", 12, 0},
      {"Interval Year", 13, 4},
      {"Interval Year To Month", 13, 6},
      {"Interval Month", 13, 2},
      {"Interval Day", 14, 128},
      {"Interval Day To Hour", 14, 192},
      {"Interval Day To Minute", 14, 224},
      {"Interval Day To Second", 14, 240},
      {"Interval Day To MSecond", 14, 248},
      {"Interval Hour", 14, 64},
      {"Interval Hour To Minute", 14, 96},
      {"Interval Hour To Second", 14, 112},
      {"Interval Hour To MSecond", 14, 120},
      {"Interval Minute", 14, 32},
      {"Interval Minute To Second", 14, 48},
      {"Interval Minute To MSecond", 14, 56},
      {"Interval Second", 14, 16},
      {"Interval Second To MSecond", 14, 24},
      {"Interval MSecond", 14, 8},
  };
  Config config(CHARSET_ANSI);
  FillDataTypes(config.dataTypes);
  // The loop indexes the expected table by position, so unequal counts have to stop the test
  // before it.
  ASSERT_EQ(config.dataTypes.Count(), static_cast<Int32>(std::size(expected)));
  for (Int32 i = 0; i < config.dataTypes.Count(); ++i) {
    const Expected& e = expected[i];
    const TQLXDataType* type = config.dataTypes.GetItem(i);
    SCOPED_TRACE(e.name);
    EXPECT_EQ(type->Name(), e.name);
    EXPECT_EQ(type->TypeCode(), e.code);
    EXPECT_EQ(type->SubType(), e.subType);
    EXPECT_EQ(type->ID(), 0);  // the root's IDs are not used
    EXPECT_EQ(type->Description(), DataTypeSQL(e.code, e.subType, 0, 0));
    EXPECT_FALSE(type->Description().empty());
    // The list shows each type by the display name used everywhere else.
    EXPECT_EQ(DataTypeName(e.code, e.subType), e.name);
  }
}

TEST(DataTypeList, BinarySizeIsTheStorageSizeForLengthZeroInTheTreesCharacterSet) {
  struct Case {
    const char* name;
    Int32 size;
  };
  // Char and VarChar take no storage at length zero in either character set, and the fixed types
  // keep their size in both.
  const Case cases[] = {{"Integer", 4}, {"Timestamp", 8}, {"VarChar", 0},
                        {"Char", 0},    {"Boolean", 1},   {"Interval Month", 4}};
  for (Int32 characterSet : {CHARSET_ANSI, CHARSET_UNICODE}) {
    Config config(characterSet);
    FillDataTypes(config.dataTypes);
    for (const Case& c : cases) {
      auto* type = static_cast<TQLXDataType*>(config.dataTypes.FindByName(c.name, true));
      EXPECT_EQ(type->GetBinarySize(), c.size) << c.name << " in character set " << characterSet;
    }
  }
}

TEST(CollationList, SameNameTwiceIsAcceptedWhereDataTypesRefuseIt) {
  Config config(CHARSET_ANSI);
  // Two locales may share an abbreviation, here ENU, so a collation list has to tell its members
  // apart by ID.
  for (Int32 id : {1033, 2057}) {
    std::unique_ptr<TQLXConfigObject> collation = config.collations.NewMember();
    collation->SetID(id);
    collation->SetName("ENU");
    EXPECT_NO_THROW(config.collations.Add(collation.get()));
    collation.release();
  }
  ASSERT_EQ(config.collations.Count(), 2);
  EXPECT_EQ(config.collations.GetItem(0)->ID(), 1033);  // the ID given, not the root's
  EXPECT_EQ(config.collations.GetItem(1)->ID(), 2057);

  FillDataTypes(config.dataTypes);
  std::unique_ptr<TQLXConfigObject> again = config.dataTypes.NewMember();
  again->SetName("integer");
  // Data type names match without regard to case, so integer clashes with the built-in Integer.
  // The refused member stays with its unique_ptr, which frees it.
  EXPECT_EQ(RaisedEngineError([&] { config.dataTypes.Add(again.get()); }).ErrorCode(), 400);
}

TEST(CollationList, FilledWithTheBinaryCollationThenEachLocaleOnce) {
  const TQLXEnvironment environment;
  // The last locale is taken below by its index, which would be -1 in an empty environment.
  ASSERT_GT(environment.LocaleCount(), 0);
  for (Int32 characterSet : {CHARSET_ANSI, CHARSET_UNICODE}) {
    SCOPED_TRACE(characterSet);
    Config config(characterSet);
    // A name already present is not added a second time.
    const TQLXLocale& taken = environment.Locale(environment.LocaleCount() - 1);
    // The name of the last locale is occupied beforehand under ID 7, so the fill has to skip that
    // locale.
    std::unique_ptr<TQLXConfigObject> existing = config.collations.NewMember();
    existing->SetID(7);
    existing->SetName(taken.Abbreviation);
    config.collations.Add(existing.get());
    existing.release();

    FillCollations(config.collations, environment, characterSet);
    // The count is made up of the entry above, the binary collation and the locales without the
    // last one. With 3 locales that is 1 + 1 + 2 = 4.
    ASSERT_EQ(config.collations.Count(), 1 + environment.LocaleCount());
    const TQLXCollation* binary = config.collations.GetItem(1);
    EXPECT_EQ(binary->ID(), 0);
    EXPECT_EQ(binary->Name(), characterSet == CHARSET_ANSI ? "ANSI" : "UNI");
    EXPECT_EQ(binary->Description(),
              characterSet == CHARSET_ANSI ? "ANSI (Binary)" : "Unicode (Binary)");
    for (Int32 i = 0; i + 1 < environment.LocaleCount(); ++i) {
      const TQLXLocale& locale = environment.Locale(i);
      // The first two places hold the entry added beforehand and the binary collation, so locale i
      // is found at i + 2. The loop ends before the last locale, which was skipped.
      const TQLXCollation* collation = config.collations.GetItem(i + 2);
      EXPECT_EQ(collation->ID(), locale.LocaleID);
      EXPECT_EQ(collation->Name(), locale.Abbreviation);
      EXPECT_EQ(collation->Description(), locale.LanguageName);
    }
    // The entry that was there first keeps its ID and is not overwritten by the locale of the same
    // name.
    EXPECT_EQ(config.collations.FindByName(taken.Abbreviation, true)->ID(), 7);
    // The list itself accepts equal names, so it is the fill that has to keep them unique; the
    // pairs are compared without regard to case.
    for (Int32 i = 0; i < config.collations.Count(); ++i)
      for (Int32 j = 0; j < i; ++j)
        EXPECT_FALSE(TextEquals(config.collations.GetItem(i)->Name(),
                                config.collations.GetItem(j)->Name()))
            << config.collations.GetItem(i)->Name();

    // A second fill finds every name present.
    FillCollations(config.collations, environment, characterSet);
    EXPECT_EQ(config.collations.Count(), 1 + environment.LocaleCount());
  }
}

TEST(CollationList, MembersRoundTripThroughTheBaseStreamForm) {
  const TQLXEnvironment environment;
  Config source(CHARSET_UNICODE);
  FillCollations(source.collations, environment, CHARSET_UNICODE);
  TQLXMemoryStream stream(CHARSET_UNICODE);
  source.collations.SaveToStream(stream, false);

  Config target(CHARSET_UNICODE);
  // Writing leaves the position at the end, so the stream is rewound before the load. Reaching the
  // end again afterwards shows that no bytes were left over.
  stream.SetPosition(0);
  target.collations.LoadFromStream(stream);
  EXPECT_TRUE(target.collations.IsEqual(source.collations, true));
  EXPECT_EQ(stream.Position(), stream.Size());
}

}  // namespace
}  // namespace qlx
