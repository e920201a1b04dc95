// Index pages: the blocks of the index file that hold one B+-tree node each,
// and the operations on the entries of one page (searches, insert, delete,
// split, merge, fill measures). No operation here reads or writes another
// page than the ones it is given; the index navigator walks the tree.
//
// Page format (a stored format; integers little-endian):
//   0   next page, Int32 (leaves: the next leaf; inner pages 0; free pages
//       the free list)
//   4   page type, 1 byte: 0 root with children, 1 internal, 2 leaf,
//       3 root that is the only leaf
//   5   prior page, Int32, only in types 2 and 3
//   5 or 9  key count, UInt16
//   7 or 11 key area: key count x key entry width
//       duplicate area (duplicate layout): entry count x 8
// Key entry: K key bytes, then the pointer (Int32, unique layout) or the
// duplicate count (UInt16 >= 1, duplicate layout). Duplicate entry: row
// identifier, pointer (Int32 each); the entries of key 0, then of key 1 and
// so on, each key's in ascending row-identifier order. The pointer is a row
// number in a leaf and a child page in an inner page, whose separator key is
// a copy of the child's first entry.
//
// The unique layout belongs to the primary-key index; every other index uses
// the duplicate layout. A buffer takes the layout of the index file's current
// index when it is created or reset, so a cached page has the layout of the
// index it belongs to.
//
// Stored pages are hostile: ReadHeader parses without reading past the block
// and records what is wrong (a type above 3, more keys or entries than the
// block holds, a duplicate count of 0); every operation on the entries
// raises 601 for such a page before it touches them.
//
// An insert never refuses for lack of room: the buffer grows past the page
// size and the caller splits the overfull page at once, before it releases
// it.
//
// Thread safety: as the index file's cache; one table manager's thread.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "qlxindexkey.h"
#include "qlxlayout.h"
#include "qlxtablefile.h"

namespace qlx {

class TQLXIndexPage;

// Page types.
constexpr UInt8 INDEX_PAGE_ROOT = 0;
constexpr UInt8 INDEX_PAGE_INTERNAL = 1;
constexpr UInt8 INDEX_PAGE_LEAF = 2;
constexpr UInt8 INDEX_PAGE_ROOT_LEAF = 3;

// Offsets of the page header's fields.
namespace index_page {
constexpr std::size_t TYPE = 4;
constexpr std::size_t PRIOR_PAGE = 5;
constexpr Int32 INNER_HEADER_SIZE = 7;
constexpr Int32 LEAF_HEADER_SIZE = 11;
constexpr Int32 DUPLICATE_ENTRY_WIDTH = 8;
}  // namespace index_page

// What index pages need of the index file that caches them: the layout of
// its current index and that index's key counters. The index file implements
// it next to TQLXTableFileManager; tests use a small one.
class TQLXIndexPageHost {
 public:
  virtual ~TQLXIndexPageHost() = default;

  // The index that new and reset page buffers take their layout from. The
  // layout must outlive every buffer that took it.
  virtual const TQLXIndexKeyLayout& CurrentKeyLayout() const = 0;
  // The current index's entries in pages of type 2 and 3 (leaf) and 1
  // (internal).
  virtual void IncLeafKeyCount() = 0;
  virtual void DecLeafKeyCount() = 0;
  virtual void IncInternalKeyCount() = 0;
  virtual void DecInternalKeyCount() = 0;
};

struct TQLXIndexPagePool;

// An entry to find by its key's exact K-byte image (every column of the
// index), made once by the caller, and its row identifier (0 in the unique
// layout).
struct TQLXKeyImage {
  const UInt8* Bytes = nullptr;
  Int32 RowId = 0;
};

class TQLXIndexPage : public TQLXTableFileBuffer {
 public:
  // A buffer of the manager's block size bound to host's current index.
  TQLXIndexPage(TQLXTableFileManager& manager, TQLXIndexPageHost& host);

