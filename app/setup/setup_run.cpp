#include "setup_run.h"

#include <stock_schema_text.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kit/sqltext.h"
#include "setup_demo.h"
#include "stock/databasefiles.h"
#include "stock/inifile.h"
#include "setup_engine.h"
#include "setup_script.h"

namespace tarnley::setup {

using namespace quillbase;

namespace {

// Stands for a kill at the set-up's last step, for the tests: the set-up
// stops dead, as a kill leaves it, just before it deletes its mark.
constexpr char kTestSeamStopBeforeMarkDeleted[] = "TARNLEY_SETUP_TEST_SEAM_STOP_BEFORE_MARK_DELETED";

void Say(const QString& line) {
  std::printf("%s\n", line.toLocal8Bit().constData());
  std::fflush(stdout);
}

// The first folder of path that is not there (path itself, or one above
// it); empty when path is there.
QString FirstMissing(const QString& path) {
  QString first;
  for (QString folder = path; !QFileInfo::exists(Reached(folder)); folder = QFileInfo(folder).path()) first = folder;
  return first;
}

// A write of the set-up that failed: exit code 1, with a full disk said as
// such. Whatever the set-up made stays for the same command run again.
int CannotWrite(const QString& path, const QString& error, int cause) {
  if (cause != ENOSPC) return Fail(QStringLiteral("cannot write %1 (%2)").arg(path, error));
  return Fail(QStringLiteral("cannot write %1: the disk holding %2 is full. Make room on it, then run the same "
                             "command again")
                  .arg(path, QFileInfo(path).absolutePath()));
}

// What a set-up makes before it writes its mark: the folders it creates and
// the configuration its session makes (the file, its lock, log and copy). A
// set-up that stops before then (refused, or its login refused) takes them
// away again as it ends, after its session: it changed nothing. Once the
// mark is written, what the set-up made is the mark's, for the same command
// run again to finish. Everything in the data folder goes through the
// folder locked; the data folder itself, and a folder made above it, are
// removed by name, so only while the name leads to the folder locked.
class MadeBeforeTheMark {
 public:
  explicit MadeBeforeTheMark(const HelperLock& lock, const QString& dataFolder)
      : lock_(lock), dataFolder_(dataFolder) {}
  MadeBeforeTheMark(const MadeBeforeTheMark&) = delete;
  MadeBeforeTheMark& operator=(const MadeBeforeTheMark&) = delete;
  ~MadeBeforeTheMark() {
    if (kept_) return;
    if (!configFolder_.isEmpty())
      for (const QString& name : QDir(Reached(configFolder_)).entryList(QDir::Files | QDir::Hidden))
        if (!configFiles_.contains(name)) QFile::remove(Reached(configFolder_ + QLatin1Char('/') + name));
    for (auto folder = made_.rbegin(); folder != made_.rend(); ++folder) {
      const bool holdsDataFolder = dataFolder_ == *folder || dataFolder_.startsWith(*folder + QLatin1Char('/'));
      if (!holdsDataFolder)
        QDir(Reached(*folder)).removeRecursively();
      else if (lock_.StillNamed()) {
        // The set-up's own deletion of its folder is no folder gone away.
        ForgetHeldFolder();
        QDir(*folder).removeRecursively();
      }
    }
  }
  // Takes a folder made before this guard (the data folder, made before the
  // helper's lock in it could be taken) as made by this run.
  void Adopt(const QString& folder) {
    if (!folder.isEmpty()) made_ << folder;
  }
  // Makes folder with what is missing of its path; false when it could not.
  bool MakeFolder(const QString& folder) {
    Adopt(FirstMissing(folder));
    return QDir().mkpath(Reached(folder));
  }
  // Notes the configuration folder's files before a session opens, which
  // makes a configuration there when its file is missing.
  void NoteConfiguration(const QString& folder, const QString& file) {
    if (QFileInfo::exists(Reached(file))) return;
    configFolder_ = folder;
    configFiles_ = QDir(Reached(folder)).entryList(QDir::Files | QDir::Hidden);
  }
  void SetKept(bool kept) { kept_ = kept; }

