#include "tour.h"

#include <QApplication>
#include <QDir>
#include <QWidget>
#include <cstdio>

#include "fmorrstock.h"
#include "kit/qkfilter.h"
#include "kit/qklocate.h"
#include "kit/qkrecordview.h"

namespace tarnley {

namespace {

// Lets the window lay itself out and paint, then saves it.
bool Snap(QWidget& window, const QString& folder, const QString& name) {
  window.show();
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  const bool saved = window.grab().save(QDir(folder).filePath(name));
  if (!saved) std::fprintf(stderr, "The tour could not save %s\n", name.toLocal8Bit().constData());
  return saved;
}

}  // namespace

bool RunTour(TfmOrrStock& mainWindow, const QString& folder) {
  QDir().mkpath(folder);
  bool saved = Snap(mainWindow, folder, QStringLiteral("01-main-window.png"));
  if (TQkRecordViewDialog* options = mainWindow.rvOptions) {
    options->ShowModeless();
    saved = Snap(*options, folder, QStringLiteral("02-options-dialog.png")) && saved;
    options->close();
  }
  TQkLocateDialog& locate = *mainWindow.wwLocateDialog1;
  locate.Prepare();
  locate.SetSearchField(QStringLiteral("Description"));
  saved = Snap(locate, folder, QStringLiteral("03-locate-dialog.png")) && saved;
  locate.close();
  TQkFilterDialog& filter = *mainWindow.wwFilterDialog1;
  filter.SelectFieldNamed(QStringLiteral("Location"));
  saved = Snap(filter, folder, QStringLiteral("04-filter-dialog.png")) && saved;
  filter.close();
  mainWindow.close();
  return saved;
}

}  // namespace tarnley
