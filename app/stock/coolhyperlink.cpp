/*
 * Turns a label into a link worked by mouse or keyboard. Both ways end in OpenURL, but only a
 * mouse click emits clicked(). The focus handlers set focused_ and ask for a repaint, in which
 * paintEvent reads it; a press sets pressed_ for the release to judge.
 */
#include "coolhyperlink.h"

#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

#include "kit/qkservices.h"

namespace tarnley {

TCoolHyperLink::TCoolHyperLink(QWidget* parent) : QLabel(parent) {
  QPalette colours = palette();
  // paintEvent draws the focus rectangle in this colour too.
  colours.setColor(QPalette::WindowText, QColor(0, 0, 255));
  setPalette(colours);
  QFont underlined = font();
  underlined.setUnderline(true);
  setFont(underlined);
  setFocusPolicy(Qt::StrongFocus);
  setTextFormat(Qt::PlainText);
}

void TCoolHyperLink::OpenURL() { Services().OpenUrl(QUrl(url_)); }

void TCoolHyperLink::enterEvent(QEnterEvent* event) {
  QLabel::enterEvent(event);
  setCursor(Qt::PointingHandCursor);
}

void TCoolHyperLink::leaveEvent(QEvent* event) {
  QLabel::leaveEvent(event);
  unsetCursor();
}

void TCoolHyperLink::focusInEvent(QFocusEvent* event) {
  QLabel::focusInEvent(event);
  focused_ = true;
  update();
}

void TCoolHyperLink::focusOutEvent(QFocusEvent* event) {
  QLabel::focusOutEvent(event);
  focused_ = false;
  update();
}

void TCoolHyperLink::paintEvent(QPaintEvent* event) {
  QLabel::paintEvent(event);
  if (!focused_) return;
  QPainter painter(this);
  painter.setPen(QPen(palette().color(QPalette::WindowText), 1, Qt::DotLine));
  painter.setBrush(Qt::NoBrush);
  // A one-pixel outline reaches one pixel past the rectangle's width and height: a 100 by 20 label
  // needs 99 by 19 to show its right and bottom edges.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TCoolHyperLink::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      event->accept();
      OpenURL();
      return;
    default:
      QLabel::keyPressEvent(event);
  }
}

void TCoolHyperLink::mousePressEvent(QMouseEvent* event) {
  QLabel::mousePressEvent(event);
  if (event->button() == Qt::LeftButton) pressed_ = true;
}

// A click is a press and a release of the left button over the label.
void TCoolHyperLink::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  // Cleared after a release outside the label too, so that press cannot count towards a later
  // click.
  if (event->button() == Qt::LeftButton) pressed_ = false;
  if (!click) return;
  // Emitted first, so a directly connected slot can still change the URL that is opened.
  emit clicked();
  OpenURL();
}

}  // namespace tarnley
