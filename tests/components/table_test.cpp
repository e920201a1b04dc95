// The table component: table names with a schema, the active index chosen
// by name or fields, ranges, master-detail links, index definitions and the
// engine's reports while posting.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "dataset_fixture.h"
#include "qlxsessionmgr.h"

namespace quillbase::testing {
namespace {

// Runs TQLXTable against tables made by SQL and checks the rows, their order, the fields and the
// errors it gives. A test makes its tables, binds a table component to one by name, picks an
// index, range or master, and compares what the component then shows with values worked out from
// the inserted rows. The helpers carry the shared parts: MakeStock gives the Stock and Costs rows
// the expected numbers come from, Linked and Link build a master-detail pair, Column reads the
// visible rows in index order, and Message turns an exception into text to compare. Index and
// master settings are made before or after opening on purpose, since both orders are under test.
class TableTest : public DataSetTest {
 protected:
  // Stock items and their cost lines, the lines indexed on their item.
  void MakeStock() {
    Run("CREATE TABLE Stock (ID INTEGER PRIMARY KEY, Code VARCHAR(10))");
    Run("INSERT INTO Stock VALUES (1, 'A'), (2, 'B'), (3, 'C')");
    Run("CREATE TABLE Costs (LineID INTEGER PRIMARY KEY, StockID INTEGER, Cost INTEGER)");
    Run("CREATE INDEX scStockIND ON Costs (StockID)");
    // The stock items come out of order, so the two indexes give different sequences: by LineID 1,
    // 2, 3, 4, 5, and by StockID 2, 4, 5, 1, 3. Changing these rows changes the expected lists in
    // the tests below.
    Run("INSERT INTO Costs VALUES (1, 3, 300), (2, 1, 100), (3, 3, 301), (4, 1, 101), "
        "(5, 2, 200)");
  }
  void Bind(TQLXTable& table, const std::string& name) {
    table.SetDatabaseName("Stock");
    table.SetTableName(name);
  }
  // Stock as the master of Costs on the index of the cost lines' item;
  // neither open.
  struct Linked {
    // The order of the members matters: source is built on master, and destruction runs backwards,
    // so detail goes first, while the source it is linked to still exists.
    TQLXTable master;
    TQLXDataSource source{&master};
    TQLXTable detail;
  };
  void Link(Linked& linked) {
    Bind(linked.master, "Stock");
    Bind(linked.detail, "Costs");
    // The master field ID pairs with StockID, the field of this index, so the detail shows the
    // cost lines whose StockID equals the master's ID.
    linked.detail.SetIndexName("scStockIND");
    linked.detail.SetMasterSource(&linked.source);
    linked.detail.SetMasterFields("ID");
  }
  // Walks from First to Eof, so it sees only the rows the active range admits, and it leaves the
  // table at its end. A test that goes on to check the current record has to position the table
  // again.
  static std::vector<std::int64_t> Column(TQLXTable& table, const std::string& field) {
    std::vector<std::int64_t> values;
    table.First();
    while (!table.Eof()) {
      values.push_back(table.FieldByName(field).AsInteger());
      table.Next();
    }
    return values;
  }
  // call on a table of a schema that does not exist raises the engine's
  // error naming the schema and holds nothing; on no name it raises
  // "Missing table name".
  void ExpectBadNamesRefused(TQLXTable& table, const std::function<void()>& call) {
    table.SetTableName("Archive.Items");
    EXPECT_NE(Message(call).find("Archive"), std::string::npos);
    EXPECT_FALSE(table.Active());
    EXPECT_EQ(table.DBFlags(), 0);
    EXPECT_EQ(Database().UseCount(), 0);
    // The table name stays empty from here on, which is why the tests call this helper last.
    table.SetTableName("");
    EXPECT_EQ(Message(call), "Missing table name");
  }
  // Without an exception the result is "no error", so a comparison with an expected message fails
  // with a readable text. Anything not derived from std::exception passes through to the test.
  static std::string Message(const std::function<void()>& call) {
    try {
      call();
    } catch (const std::exception& error) {
      return error.what();
    }
    return "no error";
  }
};

// SQL makes tables in the default schema only; the information schema is
// the other schema every database has, and it holds a table named as one of
// ours.
TEST_F(TableTest, ASchemaBeforeAPeriodNamesTheSchemaOfTheTable) {
  MakeItems(2);
  Run("CREATE TABLE Tables (Id INTEGER)");
  TQLXTable table;
  Bind(table, "Default.Items");
  table.Open();
  EXPECT_EQ(table.RecordCount(), 2);
  table.Close();

  table.SetTableName("Information.Tables");
  table.Open();
  std::vector<std::string> names;
  for (table.First(); !table.Eof(); table.Next())
    names.push_back(table.FieldByName("Name").AsString());
  // Sorted so the check does not rest on the order in which the schema lists its tables.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Items", "Tables"}));
  table.Close();
  table.SetTableName("Tables");  // no schema: the default one
  table.Open();
  // One column and no rows mark the empty table made above; the information schema's table of the
  // same name has just shown two rows.
  EXPECT_EQ(table.FieldCount(), 1);
  EXPECT_EQ(table.RecordCount(), 0);
  table.Close();

  ExpectBadNamesRefused(table, [&] { table.Open(); });
}

TEST_F(TableTest, IndexFieldNamesThatNoIndexCoversRaiseAtOpenAndWhenSetOpen) {
  MakeStock();
  TQLXTable table;
  Bind(table, "Costs");
  table.SetIndexFieldNames("Cost");
  EXPECT_EQ(Message([&] { table.Open(); }), "No index for fields 'Cost'");
  EXPECT_FALSE(table.Active());
  // Field names match whatever their letter case, and the property gives them back as they were
  // written. Choosing by fields leaves the index name empty.
  table.SetIndexFieldNames("stockid");
  table.Open();
  EXPECT_EQ(table.IndexName(), "");
  EXPECT_EQ(table.IndexFieldNames(), "stockid");
  EXPECT_EQ(Column(table, "StockID"), (std::vector<std::int64_t>{1, 1, 2, 3, 3}));
  // On an open table the assignment itself raises, and the fields chosen before stay in force.
  EXPECT_EQ(Message([&] { table.SetIndexFieldNames("Cost"); }), "No index for fields 'Cost'");
  EXPECT_EQ(table.IndexFieldNames(), "stockid");
}

TEST_F(TableTest, AnIndexSwitchKeepsTheRecordAndChangesTheBookmarkSize) {
  MakeStock();
  TQLXTable table;
  Bind(table, "Costs");
  table.Open();
  table.Locate("LineID", {std::int64_t{3}});
  // Taken under the primary key, to compare with the size under the secondary index.
  const std::size_t primarySize = table.GetBookmark().size();
  table.SetIndexName("scStockIND");
  EXPECT_EQ(table.FieldByName("LineID").AsInteger(), 3);
  EXPECT_NE(table.GetBookmark().size(), primarySize);
  EXPECT_EQ(Column(table, "LineID"), (std::vector<std::int64_t>{2, 4, 5, 1, 3}));
  EXPECT_EQ(table.IndexFieldCount(), 1);
  EXPECT_EQ(table.IndexFields(0).FieldName(), "StockID");
  EXPECT_EQ(Message([&] { table.IndexFields(1); }), "Field index out of range");
  EXPECT_THROW(table.SetIndexName("Nowhere"), EQLXError);
}

TEST_F(TableTest, ARangeShowsTheKeysBetweenItsEndsAndAnUnchangedOneDoesNotMove) {
  MakeStock();
  TQLXTable table;
  Bind(table, "Costs");
  table.SetIndexName("scStockIND");
  table.Open();
  // From here a field assignment sets the range's start key, not a record; Post ends the key edit,
  // and the table is back in browse state.
  table.SetRangeStart();
  table.FieldByName("StockID").SetValue(std::int64_t{2});
  table.Post();
  table.SetRangeEnd();
  table.FieldByName("StockID").SetValue(std::int64_t{3});
  table.Post();
  EXPECT_EQ(table.State(), TQLXDataSetState::dsBrowse);
  table.ApplyRange();
  EXPECT_EQ(Column(table, "LineID"), (std::vector<std::int64_t>{5, 1, 3}));
  table.First();
  table.Next();
  table.ApplyRange();
  EXPECT_EQ(table.FieldByName("LineID").AsInteger(), 1);

  // A cancelled key edit is undone.
  table.SetRangeStart();
  table.FieldByName("StockID").SetValue(std::int64_t{1});
  table.Cancel();
  table.ApplyRange();
  // A start of 1 would have let in all five rows; three show that Cancel put the start back to 2.
  EXPECT_EQ(table.RecordCount(), 3);
  table.CancelRange();
  EXPECT_EQ(table.RecordCount(), 5);
}

TEST_F(TableTest, ADetailOnAnIndexFollowsItsMasterEvenWhenOpenedFirst) {
  MakeStock();
  Linked linked;
  Link(linked);
  TQLXTable& master = linked.master;
  TQLXTable& detail = linked.detail;
  // There is no open master to follow yet, so the range has to come from the master's own opening.
  detail.Open();
  master.Open();
  EXPECT_EQ(Column(detail, "LineID"), (std::vector<std::int64_t>{2, 4}));
  // Leaves the detail on its last row, so the checks after the master moves also show that the
  // detail goes to the first row of its new range.
  detail.Last();
  master.Next();
  EXPECT_EQ(detail.FieldByName("LineID").AsInteger(), 5);
  EXPECT_EQ(detail.RecordCount(), 1);
  master.Next();
  EXPECT_EQ(detail.FieldByName("LineID").AsInteger(), 1);
  EXPECT_EQ(detail.RecordCount(), 2);

  // A new line holds the master's key before OnNewRecord runs.
  std::int64_t seen = 0;
  detail.SetEvent(TQLXDataSetEvent::OnNewRecord, [&](TQLXBaseDataSet& d) {
    seen = d.FieldByName("StockID").AsInteger();
    d.FieldByName("LineID").SetValue(std::int64_t{9});
  });
  // The master stands on item 3, so the new line gets StockID 3 and falls inside the current
  // range, making its two rows three.
  detail.Append();
  detail.Post();
  EXPECT_EQ(seen, 3);
  EXPECT_EQ(detail.RecordCount(), 3);

  // Closing the master lifts the range.
  master.Close();
  // The five lines of MakeStock and the one appended.
  EXPECT_EQ(detail.RecordCount(), 6);
}

TEST_F(TableTest, ALinkBackToItselfIsRefused) {
  TQLXTable a;
  TQLXTable b;
  TQLXDataSource sourceA(&a);
  TQLXDataSource sourceB(&b);
  EXPECT_EQ(Message([&] { a.SetMasterSource(&sourceA); }), "Circular datalinks are not allowed");
  b.SetMasterSource(&sourceA);
  // The circle here is indirect: b already follows a, so a following b would close it.
  EXPECT_EQ(Message([&] { a.SetMasterSource(&sourceB); }), "Circular datalinks are not allowed");
}

TEST_F(TableTest, IndexDefsHoldTheirFieldListsButNeitherTheRowIdKeyNorATextIndex) {
  Run("CREATE TABLE Notes (Code VARCHAR(10), Body VARCHAR(200), Qty INTEGER)");
  Run("ALTER TABLE Notes ADD CONSTRAINT ByCode UNIQUE (Code)");
  Run("CREATE INDEX ByQty ON Notes (Qty, Code)");
  // Descending and case-insensitive fields, the latter by COLLATE or by the
  // column's own collation.
  Run("CREATE INDEX Mixed ON Notes (Qty DESC, Code COLLATE ANSI_CI DESC, Body)");
  Run("CREATE TABLE Tagged (Tag VARCHAR(10) COLLATE ANSI_CI, N INTEGER)");
  Run("CREATE INDEX ByTag ON Tagged (Tag, N DESC)");
  Run("CREATE TEXT INDEX Words ON Notes (Body) INDEXED WORD LENGTH 12");
  Run("CREATE TABLE Keyed (K INTEGER PRIMARY KEY)");
  TQLXTable table;
  Bind(table, "Notes");
  const std::vector<TQLXIndexDef>& defs = table.IndexDefs();  // while closed
  // ByCode, ByQty and Mixed. Notes has no primary key, and the text index Words is left out.
  ASSERT_EQ(defs.size(), 3u);
  for (const TQLXIndexDef& def : defs) {
    EXPECT_FALSE(def.Primary);
    EXPECT_EQ(def.Unique, def.Name == "ByCode") << def.Name;
    if (def.Name == "ByQty") {
      EXPECT_EQ(def.Fields, "Qty;Code");
      EXPECT_EQ(def.DescFields, "");
      EXPECT_EQ(def.CaseInsFields, "");
    }
    if (def.Name == "Mixed") {
      EXPECT_EQ(def.Fields, "Qty;Code;Body");
      EXPECT_EQ(def.DescFields, "Qty;Code");
      EXPECT_EQ(def.CaseInsFields, "Code");
    }
  }
  TQLXTable tagged;
  Bind(tagged, "Tagged");
  ASSERT_EQ(tagged.IndexDefs().size(), 1u);
  EXPECT_EQ(tagged.IndexDefs()[0].DescFields, "N");
  // The index names no collation for Tag; the field counts as case-insensitive through its column.
  EXPECT_EQ(tagged.IndexDefs()[0].CaseInsFields, "Tag");
  table.Open();
  // With no index chosen and no primary key the table is ordered by its row id, which is not among
  // the fields a caller can reach.
  EXPECT_EQ(Message([&] { table.IndexFields(0); }), "Cannot access index field '__RowID'");

  TQLXTable keyed;
  Bind(keyed, "Keyed");
  ASSERT_EQ(keyed.IndexDefs().size(), 1u);
  EXPECT_TRUE(keyed.IndexDefs()[0].Primary);
  // A primary key is reported by Primary alone; Unique stays false although its keys cannot
  // repeat.
  EXPECT_FALSE(keyed.IndexDefs()[0].Unique);
}

// The trigger's UPDATE runs a progress run of its own inside the post: its
// start and end reports are the engine's progress the table hands on.
TEST_F(TableTest, APostHandsTheEnginesProgressToOnProgressAndLeavesNoCallback) {
  MakeItems(1);
  Run("CREATE TABLE Tally (N INTEGER)");
  Run("INSERT INTO Tally VALUES (0)");
  Run("CREATE TRIGGER Count AFTER UPDATE ON Items "
      "BEGIN EXECUTE IMMEDIATE 'UPDATE Tally SET N = N + 1'; END");
  qlx::TQLXSessionManager& manager = Session().GetSessionManager();
  TQLXTable table;
  Bind(table, "Items");
  std::vector<std::int32_t> reports;
  table.SetOnProgress([&](std::int32_t percent, bool&) { reports.push_back(percent); });
  table.Open();
  EXPECT_TRUE(reports.empty());  // opening is no post
  table.Edit();
  table.FieldByName("Qty").SetValue(std::int64_t{5});
  table.Post();
  EXPECT_EQ(reports, (std::vector<std::int32_t>{0, 100}));
  EXPECT_FALSE(manager.OnProgress());

  table.Insert();
  table.FieldByName("Id").SetValue(std::int64_t{1});
  // The Id 1 is already taken, so the engine refuses the row. The callbacks must be gone from the
  // session manager after a failed post as well. The table is still inserting, hence the Cancel.
  EXPECT_THROW(table.Post(), EQLXError);
  table.Cancel();
  EXPECT_FALSE(manager.OnProgress());
  EXPECT_FALSE(manager.OnStatusMessage());

  // Unassigned, the post reaches the engine with no progress callback set.
  bool calledAnyway = false;
  manager.SetOnProgress([&](qlx::TQLXSessionManager&, qlx::Int32, bool&) { calledAnyway = true; });
  table.SetOnProgress(nullptr);
  reports.clear();
  table.Edit();
  table.FieldByName("Qty").SetValue(std::int64_t{6});
  table.Post();
  // The manager's own handler is taken off for the post and not put back afterwards, as the next
  // check shows.
  EXPECT_FALSE(calledAnyway);
  EXPECT_FALSE(manager.OnProgress());
}

TEST_F(TableTest, AClosedTableGivesItsFieldDefinitionsWithoutHoldingItsDatabase) {
  MakeStock();
  TQLXTable table;
  Bind(table, "Costs");
  const std::vector<TQLXFieldDef>& defs = table.FieldDefs();
  ASSERT_EQ(defs.size(), 3u);
  EXPECT_EQ(defs[1].Name, "StockID");
  // FieldNo counts from 1 while the list counts from 0, so the second entry has number 2.
  EXPECT_EQ(defs[1].FieldNo, 2);
  EXPECT_EQ(defs[1].DataType, TQLXFieldType::ftInteger);
  EXPECT_EQ(table.DBFlags(), 0);
  EXPECT_EQ(Database().UseCount(), 0);
  EXPECT_FALSE(table.Active());
  ExpectBadNamesRefused(table, [&] { table.FieldDefs(); });
}

TEST_F(TableTest, TheDetailLinkNamesTheMasterFieldsAndTheFieldsOfItsIndex) {
  MakeStock();
  TQLXTable master;
  Bind(master, "Stock");
  TQLXDataSource source(&master);
  TQLXTable detail;
  Bind(detail, "Costs");
  std::vector<TQLXField*> masterFields, detailFields;
  const auto names = [&] {
    // The same two lists serve every call, so the expected texts hold only if the call replaces
    // what they held before.
    detail.GetDetailLinkFields(masterFields, detailFields);
    std::string text;
    for (TQLXField* field : masterFields) text += field->FieldName() + ";";
    text += "|";
    for (TQLXField* field : detailFields) text += field->FieldName() + ";";
    return text;
  };
  EXPECT_EQ(names(), "|");  // no master
  detail.SetMasterSource(&source);
  detail.SetMasterFields("Nope");
  master.Open();
  EXPECT_EQ(Message([&] { names(); }), "Field 'Nope' not found");
  detail.SetMasterFields("ID");
  detail.SetIndexName("scStockIND");
  detail.Open();
  EXPECT_EQ(names(), "ID;|StockID;");
  detail.SetIndexFieldNames("StockID");
  EXPECT_EQ(names(), "ID;|StockID;");
  EXPECT_TRUE(detail.IsIndexField(detail.FieldByName("StockID")));
  EXPECT_FALSE(detail.IsIndexField(detail.FieldByName("Cost")));
  // Another letter case picks the index to open on, not the link's.
  detail.SetIndexFieldNames("stockid");
  // The link falls back to the primary key's field LineID, although the same spelling is enough to
  // open the table on the StockID index.
  EXPECT_EQ(names(), "ID;|LineID;");
}

// Saving unlinks the master and puts the keys aside; clearing lifts the
// range; restoring ranges again, on the record the master stands on then.
TEST_F(TableTest, SavedFiltersPutTheMasterLinkAndTheRangeAside) {
  MakeStock();
  Linked linked;
  Link(linked);
  TQLXTable& master = linked.master;
  TQLXTable& detail = linked.detail;
  master.Open();
  detail.Open();
  ASSERT_EQ(Column(detail, "LineID"), (std::vector<std::int64_t>{2, 4}));
  detail.SaveFilters();
  EXPECT_EQ(detail.MasterSource(), nullptr);
  EXPECT_EQ(detail.MasterFields(), "");
  detail.ClearFilters();
  EXPECT_EQ(detail.RecordCount(), 5);
  master.Last();
  // The master has moved to item 3, but the detail is unlinked and keeps showing all its rows.
  EXPECT_EQ(detail.RecordCount(), 5);
  detail.RestoreFilters();
  EXPECT_EQ(detail.MasterSource(), &linked.source);
  EXPECT_EQ(Column(detail, "LineID"), (std::vector<std::int64_t>{1, 3}));

  TQLXTable ranged;
  Bind(ranged, "Costs");
  ranged.SetIndexName("scStockIND");
  ranged.Open();
  ranged.SetRangeStart();
  ranged.FieldByName("StockID").SetValue(std::int64_t{2});
  // No Post comes between the two ends here: starting the end key and applying the range both keep
  // the key values entered so far.
  ranged.SetRangeEnd();
  ranged.FieldByName("StockID").SetValue(std::int64_t{3});
  ranged.ApplyRange();
  ranged.SaveFilters();
  ranged.ClearFilters();
  EXPECT_EQ(ranged.RecordCount(), 5);
  ranged.RestoreFilters();
  EXPECT_EQ(Column(ranged, "LineID"), (std::vector<std::int64_t>{5, 1, 3}));
}

TEST_F(TableTest, AMasterSourceDestroyedWhileItsLinkIsAsideIsNotRestored) {
  MakeStock();
  TQLXTable master;
  TQLXTable detail;
  Bind(master, "Stock");
  Bind(detail, "Costs");
  detail.SetIndexName("scStockIND");
  // Held on the heap so that the test can destroy it before the tables, between saving and
  // restoring.
  auto source = std::make_unique<TQLXDataSource>(&master);
  detail.SetMasterSource(source.get());
  detail.SetMasterFields("ID");
  master.Open();
  detail.Open();
  detail.SaveFilters();
  source.reset();
  detail.RestoreFilters();
  // The range saved with the link stays; only the gone source is not linked.
  EXPECT_EQ(detail.MasterSource(), nullptr);
  // These are the lines of item 1, on which the master stood when the filters were saved.
  EXPECT_EQ(Column(detail, "LineID"), (std::vector<std::int64_t>{2, 4}));
}

}  // namespace
}  // namespace quillbase::testing
