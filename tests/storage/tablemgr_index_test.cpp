// The table manager's index data (an index added over existing rows, and
// what a cancelled or failed build leaves) and EMPTY TABLE.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qlxerrorcodes.h"
#include "tablemgr_fixture.h"

namespace qlx::testing {
namespace {

class TableManagerIndexTest : public ::testing::Test, public TableManagerFixture {
 protected:
  void SetUp() override { Manager().CreateFiles(); }

  // The table's rows with these values of N, written through the manager.
  TQLXTableManager& OpenWithRows(const std::vector<Int32>& values) {
    TQLXTableManager& m = Open();
    for (Int32 n : values) InsertRow(m, {n});
    return m;
  }
  // The position of a new index of type on N, added to the definition.
  Int32 DefineIndexOnN(TQLXIndexType type) {
    table_test::TableTree::AddIndex(*table, "ByN", {"N"}, type);
    Reshaped(*table);
    return table->Indexes().Count() - 1;
  }
  std::string IndexFile() { return FileName(TQLXTableFileKind::Index); }
};

TEST_F(TableManagerIndexTest, AddedIndexGetsAKeyPerExistingRowAndLaterWrites) {
  TQLXTableManager& m = OpenWithRows({30, 10, 20});
  const Int32 index = DefineIndexOnN(INDEX_TYPE_INDEX);
  ASSERT_TRUE(m.AddTableIndex(index, false));
  EXPECT_EQ(m.IndexNavigator(index).GetRowCount(), 3);
  // The arrays grew: a later write keys the new index too.
  InsertRow(m, {40});
  EXPECT_EQ(m.IndexNavigator(index).GetRowCount(), 4);
  m.Close(true, true, true);
  EXPECT_EQ(Open().IndexNavigator(index).GetRowCount(), 4);
}

// A build that does not complete puts the index file back as it was, whether
// the user cancelled it or a key could not be inserted: never an index that
// silently lacks the keys of some rows.
TEST_F(TableManagerIndexTest, CancelledOrFailedBuildRestoresTheIndexFile) {
  struct Case {
    const char* name;
    TQLXIndexType type;
    std::vector<Int32> values;
    Int32 stopAfter;  // progress answer "stop" from this report on
    Int32 error;      // 0: AddTableIndex answers false
  };
  const std::vector<Case> cases = {
      {"cancelled", INDEX_TYPE_INDEX, {1, 2, 3}, 2, 0},
      // A unique key layout refuses the second 1; the build must not skip it.
      {"duplicate key", INDEX_TYPE_PRIMARY_KEY, {1, 2, 1, 3}, 0, ecFileCorrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TQLXTableManager& m = OpenWithRows(c.values);
    const std::vector<UInt8> before = files.Contents(IndexFile());
    const Int32 index = DefineIndexOnN(c.type);
    host.session.stopAfter = c.stopAfter;
    host.session.progress.clear();
    if (c.error == 0) {
      EXPECT_FALSE(m.AddTableIndex(index, false));
    } else {
      EXPECT_EQ(ErrorOf([&] { m.AddTableIndex(index, false); }).first, c.error);
    }
    host.session.stopAfter = 0;
    EXPECT_EQ(files.Contents(IndexFile()), before);
    EXPECT_FALSE(Exists(IndexFile() + ".Old"));
    m.Close(true, true, true);

    // The statement takes the index out of the definition again; the table
    // opens with its rows and keys as before.
    table->Indexes().Extract(table->Indexes().GetItem(index));
    Reshaped(*table);
    TQLXTableManager& again = Open();
    EXPECT_EQ(again.IndexNavigator(0).GetRowCount(), static_cast<Int32>(c.values.size()));
    again.EmptyTable(true);
    again.Close(true, true, true);
  }
}

// A key lookup on an index whose keys repeat: the search key carries no row
// id, so it sorts before every entry of its value and lands at the end of the
// leaf before the one where the value's entries begin. Groups of 1 to 7
// equal values over some 3,000 rows put many group starts on leaf starts.
TEST_F(TableManagerIndexTest, KeyLookupFindsAValueWhoseEntriesBeginOnTheNextLeaf) {
  TQLXTableManager& m = Open();
  const Int32 index = DefineIndexOnN(INDEX_TYPE_INDEX);
  ASSERT_TRUE(m.AddTableIndex(index, false));
  Int32 groups = 0;
  for (Int32 rows = 0; rows < 3000; ++groups) {
    const Int32 size = 1 + (groups * 5) % 7;
    for (Int32 i = 0; i < size; ++i, ++rows) InsertRow(m, {groups * 2});
  }
  std::unique_ptr<TQLXRowsetRow> target = m.NewRowBuffer();
  auto probe = TQLXRowValues::Create<TQLXRowsetRowValues>(m.GetRowsFile()->CharacterSet(),
                                                          m.Table().Columns(), m);
  std::unique_ptr<TQLXRowsetRow> probeBuffer = m.NewRowBuffer();
  probe->SetRow(probeBuffer.get());
  auto read = TQLXRowValues::Create<TQLXRowsetRowValues>(m.GetRowsFile()->CharacterSet(),
                                                         m.Table().Columns(), m);
  read->SetRow(target.get());
  std::vector<Int32> missed;
  std::vector<Int32> wrongRow;
  for (Int32 g = 0; g < groups; ++g) {
    probe->SetAllNull();
    (*probe)[1].SetAsInteger(g * 2);
    if (!m.FindRowByKey(*target, *probe, true, index)) {
      missed.push_back(g * 2);
      continue;
    }
    read->ResetValues();
    if ((*read)[1].GetAsInteger() != g * 2) wrongRow.push_back(g * 2);
    // Values between the groups are absent, not their neighbours.
    (*probe)[1].SetAsInteger(g * 2 + 1);
    if (m.FindRowByKey(*target, *probe, false, index)) wrongRow.push_back(g * 2 + 1);
  }
  EXPECT_EQ(missed, std::vector<Int32>{});
  EXPECT_EQ(wrongRow, std::vector<Int32>{});
  probe->SetRow(nullptr);
  read->SetRow(nullptr);
}

TEST_F(TableManagerIndexTest, DropMovesLaterIndexesDownWithTheirKeys) {
  TQLXBaseTable& t = *AddTable("Two", {{"N", DT_INTEGER}, {"M", DT_INTEGER}});
  table_test::TableTree::AddIndex(t, "ByN", {"N"});
  table_test::TableTree::AddIndex(t, "ByM", {"M"});
  Reshaped(t);
  Manager(t).CreateFiles();
  TQLXTableManager& m = Open(t);
  InsertRow(m, {1, 10});
  InsertRow(m, {2, 20});
  ASSERT_TRUE(m.DropTableIndex(1, true));
  t.Indexes().Extract(t.Indexes().GetItem(1));
  Reshaped(t);
  EXPECT_EQ(m.IndexNavigator(1).Layout().IndexName(), "ByM");
  InsertRow(m, {3, 30});
  EXPECT_EQ(m.IndexNavigator(1).GetRowCount(), 3);
  m.Close(true, true, true);
  EXPECT_EQ(Open(t).IndexNavigator(1).GetRowCount(), 3);
}

TEST_F(TableManagerIndexTest, EmptyTableEmptiesEveryFileAndWritesItOut) {
  DefineIndexOnN(INDEX_TYPE_INDEX);
  Manager().DeleteFiles();
  Manager().CreateFiles();
  TQLXTableManager& m = OpenWithRows({1, 2, 3});
  const Int32 flushes = FlushesOf(FileName(TQLXTableFileKind::Rows));
  EXPECT_TRUE(m.EmptyTable(false));
  EXPECT_GT(FlushesOf(FileName(TQLXTableFileKind::Rows)), flushes);
  EXPECT_EQ(m.GetRowCount(), 0);
  m.Close(true, true, true);

  TQLXTableManager& again = Open();
  EXPECT_EQ(again.GetRowCount(), 0);
  EXPECT_EQ(again.GetLastRowNumber(), 0);
  for (Int32 i = 0; i < 2; ++i) EXPECT_EQ(again.IndexNavigator(i).GetRowCount(), 0) << i;
  EXPECT_EQ(InsertRow(again, {5}).number, 1);
  again.Close(true, true, true);
}

// Parent P (unique key on K), child C whose foreign key refers to it.
class EmptyReferencedTableTest : public TableManagerIndexTest {
 protected:
  void SetUp() override {
    parent = AddTable("P", {{"K", DT_INTEGER}});
    table_test::TableTree::AddKey(*parent, CONSTRAINT_TYPE_UNIQUE, "UK", {"K"});
    child = AddTable("C", {{"R", DT_INTEGER}});
    table_test::TableTree::AddForeignKey(*child, "FK", {"R"}, *parent, {"K"});
    for (TQLXBaseTable* t : {parent, child}) {
      Reshaped(*t);
      Manager(*t).CreateFiles();
    }
  }

  TQLXBaseTable* parent = nullptr;
  TQLXBaseTable* child = nullptr;
};

TEST_F(EmptyReferencedTableTest, RefusedWhileAReferencingKeyExists) {
  TQLXTableManager& p = Open(*parent);
  InsertRow(p, {1});
  InsertRow(p, {2});
  // Opening the parent opened the child for the check.
  TQLXTableManager& c = Manager(*child);
  ASSERT_TRUE(c.IsOpen());
  const StoredRow referencing = InsertRow(c, {2});

  const auto [code, message] = ErrorOf([&] { p.EmptyTable(true); });
  EXPECT_EQ(code, ecConstraint);
  EXPECT_EQ(message,
            "The foreign key constraint FK for the table C has been violated (Foreign keys exist "
            "which refer to the primary or unique key UK in the table P)");
  EXPECT_EQ(p.GetRowCount(), 2);

  // Without referencing keys it empties.
  c.GotoRow(referencing.number);
  Int32 updateCount = 0;
  c.DeleteRow(c.RowsetNavigator().CurrentValues(), referencing.number, referencing.version,
              updateCount);
  EXPECT_TRUE(p.EmptyTable(true));
  EXPECT_EQ(p.GetRowCount(), 0);
  p.Close(true, true, true);
}

TEST_F(EmptyReferencedTableTest, SelfReferenceDoesNotBlock) {
  TQLXBaseTable* tree = AddTable("Tree", {{"Id", DT_INTEGER}, {"Up", DT_INTEGER}});
  table_test::TableTree::AddKey(*tree, CONSTRAINT_TYPE_UNIQUE, "UId", {"Id"});
  table_test::TableTree::AddForeignKey(*tree, "FUp", {"Up"}, *tree, {"Id"});
  Reshaped(*tree);
  Manager(*tree).CreateFiles();
  TQLXTableManager& m = Open(*tree);
  InsertRow(m, {1, 1});
  InsertRow(m, {2, 1});
  EXPECT_TRUE(m.EmptyTable(true));
  EXPECT_EQ(m.GetRowCount(), 0);
  m.Close(true, true, true);
}

}  // namespace
}  // namespace qlx::testing
