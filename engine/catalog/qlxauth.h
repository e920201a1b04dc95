// Authorizations: the users and roles of a configuration, to which privileges
// are granted, and the roles granted to users.
//
// Users and roles share one name space (a user may not be named like a role,
// in any case) and may have '.' in their names after the first character.
// Grantees and grantors of privileges are kept by name, granted roles by the
// role's ID; every link to another object is a cache (TQLXCachedRef) that a
// reload or drop of configuration objects invalidates.
//
// A dropped or renamed authorization is carried to everything that refers to
// it by the dependency walks (NotifyDropped, NotifyRenamed), which visit the
// root's lists that may refer to authorizations (TQLXSecurityRoot).
//
// Any change of a user's granted roles raises the root's rights epoch, so that
// every rights cache that depended on the old roles is rebuilt at once.
//
// Users carry, so far, their lock number and granted roles; the password and
// login fields, their stream form and the users' system tables follow with the
// login checks. Roles stream in the form of every object with Attributes.
//
// Not thread-safe: the objects belong to one session's configuration tree.
#pragma once

#include <memory>
#include <string>

#include "qlxcachedref.h"
#include "qlxlockable.h"
#include "qlxsystable.h"

namespace qlx {

class TQLXRole;
class TQLXUser;
class TQLXUserRoles;

// Users in a configuration, the System user included.
constexpr Int32 MAX_USER_COUNT = 4096;

// The common base of users and roles. Authorizations name no parent in
// messages.
class TQLXAuthorization : public TQLXLockableConfigObject {
 public:
  explicit TQLXAuthorization(TQLXConfigObject* root) : TQLXLockableConfigObject(root) {}
  // Raises the root's object generation: links cached to this object die with it.
  ~TQLXAuthorization() override;

  bool HasAttributes() const override { return true; }
  std::string GetTypeName() const override { return "authorization"; }
  std::string GetParentName() const override { return {}; }
  std::string GetParentTypeName() const override { return {}; }
  // '.' is allowed after the first character.
  bool IsValidIdentifier(const std::string& name) const override;
  // Each asks the root's lists that may refer to authorizations.
  void CollectDependents() override;
  void PropagateRename(const std::string& newName) override;
  // Also raises the root's object generation.
  void PropagateDrop() override;
};

class TQLXRole : public TQLXAuthorization {
 public:
  explicit TQLXRole(TQLXConfigObject* root) : TQLXAuthorization(root) {}
  std::string GetTypeName() const override { return "role"; }
};

// A role granted to a user: holds the role by ID and the grantor by name.
class TQLXUserRole : public TQLXConfigObject {
 public:
  explicit TQLXUserRole(TQLXConfigObject* root) : TQLXConfigObject(root) {}

  bool IsNamed() const override { return false; }
  // The role's name (empty without a security root).
  std::string GetName() const override;
  std::string GetTypeName() const override { return "granted role"; }
  // Also forgets the cached role and grantor.
  void ResetDependents() override;
  // The base copy, then RoleID and GrantorName.
  void Assign(const TQLXConfigObject& source, bool flag = false) override;
  // The base form, Int32 RoleID, GrantorName.
  void SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const override;
  void LoadFromStream(TQLXMemoryStream& stream) override;
  // The owning user depends on its role and on its grantor.
  void CollectReference(TQLXConfigObject* target) override;
  // A renamed grantor is renamed here (the role is held by ID).
  void RenameReference(TQLXConfigObject* target, const std::string& newName) override;
  // A dropped grantor becomes the System user.
  void DropReference(TQLXConfigObject* target) override;

  // The role with RoleID; error 401 when it is gone; nil without a security root.
  TQLXRole* GetRole() const;
  // Caches the role; stores its ID when different (modified) and raises the
  // root's rights epoch.
  void SetRole(TQLXRole* role);
  // The user named GrantorName, else the System user.
  TQLXUser* GetGrantor() const;
  // Caches the user; stores its name when different ignoring case (modified).
  void SetGrantor(TQLXUser* user);

  Int32 RoleID() const { return roleID_; }
  const std::string& GrantorName() const { return grantorName_; }

 private:
  // The user that holds this entry (the owner of its list); nil when unlisted.
  TQLXUser* HoldingUser() const;

  mutable TQLXCachedRef<TQLXRole> role_;
  Int32 roleID_ = 0;
  mutable TQLXCachedRef<TQLXUser> grantor_;
  std::string grantorName_;
};

class TQLXUserRoles : public TQLXConfigObjects {
 public:
  explicit TQLXUserRoles(TQLXConfigObject* root) : TQLXConfigObjects(root) {}

  std::string GetTypeName() const override { return "granted role"; }
  std::unique_ptr<TQLXConfigObject> CreateMember() override;
  // The same RoleID.
  bool IsDuplicate(TQLXConfigObject* obj, TQLXConfigObject* member) const override;
  bool DuplicateByName() const override { return false; }
  // Raises the root's rights epoch.
  void Changed() override;

