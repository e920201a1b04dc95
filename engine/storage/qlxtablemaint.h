// The statements that maintain one base table: VERIFY TABLE, REPAIR TABLE,
// OPTIMIZE TABLE and the commit of an ALTER TABLE. Each checks the database
// and the user, opens the table's manager as it needs (shared for VERIFY,
// exclusively otherwise), reports its status, and drives the table
// manager's passes. OPTIMIZE and ALTER build a work copy beside the table
// and swap its files in through TQLXTableSwap, so a crash at any moment
// leaves the old table or the new one.
//
// The database manager answers the statement-level checks and the catalog
// work through TQLXMaintenanceHost; tests use a fake.
//
// Thread safety: used from the thread of the session that owns the database.
#pragma once

#include <functional>
#include <string>

#include "qlxtypes.h"

namespace qlx {

class TQLXBaseTable;
class TQLXCatalog;
class TQLXDatabaseHost;
class TQLXIndex;

class TQLXMaintenanceHost {
 public:
  virtual ~TQLXMaintenanceHost() = default;

  virtual TQLXDatabaseHost& Database() = 0;
  virtual TQLXCatalog& Catalog() = 0;
  // 402, 403 and 404 with statementText: the database is not open, is
  // read-only, or is in a transaction.
  virtual void CheckOpen(const std::string& statementText) = 0;
  virtual void CheckNotReadOnly(const std::string& statementText) = 0;
  virtual void CheckNoTransaction(const std::string& statementText) = 0;
  // The catalog file's read bracket (reloads a catalog another process changed).
  virtual void BeginCatalogRead() = 0;
  virtual void EndCatalogRead() = 0;
  // Runs change inside the catalog file's update bracket and commits it;
  // when change or the commit fails, the catalog file is as it was and the
  // failure passes on. The commit is the moment an alteration takes effect.
  virtual void CommitCatalogChange(const std::function<void()>& change) = 0;
  virtual bool IsSystemUser() = 0;
  // Whether the current user holds privilege on the database itself. The
  // Maintain privilege on the database covers the maintenance of each of
  // its tables, so that an administrator of the database verifies and
  // repairs them without a grant per table. None here.
  virtual bool HoldsDatabasePrivilege(Int32 /*privilege*/) { return false; }
  // Inside the alteration's catalog change, once table holds the new
  // definition: what the database makes of it before the change commits
  // (a failure cancels the change). Nothing here.
  virtual void DefinitionTaken(TQLXBaseTable& /*table*/) {}
};

// What an ALTER TABLE commit reports.
struct TQLXAlterResult {
  bool Completed = false;
  // Values that could not be converted to their column's new type and were
  // set NULL (each logged with its row).
  Int32 NulledValues = 0;
};

// What ChangeIndex does to the table's indexes: one of the four.
struct TQLXIndexChange {
  // A new index, not yet in the table's list (define adds it): its keys
  // built from the rows.
  TQLXIndex* Added = nullptr;
  // The position of the index dropped.
  Int32 Dropped = -1;
  // The position of the index renamed, and its new name.
  Int32 Renamed = -1;
  std::string NewName;
  // The position of an index whose definition the table's list already
  // holds changed (ALTER INDEX): the whole index file is built anew from
  // the rows, which needs nothing of the old definition.
  Int32 Altered = -1;
  // With Altered: the table's sort order checksum before its definition
  // changed (see SortOrderChecksum).
  UInt32 OldSortOrder = 0;
};

class TQLXTableMaintenance {
 public:
  explicit TQLXTableMaintenance(TQLXMaintenanceHost& host);

  // The damaged flag. Statement texts "VERIFY TABLE %s", "REPAIR TABLE %s".
  bool VerifyTable(const std::string& tableName, bool structureOnly);
  bool RepairTable(const std::string& tableName, bool structureOnly);
  // indexName empty: the primary key's order. False when stopped through
  // the progress answer (the table's files untouched, the copy deleted).
  bool OptimizeTable(const std::string& tableName, const std::string& indexName);
  // workCopy holds the new definition and its restructure flags (made by
  // CreateWorkCopy and changed by the statement's clauses).
  TQLXAlterResult AlterTable(TQLXBaseTable& table, TQLXBaseTable& workCopy);
  // CREATE, ALTER, DROP and RENAME INDEX of a stored table, made as an alteration
  // is: a work copy's files take the table's bytes, the change is made to
  // its definition and index file, and they are swapped in crash-safely.
  // Inside the swap, define makes the table's definition the new one (its
  // structure checksum must then be the new files') and commit commits the
  // catalog: the moment the change takes effect. False, the table as it
  // was, when the build was stopped through the progress answer.
  bool ChangeIndex(TQLXBaseTable& table, const TQLXIndexChange& change,
                   const std::function<void()>& define, const std::function<void()>& commit);

  // A full copy of table's definition (IDs, structure checksum) among the
  // Default schema's temporary tables, Transient and WorkCopy, under a name
  // made unique from the computer name, process and thread ids, a steady
  // clock and the database name; table gets HasWorkCopy.
  TQLXBaseTable& CreateWorkCopy(TQLXBaseTable& table);
  // The copy out of the temporary tables and freed; table loses HasWorkCopy.
  void DropWorkCopy(TQLXBaseTable& table, TQLXBaseTable& workCopy);

  // The side table that REPAIR moves removed rows into: "<table>_Repair"
  // (or that name with 1, 2, ... when a table of another shape has it),
  // with the table's stored columns and no constraint but its hidden key;
  // made and committed to the catalog on first use, its files created.
  TQLXBaseTable& RepairSideTable(TQLXBaseTable& table);

 private:
  TQLXMaintenanceHost& host_;
};

}  // namespace qlx
