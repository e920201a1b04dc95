// The session's side of a configuration root, faked for the tests: hooks
// that record every call as a line ("BeginCatalogRead Sales", "LogWarning
// <text>") and answer from their fields, with optional actions for the
// catalog brackets (a test opens a catalog in them). ConfigFixture is a root
// with these hooks set, as a session makes one.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qlxconfig.h"
#include "qlxenv.h"
#include "qlxerror.h"
#include "qlxsecret.h"

namespace qlx::testing {

// The default Administrator password the tests give their roots: not the
// engine's own default, so a root that used a built-in text would show.
inline constexpr const char* kTestAdministratorPassword = "Kestrel Moor 7";

class RecordingConfigHooks : public TQLXConfigHooks {
 public:
  using EntryAction = std::function<void(TQLXDatabaseContainer&)>;

  void BeginCatalogRead(TQLXDatabaseContainer& entry) override {
    Record("BeginCatalogRead " + entry.Name());
    if (onRead) onRead(entry);
  }
  void EndCatalogRead(TQLXDatabaseContainer& entry) override {
    Record("EndCatalogRead " + entry.Name());
    if (onReadEnd) onReadEnd(entry);
  }
  void BeginCatalogUpdate(TQLXDatabaseContainer& entry) override {
    Record("BeginCatalogUpdate " + entry.Name());
    if (onUpdate) onUpdate(entry);
  }
  void CommitCatalogUpdate(TQLXDatabaseContainer& entry) override {
    Record("CommitCatalogUpdate " + entry.Name());
    if (onUpdateEnd) onUpdateEnd(entry);
  }
  void CancelCatalogUpdate(TQLXDatabaseContainer& entry) override {
    Record("CancelCatalogUpdate " + entry.Name());
    if (onUpdateEnd) onUpdateEnd(entry);
  }
  void NotifyObjectDropped(TQLXConfigObject& obj) override {
    Record("NotifyObjectDropped " + obj.Name());
  }
  void NotifyModuleLoaded(TQLXModule& module) override { Record("NotifyModuleLoaded " + module.Name()); }
  void NotifyModuleLoadFailed(TQLXModule& module, const EQLXException& error) override {
    Record("NotifyModuleLoadFailed " + module.Name() + " " + error.ErrorMsg());
  }
  void NotifyModuleUnloaded(TQLXModule& module) override {
    Record("NotifyModuleUnloaded " + module.Name());
  }
  void LogModuleLoad(const TQLXModule& module, const std::string& fullPath, bool loaded,
                     const std::string& detail) override {
    Record("LogModuleLoad " + module.Name() + " " + fullPath + (loaded ? " loaded" : " failed") +
           (detail.empty() ? "" : " " + detail));
  }
  std::string ModuleConfigurationPath() override {
    Record("ModuleConfigurationPath");
    return configurationPath;
  }
  std::string ModuleTemporaryPath() override {
    Record("ModuleTemporaryPath");
    return temporaryPath;
  }
  bool ModuleProgress(Int32 percentDone) override {
    Record("ModuleProgress " + std::to_string(percentDone));
    return goOn;
  }
  void ModuleStatusMessage(const std::string& text) override { Record("ModuleStatusMessage " + text); }
  void ModuleLogMessage(const std::string& text) override { Record("ModuleLogMessage " + text); }
  std::string GetCollationName(Int32 collation) override {
    Record("GetCollationName " + std::to_string(collation));
    auto found = collationNames.find(collation);
    return found == collationNames.end() ? std::string() : found->second;
  }
  void LogWarning(const std::string& text) override {
    Record("LogWarning " + text);
    warnings.push_back(text);
  }

  // The calls recorded since the last Take, and none after it.
  std::vector<std::string> Take() {
    std::vector<std::string> taken;
    taken.swap(calls);
    return taken;
  }

  std::vector<std::string> calls;
  std::vector<std::string> warnings;
  std::string configurationPath = "/config";
  std::string temporaryPath = "/tmp";
  bool goOn = true;
  std::map<Int32, std::string> collationNames;
  EntryAction onRead;
  EntryAction onReadEnd;
  EntryAction onUpdate;
  // Commit and cancel alike.
  EntryAction onUpdateEnd;

 private:
  void Record(std::string line) { calls.push_back(std::move(line)); }
};

// A root with recording hooks, named and placed as a session would; the
// hooks outlive the root.
struct ConfigFixture {
  explicit ConfigFixture(Int32 characterSet = CHARSET_ANSI)
      : root(std::make_unique<TQLXConfig>(characterSet,
                                          TQLXSecretText(kTestAdministratorPassword))) {
    root->SetName("Config");
    root->SetConfigPath("/config");
    root->SetHooks(&hooks);
  }

  // An ordinary user with a password and the next free lock number.
  TQLXUser* AddUser(const std::string& name, const std::string& password = "Pass word 1") {
    std::unique_ptr<TQLXUser> user(
        static_cast<TQLXUser*>(root->Users().NewMember().release()));
    user->SetName(name);
    user->SetPassword(TQLXSecretText(password));
    user->SetLockNumber(root->NextUserLockNumber());
    root->Users().Add(user.get());
    return user.release();
  }
  TQLXRole* AddRole(const std::string& name) {
    std::unique_ptr<TQLXConfigObject> role = root->Roles().NewMember();
    role->SetName(name);
    root->Roles().Add(role.get());
    return static_cast<TQLXRole*>(role.release());
  }
  // An entry as CREATE DATABASE makes it (owned by System, default grants).
  TQLXDatabaseContainer* AddDatabase(const std::string& name) {
    std::unique_ptr<TQLXPrivilegedConfigObject> member =
        root->Databases().NewOwnedMember(root->SystemUser());
    member->SetName(name);
    member->GrantDefaultPrivileges();
    root->Databases().Add(member.get());
    return static_cast<TQLXDatabaseContainer*>(member.release());
  }

  RecordingConfigHooks hooks;
  std::unique_ptr<TQLXConfig> root;
};

}  // namespace qlx::testing
