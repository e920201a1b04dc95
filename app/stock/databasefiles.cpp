#include "databasefiles.h"

#include <QFileInfo>
#include <QRegularExpression>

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

bool InterruptedRestore(const QString& message) {
  return message.contains(QStringLiteral("A restore of the database was interrupted and cannot be completed"));
}

QString InterruptedRestoreBackup(const QString& message) {
  if (!InterruptedRestore(message)) return QString();
  // The statement quotes the backup's name as an identifier: "" inside it
  // is one quote.
  static const QRegularExpression from(QStringLiteral("FROM \"((?:[^\"]|\"\")+)\""));
  const QRegularExpressionMatch found = from.match(message);
  if (!found.hasMatch()) return QString();
  return found.captured(1).replace(QStringLiteral("\"\""), QStringLiteral("\""));
}

}  // namespace tarnley
