#include "setup_repair.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kit/sqltext.h"
#include "setup_engine.h"
#include "setup_findings.h"
#include "stock/databasefiles.h"

namespace tarnley::setup {

using namespace quillbase;

namespace {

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
                      .arg(FromEngineText(user), database)};
}

// "1 row", "12 rows".
std::string Counted(std::int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Why the repair leaves alone what a set-up left in folder, beside its mark:
// the set-up is running yet, or it was cut short and the command that
// finishes it is named with what it does.
QString CutShortRefusal(const Options& options, const QString& folder) {
  UnfinishedSetup mark;
  const MarkFound found = ReadUnfinishedSetup(folder, mark);
  if (SetupRunning(found, mark, DataFolderOf(options), true))
    return QStringLiteral("the set-up of the database %1 is running yet, from the data folder %2; nothing was "
                          "repaired. Wait until it has finished")
        .arg(mark.database, mark.dataFolder);
  const QString markName = QString::fromLatin1(kUnfinishedSetupFile);
  if (found == MarkFound::Damaged)
    return QStringLiteral("a set-up of the database %1 was cut short and never finished (its folder %2 still holds "
                          "the set-up's mark %3, which cannot be read); nothing was repaired. Finish the set-up "
                          "with:\n  %4")
        .arg(options.database, folder, markName, FinishingAdvice(folder, options, QStringLiteral("\n")));
  return QStringLiteral("the set-up of the database %1 was cut short and never finished (its folder %2 still holds "
                        "the set-up's mark %3); nothing was repaired. Run the set-up again as it was run:\n  %4")
      .arg(options.database, folder, markName, FinishingAdvice(folder, options, QStringLiteral("\n")));
}

// Whether folder holds a mark the repair must leave to the set-up: any one
// in the database's folder, or, where the configuration lists no database,
// this database's in the folder its set-up makes.
bool SetupMarkIn(const QString& folder, const Options& options, bool listed) {
  const MarkIn in = ReadMark(folder, options);
  return listed ? in.found != MarkFound::None : in.ours;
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
    const QString dataFolder = DataFolderOf(options);
    const QString made = Resolve(dataFolder, options.databasePath);
    return QStringLiteral("the configuration in %1 lists no database named %2").arg(options.config, options.database) +
           (SetupMarkIn(made, options, false) ? QStringLiteral(": ") + CutShortRefusal(options, made)
            : SetupBegunUnrecorded(dataFolder, IniPath(dataFolder))
                ? QStringLiteral(". ") + UnrecordedSetupAdvice(dataFolder, QStringLiteral("\n  "))
                : QString());
  }
  if (path.isEmpty() || path == QStringLiteral("."))
    return QStringLiteral("the configuration in %1 lists the database %2 without a folder (only an administrator "
                          "of the configuration sees it)")
        .arg(options.config, options.database);
  if (SetupMarkIn(path, options, true)) return CutShortRefusal(options, path);
  const QString missing = MissingDatabaseFiles(path, QFileInfo(CatalogFileIn(path)).fileName(), options.database);
  if (!missing.isEmpty()) return missing + QStringLiteral("; nothing was repaired or created");
  folder = path;
  return QString();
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

// Each line as soon as it is known: a repair cut short still tells what it
// did.
void Say(const std::string& report) {
  std::fputs(FromEngineText(report).toLocal8Bit().constData(), stdout);
  std::fflush(stdout);
}

std::string Indented(const std::vector<std::string>& messages) {
  std::string lines;
  for (const std::string& line : messages) lines += "  " + line + "\n";
  return lines;
}

// The verification and repair of one database's tables, in rounds: a table
// that cannot be verified or repaired while another one it is linked to
// refuses to open waits for the next round.
class TableRepairs {
 public:
  TableRepairs(const Options& options, const QString& folder, std::vector<std::string> tables)
      : options_(options), folder_(folder), pending_(std::move(tables)), settings_(DefaultEngine()->Settings()) {
    // A table whose index file is missing gets it built again from its rows
    // when it opens: the report says so, as no statement's message does.
    for (const std::string& table : pending_)
      if (QFileInfo(Reached(TableFile(table, settings_.TableExtension))).isFile() &&
          !QFileInfo::exists(Reached(TableFile(table, settings_.TableIndexExtension))))
        lostIndexes_.push_back(table);
  }

  // Every round until each table is done or none gets further; throws
  // Refused.
  void RunRounds(const std::string& user);
  // Reports the tables no round could open.
  void ReportUnopened();
  // Closes the database and session, and ends the run's output: the exit
  // code.
  int Conclude(TQLXDatabase& database, TQLXSession& session);

 private:
  QString TableFile(const std::string& table, const std::string& extension) const {
    return folder_ + QLatin1Char('/') + FromEngineText(table + extension);
  }
  std::string Check(const std::string& table, const std::string& user, bool& repaired);
  std::string RepairedReport(const std::string& table, std::int64_t rows, const std::string& found,
                             const std::vector<std::string>& messages);
  void SayLost(const QString& standing, const QString& wayBack) const;

  const Options& options_;
  const QString folder_;
  std::vector<std::string> pending_;
  const TQLXEngineSettings settings_;
  std::vector<std::string> lostIndexes_;
  // What the repairs could not keep, table by table ("137 rows of Stock").
  QStringList lost_;
  int verified_ = 0;
  int repaired_ = 0;
  std::vector<std::string> failures_;
  // Every error the run ends on, for what they have in common (a full disk).
  QStringList errors_;
  // The tables no round could open, each with the engine's error.
  std::vector<std::pair<std::string, EQLXError>> unopened_;
  QStringList damagedTables_;
  QStringList damagedFiles_;
  std::map<QString, QStringList> notReached_;
  std::string stuck_;
};

// The report of one table; throws the engine's error when it could be
// neither verified nor repaired yet, RepairFailed when its repair failed.
std::string TableRepairs::Check(const std::string& table, const std::string& user, bool& repaired) {
  const std::string name = ToEngineText(QuoteIdentifier(FromEngineText(table)));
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
    StopOnRefusal(error, options_.database, user);
    found = error.ErrorMsg();
  }
  repaired = !found.empty();
  if (repaired) {
    messages.clear();
    statement.SetSQLText("REPAIR TABLE " + name);
    try {
      statement.ExecSQL();
    } catch (const EQLXError& error) {
      StopOnRefusal(error, options_.database, user);
      // Refused before it started (a table it is linked to would not
      // open), it changed nothing: the next round tries again.
      if (!RepairStarted(messages, table)) throw;
      throw RepairFailed{table + ": repair failed (" + found + "): " + error.what() + "\n" + Indented(messages),
                         error.what()};
    }
  }
  TQLXQuery count;
  count.SetDatabaseName("Repair");
  count.SetSQLText("SELECT COUNT(*) AS N FROM " + name);
  count.Open();
  const std::int64_t rows = count.FieldByName("N").AsInteger();
  std::string report = repaired ? RepairedReport(table, rows, found, messages)
                                : table + ": verified, " + Counted(rows, "row", "rows") + "\n";
  const QString index = TableFile(table, settings_.TableIndexExtension);
  if (std::find(lostIndexes_.begin(), lostIndexes_.end(), table) != lostIndexes_.end() && QFileInfo(Reached(index)).isFile())
    report += ToEngineText(QStringLiteral("  The index file %1 was missing: it was built again from the rows\n").arg(index));
  if (repaired) report += Indented(messages);
  return report;
}

