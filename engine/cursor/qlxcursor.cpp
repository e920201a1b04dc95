/*
 * Implements what cursors share above the navigation that each implementation supplies. A
 * positioning operation moves with the unfiltered steps and ends in SkipRejectedRows, which
 * refreshes the cached edge flags and walks past rows the client's row filter rejects. Choosing an
 * active index reshapes the bookmark columns, and key building, key matching and column lists then
 * take their columns from that index or from the cursor-column list. The column and index lists
 * must be filled before BuildCursorColumns and the index methods have anything to work on. Rows
 * come from NewRow, which reuses one kept spare row when its shape still fits.
 */
#include "qlxcursor.h"

#include <algorithm>
#include <utility>

#include "qlxcursorrow.h"
#include "qlxenv.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxrow.h"
#include "qlxstring.h"
#include "qlxtype.h"

namespace qlx {

TQLXCursor::TQLXCursor(const std::string& name, Int32 characterSet, bool readOnly, bool exclusive)
    : name_(name), characterSet_(characterSet), readOnly_(readOnly), exclusive_(exclusive) {
  // Made first because the bookmark columns below are handed this list's pointer.
  columns_ = std::make_unique<TQLXColumns>(nullptr, nullptr);
  columns_->SetOwnCharacterSet(characterSet);
  cursorColumns_ = std::make_unique<TQLXCursorColumns>(this);
  bookmarkColumns_ = std::make_unique<TQLXBookmarkColumns>(columns_.get());
  indexes_ = std::make_unique<TQLXCursorIndexes>(this);
  indexes_->SetOwnCharacterSet(characterSet);
  rowLocks_ = std::make_unique<TQLXRowLocks>();
}

// The kept row goes here, in the body, while the column lists are still alive; members are
// destroyed only after the body ends.
TQLXCursor::~TQLXCursor() { ReleaseSpareRow(); }

// ---------------------------------------------------------------------------
// Errors and flags

void TQLXCursor::RaiseReadOnlyError() {
  throw EQLXException(ecCursor,
                      FormatText("An error occurred with the cursor %s (%s)",
                                 {name_, "An attempt was made to update a read-only cursor"}));
}

void TQLXCursor::RaiseFilterError(const std::string& message) {
  throw EQLXException(ecFilter, FormatText("A filter error occurred (%s)", {message}));
}

void TQLXCursor::CheckWritable() {
  if (readOnly_) RaiseReadOnlyError();
}

bool TQLXCursor::ImportTable(TQLXStream& /*file*/, const std::string& /*fileName*/,
                             const TQLXTransferOptions& /*options*/) {
  throw EQLXException(ecCursor, FormatText("An error occurred with the cursor %s (%s)",
                                           {name_, "This cursor cannot import text files"}));
}

bool TQLXCursor::ExportTable(TQLXStream& /*file*/, const std::string& /*fileName*/,
                             const TQLXTransferOptions& /*options*/) {
  throw EQLXException(ecCursor, FormatText("An error occurred with the cursor %s (%s)",
                                           {name_, "This cursor cannot export text files"}));
}

bool TQLXCursor::ApplyCachedUpdatesFromStream(TQLXStream& /*stream*/, Int32 /*count*/,
                                              Int32 /*flag*/) {
  throw EQLXException(ecCachedUpdates,
                      FormatText("Error caching updates for the cursor %s (%s)",
                                 {name_, "This cursor cannot apply cached updates"}));
}

// Asks the virtual edge tests. An implementation that keeps the base IsBOF and IsEOF gets its own
// cached flags back, so nothing changes for it.
void TQLXCursor::UpdateBOFEOF() {
  cachedBOF_ = IsBOF();
  cachedEOF_ = IsEOF();
}

// ---------------------------------------------------------------------------
// Rows and row locks

bool TQLXCursor::VisitRows(TQLXCursorRow& row, const std::function<bool(TQLXCursorRow&)>& visit) {
  // The cached flag: a row filter with no row left after the end walks back
  // onto the last row it accepts, where the cursor's own end test is false.
  while (!CachedEOF()) {
    ReadCurrentRow(row);
    // Stopping returns before Next, which leaves the cursor on the row that visit refused to go
    // past. Slots without a row number or with a nonzero status are stepped over without a call to
    // visit.
    if (row.RowNumber() > 0 && row.RowStatus() == 0 && !visit(row)) return true;
    Next();
  }
  return false;
}

// Answers from this cursor's own lock record, so a lock recorded only by another cursor does not
// show here.
bool TQLXCursor::IsCurrentRowLocked() {
  return rowLocks_->IsLocked(GetRowNumber());
}

void TQLXCursor::LockRow(TQLXCursorRow& row, Int32 /*a*/, Int32 /*b*/) {
  // A new row (RowNumber 0) records no lock: the set refuses rows below 1.
  rowLocks_->AddLock(this, row.RowNumber(), true);
}

void TQLXCursor::UnlockRow(TQLXCursorRow& row) {
  rowLocks_->RemoveLock(row.RowNumber());
}

void TQLXCursor::UnlockAllRows() {
  rowLocks_->Clear();
}

std::unique_ptr<TQLXCursorRow> TQLXCursor::NewRow(bool computedColumns) {
  TQLXCursorRow* spare = spareRowSlot_ != nullptr ? spareRowSlot_->row : nullptr;
  // A spare of another shape stays in the slot and a fresh row is built instead. For example, a
  // spare made with computed columns does not serve a call that passes false.
  if (spare != nullptr && spare->ComputedColumns() == computedColumns &&
      spare->FitsCursorColumns()) {
    // The slot is emptied before the row is handed on, so that the row has one owner; if Renew
    // throws, the unique_ptr frees it and the slot holds no dangling pointer.
    spareRowSlot_->row = nullptr;
    std::unique_ptr<TQLXCursorRow> row(spare);
    row->Renew();
    return row;
  }
  return std::make_unique<TQLXCursorRow>(*this, computedColumns);
}

const std::shared_ptr<TQLXSpareRowSlot>& TQLXCursor::SpareRowSlot() {
  if (spareRowSlot_ == nullptr) spareRowSlot_ = std::make_shared<TQLXSpareRowSlot>();
  return spareRowSlot_;
}

void TQLXCursor::ReleaseSpareRow() {
  if (spareRowSlot_ == nullptr) return;
  // Turned off before the delete, so the slot is already marked as keeping nothing while the row
  // is being destroyed.
  spareRowSlot_->keeps = false;
  delete std::exchange(spareRowSlot_->row, nullptr);
}

void TQLXCursor::InitializeRow(TQLXCursorRow& row) {
  row.ClearValues();
}

void TQLXCursor::CopyCurrentRowAsNew(TQLXCursorRow& row) {
  // Read without asking for a lock, since the current row is only the source of the copy and is
  // not edited.
  GetCurrentRow(row, false);
  row.SetRowNumber(0);
  row.SetUpdateCount(0);
  TQLXCursorRowValues& values = row.Values();
  // Value 0 belongs to the hidden row-id column, which comes first in Columns; the copy must not
  // carry the id of the row it came from.
  if (values.Count() > 0) values[0].SetAsInteger(0);
  // Must run before the references are cleared, because they tell where the stored BLOB data is.
  values.LoadBlobs();
  // The data now lives in the row's BLOB streams; the new row must store its
  // own copies, never share the current row's stored BLOBs.
  values.ClearBlobReferences();
  values.SetModified(true);
}

// Key values follow the order of the index columns, not that of the row. With a three-column
// index, count 2 gives the first two values, while 5 and -1 both give three. The old key is
// cleared first, so without an active index the key ends up empty.
void TQLXCursor::BuildKeyFromRow(TQLXCursorRow& row, Int32 count) {
  TQLXCursorKeyValues& key = row.Key();
  key.Clear();
  const TQLXIndex* index = ActiveIndexOf(*this);
  if (!index) return;
  const TQLXIndexColumns& columns = index->IndexColumns();
  const Int32 n = count == -1 ? columns.Count() : std::min(count, columns.Count());
  for (Int32 i = 0; i < n; ++i)
    key.Add(row.Values().Value(columns.GetItem(i)->GetColumn()->IndexInOwner()));
}

bool TQLXCursor::CurrentRowMatches(TQLXMappedCursorColumns& columns, TQLXValues& keyValues,
                                   Int32 partialLength, bool ignoreCase) {
  // Only the row number tells: a cursor standing on its only row has reached
  // both edges, so its BOF and EOF flags are those of an empty cursor.
  if (GetRowNumber() <= 0) return false;
  std::unique_ptr<TQLXCursorRow> row = NewRow(true);
  TQLXMappedColumns mapped;
  // Turns the cursor columns into the table columns behind them, in the same order, which is the
  // form CompareColumns takes.
  mapped.Assign(columns);
  ReadCurrentRow(*row);
  return row->Values().CompareColumns(keyValues, partialLength, ignoreCase, mapped) == 0;
}

// Looks at the index column in the same position as the last key value. For the keys "Smith", "Jo"
// on an index whose second column is Char, the answer is 2; if that column is an integer, or the
// index has only one column, it is 0.
Int32 TQLXCursor::LastKeyStringLength(const TQLXValues& keyValues) {
  if (keyValues.Count() == 0) return 0;
  TQLXIndexColumn* indexColumn = ActiveIndexColumn(*this, keyValues.Count() - 1);
  if (!indexColumn || indexColumn->GetColumn()->DataType() != DT_CHAR) return 0;
  return TextLength(keyValues[keyValues.Count() - 1].GetAsString());
}

// ---------------------------------------------------------------------------
// Row filter

bool TQLXCursor::FilterAccepts() {
  // The handler judges the row through FilterRow, so that row must be loaded before the call and
  // must be set whenever a filter is assigned.
  ReadCurrentRow(*filterRow_);
  // A handler that leaves Accept alone accepts the row, as if there were no
  // filter; it must never read an undefined flag.
  bool accept = true;
  onRowFilter_(accept);
  return accept;
}

// Tests the current row before moving, so an accepted row costs no step and leaves result as it
// was. It steps with NextRow rather than Next, because Next ends in SkipRejectedRows and would
// start the walk again from inside itself.
bool TQLXCursor::WalkForward(bool& result) {
  while (!cachedEOF_) {
    if (FilterAccepts()) return true;
    NextRow();
    cachedEOF_ = IsEOF();
    result = false;
  }
  return false;
}

bool TQLXCursor::WalkBackward(bool& result) {
  while (!cachedBOF_) {
    if (FilterAccepts()) return true;
    PriorRow();
    cachedBOF_ = IsBOF();
    result = false;
  }
  return false;
}

bool TQLXCursor::SkipRejectedRows(Int32 direction) {
  // Refreshed before the early return, so clients can read the cached flags after a move even when
  // there is no filter.
  UpdateBOFEOF();
  bool result = true;
  if (!onRowFilter_ || GetRowCount() <= 0) return result;
  // In place and forward both search ahead first and turn back only when the end is reached. If
  // rows 1 to 3 are accepted and 4 and 5 are not, Next from row 3 runs to the end and then walks
  // back to row 3. The cached end flag stays true, since the backward walk updates only the begin
  // flag, and the result is false.
  if (direction < SKIP_BACKWARD) {
    if (!WalkForward(result)) WalkBackward(result);
  } else {
    if (!WalkBackward(result)) WalkForward(result);
  }
  return result;
}

// ---------------------------------------------------------------------------
// Columns and indexes

void TQLXCursor::BuildCursorColumns() {
  for (Int32 i = 0; i < columns_->Count(); ++i) {
    TQLXColumn* column = columns_->GetItem(i);
    // Hidden columns, such as the row id, get no cursor column, so positions in the two lists
    // differ; a cursor column finds its table column by ID instead.
    if (column->Hidden()) continue;
    auto member = std::make_unique<TQLXCursorColumn>();
    member->SetColumn(column);
    member->SetName(column->GetName());
    member->SetDescription(column->Description());
    member->SetReadOnly(column->ReadOnly());
    cursorColumns_->Add(member.get());
    // Released only after Add has returned, so a member that Add fails to take is still freed.
    member.release();
  }
}

void TQLXCursor::SetActiveIndex(Int32 index) {
  if (index == GetActiveIndex() || index < 0 || index >= indexes_->Count()) return;
  TQLXIndex* active = indexes_->GetItem(index);
  bookmarkColumns_->Assign(active->IndexColumns());
  // Any index but the primary key sets this flag, unique or not.
  bookmarkHasRowId_ = active->IndexType() != INDEX_TYPE_PRIMARY_KEY;
  activeIndexName_ = active->GetName();
  // The filter row's bookmark was composed from the previous index's columns, so it is rebuilt
  // once the new ones are in place.
  if (filterRow_) filterRow_->BuildBookmark();
}

void TQLXCursor::SetActiveIndexName(const std::string& name) {
  if (TextEquals(name, activeIndexName_)) return;
  TQLXIndex* index = nullptr;
  if (!name.empty()) {
    index = static_cast<TQLXIndex*>(indexes_->FindByName(name, true));
  } else {
    Int32 position = indexes_->FindIndexOfType(INDEX_TYPE_PRIMARY_KEY);
    if (position < 0) position = indexes_->FindIndexOfType(INDEX_TYPE_INDEX);
    // With neither a primary key nor a plain index, the current choice stays as it is.
    if (position < 0) return;
    index = indexes_->GetItem(position);
  }
  SetActiveIndex(index->IndexInOwner());
}

std::unique_ptr<TQLXMappedCursorColumns> TQLXCursor::ParseColumnList(const std::string& text) {
  auto list = std::make_unique<TQLXMappedCursorColumns>(this);
  std::string rest = text;
  std::string piece;
  while (!rest.empty()) {
    SplitFirst(rest, ";", piece);
    // Leading spaces are dropped from each piece, so "Name; City" looks up "Name" and "City". The
    // list keeps the order of the text.
    list->Add(cursorColumns_->FindByName(TrimLeftChar(piece, ' '), true));
  }
  return list;
}

std::unique_ptr<TQLXMappedCursorColumns> TQLXCursor::GetIndexColumns(Int32 index) {
  auto list = std::make_unique<TQLXMappedCursorColumns>(this);
  if (index == -1) index = GetActiveIndex();
  // Also catches -1 from GetActiveIndex, so a cursor without an active index gives an empty list
  // rather than an error.
  if (index < 0 || index >= indexes_->Count()) return list;
  const TQLXIndexColumns& columns = indexes_->GetItem(index)->IndexColumns();
  for (Int32 i = 0; i < columns.Count(); ++i)
    list->Add(cursorColumns_->FindByName(columns.GetItem(i)->GetColumn()->GetName(), true));
  return list;
}

// The searched columns must be the leading columns of the index, in the same order. An index on A,
// B, C serves a search over A, B but not one over B. Indexes are tried in list order and the first
// fit wins, even if a later one is shorter.
TQLXIndex* TQLXCursor::FindIndexForColumns(const TQLXMappedCursorColumns& columns,
                                           bool caseInsensitive) {
  for (Int32 i = 0; i < indexes_->Count(); ++i) {
    TQLXIndex* index = indexes_->GetItem(i);
    if (index->IndexType() == INDEX_TYPE_TEXT) continue;
    const TQLXIndexColumns& indexColumns = index->IndexColumns();
    if (indexColumns.Count() < columns.Count()) continue;
    bool fits = true;
    for (Int32 k = 0; k < columns.Count() && fits; ++k) {
      TQLXIndexColumn* indexColumn = indexColumns.GetItem(k);
      const TQLXColumn* column = indexColumn->GetColumn();
      // Case matters for Char columns only, and it must match both ways: a case-insensitive index
      // does not serve a case-sensitive search.
      fits = column->ID() == columns.GetItem(k)->GetColumn()->ID() &&
             (column->DataType() != DT_CHAR ||
              CollationHasFlag(indexColumn->Collation(), COLLATION_CI) == caseInsensitive);
    }
    if (fits) return index;
  }
  return nullptr;
}

}  // namespace qlx
