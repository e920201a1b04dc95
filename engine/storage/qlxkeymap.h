// The rows of a unique index's INTEGER keys, gathered from the leaves a
// navigator held.
//
// A join's inner side probed by key again and again over a small index
// lands in its few leaves by turns: once each leaf's keys are here, a probe
// finds its row with one look (at the key's place, or hashed) instead of a
// search of a parent and a leaf. The map knows nothing of the index's
// changes: its owner forgets it when the counts the leaves were copied under
// move, and only adds leaves copied under the counts it was reset for. A key
// not here may still be in a leaf never added.
//
// Thread safety: none; one navigator's.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "qlxtypes.h"

namespace qlx {

class TQLXIndexPage;

class TQLXIntegerKeyMap {
 public:
  // Empty, with room for keys keys without growing.
  void Reset(Int32 keys);
  bool HasLeaf(Int32 block) const;
  // Every present key of the leaf page (a unique layout with an INTEGER
  // slot) with its pointer; the block noted as added. Past the room Reset
  // gave, the leaf is left out (not noted).
  void AddLeaf(Int32 block, const TQLXIndexPage& page);
  // The pointer of key; 0 when no leaf added holds it.
  Int32 Find(Int32 key) const {
    if (!hashed_) {
      const auto at = static_cast<UInt32>(key);
      return at < direct_.size() ? direct_[at] : 0;
    }
    for (std::size_t at = Slot(key);; at = (at + 1) & mask_) {
      const UInt64 slot = slots_[at];
      const auto row = static_cast<Int32>(slot >> 32);
      if (row == 0) return 0;
      if (static_cast<Int32>(static_cast<UInt32>(slot)) == key) return row;
    }
  }
  std::size_t Size() const { return size_; }

 private:
  std::size_t Slot(Int32 key) const {
    return (static_cast<UInt32>(key) * 0x9E3779B1u) >> shift_ & mask_;
  }
  void Add(Int32 key, Int32 row) {
    if (!hashed_) {
      const auto at = static_cast<UInt32>(key);
      if (at < direct_.size()) {
        size_ += direct_[at] == 0 ? 1 : 0;
        direct_[at] = row;
        return;
      }
      Rehash();
    }
    Insert(key, row);
  }
  // The keys so far moved from the direct table into the hashed one.
  void Rehash();
  void Insert(Int32 key, Int32 row) {
    const UInt64 entry =
        static_cast<UInt64>(static_cast<UInt32>(row)) << 32 | static_cast<UInt32>(key);
    for (std::size_t at = Slot(key);; at = (at + 1) & mask_) {
      UInt64& slot = slots_[at];
      if (slot == 0) {
        slot = entry;
        ++size_;
        return;
      }
      // A key added before (the same leaf copied again) takes the new row.
      if (static_cast<Int32>(static_cast<UInt32>(slot)) == key) {
        slot = entry;
        return;
      }
    }
  }

  // Keys from 0 up to a little past the room are most often an index's
  // whole range (a table numbered from 1): their pointers stand at the
  // key's place, four bytes a key and no look past the first. The first key
  // outside moves them all into the hashed slots.
  std::vector<Int32> direct_;
  bool hashed_ = false;
  // Key in the low half, its pointer (never 0) in the high half; 0: empty.
  std::unique_ptr<UInt64[]> slots_;
  std::size_t mask_ = 0;
  UInt32 shift_ = 0;
  std::size_t size_ = 0;
  std::size_t room_ = 0;
  std::vector<Int32> leaves_;
};

}  // namespace qlx
