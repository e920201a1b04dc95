// Whether a database's folder and catalog are where the configuration says.
// Opening a database whose folder or catalog is missing makes them anew,
// empty, where the user's were (a drive not connected, an ini naming another
// configuration); the program and the setup helper ask this first and open
// nothing when something is missing.
#pragma once

#include <QFileInfo>
#include <QString>

namespace tarnley {

// Empty when folder is a folder holding the file catalogFile; else what is
// missing, as "the folder F of the database D is missing (...)" or "the
// catalog C of the database D is missing", starting in lower case.
QString MissingDatabaseFiles(const QString& folder, const QString& catalogFile, const QString& database);

// Whether message is the engine's refusal of a database whose restore was
// cut off where the engine could neither complete nor undo it: every open
// refuses the database until a restore runs.
bool InterruptedRestore(const QString& message);

// The backup that refusal names (the RESTORE to run again); empty for any
// other message, and for a refusal whose restore intent could not be read,
// which names no backup: a restore of any backup of the database then puts
// it right. The program and the setup helper turn it into the helper's
// --restore, of the newest backup when the refusal names none.
QString InterruptedRestoreBackup(const QString& message);

// The newest backup of database in a backup store's folder, wherever the
// program or the setup helper names one: among the program's own backups of
// it (daily "<database>-Backup-...", the Backups window's
// "<database>-Backups-...", with extension), the one written last, equal
// times by name. No file when there is none.
struct NewestBackup {
  QFileInfo file;
  bool Found() const { return !file.filePath().isEmpty(); }
  // Its time as every line gives it, local: "2026-12-18 01:02".
  QString Written() const;
};
NewestBackup FindNewestBackup(const QString& folder, const QString& database, const QString& extension);

}  // namespace tarnley
