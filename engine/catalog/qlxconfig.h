// The configuration root: one per session, the owner of every list of the
// configuration (data types, collations, modules, text filters, word
// generators, migrators, the combined authorizations, users, roles,
// databases, jobs, stores). It hands out object IDs and user, job, store and
// module lock numbers, holds the stream version and modified flag of the
// whole tree, builds the built-in objects every configuration has, and
// answers the services the tree's objects ask of their root (compiler,
// database entries, catalog brackets, security, collation names, text
// indexes, module hosting, store defaults, password display).
//
// Built-in objects, in the order they are made (so every root hands out the
// same IDs and agrees with the stored file):
//   word generator "Default" (System); user "System" (System, lock 1);
//   roles "Administrators" and "Public" (System); user "Administrator"
//   (ordinary: stored, may be altered, renamed or dropped; the engine's
//   default Administrator password, lock 2, granted Administrators by
//   System); databases "Configuration" and "__Cursor__Cache".
// The System built-ins are looked up again by ID after every load and every
// drop a stream refresh reports; the Administrator, which may be dropped
// or renamed, is looked up by ID whenever it is asked for.
//
// Stream form (the root's own ID, name and flags are not written):
//   Int64 Version; Int32 LastID; TextFilters; WordGenerators;
//   above 1.02: Migrators; Users; Roles; Databases; Jobs;
//   from 2.00: Stores; from 2.04: Modules
// each list in the owning-list form. Reading checks the version before
// anything else; writing follows the same gates for the tree's version, so
// an older tree streams back in the form it was read in. DataTypes,
// Collations and Authorizations are never streamed.
//
// What only the session can do (open a database's catalog, lock a module,
// answer a module's callback, name a collation, log an event) goes through
// TQLXConfigHooks, which the session layer implements; with no hooks set
// every such call does nothing (names and paths are empty).
//
// Not thread-safe: a root belongs to one session and its thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qlxauth.h"
#include "qlxcatexpr.h"
#include "qlxcolumn.h"
#include "qlxdatatype.h"
#include "qlxdbcontainer.h"
#include "qlxindex.h"
#include "qlxjob.h"
#include "qlxlockable.h"
#include "qlxmigrator.h"
#include "qlxmodule.h"
#include "qlxsecret.h"
#include "qlxsecurity.h"
#include "qlxstore.h"
#include "qlxtextfilter.h"

namespace qlx {

// The session's side of the configuration root. Each call may raise; the
// exception passes to whoever made the root call.
class TQLXConfigHooks {
 public:
  virtual ~TQLXConfigHooks() = default;

  // Catalog read and update brackets of a database entry: the session opens
  // the database (the entry's Catalog is then set), locks or updates its
  // catalog file, and closes the database at the end.
  virtual void BeginCatalogRead(TQLXDatabaseContainer& entry) = 0;
  virtual void EndCatalogRead(TQLXDatabaseContainer& entry) = 0;
  virtual void BeginCatalogUpdate(TQLXDatabaseContainer& entry) = 0;
  virtual void CommitCatalogUpdate(TQLXDatabaseContainer& entry) = 0;
  virtual void CancelCatalogUpdate(TQLXDatabaseContainer& entry) = 0;
  // A database, store or schema object disappeared in a stream refresh and
  // is about to be freed: the session closes what it has open of it.
  virtual void NotifyObjectDropped(TQLXConfigObject& obj) = 0;

  // Module events and the module callback's requests (see TQLXModuleHost).
  virtual void NotifyModuleLoaded(TQLXModule& module) = 0;
  virtual void NotifyModuleLoadFailed(TQLXModule& module, const EQLXException& error) = 0;
  virtual void NotifyModuleUnloaded(TQLXModule& module) = 0;
  virtual void LogModuleLoad(const TQLXModule& module, const std::string& fullPath, bool loaded,
                             const std::string& detail) = 0;
  virtual std::string ModuleConfigurationPath() = 0;
  virtual std::string ModuleTemporaryPath() = 0;
  virtual bool ModuleProgress(Int32 percentDone) = 0;
  virtual void ModuleStatusMessage(const std::string& text) = 0;
  virtual void ModuleLogMessage(const std::string& text) = 0;

