// The list windows and the substitution lists over the stock database.
#include <QHeaderView>
#include <QTableView>
#include <QToolButton>

#include "kit/qkcomboedit.h"
#include "kit/qkgrid.h"
#include "kit/qknavigator.h"
#include "kit/qkrecordpanel.h"
#include "stock/fmlistdefault.h"
#include "stock/fmorrstock.h"
#include "stock/fmsubstitutionlists.h"
#include "stock/tour.h"
#include "stockwindows_fixture.h"

namespace tarnley::testing {
namespace {

using ListWindowsTest = StockWindowsTest;

// Joins each column's field name, width and title in grid order, so one string comparison checks
// the order, widths and captions together. A field Name of width 32 titled Description gives "Name
// 32 Description", and a comma parts it from the next column.
QString Titles(const TQkDBGrid& grid) {
  QStringList titles;
  for (const TQkGridColumn& column : grid.Columns())
    titles << column.FieldName + QLatin1Char(' ') + QString::number(column.Width) + QLatin1Char(' ') + column.Title;
  return titles.join(',');
}

// Reads one field down the grid from row 0, finding its column by field name so that the column
// order does not matter. A blank cell still keeps its place: a red item followed by one without a
// colour gives "Red,". A grid with no rows gives an empty string.
QString Cells(const TQkDBGrid& grid, const QString& field) {
  QStringList cells;
  for (int row = 0; row < grid.RowCount(); ++row) cells << grid.CellText(row, grid.ColumnOf(field));
  return cells.join(',');
}

TEST_F(ListWindowsTest, EachHeirShowsItsTableWithItsColumns) {
  struct Case {
    // A factory rather than a finished window, so each window is built inside the loop and
    // destroyed before the next one is made.
    std::function<std::unique_ptr<TfmListDefault>()> make;
    QString caption;
    quillbase::TQLXDataSource* source;
    QString columns;
    // The field whose cells are compared with rows. It need not be the leftmost column: Stock
    // Categories shows ID first but is checked by Name.
    QString firstField;
    QString rows;
  };
  const std::vector<Case> cases = {
      {[] { return std::make_unique<TfmStockCategories>(); }, "Stock Categories", &module_->dsStockCategories,
       "ID 6 ID,Name 32 Description", "Name", "Fasteners,Hinges"},
      {[] { return std::make_unique<TfmSuppliers>(); }, "Suppliers", &module_->dsSupplier, "Name 24 Name", "Name",
       "Acme,Zed"},
      {[] { return std::make_unique<TfmLocations>(); }, "Locations", &module_->dsLocation, "Name 32 Name", "Name",
       "Bay A,Bay B"},
      {[] { return std::make_unique<TfmColours>(); }, "Colours", &module_->dsColours, "Colour 39 Colour", "Colour",
       "Red"},
      {[] { return std::make_unique<TfmCoreColours>(); }, "Core Colours", &module_->dsCoreColours,
       "Colour 38 Colour", "Colour", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption.toStdString());
    std::unique_ptr<TfmListDefault> window = c.make();
    EXPECT_EQ(window->windowTitle(), c.caption);
    EXPECT_EQ(window->wwDBGrid1->DataSource(), c.source);
    // Both navigators must follow the same source as the grid; otherwise a button would act on a
    // table other than the one shown.
    EXPECT_EQ(window->wwDBNavigator4->DataSource(), c.source);
    EXPECT_EQ(window->wwDBNavigator1->DataSource(), c.source);
    EXPECT_EQ(Titles(*window->wwDBGrid1), c.columns);
    EXPECT_EQ(Cells(*window->wwDBGrid1, c.firstField), c.rows);
  }
}

// Runs the delete button through its outcomes: cancelled, confirmed, done without a question, and
// refused by the database. The stored rows are read back with SQL each time, so the checks do not
// rest on what the grid shows.
TEST_F(ListWindowsTest, OnlyASupplierAsksBeforeItIsDeleted) {
  {
    TfmSuppliers suppliers;
    suppliers.show();
    // The answer is set before the click because the question is asked, and answered, while Click
    // runs.
    services_.answers = {BoxAnswer::Cancel};
    suppliers.wwDBNavigator4->Click(TQkNavButton::Delete);
    EXPECT_EQ(services_.Texts(), QStringList{"Delete record?"});
    EXPECT_EQ(Stored("SELECT COUNT(*) FROM Supplier"), QStringList{"2"});
    services_.answers = {BoxAnswer::Ok};
    suppliers.wwDBNavigator4->Click(TQkNavButton::Delete);
    // The first supplier, Acme, was the current record, so Zed is the one left.
    EXPECT_EQ(Stored("SELECT Name FROM Supplier"), QStringList{"Zed"});
  }
  // Forgets the supplier questions, so the checks below see just the boxes raised by the other
  // lists.
  services_.boxes.clear();
  // No question for the others; a colour nobody uses goes at once, a
  // location still used is refused by the database and stays.
  TfmColours colours;
  // This row goes in by SQL, past the open table, so the table has to be refreshed before First
  // can land on it.
  module_->QLXDatabase1.Execute("INSERT INTO Colours (Colour) VALUES ('Blue')");
  module_->taColours.Refresh();
  module_->taColours.First();  // Blue, by the colour index
  colours.wwDBNavigator4->Click(TQkNavButton::Delete);
  EXPECT_EQ(services_.Texts(), QStringList());
  EXPECT_EQ(Stored("SELECT Colour FROM Colours"), QStringList{"Red"});
  TfmLocations locations;
  module_->taLocation.First();  // Bay A, used by AB12
  locations.wwDBNavigator4->Click(TQkNavButton::Delete);
  // An assertion that stops the test, because the next line reads boxes[0] and that needs a box to
  // exist.
  ASSERT_EQ(services_.boxes.size(), 1u);
  EXPECT_EQ(services_.boxes[0].kind, BoxKind::Plain);
  EXPECT_EQ(Stored("SELECT Name FROM Location"), (QStringList{"Bay A", "Bay B"}));
  // The refused delete must leave the row in the grid as well as in the database.
  EXPECT_EQ(Cells(*locations.wwDBGrid1, "Name"), QStringLiteral("Bay A,Bay B"));
}

// The inner scope matters: the first window is closed and destroyed before the second is built, so
// the width found in the second must have been kept outside the window.
TEST_F(ListWindowsTest, ClosingWhileEditingPostsAndAChangedWidthComesBack) {
  {
    TfmLocations locations;
    locations.show();
    locations.wwDBNavigator4->Click(TQkNavButton::Insert);
    module_->taLocation.FieldByName("Name").SetAsString("Yard");
    locations.wwDBGrid1->View()->horizontalHeader()->resizeSection(0, 400);
    // Nothing has posted the new row yet, so closing has to save both the pending "Yard" and the
    // dragged width.
    locations.close();
    EXPECT_FALSE(locations.isVisible());
  }
  EXPECT_EQ(Stored("SELECT Name FROM Location ORDER BY Name"), (QStringList{"Bay A", "Bay B", "Yard"}));
  TfmLocations again;
  // The tolerance accepts 392 to 408 pixels; the width need not come back to the exact pixel.
  EXPECT_NEAR(again.wwDBGrid1->View()->horizontalHeader()->sectionSize(0), 400, 8);
  EXPECT_EQ(again.wwDBGrid1->Columns().front().Title, QStringLiteral("Name"));
  // Another list keeps its own layout.
  TfmColours colours;
  // 39 is the width a Colours grid starts with, so the 400 pixels set for Locations have not
  // leaked into it.
  EXPECT_EQ(colours.wwDBGrid1->Columns().front().Width, 39);
}

TEST_F(ListWindowsTest, APostTheDatabaseRefusesKeepsTheWindowOpenInEditState) {
  TfmStockCategories categories;
  categories.show();
  categories.wwDBNavigator4->Click(TQkNavButton::Insert);
  module_->taStockCategories.FieldByName("ID").SetAsInteger(1);  // already used
  module_->taStockCategories.FieldByName("Name").SetAsString("Again");
  // Closing tries to post the insert, and the duplicate ID makes the database refuse. The window
  // must then stay visible with one box shown and the dataset still in dsInsert, so the typed row
  // is not lost.
  categories.close();
  EXPECT_TRUE(categories.isVisible());
  EXPECT_EQ(services_.boxes.size(), 1u);
  EXPECT_EQ(module_->taStockCategories.State(), quillbase::TQLXDataSetState::dsInsert);
  // Drops the refused row, so the dataset is not left in insert state when the window is
  // destroyed.
  module_->taStockCategories.Cancel();
}

TEST_F(ListWindowsTest, ACellTheDatabaseCannotStoreIsRefusedAndTheWindowStaysOpenWithIt) {
  TfmSuppliers suppliers;
  suppliers.show();
  TQkDBGrid& grid = *suppliers.wwDBGrid1;
  QAbstractItemModel* model = grid.View()->model();
  const QString typed = QString::fromUtf8("\u0410\u043a\u043c\u0435");  // Acme in Cyrillic
  // Writes through the view's model with the edit role, as a cell editor does. It must succeed
  // even for these letters, since the refusal is expected at the post and not while typing.
  ASSERT_TRUE(model->setData(model->index(0, 0), typed, Qt::EditRole));
  // The message names the field and lists the characters that cannot be stored, in the order
  // typed. All four letters here are outside Windows-1252, so all four are listed.
  const QString refusal =
      QStringLiteral("The record was not saved: the database stores only Western European (Windows-1252) "
                     "characters, and \"Name\" holds %1. Change or remove them, or cancel the edit.")
          .arg(QString::fromUtf8("\u0410, \u043a, \u043c, \u0435"));
  // Post and close each try to save the same record, which is why the refusal is expected twice
  // below.
  suppliers.wwDBNavigator4->Click(TQkNavButton::Post);
  suppliers.close();
  EXPECT_TRUE(suppliers.isVisible());
  EXPECT_EQ(services_.Texts(), (QStringList{refusal, refusal}));
  EXPECT_EQ(Stored("SELECT Name FROM Supplier ORDER BY Name"), (QStringList{"Acme", "Zed"}));
  // The cell keeps the typed text while the database still holds Acme. Cancel then brings the
  // stored name back into the cell.
  EXPECT_EQ(grid.CellText(0, 0), typed);
  suppliers.wwDBNavigator4->Click(TQkNavButton::Cancel);
  EXPECT_EQ(grid.CellText(0, 0), QStringLiteral("Acme"));
}

using SubstitutionListsTest = StockWindowsTest;

TEST_F(SubstitutionListsTest, AListIsMadeAndItsItemsChosenFromTheCurrentCategoryByProductCode) {
  TfmSubstitutionLists window;
  window.show();
  Settle();
  // A list, posted as the focus enters the items grid.
  window.wwRecordViewPanel1Enter();
  // This navigator serves both the lists and their items, and the last area entered decides which.
  // The enter handlers are called directly here, so each must run before Insert or the new record
  // would go into the wrong table.
  window.wwDBNavigator4->Click(TQkNavButton::Insert);
  window.wwRecordViewPanel1->TypeText("Description", "Bolts");
  window.wwDBGrid1Enter();
  EXPECT_EQ(Stored("SELECT Description FROM SubstitutionList"), QStringList{"Bolts"});
  EXPECT_EQ(window.wwDBNavigator4->DataSource(), &module_->dsSubstitutionItem);

  // Two items, each picked in the dialog; it offers Fasteners only, by code.
  QStringList offered;
  QString caption;
  // Inserts an item and chooses its stock in the lookup dialog. AnswerModal has to be set up
  // before ClickButton, because the click opens a modal dialog and does not return until it is
  // dealt with. The caption and offered codes are copied out while the dialog exists and checked
  // afterwards.
  const auto pick = [&](int row) {
    window.wwDBNavigator4->Click(TQkNavButton::Insert);
    AnswerModal([&, row](QWidget& modal) {
      auto& dialog = static_cast<TfmLookupStock&>(modal);
      caption = dialog.windowTitle();
      offered = dialog.Offered();
      dialog.ChooseRow(row);
      dialog.accept();
    });
    window.lcStock->ClickButton();
  };
  // Rows count from 0 in the offered order AB05, AB12, CD34, so row 2 is CD34 and the later pick
  // of row 1 is AB12.
  pick(2);
  EXPECT_EQ(caption, QStringLiteral("Lookup Stock"));
  EXPECT_EQ(offered.join(','), QStringLiteral("AB05,AB12,CD34"));
  EXPECT_EQ(window.lcStock->Text(), QStringLiteral("CD34"));
  pick(1);
  // Entering the list panel posts the item being edited.
  window.wwRecordViewPanel1Enter();
  EXPECT_EQ(module_->taSubstitutionItem.State(), quillbase::TQLXDataSetState::dsBrowse);
  // CD34 has StockID 2 and AB12 has StockID 1, so both picks have reached the database, the second
  // one through the panel's enter handler.
  EXPECT_EQ(Stored("SELECT StockID FROM SubstitutionItem ORDER BY StockID"), (QStringList{"1", "2"}));
  EXPECT_EQ(Cells(*window.wwDBGrid1, "Description"), QStringLiteral("Steel bolt,Brass screw"));
  EXPECT_EQ(Cells(*window.wwDBGrid1, "ColourName"), QStringLiteral("Red,"));

  // The main window's Substitutes page: every item of every list that holds
  // the current item, itself included, by product code.
  quillbase::TQLXQuery& substitutes = module_->qySubstitutionsByStock;
  // Each member of the list is made current in turn, and both must give the same two codes in the
  // same order.
  for (const char* code : {"CD34", "AB12"}) {
    // Moves the main window's current item, which the substitutes query follows. If the code were
    // not found, the rows read below would belong to another item, so the test stops.
    ASSERT_TRUE(module_->qyStockByCategory.Locate("ProductCode", {std::string(code)}));
    Settle();
    QStringList shown;
    for (substitutes.First(); !substitutes.Eof(); substitutes.Next())
      shown << QString::fromStdString(substitutes.FieldByName("ProductCode2").AsString());
    EXPECT_EQ(shown.join(','), QStringLiteral("AB12,CD34")) << code;
  }

  // Another category current in the main window offers its own items.
  module_->taStockCategories.Next();
  // The navigator was last switched to the lists, so the grid has to be entered again for Insert
  // to make an item.
  window.wwDBGrid1Enter();
  window.wwDBNavigator4->Click(TQkNavButton::Insert);
  AnswerModal([&](QWidget& modal) {
    offered = static_cast<TfmLookupStock&>(modal).Offered();
    // Rejecting the dialog chooses nothing and leaves the new item pending, so it is cancelled at
    // the end of the test.
    static_cast<QDialog&>(modal).reject();
  });
  window.lcStock->ClickButton();
  EXPECT_EQ(offered.join(','), QStringLiteral("HG01"));
  module_->taSubstitutionItem.Cancel();
}

TEST_F(SubstitutionListsTest, ClosingWhileEditingPostsAndTheGridsWidthComesBack) {
  module_->QLXDatabase1.Execute("INSERT INTO SubstitutionList (Description) VALUES ('Screws')");
  module_->taSubstitutionList.Refresh();
  // Makes "Screws" the current list, so the typing below changes that row instead of adding one;
  // the single stored row "Wood screws" confirms it.
  module_->taSubstitutionList.First();
  {
    TfmSubstitutionLists window;
    window.show();
    window.wwRecordViewPanel1->TypeText("Description", "Wood screws");
    window.wwDBGrid1->View()->horizontalHeader()->resizeSection(1, 333);
    window.close();
  }
  EXPECT_EQ(Stored("SELECT Description FROM SubstitutionList"), QStringList{"Wood screws"});
  // Closing the window must also leave the query behind its stock lookup shut.
  EXPECT_FALSE(queries_->qyStockForList.Active());
  TfmSubstitutionLists again;
  EXPECT_NEAR(again.wwDBGrid1->View()->horizontalHeader()->sectionSize(1), 333, 8);
}

// Checks that the stock fields of items read too early are filled in by the time the window shows
// them. The order of the steps is the test: close the stock table, read the lists, open the stock
// table, then build the window.
TEST_F(SubstitutionListsTest, ItemsReadBeforeTheStockTableOpenedShowTheirStock) {
  module_->QLXDatabase1.Execute("INSERT INTO SubstitutionList (Description) VALUES ('Screws')");
  module_->QLXDatabase1.Execute("INSERT INTO SubstitutionItem (SubstitutionListID, StockID) VALUES (1, 3)");
  module_->QLXDatabase1.Execute("INSERT INTO SubstitutionItem (SubstitutionListID, StockID) VALUES (1, 1)");
  // As at start-up: the items are read while the stock table is shut.
  module_->taStock.Close();
  module_->taSubstitutionList.Refresh();
  module_->taSubstitutionList.First();
  module_->taStock.Open();
  TfmSubstitutionLists window;
  // StockIDs 3 and 1 are AB05 and AB12. Both rows must show their code, and the lookup box must
  // show that of the first row.
  EXPECT_EQ(Cells(*window.wwDBGrid1, "ProductCode"), QStringLiteral("AB05,AB12"));
  EXPECT_EQ(window.lcStock->Text(), QStringLiteral("AB05"));
}

// No list has been added here, so a new item would have no parent. Insert must show the message,
// return the items to browse state and store nothing.
TEST_F(SubstitutionListsTest, AnItemWithNoListIsRefused) {
  TfmSubstitutionLists window;
  window.wwDBGrid1Enter();
  window.wwDBNavigator4->Click(TQkNavButton::Insert);
  EXPECT_EQ(services_.Texts(), QStringList{"Substitute List has not been defined"});
  EXPECT_EQ(module_->taSubstitutionItem.State(), quillbase::TQLXDataSetState::dsBrowse);
  EXPECT_EQ(Stored("SELECT COUNT(*) FROM SubstitutionItem"), QStringList{"0"});
}

}  // namespace
}  // namespace tarnley::testing

