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

#include <memory>
#include <string>

#include "qlxfile.h"
#include "qlxfilemgr.h"

namespace qlx {

class TQLXOSFileManager;

class TQLXOSFile : public TQLXFile {
 public:
  explicit TQLXOSFile(TQLXFileManager* manager);
  ~TQLXOSFile() override;

  Int64 GetSize() override;
  // The access position is left at the new size.
  void SetSize(Int64 size) override;
  Timestamp GetCreatedTime() override;
  Timestamp GetModifiedTime() override;
  std::unique_ptr<TQLXFileStream> CreateFile() override;
  std::unique_ptr<TQLXFileStream> OpenFile(bool readOnly) override;
  std::unique_ptr<TQLXFileStream> OpenOrCreateFile() override;
  // A shared file on disk parks its handle at its last close: the
  // descriptor stays open without a lock, so that the next open of the name
  // (a table closed and opened by each run of a statement) takes it back
  // with a lock and a look at the name instead of opening it again. Nothing
  // trusts a parked handle: the open resumes it as it would check a fresh
  // one, and one that fails that is closed and the name opened anew.
  void CloseFile() override;
  bool KeepsHandle() const override { return handle_.IsParked(); }
  void CloseKeptHandle() override;
  void Rename(const std::string& newName) override;
  void Delete() override;
  void Flush() override;
  void FlushData() override;
  void Reserve(Int64 offset, Int64 length) override;
  void NarrowToOwner() override;
  Int32 ReadToBytes(TQLXBytes& bytes, Int32 offset, Int32 count) override;
  Int32 Read(void* buffer, Int32 count) override;
  Int32 WriteFromBytes(const TQLXBytes& bytes, Int32 offset, Int32 count) override;
  Int32 Write(const void* buffer, Int32 count) override;
  Int64 Seek(Int32 origin, Int64 offset) override;
  // From the handle's HeadView.
  bool CopyHead(void* buffer, Int32 count) override;
  // The handle's: known while it is open.
  TQLXFileIdentity Identity() const override;
  void RefreshIdentity() override;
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
  // The name's system path as the handle was opened under it; a parked
  // handle resumes under it, the name not converted again.
  std::string systemPath_;
  Int64 position_ = 0;  // the access position of the stream being served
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
};

// An engine name (code-page text) as the system's UTF-8 path, and back.
std::string EngineNameToSystemPath(const std::string& name);
std::string SystemPathToEngineName(const std::string& path);

}  // namespace qlx
