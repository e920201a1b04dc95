// The intent file of RESTORE DATABASE and the moves of the files it names.
#include "qlxrestoreintent.h"

#include <cstdint>
#include <memory>

#include "qlxcrc.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxlayout.h"
#include "qlxstring.h"
#include "qlxstrutil.h"
#include "qlxtablemgr.h"

namespace qlx {

namespace {

// Write, Read, LeftOver and DeleteAll must agree on this suffix, or a scratch left by a cut write
// would go unnoticed.
constexpr const char* SCRATCH_SUFFIX = ".Tmp";
// Added to the full live name, extension included. The presence of such a copy is what tells a
// moved file from an unmoved one.
constexpr const char* COPY_SUFFIX = ".Old";
// Five 4-byte fields: magic, version, sequence, phase and flags.
constexpr Int32 FIXED_SIZE = 20;
// More tables or files than a folder can sensibly hold: a damaged count.
constexpr Int32 MAX_COUNT = 1 << 20;
// Bits of the intent's own flags field; the FILE_ bits below belong to the byte kept with each
// file.
constexpr Int32 FLAG_CATALOG = 1;
constexpr Int32 FLAG_RESET_PUBLISHED = 2;
constexpr UInt8 FILE_NEW = 1;
constexpr UInt8 FILE_OLD = 2;

// Appends fields to a growing byte vector in the order called; Reader has to take them back in the
// same order and widths.
class Writer {
 public:
  void Int32Of(Int32 value) {
    const std::size_t at = bytes_.size();
    bytes_.resize(at + 4);
    StoreInt32LE(bytes_, at, value);
  }
  void UInt32Of(UInt32 value) {
    const std::size_t at = bytes_.size();
    bytes_.resize(at + 4);
    StoreUInt32LE(bytes_, at, value);
  }
  void Text(const std::string& text) {
    // Reader refuses a longer text, so writing one would give an intent that no open could read.
    if (text.size() > static_cast<std::size_t>(RESTORE_INTENT_MAX_TEXT))
      RaiseError(ecRestore, FormatText("The name %s is too long for a restore", {text}));
    Int32Of(static_cast<Int32>(text.size()));
    bytes_.insert(bytes_.end(), text.begin(), text.end());
  }
  void Byte(UInt8 value) { bytes_.push_back(value); }
  std::vector<UInt8>& Bytes() { return bytes_; }

 private:
  std::vector<UInt8> bytes_;
};

// Reads what Writer wrote; every read checks the room left first.
class Reader {
 public:
  // Holds only a view: the bytes must outlive the reader.
  explicit Reader(std::span<const UInt8> bytes) : bytes_(bytes) {}
  bool Int32Of(Int32& value) {
    // The subtraction cannot wrap, because at_ moves forward only after a check that the bytes are
    // there.
    if (bytes_.size() - at_ < 4) return false;
    value = LoadInt32LE(bytes_, at_);
    at_ += 4;
    return true;
  }
  bool UInt32Of(UInt32& value) {
    if (bytes_.size() - at_ < 4) return false;
    value = LoadUInt32LE(bytes_, at_);
    at_ += 4;
    return true;
  }
  bool Text(std::string& text) {
    Int32 length = 0;
    // The sign is tested before the cast, which would turn a negative length into a huge one. A
    // length of 5 with 3 bytes left fails here; at_ has then already passed the length, so
    // decoding must stop.
    if (!Int32Of(length) || length < 0 || length > RESTORE_INTENT_MAX_TEXT ||
        bytes_.size() - at_ < static_cast<std::size_t>(length))
      return false;
    text.assign(reinterpret_cast<const char*>(bytes_.data() + at_), static_cast<std::size_t>(length));
    at_ += static_cast<std::size_t>(length);
    return true;
  }
  bool Byte(UInt8& value) {
    if (at_ >= bytes_.size()) return false;
    value = bytes_[at_++];
    return true;
  }
  bool AtEnd() const { return at_ == bytes_.size(); }

