// A focusable text label that opens its URL: blue and underlined, a tab
// stop, the hand pointer while the mouse is over it, a dotted rectangle
// round it while it has the focus; a click, Enter or Space opens the URL
// through Services().OpenUrl.
#pragma once

#include <QLabel>
#include <QString>

namespace tarnley {

class TCoolHyperLink : public QLabel {
  Q_OBJECT
 public:
  explicit TCoolHyperLink(QWidget* parent = nullptr);

  const QString& URL() const { return url_; }
  void SetURL(const QString& url) { url_ = url; }
  // Whether the focus rectangle is drawn (the control has the focus).
  bool FocusRectShown() const { return focused_; }
  // Opens the URL; what the opener answers is not looked at.
  void OpenURL();

 signals:
  void clicked();

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QString url_;
  bool focused_ = false;
  bool pressed_ = false;
};

}  // namespace tarnley
