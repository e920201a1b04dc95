#include "qlxbitmap.h"

#include <algorithm>
#include <bit>

#include "qlxcommon.h"
#include "qlxerror.h"

namespace qlx {

namespace {

constexpr Int32 kWordGrowth = 8;
constexpr Int32 kNodeBits = 256;
constexpr Int32 kEntryGrowth = 32;
constexpr Int32 kFirstLeafLevel = 3;

// The numbers one child covers at levels 0, 1 and 2: the root uses children
// 1 to 128 of 2^24 numbers for 2^31 numbers, then 2^16 and 2^8.
// Spans are powers of two, so positions split with shifts rather than divisions.
constexpr Int32 kChildShifts[kFirstLeafLevel] = {24, 16, 8};

// Calls visit(i) for each position i (1-based) whose bit is set in
// both a and b's words (b: every word when nil) or, with without, in a
// and not in b: a node's children a word at a time, where a search per
// member would scan the node's words again for each of its few members.
template <typename Visit>
void ForEachMember(const TQLXBitmap& a, const TQLXBitmap* b, bool without, Visit visit) {
  const TQLXLongWordArray& words = a.Words();
  for (Int32 w = 0; w < a.WordCount(); ++w) {
    UInt32 word = words[static_cast<std::size_t>(w)];
    if (b != nullptr) {
      const UInt32 other = b->Words()[static_cast<std::size_t>(w)];
      word &= without ? ~other : other;
    }
    for (; word != 0; word &= word - 1) visit(Int64{w} * 32 + std::countr_zero(word) + 1);
  }
}

template <typename Visit>
void ForEachMember(const TQLXBitmap& bits, Visit visit) {
  ForEachMember(bits, nullptr, false, visit);
}

// Bits 0..bit of a word (bit 0..31).
UInt32 BitsUpTo(Int32 bit) {
  return bit >= 31 ? ~UInt32{0} : (UInt32{1} << (bit + 1)) - 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// TQLXBitmap

void TQLXBitmap::SetCapacity(Int32 words) {
  const Int32 capacity = RoundUpToMultiple(words, kWordGrowth);
  if (capacity == wordCapacity_) return;
  words_.resize(capacity);  // new words start at 0
  wordCapacity_ = capacity;
}

void TQLXBitmap::SetWordCount(Int32 count) {
  if (count == wordCount_) return;
  const Int32 old = wordCount_;
  wordCount_ = count;
  SetCapacity(count);
  // Words beyond the count are never trusted: a shrink leaves them as they were.
  for (Int32 i = old; i < count; ++i) words_[i] = 0;
}

void TQLXBitmap::SetSize(Int32 bits) {
  if (bits == size_) return;
  size_ = bits;
  tailBits_ = bits % 32;
  roundedSize_ = tailBits_ == 0 ? Int64{bits} : Int64{bits / 32} * 32 + 32;
  SetWordCount(static_cast<Int32>(roundedSize_ / 32));
  if (tailBits_ != 0) words_[wordCount_ - 1] &= LastWordMask();
}

UInt32 TQLXBitmap::LastWordMask() const {
  return tailBits_ == 0 ? ~UInt32{0} : (UInt32{1} << tailBits_) - 1;
}

Int32 TQLXBitmap::CountSetBits() const {
  // The build targets processors without a population-count instruction, so
  // each count is a library call: the empty words, most of a sparse set's
  // leaf, need none.
  Int32 count = 0;
  for (Int32 i = 0; i < wordCount_; ++i)
    if (words_[i] != 0) count += std::popcount(words_[i]);
  return count;
}

bool TQLXBitmap::AnySet() const {
  for (Int32 i = 0; i < wordCount_; ++i)
    if (words_[i] != 0) return true;
  return false;
}

bool TQLXBitmap::FindNextSet(Int64& n) const { return FindNextSetUpTo(n, size_); }

bool TQLXBitmap::FindNextSetUpTo(Int64& n, Int64 last) const {
  const Int64 c = std::max<Int64>(n + 1, 1);
  last = std::min<Int64>(last, size_);
  if (c > last) return false;
  Int32 w = WordOf(c);
  const Int32 lastWord = WordOf(last);
  UInt32 bits = words_[w] & (~UInt32{0} << ((c - 1) & 31));
  while (bits == 0) {
    if (++w > lastWord) return false;
    bits = words_[w];
  }
  const Int64 found = Int64{w} * 32 + std::countr_zero(bits) + 1;
  if (found > last) return false;
  n = found;
  return true;
}

bool TQLXBitmap::FindNextClear(Int64& n) const {
  const Int64 c = std::max<Int64>(n + 1, 1);
  if (c > size_) return false;
  Int32 w = WordOf(c);
  UInt32 bits = ~words_[w] & (~UInt32{0} << ((c - 1) & 31));
  while (bits == 0) {
    if (++w >= wordCount_) return false;
    bits = ~words_[w];
  }
  // The clear bits above Size in the last word are not part of the bitmap.
  const Int64 found = Int64{w} * 32 + std::countr_zero(bits) + 1;
  if (found > size_) return false;
  n = found;
  return true;
}

bool TQLXBitmap::FindPriorSet(Int64& n) const {
  const Int64 c = std::min<Int64>(n - 1, size_);
  if (c <= 0) return false;
  Int32 w = WordOf(c);
  UInt32 bits = words_[w] & BitsUpTo(static_cast<Int32>((c - 1) & 31));
  while (bits == 0) {
    if (--w < 0) return false;
    bits = words_[w];
  }
  n = Int64{w} * 32 + std::bit_width(bits);
  return true;
}

bool TQLXBitmap::ExtendSetRun(Int64& n, Int32& count, Int32 max) const {
  Int64 c = std::max<Int64>(n + 1, 1);
  bool added = false;
  while (c <= size_) {
    const Int32 shift = static_cast<Int32>((c - 1) & 31);
    Int64 ones = std::countr_one(words_[WordOf(c)] >> shift);
    if (ones == 0) break;
    const bool endsInWord = shift + ones < 32;
    ones = std::min<Int64>(ones, size_ - c + 1);
    // A count already at or past max never equals it again: the whole run is taken.
    if (count < max && ones >= Int64{max} - count) {
      n = c + (max - count) - 1;
      count = max;
      return true;
    }
    count += static_cast<Int32>(ones);
    n = c + ones - 1;
    added = true;
    if (endsInWord) break;
    c += ones;
  }
  return added;
}

void TQLXBitmap::AndBitmap(const TQLXBitmap& other) {
  for (Int32 i = 0; i < wordCount_; ++i) words_[i] &= other.words_[i];
  if (wordCount_ > 0) words_[wordCount_ - 1] &= LastWordMask();
}

void TQLXBitmap::OrBitmap(const TQLXBitmap& other) {
  for (Int32 i = 0; i < wordCount_; ++i) words_[i] |= other.words_[i];
  if (wordCount_ > 0) words_[wordCount_ - 1] &= LastWordMask();
}

void TQLXBitmap::OrWord(Int32 index, UInt32 bits) {
  if (index < 0 || index >= wordCount_) return;
  words_[index] |= bits;
  if (index == wordCount_ - 1) words_[index] &= LastWordMask();
}

void TQLXBitmap::NotBitmap() {
  for (Int32 i = 0; i < wordCount_; ++i) words_[i] = ~words_[i];
  if (wordCount_ > 0) words_[wordCount_ - 1] &= LastWordMask();
}

void TQLXBitmap::ClearAll() {
  std::fill_n(words_.begin(), wordCount_, 0);
}

void TQLXBitmap::ClearWordsOf(Int32 first, Int32 last) {
  const Int32 from = std::max(first, 1);
  const Int32 to = std::min(last, size_);
  if (from > to) return;
  std::fill(words_.begin() + WordOf(from), words_.begin() + WordOf(to) + 1, 0);
}

void TQLXBitmap::SetAll() {
  std::fill_n(words_.begin(), wordCount_, ~UInt32{0});
  if (wordCount_ > 0) words_[wordCount_ - 1] &= LastWordMask();
}

void TQLXBitmap::Assign(const TQLXBitmap& other) {
  if (&other == this) return;
  SetSize(other.size_);
  std::copy_n(other.words_.begin(), wordCount_, words_.begin());
}

// ---------------------------------------------------------------------------
// TQLXSparseBitmapNode

TQLXSparseBitmapNode::TQLXSparseBitmapNode(TQLXSparseBitmapNode* parent, Int32 level,
                                           bool pruneEmpty, bool ownsObjects)
    : level_(level), parent_(parent), pruneEmpty_(pruneEmpty), ownsObjects_(ownsObjects) {
  bitmap_.SetSize(kNodeBits);
}

TQLXSparseBitmapNode::~TQLXSparseBitmapNode() {
  children_.clear();
  FreeObjects();
}

Int64 TQLXSparseBitmapNode::GetChildSpan() const {
  return IsLeaf() ? 1 : Int64{1} << kChildShifts[level_];
}

TQLXSparseBitmapNode* TQLXSparseBitmapNode::PresentChild(Int64 i) const {
  if (i < 1 || i > kNodeBits || !bitmap_.GetBit(static_cast<Int32>(i))) return nullptr;
  return children_[i].get();
}

Int32 TQLXSparseBitmapNode::ChildIndex(Int64& n) const {
  if (n == 0) return 1;
  const Int32 shift = IsLeaf() ? 0 : kChildShifts[level_];
  const Int64 i = ((n - 1) >> shift) + 1;
  n -= (i - 1) << shift;
  return static_cast<Int32>(i);
}

Int32 TQLXSparseBitmapNode::ChildIndexFromEnd(Int64& n) const {
  if (n == 0) return kNodeBits;
  return ChildIndex(n);
}

TQLXSparseBitmapNode* TQLXSparseBitmapNode::EnsureChild(Int32 i) {
  if (i >= childCapacity_) {
    childCapacity_ = RoundUpToMultiple(i + 1, kEntryGrowth);
    children_.resize(childCapacity_);
  }
  if (!children_[i]) {
    if (spare_) {
      children_[i] = std::move(spare_);
    } else {
      children_[i] =
          std::make_unique<TQLXSparseBitmapNode>(this, level_ + 1, pruneEmpty_, ownsObjects_);
    }
  }
  childCount_ = std::max(childCount_, i + 1);
  return children_[i].get();
}

void TQLXSparseBitmapNode::RemoveChild(Int32 i) {
  if (pruneEmpty_) {
    std::unique_ptr<TQLXSparseBitmapNode> child = std::move(children_[i]);
    if (child == nullptr || spare_ != nullptr) return;
    // As a new node is: no member, no object, no child entry.
    child->ClearAll();
    child->childCount_ = 0;
    spare_ = std::move(child);
  } else {
    children_[i]->ClearAll();
  }
}

void TQLXSparseBitmapNode::SetObject(Int32 b, TQLXBitmapObject* obj, bool freeOld) {
  if (obj != nullptr) {
    if (b >= objectCapacity_) {
      objectCapacity_ = RoundUpToMultiple(b + 1, kEntryGrowth);
      objects_.resize(objectCapacity_);
    }
    TQLXBitmapObject* old = b < objectCount_ ? objects_[b] : nullptr;
    objectCount_ = std::max(objectCount_, b + 1);
    objects_[b] = obj;
    if (old == nullptr) ++liveObjects_;
    // Storing the object already held must not free it.
    if (old != obj && ownsObjects_ && freeOld) delete old;
  } else if (b < objectCount_) {
    TQLXBitmapObject* old = objects_[b];
    objects_[b] = nullptr;
    if (old != nullptr) --liveObjects_;
    if (ownsObjects_ && freeOld) delete old;
  }
}

void TQLXSparseBitmapNode::FreeObjects() {
  // A leaf whose members went one by one holds no object any more: its
  // entries need no visit (a row lock's leaf empties once per row).
  for (Int32 b = 0; liveObjects_ > 0 && b < objectCount_; ++b) {
    TQLXBitmapObject* old = objects_[b];
    objects_[b] = nullptr;
    if (ownsObjects_) delete old;
  }
  objectCount_ = 0;
  liveObjects_ = 0;
}

void TQLXSparseBitmapNode::DropObjectsOfNonMembers() {
  for (Int32 b = 1; b < objectCount_; ++b) {
    if (objects_[b] != nullptr && !bitmap_.GetBit(b)) SetObject(b, nullptr, true);
  }
}

bool TQLXSparseBitmapNode::HasObjects() const {
  if (IsLeaf()) {
    return std::any_of(objects_.begin(), objects_.begin() + objectCount_,
                       [](const TQLXBitmapObject* obj) { return obj != nullptr; });
  }
  for (Int32 i = 1; i < childCount_; ++i) {
    if (children_[i] && children_[i]->HasObjects()) return true;
  }
  return false;
}

bool TQLXSparseBitmapNode::GetBit(Int64 n, TQLXBitmapObject** obj) const {
  if (IsLeaf()) {
    if (!bitmap_.GetBit(static_cast<Int32>(n))) return false;
    if (obj != nullptr) *obj = GetObject(static_cast<Int32>(n));
    return true;
  }
  const TQLXSparseBitmapNode* child = PresentChild(ChildIndex(n));
  return child != nullptr && child->GetBit(n, obj);
}

void TQLXSparseBitmapNode::SetBitObject(Int64 n, TQLXBitmapObject* obj, bool withObject,
                                        bool freeOld) {
  if (IsLeaf()) {
    bitmap_.SetBit(static_cast<Int32>(n));
    if (withObject) SetObject(static_cast<Int32>(n), obj, freeOld);
    return;
  }
  const Int32 i = ChildIndex(n);
  TQLXSparseBitmapNode* child = EnsureChild(i);
  bitmap_.SetBit(i);
  child->SetBitObject(n, obj, withObject, freeOld);
}

TQLXSparseBitmapNode& TQLXSparseBitmapNode::EnsureLeaf(Int64 n) {
  TQLXSparseBitmapNode* node = this;
  while (!node->IsLeaf()) {
    const Int32 i = node->ChildIndex(n);
    TQLXSparseBitmapNode* child = node->EnsureChild(i);
    node->bitmap_.SetBit(i);
    node = child;
  }
  return *node;
}

void TQLXSparseBitmapNode::CopyLeavesTo(TQLXBitmap& flat, Int64 base) const {
  if (IsLeaf()) {
    // A leaf's range starts on a multiple of kNodeBits: whole words.
    const TQLXLongWordArray& words = bitmap_.Words();
    for (Int32 w = 0; w < bitmap_.WordCount(); ++w)
      if (words[static_cast<std::size_t>(w)] != 0)
        flat.OrWord(static_cast<Int32>(base / 32) + w, words[static_cast<std::size_t>(w)]);
    return;
  }
  const Int64 span = GetChildSpan();
  for (Int64 i = 0; bitmap_.FindNextSet(i);) {
    if (base + (i - 1) * span >= flat.Size()) return;
    PresentChild(i)->CopyLeavesTo(flat, base + (i - 1) * span);
  }
}

bool TQLXSparseBitmapNode::ClearBit(Int64 n, bool freeObject) {
  if (IsLeaf()) {
    SetObject(static_cast<Int32>(n), nullptr, freeObject);
    bitmap_.ClearBit(static_cast<Int32>(n));
    return !bitmap_.AnySet();
  }
  const Int32 i = ChildIndex(n);
  TQLXSparseBitmapNode* child = PresentChild(i);
  if (child == nullptr || !child->ClearBit(n, freeObject)) return false;
  RemoveChild(i);
  bitmap_.ClearBit(i);
  return !bitmap_.AnySet();
}

Int32 TQLXSparseBitmapNode::Count() const {
  if (IsLeaf()) return bitmap_.CountSetBits();
  Int32 count = 0;
  ForEachMember(bitmap_, [&](Int64 i) { count += children_[i]->Count(); });
  return count;
}

bool TQLXSparseBitmapNode::FindNext(Int64& n, TQLXBitmapObject** obj, LeafAt* leaf) const {
  if (IsLeaf()) {
    if (!bitmap_.FindNextSet(n)) return false;
    if (obj != nullptr) *obj = GetObject(static_cast<Int32>(n));
    if (leaf != nullptr) *leaf = LeafAt{this, 0};
    return true;
  }
  const Int64 span = GetChildSpan();
  Int64 i = ChildIndex(n);
  for (;;) {
    const TQLXSparseBitmapNode* child = PresentChild(i);
    if (child != nullptr && child->FindNext(n, obj, leaf)) {
      n += span * (i - 1);
      if (leaf != nullptr) leaf->base += span * (i - 1);
      return true;
    }
    if (!bitmap_.FindNextSet(i)) return false;
    n = 0;
  }
}

bool TQLXSparseBitmapNode::FindPrior(Int64& n) const {
  if (IsLeaf()) {
    if (n == 0) n = kNodeBits + 1;
    return bitmap_.FindPriorSet(n);
  }
  const Int64 span = GetChildSpan();
  Int64 i = ChildIndexFromEnd(n);
  for (;;) {
    const TQLXSparseBitmapNode* child = PresentChild(i);
    if (child != nullptr && child->FindPrior(n)) {
      n += span * (i - 1);
      return true;
    }
    if (!bitmap_.FindPriorSet(i)) return false;
    n = 0;
  }
}

bool TQLXSparseBitmapNode::FindNextClear(Int64& n) const {
  if (IsLeaf()) return bitmap_.FindNextClear(n);
  const Int64 span = GetChildSpan();
  Int64 i = ChildIndex(n);
  for (;;) {
    const TQLXSparseBitmapNode* child = PresentChild(i);
    // A missing child is all free, but when the search starts after its last
    // position the answer lies in the next child, which may be present.
    if (child == nullptr && n < span) {
      n += 1 + span * (i - 1);
      return true;
    }
    if (child != nullptr && child->FindNextClear(n)) {
      n += span * (i - 1);
      return true;
    }
    if (i >= kNodeBits) return false;
    ++i;
    n = 0;
  }
}

void TQLXSparseBitmapNode::ClearAll() {
  if (IsLeaf()) {
    FreeObjects();
  } else if (!bitmap_.AnySet()) {
    // No member, no child to drop: an empty set (a cursor's range filters,
    // reset on every build of a join's inner side) is left as it is.
    return;
  } else {
    ForEachMember(bitmap_, [&](Int64 i) { RemoveChild(static_cast<Int32>(i)); });
  }
  bitmap_.ClearAll();
}

void TQLXSparseBitmapNode::ClearKeepingNodes() {
  if (IsLeaf()) {
    FreeObjects();
  } else {
    // An entry that is no member is empty already.
    ForEachMember(bitmap_, [&](Int64 i) { children_[i]->ClearKeepingNodes(); });
  }
  bitmap_.ClearAll();
}

// n is the position before the run's start, 0..256 x span; true when the run
// reaches the end of this node with room for more, so it may go on in the next.
bool TQLXSparseBitmapNode::RunForward(Int64 n, Int32& count, Int32 max) const {
  if (IsLeaf()) {
    bitmap_.ExtendSetRun(n, count, max);
    return n == kNodeBits && count < max;
  }
  const Int64 span = GetChildSpan();
  for (Int64 i = n / span + 1, local = n % span; i <= kNodeBits; ++i, local = 0) {
    const TQLXSparseBitmapNode* child = PresentChild(i);
    if (child == nullptr || !child->RunForward(local, count, max)) return false;
  }
  return true;
}

// n is the position after the run's start, 1..256 x span + 1; true when the
// run reaches the start of this node with room for more.
bool TQLXSparseBitmapNode::RunBackward(Int64 n, Int32& count, Int32 max) const {
  if (IsLeaf()) {
    Int32 c = static_cast<Int32>(n - 1);
    while (c >= 1 && count < max && bitmap_.GetBit(c)) {
      ++count;
      --c;
    }
    return c == 0 && count < max;
  }
  const Int64 first = n - 1;
  if (first <= 0) return true;
  const Int64 span = GetChildSpan();
  Int64 i = (first - 1) / span + 1;
  for (Int64 local = first - span * (i - 1) + 1; i >= 1; --i, local = span + 1) {
    const TQLXSparseBitmapNode* child = PresentChild(i);
    if (child == nullptr || !child->RunBackward(local, count, max)) return false;
  }
  return true;
}

bool TQLXSparseBitmapNode::CombineLeaf(SetOp op, const TQLXSparseBitmapNode* other, Int64 limit) {
  switch (op) {
    case SetOp::And:
      bitmap_.AndBitmap(other->bitmap_);
      break;
    case SetOp::Or:
      if (other != nullptr) bitmap_.OrBitmap(other->bitmap_);
      break;
    case SetOp::Not:
      bitmap_.NotBitmap();
      break;
    case SetOp::SetAll:
      bitmap_.SetAll();
      break;
  }
  // Cutting the bitmap to the limit and restoring it clears the bits beyond.
  bitmap_.SetSize(static_cast<Int32>(limit));
  bitmap_.SetSize(kNodeBits);
  DropObjectsOfNonMembers();
  return bitmap_.CountSetBits() > 0;
}

TQLXSparseBitmapCounters& SparseBitmapCounters() {
  thread_local TQLXSparseBitmapCounters counters;
  return counters;
}

bool TQLXSparseBitmapNode::Combine(SetOp op, const TQLXSparseBitmapNode* other, Int64 limit) {
  if (IsLeaf()) return CombineLeaf(op, other, limit);
  const Int64 span = GetChildSpan();
  Int64 lastLimit = limit;
  const Int32 last = ChildIndex(lastLimit);
  SparseBitmapCounters().SlotsCombined += static_cast<UInt64>(last);
  for (Int32 i = 1; i <= last; ++i) {
    const Int64 childLimit = i < last ? span : lastLimit;
    TQLXSparseBitmapNode* mine = PresentChild(i);
    const TQLXSparseBitmapNode* theirs = other != nullptr ? other->PresentChild(i) : nullptr;
    bool keep;
    switch (op) {
      case SetOp::And:
        if (mine == nullptr) continue;
        keep = theirs != nullptr && mine->Combine(op, theirs, childLimit);
        break;
      case SetOp::Or:
        // A child only this set has needs work only where the limit cuts it.
        if (theirs == nullptr && (mine == nullptr || i < last)) continue;
        keep = EnsureChild(i)->Combine(op, theirs, childLimit);
        break;
      default:
        keep = EnsureChild(i)->Combine(op, nullptr, childLimit);
        break;
    }
    if (keep) {
      bitmap_.SetBit(i);
    } else {
      RemoveChild(i);
      bitmap_.ClearBit(i);
    }
  }
  // Members beyond the limit are dropped with their children.
  for (Int64 i = last; bitmap_.FindNextSet(i);) {
    RemoveChild(static_cast<Int32>(i));
    bitmap_.ClearBit(static_cast<Int32>(i));
  }
  return bitmap_.CountSetBits() > 0;
}

void TQLXSparseBitmapNode::Assign(const TQLXSparseBitmapNode& other) {
  if (level_ != other.level_) {
    ClearAll();
    children_.clear();
    childCount_ = childCapacity_ = 0;
    level_ = other.level_;
  }
  if (IsLeaf()) {
    bitmap_.Assign(other.bitmap_);
    const Int32 entries = std::max(objectCount_, other.objectCount_);
    for (Int32 b = 0; b < entries; ++b) {
      TQLXBitmapObject* wanted = b < other.objectCount_ ? other.objects_[b] : nullptr;
      if (GetObject(b) != wanted) SetObject(b, wanted, true);
    }
    return;
  }
  // Only the children that are members on either side need work: an entry
  // that is a member on neither is empty already. A child that stops being a
  // member stays, emptied, for a later assignment: a filter's set assigned
  // once per outer row of a join makes no node after the first rows.
  ForEachMember(bitmap_, &other.bitmap_, true,
                [&](Int64 i) { children_[i]->ClearKeepingNodes(); });
  ForEachMember(other.bitmap_,
                [&](Int64 i) { EnsureChild(static_cast<Int32>(i))->Assign(*other.children_[i]); });
  bitmap_.Assign(other.bitmap_);
}

// ---------------------------------------------------------------------------
// TQLXSparseBitmap

TQLXSparseBitmap::TQLXSparseBitmap(bool pruneEmpty, bool ownsObjects, Int32 rootLevel)
    : root_(std::make_unique<TQLXSparseBitmapNode>(nullptr, rootLevel, pruneEmpty, ownsObjects)) {}

bool TQLXSparseBitmap::GetBitObject(Int32 n, TQLXBitmapObject*& obj) const {
  return n >= 1 && root_->GetBit(n, &obj);
}

namespace {

// Runs a node search on a copy of n, so that n is only changed by a success.
template <typename Search>
bool SearchFrom(Int64& n, Search search) {
  Int64 position = n;
  if (!search(position)) return false;
  n = position;
  return true;
}

}  // namespace

bool TQLXSparseBitmap::FindNext(Int64& n) const {
  if (n >= size_) return false;
  if (finger_.node != nullptr && n >= finger_.base && n < finger_.base + kNodeBits) {
    Int64 inLeaf = n - finger_.base;
    if (finger_.node->bitmap_.FindNextSet(inLeaf)) {
      n = finger_.base + inLeaf;
      return true;
    }
    return FindNextPastFinger(n);
  }
  // The descent hands back the leaf it found the member in: no second one
  // to remember it. A search that finds nothing keeps the leaf it had.
  TQLXSparseBitmapNode::LeafAt found;
  if (!SearchFrom(n, [&](Int64& m) { return root_->FindNext(m, nullptr, &found); })) return false;
  finger_ = found;
  return true;
}

bool TQLXSparseBitmap::FindNextPastFinger(Int64& n) const {
  // The leaf holds no member after n: the next one lies in the first
  // present child after the path's, at the lowest level that has one; the
  // rows of a small set mostly share their upper nodes, so the search
  // climbs a level or two instead of descending all of them from the root.
  const TQLXSparseBitmapNode* node = finger_.node;
  Int64 base = finger_.base;
  while (node->parent_ != nullptr) {
    const TQLXSparseBitmapNode* parent = node->parent_;
    const Int64 span = parent->GetChildSpan();
    // Every node covers a block of numbers aligned on its size.
    const Int64 parentBase = base - base % (span * kNodeBits);
    for (Int64 i = (base - parentBase) / span + 1; parent->bitmap_.FindNextSet(i);) {
      const TQLXSparseBitmapNode* child = parent->PresentChild(i);
      TQLXSparseBitmapNode::LeafAt found;
      Int64 m = 0;
      if (child != nullptr && child->FindNext(m, nullptr, &found)) {
        const Int64 childBase = parentBase + (i - 1) * span;
        n = childBase + m;
        finger_ = {found.node, childBase + found.base};
        return true;
      }
    }
    node = parent;
    base = parentBase;
  }
  return false;
}

bool TQLXSparseBitmap::FindNextObject(Int64& n, TQLXBitmapObject*& obj) const {
  return n < size_ && SearchFrom(n, [&](Int64& m) { return root_->FindNext(m, &obj); });
}

bool TQLXSparseBitmap::FindPrior(Int64& n) const {
  if (n <= 0) return false;
  // A read-ahead looks back from a little past the member the last forward
  // search found: where n - 1 lies in that leaf, a member of the leaf
  // before n is the last one before n.
  if (finger_.node != nullptr && n - 1 > finger_.base && n - 1 <= finger_.base + kNodeBits) {
    Int64 inLeaf = n - finger_.base;
    if (finger_.node->bitmap_.FindPriorSet(inLeaf)) {
      n = finger_.base + inLeaf;
      return true;
    }
  }
  return SearchFrom(n, [&](Int64& m) { return root_->FindPrior(m); });
}

bool TQLXSparseBitmap::FindNextClear(Int64& n) const {
  return n < size_ && SearchFrom(n, [&](Int64& m) { return root_->FindNextClear(m); });
}

Int32 TQLXSparseBitmap::CountRunForward(Int64 n, Int32 max) const {
  if (n >= size_ || max < 1) return 1;
  Int32 count = 0;
  root_->RunForward(n, count, max);
  return std::max(count, 1);
}

Int32 TQLXSparseBitmap::CountRunBackward(Int64 n, Int32 max) const {
  if (n <= 0 || max < 1) return 1;
  Int32 count = 0;
  root_->RunBackward(n, count, max);
  return std::max(count, 1);
}

bool TQLXSparseBitmap::AndBitmap(const TQLXSparseBitmap& other) {
  finger_ = {};
  return root_->Combine(TQLXSparseBitmapNode::SetOp::And, other.root_.get(), size_);
}

bool TQLXSparseBitmap::OrBitmap(const TQLXSparseBitmap& other) {
  finger_ = {};
  return root_->Combine(TQLXSparseBitmapNode::SetOp::Or, other.root_.get(), size_);
}

bool TQLXSparseBitmap::NotBitmap() {
  finger_ = {};
  return root_->Combine(TQLXSparseBitmapNode::SetOp::Not, nullptr, size_);
}

void TQLXSparseBitmap::SetAll() {
  finger_ = {};
  root_->Combine(TQLXSparseBitmapNode::SetOp::SetAll, nullptr, size_);
}

void TQLXSparseBitmap::OrFlat(const TQLXBitmap& flat) { OrFlat(flat, 1, size_); }

void TQLXSparseBitmap::OrFlat(const TQLXBitmap& flat, Int32 firstBit, Int32 lastBit) {
  // A leaf covers kNodeBits numbers from a multiple of kNodeBits on: eight
  // words of the flat bitmap.
  constexpr Int32 kLeafWords = kNodeBits / 32;
  if (firstBit < 1) firstBit = 1;
  const Int32 words =
      std::min({flat.WordCount(), static_cast<Int32>((Int64{size_} + 31) / 32),
                static_cast<Int32>((Int64{lastBit} + 31) / 32)});
  const TQLXLongWordArray& source = flat.Words();
  // From the leaf that holds firstBit: whole leaves, as the full walk does.
  const Int32 start = (firstBit - 1) / 32 / kLeafWords * kLeafWords;
  for (Int32 first = start; first < words; first += kLeafWords) {
    const Int32 end = std::min(first + kLeafWords, words);
    // Most chunks of a selective result are empty: a plain OR of the words
    // passes them without the masking below.
    UInt32 seen = 0;
    for (Int32 w = first; w < end; ++w) seen |= source[static_cast<std::size_t>(w)];
    if (seen == 0) continue;
    UInt32 chunk[kLeafWords] = {};
    UInt32 any = 0;
    for (Int32 w = first; w < end; ++w) {
      UInt32 bits = source[static_cast<std::size_t>(w)];
      // Numbers beyond Size stay out.
      const Int64 last = Int64{w} * 32 + 32;
      if (last > size_) bits &= (UInt32{1} << (size_ - (last - 32))) - 1;
      chunk[w - first] = bits;
      any |= bits;
    }
    if (any == 0) continue;
    TQLXSparseBitmapNode& leaf = root_->EnsureLeaf(Int64{first} * 32 + 1);
    for (Int32 w = 0; w < kLeafWords; ++w)
      if (chunk[w] != 0) leaf.bitmap_.OrWord(w, chunk[w]);
  }
}

void TQLXSparseBitmap::CopyToFlat(TQLXBitmap& flat) const {
  flat.ClearAll();
  root_->CopyLeavesTo(flat, 0);
}

void TQLXSparseBitmap::Assign(const TQLXSparseBitmap& other) {
  if (&other == this) return;
  ++SparseBitmapCounters().Copies;
  if ((root_->OwnsObjects() || other.root_->OwnsObjects()) && other.root_->HasObjects()) {
    throw EQLXRuntimeError("Cannot assign a sparse bitmap whose objects have an owner");
  }
  // Only a root of another level frees nodes; otherwise every node stays
  // where it is.
  if (root_->level_ != other.root_->level_) finger_ = {};
  size_ = other.size_;
  root_->Assign(*other.root_);
}

}  // namespace qlx
