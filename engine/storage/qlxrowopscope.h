// One row operation (insert, update or delete) as a unit that either happens
// whole or leaves no trace in the table's files.
//
// Outside a transaction every flush leaves each file's cache clean, so a
// failure after the first cache change is undone exactly by discarding every
// file's unwritten changes. Inside a transaction the cache also holds the
// transaction's earlier writes, so the files keep the before-images of the
// blocks and header fields that this operation dirties first, and a failure
// puts those back; the earlier writes of the transaction stay. A table held
// exclusively defers its flushes too, and is treated the same way.
//
// Inside a statement savepoint (TQLXTableManager::BeginStatementSavepoint)
// the operation records nothing of its own: a failure undoes the statement
// back to its savepoint, and the statement fails with it.
//
// Usage: construct before the first change of the operation, call Commit()
// once the operation has fully succeeded; destruction without Commit() undoes.
#pragma once

#include "qlxtablemgr.h"

namespace qlx {

class TQLXRowOperationScope {
 public:
  explicit TQLXRowOperationScope(TQLXTableManager& manager);
  // Undoes the operation unless Commit() was called; never throws (a failure
  // to undo is logged and the files' caches are dropped, so nothing half-made
  // can reach the disk later).
  ~TQLXRowOperationScope();
  TQLXRowOperationScope(const TQLXRowOperationScope&) = delete;
  TQLXRowOperationScope& operator=(const TQLXRowOperationScope&) = delete;

  // The operation succeeded: its changes stay (and are flushed or kept in the
  // transaction by the caller as before).
  void Commit();

 private:
  TQLXTableManager& manager_;
  // The files the savepoints were taken on: the commit releases them
  // without asking the manager again (a file opened since has none).
  TQLXTableFileList files_;
  bool inTransaction_ = false;
  bool underStatement_ = false;
  bool committed_ = false;
};

}  // namespace qlx
