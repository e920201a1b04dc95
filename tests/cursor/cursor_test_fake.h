// A cursor over a vector of rows, for the tests of the abstract cursor and of
// cursor rows: positions run from -1 (before the first row) to the row count
// (after the last), BLOBs live in a map of blocks, and every abstract
// operation the tests do not need answers false or does nothing.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "column_test_helpers.h"
#include "configobj_test_support.h"
#include "qlxcursor.h"
#include "qlxcursorrow.h"
#include "qlxenv.h"
#include "qlxindex.h"
#include "qlxrow.h"
#include "qlxtype.h"

namespace qlx::cursor_test {

using column_test::AddColumn;
using column_test::ColumnSpec;
using testing::RaisedEngineError;

// Column IDs of the fake's columns.
constexpr Int32 kRowIdColumn = 1;
constexpr Int32 kCodeColumn = 2;
constexpr Int32 kNameColumn = 3;
constexpr Int32 kPhotoColumn = 4;
constexpr Int32 kNoteColumn = 5;

// The public helpers build rows and indexes and move position_ directly; the overrides let the
// base class work on that state. NextRow and PriorRow make one bare step, while FirstRow, Next,
// Prior, LastRow and Resync finish through SkipRejectedRows, whose result they return. Reads
// depend on OnRow: off a row they give row number 0 and NULL values instead of failing.
class FakeCursor : public TQLXCursor {
 public:
  // Columns RowId (hidden Integer), Code Integer, Name VarChar(20), and
  // with blobs Photo BLOB and Note Char(4).
  explicit FakeCursor(bool withBlobs = true, Int32 characterSet = CHARSET_ANSI,
                      bool readOnly = false)
      : TQLXCursor("Stock", characterSet, readOnly, false) {
    // Column IDs start at 1 but value positions at 0, so Photo has ID 4 and is values[3]. RowId
    // takes values[0]; being hidden, it has no place among the cursor columns, where Code comes
    // first.
    AddColumn(Columns(), {"RowId", DT_INTEGER}, kRowIdColumn)->SetHidden(true);
    AddColumn(Columns(), {"Code", DT_INTEGER}, kCodeColumn);
    AddColumn(Columns(), {"Name", DT_CHAR, ST_NONE, 20}, kNameColumn);
    if (withBlobs) {
      AddColumn(Columns(), {"Photo", DT_BLOB}, kPhotoColumn);
      AddColumn(Columns(), {"Note", DT_CHAR, ST_FIXED, 4}, kNoteColumn);
    }
    Columns().Validate();
    BuildCursorColumns();
  }

  // Appends a stored row: row number = position + 1, row id = 100 + position.
  void AddRow(Int32 code, const std::string& name, const TQLXBytes& photo = {}) {
    std::unique_ptr<TQLXCursorRow> row = NewRow(false);
    row->ClearValues();
    // Taken before the push at the end, so the first row gets position 0, row number 1 and row id
    // 100, and the next one 1, 2 and 101.
    const Int32 position = static_cast<Int32>(rows_.size());
    row->SetRowNumber(position + 1);
    row->SetRowVersion(7);
    row->SetUpdateCount(3);
    TQLXCursorRowValues& values = row->Values();
    values[0].SetAsInteger(100 + position);
    values[1].SetAsInteger(code);
    values[2].SetAsString(name);
    if (!photo.empty()) {
      // Position 3 exists only when the cursor was built with blobs, so callers give no photo to a
      // cursor without them.
      TQLXMemoryStream& blob = values.Value(3).GetBlobStream();
      blob.WriteFromBytes(photo, 0, static_cast<Int32>(photo.size()));
      // Saving moves the bytes into a block and puts its number and size into the row image; a
      // null context will do, as WriteBlob ignores it.
      values.SaveBlobs(nullptr);
    }
    // The writes above marked the values as modified. Dropping the marks makes the row look as if
    // read from storage, which tests need when they count modified BLOBs.
    values.ClearModified();
    rows_.push_back(std::move(row));
  }

