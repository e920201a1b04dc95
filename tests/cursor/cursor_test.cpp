/*
 * Tests how a cursor moves under a row filter, chooses its active index, maps columns, builds and
 * compares keys, copies and locks rows, and reports errors. The tests run against an in-memory
 * fake whose rows and indexes are added by hand, so positions and row codes are known in advance.
 * Filter tests share one route: a move loads a row into the filter row, the handler judges it, and
 * the cursor either settles there or walks on. Index tests build on each other's state within a
 * test, because the active index decides which columns the bookmark and the key use. Expected
 * failures are caught as engine errors and compared by code.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cursor_test_fake.h"
#include "qlxcursor.h"
#include "qlxcursorrow.h"
#include "qlxrow.h"

namespace qlx {
namespace {

using cursor_test::BytesOf;
using cursor_test::FakeCursor;
using cursor_test::kCodeColumn;
using cursor_test::kNameColumn;
using cursor_test::kRowIdColumn;
using cursor_test::RaisedEngineError;

// A fake cursor with codes 1..n and a row filter that accepts the codes in
// `accepted` and records every code it is shown (0 for an empty row).
struct FilteredCursor {
  FakeCursor cursor{false};
  // Must be declared after cursor, since members are initialised in declaration order and this row
  // is made by that cursor. The cursor is handed only a raw pointer to it, so this struct keeps
  // the row alive.
  std::unique_ptr<TQLXCursorRow> filterRow = cursor.NewRow(false);
  std::vector<Int32> accepted;
  std::vector<Int32> seen;

  explicit FilteredCursor(Int32 rows) {
    // Codes are added in ascending order from 1, so the row with code c sits at position c - 1.
    // StandOn and the deleted slot in the VisitRows test rely on this.
    for (Int32 code = 1; code <= rows; ++code) cursor.AddRow(code, "N" + std::to_string(code));
    cursor.SetFilterRow(filterRow.get());
    // The handler captures this, so the struct has to stay where it was built: a copy or move
    // would leave the handler pointing at the old object.
    cursor.SetOnRowFilter([this](bool& accept) {
      // The handler gets no row argument; it reads the row under test from filterRow, where value
      // 1 is the Code. An empty row has a null Code, recorded as 0, which cannot be mistaken for a
      // stored row because codes start at 1.
      const TQLXValue& code = filterRow->Values()[1];
      const Int32 value = code.IsNull() ? 0 : code.GetAsInteger();
      seen.push_back(value);
      // Writes accept both ways, so an empty accepted list rejects everything, the empty row
      // included.
      accept = std::find(accepted.begin(), accepted.end(), value) != accepted.end();
    });
  }
  // The code of the row the cursor stands on, 0 at either end.
  Int32 Current() {
    // Reads into a fresh row, which leaves filterRow as the handler last saw it.
    std::unique_ptr<TQLXCursorRow> row = cursor.NewRow(false);
    cursor.ReadCurrentRow(*row);
    return row->Values()[1].IsNull() ? 0 : row->Values()[1].GetAsInteger();
  }
  void StandOn(Int32 code) {
    cursor.SetPosition(code - 1);
    // Forgets what the handler was shown before, so seen covers only the moves made from here on.
    seen.clear();
  }
};

TEST(CursorFilter, WithoutAFilterNextAtTheLastRowAnswersTrueAndSetsEOF) {
  FakeCursor cursor(false);
  cursor.AddRow(1, "A");
  cursor.AddRow(2, "B");
  cursor.SetPosition(1);
  EXPECT_TRUE(cursor.Next());
  EXPECT_TRUE(cursor.CachedEOF());
  EXPECT_FALSE(cursor.CachedBOF());
}

TEST(CursorFilter, RejectingEveryRowWalksToTheEndAndBackAndAnswersFalse) {
  FilteredCursor f(3);
  EXPECT_FALSE(f.cursor.FirstRow());
  // Forward over 1..3, the empty row after the end, then back over 3..1.
  EXPECT_EQ(f.seen, (std::vector<Int32>{1, 2, 3, 0, 3, 2, 1}));
  // With nothing acceptable the cursor looks like an empty one: both edges are marked and the
  // position is on no row.
  EXPECT_TRUE(f.cursor.CachedBOF());
  EXPECT_TRUE(f.cursor.CachedEOF());
  EXPECT_EQ(f.cursor.Position(), -1);
}

TEST(CursorFilter, EmptyCursorCallsNoHandlerAndAnswersTrue) {
  FilteredCursor f(0);
  // The accepted list is empty here, so a single handler call would have rejected something; true
  // together with an empty seen shows that the walk was never started.
  EXPECT_TRUE(f.cursor.SkipRejectedRows(SKIP_FORWARD));
  EXPECT_TRUE(f.cursor.FirstRow());
  EXPECT_TRUE(f.seen.empty());
  EXPECT_TRUE(f.cursor.CachedBOF());
  EXPECT_TRUE(f.cursor.CachedEOF());
}

TEST(CursorFilter, MovesSettleOnTheNearestAcceptedRow) {
  struct Case {
    const char* name;
    std::vector<Int32> accepted;
    Int32 start;
    bool forward;  // Next, else Prior
    // True only when the move's own target row was accepted. Once the filter has to carry the
    // cursor further the answer is false, even if an accepted row is found: from 1 with {1, 4}
    // accepted, Next passes 2 and 3, settles on 4 and answers false.
    bool result;
    Int32 current;
    // Example: from 2 with {1, 2} accepted, Next rejects 3, 4 and 5, reaches the end, turns and
    // settles on 2 again. EOF stays true although the cursor stands on a row, so a loop that runs
    // until EOF still finishes.
    bool bof;  // the edge the walk reached stays marked
    bool eof;
  };
  const std::vector<Case> cases = {
      {"next onto an accepted row", {1, 2, 3, 4, 5}, 2, true, true, 3, false, false},
      {"next skips rejected rows forward", {1, 4}, 1, true, false, 4, false, false},
      {"no later row: back to the last accepted", {1, 2}, 2, true, false, 2, false, true},
      {"prior skips rejected rows backward", {1, 5}, 4, false, false, 1, false, false},
      {"no earlier row: forward to the first accepted", {4, 5}, 4, false, false, 4, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilteredCursor f(5);
    f.accepted = c.accepted;
    f.StandOn(c.start);
    EXPECT_EQ(c.forward ? f.cursor.Next() : f.cursor.Prior(), c.result);
    EXPECT_EQ(f.Current(), c.current);
    EXPECT_EQ(f.cursor.CachedBOF(), c.bof);
    EXPECT_EQ(f.cursor.CachedEOF(), c.eof);
  }
}

// The interface's walk, as a cursor without a walk of its own makes it:
// the rows Next reaches from the current one, a slot not live passed over,
// stopping on the row the visitor stops at.
TEST(CursorFilter, VisitRowsMeetsTheRowsNextReachesAndStopsWhereTold) {
  struct Case {
    const char* name;
    std::vector<Int32> accepted;
    Int32 deleted;  // the code whose slot is not live, 0: none
    Int32 stopAt;   // 0: to the end
    std::vector<Int32> visited;
    // VisitRows answers true when the visitor stopped it and false when the rows ran out. EOF is
    // therefore expected to be the opposite.
    bool stopped;
    Int32 current;  // where it stopped
  };
  const std::vector<Case> cases = {
      {"every row to the end", {1, 2, 3, 4, 5}, 0, 0, {2, 3, 4, 5}, false, 0},
      {"rejected rows and a deleted slot left out", {1, 2, 4, 5}, 5, 0, {2, 4}, false, 0},
      {"stops on the row the visitor stops at", {1, 2, 3, 4, 5}, 3, 4, {2, 4}, true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FilteredCursor f(5);
    f.accepted = c.accepted;
    // Row status 1 marks the slot as not live. The filter would accept code 5 in the second case,
    // so only the status keeps it out of the visit.
    if (c.deleted != 0) f.cursor.StoredRow(c.deleted - 1).SetRowStatus(1);
    // The walk includes the row it starts on: standing on 2 with everything accepted, the visitor
    // meets 2, 3, 4 and 5.
    f.StandOn(2);
    std::unique_ptr<TQLXCursorRow> row = f.cursor.NewRow(false);
    std::vector<Int32> visited;
    EXPECT_EQ(f.cursor.VisitRows(*row, [&](TQLXCursorRow& read) {
      visited.push_back(read.Values()[1].GetAsInteger());
      // Returning true asks for the next row and false stops. A stopAt of 0 never equals a code,
      // so that visitor runs to the end.
      return visited.back() != c.stopAt;
    }), c.stopped);
    EXPECT_EQ(visited, c.visited);
    EXPECT_EQ(f.cursor.CachedEOF(), !c.stopped);
    if (c.stopped) {
      EXPECT_EQ(f.Current(), c.current);
    }
  }
}

TEST(CursorFilter, AHandlerThatLeavesAcceptAloneAcceptsTheRow) {
  FakeCursor cursor(false);
  cursor.AddRow(1, "A");
  cursor.AddRow(2, "B");
  std::unique_ptr<TQLXCursorRow> row = cursor.NewRow(false);
  Int32 calls = 0;
  cursor.SetFilterRow(row.get());
  // accept must arrive preset to true: one call is enough to settle on the first row, with no walk
  // past it.
  cursor.SetOnRowFilter([&calls](bool& /*accept*/) { ++calls; });
  EXPECT_TRUE(cursor.FirstRow());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(cursor.Position(), 0);
}

