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
// Passwords are TQLXSecretText: compared exactly (letter case counts, trailing
// blanks do not) in constant time, wiped when replaced, and never part of a
// message, a CREATE text or a system-table row unless the session's
// ShowUserPasswords setting asks for them (TQLXUserPasswordDisplay). The
// stream carries them as plain text because that is the stored form of the
// configuration, whose file is enciphered as a whole.
//
// Stream form of a user (after the form of every object with Attributes):
//   Password text, Int64 PasswordLastChanged (only from version 2.04 on),
//   LoginDisabled byte, Int32 LockNumber, Int32 StoredInteger, Roles list;
// the same fields follow the key-only form too. Roles stream in the form of
// every object with Attributes.
//
// Not thread-safe: the objects belong to one session's configuration tree.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "qlxcachedref.h"
#include "qlxdatetime.h"
#include "qlxlockable.h"
#include "qlxsecret.h"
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

 protected:
  // The optional clauses of a CREATE text: a line "DESCRIPTION '...'" for a
  // non-empty description, then "ATTRIBUTES '...'" for non-empty attributes.
  std::string DescriptionAndAttributesSQL() const;
};

class TQLXRole : public TQLXAuthorization {
 public:
  explicit TQLXRole(TQLXConfigObject* root) : TQLXAuthorization(root) {}
  std::string GetTypeName() const override { return "role"; }
  // CREATE ROLE "name" with the optional DESCRIPTION and ATTRIBUTES lines.
  std::string GetCreateSQL(Int32 options) const override;
  std::string GetDropSQL(Int32 options) const override;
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
  void ReportReferences(TQLXReferenceVisitor& visitor) override;
  // A renamed grantor is renamed here (the role is held by ID).
  void RenameReference(TQLXConfigObject* target, const std::string& newName) override;
  // A dropped grantor becomes the System user.
  void DropReference(TQLXConfigObject* target) override;
  // GRANT "role" TO "user" and REVOKE "role" FROM "user".
  std::string GetCreateSQL(Int32 options) const override;
  std::string GetDropSQL(Int32 options) const override;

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
  std::string GetSystemTableName() const override { return SystemTableDef().Name; }

  // REQUIRES: 0 <= index < Count.
  TQLXUserRole* GetItem(Int32 index) const;

  // "UserRoles": Name (the role), GrantedTo, GrantedBy, CreateSQL, DropSQL;
  // indexed on Name and GrantedTo.
  static const TQLXSystemTableDef& SystemTableDef();
};

// What the Users system table asks of the session's settings. The catalog
// does not see the settings themselves; the configuration root answers for
// them.
class TQLXUserPasswordDisplay {
 public:
  virtual ~TQLXUserPasswordDisplay() = default;
  // Whether the Users table shows passwords (the ShowUserPasswords setting).
  virtual bool ShowUserPasswords() const = 0;
};

// One row of the Users system table; an empty optional is NULL.
struct TQLXUserTableRow {
  std::string Name;
  // Only when the settings show user passwords.
  std::optional<TQLXSecretText> Password;
  // Only when a password change time is known.
  std::optional<Timestamp> PasswordLastChanged;
  std::optional<std::string> Description;
  std::optional<std::string> Attributes;
  std::string CreateSQL;
  std::string DropSQL;
};

// A user that logs in with a password. The System user never logs in.
class TQLXUser : public TQLXAuthorization {
 public:
  // StoredInteger starts at 4096.
  explicit TQLXUser(TQLXConfigObject* root);

  std::string GetTypeName() const override { return "user"; }
  void SetSystem(bool flag) override;
  void SetTemporary(bool flag) override;
  void SetTransient(bool flag) override;
  // Kinds 1 and 2: the user's range by lock number; no range for other kinds
  // or for a lock number outside 1 to MAX_LOCK_NUMBER.
  Int32 GetLockPosition(TQLXConfigLockType kind) const override;
  Int32 GetLockLength(TQLXConfigLockType kind) const override;
  // The base copy, then Password, PasswordLastChanged, LoginDisabled,
  // StoredInteger and the granted roles (not the lock number).
  void Assign(const TQLXConfigObject& source, bool flag = false) override;
  void SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const override;
  void LoadFromStream(TQLXMemoryStream& stream) override;
  void ReportReferences(TQLXReferenceVisitor& visitor) override;
  void RenameReference(TQLXConfigObject* target, const std::string& newName) override;
  void DropReference(TQLXConfigObject* target) override;
  void ResetAllDependents() override;
  Int64 GetMemorySize() const override;
  Int32 GetObjectCount() const override;
  // CREATE USER "name" PASSWORD '<Password>' (a placeholder: the text never
  // holds the password) with the optional DESCRIPTION and ATTRIBUTES lines.
  std::string GetCreateSQL(Int32 options) const override;
  std::string GetDropSQL(Int32 options) const override;

