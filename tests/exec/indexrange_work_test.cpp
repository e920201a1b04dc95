// The work of a live result over a range of its index, counted in the keys
// the cursor's walk tests and its range tests: a condition that its index
// answers as one run of keys bounds the walk to that run, so a table four
// times larger costs a read of the same rows no more keys, and a key is
// tested against the range once. The rows shown stay those the condition
// selects, also after the cursor's own changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "qlxcursorcol.h"
#include "qlxcursornav.h"
#include "qlxdbstatement.h"
#include "qlxlocalfilter.h"
#include "query_fixture.h"

namespace qlx::query_test {
namespace {

class IndexRangeWork : public QueryFixture {
 protected:
  // name with Id 1..rows as its primary key, Qty = Id * 10 and Cat =
  // (Id - 1) / 50 indexed (50 rows of each value).
  void AddKeyed(const std::string& name, Int32 rows) {
    DbPeer::AddTable(Db(), name, [&](TQLXBaseTable& table) {
      for (const char* column : {"Id", "Qty", "Cat"})
        TableTree::AddColumn(table, {column, DT_INTEGER});
      TableTree::AddKey(table, CONSTRAINT_TYPE_PRIMARY_KEY, "PK_" + name, {"Id"});
      TableTree::AddIndex(table, "IX_" + name + "_Cat", {"Cat"});
    });
    std::vector<std::vector<Int32>> values;
    for (Int32 id = 1; id <= rows; ++id) values.push_back({id, id * 10, (id - 1) / 50});
    Fill(name, values);
  }

  struct Read {
    std::vector<Int32> ids;
    UInt64 keysTested = 0;
    UInt64 rangeTests = 0;
    UInt64 bitmapTests = 0;
    // Steps taken within the navigator's leaf, without the full step: to
    // the next entry, or to the next shown row's entry in a run of
    // consecutive rows.
    UInt64 leafSteps = 0;
    // Keys the build of the cursor bitmap compared with the range's bounds,
    // and those it placed one by one rather than with a leaf's run.
    UInt64 boundTests = 0;
    UInt64 keysPlaced = 0;
  };

  // The Ids the live result of sql shows with params, read to the end, and
  // the keys its cursor's walk tested on the way.
  Read ReadAll(const std::string& sql, const std::vector<Int32>& params,
               bool backward = false) {
    TQLXStatementManager* statement = Db().PrepareStatement(sql);
    for (std::size_t i = 0; i < params.size(); ++i)
      statement->Params()[static_cast<Int32>(i)].SetAsInteger(params[i]);
    const UInt64 boundsBefore = SumOverFilters(*statement, &TQLXLocalFilter::BoundTests);
    const UInt64 placedBefore = SumOverFilters(*statement, &TQLXLocalFilter::KeysPlaced);
    auto* cursor = static_cast<TQLXLocalCursor*>(statement->Execute());
    Read read;
    read.boundTests = SumOverFilters(*statement, &TQLXLocalFilter::BoundTests) - boundsBefore;
    read.keysPlaced = SumOverFilters(*statement, &TQLXLocalFilter::KeysPlaced) - placedBefore;
    const Int32 index = cursor->GetActiveIndex();
    const UInt64 before = index >= 0 ? cursor->IndexNavigator(index).KeysTested() : 0;
    const UInt64 testsBefore = index >= 0 ? cursor->IndexNavigator(index).RangeTests() : 0;
    const UInt64 bitsBefore = index >= 0 ? cursor->IndexNavigator(index).BitmapTests() : 0;
    const auto leafSteps = [&] {
      return cursor->IndexNavigator(index).LeafSteps() + cursor->IndexNavigator(index).RunSteps();
    };
    const UInt64 leafBefore = index >= 0 ? leafSteps() : 0;
    std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
    if (backward) {
      // A backward step that finds nothing sets BOF and keeps its row.
      cursor->LastRow();
      for (;;) {
        cursor->ReadCurrentRow(*row);
        if (row->RowNumber() == 0) break;
        read.ids.insert(read.ids.begin(), row->Values().Value(1).GetAsInteger());
        cursor->Prior();
        if (cursor->IsBOF()) break;
      }
    } else {
      read.ids = Forward(*cursor, *row);
    }
    if (index >= 0) {
      read.keysTested = cursor->IndexNavigator(index).KeysTested() - before;
      read.rangeTests = cursor->IndexNavigator(index).RangeTests() - testsBefore;
      read.bitmapTests = cursor->IndexNavigator(index).BitmapTests() - bitsBefore;
      read.leafSteps = leafSteps() - leafBefore;
    }
    row.reset();
    Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
    Db().FreeObject(TQLXDatabaseObjectKind::Statement, statement);
    return read;
  }

  // The Ids cursor shows from its first row to its end, read through row.
  static std::vector<Int32> Forward(TQLXLocalCursor& cursor, TQLXCursorRow& row) {
    std::vector<Int32> ids;
    cursor.FirstRow();
    while (cursor.SettleOnLiveRow(row)) {
      ids.push_back(row.Values().Value(1).GetAsInteger());
      cursor.Next();
    }
    return ids;
  }

