// The file layer: the abstract file, the abstract file manager that keeps a
// table of the files it has open, the file stream through which every read,
// write and byte-range lock of the engine is made, and the path helpers.
//
// Several streams may be open on one file at once. They share one file object
// and its handle, but each stream keeps its own 64-bit position: every access
// runs at that position inside the file's critical section, so two streams on
// one file never move each other (a relative seek is resolved against the
// stream's own position too).
//
// Engine names and paths are single-byte code-page text; "/" separates folders.
//
// Thread safety: a manager is safe for concurrent use (its table is guarded by
// a reader/writer section, each file by its own re-entrant critical section;
// the manager's section is always taken before a file's). A stream belongs to
// one thread at a time. REQUIRES: every stream is destroyed before its manager.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qlxcommon.h"
#include "qlxdatetime.h"
#include "qlxerrorcodes.h"
#include "qlxhandle.h"
#include "qlxstream.h"
#include "qlxtypes.h"

namespace qlx {

class TQLXEnvironment;
class TQLXFileManager;
class TQLXFileStream;
class TQLXStringsList;

// Where a database's files live: on disk, in memory, or in the engine's own
// memory for its internal databases (the configuration's tables and the
// cursor cache), apart from the in-memory databases users create.
enum class TQLXDatabaseStorage { Disk, InMemory, Internal };

// One copy of TQLXFile::CopyEachAt: count bytes at offset into buffer; actual
// is set to the bytes copied. With mayView, a file that keeps its bytes in
// this process may instead hand over view: a pointer to the count bytes
// where the file keeps them, which view keeps alive and which never change
// (a later write of the file goes to a fresh copy of what a view shows).
// buffer is then left as it was.
struct TQLXFileCopy {
  Int64 offset = 0;
  void* buffer = nullptr;
  Int32 count = 0;
  Int32 actual = 0;
  bool mayView = false;
  std::shared_ptr<const UInt8[]> view;
  const UInt8* viewBytes = nullptr;
};

// Pages of a file kept in this process, as TQLXFile::ViewPages hands them
// over: pages[i] holds the file's bytes from start + i x pageSize, kept
// alive and never changed (a later write of the file goes to a fresh copy
// of the page); the file's bytes in them end at end. writes is the file's
// write count when the views were taken; the count at writeCount moves at
// every change of the file (a write, a new size, an emptying), so that while
// it stands at writes the views still show the file's bytes. writeCount
// lives as long as the file is open.
struct TQLXPageViews {
  std::vector<std::shared_ptr<const UInt8[]>> pages;
  Int64 start = 0;
  Int64 end = 0;
  Int32 pageSize = 0;
  UInt64 writes = 0;
  const std::atomic<UInt64>* writeCount = nullptr;
};

// One write of TQLXFile::WriteEachAt: count bytes of buffer at offset.
struct TQLXFileWrite {
  Int64 offset = 0;
  const void* buffer = nullptr;
  Int32 count = 0;
};

// Length bytes from Offset; a distinct type so that offset and length cannot
// be swapped silently.
struct TQLXLockRange {
  Int64 Offset = 0;
  Int64 Length = 0;
};

// What tells a file from another that later took its name: on disk its
// device and inode, and the time of its last change of contents or name (in
// nanoseconds) when its handle was opened; in memory the file's serial and
// its write count. All zeros for a file without one.
struct TQLXFileIdentity {
  UInt64 Device = 0;
  UInt64 Inode = 0;
  Int64 ChangedNs = 0;
  bool Known() const { return Device != 0 || Inode != 0; }
  bool operator==(const TQLXFileIdentity&) const = default;
};

// Who may read and write a file on disk. OwnerOnly is for files that hold
// a secret: one the open makes is readable and writable by its owner alone
// from its first byte, whatever the umask, and an existing one opened for
// writing loses every right of other accounts before the open returns.
// Files in memory have no rights.
enum class TQLXFilePermissions { Default, OwnerOnly };

// One held in-process byte-range lock.
struct TQLXFileLock {
  Int64 StartOffset = 0;
  Int64 EndOffset = 0;  // StartOffset + Length - 1
  Int64 Length = 0;
};

class TQLXFile {
 public:
  explicit TQLXFile(TQLXFileManager* manager);
  virtual ~TQLXFile();
  TQLXFile(const TQLXFile&) = delete;
  TQLXFile& operator=(const TQLXFile&) = delete;

