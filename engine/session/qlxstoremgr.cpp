/*
 * Keeps the list of a store's files, converts it to and from a memory stream, and copies whole
 * files between a store and a stream. An entry's kind decides which fields its stream form holds,
 * so saving and loading must name the same fields in the same order. Both copies run inside
 * RunCopy, which adds the messages and the progress frame, and move one block at a time through a
 * buffer. A transfer begun on the store is ended or cancelled before the copy returns or raises.
 * Store errors come together in RaiseStoreError.
 */
#include "qlxstoremgr.h"

#include <algorithm>
#include <utility>

#include "qlxcommon.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxprogress.h"
#include "qlxstring.h"

namespace qlx {

namespace {

// The fewest bytes an entry and a line take in the stream form: a kind and a
// name count, and a character count.
constexpr Int32 MIN_ENTRY_BYTES = 8;
constexpr Int32 MIN_LINE_BYTES = 4;

// Reads an Int32 count of items that take at least itemBytes each; raises
// error 600 when the stream cannot hold that many. A missing or negative
// count reads as 0, like the stream's own prefixes.
Int32 ReadCheckedCount(TQLXMemoryStream& stream, Int32 itemBytes) {
  // Taken before the read, so that the message points at the count itself; the bytes left are
  // measured after it.
  const Int32 position = stream.Position();
  const Int32 count = stream.ReadInteger();
  if (count <= 0) return 0;
  const Int64 remaining = stream.GetRemaining();
  // Multiplied in 64 bits: 600,000,000 entries of 8 bytes would overflow 32.
  if (static_cast<Int64>(count) * itemBytes > remaining) {
    throw EQLXException(
        ecFile,
        FormatText("File manager error (%s)",
                   {FormatText("Invalid count %s at stream position %s with %s bytes left",
                               {Int32ToStr(count), Int32ToStr(position), Int64ToStr(remaining)})}));
  }
  return count;
}

void WriteTimestamp(TQLXMemoryStream& stream, Timestamp value) {
  stream.WriteInt64(value.Value);
}
Timestamp ReadTimestamp(TQLXMemoryStream& stream) {
  return Timestamp(stream.ReadInt64());
}

std::string CopyingMessage(const std::string& storeName, const std::string& fileName) {
  return FormatText("%s the file %s in the %s %s...", {"Copying", fileName, "store", storeName});
}

std::string CopiedMessage(const std::string& storeName, const std::string& fileName) {
  return FormatText("The file %s in the %s %s was %s successfully",
                    {fileName, "store", storeName, "copied"});
}

std::string IncompleteMessage(const std::string& storeName, const std::string& fileName) {
  return FormatText("The %s of the file %s in the %s %s did not complete",
                    {"copy", fileName, "store", storeName});
}

// The block size of the next round, given the bytes copied and the total.
Int32 NextBlock(Int64 copied, Int64 size) {
  return static_cast<Int32>(std::min<Int64>(STORE_COPY_BLOCK_SIZE, size - copied));
}

// The percentage of size that copied is; computed in 64 bits, since files
// over 21 MB would overflow copied * 100 in 32.
Int32 PercentOf(Int64 copied, Int64 size) {
  return static_cast<Int32>(copied * 100 / size);
}

// Reports a step of a copy; false when the progress receiver asks to stop.
bool ReportCopied(TQLXProgress& progress, Int64 copied, Int64 size) {
  progress.Info().SetPercentDone(PercentOf(copied, size));
  return progress.Step();
}

// Runs one copy between its status messages and progress frame: body
// answers whether the copy completed; a failure ends the frame and passes on.
template <typename Body>
bool RunCopy(TQLXProgress& progress, const std::string& storeName, const std::string& fileName,
             Body&& body) {
  progress.StatusMessage(CopyingMessage(storeName, fileName), false);
  progress.Start();
  bool completed = false;
  try {
    // A failure to begin the transfer also happens in here, so it too stops the progress frame and
    // sends the incomplete message.
    completed = std::forward<Body>(body)();
  } catch (...) {
    progress.Stop();
    progress.StatusMessage(IncompleteMessage(storeName, fileName), false);
    // Rethrows the original error, so the caller sees the store's or stream's own exception.
    throw;
  }
  progress.Stop();
  progress.StatusMessage(
      completed ? CopiedMessage(storeName, fileName) : IncompleteMessage(storeName, fileName),
      false);
  return completed;
}

}  // namespace

// ---------------------------------------------------------------------------
// TQLXStoreFile

void TQLXStoreFile::SetLineCount(Int32 count) {
  // Without this a negative count would become a huge size in the cast below.
  if (count < 0) count = 0;
  if (count == LineCount()) return;
  lines_.resize(static_cast<std::size_t>(count));
}

// A new field must be added here by hand. description_ is copied here, although the stream form
// does not carry it.
void TQLXStoreFile::Assign(const TQLXStoreFile& other) {
  kind_ = other.kind_;
  name_ = other.name_;
  description_ = other.description_;
  databaseName_ = other.databaseName_;
  databasePath_ = other.databasePath_;
  createdOn_ = other.createdOn_;
  createdBy_ = other.createdBy_;
  compressionLevel_ = other.compressionLevel_;
  size_ = other.size_;
  modifiedOn_ = other.modifiedOn_;
  includesCatalog_ = other.includesCatalog_;
  catalogVersion_ = other.catalogVersion_;
  lines_ = other.lines_;
}

// Plain files write their dates and size after the kind and name; backups and updates write the
// longer form with the lines; another kind ends after its name.
void TQLXStoreFile::SaveToStream(TQLXMemoryStream& stream) const {
  stream.WriteInteger(kind_);
  stream.WriteString(name_);
  if (kind_ == STORE_FILE_PLAIN) {
    WriteTimestamp(stream, createdOn_);
    stream.WriteInt64(size_);
    WriteTimestamp(stream, modifiedOn_);
    return;
  }
  if (kind_ != STORE_FILE_BACKUP && kind_ != STORE_FILE_UPDATE) return;
  stream.WriteString(databaseName_);
  stream.WriteString(databasePath_);
  WriteTimestamp(stream, createdOn_);
  stream.WriteString(createdBy_);
  stream.WriteInteger(compressionLevel_);
  stream.WriteInt64(size_);
  WriteTimestamp(stream, modifiedOn_);
  // Only backups carry these two fields, so a reader must know the kind before it can find the
  // line count.
  if (kind_ == STORE_FILE_BACKUP) {
    stream.WriteBoolean(includesCatalog_);
    stream.WriteCurrency(catalogVersion_);
  }
  stream.WriteInteger(LineCount());
  for (const std::string& line : lines_) stream.WriteString(line);
}

// Reads the fields in the order SaveToStream writes them. Fields that the kind does not carry keep
// the values they had, which matters when an entry is loaded a second time.
void TQLXStoreFile::LoadFromStream(TQLXMemoryStream& stream) {
  kind_ = stream.ReadInteger();
  stream.ReadString(name_);
  if (kind_ == STORE_FILE_PLAIN) {
    createdOn_ = ReadTimestamp(stream);
    size_ = stream.ReadInt64();
    modifiedOn_ = ReadTimestamp(stream);
    return;
  }
  if (kind_ != STORE_FILE_BACKUP && kind_ != STORE_FILE_UPDATE) return;
  stream.ReadString(databaseName_);
  stream.ReadString(databasePath_);
  createdOn_ = ReadTimestamp(stream);
  stream.ReadString(createdBy_);
  compressionLevel_ = stream.ReadInteger();
  size_ = stream.ReadInt64();
  modifiedOn_ = ReadTimestamp(stream);
  if (kind_ == STORE_FILE_BACKUP) {
    includesCatalog_ = stream.ReadBoolean();
    catalogVersion_ = stream.ReadCurrency();
  }
  // Checked before the old lines are cleared: a refused count leaves lines_ as it was, though the
  // fields above are already replaced.
  const Int32 count = ReadCheckedCount(stream, MIN_LINE_BYTES);
  // Clearing first makes the slots start as empty strings instead of keeping old lines.
  lines_.clear();
  lines_.resize(static_cast<std::size_t>(count));
  for (std::string& line : lines_) stream.ReadString(line);
}

// ---------------------------------------------------------------------------
// TQLXStoreFilesList

void TQLXStoreFilesList::Clear() {
  entries_.clear();
}

// Reserves in steps, so that adding entries one by one does not reserve anew for each. Clear
// leaves capacity_ alone, which matches the vector, whose storage also survives clear().
void TQLXStoreFilesList::Grow(Int32 count) {
  if (count <= capacity_) return;
  capacity_ = RoundUpToMultiple(count, CAPACITY_STEP);
  entries_.reserve(static_cast<std::size_t>(capacity_));
}

// Takes ownership. The returned pointer stays valid while the list grows, since only the owning
// pointers move; it ends with the entry, as when Clear runs.
TQLXStoreFile* TQLXStoreFilesList::Add(std::unique_ptr<TQLXStoreFile> entry) {
  Grow(Count() + 1);
  entries_.push_back(std::move(entry));
  return entries_.back().get();
}

void TQLXStoreFilesList::Assign(const TQLXStoreFilesList& other) {
  // Clearing first would otherwise empty the source as well.
  if (&other == this) return;
  Clear();
  Grow(other.Count());
  for (const auto& source : other.entries_) {
    // Entries are copied, not shared, so the two lists can change independently.
    auto copy = std::make_unique<TQLXStoreFile>();
    copy->Assign(*source);
    Add(std::move(copy));
  }
}

void TQLXStoreFilesList::LoadFromStream(TQLXMemoryStream& stream) {
  Clear();
  // A missing or negative count leaves the list empty. If a later entry raises, the entries loaded
  // before it stay in the list.
  const Int32 count = ReadCheckedCount(stream, MIN_ENTRY_BYTES);
  Grow(count);
  for (Int32 i = 0; i < count; ++i) {
    auto entry = std::make_unique<TQLXStoreFile>();
    entry->LoadFromStream(stream);
    Add(std::move(entry));
  }
}

void TQLXStoreFilesList::SaveToStream(TQLXMemoryStream& stream) const {
  stream.WriteInteger(Count());
  for (const auto& entry : entries_) entry->SaveToStream(stream);
}

// ---------------------------------------------------------------------------
// TQLXStoreManager

TQLXStoreManager::TQLXStoreManager() : files_(std::make_unique<TQLXStoreFilesList>()) {}

TQLXStoreManager::~TQLXStoreManager() = default;

// The base only notes the state; the lock kind has no effect here.
void TQLXStoreManager::Open(Int32 /*lockKind*/) {
  open_ = true;
}

void TQLXStoreManager::Close() {
  open_ = false;
}

// ---------------------------------------------------------------------------
// Store errors

void RaiseStoreError(const std::string& storeName, const std::string& reason) {
  // The reason is nested in the text: a read error on file a.dat in store Main gives "Error with
  // the store Main (Error reading from the file a.dat)".
  throw EQLXException(ecStore,
                      FormatText("Error with the %s %s (%s)", {"store", storeName, reason}));
}

void RaiseStoreReadError(const std::string& storeName, const std::string& fileName) {
  RaiseStoreError(storeName, FormatText("Error reading from the file %s", {fileName}));
}

void RaiseStoreWriteError(const std::string& storeName, const std::string& fileName) {
  RaiseStoreError(storeName, FormatText("Error writing to the file %s", {fileName}));
}

void RaiseStreamReadError(const std::string& storeName, const std::string& fileName) {
  RaiseStoreError(storeName,
                  FormatText("Error reading the file %s from the input stream", {fileName}));
}

void RaiseStreamWriteError(const std::string& storeName, const std::string& fileName) {
  RaiseStoreError(storeName,
                  FormatText("Error writing the file %s to the output stream", {fileName}));
}

// ---------------------------------------------------------------------------
// Store copies

bool SaveStoreFileToStream(TQLXStoreManager& store, const std::string& storeName,
                           const std::string& fileName, TQLXStream& stream,
                           TQLXProgress& progress) {
  return RunCopy(progress, storeName, fileName, [&]() {
    TQLXMemoryStream buffer(-1);
    buffer.SetSize(STORE_COPY_BLOCK_SIZE);
    // Stands before the try, so a read that never began is not cancelled.
    const Int64 size = store.BeginRead(fileName);
    bool proceed = true;
    try {
      Int64 copied = 0;
      while (proceed && copied < size) {
        const Int32 want = NextBlock(copied, size);
        // Rewound so that the block lands at the start of the buffer, where the stream write below
        // takes it from.
        buffer.SetPosition(0);
        const Int32 got = store.Read(buffer, want);
        // A failed read of the store is the store's error, not the stream's.
        if (got <= 0 || got > want) RaiseStoreReadError(storeName, fileName);
        copied += got;
        // The block in hand is still written after a stop is asked for; the loop ends only at its
        // next test. A stop at the last block therefore also makes the copy count as incomplete.
        proceed = ReportCopied(progress, copied, size);
        if (stream.Write(buffer.Memory(), got) != got) RaiseStreamWriteError(storeName, fileName);
      }
      // Reached by a stopped copy too. It is inside the try, so a failure to end the read cancels
      // it.
      store.EndRead();
    } catch (...) {
      store.CancelRead();
      throw;
    }
    return proceed;
  });
}

bool SaveStreamToStoreFile(TQLXStoreManager& store, const std::string& storeName,
                           const std::string& fileName, TQLXStream& stream,
                           TQLXProgress& progress) {
  return RunCopy(progress, storeName, fileName, [&]() {
    TQLXMemoryStream buffer(-1);
    buffer.SetSize(STORE_COPY_BLOCK_SIZE);
    // Counts from the current position: a stream of 1000 bytes standing at 200 copies 800. Taken
    // before BeginWrite, so a failure here leaves no write begun.
    const Int64 size = stream.GetSize() - stream.GetPosition();
    store.BeginWrite(fileName);
    bool proceed = true;
    try {
      Int64 copied = 0;
      while (proceed && copied < size) {
        const Int32 want = NextBlock(copied, size);
        const Int32 got = stream.Read(buffer.Memory(), want);
        if (got <= 0 || got > want) RaiseStreamReadError(storeName, fileName);
        copied += got;
        proceed = ReportCopied(progress, copied, size);
        // The stream filled the memory directly, so the position is set to the start for the store
        // to read the block from there.
        buffer.SetPosition(0);
        // A failed write into the store is the store's error, not the stream's.
        if (store.Write(buffer, got) != got) RaiseStoreWriteError(storeName, fileName);
      }
      // A failing EndWrite is still cancelled by the handler below. The cancel of a stopped copy
      // stands outside the try, so its own failure does not cause a second cancel.
      if (proceed) store.EndWrite();
    } catch (...) {
      store.CancelWrite();
      throw;
    }
    // A stopped copy must not leave a file that looks complete.
    if (!proceed) store.CancelWrite();
    return proceed;
  });
}

}  // namespace qlx