  // A buffer outside the cache goes back to the pool it came from, when that
  // pool still exists and has room; otherwise it is freed.
  static void GiveBack(std::unique_ptr<TQLXIndexPage> page);
  void SetPool(std::weak_ptr<TQLXIndexPagePool> pool) { pool_ = std::move(pool); }

  // 7 (types 0, 1) or 11 (types 2, 3).
  Int32 GetHeaderSize() const final { return headerSize_; }
  // Copies another index page entirely: see AssignPage.
  void Assign(const TQLXTableFileBuffer& source) override;
  // Every field AssignPage copies and the page's bytes in one copy.
  void CopyImage(const TQLXTableFileBuffer& source) override;
  void WriteHeader() override;
  // Parses the header and rebuilds the offsets table; a malformed page is
  // recorded, not raised (see Validate).
  void ReadHeader() override;
  // Next link 0, the current index's layout, type 3, prior 0, no keys.
  void Reset() override;

  // Block number, next link, dirty state, the used bytes and every
  // in-memory field, the offsets table included.
  virtual void AssignPage(const TQLXIndexPage& other);
  // Same block number and next link, type, prior link, key and entry count.
  virtual bool IsSamePage(const TQLXIndexPage& other) const;

  // 601 when the page read from the file is malformed.
  void Validate() const;
  bool IsValid() const { return corruptReason_.empty(); }

  const TQLXIndexKeyLayout& Layout() const { return *layout_; }
  UInt8 PageType() const { return pageType_; }
  bool IsLeaf() const { return pageType_ >= INDEX_PAGE_LEAF; }
  // The setters store a changed value and mark the page dirty.
  void SetPageType(UInt8 type);
  Int32 PriorPage() const { return priorPage_; }
  void SetPriorPage(Int32 value);
  Int32 KeyCount() const { return keyCount_; }
  // Grows the offsets table too in the duplicate layout.
  void SetKeyCount(Int32 value);
  Int32 EntryCount() const { return entryCount_; }
  Int32 KeyEntryWidth() const { return keyWidth_; }
  Int32 DuplicateEntryWidth() const { return dupWidth_; }
  Int32 UsedSize() const { return usedSize_; }
  // Where the duplicate area starts.
  Int32 DuplicateAreaStart() const { return headerSize_ + keyCount_ * keyWidth_; }
  // Duplicate layout: entries before key i (i <= KeyCount).
  Int32 EntryOffset(Int32 i) const { return offsets_[static_cast<std::size_t>(i)]; }
  // The cursor's entry number within the page.
  Int32 GetEntryOrdinal(const TQLXIndexKey& cursor) const;
  // The page's bytes to change (a shared block is copied first) or to read.
  UInt8* Bytes() { return Stream().Memory(); }
  const UInt8* Bytes() const { return View().data(); }

  // ----- Fill measures -----
  Int32 PageSize() const { return Manager().GetBlockSize(); }
  // Keys with one duplicate each that fit.
  Int32 GetCapacity() const { return (PageSize() - headerSize_) / (keyWidth_ + dupWidth_); }
  Int32 GetHalfCapacity() const { return GetCapacity() / 2; }
  bool IsOverfull() const { return PageSize() < usedSize_; }
  bool IsUnderfull() const { return entryCount_ < GetHalfCapacity(); }
  // This page's and other's used bytes together fit one page.
  bool FitsWith(const TQLXIndexPage& other) const {
    return PageSize() - usedSize_ >= other.usedSize_;
  }
  // Grows the buffer to hold at least count bytes.
  void EnsureBufferSize(Int32 count);

