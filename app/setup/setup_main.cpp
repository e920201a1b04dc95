// tarnley-setup: what an installer of the stock program does. It creates
// (or opens) the engine's configuration, adds the stock database with the
// schema script's tables and indexes and the Options row, optionally fills
// it with demo data, writes the start-up ini file the program reads and
// copies the shipped report templates into the data folder. With --restore
// it puts the database back from one of its backups instead; with --repair
// it verifies every table of the database and repairs those that need it.
#include <QCoreApplication>
#include <cstdio>
#include <exception>

#include "kit/sqltext.h"
#include "setup_findings.h"
#include "setup_options.h"
#include "setup_repair.h"
#include "setup_restore.h"
#include "setup_run.h"
#include "setup_scratch.h"
#include "stock/databasefiles.h"

using namespace tarnley;
using namespace tarnley::setup;

int main(int argc, char** argv) {
  HandleEndingSignals();
  QCoreApplication application(argc, argv);
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  Options options;
  bool help = false;
  const QString refusal = ParseArguments(QCoreApplication::arguments(), options, help);
  if (help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!refusal.isEmpty()) return Refuse(refusal);
  if (const QString folders = FoldersRefusal(argc, argv, options); !folders.isEmpty()) return Refuse(folders);
  if (const QString password = TakeLoginPassword(options); !password.isEmpty()) return Refuse(password);
  // What a run killed in its check left in the temporary folder.
  RemoveStaleScratch();
  try {
    if (options.repair) {
      if (!options.restore.isEmpty()) return Refuse(QStringLiteral("--repair and --restore go one at a time"));
      return Repair(options);
    }
    return options.restore.isEmpty() ? Setup(options) : Restore(options);
  } catch (const std::exception& error) {
    // An error of a run whose data folder went away is that: said alone.
    if (const int code = FailIfFolderGone(); code != 0) return code;
    std::fprintf(stderr, "tarnley-setup: %s\n", error.what());
    // A restore cut off where the engine could neither complete nor undo
    // it: every open refuses the database until it runs again.
    if (const QString backup = InterruptedRestoreBackup(FromEngineText(error.what()));
        !backup.isEmpty())
      return Fail(QStringLiteral("a restore of the database %1 was cut off; nothing was done. Close every copy of the "
                                 "stock program, then run the restore again:\n  %2")
                      .arg(options.database, RestoreCommand(options, backup)));
    // The configuration's folder holds the engine's log, which every
    // statement writes: on a full disk nothing else says why it failed.
    if (const QString full = DiskFullNote(FromEngineText(error.what()),
                                                   Resolve(options.dataFolder, options.config));
        !full.isEmpty())
      Fail(full + QStringLiteral(": make room on it, then run the command again"));
    if (options.setupUnfinished)
      Fail(QStringLiteral("the set-up of the database %1 did not finish: once that is dealt with, run the same "
                          "command again; it makes the database anew")
               .arg(options.database));
    return 1;
  }
}
