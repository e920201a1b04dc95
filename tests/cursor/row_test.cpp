#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "column_test_helpers.h"
#include "qlxcolumn.h"
#include "qlxcompiled.h"
#include "qlxcontained.h"
#include "qlxhandle.h"
#include "qlxrow.h"
#include "qlxtype.h"

namespace qlx {
namespace {

using column_test::AddColumn;
using column_test::Bytes;
using column_test::ColumnSpec;
using column_test::ErrorOf;
using column_test::FakeCatalog;
using column_test::ImageOf;

// Row values whose hooks are a BLOB store in memory and a counting evaluator.
class FakeRowValues : public TQLXRowValues {
 public:
  using TQLXRowValues::TQLXRowValues;

  std::map<Int32, TQLXBytes> Store;
  Int32 Reads = 0;
  Int32 NextBlock = 77;
  Int32 WrittenOldBlock = -1;
  Int32 Evaluations = 0;
  TQLXExprToken* EvaluatedTree = nullptr;
  std::function<void(TQLXValue&)> Evaluator;

  void ReadBlob(Int32 block, TQLXMemoryStream& stream, bool /*compressed*/) override {
    ++Reads;
    const TQLXBytes& data = Store[block];
    stream.SetPosition(0);
    stream.Write(data.data(), static_cast<Int32>(data.size()));
  }
  void WriteBlob(void* /*context*/, Int32& block, Int32& size, Int32 /*compression*/,
                 TQLXMemoryStream& stream) override {
    WrittenOldBlock = block;
    block = NextBlock;
    size = stream.Size();
    Store[block] = ImageOf(stream);
  }
  void EvaluateComputed(TQLXExprToken* tree, TQLXValue& result) override {
    ++Evaluations;
    EvaluatedTree = tree;
    Evaluator(result);
  }
};

// A column list, a row image sized to it and row values bound to the image.
struct Row {
  FakeCatalog catalog;
  TQLXColumns columns{nullptr, &catalog};
  TQLXMemoryStream buffer{-1};
  std::unique_ptr<FakeRowValues> values;

