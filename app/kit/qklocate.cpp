/*
 * Finds a record by the text of one field, either through the dataset's own Locate or by walking
 * the rows. Both find buttons end in Find, which first turns away text the database cannot hold,
 * then picks the way to search and hands the outcome to Report. The dialog keeps no search state
 * beyond its widgets and wantedField_, the field name that outlasts a refill of the field list.
 * Prepare has to run while the dataset is open for the list to offer anything, so Execute repeats
 * it before showing the dialog.
 */
#include "qklocate.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "qkexceptions.h"
#include "qkservices.h"
#include "sqltext.h"

namespace tarnley {

using quillbase::TQLXBaseDataSet;
using quillbase::TQLXField;

// With text "Harbour" and value "bour", Anywhere matches while Start and Exact do not. Exact
// compares the whole text, so a trailing space on one side alone is a mismatch.
bool TextMatches(const QString& text, const QString& value, TQkMatchType match, bool caseSensitive) {
  const Qt::CaseSensitivity sensitivity = caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
  switch (match) {
    case TQkMatchType::Anywhere: return text.contains(value, sensitivity);
    case TQkMatchType::Start: return text.startsWith(value, sensitivity);
    case TQkMatchType::Exact: return text.compare(value, sensitivity) == 0;
  }
  return false;
}

QString UnheldSearchRefusal(const QString& field, const QString& text) {
  const QStringList unheld = UnheldCharacters(text);
  if (unheld.isEmpty()) return {};
  // The four texts go in with one arg call, so a typed "%3" is shown as typed and not taken for a
  // marker.
  return QStringLiteral("Cannot search %1 for \"%2\": %3, so no record holds %4.")
      .arg(field, text, HeldCharactersRule(), unheld.join(QStringLiteral(", ")));
}

// The radio buttons share this parent, which makes them exclude one another; the check box stands
// apart from that group.
TQkMatchBox::TQkMatchBox(QWidget* parent) : QGroupBox(QStringLiteral("Match type"), parent) {
  auto* layout = new QVBoxLayout(this);
  exact_ = new QRadioButton(QStringLiteral("Exact match"), this);
  start_ = new QRadioButton(QStringLiteral("Match at start"), this);
  anywhere_ = new QRadioButton(QStringLiteral("Match anywhere"), this);
  caseSensitive_ = new QCheckBox(QStringLiteral("Case sensitive"), this);
  for (QWidget* choice : std::initializer_list<QWidget*>{exact_, start_, anywhere_, caseSensitive_})
    layout->addWidget(choice);
  start_->setChecked(true);
}

// Anywhere is the remainder: it is returned when neither of the other two is checked.
TQkMatchType TQkMatchBox::Value() const {
  if (exact_->isChecked()) return TQkMatchType::Exact;
  if (start_->isChecked()) return TQkMatchType::Start;
  return TQkMatchType::Anywhere;
}

// Checking one button is enough, as Qt unchecks its siblings.
void TQkMatchBox::SetValue(TQkMatchType match) {
  (match == TQkMatchType::Exact ? exact_ : match == TQkMatchType::Start ? start_ : anywhere_)
      ->setChecked(true);
}

bool TQkMatchBox::CaseSensitive() const { return caseSensitive_->isChecked(); }
void TQkMatchBox::SetCaseSensitive(bool value) { caseSensitive_->setChecked(value); }

TQkLocateDialog::TQkLocateDialog(QWidget* parent) : QDialog(parent) {
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  value_ = new QLineEdit(this);
  fields_ = new QComboBox(this);
  form->addRow(QStringLiteral("Field value"), value_);
  form->addRow(QStringLiteral("Search field"), fields_);
  layout->addLayout(form);
  match_ = new TQkMatchBox(this);
  // Replaces the box's own default of Start for this dialog.
  match_->SetValue(TQkMatchType::Anywhere);
  layout->addWidget(match_);
  auto* buttons = new QDialogButtonBox(this);
  // Both find buttons have the action role, so pressing them leaves the dialog open for another
  // search.
  QPushButton* first = buttons->addButton(QStringLiteral("Find First"), QDialogButtonBox::ActionRole);
  QPushButton* next = buttons->addButton(QStringLiteral("Find Next"), QDialogButtonBox::ActionRole);
  QPushButton* close = buttons->addButton(QDialogButtonBox::Close);
  next->setDefault(true);
  layout->addWidget(buttons);
  connect(first, &QPushButton::clicked, this, [this] { FindFirst(); });
  connect(next, &QPushButton::clicked, this, [this] { FindNext(); });
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
}

void TQkLocateDialog::SetDataSource(quillbase::TQLXDataSource* source) {
  source_ = source;
  Prepare();
}

// Rebuilds the list and selects the name last given to SetSearchField. A closed or absent dataset
// leaves the list empty.
void TQkLocateDialog::Prepare() {
  const QString wanted = wantedField_;
  fields_->clear();
  TQLXBaseDataSet* dataSet = source_ ? source_->DataSet() : nullptr;
  if (dataSet != nullptr && dataSet->Active())
    for (int i = 0; i < dataSet->FieldCount(); ++i)
      fields_->addItem(FromEngineText(dataSet->Fields(i).FieldName()));
  SetSearchField(wanted);
}

// With an empty list the wanted name answers, so a field chosen before the dataset opens is not
// lost.
QString TQkLocateDialog::SearchField() const {
  return fields_->count() > 0 ? fields_->currentText() : wantedField_;
}

// The name is remembered even when the list lacks it, and a later Prepare tries it again. The
// lookup ignores case.
void TQkLocateDialog::SetSearchField(const QString& field) {
  wantedField_ = field;
  const int index = fields_->findText(field, Qt::MatchFixedString);
  if (index >= 0) fields_->setCurrentIndex(index);
}

QString TQkLocateDialog::SearchValue() const { return value_->text(); }
void TQkLocateDialog::SetSearchValue(const QString& value) { value_->setText(value); }

TQkMatchType TQkLocateDialog::MatchType() const { return match_->Value(); }
void TQkLocateDialog::SetMatchType(TQkMatchType match) { match_->SetValue(match); }
bool TQkLocateDialog::CaseSensitive() const { return match_->CaseSensitive(); }
void TQkLocateDialog::SetCaseSensitive(bool value) { match_->SetCaseSensitive(value); }

bool TQkLocateDialog::FindFirst() { return Find(true); }
bool TQkLocateDialog::FindNext() { return Find(false); }

bool TQkLocateDialog::Find(bool fromStart) {
  if (const QString refusal = UnheldSearchRefusal(SearchField(), SearchValue()); !refusal.isEmpty()) {
    Services().ShowBox(BoxKind::Error, refusal, BoxButtons::Ok);
    return false;
  }
  try {
    TQLXBaseDataSet* dataSet = source_ ? source_->DataSet() : nullptr;
    if (dataSet == nullptr || !dataSet->Active()) return Report(false);
    TQLXField& field = dataSet->FieldByName(ToEngineText(SearchField()));
    // Comes before either search moves the cursor; an exception here ends in the handler below and
    // counts as not found.
    dataSet->CheckBrowseMode();
    // The engine answers a first exact or leading match itself.
    auto* engineDataSet = dynamic_cast<quillbase::TQLXDataSet*>(dataSet);
    // Find Next, Anywhere, fields of another kind than fkData and other dataset classes all go to
    // Scan. The two flags passed to Locate mean ignore case and match at start: Exact with the
    // case box checked passes false and false.
    if (fromStart && engineDataSet != nullptr && MatchType() != TQkMatchType::Anywhere &&
        field.FieldKind() == quillbase::TQLXFieldKind::fkData)
      return Report(engineDataSet->Locate(field.FieldName(), {ToEngineText(SearchValue())},
                                          !CaseSensitive(), MatchType() == TQkMatchType::Start));
    return Report(Scan(*dataSet, field, fromStart));
  } catch (...) {
    ShowException(std::current_exception());
    return false;
  }
}

// Find Next does not wrap: from row 4 of 10 it tests rows 5 to 10, then returns to row 4.
bool TQkLocateDialog::Scan(TQLXBaseDataSet& dataSet, TQLXField& field, bool fromStart) {
  const quillbase::TQLXBookmark start = dataSet.GetBookmark();
  const QString value = SearchValue();
  const TQkMatchType match = MatchType();
  const bool caseSensitive = CaseSensitive();
  bool found = false;
  dataSet.DisableControls();
  try {
    bool onRow = false;
    if (fromStart) {
      dataSet.First();
      onRow = !dataSet.IsEmpty();
    } else {
      // A move of zero rows means there is no further record, which also ends the loop below.
      onRow = dataSet.MoveBy(1) != 0;
    }
    while (onRow) {
      if (TextMatches(FromEngineText(field.AsString()), value, match, caseSensitive)) {
        found = true;
        break;
      }
      onRow = dataSet.MoveBy(1) != 0;
    }
    if (!found && !start.empty()) dataSet.GotoBookmark(start);
  } catch (...) {
    // Each path out must undo DisableControls once; the exception then goes on to Find, which
    // shows it.
    dataSet.EnableControls();
    throw;
  }
  dataSet.EnableControls();
  return found;
}

// Passes its argument back, so Find can report and return in one step.
bool TQkLocateDialog::Report(bool found) {
  if (!found && showMessages_)
    Services().ShowBox(BoxKind::Information, QStringLiteral("No match found"), BoxButtons::Ok);
  return found;
}

int TQkLocateDialog::Execute() {
  Prepare();
  value_->setFocus();
  return exec();
}

}  // namespace tarnley
