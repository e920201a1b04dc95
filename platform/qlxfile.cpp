#include "qlxfile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <compare>
#include <map>
#include <mutex>
#include <vector>

#include "qlxfile_internal.h"
#include "qlxfilecalls.h"
#include "qlxfolderreach.h"

namespace qlx::platform {

namespace {
std::atomic<std::uint64_t> fileCalls{0};
}  // namespace

std::uint64_t FileCallCount() { return fileCalls.load(std::memory_order_relaxed); }

void CountFileCall() { fileCalls.fetch_add(1, std::memory_order_relaxed); }
namespace {

// A file that another process renames or deletes between our open and our
// share lock is opened again under its name; a name that keeps changing under
// us is reported as shared elsewhere after this many tries.
constexpr int kOpenAttempts = 8;

struct FileKey {
  std::uint64_t Device;
  std::uint64_t Inode;
  auto operator<=>(const FileKey&) const = default;
};

struct HeldLock {
  std::uint64_t Last;   // last byte of the range
  std::uint64_t Owner;  // the handle that holds it
};

using HeldLocks = std::map<std::uint64_t, HeldLock>;

// How many entries of released locks the table keeps for the next locks.
constexpr std::size_t kSpareLockEntries = 16;

// Every byte-range lock of this process, per file, sorted by start. The
// system call that takes or drops a lock runs under the mutex too, so the table
// and the system's locks never disagree as seen from another thread.
struct LockTable {
  LockTable() { Spares.reserve(kSpareLockEntries); }
  std::mutex Mutex;
  std::map<FileKey, HeldLocks> Files;
  // Entries of locks released one by one, taken again by the next locks: a
  // statement run again and again takes and releases the same few locks,
  // and makes no allocation for them. Never more than kSpareLockEntries, so
  // that keeping one never allocates.
  std::vector<HeldLocks::node_type> Spares;

  void Add(HeldLocks& held, HeldLocks::iterator hint, std::uint64_t offset, HeldLock lock) {
    if (Spares.empty()) {
      held.emplace_hint(hint, offset, lock);
      return;
    }
    HeldLocks::node_type entry = std::move(Spares.back());
    Spares.pop_back();
    entry.key() = offset;
    entry.mapped() = lock;
    held.insert(hint, std::move(entry));
  }

  void Remove(HeldLocks& held, HeldLocks::iterator lock) noexcept {
    HeldLocks::node_type entry = held.extract(lock);
    if (Spares.size() < kSpareLockEntries) Spares.push_back(std::move(entry));
  }
};

LockTable& Locks() {
  // Never destroyed: handles may be closed by static destructors of other units.
  static LockTable* table = new LockTable;
  return *table;
}

std::uint64_t NewOwnerId() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// For an OwnerOnly open for writing (see FilePermissions): takes the group
// and other bits away (exactly 0600 when the file is about to be cut and
// written afresh); info is the file's stat, brought up to date when the
// mode changed. An existing file this process may not change the mode of
// (another account's) is left as its owner made it; such a file is not cut
// and written afresh while others may read it (AccessDenied).
FileResult NarrowDescriptorToOwner(int fd, bool fresh, struct stat& info) {
  const mode_t bits = info.st_mode & 07777;
  const mode_t wanted = fresh ? 0600 : bits & 0700;
  if (bits == wanted) return FileResult{};
  if (::fchmod(fd, wanted) != 0) {
    const int error = errno;
    if (error == EPERM && !(fresh && (bits & 077) != 0)) return FileResult{};
    return ResultFromErrno(error);
  }
  if (::fstat(fd, &info) != 0) return ResultFromErrno(errno);
  return FileResult{};
}

}  // namespace

FileResult ResultFromErrno(int error) {
  FileStatus status = FileStatus::Failed;
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      status = FileStatus::NotFound;
      break;
    case EEXIST:
      status = FileStatus::AlreadyExists;
      break;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      status = FileStatus::AccessDenied;
      break;
    case EINVAL:
      status = FileStatus::InvalidArgument;
      break;
    default:
      break;
  }
  return FileResult{status, error};
}