  // Adds an index of the given type over the columns with those IDs; a
  // column ID given negative gets a case-insensitive collation.
  TQLXIndex* AddIndex(const std::string& name, TQLXIndexType type, const std::vector<Int32>& ids) {
    // The unique_ptr keeps the member until Add has taken it; release comes after Add, so a throw
    // before then still frees the index, and the raw pointer stays usable for the caller.
    std::unique_ptr<TQLXConfigObject> member = Indexes().NewMember();
    auto* index = static_cast<TQLXIndex*>(member.get());
    index->SetName(name);
    index->SetIndexType(type);
    for (Int32 id : ids) {
      std::unique_ptr<TQLXConfigObject> columnMember = index->IndexColumns().NewMember();
      auto* column = static_cast<TQLXIndexColumn*>(columnMember.get());
      // The sign carries the collation choice and is removed for the lookup: -3 finds column 3,
      // Name. The index column then gets Name's collation as it is at this moment, with the
      // COLLATION_CI bit added, so a test sets a column's collation before adding the index.
      auto* definition = static_cast<TQLXColumn*>(Columns().FindByID(id < 0 ? -id : id, true));
      column->SetColumn(definition);
      if (id < 0) column->SetCollation(definition->Collation() | (1 << COLLATION_CI));
      index->IndexColumns().Add(column);
      columnMember.release();
    }
    Indexes().Add(index);
    member.release();
    return index;
  }

  Int32 Position() const { return position_; }
  void SetPosition(Int32 position) { position_ = position; }
  Int32 Count() const { return static_cast<Int32>(rows_.size()); }
  // The position must lie between 0 and Count() - 1. The reference outlives later AddRow calls,
  // because the vector moves pointers and not the rows.
  TQLXCursorRow& StoredRow(Int32 position) { return *rows_[static_cast<size_t>(position)]; }
  const std::map<Int32, TQLXBytes>& Blobs() const { return blobs_; }

  Int32 ReadBlobCalls = 0;
  Int32 WriteBlobCalls = 0;

  // Navigation.
  bool IsBOF() override { return rows_.empty() || position_ < 0; }
  // With three rows, position -1 is BOF and 3 is EOF. An empty cursor answers true to both,
  // whatever its position.
  bool IsEOF() override { return rows_.empty() || position_ >= Count(); }
  Int32 GetRowCount() override { return Count(); }
  Int32 GetTableRowCount() override { return Count(); }
  Int32 GetRowNumber() override { return OnRow() ? position_ + 1 : 0; }
  void ReadCurrentRow(TQLXCursorRow& row) override {
    if (OnRow()) {
      row.Assign(StoredRow(position_));
      return;
    }
    // Off a row the caller's row is reset in place, header and values both, so nothing of the row
    // it held before can be taken for the current one.
    row.SetRowNumber(0);
    row.SetRowStatus(0);
    row.SetRowVersion(0);
    row.SetUpdateCount(0);
    row.SetExtraHeaderWord(0);
    row.ClearValues();
  }
  void GetCurrentRow(TQLXCursorRow& row, bool lock) override {
    ReadCurrentRow(row);
    if (lock) LockRow(row, 0, 0);
  }
  void NextRow() override {
    if (position_ < Count()) ++position_;
  }
  void PriorRow() override {
    if (position_ >= 0) --position_;
  }
  bool FirstRow() override {
    position_ = rows_.empty() ? -1 : 0;
    return SkipRejectedRows(SKIP_FORWARD);
  }
  bool Next() override {
    NextRow();
    return SkipRejectedRows(SKIP_FORWARD);
  }
  bool Prior() override {
    PriorRow();
    return SkipRejectedRows(SKIP_BACKWARD);
  }
  bool LastRow() override {
    position_ = Count() - 1;
    return SkipRejectedRows(SKIP_BACKWARD);
  }
  bool Resync() override { return SkipRejectedRows(SKIP_IN_PLACE); }

  // Indexes.
  Int32 GetActiveIndex() const override { return activeIndex_; }
  void SetActiveIndex(Int32 index) override {
    if (index == activeIndex_ || index < 0 || index >= Indexes().Count()) return;
    // The base class runs while GetActiveIndex still answers the old index; the new one counts
    // from the next line.
    TQLXCursor::SetActiveIndex(index);
    activeIndex_ = index;
  }