TEST(CursorFilter, HandlerErrorsPassAndLeaveTheCursorWhereTheyStruckIt) {
  FilteredCursor f(3);
  // Replaces the recording handler but keeps the same filter row. Code 1 is rejected and code 2
  // throws, so the exception leaves FirstRow with the cursor at position 1, the row that was being
  // judged.
  f.cursor.SetOnRowFilter([&f](bool& accept) {
    accept = false;
    if (f.filterRow->Values()[1].GetAsInteger() == 2) throw EQLXException(777, "stop");
  });
  EXPECT_EQ(RaisedEngineError([&] { f.cursor.FirstRow(); }).ErrorCode(), 777);
  EXPECT_EQ(f.cursor.Position(), 1);
}

// ---------------------------------------------------------------------------
// Active index

struct IndexedCursor {
  FakeCursor cursor{false};
  explicit IndexedCursor(bool withPrimaryKey = true, bool withPlain = true) {
    // The text index comes first on purpose, so that a choice which merely took the first index
    // would be caught. With both flags on, the positions are Words 0, ByName 1, ByNameCode 2 and
    // PK 3; leaving one out shifts those after it.
    cursor.AddIndex("Words", INDEX_TYPE_TEXT, {kNameColumn});
    if (withPlain) cursor.AddIndex("ByName", INDEX_TYPE_INDEX, {kNameColumn});
    cursor.AddIndex("ByNameCode", INDEX_TYPE_UNIQUE, {kNameColumn, kCodeColumn});
    if (withPrimaryKey) cursor.AddIndex("PK", INDEX_TYPE_PRIMARY_KEY, {kCodeColumn});
  }
  std::string Active() const { return cursor.ActiveIndexName(); }
};

