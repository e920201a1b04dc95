#include "qlxgrouptable.h"

#include <cstring>

namespace qlx {

namespace {

// A key whose columns hold only whole numbers: an image is its value's, NULL
// all zero, so equal bytes mean one key and one key has one image.
bool BytewiseLayout(const TQLXIndexKeyLayout& layout) {
  for (Int32 i = 0; i < layout.ColumnCount(); ++i) {
    const TQLXKeySlotKind kind = layout.Column(i).Kind;
    if (kind != TQLXKeySlotKind::Int16 && kind != TQLXKeySlotKind::Int32 &&
        kind != TQLXKeySlotKind::Int64)
      return false;
  }
  return layout.ColumnCount() > 0;
}

// Every bit of the words taken moves every bit of the hash.
inline UInt64 Finish(UInt64 hash) {
  hash ^= hash >> 33;
  hash *= 0xFF51AFD7ED558CCDULL;
  hash ^= hash >> 33;
  hash *= 0xC4CEB9FE1A85EC53ULL;
  return hash ^ (hash >> 33);
}

inline UInt64 Mix(UInt64 hash, UInt64 word) { return Finish(hash ^ word) + 0x9E3779B97F4A7C15ULL; }

}  // namespace

TQLXGroupTable::TQLXGroupTable(const TQLXIndexKeyLayout& layout, Int64 budget, Int64 rowBytes)
    : layout_(layout),
      budget_(budget),
      keySize_(static_cast<std::size_t>(layout.KeySize())),
      bytewise_(BytewiseLayout(layout)) {
  // A group: its row, its key and two slots of the table.
  groupBytes_ = rowBytes + static_cast<Int64>(keySize_) + 2 * static_cast<Int64>(sizeof(TSlot));
  slots_.assign(64, 0);
}

bool TQLXGroupTable::Hash(const UInt8* key, UInt64& hash) const {
  if (!bytewise_) return layout_.HashKey(key, hash);
  // The image's bytes, eight at a time.
  hash = 0xCBF29CE484222325ULL;
  std::size_t at = 0;
  for (; at + 8 <= keySize_; at += 8) {
    UInt64 word = 0;
    std::memcpy(&word, key + at, 8);
    hash = Mix(hash, word);
  }
  if (at < keySize_) {
    UInt64 word = 0;
    std::memcpy(&word, key + at, keySize_ - at);
    hash = Mix(hash, word);
  }
  return true;
}

bool TQLXGroupTable::SameKey(const UInt8* a, const UInt8* b) const {
  if (bytewise_) return std::memcmp(a, b, keySize_) == 0;
  return layout_.CompareKeys(a, b, layout_.ColumnCount(), -1, 0, false) == 0;
}

void TQLXGroupTable::Grow() {
  std::vector<TSlot> slots(slots_.size() * 2, 0);
  const std::size_t mask = slots.size() - 1;
  for (const TSlot slot : slots_) {
    if (slot == 0) continue;
    std::size_t at = static_cast<std::size_t>(HashOf(slot)) & mask;
    while (slots[at] != 0) at = (at + 1) & mask;
    slots[at] = slot;
  }
  slots_ = std::move(slots);
}

TQLXGroupTable::TFind TQLXGroupTable::FindOrAdd(const UInt8* key, Int32& group) {
  UInt64 full = 0;
  if (!Hash(key, full)) return TFind::Full;
  // The table never grows past 2^32 slots (groups stay below 2^31), so the
  // low half of the hash places a key at any size.
  const auto hash = static_cast<UInt32>(full ^ (full >> 32));
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = static_cast<std::size_t>(hash) & mask;
  for (; slots_[at] != 0; at = (at + 1) & mask) {
    const TSlot slot = slots_[at];
    if (HashOf(slot) != hash) continue;
    const Int32 candidate = GroupOf(slot);
    if (SameKey(Key(candidate), key)) {
      group = candidate;
      return TFind::Found;
    }
  }
  if (static_cast<Int64>(count_ + 1) * groupBytes_ > budget_ || count_ >= INT32_MAX - 1)
    return TFind::Full;
  group = count_++;
  keys_.insert(keys_.end(), key, key + keySize_);
  slots_[at] = static_cast<TSlot>(hash) << 32 | static_cast<UInt32>(group + 1);
  if (static_cast<std::size_t>(count_) * 2 > slots_.size()) Grow();
  return TFind::Added;
}

}  // namespace qlx