  Row(Int32 characterSet, const std::vector<ColumnSpec>& specs) {
    catalog.CharSet = characterSet;
    for (const ColumnSpec& spec : specs) AddColumn(columns, spec);
  }
  // Lays the row out and builds the values; call after adjusting columns.
  Row& Build(bool computedColumns = true) {
    columns.ComputeRowLayout();
    columns.LinkDependentColumns();
    buffer.SetSize(columns.RowDataSize());
    values = TQLXRowValues::Create<FakeRowValues>(catalog.CharSet, columns, computedColumns);
    values->SetRowBuffer(&buffer);
    return *this;
  }
  TQLXRowValue& operator[](Int32 i) const { return values->Value(i); }
  TQLXColumn& Column(Int32 i) const { return *columns.GetItem(i); }
  // The bytes of column i in the image: null byte and data.
  TQLXBytes Area(Int32 i) const {
    const Int32 offset = Column(i).RowOffset();
    return TQLXBytes(buffer.Memory() + offset, buffer.Memory() + offset + Column(i).GetRowWidth());
  }
};

TQLXBytes Text(const std::string& s) {
  return TQLXBytes(s.begin(), s.end());
}

// ---------------------------------------------------------------------------
// Text and byte columns

struct VarCharCase {
  const char* text;
  bool check;
  const char* stored;  // nullptr: raises
};

TEST(RowValue, VarCharHeldToDeclaredLength) {
  const VarCharCase cases[] = {
      {"ABC", true, "ABC"},
      {"ABCDE   ", true, "ABCDE"},
      {"ABCDEF", true, nullptr},
      {"ABCDEF", false, "ABCDE"},
      {"", true, ""},
  };
  for (Int32 charSet : {csAnsi, csUnicode}) {
    for (const VarCharCase& c : cases) {
      SCOPED_TRACE(std::string(c.text) + (c.check ? " checked" : " unchecked") +
                   (charSet == csUnicode ? " Unicode" : " ANSI"));
      Row row(charSet, {{"Name", DT_CHAR, ST_NONE, 5}, {"Next", DT_INTEGER}});
      row.Build();
      row.values->SetTruncationCheck(c.check);
      row[0].SetAsString("old");
      row[1].SetAsInteger(-1);
      const TQLXBytes before = ImageOf(row.buffer);
      if (c.stored == nullptr) {
        const auto [code, message] = ErrorOf([&] { row[0].SetAsString(c.text); });
        EXPECT_EQ(code, 1011);
        EXPECT_EQ(message,
                  "An error occurred with the column Name (The value ABCDEF would result in "
                  "truncation)");
        EXPECT_EQ(ImageOf(row.buffer), before);
        continue;
      }
      row[0].SetAsString(c.text);
      const Int32 count = static_cast<Int32>(std::string(c.stored).size());
      EXPECT_EQ(row.Area(0)[1] | (row.Area(0)[2] << 8), count);
      EXPECT_EQ(row[0].GetLength(), count);
      EXPECT_EQ(row[0].GetAsString(), c.stored);
      EXPECT_EQ(row[1].GetAsInteger(), -1);
    }
  }
}

// An assignment of ANSI text writes the count and characters in place: it
// holds text to the declared length as SetAsString does, errors included,
// also when the text comes from another column of the same row.
TEST(RowValue, VarCharAssignedAsSetAsStringStoresIt) {
  const VarCharCase cases[] = {
      {"ABC", true, "ABC"},       {"ABCDE   ", true, "ABCDE"}, {"ABCDEF", true, nullptr},
      {"ABCDEF", false, "ABCDE"}, {"", true, ""},
  };
  for (const bool sameRow : {false, true}) {
    for (const VarCharCase& c : cases) {
      SCOPED_TRACE(std::string(c.text) + (c.check ? " checked" : " unchecked") +
                   (sameRow ? " from the row" : " from a value"));
      const std::vector<ColumnSpec> columns = {
          {"Name", DT_CHAR, ST_NONE, 5}, {"Next", DT_INTEGER}, {"From", DT_CHAR, ST_NONE, 8}};
      Row expected(csAnsi, columns);
      Row row(csAnsi, columns);
      TQLXContainedValue free(csAnsi);
      free.SetDataType(DT_CHAR);
      free.SetAsString(c.text);
      for (Row* r : {&expected, &row}) {
        r->Build();
        r->values->SetTruncationCheck(c.check);
        (*r)[0].SetAsString("old");
        (*r)[1].SetAsInteger(-1);
        (*r)[2].SetAsString(c.text);
        (*r)[0].ResetState();
      }
      const TQLXValue& source = sameRow ? static_cast<const TQLXValue&>(row[2]) : free;
      if (c.stored == nullptr) {
        EXPECT_EQ(ErrorOf([&] { row[0].Assign(source); }),
                  ErrorOf([&] { expected[0].SetAsString(c.text); }));
      } else {
        row[0].Assign(source);
        expected[0].SetAsString(c.text);
      }
      EXPECT_EQ(ImageOf(row.buffer), ImageOf(expected.buffer));
      EXPECT_EQ(row[0].Modified(), c.stored != nullptr);
    }
  }
}

TEST(RowValue, CharPaddedWithBlanks) {
  Row row(csAnsi, {{"Code", DT_CHAR, ST_FIXED, 5}});
  row.Build();
  row[0].SetAsString("AB");
  EXPECT_EQ(row.Area(0), Text(std::string("\x01") + "AB   "));
  EXPECT_EQ(row[0].GetAsString(), "AB   ");
  EXPECT_EQ(row[0].GetLength(), 5);
  row[0].SetAsString("ABCDEFG");  // a fixed column is cut, never refused
  EXPECT_EQ(row[0].GetAsString(), "ABCDE");
}

TEST(RowValue, VarByteCutOrRefusedWithoutTouchingNextColumn) {
  Row row(csAnsi, {{"Data", DT_BYTE, ST_NONE, 4}, {"Next", DT_INTEGER}});
  row.Build();
  row[1].SetAsInteger(0x11223344);
  const TQLXBytes next = row.Area(1);
  const TQLXBytes six{1, 2, 3, 4, 5, 6};

  const auto [code, message] = ErrorOf([&] { row[0].SetAsBytes(six); });
  EXPECT_EQ(code, 1011);
  EXPECT_EQ(message,
            "An error occurred with the column Data (The value 010203040506 would result in "
            "truncation)");
  EXPECT_TRUE(row[0].IsNull());

  row.values->SetTruncationCheck(false);
  row[0].SetAsBytes(six);
  EXPECT_EQ(row[0].GetLength(), 4);
  EXPECT_EQ(row[0].GetAsBytes(), (TQLXBytes{1, 2, 3, 4}));
  EXPECT_EQ(row.Area(0), (TQLXBytes{1, 4, 0, 1, 2, 3, 4}));
  EXPECT_EQ(row.Area(1), next);
}

// A stored count beyond the column's room (a corrupt image) reads as what the
// column can hold.
TEST(RowValue, CorruptCountHeldToColumn) {
  Row row(csAnsi, {{"Name", DT_CHAR, ST_NONE, 3}, {"Next", DT_INTEGER}});
  row.Build();
  row[0].SetAsString("abc");
  const Int32 offset = row.Column(0).RowOffset();
  row.buffer.Memory()[offset + 1] = 0xFF;
  row.buffer.Memory()[offset + 2] = 0xFF;
  EXPECT_EQ(row[0].GetLength(), 3);
  EXPECT_EQ(row[0].GetAsString(), "abc");
}

// ---------------------------------------------------------------------------
// Golden images

const std::vector<ColumnSpec> kEveryType = {
    {"C", DT_CHAR, ST_FIXED, 3},
    {"V", DT_CHAR, ST_NONE, 4},
    {"B", DT_BYTE, ST_FIXED, 2},
    {"VB", DT_BYTE, ST_NONE, 3},
    {"L", DT_BLOB},
    {"T", DT_BOOLEAN},
    {"S", DT_SMALLINT},
    {"I", DT_INTEGER},
    {"BI", DT_BIGINT},
    {"F", DT_FLOAT},
    {"D", DT_DECIMAL},
    {"DA", DT_DATE},
    {"TI", DT_TIME},
    {"TS", DT_TIMESTAMP},
    {"YM", DT_YEARMONTH_INTERVAL, IQ_YEAR_TO_MONTH},
    {"DT", DT_DAYTIME_INTERVAL, IQ_DAY | IQ_HOUR | IQ_MINUTE | IQ_SECOND | IQ_MSECOND},
    {"N", DT_INTEGER},  // stays NULL
};

// The row of every type laid out, its decimal of scale 2.
void BuildEveryType(Row& row) {
  row.Column(10).SetScale(2);
  row.Build();
}

void FillEveryType(Row& row) {
  BuildEveryType(row);
  row[0].SetAsString("ab");
  row[1].SetAsString("xyz");
  row[2].SetAsBytes({0xAB});
  row[3].SetAsBytes({7, 8});
  row[4].SetAsBytes({9, 9, 9, 9, 9});
  row[5].SetAsBoolean(true);
  row[6].SetAsSmallInt(-2);
  row[7].SetAsInteger(0x01020304);
  row[8].SetAsLargeInt(-3);
  row[9].SetAsFloat(1.5);
  row[10].SetAsDecimal(123400);  // 12.34
  row[11].SetAsDate(Date(738000));
  row[12].SetAsTime(Time(45296789));
  row[13].SetAsTimestamp(Timestamp(Int64{738000} * 86400000 + 45296789));
  row[14].SetAsYearMonthInterval(YearMonthInterval(14));
  row[15].SetAsDayTimeInterval(DayTimeInterval(90061001));
}

Bytes Units(Bytes b, const std::string& text, bool unicode) {
  for (char c : text) {
    b.data.push_back(static_cast<UInt8>(c));
    if (unicode) b.data.push_back(0);
  }
  return b;
}

TEST(Row, GoldenImagePerDataType) {
  for (bool unicode : {false, true}) {
    SCOPED_TRACE(unicode ? "Unicode" : "ANSI");
    Row row(unicode ? csUnicode : csAnsi, kEveryType);
    FillEveryType(row);
    Bytes expected;
    expected.data.assign(17, 0);
    expected.B(true);
    expected = Units(expected, "ab ", unicode);
    expected.B(true).data.insert(expected.data.end(), {3, 0});
    expected = Units(expected, "xyz", unicode);
    expected.data.insert(expected.data.end(), unicode ? 2 : 1, 0);  // room of the 4th character
    expected.B(true).data.insert(expected.data.end(), {0xAB, 0});
    expected.B(true).data.insert(expected.data.end(), {2, 0, 7, 8, 0});
    expected.B(true).I32(0).I32(5);
    expected.B(true).B(true);
    expected.B(true).data.insert(expected.data.end(), {0xFE, 0xFF});
    expected.B(true).I32(0x01020304);
    expected.B(true).I64(-3);
    expected.B(true).I64(static_cast<Int64>(std::bit_cast<UInt64>(1.5)));
    expected.B(true).I64(123400);
    expected.B(true).I32(738000);
    expected.B(true).I32(45296789);
    expected.B(true).I64(Int64{738000} * 86400000 + 45296789);
    expected.B(true).I32(14);
    expected.B(true).I64(90061001);
    expected.B(false).I32(0);
    EXPECT_EQ(ImageOf(row.buffer), expected.data);

    EXPECT_EQ(row[0].GetAsString(), "ab ");
    EXPECT_EQ(row[1].GetAsString(), "xyz");
    EXPECT_EQ(row[3].GetAsBytes(), (TQLXBytes{7, 8}));
    EXPECT_EQ(row[4].GetAsBytes(), (TQLXBytes{9, 9, 9, 9, 9}));
    EXPECT_EQ(row[6].GetAsSmallInt(), -2);
    EXPECT_EQ(row[9].GetAsFloat(), 1.5);
    EXPECT_EQ(row[10].GetAsDecimal(), 123400);
    EXPECT_EQ(row[13].GetAsTimestamp().Value, Int64{738000} * 86400000 + 45296789);
    EXPECT_TRUE(row[16].IsNull());
  }
}

// A stored value copies into a column of its own form as its image holds it,
// NULL too, and the target counts as modified, text and bytes as well; a
// BLOB, a text or byte value whose stream is loaded (its data then lives
// beside the image) on either side, and a column of another form are
// refused, untouched, and left to Assign.
TEST(RowValue, AssignSameFormCopiesOnlyBetweenColumnsOfOneForm) {
  Row source(csAnsi, kEveryType);
  FillEveryType(source);
  Row target(csAnsi, kEveryType);
  BuildEveryType(target);
  target[16].SetAsInteger(5);
  for (Int32 i = 0; i < static_cast<Int32>(kEveryType.size()); ++i) {
    SCOPED_TRACE(kEveryType[static_cast<std::size_t>(i)].name);
    target[i].ClearModified();
    const TQLXBytes before = target.Area(i);
    const bool copies = kEveryType[static_cast<std::size_t>(i)].dataType != DT_BLOB;
    ASSERT_EQ(TQLXStaticRowValue::AssignSameForm(target[i], source[i]), copies);
    if (!copies) {
      EXPECT_EQ(target.Area(i), before);
      continue;
    }
    EXPECT_EQ(target.Area(i), source.Area(i));
    EXPECT_TRUE(target[i].Modified());
    EXPECT_EQ(target[i].IsNull(), source[i].IsNull());
    if (!source[i].IsNull()) {
      EXPECT_EQ(target[i].GetAsString(), source[i].GetAsString());
    }
  }
  EXPECT_TRUE(target[16].IsNull());
  for (const bool loadSource : {true, false}) {
    Row from(csAnsi, kEveryType);
    FillEveryType(from);
    Row to(csAnsi, kEveryType);
    BuildEveryType(to);
    to[1].SetAsString("q");
    (loadSource ? from : to)[1].GetBlobStream();
    const TQLXBytes before = to.Area(1);
    EXPECT_FALSE(TQLXStaticRowValue::AssignSameForm(to[1], from[1])) << loadSource;
    EXPECT_EQ(to.Area(1), before);
  }
  Row other(csAnsi, {{"D", DT_DECIMAL}, {"BI", DT_BIGINT}});
  other.Column(0).SetScale(3);
  other.Build();
  other[0].SetAsDecimal(10000);
  other[1].SetAsLargeInt(9);
  EXPECT_FALSE(TQLXStaticRowValue::AssignSameForm(other[0], source[10]));
  EXPECT_FALSE(TQLXStaticRowValue::AssignSameForm(other[1], source[7]));
  EXPECT_EQ(other[0].GetAsDecimal(), 10000);
  EXPECT_EQ(other[1].GetAsLargeInt(), 9);
}

// Pairs of values, targets in one row and sources in another, in the order
// of the column indexes given.
struct Pairs {
  std::vector<TQLXStaticRowValue*> to;
  std::vector<const TQLXStaticRowValue*> from;
};

Pairs PairsOf(const Row& to, const Row& from, std::initializer_list<Int32> columns) {
  Pairs pairs;
  for (Int32 i : columns) {
    pairs.to.push_back(static_cast<TQLXStaticRowValue*>(&to[i]));
    pairs.from.push_back(static_cast<const TQLXStaticRowValue*>(&from[i]));
  }
  return pairs;
}

// A copy of pairs (made by pairsOf from a target of specs, built by build,
// and a source of every type filled; both rows' column 1 a text column of
// one of the pairs) refuses when a stream of that column is loaded on
// either side: the target's image stays as it was.
template <class TCopy, class TBuild, class TPairsOf>
void ExpectLoadedStreamRefuses(TCopy copy, const std::vector<ColumnSpec>& specs, TBuild build,
                               TPairsOf pairsOf) {
  for (const bool loadSource : {true, false}) {
    Row from(csAnsi, kEveryType);
    FillEveryType(from);
    Row to(csAnsi, specs);
    build(to);
    to[0].SetAsString("q");
    (loadSource ? from[1] : to[1]).GetBlobStream();
    const TQLXBytes image = ImageOf(to.buffer);
    const Pairs pairs = pairsOf(to, from);
    EXPECT_FALSE(copy(pairs.to, pairs.from)) << loadSource;
    EXPECT_EQ(ImageOf(to.buffer), image) << loadSource;
  }
}

// Columns end to end in both rows copy as one piece, each pair as
// AssignSameForm leaves it (NULL too), every target modified and the
// neighbours untouched; columns out of order, across a gap or within one
// row do not adjoin; a stream loaded on either side refuses the whole run.
TEST(RowValue, CopySameFormRunCopiesAdjoiningColumnsAtOnce) {
  Row source(csAnsi, kEveryType);
  FillEveryType(source);
  Row target(csAnsi, kEveryType);
  BuildEveryType(target);
  target[3].SetAsBytes({1});
  target[16].SetAsInteger(5);

  struct AdjoinCase {
    const char* what;
    Pairs pairs;
    bool adjoining;
  };
  const AdjoinCase cases[] = {
      {"numbers", PairsOf(target, source, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}), true},
      {"text and bytes", PairsOf(target, source, {0, 1, 2, 3}), true},
      {"across the BLOB", PairsOf(target, source, {3, 5}), false},
      {"out of order", PairsOf(target, source, {6, 5}), false},
      {"within one row", PairsOf(target, target, {5, 6}), false},
  };
  for (const AdjoinCase& c : cases) {
    EXPECT_EQ(TQLXStaticRowValue::Adjoining(c.pairs.to, c.pairs.from), c.adjoining) << c.what;
  }

