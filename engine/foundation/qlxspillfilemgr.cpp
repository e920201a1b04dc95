/*
 * Keeps a file's contents either in a memory file or, after its growth would exceed the shared
 * budget, in a disk stream, and sends calls to whichever holds them. The disk pointer is the
 * switch: nil means memory. A call that may grow the file charges the budget first and then tests
 * the pointer again, because charging may itself have moved the file. The position is kept here
 * and not in either stream, so it survives the move.
 */
#include "qlxspillfilemgr.h"

#include <algorithm>
#include <vector>

#include "qlxmemfilemgr.h"
#include "qlxstream.h"

namespace qlx {

namespace {

// The piece a spill copies at a time.
constexpr Int32 kSpillCopyBytes = 1 << 20;

}  // namespace

TQLXSpillFile::TQLXSpillFile(TQLXFileManager* manager, TQLXFileManager& disk,
                             std::shared_ptr<TQLXSpillBudget> budget)
    : TQLXFile(manager),
      diskFiles_(disk),
      budget_(std::move(budget)),
      memory_(std::make_unique<TQLXMemoryFile>(manager)) {}

// The charge goes back to the budget, which the manager's other files still count against. A
// spilled file already has a charge of 0 and gives back nothing twice.
TQLXSpillFile::~TQLXSpillFile() {
  budget_->Used -= charged_;
  // The disk file was opened as temporary: releasing its stream deletes it.
  disk_.Reset();
}

// Rounds up to whole pages. With a page of P bytes, sizes 1 and P both cost P, and P + 1 costs 2P.
Int64 TQLXSpillFile::PagesFor(Int64 size) {
  if (size <= 0) return 0;
  return (size + MEMORY_FILE_PAGE_SIZE - 1) / MEMORY_FILE_PAGE_SIZE * MEMORY_FILE_PAGE_SIZE;
}

// Charges only the pages beyond those already counted; a smaller size returns at once, since the
// memory file keeps its pages. A total exactly at the limit still fits. Call it only while the
// file is in memory, because Spill copies from there, and test disk_ again afterwards.
void TQLXSpillFile::ChargeGrowth(Int64 size) {
  const Int64 wanted = PagesFor(size);
  if (wanted <= charged_) return;
  const Int64 growth = wanted - charged_;
  if (budget_->Used + growth > budget_->Limit) {
    Spill();
    return;
  }
  budget_->Used += growth;
  charged_ = wanted;
}

// The disk stream is filled completely before it is installed. An exception on the way therefore
// leaves the file in memory, with its contents and its charge unchanged.
void TQLXSpillFile::Spill() {
  std::unique_ptr<TQLXFileStream> disk =
      diskFiles_.CreateFileStream(FileName(), true, true, false);
  const Int64 size = memory_->Size();
  std::vector<UInt8> piece(static_cast<size_t>(std::min<Int64>(size, kSpillCopyBytes)));
  memory_->Seek(SEEK_FROM_BEGINNING, 0);
  // A file of 2.5 MiB goes over in pieces of 1, 1 and 0.5 MiB. An empty file skips the loop and
  // simply gets an empty disk file.
  for (Int64 done = 0; done < size;) {
    const Int32 step = static_cast<Int32>(std::min<Int64>(size - done, kSpillCopyBytes));
    memory_->Read(piece.data(), step);
    disk->Seek(done, SEEK_FROM_BEGINNING);
    WriteExactly(*disk, piece.data(), step);
    done += step;
  }
  disk_.Replace(std::move(disk));
  // Moves the memory file's write count: views of its pages show a file
  // that is no longer there.
  memory_->SetSize(0);
  budget_->Used -= charged_;
  charged_ = 0;
}

void TQLXSpillFile::DropDiskFile() noexcept { disk_.Reset(); }

Int64 TQLXSpillFile::GetSize() {
  TQLXFileGuard guard(*this);
  return disk_ ? disk_->GetSize() : memory_->Size();
}

void TQLXSpillFile::SetSize(Int64 size) {
  if (size < 0) size = 0;
  TQLXFileGuard guard(*this);
  if (!disk_) ChargeGrowth(size);
  // Tested anew, not as an else of the line above: the charge may just have moved the file to
  // disk.
  if (disk_) {
    disk_->SetSize(size);
  } else {
    memory_->SetSize(size);
    // A memory file keeps its pages when it shrinks, but frees them all at 0.
    if (size == 0) {
      budget_->Used -= charged_;
      charged_ = 0;
    }
  }
  if (position_ > size) position_ = size;
}

std::unique_ptr<TQLXFileStream> TQLXSpillFile::CreateFile() {
  {
    TQLXFileGuard guard(*this);
    // Works for both states: a file on disk has charged_ at 0, so the subtraction below changes
    // nothing for it.
    DropDiskFile();
    memory_->SetSize(0);
    budget_->Used -= charged_;
    charged_ = 0;
    position_ = 0;
  }
  return TQLXFile::CreateFile();
}

void TQLXSpillFile::Rename(const std::string& newName) {
  TQLXFileGuard guard(*this);
  if (disk_) {
    // The disk file keeps its contents under the new name: reopened there
    // before the old one goes with its stream.
    std::unique_ptr<TQLXFileStream> renamed =
        diskFiles_.CreateFileStream(newName, true, true, false);
    CopyWholeFile(*disk_, *renamed);
    disk_.Replace(std::move(renamed));
  }
  TQLXFile::Rename(newName);
}

Int32 TQLXSpillFile::ReadToBytes(TQLXBytes& bytes, Int32 offset, Int32 count) {
  if (offset < 0 || count < 0 || static_cast<size_t>(offset) + count > bytes.size()) return -1;
  return Read(bytes.data() + offset, count);
}

Int32 TQLXSpillFile::Read(void* buffer, Int32 count) {
  TQLXFileGuard guard(*this);
  Int32 done;
  if (disk_) {
    // Both streams are positioned before each transfer, since position_ alone is authoritative and
    // other calls move the streams' own positions.
    disk_->Seek(position_, SEEK_FROM_BEGINNING);
    done = disk_->Read(buffer, count);
  } else {
    memory_->Seek(SEEK_FROM_BEGINNING, position_);
    done = memory_->Read(buffer, count);
  }
  if (done > 0) position_ += done;
  return done;
}

Int32 TQLXSpillFile::WriteFromBytes(const TQLXBytes& bytes, Int32 offset, Int32 count) {
  if (offset < 0 || count < 0 || static_cast<size_t>(offset) + count > bytes.size()) return -1;
  return Write(bytes.data() + offset, count);
}

Int32 TQLXSpillFile::Write(const void* buffer, Int32 count) {
  TQLXFileGuard guard(*this);
  if (position_ < 0 || position_ > INT64_MAX - count) return -1;
  if (count <= 0) return 0;
  // The larger of the present size and the end of this write is charged. With size 100, a write of
  // 20 bytes at 40 asks for max(100, 60) = 100, so overwriting costs nothing.
  if (!disk_) ChargeGrowth(std::max(memory_->Size(), position_ + count));
  Int32 done;
  if (disk_) {
    disk_->Seek(position_, SEEK_FROM_BEGINNING);
    done = disk_->Write(buffer, count);
  } else {
    memory_->Seek(SEEK_FROM_BEGINNING, position_);
    done = memory_->Write(buffer, count);
  }
  if (done > 0) position_ += done;
  return done;
}

Int64 TQLXSpillFile::Seek(Int32 origin, Int64 offset) {
  TQLXFileGuard guard(*this);
  Int64 base = 0;
  if (origin == SEEK_FROM_CURRENT)
    base = position_;
  else if (origin == SEEK_FROM_END)
    base = disk_ ? disk_->GetSize() : memory_->Size();
  // Added as unsigned so that an overflow wraps instead of being undefined. The result may be
  // negative or past the end; Write refuses a negative one.
  position_ = static_cast<Int64>(static_cast<UInt64>(base) + static_cast<UInt64>(offset));
  return position_;
}

template <typename Forward>
bool TQLXSpillFile::InMemory(Forward forward) {
  TQLXFileGuard guard(*this);
  return !disk_ && forward(*memory_);
}

bool TQLXSpillFile::CopyHead(void* buffer, Int32 count) {
  return InMemory([&](TQLXMemoryFile& memory) { return memory.CopyHead(buffer, count); });
}

bool TQLXSpillFile::CopyEachAt(std::span<TQLXFileCopy> copies) {
  return InMemory([&](TQLXMemoryFile& memory) { return memory.CopyEachAt(copies); });
}

bool TQLXSpillFile::ViewPages(Int64 offset, Int64 count, TQLXPageViews& views) {
  // On disk no page is shown; in memory the memory file shows them anew.
  views.pages.clear();
  return InMemory([&](TQLXMemoryFile& memory) { return memory.ViewPages(offset, count, views); });
}

bool TQLXSpillFile::WriteEachAt(std::span<const TQLXFileWrite> writes) {
  return InMemory([&](TQLXMemoryFile& memory) {
    // The furthest end of the whole batch is found first, so the growth is charged once and an
    // invalid entry is refused before anything is charged or written. With size 100, writes of 20
    // at 50 and 30 at 90 give an end of 120.
    Int64 end = memory.Size();
    for (const TQLXFileWrite& write : writes) {
      if (write.offset < 0 || write.count < 0 || write.offset > INT64_MAX - write.count)
        return false;
      end = std::max(end, write.offset + write.count);
    }
    // The growth may send the file to disk, which takes none of it in place.
    ChargeGrowth(end);
    return !disk_ && memory.WriteEachAt(writes);
  });
}

TQLXSpillFileManager::TQLXSpillFileManager(TQLXEnvironment* environment, TQLXFileManager& disk,
                                           Int64 budget)
    : TQLXFileManager(environment), disk_(disk), budget_(std::make_shared<TQLXSpillBudget>()) {
  budget_->Limit = std::max<Int64>(budget, 0);
}

std::unique_ptr<TQLXFile> TQLXSpillFileManager::NewFile() {
  return std::make_unique<TQLXSpillFile>(this, disk_, budget_);
}

void TQLXSpillFileManager::SetBudget(Int64 bytes) { budget_->Limit = std::max<Int64>(bytes, 0); }

Int64 TQLXSpillFileManager::Budget() const { return budget_->Limit; }

// Counts charged whole pages, so the figure can be higher than the sum of the file sizes.
Int64 TQLXSpillFileManager::MemoryUsed() const { return budget_->Used; }

}  // namespace qlx
