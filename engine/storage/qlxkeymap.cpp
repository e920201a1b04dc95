#include "qlxkeymap.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "qlxindexpage.h"

namespace qlx {

void TQLXIntegerKeyMap::Reset(Int32 keys) {
  room_ = static_cast<std::size_t>(std::max(keys, 1));
  // At most half full: a look ends after a slot or two.
  const std::size_t slots = std::bit_ceil(2 * room_);
  if (slots != mask_ + 1 || !slots_) slots_ = std::make_unique_for_overwrite<UInt64[]>(slots);
  std::memset(slots_.get(), 0, slots * sizeof(UInt64));
  mask_ = slots - 1;
  shift_ = static_cast<UInt32>(32 - std::countr_zero(slots));
  size_ = 0;
  leaves_.clear();
}

bool TQLXIntegerKeyMap::HasLeaf(Int32 block) const {
  return std::find(leaves_.begin(), leaves_.end(), block) != leaves_.end();
}

void TQLXIntegerKeyMap::AddLeaf(Int32 block, const TQLXIndexPage& page) {
  const Int32 count = page.KeyCount();
  if (!slots_ || size_ + static_cast<std::size_t>(std::max(count, 0)) > room_) return;
  page.ForEachIntegerKey([this](Int32 key, Int32 row) {
    if (row != 0) Insert(key, row);
  });
  leaves_.push_back(block);
}

}  // namespace qlx
