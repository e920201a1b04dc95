// The database's schema comparison and its MIGRATE DATABASE: the migrator
// drives the protocol (catalog/qlxmigrator.h); the database runs the
// statements and copies each table's rows inside that table's transaction.
#include <algorithm>
#include <cmath>

#include "qlxcatalog.h"
#include "qlxconfig.h"
#include "qlxdbcontainer.h"
#include "qlxlocaldbmgr.h"
#include "qlxlocalsession.h"
#include "qlxmigrator.h"
#include "qlxschema.h"
#include "qlxscopeexit.h"
#include "qlxstmtmgr.h"
#include "qlxstring.h"
#include "qlxtable.h"
#include "qlxtablemgr.h"

namespace qlx {

namespace {

// The session's side of one migration into a database: statements run as
// the migrating user, and the row copies of one table at a time.
class TQLXDatabaseMigrationTarget final : public TQLXMigrationTarget {
 public:
  explicit TQLXDatabaseMigrationTarget(TQLXLocalDatabaseManager& database)
      : database_(database), session_(database.LocalSession()) {}
  ~TQLXDatabaseMigrationTarget() override {
    // A copy the migrator left open (it never does) ends rolled back.
    if (table_ == nullptr) return;
    try {
      EndRowCopy(false);
    } catch (...) {
    }
  }
  TQLXDatabaseMigrationTarget(const TQLXDatabaseMigrationTarget&) = delete;
  TQLXDatabaseMigrationTarget& operator=(const TQLXDatabaseMigrationTarget&) = delete;

  TQLXCompilerTools GetCompilerTools() override { return session_.Config()->GetCompilerTools(); }

  void RunStatement(const std::string& sql, const TQLXUser& user) override {
    if (session_.CurrentUser() == &user) return database_.ExecuteSQL(sql);
    session_.PushCurrentUser();
    TQLXScopeExit pop([this] { session_.PopCurrentUser(); });
    session_.SetCurrentUser(const_cast<TQLXUser*>(&user));
    database_.ExecuteSQL(sql);
  }

  bool BeginRowCopy(const std::string& tableName, TQLXRowCopyTable which) override {
    TQLXBaseTable* table = which == TQLXRowCopyTable::LastCreated ? database_.LastCreatedTable()
                                                                 : FindBaseTable(tableName);
    if (table == nullptr) return false;
    auto& manager = static_cast<TQLXTableManager&>(
        database_.TableManagers().OpenManager(*table, TQLXConfigLockType::Shared));
    TQLXScopeExit closeOnFailure([&manager] { manager.Close(false, true, true); });
    session_.MigrateStatus(STATUS_START, *table);
    session_.ProgressStart();
    TQLXScopeExit stopOnFailure([this] { session_.ProgressStop(); });
    manager.BeginTableTransaction();
    stopOnFailure.Dismiss();
    closeOnFailure.Dismiss();
    table_ = &manager;
    capacity_ = std::max(manager.GetRowCacheBlocks(), 1);
    return true;
  }

  bool RowCopied(Int32 copied, Int32 count) override {
    if (copied % capacity_ == 0) table_->FlushTableTransaction();
    const double share = count > 0 ? static_cast<double>(copied) / count : 1.0;
    continue_ = session_.Progress(static_cast<Int32>(std::trunc(share * 100)));
    return continue_;
  }

  void EndRowCopy(bool commit) override {
    TQLXTableManager* manager = table_;
    table_ = nullptr;
    TQLXScopeExit close([this, manager] {
      session_.ProgressStop();
      manager->Close(false, true, true);
    });
    if (commit) {
      // A failed commit takes the copy back as a failure would.
      TQLXScopeExit rollBack([manager] { manager->RollbackTableTransaction(); });
      manager->CommitTableTransaction();
      rollBack.Dismiss();
    } else {
      manager->RollbackTableTransaction();
    }
  }

  bool Cancelled() override { return !continue_; }

