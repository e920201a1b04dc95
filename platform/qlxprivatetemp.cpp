#include "qlxprivatetemp.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "qlxfile_internal.h"
#include "qlxfolderreach.h"

namespace qlx::platform {

FileResult CreatePrivateDirectory(const std::string& parent, const std::string& prefix,
                                  std::string& path) {
  const std::string pattern = parent + prefix + "XXXXXX";
  const std::string reached = ReachedPath(pattern);
  std::vector<char> buffer(reached.begin(), reached.end());
  buffer.push_back('\0');
  // mkdtemp creates the folder with mode 0700 whatever the umask.
  if (::mkdtemp(buffer.data()) == nullptr) return ResultFromErrno(errno);
  // The name under the folder as the caller gave it: the letters mkdtemp
  // chose end both forms.
  path = pattern.substr(0, pattern.size() - 6) + std::string(buffer.end() - 7, buffer.end() - 1);
  path += '/';
  return {};
}

namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  return ::remove(path) == 0 ? 0 : errno;
}

// The marker's lock: one byte at its start, a write lock by the owner, a
// read lock by a process that asks whether the owner lives.
constexpr std::uint64_t kMarkerLockOffset = 0;
// The marker's name while it is made and locked.
constexpr char kUnlockedMarkerName[] = ".scratch-alive.new";
// How deep a stale folder's removal goes before it gives up (ELOOP).
constexpr int kMaxRemovalDepth = 64;

// A descriptor closed at the end of its scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

int OpenAt(int dirFd, const char* name, int flags, mode_t mode = 0) {
  for (;;) {
    const int fd = ::openat(dirFd, name, flags | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// The names in the folder open at dirFd, "." and ".." left out (the
// descriptor stays open and unmoved). 0 or the errno.
int ListFolderAt(int dirFd, std::vector<std::string>& names) {
  const int listFd = ::dup(dirFd);
  if (listFd < 0) return errno;
  DIR* dir = ::fdopendir(listFd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(listFd);
    return error;
  }
  ::rewinddir(dir);  // the duplicate shares its offset with dirFd
  for (;;) {
    errno = 0;
    const struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  const int error = errno;
  ::closedir(dir);  // closes listFd
  return error;
}

// Empties the folder open at dirFd, depth first, through descriptors only:
// a link is removed as a name, never followed. 0 or the first errno; an
// entry gone meanwhile (another process removing the same folder) is no
// failure.
int EmptyFolderAt(int dirFd, int depth) {
  if (depth > kMaxRemovalDepth) return ELOOP;
  std::vector<std::string> names;
  if (const int error = ListFolderAt(dirFd, names); error != 0) return error;
  int first = 0;
  const auto note = [&first](int error) {
    if (first == 0 && error != 0 && error != ENOENT) first = error;
  };
  for (const std::string& name : names) {
    struct stat info {};
    if (::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      note(errno);
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      const Descriptor sub(OpenAt(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY));
      if (sub.get() < 0) {
        note(errno);
        continue;
      }
      note(EmptyFolderAt(sub.get(), depth + 1));
      if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0) note(errno);
    } else if (::unlinkat(dirFd, name.c_str(), 0) != 0) {
      note(errno);
    }
  }
  return first;
}

bool IsScratchName(const std::string& name, const std::string& prefix) {
  if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) return false;
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    const char c = name[i];
    const bool letterOrDigit =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letterOrDigit) return false;
  }
  return true;
}

// Whether the scratch folder open at folderFd is stale: it holds a marker
// (a plain file) that no process holds locked. 0 and stale set, or an errno
// for a folder that cannot be judged.
int JudgeScratchFolder(int folderFd, bool& stale) {
  stale = false;
  // O_NONBLOCK: a pipe put under the marker's name must not hang the open.
  const Descriptor marker(OpenAt(folderFd, kScratchMarkerName, O_RDONLY | O_NONBLOCK));
  if (marker.get() < 0) return errno == ENOENT ? 0 : errno;
  struct stat info {};
  if (::fstat(marker.get(), &info) != 0) return errno;
  if (!S_ISREG(info.st_mode)) return 0;
  const int error = SetOfdLock(marker.get(), F_RDLCK, kMarkerLockOffset, 1);
  if (error == EAGAIN || error == EACCES) return 0;  // its owner lives
  if (error != 0) return error;
  stale = true;
  return 0;
}

}  // namespace

