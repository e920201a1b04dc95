// Files kept whole in memory, in zero-filled pages of 16,384 bytes. A memory
// file exists only as an entry of its manager's table: its contents live from
// its creation until it is deleted or the manager is destroyed, whether or not
// a stream is open. Opening, renaming or deleting an unknown name raises
// "File %s not found". OpenOrCreateFileStream finds or adds the entry under
// the manager's table lock, so it never empties a file another session made.
//
// CopyEachAt may hand a reader a view of a page instead of a copy. A page
// with a view outstanding is never written again: a write, a cut or a zero
// fill of it first gives the file a fresh copy of the page, so that the
// bytes a view shows stay as they were for as long as it is held, whoever
// writes the file. ViewPages hands over whole pages that way, with the
// file's write count: a reader may show blocks from them for as long as the
// count has not moved.
//
// Thread safety: as the file layer (qlxfilemgr.h).
#pragma once

#include <memory>
#include <vector>

#include "qlxfilemgr.h"

namespace qlx {

constexpr Int32 MEMORY_FILE_PAGE_SIZE = 16384;

class TQLXMemoryFile : public TQLXFile {
 public:
  explicit TQLXMemoryFile(TQLXFileManager* manager);
  ~TQLXMemoryFile() override;

  Int64 GetSize() override;
  // Keeps the pages of a smaller non-zero size (their bytes beyond it become
  // zero); the access position is cut to the new size when it lay beyond.
  void SetSize(Int64 size) override;
  // Memory files keep no times.
  Timestamp GetCreatedTime() override { return Timestamp(0); }
  Timestamp GetModifiedTime() override { return Timestamp(0); }
  // Empties the file (every page freed).
  std::unique_ptr<TQLXFileStream> CreateFile() override;
  // Reads past the size return what is there (0 beyond it); writes past the
  // size extend the file with zero-filled pages in between.
  Int32 ReadToBytes(TQLXBytes& bytes, Int32 offset, Int32 count) override;
  Int32 Read(void* buffer, Int32 count) override;
  Int32 WriteFromBytes(const TQLXBytes& bytes, Int32 offset, Int32 count) override;
  Int32 Write(const void* buffer, Int32 count) override;
  // Not clamped.
  Int64 Seek(Int32 origin, Int64 offset) override;
  // The pages are the view every stream of the file shares; false when the
  // file is shorter than count.
  bool CopyHead(void* buffer, Int32 count) override;
  // A memory file has no writer outside this process.
  const std::atomic<UInt64>* WriteCount() const override { return &writes_; }
  // The file's serial (no two memory files of the process share one) and
  // its write count now: a file made again under the name, or any change of
  // its bytes or size, gives another identity, as a file on disk does.
  TQLXFileIdentity Identity() const override;
  // What lies within the size, straight from the pages; a copy that allows
  // a view and lies wholly within one page and the size gets a view.
  bool CopyEachAt(std::span<TQLXFileCopy> copies) override;
  bool WriteEachAt(std::span<const TQLXFileWrite> writes) override;
  bool CopiesInPlace() const override { return true; }
  // Whole pages, their bytes within the size.
  bool ViewPages(Int64 offset, Int64 count, TQLXPageViews& views) override;

  Int64 Size() const { return size_; }
  Int64 Position() const { return position_; }
  Int64 AllocatedSize() const { return allocatedSize_; }
  Int32 PageCount() const { return static_cast<Int32>(pages_.size()); }

 private:
  // Rounds n up to whole pages and adds zero-filled pages to cover it; 0 frees
  // every page; a smaller non-zero size frees nothing.
  void SetAllocatedSize(Int64 n);
  // Zeroes the bytes from..to-1 that lie in allocated pages.
  void ZeroPages(Int64 from, Int64 to);
  // Calls step(page, offset, length) for each page's share of count bytes from position.
  template <typename Step>
  void ForEachPageSpan(Int64 position, Int32 count, Step step);
  // Copy count bytes from position out of the pages, or into them.
  void CopyFromPages(Int64 position, UInt8* buffer, Int32 count);
  void CopyToPages(Int64 position, const UInt8* buffer, Int32 count);
  // The page about to be written: replaced by a copy of itself first while
  // a view of it is held.
  UInt8* WritablePage(std::size_t page);

  const UInt64 serial_;
  Int64 size_ = 0;
  Int64 position_ = 0;
  std::vector<std::shared_ptr<UInt8[]>> pages_;
  Int64 allocatedSize_ = 0;  // a multiple of the page size, never below size_
  // Moves at every change of the bytes or the size, before the guard is let
  // go: a reader holding a page view compares it without the guard.
  std::atomic<UInt64> writes_{0};
};

class TQLXMemoryFileManager : public TQLXFileManager {
 public:
  explicit TQLXMemoryFileManager(TQLXEnvironment* environment);
  std::unique_ptr<TQLXFile> NewFile() override;
};

}  // namespace qlx
