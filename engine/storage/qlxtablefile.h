// The table-file cache and the header every table file starts with.
//
// A table file is a header at offset 0, a reserved area up to the data start,
// then blocks of one fixed size numbered from 1 (block n at data start +
// (n - 1) x block size). The header identifies and checks the file and keeps
// the allocation state: the next block number and the head of a last-in
// first-out list of freed blocks, linked through the first 4 bytes of each
// free block.
//
// TQLXTableFileManager is the abstract base of the four file kinds (rows,
// indexes, BLOBs, published updates). It owns the open file and a cache of
// block buffers. Blocks come pinned inside a TQLXBlockRef, which unpins
// exactly once; a block changes only while pinned, and its setters mark it
// dirty. Dirty blocks stay in the cache until a flush writes them sorted, in
// runs of consecutive blocks, between a header with the write-in-progress
// flag set (and the change counter incremented) and one with it clear.
//
// A durable flush (to disk) orders header(WIP=1), sync, blocks, sync,
// header(WIP=0), sync, so that a header without the flag on disk always
// means its blocks are on disk too. Space for appended blocks is reserved
// before the first header goes out: running out of space leaves the file as
// it was. A run that fails to write leaves its blocks dirty for the next flush.
//
// Modes: shared (other processes may write; every cache miss asks the owner
// whether the table's files changed and drops the cache when they did),
// exclusive, and transaction. With every buffer dirty or pinned, shared and
// transaction modes grow the cache rather than write; exclusive mode flushes
// and reuses a buffer.
//
// Thread safety: a manager belongs to one table manager, whose callers
// serialise their use; every file access runs inside the file stream's access
// bracket. REQUIRES: every TQLXBlockRef is released before its manager dies.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qlxblockcache.h"
#include "qlxdigest.h"
#include "qlxfilemgr.h"
#include "qlxpagestore.h"
#include "qlxstorageenv.h"
#include "qlxstream.h"
#include "qlxtypes.h"

namespace qlx {

class TQLXKeyValues;
class TQLXBufferSlab;
class TQLXTableFileManager;
class TQLXFilePages;

// The text form of each key value joined with "," (no blanks), for messages.
std::string KeyValuesToText(const TQLXKeyValues& keyValues);

// ---------------------------------------------------------------------------
// Common header

constexpr Int32 TABLE_FILE_HEADER_SIZE = 54;

// The extension of the copy that lets an alteration be undone; the engine
// has no setting for it.
constexpr const char* TABLE_FILE_COPY_EXTENSION = ".Old";
// The name a repair keeps a damaged file under before it makes the file anew.
constexpr const char* TABLE_FILE_DAMAGED_EXTENSION = ".Damaged";
// The file bytes one backup chunk carries at most.
constexpr Int32 BACKUP_CHUNK_SIZE = 65536;

// Offsets of the common header's fields.
namespace table_header {
constexpr std::size_t STRUCTURE_ID = 0;
constexpr std::size_t SIGNATURE_DIGEST = 4;
constexpr std::size_t CHARACTER_SET = 20;
constexpr std::size_t ENCRYPTED = 24;
constexpr std::size_t PASSWORD_DIGEST = 25;
constexpr std::size_t CHANGE_COUNTER = 41;
constexpr std::size_t FREE_LIST_HEAD = 45;
constexpr std::size_t NEXT_BLOCK = 49;
constexpr std::size_t WRITE_IN_PROGRESS = 53;
}  // namespace table_header

using TQLXDigestBytes = std::array<UInt8, TQLXDigest::DIGEST_SIZE>;

struct TQLXTableFileHeader {
  UInt32 StructureID = 0;
  TQLXDigestBytes SignatureDigest{};
  Int32 CharacterSet = 0;
  bool Encrypted = false;
  TQLXDigestBytes PasswordDigest{};
  Int32 ChangeCounter = 0;
  Int32 FreeListHead = 0;  // 0: no free block
  Int32 NextBlock = 1;
  bool WriteInProgress = false;
};

// The codec of the common header: the first TABLE_FILE_HEADER_SIZE bytes.
// REQUIRES: bytes.size() >= TABLE_FILE_HEADER_SIZE.
void StoreTableFileHeader(std::span<UInt8> bytes, const TQLXTableFileHeader& header);
TQLXTableFileHeader LoadTableFileHeader(std::span<const UInt8> bytes);

TQLXDigestBytes DigestBytes(const TQLXDigest& digest);

// ---------------------------------------------------------------------------
// What a table-file manager needs of the table manager that owns it.

class TQLXTableFileOwner {
 public:
  virtual ~TQLXTableFileOwner() = default;

  virtual TQLXStorageSession& Session() = 0;
  virtual TQLXFileManager& FileManager() = 0;
  // The folder of the table's files, ending in "/" (or empty).
  virtual std::string FilePath() const = 0;
  // FilePath() followed by fileName, built in one piece.
  virtual std::string FilePathOf(const std::string& fileName) const {
    return FilePath() + fileName;
  }
  // The same into path, whose storage serves again: a table reopened under
  // the same name builds it without a new string.
  virtual void AssignFilePathOf(const std::string& fileName, std::string& path) const {
    path = FilePathOf(fileName);
  }

  // Logs a verification error found in a file, with its verdict: " - Fixed"
  // when repair made it good, else " - Not Fixed". An owner whose repair
  // can still fail holds the line until the repair ends (see
  // TQLXTableManager::LogVerificationError).
  virtual void LogVerificationError(const std::string& text, bool repair) {
    Session().LogMessage(text + (repair ? " - Fixed" : " - Not Fixed"));
  }

  // The table.
  virtual std::string TableName() const = 0;
  // The base name of the table's files: its name, or the stored name a
  // temporary table's files carry.
  virtual std::string FileBaseName() const { return TableName(); }
  virtual std::string TableTypeName() const = 0;  // "table", "temporary table"
  virtual UInt32 StructureChecksum() const = 0;
  virtual bool Encrypted() const = 0;
  virtual bool IsTemporary() const = 0;
  virtual bool IsTransient() const = 0;
  // The transient copy a rebuild makes, whose files become the table's.
  virtual bool IsWorkCopy() const { return false; }
  virtual bool IsReadOnly() const = 0;
  virtual bool IsRestoring() const = 0;
  // The table is open exclusively (kind 2), or holds its transaction lock.
  virtual bool OpenedExclusively() const = 0;
  virtual bool HoldsTransactionLock() const = 0;
  // Set around restore and maintenance: an unfinished write or a structure
  // mismatch in a header is tolerated.
  virtual bool IgnoreInterruptedWrite() const = 0;
  virtual bool IgnoreStructureMismatch() const = 0;

  // Asked on a cache miss: re-reads the headers of the table's files, drops
  // the caches of those that changed, and answers whether any did.
  virtual bool FilesChanged() = 0;
  // A file held exclusively is about to write its blocks to make room in
  // its cache, apart from the table's other files: the owner marks the
  // table's write as unfinished on disk until its files agree again.
  virtual void BeforeEvictionFlush(TQLXTableFileManager& /*file*/) {}
  // The slot of the table's store of file pages read from disk that keeps
  // kind's pages; nil when the table keeps none (in memory, encrypted, the
  // published updates log). Every change of the file this manager makes
  // drops the pages it covers.
  virtual TQLXFilePages* PageStore(TQLXTableFileKind /*kind*/) { return nullptr; }
  // While true no other session or process can write the table's files (a
  // lock the table holds keeps writers out), so a page read after a change
  // check stays the file's until it turns false.
  virtual bool WritersKeptOut() const { return false; }
};

// ---------------------------------------------------------------------------
// The manager

enum class TQLXTableFileMode : Int32 { Shared = 0, Exclusive = 1, Transaction = 2 };
enum class TQLXReadDirection : Int32 { None = 0, Forward = 1, Backward = 2 };
// What the caller of a get does with the block. Read: it only looks at the
// block (View and the header fields) and releases it before anything of the
// table changes, so that a block of a file kept in memory may be shown from
// the read window, outside the cache. A change through such a block raises.
enum class TQLXBlockAccess : UInt8 { Change = 0, Read = 1 };

// How a table file made anew first stands on disk.
enum class TQLXNewFileState {
  Whole,       // a complete empty file
  Unfinished,  // to be filled before it is whole (an index file rebuilt from the rows)
};

class TQLXTableFileManager {
 public:
  // A run write holds at most this many bytes plus one block.
  static constexpr Int32 MAX_RUN_BYTES = 1048576;
  // A flushed run goes on across at most this many bytes of blocks that are
  // not dirty between two dirty ones (not in an encrypted file), and one
  // flush holds at most MAX_GAP_STORE_BYTES of such blocks' stored bytes.
  static constexpr Int32 MAX_GAP_BYTES = 4096;
  static constexpr Int64 MAX_GAP_STORE_BYTES = 8 * 1048576;

