#include "dailybackup.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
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
    const QDateTime now = Services().Now();
    if (HasBackupOfToday(folder, FromEngineText(module.QLXEngine1.Settings().BackupExtension), now)) return true;
    const QString database = module.DatabaseName();
    const QString statement = QStringLiteral("BACKUP DATABASE %1 AS %2 TO STORE %3 INCLUDE CATALOG")
                                  .arg(QuoteIdentifier(database), QuoteIdentifier(DailyBackupName(database, now)),
                                       QuoteIdentifier(TdmData::BackupStoreName()));
    {
      TQkWaitCursor wait;
      module.QLXSession1.Execute(ToEngineText(statement));
    }
    Services().ShowBox(BoxKind::Plain, QStringLiteral("Database backup completed"), BoxButtons::Ok);
    return true;
  } catch (...) {
    ShowException(std::current_exception());
    return false;
  }
}

}  // namespace tarnley
