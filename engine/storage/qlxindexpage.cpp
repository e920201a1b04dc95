#include "qlxindexpage.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <utility>

#include "qlxerror.h"
#include "qlxlayout.h"
#include "qlxstring.h"

namespace qlx {

using namespace index_page;

namespace {

constexpr std::size_t OFFSETS_STEP = 64;

inline UInt16 LoadCount(const UInt8* p) {
  return static_cast<UInt16>(p[0] | (static_cast<UInt16>(p[1]) << 8));
}
inline void StoreCount(UInt8* p, Int32 value) {
  p[0] = static_cast<UInt8>(value);
  p[1] = static_cast<UInt8>(value >> 8);
}

// The comparison of the key at a cursor with one search key. The search key
// is encoded once into the cursor's scratch image (or its image comes
// encoded), so that every probe compares page bytes with bytes; a search
// value that an image cannot hold exactly (another type, an over-long text)
// compares through the values.
class KeyProbe {
 public:
  KeyProbe(const TQLXKeyValues& search, Int32 partialLength, bool ignoreCase, TQLXIndexKey& cursor,
           const UInt8* image = nullptr)
      : layout_(cursor.Layout()),
        search_(search),
        scratch_(image != nullptr ? image : cursor.Scratch()),
        count_(search.Count()),
        partialLength_(partialLength),
        ignoreCase_(ignoreCase),
        fast_(image != nullptr ||
              layout_.EncodeKey(search, cursor.Scratch(), true)),
        integer_(count_ > 0 ? layout_.IntegerSlot() : -1) {}

  // Whether the scratch holds the search key's exact image.
  bool Encoded() const { return fast_; }

  Int32 Compare(const TQLXIndexKey& cursor) const {
    if (fast_) return CompareBytes(cursor.KeyBytes());
    return cursor.Compare(search_, TQLXListCompareOptions{partialLength_, ignoreCase_, 0});
  }
  // Whether CompareBytes answers as Compare: the K bytes of a key in place
  // against the image.
  bool ComparesBytes() const { return fast_; }
  Int32 CompareBytes(const UInt8* key) const {
    // The commonest key (a row id, a foreign key) compares without the
    // general comparison's walk over columns and kinds.
    if (integer_ >= 0)
      return TQLXIndexKeyLayout::CompareIntegerSlots(key + integer_, scratch_ + integer_);
    return layout_.CompareKeys(key, scratch_, count_, count_ - 1, partialLength_, ignoreCase_);
  }

 private:
  const TQLXIndexKeyLayout& layout_;
  const TQLXKeyValues& search_;
  const UInt8* scratch_;
  Int32 count_;
  Int32 partialLength_;
  bool ignoreCase_;
  bool fast_;
  Int32 integer_;
};

// The comparison of the key at a cursor with a whole key's exact image,
// made once by the caller: as KeyProbe's, without encoding the key again.
class ImageProbe {
 public:
  ImageProbe(const UInt8* image, const TQLXIndexKeyLayout& layout)
      : layout_(layout),
        image_(image),
        count_(layout.ColumnCount()),
        integer_(layout.IntegerSlot()) {}

  Int32 Compare(const TQLXIndexKey& cursor) const { return CompareBytes(cursor.KeyBytes()); }
  // The same with the K bytes of a key in place.
  bool ComparesBytes() const { return true; }
  Int32 CompareBytes(const UInt8* key) const {
    if (integer_ >= 0)
      return TQLXIndexKeyLayout::CompareIntegerSlots(key + integer_, image_ + integer_);
    return layout_.CompareKeys(key, image_, count_, count_ - 1, 0, false);
  }

