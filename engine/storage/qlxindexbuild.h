// An index built bottom-up: the entries of every row gathered, sorted once,
// and written as full leaf pages from left to right, then each upper level
// once from the first entries of the level below. The pages have the format
// and order that inserting the same entries one by one gives (the tree's
// shape may differ: its pages are full where splits leave them half full),
// and the header counters the same values.
//
// The builder refuses (Add or Sort answers false, nothing written) what only
// the insert path decides exactly: a key whose values the page image cannot
// hold exactly, two entries that an insert would find equal (a duplicate key
// in the primary-key layout, one row identifier twice under a key) and text
// indexes. The caller then inserts the keys one by one, which raises the
// error at the row an insert meets it.
//
// Entries are gathered in memory up to a budget; beyond it they are sorted
// in runs written to a scratch file and merged from there.
//
// Thread safety: none; the index file's thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qlxindexfile.h"
#include "qlxindexkey.h"

namespace qlx {

class TQLXFileManager;
class TQLXFileStream;

class TQLXIndexBulkBuilder {
 public:
  // REQUIRES: file's current index is the one to build, and empty (no root).
  // scratch: where runs go past memoryBudget bytes of entries (name: a file
  // name of scratch that nothing else uses).
  TQLXIndexBulkBuilder(TQLXIndexManager& file, TQLXFileManager& scratch, std::string scratchName,
                       Int64 memoryBudget);
  ~TQLXIndexBulkBuilder();
  TQLXIndexBulkBuilder(const TQLXIndexBulkBuilder&) = delete;
  TQLXIndexBulkBuilder& operator=(const TQLXIndexBulkBuilder&) = delete;

  // Whether the index's layout can be built this way at all.
  static bool Supports(const TQLXIndexKeyLayout& layout);
  // Room for about entries entries (as many as the memory budget holds).
  void Reserve(Int64 entries);
  // The entry of key (values and row identifier) pointing at pointer. False
  // when the key's image would not be exact: build by inserts instead.
  bool Add(const TQLXKeyValues& key, Int32 pointer);
  // The entry of an exact key image already made (as Add makes it) and its
  // sort entry (TQLXSortEntry::Of of that image; its Index is not read),
  // carrying rowId and pointing at pointer. False as Add.
  bool AddImage(const UInt8* key, const TQLXSortEntry& prefix, Int32 rowId, Int32 pointer);
  // Sorts what was added; false when two entries are equal for an insert.
  bool Sort();
  // Writes the tree and sets the index's root and counters.
  void Write();

  Int64 EntryCount() const { return entries_; }
  // Sorted runs written to the scratch file (0 when everything fit).
  Int32 RunCount() const { return static_cast<Int32>(runs_.size()); }
  // Comparisons that read two entries' key images (those that the sort
  // prefixes did not decide).
  Int64 KeyComparisons() const { return keyComparisons_; }

 private:
  struct TRun {
    Int64 Offset = 0;
    Int64 Count = 0;
  };
  // An entry in the sort: Index is the entry's place in bytes_.
  using TSortEntry = TQLXSortEntry;
  class TSource;
  class TMergeSource;
  class TLevelWriter;

  // Entry bytes: the key image, the row identifier, the pointer.
  Int32 EntryWidth() const { return keySize_ + 8; }
  // Room for one more entry at the end of bytes_ (the entries so far
  // written as a run first when the budget is reached); nil when that run
  // is refused.
  UInt8* NewEntry();
  // The entry at entry, its key image written, completed and placed.
  void PlaceEntry(UInt8* entry, Int32 rowId, Int32 pointer, TSortEntry sorted);
  // -1, 0, 1 by key, then row identifier.
  Int32 CompareEntries(const UInt8* a, const UInt8* b) const;
  bool SameKey(const UInt8* a, const UInt8* b) const;
  // Sorts the entries in memory; false on an entry an insert finds equal.
  bool SortMemory();
  // The sorted memory entries as one more run of the scratch file.
  void WriteRun();

  TQLXIndexManager& file_;
  const TQLXIndexKeyLayout& layout_;
  TQLXFileManager& scratchFiles_;
  std::string scratchName_;
  Int64 memoryBudget_;
  Int32 keySize_;
  std::vector<UInt8> bytes_;
  std::vector<TSortEntry> order_;
  Int64 entries_ = 0;
  std::vector<TRun> runs_;
  std::unique_ptr<TQLXFileStream> scratch_;
  bool sorted_ = false;
  mutable Int64 keyComparisons_ = 0;
};

}  // namespace qlx
