// A bounded store of a table's file pages read from disk, so that a block
// read again after it left the block cache costs no system call.
//
// A table's files on disk are read block by block on a cache miss; a join
// that visits rows in random order reads each row and index page many times
// over. The store keeps the file's bytes in pages of about 4 KB that hold
// whole blocks, and shows them through the same contract as a memory file's
// pages (TQLXPageViews), so that the table file's read window can show them
// without a buffer.
//
// Pages hold only bytes read from the file, never a changed block's image.
// The owner drops them at every event that may make them disagree with the
// file: any change the change check sees, any own write over them, a new
// size. Each drop moves the slot's generation, which ends every window that
// shows the slot's pages.
//
// Memory: every slot of one session charges one TQLXPageBudget. A fill that
// would take the budget's Used over its Limit first evicts the pages of
// slots whose table nobody holds open (SetHeld), the longest unheld first,
// then the slot's own least recently used pages; when they do not make
// room, the fill declines and the caller reads as it would without a
// store. A held slot's pages never give way to another slot's fill, so
// the tables of one query do not evict each other. Pages read in one
// system call share one slab, charged once, and released when the slab's
// last page leaves the slot; a page that owns its bytes is charged a page
// and released as it leaves (a window that still shows an evicted page
// keeps it alive, outside the budget, until the window ends).
//
// Thread safety: a slot and a table's store belong to one thread at a time
// (the table manager's); the budget is shared by a session's tables.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include "qlxfilemgr.h"
#include "qlxstorageenv.h"
#include "qlxtypes.h"

namespace qlx {

// stream.Read(buffer, count) through a buffer this thread reads into at
// every call, copied out from there. Memory the system has not written
// lately can cost it far more to write than the read itself (where the
// kernel maps user memory for itself on first use, as on virtual machines
// that shadow its page tables: ten times a read of a block on a page cache
// hit), while a fresh slab or block buffer costs this copy little.
Int32 ReadLanded(TQLXFileStream& stream, void* buffer, Int32 count);

// How a caller comes to the pages it asks a fill for: the one rule that
// says how far a miss reads past them.
enum class TQLXFillPattern {
  // Blocks visited in any order (a row, a gathered run): the missing pages
  // asked for, widened to the missing pages of their fill group once
  // FillsWide holds.
  Visit,
  // Pages ahead of a walk (an index's next leaves): unless the first is
  // kept, one read from it to the last page lacking (at most
  // MAX_FILL_BYTES of them), across pages kept, which stay as they are: a
  // read ahead costs one system call however the pages kept lie.
  Ahead,
  // A scan's run in the file's order: while HoldsWholeFile, the whole fill
  // groups the run lies in, so that the readers after the scan (a join's
  // probe, the same query run again) find every page it passed; as Visit
  // otherwise.
  Scan,
};

// The pages of one file: page k holds the file's bytes from
// dataStart + k x PageBytes(), so that no block lies across two pages.
class TQLXFilePages {
 public:
  // The widest read one fill makes (the table file's read window is no
  // wider).
  static constexpr Int32 MAX_FILL_BYTES = 65536;

  explicit TQLXFilePages(std::shared_ptr<TQLXPageBudget> budget);
  ~TQLXFilePages();
  TQLXFilePages(const TQLXFilePages&) = delete;
  TQLXFilePages& operator=(const TQLXFilePages&) = delete;

  // The file's layout: where its blocks start and their size. A layout
  // unlike the last drops every page. REQUIRES: blockSize > 0.
  void Shape(Int64 dataStart, Int32 blockSize) {
    if (dataStart != dataStart_ || blockSize != blockSize_) Reshape(dataStart, blockSize);
  }
  Int64 DataStart() const { return dataStart_; }
  // The end of the file's blocks as the owner knows them: a fill on a miss
  // never widens past it.
  void SetBlocksEnd(Int64 end) { blocksEnd_ = end; }
  Int32 PageBytes() const { return pageBytes_; }
  // The page that holds offset. REQUIRES: offset >= DataStart().
  Int64 PageOf(Int64 offset) const { return (offset - dataStart_) / pageBytes_; }

