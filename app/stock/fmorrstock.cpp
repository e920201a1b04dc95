/*
 * Runs the main stock window: a category tree beside the stock grid, cost and substitute tabs
 * under that grid, buttons above and navigators below. The constructor builds the parts, fills the
 * hooks that open other windows, and ends with FormCreate, which restores the saved layout and
 * runs the daily backup. Toolbar clicks, double-clicks and grid entry pass through Guard, so a
 * failure is shown. Item actions take the current row of the stock query, find the same record in
 * the stock table, change it there or in the details window, and refresh the query. FormClose
 * saves the layouts once.
 */
#include "fmorrstock.h"

#include <QCloseEvent>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include "dailybackup.h"
#include "dmdata.h"
#include "fmlistdefault.h"
#include "fmstockdetails.h"
#include "fmsubstitutionlists.h"
#include "kit/qkcomboedit.h"
#include "kit/qkdbtree.h"
#include "kit/qkexceptions.h"
#include "kit/qkfilter.h"
#include "kit/qkformstorage.h"
#include "kit/qkgrid.h"
#include "kit/qklocate.h"
#include "kit/qknavigator.h"
#include "kit/qkrecordview.h"
#include "kit/qkservices.h"
#include "kit/sqltext.h"
#include "stockversion.h"

namespace tarnley {

using quillbase::TQLXBaseDataSet;
using quillbase::TQLXDataSetState;
using quillbase::TQLXVariant;

namespace {

// Used for the object name, the grids' ini sections, the form's ini file name and the stored
// values' prefix. Changing it cuts the window off from the layouts already saved.
constexpr char kFormName[] = "fmOrrStock";
// Windows' inactive-caption, highlight-text and button-face colours.
const QColor kInactiveCaption(191, 205, 219);
const QColor kHighlightText(255, 255, 255);
const QColor kButtonFace(240, 240, 240);

QFont ArialPixels(int pixels, bool bold = false) {
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

// A variant counts as null both when it holds the engine's null and when it holds no value at all.
bool IsNull(const TQLXVariant& value) {
  return std::holds_alternative<quillbase::TQLXNull>(value) ||
         std::holds_alternative<std::monostate>(value);
}

bool Editing(const TQLXBaseDataSet* dataSet) {
  return dataSet != nullptr &&
         (dataSet->State() == TQLXDataSetState::dsEdit || dataSet->State() == TQLXDataSetState::dsInsert);
}

// Shows a window of type Form modally over parent and frees it.
template <typename Form>
std::function<void()> Modal(QWidget* parent) {
  // The form is created anew at each call and destroyed when exec returns, so nothing carries over
  // in the window object between openings. Only the parent pointer is captured, so the parent must
  // outlive the hook.
  return [parent] {
    Form form(parent);
    form.exec();
  };
}

// The Stock Details, list and substitution-list windows behind their hooks.
void OpenStockWindows(TfmOrrStock& window) {
  // Opens nothing yet: each assignment stores a function that a later click calls. The remaining
  // hooks, such as Backups and About, are not set here.
  TfmOrrStock::Windows& windows = window.OtherWindows();
  windows.StockDetails = Modal<TfmStockDetails>(&window);
  windows.StockCategories = Modal<TfmStockCategories>(&window);
  windows.SubstitutionLists = Modal<TfmSubstitutionLists>(&window);
  windows.Suppliers = Modal<TfmSuppliers>(&window);
  windows.Locations = Modal<TfmLocations>(&window);
  windows.Colours = Modal<TfmColours>(&window);
  windows.CoreColours = Modal<TfmCoreColours>(&window);
}

}  // namespace

// The order matters. BuildGrids needs Panel4 and the tree, SetPanel2Width needs the splitter with
// both panes, and FormCreate needs the grids and the splitter because it restores their saved
// state.
TfmOrrStock::TfmOrrStock(QWidget* parent) : QMainWindow(parent) {
  setObjectName(QString::fromLatin1(kFormName));
  setWindowTitle(QStringLiteral("Oda Tarnley Stock Database"));
  setFont(ArialPixels(13));
  auto* client = new QWidget(this);
  auto* layout = new QVBoxLayout(client);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  setCentralWidget(client);
  BuildPanel1();
  layout->addWidget(Panel1);

  Splitter1 = new QSplitter(Qt::Horizontal, client);
  Splitter1->setOpaqueResize(true);
  Splitter1->setChildrenCollapsible(false);
  Panel2 = new QWidget(Splitter1);
  // These two limits are also the range that SetPanel2Width clamps to, so changing them changes
  // which stored widths are accepted.
  Panel2->setMinimumWidth(125);
  Panel2->setMaximumWidth(250);
  auto* treeLayout = new QVBoxLayout(Panel2);
  treeLayout->setContentsMargins(0, 0, 0, 0);
  fcDBTreeView1 = new TQkDBTreeView(Panel2);
  fcDBTreeView1->setFont(ArialPixels(16));
  fcDBTreeView1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  fcDBTreeView1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  treeLayout->addWidget(fcDBTreeView1);
  Panel4 = new QWidget(Splitter1);
  // The adding order makes the tree pane index 0 and the grid pane index 1. The stretch factor,
  // the splitterMoved handler and SetPanel2Width all count on it.
  Splitter1->addWidget(Panel2);
  Splitter1->addWidget(Panel4);
  // Only the grid pane has a stretch factor, so it takes up the change when the window is resized
  // and the tree pane tends to keep its width.
  Splitter1->setStretchFactor(1, 1);
  layout->addWidget(Splitter1, 1);
  // Keeps panel2Width_ in step when the user drags the handle, since that member is what gets
  // saved on closing.
  connect(Splitter1, &QSplitter::splitterMoved, this, [this] { panel2Width_ = Splitter1->sizes().value(0); });
  BuildGrids();
  BuildPanel3();
  layout->addWidget(Panel3);
  BuildDialogs();
  resize(1143, 538);
  // The starting width when nothing is stored; Restore in FormCreate may replace it.
  SetPanel2Width(200);
  fcDBTreeView1->setFocus();
  connect(fcDBTreeView1, &QTreeWidget::itemDoubleClicked, this, [this] { Guard([this] { fcDBTreeView1DblClick(); }); });
  WireBackupsAndAbout();
  WireReports();
  OpenStockWindows(*this);
  FormCreate();
}

TfmOrrStock::~TfmOrrStock() = default;

void TfmOrrStock::BuildPanel1() {
  Panel1 = new QWidget(this);
  Panel1->setFixedHeight(69);
  auto* layout = new QHBoxLayout(Panel1);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(2);
  // Creates one toolbar button, stores it in the member passed by reference, and connects its
  // click through Guard. The layout places buttons in the order of the calls below.
  const auto button = [&](QToolButton*& target, const char* name, const QString& caption,
                          std::function<void()> click) {
    target = new QToolButton(Panel1);
    target->setObjectName(QString::fromLatin1(name));
    target->setText(caption);
    target->setFixedSize(80, 64);
    target->setToolButtonStyle(Qt::ToolButtonTextOnly);
    target->setStyleSheet(QStringLiteral(
        "QToolButton { border: 1px solid #8a9bb0; border-radius: 12px; "
        "background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, stop:1 #c9d6e4); }"
        "QToolButton:pressed { background: #aebfd3; }"));
    // Sends the button's mouse enter and leave events to eventFilter, which makes the caption bold
    // under the pointer.
    target->installEventFilter(this);
    layout->addWidget(target);
    connect(target, &QToolButton::clicked, this, [this, click = std::move(click)] { Guard(click); });
  };
  // "\r\n" in a caption is the line break the button shows.
  button(sbStockCategories, "sbStockCategories", QStringLiteral("Stock\nCategories"),
         [this] { Open(windows_.StockCategories); });
  // The hook is looked up at the click, not now. This lets the constructor fill windows_ after the
  // toolbar has been built, and lets a hook be replaced later.
  button(sbSubstitutes, "sbSubstitutes", QStringLiteral("Substitute\nLists"),
         [this] { Open(windows_.SubstitutionLists); });
  button(sbSuppliers, "sbSuppliers", QStringLiteral("Suppliers"), [this] { Open(windows_.Suppliers); });
  button(sbLocations, "sbLocations", QStringLiteral("Locations"), [this] { Open(windows_.Locations); });
  button(sbColours, "sbColours", QStringLiteral("Colours"), [this] { Open(windows_.Colours); });
  button(sbCoreColours, "sbCoreColours", QStringLiteral("Core \nColours"), [this] { Open(windows_.CoreColours); });
  button(sbOptions, "sbOptions", QStringLiteral("Options"), [this] { sbOptionsClick(); });
  button(sbReports, "sbReports", QStringLiteral("Reports"), [this] { sbReportsClick(); });
  button(sbBackup, "sbBackup", QStringLiteral("Backup"), [this] { sbBackupClick(); });
  button(sbAbout, "sbAbout", QStringLiteral("About"), [this] { Open(windows_.About); });
  button(sbClose, "sbClose", QStringLiteral("Close"), [this] { sbCloseClick(); });
  layout->addStretch(1);
}

void TfmOrrStock::BuildGrids() {
  TdmData* module = dmData();
  auto* layout = new QVBoxLayout(Panel4);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  wwDBGrid2 = new TQkDBGrid(Panel4);
  wwDBGrid2->setObjectName(QStringLiteral("wwDBGrid2"));
  wwDBGrid2->SetColumns({{"ProductCode", 20, "Product Code"}, {"Description", 15, "Description"},
                         {"Dimensions", 16, "Dimensions"}, {"Lots", 9, "Lots"}, {"LotUOM", 10, "Lot UOM"},
                         {"LotSize", 8, "Lot Size"}, {"Qty", 6, "Qty"}, {"UOM", 8, "UOM"},
                         {"ReorderQty", 10, "Reorder Qty"}, {"Location", 32, "Location"}});
  // Stock rows are not typed into here; changes go through the details window and the item
  // buttons.
  wwDBGrid2->SetReadOnly(true);
  wwDBGrid2->View()->setFont(ArialPixels(13, true));
  wwDBGrid2->SetTitleFont(ArialPixels(13, true));
  wwDBGrid2->SetTitleColors(kInactiveCaption, kHighlightText);
  wwDBGrid2->SetAlternatingRowColor(kButtonFace);
  layout->addWidget(wwDBGrid2, 3);

  PageControl1 = new QTabWidget(Panel4);
  PageControl1->setTabPosition(QTabWidget::South);
  // Created without a parent because addTab below hands the grid to the tab widget, which then
  // owns it; wwDBGrid3 is handled the same way.
  wwDBGrid1 = new TQkDBGrid;
  wwDBGrid1->setObjectName(QStringLiteral("wwDBGrid1"));
  wwDBGrid1->SetColumns({{"Date", 13, "Date"}, {"Lots", 10, "Lots"}, {"LotSize", 10, "Lot Size"},
                         {"Qty", 10, "Qty"}, {"UnitCost", 10, "Unit Cost"}, {"UnitSell", 10, "Unit Sell"},
                         {"TotalCost", 10, "Total Cost"}, {"Comments", 49, "Comments"}});
  wwDBGrid1->SetReadOnly(true);
  wwDBGrid3 = new TQkDBGrid;
  wwDBGrid3->setObjectName(QStringLiteral("wwDBGrid3"));
  wwDBGrid3->SetColumns({{"ProductCode2", 20, "Product Code"}, {"Description", 15, "Description"},
                         {"Dimensions", 16, "Dimensions"}, {"Lots", 9, "Lots"}, {"LotUOM", 10, "Lot UOM"},
                         {"LotSize", 8, "Lot Size"}, {"Qty", 6, "Qty"}, {"UOM", 8, "UOM"},
                         {"ReorderQty", 10, "Reorder Qty"}, {"LocationName", 18, "Location"}});
  wwDBGrid3->SetReadOnly(true);
  PageControl1->addTab(wwDBGrid1, QStringLiteral("Costs"));
  PageControl1->addTab(wwDBGrid3, QStringLiteral("Substitutes"));
  PageControl1->setCurrentIndex(0);
  layout->addWidget(PageControl1, 2);

  // Shared by the cost and substitute grids only; the stock grid gets no colour callback.
  const auto colours = [this](const quillbase::TQLXField& field, QColor& text, QColor& background) {
    wwDBGrid1CalcCellColors(field, text, background);
  };
  wwDBGrid1->SetOnCalcCellColors(colours);
  wwDBGrid3->SetOnCalcCellColors(colours);
  // The grid pointer is captured by value, since the loop variable is gone by the time the signal
  // arrives.
  for (TQkDBGrid* grid : {wwDBGrid1, wwDBGrid2, wwDBGrid3})
    connect(grid, &TQkDBGrid::Entered, this, [this, grid] { Guard([this, grid] { wwDBGrid2Enter(*grid); }); });
  connect(wwDBGrid2, &TQkDBGrid::DoubleClicked, this, [this] { Guard([this] { wwDBGrid2DblClick(); }); });
  connect(wwDBGrid3, &TQkDBGrid::DoubleClicked, this, [this] { Guard([this] { wwDBGrid3DblClick(); }); });
  // Without a data module the grids and tree still exist but stay unconnected, so the rest of the
  // constructor can use them.
  if (module == nullptr) return;
  fcDBTreeView1->SetDisplayField(QStringLiteral("Name"));
  fcDBTreeView1->SetDataSource(&module->dsStockCategories);
  wwDBGrid2->SetDataSource(&module->dsStockByCategory);
  wwDBGrid1->SetDataSource(&module->dsCostsByStock);
  wwDBGrid3->SetDataSource(&module->dsSubstitutionsByStock);
}

void TfmOrrStock::BuildPanel3() {
  TdmData* module = dmData();
  Panel3 = new QWidget(this);
  Panel3->setFixedHeight(57);
  auto* layout = new QHBoxLayout(Panel3);
  layout->setContentsMargins(4, 4, 4, 4);
  wwDBNavigator1 = new TQkDBNavigator(
      {TQkNavButton::First, TQkNavButton::Prior, TQkNavButton::Next, TQkNavButton::Last}, Qt::Horizontal, Panel3);
  wwDBNavigator1->SetHint(TQkNavButton::First, QStringLiteral("Move to first record"));
  wwDBNavigator1->SetHint(TQkNavButton::Prior, QStringLiteral("Move to prior record"));
  wwDBNavigator1->SetHint(TQkNavButton::Next, QStringLiteral("Move to next record"));
  wwDBNavigator1->SetHint(TQkNavButton::Last, QStringLiteral("Move to last record"));
  wwDBNavigator2 = new TQkDBNavigator(
      {TQkNavButton::Insert, TQkNavButton::Delete, TQkNavButton::Edit, TQkNavButton::Refresh}, Qt::Horizontal,
      Panel3);
  wwDBNavigator2->SetHint(TQkNavButton::Insert, QStringLiteral("Insert new record"));
  wwDBNavigator2->SetHint(TQkNavButton::Delete, QStringLiteral("Delete current record"));
  wwDBNavigator2->SetHint(TQkNavButton::Edit, QStringLiteral("Edit stock item"));
  wwDBNavigator2->SetHint(TQkNavButton::Refresh, QStringLiteral("Refresh the contents of the dataset"));
  // The item buttons act on the stock item whichever grid the navigator follows.
  wwDBNavigator2->SetCustom(TQkNavButton::Insert, [this] { InsertStock(); });
  // These replace the navigator's own actions. Its Refresh has no replacement and therefore acts
  // on whichever source the navigator currently has.
  wwDBNavigator2->SetCustom(TQkNavButton::Delete, [this] { DeleteStock(); });
  wwDBNavigator2->SetCustom(TQkNavButton::Edit, [this] { wwDBGrid2DblClick(); });
  // Starts with no standard buttons; the two added below are its whole content.
  wwDBNavigator3 = new TQkDBNavigator({}, Qt::Horizontal, Panel3);
  wwDBNavigator3->setToolTip(QStringLiteral("Show stock on hand"));
  wwDBNavigator3->AddButton(QStringLiteral("Locate"), QStringLiteral("Locate a stock record"),
                            [this] { wwDBNavigator3LocateDialogClick(); });
  wwDBNavigator3->AddButton(QStringLiteral("Filter"), QStringLiteral("Filter stocks"),
                            [this] { wwDBNavigator3FilterDialogClick(); });
  for (TQkDBNavigator* navigator : {wwDBNavigator1, wwDBNavigator2, wwDBNavigator3}) layout->addWidget(navigator);
  layout->addStretch(1);
  if (module == nullptr) return;
  wwDBNavigator1->SetDataSource(&module->dsStockByCategory);
  // Only the starting source: wwDBGrid2Enter switches this navigator and wwDBNavigator1 to the
  // grid that gains focus. wwDBNavigator3 is not switched and stays on the stock list.
  wwDBNavigator2->SetDataSource(&module->dsStock);
  wwDBNavigator3->SetDataSource(&module->dsStockByCategory);
}

void TfmOrrStock::BuildDialogs() {
  TdmData* module = dmData();
  wwLocateDialog1 = new TQkLocateDialog(this);
  wwLocateDialog1->setWindowTitle(QStringLiteral("Locate Stock"));
  // The starting search field. A locate request replaces it with the selected column of the stock
  // grid when there is one.
  wwLocateDialog1->SetSearchField(QStringLiteral("Description"));
  wwLocateDialog1->SetMatchType(TQkMatchType::Anywhere);
  wwLocateDialog1->SetCaseSensitive(false);
  wwFilterDialog1 = new TQkFilterDialog(this);
  wwFilterDialog1->setWindowTitle(QStringLiteral("Filter Stock"));
  wwFilterDialog1->SetFields({"ProductCode", "Description", "Qty", "Location"});
  wwFilterDialog1->SetDefaultField(QStringLiteral("Qty"));
  wwFilterDialog1->SetMatchType(TQkMatchType::Start);
  wwFilterDialog1->SetWords(QStringLiteral("or"), QStringLiteral("and"), QStringLiteral("blank"));
  wwFilterDialog1->SetOnSelectField(
      [this](const QString& field, QStringList& values) { wwFilterDialog1SelectField(field, values); });
  // Hidden until the options dialog takes it as its backup-folder editor.
  lcBackupFolder = new TQkComboEdit(this);
  lcBackupFolder->SetOnCustomDlg([this] { lcBackupFolderCustomDlg(); });
  // With no module there is no options record to edit, so rvOptions stays unset and the combo, a
  // child of the main window, must be hidden here.
  if (module == nullptr) {
    lcBackupFolder->hide();
    return;
  }
  wwLocateDialog1->SetDataSource(&module->dsStockByCategory);
  wwFilterDialog1->SetDataSource(&module->dsStockByCategory);
  rvOptions = new TQkRecordViewDialog(module->dsOptions, QStringLiteral("Configure Options"), this);
  rvOptions->AddField(QStringLiteral("Company"), 60, QStringLiteral("Company"));
  // Passes both the combo and its inner line edit, so the dialog can show the one and work with
  // the text of the other.
  rvOptions->AddField(QStringLiteral("BackupFolder"), 60, QStringLiteral("Backup Folder"), lcBackupFolder,
                      lcBackupFolder->Edit());
  rvOptions->SetControlFont(ArialPixels(13, true));
  rvOptions->Navigator().SetFlat(true);
  // The callback records the dialog's window, which the folder chooser later uses as its parent.
  rvOptions->SetOnInitDialog([this](TQkRecordViewDialog& dialog) { rvOptionsInitDialog(dialog); });
}

// Gives the same path as TfmListDefault::GridIniFile. Sections keep the windows apart, for example
// "fmOrrStock.wwDBGrid1" beside "fmSuppliers.wwDBGrid1".
QString TfmOrrStock::GridIniFile() {
  return Services().DataFolder() + QLatin1Char('/') + QString::fromLatin1(kApplicationTitle) + QStringLiteral(".ini");
}

// A separate file from the grid layouts: the application title followed by "_fmOrrStock.ini".
QString TfmOrrStock::FormIniFile() {
  return Services().DataFolder() + QLatin1Char('/') + QString::fromLatin1(kApplicationTitle) + QLatin1Char('_') +
         QString::fromLatin1(kFormName) + QStringLiteral(".ini");
}

int TfmOrrStock::Panel2Width() const { return panel2Width_; }

void TfmOrrStock::SetPanel2Width(int width) {
  // Asking for 300 stores 250 and asking for 50 stores 125, so a stored width outside the pane's
  // limits does no harm.
  panel2Width_ = std::clamp(width, Panel2->minimumWidth(), Panel2->maximumWidth());
  // The splitter may not have its final width yet. If it is 100 wide and the pane is 250, the
  // total becomes 450, leaving the grids 200 less the handle instead of a negative size.
  const int total = std::max(Splitter1->width(), panel2Width_ + 200);
  Splitter1->setSizes({panel2Width_, total - panel2Width_ - Splitter1->handleWidth()});
}

// Layouts are restored before anything touches the database, so the window has its saved look even
// without a module or when the backup step fails.
void TfmOrrStock::FormCreate() {
  for (TQkDBGrid* grid : {wwDBGrid1, wwDBGrid2, wwDBGrid3}) {
    grid->SetIniFile(GridIniFile());
    grid->SetLayoutSection(QString::fromLatin1(kFormName) + QLatin1Char('.') + grid->objectName());
    grid->LoadFromIniFile();
  }
  storage_ = std::make_unique<TQkFormStorage>(*this, FormIniFile(), QString::fromLatin1(kFormName) + QLatin1Char('\\'));
  // Registered before Restore so that the pane width is among the values it handles; the getter
  // serves Save and the setter serves Restore.
  storage_->AddStoredValue(
      QStringLiteral("Panel2.Width"), [this] { return Panel2Width(); }, [this](int width) { SetPanel2Width(width); });
  storage_->Restore();
  TdmData* module = dmData();
  if (module == nullptr) return;
  try {
    // A false result ends the start-up here, and the footer setting is left untouched.
    if (!RunDailyBackup(*module)) return;
    quillbase::TQLXTable& options = module->taOptions;
    // The tests run from left to right, so the field is read only when the options table is open
    // and has a record; otherwise the footer is hidden.
    wwDBGrid1->SetFooterVisible(options.Active() && !options.IsEmpty() &&
                                options.FieldByName("UpdateStockQty").AsBoolean());
  } catch (...) {
    // FormCreate runs inside the constructor, so an exception leaving it would destroy the
    // half-built window. Showing it lets construction finish.
    ShowException(std::current_exception());
  }
}

void TfmOrrStock::FormClose() {
  if (closed_) return;
  // Set before the saving starts, so a second close event does not write the files again.
  closed_ = true;
  // Puts the plain title back first, so the grid is saved with "Qty" whatever the column was
  // called while running.
  wwDBGrid2->SetColumnTitle(QStringLiteral("Qty"), QStringLiteral("Qty"));
  for (TQkDBGrid* grid : {wwDBGrid1, wwDBGrid2, wwDBGrid3}) grid->SaveToIniFile();
  if (storage_) storage_->Save();
}

void TfmOrrStock::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();
}

bool TfmOrrStock::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
    // The cast and the parent test limit the effect to toolbar buttons, even if the filter is
    // installed on other objects.
    if (auto* button = qobject_cast<QToolButton*>(watched); button != nullptr && button->parent() == Panel1) {
      QFont font = button->font();
      font.setBold(event->type() == QEvent::Enter);
      button->setFont(font);
    }
  }
  // The event is passed on, so the button still does its own hover handling.
  return QMainWindow::eventFilter(watched, event);
}

