/*
 * Shows the current record of a dataset in line edits, memos and lookup lists, and carries the
 * user's changes back. Records flow in through Link to LoadEditors. Typing flows out in two steps:
 * Edited puts the dataset in edit state and notes the field in modified_, and WriteEditors writes
 * the noted fields when the dataset asks for its data. A choice in a lookup list skips the second
 * step, as Chosen sets the key field at once. The flag loading_ marks changes the panel makes
 * itself, so they are not taken for the user's.
 */
#include "qkrecordpanel.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "qkdatalink.h"
#include "qkexceptions.h"
#include "sqltext.h"

namespace tarnley {

using quillbase::TQLXField;

// Turns dataset notifications into loads and writes of the editors. The panel owns it and must
// outlive it, as it holds a plain reference.
class TQkRecordViewPanel::Link : public quillbase::TQLXDataLink {
 public:
  explicit Link(TQkRecordViewPanel& panel) : panel_(panel) {}

 protected:
  void ActiveChanged() override { panel_.LoadEditors(); }
  void EditingChanged() override {
    // Entering edit state keeps what the user typed; leaving it shows the
    // record as stored.
    if (!Editing()) panel_.LoadEditors();
  }
  void RecordChanged(TQLXField* field) override {
    // A change to one named field during an edit, such as the key set by Chosen, is passed over:
    // reloading would replace typed text that has not been written yet.
    if (field == nullptr || !Editing()) panel_.LoadEditors();
  }
  void UpdateData() override { panel_.WriteEditors(); }

 private:
  TQkRecordViewPanel& panel_;
};

TQkRecordViewPanel::TQkRecordViewPanel(QWidget* parent)
    : QWidget(parent), link_(std::make_unique<Link>(*this)) {
  rows_ = new QVBoxLayout(this);
  rows_->setContentsMargins(4, 4, 4, 4);
  rows_->setSpacing(4);
  // Makes the first row, which AddEntry needs before an editor can be added.
  AddLineBreak();
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
    // Entered is sent only when focus comes from outside the panel, or from no widget at all;
    // moving between two of its editors sends nothing.
    if (now != nullptr && isAncestorOf(now) && (old == nullptr || !isAncestorOf(old))) emit Entered();
  });
}

// Detaches while the entries still exist, since a last notification may run LoadEditors.
TQkRecordViewPanel::~TQkRecordViewPanel() { link_->SetDataSource(nullptr); }

quillbase::TQLXDataSource* TQkRecordViewPanel::DataSource() const { return link_->DataSource(); }

void TQkRecordViewPanel::SetDataSource(quillbase::TQLXDataSource* source) {
  link_->SetDataSource(source);
  LoadEditors();
}

void TQkRecordViewPanel::AddLineBreak() {
  // The stretch closes the finished row, keeping its editors to the left. There is no such row on
  // the first call.
  if (row_ != nullptr) static_cast<QHBoxLayout*>(row_)->addStretch(1);
  row_ = new QHBoxLayout;
  row_->setSpacing(8);
  rows_->addLayout(row_);
}

// Common end of the three Add methods. The new editor is loaded at once, so fields may be added
// before or after the data source is set.
QWidget* TQkRecordViewPanel::AddEntry(Entry entry, const QString& label, int width) {
  QWidget* editor = entry.editor;
  entry.label = label;
  auto* column = new QVBoxLayout;
  column->setSpacing(1);
  auto* caption = new QLabel(label, this);
  labels_.push_back(caption);
  column->addWidget(caption);
  column->addWidget(editor, entry.kind == Kind::Memo ? 1 : 0);
  if (entry.kind != Kind::Memo) {
    // The width is given in characters: 20 at an average of 7 pixels makes 20 * 7 + 16 = 156
    // pixels. Memos take the free space instead.
    editor->setFixedWidth(width * editor->fontMetrics().averageCharWidth() + 16);
    column->addStretch(1);
  }
  row_->addLayout(column, entry.kind == Kind::Memo ? 1 : 0);
  editor->installEventFilter(this);
  entries_.push_back(std::move(entry));
  // Runs once the entry is registered but before it is loaded, so a read-only mark the callback
  // puts on a line edit already counts in that load.
  if (afterCreateControl_) afterCreateControl_(entries_.back().field, *editor);
  LoadEditors();
  return editor;
}

