#include "databasefiles.h"

#include <QFileInfo>

namespace tarnley {

QString MissingDatabaseFiles(const QString& folder, const QString& catalogFile, const QString& database) {
  if (!QFileInfo(folder).isDir())
    return QStringLiteral("the folder %1 of the database %2 is missing (a drive not connected, or an ini that "
                          "names another configuration?)")
        .arg(folder, database);
  const QString catalog = folder + QLatin1Char('/') + catalogFile;
  if (!QFileInfo(catalog).isFile())
    return QStringLiteral("the catalog %1 of the database %2 is missing").arg(catalog, database);
  return QString();
}

}  // namespace tarnley