// Qt does not support exceptions thrown through its event loop, so they must be caught inside the
// slot. ShowException is called within the catch because current_exception is only set there.
void TfmOrrStock::Guard(const std::function<void()>& handler) {
  try {
    handler();
  } catch (...) {
    ShowException(std::current_exception());
  }
}

// An unset hook does nothing; calling an empty std::function would throw.
void TfmOrrStock::Open(const std::function<void()>& window) {
  if (window) window();
}

// Moves the stock table to the record with this ID, so that the details window and Delete act on
// it. False means the ID is null or was not found, and callers then stop.
bool TfmOrrStock::LocateStock(const TQLXVariant& id) {
  if (IsNull(id)) return false;
  return dmData()->taStock.Locate("ID", {id});
}

void TfmOrrStock::RefreshStockGrid() {
  quillbase::TQLXQuery& query = dmData()->qyStockByCategory;
  // A closed query is left closed rather than being opened by the refresh.
  if (query.Active()) query.Refresh();
}

void TfmOrrStock::InsertStock() {
  TdmData& module = *dmData();
  // The table is already in insert state when the details window opens, so the window starts on
  // the new record.
  module.taStock.Insert();
  Open(windows_.StockDetails);
  // The details window posts or cancels what it edits; nothing stays half
  // inserted when it did neither.
  if (Editing(&module.taStock)) module.taStock.Cancel();
  RefreshStockGrid();
}

