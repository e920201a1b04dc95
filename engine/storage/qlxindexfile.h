// The index file of a base table: the B+-trees of all of the table's indexes
// in one file of index pages, with a header entry per index that holds its
// root page and its page and key counters.
//
// Header (little-endian), after the common 54 bytes: one 20-byte entry per
// index, in the order of the table's index list:
//   0   Int32 root page (0: the index is empty)
//   4   Int32 internal page count (pages of type 1; the root not counted)
//   8   Int32 internal key count (entries in pages of type 1)
//   12  Int32 leaf page count (pages of type 2 and 3)
//   16  Int32 leaf key count (entries in leaves: the indexed rows)
//   zero padding up to a multiple of 8.
// Blocks start at 8,192 (1,024 for a system table), so the header area holds
// at most 406 entries (48); adding an index beyond that is refused (405).
//
// Free pages are chained through their next link from the common header's
// free-list head, last freed first reused; a freed page keeps its other bytes.
//
// The current index selects the header entry that the counter operations
// change and the key layout that new and reset page buffers take. Users set
// it before each operation.
//
// Collator versions: the order of a key with a linguistically collated
// string column depends on the collator library. The header has no room for
// it, so the version each index's tree was built under is kept in a small
// text file beside the index file (the file's name + ".collation"), written
// with the flush that follows a tree being started, emptied or dropped.
// SelectIndexForSearch refuses (100) an index whose recorded version differs
// from the running one, or that has none on record, until it is emptied and
// rebuilt. The file follows the index file through renames and deletes.
//
// Stored input is hostile: a root outside the file is refused when the header
// is read (601) unless the table is opened for maintenance, where
// verification reports and repairs it; counters are used only as numbers
// (averages and progress percentages stay in range whatever they hold), and
// every walk over pages is bounded by a bitmap of pages already visited.
//
// Thread safety: as TQLXTableFileManager (the table manager serialises use).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qlxindexnav.h"
#include "qlxindexpage.h"
#include "qlxtablefile.h"

namespace qlx {

class TQLXBaseTable;
class TQLXIndex;
class TQLXSparseBitmap;

// Geometry of the index file and offsets of a header entry's fields.
namespace index_file {
constexpr Int32 ENTRY_SIZE = 20;
constexpr std::size_t ROOT_PAGE = 0;
constexpr std::size_t INTERNAL_PAGE_COUNT = 4;
constexpr std::size_t INTERNAL_KEY_COUNT = 8;
constexpr std::size_t LEAF_PAGE_COUNT = 12;
constexpr std::size_t LEAF_KEY_COUNT = 16;

constexpr Int64 DATA_START = 8192;
constexpr Int64 SYSTEM_DATA_START = 1024;
constexpr Int32 MIN_CACHE_BLOCKS = 8;
// The side file with the collator versions: the index file's name + this.
constexpr const char* COLLATION_FILE_SUFFIX = ".collation";
}  // namespace index_file

// One index's header entry.
struct TQLXIndexHeader {
  Int32 RootPage = 0;
  Int32 InternalPageCount = 0;
  Int32 InternalKeyCount = 0;
  Int32 LeafPageCount = 0;
  Int32 LeafKeyCount = 0;
};
using TQLXIndexHeaders = std::vector<TQLXIndexHeader>;

// A pinned index page block: unpins it exactly once.
using TQLXIndexPageRef = TQLXTypedBlockRef<TQLXIndexPage>;

class TQLXIndexManager : public TQLXTableFileManager, public TQLXIndexPageHost {
 public:
  // REQUIRES: table and rowsFile outlive the manager; table has its index
  // page size and indexes. rowsFile is the table's rows file, whose block
  // count bounds the row pointers of the leaves in verification.
  TQLXIndexManager(TQLXTableFileOwner& owner, TQLXBaseTable& table,
                   const TQLXTableFileManager& rowsFile);
  ~TQLXIndexManager() override;

  TQLXTableFileKind GetFileKind() const override { return TQLXTableFileKind::Index; }
  // 1024 for system tables, else 8192.
  Int64 GetDataStart() const override;
  // 54 + 20 x the entries, rounded up to a multiple of 8.
  Int32 GetHeaderSize() const override;
  std::string GetBlockKindName() const override { return "index page"; }
  std::unique_ptr<TQLXTableFileBuffer> CreateBuffer() override;
  // Searches read pages through View: a page of a file kept in memory is
  // read where the file keeps it until it changes.
  bool SharesMemoryBlocks() const override { return true; }
  // max(MaxIndexBufferSize / page size, 8).
  Int32 GetCacheBlockCount() const override;
  Int32 GetBlockSize() const override;

