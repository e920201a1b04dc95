// What a session sets up to keep the configuration and a database catalog
// on disk, for tests and benchmarks of the session's file managers:
// ConfigSide is one engine's configuration root, lock manager and file
// manager over a folder; CatalogSide one database entry's catalog, lock
// manager and file manager. Each counts the loads and saves its file
// manager reports.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qlxcatalog.h"
#include "qlxcfgmgr.h"
#include "qlxconfig.h"
#include "qlxenginemgr.h"
#include "qlxosfilemgr.h"
#include "qlxsecret.h"

namespace qlx::testing {

struct ConfigSide {
  // files: nil for plain operating-system files. open: whether to open (or
  // create) the configuration file now.
  explicit ConfigSide(const std::string& folder, TQLXFileManager* files = nullptr,
                      bool open = true)
      : files(files ? *files : ownFiles) {
    settings.SetConfigPath(folder);
    root = std::make_unique<TQLXConfig>(settings.CharacterSet(),
                                        TQLXSecretText(settings.DefaultAdministratorPassword()));
    root->SetName("Config");
    root->SetConfigPath(folder);
    locks = std::make_unique<TQLXConfigLockManager>(*root, this->files, settings);
    locks->Open();
    manager = std::make_unique<TQLXConfigManager>(*root, this->files, *locks, settings);
    manager->SetAfterLoadOrSaveHook([this](TQLXLockableConfigObject&) { ++loadsOrSaves; });
    if (open) manager->Open();
  }

  // An ordinary user with the next free lock number, as CREATE USER makes it.
  TQLXUser* AddUser(const std::string& name) {
    std::unique_ptr<TQLXUser> user(static_cast<TQLXUser*>(root->Users().NewMember().release()));
    user->SetName(name);
    user->SetPassword(TQLXSecretText("Pass word 1"));
    user->SetLockNumber(root->NextUserLockNumber());
    root->Users().Add(user.get());
    return user.release();
  }
  // One update cycle that adds the user.
  void CommitUser(const std::string& name) {
    manager->BeginUpdate();
    AddUser(name);
    manager->CommitUpdate();
  }
  // An entry as CREATE DATABASE makes it, its catalog kept in path.
  TQLXDatabaseContainer* AddDatabase(const std::string& name, const std::string& path,
                                     bool encryptedCatalog) {
    std::unique_ptr<TQLXPrivilegedConfigObject> member =
        root->Databases().NewOwnedMember(root->SystemUser());
    auto* entry = static_cast<TQLXDatabaseContainer*>(member.get());
    entry->SetName(name);
    entry->SetPath(path);
    entry->SetEncryptedCatalog(encryptedCatalog);
    member->GrantDefaultPrivileges();
    root->Databases().Add(member.get());
    return static_cast<TQLXDatabaseContainer*>(member.release());
  }
  std::vector<std::string> UserNames() const {
    std::vector<std::string> names;
    for (Int32 i = 0; i < root->Users().Count(); ++i) names.push_back(root->Users().GetItem(i)->Name());
    return names;
  }
  // The root's stream form.
  std::string Bytes() const {
    TQLXMemoryStream stream(root->GetCharacterSet());
    root->SaveToStream(stream, false);
    return std::string(reinterpret_cast<const char*>(stream.Memory()), stream.Size());
  }

  TQLXEngineManagerSettings settings{nullptr};
  TQLXOSFileManager ownFiles{nullptr};
  TQLXFileManager& files;
  Int32 loadsOrSaves = 0;
  // Declared in the order they are made, so they go in the reverse order.
  std::unique_ptr<TQLXConfig> root;
  std::unique_ptr<TQLXConfigLockManager> locks;
  std::unique_ptr<TQLXConfigManager> manager;
};

// The catalog of entry, opened (its file created when missing) as the
// database manager opens it.
struct CatalogSide {
  CatalogSide(TQLXConfigObject& configRoot, TQLXDatabaseContainer& entry, TQLXFileManager& files,
              const TQLXEngineManagerSettings& settings)
      : entry(entry), catalog(&configRoot), locks(catalog, entry, files, settings),
        manager(catalog, entry, files, locks, settings) {
    catalog.SetOwner(&entry);
    entry.SetCatalog(&catalog);
    manager.SetAfterLoadOrSaveHook([this](TQLXLockableConfigObject&) { ++loadsOrSaves; });
    locks.Open();
    manager.Open();
  }
  ~CatalogSide() { entry.SetCatalog(nullptr); }

  TQLXDatabaseContainer& entry;
  TQLXCatalog catalog;
  TQLXDatabaseLockManager locks;
  TQLXCatalogManager manager;
  Int32 loadsOrSaves = 0;
};

}  // namespace qlx::testing