 private:
  std::span<const UInt8> bytes_;
  std::size_t at_ = 0;
};

UInt32 CrcOf(std::span<const UInt8> bytes) {
  return platform::UpdateCRC32(platform::CRC32_START, bytes.data(), bytes.size());
}

}  // namespace

// Fields go out in the order DecodeRestoreIntent reads them; a change here needs the same change
// there.
std::vector<UInt8> EncodeRestoreIntent(const TQLXRestoreIntent& intent) {
  Writer out;
  out.UInt32Of(RESTORE_INTENT_MAGIC);
  out.Int32Of(RESTORE_INTENT_VERSION);
  out.UInt32Of(intent.Sequence);
  out.Int32Of(static_cast<Int32>(intent.Phase));
  out.Int32Of((intent.IncludesCatalog ? FLAG_CATALOG : 0) |
              (intent.ResetPublished ? FLAG_RESET_PUBLISHED : 0));
  out.Text(intent.Statement);
  out.Text(intent.BlockedStatement);
  out.Int32Of(static_cast<Int32>(intent.Tables.size()));
  for (const std::string& table : intent.Tables) out.Text(table);
  out.Int32Of(static_cast<Int32>(intent.Files.size()));
  for (const TQLXRestoreFile& file : intent.Files) {
    out.Text(file.Live);
    out.Text(file.Aside);
    // A file that exists both aside and live gets 1 | 2 = 3.
    out.Byte(static_cast<UInt8>((file.New ? FILE_NEW : 0) | (file.Old ? FILE_OLD : 0)));
  }
  // The sum is computed before UInt32Of appends it, so it covers everything but itself.
  out.UInt32Of(CrcOf(out.Bytes()));
  // What the open would not read back is never written.
  if (out.Bytes().size() > static_cast<std::size_t>(RESTORE_INTENT_MAX_SIZE))
    RaiseError(ecRestore, "The restore names too many files for its intent file");
  // Bytes() returns a reference, so without the move the whole vector would be copied.
  return std::move(out.Bytes());
}

// Fills a local intent and moves it out only after the last check, so the caller's intent is
// untouched on false.
bool DecodeRestoreIntent(std::span<const UInt8> bytes, TQLXRestoreIntent& intent) {
  // Also keeps the subtraction below from wrapping on empty or very short input.
  if (bytes.size() < FIXED_SIZE + 4) return false;
  const std::size_t body = bytes.size() - 4;
  // Checked before any field is parsed, so a cut or altered file is refused as a whole.
  if (LoadUInt32LE(bytes, body) != CrcOf(bytes.first(body))) return false;
  Reader in(bytes.first(body));
  UInt32 magic = 0;
  Int32 version = 0, phase = 0, flags = 0, count = 0;
  TQLXRestoreIntent read;
  if (!in.UInt32Of(magic) || magic != RESTORE_INTENT_MAGIC) return false;
  if (!in.Int32Of(version) || version != RESTORE_INTENT_VERSION) return false;
  if (!in.UInt32Of(read.Sequence) || !in.Int32Of(phase) || !in.Int32Of(flags)) return false;
  // The number is range-checked before the cast, so Phase holds one of the four named values.
  if (phase < static_cast<Int32>(TQLXRestorePhase::Building) ||
      phase > static_cast<Int32>(TQLXRestorePhase::Blocked))
    return false;
  read.Phase = static_cast<TQLXRestorePhase>(phase);
  read.IncludesCatalog = (flags & FLAG_CATALOG) != 0;
  read.ResetPublished = (flags & FLAG_RESET_PUBLISHED) != 0;
  if (!in.Text(read.Statement) || !in.Text(read.BlockedStatement)) return false;
  // Entries are taken as they are read: a count the bytes cannot hold
  // ends at their end, never in a large allocation.
  if (!in.Int32Of(count) || count < 0 || count > MAX_COUNT) return false;
  for (Int32 i = 0; i < count; ++i) {
    std::string& table = read.Tables.emplace_back();
    if (!in.Text(table) || table.empty()) return false;
  }
  if (!in.Int32Of(count) || count < 0 || count > MAX_COUNT) return false;
  for (Int32 i = 0; i < count; ++i) {
    TQLXRestoreFile& file = read.Files.emplace_back();
    UInt8 flags = 0;
    if (!in.Text(file.Live) || !in.Text(file.Aside) || !in.Byte(flags) ||
        (flags & ~(FILE_NEW | FILE_OLD)) != 0)
      return false;
    // Names in the folder, never a path out of it.
    for (const std::string* name : {&file.Live, &file.Aside})
      if (name->empty() || name->find('/') != std::string::npos ||
          name->find('\\') != std::string::npos)
        return false;
    file.New = (flags & FILE_NEW) != 0;
    file.Old = (flags & FILE_OLD) != 0;
  }
  // Bytes left between the last file entry and the sum mean the layout does not match.
  if (!in.AtEnd()) return false;
  intent = std::move(read);
  return true;
}

// For a catalog named C the intent is C.Restore and the saved catalog C.Restored. The file manager
// is held by reference and must outlive this object.
TQLXRestoreFiles::TQLXRestoreFiles(TQLXFileManager& files, std::string folder,
                                   const std::string& catalogName)
    : files_(files),
      folder_(std::move(folder)),
      intentName_(catalogName + RESTORE_INTENT_SUFFIX),
      catalogName_(catalogName + RESTORE_CATALOG_SUFFIX) {}

bool TQLXRestoreFiles::Exists(const std::string& name) { return files_.FileExists(name); }

void TQLXRestoreFiles::DeleteIfExists(const std::string& name) {
  if (Exists(name)) files_.DeleteFile(name);
}

// The scratch counts too: a process stopped in Write after the old intent was deleted leaves only
// the scratch.
bool TQLXRestoreFiles::LeftOver() {
  return Exists(Full(intentName_)) || Exists(Full(intentName_ + SCRATCH_SUFFIX));
}

// Answers whether the file exists; intact tells separately whether it decoded. Read needs both to
// tell a missing intent from a damaged one.
bool TQLXRestoreFiles::ReadFile(const std::string& name, TQLXRestoreIntent& intent, bool& intact) {
  intact = false;
  if (!Exists(name)) return false;
  std::vector<UInt8> bytes;
  {
    std::unique_ptr<TQLXFileStream> stream = files_.OpenFileStream(name, false, true, false);
    const Int64 size = stream->GetSize();
    // An empty or oversized file leaves bytes empty, which the decoder refuses, so it counts as
    // there but not intact.
    if (size > 0 && size <= RESTORE_INTENT_MAX_SIZE) {
      bytes.resize(static_cast<std::size_t>(size));
      ReadExactly(*stream, bytes.data(), static_cast<Int32>(size));
    }
  }
  intact = DecodeRestoreIntent(bytes, intent);
  return true;
}

bool TQLXRestoreFiles::Read(TQLXRestoreIntent& intent) {
  const std::string name = Full(intentName_);
  const std::string scratch = name + SCRATCH_SUFFIX;
  TQLXRestoreIntent fromFile, fromScratch;
  bool fileIntact = false, scratchIntact = false;
  const bool fileThere = ReadFile(name, fromFile, fileIntact);
  ReadFile(scratch, fromScratch, scratchIntact);
  // Both can be intact when Write stopped before deleting the older file: with file 2 and scratch
  // 3 the scratch wins. A damaged scratch never outranks an intact file.
  if (fileIntact && (!scratchIntact || fromFile.Sequence >= fromScratch.Sequence)) {
    intent = std::move(fromFile);
    return true;
  }
  if (scratchIntact) {
    intent = std::move(fromScratch);
    return true;
  }
  if (fileThere)
    RaiseError(ecFileCorrupt, FormatText("The restore intent file %s is corrupt", {name}));
  // The first intent was cut before it took its name: nothing followed it.
  DeleteIfExists(scratch);
  return false;
}

// Raises the caller's Sequence as well, so the same intent object can be written again for the
// next phase.
void TQLXRestoreFiles::Write(TQLXRestoreIntent& intent) {
  ++intent.Sequence;
  const std::vector<UInt8> bytes = EncodeRestoreIntent(intent);
  const std::string name = Full(intentName_);
  const std::string scratch = name + SCRATCH_SUFFIX;
  DeleteIfExists(scratch);
  {
    std::unique_ptr<TQLXFileStream> stream = files_.CreateFileStream(scratch, true, false, false);
    WriteExactly(*stream, bytes.data(), static_cast<Int32>(bytes.size()));
    // Must come before the older intent is deleted below; otherwise a crash could leave neither
    // one complete.
    stream->Flush();
  }
  // From here the scratch is the current intent until it takes the name.
  DeleteIfExists(name);
  files_.RenameFile(scratch, name);
  // The delete and the rename change the folder, not the file's contents, so the folder needs its
  // own sync.
  files_.SyncFolder(name);
}

// Works by pattern, then by name: table T clears T.Restored.*, and the loop over Files removes
// named new files that the pattern did not list. Missing files are skipped, so it can be repeated.
void TQLXRestoreFiles::DeleteNewFiles(const TQLXRestoreIntent& intent) {
  for (const std::string& table : intent.Tables) {
    // The new files and whatever scratch files their writing made.
    TQLXStringsList names;
    files_.ListFiles(Full(table + RESTORE_ASIDE_SUFFIX + ".*"), true, names);
    for (const std::string& each : names.Items()) DeleteIfExists(Full(each));
  }
  for (const TQLXRestoreFile& file : intent.Files) DeleteIfExists(Full(file.Aside));
  DeleteIfExists(Full(catalogName_));
  files_.SyncFolder(Full(intentName_));
}

void TQLXRestoreFiles::SaveCatalog(const void* bytes, Int32 count) {
  const std::string name = Full(catalogName_);
  // Declared outside the stream's scope, so when a write or flush throws, the stream is closed
  // before the partial file is deleted.
  DeleteUnlessDone cleanup(files_, name);
  {
    std::unique_ptr<TQLXFileStream> stream = files_.CreateFileStream(name, true, false, false);
    WriteExactly(*stream, bytes, count);
    stream->Flush();
  }
  cleanup.Done();
}

bool TQLXRestoreFiles::ReadSavedCatalog(std::vector<UInt8>& bytes) {
  const std::string name = Full(catalogName_);
  if (!Exists(name)) return false;
  std::unique_ptr<TQLXFileStream> stream = files_.OpenFileStream(name, false, true, false);
  const Int64 size = stream->GetSize();
  // ReadExactly takes an Int32 count, hence the upper limit. An empty file is corrupt, unlike a
  // missing one, which answers false.
  if (size <= 0 || size > INT32_MAX)
    RaiseError(ecFileCorrupt, FormatText("The restored catalog file %s is corrupt", {name}));
  bytes.resize(static_cast<std::size_t>(size));
  ReadExactly(*stream, bytes.data(), static_cast<Int32>(size));
  return true;
}

// Changes the flags in memory only; the caller must Write the intent for them to survive. A file
// with neither a new nor a live version keeps both flags false.
void TQLXRestoreFiles::NoteNewFiles(TQLXRestoreIntent& intent) {
  for (TQLXRestoreFile& file : intent.Files) {
    file.New = Exists(Full(file.Aside));
    file.Old = Exists(Full(file.Live));
    if (!file.New) continue;
    // A file made and closed is not synced by its close.
    std::unique_ptr<TQLXFileStream> stream =
        files_.OpenFileStream(Full(file.Aside), false, false, false);
    stream->Flush();
  }
  // Makes the new files' names durable along with their contents.
  files_.SyncFolder(Full(intentName_));
}

// A new file gone from aside counts as placed only if the live name exists and, where Old is set,
// its copy does too. With Old set and no copy, the live file may still be the table's old one, so
// the file is reported.
std::string TQLXRestoreFiles::MissingNewFile(const TQLXRestoreIntent& intent) {
  for (const TQLXRestoreFile& file : intent.Files) {
    if (!file.New || Exists(Full(file.Aside))) continue;
    const bool placed =
        Exists(Full(file.Live)) && (!file.Old || Exists(Full(file.Live + COPY_SUFFIX)));
    if (!placed) return file.Live;
  }
  return {};
}

// Has to finish before the first move. A stale copy would make PlaceNewFiles take the untouched
// live file for a leftover and delete it.
void TQLXRestoreFiles::DeleteEarlierCopies(const TQLXRestoreIntent& intent) {
  for (const TQLXRestoreFile& file : intent.Files) DeleteIfExists(Full(file.Live + COPY_SUFFIX));
  files_.SyncFolder(Full(intentName_));
}

// Decides for each file from what exists, so it can run again after stopping anywhere. If an
// earlier run stopped between the two renames, live is missing and the new file still aside, and
// only the second rename is done.
void TQLXRestoreFiles::PlaceNewFiles(const TQLXRestoreIntent& intent) {
  for (const TQLXRestoreFile& file : intent.Files) {
    const std::string live = Full(file.Live);
    const std::string copy = live + COPY_SUFFIX;
    const bool aside = file.New && Exists(Full(file.Aside));
    // Placed already: the new file has left its name aside.
    if (file.New && !aside) continue;
    // A file without a new version is moved to its copy name too, and nothing takes its place.
    if (Exists(live)) {
      if (!Exists(copy))
        files_.RenameFile(live, copy);
      else if (aside)
        files_.DeleteFile(live);  // moved aside before: what stands there is no file of either set
    }
    // The live name is free by now: it was missing, renamed to its copy or deleted above.
    if (aside) files_.RenameFile(Full(file.Aside), live);
  }
  files_.SyncFolder(Full(intentName_));
}

// Undoes PlaceNewFiles in reverse order, again judging by what exists. A file that was never moved
// still has its new version aside and no copy, so neither rename applies to it.
void TQLXRestoreFiles::PutBackFiles(const TQLXRestoreIntent& intent) {
  for (auto it = intent.Files.rbegin(); it != intent.Files.rend(); ++it) {
    const std::string live = Full(it->Live);
    const std::string copy = live + COPY_SUFFIX;
    // The new file must leave the live name first, because the copy returns only to a free name.
    if (it->New && !Exists(Full(it->Aside)) && Exists(live)) files_.RenameFile(live, Full(it->Aside));
    if (Exists(copy) && !Exists(live)) files_.RenameFile(copy, live);
  }
  files_.SyncFolder(Full(intentName_));
}

// The intent goes last: if the process stops earlier, the next open still finds it and knows what
// remains. The scratch goes before it, since a scratch left alone could be read as the current
// intent.
void TQLXRestoreFiles::DeleteAll(const TQLXRestoreIntent& intent) {
  DeleteIfExists(Full(catalogName_));
  DeleteNewFiles(intent);
  DeleteIfExists(Full(intentName_ + SCRATCH_SUFFIX));
  DeleteIfExists(Full(intentName_));
  files_.SyncFolder(Full(intentName_));
}

// BlockedStatement decides the outcome. When it is set, the database was already unusable before
// this restore, so deleting the intent would wrongly let it open.
bool TQLXRestoreFiles::Undo(TQLXRestoreIntent& intent) {
  if (intent.BlockedStatement.empty()) {
    DeleteAll(intent);
    return false;
  }
  DeleteNewFiles(intent);
  intent.Phase = TQLXRestorePhase::Blocked;
  // Blocked holds for the next open only once it is written, under a higher sequence number.
  Write(intent);
  return true;
}

}  // namespace qlx
