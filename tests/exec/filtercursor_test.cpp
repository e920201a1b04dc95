// Filters through the local cursor: what a filtered cursor shows and walks,
// the errors its filter operations raise, and filter builds that restart
// when the table's files change under them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cursor_fixture.h"
#include "qlxlocalfilter.h"

namespace qlx::cursor_test {
namespace {

// The message of the engine error step raises, with its code.
std::pair<Int32, std::string> ErrorOf(const std::function<void()>& step) {
  try {
    step();
  } catch (const EQLXException& e) {
    return {e.ErrorCode(), e.ErrorMsg()};
  }
  return {0, ""};
}

class FilteredCursor : public CursorFixture {
 protected:
  // N 1..count, S "s<N>", F set where flagged(N).
  void FillFlagged(Int32 count, const std::function<bool(Int32)>& flagged) {
    CursorPtr cursor = OpenCursor(Db(), false);
    cursor->BeginBulkChange();
    for (Int32 n = 1; n <= count; ++n) InsertRow(*cursor, n, "s" + std::to_string(n), flagged(n));
    cursor->CommitBulkChange();
  }
  static std::vector<Int32> Range(Int32 first, Int32 last, Int32 step = 1) {
    std::vector<Int32> ns;
    for (Int32 n = first; n <= last; n += step) ns.push_back(n);
    return ns;
  }
};

TEST_F(FilteredCursor, AFalseConstantShowsNoRowAndATrueOneEveryRow) {
  FillFlagged(50, [](Int32) { return false; });
  CursorPtr cursor = OpenCursor(Db());
  const Int32 none = cursor->CreateFilter("1 = 0", false, false, true);
  cursor->ActivateFilter(none);
  EXPECT_EQ(cursor->GetRowCount(), 0);
  cursor->FirstRow();
  EXPECT_TRUE(cursor->IsBOF());
  EXPECT_TRUE(cursor->IsEOF());
  cursor->DropFilter(none);
  cursor->ActivateFilter(cursor->CreateFilter("1 = 1", false, false, true));
  EXPECT_TRUE(cursor->IsFiltered());
  EXPECT_EQ(Ns(Walk(*cursor)), Range(1, 50));
}

TEST_F(FilteredCursor, FilterOperationsRaiseFilterErrors) {
  FillFlagged(5, [](Int32) { return false; });
  CursorPtr cursor = OpenCursor(Db());
  const std::pair<Int32, std::string> notFound{ecFilter,
                                               "A filter error occurred (Filter not found)"};
  EXPECT_EQ(ErrorOf([&] { cursor->ActivateFilter(7); }), notFound);
  EXPECT_EQ(ErrorOf([&] { cursor->DeactivateFilter(7); }), notFound);
  EXPECT_EQ(ErrorOf([&] { cursor->DropFilter(7); }), notFound);
  const auto [code, message] = ErrorOf([&] { cursor->CreateFilter("N >", false, false, true); });
  EXPECT_EQ(code, ecFilter);
  EXPECT_EQ(message.rfind("A filter error occurred (An error was found in the filter expression at "
                          "line 1 and column ",
                          0),
            0u)
      << message;
  EXPECT_FALSE(cursor->IsFiltered());
}

// A very selective filter on a cursor in index order becomes a key range
// that the index walk keeps to; the rows and their order stay those of the
// filter.
TEST_F(FilteredCursor, AVerySelectiveFilterWalksOnlyItsKeyRange) {
  FillFlagged(1000, [](Int32 n) { return n >= 400 && n < 400 + 19 * 3 && n % 3 == 1; });
  CursorPtr cursor = OpenCursor(Db());
  const Int32 handle = cursor->CreateFilter("F", false, false, true);
  cursor->ActivateFilter(handle);
  EXPECT_EQ(cursor->GetRowCount(), 19);
  EXPECT_TRUE(cursor->FilterLevels().CombinedRange().Active());
  EXPECT_EQ(Ns(Walk(*cursor)), Range(400, 454, 3));
  std::vector<Int32> backward = Range(400, 454, 3);
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(Ns(Walk(*cursor, false)), backward);
  cursor->DropFilter(handle);
  EXPECT_FALSE(cursor->FilterLevels().CombinedRange().Active());
  EXPECT_EQ(cursor->GetRowCount(), 1000);
}

TEST_F(FilteredCursor, ARowTheCursorInsertsShowsOnlyWhenItPassesTheFilters) {
  FillFlagged(20, [](Int32 n) { return n % 2 == 0; });
  CursorPtr cursor = OpenCursor(Db());
  cursor->ActivateFilter(cursor->CreateFilter("N > 10", false, false, true));
  cursor->ActivateFilter(cursor->CreateFilter("F", false, false, true));
  ASSERT_TRUE(InsertRow(*cursor, 0, "new", true));
  ASSERT_TRUE(InsertRow(*cursor, 31, "new", false));
  ASSERT_TRUE(InsertRow(*cursor, 32, "new", true));
  EXPECT_EQ(Ns(Walk(*cursor)), (std::vector<Int32>{12, 14, 16, 18, 20, 32}));
  EXPECT_EQ(cursor->GetRowCount(), 6);
}

// A filter naming one key of the primary key keeps its one row (or none)
// out of its bitmap until something asks for the bitmap: a row the cursor
// then inserts, and a second filter combined with it, see the rows as they
// are. N 1..20, F set on even N; the cursor inserts each row, then the
// second filter (if any) comes on.
TEST_F(FilteredCursor, AOneKeyFilterSeesTheRowsTheCursorInsertsAfterIt) {
  struct Case {
    const char* filter;
    std::vector<std::pair<Int32, bool>> inserted;  // N and F
    const char* second;                             // nullptr: none
    std::vector<Int32> shown;
  };
  // Each case inserts keys of its own, so the cases before leave it nothing.
  const std::vector<Case> cases = {
      {"N = 5", {{31, true}}, nullptr, {5}},
      {"N = 25", {{25, false}}, nullptr, {25}},
      {"N = 27", {{26, true}}, nullptr, {}},
      {"N = 5", {{32, true}}, "F", {}},
      {"N = 6", {{33, true}}, "F", {6}},
      {"N = 28", {{28, true}, {29, true}}, "F", {28}},
      {"N = 30", {{30, false}}, "F", {}},
  };
  FillFlagged(20, [](Int32 n) { return n % 2 == 0; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter + std::string(" then ") + (c.second ? c.second : "no second filter"));
    CursorPtr cursor = OpenCursor(Db());
    cursor->ActivateFilter(cursor->CreateFilter(c.filter, false, false, true));
    for (const auto& [n, f] : c.inserted) ASSERT_TRUE(InsertRow(*cursor, n, "new", f));
    if (c.second != nullptr)
      cursor->ActivateFilter(cursor->CreateFilter(c.second, false, false, true));
    EXPECT_EQ(Ns(Walk(*cursor)), c.shown);
    EXPECT_EQ(cursor->GetRowCount(), static_cast<Int32>(c.shown.size()));
  }
}

TEST_F(FilteredCursor, ABooleanColumnAloneShowsTheRowsWhereItIsTrue) {
  FillFlagged(30, [](Int32 n) { return n % 3 == 0; });
  CursorPtr cursor = OpenCursor(Db());
  const Int32 flagged = cursor->CreateFilter("F", false, false, true);
  cursor->ActivateFilter(flagged);
  EXPECT_EQ(Ns(Walk(*cursor)), Range(3, 30, 3));
  cursor->DropFilter(flagged);
  cursor->ActivateFilter(cursor->CreateFilter("NOT F AND N > 20", false, false, true));
  EXPECT_EQ(Ns(Walk(*cursor)), (std::vector<Int32>{22, 23, 25, 26, 28, 29}));
}

// The table on disk, so that a fresh cursor's reads miss the cache.
class FilterRestartsOnDisk : public CursorFixture {
 protected:
  FilterRestartsOnDisk() : CursorFixture(true) {
    CursorPtr cursor = OpenCursor(Db(), false);
    cursor->BeginBulkChange();
    for (Int32 n = 1; n <= 1500; ++n)
      InsertRow(*cursor, n, "k" + std::to_string(100000 + (n * 7919) % 4999), n % 7 == 0);
    cursor->CommitBulkChange();
  }
  // The rows a fresh cursor shows with the filter active, a change reported
  // at the restartAt-th read; the reads of the run.
  std::vector<Int32> Filtered(const std::string& text, Int32 restartAt, Int32& misses) {
    // Each run starts without the blocks an earlier one left cached.
    Int32 position = 0;
    TQLXSchemaObjectManager* manager = nullptr;
    while (Db().TableManagers().NextManager(position, manager))
      if (auto* table = dynamic_cast<TQLXTableManager*>(manager)) table->DropKeptFiles();
    CursorPtr cursor = OpenCursor(Db());
    misses = 0;
    {
      // Every cache miss of the build is counted; the restartAt-th reports a
      // change as another program's write would.
      TQLXTableFileManager::SetChangeCheckHook(
          [&](TQLXTableFileManager&) { return ++misses == restartAt; });
      struct ClearHook {
        ~ClearHook() { TQLXTableFileManager::SetChangeCheckHook(nullptr); }
      } clear;
      cursor->ActivateFilter(cursor->CreateFilter(text, false, false, true));
    }
    return Ns(Walk(*cursor));
  }
};

TEST_F(FilterRestartsOnDisk, ABuildRestartedAtAnyReadShowsTheSameRows) {
  for (const char* text : {"F AND N > 300", "S LIKE 'k101%'", "S >= 'k103' AND F"}) {
    SCOPED_TRACE(text);
    Int32 misses = 0;
    const std::vector<Int32> clean = Filtered(text, 0, misses);
    ASSERT_GT(misses, 0);
    ASSERT_FALSE(clean.empty());
    // Every read of a short build; of a long one, reads spread over all of it.
    const Int32 stride = misses <= 40 ? 1 : misses / 40;
    for (Int32 k = 1; k <= misses; k += stride) {
      Int32 seen = 0;
      EXPECT_EQ(Filtered(text, k, seen), clean) << "restart at read " << k;
      EXPECT_GT(seen, misses) << "restart at read " << k;
    }
  }
}

}  // namespace
}  // namespace qlx::cursor_test
