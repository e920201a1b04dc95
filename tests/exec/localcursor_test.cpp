// Local and indexed cursors opened through the database manager: positions,
// steps in natural and index order, searches, and closing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cursor_fixture.h"
#include "qlxcursornav.h"
#include "qlxschema.h"
#include "qlxview.h"
#include "qlxviewmgr.h"

namespace qlx::cursor_test {
namespace {

// Each test fills a table through the fixture, opens a cursor on it and checks where the cursor
// stands after a move, a search, a filtered step or a close. Several tests repeat the same steps
// with indexed false (natural order) and true (the primary key), since both kinds of cursor must
// land on the same rows. A row buffer from NewRow carries data between cursor and test:
// GetCurrentRow fills it, and DeleteRow, LockRow and SetToRowValues then work from what it holds.
// A cursor closes when its CursorPtr is reset or leaves its scope, so the order of scopes and
// resets matters.
class LocalCursor : public CursorFixture {};

TEST_F(LocalCursor, TablesOpenAsIndexedCursorsOnThePrimaryKey) {
  CursorPtr table = OpenCursor(Db());
  // OpenCursor returns the same pointer type for both kinds, so only the cast tells an indexed
  // cursor from a plain one.
  ASSERT_NE(dynamic_cast<TQLXIndexedLocalCursor*>(table.get()), nullptr);
  EXPECT_EQ(table->ActiveIndexName(), "PK_T");
  CursorPtr plain = OpenCursor(Db(), false);
  EXPECT_EQ(dynamic_cast<TQLXIndexedLocalCursor*>(plain.get()), nullptr);
  // An active index of -1 stands for natural order; IndexOrderFollowsTheActiveIndex passes the
  // same value to SetActiveIndex to return to it.
  EXPECT_EQ(plain->GetActiveIndex(), -1);
  // The cursor columns are the table's visible ones.
  ASSERT_EQ(table->CursorColumns().Count(), 3);
  EXPECT_EQ(table->CursorColumns().GetItem(0)->GetName(), "N");
}

TEST_F(LocalCursor, AnEmptyTableLeavesBothEndsSetAndReadsRowZero) {
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed);
    CursorPtr cursor = OpenCursor(Db(), indexed);
    // FirstRow and LastRow reach the empty state from opposite ends, and each must set both flags,
    // not just the one for its own end.
    for (bool first : {true, false}) {
      if (first) {
        cursor->FirstRow();
      } else {
        cursor->LastRow();
      }
      EXPECT_TRUE(cursor->IsBOF());
      EXPECT_TRUE(cursor->IsEOF());
      std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
      // The 7 makes the check below mean something: the column can only be NULL afterwards if
      // ReadCurrentRow cleared the buffer, and not because the row was new.
      row->Values().Value(kN).SetAsInteger(7);
      cursor->ReadCurrentRow(*row);
      EXPECT_EQ(row->RowNumber(), 0);
      EXPECT_TRUE(row->Values().Value(kN).IsNull());
    }
    EXPECT_EQ(cursor->GetRowCount(), 0);
  }
}

TEST_F(LocalCursor, StepsStayOnTheEndRowsAndSetTheirFlag) {
  Fill(1, 5);
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed);
    CursorPtr cursor = OpenCursor(Db(), indexed);
    // The plain walk runs from the first row to the last, and with false as second argument from
    // the last to the first.
    EXPECT_EQ(Ns(Walk(*cursor)), (std::vector<Int32>{1, 2, 3, 4, 5}));
    EXPECT_EQ(Ns(Walk(*cursor, false)), (std::vector<Int32>{5, 4, 3, 2, 1}));

    cursor->LastRow();
    // EOF is set by landing on the last row, not by stepping past it. A loop that tests IsEOF
    // before it reads would therefore miss row 5.
    EXPECT_TRUE(cursor->IsEOF());
    EXPECT_FALSE(cursor->IsBOF());
    // The row number is kept so that the step below can be shown to leave the cursor on the same
    // row, rather than on no row or back at the start.
    const Int32 last = cursor->GetRowNumber();
    cursor->Next();
    EXPECT_TRUE(cursor->IsEOF());
    EXPECT_EQ(cursor->GetRowNumber(), last);
    EXPECT_EQ(Current(*cursor).n, 5);

    cursor->FirstRow();
    EXPECT_TRUE(cursor->IsBOF());
    EXPECT_FALSE(cursor->IsEOF());
    cursor->Prior();
    EXPECT_TRUE(cursor->IsBOF());
    EXPECT_EQ(Current(*cursor).n, 1);
  }
}