  // Another statement's run of sql, freed at once.
  void Run(const std::string& sql) {
    TQLXStatementManager* statement = Db().PrepareStatement(sql);
    statement->Execute();
    Db().FreeObject(TQLXDatabaseObjectKind::Statement, statement);
  }

  static std::vector<Int32> Span(Int32 from, Int32 to) {
    std::vector<Int32> ids;
    for (Int32 id = from; id <= to; ++id) ids.push_back(id);
    return ids;
  }
};

TEST_F(IndexRangeWork, AnIndexedRangeWalksOnlyItsKeysAtNAndFourNRows) {
  constexpr Int32 kRows = 1000;
  AddKeyed("Small", kRows);
  AddKeyed("Large", 4 * kRows);
  struct Case {
    const char* where;
    std::vector<Int32> params;
    // The rows, the same in both tables.
    Int32 from, to;
    // Whether the index answers the whole condition, or the optimiser may
    // test some of it row by row (the walk is then bounded by the indexed
    // part alone; only the rows are checked).
    bool indexed = true;
  };
  const std::vector<Case> cases = {
      {"Id BETWEEN ? AND ?", {301, 340}, 301, 340},
      {"Id < ?", {41}, 1, 40},
      {"Id = ?", {777}, 777, 777},
      {"Id BETWEEN ? AND ? AND Qty <> ?", {601, 640, 0}, 601, 640},
      {"Id >= ? AND Id <= ?", {700, 739}, 700, 739, false},
      {"Id > ? AND Id < ?", {500, 541}, 501, 540, false},
  };
  for (const Case& c : cases) {
    UInt64 keys[2] = {0, 0};
    int i = 0;
    for (const char* table : {"Small", "Large"}) {
      const Read read =
          ReadAll(std::string("SELECT Id, Qty FROM ") + table + " WHERE " + c.where, c.params);
      EXPECT_EQ(read.ids, Span(c.from, c.to)) << c.where << " in " << table;
      keys[i++] = read.keysTested;
      // A step's own range test serves the test of the key it lands on.
      if (c.indexed) {
        EXPECT_LE(read.rangeTests, read.keysTested + 2) << c.where << " in " << table;
      }
    }
    if (!c.indexed) continue;
    // Each row's key, and the few a step tests again past either end.
    const auto rows = static_cast<UInt64>(c.to - c.from + 1);
    EXPECT_LE(keys[0], 2 * rows + 4) << c.where;
    EXPECT_LE(keys[1], keys[0] + 2) << c.where << ": " << keys[0] << " keys at n, " << keys[1]
                                    << " at 4n";
  }
}

// A range over many leaves: a step inside the leaf it holds does not compare
// again a key the run found inside the range already covers, so the range
// tests follow the leaves crossed, not the keys; where the keys' rows follow
// one another, a run of the cursor bitmap found once answers for its rows.
// The build takes a leaf's keys known inside as one run, placing only a
// leaf's first few keys and the one after the run. The same rows show in
// both directions, and a new range (new parameters) is tested anew.
TEST_F(IndexRangeWork, ARangeIsTestedPerLeafNotPerKey) {
  constexpr Int32 kRows = 4000;
  AddKeyed("Small", kRows);
  AddKeyed("Large", 4 * kRows);
  const std::string where = " WHERE Id BETWEEN ? AND ?";
  UInt64 tests[2] = {0, 0};
  UInt64 bounds[2] = {0, 0};
  UInt64 placed[2] = {0, 0};
  int i = 0;
  for (const char* table : {"Small", "Large"}) {
    const std::string sql = std::string("SELECT Id, Qty FROM ") + table + where;
    // The same 2000 keys in both tables; ends inside leaves.
    const Read read = ReadAll(sql, {1001, 3000});
    EXPECT_EQ(read.ids, Span(1001, 3000)) << table;
    const Read back = ReadAll(sql, {1001, 3000}, true);
    EXPECT_EQ(back.ids, Span(1001, 3000)) << table << " backward";
    for (const Read* walk : {&read, &back}) {
      EXPECT_LE(walk->rangeTests, walk->ids.size() / 8) << table;
      EXPECT_LE(walk->bitmapTests, walk->ids.size() / 8) << table;
      // So does the build of the bitmap the range selects.
      EXPECT_LE(walk->boundTests, walk->ids.size() / 8) << table;
      EXPECT_LE(walk->keysPlaced, walk->ids.size() / 8) << table;
    }
    tests[i] = read.rangeTests;
    bounds[i] = read.boundTests;
    placed[i++] = read.keysPlaced;
    // A narrower range on the same prepared text keeps to its own ends.
    EXPECT_EQ(ReadAll(sql, {1500, 1530}).ids, Span(1500, 1530)) << table;
    EXPECT_EQ(ReadAll(sql, {1500, 1530}, true).ids, Span(1500, 1530)) << table;
  }
  EXPECT_LE(tests[1], tests[0] + 4) << tests[0] << " range tests at n, " << tests[1] << " at 4n";
  EXPECT_LE(bounds[1], bounds[0] + 4) << bounds[0] << " bound tests at n, " << bounds[1]
                                      << " at 4n";
  EXPECT_LE(placed[1], placed[0] + 4) << placed[0] << " keys placed at n, " << placed[1]
                                      << " at 4n";
  // Keys that repeat over several leaves: each key's rows, all of them once.
  for (const char* table : {"Small", "Large"}) {
    for (const bool backward : {false, true}) {
      std::vector<Int32> ids =
          ReadAll(std::string("SELECT Id, Qty FROM ") + table + " WHERE Cat BETWEEN ? AND ?",
                  {13, 52}, backward)
              .ids;
      std::sort(ids.begin(), ids.end());
      EXPECT_EQ(ids, Span(13 * 50 + 1, 53 * 50)) << table << (backward ? " backward" : "");
    }
  }
}

// A step whose next key lies in the leaf the walk holds, inside the range
// already learned, shown and with its row's block at hand moves key and row
// at once: the full steps left follow the leaves crossed, the same at n and
// 4n rows, in both directions. The rows are exactly the range's.
TEST_F(IndexRangeWork, MostStepsOfARangeWalkStayInTheirLeaf) {
  constexpr Int32 kRows = 4000;
  AddKeyed("Small", kRows);
  AddKeyed("Large", 4 * kRows);
  const std::string where = " WHERE Id BETWEEN ? AND ?";
  for (const bool backward : {false, true}) {
    UInt64 full[2] = {0, 0};
    int i = 0;
    for (const char* table : {"Small", "Large"}) {
      SCOPED_TRACE(std::string(table) + (backward ? " backward" : " forward"));
      const Read read = ReadAll(std::string("SELECT Id, Qty FROM ") + table + where,
                                {1001, 3000}, backward);
      EXPECT_EQ(read.ids, Span(1001, 3000));
      ASSERT_LE(read.leafSteps, read.keysTested);
      full[i] = read.keysTested - read.leafSteps;
      EXPECT_LE(full[i++], read.ids.size() / 8);
    }
    EXPECT_LE(full[1], full[0] + 2) << full[0] << " full steps at n, " << full[1] << " at 4n";
  }
}

// An equality probe (a join's inner side, once per outer row; a point
// lookup) takes the search's own comparison of the key it lands on, and on
// an index whose keys repeat compares the key after them alone, not a
// search of the leaf for where the equal keys end: one comparison at n and
// at 4n rows, none for a unique key. A key whose entries run over several
// leaves, the first and the last key, a key between others and a missing
// one give their rows, through = and IN alike.
TEST_F(IndexRangeWork, AnEqualityProbeComparesOnlyTheKeyAfterItsOwn) {
  AddKeyed("Small", 1000);
  AddKeyed("Large", 4000);
  for (const char* table : {"Small", "Large"}) {
    for (const Int32 cat : {0, 7, 19}) {
      const Read read =
          ReadAll(std::string("SELECT Id, Qty FROM ") + table + " WHERE Cat = ?", {cat});
      std::vector<Int32> ids = read.ids;
      std::sort(ids.begin(), ids.end());
      EXPECT_EQ(ids, Span(cat * 50 + 1, cat * 50 + 50)) << table << " Cat " << cat;
      EXPECT_LE(read.boundTests, 1u) << table << " Cat " << cat;
    }
    const Read point = ReadAll(std::string("SELECT Id, Qty FROM ") + table + " WHERE Id = ?", {77});
    EXPECT_EQ(point.ids, Span(77, 77)) << table;
    EXPECT_EQ(point.boundTests, 0u) << table;
  }
  // Cat 1 for Id 1..3000, 2 for 3001..3010, 3 for 3011..6000: the entries of
  // 1 and 3 fill several leaves each.
  DbPeer::AddTable(Db(), "Wide", [&](TQLXBaseTable& table) {
    for (const char* column : {"Id", "Qty", "Cat"}) TableTree::AddColumn(table, {column, DT_INTEGER});
    TableTree::AddKey(table, CONSTRAINT_TYPE_PRIMARY_KEY, "PK_Wide", {"Id"});
    TableTree::AddIndex(table, "IX_Wide_Cat", {"Cat"});
  });
  const auto catOf = [](Int32 id) { return id <= 3000 ? 1 : id <= 3010 ? 2 : 3; };
  std::vector<std::vector<Int32>> values;
  for (Int32 id = 1; id <= 6000; ++id) values.push_back({id, id * 10, catOf(id)});
  Fill("Wide", values);
  struct Case {
    const char* where;
    std::vector<Int32> params;
    std::vector<Int32> cats;
  };
  const std::vector<Case> cases = {
      {"Cat = ?", {1}, {1}},          {"Cat = ?", {2}, {2}},
      {"Cat = ?", {3}, {3}},          {"Cat = ?", {0}, {}},
      {"Cat = ?", {4}, {}},           {"Cat IN (?, ?)", {3, 2}, {2, 3}},
      {"Cat IN (?, ?)", {1, 4}, {1}},
  };
  for (const Case& c : cases) {
    std::vector<Int32> expected;
    for (Int32 id = 1; id <= 6000; ++id)
      if (std::count(c.cats.begin(), c.cats.end(), catOf(id)) > 0) expected.push_back(id);
    std::vector<Int32> ids = ReadAll("SELECT Id, Qty FROM Wide WHERE " + std::string(c.where),
                                     c.params).ids;
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, expected) << c.where << " " << c.params[0];
  }
}

// The build compares a leaf's last key with the bound the walk stops at,
// and a key past the bound it starts from is not compared with it again:
// the rows stay those of the bounds, open or closed, on an index kept in
// descending order too, and where a bound ends inside a leaf.
TEST_F(IndexRangeWork, ABoundedBuildKeepsItsEndsOverManyLeaves) {
  DbPeer::AddTable(Db(), "Down", [&](TQLXBaseTable& table) {
    for (const char* column : {"Id", "Qty"}) TableTree::AddColumn(table, {column, DT_INTEGER});
    TableTree::AddKey(table, CONSTRAINT_TYPE_PRIMARY_KEY, "PK_Down", {"Id"});
  });
  constexpr Int32 kRows = 4000;
  std::vector<std::vector<Int32>> values;
  // Qty = Id * 2, with every tenth Qty NULL.
  for (Int32 id = 1; id <= kRows; ++id) values.push_back({id, id % 10 == 0 ? INT32_MIN : 2 * id});
  Fill("Down", values);
  TQLXStatementManager* index = Db().PrepareStatement("CREATE INDEX ByQtyDown ON Down (Qty DESC)");
  index->Execute();
  Db().FreeObject(TQLXDatabaseObjectKind::Statement, index);
  struct Case {
    const char* where;
    std::vector<Int32> params;
    Int32 from, to;  // Ids, NULL Qty apart
  };
  const std::vector<Case> cases = {
      {"Qty BETWEEN ? AND ?", {1001, 6000}, 501, 3000},
      {"Qty > ? AND Qty < ?", {1000, 6002}, 501, 3000},
      {"Qty >= ?", {7001}, 3501, kRows},
      {"Qty < ?", {1201}, 1, 600},
      {"Qty BETWEEN ? AND ?", {6000, 1001}, 1, 0},
  };
  for (const Case& c : cases) {
    std::vector<Int32> expected;
    for (Int32 id = c.from; id <= c.to; ++id)
      if (id % 10 != 0) expected.push_back(id);
    const Read read = ReadAll("SELECT Id FROM Down WHERE " + std::string(c.where), c.params);
    std::vector<Int32> ids = read.ids;
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, expected) << c.where;
    EXPECT_LE(read.boundTests, expected.size() / 8 + 8) << c.where;
  }
}

