// Filter levels: handles, the order filters are evaluated in, the
// combination into the cursor bitmap, key and expression ranges, the
// maintenance after the cursor's own changes, and builds that restart when
// another program changes the table.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fault_os_files.h"
#include "filter_fixture.h"
#include "qlxosfilemgr.h"
#include "qlxstring.h"

namespace qlx::filter_test {
namespace {

class FilterLevelsTest : public FilterFixture {
 protected:
  // Qty (and its twins) 0 .. count - 1, Flag true on even rows.
  void InsertSequence(Int32 count) {
    std::vector<StockRow> rows;
    for (Int32 i = 0; i < count; ++i) rows.push_back({i, "c" + std::to_string(i), i % 2 == 0});
    Insert(rows);
  }
  std::set<Int32> QtyWhere(const std::function<bool(Int32)>& test) const {
    return Where([&](const StockRow& r) { return r.qty && test(*r.qty); });
  }
  // The message of the engine error step raises, with its code.
  static std::pair<Int32, std::string> ErrorOf(const std::function<void()>& step) {
    try {
      step();
    } catch (const EQLXException& e) {
      return {e.ErrorCode(), e.ErrorMsg()};
    }
    return {0, ""};
  }
};

// Every build of the cursor bitmap switches the level's ranges off first; a
// filter activated and switched off again and again (a join's inner side,
// once per outer row) leaves the ranges' bitmaps empty, and switching them
// off clears none of them: as many clears at 4n activations as at n. A range
// whose bitmap a build did fill is cleared when it is switched off.
TEST_F(FilterLevelsTest, RangesWhoseBitmapsStayEmptyAreNotClearedOnEveryBuild) {
  InsertSequence(1000);
  FilterTestCursor& cursor = Cursor();
  cursor.SetActive(cursor.IndexNumber("IX_Qty"));
  TQLXFilterLevels& levels = cursor.Levels();
  TQLXRangeFilter& combined = levels.CombinedRange();
  const Int32 equal = levels.CreateFilter("Qty = 5", false, true, false);
  const auto clearsOf = [&](Int32 activations) {
    const UInt64 before = combined.BitmapClears();
    for (Int32 i = 0; i < activations; ++i) {
      levels.ActivateFilter(equal);
      EXPECT_EQ(Members(levels.Bitmap()), QtyWhere([](Int32 q) { return q == 5; }));
      levels.DeactivateFilter(equal);
    }
    return combined.BitmapClears() - before;
  };
  const UInt64 n = clearsOf(25);
  EXPECT_EQ(clearsOf(100), n) << n << " clears at n activations";

  // 19 of 1,000 rows: the combined range takes the rows as its bitmap.
  const Int32 selective = levels.CreateFilter("Note >= 981", false, true, false);
  levels.ActivateFilter(selective);
  EXPECT_EQ(combined.Bitmap().Count(), 19);
  levels.DeactivateFilter(selective);
  EXPECT_EQ(combined.Bitmap().Count(), 0);
  levels.ActivateFilter(equal);
  EXPECT_EQ(Members(levels.Bitmap()), QtyWhere([](Int32 q) { return q == 5; }));
}

TEST_F(FilterLevelsTest, AVerySelectiveResultOnAnIndexedCursorBecomesAKeyRange) {
  InsertSequence(1000);
  FilterTestCursor& cursor = Cursor();
  cursor.SetActive(cursor.IndexNumber("IX_Qty"));
  TQLXFilterLevels& levels = cursor.Levels();
  // 19 of 1,000 row slots is under 2 percent; 20 is exactly 2 percent.
  const Int32 under = levels.CreateFilter("Note >= 981", false, true, false);
  levels.ActivateFilter(under);
  EXPECT_EQ(levels.FilteredRowCount(), 19);
  ASSERT_TRUE(levels.CombinedRange().Active());
  EXPECT_EQ(levels.CombinedRange().StartKey()[0].GetAsInteger(), 981);
  EXPECT_EQ(levels.CombinedRange().EndKey()[0].GetAsInteger(), 999);
  EXPECT_EQ(Members(levels.Bitmap()), QtyWhere([](Int32 q) { return q >= 981; }));
  levels.DropFilter(under);

  const Int32 exact = levels.CreateFilter("Note >= 980", false, true, false);
  levels.ActivateFilter(exact);
  EXPECT_EQ(levels.FilteredRowCount(), 20);
  EXPECT_FALSE(levels.CombinedRange().Active());
  levels.DropFilter(exact);

  // Natural order: no key range to walk.
  cursor.SetActive(-1);
  const Int32 natural = levels.CreateFilter("Note >= 981", false, true, false);
  levels.ActivateFilter(natural);
  EXPECT_FALSE(levels.CombinedRange().Active());
}

// The 2 percent rule multiplies the passing count by 100: in 32 bits that
// wraps past about 21 million rows.
TEST(FilterSelectivityTest, TheTwoPercentRuleHoldsForAnyTableSize) {
  EXPECT_TRUE(IsVerySelective(19, 1000));
  EXPECT_FALSE(IsVerySelective(20, 1000));
  EXPECT_FALSE(IsVerySelective(1'000'000'000, 2'000'000'000));
  EXPECT_FALSE(IsVerySelective(43'000'000, 2'147'483'647));
  EXPECT_TRUE(IsVerySelective(42'000'000, 2'147'483'647));
  EXPECT_FALSE(IsVerySelective(0, 0));
}

TEST_F(FilterLevelsTest, AnUnknownHandleIsAFilterError) {
  InsertSequence(10);
  TQLXFilterLevels& levels = Cursor().Levels();
  const std::pair<Int32, std::string> notFound{ecFilter,
                                               "A filter error occurred (Filter not found)"};
  EXPECT_EQ(ErrorOf([&] { levels.ActivateFilter(99); }), notFound);
  EXPECT_EQ(ErrorOf([&] { levels.DeactivateFilter(99); }), notFound);
  EXPECT_EQ(ErrorOf([&] { levels.DropFilter(99); }), notFound);
  EXPECT_EQ(ErrorOf([&] { levels.ActivateQueryFilter(1); }), notFound);
  EXPECT_EQ(ErrorOf([&] { levels.DropQueryFilter(1); }), notFound);
  // A dropped filter's handle is gone.
  const Int32 handle = levels.CreateFilter("Qty > 1", false, true, false);
  levels.DropFilter(handle);
  EXPECT_EQ(ErrorOf([&] { levels.ActivateFilter(handle); }), notFound);
}

TEST_F(FilterLevelsTest, ACompileErrorNamesTheFilterExpressionAndItsPosition) {
  InsertSequence(10);
  TQLXFilterLevels& levels = Cursor().Levels();
  const auto [code, message] = ErrorOf([&] { levels.CreateFilter("Qty = = 5", false, true, false); });
  EXPECT_EQ(code, ecCompile);
  EXPECT_EQ(message.rfind("An error was found in the filter expression at line 1 and column 7 (", 0),
            0u)
      << message;
  EXPECT_EQ(ErrorOf([&] { levels.CreateFilter("Missing > 1", false, true, false); }).first,
            ecCompile);
  EXPECT_FALSE(levels.IsFiltered());
}

// Every filter after an index filter tests only the rows the filters before
// it let through.
TEST_F(FilterLevelsTest, ARowScanFilterTestsOnlyTheRowsOfTheFiltersBeforeIt) {
  InsertSequence(500);
  FilterTestCursor& cursor = Cursor();
  TQLXLocalFilters list(cursor);
  const auto add = [&](const char* text) -> TQLXExprFilter& {
    auto& filter = static_cast<TQLXExprFilter&>(list.AddFilter(
        CreateTextFilter(cursor, cursor.FilterContext(), text, false, true, false, -1), true));
    filter.SetActive(true);
    return filter;
  };
  TQLXExprFilter& scan = add("Note < 400");
  TQLXExprFilter& index = add("Qty >= 450");
  // Sorted: the index filter first, whatever the order of creation.
  EXPECT_EQ(list.Item(0).Handle(), index.Handle());
  list.EvaluateFrom(0, manager->GetLastRowNumber(), -1);
  EXPECT_EQ(index.RowsRead(), 0u);
  EXPECT_EQ(scan.RowEvaluations(), 50u);
  EXPECT_TRUE(Members(scan.Bitmap()).empty());
}

TEST_F(FilterLevelsTest, DroppingAMiddleFilterEvaluatesTheFiltersAfterItAgain) {
  InsertSequence(200);
  TQLXFilterLevels& levels = Cursor().Levels();
  const Int32 index = levels.CreateFilter("Qty >= 50", false, true, false);
  const Int32 middle = levels.CreateFilter("Note < 100", false, true, false);
  const Int32 last = levels.CreateFilter("Flag", false, true, false);
  for (Int32 handle : {index, middle, last}) levels.ActivateFilter(handle);
  EXPECT_EQ(Members(levels.Bitmap()), QtyWhere([](Int32 q) { return q >= 50 && q < 100 && q % 2 == 0; }));
  // The last filter held only the rows the middle one passed; without the
  // middle one it must see the others again.
  levels.DropFilter(middle);
  EXPECT_EQ(Members(levels.Bitmap()), QtyWhere([](Int32 q) { return q >= 50 && q % 2 == 0; }));
  levels.DeactivateFilter(index);
  EXPECT_EQ(Members(levels.Bitmap()), QtyWhere([](Int32 q) { return q % 2 == 0; }));
  levels.DeactivateFilter(last);
  EXPECT_FALSE(levels.IsFiltered());
  EXPECT_TRUE(levels.RowInCursorBitmap(numbers[1]));
}

// A filter whose evaluation fails must not stay active with a half-built
// bitmap: that would hide rows from every later read. It is switched off and
// the filters after it are evaluated again without it.
TEST_F(FilterLevelsTest, AFilterWhoseEvaluationFailsIsSwitchedOffAgain) {
  InsertSequence(200);
  TQLXFilterLevels& levels = Cursor().Levels();
  const Int32 index = levels.CreateFilter("Qty >= 50", false, true, false);
  const Int32 failing = levels.CreateFilter("CAST(Code AS INTEGER) > 0", false, true, false);
  const Int32 last = levels.CreateFilter("Flag", false, true, false);
  levels.ActivateFilter(index);
  levels.ActivateFilter(last);
  const auto expected = QtyWhere([](Int32 q) { return q >= 50 && q % 2 == 0; });
  ASSERT_EQ(Members(levels.Bitmap()), expected);
  EXPECT_NE(ErrorOf([&] { levels.ActivateFilter(failing); }).first, 0);
  EXPECT_EQ(Members(levels.Bitmap()), expected);
  EXPECT_EQ(levels.FilteredRowCount(), static_cast<Int32>(expected.size()));
  levels.DeactivateFilter(index);
  levels.DeactivateFilter(last);
  EXPECT_FALSE(levels.IsFiltered());
}

TEST_F(FilterLevelsTest, WithoutAnActiveFilterTheWholeTableIsVisible) {
  InsertSequence(20);
  TQLXFilterLevels& levels = Cursor().Levels();
  levels.CreateFilter("Qty > 5", false, true, false);
  EXPECT_FALSE(levels.IsFiltered());
  EXPECT_FALSE(levels.ApplyFilters());
  for (Int32 number : numbers) EXPECT_TRUE(levels.RowInCursorBitmap(number));
  EXPECT_TRUE(levels.RowInCursorBitmap(numbers.back() + 100));
}

TEST_F(FilterLevelsTest, TheCursorsOwnChangesFollowTheActiveFilters) {
  InsertSequence(20);
  TQLXFilterLevels& levels = Cursor().Levels();
  levels.ActivateFilter(levels.CreateFilter("Qty >= 10", false, true, false));
  levels.ActivateFilter(levels.CreateFilter("Flag", false, true, false));
  const auto insert = [&](Int32 qty, bool flag) {
    const Int32 number = InsertRow({qty, "new", flag});
    std::unique_ptr<TQLXRowsetRow> buffer = manager->NewRowBuffer();
    manager->GotoRow(number);
    levels.UpdateFiltersForRow(number, 0, manager->RowsetNavigator().CurrentValues());
    return number;
  };
  const Int32 failing = insert(3, true);
  const Int32 failingLater = insert(30, false);
  const Int32 passing = insert(30, true);
  EXPECT_FALSE(levels.RowInCursorBitmap(failing));
  EXPECT_FALSE(levels.RowInCursorBitmap(failingLater));
  EXPECT_TRUE(levels.RowInCursorBitmap(passing));
  manager->GotoRow(failing);
  EXPECT_FALSE(levels.RowPassesFilters(manager->RowsetNavigator().CurrentValues()));
  manager->GotoRow(passing);
  EXPECT_TRUE(levels.RowPassesFilters(manager->RowsetNavigator().CurrentValues()));
  // Deleted: gone from every filter.
  DeleteRow(passing);
  levels.UpdateFiltersForRow(passing, 1, manager->RowsetNavigator().CurrentValues());
  EXPECT_FALSE(levels.RowInCursorBitmap(passing));
  EXPECT_EQ(levels.FilteredRowCount(), 5);
}

TEST_F(FilterLevelsTest, AKeyRangeSelectsItsKeysAndBoundsTheIndexWalk) {
  InsertSequence(100);
  FilterTestCursor& cursor = Cursor();
  cursor.SetActive(cursor.IndexNumber("IX_Qty"));
  TQLXFilterLevels& levels = cursor.Levels();
  auto start = TQLXValues::Create<TQLXValues>(csAnsi);
  auto end = TQLXValues::Create<TQLXValues>(csAnsi);
  auto startKey = TQLXValues::Create<TQLXIndexKeyValues>(
      manager->GetKeyBuffer(cursor.IndexNumber("IX_Qty")).Layout());
  auto endKey = TQLXValues::Create<TQLXIndexKeyValues>(
      manager->GetKeyBuffer(cursor.IndexNumber("IX_Qty")).Layout());
  auto low = TQLXContainedValue::Create(csAnsi);
  auto high = TQLXContainedValue::Create(csAnsi);
  low->SetDataType(DT_INTEGER);
  high->SetDataType(DT_INTEGER);
  low->SetAsInteger(20);
  high->SetAsInteger(29);
  startKey->Add(*low);
  endKey->Add(*high);
  levels.SetRange(*startKey, *endKey);
  EXPECT_EQ(Members(levels.Bitmap()), QtyWhere([](Int32 q) { return q >= 20 && q <= 29; }));
  ASSERT_TRUE(levels.CombinedRange().Active());
  EXPECT_EQ(levels.CombinedRange().StartKey()[0].GetAsInteger(), 20);
  EXPECT_EQ(levels.CombinedRange().EndKey()[0].GetAsInteger(), 29);
  // A filter on top narrows the rows, not the range.
  levels.ActivateFilter(levels.CreateFilter("Flag", false, true, false));
  EXPECT_EQ(Members(levels.Bitmap()),
            QtyWhere([](Int32 q) { return q >= 20 && q <= 29 && q % 2 == 0; }));
  manager->GotoRow(numbers[25]);
  EXPECT_TRUE(levels.RowInRange(levels.CombinedRange(), manager->RowsetNavigator().CurrentValues(),
                                cursor.IndexNumber("IX_Qty")));
  manager->GotoRow(numbers[40]);
  EXPECT_FALSE(levels.RowInRange(levels.CombinedRange(),
                                 manager->RowsetNavigator().CurrentValues(),
                                 cursor.IndexNumber("IX_Qty")));
  levels.CancelRange();
  EXPECT_EQ(Members(levels.Bitmap()), QtyWhere([](Int32 q) { return q % 2 == 0; }));
  EXPECT_FALSE(levels.CombinedRange().Active());
}

TEST_F(FilterLevelsTest, ASequenceRangeSelectsTheRowsAtItsIndexPositions) {
  InsertSequence(50);
  FilterTestCursor& cursor = Cursor();
  cursor.SetActive(cursor.IndexNumber("IX_Rank"));
  TQLXFilterLevels& levels = cursor.Levels();
  // Positions 1..5 of the descending index: the five greatest values.
  levels.SetSequenceRange(1, 5);
  EXPECT_EQ(Members(levels.Bitmap()), QtyWhere([](Int32 q) { return q >= 45; }));
  EXPECT_TRUE(levels.CancelSequenceRange());
  EXPECT_FALSE(levels.CancelSequenceRange());
  EXPECT_FALSE(levels.IsFiltered());
}

TEST_F(FilterLevelsTest, BulkModeShowsEveryRowSlot) {
  InsertSequence(30);
  TQLXFilterLevels& levels = Cursor().Levels();
  levels.SetBulkMode(true);
  EXPECT_TRUE(levels.IsFiltered());
  EXPECT_EQ(levels.Bitmap().Count(), 30);
  EXPECT_EQ(levels.FilteredRowCount(), 30);
  levels.SetBulkMode(false);
  EXPECT_FALSE(levels.IsFiltered());
}

// ----- Restarts ----------------------------------------------------------------------------

// A file manager that runs a hook before the nth block read of a file whose
// name ends with the target (once). Header reads, which the change check
// makes under the table's read lock, are shorter than a block read and do
// not count.
class ReadHookFileManager : public TQLXOSFileManager {
 public:
  ReadHookFileManager() : TQLXOSFileManager(nullptr) {}
  void Arm(std::string target, Int32 nth, std::function<void()> hook) {
    target_ = std::move(target);
    remaining_ = nth;
    hook_ = std::move(hook);
  }
  std::unique_ptr<TQLXFile> NewFile() override;
  void BeforeRead(const std::string& fileName, Int32 count) {
    if (remaining_ <= 0 || count < kShortestBlockRead || fileName.size() < target_.size() ||
        CompareTextIgnoreCase(fileName.substr(fileName.size() - target_.size()), target_) != 0)
      return;
    if (--remaining_ == 0) hook_();
  }

 private:
  static constexpr Int32 kShortestBlockRead = 512;
  std::string target_;
  Int32 remaining_ = 0;
  std::function<void()> hook_;
};

class ReadHookFile : public TQLXOSFile {
 public:
  explicit ReadHookFile(ReadHookFileManager* manager) : TQLXOSFile(manager), hooks_(*manager) {}
  Int32 Read(void* buffer, Int32 count) override {
    hooks_.BeforeRead(FileName(), count);
    return TQLXOSFile::Read(buffer, count);
  }

 private:
  ReadHookFileManager& hooks_;
};

std::unique_ptr<TQLXFile> ReadHookFileManager::NewFile() {
  return std::make_unique<ReadHookFile>(this);
}

// "Stock" on disk, read through a second database manager of the session
// (as another program would) whose file reads the test can interrupt with a
// change made through the first.
class FilterRestartTest : public ::testing::Test {
 protected:
  FilterRestartTest() {
    peer.CountSleeps();
    peer.AddDatabase("D", "D");
    peer.Db().Open(1);
    AddStockTable(peer.Db());
    TQLXTableManager& writer = DbPeer::OpenManager(peer.Db(), "Stock");
    for (Int32 i = 0; i < 3000; ++i) {
      std::unique_ptr<TQLXRowsetRow> buffer = writer.NewRowBuffer();
      auto values = TQLXRowValues::Create<TQLXRowsetRowValues>(
          writer.GetRowsFile()->CharacterSet(), writer.Table().Columns(), writer);
      values->SetRow(buffer.get());
      values->SetAllNull();
      for (Int32 column : {kQty, kRank, kNote}) (*values)[column].SetAsInteger(i % 97);
      (*values)[kCode].SetAsString("c" + std::to_string(i));
      (*values)[kFlag].SetAsBoolean(i % 2 == 0);
      Int32 number = 0, version = 0, updateCount = 0;
      writer.InsertRow(*values, number, version, updateCount, false);
      values->SetRow(nullptr);
    }
    writer.Close(false, true, true);
  }

  // Another program's change that leaves every value as it was: row 1
  // written again.
  void TouchTable() {
    TQLXTableManager& writer = DbPeer::OpenManager(peer.Db(), "Stock");
    writer.GotoRow(1);
    TQLXRowsetRowValues& values = writer.RowsetNavigator().CurrentValues();
    Int32 updateCount = 0;
    writer.UpdateRow(values, 1, writer.RowsetNavigator().CurrentRow().Version(), updateCount);
    writer.Close(false, true, true);
  }

  TempFolder folder;
  DbPeer peer{folder.Path()};
  ReadHookFileManager files;
};

TEST_F(FilterRestartTest, ABuildInterruptedByAnotherProgramsChangeGivesTheSameRows) {
  TQLXDatabaseContainer& entry = peer.AddDatabase("Spied", "D");
  // The other program's change comes at the nth read of the file itself:
  // no stored page may answer it.
  peer.session->PageBudget()->Limit = 0;
  TQLXLocalDatabaseManager spied(entry, true, *peer.session, files);
  spied.Open(1);
  TQLXStatementEvaluator evaluator(csAnsi, true);
  struct Case {
    const char* text;
    const char* file;
  };
  for (const Case& c : {Case{"Note BETWEEN 10 AND 40 AND Flag", ".QLXTbl"},
                        Case{"Code BETWEEN 'c10' AND 'c25'", ".QLXIdx"},
                        Case{"Code LIKE 'c1%'", ".QLXIdx"}}) {
    std::set<Int32> expected;
    {
      TQLXTableManager& manager = DbPeer::OpenManager(spied, "Stock");
      FilterTestCursor cursor(manager, spied, evaluator);
      TQLXFilterLevels& levels = cursor.Levels();
      levels.ActivateFilter(levels.CreateFilter(c.text, false, true, false));
      expected = Members(levels.Bitmap());
      ASSERT_FALSE(expected.empty()) << c.text;
      manager.Close(false, true, true);
    }
    for (Int32 nth : {2, 3, 5}) {
      TQLXTableManager& manager = DbPeer::OpenManager(spied, "Stock");
      FilterTestCursor cursor(manager, spied, evaluator);
      TQLXFilterLevels& levels = cursor.Levels();
      const Int32 handle = levels.CreateFilter(c.text, false, true, false);
      files.Arm(c.file, nth, [&] { TouchTable(); });
      levels.ActivateFilter(handle);
      EXPECT_GT(cursor.Restarts(), 0) << c.text << " " << nth;
      EXPECT_EQ(Members(levels.Bitmap()), expected) << c.text << " " << nth;
      files.Arm("", 0, {});
      manager.Close(false, true, true);
    }
  }
  spied.Close(false);
}

}  // namespace
}  // namespace qlx::filter_test
