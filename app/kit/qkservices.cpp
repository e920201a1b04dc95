/*
 * Keeps the pointer that decides which UiServices the program talks to, and implements the Qt
 * forms that serve while none is installed. Services() reads the pointer at each call, so
 * SetServices takes effect from the next call on, while a reference fetched earlier still names
 * the former object.
 */
#include "qkservices.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QStandardPaths>

namespace tarnley {

namespace {
UiServices* installed_services = nullptr;
}

UiServices& Services() {
  // Built on the first call and kept until the program ends, so references to it stay valid across
  // calls.
  static QtUiServices qt_services;
  return installed_services ? *installed_services : qt_services;
}

// The object must outlive its installation, since Services() dereferences the stored pointer.
void SetServices(UiServices* services) { installed_services = services; }

BoxAnswer QtUiServices::ShowBox(BoxKind kind, const QString& text, BoxButtons buttons) {
  QMessageBox box(QApplication::activeWindow());
  box.setWindowTitle(QApplication::applicationName());
  box.setText(QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
  switch (kind) {
    case BoxKind::Plain: box.setIcon(QMessageBox::NoIcon); break;
    case BoxKind::Information: box.setIcon(QMessageBox::Information); break;
    case BoxKind::Warning: box.setIcon(QMessageBox::Warning); break;
    case BoxKind::Error: box.setIcon(QMessageBox::Critical); break;
  }
  switch (buttons) {
    case BoxButtons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
    case BoxButtons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    case BoxButtons::OkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
  }
  // Escape or the window's close button answers as the box's escape button: No for YesNo, Cancel
  // for OkCancel, Ok for a lone OK.
  switch (box.exec()) {
    case QMessageBox::Yes: return BoxAnswer::Yes;
    case QMessageBox::No: return BoxAnswer::No;
    case QMessageBox::Cancel: return BoxAnswer::Cancel;
    default: return BoxAnswer::Ok;
  }
}

QString QtUiServices::BrowseFolder(QWidget* parent, const QString& start) {
  return QFileDialog::getExistingDirectory(parent, QString(), start);
}

QDateTime QtUiServices::Now() { return QDateTime::currentDateTime(); }

QString QtUiServices::DataFolder() {
  const QByteArray overridden = qgetenv("TARNLEY_DATA_FOLDER");
  // A variable that is set but empty counts as not set. cleanPath drops a trailing separator:
  // "/tmp/data/" becomes "/tmp/data".
  if (!overridden.isEmpty()) return QDir::cleanPath(QString::fromLocal8Bit(overridden));
  // The user's own data location: the program keeps its ini files,
  // templates and temporary tables there.
  const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  return QDir::cleanPath(base + QStringLiteral("/Pelgrave/Tarnley Stock Database"));
}

bool QtUiServices::OpenUrl(const QUrl& url) { return QDesktopServices::openUrl(url); }

}  // namespace tarnley
