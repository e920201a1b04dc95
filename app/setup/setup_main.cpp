// tarnley-setup: what an installer of the stock program does. It creates
// (or opens) the engine's configuration, adds the stock database with the
// schema script's tables and indexes and the Options row, optionally fills
// it with demo data, writes the start-up ini file the program reads and
// copies the shipped report templates into the data folder. With --restore
// it puts the database back from one of its backups instead; with --repair
// it verifies every table of the database and repairs those that need it.
#include <stock_schema_text.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>
#include <stdexcept>
#include <string>
#include <vector>

#include "quillbase.h"
#include "setup_demo.h"
#include "setup_findings.h"
#include "setup_script.h"
#include "setup_unfinished.h"
#include "stock/databasefiles.h"
#include "stock/inifile.h"
#include "kit/sqltext.h"
#include "stock/stockversion.h"

namespace {

using namespace quillbase;
using tarnley::QuoteIdentifier;
using tarnley::QuoteLiteral;
using tarnley::ToEngineText;

constexpr char kUsage[] =
    "Usage: tarnley-setup --data-folder <folder> [options]\n"
    "Creates the stock database, its configuration and the start-up ini file\n"
    "\"Tarnley Stock Database.ini\" in the data folder, and copies the report\n"
    "templates into its \"Templates\" folder (keeping a file already there).\n"
    "A set-up cut short (killed, a full disk) leaves the mark TarnleySetup.Unfinished\n"
    "in the database's folder until it finishes: the same command run again makes\n"
    "the database anew, or keeps it when it was made whole and does the last steps.\n"
    "The stock program opens no database with that mark. A database without that\n"
    "mark is never touched. A set-up refused leaves the data folder as it was.\n"
    "\n"
    "  --data-folder <folder>    where the ini is written (made when missing)\n"
    "  --config <folder>         the configuration folder (default: <data folder>/config)\n"
    "  --database <name>         the database's name (default: TarnleyStock)\n"
    "  --database-path <folder>  the database's folder (default: <data folder>/database)\n"
    "  --backup-folder <folder>  the backup folder in Options (default: <data folder>/backups)\n"
    "  --company <text>          the company in Options (default: Oda Tarnley)\n"
    "  --demo <items>            adds demo data with that many stock items (default: 0, none)\n"
    "  --costs-per-item <n>      cost lines per demo item (default: 10)\n"
    "  --login-user <name>       logs in as this user and writes it to the ini\n"
    "  --login-password <text>   logs in with this password and writes it to the ini\n"
    "  --restore <backup>        restores the database, all tables and its catalog, from\n"
    "                            this backup file of the backup store; the program must be\n"
    "                            closed. The configuration, the database's name and the login\n"
    "                            come from the data folder's ini unless --config, --database,\n"
    "                            --login-user and --login-password say otherwise\n"
    "  --repair                  verifies every table of the database and repairs those that\n"
    "                            need it (a copy of the program killed while it wrote leaves\n"
    "                            one so), printing per table the rows it kept of those it had;\n"
    "                            when it lost rows or values it ends with the newest backup's\n"
    "                            --restore, which brings them back and undoes what was saved\n"
    "                            since. A repair that fails is said, and the exit code is 1.\n"
    "                            Every copy of the program must be closed: while one has the\n"
    "                            database open it changes nothing and says so, as it does when\n"
    "                            the database's folder or catalog is missing, its set-up never\n"
    "                            finished, or the database lacks any of the program's tables.\n"
    "                            A table whose rows or BLOB file cannot be read as the table's\n"
    "                            (missing, cut to nothing, its header destroyed) is beyond a\n"
    "                            repair: it names the file, the tables not reached because\n"
    "                            opening them opens that one, and the newest backup to restore.\n"
    "                            It logs in as a user who holds the maintain privilege on the\n"
    "                            database (an administrator) and changes no one's rights. The\n"
    "                            configuration, the database's name and the login come from\n"
    "                            the ini as for --restore\n"
    "  --help                    shows this text\n"
    "\n"
    "Relative folders are taken from the data folder. Without --login-user and\n"
    "--login-password (or, for --restore and --repair, the ini's LoginUser and\n"
    "LoginPassword) the helper logs in as Administrator with the password of a\n"
    "new configuration, and the program does the same: change it.\n";

struct Options {
  QString dataFolder;
  QString config = QStringLiteral("config");
  QString database = QStringLiteral("TarnleyStock");
  QString databasePath = QStringLiteral("database");
  QString backupFolder = QStringLiteral("backups");
  QString company = QStringLiteral("Oda Tarnley");
  QString loginUser;
  QString loginPassword;
  // The backup to restore from; empty for a setup.
  QString restore;
  bool repair = false;
  bool configGiven = false;
  // Set while a set-up that stops leaves its mark for the same command run
  // again.
  bool setupUnfinished = false;
  bool databaseGiven = false;
  // The set-up's options as given (each name, then its value), which its
  // mark records for the command that finishes it; never the password.
  QStringList given;
  int demoItems = 0;
  int costsPerItem = 10;
};

int Refuse(const QString& message) {
  std::fprintf(stderr, "tarnley-setup: %s\n(tarnley-setup --help shows the usage)\n", message.toLocal8Bit().constData());
  return 2;
}

// A refusal that is no matter of the arguments: what is missing or in the
// way, said plainly.
int Fail(const QString& message) {
  std::fprintf(stderr, "tarnley-setup: %s\n", message.toLocal8Bit().constData());
  return 1;
}

bool ParseCount(const QString& text, int maximum, int& count) {
  bool ok = false;
  const int value = text.toInt(&ok);
  if (!ok || value < 0 || value > maximum) return false;
  count = value;
  return true;
}

// Empty on success, else why the arguments were refused.
QString ParseArguments(const QStringList& arguments, Options& options, bool& help) {
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& name = arguments[i];
    if (name == QStringLiteral("--help") || name == QStringLiteral("-h")) {
      help = true;
      return QString();
    }
    if (name == QStringLiteral("--repair")) {
      options.repair = true;
      continue;
    }
    if (i + 1 >= arguments.size()) return QStringLiteral("%1 needs a value").arg(name);
    const QString value = arguments[++i];
    if (name == QStringLiteral("--data-folder")) options.dataFolder = value;
    else if (name == QStringLiteral("--config")) {
      options.config = value;
      options.configGiven = true;
    } else if (name == QStringLiteral("--database")) {
      options.database = value;
      options.databaseGiven = true;
    } else if (name == QStringLiteral("--restore")) options.restore = value;
    else if (name == QStringLiteral("--database-path")) options.databasePath = value;
    else if (name == QStringLiteral("--backup-folder")) options.backupFolder = value;
    else if (name == QStringLiteral("--company")) options.company = value;
    else if (name == QStringLiteral("--login-user")) options.loginUser = value;
    else if (name == QStringLiteral("--login-password")) options.loginPassword = value;
    else if (name == QStringLiteral("--demo")) {
      if (!ParseCount(value, 1000000, options.demoItems))
        return QStringLiteral("--demo takes a number of items from 0 to 1000000, not \"%1\"").arg(value);
    } else if (name == QStringLiteral("--costs-per-item")) {
      if (!ParseCount(value, 1000, options.costsPerItem))
        return QStringLiteral("--costs-per-item takes a number from 0 to 1000, not \"%1\"").arg(value);
    } else {
      return QStringLiteral("unknown option \"%1\"").arg(name);
    }
    if (value.isEmpty()) return QStringLiteral("%1 needs a value that is not empty").arg(name);
    if (name != QStringLiteral("--data-folder") && name != QStringLiteral("--login-password") &&
        name != QStringLiteral("--restore"))
      options.given << name << value;
  }
  if (options.dataFolder.isEmpty()) return QStringLiteral("--data-folder is required");
  return QString();
}

