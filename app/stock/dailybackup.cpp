#include "dailybackup.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QStorageInfo>
#include <algorithm>
#include <exception>

#include "dmdata.h"
#include "kit/qkexceptions.h"
#include "kit/qkservices.h"
#include "kit/qkwaitcursor.h"
#include "kit/sqltext.h"

namespace tarnley {

bool HasBackupOfToday(const QString& folder, const QString& extension, const QDateTime& now) {
  const QDateTime midnight(now.date(), QTime(0, 0));
  const QDateTime nextMidnight(now.date().addDays(1), QTime(0, 0));
  const QFileInfoList files =
      QDir(folder).entryInfoList(QStringList{QLatin1Char('*') + extension}, QDir::Files | QDir::NoDotAndDotDot);
  for (const QFileInfo& file : files) {
    const QDateTime written = file.lastModified().toLocalTime();
    if (written >= midnight && written < nextMidnight) return true;
  }
  return false;
}

QString DailyBackupName(const QString& database, const QDateTime& now) {
  return database + QStringLiteral("-Backup") + QLocale().toString(now, QStringLiteral("-ddMMMyy_hhmm"));
}

bool IsCutShortBackupName(const QString& file, const QString& database, const QString& extension) {
  // Daily: "-Backup-" then the day, the month's short name in whatever
  // locale wrote it, the year, "_hhmm"; Backups window: "-Backups-yyyyMMdd_hhmm".
  const QRegularExpression scratch(
      QStringLiteral("^%1-(Backup-\\d{2}.{1,12}\\d{2}|Backups-\\d{8})_\\d{4}%2(\\.Tmp){1,2}$")
          .arg(QRegularExpression::escape(database), QRegularExpression::escape(extension)));
  return scratch.match(file).hasMatch();
}

void RemoveCutShortBackups(TdmData& module, const QString& folder) {
  const QString extension = FromEngineText(module.QLXEngine1.Settings().BackupExtension);
  const QDateTime settled = QDateTime::currentDateTimeUtc().addSecs(-60);
  const QFileInfoList files = QDir(folder).entryInfoList(QStringList{QLatin1Char('*') + extension + QStringLiteral("*.Tmp")},
                                                         QDir::Files | QDir::NoDotAndDotDot);
  for (const QFileInfo& file : files) {
    if (!IsCutShortBackupName(file.fileName(), module.DatabaseName(), extension)) continue;
    if (file.lastModified().toUTC() > settled) continue;
    try {
      // The engine's delete, not the file system's: it refuses a file that
      // another copy's backup holds open.
      module.QLXSession1.Execute(ToEngineText(QStringLiteral("DELETE FILE %1 FROM STORE %2")
                                                  .arg(QuoteIdentifier(file.fileName()),
                                                       QuoteIdentifier(TdmData::BackupStoreName()))));
    } catch (...) {
      // Kept for the next start.
    }
  }
}

namespace {

// A disk with less room than this is full for any file the engine writes.
constexpr qint64 kFullBelow = 1024 * 1024;

// The bytes of the files in folder: what a backup of the database held
// there copies, at most.
qint64 FilesSize(const QString& folder) {
  qint64 size = 0;
  for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot)) size += file.size();
  return size;
}

// The box for a daily backup that failed with error: no backup was made
// today, why (a disk without room for it, said with its free space; else the
// engine's words), and that the program goes on. The engine removed what
// the backup had written, so the next start tries again.
void ShowFailedBackup(const TdmData& module, const QString& folder, const QString& error) {
  const QStorageInfo disk(folder);
  const qint64 free = disk.isValid() ? disk.bytesAvailable() : -1;
  const bool full = free >= 0 && free < std::max(kFullBelow, FilesSize(module.DatabaseFolder()));
  const QString text =
      full ? QStringLiteral("Today's backup of the database %1 into the backup folder %2 was not made: the disk that "
                            "holds that folder is full (%3 bytes free).\r\n\r\nThe program goes on without it. Make "
                            "room on that disk: the next start of the program makes the backup.")
                 .arg(module.DatabaseName(), folder, QString::number(free))
           : QStringLiteral("Today's backup of the database %1 into the backup folder %2 was not made: %3\r\n\r\nThe "
                            "program goes on without it; the next start of the program tries the backup again.")
                 .arg(module.DatabaseName(), folder, error);
  Services().ShowBox(BoxKind::Warning, text, BoxButtons::Ok);
}

}  // namespace

bool RunDailyBackup(TdmData& module) {
  try {
    QString folder;
    module.FindBackupStore(&folder);
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
      Services().ShowBox(BoxKind::Error,
                         QStringLiteral("Backup folder ") + folder + QStringLiteral(" does not exist\r\nCannot backup"),
                         BoxButtons::Ok);
      return false;
    }
    RemoveCutShortBackups(module, folder);
    const QDateTime now = Services().Now();
    if (HasBackupOfToday(folder, FromEngineText(module.QLXEngine1.Settings().BackupExtension), now)) return true;
    const QString database = module.DatabaseName();
    const QString statement = QStringLiteral("BACKUP DATABASE %1 AS %2 TO STORE %3 INCLUDE CATALOG")
                                  .arg(QuoteIdentifier(database), QuoteIdentifier(DailyBackupName(database, now)),
                                       QuoteIdentifier(TdmData::BackupStoreName()));
    try {
      TQkWaitCursor wait;
      module.QLXSession1.Execute(ToEngineText(statement));
    } catch (const quillbase::EQLXError& error) {
      ShowFailedBackup(module, folder, FromEngineText(error.what()));
      return true;
    }
    Services().ShowBox(BoxKind::Plain, QStringLiteral("Database backup completed"), BoxButtons::Ok);
    return true;
  } catch (...) {
    ShowException(std::current_exception());
    return false;
  }
}

}  // namespace tarnley