 private:
  TQLXBaseTable* FindBaseTable(const std::string& name) {
    database_.BeginCatalogRead();
    TQLXScopeExit endRead([this] { database_.EndCatalogRead(); });
    TQLXVirtualTable* found = database_.Catalog().FindTableOrView(
        database_.GetSchema(std::string()), name, false, true, session_.CurrentUser());
    auto* table = dynamic_cast<TQLXBaseTable*>(found);
    if (table == nullptr)
      throw EQLXException(ecDoesNotExist, FormatText("The %s %s does not exist", {"table", name}));
    return table;
  }

  TQLXLocalDatabaseManager& database_;
  TQLXLocalSessionManager& session_;
  TQLXTableManager* table_ = nullptr;
  Int32 capacity_ = 1;
  bool continue_ = true;
};

}  // namespace

// ----- COMPARE DATABASE ----------------------------------------------------------------------

bool TQLXLocalDatabaseManager::CompareDatabase(TQLXLocalDatabaseManager& other, char terminator) {
  Open(1);
  TQLXScopeExit closeThis([this] { Close(false); });
  other.Open(1);
  TQLXScopeExit closeOther([&other] { other.Close(false); });
  {
    BeginCatalogRead();
    TQLXScopeExit endRead([this] { EndCatalogRead(); });
    other.BeginCatalogRead();
    TQLXScopeExit endOtherRead([&other] { other.EndCatalogRead(); });
    TQLXSchema& mine = GetSchema(std::string());
    TQLXSchema& theirs = other.GetSchema(std::string());
    // Selected afresh: the schemas may have changed since they were last.
    mine.SchemaObjects().Clear();
    theirs.SchemaObjects().Clear();
    mine.Difference().Build(mine.SchemaObjects(), theirs.SchemaObjects(),
                            static_cast<unsigned char>(terminator));
    // The difference keeps copies; the selections are not left built over
    // objects a later drop frees.
    mine.SchemaObjects().Clear();
    theirs.SchemaObjects().Clear();
  }
  MarkInformationTableStale("SchemaDifference");
  return true;
}

// ----- MIGRATE DATABASE ----------------------------------------------------------------------

void TQLXLocalDatabaseManager::ExecuteSQL(const std::string& sql) {
  TQLXStatementManager* statement = PrepareStatement(sql);
  TQLXScopeExit free([this, statement] { FreeObject(TQLXDatabaseObjectKind::Statement, statement); });
  statement->Execute();
}

bool TQLXLocalDatabaseManager::MigrateDatabase(const std::string& migratorName,
                                               const TQLXMigrateOptions& options) {
  const std::string text = FormatText("MIGRATE FROM %s", {migratorName});
  CheckOpen(text);
  CheckNotReadOnly(text);
  CheckNoTransaction(text);
  session_.MigrateStatus(STATUS_START, entry_);
  bool completed = false;
  try {
    // Held to the end: the migrator stays the configuration's while it runs.
    TQLXConfigManager& config = *session_.ConfigManager();
    config.BeginRead();
    TQLXScopeExit endRead([&config] { config.EndRead(); });
    auto* migrator =
        static_cast<TQLXMigrator*>(session_.Config()->Migrators().FindByName(migratorName, true));
    // The user whose rights apply (a routine's owner inside it); when
    // internal work runs as System, the user who logged in: migrated SQL
    // never gets System's rights.
    TQLXUser* user = session_.CurrentUser();
    if (user == nullptr || session_.IsSystemUser(user)) user = session_.LoggedInUser();
    if (user == nullptr) session_.RaiseNotLoggedIn(text);
    TQLXDatabaseMigrationTarget target(*this);
    completed = migrator->Migrate(options, *user, target);
  } catch (...) {
    session_.MigrateStatus(STATUS_INCOMPLETE, entry_);
    throw;
  }
  session_.MigrateStatus(completed ? STATUS_DONE : STATUS_INCOMPLETE, entry_);
  return completed;
}

}  // namespace qlx