int SetOfdLock(int fd, short type, std::uint64_t offset, std::uint64_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(length);
  lock.l_pid = 0;  // required for open-file-description locks
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

int OpenCloexec(const std::string& path, int flags, mode_t mode) {
  for (;;) {
    int fd = ::open(ReachedName(path).c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

File::~File() {
  if (IsOpen()) Close();
}

File::File(File&& other) noexcept {
  *this = std::move(other);
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (IsOpen()) Close();
    fd_ = other.fd_;
    readOnly_ = other.readOnly_;
    exclusiveShare_ = other.exclusiveShare_;
    parked_ = other.parked_;
    permissions_ = other.permissions_;
    ownerUser_ = other.ownerUser_;
    ownerGroup_ = other.ownerGroup_;
    device_ = other.device_;
    inode_ = other.inode_;
    identity_ = other.identity_;
    owner_ = other.owner_;
    view_ = other.view_;
    viewLength_ = other.viewLength_;
    other.Reset();
  }
  return *this;
}

void File::Reset() {
  fd_ = -1;
  readOnly_ = false;
  exclusiveShare_ = false;
  parked_ = false;
  permissions_ = 0;
  ownerUser_ = 0;
  ownerGroup_ = 0;
  device_ = 0;
  inode_ = 0;
  identity_ = FileIdentity{};
  owner_ = 0;
  view_ = nullptr;
  viewLength_ = 0;
}

bool RefusesWriting(const FileResult& result) {
  if (result.Status != FileStatus::AccessDenied) return false;
  return result.SystemError == EACCES || result.SystemError == EPERM || result.SystemError == EROFS;
}

FileResult File::Open(const std::string& path, FileOpenMode mode) {
  CountFileCall();
  if (IsOpen()) return FileResult{FileStatus::InvalidArgument, EBADF};
  const bool truncate = mode.Disposition == FileDisposition::CreateAlways;
  const bool create = truncate || mode.Disposition == FileDisposition::OpenAlways;
  const bool write = mode.Access == FileAccess::ReadWrite;
  if (create && !write) return FileResult{FileStatus::InvalidArgument, EINVAL};
  const int flags = (write ? O_RDWR : O_RDONLY) | (create ? O_CREAT : 0);
  // A read-only descriptor cannot hold a write lock; see the header.
  const short shareType = mode.Share == FileShare::Exclusive && write ? F_WRLCK : F_RDLCK;

  const bool ownerOnly = mode.Permissions == FilePermissions::OwnerOnly;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    int fd = OpenCloexec(path, flags, ownerOnly ? 0600 : 0666);
    if (fd < 0) return ResultFromErrno(errno);
    auto fail = [fd](FileResult result) {
      ::close(fd);
      return result;
    };
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) return fail(ResultFromErrno(errno));
    if (S_ISDIR(opened.st_mode)) return fail(FileResult{FileStatus::AccessDenied, EISDIR});
    if (int error = SetOfdLock(fd, shareType, kShareByteOffset, 1); error != 0) {
      if (error == EAGAIN || error == EACCES)
        return fail(FileResult{FileStatus::SharingViolation, error});
      return fail(FileResult{FileStatus::Failed, error});
    }
    // The name must still lead to the file we locked: a file deleted or
    // renamed by its exclusive holder meanwhile is not the file asked for.
    struct stat named {};
    if (::stat(ReachedName(path).c_str(), &named) != 0 || named.st_dev != opened.st_dev ||
        named.st_ino != opened.st_ino) {
      ::close(fd);
      continue;
    }
    if (ownerOnly && write) {
      if (FileResult narrowed = NarrowDescriptorToOwner(fd, truncate, named); !narrowed.Ok())
        return fail(narrowed);
    }
    if (truncate && ::ftruncate(fd, 0) != 0) return fail(ResultFromErrno(errno));
    fd_ = fd;
    readOnly_ = !write;
    exclusiveShare_ = shareType == F_WRLCK;
    permissions_ = static_cast<std::uint32_t>(named.st_mode);
    ownerUser_ = static_cast<std::uint32_t>(named.st_uid);
    ownerGroup_ = static_cast<std::uint32_t>(named.st_gid);
    device_ = static_cast<std::uint64_t>(opened.st_dev);
    inode_ = static_cast<std::uint64_t>(opened.st_ino);
    identity_ = FileIdentity{device_, inode_,
                             static_cast<std::int64_t>(named.st_ctim.tv_sec) * 1000000000 +
                                 named.st_ctim.tv_nsec};
    owner_ = NewOwnerId();
    return FileResult{};
  }
  return FileResult{FileStatus::SharingViolation, EAGAIN};
}

FileResult File::Close() {
  CountFileCall();
  if (!IsOpen()) return FileResult{};
  if (view_ != nullptr) ::munmap(view_, viewLength_);
  int error = 0;
  {
    // Closing drops the system's locks of this handle; the table entries go
    // at the same moment, so no other handle sees one without the other.
    LockTable& table = Locks();
    std::lock_guard<std::mutex> guard(table.Mutex);
    // Linux releases the descriptor even when close reports EINTR: never retry.
    if (::close(fd_) != 0 && errno != EINTR) error = errno;
    auto file = table.Files.find(FileKey{device_, inode_});
    if (file != table.Files.end()) {
      std::erase_if(file->second, [this](const auto& held) { return held.second.Owner == owner_; });
      if (file->second.empty()) table.Files.erase(file);
    }
  }
  Reset();
  return error == 0 ? FileResult{} : FileResult{FileStatus::Failed, error};
}

FileResult File::Park() {
  CountFileCall();
  if (!IsOpen() || parked_) return FileResult{FileStatus::InvalidArgument, EBADF};
  LockTable& table = Locks();
  std::lock_guard<std::mutex> guard(table.Mutex);
  auto file = table.Files.find(FileKey{device_, inode_});
  if (file != table.Files.end() &&
      std::any_of(file->second.begin(), file->second.end(),
                  [this](const auto& held) { return held.second.Owner == owner_; }))
    return FileResult{FileStatus::InvalidArgument, EBUSY};
  if (int error = SetOfdLock(fd_, F_UNLCK, kShareByteOffset, 1); error != 0)
    return FileResult{FileStatus::Failed, error};
  parked_ = true;
  return FileResult{};
}

FileResult File::NarrowToOwner() {
  CountFileCall();
  if (!IsOpen()) return FileResult{FileStatus::InvalidArgument, EBADF};
  if (readOnly_) return FileResult{};  // writes nothing here, so reveals nothing
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return ResultFromErrno(errno);
  if (FileResult narrowed = NarrowDescriptorToOwner(fd_, false, info); !narrowed.Ok())
    return narrowed;
  permissions_ = static_cast<std::uint32_t>(info.st_mode);
  return FileResult{};
}

bool File::RefreshIdentity() {
  if (!IsOpen()) return false;
  struct stat opened {};
  if (::fstat(fd_, &opened) != 0) return false;
  identity_.ChangedNs =
      static_cast<std::int64_t>(opened.st_ctim.tv_sec) * 1000000000 + opened.st_ctim.tv_nsec;
  return true;
}

FileResult File::Resume(const std::string& path, FileOpenMode mode) {
  CountFileCall();
  if (!IsOpen() || !parked_) return FileResult{FileStatus::InvalidArgument, EBADF};
  const auto fail = [this](FileResult result) {
    Close();
    return result;
  };
  const bool write = mode.Access == FileAccess::ReadWrite;
  const short shareType = mode.Share == FileShare::Exclusive && write ? F_WRLCK : F_RDLCK;
  if (mode.Disposition == FileDisposition::CreateAlways || write == readOnly_ ||
      (shareType == F_WRLCK) != exclusiveShare_)
    return fail(FileResult{FileStatus::InvalidArgument, EINVAL});
  if (mode.Permissions == FilePermissions::OwnerOnly && write && (permissions_ & 077) != 0)
    return fail(FileResult{FileStatus::InvalidArgument, EINVAL});
  if (int error = SetOfdLock(fd_, shareType, kShareByteOffset, 1); error != 0) {
    if (error == EAGAIN || error == EACCES)
      return fail(FileResult{FileStatus::SharingViolation, error});
    return fail(FileResult{FileStatus::Failed, error});
  }
  parked_ = false;
  // As Open checks after its lock: the name leads to this file still.
  struct stat named {};
  if (::stat(ReachedName(path).c_str(), &named) != 0) return fail(ResultFromErrno(errno));
  if (static_cast<std::uint64_t>(named.st_dev) != device_ ||
      static_cast<std::uint64_t>(named.st_ino) != inode_)
    return fail(FileResult{FileStatus::NotFound, ENOENT});
  if (static_cast<std::uint32_t>(named.st_mode) != permissions_ ||
      static_cast<std::uint32_t>(named.st_uid) != ownerUser_ ||
      static_cast<std::uint32_t>(named.st_gid) != ownerGroup_)
    return fail(FileResult{FileStatus::AccessDenied, EACCES});
  // A head view longer than the file now is would fault at a look.
  if (view_ != nullptr && static_cast<std::uint64_t>(named.st_size) < viewLength_) {
    ::munmap(view_, viewLength_);
    view_ = nullptr;
    viewLength_ = 0;
  }
  identity_.ChangedNs =
      static_cast<std::int64_t>(named.st_ctim.tv_sec) * 1000000000 + named.st_ctim.tv_nsec;
  return FileResult{};
}

namespace {

// Moves size bytes at offset with repeated calls of transfer (pread or pwrite
// bound to a descriptor and buffer), through EINTR and short transfers.
// Stops early only when a read reaches the end of the file.
template <typename Transfer>
FileResult TransferAll(std::uint64_t offset, std::size_t size, bool reading,
                       std::size_t& transferred, Transfer transfer) {
  transferred = 0;
  if (offset > static_cast<std::uint64_t>(INT64_MAX) ||
      size > static_cast<std::uint64_t>(INT64_MAX) - offset)
    return FileResult{FileStatus::InvalidArgument, EINVAL};
  while (transferred < size) {
    ssize_t n = transfer(transferred, static_cast<off_t>(offset + transferred));
    if (n < 0) {
      if (errno == EINTR) continue;
      return ResultFromErrno(errno);
    }
    if (n == 0) {
      if (reading) break;  // end of file
      // A write that moves nothing would loop for ever; the device is full.
      return FileResult{FileStatus::Failed, ENOSPC};
    }
    transferred += static_cast<std::size_t>(n);
  }
  return FileResult{};
}

}  // namespace

FileResult File::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer,
                        std::size_t& transferred) {
  CountFileCall();
  transferred = 0;
  if (!IsOpen()) return FileResult{FileStatus::InvalidArgument, EBADF};
  return TransferAll(offset, buffer.size(), true, transferred, [&](std::size_t done, off_t at) {
    return ::pread(fd_, buffer.data() + done, buffer.size() - done, at);
  });
}

