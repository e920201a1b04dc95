#include "qlxblockcache.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "qlxerror.h"
#include "qlxlayout.h"
#include "qlxpagestore.h"
#include "qlxstring.h"
#include "qlxtablefile.h"

namespace qlx {

// ---------------------------------------------------------------------------
// Block buffers

TQLXTableFileBuffer::TQLXTableFileBuffer(TQLXTableFileManager& manager)
    : manager_(manager), stream_(manager.CharacterSet()) {
  StartImage(manager.GetBlockSize());
}

TQLXTableFileBuffer::TQLXTableFileBuffer(TQLXTableFileManager& manager, std::span<UInt8> room)
    : manager_(manager), stream_(manager.CharacterSet()) {
  std::memset(room.data(), 0, room.size());
  stream_.UseExternalMemory(room.data(), static_cast<Int32>(room.size()));
}

TQLXTableFileBuffer::~TQLXTableFileBuffer() = default;

void TQLXTableFileBuffer::StartImage(Int32 size) {
  // Memory the stream holds already (its own, or the room it was made with)
  // serves again.
  if (stream_.Capacity() == 0 && size > 0 && size <= ZERO_IMAGE_BYTES) {
    zeroSize_ = size;
    if (shared_ == nullptr || shared_ == zeroImage_) {
      shared_ = zeroImage_;
      sharedSize_ = size;
    }
    return;
  }
  zeroSize_ = 0;
  if (shared_ == zeroImage_) shared_ = nullptr;
  stream_.SetSize(size);
  if (stream_.Size() > 0) std::memset(stream_.Memory(), 0, static_cast<std::size_t>(stream_.Size()));
}

void TQLXTableFileBuffer::MakeOwnImage(bool overwritten) {
  if (overwritten) {
    stream_.SetSizeForOverwrite(zeroSize_);
  } else {
    stream_.SetSize(zeroSize_);
  }
  zeroSize_ = 0;
  if (shared_ == zeroImage_) shared_ = nullptr;
  ++manager_.statistics_.ImagesMade;
}

void TQLXTableFileBuffer::ZeroImage() {
  DropShared();
  if (zeroSize_ == 0 && stream_.Size() > 0)
    std::memset(stream_.Memory(), 0, static_cast<std::size_t>(stream_.Size()));
}

// ---------------------------------------------------------------------------
// Buffer memory

// What lies in front of every buffer object: the slab it was carved from, or
// none. Sixteen bytes, so the object keeps the alignment of an allocation.
struct alignas(16) TBufferMemoryHead {
  TQLXBufferSlab* slab = nullptr;
};

// Room for many buffers in one allocation, carved in order and never reused:
// it goes when the manager no longer carves from it and its last buffer has
// gone. One thread uses it, as its manager, whose tally of slab bytes
// (held) it keeps: the manager's buffers go before the manager.
class alignas(16) TQLXBufferSlab {
 public:
  // Room for BUFFERS buffers of size bytes, the manager's hold counted.
  static TQLXBufferSlab* Make(std::size_t size, UInt64& held) {
    const std::size_t bytes = sizeof(TQLXBufferSlab) + BUFFERS * Stride(size);
    held += bytes;
    return new (::operator new(bytes)) TQLXBufferSlab(bytes, held);
  }
  // A buffer's memory (behind its head), or nil when the room is used up.
  void* Carve(std::size_t size) {
    const std::size_t stride = Stride(size);
    if (used_ + stride > bytes_) return nullptr;
    auto* head = new (reinterpret_cast<UInt8*>(this) + used_) TBufferMemoryHead{this};
    used_ += stride;
    ++live_;
    return head + 1;
  }
  // A buffer carved here, or the manager's hold, ends.
  void Release() noexcept {
    if (--live_ > 0) return;
    held_ -= bytes_;
    this->~TQLXBufferSlab();
    ::operator delete(this);
  }

