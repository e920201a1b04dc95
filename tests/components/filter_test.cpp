// Filters, the row event, find, locate and lookup of a dataset: the engine
// filters and searches, the dataset compiles, switches and asks.
#include <gtest/gtest.h>

#include "dataset_fixture.h"

namespace quillbase::testing {
namespace {

// Gives the tests a known table and a way to read which rows a dataset shows. Quantities are ten
// times the Id, so a condition on Qty translates directly into Ids: Qty > 40 means rows 5 and 6.
class FilterTest : public DataSetTest {
 protected:
  // Items 1 .. 6 (Qty 10 .. 60), opened in primary-key order.
  void Open(TQLXTable& table) {
    MakeItems(6);
    // Two names that begin with the same letters in different case, for the locate tests.
    Run("UPDATE Items SET Name = 'Abacus' WHERE Id = 4");
    Run("UPDATE Items SET Name = 'ABBEY' WHERE Id = 5");
    table.SetDatabaseName("Stock");
    table.SetTableName("Items");
    table.Open();
  }
  // Starts from First, so the answer does not depend on where the dataset stood, and leaves it at
  // the end. A test that needs a position afterwards must move there itself.
  static std::vector<std::int64_t> Ids(TQLXDataSet& dataSet) {
    std::vector<std::int64_t> ids;
    dataSet.First();
    while (!dataSet.Eof()) {
      ids.push_back(dataSet.FieldByName("Id").AsInteger());
      dataSet.Next();
    }
    return ids;
  }
};

TEST_F(FilterTest, AFilterShowsTheRowsItAcceptsAndAnEmptyOneShowsEveryRow) {
  TQLXTable table;
  Open(table);
  table.Last();
  // Turning filtering on moves from the last row back to the first, even with no filter text.
  table.SetFiltered(true);
  EXPECT_EQ(table.FieldByName("Id").AsInteger(), 1);
  EXPECT_EQ(table.RecordCount(), 6);
  table.SetFilter("Qty >= 30 AND Qty <= 50");
  EXPECT_EQ(Ids(table), (std::vector<std::int64_t>{3, 4, 5}));
  EXPECT_GE(table.FilterTime(), 0.0);
  table.SetFiltered(false);
  EXPECT_EQ(table.RecordCount(), 6);
}

// The first fetch after First or Last leaves the start or end by the row's
// bookmark (a table's index) or by stepping off and back (a query's result,
// read in its own order): both scroll on from the row they showed.
TEST_F(FilterTest, ASparseFilterScrollsBothWaysFromEitherEnd) {
  TQLXTable table;
  Open(table);
  TQLXQuery query;
  query.SetDatabaseName("Stock");
  query.SetSQLText("SELECT * FROM Items");
  query.Open();
  for (TQLXDataSet* dataSet : std::vector<TQLXDataSet*>{&table, &query}) {
    // Rows 2 and 5 leave rejected rows before, between and after the matches, so each step has to
    // skip some.
    dataSet->SetFilter("Id = 2 OR Id = 5");
    dataSet->SetFiltered(true);
    EXPECT_EQ(Ids(*dataSet), (std::vector<std::int64_t>{2, 5}));
    std::vector<std::int64_t> backward;
    // Bof becomes true only when Prior finds no further row, so row 2 is still collected before
    // the loop ends.
    for (dataSet->Last(); !dataSet->Bof(); dataSet->Prior())
      backward.push_back(dataSet->FieldByName("Id").AsInteger());
    EXPECT_EQ(backward, (std::vector<std::int64_t>{5, 2}));
    // With a single match, Next finds nothing beyond row 4: it reports Eof but stays on that row.
    // Prior does the same with Bof.
    dataSet->SetFilter("Id = 4");
    dataSet->First();
    dataSet->Next();
    EXPECT_TRUE(dataSet->Eof());
    EXPECT_EQ(dataSet->FieldByName("Id").AsInteger(), 4);
    dataSet->Last();
    dataSet->Prior();
    EXPECT_TRUE(dataSet->Bof());
    EXPECT_EQ(dataSet->FieldByName("Id").AsInteger(), 4);
  }
}

// A filter that does not compile must change neither the text nor the rows: the old filter, Qty >
// 40, still leaves rows 5 and 6.
TEST_F(FilterTest, ABadFilterRaisesAndThePreviousFilterStillFilters) {
  TQLXTable table;
  Open(table);
  table.SetFilter("Qty > 40");
  table.SetFiltered(true);
  try {
    table.SetFilter("Qty >>> 1");
    FAIL() << "no error";
  } catch (const EQLXError& error) {
    EXPECT_EQ(error.ErrorCode(), 1001);
    EXPECT_NE(std::string(error.ErrorMsg()).find("A filter error occurred ("), std::string::npos)
        << error.ErrorMsg();
  }
  EXPECT_EQ(table.Filter(), "Qty > 40");
  EXPECT_EQ(Ids(table), (std::vector<std::int64_t>{5, 6}));
}

TEST_F(FilterTest, AFilterSetWhileClosedCompilesAtOpen) {
  TQLXTable table;
  // The table has no name yet, so the text can only be kept; it is compiled when the table opens.
  // That is also why the bad text set after Close raises nothing until Open, which then leaves the
  // table closed.
  table.SetFilter("Id <= 2");
  table.SetFiltered(true);
  Open(table);
  EXPECT_EQ(Ids(table), (std::vector<std::int64_t>{1, 2}));
  table.Close();
  table.SetFilter("Id >>> 2");
  EXPECT_THROW(table.Open(), EQLXError);
  EXPECT_FALSE(table.Active());
}

// The find methods use the filter text while Filtered stays off. Qty > 25 rejects rows 1 and 2, so
// the first match from the start is row 3.
TEST_F(FilterTest, FindNextMovesToTheNextMatchAndLeavesTheDatasetUnfiltered) {
  TQLXTable table;
  Open(table);
  table.SetFilter("Qty > 25");
  EXPECT_TRUE(table.FindNext());
  EXPECT_EQ(table.FieldByName("Id").AsInteger(), 3);
  EXPECT_TRUE(table.FindNext());
  EXPECT_EQ(table.FieldByName("Id").AsInteger(), 4);
  EXPECT_TRUE(table.FindFirst());
  EXPECT_EQ(table.FieldByName("Id").AsInteger(), 3);
  EXPECT_TRUE(table.FindLast());
  EXPECT_EQ(table.FieldByName("Id").AsInteger(), 6);
  EXPECT_TRUE(table.FindPrior());
  EXPECT_EQ(table.FieldByName("Id").AsInteger(), 5);
  table.First();
  table.Next();  // on 2, which the filter rejects
  EXPECT_TRUE(table.FindNext());
  EXPECT_EQ(table.FieldByName("Id").AsInteger(), 3);
  EXPECT_FALSE(table.Filtered());
  EXPECT_EQ(table.RecordCount(), 6);
  table.SetFilter("Qty > 1000");
  // A miss shows in the return value and in Found.
  EXPECT_FALSE(table.FindFirst());
  EXPECT_FALSE(table.Found());
}

TEST_F(FilterTest, TheRowEventHidesRowsAndAFailureInItGoesToTheSinkAndHidesTheRow) {
  TQLXTable table;
  Open(table);
  std::vector<std::string> sunk;
  // The sink is static, shared by all datasets, and refers to the local sunk, so it has to be
  // removed before the test returns.
  TQLXBaseDataSet::SetExceptionSink([&](const std::exception& e) { sunk.push_back(e.what()); });
  table.SetOnFilterRecord([](TQLXDataSet& d, bool& accept) {
    const std::int64_t id = d.FieldByName("Id").AsInteger();
    // Row 3 is odd and would be accepted below; only the exception hides it, which leaves 1 and 5.
    if (id == 3) throw std::runtime_error("cannot judge 3");
    accept = id % 2 == 1;
  });
  table.SetFiltered(true);
  EXPECT_EQ(Ids(table), (std::vector<std::int64_t>{1, 5}));
  EXPECT_FALSE(sunk.empty());
  EXPECT_EQ(sunk.front(), "cannot judge 3");
  // Filtered is still on, but with neither event nor text every row shows again.
  table.SetOnFilterRecord(nullptr);
  EXPECT_EQ(table.RecordCount(), 6);
  TQLXBaseDataSet::SetExceptionSink(nullptr);
}

// The last two arguments are case-insensitive and partial key. Exact case finds no name starting
// with "ab", and the miss leaves the dataset on row 1. Ignoring case, row 4 comes first of the two
// candidates; "AB" in exact case fits only row 5, and without partial key it would have to be the
// whole name.
TEST_F(FilterTest, LocateFindsByPartialKeyOnlyWithTheCaseInsensitiveOptionForOtherCase) {
  TQLXTable table;
  Open(table);
  EXPECT_FALSE(table.Locate("Name", {std::string("ab")}, false, true));
  EXPECT_EQ(table.FieldByName("Id").AsInteger(), 1);
  EXPECT_TRUE(table.Locate("Name", {std::string("ab")}, true, true));
  EXPECT_EQ(table.FieldByName("Id").AsInteger(), 4);
  EXPECT_TRUE(table.Locate("Name", {std::string("AB")}, false, true));
  EXPECT_EQ(table.FieldByName("Id").AsInteger(), 5);
  EXPECT_FALSE(table.Locate("Name", {std::string("AB")}, false, false));

  // Three values for two fields: the first two count.
  EXPECT_TRUE(table.Locate("Id;Qty", {std::int64_t{2}, std::int64_t{20}, std::int64_t{99}}));
  EXPECT_EQ(table.FieldByName("Id").AsInteger(), 2);

  try {
    table.Locate(" ", {std::int64_t{1}});
    FAIL() << "no error";
  } catch (const EQLXDatabaseError& error) {
    EXPECT_STREQ(error.what(), "No fields specified for locate");
  }
  EXPECT_THROW(table.Locate("Nowhere", {std::int64_t{1}}), EQLXError);
}

// Row 5 is read while the dataset stays on row 2. The closing Next must reach 3, which shows that
// the position to scroll on from was kept as well as the displayed values.
TEST_F(FilterTest, LookupAnswersNullOnAMissAndLeavesTheRecordOnAHit) {
  TQLXTable table;
  Open(table);
  table.Next();  // on 2
  EXPECT_EQ(table.Lookup("Id", {std::int64_t{42}}, "Name"), TQLXVariant(TQLXNull{}));
  EXPECT_EQ(table.FieldByName("Id").AsInteger(), 2);
  EXPECT_EQ(table.Lookup("Id", {std::int64_t{5}}, "Name"), TQLXVariant(std::string("ABBEY")));
  EXPECT_EQ(table.FieldByName("Id").AsInteger(), 2);
  table.Next();
  EXPECT_EQ(table.FieldByName("Id").AsInteger(), 3);
}

TEST_F(FilterTest, LocateHonoursTheFilter) {
  TQLXTable table;
  Open(table);
  table.SetFilter("Qty > 30");
  table.SetFiltered(true);
  // Row 2 exists, but its Qty of 20 fails the filter, so Locate must not find it.
  EXPECT_FALSE(table.Locate("Id", {std::int64_t{2}}));
  EXPECT_TRUE(table.Locate("Id", {std::int64_t{5}}));
}

// Saved filters leave the dataset showing every row until they come back,
// in the engine too; a filter set meanwhile goes when they do, and a
// reopened dataset compiles the saved text afresh.
TEST_F(FilterTest, SavedFiltersLeaveEveryRowShownUntilRestored) {
  TQLXTable table;
  Open(table);
  table.SetFilter("Qty >= 30");
  table.SetOnFilterRecord([](TQLXDataSet& d, bool& accept) {
    accept = d.FieldByName("Id").AsInteger() != 5;
  });
  table.SetFiltered(true);
  // The text admits rows 3 to 6 and the event then removes 5, so this result needs both to be
  // active.
  const std::vector<std::int64_t> filtered = {3, 4, 6};
  ASSERT_EQ(Ids(table), filtered);

  table.SaveFilters();
  EXPECT_FALSE(table.Filtered());
  EXPECT_EQ(table.Filter(), "");
  EXPECT_EQ(Ids(table), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6}));
  // Clears only the current filters; the saved ones must still come back below.
  table.ClearFilters();
  table.SetFilter("Id = 1");
  table.SetFiltered(true);
  // The failed text leaves Id = 1 filtering, as the next line checks.
  EXPECT_EQ(ErrorCodeOf([&] { table.SetFilter("Qty >>"); }), 1001);
  EXPECT_EQ(Ids(table), (std::vector<std::int64_t>{1}));

  table.RestoreFilters();
  EXPECT_TRUE(table.Filtered());
  EXPECT_EQ(table.Filter(), "Qty >= 30");
  EXPECT_EQ(Ids(table), filtered);
  table.RestoreFilters();  // nothing saved: nothing changes
  EXPECT_EQ(Ids(table), filtered);

  // Saved filters must also survive a close: the reopened table shows all six rows until they are
  // restored.
  table.SaveFilters();
  table.Close();
  table.Open();
  EXPECT_EQ(table.RecordCount(), 6);
  table.RestoreFilters();
  EXPECT_EQ(Ids(table), filtered);
}

}  // namespace
}  // namespace quillbase::testing
