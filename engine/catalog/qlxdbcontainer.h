// Database containers: the configuration's entry for each database it knows
// (name, folder or memory, enciphered catalog, default collation, owner and
// privileges) and the configuration-side anchor of the database: the ranges
// of its own lock file, the forwarding of dependency questions into its
// catalog, and its CREATE DATABASE text.
//
// Lock ranges in the database's lock file: shared and exclusive open 4096
// bytes at 0x1000, read and write 16 MB at 0x1004001 (every table's range),
// transaction 4096 bytes at 0x1003001 (every table's byte). Lock bits, update
// nesting and the transaction-active flag also reach the Default schema of
// the open catalog; with no catalog open only the entry's own state changes.
//
// Privilege sets: the full set is Select, Create, Alter, Drop, Maintain,
// Backup and Restore; the public set is Select alone.
//
// Stream form (after the privileged object's form; nothing more key-only):
//   Path text, InMemory byte,
//   version above 1.06: EncryptedCatalog byte,
//   Reserved Int32,
//   version >= 2.04: DefaultCollation Int32
// Like the privileged form before it, the entry writes what its tree's
// version reads, so an older tree streams back exactly as it was read; a
// tree at the current version writes every field.
//
// Dependencies inside the catalog. A user, role, module or word generator may
// be named by the tables, views, procedures and functions of a database's
// Default schema. CollectReference asks them inside a catalog read of the
// root (TQLXCatalogRootHost), which opens the database meanwhile. Renames and
// drops are carried into every catalog inside catalog updates of the root
// (TQLXCatalogUpdateHost), and a catalog that cannot be fixed up fails the
// whole rename or drop, naming the database (error 100): a dropped user's
// grants must never stay behind in a catalog, where a later user of the same
// name would inherit them, since privileges are kept by grantee name.
//
// All or nothing over several databases: the Databases list carries a rename
// or drop to all its entries at once in three steps. First the update of
// every entry's catalog begins; then every catalog is fixed up in memory;
// only when all of that succeeded does every update commit, and only then do
// the entries' own owner and grants change. Any failure before the commits
// cancels every begun update, which puts each catalog back as its file has
// it, and leaves the entries as they were. A commit failing after others
// succeeded cancels the rest; the catalogs already written then hold the
// fix-up of a rename or drop that is reported as failed, which is harmless
// (they no longer name the old authorization) but is the one case in which
// not everything stays as it was. Changes the same walk made to other lists
// of the configuration (users, roles) are undone by the configuration
// operation's own cancel, which rereads the configuration file.
//
// The root's two built-in databases (SessionPrivate) take part in the
// dependency questions but not in the catalog fix-ups: their catalogs are
// each session's own, in memory, and hold only System objects and the
// session's cached cursors, so nothing in them outlives the session; the
// Configuration database is read-only besides, and a drop must not fail on it.
//
// Not thread-safe: an entry belongs to one session's configuration tree.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qlxfilemgr.h"
#include "qlxprivilege.h"
#include "qlxsystable.h"

namespace qlx {

class TQLXCatalog;
class TQLXDatabaseContainer;
class TQLXSchema;

constexpr Int32 MAX_DATABASE_COUNT = 4096;

// The two databases every configuration builds for itself.
inline constexpr const char* CONFIGURATION_DATABASE_NAME = "Configuration";
inline constexpr const char* CURSOR_CACHE_DATABASE_NAME = "__Cursor__Cache";

// What the configuration root gives database entries to change a catalog:
// an update cycle of the database's catalog file. BeginCatalogUpdate opens
// the database and begins the update (the entry's Catalog is then set);
// CommitCatalogUpdate writes the catalog and closes the database;
// CancelCatalogUpdate puts the catalog back as its file has it and closes the
// database. Each raises what the session's database and file layers raise.
class TQLXCatalogUpdateHost {
 public:
  virtual ~TQLXCatalogUpdateHost() = default;
  virtual void BeginCatalogUpdate(TQLXDatabaseContainer& entry) = 0;
  virtual void CommitCatalogUpdate(TQLXDatabaseContainer& entry) = 0;
  virtual void CancelCatalogUpdate(TQLXDatabaseContainer& entry) = 0;
};

class TQLXDatabaseContainer : public TQLXPrivilegedConfigObject {
 public:
  // GetCreateSQL option: the text shown to a user who is not an
  // administrator (PATH '').
  static constexpr Int32 CREATE_SQL_MASKED = 1;

