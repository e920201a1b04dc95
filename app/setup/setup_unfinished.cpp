/*
 * Writes, reads and judges the mark an unfinished set-up leaves in the database's folder, and
 * works out from it how that set-up can be finished. WriteUnfinishedSetup and ReadUnfinishedSetup
 * are the two ends of one text format and share its keys, escaping and sum, so a change to one
 * needs its match in the other. FinishOf reads the mark, looks for the catalog file, weighs the
 * start-up ini if need be, and then builds the command and the words to add. No answer is kept
 * between calls: files changed in between change the result.
 */
#include "setup_unfinished.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCryptographicHash>

#include "setup_files.h"

#include "kit/shellcommand.h"
#include "kit/sqltext.h"
#include "quillbase.h"
#include "stock/inifile.h"

namespace tarnley {

namespace {

// The keys hold their '=', so what Take leaves is the bare value. The two flags hold their "=1" as
// well and are compared as whole lines: "DatabaseMade=0" counts as not set.
constexpr char kDatabaseKey[] = "Database=";
constexpr char kConfigKey[] = "ConfigLocation=";
constexpr char kDataFolderKey[] = "DataFolder=";
constexpr char kOptionKey[] = "Option=";
constexpr char kPasswordKey[] = "LoginPasswordGiven=1";
constexpr char kMadeKey[] = "DatabaseMade=1";
constexpr char kFormatLine[] = "Format=2";
constexpr char kSumKey[] = "Sum=";

// The sum a mark ends with: of every byte before its line.
QByteArray SumOf(const QByteArray& bytes) {
  // toHex writes lower-case digits and SumHolds compares byte for byte, so the same sum in upper
  // case does not match.
  return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(16);
}

// Whether bytes (a mark of the format that has a sum) end with the line of
// their sum.
bool SumHolds(const QByteArray& bytes) {
  // The last sum line is the one taken, and all that follows its key is compared: a line added
  // after it makes the sum fail. The newline before "Sum=" belongs to the summed bytes, hence line
  // + 1 below.
  const qsizetype line = bytes.lastIndexOf("\n" + QByteArray(kSumKey), bytes.size() - 2);
  if (line < 0 || !bytes.endsWith('\n')) return false;
  const QByteArray sum = bytes.mid(line + 1 + qsizetype(sizeof(kSumKey)) - 1);
  return sum.chopped(1) == SumOf(bytes.left(line + 1));
}

// The options a set-up's command may record.
bool RecordedOption(const QString& name) {
  // ReadUnfinishedSetup drops an option whose name is not here, though WriteUnfinishedSetup writes
  // any name: an option newly recorded must be added to this list too.
  static const QStringList recorded = {
      QStringLiteral("--config"),      QStringLiteral("--database"),      QStringLiteral("--database-path"),
      QStringLiteral("--backup-folder"), QStringLiteral("--company"),     QStringLiteral("--demo"),
      QStringLiteral("--costs-per-item"), QStringLiteral("--login-user")};
  return recorded.contains(name);
}

// Whether line holds key; value is what follows it.
bool Take(const QString& line, const char* key, QString& value) {
  const QLatin1String name(key);
  if (!line.startsWith(name)) return false;
  value = line.mid(name.size());
  return true;
}

// Backslashes are doubled first; done last, that step would also double the ones written for CR
// and LF. A folder C:\new becomes C:\\new, which Unescaped does not mistake for a line break.
QString Escaped(const QString& value) {
  QString text = value;
  return text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
      .replace(QLatin1Char('\r'), QStringLiteral("\\r"))
      .replace(QLatin1Char('\n'), QStringLiteral("\\n"));
}

QString Unescaped(const QString& text) {
  QString value;
  for (qsizetype i = 0; i < text.size(); ++i) {
    // A lone backslash at the very end has nothing to escape and is kept as it is.
    if (text[i] != QLatin1Char('\\') || i + 1 == text.size()) {
      value += text[i];
      continue;
    }
    const QChar next = text[++i];
    // After a backslash only n and r have a meaning of their own; any other character, a second
    // backslash included, stands for itself.
    value += next == QLatin1Char('n') ? QChar(u'\n') : next == QLatin1Char('r') ? QChar(u'\r') : next;
  }
  return value;
}

// The words of a finishing command's missing password, given by a way that
// other accounts cannot read in ps.
QString AddPassword(const QString& which) {
  return QStringLiteral("Add --login-password-stdin to that command and type %1 when it asks (it is not shown "
                        "here), or give it in the environment variable TARNLEY_LOGIN_PASSWORD.")
      .arg(which);
}

}  // namespace

QString SetupCommandFromIni(const QString& dataFolder, const QString& databaseFolder, const QString& iniPath,
                            IniLogin login) {
  const auto ini = [&iniPath](const char* key) {
    return ReadIniString(Reached(iniPath), QStringLiteral("DB"), QString::fromLatin1(key));
  };
  ShellCommand command = SetupHelperOn(dataFolder);
  const QString base = QDir::cleanPath(dataFolder);
  // A relative folder is taken from the data folder, and one that comes out as the default is left
  // out. With the data folder /srv/stock, "config" gives /srv/stock/config and adds nothing, while
  // "../cfg" gives /srv/cfg and is added.
  const auto folderOption = [&](const char* name, const QString& folder, const char* fallback) {
    if (folder.isEmpty()) return;
    const QString clean = QDir::cleanPath(QDir(base).absoluteFilePath(folder));
    if (clean != base + QLatin1Char('/') + QLatin1String(fallback))
      command.Add(QLatin1String(name)).Add(clean, ShellQuote::Always);
  };
  folderOption("--config", ini("ConfigLocation"), "config");
  if (const QString database = ini("Database"); !database.isEmpty() && database != QStringLiteral("TarnleyStock"))
    command.Add(QStringLiteral("--database")).Add(database);
  folderOption("--database-path", databaseFolder, "database");
  if (const QString user = ini("LoginUser"); login == IniLogin::Named && !user.isEmpty())
    command.Add(QStringLiteral("--login-user")).Add(user);
  return command.Text();
}

QString UnfinishedSetupPath(const QString& databaseFolder) {
  return databaseFolder + QLatin1Char('/') + QLatin1String(kUnfinishedSetupFile);
}

MarkFound ReadUnfinishedSetup(const QString& databaseFolder, UnfinishedSetup& mark) {
  QFile file(Reached(UnfinishedSetupPath(databaseFolder)));
  // A file that is there but cannot be opened counts as damaged, not as absent, so that an
  // unfinished set-up does not pass for none.
  if (!file.open(QIODevice::ReadOnly)) return file.exists() ? MarkFound::Damaged : MarkFound::None;
  mark = UnfinishedSetup();
  // A mark is a few hundred bytes: more is not one.
  const QByteArray bytes = file.read(64 * 1024);
  // Set by the Format line: only then is a sum demanded below.
  bool format = false;
  for (const QByteArray& raw : bytes.split('\n')) {
    const QString line = QString::fromUtf8(raw);
    const QString text = line.trimmed();
    QString value;
    if (text == QLatin1String(kFormatLine)) format = true;
    if (Take(text, kDatabaseKey, value)) mark.database = value;
    if (Take(text, kConfigKey, value)) mark.config = value;
    // The command's values keep their blanks, as they were given.
    if (Take(line, kDataFolderKey, value)) mark.dataFolder = Unescaped(value);
    // An option the set-up does not record (a mark made by hand) is left
    // out: the command names no other, and never a password.
    if (Take(line, kOptionKey, value)) {
      // Only the first blank parts name from value: "--backup-folder /mnt/my backups" keeps the
      // blank in its folder. Name and value go in together, so options holds whole pairs.
      const qsizetype space = value.indexOf(QLatin1Char(' '));
      if (space > 0 && RecordedOption(value.left(space)))
        mark.options << value.left(space) << Unescaped(value.mid(space + 1));
    }
    if (text == QLatin1String(kPasswordKey)) mark.loginPasswordGiven = true;
    if (text == QLatin1String(kMadeKey)) mark.databaseMade = true;
  }
  const bool whole = (!format || SumHolds(bytes)) && !mark.database.isEmpty() && !mark.config.isEmpty();
  // Values read before the damage was known are cleared, so a caller never acts on half a mark.
  if (!whole) mark = UnfinishedSetup();
  return whole ? MarkFound::Whole : MarkFound::Damaged;
}

bool WriteUnfinishedSetup(const QString& databaseFolder, const UnfinishedSetup& mark, QString& error, int* cause) {
  // This form of arg puts in all its values in one pass, so a "%2" within a database's name stays
  // as it is.
  QString text =
      QStringLiteral("The setup helper (tarnley-setup) is making the database %1 in this folder. This file stays\n"
                     "until it has finished: run the same command again to finish it.\n%5\n%2%1\n%3%4\n")
          .arg(mark.database, QLatin1String(kDatabaseKey), QLatin1String(kConfigKey), mark.config,
               QLatin1String(kFormatLine));
  text += QLatin1String(kDataFolderKey) + Escaped(mark.dataFolder) + QLatin1Char('\n');
  // Options are walked in pairs; a last name without a value is not written.
  for (qsizetype i = 0; i + 1 < mark.options.size(); i += 2)
    text += QLatin1String(kOptionKey) + mark.options[i] + QLatin1Char(' ') + Escaped(mark.options[i + 1]) +
            QLatin1Char('\n');
  if (mark.loginPasswordGiven) text += QLatin1String(kPasswordKey) + QLatin1Char('\n');
  if (mark.databaseMade) text += QLatin1String(kMadeKey) + QLatin1Char('\n');
  QByteArray bytes = text.toUtf8();
  // The sum covers the encoded bytes and must stay the last line: a new key has to be added to the
  // text above it.
  bytes += kSumKey + SumOf(bytes) + '\n';
  return WriteWhole(UnfinishedSetupPath(databaseFolder), bytes, false, error, cause);
}

bool DatabaseMadeWhole(const UnfinishedSetup& mark, const QString& databaseFolder, const QString& iniPath) {
  if (mark.databaseMade) return true;
  const QFileInfo ini(Reached(iniPath));
  const QFileInfo written(Reached(UnfinishedSetupPath(databaseFolder)));
  // An ini older than the mark may come from an earlier set-up and proves nothing about this one.
  // Equal times count as newer.
  if (!ini.isFile() || !written.isFile() || ini.lastModified() < written.lastModified()) return false;
  const QString database = ReadIniString(ini.filePath(), QStringLiteral("DB"), QStringLiteral("Database"));
  const QString config = ReadIniString(ini.filePath(), QStringLiteral("DB"), QStringLiteral("ConfigLocation"));
  // Folders are compared cleaned, so /srv/cfg/ and /srv/cfg are the same; the database's name must
  // match exactly, case included.
  return !database.isEmpty() && database == mark.database && QDir::cleanPath(config) == QDir::cleanPath(mark.config);
}

// The texts are clauses without a capital or full stop, to be set into a caller's sentence.
QString FinishingEffect(Finishing finishing) {
  switch (finishing) {
    case Finishing::Keep:
      return QStringLiteral("the database itself was made whole, and the set-up keeps it, with whatever was saved in "
                            "it, and does only its last steps");
    case Finishing::KeepIfWhole:
      return QStringLiteral("the mark cannot be read, so the set-up looks at the database itself: it keeps it, with "
                            "whatever was saved in it, when it holds every table of the stock program, and makes it "
                            "anew when it does not, and says which it did");
    case Finishing::Anew:
      break;
  }
  return QStringLiteral("it makes the database anew");
}

QString FinishingCommand(const UnfinishedSetup& mark, const QString& dataFolder) {
  // The mark's own data folder comes before the caller's, since the set-up may have been run on
  // another one.
  ShellCommand command = SetupHelperOn(mark.dataFolder.isEmpty() ? dataFolder : mark.dataFolder);
  for (qsizetype i = 0; i + 1 < mark.options.size(); i += 2) command.Add(mark.options[i]).Add(mark.options[i + 1]);
  return command.Text();
}

QString FinishingAddition(const UnfinishedSetup& mark) {
  // A mark older than the command's record names no options.
  if (mark.dataFolder.isEmpty())
    return QStringLiteral("Add the options the set-up was run with (such as --demo) to that command: its mark is "
                          "older than their record.");
  if (mark.loginPasswordGiven) return AddPassword(QStringLiteral("the password the set-up was run with"));
  return QString();
}

QString CatalogFileIn(const QString& folder) {
  // The catalog's name comes from newly made settings, not from those of a running engine.
  const quillbase::TQLXEngineSettings defaults;
  return folder + QLatin1Char('/') + FromEngineText(defaults.CatalogName + defaults.CatalogExtension);
}

Finish FinishOf(const QString& folder, const QString& dataFolder, const QString& iniPath) {
  Finish finish;
  finish.found = ReadUnfinishedSetup(folder, finish.mark);
  if (finish.found == MarkFound::None) return finish;
  // Asked before the mark is judged: without a catalog even a mark that says DatabaseMade=1 leads
  // to Anew.
  if (!QFileInfo::exists(Reached(CatalogFileIn(folder))))
    finish.finishing = Finishing::Anew;
  else if (finish.found == MarkFound::Damaged)
    finish.finishing = Finishing::KeepIfWhole;
  else
    finish.finishing = DatabaseMadeWhole(finish.mark, folder, iniPath) ? Finishing::Keep : Finishing::Anew;
  if (finish.found == MarkFound::Whole) {
    finish.command = FinishingCommand(finish.mark, dataFolder);
    finish.addition = FinishingAddition(finish.mark);
  } else {
    // A damaged mark was cleared on reading and has no command to give, so the ini has to supply
    // it.
    finish.command = SetupCommandFromIni(dataFolder, folder, iniPath, IniLogin::Named);
    // Only whether the ini holds a password matters here; its value goes into no text.
    if (!ReadIniString(Reached(iniPath), QStringLiteral("DB"), QStringLiteral("LoginPassword")).isEmpty())
      finish.addition = AddPassword(QStringLiteral("the LoginPassword of the start-up ini %1").arg(iniPath));
  }
  return finish;
}

bool SetupRunning(MarkFound found, const UnfinishedSetup& mark, const QString& dataFolder, bool heldByAsker) {
  // An asker that holds the lock itself would otherwise take its own run for another's.
  if (!heldByAsker && HelperRunningOn(dataFolder)) return true;
  // The mark's folder is asked about only when it differs from dataFolder, whose lock was dealt
  // with above.
  return found == MarkFound::Whole && QDir::cleanPath(mark.dataFolder) != QDir::cleanPath(dataFolder) &&
         HelperRunningOn(mark.dataFolder);
}

bool SetupBegunUnrecorded(const QString& dataFolder, const QString& iniPath) {
  const QString database = dataFolder + QStringLiteral("/database");
  // Either folder alone is enough. A mark in the database folder rules this case out, because
  // FinishOf then has an answer.
  return !QFileInfo::exists(iniPath) &&
         (QFileInfo(dataFolder + QStringLiteral("/config")).isDir() || QFileInfo(database).isDir()) &&
         EngineFilesIn(database).isEmpty() && !QFileInfo::exists(UnfinishedSetupPath(database));
}

QString UnrecordedSetupAdvice(const QString& dataFolder, const QString& lineBreak) {
  return QStringLiteral("A set-up of this data folder was cut short before it recorded how it was run: its folders "
                        "are there, its database is not. Run the setup helper again as it was run then: this command "
                        "with the options it was run with added (such as --demo), since without them it makes an "
                        "empty database:") +
         lineBreak + SetupHelperOn(dataFolder).Text();
}

QStringList EngineFilesIn(const QString& databaseFolder) {
  QStringList files;
  // Hidden and system files are asked for by name, as entryList leaves them out otherwise.
  for (const QString& name : QDir(Reached(databaseFolder)).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    // The extension is counted from the first dot: "Parts.qlx1.old" is taken, "Parts.old.qlx1" and
    // ".qlx1" are not. The mark's own extension, "Unfinished", does not match, so RemoveSetupFiles
    // leaves it there.
    if (dot > 0 && name.mid(dot + 1).startsWith(QStringLiteral("QLX"), Qt::CaseInsensitive)) files << name;
  }
  return files;
}

bool RemoveSetupFiles(const QString& databaseFolder, QString& error) {
  const QDir folder(databaseFolder);
  for (const QString& name : EngineFilesIn(databaseFolder)) {
    // The first failure ends the work and files already deleted stay deleted; a later call lists
    // the folder again and goes on with what is left.
    if (!QFile::remove(Reached(folder.filePath(name)))) {
      error = folder.filePath(name);
      return false;
    }
  }
  return true;
}

}  // namespace tarnley
