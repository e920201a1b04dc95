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

}  // namespace tarnley