namespace tarnley::testing {
namespace {

TEST_F(StockWindowsTest, TheMainWindowsButtonsOpenTheseWindows) {
  services_.now = QDateTime::currentDateTime();
  TfmOrrStock window;
  const std::vector<std::pair<QToolButton*, QString>> cases = {
      {window.sbStockCategories, "Stock Categories"}, {window.sbSubstitutes, "Substitution Lists"},
      {window.sbSuppliers, "Suppliers"},             {window.sbLocations, "Locations"},
      {window.sbColours, "Colours"},                 {window.sbCoreColours, "Core Colours"},
  };
  for (const auto& [button, caption] : cases) {
    // Declared inside the loop so it starts empty for each button; a button that opened no window
    // would fail here instead of passing on the previous caption.
    QString seen;
    AnswerModal([&seen](QWidget& modal) { seen = modal.windowTitle(); });
    button->click();
    EXPECT_EQ(seen, caption);
  }
  // Edit on the stock grid's item opens its details.
  QString seen;
  AnswerModal([&seen](QWidget& modal) { seen = modal.windowTitle(); });
  window.wwDBNavigator2->Click(TQkNavButton::Edit);
  // The title carries the category's name after the colon, so this also shows that the details
  // opened for the current category.
  EXPECT_EQ(seen, QStringLiteral("Stock Details: Fasteners"));
}

TEST_F(StockWindowsTest, TheTourSavesAScreenshotOfEachStockWindow) {
  services_.now = QDateTime::currentDateTime();
  TfmOrrStock window;
  const QString folder = Path("tour");
  ASSERT_TRUE(RunTour(window, folder));
  const QStringList shots = QDir(folder).entryList({"*.png"});
  // Checks that these nine files exist by name. Other screenshots in the folder are ignored, and
  // the pictures themselves are not examined.
  for (const char* name : {"10-stock-details.png", "11-stock-notes.png", "12-stock-categories.png",
                           "13-suppliers.png", "14-locations.png", "15-colours.png", "16-core-colours.png",
                           "17-substitution-lists.png", "18-lookup-stock.png"})
    EXPECT_TRUE(shots.contains(QString::fromLatin1(name))) << name;
}

}  // namespace
}  // namespace tarnley::testing
