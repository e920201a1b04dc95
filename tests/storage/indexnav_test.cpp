#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "qlxerrorcodes.h"
#include "qlxindex.h"
#include "qlxindexnav.h"
#include "qlxosfilemgr.h"
#include "storage_test_tools.h"

namespace qlx {
namespace {

using testing::ErrorOf;
using testing::FaultFileManager;
using testing::IndexTreeBench;
using testing::InspectIndexTree;
using testing::TestIndexTreeFile;
using testing::TreeReport;

using Entry = std::pair<Int32, Int32>;  // key, row identifier
using Entries = std::vector<Entry>;

// The indexes of every bench: a plain index and the primary key on one
// integer column, and a text index of words.
constexpr Int32 PLAIN = 0;
constexpr Int32 PRIMARY = 1;
constexpr Int32 WORDS = 2;
// The smallest page an integer key allows: 4 entries a leaf in the
// duplicate layout, 6 in the unique one.
constexpr Int32 SMALL_PAGE = 72;

TQLXIndexKeyColumn IntegerColumn() {
  TQLXIndexKeyColumn c;
  c.DataType = DT_INTEGER;
  return c;
}

TQLXIndexKeyColumn WordColumn() {
  TQLXIndexKeyColumn c;
  c.DataType = DT_CHAR;
  c.Length = 8;
  return c;
}

std::string Corrupt(const std::string& reason) { return "The table T is corrupt (" + reason + ")"; }

// The pointer (row number) of an entry is 1000 + its row identifier.
Int32 PointerOf(Int32 row) { return 1000 + row; }

class IndexNavTest : public ::testing::Test {
 protected:
  explicit IndexNavTest(Int32 pageSize = SMALL_PAGE)
      : plain_(csAnsi, "I", INDEX_TYPE_INDEX, {IntegerColumn()}),
        primary_(csAnsi, "PK", INDEX_TYPE_PRIMARY_KEY, {IntegerColumn()}),
        words_(csAnsi, "W", INDEX_TYPE_TEXT, {WordColumn()}),
        pageSize_(pageSize) {
    bench_ = NewBench();
    bench_->file.OpenOrCreate();
  }

  std::unique_ptr<IndexTreeBench> NewBench() {
    return std::make_unique<IndexTreeBench>(files_, pageSize_,
                                            std::vector<const TQLXIndexKeyLayout*>{
                                                &plain_, &primary_, &words_});
  }
  TestIndexTreeFile& File() { return bench_->file; }
  std::unique_ptr<TQLXIndexNavigator> Nav(Int32 index) {
    return std::make_unique<TQLXIndexNavigator>(File(), index);
  }
  static TQLXKeyValues& Key(TQLXIndexNavigator& nav, Int32 key, Int32 row = 0) {
    nav.SearchKey()[0].SetAsInteger(key);
    nav.SearchKey().SetRowId(row);
    return nav.SearchKey();
  }
  static void Insert(TQLXIndexNavigator& nav, Int32 key, Int32 row) {
    nav.InsertKey(Key(nav, key, row), PointerOf(row));
  }
  // The even keys 2 to 2 * count, each under row identifier key; the
  // writer is returned.
  std::unique_ptr<TQLXIndexNavigator> EvenKeys(Int32 index, Int32 count) {
    auto writer = Nav(index);
    for (Int32 k = 1; k <= count; ++k) Insert(*writer, 2 * k, 2 * k);
    return writer;
  }
  // Pages fetched so far, from the cache or the file.
  UInt64 Fetches() { return File().Statistics().Hits + File().Statistics().Misses; }
  // Keys first to last, each under row identifier key (pointer 1000 + key).
  static void InsertRange(TQLXIndexNavigator& nav, Int32 first, Int32 last) {
    for (Int32 k = first; k <= last; ++k) Insert(nav, k, k);
  }
  static void Delete(TQLXIndexNavigator& nav, Int32 key, Int32 row) {
    nav.DeleteKey(Key(nav, key, row));
  }
  static Entry Current(TQLXIndexNavigator& nav) {
    return {nav.CurrentKey()[0].GetAsInteger(), nav.GetCurrentRow() - 1000};
  }
  static Entries Scan(TQLXIndexNavigator& nav) {
    Entries entries;
    bool restart = false;
    for (bool on = nav.First(restart); on && !restart; nav.Next(restart), on = !nav.IsEOF()) {
      entries.push_back(Current(nav));
    }
    EXPECT_FALSE(restart);
    return entries;
  }
  static Entries ScanBackward(TQLXIndexNavigator& nav) {
    Entries entries;
    bool restart = false;
    for (bool on = nav.Last(restart); on && !restart; nav.Prior(restart), on = !nav.IsBOF()) {
      entries.insert(entries.begin(), Current(nav));
    }
    EXPECT_FALSE(restart);
    return entries;
  }
  static Entries Range(Int32 first, Int32 last) {
    Entries entries;
    for (Int32 k = first; k <= last; ++k) entries.emplace_back(k, k);
    return entries;
  }
  // The tree is sound and the header's counters are the tree's.
  TreeReport Inspect(Int32 index) {
    TreeReport report = InspectIndexTree(File(), index);
    EXPECT_EQ(report.fault, "");
    const testing::TestIndexHeader& header = File().Entry(index);
    EXPECT_EQ(header.root, report.counted.root);
    EXPECT_EQ(header.internalPages, report.counted.internalPages);
    EXPECT_EQ(header.internalKeys, report.counted.internalKeys);
    EXPECT_EQ(header.leafPages, report.counted.leafPages);
    EXPECT_EQ(header.leafKeys, report.counted.leafKeys);
    return report;
  }
  TQLXBlockRef Page(Int32 number) { return File().GetPage(number); }
  static TQLXIndexPage& AsPage(const TQLXBlockRef& ref) {
    return *static_cast<TQLXIndexPage*>(ref.Get());
  }
  // A cursor over a cached page.
  std::unique_ptr<TQLXIndexKey> CursorOn(TQLXIndexPage& page) {
    auto cursor = TQLXIndexKey::Create(page.Layout());
    cursor->SetPage(&page);
    return cursor;
  }

