// Schema objects and virtual tables: the object's own version and the
// record's version gates, lock ranges in the database lock file, the walks
// through the Default schema's tables and views, the selection of a table's
// parts, and the system tables built from descriptors.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "configobj_test_support.h"
#include "qlxerrorcodes.h"
#include "qlxlockfile.h"
#include "qlxtable.h"
#include "table_test_support.h"

namespace qlx {
namespace {

using table_test::TableTree;
using testing::RaisedEngineError;

// A bare table or view of the schema's base-table list, not added.
std::unique_ptr<TQLXVirtualTable> NewVirtualTable(TableTree& tree, const std::string& name) {
  // The owner is set by hand because the object never joins the list; it knows its place in the
  // tree while the caller alone owns it.
  auto table = std::make_unique<TQLXVirtualTable>(&tree.root, &tree.catalog);
  table->SetOwner(&tree.schema.BaseTables());
  table->SetName(name);
  return table;
}

// Passing false asks for the full form, with triggers and lock number where the catalog's version
// has them; true would give the key-only form.
TQLXBytes Saved(const TQLXConfigObject& obj) {
  TQLXMemoryStream stream(CHARSET_ANSI);
  obj.SaveToStream(stream, false);
  return configobj_test::Bytes(stream);
}

// Loads image into obj; answers whether every byte was read.
bool LoadAll(TQLXConfigObject& obj, const TQLXBytes& image) {
  TQLXMemoryStream stream(CHARSET_ANSI);
  stream.WriteFromBytes(image, 0, static_cast<Int32>(image.size()));
  // Writing leaves the position at the end, so without the rewind the load would find nothing to
  // read.
  stream.SetPosition(0);
  obj.LoadFromStream(stream);
  // A load that stops early raises no error by itself. Comparing position and size exposes a
  // reader and a writer that disagree about which fields a version has.
  return stream.Position() == stream.Size();
}

// A catalog at 20300 does not store the object's version, so the loaded object keeps the default
// 10000; from 20400 on, the 25000 survives.
TEST(SchemaObject, VersionIsStoredFromVersion204On) {
  for (const auto& [catalogVersion, kept] :
       std::vector<std::pair<Int64, Int64>>{{20300, 10000}, {20400, 25000}, {20500, 25000}}) {
    TableTree tree;
    // The catalog's version steers both directions: the same value decides what is written and
    // what the load expects to find.
    tree.catalog.version = catalogVersion;
    std::unique_ptr<TQLXVirtualTable> view = NewVirtualTable(tree, "V");
    EXPECT_EQ(view->Version(), 10000);
    view->SetVersion(25000);
    // The lock number is stored after the version, so it comes back as 9 only if the load skipped
    // or read the version exactly as it was saved.
    view->SetLockNumber(9);
    std::unique_ptr<TQLXVirtualTable> loaded = NewVirtualTable(tree, "");
    EXPECT_TRUE(LoadAll(*loaded, Saved(*view))) << catalogVersion;
    EXPECT_EQ(loaded->Version(), kept) << catalogVersion;
    EXPECT_EQ(loaded->LockNumber(), 9);
  }
}

TEST(SchemaObject, TriggersAreStoredAboveVersion102) {
  TableTree tree;
  tree.catalog.version = 10200;
  std::unique_ptr<TQLXVirtualTable> view = NewVirtualTable(tree, "V");
  const size_t without = Saved(*view).size();
  tree.catalog.version = 10201;
  const TQLXBytes with = Saved(*view);
  // The four extra bytes are the trigger count, an Int32 that is zero here. At 10200 it is absent,
  // at 10201 present.
  EXPECT_EQ(with.size(), without + 4);
  std::unique_ptr<TQLXVirtualTable> loaded = NewVirtualTable(tree, "");
  EXPECT_TRUE(LoadAll(*loaded, with));

  // Triggers cannot be read yet: a stream that holds some is refused.
  TQLXBytes withTrigger = with;
  // The last four bytes hold the lock number and the four before them the count, so size - 8 is
  // the count's first byte, and setting it makes the count nonzero.
  withTrigger[withTrigger.size() - 8] = 1;  // the trigger count before the lock number
  EQLXException error = RaisedEngineError([&] { LoadAll(*loaded, withTrigger); });
  EXPECT_EQ(error.ErrorCode(), ecFileCorrupt);
}

TEST(SchemaObject, KeyOnlyFormHasNoTriggersOrLockNumber) {
  TableTree tree;
  std::unique_ptr<TQLXVirtualTable> view = NewVirtualTable(tree, "V");
  // Set to something other than the default, so that a lock number slipping into the key-only form
  // would show in the comparison.
  view->SetLockNumber(9);
  TQLXMemoryStream stream(CHARSET_ANSI);
  view->SaveToStream(stream, true);
  // Name, Hidden, Version, then the columns' and indexes' counts.
  TQLXMemoryStream expected(CHARSET_ANSI);
  expected.WriteString("V");
  expected.WriteBoolean(false);
  expected.WriteInt64(10000);
  expected.WriteInteger(0);
  expected.WriteInteger(0);
  EXPECT_EQ(configobj_test::Bytes(stream), configobj_test::Bytes(expected));
}

// Shared and Exclusive use one range and Read and Write another, each 4096 bytes per table, while
// Transaction takes a single byte. The three areas adjoin without overlap: the Shared range of
// table 4096 starts at 16785409 and ends just before 16789505, the Transaction byte of table 1;
// the last such byte is 16793600, and the Write range of table 1 starts at 16793601.
TEST(SchemaObject, LockRangesInTheDatabaseLockFile) {
  using Kind = TQLXConfigLockType;
  TableTree tree;
  std::unique_ptr<TQLXVirtualTable> table = NewVirtualTable(tree, "T");
  struct Range {
    Kind kind;
    Int32 position, length;
  };
  table->SetLockNumber(1);
  // Worked for lock number 1: Shared is 4096 + 8193 = 12289, Write is 4096 + 16789505 = 16793601
  // and Transaction is 1 + 16789504 = 16789505. None has no range at all.
  for (const Range& r : {Range{Kind::Shared, 12289, 4096}, Range{Kind::Exclusive, 12289, 4096},
                         Range{Kind::Read, 16793601, 4096}, Range{Kind::Write, 16793601, 4096},
                         Range{Kind::Transaction, 16789505, 1}, Range{Kind::None, 0, 0}}) {
    EXPECT_EQ(table->GetLockPosition(r.kind), r.position);
    EXPECT_EQ(table->GetLockLength(r.kind), r.length);
  }
  for (Int32 n : {1, 2, 100, 4096}) {
    table->SetLockNumber(n);
    EXPECT_EQ(table->GetLockPosition(Kind::Shared), 4096 * n + 8193);
    EXPECT_EQ(table->GetLockPosition(Kind::Write), 4096 * n + 16789505);
    EXPECT_EQ(table->GetLockPosition(Kind::Transaction), n + 16789504);
    for (Kind kind : {Kind::Shared, Kind::Exclusive, Kind::Read, Kind::Write, Kind::Transaction}) {
      const TQLXLockSpan span{table->GetLockPosition(kind), table->GetLockLength(kind)};
      // TableLockSpan works from the bare number, without an object, and has to agree with the
      // table's own answer for each kind.
      EXPECT_EQ(span, TableLockSpan(n, kind));
    }
  }
  // No lock number yet (0 would name the catalog's range), or one past the
  // last: no range.
  for (Int32 n : {0, -1, 4097}) {
    table->SetLockNumber(n);
    EXPECT_EQ(table->GetLockLength(Kind::Shared), 0);
    EXPECT_EQ(table->GetLockLength(Kind::Transaction), 0);
  }
}

// A view of the Default schema that refers to a table by name.
class TestView : public TQLXVirtualTable {
 public:
  TestView(TQLXConfigObject* root, TQLXConfigObject* catalog, std::string table)
      : TQLXVirtualTable(root, catalog), table_(std::move(table)) {}
  std::string GetTypeName() const override { return "view"; }
  // The search for references is turned round: the target is offered to each object, and one that
  // refers to it enters itself in the target's dependents.
  void CollectReference(TQLXConfigObject* target) override {
    if (TextEquals(target->Name(), table_)) target->GetDependents()->Add(this);
  }
  // The comparison is with the target's present name, so this has to be called while the target
  // still bears its old one; afterwards nothing would match.
  void RenameReference(TQLXConfigObject* target, const std::string& newName) override {
    if (TextEquals(target->Name(), table_)) table_ = newName;
  }
  const std::string& Table() const { return table_; }

