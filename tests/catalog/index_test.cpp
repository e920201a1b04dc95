/*
 * Checks how a table's indexes size their keys, get picked for a lookup, validate, cut text into
 * words, print SQL, track what they refer to and pass through streams. Apart from the constraint
 * test, which needs a real table tree, the tests build a small Table whose column and index lists
 * share one configuration root for collation names, word generators and text filters. An index is
 * made detached, its columns are bound by column ID, and adding it to the list validates it and
 * hands it over. Searches by type or by column return a position from 0, or -1 for no match.
 * Expected sizes, messages and byte images are exact, so a change of layout or wording shows up
 * here.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "column_test_helpers.h"
#include "qlxcolumn.h"
#include "qlxenv.h"
#include "qlxexpr.h"
#include "qlxindex.h"
#include "qlxselect.h"
#include "qlxstring.h"
#include "qlxstrutil.h"
#include "table_test_support.h"

namespace qlx {
namespace {

using column_test::AddColumn;
using column_test::Bytes;
using column_test::ErrorOf;
using column_test::FakeTable;
using column_test::ImageOf;
using Error = std::pair<Int32, std::string>;

constexpr Int32 kCollation = 0x000409;
// A bit that is or-ed onto a collation. On its own it is the case-insensitive form of collation 0,
// which is what a text index over Notes gets, as that column has no collation of its own.
constexpr Int32 kCI = 1 << COLLATION_CI;

// A word generator of the configuration.
class Generator : public TQLXConfigObject {
 public:
  Generator(const std::string& name, Int32 id, bool system) : TQLXConfigObject(nullptr) {
    SetName(name);
    SetID(id);
    SetSystem(system);
  }
  std::string GetTypeName() const override { return "word generator"; }
};

// The configuration root as indexes see it: collation names ("ENU", "ANSI",
// with "_CI" for the case-insensitive bit), the built-in word generator
// "Default" and a module one, "Stems", that splits at blanks and keeps
// every word; a text filter of type "upper".
class IndexRoot : public TQLXConfigObject, public TQLXCollationNames, public TQLXIndexRoot {
 public:
  IndexRoot() : TQLXConfigObject(nullptr) {}

  // The case-insensitive bit is masked off before the base is compared, then comes back as the
  // suffix: kCollation | kCI gives "ENU_CI" and kCI alone gives "ANSI_CI". Any base other than
  // kCollation, 0 included, is named "ANSI", so the SQL tests can tell just these two bases apart.
  std::string GetCollationName(Int32 collation) override {
    const std::string base = (collation & ~kCI) == kCollation ? "ENU" : "ANSI";
    return (collation & kCI) ? base + "_CI" : base;
  }
  // Returns null for an unknown name instead of raising an error; the index then falls back to
  // DefaultWordGenerator(), which the "Gone" case below relies on.
  TQLXConfigObject* FindWordGenerator(const std::string& name) override {
    for (Generator* generator : {&builtIn, &stems})
      if (TextEquals(generator->GetName(), name)) return generator;
    return nullptr;
  }
  TQLXConfigObject* FindWordGeneratorByID(Int32 id) override {
    for (Generator* generator : {&builtIn, &stems})
      if (generator->ID() == id) return generator;
    return nullptr;
  }
  TQLXConfigObject* DefaultWordGenerator() override { return &builtIn; }
  // position counts from 1 and is moved to just behind the word returned, so the caller can pass
  // it back unchanged; an empty result means the text is used up. For "a bb ccc" the calls
  // starting at 1, 2 and 5 return "a", "bb" and "ccc" and leave position at 2, 5 and 9. The call
  // at 9 finds nothing and returns an empty string.
  std::string NextGeneratedWord(TQLXConfigObject& /*generator*/, Int32 /*collation*/,
                                const std::string& text, Int32& position,
                                bool /*allowWildcards*/) override {
    size_t at = static_cast<size_t>(position - 1);
    while (at < text.size() && text[at] == ' ') ++at;
    // find returns npos when no blank follows, and min turns that into the text's length. The last
    // word then ends at the end of the text, and position stays within one of its size.
    const size_t end = std::min(text.find(' ', at), text.size());
    position = static_cast<Int32>(end + 1);
    return at < end ? text.substr(at, end - at) : std::string();
  }
  // False means that the type is unknown, and result is left untouched; the index answers that
  // with the text as it was.
  bool FilterText(const std::string& filterType, Int32 /*collation*/, const std::string& text,
                  std::string& result) override {
    if (!TextEquals(filterType, "upper")) return false;
    result = UpperCaseText(text);
    return true;
  }

  // The IDs matter as well as the names: lists older than version 2.03 store 1 or 2 in place of
  // "Default" or "Stems".
  Generator builtIn{"Default", 1, true};
  Generator stems{"Stems", 2, false};
};

// An index list whose index columns resolve against a given column list, as
// a table's or a cursor's does.
class TableIndexes : public TQLXIndexes {
 public:
  TableIndexes(TQLXConfigObject* root, TQLXColumns* columns)
      : TQLXIndexes(root, nullptr), columns_(columns) {}
  // Index columns hold a column ID and look the column up through this list on demand. That is why
  // a copy of an index in another Table finds the other table's columns.
  TQLXColumns* GetColumns() const override { return columns_; }

 private:
  TQLXColumns* columns_;
};

// One column of an index: its table column, DESC, and a collation given
// with COLLATE (0: the column's own).
struct Key {
  Int32 column;
  bool descending = false;
  // Since 0 stands for "none given", a key cannot ask for collation 0 explicitly; such an index
  // column takes its table column's collation.
  Int32 collation = 0;
};

// A small table "Stock": ID INTEGER (1), Name VARCHAR(20) with a collation
// (2), Kind CHAR(3) (3), Photo BLOB (4), Notes CLOB (5), Wide VARCHAR(1024)
// (6).
struct Table {
  // The order of these members counts: both lists are built with the root's address, and the index
  // list with the column list's as well. Destruction runs backwards, so the indexes go before the
  // columns they resolve against and the root goes last.
  IndexRoot root;
  FakeTable owner;
  TQLXColumns columns{&root, nullptr};
  TableIndexes indexes{&root, &columns};