TQkRecordViewPanel::Entry TQkRecordViewPanel::MakeEntry(const QString& field, Kind kind, QWidget* editor) {
  Entry entry;
  entry.field = field;
  entry.kind = kind;
  entry.editor = editor;
  return entry;
}

QLineEdit* TQkRecordViewPanel::AddField(const QString& field, int width, const QString& label, bool upperCase) {
  auto* edit = new QLineEdit(this);
  Entry entry = MakeEntry(field, Kind::Edit, edit);
  entry.upperCase = upperCase;
  // The signal textEdited comes from typing and not from setText, so loading a record does not
  // arrive here. The field name is captured, and the entry looked up each time, so no reference
  // into entries_ has to survive a later push_back.
  connect(edit, &QLineEdit::textEdited, this, [this, field] {
    if (const Entry* found = Find(field)) Edited(*found);
  });
  AddEntry(std::move(entry), label, width);
  return edit;
}

QComboBox* TQkRecordViewPanel::AddLookupField(const QString& field, int width, const QString& label,
                                              quillbase::TQLXDataSet& lookup, const QString& keyField,
                                              const QString& listField) {
  auto* list = new QComboBox(this);
  list->setEditable(false);
  Entry entry = MakeEntry(field, Kind::Lookup, list);
  // Only the address is kept, so the lookup dataset must outlive its use by this panel.
  entry.lookup = &lookup;
  entry.keyField = keyField;
  entry.listField = listField;
  // The signal activated is sent for a user's choice and not for setCurrentIndex, so LoadEditors
  // does not trigger it.
  connect(list, qOverload<int>(&QComboBox::activated), this, [this, field](int index) {
    if (const Entry* found = Find(field)) Chosen(*found, index);
  });
  AddEntry(std::move(entry), label, width);
  return list;
}

QPlainTextEdit* TQkRecordViewPanel::AddMemoField(const QString& field, const QString& label) {
  auto* memo = new QPlainTextEdit(this);
  connect(memo, &QPlainTextEdit::textChanged, this, [this, field] {
    // Unlike textEdited, textChanged is also sent when the program sets the text, so loads have to
    // be filtered out here.
    if (loading_) return;
    if (const Entry* found = Find(field)) Edited(*found);
  });
  AddEntry(MakeEntry(field, Kind::Memo, memo), label, 0);
  return memo;
}

void TQkRecordViewPanel::MarkReadOnly(QWidget& editor) const {
  // LoadEditors works out the read-only state of a line edit anew each time and reads this
  // property to keep the mark; setReadOnly alone would last only until the next load.
  editor.setProperty("qkReadOnly", true);
  if (auto* edit = qobject_cast<QLineEdit*>(&editor)) edit->setReadOnly(true);
  if (!readOnlyColor_.isValid()) return;
  QPalette palette = editor.palette();
  palette.setColor(QPalette::Base, readOnlyColor_);
  editor.setPalette(palette);
}

// Reaches the labels made so far, so call it after the fields have been added.
void TQkRecordViewPanel::SetLabelFont(const QFont& font) {
  for (QWidget* label : labels_) label->setFont(font);
}

// Names are compared without regard to case, and the first entry wins if a field was added twice.
const TQkRecordViewPanel::Entry* TQkRecordViewPanel::Find(const QString& field) const {
  for (const Entry& entry : entries_)
    if (entry.field.compare(field, Qt::CaseInsensitive) == 0) return &entry;
  return nullptr;
}

QWidget* TQkRecordViewPanel::Editor(const QString& field) const {
  const Entry* entry = Find(field);
  return entry != nullptr ? entry->editor : nullptr;
}

QString TQkRecordViewPanel::EditorText(const QString& field) const {
  const Entry* entry = Find(field);
  if (entry == nullptr) return {};
  switch (entry->kind) {
    case Kind::Edit: return static_cast<QLineEdit*>(entry->editor)->text();
    case Kind::Memo: return static_cast<QPlainTextEdit*>(entry->editor)->toPlainText();
    case Kind::Lookup: {
      auto* list = static_cast<QComboBox*>(entry->editor);
      // With nothing selected, the placeholder holds the field's text as LoadEditors last showed
      // it.
      return list->currentIndex() >= 0 ? list->currentText() : list->placeholderText();
    }
  }
  return {};
}

