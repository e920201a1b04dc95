/*
 * Checks how index keys are turned into bytes, put in order and walked on an index page. KeyBench
 * supplies the layout, a fake owner and a test index file; its PageWith puts one entry on a new
 * page and leaves the cursor there, and KeyImage copies the key bytes under that cursor. The
 * encoding tests compare such bytes with expected slots, or two encodings of one value with each
 * other. The ordering test sends pairs of keys through the value comparison, the byte comparison,
 * a page search and the sort prefixes, and requires them to agree. The cursor tests walk and
 * search a page with duplicates. A cursor is given a bare page pointer, so the test must hold the
 * page for as long as it uses the cursor.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "column_test_helpers.h"
#include "qlxbitmap.h"
#include "qlxenv.h"
#include "qlxindexkey.h"
#include "qlxindexpage.h"
#include "qlxrow.h"
#include "storage_test_tools.h"
#include "table_test_support.h"

namespace qlx {
namespace {

using testing::FakeOwner;
using testing::FakeSession;
using testing::FaultFileManager;
using testing::TestIndexFile;

using Setter = std::function<void(TQLXValue&)>;

// Length matters only to text and byte columns, so the other types leave it 0. A decimal column
// gets scale 4, which is why a stored 123456 reads back as 12.3456 in the encoding test.
TQLXIndexKeyColumn Col(Int32 type, Int32 subType = ST_NONE, Int32 length = 0,
                       Int32 collation = 0, bool descending = false) {
  TQLXIndexKeyColumn c;
  c.DataType = type;
  c.SubType = subType;
  c.Length = length;
  c.Scale = type == DT_DECIMAL ? 4 : 0;
  c.Collation = collation;
  c.Descending = descending;
  return c;
}

// An index file of one layout with pages outside its cache.
struct KeyBench {
  KeyBench(TQLXCharacterSet characterSet, std::vector<TQLXIndexKeyColumn> columns,
           TQLXIndexType type = INDEX_TYPE_INDEX)
      : layout(characterSet, "I", type, std::move(columns)),
        owner(session, files),
        file(owner, 1024, layout) {}

  // A page holding the one entry whose values the setters give (a null
  // setter leaves its column NULL); the cursor stands on it.
  std::unique_ptr<TQLXIndexPage> PageWith(const std::vector<Setter>& setters, TQLXIndexKey& cursor,
                                          Int32 rowId = 1) {
    // The source values take their columns from the layout, and a column without a setter is never
    // touched. A setter list shorter than the layout therefore leaves the remaining columns NULL,
    // which the partial search key cases rely on.
    auto source = TQLXContainedIndexKeyValues::Create(layout);
    for (std::size_t i = 0; i < setters.size(); ++i) {
      if (setters[i]) setters[i]((*source)[static_cast<Int32>(i)]);
    }
    source->SetRowId(rowId);
    // The cursor must be on the new page before InsertEntry, which takes it along with the values.
    // The pointer stored is 100 + rowId, so a test can tell it apart from the row identifier and
    // still work out one from the other: row 3 has pointer 103.
    auto page = file.NewPage();
    cursor.SetPage(page.get());
    page->InsertEntry(*source, 100 + rowId, cursor);
    return page;
  }

  // Members are initialized in this order, whatever the initializer list says. The owner is built
  // from the session and files, and the test file from the owner and layout, so both must stay
  // below what they use.
  TQLXIndexKeyLayout layout;
  FaultFileManager files;
  FakeSession session;
  FakeOwner owner;
  TestIndexFile file;
};

// Returns a copy of exactly KeySize bytes, so a later write through the cursor does not change an
// image already taken. The row identifier and pointer are not part of it.
std::vector<UInt8> KeyImage(const TQLXIndexKey& cursor) {
  const UInt8* bytes = cursor.KeyBytes();
  return {bytes, bytes + cursor.Layout().KeySize()};
}

// ---------------------------------------------------------------------------
// Key encoding

struct EncodingCase {
  std::string name;
  TQLXCharacterSet characterSet;
  TQLXIndexKeyColumn column;
  Setter set;  // empty: NULL
  // The whole expected key. The first byte is 1 for a value and 0 for NULL; variable-length text
  // and bytes follow it with a two-byte count, low byte first, then the data. The count is in
  // characters: the Unicode VARCHAR(2) case has count 2 before four bytes of data.
  std::vector<UInt8> slot;
  // An empty string skips the text check, as for the byte, Boolean, float and NULL cases. Unicode
  // text comes back in the ANSI code page, so the euro sign stored as 0xAC 0x20 is expected as the
  // single byte 0x80.
  std::string text;  // the value read back as text
};

TEST(IndexKeyTest, EncodesEachTypeIntoItsSlotThroughSearchKeysAndBoundValues) {
  // Numbers are stored low byte first. 123456 is 0x01E240, hence 0x40, 0xE2, 0x01 and five zeros;
  // 258 is 0x0102, hence 2, 1; and 1 << 40 sets only the sixth of its eight value bytes. Unused
  // room after a short value is expected to be zero, so stale bytes there fail the comparison.
  const std::vector<EncodingCase> cases = {
      {"NULL is an all-zero slot", csAnsi, Col(DT_INTEGER), nullptr, {0, 0, 0, 0, 0}, ""},
      {"VARCHAR(10) given 15 characters keeps 10", csAnsi, Col(DT_CHAR, ST_NONE, 10),
       [](TQLXValue& v) { v.SetAsString("abcdefghijklmno"); },
       {1, 10, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'}, "abcdefghij"},
      {"VARCHAR(4) shorter value, rest unused", csAnsi, Col(DT_CHAR, ST_NONE, 4),
       [](TQLXValue& v) { v.SetAsString("ab"); }, {1, 2, 0, 'a', 'b', 0, 0}, "ab"},
      {"CHAR(5) is blank-padded", csAnsi, Col(DT_CHAR, ST_FIXED, 5),
       [](TQLXValue& v) { v.SetAsString("ab"); }, {1, 'a', 'b', ' ', ' ', ' '}, "ab   "},
      {"Unicode CHAR(3) takes two bytes a character", csUnicode, Col(DT_CHAR, ST_FIXED, 3),
       [](TQLXValue& v) { v.SetAsWideString(u"a\u00e9"); },
       {1, 'a', 0, 0xE9, 0, ' ', 0}, "a\xE9 "},
      {"Unicode VARCHAR(2) counts characters", csUnicode, Col(DT_CHAR, ST_NONE, 2),
       [](TQLXValue& v) { v.SetAsWideString(u"\u20ACxyz"); },
       {1, 2, 0, 0xAC, 0x20, 'x', 0}, "\x80x"},
      {"VARBYTE(3) cut", csAnsi, Col(DT_BYTE, ST_NONE, 3),
       [](TQLXValue& v) { v.SetAsBytes({9, 8, 7, 6}); }, {1, 3, 0, 9, 8, 7}, ""},
      {"BYTE(3) zero-padded", csAnsi, Col(DT_BYTE, ST_FIXED, 3),
       [](TQLXValue& v) { v.SetAsBytes({5}); }, {1, 5, 0, 0}, ""},
      {"decimal is the value x 10,000", csAnsi, Col(DT_DECIMAL),
       [](TQLXValue& v) { v.SetAsDecimal(123456); },  // 12.3456
       {1, 0x40, 0xE2, 0x01, 0, 0, 0, 0, 0}, "12.3456"},
      {"integer little-endian", csAnsi, Col(DT_INTEGER),
       [](TQLXValue& v) { v.SetAsInteger(-2); }, {1, 0xFE, 0xFF, 0xFF, 0xFF}, "-2"},
      {"small integer", csAnsi, Col(DT_SMALLINT), [](TQLXValue& v) { v.SetAsSmallInt(258); },
       {1, 2, 1}, "258"},
      {"big integer", csAnsi, Col(DT_BIGINT), [](TQLXValue& v) { v.SetAsLargeInt(1LL << 40); },
       {1, 0, 0, 0, 0, 0, 1, 0, 0}, "1099511627776"},
      {"Boolean", csAnsi, Col(DT_BOOLEAN), [](TQLXValue& v) { v.SetAsBoolean(true); }, {1, 1},
       ""},
      {"float is an IEEE double", csAnsi, Col(DT_FLOAT), [](TQLXValue& v) { v.SetAsFloat(1.5); },
       {1, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}, ""},
  };
  for (const EncodingCase& c : cases) {
    SCOPED_TRACE(c.name);
    KeyBench bench(c.characterSet, {c.column});
    // The slot's length doubles as the expected key size: VARCHAR(10) needs 1 + 2 + 10 = 13 bytes.
    // It is asserted first because the image comparisons below depend on that size.
    ASSERT_EQ(bench.layout.KeySize(), static_cast<Int32>(c.slot.size()));
    // A search key written into a page entry.
    auto cursor = TQLXIndexKey::Create(bench.layout);
    auto page = bench.PageWith({c.set}, *cursor);
    EXPECT_EQ(KeyImage(*cursor), c.slot);
    if (!c.text.empty()) {
      EXPECT_EQ((*cursor)[0].GetAsString(), c.text);
    }
    EXPECT_EQ((*cursor)[0].IsNull(), !c.set);
    // The same value written through the value bound to the page.
    cursor->SetAllNull();
    // Nothing is written here for the NULL case, so the check below then shows that SetAllNull
    // alone leaves an all-zero slot. For the other cases it shows that writing a value also sets
    // the flag byte back to 1.
    if (c.set) c.set((*cursor)[0]);
    EXPECT_EQ(KeyImage(*cursor), c.slot);
  }
}

// Row values over an image of their own, with no BLOBs or computed columns.
class ImageRowValues : public TQLXRowValues {
 public:
  using TQLXRowValues::TQLXRowValues;
  void ReadBlob(Int32, TQLXMemoryStream&, bool) override {}
  void WriteBlob(void*, Int32&, Int32&, Int32, TQLXMemoryStream&) override {}
  void EvaluateComputed(TQLXExprToken*, TQLXValue&) override {}
};

// A key bound to a stored column of a row is read from the row image; it
// must hold the very bytes the value's own reads give (the same value
// copied into a search key), whatever the type, NULL, a stored count past
// the column's length, or an image too short for the column.
TEST(IndexKeyTest, AStoredColumnEncodesFromTheRowImageAsItsValueReads) {
  struct ColumnCase {
    column_test::ColumnSpec spec;
    Setter set;
  };
  // The integer, decimal and float values are negative, and the text and byte values are shorter
  // than their columns, so sign bytes, padding and unused room all take part in the comparison.
  const std::vector<ColumnCase> columns = {
      {{"I", DT_INTEGER}, [](TQLXValue& v) { v.SetAsInteger(-70000); }},
      {{"S", DT_SMALLINT}, [](TQLXValue& v) { v.SetAsSmallInt(-3); }},
      {{"L", DT_BIGINT}, [](TQLXValue& v) { v.SetAsLargeInt(-(1LL << 40)); }},
      {{"B", DT_BOOLEAN}, [](TQLXValue& v) { v.SetAsBoolean(true); }},
      {{"M", DT_DECIMAL}, [](TQLXValue& v) { v.SetAsDecimal(-123456); }},
      {{"F", DT_FLOAT}, [](TQLXValue& v) { v.SetAsFloat(-2.25); }},
      {{"D", DT_DATE}, [](TQLXValue& v) { v.SetAsInteger(738000); }},
      {{"T", DT_TIMESTAMP}, [](TQLXValue& v) { v.SetAsLargeInt(63000000000123LL); }},
      {{"C", DT_CHAR, ST_FIXED, 5}, [](TQLXValue& v) { v.SetAsString("ab"); }},
      {{"V", DT_CHAR, ST_NONE, 6}, [](TQLXValue& v) { v.SetAsString("xyz"); }},
      {{"Y", DT_BYTE, ST_FIXED, 3}, [](TQLXValue& v) { v.SetAsBytes({7}); }},
      {{"W", DT_BYTE, ST_NONE, 4}, [](TQLXValue& v) { v.SetAsBytes({1, 2, 3}); }},
  };
  // Set and Null keep the row image intact. LongCount overwrites a stored count, and ShortImage
  // cuts the image off just after the column's first byte.
  enum class Shape { Set, Null, LongCount, ShortImage };
  for (const TQLXCharacterSet characterSet : {csAnsi, csUnicode}) {
    for (const Shape shape : {Shape::Set, Shape::Null, Shape::LongCount, Shape::ShortImage}) {
      // Catalog, columns, buffer and row are built anew for each character set and shape, so a
      // count damaged under LongCount cannot reach the other shapes.
      column_test::FakeCatalog catalog;
      catalog.CharSet = characterSet;
      TQLXColumns list{nullptr, &catalog};
      for (const ColumnCase& c : columns) column_test::AddColumn(list, c.spec);
      // The layout is computed after the last column is added and before RowDataSize sizes the
      // buffer; the row offsets used below come from it too.
      list.ComputeRowLayout();
      TQLXMemoryStream buffer{-1};
      buffer.SetSize(list.RowDataSize());
      auto row = TQLXRowValues::Create<ImageRowValues>(characterSet, list, false);
      row->SetRowBuffer(&buffer);
      // The row is filled completely before any column is encoded, so each encoding has to pick
      // its own column out of an image holding the others as well.
      for (std::size_t i = 0; i < columns.size(); ++i) {
        TQLXRowValue& value = row->Value(static_cast<Int32>(i));
        if (shape == Shape::Null) {
          value.SetNull(true);
        } else {
          columns[i].set(value);
        }
      }
      for (std::size_t i = 0; i < columns.size(); ++i) {
        const column_test::ColumnSpec& spec = columns[i].spec;
        SCOPED_TRACE(spec.name + (characterSet == csUnicode ? " Unicode" : " ANSI") + " shape " +
                     std::to_string(static_cast<int>(shape)));
        TQLXRowValue& value = row->Value(static_cast<Int32>(i));
        const TQLXColumn& column = value.Column();
        if (shape == Shape::LongCount) {
          // Only variable-length text and bytes store a count, so under LongCount just V and W go
          // on. Their lengths are 6 and 4, far below a count whose low byte is 0xFF.
          if (spec.subType != ST_NONE || (spec.dataType != DT_CHAR && spec.dataType != DT_BYTE))
            continue;
          // A damaged count: the value reads what the column holds.
          buffer.Memory()[column.RowOffset() + 1] = 0xFF;
        }
        // One byte of the column is left and none of its value. Both encodings must then give NULL
        // instead of reading past the end of the image.
        if (shape == Shape::ShortImage) buffer.SetSize(column.RowOffset() + 1);
        TQLXIndexKeyLayout layout(characterSet, "I", INDEX_TYPE_INDEX,
                                  {Col(spec.dataType, spec.subType, spec.length)});
        // The bound key refers to the row's own value, while the contained key receives a copy
        // through Assign. Encoding both with the same layout sets the direct read of the row image
        // against the value's ordinary reads.
        TQLXIndexKeyValues bound(layout);
        bound.Add(value);
        auto copy = TQLXContainedIndexKeyValues::Create(layout);
        copy->Assign(bound);
        const std::size_t size = static_cast<std::size_t>(layout.KeySize());
        // The two buffers start with different fill bytes. A byte that EncodeKey leaves unwritten
        // stays 0xAA in one and 0x55 in the other, so the comparison fails instead of passing by
        // chance.
        std::vector<UInt8> fromRow(size, 0xAA), fromCopy(size, 0x55);
        ASSERT_TRUE(layout.EncodeKey(bound, fromRow.data(), true));
        ASSERT_TRUE(layout.EncodeKey(*copy, fromCopy.data(), true));
        EXPECT_EQ(fromRow, fromCopy);
        EXPECT_EQ(fromRow[0] == 0, shape == Shape::Null || shape == Shape::ShortImage);
        // The full size is put back so that the next column's cut again starts from a whole image.
        if (shape == Shape::ShortImage) buffer.SetSize(list.RowDataSize());
      }
    }
  }
}

TEST(IndexKeyTest, LayoutOfACatalogIndexHasItsKeySize) {
  for (Int32 characterSet : {CHARSET_ANSI, CHARSET_UNICODE}) {
    SCOPED_TRACE(characterSet);
    table_test::TableTree tree(characterSet);
    auto table = tree.NewTable("T");
    table_test::TableTree::AddColumn(*table, {"Name", DT_CHAR, ST_NONE, 10});
    table_test::TableTree::AddColumn(*table, {"Code", DT_CHAR, ST_FIXED, 4});
    table_test::TableTree::AddColumn(*table, {"Price", DT_DECIMAL, ST_NONE, 0, 2});
    table_test::TableTree::AddColumn(*table, {"Born", DT_DATE});
    TQLXIndex* plain =
        table_test::TableTree::AddIndex(*table, "ByAll", {"Name", "Code", "Price", "Born"});
    TQLXIndex* text = table_test::TableTree::AddIndex(*table, "Words", {"Name"}, INDEX_TYPE_TEXT);
    // The two index pointers are still used after the table is handed over, so Create has to keep
    // the same table object alive and not a copy of it.
    tree.Create(std::move(table));

    const Int32 charSize = characterSet == CHARSET_UNICODE ? 2 : 1;
    const auto plainLayout = TQLXIndexKeyLayout::FromIndex(*plain, characterSet);
    EXPECT_EQ(plainLayout->KeySize(), plain->IndexColumns().KeySize());
    // In column order this is 13 + 5 + 9 + 5 = 32 bytes for ANSI and 23 + 9 + 9 + 5 = 46 for
    // Unicode. Only the text columns grow with the character size; the decimal takes a flag and
    // eight bytes, whatever its scale.
    EXPECT_EQ(plainLayout->KeySize(), (1 + 2 + 10 * charSize) + (1 + 4 * charSize) + 9 + 5);
    // Price starts right after Name and Code, at offset 18 for ANSI and 32 for Unicode; slots are
    // packed with no alignment between them.
    EXPECT_EQ(plainLayout->Column(2).Offset, (1 + 2 + 10 * charSize) + (1 + 4 * charSize));
    EXPECT_FALSE(plainLayout->UniqueLayout());

    const auto textLayout = TQLXIndexKeyLayout::FromIndex(*text, characterSet);
    // A text index is keyed by words, so its size follows the indexed word length and not the 10
    // characters of Name. The 3 is the flag byte and the two-byte count.
    EXPECT_EQ(textLayout->KeySize(), charSize * text->IndexedWordLength() + 3);
    EXPECT_EQ(textLayout->KeySize(), text->IndexColumns().KeySize());
    EXPECT_TRUE(textLayout->TextIndex());
  }
}

// ---------------------------------------------------------------------------
// Key order: the comparator on page bytes against the value comparison

struct OrderCase {
  std::string name;
  TQLXCharacterSet characterSet;
  std::vector<TQLXIndexKeyColumn> columns;
  std::vector<Setter> a;
  std::vector<Setter> b;  // fewer than the columns: a partial search key
  // 0 compares whole values. Any other number limits the comparison to that many characters, and
  // only in the last column the search key has.
  Int32 partialLength;
  bool ignoreCase;
  // The sign of a compared with b, as -1, 0 or 1. Descending columns are already taken into
  // account, so 1 against 2 expects 1 there.
  Int32 expected;
};

// The argument is captured by value because the setter is called long after this function has
// returned.
Setter Int(Int32 n) {
  return [n](TQLXValue& v) { v.SetAsInteger(n); };
}
Setter Text(std::string s) {
  return [s](TQLXValue& v) { v.SetAsString(s); };
}
Setter Wide(std::u16string s) {
  return [s](TQLXValue& v) { v.SetAsWideString(s); };
}

TEST(IndexKeyTest, ComparatorOnPageBytesAgreesWithKeyValueCompare) {
  constexpr Int32 kEnglish = 1033;
  // COLLATION_CI is a bit number, so it is shifted into a mask before it can serve as a column's
  // collation.
  constexpr Int32 kCaseless = 1 << COLLATION_CI;
  const auto varchar = Col(DT_CHAR, ST_NONE, 8);
  // Each case must hold for all the comparison routes below. The two 14-character texts differ
  // only in their last character, beyond a 12-byte prefix, so a short prefix may tie there while
  // the full comparison still has to say 1.
  const std::vector<OrderCase> cases = {
      {"integers", csAnsi, {Col(DT_INTEGER)}, {Int(1)}, {Int(2)}, 0, false, -1},
      {"NULL first", csAnsi, {Col(DT_INTEGER)}, {nullptr}, {Int(-5)}, 0, false, -1},
      {"value after NULL", csAnsi, {Col(DT_INTEGER)}, {Int(-5)}, {nullptr}, 0, false, 1},
      {"two NULLs equal", csAnsi, {Col(DT_INTEGER)}, {nullptr}, {nullptr}, 0, false, 0},
      {"NULL last descending", csAnsi, {Col(DT_INTEGER, ST_NONE, 0, 0, true)}, {nullptr},
       {Int(5)}, 0, false, 1},
      {"descending negates", csAnsi, {Col(DT_INTEGER, ST_NONE, 0, 0, true)}, {Int(1)}, {Int(2)},
       0, false, 1},
      {"small integers signed", csAnsi, {Col(DT_SMALLINT)},
       {[](TQLXValue& v) { v.SetAsSmallInt(-1); }}, {[](TQLXValue& v) { v.SetAsSmallInt(1); }},
       0, false, -1},
      {"big integers past 32 bits", csAnsi, {Col(DT_BIGINT)},
       {[](TQLXValue& v) { v.SetAsLargeInt(1LL << 33); }},
       {[](TQLXValue& v) { v.SetAsLargeInt(1); }}, 0, false, 1},
      {"decimals", csAnsi, {Col(DT_DECIMAL)}, {[](TQLXValue& v) { v.SetAsDecimal(15000); }},
       {[](TQLXValue& v) { v.SetAsDecimal(12500); }}, 0, false, 1},
      {"NaN after numbers", csAnsi, {Col(DT_FLOAT)},
       {[](TQLXValue& v) { v.SetAsFloat(std::numeric_limits<double>::quiet_NaN()); }},
       {[](TQLXValue& v) { v.SetAsFloat(1e300); }}, 0, false, 1},
      {"negative zero equals zero", csAnsi, {Col(DT_FLOAT)},
       {[](TQLXValue& v) { v.SetAsFloat(-0.0); }}, {[](TQLXValue& v) { v.SetAsFloat(0.0); }}, 0,
       false, 0},
      {"false before true", csAnsi, {Col(DT_BOOLEAN)},
       {[](TQLXValue& v) { v.SetAsBoolean(false); }},
       {[](TQLXValue& v) { v.SetAsBoolean(true); }}, 0, false, -1},
      {"bytes: a prefix first", csAnsi, {Col(DT_BYTE, ST_NONE, 4)},
       {[](TQLXValue& v) { v.SetAsBytes({1, 2}); }},
       {[](TQLXValue& v) { v.SetAsBytes({1, 2, 0}); }}, 0, false, -1},
      {"bytes: first difference decides", csAnsi, {Col(DT_BYTE, ST_NONE, 4)},
       {[](TQLXValue& v) { v.SetAsBytes({2}); }}, {[](TQLXValue& v) { v.SetAsBytes({1, 9}); }},
       0, false, 1},
      {"binary text", csAnsi, {varchar}, {Text("abc")}, {Text("abd")}, 0, false, -1},
      {"binary text respects case", csAnsi, {varchar}, {Text("ABC")}, {Text("abc")}, 0, false,
       -1},
      {"ignore-case flag", csAnsi, {varchar}, {Text("ABC")}, {Text("abc")}, 0, true, 0},
      {"case-insensitive collation", csAnsi, {Col(DT_CHAR, ST_NONE, 8, kCaseless)},
       {Text("ABC")}, {Text("abc")}, 0, false, 0},
      {"trailing blanks ignored", csAnsi, {Col(DT_CHAR, ST_FIXED, 6)}, {Text("ab")},
       {Text("ab  ")}, 0, false, 0},
      {"partial length", csAnsi, {varchar}, {Text("abcx")}, {Text("abcy")}, 3, false, 0},
      {"ANSI through the code page", csAnsi, {Col(DT_CHAR, ST_NONE, 8, kEnglish)},
       {Text("\xE9")}, {Text("f")}, 0, false, -1},
      {"Unicode binary", csUnicode, {Col(DT_CHAR, ST_NONE, 8)}, {Wide(u"\u00e9")}, {Wide(u"f")},
       0, false, 1},
      {"Unicode linguistic", csUnicode, {Col(DT_CHAR, ST_NONE, 8, kEnglish)}, {Wide(u"\u00e9")},
       {Wide(u"f")}, 0, false, -1},
      {"Unicode partial, caseless", csUnicode, {Col(DT_CHAR, ST_FIXED, 6, kEnglish)},
       {Wide(u"ABCD")}, {Wide(u"abcz")}, 3, true, 0},
      {"second column descending", csAnsi,
       {Col(DT_INTEGER), Col(DT_CHAR, ST_NONE, 8, 0, true)}, {Int(1), Text("b")},
       {Int(1), Text("a")}, 0, false, -1},
      {"partial search key", csAnsi, {Col(DT_INTEGER), varchar}, {Int(1), Text("x")}, {Int(1)},
       0, false, 0},
      {"partial length on the search key's last value", csAnsi, {varchar, varchar},
       {Text("abcd"), Text("zz")}, {Text("abcx")}, 3, false, 0},
      {"big integers of both signs", csAnsi, {Col(DT_BIGINT)},
       {[](TQLXValue& v) { v.SetAsLargeInt(-(1LL << 40)); }},
       {[](TQLXValue& v) { v.SetAsLargeInt(1LL << 40); }}, 0, false, -1},
      {"big integers one apart at the bottom", csAnsi, {Col(DT_BIGINT)},
       {[](TQLXValue& v) { v.SetAsLargeInt(std::numeric_limits<Int64>::min()); }},
       {[](TQLXValue& v) { v.SetAsLargeInt(std::numeric_limits<Int64>::min() + 1); }}, 0, false,
       -1},
      {"descending decimals", csAnsi, {Col(DT_DECIMAL, ST_NONE, 0, 0, true)},
       {[](TQLXValue& v) { v.SetAsDecimal(-5000); }},
       {[](TQLXValue& v) { v.SetAsDecimal(5000); }}, 0, false, 1},
      {"NULL last, descending small integers", csAnsi, {Col(DT_SMALLINT, ST_NONE, 0, 0, true)},
       {nullptr}, {[](TQLXValue& v) { v.SetAsSmallInt(-7); }}, 0, false, 1},
      {"negative before positive", csAnsi, {Col(DT_INTEGER)}, {Int(-2)}, {Int(1)}, 0, false, -1},
      {"integers at both ends", csAnsi, {Col(DT_INTEGER)},
       {Int(std::numeric_limits<Int32>::min())}, {Int(std::numeric_limits<Int32>::max())}, 0,
       false, -1},
      {"text longer than a sort prefix", csAnsi, {Col(DT_CHAR, ST_NONE, 20)},
       {Text("P0000000000002")}, {Text("P0000000000001")}, 0, false, 1},
      {"fixed text filling a sort prefix, then a column", csAnsi,
       {Col(DT_CHAR, ST_FIXED, 10), Col(DT_INTEGER)}, {Text("abcdefghij"), Int(1)},
       {Text("abcdefghij"), Int(2)}, 0, false, -1},
      {"negatives by size", csAnsi, {Col(DT_BIGINT)},
       {[](TQLXValue& v) { v.SetAsLargeInt(-(1LL << 40)); }},
       {[](TQLXValue& v) { v.SetAsLargeInt(-1); }}, 0, false, -1},
      {"a shorter text first", csAnsi, {varchar}, {Text("ab")}, {Text("abc")}, 0, false, -1},
      {"high characters after low", csAnsi, {varchar}, {Text("\xE9")}, {Text("z")}, 0, false, 1},
      {"case-insensitive order is upper case", csAnsi, {Col(DT_CHAR, ST_NONE, 8, kCaseless)},
       {Text("a")}, {Text("B")}, 0, false, -1},
      {"Unicode trailing blanks ignored", csUnicode, {Col(DT_CHAR, ST_FIXED, 6)},
       {Wide(u"ab")}, {Wide(u"ab ")}, 0, false, 0},
      {"NULL then a column", csAnsi, {Col(DT_CHAR, ST_NONE, 4), Col(DT_INTEGER)},
       {nullptr, Int(2)}, {nullptr, Int(1)}, 0, false, 1},
      {"descending text, blanks off", csAnsi, {Col(DT_CHAR, ST_NONE, 8, 0, true), Col(DT_INTEGER)},
       {Text("ab "), Int(1)}, {Text("ab"), Int(2)}, 0, false, -1},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    KeyBench bench(c.characterSet, c.columns);
    auto cursorA = TQLXIndexKey::Create(bench.layout);
    auto cursorB = TQLXIndexKey::Create(bench.layout);
    auto pageA = bench.PageWith(c.a, *cursorA, 1);
    // Page B holds NULL in the columns that b leaves out, but the search key omits them. In the
    // "partial search key" case the entry is {1, NULL}, and it must not count as different from
    // {1, "x"}.
    auto pageB = bench.PageWith(c.b, *cursorB, 2);
    // The search key, with only the values given.
    auto search = TQLXContainedIndexKeyValues::Create(bench.layout);
    // Values are set first and the surplus ones then deleted from the end, so the search key has
    // exactly as many values as b. A column left in as NULL would take part in the comparison,
    // whereas a deleted one does not.
    for (std::size_t i = 0; i < c.b.size(); ++i) {
      if (c.b[i]) c.b[i]((*search)[static_cast<Int32>(i)]);
    }
    while (search->Count() > static_cast<Int32>(c.b.size())) search->Delete(search->Count() - 1);
    const TQLXListCompareOptions options{c.partialLength, c.ignoreCase, 0};
    const Int32 count = search->Count();

    const Int32 byValues = cursorA->Compare(*search, options);
    // The count limits how many columns are compared, and count - 1 names the column the partial
    // length applies to. With two text columns and the single search value "abcx" at length 3,
    // only column 0 is compared, "abc" equals "abc", and the result is 0.
    const Int32 byBytes = bench.layout.CompareKeys(cursorA->KeyBytes(), cursorB->KeyBytes(), count,
                                                   count - 1, c.partialLength, c.ignoreCase);
    EXPECT_EQ(byValues, c.expected);
    EXPECT_EQ(byBytes, c.expected);
    // A page search compares the same way.
    EXPECT_EQ(pageA->SearchLowerBound(*search, c.partialLength, false, *cursorA, c.ignoreCase),
              c.expected);
    // The sort prefixes of whole keys order as the keys, or tie; whole and
    // byte-ordered keys (no float, no linguistic collation) never tie
    // unless equal. Short prefixes cut a column part way.
    // A sort entry carries the first bytes of its whole key's prefix, by
    // whichever way it makes them (one INTEGER column without the walk).
    for (const TQLXIndexKey* cursor : {cursorA.get(), cursorB.get()}) {
      // The 0xEE fill ends up in the numbers built below if SortPrefix leaves part of its room
      // unwritten, and the entry then no longer matches.
      std::vector<UInt8> prefix(TQLXSortEntry::kPrefixBytes, 0xEE);
      bench.layout.SortPrefix(cursor->KeyBytes(), prefix.data(), TQLXSortEntry::kPrefixBytes);
      UInt64 high = 0;
      UInt32 low = 0;
      // The first byte goes to the top of the number, so comparing High and then Low as unsigned
      // numbers gives the same order as comparing the bytes. Prefix bytes 0x01, 0x80 make High
      // begin with 0x0180.
      for (std::size_t i = 0; i < 8; ++i) high = high << 8 | prefix[i];
      for (std::size_t i = 8; i < prefix.size(); ++i) low = low << 8 | prefix[i];
      // The index 7 is arbitrary; it only has to come back unchanged.
      const TQLXSortEntry entry = TQLXSortEntry::Of(bench.layout, cursor->KeyBytes(), 7);
      EXPECT_EQ(entry.High, high);
      EXPECT_EQ(entry.Low, low);
      EXPECT_EQ(entry.Index, 7U);
    }
    // Sort prefixes stand for whole keys. They know nothing of a partial length, the ignore-case
    // flag or a search key with fewer values, so these cases end here.
    if (c.partialLength != 0 || c.ignoreCase || count != bench.layout.ColumnCount()) continue;
    bool byteOrdered = true;
    for (const TQLXIndexKeyColumn& column : c.columns)
      byteOrdered = byteOrdered && column.DataType != DT_FLOAT && column.Collation != kEnglish;
    // 3 bytes cut even an integer slot part way. 64 exceeds the largest key size in the table, the
    // 1 + 2 + 20 = 23 bytes of the 20-character text, so nothing needs to be cut.
    for (const Int32 room : {3, 12, 64}) {
      std::vector<UInt8> prefixA(static_cast<std::size_t>(room), 0xEE);
      std::vector<UInt8> prefixB(static_cast<std::size_t>(room), 0xEE);
      bench.layout.SortPrefix(cursorA->KeyBytes(), prefixA.data(), room);
      bench.layout.SortPrefix(cursorB->KeyBytes(), prefixB.data(), room);
      const int order = std::memcmp(prefixA.data(), prefixB.data(), prefixA.size());
      // Only the sign of a memcmp result has meaning, so it is reduced to -1, 0 or 1 before it is
      // compared: 37 gives 1 - 0 = 1 and -5 gives 0 - 1 = -1.
      const Int32 byPrefix = (order > 0) - (order < 0);
      // A tie is allowed because a cut prefix may lack the deciding byte. The opposite order is
      // not, since a sort that trusted the prefix would then misplace the key.
      EXPECT_TRUE(byPrefix == 0 || byPrefix == c.expected) << "room " << room;
      if (room == 64 && byteOrdered) {
        EXPECT_EQ(byPrefix, c.expected);
      }
    }
  }
}

TEST(IndexKeyTest, SearchWithAValueOfAnotherTypeComparesTheValues) {
  KeyBench bench(csAnsi, {Col(DT_INTEGER)});
  auto cursor = TQLXIndexKey::Create(bench.layout);
  auto page = bench.PageWith({Int(7)}, *cursor);
  // A non-owning key over a big integer and a float: no key image holds
  // them, so the probe compares through the values.
  auto big = TQLXContainedValue::Create(csAnsi);
  big->SetDataType(DT_BIGINT);
  big->SetAsLargeInt(1LL << 40);
  auto search = TQLXValues::Create<TQLXIndexKeyValues>(bench.layout);
  search->Add(*big);
  // The entry 7 is below 1 << 40. Cutting the search value to 32 bits would leave 0 and turn the
  // answer into 1.
  EXPECT_EQ(page->SearchLowerBound(*search, 0, false, *cursor, false), -1);
  auto real = TQLXContainedValue::Create(csAnsi);
  real->SetDataType(DT_FLOAT);
  real->SetAsFloat(6.5);
  // The layout has one column, so the big integer is taken out before the float goes in.
  search->Clear();
  search->Add(*real);
  // 7 is above 6.5, so the answer is 1; rounding the search value to 7 to fit the column would
  // give 0.
  EXPECT_EQ(page->SearchLowerBound(*search, 0, false, *cursor, false), 1);
}

// ---------------------------------------------------------------------------
// The cursor

// Key 10 with rows 1, 2, 3 and key 20 with rows 4, 5.
struct TwoKeys {
  TwoKeys() : bench(csAnsi, {Col(DT_INTEGER)}), cursor(TQLXIndexKey::Create(bench.layout)) {
    page = bench.file.NewPage();
    cursor->SetPage(page.get());
    auto source = TQLXContainedIndexKeyValues::Create(bench.layout);
    // The rows go in out of order, so the sequence the tests expect has to come from the page's
    // own ordering by key and then by row identifier.
    for (Int32 row : {3, 5, 1, 4, 2}) {
      (*source)[0].SetAsInteger(row <= 3 ? 10 : 20);
      source->SetRowId(row);
      page->InsertEntry(*source, 100 + row, *cursor);
    }
  }
  std::pair<Int32, Int32> At() const { return {(*cursor)[0].GetAsInteger(), cursor->GetRowId()}; }

  // The cursor is created from the bench's layout and the page from its file, so the bench is
  // declared first and destroyed last.
  KeyBench bench;
  std::unique_ptr<TQLXIndexKey> cursor;
  std::unique_ptr<TQLXIndexPage> page;
};

TEST(IndexKeyTest, CursorStepsAcrossKeysThroughTheDuplicateArea) {
  TwoKeys keys;
  TQLXIndexKey& cursor = *keys.cursor;
  using P = std::pair<Int32, Int32>;
  std::vector<P> seen;
  cursor.First();
  // First already stands on an entry, so that entry is recorded before the first Next; a plain
  // while loop would miss row 1.
  do {
    seen.push_back(keys.At());
    EXPECT_EQ(cursor.GetPointer(), 100 + cursor.GetRowId());
  } while (cursor.Next());
  EXPECT_EQ(seen, (std::vector<P>{{10, 1}, {10, 2}, {10, 3}, {20, 4}, {20, 5}}));
  // Next on the last entry answers false and stays.
  EXPECT_EQ(keys.At(), P(20, 5));

  // Key 0 with duplicate 2 is the last row of key 10. Next must cross to the first row of key 20,
  // and Prior must return to the last row of key 10, not its first.
  cursor.SetKeyIndex(0);
  cursor.SetDuplicateIndex(2);
  ASSERT_TRUE(cursor.Next());
  EXPECT_EQ(keys.At(), P(20, 4));
  ASSERT_TRUE(cursor.Prior());
  EXPECT_EQ(keys.At(), P(10, 3));
  cursor.First();
  EXPECT_FALSE(cursor.Prior());
  EXPECT_EQ(keys.At(), P(10, 1));
  cursor.Last();
  EXPECT_EQ(keys.At(), P(20, 5));
  // The ordinal counts entries from 0 across keys: three rows of key 10 come before, then one of
  // key 20, which gives 4.
  EXPECT_EQ(keys.page->GetEntryOrdinal(cursor), 4);
}

TEST(IndexKeyTest, DuplicateSearchesByRowIdentifier) {
  TwoKeys keys;
  TQLXIndexKey& cursor = *keys.cursor;
  cursor.SetKeyIndex(0);
  // The result is the sign of the duplicate reached compared with the row wanted. Row 2 is found
  // at index 1 and gives 0; for row 0 the search stops at row 1, which is greater, and gives 1.
  EXPECT_EQ(cursor.FindDuplicate(2), 0);
  EXPECT_EQ(cursor.DuplicateIndex(), 1);
  EXPECT_EQ(cursor.FindDuplicate(0), 1);
  EXPECT_EQ(cursor.DuplicateIndex(), 0);
  // Past every duplicate: the search stays on the last, the insert position
  // is one past it.
  EXPECT_EQ(cursor.FindDuplicate(9), -1);
  EXPECT_EQ(cursor.DuplicateIndex(), 2);
  EXPECT_EQ(cursor.FindDuplicateInsertPosition(9), -1);
  EXPECT_EQ(cursor.DuplicateIndex(), 3);
  // Key 10 comes first on the page, so its duplicates open the area and index 3 lies three entry
  // widths from the start.
  EXPECT_EQ(cursor.DuplicatePosition(),
            keys.page->DuplicateAreaStart() + 3 * index_page::DUPLICATE_ENTRY_WIDTH);

  TQLXSparseBitmap rows(false, false);
  // The bits set are the pointers 101 to 103, not the row identifiers 1 to 3. A size of 102 still
  // takes in bit 102 and leaves out 103.
  rows.SetSize(102);
  cursor.SetKeyIndex(0);
  cursor.AddDuplicateRows(rows);
  // The cursor ends on the last duplicate even though that one's pointer did not fit the bitmap.
  EXPECT_EQ(cursor.DuplicateIndex(), 2);
  EXPECT_TRUE(rows.GetBit(101));
  EXPECT_TRUE(rows.GetBit(102));
  EXPECT_FALSE(rows.GetBit(103));  // beyond the bitmap's size
}

TEST(IndexKeyTest, UniqueLayoutHasOneEntryPerKeyAndNoRowIdentifier) {
  KeyBench bench(csAnsi, {Col(DT_INTEGER)}, INDEX_TYPE_PRIMARY_KEY);
  // The key is 5 bytes, a flag and a four-byte integer, and the pointer takes the other 4.
  EXPECT_EQ(bench.layout.KeyEntryWidth(), 5 + 4);
  auto cursor = TQLXIndexKey::Create(bench.layout);
  auto page = bench.PageWith({Int(4)}, *cursor, 9);
  EXPECT_EQ(cursor->GetDuplicateCount(), 1);
  // The entry was inserted with row identifier 9, yet 0 is read back because a unique layout does
  // not store it. The pointer 100 + 9 = 109 does survive.
  EXPECT_EQ(cursor->GetRowId(), 0);
  EXPECT_EQ(cursor->GetPointer(), 109);
  // With no duplicate area there is no position to give, and -1 says so.
  EXPECT_EQ(cursor->DuplicatePosition(), -1);
  EXPECT_EQ(page->EntryCount(), 1);
  // The one entry accounts for 5 + 4 = 9 bytes; the page counts 11 more as used besides it.
  EXPECT_EQ(page->UsedSize(), 11 + 9);
}

}  // namespace
}  // namespace qlx
