// tarnley-setup: what an installer of the stock program does. It creates
// (or opens) the engine's configuration, adds the stock database with the
// schema script's tables and indexes and the Options row, optionally fills
// it with demo data, writes the start-up ini file the program reads and
// copies the shipped report templates into the data folder. With --restore
// it puts the database back from one of its backups instead; with --repair
// it verifies every table of the database and repairs those that need it.
#include <stock_schema_text.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <utility>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "quillbase.h"
#include "setup_demo.h"
#include "setup_script.h"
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
    "                            a repair that fails is said, and the exit code is 1. Every\n"
    "                            copy of the program must be closed: while one has the\n"
    "                            database open it changes nothing and says so, as it does when\n"
    "                            the database's folder or catalog is missing or the database\n"
    "                            holds none of the program's tables. It logs in as a user who\n"
    "                            holds the maintain privilege on the database (an administrator)\n"
    "                            and changes no one's rights. The configuration, the database's\n"
    "                            name and the login come from the ini as for --restore\n"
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
  bool databaseGiven = false;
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
  }
  if (options.dataFolder.isEmpty()) return QStringLiteral("--data-folder is required");
  return QString();
}

QString Resolve(const QString& base, const QString& path) {
  return QDir::cleanPath(QDir::isRelativePath(path) ? QDir(base).absoluteFilePath(path) : path);
}

