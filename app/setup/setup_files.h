// The setup helper's own files: the lock that keeps two runs of the helper
// off one data folder, and the files it writes (its mark, the start-up ini,
// the report templates), each of which takes its name only once whole.
#pragma once

#include <QByteArray>
#include <QString>

namespace tarnley {

// The lock file that an earlier build of the helper kept in a data folder.
// Nothing locks it now: a set-up that finishes deletes a bare one left by a
// run of that build that was killed.
inline constexpr char kHelperLockFile[] = "TarnleySetup.Lock";

// The lock of the helper on one data folder, held while the object lives.
// It rests on the data folder itself, which no user deletes or replaces
// while it holds a set-up's files, never on a file inside it that a user may
// take for a stale lock: an exclusive flock() keeps a second run off, and an
// open-file-description read lock on the folder's first byte shows the
// program, which only tests for it, that a run holds the folder. The kernel
// drops both with the process, so a helper that was killed leaves nothing
// that locks.
class HelperLock {
 public:
  enum class Outcome { Held, Busy, Failed };

  HelperLock() = default;
  HelperLock(const HelperLock&) = delete;
  HelperLock& operator=(const HelperLock&) = delete;
  ~HelperLock();

  // Takes the lock of dataFolder, which must exist: Busy while another
  // process holds it, Failed (why in error) when the folder could not be
  // opened or locked.
  Outcome Take(const QString& dataFolder, QString& error);

  // Whether the data folder's name still leads to the folder locked: false
  // once it was moved away or deleted (and maybe made anew) meanwhile, when
  // what a run writes by the name no longer goes where it took its lock.
  bool StillNamed() const;

  // From here to the end of the process, every path under the data folder
  // (the name Take was given) is reached through the folder locked: the
  // engine's files and the helper's own (see Reached). A folder moved away
  // keeps the run's work, a deleted one takes no more, and a folder made at
  // the name meanwhile is never touched. The folder stays held, and
  // HeldFolderGone answers, until the process ends. False when the system
  // cannot reach it so (no /proc): then only StillNamed guards the name.
  // REQUIRES: the lock held, before the engine starts.
  bool ReachThrough() const;

 private:
  int fd_ = -1;
  QString path_;
};

// Whether a run of the helper holds the lock of dataFolder now. Only tests:
// it never blocks, and never keeps a run of the helper from taking the lock.
// The program asks this before it opens anything.
bool HelperRunningOn(const QString& dataFolder);

// Where path, or a folder above it, is the data folder the run holds under
// another name than the run was given (a link, or the name an earlier run
// recorded in the ini and the configuration): that name too is reached
// through the folder held from here on.
void ReachAlsoBy(const QString& path);

// The path by which the helper reaches path: through the data folder a run
// holds (HelperLock::ReachThrough) when path is in it, else path itself.
// Only for the file call: messages and what is stored keep path.
QString Reached(const QString& path);

// Whether the data folder a run holds (HelperLock::ReachThrough) went away:
// its name leads elsewhere or nowhere. Then deleted tells whether the
// folder itself was deleted, relinked whether the name is a symbolic link
// that now leads elsewhere, and now where the folder is if it was not
// deleted (empty when that cannot be told).
struct FolderGone {
  bool gone = false;
  bool deleted = false;
  bool relinked = false;
  QString name;
  QString now;
};
FolderGone HeldFolderGone();

// For a run that deletes the data folder it made itself (a set-up refused):
// from then on HeldFolderGone answers that nothing went away.
void ForgetHeldFolder();

// The scratch file that path is written into before it takes its name.
QString ScratchOf(const QString& path);

// Who may read a file the helper writes: everyone (0644 less the umask), or
// its owner alone (0600, whatever the umask), for a file holding a secret.
enum class FileReaders { Everyone, OwnerOnly };

// Writes bytes into path whole: into its scratch file first, on the disk,
// then under its name, so that a kill or a full disk leaves either the file
// as it was or the new one, never a part. With keepExisting a file that is
// at path by then is left as it is, and true is returned. False with why in
// error when it could not be written; the scratch file is gone then too.
// cause, when given, gets the system's error number (ENOSPC: a full disk).
// The scratch file is made anew with the readers' rights before its first
// byte, so a file that held wider rights is narrowed as it is replaced, and
// no one can have it open from before.
bool WriteWhole(const QString& path, const QByteArray& bytes, bool keepExisting, QString& error,
                int* cause = nullptr, FileReaders readers = FileReaders::Everyone);

// Deletes what an earlier run cut short left of its writes to path: its
// scratch file, and the scratch names of earlier builds' writes
// ("<name>.XXXXXX").
void RemoveScratchOf(const QString& path);

// Deletes the lock file an earlier build's run left in dataFolder when it
// was killed: an empty plain file. Anything else at that name is a user's,
// and stays.
void RemoveEarlierLockFile(const QString& dataFolder);

}  // namespace tarnley
