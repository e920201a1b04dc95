// The data module's record rules on a small demo database.
#include "startup_fixture.h"
#include "stock/dmdata.h"

namespace tarnley::testing {
namespace {

// Drives the data module's tables through inserts, posts and deletes, and checks what the rules
// fill in, refuse or let through. Before each test, SetUp makes a demo database with the setup
// helper and then opens the module on it, in that order because the module needs a database to
// open. Results are read from three places: the fields of the module's tables, the boxes gathered
// in services_, and Count, which asks the database itself.
class RecordRulesTest : public StartupTest {
 public:
  void SetUp() override {
    ASSERT_EQ(RunSetup({QStringLiteral("--demo"), QStringLiteral("30")}), 0);
    ASSERT_TRUE(module_.DataModuleCreate());
    // Drops whatever the start-up showed, so the tests can compare the whole list of boxes with
    // what their own steps raise.
    services_.boxes.clear();
  }

  // The rows of the database table that match condition.
  int Count(const char* table, const std::string& condition) {
    // Execute's result for a SELECT serves as the row count. The condition goes into the SQL as it
    // stands, so callers quote names and values themselves.
    return module_.QLXDatabase1.Execute(std::string("SELECT * FROM \"") + table + "\" WHERE " + condition);
  }

  TdmData module_;
};

TEST_F(RecordRulesTest, ANewItemTakesTheCurrentCategoryAndANewCostLineTheItemsLotSize) {
  // Moves off the first category, so a new item that simply took the first one would fail the
  // check.
  module_.taStockCategories.Next();
  const std::int64_t category = module_.taStockCategories.FieldByName("ID").AsInteger();
  ASSERT_EQ(category, 2);
  module_.taStock.Insert();
  EXPECT_EQ(module_.taStock.FieldByName("CategoryID").AsInteger(), category);
  module_.taStock.FieldByName("ProductCode").SetAsString("NEW1");
  module_.taStock.FieldByName("LotSize").SetAsFloat(24);
  module_.taStock.Post();
  EXPECT_EQ(Count("Stock", "\"ProductCode\" = 'NEW1' AND \"CategoryID\" = 2"), 1);

  module_.taStockCosts.Insert();
  EXPECT_EQ(module_.taStockCosts.FieldByName("StockID").AsInteger(), module_.taStock.FieldByName("ID").AsInteger());
  EXPECT_DOUBLE_EQ(module_.taStockCosts.FieldByName("LotSize").AsFloat(), 24);
  module_.taStockCosts.FieldByName("Lots").SetAsFloat(3);
  module_.taStockCosts.FieldByName("UnitCost").SetAsFloat(2.5);
  module_.taStockCosts.Post();
  // The database computes the line's quantity and total.
  module_.taStockCosts.Refresh();
  // 3 lots of 24 give 72, and 72 at 2.5 each give 180.
  EXPECT_DOUBLE_EQ(module_.taStockCosts.FieldByName("Qty").AsFloat(), 72);
  EXPECT_DOUBLE_EQ(module_.taStockCosts.FieldByName("TotalCost").AsFloat(), 180);
  EXPECT_TRUE(services_.boxes.empty());
}

TEST_F(RecordRulesTest, AnItemWithCostLinesIsNotDeletedAndOneWithoutIs) {
  module_.taStock.First();
  const std::int64_t id = module_.taStock.FieldByName("ID").AsInteger();
  ASSERT_GT(module_.taStockCosts.RecordCount(), 0);
  EXPECT_THROW(module_.taStock.Delete(), quillbase::EQLXSilentAbort);
  EXPECT_EQ(services_.Texts(), QStringList{QStringLiteral("Stock has associated stock cost items - cannot delete.")});
  EXPECT_EQ(Count("Stock", "\"ID\" = " + std::to_string(id)), 1);

  services_.boxes.clear();
  // This SQL bypasses the module's tables, so both are refreshed before the delete is tried again.
  module_.QLXDatabase1.Execute("DELETE FROM \"StockCosts\" WHERE \"StockID\" = " + std::to_string(id));
  module_.taStock.Refresh();
  module_.taStock.First();
  module_.taStockCosts.Refresh();
  // Makes sure the cursor is back on the same item, now without cost lines.
  ASSERT_EQ(module_.taStock.FieldByName("ID").AsInteger(), id);
  module_.taStock.Delete();
  EXPECT_TRUE(services_.boxes.empty());
  EXPECT_EQ(Count("Stock", "\"ID\" = " + std::to_string(id)), 0);
}

TEST_F(RecordRulesTest, ASubstituteNeedsAListAndJoinsTheCurrentOne) {
  module_.taSubstitutionList.Last();
  const std::int64_t list = module_.taSubstitutionList.FieldByName("ID").AsInteger();
  module_.taSubstitutionItem.Insert();
  EXPECT_EQ(module_.taSubstitutionItem.FieldByName("SubstitutionListID").AsInteger(), list);
  // Ends the pending insert before the rows beneath it are deleted.
  module_.taSubstitutionItem.Cancel();

  module_.QLXDatabase1.Execute("DELETE FROM \"SubstitutionItem\"");
  module_.QLXDatabase1.Execute("DELETE FROM \"SubstitutionList\"");
  module_.taSubstitutionList.Refresh();
  module_.taSubstitutionItem.Refresh();
  EXPECT_THROW(module_.taSubstitutionItem.Insert(), quillbase::EQLXSilentAbort);
  EXPECT_EQ(services_.Texts(), QStringList{QStringLiteral("Substitute List has not been defined")});
  // The refused insert must not leave the table in insert state.
  EXPECT_EQ(module_.taSubstitutionItem.State(), quillbase::TQLXDataSetState::dsBrowse);
}

TEST_F(RecordRulesTest, ALookupRowInUseCannotBeDeleted) {
  module_.taColours.First();
  const std::int64_t colour = module_.taColours.FieldByName("ID").AsInteger();
  // Without an item using this colour, the refusal below would prove nothing.
  ASSERT_GT(Count("Stock", "\"ColourID\" = " + std::to_string(colour)), 0);
  EXPECT_THROW(module_.taColours.Delete(), quillbase::EQLXError);
  EXPECT_EQ(Count("Colours", "\"ID\" = " + std::to_string(colour)), 1);
}

}  // namespace
}  // namespace tarnley::testing