TEST_F(LocalCursor, SetToRowNumberClampsToTheSlots) {
  Fill(1, 4);
  CursorPtr cursor = OpenCursor(Db(), false);
  struct Case {
    Int32 asked;
    Int32 landed;
    bool bof;
    bool eof;
  };
  // With four slots, 0 and -3 land on slot 1 with BOF set, and 99 lands on slot 4 with EOF set.
  // Asking for 4 gives the same result as asking for 99, so a caller can't tell from the flags
  // that its number was out of range.
  for (const Case& c : std::vector<Case>{{0, 1, true, false},
                                         {-3, 1, true, false},
                                         {2, 2, false, false},
                                         {4, 4, false, true},
                                         {99, 4, false, true}}) {
    SCOPED_TRACE(c.asked);
    cursor->SetToRowNumber(c.asked);
    EXPECT_EQ(cursor->GetRowNumber(), c.landed);
    EXPECT_EQ(cursor->IsBOF(), c.bof);
    EXPECT_EQ(cursor->IsEOF(), c.eof);
    // The cached flags must agree with IsBOF and IsEOF after each jump, or a reader of the cache
    // would see the ends of an earlier position.
    EXPECT_EQ(cursor->CachedBOF(), c.bof);
    EXPECT_EQ(cursor->CachedEOF(), c.eof);
  }
}

// Unfiltered natural order stops on every slot, a deleted one with its
// status; the count and index order know only live rows.
TEST_F(LocalCursor, AnUnfilteredWalkStopsOnADeletedSlot) {
  Fill(1, 4);
  CursorPtr cursor = OpenCursor(Db(), false);
  cursor->SetToRowNumber(3);
  std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
  cursor->GetCurrentRow(*row, false);
  ASSERT_TRUE(cursor->DeleteRow(*row));
  // DeleteRow writes the new status into the row it was given, so the caller's buffer shows 1 for
  // deleted without another read.
  EXPECT_EQ(row->RowStatus(), 1);

  const std::vector<Seen> walk = Walk(*cursor);
  ASSERT_EQ(walk.size(), 4u);
  // The last member of Seen is the row status: slot 3 still gives its old values, and only the 1
  // marks it as deleted.
  EXPECT_EQ(walk[2], (Seen{3, 3, 1}));
  // The walk gives 4 rows but the count is 3, so GetRowCount can't be used as the number of steps
  // in an unfiltered natural walk.
  EXPECT_EQ(cursor->GetRowCount(), 3);
  EXPECT_EQ(cursor->GetTableRowCount(), 3);

  CursorPtr indexed = OpenCursor(Db());
  EXPECT_EQ(Ns(Walk(*indexed)), (std::vector<Int32>{1, 2, 4}));
  EXPECT_EQ(indexed->GetRowCount(), 3);
}

