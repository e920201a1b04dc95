// TQLXDataSet's filters and find operations: the engine compiles, switches
// and applies the filter and calls the row event; the dataset only asks.
#include "qlxcompbase.h"
#include "qlxcursor.h"
#include "qlxcursorrow.h"
#include "qlxerror.h"

namespace quillbase {

namespace {

// Recognises the engine's own abort exception, which the callers here treat as a quiet end and not
// as an error to report.
bool IsAbortFailure(const std::exception& failure) {
  return dynamic_cast<const qlx::EQLXAbortException*>(&failure) != nullptr;
}

}  // namespace

// Returns the handle of the compiled filter, not yet active. An abort gives 0, which the rest of
// this code takes as "no filter"; database errors pass unchanged and others are converted.
std::int32_t TQLXDataSet::CompileFilter(const std::string& text, const TQLXFilterOptions& options) {
  try {
    return cursor_->CreateFilter(text, options.CaseInsensitive, options.NoPartialCompare, true);
  } catch (const EQLXDatabaseError&) {
    throw;
  } catch (const std::exception& failure) {
    if (IsAbortFailure(failure)) return 0;
    throw MakeError(failure);
  }
}

// Swaps the compiled filter the cursor holds. The old handle is dropped, and the new one is
// activated only if filtering or find mode is on, so callers set those flags first. It needs an
// open cursor.
void TQLXDataSet::SetEngineFilter(std::int32_t handle) {
  const auto change = [&] {
    const std::int32_t previous = filterHandle_;
    if (filtered_ || findMode_) CursorPosChanged();
    // Cleared before the drop, so if DropFilter throws the dataset does not go on holding a handle
    // that may be gone.
    filterHandle_ = 0;
    if (previous != 0) cursor_->DropFilter(previous);
    filterHandle_ = handle;
    if (handle != 0 && (filtered_ || findMode_)) cursor_->ActivateFilter(handle);
  };
  // Installing a filter lets errors out to the caller. Removing one, with handle 0, swallows them
  // and merely makes sure that no handle is remembered.
  if (handle != 0) {
    SilentAbortPolicy(change);
    return;
  }
  try {
    change();
  } catch (...) {
    filterHandle_ = 0;
  }
}

void TQLXDataSet::InstallRowFilter() {
  if (cursor_ == nullptr) return;
  // The row event needs both a handler and a buffer row to evaluate. The row is set before the
  // event and removed after it, so the event is never installed without a row.
  if (onFilterRecord_ && FilterBufferRow() != nullptr) {
    cursor_->SetFilterRow(FilterBufferRow());
    cursor_->SetOnRowFilter([this](bool& accept) { FilterRecordCallback(accept); });
  } else {
    cursor_->SetOnRowFilter(nullptr);
    cursor_->SetFilterRow(nullptr);
  }
}

// Recompiles from the stored text each time; SetEngineFilter then drops whatever handle an earlier
// activation left. Empty text gives handle 0, and the row event alone can still filter.
void TQLXDataSet::ActivateFilters() {
  filterTime_ = 0;
  SetEngineFilter(filterText_.empty() ? 0 : CompileFilter(filterText_, filterOptions_));
  filterTime_ = cursor_->GetLastFilterTime();
  InstallRowFilter();
}

// Switches filtering off but keeps the compiled handle in filterHandle_. The row event is removed
// first, so it is gone even when DeactivateFilter fails. While closing, such a failure is ignored.
void TQLXDataSet::DeactivateFilters(bool closing) {
  if (cursor_ == nullptr) return;
  cursor_->SetOnRowFilter(nullptr);
  cursor_->SetFilterRow(nullptr);
  if (filterHandle_ == 0) return;
  try {
    cursor_->DeactivateFilter(filterHandle_);
  } catch (const std::exception& failure) {
    if (closing || IsAbortFailure(failure)) return;
    throw MakeError(failure);
  }
}

void TQLXDataSet::SetFilterTextAndOptions(const std::string& text,
                                          const TQLXFilterOptions& options) {
  // When the dataset is closed or not filtered, text and options are just stored and get compiled
  // later by ActivateFilters, which is also when a faulty text shows.
  const bool live = Active() && filtered_;
  if (live) {
    CheckBrowseMode();
    if (text != filterText_ || !(options == filterOptions_)) {
      // Compiled before anything changes: a text that fails leaves the
      // previous filter in place.
      const std::int32_t handle = text.empty() ? 0 : CompileFilter(text, options);
      filterTime_ = 0;
      SetEngineFilter(handle);
      filterTime_ = cursor_->GetLastFilterTime();
    }
  }
  filterText_ = text;
  filterOptions_ = options;
  if (live) First();
}

void TQLXDataSet::SetFilter(const std::string& value) { SetFilterTextAndOptions(value, filterOptions_); }

void TQLXDataSet::SetFilterOptions(const TQLXFilterOptions& value) {
  SetFilterTextAndOptions(filterText_, value);
}

void TQLXDataSet::SetFiltered(bool value) {
  if (!Active()) {
    filtered_ = value;
    return;
  }
  CheckBrowseMode();
  if (value != filtered_) {
    // Set before activating because SetEngineFilter looks at it to decide whether to activate the
    // handle. If the switch fails the old value comes back, so the flag matches what the caller
    // had.
    filtered_ = value;
    try {
      if (value) ActivateFilters();
      else DeactivateFilters(false);
    } catch (...) {
      filtered_ = !value;
      throw;
    }
  }
  First();
}

void TQLXDataSet::SetOnFilterRecord(TQLXFilterRecordEvent handler) {
  if (!Active() || !filtered_) {
    onFilterRecord_ = std::move(handler);
    return;
  }
  CheckBrowseMode();
  onFilterRecord_ = std::move(handler);
  InstallRowFilter();
  First();
}

// Called by the engine for each row under test. The dataset is in dsFilter state while the handler
// runs, and a handler that leaves accept alone keeps the row.
void TQLXDataSet::FilterRecordCallback(bool& accept) {
  StateScope scope(*this, TQLXDataSetState::dsFilter, nullptr);
  accept = true;
  try {
    if (onFilterRecord_) onFilterRecord_(*this, accept);
  } catch (const std::exception& failure) {
    // A row the handler could not judge is not shown.
    accept = false;
    HandleException(failure);
  }
}

// Activates the filter without setting filtered_, which is how FindRecord searches an unfiltered
// dataset. Leaving find mode deactivates the filter whatever filtered_ says.
void TQLXDataSet::SetFindMode(bool value) {
  if (!Active()) return;
  CheckBrowseMode();
  if (value == findMode_) return;
  findMode_ = value;
  if (value) ActivateFilters();
  else DeactivateFilters(false);
}

void TQLXDataSet::SaveFilters() {
  // The values cleared below would no longer tell that the cursor filters:
  // its filter and row event are switched off here, the filter kept aside.
  if (cursor_ != nullptr && (filtered_ || findMode_)) {
    DeactivateFilters(false);
    CursorPosChanged();
  }
  savedFilters_ = {true,           filtered_,       findMode_, filterText_, filterOptions_,
                   filterHandle_,  onFilterRecord_, filterTime_};
  filtered_ = false;
  findMode_ = false;
  filterText_.clear();
  filterOptions_ = {};
  // The handle now belongs to savedFilters_. Zeroing it here keeps a filter set in the meantime
  // from dropping the saved one.
  filterHandle_ = 0;
  onFilterRecord_ = nullptr;
  filterTime_ = 0;
}

void TQLXDataSet::ClearFilters() {
  // Goes first, so that the setters after it merely store their values and do not recompile or
  // refilter at each step.
  SetFiltered(false);
  SetFindMode(false);
  SetOnFilterRecord(nullptr);
  SetFilter("");
  SetFilterOptions({});
}

void TQLXDataSet::RestoreFilters() {
  if (!savedFilters_.saved) return;
  // Moved out and reset at once, so a second restore without a new save does nothing.
  SavedFilters saved = std::move(savedFilters_);
  savedFilters_ = {};
  // A filter set since the save goes, in the engine too.
  if (cursor_ != nullptr) {
    if (filtered_ || findMode_) DeactivateFilters(false);
    filtered_ = false;
    findMode_ = false;
    // With both flags off this only drops the handle. The saved handle is spared, since it is put
    // back just below.
    if (filterHandle_ != 0 && filterHandle_ != saved.handle) SetEngineFilter(0);
  }
  filtered_ = false;
  // Put back before SetFiltered: activation compiles the text anew and drops this handle as the
  // previous one, so it does not leak.
  filterHandle_ = saved.handle;
  SetOnFilterRecord(std::move(saved.onFilterRecord));
  findMode_ = saved.findMode;
  filterTime_ = saved.filterTime;
  SetFilter(saved.text);
  SetFilterOptions(saved.options);
  // Comes last: filtered_ is false until here, so the calls above only store, and the whole filter
  // takes effect in one step.
  SetFiltered(saved.filtered);
}

// Moves to the first, last, next or previous row the filter accepts, and returns whether there was
// one. found_ stays false on a miss or an error, and AfterScroll fires only after a hit.
bool TQLXDataSet::FindRecord(bool restart, bool forward) {
  CheckBrowseMode();
  Fire(TQLXDataSetEvent::BeforeScroll);
  found_ = false;
  // Find mode is borrowed only for an unfiltered dataset; with filtering already on, leaving find
  // mode afterwards would switch that filter off.
  const bool switchFind = !filtered_;
  if (switchFind) SetFindMode(true);
  bool found = false;
  std::unique_ptr<EQLXError> failure;
  try {
    const TQLXRecordBuffer* active = BrowseBuffer();
    const TQLXBookmark from = active != nullptr ? active->Bookmark : TQLXBookmark();
    CursorPosChanged();
    UpdateCursorPos();
    // Positioning on a record the filter rejects leaves the cursor on the
    // next row it accepts, which is then already the one sought.
    bool moved = false;
    if (!restart && !from.empty() && !cursor_->IsEOF() && !cursor_->IsBOF()) {
      FetchCurrentRow(TempBuffer());
      const std::int32_t order = CompareBookmarks(TempBuffer().Bookmark, from);
      // Say the search runs forward from row 5. If the filter rejects 5, the cursor lands on 8,
      // which compares greater, and a further Next would skip it. If 5 is accepted the comparison
      // gives 0 and Next is needed.
      moved = forward ? order > 0 : order < 0;
    }
    if (forward) {
      if (restart) cursor_->FirstRow();
      else if (!moved) cursor_->Next();
      found = !cursor_->IsEOF();
    } else {
      if (restart) cursor_->LastRow();
      else if (!moved) cursor_->Prior();
      found = !cursor_->IsBOF();
    }
  } catch (const std::exception& error) {
    // The error is held back so that find mode can be ended first. An abort is not kept at all and
    // simply counts as nothing found.
    if (!IsAbortFailure(error)) failure = std::make_unique<EQLXError>(MakeError(error));
  }
  if (switchFind) SetFindMode(false);
  if (failure) throw *failure;
  if (found) {
    Resync(true);
    found_ = true;
    Fire(TQLXDataSetEvent::AfterScroll);
  }
  return found;
}

}  // namespace quillbase
