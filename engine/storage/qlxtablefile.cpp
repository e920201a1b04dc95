#include "qlxtablefile.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_set>
#include <utility>
#include <vector>

#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxlayout.h"
#include "qlxlogmgr.h"
#include "qlxmath.h"
#include "qlxpagestore.h"
#include "qlxprefetch.h"
#include "qlxstring.h"
#include "qlxvalues.h"

namespace qlx {

std::string KeyValuesToText(const TQLXKeyValues& keyValues) {
  std::string text;
  for (Int32 i = 0; i < keyValues.Count(); ++i) {
    if (i > 0) text += ",";
    text += keyValues[i].GetAsString();
  }
  return text;
}

// ---------------------------------------------------------------------------
// Common header

namespace {

void StoreDigest(std::span<UInt8> bytes, std::size_t offset, const TQLXDigestBytes& digest) {
  std::copy(digest.begin(), digest.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

TQLXDigestBytes LoadDigest(std::span<const UInt8> bytes, std::size_t offset) {
  TQLXDigestBytes digest{};
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), digest.size(), digest.begin());
  return digest;
}

}  // namespace

void StoreTableFileHeader(std::span<UInt8> bytes, const TQLXTableFileHeader& header) {
  using namespace table_header;
  StoreUInt32LE(bytes, STRUCTURE_ID, header.StructureID);
  StoreDigest(bytes, SIGNATURE_DIGEST, header.SignatureDigest);
  StoreInt32LE(bytes, CHARACTER_SET, header.CharacterSet);
  StoreUInt8(bytes, ENCRYPTED, header.Encrypted ? 1 : 0);
  StoreDigest(bytes, PASSWORD_DIGEST, header.PasswordDigest);
  StoreInt32LE(bytes, CHANGE_COUNTER, header.ChangeCounter);
  StoreInt32LE(bytes, FREE_LIST_HEAD, header.FreeListHead);
  StoreInt32LE(bytes, NEXT_BLOCK, header.NextBlock);
  StoreUInt8(bytes, WRITE_IN_PROGRESS, header.WriteInProgress ? 1 : 0);
}

TQLXTableFileHeader LoadTableFileHeader(std::span<const UInt8> bytes) {
  using namespace table_header;
  TQLXTableFileHeader header;
  header.StructureID = LoadUInt32LE(bytes, STRUCTURE_ID);
  header.SignatureDigest = LoadDigest(bytes, SIGNATURE_DIGEST);
  header.CharacterSet = LoadInt32LE(bytes, CHARACTER_SET);
  header.Encrypted = LoadUInt8(bytes, ENCRYPTED) != 0;
  header.PasswordDigest = LoadDigest(bytes, PASSWORD_DIGEST);
  header.ChangeCounter = LoadInt32LE(bytes, CHANGE_COUNTER);
  header.FreeListHead = LoadInt32LE(bytes, FREE_LIST_HEAD);
  header.NextBlock = LoadInt32LE(bytes, NEXT_BLOCK);
  header.WriteInProgress = LoadUInt8(bytes, WRITE_IN_PROGRESS) != 0;
  return header;
}

TQLXDigestBytes DigestBytes(const TQLXDigest& digest) {
  TQLXDigestBytes bytes{};
  std::copy_n(digest.Digest().begin(), bytes.size(), bytes.begin());
  return bytes;
}

namespace {

// The file of this engine's own signature, which every open checks, compares
// in place; only another signature (the built-in one, or none that fits)
// needs the session's digest object made for it.
bool SignatureMatches(const TQLXStorageSession& session, const TQLXDigestBytes& stored) {
  const TQLXBytes& current = session.SignatureDigest().Digest();
  if (current.size() == stored.size() && std::equal(stored.begin(), stored.end(), current.begin()))
    return true;
  TQLXDigest signature;
  signature.LoadFromBytes(stored.data());
  return session.SignatureMatches(signature);
}

}  // namespace

// ---------------------------------------------------------------------------
// The manager

TQLXTableFileManager::TQLXTableFileManager(TQLXTableFileOwner& owner)
    : owner_(owner),
      characterSet_(owner.Session().CharacterSet()),
      fileName_(owner.FileBaseName()),
      headerStream_(characterSet_),
      readBuffer_(characterSet_),
      writeBuffer_(characterSet_) {}

TQLXTableFileManager::~TQLXTableFileManager() {
  stream_.reset();
  buffers_.Clear();
  orphans_.clear();
  spareBuffers_.clear();
  if (slab_ != nullptr) ReleaseBufferSlab(slab_);
}

Int64 TQLXTableFileManager::GetFileSizeLimit() { return owner_.FileManager().GetMaxFileSize(); }

std::string TQLXTableFileManager::GetFileExtension() {
  return Session().TableFileExtension(GetFileKind());
}

void TQLXTableFileManager::RaiseCorrupt(const std::string& reason) const {
  RaiseError(ecFileCorrupt, FormatText("The %s %s is corrupt (%s)",
                                       {owner_.TableTypeName(), owner_.TableName(), reason}));
}

void TQLXTableFileManager::RaiseMetadataError(const std::string& reason) const {
  RaiseError(ecMetadata, FormatText("There is an error in the metadata for the %s %s (%s)",
                                    {owner_.TableTypeName(), owner_.TableName(), reason}));
}

void TQLXTableFileManager::CheckNotFull() {
  const Int64 end = GetDataStart() + static_cast<Int64>(header_.NextBlock) * GetBlockSize();
  if (end > GetFileSizeLimit()) {
    RaiseError(ecFileFull, FormatText("The %s %s is full (%s)",
                                      {owner_.TableTypeName(), owner_.TableName(), FullFileName()}));
  }
}

void TQLXTableFileManager::KeyStreams() {
  const TQLXDigest& key = Session().EncryptionPasswordDigest();
  headerStream_.SetEncryptionKey(key);
  readBuffer_.SetEncryptionKey(key);
  writeBuffer_.SetEncryptionKey(key);
}

void TQLXTableFileManager::ModeFromTable() {
  mode_ = owner_.OpenedExclusively() ? TQLXTableFileMode::Exclusive : TQLXTableFileMode::Shared;
}

void TQLXTableFileManager::InitializeHeader() {
  ++shapeCount_;
  // An open has just built the name: building it again costs a copy of
  // the table's name and a join, on every reopen.
  if (!nameJustBuilt_) NameFromOwner();
  TQLXStorageSession& session = Session();
  header_.StructureID = owner_.StructureChecksum();
  header_.Encrypted = owner_.Encrypted();
  header_.SignatureDigest = DigestBytes(session.SignatureDigest());
  // The digest identifies the key; an unencrypted file has no key, and a
  // digest in the clear would only help guess the password offline.
  header_.PasswordDigest = owner_.Encrypted() ? DigestBytes(session.EncryptionPasswordDigest())
                                              : TQLXDigestBytes{};
  header_.CharacterSet = characterSet_;
  header_.NextBlock = 1;
  header_.FreeListHead = 0;
  header_.WriteInProgress = false;
  truncatePending_ = false;
  if (owner_.Encrypted()) KeyStreams();
  ModeFromTable();
  capacity_ = RoundUpToMultiple(std::max(GetCacheBlockCount(), 1), 2);
}

void TQLXTableFileManager::ParseHeader(std::span<const UInt8> bytes) {
  header_ = LoadTableFileHeader(bytes);
}

void TQLXTableFileManager::CheckHeader() {
  TQLXStorageSession& session = Session();
  const auto refuse = [this](const char* reason) {
    headerDamage_ = reason;
    RaiseMetadataError(reason);
  };
  if (owner_.Encrypted()) {
    if (!header_.Encrypted) {
      refuse(
          "The encryption status does not match the encryption status in the configuration or "
          "catalog");
    }
    if (header_.PasswordDigest != DigestBytes(session.EncryptionPasswordDigest())) {
      refuse(
          "The encryption password does not match the default or current engine encryption "
          "password, which may be caused by the character set not matching the character set in "
          "use by the engine");
    }
  }
  if (header_.CharacterSet != characterSet_) {
    refuse("The character set does not match the character set in use by the engine");
  }
  if (!SignatureMatches(session, header_.SignatureDigest)) {
    refuse("The signature does not match the default or current engine signature");
  }
  if (!owner_.IgnoreStructureMismatch() && header_.StructureID != owner_.StructureChecksum()) {
    refuse("The internal structure does not match the structure in the catalog");
  }
}

void TQLXTableFileManager::TakeOwnerHeaderFields() {
  header_.StructureID = owner_.StructureChecksum();
  header_.Encrypted = owner_.Encrypted();
  // A file an earlier build wrote keeps its digest only until its next write.
  if (!header_.Encrypted) header_.PasswordDigest = TQLXDigestBytes{};
}

void TQLXTableFileManager::BuildHeader(std::span<UInt8> bytes, bool increment) {
  TakeOwnerHeaderFields();
  if (increment) IncrementWrapping(header_.ChangeCounter, 1);
  StoreTableFileHeader(bytes, header_);
}

void TQLXTableFileManager::KeepHeaderImage(TQLXHeaderImage& image) {
  image.bytes.resize(static_cast<std::size_t>(GetHeaderSize()));
  BuildHeader(image.bytes, false);
}

void TQLXTableFileManager::RestoreHeaderImage(const TQLXHeaderImage& image) {
  ParseHeader(image.bytes);
}

void TQLXTableFileManager::RestoreCommonHeaderFields(const TQLXHeaderImage& image) {
  header_ = image.common;
}

void TQLXTableFileManager::IncrementChangeCounter(Int32 changes) {
  if (headerDirty_ || dirty_.Count() > 0) IncrementWrapping(header_.ChangeCounter, changes);
}

void TQLXTableFileManager::IncrementNextBlock() {
  ++shapeCount_;
  ++header_.NextBlock;
  headerDirty_ = true;
}

void TQLXTableFileManager::SetFreeListHead(Int32 value) {
  if (header_.FreeListHead == value) return;
  ++shapeCount_;
  header_.FreeListHead = value;
  headerDirty_ = true;
}

void TQLXTableFileManager::ReadHeader(bool check) {
  ++statistics_.HeaderReads;
  knownSize_ = -1;
  reservedEnd_ = -1;
  headerDamage_.clear();
  const Int32 size = GetHeaderSize();
  // Every byte is read over below (or the read fails), so the buffer of the
  // last read serves again as it is, without freeing and zeroing it.
  headerStream_.SetSize(size);
  // On disk the file's mapped head shows another process's header write as
  // soon as it is made, without the system call a read costs at every check.
  // A file in memory copies its head under one hold of its lock instead of a
  // seek and a read under three. The copy holds the file's lock for itself
  // and leaves the stream's position as it was (every later access places
  // itself): only the seek and read pair needs the access held across it.
  if (!stream_->CopyHead(headerStream_.Memory(), size)) {
    TQLXFileAccessGuard access(*stream_);
    stream_->Seek(0, SEEK_FROM_BEGINNING);
    if (stream_->Read(headerStream_.Memory(), size) < size) {
      // A file cut short of its header, not a read that failed on the way.
      if (stream_->GetSize() < size) headerDamage_ = "Error reading header from disk";
      RaiseCorrupt("Error reading header from disk");
    }
  }
  if (owner_.Encrypted()) {
    headerStream_.SetPosition(0);
    headerStream_.Decrypt(headerStream_.Size());
  }
  const TQLXTableFileHeader previous = header_;
  ParseHeader({headerStream_.Memory(), static_cast<std::size_t>(headerStream_.Size())});
  headerDirty_ = false;
  // The same counter and allocation state: the checks of an unchanged file
  // leave its shape as it was.
  if (header_.ChangeCounter != previous.ChangeCounter || header_.NextBlock != previous.NextBlock ||
      header_.FreeListHead != previous.FreeListHead)
    ++shapeCount_;
  if (check) CheckHeader();
  // The allocation state drives every later read and write: refuse values no
  // flush could have written, and keep the state we had. Maintenance opens
  // the file as found, so that verification can report and repair them; the
  // block accesses check every number against them all the same.
  if (!owner_.IgnoreInterruptedWrite() &&
      (header_.NextBlock < 1 || header_.FreeListHead < 0 ||
       header_.FreeListHead >= header_.NextBlock)) {
    header_ = previous;
    headerDamage_ = "Error reading header from disk";
    RaiseCorrupt("Error reading header from disk");
  }
  if (header_.WriteInProgress && !owner_.IgnoreInterruptedWrite()) {
    RaiseMetadataError("A write operation did not complete and a repair is required");
  }
}

void TQLXTableFileManager::WriteHeaderToFile(bool writeInProgress, bool increment) {
  const Int32 size = GetHeaderSize();
  headerStream_.SetSize(0);
  headerStream_.SetSize(size);
  header_.WriteInProgress = writeInProgress;
  BuildHeader({headerStream_.Memory(), static_cast<std::size_t>(size)}, increment);
  if (owner_.Encrypted()) {
    headerStream_.SetPosition(0);
    headerStream_.Encrypt(size);
  }
  stream_->Seek(0, SEEK_FROM_BEGINNING);
  if (stream_->Write(headerStream_.Memory(), size) != size) {
    RaiseCorrupt("Error flushing header to disk");
  }
}

// The data and the size reach the disk; time stamps do not matter here.
void TQLXTableFileManager::SyncFile() { stream_->FlushData(); }

Int64 TQLXTableFileManager::RequiredSize() const {
  return GetDataStart() + (static_cast<Int64>(header_.NextBlock) - 1) * GetBlockSize();
}

Int64 TQLXTableFileManager::KnownSize() {
  if (knownSize_ < 0) knownSize_ = stream_->GetSize();
  return knownSize_;
}

void TQLXTableFileManager::ReserveSpace() {
  if (truncatePending_ || header_.NextBlock <= 1) return;
  const Int64 end = RequiredSize();
  // A header opened as found for maintenance may claim more blocks than any
  // file can hold: never reserve room for them.
  if (end > GetFileSizeLimit()) {
    RaiseCorrupt(FormatText("Invalid total %s count (%s)",
                            {GetBlockKindName(),
                             std::to_string(static_cast<Int64>(header_.NextBlock) - 1)}));
  }
  if (reservedEnd_ >= end) return;
  TQLXFileAccessGuard access(*stream_);
  const Int64 size = KnownSize();
  if (size >= end) return;
  // A little room ahead, so that appending a row at a time does not ask the
  // file system on every flush. The file's size grows only by what is
  // written: a kill before the blocks land leaves no unwritten blocks that
  // the size would count.
  constexpr Int64 MAX_AHEAD = 65536;
  const Int64 ahead = std::min<Int64>(32 * static_cast<Int64>(GetBlockSize()), MAX_AHEAD);
  Int64 target = std::min(end + ahead, std::max(end, GetFileSizeLimit()));
  try {
    stream_->Reserve(size, target - size);
  } catch (const std::exception&) {
    // The room ahead may be what does not fit: ask for what is needed.
    if (target == end) throw;
    target = end;
    stream_->Reserve(size, target - size);
  }
  reservedEnd_ = target;
}

bool TQLXTableFileManager::CoverBlocks() {
  if (header_.NextBlock <= 1) return true;
  const Int64 end = RequiredSize();
  if (KnownSize() >= end) return true;
  if (dirty_.Count() > 0) return false;
  stream_->SetSize(end);
  knownSize_ = end;
  return true;
}

void TQLXTableFileManager::TruncateIfPending() {
  if (!truncatePending_) return;
  truncatePending_ = false;
  knownSize_ = -1;
  reservedEnd_ = -1;
  if (TQLXFilePages* pages = StoredPages()) pages->DropFrom(GetDataStart());
  stream_->SetSize(GetDataStart());
  knownSize_ = GetDataStart();
}

void TQLXTableFileManager::Flush(bool flushToDisk) {
  if (!NeedsFlush()) return;
  InvalidateSavepoints();
  TQLXFileAccessGuard access(*stream_);
  const bool headerBracket = UsesHeaderBracket();
  // Inside another file's bracket that file's flag, set before and cleared
  // after this flush, already marks every block written here as unfinished:
  // a flag of this file's own would only repeat it.
  const bool ownFlag = headerBracket && !syncDeferred_;
  const bool durable = flushToDisk && ownFlag;
  ReserveSpace();
  // The blocks between dirty ones are read before the flag is set: a read
  // that fails leaves the file untouched.
  TFlushPlan plan;
  PlanFlush(plan);
  if (ownFlag) {
    WriteHeaderToFile(true, true);
    if (durable) SyncFile();
  }
  WriteFlush(plan);
  const bool complete = CoverBlocks();
  if (durable) SyncFile();
  // Inside a table's bracket the flag stays for the bracket to clear.
  WriteHeaderToFile(headerBracket && (!complete || bracketOpen_), headerBracket && !ownFlag);
  if (durable) SyncFile();
  headerDirty_ = false;
}

void TQLXTableFileManager::OpenWriteBracket(bool flushToDisk) {
  if (bracketOpen_) return;
  InvalidateSavepoints();
  TQLXFileAccessGuard access(*stream_);
  ReserveSpace();
  WriteHeaderToFile(true, true);
  if (flushToDisk) SyncFile();
  bracketOpen_ = true;
}

void TQLXTableFileManager::HoldWriteBracket() {
  if (!UsesHeaderBracket() || bracketHeld_) return;
  // Room is not reserved here: a header opened as found for a repair may
  // count blocks no file holds, until the repair's check corrects it.
  const bool found = header_.WriteInProgress;
  if (!bracketOpen_) {
    InvalidateSavepoints();
    TQLXFileAccessGuard access(*stream_);
    WriteHeaderToFile(true, true);
    SyncFile();
    bracketOpen_ = true;
  }
  bracketHeld_ = true;
  foundInterrupted_ = found;
}

void TQLXTableFileManager::ReleaseWriteBracket(const std::vector<TQLXTableFileManager*>& inner) {
  if (!bracketHeld_) return;
  bracketHeld_ = false;
  if (bracketOpen_) CloseWriteBracket(true, inner);
}

void TQLXTableFileManager::MarkUnfinished() {
  if (!UsesHeaderBracket()) return;
  TQLXFileAccessGuard access(*stream_);
  WriteHeaderToFile(true, false);
  SyncFile();
  headerDirty_ = true;
}

void TQLXTableFileManager::CloseWriteBracket(bool flushToDisk,
                                             const std::vector<TQLXTableFileManager*>& inner) {
  InvalidateSavepoints();
  TQLXFileAccessGuard access(*stream_);
  FlushBlocks();
  const bool complete = CoverBlocks();
  if (flushToDisk) {
    // One round of syncs for every file the bracket covers, before the flag
    // that vouches for them all is cleared.
    for (TQLXTableFileManager* file : inner) file->SyncFile();
    SyncFile();
  }
  bracketOpen_ = bracketBroken_ || bracketHeld_;
  WriteHeaderToFile(!complete || bracketOpen_, false);
  if (flushToDisk) SyncFile();
  headerDirty_ = false;
}

void TQLXTableFileManager::MarkClean(TQLXTableFileBuffer* buffer) {
  if (buffer->listed_) {
    dirty_.Remove(buffer);
    buffer->listed_ = false;
    clean_.PushHead(buffer);
  }
  buffer->dirty_ = false;
}

void TQLXTableFileManager::FlushBlocks() {
  TFlushPlan plan;
  PlanFlush(plan);
  WriteFlush(plan);
}

void TQLXTableFileManager::PrepareFlush() {
  preparedFlush_.reset();
  // Only the gaps' bytes are read ahead: runs that bridge none read nothing.
  if (MaxGapBlocks() == 0) return;
  auto plan = std::make_unique<TFlushPlan>();
  PlanFlush(*plan);
  preparedFlush_ = std::move(plan);
}

void TQLXTableFileManager::PlanFlush(TFlushPlan& plan) {
  const std::unique_ptr<TFlushPlan> prepared = std::move(preparedFlush_);
  PlanRuns(plan);
  const auto sameRun = [](const TFlushPlan::TRun& a, const TFlushPlan::TRun& b) {
    return a.first == b.first && a.end == b.end && a.gapsAt == b.gapsAt;
  };
  if (prepared && prepared->blocks == plan.blocks &&
      std::equal(plan.runs.begin(), plan.runs.end(), prepared->runs.begin(), prepared->runs.end(),
                 sameRun) &&
      prepared->gaps.size() == plan.gaps.size()) {
    plan.gaps = std::move(prepared->gaps);
    return;
  }
  ReadGaps(plan);
}

void TQLXTableFileManager::PlanRuns(TFlushPlan& plan) {
  // Sorted by the numbers taken as the list is walked, so that the sort
  // reads no buffer; blocks dirtied in order (listed newest first) are only
  // turned round.
  std::vector<std::pair<Int32, TQLXTableFileBuffer*>> numbered;
  numbered.reserve(static_cast<std::size_t>(dirty_.Count()));
  const bool exclusive = mode_ == TQLXTableFileMode::Exclusive;
  for (TQLXTableFileBuffer* b = dirty_.Head(); b != nullptr; b = TQLXBufferList::Older(b)) {
    ++steps_;
    if (b->pinCount_ > 0) {
      // In exclusive mode a block still in use waits for a later flush.
      if (exclusive) continue;
      RaiseCorrupt(FormatText("Attempted to flush a %s from the cache while it is in use",
                              {GetBlockKindName()}));
    }
    numbered.emplace_back(b->blockNumber_, b);
  }
  if (numbered.empty()) return;
  peakDirtyCount_ = std::max(peakDirtyCount_, static_cast<Int32>(numbered.size()));
  const auto byNumber = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (std::is_sorted(numbered.rbegin(), numbered.rend(), byNumber)) {
    std::reverse(numbered.begin(), numbered.end());
  } else if (!std::is_sorted(numbered.begin(), numbered.end(), byNumber)) {
    std::sort(numbered.begin(), numbered.end(), byNumber);
  }
  std::vector<TQLXTableFileBuffer*>& list = plan.blocks;
  list.reserve(numbered.size());
  for (const auto& entry : numbered) list.push_back(entry.second);

  // Dirty blocks a few others apart are written in one run with the blocks
  // between them: a statement that changes scattered rows dirties every few
  // blocks, and one write per run replaces one per block. Not in an
  // encrypted file, whose runs are enciphered block by block as they are
  // written, nor in a file kept in memory, where a write is a copy into its
  // pages: bridging would copy every block between twice to save no call.
  // Only blocks the file wholly holds are bridged (after a pending
  // truncation it holds none): bytes that were not read are never written.
  const Int32 blockSize = GetBlockSize();
  const Int32 maxGap = MaxGapBlocks();
  const Int64 fileEnd = maxGap == 0 || truncatePending_ ? GetDataStart() : KnownSize();
  Int64 gapBytes = 0;
  const std::size_t count = list.size();
  std::size_t first = 0;
  while (first < count) {
    TFlushPlan::TRun run{first, first, gapBytes};
    Int64 bytes = 0;
    while (run.end < count && bytes <= MAX_RUN_BYTES) {
      ++steps_;
      const Int32 number = numbered[run.end].first;
      if (run.end > first) {
        const Int32 gap = number - numbered[run.end - 1].first - 1;
        if (gap > 0) {
          const Int64 gapEnd = GetDataStart() + static_cast<Int64>(number - 1) * blockSize;
          const Int64 more = static_cast<Int64>(gap) * blockSize;
          if (gap > maxGap || gapEnd > fileEnd || gapBytes + more > MAX_GAP_STORE_BYTES) break;
          gapBytes += more;
          bytes += more;
        }
      }
      bytes += blockSize;
      ++run.end;
    }
    plan.runs.push_back(run);
    first = run.end;
  }
  plan.gaps.resize(static_cast<std::size_t>(gapBytes));
}

Int32 TQLXTableFileManager::MaxGapBlocks() const {
  return owner_.Encrypted() || CopiesInPlace() ? 0 : MAX_GAP_BYTES / std::max(GetBlockSize(), 1);
}

void TQLXTableFileManager::ReadGaps(TFlushPlan& plan) {
  if (plan.gaps.empty()) return;
  // Every gap is read before any run is written, so that a read that fails
  // leaves the file as it was.
  const std::vector<TQLXTableFileBuffer*>& list = plan.blocks;
  const Int32 blockSize = GetBlockSize();
  struct EmptyOnExit {
    TQLXMemoryStream& buffer;
    ~EmptyOnExit() { buffer.SetSize(0); }
  } emptyOnExit{writeBuffer_};
  TQLXFileAccessGuard access(*stream_);
  for (const TFlushPlan::TRun& run : plan.runs) {
    // From the run's first block to the end of its last gap.
    const Int32 firstBlock = list[run.first]->blockNumber_;
    Int32 last = firstBlock;
    for (std::size_t i = run.first + 1; i < run.end; ++i) {
      if (list[i]->blockNumber_ > list[i - 1]->blockNumber_ + 1) last = list[i]->blockNumber_ - 1;
    }
    if (last == firstBlock) continue;
    const Int64 offset = GetDataStart() + static_cast<Int64>(firstBlock - 1) * blockSize;
    const Int64 requested = static_cast<Int64>(last - firstBlock + 1) * blockSize;
    writeBuffer_.SetSize(requested);
    stream_->Seek(offset, SEEK_FROM_BEGINNING);
    const Int32 actual = stream_->Read(writeBuffer_.Memory(), static_cast<Int32>(requested));
    ++statistics_.Reads;
    statistics_.BytesRead += static_cast<UInt64>(std::max(actual, 0));
    if (actual != requested) {
      knownSize_ = -1;
      RaiseCorrupt(FormatText(
          "Error reading the %ss between those to flush - Size: %s Offset: %s Requested: %s Actual: %s",
          {GetBlockKindName(), std::to_string(stream_->GetSize()), std::to_string(offset),
           std::to_string(requested), std::to_string(actual)}));
    }
    UInt8* to = plan.gaps.data() + run.gapsAt;
    for (std::size_t i = run.first + 1; i < run.end; ++i) {
      for (Int32 n = list[i - 1]->blockNumber_ + 1; n < list[i]->blockNumber_; ++n) {
        std::memcpy(to, writeBuffer_.Memory() + static_cast<Int64>(n - firstBlock) * blockSize,
                    static_cast<std::size_t>(blockSize));
        to += blockSize;
      }
    }
  }
}

void TQLXTableFileManager::WriteFlush(const TFlushPlan& plan) {
  // The write ends the window: its pages go first, so that the file need
  // not copy those it writes.
  CloseWindow();
  const std::vector<TQLXTableFileBuffer*>& list = plan.blocks;
  if (list.empty()) {
    TruncateIfPending();
    return;
  }
  struct EmptyOnExit {
    TQLXMemoryStream& buffer;
    ~EmptyOnExit() { buffer.SetSize(0); }
  } emptyOnExit{writeBuffer_};
  TQLXFileAccessGuard access(*stream_);
  const Int32 blockSize = GetBlockSize();
  const auto runBytes = [&](const TFlushPlan::TRun& run) {
    return static_cast<Int64>(list[run.end - 1]->blockNumber_ - list[run.first]->blockNumber_ + 1) *
           blockSize;
  };
  // A block written inside the run being read is newer than that run's
  // bytes.
  const auto keepFromRunRead = [this](TQLXTableFileBuffer& b) {
    if (readFirst_ != 0 && b.blockNumber_ >= readFirst_ && b.blockNumber_ <= readLast_) {
      b.skipNextRead_ = true;
    }
  };
  // The run's blocks, and the stored bytes between them, from at in the
  // write buffer on. The buffer grows without zeros: these cover every byte
  // of the run but the end of a slot whose block is shorter than the file's
  // blocks (made before the size changed), which is zeroed first as a grown
  // buffer would have it.
  const auto lay = [&](const TFlushPlan::TRun& run, Int64 at) {
    const Int32 firstBlock = list[run.first]->blockNumber_;
    for (std::size_t i = run.first; i < run.end; ++i) {
      const Int32 size = list[i]->ImageSize();
      if (size >= blockSize) continue;
      const Int64 slot = at + static_cast<Int64>(list[i]->blockNumber_ - firstBlock) * blockSize;
      std::memset(writeBuffer_.Memory() + slot + size, 0, static_cast<std::size_t>(blockSize - size));
    }
    const UInt8* gap = plan.gaps.data() + run.gapsAt;
    for (std::size_t i = run.first; i < run.end; ++i) {
      TQLXTableFileBuffer* b = list[i];
      if (i > run.first) {
        for (Int32 n = list[i - 1]->blockNumber_ + 1; n < b->blockNumber_; ++n) {
          std::memcpy(writeBuffer_.Memory() + at + static_cast<Int64>(n - firstBlock) * blockSize,
                      gap, static_cast<std::size_t>(blockSize));
          gap += blockSize;
        }
      }
      keepFromRunRead(*b);
      writeBuffer_.SetPosition(at + static_cast<Int64>(b->blockNumber_ - firstBlock) * blockSize);
      b->WriteToRun(writeBuffer_);
    }
  };
  const auto runOffset = [&](const TFlushPlan::TRun& run) {
    return GetDataStart() + static_cast<Int64>(list[run.first]->blockNumber_ - 1) * blockSize;
  };
  // A block shorter than the file's blocks (made before the size changed)
  // must reach the file with a zeroed tail, which only a laid-out run gives.
  const auto allWhole = [&] {
    for (const TQLXTableFileBuffer* b : list) {
      if (b->ImageSize() < blockSize) return false;
    }
    return true;
  };
  if (CopiesInPlace() && allWhole()) {
    // A file kept in memory takes every block in one call, each straight
    // from its buffer: a write there is a copy into its pages, so blocks laid
    // out in runs first would be copied twice, and one seek and one write
    // per run cost more than the copy. Its runs bridge no gaps.
    std::vector<TQLXFileWrite>& writes = flushWrites_;
    writes.clear();
    Int64 total = 0;
    Int64 end = 0;
    for (TQLXTableFileBuffer* b : list) {
      keepFromRunRead(*b);
      const std::span<const UInt8> image = b->ImageToWrite();
      const Int64 offset = GetDataStart() + static_cast<Int64>(b->blockNumber_ - 1) * blockSize;
      writes.push_back({offset, image.data(), static_cast<Int32>(image.size())});
      total += static_cast<Int64>(image.size());
      end = std::max(end, offset + static_cast<Int64>(image.size()));
    }
    TruncateIfPending();
    if (stream_->WriteEachAt(writes)) {
      statistics_.Writes += writes.size();
      statistics_.BytesWritten += static_cast<UInt64>(total);
      if (knownSize_ >= 0) knownSize_ = std::max(knownSize_, end);
      for (TQLXTableFileBuffer* b : list) MarkClean(b);
      return;
    }
  }
  for (const TFlushPlan::TRun& run : plan.runs) {
    const Int64 bytes = runBytes(run);
    writeBuffer_.SetSizeForOverwrite(bytes);
    lay(run, 0);
    if (owner_.Encrypted()) {
      for (Int64 at = 0; at < bytes; at += blockSize) {
        writeBuffer_.SetPosition(at);
        writeBuffer_.Encrypt(blockSize);
      }
    }
    TruncateIfPending();
    // Before the bytes go out: a failed write leaves no page that may
    // disagree with the file.
    if (TQLXFilePages* pages = StoredPages()) pages->DropRange(runOffset(run), bytes);
    stream_->Seek(runOffset(run), SEEK_FROM_BEGINNING);
    ++statistics_.Writes;
    statistics_.BytesWritten += static_cast<UInt64>(bytes);
    if (stream_->Write(writeBuffer_.Memory(), static_cast<Int32>(bytes)) != bytes) {
      // The blocks of this run and later ones stay dirty: a later flush
      // writes them before it clears the write-in-progress flag.
      knownSize_ = -1;
      RaiseCorrupt(FormatText("Error flushing %ss from cache to disk", {GetBlockKindName()}));
    }
    if (knownSize_ >= 0) knownSize_ = std::max(knownSize_, stream_->GetPosition());
    for (std::size_t i = run.first; i < run.end; ++i) MarkClean(list[i]);
    // A read of the blocks after the write would bring back these very
    // bytes: they are kept as it would keep them (a table loaded and then
    // queried reads nothing again). A query's result is read once, by its
    // reader, and keeps to its own cache.
    if (!owner_.IsTemporary())
      if (TQLXFilePages* pages = ReadingPages())
        pages->KeepWritten(runOffset(run), writeBuffer_.Memory(), bytes, knownSize_);
  }
}

void TQLXTableFileManager::DiscardChanges() {
  preparedFlush_.reset();
  deferredFrees_.clear();
  ReadHeader(false);
  DropCache(true);
}

// ---------------------------------------------------------------------------
// Per-operation savepoints

namespace {

// Room for more elements of v, growing as a push would: a savepoint that
// takes records again and again must not reallocate for each.
template <typename T>
void ReserveSavepointRoom(std::vector<T>& v, std::size_t more) {
  const std::size_t need = v.size() + more;
  if (need > v.capacity()) v.reserve(std::max(need, 2 * v.capacity()));
}

template <typename T>
void ReserveSavepointRecord(std::vector<T>& v) {
  ReserveSavepointRoom(v, 1);
}

}  // namespace

void TQLXTableFileManager::RecycleSavepointImages(TQLXSavepoint& savepoint) noexcept {
  for (auto& image : savepoint.images) {
    // A copy handed on to the enclosing savepoint left its place empty.
    if (!image) continue;
    try {
      RecycleImage(std::move(image));
    } catch (...) {
      // Out of memory for a spare: the image is simply freed.
    }
  }
  savepoint.images.clear();
}

void TQLXTableFileManager::RestartSavepointIds() {
  // No buffer may carry an old number.
  lastSavepointId_ = 0;
  for (TQLXBufferList* list : {&clean_, &dirty_}) {
    for (TQLXTableFileBuffer* b = list->Head(); b != nullptr; b = TQLXBufferList::Older(b)) {
      b->savepointId_ = 0;
    }
  }
}

void TQLXTableFileManager::AddSavepointRecord() {
  TQLXSavepoint& savepoint = savepoints_.emplace_back();
  savepoint.header = std::make_unique<TQLXHeaderImage>();
}

bool TQLXTableFileManager::LogEntryInsert(TQLXTableFileBuffer* buffer,
                                          const TQLXEntryInsert& entry) {
  if (savepointDepth_ == 0 || buffer->savepointId_ == Innermost().id) return false;
  TQLXSavepoint& savepoint = Innermost();
  // A clean block costs no copy (the file holds it); a statement's
  // savepoint copies each block once rather than log every entry.
  if (!buffer->dirty_ || savepoint.kind != TQLXSavepointKind::Row) {
    RecordBeforeImage(buffer);
    return false;
  }
  savepoint.blocks.push_back({buffer->blockNumber_, TQLXSavepoint::NO_IMAGE, true, false, entry});
  ++loggedEntryInserts_;
  return true;
}

void TQLXTableFileManager::EntryInsertDone() { Innermost().blocks.back().done = true; }

void TQLXTableFileManager::EntryInsertFailed() {
  // The insert raised before it changed the block: nothing to take back.
  Innermost().blocks.pop_back();
}

void TQLXTableFileManager::UndoEntryInsert(TQLXTableFileBuffer& /*buffer*/,
                                           const TQLXEntryInsert& /*entry*/) {
  RaiseCorrupt(FormatText("A %s cannot take back an entry", {GetBlockKindName()}));
}

void TQLXTableFileManager::RecordBeforeImage(TQLXTableFileBuffer* buffer) {
  TQLXSavepoint& savepoint = Innermost();
  // Called only at a block's first pin under this savepoint (or its first
  // after an eviction, when it is clean): no search for an earlier record.
  Int32 index = TQLXSavepoint::NO_IMAGE;
  if (buffer->dirty_) {
    std::unique_ptr<TQLXTableFileBuffer> image;
    if (spareImages_.empty()) {
      image = CreateBuffer();
    } else {
      image = std::move(spareImages_.back());
      spareImages_.pop_back();
    }
    try {
      image->CopyImage(*buffer);
      // Room for the record first: a copy kept without its record would
      // only wait for the savepoint's end.
      ReserveSavepointRecord(savepoint.blocks);
      savepoint.images.push_back(std::move(image));
    } catch (...) {
      RecycleImage(std::move(image));
      throw;
    }
    index = static_cast<Int32>(savepoint.images.size() - 1);
    ++statistics_.SavepointImages;
  }
  savepoint.blocks.push_back({buffer->blockNumber_, index, false, false, {}});
  buffer->savepointId_ = savepoint.id;
}

void TQLXTableFileManager::InvalidateSavepoints() {
  for (std::size_t i = 0; i < savepointDepth_; ++i) savepoints_[i].invalid = true;
}

void TQLXTableFileManager::RecycleImage(std::unique_ptr<TQLXTableFileBuffer> image) {
  // A handful covers the blocks one row operation dirties; more would only
  // keep the memory of one large operation.
  constexpr std::size_t MAX_SPARE_IMAGES = 32;
  if (image && spareImages_.size() < MAX_SPARE_IMAGES) spareImages_.push_back(std::move(image));
}

void TQLXTableFileManager::DropBuffer(TQLXTableFileBuffer* buffer) {
  ListOf(buffer).Remove(buffer);
  if (buffer->pinCount_ > 0) Orphan(buffer);
  else buffers_.Extract(buffer->blockNumber_);
}

void TQLXTableFileManager::RollbackOperationSavepoint() {
  ++shapeCount_;
  if (savepointDepth_ == 0) {
    if (IsOpen()) DiscardChanges();
    return;
  }
  TQLXSavepoint& savepoint = Innermost();
  --savepointDepth_;
  const TRetireOnExit retire{*this, savepoint};
  if (savepoint.invalid) {
    RaiseCorrupt("The changes of a failed operation were written or dropped before they could "
                 "be undone");
  }
  // From the last record back: an entry record finds its block as its
  // insert left it. A block has one copy or nil record at most (dirty
  // blocks never leave the cache), so their order among themselves is free.
  for (auto record = savepoint.blocks.rbegin(); record != savepoint.blocks.rend(); ++record) {
    const Int32 number = record->number;
    const TQLXTableFileBuffer* image = savepoint.ImageOf(*record);
    TQLXTableFileBuffer* buffer = buffers_.Find(number);
    if (record->logged) {
      // An insert that failed part-way left the block in no known state.
      if (buffer == nullptr || !record->done) {
        RaiseCorrupt(FormatText("Cannot undo the change of %s %s",
                                {GetBlockKindName(), std::to_string(number)}));
      }
      UndoEntryInsert(*buffer, record->entry);
      continue;
    }
    if (image) {
      // Dirty blocks never leave the cache before a flush, which would have
      // invalidated the savepoint.
      if (buffer == nullptr) {
        RaiseCorrupt(FormatText("Cannot find %s during retrieval from cache", {GetBlockKindName()}));
      }
      buffer->CopyImage(*image);
      buffer->headerParsed_ = true;
      if (buffer->dirty_ && !buffer->listed_ && buffer->pinCount_ == 0) {
        // As a release would have listed it.
        clean_.Remove(buffer);
        buffer->listed_ = true;
        dirty_.PushHead(buffer);
      }
    } else if (buffer != nullptr) {
      // Clean at its first pin: the file has its before-image.
      DropBuffer(buffer);
    }
  }
  // The blocks appended since lie beyond the end the header goes back to.
  for (Int32 number = std::max(savepoint.nextBlock, 1); number < header_.NextBlock; ++number) {
    if (TQLXTableFileBuffer* buffer = buffers_.Find(number)) DropBuffer(buffer);
  }
  RestoreHeaderImage(*savepoint.header);
  headerDirty_ = savepoint.headerDirty;
  truncatePending_ = savepoint.truncatePending;
  // The changes that gave these chains up are undone: their rows refer to
  // them again.
  if (deferredFrees_.size() > savepoint.deferredFrees) deferredFrees_.resize(savepoint.deferredFrees);
}

void TQLXTableFileManager::ReleaseSavepointInto() {
  if (savepointDepth_ == 0) return;
  TQLXSavepoint& savepoint = Innermost();
  --savepointDepth_;
  const TRetireOnExit retire{*this, savepoint};
  if (savepointDepth_ == 0) return;
  TQLXSavepoint& outer = Innermost();
  outer.invalid = outer.invalid || savepoint.invalid;
  // The blocks appended under the inner savepoint are the enclosing one's
  // by its end of the file, which is not past the inner one's.
  AdoptAppended(savepoint.nextBlock);
  if (savepoint.blocks.empty()) return;
  // Every block the inner savepoint recorded is the enclosing one's from
  // now on: a later pin under it must not record the block again.
  const auto adopt = [&](const TQLXSavepoint::TBlockRecord& record) {
    if (record.logged) return;
    if (TQLXTableFileBuffer* buffer = buffers_.Find(record.number)) buffer->savepointId_ = outer.id;
  };
  if (outer.blocks.empty() && outer.images.empty()) {
    // Nothing recorded outside yet: the inner records, copies and all, are
    // the enclosing one's as they stand.
    std::swap(outer.blocks, savepoint.blocks);
    std::swap(outer.images, savepoint.images);
    for (const auto& record : outer.blocks) adopt(record);
    return;
  }
  // A block the enclosing savepoint had not seen was as it is in the inner
  // one's record when the enclosing one began; one it had seen keeps the
  // enclosing record. Entry records go on whatever the enclosing one holds
  // (they undo one change each, and the enclosing undo runs after them); a
  // block known only by entry records is not yet covered there.
  std::unordered_set<Int32> seen;
  for (const auto& record : outer.blocks)
    if (!record.logged) seen.insert(record.number);
  // Room first, so that the records go on whole or not at all.
  ReserveSavepointRoom(outer.blocks, savepoint.blocks.size());
  ReserveSavepointRoom(outer.images, savepoint.images.size());
  for (auto& record : savepoint.blocks) {
    adopt(record);
    // A block appended since the enclosing savepoint began goes with its
    // end of the file, records or not.
    if (record.number >= outer.nextBlock) continue;
    if (!record.logged && !seen.insert(record.number).second) continue;
    auto& moved = outer.blocks.emplace_back(record);
    if (record.image == TQLXSavepoint::NO_IMAGE) continue;
    outer.images.push_back(std::move(savepoint.images[static_cast<std::size_t>(record.image)]));
    moved.image = static_cast<Int32>(outer.images.size() - 1);
  }
}

void TQLXTableFileManager::AbandonChanges() noexcept {
  while (savepointDepth_ > 0) RetireSavepointRecord(savepoints_[--savepointDepth_]);
  deferredFrees_.clear();
  DropCache(false);
  if (!IsOpen()) return;
  try {
    ReadHeader(false);
  } catch (...) {
  }
  headerDirty_ = false;
  truncatePending_ = false;
}

// ---------------------------------------------------------------------------
// Life cycle and modes

namespace {

// Drops a file stream just opened unless the open completed.
struct CloseOnFailure {
  std::unique_ptr<TQLXFileStream>& stream;
  bool done = false;
  ~CloseOnFailure() {
    if (!done) stream.reset();
  }
};

}  // namespace

void TQLXTableFileManager::NameFromOwner() {
  const std::string base = owner_.FileBaseName();
  const std::string extension = GetFileExtension();
  fileName_.assign(base).append(extension);
}

const std::string& TQLXTableFileManager::FullNameFromOwner() {
  NameFromOwner();
  owner_.AssignFilePathOf(fileName_, fullName_);
  return fullName_;
}

void TQLXTableFileManager::Open() {
  // Nothing moved the count since the close that kept the cache but that
  // close itself.
  const bool shapeKept = cacheKept_ && shapeCount_ == keptShape_ + 1;
  ++shapeCount_;
  if (IsOpen()) return;
  headerDamage_.clear();
  const std::string& name = FullNameFromOwner();
  bool kept = cacheKept_;
  cacheKept_ = false;
  reopenedUntouched_ = false;
  try {
    stream_ = owner_.FileManager().OpenFileStream(name, false, owner_.IsReadOnly(), false);
    CloseOnFailure closeOnFailure{stream_};
    reopenedUntouched_ = kept && stream_->Identity() == keptIdentity_;
    // Another file under the name (rebuilt, restored, dropped and made
    // again): nothing of the one cached may stay.
    if (kept && !reopenedUntouched_) {
      kept = false;
      DropCache(false);
      OnFileReplaced();
    }
    // The same file: the kinds' state made for it stays (the header read
    // below replaces what it holds of the header).
    {
      TNameJustBuilt named{nameJustBuilt_};
      if (kept) TQLXTableFileManager::InitializeHeader();
      else InitializeHeader();
    }
    ReadHeader(true);
    closeOnFailure.done = true;
  } catch (...) {
    reopenedUntouched_ = false;
    if (kept) DropCache(false);
    throw;
  }
  if (!kept) return;
  // The same file, changed by anyone since the cache was last checked.
  if (header_.ChangeCounter != keptHeader_.ChangeCounter ||
      header_.NextBlock != keptHeader_.NextBlock ||
      header_.FreeListHead != keptHeader_.FreeListHead) {
    DropCache(false);
  } else if (shapeKept) {
    // The very file, unchanged since the close: a block number or page copy
    // taken before it still names what it did, as the blocks kept cached
    // do, and the count goes back to the close's so that what navigators
    // hold (their private leaves) serves again. No one saw the counts in
    // between: nothing reads a closed file, and the open read the header only.
    shapeCount_ = keptShape_;
  }
}

void TQLXTableFileManager::OpenOrCreate(bool warnIfMade, TQLXNewFileState state) {
  if (IsOpen()) return;
  TQLXFileManager& files = owner_.FileManager();
  const std::string name = FullNameFromOwner();
  const bool scratch = owner_.IsTemporary() || owner_.IsTransient();
  if (!owner_.IsTemporary()) {
    // One step, so that a file another process made meanwhile is opened, not emptied.
    stream_ = files.OpenOrCreateFileStream(name, owner_.IsTransient(), false, false);
    if (stream_->GetSize() > 0) {
      stream_.reset();
      Open();
      return;
    }
  } else {
    stream_ = files.CreateFileStream(name, true, true, false);
    // A scratch file made anew may be kept in memory where its last one
    // spilled to disk: writes there drop no stored page, so none of the old
    // file's may stay.
    if (storedPagesKnown_ && storedPages_ != nullptr) storedPages_->DropAll();
  }
  CloseOnFailure closeOnFailure{stream_};
  if (warnIfMade && !files.GetInMemory() && !scratch && !owner_.IsRestoring()) {
    Session().LogEvent(
        LOG_CATEGORY_WARNING, REQUEST_OPEN_TABLE,
        FormatText("The table file %s was not present on disk and was automatically created", {name}),
        0);
  }
  {
    TNameJustBuilt named{nameJustBuilt_};
    InitializeHeader();
  }
  headerDirty_ = true;
  if (state == TQLXNewFileState::Unfinished && UsesHeaderBracket())
    MarkUnfinished();
  else
    Flush(!scratch);
  closeOnFailure.done = true;
}

void TQLXTableFileManager::Close() {
  ++shapeCount_;
  CloseWindow();
  if (!IsOpen()) {
    if (cacheKept_) {
      cacheKept_ = false;
      DropCache(false);
      if (storedPagesKnown_ && storedPages_ != nullptr) storedPages_->Close();
    }
    return;
  }
  if (mode_ == TQLXTableFileMode::Exclusive) Flush(false);
  stream_.reset();
  readBuffer_.SetSize(0);
  runSlabs_ = {};
  knownSize_ = -1;
  reservedEnd_ = -1;
  bracketOpen_ = false;
  bracketBroken_ = false;
  bracketHeld_ = false;
  deferredFrees_.clear();
  DropCache(false);
  // A closed file's slot keeps no index room for fills that may never come.
  if (storedPagesKnown_ && storedPages_ != nullptr) storedPages_->Close();
  OnClosed();
}

bool TQLXTableFileManager::CloseKeepingCache() {
  if (!IsOpen()) return cacheKept_;
  bool idle = mode_ == TQLXTableFileMode::Shared && !headerDirty_ && dirty_.Count() == 0 &&
              orphans_.empty() && savepointDepth_ == 0 && !bracketOpen_ && !bracketBroken_ &&
              !truncatePending_ && clean_.Count() == buffers_.Count() &&
              stream_->Identity().Known();
  for (TQLXTableFileBuffer* b = clean_.Head(); idle && b != nullptr; b = TQLXBufferList::Older(b)) {
    ++steps_;
    idle = b->pinCount_ == 0 && !b->dirty_;
  }
  if (!idle) {
    Close();
    return false;
  }
  // The file as this close leaves it: own writes since the open moved its
  // change time, and a reopen that finds it so keeps what is cached. No
  // other process renames or replaces a file while the table is open here.
  stream_->RefreshIdentity();
  keptIdentity_ = stream_->Identity();
  keptHeader_ = header_;
  // A closed table keeps only the blocks its next use most likely reads
  // again (the newest, such as an index's upper levels), and no savepoint
  // spares: what a large scan or transaction cached is given back as a plain
  // close gives it, so that the memory is there for the next work instead of
  // it touching fresh pages. A file in memory keeps none: its next use shows
  // the file's own pages as cheaply, and a copy would only hold memory twice.
  TrimCacheTo(stream_->CopiesInPlace() ? 0 : std::min(capacity_, KEPT_BLOCKS));
  spareImages_.clear();
  spareImages_.shrink_to_fit();
  savepoints_.clear();
  savepoints_.shrink_to_fit();
  keptShape_ = shapeCount_;
  ++shapeCount_;
  CloseWindow();
  stream_.reset();
  readBuffer_.SetSize(0);
  runSlabs_ = {};
  knownSize_ = -1;
  reservedEnd_ = -1;
  OnClosed();
  cacheKept_ = true;
  return true;
}

bool TQLXTableFileManager::HasChanged() {
  // Changes of our own not yet flushed mean we write under the table's write
  // lock: no one else can have changed the file, and reading its header now
  // would put back the allocation state those changes moved on (two blocks
  // handed out under one number, a repaired count undone).
  // An open write bracket means the same: the flag on disk is our own.
  if (headerDirty_ || dirty_.Count() > 0 || bracketOpen_) return false;
  const Int32 counter = header_.ChangeCounter;
  const Int64 size = knownSize_;
  const Int64 reserved = reservedEnd_;
  ReadHeader(false);
  if (header_.ChangeCounter == counter) {
    knownSize_ = size;  // no flush since: the file is as it was
    reservedEnd_ = reserved;
    return false;
  }
  DropCache(false);
  return true;
}

void TQLXTableFileManager::Synchronize() {
  HasChanged();
  ModeFromTable();
}

void TQLXTableFileManager::SynchronizeIfShared() {
  if (mode_ == TQLXTableFileMode::Shared) HasChanged();
}

void TQLXTableFileManager::StartTransaction() {
  if (mode_ == TQLXTableFileMode::Transaction) return;
  if (mode_ == TQLXTableFileMode::Exclusive) Flush(false);
  else HasChanged();
  mode_ = TQLXTableFileMode::Transaction;
}

void TQLXTableFileManager::CommitTransaction(bool flushToDisk, bool trim) {
  Flush(flushToDisk);
  if (trim) TrimCache();
  ModeFromTable();
}

void TQLXTableFileManager::RollbackTransaction() {
  DiscardChanges();
  GiveBackSpareBuffers();
  ModeFromTable();
}

void TQLXTableFileManager::Empty() {
  // An emptied file is most often filled again at once (a query's result
  // made anew): its buffers serve the refill.
  DropCache(false, TDroppedBuffers::KeptForRefill);
  deferredFrees_.clear();
  const TQLXTableFileMode mode = mode_;
  InitializeHeader();
  mode_ = mode;
  // A temporary file is refilled by its one owner (a query's result emptied
  // for every regeneration): its length is kept for the next fill, which
  // writes every block it counts; appended blocks are never read from disk.
  truncatePending_ = !owner_.IsTemporary();
  headerDirty_ = true;
}

// ---------------------------------------------------------------------------
// Blocks

void TQLXTableFileManager::CheckBlockNumber(Int32 number) const {
  if (number < 1 || number > header_.NextBlock) {
    RaiseCorrupt(FormatText("Invalid %s number specified for retrieval from cache",
                            {GetBlockKindName()}));
  }
}

void TQLXTableFileManager::RaiseShortRead(Int64 offset, Int64 requested, Int32 actual) const {
  RaiseCorrupt(FormatText(
      "Error reading %ss into cache - Size: %s Offset: %s Requested: %s Actual: %s",
      {GetBlockKindName(), std::to_string(stream_->GetSize()), std::to_string(offset),
       std::to_string(requested), std::to_string(actual)}));
}

bool TQLXTableFileManager::ShortRead(Int64 requested, Int32 actual) const {
  const bool lenient = owner_.OpenedExclusively() || owner_.HoldsTransactionLock();
  return lenient ? actual <= 0 : actual < requested;
}

TQLXTableFileBuffer* TQLXTableFileManager::ReadOneBlock(Int32 number) {
  // A single plain block goes straight into its buffer: no run buffer to
  // clear and copy out of, which is most of a random read's own work.
  copies_.clear();
  copyTargets_.clear();
  TQLXTableFileBuffer* b = PlanCopy(number);
  if (copies_.empty()) {
    ++statistics_.Reads;
    return b;
  }
  if (!CopyPlanned()) ++statistics_.Reads;
  const Int32 actual = copies_.front().actual;
  if (ShortRead(GetBlockSize(), actual)) {
    // Nothing of the block may stay cached.
    clean_.Remove(b);
    buffers_.Extract(number);
    RaiseShortRead(copies_.front().offset, GetBlockSize(), actual);
  }
  return b;
}

TQLXTableFileBuffer* TQLXTableFileManager::PlanCopy(Int32 number) {
  TQLXTableFileBuffer* b = buffers_.Find(number);
  if (b == nullptr) b = AllocateBuffer(number);
  if (b->pinCount_ > 0 || b->dirty_ || b->skipNextRead_) {
    b->skipNextRead_ = false;  // the cached image is newer than the disk's
    return b;
  }
  const Int32 blockSize = GetBlockSize();
  TQLXFileCopy& copy = copies_.emplace_back();
  copy.offset = GetDataStart() + static_cast<Int64>(number - 1) * blockSize;
  copy.count = blockSize;
  copy.mayView = SharesMemoryBlocks() && !owner_.Encrypted();
  // A buffer with no memory of its own yet stays so when the file shows the
  // block where it keeps it: the bytes of a copy land apart (CopyPlanned)
  // and reach the buffer only when copied after all.
  const bool landed = copy.mayView && b->zeroSize_ > 0;
  copy.buffer = landed ? nullptr : b->OwnMemory();
  copyTargets_.push_back({b, number, landed});
  return b;
}

bool TQLXTableFileManager::CopyPlanned() {
  // A buffer that a later block of the run took over (the cache made room)
  // gets that block's bytes only.
  for (std::size_t i = 0; i < copies_.size(); ++i) {
    if (copyTargets_[i].buffer->blockNumber_ != copyTargets_[i].number) copies_[i].count = 0;
  }
  LandApart();
  // A file kept in this process's memory hands every block over under one
  // lock; any other is sought and read block by block.
  const bool readEach = !stream_->CopyEachAt(copies_);
  if (readEach) {
    TQLXFilePages* pages = ReadingPages();
    TQLXFileAccessGuard access(*stream_);
    for (TQLXFileCopy& copy : copies_) {
      copy.actual = 0;
      if (copy.count <= 0) continue;
      if (pages != nullptr && CopyFromPages(*pages, copy)) continue;
      ++statistics_.Reads;
      stream_->Seek(copy.offset, SEEK_FROM_BEGINNING);
      copy.actual = ReadLanded(*stream_, copy.buffer, copy.count);
    }
  }
  for (std::size_t i = 0; i < copies_.size(); ++i) {
    const TQLXFileCopy& copy = copies_[i];
    if (copy.count <= 0 || copy.actual >= 0) continue;
    // A refused read: nothing of what it was to bring in may stay cached.
    for (std::size_t k = 0; k < copies_.size(); ++k) {
      TQLXTableFileBuffer* b = copyTargets_[k].buffer;
      if (copies_[k].count <= 0 || b->pinCount_ > 0) continue;
      clean_.Remove(b);
      buffers_.Extract(copyTargets_[k].number);
    }
    RaiseShortRead(copy.offset, copy.count, copy.actual);
  }
  for (std::size_t i = 0; i < copies_.size(); ++i) {
    TQLXFileCopy& copy = copies_[i];
    if (copy.count <= 0) continue;
    TQLXTableFileBuffer* b = copyTargets_[i].buffer;
    const Int32 actual = std::max(copy.actual, 0);
    statistics_.BytesRead += static_cast<UInt64>(actual);
    b->headerParsed_ = false;
    if (copy.viewBytes != nullptr) {
      b->Share(std::move(copy.view), copy.viewBytes, copy.count);
      copy.viewBytes = nullptr;
      continue;
    }
    b->DropShared();
    statistics_.BytesCopied += static_cast<UInt64>(actual);
    if (actual < copy.count) {
      std::memset(static_cast<UInt8*>(copy.buffer) + actual, 0,
                  static_cast<std::size_t>(copy.count - actual));
    }
    if (copyTargets_[i].landed) {
      UInt8* image = b->OwnMemory();
      std::memcpy(image, copy.buffer,
                  static_cast<std::size_t>(std::min(copy.count, b->stream_.Size())));
    }
  }
  return readEach;
}

void TQLXTableFileManager::LandApart() {
  std::size_t count = 0;
  for (std::size_t i = 0; i < copies_.size(); ++i)
    if (copyTargets_[i].landed && copies_[i].count > 0) ++count;
  if (count == 0) return;
  // The thread's, not each file's: used only until the copies are taken in,
  // and never by a read of another file meanwhile. Left unset: every copy
  // writes the bytes it lands.
  thread_local std::unique_ptr<UInt8[]> landing;
  thread_local std::size_t landingSize = 0;
  const std::size_t blockSize = static_cast<std::size_t>(GetBlockSize());
  if (landingSize < count * blockSize) {
    landing.reset(new UInt8[count * blockSize]);
    landingSize = count * blockSize;
  }
  UInt8* at = landing.get();
  for (std::size_t i = 0; i < copies_.size(); ++i) {
    if (!copyTargets_[i].landed || copies_[i].count <= 0) continue;
    copies_[i].buffer = at;
    at += blockSize;
  }
}

TQLXFilePages* TQLXTableFileManager::ReadingPages() {
  if (owner_.Encrypted() || stream_->CopiesInPlace()) return nullptr;
  const Int32 blockSize = GetBlockSize();
  if (blockSize <= 0) return nullptr;
  TQLXFilePages* pages = StoredPages();
  if (pages != nullptr) {
    const Int64 dataStart = GetDataStart();
    pages->Shape(dataStart, blockSize);
    // Rows and a tree's pages are what a visit in another order than the
    // file's reads: their misses fill whole groups of pages.
    if (GetFileKind() == TQLXTableFileKind::Rows || GetFileKind() == TQLXTableFileKind::Index)
      pages->SetBlocksEnd(dataStart + static_cast<Int64>(header_.NextBlock - 1) * blockSize);
  }
  return pages;
}

bool TQLXTableFileManager::CopyFromPages(TQLXFilePages& pages, TQLXFileCopy& copy) {
  const UInt64 reads = pages.Reads();
  // A page short of the block (the file cut) is read as before, which tells
  // the short read.
  const bool shown = pages.CopyOut(*stream_, copy);
  statistics_.Reads += pages.Reads() - reads;
  if (pages.LastFillRefused()) {
    copy.actual = -1;
    return true;
  }
  if (shown) copy.actual = copy.count;
  return shown;
}

bool TQLXTableFileManager::CopiesInPlace() const {
  return !owner_.Encrypted() && stream_->CopiesInPlace();
}

void TQLXTableFileManager::CheckRunInPlace(Int32 first, Int32 last) {
  const Int32 blockSize = GetBlockSize();
  const Int64 requested = static_cast<Int64>(last - first + 1) * blockSize;
  const Int64 offset = GetDataStart() + static_cast<Int64>(first - 1) * blockSize;
  // The bytes the run would have read: a run short of them fails as a read
  // of it would, before any of its blocks is taken.
  const Int64 available = std::clamp<Int64>(stream_->GetSize() - offset, 0, requested);
  ++statistics_.Reads;
  copies_.clear();
  copyTargets_.clear();
  if (ShortRead(requested, static_cast<Int32>(available)))
    RaiseShortRead(offset, requested, static_cast<Int32>(available));
}

void TQLXTableFileManager::ReadRun(Int32 first, Int32 last) {
  const Int32 blockSize = GetBlockSize();
  const Int64 requested = static_cast<Int64>(last - first + 1) * blockSize;
  const Int64 offset = GetDataStart() + static_cast<Int64>(first - 1) * blockSize;
  // The run buffer keeps its room from read to read: sizing it anew for
  // every read freed, allocated and zeroed it each time, which cost more
  // than the copies themselves. Its size never falls below a run's, and
  // each run overwrites the bytes it reads.
  if (readBuffer_.Size() < requested) readBuffer_.SetSize(requested);
  ReadRunBytes(readBuffer_.Memory(), offset, requested);
  if (owner_.Encrypted()) {
    for (Int64 at = 0; at < requested; at += blockSize) {
      readBuffer_.SetPosition(at);
      readBuffer_.Decrypt(blockSize);
    }
  }
}

void TQLXTableFileManager::ReadRunBytes(UInt8* memory, Int64 offset, Int64 count) {
  TQLXFileAccessGuard access(*stream_);
  stream_->Seek(offset, SEEK_FROM_BEGINNING);
  const Int32 actual = stream_->Read(memory, static_cast<Int32>(count));
  ++statistics_.Reads;
  statistics_.BytesRead += static_cast<UInt64>(std::max(actual, 0));
  if (ShortRead(count, actual)) RaiseShortRead(offset, count, actual);
  if (actual < count) {
    std::memset(memory + std::max(actual, 0), 0,
                static_cast<std::size_t>(count - std::max(actual, 0)));
  }
}

TQLXTableFileBuffer* TQLXTableFileManager::TakeFromRun(Int32 first, Int32 number) {
  readBuffer_.SetPosition(static_cast<Int64>(number - first) * GetBlockSize());
  TQLXTableFileBuffer* b = buffers_.Find(number);
  if (b == nullptr) b = AllocateBuffer(number);
  if (b->pinCount_ == 0 && !b->dirty_ && !b->skipNextRead_)
    statistics_.BytesCopied += static_cast<UInt64>(b->ImageSize());
  b->ReadFromRun(readBuffer_);
  return b;
}

// While a run is read, a flush that makes room marks the run's blocks it
// writes, so that the older bytes read are not taken over them.
struct TQLXTableFileManager::TRunMark {
  TQLXTableFileManager& manager;
  TRunMark(TQLXTableFileManager& m, Int32 first, Int32 last) : manager(m) {
    manager.readFirst_ = first;
    manager.readLast_ = last;
  }
  ~TRunMark() {
    manager.readFirst_ = 0;
    manager.readLast_ = 0;
  }
};

TQLXTableFileBuffer* TQLXTableFileManager::ReadBlocks(Int32 number, Int32 count,
                                                      TQLXReadDirection direction) {
  if (count == 1 && !owner_.Encrypted()) return ReadOneBlock(number);
  const Int32 first = direction == TQLXReadDirection::Backward ? number - count + 1 : number;
  const Int32 last = first + count - 1;
  // In memory each block is copied from the file into its own buffer: no
  // run buffer between them, which read and copied every byte twice.
  const bool inPlace = CopiesInPlace();
  TRunMark mark(*this, first, last);
  if (inPlace) {
    CheckRunInPlace(first, last);
  } else {
    ReadRun(first, last);
  }
  TQLXTableFileBuffer* result = nullptr;
  auto take = [&](Int32 n) {
    TQLXTableFileBuffer* b = inPlace ? PlanCopy(n) : TakeFromRun(first, n);
    if (n == number) result = b;
  };
  // The requested block last, so that it ends up most recently used.
  if (direction == TQLXReadDirection::Backward) {
    for (Int32 n = first; n <= last; ++n) take(n);
  } else {
    for (Int32 n = last; n >= first; --n) take(n);
  }
  if (inPlace) CopyPlanned();
  return result;
}

Int32 TQLXTableFileManager::GatherGapBlocks() const {
  // A run reads across a gap of unwanted blocks when that costs less than
  // another read: a system call on disk, a guarded copy in memory.
  return std::max((owner_.FileManager().GetInMemory() ? GATHER_GAP_BYTES_IN_MEMORY
                                                      : GATHER_GAP_BYTES_ON_DISK) /
                      std::max(GetBlockSize(), 1),
                  1);
}

Int32 TQLXTableFileManager::LongestGatheredRun() const {
  // A run never needs more room than the cache holds.
  return std::max(std::min(capacity_, MAX_RUN_BYTES / std::max(GetBlockSize(), 1)), 1);
}

Int32 TQLXTableFileManager::LongestWindowRun() const {
  const Int32 longest = LongestGatheredRun();
  if (!ShowsInPlace() || CopiesInPlace()) return longest;
  return std::max(longest, TQLXFilePages::MAX_FILL_BYTES / std::max(GetBlockSize(), 1));
}

void TQLXTableFileManager::ReadGathered(std::span<const Int32> numbers) {
  const Int32 gap = GatherGapBlocks();
  const Int32 longest = LongestGatheredRun();
  const Int32 end = header_.NextBlock;
  const auto wanted = [&](Int32 n) { return n >= 1 && n < end && buffers_.Find(n) == nullptr; };
  std::size_t i = 0;
  while (i < numbers.size()) {
    const Int32 first = numbers[i];
    if (!wanted(first)) {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    Int32 last = first;
    for (; j < numbers.size(); ++j) {
      const Int32 n = numbers[j];
      if (n <= last || n >= end || n - last - 1 > gap || n - first >= longest) break;
      if (wanted(n)) last = n;
    }
    if (first == last && !owner_.Encrypted()) {
      ReadOneBlock(first);
    } else if (CopiesInPlace()) {
      // Only the gathered blocks are copied, not the gaps between them.
      CheckRunInPlace(first, last);
      for (std::size_t k = i; k < j; ++k) {
        if (numbers[k] <= last && wanted(numbers[k])) PlanCopy(numbers[k]);
      }
      CopyPlanned();
    } else {
      TRunMark mark(*this, first, last);
      ReadRun(first, last);
      for (std::size_t k = i; k < j; ++k) {
        if (numbers[k] <= last && wanted(numbers[k])) TakeFromRun(first, numbers[k]);
      }
    }
    i = j;
  }
}

namespace {
TQLXTableFileManager::ChangeCheckHook changeCheckHook;
}  // namespace

void TQLXTableFileManager::SetChangeCheckHook(ChangeCheckHook hook) {
  changeCheckHook = std::move(hook);
}

TQLXBlockRef TQLXTableFileManager::GetCachedBlock(Int32 number, bool readAhead, bool& changed,
                                                  Int32 readAheadCount,
                                                  TQLXReadDirection direction,
                                                  TQLXBlockAccess access, bool reachKept) {
  changed = false;
  CheckBlockNumber(number);
  TQLXTableFileBuffer* buffer = nullptr;
  if (number == header_.NextBlock) {
    CheckNotFull();
    buffer = AllocateBuffer(number);
    NotePin(buffer);
    buffer->Pin();
    IncrementNextBlock();
    return TQLXBlockRef(this, buffer);
  }
  buffer = FindHit(number);
  if (buffer == nullptr) {
    const bool toRead = access == TQLXBlockAccess::Read;
    bool windowed = InWindow(number);
    if (windowed && toRead) {
      if (TQLXTableFileBuffer* shown = ShowFromWindow(number)) {
        ++statistics_.Hits;
        return TQLXBlockRef(this, shown);
      }
    }
    // A change, or on disk a read while the window's buffer is pinned: a
    // buffer of the cache takes the block from the window, as the run's
    // buffers would hold it, where a miss would cost a change check and a
    // read of its own.
    if (windowed && (!toRead || window_.slab)) {
      if (TQLXTableFileBuffer* taken = TakeFromWindow(number)) {
        ++statistics_.Hits;
        return PinRetrieved(taken, number);
      }
    }
    Int32 count = 1;
    if (readAhead && direction == TQLXReadDirection::Forward) {
      count = std::min(readAheadCount, header_.NextBlock - number);
    } else if (readAhead && direction == TQLXReadDirection::Backward) {
      count = std::min(readAheadCount, number);
    }
    count = std::max(count, 1);
    // A block read alone (a row a key found): in memory the standing window
    // takes its page in, with no check and no buffer.
    if (toRead && !windowed && count == 1 && WidenWindow(number)) {
      windowed = true;
      if (TQLXTableFileBuffer* shown = ShowFromWindow(number)) {
        ++statistics_.Hits;
        return TQLXBlockRef(this, shown);
      }
    }
    if (MissChanged(changed)) return {};
    if (toRead && !windowed) {
      const Int32 from = direction == TQLXReadDirection::Backward ? number - count + 1 : number;
      windowed = OpenWindow(number, from, from + count - 1);
      // On disk a run (not a block read alone, which its stored page may
      // serve) is read into a slab the window shows; or, when the stored
      // pages can keep the whole file, into the pages of its fill groups,
      // where the reads after the scan (a join's probe, the query run
      // again) find them. The window shows the run alone, so a scan makes
      // its misses, and their change checks, as before; but for a walk
      // that goes on past the run (reachKept: a key range's next leaves'
      // rows) a forward run's window also shows the kept pages after it, a
      // fill's width from number at the most (those its fill group brought,
      // or an earlier read kept). They are as of this miss's check, as the
      // run is, and the walk finds them at hand rather than checking again
      // at each leaf. A slab's window shows the run alone.
      if (!windowed && count > 1 && !CopiesInPlace()) {
        const TQLXFilePages* pages = ReadingPages();
        const Int32 blockSize = GetBlockSize();
        if (pages != nullptr && pages->HoldsWholeFile() &&
            static_cast<Int64>(count) * blockSize <= TQLXFilePages::MAX_FILL_BYTES) {
          // Opened exclusively nobody else writes: there is no check to
          // spare, and the run's own window serves as before.
          const Int32 reach = reachKept && direction == TQLXReadDirection::Forward &&
                                      mode_ != TQLXTableFileMode::Exclusive
                                  ? number + TQLXFilePages::MAX_FILL_BYTES / blockSize - 1
                                  : 0;
          windowed = OpenStoredWindow(number, from, from + count - 1, TQLXFillPattern::Scan,
                                      reach);
        }
        if (!windowed) windowed = ReadRunIntoWindow(number, from, from + count - 1);
      }
      // A block read alone is shown from its stored page, as a file in
      // memory shows it: no buffer made or filled for it, and no clean block
      // evicted. Rows read in random order (a join's probes) would otherwise
      // each cost an allocation and a copy, and a later read of the same
      // row finds its page kept. Once a window stands, a small file's
      // window takes in all its kept pages, so that the probes after it
      // find every row at hand. A table held exclusively still reads into
      // its cache as before (it may write its changed blocks out to make
      // room).
      if (!windowed && count == 1 && !CopiesInPlace() && mode_ != TQLXTableFileMode::Exclusive)
        windowed = WidenKeptWindow(number) || OpenStoredWindow(number, number, number);
      if (windowed) {
        if (TQLXTableFileBuffer* shown = ShowFromWindow(number)) return TQLXBlockRef(this, shown);
        if (window_.slab) {
          if (TQLXTableFileBuffer* taken = TakeFromWindow(number))
            return PinRetrieved(taken, number);
        }
      }
    }
    // A block the window cannot show (across two pages) is copied alone:
    // the blocks around it are the window's.
    if (windowed) count = 1;
    buffer = ReadBlocks(number, count, direction);
  }
  return PinRetrieved(buffer, number);
}

TQLXTableFileBuffer* TQLXTableFileManager::FindHit(Int32 number) {
  TQLXTableFileBuffer* buffer = buffers_.Find(number);
  if (buffer == nullptr) return nullptr;
  ++statistics_.Hits;
  Touch(buffer);
  return buffer;
}

TQLXTableFileBuffer* TQLXTableFileManager::ShowCached(Int32 number) {
  TQLXTableFileBuffer* cached = FindHit(number);
  if (cached == nullptr) return nullptr;
  // As PinRetrieved hands it out: a block read in a run parses its header
  // when first taken, and under a savepoint its first take records it.
  cached->EnsureHeaderParsed();
  NotePin(cached);
  return cached;
}

TQLXBlockRef TQLXTableFileManager::PinCachedBlock(Int32 number, bool recorded) {
  if (number < 1 || number >= header_.NextBlock) return {};
  TQLXTableFileBuffer* buffer = FindHit(number);
  if (buffer == nullptr) return {};
  buffer->Pin();
  TQLXBlockRef ref(this, buffer);
  buffer->EnsureHeaderParsed();
  if (recorded) NotePin(buffer);
  return ref;
}

TQLXTableFileBuffer* TQLXTableFileManager::ShowAtHand(Int32 number) {
  if (number < 1 || number >= header_.NextBlock) return nullptr;
  // The order GetCachedBlock asks in: our own dirty copy beats the file's.
  if (TQLXTableFileBuffer* cached = ShowCached(number)) return cached;
  if (!InWindow(number)) return nullptr;
  return ShowWindowed(number);
}

TQLXTableFileBuffer* TQLXTableFileManager::ShowAtHand(Int32 number, TQLXTableFileBuffer& into) {
  if (number < 1 || number >= header_.NextBlock) return nullptr;
  if (TQLXTableFileBuffer* cached = ShowCached(number)) return cached;
  if (!InWindow(number)) return nullptr;
  // The window's buffer would only be set up to be copied into the reader's.
  if (!ShowFromWindowInto(number, into)) return ShowWindowed(number);
  ++statistics_.Hits;
  return &into;
}

TQLXTableFileBuffer* TQLXTableFileManager::ShowAtHandToCopy(Int32 number,
                                                            TQLXTableFileBuffer& into) {
  if (dirty_.Count() == 0 && number >= 1 && number < header_.NextBlock && InWindow(number) &&
      ShowFromWindowInto(number, into)) {
    ++statistics_.Hits;
    return &into;
  }
  return ShowAtHand(number, into);
}

TQLXTableFileBuffer* TQLXTableFileManager::ShowWindowed(Int32 number) {
  TQLXTableFileBuffer* shown = ShowFromWindow(number);
  if (shown == nullptr) return nullptr;
  ++statistics_.Hits;
  // A windowed buffer's release is its unpin alone.
  shown->Unpin();
  return shown;
}

bool TQLXTableFileManager::WidenedSpan(Int32 number, Int32 widest, Int32& from, Int32& to) const {
  from = number;
  to = number;
  const Int32 blocks = header_.NextBlock - 1;
  if (blocks > widest) return false;
  from = 1;
  to = blocks;
  return true;
}

bool TQLXTableFileManager::WidenWindow(Int32 number) {
  // Only a file kept in memory opens a window that is not a slab's (see
  // OpenWindow), and its pages' count moves at any write by anyone.
  if (window_.slab || changeCheckHook || !WindowStands()) return false;
  const Int32 blockSize = window_.blockSize;
  if (blockSize <= 0 || number < 1 || number >= header_.NextBlock) return false;
  Int32 from = 0;
  Int32 to = 0;
  WidenedSpan(number, std::max(MAX_RUN_BYTES / blockSize, 1), from, to);
  const Int64 dataStart = GetDataStart();
  const Int64 offset = dataStart + static_cast<Int64>(from - 1) * blockSize;
  const Int64 count = static_cast<Int64>(to - from + 1) * blockSize;
  // The views are taken apart and replace the window's only when the file
  // is still as the window showed it.
  const bool viewed = stream_->ViewPages(offset, count, spareViews_) &&
                      spareViews_.end >= offset + count &&
                      spareViews_.writeCount == window_.views.writeCount &&
                      spareViews_.writes == window_.views.writes;
  if (viewed) std::swap(window_.views, spareViews_);
  spareViews_.pages.clear();
  if (!viewed) return false;
  ++statistics_.Reads;
  // Rows read alone one after another in no order (a join's probes by key)
  // each wait on memory for a line of a small file that nothing has read
  // for a while: its bytes are asked for at once instead.
  WarmWindow(offset, count);
  return SpanWindow(number, blockSize, dataStart);
}

void TQLXTableFileManager::WarmWindow(Int64 offset, Int64 count) {
  if (count > WARM_WINDOW_BYTES) return;
  if (hitsAtWarm_ && statistics_.Hits - *hitsAtWarm_ < WARM_AFTER_HITS) return;
  hitsAtWarm_ = statistics_.Hits;
  const TQLXPageViews& views = window_.views;
  const Int64 pageSize = views.pageSize;
  if (pageSize <= 0) return;
  const Int64 from = std::max(offset, views.start);
  const Int64 to = std::min(offset + count, views.end);
  for (Int64 at = from; at < to;) {
    const auto page = static_cast<std::size_t>((at - views.start) / pageSize);
    if (page >= views.pages.size() || !views.pages[page]) return;
    const Int64 within = (at - views.start) % pageSize;
    const Int64 bytes = std::min(pageSize - within, to - at);
    WarmForRandomReads(views.pages[page].get() + within, static_cast<std::size_t>(bytes));
    at += bytes;
  }
}

bool TQLXTableFileManager::WidenKeptWindow(Int32 number) {
  const Int32 blockSize = window_.blockSize;
  Int32 from = 0;
  Int32 to = 0;
  if (blockSize <= 0 ||
      !WidenedSpan(number, std::max(TQLXFilePages::MAX_FILL_BYTES / blockSize, 1), from, to) ||
      !WindowStands())
    return false;
  TQLXFilePages* pages = ReadingPages();  // nil in memory
  if (pages == nullptr || window_.views.writeCount != &pages->Generation()) return false;
  const Int64 dataStart = GetDataStart();
  const Int64 offset = dataStart + static_cast<Int64>(from - 1) * blockSize;
  const Int64 count = static_cast<Int64>(to - from + 1) * blockSize;
  // Kept pages only: a page that is not kept ends the views short.
  const bool viewed = pages->View(offset, count, spareViews_) && spareViews_.end >= offset + count;
  if (viewed) std::swap(window_.views, spareViews_);
  spareViews_.pages.clear();
  if (!viewed) return false;
  // The pages are the store's, as OpenStoredWindow's are.
  window_.slab = true;
  // Kept pages were last touched when they were read or written, as a file
  // in memory's were: the probes that widened the window go as there.
  WarmWindow(offset, count);
  return SpanWindow(number, blockSize, dataStart);
}

bool TQLXTableFileManager::OpenWindow(Int32 number, Int32 from, Int32 to) {
  if (!SharesMemoryBlocks() || !CopiesInPlace()) return false;
  const Int32 blockSize = GetBlockSize();
  if (blockSize <= 0) return false;
  const Int32 widest = std::max(MAX_RUN_BYTES / blockSize, 1);
  if (to - from >= widest) {
    from = number;
    to = number + widest - 1;
  }
  from = std::max(from, 1);
  to = std::min(to, header_.NextBlock - 1);
  const Int64 dataStart = GetDataStart();
  const Int64 offset = dataStart + static_cast<Int64>(from - 1) * blockSize;
  TQLXPageViews& views = window_.views;
  const Int64 count = static_cast<Int64>(to - from + 1) * blockSize;
  // A file short of the blocks is read as before, which tells a short read.
  if (!stream_->ViewPages(offset, count, views) || views.end < offset + count) {
    CloseWindow();
    return false;
  }
  ++statistics_.Reads;
  return SpanWindow(number, blockSize, dataStart);
}

bool TQLXTableFileManager::SpanWindow(Int32 number, Int32 blockSize, Int64 dataStart) {
  const TQLXPageViews& views = window_.views;
  // Every block that lies whole within the pages' bytes, below the next
  // block number.
  const Int64 before = views.start - dataStart;
  window_.first = before <= 0 ? 1 : static_cast<Int32>((before + blockSize - 1) / blockSize) + 1;
  window_.last = static_cast<Int32>(
      std::min<Int64>(header_.NextBlock - 1, (views.end - dataStart) / blockSize));
  window_.blockSize = blockSize;
  window_.base = -before;
  window_.shape = shapeCount_;
  return number >= window_.first && number <= window_.last;
}

bool TQLXTableFileManager::ReadRunIntoWindow(Int32 number, Int32 from, Int32 to) {
  if (!ShowsInPlace()) return false;
  TQLXFilePages* pages = ReadingPages();  // nil in memory
  if (pages == nullptr) return false;
  const Int32 blockSize = GetBlockSize();
  from = std::max(from, 1);
  to = std::min(to, header_.NextBlock - 1);
  if (number < from || number > to) return false;
  const Int64 count = static_cast<Int64>(to - from + 1) * blockSize;
  if (count > MAX_RUN_BYTES) return false;
  // The window's own hold on its slab goes first: the slab may be the one
  // free to take.
  CloseWindow();
  TRunSlab* slab = nullptr;
  for (TRunSlab& candidate : runSlabs_) {
    if (candidate.bytes && candidate.bytes.use_count() > 1) continue;
    // A slab with room beats one that must grow.
    if (slab == nullptr || (slab->size < count && candidate.size > slab->size)) slab = &candidate;
  }
  if (slab == nullptr) return false;
  if (slab->size < count) {
    slab->bytes.reset();
    slab->bytes = std::shared_ptr<UInt8[]>(new UInt8[static_cast<std::size_t>(count)]);
    slab->size = count;
  }
  const Int64 offset = GetDataStart() + static_cast<Int64>(from - 1) * blockSize;
  ReadRunBytes(slab->bytes.get(), offset, count);
  TQLXPageViews& views = window_.views;
  views.pages.assign(1, slab->bytes);
  views.start = offset;
  views.end = offset + count;
  views.pageSize = static_cast<Int32>(slab->size);
  views.writeCount = &pages->Generation();
  views.writes = views.writeCount->load(std::memory_order_acquire);
  window_.first = from;
  window_.last = to;
  window_.blockSize = blockSize;
  window_.base = -static_cast<Int64>(from - 1) * blockSize;
  window_.shape = shapeCount_;
  window_.slab = true;
  return true;
}

bool TQLXTableFileManager::OpenStoredWindow(Int32 number, Int32 from, Int32 to,
                                            TQLXFillPattern pattern, Int32 reach) {
  if (!ShowsInPlace()) return false;
  TQLXFilePages* pages = ReadingPages();  // nil in memory
  if (pages == nullptr) return false;
  const Int32 blockSize = GetBlockSize();
  const Int64 dataStart = GetDataStart();
  const Int64 offset = dataStart + static_cast<Int64>(from - 1) * blockSize;
  const Int64 count = static_cast<Int64>(to - from + 1) * blockSize;
  CloseWindow();
  TQLXPageViews& views = window_.views;
  // Pages kept need no access to the file.
  bool shown = pages->View(offset, count, views) && views.end >= offset + count;
  if (!shown) {
    const UInt64 reads = pages->Reads();
    {
      TQLXFileAccessGuard access(*stream_);
      shown = pages->ViewFilled(*stream_, offset, count, views, pattern);
    }
    statistics_.Reads += pages->Reads() - reads;
    // A refused read fails as the blocks' own read would, without a retry
    // that could hide the fault.
    if (pages->LastFillRefused()) RaiseShortRead(offset, count, -1);
  }
  // Pages short of the blocks (the file cut) are read as before, which
  // tells the short read.
  if (!shown || views.end < offset + count) {
    CloseWindow();
    return false;
  }
  // Kept pages only: the view ends at the first page not kept, and reads
  // nothing.
  const Int64 wide =
      static_cast<Int64>(std::min(reach, header_.NextBlock - 1) - from + 1) * blockSize;
  if (wide > count && (!pages->View(offset, wide, views) || views.end < offset + count)) {
    CloseWindow();
    return false;
  }
  // The page is the store's, which may let it go: a block the cache takes
  // from the window is copied, never kept sharing the page outside the
  // store's budget, as from a run slab. The store's generation ends the
  // window at every drop, as it ends a run slab's.
  window_.slab = true;
  return SpanWindow(number, blockSize, dataStart);
}

bool TQLXTableFileManager::ReadGatheredIntoWindow(Int32 number, std::span<const Int32> gathered) {
  if (!ShowsInPlace()) return false;
  const auto at = std::lower_bound(gathered.begin(), gathered.end(), number);
  if (at == gathered.end() || *at != number) return false;
  // The run around number as ReadGathered cuts its runs: no gap wider than
  // it reads across, no longer than the window shows.
  const Int32 gap = GatherGapBlocks();
  const Int32 longest = LongestWindowRun();
  const Int32 end = header_.NextBlock;
  auto lo = at;
  auto hi = at + 1;
  while (hi != gathered.end() && *hi < end && *hi - *(hi - 1) - 1 <= gap &&
         *hi - *lo < longest)
    ++hi;
  while (lo != gathered.begin() && *(lo - 1) >= 1 && *lo - *(lo - 1) - 1 <= gap &&
         *(hi - 1) - *(lo - 1) < longest)
    --lo;
  const Int32 first = *lo;
  const Int32 last = *(hi - 1);
  if (first == last) return false;
  // The other runs first: making room for them may write the file, which
  // would end the window.
  ReadGathered(gathered.subspan(0, static_cast<std::size_t>(lo - gathered.begin())));
  ReadGathered(gathered.subspan(static_cast<std::size_t>(hi - gathered.begin())));
  // A table gathered over more bytes than it holds is read again (a join's
  // inner side, gathered for outer row after row): its short runs are kept
  // in the store, where the next gather of them reads nothing. Until then,
  // and for a longer run, the run is read as a scan's, into a run slab:
  // no copy into fresh pages, and no kept page pushed out for it.
  const Int32 blockSize = GetBlockSize();
  const Int64 runBytes = static_cast<Int64>(last - first + 1) * blockSize;
  // So is a run of a table whose stored pages a visit all over it fills
  // group by group already (a sparse filter run again with other values).
  TQLXFilePages* pages = ReadingPages();
  const bool again =
      gatheredBytes_ >= static_cast<Int64>(header_.NextBlock - 1) * blockSize ||
      (pages != nullptr && pages->FillsWide());
  gatheredBytes_ += runBytes;
  // A table gathered over more bytes than it holds is visited all over:
  // while the stored pages can keep it, a miss reads its whole groups, as
  // a scan's run does, rather than waiting for its misses to outnumber them.
  const bool stored =
      again && runBytes <= TQLXFilePages::MAX_FILL_BYTES &&
      OpenStoredWindow(number, first, last,
                       pages != nullptr && pages->HoldsWholeFile() ? TQLXFillPattern::Scan
                                                                   : TQLXFillPattern::Visit);
  if (!stored && !ReadRunIntoWindow(number, first, last)) return false;
  // The window shows the run's blocks only: the gathered ones among them.
  window_.first = first;
  window_.last = last;
  window_.only.assign(static_cast<std::size_t>((last - first) / 64 + 1), 0);
  for (auto it = lo; it != hi; ++it) {
    const Int32 bit = *it - first;
    window_.only[static_cast<std::size_t>(bit / 64)] |= UInt64{1} << (bit % 64);
  }
  return true;
}

void TQLXTableFileManager::CloseWindow() noexcept {
  window_.first = 1;
  window_.last = 0;
  window_.slab = false;
  window_.only.clear();
  window_.views.pages.clear();
  if (windowBuffer_ && windowBuffer_->pinCount_ == 0) windowBuffer_->DropShared();
}

const std::shared_ptr<const UInt8[]>* TQLXTableFileManager::WindowPage(Int32 number,
                                                                     Int64& within) const {
  const Int64 at = window_.base + static_cast<Int64>(number - 1) * window_.blockSize;
  const Int32 pageSize = window_.views.pageSize;
  const auto page = static_cast<std::size_t>(at / pageSize);
  within = at - static_cast<Int64>(page) * pageSize;
  if (within + window_.blockSize > pageSize) return nullptr;
  return &window_.views.pages[page];
}

TQLXTableFileBuffer* TQLXTableFileManager::ShowFromWindow(Int32 number) {
  Int64 within = 0;
  const std::shared_ptr<const UInt8[]>* page = WindowPage(number, within);
  if (page == nullptr) return nullptr;
  if (!windowBuffer_) {
    windowBuffer_ = CreateBuffer();
    windowBuffer_->windowed_ = true;
  }
  TQLXTableFileBuffer* b = windowBuffer_.get();
  if (b->pinCount_ > 0) return nullptr;
  const Int32 blockSize = window_.blockSize;
  // A scan's next row mostly lies in the page the buffer keeps already.
  if (b->sharedKeep_ != *page) b->sharedKeep_ = *page;
  b->shared_ = page->get() + within;
  b->sharedSize_ = blockSize;
  b->blockNumber_ = number;
  b->dirty_ = false;
  b->ReadHeader();
  b->headerParsed_ = true;
  b->Pin();
  ++statistics_.WindowShows;
  statistics_.BytesRead += static_cast<UInt64>(blockSize);
  return b;
}

bool TQLXTableFileManager::ShowFromWindowInto(Int32 number, TQLXTableFileBuffer& into) {
  const Int32 blockSize = window_.blockSize;
  // Assign shares only bytes of the reader's own image size.
  if (blockSize != into.ImageSize()) return false;
  Int64 within = 0;
  const std::shared_ptr<const UInt8[]>* page = WindowPage(number, within);
  if (page == nullptr) return false;
  if (into.sharedKeep_ != *page) into.sharedKeep_ = *page;
  into.shared_ = page->get() + within;
  into.sharedSize_ = blockSize;
  into.blockNumber_ = number;
  into.dirty_ = false;
  into.ReadHeader();
  ++statistics_.WindowShows;
  statistics_.BytesRead += static_cast<UInt64>(blockSize);
  return true;
}

std::span<const UInt8> TQLXTableFileManager::PeekWindow(Int32 number) {
  if (!InWindow(number) || buffers_.Find(number) != nullptr) return {};
  Int64 within = 0;
  const std::shared_ptr<const UInt8[]>* page = WindowPage(number, within);
  if (page == nullptr) return {};
  const Int32 blockSize = window_.blockSize;
  ++statistics_.Hits;
  ++statistics_.WindowShows;
  ++statistics_.WindowPeeks;
  statistics_.BytesRead += static_cast<UInt64>(blockSize);
  return {page->get() + within, static_cast<std::size_t>(blockSize)};
}

TQLXTableFileBuffer* TQLXTableFileManager::TakeFromWindow(Int32 number) {
  Int64 within = 0;
  const std::shared_ptr<const UInt8[]>* page = WindowPage(number, within);
  if (page == nullptr) return nullptr;
  // Held apart: making room in the cache may write the file, which ends the
  // window (the block itself, not cached, is not written).
  std::shared_ptr<const UInt8[]> keep = *page;
  const UInt8* bytes = keep.get() + within;
  const Int32 blockSize = window_.blockSize;
  const bool slab = window_.slab;
  TQLXTableFileBuffer* b = AllocateBuffer(number);
  if (slab) {
    // A cached block never holds a run slab: the next run reuses it.
    b->DropShared();
    UInt8* image = b->OwnMemory();
    std::memcpy(image, bytes, static_cast<std::size_t>(std::min(blockSize, b->stream_.Size())));
    statistics_.BytesCopied += static_cast<UInt64>(blockSize);
  } else {
    b->Share(std::move(keep), bytes, blockSize);
  }
  b->headerParsed_ = false;
  ++statistics_.WindowShows;
  statistics_.BytesRead += static_cast<UInt64>(blockSize);
  return b;
}

bool TQLXTableFileManager::MissChanged(bool& changed) {
  ++statistics_.Misses;
  changed = (changeCheckHook && changeCheckHook(*this)) || owner_.FilesChanged();
  return changed;
}

TQLXBlockRef TQLXTableFileManager::PinRetrieved(TQLXTableFileBuffer* buffer, Int32 number) {
  if (buffer == nullptr || buffer->blockNumber_ != number) {
    RaiseCorrupt(FormatText("Cannot find %s during retrieval from cache", {GetBlockKindName()}));
  }
  buffer->Pin();
  TQLXBlockRef ref(this, buffer);
  buffer->EnsureHeaderParsed();
  NotePin(buffer);
  return ref;
}

TQLXBlockRef TQLXTableFileManager::GetCachedBlockGathered(Int32 number,
                                                          std::span<const Int32> gathered,
                                                          bool& changed, TQLXBlockAccess access) {
  if (gathered.empty() || number == header_.NextBlock || buffers_.Find(number) != nullptr ||
      (access == TQLXBlockAccess::Read && InWindow(number)))
    return GetCachedBlock(number, false, changed, 0, TQLXReadDirection::None, access);
  changed = false;
  CheckBlockNumber(number);
  if (MissChanged(changed)) return {};
  // The window on the gathered blocks' pages shows them without buffers.
  if (access == TQLXBlockAccess::Read &&
      OpenWindow(number, std::min(gathered.front(), number), std::max(gathered.back(), number))) {
    if (TQLXTableFileBuffer* shown = ShowFromWindow(number)) return TQLXBlockRef(this, shown);
  } else if (access == TQLXBlockAccess::Read && !CopiesInPlace() &&
             ReadGatheredIntoWindow(number, gathered)) {
    if (TQLXTableFileBuffer* shown = ShowFromWindow(number)) return TQLXBlockRef(this, shown);
    if (TQLXTableFileBuffer* taken = TakeFromWindow(number)) return PinRetrieved(taken, number);
  } else {
    ReadGathered(gathered);
  }
  // Not among the gathered blocks, or made room for again: read on its own.
  TQLXTableFileBuffer* buffer = buffers_.Find(number);
  if (buffer == nullptr) {
    buffer = ReadBlocks(number, 1, TQLXReadDirection::None);
  } else {
    Touch(buffer);
  }
  return PinRetrieved(buffer, number);
}

TQLXBlockRef TQLXTableFileManager::GetCachedBlockAhead(Int32 number, Int32 count, bool& changed) {
  if (count <= 1 || number == header_.NextBlock || buffers_.Find(number) != nullptr ||
      InWindow(number) || CopiesInPlace())
    return GetCachedBlock(number, false, changed, 0, TQLXReadDirection::None);
  changed = false;
  CheckBlockNumber(number);
  if (MissChanged(changed)) return {};
  // After the check, as the block's own read: the pages it lacks are read
  // together, and the block comes from its page like any block read alone.
  if (TQLXFilePages* pages = ReadingPages()) {
    const Int32 blockSize = GetBlockSize();
    const Int32 last = std::min(number + count - 1, header_.NextBlock - 1);
    const Int64 offset = GetDataStart() + static_cast<Int64>(number - 1) * blockSize;
    const Int64 end = GetDataStart() + static_cast<Int64>(last) * blockSize;
    const UInt64 reads = pages->Reads();
    {
      TQLXFileAccessGuard access(*stream_);
      // A fill that fails keeps nothing of its stretch: the block's own
      // read below then reads it as before, and tells any fault.
      pages->FillMissing(*stream_, pages->PageOf(offset), pages->PageOf(end - 1),
                         TQLXFillPattern::Ahead);
    }
    statistics_.Reads += pages->Reads() - reads;
  }
  return PinRetrieved(ReadBlocks(number, 1, TQLXReadDirection::None), number);
}

TQLXTableFileBuffer* TQLXTableFileManager::TakeStoredBlock(Int32 number) {
  // Opened exclusively, no other process writes (there is no check to
  // spare) and making room may write the file.
  if (number < 1 || number >= header_.NextBlock || buffers_.Find(number) != nullptr ||
      InWindow(number) || CopiesInPlace() || mode_ == TQLXTableFileMode::Exclusive)
    return nullptr;
  TQLXFilePages* pages = ReadingPages();
  const Int32 blockSize = GetBlockSize();
  if (pages == nullptr ||
      !pages->Holds(GetDataStart() + static_cast<Int64>(number - 1) * blockSize, blockSize))
    return nullptr;
  // From the page: no read of the file.
  TQLXTableFileBuffer* buffer = ReadOneBlock(number);
  buffer->EnsureHeaderParsed();
  return buffer;
}

TQLXBlockRef TQLXTableFileManager::AppendBlock() {
  const Int32 number = header_.NextBlock;
  // A header opened as found (for maintenance) may hold any end.
  if (number < 1) CheckBlockNumber(number);
  CheckNotFull();
  TQLXTableFileBuffer* buffer = AllocateBuffer(number);
  // Appended since any savepoint began: its end of the file covers it.
  if (savepointDepth_ > 0) buffer->savepointId_ = Innermost().id;
  buffer->Pin();
  IncrementNextBlock();
  TQLXBlockRef ref(this, buffer);
  // A buffer taken from another block was reset once already; a row reset
  // again is live whatever that block held.
  ref->Reset();
  // The reset image differs from the stored one; it must reach the file.
  ref->SetDirty();
  return ref;
}

void TQLXTableFileManager::AdoptAppended(Int32 from) {
  const Int32 id = Innermost().id;
  for (Int32 number = std::max(from, 1); number < header_.NextBlock; ++number) {
    if (TQLXTableFileBuffer* buffer = buffers_.Find(number)) buffer->savepointId_ = id;
  }
}

TQLXBlockRef TQLXTableFileManager::AllocateBlock(bool& changed) {
  // No free block: a new one at the end, which has nothing stored to look
  // up, read or check.
  if (header_.FreeListHead == 0) {
    changed = false;
    return AppendBlock();
  }
  const Int32 number = GetNextFreeBlock();
  TQLXBlockRef ref = GetCachedBlock(number, false, changed, 0, TQLXReadDirection::None);
  if (!ref) return ref;
  const Int32 next = ref->NextBlock();
  if (next < 0 || next >= header_.NextBlock || next == number) {
    RaiseCorrupt(FormatText("Invalid %s number specified for retrieval from cache",
                            {GetBlockKindName()}));
  }
  SetFreeListHead(next);
  ref->Reset();
  // The reset image differs from the stored one; it must reach the file.
  ref->SetDirty();
  return ref;
}

void TQLXTableFileManager::FreeBlock(TQLXTableFileBuffer& buffer) {
  // Only the header and the freed block change, and the cache holds that
  // block in front of the read window: every byte the window shows is still
  // the file's, so a delete does not cost the next read its window.
  const bool windowKept =
      window_.shape == shapeCount_ && buffers_.Find(buffer.BlockNumber()) == &buffer;
  buffer.SetNextBlock(header_.FreeListHead);
  SetFreeListHead(buffer.BlockNumber());
  if (windowKept) window_.shape = shapeCount_;
}

void TQLXTableFileManager::ReleaseBlockBuffer(TQLXTableFileBuffer* buffer) {
  if (buffer == nullptr) return;
  buffer->Unpin();
  if (buffer->windowed_) return;
  if (buffer->orphaned_) {
    if (buffer->pinCount_ == 0) orphans_.erase(buffer);
    return;
  }
  if (buffer->dirty_ && !buffer->listed_) {
    clean_.Remove(buffer);
    buffer->listed_ = true;
    dirty_.PushHead(buffer);
  }
}

void TQLXTableFileManager::ResetBufferStatistics() {
  const TStatistics kept = statistics_;
  statistics_ = TStatistics();
  statistics_.HeaderReads = kept.HeaderReads;
  statistics_.SavepointImages = kept.SavepointImages;
  statistics_.SlabBytes = kept.SlabBytes;
}

}  // namespace qlx