const std::uint8_t* File::HeadView(std::size_t length) {
  if (view_ != nullptr && viewLength_ >= length) return static_cast<const std::uint8_t*>(view_);
  if (!IsOpen() || length == 0) return nullptr;
  CountFileCall();
  std::uint64_t size = 0;
  if (!Size(size).Ok() || size < length) return nullptr;
  void* view = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd_, 0);
  if (view == MAP_FAILED) return nullptr;
  if (view_ != nullptr) ::munmap(view_, viewLength_);
  view_ = view;
  viewLength_ = length;
  return static_cast<const std::uint8_t*>(view_);
}

FileResult File::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data,
                         std::size_t& transferred) {
  CountFileCall();
  transferred = 0;
  if (!IsOpen()) return FileResult{FileStatus::InvalidArgument, EBADF};
  return TransferAll(offset, data.size(), false, transferred, [&](std::size_t done, off_t at) {
    return ::pwrite(fd_, data.data() + done, data.size() - done, at);
  });
}

FileResult File::Size(std::uint64_t& size) const {
  CountFileCall();
  size = 0;
  if (!IsOpen()) return FileResult{FileStatus::InvalidArgument, EBADF};
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return ResultFromErrno(errno);
  size = static_cast<std::uint64_t>(st.st_size);
  return FileResult{};
}