  // The entries follow the table's index list: all zero, the current index 0,
  // the key layouts taken again, the running collator versions recorded (an
  // open reads the stored ones over them; Empty keeps them). 405 when the
  // table has more indexes than the header area holds.
  void InitializeHeader() override;
  void ParseHeader(std::span<const UInt8> bytes) override;
  void BuildHeader(std::span<UInt8> bytes, bool increment) override;
  void KeepHeaderImage(TQLXHeaderImage& image) override;
  void RestoreHeaderImage(const TQLXHeaderImage& image) override;
  // The base read, then: a root outside the file is 601 (the header as it
  // was is kept) unless the table tolerates damaged headers; the recorded
  // collator versions are read again.
  void ReadHeader(bool check) override;
  // The collator versions when they changed, then the base flush.
  void Flush(bool flushToDisk) override;
  // The collator versions' file follows the index file.
  std::vector<std::string> CompanionFileSuffixes() const override {
    return {index_file::COLLATION_FILE_SUFFIX};
  }
  // The common checks, then every index's root.
  bool VerifyHeader(bool repair, bool& errorsFound) override;
  // The free list, then every index's tree; see the .cpp.
  bool VerifyBlocks(bool repair, bool& errorsFound) override;
  // Whether the last verification found the file's pages or their count
  // wrong: blocks the header miscounts, a root outside the file, a free list
  // cut, a damaged tree. Such a tree may lead outside the file or into
  // another's pages, so none of it can be freed page by page: a repair makes
  // the file anew and rebuilds every index from the rows.
  bool PagesUntrusted() const { return pagesUntrusted_; }

  // The most indexes a header area before dataStart describes.
  static Int32 MaxIndexCount(Int64 dataStart);

  // ----- The current index ------------------------------------------------------

  Int32 IndexCount() const { return static_cast<Int32>(entries_.size()); }
  Int32 CurrentIndexNumber() const { return current_; }
  // REQUIRES: 0 <= index < IndexCount().
  void SetCurrentIndex(Int32 index);
  // SetCurrentIndex, then 100 when the index's tree was ordered by another
  // collator version than the running one: it must be rebuilt before use.
  void SelectIndexForSearch(Int32 index) {
    current_ = index;
    // Navigators select their index on every step: once an index passed, it
    // passes until the record changes.
    const auto at = static_cast<std::size_t>(index);
    if (at < orderChecked_.size() && orderChecked_[at] != 0) return;
    CheckIndexOrder(index);
  }
  // The index definition of the current index.
  TQLXIndex& GetCurrentIndex() const;
  const TQLXIndexKeyLayout& CurrentKeyLayout() const override;
  // REQUIRES: 0 <= index < IndexCount().
  const TQLXIndexHeader& Entry(Int32 index) const { return entries_[static_cast<std::size_t>(index)]; }

  // ----- Counters of the current index (each change marks the header dirty) ----

  Int32 GetRootPage() const { return Current().RootPage; }
  // A tree started (0 to a page) records the running collator version.
  void SetRootPage(Int32 page);
  Int32 GetInternalPageCount() const { return Current().InternalPageCount; }
  Int32 GetInternalKeyCount() const { return Current().InternalKeyCount; }
  Int32 GetLeafPageCount() const { return Current().LeafPageCount; }
  Int32 GetLeafKeyCount() const { return Current().LeafKeyCount; }
  void IncInternalPageCount();
  void DecInternalPageCount();
  void SetInternalKeyCount(Int32 value);
  void IncInternalKeyCount() override;
  void DecInternalKeyCount() override;
  void IncLeafKeyCount() override;
  void DecLeafKeyCount() override;
  // Keys div pages; 0 when there are no pages (or the counters are damaged).
  Int32 GetAverageInternalKeys() const;
  Int32 GetAverageLeafKeys() const;
  // Bytes of leaf pages to read for rows entries: ceil(rows / A) pages with A
  // the average leaf keys when A < rows, else one page; one page also when A
  // is 0 (no leaves).
  Int64 EstimateReadSize(Int32 rows) const;

  // ----- Pages ------------------------------------------------------------------

