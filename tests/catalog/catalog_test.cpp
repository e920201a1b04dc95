// The catalog root: its two schemas, IDs and lock numbers, lock ranges,
// stream form with its version gate and hostile input, lookups, and a whole
// catalog saved and loaded again.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "configobj_test_support.h"
#include "qlxcatalog.h"
#include "qlxerrorcodes.h"
#include "qlxexpr.h"
#include "qlxexprdump.h"
#include "qlxparser.h"
#include "table_test_support.h"

namespace qlx {
namespace {

using table_test::CatalogTree;
using table_test::LoadBytes;
using table_test::SavedBytes;
using table_test::TableTree;
using testing::RaisedEngineError;

// Both schemas sit at fixed positions, Information at 0 and Default at 1, and the named accessors
// must return those same objects. The catalog has ID 1 and the schemas 3 and 4, so the counter
// starts at 4 and the next object ID handed out is 5, clear of these three.
TEST(Catalog, NewCatalogHoldsInformationThenDefault) {
  table_test::CompilingTestRoot root;
  TQLXCatalog catalog(&root);
  ASSERT_EQ(catalog.Schemas().Count(), 2);
  TQLXSchema* information = catalog.Schemas().GetItem(0);
  TQLXSchema* defaultSchema = catalog.Schemas().GetItem(1);
  EXPECT_EQ(information, catalog.InformationSchema());
  EXPECT_EQ(defaultSchema, catalog.DefaultSchema());
  EXPECT_EQ(information->Name(), "Information");
  EXPECT_EQ(information->Description(), "Information Schema");
  EXPECT_EQ(information->ID(), 3);
  EXPECT_TRUE(information->System());
  EXPECT_TRUE(information->BaseTables().System());
  EXPECT_EQ(defaultSchema->Name(), "Default");
  EXPECT_EQ(defaultSchema->ID(), 4);
  EXPECT_FALSE(defaultSchema->System());
  EXPECT_EQ(catalog.ID(), 1);
  EXPECT_EQ(catalog.LastObjectID(), 4);
  // A catalog neither loaded nor saved has version 0 and counts as modified. Saving or loading
  // clears the modified mark, as the save test below checks on both sides.
  EXPECT_EQ(catalog.GetVersion(), 0);
  EXPECT_TRUE(catalog.GetModified());
  // Both helpers must pick the Default schema, not the Information schema at index 0, and return
  // the object itself so that a pointer comparison holds.
  EXPECT_EQ(DefaultSchemaTables(&catalog), defaultSchema);
  EXPECT_EQ(DefaultSchemaRoutines(&catalog), defaultSchema);
}

TEST(Catalog, LocksTheCatalogRangeOfTheDatabaseLockFile) {
  table_test::CompilingTestRoot root;
  TQLXCatalog catalog(&root);
  struct Case {
    TQLXConfigLockType kind;
    Int32 position;
    Int32 length;
  };
  // Read and write locks cover 4096 bytes from 8193, that is 8193 to 12288. The transaction lock
  // is the single byte 8192 just before them, so the two ranges never overlap and one can be held
  // without blocking the other. Shared and exclusive locks have no range in a catalog and answer 0
  // for both values.
  const Case cases[] = {{TQLXConfigLockType::Read, 8193, 4096},
                        {TQLXConfigLockType::Write, 8193, 4096},
                        {TQLXConfigLockType::Transaction, 8192, 1},
                        {TQLXConfigLockType::Shared, 0, 0},
                        {TQLXConfigLockType::Exclusive, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    EXPECT_EQ(catalog.GetLockPosition(c.kind), c.position);
    EXPECT_EQ(catalog.GetLockLength(c.kind), c.length);
  }
}

// The System schema is never written, and reloading keeps it in place.
TEST(Catalog, SavingWritesOnlyTheDefaultSchema) {
  // One table makes the Default schema differ from that of a new catalog, so the loaded copy below
  // can't pass by simply keeping what its constructor built.
  CatalogTree tree;
  tree.AddTable("T");
  const TQLXBytes image = SavedBytes(tree.catalog);
  EXPECT_FALSE(tree.catalog.GetModified());
  // The header is read by hand to pin the stream layout independently of LoadFromStream. Writing
  // leaves the position behind the last byte, so the stream has to be rewound before the first
  // read.
  TQLXMemoryStream stream(CHARSET_ANSI);
  stream.WriteFromBytes(image, 0, static_cast<Int32>(image.size()));
  stream.SetPosition(0);
  // The header is a 64-bit version, a 32-bit last object ID and a 32-bit schema count, in that
  // order. The catalog holds two schemas but the count is 1, because the Information schema is
  // left out.
  EXPECT_EQ(stream.ReadInt64(), ENGINE_METADATA_VERSION);
  EXPECT_EQ(stream.ReadInteger(), tree.catalog.LastObjectID());
  EXPECT_EQ(stream.ReadInteger(), 1);  // schemas written

  table_test::CompilingTestRoot root;
  TQLXCatalog loaded(&root);
  // The pointer is taken before the load, so the comparisons after it show that the same
  // Information object survives, not an equal one built anew.
  TQLXSchema* information = loaded.InformationSchema();
  ASSERT_TRUE(LoadBytes(loaded, image, image.size()));
  EXPECT_FALSE(loaded.GetModified());
  EXPECT_EQ(loaded.InformationSchema(), information);
  EXPECT_EQ(loaded.Schemas().GetItem(0), information);
  // A failed load can leave the Default schema null, as the test of incomplete streams shows, so
  // this must stop the test before the next line dereferences it.
  ASSERT_NE(loaded.DefaultSchema(), nullptr);
  EXPECT_EQ(loaded.DefaultSchema()->BaseTables().Count(), 1);
  EXPECT_TRUE(loaded.IsEqual(tree.catalog, true));
}

TEST(Catalog, RefusesAStreamOfANewerEngine) {
  CatalogTree tree;
  // The engine's own version is the highest one accepted and the next number the lowest one
  // refused, so the two passes pin both sides of the gate.
  for (Int64 version : {ENGINE_METADATA_VERSION, ENGINE_METADATA_VERSION + 1}) {
    SCOPED_TRACE(version);
    // The version set here is the one the saved image carries, which is how a stream of a newer
    // engine is made without one.
    tree.catalog.SetVersion(version);
    const TQLXBytes image = SavedBytes(tree.catalog);
    table_test::CompilingTestRoot root;
    TQLXCatalog loaded(&root);
    if (version <= ENGINE_METADATA_VERSION) {
      EXPECT_TRUE(LoadBytes(loaded, image, image.size()));
      continue;
    }
    // The lambda drops the result of LoadBytes because a refused version is reported by an
    // exception, not by a false return.
    const EQLXException error =
        RaisedEngineError([&] { LoadBytes(loaded, image, image.size()); });
    EXPECT_EQ(error.ErrorCode(), ecMetadata);
    EXPECT_NE(error.ErrorMsg().find("catalog"), std::string::npos) << error.ErrorMsg();
    EXPECT_NE(error.ErrorMsg().find("newer version of the engine"), std::string::npos);
    EXPECT_EQ(loaded.GetVersion(), version);  // kept as read
    // The refusal comes before any schema is replaced: the Default schema the constructor made is
    // still there and still empty, though the version has already been overwritten.
    EXPECT_EQ(loaded.DefaultSchema()->BaseTables().Count(), 0);
  }
}

// A cut stream is an engine error or a shorter catalog, never a crash; a cut
// inside the catalog's own fields is corrupt, and so is a stream without a
// Default schema.
TEST(Catalog, CutOrIncompleteStreamsAreEngineErrors) {
  // The description and the procedure add texts and a second kind of list to the image, so the
  // cuts below fall inside more sorts of record than a bare table would offer.
  CatalogTree tree;
  TQLXBaseTable* table = tree.AddTable("T", {{"A", DT_INTEGER}});
  table->SetDescription("described");
  tree.AddRoutine(tree.Schema().Procedures(), "P", "PROCEDURE \"P\" () BEGIN END");
  const TQLXBytes image = SavedBytes(tree.catalog);
  // Every cut is refused: most by the record that finds too few bytes for a
  // text or a list, the rest (fields that read as 0 past the end) at the end.
  for (size_t count = 0; count < image.size(); ++count) {
    // Each cut gets its own root and catalog, because a failed load may leave a catalog half
    // filled and that state must not reach the next length.
    table_test::CompilingTestRoot root;
    TQLXCatalog loaded(&root);
    // Only the first count bytes are offered, from none at all up to one byte short of the whole
    // image. RaisedEngineError supplies the exception, and either file error code is accepted
    // since the code depends on where the cut falls.
    const Int32 code = RaisedEngineError([&] { LoadBytes(loaded, image, count); }).ErrorCode();
    EXPECT_TRUE(code == ecFileCorrupt || code == ecFile) << count << ": " << code;
  }

  TQLXMemoryStream stream(CHARSET_ANSI);
  // A complete header with a valid version, last object ID 4 and a schema count of 0. Nothing is
  // cut off here, so the error can come only from the missing Default schema.
  stream.WriteInt64(ENGINE_METADATA_VERSION);
  stream.WriteInteger(4);
  stream.WriteInteger(0);  // no schemas
  const TQLXBytes noDefault(stream.Memory(), stream.Memory() + stream.Size());
  table_test::CompilingTestRoot root;
  TQLXCatalog loaded(&root);
  EXPECT_EQ(RaisedEngineError([&] { LoadBytes(loaded, noDefault, noDefault.size()); }).ErrorCode(),
            ecFileCorrupt);
  // Unlike the version gate, this failure comes after the old Default schema was dropped, so the
  // accessor answers null. Code that goes on using a catalog after a failed load has to allow for
  // that.
  EXPECT_EQ(loaded.DefaultSchema(), nullptr);
  // With no Default schema there are no numbers in use, and the search must answer 1 instead of
  // following the null pointer.
  EXPECT_EQ(loaded.NextTableNumber(), 1);
}

// Object IDs never wrap back into the IDs already handed out.
TEST(Catalog, TheLastObjectIDIsNeverFollowedByAWrappedOne) {
  CatalogTree tree;
  TQLXMemoryStream stream(CHARSET_ANSI);
  tree.catalog.SaveToStream(stream, false);
  // The last object ID follows the 64-bit version, so it starts at byte 8. Overwriting it in a
  // saved image brings the counter close to its limit without creating two thousand million
  // objects.
  stream.SetPosition(sizeof(Int64));
  stream.WriteInteger(MAX_OBJECT_ID - 1);
  stream.SetPosition(0);
  tree.catalog.LoadFromStream(stream);
  // The counter was loaded as 2147483646, so one ID is left. This call hands out 2147483647 and
  // the next one must fail.
  EXPECT_EQ(tree.catalog.NextObjectID(), MAX_OBJECT_ID);
  const EQLXException error = RaisedEngineError([&] { tree.catalog.NextObjectID(); });
  EXPECT_EQ(error.ErrorCode(), ecMaximumReached);
  EXPECT_EQ(error.ErrorMsg(),
            "The maximum number of object IDs in the catalog  has been reached (2147483647)");
  // The failed call must leave the counter at the maximum. Had it been raised before the check, it
  // would have overflowed and later calls could hand out IDs in use.
  EXPECT_EQ(tree.catalog.LastObjectID(), MAX_OBJECT_ID);
  // Adding a table draws an ID, so it fails the same way, and the count below shows that no table
  // without a valid ID stays in the list.
  EXPECT_EQ(RaisedEngineError([&] { tree.AddTable("T"); }).ErrorCode(), ecMaximumReached);
  EXPECT_EQ(tree.Schema().BaseTables().Count(), 0);
}

TEST(Catalog, LockNumbersAreTheSmallestFreeOnes) {
  CatalogTree tree;
  EXPECT_EQ(tree.catalog.NextTableNumber(), 1);
  EXPECT_EQ(tree.catalog.NextRoutineNumber(), 1);
  // The three tables take lock numbers 1, 2 and 3 as they are added. Moving C from 3 to 4 then
  // opens a gap, which must be filled before any number past the highest is used.
  for (const char* name : {"A", "B", "C"}) tree.AddTable(name, {{"Name", DT_INTEGER}});
  static_cast<TQLXBaseTable*>(tree.Schema().BaseTables().FindByName("C", true))->SetLockNumber(4);
  EXPECT_EQ(tree.catalog.NextTableNumber(), 3);  // 1, 2 and 4 held
  tree.AddView("V", "SELECT Name FROM A");
  // Tables and views draw from one set of numbers: the view fills the gap at 3, so 1 to 4 are held
  // and the next is 5.
  EXPECT_EQ(tree.Schema().Views().GetItem(0)->LockNumber(), 3);
  EXPECT_EQ(tree.catalog.NextTableNumber(), 5);

  // Functions and procedures share a second set, separate from the tables' numbers: F gets 1 and P
  // gets 2. Once F moves to 7, the numbers 2 and 7 are held and 1 is free again.
  tree.AddRoutine(tree.Schema().Functions(), "F", "FUNCTION \"F\" () RETURNS INTEGER BEGIN END");
  tree.AddRoutine(tree.Schema().Procedures(), "P", "PROCEDURE \"P\" () BEGIN END");
  EXPECT_EQ(tree.catalog.NextRoutineNumber(), 3);
  tree.Schema().Functions().GetItem(0)->SetLockNumber(7);
  EXPECT_EQ(tree.catalog.NextRoutineNumber(), 1);
}

// Each member is read once however the numbers lie: n members in falling
// order, the worst case of a rescan from the start, take n reads.
TEST(Catalog, FindingAFreeLockNumberReadsEachMemberOnce) {
  for (Int32 n : {1000, 4000}) {
    Int64 reads = 0;
    // The members read n, n-1, down to 1, so all of 1 to n are taken and the answer is n + 1. A
    // search that started over for each candidate would need on the order of n squared reads,
    // which the counter would show.
    const Int32 free = SmallestUnusedNumber(n, [&](Int32 i) {
      ++reads;
      return n - i;
    });
    EXPECT_EQ(free, n + 1);
    EXPECT_EQ(reads, n);
  }
  EXPECT_EQ(SmallestUnusedNumber(3, [](Int32 i) { return std::vector<Int32>{1, 2, 4}[i]; }), 3);
  // Among n members the answer is at most n + 1, so a number outside that range can't affect it.
  // Here -5 and 9999 must be passed over without being used as an index.
  EXPECT_EQ(SmallestUnusedNumber(2, [](Int32 i) { return i == 0 ? -5 : 9999; }), 1);
}

TEST(Catalog, TemporaryTablesAreFoundBeforeStoredOnes) {
  CatalogTree tree;
  TQLXBaseTable* stored = tree.AddTable("T");
  // The smart pointer keeps the table until Add has returned, and is then released because the
  // list owns the member. Releasing it earlier would leak the table if Add failed.
  std::unique_ptr<TQLXConfigObject> member = tree.Schema().TemporaryTables().NewMember();
  auto* temporary = static_cast<TQLXBaseTable*>(member.get());
  temporary->SetName("T");
  temporary->SetWorkCopy(true);  // a rebuild's copy takes the stored table's name
  temporary->AddRowIDColumn();
  tree.Schema().TemporaryTables().Add(temporary);
  member.release();

  TQLXSchema& schema = tree.Schema();
  // With the first flag true the temporary table hides the stored one of the same name; with false
  // only the stored one is considered. The lower-case t shows that names match without regard to
  // case.
  EXPECT_EQ(tree.catalog.FindTableOrView(schema, "t", true, true, nullptr), temporary);
  EXPECT_EQ(tree.catalog.FindTableOrView(schema, "t", false, true, nullptr), stored);
  EXPECT_EQ(tree.catalog.FindBaseTable(schema, "T", true, true, nullptr), temporary);
  EXPECT_EQ(tree.catalog.FindBaseTable(schema, "T", false, true, nullptr), stored);
}

// A user who may not see a table finds nothing, with or without mustExist.
TEST(Catalog, LookupsHideTablesTheUserMayNotSee) {
  CatalogTree tree;
  TQLXBaseTable* secret = tree.AddTable("Secret", {{"A", DT_INTEGER}});
  tree.AddView("V", "SELECT A FROM Secret");
  // Guest is granted nothing and Friend gets SELECT on the table, so the same lookup can be
  // compared for both. A null user, as used further down, skips the privilege check.
  TQLXUser* user = tree.root.AddUser("Guest");
  TQLXUser* friendUser = tree.root.AddUser("Friend");
  secret->Grant(tree.root.SystemUser(), friendUser, pkSelect);
  TQLXSchema& schema = tree.Schema();
  EXPECT_EQ(tree.catalog.FindTableOrView(schema, "Secret", false, false, user), nullptr);
  EXPECT_EQ(tree.catalog.FindBaseTable(schema, "Secret", false, false, user), nullptr);
  const EQLXException error = RaisedEngineError(
      [&] { tree.catalog.FindTableOrView(schema, "Secret", false, true, user); });
  EXPECT_EQ(error.ErrorCode(), ecDoesNotExist);
  EXPECT_EQ(error.ErrorMsg(), "The table or view Secret does not exist in the schema Default");
  // V exists but is a view, so the base table lookup reports it as a missing table, while the
  // lookup of tables and views finds it.
  EXPECT_EQ(RaisedEngineError([&] { tree.catalog.FindBaseTable(schema, "V", false, true, nullptr); })
                .ErrorMsg(),
            "The table V does not exist in the schema Default");
  EXPECT_NE(tree.catalog.FindTableOrView(schema, "V", false, true, nullptr), nullptr);
  EXPECT_EQ(tree.catalog.FindTableOrView(schema, "Secret", false, true, friendUser), secret);
}

TEST(Catalog, FindsTheSchemaOfAQualifiedName) {
  CatalogTree tree;
  TQLXExprToken node;
  // A token without a qualifier resolves to the Default schema. A qualifier is matched without
  // regard to case, so information finds the Information schema.
  EXPECT_EQ(tree.catalog.FindSchemaOfToken(node, true), tree.catalog.DefaultSchema());
  node.Qualifier = "information";
  EXPECT_EQ(tree.catalog.FindSchemaOfToken(node, true), tree.catalog.InformationSchema());
  node.Qualifier = "Other";
  EXPECT_EQ(tree.catalog.FindSchemaOfToken(node, false), nullptr);
  EXPECT_EQ(RaisedEngineError([&] { tree.catalog.FindSchemaOfToken(node, true); }).ErrorCode(),
            ecDoesNotExist);
}

TEST(Catalog, PublishedUpdatesTableLayout) {
  CatalogTree tree;
  std::unique_ptr<TQLXBaseTable> table(
      static_cast<TQLXBaseTable*>(tree.Schema().BaseTables().NewMember().release()));
  // The block size is taken before the build so that the last check can show that building the
  // layout leaves the table's own setting alone.
  const Int32 blobBlockSize = table->BlobBlockSize();
  // The table comes from NewMember but is never added to the list, so the smart pointer still owns
  // it and frees it at the end of the test.
  tree.catalog.BuildPublishedUpdatesTable(*table);
  const std::vector<std::string> columns = {"__RowID",  "TableName", "UpdateType",
                                            "UpdateTimeStamp", "Manifest", "KeyData",
                                            "RowData"};
  ASSERT_EQ(table->Columns().Count(), static_cast<Int32>(columns.size()));
  for (size_t i = 0; i < columns.size(); ++i)
    EXPECT_EQ(table->Columns().GetItem(static_cast<Int32>(i))->Name(), columns[i]);
  EXPECT_EQ(table->Columns().GetItem(3)->DataType(), DT_TIMESTAMP);
  EXPECT_EQ(table->Constraints().Count(), 1);  // the hidden primary key
  ASSERT_EQ(table->Indexes().Count(), 4);
  EXPECT_EQ(table->Indexes().GetItem(0)->Name(), "__PrimaryKey");
  EXPECT_EQ(table->Indexes().GetItem(3)->Name(), "UpdateTimeStamp");
  EXPECT_EQ(table->BlobBlockSize(), blobBlockSize);
}

// The stored lists of two schemas hold equal objects in the same order.
void ExpectEqualObjects(TQLXSchema& a, TQLXSchema& b) {
  for (const auto& [x, y] : std::vector<std::pair<TQLXConfigObjects*, TQLXConfigObjects*>>{
           {&a.BaseTables(), &b.BaseTables()}, {&a.Views(), &b.Views()},
           {&a.Procedures(), &b.Procedures()}, {&a.Functions(), &b.Functions()}}) {
    // Equal counts are required first, so that GetItem stays in range on both lists. A fatal
    // failure here returns from this helper only; the calling test goes on.
    ASSERT_EQ(x->Count(), y->Count()) << x->GetTypeName();
    for (Int32 i = 0; i < x->Count(); ++i)
      EXPECT_TRUE(y->GetItem(i)->IsEqual(*x->GetItem(i), true)) << x->GetItem(i)->Name();
  }
}

// A catalog with tables (columns, keys, indexes, triggers), views and
// routines reads back equal object by object.
TEST(Catalog, ASavedCatalogLoadsBackEqual) {
  CatalogTree tree;
  TQLXBaseTable* customers =
      tree.AddTable("Customers", {{"Name", DT_CHAR, ST_NONE, 30}, {"Credit", DT_DECIMAL, 0, 0, 2}});
  table_test::TableTree::AddIndex(*customers, "ByName", {"Name"});
  TQLXBaseTable* orders = tree.AddTable("Orders", {{"Customer", DT_INTEGER}});
  std::unique_ptr<TQLXTrigger> trigger(
      static_cast<TQLXTrigger*>(orders->Triggers().NewMember().release()));
  trigger->SetName("Audit");
  trigger->SetActionTime(TRIGGER_TIME_AFTER);
  trigger->SetActionType(TRIGGER_TYPE_INSERT);
  trigger->SetBodyText("TRIGGER \"Audit\" AFTER INSERT ON \"Orders\" BEGIN END");
  // Place puts the finished trigger into the table's list, which owns it from then on, hence the
  // release straight after.
  orders->Triggers().Place(trigger.get());
  trigger.release();
  tree.AddView("Rich", "SELECT Name, Credit FROM Customers WHERE Credit > 100");
  tree.AddRoutine(tree.Schema().Functions(), "One",
                  "FUNCTION \"One\" () RETURNS INTEGER BEGIN RETURN 1; END");
  tree.AddRoutine(tree.Schema().Procedures(), "Nothing", "PROCEDURE \"Nothing\" () BEGIN END");
  const TQLXBytes image = SavedBytes(tree.catalog);

  table_test::CompilingTestRoot root;
  TQLXCatalog loaded(&root);
  ASSERT_TRUE(LoadBytes(loaded, image, image.size()));
  EXPECT_EQ(loaded.GetVersion(), ENGINE_METADATA_VERSION);
  EXPECT_EQ(loaded.LastObjectID(), tree.catalog.LastObjectID());
  TQLXSchema& a = tree.Schema();
  TQLXSchema& b = *loaded.DefaultSchema();
  ExpectEqualObjects(a, b);
  // Tables load back in the order they were added, so index 1 is Orders, the one with the trigger.
  // The combined lists then hold 2 tables and 1 view, and 1 function and 1 procedure.
  EXPECT_EQ(b.BaseTables().GetItem(1)->Triggers().Count(), 1);
  EXPECT_EQ(b.TablesAndViews().Count(), 3);
  EXPECT_EQ(b.Routines().Count(), 2);
  EXPECT_TRUE(loaded.IsEqual(tree.catalog, true));
  // Equal bytes are a stricter check than IsEqual: they also catch a field that is saved and
  // loaded but left out of the comparison.
  EXPECT_EQ(SavedBytes(loaded), image);
}

// A catalog the size of a small application: 50 tables with keys, indexes,
// CHECK and foreign keys, triggers on some, views over them, procedures and
// functions.
class ApplicationCatalog : public CatalogTree {
 public:
  ApplicationCatalog() {
    for (Int32 i = 0; i < 50; ++i) {
      const std::string name = "T" + std::to_string(i);
      std::unique_ptr<TQLXBaseTable> table(
          static_cast<TQLXBaseTable*>(Schema().BaseTables().NewMember().release()));
      table->SetName(name);
      table->AddRowIDColumn();
      for (const table_test::ColumnDef& column :
           {table_test::ColumnDef{"Id", DT_INTEGER}, {"Name", DT_CHAR, ST_NONE, 20},
            {"Amount", DT_DECIMAL, ST_NONE, 0, 2}, {"Parent", DT_INTEGER}})
        TableTree::AddColumn(*table, column);
      TableTree::AddKey(*table, CONSTRAINT_TYPE_PRIMARY_KEY, "Key" + name, {"Id"});
      TableTree::AddIndex(*table, "ByName", {"Name"});
      TableTree::AddCheck(*table, "Positive", "\"Amount\" >= 0");
      // Every third table from T1 on refers to the one built just before it: T1 to T0, T4 to T3.
      // Index 0 gives remainder 0, so tables is never empty when its last element is used.
      if (i % 3 == 1)
        TableTree::AddForeignKey(*table, "Up", {"Parent"}, *tables.back(), {"Id"});
      // The number has to be drawn after the previous table joined the list, or that table's
      // number would not yet count as taken. T0 gets 1, T1 gets 2 and so on.
      table->SetLockNumber(catalog.NextTableNumber());
      Schema().BaseTables().Add(table.get());
      tables.push_back(table.release());
      tables.back()->UpdateStructureChecksum();
      // T0, T10, T20, T30 and T40 get a trigger, five in all, which the script count in the last
      // test relies on.
      if (i % 10 == 0) AddTrigger(*tables.back());
    }
    // V0 to V9 read T0, T5 and so on up to T45, and Pairs adds a join, which makes 11 views.
    for (Int32 i = 0; i < 10; ++i)
      AddView("V" + std::to_string(i),
              "SELECT Name, Amount FROM T" + std::to_string(i * 5) + " WHERE Amount > 0");
    AddView("Pairs", "SELECT T1.Name, T2.Amount FROM T1 INNER JOIN T2 ON T1.Id = T2.Parent");
    // Each procedure calls the function of its own number, which is added just before it, so the
    // stored routines depend on one another.
    for (Int32 i = 0; i < 5; ++i) {
      const std::string n = std::to_string(i);
      AddRoutine(Schema().Functions(),
                 "CREATE FUNCTION \"F" + n + "\" (IN a INTEGER) RETURNS INTEGER\r\nBEGIN\r\n"
                 "  RETURN a + " + n + ";\r\nEND\r\nDESCRIPTION 'adds " + n + "'");
      AddRoutine(Schema().Procedures(),
                 "CREATE PROCEDURE \"P" + n + "\" (INOUT a INTEGER, IN s VARCHAR(10))\r\n"
                 "BEGIN\r\n  SET a = F" + n + "(a);\r\nEND");
    }
  }

  // Borrowed pointers in creation order, so that index i is table Ti. The schema's list owns the
  // tables.
  std::vector<TQLXBaseTable*> tables;

 private:
  static void AddTrigger(TQLXBaseTable& table) {
    std::unique_ptr<TQLXTrigger> trigger(
        static_cast<TQLXTrigger*>(table.Triggers().NewMember().release()));
    trigger->SetName("Audit");
    trigger->SetActionTime(TRIGGER_TIME_BEFORE);
    trigger->SetActionType(TRIGGER_TYPE_UPDATE);
    trigger->SetConditionText("NewRow.Amount <> OldRow.Amount");
    trigger->SetBodyText("TRIGGER \"Audit\"\r\nBEGIN\r\n  SET NewRow.Name = OldRow.Name;\r\nEND");
    table.Triggers().Place(trigger.get());
    trigger.release();
  }
};

// The CREATE texts of a schema's stored objects: tables (with foreign keys),
// their plain indexes and triggers, views and routines.
std::vector<std::string> CreateTexts(TQLXSchema& schema) {
  std::vector<std::string> texts;
  for (Int32 i = 0; i < schema.BaseTables().Count(); ++i) {
    const auto& table = static_cast<const TQLXBaseTable&>(*schema.BaseTables().GetItem(i));
    texts.push_back(table.GetCreateSQL(CONSTRAINT_SQL_INCLUDE_FOREIGN_KEYS));
    // A key's own index has another type and is skipped, since the key is already part of the
    // table's CREATE text. That leaves ByName as the one index scripted for each application
    // table.
    for (Int32 j = 0; j < table.Indexes().Count(); ++j)
      if (table.Indexes().GetItem(j)->IndexType() == INDEX_TYPE_INDEX)
        texts.push_back(table.Indexes().GetItem(j)->GetCreateSQL(0));
    for (Int32 j = 0; j < table.Triggers().Count(); ++j)
      texts.push_back(table.Triggers().GetItem(j)->GetCreateSQL(0));
  }
  for (TQLXConfigObjects* list : std::initializer_list<TQLXConfigObjects*>{
           &schema.Views(), &schema.Functions(), &schema.Procedures()})
    for (Int32 i = 0; i < list->Count(); ++i) texts.push_back(list->GetItem(i)->GetCreateSQL(0));
  return texts;
}

// Saved and loaded, every object compares equal, the loaded catalog saves
// the same bytes, its stored SQL binds, and every CREATE text it scripts is
// one statement the parser accepts.
TEST(Catalog, AnApplicationCatalogRoundTripsAndScriptsParsableText) {
  ApplicationCatalog tree;
  const TQLXBytes image = SavedBytes(tree.catalog);

  table_test::CompilingTestRoot root;
  TQLXCatalog loaded(&root);
  ASSERT_TRUE(LoadBytes(loaded, image, image.size()));
  TQLXSchema& a = tree.Schema();
  TQLXSchema& b = *loaded.DefaultSchema();
  ASSERT_EQ(b.BaseTables().Count(), 50);
  ExpectEqualObjects(a, b);
  EXPECT_EQ(b.BaseTables().GetItem(10)->Triggers().Count(), 1);
  // T4 has its primary key, its CHECK and, as 4 leaves remainder 1 when divided by 3, a foreign
  // key to T3.
  EXPECT_EQ(static_cast<TQLXBaseTable*>(b.BaseTables().GetItem(4))->Constraints().Count(), 3);
  EXPECT_TRUE(loaded.IsEqual(tree.catalog, true));
  EXPECT_NO_THROW(loaded.Validate());
  // Preparing a list compiles the SQL its members store. Saving again afterwards must still give
  // the first image, so binding may not alter anything that is stored.
  for (TQLXConfigObjects* list : std::initializer_list<TQLXConfigObjects*>{
           &b.BaseTables(), &b.Views(), &b.Functions(), &b.Procedures()})
    EXPECT_NO_THROW(list->Prepare()) << list->GetTypeName();
  EXPECT_EQ(SavedBytes(loaded), image);

  const std::vector<std::string> texts = CreateTexts(b);
  EXPECT_EQ(texts, CreateTexts(a));
  // 50 tables with one plain index each give 100 texts, and 5 triggers, 11 views and 10 routines
  // bring the total to 126.
  EXPECT_EQ(texts.size(), 50u * 2 + 5 + 11 + 10);
  TQLXExprParser parser;
  for (const std::string& text : texts) {
    // Each text gets a fresh expression over the shared parser. Parse checks the grammar alone, so
    // the objects a text names need not be bound here.
    TQLXEntryExpr expr(parser, TQLXParseEntry::Statement, TQLXParseFlags(0x4000E44), "statement");
    expr.SetText(text);
    EXPECT_NO_THROW(expr.Parse()) << text;
  }
}

}  // namespace
}  // namespace qlx