FileResult File::SetSize(std::uint64_t size) {
  CountFileCall();
  if (!IsOpen()) return FileResult{FileStatus::InvalidArgument, EBADF};
  if (size > static_cast<std::uint64_t>(INT64_MAX))
    return FileResult{FileStatus::InvalidArgument, EINVAL};
  for (;;) {
    if (::ftruncate(fd_, static_cast<off_t>(size)) == 0) break;
    if (errno != EINTR) return ResultFromErrno(errno);
  }
  // A head view longer than the file now is would fault at a look.
  if (view_ != nullptr && size < viewLength_) {
    ::munmap(view_, viewLength_);
    view_ = nullptr;
    viewLength_ = 0;
  }
  return FileResult{};
}

FileResult File::Reserve(std::uint64_t offset, std::uint64_t length) {
  CountFileCall();
  if (!IsOpen()) return FileResult{FileStatus::InvalidArgument, EBADF};
  if (length == 0) return FileResult{};
  if (offset > static_cast<std::uint64_t>(INT64_MAX) ||
      length > static_cast<std::uint64_t>(INT64_MAX) - offset)
    return FileResult{FileStatus::InvalidArgument, EINVAL};
  for (;;) {
    if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                    static_cast<off_t>(length)) == 0)
      return FileResult{};
    if (errno == EINTR) continue;
    if (errno != EOPNOTSUPP && errno != ENOSYS) return ResultFromErrno(errno);
    break;
  }
  // No reservation here: the free space is the best guess at success.
  struct statvfs fs {};
  if (::fstatvfs(fd_, &fs) != 0) return FileResult{};
  const std::uint64_t unit = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
  if (unit != 0 && fs.f_bavail < (length + unit - 1) / unit)
    return FileResult{FileStatus::Failed, ENOSPC};
  return FileResult{};
}

