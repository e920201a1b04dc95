// Row values bound in place to row blocks, and the navigator that walks a
// table's rows in row-number order and inserts, updates and deletes them.
//
// TQLXRowsetRowValues lays a table's row values over a row block's image.
// Its BLOB and computed-column hooks go upward to the table manager through
// TQLXRowsetHost, which storage declares and the table manager implements,
// with the bound row's version as the BLOBs' owner stamp.
//
// TQLXRowsetNavigator keeps the current row in a row buffer outside the
// cache, so the cache may evict the block while the navigator stands on it:
// a copy of the row, or, for a file kept in this process's memory, the
// file's own bytes, kept alive and unchanged by the buffer whoever writes the
// file. Its values read them through a read-only binding. Moving onto a row
// whose number, version and update counter are unchanged copies nothing and
// keeps the values' loaded BLOBs. Sequential
// moves read a quarter of the cache ahead. Subclasses (cursors, filters)
// decide which rows are visible through IsRowAcceptable; the base accepts
// every slot, deleted ones included.
//
// Moves report through their aborted argument that another process changed
// the table (the cache was dropped): the move stopped and the caller starts
// it again. Next and Prior succeed when the move was not aborted and the end
// flag of their direction (IsEOF, IsBOF) is clear.
//
// Thread safety: none; a navigator belongs to one cursor or table manager.
#pragma once

#include <functional>
#include <memory>

#include "qlxnavigate.h"
#include "qlxrow.h"
#include "qlxrowsfile.h"

namespace qlx {

class TQLXExprToken;

// What row values need of the table manager above storage.
class TQLXRowsetHost {
 public:
  virtual ~TQLXRowsetHost() = default;
  // Fills stream (empty) with the BLOB whose chain starts at block and
  // carries ownerStamp, sized to what the BLOB storage holds.
  virtual void ReadBlob(Int32 ownerStamp, Int32 block, TQLXMemoryStream& stream,
                        bool compressed) = 0;
  // Stores stream as a BLOB stamped ownerStamp in a new chain, giving up
  // the chain at block (when above 0); returns the first block and the
  // stored size.
  virtual void WriteBlob(void* context, Int32 ownerStamp, Int32& block, Int32& size,
                         Int32 compression, TQLXMemoryStream& stream) = 0;
  // The chain at block, stamped ownerStamp, is no longer a row's: it is
  // freed once the row that dropped it is written.
  virtual void GiveUpBlob(Int32 /*ownerStamp*/, Int32 /*block*/) {}
  // Evaluates a computed column's expression over rowValues into result.
  virtual void EvaluateComputed(TQLXExprToken* tree, TQLXRowValues& rowValues,
                                TQLXValue& result) = 0;
};

class TQLXRowsetRowValues : public TQLXRowValues {
 public:
  // Use TQLXRowValues::Create<TQLXRowsetRowValues>(characterSet, columns, host).
  TQLXRowsetRowValues(TQLXCharacterSet characterSet, TQLXColumns& columns, TQLXRowsetHost& host);

  // Binds the values to row's image for reading and writing (nullptr:
  // unbound) and forgets the BLOB owner stamp given for the image before.
  // The binding takes the row's writable bytes: a block shown where a file
  // kept in memory keeps it is copied first. REQUIRES: row outlives the
  // binding.
  void SetRow(TQLXRowsetRow* row);
  // Binds the values to row's bytes for reading only, where the row shows
  // them (a block of a file kept in memory is not copied); a write through
  // the values raises. A different row forgets the owner stamp as SetRow
  // does; the values' loaded state stays (the caller resets it for another
  // row's bytes).
  // REQUIRES: row outlives the binding, and its bytes stay as they are
  // while bound (a pinned block nobody changes meanwhile, or a private row).
  void ViewRow(const TQLXRowsetRow* row);
  const TQLXRowsetRow* Row() const { return row_; }
  // The stamp of the row whose BLOB chains the image refers to: the one
  // given by SetBlobOwner (or taken over by Assign), else the bound row's
  // version.
  Int32 OwnerStamp() const;
  // Also takes over the other row's owner stamp with its BLOB references.
  void Assign(const TQLXValues& other) override;

  void ReadBlob(Int32 block, TQLXMemoryStream& stream, bool compressed) override;
  void WriteBlob(void* context, Int32& block, Int32& size, Int32 compression,
                 TQLXMemoryStream& stream) override;
  void EvaluateComputed(TQLXExprToken* tree, TQLXValue& result) override;

 private:
  TQLXRowsetHost& host_;
  const TQLXRowsetRow* row_ = nullptr;
};

class TQLXRowsetNavigator : public TQLXNavigator {
 public:
  // REQUIRES: rows is open while the navigator moves, and rows and host
  // outlive the navigator.
  TQLXRowsetNavigator(TQLXRowsetManager& rows, TQLXRowsetHost& host);
  ~TQLXRowsetNavigator() override;

  // ----- TQLXNavigator -----------------------------------------------------------

