// Whether a database's folder and catalog are where the configuration says.
// Opening a database whose folder or catalog is missing makes them anew,
// empty, where the user's were (a drive not connected, an ini naming another
// configuration); the program and the setup helper ask this first and open
// nothing when something is missing.
#pragma once

#include <QDateTime>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <vector>

#include "quillbase.h"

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

// A backup's own time as every line gives it, local: "2026-12-18 01:02".
QString WrittenOn(const QDateTime& createdOn);

// The newest backup of a database in a backup store, wherever the program
// or the setup helper names one. The engine reads every backup file's
// header in the store: of those made of the database, the newest is the one
// whose header says it was made last. Neither a file's time nor its name
// decides, since a copy of an older backup (a file manager's, a user
// keeping one) carries a new file time and any name, and files carry whole
// seconds; equal times (a copy of the newest) go to the program's own name
// ("<database>-Backup..."), then by name. A file the engine cannot read as
// a backup is never the way back, nor one whose name a restore cannot take
// (RestorableByName).
struct NewestBackup {
  QFileInfo file;
  // When it was made, as its header says; local.
  QDateTime createdOn;
  // The store's files with the backup extension that the engine cannot read
  // as backups and whose file time is later than the backup found (any, when
  // none is): what a user may take for a newer backup.
  QStringList unreadable;
  // The store's backups of the database whose names a restore cannot take
  // and whose own time is later than the backup found (any, when none is).
  QStringList unnamable;
  // Why the engine could not list the store; empty when it could.
  QString failure;
  bool Found() const { return !file.filePath().isEmpty(); }
  // Its own time as every line gives it, local: "2026-12-18 01:02".
  QString Written() const;
  // A sentence on the unreadable files, and one on the unnamable ones,
  // each starting with a blank; empty when there are none.
  QString UnreadableNote() const;
  // The same sentence to open a text with, ending with a blank.
  QString UnreadableFirst() const;
  // " that can be read" after "the newest backup" where unreadable files
  // are newer (" that can be restored" where only unnamable ones are), so
  // the one named is not taken for the newest file; empty when none is.
  QString ThatReads() const;
};
// Whether the engine's restore, given name (a backup's name in the store,
// without extension), reads the file name + extension: the engine takes
// only a plain file name (no \\ or /, no "..", no drive such as "C:"),
// trims blanks from the name's ends, and reads it in its code page.
bool RestorableByName(const QString& name, const QString& extension);

// store: the backup store's name in the configuration, folder its folder;
// session: a session connected to the configuration, whose backups store
// is set to store for the listing.
NewestBackup FindNewestBackup(quillbase::TQLXSession& session, const QString& store, const QString& folder,
                              const QString& database, const QString& extension);

// A backup of a database whose header the engine reads, with its own time.
struct DatedBackup {
  QFileInfo file;
  QDateTime createdOn;
};

// Every backup of database in the store whose header the engine reads and
// whose name a restore takes, newest first in FindNewestBackup's order: its
// own time, then the program's own names, then by name. Empty with why in
// failure when the engine could not list the store.
std::vector<DatedBackup> BackupsNewestFirst(quillbase::TQLXSession& session, const QString& store,
                                            const QString& folder, const QString& database, const QString& extension,
                                            QString& failure);

}  // namespace tarnley
