#include "setup_scratch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace tarnley::setup {

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr char kPrefix[] = "tarnley-setup-";
constexpr int kRandomLength = 6;  // the XXXXXX of mkdtemp

// Read and written from the handler: lock-free atomics are safe there.
std::atomic<int> checking{0};
std::atomic<int> asked{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Gives signal its default action back, which ends the process by the
// signal: its exit status says so, as if no handler had been installed.
// Async-signal-safe.
void RestoreDefault(int signal) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
}

void EndBy(int signal) {
  RestoreDefault(signal);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
}

// Only async-signal-safe calls: lock-free atomics, sigaction, raise.
// Outside a check, and at a second signal, the signal is left pending with
// its default action, which ends the process as the handler returns.
extern "C" void OnEndingSignal(int signal) {
  int none = 0;
  if (checking.load() != 0 && asked.compare_exchange_strong(none, signal)) return;
  RestoreDefault(signal);
  ::raise(signal);
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes what the folder open at fd holds, never following a link: a link
// is removed as a name. False when something could not be removed.
bool RemoveContents(int fd) {
  const int listing = ::dup(fd);
  if (listing < 0) return false;
  DIR* folder = ::fdopendir(listing);
  if (folder == nullptr) {
    ::close(listing);
    return false;
  }
  bool removed = true;
  while (const dirent* entry = ::readdir(folder)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat file {};
    if (::fstatat(fd, name, &file, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(file.st_mode)) {
      const int inner = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (inner >= 0) {
        removed = RemoveContents(inner) && removed;
        ::close(inner);
      }
      removed = ::unlinkat(fd, name, AT_REMOVEDIR) == 0 && removed;
    } else {
      removed = ::unlinkat(fd, name, 0) == 0 && removed;
    }
  }
  ::closedir(folder);
  return removed;
}

// Removes the folder name in parent, open at fd, when the name still leads
// to it.
void RemoveFolder(int parent, const char* name, int fd) {
  RemoveContents(fd);
  struct stat held {};
  struct stat named {};
  if (::fstat(fd, &held) == 0 && ::fstatat(parent, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(held, named))
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

QByteArray TempFolder() { return QFile::encodeName(QDir::tempPath()); }

}  // namespace

void HandleEndingSignals() {
  for (const int signal : kEndingSignals) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction handler {};
    handler.sa_handler = OnEndingSignal;
    sigemptyset(&handler.sa_mask);
    // The engine's calls go on as if no signal had come; the check stops at
    // its next safe point.
    handler.sa_flags = SA_RESTART;
    ::sigaction(signal, &handler, nullptr);
  }
}

bool StopAsked() { return asked.load() != 0; }

ScratchCheck::ScratchCheck() { checking.store(1); }

ScratchCheck::~ScratchCheck() {
  checking.store(0);
  if (const int signal = asked.load(); signal != 0) {
    std::fflush(nullptr);
    EndBy(signal);
  }
}

ScratchFolder::ScratchFolder() {
  // A run removing stale folders takes the lock of a folder made but not
  // yet locked, and removes it: the folder is made again under a new name.
  for (int attempt = 0; attempt < 8; ++attempt) {
    QByteArray path = TempFolder() + '/' + kPrefix + QByteArray(kRandomLength, 'X');
    if (::mkdtemp(path.data()) == nullptr) {
      error_ = QStringLiteral("cannot make a folder in the temporary folder %1 (%2)")
                   .arg(QDir::tempPath(), QString::fromLocal8Bit(std::strerror(errno)));
      return;
    }
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat held {};
    struct stat named {};
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && held.st_nlink > 0 &&
        ::lstat(path.constData(), &named) == 0 && SameFile(held, named)) {
      fd_ = fd;
      path_ = QFile::decodeName(path);
      return;
    }
    if (fd >= 0) ::close(fd);
  }
  error_ = QStringLiteral("cannot hold a folder in the temporary folder %1").arg(QDir::tempPath());
}

ScratchFolder::~ScratchFolder() {
  if (fd_ < 0) return;
  const QByteArray path = QFile::encodeName(path_);
  const int parent = ::open(TempFolder().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent >= 0) {
    const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
    RemoveFolder(parent, name.constData(), fd_);
    ::close(parent);
  }
  ::close(fd_);
}

void RemoveStaleScratch() {
  const int parent = ::open(TempFolder().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return;
  const int listing = ::dup(parent);
  DIR* folder = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (folder == nullptr) {
    if (listing >= 0) ::close(listing);
    ::close(parent);
    return;
  }
  const std::size_t prefix = std::strlen(kPrefix);
  while (const dirent* entry = ::readdir(folder)) {
    const char* name = entry->d_name;
    if (std::strncmp(name, kPrefix, prefix) != 0 || std::strlen(name) != prefix + kRandomLength) continue;
    struct stat named {};
    if (::fstatat(parent, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(named.st_mode) ||
        named.st_uid != ::geteuid())
      continue;
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held {};
    // A living run holds the lock of its folder: it is left alone.
    if (::fstat(fd, &held) == 0 && SameFile(held, named) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
      RemoveFolder(parent, name, fd);
    ::close(fd);
  }
  ::closedir(folder);
  ::close(parent);
}

}  // namespace tarnley::setup
