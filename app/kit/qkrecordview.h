// The record-view dialog: one labelled editor per field of the current
// record of a data source, and a navigator (Edit, Post, Cancel, Refresh).
// While it shows, the editors follow the record, are read-only until the
// dataset edits, and Post writes them into the fields.
#pragma once

#include <QDialog>
#include <QFont>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "quillbase.h"

class QFormLayout;
class QLineEdit;

namespace tarnley {

class TQkDBNavigator;

class TQkRecordViewDialog : public QDialog {
  Q_OBJECT
 public:
  TQkRecordViewDialog(quillbase::TQLXDataSource& source, const QString& caption,
                      QWidget* parent = nullptr);
  ~TQkRecordViewDialog() override;

  // A field's editor: a line edit of width characters, or editor (with the
  // line edit inside it that holds the text), which the dialog takes.
  void AddField(const QString& field, int width, const QString& label, QWidget* editor = nullptr,
                QLineEdit* text = nullptr);
  void SetControlFont(const QFont& font);
  // Called when the dialog is about to show.
  void SetOnInitDialog(std::function<void(TQkRecordViewDialog&)> handler) {
    onInitDialog_ = std::move(handler);
  }
  TQkDBNavigator& Navigator() const { return *navigator_; }
  // The editor's text of field ("" when none).
  QString EditorText(const QString& field) const;
  QLineEdit* Editor(const QString& field) const;
  // Shows the dialog modally; a pending edit is cancelled when it closes.
  int Execute();
  // Shows it without waiting (the tour), after the init handler.
  void ShowModeless();

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  class Link;
  struct Entry {
    QString field;
    QLineEdit* edit;
    QString label;
  };
  void LoadEditors();
  void WriteEditors();
  void Init();

  quillbase::TQLXDataSource& source_;
  std::unique_ptr<Link> link_;
  QFormLayout* form_ = nullptr;
  TQkDBNavigator* navigator_ = nullptr;
  std::vector<Entry> entries_;
  std::vector<QWidget*> labels_;
  std::function<void(TQkRecordViewDialog&)> onInitDialog_;
};

}  // namespace tarnley
