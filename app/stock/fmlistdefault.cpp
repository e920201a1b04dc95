/*
 * Builds a grid with two navigators from a config record and runs it from loading the saved column
 * layout to posting and saving on the way out. The five heirs hand the base constructor a filled
 * config and add no behaviour. The constructor gives the grid its data source before FormCreate
 * copies that source to both navigators. Closing goes through done, which has FormClose post a
 * pending edit and keeps the window open when the post fails. The destructor runs FormDestroy,
 * which saves the layout and then detaches the data.
 */
#include "fmlistdefault.h"

#include <QHBoxLayout>
#include <QTableView>
#include <QVBoxLayout>

#include "dmdata.h"
#include "kit/qkexceptions.h"
#include "kit/qknavigator.h"
#include "kit/qkservices.h"
#include "stockversion.h"

namespace tarnley {

namespace {

// Takes a pointer to member, so each heir can name its source before knowing whether the data
// module exists. Without a module the result is null and the window is built with no data.
quillbase::TQLXDataSource* ModuleSource(quillbase::TQLXDataSource TdmData::*source) {
  TdmData* module = dmData();
  return module != nullptr ? &(module->*source) : nullptr;
}

}  // namespace

// A null dataset is ignored. An exception from Post passes to the caller, and FormClose relies on
// that to learn that the record was refused.
void PostIfEditing(quillbase::TQLXBaseDataSet* dataSet) {
  if (dataSet == nullptr) return;
  const quillbase::TQLXDataSetState state = dataSet->State();
  if (state == quillbase::TQLXDataSetState::dsEdit || state == quillbase::TQLXDataSetState::dsInsert)
    dataSet->Post();
}

TQkDBNavigator* MakeEditingNavigator(QWidget* parent) {
  auto* navigator = new TQkDBNavigator({TQkNavButton::Insert, TQkNavButton::Delete, TQkNavButton::Post,
                                        TQkNavButton::Cancel, TQkNavButton::Refresh, TQkNavButton::Edit},
                                       Qt::Horizontal, parent);
  navigator->setObjectName(QStringLiteral("wwDBNavigator4"));
  navigator->SetHint(TQkNavButton::Insert, QStringLiteral("Insert record (Alt I)"));
  navigator->SetHint(TQkNavButton::Delete, QStringLiteral("Delete record (Alt D)"));
  navigator->SetHint(TQkNavButton::Post, QStringLiteral("Post changes to record (Alt P)"));
  navigator->SetHint(TQkNavButton::Cancel, QStringLiteral("Cancel changes to record (Alt C)"));
  navigator->SetHint(TQkNavButton::Refresh, QStringLiteral("Refresh the contents of the dataset"));
  navigator->SetHint(TQkNavButton::Edit, QStringLiteral("Edit current record"));
  return navigator;
}

TQkDBNavigator* MakeMovingNavigator(QWidget* parent) {
  auto* navigator = new TQkDBNavigator(
      {TQkNavButton::First, TQkNavButton::Next, TQkNavButton::Prior, TQkNavButton::Last}, Qt::Horizontal, parent);
  navigator->setObjectName(QStringLiteral("wwDBNavigator1"));
  navigator->SetHint(TQkNavButton::First, QStringLiteral("Move to first record"));
  navigator->SetHint(TQkNavButton::Next, QStringLiteral("Move to next record"));
  navigator->SetHint(TQkNavButton::Prior, QStringLiteral("Move to previous record"));
  navigator->SetHint(TQkNavButton::Last, QStringLiteral("Move to last record"));
  return navigator;
}

TfmDefault::TfmDefault(QWidget* parent) : QDialog(parent) {
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setPixelSize(11);
  setFont(font);
  resize(589, 453);
}

TfmListDefault::TfmListDefault(TListWindowConfig config, QWidget* parent)
    : TfmDefault(parent), config_(std::move(config)) {
  // The parameter was moved into config_ above, so from here on only config_ holds the settings.
  setObjectName(config_.name);
  setWindowTitle(config_.caption);
  resize(317, 276);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  wwDBGrid1 = new TQkDBGrid(this);
  wwDBGrid1->setObjectName(QStringLiteral("wwDBGrid1"));
  wwDBGrid1->setMinimumHeight(188);
  wwDBGrid1->SetColumns(config_.columns);
  QFont cells(QStringLiteral("Arial"));
  cells.setPixelSize(13);
  cells.setBold(true);
  wwDBGrid1->View()->setFont(cells);
  wwDBGrid1->SetTitleFont(cells);
  // Windows' inactive-caption and inactive-caption-text colours.
  wwDBGrid1->SetTitleColors(QColor(191, 205, 219), QColor(67, 78, 84));
  layout->addWidget(wwDBGrid1, 1);
  auto* panel = new QWidget(this);
  panel->setFixedHeight(57);
  auto* buttons = new QHBoxLayout(panel);
  buttons->setContentsMargins(4, 4, 4, 4);
  wwDBNavigator4 = MakeEditingNavigator(panel);
  wwDBNavigator1 = MakeMovingNavigator(panel);
  buttons->addWidget(wwDBNavigator4);
  buttons->addWidget(wwDBNavigator1);
  buttons->addStretch(1);
  layout->addWidget(panel);
  // Without confirmDelete the navigator keeps its own Delete action and DeleteRecord is not
  // connected to it.
  if (config_.confirmDelete) wwDBNavigator4->SetCustom(TQkNavButton::Delete, [this] { DeleteRecord(); });
  // The source must be set before FormCreate, which reads it back from the grid for the
  // navigators.
  wwDBGrid1->SetDataSource(config_.source);
  FormCreate();
}

// The grid and navigators are child widgets, which QWidget's destructor deletes later, so
// FormDestroy can still use them here.
TfmListDefault::~TfmListDefault() { FormDestroy(); }

QString TfmListDefault::GridIniFile() {
  return Services().DataFolder() + QLatin1Char('/') + QString::fromLatin1(kApplicationTitle) + QStringLiteral(".ini");
}

void TfmListDefault::FormCreate() {
  wwDBNavigator4->SetDataSource(wwDBGrid1->DataSource());
  wwDBNavigator1->SetDataSource(wwDBGrid1->DataSource());
  wwDBGrid1->SetIniFile(GridIniFile());
  // The window's name is part of the section, for example "fmSuppliers.wwDBGrid1", so windows
  // sharing the ini file keep separate layouts. Renaming a window loses its saved layout.
  wwDBGrid1->SetLayoutSection(objectName() + QStringLiteral(".wwDBGrid1"));
  wwDBGrid1->LoadFromIniFile();
}

bool TfmListDefault::FormClose() {
  if (closed_) return true;
  try {
    PostIfEditing(wwDBGrid1->DataSet());
  } catch (...) {
    ShowException(std::current_exception());
    return false;
  }
  // Set only after a successful post, so a refused close can be tried again, while a later call
  // after success does nothing.
  closed_ = true;
  return true;
}

// QDialog's accept and reject both end here. Returning without the base call keeps the dialog and
// its exec loop running, so the user can correct or cancel the record.
void TfmListDefault::done(int result) {
  if (!FormClose()) return;
  QDialog::done(result);
}

void TfmListDefault::FormDestroy() {
  // The layout is saved while the grid still has its data source; the detaching comes after.
  wwDBGrid1->SaveToIniFile();
  wwDBNavigator4->SetDataSource(nullptr);
  wwDBNavigator1->SetDataSource(nullptr);
  wwDBGrid1->SetDataSource(nullptr);
}

void TfmListDefault::DeleteRecord() {
  quillbase::TQLXBaseDataSet* dataSet = wwDBGrid1->DataSet();
  // With no open dataset or no record there is nothing to delete, so the user is not asked either.
  if (dataSet == nullptr || !dataSet->Active() || dataSet->IsEmpty()) return;
  if (config_.confirmDelete &&
      Services().ShowBox(BoxKind::Plain, QStringLiteral("Delete record?"), BoxButtons::OkCancel) != BoxAnswer::Ok)
    return;
  dataSet->Delete();
}

TfmStockCategories::TfmStockCategories(QWidget* parent)
    : TfmListDefault({QStringLiteral("fmStockCategories"), QStringLiteral("Stock Categories"),
                      ModuleSource(&TdmData::dsStockCategories), {{"ID", 6, "ID"}, {"Name", 32, "Description"}}},
                     parent) {}

// The trailing true sets confirmDelete; the other four heirs leave it false.
TfmSuppliers::TfmSuppliers(QWidget* parent)
    : TfmListDefault({QStringLiteral("fmSuppliers"), QStringLiteral("Suppliers"), ModuleSource(&TdmData::dsSupplier),
                      {{"Name", 24, "Name"}}, true},
                     parent) {}

TfmLocations::TfmLocations(QWidget* parent)
    : TfmListDefault({QStringLiteral("fmLocations"), QStringLiteral("Locations"), ModuleSource(&TdmData::dsLocation),
                      {{"Name", 32, "Name"}}},
                     parent) {}

TfmColours::TfmColours(QWidget* parent)
    : TfmListDefault({QStringLiteral("fmColours"), QStringLiteral("Colours"), ModuleSource(&TdmData::dsColours),
                      {{"Colour", 39, "Colour"}}},
                     parent) {}

TfmCoreColours::TfmCoreColours(QWidget* parent)
    : TfmListDefault({QStringLiteral("fmCoreColours"), QStringLiteral("Core Colours"),
                      ModuleSource(&TdmData::dsCoreColours), {{"Colour", 38, "Colour"}}},
                     parent) {}

}  // namespace tarnley
