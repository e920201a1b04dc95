/*
 * Looks up, deletes, renames and lists files by path, turning system errors into FileResult
 * values. Deleting and renaming first take the share byte through a WriteShareGuard, change the
 * name while it is held, and let the guard's destructor give it up on return. The two renames then
 * sync the folders concerned, so success means that the new names were flushed as well. Listing
 * and mask matching share one pair of helpers: names and masks are folded to code points, then
 * compared by a wildcard matcher. Nothing is kept between calls.
 */
#include "qlxfilesys.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <utility>

#include "qlxfile_internal.h"
#include "qlxfilecalls.h"
#include "qlxfolderreach.h"
#include "qlxos.h"

namespace qlx::platform {
namespace {

// The nanoseconds count forward from tv_sec even before 1970: -1 s with 500000000 ns gives -1000 +
// 500 = -500 ms. The UTC offset is asked for the file's own time, not for now.
WallClock ClockFromStatx(const struct statx_timestamp& time) {
  std::int64_t ms = static_cast<std::int64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
  return WallClock{ms, UtcOffsetMinutes(static_cast<std::time_t>(time.tv_sec))};
}

// Holds a file's share byte for writing while the file is deleted or renamed,
// so that neither happens while any handle has the file open. Files this
// process cannot open for writing, and folders, are left unguarded: their
// removal is decided by the folder's permissions alone.
class WriteShareGuard {
 public:
  WriteShareGuard() = default;
  WriteShareGuard(const WriteShareGuard&) = delete;
  WriteShareGuard& operator=(const WriteShareGuard&) = delete;
  ~WriteShareGuard() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Ok means either that the lock is held or that the file is one of the unguarded kinds, so
  // callers go on to the system call, which gives the verdict. Call it once per guard: a second
  // call would overwrite the descriptor that the destructor closes.
  FileResult Take(const std::string& path) {
    fd_ = OpenCloexec(path, O_RDWR, 0);
    if (fd_ < 0) {
      int error = errno;
      switch (error) {
        case EISDIR:
        case EACCES:
        case EPERM:
        case EROFS:
        case ETXTBSY:
          return FileResult{};
        default:
          return ResultFromErrno(error);
      }
    }
    // The lock belongs to this open file description, so it also conflicts with handles of the
    // same process, and closing the descriptor releases it.
    if (int error = SetOfdLock(fd_, F_WRLCK, kShareByteOffset, 1); error != 0) {
      if (error == EAGAIN || error == EACCES)
        return FileResult{FileStatus::SharingViolation, error};
      return FileResult{FileStatus::Failed, error};
    }
    return FileResult{};
  }

 private:
  int fd_ = -1;
};

// Code points folded for case-insensitive comparison; a byte that is not
// valid UTF-8 stays distinct from every character.
std::vector<UChar32> FoldedCodePoints(std::string_view text) {
  std::vector<UChar32> result;
  result.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::int32_t length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    std::int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // Real code points end at 0x10FFFF, so a stray byte 0xFF becomes 0x1100FF and equals no
    // character. Simple folding maps one code point to one, which lets "?" stand for exactly one.
    result.push_back(c < 0 ? 0x110000 + bytes[start] : u_foldCase(c, U_FOLD_CASE_DEFAULT));
  }
  return result;
}

bool MatchFolded(const std::vector<UChar32>& text, const std::vector<UChar32>& pattern) {
  // Greedy match that goes back to the last "*" on a mismatch: linear for
  // one "*", never exponential for many.
  std::size_t t = 0, p = 0;
  std::size_t starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++t;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starT = t;
    } else if (starP != std::string_view::npos) {
      // Lets the last "*" swallow one more code point and tries the rest of the pattern again.
      // With text "abab" and pattern "*ab", the first "ab" uses up the pattern at t = 2; the retry
      // at 1 fails on "b", and the one at 2 matches to the end.
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool IsFolderEntry(int dirFd, const struct dirent* entry) {
  if (entry->d_type == DT_DIR) return true;
  // The entry's own type usually settles the matter without a system call. Only links, and file
  // systems that report no type, need the stat, which follows a link to its target.
  if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) return false;
  struct stat st {};
  // A dangling link is no folder.
  if (::fstatat(dirFd, entry->d_name, &st, 0) != 0) return false;
  return S_ISDIR(st.st_mode);
}

}  // namespace

