/*
 * Builds and keeps the root of a configuration tree: twelve member lists, the built-in members in
 * them, and the settings that go with them. Built-ins are remembered by ID, and the cached
 * pointers to them are derived again from those IDs whenever a member is dropped or the tree is
 * loaded. Saving and loading walk the same lists in the same order, with optional sections chosen
 * by the tree's version. Catalog, module and logging events pass through to an optional hooks
 * object, and without one the root still works with neutral answers. Module instances have to be
 * closed before the lists that hold them are freed.
 */
#include "qlxconfig.h"

#include <exception>
#include <limits>
#include <utility>

#include "qlxcommon.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxformat.h"
#include "qlxlockfile.h"
#include "qlxschemaobj.h"
#include "qlxstring.h"

namespace qlx {

namespace {


// The smallest n >= 1 that no member of list holds as its lock number. Only
// numbers up to Count + 1 can be the answer, so the rest are ignored.
template <typename List>
Int32 SmallestFreeLockNumber(const List& list) {
  const Int32 count = list.Count();
  // Indexed by lock number, so slot 0 goes unused and count + 1 is the last valid index.
  std::vector<bool> used(static_cast<size_t>(count) + 2, false);
  for (Int32 i = 0; i < count; ++i) {
    const Int32 number = list.GetItem(i)->LockNumber();
    if (number >= 1 && number <= count + 1) used[static_cast<size_t>(number)] = true;
  }
  // With count members at least one of 1 to count + 1 is unused, so the scan ends inside the
  // array. Numbers 1, 2 and 4 give count 3, slots 0 to 4, and the answer 3; an empty list gives 1.
  Int32 n = 1;
  while (used[static_cast<size_t>(n)]) ++n;
  return n;
}

// ID 0 stands for no member and gives null without a search. The cast is unchecked, so T has to be
// the member type of the list passed in.
template <typename T>
T* MemberByID(const TQLXConfigObjects& list, Int32 id) {
  return id == 0 ? nullptr : static_cast<T*>(list.FindByID(id, false));
}

// A fresh member of list with the name, description and System flag.
template <typename T>
std::unique_ptr<T> NewNamed(TQLXConfigObjects& list, const std::string& name,
                            const std::string& description, bool system) {
  // The member is made by the list but still belongs to the caller until AddedTo hands it over, so
  // it can be filled in first.
  std::unique_ptr<T> member(static_cast<T*>(list.NewMember().release()));
  member->SetName(name);
  member->SetDescription(description);
  member->SetSystem(system);
  return member;
}

// Ownership is given up after Add returns: if Add throws, the unique_ptr still frees the member.
// The pointer returned is a borrowed one, for caching or further setup.
template <typename T>
T* AddedTo(TQLXConfigObjects& list, std::unique_ptr<T> member) {
  list.Add(member.get());
  return member.release();
}

}  // namespace

TQLXConfig::TQLXConfig(Int32 characterSet, const TQLXSecretText& defaultAdministratorPassword)
    : TQLXLockableConfigObject(nullptr),
      characterSet_(characterSet),
      defaultAdministratorPassword_(defaultAdministratorPassword) {
  // The root has a fixed ID instead of drawing one from NewID.
  SetID(1);
  // Each list gets its owner before BuildBuiltIns puts the first members into the lists.
  for (TQLXConfigObject* list : std::vector<TQLXConfigObject*>{
           &dataTypes_, &collations_, &modules_, &textFilters_, &wordGenerators_, &migrators_,
           &authorizations_, &users_, &roles_, &databases_, &jobs_, &stores_})
    list->SetOwner(this);
  BuildBuiltIns();
  // A new root has nothing unsaved: every root builds the same built-ins.
  modified_ = false;
}

// Runs once, from the constructor, on lists that have no members yet. The order matters: the
// System user and the Administrators role must exist before the Administrator user can be granted
// that role.
void TQLXConfig::BuildBuiltIns() {
  defaultWordGenerator_ = wordGenerators_.AddDefaultGenerator();

  auto system = NewNamed<TQLXUser>(users_, "System", "System User", true);
  // The user list is still empty here, so this yields 1. System is added before the next call, so
  // Administrator gets 2.
  system->SetLockNumber(NextUserLockNumber());
  systemUser_ = AddedTo(users_, std::move(system));

  administratorsRole_ =
      AddedTo(roles_, NewNamed<TQLXRole>(roles_, "Administrators", "Administrators Role", true));
  publicRole_ = AddedTo(roles_, NewNamed<TQLXRole>(roles_, "Public", "Public Role", true));

  auto administrator = NewNamed<TQLXUser>(users_, "Administrator", "Administrator User", false);
  administrator->SetPassword(defaultAdministratorPassword_);
  administrator->SetLockNumber(NextUserLockNumber());
  TQLXUser* administratorUser = AddedTo(users_, std::move(administrator));
  // Granted once both user and role are in their lists, with the System user passed as the first
  // argument.
  administratorUser->GrantRole(systemUser_, administratorsRole_);

  configurationDatabase_ = databases_.AddConfigurationDatabase();
  cursorCacheDatabase_ = databases_.AddCursorCacheDatabase();

  // Filled by position, so this order has to match the order of the fields. The IDs are read after
  // every built-in has been added.
  builtInIDs_ = {defaultWordGenerator_->ID(),  systemUser_->ID(),
                 administratorsRole_->ID(),    publicRole_->ID(),
                 administratorUser->ID(),      configurationDatabase_->ID(),
                 cursorCacheDatabase_->ID()};
}

TQLXConfig::~TQLXConfig() {
  // Instances and libraries go while every list is still whole; nothing may
  // reach the hooks while the lists are freed.
  try {
    UnloadModules();
  } catch (...) {  // a module that failed to close still goes with its list
  }
  // Cleared after UnloadModules, so unload notices can still go out, and before the lists are
  // destroyed, which happens once this body ends.
  hooks_ = nullptr;
}

// Gives a separate root with its own freshly built built-ins. Settings are copied but members, the
// last ID and the hooks are not; a new setting that a scratch root needs must be added here by
// hand.
std::unique_ptr<TQLXConfig> TQLXConfig::NewScratchRoot() const {
  auto scratch = std::make_unique<TQLXConfig>(characterSet_, defaultAdministratorPassword_);
  scratch->SetName(Name());
  scratch->version_ = version_;
  scratch->configPath_ = configPath_;
  scratch->modulesPath_ = modulesPath_;
  scratch->cacheModules_ = cacheModules_;
  scratch->showUserPasswords_ = showUserPasswords_;
  scratch->storeSignature_ = storeSignature_;
  scratch->storeEncryptionPassword_ = storeEncryptionPassword_;
  scratch->compiler_ = compiler_;
  scratch->modified_ = false;
  return scratch;
}

// ---------------------------------------------------------------------------
// Tree services

Int32 TQLXConfig::NewID() {
  // At 2147483647 the next ID is 1, which avoids signed overflow and skips 0, the value MemberByID
  // treats as no ID. The counter is part of the saved stream, so drawing an ID counts as a change.
  lastID_ = lastID_ == std::numeric_limits<Int32>::max() ? 1 : lastID_ + 1;
  modified_ = true;
  return lastID_;
}

// Has to run after anything that frees or replaces members, since the cached pointers would
// otherwise dangle. The IDs stay as they are. The Administrator user has an ID but no cached
// pointer, so it is absent here.
void TQLXConfig::ResolveBuiltIns() {
  defaultWordGenerator_ =
      MemberByID<TQLXWordGenerator>(wordGenerators_, builtInIDs_.DefaultWordGenerator);
  systemUser_ = MemberByID<TQLXUser>(users_, builtInIDs_.SystemUser);
  administratorsRole_ = MemberByID<TQLXRole>(roles_, builtInIDs_.AdministratorsRole);
  publicRole_ = MemberByID<TQLXRole>(roles_, builtInIDs_.PublicRole);
  configurationDatabase_ =
      MemberByID<TQLXDatabaseContainer>(databases_, builtInIDs_.ConfigurationDatabase);
  cursorCacheDatabase_ =
      MemberByID<TQLXDatabaseContainer>(databases_, builtInIDs_.CursorCacheDatabase);
}

// The root's own pointers and lookup generation are refreshed before the hooks hear of the drop,
// so a hook that calls back sees current state. A null obj still gets the refresh but no notice.
void TQLXConfig::NotifyObjectDropped(TQLXConfigObject* obj) {
  ResolveBuiltIns();
  RaiseObjectGeneration();
  if (hooks_ && obj) hooks_->NotifyObjectDropped(*obj);
}

// The base class resets its own part first. Data types, collations, migrators and authorizations
// are not visited.
void TQLXConfig::ResetAllDependents() {
  TQLXLockableConfigObject::ResetAllDependents();
  for (TQLXConfigObjects* list : std::vector<TQLXConfigObjects*>{
           &textFilters_, &wordGenerators_, &users_, &roles_, &databases_, &jobs_, &stores_,
           &modules_})
    list->ResetAllDependents();
}

void TQLXConfig::Validate() {
  for (TQLXConfigObjects* list :
       std::vector<TQLXConfigObjects*>{&users_, &roles_, &databases_, &jobs_, &stores_, &modules_})
    list->Validate();
}

Int64 TQLXConfig::GetMemorySize() const {
  Int64 size = TQLXLockableConfigObject::GetMemorySize() + TextLength(configPath_);
  for (const TQLXConfigObjects* list : std::vector<const TQLXConfigObjects*>{
           &dataTypes_, &collations_, &modules_, &textFilters_, &wordGenerators_, &migrators_,
           &authorizations_, &users_, &roles_, &databases_, &jobs_, &stores_})
    size += list->GetMemorySize();
  return size;
}

Int32 TQLXConfig::GetObjectCount() const {
  // Starts at 1 to count the root itself.
  Int32 count = 1;
  for (const TQLXConfigObjects* list : std::vector<const TQLXConfigObjects*>{
           &dataTypes_, &collations_, &modules_, &textFilters_, &wordGenerators_, &migrators_,
           &authorizations_, &users_, &roles_, &databases_, &jobs_, &stores_})
    count += list->GetObjectCount();
  return count;
}

// Position and length come from the same span, so a caller must ask for both with the same kind.
Int32 TQLXConfig::GetLockPosition(TQLXConfigLockType kind) const {
  return ConfigLockSpan(kind).Position;
}

Int32 TQLXConfig::GetLockLength(TQLXConfigLockType kind) const {
  return ConfigLockSpan(kind).Length;
}

// The gates of the optional sections, shared by writing and reading so that
// a tree writes exactly what a reader of its version expects.
namespace {
// This gate is exclusive while the two below are inclusive: a tree at exactly 1.02 has no
// migrators section, but one at exactly 2.00 has stores.
bool HasMigrators(Int64 version) { return version > METADATA_VERSION_1_02; }
bool HasStores(Int64 version) { return version >= METADATA_VERSION_2_00; }
bool HasModules(Int64 version) { return version >= METADATA_VERSION_2_04; }
}  // namespace

// Sections follow one another with no tag written between them here, so any change in order or
// gating must be made in LoadFromStream too. Data types, collations and authorizations are not
// written.
void TQLXConfig::SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const {
  stream.WriteInt64(version_);
  stream.WriteInteger(lastID_);
  textFilters_.SaveToStream(stream, keyOnly);
  wordGenerators_.SaveToStream(stream, keyOnly);
  if (HasMigrators(version_)) migrators_.SaveToStream(stream, keyOnly);
  users_.SaveToStream(stream, keyOnly);
  roles_.SaveToStream(stream, keyOnly);
  databases_.SaveToStream(stream, keyOnly);
  jobs_.SaveToStream(stream, keyOnly);
  if (HasStores(version_)) stores_.SaveToStream(stream, keyOnly);
  if (HasModules(version_)) modules_.SaveToStream(stream, keyOnly);
  // Reached once every section is written; if a list throws, the flag keeps its value. The method
  // is const, so the field has to be mutable.
  modified_ = false;
}

// Loads in place: a failure partway leaves the lists partly replaced, so a caller that must keep
// the old tree has to load into another root.
void TQLXConfig::LoadFromStream(TQLXMemoryStream& stream) {
  // Drops a mark left by earlier reads, so the check at the end reflects this load alone.
  stream.ClearReadPastEnd();
  RequireStreamBytes(*this, stream, sizeof(Int64));
  const Int64 version = stream.ReadInt64();
  CheckVersion(version);
  // The whole header is read into locals first, so a failure up to here leaves the version, last
  // ID and lists untouched.
  RequireStreamBytes(*this, stream, sizeof(Int32));
  const Int32 lastID = stream.ReadInteger();
  // However far the lists got, no built-in reference may point at a freed
  // member and no cached lookup may survive the refresh.
  struct Refresh {
    // The destructor runs on a normal return and on a throw alike, which covers every exit below.
    TQLXConfig& root;
    ~Refresh() {
      root.ResolveBuiltIns();
      root.RaiseObjectGeneration();
    }
  } refresh{*this};
  // Members read their fields by the tree's version.
  version_ = version;
  lastID_ = lastID;
  // Same order as SaveToStream, gated by the version just read from the stream.
  try {
    textFilters_.LoadFromStream(stream);
    wordGenerators_.LoadFromStream(stream);
    if (HasMigrators(version)) migrators_.LoadFromStream(stream);
    users_.LoadFromStream(stream);
    roles_.LoadFromStream(stream);
    databases_.LoadFromStream(stream);
    jobs_.LoadFromStream(stream);
    if (HasStores(version)) stores_.LoadFromStream(stream);
    if (HasModules(version)) modules_.LoadFromStream(stream);
  } catch (const EQLXException& e) {
    // A text or byte run longer than the bytes left is the memory stream's
    // own error; to the reader of a configuration it is a cut stream too.
    if (e.ErrorCode() != ecFile) throw;
    // Keeps the stream's own message as the reason; errors with another code have already been
    // rethrown unchanged.
    throw EQLXException(ecFileCorrupt, FormatText("The %s %s is corrupt (%s)",
                                                  {GetTypeName(), GetName(), e.ErrorMsg()}));
  }
  // A field read past the end read as 0: the stream was cut inside a record.
  if (stream.ReadPastEnd())
    throw EQLXException(ecFileCorrupt, FormatText("The %s %s is corrupt (it ends inside a record)",
                                                  {GetTypeName(), GetName()}));
  // Reached after a complete load, when the tree matches what the stream held.
  modified_ = false;
}

// ---------------------------------------------------------------------------
// Database entries and catalog brackets

TQLXDatabaseContainer* TQLXConfig::FindDatabaseEntry(const std::string& name,
                                                     const TQLXUser* user, bool mustExist) {
  return static_cast<TQLXDatabaseContainer*>(databases_.FindByNameVisible(name, user, mustExist));
}

void TQLXConfig::BeginCatalogRead(TQLXDatabaseContainer& entry) {
  if (hooks_) hooks_->BeginCatalogRead(entry);
}

void TQLXConfig::EndCatalogRead(TQLXDatabaseContainer& entry) {
  if (hooks_) hooks_->EndCatalogRead(entry);
}

void TQLXConfig::BeginCatalogUpdate(TQLXDatabaseContainer& entry) {
  if (hooks_) hooks_->BeginCatalogUpdate(entry);
}

void TQLXConfig::CommitCatalogUpdate(TQLXDatabaseContainer& entry) {
  if (hooks_) hooks_->CommitCatalogUpdate(entry);
}

void TQLXConfig::CancelCatalogUpdate(TQLXDatabaseContainer& entry) {
  if (hooks_) hooks_->CancelCatalogUpdate(entry);
}

// ---------------------------------------------------------------------------
// Security

std::vector<TQLXConfigObjects*> TQLXConfig::AuthorizationReferrers() {
  // The pointers refer to this root's own lists and are valid no longer than the root is.
  return {&users_, &roles_, &databases_, &jobs_, &stores_};
}

// Looked up by ID on every call, so there is no pointer to refresh after a drop or load.
TQLXUser* TQLXConfig::AdministratorUser() const {
  return MemberByID<TQLXUser>(users_, builtInIDs_.AdministratorUser);
}

// The System user qualifies by identity, without needing the role. If the Administrators role no
// longer resolves, nobody else qualifies.
bool TQLXConfig::IsAdministrator(const TQLXUser* user) const {
  if (!user) return false;
  if (user == systemUser_) return true;
  return administratorsRole_ && user->HasRole(*administratorsRole_);
}

// An unknown name and a refused password both give null, so the caller cannot tell them apart.
TQLXUser* TQLXConfig::Login(const std::string& userName, const TQLXSecretText& password) {
  TQLXUser* user = users_.FindUser(userName);
  if (!user || !user->CheckLogin(password)) return nullptr;
  // Checked after the login has succeeded and for whichever user logged in, not just
  // Administrator. The warning names the user and leaves the password out.
  if (hooks_ && password.EqualsExact(defaultAdministratorPassword_))
    hooks_->LogWarning(FormatText(
        "The user %s logged in with the default Administrator password, which should be changed",
        {user->Name()}));
  return user;
}

std::string TQLXConfig::GetCollationName(Int32 collation) {
  return hooks_ ? hooks_->GetCollationName(collation) : std::string();
}

// ---------------------------------------------------------------------------
// Text indexes

TQLXConfigObject* TQLXConfig::FindWordGenerator(const std::string& name) {
  return wordGenerators_.FindByName(name, false);
}

TQLXConfigObject* TQLXConfig::FindWordGeneratorByID(Int32 id) {
  return wordGenerators_.FindByID(id, false);
}

std::string TQLXConfig::NextGeneratedWord(TQLXConfigObject& generator, Int32 collation,
                                          const std::string& text, Int32& position,
                                          bool allowWildcards) {
  // The cast is unchecked, so generator must be a word generator, such as one from the two lookups
  // above. The position is passed by reference, letting GetNextWord move it between calls.
  return static_cast<TQLXWordGenerator&>(generator).GetNextWord(collation, text, position,
                                                                allowWildcards);
}

bool TQLXConfig::FilterText(const std::string& filterType, Int32 collation,
                            const std::string& text, std::string& result) {
  return textFilters_.FilterText(filterType, collation, text, result);
}

// ---------------------------------------------------------------------------
// Modules

std::string TQLXConfig::ModulesPath() const {
  // A path that was set wins even if it is empty. Otherwise a configuration path of /data/qlx
  // gives /data/qlx/modules, and an empty one gives an empty result instead of /modules at the
  // file system root.
  if (modulesPath_) return *modulesPath_;
  return configPath_.empty() ? std::string() : configPath_ + "/modules";
}

void TQLXConfig::NotifyModuleLoaded(TQLXModule& module) {
  if (hooks_) hooks_->NotifyModuleLoaded(module);
}

void TQLXConfig::NotifyModuleLoadFailed(TQLXModule& module, const EQLXException& error) {
  if (hooks_) hooks_->NotifyModuleLoadFailed(module, error);
}

void TQLXConfig::NotifyModuleUnloaded(TQLXModule& module) {
  if (hooks_) hooks_->NotifyModuleUnloaded(module);
}

void TQLXConfig::LogModuleLoad(const TQLXModule& module, const std::string& fullPath, bool loaded,
                               const std::string& detail) {
  if (hooks_) hooks_->LogModuleLoad(module, fullPath, loaded, detail);
}

std::string TQLXConfig::ModuleConfigurationPath() {
  return hooks_ ? hooks_->ModuleConfigurationPath() : std::string();
}

std::string TQLXConfig::ModuleTemporaryPath() {
  return hooks_ ? hooks_->ModuleTemporaryPath() : std::string();
}

bool TQLXConfig::ModuleProgress(Int32 percentDone) {
  // Without hooks the answer is true; otherwise the hooks' answer is passed back as it is.
  return hooks_ ? hooks_->ModuleProgress(percentDone) : true;
}

void TQLXConfig::ModuleStatusMessage(const std::string& text) {
  if (hooks_) hooks_->ModuleStatusMessage(text);
}

void TQLXConfig::ModuleLogMessage(const std::string& text) {
  if (hooks_) hooks_->ModuleLogMessage(text);
}

std::vector<TQLXConfigObjects*> TQLXConfig::ModuleReferenceLists() {
  return {&databases_, &textFilters_, &wordGenerators_, &migrators_};
}

// Filters, generators and migrators are closed before any module is unloaded, because their
// instances may depend on a module's library. Each step runs on its own through errors, and
// Rethrow waits until the last one is done.
void TQLXConfig::UnloadModules() {
  TQLXFirstFailure errors;
  errors.Run([this] { textFilters_.CloseAll(); });
  errors.Run([this] { wordGenerators_.CloseAll(); });
  for (Int32 i = 0; i < migrators_.Count(); ++i)
    errors.Run([this, i] { migrators_.GetItem(i)->Close(); });
  for (Int32 i = 0; i < modules_.Count(); ++i)
    errors.Run([this, i] { modules_.GetItem(i)->Unload(true); });
  errors.Rethrow();
}

// ---------------------------------------------------------------------------
// Version and lock numbers

void TQLXConfig::SetVersion(Int64 version) {
  // Setting the same version again does not mark the tree modified. The version also decides which
  // sections the next save writes: below 2.00, for instance, stores are left out.
  if (version == version_) return;
  version_ = version;
  modified_ = true;
}

// The number is not reserved: two calls in a row return the same one until a member holding it is
// in the list. Gaps are filled first, so users with 1 and 3 give 2.
Int32 TQLXConfig::NextUserLockNumber() const {
  return SmallestFreeLockNumber(users_);
}

Int32 TQLXConfig::NextJobLockNumber() const {
  return SmallestFreeLockNumber(jobs_);
}

Int32 TQLXConfig::NextStoreLockNumber() const {
  return SmallestFreeLockNumber(stores_);
}

Int32 TQLXConfig::NextModuleLockNumber() const {
  return SmallestFreeLockNumber(modules_);
}

}  // namespace qlx