// The scan of a locate without an index passes over deleted slots, whose
// images still hold the values they had.
TEST_F(LocalCursor, LocateWithoutAnIndexNeverLandsOnADeletedRow) {
  Fill(1, 3);
  {
    CursorPtr writer = OpenCursor(Db(), false);
    ASSERT_TRUE(InsertRow(*writer, 4, "twin"));
    ASSERT_TRUE(InsertRow(*writer, 5, "twin", true));
    // Fill took slots 1 to 3, so the two twins stand in slots 4 and 5. Slot 4 is the one deleted,
    // and slot 5, inserted with the extra true, stays live.
    writer->SetToRowNumber(4);
    std::unique_ptr<TQLXCursorRow> row = writer->NewRow(true);
    writer->GetCurrentRow(*row, false);
    ASSERT_TRUE(writer->DeleteRow(*row));
  }
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed);
    CursorPtr cursor = OpenCursor(Db(), indexed);
    // F has no index: the locate scans.
    std::unique_ptr<TQLXMappedCursorColumns> columns = cursor->ParseColumnList("S;F");
    std::unique_ptr<TQLXContainedCursorColumnValues> values =
        TQLXContainedCursorColumnValues::Create(*columns);
    (*values)[0].SetAsString("twin");
    (*values)[1].SetAsBoolean(false);
    // Only the deleted slot 4 could match "twin" with F false. A scan that compared the images of
    // deleted slots would answer true here.
    EXPECT_FALSE(cursor->LocateRow(*columns, *values, 0, false));
    (*values)[1].SetAsBoolean(true);
    EXPECT_TRUE(cursor->LocateRow(*columns, *values, 0, false));
    EXPECT_EQ(Current(*cursor), (Seen{5, 5, 0}));
  }
}

TEST_F(LocalCursor, LocateThroughAnIndexFindsPrefixesAndMisses) {
  Fill(1, 3);
  {
    CursorPtr writer = OpenCursor(Db(), false);
    ASSERT_TRUE(InsertRow(*writer, 10, "Apple"));
    ASSERT_TRUE(InsertRow(*writer, 11, "Apricot"));
  }
  CursorPtr cursor = OpenCursor(Db());
  std::unique_ptr<TQLXMappedCursorColumns> columns = cursor->ParseColumnList("S");
  std::unique_ptr<TQLXContainedCursorColumnValues> values =
      TQLXContainedCursorColumnValues::Create(*columns);
  // partial is the number of leading characters to compare, and 0 asks for the whole value. n is
  // read only when found is true.
  struct Case {
    const char* text;
    Int32 partial;
    bool found;
    Int32 n;
  };
  // "Apr" with 3 characters fits only Apricot, row 11. "Ap" with 2 fits both Apple and Apricot,
  // and the answer is Apple, row 10, which comes first in the order of S.
  for (const Case& c : std::vector<Case>{{"Apricot", 0, true, 11},
                                         {"Apr", 3, true, 11},
                                         {"Ap", 2, true, 10},
                                         {"s2", 0, true, 2},
                                         {"Banana", 0, false, 0}}) {
    SCOPED_TRACE(c.text);
    (*values)[0].SetAsString(c.text);
    // After a miss only the answer is checked; where the cursor is left is not part of what this
    // test fixes.
    EXPECT_EQ(cursor->LocateRow(*columns, *values, c.partial, false), c.found);
    if (c.found) {
      EXPECT_EQ(Current(*cursor).n, c.n);
    }
  }
}

TEST_F(LocalCursor, SetToRowValuesFindsTheFirstEqualRow) {
  Fill(1, 6);
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed);
    CursorPtr cursor = OpenCursor(Db(), indexed);
    cursor->SetToRowNumber(5);
    std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
    cursor->GetCurrentRow(*row, false);
    // Moving away first makes sure that the search brings the cursor back to row 5; without this
    // step it would pass by standing still.
    cursor->FirstRow();
    cursor->SetToRowValues(row->Values());
    EXPECT_EQ(Current(*cursor).n, 5);
  }
}

TEST_F(LocalCursor, IndexOrderFollowsTheActiveIndex) {
  CursorPtr cursor = OpenCursor(Db());
  // The rows are chosen so that the three orders differ: by N they read 1, 2, 3, by S (a, b, c) 3,
  // 2, 1, and as inserted 3, 1, 2. A walk in the wrong order can't pass by chance.
  ASSERT_TRUE(InsertRow(*cursor, 3, "a"));
  ASSERT_TRUE(InsertRow(*cursor, 1, "c"));
  ASSERT_TRUE(InsertRow(*cursor, 2, "b"));
  EXPECT_EQ(Ns(Walk(*cursor)), (std::vector<Int32>{1, 2, 3}));
  cursor->SetActiveIndexName("IX_S");
  EXPECT_EQ(cursor->GetActiveIndex(), 1);
  EXPECT_EQ(Ns(Walk(*cursor)), (std::vector<Int32>{3, 2, 1}));
  EXPECT_EQ(Ns(Walk(*cursor, false)), (std::vector<Int32>{1, 2, 3}));
  // Natural order again.
  cursor->SetActiveIndex(-1);
  EXPECT_EQ(Ns(Walk(*cursor)), (std::vector<Int32>{3, 1, 2}));
}

