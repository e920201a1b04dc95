#include "setup_unfinished.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace tarnley {

namespace {

constexpr char kDatabaseKey[] = "Database=";
constexpr char kConfigKey[] = "ConfigLocation=";

}  // namespace

QString UnfinishedSetupPath(const QString& databaseFolder) {
  return databaseFolder + QLatin1Char('/') + QLatin1String(kUnfinishedSetupFile);
}

bool ReadUnfinishedSetup(const QString& databaseFolder, QString& database, QString& config) {
  QFile file(UnfinishedSetupPath(databaseFolder));
  if (!file.open(QIODevice::ReadOnly)) return false;
  database.clear();
  config.clear();
  // A mark is a few hundred bytes: more is not one.
  for (const QByteArray& line : file.read(64 * 1024).split('\n')) {
    const QString text = QString::fromUtf8(line).trimmed();
    if (text.startsWith(QLatin1String(kDatabaseKey))) database = text.mid(qsizetype(sizeof kDatabaseKey) - 1);
    if (text.startsWith(QLatin1String(kConfigKey))) config = text.mid(qsizetype(sizeof kConfigKey) - 1);
  }
  return true;
}

bool WriteUnfinishedSetup(const QString& databaseFolder, const QString& database, const QString& config,
                          QString& error) {
  QSaveFile file(UnfinishedSetupPath(databaseFolder));
  const QByteArray text =
      QStringLiteral("The setup helper (tarnley-setup) is making the database %1 in this folder. This file stays\n"
                     "until it has finished: run the same command again and it makes the database anew.\n%2%1\n%3%4\n")
          .arg(database, QLatin1String(kDatabaseKey), QLatin1String(kConfigKey), config)
          .toUtf8();
  // The save file's commit puts the bytes on the disk before the name.
  if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
    error = file.errorString();
    return false;
  }
  return true;
}

QStringList EngineFilesIn(const QString& databaseFolder) {
  QStringList files;
  for (const QString& name : QDir(databaseFolder).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot > 0 && name.mid(dot + 1).startsWith(QStringLiteral("QLX"), Qt::CaseInsensitive)) files << name;
  }
  return files;
}

bool RemoveSetupFiles(const QString& databaseFolder, QString& error) {
  const QDir folder(databaseFolder);
  for (const QString& name : EngineFilesIn(databaseFolder)) {
    if (!QFile::remove(folder.filePath(name))) {
      error = folder.filePath(name);
      return false;
    }
  }
  return true;
}

}  // namespace tarnley
