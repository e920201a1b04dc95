// The main window over a small stock database the setup helper made.
#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QToolButton>

#include "app_fixture.h"
#include "kit/qkcomboedit.h"
#include "kit/qkdbtree.h"
#include "kit/qkfilter.h"
#include "kit/qkgrid.h"
#include "kit/qkinifile.h"
#include "kit/qklocate.h"
#include "kit/qknavigator.h"
#include "kit/qkrecordview.h"
#include "stock/dmdata.h"
#include "stock/fmorrstock.h"
#include "stock/tour.h"

namespace tarnley::testing {
namespace {

// Categories Fasteners (three items: AB05 with three cost lines, one of
// them negative; AB12 with none; CD34 with one and a negative Qty of its
// own), Hinges (HG01) and Empty; AB05 and AB12 substitute for each other.
class MainWindowTest : public StartupTest {
 protected:
  // Order matters here: the helper makes the database, the module opens it, SetDmData publishes
  // the module, the rows go in, and only then is the window built, since its constructor already
  // makes a backup and shows a box.
  void SetUp() override {
    ASSERT_EQ(RunSetup(), 0);
    module_ = std::make_unique<TdmData>();
    ASSERT_TRUE(module_->DataModuleCreate()) << services_.Texts().join('|').toStdString();
    SetDmData(module_.get());
    // The rows below refer to items and places by the numbers their insertion order gives them:
    // AB12 is 1, CD34 2, AB05 3 and HG01 4; Bay B is 1 and Bay A 2. Moving or adding an INSERT
    // shifts those numbers and ties cost lines and substitutes to other items. AB05 goes in last
    // so that a grid listing it first shows sorting by code, not by insertion.
    for (const char* sql : {
             "INSERT INTO StockCategories VALUES (1, 'Fasteners')",
             "INSERT INTO StockCategories VALUES (2, 'Hinges')",
             "INSERT INTO StockCategories VALUES (3, 'Empty')",
             "INSERT INTO Location (Name) VALUES ('Bay B')",
             "INSERT INTO Location (Name) VALUES ('Bay A')",
             "INSERT INTO Stock (CategoryID, ProductCode, Description, LotSize, Qty, LocationID) "
             "VALUES (1, 'AB12', 'Brass SCREW 10mm', 1, -1, 1)",
             "INSERT INTO Stock (CategoryID, ProductCode, Description, LotSize, Qty, LocationID) "
             "VALUES (1, 'CD34', 'Steel bolt', 1, -3, 2)",
             "INSERT INTO Stock (CategoryID, ProductCode, Description, LotSize, Qty, LocationID) "
             "VALUES (1, 'AB05', 'Wood screw', 2, 10, 2)",
             "INSERT INTO Stock (CategoryID, ProductCode, Description, LotSize, Qty, LocationID) "
             "VALUES (2, 'HG01', 'Hinge', 1, 4, 1)",
             "INSERT INTO StockCosts (StockID, \"Date\", Lots, LotSize, UnitCost) "
             "VALUES (3, DATE '2024-01-10', 5, 2, 1.5)",
             "INSERT INTO StockCosts (StockID, \"Date\", Lots, LotSize, UnitCost) "
             "VALUES (3, DATE '2024-02-10', -2, 2, 1.5)",
             "INSERT INTO StockCosts (StockID, \"Date\", Lots, LotSize, UnitCost) "
             "VALUES (3, DATE '2024-03-10', 1, 2, 1.5)",
             "INSERT INTO StockCosts (StockID, \"Date\", Lots, LotSize, UnitCost) "
             "VALUES (2, DATE '2024-03-01', 1, 1, 2)",
             "INSERT INTO SubstitutionList (Description) VALUES ('Screws')",
             "INSERT INTO SubstitutionItem (SubstitutionListID, StockID) VALUES (1, 3)",
             "INSERT INTO SubstitutionItem (SubstitutionListID, StockID) VALUES (1, 1)",
         })
      module_->QLXDatabase1.Execute(sql);
    // The queries follow the categories as they open again.
    module_->taStockCategories.Close();
    // The rows above went in by plain SQL, past these tables, so they are read again while the
    // categories are closed; opening the categories comes last.
    for (quillbase::TQLXTable* table : {&module_->taLocation, &module_->taStock, &module_->taStockCosts})
      table->Refresh();
    module_->taStockCategories.Open();
    services_.boxes.clear();
    // Today by the files' clock, so the day's backup is found again.
    services_.now = QDateTime::currentDateTime();
    window_ = std::make_unique<TfmOrrStock>();
    // Kept apart and then cleared, so that each test starts with no boxes and counts only those it
    // causes itself.
    creationBoxes_ = services_.Texts();
    services_.boxes.clear();
  }
  void TearDown() override {
    // The window goes before the module whose data sources its grids and navigators use, and the
    // shared pointer is cleared before the module it points to is destroyed. This also runs when
    // SetUp stopped early, with either pointer still null.
    window_.reset();
    SetDmData(nullptr);
    module_.reset();
  }