  explicit Table(Int32 characterSet = CHARSET_ANSI) {
    owner.SetName("Stock");
    columns.SetOwner(&owner);
    indexes.SetOwner(&owner);
    // Both lists get the character set, since key sizes depend on it: a word of 30 characters
    // makes a key of 33 in ANSI but 63 in Unicode.
    columns.SetOwnCharacterSet(characterSet);
    indexes.SetOwnCharacterSet(characterSet);
    AddColumn(columns, {"ID", DT_INTEGER}, 1);
    // The one column with a collation of its own. Kind, Notes and Wide stay at 0, so lookups on
    // Name can tell a collation mismatch from a missing column.
    AddColumn(columns, {"Name", DT_CHAR, ST_NONE, 20}, 2)->SetCollation(kCollation);
    AddColumn(columns, {"Kind", DT_CHAR, ST_FIXED, 3}, 3);
    AddColumn(columns, {"Photo", DT_BLOB}, 4);
    AddColumn(columns, {"Notes", DT_BLOB, ST_CLOB, 0}, 5);
    AddColumn(columns, {"Wide", DT_CHAR, ST_NONE, 1024}, 6);
    columns.Validate();
  }

  TQLXColumn* Column(Int32 id) { return static_cast<TQLXColumn*>(columns.FindByID(id, true)); }

  // A new index of the list, not yet added; its columns bound in order.
  std::unique_ptr<TQLXConfigObject> NewIndex(const std::string& name, TQLXIndexType type,
                                             const std::vector<Key>& keys) {
    std::unique_ptr<TQLXConfigObject> member = indexes.NewMember();
    auto* index = static_cast<TQLXIndex*>(member.get());
    index->SetName(name);
    index->SetIndexType(type);
    for (const Key& key : keys) {
      std::unique_ptr<TQLXConfigObject> entry = index->IndexColumns().NewMember();
      auto* column = static_cast<TQLXIndexColumn*>(entry.get());
      column->SetColumn(Column(key.column));
      column->SetDescending(key.descending);
      // Setting a collation marks it as given with COLLATE, so it is left alone for 0; otherwise
      // CollationFromColumn() would no longer hold and the index column would stop following its
      // table column.
      if (key.collation != 0) column->SetCollation(key.collation);
      index->IndexColumns().Add(entry.release());
    }
    return member;
  }

  // Add validates and may raise an error, so the list first gets the plain pointer and member lets
  // go afterwards. If Add fails, member still owns the index and frees it.
  TQLXIndex* Add(const std::string& name, TQLXIndexType type, const std::vector<Key>& keys) {
    std::unique_ptr<TQLXConfigObject> member = NewIndex(name, type, keys);
    indexes.Add(member.get());
    return static_cast<TQLXIndex*>(member.release());
  }
};

// A column reference as the validater leaves it: its name, its collation
// and, through an updateable view, the base table's column name.
struct Ref {
  std::string name;
  Int32 collation = 0;
  std::string baseName = {};
};

// These three fields are what index choice reads: a plain lookup goes by BaseColumnName where
// there is one, while a text lookup stays with Name.
TQLXExprTokenPtr ColumnToken(const Ref& ref) {
  auto token = std::make_unique<TQLXExprToken>(nkColumn, opNone);
  token->Name = ref.name;
  token->Collation = ref.collation;
  token->BaseColumnName = ref.baseName;
  return token;
}

// One reference alone, several as a row value.
TQLXExprTokenPtr LookupToken(const std::vector<Ref>& refs) {
  // A single reference must not be wrapped in a row value, because the two forms reach the index
  // search as different kinds of token.
  if (refs.size() == 1) return ColumnToken(refs[0]);
  auto row = std::make_unique<TQLXExprToken>(nkRowValue, opNone);
  for (const Ref& ref : refs) row->AddItem(ColumnToken(ref));
  return row;
}

// Code 100 with the metadata message wrapped around a subject and a reason. "index Idx in the
// table Stock" and "The word size is below the minimum of 1" give "There is an error in the
// metadata for the index Idx in the table Stock (The word size is below the minimum of 1)".
Error MetadataError(const std::string& subject, const std::string& reason) {
  return {100, "There is an error in the metadata for the " + subject + " (" + reason + ")"};
}

// ---------------------------------------------------------------------------
// Key size and page size

TEST(IndexKeySize, KeySizeAndMinimumPageSizeTable) {
  constexpr Int32 kMaxInt = std::numeric_limits<Int32>::max();
  // The sizes add up from parts: 5 for an INTEGER, and the byte length plus 3 for a VARCHAR or an
  // indexed word. So ID and Name make 5 + 23 = 28, 30 Unicode characters make 60 + 3 = 63, and
  // VARCHAR(1024) in Unicode makes 2048 + 3 = 2051. The page sizes in the table, bar the last, fit
  // four keys plus 52 rounded up to a multiple of 8: for 28 that is 112 + 52 = 164, hence 168.
  struct Case {
    const char* name;
    Int32 characterSet;
    TQLXIndexType type;
    std::vector<Key> keys;
    Int32 wordLength;
    Int32 keySize;
    Int32 pageSize;
  } cases[] = {
      {"no columns", CHARSET_ANSI, INDEX_TYPE_INDEX, {}, 30, 0, 56},
      {"one INTEGER", CHARSET_ANSI, INDEX_TYPE_PRIMARY_KEY, {{1}}, 30, 5, 72},
      {"INTEGER and VARCHAR(20)", CHARSET_ANSI, INDEX_TYPE_UNIQUE, {{1}, {2}}, 30, 28, 168},
      {"default text index, ANSI", CHARSET_ANSI, INDEX_TYPE_TEXT, {{2}}, 30, 33, 184},
      {"default text index, Unicode", CHARSET_UNICODE, INDEX_TYPE_TEXT, {{2}}, 30, 63, 304},
      {"VARCHAR(1024), Unicode", CHARSET_UNICODE, INDEX_TYPE_INDEX, {{6}}, 30, 2051, 8256},
      // A hand-made word length: the key is too large for any page, without
      // the arithmetic overflowing.
      {"word length 2^31 - 1", CHARSET_UNICODE, INDEX_TYPE_TEXT, {{2}}, kMaxInt, kMaxInt,
       kMaxInt / 8 * 8},
  };
  for (const Case& c : cases) {
    Table table(c.characterSet);
    // The index stays out of the list on purpose: adding it would validate it, and a word length
    // of 2^31 - 1 is far above the maximum of 1024. The sizes must hold up even for such an index,
    // by stopping at the largest Int32.
    std::unique_ptr<TQLXConfigObject> member = table.NewIndex("Idx", c.type, c.keys);
    auto* index = static_cast<TQLXIndex*>(member.get());
    index->SetIndexedWordLength(c.wordLength);
    EXPECT_EQ(index->IndexColumns().KeySize(), c.keySize) << c.name;
    EXPECT_EQ(index->IndexColumns().MinimumPageSize(), c.pageSize) << c.name;
  }

  // The alter rebuild carries a key size over.
  TQLXIndexColumns loose(nullptr, nullptr);
  // With no columns to compute from, the size set by hand must be the one that counts: 4 * 250 +
  // 52 = 1052, rounded up to 1056.
  loose.SetKeySize(250);
  EXPECT_EQ(loose.MinimumPageSize(), 1056);
}

