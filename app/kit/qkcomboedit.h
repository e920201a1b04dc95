// An edit with a button beside it: the button runs the program's own dialog
// (a folder browser, say), which may set the text.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>

class QLineEdit;
class QToolButton;

namespace tarnley {

class TQkComboEdit : public QWidget {
  Q_OBJECT
 public:
  explicit TQkComboEdit(QWidget* parent = nullptr);

  QString Text() const;
  void SetText(const QString& text);
  QLineEdit* Edit() const { return edit_; }
  QToolButton* Button() const { return button_; }
  // What the button runs (failures shown, never raised).
  void SetOnCustomDlg(std::function<void()> handler) { onCustomDlg_ = std::move(handler); }
  void ClickButton();

 private:
  QLineEdit* edit_ = nullptr;
  QToolButton* button_ = nullptr;
  std::function<void()> onCustomDlg_;
};

}  // namespace tarnley
