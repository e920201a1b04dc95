#include "setup_restore.h"

#include <QDir>
#include <QFileInfo>
#include <cstdio>

#include "kit/sqltext.h"
#include "setup_engine.h"

namespace tarnley::setup {

using namespace quillbase;

int Restore(Options& options) {
  if (const QString refusal = ReadIniDefaults(options); !refusal.isEmpty()) return Refuse(refusal);
  HelperLock lock;
  if (const int code = LockDataFolder(lock, DataFolderOf(options), QStringLiteral("the restore")); code != 0) return code;

  TQLXRuntime runtime;
  TQLXSession& session = OpenSession(options);
  const QString extension = FromEngineText(DefaultEngine()->Settings().BackupExtension);
  const QString store = BackupStoreName();
  const QString storeFolder = BackupStoreFolder();
  if (storeFolder.isEmpty()) return Refuse(QStringLiteral("the configuration has no backup store \"%1\"").arg(store));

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