  // ----- Searches -----
  // Each answers the key at the cursor compared with the search key (-1, 0,
  // 1) and raises 601 "The index page is empty" on a page without keys
  // (SearchInsertPosition excepted). In an inner page the cursor ends on the
  // separator of the child to descend into; in a leaf a final -1 means every
  // entry of the page is smaller. image, when given, is the search key's
  // exact K-byte image (as EncodeKey writes it with exact), which a caller
  // searching several pages for one key encodes once; without it each
  // search encodes the key into the cursor's scratch.
  // First entry with key >= search.
  Int32 SearchLowerBound(const TQLXKeyValues& search, Int32 partialLength, bool linear,
                         TQLXIndexKey& cursor, bool ignoreCase, const UInt8* image = nullptr);
  Int32 SearchExactKey(const TQLXKeyValues& search, bool ignoreCase, TQLXIndexKey& cursor,
                       const UInt8* image = nullptr);
  // SearchExactKey by a whole key's exact K-byte image, case kept (as
  // ignoreCase false; on a layout with an integer slot case never counts).
  // The probes read the keys in place; the key is not encoded again.
  Int32 SearchExactImage(const UInt8* image, TQLXIndexKey& cursor);
  // The same with no cursor, for the unique layout with an integer slot:
  // at, the key index the cursor would end on. REQUIRES: a valid page with
  // keys.
  Int32 SearchIntegerKey(const UInt8* image, Int32& at) const;
  // Whether the present INTEGER value (not encoded: a join's repeated probe
  // holds the value, not a key image) is a key of the page, at the key index
  // SearchIntegerKey ends on for it, found by halving the keys without a
  // branch on them. REQUIRES: as SearchIntegerKey.
  bool FindIntegerValue(Int32 value, Int32& at) const;
  // The unique layout: the pointer of key keyIndex. REQUIRES: a valid page,
  // 0 <= keyIndex < KeyCount().
  Int32 PointerAt(Int32 keyIndex) const;
  // The unique layout with an integer slot: visit(value, pointer) for each
  // present (not NULL) key, in order. REQUIRES: a valid page.
  template <typename Visit>
  void ForEachIntegerKey(Visit visit) const {
    const std::ptrdiff_t slot = layout_->IntegerSlot();
    const std::ptrdiff_t pointer = layout_->KeySize();
    const UInt8* entry = Bytes() + headerSize_;
    for (Int32 i = 0; i < keyCount_; ++i, entry += keyWidth_)
      if (entry[slot] != 0)
        visit(LoadInt32LE({entry + slot + 1, 4}, 0), LoadInt32LE({entry + pointer, 4}, 0));
  }
  // An inner page's key of one INTEGER column (present false: NULL) with its
  // child's page.
  struct TIntegerEntry {
    Int32 value = 0;
    Int32 pointer = 0;
    bool present = false;
  };
  // The keys of an inner page of the unique layout with an integer slot,
  // copied into into (count of them), for searches that read no page: false
  // (count 0) for a leaf, a page without keys, another layout or more keys
  // than into holds. REQUIRES: a valid page.
  bool CopyIntegerEntries(std::span<TIntegerEntry> into, Int32& count) const;
  // FindIntegerValue over an inner page's entries copied so.
  static bool FindIntegerEntry(std::span<const TIntegerEntry> entries, Int32 value, Int32& at);
  // First entry with key > search.
  Int32 SearchUpperBound(const TQLXKeyValues& search, Int32 partialLength, bool linear,
                         TQLXIndexKey& cursor, bool ignoreCase, const UInt8* image = nullptr);
  // After every entry of an equal key.
  Int32 SearchPastKey(const TQLXKeyValues& search, bool ignoreCase, TQLXIndexKey& cursor,
                      const UInt8* image = nullptr);
  Int32 SearchRangeStart(const TQLXKeyValues& search, TQLXIndexKey& cursor,
                         const UInt8* image = nullptr);
  // Last entry with key <= search.
  Int32 SearchRangeEnd(const TQLXKeyValues& search, TQLXIndexKey& cursor,
                       const UInt8* image = nullptr);
  // The exact entry: key and row identifier.
  Int32 SearchEntry(const TQLXKeyValues& key, TQLXIndexKey& cursor, const UInt8* image = nullptr);
  // The same in a leaf, from key index hint (clamped to the keys): keys
  // deleted in ascending order land at or a few keys after where the last
  // delete left its cursor, so the search gallops forward from there (or
  // searches the keys before it). Ends exactly as SearchEntry.
  Int32 SearchEntryFrom(const TQLXKeyValues& key, Int32 hint, TQLXIndexKey& cursor);
  // SearchEntry (hint < 0 or an inner page) or SearchEntryFrom by a key's
  // image: each probe compares page bytes with the image.
  Int32 SearchEntryImage(const TQLXKeyImage& key, Int32 hint, TQLXIndexKey& cursor);
  // The place for a new entry of key (values and row identifier). image,
  // when given, is the cursor's scratch holding what EncodeKey with exact
  // wrote for key, which the search then need not write again.
  Int32 SearchInsertPosition(const TQLXKeyValues& key, TQLXIndexKey& cursor,
                             const UInt8* image = nullptr);
  // The last key against a whole key's exact K-byte image (-1, 0, 1), as a
  // search compares them. REQUIRES: a valid page with keys.
  Int32 CompareLastKey(const UInt8* image) const;

