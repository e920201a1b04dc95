// TQLXDataSet: the framework's steps over an engine cursor. Every record
// buffer owns one cursor row of the row pool for the dataset's life, so a
// fetch copies a row into an existing row and allocates nothing.
#include <algorithm>
#include <cstring>
#include <exception>

#include "qlxcompbase.h"
#include "qlxcompdatabase.h"
#include "qlxcompinstance.h"
#include "qlxcontained.h"
#include "qlxcursor.h"
#include "qlxcursorcol.h"
#include "qlxcursorrow.h"
#include "qlxdbmgr.h"
#include "qlxenv.h"
#include "qlxerror.h"
#include "qlxrow.h"
#include "qlxtype.h"
#include "qlxvalue.h"
#include "qlxvalues.h"

namespace quillbase {

// The dataset's side of an open cursor. A record buffer holds a slot number, not a row: the row is
// in rows, and slotValues points into that row for quick field access. Whenever a slot gets a new
// row, MapSlotValues must run again, or ColumnValue would follow pointers into a freed row.
struct TQLXDataSet::Impl {
  // A cursor given to OpenWithCursor, until CreateCursor takes it.
  qlx::TQLXCursor* pending = nullptr;
  // How to give back that cursor. Empty for a cursor that goes to the database or is deleted.
  std::function<void(qlx::TQLXCursor*)> release;
  std::vector<std::unique_ptr<qlx::TQLXCursorRow>> rows;
  // The number of slots that hold a row. Less than rows.size() means that AllocRow has a free slot
  // to find.
  std::int32_t rowsInUse = 0;
  // Working values for decoded bookmarks: moving uses the first, comparing uses both. The next
  // decoding overwrites them.
  std::unique_ptr<qlx::TQLXContainedBookmarkValues> bookmark1;
  std::unique_ptr<qlx::TQLXContainedBookmarkValues> bookmark2;
  // Per bookmark column the bytes it takes; the total and the row id flag.
  std::vector<std::int32_t> bookmarkShares;
  std::int32_t bookmarkSize = 0;
  bool bookmarkHasRowId = false;
  // Per cursor column its index among the row's values.
  std::vector<std::int32_t> valueIndex;
  // Per cursor column, so the column of a field is at its field number minus one.
  std::vector<qlx::TQLXColumn*> columns;
  // Per row slot the value of every cursor column (slot * columns + column),
  // so reading a field of a record costs one look-up.
  std::vector<qlx::TQLXRowValue*> slotValues;
  // The row GetNextRecordRun's walk reads into; made at its first walk.
  std::unique_ptr<qlx::TQLXCursorRow> walkRow;
  // The record that fields read from in the dsFilter state.
  TQLXRecordBuffer filterBuffer;
  // The record that fields read from in the dsOldValue state. Editing, deleting and starting a new
  // record fill or clear it.
  TQLXRecordBuffer oldValues;
  // True from FieldsBound to InternalClose, while both buffers above have a row.
  bool extraBuffers = false;
};

namespace {

// LocateRecord and IsBookmarkValid take an engine abort as "not found" and convert other failures.
bool IsEngineAbort(const std::exception& failure) {
  return dynamic_cast<const qlx::EQLXAbortException*>(&failure) != nullptr;
}

}  // namespace

TQLXDataSet::TQLXDataSet() : impl_(std::make_unique<Impl>()) {}

// Unties the update object first, so that it is not left with a pointer to this dataset.
TQLXDataSet::~TQLXDataSet() {
  SetUpdateObject(nullptr);
  Destroying();
  DetachBlobStreams();
}

// Clears the dataset's pointer only if it still names this object; the dataset may have taken
// another since.
TQLXDataSetUpdateObject::~TQLXDataSetUpdateObject() {
  if (dataSet_ != nullptr && dataSet_->updateObject_ == this) dataSet_->updateObject_ = nullptr;
}

// Keeps the link one to one and the same from both sides. Moving object U from dataset A to B
// first frees B's present object, then makes A let go of U, then points U and B at each other.
void TQLXDataSet::SetUpdateObject(TQLXDataSetUpdateObject* value) {
  if (value == updateObject_) return;
  if (updateObject_ != nullptr && updateObject_->DataSet() == this) updateObject_->SetDataSet(nullptr);
  updateObject_ = nullptr;
  if (value != nullptr) {
    if (TQLXDataSet* other = value->DataSet(); other != nullptr && other != this)
      other->SetUpdateObject(nullptr);
    value->SetDataSet(this);
  }
  updateObject_ = value;
}

// Opens on a cursor made elsewhere. If the dataset is already open, CheckInactive raises and the
// cursor stays with the caller. After that the dataset answers for it, and release, or a plain
// delete without one, ends it on failure.
void TQLXDataSet::OpenWithCursor(qlx::TQLXCursor* cursor,
                                 std::function<void(qlx::TQLXCursor*)> release) {
  if (cursor == nullptr) return;
  CheckInactive();
  impl_->pending = cursor;
  impl_->release = std::move(release);
  try {
    Open();
  } catch (...) {
    // A null pending means that CreateCursor has taken the cursor, so giving it back is
    // FreeCursor's task and not this block's.
    if (impl_->pending != nullptr) {
      // Never made the dataset's own: give it back.
      qlx::TQLXCursor* unused = impl_->pending;
      impl_->pending = nullptr;
      if (impl_->release) impl_->release(unused);
      else delete unused;
    }
    throw;
  }
}

// Hands over the pending cursor once. Without one it answers null, which OpenCursor reports as an
// error.
qlx::TQLXCursor* TQLXDataSet::CreateCursor() {
  qlx::TQLXCursor* cursor = impl_->pending;
  impl_->pending = nullptr;
  return cursor;
}

// Tries three ways in order: the release function that came with the cursor, the database through
// ReturnCursor, and a plain delete. Both members are cleared before the call, so a second call
// finds nothing to free.
void TQLXDataSet::FreeCursor() {
  qlx::TQLXCursor* cursor = cursor_;
  cursor_ = nullptr;
  if (cursor == nullptr) return;
  auto release = std::move(impl_->release);
  impl_->release = nullptr;
  if (release) release(cursor);
  else if (!ReturnCursor(cursor)) delete cursor;
}

// ----- Opening and closing ---------------------------------------------------------------

void TQLXDataSet::OpenCursor() {
  // The cursor comes before the base class's steps, because InternalOpen, InitFieldDefs and
  // FieldsBound do no work without one.
  cursor_ = CreateCursor();
  if (cursor_ == nullptr) DatabaseError("Error creating table handle");
  try {
    TQLXBaseDataSet::OpenCursor();
  } catch (...) {
    FreeCursor();
    throw;
  }
}

void TQLXDataSet::CloseCursor() {
  // Runs also when the base class's close raises. The bookmark values were created over the
  // cursor, so they go before it.
  ScopeExit free([this] {
    impl_->bookmark1.reset();
    impl_->bookmark2.reset();
    FreeCursor();
  });
  TQLXBaseDataSet::CloseCursor();
}

void TQLXDataSet::InternalOpen() {
  if (cursor_ == nullptr) return;
  ComputeBookmarkLayout();
  // A dataset on a read-only cursor cannot be edited, whatever readOnly_ says.
  canModify_ = !cursor_->ReadOnly();
}

// Works out how many bytes each index column takes in a bookmark, and makes the two working value
// sets for that index. It must run again when the active index changes, as both depend on it.
void TQLXDataSet::ComputeBookmarkLayout() {
  qlx::TQLXCursor& cursor = *cursor_;
  // The bookmark layout of the active index: per column its NULL byte and
  // its native field data (the larger of the key size with a terminating
  // character and the native form, which is wider for Booleans and
  // decimals), then the row id when carried.
  impl_->bookmarkShares.clear();
  impl_->bookmarkSize = 0;
  const qlx::TQLXBookmarkColumns& bookmarkColumns = cursor.BookmarkColumns();
  for (qlx::Int32 i = 0; i < bookmarkColumns.Count(); ++i) {
    qlx::TQLXColumn* column = bookmarkColumns.GetItem(i)->GetColumn();
    qlx::Int32 share = column->GetKeySize();
    // Character columns add a terminator of 2 bytes for Unicode or 1 for ANSI, and those not of
    // fixed length take 2 off again. A varying Unicode column with key size 42 keeps 42; an ANSI
    // one gets 41.
    if (column->DataType() == qlx::DT_CHAR) {
      share += cursor.CharacterSet() == qlx::csUnicode ? 2 : 1;
      if (column->SubType() != qlx::ST_FIXED) share -= 2;
    }
    // The 1 is the NULL byte ahead of the data. GetFieldData writes the native form after it, so a
    // smaller share would let it run into the next column.
    share = std::max(share, 1 + qlx::FieldDataSize(cursor.CharacterSet(), column->DataType(),
                                                   column->SubType(), column->Length(), true));
    impl_->bookmarkShares.push_back(share);
    impl_->bookmarkSize += share;
  }
  impl_->bookmarkHasRowId = cursor.BookmarkHasRowId();
  // The row id is a 4-byte integer. Shares of 5 and 9 bytes with a row id make a bookmark of 5 + 9
  // + 4 = 18 bytes.
  if (impl_->bookmarkHasRowId) impl_->bookmarkSize += 4;
  impl_->bookmark1 = qlx::TQLXContainedCursorKeyValues::Create<qlx::TQLXContainedBookmarkValues>(cursor);
  impl_->bookmark2 = qlx::TQLXContainedCursorKeyValues::Create<qlx::TQLXContainedBookmarkValues>(cursor);
}

qlx::TQLXCursorRow* TQLXDataSet::FilterBufferRow() {
  return impl_->extraBuffers ? &RowOf(impl_->filterBuffer) : nullptr;
}

// The order matters. The rows are made anew first, then the filter is pointed at its new row, then
// the bookmark layout follows the new index, and Resync last refills the emptied rows and their
// bookmarks in that layout.
void TQLXDataSet::ActiveIndexChanged() {
  RecreateRows();
  // The row filter reads into the filter buffer's row, made again above.
  if (cursor_->FilterRow() != nullptr && impl_->extraBuffers)
    cursor_->SetFilterRow(&RowOf(impl_->filterBuffer));
  ComputeBookmarkLayout();
  Resync();
}

// The steps that need the fields, such as the size of the calculated area. The extra buffers come
// before the filters, which read through them, and the move to the first row comes last.
void TQLXDataSet::FieldsBound() {
  if (cursor_ == nullptr) return;
  ApplyDisplayLabels();
  ApplyFieldOrigins();
  AllocRecordBuffer(impl_->filterBuffer);
  AllocRecordBuffer(impl_->oldValues);
  impl_->filterBuffer.CalcArea.assign(static_cast<std::size_t>(CalcFieldsSize()), 0);
  impl_->oldValues.CalcArea.assign(static_cast<std::size_t>(CalcFieldsSize()), 0);
  // Set after both allocations, so that InternalClose does not free a buffer that got no row.
  impl_->extraBuffers = true;
  cursor_->SetFetchCount(readAhead_);
  AfterOpenCursor();
  // Filters are in force before the cursor is first placed, so that the placing already respects
  // them.
  if (filtered_) ActivateFilters();
  // Leaves the cursor on the first row with its start flag set, which GetRecord takes as "first
  // row not delivered yet".
  SilentAbortPolicy([&] { cursor_->FirstRow(); });
}

// Undoes FieldsBound while the cursor still lives: streams and filters first, then the buffers,
// then the row pool. FreeCursor comes later, from CloseCursor.
void TQLXDataSet::InternalClose() {
  if (cursor_ == nullptr) return;
  DetachBlobStreams();
  BeforeCloseCursor();
  // The engine filter belongs to the cursor that goes.
  DeactivateFilters(true);
  filterHandle_ = 0;
  // A saved engine filter went with the cursor; the saved text compiles
  // again on the next.
  savedFilters_.handle = 0;
  findMode_ = false;
  if (impl_->extraBuffers) {
    FreeRecordBuffer(impl_->filterBuffer);
    FreeRecordBuffer(impl_->oldValues);
    impl_->extraBuffers = false;
  }
  canModify_ = false;
  impl_->walkRow.reset();
  // The slot values point into these rows and are cleared with them.
  impl_->rows.clear();
  impl_->slotValues.clear();
  impl_->rowsInUse = 0;
}

// The base class's step runs first, and an edit still open after it is cancelled, not posted.
void TQLXDataSet::DoBeforeClose() {
  TQLXBaseDataSet::DoBeforeClose();
  using enum TQLXDataSetState;
  if (State() == dsEdit || State() == dsInsert || State() == dsSetKey) Cancel();
}

// Without a cursor the answer is ANSI.
TQLXCharacterSet TQLXDataSet::FieldCharacterSet() const {
  return cursor_ != nullptr && cursor_->CharacterSet() == qlx::csUnicode
             ? TQLXCharacterSet::csUnicode
             : TQLXCharacterSet::csAnsi;
}

// Fills the field definitions and builds the two maps that ColumnValue and the label methods use.
// The maps are cleared even without a cursor, so that none of an earlier cursor's columns stay.
void TQLXDataSet::InitFieldDefs(std::vector<TQLXFieldDef>& defs) {
  impl_->valueIndex.clear();
  impl_->columns.clear();
  if (cursor_ == nullptr) return;
  CursorFieldDefs(*cursor_, defs);
  qlx::TQLXCursorColumns& cursorColumns = cursor_->CursorColumns();
  // A row made just to learn where each column's value sits; it is dropped at the end of the
  // method.
  std::unique_ptr<qlx::TQLXCursorRow> probe = cursor_->NewRow(true);
  qlx::TQLXCursorRowValues& values = probe->Values();
  for (qlx::Int32 i = 0; i < cursorColumns.Count(); ++i) {
    qlx::TQLXColumn* column = cursorColumns.GetItem(i)->GetColumn();
    qlx::TQLXRowValue* value = values.ValueOf(*column);
    if (value == nullptr) DatabaseError("Field '" + column->Name() + "' not found");
    // Finds the position by comparing addresses, since a row may order its values differently from
    // the cursor's columns. If the second column's value is the third in the row, valueIndex[1]
    // becomes 2. The null check above matters: a missing value would let this search run past the
    // end.
    qlx::Int32 index = 0;
    while (&values.Value(index) != value) ++index;
    impl_->valueIndex.push_back(index);
    impl_->columns.push_back(column);
  }
}

void TQLXDataSet::CursorFieldDefs(qlx::TQLXCursor& cursor, std::vector<TQLXFieldDef>& defs) {
  const TQLXCharacterSet characterSet =
      cursor.CharacterSet() == qlx::csUnicode ? TQLXCharacterSet::csUnicode : TQLXCharacterSet::csAnsi;
  qlx::TQLXCursorColumns& cursorColumns = cursor.CursorColumns();
  for (qlx::Int32 i = 0; i < cursorColumns.Count(); ++i) {
    qlx::TQLXColumn* column = cursorColumns.GetItem(i)->GetColumn();
    TQLXFieldDef def;
    def.Name = column->Name();
    // Field numbers start at 1. Calculated fields have none above 0, and that is how the methods
    // below tell the two kinds apart.
    def.FieldNo = i + 1;
    def.DataType = EngineTypeToFieldType(column->DataType(), column->SubType(), characterSet);
    // Identity columns of the three integer types become auto-increment fields; one of another
    // type, such as a decimal, keeps its own.
    if (column->Identity() &&
        (def.DataType == TQLXFieldType::ftInteger || def.DataType == TQLXFieldType::ftSmallint ||
         def.DataType == TQLXFieldType::ftLargeint))
      def.DataType = TQLXFieldType::ftAutoInc;
    // Size means the length for character and byte columns but the scale for decimals: a decimal
    // with scale 4 gets Size 4. Other types keep the default.
    if (column->DataType() == qlx::DT_CHAR || column->DataType() == qlx::DT_BYTE)
      def.Size = column->Length();
    else if (column->DataType() == qlx::DT_DECIMAL)
      def.Size = column->Scale();
    def.InternalCalc = column->Computed();
    def.ReadOnly = column->ReadOnly() || column->Computed() || column->Generated();
    def.EngineType = column->DataType();
    def.EngineSubType = column->SubType();
    def.EngineLength = column->Length();
    def.EngineScale = column->Scale();
    defs.push_back(def);
  }
}

void TQLXDataSet::InitIndexDefs(std::vector<TQLXIndexDef>& defs) {
  if (cursor_ != nullptr) CursorIndexDefs(*cursor_, defs);
}

// Lists the indexes a program can use through this cursor. Text indexes are left out, and so are
// those with a column the cursor does not offer.
void TQLXDataSet::CursorIndexDefs(qlx::TQLXCursor& cursor, std::vector<TQLXIndexDef>& defs) {
  qlx::TQLXCursorIndexes& indexes = cursor.Indexes();
  for (qlx::Int32 i = 0; i < indexes.Count(); ++i) {
    qlx::TQLXIndex* index = indexes.GetItem(i);
    if (index->IndexType() == qlx::INDEX_TYPE_TEXT) continue;
    TQLXIndexDef def;
    def.Name = index->Name();
    // A primary key index is marked Primary and not Unique; Unique stands for unique indexes that
    // are not the primary key.
    def.Primary = index->IndexType() == qlx::INDEX_TYPE_PRIMARY_KEY;
    def.Unique = index->IndexType() == qlx::INDEX_TYPE_UNIQUE;
    // An index over the hidden row id (a table without a primary key) has no
    // cursor columns to offer.
    // Nor has an index of the table over columns a live query result does
    // not select.
    bool hidden = false;
    for (qlx::Int32 c = 0; c < index->IndexColumns().Count(); ++c) {
      const qlx::TQLXColumn* column = index->IndexColumns().GetItem(c)->GetColumn();
      if (column->Hidden() || cursor.CursorColumns().FindByName(column->GetName(), false) == nullptr) hidden = true;
    }
    if (hidden) continue;
    std::unique_ptr<qlx::TQLXMappedCursorColumns> columns = cursor.GetIndexColumns(i);
    // Puts the separator between names only, giving lists such as "Country;City".
    const auto append = [](std::string& list, const std::string& name) {
      if (!list.empty()) list += ";";
      list += name;
    };
    for (qlx::Int32 c = 0; c < columns->Count(); ++c) {
      const std::string& name = columns->GetItem(c)->GetColumn()->Name();
      append(def.Fields, name);
      // The cursor's index columns and the index's own are walked with the same number, so item c
      // must be the same column in both.
      const qlx::TQLXIndexColumn& indexColumn = *index->IndexColumns().GetItem(c);
      if (indexColumn.Descending()) append(def.DescFields, name);
      // Tests the case-insensitive bit of the column's collation.
      if ((indexColumn.Collation() >> qlx::COLLATION_CI) & 1) append(def.CaseInsFields, name);
    }
    defs.push_back(def);
  }
}

// Takes the label from the column's description. Calculated fields and columns without a
// description keep the label they have.
void TQLXDataSet::ApplyDisplayLabels() {
  if (cursor_ == nullptr || !autoDisplayLabels_) return;
  for (std::int32_t i = 0; i < FieldCount(); ++i) {
    TQLXField& field = Fields(i);
    if (field.FieldNo() <= 0) continue;
    const std::string& description = impl_->columns[static_cast<std::size_t>(field.FieldNo() - 1)]->Description();
    if (!description.empty()) field.SetDisplayLabel(description);
  }
}

void TQLXDataSet::ApplyFieldOrigins() {
  if (cursor_ == nullptr) return;
  for (std::int32_t i = 0; i < FieldCount(); ++i) {
    TQLXField& field = Fields(i);
    if (field.FieldNo() > 0)
      field.SetOrigin(impl_->columns[static_cast<std::size_t>(field.FieldNo() - 1)]->OriginName());
  }
}

// Switching on labels the fields of an open dataset at once. Switching off leaves the labels
// already given.
void TQLXDataSet::SetAutoDisplayLabels(bool value) {
  autoDisplayLabels_ = value;
  ApplyDisplayLabels();
}

// While open the cursor decides; the property's own value counts only when closed.
bool TQLXDataSet::ReadOnly() const { return cursor_ != nullptr ? cursor_->ReadOnly() : readOnly_; }

void TQLXDataSet::SetReadOnly(bool value) {
  CheckInactive();
  readOnly_ = value;
}

bool TQLXDataSet::GetCanModify() { return canModify_ && !ReadOnly(); }

// Reads ahead as many rows as a block holds. SetReadAhead ignores counts below 1, so a block size
// of 0 leaves the last read-ahead in force.
void TQLXDataSet::SetBlockReadSize(std::int32_t value) {
  TQLXBaseDataSet::SetBlockReadSize(value);
  SetReadAhead(value);
}

std::int32_t TQLXDataSet::GetRecordSize() {
  return cursor_ != nullptr ? cursor_->Columns().RowDataSize() : 0;
}

void TQLXDataSet::SetReadAhead(std::int32_t count) {
  if (count < 1 || count == readAhead_) return;
  readAhead_ = count;
  if (cursor_ != nullptr) cursor_->SetFetchCount(count);
}

// ----- The row pool and record buffers ---------------------------------------------------

std::int32_t TQLXDataSet::AllocRow(bool computedColumns) {
  // Takes a freed slot if there is one and adds a slot otherwise. Slots keep their numbers,
  // because record buffers refer to them.
  auto& rows = impl_->rows;
  std::size_t slot = 0;
  // Fewer rows in use than slots means that an empty slot exists, so the search below ends before
  // the end of the list.
  if (static_cast<std::size_t>(impl_->rowsInUse) < rows.size()) {
    while (rows[slot]) ++slot;
  } else {
    slot = rows.size();
    // Grows by sixteen: a full pool of 16 reserves (16 / 16 + 1) * 16 = 32.
    if (rows.capacity() == rows.size()) rows.reserve((rows.size() / 16 + 1) * 16);
    rows.emplace_back();
  }
  // The count goes up after the row exists. If NewRow raises, the slot stays empty and the count
  // still matches.
  rows[slot] = cursor_->NewRow(computedColumns);
  ++impl_->rowsInUse;
  MapSlotValues(static_cast<std::int32_t>(slot));
  return static_cast<std::int32_t>(slot);
}

// Stores the address of each column's value for one slot. With 5 columns, slot 2 takes entries 10
// to 14 and needs a table of 15. It must run whenever the slot's row is replaced.
void TQLXDataSet::MapSlotValues(std::int32_t slot) {
  const std::size_t count = impl_->valueIndex.size();
  const std::size_t needed = (static_cast<std::size_t>(slot) + 1) * count;
  if (impl_->slotValues.size() < needed) impl_->slotValues.resize(needed, nullptr);
  qlx::TQLXCursorRowValues& values = impl_->rows[static_cast<std::size_t>(slot)]->Values();
  for (std::size_t c = 0; c < count; ++c)
    impl_->slotValues[static_cast<std::size_t>(slot) * count + c] = &values.Value(impl_->valueIndex[c]);
}

// Slot numbers out of range, -1 included, and slots already empty are ignored, so the count falls
// once per row.
void TQLXDataSet::FreeRow(std::int32_t slot) {
  if (slot < 0 || static_cast<std::size_t>(slot) >= impl_->rows.size()) return;
  if (!impl_->rows[static_cast<std::size_t>(slot)]) return;
  impl_->rows[static_cast<std::size_t>(slot)].reset();
  --impl_->rowsInUse;
}

// Replaces the rows in place. Record buffers keep their slot numbers, but the values are gone
// until the records are read again.
void TQLXDataSet::RecreateRows() {
  impl_->walkRow.reset();
  for (std::size_t slot = 0; slot < impl_->rows.size(); ++slot) {
    if (!impl_->rows[slot]) continue;
    impl_->rows[slot] = cursor_->NewRow(true);
    MapSlotValues(static_cast<std::int32_t>(slot));
  }
}

// Needs the bookmark size, so ComputeBookmarkLayout must have run. The calculated area is not set
// here; FieldsBound sizes it for the two extra buffers.
void TQLXDataSet::AllocRecordBuffer(TQLXRecordBuffer& buffer) {
  buffer.RowSlot = AllocRow(true);
  buffer.Bookmark.assign(static_cast<std::size_t>(impl_->bookmarkSize), 0);
  buffer.RecordNumber = 0;
}

// The slot becomes -1, which makes a second call harmless.
void TQLXDataSet::FreeRecordBuffer(TQLXRecordBuffer& buffer) {
  FreeRow(buffer.RowSlot);
  buffer.RowSlot = -1;
}

// Does not check the slot: the buffer must hold a live row.
qlx::TQLXCursorRow& TQLXDataSet::RowOf(const TQLXRecordBuffer& buffer) const {
  return *impl_->rows[static_cast<std::size_t>(buffer.RowSlot)];
}

// For fields with a number above 0 only; a calculated field would give an index outside its slot's
// entries.
qlx::TQLXRowValue* TQLXDataSet::ColumnValue(const TQLXRecordBuffer& buffer,
                                            const TQLXField& field) const {
  return impl_->slotValues[static_cast<std::size_t>(buffer.RowSlot) * impl_->valueIndex.size() +
                           static_cast<std::size_t>(field.fieldNo_ - 1)];
}

// Copies the contents, not the slot, so each buffer keeps a row of its own and later changes to
// one do not show in the other.
void TQLXDataSet::CopyRecord(const TQLXRecordBuffer& source, TQLXRecordBuffer& target) {
  qlx::TQLXCursorRow& row = RowOf(target);
  row.ClearValues();
  row.Assign(RowOf(source));
  target.CalcArea = source.CalcArea;
  target.RecordNumber = source.RecordNumber;
  target.Flag = source.Flag;
  target.Bookmark = source.Bookmark;
}

// ----- Fetching ----------------------------------------------------------------------

void TQLXDataSet::FetchCurrentRow(TQLXRecordBuffer& buffer) {
  // A failure here travels up to GetRecord, which keeps it and ends the scroll.
  cursor_->GetCurrentRow(RowOf(buffer), false);
  MarkFetched(buffer);
  if (HasCalcFields() && AutoCalcFields()) CalculateFields(buffer);
}

// Out of line: FetchCurrentRow, inlined into GetRecord's steps, stays small.
// The bookmark comes from the data fields alone, which calculated fields
// cannot write: it may be taken before them.
[[gnu::noinline]] void TQLXDataSet::MarkFetched(TQLXRecordBuffer& buffer) {
  buffer.RecordNumber = 0;
  buffer.Flag = TQLXBookmarkFlag::bfCurrent;
  WriteBookmark(RowOf(buffer).Bookmark(), buffer.Bookmark);
}

// Writes one share per column: a flag byte, 0 for a value and 1 for NULL, then the native data.
// The share is zeroed first, so no bytes of an earlier record stay behind a shorter value.
void TQLXDataSet::WriteBookmark(const qlx::TQLXKeyValues& values, TQLXBookmark& bytes) const {
  // After a change of index a buffer may still have the old size.
  if (bytes.size() != static_cast<std::size_t>(impl_->bookmarkSize))
    bytes.assign(static_cast<std::size_t>(impl_->bookmarkSize), 0);
  std::uint8_t* at = bytes.data();
  const auto count = static_cast<qlx::Int32>(impl_->bookmarkShares.size());
  for (qlx::Int32 i = 0; i < count; ++i) {
    const std::int32_t share = impl_->bookmarkShares[static_cast<std::size_t>(i)];
    std::memset(at, 0, static_cast<std::size_t>(share));
    // A layout column for which the key has no value is written as NULL.
    if (i < values.Count() && !values[i].IsNull()) {
      values[i].GetFieldData(at + 1, true);
    } else {
      at[0] = 1;
    }
    at += share;
  }
  if (impl_->bookmarkHasRowId) {
    // Copied byte by byte, since the position after the shares need not be aligned for an integer.
    const qlx::Int32 rowId = values.GetRowId();
    std::memcpy(at, &rowId, sizeof rowId);
  }
}

// The reverse of WriteBookmark. Bytes shorter than the layout, an empty bookmark among them, give
// a key of NULLs with row id 0 and are not read.
void TQLXDataSet::ReadBookmark(qlx::TQLXKeyValues& values, const TQLXBookmark& bytes) const {
  if (bytes.size() < static_cast<std::size_t>(impl_->bookmarkSize)) {
    for (qlx::Int32 i = 0; i < values.Count(); ++i) values[i].SetNull(true);
    values.SetRowId(0);
    return;
  }
  const std::uint8_t* at = bytes.data();
  const auto count = std::min(values.Count(), static_cast<qlx::Int32>(impl_->bookmarkShares.size()));
  for (qlx::Int32 i = 0; i < count; ++i) {
    if (at[0] == 1) values[i].SetNull(true);
    else values[i].SetFieldData(at + 1, true);
    at += impl_->bookmarkShares[static_cast<std::size_t>(i)];
  }
  if (impl_->bookmarkHasRowId) {
    qlx::Int32 rowId = 0;
    std::memcpy(&rowId, at, sizeof rowId);
    values.SetRowId(rowId);
  }
}

// Going to the row by its bookmark is one index search; stepping off the row
// and back walks every hidden row between it and the next visible one twice,
// which under a sparse filter is most of the index. A cursor with no index
// to search by stays where it is, at the end, and steps.
void TQLXDataSet::ClearEndState(qlx::TQLXCursor& cursor, qlx::TQLXCursorRow& row, bool atStart) {
  // Moves the cursor to the row it is on already, by search, which clears the end flag if the
  // cursor can search. The steps below are for a cursor that keeps the flag.
  cursor.SetToRowBookmark(row.Bookmark());
  if (!(atStart ? cursor.CachedBOF() : cursor.CachedEOF())) return;
  if (atStart) cursor.Next();
  else cursor.Prior();
  // Stepping off a lone row lands at the other end, so the cursor goes back by bookmark; otherwise
  // it takes one step back.
  if (atStart ? cursor.CachedEOF() : cursor.CachedBOF()) cursor.SetToRowBookmark(row.Bookmark());
  else if (atStart) cursor.Prior();
  else cursor.Next();
}

// Moves the cursor as the mode asks and reads the row. Both flags set mean no rows. The start flag
// alone means that FirstRow has placed the cursor on a row not delivered yet, and the end flag
// alone says the same after LastRow. Failures are kept for the operation that scrolls and answered
// with grError.
TQLXGetResult TQLXDataSet::GetRecord(TQLXRecordBuffer& buffer, TQLXGetMode mode) {
  try {
    // The flags every move leaves behind.
    qlx::TQLXCursor& cursor = *cursor_;
    const bool atStart = cursor.CachedBOF();
    const bool atEnd = cursor.CachedEOF();
    switch (mode) {
      case TQLXGetMode::gmCurrent:
        if (!atStart && !atEnd) {
          FetchCurrentRow(buffer);
          return TQLXGetResult::grOK;
        }
        if (atStart && atEnd) return TQLXGetResult::grError;
        return atStart ? TQLXGetResult::grBOF : TQLXGetResult::grEOF;
      case TQLXGetMode::gmNext:
        if (atStart && !atEnd) {
          // On the first row after FirstRow: take it and clear the start
          // state.
          FetchCurrentRow(buffer);
          // With the flag cleared, the next call moves on. For rows A, B and C the first gmNext
          // gives A without moving, and the following calls give B, C and then the end.
          ClearEndState(cursor, RowOf(buffer), true);
          return TQLXGetResult::grOK;
        }
        // Also the answer for a cursor without rows, which has both flags set and so skips the
        // branch above.
        if (atEnd) return TQLXGetResult::grEOF;
        cursor.Next();
        if (cursor.CachedEOF()) return TQLXGetResult::grEOF;
        FetchCurrentRow(buffer);
        return TQLXGetResult::grOK;
      case TQLXGetMode::gmPrior:
        // The mirror of gmNext: after LastRow the last row is delivered without a move.
        if (atEnd && !atStart) {
          FetchCurrentRow(buffer);
          ClearEndState(cursor, RowOf(buffer), false);
          return TQLXGetResult::grOK;
        }
        if (atStart) return TQLXGetResult::grBOF;
        cursor.Prior();
        if (cursor.CachedBOF()) return TQLXGetResult::grBOF;
        FetchCurrentRow(buffer);
        return TQLXGetResult::grOK;
    }
  } catch (const std::exception& failure) {
    // The scroll ends here; the operation that scrolled raises it once.
    KeepFetchError(failure);
  }
  return TQLXGetResult::grError;
}

// The walk reads the rows GetRecord's Next and GetCurrentRow would, without
// their operation brackets a row at a time. No code of the program runs
// inside it: the calculated fields (whose lookups read other cursors, maybe
// of the same table) are computed after it, record by record in order.
std::int32_t TQLXDataSet::GetNextRecordRun(std::span<TQLXRecordBuffer* const> buffers,
                                           bool& atEnd) {
  // Fills several buffers in one walk and answers how many are complete. -1 comes before the
  // cursor has moved, so the caller can fetch one record at a time instead.
  qlx::TQLXCursor& cursor = *cursor_;
  // A client row filter hears every row GetCurrentRow reads again, and a
  // cursor at either end takes GetRecord's own steps: a record at a time.
  if (buffers.empty() || cursor.OnRowFilter() || cursor.CachedBOF() || cursor.CachedEOF())
    return -1;
  // Kept for later walks. RecreateRows drops it, as a row made before a change of index no longer
  // fits.
  if (!impl_->walkRow) impl_->walkRow = cursor.NewRow(true);
  std::size_t read = 0;
  std::exception_ptr walkFailure;
  try {
    // The cursor stands on a record already delivered, so the walk starts one further.
    cursor.Next();
    cursor.VisitRows(*impl_->walkRow, [&](qlx::TQLXCursorRow& row) {
      TQLXRecordBuffer& buffer = *buffers[read];
      RowOf(buffer).Assign(row);
      MarkFetched(buffer);
      // Answering false ends the walk when the last buffer is filled.
      return ++read < buffers.size();
    });
  } catch (const std::exception&) {
    // Held back, so that the calculated fields of the records already read are still worked out.
    walkFailure = std::current_exception();
  }
  std::size_t done = 0;
  try {
    if (HasCalcFields() && AutoCalcFields()) {
      // If record 4, counted from 0, fails here, done stays at 4 and the four records before it
      // are delivered.
      for (; done < read; ++done) CalculateFields(*buffers[done]);
    }
    done = read;
    // A failure of the walk comes after the records it read, as a fetch
    // a record at a time would meet it.
    if (walkFailure) std::rethrow_exception(walkFailure);
    // Fewer records than buffers means that the rows ran out: 7 read into 10 buffers is the end,
    // 10 into 10 is not known to be.
    atEnd = read < buffers.size();
  } catch (const std::exception& failure) {
    KeepFetchError(failure);
    atEnd = true;
  }
  return static_cast<std::int32_t>(done);
}

std::int32_t TQLXDataSet::GetNextRecords() {
  const qlx::Int32 saved = cursor_->FetchCount();
  // Has the cursor fetch enough rows for the buffers in one go: with 12 buffers and a read-ahead
  // of 1 it asks for 12. The old count comes back even if the fetch raises.
  cursor_->SetFetchCount(std::max(BufferCount(), readAhead_));
  ScopeExit restore([&] { cursor_->SetFetchCount(saved); });
  return TQLXBaseDataSet::GetNextRecords();
}

std::int32_t TQLXDataSet::GetPriorRecords() {
  const qlx::Int32 saved = cursor_->FetchCount();
  cursor_->SetFetchCount(std::max(BufferCount(), readAhead_));
  ScopeExit restore([&] { cursor_->SetFetchCount(saved); });
  return TQLXBaseDataSet::GetPriorRecords();
}

void TQLXDataSet::InternalFirst() {
  QuietAbortPolicy([&] { cursor_->FirstRow(); });
}

void TQLXDataSet::InternalLast() {
  QuietAbortPolicy([&] { cursor_->LastRow(); });
}

void TQLXDataSet::InternalRefresh() {
  QuietAbortPolicy([&] {
    // A cursor on no rows stands at both ends, a place the refresh keeps:
    // rows added since would never be reached. It starts again before the
    // first row instead.
    const bool wasEmpty = cursor_->CachedBOF() && cursor_->CachedEOF();
    cursor_->RefreshCursor();
    if (wasEmpty) cursor_->FirstRow();
  });
}

std::int32_t TQLXDataSet::GetRecordCount() {
  std::int32_t count = 0;
  ConvertAllPolicy([&] { count = cursor_->GetRowCount(); });
  return count;
}

std::int32_t TQLXDataSet::GetRecNo() {
  TQLXRecordBuffer* buffer = GetActiveRecordBuffer();
  return buffer != nullptr ? buffer->RecordNumber : 0;
}

// Setting the present number does nothing and fires no scroll events. Otherwise the cursor moves
// first and Resync then reads the buffers around its new place.
void TQLXDataSet::SetRecNo_(std::int32_t value) {
  if (value == GetRecNo()) return;
  Fire(TQLXDataSetEvent::BeforeScroll);
  QuietAbortPolicy([&] { cursor_->SetToSequenceNumber(value); });
  Resync();
  Fire(TQLXDataSetEvent::AfterScroll);
}

// Reads the stored row again into buffer. A record flagged as inserted has no stored row yet and
// gives false, as an engine failure does.
bool TQLXDataSet::GetCurrentRecord(TQLXRecordBuffer& buffer) {
  TQLXRecordBuffer* active = GetActiveRecordBuffer();
  if (IsEmpty() || active == nullptr || active->Flag != TQLXBookmarkFlag::bfCurrent) return false;
  try {
    cursor_->GetCurrentRow(RowOf(buffer), false);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Which record the fields read from and write to, by state. Null means none, and GetFieldData then
// reports the field as NULL.
TQLXRecordBuffer* TQLXDataSet::GetActiveRecordBuffer() {
  using enum TQLXDataSetState;
  switch (State()) {
    case dsBrowse:
    case dsBlockRead:
      // An empty dataset has a buffer but no record in it. The editing states below need no such
      // test, since an insert into an empty dataset works on that buffer.
      return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
    case dsNewValue:
      return ActiveBuffer();
    case dsCalcFields:
      return CalcBuffer();
    case dsFilter:
      return impl_->extraBuffers ? &impl_->filterBuffer : nullptr;
    case dsOldValue:
      return impl_->extraBuffers ? &impl_->oldValues : nullptr;
    default:
      return nullptr;
  }
}

// ----- Field data --------------------------------------------------------------------

bool TQLXDataSet::GetFieldData(TQLXField& field, void* buffer) {
  // Browsing, the state a grid reads in, takes the active record directly.
  TQLXRecordBuffer* record =
      State() == TQLXDataSetState::dsBrowse ? BrowseBuffer() : GetActiveRecordBuffer();
  if (record == nullptr) return false;
  // False stands for NULL, here and below.
  if (field.fieldNo_ > 0) return ColumnValue(*record, field)->GetFieldData(buffer, true);
  // A calculated field has a presence byte and then its data in the calculated area. A 4-byte
  // integer at offset 10 has its flag in byte 10 and its value in bytes 11 to 14.
  const auto offset = static_cast<std::size_t>(field.offset_);
  if (offset >= record->CalcArea.size()) return false;
  const bool present = record->CalcArea[offset] != 0;
  // A null buffer asks only whether there is a value.
  if (present && buffer != nullptr)
    std::memcpy(buffer, record->CalcArea.data() + offset + 1, static_cast<std::size_t>(field.DataSize()));
  return present;
}

void TQLXDataSet::SetFieldData(TQLXField& field, const void* buffer) {
  using enum TQLXDataSetState;
  // The values before an edit are read, never written.
  if (State() == dsOldValue) DatabaseError("Field '" + field.DisplayName() + "' cannot be modified");
  CheckEditing();
  const TQLXDataSetState state = State();
  TQLXRecordBuffer* record = GetActiveRecordBuffer();
  if (record == nullptr) DatabaseError("Dataset not in edit or insert mode");
  if (field.FieldNo() <= 0) {
    const auto offset = static_cast<std::size_t>(field.offset_);
    if (offset >= record->CalcArea.size()) return;
    // A null buffer clears the presence byte, which makes the field NULL; the old data bytes stay
    // but are no longer read.
    record->CalcArea[offset] = buffer != nullptr ? 1 : 0;
    if (buffer != nullptr)
      std::memcpy(record->CalcArea.data() + offset + 1, buffer,
                  static_cast<std::size_t>(field.DataSize()));
  } else {
    // While fields are being calculated, only calculated fields may be written. A write to a
    // column would change the record being shown.
    if (state == dsCalcFields) DatabaseError("Dataset not in edit or insert mode");
    const bool internalCalc = field.FieldKind() == TQLXFieldKind::fkInternalCalc;
    // Key and filter values are not changes to the record, so read-only fields accept them.
    if (!internalCalc && field.ReadOnly() && state != dsSetKey && state != dsFilter)
      DatabaseError("Field '" + field.DisplayName() + "' cannot be modified");
    // A value for an internally calculated field goes into the row in the dsSetKey state only.
    if (!internalCalc || state == dsSetKey) {
      qlx::TQLXRowValue* value = ColumnValue(*record, field);
      ConvertAllPolicy([&] { value->SetFieldData(buffer, true); });
    }
  }
  // The three states left out write values that are not an edit by the user. The field travels as
  // an integer holding its address.
  if (state != dsCalcFields && state != dsFilter && state != dsNewValue)
    DataEvent(TQLXDataEvent::deFieldChange, reinterpret_cast<std::intptr_t>(&field));
}

// ----- New records and editing -------------------------------------------------------------

void TQLXDataSet::InternalInitRecord(TQLXRecordBuffer& buffer) {
  qlx::TQLXCursorRow& row = RowOf(buffer);
  // In the browsing states the cursor prepares the row; in the others the values are just cleared.
  if (State() == TQLXDataSetState::dsBrowse || State() == TQLXDataSetState::dsBlockRead) {
    SilentAbortPolicy([&] { cursor_->InitializeRow(row); });
  } else {
    row.ClearValues();
  }
}

void TQLXDataSet::InitRecord(TQLXRecordBuffer& buffer) {
  TQLXBaseDataSet::InitRecord(buffer);
  buffer.RecordNumber = 0;
  // Marks the record as not stored yet, which is what GetCurrentRecord tests.
  buffer.Flag = TQLXBookmarkFlag::bfInserted;
}

// Sets the old values before the base class's step: the copied record when copying is on, empty
// values otherwise.
void TQLXDataSet::DoOnNewRecord() {
  TQLXRecordBuffer& active = *ActiveBuffer();
  if (copyOnAppend_) {
    SilentAbortPolicy([&] { cursor_->CopyCurrentRowAsNew(RowOf(active)); });
    CopyRecord(active, impl_->oldValues);
  } else {
    RowOf(impl_->oldValues).ClearValues();
  }
  TQLXBaseDataSet::DoOnNewRecord();
}

// Reads the row again before the edit, then keeps a copy as the old values. In this order the copy
// holds the row as it is now, not as it was when first fetched.
void TQLXDataSet::InternalEdit() {
  TQLXRecordBuffer& active = *ActiveBuffer();
  SilentAbortPolicy([&] { cursor_->GetCurrentRow(RowOf(active), true); });
  CopyRecord(active, impl_->oldValues);
}

void TQLXDataSet::InternalPost() {
  TQLXRecordBuffer& active = *ActiveBuffer();
  // The state decides between insert and update; the buffer's flag is not asked.
  const bool inserting = State() == TQLXDataSetState::dsInsert;
  SilentAbortPolicy([&] {
    if (inserting) cursor_->InsertRow(RowOf(active));
    else cursor_->UpdateRow(RowOf(active));
  });
}

void TQLXDataSet::InternalAddRecord(TQLXRecordBuffer& buffer, bool /*append*/) {
  SilentAbortPolicy([&] { cursor_->InsertRow(RowOf(buffer)); });
}

void TQLXDataSet::InternalCancel() {
  // An insert has not reached the cursor yet, so only an edit has something to cancel there.
  if (State() != TQLXDataSetState::dsEdit) return;
  TQLXRecordBuffer& active = *ActiveBuffer();
  // Called on the way through the destructor, so a failure must not get out.
  if (DestroyingDataSet()) {
    try {
      cursor_->CancelRow(RowOf(active));
    } catch (...) {
    }
    return;
  }
  QuietAbortPolicy([&] { cursor_->CancelRow(RowOf(active)); });
}

void TQLXDataSet::DoBeforeDelete() {
  // Taken before the base class's step, so that the old values hold the record about to be
  // deleted.
  CopyRecord(*ActiveBuffer(), impl_->oldValues);
  TQLXBaseDataSet::DoBeforeDelete();
}

void TQLXDataSet::InternalDelete() {
  TQLXRecordBuffer& active = *ActiveBuffer();
  SilentAbortPolicy([&] { cursor_->DeleteRow(RowOf(active)); });
}

// ----- Bookmarks ---------------------------------------------------------------------

void TQLXDataSet::InternalGotoBookmark(const TQLXBookmark& bookmark) {
  // Overwrites the first working bookmark. The cursor moves, but the record buffers do not follow
  // here.
  ReadBookmark(*impl_->bookmark1, bookmark);
  QuietAbortPolicy([&] { cursor_->SetToRowBookmark(*impl_->bookmark1); });
}

void TQLXDataSet::InternalSetToRecord(TQLXRecordBuffer& buffer) {
  InternalGotoBookmark(buffer.Bookmark);
}

// Tests the bookmark by going there, which moves the cursor. CursorPosChanged comes first for that
// reason.
bool TQLXDataSet::IsBookmarkValid(const TQLXBookmark& bookmark) {
  if (cursor_ == nullptr || bookmark.empty()) return false;
  CursorPosChanged();
  ReadBookmark(*impl_->bookmark1, bookmark);
  try {
    return cursor_->SetToRowBookmark(*impl_->bookmark1);
  } catch (const std::exception& failure) {
    if (IsEngineAbort(failure)) return false;
    throw MakeError(failure);
  }
}

// An empty bookmark sorts after one that is not, and two empty ones are equal. The rest compare by
// the active index's key, with the row id deciding between equal keys.
std::int32_t TQLXDataSet::DoCompareBookmarks(const TQLXBookmark& a, const TQLXBookmark& b) {
  if (a.empty() && b.empty()) return 0;
  if (b.empty()) return -1;
  if (a.empty()) return 1;
  if (cursor_ == nullptr) return 0;
  ReadBookmark(*impl_->bookmark1, a);
  ReadBookmark(*impl_->bookmark2, b);
  qlx::TQLXListCompareOptions options;
  const qlx::Int32 order = impl_->bookmark1->Compare(*impl_->bookmark2, options);
  if (order != 0 || !impl_->bookmarkHasRowId) return order;
  return qlx::CompareOrderedValues(impl_->bookmark1->GetRowId(), impl_->bookmark2->GetRowId());
}

// ----- Locate and lookup -------------------------------------------------------------

bool TQLXDataSet::LocateRecord(const std::string& keyFields, const std::vector<TQLXVariant>& values,
                               bool caseInsensitive, bool partialKey) {
  // Shared by Locate and Lookup. It moves the cursor and leaves the buffers alone; resyncing or
  // reading the row is the caller's part.
  CheckBrowseMode();
  CursorPosChanged();
  if (keyFields.find_first_not_of(" \t") == std::string::npos)
    DatabaseError("No fields specified for locate");
  bool found = false;
  try {
    std::unique_ptr<qlx::TQLXMappedCursorColumns> columns = cursor_->ParseColumnList(keyFields);
    auto keys = qlx::TQLXContainedCursorColumnValues::Create(*columns);
    // Pairs values with columns as far as both go: three columns with two values set the first two
    // keys.
    const auto count = std::min(static_cast<qlx::Int32>(values.size()), keys->Count());
    for (qlx::Int32 i = 0; i < count; ++i)
      (*keys)[i].SetAsVariant(ToEngineVariant(values[static_cast<std::size_t>(i)]));
    // Only the last key can match in part, and only if it is text. The length counts wide
    // characters, so "Sm" gives 2; in other cases it stays 0.
    qlx::Int32 partialLength = 0;
    if (partialKey && count > 0) {
      qlx::TQLXValue& last = (*keys)[count - 1];
      if (!last.IsNull() && (last.DataType() == qlx::DT_CHAR ||
                             (last.DataType() == qlx::DT_BLOB && last.SubType() == qlx::ST_CLOB)))
        partialLength = static_cast<qlx::Int32>(last.GetAsWideString().size());
    }
    found = cursor_->LocateRow(*columns, *keys, partialLength, caseInsensitive);
  } catch (const std::exception& failure) {
    if (IsEngineAbort(failure)) return false;
    throw MakeError(failure);
  }
  return found;
}

// BeforeScroll fires before the search, so it comes even if nothing is found. The resync and
// AfterScroll follow only a success.
bool TQLXDataSet::Locate(const std::string& keyFields, const std::vector<TQLXVariant>& values,
                         bool caseInsensitive, bool partialKey) {
  CheckActive();
  Fire(TQLXDataSetEvent::BeforeScroll);
  const bool found = LocateRecord(keyFields, values, caseInsensitive, partialKey);
  if (found) {
    Resync(true);
    Fire(TQLXDataSetEvent::AfterScroll);
  }
  return found;
}

// Reads the found row into a temporary buffer and does not resync, so the active record stays in
// its buffer although the cursor has moved. Answers null when no row matches.
TQLXVariant TQLXDataSet::Lookup(const std::string& keyFields, const std::vector<TQLXVariant>& values,
                                const std::string& resultField) {
  CheckActive();
  if (!LocateRecord(keyFields, values, false, false)) return TQLXNull{};
  TQLXRecordBuffer& temp = TempBuffer();
  ConvertAllPolicy([&] { cursor_->GetCurrentRow(RowOf(temp), false); });
  CalculateFields(temp);
  // In this state the field reads from temp instead of the active record; the scope puts the old
  // state back after the value is taken.
  StateScope scope(*this, TQLXDataSetState::dsCalcFields, &temp);
  return FieldByName(resultField).Value();
}

// ----- BLOBs -------------------------------------------------------------------------

void TQLXDataSet::CloseBlob(TQLXField& field) {
  // Calculated fields have no engine value to unload.
  TQLXRecordBuffer* record = GetActiveRecordBuffer();
  if (record != nullptr && field.FieldNo() > 0) ColumnValue(*record, field)->UnloadBlob();
}

// ----- The database binding ---------------------------------------------------------------

TQLXDBDataSet::~TQLXDBDataSet() {
  // Removes the dataset from its owner, then clears the remaining flags, the last of which lets go
  // of the database.
  Destroying();
  if (owner_ != nullptr) owner_->RemoveComponent(*this);
  while (dbFlags_ != 0) {
    for (std::int32_t flag = 0; flag < 8; ++flag)
      if (dbFlags_ & (1u << flag)) {
        try {
          SetDBFlag(flag, false);
        } catch (...) {
          // Clears the bit by hand if SetDBFlag raised, so that the outer loop comes to an end.
          dbFlags_ &= static_cast<std::uint8_t>(~(1u << flag));
        }
      }
  }
}

// Refused while the dataset is open and also while a flag still holds the old database.
void TQLXDBDataSet::SetDatabaseName(const std::string& value) {
  if (NamesEqual(value, databaseName_) && value.size() == databaseName_.size()) return;
  CheckInactive();
  if (database_ != nullptr) DatabaseError("Cannot perform this operation on an open database");
  databaseName_ = value;
}

void TQLXDBDataSet::SetSessionName(const std::string& value) {
  if (value == sessionName_) return;
  CheckInactive();
  sessionName_ = value;
}

// Finds the session by name and opens the database there, which counts one use. SetDBFlag gives it
// back through CloseDatabase.
TQLXDatabase& TQLXDBDataSet::GetDatabase() {
  return RequireEngineInstance().GetSession(sessionName_).OpenDatabase(databaseName_);
}

// Each bit is one reason to hold the database: the first one set opens it, the last one cleared
// releases it. With bits 0 and 3 set the flags are 9; clearing bit 0 leaves 8 and keeps the
// database, clearing bit 3 lets it go. Answers the bit's former value.
bool TQLXDBDataSet::SetDBFlag(std::int32_t flag, bool value) {
  const auto bit = static_cast<std::uint8_t>(1u << (flag & 7));
  const bool previous = (dbFlags_ & bit) != 0;
  if (value && !previous) {
    if (dbFlags_ == 0) {
      // Registered while it holds the database, so that the database closes
      // it before the engine objects under it go.
      TQLXDatabase& database = GetDatabase();
      database_ = &database;
      database.impl_->AddClient(*this);
    }
    // Set after the database is open, so a failed open leaves the flags as they were.
    dbFlags_ |= bit;
  } else if (!value && previous) {
    dbFlags_ &= static_cast<std::uint8_t>(~bit);
    if (dbFlags_ == 0 && database_ != nullptr) {
      TQLXDatabase* database = database_;
      // Cleared before the calls below, which may come back to this dataset and must find it
      // without a database.
      database_ = nullptr;
      database->impl_->RemoveClient(*this);
      // Last, because this may destroy a temporary database; the pointer must not be used
      // afterwards.
      if (TQLXSession* session = database->Session()) session->CloseDatabase(*database);
    }
  }
  return previous;
}

// Called when the database itself closes. It closes the dataset and clears its flags whatever
// fails, and puts the first failure in the caller's slot. While closingFailure_ is set,
// DoBeforeClose does not let a handler stop the close.
void TQLXDBDataSet::CloseForDatabase(std::exception_ptr& failure) {
  std::exception_ptr* const outer = closingFailure_;
  closingFailure_ = &failure;
  ScopeExit restore([&] { closingFailure_ = outer; });
  auto keep = [&] {
    if (!failure) failure = std::current_exception();
  };
  try {
    CloseDataSet();
  } catch (...) {
    keep();
  }
  // Closing the cursor clears flag 0; this takes the flags set for other reasons.
  for (std::int32_t flag = 0; flag < 8 && dbFlags_ != 0; ++flag) {
    if ((dbFlags_ & (1u << flag)) == 0) continue;
    try {
      SetDBFlag(flag, false);
    } catch (...) {
      keep();
    }
  }
}

// Drops the tie without a word to the database: no client is removed and no use is given back.
void TQLXDBDataSet::ForgetDatabase() {
  database_ = nullptr;
  dbFlags_ = 0;
}

void TQLXDBDataSet::DoBeforeClose() {
  if (closingFailure_ == nullptr) {
    TQLXDataSet::DoBeforeClose();
    return;
  }
  // Its database is closing: a BeforeClose handler that raises cannot keep
  // the dataset open on it, and an unposted edit is cancelled all the same.
  try {
    TQLXDataSet::DoBeforeClose();
  } catch (...) {
    if (!*closingFailure_) *closingFailure_ = std::current_exception();
    using enum TQLXDataSetState;
    // The failure may have come before TQLXDataSet::DoBeforeClose got to its own Cancel, so the
    // edit is cancelled here.
    if (State() == dsEdit || State() == dsInsert || State() == dsSetKey) {
      try {
        Cancel();
      } catch (...) {
      }
    }
  }
}

// Flag 0 holds the database for as long as the cursor is open. It is set first, since the cursor
// needs an open database, and taken back if the opening fails.
void TQLXDBDataSet::OpenCursor() {
  SetDBFlag(0, true);
  try {
    TQLXDataSet::OpenCursor();
  } catch (...) {
    SetDBFlag(0, false);
    throw;
  }
}

void TQLXDBDataSet::CloseCursor() {
  // Let go after the base class has freed the cursor: ReturnCursor needs the database's handle for
  // that. The scope does it even if the close raises.
  ScopeExit release([this] { SetDBFlag(0, false); });
  TQLXDataSet::CloseCursor();
}

// False means that the database did not take the cursor, or that there is no open one, and
// FreeCursor then deletes it.
bool TQLXDBDataSet::ReturnCursor(qlx::TQLXCursor* cursor) {
  qlx::TQLXDatabaseManager* handle = database_ != nullptr ? database_->Handle() : nullptr;
  return handle != nullptr && handle->FreeObject(qlx::TQLXDatabaseObjectKind::Cursor, cursor);
}

}  // namespace quillbase
