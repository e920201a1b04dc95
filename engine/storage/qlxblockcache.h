// The table-file block cache: the buffers that hold a file's blocks, the
// pins that keep them while they are used, the recency lists and the map by
// block number in which the manager keeps them.
//
// A buffer holds one block's image, block header included, with its number,
// next link, pin count and flags; the kinds of table file extend it with
// the fields of their block headers. Its memory carries the object and the
// image in one allocation, carved from a slab of many while the cache runs
// past its capacity. TQLXBlockRef unpins a block exactly once.
// TQLXBufferList keeps the clean or the dirty buffers most recently used
// first; TQLXBufferMap owns the cached buffers by block number.
//
// Which block is cached, evicted, trimmed or dropped is the manager's
// (TQLXTableFileManager, whose cache part is in qlxblockcache.cpp).
//
// Thread safety: as TQLXTableFileManager, which these serve.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "qlxstream.h"
#include "qlxtypes.h"

namespace qlx {

class TQLXBufferSlab;
class TQLXTableFileManager;

// Ends the manager's hold on the slab it carves buffers from.
void ReleaseBufferSlab(TQLXBufferSlab* slab) noexcept;

// ---------------------------------------------------------------------------
// Block buffers

class TQLXTableFileBuffer {
 public:
  explicit TQLXTableFileBuffer(TQLXTableFileManager& manager);
  // The block image in room (zeroed here), which lives as long as the
  // buffer: see MakeWithImage.
  TQLXTableFileBuffer(TQLXTableFileManager& manager, std::span<UInt8> room);
  virtual ~TQLXTableFileBuffer();
  TQLXTableFileBuffer(const TQLXTableFileBuffer&) = delete;
  TQLXTableFileBuffer& operator=(const TQLXTableFileBuffer&) = delete;

  // A buffer of kind T, constructed from the manager and a room of the
  // block size, with that room right behind the object in one allocation:
  // a transaction that appends a block per row takes one allocation per
  // block instead of two, and its bytes lie beside its fields.
  // While the cache holds more buffers than its capacity (a transaction's
  // changed blocks, kept to its end) the memory is carved from a slab the
  // manager allocates for many buffers (TakeBufferMemory).
  template <typename T>
  static std::unique_ptr<T> MakeWithImage(TQLXTableFileManager& manager);
  // Every buffer's memory carries a word in front of the object naming the
  // slab it was carved from (none: an allocation of its own), so that the
  // one delete frees a buffer made any way; a slab goes with its last buffer.
  static void* operator new(std::size_t size);
  static void* operator new(std::size_t /*size*/, void* where) noexcept { return where; }
  static void operator delete(void* memory) noexcept;

  // Bytes of the block header at offset 0 (the next link in the base).
  virtual Int32 GetHeaderSize() const { return 4; }
  // Block-size bytes from or to a stream, at its position.
  virtual void LoadFromStream(TQLXStream& stream);
  virtual void SaveToStream(TQLXStream& stream);
  // Block number, next link, dirty flag and block image.
  virtual void Assign(const TQLXTableFileBuffer& source);
  // A savepoint's copy of a block of the same file, either way: what Assign
  // copies and every byte of the block (a kind may Assign only the bytes
  // that carry meaning, and the rest would reach the file changed).
  virtual void CopyImage(const TQLXTableFileBuffer& source);
  // Same block number and next link.
  virtual bool IsEqual(const TQLXTableFileBuffer& other) const;
  // Takes the block's bytes from the read buffer at its position, unless the
  // block is pinned, dirty or marked to skip that read: then skips them.
  virtual void ReadFromRun(TQLXMemoryStream& readBuffer);
  // Writes the header fields into the image and appends the image.
  virtual void WriteToRun(TQLXMemoryStream& writeBuffer);
  // The block as the file is to hold it: the header fields written into the
  // buffer's own image, which the span shows.
  std::span<const UInt8> ImageToWrite();
  // The header fields to or from the start of the block image.
  virtual void WriteHeader();
  virtual void ReadHeader();
  // Next link 0; dirty, listed and skip-next-read clear; header parsed.
  virtual void Reset();
  // Back to the state of a buffer just made for its manager: a zero image of
  // the block size, no number, link, pin or flag. A kind with state of its
  // own renews it too.
  virtual void Renew();

