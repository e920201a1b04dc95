/*
 * Stores byte entries in a table file as chains of linked blocks, one first block followed by
 * continuation blocks, and reads them back whole. An append allocates blocks, fills them from a
 * stream and links each to the next; a read follows those links and checks sizes and types before
 * it copies. Both restart from the beginning when a block access reports a change to the files,
 * since blocks reached earlier may no longer hold. Block fields live in members, moved to and from
 * the block image by the header methods, and the manager carries a last sequence number in the
 * file header that also advances the session's timestamp.
 */
#include "qlxpubfile.h"

#include <algorithm>
#include <cstring>

#include "qlxchainverify.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxlayout.h"
#include "qlxstring.h"

namespace qlx {

using namespace published_updates;

// ---------------------------------------------------------------------------
// Blocks

Int32 TQLXPublishedUpdatesBlock::GetHeaderSize() const {
  return type_ == TYPE_FIRST ? FIRST_HEADER_SIZE : CONTINUATION_HEADER_SIZE;
}

// Depends on the block's type, so the type must be set before a new block's capacity is asked for
// or its data written.
Int32 TQLXPublishedUpdatesBlock::Capacity() const {
  return Manager().GetBlockSize() - GetHeaderSize();
}

std::span<UInt8> TQLXPublishedUpdatesBlock::Data() {
  return Image().subspan(static_cast<std::size_t>(GetHeaderSize()));
}

void TQLXPublishedUpdatesBlock::Assign(const TQLXTableFileBuffer& source) {
  TQLXTableFileBuffer::Assign(source);
  // A source of another buffer class leaves the three fields as they were; only the base part is
  // copied.
  if (const auto* block = dynamic_cast<const TQLXPublishedUpdatesBlock*>(&source)) {
    type_ = block->type_;
    entrySize_ = block->entrySize_;
    bytesUsed_ = block->bytesUsed_;
  }
}

void TQLXPublishedUpdatesBlock::WriteHeader() {
  TQLXTableFileBuffer::WriteHeader();
  const std::span<UInt8> image = Image();
  StoreUInt8(image, TYPE, type_);
  // The two layouts keep the bytes used at different offsets, and only a first block has a place
  // for the entry size.
  if (type_ == TYPE_FIRST) {
    StoreInt32LE(image, FIRST_ENTRY_SIZE, entrySize_);
    StoreInt32LE(image, FIRST_BYTES_USED, bytesUsed_);
  } else {
    StoreInt32LE(image, CONTINUATION_BYTES_USED, bytesUsed_);
  }
}

void TQLXPublishedUpdatesBlock::ReadHeader() {
  TQLXTableFileBuffer::ReadHeader();
  const std::span<const UInt8> image = View();
  type_ = LoadUInt8(image, TYPE);
  if (type_ == TYPE_FIRST) {
    entrySize_ = LoadInt32LE(image, FIRST_ENTRY_SIZE);
    bytesUsed_ = LoadInt32LE(image, FIRST_BYTES_USED);
  } else {
    // A buffer that held a first block before must not keep that block's entry size.
    entrySize_ = 0;
    bytesUsed_ = LoadInt32LE(image, CONTINUATION_BYTES_USED);
  }
}

void TQLXPublishedUpdatesBlock::Reset() {
  TQLXTableFileBuffer::Reset();
  // The members are set directly rather than through the setters, so that nothing here marks the
  // block dirty.
  type_ = TYPE_FIRST;
  entrySize_ = 0;
  bytesUsed_ = 0;
}

namespace {

// Marks the block dirty only when the value changes. Bytes written through Data() pass by this, so
// their writer must call SetDirty itself.
template <typename T>
void SetField(TQLXTableFileBuffer& block, T& field, T value) {
  if (field == value) return;
  field = value;
  block.SetDirty();
}

}  // namespace

void TQLXPublishedUpdatesBlock::SetType(UInt8 value) { SetField(*this, type_, value); }
void TQLXPublishedUpdatesBlock::SetEntrySize(Int32 value) { SetField(*this, entrySize_, value); }
void TQLXPublishedUpdatesBlock::SetBytesUsed(Int32 value) { SetField(*this, bytesUsed_, value); }

// ---------------------------------------------------------------------------
// The manager

TQLXPublishedUpdatesManager::TQLXPublishedUpdatesManager(
    TQLXTableFileOwner& owner, const TQLXPublishedUpdatesSettings& settings)
    : TQLXTableFileManager(owner), settings_(settings) {}

Int64 TQLXPublishedUpdatesManager::GetDataStart() const {
  return settings_.SystemTable ? SYSTEM_DATA_START : DATA_START;
}

std::unique_ptr<TQLXTableFileBuffer> TQLXPublishedUpdatesManager::CreateBuffer() {
  return std::make_unique<TQLXPublishedUpdatesBlock>(*this);
}

Int32 TQLXPublishedUpdatesManager::GetCacheBlockCount() const {
  // A budget of 65536 with blocks of 4096 gives 16 blocks, unless the minimum is higher.
  return std::max(settings_.BufferBudget / settings_.BlockSize, MIN_CACHE_BLOCKS);
}

void TQLXPublishedUpdatesManager::ReadHeader(bool check) {
  // A header that fails its checks (a wrong key deciphers to noise) must not
  // push the engine's timestamps into the future, nor leave its sequence
  // behind for the next header write.
  struct RestoreOnFailure {
    Int64& sequence;
    Int64 previous;
    bool done = false;
    ~RestoreOnFailure() {
      if (!done) sequence = previous;
    }
  } restore{lastSequence_, lastSequence_};
  TQLXTableFileManager::ReadHeader(check);
  // Set before the timestamp advances: once the header has passed, a failure in the session no
  // longer takes the sequence back.
  restore.done = true;
  Session().AdvanceTimestamp(Timestamp(lastSequence_));
}

void TQLXPublishedUpdatesManager::InitializeHeader() {
  TQLXTableFileManager::InitializeHeader();
  lastSequence_ = 0;
}

void TQLXPublishedUpdatesManager::ParseHeader(std::span<const UInt8> bytes) {
  TQLXTableFileManager::ParseHeader(bytes);
  lastSequence_ = LoadInt64LE(bytes, LAST_SEQUENCE);
}

void TQLXPublishedUpdatesManager::KeepHeaderImage(TQLXHeaderImage& image) {
  // Asks for one extra word beside the common fields; RestoreHeaderImage reads it back from the
  // same place.
  KeepCommonHeaderFields(image, 1)[0] = lastSequence_;
}

void TQLXPublishedUpdatesManager::RestoreHeaderImage(const TQLXHeaderImage& image) {
  RestoreCommonHeaderFields(image);
  // An image without words leaves the sequence as it stands.
  if (!image.words.empty()) lastSequence_ = image.words[0];
}

void TQLXPublishedUpdatesManager::BuildHeader(std::span<UInt8> bytes, bool increment) {
  TQLXTableFileManager::BuildHeader(bytes, increment);
  StoreInt64LE(bytes, LAST_SEQUENCE, lastSequence_);
  // Clears the rest of the header after the sequence's eight bytes, so no stale buffer contents
  // reach the file.
  std::fill(bytes.begin() + LAST_SEQUENCE + 8, bytes.end(), UInt8{0});
}

void TQLXPublishedUpdatesManager::AssignCounters(const TQLXTableFileManager& other) {
  const auto* log = dynamic_cast<const TQLXPublishedUpdatesManager*>(&other);
  if (log == nullptr) return;
  lastSequence_ = log->lastSequence_;
  // Marked even when the sequences were equal, unlike SetLastSequence.
  MarkHeaderDirty();
}

void TQLXPublishedUpdatesManager::SetLastSequence(Int64 value) {
  if (lastSequence_ == value) return;
  lastSequence_ = value;
  MarkHeaderDirty();
}

void TQLXPublishedUpdatesManager::RaiseInvalidType() const {
  RaiseCorrupt("Invalid published updates log block type found");
}

void TQLXPublishedUpdatesManager::RaiseMissingBlock() const {
  RaiseCorrupt(FormatText("Cannot find %s during retrieval from cache", {GetBlockKindName()}));
}

// The size is either the entry's whole size or the bytes used in one block of its chain; start is
// the entry's first block.
void TQLXPublishedUpdatesManager::RaiseInvalidSize(Int32 block, Int32 size, Int32 start) const {
  const std::string kind = GetBlockKindName();
  RaiseCorrupt(FormatText("Invalid %s %s size (%s) for start %s %s",
                          {kind, std::to_string(block), std::to_string(size), kind,
                           std::to_string(start)}));
}

void TQLXPublishedUpdatesManager::AppendEntry(TQLXStream& source) {
  const auto size = static_cast<Int32>(source.GetSize());
  // A change seen by the allocation dropped the cache with the blocks taken
  // so far: the entry starts again on the fresh state.
  while (!TryAppendEntry(source, size)) {
  }
}

// False means the attempt was abandoned and must start over. With capacities of 100 in a first
// block and 110 in a continuation, 250 bytes are stored as 100, 110 and 40. An empty entry still
// takes one first block.
bool TQLXPublishedUpdatesManager::TryAppendEntry(TQLXStream& source, Int32 size) {
  // An abandoned attempt may have read part of the source, so each one rewinds it.
  source.SetPosition(0);
  bool changed = false;
  TQLXBlockRef ref = AllocateBlock(changed);
  if (!ref) return false;
  TQLXPublishedUpdatesBlock* block = &Block(ref);
  block->SetType(TYPE_FIRST);
  block->SetEntrySize(size);
  block->SetBytesUsed(0);
  block->SetDirty();
  Int32 remaining = size;
  while (remaining > 0) {
    const Int32 used = std::min(block->Capacity(), remaining);
    block->SetBytesUsed(used);
    if (source.Read(block->Data().data(), used) != used) RaiseMissingBlock();
    block->SetDirty();
    remaining -= used;
    if (remaining == 0) break;
    TQLXBlockRef next = AllocateBlock(changed);
    if (!next) return false;
    Block(next).SetType(TYPE_CONTINUATION);
    // The link is set while ref still holds the earlier block; after the move below, block points
    // at the new one.
    block->SetNextBlock(next->BlockNumber());
    ref = std::move(next);
    block = &Block(ref);
  }
  return true;
}

void TQLXPublishedUpdatesManager::ReadEntry(Int32& number, TQLXMemoryStream& target) {
  // Restarted whenever a block access finds that another process changed the
  // table's files (the cache was dropped and the header re-read).
  while (!TryReadEntry(number, target)) {
  }
}

// On success number becomes the block after the last one read, so a caller can go on from there.
// It is changed only at the end, so a restarted attempt begins at the same entry.
bool TQLXPublishedUpdatesManager::TryReadEntry(Int32& number, TQLXMemoryStream& target) {
  if (number < 1 || number > GetBlockCount()) {
    target.SetSize(0);
    RaiseInvalidType();
  }
  bool changed = false;
  TQLXBlockRef ref = GetCachedBlock(number, false, changed, 0, TQLXReadDirection::None);
  if (!ref) return false;
  TQLXPublishedUpdatesBlock* block = &Block(ref);
  if (block->Type() != TYPE_FIRST) RaiseInvalidType();

  // The most the blocks from here to the end of the file can hold: a larger
  // size is corrupt, and never sizes the target.
  const Int32 blockSize = GetBlockSize();
  // For block 3 of 5 this is one first block's capacity plus two continuations'. The product is
  // taken in 64 bits so that a large file cannot overflow it.
  const Int64 room = (blockSize - FIRST_HEADER_SIZE) +
                     static_cast<Int64>(GetBlockCount() - number) * (blockSize - CONTINUATION_HEADER_SIZE);
  const Int32 size = block->EntrySize();
  if (size < 0 || size > room) RaiseInvalidSize(number, size, number);
  target.SetSize(size);

  Int32 current = number;
  Int32 filled = 0;
  while (filled < size) {
    // Every block adds at least one byte and no more than the entry still
    // lacks, so a looping chain ends here too.
    const Int32 used = block->BytesUsed();
    if (used < 1 || used > std::min(block->Capacity(), size - filled)) {
      RaiseInvalidSize(current, used, number);
    }
    // The check above keeps this copy within both the block's data and the target.
    std::memcpy(target.Memory() + filled, block->Data().data(), static_cast<std::size_t>(used));
    filled += used;
    if (filled == size) break;
    const Int32 next = block->NextBlock();
    // A chain that ends early leaves filled below size, which raises after the loop.
    if (next < 1) break;
    if (next > GetBlockCount()) {
      RaiseCorrupt(FormatText("Invalid %s number specified for retrieval from cache",
                              {GetBlockKindName()}));
    }
    // Estimates the blocks still to come: 10000 bytes left at a capacity of 4000 gives 2, and 1000
    // left gives 1, capped by the manager's read-ahead count.
    const Int32 readAhead =
        std::min(std::max(1, (size - filled) / block->Capacity()), GetReadAheadCount());
    TQLXBlockRef nextRef = GetCachedBlock(next, true, changed, readAhead, TQLXReadDirection::Forward);
    if (!nextRef) return false;
    if (Block(nextRef).Type() != TYPE_CONTINUATION) RaiseInvalidType();
    ref = std::move(nextRef);
    block = &Block(ref);
    current = next;
  }
  number = current + 1;
  ref.Release();
  if (filled < size) RaiseMissingBlock();
  return true;
}

bool TQLXPublishedUpdatesManager::VerifyBlocks(bool repair, bool& errorsFound) {
  // Built once and shared by later calls; it gives the common chain check access to this block
  // type's fields.
  static const TQLXChainBlockFieldsOf<TQLXPublishedUpdatesBlock, false> fields;
  return VerifyBlockChains(*this, fields, "Verifying published updates (structure-only)", repair,
                           errorsFound);
}

}  // namespace qlx
