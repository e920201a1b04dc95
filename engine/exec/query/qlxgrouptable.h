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
  Int32 Count() const { return static_cast<Int32>(hashes_.size()); }
  const UInt8* Key(Int32 group) const {
    return keys_.data() + static_cast<std::size_t>(group) * static_cast<std::size_t>(keySize_);
  }

 private:
  void Grow();

  const TQLXIndexKeyLayout& layout_;
  Int64 budget_;
  Int64 groupBytes_;
  std::size_t keySize_;
  std::vector<UInt8> keys_;
  std::vector<UInt64> hashes_;
  // Open addressing: group number + 1, 0 free; a power of two in size.
  std::vector<Int32> slots_;
};

}  // namespace qlx