// The start-up ini the program reads, in the data folder.
QString IniPath(const QString& dataFolder) { return dataFolder + QStringLiteral("/Tarnley Stock Database.ini"); }

QString Resolve(const QString& base, const QString& path) {
  return QDir::cleanPath(QDir::isRelativePath(path) ? QDir(base).absoluteFilePath(path) : path);
}

// Whole or not at all, and on the disk before the set-up's mark goes.
bool WriteIni(const QString& path, const Options& options) {
  QString text = QStringLiteral("[DB]\r\nConfigLocation=%1\r\nDatabase=%2\r\n").arg(options.config, options.database);
  if (!options.loginUser.isEmpty()) text += QStringLiteral("LoginUser=%1\r\n").arg(options.loginUser);
  if (!options.loginPassword.isEmpty()) text += QStringLiteral("LoginPassword=%1\r\n").arg(options.loginPassword);
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  const QByteArray bytes = text.toUtf8();
  return file.write(bytes) == bytes.size() && file.commit();
}

// Starts the engine on the configuration folder and logs the default session
// in as the administrator the options name.
TQLXSession& OpenSession(const Options& options) {
  TQLXEngineSettings settings = DefaultEngine()->Settings();
  settings.ConfigPath = ToEngineText(options.config);
  DefaultEngine()->SetSettings(settings);
  TQLXSession& session = *DefaultSession();
  session.SetLoginUser(options.loginUser.isEmpty() ? "Administrator" : ToEngineText(options.loginUser));
  session.SetLoginPassword(options.loginPassword.isEmpty() ? "WrenHollow" : ToEngineText(options.loginPassword));
  session.Open();
  return session;
}

// The configuration folder, the database's name and the login from the data
// folder's ini unless given; empty when the configuration folder is there,
// else why not.
QString ReadIniDefaults(Options& options) {
  const QString dataFolder = QDir::cleanPath(QDir(options.dataFolder).absolutePath());
  const QString iniPath = IniPath(dataFolder);
  if (!options.configGiven) {
    const QString config = tarnley::ReadIniString(iniPath, QStringLiteral("DB"), QStringLiteral("ConfigLocation"));
    if (!config.isEmpty()) options.config = config;
  }
  if (!options.databaseGiven) {
    const QString database = tarnley::ReadIniString(iniPath, QStringLiteral("DB"), QStringLiteral("Database"));
    if (!database.isEmpty()) options.database = database;
  }
  // The login the program makes: once the Administrator's password is
  // changed and written to the ini, the helper logs in with it too.
  if (options.loginUser.isEmpty())
    options.loginUser = tarnley::ReadIniString(iniPath, QStringLiteral("DB"), QStringLiteral("LoginUser"));
  if (options.loginPassword.isEmpty())
    options.loginPassword = tarnley::ReadIniString(iniPath, QStringLiteral("DB"), QStringLiteral("LoginPassword"));
  options.config = Resolve(dataFolder, options.config);
  if (!QFileInfo(options.config).isDir()) return QStringLiteral("there is no configuration folder %1").arg(options.config);
  return QString();
}

// The program's backup store, which the program makes at its first start.
QString BackupStoreName() { return QString::fromLatin1(tarnley::kApplicationTitle) + QStringLiteral(" backups"); }

// The folder of the program's backup store; empty when the configuration
// (of the session open) has no such store.
QString BackupStoreFolder() {
  TQLXQuery stores;
  stores.SetSQLText("SELECT Path FROM Stores WHERE Name = :Name");
  stores.SetDatabaseName("Configuration");
  TQLXParam& param = stores.ParamByName("Name");
  param.DataType = TQLXFieldType::ftString;
  param.Value = ToEngineText(BackupStoreName());
  stores.Open();
  if (stores.IsEmpty()) return QString();
  return QDir::cleanPath(tarnley::FromEngineText(stores.FieldByName("Path").AsString()));
}

// The helper's command on the data folder, as the program's boxes give it;
// the user adds what it is to do.
QString HelperCommand(const Options& options) {
  return QStringLiteral("tarnley-setup --data-folder \"%1\"").arg(QDir::cleanPath(QDir(options.dataFolder).absolutePath()));
}