  virtual Int64 GetSize() = 0;
  virtual void SetSize(Int64 size) = 0;
  // Local engine timestamps; 0 when unknown.
  virtual Timestamp GetCreatedTime() = 0;
  virtual Timestamp GetModifiedTime() = 0;
  // Adds one to OpenCount and returns a new stream; subclasses first create
  // or truncate the file itself.
  virtual std::unique_ptr<TQLXFileStream> CreateFile();
  // As CreateFile; subclasses first open the file when OpenCount is 0.
  virtual std::unique_ptr<TQLXFileStream> OpenFile(bool readOnly);
  // As OpenFile, but a missing file is made (empty) in the same step as the
  // open, and an existing one is never cut.
  virtual std::unique_ptr<TQLXFileStream> OpenOrCreateFile();
  virtual void CloseFile();
  // After the last CloseFile: the file kept its handle, without a lock, for
  // the next open of its name, and its entry stays in the manager's table
  // for that open to find (see TQLXFileManager::ReleaseFileStream).
  virtual bool KeepsHandle() const { return false; }
  // Closes the handle KeepsHandle kept; the entry is about to go.
  virtual void CloseKeptHandle() {}
  virtual void Rename(const std::string& newName);
  virtual void Delete() {}
  virtual void Flush() {}
  // As Flush, for the data and the size only.
  virtual void FlushData() { Flush(); }
  // Room for length bytes at offset, the size unchanged (nothing in memory).
  virtual void Reserve(Int64 /*offset*/, Int64 /*length*/) {}
  // Takes every right of other accounts away from the open file, as an
  // OwnerOnly open does (TQLXFilePermissions); nothing in memory.
  virtual void NarrowToOwner() {}
  // Transfers at the file's current access position (set by Seek) and moves
  // it; the count transferred, or -1 when the system refuses.
  // REQUIRES: offset + count lies within bytes.
  virtual Int32 ReadToBytes(TQLXBytes& bytes, Int32 offset, Int32 count) = 0;
  virtual Int32 Read(void* buffer, Int32 count) = 0;
  virtual Int32 WriteFromBytes(const TQLXBytes& bytes, Int32 offset, Int32 count) = 0;
  virtual Int32 Write(const void* buffer, Int32 count) = 0;
  // Origin SEEK_FROM_BEGINNING, SEEK_FROM_CURRENT or SEEK_FROM_END; returns
  // the new access position.
  virtual Int64 Seek(Int32 origin, Int64 offset) = 0;
  // Copies the file's first count bytes from a view of the system's cache,
  // which shows every process's writes, without a system call (after the
  // first); false when the file gives no such view (the caller reads).
  virtual bool CopyHead(void* /*buffer*/, Int32 /*count*/) { return false; }
  // A count that moves before every change of the file's bytes or size, for
  // a file whose every writer is in this process (nil otherwise): while it
  // stands where it stood before a copy, the bytes copied are the file's.
  virtual const std::atomic<UInt64>* WriteCount() const { return nullptr; }
  // The open file's identity; unknown (zeros) by default.
  virtual TQLXFileIdentity Identity() const { return {}; }
  // Brings Identity's time up to the file's own writes since the open (a
  // file that tells its identity afresh at each call does nothing).
  virtual void RefreshIdentity() {}
  // Fills each copy's buffer with the count bytes at its offset, straight
  // from where the file keeps them, under one lock, without a system call
  // and without moving the access position; each copy's actual is the count
  // copied (less at the end). False, nothing copied, when the file keeps no
  // bytes of its own in this process: the caller seeks and reads.
  virtual bool CopyEachAt(std::span<TQLXFileCopy> /*copies*/) { return false; }
  // Whether CopyEachAt serves this file: readers may then copy block by
  // block rather than read runs through a buffer.
  virtual bool CopiesInPlace() const { return false; }
  // The pages that hold the file's bytes from offset to offset + count,
  // where the file keeps them: false when the file keeps no bytes of its
  // own in this process or offset lies outside it.
  virtual bool ViewPages(Int64 /*offset*/, Int64 /*count*/, TQLXPageViews& /*views*/) {
    return false;
  }
  // Stores each write's bytes at its offset, under one lock, without a
  // system call and without moving the access position. False, nothing
  // written, when the file keeps no bytes of its own in this process or a
  // write starts before the file: the caller seeks and writes.
  virtual bool WriteEachAt(std::span<const TQLXFileWrite> /*writes*/) { return false; }
  // The in-process lock table: any overlap with a held range is refused, also
  // to the same caller; an unlock releases the lock that starts at the offset,
  // whatever its length.
  virtual bool LockRange(TQLXLockRange range);
  virtual bool UnlockRange(TQLXLockRange range);
  // Releases every lock that lies within the range in one step; false when
  // the range holds none, or one of them reaches past either end.
  virtual bool UnlockWithin(TQLXLockRange range);
  // The lock over exactly whole becomes the locks of keep (sorted, apart,
  // inside whole) without a moment when a kept byte is free; false when no
  // lock covers exactly whole or keep is not so.
  virtual bool NarrowLock(TQLXLockRange whole, const std::vector<TQLXLockRange>& keep);

