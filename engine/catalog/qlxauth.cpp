/*
 * Keeps the users and roles of a security root, with the roles granted to each user, and turns
 * them into streams, SQL text and system table rows. A user owns a list of grants; a grant stores
 * its role by ID and its grantor by name and looks both up through pointers cached against the
 * root's object generation. Renames and drops walk the lists that may refer to the object, so that
 * stored names follow. Changes to grants raise the rights epoch, while changes to the user and
 * role lists rebuild the combined list. Names are checked across users and roles together.
 */
#include "qlxauth.h"

#include "qlxcatobj.h"
#include "qlxddltext.h"
#include "qlxliteral.h"
#include "qlxlockfile.h"
#include "qlxos.h"
#include "qlxquote.h"
#include "qlxsecurity.h"
#include "qlxstring.h"

namespace qlx {

namespace {

// Runs walk on every list of the root that may refer to an authorization.
template <typename Walk>
void WalkReferrers(const TQLXConfigObject& obj, Walk walk) {
  // An object outside a security root has nobody to notify, so the walk is skipped without an
  // error.
  TQLXSecurityRoot* security = SecurityRootOf(obj);
  if (!security) return;
  for (TQLXConfigObjects* list : security->AuthorizationReferrers())
    if (list) walk(*list);
}

bool IsUserNamed(TQLXConfigObject* target, const std::string& name) {
  // The type test matters because the stored name is that of a user: a role with the same text
  // must not alter it. A null target gives false.
  return dynamic_cast<TQLXUser*>(target) && TextEquals(target->GetName(), name);
}

// A text buffer that may hold a secret: its bytes are wiped when it goes.
class TWipedText {
 public:
  TWipedText() = default;
  // Copying is ruled out because a copy would be a second buffer holding the secret.
  TWipedText(const TWipedText&) = delete;
  TWipedText& operator=(const TWipedText&) = delete;
  ~TWipedText() { platform::SecureZero(text_.data(), text_.size()); }
  std::string& Text() { return text_; }

