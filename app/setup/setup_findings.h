// What the repair's messages and the engine's errors say about a table, put
// in the words the setup helper tells a user: the rows a table had, the
// values a repair emptied, the table an error is about, the file that keeps
// a table from opening, and a disk too full to write.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnley {

// The rows a repaired table had by the repair's messages, given the rows it
// kept: the live rows its rows file's header counted, which the repair
// reports when it found another number of rows in the file, else the rows
// kept; the rows the repair moved out into a side table count among them.
struct RowsBefore {
  std::int64_t count = 0;
  // Whether count is the header's and the table's last write did not
  // complete: the header then counts the rows of a save that a crash cut
  // off, which were never saved, and the difference need not be a loss.
  bool mayCountAnUnfinishedSave = false;
  // The rows of count the table lost: neither kept in it nor moved out into
  // a side table. None when the difference may be an unfinished save's.
  std::int64_t lost = 0;
};
RowsBefore CountRowsBefore(const std::vector<std::string>& messages, std::int64_t kept, const std::string& found);

// The values a repair emptied because their BLOB data was lost (a BLOB file
// cut short): how many, and the words for them, empty when none, else e.g.
// "24 values lost and emptied: 20 in Notes, 4 in Comments", the columns in
// the order the messages name them.
struct LostValuesFound {
  std::int64_t count = 0;
  std::string text;
};
LostValuesFound LostValues(const std::vector<std::string>& messages);

// The table an engine error is about ("... for the table T (...)", "The
// table T is corrupt (...)"); empty when it names none.
QString TableNamedIn(const QString& error);

// Whether an error that keeps table from opening says that one of its files
// cannot be read as the table's at all (missing, cut short of its header, a
// header without the engine's signature), which no repair mends; a write
// that did not complete, or a password or character set that does not
// match, is not such an error.
bool UnreadableFileError(const QString& error, const QString& table);

// The file of a table that such an error is about, with what is wrong with
// it ("the file F is missing", "the file F is empty (0 bytes)", "the file F
// has a damaged header"): the one the error names, else the one among files
// (the table's rows and BLOB files that exist) that is empty or does not
// begin as most of the database's files do (every file of the database
// begins with the engine's signature, others holding them). When the files
// cannot tell which one it is, names them all ("one of the files F, G").
QString DamagedFileOf(const QString& error, const QStringList& files, const QStringList& others);

// For an error that a write failed (the engine's log, a table's file): when
// the disk holding the file has next to no room left, or the error is the
// system's own word for a full disk, says so ("the disk holding F is full
// (N bytes free)"); empty otherwise. configFolder holds the engine's log;
// filesFolder (when given) the files an error that names no file was about,
// such as a table's repair that the system refused room ("No space left on
// device").
QString DiskFullNote(const QString& error, const QString& configFolder, const QString& filesFolder = QString());

}  // namespace tarnley
