#include "setup_restore.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <cstdio>
#include <vector>

#include "kit/sqltext.h"
#include "setup_engine.h"
#include "setup_scratch.h"
#include "setup_trialrestore.h"
#include "stock/databasefiles.h"

namespace tarnley::setup {

using namespace quillbase;

namespace {

// The program's backup store: its name, folder, and its backups' extension.
struct Store {
  QString name;
  QString folder;
  QString extension;
};

// Each backup as "name (written <its time>)", joined.
QString Listed(const std::vector<DatedBackup>& backups) {
  QStringList names;
  for (const DatedBackup& backup : backups)
    names << QStringLiteral("%1 (written %2)").arg(backup.file.fileName(), WrittenOn(backup.createdOn));
  return names.join(QStringLiteral(", "));
}

// How to restore candidate, after "close every copy of the stock
// program, ": its command and what it lacks.
QString RestoreAdvice(const Options& options, const DatedBackup& candidate) {
  return QStringLiteral("then restore it with\n  %1\nwhich puts back every table as that backup holds it; what was "
                        "saved after %2 is not in it.")
      .arg(RestoreCommand(options, candidate.file.fileName()), WrittenOn(candidate.createdOn));
}

// A restore of backup that failed with error, an error that says the
// backup's own bytes could not be read, which left the database as it was.
// Says so and names the newest backup of the database, not newer than it,
// that a restore where nothing of the user's is takes: with its own time
// and the command that restores it. A backup of the same time under another
// name is a copy of the same backup, so it may be named. A check that fails
// for a reason that is not the candidate's (a temporary folder that cannot
// be written, a full disk) ends the search: it says why, and names the
// candidate as a suggestion that was not checked.
int UnreadBackup(const Options& options, const Store& store, const QString& backup, const QString& error) {
  QString failure;
  std::vector<DatedBackup> backups =
      BackupsNewestFirst(*DefaultSession(), store.name, store.folder, options.database, store.extension, failure);
  const QString file = backup + store.extension;
  QDateTime failedOn;
  for (const DatedBackup& listed : backups)
    if (listed.file.fileName() == file) failedOn = listed.createdOn;
  std::erase_if(backups, [&](const DatedBackup& listed) {
    return listed.file.fileName() == file || (failedOn.isValid() && listed.createdOn > failedOn);
  });
  const QString which = failedOn.isValid() ? QStringLiteral("next newest") : QStringLiteral("newest");

  QString text = QStringLiteral("%1\nThe backup %2%3 cannot be read whole, so nothing was restored: the database %4 is "
                                "as it was.")
                     .arg(error, file,
                          failedOn.isValid() ? QStringLiteral(" (written %1)").arg(WrittenOn(failedOn)) : QString(),
                          options.database);
  std::vector<DatedBackup> unread;
  if (!backups.empty()) {
    // Outlives the trial: a signal that came ends the helper once the
    // scratch engine stopped and its folder went.
    ScratchCheck check;
    TrialRestore trial(options.database, store.folder);
    for (const DatedBackup& candidate : backups) {
      const TrialOutcome outcome = trial.Restore(candidate.file.fileName().chopped(store.extension.size()));
      if (StopAsked()) return 1;
      if (outcome.unread) {
        unread.push_back(candidate);
        continue;
      }
      if (!unread.empty()) text += QStringLiteral(" Nor can %1.").arg(Listed(unread));
      const QString name = candidate.file.fileName();
      const QString written = WrittenOn(candidate.createdOn);
      if (!outcome.error.isEmpty())
        return Fail(text + QStringLiteral("\nWhether another backup can be read could not be checked: %1\nNot checked: "
                                          "the %2 backup, %3 (written %4), may read. To try it, close every copy of "
                                          "the stock program, %5 A backup that cannot be read restores nothing.")
                               .arg(outcome.error, which, name, written, RestoreAdvice(options, candidate)));
      return Fail(text + QStringLiteral("\nThe %1 backup that can be read, %2 (written %3), was checked: the engine "
                                        "reads it whole. Close every copy of the stock program, %4")
                             .arg(which, name, written, RestoreAdvice(options, candidate)));
    }
  }
  text += QStringLiteral("\nNo other backup of the database %1 %2in the backup store's folder %3 can be read to "
                         "restore it from instead")
              .arg(options.database, failedOn.isValid() ? QStringLiteral("older than it ") : QString(), store.folder);
  if (!unread.empty()) text += QStringLiteral(": %1 cannot be read either").arg(Listed(unread));
  if (!failure.isEmpty()) text += QStringLiteral(" (its backups could not be listed: %1)").arg(failure);
  return Fail(text + QLatin1Char('.'));
}

}  // namespace

int Restore(Options& options) {
  const QString refusal = ReadIniDefaults(options);
  // A session would make an empty configuration where it is missing.
  if (const QString lost = LostConfigurationRefusal(options, QStringLiteral("restored")); !lost.isEmpty())
    return Fail(lost);
  if (!refusal.isEmpty()) return Refuse(refusal);
  HelperLock lock;
  if (const int code = LockDataFolder(lock, DataFolderOf(options), QStringLiteral("the restore")); code != 0) return code;
  // The ini and the configuration name the folders as the set-up was told:
  // maybe another name of the data folder than this run's.
  ReachAlsoBy(options.config);

  TQLXRuntime runtime;
  TQLXSession& session = OpenSession(options);
  const QString extension = FromEngineText(DefaultEngine()->Settings().BackupExtension);
  const QString store = BackupStoreName();
  const QString storeFolder = BackupStoreFolder();
  if (storeFolder.isEmpty()) return Refuse(QStringLiteral("the configuration has no backup store \"%1\"").arg(store));
  ReachAlsoBy(storeFolder);
  if (QString listed; ListedDatabase(options.database, listed)) ReachAlsoBy(listed);

  // The backup by its name in the store: no folder, no extension.
  const QFileInfo given(options.restore);
  QString backup = given.fileName();
  if (backup.endsWith(extension, Qt::CaseInsensitive)) backup.chop(extension.size());
  if (options.restore.contains(QLatin1Char('/')) && QDir::cleanPath(given.absolutePath()) != storeFolder)
    return Refuse(QStringLiteral("%1 is not in the backup store's folder %2").arg(options.restore, storeFolder));
  if (backup.isEmpty() || !QFileInfo(Reached(storeFolder + QLatin1Char('/') + backup + extension)).isFile())
    return Refuse(QStringLiteral("the backup store's folder %1 holds no backup %2").arg(storeFolder, backup + extension));

  session.SetOnProgress([paused = false](std::int32_t, bool&) mutable {
    if (!paused) PauseForTests("restore");
    paused = true;
  });
  try {
    session.Execute(ToEngineText(QStringLiteral("RESTORE DATABASE %1 FROM %2 IN STORE %3 INCLUDE CATALOG")
                                     .arg(QuoteIdentifier(options.database), QuoteIdentifier(backup),
                                          QuoteIdentifier(store))));
  } catch (const EQLXError& error) {
    if (BackupUnread(error.ErrorCode(), FromEngineText(error.what())))
      return UnreadBackup(options, {store, storeFolder, extension}, backup, FromEngineText(error.what()));
    if (error.ErrorCode() != kCannotLock) throw;
    return Fail(QStringLiteral("%1\nanother program has the database %2 open; close every copy of the stock program "
                               "(and any other program using the database), then run the restore again. Nothing was "
                               "restored")
                    .arg(FromEngineText(error.what()), options.database));
  }
  session.Close();
  if (const int code = FailIfFolderGone(); code != 0) return code;
  std::printf("Restored database %s from %s\n", options.database.toLocal8Bit().constData(),
              (storeFolder + QLatin1Char('/') + backup + extension).toLocal8Bit().constData());
  return 0;
}

}  // namespace tarnley::setup