TEST(IndexKeySize, TypeAndWordLengthChangesRecomputeTheKey) {
  Table table;
  TQLXIndex* index = table.Add("Idx", INDEX_TYPE_INDEX, {{2}});
  EXPECT_EQ(index->IndexColumns().KeySize(), 23);
  // As a plain index the key follows the declared length, 20 + 3 = 23. As a text index it follows
  // the indexed word length instead, 30 + 3 = 33, and then 12 + 3 = 15 once that is changed. A
  // stale key size after either setter would also give a wrong page size.
  index->SetIndexType(INDEX_TYPE_TEXT);
  EXPECT_EQ(index->IndexColumns().KeySize(), 33);
  index->SetIndexedWordLength(12);
  EXPECT_EQ(index->IndexColumns().KeySize(), 15);
  EXPECT_EQ(index->IndexColumns().MinimumPageSize(), 112);
}

// ---------------------------------------------------------------------------
// Lookups

TEST(IndexLookup, FindIndexOfTypeAndByName) {
  Table table;
  table.Add("ByName", INDEX_TYPE_INDEX, {{2}});
  table.Add("UniqueKind", INDEX_TYPE_UNIQUE, {{3}});
  table.Add("__PrimaryKey", INDEX_TYPE_PRIMARY_KEY, {{1}});
  table.Add("Words", INDEX_TYPE_TEXT, {{5}});
  // Positions count from 0 in the order of adding, so the primary key, added third, is at 2. The
  // name search below ignores case, and its second argument asks for an error instead of null when
  // nothing matches.
  EXPECT_EQ(table.indexes.FindIndexOfType(INDEX_TYPE_PRIMARY_KEY), 2);
  EXPECT_EQ(table.indexes.FindIndexOfType(INDEX_TYPE_INDEX), 0);
  EXPECT_EQ(table.indexes.FindIndexOfType(INDEX_TYPE_FOREIGN_KEY), -1);
  EXPECT_EQ(table.indexes.FindByName("uniquekind", true), table.indexes.GetItem(1));
  EXPECT_EQ(table.indexes.GetItem(2)->IndexInOwner(), 2);
  EXPECT_EQ(ErrorOf([&] { table.indexes.FindByName("Nope", true); }),
            (Error{401, "The index Nope does not exist in the table Stock"}));
}

TEST(IndexLookup, IndexColumnsResolveTheirColumnsByID) {
  Table table;
  TQLXIndex* index = table.Add("ByName", INDEX_TYPE_INDEX, {{2}, {1}});
  TQLXIndexColumn* name = index->IndexColumns().GetItem(0);
  EXPECT_EQ(name->GetColumn(), table.Column(2));
  EXPECT_EQ(name->GetName(), "Name");
  // The owner object is the table, not the index that holds the column.
  EXPECT_EQ(name->GetOwnerObject(), &table.owner);
  EXPECT_EQ(name->Collation(), kCollation);
  EXPECT_TRUE(name->CollationFromColumn());

  // A column ID the table lacks: no name, and 401 when the column is needed.
  name->SetColumnID(42);
  EXPECT_EQ(name->GetName(), "");
  EXPECT_EQ(ErrorOf([&] { name->GetColumn(); }).first, 401);
  EXPECT_EQ(ErrorOf([&] { index->Validate(); }).first, 401);

  // Outside an index list there is nothing to resolve against.
  TQLXIndex loose(nullptr, nullptr);
  std::unique_ptr<TQLXConfigObject> member = loose.IndexColumns().NewMember();
  auto* column = static_cast<TQLXIndexColumn*>(member.get());
  column->SetColumnID(1);
  EXPECT_EQ(column->GetColumn(), nullptr);
}

TEST(IndexLookup, CollationRulesOfIndexColumns) {
  Table table;
  TQLXIndex* text = table.Add("Words", INDEX_TYPE_TEXT, {{2}});
  // No collation was given, so a text index takes the column's and adds the case-insensitive bit.
  // A plain index over the same column keeps the column's collation as it is.
  EXPECT_EQ(text->IndexColumns().GetItem(0)->Collation(), kCollation | kCI);

  TQLXIndex* plain = table.Add("ByIDName", INDEX_TYPE_INDEX, {{1}, {2}});
  TQLXIndexColumn* id = plain->IndexColumns().GetItem(0);
  TQLXIndexColumn* name = plain->IndexColumns().GetItem(1);
  id->SetCollation(kCollation);  // not character data: ignored
  EXPECT_EQ(id->Collation(), 0);
  name->SetCollation(kCollation | kCI);
  EXPECT_EQ(name->Collation(), kCollation | kCI);
  EXPECT_FALSE(name->CollationFromColumn());

  // A collation given with COLLATE survives a column change; one taken from
  // the column follows it; a column that stops being text drops it.
  TQLXColumn* nameColumn = table.Column(2);
  // The column now has another collation, and the two index columns react differently: the one
  // with COLLATE keeps kCollation | kCI, the derived one moves to 0x000407 and has the
  // case-insensitive bit added again because its index is a text index.
  nameColumn->SetCollation(0x000407);
  name->DeriveCollationFromColumn(nameColumn);
  EXPECT_EQ(name->Collation(), kCollation | kCI);
  TQLXIndexColumn* textName = text->IndexColumns().GetItem(0);
  textName->DeriveCollationFromColumn(nameColumn);
  EXPECT_EQ(textName->Collation(), 0x000407 | kCI);
  nameColumn->SetDataType(DT_INTEGER);
  name->DeriveCollationFromColumn(nameColumn);
  EXPECT_EQ(name->Collation(), 0);
  // Dropping the collation also clears the mark that it was given with COLLATE.
  EXPECT_TRUE(name->CollationFromColumn());
}