  explicit TQLXTableFileManager(TQLXTableFileOwner& owner);
  // Drops the file and the cache without writing: owners Close first.
  virtual ~TQLXTableFileManager();
  TQLXTableFileManager(const TQLXTableFileManager&) = delete;
  TQLXTableFileManager& operator=(const TQLXTableFileManager&) = delete;

  // The kind's facts.
  virtual TQLXTableFileKind GetFileKind() const = 0;
  virtual Int64 GetDataStart() const = 0;
  virtual Int32 GetHeaderSize() const { return TABLE_FILE_HEADER_SIZE; }
  // "row", "index page", "BLOB block", "published updates log block".
  virtual std::string GetBlockKindName() const = 0;
  virtual std::unique_ptr<TQLXTableFileBuffer> CreateBuffer() = 0;
  // Whether the kind's buffers may show the blocks of a file kept in memory
  // in place: worth it for a kind whose reads go through View, so that most
  // blocks read are never copied.
  virtual bool SharesMemoryBlocks() const { return false; }
  // Whether the kind's buffers are wholly renewed by Renew, so that an
  // emptied file may keep its cache's buffers to hand out again instead of
  // making new ones.
  virtual bool RenewsBuffers() const { return false; }
  virtual Int32 GetCacheBlockCount() const = 0;
  virtual Int32 GetBlockSize() const = 0;
  // The cache's work since the file was opened: block lookups answered from
  // the cache (hits) or not (misses), and the reads and writes of the file
  // with their bytes. Counts are 64-bit.
  struct TStatistics {
    UInt64 Hits = 0;
    UInt64 Misses = 0;
    UInt64 Reads = 0;
    UInt64 BytesRead = 0;
    UInt64 Writes = 0;
    UInt64 BytesWritten = 0;
    // Reads of the header, each a change check of the file.
    UInt64 HeaderReads = 0;
    // Block copies savepoints took (the before-images of dirty blocks).
    UInt64 SavepointImages = 0;
    // Bytes copied into block buffers: by a read, and by the first change
    // of a block a buffer showed in place (which a read alone never copies).
    UInt64 BytesCopied = 0;
    // Blocks shown from the read window (counted among the hits, and their
    // bytes among those read), and the buffers the cache made or took over
    // for a block.
    UInt64 WindowShows = 0;
    UInt64 BuffersTaken = 0;
    // Of the buffers taken, those made afresh rather than renewed from the
    // ones an emptied file's cache kept.
    UInt64 BuffersMade = 0;
    // Of the window's shows, the blocks looked at in place without a
    // buffer (PeekWindow).
    UInt64 WindowPeeks = 0;
    // Block images given memory of their own, by a read or a change, after
    // their buffer was made showing zeros (every buffer but a row's).
    UInt64 ImagesMade = 0;
    // The bytes of the slabs buffers are carved from now (TakeBufferMemory):
    // a level, not a count, so a reset leaves it.
    UInt64 SlabBytes = 0;
  };
  const TStatistics& Statistics() const { return statistics_; }
  // Zeroes the cache's counters (hits, misses, reads, writes and their
  // bytes); the header reads and savepoint images count on, and the slab
  // bytes stay.
  void ResetBufferStatistics();
  // The largest size of the file (the rows file stops at the row locks).
  virtual Int64 GetFileSizeLimit();

  std::string GetFileExtension();
  // 407 when the next appended block would pass the size limit.
  virtual void CheckNotFull();
  // Reads and parses the header; with check, CheckHeader. An unfinished write
  // raises 100 unless the table tolerates it.
  virtual void ReadHeader(bool check);
  virtual void Flush(bool flushToDisk);
  virtual void DiscardChanges();
  virtual void InitializeHeader();
  // The common fields, then the kind's after byte 54.
  virtual void ParseHeader(std::span<const UInt8> bytes);
  virtual void CheckHeader();
  virtual void BuildHeader(std::span<UInt8> bytes, bool increment);
  // The header as a savepoint keeps it: BuildHeader's bytes, or (for a
  // kind that keeps its fields itself, cheaper than building the bytes
  // where a row operation's savepoint takes one per file) the common fields
  // and the kind's counters in the order the kind keeps and restores them.
  struct TQLXHeaderImage {
    std::vector<UInt8> bytes;
    TQLXTableFileHeader common;
    std::vector<Int64> words;
  };
  // What BuildHeader would store (without incrementing); RestoreHeaderImage
  // puts back what ParseHeader would read from those bytes. A kind keeps its
  // time of the last change as it stands: the image is the state before the
  // operation, and the write of the header stamps the new time.
  virtual void KeepHeaderImage(TQLXHeaderImage& image);
  virtual void RestoreHeaderImage(const TQLXHeaderImage& image);
  // For a kind's own KeepHeaderImage and RestoreHeaderImage: the common
  // fields, and the image's words sized to count for the kind to fill
  // (where they start). A savepoint reuses its image, so the words keep
  // their size from one row operation to the next.
  Int64* KeepCommonHeaderFields(TQLXHeaderImage& image, std::size_t count) {
    // The owner's fields are not taken here: every build of the header
    // takes them afresh, and nothing else reads them from memory, so a
    // restored header stores the same bytes either way (and each row's
    // savepoint is spared the owner's calls).
    image.common = header_;
    if (image.words.size() != count) image.words.resize(count);
    return image.words.data();
  }
  void RestoreCommonHeaderFields(const TQLXHeaderImage& image);
  virtual void AssignCounters(const TQLXTableFileManager& /*other*/) {}
  virtual void IncrementChangeCounter(Int32 changes = 1);
  virtual void IncrementNextBlock();
  virtual void FlushBlocks();
  // 601 "The %s %s is corrupt (%s)".
  [[noreturn]] virtual void RaiseCorrupt(const std::string& reason) const;
  // 100 "There is an error in the metadata for the %s %s (%s)".
  [[noreturn]] void RaiseMetadataError(const std::string& reason) const;

  // Life cycle and modes.
  // A file made here is logged as missing and made anew unless the table is
  // scratch, restoring or in memory, or warnIfMade is false (a new table's
  // files, which were never missing). Made Unfinished, its first header
  // already carries the write-in-progress flag (see MarkUnfinished): a file
  // made empty to be filled is never on disk looking whole before it is.
  void OpenOrCreate(bool warnIfMade = true, TQLXNewFileState state = TQLXNewFileState::Whole);
  // A cache kept by CloseKeepingCache survives only when the open finds the
  // same file (its identity) with the change counter and allocation state
  // it had: the check every reader makes for another process's changes.
  // Otherwise it is dropped, as if the file had been closed plainly.
  void Open();
  void Close();
  // Close, keeping the cached blocks and the header for the next Open when
  // the file is idle (nothing dirty, pinned or orphaned, no savepoint), in
  // shared mode, and its identity is known (on disk); only the newest
  // KEPT_BLOCKS blocks stay. Answers whether it kept them.
  bool CloseKeepingCache();
  bool CacheKept() const { return cacheKept_; }
  // The last Open took back the file a CloseKeepingCache kept, untouched
  // since: its name still leads to it (the same device and inode), and
  // nothing changed its contents or names (the same change time).
  bool ReopenedUntouched() const { return reopenedUntouched_; }
  bool HasChanged();
  void Synchronize();
  void SynchronizeIfShared();
  void StartTransaction();
  void CommitTransaction(bool flushToDisk, bool trim);
  void RollbackTransaction();
  // Drops every block: the next flush leaves only the header area. Kinds
  // with counters of their own decide which of them start again.
  virtual void Empty();
  // Frees clean unpinned buffers from the LRU tail down to the capacity.
  void TrimCache();
  // The flush inside a statement trims to the peak dirty count but keeps the
  // buffers it drops, within what the cache held, for the blocks the
  // statement's next rows take; any other trim gives back the kept ones
  // beyond the capacity.
  void TrimCacheForNextRows();
  // Drops the oldest clean, unpinned blocks until at most target remain.
  void TrimCacheTo(Int32 target);
  // Drops the dirty buffers, or all. A pinned buffer is orphaned: out of the
  // cache at once, freed at its last unpin.
  void DropCache(bool dirtyOnly);

