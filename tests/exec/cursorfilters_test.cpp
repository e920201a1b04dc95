// Filters and ranges as a local cursor shows them: navigation over the
// cursor bitmap in natural and index order, the filter operations' errors,
// the cursor's own changes against active filters and constrained cursors.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cursor_fixture.h"

namespace qlx::cursor_test {
namespace {

// Each test narrows a cursor on T by filter text or by a range, then compares row counts and walks
// in both directions with lists worked out from the ten rows the constructor inserts: N from 1 to
// 10, S from "s1" to "s10". GoogleTest builds the fixture anew for each test, so inserts don't
// carry over from one test to the next. The passes of a loop inside one test do share the table,
// and a later pass sees what an earlier one wrote.
class CursorFilters : public CursorFixture {
 protected:
  // The base constructor has already added T. A failed insert is a fatal failure, so GoogleTest
  // skips the test body.
  CursorFilters() { Fill(1, 10); }

  // Creating a filter only yields its handle; rows are hidden once it is activated. Callers that
  // never lift the filter can ignore the handle.
  Int32 Filter(TQLXCursor& cursor, const std::string& text) {
    const Int32 handle = cursor.CreateFilter(text, false, false, true);
    cursor.ActivateFilter(handle);
    return handle;
  }
};

TEST_F(CursorFilters, OnlyPassingRowsAreVisibleInEitherOrder) {
  for (const char* index : {"", "PK_T", "IX_S"}) {
    SCOPED_TRACE(index);
    CursorPtr cursor = OpenCursor(Db(), *index != '\0');
    if (*index != '\0') cursor->SetActiveIndexName(index);
    // Rows 4 to 7 pass. They come in the same order under IX_S, because "s10", the one value that
    // sorts out of numeric order, is filtered out.
    const Int32 handle = Filter(*cursor, "N > 3 AND N <= 7");
    EXPECT_TRUE(cursor->IsFiltered());
    EXPECT_EQ(cursor->GetRowCount(), 4);
    EXPECT_EQ(Ns(Walk(*cursor)), (std::vector<Int32>{4, 5, 6, 7}));
    EXPECT_EQ(Ns(Walk(*cursor, false)), (std::vector<Int32>{7, 6, 5, 4}));

    cursor->FirstRow();
    // FirstRow sets BOF on arrival, and a further Prior stays on row 4. Walk needs the opposite of
    // Next: reaching the last row that way must not set EOF yet, or the walk would lose that row.
    EXPECT_TRUE(cursor->IsBOF());
    EXPECT_FALSE(cursor->IsEOF());
    cursor->Prior();
    EXPECT_TRUE(cursor->IsBOF());
    EXPECT_EQ(Current(*cursor).n, 4);
    cursor->LastRow();
    EXPECT_TRUE(cursor->IsEOF());
    cursor->Next();
    EXPECT_TRUE(cursor->IsEOF());
    EXPECT_EQ(Current(*cursor).n, 7);

    // Deactivating is enough to bring all ten rows back; the filter still exists until it is
    // dropped.
    cursor->DeactivateFilter(handle);
    EXPECT_FALSE(cursor->IsFiltered());
    EXPECT_EQ(Walk(*cursor).size(), 10u);
    cursor->DropFilter(handle);
  }
}

TEST_F(CursorFilters, AnEmptyResultLeavesBothEndsAndNoRow) {
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed);
    CursorPtr cursor = OpenCursor(Db(), indexed);
    Filter(*cursor, "N > 100");
    EXPECT_EQ(cursor->GetRowCount(), 0);
    for (Int32 step = 0; step < 4; ++step) {
      switch (step) {
        case 0: cursor->FirstRow(); break;
        case 1: cursor->Next(); break;
        case 2: cursor->Prior(); break;
        default: cursor->LastRow(); break;
      }
      EXPECT_TRUE(cursor->IsBOF()) << step;
      EXPECT_TRUE(cursor->IsEOF()) << step;
      // Row number 0 means the cursor stands on no row, which is also how Walk recognises an empty
      // cursor.
      EXPECT_EQ(Current(*cursor).row, 0) << step;
    }
  }
}

TEST_F(CursorFilters, FilterOperationsRaiseFilterErrors) {
  CursorPtr cursor = OpenCursor(Db());
  struct Case {
    std::function<void()> operation;
    // The number logged for the failed operation; the exception itself carries 1001 in all four
    // cases.
    Int32 request;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {[&] { cursor->ActivateFilter(77); }, 224, "A filter error occurred (Filter not found)"},
           {[&] { cursor->DropFilter(77); }, 223, "A filter error occurred (Filter not found)"},
           {[&] { cursor->DeactivateFilter(77); }, 225, "A filter error occurred (Filter not found)"},
           {[&] { cursor->CreateFilter("N >", false, false, true); }, 222,
            "A filter error occurred (An error was found in the filter expression at line 1 "
            "and column"}}) {
    SCOPED_TRACE(c.request);
    try {
      c.operation();
      ADD_FAILURE() << "no error";
    } catch (const EQLXException& e) {
      EXPECT_EQ(e.ErrorCode(), 1001);
      // rfind from position 0 matches only a prefix, so the expected text can stop before the
      // column number.
      EXPECT_EQ(e.ErrorMsg().rfind(c.message, 0), 0u) << e.ErrorMsg();
    }
    EXPECT_EQ(testing::LastLoggedError(*peer.session).first, c.request);
  }
  EXPECT_FALSE(cursor->IsFiltered());
}

