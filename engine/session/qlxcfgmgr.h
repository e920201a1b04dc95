// The session's file managers: the configuration file and a database's
// catalog file, each kept by a TQLXConfigObjectManager whose identity (full
// names, digests, encryption) comes from the engine settings, and the lock
// managers whose lock files coordinate them across processes.
//
//   configuration: ConfigPath / ConfigName + ConfigExtension, always
//                  enciphered; lock file ConfigPath / ConfigName + LockExtension
//   catalog:       the entry's Path / CatalogName + CatalogExtension,
//                  enciphered when the entry says EncryptedCatalog; lock file
//                  the entry's Path / CatalogName + LockExtension
// The backup copy of either file is its name + OldExtension.
//
// Both file managers set the root's version to the engine's metadata version
// before every write, so a file always says which engine wrote it last.
//
// Neither the settings, the roots, the file manager nor the lock manager are
// owned; all outlive the managers made over them. Not thread-safe: the
// managers belong to one session.
#pragma once

#include <memory>
#include <string>

#include "qlxcatalog.h"
#include "qlxcfgfile.h"
#include "qlxconfig.h"
#include "qlxdbcontainer.h"
#include "qlxenginemgr.h"
#include "qlxlockmgr.h"

namespace qlx {

// A lock manager whose lock file sits in a folder and which keeps its
// session slot (0 until Open) for the next Open.
class TQLXFolderLockManager : public TQLXLockManager {
 public:
  // The lock file is folder / fileName.
  TQLXFolderLockManager(TQLXLockTarget* owner, TQLXFileManager* files, std::string folder,
                        const std::string& fileName);
  // Releases the slot and the lock file.
  ~TQLXFolderLockManager() override;

  std::string GetLockFileName() const override;
  Int32 GetSessionSlot() const override { return sessionSlot_; }
  void SetSessionSlot(Int32 slot) override { sessionSlot_ = slot; }

  const std::string& Folder() const { return folder_; }

 private:
  std::string folder_;
  Int32 sessionSlot_ = 0;
};

// The configuration's lock file, owned by the configuration root.
class TQLXConfigLockManager : public TQLXFolderLockManager {
 public:
  TQLXConfigLockManager(TQLXConfig& config, TQLXFileManager& files,
                        const TQLXEngineManagerSettings& settings);
};

// A database's lock file in the database's folder, owned by its catalog
// (whose locks sit at the catalog's ranges of that file).
class TQLXDatabaseLockManager : public TQLXFolderLockManager {
 public:
  TQLXDatabaseLockManager(TQLXCatalog& catalog, const TQLXDatabaseContainer& entry,
                          TQLXFileManager& files, const TQLXEngineManagerSettings& settings);
};

// What the two file managers share: a folder, the engine's digests and
// signature test, and the version stamp before each write. The leaf class's
// constructor initialises the header (only it can answer GetEncrypted).
class TQLXEngineFileManager : public TQLXConfigObjectManager {
 public:
  const TQLXDigest& GetSignatureDigest() const override { return settings_.SignatureDigest(); }
  bool SignatureMatches(const TQLXDigest& digest) const override {
    return settings_.SignatureMatches(digest);
  }
  const TQLXDigest& GetPasswordDigest() const override {
    return settings_.EncryptionPasswordDigest();
  }
  std::string GetFileName() const override;
  std::string GetBackupFileName() const override;

  const std::string& Folder() const { return folder_; }
  const TQLXEngineManagerSettings& Settings() const { return settings_; }

 protected:
  // fileName: the base name plus extension; the backup name adds
  // OldExtension.
  TQLXEngineFileManager(TQLXLockableConfigObject& root, TQLXFileManager& files,
                        TQLXLockManager& locks, const TQLXEngineManagerSettings& settings,
                        std::string folder, const std::string& fileName);

 private:
  const TQLXEngineManagerSettings& settings_;
  std::string folder_;
};

class TQLXConfigManager : public TQLXEngineFileManager {
 public:
  // REQUIRES: the root's character set is the one the engine runs with.
  TQLXConfigManager(TQLXConfig& config, TQLXFileManager& files, TQLXLockManager& locks,
                    const TQLXEngineManagerSettings& settings);
  // The configuration file is always enciphered.
  bool GetEncrypted() const override { return true; }
  std::unique_ptr<TQLXConfigObject> CreateScratchRoot() override;

  TQLXConfig& Config() const { return config_; }

 private:
  TQLXConfig& config_;
};

class TQLXCatalogManager : public TQLXEngineFileManager {
 public:
  // REQUIRES: catalog is entry's catalog (its owner is the entry).
  TQLXCatalogManager(TQLXCatalog& catalog, TQLXDatabaseContainer& entry, TQLXFileManager& files,
                     TQLXLockManager& locks, const TQLXEngineManagerSettings& settings);

  bool GetEncrypted() const override { return entry_.EncryptedCatalog(); }
  // A new catalog under the same configuration root, owned by the same entry.
  std::unique_ptr<TQLXConfigObject> CreateScratchRoot() override;

  TQLXCatalog& Catalog() const { return catalog_; }
  TQLXDatabaseContainer& Entry() const { return entry_; }

 private:
  TQLXCatalog& catalog_;
  TQLXDatabaseContainer& entry_;
};

}  // namespace qlx