  // ----- Per-operation savepoints --------------------------------------------
  // Inside a transaction the cache holds the transaction's earlier writes
  // too, so a failed row operation cannot simply drop the dirty blocks.
  // From BeginOperationSavepoint on, the first pin of each block records its
  // before-image (a copy when the block is dirty; when it is clean the file
  // holds it); the header fields are copied at the start. A block appended
  // since has no before-image and needs no record: the blocks from the
  // savepoint's end of the file on are all appended since, and an undo
  // drops them. RollbackOperationSavepoint puts every recorded block
  // and the header fields back; ReleaseOperationSavepoint keeps the changes
  // and hands the records on to an enclosing savepoint. Savepoints nest.
  // Meant for transaction mode, where nothing is written before the commit:
  // a flush or a cache drop meanwhile makes the rollback impossible, and it
  // then raises 601 without changing anything.
  // A savepoint of one row operation (Row) may keep an entry insert into a
  // dirty block as a record that takes the entry back (LogEntryInsert), far
  // cheaper than the block's copy; a statement's savepoint, which sees the
  // same blocks again and again, keeps one copy per block instead.
  enum class TQLXSavepointKind : UInt8 { Row, Statement };
  void BeginOperationSavepoint(TQLXSavepointKind kind = TQLXSavepointKind::Row) {
    if (lastSavepointId_ == INT32_MAX) RestartSavepointIds();
    if (savepointDepth_ == savepoints_.size()) AddSavepointRecord();
    TQLXSavepoint& savepoint = savepoints_[savepointDepth_];
    KeepHeaderImage(*savepoint.header);
    savepoint.id = ++lastSavepointId_;
    savepoint.headerDirty = headerDirty_;
    savepoint.truncatePending = truncatePending_;
    savepoint.nextBlock = header_.NextBlock;
    savepoint.deferredFrees = deferredFrees_.size();
    savepoint.kind = kind;
    ++savepointDepth_;
  }
  // Without a savepoint (the file was opened during the operation) every
  // unwritten change of the file is the operation's: DiscardChanges.
  void RollbackOperationSavepoint();
  // A row operation's savepoint that is the only one and holds no block
  // copy ends on the spot: its records hold nothing to give back.
  void ReleaseOperationSavepoint() {
    if (savepointDepth_ == 1 && savepoints_[0].images.empty()) {
      savepointDepth_ = 0;
      savepoints_[0].blocks.clear();
      savepoints_[0].invalid = false;
      return;
    }
    ReleaseSavepointInto();
  }
  Int32 SavepointDepth() const { return static_cast<Int32>(savepointDepth_); }
  // After an undo failed: drops every cached block and every savepoint and
  // rereads the header; a header that cannot be read leaves the fields in
  // memory, no longer marked for writing. Never throws.
  void AbandonChanges() noexcept;

  // Where an insert put an entry into a block of entries (an index page),
  // which an undo takes out again.
  struct TQLXEntryInsert {
    Int32 keyIndex = 0;
    Int32 duplicateIndex = 0;
    Int32 pointer = 0;
  };
  // While off, a pin records no before-image: the caller records its change
  // itself, with LogEntryInsert or CoverChange, before it changes the block.
  void SetPinsRecorded(bool on) { pinsRecorded_ = on; }
  // Before a change of a block pinned while pins were not recorded: the
  // record a pin would have made.
  void CoverChange(TQLXTableFileBuffer* buffer) { NotePin(buffer); }
  // Before the insert of entry into a block pinned while pins were not
  // recorded: under a row savepoint, for a dirty block not yet recorded,
  // a record that takes the entry out again; otherwise CoverChange. True
  // when it made that record: the caller then confirms it with
  // EntryInsertDone once the insert is made, or drops it with
  // EntryInsertFailed when the insert failed before it changed the block.
  bool LogEntryInsert(TQLXTableFileBuffer* buffer, const TQLXEntryInsert& entry);
  void EntryInsertDone();
  void EntryInsertFailed();
  // Entries a row savepoint kept as records instead of block copies, since
  // construction.
  UInt64 LoggedEntryInserts() const { return loggedEntryInserts_; }

  // Blocks. An empty reference with changed set: the table's files changed
  // and the cache was dropped; the caller restarts its operation.
  // Test seam: when set, asked on every cache miss before the owner's change
  // check; an answer of true reports a change as another process's write
  // would (the reads that asked restart). Process-wide; tests set it for a
  // scope and clear it again.
  using ChangeCheckHook = std::function<bool(TQLXTableFileManager& file)>;
  static void SetChangeCheckHook(ChangeCheckHook hook);
  // reachKept: the caller (a key walk going on past its leaf) will likely
  // ask next for the blocks after a forward run; on disk a miss's window
  // then also shows those whose pages are kept already (see GetCachedBlock).
  TQLXBlockRef GetCachedBlock(Int32 number, bool readAhead, bool& changed, Int32 readAheadCount,
                              TQLXReadDirection direction,
                              TQLXBlockAccess access = TQLXBlockAccess::Change,
                              bool reachKept = false);
  // The most blocks a gathered read (GetCachedBlockGathered) takes as the
  // one run its read window shows, under the miss's one change check: the
  // cache's room, and on disk at least a fill group of the stored pages
  // (the window shows its blocks without taking them into the cache).
  Int32 LongestWindowRun() const;
  // Block number when a get to read it would read nothing, found as that
  // get finds it and counted as its hit: the cache's buffer (touched, its
  // header parsed, noted as a pin is), else the read window's view. Not
  // pinned nor checked for changes (a hit never is): the buffer holds the
  // block until the file's next get. nil, with nothing counted, when the
  // get would have to read.
  TQLXTableFileBuffer* ShowAtHand(Int32 number);
  // The cache's buffer of block number for a change, pinned as a get that
  // hits hands it out (touched, counted as a hit, header parsed; noted as a
  // pin is when recorded), with no other step: for a writer that kept the
  // number of a block it changed before and expects the block cached still.
  // Empty, nothing counted, where the cache lacks the block (never read,
  // evicted or dropped): the caller gets it the ordinary way.
  TQLXBlockRef PinCachedBlock(Int32 number, bool recorded);
  // ShowAtHand for a reader that takes the block into a buffer of its own
  // (a navigator's current row, of this file's kind, outside the cache): a
  // block in the read window is shown by into itself, as into's Assign of
  // the window's buffer would show it, and into is returned, counted as
  // ShowAtHand counts. Otherwise ShowAtHand's answer, into untouched.
  TQLXTableFileBuffer* ShowAtHand(Int32 number, TQLXTableFileBuffer& into);
  // The same for a reader that copies the block at once and keeps nothing
  // of it, between two operations (a join's probe read in passing): while
  // no block of the cache is dirty, the cache's blocks hold the file's
  // bytes, and a block the standing window shows is shown from it without
  // a look in the cache first.
  TQLXTableFileBuffer* ShowAtHandToCopy(Int32 number, TQLXTableFileBuffer& into);
  // GetCachedBlock without read-ahead, except that a miss also brings in
  // the blocks of gathered (ascending numbers, the blocks a walk is about to
  // visit) that are not cached, under the same change check: nearby ones
  // are read together in runs, and only the gathered blocks of a run are
  // taken into the cache. Numbers outside the file are passed over.
  TQLXBlockRef GetCachedBlockGathered(Int32 number, std::span<const Int32> gathered,
                                      bool& changed,
                                      TQLXBlockAccess access = TQLXBlockAccess::Change);
  // GetCachedBlock without read-ahead, for a walk likely to ask next for
  // the blocks after number. On disk a miss's read, after its change check,
  // brings the stored pages of blocks number..number + count - 1 that the
  // store lacks in one read (within the store's budget), and number is then
  // taken from its page; the blocks after number are not cached. A later
  // get of one of them is a miss as before, with its own change check,
  // and finds its page stored unless that check (or any other) saw a
  // change, which drops every stored page: the read-ahead saves reads,
  // never a check.
  TQLXBlockRef GetCachedBlockAhead(Int32 number, Int32 count, bool& changed);
  // Block number taken into the cache from its stored page, for a caller
  // whose miss has just made its change check (or holds the lock that
  // spares it): the block is then as of that check, as every block the
  // miss brought in is, and a later get of it is a hit. Never reads the
  // file and never checks; nil, nothing taken, where the block is cached
  // or in the read window already, or its page is not stored. Not pinned:
  // the buffer is the cache's until the file's next get.
  TQLXTableFileBuffer* TakeStoredBlock(Int32 number);
  // The free-list head, else a new block at the end; reset and pinned.
  TQLXBlockRef AllocateBlock(bool& changed);
  // Moves on at every event after which a block seen before may no longer be
  // what it was: a block allocated or freed, the header read, set up or
  // restored, the cache dropped, a failed operation's changes undone, the
  // file opened, closed, verified or restored. A block number kept from an
  // equal count still names the block as it was left, cached or not. (An
  // open that finds the file as its cache was kept takes back the count of
  // that close: see Open.)
  UInt64 ShapeCount() const { return shapeCount_; }
  // Moves on at every index entry written or removed in place, which
  // ShapeCount does not count: under equal counts of both, no block's
  // entries are other than they were.
  UInt64 EntryWriteCount() const { return entryWriteCount_; }
  void CountEntryWrite() { ++entryWriteCount_; }
  void FreeBlock(TQLXTableFileBuffer& buffer);
  void ReleaseBlockBuffer(TQLXTableFileBuffer* buffer);
  // A chain of blocks that a change gave up (its first block and the owner
  // stamp that block carries): the file may hand its blocks out again only
  // once the rows that no longer refer to it are written, so that a crash
  // before that finds the chain as it was. A savepoint's undo, and every
  // discard of the cache's changes, forget the chains given up since.
  struct TQLXDeferredFree {
    Int32 first = 0;
    Int32 stamp = 0;
  };
  void DeferFree(Int32 first, Int32 stamp) { deferredFrees_.push_back({first, stamp}); }
  bool HasDeferredFrees() const { return !deferredFrees_.empty(); }
  // The chains given up so far; none are left afterwards.
  std::vector<TQLXDeferredFree> TakeDeferredFrees() { return std::exchange(deferredFrees_, {}); }

