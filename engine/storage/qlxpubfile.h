// The published-updates log of a table (".QLXPbl"): one entry per change of a
// published table's rows, kept until the changes are saved into an update
// file and the log is emptied as a whole.
//
// An entry is a chain of blocks. Its first block (type 1) carries the entry's
// size; continuation blocks (type 0) follow through the next links. Block
// header, little-endian:
//   offset 0  Int32 next link (0 = last block of the entry)
//   offset 4  UInt8 type (1 first, 0 continuation)
//   first block:        5 Int32 entry size, 9 Int32 bytes used, data from 13
//   continuation block: 5 Int32 bytes used, data from 9
// Blocks are never freed one by one, so entries are appended at the end of
// the file and read back in order from block 1.
//
// File header: 64 bytes. The common 54 bytes, then the last publish sequence
// as Int64 at offset 54, then zeros up to 64. The sequence is 8 bytes and does
// not fit into the 56 bytes the other small table files use; the data start
// lies far beyond either size. Reading the header raises the engine's last
// timestamp to the stored sequence, so that stamps given after a restart
// follow every entry in the log.
//
// Every size and link read from a block is checked before it is used: a
// corrupt entry raises 601, never an over-long copy, a huge allocation or an
// endless walk.
//
// Thread safety: as TQLXTableFileManager (one table manager serialises use).
#pragma once

#include <memory>
#include <string>

#include "qlxstream.h"
#include "qlxtablefile.h"

namespace qlx {

class TQLXPublishedUpdatesManager;

// Offsets of the log's header and block header fields.
namespace published_updates {
constexpr std::size_t LAST_SEQUENCE = TABLE_FILE_HEADER_SIZE;  // Int64
constexpr Int32 FILE_HEADER_SIZE = 64;

constexpr std::size_t TYPE = 4;
constexpr std::size_t FIRST_ENTRY_SIZE = 5;
constexpr std::size_t FIRST_BYTES_USED = 9;
constexpr std::size_t CONTINUATION_BYTES_USED = 5;
constexpr Int32 FIRST_HEADER_SIZE = 13;
constexpr Int32 CONTINUATION_HEADER_SIZE = 9;

constexpr UInt8 TYPE_CONTINUATION = 0;
constexpr UInt8 TYPE_FIRST = 1;
}  // namespace published_updates

// A cached block of the log.
class TQLXPublishedUpdatesBlock : public TQLXTableFileBuffer {
 public:
  explicit TQLXPublishedUpdatesBlock(TQLXTableFileManager& manager) : TQLXTableFileBuffer(manager) {}

  // 13 for a first block, 9 otherwise.
  Int32 GetHeaderSize() const override;
  void Assign(const TQLXTableFileBuffer& source) override;
  void WriteHeader() override;
  void ReadHeader() override;
  // Type 1, entry size and bytes used 0.
  void Reset() override;

  // The setters mark the block dirty when the value changes.
  UInt8 Type() const { return type_; }
  void SetType(UInt8 value);
  Int32 EntrySize() const { return entrySize_; }
  void SetEntrySize(Int32 value);
  Int32 BytesUsed() const { return bytesUsed_; }
  void SetBytesUsed(Int32 value);
  // Data bytes the block holds at most: block size - header size.
  Int32 Capacity() const;
  // The data area after the block header.
  std::span<UInt8> Data();

 private:
  UInt8 type_ = published_updates::TYPE_FIRST;
  Int32 entrySize_ = 0;
  Int32 bytesUsed_ = 0;
};

// What the log file needs of its table: the table's publish settings.
struct TQLXPublishedUpdatesSettings {
  Int32 BlockSize = 0;     // the publish block size, a multiple of 8 above 13
  Int32 BufferBudget = 0;  // bytes of cache the table allows the log
  bool SystemTable = false;
};

class TQLXPublishedUpdatesManager : public TQLXTableFileManager {
 public:
  static constexpr Int64 SYSTEM_DATA_START = 1024;
  static constexpr Int64 DATA_START = 16384;
  static constexpr Int32 MIN_CACHE_BLOCKS = 128;

  TQLXPublishedUpdatesManager(TQLXTableFileOwner& owner, const TQLXPublishedUpdatesSettings& settings);

  TQLXTableFileKind GetFileKind() const override { return TQLXTableFileKind::PublishedUpdates; }
  Int64 GetDataStart() const override;
  Int32 GetHeaderSize() const override { return published_updates::FILE_HEADER_SIZE; }
  std::string GetBlockKindName() const override { return "published updates log block"; }
  std::unique_ptr<TQLXTableFileBuffer> CreateBuffer() override;
  Int32 GetCacheBlockCount() const override;
  Int32 GetBlockSize() const override { return settings_.BlockSize; }
  // Walks every entry's chain: links, block types and bytes used. Entry
  // sizes are not compared with the bytes found.
  bool VerifyBlocks(bool repair, bool& errorsFound) override;

  // The sequence reaches the engine's timestamp only once the header passed
  // every check: a header that fails them advances nothing.
  void ReadHeader(bool check) override;
  void InitializeHeader() override;
  void ParseHeader(std::span<const UInt8> bytes) override;
  void BuildHeader(std::span<UInt8> bytes, bool increment) override;
  void KeepHeaderImage(TQLXHeaderImage& image) override;
  void RestoreHeaderImage(const TQLXHeaderImage& image) override;
  // Takes the other log's last sequence.
  void AssignCounters(const TQLXTableFileManager& other) override;

  // Stores the source's bytes (from its start) as one entry at the end of
  // the log. REQUIRES: the source is smaller than 2 GB.
  void AppendEntry(TQLXStream& source);
  // Reads the entry that starts at block number into target, and moves
  // number past the entry's last block. Reading the whole log starts at
  // block 1 and stops when number passes GetBlockCount().
  void ReadEntry(Int32& number, TQLXMemoryStream& target);

  Int64 LastSequence() const { return lastSequence_; }
  // Marks the header dirty when the value changes.
  void SetLastSequence(Int64 value);

 private:
  static TQLXPublishedUpdatesBlock& Block(const TQLXBlockRef& ref) {
    return static_cast<TQLXPublishedUpdatesBlock&>(*ref);
  }
  // False when the table's files changed and the cache was dropped.
  bool TryAppendEntry(TQLXStream& source, Int32 size);
  bool TryReadEntry(Int32& number, TQLXMemoryStream& target);
  // Raise 601 with their reasons.
  void RaiseInvalidType() const;
  void RaiseMissingBlock() const;
  void RaiseInvalidSize(Int32 block, Int32 size, Int32 start) const;

  TQLXPublishedUpdatesSettings settings_;
  Int64 lastSequence_ = 0;
};

}  // namespace qlx