// ---------------------------------------------------------------------------
// Index choice

struct IndexSpec {
  TQLXIndexType type;
  std::vector<Key> keys;
};

// A lookup against a table holding the given indexes, named Idx1, Idx2, ...
struct ChoiceCase {
  const char* name;
  std::vector<IndexSpec> indexes;
  std::vector<Ref> refs;
  // The position in the list, counted from 0, while the names count from 1: an expected 1 means
  // Idx2.
  Int32 expected;
};

// Builds a fresh table for each case, so positions start at 0 again. The indexes pass validation
// on their way in, which means that a case can only use definitions the list accepts.
Int32 Choose(const std::vector<IndexSpec>& specs, const std::vector<Ref>& refs, bool text) {
  Table table;
  Int32 n = 0;
  for (const IndexSpec& spec : specs) table.Add("Idx" + Int32ToStr(++n), spec.type, spec.keys);
  TQLXExprTokenPtr token = LookupToken(refs);
  return text ? table.indexes.FindTextIndex(*token) : table.indexes.FindIndexForColumns(*token);
}

TEST(IndexChoice, FindIndexForColumns) {
  const Int32 ci = kCollation | kCI;
  // For a row value the columns used must all run in the same direction, up or down; a single
  // leading column may run either way, so (ID, Kind DESC) still serves a lookup on ID alone. Among
  // the indexes that fit, the smallest key wins: (ID, Kind) takes 5 + 4 = 9 against 5 for ID. A
  // unique index competes like a plain one, and on a tie the earlier position stays.
  const ChoiceCase cases[] = {
      {"a case-insensitive lookup skips a case-sensitive index",
       {{INDEX_TYPE_INDEX, {{2}}}},
       {{"Name", ci}},
       -1},
      {"and takes the case-insensitive one",
       {{INDEX_TYPE_INDEX, {{2}}}, {INDEX_TYPE_INDEX, {{2, false, ci}}}},
       {{"name", ci}},
       1},
      {"an INTEGER column ignores collations", {{INDEX_TYPE_INDEX, {{1}}}}, {{"ID", ci}}, 0},
      {"(a ASC, b DESC) is not used for a row value",
       {{INDEX_TYPE_INDEX, {{1}, {3, true}}}},
       {{"ID"}, {"Kind"}},
       -1},
      {"(a DESC, b DESC) is",
       {{INDEX_TYPE_INDEX, {{1}, {3, true}}}, {INDEX_TYPE_INDEX, {{1, true}, {3, true}}}},
       {{"ID"}, {"Kind"}},
       1},
      {"leading columns serve a shorter lookup",
       {{INDEX_TYPE_INDEX, {{1}, {3, true}}}},
       {{"ID"}},
       0},
      {"the smallest key wins (9 against 5)",
       {{INDEX_TYPE_INDEX, {{1}, {3}}}, {INDEX_TYPE_INDEX, {{1}}}},
       {{"ID"}},
       1},
      {"of equal keys the first",
       {{INDEX_TYPE_UNIQUE, {{1}}}, {INDEX_TYPE_INDEX, {{1}}}},
       {{"ID"}},
       0},
      {"more items than any index has columns",
       {{INDEX_TYPE_INDEX, {{1}, {3}}}},
       {{"ID"}, {"Kind"}, {"Name", kCollation}},
       -1},
      {"a text index is never chosen", {{INDEX_TYPE_TEXT, {{2}}}}, {{"Name", ci}}, -1},
      {"through an updateable view the base column's name counts",
       {{INDEX_TYPE_INDEX, {{2}}}},
       {{"Title", kCollation, "Name"}},
       0},
  };
  for (const ChoiceCase& c : cases)
    EXPECT_EQ(Choose(c.indexes, c.refs, false), c.expected) << c.name;
}

TEST(IndexChoice, FindTextIndex) {
  const Int32 ci = kCollation | kCI;
  // A text index whose collation came from its column accepts two collations, the column's own and
  // the one with the case-insensitive bit added. With COLLATE just the given one matches. Notes
  // has collation 0, so its reference in the row value uses kCI. Unlike the plain search, this one
  // does not look at the base column's name, so "Title" finds nothing.
  const ChoiceCase cases[] = {
      {"the collation the text index took", {{INDEX_TYPE_TEXT, {{2}}}}, {{"Name", ci}}, 0},
      {"the column's own collation", {{INDEX_TYPE_TEXT, {{2}}}}, {{"NAME", kCollation}}, 0},
      {"a COLLATE collation is taken as it is",
       {{INDEX_TYPE_TEXT, {{2, false, ci}}}},
       {{"Name", kCollation}},
       -1},
      {"another collation", {{INDEX_TYPE_TEXT, {{2}}}}, {{"Name", 0}}, -1},
      {"the name as written, not the base column's",
       {{INDEX_TYPE_TEXT, {{2}}}},
       {{"Title", ci, "Name"}},
       -1},
      {"plain indexes are skipped",
       {{INDEX_TYPE_INDEX, {{2, false, ci}}}, {INDEX_TYPE_TEXT, {{2}}}},
       {{"Name", ci}},
       1},
      {"a row value", {{INDEX_TYPE_TEXT, {{2}, {5}}}}, {{"Name", ci}, {"Notes", kCI}}, 0},
      {"a row value longer than the index",
       {{INDEX_TYPE_TEXT, {{2}, {5}}}},
       {{"Name", ci}, {"Notes", kCI}, {"Kind", kCI}},
       -1},
  };
  for (const ChoiceCase& c : cases)
    EXPECT_EQ(Choose(c.indexes, c.refs, true), c.expected) << c.name;
}

// ---------------------------------------------------------------------------
// Validation

