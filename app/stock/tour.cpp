#include "tour.h"

#include <QDir>

#include "fmorrstock.h"

namespace tarnley {

bool RunTour(TfmOrrStock& mainWindow, const QString& folder) {
  QDir().mkpath(folder);
  return mainWindow.grab().save(QDir(folder).filePath(QStringLiteral("01-main-window.png")));
}

}  // namespace tarnley
