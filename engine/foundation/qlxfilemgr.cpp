/*
 * Keeps a table of files ordered by name without regard to case and hands out streams on them,
 * with byte-range locks held in memory per file. Opens and creates run under the table's write
 * section; a stream's destructor takes it again through ReleaseFileStream, so no stream may die
 * while its thread holds it. Streams on one file share its access position, so each keeps its own
 * and sets the shared one before reading or writing. When the last stream closes, the entry is
 * kept with its handle, removed, or left in place. Whole-file copying and path helpers follow.
 */
#include "qlxfilemgr.h"

#include <algorithm>
#include <utility>

#include "qlxenv.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxquote.h"
#include "qlxstring.h"
#include "qlxstrutil.h"

namespace qlx {

namespace {

// The lock table and the file table grow in large steps and never shrink.
constexpr Int32 kLockCapacity = 2048;
constexpr Int32 kLockGrowth = 1024;
constexpr Int32 kFileCapacity = 512;
constexpr Int32 kFileGrowth = 128;

// Makes room for one more item, so that the insert after it does not reallocate. A first lock
// reserves 2048 places; file 513 rounds up to the next multiple of 128, which is 640.
template <typename T>
void ReserveFor(std::vector<T>& items, Int32 initial, Int32 growth) {
  const Int32 needed = static_cast<Int32>(items.size()) + 1;
  if (needed <= static_cast<Int32>(items.capacity())) return;
  items.reserve(static_cast<size_t>(std::max(initial, RoundUpToMultiple(needed, growth))));
}

}  // namespace

// ---------------------------------------------------------------------------
// TQLXFile

TQLXFile::TQLXFile(TQLXFileManager* manager) : manager_(manager) {}

TQLXFile::~TQLXFile() = default;

// The stream is made before the count rises, so a failed allocation leaves openCount_ as it was.
std::unique_ptr<TQLXFileStream> TQLXFile::CreateFile() {
  TQLXFileGuard guard(*this);
  auto stream = manager_->NewFileStream(this);
  ++openCount_;
  return stream;
}

// The qualified call runs this class's CreateFile even where a derived class overrides it, so a
// plain open cannot end in a derived create.
std::unique_ptr<TQLXFileStream> TQLXFile::OpenFile(bool /*readOnly*/) {
  return TQLXFile::CreateFile();
}

std::unique_ptr<TQLXFileStream> TQLXFile::OpenOrCreateFile() {
  return TQLXFile::CreateFile();
}

// The count stops at zero; ReleaseFileStream relies on it to tell when the last stream has gone.
void TQLXFile::CloseFile() {
  TQLXFileGuard guard(*this);
  if (openCount_ > 0) --openCount_;
}

// Changes the name on the object only. The manager's table is ordered by this name, so the caller
// must move the entry, as RenameFile does.
void TQLXFile::Rename(const std::string& newName) {
  TQLXFileGuard guard(*this);
  fileName_ = newName;
}

// Needs the file's guard held and locks_ in ascending order. On a miss, index is still set, to the
// place where a lock starting at offset belongs; LockRange and UnlockWithin build on that.
bool TQLXFile::FindLock(Int64 offset, size_t& index) const {
  auto it = std::lower_bound(
      locks_.begin(), locks_.end(), offset,
      [](const TQLXFileLock& lock, Int64 value) { return lock.StartOffset < value; });
  index = static_cast<size_t>(it - locks_.begin());
  return it != locks_.end() && it->StartOffset == offset;
}

namespace {

// The last byte of a range; false for a range no lock can cover.
bool LastByte(TQLXLockRange range, Int64& last) {
  // Ends are inclusive: offset 100 with length 10 has last byte 109. An empty range has no last
  // byte and is refused.
  if (range.Offset < 0 || range.Length <= 0 || range.Length - 1 > INT64_MAX - range.Offset)
    return false;
  last = range.Offset + range.Length - 1;
  return true;
}

}  // namespace

// Locks are sorted and never overlap, so checking the two neighbours of the insertion place is
// enough. With 100 to 109 locked, a range from 110 passes and one from 105 fails. Locks record no
// owner, so asking twice for the same range fails as well.
bool TQLXFile::LockRange(TQLXLockRange range) {
  Int64 last = 0;
  if (!LastByte(range, last)) return false;
  TQLXFileGuard guard(*this);
  size_t i;
  if (FindLock(range.Offset, i)) return false;
  if (i > 0 && locks_[i - 1].EndOffset >= range.Offset) return false;
  if (i < locks_.size() && locks_[i].StartOffset <= last) return false;
  ReserveFor(locks_, kLockCapacity, kLockGrowth);
  locks_.insert(locks_.begin() + static_cast<std::ptrdiff_t>(i),
                TQLXFileLock{range.Offset, last, range.Length});
  return true;
}

// The lock is found by its start alone; the length in the range is not compared.
bool TQLXFile::UnlockRange(TQLXLockRange range) {
  TQLXFileGuard guard(*this);
  size_t i;
  if (!FindLock(range.Offset, i)) return false;
  locks_.erase(locks_.begin() + static_cast<std::ptrdiff_t>(i));
  return true;
}

// Removes all locks lying wholly inside the range, or none. With locks 10 to 19 and 30 to 39,
// offset 10 and length 30 free both, while length 25 ends at 34, cuts the second and returns
// false. False also means that no lock was there.
bool TQLXFile::UnlockWithin(TQLXLockRange range) {
  Int64 last = 0;
  if (!LastByte(range, last)) return false;
  TQLXFileGuard guard(*this);
  size_t first;
  // Only the position is wanted; a lock need not start exactly at the range's offset.
  FindLock(range.Offset, first);
  if (first > 0 && locks_[first - 1].EndOffset >= range.Offset) return false;
  size_t end = first;
  for (; end < locks_.size() && locks_[end].StartOffset <= last; ++end) {
    if (locks_[end].EndOffset > last) return false;
  }
  if (end == first) return false;
  locks_.erase(locks_.begin() + static_cast<std::ptrdiff_t>(first),
               locks_.begin() + static_cast<std::ptrdiff_t>(end));
  return true;
}

// Swaps one lock for several smaller ones under a single hold of the guard, so no other thread can
// lock a kept byte in between. Whole 0 to 99 with parts of length 10 at 0 and 50 leaves 0 to 9 and
// 50 to 59. An empty list simply releases the lock.
bool TQLXFile::NarrowLock(TQLXLockRange whole, const std::vector<TQLXLockRange>& keep) {
  Int64 last = 0;
  if (!LastByte(whole, last)) return false;
  Int64 from = whole.Offset;
  for (const TQLXLockRange& part : keep) {
    Int64 partLast = 0;
    // Moving from past each accepted part forces the parts to be ascending, disjoint and inside
    // the whole; parts that touch are allowed.
    if (!LastByte(part, partLast) || part.Offset < from || partLast > last) return false;
    from = partLast + 1;
  }
  TQLXFileGuard guard(*this);
  size_t i;
  // Unlike UnlockRange, both ends must match, because the parts were checked against this exact
  // range.
  if (!FindLock(whole.Offset, i) || locks_[i].EndOffset != last) return false;
  locks_.erase(locks_.begin() + static_cast<std::ptrdiff_t>(i));
  ReserveFor(locks_, kLockCapacity, kLockGrowth);
  std::vector<TQLXFileLock> parts;
  parts.reserve(keep.size());
  for (const TQLXLockRange& part : keep)
    parts.push_back(TQLXFileLock{part.Offset, part.Offset + part.Length - 1, part.Length});
  locks_.insert(locks_.begin() + static_cast<std::ptrdiff_t>(i), parts.begin(), parts.end());
  return true;
}

// This throws the infrastructure exception, whereas the helpers below add the file's name and go
// through the manager, which raises an engine error with ecFile.
void TQLXFile::RaiseLastOSError(int systemError) {
  throw EQLXRuntimeError(GetSystemErrorText(systemError));
}

void TQLXFile::RaiseCreateError(const std::string& reason) const {
  manager_->RaiseCreateError(fileName_, reason);
}

void TQLXFile::RaiseOpenError(const std::string& reason) const {
  manager_->RaiseOpenError(fileName_, reason);
}

void TQLXFile::RaiseAccessDenied() const {
  manager_->RaiseAccessDenied(fileName_);
}

void TQLXFile::RaiseRenameError(const std::string& newName, const std::string& reason) const {
  manager_->RaiseRenameError(fileName_, newName, reason);
}

void TQLXFile::RaiseDeleteError(const std::string& reason) const {
  manager_->RaiseDeleteError(fileName_, reason);
}

// ---------------------------------------------------------------------------
// TQLXFileManager

TQLXFileManager::TQLXFileManager(TQLXEnvironment* environment) : environment_(environment) {
  // Reserving at once spares the first 512 entries any reallocation.
  files_.reserve(kFileCapacity);
}

TQLXFileManager::~TQLXFileManager() = default;

std::unique_ptr<TQLXFileStream> TQLXFileManager::NewFileStream(TQLXFile* file) {
  return std::make_unique<TQLXFileStream>(file);
}

// The named raise helpers below all end here, so their errors share the code ecFile and the same
// surrounding text. Inside this class the name hides the free RaiseError, which takes a code.
void TQLXFileManager::RaiseError(const std::string& message) const {
  throw EQLXException(ecFile, FormatText("File manager error (%s)", {message}));
}

void TQLXFileManager::RaiseCreateError(const std::string& fileName,
                                       const std::string& reason) const {
  RaiseError(FormatText("Cannot create file %s (OS Error: %s)", {fileName, reason}));
}

void TQLXFileManager::RaiseOpenError(const std::string& fileName, const std::string& reason) const {
  RaiseError(FormatText("Cannot open file %s (OS Error: %s)", {fileName, reason}));
}

void TQLXFileManager::RaiseAccessDenied(const std::string& fileName) const {
  RaiseError(FormatText("Access denied to the file %s", {fileName}));
}

void TQLXFileManager::RaiseNotFound(const std::string& fileName) const {
  RaiseError(FormatText("File %s not found", {fileName}));
}

void TQLXFileManager::RaiseRenameError(const std::string& fileName, const std::string& newName,
                                       const std::string& reason) const {
  RaiseError(
      FormatText("Cannot rename the file %s to %s (OS Error: %s)", {fileName, newName, reason}));
}

void TQLXFileManager::RaiseDeleteError(const std::string& fileName,
                                       const std::string& reason) const {
  RaiseError(FormatText("Cannot delete the file %s (OS Error: %s)", {fileName, reason}));
}

// Binary search that needs section_ held. On a miss, index is the place that keeps the order:
// looking for "b" among "a" and "c" gives 1. That place is valid only until the table next
// changes.
bool TQLXFileManager::Lookup(const std::string& fileName, size_t& index) const {
  size_t low = 0;
  size_t high = files_.size();
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    const Int32 c = CompareTextIgnoreCase(files_[mid]->FileName(), fileName);
    if (c == 0) {
      index = mid;
      return true;
    }
    if (c < 0)
      low = mid + 1;
    else
      high = mid;
  }
  index = low;
  return false;
}

