// Files on disk: TQLXOSFile over a platform file handle and the manager that
// keeps them. One handle per file object, shared by all its streams; reads and
// writes name their offset, so streams never disturb one another.
//
// Share modes: a file opened exclusively (or any file of a manager with
// exclusive access) keeps every other open out, in this process and in others.
// A file that the system refuses to open for writing (its permissions, a
// read-only file system) opens for reading only and reports IsReadOnly.
// Engine names are converted to UTF-8 only when they reach the system.
//
// Thread safety: as the file layer (qlxfilemgr.h).
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <string>

#include "qlxfile.h"
#include "qlxfilemgr.h"

namespace qlx {

class TQLXOSFileManager;

// Handles of files whose last stream went, parked (open, no lock held) so
// that the next open of the name takes the descriptor back with a lock and
// a look at the name instead of opening it again: a table closed and opened
// by each run of a statement. The newest few only; an older one is closed.
// Nothing trusts a parked handle: a take resumes it as an open would check
// a fresh one, and a handle that fails that is closed.
//
// Thread safety: safe for concurrent use.
class TQLXParkedHandles {
 public:
  static constexpr std::size_t kCapacity = 16;

  // Parks handle under name; false (handle untouched) when it cannot park.
  // systemPath, name's path as the system knows it, is kept with the handle
  // (swapped with what the slot held).
  bool Park(const std::string& name, platform::File& handle, std::string& systemPath);
  // The handle parked under name, taken out, and its system path swapped
  // into systemPath; a closed handle, systemPath untouched, when none.
  platform::File Take(const std::string& name, std::string& systemPath);
  // Closes the handle parked under name, if any.
  void Drop(const std::string& name);

 private:
  // Slots keep their name's room when emptied: parking and taking back
  // allocate nothing once the names have been seen.
  struct Slot {
    std::string Name;
    std::string SystemPath;
    platform::File Handle;  // closed: the slot is free
    UInt64 Age = 0;         // the clock when parked
  };
  std::mutex mutex_;
  std::array<Slot, kCapacity> slots_;
  UInt64 clock_ = 0;
};

class TQLXOSFile : public TQLXFile {
 public:
  explicit TQLXOSFile(TQLXFileManager* manager);
  // The same for a manager known to be one of disk files: no look at its type.
  explicit TQLXOSFile(TQLXOSFileManager* manager);
  ~TQLXOSFile() override;

  Int64 GetSize() override;
  // The access position is left at the new size.
  void SetSize(Int64 size) override;
  Timestamp GetCreatedTime() override;
  Timestamp GetModifiedTime() override;
  std::unique_ptr<TQLXFileStream> CreateFile() override;
  std::unique_ptr<TQLXFileStream> OpenFile(bool readOnly) override;
  std::unique_ptr<TQLXFileStream> OpenOrCreateFile() override;
  void CloseFile() override;
  void Rename(const std::string& newName) override;
  void Delete() override;
  void Flush() override;
  void FlushData() override;
  void Reserve(Int64 offset, Int64 length) override;
  Int32 ReadToBytes(TQLXBytes& bytes, Int32 offset, Int32 count) override;
  Int32 Read(void* buffer, Int32 count) override;
  Int32 WriteFromBytes(const TQLXBytes& bytes, Int32 offset, Int32 count) override;
  Int32 Write(const void* buffer, Int32 count) override;
  Int64 Seek(Int32 origin, Int64 offset) override;
  // From the handle's HeadView.
  bool CopyHead(void* buffer, Int32 count) override;
  // The handle's: known while it is open.
  TQLXFileIdentity Identity() const override;
  // The system's locks, or the in-process table under exclusive access.
  bool LockRange(TQLXLockRange range) override;
  bool UnlockRange(TQLXLockRange range) override;
  bool UnlockWithin(TQLXLockRange range) override;
  bool NarrowLock(TQLXLockRange whole, const std::vector<TQLXLockRange>& keep) override;

  bool IsOpen() const { return handle_.IsOpen(); }

 private:
  platform::FileResult OpenHandle(platform::FileDisposition disposition);
  // Opens the handle for OpenFile (OpenExisting) or OpenOrCreateFile
  // (OpenAlways): an existing file that the system refuses to open for
  // writing opens read-only.
  void OpenForStreams(platform::FileDisposition disposition);
  // Raises the file layer's error for a failed create or open.
  [[noreturn]] void RaiseOpenFailure(const platform::FileResult& result, bool create) const;

  platform::File handle_;
  // The name's system path as the handle was opened under it; it goes with
  // the handle when the handle is parked and comes back with it.
  std::string systemPath_;
  Int64 position_ = 0;  // the access position of the stream being served
  // The manager's parked handles when it is a manager of files on disk.
  TQLXParkedHandles* parked_ = nullptr;
};

class TQLXOSFileManager : public TQLXFileManager {
 public:
  explicit TQLXOSFileManager(TQLXEnvironment* environment);

  bool GetInMemory() const override { return false; }
  bool GetCaseSensitive() const override { return true; }
  std::unique_ptr<TQLXFile> NewFile() override;

  // These consult the disk, not the table. A folder counts for FileExists but
  // has no size or times.
  void ListFiles(const std::string& pattern, bool withExtensions, TQLXStringsList& list) override;
  bool FileExists(const std::string& fileName) override;
  Timestamp GetFileCreatedTime(const std::string& fileName) override;
  Timestamp GetFileModifiedTime(const std::string& fileName) override;
  Int64 GetFileSize(const std::string& fileName) override;
  bool DirectoryExists(const std::string& path) override;
  // Creates the folder and every missing parent.
  bool ForceDirectories(const std::string& path) override;
  // Removes an empty folder; true for an empty path.
  bool RemoveDirectory(const std::string& path) override;
  // 600 naming the folder when the system refuses the sync.
  void SyncFolder(const std::string& fileName) override;

  TQLXParkedHandles& ParkedHandles() { return parked_; }

 private:
  TQLXParkedHandles parked_;
};

// An engine name (code-page text) as the system's UTF-8 path, and back.
std::string EngineNameToSystemPath(const std::string& name);
std::string SystemPathToEngineName(const std::string& path);

}  // namespace qlx
