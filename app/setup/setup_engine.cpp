/*
 * Opens the engine's session for the set-up helper and answers questions about what the
 * configuration, the backup store and a database's folder hold. The queries run against the
 * "Configuration" database or an alias the caller has open, so OpenSession has to come first;
 * LostConfigurationRefusal looks only at files and the ini, and has to be asked before it. Several
 * answers are finished texts for the user that contain the exact command to run next, built from
 * the same options.
 */
#include "setup_engine.h"

#include <stock_schema_text.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

#include "kit/sqltext.h"
#include "stock/databasefiles.h"
#include "stock/inifile.h"
#include "stock/stockversion.h"

namespace tarnley::setup {

using namespace quillbase;

// The settings are read, changed in one place and set back, so the others keep their values; this
// comes before Open, which works on the folder they name. An empty login user or password falls
// back to a default. The session returned is the engine's default one, not the caller's to delete.
TQLXSession& OpenSession(const Options& options) {
  TQLXEngineSettings settings = DefaultEngine()->Settings();
  settings.ConfigPath = ToEngineText(options.config);
  DefaultEngine()->SetSettings(settings);
  TQLXSession& session = *DefaultSession();
  session.SetLoginUser(options.loginUser.isEmpty() ? "Administrator" : ToEngineText(options.loginUser));
  session.SetLoginPassword(options.loginPassword.isEmpty() ? kNewConfigurationPassword
                                                           : ToEngineText(options.loginPassword));
  session.Open();
  return session;
}

// Takes the file's name and extension from freshly made settings, so it needs no session and does
// not touch the engine.
QString ConfigurationFile(const Options& options) {
  const TQLXEngineSettings defaults;
  return options.config + QLatin1Char('/') + FromEngineText(defaults.ConfigName + defaults.ConfigExtension);
}

QString LostConfigurationRefusal(const Options& options, const QString& done) {
  const QString dataFolder = DataFolderOf(options);
  const QString iniPath = IniPath(dataFolder);
  const QString folder = Resolve(dataFolder, options.databasePath);
  // Any one of these means there is nothing to refuse: the configuration file is there, the ini
  // names no configuration, or the database's folder has no catalog.
  if (QFileInfo::exists(ConfigurationFile(options)) ||
      ReadIniString(iniPath, QStringLiteral("DB"), QStringLiteral("ConfigLocation")).isEmpty() ||
      !QFileInfo::exists(CatalogFileIn(folder)))
    return QString();
  return QStringLiteral("there is no configuration file %1 (its folder was deleted or emptied), so nothing lists the "
                        "database %2 in %3; nothing was %4. The set-up run again makes a new configuration that "
                        "lists it, keeping every file of it:\n  %5")
      .arg(ConfigurationFile(options), options.database, folder, done,
           SetupCommandFromIni(dataFolder, folder, iniPath, IniLogin::Left));
}

// Sets folder only when the database is listed; otherwise the caller's value stays. The path is
// cleaned, so it can be compared with other cleaned paths.
bool ListedDatabase(const QString& database, QString& folder) {
  TQLXQuery databases;
  databases.SetDatabaseName("Configuration");
  databases.SetSQLText("SELECT Path FROM Databases WHERE Name = :Name");
  TQLXParam& param = databases.ParamByName("Name");
  param.DataType = TQLXFieldType::ftString;
  param.Value = ToEngineText(database);
  databases.Open();
  if (databases.IsEmpty()) return false;
  folder = QDir::cleanPath(FromEngineText(databases.FieldByName("Path").AsString()));
  return true;
}

// Reads the names out of the schema script itself, so a table added there is known here too. The
// script must write the name in double quotes straight after CREATE TABLE: from CREATE TABLE
// "Stock" this takes Stock.
QStringList ProgramTables() {
  static const QRegularExpression create(QStringLiteral("CREATE\\s+TABLE\\s+\"([^\"]+)\""),
                                         QRegularExpression::CaseInsensitiveOption);
  QStringList tables;
  for (QRegularExpressionMatchIterator it = create.globalMatch(QString::fromUtf8(kStockSchema)); it.hasNext();)
    tables << it.next().captured(1);
  return tables;
}

std::vector<std::string> ListedTables(const char* alias) {
  std::vector<std::string> tables;
  TQLXQuery names;
  names.SetDatabaseName(alias);
  names.SetSQLText("SELECT Name FROM Information.Tables ORDER BY Name");
  names.Open();
  for (names.First(); !names.Eof(); names.Next()) tables.push_back(names.FieldByName("Name").AsString());
  return tables;
}

// Compares names without regard to case, so a listed "stock" counts as "Stock". The result keeps
// the script's order, and an empty list gives back every program table.
QStringList MissingProgramTables(const std::vector<std::string>& tables) {
  QStringList missing;
  for (const QString& name : ProgramTables())
    if (std::none_of(tables.begin(), tables.end(), [&](const std::string& table) {
          return FromEngineText(table).compare(name, Qt::CaseInsensitive) == 0;
        }))
      missing << name;
  return missing;
}

QString BackupStoreName() { return QString::fromLatin1(kApplicationTitle) + QStringLiteral(" backups"); }

// Finds the store by the name BackupStoreName gives, the same one FindNewest searches and shows to
// the user.
QString BackupStoreFolder() {
  TQLXQuery stores;
  stores.SetSQLText("SELECT Path FROM Stores WHERE Name = :Name");
  stores.SetDatabaseName("Configuration");
  TQLXParam& param = stores.ParamByName("Name");
  param.DataType = TQLXFieldType::ftString;
  param.Value = ToEngineText(BackupStoreName());
  stores.Open();
  if (stores.IsEmpty()) return QString();
  return QDir::cleanPath(FromEngineText(stores.FieldByName("Path").AsString()));
}

namespace {

// The newest backup of the database in the program's backup store, or why
// there is none ("There is no backup <purpose>: ...").
struct NewestOrWhyNot {
  // Just one of the two is filled: with absent empty, newest is a backup that was found. Command
  // makes sense only then, as it puts that backup's file name into the restore command.
  NewestBackup newest;
  QString absent;
  QString Command(const Options& options) const {
    return RestoreCommand(options, newest.file.fileName());
  }
};

// Tries the reasons in order: no store, a folder that could not be listed, no backup found. The
// purpose is worked into each text, as in "There is no backup to restore it from: ...".
NewestOrWhyNot FindNewest(const Options& options, const QString& purpose) {
  const QString folder = BackupStoreFolder();
  if (folder.isEmpty())
    return {{}, QStringLiteral("There is no backup %1: the configuration has no backup store \"%2\" (the program "
                               "makes it at its first start)")
                    .arg(purpose, BackupStoreName())};
  const QString extension = FromEngineText(DefaultEngine()->Settings().BackupExtension);
  const NewestBackup newest = FindNewestBackup(*DefaultSession(), BackupStoreName(), folder, options.database, extension);
  // Tested before Found, so that a failed listing is reported as such and not as a database
  // without backups.
  if (!newest.failure.isEmpty())
    return {{}, QStringLiteral("No backup %1 can be named: the backups in the backup store's folder %2 could not be "
                               "listed (%3)")
                    .arg(purpose, folder, newest.failure)};
  // This text ends without a full stop unless ThatReads has something to add, in which case the
  // sentence is closed and UnreadableNote follows.
  if (!newest.Found())
    return {{}, QStringLiteral("There is no backup of the database %1 %2 in the backup store's folder %3")
                        .arg(options.database, purpose, folder) +
                    (newest.ThatReads().isEmpty() ? QString()
                                                  : newest.ThatReads() + QLatin1Char('.') + newest.UnreadableNote())};
  return {newest, QString()};
}

}  // namespace

QString RestoreWayBack(const Options& options) {
  const NewestOrWhyNot found = FindNewest(options, QStringLiteral("to restore it from"));
  if (!found.absent.isEmpty()) return found.absent;
  // The four values go in by number in a single call, so %4 may stand before %1 and a percent sign
  // in a file name or command is left alone.
  return found.newest.UnreadableFirst() +
         QStringLiteral("The way back is its newest backup%4, %1 (written %2): close every copy of the stock program, "
                        "then restore it with\n  %3\nwhich puts back every table as the backup holds it")
             .arg(found.newest.file.fileName(), found.newest.Written(), found.Command(options), found.newest.ThatReads());
}

// The newest backup holds what the repair lost as it was when the backup
// was written, and its restore brings it back at the price of everything
// saved since, in every table. The user weighs that.
QString LostWayBack(const Options& options) {
  const NewestOrWhyNot found = FindNewest(options, QStringLiteral("to bring them back from"));
  // Some of the reasons end with a full stop and some do not; this makes sure there is exactly
  // one.
  if (!found.absent.isEmpty()) return found.absent.endsWith(QLatin1Char('.')) ? found.absent : found.absent + QLatin1Char('.');
  return found.newest.UnreadableFirst() +
         QStringLiteral("The newest backup%4, %1 (written %2), holds every table as it was then, what the repair lost "
                        "among it (what was saved after it is in no backup). To bring that back, close every copy of "
                        "the stock program, then restore it with\n  %3\nwhich puts back every table as the backup "
                        "holds it: it also undoes everything saved since %2, in every table.")
             .arg(found.newest.file.fileName(), found.newest.Written(), found.Command(options), found.newest.ThatReads());
}

// Only the mark's path is cleaned, so options.config has to be in clean form already: a mark with
// "data/config/" matches the option "data/config". The database name must match in case too.
bool IsSetupOf(const UnfinishedSetup& mark, const Options& options) {
  return mark.database == options.database && QDir::cleanPath(mark.config) == options.config;
}

// The mark is read first, as IsSetupOf needs its contents. A damaged mark counts as ours without a
// comparison, a whole one only when database and configuration both match.
MarkIn ReadMark(const QString& folder, const Options& options) {
  MarkIn in;
  in.found = ReadUnfinishedSetup(folder, in.mark);
  in.ours = in.found == MarkFound::Damaged || (in.found == MarkFound::Whole && IsSetupOf(in.mark, options));
  return in;
}

Finish FinishIn(const QString& folder, const Options& options) {
  return FinishOf(folder, DataFolderOf(options), IniPath(DataFolderOf(options)));
}

// Puts together the command, the caller's line break, the addition if there is one, and the
// effect.
QString FinishingAdvice(const QString& folder, const Options& options, const QString& lineBreak) {
  const Finish finish = FinishIn(folder, options);
  QString effect = FinishingEffect(finish.finishing);
  // The effect stands as a sentence of its own, so it gets a capital. Its text must not be empty,
  // because the first character is written to.
  effect[0] = effect[0].toUpper();
  return finish.command + lineBreak + (finish.addition.isEmpty() ? QString() : finish.addition + QLatin1Char(' ')) +
         effect;
}

}  // namespace tarnley::setup
