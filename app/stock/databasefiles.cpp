/*
 * Tells whether a database can be opened where it should be and which backups could bring it back.
 * The start-up checks look at the disk and at the words of the engine's refusal. The searches ask
 * the engine through the caller's session for the backups it can read, keep those of the wanted
 * database with a valid time and a restorable name, and rank them by one shared order. The
 * newest-backup search also notes the files it had to pass over, and the result's text methods
 * turn those notes into sentences. A store that cannot be listed comes back as a failure text
 * beside an empty result.
 */
#include "databasefiles.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "kit/sqltext.h"

namespace tarnley {

QString MissingDatabaseFiles(const QString& folder, const QString& catalogFile, const QString& database) {
  // The folder is tested first, so a missing folder is not reported as a missing catalog.
  if (!QFileInfo(folder).isDir())
    return QStringLiteral("the folder %1 of the database %2 is missing (a drive not connected, or an ini that "
                          "names another configuration?)")
        .arg(folder, database);
  const QString catalog = folder + QLatin1Char('/') + catalogFile;
  if (!QFileInfo(catalog).isFile())
    return QStringLiteral("the catalog %1 of the database %2 is missing").arg(catalog, database);
  return QString();
}

// The match is on the engine's wording, case included: a refusal phrased otherwise counts as some
// other error.
bool InterruptedRestore(const QString& message) {
  return message.contains(QStringLiteral("A restore of the database was interrupted and cannot be completed"));
}

QString InterruptedRestoreBackup(const QString& message) {
  if (!InterruptedRestore(message)) return QString();
  // The statement quotes the backup's name as an identifier: "" inside it
  // is one quote.
  static const QRegularExpression from(QStringLiteral("FROM \"((?:[^\"]|\"\")+)\""));
  // A name written as "Stock ""A""" is captured whole, since each doubled quote is taken as a pair
  // and does not end the name; it comes back as Stock "A".
  const QRegularExpressionMatch found = from.match(message);
  if (!found.hasMatch()) return QString();
  return found.captured(1).replace(QStringLiteral("\"\""), QStringLiteral("\""));
}

QString WrittenOn(const QDateTime& createdOn) { return createdOn.toString(QStringLiteral("yyyy-MM-dd hh:mm")); }

QString NewestBackup::Written() const { return WrittenOn(createdOn); }

QString NewestBackup::UnreadableNote() const {
  // Once a backup is found, both lists hold only later entries, so "newer" is true of each; with
  // none found there is nothing to be newer than.
  const QString newer = Found() ? QStringLiteral(" newer") : QString();
  QString note;
  // The values go in through one arg call, so a "%2" within a file name is left as it stands.
  if (unreadable.size() == 1)
    note = QStringLiteral(" The%1 file %2 in the backup store cannot be read as a backup.").arg(newer, unreadable.front());
  else if (!unreadable.isEmpty())
    note = QStringLiteral(" The%1 files %2 in the backup store cannot be read as backups.")
               .arg(newer, unreadable.join(QStringLiteral(", ")));
  if (unnamable.size() == 1)
    note += QStringLiteral(" The%1 backup %2 in the backup store cannot be restored under its name.")
                .arg(newer, unnamable.front());
  else if (!unnamable.isEmpty())
    note += QStringLiteral(" The%1 backups %2 in the backup store cannot be restored under their names.")
                .arg(newer, unnamable.join(QStringLiteral(", ")));
  return note;
}

QString NewestBackup::UnreadableFirst() const {
  const QString note = UnreadableNote();
  // Moves the blank from the front of the note to its end.
  return note.isEmpty() ? QString() : note.mid(1) + QLatin1Char(' ');
}

QString NewestBackup::ThatReads() const {
  if (!unreadable.isEmpty()) return QStringLiteral(" that can be read");
  return unnamable.isEmpty() ? QString() : QStringLiteral(" that can be restored");
}

bool RestorableByName(const QString& name, const QString& extension) {
  if (name.startsWith(QLatin1Char(' ')) || name.endsWith(QLatin1Char(' '))) return false;
  // A character the engine's code page lacks does not survive the trip there and back, and the
  // engine would then look for another name.
  if (FromEngineText(ToEngineText(name)) != name) return false;
  const QString file = name + extension;
  // The test is on the joined name, so a name ending in a dot before an extension that begins with
  // one is refused for its "..".
  if (file.contains(QLatin1Char('/')) || file.contains(QLatin1Char('\\')) || file.contains(QChar(0)) ||
      file.contains(QStringLiteral("..")) || file == QStringLiteral("."))
    return false;
  const bool drive = file.size() >= 2 && file[0].isLetter() && file[0].unicode() < 0x80 && file[1] == QLatin1Char(':');
  return !drive;
}

namespace {

// A backup the engine listed: its name without the extension, and its own
// time.
struct ListedBackup {
  QString name;
  QString database;
  QDateTime createdOn;
};

// The backups the engine reads in the store, through the session.
std::vector<ListedBackup> ListBackups(quillbase::TQLXSession& session, const QString& store) {
  // The store has to be set before the query opens, since the Backups table is read for the
  // session's current store. It is not set back here.
  session.Execute(ToEngineText(QStringLiteral("SET BACKUPS STORE TO %1").arg(QuoteIdentifier(store))));
  quillbase::TQLXQuery backups;
  backups.SetSessionName(session.SessionName());
  backups.SetDatabaseName("Configuration");
  backups.SetSQLText("SELECT Name, DatabaseName, CreatedOn FROM Backups");
  backups.Open();
  std::vector<ListedBackup> listed;
  for (backups.First(); !backups.Eof(); backups.Next()) {
    const QString stamp = FromEngineText(backups.FieldByName("CreatedOn").AsString());
    // A stamp may come with or without milliseconds. One that fits neither form leaves the time
    // invalid, and Dated then drops the backup.
    QDateTime createdOn = QDateTime::fromString(stamp, QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    if (!createdOn.isValid()) createdOn = QDateTime::fromString(stamp, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    listed.push_back({FromEngineText(backups.FieldByName("Name").AsString()),
                      FromEngineText(backups.FieldByName("DatabaseName").AsString()), createdOn});
  }
  backups.Close();
  return listed;
}

// As ListBackups; none, with why in failure, when the engine could not list
// the store.
std::vector<ListedBackup> ListBackupsOrWhyNot(quillbase::TQLXSession& session, const QString& store,
                                              QString& failure) {
  // failure is written only on an error, so callers must pass it in empty to tell an empty store
  // from one that could not be listed.
  try {
    return ListBackups(session, store);
  } catch (const std::exception& error) {
    failure = FromEngineText(error.what());
    return {};
  }
}

// Whether a, of database, is named before b: made later, or at the same
// time under the program's own name (a copy of it is the same backup under
// a name that says less), then by name.
bool NamedBefore(const ListedBackup& a, const ListedBackup& b, const QString& database) {
  if (a.createdOn != b.createdOn) return a.createdOn > b.createdOn;
  const auto own = [&database](const QString& name) {
    return name.startsWith(database + QStringLiteral("-Backup"), Qt::CaseInsensitive);
  };
  // false sorts before true, so own names come first: at equal times "Stock-Backup-07Mar24_0905"
  // precedes "Copy of Stock", though C sorts before S.
  return std::make_pair(!own(a.name), a.name) < std::make_pair(!own(b.name), b.name);
}

// Whether the engine read backup as one of database, with its time.
bool Dated(const ListedBackup& backup, const QString& database) {
  return backup.database.compare(database, Qt::CaseInsensitive) == 0 && backup.createdOn.isValid();
}

}  // namespace

NewestBackup FindNewestBackup(quillbase::TQLXSession& session, const QString& store, const QString& folder,
                              const QString& database, const QString& extension) {
  NewestBackup newest;
  if (folder.isEmpty() || store.isEmpty()) return newest;
  const std::vector<ListedBackup> listed = ListBackupsOrWhyNot(session, store, newest.failure);
  if (!newest.failure.isEmpty()) return newest;
  // Points into listed, which must stay unchanged until the function returns.
  const ListedBackup* best = nullptr;
  for (const ListedBackup& backup : listed) {
    if (Dated(backup, database) && RestorableByName(backup.name, extension) &&
        (best == nullptr || NamedBefore(backup, *best, database)) &&
        QFileInfo(folder + QLatin1Char('/') + backup.name + extension).isFile())
      best = &backup;
  }
  // Needs a pass of its own, because only the final best tells which of these are newer.
  for (const ListedBackup& backup : listed) {
    if (Dated(backup, database) && !RestorableByName(backup.name, extension) &&
        (best == nullptr || backup.createdOn > best->createdOn))
      newest.unnamable << backup.name + extension;
  }
  // Holds the names of every database's backups, so a readable backup of another database is not
  // reported as unreadable.
  QSet<QString> read;
  for (const ListedBackup& backup : listed) read.insert(backup.name);
  for (const QFileInfo& file :
       QDir(folder).entryInfoList(QStringList{QLatin1Char('*') + extension}, QDir::Files, QDir::Name)) {
    const QString name = file.fileName().chopped(extension.size());
    // With the best made at 10:00, an unread file last written at 09:00 is passed over and one
    // written at 11:00 is noted.
    if (best != nullptr && name == best->name) {
      newest.file = file;
      newest.createdOn = best->createdOn;
    } else if (!read.contains(name) && (best == nullptr || file.lastModified() > best->createdOn)) {
      // Only what a user may take for a newer backup than the one named.
      newest.unreadable << file.fileName();
    }
  }
  return newest;
}

std::vector<DatedBackup> BackupsNewestFirst(quillbase::TQLXSession& session, const QString& store,
                                            const QString& folder, const QString& database, const QString& extension,
                                            QString& failure) {
  std::vector<ListedBackup> listed = ListBackupsOrWhyNot(session, store, failure);
  // Undated backups go before the sort, as NamedBefore compares times first.
  std::erase_if(listed, [&](const ListedBackup& backup) {
    return !Dated(backup, database) || !RestorableByName(backup.name, extension);
  });
  std::sort(listed.begin(), listed.end(),
            [&database](const ListedBackup& a, const ListedBackup& b) { return NamedBefore(a, b, database); });
  std::vector<DatedBackup> backups;
  // Unlike FindNewestBackup, this does not check that the file is present in folder.
  for (const ListedBackup& backup : listed)
    backups.push_back({QFileInfo(folder + QLatin1Char('/') + backup.name + extension), backup.createdOn});
  return backups;
}

}  // namespace tarnley
