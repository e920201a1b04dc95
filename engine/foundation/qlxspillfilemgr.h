// Files of one owner's private scratch data (a session's query results),
// kept in memory while the bytes of all of them stay within a budget. A file
// whose growth would take the total over the budget moves whole to a file of
// the same name on the disk manager it was given, opened exclusively and
// deleted with the entry; from then on its reads and writes go there. A
// budget of 0 sends every file to disk at its first write.
//
// The files are never recovered after a crash, so Flush asks nothing of the
// system, in memory or on disk. Names are entries of this manager's table, as
// for memory files (GetInMemory): a spilled file is still found, renamed and
// deleted through this manager.
//
// While a file is in memory it shows its bytes in place as a memory file
// does (CopyEachAt, ViewPages, WriteEachAt): a view holds its pages alive
// whatever becomes of the file, and every change a reader must not miss
// moves the memory file's write count that the view carries: a write, a
// new size, an emptying, and the move to disk, which empties the memory
// file. Growth adds pages without moving those already viewed. Once on
// disk the file shows nothing in place, and the caller reads.
//
// Thread safety: as the file layer (qlxfilemgr.h); the byte count is shared
// by the manager's files and outlives the manager's own members.
#pragma once

#include <atomic>
#include <memory>

#include "qlxfilemgr.h"

namespace qlx {

class TQLXMemoryFile;

// The bytes that a spill manager's files hold in memory, and the budget.
struct TQLXSpillBudget {
  std::atomic<Int64> Limit{0};
  std::atomic<Int64> Used{0};
};

class TQLXSpillFile : public TQLXFile {
 public:
  TQLXSpillFile(TQLXFileManager* manager, TQLXFileManager& disk,
                std::shared_ptr<TQLXSpillBudget> budget);
  ~TQLXSpillFile() override;

  Int64 GetSize() override;
  void SetSize(Int64 size) override;
  Timestamp GetCreatedTime() override { return Timestamp(0); }
  Timestamp GetModifiedTime() override { return Timestamp(0); }
  // Empties the file; a spilled file comes back to memory.
  std::unique_ptr<TQLXFileStream> CreateFile() override;
  void Rename(const std::string& newName) override;
  Int32 ReadToBytes(TQLXBytes& bytes, Int32 offset, Int32 count) override;
  Int32 Read(void* buffer, Int32 count) override;
  Int32 WriteFromBytes(const TQLXBytes& bytes, Int32 offset, Int32 count) override;
  Int32 Write(const void* buffer, Int32 count) override;
  Int64 Seek(Int32 origin, Int64 offset) override;
  // In memory, as TQLXMemoryFile's; on disk, false (the caller reads or
  // writes). A write in place charges its growth first, and the file it
  // sends to disk takes none of it in place.
  bool CopyHead(void* buffer, Int32 count) override;
  bool CopyEachAt(std::span<TQLXFileCopy> copies) override;
  bool CopiesInPlace() const override { return !Spilled(); }
  bool ViewPages(Int64 offset, Int64 count, TQLXPageViews& views) override;
  bool WriteEachAt(std::span<const TQLXFileWrite> writes) override;

  bool Spilled() const { return disk_.Set(); }

 private:
  // Memory the file would hold at size bytes, in whole pages.
  static Int64 PagesFor(Int64 size);
  // Before the memory file grows to size: charged to the budget, or the
  // file moves to disk when the budget cannot take it.
  void ChargeGrowth(Int64 size);
  // The contents copied to the disk file, the memory given back.
  void Spill();
  // Back in memory, empty; the disk file deleted.
  void DropDiskFile() noexcept;
  // Under the guard: in memory, what forward(memory file) answers; on disk,
  // false (the caller reads or writes).
  template <typename Forward>
  bool InMemory(Forward forward);

  // The disk file once the file has moved there, nil while it is in memory.
  // The pointer is the one record of where the file is, and atomic because
  // CopiesInPlace reads it without the guard; it changes under the guard
  // only, and owns its stream.
  class TDiskStream {
   public:
    TDiskStream() = default;
    ~TDiskStream() { Reset(); }
    TDiskStream(const TDiskStream&) = delete;
    TDiskStream& operator=(const TDiskStream&) = delete;
    bool Set() const { return stream_.load(std::memory_order_relaxed) != nullptr; }
    explicit operator bool() const { return Set(); }
    TQLXFileStream* operator->() const { return stream_.load(std::memory_order_relaxed); }
    TQLXFileStream& operator*() const { return *operator->(); }
    // Takes stream, then releases the one held before.
    void Replace(std::unique_ptr<TQLXFileStream> stream) noexcept {
      std::unique_ptr<TQLXFileStream> old(stream_.exchange(stream.release()));
    }
    void Reset() noexcept { Replace(nullptr); }

   private:
    std::atomic<TQLXFileStream*> stream_{nullptr};
  };

  TQLXFileManager& diskFiles_;
  std::shared_ptr<TQLXSpillBudget> budget_;
  std::unique_ptr<TQLXMemoryFile> memory_;
  TDiskStream disk_;
  Int64 charged_ = 0;  // bytes of memory_ counted in the budget
  Int64 position_ = 0;
};

class TQLXSpillFileManager : public TQLXFileManager {
 public:
  // disk: where files over the budget go (not owned; outlives the files).
  TQLXSpillFileManager(TQLXEnvironment* environment, TQLXFileManager& disk, Int64 budget);
  std::unique_ptr<TQLXFile> NewFile() override;
  // As large as the disk manager's files may grow.
  Int64 GetMaxRowsFileSize() const override { return disk_.GetMaxRowsFileSize(); }
  Int64 GetMaxFileSize() const override { return disk_.GetMaxFileSize(); }

  // Applies to growth from now on; files already on disk stay there.
  void SetBudget(Int64 bytes);
  Int64 Budget() const;
  // Bytes the files hold in memory now.
  Int64 MemoryUsed() const;

 private:
  TQLXFileManager& disk_;
  std::shared_ptr<TQLXSpillBudget> budget_;
};

}  // namespace qlx