 private:
  // Enough for a run of appended rows to pay one allocation in many, few
  // enough that a slab kept by one cached buffer holds little else.
  static constexpr std::size_t BUFFERS = 16;
  static std::size_t Stride(std::size_t size) {
    const std::size_t whole = sizeof(TBufferMemoryHead) + size;
    return (whole + alignof(TBufferMemoryHead) - 1) / alignof(TBufferMemoryHead) *
           alignof(TBufferMemoryHead);
  }
  TQLXBufferSlab(std::size_t bytes, UInt64& held) : bytes_(bytes), held_(held) {}

  std::size_t bytes_;
  UInt64& held_;
  std::size_t used_ = sizeof(TQLXBufferSlab);
  Int64 live_ = 1;
};
static_assert(sizeof(TQLXBufferSlab) % alignof(TBufferMemoryHead) == 0);

void* TQLXTableFileBuffer::operator new(std::size_t size) {
  auto* head = new (::operator new(sizeof(TBufferMemoryHead) + size)) TBufferMemoryHead{};
  return head + 1;
}

void TQLXTableFileBuffer::operator delete(void* memory) noexcept {
  if (memory == nullptr) return;
  auto* head = static_cast<TBufferMemoryHead*>(memory) - 1;
  if (head->slab != nullptr) {
    head->slab->Release();
  } else {
    ::operator delete(head);
  }
}

void* TQLXTableFileManager::TakeBufferMemory(std::size_t size) {
  if (BufferCount() < capacity_) return TQLXTableFileBuffer::operator new(size);
  if (slab_ != nullptr) {
    if (void* memory = slab_->Carve(size)) return memory;
    std::exchange(slab_, nullptr)->Release();
  }
  slab_ = TQLXBufferSlab::Make(size, statistics_.SlabBytes);
  return slab_->Carve(size);
}

void TQLXTableFileBuffer::CopyShared() {
  if (zeroSize_ > 0) {
    // An image not made yet that shows its zeros: made (zeroed), nothing
    // to copy.
    if (shared_ == zeroImage_) {
      MakeOwnImage();
      return;
    }
    RefuseWindowedChange();
    // Bytes the copy below covers need no zeros first.
    MakeOwnImage(sharedSize_ >= zeroSize_);
  } else {
    RefuseWindowedChange();
  }
  const Int32 count = std::min(stream_.Size(), sharedSize_);
  std::memcpy(stream_.Memory(), shared_, static_cast<std::size_t>(count));
  manager_.statistics_.BytesCopied += static_cast<UInt64>(count);
  DropShared();
}

void TQLXTableFileBuffer::RefuseWindowedChange() const {
  // The window's buffer shows a block outside the cache to a reader only: a
  // change through it would never reach the file.
  if (windowed_) {
    manager_.RaiseCorrupt(
        FormatText("Change of a %s shown for reading only", {manager_.GetBlockKindName()}));
  }
}

void TQLXTableFileBuffer::Share(std::shared_ptr<const UInt8[]> keep, const UInt8* bytes,
                                Int32 count) {
  sharedKeep_ = std::move(keep);
  shared_ = bytes;
  sharedSize_ = count;
}

void TQLXTableFileBuffer::LoadFromStream(TQLXStream& stream) {
  DropShared();
  UInt8* image = OwnMemory();
  stream.Read(image, stream_.Size());
  ReadHeader();
  headerParsed_ = true;
}

void TQLXTableFileBuffer::SaveToStream(TQLXStream& stream) {
  WriteHeader();
  Unshare();
  OwnImage();
  stream.Write(stream_.Memory(), stream_.Size());
}

void TQLXTableFileBuffer::Assign(const TQLXTableFileBuffer& source) {
  blockNumber_ = source.blockNumber_;
  nextBlock_ = source.nextBlock_;
  dirty_ = source.dirty_;
  if (ShowSharedOf(source)) return;
  const std::span<const UInt8> from = source.View();
  const std::span<UInt8> image = Image();
  std::memcpy(image.data(), from.data(), std::min(image.size(), from.size()));
}

void TQLXTableFileBuffer::CopyImage(const TQLXTableFileBuffer& source) {
  Assign(source);
  const std::span<const UInt8> from = source.View();
  const std::span<UInt8> image = Image();
  std::memcpy(image.data(), from.data(), std::min(image.size(), from.size()));
}

bool TQLXTableFileBuffer::IsEqual(const TQLXTableFileBuffer& other) const {
  return blockNumber_ == other.blockNumber_ && nextBlock_ == other.nextBlock_;
}

void TQLXTableFileBuffer::ReadFromRun(TQLXMemoryStream& readBuffer) {
  if (pinCount_ > 0 || dirty_ || skipNextRead_) {
    // The cached image is newer than the bytes on disk.
    readBuffer.Seek(ImageSize(), SEEK_FROM_CURRENT);
    skipNextRead_ = false;
    return;
  }
  DropShared();
  UInt8* image = OwnMemory();
  readBuffer.Read(image, stream_.Size());
  headerParsed_ = false;
}

void TQLXTableFileBuffer::WriteToRun(TQLXMemoryStream& writeBuffer) {
  const std::span<const UInt8> image = ImageToWrite();
  writeBuffer.Write(image.data(), static_cast<Int32>(image.size()));
}

std::span<const UInt8> TQLXTableFileBuffer::ImageToWrite() {
  WriteHeader();
  Unshare();
  return View();
}

void TQLXTableFileBuffer::WriteHeader() { StoreInt32LE(Image(), 0, nextBlock_); }

void TQLXTableFileBuffer::ReadHeader() { nextBlock_ = LoadInt32LE(View(), 0); }

void TQLXTableFileBuffer::Reset() {
  nextBlock_ = 0;
  dirty_ = false;
  skipNextRead_ = false;
  headerParsed_ = true;
}

void TQLXTableFileBuffer::Renew() {
  DropShared();
  // The block size may have changed since the buffer was made.
  StartImage(manager_.GetBlockSize());
  stream_.SetPosition(0);
  blockNumber_ = 0;
  nextBlock_ = 0;
  pinCount_ = 0;
  dirty_ = false;
  listed_ = false;
  skipNextRead_ = false;
  headerParsed_ = true;
  orphaned_ = false;
  savepointId_ = 0;
  newer_ = nullptr;
  older_ = nullptr;
}

void TQLXTableFileBuffer::SetNextBlock(Int32 value) {
  if (value == nextBlock_) return;
  nextBlock_ = value;
  dirty_ = true;
}

void TQLXTableFileBuffer::EnsureHeaderParsed() {
  if (headerParsed_) return;
  ReadHeader();
  headerParsed_ = true;
}

TQLXBlockRef& TQLXBlockRef::operator=(TQLXBlockRef&& other) noexcept {
  if (this != &other) {
    Release();
    manager_ = other.manager_;
    buffer_ = other.buffer_;
    other.buffer_ = nullptr;
  }
  return *this;
}

void TQLXBlockRef::Release() {
  if (buffer_ == nullptr) return;
  TQLXTableFileBuffer* buffer = buffer_;
  buffer_ = nullptr;
  manager_->ReleaseBlockBuffer(buffer);
}

void TQLXBufferList::PushHead(TQLXTableFileBuffer* buffer) {
  buffer->newer_ = nullptr;
  buffer->older_ = head_;
  if (head_ != nullptr) head_->newer_ = buffer;
  head_ = buffer;
  if (tail_ == nullptr) tail_ = buffer;
  ++count_;
}

void TQLXBufferList::Remove(TQLXTableFileBuffer* buffer) {
  if (buffer->newer_ != nullptr) buffer->newer_->older_ = buffer->older_;
  else head_ = buffer->older_;
  if (buffer->older_ != nullptr) buffer->older_->newer_ = buffer->newer_;
  else tail_ = buffer->newer_;
  buffer->newer_ = nullptr;
  buffer->older_ = nullptr;
  --count_;
}

TQLXTableFileBuffer* TQLXBufferMap::Find(Int32 number) const {
  ++finds_;
  if (count_ == 0) return nullptr;
  for (TQLXTableFileBuffer* b = Slot(number).get(); b != nullptr; b = b->hashNext_.get()) {
    ++steps_;
    if (b->blockNumber_ == number) return b;
  }
  return nullptr;
}

std::unique_ptr<TQLXTableFileBuffer>& TQLXBufferMap::Slot(Int32 number) {
  // Block numbers are dense and mostly visited in runs: the low bits spread
  // them evenly, and neighbouring blocks share neighbouring slots, so a scan
  // or an append walks the slot array in order instead of missing the
  // processor cache on every block.
  return slots_[static_cast<UInt32>(number) & mask_];
}

const std::unique_ptr<TQLXTableFileBuffer>& TQLXBufferMap::Slot(Int32 number) const {
  return slots_[static_cast<UInt32>(number) & mask_];
}

void TQLXBufferMap::Rehash(std::size_t size) {
  std::vector<std::unique_ptr<TQLXTableFileBuffer>> old(size);
  // Allocated first: a failure leaves the map as it was.
  old.swap(slots_);
  mask_ = static_cast<UInt32>(size - 1);
  // The buffers pass from chain to chain by their raw pointers: nothing
  // here throws, and a large transaction's cache moves each buffer at every
  // doubling, where the moves of owning pointers cost several times as much.
  for (std::unique_ptr<TQLXTableFileBuffer>& head : old) {
    ++steps_;
    TQLXTableFileBuffer* b = head.release();
    while (b != nullptr) {
      ++steps_;
      TQLXTableFileBuffer* next = b->hashNext_.release();
      std::unique_ptr<TQLXTableFileBuffer>& slot = Slot(b->blockNumber_);
      b->hashNext_.reset(slot.release());
      slot.reset(b);
      b = next;
    }
  }
}

void TQLXBufferMap::Grow() { Rehash(slots_.empty() ? MIN_SLOTS : slots_.size() * 2); }

void TQLXBufferMap::ShrinkToFit() {
  std::size_t size = slots_.size();
  while (size > MIN_SLOTS && static_cast<std::size_t>(count_) * 4 < size) size /= 2;
  if (size < slots_.size()) Rehash(size);
}

void TQLXBufferMap::Insert(std::unique_ptr<TQLXTableFileBuffer> buffer) {
  if (static_cast<std::size_t>(count_) >= slots_.size()) Grow();
  std::unique_ptr<TQLXTableFileBuffer>& slot = Slot(buffer->blockNumber_);
  buffer->hashNext_ = std::move(slot);
  slot = std::move(buffer);
  ++count_;
}

std::unique_ptr<TQLXTableFileBuffer> TQLXBufferMap::Extract(Int32 number) {
  if (count_ == 0) return nullptr;
  for (std::unique_ptr<TQLXTableFileBuffer>* link = &Slot(number); *link;
       link = &(*link)->hashNext_) {
    ++steps_;
    if ((*link)->blockNumber_ != number) continue;
    std::unique_ptr<TQLXTableFileBuffer> found = std::move(*link);
    *link = std::move(found->hashNext_);
    --count_;
    return found;
  }
  return nullptr;
}

void TQLXBufferMap::Clear() {
  // Chain by chain, one buffer at a time: no recursion down a chain.
  for (std::unique_ptr<TQLXTableFileBuffer>& head : slots_) {
    while (head) head = std::move(head->hashNext_);
  }
  count_ = 0;
  ShrinkToFit();
}

void ReleaseBufferSlab(TQLXBufferSlab* slab) noexcept { slab->Release(); }

// ---------------------------------------------------------------------------
// The manager's cache: capacity, trims and drops

void TQLXTableFileManager::TrimCache() { TrimCacheTo(capacity_); }

void TQLXTableFileManager::TrimCacheForNextRows() {
  TrimCacheTo(peakDirtyCount_, TDroppedBuffers::KeptForRefill);
}

void TQLXTableFileManager::TrimCacheTo(Int32 target) {
  TrimCacheTo(target, TDroppedBuffers::Freed);
}

void TQLXTableFileManager::TrimCacheTo(Int32 target, TDroppedBuffers dropped) {
  // Kept ones never bring the cache's buffers above what it holds now.
  const Int64 held = static_cast<Int64>(BufferCount()) + static_cast<Int64>(spareBuffers_.size());
  TQLXTableFileBuffer* b = clean_.Tail();
  while (b != nullptr && BufferCount() > target) {
    ++steps_;
    TQLXTableFileBuffer* newer = b->newer_;
    if (!b->dirty_ && b->pinCount_ == 0) {
      clean_.Remove(b);
      std::unique_ptr<TQLXTableFileBuffer> owned = buffers_.Extract(b->blockNumber_);
      if (!owned) {
        RaiseCorrupt(
            FormatText("Cannot find %s during ejection from cache", {GetBlockKindName()}));
      }
      if (dropped == TDroppedBuffers::KeptForRefill) KeepSpareBuffer(std::move(owned), held);
    }
    b = newer;
  }
  if (dropped == TDroppedBuffers::Freed) GiveBackSpareBuffers();
  buffers_.ShrinkToFit();
}

void TQLXTableFileManager::GiveBackSpareBuffers() noexcept {
  const auto room = std::max<Int64>(static_cast<Int64>(capacity_) - BufferCount(), 0);
  if (static_cast<Int64>(spareBuffers_.size()) <= room) return;
  spareBuffers_.resize(static_cast<std::size_t>(room));
}

void TQLXTableFileManager::Orphan(TQLXTableFileBuffer* buffer) {
  std::unique_ptr<TQLXTableFileBuffer> owned = buffers_.Extract(buffer->blockNumber_);
  buffer->orphaned_ = true;
  buffer->listed_ = false;
  if (owned) orphans_.emplace(buffer, std::move(owned));
}

void TQLXTableFileManager::DropCache(bool dirtyOnly) {
  DropCache(dirtyOnly, TDroppedBuffers::Freed);
}

void TQLXTableFileManager::DropCache(bool dirtyOnly, TDroppedBuffers dropped) {
  ++shapeCount_;
  OnCacheDropped();
  CloseWindow();
  // Stored pages hold only the file's bytes: a rollback's drop of the dirty
  // blocks leaves them right.
  if (!dirtyOnly) {
    if (TQLXFilePages* pages = StoredPages()) pages->DropAll();
  }
  InvalidateSavepoints();
  auto drop = [this, dropped](TQLXBufferList& list, TQLXTableFileBuffer* b) {
    list.Remove(b);
    if (b->pinCount_ > 0) {
      Orphan(b);
    } else if (dropped == TDroppedBuffers::KeptForRefill) {
      KeepSpareBuffer(buffers_.Extract(b->blockNumber_));
    } else {
      buffers_.Extract(b->blockNumber_);
    }
  };
  for (TQLXTableFileBuffer* b = dirty_.Head(); b != nullptr;) {
    ++steps_;
    TQLXTableFileBuffer* older = TQLXBufferList::Older(b);
    drop(dirty_, b);
    b = older;
  }
  for (TQLXTableFileBuffer* b = clean_.Head(); b != nullptr;) {
    ++steps_;
    TQLXTableFileBuffer* older = TQLXBufferList::Older(b);
    if (!dirtyOnly || b->dirty_) drop(clean_, b);
    b = older;
  }
}

// ---------------------------------------------------------------------------
// Buffers for blocks: recency, new buffers and victims

void TQLXTableFileManager::Touch(TQLXTableFileBuffer* buffer) {
  TQLXBufferList& list = ListOf(buffer);
  // A block got again before any other (a writer's next row) heads already.
  if (list.Head() == buffer) return;
  list.Remove(buffer);
  list.PushHead(buffer);
}

TQLXTableFileBuffer* TQLXTableFileManager::NewBuffer(Int32 number) {
  std::unique_ptr<TQLXTableFileBuffer> buffer;
  if (!spareBuffers_.empty()) {
    buffer = std::move(spareBuffers_.back());
    spareBuffers_.pop_back();
    buffer->Renew();
  } else {
    buffer = CreateBuffer();
    ++statistics_.BuffersMade;
  }
  TQLXTableFileBuffer* raw = buffer.get();
  raw->Reset();
  raw->blockNumber_ = number;
  buffers_.Insert(std::move(buffer));
  clean_.PushHead(raw);
  return raw;
}

void TQLXTableFileManager::KeepSpareBuffer(std::unique_ptr<TQLXTableFileBuffer> buffer) noexcept {
  KeepSpareBuffer(std::move(buffer), capacity_);
}

void TQLXTableFileManager::KeepSpareBuffer(std::unique_ptr<TQLXTableFileBuffer> buffer,
                                           Int64 limit) noexcept {
  if (!buffer || !RenewsBuffers()) return;
  if (static_cast<Int64>(BufferCount()) + static_cast<Int64>(spareBuffers_.size()) >= limit) {
    return;
  }
  // The file's pages it may show are not the spare's to keep alive.
  buffer->DropShared();
  try {
    spareBuffers_.push_back(std::move(buffer));
  } catch (const std::bad_alloc&) {
    // No room to keep it: it goes, as a dropped buffer always went.
  }
}

void TQLXTableFileManager::WidenCache(Int64 bytes) {
  const Int64 blocks = bytes / std::max(GetBlockSize(), 1);
  capacity_ = std::max(capacity_, static_cast<Int32>(std::min<Int64>(blocks, INT32_MAX / 2)));
}

void TQLXTableFileManager::RestoreCapacity() {
  capacity_ = RoundUpToMultiple(std::max(GetCacheBlockCount(), 1), 2);
  TrimCache();
}

TQLXTableFileBuffer* TQLXTableFileManager::FindVictim() const {
  for (TQLXTableFileBuffer* b = clean_.Tail(); b != nullptr; b = b->newer_) {
    ++steps_;
    if (!b->dirty_ && b->pinCount_ == 0) return b;
  }
  return nullptr;
}

TQLXTableFileBuffer* TQLXTableFileManager::AllocateBuffer(Int32 number) {
  ++statistics_.BuffersTaken;
  if (BufferCount() < capacity_) return NewBuffer(number);
  TQLXTableFileBuffer* victim = nullptr;
  if (mode_ == TQLXTableFileMode::Exclusive) {
    victim = FindVictim();
    // Under a savepoint the operation's half-made changes must not reach
    // the file: the cache grows instead.
    if (victim == nullptr && savepointDepth_ == 0) {
      owner_.BeforeEvictionFlush(*this);
      Flush(false);
      victim = FindVictim();
    }
  } else if (GetReadAheadCount() + dirty_.Count() < BufferCount()) {
    // Shared and transaction modes keep slack rather than write dirty blocks.
    victim = FindVictim();
  }
  if (victim == nullptr) return NewBuffer(number);
  std::unique_ptr<TQLXTableFileBuffer> owned = buffers_.Extract(victim->blockNumber_);
  if (!owned) {
    RaiseCorrupt(FormatText("Cannot find %s during ejection from cache", {GetBlockKindName()}));
  }
  clean_.Remove(victim);
  // A block appended in this buffer starts from the bytes the buffer held,
  // as it always has; any other is read over them whole.
  if (number == header_.NextBlock) {
    victim->Unshare();
  } else {
    victim->DropShared();
  }
  victim->Reset();
  victim->blockNumber_ = number;
  victim->savepointId_ = 0;
  clean_.PushHead(victim);
  // The extraction left room: no growth, so no failure, while it is out.
  buffers_.Insert(std::move(owned));
  return victim;
}

}  // namespace qlx
