// Whether a backup of the program's backup store restores, found out by
// restoring it where nothing of the user's is: a scratch configuration in a
// temporary folder, holding an empty database of the same name and a store
// on the same backup folder. Only a restore makes the engine read a
// backup's whole body (every table's files, each chunk uncompressed and
// checked) as well as its header, so a backup this restore took is one the
// user's restore takes too. The user's configuration, database and backup
// files are never written; the temporary folder goes with the check.
#pragma once

#include <QString>
#include <cstdint>
#include <string>

#include "quillbase.h"
#include "setup_scratch.h"

namespace tarnley::setup {

// Whether a restore's engine error (its code and message) says that the
// backup's own bytes could not be read: a header or a table's stream that is
// damaged or cut short, or data that cannot be uncompressed. Any other
// failure (a folder that cannot be written, a disk that is full, a lock)
// says nothing of the backup.
bool BackupUnread(std::int32_t code, const QString& message);

// What a restore of one backup where nothing of the user's is found.
struct TrialOutcome {
  // The engine's error; empty when the backup restored whole.
  QString error;
  // The error says that the backup's own bytes could not be read.
  bool unread = false;
};

class TrialRestore {
 public:
  // Stops the engine, whose sessions must all be closed, and starts it
  // again on the scratch configuration; database: the database the backups
  // are of, storeFolder: the backup store's folder.
  TrialRestore(const QString& database, const QString& storeFolder);
  // Stops the engine again and gives it back its settings and the default
  // session its login.
  ~TrialRestore();
  TrialRestore(const TrialRestore&) = delete;
  TrialRestore& operator=(const TrialRestore&) = delete;

  // Why the scratch configuration could not be made; empty when it was.
  const QString& Failure() const { return failure_; }
  // Restores backup (its name in the store, without the extension); when
  // the scratch configuration could not be made, its Failure() as an error
  // that says nothing of the backup. A signal that asks the check to stop
  // (StopAsked) stops the restore at its next progress report. An error
  // met while the temporary folder's disk is full says so first, with the
  // folder and its free space.
  TrialOutcome Restore(const QString& backup);

 private:
  QString database_;
  ScratchFolder folder_;
  quillbase::TQLXEngineSettings settings_;
  std::string loginUser_;
  std::string loginPassword_;
  QString failure_;
};

}  // namespace tarnley::setup