void TfmOrrStock::EditStock() {
  TdmData& module = *dmData();
  // The grid shows a query while edits go to taStock, which has its own position. The ID links the
  // two; without the locate, the window would open on whatever record the table last stood on.
  if (module.qyStockByCategory.IsEmpty() ||
      !LocateStock(module.qyStockByCategory.FieldByName("ID").Value()))
    return;
  Open(windows_.StockDetails);
  // Drops an edit that the details window left open, so the table is back in browse state before
  // the list is refreshed.
  if (Editing(&module.taStock)) module.taStock.Cancel();
  RefreshStockGrid();
}

void TfmOrrStock::DeleteStock() {
  TdmData& module = *dmData();
  if (module.qyStockByCategory.IsEmpty() ||
      !LocateStock(module.qyStockByCategory.FieldByName("ID").Value()))
    return;
  // Read from the query row the user sees, so the question names the item that was selected.
  const QString code = FromEngineText(module.qyStockByCategory.FieldByName("ProductCode").AsString());
  if (Services().ShowBox(BoxKind::Warning, QStringLiteral("Delete stock item: ") + code, BoxButtons::YesNo) !=
      BoxAnswer::Yes)
    return;
  // Deletes from the table, which LocateStock placed on this item. The query still lists the row
  // until the refresh.
  module.taStock.Delete();
  RefreshStockGrid();
}