FileResult File::FlushData() {
  CountFileCall();
  if (!IsOpen()) return FileResult{FileStatus::InvalidArgument, EBADF};
  for (;;) {
    if (::fdatasync(fd_) == 0) return FileResult{};
    if (errno != EINTR) return ResultFromErrno(errno);
  }
}

FileResult File::Flush() {
  CountFileCall();
  if (!IsOpen()) return FileResult{FileStatus::InvalidArgument, EBADF};
  for (;;) {
    if (::fsync(fd_) == 0) return FileResult{};
    if (errno != EINTR) return ResultFromErrno(errno);
  }
}

FileResult File::Info(FileInfo& info) const {
  CountFileCall();
  info = FileInfo{};
  if (!IsOpen()) return FileResult{FileStatus::InvalidArgument, EBADF};
  FileResult result = StatInfo(fd_, "", AT_EMPTY_PATH, info);
  if (result.Ok() && readOnly_) info.ReadOnly = true;
  return result;
}

FileResult File::CheckRange(LockRange range, std::uint64_t& last) const {
  if (!IsOpen()) return FileResult{FileStatus::InvalidArgument, EBADF};
  if (range.Length == 0 || range.Offset >= kShareByteOffset ||
      range.Length > kShareByteOffset - range.Offset)
    return FileResult{FileStatus::InvalidArgument, EINVAL};
  last = range.Offset + range.Length - 1;
  return FileResult{};
}

FileResult File::Lock(LockRange range) {
  CountFileCall();
  std::uint64_t last = 0;
  if (FileResult checked = CheckRange(range, last); !checked.Ok()) return checked;

  LockTable& table = Locks();
  std::lock_guard<std::mutex> guard(table.Mutex);
  auto& held = table.Files[FileKey{device_, inode_}];
  // Locks taken in rising order (the rows a transaction appends) land after
  // every held one: no search of a table that holds one entry per row.
  const bool beyondAll = !held.empty() && held.rbegin()->first < range.Offset;
  auto next = beyondAll ? held.end() : held.lower_bound(range.Offset);
  bool overlaps = (next != held.end() && next->first <= last) ||
                  (next != held.begin() && std::prev(next)->second.Last >= range.Offset);
  int error = overlaps ? 0 : SetOfdLock(fd_, F_WRLCK, range.Offset, range.Length);
  if (overlaps || error != 0) {
    if (held.empty()) table.Files.erase(FileKey{device_, inode_});
    if (overlaps || error == EAGAIN || error == EACCES) return FileResult{FileStatus::Busy, error};
    return FileResult{FileStatus::Failed, error};
  }
  table.Add(held, next, range.Offset, HeldLock{last, owner_});
  return FileResult{};
}

