#include "setup_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tarnley {

namespace {

QByteArray Native(const QString& path) { return QFile::encodeName(path); }

QString SystemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

// The whole of the lock file's first byte: a write lock for the holder, a
// test of the same range for a reader.
struct flock FirstByte(short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 1;
  return range;
}

// Puts what a folder lists (a name taken or given up) on the disk.
void SyncFolder(const QString& folder) {
  const int fd = ::open(Native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Gives the scratch file its final name; with keepExisting never over a
// file that is there (false with EEXIST then).
bool TakeName(const QByteArray& scratch, const QByteArray& path, bool keepExisting) {
  if (!keepExisting) return ::rename(scratch.constData(), path.constData()) == 0;
  // A link fails on a name that is taken, where a rename would replace it.
  if (::link(scratch.constData(), path.constData()) != 0) return false;
  ::unlink(scratch.constData());
  return true;
}

}  // namespace

HelperLock::~HelperLock() {
  if (fd_ < 0) return;
  // Deleted while still held, so that no other run locks this file and
  // then finds a new one under the name.
  ::unlink(Native(path_).constData());
  ::close(fd_);
}

HelperLock::Outcome HelperLock::Take(const QString& dataFolder, QString& error) {
  path_ = dataFolder + QLatin1Char('/') + QLatin1String(kHelperLockFile);
  const QByteArray path = Native(path_);
  for (;;) {
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      error = QStringLiteral("cannot create %1 (%2)").arg(path_, SystemError());
      return Outcome::Failed;
    }
    struct flock range = FirstByte(F_WRLCK);
    if (::fcntl(fd, F_OFD_SETLK, &range) != 0) {
      const int cause = errno;
      ::close(fd);
      if (cause == EAGAIN || cause == EACCES) return Outcome::Busy;
      errno = cause;
      error = QStringLiteral("cannot lock %1 (%2)").arg(path_, SystemError());
      return Outcome::Failed;
    }
    // The holder before deletes the file as it gives the lock up: the lock
    // counts only on the file that still has the name.
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) == 0 && ::stat(path.constData(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      fd_ = fd;
      return Outcome::Held;
    }
    ::close(fd);
  }
}

bool HelperRunningOn(const QString& dataFolder) {
  if (dataFolder.isEmpty()) return false;
  const QByteArray path = Native(dataFolder + QLatin1Char('/') + QLatin1String(kHelperLockFile));
  const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock range = FirstByte(F_WRLCK);
  const bool held = ::fcntl(fd, F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

QString ScratchOf(const QString& path) { return path + QStringLiteral(".setup-part"); }

bool WriteWhole(const QString& path, const QByteArray& bytes, bool keepExisting, QString& error) {
  const QByteArray scratch = Native(ScratchOf(path));
  const QByteArray target = Native(path);
  const int fd = ::open(scratch.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = SystemError();
    return false;
  }
  qsizetype written = 0;
  while (written < bytes.size()) {
    const ssize_t count = ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    written += count;
  }
  const bool whole = written == bytes.size() && ::fsync(fd) == 0;
  if (!whole) error = SystemError();
  ::close(fd);
  if (whole && !TakeName(scratch, target, keepExisting)) {
    if (errno == EEXIST) {
      ::unlink(scratch.constData());
      return true;
    }
    error = SystemError();
  } else if (whole) {
    SyncFolder(QFileInfo(path).absolutePath());
    return true;
  }
  ::unlink(scratch.constData());
  return false;
}

void RemoveScratchOf(const QString& path) {
  QFile::remove(ScratchOf(path));
  const QFileInfo file(path);
  const QRegularExpression earlier(QStringLiteral("^%1\\.[A-Za-z0-9]{6}$").arg(QRegularExpression::escape(file.fileName())));
  const QDir folder = file.absoluteDir();
  for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden))
    if (earlier.match(name).hasMatch()) QFile::remove(folder.filePath(name));
}

}  // namespace tarnley