// The newest backup of the database in the program's backup store (the
// daily one or one the Backups window made); none when there is none, with
// why in absent ("There is no backup <purpose>: ...").
struct NewestBackup {
  QFileInfo file;
  QString absent;
  // The backup's time as the lines give it.
  QString Written() const { return file.lastModified().toString(QStringLiteral("yyyy-MM-dd hh:mm")); }
  // The helper's command that restores it.
  QString Command(const Options& options) const {
    return HelperCommand(options) + QStringLiteral(" --restore \"%1\"").arg(file.fileName());
  }
};
NewestBackup FindNewestBackup(const Options& options, const QString& purpose) {
  const QString folder = BackupStoreFolder();
  if (folder.isEmpty())
    return {QFileInfo(), QStringLiteral("There is no backup %1: the configuration has no backup store \"%2\" (the "
                                        "program makes it at its first start)")
                             .arg(purpose, BackupStoreName())};
  const QString extension = tarnley::FromEngineText(DefaultEngine()->Settings().BackupExtension);
  // The program's backups of the database are named after it: "<name>-Backup-..."
  // at start-up, "<name>-Backups-..." from the Backups window.
  QFileInfoList backups;
  for (const QFileInfo& file : QDir(folder).entryInfoList(QStringList{QLatin1Char('*') + extension}, QDir::Files))
    if (file.fileName().startsWith(options.database + QStringLiteral("-Backup"), Qt::CaseInsensitive)) backups << file;
  if (backups.isEmpty())
    return {QFileInfo(), QStringLiteral("There is no backup of the database %1 %2 in the backup store's folder %3")
                             .arg(options.database, purpose, folder)};
  // Newest first, equal times by name, as the Backups window lists them.
  return {*std::min_element(backups.begin(), backups.end(),
                            [](const QFileInfo& a, const QFileInfo& b) {
                              if (a.lastModified() != b.lastModified()) return a.lastModified() > b.lastModified();
                              return a.fileName() < b.fileName();
                            }),
          QString()};
}

// The way back for a database the repair cannot mend: a restore of its
// newest backup by name; or that there is none to restore.
QString RestoreWayBack(const Options& options) {
  const NewestBackup newest = FindNewestBackup(options, QStringLiteral("to restore it from"));
  if (!newest.absent.isEmpty()) return newest.absent;
  return QStringLiteral("The way back is its newest backup, %1 (written %2): close every copy of the stock program, "
                        "then restore it with\n  %3\nwhich puts back every table as the backup holds it")
      .arg(newest.file.fileName(), newest.Written(), newest.Command(options));
}

// After what a repair could not keep, what can still bring it back: the
// newest backup holds it as it was when the backup was written, and its
// restore brings it back at the price of everything saved since, in every
// table. The user weighs that.
QString LostWayBack(const Options& options) {
  const NewestBackup newest = FindNewestBackup(options, QStringLiteral("to bring them back from"));
  if (!newest.absent.isEmpty()) return newest.absent + QLatin1Char('.');
  return QStringLiteral("The newest backup, %1 (written %2), holds every table as it was then, what the repair lost "
                        "among it (what was saved after it is in no backup). To bring that back, close every copy of "
                        "the stock program, then restore it with\n  %3\nwhich puts back every table as the backup "
                        "holds it: it also undoes everything saved since %2, in every table.")
      .arg(newest.file.fileName(), newest.Written(), newest.Command(options));
}

// The engine's codes for a lock that could not be had (a table's or
// database's, or a row's) and for a privilege the login user lacks.
constexpr std::int32_t kCannotLock = 300;
constexpr std::int32_t kCannotLockRow = 1005;
constexpr std::int32_t kNoPrivilege = 503;

// RESTORE DATABASE from the program's backup store: every table and the
// catalog, since the tables depend on each other.
int Restore(Options& options) {
  if (const QString refusal = ReadIniDefaults(options); !refusal.isEmpty()) return Refuse(refusal);

  TQLXRuntime runtime;
  TQLXSession& session = OpenSession(options);
  const QString extension = tarnley::FromEngineText(DefaultEngine()->Settings().BackupExtension);
  const QString store = BackupStoreName();
  const QString storeFolder = BackupStoreFolder();
  if (storeFolder.isEmpty()) return Refuse(QStringLiteral("the configuration has no backup store \"%1\"").arg(store));

  // The backup by its name in the store: no folder, no extension.
  const QFileInfo given(options.restore);
  QString backup = given.fileName();
  if (backup.endsWith(extension, Qt::CaseInsensitive)) backup.chop(extension.size());
  if (options.restore.contains(QLatin1Char('/')) &&
      QDir::cleanPath(given.absolutePath()) != storeFolder)
    return Refuse(QStringLiteral("%1 is not in the backup store's folder %2").arg(options.restore, storeFolder));
  if (backup.isEmpty() || !QFileInfo(storeFolder + QLatin1Char('/') + backup + extension).isFile())
    return Refuse(QStringLiteral("the backup store's folder %1 holds no backup %2").arg(storeFolder, backup + extension));

  try {
    session.Execute(ToEngineText(QStringLiteral("RESTORE DATABASE %1 FROM %2 IN STORE %3 INCLUDE CATALOG")
                                     .arg(QuoteIdentifier(options.database), QuoteIdentifier(backup),
                                          QuoteIdentifier(store))));
  } catch (const EQLXError& error) {
    if (error.ErrorCode() != kCannotLock) throw;
    return Fail(QStringLiteral("%1\nanother program has the database %2 open; close every copy of the stock program "
                               "(and any other program using the database), then run the restore again. Nothing was "
                               "restored")
                    .arg(tarnley::FromEngineText(error.what()), options.database));
  }
  session.Close();
  std::printf("Restored database %s from %s\n", options.database.toLocal8Bit().constData(),
              (storeFolder + QLatin1Char('/') + backup + extension).toLocal8Bit().constData());
  return 0;
}

// What stops the repair as a whole, never damage: another program holding
// a lock, or a login user who may not maintain the tables.
struct Refused {
  QString message;
};

// Said when another program holds the database, which is never damage.
QString InUseRefusal(const QString& database) {
  return QStringLiteral(
             "another program has the database %1 open; close every copy of the stock program (and any "
             "other program using the database), then run the repair again. No table was repaired for it")
      .arg(database);
}

// Throws Refused for a lock or a privilege the engine refused; returns for
// any other error.
void StopOnRefusal(const EQLXError& error, const QString& database, const std::string& user) {
  if (error.ErrorCode() == kCannotLock || error.ErrorCode() == kCannotLockRow) throw Refused{InUseRefusal(database)};
  if (error.ErrorCode() == kNoPrivilege)
    throw Refused{QStringLiteral("the login user %1 may not verify or repair the tables of the database %2: that "
                                 "takes the MAINTAIN privilege on the database, which an administrator of the "
                                 "configuration holds; give the login of one in the ini (LoginUser, LoginPassword) "
                                 "or with --login-user and --login-password. The repair stopped there")
                      .arg(tarnley::FromEngineText(user), database)};
}

