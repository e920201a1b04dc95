#include "qlxkeymap.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "qlxindexpage.h"

namespace qlx {

void TQLXIntegerKeyMap::Reset(Int32 keys) {
  room_ = static_cast<std::size_t>(std::max(keys, 1));
  // Room for the keys of a table numbered from 1 with a few gaps.
  direct_.assign(room_ + room_ / 8 + 16, 0);
  hashed_ = false;
  size_ = 0;
  leaves_.clear();
}

void TQLXIntegerKeyMap::Rehash() {
  // At most half full: a look ends after a slot or two.
  const std::size_t slots = std::bit_ceil(2 * room_);
  if (slots != mask_ + 1 || !slots_) slots_ = std::make_unique_for_overwrite<UInt64[]>(slots);
  std::memset(slots_.get(), 0, slots * sizeof(UInt64));
  mask_ = slots - 1;
  shift_ = static_cast<UInt32>(32 - std::countr_zero(slots));
  hashed_ = true;
  size_ = 0;
  for (std::size_t key = 0; key < direct_.size(); ++key)
    if (direct_[key] != 0) Insert(static_cast<Int32>(key), direct_[key]);
  direct_ = {};
}

bool TQLXIntegerKeyMap::HasLeaf(Int32 block) const {
  return std::find(leaves_.begin(), leaves_.end(), block) != leaves_.end();
}

void TQLXIntegerKeyMap::AddLeaf(Int32 block, const TQLXIndexPage& page) {
  const Int32 count = page.KeyCount();
  if (room_ == 0 || size_ + static_cast<std::size_t>(std::max(count, 0)) > room_) return;
  page.ForEachIntegerKey([this](Int32 key, Int32 row) {
    if (row != 0) Add(key, row);
  });
  leaves_.push_back(block);
}

}  // namespace qlx
