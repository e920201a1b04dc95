// The dataset over an engine cursor, in one process: fetching, editing,
// fields, bookmarks, links, kept fetch failures and BLOB streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dataset_fixture.h"
#include "qlxcursorrow.h"
#include "qlxerror.h"
#include "qlxrow.h"

namespace quillbase::testing {
namespace {

// Tells which row is active. MakeItems numbers its rows from 1 in key order, so an Id also gives
// the position in a freshly filled table.
std::int64_t IdOf(TQLXDataSet& dataSet) { return dataSet.FieldByName("Id").AsInteger(); }

// Exposes steps the program does not reach.
class ProbeDataSet : public TQLXDataSet {
 public:
  // The cursor's fetch count on entry to each fetch, which makes a value visible that is in force
  // only during a refill.
  std::vector<std::int32_t> fetchCounts;
  // GetRecord calls, and the window's runs read in one walk.
  int gets = 0, runs = 0;
  // Makes CreateCursor answer null, to drive the open into its failure path.
  bool makeNoCursor = false;

  void EnterSetKey() { SetState(TQLXDataSetState::dsSetKey); }
  // The engine's row value behind a field, found by column name in the active record. It
  // dereferences the active buffer and the index unchecked, so it needs a current record and a
  // field that has a column; a calculated field has none.
  qlx::TQLXRowValue& ValueOf(const std::string& name) {
    TQLXField& field = FieldByName(name);
    return RowOf(*ActiveBuffer()).Values().Value(*ValueIndex(field));
  }

 protected:
  TQLXGetResult GetRecord(TQLXRecordBuffer& buffer, TQLXGetMode mode) override {
    fetchCounts.push_back(Cursor()->FetchCount());
    ++gets;
    return TQLXDataSet::GetRecord(buffer, mode);
  }
  // Records the fetch count before the base class reads, then counts the call as a run only if the
  // answer is not negative. The answer itself is passed on unchanged.
  std::int32_t GetNextRecordRun(std::span<TQLXRecordBuffer* const> buffers, bool& atEnd) override {
    fetchCounts.push_back(Cursor()->FetchCount());
    const std::int32_t read = TQLXDataSet::GetNextRecordRun(buffers, atEnd);
    if (read >= 0) ++runs;
    return read;
  }
  qlx::TQLXCursor* CreateCursor() override {
    return makeNoCursor ? nullptr : TQLXDataSet::CreateCursor();
  }
  TQLXRecordBuffer* GetActiveRecordBuffer() override {
    // The key buffer of a set-key state is the active record here.
    if (State() == TQLXDataSetState::dsSetKey) return ActiveBuffer();
    return TQLXDataSet::GetActiveRecordBuffer();
  }

 private:
  // Compares column names one by one, because a field's place in the dataset need not be its
  // value's place in the engine row. Answers nothing when no column has the name.
  std::optional<qlx::Int32> ValueIndex(const TQLXField& field) {
    qlx::TQLXCursorRow& row = RowOf(*ActiveBuffer());
    for (qlx::Int32 i = 0; i < row.Values().Count(); ++i)
      if (row.Values().Value(i).Column().Name() == field.FieldName()) return i;
    return std::nullopt;
  }
};

// Counts what a link hears.
class CountingLink : public TQLXDataLink {
 public:
  // Nothing resets these counters on its own: a test compares with a value saved earlier, or
  // counts from the link's creation.
  int active = 0, records = 0, scrolls = 0, changes = 0;

