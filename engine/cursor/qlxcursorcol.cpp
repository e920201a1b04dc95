/*
 * Ties the columns a cursor shows to the table and index columns behind them. Cursor columns and
 * bookmark columns store a column ID and look up the table column on first use through the list
 * that owns them, then keep the pointer. The mapped lists pick out some of these columns for
 * searches and can be streamed as positions. The contained value lists create values typed after
 * such a list or after the cursor's active index. Both key values and cursor code reach that index
 * through ActiveIndexOf and ActiveIndexColumn, which answer null instead of raising when there is
 * none.
 */
#include "qlxcursorcol.h"

#include "qlxcontained.h"
#include "qlxcursor.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxstring.h"

namespace qlx {

namespace {

[[noreturn]] void RaiseBadPosition(Int64 position, Int64 count) {
  throw EQLXException(ecFile,
                      FormatText("File manager error (%s)",
                                 {FormatText("Invalid column position %s for %s cursor columns",
                                             {Int64ToStr(position), Int64ToStr(count)})}));
}

[[noreturn]] void RaiseBadColumnCount(Int64 count, Int64 remaining) {
  throw EQLXException(ecFile, FormatText("File manager error (%s)",
                                         {FormatText("Invalid column count %s with %s bytes left",
                                                     {Int64ToStr(count), Int64ToStr(remaining)})}));
}

}  // namespace

TQLXIndex* ActiveIndexOf(const TQLXCursor& cursor) {
  const Int32 active = cursor.GetActiveIndex();
  const TQLXCursorIndexes& indexes = cursor.Indexes();
  // The range check covers the base cursor's -1 as well as a number beyond the index list.
  return active >= 0 && active < indexes.Count() ? indexes.GetItem(active) : nullptr;
}

// Null past the last column lets callers loop until null without asking for a count first.
TQLXIndexColumn* ActiveIndexColumn(const TQLXCursor& cursor, Int32 position) {
  const TQLXIndex* index = ActiveIndexOf(cursor);
  if (!index) return nullptr;
  TQLXIndexColumns& columns = index->IndexColumns();
  if (position < 0 || position >= columns.Count()) return nullptr;
  return columns.GetItem(position);
}

// ---------------------------------------------------------------------------
// TQLXCursorColumn

void TQLXCursorColumn::Assign(const TQLXConfigObject& source, bool flag) {
  TQLXCatalogObject::Assign(source, flag);
  if (const auto* other = dynamic_cast<const TQLXCursorColumn*>(&source))
    columnID_ = other->columnID_;
}

bool TQLXCursorColumn::IsEqual(const TQLXConfigObject& other, bool compareIDs) const {
  if (!TQLXCatalogObject::IsEqual(other, compareIDs)) return false;
  const auto* column = dynamic_cast<const TQLXCursorColumn*>(&other);
  // An object that is not a cursor column has no column ID to compare, so the base comparison
  // alone decides.
  return !column || column->columnID_ == columnID_;
}

void TQLXCursorColumn::SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const {
  TQLXCatalogObject::SaveToStream(stream, keyOnly);
  // The ID follows the base fields, and LoadFromStream reads in the same order; the two must
  // change together.
  stream.WriteInteger(columnID_);
}

void TQLXCursorColumn::LoadFromStream(TQLXMemoryStream& stream) {
  TQLXCatalogObject::LoadFromStream(stream);
  columnID_ = stream.ReadInteger();
}

// Needs an owning list with a cursor unless the pointer is already set. Without one it answers
// null and caches nothing, so a later call, after the column has been added to a list, can still
// find it.
TQLXColumn* TQLXCursorColumn::GetColumn() const {
  if (cachedColumn_) return cachedColumn_;
  const auto* list = dynamic_cast<const TQLXCursorColumns*>(Owner());
  if (!list || !list->Cursor()) return nullptr;
  cachedColumn_ = static_cast<TQLXColumn*>(list->Cursor()->Columns().FindByID(columnID_, true));
  return cachedColumn_;
}

// Stores pointer and ID together, which lets the column answer GetColumn before it belongs to a
// list, as in BuildCursorColumns. A null column gives ID 0.
void TQLXCursorColumn::SetColumn(TQLXColumn* column) {
  cachedColumn_ = column;
  columnID_ = column ? column->ID() : 0;
}

// ---------------------------------------------------------------------------
// TQLXCursorColumns and TQLXMappedCursorColumns

std::unique_ptr<TQLXConfigObject> TQLXCursorColumns::CreateMember() {
  return std::make_unique<TQLXCursorColumn>();
}

TQLXCursorColumn* TQLXCursorColumns::GetItem(Int32 index) const {
  return static_cast<TQLXCursorColumn*>(TQLXCatalogObjects::GetItem(index));
}

// Writes a count and then each column's position in the cursor's full list, not its ID or name.
// The reader must therefore have cursor columns in the same order to get the same selection back.
void TQLXMappedCursorColumns::SaveToStream(TQLXMemoryStream& stream, bool /*keyOnly*/) const {
  stream.WriteInteger(Count());
  for (Int32 i = 0; i < Count(); ++i) stream.WriteInteger(GetItem(i)->IndexInOwner());
}

void TQLXMappedCursorColumns::LoadFromStream(TQLXMemoryStream& stream) {
  Clear();
  const Int32 count = stream.ReadInteger();
  const Int32 remaining = stream.GetRemaining();
  // Each position takes 4 bytes, so the count is checked against what the stream still holds
  // before the loop starts. With 11 bytes left at most 2 positions fit, and a count of 3 raises.
  if (count < 0 || count > remaining / 4) RaiseBadColumnCount(count, remaining);
  const TQLXCursorColumns& own = Cursor()->CursorColumns();
  for (Int32 i = 0; i < count; ++i) {
    const Int32 position = stream.ReadInteger();
    if (position < 0 || position >= own.Count()) {
      // Drops the columns added so far, so a failed load leaves an empty list and not half of one.
      // The position check must come before GetItem, which is given the number as an index.
      Clear();
      RaiseBadPosition(position, own.Count());
    }
    Add(own.GetItem(position));
  }
}

// ---------------------------------------------------------------------------
// TQLXMappedColumns and TQLXCursorIndexes

void TQLXMappedColumns::Assign(const TQLXConfigObject& source, bool flag) {
  // A mapped list holds cursor columns, so each is replaced by its table column, in list order. A
  // source of another type takes the base path.
  const auto* mapped = dynamic_cast<const TQLXMappedCursorColumns*>(&source);
  if (!mapped) {
    TQLXColumns::Assign(source, flag);
    return;
  }
  Clear();
  for (Int32 i = 0; i < mapped->Count(); ++i) Add(mapped->GetItem(i)->GetColumn());
}

// Gives the index list the cursor's own table columns, so that its indexes refer to the same
// column objects as the cursor.
TQLXColumns* TQLXCursorIndexes::GetColumns() const {
  return cursor_ ? &cursor_->Columns() : nullptr;
}

// ---------------------------------------------------------------------------
// TQLXBookmarkColumn and TQLXBookmarkColumns

void TQLXBookmarkColumn::Assign(const TQLXConfigObject& source, bool flag) {
  TQLXIndexColumn::Assign(source, flag);
  // GetColumn only caches on the source; its definition does not change.
  if (auto* other = dynamic_cast<TQLXIndexColumn*>(const_cast<TQLXConfigObject*>(&source)))
    cachedColumn_ = other->GetColumn();
}

// Looks the ID up in the column list that the owning bookmark list was given, which for a cursor
// is its Columns. Without an owner or such a list the answer is null and nothing is cached.
TQLXColumn* TQLXBookmarkColumn::GetColumn() {
  if (cachedColumn_) return cachedColumn_;
  const auto* list = dynamic_cast<const TQLXBookmarkColumns*>(Owner());
  if (!list || !list->Columns()) return nullptr;
  cachedColumn_ = static_cast<TQLXColumn*>(list->Columns()->FindByID(ColumnID(), true));
  return cachedColumn_;
}

std::unique_ptr<TQLXConfigObject> TQLXBookmarkColumns::CreateMember() {
  return std::make_unique<TQLXBookmarkColumn>();
}

TQLXBookmarkColumn* TQLXBookmarkColumns::GetItem(Int32 index) const {
  return static_cast<TQLXBookmarkColumn*>(TQLXIndexColumns::GetItem(index));
}

// ---------------------------------------------------------------------------
// TQLXContainedCursorColumnValues

namespace {

// A contained value of class T typed in the order every value is typed.
template <typename T = TQLXContainedValue>
std::unique_ptr<TQLXValue> NewTypedValue(Int32 characterSet, const TQLXColumn& column,
                                         Int32 collation) {
  auto value = TQLXContainedValue::Create<T>(characterSet);
  value->SetDataType(column.DataType());
  value->SetSubType(column.SubType());
  value->SetLength(column.Length());
  value->SetScale(column.Scale());
  value->SetCollation(collation);
  return value;
}

}  // namespace

TQLXContainedCursorColumnValues::TQLXContainedCursorColumnValues(TQLXMappedCursorColumns& columns)
    : TQLXValues(columns.Cursor()->CharacterSet()), columns_(columns) {}

std::unique_ptr<TQLXContainedCursorColumnValues> TQLXContainedCursorColumnValues::Create(
    TQLXMappedCursorColumns& columns) {
  auto list = TQLXValues::Create<TQLXContainedCursorColumnValues>(columns);
  // Filled after construction, because CreateValue needs the finished object with its column list
  // and character set. The list ends up with one value per mapped column, at the same position.
  for (Int32 i = 0; i < columns.Count(); ++i) list->Add(list->CreateValue(i));
  return list;
}

std::unique_ptr<TQLXValue> TQLXContainedCursorColumnValues::CreateValue(Int32 index) {
  const TQLXColumn& column = *columns_.GetItem(index)->GetColumn();
  // Uses the table column's own collation, whereas key values take theirs from the index column.
  return NewTypedValue(CharacterSet(), column, column.Collation());
}

// ---------------------------------------------------------------------------
// TQLXContainedCursorKeyValues

TQLXContainedCursorKeyValues::TQLXContainedCursorKeyValues(TQLXCursor& cursor)
    : TQLXKeyValues(cursor.CharacterSet()), cursor_(cursor) {}

// Adds one value per column of the active index; for a two-column index, positions 0 and 1 give
// values and position 2 ends the loop. Without an active index nothing is added. Existing values
// are not cleared, so a second call appends another set.
void TQLXContainedCursorKeyValues::AddIndexValues() {
  for (Int32 i = 0; ActiveIndexColumn(cursor_, i); ++i) Add(CreateValue(i));
}

std::unique_ptr<TQLXValue> TQLXContainedCursorKeyValues::CreateValue(Int32 index) {
  TQLXIndexColumn* indexColumn = ActiveIndexColumn(cursor_, index);
  if (!indexColumn) return nullptr;
  // Type and length come from the table column but the collation from the index column, so that
  // key text compares by the rules the index is ordered by.
  return NewTypedValue<TQLXContainedKeyValue>(CharacterSet(), *indexColumn->GetColumn(),
                                              indexColumn->Collation());
}

// Reads the active index at the time of the call. If another index is made active after the values
// were added, this answers for the new index while the values keep the typing of the old one.
Int32 TQLXContainedCursorKeyValues::GetColumnCollation(Int32 index) const {
  const TQLXIndexColumn* column = ActiveIndexColumn(cursor_, index);
  return column ? column->Collation() : 0;
}

bool TQLXContainedCursorKeyValues::GetColumnDescending(Int32 index) const {
  const TQLXIndexColumn* column = ActiveIndexColumn(cursor_, index);
  // A position outside the index, or no active index, counts as ascending.
  return column && column->Descending();
}

}  // namespace qlx
