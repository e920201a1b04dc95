// The filter levels of a local cursor.
#include "qlxfilterlevels.h"

#include "qlxerror.h"
#include "qlxlocalfilter.h"

namespace qlx {

// One level of filtering: two filter lists, the ranges and the index they belong to. All its
// filters are built with the same owner.
struct TQLXFilterLevels::Level {
  explicit Level(TQLXFilterOwner& owner)
      : queryFilters(owner),
        clientFilters(owner),
        combinedRange(owner),
        expressionRange(owner),
        sequenceRange(owner) {}
  TQLXLocalFilters queryFilters;
  TQLXLocalFilters clientFilters;
  // Stays -1 until PushFilterLevel stores the owner's active index.
  Int32 levelIndex = -1;
  // Points at a filter that clientFilters owns. Clearing that list would leave this pointer
  // dangling, so the two must change together.
  TQLXRangeFilter* keyRange = nullptr;
  TQLXRangeFilter combinedRange;
  TQLXExprRangeFilter expressionRange;
  bool sequenceRangeActive = false;
  TQLXSeqRangeFilter sequenceRange;
};

// Pushes the first level at once, because the accessors of the top level call levels_.back(),
// which is undefined on an empty vector.
TQLXFilterLevels::TQLXFilterLevels(TQLXFilterOwner& owner)
    : owner_(owner), bitmap_(true, false) {
  PushFilterLevel();
}

// Defined here because Level is complete only in this source file, and destroying the owned levels
// needs the complete type.
TQLXFilterLevels::~TQLXFilterLevels() = default;

// Builds the new level completely before adding it, so a failure on the way leaves levels_
// unchanged. Each level sits on the heap behind a unique_ptr: when levels_ grows only the pointers
// move, and references to a level's filters stay good.
void TQLXFilterLevels::PushFilterLevel() {
  auto level = std::make_unique<Level>(owner_);
  level->levelIndex = owner_.FilterActiveIndex();
  // AddFilter answers the base type. The downcast is valid because the object handed over in this
  // very statement is a TQLXRangeFilter.
  level->keyRange = static_cast<TQLXRangeFilter*>(
      &level->clientFilters.AddFilter(std::make_unique<TQLXRangeFilter>(owner_), true));
  levels_.push_back(std::move(level));
}

Int32 TQLXFilterLevels::LevelCount() const { return static_cast<Int32>(levels_.size()); }
Int32 TQLXFilterLevels::TopLevelIndex() const { return levels_.back()->levelIndex; }
void TQLXFilterLevels::SetTopLevelIndex(Int32 index) { levels_.back()->levelIndex = index; }
// Differs from Filtered in bulk mode: with filtered_ false and checks suppressed this answers true
// while Filtered still answers false.
bool TQLXFilterLevels::IsFiltered() const { return changeChecksSuppressed_ || filtered_; }
bool TQLXFilterLevels::Filtered() const { return filtered_; }
bool TQLXFilterLevels::ChangeChecksSuppressed() const { return changeChecksSuppressed_; }
TQLXSparseBitmap& TQLXFilterLevels::Bitmap() { return bitmap_; }
Int32 TQLXFilterLevels::FilteredRowCount() const { return filteredRowCount_; }
double TQLXFilterLevels::FilterTime() const { return filterTime_; }

Int32 TQLXFilterLevels::CreateFilter(const std::string&, bool, bool, bool) { return 0; }
void TQLXFilterLevels::DropFilter(Int32) {}
void TQLXFilterLevels::ActivateFilter(Int32) {}
void TQLXFilterLevels::DeactivateFilter(Int32) {}
TQLXQueryFilter* TQLXFilterLevels::CreateQueryFilter(const TQLXLocalEvaluatorContext&,
                                                     TQLXExprToken&, bool, const TQLXExprToken*,
                                                     bool, bool, bool) {
  return nullptr;
}
void TQLXFilterLevels::DropQueryFilter(Int32) {}
void TQLXFilterLevels::ActivateQueryFilter(Int32) {}
void TQLXFilterLevels::SetRange(const TQLXKeyValues&, const TQLXKeyValues&) {}
void TQLXFilterLevels::CancelRange() {}
void TQLXFilterLevels::SetSequenceRange(Int32, Int32) {}
bool TQLXFilterLevels::CancelSequenceRange() { return false; }
// The reference belongs to the level that is on top now. After another PushFilterLevel the same
// call answers a different range, so fetch it again rather than keep it.
TQLXRangeFilter& TQLXFilterLevels::CombinedRange() { return levels_.back()->combinedRange; }
// Changes the index of the top level only; the levels below keep the one they were pushed with.
void TQLXFilterLevels::ChangeIndex(Int32 index) { SetTopLevelIndex(index); }
bool TQLXFilterLevels::RowInRange(TQLXRangeFilter&, TQLXRowValues&, Int32) { return true; }
Int32 TQLXFilterLevels::BuildFilterBitmap() { return 0; }
bool TQLXFilterLevels::ApplyFilters() { return false; }
void TQLXFilterLevels::ReevaluateFilters() {}
void TQLXFilterLevels::ResetRangeFilters() {}
void TQLXFilterLevels::UpdateFilteredFlag() {}
void TQLXFilterLevels::UpdateBitmapSize() {}
void TQLXFilterLevels::UpdateFiltersForRow(Int32, Int32, TQLXRowValues&) {}
// Leaves filtered_ alone, so when bulk mode ends IsFiltered falls back to the value that filtered_
// holds.
void TQLXFilterLevels::SetBulkMode(bool flag) { changeChecksSuppressed_ = flag; }
bool TQLXFilterLevels::RowPassesFilters(TQLXRowValues&) { return true; }
bool TQLXFilterLevels::RowInCursorBitmap(Int32) { return true; }

}  // namespace qlx
