// TQLXCursor: the one interface through which everything above the storage
// engine reads and changes rows. The local engine implements it over tables,
// views and query results; a remote session forwards each operation to a
// server. The base holds what every implementation shares: name, character
// set and access flags, the column, cursor-column, bookmark-column and index
// lists, the record of the rows this cursor has locked, the cached begin and
// end flags, and the client's row filter; on top of the abstract navigation it
// supplies the row-filter walk, the choice of the active index, column-list
// parsing, index choice for a set of columns and the match of the current row
// against key values.
//
// Contract of the implementations:
// - Every positioning operation ends with SkipRejectedRows: direction 1 after
//   moves forward (FirstRow, Next), 2 after moves backward (LastRow, Prior), 0
//   otherwise, and answers its result where it has a Boolean result. Clients
//   read CachedBOF and CachedEOF after a move.
// - Operations that change rows (insert, update, delete, empty, loading from
//   a stream) call CheckWritable first.
// - SetActiveIndex overrides run the base behaviour first.
// - The manager that opens a cursor fills Columns (hidden row-id column
//   first) and Indexes and then calls BuildCursorColumns.
//
// Rows, mapped column lists and contained value lists made for a cursor must
// be freed before it.
//
// Not thread-safe: a cursor belongs to one session and is used by one thread
// at a time; it takes no lock of its own.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "qlxcursorcol.h"
#include "qlxcursorrow.h"
#include "qlxhandle.h"
#include "qlxtypes.h"

namespace qlx {

class TQLXExprToken;
class TQLXKeyValues;
class TQLXMemoryStream;
class TQLXRowLocks;
class TQLXStream;
struct TQLXTransferOptions;
class TQLXRowValues;
class TQLXValue;
class TQLXValues;

// Base of the filters a cursor creates; its Handle is the number CreateFilter
// returns.
class TQLXFilter : public TQLXHandleObject {};

// The client's row filter: sets Accept for the row in the cursor's FilterRow.
// Accept is true when the handler is called.
using TQLXRowFilterEvent = std::function<void(bool& accept)>;

// Directions of SkipRejectedRows.
constexpr Int32 SKIP_IN_PLACE = 0;
constexpr Int32 SKIP_FORWARD = 1;
constexpr Int32 SKIP_BACKWARD = 2;

class TQLXCursor : public TQLXHandleObject {
 public:
  TQLXCursor(const std::string& name, Int32 characterSet, bool readOnly, bool exclusive);
  ~TQLXCursor() override;

  // --- Virtual operations (abstract unless a base behaviour is noted) ------