  // The collation's name with its suffixes, for COLLATE clauses.
  virtual std::string GetCollationName(Int32 collation) = 0;
  // A Warning event for the engine's log.
  virtual void LogWarning(const std::string& text) = 0;
};

class TQLXConfig : public TQLXLockableConfigObject,
                   public TQLXCatalogRootHost,
                   public TQLXCatalogUpdateHost,
                   public TQLXSecurityRoot,
                   public TQLXCollationNames,
                   public TQLXIndexRoot,
                   public TQLXUserPasswordDisplay,
                   public TQLXStoreSettings,
                   public TQLXModuleHost,
                   public TQLXTextModuleHost {
 public:
  // A root with every list and the built-in objects; Modified is false.
  // defaultAdministratorPassword is the engine setting the built-in
  // Administrator starts with. REQUIRES: it is not blank.
  TQLXConfig(Int32 characterSet, const TQLXSecretText& defaultAdministratorPassword);
  // Closes every filter, generator and migrator instance and unloads every
  // module (telling the hooks), then frees the lists: Stores, Jobs,
  // Databases, Roles, Users, Authorizations, Migrators, WordGenerators,
  // TextFilters, Modules, Collations, DataTypes.
  // REQUIRES: the hooks, when set, are still alive.
  ~TQLXConfig() override;

  // A root with the same character set, name, default password and
  // settings, its built-ins only and no hooks: the file layer loads a body
  // into it first, so that a body that fails to load never touches the live
  // tree. (DataTypes and Collations are not copied; nothing streamed needs
  // them.)
  std::unique_ptr<TQLXConfig> NewScratchRoot() const;

  // ----- Tree services -------------------------------------------------------
  Int32 GetCharacterSet() const override { return characterSet_; }
  Int64 GetVersion() const override { return version_; }
  bool GetModified() const override { return modified_; }
  void SetModified(bool flag) override { modified_ = flag; }
  std::string GetTypeName() const override { return "configuration"; }
  bool IsNamed() const override { return false; }
  bool IsIdentifierChecked() const override { return false; }
  // LastID + 1, after 2147483647 again 1; sets Modified.
  Int32 NewID() override;
  // Looks the built-ins up again, raises the object generation, then tells
  // the hooks.
  void NotifyObjectDropped(TQLXConfigObject* obj) override;
  void ResetAllDependents() override;
  // Users, Roles, Databases, Jobs, Stores and Modules.
  void Validate() override;
  Int64 GetMemorySize() const override;
  Int32 GetObjectCount() const override;
  Int32 GetLockPosition(TQLXConfigLockType kind) const override;
  Int32 GetLockLength(TQLXConfigLockType kind) const override;
  // Modified becomes false.
  void SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const override;
  // Error 100 for a newer version (before anything else is read), 601 for a
  // stream that ends inside a record. The built-ins are looked up again and
  // the object generation raised however the load ends; Modified becomes
  // false after a load that succeeded.
  void LoadFromStream(TQLXMemoryStream& stream) override;

  // ----- Compiler, database entries, catalog brackets ------------------------
  TQLXCompilerTools GetCompilerTools() override { return compiler_; }
  void SetCompilerTools(const TQLXCompilerTools& tools) { compiler_ = tools; }
  // The entry of that name; with a user, one the user may not see is missing.
  TQLXDatabaseContainer* FindDatabaseEntry(const std::string& name, const TQLXUser* user,
                                           bool mustExist) override;
  void BeginCatalogRead(TQLXDatabaseContainer& entry) override;
  void EndCatalogRead(TQLXDatabaseContainer& entry) override;
  TQLXCollations* GetCollations() override { return &collations_; }
  void BeginCatalogUpdate(TQLXDatabaseContainer& entry) override;
  void CommitCatalogUpdate(TQLXDatabaseContainer& entry) override;
  void CancelCatalogUpdate(TQLXDatabaseContainer& entry) override;

  // ----- Security ------------------------------------------------------------
  TQLXUsers& Users() override { return users_; }
  TQLXRoles& Roles() override { return roles_; }
  TQLXAuthorizations& Authorizations() override { return authorizations_; }
  TQLXUser* SystemUser() override { return systemUser_; }
  TQLXRole* AdministratorsRole() override { return administratorsRole_; }
  TQLXRole* PublicRole() override { return publicRole_; }
  // Users, Roles, Databases, Jobs, Stores.
  std::vector<TQLXConfigObjects*> AuthorizationReferrers() override;
  // Looked up by its ID on every call (it is an ordinary user that DROP USER
  // or a refresh may free): nil once it has been dropped.
  TQLXUser* AdministratorUser() const;
  // The System user, or a user granted the Administrators role directly.
  bool IsAdministrator(const TQLXUser* user) const;
  // The user of that name when the password is its login password, else
  // nil. A login with the engine's default Administrator password logs a
  // Warning through the hooks saying that it should be changed.
  TQLXUser* Login(const std::string& userName, const TQLXSecretText& password);

  // ----- Collation names, password display, store defaults -------------------
  // Empty without hooks.
  std::string GetCollationName(Int32 collation) override;
  bool ShowUserPasswords() const override { return showUserPasswords_; }
  void SetShowUserPasswords(bool flag) { showUserPasswords_ = flag; }
  const TQLXSecretText& DefaultStoreSignature() const override { return storeSignature_; }
  const TQLXSecretText& DefaultStoreEncryptionPassword() const override {
    return storeEncryptionPassword_;
  }
  void SetDefaultStoreSignature(const TQLXSecretText& value) { storeSignature_ = value; }
  void SetDefaultStoreEncryptionPassword(const TQLXSecretText& value) {
    storeEncryptionPassword_ = value;
  }

  // ----- Text indexes --------------------------------------------------------
  TQLXConfigObject* FindWordGenerator(const std::string& name) override;
  TQLXConfigObject* FindWordGeneratorByID(Int32 id) override;
  TQLXWordGenerator* DefaultWordGenerator() override { return defaultWordGenerator_; }
  std::string NextGeneratedWord(TQLXConfigObject& generator, Int32 collation,
                                const std::string& text, Int32& position,
                                bool allowWildcards) override;
  bool FilterText(const std::string& filterType, Int32 collation, const std::string& text,
                  std::string& result) override;

  // ----- Modules -------------------------------------------------------------
  // The ModulesPath set, else ConfigPath + "/modules" (empty while both are).
  std::string ModulesPath() const override;
  void SetModulesPath(const std::string& path) { modulesPath_ = path; }
  bool KeepModulesLoaded() const override { return cacheModules_; }
  void NotifyModuleLoaded(TQLXModule& module) override;
  void NotifyModuleLoadFailed(TQLXModule& module, const EQLXException& error) override;
  void NotifyModuleUnloaded(TQLXModule& module) override;
  void LogModuleLoad(const TQLXModule& module, const std::string& fullPath, bool loaded,
                     const std::string& detail) override;
  // Without hooks: empty paths, progress goes on, texts go nowhere.
  std::string ModuleConfigurationPath() override;
  std::string ModuleTemporaryPath() override;
  bool ModuleProgress(Int32 percentDone) override;
  void ModuleStatusMessage(const std::string& text) override;
  void ModuleLogMessage(const std::string& text) override;
  // Databases, TextFilters, WordGenerators, Migrators.
  std::vector<TQLXConfigObjects*> ModuleReferenceLists() override;
  // Closes every filter, generator and migrator instance, then forces every
  // module to unload. Every step runs even when one raises; the first error
  // then passes on.
  void UnloadModules();

  // ----- Lists ---------------------------------------------------------------
  TQLXDataTypes& DataTypes() { return dataTypes_; }
  TQLXCollations& Collations() { return collations_; }
  TQLXModules& Modules() override { return modules_; }
  TQLXTextFilters& TextFilters() { return textFilters_; }
  TQLXWordGenerators& WordGenerators() { return wordGenerators_; }
  TQLXMigrators& Migrators() { return migrators_; }
  TQLXDatabaseContainers& Databases() override { return databases_; }
  TQLXJobs& Jobs() { return jobs_; }
  TQLXStores& Stores() { return stores_; }
  TQLXDatabaseContainer* ConfigurationDatabase() const { return configurationDatabase_; }
  TQLXDatabaseContainer* CursorCacheDatabase() const { return cursorCacheDatabase_; }

  // ----- Version, IDs, lock numbers ------------------------------------------
  // Sets Modified when the version changes.
  void SetVersion(Int64 version);
  Int32 LastID() const { return lastID_; }
  // The smallest n >= 1 that no member of the list holds as its lock number.
  Int32 NextUserLockNumber() const;
  Int32 NextJobLockNumber() const;
  Int32 NextStoreLockNumber() const;
  Int32 NextModuleLockNumber() const;

  // ----- Settings copied in by the session -----------------------------------
  const std::string& ConfigPath() const { return configPath_; }
  void SetConfigPath(const std::string& path) { configPath_ = path; }
  bool CacheModules() const { return cacheModules_; }
  void SetCacheModules(bool flag) { cacheModules_ = flag; }
  TQLXConfigHooks* Hooks() const { return hooks_; }
  // REQUIRES: hooks (when not nil) outlive the root or are cleared first.
  void SetHooks(TQLXConfigHooks* hooks) { hooks_ = hooks; }

 private:
  void BuildBuiltIns();
  // Points every System built-in reference at the member of its ID.
  void ResolveBuiltIns();

  Int32 characterSet_;
  TQLXSecretText defaultAdministratorPassword_;
  Int32 lastID_ = 2;
  Int64 version_ = ENGINE_METADATA_VERSION;
  mutable bool modified_ = false;
  std::string configPath_;
  std::optional<std::string> modulesPath_;
  bool cacheModules_ = false;
  bool showUserPasswords_ = false;
  TQLXSecretText storeSignature_;
  TQLXSecretText storeEncryptionPassword_;
  TQLXCompilerTools compiler_;
  TQLXConfigHooks* hooks_ = nullptr;

  // The lists, declared in construction order: members are destroyed in the
  // reverse order, which frees the lists that use modules before Modules,
  // and Users and Roles before the Authorizations that point into them.
  TQLXDataTypes dataTypes_{this};
  TQLXCollations collations_{this};
  TQLXModules modules_{this};
  TQLXTextFilters textFilters_{this};
  TQLXWordGenerators wordGenerators_{this};
  TQLXMigrators migrators_{this};
  TQLXAuthorizations authorizations_{this};
  TQLXUsers users_{this};
  TQLXRoles roles_{this};
  TQLXDatabaseContainers databases_{this};
  TQLXJobs jobs_{this};
  TQLXStores stores_{this};

  // The built-ins (owned by their lists) and their IDs.
  struct BuiltInIDs {
    Int32 DefaultWordGenerator = 0;
    Int32 SystemUser = 0;
    Int32 AdministratorsRole = 0;
    Int32 PublicRole = 0;
    Int32 AdministratorUser = 0;
    Int32 ConfigurationDatabase = 0;
    Int32 CursorCacheDatabase = 0;
  } builtInIDs_;
  TQLXWordGenerator* defaultWordGenerator_ = nullptr;
  TQLXUser* systemUser_ = nullptr;
  TQLXRole* administratorsRole_ = nullptr;
  TQLXRole* publicRole_ = nullptr;
  TQLXDatabaseContainer* configurationDatabase_ = nullptr;
  TQLXDatabaseContainer* cursorCacheDatabase_ = nullptr;
};

}  // namespace qlx