void TfmOrrStock::wwDBGrid2DblClick() {
  // On an empty list a double-click starts a new item, as there is nothing to edit. The
  // navigator's Edit button runs this method too.
  if (dmData()->qyStockByCategory.IsEmpty()) InsertStock();
  else EditStock();
}

void TfmOrrStock::wwDBGrid3DblClick() {
  // Pending edits are posted first; if a post fails, its exception ends the action and Guard shows
  // it.
  PostPendingEdits();
  quillbase::TQLXQuery& substitutes = dmData()->qySubstitutionsByStock;
  if (substitutes.IsEmpty()) return;
  const quillbase::TQLXField& id = substitutes.FieldByName("SubstituteStockID");
  // Opens the substitute itself, not the item it replaces: the ID comes from SubstituteStockID. A
  // row with no linked item, or one no longer in the table, is ignored.
  if (id.IsNull() || !LocateStock(TQLXVariant(id.AsInteger()))) return;
  Open(windows_.StockDetails);
  if (Editing(&dmData()->taStock)) dmData()->taStock.Cancel();
  RefreshStockGrid();
}

void TfmOrrStock::PostPendingEdits() {
  for (TQkDBGrid* grid : {wwDBGrid1, wwDBGrid2, wwDBGrid3})
    if (TQLXBaseDataSet* dataSet = grid->DataSet(); Editing(dataSet)) dataSet->Post();
}