  // The header's row count.
  Int32 GetRowCount() override;
  // Row number 0, the buffer reset, every value NULL.
  void ClearCurrentRow() override;
  // The current row number, 0 when there is none.
  Int32 GetCurrentRow() override;
  // The search: see FindRowValues.
  bool FindRow(const TQLXKeyValues& values, Int32 count, bool& aborted, bool partial) override;
  // GoToRow without a read-ahead direction.
  void SetToRow(Int32 row, bool& aborted) override;
  // Positions are not kept by row order: nothing, and no change.
  void SetToSequence(Int32 sequence, bool& aborted) override;
  // The moves; each returns (or leaves in the flags) whether it reached an
  // acceptable row: true when not aborted and the direction's end flag is clear.
  bool First(bool& aborted) override;
  void Next(bool& aborted) override;
  void Prior(bool& aborted) override;
  bool Last(bool& aborted) override;

  // ----- Own operations ------------------------------------------------------------

  // number 0 or less: row 1; beyond the last block: the last block. BOF on
  // row 1, EOF on the last; read-ahead as the navigator's hint allows in
  // direction (0 none, NAVIGATE_FORWARD, NAVIGATE_BACKWARD). No settling.
  bool GoToRow(Int32 number, Int32 direction, bool& aborted);
  // GoToRow(number, direction) when getting the row reads nothing (see
  // TQLXTableFileManager::ShowAtHand): true. False, nothing changed, when
  // it would read, or number names no row.
  bool ShowAtHand(Int32 number);
  // The stored row number as ShowAtHand would show it, in a buffer of the
  // navigator's own apart from the current row's: the navigator stays
  // where it stands. For a caller that copies the row at once, between two
  // operations on the table (see TQLXTableFileManager::ShowAtHandToCopy).
  // Values valid until the next peek or the file's next get; nil where
  // getting the row would read, or number names no row.
  const TQLXRowsetRowValues* PeekAtHand(Int32 number);
  // Rows 1 to the block count: the first slot that is not deleted, that
  // IsRowAcceptable accepts and whose first count values equal search (the
  // last partially when asked) becomes current with both flags clear: true.
  // Without a match false; when the last slot was compared it is current,
  // with EOF set.
  bool FindRowValues(const TQLXValues& search, Int32 count, bool& aborted, bool partial);
  // Copies row into the current-row buffer unless it holds the same row
  // number, version and update counter; nullptr clears the current row.
  void SetCurrentRow(TQLXRowsetRow* row);

  // Takes a slot (the free list first), stamps it with version and copies
  // source's image into it; a recycled slot hands its BLOB references to
  // source, any other slot clears source's. Keeps the header counters.
  void InsertRow(Int32 version, TQLXRowValues& source, Int32& updateCount, Int32& rowNumber);
  // Copies source's image into the row; the version stays.
  void UpdateRow(TQLXRowValues& source, Int32 rowNumber, Int32& updateCount);
  // Marks the row deleted and puts its slot at the head of the free list;
  // its image, row id and BLOB references stay. 1007 when already deleted.
  // check, when given, sees the stored block first and may refuse by raising.
  void DeleteRow(Int32 rowNumber, Int32& updateCount,
                 const std::function<void(const TQLXRowsetRow&)>& check = {});

  TQLXRowsetManager& Rows() const { return rows_; }
  TQLXRowsetRow& CurrentRow() const { return *current_; }
  // Bound to the current-row buffer for reading only: the current row of a
  // file kept in memory shows the file's bytes, not a copy of them.
  TQLXRowsetRowValues& CurrentValues() const { return *currentValues_; }
  // The same values bound for a change of the current-row buffer (which takes
  // its own copy of the bytes first); the next move binds them for reading
  // only again.
  TQLXRowsetRowValues& CurrentValuesForChange();
  // Values for the callers' search keys, over a row buffer of their own.
  TQLXRowsetRowValues& SearchValues() const { return *searchValues_; }
  TQLXRowsetRowValues& WorkValues() const { return *workValues_; }

 protected:
  // Reads number (pinned) and makes it the current row; false when aborted.
  virtual bool Visit(Int32 number, Int32 readAheadCount, TQLXReadDirection direction,
                     bool& aborted);

 private:
  // With no slots: current row cleared, both flags set; true.
  bool ClearWhenEmpty();
  // Binds the current values to the current row's bytes for reading only.
  void ViewCurrentRow() { currentValues_->ViewRow(current_.get()); }
  // The slot as a row the caller changes; 601 for a number that names no slot.
  TQLXRowRef GetRowForChange(Int32 rowNumber);
  // Loads and marks for saving every stored BLOB that source only references.
  static void TakeOverBlobContents(TQLXRowValues& source);
  // Source's row image (after the row header) into row's image.
  static void CopyImage(TQLXRowValues& source, TQLXRowsetRow& row);

  TQLXRowsetManager& rows_;
  TQLXRowsetHost& host_;
  std::unique_ptr<TQLXRowsetRow> current_;
  std::unique_ptr<TQLXRowsetRow> searchRow_;
  std::unique_ptr<TQLXRowsetRowValues> currentValues_;
  std::unique_ptr<TQLXRowsetRowValues> searchValues_;
  std::unique_ptr<TQLXRowsetRowValues> workValues_;
  // PeekAtHand's, made at its first use.
  std::unique_ptr<TQLXRowsetRow> peekRow_;
  std::unique_ptr<TQLXRowsetRowValues> peekValues_;
};

}  // namespace qlx
