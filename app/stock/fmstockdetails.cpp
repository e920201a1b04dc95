/*
 * Edits one stock item, its notes and its cost lines directly on the shared tables of dmData(), so
 * the window works on whichever item is current there. A change in the cost lines reaches
 * CostsLink, which queues one footer refresh; that refresh sums the lines, shows the totals and
 * writes them back into the item. Entering the item panels or the cost grid posts the other side's
 * pending edit and then points the single navigator at the side entered, and Delete and Cancel act
 * on that side. Closing goes through done(), which keeps the window open while FormClose cannot
 * store the edits.
 */
#include "fmstockdetails.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTableView>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "dmdata.h"
#include "dmdataqueries.h"
#include "kit/qkexceptions.h"
#include "kit/qkformstorage.h"
#include "kit/qkgrid.h"
#include "kit/qknavigator.h"
#include "kit/qkrecordpanel.h"
#include "kit/qkservices.h"
#include "kit/sqltext.h"
#include "stockversion.h"

namespace tarnley {

using quillbase::TQLXBaseDataSet;
using quillbase::TQLXDataSetState;

namespace {

// Serves as object name, as part of the form's ini file name and as the prefix of the grid's
// section, so changing it makes saved layouts unfindable.
constexpr char kDetailsFormName[] = "fmStockDetails";
const QColor kPaleYellow(255, 255, 224);
const QColor kDetailsInactiveCaption(191, 205, 219);
const QColor kDetailsHighlightText(255, 255, 255);
const QColor kDetailsButtonFace(240, 240, 240);

// A new record not yet posted counts as editing, so the callers post it like a changed one.
bool IsEditing(const TQLXBaseDataSet& dataSet) {
  return dataSet.State() == TQLXDataSetState::dsEdit || dataSet.State() == TQLXDataSetState::dsInsert;
}

// A total as the footer shows it ("#0.00").
QString FooterNumber(double value) {
  // Values that would round to zero become a true 0; otherwise -0.001 would be shown as "-0.00".
  if (value > -0.005 && value < 0.005) value = 0;
  return QString::number(value, 'f', 2);
}

double SumOf(const quillbase::TQLXQuery& query, const char* field) {
  // A closed query, an empty result and a null sum all count as 0, so an item without cost lines
  // shows 0.00.
  if (!query.Active() || query.IsEmpty()) return 0;
  const quillbase::TQLXField& sum = query.FieldByName(field);
  return sum.IsNull() ? 0 : sum.AsFloat();
}

// Whether a stored total already holds the sum (a null total does not).
bool Holds(const quillbase::TQLXField& field, double sum) { return !field.IsNull() && field.AsFloat() == sum; }

}  // namespace

// Follows the cost lines: every change of the item's lines (opening, a post,
// a delete, a refresh, the item moving) asks for a footer refresh. Moving
// between the lines changes no total and asks for none.
class TfmStockDetails::CostsLink : public quillbase::TQLXDataLink {
 public:
  explicit CostsLink(TfmStockDetails& form) : form_(form) {}

 protected:
  void ActiveChanged() override { form_.ScheduleFooter(); }
  void DataSetChanged() override { form_.ScheduleFooter(); }
  void DataSetScrolled(std::int32_t) override {}
  void RecordChanged(quillbase::TQLXField*) override {}