TEST_F(CursorFilters, AnInsertedRowThatFailsAnActiveFilterIsNotVisible) {
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed);
    CursorPtr cursor = OpenCursor(Db(), indexed);
    Filter(*cursor, "N < 100");
    const Int32 before = cursor->GetRowCount();
    // N is the primary key and both passes write to one table, so each pass needs its own numbers.
    // The insert succeeds even though the row is hidden, and the count therefore rises by one for
    // two inserts.
    ASSERT_TRUE(InsertRow(*cursor, indexed ? 501 : 500, "out"));
    ASSERT_TRUE(InsertRow(*cursor, indexed ? 51 : 50, "in"));
    EXPECT_EQ(cursor->GetRowCount(), before + 1);
    const std::vector<Int32> seen = Ns(Walk(*cursor));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), indexed ? 501 : 500), 0);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), indexed ? 51 : 50), 1);
  }
}

// A constrained cursor checks a row against its filters before the table is
// asked to write it.
TEST_F(CursorFilters, AConstrainedCursorRefusesAFailingRow) {
  CursorPtr cursor = OpenCursor(Db());
  Filter(*cursor, "N < 100");
  cursor->SetConstrained(true);
  TQLXTableManager& manager = TableManager(*cursor);
  // Taken before both refusals, so that an unchanged count shows neither reached the table.
  const Int64 changes = manager.GetChangeCount();
  EXPECT_EQ(EngineErrorCode([&] { InsertRow(*cursor, 500, "out"); }), 1009);
  EXPECT_EQ(testing::LastLoggedError(*peer.session), std::make_pair(235, 1009));

  cursor->FirstRow();
  std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
  cursor->GetCurrentRow(*row, false);
  // The second read takes the edit lock on the row just read; CancelRow below gives it back after
  // the refused update.
  cursor->GetCurrentRow(*row, true);
  row->Values().Value(kN).SetAsInteger(700);
  EXPECT_EQ(EngineErrorCode([&] { cursor->UpdateRow(*row); }), 1009);
  cursor->CancelRow(*row);
  EXPECT_EQ(manager.GetChangeCount(), changes);
  EXPECT_EQ(manager.GetRowCount(), 10);
  EXPECT_TRUE(InsertRow(*cursor, 60, "in"));
}

TEST_F(CursorFilters, AKeyRangeBoundsTheIndexWalk) {
  CursorPtr cursor = OpenCursor(Db());
  auto start = TQLXContainedCursorKeyValues::Create(*cursor);
  auto end = TQLXContainedCursorKeyValues::Create(*cursor);
  (*start)[0].SetAsInteger(3);
  (*end)[0].SetAsInteger(6);
  cursor->SetRange(*start, *end);
  EXPECT_TRUE(cursor->IsRangeActive());
  EXPECT_EQ(Ns(Walk(*cursor)), (std::vector<Int32>{3, 4, 5, 6}));
  EXPECT_EQ(Ns(Walk(*cursor, false)), (std::vector<Int32>{6, 5, 4, 3}));
  auto key = TQLXContainedCursorKeyValues::Create(*cursor);
  (*key)[0].SetAsInteger(8);
  // Row 8 is in the table but outside 3 to 6, so a key search respects the range too.
  EXPECT_FALSE(cursor->FindRowByKey(*key, false, false));
  (*key)[0].SetAsInteger(5);
  EXPECT_TRUE(cursor->FindRowByKey(*key, false, false));
  EXPECT_EQ(Current(*cursor).n, 5);

  // A range whose start is after its end shows nothing.
  (*start)[0].SetAsInteger(7);
  (*end)[0].SetAsInteger(2);
  cursor->SetRange(*start, *end);
  EXPECT_TRUE(Walk(*cursor).empty());
  EXPECT_EQ(cursor->GetRowCount(), 0);

  // Another order drops the range.
  (*start)[0].SetAsInteger(3);
  (*end)[0].SetAsInteger(6);
  cursor->SetRange(*start, *end);
  cursor->SetActiveIndexName("IX_S");
  EXPECT_FALSE(cursor->IsRangeActive());
  EXPECT_EQ(cursor->GetRowCount(), 10);
  // S compares as text, which puts "s10" between "s1" and "s2".
  EXPECT_EQ(Ns(Walk(*cursor)), (std::vector<Int32>{1, 10, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(CursorFilters, ASequenceRangeShowsTheRowsAtItsPositions) {
  CursorPtr cursor = OpenCursor(Db());
  cursor->SetActiveIndexName("IX_S");
  cursor->SetSequenceRange(2, 4);
  // Positions count from 1 and include both ends: the index runs s1, s10, s2, s3, so 2 to 4 gives
  // N 10, 2 and 3.
  EXPECT_EQ(Ns(Walk(*cursor)), (std::vector<Int32>{10, 2, 3}));
  cursor->CancelSequenceRange();
  EXPECT_EQ(Walk(*cursor).size(), 10u);
}

}  // namespace
}  // namespace qlx::cursor_test