  // REQUIRES: 0 <= index < Count.
  TQLXUserRole* GetItem(Int32 index) const;
};

class TQLXUser : public TQLXAuthorization {
 public:
  explicit TQLXUser(TQLXConfigObject* root);

  std::string GetTypeName() const override { return "user"; }
  void SetSystem(bool flag) override;
  void SetTemporary(bool flag) override;
  void SetTransient(bool flag) override;
  // Kinds 1 and 2: the user's range by lock number; no range for other kinds
  // or for a lock number outside 1 to MAX_LOCK_NUMBER.
  Int32 GetLockPosition(TQLXConfigLockType kind) const override;
  Int32 GetLockLength(TQLXConfigLockType kind) const override;
  // The base copy, then the granted roles (not the lock number).
  void Assign(const TQLXConfigObject& source, bool flag = false) override;
  void CollectReference(TQLXConfigObject* target) override;
  void RenameReference(TQLXConfigObject* target, const std::string& newName) override;
  void DropReference(TQLXConfigObject* target) override;
  void ResetAllDependents() override;
  Int64 GetMemorySize() const override;
  Int32 GetObjectCount() const override;

  // Roles holds an entry named like the role (ignoring case).
  bool HasRole(const TQLXRole& role) const;
  // Adds an entry for the role unless the user holds it already.
  void GrantRole(TQLXUser* grantor, TQLXRole* role);
  // Removes the entry named like the role; nothing when there is none.
  void RevokeRole(const TQLXRole& role);
  void SetLockNumber(Int32 value);

  Int32 LockNumber() const { return lockNumber_; }
  TQLXUserRoles& Roles() const { return *roles_; }

 private:
  TQLXLockSpan LockSpan(TQLXConfigLockType kind) const;

  Int32 lockNumber_ = 0;
  std::unique_ptr<TQLXUserRoles> roles_;
};

// The common base of the Users and Roles lists: they share one name space, so
// each checks the other list for duplicates too (a guard keeps the two checks
// from calling each other again), and each rebuilds the root's
// Authorizations when it changes.
class TQLXAuthorizationList : public TQLXConfigObjects {
 public:
  explicit TQLXAuthorizationList(TQLXConfigObject* root) : TQLXConfigObjects(root) {}

  std::string GetParentName() const override { return {}; }
  std::string GetParentTypeName() const override { return {}; }
  void CheckDuplicate(TQLXConfigObject* obj) override;
  void Changed() override;

 protected:
  // The other list of the name space in the root; nil without a security root.
  virtual TQLXConfigObjects* CounterpartList() const = 0;

 private:
  bool checkingDuplicates_ = false;
};

class TQLXUsers : public TQLXAuthorizationList {
 public:
  explicit TQLXUsers(TQLXConfigObject* root) : TQLXAuthorizationList(root) {}

  std::string GetTypeName() const override { return "user"; }
  std::unique_ptr<TQLXConfigObject> CreateMember() override;
  Int32 GetMaximumCount() const override { return MAX_USER_COUNT; }

  // REQUIRES: 0 <= index < Count.
  TQLXUser* GetItem(Int32 index) const;
  // The user with that name (ignoring case); nil when none.
  TQLXUser* FindUser(const std::string& name) const;

 protected:
  TQLXConfigObjects* CounterpartList() const override;
};

class TQLXRoles : public TQLXAuthorizationList {
 public:
  explicit TQLXRoles(TQLXConfigObject* root) : TQLXAuthorizationList(root) {}

  std::string GetTypeName() const override { return "role"; }
  std::unique_ptr<TQLXConfigObject> CreateMember() override;

  // REQUIRES: 0 <= index < Count.
  TQLXRole* GetItem(Int32 index) const;
  // The role with that ID; nil, or error 401 when mustExist.
  TQLXRole* FindRole(Int32 id, bool mustExist) const;

 protected:
  TQLXConfigObjects* CounterpartList() const override;
};

// Every user and every role of the configuration, users first; owns none of
// them. Privilege grantees are looked up here.
class TQLXAuthorizations : public TQLXConfigObjects {
 public:
  explicit TQLXAuthorizations(TQLXConfigObject* root) : TQLXConfigObjects(root, false) {}

  std::string GetTypeName() const override { return "authorization"; }
  std::string GetParentName() const override { return {}; }
  std::string GetParentTypeName() const override { return {}; }
  std::string GetSystemTableName() const override { return SystemTableDef().Name; }

  // REQUIRES: 0 <= index < Count.
  TQLXAuthorization* GetItem(Int32 index) const;
  // The user or role with that name (ignoring case); nil when none.
  TQLXAuthorization* FindAuthorization(const std::string& name) const;

  // "Authorizations": Name, Description, Attributes, CreateSQL, DropSQL;
  // indexed on Name.
  static const TQLXSystemTableDef& SystemTableDef();
};

}  // namespace qlx
