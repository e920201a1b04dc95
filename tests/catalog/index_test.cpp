#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "column_test_helpers.h"
#include "qlxcolumn.h"
#include "qlxenv.h"
#include "qlxindex.h"

namespace qlx {
namespace {

using column_test::AddColumn;
using column_test::Bytes;
using column_test::ColumnSpec;
using column_test::ErrorOf;
using column_test::ImageOf;

constexpr Int32 kCollation = 0x000409;
constexpr Int32 kCI = 1 << COLLATION_CI;

// An index list whose index columns resolve against a given column list, as
// a table's or a cursor's does.
class TableIndexes : public TQLXIndexes {
 public:
  explicit TableIndexes(TQLXColumns* columns) : TQLXIndexes(nullptr, nullptr), columns_(columns) {}
  TQLXColumns* GetColumns() const override { return columns_; }

 private:
  TQLXColumns* columns_;
};

// A small table: ID INTEGER (1), Name VARCHAR(20) with a collation (2),
// Kind CHAR(3) (3), Photo BLOB (4), Notes CLOB (5), Wide VARCHAR(1024) (6).
struct Table {
  TQLXColumns columns{nullptr, nullptr};
  TableIndexes indexes{&columns};

  explicit Table(Int32 characterSet = CHARSET_ANSI) {
    columns.SetOwnCharacterSet(characterSet);
    indexes.SetOwnCharacterSet(characterSet);
    AddColumn(columns, {"ID", DT_INTEGER}, 1);
    AddColumn(columns, {"Name", DT_CHAR, ST_NONE, 20}, 2)->SetCollation(kCollation);
    AddColumn(columns, {"Kind", DT_CHAR, ST_FIXED, 3}, 3);
    AddColumn(columns, {"Photo", DT_BLOB}, 4);
    AddColumn(columns, {"Notes", DT_BLOB, ST_CLOB, 0}, 5);
    AddColumn(columns, {"Wide", DT_CHAR, ST_NONE, 1024}, 6);
    columns.Validate();
  }

  // A new index of the list, not yet added; its columns bound in order.
  std::unique_ptr<TQLXConfigObject> NewIndex(const std::string& name, TQLXIndexType type,
                                             const std::vector<Int32>& columnIDs) {
    std::unique_ptr<TQLXConfigObject> member = indexes.NewMember();
    auto* index = static_cast<TQLXIndex*>(member.get());
    index->SetName(name);
    index->SetIndexType(type);
    for (Int32 id : columnIDs) AddIndexColumn(*index, id);
    return member;
  }

  TQLXIndex* Add(const std::string& name, TQLXIndexType type, const std::vector<Int32>& ids) {
    std::unique_ptr<TQLXConfigObject> member = NewIndex(name, type, ids);
    indexes.Add(member.get());
    return static_cast<TQLXIndex*>(member.release());
  }

