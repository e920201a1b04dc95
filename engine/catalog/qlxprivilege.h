// Privileges and privileged objects: the databases, stores, schemas, tables,
// views and routines to which users and roles are granted privileges.
//
// A privileged object has an owner user (kept by name) and a list of privilege
// records (privilege, grantee name, grantor name). It answers whether a user
// may see it or holds a privilege through a rights mask cached per user; the
// cache key is the user's ID and the root's rights epoch, so a role granted or
// revoked anywhere takes effect on every object at once, also on the objects
// of catalogs opened before the change. Renames and drops of users and roles
// reach the records through the dependency walks.
//
// Default grants, made by the creator of an object with GrantDefaultPrivileges
// (every grant by the System user):
//
//   object owned by U (not System)   full set   public set
//     System                          yes
//     Administrators                  yes
//     U                               yes
//     Public                                     yes
//
//   System object                    full set   public set
//     System                          yes
//     Administrators                             yes
//     Public                                     yes
//
// An ordinary object owned by System gets the first table with U = System.
// The full set is GrantFullPrivileges (Select to Execute), the public set
// GrantPublicPrivileges (Select, Insert, Update, Delete); classes may narrow or
// widen both.
//
// Roles are not nested: a role granted to a role gives nothing. A user holds a
// privilege when a record grants it to the user or to a role the user holds
// directly. The System user holds its rights through the default grants.
//
// Visibility finds (FindByNameVisible and its kin) treat an object the given
// user may not see exactly like a missing one: error 401 when mustExist, nil
// otherwise; so no name of an object a user may not see ever leaks to it.
//
// Stream form (the form of every object with Attributes, then the owner and
// the records; nothing more in the key-only form). Everything is written as
// it is read at the tree's version:
//   object:   Int32 ID, Name, Description, Hidden byte, ReadOnly byte
//   version >= 20400: Attributes text
//   version >= 20000: OwnerName text; below: Int32 OwnerID
//   Privileges: Int32 count, then per record: Int32 ID, Hidden byte,
//               ReadOnly byte, Int32 Privilege, GranteeName, GrantorName
//
// Not thread-safe: the objects belong to one session's tree.
#pragma once

#include <memory>
#include <string>

#include "qlxcachedref.h"
#include "qlxlockable.h"

namespace qlx {

class TQLXAuthorization;
class TQLXPrivilegedConfigObject;
class TQLXSecurityRoot;
class TQLXUser;

enum TQLXPrivilegeKind : Int32 {
  pkSelect = 0,
  pkInsert = 1,
  pkUpdate = 2,
  pkDelete = 3,
  pkCreate = 4,
  pkAlter = 5,
  pkDrop = 6,
  pkMaintain = 7,
  pkBackup = 8,
  pkRestore = 9,
  pkExecute = 10,
  // Names the whole set in SQL; records and masks never hold it.
  pkAll = 11,
};

// "Select" ... "Execute", "All"; empty outside 0 to 11.
std::string PrivilegeName(Int32 index);
// The index 0 to 11 of the name (ignoring case); -1 when unknown.
Int32 PrivilegeFromName(const std::string& name);
// Bit n (taken modulo 32) of a mask.
bool IsBitSet(UInt32 mask, Int32 n);
void SetBit(UInt32& mask, Int32 n);

// One grant: Privilege to the grantee, by the grantor.
class TQLXPrivilege : public TQLXConfigObject {
 public:
  explicit TQLXPrivilege(TQLXConfigObject* root) : TQLXConfigObject(root) {}

  bool IsNamed() const override { return false; }
  // The privilege's name.
  std::string GetName() const override { return PrivilegeName(privilege_); }
  std::string GetTypeName() const override { return "privilege"; }
  // A record marks its privileged object modified (and with it the tree that
  // holds that object), from a list and unless System, Temporary or Transient.
  void SetModified(bool flag) override;
  // Takes its ID where its privileged object takes IDs.
  void AssignNewID() override;
  // Also forgets the cached grantee and grantor.
  void ResetDependents() override;
  // The base copy, then Privilege, GranteeName and GrantorName.
  void Assign(const TQLXConfigObject& source, bool flag = false) override;
  // Also the same Privilege, GranteeName and GrantorName (names ignoring case).
  bool IsEqual(const TQLXConfigObject& other, bool compareIDs) const override;
  void SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const override;
  void LoadFromStream(TQLXMemoryStream& stream) override;
  // The privileged object depends on the grantee and the grantor.
  void ReportReferences(TQLXReferenceVisitor& visitor) override;
  void RenameReference(TQLXConfigObject* target, const std::string& newName) override;
  // A dropped grantor becomes the System user. (Records granted to a dropped
  // authorization are removed by their privileged object.)
  void DropReference(TQLXConfigObject* target) override;

