// Catalog objects: configuration objects and lists that live inside a
// database's catalog (columns, indexes, constraints, triggers and their column
// entries; and, privileged, schemas, tables, views and routines). Besides the
// configuration root of every configuration object they are bound to the
// catalog, which answers their stream version and modified flag and hands out
// their IDs (privilege records' too), as a tree root does for its objects. The
// configuration root still answers their users: owners, grantees and rights
// of privileged catalog objects are those of the configuration.
//
// Both links may be absent: the cursor builds its column and index lists with
// neither. A list without a catalog keeps its own version and character set.
// The catalog link is never owned.
//
// Not thread-safe: a catalog tree belongs to one session.
#pragma once

#include "qlxconfigobj.h"
#include "qlxprivilege.h"

namespace qlx {

class TQLXCatalogObject : public TQLXConfigObject {
 public:
  // root: the configuration root; catalog: the catalog root, which answers
  // GetVersion, GetModified, SetModified and NewID. Either may be nil.
  TQLXCatalogObject(TQLXConfigObject* root, TQLXConfigObject* catalog)
      : TQLXConfigObject(root), catalog_(catalog) {}

  // The catalog's version; 0 without a catalog.
  Int64 GetVersion() const override;
  // The catalog's modified flag; false without a catalog.
  bool GetModified() const override;
  // Reaches the catalog only from an object in a list that is neither System,
  // Temporary nor Transient.
  void SetModified(bool flag) override;
  // An object whose ID is 0 takes the catalog's next object ID.
  void AssignNewID() override;
  // Bound to a configuration root or a catalog.
  bool IsInTree() const override { return Root() != nullptr || catalog_ != nullptr; }

  TQLXConfigObject* Catalog() const { return catalog_; }

 private:
  TQLXConfigObject* catalog_;
};

class TQLXCatalogObjects : public TQLXConfigObjects {
 public:
  TQLXCatalogObjects(TQLXConfigObject* root, TQLXConfigObject* catalog)
      : TQLXCatalogObjects(root, catalog, true) {}

  // The catalog's character set, else OwnCharacterSet.
  Int32 GetCharacterSet() const override;
  bool GetModified() const override;
  void SetModified(bool flag) override;

  // The catalog's version, else OwnVersion: the version the stream readers of
  // the members test their gates against.
  Int64 CatalogVersion() const;
  // Bound to a configuration root or a catalog: members' names are checked.
  bool IsInTree() const override { return Root() != nullptr || catalog_ != nullptr; }

  TQLXConfigObject* Catalog() const { return catalog_; }
  Int64 OwnVersion() const { return ownVersion_; }
  void SetOwnVersion(Int64 value) { ownVersion_ = value; }
  Int32 OwnCharacterSet() const { return ownCharacterSet_; }
  void SetOwnCharacterSet(Int32 value) { ownCharacterSet_ = value; }

 protected:
  TQLXCatalogObjects(TQLXConfigObject* root, TQLXConfigObject* catalog, bool ownsMembers)
      : TQLXConfigObjects(root, ownsMembers), catalog_(catalog) {}

 private:
  TQLXConfigObject* catalog_;
  Int64 ownVersion_ = ENGINE_METADATA_VERSION;
  Int32 ownCharacterSet_ = 0;
};

// A privileged object of a catalog (a schema, table, view or routine).
class TQLXPrivilegedCatalogObject : public TQLXPrivilegedConfigObject {
 public:
  // Owned by owner; without one by the configuration's System user.
  TQLXPrivilegedCatalogObject(TQLXConfigObject* root, TQLXConfigObject* catalog,
                              TQLXUser* owner = nullptr)
      : TQLXPrivilegedConfigObject(root, owner), catalog_(catalog) {}

  // As for TQLXCatalogObject.
  Int64 GetVersion() const override;
  bool GetModified() const override;
  void SetModified(bool flag) override;
  void AssignNewID() override;
  // Privilege records take their IDs from the catalog too (0 without one).
  Int32 NewRecordID() override;

  TQLXConfigObject* Catalog() const { return catalog_; }

 private:
  TQLXConfigObject* catalog_;
};

// The lists of schemas, tables, views, procedures and functions.
class TQLXPrivilegedCatalogObjects : public TQLXPrivilegedConfigObjects {
 public:
  TQLXPrivilegedCatalogObjects(TQLXConfigObject* root, TQLXConfigObject* catalog)
      : TQLXPrivilegedConfigObjects(root), catalog_(catalog) {}

  bool GetModified() const override;
  void SetModified(bool flag) override;

  TQLXConfigObject* Catalog() const { return catalog_; }

 private:
  TQLXConfigObject* catalog_;
};

// Stores value in field when it differs and then marks obj modified: the
// rule of every property setter of the object model.
template <typename T>
void StoreChanged(TQLXConfigObject& obj, T& field, const T& value) {
  if (field == value) return;
  field = value;
  obj.SetModified(true);
}

// The version that gates the stream record of obj: its owning catalog list's
// catalog version, or the current version when it is in no such list.
Int64 OwningCatalogVersion(const TQLXConfigObject& obj);

}  // namespace qlx
