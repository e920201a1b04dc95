// The fixture of the backup and restore tests, the kill trial and the
// benchmark: a configuration on disk with the open database "D", stores
// made in the configuration, SQL run through the database, and the bytes
// of files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "child_process.h"
#include "config_user.h"
#include "qlxconfig.h"
#include "qlxdbcontainer.h"
#include "qlxerror.h"
#include "qlxlocaldbmgr.h"
#include "qlxlocalsession.h"
#include "qlxstmtmgr.h"
#include "qlxstore.h"
#include "qlxauth.h"
#include "sql_setup.h"

namespace qlx::backup_test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline bool Exists(const std::string& path) { return std::ifstream(path).good(); }

// The engine error work raises, or code 0 with "no error".
template <typename Work>
std::pair<Int32, std::string> ErrorOf(Work work) {
  try {
    work();
  } catch (const EQLXException& error) {
    return {error.ErrorCode(), error.ErrorMsg()};
  }
  return {0, "no error"};
}

class BackupDatabase {
 public:
  enum class Existing { Make, Open };
  // existing Open: the configuration in folder lists D already.
  explicit BackupDatabase(const std::string& folder, Int32 characterSet = 0,
                          Existing existing = Existing::Make)
      : folder_(folder),
        sql_(folder, {.configOnDisk = true,
                      .characterSet = characterSet,
                      .databaseListed = existing == Existing::Open}) {}

  TQLXLocalDatabaseManager& Db() { return sql_.Db(); }
  TQLXLocalSessionManager& Session() { return sql_.Session(); }
  void Run(const std::string& text) { sql_.Execute(text); }
  testing::SqlTestDatabase& Sql() { return sql_; }
  // The first cell of a query's first row.
  std::string Scalar(const std::string& query) {
    testing::SqlStatement statement(sql_, query);
    statement.Execute();
    const auto rows = statement.Rows();
    return rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
  }
  std::string Folder() const { return folder_; }
  std::string TableFile(const std::string& table, const std::string& extension) const {
    return folder_ + "/D/" + table + extension;
  }

  // A local store of path (relative to the configuration folder unless it
  // starts with "/"), owned by the current user, or a remote one.
  TQLXStore& AddStore(const std::string& name, const std::string& path, bool remote = false) {
    TQLXConfig& config = *Session().Config();
    Session().ConfigManager()->BeginUpdate();
    auto* store =
        static_cast<TQLXStore*>(config.Stores().NewOwnedMember(Session().CurrentUser()).release());
    store->SetName(name);
    store->SetStoreType(remote ? STORE_TYPE_REMOTE : STORE_TYPE_LOCAL);
    store->SetPath(path);
    store->SetLockNumber(config.NextStoreLockNumber());
    store->GrantDefaultPrivileges();
    config.Stores().Add(store);
    Session().ConfigManager()->CommitUpdate();
    return *store;
  }

  TQLXUser& AddUser(const std::string& name) {
    return testing::AddConfigUser(Session(), name, "Pass word 1");
  }

  void Grant(TQLXPrivilegedConfigObject& object, TQLXUser& user, Int32 privilege) {
    Session().ConfigManager()->BeginUpdate();
    object.Grant(Session().CurrentUser(), &user, privilege);
    Session().ConfigManager()->CommitUpdate();
  }

  TQLXDatabaseContainer& Entry() { return Db().Entry(); }
  TQLXEngineManager& Engine() { return sql_.Engine(); }
  TQLXFileManager& OSFiles() { return *Engine().GetOSFileManager(nullptr, false); }

  // A restore needs the database closed in this session too: D is closed,
  // text runs in the database E, and D opens again however it ended.
  void Restore(const std::string& text) {
    TQLXLocalDatabaseManager& other = Other();
    Closed([&] { RunIn(other, text); });
  }
  // work with D closed in this session; D opens again however work ends.
  template <typename Work>
  auto Closed(Work work) -> decltype(work()) {
    Db().Close(true);
    struct Reopen {
      TQLXLocalDatabaseManager& db;
      ~Reopen() noexcept(false) { db.Open(1); }
    } reopen{Db()};
    return work();
  }
  static void RunIn(TQLXLocalDatabaseManager& other, const std::string& text) {
    TQLXStatementManager* statement = other.PrepareStatement(text);
    struct Free {
      TQLXLocalDatabaseManager& db;
      TQLXStatementManager* statement;
      ~Free() { db.FreeObject(TQLXDatabaseObjectKind::Statement, statement); }
    } free{other, statement};
    statement->Execute();
  }
  // The database E, made and opened on first use.
  TQLXLocalDatabaseManager& Other() {
    if (other_ != nullptr) return *other_;
    TQLXConfig& root = *Session().Config();
    // Another process of the same configuration may have entered E.
    if (auto* listed = static_cast<TQLXDatabaseContainer*>(root.Databases().FindByName("E", false))) {
      other_ = Session().GetDatabaseManager(*listed);
      other_->Open(1);
      return *other_;
    }
    Session().ConfigManager()->BeginUpdate();
    auto* entry = static_cast<TQLXDatabaseContainer*>(
        root.Databases().NewOwnedMember(Session().CurrentUser()).release());
    entry->SetName("E");
    entry->SetPath("E");
    entry->GrantDefaultPrivileges();
    root.Databases().Add(entry);
    Session().ConfigManager()->CommitUpdate();
    other_ = Session().GetDatabaseManager(*entry);
    other_->Open(1);
    return *other_;
  }

 private:
  std::string folder_;
  testing::SqlTestDatabase sql_;
  TQLXLocalDatabaseManager* other_ = nullptr;
};

}  // namespace qlx::backup_test
