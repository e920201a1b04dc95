#include "qlxindexnav.h"

#include <algorithm>
#include <limits>
#include <span>
#include <string>
#include <utility>

#include "qlxenv.h"
#include "qlxerror.h"
#include "qlxprefetch.h"
#include "qlxstring.h"

namespace qlx {

namespace {

// The keys a gather tests against the bounds one by one before it trusts
// one test of the last key it looked at.
constexpr Int32 GATHER_KEYS_TESTED = 4;

// No real tree comes near this height: a level is added only when the root
// splits, which takes about half a page of new separators per level below.
// A deeper path is a cycle in a damaged file.
constexpr Int32 MAX_NAV_TREE_DEPTH = 64;

const TQLXIndexKeyLayout& SelectedLayout(TQLXIndexTreeHost& host, Int32 index) {
  host.SetCurrentIndex(index);
  return host.CurrentKeyLayout();
}

bool OnFirstEntry(const TQLXIndexKey& cursor) {
  return cursor.KeyIndex() == 0 && cursor.DuplicateIndex() == 0;
}

// p x (1 + average) + ordinal, saturated: the header's averages are stored
// values.
Int64 ScaleEstimate(Int64 p, Int32 average, Int32 ordinal) {
  Int64 result = 0;
  if (__builtin_mul_overflow(p, static_cast<Int64>(average) + 1, &result) ||
      __builtin_add_overflow(result, static_cast<Int64>(ordinal), &result)) {
    return std::numeric_limits<Int64>::max();
  }
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------
// Levels

TQLXIndexLevel::TQLXIndexLevel(const TQLXIndexKeyLayout& layout) : layout_(layout) {}

TQLXIndexKey& TQLXIndexLevel::Cursor() const {
  if (!cursor_) {
    cursor_ = TQLXIndexKey::Create(layout_);
    cursor_->SetPage(page_);
  }
  return *cursor_;
}

void TQLXIndexLevel::Bind(TQLXBlockRef page) {
  Release();
  if (!page) return;
  ref_ = std::move(page);
  // The index file's buffers are index pages.
  page_ = static_cast<TQLXIndexPage*>(ref_.Get());
  Cursor().SetPage(page_);
}

void TQLXIndexLevel::Release() {
  if (page_ == nullptr && !ref_) return;
  if (cursor_) cursor_->SetPage(nullptr);
  page_ = nullptr;
  ref_.Release();
}

// ---------------------------------------------------------------------------
// The navigator

// Every public operation ends with the path and the work levels released,
// whichever way it ends.
class TQLXIndexNavigator::PathGuard {
 public:
  explicit PathGuard(TQLXIndexNavigator& navigator) : navigator_(navigator) {}
  ~PathGuard() { navigator_.ReleasePath(); }
  PathGuard(const PathGuard&) = delete;
  PathGuard& operator=(const PathGuard&) = delete;

 private:
  TQLXIndexNavigator& navigator_;
};

TQLXIndexNavigator::TQLXIndexNavigator(TQLXIndexTreeHost& host, Int32 index)
    : host_(host),
      file_(host.IndexFile()),
      index_(index),
      layout_(&SelectedLayout(host, index)),
      leaf_(host.NewPageBuffer()),
      current_(TQLXIndexKey::Create(*layout_)),
      scratch_(TQLXIndexKey::Create(*layout_)),
      neighbour_(*layout_),
      rootLevel_(*layout_),
      split_(*layout_),
      merge_(*layout_),
      searchKey_(TQLXContainedIndexKeyValues::Create(*layout_)),
      findView_(TQLXValues::Create<TQLXIndexKeyValues>(*layout_)),
      searchImage_(static_cast<std::size_t>(layout_->KeySize())) {
  integerUnique_ = layout_->IntegerSlot() >= 0 && layout_->UniqueLayout();
  leaf_->Reset();
  leaf_->SetBlockNumber(0);
  current_->SetPage(leaf_.get());
  scratch_->SetPage(leaf_.get());
  levels_.push_back(std::make_unique<TQLXIndexLevel>(*layout_));
}

TQLXIndexNavigator::~TQLXIndexNavigator() {
  current_->SetPage(nullptr);
  scratch_->SetPage(nullptr);
  if (parentCursor_) parentCursor_->SetPage(nullptr);
  TQLXIndexPage::GiveBack(std::move(leaf_));
  for (SpareLeaf& spare : spares_) TQLXIndexPage::GiveBack(std::move(spare.page));
  TQLXIndexPage::GiveBack(std::move(parent_));
}

void TQLXIndexNavigator::SelectIndex() { host_.SetCurrentIndex(index_); }

void TQLXIndexNavigator::RaiseCorrupt(const std::string& reason) const {
  File().RaiseCorrupt(reason);
}

void TQLXIndexNavigator::CheckPageNumber(Int32 number, Int32 self) const {
  if (number < 1 || number > File().GetBlockCount() || number == self) {
    RaiseCorrupt(FormatText("Invalid %s pointer (%s)",
                            {File().GetBlockKindName(), std::to_string(number)}));
  }
}

void TQLXIndexNavigator::CheckPageType(const TQLXIndexPage& page, bool root) const {
  const UInt8 type = page.PageType();
  const bool rootType = type == INDEX_PAGE_ROOT || type == INDEX_PAGE_ROOT_LEAF;
  if (rootType != root) RaiseInvalidType(page);
}

void TQLXIndexNavigator::RaiseInvalidType(const TQLXIndexPage& page) const {
  RaiseCorrupt(FormatText("Invalid %s %s type (%s)",
                          {File().GetBlockKindName(), std::to_string(page.BlockNumber()),
                           std::to_string(page.PageType())}));
}

bool TQLXIndexNavigator::Fetch(TQLXIndexLevel& level, Int32 number, bool checked, bool& restart,
                               Int32 linkedFrom) {
  TQLXBlockRef ref;
  if (checked) {
    bool changed = false;
    ref = linkedFrom > 0 ? host_.GetLinkedLeafChecked(number, linkedFrom, changed)
                         : host_.GetPageChecked(number, changed);
    if (changed) {
      restart = true;
      return false;
    }
  } else {
    ref = host_.GetPage(number);
  }
  if (!ref) {
    RaiseCorrupt(
        FormatText("Cannot find %s during retrieval from cache", {File().GetBlockKindName()}));
  }
  pathHeld_ = true;
  level.Bind(std::move(ref));
  return true;
}

bool TQLXIndexNavigator::FetchLinkedLeaf(TQLXIndexLevel& level, Int32 number, Int32 self,
                                         bool checked, bool& restart) {
  CheckPageNumber(number, self);
  if (!Fetch(level, number, checked, restart, self)) return false;
  const TQLXIndexPage& page = level.Page();
  if (page.PageType() != INDEX_PAGE_LEAF) RaiseInvalidType(page);
  if (page.KeyCount() == 0) {
    RaiseCorrupt(FormatText("Invalid %s %s key count (0)",
                            {File().GetBlockKindName(), std::to_string(number)}));
  }
  return true;
}

void TQLXIndexNavigator::ReleasePath() {
  depth_ = 0;
  if (!pathHeld_) return;
  pathHeld_ = false;
  // Every operation ends here, mostly with one level bound or none: the
  // others are passed over without a call.
  const auto release = [](TQLXIndexLevel& level) {
    if (level.Bound()) level.Release();
  };
  for (auto level = levels_.rbegin(); level != levels_.rend(); ++level) release(**level);
  release(neighbour_);
  release(rootLevel_);
  release(split_);
  release(merge_);
}

Int32 TQLXIndexNavigator::SearchPage(TQLXIndexPage& page, TQLXIndexKey& cursor,
                                     const Search& search) const {
  const bool leaf = page.IsLeaf();
  // Every kind but First and Last has a key.
  const TQLXKeyValues* key = search.key;
  const UInt8* image = search.image;
  switch (search.kind) {
    case SearchKind::Entry:
      return search.entry != nullptr ? page.SearchEntryImage(*search.entry, -1, cursor)
                                     : page.SearchEntry(*key, cursor, image);
    case SearchKind::Insert:
      // InsertEntry searches the leaf itself.
      return leaf ? 0 : page.SearchEntry(*key, cursor, image);
    case SearchKind::Exact:
      if (image != nullptr && (!search.ignoreCase || layout_->IntegerSlot() >= 0))
        return page.SearchExactImage(image, cursor);
      return page.SearchExactKey(*key, search.ignoreCase, cursor, image);
    case SearchKind::Lower:
      // Above the leaves a partial value orders like a whole one here.
      return leaf ? page.SearchLowerBound(*key, search.partialLength, search.linear, cursor,
                                          search.ignoreCase, image)
                  : page.SearchLowerBound(*key, 0, false, cursor, search.ignoreCase, image);
    case SearchKind::Upper:
      return page.SearchUpperBound(*key, search.partialLength, search.linear, cursor,
                                   search.ignoreCase, image);
    case SearchKind::Past:
      return page.SearchPastKey(*key, search.ignoreCase, cursor, image);
    case SearchKind::RangeStart:
      return page.SearchRangeStart(*key, cursor, image);
    case SearchKind::RangeEnd:
      return page.SearchRangeEnd(*key, cursor, image);
    case SearchKind::First:
    case SearchKind::Last:
      break;
  }
  if (page.KeyCount() == 0) {
    RaiseCorrupt(FormatText("The %s is empty", {File().GetBlockKindName()}));
  }
  if (search.kind == SearchKind::Last) {
    cursor.Last();
  } else {
    cursor.First();
  }
  return 0;
}

Int32 TQLXIndexNavigator::Descend(const Search& search, bool checked, bool& restart,
                                  Int64* estimate) {
  depth_ = 0;
  const Int32 root = host_.GetRootPage();
  CheckPageNumber(root);
  if (!Fetch(Level(0), root, checked, restart)) return 1;
  CheckPageType(Level(0).Page(), true);
  for (;;) {
    TQLXIndexLevel& level = CurrentLevel();
    TQLXIndexPage& page = level.Page();
    const Int32 result = SearchPage(page, level.Cursor(), search);
    if (estimate != nullptr) {
      const Int32 average =
          page.IsLeaf() ? host_.GetAverageLeafKeys() : host_.GetAverageInternalKeys();
      *estimate = ScaleEstimate(*estimate, average, page.GetEntryOrdinal(level.Cursor()));
    }
    if (page.IsLeaf()) return result;
    const Int32 child = level.Cursor().GetPointer();
    CheckPageNumber(child, page.BlockNumber());
    if (depth_ + 1 >= MAX_NAV_TREE_DEPTH || depth_ + 1 >= File().GetBlockCount()) {
      RaiseCorrupt(FormatText("Invalid recursive %s %s key page pointer (%s)",
                              {File().GetBlockKindName(), std::to_string(page.BlockNumber()),
                               std::to_string(child)}));
    }
    ++depth_;
    if (levels_.size() <= static_cast<std::size_t>(depth_)) {
      levels_.push_back(std::make_unique<TQLXIndexLevel>(*layout_));
    }
    if (!Fetch(CurrentLevel(), child, checked, restart)) return 1;
    CheckPageType(CurrentLevel().Page(), false);
  }
}

Int32 TQLXIndexNavigator::CompareCurrent(const TQLXIndexKey& cursor, const Search& search) const {
  if (search.image != nullptr) {
    // The answer of the values' comparison below, as a page search gives it.
    const Int32 count = search.key->Count();
    if (const Int32 slot = layout_->IntegerSlot(); slot >= 0 && count > 0)
      return TQLXIndexKeyLayout::CompareIntegerSlots(cursor.KeyBytes() + slot, search.image + slot);
    return layout_->CompareKeys(cursor.KeyBytes(), search.image, count, count - 1,
                                search.partialLength, search.ignoreCase);
  }
  return cursor.Compare(*search.key, TQLXListCompareOptions{search.partialLength,
                                                            search.ignoreCase, 0});
}

TQLXIndexNavigator::Search TQLXIndexNavigator::WithImage(const Search& search) {
  Search imaged = search;
  if (layout_->EncodeKey(*search.key, searchImage_.data(), true))
    imaged.image = searchImage_.data();
  return imaged;
}

Int32 TQLXIndexNavigator::StepAndCompare(const Search& search, Int32 result, bool& restart) {
  TQLXIndexLevel& level = CurrentLevel();
  if (level.Cursor().Next()) return CompareCurrent(level.Cursor(), search);
  const Int32 next = level.Page().NextBlock();
  if (next == 0) return result;
  if (!FetchLinkedLeaf(level, next, level.Page().BlockNumber(), true, restart)) return result;
  return CompareCurrent(level.Cursor(), search);
}

void TQLXIndexNavigator::KeepParent() {
  parentEntryCount_ = -1;
  if (depth_ < 1) {
    parentStamp_ = LeafStamp();
    return;
  }
  if (!parent_) {
    parent_ = host_.NewPageBuffer();
    parentCursor_ = TQLXIndexKey::Create(*layout_);
    parentCursor_->SetPage(parent_.get());
  }
  parent_->AssignPage(Level(depth_ - 1).Page());
  parentStamp_ = StampOf(*parent_);
  Int32 count = 0;
  if (integerUnique_ && parent_->CopyIntegerEntries(parentEntries_, count))
    parentEntryCount_ = count;
}

bool TQLXIndexNavigator::ParentStillLive() const {
  return parent_ && StampHolds(parentStamp_, *parent_);
}

bool TQLXIndexNavigator::SearchFromParent(const Search& search, Int32& result, bool& restart) {
  if (!KeptPageSearch(search) || !parent_) return false;
  // The counts every kept copy is checked against, read once: nothing here
  // fetches or writes before the last check.
  const LeafStamp now = Now();
  if (!StampMatches(parentStamp_, *parent_, now)) return false;
  // The descent searches the parent as here; it reaches the parent for
  // every key whose child has a separator of the parent on either side, and
  // for every key at all where the parent is the root (a tree of two
  // levels): there the edge children are its answer too.
  // A whole key of one INTEGER column is searched for in the parent's bytes
  // alone (no cursor is placed): a join's probe passes here every time.
  const bool integral = search.kind == SearchKind::Exact && search.image != nullptr &&
                        layout_->UniqueLayout() && layout_->IntegerSlot() >= 0 &&
                        parent_->KeyCount() > 0;
  Int32 at = 0;
  if (integral) {
    parent_->SearchIntegerKey(search.image, at);
  } else {
    SearchPage(*parent_, *parentCursor_, search);
    at = parentCursor_->KeyIndex();
  }
  const bool root = parentStamp_.root == parent_->BlockNumber();
  const Int32 lowest = root ? 0 : 1;
  const Int32 highest = parent_->KeyCount() - (root ? 1 : 2);
  if (at < lowest || at > highest) return false;
  const Int32 child = integral ? parent_->PointerAt(at) : parentCursor_->GetPointer();
  if (child != leaf_->BlockNumber()) TakeSpare(child, now);
  if (child == leaf_->BlockNumber() && HasCurrentEntry() && StampMatches(leafStamp_, *leaf_, now)) {
    // The private leaf is that child as it stands: searched with no fetch.
    stepRangeFresh_ = false;
    ForgetInsideRun();
    if (integral) {
      Int32 entry = 0;
      result = leaf_->SearchIntegerKey(search.image, entry);
      current_->SetKeyIndex(entry);
    } else {
      result = SearchPage(*leaf_, *current_, search);
    }
    if (result >= 0) return true;
    // Every entry smaller: the entry lies in the leaf after it, reached as
    // below.
  }
  CheckPageNumber(child, parent_->BlockNumber());
  depth_ = 0;
  if (!Fetch(Level(0), child, true, restart)) return false;
  TQLXIndexPage& page = Level(0).Page();
  CheckPageType(page, false);
  if (!page.IsLeaf()) {
    ReleasePath();
    return false;
  }
  result = SearchPage(page, Level(0).Cursor(), search);
  if (result < 0) {
    result = StepAndCompare(search, result, restart);
    if (restart) return false;
  }
  // The leaf held until now is kept as a spare: keys searched one after
  // another that land in a few leaves by turns (a join's probes of a small
  // index) find each of them copied already.
  if (HasCurrentEntry()) KeepAsSpare();
  TakePathLeaf();
  // The probes that come back to this leaf search it in no order: its
  // lines are asked for at once rather than each waited on later.
  if (leavesWarmed_ <= SPARE_LEAVES) {
    ++leavesWarmed_;
    const std::span<const UInt8> image = leaf_->View();
    WarmForRandomReads(image.data(), image.size());
  }
  return true;
}

void TQLXIndexNavigator::ExchangeWithSpare(SpareLeaf& spare) {
  std::swap(leaf_, spare.page);
  std::swap(leafStamp_, spare.stamp);
  // Private copies were validated as the cache pages they were taken from;
  // the cursors are placed anew before they are next read.
  current_->Rebind(leaf_.get());
  scratch_->Rebind(leaf_.get());
}

void TQLXIndexNavigator::SwapWithSpare(SpareLeaf& spare) {
  ExchangeWithSpare(spare);
  current_->First();
  stepRangeFresh_ = false;
  ForgetInsideRun();
}

void TQLXIndexNavigator::TakeSpare(Int32 block, const LeafStamp& now) {
  if (!spares_[0].page) return;
  for (SpareLeaf& spare : spares_) {
    if (spare.stamp.block != block) continue;
    // A spare is trusted under its stamp alone, as the private leaf is.
    if (spare.page->KeyCount() > 0 && StampMatches(spare.stamp, *spare.page, now))
      SwapWithSpare(spare);
    return;
  }
}

void TQLXIndexNavigator::KeepAsSpare() {
  if (!spares_[0].page) {
    // Every spare's buffer is made at once, the first time one is needed: a
    // navigator that goes on probing allocates nothing more for them.
    for (SpareLeaf& spare : spares_) {
      spare.page = host_.NewPageBuffer();
      spare.page->SetBlockNumber(0);
      spare.stamp = LeafStamp();
    }
  }
  // The spares' buffers are taken in turn: which leaf goes matters little
  // (keys in a few leaves find all of them kept; keys over many leaves
  // mostly find none).
  // The private leaf's buffer is filled and its cursor placed next (see
  // TakePathLeaf).
  ExchangeWithSpare(spares_[nextSpare_]);
  nextSpare_ = (nextSpare_ + 1) % SPARE_LEAVES;
}

void TQLXIndexNavigator::TakeLeaf() {
  KeepParent();
  TakePathLeaf();
}

void TQLXIndexNavigator::TakePathLeaf() {
  stepRangeFresh_ = false;
  ForgetInsideRun();
  TQLXIndexLevel& level = CurrentLevel();
  leaf_->AssignPage(level.Page());
  StampLeaf();
  current_->CopyPosition(level.Cursor());
  ReleasePath();
}

TQLXIndexNavigator::LeafStamp TQLXIndexNavigator::StampOf(const TQLXIndexPage& page) const {
  return LeafStamp{page.BlockNumber(), host_.GetRootPage(), File().ShapeCount(),
                   File().EntryWriteCount()};
}

TQLXIndexNavigator::LeafStamp TQLXIndexNavigator::Now() const {
  return LeafStamp{0, host_.GetRootPage(), file_.ShapeCount(), file_.EntryWriteCount()};
}

bool TQLXIndexNavigator::StampMatches(const LeafStamp& stamp, const TQLXIndexPage& page,
                                      const LeafStamp& now) {
  return stamp.block != 0 && stamp.block == page.BlockNumber() && CountsMatch(stamp, now);
}

bool TQLXIndexNavigator::CountsMatch(const LeafStamp& stamp, const LeafStamp& now) {
  return stamp.root == now.root && stamp.shape == now.shape && stamp.writes == now.writes;
}

bool TQLXIndexNavigator::StampHolds(const LeafStamp& stamp, const TQLXIndexPage& page) const {
  return StampMatches(stamp, page, Now());
}

void TQLXIndexNavigator::StampLeaf() { leafStamp_ = StampOf(*leaf_); }

bool TQLXIndexNavigator::LeafStillLive() const {
  return HasCurrentEntry() && StampHolds(leafStamp_, *leaf_);
}

bool TQLXIndexNavigator::SearchPrivateLeaf(const Search& search, Int32& result, bool& restart) {
  if (!KeptPageSearch(search) || !LeafStillLive()) return false;
  // The first entry at least the key lies in this leaf when every entry
  // before the leaf is smaller and its last entry is not: its first entry is
  // smaller (or equal, where keys are unique; a key's duplicates may begin
  // in the leaf before), or no leaf comes before; and its last entry is at
  // least the key, or no leaf comes after.
  scratch_->First();
  // Where keys are unique, an entry equal to the whole key has no duplicate
  // in the leaf before; entries that only begin with a shorter key may.
  const bool wholeKey = layout_->UniqueLayout() && search.partialLength == 0 &&
                        search.key->Count() >= layout_->ColumnCount();
  const Int32 lowest = wholeKey ? 1 : 0;
  if (leaf_->PriorPage() != 0 && CompareCurrent(*scratch_, search) >= lowest) return false;
  scratch_->Last();
  if (leaf_->NextBlock() != 0 && CompareCurrent(*scratch_, search) < 0) {
    // Every entry of the leaf is smaller: the kept parent names the key's
    // leaf for one page fetch, where the next leaf may not hold the key.
    if (ParentStillLive()) return false;
    // Else the next leaf holds the key when its last entry is at least the
    // key (or no leaf comes after it), for one page instead of a descent.
    if (!FetchLinkedLeaf(neighbour_, leaf_->NextBlock(), leaf_->BlockNumber(), true, restart))
      return false;
    TQLXIndexKey& last = neighbour_.Cursor();
    last.Last();
    if (neighbour_.Page().NextBlock() != 0 && CompareCurrent(last, search) < 0) {
      neighbour_.Release();
      return false;
    }
    leaf_->AssignPage(neighbour_.Page());
    neighbour_.Release();
    StampLeaf();
  }
  stepRangeFresh_ = false;
  ForgetInsideRun();
  result = SearchPage(*leaf_, *current_, search);
  // Every entry smaller (only the last leaf can say so here): the entry
  // after, as the descent steps to it, when there is one.
  if (result < 0 && current_->Next()) result = CompareCurrent(*current_, search);
  return true;
}

void TQLXIndexNavigator::ClearCurrentRow() {
  stepRangeFresh_ = false;
  ForgetInsideRun();
  SelectIndex();
  leafStamp_ = LeafStamp();
  leaf_->Reset();
  leaf_->SetBlockNumber(0);
  current_->First();
}

bool TQLXIndexNavigator::TakeEntryFrom(TQLXIndexNavigator& other, bool& restart,
                                       bool inRange) {
  restart = false;
  if (other.index_ != index_ || &other.File() != &File()) return false;
  SelectIndex();
  stepRangeFresh_ = false;
  ForgetInsideRun();
  other.ForgetInsideRun();
  // The two private leaves change hands, not a page of bytes: this one
  // takes other's leaf, other is left on none (its next read descends).
  std::swap(leaf_, other.leaf_);
  std::swap(leafStamp_, other.leafStamp_);
  current_->SetPage(leaf_.get());
  current_->CopyPosition(*other.current_);
  scratch_->SetPage(leaf_.get());
  other.current_->SetPage(other.leaf_.get());
  other.scratch_->SetPage(other.leaf_.get());
  other.ClearCurrentRow();
  SetBOF(true);
  SetEOF(false);
  // The settling's first test takes the range's answer as a step's fresh one.
  stepRangeFresh_ = inRange;
  stepRangeResult_ = 0;
  SettleOnValidRow(NAVIGATE_FORWARD, restart);
  stepRangeFresh_ = false;
  return true;
}

void TQLXIndexNavigator::ClearEmpty() {
  ClearCurrentRow();
  SetBOF(true);
  SetEOF(true);
}

Int32 TQLXIndexNavigator::GetRowCount() {
  SelectIndex();
  return host_.GetLeafKeyCount();
}

Int32 TQLXIndexNavigator::GetCurrentRow() {
  return HasCurrentEntry() ? current_->GetPointer() : 0;
}

Int32 TQLXIndexNavigator::GetReadAheadCount(Int32 /*row*/, Int32 direction, Int32 maximum) {
  if (!HasCurrentEntry() || direction == 0) return 1;
  scratch_->CopyPosition(*current_);
  return leaf_->CountConsecutivePointers(*scratch_, direction, maximum);
}

void TQLXIndexNavigator::GatherRows(Int32 direction, Int32 maximum,
                                    const std::function<bool(Int32)>& keep,
                                    std::vector<Int32>& rows) {
  if (!HasCurrentEntry() || direction == 0) return;
  const bool forward = direction != NAVIGATE_BACKWARD;
  const Int32 beyond = forward ? 1 : -1;
  const auto past = [&] {
    return (HasRange() && CompareWithRange(*scratch_) == beyond) ||
           (HasKeyCondition() && CompareWithKeyCondition(*scratch_) == beyond);
  };
  // True when it stopped on a key beyond the bounds, which the first
  // tested keys are tested for one by one; it goes up to the entry last
  // at the most.
  const auto gather = [&](Int32 tested, Int32 last) {
    scratch_->CopyPosition(*current_);
    for (Int32 taken = 0, looked = 0;; ++looked) {
      if (looked < tested && past()) return true;
      const Int32 row = scratch_->GetPointer();
      if (keep(row)) {
        rows.push_back(row);
        if (++taken >= maximum) return false;
      }
      if (scratch_->KeyIndex() == last || !(forward ? scratch_->Next() : scratch_->Prior()))
        return false;
    }
  };
  if (Int32 last = 0; InsideRunAhead(direction, last)) {
    // The entries up to last lie in the range and the one after it (if the
    // leaf has one) beyond: none is compared again on the way.
    if (last != NO_ENTRY_INSIDE) gather(0, last);
    return;
  }
  // The keys come in order: when the last key looked at still lies in the
  // bounds, every key before it does, and one test serves them all. The
  // first few keys are tested each, so that a point lookup or a short range
  // stops at its end; only where the bounds end further on among the
  // gathered keys are they all tested again one by one.
  const Int32 edge = forward ? leaf_->KeyCount() - 1 : 0;
  const std::size_t start = rows.size();
  if (!gather(GATHER_KEYS_TESTED, edge) && rows.size() > start && past()) {
    rows.resize(start);
    gather(std::numeric_limits<Int32>::max(), edge);
  }
}

bool TQLXIndexNavigator::InsideRunAhead(Int32 direction, Int32& last) {
  if (!HasRange() || HasKeyCondition()) return false;
  const UInt64 generation = RangeGeneration();
  if (generation == 0) return false;
  const bool forward = direction != NAVIGATE_BACKWARD;
  const Int32 at = current_->KeyIndex();
  const Int32 edge = forward ? leaf_->KeyCount() - 1 : 0;
  if (inside_.generation != generation || at < inside_.first || at > inside_.last) {
    const Int32 result = CompareWithRange(*current_);
    if (result == (forward ? 1 : -1)) {
      last = NO_ENTRY_INSIDE;
      return true;
    }
    // An entry before the range (in the walk's direction) is no start of
    // an inside run: its entries are tested one by one.
    if (result != 0) return false;
    LearnInsideRun(direction, generation);
  } else if ((forward ? inside_.last : inside_.first) != edge) {
    // A run learned by a walk the other way ends where that walk began,
    // not where the range does: it is learned again from here.
    LearnInsideRun(direction, generation);
  }
  last = forward ? inside_.last : inside_.first;
  return true;
}

Int32 TQLXIndexNavigator::CountRunAhead(Int32 direction, Int32 reach, bool& restart) {
  restart = false;
  if (!HasCurrentEntry() || direction == 0) return 1;
  const bool forward = direction != NAVIGATE_BACKWARD;
  const auto step = [forward](TQLXIndexKey& key) { return forward ? key.Next() : key.Prior(); };
  scratch_->CopyPosition(*current_);
  Int32 run =
      leaf_->CountConsecutivePointers(*scratch_, direction, std::numeric_limits<Int32>::max());
  // The cursor stays on the run's last entry: one that can step on ended
  // the run inside the leaf.
  if (run >= reach || step(*scratch_)) return run;
  Int64 last = scratch_->GetPointer();
  SelectIndex();
  PathGuard guard(*this);
  Int32 from = leaf_->BlockNumber();
  Int32 link = forward ? leaf_->NextBlock() : leaf_->PriorPage();
  const Int32 leaves = File().GetReadAheadCount();
  for (Int32 crossed = 0; run < reach && link != 0 && crossed < leaves; ++crossed) {
    if (!FetchLinkedLeaf(neighbour_, link, from, true, restart)) return run;
    TQLXIndexKey& cursor = neighbour_.Cursor();
    forward ? cursor.First() : cursor.Last();
    if (cursor.GetPointer() != last + (forward ? 1 : -1)) break;
    run += neighbour_.Page().CountConsecutivePointers(cursor, direction, reach - run);
    last = cursor.GetPointer();
    if (run >= reach || step(cursor)) break;
    from = link;
    link = forward ? neighbour_.Page().NextBlock() : neighbour_.Page().PriorPage();
    neighbour_.Release();
  }
  return run;
}

bool TQLXIndexNavigator::IsRowAcceptable(Int32 /*row*/, Int32 direction, bool& stop) {
  stop = false;
  if (!HasCurrentEntry()) return true;
  // Before (-1) or after (1) the bounds: rejected, and the walk stops on
  // the side it is heading to.
  const auto accepts = [&](Int32 r) {
    if (r == 0) return true;
    stop = (direction == NAVIGATE_BACKWARD) ? r < 0 : r > 0;
    return false;
  };
  // A fresh result is the step's own test, 0 where it found no range: the
  // range need not be asked for again.
  const bool fresh = std::exchange(stepRangeFresh_, false);
  if ((fresh || HasRange()) && !accepts(fresh ? stepRangeResult_ : CompareCurrentWithRange(0)))
    return false;
  if (HasKeyCondition() && !accepts(CompareWithKeyCondition(*current_))) return false;
  return true;
}

bool TQLXIndexNavigator::PastRange(const TQLXKeyValues& key, Int32 direction) {
  const Int32 beyond = direction == NAVIGATE_BACKWARD ? -1 : 1;
  if (!HasRange()) {
    stepRangeResult_ = 0;
  } else if (&key == current_.get()) {
    stepRangeResult_ = CompareCurrentWithRange(direction);
  } else {
    stepRangeResult_ = CompareWithRange(key);
  }
  if (stepRangeResult_ == beyond) return true;
  return HasKeyCondition() && CompareWithKeyCondition(key) == beyond;
}

Int32 TQLXIndexNavigator::CompareCurrentWithRange(Int32 direction) {
  const UInt64 generation = RangeGeneration();
  const Int32 at = current_->KeyIndex();
  if (generation != 0 && inside_.generation == generation && inside_.first <= at &&
      at <= inside_.last)
    return 0;
  const Int32 result = CompareWithRange(*current_);
  if (result == 0 && generation != 0 && direction != 0) LearnInsideRun(direction, generation);
  return result;
}

void TQLXIndexNavigator::LearnInsideRun(Int32 direction, UInt64 generation) {
  const bool forward = direction != NAVIGATE_BACKWARD;
  const Int32 at = current_->KeyIndex();
  // inside: the entry known inside nearest the leaf's end; beyond: the one
  // past the end of what may be inside.
  Int32 inside = at;
  const Int32 edge = forward ? leaf_->KeyCount() - 1 : 0;
  const auto within = [&](Int32 i) {
    scratch_->SetKeyIndex(i);
    return CompareWithRange(*scratch_) == 0;
  };
  if (edge == at || within(edge)) {
    inside = edge;
  } else {
    Int32 beyond = edge;
    while (forward ? beyond - inside > 1 : inside - beyond > 1) {
      const Int32 middle = inside + (beyond - inside) / 2;
      (within(middle) ? inside : beyond) = middle;
    }
  }
  inside_ = {.generation = generation,
             .first = forward ? at : inside,
             .last = forward ? inside : at};
}

// ----- Moves ------------------------------------------------------------------

bool TQLXIndexNavigator::First(bool& restart) { return GoToEdge(NAVIGATE_FORWARD, restart); }

bool TQLXIndexNavigator::Last(bool& restart) { return GoToEdge(NAVIGATE_BACKWARD, restart); }

void TQLXIndexNavigator::Next(bool& restart) { Step(NAVIGATE_FORWARD, restart); }

void TQLXIndexNavigator::Prior(bool& restart) { Step(NAVIGATE_BACKWARD, restart); }

Int32 TQLXIndexNavigator::PeekStepInLeaf(Int32 direction) {
  const bool ranged = HasRange();
  return PeekStepInLeaf(direction, {ranged, ranged ? RangeGeneration() : 0});
}

Int32 TQLXIndexNavigator::PeekStepInLeaf(Int32 direction, const StepRange& range) {
  if (!HasCurrentEntry() || direction == 0) return 0;
  // Only the inside run already learned answers without a comparison; an
  // entry past it is for Step to test (and to learn the run from).
  if (range.active && (range.generation == 0 || inside_.generation != range.generation))
    return 0;
  if (HasKeyCondition()) return 0;
  const bool forward = direction != NAVIGATE_BACKWARD;
  scratch_->CopyPosition(*current_);
  if (!(forward ? scratch_->Next() : scratch_->Prior())) return 0;
  if (range.active) {
    const Int32 at = scratch_->KeyIndex();
    if (at < inside_.first || at > inside_.last) return 0;
  }
  return scratch_->GetPointer();
}

TQLXIndexNavigator::LeafLane TQLXIndexNavigator::OpenLeafLane(const StepRange& range) {
  if (!HasCurrentEntry() || HasKeyCondition()) return {};
  if (!range.active) return {0, leaf_->KeyCount() - 1};
  if (range.generation == 0 || inside_.generation != range.generation) return {};
  return {inside_.first, std::min(inside_.last, leaf_->KeyCount() - 1)};
}

void TQLXIndexNavigator::TakeStepInLeaf(Int32 /*direction*/) {
  // The peek left the entry in scratch_.
  current_->CopyPosition(*scratch_);
  SetBOF(false);
  SetEOF(false);
  stepRangeFresh_ = false;
}

void TQLXIndexNavigator::EndStepAtCurrent(Int32 direction) {
  stepRangeFresh_ = false;
  const bool forward = direction != NAVIGATE_BACKWARD;
  SetBOF(!forward);
  SetEOF(forward);
}

Int64 TQLXIndexNavigator::RowRunEnd(Int32 direction) {
  if (!HasCurrentEntry() || !layout_->UniqueLayout()) return 0;
  const bool forward = direction != NAVIGATE_BACKWARD;
  const Int32 at = current_->KeyIndex();
  // A run known from an earlier entry answers while it goes on in direction
  // past the current one; otherwise it is counted afresh from here.
  if (at < rowRun_.first || at > rowRun_.last || at == (forward ? rowRun_.last : rowRun_.first)) {
    scratch_->CopyPosition(*current_);
    const Int32 count = leaf_->CountConsecutivePointers(*scratch_, forward ? NAVIGATE_FORWARD
                                                                           : NAVIGATE_BACKWARD,
                                                        std::numeric_limits<Int32>::max());
    const Int64 row = current_->GetPointer();
    rowRun_ = forward ? RowRun{.first = at, .last = at + count - 1, .firstRow = row}
                      : RowRun{.first = at - count + 1, .last = at, .firstRow = row - count + 1};
  }
  return forward ? rowRun_.firstRow + (rowRun_.last - rowRun_.first) : rowRun_.firstRow;
}

bool TQLXIndexNavigator::PeekRowInRun(Int64 row) {
  const Int64 entry = rowRun_.first + (row - rowRun_.firstRow);
  if (entry < rowRun_.first || entry > rowRun_.last) return false;
  // The entry's own pointer confirms the offset: a leaf that is not the
  // one the run was counted in is refused rather than trusted.
  scratch_->SetKeyIndex(static_cast<Int32>(entry));
  return scratch_->GetPointer() == row;
}

bool TQLXIndexNavigator::TakeRowInRun(Int64 row) {
  if (!PeekRowInRun(row)) return false;
  TakeStepInLeaf(NAVIGATE_FORWARD);
  return true;
}

bool TQLXIndexNavigator::GoToEdge(Int32 direction, bool& restart) {
  restart = false;
  SelectIndex();
  PathGuard guard(*this);
  if (host_.GetRootPage() == 0) {
    ClearEmpty();
    return false;
  }
  const bool forward = direction == NAVIGATE_FORWARD;
  Search search;
  search.kind = forward ? SearchKind::First : SearchKind::Last;
  const TQLXKeyValues* bound = nullptr;
  if (HasRange()) bound = forward ? GetRangeStart() : GetRangeEnd();
  if (bound != nullptr) {
    search.kind = forward ? SearchKind::RangeStart : SearchKind::RangeEnd;
    search.key = bound;
  }
  if (forward && bound != nullptr) {
    // A range's start is searched as the first entry at least the bound:
    // the leaf or parent kept from the last search may answer it (a point
    // lookup run again and again on the key next to the last one's).
    Int32 result = 0;
    if (!SeekLeafEntry(WithImage(search), restart, result)) return false;
  } else {
    Descend(search, true, restart);
    if (restart) return false;
    TakeLeaf();
  }
  SetBOF(forward);
  SetEOF(!forward);
  SettleOnValidRow(direction, restart);
  return !restart && !(forward ? IsEOF() : IsBOF());
}

void TQLXIndexNavigator::Step(Int32 direction, bool& restart) {
  restart = false;
  stepRangeFresh_ = false;
  SelectIndex();
  if (host_.GetRootPage() == 0) {
    ClearEmpty();
    return;
  }
  const bool forward = direction == NAVIGATE_FORWARD;
  const Int32 back = forward ? NAVIGATE_BACKWARD : NAVIGATE_FORWARD;
  // The end flag the step heads for; the other one is left.
  const auto setEnd = [&](bool value) { forward ? SetEOF(value) : SetBOF(value); };
  forward ? SetBOF(false) : SetEOF(false);
  if (HasCurrentEntry() && (forward ? current_->Next() : current_->Prior())) {
    if (PastRange(*current_, direction)) {
      forward ? current_->Prior() : current_->Next();
      setEnd(true);
      SettleOnValidRow(back, restart);
      return;
    }
    setEnd(false);
  } else {
    const Int32 link = forward ? leaf_->NextBlock() : leaf_->PriorPage();
    if (link == 0) {
      setEnd(true);
      return;
    }
    // Only a step into another leaf holds a page: a step within the private
    // leaf has no path to release.
    PathGuard guard(*this);
    if (!FetchLinkedLeaf(neighbour_, link, leaf_->BlockNumber(), true, restart)) return;
    if (!forward) neighbour_.Cursor().Last();
    if (PastRange(neighbour_.Cursor(), direction)) {
      setEnd(true);
      neighbour_.Release();
      SettleOnValidRow(back, restart);
      return;
    }
    leaf_->AssignPage(neighbour_.Page());
    StampLeaf();
    ForgetInsideRun();
    forward ? current_->First() : current_->Last();
    setEnd(false);
    neighbour_.Release();
  }
  // The key now current passed the range test PastRange made of it.
  stepRangeFresh_ = true;
  SettleOnValidRow(direction, restart);
}

// ----- Finds -------------------------------------------------------------------

Int32 TQLXIndexNavigator::RedirectOutsideRange(const TQLXKeyValues& key, bool& restart) {
  if (!HasRange()) return 0;
  const Int32 r = CompareWithRange(key);
  if (r < 0) {
    First(restart);
    return -1;
  }
  if (r > 0) {
    Last(restart);
    return 1;
  }
  return 0;
}

Int32 TQLXIndexNavigator::FindKey(const TQLXKeyValues& key, bool& restart) {
  Search search;
  search.kind = SearchKind::Entry;
  search.key = &key;
  return Find(search, restart);
}

bool TQLXIndexNavigator::SeekLeafEntry(const Search& search, bool& restart, Int32& result) {
  result = 0;
  // The kept parent names the key's leaf with one page search (the private
  // leaf, when it is that leaf, without a fetch); the private leaf's own
  // edges answer where no parent is kept or the key lies at its edge.
  bool kept = SearchFromParent(search, result, restart);
  if (restart) return false;
  if (!kept) {
    kept = SearchPrivateLeaf(search, result, restart);
    if (restart) return false;
  }
  if (kept) return true;
  result = Descend(search, true, restart);
  if (restart) return false;
  // An entry search stays in its leaf; a key search goes on to the next one.
  if (search.kind != SearchKind::Entry && result < 0) {
    result = StepAndCompare(search, result, restart);
    if (restart) return false;
  }
  TakeLeaf();
  return true;
}

Int32 TQLXIndexNavigator::Find(const Search& wanted, bool& restart) {
  restart = false;
  SelectIndex();
  PathGuard guard(*this);
  if (host_.GetRootPage() == 0) {
    ClearEmpty();
    return 1;
  }
  if (const Int32 outside = RedirectOutsideRange(*wanted.key, restart)) return outside;
  // The key is encoded once: the kept leaf's edge tests, each page's search
  // on the way down and the answer all compare its image with page bytes.
  const Search search = WithImage(wanted);
  // Keys searched one after another often lie near each other (a join's
  // inner side probed in the outer side's order, a small table's one leaf):
  // the leaf the navigator holds answers without a descent when it still is
  // the index's leaf for the key.
  Int32 result = 0;
  if (!SeekLeafEntry(search, restart, result)) return 1;
  SetBOF(false);
  SetEOF(false);
  // A whole key's search (a join's probe) mostly finds an entry that the
  // settling would accept as it stands: accepted so, the leaf search's
  // comparison is the answer, as the settling left nothing moved.
  // (The index stays selected from the start: GetRowCount's count, asked
  // of the host alone.)
  if (search.kind == SearchKind::Exact && HasCurrentEntry() && host_.GetLeafKeyCount() > 0) {
    bool stop = false;
    if (IsRowAcceptable(GetCurrentRow(), NAVIGATE_FORWARD, stop)) return result;
  }
  SettleOnValidRow(0, restart);
  if (!HasCurrentEntry()) return 1;
  return CompareCurrent(*current_, search);
}

TQLXIndexNavigator::Search TQLXIndexNavigator::NearestSearch(const TQLXKeyValues& key,
                                                             Int32 partialLength,
                                                             bool ignoreCase, bool upper) const {
  Search search;
  search.key = &key;
  search.partialLength = partialLength;
  search.ignoreCase = ignoreCase;
  const Int32 columns = layout_->ColumnCount();
  const bool wholeKey = layout_->UniqueLayout() && key.Count() >= columns && partialLength == 0;
  if (upper) {
    search.kind = wholeKey ? SearchKind::Past : SearchKind::Upper;
  } else {
    search.kind = wholeKey ? SearchKind::Exact : SearchKind::Lower;
  }
  // A prefix under a locale collation does not order like the whole text:
  // such searches scan the keys instead of halving.
  if (partialLength > 0 && key.Count() > 0 && key.Count() <= columns) {
    search.linear = CollationLocale(layout_->Column(key.Count() - 1).Collation) != 0;
  }
  return search;
}

Int32 TQLXIndexNavigator::FindNearest(const TQLXKeyValues& search, Int32 partialLength,
                                      bool& restart, bool ignoreCase) {
  return Find(NearestSearch(search, partialLength, ignoreCase, false), restart);
}

inline bool TQLXIndexNavigator::KeptIntegerSearch(LeafStamp& now) {
  SelectIndex();
  if (!integerUnique_ || HasRange() || HasKeyCondition()) return false;
  now = Now();
  return now.root != 0;
}

bool TQLXIndexNavigator::KeptIntegerChild(Int32 value, const LeafStamp& now, Int32& child) const {
  // The kept parent names the key's child where a separator of it lies on
  // either side (at its root, for every key).
  const auto names = [&](Int32 at, Int32 count, Int32 block) {
    const bool root = parentStamp_.root == block;
    return at >= (root ? 0 : 1) && at <= count - (root ? 1 : 2);
  };
  if (parentEntryCount_ > 0 && parentStamp_.block != 0 && CountsMatch(parentStamp_, now)) {
    // Its keys as copied with the stamp, under the same counts as the page.
    const std::span<const TQLXIndexPage::TIntegerEntry> entries(
        parentEntries_.data(), static_cast<std::size_t>(parentEntryCount_));
    Int32 at = 0;
    TQLXIndexPage::FindIntegerEntry(entries, value, at);
    if (!names(at, parentEntryCount_, parentStamp_.block)) return false;
    child = entries[static_cast<std::size_t>(at)].pointer;
    return true;
  }
  if (parent_ && parent_->KeyCount() > 0 && StampMatches(parentStamp_, *parent_, now)) {
    Int32 at = 0;
    parent_->FindIntegerValue(value, at);
    if (!names(at, parent_->KeyCount(), parent_->BlockNumber())) return false;
    child = parent_->PointerAt(at);
    return true;
  }
  return false;
}

Int32 TQLXIndexNavigator::FindKeptInteger(Int32 value) {
  // What FindNearest's search of an exact whole key does where a kept leaf
  // holds the key, in one pass over the pages' bytes: the kept parent names
  // the leaf (SearchFromParent) or, where it cannot, the private leaf is
  // the one searched (SearchPrivateLeaf, whose edge tests a key found in
  // the leaf passes).
  LeafStamp now;
  if (!KeptIntegerSearch(now)) return 0;
  Int32 child = 0;
  if (KeptIntegerChild(value, now, child) && child != leaf_->BlockNumber()) {
    TakeSpare(child, now);
    // Another leaf than those kept is fetched there.
    if (child != leaf_->BlockNumber()) return 0;
  }
  if (!HasCurrentEntry() || !StampMatches(leafStamp_, *leaf_, now)) return 0;
  Int32 entry = 0;
  if (!leaf_->FindIntegerValue(value, entry)) return 0;
  stepRangeFresh_ = false;
  ForgetInsideRun();
  current_->SetKeyIndex(entry);
  SetBOF(false);
  SetEOF(false);
  // FindNearest's acceptance of the entry (no range, no key condition):
  // the leaf's count is the host's, asked as it asks.
  if (host_.GetLeafKeyCount() <= 0) return 0;
  return current_->GetPointer();
}

Int32 TQLXIndexNavigator::PeekKeptInteger(Int32 value) {
  // FindKeptInteger's search where the leaf it would take is the private
  // leaf or a spare already, without taking it or standing on the entry.
  LeafStamp now;
  if (!HasCurrentEntry() || !KeptIntegerSearch(now)) return 0;
  // A key of a leaf mapped before under the same counts: the leaf's row as
  // it was mapped.
  const auto mapped = [&] {
    const Int32 row = keyMap_->Find(value);
    return row > 0 && host_.GetLeafKeyCount() > 0 ? row : 0;
  };
  if (keyMap_ && CountsMatch(keyMapStamp_, now)) {
    if (const Int32 row = mapped(); row > 0) return row;
  }
  const TQLXIndexPage* page = leaf_.get();
  const LeafStamp* stamp = &leafStamp_;
  Int32 child = 0;
  if (KeptIntegerChild(value, now, child) && child != leaf_->BlockNumber()) {
    page = nullptr;
    for (const SpareLeaf& spare : spares_) {
      if (!spare.page || spare.stamp.block != child) continue;
      page = spare.page.get();
      stamp = &spare.stamp;
      break;
    }
    if (page == nullptr) {
      // A leaf not held: its keys are mapped where they lie, rather than a
      // search taking it as the private leaf (a copy each leaf, and one
      // more buffer held as a spare).
      return MapLeafAtHand(child, now) ? mapped() : 0;
    }
    if (page->KeyCount() <= 0) return 0;
  }
  Int32 entry = 0;
  if (!StampMatches(*stamp, *page, now) || !page->FindIntegerValue(value, entry) ||
      host_.GetLeafKeyCount() <= 0)
    return 0;
  MapLeafKeys(*page, now);
  return page->PointerAt(entry);
}

void TQLXIndexNavigator::MapLeafKeys(const TQLXIndexPage& page, const LeafStamp& now) {
  // Only a small index's probes come back to its leaves often enough to
  // repay a leaf's keys copied whole.
  const Int32 keys = host_.GetLeafKeyCount();
  if (keys > KEY_MAP_KEYS) return;
  if (!keyMap_) keyMap_ = std::make_unique<TQLXIntegerKeyMap>();
  if (!CountsMatch(keyMapStamp_, now)) {
    keyMap_->Reset(keys);
    keyMapStamp_ = now;
  }
  if (!keyMap_->HasLeaf(page.BlockNumber())) keyMap_->AddLeaf(page.BlockNumber(), page);
}

bool TQLXIndexNavigator::MapLeafAtHand(Int32 block, const LeafStamp& now) {
  if (host_.GetLeafKeyCount() > KEY_MAP_KEYS) return false;
  // Mapped already under these counts: the key is not in it.
  if (keyMap_ && CountsMatch(keyMapStamp_, now) && keyMap_->HasLeaf(block)) return false;
  if (block < 1 || block > File().GetBlockCount()) return false;
  // Shown, not pinned: read here before anything else gets a page.
  const TQLXTableFileBuffer* shown = File().ShowAtHand(block);
  if (shown == nullptr) return false;
  // The index file's buffers are index pages.
  const auto& page = static_cast<const TQLXIndexPage&>(*shown);
  if (page.PageType() != INDEX_PAGE_LEAF || page.KeyCount() <= 0) return false;
  MapLeafKeys(page, now);
  // Left out only past the map's room.
  return keyMap_->HasLeaf(block);
}

bool TQLXIndexNavigator::FindRow(const TQLXKeyValues& values, Int32 count, bool& restart,
                                 bool partial) {
  const Int32 n = count > 0 && count < values.Count() ? count : values.Count();
  findView_->Clear();
  for (Int32 i = 0; i < n; ++i) findView_->Add(values[i]);
  findView_->SetRowId(values.GetRowId());
  Int32 partialLength = 0;
  if (partial && n > 0 && !values[n - 1].IsNull()) {
    partialLength = static_cast<Int32>(values[n - 1].GetAsString().size());
  }
  const Int32 result = FindNearest(*findView_, partialLength, restart, false);
  return !restart && result == 0;
}

void TQLXIndexNavigator::SetToRow(Int32 /*row*/, bool& restart) { restart = false; }

void TQLXIndexNavigator::SetToSequence(Int32 position, bool& restart) {
  GotoPosition(position, restart);
}

void TQLXIndexNavigator::GotoPosition(Int32 position, bool& restart) {
  SelectIndex();
  do {
    restart = false;
    if (host_.GetRootPage() == 0) {
      ClearEmpty();
      return;
    }
    const Int32 count = host_.GetLeafKeyCount();
    if (position > count) {
      Last(restart);
      continue;
    }
    if (position > count / 2) {
      if (!Last(restart)) {
        if (!restart) return;
        continue;
      }
      SetEOF(false);
      for (Int32 steps = count - position; steps > 0 && !IsBOF() && !restart; --steps) {
        Prior(restart);
      }
    } else {
      if (!First(restart)) {
        if (!restart) return;
        continue;
      }
      SetBOF(false);
      for (Int32 steps = position - 1; steps > 0 && !IsEOF() && !restart; --steps) {
        Next(restart);
      }
    }
  } while (restart);
}

void TQLXIndexNavigator::CheckBounds(bool checkStart, bool checkEnd, bool& restart) {
  restart = false;
  SelectIndex();
  if (host_.GetRootPage() == 0 || !HasCurrentEntry() ||
      (HasRange() && CompareWithRange(*current_) != 0)) {
    SetBOF(true);
    SetEOF(true);
    return;
  }
  if (!checkStart) {
    SetBOF(false);
  } else if (!IsBOF()) {
    const bool eof = IsEOF();
    Prior(restart);
    SetEOF(eof);
    if (!IsBOF() && !restart) Next(restart);
  }
  if (IsBOF() || restart) return;
  if (!checkEnd) {
    SetEOF(false);
  } else if (!IsEOF()) {
    const bool bof = IsBOF();
    Next(restart);
    SetBOF(bof);
    if (!IsEOF() && !restart) Prior(restart);
  }
}

// ----- Position estimates --------------------------------------------------------

Int64 TQLXIndexNavigator::Estimate(const Search& search, bool& restart) {
  restart = false;
  SelectIndex();
  PathGuard guard(*this);
  if (host_.GetRootPage() == 0) return 0;
  Int64 position = 0;
  Descend(search, true, restart, &position);
  return position;
}

Int64 TQLXIndexNavigator::EstimateLowerKeyPosition(const TQLXKeyValues& search,
                                                   Int32 partialLength, bool& restart,
                                                   bool ignoreCase) {
  return Estimate(NearestSearch(search, partialLength, ignoreCase, false), restart);
}

Int64 TQLXIndexNavigator::EstimateUpperKeyPosition(const TQLXKeyValues& search,
                                                   Int32 partialLength, bool& restart,
                                                   bool ignoreCase) {
  return Estimate(NearestSearch(search, partialLength, ignoreCase, true), restart);
}

// ----- Changes -----------------------------------------------------------------------

bool TQLXIndexNavigator::HasEntry(const TQLXKeyValues& key, Int32 pointer) {
  SelectIndex();
  PathGuard guard(*this);
  if (host_.GetRootPage() == 0) return false;
  Search search;
  search.kind = SearchKind::Entry;
  search.key = &key;
  bool restart = false;
  return Descend(search, false, restart) == 0 && CurrentLevel().Cursor().GetPointer() == pointer;
}

void TQLXIndexNavigator::BindNew(TQLXIndexLevel& level, UInt8 type) {
  pathHeld_ = true;
  level.Bind(host_.AllocatePage(type));
  if (!level.Bound()) {
    RaiseCorrupt(
        FormatText("Cannot find %s during retrieval from cache", {File().GetBlockKindName()}));
  }
}

void TQLXIndexNavigator::InsertKey(const TQLXKeyValues& key, Int32 pointer) {
  SelectIndex();
  File().CountEntryWrite();
  // The kept leaf's write binds no level: nothing of the path to let go.
  // An empty tree keeps no leaf (its root, 0, is not the kept leaf's).
  if (InsertAtFinger(key, pointer)) return;
  PathGuard guard(*this);
  if (host_.GetRootPage() == 0) {
    TQLXIndexLevel& root = Level(0);
    BindNew(root, INDEX_PAGE_ROOT_LEAF);
    host_.SetRootPage(root.Page().BlockNumber());
    root.Page().InsertEntry(key, pointer, root.Cursor());
    return;
  }
  const UInt64 shape = File().ShapeCount();
  Search search;
  search.kind = SearchKind::Insert;
  search.key = &key;
  bool restart = false;
  Descend(search, false, restart);
  const Int32 leafDepth = depth_;
  TQLXIndexLevel& leaf = CurrentLevel();
  leaf.Page().InsertEntry(key, pointer, leaf.Cursor());
  PropagateChanges();
  KeepFinger(leafDepth, shape);
}

TQLXBlockRef TQLXIndexNavigator::FingerBlock(bool recorded) {
  const Int32 number = fingerLeaf_;
  fingerLeaf_ = 0;
  TQLXTableFileManager& file = File();
  if (number == 0 || fingerShape_ != file.ShapeCount() || fingerRoot_ != host_.GetRootPage() ||
      number > file.GetBlockCount())
    return {};
  // The leaf the last write changed is mostly still cached (it is dirty in a
  // transaction): taken from the cache's map at once, it costs no get.
  TQLXBlockRef block = file.PinCachedBlock(number, recorded);
  if (!block) {
    struct TPinsRecordedAgain {
      TQLXTableFileManager& file;
      ~TPinsRecordedAgain() { file.SetPinsRecorded(true); }
    } recordAgain{file};
    file.SetPinsRecorded(recorded);
    block = host_.GetPage(number);
    if (!block) {
      RaiseCorrupt(
          FormatText("Cannot find %s during retrieval from cache", {file.GetBlockKindName()}));
    }
  }
  const auto& page = static_cast<const TQLXIndexPage&>(*block);
  page.Validate();
  const UInt8 type = page.PageType();
  if ((type != INDEX_PAGE_LEAF && type != INDEX_PAGE_ROOT_LEAF) || page.KeyCount() == 0) return {};
  fingerLeaf_ = number;
  return block;
}

bool TQLXIndexNavigator::FetchFinger(bool recorded) {
  TQLXBlockRef block = FingerBlock(recorded);
  if (!block) return false;
  depth_ = 0;
  pathHeld_ = true;
  Level(0).Bind(std::move(block));
  return true;
}

bool TQLXIndexNavigator::InsertAtFinger(const TQLXKeyValues& key, Int32 pointer) {
  // The leaf is pinned unrecorded: a savepoint keeps this insert as the
  // entry to take out again rather than a copy of the page (the insert
  // here never splits, so the entry is the whole change).
  if (layout_->TextIndex()) return false;
  TQLXBlockRef block = FingerBlock(false);
  if (!block) return false;
  auto& page = static_cast<TQLXIndexPage&>(*block);
  // The most an entry adds: a new key with its duplicate slot.
  if (page.UsedSize() + page.KeyEntryWidth() + index_page::DUPLICATE_ENTRY_WIDTH >
      page.PageSize())
    return false;
  if (!fingerCursor_) fingerCursor_ = TQLXIndexKey::Create(*layout_);
  TQLXIndexKey& cursor = *fingerCursor_;
  // The key's exact image, written once for the append and the search.
  UInt8* image = cursor.Scratch();
  const bool encoded =
      key.Count() == layout_->ColumnCount() && layout_->EncodeKey(key, image, true);
  TQLXTableFileManager& file = File();
  // Keys mostly arrive in ascending order (row ids, counters, dates): one
  // past the last key of the tree's last leaf is appended from its image,
  // with no search and no cursor.
  if (encoded && page.NextBlock() == 0 && page.CompareLastKey(image) < 0) {
    const TQLXTableFileManager::TQLXEntryInsert entry{page.KeyCount(), 0, pointer};
    InsertLogged(file, page, entry, [&] { page.AppendKey(image, key.GetRowId(), pointer); });
    return true;
  }
  // Bound for this write alone: the page is pinned only as long.
  struct TUnbind {
    TQLXIndexKey& cursor;
    ~TUnbind() { cursor.SetPage(nullptr); }
  } unbind{cursor};
  cursor.SetPage(&page);
  const Int32 result = page.SearchInsertPosition(key, cursor, encoded ? image : nullptr);
  const Int32 i = cursor.KeyIndex();
  bool first = false;
  bool last = false;
  if (result != 0) {
    first = i == 0;
    last = i >= page.KeyCount();
  } else {
    // An equal key in a unique index fails on the path from the root.
    if (layout_->UniqueLayout()) return false;
    const Int32 j = cursor.DuplicateIndex();
    first = i == 0 && j == 0;
    last = i == page.KeyCount() - 1 && j >= cursor.GetDuplicateCount();
  }
  // Before the first entry, or past the last of a leaf with a right
  // neighbour, the entry may belong to another leaf.
  if (first || (last && page.NextBlock() != 0)) return false;
  // The entry lands where the cursor stands: a new key at its key index,
  // a duplicate at its place among the key's.
  const bool newKey = layout_->UniqueLayout() || result != 0;
  const TQLXTableFileManager::TQLXEntryInsert entry{i, newKey ? 0 : cursor.DuplicateIndex(),
                                                    pointer};
  InsertLogged(file, page, entry, [&] { page.InsertEntryAt(key, pointer, cursor, result); });
  return true;
}

template <typename Insert>
void TQLXIndexNavigator::InsertLogged(TQLXTableFileManager& file, TQLXIndexPage& page,
                                      const TQLXTableFileManager::TQLXEntryInsert& entry,
                                      Insert&& insert) {
  if (!file.LogEntryInsert(&page, entry)) {
    insert();
    return;
  }
  const Int32 entries = page.EntryCount();
  try {
    insert();
  } catch (...) {
    if (page.EntryCount() == entries) file.EntryInsertFailed();
    throw;
  }
  file.EntryInsertDone();
}

bool TQLXIndexNavigator::DeleteAtFinger(const TQLXKeyValues& key) {
  if (layout_->TextIndex() || !FetchFinger()) return false;
  TQLXIndexLevel& level = Level(0);
  TQLXIndexPage& page = level.Page();
  TQLXIndexKey& cursor = level.Cursor();
  if (page.EntryCount() - 1 < page.GetHalfCapacity() && !StaysUnmerged(page)) return false;
  // Found here, the entry is nowhere else: the leaves split the order.
  if (page.SearchEntryFrom(key, fingerSlot_, cursor) != 0 || OnFirstEntry(cursor)) return false;
  page.DeleteEntry(cursor);
  fingerSlot_ = cursor.KeyIndex();
  return true;
}

bool TQLXIndexNavigator::StaysUnmerged(const TQLXIndexPage& page) {
  // An underfull leaf is left as it is when it keeps an entry and its left
  // neighbour has no room for it (RebalanceAfterDelete), measured here with
  // the most one delete can free.
  if (page.EntryCount() < 2) return false;
  if (page.PageType() == INDEX_PAGE_ROOT_LEAF) return true;
  const Int32 priorNumber = page.PriorPage();
  if (priorNumber == 0) return true;
  bool restart = false;
  FetchLinkedLeaf(merge_, priorNumber, page.BlockNumber(), false, restart);
  const TQLXIndexPage& prior = merge_.Page();
  const bool stays = prior.PageSize() - prior.UsedSize() <
                     page.UsedSize() - page.KeyEntryWidth() - index_page::DUPLICATE_ENTRY_WIDTH;
  merge_.Release();
  return stays;
}

void TQLXIndexNavigator::KeepFinger(Int32 leafDepth, UInt64 shape) {
  fingerLeaf_ = 0;
  if (File().ShapeCount() != shape || leafDepth >= static_cast<Int32>(levels_.size())) return;
  TQLXIndexLevel& level = Level(leafDepth);
  if (!level.Bound()) return;
  const TQLXIndexPage& page = level.Page();
  if (page.PageType() != INDEX_PAGE_LEAF && page.PageType() != INDEX_PAGE_ROOT_LEAF) return;
  fingerLeaf_ = page.BlockNumber();
  fingerSlot_ = level.Cursor().KeyIndex();
  fingerRoot_ = host_.GetRootPage();
  fingerShape_ = shape;
}

void TQLXIndexNavigator::PropagateChanges() {
  for (;;) {
    TQLXIndexLevel& level = CurrentLevel();
    TQLXIndexPage& page = level.Page();
    TQLXIndexKey& cursor = level.Cursor();
    if (page.IsOverfull()) {
      // Split before anything releases the page: an overfull buffer would
      // be written past its block.
      const bool leaf = page.IsLeaf();
      const Int32 next = leaf ? page.NextBlock() : 0;
      bool restart = false;
      if (next != 0) FetchLinkedLeaf(neighbour_, next, page.BlockNumber(), false, restart);
      BindNew(split_, leaf ? INDEX_PAGE_LEAF : INDEX_PAGE_INTERNAL);
      TQLXIndexPage& added = split_.Page();
      if (leaf) {
        added.SetPriorPage(page.BlockNumber());
        added.SetNextBlock(next);
        page.SetNextBlock(added.BlockNumber());
        if (next != 0) {
          neighbour_.Page().SetPriorPage(added.BlockNumber());
          neighbour_.Release();
        }
      }
      page.SplitInto(added);
      split_.Cursor().First();
      if (page.PageType() == INDEX_PAGE_ROOT || page.PageType() == INDEX_PAGE_ROOT_LEAF) {
        GrowRoot(level, split_);
        return;
      }
      // A page whose first entry changed also gets its separator rewritten.
      const bool firstChanged = OnFirstEntry(cursor);
      if (firstChanged) cursor.First();
      --depth_;
      TQLXIndexLevel& parent = CurrentLevel();
      if (firstChanged) parent.Page().DeleteEntry(parent.Cursor());
      parent.Page().InsertEntry(split_.Cursor(), added.BlockNumber(), parent.Cursor());
      if (firstChanged) parent.Page().InsertEntry(cursor, page.BlockNumber(), parent.Cursor());
      split_.Release();
      continue;
    }
    if (depth_ == 0 || !OnFirstEntry(cursor)) return;
    cursor.First();
    --depth_;
    TQLXIndexLevel& parent = CurrentLevel();
    parent.Page().DeleteEntry(parent.Cursor());
    parent.Page().InsertEntry(cursor, page.BlockNumber(), parent.Cursor());
  }
}

void TQLXIndexNavigator::GrowRoot(TQLXIndexLevel& oldRoot, TQLXIndexLevel& added) {
  TQLXIndexPage& old = oldRoot.Page();
  if (old.PageType() == INDEX_PAGE_ROOT_LEAF) {
    old.SetPageType(INDEX_PAGE_LEAF);
  } else {
    // The old root's entries and the new page's now count as internal.
    old.SetPageType(INDEX_PAGE_INTERNAL);
    host_.IncInternalPageCount();
    host_.SetInternalKeyCount(host_.GetInternalKeyCount() + old.EntryCount() +
                              added.Page().EntryCount());
  }
  oldRoot.Cursor().First();
  BindNew(rootLevel_, INDEX_PAGE_ROOT);
  TQLXIndexPage& root = rootLevel_.Page();
  host_.SetRootPage(root.BlockNumber());
  root.InsertEntry(oldRoot.Cursor(), old.BlockNumber(), rootLevel_.Cursor());
  root.InsertEntry(added.Cursor(), added.Page().BlockNumber(), rootLevel_.Cursor());
  rootLevel_.Release();
  added.Release();
}

void TQLXIndexNavigator::DeleteKey(const TQLXKeyValues& key) {
  SelectIndex();
  File().CountEntryWrite();
  PathGuard guard(*this);
  if (DeleteAtFinger(key)) return;
  const UInt64 shape = File().ShapeCount();
  bool found = false;
  if (host_.GetRootPage() != 0) {
    Search search;
    search.kind = SearchKind::Entry;
    search.key = &key;
    bool restart = false;
    found = Descend(search, false, restart) == 0;
  }
  if (!found) {
    // A word that was never indexed for the row: nothing to remove.
    if (layout_->TextIndex()) return;
    RaiseCorrupt(FormatText("The index %s is missing a required key", {layout_->IndexName()}));
  }
  const Int32 leafDepth = depth_;
  TQLXIndexLevel& leaf = CurrentLevel();
  leaf.Page().DeleteEntry(leaf.Cursor());
  RebalanceAfterDelete();
  PropagateChanges();
  KeepFinger(leafDepth, shape);
}

void TQLXIndexNavigator::DeleteKeys(std::span<const TQLXKeyImage> keys) {
  SelectIndex();
  PathGuard guard(*this);
  fingerLeaf_ = 0;
  // a before b in the index: by their keys, equal keys by row id, the order
  // of an equal key's duplicates.
  const Int32 columns = layout_->ColumnCount();
  const auto before = [this, columns](const TQLXKeyImage& a, const TQLXKeyImage& b) {
    const Int32 c = layout_->CompareKeys(a.Bytes, b.Bytes, columns, columns - 1, 0, false);
    return c != 0 ? c < 0 : a.RowId < b.RowId;
  };
  // The keys left, once they came out of the index's order (the rows went in
  // an order other than this index's): sorted, so that each leaf is reached
  // from the root once for them, not once a key.
  std::vector<TQLXKeyImage> sorted;
  std::span<const TQLXKeyImage> rest = keys;
  const TQLXKeyImage* last = nullptr;
  std::size_t next = 0;
  std::vector<Int32> gone;
  while (next < rest.size()) {
    if (last != nullptr && sorted.empty() && before(rest[next], *last)) {
      sorted.assign(rest.begin() + static_cast<std::ptrdiff_t>(next), rest.end());
      std::sort(sorted.begin(), sorted.end(), before);
      rest = sorted;
      next = 0;
    }
    File().CountEntryWrite();
    Search search;
    search.kind = SearchKind::Entry;
    search.entry = &rest[next++];
    bool restart = false;
    if (host_.GetRootPage() == 0 || Descend(search, false, restart) != 0)
      RaiseCorrupt(FormatText("The index %s is missing a required key", {layout_->IndexName()}));
    TQLXIndexLevel& leaf = CurrentLevel();
    TQLXIndexPage& page = leaf.Page();
    TQLXIndexKey& cursor = leaf.Cursor();
    gone.assign(1, page.GetEntryOrdinal(cursor));
    // The keys after it that this leaf holds, unless it is the leaf's first
    // entry: that one changes the separator above, which the rebalance below
    // rewrites for the cursor's entry only. They go together, each entry
    // after them moved once.
    if (!OnFirstEntry(cursor)) {
      // A primary key's next entry lies past the one just found; an equal
      // key's later duplicate under the same key.
      const Int32 ahead = layout_->UniqueLayout() ? 1 : 0;
      while (next < rest.size()) {
        if (page.SearchEntryImage(rest[next], cursor.KeyIndex() + ahead, cursor) != 0) break;
        const Int32 ordinal = page.GetEntryOrdinal(cursor);
        // The same entry twice: the second is missing once the first goes.
        if (ordinal <= gone.back()) break;
        File().CountEntryWrite();
        gone.push_back(ordinal);
        ++next;
      }
    }
    page.DeleteEntries(gone, cursor);
    last = &rest[next - 1];
    RebalanceAfterDelete();
    PropagateChanges();
    ReleasePath();
  }
}

void TQLXIndexNavigator::UnlinkLeaf(TQLXIndexPage& page, TQLXIndexPage* prior) {
  if (!page.IsLeaf()) return;
  const Int32 self = page.BlockNumber();
  const Int32 priorNumber = page.PriorPage();
  const Int32 next = page.NextBlock();
  bool restart = false;
  if (prior != nullptr) {
    prior->SetNextBlock(next);
  } else if (priorNumber != 0) {
    FetchLinkedLeaf(neighbour_, priorNumber, self, false, restart);
    neighbour_.Page().SetNextBlock(next);
    neighbour_.Release();
  }
  if (next != 0) {
    FetchLinkedLeaf(neighbour_, next, self, false, restart);
    neighbour_.Page().SetPriorPage(priorNumber);
    neighbour_.Release();
  }
}

void TQLXIndexNavigator::CollapseRoot(TQLXIndexLevel& level) {
  TQLXIndexPage& root = level.Page();
  level.Cursor().First();
  const Int32 childNumber = level.Cursor().GetPointer();
  CheckPageNumber(childNumber, root.BlockNumber());
  bool restart = false;
  Fetch(rootLevel_, childNumber, false, restart);
  TQLXIndexPage& child = rootLevel_.Page();
  CheckPageType(child, false);
  host_.FreePage(root);
  if (child.IsLeaf()) {
    child.SetPageType(INDEX_PAGE_ROOT_LEAF);
  } else {
    // A root's entries are not counted as internal ones.
    child.SetPageType(INDEX_PAGE_ROOT);
    host_.DecInternalPageCount();
    host_.SetInternalKeyCount(host_.GetInternalKeyCount() - child.EntryCount());
  }
  host_.SetRootPage(childNumber);
  child.SetNextBlock(0);
  child.SetPriorPage(0);
  rootLevel_.Release();
}

void TQLXIndexNavigator::RebalanceAfterDelete() {
  for (;;) {
    TQLXIndexLevel& level = CurrentLevel();
    TQLXIndexPage& page = level.Page();
    if (!page.IsUnderfull()) return;
    const UInt8 type = page.PageType();
    if (type == INDEX_PAGE_ROOT_LEAF || type == INDEX_PAGE_ROOT) {
      if (page.KeyCount() == 0) {
        host_.FreePage(page);
        host_.SetRootPage(0);
      } else if (type == INDEX_PAGE_ROOT && page.EntryCount() == 1) {
        CollapseRoot(level);
      }
      return;
    }
    if (page.KeyCount() > 0) {
      // Only leaves have a left neighbour to merge into.
      const Int32 priorNumber = page.PriorPage();
      if (priorNumber == 0) return;
      bool restart = false;
      FetchLinkedLeaf(merge_, priorNumber, page.BlockNumber(), false, restart);
      TQLXIndexPage& prior = merge_.Page();
      if (!prior.FitsWith(page)) {
        merge_.Release();
        return;
      }
      TQLXIndexKey& first = level.Cursor();
      TQLXIndexKey& last = merge_.Cursor();
      first.First();
      last.Last();
      bool sameKey = false;
      if (!layout_->UniqueLayout() &&
          layout_->CompareKeys(last.KeyBytes(), first.KeyBytes(), layout_->ColumnCount(), -1, 0,
                               false) == 0) {
        sameKey = true;
        last.IncDuplicateCount(first.GetDuplicateCount());
      }
      page.MergeInto(prior, sameKey);
      UnlinkLeaf(page, &prior);
    } else {
      UnlinkLeaf(page, nullptr);
    }
    host_.FreePage(page);
    --depth_;
    TQLXIndexLevel& parent = CurrentLevel();
    parent.Page().DeleteEntry(parent.Cursor());
    merge_.Release();
  }
}

}  // namespace qlx