  // Reads the pages of firstPage..lastPage the slot lacks from stream, one
  // read for each stretch of missing pages (at most MAX_FILL_BYTES each);
  // the stream's position moves. Pages past the file's end are not kept;
  // the page at the end keeps the bytes the file has. False when the
  // budget cannot take the bytes or the system refuses a read: the pages
  // read by then stay, none of the failed stretch is kept, and the caller
  // reads as it would without a store.
  bool Fill(TQLXFileStream& stream, Int64 firstPage, Int64 lastPage);
  // A miss's fill of firstPage..lastPage as pattern reads (see
  // TQLXFillPattern); false as Fill.
  bool FillMissing(TQLXFileStream& stream, Int64 firstPage, Int64 lastPage,
                   TQLXFillPattern pattern);
  // The last Fill failed because the system refused a read (not for the
  // budget): the caller fails as its own read would have, without a retry
  // that could hide the fault.
  bool LastFillRefused() const { return lastFillRefused_; }
  // The copy's bytes (copy.count from copy.offset, which lie in one page)
  // from their page: copied into copy.buffer or, when copy.mayView and the
  // block is a whole page read on its own, shown where the page keeps them
  // (copy.view, copy.viewBytes; the buffer is left as it was), the page
  // filled first when missing. False, nothing copied, when the fill fails
  // or the page lacks the bytes (the file's end). A page is filled on its
  // first miss: the fill is one read, as the block's own would be, and a
  // later read of another block of the page needs none.
  bool CopyOut(TQLXFileStream& stream, TQLXFileCopy& copy);
  // TQLXFile::ViewPages over the kept pages from the one that holds offset:
  // false when offset lies before the blocks or its page is not kept. The
  // views end at the first page not kept, or after a page the file's end
  // cut short, so views.end may fall before offset + count. writeCount is
  // the slot's generation.
  bool View(Int64 offset, Int64 count, TQLXPageViews& views);
  // View of count bytes from offset, their pages filled first when missing
  // as pattern reads (a page visited alone as CopyOut fills it). The views
  // show the bytes asked for only, whatever the fill read around them.
  // False when the fill fails (LastFillRefused tells a refused read);
  // views.end falls before offset + count where the file's end cut the
  // pages short.
  bool ViewFilled(TQLXFileStream& stream, Int64 offset, Int64 count, TQLXPageViews& views,
                  TQLXFillPattern pattern = TQLXFillPattern::Visit);

  // Each drops the pages named (DropRange: those with any byte in
  // offset..offset + count - 1; DropFrom: those with any byte from offset
  // on) and moves the generation.
  void DropAll();
  void DropRange(Int64 offset, Int64 count);
  void DropFrom(Int64 offset);
  // Keeps the bytes an own write has just put in the file (count of them
  // from offset; the file ends at fileEnd after it, -1 when not known) as a
  // read of them would keep them: the pages the write covers whole, and
  // the one it fills to the file's end, when they are two pages or more.
  // Only while the whole file fits in what the budget leaves the slot (a
  // file written past that would only turn its own pages over); a page the
  // write covers in part stays dropped. REQUIRES: the write went out whole,
  // after its DropRange.
  void KeepWritten(Int64 offset, const UInt8* bytes, Int64 count, Int64 fileEnd);
  // The file closes: drops every page and gives the index's room back,
  // which a drop that empties the slot may keep for the fills to come.
  void Close();
  // Moves the generation and drops nothing: every window on the pages
  // ends, and the next read of a block passes the change check again.
  void EndSettled() { generation_.fetch_add(1, std::memory_order_release); }
  // Moves at every drop and EndSettled, so at every own write and every
  // change the owner's check finds: bytes read from the file after a check,
  // at a generation, stay the file's while it stands there (as a clean
  // cached block does).
  const std::atomic<UInt64>& Generation() const { return generation_; }