  // ----- The file as a whole: names, copies, verification and backup ------
  // (qlxtablefile_maint.cpp)

  // False for temporary tables; otherwise whether the file exists.
  bool FileExists();
  // Whether Open would fail for want of the file, told without raising: a
  // closed file that its manager, kept in memory, does not hold.
  bool MissingInMemory();
  // Small files kept beside the file (its full name + a suffix) that follow
  // it when it is renamed or deleted. None in the base.
  virtual std::vector<std::string> CompanionFileSuffixes() const { return {}; }
  // Renames the file, when it exists, to the new table's name.
  void Rename(const std::string& newTableName);
  // The copy that lets an alteration be undone: the full name + ".Old".
  std::string OldCopyName() const;
  // By rename: the closed file becomes the copy (an old copy is deleted
  // first). Otherwise the open file is copied into a new copy; a copy that
  // fails half-way is deleted.
  void SaveOldCopy(bool byRename);
  // By rename: the copy becomes the closed file. Otherwise the copy's bytes
  // replace the open file's: they are written to a scratch file first, which
  // then takes the file's name, so that a failure leaves the file as it was.
  // The file ends open, its header read again and its cache empty.
  void RestoreOldCopy(bool byRename);
  void DeleteOldCopy();
  void Delete();
  // The closed file and its companions, each when present, become their
  // ".Old" copies (an older copy is deleted first): files that a table of
  // the same name left behind make way for a new table's. Nothing for
  // temporary tables.
  void MoveAside();
  // The closed file and its companions keep their bytes under the first
  // name of "<file>.Damaged", "<file>.Damaged1", ... that neither the file's
  // nor a companion's (the kept name + its suffix) takes yet, which no other
  // operation of the engine deletes or overwrites; the file's name is free
  // afterwards. Returns the name the file took.
  std::string KeepAsideAsDamaged();
  // The file, its companions and the ".Old" copies of all of them, each
  // when present; a file that cannot be deleted is left.
  void DeleteWithOldCopies();
  // VerifyHeader, then VerifyBlocks; false when the progress answer stopped
  // the check. Every finding is reported, and corrected when repairing.
  bool Verify(bool repair, bool& errorsFound);
  virtual bool VerifyHeader(bool repair, bool& errorsFound);
  // Whether the last VerifyHeader found the blocks as the header counts them
  // wrong: a size that is no whole number of blocks, unwritten blocks at the
  // end, a block count other than the file's, a free list that starts
  // outside the blocks.
  bool BlockCountFound() const { return blockCountFound_; }
  // The checks of the kind's blocks; nothing in the base.
  virtual bool VerifyBlocks(bool /*repair*/, bool& /*errorsFound*/) { return true; }
  // A block as it lies in the file (enciphered when the table is) that no
  // write ever filled: space the file system gave the file before the data
  // reached it. Such blocks at the end are cut by a repair, never counted.
  virtual bool IsUnwrittenBlock(std::span<const UInt8> /*raw*/) const { return false; }
  // Sends "Verification error for the <table type> <table> file <file>
  // (<message>) - Fixed|Not Fixed" to the session's log; with an object of
  // the table (objectTypeName not empty), the form that names it first.
  void ReportVerifyError(const std::string& message, bool repair,
                         const std::string& objectTypeName = std::string(),
                         const std::string& objectName = std::string());
  // The whole file as a chunk stream into target: chunks of at most 65,536
  // file bytes, each a signed 32-bit length then the bytes (a zlib stream of
  // them at levels 1 to 9), and a 0 length at the end. bytesDone grows by the
  // bytes read and drives the progress reports; false when the answer was
  // stop (the end marker is written all the same).
  bool BackupToStream(TQLXStream& target, Int64& bytesDone, bool skipData, Int32 level,
                      Int64 total);
  // Replaces the open file's bytes by those of a chunk stream. The stream is
  // decoded into a scratch file that takes the file's place only once its end
  // marker was read: a truncated or damaged stream (1301), or a stop through
  // the progress answer, leaves the file as it was.
  bool RestoreFromStream(TQLXStream& source, Int64& bytesDone, Int32 level, Int64 total);

  // Counters.
  // 0 for a next block number below 1, which only a header opened as found
  // for repair can hold.
  Int32 GetBlockCount() const { return header_.NextBlock > 1 ? header_.NextBlock - 1 : 0; }
  Int32 GetReadAheadCount() const { return capacity_ / 4; }
  Int32 GetNextFreeBlock() const {
    return header_.FreeListHead != 0 ? header_.FreeListHead : header_.NextBlock;
  }
  void SetFreeListHead(Int32 value);

