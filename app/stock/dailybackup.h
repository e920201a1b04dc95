// The day's first backup, made when the main window is created.
#pragma once

#include <QDateTime>
#include <QString>

namespace tarnley {

class TdmData;

// Whether the folder holds a backup file (*<extension>, ordinary files only:
// a ".Tmp" left by a cut-short backup does not count) last written on the
// day of now, between its midnight and the next.
bool HasBackupOfToday(const QString& folder, const QString& extension, const QDateTime& now);

// The name the backup of database at now takes: the database name, then
// "-Backup-", the day, the month's short name in the default locale, the
// two-digit year, "_", hours and minutes ("Stock-Backup-07Mar24_0905").
QString DailyBackupName(const QString& database, const QDateTime& now);

// Looks in the backup store's folder (its Path in the configuration's Stores
// table) for a backup of today, by Services().Now(); when there is none,
// backs the module's database up into the store, including the catalog,
// under an hourglass cursor, and shows "Database backup completed". A
// missing folder shows "Backup folder <folder> does not exist\r\nCannot
// backup"; a failing backup shows its error through the application's
// handler. False when the caller's creation should end here (no folder, or
// the backup failed); true after a backup and when today's exists.
bool RunDailyBackup(TdmData& module);

}  // namespace tarnley