  void Enter() { section_.Enter(); }
  void Leave() { section_.Leave(); }

  // Raise EQLXRuntimeError with the system's text for the error code.
  [[noreturn]] static void RaiseLastOSError(int systemError);
  [[noreturn]] void RaiseCreateError(const std::string& reason) const;
  [[noreturn]] void RaiseOpenError(const std::string& reason) const;
  [[noreturn]] void RaiseAccessDenied() const;
  [[noreturn]] void RaiseRenameError(const std::string& newName, const std::string& reason) const;
  [[noreturn]] void RaiseDeleteError(const std::string& reason) const;

  TQLXFileManager* Manager() const { return manager_; }
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool value) { exclusive_ = value; }
  // The system refused to open the file for writing (no permission, or a
  // read-only file system), and it was opened for reading instead.
  bool ReadOnly() const { return readOnly_; }
  bool Temporary() const { return temporary_; }
  void SetTemporary(bool value) { temporary_ = value; }
  bool Hidden() const { return hidden_; }
  void SetHidden(bool value) { hidden_ = value; }
  TQLXFilePermissions Permissions() const { return permissions_; }
  void SetPermissions(TQLXFilePermissions value) { permissions_ = value; }
  const std::string& FileName() const { return fileName_; }
  void SetFileName(const std::string& value) { fileName_ = value; }
  Int32 OpenCount() const { return openCount_; }
  Int32 LockCount() const { return static_cast<Int32>(locks_.size()); }

 protected:
  void SetReadOnly(bool value) { readOnly_ = value; }

 private:
  // Index of the lock that starts at offset, or the insertion point.
  bool FindLock(Int64 offset, size_t& index) const;

  TQLXFileManager* manager_;
  TQLXCriticalSection section_;
  bool exclusive_ = false;
  bool readOnly_ = false;
  bool temporary_ = false;
  bool hidden_ = false;
  TQLXFilePermissions permissions_ = TQLXFilePermissions::Default;
  std::string fileName_;
  Int32 openCount_ = 0;
  std::vector<TQLXFileLock> locks_;  // sorted by StartOffset, never overlapping
};

// Holds a file's critical section for a scope.
class TQLXFileGuard {
 public:
  explicit TQLXFileGuard(TQLXFile& file) : file_(file) { file_.Enter(); }
  ~TQLXFileGuard() { file_.Leave(); }
  TQLXFileGuard(const TQLXFileGuard&) = delete;
  TQLXFileGuard& operator=(const TQLXFileGuard&) = delete;

 private:
  TQLXFile& file_;
};

// Other names: IsInMemory for GetInMemory, GetRowLockOffset for
// GetMaxRowsFileSize.
class TQLXFileManager {
 public:
  explicit TQLXFileManager(TQLXEnvironment* environment);
  virtual ~TQLXFileManager();
  TQLXFileManager(const TQLXFileManager&) = delete;
  TQLXFileManager& operator=(const TQLXFileManager&) = delete;

