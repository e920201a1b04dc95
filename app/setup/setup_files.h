// The setup helper's own files: the lock that keeps two runs of the helper
// off one data folder, and the files it writes (its mark, the start-up ini,
// the report templates), each of which takes its name only once whole.
#pragma once

#include <QByteArray>
#include <QString>

namespace tarnley {

// The lock file in a data folder. A run of the helper holds an
// open-file-description lock on it from before it makes or reads anything
// there until it ends; the kernel drops the lock with the process, so a
// helper that was killed leaves at most the bare file, which locks nothing.
inline constexpr char kHelperLockFile[] = "TarnleySetup.Lock";

// The lock of the helper on one data folder, held while the object lives;
// the lock file is deleted when it is given up.
class HelperLock {
 public:
  enum class Outcome { Held, Busy, Failed };

  HelperLock() = default;
  HelperLock(const HelperLock&) = delete;
  HelperLock& operator=(const HelperLock&) = delete;
  ~HelperLock();

  // Takes the lock of dataFolder, which must exist: Busy while another
  // process holds it, Failed (why in error) when the file could not be made
  // or locked.
  Outcome Take(const QString& dataFolder, QString& error);

 private:
  int fd_ = -1;
  QString path_;
};

// Whether a run of the helper holds the lock of dataFolder now. Reads only:
// the program asks this before it opens anything.
bool HelperRunningOn(const QString& dataFolder);

// The scratch file that path is written into before it takes its name.
QString ScratchOf(const QString& path);

// Writes bytes into path whole: into its scratch file first, on the disk,
// then under its name, so that a kill or a full disk leaves either the file
// as it was or the new one, never a part. With keepExisting a file that is
// at path by then is left as it is, and true is returned. False with why in
// error when it could not be written; the scratch file is gone then too.
bool WriteWhole(const QString& path, const QByteArray& bytes, bool keepExisting, QString& error);

// Deletes what an earlier run cut short left of its writes to path: its
// scratch file, and the scratch names of earlier builds' writes
// ("<name>.XXXXXX").
void RemoveScratchOf(const QString& path);

}  // namespace tarnley