// A condition its index does not answer leaves the walk over every key of
// the index, the cursor bitmap deciding which rows show. Where the keys'
// rows follow one another, the hidden ones between two shown rows are
// passed a bitmap word at a time: the keys the walk tests follow the rows
// shown (and the leaves crossed), not the table; where they do not follow
// one another, each key is tested as before, with the same rows.
TEST_F(IndexRangeWork, AFilteredWalkPassesHiddenKeysWithoutTestingEach) {
  // Id 1..rows the primary key, Tag = Id % 10 not indexed; filled in
  // order, or backwards (the rows then run against the keys).
  const auto make = [&](const std::string& name, Int32 rows, bool backwards) {
    DbPeer::AddTable(Db(), name, [&](TQLXBaseTable& table) {
      for (const char* column : {"Id", "Tag"}) TableTree::AddColumn(table, {column, DT_INTEGER});
      TableTree::AddKey(table, CONSTRAINT_TYPE_PRIMARY_KEY, "PK_" + name, {"Id"});
    });
    std::vector<std::vector<Int32>> values;
    for (Int32 i = 1; i <= rows; ++i) {
      const Int32 id = backwards ? rows + 1 - i : i;
      values.push_back({id, id % 10});
    }
    Fill(name, values);
  };
  constexpr Int32 kRows = 1000;
  make("Small", kRows, false);
  make("Large", 4 * kRows, false);
  make("Backwards", kRows, true);
  const auto tagged = [](Int32 rows, Int32 tag) {
    std::vector<Int32> ids;
    for (Int32 id = 1; id <= rows; ++id)
      if (id % 10 == tag) ids.push_back(id);
    return ids;
  };
  for (const auto& [table, rows] : std::vector<std::pair<std::string, Int32>>{
           {"Small", kRows}, {"Large", 4 * kRows}, {"Backwards", kRows}}) {
    for (const Int32 tag : {3, 0}) {
      const std::string sql = "SELECT Id FROM " + table + " WHERE Tag = ?";
      const Read read = ReadAll(sql, {tag});
      const std::vector<Int32> expected = tagged(rows, tag);
      EXPECT_EQ(read.ids, expected) << table << " tag " << tag;
      const Read back = ReadAll(sql, {tag}, true);
      EXPECT_EQ(back.ids, expected) << table << " tag " << tag << " backward";
      if (table == "Backwards") {
        EXPECT_GT(read.keysTested, 5 * expected.size()) << "hidden keys are tested each";
        continue;
      }
      // Each shown row's key, and one or two per leaf crossed; the pass
      // that found a shown row in the bitmap answers for it when the step
      // lands on its key, so the walk looks up next to no row on its own.
      for (const Read* walk : {&read, &back}) {
        EXPECT_LE(walk->keysTested, expected.size() + expected.size() / 4 + 4)
            << table << " tag " << tag << ": " << walk->keysTested << " keys tested";
        EXPECT_LE(walk->bitmapTests, expected.size() / 8 + 4)
            << table << " tag " << tag << ": " << walk->bitmapTests << " bitmap look-ups";
      }
    }
  }
}