TEST(IndexValidate, ColumnKindsWordSizeAndFilterColumn) {
  const std::string blob = "BLOB columns cannot be included in a non-text index";
  const std::string notText =
      "Columns that are not CHAR, VARCHAR, or CLOB columns cannot be included in a text index";
  struct Case {
    const char* name;
    TQLXIndexType type;
    std::vector<Key> keys;
    Int32 wordLength;
    Int32 filterColumn;
    // A code with an empty message, as for the missing filter column, means that the code alone is
    // compared.
    Error expected;  // code 0: valid
  } cases[] = {
      {"BLOB in a plain index",
       INDEX_TYPE_INDEX,
       {{4}},
       30,
       0,
       MetadataError("index column Photo in the index Idx", blob)},
      {"CLOB in a unique index",
       INDEX_TYPE_UNIQUE,
       {{5}},
       30,
       0,
       MetadataError("index column Notes in the index Idx", blob)},
      {"INTEGER in a text index",
       INDEX_TYPE_TEXT,
       {{1}},
       30,
       0,
       MetadataError("index column ID in the index Idx", notText)},
      {"word size 0",
       INDEX_TYPE_TEXT,
       {{5}},
       0,
       0,
       MetadataError("index Idx in the table Stock", "The word size is below the minimum of 1")},
      {"word size 1025",
       INDEX_TYPE_TEXT,
       {{5}},
       1025,
       0,
       MetadataError("index Idx in the table Stock", "The word size is above the maximum of 1024")},
      {"word size 1024", INDEX_TYPE_TEXT, {{5}}, 1024, 3, {}},
      {"filter column not CHAR",
       INDEX_TYPE_TEXT,
       {{2}},
       30,
       1,
       MetadataError("index Idx in the table Stock",
                     "The text filter type column must be a CHAR column")},
      {"filter column missing", INDEX_TYPE_TEXT, {{2}}, 30, 42, {401, ""}},
      {"CLOB and VARCHAR in a text index", INDEX_TYPE_TEXT, {{5}, {2}}, 30, 0, {}},
  };
  for (const Case& c : cases) {
    Table table;
    std::unique_ptr<TQLXConfigObject> member = table.NewIndex("Idx", c.type, c.keys);
    auto* index = static_cast<TQLXIndex*>(member.get());
    index->SetIndexedWordLength(c.wordLength);
    // 0 means no filter column. Column 3, Kind, is a CHAR column and passes; column 1, an INTEGER,
    // is refused; 42 does not exist and gives 401, the error of a failed column search.
    index->SetFilterTypeColumnID(c.filterColumn);
    if (c.expected.first != 0) {
      // The refused index must not be left in the list: Count() stays 0, and member still owns the
      // index and frees it.
      Error error = ErrorOf([&] { table.indexes.Add(index); });
      if (c.expected.second.empty()) error.second.clear();
      EXPECT_EQ(error, c.expected) << c.name;
      EXPECT_EQ(table.indexes.Count(), 0) << c.name;
    } else {
      table.indexes.Add(index);
      // The list owns the index from here on, so member has to let go or the index would be freed
      // twice.
      member.release();
      EXPECT_EQ(table.indexes.Count(), 1) << c.name;
    }
  }
}

TEST(IndexValidate, DerivesPrimaryKeyLayoutAndStoresTheDefaultWordGenerator) {
  Table table;
  EXPECT_TRUE(table.Add("PK", INDEX_TYPE_PRIMARY_KEY, {{1}})->PrimaryKeyIndex());
  EXPECT_FALSE(table.Add("U", INDEX_TYPE_UNIQUE, {{1}})->PrimaryKeyIndex());
  // No generator was set; adding the index filled in the default one by name.
  EXPECT_EQ(table.Add("Words", INDEX_TYPE_TEXT, {{5}})->WordGeneratorName(), "Default");

  // Before version 2.03 the generator is stored by ID.
  Table old;
  // The version has to be set before the index is added, because that is when the default
  // generator is stored, and the version decides between name and ID.
  old.indexes.SetOwnVersion(METADATA_VERSION_2_00);
  TQLXIndex* words = old.Add("Words", INDEX_TYPE_TEXT, {{5}});
  EXPECT_EQ(words->WordGeneratorID(), 1);
  EXPECT_EQ(words->WordGeneratorName(), "");
}

// ---------------------------------------------------------------------------
// Words of a text index

TEST(IndexWords, WordsAreCutToTheIndexedWordLength) {
  Table table;
  TQLXIndex* index = table.Add("Words", INDEX_TYPE_TEXT, {{5}});
  const std::string longWord = "Supercalifragilisticexpialidocious";  // 34 letters
  // Three words go in and two come out: the built-in generator leaves out "an". The long word is
  // stored by its first 30 letters, so looking for all 34 finds nothing.
  std::unique_ptr<TQLXWordList> words = index->GetWords("an " + longWord + " umbrella", false);
  EXPECT_EQ(words->Collation(), kCI);
  ASSERT_EQ(words->Count(), 2);
  EXPECT_TRUE(words->Contains(longWord.substr(0, 30), 0));
  EXPECT_FALSE(words->Contains(longWord, 0));
  EXPECT_TRUE(words->Contains("UMBRELLA", 0));  // under the index's case-insensitive collation

  // A search word is cut the same way, wildcard and all.
  std::unique_ptr<TQLXWordList> search = index->GetWords(longWord + "*", true);
  ASSERT_EQ(search->Count(), 1);
  EXPECT_EQ(search->Word(0).Text(), longWord.substr(0, 30));
}

TEST(IndexWords, ModuleGeneratorAndTextFilter) {
  Table table;
  std::unique_ptr<TQLXConfigObject> member = table.NewIndex("Words", INDEX_TYPE_TEXT, {{5}});
  auto* index = static_cast<TQLXIndex*>(member.get());
  index->SetIndexedWordLength(2);
  // Set before the index is added, so that validation finds a generator in place and does not
  // store the default.
  index->SetWordGenerator(&table.root.stems);
  table.indexes.Add(member.release());
  EXPECT_EQ(index->WordGeneratorName(), "Stems");
  EXPECT_EQ(index->GetWordGenerator(), &table.root.stems);

  // The module's words, each cut to two characters.
  std::unique_ptr<TQLXWordList> words = index->GetWords("a bb ccc", false);
  ASSERT_EQ(words->Count(), 3);
  EXPECT_EQ(words->Word(0).Text(), "a");
  EXPECT_EQ(words->Word(2).Text(), "cc");

  // An unknown name falls back to the built-in generator.
  index->SetWordGeneratorName("Gone");
  EXPECT_EQ(index->GetWordGenerator(), &table.root.builtIn);

  EXPECT_EQ(index->FilterText("Upper", "Some text"), "SOME TEXT");
  EXPECT_EQ(index->FilterText("pdf", "Some text"), "Some text");
}

// ---------------------------------------------------------------------------
// SQL texts