void TQkRecordViewPanel::TypeText(const QString& field, const QString& text) {
  const Entry* entry = Find(field);
  if (entry == nullptr) return;
  if (entry->kind == Kind::Edit) {
    auto* edit = static_cast<QLineEdit*>(entry->editor);
    if (edit->isReadOnly()) return;
    edit->setText(text);
    // setText does not send textEdited, so it is sent by hand to run Edited as typing would. The
    // memo below needs no such help, because setPlainText sends textChanged.
    emit edit->textEdited(text);
  } else if (entry->kind == Kind::Memo) {
    auto* memo = static_cast<QPlainTextEdit*>(entry->editor);
    if (!memo->isReadOnly()) memo->setPlainText(text);
  }
}

// The list is read afresh so that rows added since the last fill can be chosen. True means the
// text was in the list; a failure while setting the key is shown by Chosen.
bool TQkRecordViewPanel::ChooseLookup(const QString& field, const QString& text) {
  const Entry* entry = Find(field);
  if (entry == nullptr || entry->kind != Kind::Lookup) return false;
  FillList(*entry);
  auto* list = static_cast<QComboBox*>(entry->editor);
  const int index = list->findText(text);
  if (index < 0) return false;
  list->setCurrentIndex(index);
  // Called directly because setCurrentIndex does not send activated.
  Chosen(*entry, index);
  return true;
}

// Null without an active dataset, so callers must test the result before using it.
TQLXField* TQkRecordViewPanel::FieldOf(const QString& name) const {
  quillbase::TQLXBaseDataSet* dataSet = link_->DataSet();
  if (dataSet == nullptr || !link_->Active()) return nullptr;
  return dataSet->FindField(ToEngineText(name));
}

void TQkRecordViewPanel::FillList(const Entry& entry) {
  auto* list = static_cast<QComboBox*>(entry.editor);
  quillbase::TQLXDataSet& lookup = *entry.lookup;
  // LoadEditors calls this with loading_ already set, so the earlier value is put back instead of
  // false; otherwise the rest of that load would count as typing.
  const bool wasLoading = loading_;
  loading_ = true;
  list->clear();
  if (lookup.Active()) {
    // Walk the table without the controls on it seeing every row.
    const quillbase::TQLXBookmark at = lookup.GetBookmark();
    lookup.DisableControls();
    try {
      // Each item carries its row's ID as data: a row with ID 7 and the text "Oslo" becomes the
      // item "Oslo" holding 7, and 7 is what Chosen writes to the key field. LoadEditors searches
      // by the same qlonglong type.
      for (lookup.First(); !lookup.Eof(); lookup.Next())
        list->addItem(FromEngineText(lookup.FieldByName(ToEngineText(entry.listField)).AsString()),
                      QVariant::fromValue<qlonglong>(lookup.FieldByName("ID").AsInteger()));
      if (!at.empty()) lookup.GotoBookmark(at);
    } catch (...) {
      lookup.EnableControls();
      loading_ = wasLoading;
      throw;
    }
    lookup.EnableControls();
  }
  loading_ = wasLoading;
}

void TQkRecordViewPanel::LoadEditors() {
  // Setting editor values can lead back here through notifications; the flag stops a load inside a
  // load.
  if (loading_) return;
  loading_ = true;
  // The editors are about to show stored values, so nothing typed is left to write.
  modified_.clear();
  for (const Entry& entry : entries_) {
    TQLXField* field = FieldOf(entry.field);
    QString text;
    try {
      if (field != nullptr) text = FromEngineText(entry.kind == Kind::Memo ? field->AsString() : field->DisplayText());
    } catch (...) {
      // A value that cannot be read shows empty.
    }
    const bool readOnly = field == nullptr || field->ReadOnly();
    switch (entry.kind) {
      case Kind::Edit: {
        auto* edit = static_cast<QLineEdit*>(entry.editor);
        edit->setText(text);
        edit->setReadOnly(readOnly || edit->property("qkReadOnly").toBool());
        break;
      }
      case Kind::Memo: {
        auto* memo = static_cast<QPlainTextEdit*>(entry.editor);
        // Equal text is left alone because setPlainText would reset the cursor and the undo
        // history.
        if (memo->toPlainText() != text) memo->setPlainText(text);
        memo->setReadOnly(field == nullptr);
        break;
      }
      case Kind::Lookup: {
        auto* list = static_cast<QComboBox*>(entry.editor);
        TQLXField* key = FieldOf(entry.keyField);
        // Only an empty list is filled here, which spares a walk through the lookup table at each
        // change of record.
        if (list->count() == 0) {
          try {
            FillList(entry);
          } catch (...) {
            // The list fills again when it next drops down.
          }
        }
        // The index stays -1 for a null key and for a key whose ID is not in the list. The
        // placeholder then shows the field's own text in place of an item.
        int index = -1;
        if (key != nullptr && !key->IsNull()) index = list->findData(QVariant::fromValue<qlonglong>(key->AsInteger()));
        list->setCurrentIndex(index);
        list->setPlaceholderText(text);
        list->setEnabled(key != nullptr);
        break;
      }
    }
  }
  loading_ = false;
}