// The line of a repaired table: the rows it kept of those it had, the
// values emptied; what it lost is noted for the end of the run.
std::string TableRepairs::RepairedReport(const std::string& table, std::int64_t rows, const std::string& found,
                                         const std::vector<std::string>& messages) {
  const RowsBefore before = CountRowsBefore(messages, rows, found);
  std::string report = table + ": repaired (" + found + "), kept " + std::to_string(rows) + " of " +
                       Counted(before.count, "row", "rows");
  // The difference may be no saved row at all: the rows of the save the
  // crash cut off, which the header counted ahead of them.
  if (before.mayCountAnUnfinishedSave)
    report += " (" + std::to_string(before.count) +
              " is the count its file's header held, which includes the rows of a save that the crash cut off "
              "before it completed)";
  const LostValuesFound values = LostValues(messages);
  if (!values.text.empty()) report += "; " + values.text;
  QStringList parts;
  if (before.lost > 0) parts << QString::fromStdString(Counted(before.lost, "row", "rows"));
  if (values.count > 0) parts << QString::fromStdString(Counted(values.count, "value", "values"));
  if (!parts.isEmpty())
    lost_ << QStringLiteral("%1 of %2").arg(parts.join(QStringLiteral(" and ")), FromEngineText(table));
  return report + "\n";
}