 private:
  const TQLXIndexKeyLayout& layout_;
  const UInt8* image_;
  Int32 count_;
  Int32 integer_;
};

// How a binary search moves on an equal probe.
enum class EqualMove { Stop, Left, Right };

}  // namespace

// ---------------------------------------------------------------------------
// The buffer

void TQLXIndexPage::GiveBack(std::unique_ptr<TQLXIndexPage> page) {
  if (!page) return;
  const std::shared_ptr<TQLXIndexPagePool> pool = page->pool_.lock();
  if (pool && pool->spare.size() < TQLXIndexPagePool::kMaxSpare)
    pool->spare.push_back(std::move(page));
}

TQLXIndexPage::TQLXIndexPage(TQLXTableFileManager& manager, TQLXIndexPageHost& host)
    : TQLXTableFileBuffer(manager), host_(host), layout_(&host.CurrentKeyLayout()) {
  offsets_.resize(OFFSETS_STEP, 0);
  ApplyTypeWidths();
}

void TQLXIndexPage::TakeLayout() { layout_ = &host_.CurrentKeyLayout(); }

void TQLXIndexPage::ApplyTypeWidths() {
  headerSize_ = pageType_ >= INDEX_PAGE_LEAF ? LEAF_HEADER_SIZE : INNER_HEADER_SIZE;
  keyWidth_ = layout_->KeyEntryWidth();
  dupWidth_ = layout_->DuplicateEntryWidth();
  RecomputeUsedSize();
}

void TQLXIndexPage::GrowOffsets(Int32 slots) {
  const auto needed = static_cast<std::size_t>(slots);
  if (offsets_.size() >= needed) return;
  offsets_.resize((needed + OFFSETS_STEP - 1) / OFFSETS_STEP * OFFSETS_STEP, 0);
}

bool TQLXIndexPage::RebuildOffsets() {
  if (layout_->UniqueLayout()) {
    entryCount_ = keyCount_;
    return true;
  }
  GrowOffsets(keyCount_ + 1);
  const UInt8* bytes = std::as_const(*this).Bytes();
  const Int32 countAt = headerSize_ + layout_->KeySize();
  Int32 total = 0;
  bool valid = true;
  for (Int32 i = 0; i < keyCount_; ++i) {
    offsets_[static_cast<std::size_t>(i)] = total;
    const Int32 count = LoadCount(bytes + countAt + i * keyWidth_);
    if (count == 0) valid = false;
    total += count;
  }
  offsets_[static_cast<std::size_t>(keyCount_)] = total;
  entryCount_ = total;
  return valid;
}

void TQLXIndexPage::Reset() {
  TQLXTableFileBuffer::Reset();
  TakeLayout();
  pageType_ = INDEX_PAGE_ROOT_LEAF;
  priorPage_ = 0;
  keyCount_ = 0;
  entryCount_ = 0;
  offsets_[0] = 0;
  corruptReason_.clear();
  ApplyTypeWidths();
  TrimBuffer();
}

void TQLXIndexPage::WriteHeader() {
  TQLXTableFileBuffer::WriteHeader();
  const std::span<UInt8> image = Image();
  StoreUInt8(image, TYPE, pageType_);
  if (IsLeaf()) StoreInt32LE(image, PRIOR_PAGE, priorPage_);
  StoreCount(image.data() + headerSize_ - 2, keyCount_);
}

void TQLXIndexPage::ReadHeader() {
  TQLXTableFileBuffer::ReadHeader();
  const std::span<const UInt8> image = View();
  corruptReason_.clear();
  const std::string kind = Manager().GetBlockKindName();
  const std::string number = std::to_string(BlockNumber());
  const UInt8 type = LoadUInt8(image, TYPE);
  pageType_ = type <= INDEX_PAGE_ROOT_LEAF ? type : INDEX_PAGE_ROOT_LEAF;
  ApplyTypeWidths();
  priorPage_ = IsLeaf() ? LoadInt32LE(image, PRIOR_PAGE) : 0;
  keyCount_ = LoadCount(image.data() + headerSize_ - 2);
  // Nothing below reads past the block: the key area is checked before the
  // duplicate counts in it are read.
  const Int64 pageSize = PageSize();
  if (type > INDEX_PAGE_ROOT_LEAF) {
    corruptReason_ = FormatText("Invalid %s %s type (%s)", {kind, number, std::to_string(type)});
  } else if (headerSize_ + static_cast<Int64>(keyCount_) * keyWidth_ > pageSize) {
    corruptReason_ =
        FormatText("Invalid %s %s key count (%s)", {kind, number, std::to_string(keyCount_)});
  } else if (!RebuildOffsets()) {
    corruptReason_ = FormatText("Invalid %s %s duplicate count (0)", {kind, number});
  } else if (headerSize_ + static_cast<Int64>(keyCount_) * keyWidth_ +
                 static_cast<Int64>(entryCount_) * dupWidth_ >
             pageSize) {
    corruptReason_ =
        FormatText("Invalid %s %s entry count (%s)", {kind, number, std::to_string(entryCount_)});
  }
  if (!corruptReason_.empty()) {
    // Nothing to walk: every operation refuses the page (Validate).
    keyCount_ = 0;
    entryCount_ = 0;
    offsets_[0] = 0;
  }
  RecomputeUsedSize();
}

void TQLXIndexPage::Validate() const {
  if (!corruptReason_.empty()) Manager().RaiseCorrupt(corruptReason_);
}

void TQLXIndexPage::Assign(const TQLXTableFileBuffer& source) {
  if (const auto* page = dynamic_cast<const TQLXIndexPage*>(&source)) {
    AssignPage(*page);
  } else {
    TQLXTableFileBuffer::Assign(source);
  }
}

void TQLXIndexPage::CopyImage(const TQLXTableFileBuffer& source) {
  // A savepoint copies between pages of one file, whose buffers are all
  // index pages: no type test on this path, taken at a row's first write
  // of a page.
  if (&source.Manager() != &Manager()) {
    TQLXTableFileBuffer::CopyImage(source);
    return;
  }
  const auto& page = static_cast<const TQLXIndexPage&>(source);
  if (&page == this) return;
  AssignFields(page);
  const std::span<const UInt8> from = page.View();
  if (ImageSize() != page.ImageSize()) Stream().SetSize(page.ImageSize());
  UInt8* bytes = Bytes();
  std::memcpy(bytes, from.data(), from.size());
  // A shared source shows the block only; the rest of its own memory holds
  // nothing that matters, and zeros go in its place.
  if (from.size() < static_cast<std::size_t>(ImageSize()))
    std::memset(bytes + from.size(), 0, static_cast<std::size_t>(ImageSize()) - from.size());
}

void TQLXIndexPage::AssignPage(const TQLXIndexPage& other) {
  if (&other == this) return;
  AssignFields(other);
  // A page shown where a file kept in memory keeps it is shown so here too:
  // a reader's copy of a page it only searches costs no bytes of its own.
  if (usedSize_ <= ImageSize() && ShowSharedOf(other)) return;
  // Only the used bytes carry meaning.
  EnsureBufferSize(usedSize_);
  std::memcpy(Bytes(), other.Bytes(), static_cast<std::size_t>(usedSize_));
  TrimBuffer();
}

void TQLXIndexPage::AssignFields(const TQLXIndexPage& other) {
  SetBlockNumber(other.BlockNumber());
  SetNextBlock(other.NextBlock());
  if (other.Dirty()) {
    SetDirty();
  } else {
    ClearDirty();
  }
  layout_ = other.layout_;
  pageType_ = other.pageType_;
  priorPage_ = other.priorPage_;
  keyCount_ = other.keyCount_;
  entryCount_ = other.entryCount_;
  headerSize_ = other.headerSize_;
  keyWidth_ = other.keyWidth_;
  dupWidth_ = other.dupWidth_;
  usedSize_ = other.usedSize_;
  corruptReason_ = other.corruptReason_;
  // The unique layout keeps no offsets table (the source's may be shorter
  // than its key count); the duplicate layout copies what it keeps.
  if (!layout_->UniqueLayout()) {
    GrowOffsets(keyCount_ + 1);
    std::copy_n(other.offsets_.begin(), keyCount_ + 1, offsets_.begin());
  }
}

bool TQLXIndexPage::IsSamePage(const TQLXIndexPage& other) const {
  return IsEqual(other) && pageType_ == other.pageType_ && priorPage_ == other.priorPage_ &&
         keyCount_ == other.keyCount_ && entryCount_ == other.entryCount_;
}

void TQLXIndexPage::SetPageType(UInt8 type) {
  if (type == pageType_) return;
  pageType_ = type;
  ApplyTypeWidths();
  SetDirty();
}

void TQLXIndexPage::SetPriorPage(Int32 value) {
  if (value == priorPage_) return;
  priorPage_ = value;
  SetDirty();
}

void TQLXIndexPage::SetKeyCount(Int32 value) {
  if (value == keyCount_) return;
  keyCount_ = value;
  if (!layout_->UniqueLayout()) GrowOffsets(value + 1);
  SetDirty();
}

Int32 TQLXIndexPage::GetEntryOrdinal(const TQLXIndexKey& cursor) const {
  if (layout_->UniqueLayout()) return cursor.KeyIndex();
  return EntryOffset(cursor.KeyIndex()) + cursor.DuplicateIndex();
}

void TQLXIndexPage::EnsureBufferSize(Int32 count) {
  if (ImageSize() < count) Stream().SetSize(count);
}

void TQLXIndexPage::TrimBuffer() {
  if (ImageSize() > PageSize() && usedSize_ <= PageSize()) Stream().SetSize(PageSize());
}

void TQLXIndexPage::OpenGap(Int32 at, Int32 gap, Int32 end) {
  UInt8* bytes = Bytes();
  if (end > at) std::memmove(bytes + at + gap, bytes + at, static_cast<std::size_t>(end - at));
}

void TQLXIndexPage::CloseGap(Int32 at, Int32 gap, Int32 end) {
  UInt8* bytes = Bytes();
  const Int32 tail = end - at - gap;
  if (tail > 0) std::memmove(bytes + at, bytes + at + gap, static_cast<std::size_t>(tail));
  std::memset(bytes + end - gap, 0, static_cast<std::size_t>(gap));
}

void TQLXIndexPage::CheckNotEmpty() const {
  if (keyCount_ == 0) {
    Manager().RaiseCorrupt(FormatText("The %s is empty", {Manager().GetBlockKindName()}));
  }
}

void TQLXIndexPage::RaiseDuplicateKeys() const {
  Manager().RaiseCorrupt(FormatText("The index %s contains duplicate keys", {layout_->IndexName()}));
}

void TQLXIndexPage::CountKeyChange(Int32 delta) {
  if (IsLeaf()) {
    delta > 0 ? host_.IncLeafKeyCount() : host_.DecLeafKeyCount();
  } else if (pageType_ == INDEX_PAGE_INTERNAL) {
    delta > 0 ? host_.IncInternalKeyCount() : host_.DecInternalKeyCount();
  }
}

// ---------------------------------------------------------------------------
// Searches

// Places the cursor on the last probed key (its first duplicate) and answers
// that probe's result; linear probes keys 0, 1, ... until the equal move
// would turn left (Left: r >= 0; Right: r = 1).
template <typename Probe>
Int32 TQLXIndexPage::SearchKeys(Probe& probe, TQLXIndexKey& cursor, bool stopOnEqual,
                                bool lowerBound, bool linear) {
  const EqualMove equal =
      stopOnEqual ? EqualMove::Stop : (lowerBound ? EqualMove::Left : EqualMove::Right);
  Int32 result = 1;
  if (linear) {
    for (Int32 i = 0; i < keyCount_; ++i) {
      cursor.SetKeyIndex(i);
      result = probe.Compare(cursor);
      if (result > 0 || (result == 0 && equal == EqualMove::Left)) break;
    }
    return result;
  }
  return SearchKeysIn(probe, cursor, stopOnEqual, lowerBound, 0, keyCount_ - 1, result);
}

template <typename Probe>
Int32 TQLXIndexPage::SearchKeysIn(Probe& probe, TQLXIndexKey& cursor, bool stopOnEqual,
                                  bool lowerBound, Int32 low, Int32 high, Int32 result) {
  const EqualMove equal =
      stopOnEqual ? EqualMove::Stop : (lowerBound ? EqualMove::Left : EqualMove::Right);
  // A probe of bytes reads each key where it lies in this page, and the
  // cursor is placed once, on the last key probed, where placing it for
  // every probe would find the key's entry each time.
  const UInt8* keys = probe.ComparesBytes() && cursor.Page() == this
                          ? std::as_const(*this).Bytes() + headerSize_
                          : nullptr;
  Int32 probed = -1;
  while (low <= high) {
    const Int32 mid = (low + high) / 2;
    if (keys != nullptr) {
      probed = mid;
      result = probe.CompareBytes(keys + static_cast<std::ptrdiff_t>(mid) * keyWidth_);
    } else {
      cursor.SetKeyIndex(mid);
      result = probe.Compare(cursor);
    }
    if (result < 0 || (result == 0 && equal == EqualMove::Right)) {
      low = mid + 1;
    } else if (result > 0 || equal == EqualMove::Left) {
      high = mid - 1;
    } else {
      break;
    }
  }
  if (probed >= 0) cursor.SetKeyIndex(probed);
  return result;
}

Int32 TQLXIndexPage::SearchBound(const TQLXKeyValues& search, Int32 partialLength, bool linear,
                                 bool ignoreCase, TQLXIndexKey& cursor, bool stopOnEqual,
                                 bool lowerBound, Int32 passBelow, Int32 priorFrom,
                                 const UInt8* image) {
  Validate();
  CheckNotEmpty();
  KeyProbe probe(search, partialLength, ignoreCase, cursor, image);
  return FinishBound(probe, cursor, SearchKeys(probe, cursor, stopOnEqual, lowerBound, linear),
                     passBelow, priorFrom);
}

template <typename Probe>
Int32 TQLXIndexPage::FinishBound(Probe& probe, TQLXIndexKey& cursor, Int32 result, Int32 passBelow,
                                 Int32 priorFrom) {
  if (result < passBelow) {
    // Past the probed key: in a leaf, on to the entry after it.
    cursor.LastDuplicate();
    if (IsLeaf() && cursor.Next()) result = probe.Compare(cursor);
  } else if (result >= priorFrom && !IsLeaf()) {
    // The separator before: the child that holds the bound.
    cursor.Prior();
  }
  return result;
}

Int32 TQLXIndexPage::SearchLowerBound(const TQLXKeyValues& search, Int32 partialLength,
                                      bool linear, TQLXIndexKey& cursor, bool ignoreCase,
                                      const UInt8* image) {
  return SearchBound(search, partialLength, linear, ignoreCase, cursor, false, true, 0, 0, image);
}

Int32 TQLXIndexPage::SearchExactKey(const TQLXKeyValues& search, bool ignoreCase,
                                    TQLXIndexKey& cursor, const UInt8* image) {
  return SearchBound(search, 0, false, ignoreCase, cursor, true, false, 0, 1, image);
}

Int32 TQLXIndexPage::SearchExactImage(const UInt8* image, TQLXIndexKey& cursor) {
  Validate();
  CheckNotEmpty();
  if (layout_->UniqueLayout() && layout_->IntegerSlot() >= 0) {
    Int32 at = 0;
    const Int32 result = SearchIntegerKey(image, at);
    cursor.SetKeyIndex(at);
    return result;
  }
  ImageProbe probe(image, *layout_);
  return FinishBound(probe, cursor, SearchKeysIn(probe, cursor, true, false, 0, keyCount_ - 1, 1),
                     0, 1);
}

Int32 TQLXIndexPage::SearchIntegerKey(const UInt8* image, Int32& at) const {
  // Each slot read as one number that orders as the slots do (absent
  // first, then the value), so that a probe is a load and a comparison.
  const Int32 slot = layout_->IntegerSlot();
  const auto ordinal = [](const UInt8* key) -> UInt64 {
    if (key[0] == 0) return 0;
    return (UInt64{1} << 32) | (static_cast<UInt32>(LoadInt32LE({key + 1, 4}, 0)) ^ 0x80000000u);
  };
  const UInt64 wanted = ordinal(image + slot);
  const UInt8* slots = Bytes() + headerSize_ + slot;
  const auto keyAt = [&](Int32 i) {
    return ordinal(slots + static_cast<std::ptrdiff_t>(i) * keyWidth_);
  };
  const auto compareAt = [&](Int32 i) { return CompareOrderedValues(keyAt(i), wanted); };
  Int32 low = 0;
  Int32 high = keyCount_ - 1;
  Int32 probed = 0;
  Int32 result = 1;
  while (low <= high) {
    probed = (low + high) / 2;
    const UInt64 key = keyAt(probed);
    if (key < wanted) {
      result = -1;
      low = probed + 1;
    } else if (key > wanted) {
      result = 1;
      high = probed - 1;
    } else {
      result = 0;
      break;
    }
  }
  // As SearchExactKey ends: in a leaf past a smaller key onto the next one,
  // in an inner page before a greater one (the child that holds the key).
  if (IsLeaf()) {
    if (result < 0 && probed + 1 < keyCount_) result = compareAt(++probed);
  } else if (result > 0 && probed > 0) {
    --probed;
  }
  at = probed;
  return result;
}

namespace {

// The first of keys lo..hi - 1 at least a value (hi if none), below(i)
// telling key i under it, where the answer lies in lo..hi: the span halves
// whatever the keys compared, so that the step taken is a choice of two
// numbers.
template <typename Below>
[[gnu::always_inline]] inline Int32 HalveFor(Int32 lo, Int32 hi, Below below) {
  if (lo >= hi) return lo;
  Int32 base = lo;
  for (Int32 n = hi - lo; n > 1;) {
    const Int32 half = n / 2;
    base = below(base + half) ? base + half : base;
    n -= half;
  }
  return base + static_cast<Int32>(below(base));
}

// The same answer among count keys, looked for from key guess: the span
// around it is widened by doubling steps until it holds the answer, then
// halved. A guess on the answer costs two looks; one far off about twice
// the looks of halving alone.
template <typename Below>
[[gnu::always_inline]] inline Int32 GallopFor(Int32 count, Int32 guess, Below below) {
  Int32 lo = 0;
  Int32 hi = count;
  if (below(guess)) {
    lo = guess + 1;
    for (Int32 step = 1; step <= count; step *= 2) {
      const Int32 probe = lo + step - 1;
      if (probe >= count) break;
      if (!below(probe)) {
        hi = probe;
        break;
      }
      lo = probe + 1;
    }
  } else {
    hi = guess;
    for (Int32 step = 1; step <= count; step *= 2) {
      const Int32 probe = hi - step;
      if (probe < 0) break;
      if (below(probe)) {
        lo = probe + 1;
        break;
      }
      hi = probe;
    }
  }
  return HalveFor(lo, hi, below);
}

// The search FindIntegerValue and FindIntegerEntry share over count keys,
// key i told by present(i) (false: NULL, which orders first) and valueAt(i):
// whether value is a key, at the key index SearchIntegerKey ends on for it.
template <typename Present, typename ValueAt>
bool FindIntegerAmong(Int32 count, bool leaf, Int32 value, Int32& at, Present present,
                      ValueAt valueAt) {
  const auto below = [&](Int32 i) {
    const bool absent = !present(i);
    const bool less = valueAt(i) < value;
    return absent | less;
  };
  if (count <= 0) {
    at = 0;
    return false;
  }
  // Integer keys are often dense (numbers given in turn): the value's key
  // is first looked for where it would lie among keys spread evenly from
  // the first to the last, which for such keys is where it is. Worth its
  // two looks at the ends past a few keys only; NULL keys (first, if any)
  // leave the spread unknown.
  constexpr Int32 GUESS_FROM = 8;
  Int32 first = 0;
  if (count >= GUESS_FROM && present(0)) {
    const Int64 low = valueAt(0);
    const Int64 high = valueAt(count - 1);
    if (value <= low) {
      first = 0;
    } else if (value > high) {
      first = count;
    } else {
      // low < value <= high: the spread is positive, the guess a key.
      const auto guess = static_cast<Int32>((value - low) * (count - 1) / (high - low));
      first = GallopFor(count, guess, below);
    }
  } else {
    first = HalveFor(0, count, below);
  }
  const bool found = first < count && present(first) && valueAt(first) == value;
  // Otherwise where SearchIntegerKey ends: in a leaf on the next greater
  // key (the last key when none is), in an inner page on the child before.
  if (found) {
    at = first;
  } else {
    at = leaf ? std::min(first, count - 1) : std::max(first - 1, 0);
  }
  return found;
}

}  // namespace

bool TQLXIndexPage::FindIntegerValue(Int32 value, Int32& at) const {
  const UInt8* slots = Bytes() + headerSize_ + layout_->IntegerSlot();
  const auto slotAt = [&](Int32 i) { return slots + static_cast<std::ptrdiff_t>(i) * keyWidth_; };
  return FindIntegerAmong(
      keyCount_, IsLeaf(), value, at, [&](Int32 i) { return slotAt(i)[0] != 0; },
      [&](Int32 i) { return LoadInt32LE({slotAt(i) + 1, 4}, 0); });
}

bool TQLXIndexPage::CopyIntegerEntries(std::span<TIntegerEntry> into, Int32& count) const {
  count = 0;
  if (IsLeaf() || keyCount_ <= 0 || static_cast<std::size_t>(keyCount_) > into.size() ||
      layout_->IntegerSlot() < 0 || !layout_->UniqueLayout())
    return false;
  const UInt8* slots = Bytes() + headerSize_ + layout_->IntegerSlot();
  for (Int32 i = 0; i < keyCount_; ++i) {
    const UInt8* slot = slots + static_cast<std::ptrdiff_t>(i) * keyWidth_;
    into[static_cast<std::size_t>(i)] =
        TIntegerEntry{LoadInt32LE({slot + 1, 4}, 0), PointerAt(i), slot[0] != 0};
  }
  count = keyCount_;
  return true;
}

bool TQLXIndexPage::FindIntegerEntry(std::span<const TIntegerEntry> entries, Int32 value,
                                     Int32& at) {
  return FindIntegerAmong(
      static_cast<Int32>(entries.size()), false, value, at,
      [&](Int32 i) { return entries[static_cast<std::size_t>(i)].present; },
      [&](Int32 i) { return entries[static_cast<std::size_t>(i)].value; });
}

Int32 TQLXIndexPage::PointerAt(Int32 keyIndex) const {
  const std::ptrdiff_t at = headerSize_ + static_cast<std::ptrdiff_t>(keyIndex) * keyWidth_;
  return LoadInt32LE({Bytes() + at + layout_->KeySize(), 4}, 0);
}

Int32 TQLXIndexPage::SearchUpperBound(const TQLXKeyValues& search, Int32 partialLength,
                                      bool linear, TQLXIndexKey& cursor, bool ignoreCase,
                                      const UInt8* image) {
  return SearchBound(search, partialLength, linear, ignoreCase, cursor, false, false, 1, 1, image);
}

Int32 TQLXIndexPage::SearchPastKey(const TQLXKeyValues& search, bool ignoreCase,
                                   TQLXIndexKey& cursor, const UInt8* image) {
  return SearchBound(search, 0, false, ignoreCase, cursor, true, false, 1, 1, image);
}

Int32 TQLXIndexPage::SearchRangeStart(const TQLXKeyValues& search, TQLXIndexKey& cursor,
                                      const UInt8* image) {
  return SearchLowerBound(search, 0, false, cursor, false, image);
}

Int32 TQLXIndexPage::SearchRangeEnd(const TQLXKeyValues& search, TQLXIndexKey& cursor,
                                    const UInt8* image) {
  Validate();
  CheckNotEmpty();
  KeyProbe probe(search, 0, false, cursor, image);
  const Int32 result = SearchKeys(probe, cursor, false, false, false);
  if (result <= 0) {
    cursor.LastDuplicate();
  } else {
    cursor.Prior();
  }
  return result;
}

Int32 TQLXIndexPage::SearchEntry(const TQLXKeyValues& key, TQLXIndexKey& cursor,
                                 const UInt8* image) {
  Validate();
  CheckNotEmpty();
  KeyProbe probe(key, 0, false, cursor, image);
  return FinishEntrySearch(probe, key.GetRowId(), cursor,
                           SearchKeys(probe, cursor, true, false, false));
}

Int32 TQLXIndexPage::SearchEntryFrom(const TQLXKeyValues& key, Int32 hint, TQLXIndexKey& cursor) {
  Validate();
  CheckNotEmpty();
  if (!IsLeaf()) return SearchEntry(key, cursor);
  KeyProbe probe(key, 0, false, cursor);
  const auto compareAt = [&probe, &cursor](Int32 i) {
    cursor.SetKeyIndex(i);
    return probe.Compare(cursor);
  };
  return GallopToEntry(probe, compareAt, key.GetRowId(), hint, cursor);
}

Int32 TQLXIndexPage::SearchEntryImage(const TQLXKeyImage& key, Int32 hint, TQLXIndexKey& cursor) {
  Validate();
  CheckNotEmpty();
  ImageProbe probe(key.Bytes, *layout_);
  if (!IsLeaf() || hint < 0) {
    return FinishEntrySearch(probe, key.RowId, cursor,
                             SearchKeys(probe, cursor, true, false, false));
  }
  // The probes read the keys' bytes in place; only the key found moves the
  // cursor.
  const UInt8* keys = std::as_const(*this).Bytes() + headerSize_;
  const auto compareAt = [&probe, keys, width = keyWidth_](Int32 i) {
    return probe.CompareBytes(keys + static_cast<std::ptrdiff_t>(i) * width);
  };
  return GallopToEntry(probe, compareAt, key.RowId, hint, cursor);
}

template <typename Probe, typename CompareAt>
Int32 TQLXIndexPage::GallopToEntry(Probe& probe, CompareAt&& compareAt, Int32 rowId, Int32 hint,
                                   TQLXIndexKey& cursor) {
  Int32 low = 0;
  Int32 high = keyCount_ - 1;
  Int32 at = std::clamp(hint, 0, high);
  Int32 result = compareAt(at);
  if (result < 0) {
    // Galloping forward: probes 1, 2, 4, ... keys apart until one is not
    // smaller, so a key d places on costs about 2 log d comparisons.
    low = at + 1;
    for (Int32 step = 1; low <= high; step *= 2) {
      at = std::min(low + step - 1, high);
      result = compareAt(at);
      if (result >= 0) break;
      low = at + 1;
    }
  }
  // The probes bound the rest: after the last smaller key and before the
  // first greater one (a smaller last key leaves nothing to search). The
  // cursor goes to the last key probed.
  if (result > 0) {
    high = at - 1;
    while (low <= high) {
      at = (low + high) / 2;
      result = compareAt(at);
      if (result < 0) {
        low = at + 1;
      } else if (result > 0) {
        high = at - 1;
      } else {
        break;
      }
    }
  }
  cursor.SetKeyIndex(at);
  return FinishEntrySearch(probe, rowId, cursor, result);
}

template <typename Probe>
Int32 TQLXIndexPage::FinishEntrySearch(Probe& probe, Int32 rowId, TQLXIndexKey& cursor,
                                       Int32 result) {
  if (result < 0) {
    cursor.LastDuplicate();
    if (IsLeaf() && cursor.Next()) result = probe.Compare(cursor);
  } else if (result == 0) {
    result = cursor.FindDuplicate(rowId);
    if (result < 0 && IsLeaf()) {
      cursor.Next();
    } else if (result > 0 && !IsLeaf()) {
      cursor.Prior();
    }
  } else if (!IsLeaf()) {
    cursor.Prior();
  }
  return result;
}

Int32 TQLXIndexPage::SearchInsertPosition(const TQLXKeyValues& key, TQLXIndexKey& cursor,
                                          const UInt8* image) {
  Validate();
  KeyProbe probe(key, 0, false, cursor, image);
  if (probe.Encoded()) cursor.NoteScratchImageOf(key);
  // Keys mostly arrive in ascending order (row ids, counters, dates): a key
  // past the last one ends where the search would, after one comparison,
  // made on the last key's bytes where the probe compares bytes.
  if (keyCount_ > 0) {
    const Int32 last = keyCount_ - 1;
    Int32 result = 0;
    if (probe.ComparesBytes()) {
      result = probe.CompareBytes(Bytes() + headerSize_ + last * keyWidth_);
    } else {
      cursor.SetKeyIndex(last);
      result = probe.Compare(cursor);
    }
    if (result < 0) {
      cursor.SetKeyIndex(keyCount_);
      return result;
    }
  }
  cursor.First();
  const Int32 result = SearchKeys(probe, cursor, true, false, false);
  if (result < 0) {
    cursor.SetKeyIndex(cursor.KeyIndex() + 1);
  } else if (result == 0) {
    // The key's comparison stays the answer: the insert joins that key.
    cursor.FindDuplicateInsertPosition(key.GetRowId());
  }
  return result;
}

Int32 TQLXIndexPage::CompareLastKey(const UInt8* image) const {
  const ImageProbe probe(image, *layout_);
  return probe.CompareBytes(Bytes() + headerSize_ + (keyCount_ - 1) * keyWidth_);
}

// ---------------------------------------------------------------------------
// Insert and delete

void TQLXIndexPage::AppendKey(const UInt8* image, Int32 rowId, Int32 pointer) {
  const auto keySize = static_cast<std::size_t>(layout_->KeySize());
  const Int32 keyAt = headerSize_ + keyCount_ * keyWidth_;
  if (layout_->UniqueLayout()) {
    EnsureBufferSize(usedSize_ + keyWidth_);
    UInt8* bytes = Bytes();
    std::memcpy(bytes + keyAt, image, keySize);
    StoreInt32LE(std::span<UInt8>(bytes + keyAt + keySize, 4), 0, pointer);
    usedSize_ += keyWidth_;
  } else {
    EnsureBufferSize(usedSize_ + keyWidth_ + DUPLICATE_ENTRY_WIDTH);
    GrowOffsets(keyCount_ + 2);
    // The new key's entries start after every other entry.
    offsets_[static_cast<std::size_t>(keyCount_ + 1)] =
        offsets_[static_cast<std::size_t>(keyCount_)] + 1;
    UInt8* bytes = Bytes();
    // The duplicate area moves up past the new key entry; the new entry
    // goes after its end.
    if (usedSize_ > keyAt) {
      std::memmove(bytes + keyAt + keyWidth_, bytes + keyAt,
                   static_cast<std::size_t>(usedSize_ - keyAt));
    }
    std::memcpy(bytes + keyAt, image, keySize);
    StoreCount(bytes + keyAt + keySize, 1);
    UInt8* entry = bytes + usedSize_ + keyWidth_;
    const std::span<UInt8> slot(entry, DUPLICATE_ENTRY_WIDTH);
    StoreInt32LE(slot, 0, rowId);
    StoreInt32LE(slot, 4, pointer);
    usedSize_ += keyWidth_ + DUPLICATE_ENTRY_WIDTH;
  }
  ++keyCount_;
  ++entryCount_;
  CountKeyChange(1);
  SetDirty();
}

void TQLXIndexPage::InsertEntry(const TQLXKeyValues& source, Int32 pointer, TQLXIndexKey& cursor) {
  Validate();
  Int32 result = 1;
  if (keyCount_ > 0) {
    result = SearchInsertPosition(source, cursor);
  } else {
    cursor.First();
    cursor.ForgetScratchImage();
  }
  InsertEntryAt(source, pointer, cursor, result);
}

void TQLXIndexPage::InsertEntryAt(const TQLXKeyValues& source, Int32 pointer,
                                  TQLXIndexKey& cursor, Int32 result) {
  const Int32 i = cursor.KeyIndex();
  // The search's exact image is the one an encode would write.
  const UInt8* image = cursor.TakeScratchImageOf(source);
  if (layout_->UniqueLayout() || result != 0) {
    if (result == 0) RaiseDuplicateKeys();
    const Int32 keyAt = headerSize_ + i * keyWidth_;
    if (layout_->UniqueLayout()) {
      EnsureBufferSize(usedSize_ + keyWidth_);
      if (i < keyCount_) OpenGap(keyAt, keyWidth_, usedSize_);
      ++keyCount_;
      ++entryCount_;
      usedSize_ += keyWidth_;
    } else {
      EnsureBufferSize(usedSize_ + keyWidth_ + DUPLICATE_ENTRY_WIDTH);
      GrowOffsets(keyCount_ + 2);
      // Slot i keeps its value (the entries before the new key); the later
      // slots move up one and count the new entry.
      for (Int32 j = keyCount_ + 1; j > i; --j) {
        offsets_[static_cast<std::size_t>(j)] = offsets_[static_cast<std::size_t>(j - 1)] + 1;
      }
      OpenGap(keyAt, keyWidth_, usedSize_);
      usedSize_ += keyWidth_;
      ++keyCount_;
      ++entryCount_;
      if (i + 1 < keyCount_) {
        OpenGap(DuplicateAreaStart() + EntryOffset(i) * DUPLICATE_ENTRY_WIDTH,
                DUPLICATE_ENTRY_WIDTH, usedSize_);
      }
      usedSize_ += DUPLICATE_ENTRY_WIDTH;
    }
    cursor.SetKeyIndex(i);
    if (image != nullptr && &cursor.Layout() == layout_) {
      std::memcpy(cursor.MutableKeyBytes(), image, static_cast<std::size_t>(layout_->KeySize()));
    } else if (!layout_->EncodeKey(source, cursor.MutableKeyBytes(), false)) {
      cursor.SetAllNull();
      cursor.TQLXValues::Assign(source);
    }
    cursor.SetRowId(source.GetRowId());
    cursor.SetPointer(pointer);
    cursor.SetDuplicateCount(1);
  } else {
    // Under an equal key, at the insert position among its duplicates.
    const Int32 j = cursor.DuplicateIndex();
    const Int32 count = cursor.GetDuplicateCount();
    if (j < count && cursor.GetPointer() == pointer) {
      // A word that occurs again in the same row is indexed once.
      if (layout_->TextIndex()) return;
      RaiseDuplicateKeys();
    }
    EnsureBufferSize(usedSize_ + DUPLICATE_ENTRY_WIDTH);
    const bool atEnd = i == keyCount_ - 1 && j == count;
    for (Int32 k = i + 1; k <= keyCount_; ++k) ++offsets_[static_cast<std::size_t>(k)];
    if (!atEnd) {
      OpenGap(DuplicateAreaStart() + (EntryOffset(i) + j) * DUPLICATE_ENTRY_WIDTH,
              DUPLICATE_ENTRY_WIDTH, usedSize_);
    }
    ++entryCount_;
    usedSize_ += DUPLICATE_ENTRY_WIDTH;
    cursor.SetDuplicateIndex(j);
    cursor.SetRowId(source.GetRowId());
    cursor.SetPointer(pointer);
    cursor.SetDuplicateCount(count + 1);
  }
  CountKeyChange(1);
  SetDirty();
}

void TQLXIndexPage::DeleteEntry(TQLXIndexKey& cursor) {
  Validate();
  CheckNotEmpty();
  const Int32 i = cursor.KeyIndex();
  const Int32 keyAt = headerSize_ + i * keyWidth_;
  if (layout_->UniqueLayout()) {
    if (i < keyCount_ - 1) CloseGap(keyAt, keyWidth_, usedSize_);
    --keyCount_;
    usedSize_ -= keyWidth_;
  } else {
    const Int32 j = cursor.DuplicateIndex();
    const Int32 count = cursor.GetDuplicateCount();
    if (i == keyCount_ - 1 && j == count - 1) {
      // The page's last entry: nothing after it moves.
      if (count == 1) {
        CloseGap(keyAt, keyWidth_, usedSize_);
        usedSize_ -= keyWidth_ + DUPLICATE_ENTRY_WIDTH;
        --keyCount_;
      } else {
        cursor.SetDuplicateCount(count - 1);
        --offsets_[static_cast<std::size_t>(keyCount_)];
        usedSize_ -= DUPLICATE_ENTRY_WIDTH;
      }
    } else {
      CloseGap(cursor.DuplicatePosition(), DUPLICATE_ENTRY_WIDTH, usedSize_);
      usedSize_ -= DUPLICATE_ENTRY_WIDTH;
      if (count == 1) {
        CloseGap(keyAt, keyWidth_, usedSize_);
        usedSize_ -= keyWidth_;
        for (Int32 k = i; k < keyCount_; ++k) {
          offsets_[static_cast<std::size_t>(k)] = offsets_[static_cast<std::size_t>(k + 1)] - 1;
        }
        --keyCount_;
      } else {
        cursor.SetDuplicateCount(count - 1);
        for (Int32 k = i + 1; k <= keyCount_; ++k) --offsets_[static_cast<std::size_t>(k)];
      }
    }
  }
  --entryCount_;
  CountKeyChange(-1);
  SetDirty();
  TrimBuffer();
  // The same indices now name the entry that followed.
  const Int32 j = cursor.DuplicateIndex();
  cursor.SetKeyIndex(i);
  cursor.SetDuplicateIndex(j);
}

void TQLXIndexPage::DeleteEntries(std::span<const Int32> ordinals, TQLXIndexKey& cursor) {
  if (ordinals.empty()) return;
  Validate();
  CheckNotEmpty();
  UInt8* bytes = Bytes();
  const Int32 removed = static_cast<Int32>(ordinals.size());
  const Int32 lastOrdinal = ordinals.back();
  // Where DeleteEntry would leave the cursor after the last of them.
  Int32 cursorKey = lastOrdinal - (removed - 1);
  Int32 cursorDuplicate = 0;
  // The entries (the keys, in the duplicate layout) between two removed
  // ones move down once, not once for every entry removed before them.
  const auto keepRuns = [&](Int32 start, Int32 width, Int32 total, Int32 write) {
    Int32 kept = 0;
    for (const Int32 ordinal : ordinals) {
      const Int32 run = ordinal - kept;
      if (run > 0 && write != start + kept * width)
        std::memmove(bytes + write, bytes + start + kept * width, static_cast<std::size_t>(run * width));
      write += run * width;
      kept = ordinal + 1;
    }
    const Int32 run = total - kept;
    if (run > 0) std::memmove(bytes + write, bytes + start + kept * width, static_cast<std::size_t>(run * width));
    return write + std::max(run, 0) * width;
  };
  Int32 end = 0;
  if (layout_->UniqueLayout()) {
    end = keepRuns(headerSize_, keyWidth_, keyCount_, headerSize_);
    keyCount_ -= removed;
  } else {
    // The keys first, each with its count of the entries left; a key left
    // without any goes. Then the duplicate entries, after the keys' new end.
    const Int32 countAt = layout_->KeySize();
    Int32 write = headerSize_;
    Int32 keys = 0;
    std::size_t next = 0;
    for (Int32 i = 0; i < keyCount_; ++i) {
      const Int32 begin = EntryOffset(i);
      const Int32 count = EntryOffset(i + 1) - begin;
      Int32 gone = 0;
      while (next < ordinals.size() && ordinals[next] < begin + count) {
        ++gone;
        ++next;
      }
      if (gone > 0 && ordinals[next - 1] == lastOrdinal) {
        cursorKey = keys;
        cursorDuplicate = lastOrdinal - begin - (gone - 1);
      }
      if (gone == count) continue;
      const Int32 from = headerSize_ + i * keyWidth_;
      if (write != from) std::memmove(bytes + write, bytes + from, static_cast<std::size_t>(keyWidth_));
      if (gone > 0) StoreCount(bytes + write + countAt, count - gone);
      write += keyWidth_;
      ++keys;
    }
    end = keepRuns(DuplicateAreaStart(), DUPLICATE_ENTRY_WIDTH, entryCount_, write);
    keyCount_ = keys;
  }
  std::memset(bytes + end, 0, static_cast<std::size_t>(usedSize_ - end));
  usedSize_ = end;
  entryCount_ -= removed;
  RebuildOffsets();
  for (Int32 i = 0; i < removed; ++i) CountKeyChange(-1);
  SetDirty();
  TrimBuffer();
  cursor.SetKeyIndex(cursorKey);
  cursor.SetDuplicateIndex(cursorDuplicate);
}

void TQLXIndexPage::FindKeyByOrdinal(Int32 b, Int32& keyIndex, Int32& offset) const {
  if (layout_->UniqueLayout()) {
    keyIndex = b;
    offset = 0;
    return;
  }
  Int32 low = 0;
  Int32 high = keyCount_ - 1;
  while (low < high) {
    const Int32 mid = (low + high + 1) / 2;
    if (EntryOffset(mid) <= b) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  keyIndex = low;
  offset = b - EntryOffset(low);
}

// ---------------------------------------------------------------------------
// Split and merge

void TQLXIndexPage::SplitInto(TQLXIndexPage& newPage) {
  Validate();
  newPage.Validate();
  const Int32 pageSize = PageSize();
  const Int32 newHeader = newPage.headerSize_;
  const Int32 n = keyCount_;
  const Int32 e = entryCount_;
  UInt8* bytes = Bytes();
  if (layout_->UniqueLayout()) {
    const Int32 kept = (n + 1) / 2;
    const Int32 moved = n - kept;
    newPage.EnsureBufferSize(newHeader + moved * keyWidth_);
    std::memcpy(newPage.Bytes() + newHeader, bytes + headerSize_ + kept * keyWidth_,
                static_cast<std::size_t>(moved * keyWidth_));
    newPage.keyCount_ = moved;
    newPage.entryCount_ = moved;
    keyCount_ = kept;
    entryCount_ = kept;
  } else {
    // The split point b: the first entry of the new page. From the middle,
    // it moves right while the new page would overflow and left while this
    // page would. Both moves in one split would repeat forever: no point
    // fits both pages, which a page at most one entry over its size never
    // meets in a page of at least the index's minimum size.
    Int32 b = (e + 1) / 2;
    Int32 k = 0;
    Int32 o = 0;
    Int32 direction = 0;
    for (;;) {
      if (b <= 0 || b >= e) {
        RaiseCorrupt(FormatText("No split point fits the %s %s",
                                {Manager().GetBlockKindName(), std::to_string(BlockNumber())}));
      }
      FindKeyByOrdinal(b, k, o);
      const Int64 newSize = newHeader + static_cast<Int64>(n - k) * keyWidth_ +
                            static_cast<Int64>(e - b) * DUPLICATE_ENTRY_WIDTH;
      const Int32 kept = k + (o > 0 ? 1 : 0);
      const Int64 leftSize = headerSize_ + static_cast<Int64>(kept) * keyWidth_ +
                             static_cast<Int64>(b) * DUPLICATE_ENTRY_WIDTH;
      Int32 step = 0;
      if (newSize > pageSize) {
        step = 1;
      } else if (leftSize > pageSize) {
        step = -1;
      } else {
        break;
      }
      if (direction == -step) {
        RaiseCorrupt(FormatText("No split point fits the %s %s",
                                {Manager().GetBlockKindName(), std::to_string(BlockNumber())}));
      }
      direction = step;
      b += step;
    }
    const Int32 movedKeys = n - k;
    const Int32 movedEntries = e - b;
    const Int32 keySize = layout_->KeySize();
    const Int32 newDupStart = newHeader + movedKeys * keyWidth_;
    newPage.EnsureBufferSize(newDupStart + movedEntries * DUPLICATE_ENTRY_WIDTH);
    UInt8* target = newPage.Bytes();
    std::memcpy(target + newHeader, bytes + headerSize_ + k * keyWidth_,
                static_cast<std::size_t>(movedKeys * keyWidth_));
    std::memcpy(target + newDupStart, bytes + DuplicateAreaStart() + b * DUPLICATE_ENTRY_WIDTH,
                static_cast<std::size_t>(movedEntries * DUPLICATE_ENTRY_WIDTH));
    const Int32 countOfK = EntryOffset(k + 1) - EntryOffset(k);
    StoreCount(target + newHeader + keySize, countOfK - o);
    newPage.keyCount_ = movedKeys;
    newPage.RebuildOffsets();
    // This page keeps keys 0 to k - 1, and key k with its first o entries.
    const Int32 kept = k + (o > 0 ? 1 : 0);
    if (o > 0) StoreCount(bytes + headerSize_ + k * keyWidth_ + keySize, o);
    std::memmove(bytes + headerSize_ + kept * keyWidth_, bytes + DuplicateAreaStart(),
                 static_cast<std::size_t>(b * DUPLICATE_ENTRY_WIDTH));
    keyCount_ = kept;
    RebuildOffsets();
  }
  RecomputeUsedSize();
  newPage.RecomputeUsedSize();
  TrimBuffer();
  newPage.TrimBuffer();
  SetDirty();
  newPage.SetDirty();
}

void TQLXIndexPage::RaiseCorrupt(const std::string& reason) const { Manager().RaiseCorrupt(reason); }

void TQLXIndexPage::MergeInto(TQLXIndexPage& prior, bool sameKey) {
  Validate();
  prior.Validate();
  const Int32 from = layout_->UniqueLayout() || !sameKey ? 0 : 1;
  const Int32 movedKeys = keyCount_ - from;
  const Int32 movedKeyBytes = movedKeys * keyWidth_;
  const Int32 entryBytes = layout_->UniqueLayout() ? 0 : entryCount_ * DUPLICATE_ENTRY_WIDTH;
  prior.EnsureBufferSize(prior.usedSize_ + movedKeyBytes + entryBytes);
  const Int32 keyEnd = prior.DuplicateAreaStart();
  prior.OpenGap(keyEnd, movedKeyBytes, prior.usedSize_);
  UInt8* target = prior.Bytes();
  const UInt8* bytes = Bytes();
  std::memcpy(target + keyEnd, bytes + headerSize_ + from * keyWidth_,
              static_cast<std::size_t>(movedKeyBytes));
  if (entryBytes > 0) {
    std::memcpy(target + prior.usedSize_ + movedKeyBytes, bytes + DuplicateAreaStart(),
                static_cast<std::size_t>(entryBytes));
  }
  prior.keyCount_ += movedKeys;
  prior.RebuildOffsets();
  prior.RecomputeUsedSize();
  prior.TrimBuffer();
  prior.SetDirty();
  keyCount_ = 0;
  entryCount_ = 0;
  offsets_[0] = 0;
  RecomputeUsedSize();
  SetDirty();
}

Int32 TQLXIndexPage::CountConsecutivePointers(TQLXIndexKey& cursor, Int32 direction,
                                              Int32 maximum) {
  Validate();
  CheckNotEmpty();
  const Int64 first = cursor.GetPointer();
  const Int64 step = direction == 1 ? 1 : -1;
  Int32 count = 1;
  if (cursor.Layout().UniqueLayout()) {
    // The pointers of the unique layout lie one entry width apart: read in
    // place, without moving the cursor entry by entry.
    const Int32 at = cursor.KeyIndex();
    const Int32 room = direction == 1 ? KeyCount() - at : at + 1;
    const Int32 limit = std::min(maximum, room);
    const std::span<const UInt8> bytes = View();
    const Int64 width = KeyEntryWidth();
    const Int64 pointer = cursor.KeyPosition() + cursor.Layout().KeySize();
    while (count < limit &&
           LoadInt32LE(bytes, static_cast<std::size_t>(pointer + step * count * width)) ==
               first + step * count)
      ++count;
    cursor.SetKeyIndex(at + static_cast<Int32>(step) * (count - 1));
    return count;
  }
  while (count < maximum) {
    if (!(direction == 1 ? cursor.Next() : cursor.Prior())) break;
    if (cursor.GetPointer() != first + step * count) {
      // The entry that breaks the run is not counted; the cursor stays on
      // the run's last one.
      direction == 1 ? cursor.Prior() : cursor.Next();
      break;
    }
    ++count;
  }
  return count;
}

}  // namespace qlx