  // Every file opened without sharing, byte-range locks kept in each file's
  // in-process table instead of the system's.
  virtual bool GetExclusiveAccess() const { return false; }
  // Files exist only as entries of the table.
  virtual bool GetInMemory() const { return true; }
  virtual bool GetCaseSensitive() const { return true; }
  // Row locks of a rows file lie at this offset plus the row number.
  virtual Int64 GetMaxRowsFileSize() const { return 2000000000; }
  virtual Int64 GetMaxFileSize() const { return 2000000000; }
  // Makes the entries made, renamed or removed in fileName's folder durable.
  virtual void SyncFolder(const std::string& /*fileName*/) {}
  virtual std::unique_ptr<TQLXFile> NewFile() = 0;
  virtual std::unique_ptr<TQLXFileStream> NewFileStream(TQLXFile* file);

  // Code 600 "File manager error (%s)" with the message, and its forms.
  [[noreturn]] void RaiseError(const std::string& message) const;
  [[noreturn]] void RaiseCreateError(const std::string& fileName, const std::string& reason) const;
  [[noreturn]] void RaiseOpenError(const std::string& fileName, const std::string& reason) const;
  [[noreturn]] void RaiseAccessDenied(const std::string& fileName) const;
  [[noreturn]] void RaiseNotFound(const std::string& fileName) const;
  [[noreturn]] void RaiseRenameError(const std::string& fileName, const std::string& newName,
                                     const std::string& reason) const;
  [[noreturn]] void RaiseDeleteError(const std::string& fileName, const std::string& reason) const;

  // Adds the names (without folder; without extension unless withExtensions)
  // of the files that match the "*" mask pattern.
  virtual void ListFiles(const std::string& pattern, bool withExtensions, TQLXStringsList& list);
  virtual bool FileExists(const std::string& fileName);
  virtual Timestamp GetFileCreatedTime(const std::string& fileName);
  virtual Timestamp GetFileModifiedTime(const std::string& fileName);
  virtual Int64 GetFileSize(const std::string& fileName);
  virtual bool DirectoryExists(const std::string& path);
  virtual bool ForceDirectories(const std::string& path);
  virtual bool RemoveDirectory(const std::string& path);

  // Creates (or truncates) the file; access denied while it has live streams.
  // permissions apply when the file has no stream yet (TQLXFilePermissions).
  std::unique_ptr<TQLXFileStream> CreateFileStream(
      const std::string& fileName, bool exclusive, bool temporary, bool hidden,
      TQLXFilePermissions permissions = TQLXFilePermissions::Default);
  // Opens an existing file; access denied for an exclusive request on an open
  // file and for any request on a file open exclusively.
  std::unique_ptr<TQLXFileStream> OpenFileStream(
      const std::string& fileName, bool exclusive, bool readOnly, bool hidden,
      TQLXFilePermissions permissions = TQLXFilePermissions::Default);
  // Opens the file, or creates it when it is missing, as one step: unlike a
  // FileExists check followed by a create, a file made meanwhile by another
  // process or session is opened, never truncated. Access denied as for
  // OpenFileStream.
  std::unique_ptr<TQLXFileStream> OpenOrCreateFileStream(
      const std::string& fileName, bool exclusive, bool temporary, bool hidden,
      TQLXFilePermissions permissions = TQLXFilePermissions::Default);
  void RenameFile(const std::string& fileName, const std::string& newName);
  void DeleteFile(const std::string& fileName);
  // Called by the stream's destructor only. At the last stream of a file on
  // disk the entry goes, unless the file kept its handle (KeepsHandle): the
  // entry then stays for the next open of the same name, which takes the
  // handle back. A kept entry goes when kKeptCapacity newer ones are kept,
  // and before a create, rename or delete of its name (its handle closed, as
  // if it had never been opened), or when its handle does not serve the next
  // open and that open fails.
  void ReleaseFileStream(TQLXFile* file);

  void BeginRead() { section_.BeginRead(kRetryBase); }
  void EndRead() { section_.EndRead(); }
  void BeginWrite() { section_.BeginWrite(kRetryBase); }
  void EndWrite() { section_.EndWrite(); }

  TQLXEnvironment* Environment() const { return environment_; }
  // The entries of the table, less those kept only for a handle's next open.
  Int32 FileCount() const { return static_cast<Int32>(files_.size()) - keptCount_; }

  // How many entries of files without streams the table keeps for their
  // handles' next open, the newest first to stay.
  static constexpr Int32 kKeptCapacity = 16;