void TableRepairs::RunRounds(const std::string& user) {
  while (!pending_.empty()) {
    std::vector<std::pair<std::string, EQLXError>> left;
    for (const std::string& table : pending_) {
      try {
        bool repaired = false;
        Say(Check(table, user, repaired));
        ++verified_;
        repaired_ += repaired ? 1 : 0;
      } catch (const RepairFailed& failure) {
        Say(failure.report);
        failures_.push_back("the repair of the table " + table + " failed: " + failure.error);
        errors_ << FromEngineText(failure.error);
      } catch (const EQLXError& error) {
        left.emplace_back(table, error);
      }
    }
    if (left.size() == pending_.size()) {
      unopened_ = std::move(left);
      return;
    }
    pending_.clear();
    for (const auto& [table, error] : left) pending_.push_back(table);
  }
}

// Of the tables no round could open: those whose own file cannot be read
// as the table's (no repair mends that), those that open such a table
// (their links reach it) and so were not reached, and the others.
void TableRepairs::ReportUnopened() {
  // A data folder deleted meanwhile leaves no table to open: that it went
  // away is said instead, once.
  if (HeldFolderGone().gone) return;
  const QStringList engineFiles =
      QDir(Reached(folder_)).entryList(QStringList{QLatin1Char('*') + FromEngineText(settings_.TableExtension),
                                          QLatin1Char('*') + FromEngineText(settings_.TableIndexExtension),
                                          QLatin1Char('*') + FromEngineText(settings_.TableBlobExtension)},
                              QDir::Files);
  QStringList allFiles;
  for (const QString& name : engineFiles) allFiles << folder_ + QLatin1Char('/') + name;
  QStringList others;
  std::string lastFailure;
  for (const auto& [engineTable, error] : unopened_) {
    const QString table = FromEngineText(engineTable);
    const QString message = FromEngineText(error.ErrorMsg());
    const QString named = TableNamedIn(message);
    if (!named.isEmpty() && named.compare(table, Qt::CaseInsensitive) != 0) {
      notReached_[named] << table;
    } else if (UnreadableFileError(message, table)) {
      QStringList files;
      for (const std::string& extension : {settings_.TableExtension, settings_.TableBlobExtension})
        if (QFileInfo::exists(Reached(TableFile(engineTable, extension)))) files << TableFile(engineTable, extension);
      const QString damage = DamagedFileOf(message, files, allFiles);
      damagedTables_ << table;
      damagedFiles_ << damage;
      Say(ToEngineText(QStringLiteral("%1: cannot be opened, so it can be neither verified nor repaired (%2): %3\n")
                           .arg(table, message, damage)));
    } else {
      others << table;
      lastFailure = error.what();
      errors_ << message;
    }
  }
  for (const auto& [blocker, tables] : notReached_)
    for (const QString& table : tables)
      Say(ToEngineText(QStringLiteral("%1: not reached: opening it opens the table %2, which could not be opened\n")
                           .arg(table, blocker)));
  if (!others.isEmpty())
    stuck_ = ToEngineText(QStringLiteral("could not verify or repair %1 %2: ")
                              .arg(others.size() == 1 ? QStringLiteral("the table") : QStringLiteral("the tables"),
                                   others.join(QStringLiteral(", ")))) +
             lastFailure;
}

