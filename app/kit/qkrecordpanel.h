// The record-view panel: the current record of a data source as rows of
// labelled editors inside a window (plain edits, drop-down lists keyed by a
// lookup table's ID, and memos). Typing into an editor puts the dataset into
// edit state; the edited values reach the fields when the dataset posts.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "quillbase.h"

class QBoxLayout;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QVBoxLayout;

namespace tarnley {

class TQkRecordViewPanel : public QWidget {
  Q_OBJECT
 public:
  explicit TQkRecordViewPanel(QWidget* parent = nullptr);
  ~TQkRecordViewPanel() override;

  quillbase::TQLXDataSource* DataSource() const;
  void SetDataSource(quillbase::TQLXDataSource* source);

  // A plain edit of width characters; upperCase turns what is typed into
  // capitals.
  QLineEdit* AddField(const QString& field, int width, const QString& label, bool upperCase = false);
  // A drop-down list of lookup's rows showing listField: choosing a row sets
  // keyField to the row's "ID"; the Delete key clears keyField. field is the
  // lookup field whose text shows while the list has no matching row.
  QComboBox* AddLookupField(const QString& field, int width, const QString& label, quillbase::TQLXDataSet& lookup,
                            const QString& keyField, const QString& listField);
  // A multi-line plain-text editor of a memo field.
  QPlainTextEdit* AddMemoField(const QString& field, const QString& label);
  // The editors after this one start a new row.
  void AddLineBreak();

  // Called for each editor as it is made.
  using AfterCreateControl = std::function<void(const QString& field, QWidget& editor)>;
  void SetOnAfterCreateControl(AfterCreateControl handler) { afterCreateControl_ = std::move(handler); }
  const QColor& ReadOnlyColor() const { return readOnlyColor_; }
  void SetReadOnlyColor(const QColor& color) { readOnlyColor_ = color; }
  // Makes an editor read-only for good, painted in the read-only colour.
  void MarkReadOnly(QWidget& editor) const;
  void SetLabelFont(const QFont& font);

  QWidget* Editor(const QString& field) const;
  // What the editor of field shows ("" when none).
  QString EditorText(const QString& field) const;
  // Sets an editor's text as typing would (the dataset goes into edit state).
  void TypeText(const QString& field, const QString& text);
  // Chooses the lookup row whose list field shows text; false when none.
  bool ChooseLookup(const QString& field, const QString& text);

 signals:
  // The focus moved into the panel from outside it.
  void Entered();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class Link;
  enum class Kind { Edit, Lookup, Memo };
  struct Entry {
    QString field;
    QString label;  // as the panel shows it beside the editor
    Kind kind = Kind::Edit;
    QWidget* editor = nullptr;
    bool upperCase = false;
    quillbase::TQLXDataSet* lookup = nullptr;
    QString keyField;
    QString listField;
  };
  static Entry MakeEntry(const QString& field, Kind kind, QWidget* editor);
  QWidget* AddEntry(Entry entry, const QString& label, int width);
  const Entry* Find(const QString& field) const;
  void LoadEditors();
  void WriteEditors();
  void FillList(const Entry& entry);
  // The user changed an editor: edit state, then the value is kept.
  void Edited(const Entry& entry);
  void Chosen(const Entry& entry, int index);
  quillbase::TQLXField* FieldOf(const QString& name) const;

  std::unique_ptr<Link> link_;
  QVBoxLayout* rows_ = nullptr;
  QBoxLayout* row_ = nullptr;
  std::vector<Entry> entries_;
  std::vector<QWidget*> labels_;
  std::set<QString> modified_;
  AfterCreateControl afterCreateControl_;
  QColor readOnlyColor_;
  bool loading_ = false;
};

}  // namespace tarnley