  // ----- Changes -----
  // Adds the entry (source's values and row identifier, pointer); the cursor
  // stands on it. 601 "The index %s contains duplicate keys" for an equal
  // key in the unique layout and for the same (row, pointer) under one key
  // of a non-text index; a text index ignores that repeat.
  void InsertEntry(const TQLXKeyValues& source, Int32 pointer, TQLXIndexKey& cursor);
  // The same at the place SearchInsertPosition just gave the cursor, with
  // its result (on a page with keys).
  void InsertEntryAt(const TQLXKeyValues& source, Int32 pointer, TQLXIndexKey& cursor,
                     Int32 result);
  // Adds a new last key with its one entry (row identifier, pointer) from
  // the key's exact image, which sorts after every key of the page: the
  // bytes and counts InsertEntryAt writes there, without a cursor.
  // REQUIRES: a valid page.
  void AppendKey(const UInt8* image, Int32 rowId, Int32 pointer);
  // Removes the cursor's entry; the cursor's indices then denote the
  // following entry.
  void DeleteEntry(TQLXIndexKey& cursor);
  // Removes the entries of the given ascending entry numbers in one pass,
  // each entry after them moving down once: the entries, the counts and the
  // cursor end as after DeleteEntry on each of them in turn, first to last.
  void DeleteEntries(std::span<const Int32> ordinals, TQLXIndexKey& cursor);
  // Key index and offset within that key's duplicates of entry number b.
  // REQUIRES: 0 <= b < EntryCount.
  void FindKeyByOrdinal(Int32 b, Int32& keyIndex, Int32& offset) const;
  // Moves the upper half of this overfull page into newPage, a fresh empty
  // page that becomes its right neighbour (links, types and counters are the
  // caller's). In the duplicate layout a key's duplicates may be divided.
  void SplitInto(TQLXIndexPage& newPage);
  // Appends this page to prior, its left neighbour; with sameKey this page's
  // first key equals prior's last one, whose duplicate count the caller has
  // already raised. This page is left without keys.
  void MergeInto(TQLXIndexPage& prior, bool sameKey);
  // Entries from the cursor whose pointers run p, p+1, ... (direction 1) or
  // p, p-1, ... (otherwise), at most maximum, the cursor stepping along.
  Int32 CountConsecutivePointers(TQLXIndexKey& cursor, Int32 direction, Int32 maximum);

 private:
  friend class TQLXIndexKey;

