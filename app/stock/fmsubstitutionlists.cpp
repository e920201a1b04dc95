/*
 * Two dialogs for editing substitution lists: a window with a list's description above a grid of
 * its items, and a chooser that supplies the stock ID for the current item. Both navigators serve
 * whichever side was entered last, and entering one side first posts a pending edit on the other.
 * A data link on the item source keeps the code in lcStock in step with the current row. The
 * chooser's query is opened by FormCreate and closed by FormDestroy, so the chooser belongs inside
 * the window's lifetime. Closing runs through done, which lets go only after FormClose has posted
 * both tables.
 */
#include "fmsubstitutionlists.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableView>
#include <QVBoxLayout>

#include "dmdata.h"
#include "dmdataqueries.h"
#include "fmlistdefault.h"
#include "kit/qkcomboedit.h"
#include "kit/qkexceptions.h"
#include "kit/qkgrid.h"
#include "kit/qknavigator.h"
#include "kit/qkrecordpanel.h"
#include "kit/sqltext.h"

namespace tarnley {

TfmLookupStock::TfmLookupStock(quillbase::TQLXDataSource& source, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Lookup Stock"));
  auto* layout = new QVBoxLayout(this);
  grid_ = new TQkDBGrid(this);
  grid_->SetColumns({{"ProductCode", 20, "ProductCode"}, {"Description", 40, "Description"},
                     {"Colour", 20, "Colour"}, {"CoreColour", 20, "Core Colour"}});
  grid_->SetReadOnly(true);
  grid_->setMaximumHeight(209);
  grid_->SetDataSource(&source);
  layout->addWidget(grid_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(grid_, &TQkDBGrid::DoubleClicked, this, &QDialog::accept);
  layout->addWidget(buttons);
  // The width follows the total length of the columns, so this has to come after SetColumns.
  resize(grid_->View()->horizontalHeader()->length() + 40, 280);
}

QStringList TfmLookupStock::Offered() const {
  QStringList codes;
  for (int row = 0; row < grid_->RowCount(); ++row) codes << grid_->CellText(row, grid_->ColumnOf("ProductCode"));
  return codes;
}

void TfmLookupStock::ChooseRow(int row) {
  grid_->View()->setCurrentIndex(grid_->View()->model()->index(row, 0));
}

// lcStock shows the current item's product code.
class TfmSubstitutionLists::StockLink : public quillbase::TQLXDataLink {
 public:
  // The link keeps a plain reference, so the form must outlive it; the form's destructor detaches
  // it before the members go.
  explicit StockLink(TfmSubstitutionLists& form) : form_(form) {}

 protected:
  void ActiveChanged() override { form_.ShowCurrentStock(); }
  void RecordChanged(quillbase::TQLXField*) override { form_.ShowCurrentStock(); }

 private:
  TfmSubstitutionLists& form_;
};

TfmSubstitutionLists::TfmSubstitutionLists(QWidget* parent) : QDialog(parent) {
  TdmData* module = dmData();
  setObjectName(QStringLiteral("fmSubstitutionLists"));
  setWindowTitle(QStringLiteral("Substitution Lists"));
  QFont font = this->font();
  font.setPixelSize(13);
  setFont(font);
  resize(614, 437);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  wwRecordViewPanel1 = new TQkRecordViewPanel(this);
  wwRecordViewPanel1->setFixedHeight(81);
  layout->addWidget(wwRecordViewPanel1);
  wwDBGrid1 = new TQkDBGrid(this);
  wwDBGrid1->setObjectName(QStringLiteral("wwDBGrid1"));
  wwDBGrid1->SetColumns({{"ProductCode", 16, "Product Code"}, {"Description", 40, "Description"},
                         {"ColourName", 20, "Colour"}, {"CoreColourName", 20, "Core Colour"}});
  // The cells are lookups: an item's stock is chosen with lcStock.
  wwDBGrid1->SetReadOnly(true);
  // Only the grid stretches: at the starting height of 437 it gets 437 - 81 - 57 - 2 * 2 = 295
  // pixels, and a taller window gives it the rest.
  layout->addWidget(wwDBGrid1, 1);
  auto* panel = new QWidget(this);
  panel->setFixedHeight(57);
  auto* buttons = new QHBoxLayout(panel);
  buttons->setContentsMargins(4, 4, 4, 4);
  wwDBNavigator4 = MakeEditingNavigator(panel);
  wwDBNavigator1 = MakeMovingNavigator(panel);
  lcStock = new TQkComboEdit(panel);
  lcStock->setObjectName(QStringLiteral("lcStock"));
  // The text is written by ShowCurrentStock alone; typing here would not reach StockID, so a
  // change has to go through the dialog.
  lcStock->Edit()->setReadOnly(true);
  lcStock->SetOnCustomDlg([this] { lcStockCustomDlg(); });
  buttons->addWidget(wwDBNavigator4);
  buttons->addWidget(wwDBNavigator1);
  buttons->addStretch(1);
  buttons->addWidget(lcStock);
  layout->addWidget(panel);
  connect(wwDBGrid1, &TQkDBGrid::Entered, this, [this] { Guard([this] { wwDBGrid1Enter(); }); });
  connect(wwRecordViewPanel1, &TQkRecordViewPanel::Entered, this,
          [this] { Guard([this] { wwRecordViewPanel1Enter(); }); });
  connect(wwDBGrid1, &TQkDBGrid::DoubleClicked, this, [this] {
    const QString field = wwDBGrid1->SelectedField();
    // A double click in the description or colour columns does nothing.
    if (field == QLatin1String("ProductCode") || field == QLatin1String("StockID")) Guard([this] { lcStockCustomDlg(); });
  });
  if (module != nullptr) {
    wwRecordViewPanel1->SetDataSource(&module->dsSubstitutionList);
    wwRecordViewPanel1->AddField(QStringLiteral("Description"), 40, QStringLiteral("Description"));
    wwDBGrid1->SetDataSource(&module->dsSubstitutionItem);
    // Both navigators start on the list; wwDBGrid1Enter moves them to the items.
    wwDBNavigator4->SetDataSource(&module->dsSubstitutionList);
    wwDBNavigator1->SetDataSource(&module->dsSubstitutionList);
    stockLink_ = std::make_unique<StockLink>(*this);
    // Attaching may report a change at once, and ShowCurrentStock then writes to lcStock, so the
    // combo must already exist.
    stockLink_->SetDataSource(&module->dsSubstitutionItem);
  }
  FormCreate();
}

TfmSubstitutionLists::~TfmSubstitutionLists() {
  // The grid is a child widget, freed later by the base class, so its layout can still be saved
  // here.
  FormDestroy();
  if (stockLink_) stockLink_->SetDataSource(nullptr);
}

// Runs a handler called from a Qt signal and shows what it throws, since an exception must not
// travel through Qt's event dispatch.
void TfmSubstitutionLists::Guard(const std::function<void()>& handler) {
  try {
    handler();
  } catch (...) {
    ShowException(std::current_exception());
  }
}

void TfmSubstitutionLists::ShowCurrentStock() {
  TdmData* module = dmData();
  QString code;
  // The link can call this while the table is closed or has no rows; lcStock is then cleared
  // rather than left with the previous item's code.
  if (module != nullptr && module->taSubstitutionItem.Active() && !module->taSubstitutionItem.IsEmpty()) {
    try {
      code = FromEngineText(module->taSubstitutionItem.FieldByName("ProductCode").DisplayText());
    } catch (...) {
      // An item whose stock cannot be read shows no code.
    }
  }
  lcStock->SetText(code);
}

void TfmSubstitutionLists::FormCreate() {
  if (TdmDataQueries* queries = dmDataQueries()) queries->qyStockForList.Open();
  // The items' lookups read the stock table, which the start-up opens after
  // them: rows read before it opened show no stock until read again.
  if (TdmData* module = dmData(); module != nullptr && module->taSubstitutionItem.Active() &&
                                  !module->taSubstitutionItem.IsEmpty())
    module->taSubstitutionItem.Refresh();
  wwDBGrid1->SetIniFile(TfmListDefault::GridIniFile());
  // The section is "fmSubstitutionLists.wwDBGrid1", so the object name must be set before
  // FormCreate runs; renaming the window would lose the saved layout.
  wwDBGrid1->SetLayoutSection(objectName() + QStringLiteral(".wwDBGrid1"));
  wwDBGrid1->LoadFromIniFile();
}

void TfmSubstitutionLists::wwDBGrid1Enter() {
  // The post comes before the switch: when it is refused, the exception leaves for Guard and both
  // navigators stay on the list.
  PostIfEditing(wwRecordViewPanel1->DataSource() ? wwRecordViewPanel1->DataSource()->DataSet() : nullptr);
  wwDBNavigator4->SetDataSource(wwDBGrid1->DataSource());
  wwDBNavigator1->SetDataSource(wwDBGrid1->DataSource());
}

void TfmSubstitutionLists::wwRecordViewPanel1Enter() {
  // The same rule in the other direction: a refused item post keeps the navigators on the items.
  PostIfEditing(wwDBGrid1->DataSet());
  wwDBNavigator4->SetDataSource(wwRecordViewPanel1->DataSource());
  wwDBNavigator1->SetDataSource(wwRecordViewPanel1->DataSource());
}

bool TfmSubstitutionLists::FormClose() {
  if (closed_) return true;
  TdmData* module = dmData();
  try {
    if (module != nullptr) {
      PostIfEditing(&module->taSubstitutionList);
      PostIfEditing(&module->taSubstitutionItem);
    }
  } catch (...) {
    ShowException(std::current_exception());
    return false;
  }
  // Set only once both posts went through, so a refused one is tried again at the next close,
  // while a later call returns true without posting twice.
  closed_ = true;
  return true;
}

void TfmSubstitutionLists::done(int result) {
  // QDialog's accept and reject both arrive here; returning without the base call keeps the window
  // open with the edit intact.
  if (!FormClose()) return;
  QDialog::done(result);
}

// Runs once, guarded by destroyed_. The result of FormClose is ignored because destruction cannot
// be called off: a refused post is shown and the teardown goes on.
void TfmSubstitutionLists::FormDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  // A window freed without closing still keeps what was typed.
  if (!closed_) Guard([this] { FormClose(); });
  wwDBGrid1->SaveToIniFile();
  if (TdmDataQueries* queries = dmDataQueries()) queries->qyStockForList.Close();
}

void TfmSubstitutionLists::lcStockCustomDlg() {
  TdmData* module = dmData();
  TdmDataQueries* queries = dmDataQueries();
  if (module == nullptr || queries == nullptr) return;
  quillbase::TQLXTable& items = module->taSubstitutionItem;
  if (!items.Active()) return;
  TfmLookupStock dialog(queries->dsStockForList, this);
  // Cancelling, or accepting a chooser without rows, leaves the item untouched.
  if (dialog.exec() != QDialog::Accepted || !queries->qyStockForList.Active() ||
      queries->qyStockForList.IsEmpty())
    return;
  // The choice is read from the query's current record, not from the dialog.
  const std::int64_t id = queries->qyStockForList.FieldByName("ID").AsInteger();
  // A row already being edited or inserted keeps its state, so a new item stays an insert.
  if (items.State() != quillbase::TQLXDataSetState::dsEdit && items.State() != quillbase::TQLXDataSetState::dsInsert)
    items.Edit();
  // Nothing is posted here: the new ID stays a pending edit until, for example, the list panel is
  // entered or the window closes.
  items.FieldByName("StockID").SetAsInteger(id);
  ShowCurrentStock();
}

}  // namespace tarnley