 private:
  std::string text_;
};

}  // namespace

// ---------------------------------------------------------------------------
// TQLXAuthorization

TQLXAuthorization::~TQLXAuthorization() {
  // Cached pointers are stored with the object generation they were found in. Raising it as the
  // object dies makes them stale, so they are looked up again instead of followed.
  if (TQLXSecurityRoot* security = SecurityRootOf(*this)) security->RaiseObjectGeneration();
}

bool TQLXAuthorization::IsValidIdentifier(const std::string& name) const {
  return IsValidDottedName(name);
}

void TQLXAuthorization::CollectDependents() {
  WalkReferrers(*this, [this](TQLXConfigObjects& list) { list.CollectReference(this); });
}

void TQLXAuthorization::PropagateRename(const std::string& newName) {
  // Must run while the object still bears its old name, since the lists find their references by
  // comparing GetName() with the stored text.
  WalkReferrers(*this,
                [this, &newName](TQLXConfigObjects& list) { list.RenameReference(this, newName); });
}

void TQLXAuthorization::PropagateDrop() {
  // References are redirected first and the generation raised after, so that pointers looked up
  // during the walk become stale too.
  WalkReferrers(*this, [this](TQLXConfigObjects& list) { list.DropReference(this); });
  if (TQLXSecurityRoot* security = SecurityRootOf(*this)) security->RaiseObjectGeneration();
}

// Each clause begins with its own line break and empty ones are left out, so the result can be
// appended straight to a CREATE statement, even when it is empty.
std::string TQLXAuthorization::DescriptionAndAttributesSQL() const {
  std::string sql;
  if (!Description().empty())
    sql += kLineBreak + ("DESCRIPTION " + QuoteText(TrimForSQL(Description()), '\''));
  if (!Attributes().empty())
    sql += kLineBreak + ("ATTRIBUTES " + QuoteText(TrimForSQL(Attributes()), '\''));
  return sql;
}

// ---------------------------------------------------------------------------
// TQLXRole

std::string TQLXRole::GetCreateSQL(Int32 /*options*/) const {
  return "CREATE ROLE " + QuotedName(Name()) + DescriptionAndAttributesSQL();
}

std::string TQLXRole::GetDropSQL(Int32 /*options*/) const {
  return "DROP ROLE " + QuotedName(Name());
}

// ---------------------------------------------------------------------------
// TQLXUserRole

std::string TQLXUserRole::GetName() const {
  // The name is read from the role each time and not stored, so renaming a role needs no change
  // here. If GetRole yields null the name is empty.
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
  // LoadFromStream reads the same two values in the same order, so the two methods must change
  // together. Both are written even with keyOnly set, which only the base call receives.
  stream.WriteInteger(roleID_);
  stream.WriteString(grantorName_);
}

void TQLXUserRole::LoadFromStream(TQLXMemoryStream& stream) {
  TQLXConfigObject::LoadFromStream(stream);
  roleID_ = stream.ReadInteger();
  stream.ReadString(grantorName_);
  // The pointers were looked up for the previous ID and name, so they can't outlive the load.
  role_.Reset();
  grantor_.Reset();
}

TQLXUser* TQLXUserRole::HoldingUser() const {
  // The entry's owner is the grants list, whose owner is the user set in the TQLXUser constructor.
  // An entry outside such a list gives null, and callers must allow for it.
  return Owner() ? dynamic_cast<TQLXUser*>(Owner()->Owner()) : nullptr;
}

void TQLXUserRole::ReportReferences(TQLXReferenceVisitor& visitor) {
  TQLXUser* user = HoldingUser();
  if (!user) return;
  visitor.RefersByID(TQLXReferenceKind::Role, roleID_, user);
  visitor.RefersByName(TQLXReferenceKind::User, grantorName_, user);
}

void TQLXUserRole::RenameReference(TQLXConfigObject* target, const std::string& newName) {
  // Only the grantor is handled, because the role is held by ID, which a rename doesn't touch.
  if (IsUserNamed(target, grantorName_)) StoreChanged(*this, grantorName_, newName);
}

void TQLXUserRole::DropReference(TQLXConfigObject* target) {
  if (!IsUserNamed(target, grantorName_)) return;
  // A grant outlives the user who gave it: the system user takes over as grantor. The cached
  // pointer is dropped as well, since it may still lead to the user being removed.
  StoreChanged(*this, grantorName_, SystemUserNameOf(*this));
  grantor_.Reset();
}

std::string TQLXUserRole::GetCreateSQL(Int32 /*options*/) const {
  const TQLXUser* user = HoldingUser();
  return "GRANT " + QuotedName(GetName()) + " TO " + QuotedName(user ? user->Name() : std::string());
}

std::string TQLXUserRole::GetDropSQL(Int32 /*options*/) const {
  const TQLXUser* user = HoldingUser();
  return "REVOKE " + QuotedName(GetName()) + " FROM " +
         QuotedName(user ? user->Name() : std::string());
}

TQLXRole* TQLXUserRole::GetRole() const {
  return CachedLookup(*this, role_, [this](TQLXSecurityRoot& security) {
    return security.Roles().FindRole(roleID_, true);
  });
}

void TQLXUserRole::SetRole(TQLXRole* role) {
  // The pointer is cached even when the ID is the same, but only a different ID marks the grant as
  // modified and raises the rights epoch. Null changes only the cache; roleID_ stays.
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
  // A null user leaves the stored name alone, and comparing first avoids a change when the same
  // grantor is set again.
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
  // Two grants are duplicates if they name the same role ID, whoever granted them. Anything that
  // isn't a grant never matches.
  return a && b && a->RoleID() == b->RoleID();
}

void TQLXUserRoles::Changed() {
  // Granting or revoking alters what the user may do, so rights worked out under the earlier epoch
  // must not be kept.
  if (TQLXSecurityRoot* security = SecurityRootOf(*this)) security->RaiseRightsEpoch();
}

TQLXUserRole* TQLXUserRoles::GetItem(Int32 index) const {
  return static_cast<TQLXUserRole*>(TQLXConfigObjects::GetItem(index));
}

const TQLXSystemTableDef& TQLXUserRoles::SystemTableDef() {
  // Built once, on the first call. The closing list needs both columns because one role can be
  // granted to several users, which makes Name alone repeat.
  static const TQLXSystemTableDef def = {
      "UserRoles",
      {SysVarChar("Name", 40), SysVarChar("GrantedTo", 40), SysVarChar("GrantedBy", 40),
       SysClob("CreateSQL", true), SysClob("DropSQL", true)},
      {"Name", "GrantedTo"}};
  return def;
}

// ---------------------------------------------------------------------------
// TQLXUser

TQLXUser::TQLXUser(TQLXConfigObject* root)
    : TQLXAuthorization(root), roles_(std::make_unique<TQLXUserRoles>(root)) {
  // This link is what TQLXUserRole::HoldingUser climbs; without it a grant could not name its user
  // in SQL or report its references.
  roles_->SetOwner(this);
}

// This flag and the two below are passed on to the grants list, so a user and its grants are
// always marked alike. A new flag of this kind needs the same forwarding.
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
  const auto* other = dynamic_cast<const TQLXUser*>(&source);
  if (!other) return;
  // lockNumber_ is left out on purpose of the copied fields: two users with the same number would
  // get the same range from LockSpan.
  password_ = other->password_;
  passwordLastChanged_ = other->passwordLastChanged_;
  loginDisabled_ = other->loginDisabled_;
  storedInteger_ = other->storedInteger_;
  roles_->Assign(*other->roles_, flag);
}