// The table owns the file, so the pointer is good only while the caller holds the section.
TQLXFile* TQLXFileManager::FindFile(const std::string& fileName) const {
  size_t i;
  return Lookup(fileName, i) ? files_[i].get() : nullptr;
}

// The index must come from a Lookup of this file's name with no change to the table since, or the
// order that the search needs is lost.
void TQLXFileManager::Insert(size_t index, std::unique_ptr<TQLXFile> file) {
  ReserveFor(files_, kFileCapacity, kFileGrowth);
  files_.insert(files_.begin() + static_cast<std::ptrdiff_t>(index), std::move(file));
}

// Opens a new file first and enters it afterwards. If open throws, the file object is freed and
// the table stays unchanged. The index must be the place a missed Lookup gave.
template <typename Open>
std::unique_ptr<TQLXFileStream> TQLXFileManager::AddFile(size_t index, const std::string& fileName,
                                                         bool exclusive, bool temporary,
                                                         bool hidden,
                                                         TQLXFilePermissions permissions,
                                                         Open open) {
  // Room first: once the stream exists, nothing may fail before the insert
  // (its destructor would need the section this thread holds).
  ReserveFor(files_, kFileCapacity, kFileGrowth);
  std::unique_ptr<TQLXFile> file = NewFile();
  file->SetFileName(fileName);
  file->SetExclusive(exclusive);
  file->SetTemporary(temporary);
  file->SetHidden(hidden);
  file->SetPermissions(permissions);
  // The stream holds the plain address of the file; moving the unique_ptr into the table leaves
  // that address as it is.
  auto stream = open(*file);
  Insert(index, std::move(file));
  return stream;
}

