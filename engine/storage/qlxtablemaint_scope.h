// Scope helpers of the table-maintenance statements: the catalog read
// bracket, the start every statement shares, a step that runs however a
// scope ends, a table's manager opened for a statement, the file set of a
// table's manager as the swap names it, and the swap of a work copy's files
// in for its table's.
//
// Thread safety: as TQLXTableMaintenance.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "qlxswapintent.h"
#include "qlxtablemaint.h"
#include "qlxtablemgr.h"

namespace qlx {

class TQLXCatalogReadBracket {
 public:
  explicit TQLXCatalogReadBracket(TQLXMaintenanceHost& host) : host_(host) {
    host_.BeginCatalogRead();
  }
  ~TQLXCatalogReadBracket() { host_.EndCatalogRead(); }
  TQLXCatalogReadBracket(const TQLXCatalogReadBracket&) = delete;
  TQLXCatalogReadBracket& operator=(const TQLXCatalogReadBracket&) = delete;

 private:
  TQLXMaintenanceHost& host_;
};

// What every maintenance statement does first: the database checks (open,
// not read-only, no transaction), the catalog read bracket (held as long as
// this object), the base table by name, found's own look-ups, then the
// Maintain privilege (on the database, else on the table) and, unless the
// system user runs it, no system table.
class TQLXMaintenanceStatement {
 public:
  TQLXMaintenanceStatement(TQLXMaintenanceHost& host, const std::string& statementText,
                           const std::string& tableName,
                           const std::function<void(TQLXBaseTable&)>& found = nullptr);
  TQLXMaintenanceStatement(const TQLXMaintenanceStatement&) = delete;
  TQLXMaintenanceStatement& operator=(const TQLXMaintenanceStatement&) = delete;

  TQLXBaseTable& Table() const { return *table_; }

 private:
  std::optional<TQLXCatalogReadBracket> catalogRead_;
  TQLXBaseTable* table_ = nullptr;
};

// Runs at the end of a scope however it ends; a failure of its own is
// swallowed, so the failure that ended the scope passes on.
class TQLXFinally {
 public:
  explicit TQLXFinally(std::function<void()> step) : step_(std::move(step)) {}
  ~TQLXFinally() {
    if (!step_) return;
    try {
      step_();
    } catch (...) {
      // The statement's own outcome is what the caller hears of.
    }
  }
  void Dismiss() { step_ = nullptr; }
  TQLXFinally(const TQLXFinally&) = delete;
  TQLXFinally& operator=(const TQLXFinally&) = delete;

 private:
  std::function<void()> step_;
};

class TQLXDatabaseHost;

// A table's manager opened through the registry for a statement. At the end
// an exclusive open is closed whatever keeps the manager open, or, when a
// swap closed its files already, its open lock is released; a shared open
// is closed as any other user's.
class TQLXOpenedTable {
 public:
  TQLXOpenedTable(TQLXDatabaseHost& database, TQLXBaseTable& table, TQLXConfigLockType kind);
  ~TQLXOpenedTable();
  TQLXOpenedTable(const TQLXOpenedTable&) = delete;
  TQLXOpenedTable& operator=(const TQLXOpenedTable&) = delete;

  TQLXTableManager& Manager() const { return manager_; }

 private:
  TQLXTableManager& manager_;
  TQLXConfigLockType kind_;
};

// The files of a table: rows and index, BLOBs with BLOB columns, published
// updates when published.
inline UInt32 TableFileSet(const TQLXTableManager& manager) {
  UInt32 files = FileKindBit(TQLXTableFileKind::Rows) | FileKindBit(TQLXTableFileKind::Index);
  if (manager.HasBlobColumns()) files |= FileKindBit(TQLXTableFileKind::Blob);
  if (manager.IsPublished()) files |= FileKindBit(TQLXTableFileKind::PublishedUpdates);
  return files;
}

// A rebuild's work copy from its files' making to their swap into place
// (the protocol of qlxswapintent.h). Made with the table's manager open
// exclusively: the intent is written, the copy stamped with newChecksum,
// its files made and its manager opened exclusively. Complete flushes the
// copy to disk, closes both managers (the table keeps its exclusive open
// lock; the caller releases it), renames the files, runs commit (the moment
// an alteration takes effect: a failure there puts the old files back) and
// removes what the swap left. Destroyed without Complete: the copy's files
// and the intent are deleted and the table is as it was.
class TQLXWorkCopySwap {
 public:
  TQLXWorkCopySwap(TQLXDatabaseHost& database, TQLXTableManager& source, TQLXBaseTable& workCopy,
                   TQLXSwapOperation operation, UInt32 newChecksum);
  ~TQLXWorkCopySwap();
  TQLXWorkCopySwap(const TQLXWorkCopySwap&) = delete;
  TQLXWorkCopySwap& operator=(const TQLXWorkCopySwap&) = delete;

  TQLXTableManager& Target() const { return target_; }
  // The checksum the new files carry when the passes changed the definition.
  void SetNewChecksum(UInt32 checksum);
  // The sort order checksums of both sets (see TQLXTableSwap::SetSortOrders).
  void SetSortOrders(UInt32 oldOrder, UInt32 newOrder) { swap_.SetSortOrders(oldOrder, newOrder); }
  void Complete(const std::function<void()>& commit);

 private:
  void Abandon() noexcept;

  TQLXDatabaseHost& database_;
  TQLXTableManager& source_;
  TQLXBaseTable& workCopy_;
  TQLXTableSwap swap_;
  TQLXTableManager& target_;
  bool ready_ = false;
};

}  // namespace qlx