  // A page buffer outside the cache, cleared, in the current index's layout.
  std::unique_ptr<TQLXIndexPage> NewPageBuffer();
  // Takes back a buffer NewPageBuffer made, for the next call to reuse (as
  // TQLXIndexPage::GiveBack does).
  void RecyclePageBuffer(std::unique_ptr<TQLXIndexPage> page);
  // Deletes the entry a logged insert put into the page, checking that it
  // stands there.
  void UndoEntryInsert(TQLXTableFileBuffer& buffer, const TQLXEntryInsert& entry) override;
  // The page pinned, without read-ahead; empty with restart set when it had
  // to be read and the table's files changed meanwhile. 601 for a number
  // outside the file.
  TQLXIndexPageRef GetPageChecked(Int32 number, bool& restart);
  // The leaf a walk steps to from leaf self, as GetPageChecked. On disk a
  // leaf lying just after self (leaves filled in key order lie near one
  // another) is read with the pages after it, up to LINKED_LEAF_RUN_BYTES,
  // into the table's stored pages; the walk's next leaves then cost a
  // change check each, as before, but no read (see GetCachedBlockAhead).
  // Where that leaf's get missed, and so made its change check, the leaves
  // it links to within the stretch just read are taken into the cache from
  // their stored pages too (half the cache at the most): as of the same
  // check, as the rows a walk reads with its leaf are, so the walk's next
  // leaves are hits and a walk checks once for several leaves, not once a
  // leaf. Without stored pages (none kept, or none under the budget)
  // nothing is taken and each leaf checks as before.
  // takeLinked false: the leaf alone is got, as GetCachedBlockAhead gets it.
  TQLXIndexPageRef GetLinkedLeafChecked(Int32 number, Int32 self, bool& restart,
                                        bool takeLinked = true);
  // GetPageChecked for a navigator: a page lying just after the last leaf
  // got (the next leaf of a walk, reached over the link, from the parent or
  // by a new descent) is read as GetLinkedLeafChecked reads it.
  TQLXIndexPageRef GetWalkedPageChecked(Int32 number, bool& restart);
  static constexpr Int32 LINKED_LEAF_RUN_BYTES = 65536;
  // How far after self a linked leaf may lie for the pages after it to be
  // read with it.
  static constexpr Int32 LINKED_LEAF_NEAR_PAGES = 4;
  // The same, repeated on the reread file after a change.
  TQLXIndexPageRef GetPage(Int32 number);
  void ReleasePage(TQLXIndexPageRef& page) { page.Release(); }
  // The free-list head, else a new page at the end: cleared, of type, pinned.
  // Type 1 counts an internal page, types 2 and 3 a leaf page.
  TQLXIndexPageRef AllocatePage(UInt8 type);
  // Puts the page on the free list (its other bytes stay); a leaf or an
  // internal page is subtracted from its count.
  void FreePage(TQLXIndexPage& page);

  // ----- Whole indexes ------------------------------------------------------

  // A zero entry for index, just appended to the table's index list, and a
  // flush to disk. 405 when the header area holds no more entries.
  // REQUIRES: index == the table's index count - 1.
  void AddIndex(Int32 index);
  // Frees the index's pages; the entry is zeroed and the file flushed also
  // when the progress answer stopped the walk (the pages not yet freed are
  // then unreachable).
  void EmptyIndex(Int32 index);
  // Frees the index's pages and removes its entry (later ones move down) and
  // flushes; false when the progress answer stopped it: the entry stays and
  // the unwritten changes are discarded.
  bool DropIndex(Int32 index);

  // ----- Collator versions --------------------------------------------------

  // The versions of the collators that order index's keys (empty when no
  // column is a linguistically collated string).
  std::string RunningCollationVersion(Int32 index) const;
  // The version recorded for index's tree; empty when none.
  std::string RecordedCollationVersion(Int32 index) const;
  // The side file's full name.
  std::string CollationFileName() const;

  TQLXBaseTable& Table() const { return table_; }

 protected:
  // The collator record belonged to the old file: the next header read
  // loads the new one's.
  void OnFileReplaced() override { collationVersionsLoaded_ = false; }

 private:
  // The state of one VerifyBlocks tree walk.
  struct TreeWalk;

  // The current entry; a spare one while there is none (a table whose last
  // index was just dropped).
  TQLXIndexHeader& Current() {
    return static_cast<std::size_t>(current_) < entries_.size()
               ? entries_[static_cast<std::size_t>(current_)]
               : spare_;
  }
  const TQLXIndexHeader& Current() const {
    return static_cast<std::size_t>(current_) < entries_.size()
               ? entries_[static_cast<std::size_t>(current_)]
               : spare_;
  }
  TQLXIndex& IndexAt(Int32 index) const;
  // SelectIndexForSearch's check of an index not passed yet.
  void CheckIndexOrder(Int32 index);
  Int32 TableIndexCount() const;
  // 405 when count indexes do not fit the header area.
  void CheckIndexLimit(Int32 count) const;
  // The key layouts of the table's indexes as they are now; the old ones are
  // kept, since cached pages may still refer to them.
  void LoadLayouts();
  void LoadLayout(Int32 index);
  // Counter + delta, wrapping (a damaged counter must not overflow).
  void Change(Int32& counter, Int32 delta);
  // A tree freed page by page; false when the progress answer stopped it.
  bool FreeSubtree(Int32 page, Int64 total, Int64& done, Int32 depth, TQLXSparseBitmap& visited);