// "1 row", "12 rows".
std::string Counted(std::int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Whether the configuration (of the session open) lists the database, and
// the folder it lists for it.
bool ListedDatabase(const QString& database, QString& folder) {
  TQLXQuery databases;
  databases.SetDatabaseName("Configuration");
  databases.SetSQLText("SELECT Path FROM Databases WHERE Name = :Name");
  TQLXParam& param = databases.ParamByName("Name");
  param.DataType = TQLXFieldType::ftString;
  param.Value = ToEngineText(database);
  databases.Open();
  if (databases.IsEmpty()) return false;
  folder = QDir::cleanPath(tarnley::FromEngineText(databases.FieldByName("Path").AsString()));
  return true;
}

// The tables the schema script creates, in its order.
QStringList ProgramTables() {
  static const QRegularExpression create(QStringLiteral("CREATE\\s+TABLE\\s+\"([^\"]+)\""),
                                         QRegularExpression::CaseInsensitiveOption);
  QStringList tables;
  for (QRegularExpressionMatchIterator it = create.globalMatch(QString::fromUtf8(kStockSchema)); it.hasNext();)
    tables << it.next().captured(1);
  return tables;
}

// Whether the mark is one of an unfinished set-up of the database in the
// configuration.
bool IsSetupOf(const tarnley::UnfinishedSetup& mark, const Options& options) {
  return mark.database == options.database && QDir::cleanPath(mark.config) == options.config;
}

// Whether the folder holds the mark of an unfinished set-up of the database
// in the configuration.
bool UnfinishedSetupOf(const QString& folder, const Options& options) {
  tarnley::UnfinishedSetup mark;
  return tarnley::ReadUnfinishedSetup(folder, mark) && IsSetupOf(mark, options);
}

// Why the repair leaves alone what a set-up cut short left in folder.
QString CutShortRefusal(const Options& options, const QString& folder) {
  tarnley::UnfinishedSetup mark;
  tarnley::ReadUnfinishedSetup(folder, mark);
  const QString dataFolder = QDir::cleanPath(QDir(options.dataFolder).absolutePath());
  const bool made = tarnley::DatabaseMadeWhole(mark, folder, IniPath(dataFolder));
  QString effect = tarnley::FinishingEffect(made);
  effect[0] = effect[0].toUpper();
  return QStringLiteral("the set-up of the database %1 was cut short and never finished (its folder %2 still holds "
                        "the set-up's mark %3); nothing was repaired. Run the set-up again as it was run:\n  %4\n%5")
      .arg(options.database, folder, QString::fromLatin1(tarnley::kUnfinishedSetupFile),
           tarnley::FinishingCommand(mark, dataFolder), effect);
}

// The folder the configuration lists for the database, and its catalog file,
// must be there before anything opens the database: the engine makes a
// missing folder and catalog anew, empty, where the user's were. A set-up
// cut short is sent back to the set-up: what it left was never whole. Empty
// when the database is there, else why not.
QString CheckDatabaseFiles(const Options& options, QString& folder) {
  QString path;
  if (!ListedDatabase(options.database, path)) {
    // A set-up cut short before the configuration listed the database.
    const QString made = Resolve(QDir(options.dataFolder).absolutePath(), options.databasePath);
    return QStringLiteral("the configuration in %1 lists no database named %2").arg(options.config, options.database) +
           (UnfinishedSetupOf(made, options) ? QStringLiteral(": ") + CutShortRefusal(options, made) : QString());
  }
  if (path.isEmpty() || path == QStringLiteral("."))
    return QStringLiteral("the configuration in %1 lists the database %2 without a folder (only an administrator "
                          "of the configuration sees it)")
        .arg(options.config, options.database);
  if (UnfinishedSetupOf(path, options)) return CutShortRefusal(options, path);
  const TQLXEngineSettings settings = DefaultEngine()->Settings();
  const QString missing = tarnley::MissingDatabaseFiles(
      path, tarnley::FromEngineText(settings.CatalogName + settings.CatalogExtension), options.database);
  if (!missing.isEmpty()) return missing + QStringLiteral("; nothing was repaired or created");
  folder = path;
  return QString();
}

// The program's tables that the database lacks.
QStringList MissingProgramTables(const std::vector<std::string>& tables) {
  QStringList missing;
  for (const QString& name : ProgramTables())
    if (std::none_of(tables.begin(), tables.end(), [&](const std::string& table) {
          return tarnley::FromEngineText(table).compare(name, Qt::CaseInsensitive) == 0;
        }))
      missing << name;
  return missing;
}

// A REPAIR TABLE that failed after it had started on the table's files: the
// table may be left half mended, whatever a later VERIFY says of it, so it is
// reported failed and not tried again in the run.
struct RepairFailed {
  std::string report;
  std::string error;
};

// Whether the repair's messages say it started on table's files.
bool RepairStarted(const std::vector<std::string>& messages, const std::string& table) {
  const std::string started = " " + table + " started at ";
  return std::any_of(messages.begin(), messages.end(), [&](const std::string& line) {
    return line.rfind("Verification of the ", 0) == 0 && line.find(started) != std::string::npos;
  });
}

// VERIFY TABLE on every table of the database; a table that verifies
// damaged, or that will not open for it (a write that did not complete),
// gets REPAIR TABLE. A table that cannot be verified or repaired while
// another one it is linked to refuses to open waits for the next round.
// Prints per table, as it is done, what it found and the rows it kept of
// those it had, with the repair's own messages (a row it had to move aside
// among them). Another program with the database open stops it before any
// table is looked at, and a lock refused on the way stops it too: neither
// is damage. The login user's rights are never changed: VERIFY and REPAIR
// take the maintain privilege on the database, which an administrator holds,
// so the repair grants nothing and commits nothing to the catalog itself.
int Repair(Options& options) {
  if (const QString refusal = ReadIniDefaults(options); !refusal.isEmpty()) return Refuse(refusal);
  // A session makes a missing configuration file anew, listing nothing.
  const TQLXEngineSettings defaults;
  const QString configFile =
      options.config + QLatin1Char('/') + tarnley::FromEngineText(defaults.ConfigName + defaults.ConfigExtension);
  if (!QFileInfo(configFile).isFile())
    return Fail(QStringLiteral("there is no configuration file %1; nothing was repaired or created").arg(configFile));

  TQLXRuntime runtime;
  TQLXSession& session = OpenSession(options);
  QString folder;
  if (const QString refusal = CheckDatabaseFiles(options, folder); !refusal.isEmpty()) return Fail(refusal);
  TQLXDatabase database(&session);
  database.SetDatabaseName("Repair");
  database.SetDatabase(ToEngineText(options.database));
  try {
    if (session.DatabaseInUse(ToEngineText(options.database))) return Fail(InUseRefusal(options.database));
    database.Open();
  } catch (const EQLXError& error) {
    // A restore cut off for good: no repair gets past it, a restore does.
    const QString refusal = tarnley::FromEngineText(error.what());
    if (!tarnley::InterruptedRestore(refusal) || !tarnley::InterruptedRestoreBackup(refusal).isEmpty()) throw;
    std::fprintf(stderr, "tarnley-setup: %s\n", error.what());
    return Fail(QStringLiteral("a restore of the database %1 was cut off, and its intent file, which names the backup "
                               "it restored, cannot be read; nothing was repaired. %2")
                    .arg(options.database, RestoreWayBack(options)));
  }
  std::vector<std::string> pending;
  {
    TQLXQuery names;
    names.SetDatabaseName("Repair");
    names.SetSQLText("SELECT Name FROM Information.Tables ORDER BY Name");
    names.Open();
    for (names.First(); !names.Eof(); names.Next()) pending.push_back(names.FieldByName("Name").AsString());
  }
  const QStringList missingTables = MissingProgramTables(pending);
  if (missingTables.size() == ProgramTables().size())
    return Fail(QStringLiteral("the database %1 in %2 holds none of the stock program's tables (its catalog made "
                               "anew, empty, or another program's database); nothing was repaired")
                    .arg(options.database, folder));
  // A table the catalog no longer lists is beyond any repair of the others:
  // the program cannot run without it.
  if (!missingTables.isEmpty())
    return Fail(QStringLiteral("the database %1 in %2 lacks the stock program's %3 %4; nothing was repaired, since a "
                               "repair cannot make a table again.\n%5")
                    .arg(options.database, folder,
                         missingTables.size() == 1 ? QStringLiteral("table") : QStringLiteral("tables"),
                         missingTables.join(QStringLiteral(", ")), RestoreWayBack(options)));
  // A table whose index file is missing gets it built again from its rows
  // when it opens: the report says so, as no statement's message does.
  const TQLXEngineSettings settings = DefaultEngine()->Settings();
  const auto tableFile = [&](const std::string& table, const std::string& extension) {
    return folder + QLatin1Char('/') + tarnley::FromEngineText(table + extension);
  };
  std::vector<std::string> lostIndexes;
  for (const std::string& table : pending)
    if (QFileInfo(tableFile(table, settings.TableExtension)).isFile() &&
        !QFileInfo::exists(tableFile(table, settings.TableIndexExtension)))
      lostIndexes.push_back(table);
  // What the repairs could not keep, table by table ("137 rows of Stock").
  QStringList lost;
  const std::string user = session.LoginUser();
  const auto stopOnRefusal = [&](const EQLXError& error) { StopOnRefusal(error, options.database, user); };
  // The report of one table; throws the engine's error when it could be
  // neither verified nor repaired yet, RepairFailed when its repair failed.
  const auto check = [&](const std::string& table, bool& repaired) {
    const std::string name = ToEngineText(QuoteIdentifier(tarnley::FromEngineText(table)));
    std::vector<std::string> messages;
    TQLXQuery statement;
    statement.SetDatabaseName("Repair");
    statement.SetOnLogMessage([&messages](const std::string& line) { messages.push_back(line); });
    std::string found;
    try {
      statement.SetSQLText("VERIFY TABLE " + name);
      statement.ExecSQL();
      if (statement.VerifyResult()) found = "damaged";
    } catch (const EQLXError& error) {
      stopOnRefusal(error);
      found = error.ErrorMsg();
    }
    repaired = !found.empty();
    const auto indented = [&messages] {
      std::string lines;
      for (const std::string& line : messages) lines += "  " + line + "\n";
      return lines;
    };
    if (repaired) {
      messages.clear();
      statement.SetSQLText("REPAIR TABLE " + name);
      try {
        statement.ExecSQL();
      } catch (const EQLXError& error) {
        stopOnRefusal(error);
        // Refused before it started (a table it is linked to would not
        // open), it changed nothing: the next round tries again.
        if (!RepairStarted(messages, table)) throw;
        throw RepairFailed{table + ": repair failed (" + found + "): " + error.what() + "\n" + indented(),
                           error.what()};
      }
    }
    TQLXQuery count;
    count.SetDatabaseName("Repair");
    count.SetSQLText("SELECT COUNT(*) AS N FROM " + name);
    count.Open();
    const std::int64_t rows = count.FieldByName("N").AsInteger();
    std::string report = table + ": verified, " + Counted(rows, "row", "rows");
    if (repaired) {
      const tarnley::RowsBefore before = tarnley::CountRowsBefore(messages, rows, found);
      report = table + ": repaired (" + found + "), kept " + std::to_string(rows) + " of " +
               Counted(before.count, "row", "rows");
      // The difference may be no saved row at all: the rows of the save
      // the crash cut off, which the header counted ahead of them.
      if (before.mayCountAnUnfinishedSave)
        report += " (" + std::to_string(before.count) +
                  " is the count its file's header held, which includes the rows of a save that the crash cut off "
                  "before it completed)";
      const tarnley::LostValuesFound values = tarnley::LostValues(messages);
      if (!values.text.empty()) report += "; " + values.text;
      QStringList parts;
      if (before.lost > 0) parts << QString::fromStdString(Counted(before.lost, "row", "rows"));
      if (values.count > 0) parts << QString::fromStdString(Counted(values.count, "value", "values"));
      if (!parts.isEmpty())
        lost << QStringLiteral("%1 of %2").arg(parts.join(QStringLiteral(" and ")), tarnley::FromEngineText(table));
    }
    report += "\n";
    const QString index = tableFile(table, settings.TableIndexExtension);
    if (std::find(lostIndexes.begin(), lostIndexes.end(), table) != lostIndexes.end() &&
        QFileInfo(index).isFile())
      report += ToEngineText(QStringLiteral("  The index file %1 was missing: it was built again from the rows\n")
                                 .arg(index));
    if (repaired) report += indented();
    return report;
  };
  // Each table's line as soon as it is done: a repair cut short still tells
  // what it did.
  const auto say = [](const std::string& report) {
    std::fputs(tarnley::FromEngineText(report).toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
  };
  int verified = 0;
  int repairedCount = 0;
  std::vector<std::string> failures;
  // Every error the run ends on, for what they have in common (a full disk).
  QStringList errors;
  std::string stuck;
  // The tables no round could open, each with the engine's error.
  std::vector<std::pair<std::string, EQLXError>> unopened;
  try {
    while (!pending.empty()) {
      std::vector<std::pair<std::string, EQLXError>> left;
      for (const std::string& table : pending) {
        try {
          bool repaired = false;
          say(check(table, repaired));
          ++verified;
          repairedCount += repaired ? 1 : 0;
        } catch (const RepairFailed& failure) {
          say(failure.report);
          failures.push_back("the repair of the table " + table + " failed: " + failure.error);
          errors << tarnley::FromEngineText(failure.error);
        } catch (const EQLXError& error) {
          left.emplace_back(table, error);
        }
      }
      if (left.size() == pending.size()) {
        unopened = std::move(left);
        break;
      }
      pending.clear();
      for (const auto& [table, error] : left) pending.push_back(table);
    }
  } catch (const Refused& refusal) {
    return Fail(refusal.message);
  }

  // Of the tables no round could open: those whose own file cannot be read
  // as the table's (no repair mends that), those that open such a table
  // (their links reach it) and so were not reached, and the others.
  QStringList damagedTables;
  QStringList damagedFiles;
  std::map<QString, QStringList> notReached;
  QStringList others;
  std::string lastFailure;
  const QStringList engineFiles = QDir(folder).entryList(
      QStringList{QLatin1Char('*') + tarnley::FromEngineText(settings.TableExtension),
                  QLatin1Char('*') + tarnley::FromEngineText(settings.TableIndexExtension),
                  QLatin1Char('*') + tarnley::FromEngineText(settings.TableBlobExtension)},
      QDir::Files);
  QStringList allFiles;
  for (const QString& name : engineFiles) allFiles << folder + QLatin1Char('/') + name;
  for (const auto& [engineTable, error] : unopened) {
    const QString table = tarnley::FromEngineText(engineTable);
    const QString message = tarnley::FromEngineText(error.ErrorMsg());
    const QString named = tarnley::TableNamedIn(message);
    if (!named.isEmpty() && named.compare(table, Qt::CaseInsensitive) != 0) {
      notReached[named] << table;
    } else if (tarnley::UnreadableFileError(message, table)) {
      QStringList files;
      for (const std::string& extension : {settings.TableExtension, settings.TableBlobExtension})
        if (QFileInfo::exists(tableFile(engineTable, extension))) files << tableFile(engineTable, extension);
      const QString damage = tarnley::DamagedFileOf(message, files, allFiles);
      damagedTables << table;
      damagedFiles << damage;
      say(ToEngineText(QStringLiteral("%1: cannot be opened, so it can be neither verified nor repaired (%2): %3\n")
                           .arg(table, message, damage)));
    } else {
      others << table;
      lastFailure = error.what();
      errors << message;
    }
  }
  for (const auto& [blocker, tables] : notReached)
    for (const QString& table : tables)
      say(ToEngineText(QStringLiteral("%1: not reached: opening it opens the table %2, which could not be opened\n")
                           .arg(table, blocker)));
  if (!others.isEmpty())
    stuck = ToEngineText(QStringLiteral("could not verify or repair %1 %2: ")
                             .arg(others.size() == 1 ? QStringLiteral("the table") : QStringLiteral("the tables"),
                                  others.join(QStringLiteral(", ")))) +
            lastFailure;
  const QString wayBack = damagedTables.isEmpty() ? QString() : RestoreWayBack(options);
  // Where the way back is not already the restore, what the repairs lost
  // (table by table: "137 rows and 24 values of Stock") and the restore that
  // brings it back end the output.
  const QString lostWayBack = damagedTables.isEmpty() && !lost.isEmpty() ? LostWayBack(options) : QString();
  const auto sayLost = [&](const QString& standing) {
    if (lostWayBack.isEmpty()) return;
    std::printf("The repair could not keep %s.%s %s\n", lost.join(QStringLiteral(", ")).toLocal8Bit().constData(),
                standing.toLocal8Bit().constData(), lostWayBack.toLocal8Bit().constData());
  };
  // An error on closing (the log's last events) is said with the others.
  try {
    database.Close();
    session.Close();
  } catch (const EQLXError& error) {
    failures.push_back(error.what());
    errors << tarnley::FromEngineText(error.ErrorMsg());
  }
  if (failures.empty() && stuck.empty() && damagedTables.isEmpty() && notReached.empty()) {
    std::printf("Verified %s of database %s, repaired %d\n", Counted(verified, "table", "tables").c_str(),
                options.database.toLocal8Bit().constData(), repairedCount);
    sayLost(QStringLiteral(" The database is usable as the repair left it."));
    return 0;
  }
  // The run still asks for a repair, but what was lost stays lost: the next
  // run finds those tables sound and cannot say it again.
  sayLost(QString());
  for (const std::string& failure : failures) Fail(tarnley::FromEngineText(failure));
  if (!stuck.empty()) Fail(tarnley::FromEngineText(stuck));
  for (qsizetype i = 0; i < damagedTables.size(); ++i)
    Fail(QStringLiteral("the table %1 cannot be repaired: %2 (a repair builds an index file again from the rows, "
                        "never a table's rows or BLOB file)")
             .arg(damagedTables[i], damagedFiles[i]));
  for (const auto& [blocker, tables] : notReached) {
    const bool one = tables.size() == 1;
    Fail(QStringLiteral("%1 %2 %3 not reached, because opening %4 opens the table %5, which could not be opened")
             .arg(one ? QStringLiteral("the table") : QStringLiteral("the tables"), tables.join(QStringLiteral(", ")),
                  one ? QStringLiteral("was") : QStringLiteral("were"), one ? QStringLiteral("it") : QStringLiteral("them"),
                  blocker));
  }
  if (!damagedTables.isEmpty()) return Fail(QStringLiteral("the database %1 cannot be repaired. %2").arg(options.database, wayBack));
  for (const QString& error : errors)
    if (const QString full = tarnley::DiskFullNote(error, options.config); !full.isEmpty())
      return Fail(QStringLiteral("the database %1 still needs a repair: %2; make room on it, then run the repair "
                                 "again")
                      .arg(options.database, full));
  return Fail(QStringLiteral("the database %1 still needs a repair: deal with what the error names (room on "
                             "the disk, a file in the way), then run the repair again")
                  .arg(options.database));
}

// Writes the shipped report templates into the data folder's "Templates",
// each only where no file of that name is: a user's own template stays.
// False (with the reason on stderr) when one could not be written.
bool WriteReportTemplates(const QString& dataFolder) {
  const QString folder = dataFolder + QStringLiteral("/Templates");
  const auto fail = [](const QString& what) {
    std::fprintf(stderr, "tarnley-setup: cannot %s\n", what.toLocal8Bit().constData());
    return false;
  };
  if (!QDir().mkpath(folder)) return fail(QStringLiteral("create the folder ") + folder);
  const QDir shipped(QStringLiteral(":/templates"));
  for (const QString& name : shipped.entryList(QDir::Files, QDir::Name)) {
    QFile target(folder + QLatin1Char('/') + name);
    if (target.exists()) continue;
    QFile source(shipped.filePath(name));
    if (!source.open(QIODevice::ReadOnly)) return fail(QStringLiteral("read the shipped template ") + name);
    // NewOnly: a file that appeared meanwhile is not overwritten either.
    if (!target.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
      if (target.exists()) continue;
      return fail(QStringLiteral("write ") + target.fileName());
    }
    const QByteArray bytes = source.readAll();
    if (target.write(bytes) != bytes.size() || !target.flush()) {
      target.remove();
      return fail(QStringLiteral("write ") + target.fileName());
    }
  }
  return true;
}

void MakeDatabase(TQLXSession& session, const Options& options);

// What a set-up makes before it writes its mark: the folders it creates and
// the configuration its session makes (the file, its lock, log and copy). A
// set-up that stops before then (refused, or its login refused) takes them
// away again as it ends, after its session: it changed nothing. Once the
// mark is written, what the set-up made is the mark's, for the same command
// run again to finish.
class MadeBeforeTheMark {
 public:
  ~MadeBeforeTheMark() {
    if (kept_) return;
    if (!configFolder_.isEmpty())
      for (const QString& name : QDir(configFolder_).entryList(QDir::Files | QDir::Hidden))
        if (!configFiles_.contains(name)) QFile::remove(configFolder_ + QLatin1Char('/') + name);
    for (auto folder = made_.rbegin(); folder != made_.rend(); ++folder) QDir(*folder).removeRecursively();
  }
  // Makes folder with what is missing of its path; false when it could not.
  bool MakeFolder(const QString& folder) {
    QString first;
    for (QString path = folder; !QFileInfo::exists(path); path = QFileInfo(path).path()) first = path;
    if (!first.isEmpty()) made_ << first;
    return QDir().mkpath(folder);
  }
  // Notes the configuration folder's files before a session opens, which
  // makes a configuration there when its file is missing.
  void NoteConfiguration(const QString& folder, const QString& file) {
    if (QFileInfo::exists(file)) return;
    configFolder_ = folder;
    configFiles_ = QDir(folder).entryList(QDir::Files | QDir::Hidden);
  }
  void SetKept(bool kept) { kept_ = kept; }

 private:
  QStringList made_;
  QString configFolder_;
  QStringList configFiles_;
  bool kept_ = false;
};

// The engine's configuration file in the configuration folder of options.
QString ConfigurationFile(const Options& options) {
  const TQLXEngineSettings defaults;
  return options.config + QLatin1Char('/') + tarnley::FromEngineText(defaults.ConfigName + defaults.ConfigExtension);
}

// Refuses a database folder holding the engine's files (found) that no
// set-up of this database left unfinished.
int RefuseFilesInTheWay(const Options& options, const QStringList& found) {
  return Refuse(QStringLiteral("the folder %1 already holds a database's files (%2): give another --database-path")
                    .arg(options.databasePath, found.front()));
}

// Stands for a kill at the set-up's last step, for the tests: the set-up
// stops dead, as a kill leaves it, just before it deletes its mark.
constexpr char kTestSeamStopBeforeMarkDeleted[] = "TARNLEY_SETUP_TEST_SEAM_STOP_BEFORE_MARK_DELETED";

// Writes the set-up's mark, makes the database and marks it made whole
// before the ini is written; 0 when done, else the exit code of what failed
// (thrown errors pass on, the mark kept for the same command run again).
int MakeDatabaseBehindTheMark(TQLXSession& session, Options& options, const QString& dataFolder,
                              MadeBeforeTheMark& made) {
  tarnley::UnfinishedSetup mark{options.database, options.config, dataFolder, options.given,
                                !options.loginPassword.isEmpty()};
  if (QString error; !tarnley::WriteUnfinishedSetup(options.databasePath, mark, error))
    return Fail(QStringLiteral("cannot write %1 (%2)").arg(tarnley::UnfinishedSetupPath(options.databasePath), error));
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
      nothingMade = !ListedDatabase(options.database, path) && tarnley::EngineFilesIn(options.databasePath).isEmpty();
    } catch (...) {
      // The configuration cannot be read: the mark stays.
    }
    if (nothingMade) QFile::remove(tarnley::UnfinishedSetupPath(options.databasePath));
    made.SetKept(!nothingMade);
    options.setupUnfinished = !nothingMade;
    throw;
  }
  session.Close();
  // From here on a set-up cut short keeps the database: the program opens
  // it once the set-up is finished, and what it saves must survive a
  // finishing run.
  mark.databaseMade = true;
  if (QString error; !tarnley::WriteUnfinishedSetup(options.databasePath, mark, error))
    return Fail(QStringLiteral("cannot write %1 (%2)").arg(tarnley::UnfinishedSetupPath(options.databasePath), error));
  return 0;
}