void TfmOrrStock::wwDBGrid2Enter(TQkDBGrid& grid) {
  wwDBNavigator1->SetDataSource(grid.DataSource());
  wwDBNavigator2->SetDataSource(grid.DataSource());
}

void TfmOrrStock::wwDBGrid1CalcCellColors(const quillbase::TQLXField& field, QColor& text, QColor&) {
  // A quantity of -2 is drawn red, while 0 and null keep the normal colour. The null test comes
  // before AsFloat, and the background is never changed.
  if ((field.FieldName() == "Qty" || field.FieldName() == "Lots") && !field.IsNull() && field.AsFloat() < 0)
    text = Qt::red;
}

void TfmOrrStock::wwDBNavigator3LocateDialogClick() {
  wwLocateDialog1->SetDataSource(wwDBGrid2->DataSource());
  const QString field = wwDBGrid2->SelectedField();
  TQLXBaseDataSet* dataSet = wwDBGrid2->DataSet();
  if (!field.isEmpty() && dataSet != nullptr && dataSet->Active()) {
    wwLocateDialog1->SetSearchField(field);
    // Offers the current row's value in the selected column as the search text. If the dataset
    // lacks that field, the earlier search text stays.
    if (const quillbase::TQLXField* selected = dataSet->FindField(ToEngineText(field)))
      wwLocateDialog1->SetSearchValue(FromEngineText(selected->AsString()));
  }
  wwLocateDialog1->Execute();
}