  // State.
  bool IsOpen() const { return stream_ != nullptr; }
  const std::string& FileName() const { return fileName_; }
  std::string FullFileName() const { return owner_.FilePathOf(fileName_); }
  const TQLXTableFileHeader& Header() const { return header_; }
  // Why the last open or header read refused the header's own bytes: a file
  // shorter than its header, a header that fails its checks, an allocation
  // state no flush writes. Empty when it took them, and when it failed for
  // anything else (the file could not be opened or read, a write left
  // unfinished): only such a header tells that the file itself is damaged.
  const std::string& HeaderDamage() const { return headerDamage_; }
  bool HeaderDirty() const { return headerDirty_; }
  TQLXTableFileMode Mode() const { return mode_; }
  void SetMode(TQLXTableFileMode value) { mode_ = value; }
  Int32 BufferCount() const { return buffers_.Count(); }
  // Memory for a buffer of size bytes (see TQLXTableFileBuffer's operator
  // new): from the current slab while the cache is past its capacity, else
  // an allocation of its own.
  void* TakeBufferMemory(std::size_t size);
  Int32 Capacity() const { return capacity_; }
  // For a pass that comes back to the same blocks again and again (an index
  // built key by key): the cache holds at least bytes' worth of blocks, so
  // that a block is written once at the end rather than at every eviction.
  // RestoreCapacity gives the usual capacity back, freeing the clean blocks
  // beyond it (dirty ones wait for the next flush).
  void WidenCache(Int64 bytes);
  void RestoreCapacity();
  Int32 DirtyCount() const { return dirty_.Count(); }
  Int32 PeakDirtyCount() const { return peakDirtyCount_; }
  Int32 OrphanCount() const { return static_cast<Int32>(orphans_.size()); }
  bool IsCached(Int32 number) const { return buffers_.Find(number) != nullptr; }
  // A get to read block number reads nothing: the cache holds the block, or
  // the read window shows it.
  // The window is asked first: a walk asks for every row it shows, and a
  // block the window shows then costs no look-up in the map.
  bool IsAtHand(Int32 number) const { return InWindow(number) || IsCached(number); }
  // Block number's bytes as the read window shows them, for a look that
  // ends before anything else gets a block of the file: no buffer, no pin.
  // Empty when the cache holds the block (its copy is the one that counts)
  // or the window does not show it whole; the caller then gets the block
  // as usual, which opens a window where there is none.
  std::span<const UInt8> PeekWindow(Int32 number);
  // Whether a read window can show this file's blocks at all (a file kept
  // in memory, not encrypted): elsewhere a look in place never finds one.
  bool OpensWindows() const { return SharesMemoryBlocks() && CopiesInPlace(); }
  // Whether a look in place may find a block in the read window: as
  // OpensWindows, and on disk where runs are read into the window's slabs
  // (a file not encrypted). A walk on disk still gathers.
  bool ShowsInPlace() const { return SharesMemoryBlocks() && !owner_.Encrypted(); }
  // Steps over buffers since construction (list walks, map chain links and
  // growth moves): tests check that the work per block does not grow.
  Int64 BufferSteps() const { return steps_ + buffers_.Steps(); }
  // Look-ups of blocks in the cache's map since construction.
  Int64 BufferFinds() const { return buffers_.Finds(); }
  TQLXTableFileOwner& Owner() const { return owner_; }
  TQLXStorageSession& Session() const { return owner_.Session(); }
  // The buffers' character set: the engine's.
  Int32 CharacterSet() const { return characterSet_; }
  // For a kind's own header fields, and for the table manager after an
  // index change: the next flush writes the header.
  void MarkHeaderDirty() { headerDirty_ = true; }

  // A write of several of a table's files. The table manager opens the
  // bracket on its rows file: the rows header goes to the file with the
  // write-in-progress flag set (synced when durable) before any other file
  // of the table is written, and it is cleared only after every other file
  // was flushed and synced. A crash anywhere in between leaves a table that
  // refuses to open until a repair, never files that silently disagree.
  bool NeedsFlush() const { return headerDirty_ || dirty_.Count() > 0; }
  // The header carries the write-in-progress flag (not for scratch tables).
  bool UsesHeaderBracket() const { return !owner_.IsTemporary() && !owner_.IsTransient(); }
  bool WriteBracketOpen() const { return bracketOpen_; }
  // Room on the disk for every block below the next block number, the
  // file's size unchanged: a full disk fails here, before any file changed.
  void ReserveSpace();
  // Reads now what the next flush would read (the stored bytes of the
  // blocks between dirty ones), so that a table's flush fails on a read
  // before any of its files changed; the next Flush or CloseWriteBracket
  // uses them while the dirty blocks are still the same.
  void PrepareFlush();
  void DropPreparedFlush() noexcept { preparedFlush_.reset(); }
  void OpenWriteBracket(bool flushToDisk);
  // Writes this file's blocks, syncs the inner files and this one, then
  // clears the flag. REQUIRES: WriteBracketOpen().
  void CloseWriteBracket(bool flushToDisk, const std::vector<TQLXTableFileManager*>& inner);
  // Writes the header with its write-in-progress flag set and leaves it to
  // be written again, so that the next flush clears the flag: a file made
  // empty to be filled (an index file rebuilt from the rows) that is cut
  // short is not taken as whole by the next open, which asks for a repair.
  void MarkUnfinished();
  // A write inside the bracket failed: the files may disagree on disk, so
  // the flag stays set (every later flush keeps it) until the file closes;
  // the next open asks for a repair.
  void BreakWriteBracket() { bracketBroken_ = true; }
  // A change of the files in place made of many flushes (a repair): the
  // flag goes to the disk, synced, before the first change, and no flush
  // clears it until ReleaseWriteBracket, so that a crash anywhere in
  // between leaves the table asking for a repair. The flag as it was
  // found stays what VerifyHeader reports.
  void HoldWriteBracket();
  // Syncs the inner files and this one, then clears the flag: every write
  // of the change must have been flushed. REQUIRES: a hold.
  void ReleaseWriteBracket(const std::vector<TQLXTableFileManager*>& inner);
  // Flushes of a file inside another's bracket make no syncs and set no
  // flag of their own: the bracket's flag covers them, and the bracket
  // syncs the file before it clears that flag.
  void SetSyncDeferred(bool value) { syncDeferred_ = value; }
  void SyncFile();

 protected:
  // After Close dropped the file: the kinds forget what the file held.
  virtual void OnClosed() {}
  // A cache drop, of the dirty blocks or all: the kinds forget what they
  // knew of blocks not yet written.
  virtual void OnCacheDropped() {}
  // An Open found another file than the one whose cache CloseKeepingCache
  // kept: the kinds forget what they read of the old one beyond its blocks.
  virtual void OnFileReplaced() {}
  // The open file (REQUIRES: IsOpen()), for the kinds' own accesses such as
  // row locks.
  TQLXFileStream& FileStream() const { return *stream_; }
  // How many of the file's last blocks (of blocks) IsUnwrittenBlock holds.
  Int64 CountUnwrittenTail(Int64 blocks);
  // AllocateBlock with no free block: a block appended at the file's end,
  // reset, dirty and pinned. Nobody else can hold it, there are no stored
  // bytes to read, and a savepoint covers it by its end of the file (see
  // TQLXSavepoint::nextBlock).
  TQLXBlockRef AppendBlock();
  // Sets the next block number (verification repairs it).
  void SetNextBlock(Int32 value) {
    if (header_.NextBlock == value) return;
    header_.NextBlock = value;
    headerDirty_ = true;
  }
  void SetWriteInProgress(bool value) { header_.WriteInProgress = value; }

 private:
  friend class TQLXTableFileBuffer;

  // Puts the kind's extension on the name of a closed file.
  void NameFromTable();
  // The file's full name, then its companions'.
  std::vector<std::string> NamesWithCompanions();
  // Gives the file the bytes of the closed scratch file replacement, which
  // is consumed; the file ends open with its header read again.
  void ReplaceWith(const std::string& replacement);
  // 1300 "Error backing up the %s %s (%s)", 1301 "Error restoring ...".
  [[noreturn]] void RaiseBackupError(const std::string& reason) const;
  [[noreturn]] void RaiseRestoreError(const std::string& reason) const;