 protected:
  // The table entry of the name (compared ignoring case and trailing blanks),
  // or nil. Callers hold a side of the section.
  TQLXFile* FindFile(const std::string& fileName) const;

 private:
  static constexpr Int32 kRetryBase = 1;

  // True with the entry's index when found; else the insertion point.
  bool Lookup(const std::string& fileName, size_t& index) const;
  void Insert(size_t index, std::unique_ptr<TQLXFile> file);
  // Adds the entry of a name not in the table at its insertion point; open
  // makes the entry's first stream. Callers hold the write side.
  template <typename Open>
  std::unique_ptr<TQLXFileStream> AddFile(size_t index, const std::string& fileName, bool exclusive,
                                          bool temporary, bool hidden,
                                          TQLXFilePermissions permissions, Open open);
  // Kept entries (KeepsHandle). Keep files the entry of file, the oldest
  // kept one closed and removed when the table keeps kKeptCapacity already.
  // Unkeep forgets the entry, false when it was not kept. Callers hold the
  // write side.
  void Keep(TQLXFile* file);
  bool Unkeep(const TQLXFile* file);
  // The entry at index is kept: its handle closes and the entry goes, as if
  // the file had never been opened. True when it was kept.
  bool DropKept(size_t index);
  // The kept entry whose name is fileName as spelt, or nil.
  TQLXFile* KeptUnder(const std::string& fileName) const;
  // The entry an open of the name uses, or nil with index its insertion
  // point: a kept entry under another spelling of the name goes, and the
  // name counts as not found.
  TQLXFile* FindForOpen(const std::string& fileName, size_t& index);
  // Opens the stream of the entry with open, the file's flags set before by
  // the caller; a kept entry whose handle cannot be taken back and whose
  // open fails goes, as a new entry would.
  template <typename Open>
  std::unique_ptr<TQLXFileStream> OpenEntry(TQLXFile& file, Open open);

  struct KeptEntry {
    TQLXFile* File = nullptr;  // nil: the slot is free
    UInt64 Age = 0;            // keepClock_ when kept
  };

  TQLXEnvironment* environment_;
  std::vector<std::unique_ptr<TQLXFile>> files_;  // sorted by FileName
  std::array<KeptEntry, kKeptCapacity> kept_;
  Int32 keptCount_ = 0;
  UInt64 keepClock_ = 0;
  TQLXReadWriteSection section_;
};

class TQLXFileStream : public TQLXStream {
 public:
  explicit TQLXFileStream(TQLXFile* file);
  // Releases the stream's hold on its file through the manager.
  ~TQLXFileStream() override;

  Int64 GetPosition() const override { return position_; }
  void SetPosition(Int64 value) override { Seek(value, SEEK_FROM_BEGINNING); }
  Int64 GetSize() const override;
  // Sets the file's size; the stream's position is cut to it when it lay beyond.
  void SetSize(Int64 value) override;
  Int64 Seek(Int64 offset, Int32 origin) override;
  Int32 ReadToBytes(TQLXBytes& bytes, Int32 offset, Int32 count) override;
  Int32 Read(void* buffer, Int32 count) override;
  Int32 WriteFromBytes(const TQLXBytes& bytes, Int32 offset, Int32 count) override;
  Int32 Write(const void* buffer, Int32 count) override;
  // TQLXFile::CopyHead; the position stays.
  bool CopyHead(void* buffer, Int32 count);
  // TQLXFile::WriteCount.
  const std::atomic<UInt64>* WriteCount() const { return file_->WriteCount(); }
  TQLXFileIdentity Identity() const { return file_->Identity(); }
  void RefreshIdentity() { file_->RefreshIdentity(); }
  // TQLXFile::CopyEachAt; the position stays.
  bool CopyEachAt(std::span<TQLXFileCopy> copies);
  bool CopiesInPlace() const { return file_->CopiesInPlace(); }
  // TQLXFile::ViewPages.
  bool ViewPages(Int64 offset, Int64 count, TQLXPageViews& views) {
    return file_->ViewPages(offset, count, views);
  }
  // TQLXFile::WriteEachAt; the position stays.
  bool WriteEachAt(std::span<const TQLXFileWrite> writes) { return file_->WriteEachAt(writes); }