TEST(CursorActiveIndex, ByNameFillsBookmarkColumnsAndRowIdFlag) {
  IndexedCursor c;
  std::unique_ptr<TQLXCursorRow> filterRow = c.cursor.NewRow(false);
  c.cursor.SetFilterRow(filterRow.get());
  EXPECT_EQ(filterRow->Bookmark().Count(), 0);

  // The lookup ignores letter case and the trailing blank, while the active name is reported in
  // its stored spelling.
  c.cursor.SetActiveIndexName("bynamecode ");
  EXPECT_EQ(c.Active(), "ByNameCode");
  EXPECT_EQ(c.cursor.GetActiveIndex(), 2);
  // The unique index needs the row id in its bookmark; the primary key, chosen further down, does
  // not.
  EXPECT_TRUE(c.cursor.BookmarkHasRowId());
  TQLXBookmarkColumns& bookmark = c.cursor.BookmarkColumns();
  ASSERT_EQ(bookmark.Count(), 2);
  EXPECT_EQ(bookmark.GetItem(0)->GetColumn()->ID(), kNameColumn);
  EXPECT_EQ(bookmark.GetItem(1)->GetColumn()->ID(), kCodeColumn);
  // The filter row's bookmark is recomposed over its own values.
  ASSERT_EQ(filterRow->Bookmark().Count(), 2);
  // Compares the value objects themselves, not their contents: the bookmark follows index order,
  // Name (value 2) and then Code (value 1), and shares the row's values.
  EXPECT_EQ(filterRow->Bookmark().Item(0), filterRow->Values().Item(2));
  EXPECT_EQ(filterRow->Bookmark().Item(1), filterRow->Values().Item(1));

  c.cursor.SetActiveIndexName("PK");
  EXPECT_FALSE(c.cursor.BookmarkHasRowId());
  ASSERT_EQ(filterRow->Bookmark().Count(), 1);
}