// The range the walk keeps follows the cursor's own changes: a row the
// cursor moves out of the condition is gone, one it inserts into it shows.
TEST_F(IndexRangeWork, TheCursorsOwnChangesStayVisibleThroughTheRange) {
  AddKeyed("Items", 0);
  std::vector<std::vector<Int32>> values;
  for (Int32 id = 2; id <= 400; id += 2) values.push_back({id, id * 10, 0});
  Fill("Items", values);
  TQLXStatementManager* statement =
      Db().PrepareStatement("SELECT Id, Qty FROM Items WHERE Id BETWEEN ? AND ?");
  statement->Params()[0].SetAsInteger(100);
  statement->Params()[1].SetAsInteger(120);
  auto* cursor = static_cast<TQLXLocalCursor*>(statement->Execute());
  std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
  const auto ids = [&] { return Forward(*cursor, *row); };
  const std::vector<Int32> even = {100, 102, 104, 106, 108, 110, 112, 114, 116, 118, 120};
  ASSERT_EQ(ids(), even);
  cursor->FirstRow();
  while (cursor->SettleOnLiveRow(*row) && row->Values().Value(1).GetAsInteger() != 120)
    cursor->Next();
  ASSERT_EQ(row->Values().Value(1).GetAsInteger(), 120);
  row->Values().Value(1).SetAsInteger(99);
  cursor->UpdateRow(*row);
  std::vector<Int32> expected(even.begin(), even.end() - 1);
  EXPECT_EQ(ids(), expected);
  cursor->InitializeRow(*row);
  row->Values().Value(1).SetAsInteger(111);
  row->Values().Value(2).SetAsInteger(1110);
  row->Values().Value(3).SetAsInteger(0);
  ASSERT_TRUE(cursor->InsertRow(*row));
  expected.insert(expected.begin() + 6, 111);
  EXPECT_EQ(ids(), expected);
  row.reset();
  Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
  Db().FreeObject(TQLXDatabaseObjectKind::Statement, statement);
}

