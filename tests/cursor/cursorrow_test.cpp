/*
 * Tests cursor rows and the columns of a cursor through FakeCursor: how a row is written to a
 * stream and read back, what Assign, ClearValues and reuse of a freed row leave behind, and how
 * keys and bookmarks follow the active index. The stream tests save, rewind with SetPosition(0),
 * load into a second object and compare header fields, image bytes and values. A test sets the
 * active index before it makes the rows or keys whose shape depends on it. Malformed streams are
 * expected to raise engine error 600 and to leave no half-loaded state.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cursor_test_fake.h"
#include "qlxcontained.h"
#include "qlxcursor.h"
#include "qlxcursorrow.h"
#include "qlxrow.h"

namespace qlx {
namespace {

using cursor_test::BytesOf;
using cursor_test::FakeCursor;
using cursor_test::kCodeColumn;
using cursor_test::kNameColumn;
using cursor_test::kPhotoColumn;
using cursor_test::RaisedEngineError;

// Header fields of the basic and extended forms.
constexpr Int32 kHeaderBytes = 4 + 1 + 4 + 4 + 4;
constexpr Int32 kPhoto = 3;  // value position of the Photo column

std::vector<UInt8> BytesIn(const TQLXMemoryStream& stream, Int32 from, Int32 count) {
  return std::vector<UInt8>(stream.Memory() + from, stream.Memory() + from + count);
}

// Leaves out the first ROW_HEADER_SIZE bytes of the image, because the header travels as separate
// fields and a test that compares images should not depend on that area.
std::vector<UInt8> ImageAfterHeader(const TQLXCursorRow& row) {
  const TQLXMemoryStream& image = row.RowBuffer();
  return BytesIn(image, ROW_HEADER_SIZE, image.Size() - ROW_HEADER_SIZE);
}

// The values make the byte order and sign visible in a stream: 0x01020304 is written as 4, 3, 2, 1
// and -2 as 0xFE and three 0xFF. On the target of an Assign this must be called afterwards, as
// Assign copies the source's header.
void SetHeader(TQLXCursorRow& row) {
  row.SetRowNumber(0x01020304);
  row.SetRowStatus(4);
  row.SetRowVersion(-2);
  row.SetUpdateCount(9);
  row.SetExtraHeaderWord(0x55);
}

void ExpectHeader(const TQLXCursorRow& row) {
  EXPECT_EQ(row.RowNumber(), 0x01020304);
  EXPECT_EQ(row.RowStatus(), 4);
  EXPECT_EQ(row.RowVersion(), -2);
  EXPECT_EQ(row.UpdateCount(), 9);
  EXPECT_EQ(row.ExtraHeaderWord(), 0x55);
}

TEST(CursorRow, BasicFormIsTheHeaderThenTheImageAfterItsHeader) {
  FakeCursor cursor(false);
  cursor.AddRow(42, "Bolt");
  std::unique_ptr<TQLXCursorRow> row = cursor.NewRow(false);
  row->Assign(cursor.StoredRow(0));
  SetHeader(*row);
  TQLXMemoryStream stream(CHARSET_ANSI);
  row->SaveToStream(stream);

  // The image's own header area is not sent, so the total is the 17 bytes of kHeaderBytes plus
  // what follows that area.
  const Int32 imageBytes = cursor.Columns().RowDataSize() - ROW_HEADER_SIZE;
  ASSERT_EQ(stream.Size(), kHeaderBytes + imageBytes);
  EXPECT_EQ(BytesIn(stream, 0, kHeaderBytes),
            (std::vector<UInt8>{4, 3, 2, 1, 4, 0xFE, 0xFF, 0xFF, 0xFF, 9, 0, 0, 0, 0x55, 0, 0, 0}));
  EXPECT_EQ(BytesIn(stream, kHeaderBytes, imageBytes), ImageAfterHeader(*row));

  std::unique_ptr<TQLXCursorRow> copy = cursor.NewRow(false);
  stream.SetPosition(0);
  copy->LoadFromStream(stream);
  ExpectHeader(*copy);
  EXPECT_EQ(ImageAfterHeader(*copy), ImageAfterHeader(*row));
  EXPECT_EQ(copy->Values()[2].GetAsString(), "Bolt");
}

TEST(CursorRow, ExtendedFormRoundTripsFlagsAndBlobs) {
  FakeCursor cursor;
  cursor.AddRow(42, "Bolt", BytesOf("old photo"));
  std::unique_ptr<TQLXCursorRow> row = cursor.NewRow(false);
  row->Assign(cursor.StoredRow(0));
  SetHeader(*row);
  // Code and Photo are changed and the other values are not, so the flag comparison below has both
  // answers to check.
  row->Values()[1].SetAsInteger(43);
  TQLXMemoryStream& photo = row->Values().Value(kPhoto).GetBlobStream();
  photo.SetSize(0);
  photo.WriteFromBytes(BytesOf("new photo!"), 0, 10);
  ASSERT_TRUE(row->Values().Value(kPhoto).Modified());

  TQLXMemoryStream stream(CHARSET_ANSI);
  row->SaveToStreamEx(stream, true, true);
  const Int32 count = row->Values().Count();
  // The BLOB section starts after the header, the image and one flag byte per value. It is 12
  // bytes of count, index and size, then the ten bytes of data.
  const Int32 blobAt = kHeaderBytes + cursor.Columns().RowDataSize() - ROW_HEADER_SIZE + count;
  ASSERT_EQ(stream.Size(), blobAt + 12 + 10);
  // One modified BLOB: its column index, its size, its bytes.
  EXPECT_EQ(BytesIn(stream, blobAt, 12),
            (std::vector<UInt8>{1, 0, 0, 0, kPhoto, 0, 0, 0, 10, 0, 0, 0}));

  std::unique_ptr<TQLXCursorRow> copy = cursor.NewRow(false);
  stream.SetPosition(0);
  copy->LoadFromStreamEx(stream, true, true);
  // Reading must use up the stream exactly; a byte left over would mean the two sides disagree
  // about the layout.
  EXPECT_EQ(stream.GetRemaining(), 0);
  ExpectHeader(*copy);
  EXPECT_EQ(ImageAfterHeader(*copy), ImageAfterHeader(*row));
  for (Int32 i = 0; i < count; ++i)
    EXPECT_EQ(copy->Values().Value(i).Modified(), row->Values().Value(i).Modified()) << i;
  auto& blobValue = static_cast<TQLXStaticRowValue&>(copy->Values().Value(kPhoto));
  EXPECT_TRUE(blobValue.BlobLoaded());
  EXPECT_EQ(copy->Values()[kPhoto].GetAsBytes(), BytesOf("new photo!"));
  EXPECT_EQ(blobValue.BlobStream()->GetPosition(), 0);
  EXPECT_FALSE(blobValue.BlobStream()->Loading());
}

TEST(CursorRow, LoadedBlobsKeepTheModifiedFlagsOfTheRowPart) {
  FakeCursor cursor;
  std::unique_ptr<TQLXCursorRow> row = cursor.NewRow(false);
  row->ClearValues();
  row->Values()[kPhoto].SetAsBytes(BytesOf("abc"));
  TQLXMemoryStream stream(CHARSET_ANSI);
  row->SaveToStreamEx(stream, false, true);  // the flags are not sent

  std::unique_ptr<TQLXCursorRow> copy = cursor.NewRow(false);
  stream.SetPosition(0);
  copy->LoadFromStreamEx(stream, false, true);
  // Filling the stream while loading must not count as a change: the flag belongs to the row part,
  // which sent none here.
  EXPECT_FALSE(copy->Values().Value(kPhoto).Modified());
  EXPECT_EQ(copy->Values()[kPhoto].GetAsBytes(), BytesOf("abc"));
}

TEST(CursorRow, EmptyBlobSectionIsASingleZero) {
  struct Case {
    const char* name;
    bool withBlobs;
  };
  for (const Case& c : {Case{"no BLOB column", false}, Case{"no modified BLOB", true}}) {
    SCOPED_TRACE(c.name);
    FakeCursor cursor(c.withBlobs);
    cursor.AddRow(1, "A", c.withBlobs ? BytesOf("stored") : TQLXBytes{});
    std::unique_ptr<TQLXCursorRow> row = cursor.NewRow(false);
    row->Assign(cursor.StoredRow(0));
    // Marks the row as modified without touching the BLOB; the section lists only modified BLOBs,
    // so its count stays 0.
    row->Values()[1].SetAsInteger(2);
    TQLXMemoryStream stream(CHARSET_ANSI);
    row->SaveToStreamEx(stream, false, true);
    // 17 is the header inside the image, and the last 4 bytes are the zero count, written even
    // when the row has no BLOB column.
    ASSERT_EQ(stream.Size(), kHeaderBytes + cursor.Columns().RowDataSize() - 17 + 4);
    EXPECT_EQ(BytesIn(stream, stream.Size() - 4, 4), (std::vector<UInt8>{0, 0, 0, 0}));
  }
}

TEST(CursorRow, MalformedBlobSectionsAreEngineErrors) {
  struct Case {
    const char* name;
    std::vector<Int32> section;
  };
  // The words are a count, then an index and a size for each BLOB. FakeCursor has one BLOB column,
  // so a count of 2 is already too many; column 1 is Code, an integer; and 1000 bytes are
  // announced with 4 left in the stream.
  const std::vector<Case> cases = {
      {"negative count", {-1}},
      {"more entries than BLOB columns", {2, kPhoto, 0, kPhoto, 0}},
      {"count beyond the stream", {1}},
      {"huge count", {0x7FFFFFFF, kPhoto, 0}},
      {"column index past the row", {1, 99, 0}},
      {"negative column index", {1, -1, 0}},
      {"column that is no BLOB", {1, 1, 0}},
      {"negative size", {1, kPhoto, -5}},
      {"size beyond the stream", {1, kPhoto, 1000, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCursor cursor;
    std::unique_ptr<TQLXCursorRow> row = cursor.NewRow(false);
    TQLXMemoryStream stream(CHARSET_ANSI);
    for (Int32 word : c.section) stream.WriteInteger(word);
    stream.SetPosition(0);
    EXPECT_EQ(RaisedEngineError([&] { row->ReadBlobsFromStream(stream); }).ErrorCode(), 600);
    auto& photo = static_cast<TQLXStaticRowValue&>(row->Values().Value(kPhoto));
    // The error can come in the middle of a load, and the stream must not stay marked as loading
    // after it.
    EXPECT_FALSE(photo.BlobStream()->Loading());
  }
}

TEST(CursorRow, AssignKeepsOwnBookmarkAndKeyAndClearValuesKeepsTheHeader) {
  FakeCursor cursor;
  cursor.AddIndex("ByName", INDEX_TYPE_INDEX, {kNameColumn});
  cursor.SetActiveIndex(0);
  cursor.AddRow(5, "Nut");
  std::unique_ptr<TQLXCursorRow> row = cursor.NewRow(false);
  cursor.BuildKeyFromRow(*row, -1);
  SetHeader(cursor.StoredRow(0));
  row->Assign(cursor.StoredRow(0));
  ExpectHeader(*row);
  ASSERT_EQ(row->Bookmark().Count(), 1);
  // The checks compare the value objects themselves: the bookmark and key hold the row's Name
  // value, not a copy. That is why Assign and ClearValues show through the bookmark, as "Nut" and
  // then NULL.
  EXPECT_EQ(row->Bookmark().Item(0), row->Values().Item(2));
  EXPECT_EQ(row->Key().Item(0), row->Values().Item(2));
  EXPECT_EQ(row->Bookmark()[0].GetAsString(), "Nut");

  row->Values()[2].SetAsString("Bolt");
  row->ClearValues();
  ExpectHeader(*row);
  for (Int32 i = 0; i < row->Values().Count(); ++i) {
    EXPECT_TRUE(row->Values()[i].IsNull()) << i;
    EXPECT_FALSE(row->Values().Value(i).Modified()) << i;
  }
  EXPECT_TRUE(row->Bookmark()[0].IsNull());
}

// A row its client frees is the cursor's next row, set back to what a row
// just made holds: header 0, every value NULL with no mark and no BLOB data
// or owner stamp, the image its own and writable, truncation checks on, the
// bookmark composed for the index active now and the key empty. A row asked
// for with the other computed-columns choice is made anew meanwhile.
TEST(CursorRow, AFreedRowComesBackAsANewRow) {
  FakeCursor cursor;
  cursor.AddIndex("ByCode", INDEX_TYPE_UNIQUE, {kCodeColumn});
  cursor.AddIndex("ByName", INDEX_TYPE_INDEX, {kNameColumn});
  cursor.SetActiveIndex(0);
  cursor.AddRow(5, "Nut", BytesOf("photo"));
  std::unique_ptr<TQLXCursorRow> used = cursor.NewRow(false);
  used->Assign(cursor.StoredRow(0));
  SetHeader(*used);
  TQLXCursorRowValues& values = used->Values();
  values[1].SetAsInteger(9);
  values.Value(kPhoto).GetBlobStream();
  values.SetBlobOwner(7);
  values.SetTruncationCheck(false);
  cursor.BuildKeyFromRow(*used, -1);
  const std::vector<UInt8> stored = ImageAfterHeader(cursor.StoredRow(0));
  // Points the values at an image outside the row, so that reuse has to bind them to the row's own
  // buffer again, which the RowBuffer check below proves.
  values.SetReadOnlyImage(stored);
  const TQLXCursorRow* freed = used.get();
  used.reset();
  // Changed after the row was freed, so a bookmark still made for the first index would name Code;
  // the last check expects Name, value 2.
  cursor.SetActiveIndex(1);

  EXPECT_NE(cursor.NewRow(true).get(), freed);
  std::unique_ptr<TQLXCursorRow> again = cursor.NewRow(false);
  ASSERT_EQ(again.get(), freed);
  // The freed row is in use again by now, so this one is newly made and serves as the measure for
  // it.
  const std::unique_ptr<TQLXCursorRow> made = cursor.NewRow(false);
  for (const TQLXCursorRow* row : {again.get(), made.get()}) {
    EXPECT_EQ(row->RowNumber(), 0);
    EXPECT_EQ(row->RowStatus(), 0);
    EXPECT_EQ(row->RowVersion(), 0);
    EXPECT_EQ(row->UpdateCount(), 0);
    EXPECT_EQ(row->ExtraHeaderWord(), 0);
    EXPECT_EQ(row->Values().RowBuffer(), &row->RowBuffer());
    EXPECT_TRUE(row->Values().TruncationCheck());
    EXPECT_FALSE(row->Values().Modified());
    EXPECT_EQ(row->Key().Count(), 0);
    EXPECT_FALSE(static_cast<TQLXStaticRowValue&>(row->Values().Value(kPhoto)).BlobLoaded());
    for (Int32 i = 0; i < row->Values().Count(); ++i) {
      const TQLXRowValue& value = row->Values().Value(i);
      EXPECT_TRUE(value.IsNull()) << i;
      EXPECT_FALSE(value.Modified()) << i;
      EXPECT_FALSE(value.PreviousModified()) << i;
      EXPECT_EQ(value.GetBlobOwner(), 0) << i;
    }
  }
  EXPECT_EQ(again->RowBuffer().Size(), made->RowBuffer().Size());
  EXPECT_EQ(again->RowBuffer().GetPosition(), made->RowBuffer().GetPosition());
  EXPECT_EQ(ImageAfterHeader(*again), ImageAfterHeader(*made));
  ASSERT_EQ(again->Bookmark().Count(), made->Bookmark().Count());
  EXPECT_EQ(again->Bookmark().Item(0), again->Values().Item(2));
}

TEST(CursorRow, RowIdOfAKeyDependsOnTheActiveIndexType) {
  struct Case {
    TQLXIndexType type;
    Int32 rowId;
  };
  // 100 is the row id AddRow gives the first row. Indexes of the plain, foreign key and unique
  // types report it as part of their keys, while primary key and text indexes answer 0.
  const std::vector<Case> cases = {{INDEX_TYPE_INDEX, 100},
                                   {INDEX_TYPE_FOREIGN_KEY, 100},
                                   {INDEX_TYPE_UNIQUE, 100},
                                   {INDEX_TYPE_PRIMARY_KEY, 0},
                                   {INDEX_TYPE_TEXT, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    FakeCursor cursor;
    cursor.AddRow(5, "Nut");
    cursor.AddIndex("Chosen", c.type, {c.type == INDEX_TYPE_TEXT ? kNameColumn : kCodeColumn});
    cursor.SetActiveIndex(0);
    std::unique_ptr<TQLXCursorRow> row = cursor.NewRow(false);
    cursor.SetPosition(0);
    cursor.ReadCurrentRow(*row);
    EXPECT_EQ(row->Key().GetRowId(), c.rowId);
    EXPECT_EQ(row->Bookmark().GetRowId(), c.rowId);
    // Setting the row id of a key bound to a row has no effect: 7 is ignored and the row's own
    // answer comes back.
    row->Key().SetRowId(7);
    EXPECT_EQ(row->Key().GetRowId(), c.rowId);
  }
}

TEST(CursorRow, ContainedKeysTakeTheirShapeFromTheActiveIndex) {
  FakeCursor cursor;
  auto* name = static_cast<TQLXColumn*>(cursor.Columns().FindByID(kNameColumn, true));
  // Set before AddIndex, which copies the column's collation into the index column when it adds
  // the case-insensitive bit.
  name->SetCollation(0x000409);
  TQLXIndex* index = cursor.AddIndex("ByNameCI", INDEX_TYPE_INDEX, {-kNameColumn, kCodeColumn});
  index->IndexColumns().GetItem(1)->SetDescending(true);
  EXPECT_EQ(TQLXContainedCursorKeyValues::Create(cursor)->Count(), 0);
  cursor.SetActiveIndex(0);

  auto key = TQLXContainedBookmarkValues::Create<TQLXContainedBookmarkValues>(cursor);
  ASSERT_EQ(key->Count(), 2);
  const TQLXValue& text = (*key)[0];
  EXPECT_EQ(text.DataType(), DT_CHAR);
  EXPECT_EQ(text.GetLength(), 0);
  EXPECT_EQ(static_cast<const TQLXContainedValue&>(text).DeclaredLength(), 20);
  EXPECT_EQ(text.Collation(), 0x000409 | (1 << COLLATION_CI));
  EXPECT_EQ((*key)[1].DataType(), DT_INTEGER);
  EXPECT_EQ(key->GetColumnCollation(0), 0x000409 | (1 << COLLATION_CI));
  EXPECT_FALSE(key->GetColumnDescending(0));
  EXPECT_TRUE(key->GetColumnDescending(1));
  EXPECT_EQ(key->GetRowId(), 0);
  // A contained key belongs to no row and keeps its own row id, 0 until set, unlike the key of a
  // cursor row.
  key->SetRowId(12);
  EXPECT_EQ(key->GetRowId(), 12);

  // Locate values take the column's own collation.
  std::unique_ptr<TQLXMappedCursorColumns> columns = cursor.ParseColumnList("Name;Photo");
  auto values = TQLXContainedCursorColumnValues::Create(*columns);
  ASSERT_EQ(values->Count(), 2);
  // The case-insensitive bit belongs to the index, so values for a locate do not carry it.
  EXPECT_EQ((*values)[0].Collation(), 0x000409);
  EXPECT_EQ((*values)[1].DataType(), DT_BLOB);
}

// A search key longer than its column is cut to the column's length, while
// the same text stored into the column of a row is refused.
TEST(CursorRow, KeysCutOverLongTextThatRowsRefuse) {
  FakeCursor cursor;
  cursor.AddIndex("ByName", INDEX_TYPE_INDEX, {kNameColumn});
  cursor.SetActiveIndex(0);
  const std::string longName(25, 'n');  // Name is VarChar(20)

  auto key = TQLXContainedCursorKeyValues::Create(cursor);
  ASSERT_EQ(key->Count(), 1);
  (*key)[0].SetAsString(longName);
  EXPECT_EQ((*key)[0].GetAsString(), longName.substr(0, 20));

  std::unique_ptr<TQLXCursorRow> row = cursor.NewRow(false);
  // Truncation checks are on in a new row, so 25 characters raise 1011 where the key kept the
  // first 20.
  EXPECT_EQ(RaisedEngineError([&] { row->Values()[2].SetAsString(longName); }).ErrorCode(), 1011);
}

// ---------------------------------------------------------------------------
// Cursor columns

TEST(CursorColumn, EqualityAndAssignGoByColumnID) {
  FakeCursor cursor;
  TQLXCursorColumns& list = cursor.CursorColumns();
  auto a = list.NewMember();
  auto b = list.NewMember();
  auto& first = static_cast<TQLXCursorColumn&>(*a);
  auto& second = static_cast<TQLXCursorColumn&>(*b);
  // The names differ only in case, so the outcome of IsEqual turns on the column: Code against
  // Name is unequal, Code against Code equal.
  first.SetName("Same");
  second.SetName("same");
  first.SetColumn(list.GetItem(0)->GetColumn());
  second.SetColumn(list.GetItem(1)->GetColumn());
  EXPECT_FALSE(first.IsEqual(second, false));
  second.SetColumn(list.GetItem(0)->GetColumn());
  EXPECT_TRUE(first.IsEqual(second, false));

  // After Assign the definition is looked up by the other column's ID.
  second.SetColumn(list.GetItem(1)->GetColumn());
  first.Assign(second);
  // Assign carries the ID over, not the pointer, so the first GetColumn afterwards has to look it
  // up.
  EXPECT_EQ(first.CachedColumn(), nullptr);
  EXPECT_EQ(first.GetColumn(), list.GetItem(1)->GetColumn());

  // Unknown IDs are the catalog's 401; a column outside any list has none.
  TQLXMemoryStream stream(CHARSET_ANSI);
  // Written by hand in the order the full form is read: ID, name, description, Hidden, ReadOnly
  // and column ID, here 999, which no column has. Loading accepts it; the lookup in GetColumn is
  // what fails.
  stream.WriteInteger(1);
  stream.WriteString("X");
  stream.WriteString("");
  stream.WriteBoolean(false);
  stream.WriteBoolean(false);
  stream.WriteInteger(999);
  stream.SetPosition(0);
  first.LoadFromStream(stream);
  EXPECT_EQ(first.ColumnID(), 999);
  EXPECT_EQ(RaisedEngineError([&] { first.GetColumn(); }).ErrorCode(), 401);
  EXPECT_EQ(TQLXCursorColumn().GetColumn(), nullptr);
}

TEST(CursorColumn, StreamFormsEndWithTheColumnID) {
  FakeCursor cursor;
  TQLXCursorColumn& code = *cursor.CursorColumns().GetItem(0);
  for (bool keyOnly : {false, true}) {
    SCOPED_TRACE(keyOnly);
    TQLXMemoryStream stream(CHARSET_ANSI);
    code.SaveToStream(stream, keyOnly);
    // The name takes 4 bytes of count and 4 of text, which gives 13 bytes for the key form and 22
    // for the full one.
    const Int32 size = stream.Size();
    // Key only: name (Int32 count, "Code") and Hidden; else ID, name,
    // description, Hidden and ReadOnly.
    EXPECT_EQ(size, keyOnly ? 4 + 4 + 1 + 4 : 4 + 8 + 4 + 1 + 1 + 4);
    EXPECT_EQ(BytesIn(stream, size - 4, 4), (std::vector<UInt8>{kCodeColumn, 0, 0, 0}));
  }
  TQLXMemoryStream stream(CHARSET_ANSI);
  code.SaveToStream(stream, false);
  stream.SetPosition(0);
  auto loaded = cursor.CursorColumns().NewMember();
  loaded->LoadFromStream(stream);
  EXPECT_TRUE(loaded->IsEqual(code, true));
  EXPECT_EQ(static_cast<TQLXCursorColumn&>(*loaded).GetColumn(), code.GetColumn());
}

TEST(CursorColumn, MappedListsStreamAsPositions) {
  FakeCursor cursor;
  // Positions count cursor columns, which leave out the hidden RowId: Code 0, Name 1, Photo 2,
  // Note 3. The list is therefore stored as 3, 0, 2 after its count.
  std::unique_ptr<TQLXMappedCursorColumns> list = cursor.ParseColumnList("Note;Code;Photo");
  TQLXMemoryStream stream(CHARSET_ANSI);
  list->SaveToStream(stream);
  EXPECT_EQ(BytesIn(stream, 0, stream.Size()),
            (std::vector<UInt8>{3, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0}));
  TQLXMappedCursorColumns loaded(&cursor);
  loaded.Add(cursor.CursorColumns().GetItem(1));
  stream.SetPosition(0);
  loaded.LoadFromStream(stream);
  ASSERT_EQ(loaded.Count(), 3);
  for (Int32 i = 0; i < 3; ++i) EXPECT_EQ(loaded.GetItem(i), list->GetItem(i));

  TQLXMemoryStream empty(CHARSET_ANSI);
  TQLXMappedCursorColumns(&cursor).SaveToStream(empty);
  EXPECT_EQ(BytesIn(empty, 0, empty.Size()), (std::vector<UInt8>{0, 0, 0, 0}));

  // The mapped columns' definitions, in the list's order.
  TQLXMappedColumns definitions;
  definitions.Assign(*list);
  ASSERT_EQ(definitions.Count(), 3);
  EXPECT_EQ(definitions.GetItem(1), cursor.CursorColumns().GetItem(0)->GetColumn());
  // The definitions stay with the cursor's column list; the mapped list merely refers to them.
  EXPECT_EQ(definitions.GetItem(1)->Owner(), &cursor.Columns());
}

TEST(CursorColumn, MalformedMappedListsAreEngineErrors) {
  // Valid positions are 0 to 3, so 4 is the first one past the end. The entry before it is valid,
  // which shows that a list read in part is not kept.
  const std::vector<std::pair<const char*, std::vector<Int32>>> cases = {
      {"negative count", {-1}},
      {"count beyond the stream", {3, 0, 1}},
      {"position past the columns", {2, 0, 4}},
      {"negative position", {1, -1}},
  };
  for (const auto& [name, words] : cases) {
    SCOPED_TRACE(name);
    FakeCursor cursor;
    TQLXMemoryStream stream(CHARSET_ANSI);
    for (Int32 word : words) stream.WriteInteger(word);
    stream.SetPosition(0);
    TQLXMappedCursorColumns list(&cursor);
    EXPECT_EQ(RaisedEngineError([&] { list.LoadFromStream(stream); }).ErrorCode(), 600);
    EXPECT_EQ(list.Count(), 0);
  }
}

TEST(CursorColumn, BookmarkColumnsResolveAgainstTheCursorColumns) {
  FakeCursor cursor;
  cursor.AddIndex("ByCodeName", INDEX_TYPE_INDEX, {kCodeColumn, kNameColumn});
  cursor.SetActiveIndex(0);
  TQLXBookmarkColumns& bookmark = cursor.BookmarkColumns();
  ASSERT_EQ(bookmark.Count(), 2);
  EXPECT_EQ(bookmark.GetItem(0)->GetTypeName(), "bookmark column");
  EXPECT_EQ(bookmark.GetItem(0)->CachedColumn(), cursor.Columns().GetItem(1));
  // Without a cached definition the ID is looked up in the cursor's columns.
  auto member = bookmark.NewMember();
  auto& column = static_cast<TQLXBookmarkColumn&>(*member);
  // Only the ID is set, so GetColumn must search: ID 4 is the definition at position 3, Photo.
  column.SetColumnID(kPhotoColumn);
  EXPECT_EQ(column.GetColumn(), cursor.Columns().GetItem(3));
  auto other = bookmark.NewMember();
  static_cast<TQLXBookmarkColumn&>(*other).SetColumnID(77);
  EXPECT_EQ(
      RaisedEngineError([&] { static_cast<TQLXBookmarkColumn&>(*other).GetColumn(); }).ErrorCode(),
      401);
}

}  // namespace
}  // namespace qlx