  void ModeFromTable();
  void WriteHeaderToFile(bool writeInProgress, bool increment);
  // The end of the last block below the next block number.
  Int64 RequiredSize() const;
  Int64 KnownSize();
  // After the blocks were written: true when the file covers every block the
  // header counts. A block still pinned in exclusive mode is written by a
  // later flush, and until then the header keeps its write-in-progress flag;
  // an appended block that was never changed is covered by growing the file.
  bool CoverBlocks();
  void TruncateIfPending();
  // A flush's dirty blocks in block order, cut into runs of one write each.
  // A run may span blocks that are not dirty: their stored bytes, read
  // before anything of the flush is written, go back unchanged.
  struct TFlushPlan {
    struct TRun {
      std::size_t first = 0;  // into blocks
      std::size_t end = 0;
      Int64 gapsAt = 0;  // the run's first gap block in gaps
    };
    std::vector<TQLXTableFileBuffer*> blocks;
    std::vector<TRun> runs;
    std::vector<UInt8> gaps;  // the gap blocks' stored bytes, in block order
  };
  // Plans the flush of the dirty blocks; a gap that the file does not
  // wholly hold ends a run.
  void PlanRuns(TFlushPlan& plan);
  // How many blocks a run may bridge between two dirty ones: none in an
  // encrypted file or one kept in memory (see PlanRuns).
  Int32 MaxGapBlocks() const;
  // The gaps' stored bytes: a read that fails or comes back short raises
  // before any byte is written.
  void ReadGaps(TFlushPlan& plan);
  // Plans the flush, its gaps taken from the prepared flush where that
  // planned the same runs, else read.
  void PlanFlush(TFlushPlan& plan);
  void WriteFlush(const TFlushPlan& plan);
  TQLXTableFileBuffer* ReadBlocks(Int32 number, Int32 count, TQLXReadDirection direction);
  // The blocks first..last into the run buffer, deciphered.
  void ReadRun(Int32 first, Int32 last);
  // The count bytes from offset into memory, in one read: a short read
  // raises, and zeros fill what a file cut by another process lacks.
  void ReadRunBytes(UInt8* memory, Int64 offset, Int64 count);
  // Block number of the run read from first into its buffer (unless the
  // cached image is newer).
  TQLXTableFileBuffer* TakeFromRun(Int32 first, Int32 number);
  struct TRunMark;
  // The uncached blocks of numbers (ascending) into the cache.
  void ReadGathered(std::span<const Int32> numbers);
  // The gap of unwanted blocks a gathered read reads across, and the most
  // blocks one of its runs spans.
  Int32 GatherGapBlocks() const;
  Int32 LongestGatheredRun() const;
  // Counts a cache miss and makes its change check: true, and changed set,
  // when the table's files changed (the miss then reads nothing).
  bool MissChanged(bool& changed);
  // The owner's slot of this file's stored pages, or nil.
  // The slot stays the owner's for the file's life: asked once.
  TQLXFilePages* StoredPages() {
    if (!storedPagesKnown_) {
      storedPages_ = owner_.PageStore(GetFileKind());
      storedPagesKnown_ = true;
    }
    return storedPages_;
  }
  // The slot reads may go through, laid out for this file: nil in memory
  // and for an encrypted file.
  TQLXFilePages* ReadingPages();
  // The block of copy from its stored page, filled from the file first when
  // missing: false, nothing copied, when the store declines or the page
  // lacks the block (the caller reads); a read the system refused leaves
  // copy.actual negative, as the caller's own read would.
  bool CopyFromPages(TQLXFilePages& pages, TQLXFileCopy& copy);
  // The buffer found or read for number, pinned.
  TQLXBlockRef PinRetrieved(TQLXTableFileBuffer* buffer, Int32 number);
  // The read window: the pages of a file kept in memory that hold blocks
  // first..last, as the file was at the views' write count, taken at the
  // shape count shape. A get to read a block inside it that the cache does
  // not hold shows the block from its page through windowBuffer_, which no
  // cache list or map ever holds: no buffer taken, no copy planned, no
  // change check. Any write of the file (by anyone) moves its write count,
  // and every event that moves the shape count (the cache dropped, a
  // rollback, a savepoint undone, the header read anew, an empty, a close)
  // ends the window; the cache's own blocks, dirty or pinned, are looked up
  // first.
  //
  // On disk a run read shows its blocks the same way, from the run slab it
  // was read into (see ReadRunIntoWindow): the slab holds the file's bytes
  // as the miss's change check found them, as the cache's buffers of the
  // run would have, and the window covers the run's blocks only. Its write
  // count is the generation of the file's stored-page slot, which our own
  // writes and every drop of the cache move; a change by anyone else is
  // found by the next check, whose drop of the cache ends the window.
  struct TReadWindow {
    Int32 first = 1;
    Int32 last = 0;  // first > last: no window
    Int32 blockSize = 0;
    Int64 base = 0;  // block 1's offset from the first page's start
    UInt64 shape = 0;
    bool slab = false;  // the one page is a run slab (a file on disk)
    // A gathered run's window shows the gathered blocks only, as the cache
    // would have held them: bit n - first of each. Empty: every block.
    std::vector<UInt64> only;
    TQLXPageViews views;
  };
  bool InWindow(Int32 number) const {
    return number >= window_.first && number <= window_.last && window_.shape == shapeCount_ &&
           window_.views.writeCount->load(std::memory_order_acquire) == window_.views.writes &&
           (window_.only.empty() || ((window_.only[static_cast<std::size_t>(
                                          (number - window_.first) / 64)] >>
                                      ((number - window_.first) % 64)) &
                                     1) != 0);
  }
  // After a miss's change check: the window on the pages of blocks from..to
  // (at most a run's bytes of them around number). False when the file
  // shows no pages or number lies beyond its bytes.
  bool OpenWindow(Int32 number, Int32 from, Int32 to);
  // The window still shows the file as it is: nothing ended it, and no
  // write moved the count of its pages since they were viewed (for a file
  // kept in memory, since its change check: the file is as that check
  // found it). A gathered run's window never counts.
  bool WindowStands() const {
    return window_.first <= window_.last && window_.shape == shapeCount_ && window_.only.empty() &&
           window_.views.writeCount->load(std::memory_order_acquire) == window_.views.writes;
  }
  // The blocks a window that takes number in shows: every block of the
  // file where they span at most widest blocks (true), else number alone.
  // A file that small is read all over by a join's probes, and one view of
  // its pages serves them all; a larger one is not worth viewing wider for
  // a row read alone.
  bool WidenedSpan(Int32 number, Int32 widest, Int32& from, Int32& to) const;
  // A block read alone from a file kept in memory, outside the standing
  // window: the window moved onto number's page, or onto the whole file
  // where it spans a run's bytes at most, with no change check. The pages'
  // unmoved write count proves the file, its header included, as the
  // window's own check found it, so number's bytes are as current as the
  // window's. The probes of a small table then check once, and view its
  // pages once, until a write; a table read once between two writes views
  // one page, as before. False where no window stands or a test hook asks
  // every miss.
  bool WidenWindow(Int32 number);
  // A window widened over a file of at most this many bytes has them all
  // brought near the processor (WarmWindow, which passes over a larger
  // one): the probes that widened it go on reading its rows in no order. Once more only after as
  // many hits as WARM_AFTER_HITS: a write between each two reads ends the window each time, and one
  // row read per window does not repay the whole file's.
  static constexpr Int64 WARM_WINDOW_BYTES = 262144;
  static constexpr UInt64 WARM_AFTER_HITS = 64;
  void WarmWindow(Int64 offset, Int64 count);
  // On disk, after a block's miss and its change check: the window on the
  // kept pages of the whole file where it spans a fill's bytes at most,
  // which that check proves current as any kept page. False where no
  // window stands, the file is larger, or one of its pages is not kept:
  // the caller opens number's window alone.
  bool WidenKeptWindow(Int32 number);
  // On disk, after a miss's change check: blocks from..to read in one read
  // into a free run slab, and the window on them. False, nothing read, for
  // a file the window cannot show (encrypted, or of a kind whose blocks are
  // never shown in place) or while every slab is still shown by a reader.
  bool ReadRunIntoWindow(Int32 number, Int32 from, Int32 to);
  // On disk, after a miss's change check: the window on the stored pages
  // that hold blocks from..to (number among them), the pages read first
  // where the store lacks them. False where the window cannot show them (no
  // store, the store declines, the file's end): the caller reads them as
  // before. With reach past to, the window also shows the blocks up to
  // reach whose pages are kept already, up to the first page not kept:
  // nothing more is read for them.
  bool OpenStoredWindow(Int32 number, Int32 from, Int32 to,
                        TQLXFillPattern pattern = TQLXFillPattern::Visit, Int32 reach = 0);
  // Sets the window's blocks (of blockSize from dataStart) from its views:
  // every block whole within them, below the next block number. True when
  // number is among them.
  bool SpanWindow(Int32 number, Int32 blockSize, Int64 dataStart);
  // On disk, after a gathering miss's change check: the run of gathered
  // (ascending) around number, as ReadGathered would read it, into a slab
  // that shows those blocks only; the gathered blocks of other runs into
  // the cache. False where the window cannot show the run: the caller
  // reads the gathered blocks the cache lacks as before.
  bool ReadGatheredIntoWindow(Int32 number, std::span<const Int32> gathered);
  // Lets the window's pages go (writers then need not copy them).
  void CloseWindow() noexcept;
  // The page of block number in the window, and the block's offset in it;
  // nil for a block across two pages (copied into the cache instead).
  const std::shared_ptr<const UInt8[]>* WindowPage(Int32 number, Int64& within) const;
  // Block number from the window, pinned; nil for a block across two pages
  // or while the window's buffer is pinned.
  TQLXTableFileBuffer* ShowFromWindow(Int32 number);
  // ShowAtHand's look before the window: the cache's buffer, or nil.
  TQLXTableFileBuffer* ShowCached(Int32 number);
  // ShowAtHand's answer for a block in the window.
  TQLXTableFileBuffer* ShowWindowed(Int32 number);
  // into shows block number from the window, header parsed: false, into
  // untouched, for a block across two pages or of another size than into's.
  bool ShowFromWindowInto(Int32 number, TQLXTableFileBuffer& into);
  // A get to change block number, in the window: a buffer of the cache
  // showing the block's page, with no change check (the window proves the
  // file unwritten since the last) and no copy planned; nil for a block
  // across two pages.
  TQLXTableFileBuffer* TakeFromWindow(Int32 number);
  // The widest gap of unwanted bytes a gathered read reads across.
  static constexpr Int32 GATHER_GAP_BYTES_IN_MEMORY = 2048;
  static constexpr Int32 GATHER_GAP_BYTES_ON_DISK = 32768;
  TQLXTableFileBuffer* ReadOneBlock(Int32 number);
  // Blocks of a plain file kept in memory are copied straight into their
  // buffers, with no run buffer between.
  bool CopiesInPlace() const;
  // What ReadRun checks of a run read in place: raises as a short read of
  // first..last would, before any block is taken; counts one read and
  // starts a list of planned copies.
  void CheckRunInPlace(Int32 first, Int32 last);
  // The buffer of block number (found or made), its copy from the file
  // planned unless the cached image is newer.
  TQLXTableFileBuffer* PlanCopy(Int32 number);
  // Makes the planned copies, zeros filling what the file lacks. True when
  // it read each copy from the file or its stored pages and counted the
  // reads made (on disk); false when a file in memory handed them over.
  bool CopyPlanned();
  // Points the copies that land apart into the thread's landing room,
  // grown to hold them.
  void LandApart();
  // A read that got fewer bytes than the file must hold (any at all where
  // no other process can be cutting the file), and its error.
  bool ShortRead(Int64 requested, Int32 actual) const;
  void RaiseShortRead(Int64 offset, Int64 requested, Int32 actual) const;  // raises 601
  // A buffer numbered number, in the map and at the head of the clean list.
  TQLXTableFileBuffer* AllocateBuffer(Int32 number);
  TQLXTableFileBuffer* FindVictim() const;
  TQLXTableFileBuffer* NewBuffer(Int32 number);
  // What becomes of the unpinned buffers a drop of the cache lets go.
  enum class TDroppedBuffers { Freed, KeptForRefill };
  void DropCache(bool dirtyOnly, TDroppedBuffers dropped);
  void TrimCacheTo(Int32 target, TDroppedBuffers dropped);
  // Lets go of the kept buffers beyond the capacity's room, as a statement
  // ends: those a flush inside it kept may reach what its cache held.
  void GiveBackSpareBuffers() noexcept;
  // Keeps a buffer dropped from the cache for NewBuffer, while the cache and
  // the kept ones stay within the cache's capacity; else lets it go.
  void KeepSpareBuffer(std::unique_ptr<TQLXTableFileBuffer> buffer) noexcept;
  // As above, while the cache and the kept ones stay below limit.
  void KeepSpareBuffer(std::unique_ptr<TQLXTableFileBuffer> buffer, Int64 limit) noexcept;
  void Touch(TQLXTableFileBuffer* buffer);
  // The cache's buffer of number, touched and counted as a hit; nil.
  TQLXTableFileBuffer* FindHit(Int32 number);
  TQLXBufferList& ListOf(TQLXTableFileBuffer* buffer) { return buffer->listed_ ? dirty_ : clean_; }
  void MarkClean(TQLXTableFileBuffer* buffer);
  void Orphan(TQLXTableFileBuffer* buffer);
  void KeyStreams();
  void CheckBlockNumber(Int32 number) const;
  // Marks the appended blocks from from on as the innermost savepoint's
  // (the range a savepoint covers without records).
  void AdoptAppended(Int32 from);
  // The first pin of a block under a savepoint records its before-image.
  void NotePin(TQLXTableFileBuffer* buffer) {
    if (pinsRecorded_ && savepointDepth_ > 0 && buffer->savepointId_ != Innermost().id) {
      RecordBeforeImage(buffer);
    }
  }
  void RecordBeforeImage(TQLXTableFileBuffer* buffer);
  // The fields every write of the header takes from the owner.
  void TakeOwnerHeaderFields();
  // A write or a cache drop under a savepoint: its before-images no longer
  // describe the file and cache.
  void InvalidateSavepoints();
  // Out of the cache at once; a pinned buffer is orphaned.
  void DropBuffer(TQLXTableFileBuffer* buffer);
  void RecycleImage(std::unique_ptr<TQLXTableFileBuffer> image);

