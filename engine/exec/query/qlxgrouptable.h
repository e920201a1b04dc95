// The groups of a GROUP BY while its rows arrive, in memory.
//
// Each group is told by the image of its key in the result table's group
// index (TQLXIndexKeyLayout), so two rows fall into one group exactly when
// that index would find one row's key for the other: under each key
// column's collation, NULL equal to NULL. Groups are numbered 0, 1, ... in
// the order they first appear, which is the order their rows are written.
// The table counts the bytes its groups take, with their rows as the caller
// states them, and takes no group past its budget.
//
// Thread safety: none; one generation of one session's thread.
#pragma once

#include <vector>

#include "qlxindexkey.h"
#include "qlxtypes.h"

namespace qlx {

class TQLXGroupTable {
 public:
  // rowBytes: what the caller keeps for each group besides its key.
  TQLXGroupTable(const TQLXIndexKeyLayout& layout, Int64 budget, Int64 rowBytes);

  enum class TFind : UInt8 { Found, Added, Full };
  // The group of key (an image of layout's size) into group: found, or added
  // as the next number. Full when a new group would pass the budget, or
  // when the key cannot be hashed (a linguistic collation): nothing added.
  TFind FindOrAdd(const UInt8* key, Int32& group);
  Int32 Count() const { return count_; }
  const UInt8* Key(Int32 group) const {
    return keys_.data() + static_cast<std::size_t>(group) * keySize_;
  }

 private:
  // A slot of the table: 0 free, else the low half of the group's key hash
  // above the group number + 1, so that a probe passes over another key
  // without reading that key's hash or image.
  using TSlot = UInt64;
  static Int32 GroupOf(TSlot slot) { return static_cast<Int32>(slot & 0xFFFFFFFFu) - 1; }
  static UInt32 HashOf(TSlot slot) { return static_cast<UInt32>(slot >> 32); }

  bool Hash(const UInt8* key, UInt64& hash) const;
  bool SameKey(const UInt8* a, const UInt8* b) const;
  void Grow();

  const TQLXIndexKeyLayout& layout_;
  Int64 budget_;
  Int64 groupBytes_;
  std::size_t keySize_;
  // Every key column is a whole number (of any width) or a date or time:
  // two images are one key exactly when their bytes are.
  bool bytewise_ = false;
  Int32 count_ = 0;
  std::vector<UInt8> keys_;
  // Open addressing; a power of two in size, at most half full.
  std::vector<TSlot> slots_;
};

}  // namespace qlx
