/*
 * Keeps a file's bytes in a list of shared pages and serves reads, writes and seeks from it under
 * the file's guard. Ranges are split at page borders by ForEachPageSpan, and writers get their
 * page from WritablePage, which replaces a page that a reader still shares. CopyEachAt and
 * ViewPages share pages by adding a reference to them. Changes of bytes or size raise writes_,
 * from which Identity and the holders of views learn that the contents moved.
 */
#include "qlxmemfilemgr.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

namespace qlx {

namespace {

// Relaxed order is enough because only the uniqueness of the number matters, not its order against
// other memory. Counting starts at 1.
UInt64 NextMemoryFileSerial() {
  static std::atomic<UInt64> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

TQLXMemoryFile::TQLXMemoryFile(TQLXFileManager* manager)
    : TQLXFile(manager), serial_(NextMemoryFileSerial()) {}

// The serial stands where a disk file has its inode and the write count where it has its change
// time. The guard is not taken, so writes_ has to be atomic.
TQLXFileIdentity TQLXMemoryFile::Identity() const {
  return {0, serial_, static_cast<Int64>(writes_.load(std::memory_order_acquire))};
}

TQLXMemoryFile::~TQLXMemoryFile() = default;

Int64 TQLXMemoryFile::GetSize() {
  TQLXFileGuard guard(*this);
  return size_;
}

void TQLXMemoryFile::SetSize(Int64 size) {
  if (size < 0) size = 0;
  TQLXFileGuard guard(*this);
  // The pages stay, but the bytes cut off must not come back when the file
  // grows again: everything beyond the size is kept zero.
  if (size < size_) ZeroPages(size, size_);
  writes_.fetch_add(1, std::memory_order_release);
  size_ = size;
  // A cut from 20000 to 10000 keeps both pages, because one page is already covered by the 32768
  // allocated bytes; a cut to 0 frees them all.
  SetAllocatedSize(size);
  if (position_ > size) position_ = size;
}

std::unique_ptr<TQLXFileStream> TQLXMemoryFile::CreateFile() {
  TQLXFileGuard guard(*this);
  writes_.fetch_add(1, std::memory_order_release);
  size_ = 0;
  SetAllocatedSize(0);
  return TQLXFile::CreateFile();
}

void TQLXMemoryFile::SetAllocatedSize(Int64 n) {
  if (n <= 0) {
    pages_.clear();
    // clear alone would keep the vector's own storage; this asks for that to be released too.
    pages_.shrink_to_fit();
    allocatedSize_ = 0;
    return;
  }
  // Rounds up: 16384 bytes give 32767 / 16384 = 1 page, 16385 bytes give 32768 / 16384 = 2.
  const Int64 pageCount = (n + MEMORY_FILE_PAGE_SIZE - 1) / MEMORY_FILE_PAGE_SIZE;
  if (pageCount * MEMORY_FILE_PAGE_SIZE <= allocatedSize_) return;
  pages_.reserve(static_cast<size_t>(pageCount));
  while (static_cast<Int64>(pages_.size()) < pageCount)
    pages_.push_back(std::make_shared<UInt8[]>(MEMORY_FILE_PAGE_SIZE));  // zero-filled
  allocatedSize_ = pageCount * MEMORY_FILE_PAGE_SIZE;
}

void TQLXMemoryFile::ZeroPages(Int64 from, Int64 to) {
  // Bytes beyond the allocated pages have no storage, and pages added later arrive zeroed.
  to = std::min(to, allocatedSize_);
  while (from < to) {
    const size_t page = static_cast<size_t>(from / MEMORY_FILE_PAGE_SIZE);
    const Int64 offset = from % MEMORY_FILE_PAGE_SIZE;
    // Zeroing 10000 to 20000 takes 6384 bytes to the end of page 0, then 3616 at the start of page
    // 1.
    const Int64 step = std::min<Int64>(to - from, MEMORY_FILE_PAGE_SIZE - offset);
    std::memset(WritablePage(page) + offset, 0, static_cast<size_t>(step));
    from += step;
  }
}

#if defined(__SANITIZE_THREAD__)
#define QLX_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QLX_THREAD_SANITIZER 1
#endif
#endif

UInt8* TQLXMemoryFile::WritablePage(std::size_t page) {
  std::shared_ptr<UInt8[]>& bytes = pages_[page];
  // Views are only taken under the file's guard, which the caller holds, so
  // a count of 1 cannot grow meanwhile; a view let go elsewhere at the same
  // moment at worst costs a needless copy. The fence orders the holder's
  // last reads before this write. The thread sanitizer cannot follow a fence,
  // so under it every write copies the page: slower, never wrong, and
  // nothing for it to mistake for a race.
#if defined(QLX_THREAD_SANITIZER)
  const bool copy = bytes != nullptr;
#else
  // The file's own entry in pages_ accounts for one reference, so more than one means a view is
  // held.
  const bool copy = bytes.use_count() > 1;
#endif
  if (copy) {
    // The new page is left uninitialised because the copy below overwrites all of it.
    std::shared_ptr<UInt8[]> fresh(new UInt8[MEMORY_FILE_PAGE_SIZE]);
    std::memcpy(fresh.get(), bytes.get(), MEMORY_FILE_PAGE_SIZE);
    bytes = std::move(fresh);
  } else {
#if !defined(QLX_THREAD_SANITIZER)
    std::atomic_thread_fence(std::memory_order_acquire);
#endif
  }
  return bytes.get();
}

// Ten bytes from position 16380 give step(0, 16380, 4) and step(1, 0, 6). The range is not checked
// against pages_, so callers must first clip it to the size or allocate pages for it.
template <typename Step>
void TQLXMemoryFile::ForEachPageSpan(Int64 position, Int32 count, Step step) {
  while (count > 0) {
    const size_t page = static_cast<size_t>(position / MEMORY_FILE_PAGE_SIZE);
    const Int32 offset = static_cast<Int32>(position % MEMORY_FILE_PAGE_SIZE);
    const Int32 length = std::min(count, MEMORY_FILE_PAGE_SIZE - offset);
    step(page, offset, length);
    position += length;
    count -= length;
  }
}

void TQLXMemoryFile::CopyFromPages(Int64 position, UInt8* buffer, Int32 count) {
  ForEachPageSpan(position, count, [&](size_t page, Int32 offset, Int32 length) {
    std::memcpy(buffer, pages_[page].get() + offset, static_cast<size_t>(length));
    buffer += length;
  });
}

void TQLXMemoryFile::CopyToPages(Int64 position, const UInt8* buffer, Int32 count) {
  ForEachPageSpan(position, count, [&](size_t page, Int32 offset, Int32 length) {
    std::memcpy(WritablePage(page) + offset, buffer, static_cast<size_t>(length));
    buffer += length;
  });
}

Int32 TQLXMemoryFile::ReadToBytes(TQLXBytes& bytes, Int32 offset, Int32 count) {
  // The sum is formed as size_t, so two large Int32 values cannot overflow it; the sign tests come
  // first because a negative value would turn into a huge one.
  if (offset < 0 || count < 0 || static_cast<size_t>(offset) + count > bytes.size()) return -1;
  return Read(bytes.data() + offset, count);
}

Int32 TQLXMemoryFile::Read(void* buffer, Int32 count) {
  TQLXFileGuard guard(*this);
  // Seek does not clamp, so the position may lie outside the file here.
  if (count <= 0 || position_ < 0 || position_ > size_) return 0;
  const Int64 start = position_;
  // With 40 bytes left a request for 100 becomes 40; exactly at the end it becomes 0.
  if (count > size_ - position_) count = static_cast<Int32>(size_ - position_);
  position_ += count;
  CopyFromPages(start, static_cast<UInt8*>(buffer), count);
  return count;
}

bool TQLXMemoryFile::CopyHead(void* buffer, Int32 count) {
  TQLXFileGuard guard(*this);
  if (count <= 0 || count > size_) return false;
  CopyFromPages(0, static_cast<UInt8*>(buffer), count);
  return true;
}

bool TQLXMemoryFile::CopyEachAt(std::span<TQLXFileCopy> copies) {
  TQLXFileGuard guard(*this);
  for (TQLXFileCopy& copy : copies) {
    // The results are reset first, so an entry that is skipped below reports 0 bytes and holds no
    // view from an earlier use.
    copy.actual = 0;
    copy.view.reset();
    copy.viewBytes = nullptr;
    if (copy.count <= 0 || copy.offset < 0 || copy.offset >= size_) continue;
    copy.actual = static_cast<Int32>(std::min<Int64>(copy.count, size_ - copy.offset));
    const std::size_t page = static_cast<std::size_t>(copy.offset / MEMORY_FILE_PAGE_SIZE);
    const Int64 within = copy.offset % MEMORY_FILE_PAGE_SIZE;
    // A view needs one unbroken stretch: 384 bytes at offset 16000 end exactly at 16384 and
    // qualify, 385 bytes cross into the next page and are copied.
    if (copy.mayView && copy.actual == copy.count &&
        within + copy.count <= MEMORY_FILE_PAGE_SIZE) {
      copy.view = pages_[page];
      copy.viewBytes = copy.view.get() + within;
      continue;
    }
    CopyFromPages(copy.offset, static_cast<UInt8*>(copy.buffer), copy.actual);
  }
  return true;
}

bool TQLXMemoryFile::ViewPages(Int64 offset, Int64 count, TQLXPageViews& views) {
  TQLXFileGuard guard(*this);
  views.pages.clear();
  if (offset < 0 || count <= 0 || offset >= size_) return false;
  const Int64 first = offset / MEMORY_FILE_PAGE_SIZE;
  // Found from the last byte rather than the end, so 16384 bytes from offset 0 need page 0 only.
  const Int64 last = (std::min(size_, offset + count) - 1) / MEMORY_FILE_PAGE_SIZE;
  for (Int64 page = first; page <= last; ++page)
    views.pages.push_back(pages_[static_cast<std::size_t>(page)]);
  views.start = first * MEMORY_FILE_PAGE_SIZE;
  views.end = std::min(size_, (last + 1) * MEMORY_FILE_PAGE_SIZE);
  views.pageSize = MEMORY_FILE_PAGE_SIZE;
  // Relaxed is enough here: writers raise the count under the guard that is held now, so it
  // matches the pages just collected.
  views.writes = writes_.load(std::memory_order_relaxed);
  views.writeCount = &writes_;
  return true;
}

Int32 TQLXMemoryFile::WriteFromBytes(const TQLXBytes& bytes, Int32 offset, Int32 count) {
  if (offset < 0 || count < 0 || static_cast<size_t>(offset) + count > bytes.size()) return -1;
  return Write(bytes.data() + offset, count);
}

Int32 TQLXMemoryFile::Write(const void* buffer, Int32 count) {
  TQLXFileGuard guard(*this);
  // Nothing can be stored before the start of the file.
  if (position_ < 0 || position_ > INT64_MAX - count) return -1;
  if (count <= 0) return 0;
  const Int64 start = position_;
  const Int64 oldSize = size_;
  writes_.fetch_add(1, std::memory_order_release);
  if (position_ + count > size_) size_ = position_ + count;
  position_ += count;
  // The old size is always covered by pages, so only a write that ends beyond it needs more. This
  // must come before the copy, which indexes pages_ directly.
  if (position_ > oldSize) SetAllocatedSize(position_);
  CopyToPages(start, static_cast<const UInt8*>(buffer), count);
  return count;
}

bool TQLXMemoryFile::WriteEachAt(std::span<const TQLXFileWrite> writes) {
  TQLXFileGuard guard(*this);
  // All entries are checked before anything changes, so one bad entry leaves the file as it was.
  // The access position plays no part and does not move.
  Int64 end = size_;
  for (const TQLXFileWrite& write : writes) {
    if (write.offset < 0 || write.count < 0 || write.offset > INT64_MAX - write.count) return false;
    end = std::max(end, write.offset + write.count);
  }
  writes_.fetch_add(1, std::memory_order_release);
  if (end > size_) {
    SetAllocatedSize(end);
    size_ = end;
  }
  for (const TQLXFileWrite& write : writes)
    CopyToPages(write.offset, static_cast<const UInt8*>(write.buffer), write.count);
  return true;
}

Int64 TQLXMemoryFile::Seek(Int32 origin, Int64 offset) {
  TQLXFileGuard guard(*this);
  Int64 base = 0;
  if (origin == SEEK_FROM_CURRENT)
    base = position_;
  else if (origin == SEEK_FROM_END)
    base = size_;
  // Added as unsigned values, because signed overflow is undefined. The position may become
  // negative; Read then returns 0 and Write -1.
  position_ = static_cast<Int64>(static_cast<UInt64>(base) + static_cast<UInt64>(offset));
  return position_;
}

TQLXMemoryFileManager::TQLXMemoryFileManager(TQLXEnvironment* environment)
    : TQLXFileManager(environment) {}

std::unique_ptr<TQLXFile> TQLXMemoryFileManager::NewFile() {
  return std::make_unique<TQLXMemoryFile>(this);
}

}  // namespace qlx