  TQLXIndexColumn* AddIndexColumn(TQLXIndex& index, Int32 columnID) {
    std::unique_ptr<TQLXConfigObject> member = index.IndexColumns().NewMember();
    auto* column = static_cast<TQLXIndexColumn*>(member.get());
    column->SetColumn(static_cast<TQLXColumn*>(columns.FindByID(columnID, true)));
    index.IndexColumns().Add(column);
    member.release();
    return column;
  }
};

// ---------------------------------------------------------------------------
// Key size and page size

TEST(IndexKeySize, KeySizeAndMinimumPageSizeTable) {
  struct Case {
    const char* name;
    Int32 characterSet;
    TQLXIndexType type;
    std::vector<Int32> columns;
    Int32 keySize;
    Int32 pageSize;
  } cases[] = {
      {"no columns", CHARSET_ANSI, INDEX_TYPE_INDEX, {}, 0, 56},
      {"one INTEGER", CHARSET_ANSI, INDEX_TYPE_PRIMARY_KEY, {1}, 5, 72},
      {"INTEGER and VARCHAR(20)", CHARSET_ANSI, INDEX_TYPE_UNIQUE, {1, 2}, 28, 168},
      {"default text index, ANSI", CHARSET_ANSI, INDEX_TYPE_TEXT, {2}, 33, 184},
      {"default text index, Unicode", CHARSET_UNICODE, INDEX_TYPE_TEXT, {2}, 63, 304},
      {"VARCHAR(1024), Unicode", CHARSET_UNICODE, INDEX_TYPE_INDEX, {6}, 2051, 8256},
  };
  for (const Case& c : cases) {
    Table table(c.characterSet);
    TQLXIndex* index = table.Add("Idx", c.type, c.columns);
    EXPECT_EQ(index->IndexColumns().KeySize(), c.keySize) << c.name;
    EXPECT_EQ(index->IndexColumns().MinimumPageSize(), c.pageSize) << c.name;
  }
  EXPECT_EQ(MinimumIndexPageSize(250), 1056);

  TQLXIndexColumns loose(nullptr, nullptr);
  loose.SetKeySize(250);
  EXPECT_EQ(loose.MinimumPageSize(), 1056);
}

// ---------------------------------------------------------------------------
// Lookups

TEST(IndexLookup, FindIndexOfTypeAndByName) {
  Table table;
  table.Add("ByName", INDEX_TYPE_INDEX, {2});
  table.Add("UniqueKind", INDEX_TYPE_UNIQUE, {3});
  table.Add("__PrimaryKey", INDEX_TYPE_PRIMARY_KEY, {1});
  table.Add("Words", INDEX_TYPE_TEXT, {5});
  EXPECT_EQ(table.indexes.FindIndexOfType(INDEX_TYPE_PRIMARY_KEY), 2);
  EXPECT_EQ(table.indexes.FindIndexOfType(INDEX_TYPE_INDEX), 0);
  EXPECT_EQ(table.indexes.FindIndexOfType(INDEX_TYPE_FOREIGN_KEY), -1);
  EXPECT_EQ(table.indexes.FindByName("uniquekind", true), table.indexes.GetItem(1));
  EXPECT_EQ(table.indexes.GetItem(2)->GetName(), "__PrimaryKey");
  EXPECT_EQ(table.indexes.GetItem(2)->IndexInOwner(), 2);
  EXPECT_EQ(ErrorOf([&] { table.indexes.FindByName("Nope", true); }),
            (std::pair<Int32, std::string>{401, "The index Nope does not exist"}));
}

TEST(IndexLookup, IndexColumnsResolveTheirColumnsByID) {
  Table table;
  TQLXIndex* index = table.Add("ByName", INDEX_TYPE_INDEX, {2, 1});
  TQLXIndexColumn* name = index->IndexColumns().GetItem(0);
  EXPECT_EQ(name->GetColumn(), table.columns.GetItem(1));
  EXPECT_EQ(name->GetName(), "Name");
  EXPECT_EQ(name->Collation(), kCollation);
  EXPECT_TRUE(name->CollationFromColumn());

  // A column ID the table lacks: no name, and 401 when the column is needed.
  name->SetColumnID(42);
  EXPECT_EQ(name->GetName(), "");
  EXPECT_EQ(ErrorOf([&] { name->GetColumn(); }).first, 401);

  // Outside an index list there is nothing to resolve against.
  TQLXIndex loose(nullptr, nullptr);
  std::unique_ptr<TQLXConfigObject> member = loose.IndexColumns().NewMember();
  auto* column = static_cast<TQLXIndexColumn*>(member.get());
  column->SetColumnID(1);
  EXPECT_EQ(column->GetColumn(), nullptr);
}

TEST(IndexLookup, CollationRulesOfIndexColumns) {
  Table table;
  TQLXIndex* text = table.Add("Words", INDEX_TYPE_TEXT, {2});
  EXPECT_EQ(text->IndexColumns().GetItem(0)->Collation(), kCollation | kCI);

  TQLXIndex* plain = table.Add("ByIDName", INDEX_TYPE_INDEX, {1, 2});
  TQLXIndexColumn* id = plain->IndexColumns().GetItem(0);
  TQLXIndexColumn* name = plain->IndexColumns().GetItem(1);
  id->SetCollation(kCollation);  // not character data: ignored
  EXPECT_EQ(id->Collation(), 0);
  name->SetCollation(kCollation | kCI);
  EXPECT_EQ(name->Collation(), kCollation | kCI);
  EXPECT_FALSE(name->CollationFromColumn());

  // A collation given with COLLATE survives a column change; one taken from
  // the column follows it; a column that stops being text drops it.
  TQLXColumn* nameColumn = table.columns.GetItem(1);
  nameColumn->SetCollation(0x000407);
  name->DeriveCollationFromColumn(nameColumn);
  EXPECT_EQ(name->Collation(), kCollation | kCI);
  TQLXIndexColumn* textName = text->IndexColumns().GetItem(0);
  textName->DeriveCollationFromColumn(nameColumn);
  EXPECT_EQ(textName->Collation(), 0x000407 | kCI);
  nameColumn->SetDataType(DT_INTEGER);
  name->DeriveCollationFromColumn(nameColumn);
  EXPECT_EQ(name->Collation(), 0);
  EXPECT_TRUE(name->CollationFromColumn());
}

// ---------------------------------------------------------------------------
// Validation

TEST(IndexValidate, ColumnKindsWordSizeAndFilterColumn) {
  struct Case {
    const char* name;
    TQLXIndexType type;
    std::vector<Int32> columns;
    Int32 wordLength;
    Int32 filterColumn;
    const char* reason;  // nullptr: valid
  } cases[] = {
      {"BLOB in a plain index",
       INDEX_TYPE_INDEX,
       {4},
       30,
       0,
       "BLOB columns cannot be included in a non-text index"},
      {"CLOB in a unique index",
       INDEX_TYPE_UNIQUE,
       {5},
       30,
       0,
       "BLOB columns cannot be included in a non-text index"},
      {"INTEGER in a text index",
       INDEX_TYPE_TEXT,
       {1},
       30,
       0,
       "Columns that are not CHAR, VARCHAR, or CLOB columns cannot be included in a text index"},
      {"word size 0", INDEX_TYPE_TEXT, {5}, 0, 0, "The word size is below the minimum of 1"},
      {"word size 1025",
       INDEX_TYPE_TEXT,
       {5},
       1025,
       0,
       "The word size is above the maximum of 1024"},
      {"word size 1024", INDEX_TYPE_TEXT, {5}, 1024, 3, nullptr},
      {"filter column not CHAR",
       INDEX_TYPE_TEXT,
       {2},
       30,
       1,
       "The text filter type column must be a CHAR column"},
      {"CLOB in a text index", INDEX_TYPE_TEXT, {5, 2}, 30, 0, nullptr},
  };
  for (const Case& c : cases) {
    Table table;
    std::unique_ptr<TQLXConfigObject> member = table.NewIndex("Idx", c.type, c.columns);
    auto* index = static_cast<TQLXIndex*>(member.get());
    index->SetIndexedWordLength(c.wordLength);
    index->SetFilterTypeColumnID(c.filterColumn);
    if (c.reason) {
      EXPECT_EQ(ErrorOf([&] { table.indexes.Add(index); }),
                (std::pair<Int32, std::string>{
                    100, "There is an error in the metadata for the index Idx (" +
                             std::string(c.reason) + ")"}))
          << c.name;
      EXPECT_EQ(table.indexes.Count(), 0) << c.name;
    } else {
      table.indexes.Add(index);
      member.release();
      EXPECT_EQ(table.indexes.Count(), 1) << c.name;
    }
  }

  Table table;
  EXPECT_TRUE(table.Add("PK", INDEX_TYPE_PRIMARY_KEY, {1})->PrimaryKeyIndex());
  EXPECT_FALSE(table.Add("U", INDEX_TYPE_UNIQUE, {1})->PrimaryKeyIndex());
}

// ---------------------------------------------------------------------------
// Stream records, Assign and IsEqual

TEST(IndexStream, ExactBytesPerIndexType) {
  Table table;
  TQLXIndex* plain = table.Add("ByName", INDEX_TYPE_INDEX, {2});
  plain->SetID(11);
  plain->IndexColumns().GetItem(0)->SetID(21);
  plain->IndexColumns().GetItem(0)->SetDescending(true);
  TQLXIndex* key = table.Add("PK", INDEX_TYPE_PRIMARY_KEY, {1});
  key->SetID(12);
  key->SetConstraintID(77);
  TQLXIndex* text = table.Add("Words", INDEX_TYPE_TEXT, {5});
  text->SetID(13);
  text->SetFilterTypeColumnID(3);
  text->SetWordGeneratorName("Default");

  const TQLXBytes nameColumn =
      Bytes().I32(21).B(false).B(false).I32(2).I32(kCollation).B(true).B(true).data;
  const TQLXBytes idColumn = Bytes().I32(0).B(false).B(false).I32(1).I32(0).B(true).B(false).data;
  const TQLXBytes notesColumn =
      Bytes().I32(0).B(false).B(false).I32(5).I32(kCI).B(true).B(false).data;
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

TEST(IndexStream, RoundTripAndOldWordGeneratorID) {
  Table source;
  TQLXIndex* text = source.Add("Words", INDEX_TYPE_TEXT, {5, 2});
  text->SetIndexedWordLength(12);
  text->SetWordGeneratorName("Default");
  TQLXMemoryStream stream(CHARSET_ANSI);
  text->SaveToStream(stream, false);

  Table target;
  std::unique_ptr<TQLXConfigObject> member = target.indexes.NewMember();
  auto* loaded = static_cast<TQLXIndex*>(member.get());
  stream.SetPosition(0);
  loaded->LoadFromStream(stream);
  EXPECT_EQ(stream.GetRemaining(), 0);
  EXPECT_TRUE(loaded->IsEqual(*text, true));
  EXPECT_EQ(loaded->IndexColumns().Count(), 2);
  EXPECT_EQ(loaded->IndexColumns().KeySize(), 15);  // 12 characters + 3, after the word length

  // Before version 2.03 a text index stores its word generator's ID.
  Bytes old = Bytes().I32(5).S("Old").S("").B(false).B(false).I32(4).I32(0).I32(30).I32(0).I32(9);
  TQLXMemoryStream oldStream(CHARSET_ANSI);
  oldStream.Write(old.data.data(), static_cast<Int32>(old.data.size()));
  oldStream.SetPosition(0);
  target.indexes.SetOwnVersion(20200);
  std::unique_ptr<TQLXConfigObject> oldMember = target.indexes.NewMember();
  auto* oldIndex = static_cast<TQLXIndex*>(oldMember.get());
  oldIndex->LoadFromStream(oldStream);
  EXPECT_EQ(oldStream.GetRemaining(), 0);
  EXPECT_EQ(oldIndex->WordGeneratorID(), 9);
  EXPECT_EQ(oldIndex->WordGeneratorName(), "");
}

TEST(IndexAssign, CopiesColumnsKeySizeAndCompares) {
  Table table;
  TQLXIndex* source = table.Add("ByName", INDEX_TYPE_UNIQUE, {2, 1});
  source->SetConstraintID(5);
  source->IndexColumns().GetItem(1)->SetDescending(true);

  // A copy in a list resolving against another column list (as a cursor's).
  Table other;
  std::unique_ptr<TQLXConfigObject> member = other.indexes.NewMember();
  auto* copy = static_cast<TQLXIndex*>(member.get());
  copy->Assign(*source);
  EXPECT_EQ(copy->IndexType(), INDEX_TYPE_UNIQUE);
  EXPECT_EQ(copy->ConstraintID(), 5);
  ASSERT_EQ(copy->IndexColumns().Count(), 2);
  EXPECT_EQ(copy->IndexColumns().KeySize(), 28);
  EXPECT_EQ(copy->IndexColumns().GetItem(0)->GetColumn(), other.columns.GetItem(1));
  EXPECT_TRUE(copy->IndexColumns().GetItem(1)->Descending());
  EXPECT_TRUE(copy->IsEqual(*source, true));

  copy->IndexColumns().GetItem(1)->SetDescending(false);
  EXPECT_FALSE(copy->IsEqual(*source, false));
  copy->IndexColumns().GetItem(1)->SetDescending(true);
  copy->SetConstraintID(6);
  EXPECT_FALSE(copy->IsEqual(*source, true));
  EXPECT_TRUE(copy->IsEqual(*source, false));  // constraint IDs only with IDs
}

}  // namespace
}  // namespace qlx