 private:
  const HelperLock& lock_;
  const QString dataFolder_;
  QStringList made_;
  QString configFolder_;
  QStringList configFiles_;
  bool kept_ = false;
};

// Refuses a database folder holding the engine's files (found) that no
// set-up of this database left unfinished.
int RefuseFilesInTheWay(const Options& options, const QStringList& found) {
  return Refuse(QStringLiteral("the folder %1 already holds a database's files (%2): give another --database-path")
                    .arg(options.databasePath, found.front()));
}

// The refusals that need no session, before anything is made beside the
// data folder: a mark of a set-up running yet or of another one, or engine
// files that no configuration lists. 0 when none.
int RefuseWhatIsInTheWay(const Options& options, const MarkIn& here) {
  if (SetupRunning(here.found, here.mark, DataFolderOf(options), true))
    return Fail(QStringLiteral("the set-up of the database %1 from the data folder %2 is running in the folder %3; "
                               "nothing was changed. Wait until it has finished")
                    .arg(here.mark.database, here.mark.dataFolder, options.databasePath));
  if (here.found == MarkFound::Whole && !here.ours)
    return Refuse(QStringLiteral("the folder %1 holds the mark of another set-up that did not finish (the database "
                                 "%2 of the configuration %3): give another --database-path")
                      .arg(options.databasePath, here.mark.database, here.mark.config));
  // Without a configuration file no database is listed: the files are
  // another database's.
  if (const QStringList found = EngineFilesIn(options.databasePath);
      !here.ours && !found.isEmpty() && !QFileInfo::exists(Reached(ConfigurationFile(options))))
    return RefuseFilesInTheWay(options, found);
  return 0;
}

// Whether the database holds every table of the program, each readable, and
// its Options row; why not in missing, and its stock items in items.
bool HoldsEveryTable(const Options& options, QString& missing, std::int64_t& items) {
  TQLXDatabase database;
  database.SetDatabaseName("Looked");
  database.SetDatabase(ToEngineText(options.database));
  try {
    database.Open();
    if (const QStringList lacks = MissingProgramTables(ListedTables("Looked")); !lacks.isEmpty()) {
      missing = QStringLiteral("it lacks the table%1 %2").arg(lacks.size() == 1 ? "" : "s", lacks.join(", "));
      return false;
    }
    for (const QString& table : ProgramTables()) {
      TQLXQuery count;
      count.SetDatabaseName("Looked");
      count.SetSQLText(ToEngineText(QStringLiteral("SELECT COUNT(*) AS N FROM %1").arg(QuoteIdentifier(table))));
      count.Open();
      const std::int64_t rows = count.FieldByName("N").AsInteger();
      if (table == QStringLiteral("Stock")) items = rows;
      if (table == QStringLiteral("Options") && rows == 0) {
        missing = QStringLiteral("its Options table has no row");
        return false;
      }
    }
  } catch (const EQLXError& error) {
    missing = FromEngineText(error.what());
    return false;
  }
  return true;
}

// Creates the database in the configuration, its tables and indexes, the
// Options row and the demo data.
void MakeDatabase(TQLXSession& session, const Options& options) {
  session.Execute(ToEngineText(QStringLiteral("CREATE DATABASE %1 PATH %2")
                                   .arg(QuoteIdentifier(options.database), QuoteLiteral(options.databasePath))));

  TQLXDatabase database(&session);
  database.SetDatabaseName("Setup");
  database.SetDatabase(ToEngineText(options.database));
  database.Open();
  for (const std::string& statement : SplitScript(kStockSchema)) database.Execute(statement);
  TQLXParams row = {
      {"Company", TQLXFieldType::ftString, TQLXParamType::ptInput, 0, ToEngineText(options.company)},
      {"BackupFolder", TQLXFieldType::ftString, TQLXParamType::ptInput, 0, ToEngineText(options.backupFolder)},
      {"UpdateStockQty", TQLXFieldType::ftBoolean, TQLXParamType::ptInput, 0, true}};
  database.Execute("INSERT INTO \"Options\" (\"Company\", \"BackupFolder\", \"UpdateStockQty\") VALUES (?, ?, ?)",
                   &row);
  PauseForTests("fill");
  if (options.demoItems > 0) AddDemoData(database, options.demoItems, options.costsPerItem);
  database.Close();
}

// Writes the set-up's mark, makes the database and marks it made whole
// before the ini is written; 0 when done, else the exit code of what failed
// (thrown errors pass on, the mark kept for the same command run again).
int MakeDatabaseBehindTheMark(TQLXSession& session, Options& options, MadeBeforeTheMark& made) {
  UnfinishedSetup mark{options.database, options.config, DataFolderOf(options), options.given,
                       !options.loginPassword.isEmpty()};
  int cause = 0;
  if (QString error; !WriteUnfinishedSetup(options.databasePath, mark, error, &cause))
    return CannotWrite(UnfinishedSetupPath(options.databasePath), error, cause);
  made.SetKept(true);

  try {
    MakeDatabase(session, options);
  } catch (...) {
    // A set-up refused before it made anything (a name the engine does not
    // take) leaves nothing to finish, and no mark; else its mark stays for
    // the same command run again.
    bool nothingMade = false;
    try {
      QString path;
      nothingMade = !ListedDatabase(options.database, path) && EngineFilesIn(options.databasePath).isEmpty();
    } catch (...) {
      // The configuration cannot be read: the mark stays.
    }
    if (nothingMade) QFile::remove(Reached(UnfinishedSetupPath(options.databasePath)));
    made.SetKept(!nothingMade);
    options.setupUnfinished = !nothingMade;
    throw;
  }
  session.Close();
  // From here on a set-up cut short keeps the database: the program opens
  // it once the set-up is finished, and what it saves must survive a
  // finishing run.
  mark.databaseMade = true;
  if (QString error; !WriteUnfinishedSetup(options.databasePath, mark, error, &cause))
    return CannotWrite(UnfinishedSetupPath(options.databasePath), error, cause);
  return 0;
}

// The shipped report templates and where each goes in the data folder.
QStringList TemplatePaths(const QString& dataFolder) {
  QStringList paths;
  for (const QString& name : QDir(QStringLiteral(":/templates")).entryList(QDir::Files, QDir::Name))
    paths << dataFolder + QStringLiteral("/Templates/") + name;
  return paths;
}

// Writes the shipped report templates into the data folder's "Templates",
// each whole, only where no file of that name is: a user's own template
// stays. A file that is the start of the shipped one (an earlier set-up's
// write cut short, empty at the least) is no one's own: it is written
// anew. 0, or the exit code of the failure said.
int WriteReportTemplates(const QString& dataFolder) {
  const QString folder = dataFolder + QStringLiteral("/Templates");
  if (!QDir().mkpath(Reached(folder))) return Fail(QStringLiteral("cannot create the folder %1").arg(folder));
  for (const QString& path : TemplatePaths(dataFolder)) {
    QFile source(QStringLiteral(":/templates/") + QFileInfo(path).fileName());
    if (!source.open(QIODevice::ReadOnly)) return Fail(QStringLiteral("cannot read the shipped template %1").arg(path));
    const QByteArray shipped = source.readAll();
    QFile existing(Reached(path));
    bool cutShort = false;
    if (existing.exists()) {
      if (!existing.open(QIODevice::ReadOnly)) continue;
      const QByteArray bytes = existing.read(shipped.size() + 1);
      cutShort = bytes.size() < shipped.size() && shipped.startsWith(bytes);
      if (!cutShort) continue;
    }
    int cause = 0;
    if (QString error; !WriteWhole(path, shipped, !cutShort, error, &cause)) return CannotWrite(path, error, cause);
  }
  return 0;
}

// How a set-up got its database: made it, kept what a set-up cut short made
// whole, or listed a finished one again in a configuration made anew.
enum class Ending { Made, KeptCutShort, Relisted };

// The last steps of a set-up whose database is made, or kept: the start-up
// ini, the templates, what earlier runs cut short left of their writes, and
// last the mark in markFolder. The exit code.
int FinishSetup(const Options& options, const QString& markFolder, Ending ending) {
  PauseForTests("finish");
  // A data folder gone away stops the set-up before its last steps, its
  // mark kept for the same command run again where the folder is put back.
  if (const int code = FailIfFolderGone(); code != 0) return code;
  const QString dataFolder = DataFolderOf(options);
  const QString iniPath = IniPath(dataFolder);
  QString text = QStringLiteral("[DB]\r\nConfigLocation=%1\r\nDatabase=%2\r\n").arg(options.config, options.database);
  if (!options.loginUser.isEmpty()) text += QStringLiteral("LoginUser=%1\r\n").arg(options.loginUser);
  if (!options.loginPassword.isEmpty()) text += QStringLiteral("LoginPassword=%1\r\n").arg(options.loginPassword);
  int cause = 0;
  // Whoever can read the ini can log in as its user.
  const FileReaders readers = options.loginPassword.isEmpty() ? FileReaders::Everyone : FileReaders::OwnerOnly;
  if (QString error; !WriteWhole(iniPath, text.toUtf8(), false, error, &cause, readers))
    return CannotWrite(iniPath, error, cause);
  if (const int code = WriteReportTemplates(dataFolder); code != 0) return code;
  const QString mark = UnfinishedSetupPath(markFolder);
  for (const QString& path : TemplatePaths(dataFolder) + QStringList{iniPath, mark}) RemoveScratchOf(path);
  RemoveEarlierLockFile(dataFolder);
  if (qEnvironmentVariableIsSet(kTestSeamStopBeforeMarkDeleted)) std::_Exit(9);
  if (const int code = FailIfFolderGone(); code != 0) return code;
  // The very last step: from here on the database is the user's.
  if (!QFile::remove(Reached(mark)))
    return Fail(QStringLiteral("the database was made, but its set-up's mark %1 could not be deleted: delete it; the "
                               "program opens no database whose folder holds it")
                    .arg(mark));
  if (ending == Ending::Relisted)
    Say(QStringLiteral("Made a new configuration %1 that lists the database %2 in %3, every file of which was kept "
                       "as it was; start-up ini %4")
            .arg(options.config, options.database, markFolder, iniPath));
  else if (ending == Ending::KeptCutShort)
    Say(QStringLiteral("Finished the set-up of database %1 in %2 (configuration %3); start-up ini %4")
            .arg(options.database, markFolder, options.config, iniPath));
  else
    Say(QStringLiteral("Created database %1 in %2 (configuration %3, %4 demo items); start-up ini %5")
            .arg(options.database, options.databasePath, options.config, QString::number(options.demoItems),
                 iniPath));
  return 0;
}

// Deletes what the set-up cut short made in folder, for the database to be
// made anew: the files first, so that a kill before the configuration lets
// the database go finds the mark there again. 0, or the exit code.
int ClearCutShort(TQLXSession& session, const Options& options, const QString& folder) {
  if (QString error; !RemoveSetupFiles(folder, error))
    return Fail(QStringLiteral("cannot delete %1, left by a set-up that was cut short").arg(error));
  if (QString listed; ListedDatabase(options.database, listed))
    session.Execute(ToEngineText(QStringLiteral("DROP DATABASE %1 KEEP CONTENTS").arg(QuoteIdentifier(options.database))));
  if (folder != options.databasePath) QFile::remove(Reached(UnfinishedSetupPath(folder)));
  Say(QStringLiteral("The set-up of the database %1 in %2 was cut short: it is made anew").arg(options.database, folder));
  return 0;
}

// Settles what a set-up cut short left in folder (listed: whether the
// configuration lists the database there): a database made whole is kept,
// listed again where a configuration made anew lost it; beside a mark that
// cannot be read, the database is kept when it holds every table of the
// program. True when it is kept.
bool KeepsCutShort(TQLXSession& session, const Options& options, const QString& folder, bool listed) {
  const Finishing finishing = FinishIn(folder, options).finishing;
  if (finishing == Finishing::Anew) return false;
  if (!listed) {
    // The catalog in the folder is taken as it is: its tables are kept.
    session.Execute(ToEngineText(QStringLiteral("CREATE DATABASE %1 PATH %2")
                                     .arg(QuoteIdentifier(options.database), QuoteLiteral(folder))));
    Say(QStringLiteral("The configuration in %1 no longer listed the database %2 in %3: it lists it again")
            .arg(options.config, options.database, folder));
  }
  if (finishing == Finishing::KeepIfWhole) {
    QString missing;
    std::int64_t items = 0;
    if (!HoldsEveryTable(options, missing, items)) {
      Say(QStringLiteral("The set-up's mark in %1 cannot be read, and the database %2 there is not whole (%3)")
              .arg(folder, options.database, missing));
      return false;
    }
    Say(QStringLiteral("The set-up's mark in %1 cannot be read; the database %2 there holds every table of the stock "
                       "program (%3 stock items), so it is kept as it is, with whatever was saved in it")
            .arg(folder, options.database, QString::number(items)));
  }
  Say(QStringLiteral("The set-up of the database %1 in %2 was cut short after it made the database: the database is "
                     "kept and the set-up finished")
          .arg(options.database, folder));
  return true;
}

// Takes the helper's lock of the data folder, made first where it is
// missing: 0 when held, else the exit code. made adopts the data folder
// once the lock is held; a run refused the lock removes nothing, since the
// folder is the running one's.
int MakeAndLockDataFolder(const QString& dataFolder, HelperLock& lock, MadeBeforeTheMark& made) {
  const QString first = FirstMissing(dataFolder);
  if (!QDir().mkpath(dataFolder)) return Refuse(QStringLiteral("cannot create the folder %1").arg(dataFolder));
  if (const int code = LockDataFolder(lock, dataFolder, QStringLiteral("the set-up")); code != 0) return code;
  made.Adopt(first);
  return 0;
}

// Whether the set-up is run again on a database it finished whose
// configuration is gone since: the configuration file missing, the data
// folder's ini naming this configuration folder and database (what the
// set-up wrote last), and the database's folder holding the engine's files.
bool ConfigurationLost(const Options& options) {
  if (QFileInfo::exists(Reached(ConfigurationFile(options))) || EngineFilesIn(options.databasePath).isEmpty())
    return false;
  const QString dataFolder = DataFolderOf(options);
  const QString ini = Reached(IniPath(dataFolder));
  const auto read = [&ini](const char* key) { return ReadIniString(ini, QStringLiteral("DB"), QString::fromLatin1(key)); };
  const QString config = read("ConfigLocation");
  return !config.isEmpty() && Resolve(dataFolder, config) == options.config &&
         read("Database").compare(options.database, Qt::CaseInsensitive) == 0;
}

// Lists the program's backup store again at the backup folder the
// database's Options name, as the program does at its first start; what
// was done, in words.
QString ListBackupStoreAgain(TQLXSession& session) {
  QString folder;
  try {
    TQLXQuery row;
    row.SetDatabaseName("Relisted");
    row.SetSQLText("SELECT \"BackupFolder\" FROM \"Options\"");
    row.Open();
    if (!row.IsEmpty()) folder = FromEngineText(row.FieldByName("BackupFolder").AsString());
  } catch (const EQLXError& error) {
    return QStringLiteral("The backup folder could not be read from the database's Options (%1): the program lists "
                          "the backup store \"%2\" again at its first start, and its backups can be restored from "
                          "then on")
        .arg(FromEngineText(error.what()), BackupStoreName());
  }
  if (folder.isEmpty() || !QFileInfo(Reached(folder)).isDir())
    return QStringLiteral("The backup folder the database's Options name (%1) is not there: the program asks to make "
                          "it at its first start, and lists the backup store \"%2\" there")
        .arg(folder.isEmpty() ? QStringLiteral("none") : folder, BackupStoreName());
  session.Execute(ToEngineText(QStringLiteral("CREATE STORE %1 AS LOCAL PATH %2")
                                   .arg(QuoteIdentifier(BackupStoreName()), QuoteLiteral(folder))));
  return QStringLiteral("The backup store \"%1\" is listed again in %2, the backup folder the database's Options "
                        "name: its backups can be restored (--restore) as before")
      .arg(BackupStoreName(), folder);
}

// The set-up run again on a database it finished, whose configuration is
// gone: a new configuration lists the database again, every file of it
// kept as it is; then the last steps of a set-up. A folder that does not
// hold a whole database is refused, with nothing changed. The set-up's mark
// guards the steps between the listing and the ini, so that a run cut short
// is finished by the same command. The exit code.
int Relist(Options& options, MadeBeforeTheMark& made) {
  const QString folder = options.databasePath;
  const TQLXEngineSettings defaults;
  if (const QString missing =
          MissingDatabaseFiles(folder, FromEngineText(defaults.CatalogName + defaults.CatalogExtension), options.database);
      !missing.isEmpty())
    return Fail(QStringLiteral("the configuration file %1 is missing, and the folder %2 holds a database's files (%3) "
                               "but no whole database: %4. No configuration is made for it, and nothing was changed")
                    .arg(ConfigurationFile(options), folder, EngineFilesIn(folder).front(), missing));
  const QString iniPath = IniPath(DataFolderOf(options));
  const QString oldUser = ReadIniString(Reached(iniPath), QStringLiteral("DB"), QStringLiteral("LoginUser"));
  const bool oldPassword =
      !ReadIniString(Reached(iniPath), QStringLiteral("DB"), QStringLiteral("LoginPassword")).isEmpty();
  for (const QString& needed : {options.config, options.backupFolder})
    if (!made.MakeFolder(needed)) return Refuse(QStringLiteral("cannot create the folder %1").arg(needed));
  made.NoteConfiguration(options.config, ConfigurationFile(options));

  // The mark comes before the configuration: a run killed once the new
  // configuration exists, before it lists the database, is finished by the
  // same command as any set-up cut short after it made the database (which
  // lists it again), where without the mark the configuration found would
  // refuse that command.
  UnfinishedSetup mark{options.database, options.config, DataFolderOf(options), options.given,
                       !options.loginPassword.isEmpty()};
  mark.databaseMade = true;
  int cause = 0;
  if (QString error; !WriteUnfinishedSetup(folder, mark, error, &cause))
    return CannotWrite(UnfinishedSetupPath(folder), error, cause);
  // Undone unless the database proves whole: the mark, then (by made) the
  // configuration made.
  bool whole = false;
  const auto undo = qScopeGuard([&] {
    if (!whole) QFile::remove(Reached(UnfinishedSetupPath(folder)));
  });
  TQLXRuntime runtime;
  // Makes the new configuration; a login it refuses leaves nothing made.
  TQLXSession& session = OpenSession(options);
  PauseForTests("relist");
  Say(QStringLiteral("The configuration file %1 is missing, and the folder %2 holds the database %3 that the "
                     "start-up ini %4 names: a new configuration lists it again, and every file of it is kept as "
                     "it is")
          .arg(ConfigurationFile(options), folder, options.database, iniPath));
  // The catalog in the folder is taken as it is: its tables are kept.
  session.Execute(ToEngineText(
      QStringLiteral("CREATE DATABASE %1 PATH %2").arg(QuoteIdentifier(options.database), QuoteLiteral(folder))));
  TQLXDatabase database(&session);
  database.SetDatabaseName("Relisted");
  database.SetDatabase(ToEngineText(options.database));
  database.Open();
  if (const QStringList missing = MissingProgramTables(ListedTables("Relisted")); !missing.isEmpty())
    return Fail(QStringLiteral("the database in %1 lacks the stock program's %2 %3: it is no whole database of the "
                               "program, so no configuration is made for it; nothing was changed")
                    .arg(folder, missing.size() == 1 ? QStringLiteral("table") : QStringLiteral("tables"),
                         missing.join(QStringLiteral(", "))));
  whole = true;
  made.SetKept(true);
  const QString store = ListBackupStoreAgain(session);
  database.Close();
  session.Close();
  Say(store);
  Say(QStringLiteral("A new configuration holds nothing else of the lost one: not its users and their rights (it has "
                     "only the Administrator, with the password of a new configuration: change it, and make the "
                     "users again), nor any other database or store it listed"));
  if ((!oldUser.isEmpty() || oldPassword) && options.loginUser.isEmpty() && options.loginPassword.isEmpty())
    Say(QStringLiteral("The login the start-up ini %1 named (%2) was one of the lost configuration: the ini "
                       "written now names none, so the program logs in as the Administrator")
            .arg(iniPath, oldUser.isEmpty() ? QStringLiteral("a LoginPassword") : QStringLiteral("LoginUser %1").arg(oldUser)));
  return FinishSetup(options, folder, Ending::Relisted);
}

}  // namespace

int Setup(Options& options) {
  const QString dataFolder = DataFolderOf(options);
  options.config = Resolve(dataFolder, options.config);
  options.databasePath = Resolve(dataFolder, options.databasePath);
  options.backupFolder = Resolve(dataFolder, options.backupFolder);

  // The lock outlives the guard, whose clean-up must not meet another run.
  HelperLock lock;
  MadeBeforeTheMark made(lock, dataFolder);
  if (const int code = MakeAndLockDataFolder(dataFolder, lock, made); code != 0) return code;
  // What refuses the set-up without a session does so before anything else
  // is made: a session makes a missing configuration file anew.
  const MarkIn here = ReadMark(options.databasePath, options);
  if (here.found == MarkFound::None && ConfigurationLost(options)) return Relist(options, made);
  if (const int code = RefuseWhatIsInTheWay(options, here); code != 0) return code;
  for (const QString& folder : {options.config, options.databasePath, options.backupFolder})
    if (!made.MakeFolder(folder)) return Refuse(QStringLiteral("cannot create the folder %1").arg(folder));
  made.NoteConfiguration(options.config, ConfigurationFile(options));

  TQLXRuntime runtime;
  TQLXSession& session = OpenSession(options);

  // A set-up cut short left its mark where it made the database. A database
  // with no mark is a user's, whole: it is never touched.
  QString listed;
  QString cutShort;
  const bool isListed = ListedDatabase(options.database, listed);
  if (isListed) {
    if (!ReadMark(listed, options).ours)
      return Refuse(QStringLiteral("the configuration in %1 already lists a database named %2")
                        .arg(options.config, options.database));
    cutShort = listed;
  } else if (here.ours) {
    cutShort = options.databasePath;
  } else if (const QStringList found = EngineFilesIn(options.databasePath); !found.isEmpty()) {
    return RefuseFilesInTheWay(options, found);
  }
  const bool keep = !cutShort.isEmpty() && KeepsCutShort(session, options, cutShort, isListed);
  if (keep) {
    made.SetKept(true);
    session.Close();
    return FinishSetup(options, cutShort, Ending::KeptCutShort);
  }
  if (!cutShort.isEmpty())
    if (const int code = ClearCutShort(session, options, cutShort); code != 0) return code;
  if (const int code = MakeDatabaseBehindTheMark(session, options, made); code != 0) return code;
  return FinishSetup(options, options.databasePath, Ending::Made);
}

}  // namespace tarnley::setup
