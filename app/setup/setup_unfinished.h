// The mark of a set-up that has not finished.
//
// A set-up writes the file "TarnleySetup.Unfinished" into the database's
// folder before it creates the database, and deletes it as its very last
// step, after the start-up ini. A set-up cut short (a kill, a machine gone
// down, a full disk) leaves it there, beside whatever part of the database
// it had made: the same set-up run again finds it and makes the database
// anew instead of refusing a configuration that already lists it, and the
// repair sends the user back to the set-up instead of "repairing" what was
// never whole. The file names the database and the configuration folder it
// belongs to, so that a folder holding the mark of another set-up is never
// taken for this one's.
//
// Text, one "Key=value" a line after two lines of explanation for a reader:
//   Database=<the database's name>
//   ConfigLocation=<the configuration folder, absolute>
#pragma once

#include <QString>
#include <QStringList>

namespace tarnley {

inline constexpr char kUnfinishedSetupFile[] = "TarnleySetup.Unfinished";

// The mark's path in a database folder.
QString UnfinishedSetupPath(const QString& databaseFolder);

// What the mark in databaseFolder says: false when there is none (or it
// cannot be read); else database and config hold what it names.
bool ReadUnfinishedSetup(const QString& databaseFolder, QString& database, QString& config);

// Writes the mark, whole and on the disk before it takes its name; false
// with why in error when it could not be.
bool WriteUnfinishedSetup(const QString& databaseFolder, const QString& database, const QString& config,
                          QString& error);

// The files of the engine in databaseFolder: each a name, then '.' and an
// extension starting "QLX" (a catalog and its lock, a table's rows, index
// and BLOB files, their copies, intents and scratch tables).
QStringList EngineFilesIn(const QString& databaseFolder);

// Deletes the engine's files in databaseFolder, as a set-up cut short left
// them: a set-up starts only in a folder without any, so they are all its
// own. Nothing else in the folder is touched, nor the mark. False with the
// file that could not be deleted in error.
bool RemoveSetupFiles(const QString& databaseFolder, QString& error);

}  // namespace tarnley
