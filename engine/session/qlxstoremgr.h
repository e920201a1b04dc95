// Stores: named folders of the configuration that hold backup, update and
// plain files. TQLXStoreManager is the abstract interface to one open store
// (list, read and write block by block, copy, rename, delete); the local
// session implements it over the file layer. TQLXStoreFile is one entry of a
// listing, with the stream form in which listings travel; TQLXStoreFilesList
// holds a listing.
//
// Stream form of an entry (little-endian; a string is an Int32 character
// count and the characters in the stream's character set):
//   Int32 Kind; string Name;
//   kind 0: Int64 CreatedOn, Int64 Size, Int64 ModifiedOn
//   kind 1: string DatabaseName, string DatabasePath, Int64 CreatedOn,
//           string CreatedBy, Int32 CompressionLevel, Int64 Size,
//           Int64 ModifiedOn, byte IncludesCatalog, Int64 CatalogVersion
//           (currency), Int32 line count, the lines as strings
//   kind 2: as kind 1 without IncludesCatalog and CatalogVersion
//   other kinds: nothing more.
// Description is not streamed. A listing is an Int32 count and the entries.
// A stream that ends early leaves the missing values 0 or empty; a count
// that promises more than the stream still holds raises error 600.
//
// The copy routines move a whole store file to or from a stream in 64 KB
// blocks with progress reports; the session's copy operations use them.
//
// Thread safety: none; listings and store managers belong to one session.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qlxdatetime.h"
#include "qlxerrorcodes.h"
#include "qlxhandle.h"
#include "qlxstream.h"
#include "qlxtypes.h"

namespace qlx {

class TQLXProgress;

// Kinds of store files.
constexpr Int32 STORE_FILE_PLAIN = 0;
constexpr Int32 STORE_FILE_BACKUP = 1;
constexpr Int32 STORE_FILE_UPDATE = 2;

// Bytes moved per round by the store copy routines.
constexpr Int32 STORE_COPY_BLOCK_SIZE = 65536;

class TQLXStoreFile {
 public:
  TQLXStoreFile() = default;
  TQLXStoreFile(const TQLXStoreFile&) = delete;
  TQLXStoreFile& operator=(const TQLXStoreFile&) = delete;

  // Copies every field, Description and the lines included.
  void Assign(const TQLXStoreFile& other);
  void SaveToStream(TQLXMemoryStream& stream) const;
  void LoadFromStream(TQLXMemoryStream& stream);

  Int32 Kind() const { return kind_; }
  void SetKind(Int32 value) { kind_ = value; }
  const std::string& Name() const { return name_; }
  void SetName(const std::string& value) { name_ = value; }
  const std::string& Description() const { return description_; }
  void SetDescription(const std::string& value) { description_ = value; }
  const std::string& DatabaseName() const { return databaseName_; }
  void SetDatabaseName(const std::string& value) { databaseName_ = value; }
  const std::string& DatabasePath() const { return databasePath_; }
  void SetDatabasePath(const std::string& value) { databasePath_ = value; }
  // Plain files: the file's creation time; backup and update files: the time
  // written in the file's header.
  Timestamp CreatedOn() const { return createdOn_; }
  void SetCreatedOn(Timestamp value) { createdOn_ = value; }
  const std::string& CreatedBy() const { return createdBy_; }
  void SetCreatedBy(const std::string& value) { createdBy_ = value; }
  Int32 CompressionLevel() const { return compressionLevel_; }
  void SetCompressionLevel(Int32 value) { compressionLevel_ = value; }
  Int64 Size() const { return size_; }
  void SetSize(Int64 value) { size_ = value; }
  Timestamp ModifiedOn() const { return modifiedOn_; }
  void SetModifiedOn(Timestamp value) { modifiedOn_ = value; }
  bool IncludesCatalog() const { return includesCatalog_; }
  void SetIncludesCatalog(bool value) { includesCatalog_ = value; }
  // A currency: the version times 10,000.
  Int64 CatalogVersion() const { return catalogVersion_; }
  void SetCatalogVersion(Int64 value) { catalogVersion_ = value; }

  // One line per table in a backup or update file: its name, a tab and its
  // size in decimal.
  Int32 LineCount() const { return static_cast<Int32>(lines_.size()); }
  void SetLineCount(Int32 count);
  const std::string& Line(Int32 index) const { return lines_[index]; }
  void SetLine(Int32 index, const std::string& value) { lines_[index] = value; }

 private:
  Int32 kind_ = STORE_FILE_PLAIN;
  std::string name_;
  std::string description_;
  std::string databaseName_;
  std::string databasePath_;
  Timestamp createdOn_;
  std::string createdBy_;
  Int32 compressionLevel_ = 0;
  Int64 size_ = 0;
  Timestamp modifiedOn_;
  bool includesCatalog_ = false;
  Int64 catalogVersion_ = 0;
  std::vector<std::string> lines_;
};

// An owning list of store-file entries. The capacity grows to the needed
// count rounded up to a multiple of 64 and never shrinks.
class TQLXStoreFilesList {
 public:
  static constexpr Int32 CAPACITY_STEP = 64;