  // Collator versions.
  void RecordCollationVersion(Int32 index);
  void LoadCollationVersions();
  void SaveCollationVersions();
  bool KeepsCollationFile() const;

  // Verification.
  bool VerifyFreeList(bool repair, bool& errorsFound, TQLXSparseBitmap& visited);
  bool VerifyTree(Int32 index, bool repair, bool& errorsFound, TQLXSparseBitmap& visited,
                  bool& stopped);
  // The continue flag; damage found is recorded in walk.
  bool VerifySubtree(TreeWalk& walk, Int32 page, const std::vector<UInt8>* parentKey);
  void ReportIndexFinding(TreeWalk& walk, const std::string& message);
  void ReportFileFinding(TreeWalk& walk, const std::string& message);

  TQLXBaseTable& table_;
  const TQLXTableFileManager& rowsFile_;
  TQLXIndexHeaders entries_;
  // What ReadHeader restores when it refuses a header (see there).
  TQLXIndexHeaders savedEntries_;
  TQLXIndexHeader spare_;
  Int32 current_ = 0;
  // One layout per entry; replaced layouts stay alive (see LoadLayouts).
  std::vector<const TQLXIndexKeyLayout*> layouts_;
  std::vector<std::unique_ptr<TQLXIndexKeyLayout>> ownedLayouts_;
  // Index ID -> the collator version its tree was built under.
  std::map<Int32, std::string> collationVersions_;
  // The running versions by layout (asking the library opens a collator).
  mutable std::map<const TQLXIndexKeyLayout*, std::string> runningVersions_;
  bool collationVersionsDirty_ = false;
  // By index: its tree passed the collator check since the record last changed.
  std::vector<UInt8> orderChecked_;
  // Page buffers given back by navigators; shared so that a navigator that
  // outlives this manager frees its buffer instead.
  std::shared_ptr<TQLXIndexPagePool> pagePool_ = std::make_shared<TQLXIndexPagePool>();
  // The change counter of the header read when the record was last loaded.
  bool collationVersionsLoaded_ = false;
  Int32 collationVersionsCounter_ = 0;
  // Indexes whose root the last header check repaired to 0.
  std::vector<Int32> rootsCleared_;
  bool pagesUntrusted_ = false;
  // The leaf the last navigator's get found (0: none).
  Int32 lastLeaf_ = 0;
  // GetLinkedLeafChecked's take of the leaves linked from leaf, lying in
  // number..last.
  void TakeLinkedLeaves(const TQLXIndexPage& leaf, Int32 last);
};

// The index file as the index navigator sees it. Selecting an index checks
// its collator version (a tree ordered under another version is neither
// searched nor changed until it is rebuilt).
class TQLXIndexFileTree : public TQLXIndexTreeHost {
 public:
  explicit TQLXIndexFileTree(TQLXIndexManager& file) : file_(file) {}

  TQLXTableFileManager& IndexFile() override { return file_; }
  void SetCurrentIndex(Int32 index) override { file_.SelectIndexForSearch(index); }
  const TQLXIndexKeyLayout& CurrentKeyLayout() const override { return file_.CurrentKeyLayout(); }
  Int32 GetRootPage() const override { return file_.GetRootPage(); }
  void SetRootPage(Int32 page) override { file_.SetRootPage(page); }
  Int32 GetInternalKeyCount() const override { return file_.GetInternalKeyCount(); }
  void SetInternalKeyCount(Int32 count) override { file_.SetInternalKeyCount(count); }
  void IncInternalPageCount() override { file_.IncInternalPageCount(); }
  void DecInternalPageCount() override { file_.DecInternalPageCount(); }
  Int32 GetLeafKeyCount() const override { return file_.GetLeafKeyCount(); }
  Int32 GetAverageInternalKeys() const override { return file_.GetAverageInternalKeys(); }
  Int32 GetAverageLeafKeys() const override { return file_.GetAverageLeafKeys(); }
  std::unique_ptr<TQLXIndexPage> NewPageBuffer() override { return file_.NewPageBuffer(); }
  TQLXBlockRef GetPageChecked(Int32 number, bool& restart) override {
    return file_.GetWalkedPageChecked(number, restart).Take();
  }
  TQLXBlockRef GetLinkedLeafChecked(Int32 number, Int32 self, bool& restart) override {
    return file_.GetLinkedLeafChecked(number, self, restart).Take();
  }
  TQLXBlockRef GetPage(Int32 number) override { return file_.GetPage(number).Take(); }
  TQLXBlockRef AllocatePage(UInt8 type) override { return file_.AllocatePage(type).Take(); }
  void FreePage(TQLXIndexPage& page) override { file_.FreePage(page); }

 private:
  TQLXIndexManager& file_;
};

}  // namespace qlx