TEST_F(LocalCursor, SwitchingTheIndexKeepsTheCurrentRow) {
  Fill(1, 5);
  CursorPtr cursor = OpenCursor(Db());
  cursor->SetToSequenceNumber(4);
  ASSERT_EQ(Current(*cursor).n, 4);
  cursor->SetActiveIndexName("IX_S");
  EXPECT_EQ(Current(*cursor).n, 4);
  // Fill's texts sort as N does, so the row after 4 is 5 under IX_S too. The step shows that the
  // cursor has a usable place in the new index, not only the right row.
  cursor->Next();
  EXPECT_EQ(Current(*cursor).n, 5);
}

TEST_F(LocalCursor, SequenceNumbersCountFromEitherEnd) {
  Fill(1, 9);
  CursorPtr cursor = OpenCursor(Db());
  // Of nine rows, 1, 3 and 4 lie nearer the front, 6, 8 and 9 nearer the back, and 5 in the
  // middle, so the numbers cover a count started at either end.
  for (Int32 n : {1, 3, 4, 5, 6, 8, 9}) {
    cursor->SetToSequenceNumber(n);
    EXPECT_EQ(Current(*cursor).n, n) << n;
  }
  // A number past the end lands on the last row and raises nothing.
  cursor->SetToSequenceNumber(50);
  EXPECT_EQ(Current(*cursor).n, 9);
}

TEST_F(LocalCursor, FindRowByKeyExactAndNearest) {
  CursorPtr cursor = OpenCursor(Db());
  for (auto [n, s] : std::vector<std::pair<Int32, const char*>>{{1, "ant"}, {2, "bee"}, {3, "beetle"}, {4, "cat"}})
    ASSERT_TRUE(InsertRow(*cursor, n, s));
  cursor->SetActiveIndexName("IX_S");
  // The key is made after IX_S becomes active, and its first item then takes a text to look for in
  // S.
  auto key = TQLXContainedCursorKeyValues::Create(*cursor);
  struct Case {
    const char* text;
    bool nearest;
    bool found;
    Int32 n;  // 0: no row
  };
  // The order is ant, bee, beetle, cat. Nearest "bat" answers false but stands on bee, the next
  // key. Nearest "beet" answers true on beetle, which begins with it. "dog" lies past the last
  // key, so it answers false and stays on cat.
  for (const Case& c : std::vector<Case>{{"bee", false, true, 2},
                                         {"beetle", false, true, 3},
                                         {"bat", false, false, 0},
                                         {"bat", true, false, 2},
                                         {"bee", true, true, 2},
                                         {"beet", true, true, 3},
                                         {"dog", true, false, 4}}) {
    SCOPED_TRACE(std::string(c.text) + (c.nearest ? " nearest" : " exact"));
    (*key)[0].SetAsString(c.text);
    EXPECT_EQ(cursor->FindRowByKey(*key, c.nearest, false), c.found);
    // An exact miss leaves row number 0, meaning no current row, so it is tested before Current
    // reads anything.
    EXPECT_EQ(cursor->GetRowNumber() == 0 ? 0 : Current(*cursor).n, c.n);
  }
}