FileResult RemoveDirectoryTree(const std::string& path) {
  std::string name = path;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  struct stat info {};
  const ReachedName reached(name);
  if (::lstat(reached.c_str(), &info) != 0) return ResultFromErrno(errno);
  // Depth first, without following links: entries go before their folder.
  const int result = ::nftw(reached.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  if (result < 0) return ResultFromErrno(errno);
  if (result > 0) return ResultFromErrno(result);
  return {};
}

int PathMode(const std::string& path) {
  struct stat info {};
  if (::stat(ReachedName(path).c_str(), &info) != 0) return -1;
  return static_cast<int>(info.st_mode & 07777);
}

// ---------------------------------------------------------------------------
// ScratchFolder

ScratchFolder::~ScratchFolder() {
  Release();
}

ScratchFolder::ScratchFolder(ScratchFolder&& other) noexcept
    : path_(std::move(other.path_)), markerFd_(std::exchange(other.markerFd_, -1)) {
  other.path_.clear();
}

ScratchFolder& ScratchFolder::operator=(ScratchFolder&& other) noexcept {
  if (this != &other) {
    Release();
    path_ = std::move(other.path_);
    other.path_.clear();
    markerFd_ = std::exchange(other.markerFd_, -1);
  }
  return *this;
}

void ScratchFolder::Release() noexcept {
  if (markerFd_ >= 0) ::close(markerFd_);
  markerFd_ = -1;
  path_.clear();
}

FileResult ScratchFolder::Create(const std::string& parent, const std::string& prefix) {
  if (Holds()) return FileResult{FileStatus::InvalidArgument, EINVAL};
  std::string path;
  if (FileResult made = CreatePrivateDirectory(parent, prefix, path); !made.Ok()) return made;
  const auto fail = [&path](int error) {
    RemoveDirectoryTree(path);
    return ResultFromErrno(error);
  };
  const Descriptor folder(OpenCloexec(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
  if (folder.get() < 0) return fail(errno);
  // Locked before it takes its name: a process that finds the marker finds
  // it held.
  Descriptor marker(OpenAt(folder.get(), kUnlockedMarkerName, O_RDWR | O_CREAT | O_EXCL, 0600));
  if (marker.get() < 0) return fail(errno);
  if (int error = SetOfdLock(marker.get(), F_WRLCK, kMarkerLockOffset, 1); error != 0)
    return fail(error);
  if (::renameat(folder.get(), kUnlockedMarkerName, folder.get(), kScratchMarkerName) != 0)
    return fail(errno);
  path_ = path;
  markerFd_ = marker.release();
  return {};
}

FileResult ScratchFolder::Remove() {
  if (!Holds()) return {};
  // The mark goes last: until the folder is gone, no sweep takes it.
  const FileResult result = RemoveDirectoryTree(path_);
  Release();
  return result;
}

// ---------------------------------------------------------------------------
// Stale folders

FileResult RemoveStaleScratchFolders(const std::string& parent, const std::string& prefix,
                                     int* removed) {
  if (removed != nullptr) *removed = 0;
  const Descriptor parentFd(OpenCloexec(parent, O_RDONLY | O_DIRECTORY, 0));
  if (parentFd.get() < 0) return ResultFromErrno(errno);
  std::vector<std::string> names;
  if (const int error = ListFolderAt(parentFd.get(), names); error != 0)
    return ResultFromErrno(error);
  std::erase_if(names, [&prefix](const std::string& name) { return !IsScratchName(name, prefix); });
  int first = 0;
  const auto note = [&first](int error) {
    if (first == 0 && error != 0 && error != ENOENT) first = error;
  };
  const uid_t user = ::geteuid();
  for (const std::string& name : names) {
    struct stat named {};
    if (::fstatat(parentFd.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
      note(errno);
      continue;
    }
    // A link, a file, another user's folder: not this user's scratch folder.
    if (!S_ISDIR(named.st_mode) || named.st_uid != user) continue;
    const Descriptor folder(OpenAt(parentFd.get(), name.c_str(), O_RDONLY | O_DIRECTORY));
    if (folder.get() < 0) {
      note(errno);
      continue;
    }
    struct stat opened {};
    if (::fstat(folder.get(), &opened) != 0) {
      note(errno);
      continue;
    }
    // The name was given to another folder between the two looks.
    if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) continue;
    bool stale = false;
    if (const int error = JudgeScratchFolder(folder.get(), stale); error != 0 || !stale) {
      note(error);
      continue;
    }
    const int emptied = EmptyFolderAt(folder.get(), 0);
    note(emptied);
    if (emptied != 0) continue;
    if (::unlinkat(parentFd.get(), name.c_str(), AT_REMOVEDIR) != 0) {
      note(errno);
      continue;
    }
    if (removed != nullptr) ++*removed;
  }
  return first == 0 ? FileResult{} : ResultFromErrno(first);
}

}  // namespace qlx::platform