// A row the cursor changes takes a copy of its block of its own: the steps
// after it show the rows ahead as stored, not the copy, whether they stay
// in their leaf or not, and each row keeps its own change.
TEST_F(IndexRangeWork, StepsAfterTheCursorsOwnChangeShowTheRowsAhead) {
  AddKeyed("Items", 3000);
  TQLXStatementManager* statement =
      Db().PrepareStatement("SELECT Id, Qty FROM Items WHERE Id BETWEEN 1001 AND 1400");
  auto* cursor = static_cast<TQLXLocalCursor*>(statement->Execute());
  std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
  std::vector<Int32> seen;
  cursor->FirstRow();
  while (cursor->SettleOnLiveRow(*row)) {
    const Int32 id = row->Values().Value(1).GetAsInteger();
    seen.push_back(id);
    EXPECT_EQ(row->Values().Value(2).GetAsInteger(), id * 10) << id;
    // Every other row: the steps from a changed row and from a row as
    // stored both come up.
    if (id % 2 == 0) {
      row->Values().Value(2).SetAsInteger(id * 10 + 1);
      cursor->UpdateRow(*row);
    }
    cursor->Next();
  }
  EXPECT_EQ(seen, Span(1001, 1400));
  row.reset();
  Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
  Db().FreeObject(TQLXDatabaseObjectKind::Statement, statement);
  std::vector<Int32> changed;
  for (Int32 id = 1002; id <= 1400; id += 2) changed.push_back(id);
  EXPECT_EQ(ReadAll("SELECT Id, Qty FROM Items WHERE Qty - Id * 10 = 1", {}).ids, changed);
}

