#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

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

// A list that only points to columns owned elsewhere (as a cursor's chosen
// columns do).
class MappedColumns : public TQLXColumns {
 public:
  MappedColumns() : TQLXColumns(nullptr, nullptr, false) {}
};

std::vector<Int32> OffsetsOf(const TQLXColumns& columns) {
  std::vector<Int32> offsets;
  for (Int32 i = 0; i < columns.Count(); ++i) offsets.push_back(columns.GetItem(i)->RowOffset());
  return offsets;
}

std::vector<std::string> NamesOf(TQLXSelectedColumns& list) {
  std::vector<std::string> names;
  for (Int32 i = 0; i < list.Count(); ++i) names.push_back(list.GetItem(i)->GetName());
  return names;
}

// ---------------------------------------------------------------------------
// Row layout

struct LayoutCase {
  const char* name;
  Int32 characterSet;
  std::vector<ColumnSpec> columns;
  std::vector<Int32> offsets;
  Int32 rowDataSize;
  std::vector<std::string> blobs;
};

const ColumnSpec kRowID{"__RowID", DT_INTEGER};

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
    columns.SetOwnCharacterSet(c.characterSet);
    for (const ColumnSpec& spec : c.columns) AddColumn(columns, spec);
    columns.Validate();
    EXPECT_EQ(OffsetsOf(columns), c.offsets) << c.name;
    EXPECT_EQ(columns.RowDataSize(), c.rowDataSize) << c.name;
    EXPECT_EQ(columns.HasBlobColumns(), !c.blobs.empty()) << c.name;
    EXPECT_EQ(NamesOf(columns.GetBlobColumns()), c.blobs) << c.name;
  }
}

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
  EXPECT_EQ(target.GetBlobColumns().GetItem(0), target.GetItem(1));  // its own member
  EXPECT_EQ(target.FindByName("photo", true), target.GetItem(1));
  EXPECT_EQ(target.FindByID(3, true), target.GetItem(2));

  TQLXColumns plain(nullptr, nullptr);
  AddColumn(plain, kRowID, 1);
  target.Assign(plain);
  EXPECT_FALSE(target.HasBlobColumns());
  EXPECT_EQ(target.RowDataSize(), 22);
}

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

  MappedColumns copy;
  copy.Assign(subset);
  EXPECT_EQ(copy.GetItem(0), b);
  EXPECT_EQ(b->RowOffset(), 27);
}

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
  auto source = std::make_unique<TQLXColumns>(nullptr, nullptr);
  TQLXColumn* a = AddColumn(*source, {"A", DT_INTEGER}, 1);
  TQLXColumn* b = AddColumn(*source, {"B", DT_INTEGER}, 2);
  TQLXColumn* d = AddColumn(*source, {"D", DT_INTEGER, ST_NONE, 0, true}, 4);
  TQLXColumn* c = AddColumn(*source, {"C", DT_INTEGER}, 3);
  c->SetGenerated(true);
  c->ReferencedColumns().Add(b);
  c->ReferencedColumns().Add(a);
  d->ReferencedColumns().Add(a);
  d->ReferencedColumns().Add(d);  // itself: never its own dependent
  source->Prepare();

  EXPECT_EQ(NamesOf(a->GetDependentColumns()), (std::vector<std::string>{"C", "D"}));  // by ID
  EXPECT_EQ(NamesOf(b->GetDependentColumns()), (std::vector<std::string>{"C"}));
  EXPECT_FALSE(c->HasDependentColumns());
  EXPECT_FALSE(d->HasDependentColumns());

  // A copy's links point at the copy's own columns, so it outlives the source.
  TQLXColumns copy(nullptr, nullptr);
  copy.Assign(*source);
  source.reset();
  TQLXColumn* copyA = copy.GetItem(0);
  ASSERT_EQ(copyA->GetDependentColumns().Count(), 2);
  EXPECT_EQ(copyA->GetDependentColumns().GetItem(0), copy.GetItem(3));
  EXPECT_EQ(copyA->GetDependentColumns().GetItem(1), copy.GetItem(2));
  EXPECT_EQ(copy.GetItem(3)->ReferencedColumns().GetItem(1), copy.GetItem(0));  // A
  copy.Prepare();
  EXPECT_EQ(NamesOf(copyA->GetDependentColumns()), (std::vector<std::string>{"C", "D"}));
}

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
  column->SetComputed(false);
  EXPECT_EQ(column->ComputedExpr(), nullptr);
  EXPECT_FALSE(column->HasReferencedColumns());
}

// ---------------------------------------------------------------------------
// Stream record

TQLXColumn* StreamedColumn(TQLXColumns& columns) {
  TQLXColumn* column = AddColumn(columns, {"Name", DT_CHAR, ST_NONE, 20}, 7);
  column->SetCollation(0x100409);
  column->SetNotNull(true);
  column->SetErrorCode(10001);
  column->SetErrorMessage("Bad");
  column->SetHasDefault(true);
  column->DefaultExpr()->SetText("'x'");
  return column;
}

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

  Bytes key = Bytes().S("Name").B(false).Append(type);
  key.B(false).B(false).I32(0);
  TQLXMemoryStream keyStream(CHARSET_ANSI);
  column->SaveToStream(keyStream, true);
  EXPECT_EQ(ImageOf(keyStream), key.data);

  TQLXColumns other(nullptr, nullptr);
  std::unique_ptr<TQLXConfigObject> member = other.NewMember();
  auto* loaded = static_cast<TQLXColumn*>(member.get());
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
  columns.SetOwnVersion(10000);
  std::unique_ptr<TQLXConfigObject> member = columns.NewMember();
  auto* column = static_cast<TQLXColumn*>(member.get());
  column->SetInPrimaryKey(true);
  column->SetErrorCode(9);
  column->LoadFromStream(stream);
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

// ---------------------------------------------------------------------------
// Catalog objects

TEST(CatalogObject, CatalogAnswersVersionModifiedAndIDs) {
  // Without a catalog: version 0, never modified.
  TQLXColumns loose(nullptr, nullptr);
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