  // A column of a grid, top to bottom.
  static QString Column(const TQkDBGrid& grid, const QString& field) {
    // Cells are read as displayed ("1.00", "$1.50"), and the column is looked up by field name, so
    // a moved column is still found. No rows and one blank cell both give an empty string, which
    // is why tests for an empty grid ask RowCount instead.
    QStringList cells;
    for (int row = 0; row < grid.RowCount(); ++row) cells << grid.CellText(row, grid.ColumnOf(field));
    return cells.join(',');
  }
  QString StockCodes() const { return Column(*window_->wwDBGrid2, "ProductCode"); }
  void SetBackupFolder(const QString& folder) {
    quillbase::TQLXTable& options = module_->taOptions;
    options.Edit();
    // A null QString stores NULL, the undefined folder; an empty but non-null one would be stored
    // as text.
    if (folder.isNull()) options.FieldByName("BackupFolder").Clear();
    else options.FieldByName("BackupFolder").SetAsString(folder.toStdString());
    options.Post();
  }

  // Declared before window_, so that it also outlives the window when the members are destroyed in
  // reverse order.
  std::unique_ptr<TdmData> module_;
  std::unique_ptr<TfmOrrStock> window_;
  QStringList creationBoxes_;
};

TEST_F(MainWindowTest, CreationMakesTheDaysFirstBackupOnly) {
  EXPECT_EQ(creationBoxes_.join('|'), QStringLiteral("Database backup completed"));
  // The new window is built while the first still exists; the assignment destroys the old one
  // afterwards. SetUp's window has made the day's backup, so this one shows no box.
  window_ = std::make_unique<TfmOrrStock>();
  EXPECT_EQ(services_.Texts().join('|'), QString());
}

TEST_F(MainWindowTest, TheTreeDrivesTheStockGridByProductCodeAndTheOtherGridsFollow) {
  TfmOrrStock& w = *window_;
  EXPECT_EQ(w.fcDBTreeView1->Texts().join(','), QStringLiteral("Fasteners,Hinges,Empty"));
  EXPECT_EQ(StockCodes(), QStringLiteral("AB05,AB12,CD34"));
  // AB05's cost lines, newest first, and its list's items.
  EXPECT_EQ(Column(*w.wwDBGrid1, "Date").count(','), 2);
  // The lines of March, February and January in turn: 1, -2 and 5 lots.
  EXPECT_EQ(Column(*w.wwDBGrid1, "Lots"), QStringLiteral("1.00,-2.00,5.00"));
  EXPECT_EQ(Column(*w.wwDBGrid1, "UnitCost"), QStringLiteral("$1.50,$1.50,$1.50"));
  // The list shows the selected item itself along with its substitute.
  EXPECT_EQ(Column(*w.wwDBGrid3, "ProductCode2"), QStringLiteral("AB05,AB12"));
  EXPECT_EQ(Column(*w.wwDBGrid3, "LocationName"), QStringLiteral("Bay A,Bay B"));
  // Row 2 is CD34, which has one cost line and stands in no substitution list, so the third grid
  // empties.
  w.wwDBGrid2->View()->setCurrentIndex(w.wwDBGrid2->View()->model()->index(2, 0));
  EXPECT_EQ(Column(*w.wwDBGrid1, "Qty"), QStringLiteral("1.00"));
  EXPECT_EQ(w.wwDBGrid3->RowCount(), 0);
  w.fcDBTreeView1->SelectNode(1);
  EXPECT_EQ(StockCodes(), QStringLiteral("HG01"));
  EXPECT_EQ(w.wwDBGrid1->RowCount(), 0);
  w.fcDBTreeView1->SelectNode(2);
  EXPECT_EQ(w.wwDBGrid2->RowCount(), 0);
  EXPECT_TRUE(services_.boxes.empty());
}

TEST_F(MainWindowTest, InTheCostsGridNextMovesCostLinesAndInsertStillInsertsAnItem) {
  TfmOrrStock& w = *window_;
  w.show();
  w.activateWindow();
  w.wwDBGrid1->View()->setFocus();
  // The navigators change their data source when the costs grid gains focus, which needs a shown,
  // active window and its pending events handled.
  QApplication::processEvents();
  EXPECT_EQ(w.wwDBNavigator1->DataSource(), &module_->dsCostsByStock);
  EXPECT_EQ(w.wwDBNavigator2->DataSource(), &module_->dsCostsByStock);
  w.wwDBNavigator1->Click(TQkNavButton::Next);
  // Next moved the cost lines from row 0 to row 1 and left the stock grid on AB05.
  EXPECT_EQ(w.wwDBGrid1->CurrentRow(), 1);
  EXPECT_EQ(w.wwDBGrid2->CurrentRow(), 0);
  EXPECT_EQ(module_->qyStockByCategory.FieldByName("ProductCode").AsString(), "AB05");
  int details = 0;
  // Takes the place of the details window: it finds taStock already in insert state, and fills in
  // and posts the new item itself.
  w.OtherWindows().StockDetails = [&] {
    ++details;
    quillbase::TQLXTable& stock = module_->taStock;
    EXPECT_EQ(stock.State(), quillbase::TQLXDataSetState::dsInsert);
    stock.FieldByName("ProductCode").SetAsString("AB07");
    stock.Post();
  };
  w.wwDBNavigator2->Click(TQkNavButton::Insert);
  EXPECT_EQ(details, 1);
  // AB07 was given no category here, yet it shows under Fasteners, so the window set the category
  // before opening the details.
  EXPECT_EQ(StockCodes(), QStringLiteral("AB05,AB07,AB12,CD34"));
  // Back in the stock grid the navigators move items again.
  w.wwDBGrid2->View()->setFocus();
  QApplication::processEvents();
  w.wwDBNavigator1->Click(TQkNavButton::Last);
  EXPECT_EQ(module_->qyStockByCategory.FieldByName("ProductCode").AsString(), "CD34");
}

TEST_F(MainWindowTest, InAnEmptyCategoryEditInsertsAndDeleteDoesNothing) {
  TfmOrrStock& w = *window_;
  w.fcDBTreeView1->SelectNode(2);
  std::int64_t category = 0;
  w.OtherWindows().StockDetails = [&] {
    // A failed ASSERT leaves only this lambda; category then keeps its 0 and the check after the
    // click fails too.
    ASSERT_EQ(module_->taStock.State(), quillbase::TQLXDataSetState::dsInsert);
    category = module_->taStock.FieldByName("CategoryID").AsInteger();
  };
  w.wwDBNavigator2->Click(TQkNavButton::Edit);
  EXPECT_EQ(category, 3);
  // The lambda neither posts nor cancels, so it is the window that must end the insert.
  EXPECT_EQ(module_->taStock.State(), quillbase::TQLXDataSetState::dsBrowse);
  // Back to 0, so that the double click has to set the category anew.
  category = 0;
  w.wwDBGrid2DblClick();
  EXPECT_EQ(category, 3);
  const int items = module_->taStock.RecordCount();
  w.wwDBNavigator2->Click(TQkNavButton::Delete);
  EXPECT_TRUE(services_.boxes.empty());
  EXPECT_EQ(module_->taStock.RecordCount(), items);
}

TEST_F(MainWindowTest, NegativeQtyAndLotsAreRedInTheCostsAndSubstitutesGridsOnly) {
  TfmOrrStock& w = *window_;
  const QColor red(Qt::red);
  TQkDBGrid& costs = *w.wwDBGrid1;
  // Row 1 is February's line with -2 lots, whose Qty is negative as well.
  EXPECT_EQ(costs.CellTextColor(1, costs.ColumnOf("Lots")), red);
  EXPECT_EQ(costs.CellTextColor(1, costs.ColumnOf("Qty")), red);
  // An invalid colour means that the grid sets none of its own for the cell.
  EXPECT_FALSE(costs.CellTextColor(1, costs.ColumnOf("LotSize")).isValid());
  EXPECT_FALSE(costs.CellTextColor(0, costs.ColumnOf("Lots")).isValid());
  TQkDBGrid& substitutes = *w.wwDBGrid3;
  EXPECT_EQ(substitutes.CellTextColor(1, substitutes.ColumnOf("Qty")), red);  // AB12
  EXPECT_FALSE(substitutes.CellTextColor(0, substitutes.ColumnOf("Qty")).isValid());
  TQkDBGrid& stock = *w.wwDBGrid2;
  // CD34's -3 shows that the stock grid does hold a negative Qty and still leaves it uncoloured.
  EXPECT_EQ(stock.CellText(2, stock.ColumnOf("Qty")), QStringLiteral("-3.00"));
  EXPECT_FALSE(stock.CellTextColor(2, stock.ColumnOf("Qty")).isValid());
}

TEST_F(MainWindowTest, DeletingAnItemWithCostLinesIsRefusedWithOneBox) {
  TfmOrrStock& w = *window_;
  // One answer is enough: the question takes the Yes, and the refusal that follows only informs.
  services_.answers = {BoxAnswer::Yes};
  w.wwDBNavigator2->Click(TQkNavButton::Delete);
  EXPECT_EQ(services_.Texts().join('|'),
            QStringLiteral("Delete stock item: AB05|Stock has associated stock cost items - cannot delete."));
  EXPECT_EQ(StockCodes(), QStringLiteral("AB05,AB12,CD34"));
  // An item without cost lines goes after the question; No keeps it.
  services_.boxes.clear();
  w.wwDBGrid2->View()->setCurrentIndex(w.wwDBGrid2->View()->model()->index(1, 0));
  services_.answers = {BoxAnswer::No};
  w.DeleteStock();
  EXPECT_EQ(StockCodes(), QStringLiteral("AB05,AB12,CD34"));
  // After the No the grid still stands on AB12, so the same question comes a second time. AB12's
  // place in the substitution list does not keep it from being deleted.
  services_.answers = {BoxAnswer::Yes};
  w.DeleteStock();
  EXPECT_EQ(services_.Texts().join('|'), QStringLiteral("Delete stock item: AB12|Delete stock item: AB12"));
  EXPECT_EQ(StockCodes(), QStringLiteral("AB05,CD34"));
}

TEST_F(MainWindowTest, GridLayoutsAndPanel2sWidthSurviveARestart) {
  {
    // A layout an older version stored: no Location column.
    TQkIniFile ini(TfmOrrStock::GridIniFile());
    // A stored layout parts its columns with ";;", and each column's field name, width and title
    // with tabs.
    ini.WriteString("fmOrrStock.wwDBGrid3", "Selected", "Description\t30\tWhat;;ProductCode2\t12\tCode");
    ASSERT_TRUE(ini.UpdateFile());
  }
  window_ = std::make_unique<TfmOrrStock>();
  TfmOrrStock& w = *window_;
  // The two stored columns keep their place and title, and the eight that the layout lacks are
  // added after them.
  EXPECT_EQ(w.wwDBGrid3->Columns().size(), 10u);
  EXPECT_EQ(w.wwDBGrid3->Columns()[0].Title, QStringLiteral("What"));
  EXPECT_EQ(w.wwDBGrid3->Columns().back().FieldName, QStringLiteral("LocationName"));
  QHeaderView* header = w.wwDBGrid2->View()->horizontalHeader();
  header->moveSection(header->visualIndex(1), 0);  // Description first
  // resizeSection and sectionSize take the logical index, so 0 is still ProductCode although
  // Description now stands first on screen.
  header->resizeSection(0, header->sectionSize(0) * 2);
  w.SetPanel2Width(230);
  w.close();
  // Read while the closed window still exists, so it is close() that must have stored the layout,
  // not the destructor.
  const QString stored = TQkIniFile(TfmOrrStock::GridIniFile()).ReadString("fmOrrStock.wwDBGrid2", "Selected");
  EXPECT_TRUE(stored.startsWith("Description\t15\tDescription;;ProductCode\t")) << stored.toStdString();
  // Ten columns have nine separators between them.
  EXPECT_EQ(stored.count(";;"), 9);

  window_ = std::make_unique<TfmOrrStock>();
  TfmOrrStock& again = *window_;
  EXPECT_EQ(again.Panel2Width(), 230);
  const std::vector<TQkGridColumn>& columns = again.wwDBGrid2->Columns();
  ASSERT_EQ(columns.size(), 10u);
  EXPECT_EQ(columns[0].FieldName, QStringLiteral("Description"));
  EXPECT_EQ(columns[1].FieldName, QStringLiteral("ProductCode"));
  // The second stored entry is ProductCode's, and its second part is the width that the new window
  // must have taken over.
  EXPECT_EQ(QString::number(columns[1].Width), stored.split(";;")[1].split('\t')[1]);
  EXPECT_GT(columns[1].Width, 30);
  EXPECT_EQ(again.wwDBGrid2->CellText(0, 0), QStringLiteral("Wood screw"));
  EXPECT_EQ(again.wwDBGrid3->Columns()[0].Title, QStringLiteral("What"));
}

TEST_F(MainWindowTest, TheFilterDialogShowsOnlyTheItemsStartingWithAB) {
  TfmOrrStock& w = *window_;
  TQkFilterDialog& filter = *w.wwFilterDialog1;
  filter.SetCriterion("ProductCode", "AB");
  ASSERT_TRUE(filter.Apply());
  EXPECT_EQ(StockCodes(), QStringLiteral("AB05,AB12"));
  // The filter stays as the category changes and comes back.
  w.fcDBTreeView1->SelectNode(1);
  EXPECT_EQ(w.wwDBGrid2->RowCount(), 0);
  w.fcDBTreeView1->SelectNode(0);
  EXPECT_EQ(StockCodes(), QStringLiteral("AB05,AB12"));
  filter.ClearCriteria();
  // The quotes must count as part of the text sought. If they ended the SQL string, the OR would
  // hold for every row and the grid would show all three items; it shows none.
  filter.SetCriterion("ProductCode", "ab' OR 'a'='a");
  ASSERT_TRUE(filter.Apply());
  EXPECT_EQ(w.wwDBGrid2->RowCount(), 0);
  QStringList locations;
  filter.SelectFieldNamed("Location");
  // Listed by name, although Bay B has the lower number.
  EXPECT_EQ(filter.ValueList().join(','), QStringLiteral("Bay A,Bay B"));
}

TEST_F(MainWindowTest, LocateFindsDescriptionTextAnywhereInAnyCase) {
  TfmOrrStock& w = *window_;
  TQkLocateDialog& locate = *w.wwLocateDialog1;
  // The dialog opens on the stock grid's selected field and value.
  QTimer::singleShot(0, &locate, [&] {
    EXPECT_EQ(locate.SearchField(), QStringLiteral("ProductCode"));
    EXPECT_EQ(locate.SearchValue(), QStringLiteral("AB05"));
    locate.SetSearchField("Description");
    locate.SetSearchValue("SCREW");
    // In grid order the first match is AB05's "Wood screw" and the next AB12's "Brass SCREW 10mm",
    // so the search ends on row 1.
    EXPECT_TRUE(locate.FindFirst());
    EXPECT_TRUE(locate.FindNext());
    locate.reject();
  });
  // The click runs the dialog and returns once the queued lambda has rejected it, so the lambda
  // has to be queued first.
  w.wwDBNavigator3->Click(QStringLiteral("Locate"));
  EXPECT_EQ(module_->qyStockByCategory.FieldByName("ProductCode").AsString(), "AB12");
  EXPECT_EQ(w.wwDBGrid2->CurrentRow(), 1);
  // The closed dialog keeps Description as its search field, so a call from code finds "Steel
  // bolt" in row 2.
  locate.SetSearchValue("bolt");
  EXPECT_TRUE(locate.FindFirst());
  EXPECT_EQ(w.wwDBGrid2->CurrentRow(), 2);
}

TEST_F(MainWindowTest, TheOptionsDialogEditsTheBackupFolderThroughTheFolderBrowser) {
  TfmOrrStock& w = *window_;
  const QString before = QString::fromStdString(module_->taOptions.FieldByName("BackupFolder").AsString());
  services_.browseAnswer = Path("elsewhere");
  QTimer::singleShot(0, w.rvOptions, [&] {
    EXPECT_EQ(w.rvOptions->windowTitle(), QStringLiteral("Configure Options"));
    EXPECT_EQ(w.rvOptions->EditorText("BackupFolder"), before);
    w.lcBackupFolder->ClickButton();
    EXPECT_EQ(services_.browsedFrom, before);
    EXPECT_EQ(w.lcBackupFolder->Text(), Path("elsewhere"));
    // The edit reaches taOptions through Post, which therefore comes before the dialog is
    // accepted.
    w.rvOptions->Navigator().Click(TQkNavButton::Post);
    w.rvOptions->accept();
  });
  w.sbOptions->click();
  EXPECT_EQ(module_->taOptions.FieldByName("BackupFolder").AsString(), Path("elsewhere").toStdString());
}

TEST_F(MainWindowTest, TheBackupButtonChecksTheFolderFirst) {
  TfmOrrStock& w = *window_;
  int backups = 0;
  w.OtherWindows().Backups = [&] { ++backups; };
  SetBackupFolder(QString());
  w.sbBackup->click();
  SetBackupFolder(Path("missing"));
  w.sbBackup->click();
  EXPECT_EQ(services_.Texts().join('|'),
            QStringLiteral("Backup folder is not defined|Backup folder ") + Path("missing") +
                QStringLiteral(" does not exist."));
  // Neither an undefined nor a missing folder gets as far as the backups window.
  EXPECT_EQ(backups, 0);
  SetBackupFolder(DataFolder());
  w.sbBackup->click();
  EXPECT_EQ(backups, 1);
  // Still the two boxes from before: an existing folder opens the window without a message.
  EXPECT_EQ(services_.boxes.size(), 2u);
}

TEST_F(MainWindowTest, TheCostsFooterFollowsUpdateStockQtyAndCaptionsGoBoldOnHover) {
  quillbase::TQLXTable& options = module_->taOptions;
  for (bool update : {false, true}) {
    options.Edit();
    options.FieldByName("UpdateStockQty").SetAsBoolean(update);
    options.Post();
    // A new window for each value, since the footer is checked as the window is built.
    window_ = std::make_unique<TfmOrrStock>();
    EXPECT_EQ(window_->wwDBGrid1->FooterVisible(), update);
  }
  QToolButton& button = *window_->sbReports;
  QEvent enter(QEvent::Enter);
  // The events are sent straight to the button and handled before sendEvent returns, so the test
  // needs no real pointer and can read the font at once.
  QApplication::sendEvent(&button, &enter);
  EXPECT_TRUE(button.font().bold());
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&button, &leave);
  EXPECT_FALSE(button.font().bold());
}

TEST_F(MainWindowTest, TheTourSavesAScreenshotOfEachWindow) {
  const QString folder = Path("tour");
  ASSERT_TRUE(RunTour(*window_, folder));
  const QStringList shots = QDir(folder).entryList({"*.png"});
  // Only these four names are required; further screenshots in the folder do not fail the test.
  for (const char* name : {"01-main-window.png", "02-options-dialog.png", "03-locate-dialog.png", "04-filter-dialog.png"})
    EXPECT_TRUE(shots.contains(QString::fromLatin1(name))) << name;
  EXPECT_TRUE(services_.boxes.empty());
}

}  // namespace
}  // namespace tarnley::testing
