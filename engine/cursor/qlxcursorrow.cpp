/*
 * Holds one row of a cursor as a byte image with typed values laid over it, and moves that row to
 * and from streams. The values pass BLOB and computed-column work to the cursor, while bookmark
 * and key lists take collation, direction and row id from the active index. A row starts in its
 * constructor, may be parked in the cursor's spare slot when deleted, and must go through Renew
 * before it serves again. Saving and loading share one field order, so each writer and its reader
 * must change together.
 */
#include "qlxcursorrow.h"

#include "qlxcolumn.h"
#include "qlxcursor.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxindex.h"
#include "qlxstring.h"
#include "qlxtype.h"

namespace qlx {

namespace {

// A count of 5 with 12 bytes left gives "File manager error (Invalid BLOB count 5 with 12 bytes
// left)".
[[noreturn]] void RaiseBadBlobSection(const std::string& what, Int64 value, Int64 remaining) {
  throw EQLXException(ecFile,
                      FormatText("File manager error (%s)",
                                 {FormatText("Invalid BLOB %s %s with %s bytes left",
                                             {what, Int64ToStr(value), Int64ToStr(remaining)})}));
}

// Bytes of the smallest BLOB section entry: column index and size.
constexpr Int32 BLOB_ENTRY_HEADER_SIZE = 8;

}  // namespace

// ---------------------------------------------------------------------------
// TQLXCursorRowValues

TQLXCursorRowValues::TQLXCursorRowValues(TQLXCursorRow& row, TQLXColumns& columns,
                                         bool computedColumns)
    : TQLXRowValues(row.Cursor().CharacterSet(), columns, computedColumns), row_(row) {
  // The row creates its buffer before its values, so there is an image to bind to here.
  SetRowBuffer(&row.RowBuffer());
}

// The row's version goes along with the block number, so both must stem from the same image.
void TQLXCursorRowValues::ReadBlob(Int32 block, TQLXMemoryStream& stream, bool compressed) {
  row_.Cursor().ReadBlob(row_.RowVersion(), block, stream, compressed);
}

void TQLXCursorRowValues::WriteBlob(void* context, Int32& block, Int32& size, Int32 compression,
                                    TQLXMemoryStream& stream) {
  row_.Cursor().WriteBlob(context, block, size, compression, stream);
}

void TQLXCursorRowValues::EvaluateComputed(TQLXExprToken* tree, TQLXValue& result) {
  row_.Cursor().EvaluateComputed(tree, *this, result);
}

// ---------------------------------------------------------------------------
// TQLXCursorKeyValues

TQLXCursorKeyValues::TQLXCursorKeyValues(TQLXCursorRow& row)
    : TQLXKeyValues(row.Cursor().CharacterSet()), row_(row) {}

// Looked up at each call, so the answer follows a change of the active index, while the list's
// members stay as they were last composed.
Int32 TQLXCursorKeyValues::GetColumnCollation(Int32 index) const {
  const TQLXIndexColumn* column = ActiveIndexColumn(row_.Cursor(), index);
  return column ? column->Collation() : 0;
}

bool TQLXCursorKeyValues::GetColumnDescending(Int32 index) const {
  const TQLXIndexColumn* column = ActiveIndexColumn(row_.Cursor(), index);
  return column && column->Descending();
}

Int32 TQLXCursorKeyValues::GetRowId() const {
  const TQLXIndex* index = ActiveIndexOf(row_.Cursor());
  if (!index || row_.Values().Count() == 0) return 0;
  switch (index->IndexType()) {
    case INDEX_TYPE_INDEX:
    case INDEX_TYPE_FOREIGN_KEY:
    case INDEX_TYPE_UNIQUE:
      return row_.Values()[0].GetAsInteger();
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------
// TQLXCursorRow

TQLXCursorRow::TQLXCursorRow(TQLXCursor& cursor, bool computedColumns)
    : cursor_(cursor), rowBuffer_(std::make_unique<TQLXMemoryStream>(cursor.CharacterSet())) {
  rowBuffer_->SetSize(cursor.Columns().RowDataSize());
  values_ = TQLXRowValues::Create<TQLXCursorRowValues>(*this, cursor.Columns(), computedColumns);
  // Bookmark and key refer to the values, so the values must exist first. The members are declared
  // in the same order, which makes bookmark and key go before the values on destruction.
  bookmark_ = TQLXValues::Create<TQLXBookmarkValues>(*this);
  BuildBookmark();
  key_ = TQLXValues::Create<TQLXCursorKeyValues>(*this);
  spareSlot_ = cursor.SpareRowSlot();
}

TQLXCursorRow::~TQLXCursorRow() = default;

void TQLXCursorRow::operator delete(TQLXCursorRow* row, std::destroying_delete_t) {
  // A destroying delete runs before the destructor, so returning from this branch leaves the row
  // fully alive in the slot. The lock fails once the slot is gone, and an occupied slot sends the
  // row on to real destruction.
  if (const std::shared_ptr<TQLXSpareRowSlot> slot = row->spareSlot_.lock();
      slot != nullptr && slot->keeps && slot->row == nullptr) {
    slot->row = row;
    return;
  }
  // The language leaves both steps to a destroying delete: end the object, then release its
  // memory.
  row->~TQLXCursorRow();
  ::operator delete(row);
}

bool TQLXCursorRow::FitsCursorColumns() const {
  const TQLXColumns& columns = cursor_.Columns();
  if (values_->Count() != columns.Count()) return false;
  // Compares addresses, not contents: a definition that was rebuilt with equal properties still
  // makes the row unfit.
  for (Int32 i = 0; i < columns.Count(); ++i)
    if (&values_->Value(i).Column() != columns.GetItem(i)) return false;
  return true;
}

void TQLXCursorRow::Renew() {
  rowNumber_ = 0;
  rowStatus_ = 0;
  rowVersion_ = 0;
  updateCount_ = 0;
  extraHeaderWord_ = 0;
  // Every value forgets what it held, whatever the row noted: loaded BLOB
  // data and computed results belong to the client that freed the row.
  for (Int32 i = 0; i < values_->Count(); ++i) values_->Value(i).ResetState();
  // The values could have been laid over another image meanwhile, so they return to the row's own
  // buffer before SetAllNull works on them.
  values_->SetRowBuffer(rowBuffer_.get());
  rowBuffer_->SetSize(cursor_.Columns().RowDataSize());
  values_->SetAllNull();
  rowBuffer_->SetPosition(0);
  values_->SetBlobOwner(0);
  values_->SetTruncationCheck(true);
  // The active index can differ from the one the bookmark was last composed for.
  BuildBookmark();
  key_->Clear();
}

// Adds the row's own values in bookmark column order: columns at positions 3 and 1 give value 3,
// then value 1. The values must exist already.
void TQLXCursorRow::BuildBookmark() {
  bookmark_->Clear();
  TQLXBookmarkColumns& columns = cursor_.BookmarkColumns();
  for (Int32 i = 0; i < columns.Count(); ++i)
    bookmark_->Add(values_->Value(columns.GetItem(i)->GetColumn()->IndexInOwner()));
}

void TQLXCursorRow::ClearValues() {
  values_->SetAllNull();
}

void TQLXCursorRow::Assign(const TQLXCursorRow& other) {
  rowNumber_ = other.rowNumber_;
  rowStatus_ = other.rowStatus_;
  rowVersion_ = other.rowVersion_;
  updateCount_ = other.updateCount_;
  extraHeaderWord_ = other.extraHeaderWord_;
  // Both are row values: the image copy, without Assign's look at the type.
  values_->AssignRow(*other.values_);
}

// The fields take 4 + 1 + 4 + 4 + 4 = 17 bytes, in the order ReadHeader expects.
void TQLXCursorRow::WriteHeader(TQLXMemoryStream& stream) const {
  stream.WriteInteger(rowNumber_);
  stream.WriteByte(rowStatus_);
  stream.WriteInteger(rowVersion_);
  stream.WriteInteger(updateCount_);
  stream.WriteInteger(extraHeaderWord_);
}

void TQLXCursorRow::ReadHeader(TQLXMemoryStream& stream) {
  rowNumber_ = stream.ReadInteger();
  rowStatus_ = stream.ReadByte();
  rowVersion_ = stream.ReadInteger();
  updateCount_ = stream.ReadInteger();
  extraHeaderWord_ = stream.ReadInteger();
}

void TQLXCursorRow::SaveToStream(TQLXMemoryStream& stream) {
  WriteHeader(stream);
  values_->WriteRow(stream, false);
}

void TQLXCursorRow::LoadFromStream(TQLXMemoryStream& stream) {
  ReadHeader(stream);
  values_->ReadRow(stream, false);
}

// The stream does not record which options were used, so LoadFromStreamEx must get the same two
// flags.
void TQLXCursorRow::SaveToStreamEx(TQLXMemoryStream& stream, bool withModified, bool withBlobs) {
  WriteHeader(stream);
  values_->WriteRow(stream, withModified);
  if (withBlobs) WriteBlobsToStream(stream);
}

void TQLXCursorRow::LoadFromStreamEx(TQLXMemoryStream& stream, bool withModified, bool withBlobs) {
  ReadHeader(stream);
  values_->ReadRow(stream, withModified);
  if (withBlobs) ReadBlobsFromStream(stream);
}

void TQLXCursorRow::WriteBlobsToStream(TQLXMemoryStream& stream) {
  TQLXColumns& columns = cursor_.Columns();
  if (!columns.HasBlobColumns()) {
    stream.WriteInteger(0);
    return;
  }
  TQLXSelectedColumns& blobColumns = columns.GetBlobColumns();
  // The count precedes the entries, so the modified values are counted in a pass of their own. One
  // modified BLOB of 10 bytes makes a section of 4 + 8 + 10 = 22 bytes.
  Int32 count = 0;
  for (Int32 i = 0; i < blobColumns.Count(); ++i)
    if (values_->Value(blobColumns.GetItem(i)->IndexInOwner()).Modified()) ++count;
  stream.WriteInteger(count);
  for (Int32 i = 0; i < blobColumns.Count(); ++i) {
    const Int32 index = blobColumns.GetItem(i)->IndexInOwner();
    TQLXRowValue& value = values_->Value(index);
    if (!value.Modified()) continue;
    TQLXMemoryStream& blob = value.GetBlobStream();
    stream.WriteInteger(index);
    stream.WriteInteger(blob.Size());
    blob.SaveToStream(stream, 0);
  }
}

void TQLXCursorRow::ReadBlobsFromStream(TQLXMemoryStream& stream) {
  const Int32 count = stream.ReadInteger();
  const Int32 blobColumnCount =
      cursor_.Columns().HasBlobColumns() ? cursor_.Columns().GetBlobColumns().Count() : 0;
  // Each entry needs at least 8 bytes, so 20 remaining bytes allow no more than 2 entries. A later
  // entry that fails its checks leaves the earlier ones loaded.
  if (count < 0 || count > blobColumnCount ||
      count > stream.GetRemaining() / BLOB_ENTRY_HEADER_SIZE)
    RaiseBadBlobSection("count", count, stream.GetRemaining());
  for (Int32 i = 0; i < count; ++i) {
    const Int32 index = stream.ReadInteger();
    const Int32 size = stream.ReadInteger();
    if (index < 0 || index >= values_->Count() ||
        values_->Value(index).Column().DataType() != DT_BLOB)
      RaiseBadBlobSection("column index", index, stream.GetRemaining());
    // Checked before SetSize, so a damaged size cannot decide an allocation.
    if (size < 0 || size > stream.GetRemaining())
      RaiseBadBlobSection("size", size, stream.GetRemaining());
    auto* value = dynamic_cast<TQLXStaticRowValue*>(&values_->Value(index));
    if (!value) {
      // A computed BLOB is evaluated from the row, not taken from a stream.
      stream.SetPosition(stream.GetPosition() + size);
      continue;
    }
    // Called for its effect: it raises when the value has no stream, so the dereference below is
    // valid.
    value->GetBlobStream();
    TQLXStaticRowValueBlobMemoryStream& blob = *value->BlobStream();
    {
      // While this guard lives, resizing and filling the stream do not mark the value modified or
      // change its null flag.
      TQLXBlobStreamLoading loading(blob);
      blob.SetSize(size);
      if (size > 0) blob.LoadFromStream(stream, size);
      blob.SetPosition(0);
    }
    // Without this the next access would load the stored data over the bytes just read.
    value->SetBlobLoaded(true);
  }
}

}  // namespace qlx
