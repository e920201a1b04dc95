// Cursor rows: one row as a client of a cursor holds it. The row image (the
// layout of qlxrow.h) lives in the row's own memory stream; the row values
// are laid over it and send their BLOB and computed-column hooks to the
// cursor; the header fields are those the table storage reports. A row's
// bookmark and key point at the row's own values, so they always show its
// current content.
//
// Stream forms (little-endian):
//   basic:    Int32 RowNumber, byte RowStatus, Int32 RowVersion,
//             Int32 UpdateCount, Int32 ExtraHeaderWord, then the image after
//             its 17-byte header (RowDataSize - 17 bytes)
//   extended: the basic form; with modified flags one byte per value in
//             column order; with BLOBs the BLOB section:
//               Int32 n (BLOB and CLOB values that are modified; 0 when none),
//               n x { Int32 column index, Int32 size, size bytes }
// Reading a BLOB section checks every count, column index and size before
// it is used: a section that does not fit the row or the stream raises
// error 600.
//
// A row is made by its cursor's NewRow and must not outlive the cursor. Not
// thread-safe.
#pragma once

#include <memory>
#include <new>

#include "qlxrow.h"
#include "qlxtypes.h"
#include "qlxvalues.h"

namespace qlx {

class TQLXCursor;
class TQLXCursorRow;

// The row a cursor keeps for its next NewRow (owned), and whether it keeps
// one still (not once it closes). Rows reach it by a weak reference: a row
// freed after its cursor is destroyed as any other.
struct TQLXSpareRowSlot {
  TQLXCursorRow* row = nullptr;
  bool keeps = true;
};

// Row values whose hooks go to the cursor of their row.
class TQLXCursorRowValues : public TQLXRowValues {
 public:
  // Use TQLXRowValues::Create<TQLXCursorRowValues>(row, columns, computed).
  TQLXCursorRowValues(TQLXCursorRow& row, TQLXColumns& columns, bool computedColumns);

  void ReadBlob(Int32 block, TQLXMemoryStream& stream, bool compressed) override;
  void WriteBlob(void* context, Int32& block, Int32& size, Int32 compression,
                 TQLXMemoryStream& stream) override;
  void EvaluateComputed(TQLXExprToken* tree, TQLXValue& result) override;

  TQLXCursorRow& Row() const { return row_; }

 private:
  TQLXCursorRow& row_;
};

// Values of one cursor row read against the cursor's active index; points
// at the row's values (the row adds them).
class TQLXCursorKeyValues : public TQLXKeyValues {
 public:
  // Use TQLXValues::Create<TQLXCursorKeyValues>(row).
  explicit TQLXCursorKeyValues(TQLXCursorRow& row);

  // Of the active index; 0 and false for a position it does not have.
  Int32 GetColumnCollation(Int32 index) const override;
  bool GetColumnDescending(Int32 index) const override;
  // The row's hidden row id (its first value) under a plain, foreign-key or
  // unique index; 0 under a primary key, a text index or no active index.
  Int32 GetRowId() const override;
  // The row id is the row's own: nothing to store.
  void SetRowId(Int32 /*id*/) override {}

  TQLXCursorRow& Row() const { return row_; }

 private:
  TQLXCursorRow& row_;
};

// A row's bookmark.
class TQLXBookmarkValues : public TQLXCursorKeyValues {
 public:
  using TQLXCursorKeyValues::TQLXCursorKeyValues;
};

class TQLXCursorRow final {
 public:
  // The image sized to the cursor's row size, the values over it, the
  // bookmark composed; header fields 0.
  TQLXCursorRow(TQLXCursor& cursor, bool computedColumns);
  virtual ~TQLXCursorRow();
  TQLXCursorRow(const TQLXCursorRow&) = delete;
  TQLXCursorRow& operator=(const TQLXCursorRow&) = delete;
  // A freed row goes back to its cursor's spare slot when the cursor lives
  // and keeps none yet; otherwise it is destroyed.
  void operator delete(TQLXCursorRow* row, std::destroying_delete_t);

  // The header fields, then the image after the header; the bookmark and
  // key stay bound to this row's values.
  virtual void Assign(const TQLXCursorRow& other);
  virtual void SaveToStream(TQLXMemoryStream& stream);
  virtual void LoadFromStream(TQLXMemoryStream& stream);
  virtual void SaveToStreamEx(TQLXMemoryStream& stream, bool withModified, bool withBlobs);
  virtual void LoadFromStreamEx(TQLXMemoryStream& stream, bool withModified, bool withBlobs);

  // Bookmark := this row's values of the cursor's bookmark columns.
  void BuildBookmark();
  // Every value NULL and not modified; the header fields stay.
  void ClearValues();
  // The BLOB section. Reading loads the values' BLOB streams without marking
  // them modified.
  void ReadBlobsFromStream(TQLXMemoryStream& stream);
  void WriteBlobsToStream(TQLXMemoryStream& stream);

  TQLXCursor& Cursor() const { return cursor_; }
  TQLXMemoryStream& RowBuffer() const { return *rowBuffer_; }
  Int32 RowNumber() const { return rowNumber_; }
  void SetRowNumber(Int32 value) { rowNumber_ = value; }
  // 0 live, 1 deleted, 4 recycled slot.
  UInt8 RowStatus() const { return rowStatus_; }
  void SetRowStatus(UInt8 value) { rowStatus_ = value; }
  Int32 RowVersion() const { return rowVersion_; }
  void SetRowVersion(Int32 value) { rowVersion_ = value; }
  Int32 UpdateCount() const { return updateCount_; }
  void SetUpdateCount(Int32 value) { updateCount_ = value; }
  Int32 ExtraHeaderWord() const { return extraHeaderWord_; }
  void SetExtraHeaderWord(Int32 value) { extraHeaderWord_ = value; }
  TQLXCursorRowValues& Values() const { return *values_; }
  TQLXBookmarkValues& Bookmark() const { return *bookmark_; }
  TQLXCursorKeyValues& Key() const { return *key_; }
  bool ComputedColumns() const { return values_->ComputedColumns(); }

 private:
  friend class TQLXCursor;

  // Whether the row's values are still those of its cursor's columns, one
  // for one: a kept row is handed out again only then.
  bool FitsCursorColumns() const;
  // Back to what the constructor leaves: header fields 0, the image its
  // full size and zeroed under writable values that hold no state, BLOB
  // owner stamps 0, the bookmark composed for the cursor's active index
  // now, the key empty.
  void Renew();
  void WriteHeader(TQLXMemoryStream& stream) const;
  void ReadHeader(TQLXMemoryStream& stream);

  TQLXCursor& cursor_;
  std::unique_ptr<TQLXMemoryStream> rowBuffer_;
  Int32 rowNumber_ = 0;
  UInt8 rowStatus_ = 0;
  Int32 rowVersion_ = 0;
  Int32 updateCount_ = 0;
  Int32 extraHeaderWord_ = 0;
  std::unique_ptr<TQLXCursorRowValues> values_;
  std::unique_ptr<TQLXBookmarkValues> bookmark_;
  std::unique_ptr<TQLXCursorKeyValues> key_;
  std::weak_ptr<TQLXSpareRowSlot> spareSlot_;
};

}  // namespace qlx
