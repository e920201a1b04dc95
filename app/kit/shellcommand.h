// The commands the program and the setup helper print for a user to run in
// a terminal. Every word of them is quoted by the one rule here, so that a
// shell runs each command as it stands: it acts on the folder and the file
// it names, whatever their names hold (blanks, quotes, "$", backquotes,
// ";", letters beyond ASCII), and runs nothing that a name spells.
//
// Only QtCore: the setup helper compiles this unit too.
#pragma once

#include <QString>

namespace tarnley {

// Whether a word is quoted when nothing in it needs quoting. A folder or a
// file name is always quoted, so that it reads as one name in the command;
// an option and a number are left as they are.
enum class ShellQuote { WhenNeeded, Always };

// word as a shell reads it back unchanged: as it is when it holds only
// letters, digits and _./:@%+=,- (unless always quoted); else in double
// quotes, with a backslash before \, ", $ and `, and each ! in single quotes
// of its own between double-quoted parts, since an interactive shell expands
// a ! inside double quotes from its history.
QString ShellWord(const QString& word, ShellQuote quote = ShellQuote::WhenNeeded);

// A command built word by word, each word through ShellWord.
class ShellCommand {
 public:
  explicit ShellCommand(const QString& program);

  ShellCommand& Add(const QString& word, ShellQuote quote = ShellQuote::WhenNeeded);
  // text as it stands: a placeholder the user replaces ("<backup file>"),
  // never a name.
  ShellCommand& AddPlaceholder(const QString& text);

  const QString& Text() const { return text_; }

 private:
  QString text_;
};

// The setup helper's command on dataFolder, before what it is to do:
// tarnley-setup --data-folder "<dataFolder>".
ShellCommand SetupHelperOn(const QString& dataFolder);

// The setup helper's command that restores the database of dataFolder from
// backup, a file of the program's backup store named as the store lists it.
QString SetupRestoreCommand(const QString& dataFolder, const QString& backup);

}  // namespace tarnley
