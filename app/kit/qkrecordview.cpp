/*
 * Shows the current record of a data source as a form of line edits and carries the edited texts
 * back into the fields. A private data link turns dataset notifications into calls on the dialog:
 * record and state changes run LoadEditors, and a request for pending data runs WriteEditors.
 * Execute and ShowModeless both go through Init, which attaches the link, and hideEvent detaches
 * it again. The navigator is bound to the source directly, from the constructor on.
 */
#include "qkrecordview.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "qkdatalink.h"
#include "qkexceptions.h"
#include "qknavigator.h"
#include "sqltext.h"

namespace tarnley {

class TQkRecordViewDialog::Link : public quillbase::TQLXDataLink {
 public:
  explicit Link(TQkRecordViewDialog& dialog) : dialog_(dialog) {}

 protected:
  void ActiveChanged() override { dialog_.LoadEditors(); }
  void EditingChanged() override { dialog_.LoadEditors(); }
  // A null field stands for the whole record. A change of one named field causes no reload, which
  // would replace text typed into the other editors and not yet written.
  void RecordChanged(quillbase::TQLXField* field) override {
    if (field == nullptr) dialog_.LoadEditors();
  }
  void UpdateData() override { dialog_.WriteEditors(); }

 private:
  TQkRecordViewDialog& dialog_;
};

TQkRecordViewDialog::TQkRecordViewDialog(quillbase::TQLXDataSource& source, const QString& caption,
                                         QWidget* parent)
    : QDialog(parent), source_(source), link_(std::make_unique<Link>(*this)) {
  setWindowTitle(caption);
  auto* layout = new QVBoxLayout(this);
  form_ = new QFormLayout;
  layout->addLayout(form_);
  navigator_ = new TQkDBNavigator(
      {TQkNavButton::Edit, TQkNavButton::Post, TQkNavButton::Cancel, TQkNavButton::Refresh},
      Qt::Horizontal, this);
  navigator_->SetFlat(true);
  navigator_->SetDataSource(&source_);
  layout->addWidget(navigator_, 0, Qt::AlignLeft);
}

// The link holds a reference to the dialog and is destroyed after entries_, which is declared
// later. Detaching it here keeps a late notification from reaching entries that are gone.
TQkRecordViewDialog::~TQkRecordViewDialog() { link_->SetDataSource(nullptr); }

// A caller that passes editor must pass text as well, since LoadEditors uses the stored line edit
// without a null test. With no editor, text is ignored and a new line edit takes its place.
void TQkRecordViewDialog::AddField(const QString& field, int width, const QString& label,
                                   QWidget* editor, QLineEdit* text) {
  QLineEdit* edit = text;
  if (editor == nullptr) {
    edit = new QLineEdit(this);
    editor = edit;
  }
  editor->setParent(this);
  // The width is in pixels: 20 characters at an average of 7 pixels give 20 * 7 + 12 = 152.
  editor->setMinimumWidth(width * editor->fontMetrics().averageCharWidth() + 12);
  auto* caption = new QLabel(label, this);
  labels_.push_back(caption);
  form_->addRow(caption, editor);
  editor->show();  // a program's editor may have been hidden until now
  entries_.push_back({field, edit, label});
  LoadEditors();
}

void TQkRecordViewDialog::SetControlFont(const QFont& font) {
  for (QWidget* label : labels_) label->setFont(font);
  for (const Entry& entry : entries_) entry.edit->setFont(font);
}

QLineEdit* TQkRecordViewDialog::Editor(const QString& field) const {
  for (const Entry& entry : entries_)
    if (entry.field.compare(field, Qt::CaseInsensitive) == 0) return entry.edit;
  return nullptr;
}

QString TQkRecordViewDialog::EditorText(const QString& field) const {
  const QLineEdit* edit = Editor(field);
  return edit ? edit->text() : QString();
}

void TQkRecordViewDialog::LoadEditors() {
  quillbase::TQLXBaseDataSet* dataSet = link_->DataSet();
  const bool active = link_->Active() && dataSet != nullptr;
  for (const Entry& entry : entries_) {
    quillbase::TQLXField* field = active ? dataSet->FindField(ToEngineText(entry.field)) : nullptr;
    QString text;
    // A field that cannot give its text leaves its own editor empty, and the loop still reaches
    // the editors after it.
    try {
      if (field != nullptr) text = FromEngineText(field->DisplayText());
    } catch (...) {
    }
    entry.edit->setText(text);
    // The lock is worked out anew at each load, so the reload from EditingChanged is what opens
    // the editors for typing and closes them afterwards.
    entry.edit->setReadOnly(!link_->Editing() || field == nullptr || field->ReadOnly());
  }
}

// All texts are collected before the first one is handed on, each with its label. Missing and
// read-only fields are left out.
void TQkRecordViewDialog::WriteEditors() {
  quillbase::TQLXBaseDataSet* dataSet = link_->DataSet();
  if (dataSet == nullptr) return;
  std::vector<TQkTypedField> typed;
  for (const Entry& entry : entries_) {
    quillbase::TQLXField* field = dataSet->FindField(ToEngineText(entry.field));
    if (field != nullptr && !field->ReadOnly()) typed.push_back({field, entry.label, entry.edit->text()});
  }
  // A refusal keeps the editors as typed.
  WriteTypedFields(typed);
}

// The link and the load come before the handler, so the handler finds the editors already filled.
void TQkRecordViewDialog::Init() {
  // The editors follow the record only while the dialog shows.
  link_->SetDataSource(&source_);
  LoadEditors();
  if (onInitDialog_) onInitDialog_(*this);
}

int TQkRecordViewDialog::Execute() {
  Init();
  const int result = exec();
  // Closing has already run hideEvent, so the dataset is reached through source_ and not through
  // the detached link. A posted record is no longer in dsEdit or dsInsert and is left alone. A
  // failing Cancel is shown here, so the dialog's result is still returned.
  try {
    if (quillbase::TQLXBaseDataSet* dataSet = source_.DataSet();
        dataSet != nullptr && (dataSet->State() == quillbase::TQLXDataSetState::dsEdit ||
                               dataSet->State() == quillbase::TQLXDataSetState::dsInsert))
      dataSet->Cancel();
  } catch (...) {
    ShowException(std::current_exception());
  }
  return result;
}

void TQkRecordViewDialog::ShowModeless() {
  Init();
  show();
}

void TQkRecordViewDialog::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  link_->SetDataSource(nullptr);
}

}  // namespace tarnley