bool WriteIni(const QString& path, const Options& options) {
  QString text = QStringLiteral("[DB]\r\nConfigLocation=%1\r\nDatabase=%2\r\n").arg(options.config, options.database);
  if (!options.loginUser.isEmpty()) text += QStringLiteral("LoginUser=%1\r\n").arg(options.loginUser);
  if (!options.loginPassword.isEmpty()) text += QStringLiteral("LoginPassword=%1\r\n").arg(options.loginPassword);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  const QByteArray bytes = text.toUtf8();
  return file.write(bytes) == bytes.size() && file.flush();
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

TQLXParams NameParam(const QString& name) {
  return {{"Name", TQLXFieldType::ftString, TQLXParamType::ptInput, 0, ToEngineText(name)}};
}

// The configuration folder, the database's name and the login from the data
// folder's ini unless given; empty when the configuration folder is there,
// else why not.
QString ReadIniDefaults(Options& options) {
  const QString dataFolder = QDir::cleanPath(QDir(options.dataFolder).absolutePath());
  const QString iniPath = dataFolder + QStringLiteral("/Tarnley Stock Database.ini");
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

// RESTORE DATABASE from the program's backup store: every table and the
// catalog, since the tables depend on each other.
int Restore(Options options) {
  if (const QString refusal = ReadIniDefaults(options); !refusal.isEmpty()) return Refuse(refusal);

  TQLXRuntime runtime;
  TQLXSession& session = OpenSession(options);
  const QString extension = tarnley::FromEngineText(DefaultEngine()->Settings().BackupExtension);
  const QString store = QString::fromLatin1(tarnley::kApplicationTitle) + QStringLiteral(" backups");
  TQLXQuery stores;
  stores.SetSQLText("SELECT Path FROM Stores WHERE Name = :Name");
  stores.SetDatabaseName("Configuration");
  TQLXParam& param = stores.ParamByName("Name");
  param.DataType = TQLXFieldType::ftString;
  param.Value = ToEngineText(store);
  stores.Open();
  if (stores.IsEmpty()) return Refuse(QStringLiteral("the configuration has no backup store \"%1\"").arg(store));
  const QString storeFolder = QDir::cleanPath(tarnley::FromEngineText(stores.FieldByName("Path").AsString()));
  stores.Close();

  // The backup by its name in the store: no folder, no extension.
  const QFileInfo given(options.restore);
  QString backup = given.fileName();
  if (backup.endsWith(extension, Qt::CaseInsensitive)) backup.chop(extension.size());
  if (options.restore.contains(QLatin1Char('/')) &&
      QDir::cleanPath(given.absolutePath()) != storeFolder)
    return Refuse(QStringLiteral("%1 is not in the backup store's folder %2").arg(options.restore, storeFolder));
  if (backup.isEmpty() || !QFileInfo(storeFolder + QLatin1Char('/') + backup + extension).isFile())
    return Refuse(QStringLiteral("the backup store's folder %1 holds no backup %2").arg(storeFolder, backup + extension));

  session.Execute(ToEngineText(QStringLiteral("RESTORE DATABASE %1 FROM %2 IN STORE %3 INCLUDE CATALOG")
                                   .arg(QuoteIdentifier(options.database), QuoteIdentifier(backup),
                                        QuoteIdentifier(store))));
  session.Close();
  std::printf("Restored database %s from %s\n", options.database.toLocal8Bit().constData(),
              (storeFolder + QLatin1Char('/') + backup + extension).toLocal8Bit().constData());
  return 0;
}

// The engine's codes for a lock that could not be had (a table's or
// database's, or a row's) and for a privilege the login user lacks.
constexpr std::int32_t kCannotLock = 300;
constexpr std::int32_t kCannotLockRow = 1005;
constexpr std::int32_t kNoPrivilege = 503;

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

// The folder the configuration lists for the database, and its catalog file,
// must be there before anything opens the database: the engine makes a
// missing folder and catalog anew, empty, where the user's were. Empty when
// both are there, else why not.
QString CheckDatabaseFiles(const Options& options, QString& folder) {
  TQLXQuery databases;
  databases.SetDatabaseName("Configuration");
  databases.SetSQLText("SELECT Path FROM Databases WHERE Name = :Name");
  TQLXParam& param = databases.ParamByName("Name");
  param.DataType = TQLXFieldType::ftString;
  param.Value = ToEngineText(options.database);
  databases.Open();
  if (databases.IsEmpty())
    return QStringLiteral("the configuration in %1 lists no database named %2").arg(options.config, options.database);
  const QString path = QDir::cleanPath(tarnley::FromEngineText(databases.FieldByName("Path").AsString()));
  databases.Close();
  if (path.isEmpty() || path == QStringLiteral("."))
    return QStringLiteral("the configuration in %1 lists the database %2 without a folder (only an administrator "
                          "of the configuration sees it)")
        .arg(options.config, options.database);
  const TQLXEngineSettings settings = DefaultEngine()->Settings();
  const QString missing = tarnley::MissingDatabaseFiles(
      path, tarnley::FromEngineText(settings.CatalogName + settings.CatalogExtension), options.database);
  if (!missing.isEmpty()) return missing + QStringLiteral("; nothing was repaired or created");
  folder = path;
  return QString();
}

// The tables the schema script creates: a database holding none of them is
// not the program's (or its catalog was made anew, empty), and there is
// nothing of the program's to repair in it.
bool HoldsAProgramTable(const std::vector<std::string>& tables) {
  static const QRegularExpression create(QStringLiteral("CREATE\\s+TABLE\\s+\"([^\"]+)\""),
                                         QRegularExpression::CaseInsensitiveOption);
  for (QRegularExpressionMatchIterator it = create.globalMatch(QString::fromUtf8(kStockSchema)); it.hasNext();) {
    const QString name = it.next().captured(1);
    for (const std::string& table : tables)
      if (tarnley::FromEngineText(table).compare(name, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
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

// The rows a repaired table had before the damage: the live rows its rows
// file's header counted, which the repair reports when it found another
// number of rows in the file (a file cut short, a write that did not
// complete), else the rows kept; the rows the repair moved out of the table
// into a side table count among them.
std::int64_t RowsBefore(const std::vector<std::string>& messages, std::int64_t kept) {
  constexpr std::string_view kHeaderCount = "(Invalid row count (";
  std::int64_t moved = 0;
  std::int64_t counted = 0;
  for (const std::string& line : messages) {
    if (line.rfind("The row ", 0) == 0 && line.find(" was kept in the ") != std::string::npos) ++moved;
    const std::size_t at = line.find(kHeaderCount);
    if (at == std::string::npos) continue;
    std::int64_t value = 0;
    const char* first = line.data() + at + kHeaderCount.size();
    const auto [end, error] = std::from_chars(first, line.data() + line.size(), value);
    if (error == std::errc() && end != first && *end == ')') counted = std::max(counted, value);
  }
  return std::max(kept + moved, counted);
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
int Repair(Options options) {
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
  if (session.DatabaseInUse(ToEngineText(options.database))) return Fail(InUseRefusal(options.database));

  TQLXDatabase database(&session);
  database.SetDatabaseName("Repair");
  database.SetDatabase(ToEngineText(options.database));
  database.Open();
  std::vector<std::string> pending;
  {
    TQLXQuery names;
    names.SetDatabaseName("Repair");
    names.SetSQLText("SELECT Name FROM Information.Tables ORDER BY Name");
    names.Open();
    for (names.First(); !names.Eof(); names.Next()) pending.push_back(names.FieldByName("Name").AsString());
  }
  if (!HoldsAProgramTable(pending))
    return Fail(QStringLiteral("the database %1 in %2 holds none of the stock program's tables (its catalog made "
                               "anew, empty, or another program's database); nothing was repaired")
                    .arg(options.database, folder));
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
    std::string report = repaired ? table + ": repaired (" + found + "), kept " + std::to_string(rows) + " of " +
                                        Counted(RowsBefore(messages, rows), "row", "rows") + "\n"
                                  : table + ": verified, " + Counted(rows, "row", "rows") + "\n";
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
  std::string stuck;
  try {
    while (!pending.empty()) {
      std::vector<std::string> left;
      std::string lastFailure;
      for (const std::string& table : pending) {
        try {
          bool repaired = false;
          say(check(table, repaired));
          ++verified;
          repairedCount += repaired ? 1 : 0;
        } catch (const RepairFailed& failure) {
          say(failure.report);
          failures.push_back("the repair of the table " + table + " failed: " + failure.error);
        } catch (const EQLXError& error) {
          left.push_back(table);
          lastFailure = error.what();
        }
      }
      if (left.size() == pending.size()) {
        QStringList names;
        for (const std::string& table : left) names << tarnley::FromEngineText(table);
        stuck = ToEngineText(QStringLiteral("could not verify or repair %1 %2: ")
                                 .arg(left.size() == 1 ? QStringLiteral("the table") : QStringLiteral("the tables"),
                                      names.join(QStringLiteral(", ")))) +
                lastFailure;
        break;
      }
      pending = std::move(left);
    }
  } catch (const Refused& refusal) {
    return Fail(refusal.message);
  }
  database.Close();
  session.Close();
  if (!failures.empty() || !stuck.empty()) {
    for (const std::string& failure : failures) Fail(tarnley::FromEngineText(failure));
    if (!stuck.empty()) Fail(tarnley::FromEngineText(stuck));
    return Fail(QStringLiteral("the database %1 still needs a repair: deal with what the error names (room on "
                               "the disk, a file in the way), then run the repair again")
                    .arg(options.database));
  }
  std::printf("Verified %s of database %s, repaired %d\n", Counted(verified, "table", "tables").c_str(),
              options.database.toLocal8Bit().constData(), repairedCount);
  return 0;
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

int Setup(Options options) {
  const QString dataFolder = QDir::cleanPath(QDir(options.dataFolder).absolutePath());
  options.config = Resolve(dataFolder, options.config);
  options.databasePath = Resolve(dataFolder, options.databasePath);
  options.backupFolder = Resolve(dataFolder, options.backupFolder);
  for (const QString& folder : {dataFolder, options.config, options.databasePath, options.backupFolder})
    if (!QDir().mkpath(folder)) return Refuse(QStringLiteral("cannot create the folder %1").arg(folder));

  TQLXRuntime runtime;
  TQLXSession& session = OpenSession(options);

  TQLXParams name = NameParam(options.database);
  if (session.Execute("SELECT Name FROM Databases WHERE Name = ?", &name) > 0)
    return Refuse(QStringLiteral("the configuration in %1 already lists a database named %2")
                      .arg(options.config, options.database));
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
  session.Close();

  const QString iniPath = dataFolder + QStringLiteral("/Tarnley Stock Database.ini");
  if (!WriteIni(iniPath, options)) return Refuse(QStringLiteral("cannot write %1").arg(iniPath));
  if (!WriteReportTemplates(dataFolder)) return 1;
  std::printf("Created database %s in %s (configuration %s, %d demo items); start-up ini %s\n",
              options.database.toLocal8Bit().constData(), options.databasePath.toLocal8Bit().constData(),
              options.config.toLocal8Bit().constData(), options.demoItems, iniPath.toLocal8Bit().constData());
  return 0;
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
    return 1;
  }
}
