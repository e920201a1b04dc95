// The work of a prepared point lookup run again and again with a new `?`
// value, counted in heap allocations: nothing piles up from run to run, a
// table four times larger costs a run no more than a few index levels'
// worth, and once the first run made the live result's cursor, filter and
// navigators, a run whose client freed the last cursor takes them again and
// allocates only its lock records. A cursor the client still holds, or
// changed, is never taken again. A join's inner filter, set once per outer
// row, reuses what it set up for the rows before.
//
// This program's global operator new counts (counting_new.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "counting_new.h"
#include "qlxbitmap.h"
#include "qlxcolumn.h"
#include "qlxcontained.h"
#include "qlxcursornav.h"
#include "qlxdbstatement.h"
#include "qlxjoinhash.h"
#include "qlxlocalfilter.h"
#include "qlxlocalstmtmgr.h"
#include "qlxmgrregistry.h"
#include "qlxtable.h"
#include "qlxtablemgr.h"
#include "query_fixture.h"
#include "sql_setup.h"

namespace qlx::query_test {
namespace {

using testing::heapAllocations;
using testing::kCountsAllocations;

// Skipped where nothing is counted; frees the statements it prepared.
class CountedWork : public QueryFixture {
 protected:
  void SetUp() override {
    if (!kCountsAllocations) GTEST_SKIP() << "allocations are not counted under the sanitizer";
  }
  ~CountedWork() override {
    for (TQLXStatementManager* statement : statements_)
      Db().FreeObject(TQLXDatabaseObjectKind::Statement, statement);
  }
  TQLXStatementManager& Prepared(const std::string& sql) {
    statements_.push_back(Db().PrepareStatement(sql));
    return *statements_.back();
  }

 private:
  std::vector<TQLXStatementManager*> statements_;
};

class PointLookupWork : public CountedWork {
 protected:

  // Table name with Id 1..rows indexed and Qty = Id * 10, and its lookup
  // prepared.
  TQLXStatementManager& Lookup(const std::string& name, Int32 rows) {
    AddTable(name, {"Id", "Qty"}, {"Id"});
    std::vector<std::vector<Int32>> values;
    for (Int32 id = 1; id <= rows; ++id) values.push_back({id, id * 10});
    Fill(name, values);
    return Prepared("SELECT Qty FROM " + name + " WHERE Id = ?");
  }

  // The Qty of the one row cursor shows, or -1 when it shows another count.
  static Int32 QtyShown(TQLXCursor& cursor) {
    auto& local = static_cast<TQLXLocalCursor&>(cursor);
    std::unique_ptr<TQLXCursorRow> row = local.NewRow(true);
    local.FirstRow();
    if (local.GetRowCount() != 1 || !local.SettleOnLiveRow(*row)) return -1;
    return row->Values().Value(2).GetAsInteger();
  }

  // Table Keyed<rows> with primary key Id 1..rows and Qty = Id * 10; its name.
  std::string KeyedTable(Int32 rows) {
    const std::string name = "Keyed" + std::to_string(rows);
    DbPeer::AddTable(Db(), name, [&](TQLXBaseTable& table) {
      TableTree::AddColumn(table, {"Id", DT_INTEGER});
      TableTree::AddColumn(table, {"Qty", DT_INTEGER});
      TableTree::AddKey(table, CONSTRAINT_TYPE_PRIMARY_KEY, "PK_" + name, {"Id"});
    });
    std::vector<std::vector<Int32>> values;
    for (Int32 id = 1; id <= rows; ++id) values.push_back({id, id * 10});
    Fill(name, values);
    return name;
  }

  TQLXCursor* Run(TQLXStatementManager& statement, Int32 id) {
    statement.Params()[0].SetAsInteger(id);
    return statement.Execute();
  }

  // The allocations of count runs, each for a new key, with the client's
  // read of the row through a row of its own made each run, and its free of
  // the cursor.
  long AllocationsOfRunsAndReads(TQLXStatementManager& statement, Int32 count, Int32 rows) {
    const long before = heapAllocations.load();
    for (Int32 i = 0; i < count; ++i) {
      const Int32 id = 1 + (next_++ * 7) % rows;
      TQLXCursor* cursor = Run(statement, id);
      EXPECT_EQ(QtyShown(*cursor), id * 10) << id;
      Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
    }
    return heapAllocations.load() - before;
  }

  // Runs sql once.
  void RunSql(const std::string& sql) {
    TQLXStatementManager* statement = Db().PrepareStatement(sql);
    statement->Execute();
    Db().FreeObject(TQLXDatabaseObjectKind::Statement, statement);
  }

  // One change between a run and the client's move to the first row.
  struct ChangeCase {
    const char* what;
    Int32 key;  // the run's `?`
    std::function<void(TQLXLocalCursor&)> change;
    Int32 qty;  // the first row's Qty; -1: no row
  };

  // For each case: table refilled with Id 1..20 and Qty = Id * 10, statement
  // run, the change made, then the first row checked; with onlyRow, a step
  // either way from it finds no other.
  void ExpectFirstRowsAfterChanges(TQLXStatementManager& statement, const std::string& table,
                                   const std::vector<ChangeCase>& cases, bool onlyRow) {
    std::vector<std::vector<Int32>> values;
    for (Int32 id = 1; id <= 20; ++id) values.push_back({id, id * 10});
    for (const ChangeCase& c : cases) {
      SCOPED_TRACE(c.what);
      RunSql("DELETE FROM " + table);
      Fill(table, values);
      auto* cursor = static_cast<TQLXLocalCursor*>(Run(statement, c.key));
      c.change(*cursor);
      std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
      cursor->FirstRow();
      if (c.qty < 0) {
        EXPECT_TRUE(cursor->IsEOF());
        EXPECT_FALSE(cursor->SettleOnLiveRow(*row));
      } else {
        EXPECT_FALSE(cursor->IsEOF());
        EXPECT_TRUE(cursor->SettleOnLiveRow(*row));
        EXPECT_EQ(row->Values().Value(2).GetAsInteger(), c.qty);
      }
      if (c.qty >= 0 && onlyRow) {
        cursor->NextRow();
        EXPECT_TRUE(cursor->IsEOF());
        cursor->FirstRow();
        cursor->PriorRow();
        EXPECT_TRUE(cursor->IsBOF());
        EXPECT_EQ(cursor->GetRowCount(), 1);
      }
      row.reset();
      Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
    }
  }

  // Allocations of count runs, each for a new key (the keys cycle through the
  // table); every run must find its row.
  long AllocationsOfRuns(TQLXStatementManager& statement, Int32 count, Int32 rows) {
    const long before = heapAllocations.load();
    for (Int32 i = 0; i < count; ++i) {
      const Int32 id = 1 + (next_++ * 7) % rows;
      statement.Params()[0].SetAsInteger(id);
      auto* cursor = static_cast<TQLXLocalCursor*>(statement.Execute());
      std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
      cursor->FirstRow();
      EXPECT_TRUE(cursor->SettleOnLiveRow(*row)) << id;
      EXPECT_EQ(row->Values().Value(2).GetAsInteger(), id * 10);
      EXPECT_EQ(cursor->GetRowCount(), 1);
      row.reset();
      Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
    }
    return heapAllocations.load() - before;
  }

