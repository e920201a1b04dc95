/*
 * Exercises column definitions and column lists mostly on their own, without a real table or
 * catalog. Lists are filled through AddColumn; Validate or ComputeRowLayout then works out row
 * offsets and the derived lists, and Prepare links columns to those that read them. Further tests
 * take definitions through their stream record, check that faulty ones are refused on Add, compare
 * an old and a new definition for restructuring, and generate SQL text. A fake table or catalog
 * joins in where error messages, IDs or the modified flag depend on one. The last tests cover
 * database containers.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "colexpr_test_support.h"
#include "column_test_helpers.h"
#include "qlxcatobj.h"
#include "qlxcolumn.h"
#include "qlxcompiled.h"
#include "qlxdbcontainer.h"
#include "qlxenv.h"
#include "qlxlockfile.h"

namespace qlx {
namespace {

using column_test::AddColumn;
using column_test::Bytes;
using column_test::ColumnSpec;
using column_test::ErrorOf;
using column_test::FakeCatalog;
using column_test::FakeTable;
using column_test::ImageOf;
using column_test::NamingRoot;
using Error = std::pair<Int32, std::string>;

// A list that only points to columns owned elsewhere (as a cursor's chosen
// columns do).
class MappedColumns : public TQLXColumns {
 public:
  // The third argument makes the list non-owning. Both pointers are null because such a list needs
  // neither a root nor a catalog of its own.
  MappedColumns() : TQLXColumns(nullptr, nullptr, false) {}
};

// Offsets come back in list order, one for each column. A computed column is included too,
// although it stores nothing.
std::vector<Int32> OffsetsOf(const TQLXColumns& columns) {
  std::vector<Int32> offsets;
  for (Int32 i = 0; i < columns.Count(); ++i) offsets.push_back(columns.GetItem(i)->RowOffset());
  return offsets;
}

// Names keep the order of the derived list, so a comparison with an expected vector checks
// membership and order together.
std::vector<std::string> ColumnNamesOf(TQLXSelectedColumns& list) {
  std::vector<std::string> names;
  for (Int32 i = 0; i < list.Count(); ++i) names.push_back(list.GetItem(i)->GetName());
  return names;
}

// ---------------------------------------------------------------------------
// Row layout

struct LayoutCase {
  // Each case pairs a column set with its full expected layout. offsets holds one entry per
  // column, computed ones included, and rowDataSize is the position just past the last stored
  // column. In the ANSI case Data starts at 47 and takes 9 bytes, giving 56.
  const char* name;
  Int32 characterSet;
  std::vector<ColumnSpec> columns;
  std::vector<Int32> offsets;
  Int32 rowDataSize;
  std::vector<std::string> blobs;
};

// Heads most lists in the layout tests. It starts at 17, the first offset in a row, and takes 5
// bytes, so the next column starts at 22.
const ColumnSpec kRowID{"__RowID", DT_INTEGER};

// A stored column takes its type's size plus one byte. In ANSI, VARCHAR(20) takes 20 + 2 + 1 = 23,
// so Flag moves from 22 to 45; in Unicode the text doubles to 40 and Flag lands at 65. A fixed
// CHAR(10) has no two-byte extra and takes 11. A computed column gets the offset of the next free
// byte but does not advance it, which is why Total and Code both show 22 in the last case.
TEST(ColumnLayout, OffsetsRowSizeAndBlobColumns) {
  const LayoutCase cases[] = {
      {"ANSI",
       CHARSET_ANSI,
       {kRowID, {"Name", DT_CHAR, ST_NONE, 20}, {"Flag", DT_BOOLEAN}, {"Data", DT_BLOB}},
       {17, 22, 45, 47},
       56,
       {"Data"}},
      {"Unicode: a character takes two bytes",
       CHARSET_UNICODE,
       {kRowID, {"Name", DT_CHAR, ST_NONE, 20}, {"Flag", DT_BOOLEAN}, {"Data", DT_BLOB}},
       {17, 22, 65, 67},
       76,
       {"Data"}},
      {"only a computed column",
       CHARSET_ANSI,
       {kRowID, {"Total", DT_INTEGER, ST_NONE, 0, true}},
       {17, 22},
       22,
       {}},
      {"computed column takes no room; fixed, CLOB, timestamp and GUID widths",
       CHARSET_ANSI,
       {kRowID,
        {"Total", DT_DECIMAL, ST_NONE, 0, true},
        {"Code", DT_CHAR, ST_FIXED, 10},
        {"Notes", DT_BLOB, ST_CLOB, 100},
        {"Stamp", DT_TIMESTAMP},
        {"Key", DT_BYTE, ST_GUID},
        {"Bin", DT_BYTE, ST_NONE, 5}},
       {17, 22, 22, 33, 42, 51, 68},
       76,
       {"Notes"}},
  };
  for (const LayoutCase& c : cases) {
    TQLXColumns columns(nullptr, nullptr);
    // The character set must be set before the columns are added and laid out, since the width of
    // character columns depends on it.
    columns.SetOwnCharacterSet(c.characterSet);
    for (const ColumnSpec& spec : c.columns) AddColumn(columns, spec);
    columns.Validate();
    EXPECT_EQ(OffsetsOf(columns), c.offsets) << c.name;
    EXPECT_EQ(columns.RowDataSize(), c.rowDataSize) << c.name;
    EXPECT_EQ(columns.HasBlobColumns(), !c.blobs.empty()) << c.name;
    EXPECT_EQ(ColumnNamesOf(columns.GetBlobColumns()), c.blobs) << c.name;
  }
}

// Assign replaces the earlier members and works out the layout again for the target. Photo takes 9
// bytes from 22, so Name starts at 31, and its 1 + 2 + 10 bytes end the row at 44.
TEST(ColumnLayout, AssignCopiesMembersAndRebuildsLayoutAndBlobList) {
  TQLXColumns source(nullptr, nullptr);
  AddColumn(source, kRowID, 1);
  AddColumn(source, {"Photo", DT_BLOB}, 2);
  AddColumn(source, {"Name", DT_CHAR, ST_NONE, 10}, 3);
  source.Validate();

  TQLXColumns target(nullptr, nullptr);
  AddColumn(target, {"Old", DT_BIGINT}, 9);
  target.Validate();
  EXPECT_FALSE(target.HasBlobColumns());

  target.Assign(source);
  ASSERT_EQ(target.Count(), 3);
  EXPECT_EQ(OffsetsOf(target), (std::vector<Int32>{17, 22, 31}));
  EXPECT_EQ(target.RowDataSize(), 44);
  ASSERT_TRUE(target.HasBlobColumns());
  // Pointer equality matters here: a BLOB list copied as it stands would still point at the
  // source's column and dangle once the source is gone.
  EXPECT_EQ(target.GetBlobColumns().GetItem(0), target.GetItem(1));  // its own member
  EXPECT_EQ(target.FindByName("photo", true), target.GetItem(1));
  EXPECT_EQ(target.FindByID(3, true), target.GetItem(2));

  // plain is never validated, so the size of 22 checked below comes from the layout that Assign
  // itself runs. The BLOB list left by the first Assign has to disappear as well.
  TQLXColumns plain(nullptr, nullptr);
  AddColumn(plain, kRowID, 1);
  target.Assign(plain);
  EXPECT_FALSE(target.HasBlobColumns());
  EXPECT_EQ(target.RowDataSize(), 22);
}

// RowOffset is stored in the column, so a second list sharing that column could overwrite it. As
// the only member of an owning list, B would be placed at 17; its true place is 17 + 5 + 5 = 27,
// and reading rows with any other offset would fetch the wrong bytes.
TEST(ColumnLayout, NonOwningListNeverMovesColumnsOwnedElsewhere) {
  TQLXColumns owner(nullptr, nullptr);
  AddColumn(owner, kRowID, 1);
  AddColumn(owner, {"A", DT_INTEGER}, 2);
  TQLXColumn* b = AddColumn(owner, {"B", DT_BLOB}, 3);
  owner.Validate();

  MappedColumns subset;
  subset.Add(b);
  subset.Validate();
  EXPECT_EQ(b->RowOffset(), 27);  // still its place in the owner's rows
  EXPECT_EQ(b->Owner(), &owner);
  EXPECT_TRUE(subset.HasBlobColumns());

  // Assigning between non-owning lists shares the pointer and does not clone the column, so the
  // same B is seen through owner, subset and copy.
  MappedColumns copy;
  copy.Assign(subset);
  EXPECT_EQ(copy.GetItem(0), b);
  EXPECT_EQ(b->RowOffset(), 27);
}

// Name lookup ignores case. The second argument decides what a miss does: false returns nullptr,
// true raises an error that quotes the ID or name that was looked for.
TEST(ColumnLayout, FindErrorsNameTheColumn) {
  TQLXColumns columns(nullptr, nullptr);
  AddColumn(columns, kRowID, 1);
  EXPECT_EQ(columns.FindByName("__rowid", true), columns.GetItem(0));
  EXPECT_EQ(columns.FindByID(5, false), nullptr);
  EXPECT_EQ(ErrorOf([&] { columns.FindByID(5, true); }),
            (std::pair<Int32, std::string>{401, "The column 5 does not exist"}));
  EXPECT_EQ(ErrorOf([&] { columns.FindByName("Price", true); }),
            (std::pair<Int32, std::string>{401, "The column Price does not exist"}));
}

// ---------------------------------------------------------------------------
// Dependent columns

TEST(ColumnDependents, LinkedFromReferencesAndRebuiltByAssign) {
  // Held by pointer so that the source can be destroyed before its copy is checked.
  auto source = std::make_unique<TQLXColumns>(nullptr, nullptr);
  TQLXColumn* a = AddColumn(*source, {"A", DT_INTEGER}, 1);
  TQLXColumn* b = AddColumn(*source, {"B", DT_INTEGER}, 2);
  // D has ID 4 but is added before C, which has ID 3. List order and ID order therefore differ,
  // and the checks can tell which one the dependents follow.
  TQLXColumn* d = AddColumn(*source, {"D", DT_INTEGER, ST_NONE, 0, true}, 4);
  TQLXColumn* c = AddColumn(*source, {"C", DT_INTEGER}, 3);
  c->SetGenerated(true);
  // C refers to B first and A second, again against the ID order, so the copy can be checked for
  // keeping the order of references.
  c->ReferencedColumns().Add(b);
  c->ReferencedColumns().Add(a);
  d->ReferencedColumns().Add(a);
  d->ReferencedColumns().Add(d);  // itself: never its own dependent
  source->Prepare();

  EXPECT_EQ(ColumnNamesOf(a->GetDependentColumns()), (std::vector<std::string>{"C", "D"}));  // by ID
  EXPECT_EQ(ColumnNamesOf(b->GetDependentColumns()), (std::vector<std::string>{"C"}));
  EXPECT_FALSE(c->HasDependentColumns());
  EXPECT_FALSE(d->HasDependentColumns());

  // A copy's links point at the copy's own columns, so it outlives the source.
  TQLXColumns copy(nullptr, nullptr);
  copy.Assign(*source);
  source.reset();
  // The list order of the copy is A, B, D, C, so index 3 is C and index 2 is D. The dependents of
  // A still come out by ID, C before D.
  TQLXColumn* copyA = copy.GetItem(0);
  ASSERT_EQ(copyA->GetDependentColumns().Count(), 2);
  EXPECT_EQ(copyA->GetDependentColumns().GetItem(0), copy.GetItem(3));
  EXPECT_EQ(copyA->GetDependentColumns().GetItem(1), copy.GetItem(2));
  EXPECT_EQ(copy.GetItem(3)->ReferencedColumns().GetItem(1), copy.GetItem(0));  // A
  // Preparing again must rebuild the links and not append to them, otherwise C and D would each
  // appear twice.
  copy.Prepare();
  EXPECT_EQ(ColumnNamesOf(copyA->GetDependentColumns()), (std::vector<std::string>{"C", "D"}));
}

// A column has at most one expression that supplies its value. Switching on Computed drops the
// Generated flag and frees its expression, so a pointer obtained from GeneratedExpr before the
// switch must not be used afterwards.
TEST(ColumnDefinition, GeneratedAndComputedExcludeEachOther) {
  TQLXColumns columns(nullptr, nullptr);
  TQLXColumn* column = AddColumn(columns, {"X", DT_INTEGER});
  column->SetGenerated(true);
  EXPECT_TRUE(column->ReadOnly());
  ASSERT_NE(column->GeneratedExpr(), nullptr);
  column->SetComputed(true);
  EXPECT_FALSE(column->Generated());
  EXPECT_EQ(column->GeneratedExpr(), nullptr);
  ASSERT_NE(column->ComputedExpr(), nullptr);
  column->ReferencedColumns().Add(column);
  // Turning Computed off also clears the referenced columns. Leaving them would keep dependency
  // links for an expression that no longer exists.
  column->SetComputed(false);
  EXPECT_EQ(column->ComputedExpr(), nullptr);
  EXPECT_FALSE(column->HasReferencedColumns());
}

// ---------------------------------------------------------------------------
// Stream record

TQLXColumn* StreamedColumn(TQLXColumns& columns) {
  // Most fields get values other than their defaults, so a field that is skipped, swapped or
  // written at the wrong width shows up in the byte comparison. The ID is 7 and the size follows
  // from the length: 20 characters plus 2 bytes gives 22.
  TQLXColumn* column = AddColumn(columns, {"Name", DT_CHAR, ST_NONE, 20}, 7);
  column->SetCollation(0x100409);
  column->SetNotNull(true);
  column->SetErrorCode(10001);
  column->SetErrorMessage("Bad");
  column->SetHasDefault(true);
  column->DefaultExpr()->SetText("'x'");
  return column;
}

// Pins the record byte by byte. A change in field order or width breaks this test even when saving
// and loading still agree with each other, and that would make stored catalogs unreadable.
TEST(ColumnStream, ExactBytesOfFullAndKeyOnlyForms) {
  TQLXColumns columns(nullptr, nullptr);
  const TQLXColumn* column = StreamedColumn(columns);
  const TQLXBytes type = Bytes().I32(DT_CHAR).I32(ST_NONE).I32(20).I32(22).I32(0).data;

  Bytes full = Bytes().I32(7).S("Name").S("").B(false).B(false).Append(type);
  full.I32(0x100409).B(true).I32(10001).S("Bad");
  full.B(false);                         // generated
  full.B(false).B(false).I32(0).I32(1);  // identity, by default, seed, increment
  full.B(false);                         // computed
  full.B(true).S("'x'");                 // default
  full.I32(0).S("").B(false).B(false);   // compression, origin, key flags
  TQLXMemoryStream stream(CHARSET_ANSI);
  column->SaveToStream(stream, false);
  EXPECT_EQ(ImageOf(stream), full.data);

  // The key-only form starts at the name. It leaves out the ID and description, and the collation,
  // NOT NULL flag, error clause and default text set on this column do not appear in it either.
  Bytes key = Bytes().S("Name").B(false).Append(type);
  key.B(false).B(false).I32(0);
  TQLXMemoryStream keyStream(CHARSET_ANSI);
  column->SaveToStream(keyStream, true);
  EXPECT_EQ(ImageOf(keyStream), key.data);

  // No version is set on this list, yet the whole record is read, so a list without a version of
  // its own uses the current layout.
  TQLXColumns other(nullptr, nullptr);
  std::unique_ptr<TQLXConfigObject> member = other.NewMember();
  auto* loaded = static_cast<TQLXColumn*>(member.get());
  // Saving leaves the position at the end of the stream, so it has to go back to the start before
  // loading.
  stream.SetPosition(0);
  loaded->LoadFromStream(stream);
  EXPECT_EQ(stream.GetRemaining(), 0);
  EXPECT_TRUE(loaded->IsEqual(*column, true));
  EXPECT_EQ(loaded->DefaultExpr()->Text(), "'x'");
}

TEST(ColumnStream, OldVersionsLackTheirLaterFields) {
  // Version 1.00: no error clause, no Generated flag, no key flags.
  Bytes old = Bytes().I32(3).S("Total").S("").B(false).B(true);
  old.I32(DT_INTEGER).I32(0).I32(0).I32(4).I32(0);
  old.I32(0).B(false);
  old.B(false).B(false).I32(5).I32(2);  // identity fields
  old.B(true).S("A + 1");               // computed
  old.B(false);                         // no default
  old.I32(0).S("T.C");
  TQLXMemoryStream stream(CHARSET_ANSI);
  stream.Write(old.data.data(), static_cast<Int32>(old.data.size()));
  stream.SetPosition(0);

  TQLXColumns columns(nullptr, nullptr);
  // Records carry no version of their own. The list tells its members which layout to expect, so
  // the version must be set before LoadFromStream.
  columns.SetOwnVersion(10000);
  std::unique_ptr<TQLXConfigObject> member = columns.NewMember();
  auto* column = static_cast<TQLXColumn*>(member.get());
  // Both fields are absent from this old record. Setting them beforehand proves that loading
  // resets what it does not find, instead of keeping values from an earlier use of the object.
  column->SetInPrimaryKey(true);
  column->SetErrorCode(9);
  column->LoadFromStream(stream);
  // An empty remainder shows that the reader neither stopped early nor consumed bytes belonging to
  // a newer layout.
  EXPECT_EQ(stream.GetRemaining(), 0);
  EXPECT_EQ(column->ErrorCode(), 0);
  EXPECT_FALSE(column->Generated());
  EXPECT_EQ(column->IdentitySeed(), 5);
  ASSERT_TRUE(column->Computed());
  EXPECT_EQ(column->ComputedExpr()->Text(), "A + 1");
  EXPECT_EQ(column->OriginName(), "T.C");
  EXPECT_FALSE(column->InPrimaryKey());
  EXPECT_TRUE(column->ReadOnly());
}

// A column joins a derived list according to its flags at the time the layout runs, and one column
// can be in several: ID is in both the NOT NULL and the identity list. Changing a flag later
// leaves the lists as they were until ComputeRowLayout runs again.
TEST(ColumnLayout, DerivedListsFollowEachColumnsFlags) {
  TQLXColumns columns(nullptr, nullptr);
  AddColumn(columns, kRowID, 1);
  TQLXColumn* id = AddColumn(columns, {"ID", DT_INTEGER}, 2);
  TQLXColumn* name = AddColumn(columns, {"Name", DT_CHAR, ST_NONE, 10}, 3);
  TQLXColumn* total = AddColumn(columns, {"Total", DT_INTEGER, ST_NONE, 0, true}, 4);
  TQLXColumn* value = AddColumn(columns, {"Value", DT_INTEGER}, 5);
  id->SetIdentity(true);
  id->SetNotNull(true);
  name->SetNotNull(true);
  name->SetHasDefault(true);
  value->SetGenerated(true);
  // Nothing is listed, and no list is made, before the layout runs.
  EXPECT_FALSE(columns.HasNotNullColumns());
  EXPECT_FALSE(columns.HasIdentityColumns());
  columns.ComputeRowLayout();

  EXPECT_EQ(ColumnNamesOf(columns.GetNotNullColumns()), (std::vector<std::string>{"ID", "Name"}));
  EXPECT_EQ(ColumnNamesOf(columns.GetIdentityColumns()), (std::vector<std::string>{"ID"}));
  EXPECT_EQ(ColumnNamesOf(columns.GetDefaultColumns()), (std::vector<std::string>{"Name"}));
  EXPECT_EQ(ColumnNamesOf(columns.GetGeneratedColumns()), (std::vector<std::string>{"Value"}));
  EXPECT_EQ(ColumnNamesOf(columns.GetComputedColumns()), (std::vector<std::string>{"Total"}));
  EXPECT_FALSE(columns.HasBlobColumns());
  // Both are at 40: ID starts at 22, Name at 27 and takes 13 bytes, and Total adds nothing.
  EXPECT_EQ(total->RowOffset(), value->RowOffset());  // the computed column takes no room

  // A rerun reflects the flags as they are now, without stale members.
  name->SetNotNull(false);
  name->SetHasDefault(false);
  columns.ComputeRowLayout();
  EXPECT_EQ(ColumnNamesOf(columns.GetNotNullColumns()), (std::vector<std::string>{"ID"}));
  // With its only member gone the list counts as absent again.
  EXPECT_FALSE(columns.HasDefaultColumns());
}

// ---------------------------------------------------------------------------
// Validation

// A column made by the list, configured, then added (which validates it).
struct ValidationCase {
  // reason is only the text inside the parentheses of the final message; the test builds the part
  // naming the column and table around it.
  const char* name;
  std::function<void(TQLXColumn&)> configure;
  const char* reason;  // nullptr: valid
};

// The limits are tested from both sides: a length of 1024 passes and 1025 fails, compression 9
// passes on a BLOB and 10 fails. Identity, generated and DEFAULT exclude one another in pairs
// because each would supply the column's value.
TEST(ColumnValidate, ReasonsNameTheColumnAndItsTable) {
  auto varChar = [](Int32 length) {
    return [length](TQLXColumn& c) {
      c.SetDataType(DT_CHAR);
      c.SetLength(length);
    };
  };
  const ValidationCase cases[] = {
      {"no data type", [](TQLXColumn&) {}, "The data type Unknown is invalid"},
      {"unknown data type", [](TQLXColumn& c) { c.SetDataType(99); },
       "The data type Unknown is invalid"},
      {"VARCHAR(0)", varChar(0), "The size is below the minimum of 1"},
      {"VARCHAR(1024)", varChar(1024), nullptr},
      {"VARCHAR(1025)", varChar(1025), "The size is above the maximum of 1024"},
      {"VARBYTE(1025)",
       [](TQLXColumn& c) {
         c.SetDataType(DT_BYTE);
         c.SetLength(1025);
       },
       "The size is above the maximum of 1024"},
      {"BLOB compression 9",
       [](TQLXColumn& c) {
         c.SetDataType(DT_BLOB);
         c.SetCompression(9);
       },
       nullptr},
      {"BLOB compression 10",
       [](TQLXColumn& c) {
         c.SetDataType(DT_BLOB);
         c.SetCompression(10);
       },
       "The compression 10 is invalid"},
      {"INTEGER compressed",
       [](TQLXColumn& c) {
         c.SetDataType(DT_INTEGER);
         c.SetCompression(1);
       },
       "The compression 1 is invalid"},
      {"identity on a VARCHAR",
       [](TQLXColumn& c) {
         c.SetDataType(DT_CHAR);
         c.SetLength(10);
         c.SetIdentity(true);
       },
       "The data type VarChar is invalid for an identity column"},
      {"identity with a DEFAULT",
       [](TQLXColumn& c) {
         c.SetDataType(DT_INTEGER);
         c.SetIdentity(true);
         c.SetHasDefault(true);
       },
       "Default expressions cannot be specified for identity columns"},
      {"identity and generated",
       [](TQLXColumn& c) {
         c.SetDataType(DT_INTEGER);
         c.SetIdentity(true);
         c.SetGenerated(true);
       },
       "Identity columns cannot be also generated columns"},
      {"generated with a DEFAULT",
       [](TQLXColumn& c) {
         c.SetDataType(DT_INTEGER);
         c.SetGenerated(true);
         c.SetHasDefault(true);
       },
       "Default expressions cannot be specified for generated columns"},
  };
  for (const ValidationCase& c : cases) {
    FakeTable table;
    table.SetName("Stock");
    TQLXColumns columns(nullptr, nullptr);
    // The table's name in the message comes from the list's owner, so the owner has to be set
    // before Add validates the column.
    columns.SetOwner(&table);
    std::unique_ptr<TQLXConfigObject> member = columns.NewMember();
    auto* column = static_cast<TQLXColumn*>(member.get());
    column->SetName("Field");
    c.configure(*column);
    if (c.reason == nullptr) {
      EXPECT_NO_THROW(columns.Add(column)) << c.name;
      // The list owns the column only once Add has succeeded. Releasing earlier would leak it when
      // Add throws; not releasing here would delete it twice.
      member.release();
      continue;
    }
    EXPECT_EQ(ErrorOf([&] { columns.Add(column); }),
              (Error{ecMetadata, std::string("There is an error in the metadata for the column "
                                             "Field in the table Stock (") +
                                     c.reason + ")"}))
        << c.name;
    EXPECT_EQ(columns.Count(), 0) << c.name;  // the invalid definition is not added
  }
}

// SetScale drops a value the type does not allow, so a bad scale cannot be set directly. The test
// saves a valid record, overwrites its scale and loads it again. LoadFromStream accepts the value,
// and Validate is what reports it.
TEST(ColumnValidate, ScaleOutsideItsRangeOnlyArrivesThroughAStream) {
  TQLXColumns columns(nullptr, nullptr);
  TQLXColumn* price = AddColumn(columns, {"Price", DT_DECIMAL}, 1);
  price->SetScale(2);
  price->SetScale(5);  // the type rule ignores it
  EXPECT_EQ(price->Scale(), 2);

  for (const auto& [scale, reason] : {std::pair<Int32, std::string>{5, "above the maximum of 4"},
                                      {-1, "below the minimum of 0"}}) {
    TQLXMemoryStream stream(CHARSET_ANSI);
    price->SaveToStream(stream, false);
    // Strings are stored as a 4-byte length and their characters, so the name takes 4 + 5 bytes
    // and the empty description 4. With the ID, two flags and 16 bytes of type fields the scale
    // sits at 35. A field added before it in the record moves this position.
    stream.SetPosition(4 + 4 + 5 + 4 + 2 + 4 * 4);  // ID, name, description, flags, 4 type fields
    stream.WriteInteger(scale);
    stream.SetPosition(0);
    std::unique_ptr<TQLXConfigObject> member = columns.NewMember();
    auto* loaded = static_cast<TQLXColumn*>(member.get());
    loaded->LoadFromStream(stream);
    EXPECT_EQ(ErrorOf([&] { loaded->Validate(); }).second,
              "There is an error in the metadata for the column Price (The scale is " + reason +
                  ")");
  }
}

// The column is recognised by its name, compared without regard to case. Setting the system flag
// on another column does not protect it.
TEST(ColumnValidate, OnlyTheRowIDColumnIsASystemObject) {
  TQLXColumns columns(nullptr, nullptr);
  TQLXColumn* rowID = AddColumn(columns, {"__rowid", DT_INTEGER}, 1);
  TQLXColumn* other = AddColumn(columns, {"Other", DT_INTEGER}, 2);
  other->SetSystem(true);  // the flag is not what counts
  EXPECT_EQ(ErrorOf([&] { rowID->CheckNotSystem(); }).first, ecSystemObject);
  EXPECT_NO_THROW(other->CheckNotSystem());
}

TEST(ColumnValidate, OnlyIdentityColumnsRestart) {
  FakeCatalog catalog;
  FakeTable table;
  table.SetName("Stock");
  TQLXColumns columns(nullptr, &catalog);
  columns.SetOwner(&table);
  TQLXColumn* id = AddColumn(columns, {"ID", DT_INTEGER});
  TQLXColumn* qty = AddColumn(columns, {"Qty", DT_INTEGER});
  id->SetIdentity(true);
  // Adding the columns and changing their flags marks the catalog as modified, so the flag is
  // cleared to observe the restart alone.
  catalog.Modified = false;
  // Asking for a restart is not a change of the definition, so it must leave the catalog
  // unmodified. On a column without identity the request is refused and the flag stays off.
  id->SetRestartIdentity(true);
  EXPECT_TRUE(id->RestartIdentity());
  EXPECT_FALSE(catalog.Modified);
  EXPECT_EQ(ErrorOf([&] { qty->SetRestartIdentity(true); }).second,
            "There is an error in the metadata for the column Qty in the table Stock (Only identity "
            "columns can have their sequence restarted)");
  EXPECT_FALSE(qty->RestartIdentity());
}

// ---------------------------------------------------------------------------
// Restructure flags

struct RestructureCase {
  // flags is the complete expected bit set, not just the bits added by the change.
  // sourceColumnIndex is what the new definition should hold after the comparison.
  const char* name;
  std::function<void(TQLXColumn&)> change;  // applied to the new definition
  UInt32 flags;
  Int32 sourceColumnIndex;
};

// An unchanged column already yields 0x280, and the other results add bits to that: 0x5 for a
// changed length, type or value source, 0x42000 for an added NOT NULL. No table or index is
// involved here, so a collation change stays at 0x280, whereas the indexed Name column in the
// table tests gives 0xA89.
TEST(ColumnRestructure, FlagsAndSourceColumnByChange) {
  auto setText = [](auto expr, const char* text) { expr->SetText(text); };
  const RestructureCase cases[] = {
      {"nothing", [](TQLXColumn&) {}, 0x280, 3},
      {"only the DEFAULT", [&](TQLXColumn& c) { setText(c.DefaultExpr(), "'y'"); }, 0x280, 3},
      {"NOT NULL added", [](TQLXColumn& c) { c.SetNotNull(true); }, 0x42280, 3},
      {"length", [](TQLXColumn& c) { c.SetLength(30); }, 0x285, 3},
      {"collation", [](TQLXColumn& c) { c.SetCollation(1033); }, 0x280, 3},
      {"type", [](TQLXColumn& c) { c.SetDataType(DT_BLOB); }, 0x285, 3},
      {"made computed",
       [](TQLXColumn& c) {
         c.SetHasDefault(false);
         c.SetComputed(true);
       },
       0x285, 3},
  };
  for (const RestructureCase& c : cases) {
    TQLXColumns columns(nullptr, nullptr);
    TQLXColumn* old = AddColumn(columns, {"Name", DT_CHAR, ST_NONE, 20}, 7);
    // The default is set on the old definition so that its copy has a default expression too; the
    // case that edits the DEFAULT text writes through that pointer.
    old->SetHasDefault(true);
    old->DefaultExpr()->SetText("'x'");
    old->SetSourceColumnIndex(3);
    TQLXColumn changed(nullptr, nullptr);
    changed.Assign(*old);
    c.change(changed);
    // The call goes to the new definition with the old one as argument. It also updates the new
    // definition, so the source column index is checked only afterwards.
    EXPECT_EQ(changed.GetRestructureFlags(*old).Bits(), c.flags) << c.name;
    EXPECT_EQ(changed.SourceColumnIndex(), c.sourceColumnIndex) << c.name;
  }
}

// Expression texts are compared without regard to the case of names or trailing blanks, but a
// literal must match exactly. A generated column whose text really changed gets source index -1,
// because its old stored values no longer apply. A computed column stores nothing, so new text
// there leaves both flags and index as for no change.
TEST(ColumnRestructure, GeneratedAndComputedTextsAndBlobCompression) {
  struct Case {
    const char* name;
    const char* oldText;
    const char* newText;
    bool computed;
    UInt32 flags;
    Int32 sourceColumnIndex;
  } cases[] = {
      {"generated, only the case of a name", "Qty + 1", "QTY + 1  ", false, 0x280, 2},
      {"generated, other text", "Qty + 1", "Qty + 2", false, 0x285, -1},
      // A literal's case is its value: the stored values must be rewritten.
      {"generated, a literal's case", "Code || 'x'", "Code || 'X'", false, 0x285, -1},
      {"computed, other text: nothing stored", "Qty + 1", "Qty + 2", true, 0x280, 2},
  };
  for (const Case& c : cases) {
    TQLXColumn old(nullptr, nullptr);
    old.SetDataType(DT_INTEGER);
    old.SetSourceColumnIndex(2);
    // changed is built from scratch and not assigned from old, so an index of 2 can only have been
    // carried over by GetRestructureFlags.
    TQLXColumn changed(nullptr, nullptr);
    changed.SetDataType(DT_INTEGER);
    if (c.computed) {
      old.SetComputed(true);
      old.ComputedExpr()->SetText(c.oldText);
      changed.SetComputed(true);
      changed.ComputedExpr()->SetText(c.newText);
    } else {
      old.SetGenerated(true);
      old.GeneratedExpr()->SetText(c.oldText);
      changed.SetGenerated(true);
      changed.GeneratedExpr()->SetText(c.newText);
    }
    EXPECT_EQ(changed.GetRestructureFlags(old).Bits(), c.flags) << c.name;
    EXPECT_EQ(changed.SourceColumnIndex(), c.sourceColumnIndex) << c.name;
  }

  // Changing only the compression sets the same bits as a changed length, since stored BLOB data
  // depends on it.
  TQLXColumn blob(nullptr, nullptr);
  blob.SetDataType(DT_BLOB);
  TQLXColumn compressed(nullptr, nullptr);
  compressed.Assign(blob);
  compressed.SetCompression(6);
  EXPECT_EQ(compressed.GetRestructureFlags(blob).Bits(), 0x285u);
}

// ---------------------------------------------------------------------------
// SQL text

// A column of a table in a configuration that names collations.
struct SqlColumns {
  // The order of members matters: columns keeps pointers to the three above it, and members are
  // destroyed in reverse order, so the list goes first.
  NamingRoot root;
  FakeCatalog catalog;
  FakeTable table;
  TQLXColumns columns{&root, &catalog};

  SqlColumns() {
    table.SetName("Stock");
    columns.SetOwner(&table);
  }
  TQLXColumn* Add(const ColumnSpec& spec) { return AddColumn(columns, spec); }
};

// Covers the clauses and the cleaning of texts. Quotes inside literals are doubled, trailing line
// breaks and blanks are cut from descriptions and expressions, and an error message without a code
// is left out. CLOB and VARCHAR columns state a collation even when none was set, while a BLOB has
// none.
TEST(ColumnSQL, CreateTextsOfEachValueSource) {
  SqlColumns sql;
  TQLXColumn* name = sql.Add({"Name", DT_CHAR, ST_NONE, 20});
  name->SetCollation(1033);
  name->SetCaseInsensitive(true);
  name->SetNotNull(true);
  name->SetErrorCode(10001);
  name->SetErrorMessage("It's required");
  name->SetDescription("The item's name\r\n\r\n");
  TQLXColumn* id = sql.Add({"ID", DT_INTEGER});
  id->SetIdentity(true);
  id->SetIdentitySeed(100);
  id->SetIdentityIncrement(5);
  TQLXColumn* seq = sql.Add({"Seq", DT_INTEGER});
  seq->SetIdentity(true);
  seq->SetIdentityByDefault(true);
  TQLXColumn* total = sql.Add({"Total", DT_DECIMAL, ST_NONE, 0, true});
  total->SetScale(2);
  total->ComputedExpr()->SetText("Qty * Price\r\n");
  TQLXColumn* value = sql.Add({"Value", DT_INTEGER});
  value->SetGenerated(true);
  value->GeneratedExpr()->SetText("Qty + 1   ");
  TQLXColumn* notes = sql.Add({"Notes", DT_BLOB, ST_CLOB});
  notes->SetCompression(5);
  TQLXColumn* flag = sql.Add({"Flag", DT_BOOLEAN});
  flag->SetHasDefault(true);
  flag->DefaultExpr()->SetText("True");
  flag->SetNotNull(true);
  flag->SetErrorMessage("ignored without a code");
  TQLXColumn* photo = sql.Add({"Photo", DT_BLOB});

  EXPECT_EQ(name->GetCreateSQL(0),
            "\"Name\" VARCHAR(20) COLLATE \"ENU_CI\" NOT NULL ERROR CODE 10001 MESSAGE "
            "'It''s required' DESCRIPTION 'The item''s name'");
  EXPECT_EQ(id->GetCreateSQL(0),
            "\"ID\" INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 100, INCREMENT BY 5)");
  EXPECT_EQ(seq->GetCreateSQL(0),
            "\"Seq\" INTEGER GENERATED BY DEFAULT AS IDENTITY (START WITH 0, INCREMENT BY 1)");
  EXPECT_EQ(total->GetCreateSQL(0), "\"Total\" DECIMAL(19,2) COMPUTED ALWAYS AS Qty * Price");
  EXPECT_EQ(value->GetCreateSQL(0), "\"Value\" INTEGER GENERATED ALWAYS AS Qty + 1");
  EXPECT_EQ(notes->GetCreateSQL(0), "\"Notes\" CLOB COLLATE \"ANSI\" COMPRESSION 5");
  EXPECT_EQ(flag->GetCreateSQL(0), "\"Flag\" BOOLEAN DEFAULT True NOT NULL");
  EXPECT_EQ(photo->GetCreateSQL(0), "\"Photo\" BLOB");
  EXPECT_EQ(photo->GetDropSQL(0), "DROP COLUMN \"Photo\"");
}

// The old definition builds the text and receives the new one as argument. Each BuildAlterSQL call
// replaces the text of the previous one, so GetAlterSQL must be read before the next build.
TEST(ColumnSQL, AlterTextsAgainstTheNewDefinition) {
  SqlColumns sql;
  TQLXColumn* old = sql.Add({"Name", DT_CHAR, ST_NONE, 20});
  old->SetDescription("Item name");
  TQLXColumn changed(&sql.root, &sql.catalog);
  changed.Assign(*old);

  old->BuildAlterSQL(ALTER_KIND_CHANGED, &changed, 0);
  EXPECT_EQ(old->GetAlterSQL(), "");  // nothing changed

  // A removed description has to be written as an empty literal. Without that clause the statement
  // would show no difference and the old description would stay.
  changed.SetDescription("");
  old->BuildAlterSQL(ALTER_KIND_CHANGED, &changed, 0);
  EXPECT_EQ(old->GetAlterSQL(),
            "ALTER COLUMN \"Name\" AS VARCHAR(20) COLLATE \"ANSI\" DESCRIPTION ''");

  changed.SetLength(30);
  changed.SetDescription("Full name");
  old->BuildAlterSQL(ALTER_KIND_CHANGED, &changed, 0);
  EXPECT_EQ(old->GetAlterSQL(),
            "ALTER COLUMN \"Name\" AS VARCHAR(30) COLLATE \"ANSI\" DESCRIPTION 'Full name'");

  // Adding and dropping need no second definition. The text comes from the column itself, so it
  // shows length 20 and the old description, not the values given to changed.
  old->BuildAlterSQL(ALTER_KIND_NEW, nullptr, 0);
  EXPECT_EQ(old->GetAlterSQL(),
            "ADD COLUMN \"Name\" VARCHAR(20) COLLATE \"ANSI\" DESCRIPTION 'Item name'");
  old->BuildAlterSQL(ALTER_KIND_DROPPED, nullptr, 0);
  EXPECT_EQ(old->GetAlterSQL(), "DROP COLUMN \"Name\"");
}

// One generated INTEGER column as each version stores it.
TQLXBytes GatedRecord(Int64 version) {
  // The gates are cumulative: 10000 has none of the optional parts, 10100 adds the generated
  // clause, 10700 the key flags and 20400 the error clause. The error clause sits in the middle of
  // the record although it came last, so a wrong gate shifts all the fields after it. Of the two
  // key flags the unique key comes first.
  Bytes b = Bytes().I32(3).S("Total").S("").B(false).B(true);
  b.I32(DT_INTEGER).I32(0).I32(0).I32(4).I32(0);
  b.I32(0).B(true);                                       // collation, NOT NULL
  if (version >= 20400) b.I32(10001).S("Needed");         // error clause
  if (version > 10000) b.B(true).S("Qty + 1");            // generated
  b.B(false).B(false).I32(0).I32(1).B(false).B(false);    // identity, computed, default
  b.I32(0).S("");                                         // compression, origin
  if (version >= 10700) b.B(true).B(false);               // key flags
  return b.data;
}

TEST(ColumnStream, EachVersionReadsItsOwnLayout) {
  // The versions lie on and around the gates: 10100 is past the first but before 10700, 20300 is
  // just below 20400, and 20500 is above them all.
  for (Int64 version : {10000, 10100, 10700, 20300, 20400, 20500}) {
    TQLXMemoryStream stream(CHARSET_ANSI);
    const TQLXBytes record = GatedRecord(version);
    stream.Write(record.data(), static_cast<Int32>(record.size()));
    stream.SetPosition(0);
    TQLXColumns columns(nullptr, nullptr);
    columns.SetOwnVersion(version);
    std::unique_ptr<TQLXConfigObject> member = columns.NewMember();
    auto* column = static_cast<TQLXColumn*>(member.get());
    column->LoadFromStream(stream);
    // Checked along with the fields because a misplaced gate may still give plausible values while
    // leaving bytes over.
    EXPECT_EQ(stream.GetRemaining(), 0) << version;
    EXPECT_EQ(column->ErrorCode(), version >= 20400 ? 10001 : 0) << version;
    EXPECT_EQ(column->Generated(), version > 10000) << version;
    EXPECT_EQ(column->GeneratedExpr() != nullptr, version > 10000) << version;
    EXPECT_EQ(column->InUniqueKey(), version >= 10700) << version;
    EXPECT_TRUE(column->NotNull()) << version;
  }
}

// The type fields of a stored record are checked while loading, before a size or length could
// enter the row layout. A size of 100000 is refused for a character column but accepted for a
// BLOB.
TEST(ColumnStream, HostileRecordsAreRefusedOrReadSafely) {
  struct Case {
    const char* name;
    Int32 dataType, length, size;
  } corrupt[] = {
      {"unknown type", 99, 0, 4},
      {"negative type", -1, 0, 4},
      {"negative size", DT_INTEGER, 0, -4},
      {"negative length", DT_CHAR, -5, 10},
      {"size beyond the largest column", DT_CHAR, 10, 100000},
  };
  for (const Case& c : corrupt) {
    Bytes b = Bytes().I32(3).S("Bad").S("").B(false).B(false);
    b.I32(c.dataType).I32(0).I32(c.length).I32(c.size).I32(0);
    TQLXMemoryStream stream(CHARSET_ANSI);
    stream.Write(b.data.data(), static_cast<Int32>(b.data.size()));
    stream.SetPosition(0);
    TQLXColumns columns(nullptr, nullptr);
    std::unique_ptr<TQLXConfigObject> member = columns.NewMember();
    EXPECT_EQ(ErrorOf([&] { member->LoadFromStream(stream); }).first, ecFileCorrupt) << c.name;
  }

  // A BLOB's declared size never enters the row.
  TQLXColumns blobs(nullptr, nullptr);
  TQLXColumn* blob = AddColumn(blobs, {"Data", DT_BLOB, ST_NONE, 100000}, 1);
  TQLXMemoryStream blobStream(CHARSET_ANSI);
  blob->SaveToStream(blobStream, false);
  blobStream.SetPosition(0);
  std::unique_ptr<TQLXConfigObject> loaded = blobs.NewMember();
  EXPECT_NO_THROW(loaded->LoadFromStream(blobStream));

  // Every cut of a full record reads or fails as an engine error.
  TQLXColumns columns(nullptr, nullptr);
  TQLXColumn* full = StreamedColumn(columns);
  full->SetGenerated(true);
  full->GeneratedExpr()->SetText("Qty + 1");
  TQLXMemoryStream image(CHARSET_ANSI);
  full->SaveToStream(image, false);
  const TQLXBytes bytes = ImageOf(image);
  // Each pass loads a prefix of the record, from nothing up to one byte short, into a new member.
  // Only EQLXException is caught, so a standard library exception, for example from an oversized
  // allocation, would fail the test.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    TQLXMemoryStream stream(CHARSET_ANSI);
    stream.Write(bytes.data(), static_cast<Int32>(cut));
    stream.SetPosition(0);
    std::unique_ptr<TQLXConfigObject> member = columns.NewMember();
    try {
      member->LoadFromStream(stream);
    } catch (const EQLXException&) {
    }
  }
}

// ---------------------------------------------------------------------------
// Catalog objects

TEST(CatalogObject, CatalogAnswersVersionModifiedAndIDs) {
  // Without a catalog: version 0, never modified.
  TQLXColumns loose(nullptr, nullptr);
  // Character set and version live on the list when there is no catalog. The column itself still
  // reports version 0, while its size follows the list: 4 characters of 2 bytes plus 2 make 10.
  loose.SetOwnCharacterSet(CHARSET_UNICODE);
  loose.SetOwnVersion(20400);
  TQLXColumn* alone = AddColumn(loose, {"A", DT_CHAR, ST_NONE, 4});
  EXPECT_EQ(alone->GetVersion(), 0);
  alone->SetModified(true);
  EXPECT_FALSE(alone->GetModified());
  EXPECT_EQ(alone->ID(), 0);
  EXPECT_EQ(loose.GetCharacterSet(), CHARSET_UNICODE);
  EXPECT_EQ(alone->Size(), 10);  // the list's character set
  EXPECT_EQ(loose.CatalogVersion(), 20400);

  // With a catalog, the character set, version and IDs come from it, and adding a column or
  // changing a flag marks it as modified. The fake hands out 100 as its first ID.
  FakeCatalog catalog;
  catalog.CharSet = CHARSET_UNICODE;
  FakeTable table;
  TQLXColumns columns(nullptr, &catalog);
  columns.SetOwner(&table);
  TQLXColumn* column = AddColumn(columns, {"B", DT_INTEGER});
  EXPECT_EQ(column->ID(), 100);
  EXPECT_TRUE(catalog.Modified);
  EXPECT_EQ(column->GetVersion(), ENGINE_METADATA_VERSION);
  EXPECT_EQ(columns.GetCharacterSet(), CHARSET_UNICODE);
  catalog.Modified = false;
  column->SetNotNull(true);
  EXPECT_TRUE(column->GetModified());

  // System and Temporary objects never raise the flag; a Temporary member
  // takes its ID from the list's own counter.
  catalog.Modified = false;
  column->SetSystem(true);
  column->SetNotNull(false);
  EXPECT_FALSE(catalog.Modified);
  // A temporary list counts its own IDs from 1. The catalog's next ID is therefore still 101 at
  // the end, having moved only for column B.
  TQLXColumns temporary(nullptr, &catalog);
  temporary.SetOwner(&table);
  temporary.SetTemporary(true);
  TQLXColumn* scratch = AddColumn(temporary, {"T", DT_INTEGER});
  EXPECT_EQ(scratch->ID(), 1);
  scratch->SetNotNull(true);
  EXPECT_FALSE(catalog.Modified);
  EXPECT_EQ(catalog.NextID, 101);
}

// ---------------------------------------------------------------------------
// Database containers

TEST(DatabaseContainer, LockRangesPerKind) {
  // Shared and Exclusive use one range and Read and Write another, so the two kinds of each pair
  // meet on the same bytes. The transaction range ends exactly where the read and write range
  // begins: 16789505 + 4096 = 16793601. Changing a position or length must keep the ranges from
  // overlapping.
  TQLXDatabaseContainer database(nullptr);
  struct Case {
    TQLXConfigLockType kind;
    Int32 position;
    Int32 length;
  } cases[] = {
      {TQLXConfigLockType::None, 0, 0},
      {TQLXConfigLockType::Shared, 4096, 4096},
      {TQLXConfigLockType::Exclusive, 4096, 4096},
      {TQLXConfigLockType::Read, 16793601, 16777216},
      {TQLXConfigLockType::Write, 16793601, 16777216},
      {TQLXConfigLockType::Transaction, 16789505, 4096},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(database.GetLockPosition(c.kind), c.position) << static_cast<int>(c.kind);
    EXPECT_EQ(database.GetLockLength(c.kind), c.length) << static_cast<int>(c.kind);
  }
}

// The catalog pointer and the session-private mark belong to the running container and not to its
// stored definition. A copy must start without them, or it would refer to a catalog opened for
// another container.
TEST(DatabaseContainer, AssignCopiesStoredFieldsOnly) {
  TQLXDatabaseContainers databases(nullptr);
  std::unique_ptr<TQLXConfigObject> member = databases.NewMember();
  auto* source = static_cast<TQLXDatabaseContainer*>(member.get());
  source->SetName("Stock");
  source->SetInMemory(true);
  source->SetPath("/data/stock");
  source->SetEncryptedCatalog(true);
  source->SetDefaultCollation(0x100409);
  source->SetReserved(4096);
  FakeCatalog catalog;
  source->SetCatalog(&catalog);
  source->SetSessionPrivate(true);
  databases.Add(source);
  // The list owns the container once Add has returned, so the pointer gives it up here and the
  // checks go through the list.
  member.release();

  TQLXDatabaseContainer copy(nullptr);
  copy.Assign(*databases.GetItem(0));
  EXPECT_EQ(copy.GetName(), "Stock");
  EXPECT_TRUE(copy.InMemory());
  EXPECT_EQ(copy.Path(), "/data/stock");
  EXPECT_TRUE(copy.EncryptedCatalog());
  EXPECT_EQ(copy.DefaultCollation(), 0x100409);
  EXPECT_EQ(copy.Reserved(), 4096);
  EXPECT_EQ(copy.Catalog(), nullptr);
  EXPECT_FALSE(copy.SessionPrivate());
  EXPECT_EQ(databases.GetItem(0)->GetTypeName(), "database");
  EXPECT_EQ(ErrorOf([&] { databases.FindByName("Sales", true); }),
            (std::pair<Int32, std::string>{401, "The database Sales does not exist"}));
}

}  // namespace
}  // namespace qlx