  // -1 in the base: no active index.
  virtual Int32 GetActiveIndex() const { return -1; }
  // Base: nothing when index is the active one or outside the list;
  // otherwise the bookmark columns become the index's columns,
  // BookmarkHasRowId is set unless it is the primary key, ActiveIndexName
  // takes its name and the FilterRow's bookmark is recomposed.
  virtual void SetActiveIndex(Int32 index);
  virtual bool IsRangeActive() = 0;
  // Nil when no range is active.
  virtual const TQLXKeyValues* GetRangeStart() = 0;
  virtual const TQLXKeyValues* GetRangeEnd() = 0;
  // Error 1000.
  [[noreturn]] virtual void RaiseReadOnlyError();
  // Base: the cached flags.
  virtual bool IsBOF() { return cachedBOF_; }
  virtual bool IsEOF() { return cachedEOF_; }
  // Error 1001 with message.
  [[noreturn]] virtual void RaiseFilterError(const std::string& message);
  virtual bool IsFiltered() = 0;
  // Seconds the last ActivateFilter took.
  virtual double GetLastFilterTime() = 0;
  virtual Int32 GetRowNumber() = 0;
  virtual bool SetToRowNumber(Int32 rowNumber) = 0;
  // Base: whether RowLocks holds the current row.
  virtual bool IsCurrentRowLocked();
  // Rows visible through the cursor (after filters and ranges).
  virtual Int32 GetRowCount() = 0;
  virtual Int32 GetTableRowCount() = 0;
  // Fills row from the current row; with none, header 0 and every value NULL.
  virtual void ReadCurrentRow(TQLXCursorRow& row) = 0;
  // One row forward or backward, without the row filter.
  virtual void NextRow() = 0;
  virtual void PriorRow() = 0;
  // Hooks of the row values: stream is empty and ReadBlob fills it.
  virtual void ReadBlob(Int32 rowVersion, Int32 block, TQLXMemoryStream& stream,
                        bool compressed) = 0;
  virtual void WriteBlob(void* context, Int32& block, Int32& size, Int32 compression,
                         TQLXMemoryStream& stream) = 0;
  virtual void EvaluateComputed(TQLXExprToken* tree, TQLXRowValues& rowValues,
                                TQLXValue& result) = 0;
  virtual void GetCollationName(Int32 collation, std::string& name) = 0;
  virtual bool FirstRow() = 0;
  virtual bool Next() = 0;
  // Reads each live row from the current one on into row and hands it to
  // visit, which answers whether to go on (it must not move or change the
  // cursor): true when visit stopped the walk, the cursor standing on that
  // row; false at the end. Base: ReadCurrentRow and Next a row at a time,
  // passing over a slot with no row number or a status other than live (0);
  // an implementation may walk in fewer calls.
  virtual bool VisitRows(TQLXCursorRow& row, const std::function<bool(TQLXCursorRow&)>& visit);
  virtual bool Prior() = 0;
  virtual bool LastRow() = 0;
  virtual bool RefreshCursor() = 0;
  // Base: records the lock in RowLocks (a and b are not read).
  virtual void LockRow(TQLXCursorRow& row, Int32 a, Int32 b);
  virtual void UnlockRow(TQLXCursorRow& row);
  virtual void UnlockAllRows();
  // Base: a row shaped like the cursor, owned by the caller. The last row a
  // client freed is kept and handed out again, set back to what a new row
  // holds: a client that reads each run of a prepared statement through a
  // row of its own allocates none once the first run made one.
  virtual std::unique_ptr<TQLXCursorRow> NewRow(bool computedColumns);
  // Base: every value NULL.
  virtual void InitializeRow(TQLXCursorRow& row);
  virtual void GetCurrentRow(TQLXCursorRow& row, bool lock) = 0;
  // Base: the current row as a new row: no row number, update count or row
  // id, its BLOB data loaded and detached from the stored BLOBs, every value
  // modified.
  virtual void CopyCurrentRowAsNew(TQLXCursorRow& row);
  virtual bool InsertRow(TQLXCursorRow& row) = 0;
  virtual bool UpdateRow(TQLXCursorRow& row) = 0;
  virtual bool DeleteRow(TQLXCursorRow& row) = 0;
  virtual void CancelRow(TQLXCursorRow& row) = 0;
  virtual void FlushCursor() = 0;
  virtual bool SetToRowBookmark(TQLXKeyValues& bookmark) = 0;
  virtual bool SetToSequenceNumber(Int32 number) = 0;
  virtual bool SetToRowValues(TQLXRowValues& values) = 0;
  virtual bool LocateRow(TQLXMappedCursorColumns& columns, TQLXValues& values, Int32 partialLength,
                         bool ignoreCase) = 0;
  // Base: row's Key := row's values of the active index's first count
  // columns (-1: all); empty without an active index.
  virtual void BuildKeyFromRow(TQLXCursorRow& row, Int32 count);
  virtual bool FindRowByKey(TQLXKeyValues& keyValues, bool partial, bool ignoreCase) = 0;
  virtual bool SetRange(TQLXKeyValues& startKey, TQLXKeyValues& endKey) = 0;
  virtual bool CancelRange() = 0;
  virtual bool SetSequenceRange(Int32 first, Int32 last) = 0;
  virtual bool CancelSequenceRange() = 0;
  // Returns the new filter's handle; compile errors go through RaiseFilterError.
  virtual Int32 CreateFilter(const std::string& text, bool caseInsensitive, bool noPartialCompare,
                             bool useCosts) = 0;
  virtual bool DropFilter(Int32 handle) = 0;
  virtual bool ActivateFilter(Int32 handle) = 0;
  virtual bool DeactivateFilter(Int32 handle) = 0;
  // Rows in the implementation's cursor stream form; length 0: to the end.
  virtual void LoadFromStream(TQLXMemoryStream& stream, Int32 length) = 0;
  virtual void SaveToStream(TQLXMemoryStream& stream, bool withLength) = 0;
  virtual bool Resync() = 0;
  virtual bool EmptyCursor(Int32 flag) = 0;
  // Rows from, or to, a text file read or written through file (fileName
  // names it in messages). False when a progress report stopped the run.
  // The base raises: only the local cursor moves rows through text files.
  virtual bool ImportTable(TQLXStream& file, const std::string& fileName,
                           const TQLXTransferOptions& options);
  virtual bool ExportTable(TQLXStream& file, const std::string& fileName,
                           const TQLXTransferOptions& options);
  // The cache object belongs to the implementation.
  virtual TQLXHandleObject* StartCachedUpdates() = 0;
  virtual bool ApplyCachedUpdates(Int32 flag) = 0;
  virtual void CancelCachedUpdates() = 0;
  // Applies the change records that the caller's stream holds from its
  // position on, count bytes of them (a saved total length; 0: none), as
  // ApplyCachedUpdates applies the cache's. The base raises: only the local
  // cursor applies change records.
  virtual bool ApplyCachedUpdatesFromStream(TQLXStream& stream, Int32 count, Int32 flag);

  // --- Shared operations ----------------------------------------------------