 private:
  Int32 next_ = 0;
};

TEST_F(PointLookupWork, RunsAllocateTheSameAtNAndFourNRuns) {
  constexpr Int32 kRows = 300;
  TQLXStatementManager& statement = Lookup("Items", kRows);
  AllocationsOfRuns(statement, 5, kRows);  // the result's first set-up
  const long n = AllocationsOfRuns(statement, 25, kRows);
  const long fourN = AllocationsOfRuns(statement, 100, kRows);
  ASSERT_GT(n, 0);
  EXPECT_LE(fourN, 4 * n + n / 10) << n << " allocations at n runs, " << fourN << " at 4n";
}

TEST_F(PointLookupWork, AFourTimesLargerTableCostsARunOnlyItsDeeperIndex) {
  constexpr Int32 kSmall = 500;
  TQLXStatementManager& small = Lookup("Small", kSmall);
  TQLXStatementManager& large = Lookup("Large", 4 * kSmall);
  AllocationsOfRuns(small, 5, kSmall);
  AllocationsOfRuns(large, 5, 4 * kSmall);
  constexpr Int32 kRuns = 40;
  const long perSmallRun = AllocationsOfRuns(small, kRuns, kSmall) / kRuns;
  const long perLargeRun = AllocationsOfRuns(large, kRuns, 4 * kSmall) / kRuns;
  // A level more in each of the run's few index walks, not a share of the rows.
  EXPECT_LE(perLargeRun, perSmallRun + 24)
      << perSmallRun << " allocations a run at n rows, " << perLargeRun << " at 4n";
}

// A lookup on a key that is not unique finds its rows by a walk of the
// key's index and hands them to a cursor in the table's natural order: the
// handover looks at no part of a bitmap that grows with the table (and-ing
// the rows found with the key range's copy of them visited every slot of a
// table-sized tree).
TEST_F(PointLookupWork, ALookupOnAKeyThatIsNotUniqueCombinesNoTableSizedBitmap) {
  constexpr Int32 kSmall = 2000;
  const auto slotsPerRun = [this](TQLXStatementManager& statement, Int32 rows) {
    constexpr Int32 kRuns = 10;
    const UInt64 before = SparseBitmapCounters().SlotsCombined;
    for (Int32 i = 0; i < kRuns; ++i) {
      const Int32 id = 1 + (i * 7) % rows;
      TQLXCursor* cursor = Run(statement, id);
      EXPECT_EQ(QtyShown(*cursor), id * 10) << id;
      Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
    }
    return (SparseBitmapCounters().SlotsCombined - before) / kRuns;
  };
  TQLXStatementManager& small = Lookup("Small", kSmall);
  TQLXStatementManager& large = Lookup("Large", 4 * kSmall);
  slotsPerRun(small, kSmall);  // the result's first set-up
  slotsPerRun(large, 4 * kSmall);
  const UInt64 atN = slotsPerRun(small, kSmall);
  EXPECT_EQ(slotsPerRun(large, 4 * kSmall), atN) << atN << " slots a run at n rows";
}

// The rows a lookup on a key that is not unique finds become the cursor's
// rows and the bounds of its walk in the table's natural order without a
// copy of any bitmap: each row is set once where it is needed and the keys
// the rows span are read from the rows. The walk still shows every row of
// the key, in order, where they lie apart in the table.
TEST_F(PointLookupWork, ALookupOnAKeyThatIsNotUniqueCopiesNoBitmap) {
  constexpr Int32 kRows = 300;
  AddTable("Dups", {"Id", "Qty"}, {"Id"});
  std::vector<std::vector<Int32>> values;
  for (Int32 id = 1; id <= kRows; ++id) values.push_back({id, id * 10});
  values.push_back({5, 51});
  values.push_back({5, 52});
  Fill("Dups", values);
  TQLXStatementManager& statement = Prepared("SELECT Qty FROM Dups WHERE Id = ?");
  const auto shown = [this, &statement](Int32 id, UInt64& copies) {
    const UInt64 before = SparseBitmapCounters().Copies;
    auto* cursor = static_cast<TQLXLocalCursor*>(Run(statement, id));
    copies = SparseBitmapCounters().Copies - before;
    std::vector<Int32> qty;
    std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
    for (cursor->FirstRow(); !cursor->IsEOF(); cursor->NextRow())
      if (cursor->SettleOnLiveRow(*row)) qty.push_back(row->Values().Value(2).GetAsInteger());
    row.reset();
    Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
    return qty;
  };
  UInt64 copies = 0;
  shown(1, copies);  // the result's first set-up
  const struct {
    Int32 id;
    std::vector<Int32> qty;
  } cases[] = {{5, {50, 51, 52}}, {6, {60}}, {kRows, {kRows * 10}}, {1, {10}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(shown(c.id, copies), c.qty);
    EXPECT_EQ(copies, 0u);
  }
  EXPECT_TRUE(shown(kRows + 1, copies).empty());
}

TEST_F(PointLookupWork, RunsAfterTheFirstAllocateOnlyTheirLockRecords) {
  constexpr Int32 kRows = 300;
  TQLXStatementManager& statement = Lookup("Items", kRows);
  // The cursor, filter and the client's row are made once; a key's blocks
  // enter the block cache the first time it is looked up: every key is,
  // before counting.
  AllocationsOfRunsAndReads(statement, kRows, kRows);
  const long n = AllocationsOfRunsAndReads(statement, 100, kRows);
  const long fourN = AllocationsOfRunsAndReads(statement, 400, kRows);
  EXPECT_EQ(fourN, 4 * n) << n << " allocations at n runs, " << fourN << " at 4n";
  // The catalog's and the table's read-lock records and the catalog
  // reference a run gives back: 7 a run, where making the cursor, its
  // navigators, filter and bitmaps took over 250, and the client's row a
  // dozen more. The row the client frees is the cursor's to hand out again.
  EXPECT_LE(n / 100, 8) << n / 100 << " allocations a run";
}

// The keys the index walks of the filters on the query's one table visited.
UInt64 KeysVisitedByFilters(TQLXStatementManager& statement) {
  return SumOverFilters(statement, &TQLXLocalFilter::KeysVisited);
}

// An equality on every column of a primary key descends the index once and
// reads no key past its own, also where its key ends a leaf: one key a
// lookup at n and 4n rows.
TEST_F(PointLookupWork, AWholePrimaryKeyEqualityVisitsOnlyItsKey) {
  for (const Int32 rows : {500, 2000}) {
    const std::string name = KeyedTable(rows);
    TQLXStatementManager* statement =
        Db().PrepareStatement("SELECT Qty FROM " + name + " WHERE Id = ?");
    UInt64 keys = 0;
    for (Int32 id = 0; id <= rows + 1; ++id) {
      const UInt64 before = KeysVisitedByFilters(*statement);
      TQLXCursor* cursor = Run(*statement, id);
      keys += KeysVisitedByFilters(*statement) - before;
      const bool present = id >= 1 && id <= rows;
      EXPECT_EQ(QtyShown(*cursor), present ? id * 10 : -1) << id;
      if (!present) {
        EXPECT_EQ(cursor->GetRowCount(), 0) << id;
      }
      Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
    }
    // The keys absent past either end: the one the descent lands on, or none.
    EXPECT_LE(keys, static_cast<UInt64>(rows + 1)) << rows << " rows";
    EXPECT_GE(keys, static_cast<UInt64>(rows)) << rows << " rows";
    Db().FreeObject(TQLXDatabaseObjectKind::Statement, statement);
  }
}

// The index pages a prepared lookup fetches, from its run to the client's
// first row: the filter's walk to the key, whose entry the cursor then takes
// without descending again, and nothing to re-find the row the last run's
// cursor stood on. A table of a few rows has a one-page index, whose fetches
// count the descents; at n and 4n rows the count is the same.
UInt64 IndexFetches(TQLXLocalCursor& cursor) {
  const auto& statistics = cursor.FilterManager().GetIndexFile()->Statistics();
  return statistics.Hits + statistics.Misses;
}

TEST_F(PointLookupWork, ALookupDescendsItsIndexAFixedNumberOfTimes) {
  constexpr Int32 kRuns = 20;
  std::vector<UInt64> perRun;
  for (const Int32 rows : {50, 2000, 8000}) {
    const std::string name = KeyedTable(rows);
    TQLXStatementManager& statement = Prepared("SELECT Qty FROM " + name + " WHERE Id = ?");
    // The first run makes the cursor the later runs take again.
    auto* cursor = static_cast<TQLXLocalCursor*>(Run(statement, 1));
    Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
    UInt64 fetches = 0;
    for (Int32 i = 1; i <= kRuns; ++i) {
      const Int32 id = i * rows / kRuns;
      const UInt64 before = IndexFetches(*cursor);
      auto* again = static_cast<TQLXLocalCursor*>(Run(statement, id));
      ASSERT_EQ(again, cursor);
      EXPECT_EQ(QtyShown(*cursor), id * 10) << id;
      fetches += IndexFetches(*cursor) - before;
      Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
    }
    perRun.push_back(fetches / kRuns);
  }
  EXPECT_LE(perRun[0], 1u) << "descents a lookup";
  EXPECT_EQ(perRun[1], perRun[2]) << "index pages a lookup at n and 4n rows";
}

// The run's move to a lookup's row takes the entry the filter's walk stands
// on as it is: the key it found is the cursor's whole range, so the move
// compares it with no range and asks no bitmap, and as the cursor shows that
// row alone, it reads no other entry of the leaf to read rows ahead, nor
// does the client's step past it. One key tested a run, nothing else, at n
// and 4n runs. The range holds that key once, as both its ends.
TEST_F(PointLookupWork, TheMoveToALookupsRowTestsOnlyItsEntry) {
  constexpr Int32 kRows = 2000;
  const std::string name = KeyedTable(kRows);
  TQLXStatementManager& statement = Prepared("SELECT Qty FROM " + name + " WHERE Id = ?");
  auto* cursor = static_cast<TQLXLocalCursor*>(Run(statement, 1));
  Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
  struct Tests {
    UInt64 keys = 0;
    UInt64 ranges = 0;
    UInt64 bitmaps = 0;
  };
  const auto testsOfRuns = [&](Int32 runs) {
    TQLXCursorIndexNavigator& active = cursor->IndexNavigator(cursor->GetActiveIndex());
    Tests tests;
    for (Int32 i = 0; i < runs; ++i) {
      const Int32 id = 1 + (i * 37) % kRows;
      const UInt64 keys = active.KeysTested();
      const UInt64 ranges = active.RangeTests();
      const UInt64 bitmaps = active.BitmapTests();
      auto* again = static_cast<TQLXLocalCursor*>(Run(statement, id));
      EXPECT_EQ(QtyShown(*again), id * 10) << id;
      // The step past the one row ends the walk where it stands.
      again->NextRow();
      EXPECT_TRUE(again->IsEOF()) << id;
      tests.keys += active.KeysTested() - keys;
      tests.ranges += active.RangeTests() - ranges;
      tests.bitmaps += active.BitmapTests() - bitmaps;
      EXPECT_EQ(again, cursor);
      EXPECT_NE(again->GetRangeStart(), nullptr) << id;
      EXPECT_EQ(again->GetRangeStart(), again->GetRangeEnd()) << id;
      Db().FreeObject(TQLXDatabaseObjectKind::Cursor, again);
    }
    return tests;
  };
  for (const Int32 runs : {25, 100}) {
    const Tests tests = testsOfRuns(runs);
    EXPECT_EQ(tests.keys, static_cast<UInt64>(runs)) << runs << " runs";
    EXPECT_EQ(tests.ranges, 0u) << runs << " runs";
    EXPECT_EQ(tests.bitmaps, 0u) << runs << " runs";
  }
}

// A prepared lookup's `?` may change its type from run to run: each run
// converts its own value as the row-by-row test of the same condition does
// (`Id + 0 = ?`, which no index answers), whatever the run before bound; a
// NULL or a key past the last finds nothing.
TEST_F(PointLookupWork, EachRunTakesItsParametersTypeAnew) {
  const std::string name = KeyedTable(20);
  TQLXStatementManager& lookup = Prepared("SELECT Id, Qty FROM " + name + " WHERE Id = ?");
  TQLXStatementManager& scan = Prepared("SELECT Id, Qty FROM " + name + " WHERE Id + 0 = ?");
  struct Step {
    const char* what;
    std::function<void(TQLXValue&)> set;
    Int32 qty;  // -1: no row; -2: as the row-by-row test shows
  };
  const std::vector<Step> steps = {
      {"an integer", [](TQLXValue& v) { v.SetAsInteger(5); }, 50},
      {"a text", [](TQLXValue& v) { v.SetAsString("7"); }, 70},
      {"a whole float", [](TQLXValue& v) { v.SetAsFloat(9.0); }, 90},
      {"a fraction", [](TQLXValue& v) { v.SetAsFloat(9.5); }, -2},
      {"NULL", [](TQLXValue& v) { v.SetNull(true); }, -1},
      {"a large integer", [](TQLXValue& v) { v.SetAsLargeInt(11); }, 110},
      {"an integer past the last key", [](TQLXValue& v) { v.SetAsInteger(21); }, -1},
      {"the first integer again", [](TQLXValue& v) { v.SetAsInteger(5); }, 50},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    Int32 shown[2] = {};
    TQLXStatementManager* statements[2] = {&lookup, &scan};
    for (Int32 i = 0; i < 2; ++i) {
      step.set(statements[i]->Params()[0]);
      TQLXCursor* cursor = statements[i]->Execute();
      shown[i] = QtyShown(*cursor);
      if (shown[i] < 0) {
        EXPECT_EQ(cursor->GetRowCount(), 0);
      }
      Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
    }
    EXPECT_EQ(shown[0], shown[1]);
    if (step.qty != -2) {
      EXPECT_EQ(shown[0], step.qty);
    }
  }
}

// A LEFT JOIN on a lookup table's whole primary key finds each outer row's
// match by the filter's walk and the move to its row: the inner cursor does
// not first re-find the row it stood on for the outer row before (which cost
// a second fetch of the lookup's one-page index per outer row), and the
// filter's walk searches the one leaf its navigator holds instead of
// descending again. A run fetches the same index pages at n and 4n outer
// rows, matched or not (keys before the first and past the last among them).
TEST_F(PointLookupWork, AJoinOnALookupKeyDescendsAFixedNumberOfTimesPerOuterRow) {
  DbPeer::AddTable(Db(), "Kinds", [&](TQLXBaseTable& table) {
    TableTree::AddColumn(table, {"KindId", DT_INTEGER});
    TableTree::AddColumn(table, {"Rate", DT_INTEGER});
    TableTree::AddKey(table, CONSTRAINT_TYPE_PRIMARY_KEY, "PK_Kinds", {"KindId"});
  });
  std::vector<std::vector<Int32>> values;
  for (Int32 id = 1; id <= 20; ++id) values.push_back({id, id * 100});
  Fill("Kinds", values);
  // Kinds 0 and 21 to 24 have no lookup row.
  AddTable("Things", {"Id", "Kind"});
  values.clear();
  for (Int32 id = 1; id <= 400; ++id) values.push_back({id, id % 25});
  Fill("Things", values);
  CursorPtr kinds(static_cast<TQLXLocalCursor*>(Db().OpenTableCursor("", "Kinds", false)),
                  cursor_test::CursorDeleter{&Db()});
  TQLXStatementManager& join =
      Prepared("SELECT SUM(Things.Kind), SUM(Kinds.Rate), COUNT(*) FROM Things "
               "LEFT JOIN Kinds ON Kinds.KindId = Things.Kind WHERE Things.Id <= ?");
  auto fetchesOfRun = [&](Int32 outerRows) {
    join.Params()[0].SetAsInteger(outerRows);
    const UInt64 before = IndexFetches(*kinds);
    auto* cursor = static_cast<TQLXLocalCursor*>(join.Execute());
    const UInt64 fetches = IndexFetches(*kinds) - before;
    Int64 kindSum = 0;
    Int64 rateSum = 0;
    for (Int32 id = 1; id <= outerRows; ++id) {
      kindSum += id % 25;
      if (id % 25 >= 1 && id % 25 <= 20) rateSum += (id % 25) * 100;
    }
    std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
    cursor->FirstRow();
    EXPECT_TRUE(cursor->SettleOnLiveRow(*row));
    EXPECT_EQ(row->Values().Value(1).GetAsInteger(), kindSum);
    EXPECT_EQ(row->Values().Value(2).GetAsInteger(), rateSum);
    EXPECT_EQ(row->Values().Value(3).GetAsInteger(), outerRows);
    row.reset();
    Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
    return fetches;
  };
  fetchesOfRun(100);  // the first set-up
  const UInt64 n = fetchesOfRun(100);
  const UInt64 fourN = fetchesOfRun(400);
  EXPECT_EQ(fourN, n) << n << " index pages at n outer rows, " << fourN << " at 4n";
}

// A join probes a large index in key order with keys far apart (each in a
// leaf past the one after the last): the page above the leaves, kept from
// the first descent, names each key's leaf, so a probe fetches that leaf
// alone instead of trying the next leaf and descending from the root again.
// The index pages a run fetches grow by about one per outer row from n to 4n
// outer rows (a key whose leaf is the parent's first or last descends).
TEST_F(PointLookupWork, FarApartProbesFetchOneLeafEachFromTheKeptParent) {
  constexpr Int32 kGap = 400;
  AddTable("Lots", {"Item", "Qty"}, {"Item"});
  std::vector<std::vector<Int32>> values;
  for (Int32 item = 1; item <= 160 * kGap; ++item) values.push_back({item, item % 7});
  Fill("Lots", values);
  AddTable("Picks", {"Id", "Item"});
  values.clear();
  for (Int32 id = 1; id <= 160; ++id) values.push_back({id, id * kGap - id % 3});
  Fill("Picks", values);
  CursorPtr lots(static_cast<TQLXLocalCursor*>(Db().OpenTableCursor("", "Lots", false)),
                 cursor_test::CursorDeleter{&Db()});
  TQLXStatementManager& join =
      Prepared("SELECT COUNT(*), SUM(l.Qty) FROM Picks p LEFT JOIN Lots l ON l.Item = p.Item "
               "WHERE p.Id <= ?");
  const auto fetchesOfRun = [&](Int32 outerRows) {
    join.Params()[0].SetAsInteger(outerRows);
    const UInt64 before = IndexFetches(*lots);
    auto* cursor = static_cast<TQLXLocalCursor*>(join.Execute());
    const UInt64 fetches = IndexFetches(*lots) - before;
    Int64 qtySum = 0;
    for (Int32 id = 1; id <= outerRows; ++id) qtySum += (id * kGap - id % 3) % 7;
    std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
    cursor->FirstRow();
    EXPECT_TRUE(cursor->SettleOnLiveRow(*row));
    EXPECT_EQ(row->Values().Value(1).GetAsInteger(), outerRows);
    EXPECT_EQ(row->Values().Value(2).GetAsInteger(), qtySum);
    row.reset();
    Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
    return fetches;
  };
  const UInt64 n = fetchesOfRun(40);
  const UInt64 fourN = fetchesOfRun(160);
  EXPECT_LE(fourN - n, 180u) << n << " index pages at n outer rows, " << fourN << " at 4n";
}

// The stock program's query shape: an outer table LEFT JOINed to three
// lookup tables on their primary keys. Once a run has set up the inner
// cursors, filters and navigators, an outer row costs no allocation: a run
// over 4n outer rows allocates what a run over n does, with each inner
// side's key matched and missed among them.
TEST_F(PointLookupWork, AJoinOnLookupKeysAllocatesNothingPerOuterRow) {
  std::vector<std::vector<Int32>> values;
  for (Int32 id = 1; id <= 20; ++id) values.push_back({id, id * 100});
  for (const std::string name : {"Places", "Hues", "Cores"}) {
    DbPeer::AddTable(Db(), name, [&](TQLXBaseTable& table) {
      TableTree::AddColumn(table, {"Id", DT_INTEGER});
      TableTree::AddColumn(table, {"Rate", DT_INTEGER});
      TableTree::AddKey(table, CONSTRAINT_TYPE_PRIMARY_KEY, "PK_" + name, {"Id"});
    });
    Fill(name, values);
  }
  // Keys 0 and 21 to 24 have no lookup row.
  AddTable("Goods", {"Id", "Place", "Hue", "Core"});
  values.clear();
  for (Int32 id = 1; id <= 400; ++id) values.push_back({id, id % 25, (id * 7) % 25, (id * 3) % 25});
  Fill("Goods", values);
  TQLXStatementManager& join = Prepared(
      "SELECT COUNT(*), SUM(p.Rate), SUM(h.Rate), SUM(c.Rate) FROM Goods g "
      "LEFT JOIN Places p ON p.Id = g.Place LEFT JOIN Hues h ON h.Id = g.Hue "
      "LEFT JOIN Cores c ON c.Id = g.Core WHERE g.Id <= ?");
  const auto allocationsOfRun = [&](Int32 outerRows) {
    join.Params()[0].SetAsInteger(outerRows);
    const long before = heapAllocations.load();
    TQLXCursor* cursor = join.Execute();
    Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
    return heapAllocations.load() - before;
  };
  // n and 4n outer rows within the first 256 rows: a bitmap of row numbers
  // takes a node per 256 rows, which is no cost of an outer row.
  allocationsOfRun(50);  // the first set-up
  allocationsOfRun(200);
  const long n = allocationsOfRun(50);
  const long fourN = allocationsOfRun(200);
  EXPECT_EQ(fourN, n) << n << " allocations at n outer rows, " << fourN << " at 4n";
}

// A result cursor stands on its first row after its run; the client's own
// move to the first row then costs no index descent, but lands where a walk
// from the start would after anything that moves the first row or the
// cursor: each case changes one thing between the run and that move.
TEST_F(PointLookupWork, AMoveToTheFirstRowSeesWhatChangedSinceTheRun) {
  AddTable("Items", {"Id", "Qty"}, {"Id"});
  TQLXStatementManager& from = Prepared("SELECT Id, Qty FROM Items WHERE Id >= ?");
  const auto run = [this](const std::string& sql) { RunSql(sql); };
  ExpectFirstRowsAfterChanges(
      from, "Items",
      {
          {"nothing", 5, [](TQLXLocalCursor&) {}, 50},
          {"the cursor moved past its last row", 5,
           [](TQLXLocalCursor& cursor) {
             while (!cursor.IsEOF()) cursor.NextRow();
           },
           50},
          {"the cursor moved on", 5, [](TQLXLocalCursor& cursor) { cursor.NextRow(); }, 50},
          {"another statement changed the row", 5,
           [&](TQLXLocalCursor&) { run("UPDATE Items SET Qty = 7 WHERE Id = 5"); }, 7},
          {"another statement deleted the row", 5,
           [&](TQLXLocalCursor&) { run("DELETE FROM Items WHERE Id = 5"); }, 60},
          {"another statement deleted every row", 5,
           [&](TQLXLocalCursor&) { run("DELETE FROM Items"); }, -1},
          {"a filter of the cursor's hides the row", 5,
           [](TQLXLocalCursor& cursor) {
             cursor.ActivateFilter(cursor.CreateFilter("Qty > 70", false, false, true));
           },
           80},
      },
      false);
}

// A lookup on the whole primary key hands the cursor the entry its walk
// found; what the client then sees is what a walk from the start would show
// after anything that changed since the run: each case changes one thing
// between the run and the client's move to the first row, and the row shown
// is the only one (a step either way from it finds none).
TEST_F(PointLookupWork, ALookupsRowSeesWhatChangedSinceTheRun) {
  const std::string name = KeyedTable(20);
  TQLXStatementManager& lookup = Prepared("SELECT Id, Qty FROM " + name + " WHERE Id = ?");
  const auto run = [this](const std::string& sql) { RunSql(sql); };
  ExpectFirstRowsAfterChanges(
      lookup, name,
      {
          {"nothing", 5, [](TQLXLocalCursor&) {}, 50},
          {"no row has the key", 25, [](TQLXLocalCursor&) {}, -1},
          {"the cursor moved past its row", 5,
           [](TQLXLocalCursor& cursor) {
             cursor.NextRow();
             cursor.NextRow();
           },
           50},
          {"another statement changed the row", 5,
           [&](TQLXLocalCursor&) { run("UPDATE " + name + " SET Qty = 7 WHERE Id = 5"); }, 7},
          {"another statement deleted the row", 5,
           [&](TQLXLocalCursor&) { run("DELETE FROM " + name + " WHERE Id = 5"); }, -1},
          {"another statement moved the row to another key", 5,
           [&](TQLXLocalCursor&) { run("UPDATE " + name + " SET Id = 30 WHERE Id = 5"); }, -1},
          {"another statement added the key looked up in vain", 25,
           [&](TQLXLocalCursor&) { run("INSERT INTO " + name + " VALUES (25, 250)"); }, 250},
          {"a filter of the cursor's hides the row", 5,
           [](TQLXLocalCursor& cursor) {
             cursor.ActivateFilter(cursor.CreateFilter("Qty > 70", false, false, true));
           },
           -1},
      },
      true);
}

// A step either way from a lookup's one row ends the walk where it stands;
// the cursor is left as a range over the same one key leaves it (no lookup:
// its steps look at the entry beyond and come back): both ends, the row
// number, the row read and the row its bookmark finds, after every move of
// a script, for every key (first, last, and each leaf's edges among them).
TEST_F(PointLookupWork, StepsPastALookupsRowEndAsARangesStepsDo) {
  constexpr Int32 kRows = 300;
  const std::string name = KeyedTable(kRows);
  TQLXStatementManager& lookup = Prepared("SELECT Id, Qty FROM " + name + " WHERE Id = ?");
  TQLXStatementManager& range =
      Prepared("SELECT Id, Qty FROM " + name + " WHERE Id BETWEEN ? AND ?");
  const auto trace = [this](TQLXStatementManager& statement, Int32 id, const std::string& moves) {
    for (Int32 i = 0; i < statement.Params().Count(); ++i) statement.Params()[i].SetAsInteger(id);
    auto* cursor = static_cast<TQLXLocalCursor*>(statement.Execute());
    std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
    std::unique_ptr<TQLXCursorRow> marked = cursor->NewRow(true);
    std::string seen;
    for (const char move : moves) {
      switch (move) {
        case 'N': cursor->Next(); break;
        case 'P': cursor->Prior(); break;
        case 'F': cursor->FirstRow(); break;
        case 'B': cursor->SetToRowBookmark(marked->Bookmark()); break;
      }
      cursor->ReadCurrentRow(*row);
      if (move == 'F') marked->Assign(*row);
      seen += std::string(1, move) + (cursor->IsBOF() ? " bof" : "") +
              (cursor->IsEOF() ? " eof" : "") + (cursor->CachedBOF() ? " BOF" : "") +
              (cursor->CachedEOF() ? " EOF" : "") + " #" + std::to_string(cursor->GetRowNumber()) +
              " " + std::to_string(row->RowNumber()) + ":" + row->Values().Value(2).GetAsString() +
              "; ";
    }
    row.reset();
    marked.reset();
    Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
    return seen;
  };
  // Past the end and on, back past the start and on, then from the first
  // row back and to its bookmark.
  const std::string moves = "FNNPPPNNFPB";
  for (Int32 id = 1; id <= kRows; ++id) {
    const std::string shown = trace(lookup, id, moves);
    ASSERT_EQ(shown, trace(range, id, moves)) << "at " << id;
  }
}

// Prepared lookups on keys, each statement run for its cases in turn (the
// run after a run takes its cursor again, and the client's move to the first
// row follows the run's): a NULL key and a key with no row find nothing and
// leave nothing behind for the next run; part of a composite primary key
// finds all its rows; a key under a case-insensitive collation finds its row
// in any case; a key ANDed with a range on the same column (in either order)
// finds its row only inside that range, whatever key the run before found.
TEST(PointLookupCases, EachRunShowsItsKeysRowsOnly) {
  TempFolder folder;
  testing::SqlTestDatabase sql(folder.Path());
  sql.Execute("CREATE TABLE Codes (Code VARCHAR(10) COLLATE \"ANSI_CI\" PRIMARY KEY, N INTEGER)");
  sql.Execute("INSERT INTO Codes VALUES ('abc', 1), ('ABD', 2), ('b', 3)");
  sql.Execute("CREATE TABLE Pairs (A INTEGER, B INTEGER, N INTEGER, PRIMARY KEY (A, B))");
  sql.Execute("INSERT INTO Pairs VALUES (1, 1, 11), (1, 2, 12), (2, 1, 21)");
  sql.Execute("CREATE TABLE Nums (K INTEGER PRIMARY KEY, N INTEGER)");
  sql.Execute("INSERT INTO Nums VALUES (1, 10), (3, 30), (5, 50), (7, 70), (9, 90)");
  using Rows = std::vector<std::vector<std::string>>;
  struct Case {
    std::vector<std::string> params;
    Rows rows;
  };
  const std::vector<std::pair<std::string, std::vector<Case>>> statements = {
      {"SELECT N FROM Codes WHERE Code = ?",
       {{{"ABC"}, {{"1"}}},
        {{"NULL"}, {}},
        {{"abd"}, {{"2"}}},
        {{"ab"}, {}},
        {{"B"}, {{"3"}}},
        {{"zz"}, {}},
        {{"Abc"}, {{"1"}}}}},
      {"SELECT N FROM Pairs WHERE A = ? AND B = ?",
       {{{"1", "2"}, {{"12"}}},
        {{"1", "3"}, {}},
        {{"NULL", "1"}, {}},
        {{"2", "1"}, {{"21"}}},
        {{"1", "1"}, {{"11"}}}}},
      {"SELECT N FROM Pairs WHERE A = ? ORDER BY B",
       {{{"1"}, {{"11"}, {"12"}}}, {{"3"}, {}}, {{"2"}, {{"21"}}}, {{"1"}, {{"11"}, {"12"}}}}},
      {"SELECT N FROM Nums WHERE K = ? AND K >= 3 AND K < 9",
       {{{"5"}, {{"50"}}},
        {{"1"}, {}},
        {{"3"}, {{"30"}}},
        {{"9"}, {}},
        {{"7"}, {{"70"}}},
        {{"4"}, {}}}},
      {"SELECT N FROM Nums WHERE K > 3 AND K = ?",
       {{{"9"}, {{"90"}}}, {{"3"}, {}}, {{"5"}, {{"50"}}}, {{"1"}, {}}, {{"7"}, {{"70"}}}}},
      {"SELECT N FROM Nums WHERE K IN (?, 7) ORDER BY K",
       {{{"3"}, {{"30"}, {"70"}}}, {{"9"}, {{"70"}, {"90"}}}, {{"7"}, {{"70"}}}, {{"2"}, {{"70"}}}}},
  };
  for (const auto& [text, cases] : statements) {
    testing::SqlStatement statement(sql, text);
    for (const Case& c : cases) {
      statement.SetParams(c.params);
      statement.Execute();
      EXPECT_EQ(statement.Rows(), c.rows) << text << " with " << ::testing::PrintToString(c.params);
    }
  }
}

// One prepared lookup on a key that is not unique, its cursor taken back
// run after run, finds one row, a fifth of the table, a few rows and none
// in turn: each run's cursor shows exactly its key's rows, walked and
// counted, whatever the run before left in the cursor's bitmap.
TEST_F(QueryFixture, ALookupOnAKeyThatIsNotUniqueShowsEachRunsRowsAlone) {
  AddTable("Dups", {"Id", "Qty"}, {"Id"});
  std::vector<std::vector<Int32>> values;
  for (Int32 id = 1; id <= 200; ++id) values.push_back({id, id * 10});
  for (Int32 i = 1; i <= 50; ++i) values.push_back({5, 5000 + i});
  values.push_back({7, 71});
  values.push_back({7, 72});
  Fill("Dups", values);
  TQLXStatementManager* statement = Db().PrepareStatement("SELECT Qty FROM Dups WHERE Id = ?");
  const auto expected = [](Int32 id) {
    std::vector<Int32> qty;
    if (id >= 1 && id <= 200) qty.push_back(id * 10);
    if (id == 5)
      for (Int32 i = 1; i <= 50; ++i) qty.push_back(5000 + i);
    if (id == 7) qty.insert(qty.end(), {71, 72});
    return qty;
  };
  for (const Int32 id : {6, 5, 6, 7, 6, 999, 6, 5, 9}) {
    SCOPED_TRACE(id);
    statement->Params()[0].SetAsInteger(id);
    auto* cursor = static_cast<TQLXLocalCursor*>(statement->Execute());
    std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
    std::vector<Int32> shown;
    if (cursor->FirstRow(); cursor->GetRowNumber() != 0) {
      do {
        if (cursor->SettleOnLiveRow(*row)) shown.push_back(row->Values().Value(2).GetAsInteger());
        cursor->NextRow();
      } while (!cursor->IsEOF());
    }
    const std::vector<Int32> qty = expected(id);
    EXPECT_EQ(shown, qty);
    EXPECT_EQ(cursor->GetRowCount(), static_cast<Int32>(qty.size()));
    row.reset();
    Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
  }
  Db().FreeObject(TQLXDatabaseObjectKind::Statement, statement);
}

// Walked both ways, a cursor shows the same rows: backward (LastRow, then
// PriorRow to the beginning) exactly the forward walk's rows reversed, and
// its count. The walks cover lookups on a key that is not unique with none,
// one, a few and many rows (a key of 1500 rows spans index leaves), on a
// unique key and on no index, and ranges whose last key has duplicates, in
// key order and descending; each statement's runs take back the cursor the
// run before left, and each is also a statement's first run. The rows are
// read with ReadCurrentRow: LastRow leaves the cursor on its last row with
// EOF set, which the forward reader SettleOnLiveRow takes for the end.
TEST_F(QueryFixture, AWalkBackwardShowsTheForwardWalksRowsReversed) {
  // Dups: Id 1..200 once each, then Id 5 fifty times more and Id 7 twice
  // more. Wide: the same Ids 1..200, then Id 7 twice more among 1500 more
  // rows of Id 8 (whose entries fill several index leaves). Uniq: Id 1..200
  // as its primary key.
  std::map<std::string, std::vector<std::vector<Int32>>> tables;
  for (Int32 id = 1; id <= 200; ++id)
    for (const char* name : {"Dups", "Wide", "Uniq"}) tables[name].push_back({id, id * 10});
  for (Int32 i = 1; i <= 50; ++i) tables["Dups"].push_back({5, 5000 + i});
  tables["Dups"].insert(tables["Dups"].end(), {{7, 71}, {7, 72}});
  for (Int32 i = 1; i <= 1500; ++i) {
    if (i == 700 || i == 1400) tables["Wide"].push_back({7, 70 + i / 700});
    tables["Wide"].push_back({8, 10000 + i});
  }
  AddTable("Dups", {"Id", "Qty"}, {"Id"});
  AddTable("Wide", {"Id", "Qty"}, {"Id"});
  DbPeer::AddTable(Db(), "Uniq", [](TQLXBaseTable& table) {
    TableTree::AddColumn(table, {"Id", DT_INTEGER});
    TableTree::AddColumn(table, {"Qty", DT_INTEGER});
    TableTree::AddKey(table, CONSTRAINT_TYPE_PRIMARY_KEY, "PK_Uniq", {"Id"});
  });
  for (const auto& [name, rows] : tables) Fill(name, rows);
  // The Qty of the table's rows with Id in [low, high], in key then row-id
  // order.
  const auto expected = [&](const std::string& table, Int32 low, Int32 high) {
    std::vector<Int32> qty;
    for (Int32 id = low; id <= high; ++id)
      for (const auto& row : tables[table])
        if (row[0] == id) qty.push_back(row[1]);
    return qty;
  };
  const auto walk = [](TQLXLocalCursor& cursor, bool forward) {
    std::unique_ptr<TQLXCursorRow> row = cursor.NewRow(true);
    const Int32 qty = cursor.CursorColumns().GetItem(0)->GetColumn()->IndexInOwner();
    std::vector<Int32> shown;
    for (forward ? cursor.FirstRow() : cursor.LastRow();
         !(forward ? cursor.IsEOF() : cursor.IsBOF());
         forward ? cursor.NextRow() : cursor.PriorRow()) {
      cursor.ReadCurrentRow(*row);
      shown.push_back(row->Values().Value(qty).GetAsInteger());
      if (shown.size() > 5000) break;  // a walk that never ends fails, not hangs
    }
    return shown;
  };
  struct Case {
    std::string table;
    std::string text;
    std::vector<std::vector<Int32>> params;  // [low, high] per run
    bool ordered = true;                     // rows in key, then row-id order
  };
  const std::vector<Case> cases = {
      {"Dups",
       "SELECT Qty FROM Dups WHERE Id = ?",
       {{6, 6}, {5, 5}, {6, 6}, {7, 7}, {999, 999}, {5, 5}}},
      {"Wide", "SELECT Qty FROM Wide WHERE Id = ?", {{6, 6}, {8, 8}, {7, 7}, {999, 999}, {8, 8}}},
      {"Dups",
       "SELECT Qty FROM Dups WHERE Id BETWEEN ? AND ?",
       {{6, 7}, {1, 5}, {300, 400}, {4, 4}},
       false},
      {"Wide",
       "SELECT Qty FROM Wide WHERE Id BETWEEN ? AND ?",
       {{6, 7}, {7, 8}, {8, 9}, {1, 200}},
       false},
      {"Wide",
       "SELECT Qty FROM Wide WHERE Id BETWEEN ? AND ? ORDER BY Id DESC",
       {{7, 8}, {8, 9}, {2, 7}},
       false},
      {"Uniq", "SELECT Qty FROM Uniq WHERE Id = ?", {{6, 6}, {999, 999}, {200, 200}, {1, 1}}},
      // A condition no index serves: the cursor walks in row order.
      {"Dups", "SELECT Qty FROM Dups WHERE Id + 0 = ?", {{6, 6}, {5, 5}, {999, 999}, {7, 7}}},
  };
  for (const Case& c : cases) {
    for (const bool firstRun : {false, true}) {
      TQLXStatementManager* statement = nullptr;
      for (const auto& range : c.params) {
        SCOPED_TRACE(c.text + " " + std::to_string(range[0]) + ".." + std::to_string(range[1]) +
                     (firstRun ? " first run" : ""));
        if (statement == nullptr || firstRun) {
          if (statement != nullptr) Db().FreeObject(TQLXDatabaseObjectKind::Statement, statement);
          statement = Db().PrepareStatement(c.text);
        }
        for (Int32 i = 0; i < statement->Params().Count(); ++i)
          statement->Params()[i].SetAsInteger(range[static_cast<std::size_t>(i)]);
        auto* cursor = static_cast<TQLXLocalCursor*>(statement->Execute());
        std::vector<Int32> want = expected(c.table, range[0], range[1]);
        // Backward first too: the run leaves the cursor on its first row.
        const std::vector<Int32> backward = walk(*cursor, false);
        const std::vector<Int32> forward = walk(*cursor, true);
        EXPECT_EQ(std::vector<Int32>(forward.rbegin(), forward.rend()), backward);
        EXPECT_EQ(walk(*cursor, false), backward);
        // A lookup shows its key's rows in row-id order; a range's order is
        // the cursor's to choose.
        std::vector<Int32> sorted = forward;
        if (!c.ordered) {
          std::sort(sorted.begin(), sorted.end());
          std::sort(want.begin(), want.end());
        }
        EXPECT_EQ(sorted, want);
        EXPECT_EQ(cursor->GetRowCount(), static_cast<Int32>(want.size()));
        Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
      }
      Db().FreeObject(TQLXDatabaseObjectKind::Statement, statement);
    }
  }
}

// The rows an equality on a key that is not unique finds bound the walk in
// the table's natural (row-id) order by the row ids their index entries
// carry. Rows put into the slots of deleted ones lie in the table out of
// row-id order: every row of the key shows, in row-id order, and no other.
TEST(PointLookupCases, AKeysRowsInTheSlotsOfDeletedRowsAllShow) {
  TempFolder folder;
  testing::SqlTestDatabase sql(folder.Path());
  sql.Execute("CREATE TABLE Dups (Id INTEGER, Qty INTEGER)");
  sql.Execute("CREATE INDEX IX_Id ON Dups (Id)");
  // 400 rows, four of each Id 0 to 99: a key's rows are under 2 percent of
  // the table, few enough to be handed over without a bitmap.
  std::string values;
  for (Int32 i = 1; i <= 400; ++i)
    values += (i > 1 ? ", (" : "(") + std::to_string(i % 100) + ", " + std::to_string(i) + ")";
  sql.Execute("INSERT INTO Dups VALUES " + values);
  sql.Execute("DELETE FROM Dups WHERE Qty <= 120");
  sql.Execute("INSERT INTO Dups VALUES (3, 1000), (7, 1001), (3, 1002)");
  using Rows = std::vector<std::vector<std::string>>;
  const std::vector<std::pair<std::string, Rows>> cases = {
      {"3", {{"203"}, {"303"}, {"1000"}, {"1002"}}},
      {"7", {{"207"}, {"307"}, {"1001"}}},
      {"21", {{"121"}, {"221"}, {"321"}}},
      {"101", {}},
  };
  testing::SqlStatement statement(sql, "SELECT Qty FROM Dups WHERE Id = ?");
  for (const auto& [id, rows] : cases) {
    statement.SetParams({id});
    statement.Execute();
    EXPECT_EQ(statement.Rows(), rows) << "Id " << id;
  }
}

// A lookup on the first column of a two-column primary key, run for each
// key from the last down: every key's rows, including those of a key whose
// rows begin in the leaf before the one the previous run searched (a leaf
// whose first entry has the key is not the key's first leaf).
TEST(PointLookupCases, ALookupOnAKeysFirstColumnFindsRowsInTheLeafBefore) {
  constexpr Int32 kKeys = 300;
  constexpr Int32 kPerKey = 7;
  TempFolder folder;
  testing::SqlTestDatabase sql(folder.Path());
  sql.Execute("CREATE TABLE Pairs (A INTEGER, B INTEGER, PRIMARY KEY (A, B))");
  std::string values;
  for (Int32 a = 1; a <= kKeys; ++a)
    for (Int32 b = 1; b <= kPerKey; ++b)
      values += (values.empty() ? "(" : ", (") + std::to_string(a) + ", " + std::to_string(b) + ")";
  sql.Execute("INSERT INTO Pairs VALUES " + values);
  testing::SqlStatement statement(sql, "SELECT B FROM Pairs WHERE A = ?");
  for (Int32 a = kKeys; a >= 1; --a) {
    statement.SetParams({std::to_string(a)});
    statement.Execute();
    EXPECT_EQ(statement.Rows().size(), static_cast<std::size_t>(kPerKey)) << a;
  }
}

// Joins whose inner sides are lookups on a whole primary key, each run of a
// prepared statement: a lookup that finds nothing reads as NULL under a LEFT
// join and drops the outer row under an INNER one; a lookup keyed by the
// row another lookup found follows that row, also where the first found
// none; a NULL key finds nothing; a join on a key that is not unique shows
// every match. The select list copies each value and each NULL of the inner
// sides as they are. A change to an inner table between runs (a row added,
// removed or given another key, in the index leaf the last run searched) is
// seen by the next run.
TEST(PointLookupCases, JoinsOnLookupKeysShowEachOuterRowsMatch) {
  TempFolder folder;
  testing::SqlTestDatabase sql(folder.Path());
  sql.Execute("CREATE TABLE Colours (ID INTEGER PRIMARY KEY, Name VARCHAR(10))");
  sql.Execute("INSERT INTO Colours VALUES (1, 'red'), (2, 'blue'), (3, 'green')");
  sql.Execute("CREATE TABLE Shades (ID INTEGER PRIMARY KEY, Colour INTEGER, Depth INTEGER)");
  sql.Execute("INSERT INTO Shades VALUES (10, 1, 15), (20, 3, 25), (30, 9, 5), (40, 1, 35)");
  sql.Execute("CREATE INDEX ShadesByColour ON Shades (Colour)");
  sql.Execute("CREATE TABLE Parts (Code VARCHAR(8), Shade INTEGER, Colour INTEGER, W INTEGER)");
  sql.Execute("INSERT INTO Parts VALUES ('p1', 10, 2, 1), ('p2', 20, NULL, 2), ('p3', 30, 3, 3), "
              "('p4', 99, 1, 4), ('p5', NULL, 7, 5)");
  using Rows = std::vector<std::vector<std::string>>;
  struct Case {
    std::string least;  // the `?`: the smallest W shown
    Rows rows;
    std::vector<std::string> changes = {};  // run before the statement
  };
  const std::vector<std::pair<std::string, std::vector<Case>>> statements = {
      {"SELECT p.Code, s.Depth, c.Name, k.Name, p.W FROM Parts p "
       "LEFT JOIN Shades s ON s.ID = p.Shade LEFT JOIN Colours c ON c.ID = s.Colour "
       "LEFT JOIN Colours k ON k.ID = p.Colour WHERE p.W >= ? ORDER BY p.Code",
       {{"1",
         {{"p1", "15", "red", "blue", "1"},
          {"p2", "25", "green", "NULL", "2"},
          {"p3", "5", "NULL", "green", "3"},
          {"p4", "NULL", "NULL", "red", "4"},
          {"p5", "NULL", "NULL", "NULL", "5"}}},
        {"4", {{"p4", "NULL", "NULL", "red", "4"}, {"p5", "NULL", "NULL", "NULL", "5"}}},
        {"2",
         {{"p2", "25", "green", "NULL", "2"},
          {"p3", "5", "NULL", "green", "3"},
          {"p4", "NULL", "NULL", "red", "4"},
          {"p5", "NULL", "NULL", "NULL", "5"}}}}},
      {"SELECT p.Code, c.Name, s.Depth FROM Parts p INNER JOIN Colours c ON c.ID = p.Colour "
       "LEFT JOIN Shades s ON s.ID = p.Shade WHERE p.W >= ? ORDER BY p.Code",
       {{"1", {{"p1", "blue", "15"}, {"p3", "green", "5"}, {"p4", "red", "NULL"}}},
        {"3", {{"p3", "green", "5"}, {"p4", "red", "NULL"}}}}},
      {"SELECT c.Name, s.ID FROM Colours c LEFT JOIN Shades s ON s.Colour = c.ID "
       "WHERE c.ID >= ? ORDER BY c.Name, s.ID",
       {{"1", {{"blue", "NULL"}, {"green", "20"}, {"red", "10"}, {"red", "40"}}},
        {"2", {{"blue", "NULL"}, {"green", "20"}}}}},
      // The inner tables changed between runs; the last statement, so the
      // ones before see the tables as filled.
      {"SELECT p.Code, c.Name, s.Depth, k.Name FROM Parts p "
       "LEFT JOIN Colours c ON c.ID = p.Colour LEFT JOIN Shades s ON s.Colour = p.Colour "
       "LEFT JOIN Colours k ON k.ID = s.Colour WHERE p.W >= ? ORDER BY p.Code, s.Depth",
       {{"3", {{"p3", "green", "25", "green"}, {"p4", "red", "15", "red"},
               {"p4", "red", "35", "red"}, {"p5", "NULL", "NULL", "NULL"}}},
        {"3",
         {{"p3", "green", "25", "green"}, {"p4", "red", "15", "red"}, {"p4", "red", "35", "red"},
          {"p5", "grey", "45", "grey"}},
         {"INSERT INTO Colours VALUES (7, 'grey')", "INSERT INTO Shades VALUES (50, 7, 45)"}},
        {"3",
         {{"p3", "NULL", "25", "NULL"}, {"p4", "red", "35", "red"}, {"p5", "grey", "45", "grey"}},
         {"DELETE FROM Colours WHERE ID = 3", "DELETE FROM Shades WHERE ID = 10"}},
        {"3",
         {{"p3", "green", "25", "green"}, {"p4", "red", "NULL", "NULL"},
          {"p5", "grey", "35", "grey"}, {"p5", "grey", "45", "grey"}},
         {"UPDATE Colours SET ID = 3, Name = 'green' WHERE ID = 2",
          "UPDATE Shades SET Colour = 7 WHERE ID = 40"}}}},
  };
  for (const auto& [text, cases] : statements) {
    testing::SqlStatement statement(sql, text);
    for (const Case& c : cases) {
      for (const std::string& change : c.changes) sql.Execute(change);
      statement.SetParams({c.least});
      statement.Execute();
      EXPECT_EQ(statement.Rows(), c.rows) << text << " with " << c.least;
    }
  }
}

TEST_F(PointLookupWork, ACursorTheClientHoldsStaysItsOwn) {
  TQLXStatementManager& statement = Lookup("Items", 50);
  TQLXCursor* first = Run(statement, 3);
  TQLXCursor* second = Run(statement, 5);
  ASSERT_NE(first, second);
  EXPECT_EQ(QtyShown(*first), 30);
  EXPECT_EQ(QtyShown(*second), 50);
  Db().FreeObject(TQLXDatabaseObjectKind::Cursor, first);
  EXPECT_EQ(QtyShown(*second), 50);
  Db().FreeObject(TQLXDatabaseObjectKind::Cursor, second);
  // The cursor taken again shows the new run's row and is the client's
  // until freed.
  TQLXCursor* third = Run(statement, 7);
  EXPECT_EQ(QtyShown(*third), 70);
  EXPECT_EQ(statement.GetResultCursor(), third);
  TQLXCursor* fourth = Run(statement, 9);
  EXPECT_EQ(QtyShown(*third), 70);
  EXPECT_EQ(QtyShown(*fourth), 90);
  Db().FreeObject(TQLXDatabaseObjectKind::Cursor, third);
  Db().FreeObject(TQLXDatabaseObjectKind::Cursor, fourth);
}

TEST_F(PointLookupWork, ACursorTheClientChangedIsNotTakenAgain) {
  AddTable("Items", {"Id", "Qty"}, {"Id", "Qty"});
  std::vector<std::vector<Int32>> values;
  for (Int32 id = 1; id <= 20; ++id) values.push_back({id, id * 10});
  Fill("Items", values);
  TQLXStatementManager* statement = Db().PrepareStatement("SELECT Qty FROM Items WHERE Id = ?");
  struct Change {
    const char* what;
    std::function<void(TQLXLocalCursor&)> apply;
  };
  const std::vector<Change> changes = {
      {"a filter that hides every row",
       [](TQLXLocalCursor& cursor) {
         cursor.ActivateFilter(cursor.CreateFilter("Qty < 0", false, false, true));
       }},
      {"another active index", [](TQLXLocalCursor& cursor) { cursor.SetActiveIndexName("IX_Qty"); }},
      {"a sequence range past the row",
       [](TQLXLocalCursor& cursor) { cursor.SetSequenceRange(5, 6); }},
  };
  std::string freshIndex;
  for (const Change& change : changes) {
    auto* cursor = static_cast<TQLXLocalCursor*>(Run(*statement, 3));
    cursor->GetActiveIndexName(freshIndex);
    change.apply(*cursor);
    Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
    auto* next = static_cast<TQLXLocalCursor*>(Run(*statement, 4));
    EXPECT_EQ(QtyShown(*next), 40) << change.what;
    std::string index;
    next->GetActiveIndexName(index);
    EXPECT_EQ(index, freshIndex) << change.what;
    Db().FreeObject(TQLXDatabaseObjectKind::Cursor, next);
  }
  Db().FreeObject(TQLXDatabaseObjectKind::Statement, statement);
}

// A prepared INSERT of one row run again and again inside a transaction:
// its runs fill one kept row, so a wider table costs a run no more
// allocations than a narrow one, and nothing piles up from run to run.
class InsertRunWork : public CountedWork {
 protected:

  // A table of columns INTEGER columns; the INSERT sets the first two.
  TQLXStatementManager& Insert(const std::string& name, Int32 columns) {
    std::vector<std::string> names;
    for (Int32 i = 0; i < columns; ++i) names.push_back("C" + std::to_string(i));
    AddTable(name, names);
    return Prepared("INSERT INTO " + name + " (C0, C1) VALUES (?, ?)");
  }

  long AllocationsOfRuns(TQLXStatementManager& statement, Int32 count) {
    const long before = heapAllocations.load();
    for (Int32 i = 0; i < count; ++i) {
      statement.Params()[0].SetAsInteger(next_);
      statement.Params()[1].SetAsInteger(next_++ % 7);
      statement.Execute();
      EXPECT_EQ(statement.GetRowsAffected(), 1);
    }
    return heapAllocations.load() - before;
  }

 private:
  Int32 next_ = 0;
};

TEST_F(InsertRunWork, AWiderRowAndMoreRunsCostNoMorePerRun) {
  TQLXStatementManager& narrow = Insert("Narrow", 2);
  TQLXStatementManager& wide = Insert("Wide", 32);
  Db().StartTransaction(nullptr, -1);
  AllocationsOfRuns(narrow, 5);
  AllocationsOfRuns(wide, 5);
  constexpr Int32 kRuns = 50;
  const long narrowRuns = AllocationsOfRuns(narrow, kRuns);
  const long wideRuns = AllocationsOfRuns(wide, kRuns);
  const long wideFourN = AllocationsOfRuns(wide, 4 * kRuns);
  Db().Commit(true, false);
  // Thirty more NULL columns: no value of theirs is made again per run.
  EXPECT_LE(wideRuns, narrowRuns + kRuns) << narrowRuns << " allocations narrow, " << wideRuns
                                          << " wide, in " << kRuns << " runs";
  EXPECT_LE(wideFourN, 4 * wideRuns + wideRuns / 10)
      << wideRuns << " allocations at n runs, " << wideFourN << " at 4n";
  CursorPtr cursor(static_cast<TQLXLocalCursor*>(Db().OpenTableCursor("", "Wide", false)),
                   cursor_test::CursorDeleter{&Db()});
  EXPECT_EQ(cursor->GetRowCount(), 5 + 5 * kRuns);
}

// An unindexed join probes the inner table's hash once per outer row and
// sets the inner filter's rows from it; the rows of one key lie spread over
// the whole table, so each outer row's set spans many of the set's nodes.
// Those nodes, the cursor's combined set's and the probe's key serve the
// next outer row: a run over four times the outer rows allocates no more
// than one over n, whether the keys are numbers or texts (case ignored).
TEST_F(CountedWork, AJoinsInnerFilterAllocatesNothingPerOuterRow) {
  constexpr Int32 kKeys = 64;
  constexpr Int32 kInner = 64 * kKeys;  // each key on 64 rows, one in 64
  constexpr Int32 kOuter = 100;
  const struct {
    const char* name;
    Int32 dataType;
    Int32 length;
    bool caseInsensitive;
  } keyTypes[] = {{"INTEGER", DT_INTEGER, 0, false}, {"CHAR CI", DT_CHAR, 24, true}};
  for (const auto& type : keyTypes) {
    SCOPED_TRACE(type.name);
    const std::string outer = std::string("Outer") + (type.dataType == DT_CHAR ? "T" : "I");
    const std::string inner = std::string("Inner") + (type.dataType == DT_CHAR ? "T" : "I");
    const auto addTable = [&](const std::string& name, bool withId) {
      DbPeer::AddTable(Db(), name, [&](TQLXBaseTable& table) {
        if (withId) TableTree::AddColumn(table, {"Id", DT_INTEGER});
        TQLXColumn* key = TableTree::AddColumn(table, {"K", type.dataType, ST_NONE, type.length});
        if (type.caseInsensitive) key->SetCaseInsensitive(true);
      });
    };
    addTable(outer, true);
    addTable(inner, false);
    std::vector<std::vector<Int32>> rows;
    for (Int32 i = 0; i < 4 * kOuter; ++i) rows.push_back({i + 1, i % kKeys});
    Fill(outer, rows);
    rows.clear();
    for (Int32 i = 0; i < kInner; ++i) rows.push_back({i % kKeys});
    Fill(inner, rows);
    TQLXStatementManager& join = Prepared("SELECT COUNT(*) FROM " + outer + " INNER JOIN " +
                                          inner + " ON " + inner + ".K = " + outer + ".K WHERE " +
                                          outer + ".Id <= ?");
    auto allocationsOfRun = [&](Int32 outerRows) {
      join.Params()[0].SetAsInteger(outerRows);
      const long before = heapAllocations.load();
      auto* cursor = static_cast<TQLXLocalCursor*>(join.Execute());
      const long made = heapAllocations.load() - before;
      std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
      cursor->FirstRow();
      EXPECT_TRUE(cursor->SettleOnLiveRow(*row));
      EXPECT_EQ(row->Values().Value(1).GetAsInteger(), outerRows * (kInner / kKeys));
      row.reset();
      Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
      return made;
    };
    const UInt64 probes = JoinHashCounters().Probes;
    allocationsOfRun(4 * kOuter);  // the first set-up
    EXPECT_EQ(JoinHashCounters().Probes - probes, static_cast<UInt64>(4 * kOuter));
    const long n = allocationsOfRun(kOuter);
    const long fourN = allocationsOfRun(4 * kOuter);
    EXPECT_LE(fourN, n + n / 10) << n << " allocations at n outer rows, " << fourN << " at 4n";
  }
}

// A prepared INSERT run row after row in a database transaction, as a bulk
// load does: the undo copy of each row's image and the savepoints of its
// files reuse what the rows before them kept, so a row allocates only its
// new cache buffer and that buffer's image, at n rows as at 4n.
class PreparedInsertWork : public CountedWork {
 protected:
  long AllocationsOfRows(TQLXStatementManager& insert, Int32 count) {
    const long before = heapAllocations.load();
    for (Int32 i = 0; i < count; ++i, ++next_) {
      insert.Params()[0].SetAsInteger(next_);
      insert.Params()[1].SetAsInteger(next_ % 7);
      insert.Execute();
      EXPECT_EQ(insert.GetRowsAffected(), 1);
    }
    return heapAllocations.load() - before;
  }

 private:
  Int32 next_ = 1;
};

TEST_F(PreparedInsertWork, RowsAllocateTheSameAtNAndFourNRows) {
  AddTable("Bulk", {"Id", "Qty"}, {"Id"});
  TQLXStatementManager& insert = Prepared("INSERT INTO Bulk VALUES (?, ?)");
  Db().StartTransaction(nullptr, -1);
  AllocationsOfRows(insert, 50);  // the first run's set-up
  const long n = AllocationsOfRows(insert, 200);
  const long fourN = AllocationsOfRows(insert, 800);
  Db().Commit(true, false);
  // Whole allocations per row, the same at n and 4n rows: the new row's
  // cache buffer and its image, and now and then an index page or a list
  // growing, never a third per row.
  EXPECT_EQ(fourN / 800, n / 200) << n << " allocations at n rows, " << fourN << " at 4n";
  EXPECT_LT(fourN, 3 * 800) << fourN << " allocations in 800 rows";
}

// A run takes a new slot for its row and writes it there; the cursor that
// wrote the row holds its image already and stands on it without fetching
// the block again: no rows-file block fetch per row, at n rows as at 4n. A
// read of the table afterwards does fetch (the count is live).
TEST_F(PreparedInsertWork, ARunFetchesNoRowsFileBlock) {
  AddTable("Bulk", {"Id", "Qty"}, {"Id"});
  TQLXStatementManager& insert = Prepared("INSERT INTO Bulk VALUES (?, ?)");
  TQLXTableManager& manager = Db().TableManagers().GetTableManager(DbPeer::Table(Db(), "Bulk"));
  Db().StartTransaction(nullptr, -1);
  AllocationsOfRows(insert, 50);  // the first run's set-up
  const auto fetches = [&] {
    const auto& statistics = manager.GetRowsFile()->Statistics();
    return statistics.Hits + statistics.Misses;
  };
  UInt64 counted[2] = {};
  const Int32 sizes[2] = {200, 800};
  for (int i = 0; i < 2; ++i) {
    const UInt64 before = fetches();
    AllocationsOfRows(insert, sizes[i]);
    counted[i] = fetches() - before;
  }
  EXPECT_EQ(counted[0], 0u) << counted[0] << " block fetches at n rows";
  EXPECT_EQ(counted[1], 0u) << counted[1] << " block fetches at 4n rows";
  const UInt64 beforeRead = fetches();
  auto read = Compile("SELECT Qty FROM Bulk WHERE Id = 7");
  read->Run();
  EXPECT_EQ(read->Text(), "0");
  read->Close();
  EXPECT_GT(fetches(), beforeRead);
  Db().Commit(true, false);
}

// Each join shape is prepared twice: joined on the inner table's indexed
// column as written, and on that column plus 0, which no index answers,
// so every outer row's match is found by testing the inner rows one by one.
// Both show the same rows in the same order (an inner join may drive from
// either table, so its shapes give the order), on each run of a sequence that
// changes the inner tables between runs: a row added with a key outer rows
// looked up in vain, a matched row deleted, a row given another key, a key
// made NULL. Outer keys include NULL and keys with no inner row; the inner
// side is a unique key (a point lookup) or a column with duplicates.
TEST(PointLookupCases, JoinsShowWhatTheRowByRowJoinShows) {
  TempFolder folder;
  testing::SqlTestDatabase sql(folder.Path());
  sql.Execute("CREATE TABLE Kinds (ID INTEGER PRIMARY KEY, Name VARCHAR(10))");
  sql.Execute("INSERT INTO Kinds VALUES (1, 'k1'), (2, 'k2'), (3, 'k3'), (5, 'k5')");
  sql.Execute("CREATE TABLE Tags (Kind INTEGER, Tag VARCHAR(10))");
  sql.Execute("CREATE INDEX TagsByKind ON Tags (Kind)");
  sql.Execute("INSERT INTO Tags VALUES (1, 't1a'), (3, 't3a'), (1, 't1b'), (NULL, 'tn'), "
              "(6, 't6a')");
  sql.Execute("CREATE TABLE Items (Code VARCHAR(8), Kind INTEGER, W INTEGER)");
  sql.Execute("INSERT INTO Items VALUES ('a', 1, 1), ('b', 4, 2), ('c', NULL, 3), ('d', 3, 4), "
              "('e', 5, 5), ('f', 1, 6), ('g', 6, 7), ('h', 2, 8)");
  const std::vector<std::string> shapes = {
      "SELECT i.Code, k.Name FROM Items i LEFT JOIN Kinds k ON k.ID{} = i.Kind WHERE i.W >= ?",
      "SELECT i.Code, k.Name FROM Items i INNER JOIN Kinds k ON k.ID{} = i.Kind WHERE i.W >= ? "
      "ORDER BY i.Code",
      "SELECT i.Code, t.Tag FROM Items i LEFT JOIN Tags t ON t.Kind{} = i.Kind WHERE i.W >= ?",
      "SELECT i.Code, t.Tag FROM Items i INNER JOIN Tags t ON t.Kind{} = i.Kind WHERE i.W >= ? "
      "ORDER BY i.Code, t.Tag",
      "SELECT i.Code, k.Name, t.Tag FROM Items i LEFT JOIN Kinds k ON k.ID{} = i.Kind "
      "LEFT JOIN Tags t ON t.Kind{} = k.ID WHERE i.W >= ? ORDER BY i.Code",
      // A point lookup probed with the key another point lookup found, NULL
      // where that one found nothing.
      "SELECT i.Code, k.Name, n.Name FROM Items i LEFT JOIN Kinds k ON k.ID{} = i.Kind "
      "LEFT JOIN Kinds n ON n.ID{} = k.ID + 1 WHERE i.W >= ? ORDER BY i.Code",
  };
  const auto form = [](std::string text, const std::string& fill) {
    for (std::size_t at = text.find("{}"); at != std::string::npos; at = text.find("{}"))
      text.replace(at, 2, fill);
    return text;
  };
  struct Step {
    const char* change;  // run before the statements; empty: none
    const char* least;   // the `?`
  };
  const std::vector<Step> steps = {
      {"", "1"},
      {"", "3"},
      {"INSERT INTO Kinds VALUES (4, 'k4')", "1"},
      {"INSERT INTO Tags VALUES (4, 't4a'), (2, 't2a')", "2"},
      {"DELETE FROM Kinds WHERE ID = 3", "1"},
      {"DELETE FROM Tags WHERE Tag = 't1a'", "1"},
      {"UPDATE Kinds SET ID = 6 WHERE ID = 5", "1"},
      {"UPDATE Tags SET Kind = 5 WHERE Tag = 't6a'", "1"},
      {"UPDATE Kinds SET ID = 3 WHERE ID = 1", "5"},
      {"UPDATE Tags SET Kind = NULL WHERE Kind = 3", "1"},
      {"UPDATE Items SET Kind = NULL WHERE Code = 'a'", "1"},
  };
  std::vector<std::unique_ptr<testing::SqlStatement>> looked, scanned;
  for (const std::string& shape : shapes) {
    looked.push_back(std::make_unique<testing::SqlStatement>(sql, form(shape, "")));
    scanned.push_back(std::make_unique<testing::SqlStatement>(sql, form(shape, " + 0")));
  }
  for (const Step& step : steps) {
    if (*step.change != '\0') sql.Execute(step.change);
    for (std::size_t i = 0; i < shapes.size(); ++i) {
      SCOPED_TRACE(std::string(shapes[i]) + " after " + step.change);
      looked[i]->SetParams({step.least});
      looked[i]->Execute();
      scanned[i]->SetParams({step.least});
      scanned[i]->Execute();
      const auto rows = looked[i]->Rows();
      EXPECT_EQ(rows, scanned[i]->Rows());
      EXPECT_FALSE(rows.empty());
    }
  }
}

// A statement kept between runs without its table (dynamic SQL's cache)
// keeps its query, cursors, filter and navigators detached from the table:
// each run opens the table, takes them back and builds none of them again,
// allocating the same at n and 4n runs and a small part of what the first
// run made; between runs the table is closed.
TEST_F(PointLookupWork, AStatementKeptWithoutItsTableTakesItsObjectsBackEachRun) {
  constexpr Int32 kRows = 300;
  auto& statement = static_cast<TQLXLocalStatementManager&>(Lookup("Items", kRows));
  // Room for every page of the table: under a page budget of a page or two
  // (QLX_PAGE_BUDGET) a run's fills depend on which page the runs before it
  // left, and this test counts the statement's objects, not the store's.
  Int32 position = 0;
  TQLXSchemaObjectManager* manager = nullptr;
  while (Db().TableManagers().NextManager(position, manager))
    if (auto* table = dynamic_cast<TQLXTableManager*>(manager))
      table->Session().PageBudget()->Limit = Int64{8} << 20;
  Int32 next = 0;
  const auto allocationsOfRuns = [&](Int32 count) {
    long counted = 0;
    for (Int32 i = 0; i < count; ++i) {
      const Int32 id = 1 + (next++ * 7) % kRows;
      long before = heapAllocations.load();
      statement.PrepareRun();
      TQLXCursor* cursor = Run(statement, id);
      counted += heapAllocations.load() - before;
      EXPECT_EQ(QtyShown(*cursor), id * 10) << id;
      before = heapAllocations.load();
      Db().FreeObject(TQLXDatabaseObjectKind::Cursor, cursor);
      statement.ReleaseTables();
      counted += heapAllocations.load() - before;
    }
    return counted;
  };
  allocationsOfRuns(kRows);  // every key's blocks cached
  const Int32 reattached = statement.ReattachCount();
  const long n = allocationsOfRuns(25);
  const long fourN = allocationsOfRuns(100);
  EXPECT_EQ(statement.ReattachCount() - reattached, 125);
  EXPECT_EQ(fourN, 4 * n) << n << " allocations at n runs, " << fourN << " at 4n";
  // A run whose table closed forgetting its files makes everything anew.
  position = 0;
  while (Db().TableManagers().NextManager(position, manager))
    if (auto* table = dynamic_cast<TQLXTableManager*>(manager)) table->DropKeptFiles();
  const long rebuilt = allocationsOfRuns(1);
  EXPECT_EQ(statement.ReattachCount() - reattached, 125);
  EXPECT_EQ(statement.CompileCount(), 1);
  EXPECT_LE(n / 25 * 2, rebuilt) << n / 25 << " allocations a run, " << rebuilt << " rebuilt";
  position = 0;
  while (Db().TableManagers().NextManager(position, manager))
    EXPECT_EQ(manager->OpenCount(), 0) << manager->Object().Name();
}

// The same statement run on the key of its last run, or on the key next to
// it, between runs without its table: the table reopens on the files it
// kept, untouched, so the leaves its navigators kept (the lookup index's and
// the cursor order's) answer both searches without a descent. A row added
// between runs leaves the kept leaves stale: the next run fetches pages
// again and shows the row.
TEST_F(PointLookupWork, AStatementKeptWithoutItsTableSearchesTheLeavesItKept) {
  constexpr Int32 kRows = 2000;
  auto& statement = static_cast<TQLXLocalStatementManager&>(Lookup("Items", kRows));
  TQLXLocalCursor* cursor = nullptr;
  const auto fetchesOfRun = [&](Int32 id, Int32 qty) {
    statement.PrepareRun();
    auto* again = static_cast<TQLXLocalCursor*>(Run(statement, id));
    if (cursor == nullptr) cursor = again;
    const UInt64 fetches = IndexFetches(*cursor);
    EXPECT_EQ(again, cursor);
    EXPECT_EQ(QtyShown(*again), qty) << id;
    Db().FreeObject(TQLXDatabaseObjectKind::Cursor, again);
    statement.ReleaseTables();
    return fetches;
  };
  UInt64 last = fetchesOfRun(1000, 10000);
  for (const Int32 id : {1000, 1001, 1000}) {
    const UInt64 fetches = fetchesOfRun(id, id * 10);
    EXPECT_EQ(fetches, last) << "index pages fetched by the run on " << id;
    last = fetches;
  }
  TQLXStatementManager& insert = Prepared("INSERT INTO Items (Id, Qty) VALUES (1000, 7)");
  insert.Execute();
  statement.PrepareRun();
  auto* changed = static_cast<TQLXLocalCursor*>(Run(statement, 1000));
  EXPECT_GT(IndexFetches(*changed), last);
  EXPECT_EQ(changed->GetRowCount(), 2);
  Db().FreeObject(TQLXDatabaseObjectKind::Cursor, changed);
  statement.ReleaseTables();
}

// A cursor row builds its list of values column by column into the room
// it made for them: the adds (and an insert in front) allocate nothing of
// their own, at any count, and keep the values in their order.
TEST(CountedValueList, ValuesTakenWithinTheRoomAllocateNothing) {
  if (!kCountsAllocations) GTEST_SKIP() << "allocations are not counted under the sanitizer";
  for (const Int32 n : {7, 28}) {
    SCOPED_TRACE(n);
    auto list = TQLXValues::Create(csAnsi);
    list->SetCapacity(n + 1);
    std::vector<std::unique_ptr<TQLXValue>> made;
    for (Int32 i = 0; i <= n; ++i) {
      auto value = TQLXContainedValue::Create<TQLXContainedValue>(csAnsi);
      value->SetDataType(DT_INTEGER);
      value->SetAsInteger(i);
      made.push_back(std::move(value));
    }
    const long before = heapAllocations.load();
    for (Int32 i = 1; i <= n; ++i) list->Add(std::move(made[static_cast<std::size_t>(i)]));
    list->Insert(0, std::move(made[0]));
    EXPECT_EQ(heapAllocations.load() - before, 0);
    ASSERT_EQ(list->Count(), n + 1);
    for (Int32 i = 0; i <= n; ++i) EXPECT_EQ((*list)[i].GetAsInteger(), i);
  }
}

}  // namespace
}  // namespace qlx::query_test
