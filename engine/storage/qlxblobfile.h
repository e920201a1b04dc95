// The BLOB file: the contents of a table's BLOB and CLOB values, one chain of
// blocks per stored value.
//
// A row keeps only the number of its value's first block. The first block
// (type 1) carries the owning row's version as owner stamp and the value's
// total size; continuation blocks (type 0) carry only their used bytes. Block
// layouts, little-endian:
//
//   first block:        next link (4) | type 1 (1) | owner stamp (4) |
//                       total size (4) | bytes used (4) | data
//   continuation block: next link (4) | type 0 (1) | bytes used (4) | data
//
// A row's changed value goes into a new chain (ReplaceBlob): the old chain
// stays as it was until the row that no longer refers to it is written, and
// only then goes back to the free list, so that a crash at any moment leaves
// the row with its old value or its new one, whole. A freed chain joins the
// free list as it is linked: its last block's link goes to the list's old
// head, and every other byte stays, so that the old value still reads whole
// while a row written before the crash may refer to it. Chains are not freed
// with their row: a deleted row keeps its chains until the slot's next user
// gives them up. (WriteBlob, which rewrites a chain in place, is for chains
// no stored row refers to.)
//
// Every link, size and count read from a block is checked before use: a
// link outside the file, a size the block or the value cannot hold, or a
// chain that runs into itself is a corrupt file (601).
//
// Thread safety: as TQLXTableFileManager; the table manager serialises calls.
#pragma once

#include <memory>
#include <string>
#include <unordered_set>

#include "qlxbitmap.h"
#include "qlxtablefile.h"

namespace qlx {

// Offsets of the BLOB block header's fields.
namespace blob_block {
constexpr std::size_t TYPE = 4;
constexpr std::size_t OWNER_STAMP = 5;       // first block
constexpr std::size_t TOTAL_SIZE = 9;        // first block
constexpr std::size_t FIRST_USED = 13;       // first block
constexpr std::size_t CONTINUATION_USED = 5; // continuation block
constexpr Int32 FIRST_HEADER_SIZE = 17;
constexpr Int32 CONTINUATION_HEADER_SIZE = 9;
constexpr UInt8 TYPE_CONTINUATION = 0;
constexpr UInt8 TYPE_FIRST = 1;
}  // namespace blob_block

class TQLXBlobBlock : public TQLXTableFileBuffer {
 public:
  explicit TQLXBlobBlock(TQLXTableFileManager& manager) : TQLXTableFileBuffer(manager) {}

  // 17 in a first block, 9 in any other.
  Int32 GetHeaderSize() const override;
  void Assign(const TQLXTableFileBuffer& source) override;
  void WriteHeader() override;
  void ReadHeader() override;
  // Type 1, owner stamp, total size and bytes used 0.
  void Reset() override;

  // Bytes of data a block of this type holds.
  Int32 Capacity() const { return Manager().GetBlockSize() - GetHeaderSize(); }
  std::span<UInt8> Data() { return Image().subspan(static_cast<std::size_t>(GetHeaderSize())); }

  // The setters mark the block dirty when the value changes.
  UInt8 Type() const { return type_; }
  void SetType(UInt8 value);
  Int32 OwnerStamp() const { return ownerStamp_; }
  void SetOwnerStamp(Int32 value);
  Int32 TotalSize() const { return totalSize_; }
  void SetTotalSize(Int32 value);
  Int32 BytesUsed() const { return bytesUsed_; }
  void SetBytesUsed(Int32 value);

 private:
  UInt8 type_ = blob_block::TYPE_FIRST;
  Int32 ownerStamp_ = 0;
  Int32 totalSize_ = 0;
  Int32 bytesUsed_ = 0;
};

// What the table says about its BLOB file.
struct TQLXBlobFileSettings {
  Int32 BlockSize = 512;        // the table's BLOB block size, a multiple of 8
  Int32 BufferBudget = 4096;    // the table's maximum BLOB buffer size in bytes
  bool SystemTable = false;     // system tables start their data at 1024, others 4096
};

class TQLXBlobManager : public TQLXTableFileManager {
 public:
  static constexpr Int32 HEADER_SIZE = 56;  // the common header and 2 zero bytes
  static constexpr Int32 MIN_CACHE_BLOCKS = 32;

  TQLXBlobManager(TQLXTableFileOwner& owner, const TQLXBlobFileSettings& settings);

