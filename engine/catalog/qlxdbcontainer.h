// Database containers: the configuration's entry for each database it knows
// (name, folder or memory, enciphered catalog, default collation) and the
// anchor of the database's own lock file.
//
// Lock ranges in the database's lock file: shared and exclusive open 4096
// bytes at 0x1000, read and write 16 MB at 0x1004001 (every table's range),
// transaction 4096 bytes at 0x1003001 (every table's byte).
//
// Not thread-safe: an entry belongs to one session's configuration tree.
#pragma once

#include <memory>
#include <string>

#include "qlxfilemgr.h"
#include "qlxlockable.h"

namespace qlx {

constexpr Int32 MAX_DATABASE_COUNT = 4096;

class TQLXDatabaseContainer : public TQLXLockableConfigObject {
 public:
  explicit TQLXDatabaseContainer(TQLXConfigObject* root) : TQLXLockableConfigObject(root) {}

  std::string GetTypeName() const override { return "database"; }
  // A database names no parent in messages.
  std::string GetParentName() const override { return {}; }
  std::string GetParentTypeName() const override { return {}; }
  // The base copy, then Path, InMemory, EncryptedCatalog, Reserved and
  // DefaultCollation (never Catalog or SessionPrivate).
  void Assign(const TQLXConfigObject& source, bool flag = false) override;
  Int64 GetMemorySize() const override;
  Int32 GetLockPosition(TQLXConfigLockType kind) const override;
  Int32 GetLockLength(TQLXConfigLockType kind) const override;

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
  // Not stored: set on the root's two built-in databases.
  bool SessionPrivate() const { return sessionPrivate_; }
  void SetSessionPrivate(bool value) { sessionPrivate_ = value; }

 private:
  std::string path_;
  bool inMemory_ = false;
  bool encryptedCatalog_ = false;
  Int32 defaultCollation_ = 0;
  Int32 reserved_ = 0;
  TQLXConfigObject* catalog_ = nullptr;
  bool sessionPrivate_ = false;
};

class TQLXDatabaseContainers : public TQLXConfigObjects {
 public:
  explicit TQLXDatabaseContainers(TQLXConfigObject* root) : TQLXConfigObjects(root) {}

  std::string GetTypeName() const override { return "database"; }
  std::string GetParentName() const override { return {}; }
  std::string GetParentTypeName() const override { return {}; }
  std::unique_ptr<TQLXConfigObject> CreateMember() override;
  Int32 GetMaximumCount() const override { return MAX_DATABASE_COUNT; }

  // REQUIRES: 0 <= index < Count.
  TQLXDatabaseContainer* GetItem(Int32 index) const;
};

}  // namespace qlx