  // Stores a different value (modified).
  void SetPrivilege(Int32 value);
  // Caches the grantee; stores its name when it differs ignoring case (modified).
  void SetGrantee(TQLXAuthorization* grantee);
  void SetGrantor(TQLXUser* grantor);
  // The user or role named GranteeName; nil when there is none.
  TQLXAuthorization* GetGrantee() const;
  // The user named GrantorName, else the System user.
  TQLXUser* GetGrantor() const;

  Int32 Privilege() const { return privilege_; }
  const std::string& GranteeName() const { return granteeName_; }
  const std::string& GrantorName() const { return grantorName_; }

 private:
  // The privileged object whose record this is; nil when unlisted.
  TQLXPrivilegedConfigObject* OwningObject() const;

  Int32 privilege_ = 0;
  mutable TQLXCachedRef<TQLXAuthorization> grantee_;
  std::string granteeName_;
  mutable TQLXCachedRef<TQLXUser> grantor_;
  std::string grantorName_;
};

// The privilege records of one privileged object (the list's Owner).
class TQLXPrivileges : public TQLXConfigObjects {
 public:
  explicit TQLXPrivileges(TQLXConfigObject* root) : TQLXConfigObjects(root) {}

  std::string GetTypeName() const override { return "privilege"; }
  // The owning privileged object's modified flag.
  bool GetModified() const override;
  // Always marks the owning privileged object modified.
  void SetModified(bool flag) override;
  std::unique_ptr<TQLXConfigObject> CreateMember() override;
  // The same privilege to the same grantee (ignoring case).
  bool IsDuplicate(TQLXConfigObject* obj, TQLXConfigObject* member) const override;
  bool DuplicateByName() const override { return false; }

  // REQUIRES: 0 <= index < Count.
  TQLXPrivilege* GetItem(Int32 index) const;
};

class TQLXPrivilegedConfigObject : public TQLXLockableConfigObject {
 public:
  // Run-time state bits (StateFlags), never stored: a transaction is active;
  // a table transaction; an unfinished write is tolerated; a fourth bit the
  // database and table managers use.
  static constexpr UInt8 STATE_TRANSACTION_ACTIVE = 1;
  static constexpr UInt8 STATE_FLAG_2 = 2;
  static constexpr UInt8 STATE_FLAG_4 = 4;
  static constexpr UInt8 STATE_FLAG_8 = 8;

  // Owned by owner; without one (or with an unnamed one) by the System user.
  explicit TQLXPrivilegedConfigObject(TQLXConfigObject* root, TQLXUser* owner = nullptr);
  ~TQLXPrivilegedConfigObject() override;

  std::string GetTypeName() const override { return "privileged object"; }
  bool HasAttributes() const override { return true; }
  void SetSystem(bool flag) override;
  void SetTemporary(bool flag) override;
  void SetTransient(bool flag) override;
  // Also resets the rights and forgets the cached owner.
  void ResetDependents() override;
  void ResetAllDependents() override;
  // The lockable copy, then OwnerName and the privileges.
  void Assign(const TQLXConfigObject& source, bool flag = false) override;
  void SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const override;
  void LoadFromStream(TQLXMemoryStream& stream) override;
  void Validate() override;
  Int64 GetMemorySize() const override;
  Int32 GetObjectCount() const override;
  // For an authorization: the owner, then every record.
  void ReportReferences(TQLXReferenceVisitor& visitor) override;
  void RenameReference(TQLXConfigObject* target, const std::string& newName) override;
  // For an authorization: an owner becomes System; records granted to it are
  // removed; records it granted become granted by System.
  void DropReference(TQLXConfigObject* target) override;

  // Deferred set-up (the system tables' columns and grants); sets Completed.
  virtual void Complete();
  // Privileges 0 to 10; 0 to 3. Classes may give other sets.
  virtual void GrantFullPrivileges(TQLXUser* grantor, TQLXAuthorization* grantee);
  virtual void GrantPublicPrivileges(TQLXUser* grantor, TQLXAuthorization* grantee);
  virtual void SetTransactionActive() { stateFlags_ |= STATE_TRANSACTION_ACTIVE; }
  virtual void ClearTransactionActive() { ClearState(STATE_TRANSACTION_ACTIVE); }
  virtual void SetStateFlag2() { stateFlags_ |= STATE_FLAG_2; }
  virtual void ClearStateFlag2() { ClearState(STATE_FLAG_2); }
  virtual void SetStateFlag4() { stateFlags_ |= STATE_FLAG_4; }
  virtual void ClearStateFlag4() { ClearState(STATE_FLAG_4); }
  virtual void SetStateFlag8() { stateFlags_ |= STATE_FLAG_8; }
  virtual void ClearStateFlag8() { ClearState(STATE_FLAG_8); }
  // A new ID for a privilege record: the root's next ID.
  virtual Int32 NewRecordID();