TEST_F(LocalCursor, BookmarksReturnToTheirRow) {
  Fill(1, 5);
  CursorPtr cursor = OpenCursor(Db());
  cursor->SetActiveIndexName("IX_S");
  cursor->SetToSequenceNumber(3);
  std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
  cursor->GetCurrentRow(*row, false);
  // The bookmark gets an object of its own, because the one answered by row->Bookmark() belongs to
  // the row. It is taken and used under the same active index, IX_S.
  auto bookmark = TQLXContainedCursorKeyValues::Create<TQLXContainedBookmarkValues>(*cursor);
  bookmark->Assign(row->Bookmark());
  cursor->FirstRow();
  EXPECT_TRUE(cursor->SetToRowBookmark(*bookmark));
  EXPECT_EQ(Current(*cursor).n, 3);

  // Natural order keeps no bookmarks.
  CursorPtr plain = OpenCursor(Db(), false);
  plain->FirstRow();
  EXPECT_FALSE(plain->SetToRowBookmark(*bookmark));
}

TEST_F(LocalCursor, TheClientRowFilterDecidesWhereAStepEnds) {
  Fill(1, 6);
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed);
    CursorPtr cursor = OpenCursor(Db(), indexed);
    std::unique_ptr<TQLXCursorRow> filterRow = cursor->NewRow(true);
    // The filter gets no row as argument: it reads filterRow, into which the cursor puts the
    // candidate row. The buffer must therefore stay alive as long as a filter reads it.
    cursor->SetFilterRow(filterRow.get());
    cursor->SetOnRowFilter(
        [&](bool& accept) { accept = filterRow->Values().Value(kN).GetAsInteger() % 2 == 0; });
    // Row 1 is odd and rejected, so the move ends on 2. The false answer does not mean that no row
    // was found.
    EXPECT_FALSE(cursor->FirstRow());
    EXPECT_EQ(Current(*cursor).n, 2);
    EXPECT_FALSE(cursor->Next());
    EXPECT_EQ(Current(*cursor).n, 4);
    EXPECT_TRUE(cursor->LastRow());
    EXPECT_EQ(Current(*cursor).n, 6);
    // A locate whose row the client filter rejects answers the row moved to.
    std::unique_ptr<TQLXMappedCursorColumns> columns = cursor->ParseColumnList("N");
    std::unique_ptr<TQLXContainedCursorColumnValues> values =
        TQLXContainedCursorColumnValues::Create(*columns);
    (*values)[0].SetAsInteger(3);
    EXPECT_FALSE(cursor->LocateRow(*columns, *values, 0, false));
    EXPECT_EQ(Current(*cursor).n, 4);
    // A walk in one call ends where Next ends, also when the filter rejects
    // the table's last rows (Next then walks back onto the last accepted row).
    cursor->SetOnRowFilter(
        [&](bool& accept) { accept = filterRow->Values().Value(kN).GetAsInteger() % 2 == 1; });
    cursor->FirstRow();
    std::vector<Int32> seen;
    std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
    EXPECT_FALSE(cursor->VisitLiveRows(*row, [&](TQLXCursorRow& read) {
      seen.push_back(read.Values().Value(kN).GetAsInteger());
      // The limit of 10 ends the walk if VisitLiveRows should never finish, so a fault shows as a
      // wrong list and not as a test that hangs.
      return seen.size() < 10;
    }));
    // Row 6 is rejected, so the last step goes back onto 5. It must appear once: visiting it again
    // after that step would give 1, 3, 5, 5.
    EXPECT_EQ(seen, (std::vector<Int32>{1, 3, 5}));
    cursor->SetOnRowFilter([](bool& accept) { accept = false; });
    cursor->FirstRow();
    seen.clear();
    EXPECT_FALSE(cursor->VisitLiveRows(*row, [&](TQLXCursorRow& read) {
      seen.push_back(read.Values().Value(kN).GetAsInteger());
      return seen.size() < 10;
    }));
    EXPECT_EQ(seen, std::vector<Int32>{});
    // filterRow is declared after cursor and so destroyed before it; the filter is taken off while
    // both still exist.
    cursor->SetOnRowFilter(nullptr);
  }
}