  // Block number, next link, dirty state and every in-memory field, the
  // offsets table included: AssignPage without the bytes.
  void AssignFields(const TQLXIndexPage& other);
  void TakeLayout();
  void ApplyTypeWidths();
  // Offsets from the duplicate counts; false when a count is 0 or the
  // entries pass the block.
  bool RebuildOffsets();
  void RecomputeUsedSize() {
    usedSize_ = headerSize_ + keyCount_ * keyWidth_ + entryCount_ * dupWidth_;
  }
  void GrowOffsets(Int32 keys);
  void CheckNotEmpty() const;
  // 601 through the index file (never returns).
  void RaiseDuplicateKeys() const;
  void RaiseCorrupt(const std::string& reason) const;
  // Byte moves within the buffer: [from, end) up by gap, or down over the
  // gap [at, at + gap) with the freed tail before end zeroed.
  void OpenGap(Int32 at, Int32 gap, Int32 end);
  void CloseGap(Int32 at, Int32 gap, Int32 end);
  // Back to the block size once the used bytes fit it again.
  void TrimBuffer();
  void CountKeyChange(Int32 delta);
  // Binary (or linear) search over the keys with the probe; see the .cpp.
  template <typename Probe>
  Int32 SearchKeys(Probe& probe, TQLXIndexKey& cursor, bool stopOnEqual, bool lowerBound,
                   bool linear);
  // SearchKeys' binary search over key indices [low, high]; result is the
  // answer when the range is empty.
  template <typename Probe>
  Int32 SearchKeysIn(Probe& probe, TQLXIndexKey& cursor, bool stopOnEqual, bool lowerBound,
                     Int32 low, Int32 high, Int32 result);
  // SearchEntryFrom's search in a leaf from key index hint, compareAt(i)
  // comparing key i as probe compares the cursor's key.
  template <typename Probe, typename CompareAt>
  Int32 GallopToEntry(Probe& probe, CompareAt&& compareAt, Int32 rowId, Int32 hint,
                      TQLXIndexKey& cursor);
  // SearchEntry's ending once the keys' search stopped at the cursor.
  template <typename Probe>
  Int32 FinishEntrySearch(Probe& probe, Int32 rowId, TQLXIndexKey& cursor, Int32 result);
  // SearchBound's ending once the keys' search stopped at the cursor.
  template <typename Probe>
  Int32 FinishBound(Probe& probe, TQLXIndexKey& cursor, Int32 result, Int32 passBelow,
                    Int32 priorFrom);
  // The search, then: a result below passBelow moves past the probed key
  // (in a leaf onto the next entry, compared again); a result from priorFrom
  // on steps back one entry in an inner page.
  Int32 SearchBound(const TQLXKeyValues& search, Int32 partialLength, bool linear,
                    bool ignoreCase, TQLXIndexKey& cursor, bool stopOnEqual, bool lowerBound,
                    Int32 passBelow, Int32 priorFrom, const UInt8* image);

  TQLXIndexPageHost& host_;
  const TQLXIndexKeyLayout* layout_;
  UInt8 pageType_ = INDEX_PAGE_ROOT_LEAF;
  Int32 priorPage_ = 0;
  Int32 keyCount_ = 0;
  Int32 entryCount_ = 0;
  Int32 headerSize_ = index_page::LEAF_HEADER_SIZE;
  Int32 keyWidth_ = 0;
  Int32 dupWidth_ = 0;
  Int32 usedSize_ = index_page::LEAF_HEADER_SIZE;
  // Duplicate layout: offsets_[i] = entries before key i; slot KeyCount = e.
  std::vector<Int32> offsets_;
  std::string corruptReason_;
  // Not owning: the index file's pool lives as long as the file manager.
  std::weak_ptr<TQLXIndexPagePool> pool_;
};

// Page buffers given back by navigators, for the next navigator of the same
// index file: one is made for every cursor and every filter, and a
// block-sized allocation for each was a large part of a point lookup's run.
struct TQLXIndexPagePool {
  static constexpr std::size_t kMaxSpare = 4;
  std::vector<std::unique_ptr<TQLXIndexPage>> spare;
};

}  // namespace qlx
