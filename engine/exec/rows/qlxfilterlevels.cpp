// The filter levels of a local cursor: the bookkeeping of each level's
// filters and ranges and the rule that combines them into the cursor bitmap.
#include "qlxfilterlevels.h"

#include <chrono>
#include <span>
#include <typeinfo>

#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxfilternav.h"
#include "qlxindexkey.h"
#include "qlxlocalfilter.h"
#include "qlxscopeexit.h"
#include "qlxstring.h"
#include "qlxvtablemgr.h"

namespace qlx {

struct TQLXFilterLevels::Level {
  explicit Level(TQLXFilterOwner& owner)
      : queryFilters(owner),
        clientFilters(owner),
        combinedRange(owner),
        expressionRange(owner),
        sequenceRange(owner) {}
  TQLXLocalFilters queryFilters;
  // Holds the key-range filter from the start.
  TQLXLocalFilters clientFilters;
  Int32 levelIndex = -1;
  TQLXRangeFilter* keyRange = nullptr;
  TQLXRangeFilter combinedRange;
  TQLXExprRangeFilter expressionRange;
  bool sequenceRangeActive = false;
  TQLXSeqRangeFilter sequenceRange;
};

namespace {

[[noreturn]] void RaiseFilterNotFound() {
  throw EQLXException(ecFilter, FormatText("A filter error occurred (%s)", {"Filter not found"}));
}

// Seconds since start, stored however the scope ends.
class TFilterTimer {
 public:
  explicit TFilterTimer(double& seconds)
      : seconds_(seconds), start_(std::chrono::steady_clock::now()) {}
  ~TFilterTimer() {
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    seconds_ = static_cast<double>(
                   std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()) /
               1000.0;
  }
  TFilterTimer(const TFilterTimer&) = delete;
  TFilterTimer& operator=(const TFilterTimer&) = delete;