// A view manager that never opens: what AddReferencedView keeps.
TEST_F(LocalCursor, ASeventhReferencedViewIsRefused) {
  TQLXSchema& schema = *Db().Catalog().DefaultSchema();
  // The view is owned here and not added to the schema's list. It is declared before the manager
  // built on it, and the manager before the cursor, so they are destroyed in the reverse order.
  std::unique_ptr<TQLXView> view(static_cast<TQLXView*>(schema.Views().NewMember().release()));
  view->SetName("V7");
  TQLXViewManager manager(Db(), *view);
  CursorPtr cursor = OpenCursor(Db());
  // A null manager is not counted: the six added next bring the count to 6, not 7. Adding the same
  // manager again does count each time.
  cursor->AddReferencedView(nullptr);
  for (Int32 i = 0; i < 6; ++i) cursor->AddReferencedView(&manager);
  EXPECT_EQ(cursor->ReferencedViewCount(), 6);
  try {
    cursor->AddReferencedView(&manager);
    FAIL() << "no error";
  } catch (const EQLXException& e) {
    EXPECT_EQ(e.ErrorCode(), 902);
    EXPECT_EQ(e.ErrorMsg(),
              "An error occurred with the view V7 (Views cannot be nested more than 6 levels deep)");
  }
  cursor->CloseReferencedViews();
  EXPECT_EQ(cursor->ReferencedViewCount(), 0);
}

TEST_F(LocalCursor, AnEmptyStreamAndUnkeyedCachedUpdatesAreRefusedAndLogged) {
  CursorPtr cursor = OpenCursor(Db());
  TQLXMemoryStream stream(CHARSET_ANSI);
  // Without its header block a stream is no cursor stream.
  EXPECT_EQ(EngineErrorCode([&] { cursor->LoadFromStream(stream, 0); }), 1003);
  // Only the hidden key: cached updates could not find the rows again.
  DbPeer::AddTable(Db(), "H");
  CursorPtr unkeyed = OpenCursor(Db(), false, "H");
  EXPECT_EQ(EngineErrorCode([&] { unkeyed->StartCachedUpdates(); }), 1307);
  // The refusal reaches the caller as an error and also the session's log, whose last entry
  // carries the same code, 1307.
  EXPECT_EQ(testing::LastLoggedError(*peer.session), std::make_pair(242, 1307));
}

// A Close that fails while the cursor is destroyed is logged, never thrown:
// here the explicit lock cannot be given back because the table's files
// were closed under the cursor.
TEST_F(LocalCursor, ADestructorNeverThrows) {
  Fill(1, 2);
  CursorPtr cursor = OpenCursor(Db(), false);
  cursor->FirstRow();
  std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
  cursor->GetCurrentRow(*row, false);
  cursor->LockRow(*row, 0, 0);
  TableManager(*cursor).Close(true, true, true);
  row.reset();
  // The reset runs the failing close inside the destructor. An exception leaving a destructor that
  // is noexcept, as destructors are by default, would end the whole process.
  EXPECT_NO_THROW(cursor.reset());
  EXPECT_EQ(testing::LastLoggedError(*peer.session), std::make_pair(184, 1006));
}

TEST_F(LocalCursor, ClosingGivesBackTheTableAndItsLocks) {
  Fill(1, 2);
  CursorPtr cursor = OpenCursor(Db(), false);
  TQLXTableManager& manager = TableManager(*cursor);
  // The count is taken with cursor already open. Opening other makes it opens + 1, and closing
  // cursor brings it back to opens with other still holding the table.
  const Int32 opens = manager.OpenCount();
  cursor->FirstRow();
  std::unique_ptr<TQLXCursorRow> row = cursor->NewRow(true);
  cursor->GetCurrentRow(*row, false);
  cursor->LockRow(*row, 0, 0);
  EXPECT_TRUE(manager.IsRowLocked(row->RowNumber(), false));
  CursorPtr other = OpenCursor(Db(), false);
  EXPECT_EQ(manager.OpenCount(), opens + 1);
  row.reset();
  cursor.reset();
  // The row buffer is gone by now, so the number is written out: FirstRow had put the cursor on
  // row 1.
  EXPECT_FALSE(manager.IsRowLocked(1, false));
  EXPECT_EQ(manager.OpenCount(), opens);
}

}  // namespace
}  // namespace qlx::cursor_test