  Int32 BlockNumber() const { return blockNumber_; }
  void SetBlockNumber(Int32 value) { blockNumber_ = value; }
  Int32 NextBlock() const { return nextBlock_; }
  // Marks the block dirty only when the value changes.
  void SetNextBlock(Int32 value);
  bool Dirty() const { return dirty_; }
  void SetDirty() { dirty_ = true; }
  Int32 PinCount() const { return pinCount_; }
  void Pin() { ++pinCount_; }
  void Unpin() {
    if (pinCount_ > 0) --pinCount_;
  }
  bool Listed() const { return listed_; }
  bool SkipNextRead() const { return skipNextRead_; }
  void EnsureHeaderParsed();
  // The block's bytes for a change: the one way to them that allows a write.
  // A buffer still showing the file's own bytes (see Shared) takes a private
  // copy of them first.
  TQLXMemoryStream& Stream() {
    Unshare();
    return stream_;
  }
  std::span<UInt8> Image() {
    Unshare();
    return {stream_.Memory(), static_cast<std::size_t>(stream_.Size())};
  }
  // The block's bytes for reading only, wherever they are: no copy.
  std::span<const UInt8> View() const {
    if (shared_ != nullptr) return {shared_, static_cast<std::size_t>(sharedSize_)};
    return {stream_.Memory(), static_cast<std::size_t>(stream_.Size())};
  }
  // The size of Image, shared or not.
  Int32 ImageSize() const { return zeroSize_ > 0 ? zeroSize_ : stream_.Size(); }
  // Zeroes the whole image (forgetting shared bytes), its size kept: a
  // buffer made ready for another use as if new.
  void ZeroImage();
  // The buffer shows a block of a file kept in this process's memory where
  // the file keeps it, instead of a copy: until the first change, which
  // copies it into the buffer's own memory.
  // (A file's bytes are always shown with their keep; the zeros of an image
  // not made yet, with none.)
  bool Shared() const { return sharedKeep_ != nullptr; }
  TQLXTableFileManager& Manager() const { return manager_; }

 protected:
  void ClearDirty() { dirty_ = false; }
  // Shows the bytes source shows where a file kept in this process keeps
  // them, when they are a whole image of this buffer's size: true then, and
  // nothing is copied until a change (as for a block read that way). They
  // never change, and a change of either buffer copies them.
  bool ShowSharedOf(const TQLXTableFileBuffer& source) {
    if (!source.Shared() || source.sharedSize_ != ImageSize()) return false;
    // A scan's next row mostly lies in the page this buffer already keeps:
    // then the keep stays as it is, with no count taken and let go per row.
    if (sharedKeep_ != source.sharedKeep_) sharedKeep_ = source.sharedKeep_;
    shared_ = source.shared_;
    sharedSize_ = source.sharedSize_;
    return true;
  }

 private:
  friend class TQLXTableFileManager;
  friend class TQLXBufferList;
  friend class TQLXBufferMap;

  // The shared bytes into the buffer's own memory (then no longer shared);
  // an image not made yet gets its memory.
  void Unshare() {
    if (shared_ != nullptr) CopyShared();
  }
  void CopyShared();
  // Raises for the read window's buffer, which no change may reach.
  void RefuseWindowedChange() const;
  // Shows bytes (count of them, kept alive by keep) instead of its own.
  void Share(std::shared_ptr<const UInt8[]> keep, const UInt8* bytes, Int32 count);
  // Forgets the shared bytes without copying them: for a buffer whose own
  // memory is about to be overwritten whole. An image not yet made shows
  // its zeros again.
  void DropShared() noexcept {
    sharedKeep_.reset();
    if (zeroSize_ > 0) {
      shared_ = zeroImage_;
      sharedSize_ = zeroSize_;
    } else {
      shared_ = nullptr;
    }
  }
  // A zero image of size bytes: memory of its own only when too large to be
  // shown from the shared zeros.
  void StartImage(Int32 size);
  // The buffer's own memory for its image, made (zeroed) on the first need.
  void OwnImage() {
    if (zeroSize_ > 0) MakeOwnImage();
  }
  // overwritten: the caller writes every byte of it at once, so it is not
  // zeroed first.
  void MakeOwnImage(bool overwritten = false);
  // Bytes of a buffer's own image at the point they are about to be read
  // into: a deferred zero image gets its memory first.
  UInt8* OwnMemory() {
    OwnImage();
    return stream_.Memory();
  }

  // The largest image a buffer shows from the shared zeros instead of
  // memory of its own: every default page and block size, and more.
  static constexpr Int32 ZERO_IMAGE_BYTES = 64 * 1024;
  // What a buffer whose image is not made yet shows (as shared bytes, which
  // Shared does not count). Read-only, so that a write reaching it through
  // a missed claim of memory faults at once instead of changing what every
  // unmade image shows; its pages cost nothing until read.
  alignas(64) static inline const UInt8 zeroImage_[ZERO_IMAGE_BYTES] = {};

