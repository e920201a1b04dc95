// Files and byte-range locks as the engine's file layer expects them, on POSIX.
//
// A TQLX file handle is one open file description: reads and writes name their
// 64-bit offset, so handles keep no position at all and any number of streams
// can share one handle.
//
// Share modes. Every handle holds an open-file-description lock on one share
// byte (kShareByteOffset), far beyond any offset the engine uses: a read lock
// for shared opens, a write lock for exclusive ones. So an exclusive open fails
// while the file is open anywhere, in this process or another, and every open
// fails while it is open exclusively (FileStatus::SharingViolation). A handle
// opened for reading only cannot hold a write lock: its exclusive open holds a
// read lock, which keeps exclusive openers out but not shared ones.
//
// Byte-range locks conflict with every other holder: other processes, other
// handles of this process, and earlier locks of the same handle (any overlap is
// refused). They may lie far beyond the end of the file. Each lock is recorded
// in a process-wide table per file (device and inode) and then taken as an
// open-file-description write lock, so closing one handle never drops the locks
// of another handle of the same file.
//
// Paths are UTF-8. Errors come back as FileResult values, never as exceptions.
// Thread safety: ReadAt, WriteAt, Lock and Unlock may run concurrently on one
// handle; Open, Close and moves need the handle to themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "qlxos.h"

namespace qlx::platform {

enum class FileStatus : std::uint8_t {
  Ok,
  NotFound,          // no such file, or a folder on the path is missing
  AlreadyExists,     // the target name is taken
  AccessDenied,      // permissions, a read-only file system, or a folder where a file is needed
  SharingViolation,  // the file is open elsewhere in a mode that excludes this request
  Busy,              // a byte-range lock overlaps one held by another holder
  InvalidArgument,   // an offset or range the layer does not accept
  Failed,            // any other system error
};

struct FileResult {
  FileStatus Status = FileStatus::Ok;
  int SystemError = 0;  // errno of the failing call; 0 when there is none
  bool Ok() const { return Status == FileStatus::Ok; }
};

// True when an open for writing failed because writing is refused: the
// process may not write the file (EACCES, or EPERM for an immutable file) or
// its file system is mounted read-only (EROFS). Folders, running programs
// and every other failure answer false.
bool RefusesWriting(const FileResult& result);

enum class FileAccess : std::uint8_t { Read, ReadWrite };
enum class FileShare : std::uint8_t { Shared, Exclusive };
// CreateAlways makes the file or cuts an existing one to size 0, and only after
// the share lock is held, so a refused create never damages the file.
// OpenAlways opens the file, making it empty when it is missing, in one step:
// two processes that both find it missing never cut what the first one wrote.
enum class FileDisposition : std::uint8_t { OpenExisting, CreateAlways, OpenAlways };
// Who may read and write the file. Default: a file made by the open gets
// mode 0666 less the umask, and an existing file keeps its mode. OwnerOnly,
// for files that hold a secret: a file made by the open is made with mode
// 0600 in the same system call (never wider for a moment), whatever the
// umask; an open for writing of an existing file takes every group and
// other bit away before it returns (CreateAlways sets exactly 0600 before
// it cuts the file), so whatever the caller writes next is never readable
// by another account. An existing file of another owner, whose mode this
// process may not change, is left as its owner made it, but not cut and
// written afresh while others may read it (AccessDenied). Read-only opens
// change nothing.
enum class FilePermissions : std::uint8_t { Default, OwnerOnly };

struct FileOpenMode {
  FileAccess Access = FileAccess::ReadWrite;
  FileShare Share = FileShare::Shared;
  FileDisposition Disposition = FileDisposition::OpenExisting;
  FilePermissions Permissions = FilePermissions::Default;
};

// What tells one file from another that later takes its name: the device
// and inode the handle holds (no other file can have them while it is open),
// and the time of the file's last change of contents or name, in
// nanoseconds, as the handle's open found it.
struct FileIdentity {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::int64_t ChangedNs = 0;
  bool operator==(const FileIdentity&) const = default;
};

// A byte range to lock: Length bytes from Offset (Length >= 1).
struct LockRange {
  std::uint64_t Offset = 0;
  std::uint64_t Length = 0;
};

// The reserved share byte. Lock ranges must end before it.
inline constexpr std::uint64_t kShareByteOffset = std::uint64_t{1} << 62;

struct FileInfo {
  bool IsDirectory = false;
  // The file gives this process no write permission, or has no write bit at
  // all (the nearest thing to a read-only attribute; it holds for root too).
  bool ReadOnly = false;
  std::uint64_t Size = 0;
  WallClock Modified{};
  // Absent when the file system keeps no creation time.
  std::optional<WallClock> Created;
};

class File {
 public:
  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;

