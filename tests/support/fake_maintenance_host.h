// What the database manager answers to the table-maintenance statements,
// faked over a FakeDbHost and a catalog: the statement checks are recorded
// (and refused by a hook), the catalog read bracket is counted, and a
// catalog change runs at once (a hook may fail the "commit" after it).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "fake_dbhost.h"
#include "qlxtablemaint.h"
#include "tablemgr_fixture.h"

namespace qlx::testing {

class FakeMaintenanceHost : public TQLXMaintenanceHost {
 public:
  FakeMaintenanceHost(FakeDbHost& database, TQLXCatalog& catalog)
      : database_(database), catalog_(catalog) {}

  TQLXDatabaseHost& Database() override { return database_; }
  TQLXCatalog& Catalog() override { return catalog_; }
  void CheckOpen(const std::string& statementText) override { Check("CheckOpen", statementText); }
  void CheckNotReadOnly(const std::string& statementText) override {
    Check("CheckNotReadOnly", statementText);
  }
  void CheckNoTransaction(const std::string& statementText) override {
    Check("CheckNoTransaction", statementText);
  }
  void BeginCatalogRead() override {
    ++catalogReads;
    ++readDepth;
  }
  void EndCatalogRead() override { --readDepth; }
  void CommitCatalogChange(const std::function<void()>& change) override {
    ++commitsTried;
    change();
    if (onCommit) onCommit();
    ++commits;
  }
  bool IsSystemUser() override { return systemUser; }

  // "<check> <statement text>" for every check, in order.
  std::vector<std::string> checks;
  // Throw from it to refuse a check: (check name, statement text).
  std::function<void(const std::string&, const std::string&)> onCheck;
  // Throw from it to fail a commit after its change ran.
  std::function<void()> onCommit;
  Int32 catalogReads = 0;
  Int32 readDepth = 0;  // 0 again once every read bracket ended
  Int32 commitsTried = 0;
  Int32 commits = 0;
  bool systemUser = false;

 private:
  void Check(const std::string& name, const std::string& statementText) {
    checks.push_back(name + " " + statementText);
    if (onCheck) onCheck(name, statementText);
  }

  FakeDbHost& database_;
  TQLXCatalog& catalog_;
};

// A table manager fixture with the maintenance statements over it.
struct MaintenanceFixture : TableManagerFixture {
  MaintenanceFixture() : maintenanceHost(host, tree.catalog), maintenance(maintenanceHost) {}

  FakeMaintenanceHost maintenanceHost;
  TQLXTableMaintenance maintenance;
};

}  // namespace qlx::testing
