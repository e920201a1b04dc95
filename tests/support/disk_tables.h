// Tables of a test's catalog tree whose files live on disk: a database host
// and a manager registry over operating-system files in a folder, beside the
// memory host of a TableManagerFixture on the same tree. A table is opened
// through one registry at a time.
#pragma once

#include <string>

#include "fake_dbhost.h"
#include "qlxmgrregistry.h"
#include "storage_test_tools.h"
#include "tablemgr_fixture.h"

namespace qlx::testing {

// Files: the file manager, a RowLockOSFileManager or a subclass.
template <typename Files = RowLockOSFileManager>
struct DiskTables {
  DiskTables(TableManagerFixture& fixture, const std::string& folder)
      : host(fixture.tree.catalog, &files, folder), registry(host) {
    host.systemUser = fixture.host.systemUser;
    host.tableManagers = &registry;
  }
  ~DiskTables() { registry.Clear(); }

  TQLXTableManager& Open(TQLXBaseTable& table,
                         TQLXConfigLockType kind = TQLXConfigLockType::Shared) {
    return static_cast<TQLXTableManager&>(registry.OpenManager(table, kind));
  }

  Files files;
  FakeDbHost host;
  TQLXTableManagers registry;
};

}  // namespace qlx::testing