TEST(IndexSQL, CreateDropAndAlterTexts) {
  Table table;
  std::unique_ptr<TQLXConfigObject> member =
      table.NewIndex("ByName", INDEX_TYPE_INDEX, {{2}, {1, true}});
  auto* plain = static_cast<TQLXIndex*>(member.get());
  // The trailing line breaks must not reach the SQL text, and the quote must come out doubled.
  plain->SetDescription("It's the name\r\n\r\n");
  table.indexes.Add(member.release());
  TQLXIndex* text = table.Add("Words", INDEX_TYPE_TEXT, {{5}});
  text->SetFilterTypeColumnID(3);
  TQLXIndex* key = table.Add("PK", INDEX_TYPE_PRIMARY_KEY, {{1}});

  // COLLATE is written for a character column even where the collation came from the table column,
  // so the text keeps its meaning if the column's collation differs later. The INTEGER column gets
  // none.
  EXPECT_EQ(plain->GetCreateSQL(0),
            "CREATE INDEX \"ByName\" ON \"Stock\" (\"Name\" COLLATE \"ENU\", \"ID\" DESC)\r\n"
            "DESCRIPTION 'It''s the name'");
  EXPECT_EQ(text->GetCreateSQL(0),
            "CREATE TEXT INDEX \"Words\" ON \"Stock\" (\"Notes\" COLLATE \"ANSI_CI\")\r\n"
            "INDEXED WORD LENGTH 30\r\n"
            "FILTER TYPE COLUMN \"Kind\"\r\n"
            "WORD GENERATOR \"Default\"");
  // The index of a primary key has no CREATE INDEX of its own, since its constraint creates it;
  // its definition part can still be asked for. The list's text further down therefore joins just
  // the other two indexes.
  EXPECT_EQ(key->GetCreateSQL(0), "");
  EXPECT_EQ(key->GetDefinitionSQL(false), " \"PK\" ON \"Stock\" (\"ID\")");
  EXPECT_EQ(plain->GetDropSQL(0), "DROP INDEX \"ByName\" FROM \"Stock\"");
  EXPECT_EQ(table.indexes.GetCreateSQL(0), plain->GetCreateSQL(0) + ",\r\n" + text->GetCreateSQL(0));

  // The new definitions: the text index with another word length, no filter
  // column, another generator and a description; the plain one unchanged.
  std::unique_ptr<TQLXConfigObject> changed = table.indexes.NewMember();
  auto* other = static_cast<TQLXIndex*>(changed.get());
  other->Assign(*text);
  other->SetIndexedWordLength(12);
  other->SetFilterTypeColumnID(0);
  other->SetWordGenerator(&table.root.stems);
  other->SetDescription("Words");
  // Called on the old definition with the new one as argument; the result is kept and read with
  // GetAlterSQL. A filter column that was taken away is written as an empty name, because leaving
  // the clause out would read as no change.
  text->BuildAlterSQL(ALTER_KIND_CHANGED, other, 0);
  EXPECT_EQ(text->GetAlterSQL(),
            "ALTER TEXT INDEX \"Words\" ON \"Stock\" (\"Notes\" COLLATE \"ANSI_CI\")\r\n"
            "DESCRIPTION 'Words'\r\n"
            "INDEXED WORD LENGTH 12\r\n"
            "FILTER TYPE COLUMN \"\"\r\n"
            "WORD GENERATOR \"Stems\"");
  // Assign replaces the whole definition, type and columns included, so the same object can now
  // stand for the plain index. With no difference the text is empty, and an emptied description is
  // written as '' so that it really gets cleared.
  other->Assign(*plain);
  plain->BuildAlterSQL(ALTER_KIND_CHANGED, other, 0);
  EXPECT_EQ(plain->GetAlterSQL(), "");
  other->SetDescription("");
  plain->BuildAlterSQL(ALTER_KIND_CHANGED, other, 0);
  EXPECT_EQ(plain->GetAlterSQL(),
            "ALTER INDEX \"ByName\" ON \"Stock\" (\"Name\" COLLATE \"ENU\", \"ID\" DESC)\r\n"
            "DESCRIPTION ''");
  // A new or dropped index has no second definition to compare with, hence the null.
  plain->BuildAlterSQL(ALTER_KIND_NEW, nullptr, WHOLE_OBJECT_ALTER_FLAGS);
  EXPECT_EQ(plain->GetAlterSQL(), plain->GetCreateSQL(0));
  plain->BuildAlterSQL(ALTER_KIND_DROPPED, nullptr, WHOLE_OBJECT_ALTER_FLAGS);
  EXPECT_EQ(plain->GetAlterSQL(), "DROP INDEX \"ByName\" FROM \"Stock\"");
}

// ---------------------------------------------------------------------------
// Dependencies, scripting and system indexes

TEST(IndexDependencies, PlainAndTextIndexesReferToColumnsAndGenerators) {
  Table table;
  TQLXIndex* plain = table.Add("ByName", INDEX_TYPE_INDEX, {{2}});
  TQLXIndex* hidden = table.Add("__OrderBy", INDEX_TYPE_INDEX, {{2}});
  hidden->SetHidden(true);
  TQLXIndex* unique = table.Add("UniqueName", INDEX_TYPE_UNIQUE, {{2}});
  TQLXIndex* text = table.Add("Words", INDEX_TYPE_TEXT, {{5}});
  text->SetFilterTypeColumnID(3);
  text->SetWordGenerator(&table.root.stems);

  // Four indexes exist, three of them over Name, yet just the plain one is recorded: a hidden
  // index and one that belongs to a constraint do not count as dependents of their column.
  table.indexes.CollectReference(table.Column(2));
  TQLXSelectedConfigObjects* nameDependents = table.Column(2)->GetDependents();
  ASSERT_EQ(nameDependents->Count(), 1);
  EXPECT_EQ(nameDependents->GetItem(0), plain);
  table.indexes.CollectReference(table.Column(3));
  table.indexes.CollectReference(&table.root.stems);
  EXPECT_EQ(table.Column(3)->GetDependents()->GetItem(0), text);
  EXPECT_EQ(table.root.stems.GetDependents()->GetItem(0), text);

  table.indexes.ReplaceReferencedID(table.Column(2), 20);
  EXPECT_EQ(plain->IndexColumns().GetItem(0)->ColumnID(), 20);
  EXPECT_EQ(unique->IndexColumns().GetItem(0)->ColumnID(), 2);  // kept by its constraint
  table.indexes.ReplaceReferencedID(table.Column(3), 30);
  EXPECT_EQ(text->FilterTypeColumnID(), 30);

  // The index refers to its generator by name. It takes the new name while the generator still has
  // the old one, and the generator is renamed before the drop, so that the two agree again when
  // the drop looks for the reference.
  table.indexes.RenameReference(&table.root.stems, "Roots");
  EXPECT_EQ(text->WordGeneratorName(), "Roots");
  table.root.stems.SetName("Roots");
  table.indexes.DropReference(&table.root.stems);
  EXPECT_EQ(text->WordGeneratorName(), "");
  EXPECT_EQ(text->GetWordGenerator(), &table.root.builtIn);
}

