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

// Whether file is the scratch file of one of the program's own backups of
// database: the daily backup's name or the Backups window's, then the
// engine's backup extension and ".Tmp" (".Tmp.Tmp" as earlier versions
// left it). Such a file is a backup that never finished; no finished
// backup, and no file of another database, matches.
bool IsCutShortBackupName(const QString& file, const QString& database, const QString& extension);

// Deletes, through the backup store, the scratch files of the program's own
// backups of the module's database in folder that a backup cut off (the
// program killed, the machine gone down) left there. A scratch file written
// in the last minute is left alone: another copy of the program may be
// between its backup's last write and the rename that finishes it. One that
// another copy holds open, writing it, is refused by the engine and kept.
// Nothing is shown: what cannot go stays for the next start.
void RemoveCutShortBackups(TdmData& module, const QString& folder);

// Removes what cut-short backups left in the backup store's folder (its
// Path in the configuration's Stores table; RemoveCutShortBackups), then
// looks there for a backup of today, by Services().Now(); when there is
// none, backs the module's database up into the store, including the
// catalog, under an hourglass cursor, and shows "Database backup
// completed". A missing folder shows "Backup folder <folder> does not
// exist\r\nCannot backup". A backup the engine fails shows that today's
// backup was not made, why (a full disk with its free space, else the
// engine's error), and that the program goes on: the engine leaves no
// backup file behind, so the next start tries again. Any other failure
// shows its error through the application's handler. False when the
// caller's creation should end here (no folder, or a failure before the
// backup); true after a backup, a failed backup, and when today's exists.
bool RunDailyBackup(TdmData& module);

}  // namespace tarnley
