/*
 * Puts a line edit and a "..." button side by side and routes button clicks through ClickButton,
 * which catches whatever the handler throws so that no exception reaches Qt's event loop.
 */
#include "qkcomboedit.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>

#include "qkexceptions.h"

namespace tarnley {

TQkComboEdit::TQkComboEdit(QWidget* parent) : QWidget(parent) {
  edit_ = new QLineEdit(this);
  button_ = new QToolButton(this);
  button_->setText(QStringLiteral("..."));
  // A click leaves the keyboard focus where it was.
  button_->setFocusPolicy(Qt::NoFocus);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  layout->addWidget(edit_, 1);
  layout->addWidget(button_);
  // Focus given to the whole control lands in the edit.
  setFocusProxy(edit_);
  connect(button_, &QToolButton::clicked, this, &TQkComboEdit::ClickButton);
}

QString TQkComboEdit::Text() const { return edit_->text(); }

void TQkComboEdit::SetText(const QString& text) { edit_->setText(text); }

void TQkComboEdit::ClickButton() {
  if (!onCustomDlg_) return;
  try {
    onCustomDlg_();
  } catch (...) {
    ShowException(std::current_exception());
  }
}

}  // namespace tarnley
