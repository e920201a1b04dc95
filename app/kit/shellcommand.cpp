/*
 * Builds shell command lines as one growing string, words parted by single blanks. The program
 * name and each added word pass through ShellWord; AddPlaceholder alone appends its text unquoted.
 * SetupHelperOn lays down the common start that SetupRestoreCommand extends.
 */
#include "shellcommand.h"

#include <QRegularExpression>

namespace tarnley {

QString ShellWord(const QString& word, ShellQuote quote) {
  // The + makes an empty word fail the match, so it comes out as "" and still counts as an
  // argument.
  static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./:@%+=,-]+$"));
  if (quote == ShellQuote::WhenNeeded && plain.match(word).hasMatch()) return word;
  QString quoted = QStringLiteral("\"");
  for (const QChar c : word) {
    if (c == QLatin1Char('!')) {
      // Closes the double quotes, adds the quoted mark and opens them again: a!b becomes
      // "a"'!'"b", which a shell joins into one word.
      quoted += QStringLiteral("\"'!'\"");
      continue;
    }
    if (c == QLatin1Char('\\') || c == QLatin1Char('"') || c == QLatin1Char('$') || c == QLatin1Char('`'))
      quoted += QLatin1Char('\\');
    quoted += c;
  }
  return quoted + QLatin1Char('"');
}

ShellCommand::ShellCommand(const QString& program) : text_(ShellWord(program)) {}

ShellCommand& ShellCommand::Add(const QString& word, ShellQuote quote) {
  text_ += QLatin1Char(' ') + ShellWord(word, quote);
  return *this;
}

ShellCommand& ShellCommand::AddPlaceholder(const QString& text) {
  text_ += QLatin1Char(' ') + text;
  return *this;
}

ShellCommand SetupHelperOn(const QString& dataFolder) {
  ShellCommand command(QStringLiteral("tarnley-setup"));
  command.Add(QStringLiteral("--data-folder")).Add(dataFolder, ShellQuote::Always);
  return command;
}

QString SetupRestoreCommand(const QString& dataFolder, const QString& backup) {
  return SetupHelperOn(dataFolder).Add(QStringLiteral("--restore")).Add(backup, ShellQuote::Always).Text();
}

}  // namespace tarnley
