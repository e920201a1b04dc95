// The view manager: cursors over a view through its query, and, for an
// updatable view, every storage operation sent to the manager of the base
// table under it (found through the query's source, following views over
// views down to the first table). A view that is not updatable reads the
// rows of its query's result table: a cursor over such a view is a read-only
// cursor over that table, offering the view's indexes.
//
// Writes through a view run the view's own triggers (the inherited row
// operations with triggers) and then the base table's physical operation, so
// the base table's defaults, constraints, keys and locks apply while the
// base table's triggers do not fire. A view with no single table underneath
// answers every storage operation with 403, read-only.
//
// Thread safety: as TQLXSchemaObjectManager.
#pragma once

#include <memory>
#include <string>

#include "qlxevaluator.h"
#include "qlxvtablemgr.h"

namespace qlx {

class TQLXTableManager;
class TQLXView;

class TQLXViewManager : public TQLXVirtualTableManager {
 public:
  TQLXViewManager(TQLXDatabaseHost& host, TQLXView& view);
  ~TQLXViewManager() override;

  TQLXViewManager* AsView() override { return this; }

  // Executes the view's query into a cursor with the context installed.
  std::unique_ptr<TQLXCursor> CreateCursor(const std::string& cursorName, bool readOnly,
                                           bool indexed, bool exclusive) override;
  // The view compiles its definition; the view query is made.
  void DoOpen() override;
  // The query prepared and opened, then ResolveBaseTable.
  void Prepare() override;
  // The definition unprepared (not for a derived table), the base table
  // forgotten, the query unprepared.
  void Unprepare() override;
  // The query freed; the view frees its compiled definition.
  void DoClose() override;

  // The table manager under the view, through views over views; nil when
  // the query has no single source.
  void ResolveBaseTable();
  TQLXTableManager* BaseTableManager() const { return base_; }
  TQLXView& View() const { return view_; }
  TQLXViewQuery* Query() const { return query_.get(); }

  // ----- Storage operations: the base table manager's, or 403 ---------------
  TQLXRowsetManager* GetRowsFile() override;
  TQLXIndexManager* GetIndexFile() override;
  TQLXBlobManager* GetBlobFile() override;
  TQLXPublishedUpdatesManager* GetPublishFile() override;
  Int32 GetRowCount() override;
  Int32 GetLastRowNumber() override;
  Int32 GetRowSize() override;
  Int64 GetChangeCount() override;
  Int32 GetRowCacheBlocks() override;
  bool IsEncrypted() override;
  TQLXColumns& GetColumns() override;
  TQLXIndexes& GetIndexes() override;
  void InsertRow(TQLXRowValues& newRow, Int32& rowNumber, Int32& version, Int32& updateCount,
                 bool keepRowId) override;
  void UpdateRow(TQLXRowValues& newRow, Int32 rowNumber, Int32 version,
                 Int32& updateCount) override;
  void DeleteRow(TQLXRowValues& row, Int32 rowNumber, Int32 version,
                 Int32& updateCount) override;
  TQLXChangeCheck HasChanged(bool force) override;
  void BeginTableTransaction() override;
  void FlushTableTransaction() override;
  void CommitTableTransaction() override;
  void RollbackTableTransaction() override;
  void FlushToDisk() override;
  void CheckRow(Int32 rowNumber, Int32 version, Int32 updateCount, bool checkAlways,
                bool skipCheck) override;
  bool LockRowForWrite(TQLXHandleObject* owner, Int32 rowNumber, Int32 version,
                       Int32 updateCount, bool skipCheck, bool checkAlways, bool hold) override;
  void ReleaseRowIfMoved(Int32 rowNumber, Int32 currentRowNumber) override;
  void UnlockRow(Int32 rowNumber) override;
  void UnlockAllRows(TQLXHandleObject* owner) override;
  std::unique_ptr<TQLXRowsetRow> NewRowBuffer() override;
  TQLXRowRef GetRowBuffer(Int32 rowNumber, bool readAhead) override;
  void ReleaseRowBuffer(TQLXRowRef& buffer) override;
  bool AddTableIndex(Int32 index, bool emptyTable) override;
  void EmptyTableIndex(Int32 index) override;
  bool RebuildTableIndex(Int32 index, bool repair) override;
  void RestoreIndexFile() override;
  bool DropTableIndex(Int32 index, bool saveCopy) override;
  // The base answer (true), then the base table's.
  bool EmptyTable(bool skipChecks) override;
  void ReadBlob(Int32 ownerStamp, Int32 block, TQLXMemoryStream& stream,
                bool compressed) override;
  void WriteBlob(void* context, Int32 ownerStamp, Int32& block, Int32& size, Int32 compression,
                 TQLXMemoryStream& stream) override;
  void ReadPublishedUpdate(Int32& blockNumber, TQLXMemoryStream& target,
                           bool compressed) override;
  void AppendPublishedUpdate(TQLXMemoryStream& source, Int32 level) override;

 private:
  // The base table manager; 403 naming the view when there is none.
  TQLXTableManager& Base(const std::string& statementText);
  // What reads go to: the base table manager, else the query's result
  // table manager; 403 naming the view when there is neither.
  TQLXVirtualTableManager& Source(const std::string& statementText);

  TQLXView& view_;
  std::unique_ptr<TQLXViewQuery> query_;
  TQLXTableManager* base_ = nullptr;
};

}  // namespace qlx