TEST(CursorActiveIndex, EmptyNamePicksPrimaryKeyElseFirstPlainIndexNeverTextIndex) {
  struct Case {
    const char* name;
    bool primaryKey;
    bool plain;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"primary key first", true, true, "PK"},
      {"then the first plain index", false, true, "ByName"},
      {"neither: unchanged", false, false, "ByNameCode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IndexedCursor ic(c.primaryKey, c.plain);
    // An index has to be active first. On a fresh cursor the active name is already empty, so
    // setting an empty name would count as no change and choose nothing.
    ic.cursor.SetActiveIndexName("ByNameCode");
    ic.cursor.SetActiveIndexName("");
    EXPECT_EQ(ic.Active(), c.expected);
  }
}

TEST(CursorActiveIndex, SameNameOrPositionOutsideTheListChangesNothing) {
  IndexedCursor c;
  // A fresh cursor's empty name equals an empty name: nothing is chosen.
  c.cursor.SetActiveIndexName("");
  EXPECT_EQ(c.cursor.GetActiveIndex(), -1);
  c.cursor.SetActiveIndexName("ByName");
  // Tries one position below the list, one just past its end, and the active one. Note that -1
  // does not clear the active index.
  for (Int32 position : {-1, c.cursor.Indexes().Count(), 1}) {
    c.cursor.SetActiveIndex(position);
    EXPECT_EQ(c.Active(), "ByName");
    EXPECT_EQ(c.cursor.GetActiveIndex(), 1);
  }
  // An unknown name raises 401 before anything changes, so the earlier index stays active.
  EXPECT_EQ(RaisedEngineError([&] { c.cursor.SetActiveIndexName("Nope"); }).ErrorCode(), 401);
  EXPECT_EQ(c.Active(), "ByName");
}

TEST(CursorActiveIndex, FindIndexForColumnsMatchesIdsAndCaseOfCharColumns) {
  FakeCursor cursor(false);
  cursor.AddIndex("Words", INDEX_TYPE_TEXT, {kNameColumn});
  cursor.AddIndex("ByName", INDEX_TYPE_INDEX, {kNameColumn, kCodeColumn});
  // A negative column id adds the column as case-insensitive.
  cursor.AddIndex("ByNameCI", INDEX_TYPE_INDEX, {-kNameColumn});
  cursor.AddIndex("ByCode", INDEX_TYPE_INDEX, {kCodeColumn});
  auto found = [&](const std::string& columns, bool ci) {
    // The parsed list is a temporary that lives until the end of this full expression, so it must
    // not be referred to after the call.
    TQLXIndex* index = cursor.FindIndexForColumns(*cursor.ParseColumnList(columns), ci);
    return index ? index->GetName() : std::string("none");
  };
  // The wanted columns need only be the leading ones of an index, and the first match wins: Name
  // alone finds ByName, which goes on with Code. Words covers Name too and comes earlier, but text
  // indexes are passed over.
  EXPECT_EQ(found("Name", false), "ByName");
  EXPECT_EQ(found("Name", true), "ByNameCI");
  EXPECT_EQ(found("Name;Code", false), "ByName");
  // ByName has both columns but its Name is case-sensitive, and ByNameCI has the right case but
  // lacks Code.
  EXPECT_EQ(found("Name;Code", true), "none");
  // A non-Char column ignores the case option.
  EXPECT_EQ(found("Code", true), "ByCode");
  EXPECT_EQ(found("Code;Name", false), "none");
  // An empty list is a prefix of any index, so the first one that is not a text index is returned.
  EXPECT_EQ(found("", true), "ByName");
}

// ---------------------------------------------------------------------------
// Columns