// A change through the range walk changes each row of the range once: a
// new key that lands past the range's end is not met again, and a new Qty
// leaves every key where it was. Rows affected are the range's size; a read
// afterwards shows the moved keys and the new values.
TEST_F(IndexRangeWork, ChangesThroughTheRangeTouchEachRowOnce) {
  AddKeyed("Items", 3000);
  const auto change = [&](const std::string& sql) {
    TQLXStatementManager* statement = Db().PrepareStatement(sql);
    statement->Params()[0].SetAsInteger(1001);
    statement->Params()[1].SetAsInteger(2500);
    statement->Execute();
    const Int32 rows = statement->GetRowsAffected();
    Db().FreeObject(TQLXDatabaseObjectKind::Statement, statement);
    return rows;
  };
  EXPECT_EQ(change("UPDATE Items SET Qty = Qty + 1 WHERE Id BETWEEN ? AND ?"), 1500);
  const Read qty = ReadAll("SELECT Id, Qty FROM Items WHERE Qty BETWEEN ? AND ?", {10011, 25001});
  EXPECT_EQ(qty.ids, Span(1001, 2500));
  EXPECT_EQ(change("UPDATE Items SET Id = Id + 1000000 WHERE Id BETWEEN ? AND ?"), 1500);
  EXPECT_TRUE(ReadAll("SELECT Id, Qty FROM Items WHERE Id BETWEEN ? AND ?", {1001, 2500})
                  .ids.empty());
  EXPECT_EQ(ReadAll("SELECT Id, Qty FROM Items WHERE Id BETWEEN ? AND ?", {1001001, 1002500}).ids,
            Span(1001001, 1002500));
  EXPECT_EQ(ReadAll("SELECT Id, Qty FROM Items WHERE Id BETWEEN ? AND ?", {1, 3000}).ids.size(),
            1500U);
}

