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
// The program refuses a database whose folder holds the mark: what it wrote
// there would be lost to the set-up run again. So the mark also records the
// command as it was run, for the program's box and the repair's refusal to
// name it: the data folder and the options given, never the password.
//
// Text, one "Key=value" a line after two lines of explanation for a reader:
//   Database=<the database's name>
//   ConfigLocation=<the configuration folder, absolute>
//   DataFolder=<the data folder, absolute>
//   Option=<an option as given, a space, its value>   (one line each)
//   LoginPasswordGiven=1                              (when one was given)
//   DatabaseMade=1          (written once the database is made whole, before
//                            the start-up ini: what is left is the ini, the
//                            templates and the mark's deletion)
//   Sum=<the first 16 hex digits of the SHA-256 of every byte before this line>
// with "Format=2" as the first line after the explanation. In the values of
// DataFolder and Option a backslash, CR and LF are written \\, \r and \n:
// one line each, whatever a value holds. A mark without the Format line was
// written before the sum was; it is read as before.
//
// A kill cannot damage the mark, which takes its name only once whole; a
// disk or a hand can. A mark that cannot be read tells nothing of how far its
// set-up came, so the set-up run again looks at the database itself: it keeps
// a database that holds every table of the program, and makes anew one that
// does not.
#pragma once

#include <QString>
#include <QStringList>

namespace tarnley {

inline constexpr char kUnfinishedSetupFile[] = "TarnleySetup.Unfinished";

// The mark's path in a database folder.
QString UnfinishedSetupPath(const QString& databaseFolder);

// What a mark says. A mark written before the command was recorded has an
// empty dataFolder and no options.
struct UnfinishedSetup {
  QString database;
  QString config;
  QString dataFolder;
  // The options given, each name followed by its value, in their order;
  // never --data-folder or --login-password.
  QStringList options;
  bool loginPasswordGiven = false;
  // The database was made whole: the set-up run again keeps it.
  bool databaseMade = false;
};

// Whether databaseFolder holds a mark, and whether it can be read.
enum class MarkFound { None, Whole, Damaged };

// What the mark in databaseFolder says; mark is read only when Whole.
MarkFound ReadUnfinishedSetup(const QString& databaseFolder, UnfinishedSetup& mark);

// Writes the mark, whole and on the disk before it takes its name; false
// with why in error (and the system's error number in cause, when given)
// when it could not be.
bool WriteUnfinishedSetup(const QString& databaseFolder, const UnfinishedSetup& mark, QString& error,
                          int* cause = nullptr);

// Whether the set-up the mark in databaseFolder records made its database
// whole before it was cut short, so that the set-up run again keeps it: the
// mark says so, or (a mark written before it said so) the start-up ini at
// iniPath, which a set-up writes only once the database is made, is newer
// than the mark and names its database and configuration.
bool DatabaseMadeWhole(const UnfinishedSetup& mark, const QString& databaseFolder, const QString& iniPath);

// What the set-up run again does with the database in the mark's folder.
enum class Finishing {
  Keep,        // the database was made whole: kept, the last steps done
  Anew,        // its files go and it is made anew
  KeepIfWhole  // the mark cannot be read: kept when it holds every table
};

// What the set-up run again does, in words: "it makes the database anew",
// that it keeps it, or that it looks at the database first.
QString FinishingEffect(Finishing finishing);

// The command that finishes the set-up the mark records, as it was run,
// in words a shell runs as they stand; dataFolder stands in for a mark that
// does not name its own. A password is never in it: see FinishingAddition.
QString FinishingCommand(const UnfinishedSetup& mark, const QString& dataFolder);

// What a user must add to that command, said in words: the password the
// set-up was run with, which nothing wrote down, or, for a mark older than
// the record of the options, the options it was run with. Empty when the
// command runs as it stands.
QString FinishingAddition(const UnfinishedSetup& mark);

// The database's catalog file in folder.
QString CatalogFileIn(const QString& folder);

// Whether a command built from the ini names the ini's LoginUser: where it
// logs in to the configuration the ini names, not to one made anew.
enum class IniLogin { Named, Left };

// The set-up's command as the data folder's ini at iniPath records it, with
// the database in databaseFolder: its configuration folder, database and
// (login Named) login user, each only where it is not the set-up's default,
// the password never.
QString SetupCommandFromIni(const QString& dataFolder, const QString& databaseFolder, const QString& iniPath,
                            IniLogin login);

// What a set-up run again beside the mark in folder does, and the command
// that runs it, as the program's box, the repair's refusal and the set-up
// itself all take it. Without the catalog in folder there is nothing to
// keep: the database is made anew; with it, a configuration that no longer
// lists the database (made anew) lists it again. A whole mark gives its own
// command, kept or anew by whether the database was made whole; a mark that
// cannot be read gives the command of the data folder's ini at iniPath (its
// configuration, database and login, the password never shown; an option
// only where it is not the set-up's default; the ini's password is named
// in the addition, never shown), and the set-up then looks at the database
// itself.
struct Finish {
  MarkFound found = MarkFound::None;
  UnfinishedSetup mark;
  Finishing finishing = Finishing::Anew;
  QString command;
  // What the user must add to command, in words; empty when nothing.
  QString addition;
};
Finish FinishOf(const QString& folder, const QString& dataFolder, const QString& iniPath);

// Whether the set-up that wrote a mark may be running yet: a run of the
// helper holds the lock of the data folder the mark names, or of dataFolder
// (the one the asker knows), unless the asker holds that one itself.
bool SetupRunning(MarkFound found, const UnfinishedSetup& mark, const QString& dataFolder, bool heldByAsker);

// Whether a set-up of dataFolder was cut short before its mark recorded
// how it was run: no start-up ini at iniPath, the folders a set-up makes
// first there (the configuration folder, the database folder), and no
// database in them. What it was asked for (a demo, other folders) is in no
// file.
bool SetupBegunUnrecorded(const QString& dataFolder, const QString& iniPath);

// What to say of such a set-up: to run it again as it was run, with the
// command a shell runs as it stands on a line of its own after lineBreak,
// the options to add said in words.
QString UnrecordedSetupAdvice(const QString& dataFolder, const QString& lineBreak);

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