void TfmOrrStock::wwDBNavigator3FilterDialogClick() { wwFilterDialog1->Execute(); }

void TfmOrrStock::wwFilterDialog1SelectField(const QString& field, QStringList& values) {
  // Only Location gets a list of values; for other fields the list is left as it was passed in.
  if (field != QLatin1String("Location")) return;
  quillbase::TQLXTable& locations = dmData()->taLocation;
  if (!locations.Active()) return;
  // Walk the table without the controls on it seeing every row.
  const quillbase::TQLXBookmark at = locations.GetBookmark();
  locations.DisableControls();
  try {
    for (locations.First(); !locations.Eof(); locations.Next())
      values << FromEngineText(locations.FieldByName("Name").AsString());
    // Returns to the record the table stood on before the walk. An empty bookmark means there was
    // no position to return to.
    if (!at.empty()) locations.GotoBookmark(at);
  } catch (...) {
    // DisableControls must be matched on the failure path too, or controls on the table would stay
    // frozen. The exception then goes on to the caller.
    locations.EnableControls();
    throw;
  }
  locations.EnableControls();
}

void TfmOrrStock::fcDBTreeView1DblClick() { Open(windows_.StockCategories); }

void TfmOrrStock::sbOptionsClick() {
  // The dialog exists only when there is a data module, so this test also covers the dmData call
  // below.
  if (rvOptions == nullptr) return;
  dmData()->taOptions.Open();
  rvOptions->Execute();
}

