#include "qlxmgrregistry.h"

#include <exception>

#include "qlxcommon.h"
#include "qlxroutine.h"
#include "qlxroutinemgr.h"
#include "qlxtable.h"
#include "qlxtablemgr.h"
#include "qlxview.h"
#include "qlxviewmgr.h"

namespace qlx {

namespace {

// Calls step for every registered table manager, in registry order.
template <typename Step>
void ForEachTableManager(const TQLXTableManagers& registry, Step step) {
  Int32 position = 0;
  TQLXSchemaObjectManager* manager = nullptr;
  while (registry.NextManager(position, manager)) step(static_cast<TQLXTableManager&>(*manager));
}

}  // namespace

std::unique_ptr<TQLXSchemaObjectManager> TQLXTableManagers::CreateManager(
    TQLXPrivilegedSchemaObject& object) {
  auto& table = static_cast<TQLXBaseTable&>(object);
  if (table.QueryResult()) return std::make_unique<TQLXQueryResultTableManager>(Host(), table);
  return std::make_unique<TQLXTableManager>(Host(), table);
}

void TQLXTableManagers::StartDatabaseTransaction() {
  ForEachTableManager(*this, [](TQLXTableManager& manager) {
    manager.StartDatabaseTransaction(true);
  });
}

void TQLXTableManagers::CommitDatabaseTransaction(bool flushToDisk) {
  ForEachTableManager(*this, [flushToDisk](TQLXTableManager& manager) {
    manager.CommitDatabaseTransaction(flushToDisk);
  });
}

void TQLXTableManagers::RollbackDatabaseTransaction() {
  // One table failing to roll back must not leave the tables after it in
  // transaction mode with their uncommitted blocks cached: every table rolls
  // back, and the first failure passes on afterwards.
  TQLXFirstFailure failure;
  ForEachTableManager(*this, [&failure](TQLXTableManager& manager) {
    failure.Run([&manager] { manager.RollbackDatabaseTransaction(); });
  });
  failure.Rethrow();
}

TQLXTableManager& TQLXTableManagers::GetTableManager(TQLXPrivilegedSchemaObject& object) {
  return static_cast<TQLXTableManager&>(GetManager(object));
}

std::unique_ptr<TQLXSchemaObjectManager> TQLXViewManagers::CreateManager(
    TQLXPrivilegedSchemaObject& object) {
  return std::make_unique<TQLXViewManager>(Host(), static_cast<TQLXView&>(object));
}

std::unique_ptr<TQLXSchemaObjectManager> TQLXRoutineManagers::CreateManager(
    TQLXPrivilegedSchemaObject& object) {
  return std::make_unique<TQLXRoutineManager>(Host(), static_cast<TQLXRoutine&>(object));
}

}  // namespace qlx