  Int64 PageCount() const { return kept_; }
  // The entries the page index has room for, kept or not: its memory.
  Int64 IndexRoom() const { return static_cast<Int64>(index_.capacity()); }
  // The bytes this slot charges to the budget.
  Int64 ChargedBytes() const { return charged_; }
  // Whether the slot's table is held open (the default): an unheld slot's
  // pages are the first to give way to other slots' fills, and count as
  // room for them (HoldsWholeFile). A failure (no memory to list the
  // slot) leaves it as it was. REQUIRES: the session's thread.
  void SetHeld(bool held);
  bool Held() const { return held_; }

  // Reads made of the file, and fills declined.
  UInt64 Reads() const { return reads_; }
  UInt64 Declined() const { return declined_; }
  // Pages filled on the miss of a block read alone (CopyOut, ViewFilled).
  UInt64 Admitted() const { return admitted_; }
  // Whether a miss fills the missing pages of its whole fill group rather
  // than its own: once the misses so far outnumber the groups of the file
  // (its blocks up to SetBlocksEnd), so that a visit that has come to most
  // groups already reads each in one read rather than a page at a time,
  // and while the whole file fits in what the budget leaves this slot,
  // so that the neighbours read stay kept for the reads to come. Blocks of
  // a whole page (a tree's) fill wide from the first miss while the file
  // fits. Never before SetBlocksEnd.
  bool FillsWide() const;
  // Whether the page that holds offset is kept with the count bytes from
  // offset (which lie in that page): nothing read, nothing touched.
  bool Holds(Int64 offset, Int64 count) const;
  // Whether the whole file (its blocks up to SetBlocksEnd) fits in what the
  // budget leaves this slot, its own pages and those of unheld slots
  // counted as room: a scan's pages
  // are then kept for the reads after it rather than read into a slab that
  // the next run reuses. Never before SetBlocksEnd, nor for a file of a
  // single fill group.
  bool HoldsWholeFile() const;

 private:
  struct TSlab;
  struct TPage {
    std::shared_ptr<const UInt8[]> bytes;
    Int32 length = 0;  // the file's bytes in the page
    // The wider read whose bytes the page shares, or nil: the page owns its
    // bytes (read alone, or copied out of a read of whole-page blocks).
    std::shared_ptr<TSlab> slab;
    Int64 number = 0;
    TPage* older = nullptr;  // the LRU neighbours (nil: none)
    TPage* newer = nullptr;
  };

  void Reshape(Int64 dataStart, Int32 blockSize);
  // The page kept as number, or nil.
  TPage* Find(Int64 number) const {
    return number >= 0 && number < static_cast<Int64>(index_.size())
               ? index_[static_cast<std::size_t>(number)].get()
               : nullptr;
  }