void TQLXUser::SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const {
  TQLXAuthorization::SaveToStream(stream, keyOnly);
  stream.WriteString(password_.Reveal());
  stream.WriteInt64(passwordLastChanged_.Value);
  stream.WriteBoolean(loginDisabled_);
  stream.WriteInteger(lockNumber_);
  stream.WriteInteger(storedInteger_);
  // The grants come last, and LoadFromStream must follow this exact order. A new field therefore
  // needs a version test there, as passwordLastChanged_ has.
  roles_->SaveToStream(stream, keyOnly);
}

void TQLXUser::LoadFromStream(TQLXMemoryStream& stream) {
  TQLXAuthorization::LoadFromStream(stream);
  // The password passes through a buffer that is wiped when the method ends, also if a later read
  // throws.
  TWipedText password;
  stream.ReadString(password.Text());
  password_.Assign(password.Text());
  passwordLastChanged_ =
      Timestamp(GetVersion() >= METADATA_VERSION_2_04 ? stream.ReadInt64() : 0);
  loginDisabled_ = stream.ReadBoolean();
  lockNumber_ = stream.ReadInteger();
  storedInteger_ = stream.ReadInteger();
  roles_->LoadFromStream(stream);
}

void TQLXUser::ReportReferences(TQLXReferenceVisitor& visitor) {
  // A user holds no references of its own; those to roles and grantors sit in its grants, so this
  // and the next two methods hand the call on.
  roles_->ReportReferences(visitor);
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
  return TQLXAuthorization::GetMemorySize() + password_.Length() + roles_->GetMemorySize();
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
  // Granting a role twice does nothing, and the first grantor stays on record. role must not be
  // null.
  if (HasRole(*role)) return;
  std::unique_ptr<TQLXConfigObject> member = roles_->NewMember();
  auto* entry = static_cast<TQLXUserRole*>(member.get());
  // The role is set before Add because IsDuplicate compares role IDs, and a fresh entry doesn't
  // have its own yet.
  entry->SetRole(role);
  entry->SetGrantor(grantor);
  roles_->Add(entry);
  // The list owns the entry once Add has returned. Releasing only now means an exception in Add
  // still frees it.
  member.release();
}