// Lookup entries are skipped because Chosen has already set their key. Fields never typed in are
// skipped too, so they are not written back from their display text.
void TQkRecordViewPanel::WriteEditors() {
  std::vector<TQkTypedField> typed;
  for (const Entry& entry : entries_) {
    if (entry.kind == Kind::Lookup || modified_.count(entry.field) == 0) continue;
    TQLXField* field = FieldOf(entry.field);
    if (field == nullptr || field->ReadOnly()) continue;
    QString text = EditorText(entry.field);
    if (entry.upperCase) text = text.toUpper();
    typed.push_back({field, entry.label, text});
  }
  // A refusal keeps the editors as typed and modified.
  WriteTypedFields(typed);
  modified_.clear();
}

void TQkRecordViewPanel::Edited(const Entry& entry) {
  if (loading_) return;
  const QString field = entry.field;
  // Text and cursor are read before Edit is called, since notifications it causes may reload the
  // editors; both are put back below.
  QString text = EditorText(field);
  int cursor = 0;
  if (entry.kind == Kind::Edit) cursor = static_cast<QLineEdit*>(entry.editor)->cursorPosition();
  if (entry.upperCase) text = text.toUpper();
  try {
    if (!link_->Editing() && !link_->Edit()) {
      // The dataset refused to enter edit state, so the typed text gives way to the stored value.
      LoadEditors();
      return;
    }
  } catch (...) {
    LoadEditors();
    ShowException(std::current_exception());
    return;
  }
  // Keeps the memo's textChanged from calling this method again while the text is put back.
  loading_ = true;
  if (entry.kind == Kind::Edit) {
    auto* edit = static_cast<QLineEdit*>(entry.editor);
    if (edit->text() != text) edit->setText(text);
    // Setting the text moves the cursor to the end. Typing "b" into "AC" of an upper-case field
    // gives "AbC" with the cursor at 2; it becomes "ABC" and the cursor returns to 2.
    edit->setCursorPosition(cursor);
  } else if (entry.kind == Kind::Memo) {
    auto* memo = static_cast<QPlainTextEdit*>(entry.editor);
    if (memo->toPlainText() != text) memo->setPlainText(text);
  }
  loading_ = false;
  // Noted last, because a LoadEditors run during Edit would have cleared it.
  modified_.insert(field);
}

// A negative index clears the key. The value goes straight to the field, so modified_ is not
// involved.
void TQkRecordViewPanel::Chosen(const Entry& entry, int index) {
  if (loading_) return;
  auto* list = static_cast<QComboBox*>(entry.editor);
  try {
    if (!link_->Editing() && !link_->Edit()) {
      LoadEditors();
      return;
    }
    TQLXField* key = FieldOf(entry.keyField);
    if (key == nullptr) return;
    if (index < 0) key->Clear();
    else key->SetAsInteger(list->itemData(index).toLongLong());
  } catch (...) {
    LoadEditors();
    ShowException(std::current_exception());
  }
}

bool TQkRecordViewPanel::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
    for (const Entry& entry : entries_) {
      if (entry.editor != watched || entry.kind != Kind::Lookup) continue;
      Chosen(entry, -1);
      // The key press is used up here and does not reach the list.
      return true;
    }
  }
  if (event->type() == QEvent::MouseButtonPress) {
    // The list is read again as it drops down: the table may have changed.
    for (const Entry& entry : entries_)
      if (entry.editor == watched && entry.kind == Kind::Lookup) {
        try {
          // A filter sees the press before the list does, so the items are fresh by the time it
          // opens.
          FillList(entry);
          LoadEditors();
        } catch (...) {
          ShowException(std::current_exception());
        }
      }
  }
  // The base filter lets the event through, so the press still opens the list after the refill.
  return QWidget::eventFilter(watched, event);
}

}  // namespace tarnley
