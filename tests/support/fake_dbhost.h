// A fake open database for the tests of schema-object managers: a real lock
// manager on a lock file in a folder of a file manager (two hosts on the same
// file manager and folder are two sessions that conflict), a fake session
// (storage_test_tools.h), the fake execution layer (fake_exec.h), settings the
// test sets, a current user whose every change is recorded, a privilege hook
// and the registries the test plugs in.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fake_exec.h"
#include "qlxdbhost.h"
#include "qlxlockable.h"
#include "qlxlockfile.h"
#include "qlxlockmgr.h"
#include "qlxmemfilemgr.h"
#include "storage_test_tools.h"

namespace qlx {
class TQLXPrivilegedConfigObject;
class TQLXTableManager;
class TQLXBaseTable;
}  // namespace qlx

namespace qlx::testing {

// The database's lock file: folder + "/" + "Db.QLXLck", with its own slot.
class FakeDbLockManager : public TQLXLockManager {
 public:
  FakeDbLockManager(TQLXLockTarget* owner, TQLXFileManager* files, std::string folder)
      : TQLXLockManager(owner, files), folder_(std::move(folder)) {}
  ~FakeDbLockManager() override { Close(); }
  std::string GetLockFileName() const override { return folder_ + "/Db.QLXLck"; }
  Int32 GetSessionSlot() const override { return slot_; }
  void SetSessionSlot(Int32 slot) override { slot_ = slot; }

 private:
  std::string folder_;
  Int32 slot_ = 0;
};

// The owner of the lock file when a test has no catalog of its own.
class FakeDatabaseObject : public TQLXLockableConfigObject {
 public:
  FakeDatabaseObject() : TQLXLockableConfigObject(nullptr) { SetName("Db"); }
  std::string GetTypeName() const override { return "database"; }
  Int32 GetLockPosition(TQLXConfigLockType kind) const override {
    return DatabaseLockSpan(kind).Position;
  }
  Int32 GetLockLength(TQLXConfigLockType kind) const override {
    return DatabaseLockSpan(kind).Length;
  }
};

class FakeDbHost : public TQLXDatabaseHost {
 public:
  // A host whose lock file belongs to a FakeDatabaseObject of its own.
  explicit FakeDbHost(TQLXFileManager* files = nullptr, std::string folder = "/db")
      : FakeDbHost(std::make_unique<FakeDatabaseObject>(), nullptr, files, std::move(folder)) {}
  // lockOwner is the lock target whose lock file this is (the catalog);
  // files holds the lock file and every table's files in folder. With no
  // files the host uses its own memory file manager. The lock manager is
  // opened at once (a session slot taken).
  FakeDbHost(TQLXLockTarget& lockOwner, TQLXFileManager* files = nullptr,
             std::string folder = "/db")
      : FakeDbHost(nullptr, &lockOwner, files, std::move(folder)) {}
  ~FakeDbHost() override = default;

 private:
  FakeDbHost(std::unique_ptr<FakeDatabaseObject> own, TQLXLockTarget* lockOwner,
             TQLXFileManager* files, std::string folder)
      : ownLockOwner_(std::move(own)),
        ownFiles_(files ? nullptr : std::make_unique<TQLXMemoryFileManager>(nullptr)),
        files_(files ? *files : *ownFiles_),
        folder_(std::move(folder)),
        locks_(lockOwner ? lockOwner : ownLockOwner_.get(), &files_, folder_) {
    locks_.Open();
    exec.evaluator.currentUser = [this] { return currentUser_; };
  }

 public:
  // ----- TQLXDatabaseHost -------------------------------------------------------
  TQLXStorageSession& Session() override { return session; }
  TQLXExecServices& Exec() override { return exec; }
  TQLXTableSessionSettings Settings() const override { return settings; }
  TQLXLockManager& LockManager() override { return locks_; }
  TQLXFileManager& FileManagerFor(const TQLXBaseTable& /*table*/) override { return files_; }
  std::string FilePathFor(const TQLXBaseTable& /*table*/) override { return folder_ + "/"; }
  bool IsRestoring(const TQLXBaseTable& table) override { return restoring.count(&table) > 0; }

  TQLXUser* CurrentUser() override { return currentUser_; }
  void SetCurrentUser(TQLXUser* user) override {
    currentUser_ = user;
    userChanges.push_back(user);
  }
  TQLXUser* SystemUser() override { return systemUser; }
  void CheckPrivilege(TQLXPrivilegedConfigObject& obj, Int32 privilege,
                      const std::string& statementText) override {
    privilegeChecks.push_back({&obj, privilege, statementText});
    if (onCheckPrivilege) onCheckPrivilege(obj, privilege, statementText);
  }

  bool RefreshSystemTable(TQLXTableManager& manager, TQLXRefreshAsk ask) override {
    ++refreshes;
    return onRefreshSystemTable ? onRefreshSystemTable(manager, ask) : false;
  }
  void SystemTableClosed(TQLXBaseTable& table) override { closedSystemTables.push_back(&table); }

  TQLXTableManagers& TableManagers() override { return Plugged(tableManagers, "table"); }
  TQLXViewManagers& ViewManagers() override { return Plugged(viewManagers, "view"); }
  TQLXRoutineManagers& RoutineManagers() override { return Plugged(routineManagers, "routine"); }

  // ----- Set by the test ------------------------------------------------------------
  // The user a session starts with; recorded changes start empty.
  void StartAs(TQLXUser* user) { currentUser_ = user; }
  TQLXFileManager& Files() { return files_; }
  const std::string& Folder() const { return folder_; }
  FakeDbLockManager& Locks() { return locks_; }

  struct PrivilegeCheck {
    TQLXPrivilegedConfigObject* object = nullptr;
    Int32 privilege = 0;
    std::string statementText;
  };

  FakeSession session;
  FakeExecServices exec;
  TQLXTableSessionSettings settings;
  TQLXUser* systemUser = nullptr;
  std::set<const TQLXBaseTable*> restoring;
  // Throw from it (503) to refuse a privilege.
  std::function<void(TQLXPrivilegedConfigObject&, Int32, const std::string&)> onCheckPrivilege;
  std::function<bool(TQLXTableManager&, TQLXRefreshAsk)> onRefreshSystemTable;
  // Registries the test owns; a call without one raises std::logic_error.
  TQLXTableManagers* tableManagers = nullptr;
  TQLXViewManagers* viewManagers = nullptr;
  TQLXRoutineManagers* routineManagers = nullptr;

  std::vector<TQLXUser*> userChanges;
  std::vector<PrivilegeCheck> privilegeChecks;
  std::vector<TQLXBaseTable*> closedSystemTables;
  Int32 refreshes = 0;

 private:
  template <typename T>
  static T& Plugged(T* registry, const char* kind) {
    if (!registry) throw std::logic_error(std::string("no ") + kind + " registry plugged in");
    return *registry;
  }

  std::unique_ptr<FakeDatabaseObject> ownLockOwner_;
  std::unique_ptr<TQLXMemoryFileManager> ownFiles_;
  TQLXFileManager& files_;
  std::string folder_;
  FakeDbLockManager locks_;
  TQLXUser* currentUser_ = nullptr;
};

}  // namespace qlx::testing