// Where the way back is not already the restore, what the repairs lost
// (table by table: "137 rows and 24 values of Stock") and the restore that
// brings it back end the output.
void TableRepairs::SayLost(const QString& standing, const QString& wayBack) const {
  if (wayBack.isEmpty()) return;
  std::printf("The repair could not keep %s.%s %s\n", lost_.join(QStringLiteral(", ")).toLocal8Bit().constData(),
              standing.toLocal8Bit().constData(), wayBack.toLocal8Bit().constData());
}

int TableRepairs::Conclude(TQLXDatabase& database, TQLXSession& session) {
  // Both read the configuration: before the session closes.
  const QString wayBack = damagedTables_.isEmpty() ? QString() : RestoreWayBack(options_);
  const QString lostWayBack = damagedTables_.isEmpty() && !lost_.isEmpty() ? LostWayBack(options_) : QString();
  // An error on closing (the log's last events) is said with the others.
  try {
    database.Close();
    session.Close();
  } catch (const EQLXError& error) {
    failures_.push_back(error.what());
    errors_ << FromEngineText(error.ErrorMsg());
  }
  if (const int code = FailIfFolderGone(); code != 0) return code;
  if (failures_.empty() && stuck_.empty() && damagedTables_.isEmpty() && notReached_.empty()) {
    std::printf("Verified %s of database %s, repaired %d\n", Counted(verified_, "table", "tables").c_str(),
                options_.database.toLocal8Bit().constData(), repaired_);
    SayLost(QStringLiteral(" The database is usable as the repair left it."), lostWayBack);
    return 0;
  }
  // The run still asks for a repair, but what was lost stays lost: the next
  // run finds those tables sound and cannot say it again.
  SayLost(QString(), lostWayBack);
  for (const std::string& failure : failures_) Fail(FromEngineText(failure));
  if (!stuck_.empty()) Fail(FromEngineText(stuck_));
  for (qsizetype i = 0; i < damagedTables_.size(); ++i)
    Fail(QStringLiteral("the table %1 cannot be repaired: %2 (a repair builds an index file again from the rows, "
                        "never a table's rows or BLOB file)")
             .arg(damagedTables_[i], damagedFiles_[i]));
  for (const auto& [blocker, tables] : notReached_) {
    const bool one = tables.size() == 1;
    Fail(QStringLiteral("%1 %2 %3 not reached, because opening %4 opens the table %5, which could not be opened")
             .arg(one ? QStringLiteral("the table") : QStringLiteral("the tables"), tables.join(QStringLiteral(", ")),
                  one ? QStringLiteral("was") : QStringLiteral("were"), one ? QStringLiteral("it") : QStringLiteral("them"),
                  blocker));
  }
  if (!damagedTables_.isEmpty())
    return Fail(QStringLiteral("the database %1 cannot be repaired. %2").arg(options_.database, wayBack));
  for (const QString& error : errors_)
    if (const QString full = DiskFullNote(error, options_.config, folder_); !full.isEmpty())
      return Fail(QStringLiteral("the database %1 still needs a repair: %2; make room on it, then run the repair "
                                 "again")
                      .arg(options_.database, full));
  return Fail(QStringLiteral("the database %1 still needs a repair: deal with what the error names (room on "
                             "the disk, a file in the way), then run the repair again")
                  .arg(options_.database));
}