TEST(IndexDependencies, ConstraintIndexesStayWithTheirConstraint) {
  Table table;
  TQLXIndex* plain = table.Add("ByName", INDEX_TYPE_INDEX, {{2}});
  TQLXIndex* key = table.Add("PK", INDEX_TYPE_PRIMARY_KEY, {{1}});
  TQLXIndex* orderBy = table.Add("__orderby", INDEX_TYPE_INDEX, {{1}});
  orderBy->SetHidden(true);

  // Must pass without an error, as a plain index may be changed freely.
  plain->CheckNotSystem();
  EXPECT_EQ(ErrorOf([&] { key->CheckNotSystem(); }),
            (Error{200,
                   "This operation cannot be performed on the system index PK in the table Stock "
                   "or any privileges granted to it"}));

  TQLXSelectedConfigObjects selection(nullptr);
  // The key's index and the hidden one are left out, so one of the three is selected.
  table.indexes.AddToSelection(selection);
  ASSERT_EQ(selection.Count(), 1);
  EXPECT_EQ(selection.GetItem(0), plain);

  // Both the hidden flag and the name count, the name in any case: clearing the flag below is
  // enough to make it an ordinary index.
  EXPECT_TRUE(orderBy->IsResultSetIndex());
  EXPECT_FALSE(plain->IsResultSetIndex());
  orderBy->SetHidden(false);
  EXPECT_FALSE(orderBy->IsResultSetIndex());
}

TEST(IndexDependencies, KeyIndexesFindTheirConstraintInTheTable) {
  // A FakeTable has no constraints to search, so this test builds a real table inside a catalog
  // tree.
  table_test::TableTree tree;
  std::unique_ptr<TQLXBaseTable> definition = tree.NewTable("T");
  table_test::TableTree::AddColumn(*definition, {"A", DT_INTEGER});
  TQLXBaseTable* table = tree.Create(std::move(definition));
  TQLXConstraint* key = table_test::TableTree::AddKey(*table, CONSTRAINT_TYPE_UNIQUE, "UK", {"A"});
  TQLXIndex* index = key->GetIndex();
  index->ResetDependents();
  EXPECT_EQ(index->GetConstraint(), key);

  // The catalog's tables are asked who refers to the index: its constraint.
  index->RefreshDependents();
  ASSERT_EQ(index->GetDependents()->Count(), 1);
  EXPECT_EQ(index->GetDependents()->GetItem(0), key);

  // A constraint that is gone is an error, except in a work copy, whose
  // dropped constraints leave their indexes until the rebuild.
  const Int32 id = key->ID();
  std::unique_ptr<TQLXConfigObject> removed = table->Constraints().Delete(key->IndexInOwner());
  // The dependents collected above still list the constraint that is now gone.
  index->ResetDependents();
  EXPECT_EQ(ErrorOf([&] { index->GetConstraint(); }),
            (Error{401, "The constraint " + Int32ToStr(id) + " does not exist in the table T"}));
  table->SetWorkCopy(true);
  EXPECT_EQ(index->GetConstraint(), nullptr);
}

// ---------------------------------------------------------------------------
// Stream records, Assign and IsEqual

TEST(IndexStream, ExactBytesPerIndexType) {
  Table table;
  TQLXIndex* plain = table.Add("ByName", INDEX_TYPE_INDEX, {{2, true}});
  plain->SetID(11);
  plain->IndexColumns().GetItem(0)->SetID(21);
  TQLXIndex* key = table.Add("PK", INDEX_TYPE_PRIMARY_KEY, {{1}});
  key->SetID(12);
  key->SetConstraintID(77);
  TQLXIndex* text = table.Add("Words", INDEX_TYPE_TEXT, {{5}});
  text->SetID(13);
  text->SetFilterTypeColumnID(3);

  // A column record holds its ID, two flags, the table column's ID, the collation, whether that
  // collation came from the column, and DESC. The last two are told apart by the other records,
  // which are ascending and end in true, false.
  const TQLXBytes nameColumn =
      Bytes().I32(21).B(false).B(false).I32(2).I32(kCollation).B(true).B(true).data;
  const TQLXBytes idColumn = Bytes().I32(0).B(false).B(false).I32(1).I32(0).B(true).B(false).data;
  const TQLXBytes notesColumn =
      Bytes().I32(0).B(false).B(false).I32(5).I32(kCI).B(true).B(false).data;
  // After the shared part with type, column count and columns, the tail depends on the type:
  // nothing for a plain index, the constraint ID 77 for the key, and word length, filter column
  // and generator for the text index. The key-only form leaves out IDs, DESC, filter column and
  // generator, and names a column by its name, so indexes of different tables can be compared by
  // these bytes.
  struct Case {
    const char* name;
    const TQLXIndex* index;
    bool keyOnly;
    TQLXBytes expected;
  } cases[] = {
      {"plain", plain, false,
       Bytes().I32(11).S("ByName").S("").B(false).B(false).I32(0).I32(1).Append(nameColumn).data},
      {"primary key", key, false,
       Bytes().I32(12).S("PK").S("").B(false).B(false).I32(1).I32(1).Append(idColumn).I32(77).data},
      {"text", text, false,
       Bytes()
           .I32(13)
           .S("Words")
           .S("")
           .B(false)
           .B(false)
           .I32(4)
           .I32(1)
           .Append(notesColumn)
           .I32(30)
           .I32(3)
           .S("Default")
           .data},
      {"plain, key only", plain, true,
       Bytes().S("ByName").B(false).I32(0).I32(1).B(false).S("Name").I32(kCollation).data},
      {"text, key only", text, true,
       Bytes().S("Words").B(false).I32(4).I32(1).B(false).S("Notes").I32(kCI).I32(30).data},
  };
  for (const Case& c : cases) {
    TQLXMemoryStream stream(CHARSET_ANSI);
    c.index->SaveToStream(stream, c.keyOnly);
    EXPECT_EQ(ImageOf(stream), c.expected) << c.name;
  }
}