  TQLXFile* File() const { return file_; }
  const std::string& GetFileName() const { return file_->FileName(); }
  // The file's ReadOnly: opened for reading because the system refused
  // writing. The owner of such a file runs read-only and takes no locks (a
  // read-only handle can hold none).
  bool IsReadOnly() const { return file_->ReadOnly(); }
  Timestamp GetCreatedTime() const { return file_->GetCreatedTime(); }
  Timestamp GetModifiedTime() const { return file_->GetModifiedTime(); }
  // Takes (lock true) or releases the range; true on success.
  bool LockRange(bool lock, TQLXLockRange range);
  // TQLXFile::UnlockWithin.
  bool UnlockWithin(TQLXLockRange range);
  // TQLXFile::NarrowLock.
  bool NarrowLock(TQLXLockRange whole, const std::vector<TQLXLockRange>& keep);
  void Flush();
  void FlushData();
  // Room on the disk for length bytes at offset; the size stays as it is.
  void Reserve(Int64 offset, Int64 length);
  // TQLXFile::NarrowToOwner.
  void NarrowToOwner() { file_->NarrowToOwner(); }
  // Hold the file's section across several accesses (nestable).
  void BeginAccess();
  void EndAccess();
  Int32 AccessCount() const { return accessCount_; }

 private:
  // Points the file's access position at the stream's own.
  void SyncPosition();

  TQLXFile* file_;
  Int64 position_ = 0;
  Int32 accessCount_ = 0;
};

// Holds a stream's BeginAccess for a scope.
class TQLXFileAccessGuard {
 public:
  explicit TQLXFileAccessGuard(TQLXFileStream& stream) : stream_(stream) { stream_.BeginAccess(); }
  ~TQLXFileAccessGuard() { stream_.EndAccess(); }
  TQLXFileAccessGuard(const TQLXFileAccessGuard&) = delete;
  TQLXFileAccessGuard& operator=(const TQLXFileAccessGuard&) = delete;

 private:
  TQLXFileStream& stream_;
};

// Reads exactly count bytes at the stream's position; a refused or short
// read raises 600 naming the file.
void ReadExactly(TQLXFileStream& stream, void* buffer, Int32 count);
// Writes exactly count bytes at the stream's position; a refused or short
// write raises 600 naming the file.
void WriteExactly(TQLXFileStream& stream, const void* buffer, Int32 count);
// Copies the whole of from into to, both from offset 0; to is cut to the
// copied size. A failed read or write raises 600 naming the file.
void CopyWholeFile(TQLXFileStream& from, TQLXFileStream& to);

// Deletes a scratch file at the end of a scope unless the work that fills it
// completed (Done). A failed delete is swallowed: a scratch file left behind
// is replaced by the next attempt.
class DeleteUnlessDone {
 public:
  DeleteUnlessDone(TQLXFileManager& files, std::string name)
      : files_(files), name_(std::move(name)) {}
  ~DeleteUnlessDone();
  DeleteUnlessDone(const DeleteUnlessDone&) = delete;
  DeleteUnlessDone& operator=(const DeleteUnlessDone&) = delete;
  void Done() { done_ = true; }

 private:
  TQLXFileManager& files_;
  std::string name_;
  bool done_ = false;
};

// Path and file-name helpers ("/" separates folders).
// False when the path starts at the root ("/").
bool IsRelativePath(std::string_view path);
std::string ExtractFileDirectory(std::string_view path);
std::string ExtractFileName(std::string_view path);
// Cuts the extension (only a "." after the last "/" starts one); with a
// non-empty extension, only when the cut-off text equals it ignoring case.
std::string RemoveFileExtension(std::string_view name, std::string_view extension);
// From the last "." of the last path element, dot included; empty when none.
std::string ExtractFileExtension(std::string_view name);
// Replaces the extension of the last path element; unchanged when it has none.
std::string ChangeFileExtension(std::string_view name, std::string_view newExtension);
std::string ReplaceFileExtension(std::string_view name, std::string_view oldExtension,
                                 std::string_view newExtension);
// Trims blanks and line breaks and ends the path with "/" unless it is empty.
std::string AddTrailingBackslash(std::string_view path);
// Trims blanks and line breaks and removes one trailing "/".
std::string RemoveTrailingBackslash(std::string_view path);

}  // namespace qlx
