#include "qlxblobfile.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "qlxchainverify.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxlayout.h"
#include "qlxstring.h"

namespace qlx {

using namespace blob_block;

// ---------------------------------------------------------------------------
// Blocks

Int32 TQLXBlobBlock::GetHeaderSize() const {
  return type_ == TYPE_FIRST ? FIRST_HEADER_SIZE : CONTINUATION_HEADER_SIZE;
}

void TQLXBlobBlock::Assign(const TQLXTableFileBuffer& source) {
  TQLXTableFileBuffer::Assign(source);
  if (const auto* blob = dynamic_cast<const TQLXBlobBlock*>(&source)) {
    type_ = blob->type_;
    ownerStamp_ = blob->ownerStamp_;
    totalSize_ = blob->totalSize_;
    bytesUsed_ = blob->bytesUsed_;
  }
}

void TQLXBlobBlock::WriteHeader() {
  TQLXTableFileBuffer::WriteHeader();
  const std::span<UInt8> image = Image();
  StoreUInt8(image, TYPE, type_);
  if (type_ == TYPE_FIRST) {
    StoreInt32LE(image, OWNER_STAMP, ownerStamp_);
    StoreInt32LE(image, TOTAL_SIZE, totalSize_);
    StoreInt32LE(image, FIRST_USED, bytesUsed_);
  } else {
    StoreInt32LE(image, CONTINUATION_USED, bytesUsed_);
  }
}

void TQLXBlobBlock::ReadHeader() {
  TQLXTableFileBuffer::ReadHeader();
  const std::span<const UInt8> image = View();
  type_ = LoadUInt8(image, TYPE);
  if (type_ == TYPE_FIRST) {
    ownerStamp_ = LoadInt32LE(image, OWNER_STAMP);
    totalSize_ = LoadInt32LE(image, TOTAL_SIZE);
    bytesUsed_ = LoadInt32LE(image, FIRST_USED);
  } else {
    ownerStamp_ = 0;
    totalSize_ = 0;
    bytesUsed_ = LoadInt32LE(image, CONTINUATION_USED);
  }
}

void TQLXBlobBlock::Reset() {
  TQLXTableFileBuffer::Reset();
  type_ = TYPE_FIRST;
  ownerStamp_ = 0;
  totalSize_ = 0;
  bytesUsed_ = 0;
}

namespace {

template <typename T>
void SetMarkingDirty(TQLXTableFileBuffer& block, T& field, T value) {
  if (field == value) return;
  field = value;
  block.SetDirty();
}

}  // namespace

void TQLXBlobBlock::SetType(UInt8 value) { SetMarkingDirty(*this, type_, value); }
void TQLXBlobBlock::SetOwnerStamp(Int32 value) { SetMarkingDirty(*this, ownerStamp_, value); }
void TQLXBlobBlock::SetTotalSize(Int32 value) { SetMarkingDirty(*this, totalSize_, value); }
void TQLXBlobBlock::SetBytesUsed(Int32 value) { SetMarkingDirty(*this, bytesUsed_, value); }

// ---------------------------------------------------------------------------
// The manager

namespace {

// The blocks of one chain met so far: a link that leads back into the chain
// would make a read run forever and a write overwrite its own bytes.
class ChainWalk {
 public:
  ChainWalk(const TQLXBlobManager& manager, Int32 first) : manager_(manager) { visited_.insert(first); }

  // A link to follow: inside the file and not yet part of the chain.
  void Enter(Int32 link) {
    const std::string kind = manager_.GetBlockKindName();
    if (link > manager_.GetBlockCount()) {
      manager_.RaiseCorrupt(FormatText("Invalid next %s pointer (%s)", {kind, std::to_string(link)}));
    }
    if (!visited_.insert(link).second) {
      manager_.RaiseCorrupt(
          FormatText("Recursive next %s pointer (%s)", {kind, std::to_string(link)}));
    }
  }