  // True only for a user that is not the System user, whose login is not
  // disabled, that has a password, and whose password equals the given one
  // exactly (letter case included, trailing blanks ignored). The comparison
  // takes the same time wherever the texts differ.
  virtual bool CheckLogin(const TQLXSecretText& password) const;
  // Error 100 "(The user password cannot be blank)" for an empty or all-blank
  // password (under the login comparison that would equal an empty one). A
  // password that differs from the current one is stored, stamps
  // PasswordLastChanged with the local time and marks the user modified;
  // the current password given again changes nothing.
  void SetPassword(const TQLXSecretText& password);
  // Marks the user modified when the flag changes.
  void SetLoginDisabled(bool flag);
  // The user's row in the Users system table.
  TQLXUserTableRow SystemTableRow(const TQLXUserPasswordDisplay& display) const;

  // Roles holds an entry named like the role (ignoring case).
  bool HasRole(const TQLXRole& role) const;
  // Adds an entry for the role unless the user holds it already.
  void GrantRole(TQLXUser* grantor, TQLXRole* role);
  // Removes the entry named like the role; nothing when there is none.
  void RevokeRole(const TQLXRole& role);
  void SetLockNumber(Int32 value);

  Int32 LockNumber() const { return lockNumber_; }
  // Only to be revealed to a stream writer or a row the settings allow.
  const TQLXSecretText& Password() const { return password_; }
  // Local time of the last password change; 0 when unknown.
  Timestamp PasswordLastChanged() const { return passwordLastChanged_; }
  bool LoginDisabled() const { return loginDisabled_; }
  // Stored and copied; no other use.
  Int32 StoredInteger() const { return storedInteger_; }
  TQLXUserRoles& Roles() const { return *roles_; }

 private:
  TQLXLockSpan LockSpan(TQLXConfigLockType kind) const;
  bool IsSystemUser() const;

  TQLXSecretText password_;
  Timestamp passwordLastChanged_;
  bool loginDisabled_ = false;
  Int32 lockNumber_ = 0;
  Int32 storedInteger_ = 4096;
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
  // Also refuses (400) a new name that the other list holds: a user and a
  // role of one name would make every grant by that name ambiguous.
  void CheckRename(TQLXConfigObject* obj, const std::string& newName) override;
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
  std::string GetSystemTableName() const override { return SystemTableDef().Name; }

  // REQUIRES: 0 <= index < Count.
  TQLXUser* GetItem(Int32 index) const;
  // The user with that name (ignoring case); nil when none.
  TQLXUser* FindUser(const std::string& name) const;

  // "Users": Name, Password, PasswordLastChanged, Description, Attributes,
  // CreateSQL, DropSQL; indexed on Name.
  static const TQLXSystemTableDef& SystemTableDef();

 protected:
  TQLXConfigObjects* CounterpartList() const override;
};

class TQLXRoles : public TQLXAuthorizationList {
 public:
  explicit TQLXRoles(TQLXConfigObject* root) : TQLXAuthorizationList(root) {}

  std::string GetTypeName() const override { return "role"; }
  std::unique_ptr<TQLXConfigObject> CreateMember() override;
  std::string GetSystemTableName() const override { return SystemTableDef().Name; }

  // REQUIRES: 0 <= index < Count.
  TQLXRole* GetItem(Int32 index) const;
  // The role with that ID; nil, or error 401 when mustExist.
  TQLXRole* FindRole(Int32 id, bool mustExist) const;

  // "Roles": Name, Description, Attributes, CreateSQL, DropSQL; indexed on Name.
  static const TQLXSystemTableDef& SystemTableDef();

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
