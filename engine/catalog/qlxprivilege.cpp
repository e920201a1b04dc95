/*
 * Keeps the grants made on catalog objects and answers from them what a user may do. Grant and
 * Revoke edit a list of records, each with a privilege number, a grantee name and a grantor name;
 * BuildRights folds the records that apply to one user into a bit mask, which IsVisibleTo and
 * HasPrivilege test. Names are what is stored and streamed, while users and roles are looked up
 * through the security root and cached. An edit climbs from record to list to privileged object,
 * which is marked modified. Grant, Revoke, loads and drops end in ResetRights, because the mask's
 * cache key does not cover the object's own records.
 */
#include "qlxprivilege.h"

#include <array>

#include "qlxauth.h"
#include "qlxcatobj.h"
#include "qlxerror.h"
#include "qlxsecurity.h"
#include "qlxstring.h"
#include "qlxversion.h"

namespace qlx {

namespace {

// Indexed by the TQLXPrivilegeKind value, so the order here and the enum must change together. The
// same numbers are written to streams, so renumbering would also change the meaning of stored
// records.
constexpr std::array<const char*, 12> kPrivilegeNames = {"Select", "Insert",  "Update",  "Delete",
                                                         "Create", "Alter",   "Drop",    "Maintain",
                                                         "Backup", "Restore", "Execute", "All"};

// The privileges records and masks hold.
constexpr Int32 FIRST_PRIVILEGE = pkSelect;
// Stops one short of pkAll, so a loop from FIRST_PRIVILEGE covers the eleven privileges 0 to 10
// and makes no record for "All".
constexpr Int32 LAST_PRIVILEGE = pkExecute;
constexpr Int32 LAST_PUBLIC_PRIVILEGE = pkDelete;

// A shift by 32 or more is undefined in C++, hence the reduction to 0 to 31. Privilege 10 gives
// 1024; 32 wraps to bit 0, and -1, which PrivilegeFromName answers for an unknown name, lands on
// bit 31. Callers should sort out such numbers first.
UInt32 BitOf(Int32 n) {
  return UInt32{1} << (static_cast<UInt32>(n) & 31u);
}

bool IsAuthorization(TQLXConfigObject* target) {
  return dynamic_cast<TQLXAuthorization*>(target) != nullptr;
}

// Whether name names target (ignoring case); false for other than authorizations.
bool NamesAuthorization(const std::string& name, TQLXConfigObject* target) {
  return IsAuthorization(target) && TextEquals(name, target->GetName());
}

}  // namespace

std::string PrivilegeName(Int32 index) {
  if (index < 0 || index >= static_cast<Int32>(kPrivilegeNames.size())) return {};
  return kPrivilegeNames[static_cast<size_t>(index)];
}

Int32 PrivilegeFromName(const std::string& name) {
  for (size_t i = 0; i < kPrivilegeNames.size(); ++i)
    if (TextEquals(name, kPrivilegeNames[i])) return static_cast<Int32>(i);
  return -1;
}

bool IsBitSet(UInt32 mask, Int32 n) {
  return (mask & BitOf(n)) != 0;
}

void SetBit(UInt32& mask, Int32 n) {
  mask |= BitOf(n);
}

// ---------------------------------------------------------------------------
// TQLXPrivilege

TQLXPrivilegedConfigObject* TQLXPrivilege::OwningObject() const {
  // Two steps up: a record's Owner is the TQLXPrivileges list, and that list's Owner is the
  // privileged object, as set in its constructor.
  return Owner() ? dynamic_cast<TQLXPrivilegedConfigObject*>(Owner()->Owner()) : nullptr;
}

void TQLXPrivilege::SetModified(bool flag) {
  // The list hands the change on to its privileged object. A record not yet in a list has nobody
  // to tell, and System, Temporary and Transient records stay silent.
  if (Owner() && !System() && !Temporary() && !Transient()) Owner()->SetModified(flag);
}

void TQLXPrivilege::AssignNewID() {
  // An ID already present, such as one read from a stream, is kept. Zero means none yet.
  if (ID() != 0) return;
  // NewRecordID is virtual, so a class of privileged object can decide where the IDs of its
  // records come from.
  if (TQLXPrivilegedConfigObject* object = OwningObject())
    SetID(object->NewRecordID());
  else
    TQLXConfigObject::AssignNewID();
}

void TQLXPrivilege::ResetDependents() {
  TQLXConfigObject::ResetDependents();
  grantee_.Reset();
  grantor_.Reset();
}

void TQLXPrivilege::Assign(const TQLXConfigObject& source, bool flag) {
  TQLXConfigObject::Assign(source, flag);
  const auto* other = dynamic_cast<const TQLXPrivilege*>(&source);
  if (!other) return;
  privilege_ = other->privilege_;
  granteeName_ = other->granteeName_;
  grantorName_ = other->grantorName_;
}

bool TQLXPrivilege::IsEqual(const TQLXConfigObject& other, bool compareIDs) const {
  if (!TQLXConfigObject::IsEqual(other, compareIDs)) return false;
  const auto* record = dynamic_cast<const TQLXPrivilege*>(&other);
  // An object that is not a privilege record is judged by the base comparison alone.
  return !record ||
         (privilege_ == record->privilege_ && TextEquals(granteeName_, record->granteeName_) &&
          TextEquals(grantorName_, record->grantorName_));
}

void TQLXPrivilege::SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const {
  TQLXConfigObject::SaveToStream(stream, keyOnly);
  // LoadFromStream reads these three values in the same order; a change to one method needs the
  // same change in the other.
  stream.WriteInteger(privilege_);
  stream.WriteString(granteeName_);
  stream.WriteString(grantorName_);
}

void TQLXPrivilege::LoadFromStream(TQLXMemoryStream& stream) {
  TQLXConfigObject::LoadFromStream(stream);
  privilege_ = stream.ReadInteger();
  stream.ReadString(granteeName_);
  stream.ReadString(grantorName_);
  // The cached references were found for the names just overwritten, so they must go, or
  // GetGrantee and GetGrantor could answer for the earlier names.
  grantee_.Reset();
  grantor_.Reset();
}

void TQLXPrivilege::ReportReferences(TQLXReferenceVisitor& visitor) {
  TQLXPrivilegedConfigObject* object = OwningObject();
  if (!object) return;
  visitor.RefersByName(TQLXReferenceKind::Authorization, granteeName_, object);
  // A user who granted to itself, as System does in the default grants, is reported once. The
  // dependent named is the privileged object, not the record.
  if (!TextEquals(grantorName_, granteeName_))
    visitor.RefersByName(TQLXReferenceKind::Authorization, grantorName_, object);
}

void TQLXPrivilege::RenameReference(TQLXConfigObject* target, const std::string& newName) {
  // Matches against the target's present name, so this has to run while the target still bears its
  // old one. Both fields are tested, as the same user may be grantee and grantor.
  const bool grantee = NamesAuthorization(granteeName_, target);
  const bool grantor = NamesAuthorization(grantorName_, target);
  if (grantee) StoreChanged(*this, granteeName_, newName);
  if (grantor) StoreChanged(*this, grantorName_, newName);
}

void TQLXPrivilege::DropReference(TQLXConfigObject* target) {
  if (!NamesAuthorization(grantorName_, target)) return;
  StoreChanged(*this, grantorName_, SystemUserNameOf(*this));
  // Makes the next GetGrantor look up the System user instead of answering the dropped one.
  grantor_.Reset();
}

void TQLXPrivilege::SetPrivilege(Int32 value) {
  StoreChanged(*this, privilege_, value);
}

// A nil grantee changes only the cached reference and leaves the stored name alone; SetGrantor
// does the same.
void TQLXPrivilege::SetGrantee(TQLXAuthorization* grantee) {
  grantee_.Set(grantee, ObjectGenerationOf(*this));
  if (grantee && !TextEquals(grantee->GetName(), granteeName_))
    StoreChanged(*this, granteeName_, grantee->GetName());
}

void TQLXPrivilege::SetGrantor(TQLXUser* grantor) {
  grantor_.Set(grantor, ObjectGenerationOf(*this));
  if (grantor && !TextEquals(grantor->GetName(), grantorName_))
    StoreChanged(*this, grantorName_, grantor->GetName());
}

TQLXAuthorization* TQLXPrivilege::GetGrantee() const {
  // The stored name is the real reference and grantee_ just remembers the lookup, which is why it
  // is mutable in a const method. A nil answer makes BuildRights pass over the record.
  return CachedLookup(*this, grantee_, [this](TQLXSecurityRoot& security) {
    return security.Authorizations().FindAuthorization(granteeName_);
  });
}

TQLXUser* TQLXPrivilege::GetGrantor() const {
  return CachedLookup(*this, grantor_, [this](TQLXSecurityRoot& security) {
    // Unlike the grantee, an unknown grantor falls back to System, so a record stays usable after
    // its grantor is gone.
    return security.UserOrSystem(grantorName_);
  });
}

// ---------------------------------------------------------------------------
// TQLXPrivileges

bool TQLXPrivileges::GetModified() const {
  // The list answers with its owner's flag; a list without an owner counts as unmodified.
  return Owner() && Owner()->GetModified();
}

void TQLXPrivileges::SetModified(bool /*flag*/) {
  if (Owner()) Owner()->SetModified(true);
}

std::unique_ptr<TQLXConfigObject> TQLXPrivileges::CreateMember() {
  return std::make_unique<TQLXPrivilege>(Root());
}

bool TQLXPrivileges::IsDuplicate(TQLXConfigObject* obj, TQLXConfigObject* member) const {
  const auto* a = dynamic_cast<const TQLXPrivilege*>(obj);
  const auto* b = dynamic_cast<const TQLXPrivilege*>(member);
  // The grantor is left out on purpose of the comparison: Select to the same role by two different
  // users is one grant. FindPrivilege applies the same rule.
  return a && b && a->Privilege() == b->Privilege() &&
         TextEquals(a->GranteeName(), b->GranteeName());
}

TQLXPrivilege* TQLXPrivileges::GetItem(Int32 index) const {
  // The unchecked cast relies on CreateMember making nothing but TQLXPrivilege objects.
  return static_cast<TQLXPrivilege*>(TQLXConfigObjects::GetItem(index));
}

// ---------------------------------------------------------------------------
// TQLXPrivilegedConfigObject

TQLXPrivilegedConfigObject::TQLXPrivilegedConfigObject(TQLXConfigObject* root, TQLXUser* owner)
    : TQLXLockableConfigObject(root), privileges_(std::make_unique<TQLXPrivileges>(root)) {
  // Needed before any record is added: OwningObject and the modified flag both reach this object
  // through the list's Owner.
  privileges_->SetOwner(this);
  if (owner && !owner->Name().empty()) {
    ownerName_ = owner->Name();
    ownerUser_.Set(owner, ObjectGenerationOf(*this));
  } else {
    ownerName_ = SystemUserNameOf(*this);
  }
}

TQLXPrivilegedConfigObject::~TQLXPrivilegedConfigObject() = default;

void TQLXPrivilegedConfigObject::SetSystem(bool flag) {
  TQLXLockableConfigObject::SetSystem(flag);
  // The list follows the object in this flag, as in the next two setters, so that the two do not
  // disagree.
  privileges_->SetSystem(flag);
}

void TQLXPrivilegedConfigObject::SetTemporary(bool flag) {
  TQLXLockableConfigObject::SetTemporary(flag);
  privileges_->SetTemporary(flag);
}

void TQLXPrivilegedConfigObject::SetTransient(bool flag) {
  TQLXLockableConfigObject::SetTransient(flag);
  privileges_->SetTransient(flag);
}

void TQLXPrivilegedConfigObject::ResetDependents() {
  TQLXLockableConfigObject::ResetDependents();
  ResetRights();
  ownerUser_.Reset();
}

void TQLXPrivilegedConfigObject::ResetAllDependents() {
  TQLXLockableConfigObject::ResetAllDependents();
  privileges_->ResetAllDependents();
}

void TQLXPrivilegedConfigObject::Assign(const TQLXConfigObject& source, bool flag) {
  TQLXLockableConfigObject::Assign(source, flag);
  if (const auto* other = dynamic_cast<const TQLXPrivilegedConfigObject*>(&source)) {
    ownerName_ = other->ownerName_;
    // The source may belong to another tree. Only the name is taken over, and GetOwner finds the
    // user of that name in this tree.
    ownerUser_.Reset();
    privileges_->Assign(*other->privileges_, flag);
  }
  ResetRights();
}

TQLXUser* TQLXPrivilegedConfigObject::OwnerByID() const {
  TQLXSecurityRoot* security = SecurityRootOf(*this);
  return security ? dynamic_cast<TQLXUser*>(security->Users().FindByID(ownerID_, true)) : nullptr;
}

std::string TQLXPrivilegedConfigObject::OwnerNameForStream() const {
  if (!ownerName_.empty()) return ownerName_;
  const TQLXUser* owner = OwnerByID();
  return owner ? owner->Name() : std::string();
}

void TQLXPrivilegedConfigObject::SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const {
  // The key-only form ends after the base part: no owner and no privileges.
  if (keyOnly) {
    TQLXLockableConfigObject::SaveToStream(stream, true);
    return;
  }
  // The owner is written by the tree's version, so the Attributes before it
  // are too: a tree of an older version then streams back exactly as it reads.
  const Int64 version = GetVersion();
  // Calls the root class directly, past TQLXLockableConfigObject, so that the Attributes are
  // written here under the version test. At version 20000, for example, the owner goes out by name
  // but no Attributes do.
  TQLXConfigObject::SaveToStream(stream, false);
  if (version >= METADATA_VERSION_2_04) stream.WriteString(Attributes());
  if (version >= METADATA_VERSION_2_00) {
    stream.WriteString(OwnerNameForStream());
  } else {
    // The owner GetOwner would answer, by ID; an object made since has no
    // OwnerID of its own.
    TQLXSecurityRoot* security = SecurityRootOf(*this);
    const TQLXUser* owner =
        security && !ownerName_.empty() ? security->UserOrSystem(ownerName_) : nullptr;
    // Without a security root, or with an empty OwnerName, the ID read earlier is written back
    // unchanged.
    stream.WriteInteger(owner ? owner->ID() : ownerID_);
  }
  privileges_->SaveToStream(stream, false);
}

void TQLXPrivilegedConfigObject::LoadFromStream(TQLXMemoryStream& stream) {
  TQLXLockableConfigObject::LoadFromStream(stream);
  if (GetVersion() >= METADATA_VERSION_2_00) {
    stream.ReadString(ownerName_);
  } else {
    // The stream names the owner by ID only: whatever name the object held
    // before (the System user's, given to every new object) is not its owner.
    ownerID_ = stream.ReadInteger();
    ownerName_.clear();
    ownerUser_.Reset();
    // Called for its side effect: it turns the ID into a name and stores it in OwnerName. Without
    // a security root the name stays empty, and OwnerNameForStream tries the ID again at save
    // time.
    GetOwner();
  }
  privileges_->LoadFromStream(stream);
  ResetRights();
}

void TQLXPrivilegedConfigObject::Validate() {
  TQLXLockableConfigObject::Validate();
  privileges_->Validate();
}

Int64 TQLXPrivilegedConfigObject::GetMemorySize() const {
  return TQLXLockableConfigObject::GetMemorySize() + TextLength(ownerName_) +
         privileges_->GetMemorySize();
}

Int32 TQLXPrivilegedConfigObject::GetObjectCount() const {
  return TQLXLockableConfigObject::GetObjectCount() + privileges_->GetObjectCount();
}

void TQLXPrivilegedConfigObject::ReportReferences(TQLXReferenceVisitor& visitor) {
  // Spares the walk over all records when the visitor is not looking for users or roles.
  if (!visitor.Wants(TQLXReferenceKind::Authorization)) return;
  visitor.RefersByName(TQLXReferenceKind::Authorization, ownerName_, this);
  privileges_->ReportReferences(visitor);
}

void TQLXPrivilegedConfigObject::RenameReference(TQLXConfigObject* target,
                                                 const std::string& newName) {
  if (!IsAuthorization(target)) return;
  if (TextEquals(ownerName_, target->GetName())) StoreChanged(*this, ownerName_, newName);
  privileges_->RenameReference(target, newName);
}

void TQLXPrivilegedConfigObject::DropReference(TQLXConfigObject* target) {
  if (!IsAuthorization(target)) return;
  if (TextEquals(ownerName_, target->GetName())) HandOwnerToSystem();
  // Runs from the end because Delete moves the later records down; counting upwards would skip the
  // one after each deletion.
  for (Int32 i = privileges_->Count() - 1; i >= 0; --i) {
    TQLXPrivilege* record = privileges_->GetItem(i);
    if (TextEquals(record->GranteeName(), target->GetName()))
      privileges_->Delete(i);
    else
      record->DropReference(target);
  }
  // Removed records may have given rights that are still in the cached mask.
  ResetRights();
}

void TQLXPrivilegedConfigObject::HandOwnerToSystem() {
  StoreChanged(*this, ownerName_, SystemUserNameOf(*this));
  ownerUser_.Reset();
}

void TQLXPrivilegedConfigObject::Complete() {
  completed_ = true;
}

void TQLXPrivilegedConfigObject::GrantFullPrivileges(TQLXUser* grantor,
                                                     TQLXAuthorization* grantee) {
  // Goes through Grant, so repeating the call adds no second records. Eleven privileges, 0 to 10,
  // make up to eleven records per grantee.
  for (Int32 privilege = FIRST_PRIVILEGE; privilege <= LAST_PRIVILEGE; ++privilege)
    Grant(grantor, grantee, privilege);
}

void TQLXPrivilegedConfigObject::GrantPublicPrivileges(TQLXUser* grantor,
                                                       TQLXAuthorization* grantee) {
  for (Int32 privilege = FIRST_PRIVILEGE; privilege <= LAST_PUBLIC_PRIVILEGE; ++privilege)
    Grant(grantor, grantee, privilege);
}

Int32 TQLXPrivilegedConfigObject::NewRecordID() {
  // Without a root the record keeps ID 0, which AssignNewID takes as unassigned, so a later call
  // can still number it.
  return Root() ? Root()->NewID() : 0;
}

void TQLXPrivilegedConfigObject::EnsureComplete() {
  // Only the base Complete sets Completed. An override must call it, or every visit here would run
  // the set-up again; calling it first also keeps the set-up from re-entering itself through
  // IsVisibleTo.
  if (completionPending_ && !completed_) Complete();
}

TQLXUser* TQLXPrivilegedConfigObject::GetOwner() {
  return CachedLookup(*this, ownerUser_, [this](TQLXSecurityRoot& security) -> TQLXUser* {
    if (ownerName_.empty()) {
      TQLXUser* owner = OwnerByID();
      // Stored directly, not through StoreChanged: filling in the name of the same owner is no
      // modification.
      if (owner) ownerName_ = owner->Name();
      return owner;
    }
    if (TQLXUser* owner = security.Users().FindUser(ownerName_)) return owner;
    // The user of that name no longer exists. This is a lasting change that marks the object
    // modified, so a plain GetOwner call can do so.
    HandOwnerToSystem();
    return security.SystemUser();
  });
}

void TQLXPrivilegedConfigObject::GrantDefaultPrivileges() {
  TQLXSecurityRoot* security = SecurityRootOf(*this);
  TQLXUser* system = security ? security->SystemUser() : nullptr;
  if (!system) return;
  if (System()) {
    // With the base sets and no records yet, a System object gets 11 + 4 + 4 = 19 records.
    GrantFullPrivileges(system, system);
    GrantPublicPrivileges(system, security->AdministratorsRole());
  } else {
    // An object owned by System gets System's full set as the owner's.
    if (GetOwner() != system) GrantFullPrivileges(system, system);
    GrantFullPrivileges(system, security->AdministratorsRole());
    GrantOwnerPrivileges();
  }
  GrantPublicPrivileges(system, security->PublicRole());
}

void TQLXPrivilegedConfigObject::GrantOwnerPrivileges() {
  TQLXSecurityRoot* security = SecurityRootOf(*this);
  if (!security) return;
  GrantFullPrivileges(security->SystemUser(), GetOwner());
}

bool TQLXPrivilegedConfigObject::FindPrivilege(const TQLXAuthorization& grantee, Int32 privilege,
                                               Int32& index) const {
  for (Int32 i = 0; i < privileges_->Count(); ++i) {
    const TQLXPrivilege* record = privileges_->GetItem(i);
    if (record->Privilege() == privilege && TextEquals(record->GranteeName(), grantee.GetName())) {
      index = i;
      return true;
    }
  }
  // Callers get -1 on failure, never a leftover index.
  index = -1;
  return false;
}

void TQLXPrivilegedConfigObject::Grant(TQLXUser* grantor, TQLXAuthorization* grantee,
                                       Int32 privilege) {
  if (!grantee) return;
  Int32 index = -1;
  // The first grant wins: granting again by another user leaves the recorded grantor as it was.
  if (FindPrivilege(*grantee, privilege, index)) return;
  std::unique_ptr<TQLXConfigObject> member = privileges_->NewMember();
  auto* record = static_cast<TQLXPrivilege*>(member.get());
  record->SetPrivilege(privilege);
  record->SetGrantee(grantee);
  record->SetGrantor(grantor);
  // member still owns the record during Add, so an exception there frees it. Once Add has
  // returned, the list is the owner and release gives up the second claim.
  privileges_->Add(record);
  member.release();
  ResetRights();
}

void TQLXPrivilegedConfigObject::Revoke(const TQLXAuthorization& grantee, Int32 privilege) {
  Int32 index = -1;
  if (!FindPrivilege(grantee, privilege, index)) return;
  // Deleting one record is enough as long as each pair of privilege and grantee occurs once, which
  // Grant ensures.
  privileges_->Delete(index);
  ResetRights();
}

void TQLXPrivilegedConfigObject::RevokeAll(const TQLXAuthorization& grantee) {
  for (Int32 privilege = FIRST_PRIVILEGE; privilege <= LAST_PRIVILEGE; ++privilege)
    Revoke(grantee, privilege);
}

void TQLXPrivilegedConfigObject::ResetRights() {
  rightsUserID_ = 0;
  rightsValid_ = false;
  rights_ = 0;
  rightsEpoch_ = 0;
}

void TQLXPrivilegedConfigObject::BuildRights(const TQLXUser* user) {
  // Looking up the security root needs a cast, so the result is kept per root. An object without a
  // root looks again each time, since it may be attached later.
  if (const TQLXConfigObject* root = Root(); root != rightsRoot_ || root == nullptr) {
    rightsRoot_ = root;
    rightsSecurity_ = SecurityRootOf(*this);
  }
  TQLXSecurityRoot* security = rightsSecurity_;
  const UInt64 epoch = security ? security->RightsEpoch() : 0;
  // All three parts must hold: a valid mask, the same user, the same epoch. Two users asking in
  // turn therefore rebuild the mask at each switch, as only one is kept.
  if (rightsValid_ && rightsUserID_ == user->ID() && rightsEpoch_ == epoch) return;
  rightsValid_ = true;
  rightsUserID_ = user->ID();
  rightsEpoch_ = epoch;
  rights_ = 0;
  // Without a security root no grantee can be resolved; the empty mask stands and gives no rights.
  if (!security) return;
  for (Int32 i = 0; i < privileges_->Count(); ++i) {
    const TQLXPrivilege* record = privileges_->GetItem(i);
    const TQLXAuthorization* grantee = record->GetGrantee();
    if (!grantee) continue;
    bool counts = false;
    if (const auto* granteeUser = dynamic_cast<const TQLXUser*>(grantee))
      counts = granteeUser->ID() == user->ID();
    else if (const auto* role = dynamic_cast<const TQLXRole*>(grantee))
      counts = user->HasRole(*role);
    // Grants add up and nothing subtracts. Select and Insert through a role plus Execute of the
    // user's own give 1 + 2 + 1024 = 1027.
    if (counts) SetBit(rights_, record->Privilege());
  }
}

bool TQLXPrivilegedConfigObject::IsVisibleTo(const TQLXUser* user) {
  // Completion comes first because it may add the grants that decide the answer; Grant then clears
  // the mask, and BuildRights sees the new records.
  EnsureComplete();
  BuildRights(user);
  // A user holding only Backup has mask 256 and does not see the object; Execute alone, mask 1024,
  // is enough, as for a routine.
  return IsBitSet(rights_, pkSelect) || IsBitSet(rights_, pkExecute);
}

bool TQLXPrivilegedConfigObject::HasPrivilege(const TQLXUser* user, Int32 privilege) {
  BuildRights(user);
  return IsBitSet(rights_, privilege);
}

// ---------------------------------------------------------------------------
// TQLXPrivilegedConfigObjects

namespace {

// found when it is a privileged object the user may see (every one without a
// user), completed; nil otherwise.
TQLXPrivilegedConfigObject* VisibleMember(TQLXConfigObject* found, const TQLXUser* user) {
  auto* obj = dynamic_cast<TQLXPrivilegedConfigObject*>(found);
  if (!obj) return nullptr;
  // Repeated here although IsVisibleTo does it too, because a call without a user never gets
  // there.
  obj->EnsureComplete();
  if (user && !obj->IsVisibleTo(user)) return nullptr;
  return obj;
}

}  // namespace

std::unique_ptr<TQLXPrivilegedConfigObject> TQLXPrivilegedConfigObjects::NewOwnedMember(
    TQLXUser* owner) {
  std::unique_ptr<TQLXPrivilegedConfigObject> member = CreateOwnedMember(owner);
  // The base CreateOwnedMember answers nil, so a list class that does not override it ends here.
  if (!member) throw EQLXRuntimeError("The object list has no member class");
  member->SetOwner(this);
  // The member takes the list's flags, and its setters pass them on to its own privilege list.
  member->SetSystem(System());
  member->SetTemporary(Temporary());
  member->SetTransient(Transient());
  return member;
}

TQLXPrivilegedConfigObject* TQLXPrivilegedConfigObjects::FindByIDVisible(Int32 id,
                                                                         const TQLXUser* user,
                                                                         bool mustExist) {
  // Searches with mustExist off, so a missing and an invisible member both arrive as nil and raise
  // the same error below, which carries only the ID the caller gave.
  TQLXPrivilegedConfigObject* obj = VisibleMember(FindByID(id, false), user);
  if (!obj && mustExist) RaiseNotFoundByID(id);
  return obj;
}

TQLXPrivilegedConfigObject* TQLXPrivilegedConfigObjects::FindByNameVisible(const std::string& name,
                                                                           const TQLXUser* user,
                                                                           bool mustExist) {
  TQLXPrivilegedConfigObject* obj = VisibleMember(FindByName(name, false), user);
  // Reports the name as asked for, not as stored, so the error does not reveal the spelling of a
  // hidden object.
  if (!obj && mustExist) RaiseNotFoundByName(name);
  return obj;
}

TQLXPrivilegedConfigObject* TQLXPrivilegedConfigObjects::FindByLoadedNameVisible(
    const std::string& name, const TQLXUser* user, bool mustExist) {
  TQLXPrivilegedConfigObject* obj = VisibleMember(FindByLoadedName(name, false), user);
  if (!obj && mustExist) RaiseNotFoundByName(name);
  return obj;
}

TQLXPrivilegedConfigObject* TQLXPrivilegedConfigObjects::GetItem(Int32 index) const {
  // The unchecked cast holds only while the list contains nothing but privileged objects.
  return static_cast<TQLXPrivilegedConfigObject*>(TQLXConfigObjects::GetItem(index));
}

}  // namespace qlx