// Makes the database, its ini and templates, behind the mark of a set-up
// that has not finished.
int Setup(Options& options) {
  const QString dataFolder = QDir::cleanPath(QDir(options.dataFolder).absolutePath());
  options.config = Resolve(dataFolder, options.config);
  options.databasePath = Resolve(dataFolder, options.databasePath);
  options.backupFolder = Resolve(dataFolder, options.backupFolder);

  // What refuses the set-up without a session does so before anything is
  // made: a session makes a missing configuration file anew.
  const bool ownMark = UnfinishedSetupOf(options.databasePath, options);
  if (tarnley::UnfinishedSetup other; !ownMark && tarnley::ReadUnfinishedSetup(options.databasePath, other))
    return Refuse(QStringLiteral("the folder %1 holds the mark of another set-up that did not finish (the database "
                                 "%2 of the configuration %3): give another --database-path")
                      .arg(options.databasePath, other.database, other.config));
  // Without a configuration file no database is listed: the files are
  // another database's.
  const QString configFile = ConfigurationFile(options);
  if (const QStringList found = tarnley::EngineFilesIn(options.databasePath);
      !ownMark && !found.isEmpty() && !QFileInfo::exists(configFile))
    return RefuseFilesInTheWay(options, found);

  MadeBeforeTheMark made;
  for (const QString& folder : {dataFolder, options.config, options.databasePath, options.backupFolder})
    if (!made.MakeFolder(folder)) return Refuse(QStringLiteral("cannot create the folder %1").arg(folder));
  made.NoteConfiguration(options.config, configFile);

  TQLXRuntime runtime;
  TQLXSession& session = OpenSession(options);

  // A set-up cut short left its mark where it made the database: what it
  // made goes, and the database is made anew. A database with no mark is
  // a user's, whole: it is never touched.
  QString listed;
  QString cutShort;
  if (ListedDatabase(options.database, listed)) {
    if (!UnfinishedSetupOf(listed, options))
      return Refuse(QStringLiteral("the configuration in %1 already lists a database named %2")
                        .arg(options.config, options.database));
    cutShort = listed;
  } else if (ownMark) {
    cutShort = options.databasePath;
  } else if (const QStringList found = tarnley::EngineFilesIn(options.databasePath); !found.isEmpty()) {
    return RefuseFilesInTheWay(options, found);
  }
  const QString iniPath = IniPath(dataFolder);
  // A set-up cut short once its database was made whole left only its last
  // steps: the database is kept, since the program may have written to it.
  tarnley::UnfinishedSetup left;
  const bool keep = !cutShort.isEmpty() && cutShort == listed && tarnley::ReadUnfinishedSetup(cutShort, left) &&
                    tarnley::DatabaseMadeWhole(left, cutShort, iniPath);
  if (keep) {
    std::printf("The set-up of the database %s in %s was cut short after it made the database: the database is kept "
                "and the set-up finished\n",
                options.database.toLocal8Bit().constData(), cutShort.toLocal8Bit().constData());
    std::fflush(stdout);
    made.SetKept(true);
    session.Close();
  } else if (!cutShort.isEmpty()) {
    // The files first: a kill before the configuration lets the database go
    // finds the mark there again.
    QString error;
    if (!tarnley::RemoveSetupFiles(cutShort, error))
      return Fail(QStringLiteral("cannot delete %1, left by a set-up that was cut short").arg(error));
    if (ListedDatabase(options.database, listed))
      session.Execute(ToEngineText(QStringLiteral("DROP DATABASE %1 KEEP CONTENTS").arg(QuoteIdentifier(options.database))));
    if (cutShort != options.databasePath) QFile::remove(tarnley::UnfinishedSetupPath(cutShort));
    std::printf("The set-up of the database %s in %s was cut short: it is made anew\n",
                options.database.toLocal8Bit().constData(), cutShort.toLocal8Bit().constData());
    std::fflush(stdout);
  }
  if (!keep) {
    const int code = MakeDatabaseBehindTheMark(session, options, dataFolder, made);
    if (code != 0) return code;
  }
  if (!WriteIni(iniPath, options)) return Refuse(QStringLiteral("cannot write %1").arg(iniPath));
  if (!WriteReportTemplates(dataFolder)) return 1;
  if (qEnvironmentVariableIsSet(kTestSeamStopBeforeMarkDeleted)) std::_Exit(9);
  // The very last step: from here on the database is the user's.
  const QString markFolder = keep ? cutShort : options.databasePath;
  if (!QFile::remove(tarnley::UnfinishedSetupPath(markFolder)))
    return Fail(QStringLiteral("the database was made, but its set-up's mark %1 could not be deleted: delete it; the "
                               "program opens no database whose folder holds it")
                    .arg(tarnley::UnfinishedSetupPath(markFolder)));
  if (keep)
    std::printf("Finished the set-up of database %s in %s (configuration %s); start-up ini %s\n",
                options.database.toLocal8Bit().constData(), markFolder.toLocal8Bit().constData(),
                options.config.toLocal8Bit().constData(), iniPath.toLocal8Bit().constData());
  else
    std::printf("Created database %s in %s (configuration %s, %d demo items); start-up ini %s\n",
                options.database.toLocal8Bit().constData(), options.databasePath.toLocal8Bit().constData(),
                options.config.toLocal8Bit().constData(), options.demoItems, iniPath.toLocal8Bit().constData());
  return 0;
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
  for (const std::string& statement : tarnley::SplitScript(kStockSchema)) database.Execute(statement);
  TQLXParams row = {
      {"Company", TQLXFieldType::ftString, TQLXParamType::ptInput, 0, ToEngineText(options.company)},
      {"BackupFolder", TQLXFieldType::ftString, TQLXParamType::ptInput, 0, ToEngineText(options.backupFolder)},
      {"UpdateStockQty", TQLXFieldType::ftBoolean, TQLXParamType::ptInput, 0, true}};
  database.Execute("INSERT INTO \"Options\" (\"Company\", \"BackupFolder\", \"UpdateStockQty\") VALUES (?, ?, ?)",
                   &row);
  if (options.demoItems > 0) tarnley::AddDemoData(database, options.demoItems, options.costsPerItem);
  database.Close();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  Options options;
  bool help = false;
  const QString refusal = ParseArguments(QCoreApplication::arguments(), options, help);
  if (help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!refusal.isEmpty()) return Refuse(refusal);
  try {
    if (options.repair) {
      if (!options.restore.isEmpty()) return Refuse(QStringLiteral("--repair and --restore go one at a time"));
      return Repair(options);
    }
    return options.restore.isEmpty() ? Setup(options) : Restore(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tarnley-setup: %s\n", error.what());
    // A restore cut off where the engine could neither complete nor undo
    // it: every open refuses the database until it runs again.
    if (const QString backup = tarnley::InterruptedRestoreBackup(tarnley::FromEngineText(error.what()));
        !backup.isEmpty())
      return Fail(QStringLiteral("a restore of the database %1 was cut off; nothing was done. Close every copy of the "
                                 "stock program, then run the restore again:\n  %2 --restore \"%3\"")
                      .arg(options.database, HelperCommand(options), backup));
    // The configuration's folder holds the engine's log, which every
    // statement writes: on a full disk nothing else says why it failed.
    if (const QString full = tarnley::DiskFullNote(tarnley::FromEngineText(error.what()),
                                                   Resolve(options.dataFolder, options.config));
        !full.isEmpty())
      Fail(full + QStringLiteral(": make room on it, then run the command again"));
    if (options.setupUnfinished)
      Fail(QStringLiteral("the set-up of the database %1 did not finish: once that is dealt with, run the same "
                          "command again; it makes the database anew")
               .arg(options.database));
    return 1;
  }
}