// Another statement's change between two steps inside a leaf: the rows the
// walk reads on from there are those a fresh read gives (ids and Qty), also
// within a transaction, and after its rollback the walk shows the rows as
// they were.
TEST_F(IndexRangeWork, AWalkInsideALeafReadsOnWhatChangedBetweenItsSteps) {
  AddKeyed("Items", 3000);
  using Rows = std::vector<std::pair<Int32, Int32>>;
  const auto readOn = [](TQLXLocalCursor& cursor, TQLXCursorRow& row) {
    Rows rows;
    while (cursor.SettleOnLiveRow(row)) {
      rows.emplace_back(row.Values().Value(1).GetAsInteger(), row.Values().Value(2).GetAsInteger());
      cursor.Next();
    }
    return rows;
  };
  const std::string sql = "SELECT Id, Qty FROM Items WHERE Id BETWEEN 1001 AND 2500";
  const auto fresh = [&](Int32 from) {
    TQLXStatementManager* statement = Db().PrepareStatement(sql);
    auto* cursor = static_cast<TQLXLocalCursor*>(statement->Execute());
    std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
    cursor->FirstRow();
    Rows rows = readOn(*cursor, *row);
    std::erase_if(rows, [from](const auto& r) { return r.first < from; });
    row.reset();
    Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
    Db().FreeObject(TQLXDatabaseObjectKind::Statement, statement);
    return rows;
  };
  struct Case {
    const char* name;
    std::vector<const char*> changes;
    bool rolledBack = false;
  };
  const std::vector<Case> cases = {
      {"Qty of the rows ahead", {"UPDATE Items SET Qty = Qty + 7 WHERE Id BETWEEN 1006 AND 1010"}},
      {"next key moved out", {"UPDATE Items SET Id = Id + 100000 WHERE Id = 1006"}},
      {"row ahead deleted", {"DELETE FROM Items WHERE Id = 1008"}},
      {"row ahead put back",
       {"DELETE FROM Items WHERE Id = 1009", "INSERT INTO Items VALUES (1009, 5, 0)"}},
      {"rolled back",
       {"UPDATE Items SET Qty = 0 WHERE Id BETWEEN 1010 AND 1100",
        "DELETE FROM Items WHERE Id = 1011"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Rows before = fresh(1001);
    TQLXStatementManager* statement = Db().PrepareStatement(sql);
    auto* cursor = static_cast<TQLXLocalCursor*>(statement->Execute());
    std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
    cursor->FirstRow();
    for (int i = 0; i < 4; ++i) cursor->Next();
    ASSERT_TRUE(cursor->SettleOnLiveRow(*row));
    ASSERT_EQ(row->Values().Value(1).GetAsInteger(), 1005);
    if (c.rolledBack) Db().StartTransaction(nullptr, -1);
    for (const char* change : c.changes) Run(change);
    EXPECT_EQ(readOn(*cursor, *row), fresh(1005));
    if (c.rolledBack) {
      Db().Rollback();
      cursor->FirstRow();
      EXPECT_EQ(readOn(*cursor, *row), before);
    }
    row.reset();
    Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
    Db().FreeObject(TQLXDatabaseObjectKind::Statement, statement);
  }
}

// A live result walked by a range of its index and one walked over its
// index with a filter the bitmap decides: after another statement deletes a
// row and puts it back at a new row number, a refresh shows the change in
// both directions, and a bookmark taken before leads back to its row with
// Prior and Next stepping to its neighbours.
TEST_F(IndexRangeWork, BothWalksFollowAnotherStatementsWrite) {
  AddKeyed("Items", 3000);
  for (const char* where : {"Id BETWEEN 1001 AND 2500", "Qty BETWEEN 10010 AND 25000"}) {
    SCOPED_TRACE(where);
    TQLXStatementManager* statement =
        Db().PrepareStatement(std::string("SELECT Id, Qty FROM Items WHERE ") + where);
    auto* cursor = static_cast<TQLXLocalCursor*>(statement->Execute());
    std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
    const auto current = [&] {
      cursor->ReadCurrentRow(*row);
      return row->RowNumber() == 0 ? 0 : row->Values().Value(1).GetAsInteger();
    };
    const auto forward = [&] { return Forward(*cursor, *row); };
    const auto backward = [&] {
      std::vector<Int32> ids;
      cursor->LastRow();
      while (current() != 0) {
        ids.insert(ids.begin(), current());
        cursor->Prior();
        if (cursor->IsBOF()) break;
      }
      return ids;
    };
    std::vector<Int32> expected = Span(1001, 2500);
    EXPECT_EQ(forward(), expected);
    EXPECT_EQ(backward(), expected);
    cursor->FirstRow();
    for (int i = 0; i < 499; ++i) cursor->Next();
    ASSERT_EQ(current(), 1500);
    cursor->GetCurrentRow(*row, false);
    auto bookmark = TQLXContainedCursorKeyValues::Create<TQLXContainedBookmarkValues>(*cursor);
    bookmark->Assign(row->Bookmark());
    Run("DELETE FROM Items WHERE Id IN (1501, 1502, 2000)");
    Run("INSERT INTO Items VALUES (1502, 15020, 0)");
    std::erase_if(expected, [](Int32 id) { return id == 1501 || id == 2000; });
    cursor->RefreshCursor();
    EXPECT_EQ(forward(), expected);
    EXPECT_EQ(backward(), expected);
    ASSERT_TRUE(cursor->SetToRowBookmark(*bookmark));
    EXPECT_EQ(current(), 1500);
    cursor->Next();
    EXPECT_EQ(current(), 1502);
    cursor->Next();
    EXPECT_EQ(current(), 1503);
    cursor->Prior();
    cursor->Prior();
    cursor->Prior();
    EXPECT_EQ(current(), 1499);
    row.reset();
    Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
    Db().FreeObject(TQLXDatabaseObjectKind::Statement, statement);
    Run("DELETE FROM Items WHERE Id = 1502");
    for (const char* values : {"(1501, 15010, 0)", "(1502, 15020, 0)", "(2000, 20000, 0)"})
      Run(std::string("INSERT INTO Items VALUES ") + values);
  }
}

// The walk in one call (VisitLiveRows) meets what the row-by-row walk
// meets: for a range walk and a walk of a filter's bitmap, another
// statement's change made from inside the visit shows from the next row on
// as a fresh read shows it; a client row filter still decides each step;
// a visit that stops leaves the cursor on its row, and Next goes on from it.
TEST_F(IndexRangeWork, TheWalkInOneCallMeetsWhatTheRowByRowWalkMeets) {
  AddKeyed("Items", 3000);
  using Rows = std::vector<std::pair<Int32, Int32>>;
  const auto rowOf = [](const TQLXCursorRow& row) {
    return std::make_pair(row.Values().Value(1).GetAsInteger(),
                          row.Values().Value(2).GetAsInteger());
  };
  struct Case {
    const char* name;
    std::vector<const char*> changes;
    bool evenOnly = false;
  };
  const std::vector<Case> cases = {
      {"unchanged", {}},
      {"Qty of the rows ahead", {"UPDATE Items SET Qty = Qty + 7 WHERE Id BETWEEN 1006 AND 1010"}},
      {"next key moved out", {"UPDATE Items SET Id = Id + 100000 WHERE Id = 1006"}},
      {"rows ahead deleted", {"DELETE FROM Items WHERE Id IN (1006, 1008, 1400)"}},
      {"row ahead put back",
       {"DELETE FROM Items WHERE Id = 1009", "INSERT INTO Items VALUES (1009, 5, 0)"}},
      // The leaf the walk stands in loses most of its entries and has them
      // back: its pages are merged and split under the walk.
      {"keys ahead moved out and back",
       {"UPDATE Items SET Id = Id + 100000 WHERE Id BETWEEN 1006 AND 1400",
        "UPDATE Items SET Id = Id - 100000, Qty = Qty + 1 WHERE Id > 100000"}},
      {"client row filter", {}, true},
  };
  // The third: a range whose bitmap hides a row inside the run of rows
  // brought at hand.
  for (const char* where : {"Id BETWEEN 1001 AND 1500", "Qty BETWEEN 10010 AND 15000",
                            "Id BETWEEN 1001 AND 1500 AND Qty <> 10120"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(where) + ": " + c.name);
      TQLXStatementManager* statement =
          Db().PrepareStatement(std::string("SELECT Id, Qty FROM Items WHERE ") + where);
      auto* cursor = static_cast<TQLXLocalCursor*>(statement->Execute());
      std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
      std::unique_ptr<TQLXCursorRow> filterRow = cursor->NewRow(true);
      if (c.evenOnly) {
        cursor->SetFilterRow(filterRow.get());
        cursor->SetOnRowFilter(
            [&](bool& accept) { accept = filterRow->Values().Value(1).GetAsInteger() % 2 == 0; });
      }
      // The row-by-row walk over the same cursor, from where it stands.
      const auto byRow = [&] {
        Rows rows;
        while (cursor->SettleOnLiveRow(*row)) {
          rows.push_back(rowOf(*row));
          cursor->Next();
        }
        return rows;
      };
      cursor->FirstRow();
      Rows seen;
      EXPECT_FALSE(cursor->VisitLiveRows(*row, [&](TQLXCursorRow& read) {
        seen.push_back(rowOf(read));
        if (seen.back().first == 1005)
          for (const char* change : c.changes) Run(change);
        return true;
      }));
      EXPECT_TRUE(cursor->IsEOF());
      cursor->FirstRow();
      Rows expected = byRow();
      std::erase_if(expected, [](const auto& r) { return r.first <= 1005; });
      std::erase_if(seen, [](const auto& r) { return r.first <= 1005; });
      EXPECT_EQ(seen, expected);
      EXPECT_FALSE(expected.empty());

      // A visit that stops: the cursor stands on that row.
      cursor->FirstRow();
      Int32 stoppedAt = 0;
      EXPECT_TRUE(cursor->VisitLiveRows(*row, [&](TQLXCursorRow& read) {
        stoppedAt = read.Values().Value(1).GetAsInteger();
        return stoppedAt < 1300;
      }));
      EXPECT_EQ(stoppedAt, 1300);
      ASSERT_TRUE(cursor->SettleOnLiveRow(*row));
      EXPECT_EQ(row->Values().Value(1).GetAsInteger(), 1300);
      cursor->Next();
      ASSERT_TRUE(cursor->SettleOnLiveRow(*row));
      EXPECT_EQ(row->Values().Value(1).GetAsInteger(), c.evenOnly ? 1302 : 1301);

      cursor->SetOnRowFilter(nullptr);
      cursor->SetFilterRow(nullptr);
      row.reset();
      filterRow.reset();
      Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
      Db().FreeObject(TQLXDatabaseObjectKind::Statement, statement);
      if (c.changes.empty()) continue;
      Run("DELETE FROM Items WHERE Id BETWEEN 1001 AND 1500 OR Id > 100000");
      std::vector<std::vector<Int32>> values;
      for (Int32 id = 1001; id <= 1500; ++id) values.push_back({id, id * 10, (id - 1) / 50});
      Fill("Items", values);
    }
  }
}

// A primary key's rows stored out of key order: a range's rows, few or
// many, within one leaf or over several, and an equality on the key's first
// column (whose few rows the build hands over as a list with their entries)
// show exactly the rows the keys name, in key order.
TEST_F(IndexRangeWork, AKeysRowsStoredOutOfOrderShowAsTheRangeNamesThem) {
  constexpr Int32 kRows = 1500;
  constexpr Int32 kGroups = 75;
  // Id i stored as row (i * 611) mod kRows: neighbours in the key lie far
  // apart among the rows.
  std::vector<std::vector<Int32>> values;
  for (Int32 i = 0; i < kRows; ++i) {
    const Int32 id = i * 611 % kRows + 1;
    values.push_back({id, id % kGroups});
  }
  struct Keyed {
    std::string name;
    std::vector<std::string> key;
  };
  for (const Keyed& keyed : std::vector<Keyed>{{"ById", {"Id"}}, {"ByGroup", {"Grp", "Id"}}}) {
    DbPeer::AddTable(Db(), keyed.name, [&](TQLXBaseTable& table) {
      for (const char* column : {"Id", "Grp"}) TableTree::AddColumn(table, {column, DT_INTEGER});
      TableTree::AddKey(table, CONSTRAINT_TYPE_PRIMARY_KEY, "PK_" + keyed.name, keyed.key);
    });
    Fill(keyed.name, values);
  }
  struct Case {
    Int32 from, to;
  };
  // One row, a few in one leaf, a few hundred over several leaves, more than
  // a list holds, past the last key, none.
  for (const Case& c : std::vector<Case>{{700, 700}, {1, 30}, {100, 399}, {200, 800},
                                         {1490, 1600}, {2000, 3000}}) {
    SCOPED_TRACE(std::to_string(c.from) + ".." + std::to_string(c.to));
    EXPECT_EQ(ReadAll("SELECT Id FROM ById WHERE Id BETWEEN ? AND ?", {c.from, c.to}).ids,
              Span(c.from, std::min(c.to, kRows)));
  }
  for (const Int32 group : {0, 1, 74, 75}) {
    SCOPED_TRACE(group);
    std::vector<Int32> expected;
    for (Int32 id = 1; id <= kRows; ++id)
      if (id % kGroups == group) expected.push_back(id);
    EXPECT_EQ(ReadAll("SELECT Id FROM ByGroup WHERE Grp = ?", {group}).ids, expected);
  }
}

}  // namespace
}  // namespace qlx::query_test