  // Makes room for bytes more in the budget, evicting the pages of unheld
  // slots, then own pages outside keepFirst..keepLast from the least
  // recently used; false when it cannot.
  bool MakeRoom(Int64 bytes, Int64 keepFirst, Int64 keepLast);
  // Evicts this slot's least recently used pages until bytes more fit in
  // limit, or none is left.
  void GiveWay(Int64 bytes, Int64 limit);
  // The bytes unheld slots other than this one charge.
  Int64 OthersUnheldBytes() const;
  // The page number, touched, read first when the slot lacks it; nil when
  // the fill fails.
  const TPage* KeptOrFilled(TQLXFileStream& stream, Int64 number);
  // first..last (missing) widened as FillsWide allows: the missing pages
  // around them within their fill group.
  void Widen(Int64& first, Int64& last) const;
  // The pages of first..last's fill groups, within the file's blocks.
  void WidenToGroups(Int64& first, Int64& last) const;
  // The pages of the file's blocks up to SetBlocksEnd.
  Int64 FilePages() const { return (blocksEnd_ - dataStart_ + pageBytes_ - 1) / pageBytes_; }
  Int64 GroupPages() const { return std::max<Int64>(MAX_FILL_BYTES / pageBytes_, 1); }
  // FillMissing's Ahead rule.
  bool FillAhead(TQLXFileStream& stream, Int64 firstPage, Int64 lastPage);
  // Reads pages first..last (all missing) in one read.
  bool FillStretch(TQLXFileStream& stream, Int64 first, Int64 last);
  // How the pages of a stretch read or written at once hold their bytes.
  enum class TKeep {
    // Blocks of a whole page keep a page each, as if read alone, so that a
    // block is shown where its page keeps it (CopyOut): the read lands in
    // the thread's buffer and each page is copied out of it, the one copy a
    // read of the page alone makes too.
    CopiedOut,
    // The pages of a wider read share its slab, released with the last.
    SharedSlab,
    // A page read alone owns the read.
    OwnRead,
  };
  TKeep KeepFor(Int64 first, Int64 last) const;
  // Keeps the missing pages of first..last from into (got bytes of them,
  // the file's end cutting the last short; the slab's own bytes unless
  // keep is CopiedOut), the stretch's bytes charged already.
  void KeepStretch(Int64 first, Int64 last, TKeep keep, const UInt8* into,
                   std::shared_ptr<UInt8[]> slabBytes, Int64 got);
  // Reads bytes from page first's start into into (through the thread's
  // landing buffer when landed; no further than the blocks' end), charged
  // to the budget: the bytes the file had, or -1, nothing charged, when the
  // system refused a read.
  Int64 ReadStretch(TQLXFileStream& stream, Int64 first, UInt8* into, Int64 bytes, bool landed);
  void Charge(Int64 bytes);
  void Release(Int64 bytes);
  void Unlink(TPage& page);
  void LinkNewest(TPage& page);
  void Touch(TPage& page);
  void Erase(TPage& page);
  // Drops the pages kept of first..last and moves the generation.
  void Drop(Int64 first, Int64 last);
  // After a drop: gives back index entries no page needs any more, and an
  // emptied index's room unless the fills since it was last emptied
  // reached a quarter of it.
  void GiveBackIndex();

  std::shared_ptr<TQLXPageBudget> budget_;
  // Indexed by page number (nil: not kept): a block read on its own looks
  // its page up at every read, and a tree's look-up missed the processor's
  // cache at every level. One pointer for each page of the file's extent
  // read since the slot was last emptied, until a drop leaves most of them
  // nil (GiveBackIndex).
  std::vector<std::unique_ptr<TPage>> index_;
  Int64 kept_ = 0;
  TPage* oldest_ = nullptr;
  TPage* newest_ = nullptr;
  Int64 dataStart_ = 0;
  Int32 blockSize_ = 0;
  Int32 pageBytes_ = 0;
  Int64 charged_ = 0;
  Int64 blocksEnd_ = 0;
  // Fills made for a miss, each of a page or of its group's missing pages.
  UInt64 misses_ = 0;
  UInt64 reads_ = 0;
  UInt64 declined_ = 0;
  UInt64 admitted_ = 0;
  bool lastFillRefused_ = false;
  bool held_ = true;
  std::atomic<UInt64> generation_{0};
};

// The page slots of one table's rows, index and BLOB files. The published
// updates log keeps none.
class TQLXTablePageStore {
 public:
  explicit TQLXTablePageStore(std::shared_ptr<TQLXPageBudget> budget);

  // The slot of kind's file; nil for the published updates log.
  TQLXFilePages* Slot(TQLXTableFileKind kind);
  // SetHeld of every slot.
  void SetHeld(bool held);
  void DropAll();
  void EndSettled();

 private:
  std::array<TQLXFilePages, 3> slots_;
};

}  // namespace qlx
