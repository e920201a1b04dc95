// The setup helper's command line: what it was told to do and where, and
// how it says that it refuses or fails.
#pragma once

#include <QString>
#include <QStringList>

#include "setup_files.h"

namespace tarnley::setup {

extern const char kUsage[];

struct Options {
  QString dataFolder;
  QString config = QStringLiteral("config");
  QString database = QStringLiteral("TarnleyStock");
  QString databasePath = QStringLiteral("database");
  QString backupFolder = QStringLiteral("backups");
  QString company = QStringLiteral("Oda Tarnley");
  QString loginUser;
  QString loginPassword;
  // The ways the password was given: --login-password, --login-password-stdin
  // (read by TakeLoginPassword), the environment (kPasswordVariable).
  bool passwordArgument = false;
  bool passwordStdin = false;
  // The backup to restore from; empty for a setup.
  QString restore;
  bool repair = false;
  bool configGiven = false;
  bool databaseGiven = false;
  bool databasePathGiven = false;
  bool backupFolderGiven = false;
  // Set while a set-up that stops leaves its mark for the same command run
  // again.
  bool setupUnfinished = false;
  // The set-up's options as given (each name, then its value), which its
  // mark records for the command that finishes it; never the password.
  QStringList given;
  int demoItems = 0;
  int costsPerItem = 10;
};

// The environment variable that gives the login password, which, unlike a
// command line, no other account can read.
inline constexpr char kPasswordVariable[] = "TARNLEY_LOGIN_PASSWORD";

// Empty on success, else why the arguments were refused; help is set for
// --help.
QString ParseArguments(const QStringList& arguments, Options& options, bool& help);

// Takes the login password from the one way it was given, after
// ParseArguments: from the environment (the variable is then removed from
// it), or the first line of standard input (read without echo from a
// terminal; only the line end is stripped). Empty when taken or none was
// given, else why not: two ways at once, or an empty password.
QString TakeLoginPassword(Options& options);

// Why the folders of the run (argv: the arguments as the system gave them)
// cannot be held as they are where the run records them: a name that is not
// UTF-8 text, a letter the engine's text lacks, a line break, a path longer
// than the configuration's columns take (see kit/storedpath.h). A set-up's
// every folder is checked, a restore's and a repair's data folder and the
// configuration folder given. Empty when they can; asked before anything is
// made.
QString FoldersRefusal(int argc, char** argv, const Options& options);

// A refusal of the arguments: said with a pointer to the usage; exit code 2.
int Refuse(const QString& message);

// A refusal that is no matter of the arguments: what is missing or in the
// way, said plainly; exit code 1.
int Fail(const QString& message);

// Once the data folder a run holds went away (HeldFolderGone), that alone
// is said, once, instead of whatever Fail or Refuse is asked to say, and
// they exit 1: what failed then is the folder's going. This says it, when
// so, and gives 1; 0 while the folder keeps its name. A run asks it before
// it says it succeeded.
int FailIfFolderGone();

// Stands for a run held up at a step (a slow disk, a machine under load),
// for the tests: the run stops itself there, as SIGSTOP holds a process,
// until it is sent SIGCONT, when TARNLEY_SETUP_TEST_SEAM_PAUSE_AT names the
// step. A set-up's steps: "fill", once the database's tables are made and
// before its rows; "finish", once the database is made and before the last
// steps. A restore's "restore": once the engine started it, its intent
// written, before its new files take their names. A restore's check of the
// other backups, "check": once the first candidate's restore into the
// scratch folder started. A repair's "repair": once
// the database is open, before its first table is verified.
void PauseForTests(const char* step);

// The data folder, absolute and clean.
QString DataFolderOf(const Options& options);

// The start-up ini the program reads, in the data folder.
QString IniPath(const QString& dataFolder);

// path taken from base when it is relative, clean.
QString Resolve(const QString& base, const QString& path);

// The configuration folder, the database's name and the login from the data
// folder's ini unless given; empty when the configuration folder is there,
// else why not.
QString ReadIniDefaults(Options& options);

// The helper's command that restores the database of the data folder from
// backup (its name in the backup store), as the program's boxes give it.
QString RestoreCommand(const Options& options, const QString& backup);

// Takes the helper's lock on the data folder (none on a folder that is not
// there): 0 when held, the folder then reached through the lock for the
// rest of the process (HelperLock::ReachThrough), else the exit code of the
// failure said (another run of the helper works on the folder: nothing was
// changed). run names the run in what is said should the folder go away
// ("the set-up").
int LockDataFolder(HelperLock& lock, const QString& dataFolder, const QString& run);

}  // namespace tarnley::setup
