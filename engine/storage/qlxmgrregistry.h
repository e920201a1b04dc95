// The three registries of a database's schema-object managers: tables
// (query-result tables get their own kind of table manager), views and
// routines. The table registry also carries database transactions to every
// open table manager; the database takes the transaction locks, in
// lock-number order, and marks the included tables before it calls them.
//
// Thread safety: as TQLXSchemaObjectManagers.
#pragma once

#include <memory>

#include "qlxschemaobjmgr.h"

namespace qlx {

class TQLXTableManager;

class TQLXTableManagers : public TQLXSchemaObjectManagers {
 public:
  using TQLXSchemaObjectManagers::TQLXSchemaObjectManagers;

  // A TQLXQueryResultTableManager for a query-result table, else a
  // TQLXTableManager. REQUIRES: object is a base table.
  std::unique_ptr<TQLXSchemaObjectManager> CreateManager(
      TQLXPrivilegedSchemaObject& object) override;

  // Every registered manager's part, in registry order.
  void StartDatabaseTransaction();
  void CommitDatabaseTransaction(bool flushToDisk);
  void RollbackDatabaseTransaction();

  // GetManager typed. REQUIRES: object is a base table.
  TQLXTableManager& GetTableManager(TQLXPrivilegedSchemaObject& object);
};

class TQLXViewManagers : public TQLXSchemaObjectManagers {
 public:
  using TQLXSchemaObjectManagers::TQLXSchemaObjectManagers;
  // REQUIRES: object is a view.
  std::unique_ptr<TQLXSchemaObjectManager> CreateManager(
      TQLXPrivilegedSchemaObject& object) override;
};

class TQLXRoutineManagers : public TQLXSchemaObjectManagers {
 public:
  using TQLXSchemaObjectManagers::TQLXSchemaObjectManagers;
  // REQUIRES: object is a procedure or function.
  std::unique_ptr<TQLXSchemaObjectManager> CreateManager(
      TQLXPrivilegedSchemaObject& object) override;
};

}  // namespace qlx