TEST(CursorColumns, BuiltFromTheVisibleColumns) {
  FakeCursor cursor;
  TQLXColumns& columns = cursor.Columns();
  columns.GetItem(2)->SetDescription("Item name");
  columns.GetItem(2)->SetReadOnly(true);
  // The cursor columns already exist at this point; they are emptied and built again so that they
  // pick up the description and read-only flag just set.
  cursor.CursorColumns().Clear();
  cursor.BuildCursorColumns();
  TQLXCursorColumns& visible = cursor.CursorColumns();
  ASSERT_EQ(visible.Count(), columns.Count() - 1);  // not the hidden row id
  for (Int32 i = 0; i < visible.Count(); ++i) {
    TQLXCursorColumn* column = visible.GetItem(i);
    EXPECT_EQ(column->IndexInOwner(), i);
    // The hidden row id is column 0, so visible column i stands for column i + 1; Name is column 2
    // but visible column 1.
    EXPECT_EQ(column->GetColumn(), columns.GetItem(i + 1));
    EXPECT_EQ(column->Name(), columns.GetItem(i + 1)->Name());
  }
  EXPECT_EQ(visible.GetItem(1)->Description(), "Item name");
  EXPECT_TRUE(visible.GetItem(1)->ReadOnly());
  EXPECT_FALSE(visible.GetItem(0)->ReadOnly());
}

