// Whether a folder's path can be held as it is where the set-up records it:
// in the engine's configuration (the Databases and Stores tables' Path
// columns), in the database's Options row (BackupFolder), in the start-up
// ini (ConfigLocation, one line) and in the engine's own settings (its
// configuration and temporary folders, engine text). The setup helper asks
// before it makes anything, the program before it names a set-up command, so
// that neither makes nor sends the user to what would fail part way.
//
// Only QtCore: the setup helper compiles this unit too.
#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

namespace tarnley {

// The most characters of a folder's path the configuration records: the
// Path columns of its Databases and Stores tables and the Options table's
// BackupFolder column are each VARCHAR(255) of single-byte engine text.
inline constexpr qsizetype kStoredPathMaximum = 255;

// name as a message shows it: as it is, unless it holds a line break or
// another control character other than a tab, which would not show as
// itself on one line: then as bash's $'...' quoting writes it.
QString ShownName(const QString& name);

// bytes (a name as the system gave it) as a message shows them: ShownName of
// their text when they are UTF-8, else bash's $'...' quoting with \xNN for
// each byte that is not UTF-8.
QString ShownBytes(const QByteArray& bytes);

// Whether bytes are UTF-8 text throughout.
bool IsUtf8(const QByteArray& bytes);

// One folder of a set-up: what it is ("the database folder"), the option
// that names it (empty for the data folder), its path, absolute and clean,
// whether it was given or is the data folder's default, whether the
// configuration records it in a column (whose size then bounds it), and
// whether the start-up ini names it.
struct SetupFolder {
  QString what;
  QString option;
  QString path;
  bool given = false;
  bool recorded = false;
  bool inIni = false;
};

// The folders a set-up on dataFolder makes and records when no option names
// them otherwise: the data folder, <data>/config, <data>/database and
// <data>/backups, in that order.
std::vector<SetupFolder> DefaultSetupFolders(const QString& dataFolder);

// Why one folder's path cannot be held as it is, in words that name it and
// say what to choose instead; empty when it can. Characters only: a letter
// the engine's text lacks, a line break (the ini and the set-up's mark hold
// one value a line), or a blank at the end of a folder the ini names (its
// reader trims it).
QString PathRefusal(const SetupFolder& folder);

// Why the set-up's folders (the data folder first) cannot be held as they
// are; empty when they can: PathRefusal of each, then the length of each
// folder the configuration records. A folder inside the data folder that
// was not given makes the data folder's path the one to shorten, and the
// words say how many characters it may have.
QString SetupFoldersRefusal(const std::vector<SetupFolder>& folders);

}  // namespace tarnley