FileResult StatInfo(int dirFd, const char* path, int flags, FileInfo& info) {
  info = FileInfo{};
  struct statx stx {};
  if (::statx(dirFd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0)
    return ResultFromErrno(errno);
  info.IsDirectory = S_ISDIR(stx.stx_mode);
  info.Size = info.IsDirectory ? 0 : stx.stx_size;
  info.Modified = ClockFromStatx(stx.stx_mtime);
  if (stx.stx_mask & STATX_BTIME) info.Created = ClockFromStatx(stx.stx_btime);
  // The mode bits are looked at first because root passes the access check even on a file without
  // write bits. The access check uses the effective ids, and a failure for other reasons than
  // refused writing leaves ReadOnly false.
  if ((stx.stx_mode & 0222) == 0) {
    info.ReadOnly = true;
  } else if (::faccessat(dirFd, path, W_OK, AT_EACCESS | (flags & AT_EMPTY_PATH)) != 0) {
    info.ReadOnly = errno == EACCES || errno == EROFS || errno == EPERM;
  }
  return FileResult{};
}

FileResult GetFileInfo(const std::string& path, FileInfo& info) {
  CountFileCall();
  return StatInfo(AT_FDCWD, ReachedName(path).c_str(), 0, info);
}

FileResult FindFile(const std::string& path, bool& isDirectory) {
  CountFileCall();
  isDirectory = false;
  struct statx stx {};
  if (::statx(AT_FDCWD, ReachedName(path).c_str(), 0, STATX_TYPE, &stx) != 0) return ResultFromErrno(errno);
  isDirectory = S_ISDIR(stx.stx_mode);
  return FileResult{};
}

FileResult DeleteFile(const std::string& path) {
  CountFileCall();
  WriteShareGuard guard;
  if (FileResult result = guard.Take(path); !result.Ok()) return result;
  // The guard is still in scope here, so the share byte stays locked until the name is gone. A
  // folder passes Take unguarded and is refused by unlink itself.
  if (::unlink(ReachedName(path).c_str()) != 0) return ResultFromErrno(errno);
  return FileResult{};
}

namespace {
// "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".", so the result can always be opened as
// a folder name.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}
}  // namespace

FileResult SyncFolderOf(const std::string& path) {
  CountFileCall();
  const int fd = OpenCloexec(FolderOf(path), O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return ResultFromErrno(errno);
  FileResult result;
  // A new or removed name lives in the folder, so flushing the file alone would not make it last
  // through a power loss. The error is saved before close can change errno.
  if (::fsync(fd) != 0) result = ResultFromErrno(errno);
  ::close(fd);
  return result;
}

FileResult RenameFile(const std::string& from, const std::string& to) {
  CountFileCall();
  WriteShareGuard guard;
  if (FileResult result = guard.Take(from); !result.Ok()) return result;
  FileResult result;
  if (::renameat2(AT_FDCWD, ReachedName(from).c_str(), AT_FDCWD, ReachedName(to).c_str(), RENAME_NOREPLACE) != 0) {
    // EINVAL: this file system cannot refuse an existing target by itself.
    if (errno != EINVAL && errno != ENOSYS) return ResultFromErrno(errno);
    result = internal::RenameByLink(from, to);
    if (!result.Ok()) return result;
  }
  // The rename has already happened by now: an error from here on means that it may not be on
  // disk, not that the old name is still there. The target's folder goes first, so the new name is
  // flushed before the old one's removal.
  result = SyncFolderOf(to);
  if (result.Ok() && FolderOf(from) != FolderOf(to)) result = SyncFolderOf(from);
  return result;
}

FileResult ReplaceFile(const std::string& from, const std::string& to) {
  CountFileCall();
  WriteShareGuard guard;
  if (FileResult result = guard.Take(from); !result.Ok()) return result;
  WriteShareGuard target;
  // A missing target is fine, as there is nothing to guard. If both paths lead to the same
  // writable file, the second lock meets the first and the call ends in SharingViolation.
  if (FileResult result = target.Take(to); !result.Ok() && result.Status != FileStatus::NotFound)
    return result;
  if (::rename(ReachedName(from).c_str(), ReachedName(to).c_str()) != 0) return ResultFromErrno(errno);
  FileResult result = SyncFolderOf(to);
  if (result.Ok() && FolderOf(from) != FolderOf(to)) result = SyncFolderOf(from);
  return result;
}

namespace internal {
// link fails when the target name exists, which gives the no-replace rule without renameat2.
// Between the two calls the file has both names, so a crash there loses neither.
FileResult RenameByLink(const std::string& from, const std::string& to) {
  CountFileCall();
  if (::link(ReachedName(from).c_str(), ReachedName(to).c_str()) != 0) return ResultFromErrno(errno);
  if (::unlink(ReachedName(from).c_str()) != 0) {
    FileResult result = ResultFromErrno(errno);
    ::unlink(ReachedName(to).c_str());  // leave the names as they were
    return result;
  }
  return FileResult{};
}
}  // namespace internal

FileResult CreateDirectory(const std::string& path) {
  CountFileCall();
  if (::mkdir(ReachedName(path).c_str(), 0777) != 0) return ResultFromErrno(errno);
  return FileResult{};
}

FileResult RemoveDirectory(const std::string& path) {
  CountFileCall();
  if (::rmdir(ReachedName(path).c_str()) != 0) return ResultFromErrno(errno);
  return FileResult{};
}

FileResult ListFiles(const std::string& pattern, std::vector<std::string>& names) {
  CountFileCall();
  names.clear();
  std::string folder = ".";
  std::string_view mask = pattern;
  // Only the part after the last slash is a mask; wildcards in the folder part are taken
  // literally. "/x*" lists "/" with mask "x*".
  if (auto slash = pattern.rfind('/'); slash != std::string::npos) {
    folder = slash == 0 ? std::string("/") : pattern.substr(0, slash);
    mask = std::string_view(pattern).substr(slash + 1);
  }
  int dirFd = OpenCloexec(folder, O_RDONLY | O_DIRECTORY, 0);
  if (dirFd < 0) return ResultFromErrno(errno);
  DIR* dir = ::fdopendir(dirFd);
  if (dir == nullptr) {
    FileResult result = ResultFromErrno(errno);
    ::close(dirFd);
    return result;
  }
  const std::vector<UChar32> foldedMask = FoldedCodePoints(mask);
  std::vector<std::pair<std::vector<UChar32>, std::string>> found;
  FileResult result;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. After
    // a failure the names read so far are still handed over, along with the error.
    errno = 0;
    const struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) result = ResultFromErrno(errno);
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::vector<UChar32> folded = FoldedCodePoints(name);
    // The mask is tried first, so that names it rejects never cost a stat.
    if (!MatchFolded(folded, foldedMask) || IsFolderEntry(dirFd, entry)) continue;
    found.emplace_back(std::move(folded), std::string(name));
  }
  ::closedir(dir);  // closes dirFd too
  // Orders by folded name, then by the exact bytes where two names differ only in case: "A.txt"
  // comes before "a.txt".
  std::sort(found.begin(), found.end());
  for (auto& entry : found) names.push_back(std::move(entry.second));
  return result;
}

bool MatchFileMask(std::string_view name, std::string_view mask) {
  return MatchFolded(FoldedCodePoints(name), FoldedCodePoints(mask));
}

}  // namespace qlx::platform