 private:
  double& seconds_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace

TQLXFilterLevels::TQLXFilterLevels(TQLXFilterOwner& owner) : owner_(owner), bitmap_(true, false) {
  PushFilterLevel();
}

TQLXFilterLevels::~TQLXFilterLevels() = default;

// ----- Levels ----------------------------------------------------------------------

void TQLXFilterLevels::PushFilterLevel() {
  auto level = std::make_unique<Level>(owner_);
  level->levelIndex = owner_.FilterActiveIndex();
  level->keyRange = static_cast<TQLXRangeFilter*>(
      &level->clientFilters.AddFilter(std::make_unique<TQLXRangeFilter>(owner_), true));
  levels_.push_back(std::move(level));
}

Int32 TQLXFilterLevels::LevelCount() const { return static_cast<Int32>(levels_.size()); }

Int32 TQLXFilterLevels::TopLevelIndex() const { return levels_.back()->levelIndex; }

void TQLXFilterLevels::SetTopLevelIndex(Int32 index) { levels_.back()->levelIndex = index; }

// ----- The cursor bitmap -----------------------------------------------------------

bool TQLXFilterLevels::IsFiltered() const { return changeChecksSuppressed_ || filtered_; }

bool TQLXFilterLevels::Filtered() const { return filtered_; }

bool TQLXFilterLevels::ChangeChecksSuppressed() const { return changeChecksSuppressed_; }

TQLXSparseBitmap& TQLXFilterLevels::Bitmap() {
  WritePoint();
  return bitmap_;
}

void TQLXFilterLevels::WritePoint() {
  if (unwrittenPoint_ < 0) return;
  bitmap_.ClearKeepingNodes();
  if (unwrittenPoint_ > 0) bitmap_.SetBit(unwrittenPoint_);
  unwrittenPoint_ = -1;
}

Int32 TQLXFilterLevels::FilteredRowCount() const { return filteredRowCount_; }

double TQLXFilterLevels::FilterTime() const { return filterTime_; }

// ----- Client filters --------------------------------------------------------------------

Int32 TQLXFilterLevels::CreateFilter(const std::string& text, bool caseInsensitive, bool estimate,
                                     bool noPartialCompare) {
  Level& top = *levels_.back();
  std::unique_ptr<TQLXExprFilter> filter =
      CreateTextFilter(owner_, owner_.FilterContext(), text, caseInsensitive, estimate,
                       noPartialCompare, top.levelIndex);
  return top.clientFilters.AddFilter(std::move(filter), true).Handle();
}

void TQLXFilterLevels::ActivateFilter(Int32 handle) {
  Level& top = *levels_.back();
  TQLXLocalFilter* filter = top.clientFilters.FindFilter(handle);
  if (filter == nullptr) RaiseFilterNotFound();
  {
    TFilterTimer timer(filterTime_);
    EvaluateActivated(top.clientFilters, *filter, top.levelIndex);
  }
  BuildFilterBitmap();
}

// A filter whose evaluation fails is switched off again and the filters after
// it are evaluated anew without it: a half-built bitmap left active would hide
// rows from every later read.
void TQLXFilterLevels::EvaluateActivated(TQLXLocalFilters& list, TQLXLocalFilter& filter,
                                         Int32 levelIndex) {
  filter.SetActive(true);
  filtered_ = true;
  TQLXScopeExit undo([&] { UndoActivation(list, filter, levelIndex); });
  UpdateBitmapSize();
  if (filter.Dependents()) {
    list.EvaluateFrom(filter.Position(), bitmap_.Size(), levelIndex);
  } else {
    list.EvaluateFilter(filter, bitmap_.Size(), levelIndex);
  }
  undo.Dismiss();
}

void TQLXFilterLevels::UndoActivation(TQLXLocalFilters& list, TQLXLocalFilter& filter,
                                      Int32 levelIndex) {
  filter.SetActive(false);
  UpdateFilteredFlag();
  UpdateBitmapSize();
  list.EvaluateFrom(filter.Position() + 1, bitmap_.Size(), levelIndex);
  BuildFilterBitmap();
}

void TQLXFilterLevels::DeactivateFilter(Int32 handle) {
  Level& top = *levels_.back();
  TQLXLocalFilter* filter = top.clientFilters.FindFilter(handle);
  if (filter == nullptr) RaiseFilterNotFound();
  if (filter->Active()) {
    filter->SetActive(false);
    UpdateFilteredFlag();
    if (filter->Dependents()) {
      UpdateBitmapSize();
      top.clientFilters.EvaluateFrom(filter->Position() + 1, bitmap_.Size(), top.levelIndex);
    }
  }
  BuildFilterBitmap();
}

void TQLXFilterLevels::DropFilter(Int32 handle) {
  Level& top = *levels_.back();
  TQLXLocalFilter* filter = top.clientFilters.FindFilter(handle);
  if (filter == nullptr) RaiseFilterNotFound();
  const bool dependents = filter->Dependents();
  const Int32 position = filter->Position();
  // The point lookup noted may be this filter's, whose navigator goes with it.
  pointBuild_ = 0;
  if (filter == top.keyRange) top.keyRange = nullptr;
  top.clientFilters.RemoveFilter(*filter);
  UpdateFilteredFlag();
  UpdateBitmapSize();
  if (dependents) top.clientFilters.EvaluateFrom(position, bitmap_.Size(), top.levelIndex);
  BuildFilterBitmap();
}

// ----- Query filters -------------------------------------------------------------------

TQLXQueryFilter* TQLXFilterLevels::CreateQueryFilter(const TQLXLocalEvaluatorContext& context,
                                                     TQLXExprToken& condition,
                                                     const TQLXExprToken* tableToken,
                                                     TQLXQueryFilterOptions options) {
  const bool sorted = options.Sorted;
  const bool estimate = options.Estimate;
  const bool noPartialCompare = options.NoPartialCompare;
  const bool caseInsensitive = options.CaseInsensitive;
  Level& top = *levels_.back();
  auto filter = std::make_unique<TQLXQueryFilter>(owner_, context);
  filter->Create();
  TQLXQueryFilterExpr& expression = filter->QueryExpression();
  expression.SetOwnsTree(false);
  expression.SetTree(&condition);
  expression.SetUseCosts(estimate);
  expression.MarkOuterColumns(tableToken);
  expression.PrepareFilter(caseInsensitive, noPartialCompare);
  filter->Prepare(top.levelIndex);
  filter->Optimize();
  return static_cast<TQLXQueryFilter*>(&top.queryFilters.AddFilter(std::move(filter), sorted));
}

void TQLXFilterLevels::DropQueryFilter(Int32 handle) {
  Level& top = *levels_.back();
  TQLXLocalFilter* filter = top.queryFilters.FindFilter(handle);
  if (filter == nullptr) RaiseFilterNotFound();
  const bool dependents = filter->Dependents();
  const Int32 position = filter->Position();
  pointBuild_ = 0;
  // The query's tree loses the outer-column marks this filter put on it.
  if (auto* query = dynamic_cast<TQLXQueryFilter*>(filter);
      query != nullptr && !query->QueryExpression().OwnsTree())
    query->QueryExpression().MarkOuterColumns(nullptr);
  top.queryFilters.RemoveFilter(*filter);
  UpdateFilteredFlag();
  UpdateBitmapSize();
  if (dependents) top.queryFilters.EvaluateFrom(position, bitmap_.Size(), top.levelIndex);
  BuildFilterBitmap();
}

void TQLXFilterLevels::ActivateQueryFilter(Int32 handle) {
  Level& top = *levels_.back();
  TQLXLocalFilter* filter = top.queryFilters.FindFilter(handle);
  if (filter == nullptr) RaiseFilterNotFound();
  EvaluateActivated(top.queryFilters, *filter, top.levelIndex);
  BuildFilterBitmap();
}

bool TQLXFilterLevels::PointLookupRepeats(Int32 handle) {
  if (!PointBuildStands() || changeChecksSuppressed_ || pointFilter_->Handle() != handle ||
      levels_.size() != 1 || !pointFilter_->Active())
    return false;
  // Judged once for the filter's point lookups, at the first asking (most
  // builds are never asked: a lookup run once).
  if (!pointJudged_) {
    pointRepeats_ = PointLookupMayRepeat(*pointFilter_);
    pointJudged_ = true;
  }
  return pointRepeats_;
}

bool TQLXFilterLevels::PointLookupMayRepeat(const TQLXLocalFilter& filter) const {
  // The query filters are told apart from the client ones (their handles
  // are counted apart) by their class; one with a join hash may build
  // otherwise next time. A cursor in key order takes the lookup's key as
  // its range too, which only the general build sets.
  return typeid(filter) == typeid(TQLXQueryFilter) &&
         !static_cast<const TQLXQueryFilter&>(filter).HasJoinHash() &&
         owner_.FilterActiveIndex() < 0;
}

template <typename Build>
Int32 TQLXFilterLevels::BuildPointAgain(Build build) {
  auto& filter = static_cast<TQLXQueryFilter&>(*pointFilter_);
  Level& top = *levels_.back();
  // What EvaluateActivated does for the filter already active and alone:
  // the bitmap's size, the filter's build, its undo on a failure.
  UpdateBitmapSize();
  // The undo as a handler, not a guard: a guard asks for the exceptions in
  // flight as it is made, once per outer row of a join.
  Int32 row = -1;
  try {
    row = build(filter, bitmap_.Size());
  } catch (...) {
    pointBuild_ = 0;
    try {
      UndoActivation(top.queryFilters, filter, top.levelIndex);
    } catch (...) {
      // The lookup's failure is the one the caller sees.
    }
    throw;
  }
  if (row >= 0) NotePointBuild(filter, row);
  return row;
}

Int32 TQLXFilterLevels::RepeatPointLookup(bool& restart) {
  // From here on the point build noted is no longer the filter's state:
  // only a build (this one, or the general one that follows) notes one.
  pointBuild_ = 0;
  return BuildPointAgain([&](TQLXQueryFilter& filter, Int32 size) {
    return filter.RepeatPointLookup(size, restart);
  });
}

Int32 TQLXFilterLevels::RepeatIntegerLookup() {
  // The point build noted stays where the short way does not apply.
  const Int32 row = BuildPointAgain([](TQLXQueryFilter& filter, Int32 size) {
    const Int32 found = filter.RepeatIntegerLookup(size);
    return found > 0 ? found : -1;
  });
  return row > 0 ? row : 0;
}

Int32 TQLXFilterLevels::PeekIntegerLookup() {
  // The bitmap's size as the last build left it: nothing has changed the
  // table since (the owner's check), so no row lies past it.
  return static_cast<TQLXQueryFilter&>(*pointFilter_).PeekIntegerLookup(bitmap_.Size());
}

void TQLXFilterLevels::NotePointBuild(TQLXLocalFilter& filter, Int32 row) {
  // What BuildFilterBitmap makes of a sole filter's point lookup on a
  // cursor in row order (the ranges it resets are inactive since the
  // last build, which was one).
  ++builds_;
  pointBuild_ = builds_;
  pointRow_ = row;
  pointWalk_ = filter.PointNavigator();
  pointKeyIsRange_ = false;
  unwrittenPoint_ = row;
  filteredRowCount_ = row > 0 ? 1 : 0;
}

// ----- Ranges of the top level ------------------------------------------------------------

void TQLXFilterLevels::SetRange(const TQLXKeyValues& start, const TQLXKeyValues& end) {
  Level& top = *levels_.back();
  if (top.keyRange == nullptr || top.levelIndex < 0) return;
  top.keyRange->Prepare(top.levelIndex);
  top.keyRange->StartKey().Assign(start);
  top.keyRange->StartKey().SetRowId(0);
  top.keyRange->EndKey().Assign(end);
  top.keyRange->EndKey().SetRowId(0);
  ActivateFilter(top.keyRange->Handle());
}

void TQLXFilterLevels::CancelRange() {
  Level& top = *levels_.back();
  if (top.keyRange == nullptr) return;
  DeactivateFilter(top.keyRange->Handle());
}

void TQLXFilterLevels::SetSequenceRange(Int32 first, Int32 last) {
  Level& top = *levels_.back();
  top.sequenceRange.SetSpan(first, last);
  top.sequenceRangeActive = true;
  filtered_ = true;
  UpdateBitmapSize();
  BuildFilterBitmap();
}

bool TQLXFilterLevels::CancelSequenceRange() {
  Level& top = *levels_.back();
  if (!top.sequenceRangeActive) return false;
  top.sequenceRangeActive = false;
  top.sequenceRange.SetActive(false);
  UpdateFilteredFlag();
  BuildFilterBitmap();
  return true;
}

TQLXRangeFilter& TQLXFilterLevels::CombinedRange() { return levels_.back()->combinedRange; }

void TQLXFilterLevels::ChangeIndex(Int32 index) {
  Level& top = *levels_.back();
  top.levelIndex = index;
  if (top.keyRange != nullptr) {
    top.keyRange->Unprepare();
    if (top.keyRange->Active()) {
      top.keyRange->SetActive(false);
      UpdateFilteredFlag();
    }
  }
  top.expressionRange.Unprepare();
  top.combinedRange.Unprepare();
  BuildFilterBitmap();
}

bool TQLXFilterLevels::RowInRange(TQLXRangeFilter& range, TQLXRowValues& values, Int32 /*index*/) {
  return !range.Active() || range.RowPasses(values);
}

// ----- Combination and maintenance ------------------------------------------------------

void TQLXFilterLevels::ResetRangeFilters() {
  for (const auto& level : levels_) {
    level->expressionRange.SetActive(false);
    level->sequenceRange.SetActive(false);
    level->combinedRange.SetActive(false);
  }
}

bool TQLXFilterLevels::LevelKeySpan(Level& level) {
  bool found = false;
  TQLXExprRangeFilter& range = level.expressionRange;
  // Under a sequence range the client filters come in after it.
  for (TQLXLocalFilters* list : {&level.queryFilters, &level.clientFilters}) {
    if (list == &level.clientFilters && level.sequenceRangeActive) break;
    for (Int32 i = 0; i < list->Count(); ++i) {
      TQLXLocalFilter& filter = list->Item(i);
      Int32 index = -1;
      const TQLXKeyValues* start = nullptr;
      const TQLXKeyValues* end = nullptr;
      if (!filter.Active() || !filter.KeySpan(index, start, end) || index != level.levelIndex)
        continue;
      // Every filter's rows lie in its span: the level's, in all of them.
      if (!found) {
        range.Prepare(level.levelIndex);
        range.StartKey().Assign(*start);
        range.EndKey().Assign(*end);
        found = true;
        continue;
      }
      if (start->Compare(range.StartKey()) > 0) range.StartKey().Assign(*start);
      if (end->Compare(range.EndKey()) < 0) range.EndKey().Assign(*end);
    }
  }
  return found;
}

TQLXLocalFilter* TQLXFilterLevels::SoleFilter() {
  if (levels_.size() != 1 || changeChecksSuppressed_) return nullptr;
  Level& level = *levels_.front();
  if (level.sequenceRangeActive) return nullptr;
  TQLXLocalFilter* sole = nullptr;
  for (TQLXLocalFilters* list : {&level.queryFilters, &level.clientFilters}) {
    for (Int32 i = 0; i < list->Count(); ++i) {
      if (!list->Item(i).Active()) continue;
      if (sole != nullptr) return nullptr;
      sole = &list->Item(i);
    }
  }
  if (sole == nullptr || sole->Kind() == FILTER_KIND_KEY_RANGE) return nullptr;
  return sole;
}

TQLXLocalFilter* TQLXFilterLevels::SolePointLookup(TQLXLocalFilter* sole, Int32& row,
                                                  TQLXFilterIndexNavigator*& walk) {
  if (sole == nullptr) return nullptr;
  walk = sole->PointLookup(row);
  return walk != nullptr ? sole : nullptr;
}

bool TQLXFilterLevels::BuildFromSoleSpan(TQLXLocalFilter* sole) {
  const Int32 size = bitmap_.Size();
  if (sole == nullptr || size <= 0) return false;
  // The general combination takes the filter's rows as the cursor bitmap;
  // on an indexed cursor the run of keys they lie in becomes the expression
  // range, whose copy of those rows the combined range copies again and the
  // cursor bitmap is and-ed with: the same rows. Only the keys bound the
  // index walk (no one reads the ranges' bitmaps), so they alone are set,
  // straight into the combined range, as after a point lookup. A filter
  // that knows no span on the level's index takes the general way.
  if (owner_.FilterActiveIndex() >= 0) {
    Level& level = *levels_.front();
    Int32 index = -1;
    const TQLXKeyValues* start = nullptr;
    const TQLXKeyValues* end = nullptr;
    if (!sole->KeySpan(index, start, end) || index != level.levelIndex) return false;
    level.combinedRange.SetKeysOnly(index, *start, *end);
  }
  // A filter that left its few rows unwritten (a join hash's, once per
  // outer row) hands them over as they are: no bitmap of its is filled,
  // copied and counted for them.
  // The bitmap is written whole below: a point row left unwritten by the
  // build before is dropped, not written.
  unwrittenPoint_ = -1;
  if (std::span<const Int32> rows; sole->UnwrittenRows(rows)) {
    bitmap_.ClearKeepingNodes();
    for (const Int32 row : rows) bitmap_.SetBit(row);
    bitmap_.SetSize(size);
    filteredRowCount_ = static_cast<Int32>(rows.size());
    return true;
  }
  bitmap_.Assign(sole->Bitmap());
  bitmap_.SetSize(size);
  filteredRowCount_ = bitmap_.Count();
  return true;
}

bool TQLXFilterLevels::BuildFromFewRows(TQLXLocalFilter* sole) {
  const Int32 size = bitmap_.Size();
  std::span<const Int32> rows;
  if (sole == nullptr || size <= 0 || owner_.FilterActiveIndex() < 0 ||
      !sole->UnwrittenRows(rows) || rows.empty() ||
      !IsVerySelective(static_cast<Int64>(rows.size()), size))
    return false;
  // The general combination copies the filter's rows into the cursor
  // bitmap, copies them again into the expression range, reads their keys
  // on the level's index from there and copies range and rows once more
  // into the combined range, counting the bitmap twice on the way. The rows
  // are a handful: they are set once into each bitmap that needs them, and
  // only the keys they span bound the index walk (no one reads the combined
  // range's rows), as after a point lookup.
  Level& level = *levels_.front();
  // One row is left unwritten, as a point lookup's is: the walks that ask
  // first spare the bitmap's clearing and setting; Bitmap() writes it for
  // the others. The bitmap's old rows are dropped either way.
  if (rows.size() == 1 && rows.front() > 0 && rows.front() <= size) {
    unwrittenPoint_ = rows.front();
  } else {
    unwrittenPoint_ = -1;
    bitmap_.ClearKeepingNodes();
    for (const Int32 row : rows) bitmap_.SetBit(row);
    bitmap_.SetSize(size);
  }
  // The entries that found the rows name their row ids: on the row-id order
  // the keys come from those, and no row is read nor any bitmap of the
  // range's filled. Otherwise the keys are read from the rows, which the
  // read may drop where it finds them gone from the range's bitmap; the
  // cursor bitmap keeps what the filter found, as the general way does.
  TQLXExprRangeFilter& range = level.expressionRange;
  if (!range.EvaluateRowIds(level.levelIndex, sole->UnwrittenRowIds())) {
    TQLXSparseBitmap& keyed = range.Bitmap();
    keyed.ClearKeepingNodes();
    for (const Int32 row : rows) keyed.SetBit(row);
    keyed.SetSize(size);
    range.Evaluate(FILTER_MODE_BUILD, level.levelIndex);
  }
  range.SetActive(true);
  // One row's key is both ends, held once.
  const TQLXKeyValues& start = range.StartBound();
  level.combinedRange.SetKeysOnly(level.levelIndex, start,
                                  rows.size() == 1 ? start : range.EndBound());
  filteredRowCount_ = static_cast<Int32>(rows.size());
  return true;
}

bool TQLXFilterLevels::BuildFromPointLookup(TQLXLocalFilter& filter, Int32 row) {
  Level& level = *levels_.front();
  Int32 index = -1;
  const TQLXKeyValues* start = nullptr;
  const TQLXKeyValues* end = nullptr;
  if (row < 0 || row > bitmap_.Size()) return false;
  // The general combination takes the filter's row (or none) as the cursor
  // bitmap; on an indexed cursor also the run of keys it lies in (its one
  // key) as the combined range, by way of the level's expression range. The
  // same here, without copying and and-ing bitmaps, and straight into the
  // combined range: nothing reads the expression range between builds, and
  // the next build starts it anew. (Where it found no row on an indexed
  // cursor, the general combination sets ranges of its own.)
  if (owner_.FilterActiveIndex() >= 0) {
    if (row == 0 || !filter.KeySpan(index, start, end) || index != level.levelIndex)
      return false;
    level.combinedRange.SetKeysOnly(index, *start, *end);
    pointKeyIsRange_ = true;
  }
  // Written when a walk or a test asks the bitmap itself.
  unwrittenPoint_ = row;
  filteredRowCount_ = row > 0 ? 1 : 0;
  return true;
}

bool TQLXFilterLevels::PointResult(Int32 index, Int32& row,
                                   TQLXIndexNavigator*& entry) const {
  if (pointBuild_ == 0 || pointBuild_ != builds_ || changeChecksSuppressed_) return false;
  row = pointRow_;
  entry = nullptr;
  if (row == 0) return filteredRowCount_ == 0;
  const bool shown = unwrittenPoint_ >= 0 ? unwrittenPoint_ == row : bitmap_.GetBit(row);
  if (filteredRowCount_ != 1 || !shown) return false;
  if (pointWalk_ != nullptr && pointWalk_->IndexNumber() == index &&
      pointWalk_->GetCurrentRow() == row)
    entry = pointWalk_;
  return true;
}

Int32 TQLXFilterLevels::BuildFilterBitmap() {
  ++builds_;
  building_ = true;
  struct TBuilt {
    bool& flag;
    ~TBuilt() { flag = false; }
  } built{building_};
  pointBuild_ = 0;
  pointKeyIsRange_ = false;
  ResetRangeFilters();
  if (!IsFiltered()) {
    WritePoint();
    return filteredRowCount_;
  }
  Int32 pointRow = 0;
  TQLXFilterIndexNavigator* pointWalk = nullptr;
  // Asked once: no build below changes which filters are active.
  TQLXLocalFilter* const sole = SoleFilter();
  if (TQLXLocalFilter* point = SolePointLookup(sole, pointRow, pointWalk)) {
    pointBuild_ = builds_;
    pointFilter_ = point;
    pointJudged_ = false;
    pointRow_ = pointRow;
    pointWalk_ = pointWalk;
    if (BuildFromPointLookup(*point, pointRow)) return filteredRowCount_;
  }
  // The sole filter's builds write the bitmap whole (or leave its one row
  // unwritten); the general combination combines into it as it stands.
  if (BuildFromSoleSpan(sole) || BuildFromFewRows(sole)) return filteredRowCount_;
  WritePoint();
  const Int32 size = bitmap_.Size();
  filteredRowCount_ = size;
  bool combined = false;
  const bool indexed = owner_.FilterActiveIndex() >= 0;
  for (std::size_t i = 0; i < levels_.size(); ++i) {
    Level& level = *levels_[i];
    bool rangesUsed = false;
    bool expressionsUsed = false;
    level.queryFilters.CombineInto(bitmap_, level.combinedRange, combined, rangesUsed,
                                   expressionsUsed);
    if (!level.sequenceRangeActive)
      level.clientFilters.CombineInto(bitmap_, level.combinedRange, combined, rangesUsed,
                                      expressionsUsed);
    const auto buildSequenceRange = [&] {
      if (!level.sequenceRangeActive) return;
      level.sequenceRange.Bitmap().SetSize(size);
      level.sequenceRange.Evaluate(FILTER_MODE_BUILD, level.levelIndex);
      level.sequenceRange.SetActive(true);
      level.combinedRange.Merge(level.sequenceRange);
    };
    if (combined) {
      // A result on an indexed cursor that a filter found as one run of the
      // index's keys, or a very selective one, becomes a key range, so that
      // index navigation walks only the keys of its rows.
      if (expressionsUsed && indexed && size > 0 && LevelKeySpan(level)) {
        TQLXExprRangeFilter& range = level.expressionRange;
        range.Bitmap().Assign(bitmap_);
        range.SetActive(true);
        level.combinedRange.Merge(range);
      } else if (expressionsUsed && indexed && size > 0 &&
                 IsVerySelective(bitmap_.Count(), size)) {
        level.expressionRange.Bitmap().Assign(bitmap_);
        level.expressionRange.Evaluate(FILTER_MODE_BUILD, level.levelIndex);
        level.expressionRange.SetActive(true);
        level.combinedRange.Merge(level.expressionRange);
      }
      buildSequenceRange();
    } else {
      combined = true;
      if (i == 0) {
        bitmap_.SetSize(size);
        bitmap_.SetAll();
      }
      buildSequenceRange();
    }
    if (rangesUsed || level.expressionRange.Active() || level.sequenceRange.Active()) {
      level.combinedRange.SetActive(true);
      if (i == 0 && !expressionsUsed) {
        bitmap_.Assign(level.combinedRange.Bitmap());
        bitmap_.SetSize(size);
      } else if (rangesUsed || level.sequenceRange.Active()) {
        bitmap_.AndBitmap(level.combinedRange.Bitmap());
      }
      // Else the expression range alone made the combined range, its rows a
      // copy of the bitmap's: and-ing them would keep every row, yet visit
      // every part of a table-sized bitmap to learn it.
      if (level.sequenceRangeActive)
        level.clientFilters.CombineInto(bitmap_, level.combinedRange, combined, rangesUsed,
                                        expressionsUsed);
    }
  }
  filteredRowCount_ = bitmap_.Count();
  return filteredRowCount_;
}

bool TQLXFilterLevels::ApplyFilters() {
  if (!IsFiltered()) return false;
  ReevaluateFilters();
  BuildFilterBitmap();
  return true;
}

void TQLXFilterLevels::ReevaluateFilters() {
  UpdateBitmapSize();
  const Int32 size = bitmap_.Size();
  for (const auto& level : levels_) {
    level->queryFilters.EvaluateFrom(0, size, level->levelIndex);
    level->clientFilters.EvaluateFrom(0, size, level->levelIndex);
  }
}

void TQLXFilterLevels::UpdateFilteredFlag() {
  filtered_ = false;
  for (auto level = levels_.rbegin(); level != levels_.rend() && !filtered_; ++level) {
    filtered_ = (*level)->queryFilters.HasActiveFilter() ||
                (*level)->clientFilters.HasActiveFilter() || (*level)->sequenceRangeActive;
  }
}

void TQLXFilterLevels::UpdateBitmapSize() {
  const Int32 size = owner_.FilterManager().GetLastRowNumber();
  // An unwritten point row stays so while the bitmap still reaches it.
  if (unwrittenPoint_ > size) WritePoint();
  bitmap_.SetSize(size);
}

void TQLXFilterLevels::UpdateFiltersForRow(Int32 rowNumber, Int32 status,
                                           TQLXRowValues& values) {
  if (changeChecksSuppressed_) return;
  UpdateBitmapSize();
  if (!filtered_) return;
  for (const auto& level : levels_) {
    for (TQLXLocalFilters* list : {&level->queryFilters, &level->clientFilters}) {
      if (status == 1) {
        list->RemoveRow(rowNumber);
      } else {
        list->UpdateRow(rowNumber, values);
      }
    }
  }
  BuildFilterBitmap();
}

void TQLXFilterLevels::SetBulkMode(bool flag) {
  const bool wasFiltered = IsFiltered();
  ++builds_;
  changeChecksSuppressed_ = flag;
  if (!flag || wasFiltered) return;
  UpdateBitmapSize();
  filteredRowCount_ = bitmap_.Size();
  unwrittenPoint_ = -1;
  bitmap_.SetAll();
}

bool TQLXFilterLevels::RowPassesFilters(TQLXRowValues& values) {
  if (!filtered_) return true;
  for (const auto& level : levels_)
    if (!level->queryFilters.RowPasses(values)) return false;
  for (const auto& level : levels_)
    if (!level->clientFilters.RowPasses(values)) return false;
  return true;
}

bool TQLXFilterLevels::RowInCursorBitmap(Int32 rowNumber) {
  if (!IsFiltered()) return true;
  if (rowNumber > bitmap_.Size()) return false;
  if (unwrittenPoint_ >= 0) return rowNumber > 0 && rowNumber == unwrittenPoint_;
  return bitmap_.GetBit(rowNumber);
}

}  // namespace qlx