void TQLXUser::RevokeRole(const TQLXRole& role) {
  for (Int32 i = 0; i < roles_->Count(); ++i) {
    if (TextEquals(roles_->GetItem(i)->GetName(), role.Name())) {
      roles_->Delete(i);
      // Returning at once keeps the loop from going on with indexes the deletion has shifted. A
      // role the user doesn't have is passed over silently.
      return;
    }
  }
}

void TQLXUser::SetLockNumber(Int32 value) {
  StoreChanged(*this, lockNumber_, value);
}

std::string TQLXUser::GetCreateSQL(Int32 /*options*/) const {
  // The stored password never enters the statement: a fixed literal follows PASSWORD.
  // SystemTableRow can thus fill CreateSQL whether or not passwords are displayed.
  return "CREATE USER " + QuotedName(Name()) + kLineBreak + "PASSWORD " +
         QuoteText("<Password>", '\'') + DescriptionAndAttributesSQL();
}

std::string TQLXUser::GetDropSQL(Int32 /*options*/) const {
  return "DROP USER " + QuotedName(Name());
}

bool TQLXUser::IsSystemUser() const {
  // Either the system flag or being the root's system user is enough. An object without a root is
  // judged by the flag alone.
  if (System()) return true;
  TQLXSecurityRoot* security = SecurityRootOf(*this);
  return security && security->SystemUser() == this;
}

bool TQLXUser::CheckLogin(const TQLXSecretText& password) const {
  // Both comparisons always run, so the answer takes the same time whichever
  // condition fails.
  const bool matches = password_.EqualsExact(password);
  // Without this test a user whose stored password is blank could log in with a blank one. A
  // disabled user or the system user is refused even with the right password.
  const bool hasPassword = !password_.EqualsExact(std::string_view());
  return matches && hasPassword && !loginDisabled_ && !IsSystemUser();
}

void TQLXUser::SetPassword(const TQLXSecretText& password) {
  if (password.EqualsExact(std::string_view()))
    RaiseMetadataError("The user password cannot be blank", 0, 0);
  // Setting the same password again leaves the change time alone, so passwordLastChanged_ tells
  // when the password last became a different one.
  if (password_.EqualsExact(password)) return;
  password_ = password;
  passwordLastChanged_ = CurrentTimestampValue(false);
  SetModified(true);
}

void TQLXUser::SetLoginDisabled(bool flag) {
  StoreChanged(*this, loginDisabled_, flag);
}

TQLXUserTableRow TQLXUser::SystemTableRow(const TQLXUserPasswordDisplay& display) const {
  TQLXUserTableRow row;
  row.Name = Name();
  if (display.ShowUserPasswords()) row.Password = password_;
  // Time, description and attributes are assigned only when there is something to show; otherwise
  // the row's field stays as constructed, which keeps "none" apart from an empty value.
  if (passwordLastChanged_.Value != 0) row.PasswordLastChanged = passwordLastChanged_;
  if (!Description().empty()) row.Description = Description();
  if (!Attributes().empty()) row.Attributes = Attributes();
  row.CreateSQL = GetCreateSQL(0);
  row.DropSQL = GetDropSQL(0);
  return row;
}

// ---------------------------------------------------------------------------
// Users and roles

void TQLXAuthorizationList::CheckDuplicate(TQLXConfigObject* obj) {
  // Ends the mutual call. A check on the users list sets its flag and calls the roles list, which
  // sets its own and calls back the users list, and that call returns here. Each list is thus
  // searched once.
  if (checkingDuplicates_) return;
  checkingDuplicates_ = true;
  struct ClearOnExit {
    bool& flag;
    // The flag is cleared on exceptions too. If it stayed set after a reported duplicate, later
    // checks on this list would return at once and let duplicates in.
    ~ClearOnExit() { flag = false; }
  } clear{checkingDuplicates_};
  TQLXConfigObjects::CheckDuplicate(obj);
  TQLXConfigObjects* other = CounterpartList();
  if (other && other != this) other->CheckDuplicate(obj);
}

