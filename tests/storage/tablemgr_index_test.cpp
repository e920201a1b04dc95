// The table manager's index data (an index added over existing rows, and
// what a cancelled or failed build leaves) and EMPTY TABLE.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "qlxerrorcodes.h"
#include "model_size.h"
#include "qlxindexbuild.h"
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

// A caller may bind row values to a buffer once and read row after row into
// it. With the file kept in memory a read row could be shown where the file
// keeps it, leaving the bytes those values look at as they were.
TEST_F(TableManagerIndexTest, RowsReadIntoABufferBoundOnceShowEachRow) {
  files.plan.inPlace = true;
  OpenWithRows({30, 10, 20}).Close(true, true, true);
  TQLXTableManager& m = Open();
  std::unique_ptr<TQLXRowsetRow> buffer = m.NewRowBuffer();
  auto values = TQLXRowValues::Create<TQLXRowsetRowValues>(m.GetRowsFile()->CharacterSet(),
                                                           table->Columns(), m);
  values->SetRow(buffer.get());
  std::vector<Int32> seen;
  for (Int32 number = 1; m.ReadRow(number, *buffer); ++number) {
    values->ResetValues();
    seen.push_back(values->Value(1).GetAsInteger());
  }
  EXPECT_EQ(seen, (std::vector<Int32>{30, 10, 20}));
  values->SetRow(nullptr);
  m.Close(true, true, true);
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

// The check refuses at the first row another table refers to, logging the
// row; rows referred to by nothing, and a check skipped, empty the table.
TEST_F(EmptyReferencedTableTest, EveryRowIsCheckedAsItsDeleteUnlessChecksAreSkipped) {
  TQLXTableManager& p = Open(*parent);
  InsertRow(p, {1});
  InsertRow(p, {2});
  // Opening the parent opened the child for the check.
  TQLXTableManager& c = Manager(*child);
  ASSERT_TRUE(c.IsOpen());
  const StoredRow referencing = InsertRow(c, {2});
  InsertRow(c, {});  // a NULL foreign key refers to nothing

  const auto [code, message] = ErrorOf([&] { p.EmptyTable(false); });
  EXPECT_EQ(code, ecConstraint);
  EXPECT_EQ(message,
            "The foreign key constraint FK for the table C has been violated (Foreign keys exist "
            "which refer to the primary or unique key 2 in the table P)");
  EXPECT_EQ(p.GetRowCount(), 2);
  ASSERT_FALSE(host.session.messages.empty());
  EXPECT_EQ(host.session.messages.back(),
            "The empty could not complete due to an error with the row 2 (" + message + ")");
  EXPECT_EQ(host.session.statuses.back(), "E0 table P - Checking constraints");

  // Without referencing keys it empties.
  c.GotoRow(referencing.number);
  Int32 updateCount = 0;
  c.DeleteRow(c.RowsetNavigator().CurrentValues(), referencing.number, referencing.version,
              updateCount);
  EXPECT_TRUE(p.EmptyTable(false));
  EXPECT_EQ(p.GetRowCount(), 0);

  // Skipping the checks empties whatever refers to the rows.
  InsertRow(p, {3});
  InsertRow(c, {3});
  const size_t statuses = host.session.statuses.size();
  EXPECT_TRUE(p.EmptyTable(true));
  EXPECT_EQ(p.GetRowCount(), 0);
  EXPECT_EQ(host.session.statuses.size(), statuses);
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
  EXPECT_TRUE(m.EmptyTable(false));
  EXPECT_EQ(m.GetRowCount(), 0);
  m.Close(true, true, true);
}

// ----- Indexes built bottom-up ---------------------------------------------------------
// The keys of every row sorted once and the pages written level by level,
// against the same index built by inserting the keys row by row: entry by
// entry equal and verified clean, at one, two and many levels, with
// duplicate keys, the primary-key layout and entries sorted in runs on disk;
// what the builder cannot decide is left to the inserts.

// One leaf entry: the key's text, the row identifier, the row.
struct BuiltEntry {
  std::string key;
  Int32 rowId = 0;
  Int32 row = 0;
  bool operator==(const BuiltEntry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const BuiltEntry& e) {
  return out << "(" << e.key << ", " << e.rowId << ", " << e.row << ")";
}

class IndexBuild : public ::testing::Test, public TableManagerFixture {
 protected:
  // "Built" gets its index after its rows, "Inserted" before them; both
  // hold the same rows (N, S) in the same order, with a small index page so
  // that few rows make many levels.
  void MakeTables(const std::vector<std::pair<Int32, std::string>>& rows, TQLXIndexType type,
                  const std::vector<std::string>& columns, const std::string& suffix = "") {
    built_ = AddTable("Built" + suffix, {{"N", DT_INTEGER}, {"S", DT_CHAR, ST_NONE, 40}});
    inserted_ = AddTable("Inserted" + suffix, {{"N", DT_INTEGER}, {"S", DT_CHAR, ST_NONE, 40}});
    for (TQLXBaseTable* t : {built_, inserted_}) t->SetIndexPageSize(1024);
    table_test::TableTree::AddIndex(*inserted_, "K", columns, type);
    Reshaped(*inserted_);
    insertedIndex_ = inserted_->Indexes().Count() - 1;
    Reshaped(*built_);
    Manager(*built_).CreateFiles();
    Manager(*inserted_).CreateFiles();
    TQLXTableManager& b = *(builtManager_ = &Open(*built_));
    TQLXTableManager& i = *(insertedManager_ = &Open(*inserted_));
    for (const auto& [n, s] : rows) {
      Insert(b, n, s);
      Insert(i, n, s);
    }
    table_test::TableTree::AddIndex(*built_, "K", columns, type);
    Reshaped(*built_);
    index_ = built_->Indexes().Count() - 1;
  }

  void Insert(TQLXTableManager& manager, Int32 n, const std::string& s) {
    std::unique_ptr<TQLXRowsetRow> buffer = manager.NewRowBuffer();
    auto row = TQLXRowValues::Create<TQLXRowsetRowValues>(
        manager.GetRowsFile()->CharacterSet(), manager.Table().Columns(), manager);
    row->SetRow(buffer.get());
    row->SetAllNull();
    (*row)[1].SetAsInteger(n);
    if (!s.empty()) (*row)[2].SetAsString(s);
    Int32 number = 0, version = 0, updateCount = 0;
    manager.InsertRow(*row, number, version, updateCount, false);
    row->SetRow(nullptr);
  }

  // The leaf entries of index in key order, read through its navigator.
  static std::vector<BuiltEntry> Entries(TQLXTableManager& manager, Int32 index) {
    std::vector<BuiltEntry> entries;
    TQLXIndexNavigator& nav = manager.IndexNavigator(index);
    bool restart = false;
    for (bool on = nav.First(restart); on && !restart; nav.Next(restart), on = !nav.IsEOF()) {
      BuiltEntry e;
      TQLXIndexKey& key = nav.CurrentKey();
      for (Int32 c = 0; c < key.Count(); ++c)
        e.key += (c > 0 ? "|" : "") + (key[c].IsNull() ? "NULL" : key[c].GetAsString());
      e.rowId = key.GetRowId();
      e.row = nav.GetCurrentRow();
      entries.push_back(e);
    }
    return entries;
  }

  // The index's tree depth, counted from the root down its first entries.
  static Int32 Levels(TQLXTableManager& manager) {
    TQLXIndexManager& file = *manager.GetIndexFile();
    return file.GetInternalPageCount() > 0 ? 3 : (file.GetLeafPageCount() > 1 ? 2 : 1);
  }

  // Built's index made by AddTableIndex, compared with Inserted's, and both
  // tables verified.
  void BuildAndCompare(size_t expectedEntries, Int32 minimumLevels) {
    TQLXTableManager& b = *builtManager_;
    TQLXTableManager& i = *insertedManager_;
    ASSERT_TRUE(b.AddTableIndex(index_, false));
    const std::vector<BuiltEntry> want = Entries(i, insertedIndex_);
    const std::vector<BuiltEntry> got = Entries(b, index_);
    ASSERT_EQ(got.size(), expectedEntries);
    EXPECT_EQ(got, want);
    b.GetIndexFile()->SetCurrentIndex(index_);
    EXPECT_GE(Levels(b), minimumLevels);
    EXPECT_EQ(b.GetIndexFile()->GetLeafKeyCount(), static_cast<Int32>(expectedEntries));
    // Full leaves where splits leave them half full: the build did not
    // fall back to inserts.
    if (expectedEntries >= 500) {
      i.GetIndexFile()->SetCurrentIndex(insertedIndex_);
      EXPECT_LT(b.GetIndexFile()->GetLeafPageCount(), i.GetIndexFile()->GetLeafPageCount());
    }
    bool damaged = false;
    b.FlushToDisk();
    EXPECT_TRUE(b.VerifyAndRepair(damaged, false, false));
    EXPECT_FALSE(damaged) << ::testing::PrintToString(host.session.messages);
    TQLXTableManager& again = b;
    // The built tree takes later writes like any other.
    Insert(again, -5, "zz");
    EXPECT_EQ(Entries(again, index_).size(), expectedEntries + 1);
  }

  TQLXBaseTable* built_ = nullptr;
  TQLXBaseTable* inserted_ = nullptr;
  Int32 index_ = 0;
  Int32 insertedIndex_ = 0;
  TQLXTableManager* builtManager_ = nullptr;
  TQLXTableManager* insertedManager_ = nullptr;
};

std::string BuildWord(Int32 i) {
  std::string s = "w";
  for (Int32 n = i; n > 0; n /= 7) s += static_cast<char>('a' + n % 7);
  return s;
}

TEST_F(IndexBuild, EqualsTheInsertedIndexAtOneTwoAndManyLevels) {
  struct Case {
    const char* name;
    Int32 rows;
    Int32 levels;
  };
  for (const Case& c : {Case{"one leaf", 5, 1}, Case{"two levels", 60, 2},
                        Case{"many levels", 2500, 3}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<Int32, std::string>> rows;
    // Keys in no order, some repeated, some NULL.
    for (Int32 r = 0; r < c.rows; ++r)
      rows.push_back({(r * 7919) % 997, r % 11 == 0 ? std::string() : BuildWord((r * 31) % 500)});
    MakeTables(rows, INDEX_TYPE_INDEX, {"S", "N"}, std::to_string(c.rows));
    BuildAndCompare(rows.size(), c.levels);
  }
}

TEST_F(IndexBuild, KeysWithMoreRowsThanALeafHoldSpanLeaves) {
  std::vector<std::pair<Int32, std::string>> rows;
  for (Int32 r = 0; r < 1500; ++r) rows.push_back({r % 3, "same"});
  MakeTables(rows, INDEX_TYPE_INDEX, {"N"});
  BuildAndCompare(rows.size(), 2);
}

TEST_F(IndexBuild, PrimaryKeyLayout) {
  std::vector<std::pair<Int32, std::string>> rows;
  for (Int32 r = 0; r < 900; ++r) rows.push_back({(r * 389) % 900, BuildWord(r)});
  MakeTables(rows, INDEX_TYPE_PRIMARY_KEY, {"N"});
  BuildAndCompare(rows.size(), 2);
}

// Past its memory the builder sorts runs into a scratch file and merges
// them; the entries come out the same, and the scratch file goes.
TEST_F(IndexBuild, RunsMergedFromScratchGiveTheSameTree) {
  std::vector<std::pair<Int32, std::string>> rows;
  for (Int32 r = 0; r < 1200; ++r) rows.push_back({(r * 7919) % 313, BuildWord(r % 400)});
  MakeTables(rows, INDEX_TYPE_INDEX, {"S", "N"});
  TQLXTableManager& b = *builtManager_;
  TQLXTableManager& i = *insertedManager_;
  // The index added without keys; the builder fills it.
  ASSERT_TRUE(b.AddTableIndex(index_, true));
  b.GetIndexFile()->SetCurrentIndex(index_);
  const std::string scratch = host.Folder() + "/Built.Sort";
  {
    TQLXIndexBulkBuilder builder(*b.GetIndexFile(), files, scratch, 4096);
    b.ForEachRow(nullptr, false, false, [&](TQLXRowsetRowValues& values, TQLXRowsetRow&, Int32 n) {
      b.LoadKey(values, index_, true);
      ASSERT_TRUE(builder.Add(b.GetKeyBuffer(index_), n));
    });
    ASSERT_TRUE(builder.Sort());
    EXPECT_GT(builder.RunCount(), 3);
    builder.Write();
    EXPECT_TRUE(Exists(scratch));
  }
  EXPECT_FALSE(Exists(scratch));
  EXPECT_EQ(Entries(b, index_), Entries(i, insertedIndex_));
}

// Keys that differ within their sort prefixes are ordered without reading
// an entry; keys that share a long beginning are compared as keys, and the
// tree comes out the same either way. Keys that arrive in their order (the
// rows of a sorted result) are only checked: comparisons grow with n, not
// as a sort's n log n.
TEST_F(IndexBuild, DistinctShortKeysSortWithoutReadingTheEntries) {
  auto keyComparisons = [&](Int32 n, const std::string& stem, bool inOrder = false) {
    std::vector<std::pair<Int32, std::string>> rows;
    for (Int32 r = 0; r < n; ++r) rows.push_back({r, stem + BuildWord((r * 7919) % n + 1)});
    if (inOrder) {
      std::vector<std::string> words;
      for (const auto& row : rows) words.push_back(row.second);
      std::sort(words.begin(), words.end());
      for (std::size_t r = 0; r < rows.size(); ++r) rows[r].second = words[r];
    }
    MakeTables(rows, INDEX_TYPE_INDEX, {"S"},
               stem + std::to_string(n) + (inOrder ? "sorted" : ""));
    TQLXTableManager& b = *builtManager_;
    EXPECT_TRUE(b.AddTableIndex(index_, true));
    b.GetIndexFile()->SetCurrentIndex(index_);
    TQLXIndexBulkBuilder builder(*b.GetIndexFile(), files, host.Folder() + "/Built.Sort",
                                 Int64{1} << 24);
    b.ForEachRow(nullptr, false, false, [&](TQLXRowsetRowValues& values, TQLXRowsetRow&, Int32 r) {
      b.LoadKey(values, index_, true);
      EXPECT_TRUE(builder.Add(b.GetKeyBuffer(index_), r));
    });
    EXPECT_TRUE(builder.Sort());
    const Int64 comparisons = builder.KeyComparisons();
    builder.Write();
    EXPECT_EQ(Entries(b, index_), Entries(*insertedManager_, insertedIndex_));
    return comparisons;
  };
  // n is 1,000, a quarter of it under the sanitizers.
  const Int32 n = ModelSize(1000);
  EXPECT_EQ(keyComparisons(n, ""), 0);
  EXPECT_EQ(keyComparisons(4 * n, ""), 0);
  EXPECT_GT(keyComparisons(n, "a long shared stem "), n);
  const Int64 atN = keyComparisons(n, "a long shared stem ", true);
  const Int64 at4N = keyComparisons(4 * n, "a long shared stem ", true);
  EXPECT_LE(atN, 3 * n);
  EXPECT_LE(at4N, 4 * atN + 8) << atN << " comparisons at n, " << at4N << " at 4n";
}

// What only an insert decides exactly goes to the inserts, which fail or
// succeed as they always have: a duplicate primary key fails the build.
TEST_F(IndexBuild, ADuplicatePrimaryKeyFailsAsAnInsertWould) {
  built_ = AddTable("Built", {{"N", DT_INTEGER}});
  Manager(*built_).CreateFiles();
  TQLXTableManager& b = Open(*built_);
  for (Int32 n : {3, 1, 2, 1}) InsertRow(b, {n});
  table_test::TableTree::AddIndex(*built_, "K", {"N"}, INDEX_TYPE_PRIMARY_KEY);
  Reshaped(*built_);
  const Int32 index = built_->Indexes().Count() - 1;
  EXPECT_EQ(ErrorOf([&] { b.AddTableIndex(index, false); }).first, ecFileCorrupt);
}

}  // namespace
}  // namespace qlx::testing