  // A plain entry, as a stream load makes it.
  explicit TQLXDatabaseContainer(TQLXConfigObject* root) : TQLXPrivilegedConfigObject(root) {}
  // An entry made by CREATE DATABASE: owned by owner (System when nil),
  // Reserved 4096, binary default collation.
  TQLXDatabaseContainer(TQLXConfigObject* root, TQLXUser* owner);

  std::string GetTypeName() const override { return "database"; }
  // A database names no parent in messages.
  std::string GetParentName() const override { return {}; }
  std::string GetParentTypeName() const override { return {}; }
  // The privileged object's answer, then that of the tables, views,
  // procedures and functions of the catalog's Default schema, inside a
  // catalog read of the root (error 100 when no catalog can be read).
  void ReportReferences(TQLXReferenceVisitor& visitor) override;
  // This entry alone, all or nothing as the list does it for all entries
  // (see the file comment).
  void RenameReference(TQLXConfigObject* target, const std::string& newName) override;
  void DropReference(TQLXConfigObject* target) override;
  Int64 GetMemorySize() const override;
  Int32 GetObjectCount() const override;
  // The privileged copy, then Path, InMemory, EncryptedCatalog, Reserved and
  // DefaultCollation (never Catalog or SessionPrivate).
  void Assign(const TQLXConfigObject& source, bool flag = false) override;
  void SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const override;
  void LoadFromStream(TQLXMemoryStream& stream) override;
  // CREATE DATABASE "name", then IN MEMORY or PATH 'path' ('' with
  // CREATE_SQL_MASKED), [UN]ENCRYPTED CATALOG, DESCRIPTION and ATTRIBUTES
  // when set, each clause on a line of its own. The default collation is not
  // part of the text.
  std::string GetCreateSQL(Int32 options) const override;
  // DROP DATABASE "name".
  std::string GetDropSQL(Int32 options) const override;
  Int32 GetLockPosition(TQLXConfigLockType kind) const override;
  Int32 GetLockLength(TQLXConfigLockType kind) const override;
  // The base behaviour, then the Default schema's (the reverse when
  // removing, decrementing or clearing).
  void AddLockedKind(TQLXConfigLockType kind) override;
  void RemoveLockedKind(TQLXConfigLockType kind) override;
  void IncrementUpdateNesting() override;
  void DecrementUpdateNesting() override;
  void SetTransactionActive() override;
  void ClearTransactionActive() override;
  // Select, Create, Alter, Drop, Maintain, Backup, Restore.
  void GrantFullPrivileges(TQLXUser* grantor, TQLXAuthorization* grantee) override;
  // Select.
  void GrantPublicPrivileges(TQLXUser* grantor, TQLXAuthorization* grantee) override;

  // Error 100 "There is an error in the metadata for the database <name>
  // (The catalog was not read properly)".
  [[noreturn]] virtual void RaiseCatalogNotRead() const;

  // Each stores a differing value (Path: exact compare) and marks the entry modified.
  void SetPath(const std::string& value);
  void SetInMemory(bool value);
  void SetEncryptedCatalog(bool value);
  void SetDefaultCollation(Int32 value);

  // Folder of the catalog and table files; empty for an in-memory database.
  const std::string& Path() const { return path_; }
  // The database lives in memory files.
  bool InMemory() const { return inMemory_; }
  // Which file manager holds the database's files: an in-memory database's
  // own, the engine's internal one for "Configuration" and "__Cursor__Cache"
  // (any case), else the disk.
  TQLXDatabaseStorage Storage() const;
  bool EncryptedCatalog() const { return encryptedCatalog_; }
  Int32 DefaultCollation() const { return defaultCollation_; }
  // Stored and copied, not otherwise used.
  Int32 Reserved() const { return reserved_; }
  void SetReserved(Int32 value) { reserved_ = value; }
  // The database's catalog while the database is open in the session; set and
  // cleared by the database manager, never owned.
  TQLXConfigObject* Catalog() const { return catalog_; }
  void SetCatalog(TQLXConfigObject* value) { catalog_ = value; }
  // Not stored: the handle of the session's manager of this database (0: none).
  Int32 ManagerHandle() const { return managerHandle_; }
  void SetManagerHandle(Int32 handle) { managerHandle_ = handle; }
  // Not stored: set on the root's two built-in databases.
  bool SessionPrivate() const { return sessionPrivate_; }
  void SetSessionPrivate(bool value) { sessionPrivate_ = value; }