FileResult File::Unlock(std::uint64_t offset) {
  CountFileCall();
  if (!IsOpen()) return FileResult{FileStatus::InvalidArgument, EBADF};
  LockTable& table = Locks();
  std::lock_guard<std::mutex> guard(table.Mutex);
  auto file = table.Files.find(FileKey{device_, inode_});
  if (file == table.Files.end()) return FileResult{FileStatus::NotFound, 0};
  auto lock = file->second.find(offset);
  if (lock == file->second.end() || lock->second.Owner != owner_)
    return FileResult{FileStatus::NotFound, 0};
  if (int error = SetOfdLock(fd_, F_UNLCK, offset, lock->second.Last - offset + 1); error != 0)
    return FileResult{FileStatus::Failed, error};
  table.Remove(file->second, lock);
  if (file->second.empty()) table.Files.erase(file);
  return FileResult{};
}

FileResult File::NarrowLock(LockRange whole, std::span<const LockRange> keep) {
  CountFileCall();
  std::uint64_t last = 0;
  if (FileResult checked = CheckRange(whole, last); !checked.Ok()) return checked;
  std::uint64_t from = whole.Offset;  // the first byte not yet dealt with
  for (const LockRange& part : keep) {
    if (part.Length == 0 || part.Offset < from || part.Offset > last ||
        part.Length - 1 > last - part.Offset)
      return FileResult{FileStatus::InvalidArgument, EINVAL};
    from = part.Offset + part.Length;
  }
  LockTable& table = Locks();
  std::lock_guard<std::mutex> guard(table.Mutex);
  auto file = table.Files.find(FileKey{device_, inode_});
  if (file == table.Files.end()) return FileResult{FileStatus::NotFound, 0};
  auto& held = file->second;
  auto lock = held.find(whole.Offset);
  if (lock == held.end() || lock->second.Owner != owner_ || lock->second.Last != last)
    return FileResult{FileStatus::NotFound, 0};
  from = whole.Offset;
  auto release = [&](std::uint64_t end) {  // the gap [from, end)
    return end > from ? SetOfdLock(fd_, F_UNLCK, from, end - from) : 0;
  };
  for (const LockRange& part : keep) {
    if (int error = release(part.Offset); error != 0) return FileResult{FileStatus::Failed, error};
    from = part.Offset + part.Length;
  }
  if (from <= last) {
    if (int error = release(last + 1); error != 0) return FileResult{FileStatus::Failed, error};
  }
  held.erase(lock);
  for (const LockRange& part : keep)
    held.emplace(part.Offset, HeldLock{part.Offset + part.Length - 1, owner_});
  if (held.empty()) table.Files.erase(file);
  return FileResult{};
}

FileResult File::UnlockWithin(LockRange range) {
  CountFileCall();
  std::uint64_t last = 0;
  if (FileResult checked = CheckRange(range, last); !checked.Ok()) return checked;
  LockTable& table = Locks();
  std::lock_guard<std::mutex> guard(table.Mutex);
  auto file = table.Files.find(FileKey{device_, inode_});
  if (file == table.Files.end()) return FileResult{FileStatus::NotFound, 0};
  auto& held = file->second;
  const auto first = held.lower_bound(range.Offset);
  if (first != held.begin() && std::prev(first)->second.Owner == owner_ &&
      std::prev(first)->second.Last >= range.Offset)
    return FileResult{FileStatus::InvalidArgument, EINVAL};
  bool any = false;
  auto end = first;
  for (; end != held.end() && end->first <= last; ++end) {
    if (end->second.Owner != owner_) continue;
    if (end->second.Last > last) return FileResult{FileStatus::InvalidArgument, EINVAL};
    any = true;
  }
  if (!any) return FileResult{FileStatus::NotFound, 0};
  // The system releases only this description's bytes: locks of other
  // handles inside the range stay, as their entries do.
  if (int error = SetOfdLock(fd_, F_UNLCK, range.Offset, range.Length); error != 0)
    return FileResult{FileStatus::Failed, error};
  for (auto it = first; it != end;) {
    it = it->second.Owner == owner_ ? held.erase(it) : std::next(it);
  }
  if (held.empty()) table.Files.erase(file);
  return FileResult{};
}

}  // namespace qlx::platform