 protected:
  void ActiveChanged() override { ++active; }
  void RecordChanged(TQLXField*) override { ++records; }
  void DataSetChanged() override { ++changes; }
  void DataSetScrolled(std::int32_t) override { ++scrolls; }
};

// ----- Fetching ------------------------------------------------------------------------

TEST_F(DataSetTest, AnEmptyTableAnswersAfterLastAndCountsNoRecord) {
  MakeItems(0);
  TQLXDataSet items;
  OpenTable(items, Database(), "Items");
  EXPECT_TRUE(items.Eof());
  EXPECT_TRUE(items.IsEmpty());
  EXPECT_EQ(items.RecordCount(), 0);
  // With no record at all a field reads as null instead of raising.
  EXPECT_TRUE(items.FieldByName("Id").IsNull());
}

TEST_F(DataSetTest, OneRowIsFetchedFirstAndTheNextFetchAnswersAfterLast) {
  MakeItems(1);
  TQLXDataSet items;
  OpenTable(items, Database(), "Items");
  EXPECT_FALSE(items.IsEmpty());
  EXPECT_EQ(IdOf(items), 1);
  items.Next();
  // Next on the last row sets Eof but leaves that row active, so Id 1 can still be read and
  // edited.
  EXPECT_TRUE(items.Eof());
  EXPECT_EQ(IdOf(items), 1);
  // The cursor stayed on the row: it can be edited.
  items.Edit();
  items.FieldByName("Qty").SetAsInteger(11);
  items.Post();
  EXPECT_EQ(items.FieldByName("Qty").AsInteger(), 11);
}

TEST_F(DataSetTest, RecordNumbersReadZeroAndSettingOneMovesToThatRow) {
  MakeItems(8);
  TQLXDataSet items;
  OpenTable(items, Database(), "Items");
  for (; !items.Eof(); items.Next()) EXPECT_EQ(items.RecNo(), 0);
  // Reading RecNo gives 0 on each row, yet setting it works as a position: the fifth row in key
  // order is Id 5.
  items.SetRecNo(5);
  EXPECT_EQ(IdOf(items), 5);
  EXPECT_EQ(items.RecordCount(), 8);
}

TEST_F(DataSetTest, ScrollingForwardAndBackReadsEveryRowInOrder) {
  MakeItems(30);
  TQLXDataSet items;
  OpenTable(items, Database(), "Items");
  TQLXDataSource source(&items);
  CountingLink grid;
  grid.SetDataSource(&source);
  // A window of 7 over 30 rows has to slide in both directions during the two loops.
  grid.SetBufferCount(7);
  std::vector<std::int64_t> forward, backward;
  for (items.First(); !items.Eof(); items.Next()) forward.push_back(IdOf(items));
  for (items.Last(); !items.Bof(); items.Prior()) backward.push_back(IdOf(items));
  ASSERT_EQ(forward.size(), 30u);
  ASSERT_EQ(backward.size(), 30u);
  // For i = 0 the walks give 1 and 30, for i = 29 they give 30 and 1. A row skipped or repeated at
  // a window edge would shift one of the lists.
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(forward[i], i + 1);
    EXPECT_EQ(backward[i], 30 - i);
  }
  // The backward loop ended on Id 1, so five steps lead to Id 6.
  EXPECT_EQ(items.MoveBy(5), 5);
  EXPECT_EQ(IdOf(items), 6);
  // MoveBy answers the distance really covered: from Id 6 only five rows lie before the start, so
  // -10 becomes -5.
  EXPECT_EQ(items.MoveBy(-10), -5);
  EXPECT_TRUE(items.Bof());
  // The grid's window shows seven consecutive records around the active one.
  items.MoveBy(12);
  EXPECT_EQ(grid.RecordCount(), 7);
  // SetActiveRecord redirects field reads to another row of the window without moving the dataset.
  // The index is saved here and put back after the loop, or IdOf would go on reading the last row
  // shown.
  const std::int32_t active = grid.ActiveRecord();
  std::vector<std::int64_t> shown;
  for (std::int32_t row = 0; row < grid.RecordCount(); ++row) {
    grid.SetActiveRecord(row);
    shown.push_back(IdOf(items));
  }
  grid.SetActiveRecord(active);
  // Twelve steps from Id 1, unchanged by the visit to the other rows of the window.
  EXPECT_EQ(IdOf(items), 13);
  for (std::size_t i = 1; i < shown.size(); ++i) EXPECT_EQ(shown[i], shown[i - 1] + 1);
}

// A window a grid fills reads its rows in one walk of the cursor. Scrolling
// through it meets what a fetch a record at a time meets: the same rows in
// the same order (a filter's rejections and a row deleted ahead of the
// window left out), each record's calculated field computed once, in that
// order, and the cursor left where the next fetch goes on.
TEST_F(DataSetTest, AWindowReadInOneWalkMeetsTheRowsOfARecordAtATime) {
  MakeItems(30);
  struct Case {
    const char* name;
    const char* sql;  // empty: the table
    const char* filter;
    // 40 holds the whole table at once, while 7 makes the window move and fetch further rows as
    // the loop advances.
    std::int32_t window;
    std::int64_t deleteAhead;  // deleted when the third record is reached
    // Ids that must not appear, whether filtered out or deleted on the way. All are above 3, so
    // the third record is Id 3 in each case.
    std::vector<std::int64_t> skipped;
  };
  // Qty is ten times the Id, so rejecting 40, 90 and 200 drops ids 4, 9 and 20, and the query's 50
  // drops Id 5. For the deleted row, a window of 7 standing on the third record has read ids 1 to
  // 7, so 12 is still ahead of it.
  const Case cases[] = {
      {"the table in one window", "", "", 40, 0, {}},
      {"a window shorter than the table", "", "", 7, 0, {}},
      {"a filter rejecting rows", "", "Qty <> 40 AND Qty <> 90 AND Qty <> 200", 7, 0, {4, 9, 20}},
      {"a query's rows", "SELECT Id, Qty * 2 AS Twice FROM Items WHERE Qty <> 50", "", 40, 0, {5}},
      // Last: the row stays deleted.
      {"a row deleted ahead of the window", "", "", 7, 12, {12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Ids 1 to 30 without the skipped ones; with the filter, 27 remain. Both the rows met and the
    // calculated fields are compared with this one list.
    std::vector<std::int64_t> expected;
    for (std::int64_t id = 1; id <= 30; ++id)
      if (std::find(c.skipped.begin(), c.skipped.end(), id) == c.skipped.end()) expected.push_back(id);
    std::unique_ptr<ProbeDataSet> items;
    std::unique_ptr<TQLXQuery> query;
    std::vector<std::int64_t> calculated;
    // Logs the record it runs for and sets Tag from it, so Id 7 gets 1007. A Tag computed for one
    // record and shown on another would then be noticed.
    const auto calculate = [&](TQLXBaseDataSet& dataSet) {
      calculated.push_back(dataSet.FieldByName("Id").AsInteger());
      dataSet.FieldByName("Tag").SetAsInteger(dataSet.FieldByName("Id").AsInteger() + 1000);
    };
    TQLXDataSet* dataSet = nullptr;
    // A query brings its own cursor and cannot be the probe, so items stays null in that case and
    // the checks on gets and runs are left out.
    if (*c.sql != 0) {
      query = std::make_unique<TQLXQuery>();
      dataSet = query.get();
    } else {
      items = std::make_unique<ProbeDataSet>();
      dataSet = items.get();
    }
    // The fields are added before the open, and the second becomes Fields(1), which the loop reads
    // under either name.
    for (const char* name : {"Id", *c.sql != 0 ? "Twice" : "Qty"})
      dataSet->AddField(std::make_unique<TQLXField>(name, TQLXFieldKind::fkData, TQLXFieldType::ftInteger));
    dataSet->AddField(std::make_unique<TQLXField>("Tag", TQLXFieldKind::fkCalculated, TQLXFieldType::ftInteger));
    dataSet->SetEvent(TQLXDataSetEvent::OnCalcFields, calculate);
    // Set before the open, so that the first rows fetched are already filtered.
    if (*c.filter != 0) {
      dataSet->SetFilter(c.filter);
      dataSet->SetFiltered(true);
    }
    if (query) {
      query->SetDatabaseName("Stock");
      query->SetSQLText(c.sql);
      query->Open();
    } else {
      OpenTable(*items, Database(), "Items");
    }
    TQLXDataSource source(dataSet);
    CountingLink grid;
    grid.SetDataSource(&source);
    grid.SetBufferCount(c.window);
    // Opening and filling the window has already computed some records. Clearing the log and the
    // counters here leaves only what First and the walk after it cause.
    calculated.clear();
    if (items) items->gets = items->runs = 0;
    std::vector<std::int64_t> ids, tags, values;
    TQLXBookmark third;
    for (dataSet->First(); !dataSet->Eof(); dataSet->Next()) {
      // True on the first pass alone, when First has just filled the window and no Next has run
      // yet.
      if (items && ids.empty()) {
        // The first record a record at a time, the rest of the window in one walk.
        EXPECT_EQ(items->gets, 1);
        EXPECT_EQ(items->runs, 1);
      }
      ids.push_back(IdOf(*dataSet));
      tags.push_back(dataSet->FieldByName("Tag").AsInteger());
      values.push_back(dataSet->Fields(1).AsInteger());
      // The bookmark is kept for the return after the walk. The delete has to happen now: after
      // the window was filled, but before row 12 is fetched.
      if (ids.size() == 3) {
        third = dataSet->GetBookmark();
        if (c.deleteAhead != 0) Run("DELETE FROM Items WHERE Id = " + std::to_string(c.deleteAhead));
      }
    }
    EXPECT_EQ(ids, expected);
    // Equality with the whole list means that each record was computed once and in order, with no
    // repeat as the window slid.
    EXPECT_EQ(calculated, expected);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      EXPECT_EQ(tags[i], ids[i] + 1000);
      // Twice is double the Qty, so Id 3 gives 60 from the query and 30 from the table.
      EXPECT_EQ(values[i], ids[i] * (*c.sql != 0 ? 20 : 10));
    }
    // After a complete walk the cursor stands at the end; the bookmark must still lead back to Id
    // 3.
    dataSet->GotoBookmark(third);
    EXPECT_EQ(IdOf(*dataSet), expected[2]);
    dataSet->Last();
    EXPECT_EQ(IdOf(*dataSet), expected.back());
  }
}

TEST_F(DataSetTest, ARefillRaisesTheReadAheadToTheBufferCountAndPutsItBack) {
  MakeItems(60);
  ProbeDataSet items;
  OpenTable(items, Database(), "Items");
  TQLXDataSource source(&items);
  CountingLink grid;
  grid.SetDataSource(&source);
  // Drops the fetches made by the open, so that those left belong to the window's growth.
  items.fetchCounts.clear();
  grid.SetBufferCount(25);
  ASSERT_FALSE(items.fetchCounts.empty());
  // Each fetch of the refill must see the raised count of 25. Afterwards the cursor is back at 10,
  // the read-ahead in force while the program has set none.
  for (std::int32_t count : items.fetchCounts) EXPECT_EQ(count, 25);
  EXPECT_EQ(items.Cursor()->FetchCount(), 10);
  // 40 is more than the window of 25, so the refill has nothing to raise and the cursor keeps 40
  // during and after it.
  items.SetReadAhead(40);
  items.fetchCounts.clear();
  items.First();
  for (std::int32_t count : items.fetchCounts) EXPECT_EQ(count, 40);
  EXPECT_EQ(items.Cursor()->FetchCount(), 40);
}

// ----- Editing -----------------------------------------------------------------------

TEST_F(DataSetTest, EditPostCancelInsertAndDeleteChangeTheTable) {
  MakeItems(3);
  TQLXDataSet items;
  OpenTable(items, Database(), "Items");
  // Moves to Id 2, the row that the old value "Item 2" below belongs to.
  items.Next();
  items.Edit();
  EXPECT_EQ(items.State(), TQLXDataSetState::dsEdit);
  items.FieldByName("Name").SetAsString("Second");
  // While the edit is pending, the old value still gives the content from before it.
  EXPECT_EQ(items.FieldByName("Name").OldValue(), TQLXVariant(std::string("Item 2")));
  items.Post();
  EXPECT_EQ(items.State(), TQLXDataSetState::dsBrowse);
  EXPECT_EQ(items.FieldByName("Name").AsString(), "Second");

  items.Edit();
  items.FieldByName("Name").SetAsString("Never");
  items.Cancel();
  // Cancel goes back to the posted text, not to the one the table was filled with.
  EXPECT_EQ(items.FieldByName("Name").AsString(), "Second");

  items.Append();
  items.FieldByName("Id").SetAsInteger(9);
  items.FieldByName("Name").SetAsString("Nine");
  items.Post();
  EXPECT_EQ(IdOf(items), 9);
  EXPECT_EQ(items.RecordCount(), 4);

  items.First();
  items.Delete();
  // Deleting Id 1 leaves the dataset on the row that followed it.
  EXPECT_EQ(IdOf(items), 2);
  // Asks the table itself through SQL instead of the dataset's buffers. For a SELECT, Execute
  // answers the number of rows: three made, one appended, one deleted.
  EXPECT_EQ(Database().Execute("SELECT * FROM Items"), 3);
  EXPECT_EQ(Database().Execute("SELECT * FROM Items WHERE Name = 'Second'"), 1);
}

TEST_F(DataSetTest, EditOnAnEmptyDatasetStartsAnInsert) {
  MakeItems(0);
  TQLXDataSet items;
  OpenTable(items, Database(), "Items");
  items.Edit();
  // There is no record to edit, so Edit goes on as an insert, and Post then adds a row.
  EXPECT_EQ(items.State(), TQLXDataSetState::dsInsert);
  items.FieldByName("Id").SetAsInteger(1);
  items.Post();
  EXPECT_FALSE(items.IsEmpty());
  EXPECT_EQ(items.RecordCount(), 1);
}

TEST_F(DataSetTest, EventsRunInTheirOrderAndOnNewRecordFillsTheRecord) {
  MakeItems(2);
  TQLXDataSet items;
  std::vector<std::string> heard;
  using enum TQLXDataSetEvent;
  const std::pair<TQLXDataSetEvent, const char*> names[] = {
      {BeforeOpen, "BeforeOpen"}, {AfterOpen, "AfterOpen"}, {BeforeScroll, "BeforeScroll"},
      {AfterScroll, "AfterScroll"}, {BeforeInsert, "BeforeInsert"}, {OnNewRecord, "OnNewRecord"},
      {AfterInsert, "AfterInsert"}, {BeforePost, "BeforePost"}, {AfterPost, "AfterPost"},
      {BeforeDelete, "BeforeDelete"}, {AfterDelete, "AfterDelete"}};
  for (const auto& [event, name] : names)
    items.SetEvent(event, [&heard, name = std::string(name)](TQLXBaseDataSet&) { heard.push_back(name); });
  // Replaces the plain handler the loop has set for this event. If both stayed, OnNewRecord would
  // appear twice in the list.
  items.SetEvent(OnNewRecord, [&heard](TQLXBaseDataSet& dataSet) {
    heard.push_back("OnNewRecord");
    dataSet.FieldByName("Id").SetAsInteger(7);
  });
  OpenTable(items, Database(), "Items");
  // Drops the events of the open, so the list begins with Insert.
  heard.clear();
  items.Insert();
  EXPECT_EQ(IdOf(items), 7);
  items.Post();
  items.Delete();
  // Insert gives the first five events, Post the next two and Delete the last four. The scroll
  // events sit inside Insert and Delete: BeforeScroll follows the operation's own Before event and
  // AfterScroll comes last. Post causes no scroll.
  const std::vector<std::string> expected = {
      "BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll",
      "BeforePost",   "AfterPost",    "BeforeDelete", "BeforeScroll", "AfterDelete",
      "AfterScroll"};
  EXPECT_EQ(heard, expected);
}

// ----- Fields ------------------------------------------------------------------------

TEST_F(DataSetTest, FieldWritesFollowTheStateAndTheReadOnlyMark) {
  MakeItems(2);
  ProbeDataSet items;
  OpenTable(items, Database(), "Items");
  TQLXField& qty = items.FieldByName("Qty");
  // Refused for the state alone, as the field is not read-only yet.
  EXPECT_EQ(DatabaseErrorOf([&] { qty.SetAsInteger(1); }), "Dataset not in edit or insert mode");
  qty.SetReadOnly(true);
  items.Insert();
  // In an insert the state allows writing, so the read-only mark is what refuses. The message
  // names the field by its display label once one is set.
  EXPECT_EQ(DatabaseErrorOf([&] { qty.SetAsInteger(1); }), "Field 'Qty' cannot be modified");
  qty.SetDisplayLabel("Quantity");
  EXPECT_EQ(DatabaseErrorOf([&] { qty.SetAsInteger(1); }), "Field 'Quantity' cannot be modified");
  items.Cancel();
  // The field is still marked read-only, yet a key value may be written in this state, and 5 reads
  // back from the key buffer.
  items.EnterSetKey();
  EXPECT_EQ(DatabaseErrorOf([&] { qty.SetAsInteger(5); }), "");
  EXPECT_EQ(qty.AsInteger(), 5);
  items.Cancel();
}

TEST_F(DataSetTest, IdentityAndComputedColumnsGiveTheirFieldKinds) {
  Run("CREATE TABLE Lots (Id INTEGER GENERATED ALWAYS AS IDENTITY, Qty INTEGER, "
      "Twice INTEGER COMPUTED ALWAYS AS Qty * 2)");
  // Names Qty alone, since the engine supplies the other two columns. Qty 4 gives Twice the value
  // 8.
  Run("INSERT INTO Lots (Qty) VALUES (4)");
  TQLXDataSet lots;
  OpenTable(lots, Database(), "Lots");
  EXPECT_EQ(lots.FieldByName("Id").DataType(), TQLXFieldType::ftAutoInc);
  TQLXField& twice = lots.FieldByName("Twice");
  // The computed column becomes a read-only field of its own kind, while the identity column
  // becomes an auto-increment field.
  EXPECT_EQ(twice.FieldKind(), TQLXFieldKind::fkInternalCalc);
  EXPECT_TRUE(twice.ReadOnly());
  EXPECT_EQ(twice.AsInteger(), 8);
}

TEST_F(DataSetTest, CopyOnAppendStartsACopyThatPostsAsANewRow) {
  Run("CREATE TABLE Lots (Id INTEGER GENERATED ALWAYS AS IDENTITY, Name VARCHAR(10), Qty INTEGER)");
  Run("INSERT INTO Lots (Name, Qty) VALUES ('Bolt', 3)");
  Run("INSERT INTO Lots (Name, Qty) VALUES ('Nut', 5)");
  TQLXDataSet lots;
  lots.SetCopyOnAppend(true);
  OpenTable(lots, Database(), "Lots");
  // Puts the dataset on Nut, the record that Append is to copy.
  lots.Next();
  ASSERT_EQ(lots.FieldByName("Name").AsString(), "Nut");
  lots.Append();
  EXPECT_EQ(lots.FieldByName("Name").AsString(), "Nut");
  EXPECT_EQ(lots.FieldByName("Qty").AsInteger(), 5);
  lots.Post();
  // The copy is a new row beside its source: two rows named Nut, and three in all with Bolt.
  EXPECT_EQ(Database().Execute("SELECT * FROM Lots WHERE Name = 'Nut'"), 2);
  EXPECT_EQ(Database().Execute("SELECT * FROM Lots"), 3);
}

TEST_F(DataSetTest, ALookupOfALookupFieldComputes) {
  Run("CREATE TABLE Cats (CatId INTEGER PRIMARY KEY, CatName VARCHAR(10))");
  Run("CREATE TABLE Parts (PartId INTEGER PRIMARY KEY, PartCat INTEGER)");
  Run("CREATE TABLE Orders (OrderId INTEGER PRIMARY KEY, OrderPart INTEGER)");
  Run("INSERT INTO Cats VALUES (1, 'Tools')");
  Run("INSERT INTO Cats VALUES (2, 'Paint')");
  Run("INSERT INTO Parts VALUES (10, 2)");
  Run("INSERT INTO Parts VALUES (11, 1)");
  Run("INSERT INTO Orders VALUES (100, 11)");
  Run("INSERT INTO Orders VALUES (101, 10)");
  // Each dataset is opened before the one that looks into it: cats, then parts, then orders.
  TQLXDataSet cats, parts, orders;
  OpenTable(cats, Database(), "Cats");
  for (const char* name : {"PartId", "PartCat"})
    parts.AddField(std::make_unique<TQLXField>(name, TQLXFieldKind::fkData, TQLXFieldType::ftInteger));
  TQLXField& partCatName = parts.AddField(
      std::make_unique<TQLXField>("PartCatName", TQLXFieldKind::fkLookup, TQLXFieldType::ftString, 10));
  // Matches PartCat of this record with CatId in cats and takes CatName from the row found.
  partCatName.SetLookup(&cats, "PartCat", "CatId", "CatName");
  OpenTable(parts, Database(), "Parts");
  for (const char* name : {"OrderId", "OrderPart"})
    orders.AddField(std::make_unique<TQLXField>(name, TQLXFieldKind::fkData, TQLXFieldType::ftInteger));
  TQLXField& orderCat = orders.AddField(
      std::make_unique<TQLXField>("OrderCat", TQLXFieldKind::fkLookup, TQLXFieldType::ftString, 10));
  // The result taken here is itself a lookup field, so finding a part must also compute that
  // part's own lookup. Order 100 leads to part 11, category 1, Tools; order 101 leads to part 10,
  // category 2, Paint.
  orderCat.SetLookup(&parts, "OrderPart", "PartId", "PartCatName");
  OpenTable(orders, Database(), "Orders");
  EXPECT_EQ(orderCat.AsString(), "Tools");
  orders.Next();
  EXPECT_EQ(orderCat.AsString(), "Paint");
  EXPECT_EQ(parts.FieldByName("PartId").AsInteger(), 10);  // the lookups left its record
}

TEST_F(DataSetTest, ALookupIntoAClosedDataSetIsEmptyUntilItOpens) {
  Run("CREATE TABLE Cats (CatId INTEGER PRIMARY KEY, CatName VARCHAR(10))");
  Run("CREATE TABLE Parts (PartId INTEGER PRIMARY KEY, PartCat INTEGER)");
  Run("INSERT INTO Cats VALUES (1, 'Tools')");
  Run("INSERT INTO Parts VALUES (10, 1)");
  TQLXDataSet cats, parts;
  for (const char* name : {"PartId", "PartCat"})
    parts.AddField(std::make_unique<TQLXField>(name, TQLXFieldKind::fkData, TQLXFieldType::ftInteger));
  TQLXField& catName = parts.AddField(
      std::make_unique<TQLXField>("CatName", TQLXFieldKind::fkLookup, TQLXFieldType::ftString, 10));
  catName.SetLookup(&cats, "PartCat", "CatId", "CatName");
  // Opened before its lookup's dataset, as a data module opens in its order.
  OpenTable(parts, Database(), "Parts");
  // A lookup into a closed dataset gives null instead of an error, so the order of opening does
  // not make an open fail.
  EXPECT_TRUE(catName.IsNull());
  OpenTable(cats, Database(), "Cats");
  // The record was computed while cats was closed; the refresh computes it again, now with a match
  // for category 1.
  parts.Refresh();
  EXPECT_EQ(catName.AsString(), "Tools");
}

TEST_F(DataSetTest, ARefreshShowsRowsAddedWhileTheDataSetWasEmpty) {
  Run("CREATE TABLE Notes (Id INTEGER PRIMARY KEY)");
  TQLXDataSet notes;
  OpenTable(notes, Database(), "Notes");
  EXPECT_TRUE(notes.IsEmpty());
  notes.Refresh();  // still none
  EXPECT_TRUE(notes.IsEmpty());
  // Inserted as 2 and then 1, so that reading 1 first shows the key order and not the order of
  // arrival.
  Run("INSERT INTO Notes VALUES (2)");
  Run("INSERT INTO Notes VALUES (1)");
  notes.Refresh();
  ASSERT_FALSE(notes.IsEmpty());
  EXPECT_EQ(notes.FieldByName("Id").AsInteger(), 1);
  notes.Next();
  EXPECT_EQ(notes.FieldByName("Id").AsInteger(), 2);
  notes.Next();
  EXPECT_TRUE(notes.Eof());
}

TEST_F(DataSetTest, AutoDisplayLabelsTakeTheColumnDescriptionsAndFormatsApply) {
  Run("CREATE TABLE Prices (Id INTEGER DESCRIPTION 'Number', Price DECIMAL(10,2) DESCRIPTION 'Unit price')");
  Run("INSERT INTO Prices VALUES (1, 1234.5)");
  TQLXDataSet prices;
  OpenTable(prices, Database(), "Prices");
  EXPECT_EQ(prices.FieldByName("Price").DisplayName(), "Price");
  // Switched on while the dataset is open: the labels change from column names to descriptions
  // without reopening.
  prices.SetAutoDisplayLabels(true);
  EXPECT_EQ(prices.FieldByName("Price").DisplayName(), "Unit price");
  EXPECT_EQ(prices.FieldByName("Id").DisplayName(), "Number");
  TQLXField& price = prices.FieldByName("Price");
  // The comma asks for grouping and the zeros for fixed decimals, so 1234.5 becomes 1,234.50.
  price.SetDisplayFormat("#,##0.00");
  EXPECT_EQ(price.DisplayText(), "1,234.50");
  // Text around the number stays; the sign goes first.
  for (auto [format, shown] : {std::pair{"$#,##0.00", "$1,234.50"},
                               std::pair{"#0.0 kg", "1234.5 kg"}}) {
    // The second format has no comma and one decimal, so its number stays ungrouped: 1234.5 kg.
    price.SetDisplayFormat(format);
    EXPECT_EQ(price.DisplayText(), shown) << format;
  }
  prices.Edit();
  price.SetAsFloat(-1234.5);
  price.SetDisplayFormat("$#,##0.00");
  EXPECT_EQ(price.DisplayText(), "-$1,234.50");
  prices.Cancel();
  // Cancel drops the negative value, so the field reads the stored one again.
  EXPECT_DOUBLE_EQ(price.AsFloat(), 1234.5);
}

// ----- Bookmarks ---------------------------------------------------------------------

TEST_F(DataSetTest, BookmarksOnANonUniqueIndexCarryTheRowIdAndFindTheirRowAgain) {
  Run("CREATE TABLE Bins (Label VARCHAR(10), Qty INTEGER)");
  Run("CREATE INDEX ByQty ON Bins (Qty)");
  // The remainder gives four rows for each of the keys 0, 1 and 2. B0, B3, B6 and B9 share key 0.
  for (int i = 0; i < 12; ++i)
    Run("INSERT INTO Bins VALUES ('B" + std::to_string(i) + "', " + std::to_string(i % 3) + ")");
  qlx::TQLXDatabaseManager* manager = Database().Handle();
  qlx::TQLXCursor* cursor = manager->OpenTable("", "Bins", false, false);
  // The index is chosen before the dataset takes the cursor over, so the rows come in order of Qty
  // from the first fetch. The shared OpenTable has no place for this step, so the cursor is opened
  // by hand.
  cursor->SetActiveIndexName("ByQty");
  TQLXDataSet bins;
  bins.OpenWithCursor(cursor, [manager](qlx::TQLXCursor* c) {
    manager->FreeObject(qlx::TQLXDatabaseObjectKind::Cursor, c);
  });
  // A key shared by four rows cannot tell them apart, so the comparisons below depend on the row
  // id being part of the bookmark.
  ASSERT_TRUE(cursor->BookmarkHasRowId());
  const TQLXBookmark first = bins.GetBookmark();
  bins.Next();
  const TQLXBookmark second = bins.GetBookmark();
  ASSERT_EQ(bins.FieldByName("Qty").AsInteger(), 0);  // equal keys
  EXPECT_EQ(bins.CompareBookmarks(first, second), -1);
  EXPECT_EQ(bins.CompareBookmarks(second, first), 1);
  EXPECT_EQ(bins.CompareBookmarks(first, first), 0);
  // Two empty bookmarks are equal, and a filled one sorts before an empty one.
  EXPECT_EQ(bins.CompareBookmarks({}, {}), 0);
  EXPECT_EQ(bins.CompareBookmarks(first, {}), -1);
  EXPECT_EQ(bins.CompareBookmarks({}, first), 1);
  const std::string label = bins.FieldByName("Label").AsString();
  // Goes from the second row to the eighth, out of the four rows of key 0 and into those of key 1,
  // so that GotoBookmark has a real way back.
  bins.MoveBy(6);
  bins.GotoBookmark(second);
  // Compares Label, as Qty would also match at the other three rows of the key.
  EXPECT_EQ(bins.FieldByName("Label").AsString(), label);
  EXPECT_TRUE(bins.BookmarkValid(second));
  // Later records of the same key order after it.
  bins.Next();
  EXPECT_EQ(bins.CompareBookmarks(second, bins.GetBookmark()), -1);
}

// ----- Fetch failures --------------------------------------------------------------------

TEST_F(DataSetTest, AReadErrorInsideAScrollEndsItAndIsRaisedExactlyOnce) {
  MakeItems(1000);
  TQLXDataSet items;
  OpenTable(items, Database(), "Items");
  qlx::TQLXCursor& cursor = *items.Cursor();
  // The cursor places each candidate row here before it calls the filter, so the callback can see
  // which row is being read.
  std::unique_ptr<qlx::TQLXCursorRow> probe = cursor.NewRow(true);
  bool armed = true;
  cursor.SetFilterRow(probe.get());
  cursor.SetOnRowFilter([&](bool& accept) {
    accept = true;
    // Value 1 is the Id. The flag is cleared before the throw, so row 500 fails once and reads
    // normally later.
    if (armed && probe->Values().Value(1).GetAsInteger() == 500) {
      armed = false;
      throw qlx::EQLXException(600, "The row could not be read");
    }
  });
  int seen = 0, raised = 0;
  std::int32_t code = 0;
  // Goes on after an error, to show that it is not raised again. The limit of 2000 steps ends the
  // loop if Eof is never reached.
  for (; !items.Eof();) {
    try {
      items.Next();
    } catch (const EQLXError& error) {
      ++raised;
      code = error.ErrorCode();
    }
    if (++seen > 2000) break;
  }
  EXPECT_EQ(raised, 1);
  EXPECT_EQ(code, 600);
  // The failure at 500 ended the scroll as the end of the data would: Eof is set and the last good
  // row, 499, stays active.
  EXPECT_EQ(IdOf(items), 499);
  // The next operation runs normally.
  EXPECT_NO_THROW(items.First());
  std::int64_t last = 0;
  for (; !items.Eof(); items.Next()) last = IdOf(items);
  EXPECT_EQ(last, 1000);
  // The probe and the captured locals are destroyed before items and its cursor, so the cursor
  // must forget them first.
  cursor.SetOnRowFilter(nullptr);
  cursor.SetFilterRow(nullptr);
}

TEST_F(DataSetTest, AFailureOfARefillAControlDroveGoesOnceToTheExceptionSink) {
  MakeItems(40);
  TQLXDataSet items;
  OpenTable(items, Database(), "Items");
  qlx::TQLXCursor& cursor = *items.Cursor();
  std::unique_ptr<qlx::TQLXCursorRow> probe = cursor.NewRow(true);
  cursor.SetFilterRow(probe.get());
  bool armed = true;
  cursor.SetOnRowFilter([&](bool& accept) {
    accept = true;
    if (armed && probe->Values().Value(1).GetAsInteger() == 5) {
      armed = false;
      throw qlx::EQLXException(600, "The row could not be read");
    }
  });
  std::vector<std::string> sunk;
  // The sink is shared by all datasets, so it is emptied again after use, before the vector it
  // captures goes away.
  TQLXBaseDataSet::SetExceptionSink([&](const std::exception& failure) { sunk.push_back(failure.what()); });
  TQLXDataSource source(&items);
  CountingLink grid;
  grid.SetDataSource(&source);
  // The new window wants 20 rows and meets the failure at Id 5. A control's request is no place to
  // raise, so the error goes to the sink and four rows stay buffered.
  EXPECT_NO_THROW(grid.SetBufferCount(20));
  TQLXBaseDataSet::SetExceptionSink({});
  EXPECT_EQ(sunk.size(), 1u);
  EXPECT_EQ(items.BufferedRecordCount(), 4);  // the refill ended at the failure
  // The kept failure has been handed over, so the next scroll must not raise it a second time.
  EXPECT_NO_THROW(items.Next());
  cursor.SetOnRowFilter(nullptr);
  cursor.SetFilterRow(nullptr);
}

TEST_F(DataSetTest, ACursorThatCannotBeMadeGivesErrorCreatingTableHandle) {
  MakeItems(1);
  ProbeDataSet items;
  items.makeNoCursor = true;
  EXPECT_EQ(DatabaseErrorOf([&] { OpenTable(items, Database(), "Items"); }),
            "Error creating table handle");
  // The failed open must not leave the dataset half open.
  EXPECT_FALSE(items.Active());
}

// ----- Links -------------------------------------------------------------------------

TEST_F(DataSetTest, ADataLinkHearsActivityRecordScrollAndDataSetChanges) {
  MakeItems(10);
  TQLXDataSet items;
  TQLXDataSource source(&items);
  CountingLink link;
  link.SetDataSource(&source);
  OpenTable(items, Database(), "Items");
  // The link was attached before the open, so it hears the opening as the first change of activity
  // and the closing below as the second.
  EXPECT_EQ(link.active, 1);
  EXPECT_TRUE(link.Active());
  items.Next();
  // Counted from the link's creation, so this also shows that opening is not reported as a scroll.
  EXPECT_EQ(link.scrolls, 1);
  items.Edit();
  items.FieldByName("Qty").SetAsInteger(3);
  EXPECT_GE(link.records, 2);  // the edit and the field
  items.Cancel();
  const int changes = link.changes;
  items.First();
  // A jump to the start reaches the link as one change of the whole dataset.
  EXPECT_EQ(link.changes, changes + 1);
  items.Close();
  EXPECT_EQ(link.active, 2);
  EXPECT_FALSE(link.Active());
}

TEST_F(DataSetTest, DisableControlsSilencesDetailLinksAndEnableSendsOneChange) {
  MakeItems(10);
  TQLXDataSet items;
  TQLXDataSource source(&items);
  TQLXMasterDataLink detail;
  int moves = 0;
  detail.SetOnMasterChange([&] { ++moves; });
  detail.SetFieldNames("Id");
  detail.SetDataSource(&source);
  CountingLink grid;
  grid.SetDataSource(&source);
  OpenTable(items, Database(), "Items");
  // The field names were given while the dataset was closed; opening has to resolve them to real
  // fields before moves can be followed.
  ASSERT_EQ(detail.Fields().size(), 1u);
  moves = 0;
  items.Next();
  EXPECT_EQ(moves, 1);
  moves = 0;
  const int changes = grid.changes;
  items.DisableControls();
  // Five steps and the jump to the end make six moves. Neither link hears them, and EnableControls
  // replaces them by a single notification to each.
  for (int i = 0; i < 5; ++i) items.Next();
  items.Last();
  EXPECT_EQ(moves, 0);
  EXPECT_EQ(grid.changes, changes);
  items.EnableControls();
  EXPECT_EQ(moves, 1);
  EXPECT_EQ(grid.changes, changes + 1);
}

// ----- The database binding ------------------------------------------------------------

// Opens Items of the database it names.
class ItemsDataSet : public TQLXDBDataSet {
 protected:
  // Runs inside Open, when Database already answers the component that the name led to, so its
  // handle can make the cursor.
  qlx::TQLXCursor* CreateCursor() override {
    return Database()->Handle()->OpenTable("", "Items", false, false);
  }
};

TEST_F(DataSetTest, ABoundDatasetHoldsOneUseOfItsDatabaseWhileOpen) {
  MakeItems(3);
  ItemsDataSet items;
  items.SetDatabaseName("Stock");
  // The fixture has opened the database itself, so the test compares with this count instead of
  // assuming zero.
  const std::int32_t uses = Database().UseCount();
  items.Open();
  EXPECT_EQ(Database().UseCount(), uses + 1);
  EXPECT_EQ(items.Database(), &Database());
  EXPECT_EQ(DatabaseErrorOf([&] { items.SetDatabaseName("Other"); }),
            "Cannot perform this operation on an open dataset");
  EXPECT_EQ(items.RecordCount(), 3);
  items.Close();
  EXPECT_EQ(Database().UseCount(), uses);
  // Closing gives back the use and the binding but keeps the name, which lets the next Open find
  // the database again.
  EXPECT_EQ(items.Database(), nullptr);
  // The cursor went back to the database: opening again makes a new one.
  items.Open();
  EXPECT_EQ(IdOf(items), 1);
}

// ----- BLOB streams ---------------------------------------------------------------------

class BlobTest : public DataSetTest {
 protected:
  BlobTest() {
    Run("CREATE TABLE Notes (Id INTEGER PRIMARY KEY, Notes CLOB)");
    Run("INSERT INTO Notes VALUES (1, 'first note')");
  }
};

TEST_F(BlobTest, AWriteStreamEmptiesTheMemoAndClosingMarksItModified) {
  ProbeDataSet notes;
  OpenTable(notes, Database(), "Notes");
  TQLXField& memo = notes.FieldByName("Notes");
  EXPECT_EQ(memo.DataType(), TQLXFieldType::ftMemo);
  EXPECT_EQ(memo.AsString(), "first note");
  {
    auto reader = notes.CreateBlobStream(memo, TQLXBlobStreamMode::bmRead);
    // Seeking 0 from the end answers the length, and "first note" has 10 characters.
    EXPECT_EQ(reader->Seek(0, 2), 10);
    char byte = 0;
    // A stream opened for reading refuses to write, in the words used for a read-only field.
    EXPECT_EQ(DatabaseErrorOf([&] { reader->Write(&byte, 1); }), "Field 'Notes' cannot be modified");
  }
  // Neither AsString nor the reader may leave the BLOB loaded in the active record's value.
  EXPECT_FALSE(static_cast<qlx::TQLXStaticRowValue&>(notes.ValueOf("Notes")).BlobLoaded());
  notes.Edit();
  {
    auto writer = notes.CreateBlobStream(memo, TQLXBlobStreamMode::bmWrite);
    // Opening for writing empties the memo at once, before a byte is written.
    EXPECT_TRUE(memo.IsNull());
    EXPECT_EQ(writer->Seek(0, 2), 0);
  }
  // Nothing was written, but the emptied memo counts as modified once the writer is closed, so
  // Post stores a null.
  EXPECT_TRUE(memo.Modified());
  notes.Post();
  EXPECT_TRUE(memo.IsNull());
  EXPECT_EQ(Database().Execute("SELECT * FROM Notes WHERE Notes IS NULL"), 1);
}

TEST_F(BlobTest, WritingOutsideTheEditStatesIsRefused) {
  TQLXDataSet notes;
  OpenTable(notes, Database(), "Notes");
  // The refusal comes when the stream is created, not at its first Write.
  EXPECT_EQ(DatabaseErrorOf([&] {
              notes.CreateBlobStream(notes.FieldByName("Notes"), TQLXBlobStreamMode::bmWrite);
            }),
            "Dataset not in edit or insert mode");
}

TEST_F(BlobTest, WithoutACurrentRecordEveryCallAnswersZero) {
  Run("DELETE FROM Notes");
  TQLXDataSet notes;
  OpenTable(notes, Database(), "Notes");
  // Creating the stream succeeds without a record. Even Write on this read stream then answers 0,
  // where with a record present it would raise.
  auto stream = notes.CreateBlobStream(notes.FieldByName("Notes"), TQLXBlobStreamMode::bmRead);
  char buffer[8];
  EXPECT_EQ(stream->Read(buffer, 8), 0);
  EXPECT_EQ(stream->Write(buffer, 8), 0);
  EXPECT_EQ(stream->Seek(0, 2), 0);
}

TEST_F(BlobTest, TextWrittenThroughTheStreamPostsAndReadsBack) {
  TQLXDataSet notes;
  OpenTable(notes, Database(), "Notes");
  notes.Edit();
  {
    auto writer = notes.CreateBlobStream(notes.FieldByName("Notes"), TQLXBlobStreamMode::bmWrite);
    // The second write continues where the first ended, and together they replace the old text.
    writer->Write("new ", 4);
    writer->Write("words", 5);
  }
  notes.Post();
  // Closing and opening on a new cursor makes the text come from the table, not from the record
  // buffer just posted.
  notes.Close();
  OpenTable(notes, Database(), "Notes");
  EXPECT_EQ(notes.FieldByName("Notes").AsString(), "new words");
}

// ----- Whole records, block reads, record size, update objects ----------------------

TEST_F(DataSetTest, InsertAndAppendRecordAddAWholeRecordInOneCall) {
  MakeItems(3);
  TQLXDataSet items;
  int posts = 0;
  items.SetEvent(TQLXDataSetEvent::AfterPost, [&](TQLXBaseDataSet&) { ++posts; });
  OpenTable(items, Database(), "Items");
  // The values go to the fields in order, so a list of two fills Id and Name and leaves Qty null.
  items.AppendRecord({std::int64_t{9}, std::string("Nine")});
  EXPECT_EQ(items.State(), TQLXDataSetState::dsBrowse);
  EXPECT_EQ(IdOf(items), 9);
  EXPECT_TRUE(items.FieldByName("Qty").IsNull());
  // The empty variant leaves Name null but keeps its place, so that 50 reaches Qty.
  items.InsertRecord({std::int64_t{5}, std::monostate{}, std::int64_t{50}});
  EXPECT_EQ(IdOf(items), 5);
  EXPECT_EQ(posts, 2);
  EXPECT_EQ(Database().Execute("SELECT * FROM Items WHERE Id = 5 AND Qty = 50 AND Name IS NULL"), 1);
  EXPECT_EQ(Database().Execute("SELECT * FROM Items WHERE Id = 9 AND Name = 'Nine'"), 1);

  // A duplicate key: the engine's error, the new record cancelled.
  EXPECT_NE(ErrorCodeOf([&] { items.AppendRecord({std::int64_t{1}, std::string("Again")}); }), 0);
  EXPECT_EQ(items.State(), TQLXDataSetState::dsBrowse);
  // Three rows and the two added ones; the refused duplicate of Id 1 adds none, and AfterPost does
  // not run for it.
  EXPECT_EQ(items.RecordCount(), 5);
  EXPECT_EQ(posts, 2);
}

TEST_F(DataSetTest, BlockReadsWalkPastTheControlsAndReadAheadTheirSize) {
  MakeItems(30);
  TQLXDataSet items;
  EXPECT_EQ(DatabaseErrorOf([&] { items.SetBlockReadSize(5); }),
            "Cannot perform this operation on a closed dataset");
  OpenTable(items, Database(), "Items");
  TQLXDataSource source(&items);
  CountingLink grid;
  grid.SetDataSource(&source);
  items.SetBlockReadSize(20);
  EXPECT_EQ(items.State(), TQLXDataSetState::dsBlockRead);
  // The block size takes over as the read-ahead and reaches the cursor at once.
  EXPECT_EQ(items.ReadAhead(), 20);
  EXPECT_EQ(items.Cursor()->FetchCount(), 20);
  const int scrolls = grid.scrolls, changes = grid.changes;
  // Twelve steps from Id 1 lead to Id 13 with no word to the grid.
  for (int i = 0; i < 12; ++i) items.Next();
  EXPECT_EQ(IdOf(items), 13);
  EXPECT_EQ(grid.scrolls, scrolls);
  EXPECT_EQ(grid.changes, changes);
  // Zero ends the block read, and one change brings the links up to the new position.
  items.SetBlockReadSize(0);
  EXPECT_EQ(items.State(), TQLXDataSetState::dsBrowse);
  EXPECT_EQ(grid.changes, changes + 1);
  // Editing ends a block read.
  items.SetBlockReadSize(5);
  items.Edit();
  EXPECT_EQ(items.BlockReadSize(), 0);
  items.Cancel();
  EXPECT_EQ(items.State(), TQLXDataSetState::dsBrowse);
}

TEST_F(DataSetTest, TheRecordSizeIsTheRowDataOfTheColumns) {
  Run("CREATE TABLE Narrow (Id INTEGER, Name VARCHAR(10))");
  Run("CREATE TABLE Wide (Id INTEGER, Name VARCHAR(210))");
  TQLXDataSet narrow, wide;
  // A closed dataset has no columns and so no record size.
  EXPECT_EQ(narrow.RecordSize(), 0);
  OpenTable(narrow, Database(), "Narrow");
  OpenTable(wide, Database(), "Wide");
  EXPECT_GT(narrow.RecordSize(), 0);
  // The tables differ by 200 characters in Name alone, so the difference is at least that many
  // bytes, however much a row carries besides.
  EXPECT_GE(wide.RecordSize() - narrow.RecordSize(), 200);
}

// Adds nothing of its own: the test needs only the link between dataset and update object that the
// base class keeps on both sides.
class Updater : public TQLXDataSetUpdateObject {};

TEST_F(DataSetTest, AnUpdateObjectServesOneDataSetAndEitherMayGoFirst) {
  TQLXDataSet a, b;
  Updater updater;
  a.SetUpdateObject(&updater);
  EXPECT_EQ(updater.DataSet(), &a);
  // Taking the object over for b must also clear the pointer in a, or two datasets would claim the
  // same object.
  b.SetUpdateObject(&updater);
  EXPECT_EQ(a.UpdateObject(), nullptr);
  EXPECT_EQ(updater.DataSet(), &b);
  b.SetUpdateObject(nullptr);
  EXPECT_EQ(updater.DataSet(), nullptr);
  {
    TQLXDataSet brief;
    brief.SetUpdateObject(&updater);
  }
  // The dataset went first here, and its destructor has cleared the object's pointer. The lines
  // below try the other order, where the object's end must clear the dataset's.
  EXPECT_EQ(updater.DataSet(), nullptr);
  auto gone = std::make_unique<Updater>();
  a.SetUpdateObject(gone.get());
  gone.reset();
  EXPECT_EQ(a.UpdateObject(), nullptr);
}

}  // namespace
}  // namespace quillbase::testing