  TQLXTableFileKind GetFileKind() const override { return TQLXTableFileKind::Blob; }
  Int64 GetDataStart() const override { return settings_.SystemTable ? 1024 : 4096; }
  Int32 GetHeaderSize() const override { return HEADER_SIZE; }
  std::string GetBlockKindName() const override { return "BLOB block"; }
  std::unique_ptr<TQLXTableFileBuffer> CreateBuffer() override;
  Int32 GetCacheBlockCount() const override;
  Int32 GetBlockSize() const override { return settings_.BlockSize; }
  // Walks every chain: links, block types, bytes used, and a first block's
  // total size against the bytes its chain holds.
  bool VerifyBlocks(bool repair, bool& errorsFound) override;

  // Fills target with the value whose chain starts at firstBlock. A first
  // block beyond the file or stamped by another row reads as a deleted row
  // (1007) and leaves target empty.
  void ReadBlob(Int32 ownerStamp, Int32 firstBlock, TQLXStream& target);
  // Stores the whole of source into the chain starting at firstBlock; below
  // 1, into a new chain whose first block is returned in firstBlock.
  void WriteBlob(Int32 ownerStamp, Int32& firstBlock, TQLXStream& source);
  // Stores the whole of source into a new chain whose first block is
  // returned in firstBlock; the chain firstBlock started (when above 0) is
  // given up (DeferFree) under ownerStamp. A chain written since the rows
  // were last written, which no stored row refers to, is rewritten in place
  // instead: a transaction that changes a value again and again makes one
  // new chain, not one per change.
  void ReplaceBlob(Int32 ownerStamp, Int32& firstBlock, TQLXStream& source);
  // Before a flush that writes the table's rows: frees the chains given up
  // so far, and the chains written since are stored ones from now on. A
  // crash before the rows are written still finds every freed chain
  // readable to its end.
  void BeforeRowsWrite();
  // The blocks of the value whose chain starts at firstBlock, up to its
  // total size, set in chains (which has room for every block); a block
  // after the first that is set already ends the walk. With cut, the link out of the value's last
  // block is cleared: the blocks beyond it belong to no value.
  void MarkChain(Int32 firstBlock, TQLXSparseBitmap& chains, bool cut);
  // Checks the free list against chains, the blocks of every value a row
  // refers to: every other block must be on the list, and none of those.
  // Each finding is reported; with repair the list is made anew of exactly
  // the other blocks. errorsFound is set on a finding.
  void VerifyFreeList(const TQLXSparseBitmap& chains, bool repair, bool& errorsFound);
  // What verification reads of a block's header; all 0 for a number outside
  // 1..block count.
  struct TQLXBlobBlockInfo {
    UInt8 Type = 0;
    Int32 OwnerStamp = 0;
    Int32 TotalSize = 0;
  };
  TQLXBlobBlockInfo ReadBlockInfo(Int32 block);
  // Repair: block's owner stamp (the block marked dirty).
  void SetBlockOwnerStamp(Int32 block, Int32 stamp);

 private:
  // A pinned BLOB block, or an empty reference when the table's files changed.
  struct BlobRef {
    TQLXBlockRef ref;
    TQLXBlobBlock* operator->() const { return static_cast<TQLXBlobBlock*>(ref.Get()); }
    TQLXBlobBlock& operator*() const { return *operator->(); }
    explicit operator bool() const { return static_cast<bool>(ref); }
  };
  BlobRef GetBlock(Int32 number, bool readAhead, Int32 readAheadCount, bool& changed);
  BlobRef AllocateBlobBlock(bool& changed);
  // Block pinned, read again while another process's change drops the
  // cache; empty for a number outside 1..block count.
  BlobRef PinBlock(Int32 block);
  // Bool: false when the table's files changed and the read starts again.
  bool TryReadBlob(Int32 ownerStamp, Int32 firstBlock, TQLXStream& target);
  bool TryWriteBlob(Int32 ownerStamp, Int32 start, Int32& firstBlock, TQLXStream& source,
                    bool freeTail);
  Int32 ReadAheadFor(Int64 remaining, const TQLXBlobBlock& block) const;
  // Puts the chain starting at first on the free list when that block is
  // still a first block stamped stamp.
  void FreeChain(Int32 first, Int32 stamp);
  // Puts block and the blocks linked after it (while they are continuation
  // blocks new to the walk) on the free list as one run.
  void FreeLinked(BlobRef block);
  // The chains written are no longer known to be unstored.
  void OnCacheDropped() override { ForgetFreshChains(); }
  void ForgetFreshChains();
  [[noreturn]] void RaiseRowDeleted() const;
  void RaiseInvalidType() const;

  TQLXBlobFileSettings settings_;
  // The first blocks of the chains ReplaceBlob wrote since the rows were
  // last written (or the cache was dropped): no stored row refers to them.
  std::unordered_set<Int32> freshChains_;
};

}  // namespace qlx
