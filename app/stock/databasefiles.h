// Whether a database's folder and catalog are where the configuration says.
// Opening a database whose folder or catalog is missing makes them anew,
// empty, where the user's were (a drive not connected, an ini naming another
// configuration); the program and the setup helper ask this first and open
// nothing when something is missing.
#pragma once

#include <QString>

namespace tarnley {

// Empty when folder is a folder holding the file catalogFile; else what is
// missing, as "the folder F of the database D is missing (...)" or "the
// catalog C of the database D is missing", starting in lower case.
QString MissingDatabaseFiles(const QString& folder, const QString& catalogFile, const QString& database);

// The backup of a restore that was cut off where the engine could neither
// complete nor undo it, which every open of the database then refuses with
// message (naming the RESTORE to run again); empty for any other message.
// The program and the setup helper turn it into the helper's --restore.
QString InterruptedRestoreBackup(const QString& message);

}  // namespace tarnley