  // Complete when CompletionPending and not yet Completed.
  void EnsureComplete();
  // The cached owner, else the user named OwnerName; a missing one gives its
  // place to the System user (OwnerName too). With no OwnerName (streams
  // before 2.00) the user with OwnerID (error 401 when missing). Nil without
  // a security root.
  TQLXUser* GetOwner();
  // The default grants of the class comment.
  void GrantDefaultPrivileges();
  // The full set to the owner, granted by System.
  void GrantOwnerPrivileges();
  // The first record of the privilege to a grantee named like grantee.
  bool FindPrivilege(const TQLXAuthorization& grantee, Int32 privilege, Int32& index) const;
  // Adds a record unless it exists (no error then).
  void Grant(TQLXUser* grantor, TQLXAuthorization* grantee, Int32 privilege);
  void Revoke(const TQLXAuthorization& grantee, Int32 privilege);
  void RevokeAll(const TQLXAuthorization& grantee);
  void ResetRights();
  // Rights for user, kept while the user and the root's rights epoch are the
  // same. REQUIRES: user is not nil.
  void BuildRights(const TQLXUser* user);
  // Select or Execute held. REQUIRES: user is not nil.
  bool IsVisibleTo(const TQLXUser* user);
  bool HasPrivilege(const TQLXUser* user, Int32 privilege);

  bool CompletionPending() const { return completionPending_; }
  void SetCompletionPending(bool value) { completionPending_ = value; }
  bool Completed() const { return completed_; }
  Int32 OwnerID() const { return ownerID_; }
  const std::string& OwnerName() const { return ownerName_; }
  TQLXPrivileges& Privileges() const { return *privileges_; }
  Int32 RightsUserID() const { return rightsUserID_; }
  bool RightsValid() const { return rightsValid_; }
  UInt32 Rights() const { return rights_; }
  UInt8 StateFlags() const { return stateFlags_; }

 private:
  void ClearState(UInt8 bit) { stateFlags_ = static_cast<UInt8>(stateFlags_ & ~bit); }
  // The owner's name as the stream carries it: OwnerName, or the name of the
  // user with OwnerID when it is empty.
  std::string OwnerNameForStream() const;
  // The user with OwnerID; error 401 when missing.
  TQLXUser* OwnerByID() const;
  // OwnerName becomes the System user's name (modified) and the cache is cleared.
  void HandOwnerToSystem();

  bool completionPending_ = false;
  bool completed_ = false;
  TQLXCachedRef<TQLXUser> ownerUser_;
  Int32 ownerID_ = 0;
  std::string ownerName_;
  std::unique_ptr<TQLXPrivileges> privileges_;
  Int32 rightsUserID_ = 0;
  bool rightsValid_ = false;
  UInt32 rights_ = 0;
  // The root's rights epoch that Rights was built at.
  UInt64 rightsEpoch_ = 0;
  // The root the security root below was found for: every row a statement
  // writes asks for the rights, and the cast is most of that work.
  const TQLXConfigObject* rightsRoot_ = nullptr;
  TQLXSecurityRoot* rightsSecurity_ = nullptr;
  UInt8 stateFlags_ = 0;
};

// Lists of privileged objects, with finds that honour visibility.
class TQLXPrivilegedConfigObjects : public TQLXConfigObjects {
 public:
  explicit TQLXPrivilegedConfigObjects(TQLXConfigObject* root) : TQLXConfigObjects(root) {}

  // A member owned by owner; nil in the base.
  virtual std::unique_ptr<TQLXPrivilegedConfigObject> CreateOwnedMember(TQLXUser* /*owner*/) {
    return nullptr;
  }
  // CreateOwnedMember, with this list as Owner and its System, Temporary and
  // Transient flags (not yet in the list).
  virtual std::unique_ptr<TQLXPrivilegedConfigObject> NewOwnedMember(TQLXUser* owner);
  // The member, completed; with a user given, a member the user may not see is
  // answered as if it did not exist. A missing or invisible member raises 401
  // when mustExist and answers nil otherwise.
  virtual TQLXPrivilegedConfigObject* FindByIDVisible(Int32 id, const TQLXUser* user,
                                                      bool mustExist);
  virtual TQLXPrivilegedConfigObject* FindByNameVisible(const std::string& name,
                                                        const TQLXUser* user, bool mustExist);
  virtual TQLXPrivilegedConfigObject* FindByLoadedNameVisible(const std::string& name,
                                                              const TQLXUser* user, bool mustExist);

  // REQUIRES: 0 <= index < Count.
  TQLXPrivilegedConfigObject* GetItem(Int32 index) const;
};

}  // namespace qlx