// Opens the database for the repair: 0 when open, else the exit code of
// what stopped it (another program holding it; a restore cut off whose
// intent cannot be read, which only a restore gets past).
int OpenForRepair(TQLXSession& session, TQLXDatabase& database, const Options& options) {
  try {
    if (session.DatabaseInUse(ToEngineText(options.database))) return Fail(InUseRefusal(options.database));
    database.Open();
  } catch (const EQLXError& error) {
    const QString refusal = FromEngineText(error.what());
    if (!InterruptedRestore(refusal) || !InterruptedRestoreBackup(refusal).isEmpty()) throw;
    std::fprintf(stderr, "tarnley-setup: %s\n", error.what());
    return Fail(QStringLiteral("a restore of the database %1 was cut off, and its intent file, which names the backup "
                               "it restored, cannot be read; nothing was repaired. %2")
                    .arg(options.database, RestoreWayBack(options)));
  }
  return 0;
}

// A database that lacks a table of the program is beyond any repair of the
// others: the program cannot run without it. Empty when it has them all.
QString MissingTablesRefusal(const std::vector<std::string>& tables, const Options& options, const QString& folder) {
  const QStringList missing = MissingProgramTables(tables);
  if (missing.isEmpty()) return QString();
  if (missing.size() == ProgramTables().size())
    return QStringLiteral("the database %1 in %2 holds none of the stock program's tables (its catalog made anew, "
                          "empty, or another program's database); nothing was repaired")
        .arg(options.database, folder);
  return QStringLiteral("the database %1 in %2 lacks the stock program's %3 %4; nothing was repaired, since a repair "
                        "cannot make a table again.\n%5")
      .arg(options.database, folder, missing.size() == 1 ? QStringLiteral("table") : QStringLiteral("tables"),
           missing.join(QStringLiteral(", ")), RestoreWayBack(options));
}

}  // namespace

// Prints per table, as it is done, what it found and the rows it kept of
// those it had, with the repair's own messages (a row it had to move aside
// among them). Another program with the database open stops it before any
// table is looked at, and a lock refused on the way stops it too: neither
// is damage. The login user's rights are never changed: VERIFY and REPAIR
// take the maintain privilege on the database, which an administrator holds,
// so the repair grants nothing and commits nothing to the catalog itself.
int Repair(Options& options) {
  const QString refusal = ReadIniDefaults(options);
  // A session makes a missing configuration file anew, listing nothing.
  if (const QString configFile = ConfigurationFile(options); !refusal.isEmpty() || !QFileInfo(configFile).isFile()) {
    // A set-up cut short, its configuration gone since: the set-up run
    // again lists its database again.
    if (const QString made = Resolve(DataFolderOf(options), options.databasePath); SetupMarkIn(made, options, false))
      return Fail(CutShortRefusal(options, made));
    if (const QString lost = LostConfigurationRefusal(options, QStringLiteral("repaired")); !lost.isEmpty())
      return Fail(lost);
    if (!refusal.isEmpty()) return Refuse(refusal);
    return Fail(QStringLiteral("there is no configuration file %1; nothing was repaired or created").arg(configFile));
  }
  HelperLock lock;
  if (const int code = LockDataFolder(lock, DataFolderOf(options), QStringLiteral("the repair")); code != 0) return code;
  // The ini and the configuration name the folders as the set-up was told:
  // maybe another name of the data folder than this run's.
  ReachAlsoBy(options.config);

  TQLXRuntime runtime;
  TQLXSession& session = OpenSession(options);
  QString folder;
  if (const QString refusal = CheckDatabaseFiles(options, folder); !refusal.isEmpty()) return Fail(refusal);
  ReachAlsoBy(folder);
  TQLXDatabase database(&session);
  database.SetDatabaseName("Repair");
  database.SetDatabase(ToEngineText(options.database));
  if (const int code = OpenForRepair(session, database, options); code != 0) return code;
  std::vector<std::string> tables = ListedTables("Repair");
  if (const QString refusal = MissingTablesRefusal(tables, options, folder); !refusal.isEmpty()) return Fail(refusal);
  PauseForTests("repair");
  TableRepairs repairs(options, folder, std::move(tables));
  try {
    repairs.RunRounds(session.LoginUser());
  } catch (const Refused& refusal) {
    return Fail(refusal.message);
  }
  repairs.ReportUnopened();
  return repairs.Conclude(database, session);
}

}  // namespace tarnley::setup