 private:
  const TQLXBlobManager& manager_;
  std::unordered_set<Int32> visited_;
};

}  // namespace

TQLXBlobManager::TQLXBlobManager(TQLXTableFileOwner& owner, const TQLXBlobFileSettings& settings)
    : TQLXTableFileManager(owner), settings_(settings) {}

std::unique_ptr<TQLXTableFileBuffer> TQLXBlobManager::CreateBuffer() {
  return std::make_unique<TQLXBlobBlock>(*this);
}

Int32 TQLXBlobManager::GetCacheBlockCount() const {
  return std::max(settings_.BufferBudget / settings_.BlockSize, MIN_CACHE_BLOCKS);
}

void TQLXBlobManager::RaiseRowDeleted() const {
  RaiseError(ecRowDeleted, FormatText("The row has been deleted since last cached for the %s %s",
                                      {Owner().TableTypeName(), Owner().TableName()}));
}

void TQLXBlobManager::RaiseInvalidType() const { RaiseCorrupt("Invalid BLOB block type found"); }

TQLXBlobManager::BlobRef TQLXBlobManager::GetBlock(Int32 number, bool readAhead,
                                                   Int32 readAheadCount, bool& changed) {
  return {GetCachedBlock(number, readAhead, changed, readAheadCount, TQLXReadDirection::Forward)};
}

TQLXBlobManager::BlobRef TQLXBlobManager::AllocateBlobBlock(bool& changed) {
  return {AllocateBlock(changed)};
}

Int32 TQLXBlobManager::ReadAheadFor(Int64 remaining, const TQLXBlobBlock& block) const {
  const Int64 blocks = std::max<Int64>(1, remaining / block.Capacity());
  return static_cast<Int32>(std::min<Int64>(blocks, GetReadAheadCount()));
}

void TQLXBlobManager::ReadBlob(Int32 ownerStamp, Int32 firstBlock, TQLXStream& target) {
  // A change by another process dropped the cache: the blocks read so far
  // may be stale, so the whole value is read again.
  while (!TryReadBlob(ownerStamp, firstBlock, target)) {
  }
}

bool TQLXBlobManager::TryReadBlob(Int32 ownerStamp, Int32 firstBlock, TQLXStream& target) {
  if (firstBlock > GetBlockCount()) {
    target.SetSize(0);
    RaiseRowDeleted();
  }
  bool changed = false;
  BlobRef block = GetBlock(firstBlock, false, 0, changed);
  if (changed) return false;
  if (block->OwnerStamp() != ownerStamp) {
    block.ref.Release();
    target.SetSize(0);
    RaiseRowDeleted();
  }
  if (block->Type() != TYPE_FIRST) RaiseInvalidType();

  const std::string kind = GetBlockKindName();
  const std::string start = std::to_string(firstBlock);
  // The value cannot be larger than the chain the file could hold: the size
  // of the target is never taken from a corrupt header alone.
  const Int32 blockSize = GetBlockSize();
  const Int64 largest = (blockSize - FIRST_HEADER_SIZE) +
                        static_cast<Int64>(GetBlockCount() - 1) * (blockSize - CONTINUATION_HEADER_SIZE);
  const Int32 total = block->TotalSize();
  if (total < 0 || total > largest) {
    RaiseCorrupt(FormatText("Invalid total size (%s) for start %s %s",
                            {std::to_string(total), kind, start}));
  }
  target.SetSize(total);
  target.SetPosition(0);

  ChainWalk walk(*this, firstBlock);
  Int64 remaining = total;
  while (remaining > 0) {
    const Int32 used = block->BytesUsed();
    if (used < 0 || used > block->Capacity() || used > remaining) {
      RaiseCorrupt(FormatText("Invalid %s %s size (%s) for start %s %s",
                              {kind, std::to_string(block->BlockNumber()), std::to_string(used),
                               kind, start}));
    }
    target.Write(block->Data().data(), used);
    remaining -= used;
    if (remaining == 0) break;
    const Int32 next = block->NextBlock();
    if (next < 1) break;
    walk.Enter(next);
    BlobRef following = GetBlock(next, true, ReadAheadFor(remaining, *block), changed);
    if (changed) return false;
    if (following->Type() != TYPE_CONTINUATION) RaiseInvalidType();
    block = std::move(following);
  }
  block.ref.Release();
  if (remaining > 0) {
    RaiseCorrupt(FormatText("Cannot find %s during retrieval from cache", {kind}));
  }
  return true;
}

void TQLXBlobManager::WriteBlob(Int32 ownerStamp, Int32& firstBlock, TQLXStream& source) {
  // A change by another process dropped the cache with the blocks written so
  // far: the value is written again into the chain as the file now has it.
  const Int32 start = firstBlock;
  while (!TryWriteBlob(ownerStamp, start, firstBlock, source, false)) {
  }
}

bool TQLXBlobManager::TryWriteBlob(Int32 ownerStamp, Int32 start, Int32& firstBlock,
                                   TQLXStream& source, bool freeTail) {
  bool changed = false;
  BlobRef block;
  if (start < 1) {
    block = AllocateBlobBlock(changed);
    if (changed) return false;
  } else {
    // A chain starting at the next block number would append a block that
    // bypasses the free list; beyond it there is no block at all.
    if (start > GetBlockCount()) {
      RaiseCorrupt(FormatText("Invalid %s number specified for retrieval from cache",
                              {GetBlockKindName()}));
    }
    block = GetBlock(start, false, 0, changed);
    if (changed) return false;
    if (block->Type() != TYPE_FIRST) RaiseInvalidType();
  }
  const Int64 size = source.GetSize();
  block->SetType(TYPE_FIRST);
  block->SetOwnerStamp(ownerStamp);
  block->SetTotalSize(static_cast<Int32>(size));
  block->SetBytesUsed(0);
  block->SetDirty();
  firstBlock = block->BlockNumber();

  ChainWalk walk(*this, firstBlock);
  source.SetPosition(0);
  Int64 remaining = size;
  while (remaining > 0) {
    const Int32 used = static_cast<Int32>(std::min<Int64>(block->Capacity(), remaining));
    source.Read(block->Data().data(), used);
    block->SetBytesUsed(used);
    block->SetDirty();
    remaining -= used;
    // The tail of a longer old value stays linked but is never read.
    if (remaining == 0) break;
    BlobRef following;
    const Int32 next = block->NextBlock();
    if (next < 1) {
      following = AllocateBlobBlock(changed);
      if (changed) return false;
      // A damaged free list could hand out a block of this very chain.
      walk.Enter(following->BlockNumber());
      following->SetType(TYPE_CONTINUATION);
      block->SetNextBlock(following->BlockNumber());
    } else {
      walk.Enter(next);
      following = GetBlock(next, true, ReadAheadFor(remaining, *block), changed);
      if (changed) return false;
      if (following->Type() != TYPE_CONTINUATION) RaiseInvalidType();
    }
    block = std::move(following);
  }
  // The blocks beyond a shorter value belong to no one: with freeTail (a
  // chain no stored row refers to) they are freed at once.
  if (const Int32 tail = block->NextBlock(); freeTail && tail >= 1 && tail <= GetBlockCount()) {
    block->SetNextBlock(0);
    block.ref.Release();
    BlobRef following = PinBlock(tail);
    if (following && following->Type() == TYPE_CONTINUATION) FreeLinked(std::move(following));
  }
  return true;
}

void TQLXBlobManager::ReplaceBlob(Int32 ownerStamp, Int32& firstBlock, TQLXStream& source) {
  const Int32 old = firstBlock;
  if (old > 0 && freshChains_.count(old) != 0) {
    while (!TryWriteBlob(ownerStamp, old, firstBlock, source, true)) {
    }
    return;
  }
  Int32 fresh = 0;
  WriteBlob(ownerStamp, fresh, source);
  firstBlock = fresh;
  freshChains_.insert(fresh);
  if (old > 0) DeferFree(old, ownerStamp);
}

void TQLXBlobManager::ForgetFreshChains() {
  // A set that held a transaction's chains keeps its buckets through a
  // clear, which would then sweep them at every later write: it goes whole.
  if (!freshChains_.empty()) std::unordered_set<Int32>().swap(freshChains_);
}

void TQLXBlobManager::BeforeRowsWrite() {
  ForgetFreshChains();
  for (const TQLXDeferredFree& chain : TakeDeferredFrees()) FreeChain(chain.first, chain.stamp);
}

void TQLXBlobManager::FreeChain(Int32 first, Int32 stamp) {
  BlobRef block = PinBlock(first);
  // A reference that no longer names the chain it was taken for (a damaged
  // row, a chain freed already) frees nothing: a repair finds what it left.
  if (!block || block->Type() != TYPE_FIRST || block->OwnerStamp() != stamp) return;
  FreeLinked(std::move(block));
}

void TQLXBlobManager::FreeLinked(BlobRef block) {
  const Int32 first = block->BlockNumber();
  std::unordered_set<Int32> visited{first};
  // The blocks of the value are read ahead as a read of it would.
  Int64 remaining = std::max(block->TotalSize(), 0);
  // The whole linked chain goes, a tail beyond the value's end included.
  while (true) {
    remaining -= std::clamp(block->BytesUsed(), 0, block->Capacity());
    const Int32 next = block->NextBlock();
    if (next < 1 || next > GetBlockCount() || !visited.insert(next).second) break;
    bool changed = false;
    BlobRef following = GetBlock(next, remaining > 0, ReadAheadFor(remaining, *block), changed);
    if (changed) following = PinBlock(next);
    if (!following || following->Type() != TYPE_CONTINUATION) break;
    block = std::move(following);
  }
  block->SetNextBlock(Header().FreeListHead);
  SetFreeListHead(first);
}

void TQLXBlobManager::MarkChain(Int32 firstBlock, TQLXSparseBitmap& chains, bool cut) {
  BlobRef block = PinBlock(firstBlock);
  if (!block) return;
  chains.SetBit(firstBlock);
  Int64 remaining = std::max(block->TotalSize(), 0);
  while (true) {
    remaining -= std::clamp(block->BytesUsed(), 0, block->Capacity());
    const Int32 next = block->NextBlock();
    if (next < 1) return;
    if (remaining <= 0) {
      if (cut) block->SetNextBlock(0);
      return;
    }
    if (next > GetBlockCount() || chains.GetBit(next)) return;
    BlobRef following = PinBlock(next);
    if (!following) return;
    chains.SetBit(next);
    block = std::move(following);
  }
}

void TQLXBlobManager::VerifyFreeList(const TQLXSparseBitmap& chains, bool repair,
                                     bool& errorsFound) {
  const Int32 count = GetBlockCount();
  TQLXSparseBitmap listed(true, false);
  listed.SetSize(std::max(count, 1));
  Int32 inUse = 0;
  bool broken = false;
  for (Int32 free = Header().FreeListHead; free != 0;) {
    if (free < 1 || free > count || listed.GetBit(free)) {
      broken = true;
      break;
    }
    listed.SetBit(free);
    if (chains.GetBit(free)) ++inUse;
    const BlobRef block = PinBlock(free);
    free = block ? block->NextBlock() : 0;
  }
  Int32 unreferenced = 0;
  for (Int32 number = 1; number <= count; ++number) {
    if (!chains.GetBit(number) && !listed.GetBit(number)) ++unreferenced;
  }
  const std::string kind = GetBlockKindName();
  const auto report = [&](const std::string& message) {
    errorsFound = true;
    ReportVerifyError(message, repair);
  };
  if (broken) {
    report(FormatText("Invalid free %s list pointer (%s)", {kind, std::to_string(Header().FreeListHead)}));
  }
  if (inUse > 0) report(FormatText("Free %ss in use by a row (%s)", {kind, std::to_string(inUse)}));
  if (unreferenced > 0) {
    report(FormatText("Unreferenced %ss (%s)", {kind, std::to_string(unreferenced)}));
  }
  if (!repair || (!broken && inUse == 0 && unreferenced == 0)) return;
  // Made anew from the highest block down, so that the lowest is handed out
  // first.
  SetFreeListHead(0);
  for (Int32 number = count; number >= 1; --number) {
    if (chains.GetBit(number)) continue;
    const BlobRef block = PinBlock(number);
    if (block) FreeBlock(*block);
  }
}

bool TQLXBlobManager::VerifyBlocks(bool repair, bool& errorsFound) {
  static const TQLXChainBlockFieldsOf<TQLXBlobBlock, true> fields;
  return VerifyBlockChains(*this, fields, "Verifying BLOBs (structure-only)", repair, errorsFound);
}

TQLXBlobManager::BlobRef TQLXBlobManager::PinBlock(Int32 block) {
  bool changed = true;
  BlobRef ref;
  // A change by another process dropped the cache: the block is read again
  // from the reread file, which may no longer hold it.
  while (changed && block >= 1 && block <= GetBlockCount()) {
    changed = false;
    ref = GetBlock(block, false, 0, changed);
  }
  return ref;
}

TQLXBlobManager::TQLXBlobBlockInfo TQLXBlobManager::ReadBlockInfo(Int32 block) {
  TQLXBlobBlockInfo info;
  const BlobRef ref = PinBlock(block);
  if (!ref) return info;
  info.Type = ref->Type();
  info.OwnerStamp = ref->OwnerStamp();
  info.TotalSize = ref->TotalSize();
  return info;
}

void TQLXBlobManager::SetBlockOwnerStamp(Int32 block, Int32 stamp) {
  const BlobRef ref = PinBlock(block);
  if (ref) ref->SetOwnerStamp(stamp);
}

}  // namespace qlx