  // REQUIRES: the handle is closed. CreateAlways and OpenAlways need
  // FileAccess::ReadWrite.
  FileResult Open(const std::string& path, FileOpenMode mode);
  // Releases the handle's byte-range locks and its share lock.
  FileResult Close();
  // Keeps the descriptor but gives up the share lock, so that the handle
  // holds nothing another open could meet (an exclusive one, here or in
  // another process) until Resume. Refused (InvalidArgument) while the
  // handle holds a byte-range lock or is parked already.
  FileResult Park();
  // Takes a parked handle back for an open of path in mode, as Open would
  // find it: the share lock again, then the name must still lead to the file
  // the descriptor holds, and the mode must be the one it was opened in.
  // The file's permission bits and owners must be as the open found them:
  // an open now could be refused or read-only. An OwnerOnly mode for
  // writing is not resumed on a file that others may read: the fresh open
  // narrows it. The identity's time is read afresh. On any failure the
  // handle is closed and the caller opens the name anew. CreateAlways is never resumed.
  FileResult Resume(const std::string& path, FileOpenMode mode);
  bool IsParked() const { return parked_; }

  bool IsOpen() const { return fd_ >= 0; }
  // The handle was opened for reading only.
  bool IsReadOnly() const { return readOnly_; }
  // The open file's identity as Open found it (zeros when closed), its
  // time as RefreshIdentity last read it.
  const FileIdentity& Identity() const { return identity_; }
  // Reads the open file's change time afresh into its identity: own writes
  // since the open moved it. False, the identity as it was, when the
  // system cannot tell it.
  bool RefreshIdentity();

  // Read up to buffer.size() bytes at offset; fewer only at the end of the file.
  FileResult ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& transferred);
  // Write all of data at offset; transferred tells how much landed on failure.
  FileResult WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data,
                     std::size_t& transferred);
  FileResult Size(std::uint64_t& size) const;
  FileResult SetSize(std::uint64_t size);
  // Makes sure the file system has room for length bytes at offset without
  // changing the file's size, so a later write there cannot run out of
  // space and a kill before that write leaves no new bytes in the file.
  // Where the file system cannot reserve, only checks that it has that much
  // free space (Failed with ENOSPC when it has not).
  FileResult Reserve(std::uint64_t offset, std::uint64_t length);
  FileResult Flush();
  // As Flush, for the data and the size only: no time stamps.
  FileResult FlushData();
  FileResult Info(FileInfo& info) const;
  // Takes every group and other bit away from the open file, as an
  // OwnerOnly open for writing does (FilePermissions): for a file that others
  // were given rights to while this handle held it. A file of another owner
  // is left as it is.
  FileResult NarrowToOwner();

  // Busy when any byte of the range is held by another holder or by an earlier
  // lock of this handle.
  FileResult Lock(LockRange range);
  // Releases this handle's lock that starts at offset, whatever its length;
  // NotFound when this handle holds none there.
  FileResult Unlock(std::uint64_t offset);
  // Releases, in one system call, every lock of this handle that lies within
  // the range. InvalidArgument when one of them reaches past either end (the
  // call would split it); NotFound when the range holds none of them.
  FileResult UnlockWithin(LockRange range);
  // This handle's lock over exactly whole becomes the locks of keep (sorted,
  // apart, inside whole): only the bytes between them are released, one
  // system call per gap, so no kept byte is free for a moment. NotFound when
  // this handle holds no lock of exactly whole; InvalidArgument for a keep
  // list that is not sorted, apart and inside.
  FileResult NarrowLock(LockRange whole, std::span<const LockRange> keep);

  // The file's first length bytes as a read-only view shared with the
  // system's cache: a look at it sees every write to those bytes, by this
  // handle, another handle or another process, without a system call. Made
  // at the first request (counted as one call) and kept until Close or a
  // SetSize of this handle below its length; nil when
  // the file is shorter than length or the system gives no view (the caller
  // reads instead). Nothing may cut the file to nothing while a view is
  // open: a look at a page wholly past the end faults.
  const std::uint8_t* HeadView(std::size_t length);

 private:
  void Reset();
  // The handle is open and the range one a lock can cover; last is its last byte.
  FileResult CheckRange(LockRange range, std::uint64_t& last) const;

  int fd_ = -1;
  bool readOnly_ = false;
  bool exclusiveShare_ = false;  // holds the share byte for writing when not parked
  bool parked_ = false;
  // The file's permission bits and owners as the open found them.
  std::uint32_t permissions_ = 0;
  std::uint32_t ownerUser_ = 0;
  std::uint32_t ownerGroup_ = 0;
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
  FileIdentity identity_;
  std::uint64_t owner_ = 0;  // identifies this handle in the lock table
  void* view_ = nullptr;     // HeadView's mapping, or nil
  std::size_t viewLength_ = 0;
};

}  // namespace qlx::platform
