// Filters: conditions turned into bitmaps of row numbers through index walks
// and row scans.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "filter_fixture.h"
#include "qlxexpr.h"
#include "qlxexprtree.h"
#include "qlxfilternav.h"

namespace qlx::filter_test {
namespace {

// Replaces every "X" of pattern by column.
std::string With(const std::string& pattern, const std::string& column) {
  std::string text;
  for (char c : pattern) text += c == 'X' ? column : std::string(1, c);
  return text;
}

class FilterTest : public FilterFixture {
 protected:
  // Rows with repeating values, NULLs in every column now and then, and a
  // deleted row among them.
  void InsertMixedRows(Int32 count) {
    std::vector<StockRow> rows;
    static const char* const prefixes[] = {"abc", "abd", "ab_", "xyz", "ABC"};
    for (Int32 i = 1; i <= count; ++i) {
      StockRow row;
      if (i % 11 != 0) row.qty = i % 37;
      if (i % 13 != 0) row.code = std::string(prefixes[i % 5]) + std::to_string(i % 17);
      if (i % 3 != 2) row.flag = i % 3 == 0;
      rows.push_back(row);
    }
    Insert(rows);
    DeleteRow(numbers[4]);
    deleted = numbers[4];
  }
  std::set<Int32> Live(std::set<Int32> rows) const {
    rows.erase(deleted);
    return rows;
  }
  Int32 deleted = 0;
};

// The same condition through an ascending index, a descending index, a row
// scan of an unindexed twin column and the evaluator over an expression of
// it selects the same rows, under both NULL behaviours; the index walks read
// no row.
TEST_F(FilterTest, IndexWalksSelectWhatTheRowScanSelects) {
  InsertMixedRows(300);
  const std::vector<std::string> numeric = {
      "X = 5", "X <> 5", "X > 30", "X >= 30", "X < 3", "X <= 3", "X BETWEEN 10 AND 20",
      "X NOT BETWEEN 10 AND 20", "X BETWEEN 20 AND 10", "X IN (1, 5, 36, 99)",
      "X IN (1, CAST(NULL AS INTEGER))", "X NOT IN (1, 2, 3)", "X IS NULL", "X IS NOT NULL", "X = CAST(NULL AS INTEGER)",
      "X <> CAST(NULL AS INTEGER)", "X BETWEEN CAST(NULL AS INTEGER) AND 5", "X >= -1", "X < 100", "X = 1000"};
  const std::vector<std::string> text = {
      "X = 'abc7'", "X LIKE 'abc%'", "X LIKE 'ab%'", "X LIKE '%7'", "X NOT LIKE 'abc%'",
      "X LIKE 'ab_1%'", "X > 'abd'", "X <= 'abd3'", "X LIKE '%'", "X NOT LIKE '%1'",
      "X LIKE 'zzz%'", "X IN ('xyz1', 'abc2')"};
  for (bool standard : {true, false}) {
    for (const std::string& pattern : numeric) {
      const std::set<Int32> scanned = Rows(With(pattern, "Note"), standard);
      // A plain integer column is tested without the evaluator; an
      // expression on it goes through the evaluator (without the standard
      // behaviour NULL + 0 is 0, no longer NULL).
      if (standard) {
        EXPECT_EQ(Rows(With(pattern, "(Note + 0)")), scanned) << pattern;
      }
      for (const char* column : {"Qty", "Rank"}) {
        std::unique_ptr<TQLXExprFilter> filter = Evaluate(With(pattern, column), standard);
        EXPECT_EQ(Members(filter->Bitmap()), scanned) << With(pattern, column) << " " << standard;
        EXPECT_EQ(filter->RowsRead(), 0u) << With(pattern, column);
      }
    }
    for (const std::string& pattern : text) {
      std::unique_ptr<TQLXExprFilter> filter = Evaluate(With(pattern, "Code"), standard);
      EXPECT_EQ(Members(filter->Bitmap()), Rows(With(pattern, "Label"), standard))
          << With(pattern, "Code") << " " << standard;
      EXPECT_EQ(filter->RowsRead(), 0u) << With(pattern, "Code");
    }
  }
}

// An integer, Boolean or text column tested on its own is read from the
// cached row's bytes: the scan copies only the rows it leaves to the
// evaluator (a NULL cell), at n rows as at 4n; a condition on an expression
// copies every live row.
TEST_F(FilterTest, ARowScanOfAPlainColumnCopiesOnlyTheRowsItCannotDecide) {
  const auto nullNotes = [&] {
    return Live(Where([](const StockRow& r) { return !r.qty; })).size();
  };
  const auto nullLabels = [&] {
    return Live(Where([](const StockRow& r) { return !r.code; })).size();
  };
  for (Int32 added : {100, 300}) {
    InsertMixedRows(added);
    const std::size_t live = Live(Where([](const StockRow&) { return true; })).size();
    for (const char* text : {"Note BETWEEN 10 AND 20", "Note NOT BETWEEN 10 AND 20", "Note < 7"}) {
      std::unique_ptr<TQLXExprFilter> filter = Evaluate(text);
      EXPECT_EQ(filter->RowsetNavigator().RowsCopied(), nullNotes()) << text << " " << live;
      EXPECT_EQ(filter->RowEvaluations(), live) << text;
    }
    for (const char* text : {"Label LIKE '%7'", "Label NOT LIKE 'ab_1%'"}) {
      std::unique_ptr<TQLXExprFilter> filter = Evaluate(text);
      EXPECT_EQ(filter->RowsetNavigator().RowsCopied(), nullLabels()) << text << " " << live;
    }
    EXPECT_EQ(Evaluate("Flag")->RowsetNavigator().RowsCopied(), 0u);
    EXPECT_EQ(Evaluate("(Note + 0) BETWEEN 10 AND 20")->RowsetNavigator().RowsCopied(), live);
  }
}

// A visit of the live rows whose skip passes a row over on its cached
// block neither copies that row nor visits it; without a skip every live
// row is copied and visited.
TEST_F(FilterTest, AVisitCopiesNoRowItsSkipPassesOver) {
  InsertMixedRows(200);
  const std::set<Int32> live = Live(Where([](const StockRow&) { return true; }));
  std::unique_ptr<TQLXExprFilter> filter = Evaluate("(Note + 0) < 7");
  TQLXFilterRowsetNavigator& navigator = filter->RowsetNavigator();
  const Int32 size = manager->GetLastRowNumber();
  for (const bool skipping : {false, true}) {
    SCOPED_TRACE(skipping);
    std::set<Int32> visited;
    std::size_t seen = 0;
    const UInt64 copied = navigator.RowsCopied();
    navigator.VisitLiveRows(
        size, [] {}, [&](Int32 number, TQLXRowValues&) { visited.insert(number); },
        skipping ? std::function<bool(std::span<const UInt8>)>(
                       [&](std::span<const UInt8>) { return ++seen % 2 == 0; })
                 : nullptr);
    const std::size_t expected = skipping ? live.size() - seen / 2 : live.size();
    EXPECT_EQ(visited.size(), expected);
    EXPECT_EQ(navigator.RowsCopied() - copied, expected);
    if (skipping) {
      EXPECT_EQ(seen, live.size());
    } else {
      EXPECT_EQ(visited, live);
    }
  }
}

TEST_F(FilterTest, NullsFollowTheSessionsNullBehaviour) {
  InsertMixedRows(60);
  const auto isNull = [](const StockRow& r) { return !r.qty; };
  const auto notFive = [](const StockRow& r) { return r.qty && *r.qty != 5; };
  for (const char* column : {"Qty", "Note"}) {
    const std::string c = column;
    const std::string null = " = CAST(NULL AS INTEGER)";
    EXPECT_TRUE(Rows(c + null).empty()) << c;
    EXPECT_EQ(Rows(c + " <> 5"), Live(Where(notFive))) << c;
    EXPECT_EQ(Rows(c + null, false), Live(Where(isNull))) << c;
    // NULL is the lowest value without the standard behaviour.
    EXPECT_EQ(Rows(c + " < 1", false),
              Live(Where([](const StockRow& r) { return !r.qty || *r.qty < 1; })))
        << c;
  }
}

TEST_F(FilterTest, ConstantConditionsReadNoRow) {
  InsertMixedRows(40);
  std::unique_ptr<TQLXExprFilter> none = Evaluate("1 = 0");
  EXPECT_TRUE(Members(none->Bitmap()).empty());
  EXPECT_EQ(none->RowsRead(), 0u);
  EXPECT_EQ(none->KeysVisited(), 0u);
  // Every live row, from the keys of an index.
  std::unique_ptr<TQLXExprFilter> all = Evaluate("1 = 1");
  EXPECT_EQ(Members(all->Bitmap()), Live(Where([](const StockRow&) { return true; })));
  EXPECT_EQ(all->RowsRead(), 0u);
  EXPECT_GT(all->KeysVisited(), 0u);
}

TEST_F(FilterTest, AnAndTestsTheRowScanOnlyOverTheIndexedSidesRows) {
  InsertMixedRows(400);
  const auto expected = Live(Where([](const StockRow& r) {
    return r.qty && *r.qty >= 33 && r.flag && *r.flag;
  }));
  const std::set<Int32> indexed = Rows("Qty >= 33");
  for (const char* text : {"Qty >= 33 AND Flag = TRUE", "Flag = TRUE AND Qty >= 33"}) {
    std::unique_ptr<TQLXExprFilter> filter = Evaluate(text);
    EXPECT_EQ(Members(filter->Bitmap()), expected) << text;
    EXPECT_EQ(filter->RowEvaluations(), indexed.size()) << text;
  }
}

TEST_F(FilterTest, APrefixLikeOnABinaryCollationWalksOnlyItsKeys) {
  InsertMixedRows(300);
  std::unique_ptr<TQLXExprFilter> prefix = Evaluate("Code LIKE 'abc%'");
  const std::set<Int32> rows = Members(prefix->Bitmap());
  EXPECT_EQ(rows, Live(Where([](const StockRow& r) {
              return r.code && r.code->compare(0, 3, "abc") == 0;
            })));
  EXPECT_EQ(prefix->RowsRead(), 0u);
  // The walk stops after the prefix's keys (17 values, a key visited again
  // when its rows span two pages); a pattern with a leading wildcard visits
  // every key (85 values and NULL).
  std::unique_ptr<TQLXExprFilter> suffix = Evaluate("Code LIKE '%abc'");
  EXPECT_LE(prefix->KeysVisited(), 20u);
  EXPECT_GE(suffix->KeysVisited(), 86u);
}

TEST_F(FilterTest, TheMinimumOrMaximumSelectsTheRowsOfItsKey) {
  Insert({{7, "a", true}, {std::nullopt, "b", true}, {3, "c", true}, {9, "d", false},
          {3, "e", false}, {9, "f", true}, {std::nullopt, "g", false}});
  FilterTestCursor& cursor = Cursor();
  for (bool descending : {false, true}) {
    for (TQLXOperationId op : {fnMin, fnMax}) {
      // MIN(column) as a query's condition tree.
      auto call = std::make_unique<TQLXExprToken>(nkFunction, op);
      auto column = std::make_unique<TQLXExprToken>(nkColumn, opNone);
      column->Name = descending ? "Rank" : "Qty";
      column->Number = descending ? kRank : kQty;
      column->SetDataType(DT_INTEGER);
      call->AddItem(std::move(column));
      TQLXQueryFilter* filter = cursor.Levels().CreateQueryFilter(cursor.FilterContext(), *call,
                                                                  nullptr, {.Sorted = true});
      cursor.Levels().ActivateQueryFilter(filter->Handle());
      const Int32 wanted = op == fnMin ? 3 : 9;
      EXPECT_EQ(Members(cursor.Levels().Bitmap()),
                Where([&](const StockRow& r) { return r.qty == wanted; }))
          << descending << " " << op;
      EXPECT_EQ(filter->RowsRead(), 0u);
      cursor.Levels().DropQueryFilter(filter->Handle());
    }
  }
}

// A Boolean column on its own is a condition of its own: every form selects
// exactly the rows where it is TRUE, built from nothing and restricting the
// rows of a filter before it.
TEST_F(FilterTest, ABooleanColumnAloneSelectsTheRowsWhereItIsTrue) {
  InsertMixedRows(120);
  const auto isTrue = [](const std::optional<bool>& flag) { return flag && *flag; };
  const auto isFalse = [](const std::optional<bool>& flag) { return flag && !*flag; };
  struct Case {
    const char* text;
    std::function<bool(const StockRow&)> holds;
  };
  const std::vector<Case> cases = {
      {"Flag", [&](const StockRow& r) { return isTrue(r.flag); }},
      {"NOT Flag", [&](const StockRow& r) { return isFalse(r.flag); }},
      {"Flag AND Qty > 3", [&](const StockRow& r) { return isTrue(r.flag) && r.qty > 3; }},
      {"Flag OR Qty > 3",
       [&](const StockRow& r) { return isTrue(r.flag) || (r.qty && *r.qty > 3); }},
      {"Flag AND Note > 3", [&](const StockRow& r) { return isTrue(r.flag) && r.qty > 3; }},
  };
  FilterTestCursor& cursor = Cursor();
  TQLXFilterLevels& levels = cursor.Levels();
  const Int32 first = levels.CreateFilter("Qty >= 20", false, true, false);
  for (const Case& c : cases) {
    EXPECT_EQ(Rows(c.text), Live(Where(c.holds))) << c.text;
    // Restrict mode: the rows the index filter let through are tested.
    levels.ActivateFilter(first);
    const Int32 second = levels.CreateFilter(c.text, false, true, false);
    levels.ActivateFilter(second);
    EXPECT_EQ(Members(levels.Bitmap()),
              Live(Where([&](const StockRow& r) { return r.qty >= 20 && c.holds(r); })))
        << c.text;
    levels.DropFilter(second);
    levels.DeactivateFilter(first);
  }
}

TEST_F(FilterTest, ADeletedRowLeavesARestrictPass) {
  InsertMixedRows(30);
  FilterTestCursor& cursor = Cursor();
  TQLXFilterLevels& levels = cursor.Levels();
  const Int32 handle = levels.CreateFilter("Note >= 0", false, true, false);
  levels.ActivateFilter(handle);
  const std::set<Int32> before = Members(levels.Bitmap());
  ASSERT_TRUE(before.count(numbers[7]));
  DeleteRow(numbers[7]);
  levels.ApplyFilters();
  std::set<Int32> expected = before;
  expected.erase(numbers[7]);
  EXPECT_EQ(Members(levels.Bitmap()), expected);
}

TEST_F(FilterTest, EstimatesFollowTheKeysAConditionSelects) {
  std::vector<StockRow> rows;
  for (Int32 i = 0; i < 2000; ++i) rows.push_back({i % 100, "k" + std::to_string(i), true});
  Insert(rows);
  struct Case {
    const char* text;
    Int32 keys;
  };
  for (const Case& c : {Case{"Qty = 5", 20}, Case{"Qty < 10", 200}, Case{"Qty >= 90", 200},
                        Case{"Rank >= 90", 200}, Case{"Rank < 10", 200},
                        Case{"Qty BETWEEN 10 AND 19", 200}, Case{"Rank BETWEEN 10 AND 19", 200},
                        Case{"Qty <> 5", 1980}, Case{"Qty IN (1, 2)", 40}}) {
    std::unique_ptr<TQLXExprFilter> filter = Evaluate(c.text);
    const TQLXExprToken& root = *filter->Expression().Root();
    EXPECT_EQ(root.OptimizeLevel, FILTER_LEVEL_INDEX) << c.text;
    // Estimates descend the tree once per bound and scale by the pages'
    // average fill instead of counting: near (within a tenth of the table),
    // not exact.
    EXPECT_NEAR(root.RowCount, c.keys, 200) << c.text;
    EXPECT_GT(root.Cost, 0) << c.text;
  }
  // No index: a row scan of the table, with the column as a hint.
  std::unique_ptr<TQLXExprFilter> scan = Evaluate("Note = 5");
  EXPECT_EQ(scan->Expression().Root()->OptimizeLevel, FILTER_LEVEL_ROW_SCAN);
  EXPECT_EQ(scan->Expression().Root()->RowCount, 2000);
  EXPECT_FALSE(scan->Expression().Root()->HintColumns.empty());
}

// A text index answers the word searches: all words, any word, the negated
// forms (every live row but those holding the words) and a trailing
// wildcard.
TEST_F(FilterTest, TextSearchesWalkTheTextIndex) {
  DbPeer::AddTable(db(), "Doc", [](TQLXBaseTable& table) {
    table_test::TableTree::AddColumn(table, {"Body", DT_CHAR, ST_NONE, 60});
    table_test::TableTree::AddIndex(table, "TX", {"Body"}, INDEX_TYPE_TEXT);
  });
  TQLXTableManager& docs = DbPeer::OpenManager(db(), "Doc");
  const std::vector<std::string> bodies = {"red green blue", "green yellow", "blue sky",
                                           "reddish brown", "red"};
  std::vector<Int32> rows;
  for (const std::string& body : bodies) {
    std::unique_ptr<TQLXRowsetRow> buffer = docs.NewRowBuffer();
    auto values = TQLXRowValues::Create<TQLXRowsetRowValues>(
        docs.GetRowsFile()->CharacterSet(), docs.Table().Columns(), docs);
    values->SetRow(buffer.get());
    values->SetAllNull();
    (*values)[1].SetAsString(body);
    Int32 number = 0, version = 0, updateCount = 0;
    docs.InsertRow(*values, number, version, updateCount, false);
    values->SetRow(nullptr);
    rows.push_back(number);
  }
  TQLXStatementEvaluator evaluator(csAnsi, true);
  {
    FilterTestCursor cursor(docs, db(), evaluator);
    struct Case {
      const char* text;
      std::set<Int32> expected;
    };
    for (const Case& c : {Case{"Body CONTAINS 'red'", {rows[0], rows[4]}},
                          Case{"Body CONTAINS 'green blue'", {rows[0]}},
                          Case{"Body CONTAINS ANY 'sky yellow'", {rows[1], rows[2]}},
                          Case{"Body DOES NOT CONTAIN 'green'", {rows[2], rows[3], rows[4]}},
                          Case{"Body CONTAINS 'red*'", {rows[0], rows[3], rows[4]}}}) {
      TQLXFilterLevels& levels = cursor.Levels();
      const Int32 handle = levels.CreateFilter(c.text, false, true, false);
      levels.ActivateFilter(handle);
      EXPECT_EQ(Members(levels.Bitmap()), c.expected) << c.text;
      levels.DropFilter(handle);
    }
  }
  docs.Close(false, true, true);
}

}  // namespace
}  // namespace qlx::filter_test