  TQLXTableFileManager& manager_;
  TQLXMemoryStream stream_;
  // While set, the block's bytes are these, not stream_'s.
  const UInt8* shared_ = nullptr;
  Int32 sharedSize_ = 0;
  // While positive, the image is this many zero bytes (shown from
  // zeroImage_ unless other bytes are shared) and the stream holds no memory
  // yet: most buffers of a file kept in memory only ever show the file's own
  // bytes (Share), and a table's first read would otherwise allocate, zero
  // and touch every page of every buffer it makes.
  Int32 zeroSize_ = 0;
  std::shared_ptr<const UInt8[]> sharedKeep_;
  Int32 blockNumber_ = 0;
  Int32 nextBlock_ = 0;
  Int32 pinCount_ = 0;
  bool dirty_ = false;
  bool listed_ = false;
  bool skipNextRead_ = false;
  bool headerParsed_ = true;
  bool orphaned_ = false;  // dropped from the cache while pinned
  bool windowed_ = false;  // the manager's read-window buffer, never cached
  // The innermost operation savepoint that has this block's before-image
  // (0: none).
  Int32 savepointId_ = 0;
  // Links of the list the buffer is on (clean or dirty), toward its head and tail.
  TQLXTableFileBuffer* newer_ = nullptr;
  TQLXTableFileBuffer* older_ = nullptr;
  // The next buffer of its chain in the manager's map.
  std::unique_ptr<TQLXTableFileBuffer> hashNext_;
};

// A pinned block: unpins it exactly once, when released or destroyed.
class TQLXBlockRef {
 public:
  TQLXBlockRef() = default;
  TQLXBlockRef(TQLXTableFileManager* manager, TQLXTableFileBuffer* buffer)
      : manager_(manager), buffer_(buffer) {}
  TQLXBlockRef(TQLXBlockRef&& other) noexcept
      : manager_(other.manager_), buffer_(other.buffer_) {
    other.buffer_ = nullptr;
  }
  TQLXBlockRef& operator=(TQLXBlockRef&& other) noexcept;
  TQLXBlockRef(const TQLXBlockRef&) = delete;
  TQLXBlockRef& operator=(const TQLXBlockRef&) = delete;
  ~TQLXBlockRef() { Release(); }

  void Release();
  TQLXTableFileBuffer* Get() const { return buffer_; }
  TQLXTableFileBuffer* operator->() const { return buffer_; }
  TQLXTableFileBuffer& operator*() const { return *buffer_; }
  explicit operator bool() const { return buffer_ != nullptr; }

 private:
  TQLXTableFileManager* manager_ = nullptr;
  TQLXTableFileBuffer* buffer_ = nullptr;
};

// A pinned block of one kind (T, a TQLXTableFileBuffer subclass): unpins it
// exactly once. Empty when the table's files changed under a checked get.
template <typename T>
class TQLXTypedBlockRef {
 public:
  TQLXTypedBlockRef() = default;
  explicit TQLXTypedBlockRef(TQLXBlockRef ref) : ref_(std::move(ref)) {}

  T* Get() const { return static_cast<T*>(ref_.Get()); }
  T* operator->() const { return Get(); }
  T& operator*() const { return *Get(); }
  explicit operator bool() const { return static_cast<bool>(ref_); }
  void Release() { ref_.Release(); }
  // The untyped pin, handed on; this reference ends empty.
  TQLXBlockRef Take() { return std::move(ref_); }

 private:
  TQLXBlockRef ref_;
};

// An intrusive list of buffers, most recently used at the head.
class TQLXBufferList {
 public:
  void PushHead(TQLXTableFileBuffer* buffer);
  void Remove(TQLXTableFileBuffer* buffer);
  TQLXTableFileBuffer* Head() const { return head_; }
  TQLXTableFileBuffer* Tail() const { return tail_; }
  Int32 Count() const { return count_; }
  static TQLXTableFileBuffer* Older(const TQLXTableFileBuffer* buffer) { return buffer->older_; }

 private:
  TQLXTableFileBuffer* head_ = nullptr;
  TQLXTableFileBuffer* tail_ = nullptr;
  Int32 count_ = 0;
};

// The owning map of buffers by block number: a chained hash whose chains run
// through the buffers, so that caching a block allocates nothing beyond its
// buffer. The slots double when the count reaches them.
class TQLXBufferMap {
 public:
  TQLXBufferMap() = default;
  ~TQLXBufferMap() { Clear(); }
  TQLXBufferMap(const TQLXBufferMap&) = delete;
  TQLXBufferMap& operator=(const TQLXBufferMap&) = delete;

  TQLXTableFileBuffer* Find(Int32 number) const;
  // REQUIRES: no buffer with the same number is in the map.
  void Insert(std::unique_ptr<TQLXTableFileBuffer> buffer);
  // Empty when no buffer has the number.
  std::unique_ptr<TQLXTableFileBuffer> Extract(Int32 number);
  void Clear();
  // Halves the slots while a quarter of them would still hold every buffer:
  // after a large transaction is trimmed, a cache back at its capacity does
  // not keep a slot array sized for the transaction.
  void ShrinkToFit();
  Int32 Count() const { return count_; }
  // Chain links followed and buffers moved to grow, since construction.
  Int64 Steps() const { return steps_; }
  // Look-ups (Find) since construction.
  Int64 Finds() const { return finds_; }

 private:
  std::unique_ptr<TQLXTableFileBuffer>& Slot(Int32 number);
  const std::unique_ptr<TQLXTableFileBuffer>& Slot(Int32 number) const;
  void Grow();
  void Rehash(std::size_t size);

  static constexpr std::size_t MIN_SLOTS = 16;
  std::vector<std::unique_ptr<TQLXTableFileBuffer>> slots_;
  UInt32 mask_ = 0;  // slot count - 1
  Int32 count_ = 0;
  mutable Int64 steps_ = 0;
  mutable Int64 finds_ = 0;
};

}  // namespace qlx