// Parks a file whose last stream has closed, so the next open can use its handle again. The caller
// holds the write section. A full set gives up its oldest entry, which also leaves the table.
void TQLXFileManager::Keep(TQLXFile* file) {
  // A free slot, else the one kept longest ago.
  KeptEntry* slot = &kept_[0];
  // A smaller age means kept earlier: among ages 7, 5 and 6 the slot with 5 is taken.
  for (KeptEntry& candidate : kept_) {
    if (candidate.File == nullptr) {
      slot = &candidate;
      break;
    }
    if (candidate.Age < slot->Age) slot = &candidate;
  }
  if (slot->File != nullptr) {
    TQLXFile* oldest = slot->File;
    // The slot is emptied and counted off before the handle is closed, so slots and count agree
    // even if closing throws.
    slot->File = nullptr;
    --keptCount_;
    size_t at;
    // The name only leads to a place; comparing the pointers makes sure that the entry erased
    // there is this very file.
    if (Lookup(oldest->FileName(), at) && files_[at].get() == oldest) {
      oldest->CloseKeptHandle();
      files_.erase(files_.begin() + static_cast<std::ptrdiff_t>(at));
    }
  }
  slot->File = file;
  slot->Age = ++keepClock_;
  ++keptCount_;
}

// Frees the slot only: the handle and the table entry stay. True tells the caller that the file
// had been kept and is now its to deal with.
bool TQLXFileManager::Unkeep(const TQLXFile* file) {
  if (keptCount_ == 0) return false;
  for (KeptEntry& slot : kept_) {
    if (slot.File == file) {
      slot.File = nullptr;
      --keptCount_;
      return true;
    }
  }
  return false;
}

