// The program's seam to the world outside its windows: message boxes, the
// folder browser, the clock, the data folder and the URL opener. Windows and
// data modules reach them through Services(); the program installs the Qt
// forms, the tests install scripted ones (answers queued, boxes recorded).
#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>

class QWidget;

namespace tarnley {

enum class BoxKind { Plain, Information, Warning, Error };
enum class BoxButtons { Ok, YesNo, OkCancel };
enum class BoxAnswer { Ok, Yes, No, Cancel };

class UiServices {
 public:
  virtual ~UiServices() = default;
  // Shows a modal box with the text as it stands and answers the button
  // pressed (Ok for a box with only OK).
  virtual BoxAnswer ShowBox(BoxKind kind, const QString& text, BoxButtons buttons) = 0;
  // Asks for a folder, starting at start; empty when the user cancels.
  virtual QString BrowseFolder(QWidget* parent, const QString& start) = 0;
  // The local date and time now.
  virtual QDateTime Now() = 0;
  // The per-machine data folder, with no trailing separator.
  virtual QString DataFolder() = 0;
  // Opens the URL in the user's handler for it; false when none took it.
  virtual bool OpenUrl(const QUrl& url) = 0;
};

// The services in force; the Qt forms until SetServices installs others.
UiServices& Services();
// Installs services (not owned; nullptr restores the Qt forms).
void SetServices(UiServices* services);

// The Qt forms: QMessageBox, QFileDialog, the system clock, QDesktopServices.
// DataFolder is the user's data location (e.g. ~/.local/share) followed by
// "Pelgrave/Tarnley Stock Database", or the folder named by the environment
// variable TARNLEY_DATA_FOLDER when it is set.
class QtUiServices : public UiServices {
 public:
  BoxAnswer ShowBox(BoxKind kind, const QString& text, BoxButtons buttons) override;
  QString BrowseFolder(QWidget* parent, const QString& start) override;
  QDateTime Now() override;
  QString DataFolder() override;
  bool OpenUrl(const QUrl& url) override;
};

}  // namespace tarnley