  TQLXStoreFilesList() = default;
  ~TQLXStoreFilesList() = default;
  TQLXStoreFilesList(const TQLXStoreFilesList&) = delete;
  TQLXStoreFilesList& operator=(const TQLXStoreFilesList&) = delete;

  void Clear();
  // Appends entry and takes ownership; returns it.
  TQLXStoreFile* Add(std::unique_ptr<TQLXStoreFile> entry);
  // Clears, then appends a copy of each entry of other.
  void Assign(const TQLXStoreFilesList& other);
  // Clears, then reads the count and that many entries.
  void LoadFromStream(TQLXMemoryStream& stream);
  void SaveToStream(TQLXMemoryStream& stream) const;

  Int32 Count() const { return static_cast<Int32>(entries_.size()); }
  Int32 Capacity() const { return capacity_; }
  // REQUIRES: 0 <= index < Count.
  TQLXStoreFile* GetItem(Int32 index) const { return entries_[index].get(); }

 private:
  void Grow(Int32 count);

  Int32 capacity_ = 0;
  std::vector<std::unique_ptr<TQLXStoreFile>> entries_;
};

// One open store. Callers pair BeginRead with EndRead or, on failure,
// CancelRead, and BeginWrite with EndWrite or CancelWrite. Implementations
// raise error 1306 from their own operations; the base raises nothing.
class TQLXStoreManager : public TQLXHandleObject {
 public:
  TQLXStoreManager();
  ~TQLXStoreManager() override;

  // lockKind: the lock the local store takes on the store object.
  virtual void Open(Int32 lockKind);
  virtual void Close();
  // Fills Files with an entry per file matching pattern.
  virtual void ListFiles(const std::string& pattern) = 0;
  // Starts reading a file; returns its size.
  virtual Int64 BeginRead(const std::string& fileName) = 0;
  // Reads up to count bytes into buffer at its position; 0 at the end.
  virtual Int32 Read(TQLXMemoryStream& buffer, Int32 count) = 0;
  virtual void CancelRead() = 0;
  virtual void EndRead() = 0;
  virtual void BeginWrite(const std::string& fileName) = 0;
  // Writes count bytes from buffer at its position; returns the count written.
  virtual Int32 Write(TQLXMemoryStream& buffer, Int32 count) = 0;
  // Drops the file being written, or completes it.
  virtual void CancelWrite() = 0;
  virtual void EndWrite() = 0;
  virtual void CopyFile(const std::string& fileName, const std::string& newFileName) = 0;
  virtual void RenameFile(const std::string& fileName, const std::string& newName) = 0;
  virtual void DeleteFile(const std::string& fileName) = 0;

  // The Open flag (named IsOpen beside the Open operation).
  bool IsOpen() const { return open_; }
  TQLXStoreFilesList& Files() { return *files_; }
  const TQLXStoreFilesList& Files() const { return *files_; }

 private:
  bool open_ = false;
  std::unique_ptr<TQLXStoreFilesList> files_;
};

// Error 1306 "Error with the %s %s (%s)" for the store, and its four reasons.
[[noreturn]] void RaiseStoreError(const std::string& storeName, const std::string& reason);
[[noreturn]] void RaiseStoreReadError(const std::string& storeName, const std::string& fileName);
[[noreturn]] void RaiseStoreWriteError(const std::string& storeName, const std::string& fileName);
[[noreturn]] void RaiseStreamReadError(const std::string& storeName, const std::string& fileName);
[[noreturn]] void RaiseStreamWriteError(const std::string& storeName, const std::string& fileName);

// Copies the store file fileName of the open store to stream at its position,
// reporting progress and status messages through progress. Returns true when
// the whole file was copied, false when a progress report asked to stop (the
// block in hand is still written). A failing read of the store or write of the
// stream cancels the store read and raises 1306; either way the copy ends
// with the status message that it did not complete.
bool SaveStoreFileToStream(TQLXStoreManager& store, const std::string& storeName,
                           const std::string& fileName, TQLXStream& stream, TQLXProgress& progress);
// Copies stream from its position to its end into the store file fileName.
// Returns true when the file was completed; when a progress report asked to
// stop or a transfer failed, the partly written file is dropped (CancelWrite)
// so that no complete-looking file is left, and false is returned or the
// error passed on.
bool SaveStreamToStoreFile(TQLXStoreManager& store, const std::string& storeName,
                           const std::string& fileName, TQLXStream& stream, TQLXProgress& progress);

}  // namespace qlx