// True means the entry is gone and later ones have moved down, so index is now the insertion place
// for the same name. False means the file was not kept, and nothing has changed.
bool TQLXFileManager::DropKept(size_t index) {
  TQLXFile* file = files_[index].get();
  if (!Unkeep(file)) return false;
  file->CloseKeptHandle();
  files_.erase(files_.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

// Names are compared exactly, case included, over the few slots instead of the whole table.
TQLXFile* TQLXFileManager::KeptUnder(const std::string& fileName) const {
  if (keptCount_ == 0) return nullptr;
  for (const KeptEntry& slot : kept_)
    if (slot.File != nullptr && slot.File->FileName() == fileName) return slot.File;
  return nullptr;
}

// When this returns null, index is the place for AddFile. A hit among the kept files leaves index
// untouched, so callers may use it only after null.
TQLXFile* TQLXFileManager::FindForOpen(const std::string& fileName, size_t& index) {
  // The name of a kept entry, spelt as it is, finds that entry without the
  // ordered search, whose compares fold case all along the folder: the
  // entries' names differ ignoring case, so it is the one the search finds.
  if (TQLXFile* kept = KeptUnder(fileName)) return kept;
  if (!Lookup(fileName, index)) return nullptr;
  TQLXFile* file = files_[index].get();
  // A kept entry answers only its own spelling of the name: on a file system
  // that tells case, another spelling may be another file.
  if (file->FileName() == fileName || file->OpenCount() > 0) return file;
  // Reached for a differently spelt name with no streams open. A kept entry is dropped and the
  // caller starts afresh; an entry that was not kept still serves.
  return DropKept(index) ? nullptr : file;
}

// The slot is given up before opening: a file with streams must not stay in it, since Keep could
// later pick it as the oldest and destroy it while in use.
template <typename Open>
std::unique_ptr<TQLXFileStream> TQLXFileManager::OpenEntry(TQLXFile& file, Open open) {
  if (!Unkeep(&file)) return open(file);
  try {
    return open(file);
  } catch (...) {
    // The file kept no handle that serves, and the open failed: no entry
    // stays, as none stays after a failed first open.
    size_t index;
    // The place is searched anew and the pointer compared before erasing. The erase destroys the
    // file, so the reference must not be used after it; only the rethrow follows.
    if (file.OpenCount() == 0 && Lookup(file.FileName(), index) && files_[index].get() == &file)
      files_.erase(files_.begin() + static_cast<std::ptrdiff_t>(index));
    throw;
  }
}

void TQLXFileManager::ListFiles(const std::string& pattern, bool withExtensions,
                                TQLXStringsList& list) {
  TQLXReadGuard guard(section_, kRetryBase);
  for (const auto& file : files_) {
    // The pattern is matched against the whole stored name, folders included, while the list
    // receives just the last path element.
    if (!MatchWildcard(file->FileName(), pattern, 0, GetCaseSensitive())) continue;
    const std::string name = ExtractFileName(file->FileName());
    list.Add(withExtensions ? name : RemoveFileExtension(name, ""));
  }
}

// Here a file exists when the table has an entry for it, open or not.
bool TQLXFileManager::FileExists(const std::string& fileName) {
  TQLXReadGuard guard(section_, kRetryBase);
  return FindFile(fileName) != nullptr;
}

// A missing file gives a zero timestamp rather than an error; GetFileModifiedTime does the same.
Timestamp TQLXFileManager::GetFileCreatedTime(const std::string& fileName) {
  TQLXReadGuard guard(section_, kRetryBase);
  TQLXFile* file = FindFile(fileName);
  return file ? file->GetCreatedTime() : Timestamp(0);
}

Timestamp TQLXFileManager::GetFileModifiedTime(const std::string& fileName) {
  TQLXReadGuard guard(section_, kRetryBase);
  TQLXFile* file = FindFile(fileName);
  return file ? file->GetModifiedTime() : Timestamp(0);
}

// Zero stands for a missing file as well as an empty one, so ask FileExists where the difference
// matters.
Int64 TQLXFileManager::GetFileSize(const std::string& fileName) {
  TQLXReadGuard guard(section_, kRetryBase);
  TQLXFile* file = FindFile(fileName);
  return file ? file->GetSize() : 0;
}

// The table knows files by their full names and has no folder entries, so this and the next two
// calls have nothing to do and succeed.
bool TQLXFileManager::DirectoryExists(const std::string& /*path*/) {
  return true;
}

bool TQLXFileManager::ForceDirectories(const std::string& /*path*/) {
  return true;
}

bool TQLXFileManager::RemoveDirectory(const std::string& /*path*/) {
  return true;
}

// Creating over an entry without streams reuses its object with new attributes; one with streams
// is refused. A missed Lookup and a successful DropKept both leave i at the insertion place that
// AddFile needs.
std::unique_ptr<TQLXFileStream> TQLXFileManager::CreateFileStream(const std::string& fileName,
                                                                  bool exclusive, bool temporary,
                                                                  bool hidden,
                                                                  TQLXFilePermissions permissions) {
  TQLXWriteGuard guard(section_, kRetryBase);
  size_t i;
  // A kept entry goes first: a create opens no handle again.
  if (Lookup(fileName, i) && !DropKept(i)) {
    TQLXFile* file = files_[i].get();
    if (file->OpenCount() > 0) RaiseAccessDenied(fileName);
    file->SetExclusive(exclusive);
    file->SetTemporary(temporary);
    file->SetHidden(hidden);
    file->SetPermissions(permissions);
    return file->CreateFile();
  }
  return AddFile(i, fileName, exclusive, temporary, hidden, permissions,
                 [](TQLXFile& file) { return file.CreateFile(); });
}

std::unique_ptr<TQLXFileStream> TQLXFileManager::OpenFileStream(const std::string& fileName,
                                                                bool exclusive, bool readOnly,
                                                                bool hidden,
                                                                TQLXFilePermissions permissions) {
  TQLXWriteGuard guard(section_, kRetryBase);
  size_t i = 0;
  if (TQLXFile* file = FindForOpen(fileName, i)) {
    if (file->OpenCount() > 0) {
      // Sharing needs consent from both sides: an exclusive holder shuts out newcomers, and an
      // exclusive request fails while any stream is open. Joining leaves the attributes set by the
      // first opener alone.
      if (file->Exclusive() || exclusive) RaiseAccessDenied(fileName);
      return file->OpenFile(readOnly);
    }
    // The temporary mark is not touched, so reopening a temporary file leaves it temporary.
    file->SetExclusive(exclusive);
    file->SetHidden(hidden);
    file->SetPermissions(permissions);
    return OpenEntry(*file, [readOnly](TQLXFile& entry) { return entry.OpenFile(readOnly); });
  }
  // In memory the table is the whole store, so a missing entry means a missing file. Otherwise the
  // file's own open decides.
  if (GetInMemory()) RaiseNotFound(fileName);
  return AddFile(i, fileName, exclusive, false, hidden, permissions,
                 [readOnly](TQLXFile& file) { return file.OpenFile(readOnly); });
}

std::unique_ptr<TQLXFileStream> TQLXFileManager::OpenOrCreateFileStream(
    const std::string& fileName, bool exclusive, bool temporary, bool hidden,
    TQLXFilePermissions permissions) {
  // The whole step runs under the table's write side, so two sessions of
  // this manager cannot both make the entry.
  TQLXWriteGuard guard(section_, kRetryBase);
  size_t i = 0;
  TQLXFile* file = FindForOpen(fileName, i);
  if (file == nullptr) {
    return AddFile(i, fileName, exclusive, temporary, hidden, permissions,
                   [](TQLXFile& entry) { return entry.OpenOrCreateFile(); });
  }
  // Only the first opener sets the attributes; later ones merely pass the exclusive check.
  if (file->OpenCount() == 0) {
    file->SetExclusive(exclusive);
    file->SetTemporary(temporary);
    file->SetHidden(hidden);
    file->SetPermissions(permissions);
  } else if (file->Exclusive() || exclusive) {
    RaiseAccessDenied(fileName);
  }
  return OpenEntry(*file, [](TQLXFile& entry) { return entry.OpenOrCreateFile(); });
}

// Runs from the stream's destructor. While other streams remain it only lowers the count. After
// the last one, a temporary file is deleted, a file on disk is kept or dropped, and the entries of
// an in-memory or exclusive-access manager stay.
void TQLXFileManager::ReleaseFileStream(TQLXFile* file) {
  TQLXWriteGuard guard(section_, kRetryBase);
  // A file with streams is an entry of the table (nothing removes such an
  // entry), so only an entry that goes is looked up.
  if (file->OpenCount() <= 0) return;
  file->CloseFile();
  if (file->OpenCount() > 0) return;
  // Exclusive access counts with memory here: in both cases the entry outlives its last stream.
  const bool onDisk = !GetInMemory() && !GetExclusiveAccess();
  // A file that kept its handle keeps its entry for the next open of the
  // name; any other on disk goes, as the file needs no entry.
  if (!file->Temporary() && onDisk && file->KeepsHandle()) {
    Keep(file);
    return;
  }
  size_t i;
  // An entry under this name that is another object must not be removed, hence the pointer check.
  if (!Lookup(file->FileName(), i) || files_[i].get() != file) return;
  if (file->Temporary()) {
    // The entry goes even when the delete fails; the error passes on.
    std::unique_ptr<TQLXFile> owned = std::move(files_[i]);
    files_.erase(files_.begin() + static_cast<std::ptrdiff_t>(i));
    owned->Delete();
  } else if (onDisk) {
    files_.erase(files_.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void TQLXFileManager::RenameFile(const std::string& fileName, const std::string& newName) {
  TQLXWriteGuard guard(section_, kRetryBase);
  size_t target;
  // Kept entries go, their handles closed, as if never opened: the rename
  // then meets the names as it would have.
  if (Lookup(newName, target) && !DropKept(target)) RaiseAccessDenied(newName);
  // The source is looked up only now, because dropping a kept target shifts the entries behind it.
  size_t i;
  if (Lookup(fileName, i) && !DropKept(i)) {
    TQLXFile* file = files_[i].get();
    if (file->OpenCount() > 0) RaiseAccessDenied(fileName);
    // The file is renamed before the table changes, so if this throws the entry is still in its
    // old place.
    file->Rename(newName);
    std::unique_ptr<TQLXFile> owned = std::move(files_[i]);
    files_.erase(files_.begin() + static_cast<std::ptrdiff_t>(i));
    // Taking the old entry out may shift the target place: renaming "a" to "c" among "a", "b" and
    // "d" first gives 2, but after the erase 1.
    Lookup(newName, target);
    Insert(target, std::move(owned));
    return;
  }
  if (GetInMemory()) RaiseNotFound(fileName);
  // A file without an entry is renamed through a passing object that never enters the table.
  // DeleteFile works the same way.
  std::unique_ptr<TQLXFile> transient = NewFile();
  transient->SetFileName(fileName);
  transient->Rename(newName);
}

void TQLXFileManager::DeleteFile(const std::string& fileName) {
  TQLXWriteGuard guard(section_, kRetryBase);
  size_t i;
  if (Lookup(fileName, i) && !DropKept(i)) {
    TQLXFile* file = files_[i].get();
    if (file->OpenCount() > 0) RaiseAccessDenied(fileName);
    // Here the delete precedes the erase, so a failed delete leaves the entry, unlike the release
    // of a temporary file.
    file->Delete();
    files_.erase(files_.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
  if (GetInMemory()) RaiseNotFound(fileName);
  std::unique_ptr<TQLXFile> transient = NewFile();
  transient->SetFileName(fileName);
  transient->Delete();
}

// ---------------------------------------------------------------------------
// TQLXFileStream

TQLXFileStream::TQLXFileStream(TQLXFile* file) : file_(file) {}

// Holds still open from BeginAccess are returned first, or the file would stay locked after the
// stream is gone. ReleaseFileStream may destroy the file, so file_ must not be used after it.
TQLXFileStream::~TQLXFileStream() {
  while (accessCount_ > 0) EndAccess();
  try {
    file_->Manager()->ReleaseFileStream(file_);
  } catch (...) {
    // A destructor cannot report: a failed close or delete of a temporary
    // file leaves the table consistent and the name on disk.
  }
}

Int64 TQLXFileStream::GetSize() const {
  return file_->GetSize();
}

void TQLXFileStream::SetSize(Int64 value) {
  TQLXFileGuard guard(*file_);
  file_->SetSize(value);
  // Only this stream is pulled back to the new end: from 500 to 200 when the size becomes 200.
  // Other streams keep their positions.
  if (position_ > value) position_ = value;
}

Int64 TQLXFileStream::Seek(Int64 offset, Int32 origin) {
  TQLXFileGuard guard(*file_);
  // The file's access position may belong to another stream: a relative
  // move starts from this stream's own position.
  if (origin == SEEK_FROM_CURRENT) {
    // The sum is made in unsigned arithmetic, where overflow wraps instead of being undefined.
    // Position 100 with offset -30 becomes 70 from the beginning.
    offset = static_cast<Int64>(static_cast<UInt64>(position_) + static_cast<UInt64>(offset));
    origin = SEEK_FROM_BEGINNING;
  }
  position_ = file_->Seek(origin, offset);
  return position_;
}

void TQLXFileStream::SyncPosition() {
  // Moving the access position is a plain assignment (reads and writes name
  // their offset), so it is done before every access, inside BeginAccess
  // too: another stream of the same thread may have used the file meanwhile.
  file_->Seek(SEEK_FROM_BEGINNING, position_);
}

Int32 TQLXFileStream::ReadToBytes(TQLXBytes& bytes, Int32 offset, Int32 count) {
  // One hold covers setting the shared position and the read; without it another thread's stream
  // could move the position between the two steps.
  TQLXFileGuard guard(*file_);
  SyncPosition();
  const Int32 result = file_->ReadToBytes(bytes, offset, count);
  if (result > 0) position_ += result;
  return result;
}

Int32 TQLXFileStream::Read(void* buffer, Int32 count) {
  TQLXFileGuard guard(*file_);
  SyncPosition();
  const Int32 result = file_->Read(buffer, count);
  // The position moves by what was really read, so a short read leaves it right after the last
  // byte received, and a zero or negative result leaves it alone.
  if (result > 0) position_ += result;
  return result;
}

bool TQLXFileStream::CopyHead(void* buffer, Int32 count) {
  // The stream's position is not involved, and each file kind's copy holds
  // the file's lock itself: a second hold here would only double its cost
  // at every statement run's look at the catalog header.
  return file_->CopyHead(buffer, count);
}

bool TQLXFileStream::CopyEachAt(std::span<TQLXFileCopy> copies) {
  return file_->CopyEachAt(copies);
}

Int32 TQLXFileStream::WriteFromBytes(const TQLXBytes& bytes, Int32 offset, Int32 count) {
  TQLXFileGuard guard(*file_);
  SyncPosition();
  const Int32 result = file_->WriteFromBytes(bytes, offset, count);
  if (result > 0) position_ += result;
  return result;
}

Int32 TQLXFileStream::Write(const void* buffer, Int32 count) {
  TQLXFileGuard guard(*file_);
  SyncPosition();
  const Int32 result = file_->Write(buffer, count);
  // A write of 100 bytes that reports 60 moves the position by 60.
  if (result > 0) position_ += result;
  return result;
}

// The lock list belongs to the file and names no stream: a range locked through one stream is
// refused to another, yet can be released through either.
bool TQLXFileStream::LockRange(bool lock, TQLXLockRange range) {
  return lock ? file_->LockRange(range) : file_->UnlockRange(range);
}

bool TQLXFileStream::UnlockWithin(TQLXLockRange range) {
  return file_->UnlockWithin(range);
}

bool TQLXFileStream::NarrowLock(TQLXLockRange whole, const std::vector<TQLXLockRange>& keep) {
  return file_->NarrowLock(whole, keep);
}

void TQLXFileStream::Flush() {
  file_->Flush();
}

void TQLXFileStream::FlushData() { file_->FlushData(); }

void TQLXFileStream::Reserve(Int64 offset, Int64 length) { file_->Reserve(offset, length); }

// Every hold enters the file's lock and is counted, so nested holds need as many EndAccess calls;
// the destructor makes up for missing ones.
void TQLXFileStream::BeginAccess() {
  file_->Enter();
  ++accessCount_;
}

void TQLXFileStream::EndAccess() {
  // A surplus call is ignored, so the file's lock is never left more often than this stream
  // entered it.
  if (accessCount_ <= 0) return;
  --accessCount_;
  file_->Leave();
}

// ---------------------------------------------------------------------------
// Whole-file helpers

namespace {

// The piece a whole-file copy moves at a time.
constexpr Int32 kCopyChunkSize = 65536;

}  // namespace

// Turns a short read into an error. The stream has by then moved past the bytes it did get.
void ReadExactly(TQLXFileStream& stream, void* buffer, Int32 count) {
  if (stream.Read(buffer, count) != count) {
    stream.File()->Manager()->RaiseError(
        FormatText("Error reading the file %s", {stream.GetFileName()}));
  }
}

void WriteExactly(TQLXFileStream& stream, const void* buffer, Int32 count) {
  if (stream.Write(buffer, count) != count) {
    stream.File()->Manager()->RaiseError(
        FormatText("Error writing the file %s", {stream.GetFileName()}));
  }
}

// Holds both files for the whole copy, so the size read at the start stays right. 150000 bytes
// move as 65536, 65536 and 18928.
void CopyWholeFile(TQLXFileStream& from, TQLXFileStream& to) {
  TQLXFileAccessGuard fromAccess(from);
  TQLXFileAccessGuard toAccess(to);
  std::unique_ptr<UInt8[]> buffer(new UInt8[kCopyChunkSize]);
  const Int64 size = from.GetSize();
  from.Seek(0, SEEK_FROM_BEGINNING);
  to.Seek(0, SEEK_FROM_BEGINNING);
  for (Int64 done = 0; done < size;) {
    // The minimum is taken in 64 bits before the cast, so a rest too big for an Int32 is not cut
    // wrongly.
    const auto count = static_cast<Int32>(std::min<Int64>(kCopyChunkSize, size - done));
    ReadExactly(from, buffer.get(), count);
    WriteExactly(to, buffer.get(), count);
    done += count;
  }
  // Cuts off the tail of a target that was longer before. An empty source skips the loop and
  // leaves an empty target.
  to.SetSize(size);
}

// DeleteFile refuses a file with open streams, so the stream on it must be gone first: declare
// this object before the stream, as locals are destroyed in reverse order.
DeleteUnlessDone::~DeleteUnlessDone() {
  if (done_) return;
  try {
    if (files_.FileExists(name_)) files_.DeleteFile(name_);
  } catch (const EQLXBaseException&) {
    // A scratch file left behind is replaced by the next attempt.
  }
}

// ---------------------------------------------------------------------------
// Path and file-name helpers

namespace {

// The helpers below split paths at this character alone; AddTrailingBackslash and
// RemoveTrailingBackslash use it too, despite their names.
constexpr char kSeparator = '/';

// Index of the "." that starts the last path element's extension, or npos.
size_t ExtensionDot(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return dot;
  // A dot before the last separator belongs to a folder: "/a.b/file" has no extension. In
  // "/a/.cfg" the whole last element is one.
  const size_t slash = name.rfind(kSeparator);
  if (slash != std::string_view::npos && slash > dot) return std::string_view::npos;
  return dot;
}

}  // namespace

// An empty path counts as relative.
bool IsRelativePath(std::string_view path) {
  return path.empty() || path.front() != kSeparator;
}

// A path without a separator comes back whole, not empty. "/a/b" gives "/a", and "/b" gives an
// empty text.
std::string ExtractFileDirectory(std::string_view path) {
  const size_t slash = path.rfind(kSeparator);
  return std::string(slash == std::string_view::npos ? path : path.substr(0, slash));
}

std::string ExtractFileName(std::string_view path) {
  const size_t slash = path.rfind(kSeparator);
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// An empty extension removes whatever is there, but only the last part: "x.tar.gz" becomes
// "x.tar". A given one must include its dot and match.
std::string RemoveFileExtension(std::string_view name, std::string_view extension) {
  const size_t dot = ExtensionDot(name);
  if (dot == std::string_view::npos) return std::string(name);
  if (!extension.empty() && !TextEquals(name.substr(dot), extension)) return std::string(name);
  return std::string(name.substr(0, dot));
}

std::string ExtractFileExtension(std::string_view name) {
  const size_t dot = ExtensionDot(name);
  return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot));
}

// A name without an extension is returned unchanged, with nothing appended. The new extension must
// bring its own dot.
std::string ChangeFileExtension(std::string_view name, std::string_view newExtension) {
  const size_t dot = ExtensionDot(name);
  if (dot == std::string_view::npos) return std::string(name);
  std::string result(name.substr(0, dot));
  result += newExtension;
  return result;
}

// Appends where the old extension does not match: with ".tmp" to ".new", "a.tmp" becomes "a.new"
// but "a.bak" becomes "a.bak.new".
std::string ReplaceFileExtension(std::string_view name, std::string_view oldExtension,
                                 std::string_view newExtension) {
  const std::string trimmed = TrimBlanksAndLineBreaks(name);
  if (!oldExtension.empty() && TextEquals(ExtractFileExtension(trimmed), oldExtension))
    return ChangeFileExtension(trimmed, newExtension);
  return trimmed + std::string(newExtension);
}

// A blank path stays empty, so it does not turn into the root folder.
std::string AddTrailingBackslash(std::string_view path) {
  std::string result = TrimBlanksAndLineBreaks(path);
  if (!result.empty() && result.back() != kSeparator) result += kSeparator;
  return result;
}

// Takes off one separator at most: "a//" becomes "a/", and "/" becomes empty.
std::string RemoveTrailingBackslash(std::string_view path) {
  std::string result = TrimBlanksAndLineBreaks(path);
  if (!result.empty() && result.back() == kSeparator) result.pop_back();
  return result;
}

}  // namespace qlx