TEST(IndexStream, RoundTripAcrossTheWordGeneratorGate) {
  // From version 2.03 a text index names its word generator, before it
  // stores the generator's ID; each version reads back what it wrote.
  struct Case {
    Int64 version;
    const char* name;
    Int32 id;
  } cases[] = {{ENGINE_METADATA_VERSION, "Stems", 0},
               {METADATA_VERSION_2_03, "Stems", 0},
               {METADATA_VERSION_2_00, "", 2}};
  for (const Case& c : cases) {
    Table source;
    source.indexes.SetOwnVersion(c.version);
    std::unique_ptr<TQLXConfigObject> member =
        source.NewIndex("Words", INDEX_TYPE_TEXT, {{5}, {2, true}});
    auto* text = static_cast<TQLXIndex*>(member.get());
    text->SetIndexedWordLength(12);
    text->SetWordGenerator(&source.root.stems);
    source.indexes.Add(member.release());
    TQLXMemoryStream stream(CHARSET_ANSI);
    source.indexes.SaveToStream(stream, false);

    Table target;
    // Must match the source and be set before loading, since the list's version decides whether a
    // generator name or an ID is read.
    target.indexes.SetOwnVersion(c.version);
    stream.SetPosition(0);
    target.indexes.LoadFromStream(stream);
    // Bytes left over would mean that reading and writing disagree about the layout.
    EXPECT_EQ(stream.GetRemaining(), 0) << c.version;
    ASSERT_EQ(target.indexes.Count(), 1) << c.version;
    TQLXIndex* loaded = target.indexes.GetItem(0);
    EXPECT_TRUE(loaded->IsEqual(*text, true)) << c.version;
    EXPECT_EQ(loaded->WordGeneratorName(), c.name) << c.version;
    EXPECT_EQ(loaded->WordGeneratorID(), c.id) << c.version;
    // Resolved in the target's own root, by name or by ID 2, and not carried over from the source.
    EXPECT_EQ(loaded->GetWordGenerator(), &target.root.stems) << c.version;
    // The word length follows the columns in the stream, so the key must be computed again once it
    // is read: 12 + 3 = 15, where the default length would give 33. Two columns still make one
    // key, as an entry holds a single word.
    EXPECT_EQ(loaded->IndexColumns().KeySize(), 15) << c.version;  // after the word length
  }
}

TEST(IndexStream, AColumnCountTheStreamCannotHoldIsRefused) {
  Table table;
  // A list of one index whose record ends right after claiming 100,000,000 columns. The load has
  // to fail as a corrupt file, and the half-read index must not stay in the list.
  const Bytes record =
      Bytes().I32(1).I32(5).S("Idx").S("").B(false).B(false).I32(0).I32(100000000);
  TQLXMemoryStream stream(CHARSET_ANSI);
  stream.Write(record.data.data(), static_cast<Int32>(record.data.size()));
  stream.SetPosition(0);
  EXPECT_EQ(ErrorOf([&] { table.indexes.LoadFromStream(stream); }).first, ecFileCorrupt);
  EXPECT_EQ(table.indexes.Count(), 0);
}

TEST(IndexAssign, AnIndexKeepsEveryColumnItIsGiven) {
  // Beyond the 256 columns a query's result-set index takes at most, and
  // with repeats: copies and stream loads keep the whole list and its key.
  Table table;
  std::vector<Key> keys(300, Key{1});
  TQLXIndex* index = table.Add("Wide", INDEX_TYPE_INDEX, keys);
  ASSERT_EQ(index->IndexColumns().Count(), 300);
  // Repeats count in full: 300 * 5 = 1500.
  EXPECT_EQ(index->IndexColumns().KeySize(), 1500);

  Table other;
  std::unique_ptr<TQLXConfigObject> member = other.indexes.NewMember();
  auto* copy = static_cast<TQLXIndex*>(member.get());
  copy->Assign(*index);
  EXPECT_EQ(copy->IndexColumns().Count(), 300);
  TQLXMemoryStream stream(CHARSET_ANSI);
  table.indexes.SaveToStream(stream, false);
  stream.SetPosition(0);
  other.indexes.LoadFromStream(stream);
  EXPECT_EQ(other.indexes.GetItem(0)->IndexColumns().Count(), 300);
  EXPECT_EQ(other.indexes.GetItem(0)->IndexColumns().KeySize(), 1500);
}

TEST(IndexAssign, CopiesColumnsKeySizeAndCompares) {
  Table table;
  TQLXIndex* source = table.Add("ByName", INDEX_TYPE_UNIQUE, {{2}, {1, true}});
  source->SetConstraintID(5);

  // A copy in a list resolving against another column list (as a cursor's).
  Table other;
  std::unique_ptr<TQLXConfigObject> member = other.indexes.NewMember();
  auto* copy = static_cast<TQLXIndex*>(member.get());
  copy->Assign(*source);
  EXPECT_EQ(copy->IndexType(), INDEX_TYPE_UNIQUE);
  EXPECT_EQ(copy->ConstraintID(), 5);
  ASSERT_EQ(copy->IndexColumns().Count(), 2);
  EXPECT_EQ(copy->IndexColumns().KeySize(), 28);
  // The copy keeps the column ID but resolves it in its own list, so it gets the other table's
  // column and not the source's.
  EXPECT_EQ(copy->IndexColumns().GetItem(0)->GetColumn(), other.Column(2));
  EXPECT_TRUE(copy->IndexColumns().GetItem(1)->Descending());
  EXPECT_TRUE(copy->IsEqual(*source, true));

  // DESC is part of the definition, so it counts even when IDs are left out of the comparison. It
  // is then put back so that the constraint ID is the one difference left.
  copy->IndexColumns().GetItem(1)->SetDescending(false);
  EXPECT_FALSE(copy->IsEqual(*source, false));
  copy->IndexColumns().GetItem(1)->SetDescending(true);
  copy->SetConstraintID(6);
  EXPECT_FALSE(copy->IsEqual(*source, true));
  EXPECT_TRUE(copy->IsEqual(*source, false));  // constraint IDs only with IDs
}

}  // namespace
}  // namespace qlx