 private:
  std::string table_;
};

TEST(SchemaObject, RenamesAndDropsReachTheDefaultSchemasTablesAndViews) {
  TableTree tree;
  TQLXBaseTable* table = tree.Create(tree.NewTable("Stock"));
  // This list is a local declared after the tree and so destroyed before it, which is why the
  // schema's pointer to it is reset at the end.
  TQLXCatalogObjects views(&tree.root, &tree.catalog);
  views.SetOwner(&tree.schema);
  auto* view = new TestView(&tree.root, &tree.catalog, "Stock");
  view->SetName("Cheap");
  views.Add(view);
  tree.schema.views = &views;
  // The combined list has to be rebuilt once the views are attached, so that the walk over tables
  // and views meets the new view.
  tree.schema.RebuildTablesAndViews();

  // The word passed in goes into the message after "cannot be", so a caller names its own
  // operation there.
  EQLXException error = RaisedEngineError([&] { table->CheckNotReferenced("dropped"); });
  EXPECT_EQ(error.ErrorCode(), ecStillReferenced);
  EXPECT_EQ(error.ErrorMsg(),
            "The table Stock in the schema Default cannot be dropped because it is still "
            "referenced by the view Cheap in the schema Default");
  // Only the notice is sent; the table itself is still called Stock, which is what lets the view
  // recognise its reference and take over the new name.
  table->NotifyRenamed("Goods");
  EXPECT_EQ(view->Table(), "Goods");
  tree.schema.views = nullptr;
}

// The parts come out as columns, constraints, then indexes. CreateCounterpart answers with a new
// object of the same type for each of them and with null for the table itself, which is not one of
// its own parts.
TEST(SchemaObject, TableObjectsSelectVisiblePartsAndMakeCounterparts) {
  TableTree tree;
  std::unique_ptr<TQLXBaseTable> made = tree.NewTable("T");
  TableTree::AddColumn(*made, {"A", DT_INTEGER});
  TableTree::AddColumn(*made, {"B", DT_INTEGER});
  TableTree::AddKey(*made, CONSTRAINT_TYPE_UNIQUE, "UA", {"A"});
  // Ownership moves into the tree here, so from now on the table is reached through the returned
  // pointer; made is empty.
  TQLXBaseTable* table = tree.Create(std::move(made));
  TableTree::AddIndex(*table, "IB", {"B"});
  TQLXBaseTableObjects& objects = table->TableObjects();
  objects.Build();
  // Neither __RowID nor the hidden key, nor the unique key's own index.
  std::vector<std::string> names;
  for (Int32 i = 0; i < objects.Count(); ++i)
    names.push_back(objects.GetItem(i)->GetTypeName() + " " + objects.GetItem(i)->Name());
  EXPECT_EQ(names,
            (std::vector<std::string>{"column A", "column B", "constraint UA", "index IB"}));
  for (Int32 i = 0; i < objects.Count(); ++i) {
    std::unique_ptr<TQLXConfigObject> counterpart = objects.CreateCounterpart(objects.GetItem(i));
    ASSERT_TRUE(counterpart);
    EXPECT_EQ(counterpart->GetTypeName(), objects.GetItem(i)->GetTypeName());
  }
  EXPECT_FALSE(objects.CreateCounterpart(table));
}

TEST(SchemaObject, WorkCopyNamesAreExemptFromTheIdentifierRules) {
  TableTree tree;
  std::unique_ptr<TQLXConfigObject> member = tree.schema.TemporaryTables().NewMember();
  auto* copy = static_cast<TQLXBaseTable*>(member.get());
  // The name breaks two rules at once, with 47 characters including blanks and an exclamation
  // mark. SetName accepts it; names are judged when the object is added.
  copy->SetName("A generated name of more than forty characters!");
  // The mark is set before Add, so that it is in place when the list receives the copy.
  copy->SetWorkCopy(true);
  tree.schema.TemporaryTables().Add(copy);
  member.release();
  EXPECT_EQ(copy->GetTypeName(), "table");
  // The contrast case: an ordinary table can be made with a bad name, but adding it to the schema
  // raises the error.
  std::unique_ptr<TQLXBaseTable> table = tree.NewTable("Not valid!");
  EXPECT_EQ(RaisedEngineError([&] { tree.Create(std::move(table)); }).ErrorCode(),
            ecInvalidIdentifier);
}

class SystemTable : public ::testing::TestWithParam<const TQLXSystemTableDef*> {};

// A system table starts as an empty shell that only knows its descriptor; EnsureComplete then
// builds columns, indexes, the constraint and the privileges. Both character sets are run because
// the BLOB block size depends on them.
TEST_P(SystemTable, BuiltFromItsDescriptorOnFirstCompletion) {
  const TQLXSystemTableDef& def = *GetParam();
  for (Int32 characterSet : {CHARSET_ANSI, CHARSET_UNICODE}) {
    TableTree tree(characterSet);
    std::unique_ptr<TQLXConfigObject> member = tree.schema.BaseTables().NewMember();
    auto* table = static_cast<TQLXBaseTable*>(member.get());
    table->SetName(def.Name);
    table->SetSystem(true);
    table->SetReadOnly(true);
    table->SetSystemTableClass(&def);
    // Marks the table as still to be built. Adding it must leave it so, which the zero column
    // count below confirms before completion is asked for.
    table->SetCompletionPending(true);
    tree.schema.BaseTables().Add(table);
    member.release();
    ASSERT_EQ(table->Columns().Count(), 0);
    table->EnsureComplete();
    EXPECT_TRUE(table->Completed());

    EXPECT_EQ(table->BlobBlockSize(), characterSet == CHARSET_ANSI ? 64 : 128);
    EXPECT_EQ(table->MaxRowBufferSize(), 4096);
    EXPECT_EQ(table->MaxIndexBufferSize(), 8192);
    EXPECT_EQ(table->MaxBlobBufferSize(), 4096);
    // One more than the descriptor lists, because __RowID is put in front. Column i of the
    // descriptor is therefore column i + 1 of the table.
    ASSERT_EQ(table->Columns().Count(), static_cast<Int32>(def.Columns.size()) + 1);
    EXPECT_EQ(table->Columns().GetItem(0)->Name(), "__RowID");
    // The row size is padded to a multiple of 8 and may not fall below the data: 61 bytes of row
    // data would need at least 64.
    EXPECT_EQ(table->RowSize() % 8, 0);
    EXPECT_GE(table->RowSize(), table->Columns().RowDataSize());
    for (size_t i = 0; i < def.Columns.size(); ++i) {
      const TQLXSystemColumnDef& expected = def.Columns[i];
      const TQLXColumn* column = table->Columns().GetItem(static_cast<Int32>(i) + 1);
      EXPECT_EQ(column->Name(), expected.Name);
      EXPECT_EQ(column->DataType(), expected.Type);
      EXPECT_EQ(column->SubType(), expected.SubType);
      // A length of 0 in the descriptor means that it prescribes none, so there is nothing to
      // compare.
      if (expected.Length != 0) {
        EXPECT_EQ(column->Length(), expected.Length);
      }
      EXPECT_EQ(column->Scale(), expected.Scale);
      EXPECT_EQ((column->Collation() & (1 << COLLATION_CI)) != 0, expected.CaseInsensitive)
          << expected.Name;
    }
    // The hidden primary key's index first, then one plain index per column.
    ASSERT_EQ(table->Indexes().Count(), static_cast<Int32>(def.Indexes.size()) + 1);
    EXPECT_EQ(table->Indexes().GetItem(0)->IndexType(), INDEX_TYPE_PRIMARY_KEY);
    for (size_t i = 0; i < def.Indexes.size(); ++i) {
      const TQLXIndex* index = table->Indexes().GetItem(static_cast<Int32>(i) + 1);
      EXPECT_EQ(index->Name(), def.Indexes[i]);
      EXPECT_EQ(index->IndexType(), INDEX_TYPE_INDEX);
      EXPECT_EQ(index->IndexColumns().GetItem(0)->GetName(), def.Indexes[i]);
    }
    ASSERT_EQ(table->Constraints().Count(), 1);
    EXPECT_TRUE(table->Constraints().GetItem(0)->Hidden());
    // Public may read it, no more.
    Int32 at = -1;
    // FindPrivilege also reports a position through its last argument, which has to be supplied
    // but is not checked here.
    EXPECT_TRUE(table->FindPrivilege(*tree.root.PublicRole(), pkSelect, at));
    EXPECT_FALSE(table->FindPrivilege(*tree.root.PublicRole(), pkInsert, at));
  }
}

// The suite keeps only the descriptors' addresses, so each SystemTableDef() has to return a
// reference that is still valid when the tests run. The descriptor's name becomes part of the
// test's name, for which GoogleTest demands distinct names of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Descriptors, SystemTable,
                         ::testing::Values(&TQLXTablePrivileges::SystemTableDef(),
                                           &TQLXBaseTables::SystemTableDef(),
                                           &TQLXTemporaryTables::SystemTableDef()),
                         [](const ::testing::TestParamInfo<const TQLXSystemTableDef*>& info) {
                           return info.param->Name;
                         });

}  // namespace
}  // namespace qlx