  const Pairs numbers = cases[0].pairs;
  const TQLXBytes before = target.Area(3);
  target.values->ClearModified();
  ASSERT_TRUE(TQLXStaticRowValue::CopySameFormRun(numbers.to, numbers.from));
  for (Int32 i = 5; i <= 16; ++i) {
    SCOPED_TRACE(kEveryType[static_cast<std::size_t>(i)].name);
    EXPECT_EQ(target.Area(i), source.Area(i));
    EXPECT_TRUE(target[i].Modified());
  }
  EXPECT_TRUE(target[16].IsNull());
  EXPECT_EQ(target.Area(3), before);
  EXPECT_FALSE(target[3].Modified());

  ExpectLoadedStreamRefuses(
      TQLXStaticRowValue::CopySameFormRun, kEveryType, [](Row& to) { BuildEveryType(to); },
      [](const Row& to, const Row& from) { return PairsOf(to, from, {0, 1, 2, 3}); });
}

// Columns of one row wherever they lie gather into columns end to end in
// another, each pair as AssignSameForm leaves it (NULL too) and marked, the
// target's other columns untouched; targets apart, sources of two rows or a
// row into itself do not gather; a stream loaded on either side refuses the
// whole gather.
TEST(RowValue, CopySameFormGatherCopiesScatteredColumnsIntoAdjoiningOnes) {
  const std::vector<Int32> picked = {1, 7, 10, 16};
  const std::vector<ColumnSpec> spread = {kEveryType[0], kEveryType[1], kEveryType[7],
                                          kEveryType[10], kEveryType[16]};
  Row source(csAnsi, kEveryType);
  FillEveryType(source);
  Row other(csAnsi, kEveryType);
  FillEveryType(other);
  Row target(csAnsi, spread);
  target.Column(3).SetScale(2);
  target.Build();
  target[0].SetAsString("q");
  target[4].SetAsInteger(5);
  const auto gather = [&](const Row& to, std::initializer_list<Int32> into,
                          std::initializer_list<const Row*> rows) {
    Pairs pairs;
    auto row = rows.begin();
    auto from = picked.begin();
    for (Int32 i : into) {
      pairs.to.push_back(static_cast<TQLXStaticRowValue*>(&to[i]));
      pairs.from.push_back(static_cast<const TQLXStaticRowValue*>(&(**row)[*from++]));
      if (rows.size() > 1) ++row;
    }
    return pairs;
  };
  struct GatherCase {
    const char* what;
    Pairs pairs;
    bool gathers;
  };
  const GatherCase cases[] = {
      {"scattered into adjoining", gather(target, {1, 2, 3, 4}, {&source}), true},
      {"into columns apart", gather(target, {1, 3}, {&source}), false},
      {"from two rows", gather(target, {1, 2}, {&source, &other}), false},
      {"within one row", gather(source, {1, 2}, {&source}), false},
  };
  for (const GatherCase& c : cases)
    EXPECT_EQ(TQLXStaticRowValue::Gathers(c.pairs.to, c.pairs.from), c.gathers) << c.what;

  const Pairs scattered = cases[0].pairs;
  EXPECT_FALSE(TQLXStaticRowValue::Adjoining(scattered.to, scattered.from));
  const TQLXBytes first = target.Area(0);
  target.values->ClearModified();
  ASSERT_TRUE(TQLXStaticRowValue::CopySameFormGather(scattered.to, scattered.from));
  for (std::size_t k = 0; k < picked.size(); ++k) {
    const auto into = static_cast<Int32>(k) + 1;
    SCOPED_TRACE(kEveryType[static_cast<std::size_t>(picked[k])].name);
    EXPECT_EQ(target.Area(into), source.Area(picked[k]));
    EXPECT_TRUE(target[into].Modified());
  }
  EXPECT_EQ(target[1].GetAsString(), "xyz");
  EXPECT_TRUE(target[4].IsNull());
  EXPECT_EQ(target.Area(0), first);
  EXPECT_FALSE(target[0].Modified());

  ExpectLoadedStreamRefuses(
      TQLXStaticRowValue::CopySameFormGather, spread,
      [](Row& to) {
        to.Column(3).SetScale(2);
        to.Build();
      },
      [&](const Row& to, const Row& from) { return gather(to, {1, 2, 3, 4}, {&from}); });
}

// Assign writes what the source's image holds, whether the value comes from
// another row or from a free value such as a parameter, into a column that
// was NULL or held another value, and leaves the column marked modified now
// and before (AFTER triggers read the latter); the neighbours keep theirs.
// Text too long for its column is refused with the column as it was.
TEST(RowValue, AssignOfEveryTypeWritesTheImageAndMarksAsAConversionWould) {
  Row source(csAnsi, kEveryType);
  FillEveryType(source);
  for (const bool fromRow : {true, false}) {
    for (const bool wasNull : {true, false}) {
      Row target(csAnsi, kEveryType);
      BuildEveryType(target);
      target[16].SetAsInteger(5);
      for (Int32 i = 0; i < static_cast<Int32>(kEveryType.size()) - 1; ++i) {
        SCOPED_TRACE(std::string(kEveryType[static_cast<std::size_t>(i)].name) +
                     (fromRow ? " from a row" : " from a value") +
                     (wasNull ? " into NULL" : " over a value"));
        if (kEveryType[static_cast<std::size_t>(i)].dataType == DT_BLOB) continue;
        if (!wasNull) {
          target[i].Assign(source[i]);
          // Longer text than the source's: its count must be written anew.
          if (i == 1) target[i].SetAsString("wxyz");
        }
        target[i].ResetState();
        TQLXContainedValue free(csAnsi);
        free.SetDataType(source[i].DataType());
        // Text and bytes of varying length: a fixed free value has no room.
        const Int32 type = source[i].DataType();
        const bool varying = type == DT_CHAR || type == DT_BYTE;
        free.SetSubType(varying ? ST_NONE : source[i].SubType());
        free.SetScale(source[i].Scale());
        free.Assign(source[i]);
        target[i].Assign(fromRow ? static_cast<const TQLXValue&>(source[i]) : free);
        EXPECT_EQ(target[i].GetAsString(), source[i].GetAsString());
        // Over longer text only the bytes past the count may differ.
        if (wasNull || i != 1) {
          EXPECT_EQ(target.Area(i), source.Area(i));
        }
        EXPECT_TRUE(target[i].Modified());
        EXPECT_TRUE(target[i].PreviousModified());
      }
      EXPECT_TRUE(target.values->Modified());
      EXPECT_EQ(target[16].GetAsInteger(), 5);
    }
  }
  Row row(csAnsi, {{"V", DT_CHAR, ST_NONE, 4}, {"W", DT_CHAR, ST_NONE, 4}});
  row.Build();
  row.values->SetTruncationCheck(true);
  TQLXContainedValue tooLong(csAnsi);
  tooLong.SetDataType(DT_CHAR);
  tooLong.SetAsString("ABCDE");
  row[1].SetAsString("old");
  for (Int32 i : {0, 1}) {
    const TQLXBytes before = row.Area(i);
    EXPECT_NE(ErrorOf([&] { row[i].Assign(tooLong); }).first, 0) << i;
    EXPECT_EQ(row.Area(i), before) << i;
  }
  EXPECT_TRUE(row[0].IsNull());
}

// The one-step write of an INTEGER leaves the image and the marks that
// SetAsInteger leaves: over NULL, over a value not marked since, over one
// marked; other types convert as SetAsInteger does, errors included.
TEST(RowValue, StoreIntegerLeavesWhatSetAsIntegerLeaves) {
  const std::vector<ColumnSpec> specs = {{"I", DT_INTEGER}, {"S", DT_SMALLINT}};
  enum class Start { Null, Unmarked, Marked };
  for (const Int32 column : {0, 1}) {
    for (const Start start : {Start::Null, Start::Unmarked, Start::Marked}) {
      for (const Int32 value : {12, 70000}) {
        SCOPED_TRACE(std::to_string(column) + " " + std::to_string(static_cast<int>(start)) +
                     " " + std::to_string(value));
        Row stored(csAnsi, specs);
        Row set(csAnsi, specs);
        for (Row* row : {&stored, &set}) {
          row->Build();
          if (start != Start::Null) (*row)[column].SetAsInteger(3);
          if (start == Start::Unmarked) row->values->ClearModified();
        }
        const auto errorOf = [](const std::function<void()>& write) -> std::string {
          try {
            write();
          } catch (const std::exception& error) {
            return error.what();
          }
          return "";
        };
        EXPECT_EQ(errorOf([&] { stored[column].StoreInteger(value); }),
                  errorOf([&] { set[column].SetAsInteger(value); }));
        EXPECT_EQ(stored.Area(column), set.Area(column));
        EXPECT_EQ(stored[column].Modified(), set[column].Modified());
        EXPECT_EQ(stored[column].PreviousModified(), set[column].PreviousModified());
        EXPECT_EQ(stored.values->Modified(), set.values->Modified());
      }
    }
  }
}

// An INTEGER read in one look answers as the NULL test and the native read
// do: the value when present, nothing for NULL or another type, for a row
// value and for a value of no row alike.
TEST(RowValue, APresentIntegerIsReadAsTheNullTestAndTheNativeReadAnswer) {
  const std::vector<ColumnSpec> specs = {{"I", DT_INTEGER}, {"S", DT_SMALLINT}};
  Row row(csAnsi, specs);
  row.Build();
  auto made = TQLXContainedValue::Create(csAnsi);
  TQLXContainedValue& loose = *made;
  loose.SetDataType(DT_INTEGER);
  for (const bool present : {false, true}) {
    SCOPED_TRACE(present ? "present" : "NULL");
    if (present) {
      row[0].SetAsInteger(-7);
      row[1].SetAsInteger(5);
      loose.SetAsInteger(-7);
    } else {
      row[0].SetNull(true);
      row[1].SetNull(true);
      loose.SetNull(true);
    }
    for (const TQLXValue* value :
         {static_cast<const TQLXValue*>(&row[0]), static_cast<const TQLXValue*>(&loose)}) {
      Int32 read = 99;
      EXPECT_EQ(value->GetPresentInteger(read), present);
      EXPECT_EQ(read, present ? -7 : 99);
    }
    Int32 small = 99;
    EXPECT_FALSE(row[1].GetPresentInteger(small));
    EXPECT_EQ(small, 99);
  }
}

// The one-step NULL leaves the image and the marks that SetNull leaves, for
// the number types it clears at once and for text, which takes the generic
// path: over NULL, over a value not marked since, over one marked.
TEST(RowValue, StoreNullLeavesWhatSetNullLeaves) {
  const std::vector<ColumnSpec> specs = {{"B", DT_BOOLEAN},  {"S", DT_SMALLINT},
                                         {"I", DT_INTEGER},  {"L", DT_BIGINT},
                                         {"F", DT_FLOAT},    {"V", DT_CHAR, ST_NONE, 4},
                                         {"D", DT_DATE}};
  enum class Start { Null, Unmarked, Marked };
  for (Int32 column = 0; column < static_cast<Int32>(specs.size()); ++column) {
    for (const Start start : {Start::Null, Start::Unmarked, Start::Marked}) {
      SCOPED_TRACE(specs[static_cast<std::size_t>(column)].name + " " +
                   std::to_string(static_cast<int>(start)));
      Row stored(csAnsi, specs);
      Row set(csAnsi, specs);
      for (Row* row : {&stored, &set}) {
        row->Build();
        TQLXRowValue& value = (*row)[column];
        if (start != Start::Null) {
          if (value.DataType() == DT_CHAR) {
            value.SetAsString("abc");
          } else if (value.DataType() == DT_BOOLEAN) {
            value.SetAsBoolean(true);
          } else if (value.DataType() == DT_DATE) {
            value.SetNativeInteger(738000);
            value.SetNullFlag(false);
          } else {
            value.SetAsInteger(3);
          }
        }
        if (start == Start::Unmarked) row->values->ClearModified();
      }
      stored[column].StoreNull();
      set[column].SetNull(true);
      EXPECT_TRUE(stored[column].IsNull());
      EXPECT_EQ(stored.Area(column), set.Area(column));
      EXPECT_EQ(stored[column].Modified(), set[column].Modified());
      EXPECT_EQ(stored[column].PreviousModified(), set[column].PreviousModified());
      EXPECT_EQ(stored.values->Modified(), set.values->Modified());
    }
  }
}

TEST(RowValue, UnicodeTextKeepsCharactersOutsideTheCodePage) {
  Row row(csUnicode, {{"A", DT_SMALLINT}, {"V", DT_CHAR, ST_NONE, 4}});
  row.Build();
  ASSERT_EQ((row.Column(1).RowOffset() + 3) % 2, 1);  // the text lies at an odd offset
  const std::u16string text = u"\u03A9\u4E2D";
  row[1].SetAsWideString(text);
  EXPECT_EQ(row[1].GetAsWideString(), text);
  Int32 count = 0;
  const char16_t* units = row[1].GetNativeWideBuffer(count);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(std::u16string(units, 2), text);
}

// ---------------------------------------------------------------------------
// BLOB values

TEST(RowValue, WritingIntoNullBlobMakesItPresentAndModified) {
  Row row(csAnsi, {{"Id", DT_INTEGER}, {"Doc", DT_BLOB}});
  row.Build();
  ASSERT_TRUE(row[1].IsNull());
  const TQLXBytes ten{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  row[1].GetBlobStream().WriteFromBytes(ten, 0, 10);
  EXPECT_FALSE(row[1].IsNull());
  EXPECT_TRUE(row[1].Modified());
  EXPECT_TRUE(row.values->Modified());
  EXPECT_FALSE(row[0].Modified());

  row.values->SaveBlobs(nullptr);
  EXPECT_EQ(row.values->WrittenOldBlock, 0);
  EXPECT_EQ(row.values->Store[77], ten);
  EXPECT_EQ(row.Area(1), Bytes().B(true).I32(77).I32(10).data);
  EXPECT_EQ(row[1].GetBlobBlock(), 77);
  EXPECT_EQ(row[1].GetBlobSize(), 10);
}

TEST(RowValue, UnchangedBlobDroppedAtClearModifiedAndReloaded) {
  Row row(csAnsi, {{"Doc", DT_BLOB, ST_CLOB}});
  row.Build();
  row.values->Store[5] = Text("hello");
  row[0].SetNullFlag(false);
  row[0].SetBlobBlock(5);
  row[0].SetBlobSize(5);
  row.values->ClearModified();

  EXPECT_EQ(row[0].GetAsString(), "hello");
  EXPECT_EQ(row[0].GetAsString(), "hello");
  EXPECT_EQ(row.values->Reads, 1);
  auto& value = static_cast<TQLXStaticRowValue&>(row[0]);
  EXPECT_FALSE(value.Modified());

  row.values->ClearModified();
  EXPECT_FALSE(value.BlobLoaded());
  EXPECT_EQ(value.BlobStream()->Size(), 0);
  EXPECT_EQ(row[0].GetLength(), 5);
  EXPECT_EQ(row.values->Reads, 2);

  // Changed data stays loaded until it is saved.
  row[0].SetAsString("bye");
  row.values->UnloadBlobs();
  EXPECT_TRUE(value.BlobLoaded());
  EXPECT_EQ(row[0].GetAsString(), "bye");
  EXPECT_EQ(row[0].GetBlobSize(), 3);
}

// The stored size is part of the row image: a damaged one must not decide
// how much memory a load takes. The BLOB storage's answer does.
TEST(RowValue, BlobLoadTakesItsSizeFromTheStorageNotTheRow) {
  Row row(csAnsi, {{"Doc", DT_BLOB, ST_CLOB}});
  row.Build();
  row.values->Store[5] = Text("hello");
  row[0].SetNullFlag(false);
  row[0].SetBlobBlock(5);
  row[0].SetBlobSize(2000000000);
  row.values->ClearModified();
  EXPECT_EQ(row[0].GetAsString(), "hello");
  auto& value = static_cast<TQLXStaticRowValue&>(row[0]);
  EXPECT_LT(value.BlobStream()->Capacity(), 4096);
}

// A row copied as a new row must not share the BLOBs of the row it came from:
// with the references dropped, saving writes new data instead of the old chain.
TEST(Row, CopiedRowWithoutBlobReferencesWritesNewBlobs) {
  Row source(csAnsi, {{"Id", DT_INTEGER}, {"Doc", DT_BLOB}});
  source.Build();
  source.values->Store[5] = {1, 2, 3};
  source[1].SetNullFlag(false);
  source[1].SetBlobBlock(5);
  source[1].SetBlobSize(3);

  Row copy(csAnsi, {{"Id", DT_INTEGER}, {"Doc", DT_BLOB}});
  copy.Build();
  copy.values->Store = source.values->Store;
  copy.values->Assign(*source.values);
  copy.values->LoadBlobs();
  copy.values->ClearBlobReferences();
  copy.values->SetModified(true);
  copy.values->SaveBlobs(nullptr);
  EXPECT_EQ(copy.values->WrittenOldBlock, 0);
  EXPECT_EQ(copy[1].GetBlobBlock(), 77);
  EXPECT_EQ(copy.values->Store[77], (TQLXBytes{1, 2, 3}));

  copy.values->CopyBlobReferences(*source.values);
  EXPECT_EQ(copy[1].GetBlobBlock(), 5);
}

// Storage stamps the first block of every BLOB it writes for a row with the
// row's version: each BLOB and CLOB column must carry the stamp, whatever
// columns lie between them, and nothing else may change.
TEST(Row, OwnerStampReachesEveryBlobColumnOnly) {
  Row row(csAnsi, {{"Id", DT_INTEGER},
                   {"Doc", DT_BLOB},
                   {"Name", DT_CHAR, ST_NONE, 10},
                   {"Memo", DT_BLOB, ST_CLOB},
                   {"Code", DT_CHAR, ST_FIXED, 4},
                   {"Photo", DT_BLOB},
                   {"Qty", DT_INTEGER}});
  row.Build();
  row[1].SetBlobBlock(9);
  row.values->ClearModified();
  const TQLXBytes image = ImageOf(row.buffer);

  row.values->SetBlobOwner(42);
  for (Int32 i = 0; i < row.values->Count(); ++i) {
    EXPECT_EQ(row[i].GetBlobOwner(), row[i].DataType() == DT_BLOB ? 42 : 0) << i;
    EXPECT_FALSE(row[i].Modified()) << i;
  }
  EXPECT_EQ(ImageOf(row.buffer), image);  // a stamp is no part of the row
  EXPECT_EQ(row[1].GetBlobBlock(), 9);

  row.values->SetBlobOwner(43);
  row.values->ResetValues();  // the stamp is the owner's, not cached state
  EXPECT_EQ(row[5].GetBlobOwner(), 43);
}

// When storage copies another row's image under the values, whatever they
// cached for the old image must go: loaded BLOB data (modified or not),
// computed results and the modified marks.
TEST(Row, ResetValuesForgetsWhatWasCachedForTheOldImage) {
  const std::vector<ColumnSpec> specs = {{"A", DT_INTEGER},
                                         {"Memo", DT_BLOB, ST_CLOB},
                                         {"Doc", DT_BLOB},
                                         {"C", DT_INTEGER, ST_NONE, 0, true}};
  auto bindMemo = [](Row& r, Int32 block) {
    r[1].SetNullFlag(false);
    r[1].SetBlobBlock(block);
    r[1].SetBlobSize(5);
  };
  Row row(csAnsi, specs);
  row.Column(3).ReferencedColumns().Add(&row.Column(0));
  auto tree = std::make_unique<TQLXExprToken>();
  row.Column(3).ComputedExpr()->SetTree(tree.get());
  row.Build();
  row.values->Evaluator = [&row](TQLXValue& result) {
    result.SetAsInteger(row[0].GetAsInteger() * 10);
  };
  row.values->Store[5] = Text("hello");
  row.values->Store[6] = Text("world");
  row[0].SetAsInteger(1);
  bindMemo(row, 5);
  row.values->ClearModified();
  EXPECT_EQ(row[1].GetAsString(), "hello");
  EXPECT_EQ(row[3].GetAsInteger(), 10);
  for (const TQLXBytes& data : {TQLXBytes{1}, TQLXBytes{1, 2, 3}}) {  // modified, not saved
    row[2].GetBlobStream().WriteFromBytes(data, 0, static_cast<Int32>(data.size()));
  }
  ASSERT_TRUE(row[2].PreviousModified());

  // Another row's image, copied in as storage copies a block.
  Row other(csAnsi, specs);
  other.Build(false);
  other[0].SetAsInteger(2);
  bindMemo(other, 6);
  ASSERT_EQ(other.buffer.Size(), row.buffer.Size());
  std::memcpy(row.buffer.Memory(), other.buffer.Memory(), row.buffer.Size());

  row.values->ResetValues();
  EXPECT_FALSE(row.values->Modified());
  for (Int32 i = 0; i < row.values->Count(); ++i) {
    EXPECT_FALSE(row[i].Modified()) << i;
    EXPECT_FALSE(row[i].PreviousModified()) << i;
  }
  auto& doc = static_cast<TQLXStaticRowValue&>(row[2]);
  EXPECT_FALSE(doc.BlobLoaded());
  EXPECT_EQ(doc.BlobStream()->Size(), 0);
  EXPECT_EQ(row[1].GetAsString(), "world");
  EXPECT_EQ(row[3].GetAsInteger(), 20);
  EXPECT_EQ(row.values->Evaluations, 2);
}

// ---------------------------------------------------------------------------
// Computed columns

struct ComputedRow : Row {
  ComputedRow()
      : Row(csAnsi, {{"A", DT_INTEGER},
                     {"B", DT_INTEGER},
                     {"C", DT_INTEGER, ST_NONE, 0, true},
                     {"D", DT_INTEGER, ST_NONE, 0, true}}) {
    // C = A * 10; D = C + 1.
    Column(2).ReferencedColumns().Add(&Column(0));
    Column(3).ReferencedColumns().Add(&Column(2));
    auto tree = std::make_unique<TQLXExprToken>();
    Column(2).ComputedExpr()->SetTree(tree.get());
    Build();
    values->Evaluator = [this](TQLXValue& result) {
      if (&result == &static_cast<TQLXComputedRowValue&>((*this)[2]).Result()) {
        result.SetAsInteger((*this)[0].GetAsInteger() * 10);
      } else {
        result.SetAsInteger((*this)[2].GetAsInteger() + 1);
      }
    };
  }
};

TEST(RowValue, ComputedEvaluatedOncePerChangeOfAColumnItReads) {
  ComputedRow row;
  EXPECT_EQ(row.columns.RowDataSize(), 17 + 5 + 5);  // computed columns take no room
  row[0].SetAsInteger(4);
  EXPECT_EQ(row[2].GetAsInteger(), 40);
  EXPECT_EQ(row[2].GetAsInteger(), 40);
  EXPECT_EQ(row.values->Evaluations, 1);
  EXPECT_EQ(row.values->EvaluatedTree, row.Column(2).ComputedExpr()->Root());

  row[1].SetAsInteger(9);  // not read by C
  EXPECT_EQ(row[2].GetAsInteger(), 40);
  EXPECT_EQ(row.values->Evaluations, 1);

  EXPECT_EQ(row[3].GetAsInteger(), 41);
  EXPECT_EQ(row.values->Evaluations, 2);
  row[0].SetAsInteger(5);  // invalidates C and, through it, D
  EXPECT_TRUE(row[2].Modified());
  EXPECT_TRUE(row[3].Modified());
  EXPECT_EQ(row[3].GetAsInteger(), 51);
  EXPECT_EQ(row.values->Evaluations, 4);

  row[2].SetAsInteger(1000);  // writes are ignored
  EXPECT_EQ(row[2].GetAsInteger(), 50);
}

TEST(RowValue, StoreIntegerIntoAColumnOthersAreComputedFromMarksThem) {
  ComputedRow row;
  row[0].StoreInteger(4);
  EXPECT_EQ(row[3].GetAsInteger(), 41);
  row.values->ClearModified();
  row[0].StoreInteger(5);
  EXPECT_TRUE(row[2].Modified());
  EXPECT_TRUE(row[3].Modified());
  EXPECT_EQ(row[3].GetAsInteger(), 51);
}

TEST(RowValue, ComputedEvaluationErrorPassesAndNextReadRetries) {
  ComputedRow row;
  row[0].SetAsInteger(1);
  bool fail = true;
  auto evaluate = row.values->Evaluator;
  row.values->Evaluator = [&](TQLXValue& result) {
    if (fail) throw EQLXException(1011, "evaluation failed");
    evaluate(result);
  };
  EXPECT_EQ(ErrorOf([&] { row[2].GetAsInteger(); }).second, "evaluation failed");
  fail = false;
  EXPECT_EQ(row[2].GetAsInteger(), 10);
}

TEST(RowValue, ErrorsNameTheColumn) {
  ComputedRow row;
  auto [code, message] = ErrorOf([&] { row[2].CheckWritable(); });
  EXPECT_EQ(code, 1011);
  EXPECT_EQ(message, "An error occurred with the column C (The assignment target is read-only)");
  row[0].CheckWritable();

  EXPECT_EQ(ErrorOf([&] { row[0].SetAsString("abc"); }).second,
            "An error occurred with the column A (A conversion error occurred with the value "
            "abc)");
  EXPECT_EQ(ErrorOf([&] { row[0].SetAsLargeInt(Int64{1} << 40); }).second,
            "An error occurred with the column A (The value 1099511627776 is out of the range "
            "of permissible values for the " +
                DataTypeName(DT_INTEGER, 0) + " type)");
}

// ---------------------------------------------------------------------------
// Whole rows

TEST(Row, SetAllNullClearsEveryColumnAndFlag) {
  Row row(csAnsi, kEveryType);
  FillEveryType(row);
  row.buffer.Memory()[3] = 0x5A;  // a header byte
  // Through the base list, as generic callers hold it: the row's own form runs.
  TQLXValues& list = *row.values;
  list.SetAllNull();
  for (Int32 i = 0; i < row.values->Count(); ++i) {
    EXPECT_TRUE(row[i].IsNull()) << i;
    EXPECT_FALSE(row[i].Modified()) << i;
  }
  EXPECT_FALSE(row.values->Modified());
  EXPECT_EQ(ImageOf(row.buffer), TQLXBytes(row.buffer.Size(), 0));
}

TEST(Row, AssignCopiesImageAfterHeader) {
  Row source(csAnsi, kEveryType);
  FillEveryType(source);
  Row target(csAnsi, kEveryType);
  BuildEveryType(target);
  target.buffer.Memory()[0] = 0x42;
  target[7].SetAsInteger(1);
  target.values->Assign(*source.values);
  TQLXBytes expected = ImageOf(source.buffer);
  expected[0] = 0x42;
  EXPECT_EQ(ImageOf(target.buffer), expected);
  EXPECT_FALSE(target[7].Modified());
  EXPECT_EQ(target[1].GetAsString(), "xyz");
}

TEST(Row, WriteAndReadRowWithModifiedFlags) {
  Row source(csAnsi, {{"A", DT_INTEGER}, {"G", DT_INTEGER}, {"C", DT_INTEGER, ST_NONE, 0, true}});
  source.Column(1).SetGenerated(true);
  source.Build();
  source[0].SetAsInteger(7);
  source.values->ClearModified();
  source[1].SetAsInteger(8);

  TQLXMemoryStream stream(csAnsi);
  source.values->WriteRow(stream, true);
  TQLXBytes written = ImageOf(stream);
  const Int32 imageSize = source.buffer.Size() - 17;
  ASSERT_EQ(static_cast<Int32>(written.size()), imageSize + 3);
  EXPECT_EQ(TQLXBytes(written.end() - 3, written.end()), (TQLXBytes{0, 1, 0}));
  stream.Memory()[imageSize + 2] = 1;  // a stored flag for the computed column

  Row target(csAnsi, {{"A", DT_INTEGER}, {"G", DT_INTEGER}, {"C", DT_INTEGER, ST_NONE, 0, true}});
  target.Column(1).SetGenerated(true);
  target.Build();
  target[0].SetAsInteger(1);
  stream.SetPosition(0);
  target.values->ReadRow(stream, true);
  EXPECT_EQ(target[0].GetAsInteger(), 7);
  EXPECT_EQ(target[1].GetAsInteger(), 8);
  EXPECT_FALSE(target[0].Modified());
  EXPECT_FALSE(target[1].Modified());
  EXPECT_FALSE(target[2].Modified());

  stream.Memory()[imageSize] = 1;
  stream.SetPosition(0);
  target.values->ReadRow(stream, true);
  EXPECT_TRUE(target[0].Modified());
}

// A non-owning list of columns owned elsewhere (as a cursor's chosen columns).
class MappedColumns : public TQLXColumns {
 public:
  MappedColumns() : TQLXColumns(nullptr, nullptr, false) {}
};

TEST(Row, CompareSkipsHiddenColumnsAndUsesPartialLengthLast) {
  Row a(csAnsi, {{"H", DT_INTEGER}, {"Name", DT_CHAR, ST_NONE, 10}});
  a.Column(0).SetHidden(true);
  a.Build();
  Row b(csAnsi, {{"H", DT_INTEGER}, {"Name", DT_CHAR, ST_NONE, 10}});
  b.Build();
  a[0].SetAsInteger(1);
  b[0].SetAsInteger(2);
  a[1].SetAsString("Smithers");
  b[1].SetAsString("Smith");
  EXPECT_EQ(a.values->Compare(*b.values), 1);
  EXPECT_EQ(a.values->Compare(*b.values, {5, false}), 0);
  b[1].SetAsString("SMITH");
  EXPECT_EQ(a.values->Compare(*b.values, {5, true}), 0);

  // Over chosen columns: the hidden column counts, the partial length goes
  // to the last chosen column.
  auto key = TQLXValues::Create<TQLXValues>(csAnsi);
  for (Int32 i : {1, 0}) {
    auto element = TQLXContainedValue::Create(csAnsi);
    element->SetDataType(a[i].DataType());
    element->Assign(a[i]);
    key->Add(std::move(element));
  }
  key->Item(0)->SetAsString("Smith");
  MappedColumns mapped;
  mapped.Add(&a.Column(1));
  mapped.Add(&a.Column(0));
  EXPECT_EQ(a.values->CompareColumns(*key, 0, false, mapped), 1);
  key->Item(0)->SetAsString("Smithers");
  EXPECT_EQ(a.values->CompareColumns(*key, 0, false, mapped), 0);
  key->Item(1)->SetAsInteger(0);
  EXPECT_EQ(a.values->CompareColumns(*key, 0, false, mapped), 1);
}

// ---------------------------------------------------------------------------
// Row locks

TEST(RowLock, AddTwiceKeepsFirstAndRemoveReportsEmpty) {
  TQLXRowLocks locks;
  TQLXHandleObject first, second;
  locks.AddLock(&first, 7, true);
  TQLXRowLock* lock = nullptr;
  ASSERT_TRUE(locks.FindLock(7, lock));
  locks.AddLock(&second, 7, false);
  TQLXRowLock* again = nullptr;
  ASSERT_TRUE(locks.FindLock(7, again));
  EXPECT_EQ(again, lock);
  EXPECT_EQ(again->Owner, &first);
  EXPECT_TRUE(again->KeepForTransaction);
  EXPECT_FALSE(locks.FindLock(8, lock));
  EXPECT_EQ(lock, nullptr);
  EXPECT_TRUE(locks.RemoveLock(7));
  EXPECT_FALSE(locks.IsLocked(7));
}

TEST(RowLock, NextLockedRowInRowOrder) {
  TQLXRowLocks locks;
  TQLXHandleObject owner;
  locks.AddLock(&owner, 9, false);
  locks.AddLock(&owner, 3, false);
  locks.AddLock(&owner, 2147483647, false);
  Int32 row = 0;
  std::vector<Int32> rows;
  while (locks.NextLockedRow(row)) rows.push_back(row);
  EXPECT_EQ(rows, (std::vector<Int32>{3, 9, 2147483647}));
  row = 3;
  TQLXRowLock* lock = nullptr;
  ASSERT_TRUE(locks.NextLock(row, lock));
  EXPECT_EQ(row, 9);
  EXPECT_EQ(lock->Owner, &owner);
  locks.Clear();
  row = 0;
  EXPECT_FALSE(locks.NextLockedRow(row));
}

// A new row's number is 0 until it is stored; locking it once corrupted the
// heap. Rows below 1 are never locked, and asking about them is harmless.
TEST(RowLock, RowsBelowOneAreNeverLocked) {
  TQLXRowLocks locks;
  TQLXHandleObject owner;
  locks.AddLock(&owner, 4, false);
  for (Int32 row : {0, -1, INT32_MIN}) {
    locks.AddLock(&owner, row, true);
    locks.SetLockEntry(row, std::make_unique<TQLXRowLock>(&owner, true));
    EXPECT_FALSE(locks.IsLocked(row)) << row;
    TQLXRowLock* lock = nullptr;
    EXPECT_FALSE(locks.FindLock(row, lock)) << row;
    EXPECT_EQ(locks.RemoveEntry(row), nullptr) << row;
    EXPECT_FALSE(locks.RemoveLock(row)) << row;
  }
  EXPECT_EQ(locks.Bitmap().Count(), 1);
  Int32 row = 0;
  ASSERT_TRUE(locks.NextLockedRow(row));
  EXPECT_EQ(row, 4);
  EXPECT_FALSE(locks.NextLockedRow(row));
}

// Empty() lets the releases skip a walk: it must follow every change of the
// set, including the ones that change nothing.
TEST(RowLock, EmptyFollowsEveryChange) {
  TQLXRowLocks locks;
  TQLXHandleObject owner;
  struct Step {
    const char* what;
    std::function<void()> change;
  };
  const std::vector<Step> steps = {
      {"add", [&] { locks.AddLock(&owner, 4, false); }},
      {"add the same row", [&] { locks.AddLock(&owner, 4, true); }},
      {"replace its entry", [&] { locks.SetLockEntry(4, std::make_unique<TQLXRowLock>(&owner, true)); }},
      {"set a new entry", [&] { locks.SetLockEntry(9, std::make_unique<TQLXRowLock>(&owner, false)); }},
      {"take out an absent row", [&] { EXPECT_EQ(locks.RemoveEntry(5), nullptr); }},
      {"take out a row", [&] { EXPECT_NE(locks.RemoveEntry(9), nullptr); }},
      {"remove an absent row", [&] { locks.RemoveLock(9); }},
      {"remove the last row", [&] { locks.RemoveLock(4); }},
      {"add again", [&] { locks.AddLock(&owner, 2, false); }},
      {"clear", [&] { locks.Clear(); }},
      {"clear the empty set", [&] { locks.Clear(); }},
  };
  EXPECT_TRUE(locks.Empty());
  for (const Step& step : steps) {
    step.change();
    EXPECT_EQ(locks.Empty(), locks.Bitmap().Count() == 0) << step.what;
  }
  EXPECT_TRUE(locks.Empty());
}

TEST(RowLock, LockMovesBetweenSetsAsTheSameObject) {
  TQLXRowLocks current, held;
  TQLXHandleObject owner;
  current.AddLock(&owner, 5, true);
  TQLXRowLock* lock = nullptr;
  current.FindLock(5, lock);
  held.SetLockEntry(5, current.RemoveEntry(5));
  EXPECT_FALSE(current.IsLocked(5));
  TQLXRowLock* moved = nullptr;
  ASSERT_TRUE(held.FindLock(5, moved));
  EXPECT_EQ(moved, lock);
  EXPECT_EQ(current.RemoveEntry(5), nullptr);
}

}  // namespace
}  // namespace qlx