  struct TQLXSavepoint {
    Int32 id = 0;
    // The header at the start; apart, so that a record moves cheaply.
    std::unique_ptr<TQLXHeaderImage> header;
    bool headerDirty = false;
    bool truncatePending = false;
    bool invalid = false;
    TQLXSavepointKind kind = TQLXSavepointKind::Row;
    // The file's end at the start: every block from here on was appended
    // since, and is covered without a record.
    Int32 nextBlock = 1;
    // How many chains were given up at the start (see DeferFree).
    std::size_t deferredFrees = 0;
    // In the order of first pins: a block's number and a copy of it when it
    // was dirty, or nil when it was clean (the file holds it). A clean
    // block evicted and pinned again has a second nil record; a dirty one
    // never leaves the cache, so it has one record only. An
    // entry record (logged) stands for one change of the block, not for
    // the block: a block may have several, and has one of the other kind
    // only once it has been pinned with pins recorded. A rollback undoes
    // the records from the last to the first, so that each entry record
    // finds the block as the insert left it.
    // The copies are kept apart from the records, which then own nothing:
    // a savepoint without copies (most row operations' are) ends without a
    // look at its records.
    static constexpr Int32 NO_IMAGE = -1;
    struct TBlockRecord {
      Int32 number = 0;
      Int32 image = NO_IMAGE;  // the index of its copy in images
      bool logged = false;
      bool done = false;  // the logged insert was made
      TQLXEntryInsert entry;
    };
    std::vector<TBlockRecord> blocks;
    std::vector<std::unique_ptr<TQLXTableFileBuffer>> images;
    const TQLXTableFileBuffer* ImageOf(const TBlockRecord& record) const {
      return record.image == NO_IMAGE ? nullptr
                                      : images[static_cast<std::size_t>(record.image)].get();
    }
  };
  // The blocks a file closed by CloseKeepingCache keeps at most.
  static constexpr Int32 KEPT_BLOCKS = 32;
  // Takes the logged entry insert back out of buffer, which stands as the
  // insert left it; 601 when the block does not show it there.
  virtual void UndoEntryInsert(TQLXTableFileBuffer& buffer, const TQLXEntryInsert& entry);
  TQLXSavepoint& Innermost() { return savepoints_[savepointDepth_ - 1]; }
  const TQLXSavepoint& Innermost() const { return savepoints_[savepointDepth_ - 1]; }
  // Empties an ended savepoint's record: its images to the spares, the
  // record itself (and the room of its vectors) kept in place for the next
  // savepoint at its depth.
  void RetireSavepointRecord(TQLXSavepoint& savepoint) noexcept {
    if (!savepoint.images.empty()) RecycleSavepointImages(savepoint);
    savepoint.blocks.clear();
    savepoint.invalid = false;
  }
  void RecycleSavepointImages(TQLXSavepoint& savepoint) noexcept;
  // ReleaseOperationSavepoint past its quick case: the records go on to the
  // enclosing savepoint, if any.
  void ReleaseSavepointInto();
  // A fresh record at the top of the stack, with its header image.
  void AddSavepointRecord();
  // Numbers the savepoints afresh once they ran out.
  void RestartSavepointIds();
  // Retires a savepoint taken off the stack however its end goes.
  struct TRetireOnExit {
    TQLXTableFileManager& manager;
    TQLXSavepoint& savepoint;
    ~TRetireOnExit() { manager.RetireSavepointRecord(savepoint); }
  };