 private:
  // A plain reference is enough, because the form owns the link and detaches it in its destructor
  // before its members go.
  TfmStockDetails& form_;
};

TfmStockDetails::TfmStockDetails(QWidget* parent)
    : QDialog(parent), costsLink_(std::make_unique<CostsLink>(*this)) {
  setObjectName(QString::fromLatin1(kDetailsFormName));
  setWindowTitle(QStringLiteral("Stock Details"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  BuildItemPanel();
  layout->addWidget(Panel1);
  BuildCostGrid();
  layout->addWidget(Panel2, 1);
  BuildNavigator();
  layout->addWidget(Panel3);
  resize(905, 663);
  // Installed on the application, so that wheel and key events are seen before the child widget
  // they are meant for; eventFilter narrows them down to this window.
  qApp->installEventFilter(this);
  // Runs after the three build steps, since it restores saved layouts onto widgets that must
  // already exist.
  FormCreate();
}

TfmStockDetails::~TfmStockDetails() {
  // The filter and the link are removed first, so that neither events nor table changes call into
  // the window while it is being taken down.
  qApp->removeEventFilter(this);
  costsLink_->SetDataSource(nullptr);
  if (TdmDataQueries* queries = dmDataQueries()) queries->qySumQty.Close();
  if (TdmData* module = dmData()) {
    // The table is shared and outlives this window, so the Qty field gets back the flag it had
    // before BuildCostGrid locked it.
    if (quillbase::TQLXField* qty = module->taStockCosts.FindField("Qty")) qty->SetReadOnly(costQtyWasReadOnly_);
  }
}

void TfmStockDetails::BuildItemPanel() {
  TdmData* module = dmData();
  Panel1 = new QWidget(this);
  Panel1->setFixedHeight(369);
  auto* layout = new QVBoxLayout(Panel1);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  wwRecordViewPanel1 = new TQkRecordViewPanel(Panel1);
  wwRecordViewPanel1->setFixedHeight(208);
  wwRecordViewPanel1->SetReadOnlyColor(kPaleYellow);
  // Set before any field is added, so that the handler is in place when the Qty editor is created.
  wwRecordViewPanel1->SetOnAfterCreateControl(
      [this](const QString& field, QWidget& editor) { wwRecordViewPanel1AfterCreateControl(field, editor); });
  wwRecordViewPanel4 = new TQkRecordViewPanel(Panel1);
  wwRecordViewPanel4->SetReadOnlyColor(kPaleYellow);
  layout->addWidget(wwRecordViewPanel1);
  layout->addWidget(wwRecordViewPanel4, 1);
  // Without a data module the panels stay empty and wwDBRichEdit1 is not set here, which is why
  // the notes code tests it for null.
  if (module == nullptr) return;
  TQkRecordViewPanel& item = *wwRecordViewPanel1;
  item.SetDataSource(&module->dsStock);
  item.AddField(QStringLiteral("ProductCode"), 20, QStringLiteral("Product Code"), true);
  item.AddLookupField(QStringLiteral("SupplierName"), 24, QStringLiteral("Supplier"), module->taSupplier,
                      QStringLiteral("SupplierID"), QStringLiteral("Name"));
  item.AddField(QStringLiteral("Description"), 40, QStringLiteral("Description"));
  item.AddField(QStringLiteral("Dimensions"), 16, QStringLiteral("Dimensions"));
  item.AddLineBreak();
  item.AddField(QStringLiteral("Lots"), 10, QStringLiteral("Lots"));
  item.AddField(QStringLiteral("LotSize"), 10, QStringLiteral("Lot Size"));
  item.AddField(QStringLiteral("LotUOM"), 16, QStringLiteral("Lot UOM"));
  item.AddField(QStringLiteral("Qty"), 10, QStringLiteral("Qty"));
  item.AddField(QStringLiteral("UOM"), 16, QStringLiteral("UOM"));
  item.AddField(QStringLiteral("ReorderQty"), 10, QStringLiteral("Reorder Qty"));
  item.AddLineBreak();
  item.AddLookupField(QStringLiteral("LocationName"), 32, QStringLiteral("Location"), module->taLocation,
                      QStringLiteral("LocationID"), QStringLiteral("Name"));
  item.AddLookupField(QStringLiteral("ColourName"), 20, QStringLiteral("Colour"), module->taColours,
                      QStringLiteral("ColourID"), QStringLiteral("Colour"));
  item.AddLookupField(QStringLiteral("CoreColourName"), 20, QStringLiteral("Core Colour"), module->taCoreColours,
                      QStringLiteral("CoreColourID"), QStringLiteral("Colour"));
  item.AddLineBreak();
  QFont labels(QStringLiteral("Arial"));
  labels.setPixelSize(13);
  labels.setBold(true);
  item.SetLabelFont(labels);
  wwRecordViewPanel4->SetDataSource(&module->dsStock);
  wwDBRichEdit1 = wwRecordViewPanel4->AddMemoField(QStringLiteral("Notes"), QStringLiteral("Notes"));
  wwDBRichEdit1->setToolTip(QStringLiteral("Press F2 to edit"));
  wwRecordViewPanel4->SetLabelFont(labels);
  // Both panels edit the same taStock record, so entering the notes counts as entering the item
  // and shares its handler.
  for (TQkRecordViewPanel* panel : {wwRecordViewPanel1, wwRecordViewPanel4})
    connect(panel, &TQkRecordViewPanel::Entered, this, [this] { Guard([this] { Panel1Enter(); }); });
}

void TfmStockDetails::BuildCostGrid() {
  TdmData* module = dmData();
  Panel2 = new QWidget(this);
  auto* layout = new QVBoxLayout(Panel2);
  layout->setContentsMargins(0, 0, 0, 0);
  wwDBGrid2 = new TQkDBGrid(Panel2);
  wwDBGrid2->setObjectName(QStringLiteral("wwDBGrid2"));
  wwDBGrid2->SetColumns({{"Date", 10, "Date"}, {"Lots", 10, "Lots"}, {"LotSize", 10, "Lot Size"},
                         {"Qty", 10, "Qty"}, {"UnitCost", 10, "Unit Cost"}, {"UnitSell", 10, "Unit Sell"},
                         {"TotalCost", 10, "Total Cost"}, {"Comments", 40, "Comments"}});
  wwDBGrid2->SetFooterVisible(true);
  QFont titles(QStringLiteral("Arial"));
  titles.setPixelSize(13);
  titles.setBold(true);
  wwDBGrid2->SetTitleFont(titles);
  wwDBGrid2->SetTitleColors(kDetailsInactiveCaption, kDetailsHighlightText);
  wwDBGrid2->SetAlternatingRowColor(kDetailsButtonFace);
  wwDBGrid2->SetOnCalcCellColors([this](const quillbase::TQLXField& field, QColor& text, QColor& background) {
    wwDBGrid2CalcCellColors(field, text, background);
  });
  layout->addWidget(wwDBGrid2);
  connect(wwDBGrid2, &TQkDBGrid::Entered, this, [this] { Guard([this] { wwDBGrid2Enter(); }); });
  // The comments cell opens its editor as it is reached; the others wait.
  connect(wwDBGrid2->View()->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) {
            if (current.isValid() && wwDBGrid2->SelectedField() == QLatin1String("Comments"))
              wwDBGrid2->View()->edit(current);
          });
  if (module == nullptr) return;
  // The database computes a line's Qty: the grid never lets it be typed.
  if (quillbase::TQLXField* qty = module->taStockCosts.FindField("Qty")) {
    // Remembered before the field is locked, because the destructor has to put this value back.
    costQtyWasReadOnly_ = qty->ReadOnly();
    qty->SetReadOnly(true);
  }
  wwDBGrid2->SetDataSource(&module->dsStockCosts);
  // The link watches the same source as the grid, so the footer follows exactly the lines the grid
  // shows.
  costsLink_->SetDataSource(&module->dsStockCosts);
}

void TfmStockDetails::BuildNavigator() {
  TdmData* module = dmData();
  Panel3 = new QWidget(this);
  Panel3->setFixedHeight(57);
  auto* layout = new QHBoxLayout(Panel3);
  layout->setContentsMargins(4, 4, 4, 4);
  wwDBNavigator2 = new TQkDBNavigator({TQkNavButton::Insert, TQkNavButton::Delete, TQkNavButton::Post,
                                       TQkNavButton::Cancel, TQkNavButton::Edit, TQkNavButton::Refresh},
                                      Qt::Horizontal, Panel3);
  wwDBNavigator2->SetHint(TQkNavButton::Insert, QStringLiteral("Insert new record"));
  wwDBNavigator2->SetHint(TQkNavButton::Delete, QStringLiteral("Delete current record"));
  wwDBNavigator2->SetHint(TQkNavButton::Post, QStringLiteral("Post changes of current record"));
  wwDBNavigator2->SetHint(TQkNavButton::Cancel, QStringLiteral("Cancel changes made to current record"));
  wwDBNavigator2->SetHint(TQkNavButton::Edit, QStringLiteral("Edit current record"));
  wwDBNavigator2->SetHint(TQkNavButton::Refresh, QStringLiteral("Refresh the contents of the dataset"));
  // Delete and Cancel go through the window's own handlers: a delete has to ask first, and
  // cancelling a new item also closes the window.
  wwDBNavigator2->SetCustom(TQkNavButton::Delete, [this] { wwDBNavigator2DeleteClick(); });
  wwDBNavigator2->SetCustom(TQkNavButton::Cancel, [this] { wwDBNavigator2CancelClick(); });
  layout->addWidget(wwDBNavigator2);
  layout->addStretch(1);
  // The navigator starts on the item; Panel1Enter and wwDBGrid2Enter switch it from then on.
  if (module != nullptr) wwDBNavigator2->SetDataSource(&module->dsStock);
}

QString TfmStockDetails::FormIniFile() {
  return Services().DataFolder() + QLatin1Char('/') + QString::fromLatin1(kApplicationTitle) + QLatin1Char('_') +
         QString::fromLatin1(kDetailsFormName) + QStringLiteral(".ini");
}

void TfmStockDetails::FormCreate() {
  TdmData* module = dmData();
  // With an open category named "Timber" the title becomes "Stock Details: Timber"; with no
  // category it stays as it is.
  if (module != nullptr && module->taStockCategories.Active() && !module->taStockCategories.IsEmpty())
    setWindowTitle(windowTitle() + QStringLiteral(": ") +
                   FromEngineText(module->taStockCategories.FieldByName("Name").AsString()));
  // The grid layout goes into an ini file without the form name in it, so the section name is what
  // tells this grid from others. File and section must both be set before the load.
  wwDBGrid2->SetIniFile(QString::fromLatin1(kApplicationTitle).prepend(Services().DataFolder() + QLatin1Char('/')) +
                        QStringLiteral(".ini"));
  wwDBGrid2->SetLayoutSection(QString::fromLatin1(kDetailsFormName) + QStringLiteral(".wwDBGrid2"));
  wwDBGrid2->LoadFromIniFile();
  storage_ = std::make_unique<TQkFormStorage>(*this, FormIniFile(), QString::fromLatin1(kDetailsFormName));
  storage_->Restore();
}

bool TfmStockDetails::FormClose() {
  // Once a close has succeeded, a further call must not save or post again.
  if (closed_) return true;
  // Whatever the footer still owes is written before the window goes.
  if (footerPending_) Guard([this] { wwDBGrid2UpdateFooter(); });
  // Layout and position are saved before the posts, so they are kept even if a post fails and the
  // window stays open.
  wwDBGrid2->SaveToIniFile();
  if (storage_) storage_->Save();
  TdmData* module = dmData();
  if (module == nullptr) {
    closed_ = true;
    return true;
  }
  // The item is posted before its lines. A failed post is shown and gives false, so the window
  // stays open and the user can correct or cancel the edit. Posting a line can request a new
  // footer refresh; it is run here directly, because the queued one would come only after the
  // window has closed.
  try {
    if (IsEditing(module->taStock)) module->taStock.Post();
    if (IsEditing(module->taStockCosts)) module->taStockCosts.Post();
    // The last post may have changed the totals.
    if (footerPending_) wwDBGrid2UpdateFooter();
  } catch (...) {
    ShowException(std::current_exception());
    return false;
  }
  // Set only once everything is stored; from here on ScheduleFooter ignores further changes.
  closed_ = true;
  return true;
}

void TfmStockDetails::done(int result) {
  // QDialog's accept and reject both end in done(), so leaving here without calling the base keeps
  // the window open whichever way it was asked to close.
  if (!FormClose()) return;
  QDialog::done(result);
}

void TfmStockDetails::Guard(const std::function<void()>& handler) {
  try {
    // Qt does not support exceptions passing through its event handling, so whatever a handler
    // throws must be caught and shown here.
    handler();
  } catch (...) {
    ShowException(std::current_exception());
  }
}

void TfmStockDetails::ScheduleFooter() {
  // The write-back's own post re-ranges the lines: that refresh is not asked.
  if (writingBack_ || footerPending_ || closed_) return;
  // The flag merges a burst of notices into one refresh: the first queues it and the rest return
  // above until it has run.
  footerPending_ = true;
  // Queued, so that the refresh runs after the table has finished the change it is reporting, not
  // in the middle of it. The flag is tested again on arrival because FormClose may already have
  // done the work, and a call still waiting is dropped by Qt when the window is destroyed.
  QMetaObject::invokeMethod(
      this, [this] { if (footerPending_) Guard([this] { wwDBGrid2UpdateFooter(); }); }, Qt::QueuedConnection);
}

void TfmStockDetails::wwDBGrid2UpdateFooter() {
  // Cleared first, so that a refresh that fails does not block later ones.
  footerPending_ = false;
  TdmData* module = dmData();
  TdmDataQueries* queries = dmDataQueries();
  if (writingBack_ || module == nullptr || queries == nullptr) return;
  quillbase::TQLXQuery& sums = queries->qySumQty;
  // An open query would keep its old result; closing and opening it sums the lines as they are
  // stored now.
  sums.Close();
  sums.Open();
  // The label goes to whichever column comes first. If that is Qty or Lots, the total written
  // below replaces it.
  if (!wwDBGrid2->Columns().empty())
    wwDBGrid2->SetFooterText(wwDBGrid2->Columns().front().FieldName, QStringLiteral("Total:"));
  const double sumQty = SumOf(sums, "SumQty");
  const double sumLots = SumOf(sums, "SumLots");
  wwDBGrid2->SetFooterText(QStringLiteral("Qty"), FooterNumber(sumQty));
  wwDBGrid2->SetFooterText(QStringLiteral("Lots"), FooterNumber(sumLots));
  quillbase::TQLXTable& stock = module->taStock;
  // A new item is written to once it has been posted.
  if (!stock.Active() || stock.State() == TQLXDataSetState::dsInsert || stock.IsEmpty()) return;
  quillbase::TQLXField& qty = stock.FieldByName("Qty");
  quillbase::TQLXField& lots = stock.FieldByName("Lots");
  // Without this test merely looking at items would edit and post each one. A null total does not
  // count as 0, so an item without lines gets its zeros written once.
  if (Holds(qty, sumQty) && Holds(lots, sumLots)) return;
  // Qty may have been locked by wwRecordViewPanel1AfterCreateControl. The locks are lifted only
  // for this write and put back as they were on both ways out.
  const bool qtyReadOnly = qty.ReadOnly();
  const bool lotsReadOnly = lots.ReadOnly();
  writingBack_ = true;
  try {
    // If the user is already editing the item, the totals join that edit, and the post stores the
    // user's changes along with them.
    if (!IsEditing(stock)) stock.Edit();
    qty.SetReadOnly(false);
    lots.SetReadOnly(false);
    qty.SetAsFloat(sumQty);
    lots.SetAsFloat(sumLots);
    stock.Post();
  } catch (...) {
    qty.SetReadOnly(qtyReadOnly);
    lots.SetReadOnly(lotsReadOnly);
    writingBack_ = false;
    // Passed on after the cleanup, so that Guard shows it or FormClose refuses to close.
    throw;
  }
  qty.SetReadOnly(qtyReadOnly);
  lots.SetReadOnly(lotsReadOnly);
  writingBack_ = false;
}

void TfmStockDetails::wwDBGrid2CalcCellColors(const quillbase::TQLXField& field, QColor& text, QColor&) {
  // Only the text colour changes, so a negative value such as -3 turns red and its row keeps its
  // background.
  if ((field.FieldName() == "Qty" || field.FieldName() == "Lots") && !field.IsNull() && field.AsFloat() < 0)
    text = Qt::red;
}

void TfmStockDetails::wwRecordViewPanel1AfterCreateControl(const QString& field, QWidget& editor) {
  if (field != QLatin1String("Qty")) return;
  TdmData* module = dmData();
  if (module == nullptr) return;
  quillbase::TQLXTable& options = module->taOptions;
  // Without an options row, or with UpdateStockQty off, the item's Qty stays open for typing.
  if (!options.Active() || options.IsEmpty() || !options.FieldByName("UpdateStockQty").AsBoolean()) return;
  // The editor and the field are both locked: the first makes the lock visible to the user, the
  // second holds in the table itself. wwDBGrid2UpdateFooter lifts the field's lock for its own
  // write.
  wwRecordViewPanel1->MarkReadOnly(editor);
  module->taStock.FieldByName("Qty").SetReadOnly(true);
}

void TfmStockDetails::wwDBGrid2Enter() {
  TdmData& module = *dmData();
  // The item is posted before work on its lines begins. If the post raises, the navigator is not
  // switched and still serves the item that needs correcting.
  if (IsEditing(module.taStock)) module.taStock.Post();
  wwDBNavigator2->SetDataSource(wwDBGrid2->DataSource());
}

void TfmStockDetails::Panel1Enter() {
  TdmData& module = *dmData();
  // The mirror image of wwDBGrid2Enter: the line is stored first, and its post brings the footer
  // refresh that updates the item's totals.
  if (IsEditing(module.taStockCosts)) module.taStockCosts.Post();
  wwDBNavigator2->SetDataSource(wwRecordViewPanel1->DataSource());
}

void TfmStockDetails::wwDBNavigator2CancelClick() {
  // The navigator's source decides which side is meant; anything other than the item's source is
  // taken as the cost lines.
  if (wwDBNavigator2->DataSource() != wwRecordViewPanel1->DataSource()) CancelStockCost();
  else CancelStock();
}

void TfmStockDetails::wwDBNavigator2DeleteClick() {
  if (wwDBNavigator2->DataSource() != wwRecordViewPanel1->DataSource()) DeleteStockCost();
  else DeleteStock();
}

void TfmStockDetails::CancelStock() {
  quillbase::TQLXTable& stock = dmData()->taStock;
  // The state has to be read before Cancel ends it. A cancelled new item leaves nothing to show,
  // so the window closes; cancelling a change to an existing item only restores its values.
  if (stock.State() == TQLXDataSetState::dsInsert) {
    stock.Cancel();
    reject();
    return;
  }
  stock.Cancel();
}

void TfmStockDetails::CancelStockCost() { dmData()->taStockCosts.Cancel(); }

void TfmStockDetails::DeleteStock() {
  TdmData& module = *dmData();
  quillbase::TQLXTable& stock = module.taStock;
  if (!stock.Active() || stock.IsEmpty()) return;
  const QString code = FromEngineText(stock.FieldByName("ProductCode").AsString());
  if (Services().ShowBox(BoxKind::Warning, QStringLiteral("Delete stock item: ") + code, BoxButtons::YesNo) !=
      BoxAnswer::Yes)
    return;
  stock.Delete();
  // This query holds its own rows and would go on listing the deleted item until refreshed.
  if (module.qyStockByCategory.Active()) module.qyStockByCategory.Refresh();
  // The window closes, since the table would otherwise move on to a neighbouring item and show
  // that one in its place.
  reject();
}

void TfmStockDetails::DeleteStockCost() {
  quillbase::TQLXTable& costs = dmData()->taStockCosts;
  // With no line there is nothing to delete, and the user is not asked. After a delete the totals
  // follow through CostsLink, so nothing is recalculated here.
  if (!costs.Active() || costs.IsEmpty()) return;
  if (Services().ShowBox(BoxKind::Warning, QStringLiteral("Delete stock cost item"), BoxButtons::YesNo) ==
      BoxAnswer::Yes)
    costs.Delete();
}

void TfmStockDetails::FormMouseWheel(int delta) {
  quillbase::TQLXTable& stock = dmData()->taStock;
  // Only the sign counts: a delta of 120 and one of 240 both move by one item, upwards to the
  // previous one. A purely horizontal scroll gives 0 and moves nothing.
  if (!stock.Active() || delta == 0) return;
  // Next and Prior stay on the last and first item.
  if (delta > 0) stock.Prior();
  else stock.Next();
}

QPageLayout TfmStockDetails::NotesPageLayout(const QPageLayout& page) {
  QPageLayout layout = page;
  // The units come first, so that the 10 below means millimetres. The minimum is lowered to 0
  // because QPageLayout refuses margins under it: a printer with a 12 mm minimum would otherwise
  // keep its old margins.
  layout.setUnits(QPageLayout::Millimeter);
  layout.setMinimumMargins(QMarginsF(0, 0, 0, 0));
  layout.setMargins(QMarginsF(10, 10, 10, 10));
  return layout;
}

void TfmStockDetails::PrintNotes(const QString& notes, QPrinter& printer) {
  // Set again although the print button has already done so, because the print dialog may have
  // changed the page in between.
  printer.setPageLayout(NotesPageLayout(printer.pageLayout()));
  QTextDocument document;
  document.setPlainText(notes);
  document.print(&printer);
}

std::unique_ptr<QDialog> TfmStockDetails::NotesEditor(const QString& notes, QPlainTextEdit*& text) {
  auto editor = std::make_unique<QDialog>(this);
  editor->setObjectName(QStringLiteral("NotesEditor"));
  editor->setWindowTitle(QStringLiteral("Edit Stock Notes"));
  editor->resize(700, 500);
  auto* layout = new QVBoxLayout(editor.get());
  text = new QPlainTextEdit(editor.get());
  text->setPlainText(notes);
  // Follows the notes field in the panel: where that cannot be edited, the text can still be read
  // and printed here.
  text->setReadOnly(wwDBRichEdit1 == nullptr || wwDBRichEdit1->isReadOnly());
  layout->addWidget(text);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, editor.get());
  QPushButton* print = buttons->addButton(QStringLiteral("Print..."), QDialogButtonBox::ActionRole);
  QDialog* dialog = editor.get();
  connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  // The pointer is captured by value, since the reference parameter ends with this function. The
  // text is taken when printing starts, so changes not yet confirmed are printed too.
  connect(print, &QPushButton::clicked, dialog, [dialog, text] {
    QPrinter printer;
    printer.setPageLayout(NotesPageLayout(printer.pageLayout()));
    QPrintDialog choose(&printer, dialog);
    if (choose.exec() == QDialog::Accepted) PrintNotes(text->toPlainText(), printer);
  });
  layout->addWidget(buttons);
  return editor;
}

void TfmStockDetails::EditNotes() {
  if (wwDBRichEdit1 == nullptr) return;
  QPlainTextEdit* text = nullptr;
  const std::unique_ptr<QDialog> editor = NotesEditor(wwDBRichEdit1->toPlainText(), text);
  // Unchanged text is not written back, so confirming without a change leaves the item out of edit
  // mode. The text widget belongs to the editor, which must live until the last use below.
  if (editor->exec() != QDialog::Accepted || text->toPlainText() == wwDBRichEdit1->toPlainText()) return;
  wwRecordViewPanel4->TypeText(QStringLiteral("Notes"), text->toPlainText());
}

bool TfmStockDetails::eventFilter(QObject* watched, QEvent* event) {
  auto* widget = qobject_cast<QWidget*>(watched);
  // The filter sees the events of every window. The notes editor is a window of its own, so its
  // wheel and keys pass through untouched.
  if (widget == nullptr || widget->window() != this) return QDialog::eventFilter(watched, event);
  if (event->type() == QEvent::Wheel) {
    Guard([this, event] { FormMouseWheel(static_cast<QWheelEvent*>(event)->angleDelta().y()); });
    // The event is consumed, so over the grid or the notes the wheel moves between stock items and
    // does not scroll.
    return true;
  }
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F2 &&
      wwDBRichEdit1 != nullptr && (watched == wwDBRichEdit1 || wwDBRichEdit1->isAncestorOf(widget))) {
    // Reached also when a child of the notes widget has the key event, which is why the test above
    // accepts descendants. EditNotes runs guarded, as a failure must not escape an event filter.
    Guard([this] { EditNotes(); });
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace tarnley