void TfmOrrStock::rvOptionsInitDialog(TQkRecordViewDialog& dialog) { optionsWindow_ = &dialog; }

void TfmOrrStock::lcBackupFolderCustomDlg() {
  quillbase::TQLXTable& options = dmData()->taOptions;
  QString start;
  if (options.Active() && !options.IsEmpty() && !options.FieldByName("BackupFolder").IsNull())
    start = FromEngineText(options.FieldByName("BackupFolder").AsString());
  // The options dialog is the parent when known, so the folder chooser opens above it rather than
  // behind it.
  const QString chosen = Services().BrowseFolder(optionsWindow_ ? optionsWindow_ : this, start);
  if (!chosen.isEmpty()) {
    // The editor edits the record as typing into it would.
    if (options.Active() && !Editing(&options)) options.Edit();
    // Turns Qt's forward slashes into the platform's own form; on Windows "D:/Data" becomes
    // "D:\Data".
    lcBackupFolder->SetText(QDir::toNativeSeparators(chosen));
  }
  if (optionsWindow_ != nullptr) {
    // Brings the options dialog back to the front after the chooser closes, whether or not a
    // folder was chosen.
    optionsWindow_->activateWindow();
    lcBackupFolder->setFocus();
  }
}

void TfmOrrStock::sbReportsClick() {
  const QString folder = Services().DataFolder() + QStringLiteral("/Templates");
  if (!QFileInfo(folder).isDir()) {
    if (Services().ShowBox(BoxKind::Warning, QStringLiteral("Report folder does not exist\r\n  Create the folder?"),
                           BoxButtons::YesNo) != BoxAnswer::Yes)
      return;
    // mkdir creates a single level, so it fails if the data folder itself does not exist.
    if (!QDir().mkdir(folder)) {
      Services().ShowBox(BoxKind::Information, folder + QStringLiteral(" not created"), BoxButtons::Ok);
      return;
    }
    Services().ShowBox(BoxKind::Information, folder + QStringLiteral(" created"), BoxButtons::Ok);
  }
  if (!windows_.ReportTemplates) return;
  const QString chosen = windows_.ReportTemplates();
  // The template hook returns a bare name, empty when none was chosen. "Costs" would open
  // Templates/Costs.rtm in the data folder.
  if (!chosen.isEmpty() && windows_.Report) windows_.Report(folder + QLatin1Char('/') + chosen + QStringLiteral(".rtm"));
}

void TfmOrrStock::sbBackupClick() {
  // Posted before the backup window opens, so that a backup made there does not miss an unfinished
  // edit; a refused post stops here.
  PostPendingEdits();
  quillbase::TQLXTable& options = dmData()->taOptions;
  // Open and non-empty are tested before the field is read. A null folder gets this message, while
  // a folder missing on disk gets the one below.
  if (!options.Active() || options.IsEmpty() || options.FieldByName("BackupFolder").IsNull()) {
    Services().ShowBox(BoxKind::Error, QStringLiteral("Backup folder is not defined"), BoxButtons::Ok);
    return;
  }
  const QString folder = FromEngineText(options.FieldByName("BackupFolder").AsString());
  if (!QFileInfo(folder).isDir()) {
    Services().ShowBox(BoxKind::Error, QStringLiteral("Backup folder ") + folder + QStringLiteral(" does not exist."),
                       BoxButtons::Ok);
    return;
  }
  Open(windows_.Backups);
}

// Goes through closeEvent, so the button saves the layout just as the window's own close box does.
void TfmOrrStock::sbCloseClick() { close(); }

}  // namespace tarnley
