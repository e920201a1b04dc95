#include "qlxauth.h"

#include "qlxcatobj.h"
#include "qlxliteral.h"
#include "qlxlockfile.h"
#include "qlxsecurity.h"
#include "qlxstring.h"

namespace qlx {

namespace {

// Runs walk on every list of the root that may refer to an authorization.
template <typename Walk>
void WalkReferrers(const TQLXConfigObject& obj, Walk walk) {
  TQLXSecurityRoot* security = SecurityRootOf(obj);
  if (!security) return;
  for (TQLXConfigObjects* list : security->AuthorizationReferrers())
    if (list) walk(*list);
}

bool IsUserNamed(TQLXConfigObject* target, const std::string& name) {
  return dynamic_cast<TQLXUser*>(target) && TextEquals(target->GetName(), name);
}

}  // namespace

// ---------------------------------------------------------------------------
// TQLXAuthorization

TQLXAuthorization::~TQLXAuthorization() {
  if (TQLXSecurityRoot* security = SecurityRootOf(*this)) security->RaiseObjectGeneration();
}

bool TQLXAuthorization::IsValidIdentifier(const std::string& name) const {
  return IsValidDottedName(name);
}

void TQLXAuthorization::CollectDependents() {
  WalkReferrers(*this, [this](TQLXConfigObjects& list) { list.CollectReference(this); });
}

void TQLXAuthorization::PropagateRename(const std::string& newName) {
  WalkReferrers(*this,
                [this, &newName](TQLXConfigObjects& list) { list.RenameReference(this, newName); });
}

void TQLXAuthorization::PropagateDrop() {
  WalkReferrers(*this, [this](TQLXConfigObjects& list) { list.DropReference(this); });
  if (TQLXSecurityRoot* security = SecurityRootOf(*this)) security->RaiseObjectGeneration();
}

// ---------------------------------------------------------------------------
// TQLXUserRole

std::string TQLXUserRole::GetName() const {
  const TQLXRole* role = GetRole();
  return role ? role->Name() : std::string();
}

void TQLXUserRole::ResetDependents() {
  TQLXConfigObject::ResetDependents();
  role_.Reset();
  grantor_.Reset();
}

void TQLXUserRole::Assign(const TQLXConfigObject& source, bool flag) {
  TQLXConfigObject::Assign(source, flag);
  const auto* other = dynamic_cast<const TQLXUserRole*>(&source);
  if (!other) return;
  roleID_ = other->roleID_;
  grantorName_ = other->grantorName_;
}

void TQLXUserRole::SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const {
  TQLXConfigObject::SaveToStream(stream, keyOnly);
  stream.WriteInteger(roleID_);
  stream.WriteString(grantorName_);
}

void TQLXUserRole::LoadFromStream(TQLXMemoryStream& stream) {
  TQLXConfigObject::LoadFromStream(stream);
  roleID_ = stream.ReadInteger();
  stream.ReadString(grantorName_);
  role_.Reset();
  grantor_.Reset();
}

TQLXUser* TQLXUserRole::HoldingUser() const {
  return Owner() ? dynamic_cast<TQLXUser*>(Owner()->Owner()) : nullptr;
}

void TQLXUserRole::CollectReference(TQLXConfigObject* target) {
  const bool isRole = dynamic_cast<TQLXRole*>(target) && target->ID() == roleID_;
  if (!isRole && !IsUserNamed(target, grantorName_)) return;
  if (TQLXUser* user = HoldingUser()) target->GetDependents()->Add(user);
}

void TQLXUserRole::RenameReference(TQLXConfigObject* target, const std::string& newName) {
  if (IsUserNamed(target, grantorName_)) StoreChanged(*this, grantorName_, newName);
}

void TQLXUserRole::DropReference(TQLXConfigObject* target) {
  if (!IsUserNamed(target, grantorName_)) return;
  StoreChanged(*this, grantorName_, SystemUserNameOf(*this));
  grantor_.Reset();
}

TQLXRole* TQLXUserRole::GetRole() const {
  return CachedLookup(*this, role_, [this](TQLXSecurityRoot& security) {
    return security.Roles().FindRole(roleID_, true);
  });
}

void TQLXUserRole::SetRole(TQLXRole* role) {
  role_.Set(role, ObjectGenerationOf(*this));
  if (!role || role->ID() == roleID_) return;
  roleID_ = role->ID();
  SetModified(true);
  if (TQLXSecurityRoot* security = SecurityRootOf(*this)) security->RaiseRightsEpoch();
}

TQLXUser* TQLXUserRole::GetGrantor() const {
  return CachedLookup(*this, grantor_, [this](TQLXSecurityRoot& security) {
    return security.UserOrSystem(grantorName_);
  });
}

void TQLXUserRole::SetGrantor(TQLXUser* user) {
  grantor_.Set(user, ObjectGenerationOf(*this));
  if (user && !TextEquals(user->Name(), grantorName_))
    StoreChanged(*this, grantorName_, user->Name());
}

// ---------------------------------------------------------------------------
// TQLXUserRoles

std::unique_ptr<TQLXConfigObject> TQLXUserRoles::CreateMember() {
  return std::make_unique<TQLXUserRole>(Root());
}

bool TQLXUserRoles::IsDuplicate(TQLXConfigObject* obj, TQLXConfigObject* member) const {
  const auto* a = dynamic_cast<const TQLXUserRole*>(obj);
  const auto* b = dynamic_cast<const TQLXUserRole*>(member);
  return a && b && a->RoleID() == b->RoleID();
}

void TQLXUserRoles::Changed() {
  if (TQLXSecurityRoot* security = SecurityRootOf(*this)) security->RaiseRightsEpoch();
}

TQLXUserRole* TQLXUserRoles::GetItem(Int32 index) const {
  return static_cast<TQLXUserRole*>(TQLXConfigObjects::GetItem(index));
}

// ---------------------------------------------------------------------------
// TQLXUser

TQLXUser::TQLXUser(TQLXConfigObject* root)
    : TQLXAuthorization(root), roles_(std::make_unique<TQLXUserRoles>(root)) {
  roles_->SetOwner(this);
}

void TQLXUser::SetSystem(bool flag) {
  TQLXAuthorization::SetSystem(flag);
  roles_->SetSystem(flag);
}

void TQLXUser::SetTemporary(bool flag) {
  TQLXAuthorization::SetTemporary(flag);
  roles_->SetTemporary(flag);
}

void TQLXUser::SetTransient(bool flag) {
  TQLXAuthorization::SetTransient(flag);
  roles_->SetTransient(flag);
}

TQLXLockSpan TQLXUser::LockSpan(TQLXConfigLockType kind) const {
  // Lock number 0 (none yet) would name the log's range.
  if (lockNumber_ < 1 || lockNumber_ > MAX_LOCK_NUMBER) return {};
  return UserLockSpan(lockNumber_, kind);
}

Int32 TQLXUser::GetLockPosition(TQLXConfigLockType kind) const {
  return LockSpan(kind).Position;
}

Int32 TQLXUser::GetLockLength(TQLXConfigLockType kind) const {
  return LockSpan(kind).Length;
}

void TQLXUser::Assign(const TQLXConfigObject& source, bool flag) {
  TQLXAuthorization::Assign(source, flag);
  if (const auto* other = dynamic_cast<const TQLXUser*>(&source))
    roles_->Assign(*other->roles_, flag);
}

void TQLXUser::CollectReference(TQLXConfigObject* target) {
  roles_->CollectReference(target);
}

void TQLXUser::RenameReference(TQLXConfigObject* target, const std::string& newName) {
  roles_->RenameReference(target, newName);
}

void TQLXUser::DropReference(TQLXConfigObject* target) {
  roles_->DropReference(target);
}

void TQLXUser::ResetAllDependents() {
  TQLXAuthorization::ResetAllDependents();
  roles_->ResetAllDependents();
}

Int64 TQLXUser::GetMemorySize() const {
  return TQLXAuthorization::GetMemorySize() + roles_->GetMemorySize();
}

Int32 TQLXUser::GetObjectCount() const {
  return TQLXAuthorization::GetObjectCount() + roles_->GetObjectCount();
}

bool TQLXUser::HasRole(const TQLXRole& role) const {
  for (Int32 i = 0; i < roles_->Count(); ++i)
    if (TextEquals(roles_->GetItem(i)->GetName(), role.Name())) return true;
  return false;
}

void TQLXUser::GrantRole(TQLXUser* grantor, TQLXRole* role) {
  if (HasRole(*role)) return;
  std::unique_ptr<TQLXConfigObject> member = roles_->NewMember();
  auto* entry = static_cast<TQLXUserRole*>(member.get());
  entry->SetRole(role);
  entry->SetGrantor(grantor);
  roles_->Add(entry);
  member.release();
}

void TQLXUser::RevokeRole(const TQLXRole& role) {
  for (Int32 i = 0; i < roles_->Count(); ++i) {
    if (TextEquals(roles_->GetItem(i)->GetName(), role.Name())) {
      roles_->Delete(i);
      return;
    }
  }
}

void TQLXUser::SetLockNumber(Int32 value) {
  StoreChanged(*this, lockNumber_, value);
}

// ---------------------------------------------------------------------------
// Users and roles

void TQLXAuthorizationList::CheckDuplicate(TQLXConfigObject* obj) {
  if (checkingDuplicates_) return;
  checkingDuplicates_ = true;
  struct ClearOnExit {
    bool& flag;
    ~ClearOnExit() { flag = false; }
  } clear{checkingDuplicates_};
  TQLXConfigObjects::CheckDuplicate(obj);
  TQLXConfigObjects* other = CounterpartList();
  if (other && other != this) other->CheckDuplicate(obj);
}

void TQLXAuthorizationList::Changed() {
  if (TQLXSecurityRoot* security = SecurityRootOf(*this)) security->RebuildAuthorizations();
}

std::unique_ptr<TQLXConfigObject> TQLXUsers::CreateMember() {
  return std::make_unique<TQLXUser>(Root());
}

TQLXUser* TQLXUsers::GetItem(Int32 index) const {
  return static_cast<TQLXUser*>(TQLXConfigObjects::GetItem(index));
}

TQLXUser* TQLXUsers::FindUser(const std::string& name) const {
  return dynamic_cast<TQLXUser*>(FindByName(name, false));
}

TQLXConfigObjects* TQLXUsers::CounterpartList() const {
  TQLXSecurityRoot* security = SecurityRootOf(*this);
  return security ? &security->Roles() : nullptr;
}

std::unique_ptr<TQLXConfigObject> TQLXRoles::CreateMember() {
  return std::make_unique<TQLXRole>(Root());
}

TQLXRole* TQLXRoles::GetItem(Int32 index) const {
  return static_cast<TQLXRole*>(TQLXConfigObjects::GetItem(index));
}

TQLXRole* TQLXRoles::FindRole(Int32 id, bool mustExist) const {
  return dynamic_cast<TQLXRole*>(FindByID(id, mustExist));
}

TQLXConfigObjects* TQLXRoles::CounterpartList() const {
  TQLXSecurityRoot* security = SecurityRootOf(*this);
  return security ? &security->Users() : nullptr;
}

// ---------------------------------------------------------------------------
// TQLXAuthorizations

TQLXAuthorization* TQLXAuthorizations::GetItem(Int32 index) const {
  return static_cast<TQLXAuthorization*>(TQLXConfigObjects::GetItem(index));
}

TQLXAuthorization* TQLXAuthorizations::FindAuthorization(const std::string& name) const {
  return dynamic_cast<TQLXAuthorization*>(FindByName(name, false));
}

const TQLXSystemTableDef& TQLXAuthorizations::SystemTableDef() {
  static const TQLXSystemTableDef def = {
      "Authorizations",
      {SysVarChar("Name", 40), SysClob("Description"), SysClob("Attributes"),
       SysClob("CreateSQL", true), SysClob("DropSQL", true)},
      {"Name"}};
  return def;
}

}  // namespace qlx