  TQLXIndexKeyLayout plain_;
  TQLXIndexKeyLayout primary_;
  TQLXIndexKeyLayout words_;
  Int32 pageSize_;
  Int32 leafDepth_ = 0;
  FaultFileManager files_;
  std::unique_ptr<IndexTreeBench> bench_;
};

// ---------------------------------------------------------------------------
// Growing and shrinking the tree

TEST_F(IndexNavTest, AnEmptyIndexHasNoEntriesAndNoKeyToDelete) {
  auto nav = Nav(PLAIN);
  bool restart = true;
  EXPECT_FALSE(nav->First(restart));
  EXPECT_TRUE(nav->IsBOF() && nav->IsEOF());
  EXPECT_FALSE(nav->Last(restart));
  EXPECT_EQ(nav->FindKey(Key(*nav, 5, 1), restart), 1);
  EXPECT_EQ(nav->GetCurrentRow(), 0);
  nav->SetBOF(false).SetEOF(false);
  nav->GotoPosition(3, restart);
  EXPECT_TRUE(nav->IsBOF() && nav->IsEOF());
  EXPECT_FALSE(restart);
  EXPECT_EQ(nav->EstimateUpperKeyPosition(Key(*nav, 5), 0, restart, false), 0);
  EXPECT_FALSE(nav->HasEntry(Key(*nav, 5, 1), PointerOf(1)));

  EXPECT_EQ(ErrorOf([&] { Delete(*nav, 5, 1); }),
            std::make_pair(Int32{ecFileCorrupt}, Corrupt("The index I is missing a required key")));
  // A text index ignores a word it does not hold, even in an empty tree.
  auto words = Nav(WORDS);
  words->SearchKey()[0].SetAsString("apple");
  words->SearchKey().SetRowId(4);
  words->InsertKey(words->SearchKey(), PointerOf(4));
  words->SearchKey()[0].SetAsString("pear");
  EXPECT_NO_THROW(words->DeleteKey(words->SearchKey()));
  EXPECT_EQ(File().Entry(WORDS).leafKeys, 1);
}

TEST_F(IndexNavTest, TheFirstInsertMakesARootLeafAndTheLastDeleteFreesIt) {
  auto nav = Nav(PLAIN);
  Insert(*nav, 5, 1);
  const Int32 root = File().Entry(PLAIN).root;
  ASSERT_GT(root, 0);
  EXPECT_EQ(AsPage(Page(root)).PageType(), INDEX_PAGE_ROOT_LEAF);
  EXPECT_EQ(File().Entry(PLAIN).leafPages, 1);
  EXPECT_EQ(File().Entry(PLAIN).leafKeys, 1);

  Delete(*nav, 5, 1);
  EXPECT_EQ(File().Entry(PLAIN).root, 0);
  EXPECT_EQ(File().Entry(PLAIN).leafPages, 0);
  EXPECT_EQ(File().Entry(PLAIN).leafKeys, 0);
  EXPECT_EQ(File().Header().FreeListHead, root);
  // The freed page is the next one taken.
  Insert(*nav, 6, 2);
  EXPECT_EQ(File().Entry(PLAIN).root, root);
}

TEST_F(IndexNavTest, AFullRootLeafGrowsIntoARootOverTwoLinkedLeaves) {
  // One entry past a full root leaf in either layout.
  for (const auto& [index, count] : std::vector<std::pair<Int32, Int32>>{{PLAIN, 5}, {PRIMARY, 7}}) {
    SCOPED_TRACE(index);
    auto nav = Nav(index);
    InsertRange(*nav, 1, count);
    Inspect(index);
    TQLXBlockRef root = Page(File().Entry(index).root);
    ASSERT_EQ(AsPage(root).PageType(), INDEX_PAGE_ROOT);
    ASSERT_EQ(AsPage(root).EntryCount(), 2);
    auto separator = CursorOn(AsPage(root));
    const Int32 left = separator->GetPointer();
    EXPECT_EQ((*separator)[0].GetAsInteger(), 1);
    separator->Next();
    const Int32 right = separator->GetPointer();
    TQLXBlockRef leftPage = Page(left);
    TQLXBlockRef rightPage = Page(right);
    EXPECT_EQ(AsPage(leftPage).PageType(), INDEX_PAGE_LEAF);
    EXPECT_EQ(AsPage(rightPage).PageType(), INDEX_PAGE_LEAF);
    EXPECT_EQ(AsPage(leftPage).NextBlock(), right);
    EXPECT_EQ(AsPage(rightPage).PriorPage(), left);
    EXPECT_EQ(AsPage(leftPage).PriorPage(), 0);
    EXPECT_EQ(AsPage(rightPage).NextBlock(), 0);
    EXPECT_EQ((*separator)[0].GetAsInteger(), (*CursorOn(AsPage(rightPage)))[0].GetAsInteger());
    EXPECT_EQ(Scan(*nav), Range(1, count));
  }
}

TEST_F(IndexNavTest, AKeyBelowEveryKeyRewritesTheFirstSeparatorOnEveryLevel) {
  auto nav = Nav(PLAIN);
  InsertRange(*nav, 10, 80);
  ASSERT_GE(Inspect(PLAIN).height, 3);
  Insert(*nav, 1, 1);
  Inspect(PLAIN);
  Int32 number = File().Entry(PLAIN).root;
  for (;;) {
    TQLXBlockRef ref = Page(number);
    auto cursor = CursorOn(AsPage(ref));
    EXPECT_EQ((*cursor)[0].GetAsInteger(), 1) << "page " << number;
    if (AsPage(ref).IsLeaf()) break;
    number = cursor->GetPointer();
  }
}

TEST_F(IndexNavTest, ALeafMergesIntoItsLeftNeighbourAndALoneChildBecomesTheRoot) {
  auto nav = Nav(PLAIN);
  InsertRange(*nav, 1, 5);  // leaves {1, 2, 3} and {4, 5}
  Delete(*nav, 3, 3);
  const Int32 oldRoot = File().Entry(PLAIN).root;
  TQLXBlockRef root = Page(oldRoot);
  auto separator = CursorOn(AsPage(root));
  const Int32 left = separator->GetPointer();
  separator->Next();
  const Int32 right = separator->GetPointer();
  separator.reset();
  root.Release();

  // {4} is underfull and fits into {1, 2}: merged, its separator removed,
  // and the root left with one child is replaced by it.
  Delete(*nav, 5, 5);
  EXPECT_EQ(File().Entry(PLAIN).root, left);
  TQLXBlockRef leaf = Page(left);
  EXPECT_EQ(AsPage(leaf).PageType(), INDEX_PAGE_ROOT_LEAF);
  EXPECT_EQ(AsPage(leaf).NextBlock(), 0);
  EXPECT_EQ(AsPage(leaf).PriorPage(), 0);
  leaf.Release();
  // Freed last, first reused: the old root, then the merged leaf.
  EXPECT_EQ(File().Header().FreeListHead, oldRoot);
  EXPECT_EQ(AsPage(Page(oldRoot)).NextBlock(), right);
  Inspect(PLAIN);
  EXPECT_EQ(Scan(*nav), (Entries{{1, 1}, {2, 2}, {4, 4}}));
}

TEST_F(IndexNavTest, ALeafWithoutALeftNeighbourStaysUnderfull) {
  auto nav = Nav(PLAIN);
  InsertRange(*nav, 1, 5);  // leaves {1, 2, 3} and {4, 5}
  Delete(*nav, 1, 1);
  Delete(*nav, 2, 2);
  const TreeReport report = Inspect(PLAIN);  // the first separator is now 3
  EXPECT_EQ(report.counted.leafPages, 2);
  EXPECT_EQ(Scan(*nav), (Entries{{3, 3}, {4, 4}, {5, 5}}));
}

TEST_F(IndexNavTest, ARootOverInternalPagesCollapsesIntoItsOnlyChild) {
  auto nav = Nav(PLAIN);
  InsertRange(*nav, 1, 60);
  ASSERT_GE(Inspect(PLAIN).height, 3);
  bool collapsedToInner = false;
  for (Int32 k = 60; k >= 1; --k) {
    const Int32 before = File().Entry(PLAIN).root;
    Delete(*nav, k, k);
    const Int32 after = File().Entry(PLAIN).root;
    if (after == before || after == 0) continue;
    TQLXBlockRef root = Page(after);
    EXPECT_EQ(AsPage(root).NextBlock(), 0);
    if (AsPage(root).PageType() == INDEX_PAGE_ROOT) collapsedToInner = true;
    root.Release();
    Inspect(PLAIN);  // internal pages and keys lose the new root's
  }
  EXPECT_TRUE(collapsedToInner);
  EXPECT_EQ(File().Entry(PLAIN).root, 0);
  EXPECT_EQ(File().Entry(PLAIN).leafPages, 0);
  EXPECT_EQ(File().Entry(PLAIN).internalPages, 0);
  EXPECT_EQ(File().Entry(PLAIN).internalKeys, 0);
}

// ---------------------------------------------------------------------------
// Moves

TEST_F(IndexNavTest, NextAndPriorStopAtTheEndsWithoutMoving) {
  auto nav = Nav(PLAIN);
  InsertRange(*nav, 1, 20);
  EXPECT_EQ(Scan(*nav), Range(1, 20));
  EXPECT_EQ(ScanBackward(*nav), Range(1, 20));

  bool restart = true;
  ASSERT_TRUE(nav->Last(restart));
  nav->Next(restart);
  EXPECT_TRUE(nav->IsEOF());
  EXPECT_FALSE(restart);
  EXPECT_EQ(Current(*nav), Entry(20, 20));
  ASSERT_TRUE(nav->First(restart));
  EXPECT_TRUE(nav->IsBOF());
  nav->Prior(restart);
  EXPECT_TRUE(nav->IsBOF());
  EXPECT_EQ(Current(*nav), Entry(1, 1));
  // Between calls the navigator holds no page: a cache drop is harmless.
  File().DropCache(false);
  nav->Next(restart);
  EXPECT_EQ(Current(*nav), Entry(2, 2));
}

TEST_F(IndexNavTest, GotoPositionCountsFromTheNearerEnd) {
  auto nav = Nav(PLAIN);
  InsertRange(*nav, 1, 20);
  const std::vector<std::pair<Int32, Int32>> cases = {
      {0, 1}, {1, 1}, {7, 7}, {10, 10}, {11, 11}, {15, 15}, {20, 20}, {21, 20}, {1000, 20}};
  for (const auto& [position, key] : cases) {
    bool restart = true;
    nav->GotoPosition(position, restart);
    EXPECT_FALSE(restart);
    EXPECT_EQ(Current(*nav).first, key) << position;
    EXPECT_EQ(nav->IsEOF(), position > 20) << position;
  }
}

TEST_F(IndexNavTest, FindsPlaceTheCursorOnTheEntryOrTheNextOne) {
  auto plain = Nav(PLAIN);
  auto primary = Nav(PRIMARY);
  // Keys 10 (rows 1 to 3), 20 (row 4) and 30 (rows 5 to 9) over several
  // leaves; the primary key holds 10, 20 and 30.
  for (Int32 row = 1; row <= 9; ++row) Insert(*plain, row <= 3 ? 10 : row == 4 ? 20 : 30, row);
  for (Int32 key : {10, 20, 30}) Insert(*primary, key, key);
  enum Kind { FindKey, FindNearest };
  struct Case {
    const char* name;
    Int32 index;
    Kind kind;
    Int32 key;
    Int32 row;
    Int32 result;
    Entry at;
  };
  const std::vector<Case> cases = {
      {"entry found", PLAIN, FindKey, 30, 7, 0, {30, 7}},
      {"entry missing under its key: the next entry", PLAIN, FindKey, 20, 5, 1, {30, 5}},
      {"nearest to an equal key: its first entry", PLAIN, FindNearest, 30, 0, 0, {30, 5}},
      {"nearest between keys: the next key", PLAIN, FindNearest, 25, 0, 1, {30, 5}},
      {"nearest below every key", PLAIN, FindNearest, 5, 0, 1, {10, 1}},
      {"nearest above every key: -1 on the last entry", PLAIN, FindNearest, 99, 0, -1, {30, 9}},
      {"primary key: exact key", PRIMARY, FindNearest, 20, 0, 0, {20, 20}},
      {"primary key: between keys", PRIMARY, FindNearest, 15, 0, 1, {20, 20}},
      {"primary key: above every key", PRIMARY, FindNearest, 31, 0, -1, {30, 30}},
      {"primary key: find key", PRIMARY, FindKey, 30, 0, 0, {30, 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TQLXIndexNavigator& nav = c.index == PLAIN ? *plain : *primary;
    bool restart = true;
    const Int32 result = c.kind == FindKey ? nav.FindKey(Key(nav, c.key, c.row), restart)
                                           : nav.FindNearest(Key(nav, c.key), 0, restart, false);
    EXPECT_FALSE(restart);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(Current(nav), c.at);
  }
  EXPECT_TRUE(plain->HasEntry(Key(*plain, 30, 7), PointerOf(7)));
  EXPECT_FALSE(plain->HasEntry(Key(*plain, 30, 7), PointerOf(8)));
  EXPECT_FALSE(plain->HasEntry(Key(*plain, 20, 5), PointerOf(5)));
  // FindRow: the leading values only.
  bool restart = true;
  EXPECT_TRUE(plain->FindRow(Key(*plain, 20), 1, restart, false));
  EXPECT_EQ(Current(*plain), Entry(20, 4));
}

// A navigator over the keys from low to high, both included.
class BoundedNavigator : public TQLXIndexNavigator {
 public:
  BoundedNavigator(TQLXIndexTreeHost& host, Int32 index, Int32 low, Int32 high)
      : TQLXIndexNavigator(host, index),
        low_(TQLXContainedIndexKeyValues::Create(Layout())),
        high_(TQLXContainedIndexKeyValues::Create(Layout())) {
    (*low_)[0].SetAsInteger(low);
    (*high_)[0].SetAsInteger(high);
  }
  bool HasRange() override { return true; }
  const TQLXKeyValues* GetRangeStart() override { return low_.get(); }
  const TQLXKeyValues* GetRangeEnd() override { return high_.get(); }
  Int32 CompareWithRange(const TQLXKeyValues& key) override {
    const Int32 k = key[0].GetAsInteger();
    return k < (*low_)[0].GetAsInteger() ? -1 : k > (*high_)[0].GetAsInteger() ? 1 : 0;
  }

 private:
  std::unique_ptr<TQLXContainedIndexKeyValues> low_;
  std::unique_ptr<TQLXContainedIndexKeyValues> high_;
};

TEST_F(IndexNavTest, ARangeBoundsEveryMove) {
  InsertRange(*Nav(PLAIN), 1, 30);
  BoundedNavigator nav(File(), PLAIN, 8, 17);
  EXPECT_EQ(Scan(nav), Range(8, 17));
  EXPECT_EQ(ScanBackward(nav), Range(8, 17));
  bool restart = true;
  ASSERT_TRUE(nav.Last(restart));
  nav.Next(restart);
  EXPECT_TRUE(nav.IsEOF());
  EXPECT_EQ(Current(nav), Entry(17, 17));
  // A key outside the range goes to its edge.
  EXPECT_EQ(nav.FindKey(Key(nav, 3, 3), restart), -1);
  EXPECT_EQ(Current(nav), Entry(8, 8));
  EXPECT_EQ(nav.FindNearest(Key(nav, 25), 0, restart, false), 1);
  EXPECT_EQ(Current(nav), Entry(17, 17));
  // The bounds, made exact by stepping away and back.
  nav.CheckBounds(true, true, restart);
  EXPECT_FALSE(nav.IsBOF());
  EXPECT_TRUE(nav.IsEOF());
  EXPECT_EQ(Current(nav), Entry(17, 17));

  // A range that holds no key.
  BoundedNavigator empty(File(), PLAIN, 100, 200);
  EXPECT_FALSE(empty.First(restart));
  EXPECT_TRUE(empty.IsBOF() && empty.IsEOF());
  EXPECT_EQ(empty.GetCurrentRow(), 0);
  EXPECT_FALSE(empty.Last(restart));
}

class IndexNavWideTest : public IndexNavTest {
 protected:
  IndexNavWideTest() : IndexNavTest(1024) {}

  // EvenKeys, in a tree of two levels with four leaves at least.
  std::unique_ptr<TQLXIndexNavigator> TwoLevelTree(Int32 index, Int32 count) {
    auto writer = EvenKeys(index, count);
    const TreeReport report = Inspect(index);
    EXPECT_EQ(report.height, 2);
    EXPECT_GE(report.counted.leafPages, 4);
    return writer;
  }
};

TEST_F(IndexNavWideTest, ConsecutiveRowsAreCountedWithinTheCurrentLeaf) {
  auto nav = Nav(PLAIN);
  // Rows 1001 to 1010, except 1106 for key 6.
  for (Int32 k = 1; k <= 10; ++k) nav->InsertKey(Key(*nav, k, k), k == 6 ? 1106 : PointerOf(k));
  bool restart = true;
  ASSERT_EQ(nav->FindKey(Key(*nav, 2, 2), restart), 0);
  EXPECT_EQ(nav->GetReadAheadCount(0, NAVIGATE_FORWARD, 100), 4);
  EXPECT_EQ(nav->GetReadAheadCount(0, NAVIGATE_FORWARD, 3), 3);
  EXPECT_EQ(nav->GetReadAheadCount(0, NAVIGATE_BACKWARD, 100), 2);
  EXPECT_EQ(nav->GetReadAheadCount(0, 0, 100), 1);
  EXPECT_EQ(Current(*nav), Entry(2, 2));  // counting does not move the navigator
}

// A range whose bounds stay put between moves (a generation), its tests
// counted.
class CountingRangeNavigator : public BoundedNavigator {
 public:
  using BoundedNavigator::BoundedNavigator;
  UInt64 RangeGeneration() override { return 1; }
  Int32 CompareWithRange(const TQLXKeyValues& key) override {
    ++compares;
    return BoundedNavigator::CompareWithRange(key);
  }
  Int32 compares = 0;
};

// A gather from the current entry takes the range's keys up to its end inside
// the leaf, in either direction and up to its maximum, also where a walk the
// other way learned the keys inside from there; it finds the end with a few
// comparisons rather than one per key.
TEST_F(IndexNavWideTest, AGatherStopsAtTheRangesEndInsideTheLeaf) {
  InsertRange(*Nav(PLAIN), 1, 40);
  const auto rows = [](Int32 from, Int32 to) {
    std::vector<Int32> pointers;
    for (Int32 k = from; from <= to ? k <= to : k >= to; k += from <= to ? 1 : -1)
      pointers.push_back(PointerOf(k));
    return pointers;
  };
  struct Case {
    Int32 at;
    // Steps back (Prior) from at before the gather.
    Int32 back;
    Int32 direction, maximum;
    std::vector<Int32> expected;
  };
  const std::vector<Case> cases = {
      {12, 0, NAVIGATE_FORWARD, 100, rows(12, 30)},
      {28, 0, NAVIGATE_BACKWARD, 100, rows(28, 10)},
      {12, 0, NAVIGATE_FORWARD, 5, rows(12, 16)},
      {30, 0, NAVIGATE_FORWARD, 100, rows(30, 30)},
      {10, 0, NAVIGATE_BACKWARD, 100, rows(10, 10)},
      {25, 5, NAVIGATE_FORWARD, 100, rows(20, 30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("from " + std::to_string(c.at) + " back " + std::to_string(c.back) +
                 " direction " + std::to_string(c.direction));
    CountingRangeNavigator nav(File(), PLAIN, 10, 30);
    bool restart = true;
    ASSERT_EQ(nav.FindKey(Key(nav, c.at, c.at), restart), 0);
    ASSERT_EQ(nav.CurrentLeaf().KeyCount(), 40);
    for (Int32 i = 0; i < c.back; ++i) nav.Prior(restart);
    nav.compares = 0;
    std::vector<Int32> gathered;
    nav.GatherRows(c.direction, c.maximum, [](Int32) { return true; }, gathered);
    EXPECT_EQ(gathered, c.expected);
    EXPECT_LE(nav.compares, 8);
  }
}

// Keys written in order (rows stored in key order) go to the leaf the last
// write ended on without a walk from the root: the pages fetched per key
// stay near one as the tree deepens, n keys and then 4n more, and a delete of
// every fifth key in order mostly fetches the leaf and its left neighbour.
TEST_F(IndexNavWideTest, KeysWrittenInOrderFetchAboutOnePageEachAtAnyDepth) {
  constexpr Int32 n = 2000;
  for (const Int32 index : {PLAIN, PRIMARY}) {
    SCOPED_TRACE(index == PLAIN ? "duplicate layout" : "primary key");
    auto nav = Nav(index);
    auto fetches = [&] { return File().Statistics().Hits + File().Statistics().Misses; };
    std::vector<double> perKey;
    Int32 next = 1;
    for (const Int32 count : {n, 4 * n}) {
      const UInt64 before = fetches();
      InsertRange(*nav, next, next + count - 1);
      next += count;
      perKey.push_back(static_cast<double>(fetches() - before) / count);
    }
    EXPECT_GE(Inspect(index).counted.internalPages, 2);
    EXPECT_LT(perKey[0], 1.2);
    EXPECT_LT(perKey[1], 1.2);
    const UInt64 before = fetches();
    for (Int32 k = 5; k < next; k += 5) Delete(*nav, k, k);
    EXPECT_LT(static_cast<double>(fetches() - before) / (next / 5), 3.0);
    Entries left;
    for (Int32 k = 1; k < next; ++k)
      if (k % 5 != 0) left.emplace_back(k, k);
    EXPECT_EQ(Scan(*nav), left);
  }
}

// Keys searched in ascending order, near each other (a join's inner side
// probed in its outer side's order), are found in the leaf the navigator
// holds or the one after it: a sweep over every key, hits and misses,
// fetches about a page a leaf (and a descent for a leaf's first key where
// duplicates may begin in the leaf before), not a descent a key. Another navigator's write into that leaf in place
// (no page made or freed) is seen by the next search.
TEST_F(IndexNavWideTest, KeysSearchedInOrderAreFoundInTheLeafHeld) {
  constexpr Int32 keys = 2000;
  for (const Int32 index : {PLAIN, PRIMARY}) {
    SCOPED_TRACE(index == PLAIN ? "duplicate layout" : "primary key");
    auto writer = EvenKeys(index, keys);
    const TreeReport report = Inspect(index);
    ASSERT_GE(report.height, 2);
    auto reader = Nav(index);
    const UInt64 before = Fetches();
    bool restart = true;
    for (Int32 probe = 1; probe <= 2 * keys + 1; ++probe) {
      const Int32 result = reader->FindNearest(Key(*reader, probe), 0, restart, false);
      ASSERT_FALSE(restart);
      const Int32 found = probe > 2 * keys ? 2 * keys : probe + probe % 2;
      ASSERT_EQ(result, probe > 2 * keys ? -1 : probe % 2) << probe;
      ASSERT_EQ(Current(*reader), Entry(found, found)) << probe;
    }
    EXPECT_LE(Fetches() - before,
              2 * static_cast<UInt64>(report.counted.leafPages) * (report.height + 1))
        << report.counted.leafPages << " leaves, height " << report.height;

    // The reader holds the leaf of 100; the writer changes it in place.
    EXPECT_EQ(reader->FindNearest(Key(*reader, 99), 0, restart, false), 1);
    EXPECT_EQ(Current(*reader), Entry(100, 100));
    Delete(*writer, 100, 100);
    EXPECT_EQ(reader->FindNearest(Key(*reader, 99), 0, restart, false), 1);
    EXPECT_EQ(Current(*reader), Entry(102, 102));
    Insert(*writer, 101, 101);
    EXPECT_EQ(reader->FindNearest(Key(*reader, 101), 0, restart, false), 0);
    EXPECT_EQ(Current(*reader), Entry(101, 101));
    EXPECT_EQ(Inspect(index).counted.leafPages, report.counted.leafPages);
  }
}

// Keys probed far apart in a tree of two levels (a join's inner side probed
// in an order of its own) are each found with one page fetched, the leaf:
// the kept copy of the root names the child for every key, those of its
// first and last children too, where a kept parent lower down would leave
// them to a descent. Probes below the first key and past the last one land
// as a descent's would. A split by another navigator (the root changed) is
// seen by the next search.
TEST_F(IndexNavWideTest, KeysProbedApartInATreeOfTwoLevelsFetchTheLeafAlone) {
  constexpr Int32 keys = 400;
  for (const Int32 index : {PLAIN, PRIMARY}) {
    SCOPED_TRACE(index == PLAIN ? "duplicate layout" : "primary key");
    auto writer = TwoLevelTree(index, keys);
    auto reader = Nav(index);
    bool restart = true;
    const auto probe = [&](Int32 key) {
      const Int32 result = reader->FindNearest(Key(*reader, key), 0, restart, false);
      ASSERT_FALSE(restart);
      const Int32 found = key > 2 * keys ? 2 * keys : std::max(key + key % 2, 2);
      ASSERT_EQ(result, key > 2 * keys ? -1 : (key == found ? 0 : 1)) << key;
      ASSERT_EQ(Current(*reader), Entry(found, found)) << key;
    };
    probe(keys);
    // Alternating between the two ends and the middle: the held leaf never
    // answers, the kept root always does.
    std::vector<Int32> order;
    for (Int32 i = 0; i <= 40; ++i) {
      order.push_back(i % 2 == 0 ? i : 2 * keys + 1 - i);
      order.push_back(keys + (i % 3) - 1);
    }
    const UInt64 before = Fetches();
    for (const Int32 key : order) probe(key);
    EXPECT_LE(Fetches() - before, order.size());

    // Keys below the first one split the first leaf and move the root's
    // first separator: the kept root no longer holds.
    for (Int32 k = 1; k <= 200; k += 2) Insert(*writer, -k, k);
    EXPECT_EQ(reader->FindNearest(Key(*reader, -4), 0, restart, false), 1);
    EXPECT_EQ(Current(*reader), Entry(-3, 3));
    EXPECT_EQ(reader->FindNearest(Key(*reader, 2 * keys + 7), 0, restart, false), -1);
    EXPECT_EQ(Current(*reader), Entry(2 * keys, 2 * keys));
  }
}

// Keys probed by turns in a few leaves (a join's inner side over a small
// index) find each leaf as the last visit there left it copied: no page is
// fetched. A leaf so kept that another navigator then changes in place, or
// splits, is not trusted: the next probe there sees the change.
TEST_F(IndexNavWideTest, LeavesProbedByTurnsAreKeptUntilAWriteChangesThem) {
  constexpr Int32 keys = 400;
  for (const Int32 index : {PLAIN, PRIMARY}) {
    SCOPED_TRACE(index == PLAIN ? "duplicate layout" : "primary key");
    auto writer = TwoLevelTree(index, keys);
    auto reader = Nav(index);
    bool restart = true;
    const auto probe = [&](Int32 key, Int32 found) {
      const Int32 result = reader->FindNearest(Key(*reader, key), 0, restart, false);
      EXPECT_FALSE(restart);
      EXPECT_EQ(Current(*reader), Entry(found, found)) << key;
      return result;
    };
    // In the first leaf, one in the middle and the last.
    const Int32 first = 20;
    const Int32 middle = keys;
    const Int32 last = 2 * keys - 20;
    for (const Int32 key : {first, middle, last}) probe(key, key);
    const UInt64 before = Fetches();
    for (Int32 round = 0; round < 5; ++round) {
      for (const Int32 key : {first, middle, last, middle}) EXPECT_EQ(probe(key, key), 0);
    }
    EXPECT_EQ(Fetches(), before);

    // The reader stands in the middle leaf; the first one is kept aside.
    // After each write a probe elsewhere (a descent) keeps the root again,
    // and the probe of the leaf written then finds the leaf kept stale.
    Delete(*writer, first, first);
    EXPECT_EQ(probe(middle, middle), 0);
    EXPECT_EQ(probe(first, first + 2), 1);
    Insert(*writer, middle + 1, middle + 1);
    EXPECT_EQ(probe(last, last), 0);
    EXPECT_EQ(probe(middle + 1, middle + 1), 0);
    // The last leaf, kept aside, split by keys between its own and past
    // them.
    EXPECT_EQ(probe(middle, middle), 0);
    const Int32 leaves = Inspect(index).counted.leafPages;
    Int32 added = 2 * keys;
    for (Int32 k = last + 1; k < 2 * keys; k += 2) Insert(*writer, k, k);
    while (Inspect(index).counted.leafPages == leaves && added < 4 * keys) {
      ++added;
      Insert(*writer, added, added);
    }
    ASSERT_GT(Inspect(index).counted.leafPages, leaves);
    EXPECT_EQ(probe(first + 2, first + 2), 0);
    EXPECT_EQ(probe(last + 1, last + 1), 0);
    EXPECT_EQ(probe(added, added), 0);
    EXPECT_EQ(probe(last, last), 0);
  }
}

// A key looked up in passing in the leaves the navigator holds (the
// private one and the spares a join's probes left, and the keys of those
// it looked up in before) finds the row a search finds, and the navigator
// stays on the entry it stood on, its leaves as they were; a missing key is
// left to the search. Once another navigator changes the index, no leaf
// held before answers until a search has copied it again. Keys numbered
// from 1 are kept at their place, keys spread wider and negative ones
// hashed, and a wider key arriving after narrow ones moves them there.
TEST_F(IndexNavWideTest, AKeyLookedUpInTheLeavesHeldLeavesTheNavigatorStanding) {
  constexpr Int32 keys = 400;
  struct Shape {
    const char* name;
    Int32 step, offset;
  };
  for (const Shape& shape : {Shape{"every key from 1", 1, 0}, Shape{"even keys from 2", 2, 0},
                             Shape{"negative keys", 2, -10 * keys}}) {
    SCOPED_TRACE(shape.name);
    File().Close();
    File().Delete();
    bench_ = NewBench();
    File().OpenOrCreate();
    const auto at = [&](Int32 i) { return shape.offset + shape.step * i; };
    auto writer = Nav(PRIMARY);
    for (Int32 i = 1; i <= keys; ++i) Insert(*writer, at(i), i);
    ASSERT_EQ(Inspect(PRIMARY).height, 2);
    auto reader = Nav(PRIMARY);
    bool restart = true;
    const Int32 first = 10;
    const Int32 middle = keys / 2;
    const Int32 last = keys - 10;
    for (const Int32 i : {first, last, middle}) {
      ASSERT_EQ(reader->FindNearest(Key(*reader, at(i)), 0, restart, false), 0);
      ASSERT_FALSE(restart);
    }
    const Entry standing = Current(*reader);
    const UInt64 before = Fetches();
    for (const Int32 i : {first, first + 1, middle - 1, middle, last, last + 1})
      EXPECT_EQ(reader->PeekKeptInteger(at(i)), PointerOf(i)) << at(i);
    // Past the last key, and (with a step of 2) between two keys, is no entry.
    EXPECT_EQ(reader->PeekKeptInteger(at(keys) + 1), 0);
    EXPECT_EQ(reader->PeekKeptInteger(at(middle) + 1), shape.step == 1 ? PointerOf(middle + 1) : 0);
    EXPECT_EQ(Fetches(), before);
    EXPECT_EQ(Current(*reader), standing);
    // The leaf of middle, changed by the writer.
    Delete(*writer, at(middle - 1), middle - 1);
    EXPECT_EQ(reader->PeekKeptInteger(at(middle)), 0);
    EXPECT_EQ(reader->FindNearest(Key(*reader, at(middle)), 0, restart, false), 0);
    EXPECT_EQ(reader->PeekKeptInteger(at(middle)), PointerOf(middle));
    EXPECT_EQ(reader->PeekKeptInteger(at(middle - 1)), 0);
    // The first leaf, kept aside before the write, answers nothing either.
    EXPECT_EQ(reader->PeekKeptInteger(at(first)), 0);
    EXPECT_EQ(reader->PeekKeptInteger(at(middle + 1)), PointerOf(middle + 1));
    // Every leaf visited once, more than the navigator holds: each key is
    // then found in the keys it noted, with no page fetched.
    for (Int32 i = 1; i <= keys; i += 5) {
      ASSERT_EQ(reader->FindNearest(Key(*reader, at(i)), 0, restart, false), 0);
      ASSERT_EQ(reader->PeekKeptInteger(at(i)), PointerOf(i));
    }
    const UInt64 walked = Fetches();
    for (Int32 i = 1; i <= keys; ++i) {
      if (i != middle - 1) {
        ASSERT_EQ(reader->PeekKeptInteger(at(i)), PointerOf(i)) << at(i);
      }
    }
    EXPECT_EQ(reader->PeekKeptInteger(at(middle - 1)), 0);
    EXPECT_EQ(Fetches(), walked);
  }
}

// A key whose leaf the navigator does not hold, named by its kept root, is
// looked up in passing where the leaf lies (the cache): its keys join the
// navigator's map with no copy taken, nothing read and the navigator
// standing where it stood. A leaf the cache no longer holds is left to a
// search, which reads it.
TEST_F(IndexNavWideTest, ALeafNotHeldIsMappedWhereItLiesWithoutACopy) {
  constexpr Int32 keys = 400;
  auto writer = Nav(PRIMARY);
  InsertRange(*writer, 1, keys);
  ASSERT_EQ(Inspect(PRIMARY).height, 2);
  auto reader = Nav(PRIMARY);
  bool restart = true;
  ASSERT_EQ(reader->FindNearest(Key(*reader, 10), 0, restart, false), 0);
  const Entry standing = Current(*reader);
  const UInt64 misses = File().Statistics().Misses;
  const UInt64 images = File().Statistics().ImagesMade;
  for (Int32 key = 1; key <= keys; ++key)
    ASSERT_EQ(reader->PeekKeptInteger(key), PointerOf(key)) << key;
  EXPECT_EQ(reader->PeekKeptInteger(keys + 1), 0);
  EXPECT_EQ(File().Statistics().Misses, misses);
  EXPECT_EQ(File().Statistics().ImagesMade, images);
  EXPECT_EQ(Current(*reader), standing);

  auto other = Nav(PRIMARY);
  ASSERT_EQ(other->FindNearest(Key(*other, 10), 0, restart, false), 0);
  File().Flush(false);
  File().DropCache(false);
  EXPECT_EQ(other->PeekKeptInteger(keys), 0);
  EXPECT_EQ(other->FindNearest(Key(*other, keys), 0, restart, false), 0);
  EXPECT_GT(File().Statistics().Misses, misses);
  EXPECT_EQ(other->PeekKeptInteger(keys), PointerOf(keys));
}

// A search encodes its key once however deep the tree: the kept leaf's edge
// tests, each page's search on the way down and the answer compare that
// image with page bytes. Keys probed far apart (mostly a descent each), at
// n keys and at 4n, where the tree is deeper.
TEST_F(IndexNavTest, ASearchEncodesItsKeyOnceAtAnyDepth) {
  for (const Int32 index : {PLAIN, PRIMARY}) {
    SCOPED_TRACE(index == PLAIN ? "duplicate layout" : "primary key");
    const TQLXIndexKeyLayout& layout = index == PLAIN ? plain_ : primary_;
    auto writer = Nav(index);
    auto reader = Nav(index);
    std::vector<Int32> heights;
    Int32 keys = 0;
    for (const Int32 count : {100, 400}) {
      InsertRange(*writer, keys + 1, count);
      keys = count;
      heights.push_back(Inspect(index).height);
      const UInt64 before = layout.KeysEncoded();
      bool restart = true;
      for (Int32 i = 0; i < keys; ++i) {
        // 37 is prime to both counts: every key once, far from the last.
        const Int32 key = 1 + (i * 37) % keys;
        ASSERT_EQ(reader->FindNearest(Key(*reader, key), 0, restart, false), 0) << key;
        ASSERT_FALSE(restart);
        ASSERT_EQ(Current(*reader), Entry(key, key));
      }
      EXPECT_EQ(layout.KeysEncoded() - before, static_cast<UInt64>(keys)) << keys << " keys";
    }
    EXPECT_GT(heights[1], heights[0]);
  }
}

TEST_F(IndexNavWideTest, APrimaryKeyLeafOfManyKeysIsCopiedWhole) {
  // More keys than a page's first offsets table holds, in the layout that
  // keeps no offsets.
  auto nav = Nav(PRIMARY);
  InsertRange(*nav, 1, 100);
  ASSERT_EQ(Inspect(PRIMARY).counted.leafPages, 1);
  EXPECT_EQ(Scan(*nav), Range(1, 100));
}

TEST_F(IndexNavTest, PositionEstimatesScaleEachLevelByTheHeaderAverages) {
  auto nav = Nav(PLAIN);
  // One leaf: the ordinals themselves. Keys 10, 20 (two rows), 30.
  for (const Entry& e : Entries{{10, 1}, {20, 2}, {20, 3}, {30, 4}}) Insert(*nav, e.first, e.second);
  bool restart = true;
  EXPECT_EQ(nav->EstimateLowerKeyPosition(Key(*nav, 20), 0, restart, false), 1);
  EXPECT_EQ(nav->EstimateUpperKeyPosition(Key(*nav, 20), 0, restart, false), 3);
  EXPECT_EQ(nav->EstimateLowerKeyPosition(Key(*nav, 25), 0, restart, false), 3);
  EXPECT_FALSE(restart);

  // Leaves {1, 2, 3, 4} and {5, 6, 7} under a root: 3 leaf keys a page on
  // average, so the second leaf's entry 1 is 1 x (1 + 3) + 1.
  auto primary = Nav(PRIMARY);
  for (Int32 k = 1; k <= 7; ++k) Insert(*primary, k, k);
  EXPECT_EQ(primary->EstimateLowerKeyPosition(Key(*primary, 6), 0, restart, false), 1 * (1 + 3) + 1);
  EXPECT_EQ(primary->EstimateLowerKeyPosition(Key(*primary, 1), 0, restart, false), 0);
}

// ---------------------------------------------------------------------------
// Hostile files

TEST_F(IndexNavTest, DamagedPointersAndPagesAreRefused) {
  // The page at depth on the leftmost path.
  const auto path = [&](Int32 depth) {
    Int32 number = File().Entry(PLAIN).root;
    for (Int32 d = 0; d < depth; ++d) {
      TQLXBlockRef ref = Page(number);
      number = CursorOn(AsPage(ref))->GetPointer();
    }
    return number;
  };
  const auto setFirstPointer = [&](Int32 page, Int32 pointer) {
    TQLXBlockRef ref = Page(page);
    CursorOn(AsPage(ref))->SetPointer(pointer);
  };
  const auto linkFirstLeafTo = [&](Int32 next) {
    TQLXBlockRef ref = Page(path(leafDepth_));
    AsPage(ref).SetNextBlock(next);
  };
  struct Case {
    const char* name;
    // Damages the tree of the plain index (keys 1 to 150, row = key).
    std::function<void()> damage;
    // %b the block count + 1, %l the first leaf, %0 the root, %1 its first
    // child.
    std::string reason;
    bool onDescent = true;  // an insert of a key below every key meets it too
  };
  const std::vector<Case> cases = {
      {"root beyond the file", [&] { File().SetRootPage(File().GetBlockCount() + 1); },
       "Invalid index page pointer (%b)"},
      {"root on a leaf", [&] { File().SetRootPage(path(leafDepth_)); },
       "Invalid index page %l type (2)"},
      {"child pointer 0", [&] { setFirstPointer(path(0), 0); }, "Invalid index page pointer (0)"},
      {"child pointer to its own page", [&] { setFirstPointer(path(1), path(1)); },
       "Invalid index page pointer (%1)"},
      {"child pointer back to the root", [&] { setFirstPointer(path(1), path(0)); },
       "Invalid index page %0 type (0)"},
      {"a cycle of internal pages", [&] { setFirstPointer(path(2), path(1)); },
       "Invalid recursive index page"},
      {"a leaf linked to itself", [&] { linkFirstLeafTo(path(leafDepth_)); },
       "Invalid index page pointer (%l)", false},
      {"a leaf linked to an internal page", [&] { linkFirstLeafTo(path(1)); },
       "Invalid index page %1 type (1)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new file for each damage.
    File().Close();
    File().Delete();
    bench_ = NewBench();
    File().OpenOrCreate();
    auto nav = Nav(PLAIN);
    InsertRange(*nav, 1, 150);
    leafDepth_ = Inspect(PLAIN).height - 1;
    ASSERT_GE(leafDepth_, 3);
    std::string reason = c.reason;
    for (const auto& [mark, value] : std::vector<std::pair<std::string, Int32>>{
             {"%b", File().GetBlockCount() + 1}, {"%l", path(leafDepth_)}, {"%0", path(0)},
             {"%1", path(1)}}) {
      if (const auto at = reason.find(mark); at != std::string::npos) {
        reason.replace(at, 2, std::to_string(value));
      }
    }
    c.damage();
    // A scan meets every page on the leftmost path and the first leaf's link.
    const auto [code, text] = ErrorOf([&] {
      bool restart = false;
      nav->First(restart);
      for (Int32 i = 0; i < 10; ++i) nav->Next(restart);
    });
    EXPECT_EQ(code, ecFileCorrupt);
    EXPECT_NE(text.find(reason), std::string::npos) << text;
    // Writers descend the same way.
    if (c.onDescent) {
      EXPECT_EQ(ErrorOf([&] { Insert(*nav, 0, 0); }).first, ecFileCorrupt);
    }
  }
}

// ---------------------------------------------------------------------------
// Changes by other processes

TEST_F(IndexNavTest, AReadThatMeetsAnotherManagersChangeRestarts) {
  auto writer = Nav(PLAIN);
  InsertRange(*writer, 1, 20);
  File().Flush(false);
  // A second open of the same file, which looks for changes on cache misses.
  std::unique_ptr<IndexTreeBench> other = NewBench();
  other->owner.detectChanges = true;
  other->file.Open();
  TQLXIndexNavigator reader(other->file, PLAIN);
  bool restart = true;
  ASSERT_TRUE(reader.First(restart));

  Insert(*writer, 21, 21);
  File().Flush(false);
  // Within the first leaf nothing is read; the next leaf is not cached.
  Int32 steps = 0;
  do {
    reader.Next(restart);
  } while (!restart && !reader.IsEOF() && ++steps < 100);
  ASSERT_TRUE(restart);
  const Entry at = Current(reader);
  // The caller finds its place again and sees the other manager's key.
  EXPECT_EQ(reader.FindKey(Key(reader, at.first, at.second), restart), 0);
  EXPECT_FALSE(restart);
  EXPECT_EQ(Scan(reader), Range(1, 21));
}

TEST(IndexNavProcessTest, AnotherProcessesInsertMakesTheNextLeafStepRestart) {
  testing::TempFolder folder;
  const std::string path = folder.Path() + "/";
  TQLXIndexKeyLayout layout(csAnsi, "I", INDEX_TYPE_INDEX, {IntegerColumn()});
  const auto run = [&](const std::string& command) {
    TQLXOSFileManager files(nullptr);
    IndexTreeBench bench(files, SMALL_PAGE, {&layout});
    bench.owner.path = path;
    bench.file.OpenOrCreate();
    TQLXIndexNavigator nav(bench.file, 0);
    const Int32 key = std::stoi(command);
    nav.SearchKey()[0].SetAsInteger(key);
    nav.SearchKey().SetRowId(key);
    nav.InsertKey(nav.SearchKey(), PointerOf(key));
    bench.file.Flush(true);
    return std::string("inserted");
  };
  testing::ChildProcess child(run);  // before any file of ours is open

  for (Int32 k = 1; k <= 20; ++k) ASSERT_EQ(child.Ask(std::to_string(k)), "inserted");
  TQLXOSFileManager files(nullptr);
  IndexTreeBench bench(files, SMALL_PAGE, {&layout});
  bench.owner.path = path;
  bench.owner.detectChanges = true;
  bench.file.Open();
  TQLXIndexNavigator nav(bench.file, 0);
  bool restart = true;
  ASSERT_TRUE(nav.First(restart));
  ASSERT_EQ(child.Ask("21"), "inserted");
  Int32 steps = 0;
  do {
    nav.Next(restart);
  } while (!restart && !nav.IsEOF() && ++steps < 100);
  ASSERT_TRUE(restart);
  ASSERT_TRUE(nav.Last(restart));
  EXPECT_EQ(nav.CurrentKey()[0].GetAsInteger(), 21);
  EXPECT_EQ(nav.GetRowCount(), 21);
}

}  // namespace
}  // namespace qlx
