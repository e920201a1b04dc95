#include "qlxgrouptable.h"

namespace qlx {

TQLXGroupTable::TQLXGroupTable(const TQLXIndexKeyLayout& layout, Int64 budget, Int64 rowBytes)
    : layout_(layout),
      budget_(budget),
      keySize_(static_cast<std::size_t>(layout.KeySize())) {
  // A group: its row, its key, its hash and two slots of the table.
  groupBytes_ = rowBytes + static_cast<Int64>(keySize_) + 8 + 2 * 4;
  slots_.assign(64, 0);
}

void TQLXGroupTable::Grow() {
  std::vector<Int32> slots(slots_.size() * 2, 0);
  const std::size_t mask = slots.size() - 1;
  for (std::size_t g = 0; g < hashes_.size(); ++g) {
    std::size_t at = static_cast<std::size_t>(hashes_[g]) & mask;
    while (slots[at] != 0) at = (at + 1) & mask;
    slots[at] = static_cast<Int32>(g) + 1;
  }
  slots_ = std::move(slots);
}

TQLXGroupTable::TFind TQLXGroupTable::FindOrAdd(const UInt8* key, Int32& group) {
  UInt64 hash = 0;
  if (!layout_.HashKey(key, hash)) return TFind::Full;
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = static_cast<std::size_t>(hash) & mask;
  const Int32 columns = layout_.ColumnCount();
  for (; slots_[at] != 0; at = (at + 1) & mask) {
    const Int32 candidate = slots_[at] - 1;
    if (hashes_[static_cast<std::size_t>(candidate)] == hash &&
        layout_.CompareKeys(Key(candidate), key, columns, -1, 0, false) == 0) {
      group = candidate;
      return TFind::Found;
    }
  }
  if (static_cast<Int64>(hashes_.size() + 1) * groupBytes_ > budget_ ||
      hashes_.size() >= static_cast<std::size_t>(INT32_MAX - 1))
    return TFind::Full;
  group = static_cast<Int32>(hashes_.size());
  hashes_.push_back(hash);
  keys_.insert(keys_.end(), key, key + keySize_);
  slots_[at] = group + 1;
  if (hashes_.size() * 2 > slots_.size()) Grow();
  return TFind::Added;
}

}  // namespace qlx
