#include "setup_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "quillbase.h"

namespace tarnley {

namespace {

QByteArray Native(const QString& path) { return QFile::encodeName(path); }

// The path the system call takes for path: see Reached.
QByteArray ReachedNative(const QString& path) {
  return QByteArray::fromStdString(quillbase::ReachedPath(Native(path).toStdString()));
}

// The data folder a run holds for the rest of the process, by a descriptor
// of its own (the lock's may close first), and its name.
struct HeldFolder {
  int fd = -1;
  QString name;
};
HeldFolder& Held() {
  static HeldFolder held;
  return held;
}

QString SystemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

// The first byte of the data folder: the range of the read lock a run
// holds, and of the test for it.
struct flock FirstByte(short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 1;
  return range;
}

// Opens a folder to lock or test it. O_NONBLOCK and O_DIRECTORY: whatever
// is at the name, a FIFO or a device, the open never waits on it.
int OpenFolder(const QByteArray& path) {
  return ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Puts what a folder lists (a name taken or given up) on the disk.
void SyncFolder(const QString& folder) {
  const int fd = ::open(ReachedNative(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
  if (fd_ >= 0) ::close(fd_);
}

HelperLock::Outcome HelperLock::Take(const QString& dataFolder, QString& error) {
  path_ = dataFolder;
  const int fd = OpenFolder(Native(path_));
  if (fd < 0) {
    error = QStringLiteral("cannot open the folder %1 (%2)").arg(path_, SystemError());
    return Outcome::Failed;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int cause = errno;
    ::close(fd);
    if (cause == EWOULDBLOCK) return Outcome::Busy;
    errno = cause;
    error = QStringLiteral("cannot lock the folder %1 (%2)").arg(path_, SystemError());
    return Outcome::Failed;
  }
  // Only a run holding the flock takes this: no two runs ever hold it, and
  // the program's test of it never keeps a run from its flock.
  struct flock range = FirstByte(F_RDLCK);
  if (::fcntl(fd, F_OFD_SETLK, &range) != 0) {
    error = QStringLiteral("cannot lock the folder %1 (%2)").arg(path_, SystemError());
    ::close(fd);
    return Outcome::Failed;
  }
  fd_ = fd;
  return Outcome::Held;
}

bool HelperLock::StillNamed() const {
  if (fd_ < 0) return false;
  struct stat held {};
  struct stat named {};
  return ::fstat(fd_, &held) == 0 && ::stat(Native(path_).constData(), &named) == 0 && SameFile(held, named);
}

bool HelperLock::ReachThrough() const {
  HeldFolder& held = Held();
  if (fd_ < 0 || held.fd >= 0) return false;
  held.fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (held.fd < 0) return false;
  held.name = path_;
  return quillbase::ReachFolderThrough(Native(path_).toStdString(), held.fd);
}

void ReachAlsoBy(const QString& path) {
  const HeldFolder& held = Held();
  struct stat folder {};
  if (held.fd < 0 || path.isEmpty() || ::fstat(held.fd, &folder) != 0) return;
  for (QString name = QDir::cleanPath(QDir(path).absolutePath()); name != QStringLiteral("/") && !name.isEmpty();
       name = QFileInfo(name).path()) {
    struct stat named {};
    if (::stat(Native(name).constData(), &named) == 0 && SameFile(folder, named)) {
      if (name != held.name) quillbase::ReachFolderThrough(Native(name).toStdString(), held.fd);
      return;
    }
  }
}

QString Reached(const QString& path) { return QFile::decodeName(ReachedNative(path)); }

FolderGone HeldFolderGone() {
  const HeldFolder& held = Held();
  FolderGone answer;
  struct stat folder {};
  struct stat named {};
  if (held.fd < 0 || held.name.isEmpty() || ::fstat(held.fd, &folder) != 0) return answer;
  if (::stat(Native(held.name).constData(), &named) == 0 && SameFile(folder, named)) return answer;
  answer.gone = true;
  answer.name = held.name;
  answer.deleted = folder.st_nlink == 0;
  answer.relinked = ::lstat(Native(held.name).constData(), &named) == 0 && S_ISLNK(named.st_mode);
  if (!answer.deleted) {
    char target[4096];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(held.fd);
    const ssize_t length = ::readlink(link.constData(), target, sizeof target);
    if (length > 0 && static_cast<size_t>(length) < sizeof target && target[0] == '/')
      answer.now = QFile::decodeName(QByteArray(target, static_cast<qsizetype>(length)));
  }
  return answer;
}

void ForgetHeldFolder() { Held().name.clear(); }

bool HelperRunningOn(const QString& dataFolder) {
  if (dataFolder.isEmpty()) return false;
  const int fd = OpenFolder(Native(dataFolder));
  if (fd < 0) return false;
  // A write lock would conflict with any lock on the byte: the answer names
  // the one a run holds, and nothing is taken.
  struct flock range = FirstByte(F_WRLCK);
  const bool held = ::fcntl(fd, F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

QString ScratchOf(const QString& path) { return path + QStringLiteral(".setup-part"); }

bool WriteWhole(const QString& path, const QByteArray& bytes, bool keepExisting, QString& error, int* cause,
                FileReaders readers) {
  const QByteArray scratch = ReachedNative(ScratchOf(path));
  const QByteArray target = ReachedNative(path);
  const auto failed = [&error, cause] {
    if (cause != nullptr) *cause = errno;
    error = SystemError();
    return false;
  };
  // A scratch file a killed run left is no one's: it goes, with its rights
  // and whoever opened it, and the file is made anew (never through a link).
  ::unlink(scratch.constData());
  const bool ownerOnly = readers == FileReaders::OwnerOnly;
  const int fd = ::open(scratch.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, ownerOnly ? 0600 : 0644);
  if (fd < 0) return failed();
  // The umask only takes rights away; this gives the owner back what a
  // strict one took, and no one else anything.
  if (ownerOnly && ::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
    failed();
    ::close(fd);
    ::unlink(scratch.constData());
    return false;
  }
  qsizetype written = 0;
  while (written < bytes.size()) {
    const ssize_t count = ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
    if (count < 0 && errno == EINTR) continue;
    if (count == 0) errno = ENOSPC;  // no byte taken: the disk has no room for one
    if (count <= 0) break;
    written += count;
  }
  const bool whole = written == bytes.size() && ::fsync(fd) == 0;
  if (!whole) failed();
  ::close(fd);
  if (whole && !TakeName(scratch, target, keepExisting)) {
    if (errno == EEXIST) {
      ::unlink(scratch.constData());
      return true;
    }
    failed();
  } else if (whole) {
    SyncFolder(QFileInfo(path).absolutePath());
    return true;
  }
  ::unlink(scratch.constData());
  return false;
}

void RemoveScratchOf(const QString& path) {
  QFile::remove(Reached(ScratchOf(path)));
  const QFileInfo file(path);
  const QRegularExpression earlier(QStringLiteral("^%1\\.[A-Za-z0-9]{6}$").arg(QRegularExpression::escape(file.fileName())));
  const QDir folder(Reached(file.absolutePath()));
  for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden))
    if (earlier.match(name).hasMatch()) QFile::remove(folder.filePath(name));
}

void RemoveEarlierLockFile(const QString& dataFolder) {
  const QByteArray path = ReachedNative(dataFolder + QLatin1Char('/') + QLatin1String(kHelperLockFile));
  struct stat file {};
  if (::lstat(path.constData(), &file) == 0 && S_ISREG(file.st_mode) && file.st_size == 0) ::unlink(path.constData());
}

}  // namespace tarnley
