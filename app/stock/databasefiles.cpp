#include "databasefiles.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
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

QString NewestBackup::Written() const {
  return file.lastModified().toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm"));
}

NewestBackup FindNewestBackup(const QString& folder, const QString& database, const QString& extension) {
  if (folder.isEmpty()) return {};
  QFileInfoList backups;
  for (const QFileInfo& file : QDir(folder).entryInfoList(QStringList{QLatin1Char('*') + extension}, QDir::Files))
    if (file.fileName().startsWith(database + QStringLiteral("-Backup"), Qt::CaseInsensitive)) backups << file;
  if (backups.isEmpty()) return {};
  // Newest first, equal times by name, as the Backups window lists them.
  return {*std::min_element(backups.begin(), backups.end(), [](const QFileInfo& a, const QFileInfo& b) {
    if (a.lastModified() != b.lastModified()) return a.lastModified() > b.lastModified();
    return a.fileName() < b.fileName();
  })};
}

}  // namespace tarnley