  // BLOBs.
  void ReadBlob(Int32 /*rowVersion*/, Int32 block, TQLXMemoryStream& stream,
                bool /*compressed*/) override {
    ++ReadBlobCalls;
    // at() throws std::out_of_range for a block that was not written; block 0 is such a number, as
    // nextBlock_ starts at 1.
    const TQLXBytes& bytes = blobs_.at(block);
    stream.SetPosition(0);
    stream.WriteFromBytes(bytes, 0, static_cast<Int32>(bytes.size()));
  }
  void WriteBlob(void* /*context*/, Int32& block, Int32& size, Int32 /*compression*/,
                 TQLXMemoryStream& stream) override {
    ++WriteBlobCalls;
    // Takes a fresh block each time and leaves the old one in the map, so rewriting a BLOB does
    // not change what another row reads through the old number.
    block = nextBlock_++;
    size = stream.Size();
    TQLXBytes bytes(static_cast<size_t>(size));
    const Int64 saved = stream.GetPosition();
    stream.SetPosition(0);
    stream.ReadToBytes(bytes, 0, size);
    stream.SetPosition(saved);
    blobs_[block] = bytes;
  }
  void EvaluateComputed(TQLXExprToken* /*tree*/, TQLXRowValues& /*rowValues*/,
                        TQLXValue& result) override {
    result.SetAsInteger(0);
  }

  // Not needed by the tests.
  bool IsRangeActive() override { return false; }
  TQLXKeyValues* GetRangeStart() override { return nullptr; }
  TQLXKeyValues* GetRangeEnd() override { return nullptr; }
  bool IsFiltered() override { return false; }
  double GetLastFilterTime() override { return 0; }
  bool SetToRowNumber(Int32 /*rowNumber*/) override { return false; }
  void GetCollationName(Int32 /*collation*/, std::string& name) override { name.clear(); }
  bool RefreshCursor() override { return false; }
  bool InsertRow(TQLXCursorRow& /*row*/) override { return false; }
  bool UpdateRow(TQLXCursorRow& /*row*/) override { return false; }
  bool DeleteRow(TQLXCursorRow& /*row*/) override { return false; }
  void CancelRow(TQLXCursorRow& /*row*/) override {}
  void FlushCursor() override {}
  bool SetToRowBookmark(TQLXKeyValues& /*bookmark*/) override { return false; }
  bool SetToSequenceNumber(Int32 /*number*/) override { return false; }
  bool SetToRowValues(TQLXRowValues& /*values*/) override { return false; }
  bool LocateRow(TQLXMappedCursorColumns& /*columns*/, TQLXValues& /*values*/,
                 Int32 /*partialLength*/, bool /*ignoreCase*/) override {
    return false;
  }
  bool FindRowByKey(TQLXKeyValues& /*keyValues*/, bool /*partial*/, bool /*ignoreCase*/) override {
    return false;
  }
  bool SetRange(TQLXKeyValues& /*startKey*/, TQLXKeyValues& /*endKey*/) override { return false; }
  bool CancelRange() override { return false; }
  bool SetSequenceRange(Int32 /*first*/, Int32 /*last*/) override { return false; }
  bool CancelSequenceRange() override { return false; }
  Int32 CreateFilter(const std::string& /*text*/, bool /*caseInsensitive*/,
                     bool /*noPartialCompare*/, bool /*useCosts*/) override {
    return 0;
  }
  bool DropFilter(Int32 /*handle*/) override { return false; }
  bool ActivateFilter(Int32 /*handle*/) override { return false; }
  bool DeactivateFilter(Int32 /*handle*/) override { return false; }
  void LoadFromStream(TQLXMemoryStream& /*stream*/, Int32 /*length*/) override {}
  void SaveToStream(TQLXMemoryStream& /*stream*/, bool /*withLength*/) override {}
  bool EmptyCursor(Int32 /*flag*/) override { return false; }
  TQLXHandleObject* StartCachedUpdates() override { return nullptr; }
  bool ApplyCachedUpdates(Int32 /*flag*/) override { return false; }
  void CancelCachedUpdates() override {}

 private:
  bool OnRow() const { return position_ >= 0 && position_ < Count(); }

  // Destroyed before the base class, as members of a derived class are, so the rows are given up
  // while the cursor they belong to still stands.
  std::vector<std::unique_ptr<TQLXCursorRow>> rows_;
  Int32 position_ = -1;
  Int32 activeIndex_ = -1;
  std::map<Int32, TQLXBytes> blobs_;
  Int32 nextBlock_ = 1;
};

inline TQLXBytes BytesOf(const std::string& text) {
  return TQLXBytes(text.begin(), text.end());
}

}  // namespace qlx::cursor_test