  // RaiseReadOnlyError when ReadOnly.
  void CheckWritable();
  void UpdateBOFEOF();
  // Whether the current row's values in columns equal keyValues; false when
  // the cursor stands on no row.
  bool CurrentRowMatches(TQLXMappedCursorColumns& columns, TQLXValues& keyValues,
                         Int32 partialLength, bool ignoreCase);
  // Character count of the last key value when the active index's column at
  // its position is a Char column; else 0.
  Int32 LastKeyStringLength(const TQLXValues& keyValues);
  // The row-filter walk: true when the cursor did not move. With no filter
  // or no rows it only refreshes the cached flags.
  bool SkipRejectedRows(Int32 direction);
  // One cursor column per column of Columns that is not hidden.
  void BuildCursorColumns();
  void GetActiveIndexName(std::string& name) const { name = activeIndexName_; }
  // An empty name selects the primary key, else the first plain index; an
  // unknown name raises 401.
  void SetActiveIndexName(const std::string& name);
  // The cursor columns named in a ";"-separated list; raises 401 for an
  // unknown (or empty) name.
  std::unique_ptr<TQLXMappedCursorColumns> ParseColumnList(const std::string& text);
  // The cursor columns of the index at index (-1: the active one; empty
  // without one), in index order; raises 401 for an index column without a
  // cursor column.
  std::unique_ptr<TQLXMappedCursorColumns> GetIndexColumns(Int32 index);
  std::unique_ptr<TQLXMappedCursorColumns> GetActiveIndexColumns() { return GetIndexColumns(-1); }
  // The first index (never a text index) that serves a search over columns.
  TQLXIndex* FindIndexForColumns(const TQLXMappedCursorColumns& columns, bool caseInsensitive);

  // --- Fields ---------------------------------------------------------------

  const std::string& Name() const { return name_; }
  Int32 CharacterSet() const { return characterSet_; }
  bool ReadOnly() const { return readOnly_; }
  bool Exclusive() const { return exclusive_; }
  bool CachedBOF() const { return cachedBOF_; }
  void SetCachedBOF(bool value) { cachedBOF_ = value; }
  bool CachedEOF() const { return cachedEOF_; }
  void SetCachedEOF(bool value) { cachedEOF_ = value; }
  Int32 FetchCount() const { return fetchCount_; }
  void SetFetchCount(Int32 value) { fetchCount_ = value; }
  const std::string& ActiveIndexName() const { return activeIndexName_; }
  TQLXColumns& Columns() const { return *columns_; }
  TQLXCursorColumns& CursorColumns() const { return *cursorColumns_; }
  TQLXBookmarkColumns& BookmarkColumns() const { return *bookmarkColumns_; }
  bool BookmarkHasRowId() const { return bookmarkHasRowId_; }
  TQLXCursorIndexes& Indexes() const { return *indexes_; }
  TQLXRowLocks& RowLocks() const { return *rowLocks_; }
  const TQLXRowFilterEvent& OnRowFilter() const { return onRowFilter_; }
  void SetOnRowFilter(TQLXRowFilterEvent handler) { onRowFilter_ = std::move(handler); }
  // Not owned. REQUIRES: set while OnRowFilter is assigned.
  TQLXCursorRow* FilterRow() const { return filterRow_; }
  void SetFilterRow(TQLXCursorRow* row) { filterRow_ = row; }

  // An object the cursor's rows depend on (the prepared statement whose
  // result it is, when a procedure hands the cursor out): freed with the
  // cursor, after everything of the cursor itself.
  void KeepCompanion(std::shared_ptr<void> companion) { companion_ = std::move(companion); }
  bool HasCompanion() const { return companion_ != nullptr; }

 protected:
  // Frees the kept row and keeps none from now on: a cursor that closes
  // frees its rows before what their values read (columns, computed
  // expressions) goes.
  void ReleaseSpareRow();

 private:
  friend class TQLXCursorRow;

  // Where the rows of this cursor go back when freed (made with the first).
  const std::shared_ptr<TQLXSpareRowSlot>& SpareRowSlot();

  // One pass of the row-filter walk; true when a row was accepted.
  bool WalkForward(bool& result);
  bool WalkBackward(bool& result);
  bool FilterAccepts();

  // First, so that it goes last.
  std::shared_ptr<void> companion_;
  std::string name_;
  Int32 characterSet_;
  bool readOnly_;
  bool exclusive_;
  bool cachedBOF_ = false;
  bool cachedEOF_ = false;
  Int32 fetchCount_ = 1;
  std::string activeIndexName_;
  std::unique_ptr<TQLXColumns> columns_;
  std::unique_ptr<TQLXCursorColumns> cursorColumns_;
  std::unique_ptr<TQLXBookmarkColumns> bookmarkColumns_;
  bool bookmarkHasRowId_ = false;
  std::unique_ptr<TQLXCursorIndexes> indexes_;
  std::unique_ptr<TQLXRowLocks> rowLocks_;
  TQLXRowFilterEvent onRowFilter_;
  TQLXCursorRow* filterRow_ = nullptr;
  std::shared_ptr<TQLXSpareRowSlot> spareRowSlot_;
};

}  // namespace qlx
