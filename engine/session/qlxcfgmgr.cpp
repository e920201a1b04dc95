/*
 * Builds the full names of the configuration file, a database's catalog file, their backups and
 * their lock files from the engine settings and a folder. The shared bases keep the bare file name
 * apart from the folder and join the two each time a name is asked for. The two leaf file managers
 * choose the names, initialise the file header and register a hook that stamps the engine's
 * metadata version on their root before a save. They also make the scratch roots, which for a
 * catalog carry the real one's name and owner.
 */
#include "qlxcfgmgr.h"

#include <utility>

#include "qlxfilemgr.h"
#include "qlxversion.h"

namespace qlx {

// The folder is held by value, so a later change of the settings' or entry's path does not move
// the lock file of an existing manager.
TQLXFolderLockManager::TQLXFolderLockManager(TQLXLockTarget* owner, TQLXFileManager* files,
                                             std::string folder, const std::string& fileName)
    : TQLXLockManager(owner, files), folder_(std::move(folder)) {
  SetLockFileName(fileName);
}

TQLXFolderLockManager::~TQLXFolderLockManager() {
  // The base's destructor cannot reach this class any more.
  Close();
}

std::string TQLXFolderLockManager::GetLockFileName() const {
  // The qualified call fetches the bare name set in the constructor; without the qualifier this
  // override would call itself without end.
  return AddTrailingBackslash(folder_) + TQLXLockManager::GetLockFileName();
}

TQLXConfigLockManager::TQLXConfigLockManager(TQLXConfig& config, TQLXFileManager& files,
                                             const TQLXEngineManagerSettings& settings)
    : TQLXFolderLockManager(&config, &files, settings.ConfigPath(),
                            settings.ConfigName() + settings.LockExtension()) {}

TQLXDatabaseLockManager::TQLXDatabaseLockManager(TQLXCatalog& catalog,
                                                 const TQLXDatabaseContainer& entry,
                                                 TQLXFileManager& files,
                                                 const TQLXEngineManagerSettings& settings)
    : TQLXFolderLockManager(&catalog, &files, entry.Path(),
                            settings.CatalogName() + settings.LockExtension()) {}

TQLXEngineFileManager::TQLXEngineFileManager(TQLXLockableConfigObject& root,
                                             TQLXFileManager& files, TQLXLockManager& locks,
                                             const TQLXEngineManagerSettings& settings,
                                             std::string folder, const std::string& fileName)
    : TQLXConfigObjectManager(root, files, locks), settings_(settings), folder_(std::move(folder)) {
  SetFileName(fileName);
  // The old extension is added to the whole file name and does not replace its extension: "a.cfg"
  // with ".old" gives "a.cfg.old".
  SetBackupFileName(fileName + settings.OldExtension());
}

std::string TQLXEngineFileManager::GetFileName() const {
  return AddTrailingBackslash(folder_) + FileName();
}

std::string TQLXEngineFileManager::GetBackupFileName() const {
  return AddTrailingBackslash(folder_) + BackupFileName();
}

TQLXConfigManager::TQLXConfigManager(TQLXConfig& config, TQLXFileManager& files,
                                     TQLXLockManager& locks,
                                     const TQLXEngineManagerSettings& settings)
    : TQLXEngineFileManager(config, files, locks, settings, settings.ConfigPath(),
                            settings.ConfigName() + settings.ConfigExtension()),
      config_(config) {
  // The configuration keeps every user's password and the stores' login and
  // encryption passwords under a key built into the engine: whoever can
  // read the file can read them.
  SetFilePermissions(TQLXFilePermissions::OwnerOnly);
  InitializeHeader();
  // The hook ignores the root it is passed and stamps config_. It captures this, so it may run
  // only while this manager lives.
  SetBeforeSaveHook(
      [this](TQLXLockableConfigObject&) { config_.SetVersion(ENGINE_METADATA_VERSION); });
}

std::unique_ptr<TQLXConfigObject> TQLXConfigManager::CreateScratchRoot() {
  return config_.NewScratchRoot();
}

TQLXCatalogManager::TQLXCatalogManager(TQLXCatalog& catalog, TQLXDatabaseContainer& entry,
                                       TQLXFileManager& files, TQLXLockManager& locks,
                                       const TQLXEngineManagerSettings& settings)
    : TQLXEngineFileManager(catalog, files, locks, settings, entry.Path(),
                            settings.CatalogName() + settings.CatalogExtension()),
      catalog_(catalog),
      entry_(entry) {
  // The encryption answer for a catalog is read from entry_, so this call has to come after the
  // member initialisers; in the base constructor neither the override nor the reference would be
  // ready.
  InitializeHeader();
  SetBeforeSaveHook(
      [this](TQLXLockableConfigObject&) { catalog_.SetVersion(ENGINE_METADATA_VERSION); });
}

std::unique_ptr<TQLXConfigObject> TQLXCatalogManager::CreateScratchRoot() {
  auto scratch = std::make_unique<TQLXCatalog>(catalog_.Root());
  // Named as the catalog is, so that an error of its load names the database.
  scratch->SetName(catalog_.GetName());
  scratch->SetOwner(&entry_);
  return scratch;
}

}  // namespace qlx