  // fileName_ from the table's file base name and this kind's extension, in
  // the storage it had.
  void NameFromOwner();
  // NameFromOwner, then fullName_ (the folder and fileName_) likewise.
  const std::string& FullNameFromOwner();

  // Holds nameJustBuilt_ for the InitializeHeader of an open, which has
  // built fileName_ itself moments before.
  struct TNameJustBuilt {
    bool& flag;
    explicit TNameJustBuilt(bool& value) : flag(value) { flag = true; }
    ~TNameJustBuilt() { flag = false; }
    TNameJustBuilt(const TNameJustBuilt&) = delete;
    TNameJustBuilt& operator=(const TNameJustBuilt&) = delete;
  };

  TQLXTableFileOwner& owner_;
  Int32 characterSet_;
  std::string fileName_;
  // The full name the last open or create used, kept for its storage.
  std::string fullName_;
  bool nameJustBuilt_ = false;
  std::unique_ptr<TQLXFileStream> stream_;
  TQLXTableFileHeader header_;
  // CloseKeepingCache's: what the next Open must find for the cache to stay.
  bool cacheKept_ = false;
  bool reopenedUntouched_ = false;
  TQLXFileIdentity keptIdentity_;
  TQLXTableFileHeader keptHeader_;
  // The shape count as CloseKeepingCache found it.
  UInt64 keptShape_ = 0;
  TQLXMemoryStream headerStream_;
  TQLXMemoryStream readBuffer_;
  // The copies of a read in place and their buffers, kept for their room.
  struct TCopyTarget {
    TQLXTableFileBuffer* buffer;
    Int32 number;
    // The copy lands apart, not in the buffer (PlanCopy).
    bool landed;
  };
  std::vector<TQLXFileCopy> copies_;
  std::vector<TCopyTarget> copyTargets_;
  TQLXMemoryStream writeBuffer_;
  // The runs of a flush into a file kept in memory, kept for their room.
  std::vector<TQLXFileWrite> flushWrites_;
  std::unique_ptr<TFlushPlan> preparedFlush_;
  Int32 readFirst_ = 0;  // the run being read, 0 when none
  Int32 readLast_ = 0;
  Int32 capacity_ = 0;
  TQLXBufferMap buffers_;
  // Buffers of an emptied file's cache, or trimmed by a flush inside a
  // statement, renewed when taken again: a result table emptied and filled
  // anew per execution, or a bulk change past its flush, makes no buffer per
  // row again.
  std::vector<std::unique_ptr<TQLXTableFileBuffer>> spareBuffers_;
  // The slab buffers are carved from while the cache is past its capacity;
  // the manager's hold on it ends when it is full or the manager goes.
  TQLXBufferSlab* slab_ = nullptr;
  TStatistics statistics_;
  std::unordered_map<TQLXTableFileBuffer*, std::unique_ptr<TQLXTableFileBuffer>> orphans_;
  TQLXBufferList clean_;  // not listed for writing
  TQLXBufferList dirty_;  // listed for the next flush
  Int32 peakDirtyCount_ = 0;
  mutable Int64 steps_ = 0;
  TQLXTableFileMode mode_ = TQLXTableFileMode::Shared;
  bool headerDirty_ = false;
  std::string headerDamage_;
  bool truncatePending_ = false;
  // The file's size as this manager last asked or set it (-1: unknown), so
  // that a flush appending nothing need not ask again. Forgotten whenever the
  // file may have changed under it: a header read that is not a revalidation
  // finding the change counter as it was, a close, a cut.
  Int64 knownSize_ = -1;
  // The end of the space reserved on the disk, beyond the file's size.
  Int64 reservedEnd_ = -1;
  bool bracketOpen_ = false;
  bool bracketBroken_ = false;
  // HoldWriteBracket's: the bracket stays open across flushes, and the flag
  // the file had before it.
  bool bracketHeld_ = false;
  bool foundInterrupted_ = false;
  bool blockCountFound_ = false;
  bool syncDeferred_ = false;
  // The records of the savepoints: the first savepointDepth_ are open, the
  // rest wait emptied for the next ones, so that an operation in a
  // transaction begins and ends its savepoints without moving a record.
  std::vector<TQLXSavepoint> savepoints_;
  std::vector<TQLXDeferredFree> deferredFrees_;
  std::size_t savepointDepth_ = 0;
  Int32 lastSavepointId_ = 0;
  UInt64 shapeCount_ = 0;
  UInt64 entryWriteCount_ = 0;
  TReadWindow window_;
  // The hits counted when WarmWindow last ran (none yet: it runs).
  std::optional<UInt64> hitsAtWarm_;
  std::unique_ptr<TQLXTableFileBuffer> windowBuffer_;
  // The views a widened window is taken into before it replaces the
  // window's, kept for their room.
  TQLXPageViews spareViews_;
  TQLXFilePages* storedPages_ = nullptr;
  bool storedPagesKnown_ = false;
  // The bytes of the runs gathered into the window so far.
  Int64 gatheredBytes_ = 0;
  // The slabs runs on disk are read into for the window. A few, each kept
  // for its room from run to run: a scan that took fresh memory for every
  // run paid more in faults than the copies it saved. A slab that a buffer
  // still shows (a reader's current row) is never overwritten; while all
  // are shown, runs are read into the cache as before.
  struct TRunSlab {
    std::shared_ptr<UInt8[]> bytes;
    Int64 size = 0;
  };
  static constexpr std::size_t RUN_SLABS = 3;
  std::array<TRunSlab, RUN_SLABS> runSlabs_;
  // Block copies kept for the next savepoints: a transaction's operations
  // reuse them instead of allocating.
  std::vector<std::unique_ptr<TQLXTableFileBuffer>> spareImages_;
  bool pinsRecorded_ = true;
  UInt64 loggedEntryInserts_ = 0;
};

// ---------------------------------------------------------------------------

template <typename T>
std::unique_ptr<T> TQLXTableFileBuffer::MakeWithImage(TQLXTableFileManager& manager) {
  static_assert(std::is_base_of_v<TQLXTableFileBuffer, T>);
  const std::size_t room = static_cast<std::size_t>(std::max(manager.GetBlockSize(), 0));
  void* memory = manager.TakeBufferMemory(sizeof(T) + room);
  // A throwing constructor leaves the memory to us: the placement new
  // frees nothing.
  struct TFreeUnlessBuilt {
    void* memory;
    ~TFreeUnlessBuilt() { TQLXTableFileBuffer::operator delete(memory); }
  } unlessBuilt{memory};
  UInt8* image = static_cast<UInt8*>(memory) + sizeof(T);
  T* buffer = new (memory) T(manager, std::span<UInt8>(image, room));
  unlessBuilt.memory = nullptr;
  return std::unique_ptr<T>(buffer);
}

}  // namespace qlx