void TQLXAuthorizationList::CheckRename(TQLXConfigObject* obj, const std::string& newName) {
  TQLXConfigObjects::CheckRename(obj, newName);
  const TQLXConfigObjects* other = CounterpartList();
  if (!other || other == this) return;
  // Searches the other list directly instead of calling its CheckRename, so no guard against
  // recursion is needed. A user can't take a role's name, nor a role a user's.
  if (TQLXConfigObject* member = other->FindByName(newName, false))
    other->RaiseAlreadyExists(member);
}

void TQLXAuthorizationList::Changed() {
  // The combined list is made from users and roles, so it has to be rebuilt when either list
  // changes.
  if (TQLXSecurityRoot* security = SecurityRootOf(*this)) security->RebuildAuthorizations();
}

std::unique_ptr<TQLXConfigObject> TQLXUsers::CreateMember() {
  return std::make_unique<TQLXUser>(Root());
}

TQLXUser* TQLXUsers::GetItem(Int32 index) const {
  return static_cast<TQLXUser*>(TQLXConfigObjects::GetItem(index));
}

TQLXUser* TQLXUsers::FindUser(const std::string& name) const {
  // An unknown name gives null and not an error, as the cast passes null through.
  return dynamic_cast<TQLXUser*>(FindByName(name, false));
}

const TQLXSystemTableDef& TQLXUsers::SystemTableDef() {
  static const TQLXSystemTableDef def = {
      "Users",
      {SysVarChar("Name", 40), SysVarChar("Password", 40, false),
       SysTimestamp("PasswordLastChanged"), SysClob("Description"), SysClob("Attributes"),
       SysClob("CreateSQL", true), SysClob("DropSQL", true)},
      {"Name"}};
  return def;
}

TQLXConfigObjects* TQLXUsers::CounterpartList() const {
  TQLXSecurityRoot* security = SecurityRootOf(*this);
  // Outside a security root there is no other list, and the name checks then cover this list
  // alone.
  return security ? &security->Roles() : nullptr;
}

std::unique_ptr<TQLXConfigObject> TQLXRoles::CreateMember() {
  return std::make_unique<TQLXRole>(Root());
}

TQLXRole* TQLXRoles::GetItem(Int32 index) const {
  return static_cast<TQLXRole*>(TQLXConfigObjects::GetItem(index));
}

TQLXRole* TQLXRoles::FindRole(Int32 id, bool mustExist) const {
  // mustExist is handed to FindByID, which decides what a missing ID leads to; the grants pass
  // true.
  return dynamic_cast<TQLXRole*>(FindByID(id, mustExist));
}

const TQLXSystemTableDef& TQLXRoles::SystemTableDef() {
  static const TQLXSystemTableDef def = {
      "Roles",
      {SysVarChar("Name", 40), SysClob("Description"), SysClob("Attributes"),
       SysClob("CreateSQL", true), SysClob("DropSQL", true)},
      {"Name"}};
  return def;
}

TQLXConfigObjects* TQLXRoles::CounterpartList() const {
  TQLXSecurityRoot* security = SecurityRootOf(*this);
  return security ? &security->Users() : nullptr;
}

// ---------------------------------------------------------------------------
// TQLXAuthorizations

TQLXAuthorization* TQLXAuthorizations::GetItem(Int32 index) const {
  // Members may be users or roles, so the cast stops at their common base. Callers that need one
  // kind must test for it.
  return static_cast<TQLXAuthorization*>(TQLXConfigObjects::GetItem(index));
}

TQLXAuthorization* TQLXAuthorizations::FindAuthorization(const std::string& name) const {
  return dynamic_cast<TQLXAuthorization*>(FindByName(name, false));
}

const TQLXSystemTableDef& TQLXAuthorizations::SystemTableDef() {
  // Holds just the columns that users and roles share; the password columns appear only in the
  // Users table.
  static const TQLXSystemTableDef def = {
      "Authorizations",
      {SysVarChar("Name", 40), SysClob("Description"), SysClob("Attributes"),
       SysClob("CreateSQL", true), SysClob("DropSQL", true)},
      {"Name"}};
  return def;
}

}  // namespace qlx