TEST(CursorColumns, ParseColumnList) {
  FakeCursor cursor;
  auto names = [&](const std::string& text) {
    std::vector<std::string> out;
    std::unique_ptr<TQLXMappedCursorColumns> list = cursor.ParseColumnList(text);
    for (Int32 i = 0; i < list->Count(); ++i) out.push_back(list->GetItem(i)->Name());
    return out;
  };
  // Blanks around a name and its letter case are ignored, and one trailing semicolon is allowed.
  // An empty entry in the middle, an unknown name and the hidden row id are errors.
  EXPECT_EQ(names("Name; Code"), (std::vector<std::string>{"Name", "Code"}));
  EXPECT_EQ(names("code;"), (std::vector<std::string>{"Code"}));
  EXPECT_EQ(names(""), std::vector<std::string>{});
  for (const char* bad : {"Name;;Code", "Name;Nope", "RowId"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(RaisedEngineError([&] { cursor.ParseColumnList(bad); }).ErrorCode(), 401);
  }
  // The members stay owned by the cursor's list.
  std::unique_ptr<TQLXMappedCursorColumns> list = cursor.ParseColumnList("Photo;Code");
  EXPECT_EQ(list->GetItem(0), cursor.CursorColumns().GetItem(2));
  EXPECT_EQ(list->GetItem(0)->Owner(), &cursor.CursorColumns());
  // The index is the column's place in the cursor's own list, where Photo is 2, not its place 0 in
  // the parsed list.
  EXPECT_EQ(list->GetItem(0)->IndexInOwner(), 2);
}

TEST(CursorColumns, IndexColumnsInIndexOrder) {
  FakeCursor cursor;
  cursor.AddIndex("ByNameCode", INDEX_TYPE_UNIQUE, {kNameColumn, kCodeColumn});
  cursor.AddIndex("ByRowId", INDEX_TYPE_INDEX, {kRowIdColumn});
  EXPECT_EQ(cursor.GetActiveIndexColumns()->Count(), 0);
  std::unique_ptr<TQLXMappedCursorColumns> list = cursor.GetIndexColumns(0);
  ASSERT_EQ(list->Count(), 2);
  EXPECT_EQ(list->GetItem(0)->Name(), "Name");
  EXPECT_EQ(list->GetItem(1)->Name(), "Code");
  cursor.SetActiveIndex(0);
  EXPECT_EQ(cursor.GetActiveIndexColumns()->Count(), 2);
  // The hidden row id has no cursor column.
  EXPECT_EQ(RaisedEngineError([&] { cursor.GetIndexColumns(1); }).ErrorCode(), 401);
}

// ---------------------------------------------------------------------------
// Rows, keys and locks

TEST(CursorRows, BuildKeyFromRowTakesTheRowsOwnValues) {
  FakeCursor cursor;
  cursor.AddIndex("Three", INDEX_TYPE_INDEX, {kNameColumn, cursor_test::kNoteColumn, kCodeColumn});
  std::unique_ptr<TQLXCursorRow> row = cursor.NewRow(false);
  cursor.BuildKeyFromRow(*row, -1);
  EXPECT_EQ(row->Key().Count(), 0);  // no active index
  cursor.SetActiveIndex(0);
  // Pairs a column count with the value positions expected in the key. The index order is Name
  // (2), Note (4), Code (1); -1 and a count beyond the three columns both take the whole index,
  // and 0 empties the key left by the case before.
  const std::vector<std::pair<Int32, std::vector<Int32>>> cases = {
      {2, {2, 4}}, {-1, {2, 4, 1}}, {5, {2, 4, 1}}, {0, {}}};
  for (const auto& [count, positions] : cases) {
    SCOPED_TRACE(count);
    cursor.BuildKeyFromRow(*row, count);
    ASSERT_EQ(row->Key().Count(), static_cast<Int32>(positions.size()));
    for (size_t i = 0; i < positions.size(); ++i)
      EXPECT_EQ(row->Key().Item(static_cast<Int32>(i)), row->Values().Item(positions[i]));
  }
}

TEST(CursorRows, CurrentRowMatchesAndPartialKeyLength) {
  FakeCursor cursor;
  cursor.AddRow(5, "Bolt");
  cursor.AddIndex("ByName", INDEX_TYPE_INDEX, {kNameColumn, kCodeColumn});
  std::unique_ptr<TQLXMappedCursorColumns> columns = cursor.ParseColumnList("Name;Code");
  std::unique_ptr<TQLXContainedCursorColumnValues> key =
      TQLXContainedCursorColumnValues::Create(*columns);
  key->Item(0)->SetAsString("bolt");
  key->Item(1)->SetAsInteger(5);

  cursor.SetPosition(0);
  cursor.UpdateBOFEOF();
  // The stored name is "Bolt" and the key holds "bolt", so only the case-insensitive comparison
  // matches.
  EXPECT_FALSE(cursor.CurrentRowMatches(*columns, *key, 0, false));
  EXPECT_TRUE(cursor.CurrentRowMatches(*columns, *key, 0, true));
  // A single differing column is enough to fail the match: the row's Code is 5.
  key->Item(1)->SetAsInteger(6);
  EXPECT_FALSE(cursor.CurrentRowMatches(*columns, *key, 0, true));
  // On the only row both edges are reached: the row still answers.
  key->Item(1)->SetAsInteger(5);
  cursor.SetCachedBOF(true);
  cursor.SetCachedEOF(true);
  EXPECT_TRUE(cursor.CurrentRowMatches(*columns, *key, 0, true));
  // The key still equals the row's values, but the cursor no longer stands on a row.
  cursor.SetPosition(-1);
  EXPECT_FALSE(cursor.CurrentRowMatches(*columns, *key, 0, true));

  // The partial length is that of the last key value when its index column
  // is a Char column.
  EXPECT_EQ(cursor.LastKeyStringLength(*key), 0);  // no active index
  cursor.SetActiveIndex(0);
  EXPECT_EQ(cursor.LastKeyStringLength(*key), 0);  // Code is not Char
  // Removing Code makes Name the last key value. It is a Char column, so the length of "Bo", 2, is
  // returned.
  key->Delete(1);
  key->Item(0)->SetAsString("Bo");
  EXPECT_EQ(cursor.LastKeyStringLength(*key), 2);
}

TEST(CursorRows, CopyCurrentRowAsNewCarriesDataButNotBlobReferences) {
  FakeCursor cursor;
  cursor.AddRow(9, "Nut", BytesOf("photo"));
  const Int32 storedBlock = cursor.StoredRow(0).Values().Value(3).GetBlobBlock();
  ASSERT_GT(storedBlock, 0);
  cursor.SetPosition(0);
  std::unique_ptr<TQLXCursorRow> row = cursor.NewRow(false);
  cursor.CopyCurrentRowAsNew(*row);

  // The copy gets no identity from its source: row number, update count and the row id value all
  // start at 0.
  EXPECT_EQ(row->RowNumber(), 0);
  EXPECT_EQ(row->UpdateCount(), 0);
  EXPECT_EQ(row->RowVersion(), 7);
  TQLXCursorRowValues& values = row->Values();
  EXPECT_EQ(values[0].GetAsInteger(), 0);
  EXPECT_EQ(values[1].GetAsInteger(), 9);
  // Marking each value as modified makes the copy count as entirely new data.
  for (Int32 i = 0; i < values.Count(); ++i) EXPECT_TRUE(values.Value(i).Modified()) << i;
  // The BLOB data came along, but the stored BLOB stays the current row's:
  // saving the new row writes a BLOB of its own.
  EXPECT_EQ(values.Value(3).GetBlobBlock(), 0);
  EXPECT_EQ(values[3].GetAsBytes(), BytesOf("photo"));
  // Saving is the step that gives the copy a block of its own; until then its block number is 0.
  values.SaveBlobs(nullptr);
  EXPECT_NE(values.Value(3).GetBlobBlock(), storedBlock);
  EXPECT_EQ(cursor.Blobs().at(values.Value(3).GetBlobBlock()), BytesOf("photo"));
  EXPECT_EQ(cursor.StoredRow(0).Values().Value(3).GetBlobBlock(), storedBlock);
}

TEST(CursorRows, LocksKeepTheFirstLockObject) {
  FakeCursor cursor(false);
  cursor.AddRow(1, "A");
  cursor.AddRow(2, "B");
  std::unique_ptr<TQLXCursorRow> row = cursor.NewRow(false);
  cursor.SetPosition(1);
  // Passing true locks the row as it is read. The lock is filed under the row number, 2 for the
  // row at position 1.
  cursor.GetCurrentRow(*row, true);
  TQLXRowLock* first = nullptr;
  ASSERT_TRUE(cursor.RowLocks().FindLock(2, first));
  EXPECT_EQ(first->Owner, &cursor);
  cursor.LockRow(*row, 0, 0);
  TQLXRowLock* again = nullptr;
  cursor.RowLocks().FindLock(2, again);
  EXPECT_EQ(again, first);
  EXPECT_TRUE(cursor.IsCurrentRowLocked());
  cursor.SetPosition(0);
  EXPECT_FALSE(cursor.IsCurrentRowLocked());
  // Unlocking goes by the row passed in, not by the cursor, which now stands on the other row. One
  // unlock is enough although the row was locked twice, so locks are not counted.
  cursor.UnlockRow(*row);
  EXPECT_FALSE(cursor.RowLocks().IsLocked(2));
  cursor.LockRow(*row, 0, 0);
  cursor.UnlockAllRows();
  EXPECT_FALSE(cursor.RowLocks().IsLocked(2));
}

TEST(CursorErrors, ReadOnlyAndFilterErrors) {
  FakeCursor readOnly(false, CHARSET_ANSI, true);
  const EQLXException e = RaisedEngineError([&] { readOnly.CheckWritable(); });
  EXPECT_EQ(e.ErrorCode(), 1000);
  EXPECT_EQ(e.ErrorMsg(),
            "An error occurred with the cursor Stock (An attempt was made to update a read-only "
            "cursor)");
  FakeCursor writable(false);
  // Has no expectation around it: an exception thrown here would fail the test by itself.
  writable.CheckWritable();
  const EQLXException f = RaisedEngineError([&] { writable.RaiseFilterError("bad"); });
  EXPECT_EQ(f.ErrorCode(), 1001);
  EXPECT_EQ(f.ErrorMsg(), "A filter error occurred (bad)");
}

TEST(CursorErrors, CreationState) {
  FakeCursor cursor(false, CHARSET_UNICODE);
  EXPECT_EQ(cursor.Name(), "Stock");
  EXPECT_EQ(cursor.CharacterSet(), CHARSET_UNICODE);
  // The character set given to the cursor has to reach its column and index lists as well.
  EXPECT_EQ(cursor.Columns().GetCharacterSet(), CHARSET_UNICODE);
  EXPECT_EQ(cursor.Indexes().GetCharacterSet(), CHARSET_UNICODE);
  EXPECT_EQ(cursor.FetchCount(), 1);
  EXPECT_EQ(cursor.ActiveIndexName(), "");
  EXPECT_FALSE(cursor.ReadOnly());
  EXPECT_FALSE(cursor.Exclusive());
}

}  // namespace
}  // namespace qlx