 private:
  friend class TQLXDatabaseContainers;

  // The Default schema of the open catalog; nil when none is open.
  TQLXSchema* OpenDefaultSchema() const;
  // The open catalog; RaiseCatalogNotRead when there is none.
  TQLXCatalog& ReadCatalog() const;
  // Fixes up every entry in entries, all or nothing, as the file comment
  // says: their catalogs with fixCatalog, the entries themselves with fixEntry.
  static void FixUpAll(const std::vector<TQLXDatabaseContainer*>& entries,
                       const std::function<void(TQLXConfigObjects&)>& fixCatalog,
                       const std::function<void(TQLXDatabaseContainer&)>& fixEntry);
  // Runs visit on the BaseTables, Views, Procedures and Functions lists of
  // the open catalog's Default schema, in that order.
  void ForCatalogLists(const std::function<void(TQLXConfigObjects&)>& visit) const;

  std::string path_;
  bool inMemory_ = false;
  bool encryptedCatalog_ = false;
  Int32 defaultCollation_ = 0;
  Int32 reserved_ = 0;
  TQLXConfigObject* catalog_ = nullptr;
  Int32 managerHandle_ = 0;
  bool sessionPrivate_ = false;
};

class TQLXDatabaseContainers : public TQLXPrivilegedConfigObjects {
 public:
  explicit TQLXDatabaseContainers(TQLXConfigObject* root) : TQLXPrivilegedConfigObjects(root) {}

  std::string GetTypeName() const override { return "database"; }
  std::string GetParentName() const override { return {}; }
  std::string GetParentTypeName() const override { return {}; }
  // A plain entry, as stream loading needs.
  std::unique_ptr<TQLXConfigObject> CreateMember() override;
  // An entry made with an owner (Reserved 4096).
  std::unique_ptr<TQLXPrivilegedConfigObject> CreateOwnedMember(TQLXUser* owner) override;
  Int32 GetMaximumCount() const override { return MAX_DATABASE_COUNT; }
  std::string GetSystemTableName() const override { return SystemTableDef().Name; }
  // Every entry at once, all or nothing (see the file comment).
  void RenameReference(TQLXConfigObject* target, const std::string& newName) override;
  void DropReference(TQLXConfigObject* target) override;

  // The built-in databases, owned by System, System, session-private, with
  // the default grants, added to this list: "Configuration" (ReadOnly; Public
  // holds Select) and "__Cursor__Cache" (Public holds the full set). The
  // root builds them right after its users and roles.
  // REQUIRES: a security root whose System user and Public role exist.
  TQLXDatabaseContainer* AddConfigurationDatabase();
  TQLXDatabaseContainer* AddCursorCacheDatabase();

  // REQUIRES: 0 <= index < Count.
  TQLXDatabaseContainer* GetItem(Int32 index) const;

  // "Databases": Name, Description, Attributes, Path, InMemory,
  // EncryptedCatalog, DefaultCollation, CatalogCharacterSet, CatalogVersion,
  // CreateSQL, DropSQL; indexed on Name.
  static const TQLXSystemTableDef& SystemTableDef();

 private:
  // publicFullSet: Public is granted the full set, else the public set.
  TQLXDatabaseContainer* AddBuiltIn(const std::string& name, const std::string& description,
                                    bool readOnly, bool publicFullSet);
  std::vector<TQLXDatabaseContainer*> Entries() const;
};

// The privilege records of database entries; names the "DatabasePrivileges"
// system table.
class TQLXDatabasePrivileges : public TQLXPrivileges {
 public:
  explicit TQLXDatabasePrivileges(TQLXConfigObject* root) : TQLXPrivileges(root) {}

  std::string GetSystemTableName() const override { return SystemTableDef().Name; }
  // "DatabasePrivileges": Name, Privilege, GrantedTo, GrantedBy; indexed on
  // Name and GrantedTo.
  static const TQLXSystemTableDef& SystemTableDef();
};

}  // namespace qlx
