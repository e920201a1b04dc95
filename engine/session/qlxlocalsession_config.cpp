// The local session's configuration operations: CREATE, ALTER, DROP and
// RENAME of databases, users, roles, jobs, stores, modules, text filters,
// word generators and migrators, GRANT and REVOKE of roles and of database
// and store privileges, RESET JOB, the session's store and migrator
// selections and the file operations of stores.
//
// Every change runs in one update of the configuration file: the caller is
// checked first (nothing changes when that fails), then the transaction
// lock is taken and the configuration re-read when another process changed
// it. Whatever fails after that cancels the update with the tree marked
// modified, so the configuration is read back from its file: the tree in
// memory then equals the file whichever step failed, and the cancel
// releases the transaction lock together with any object lock taken.
//
// Objects in use hold their own locks in the configuration lock file (a
// logged-in user, an open store, a loaded module); the exclusive lock that
// ALTER, DROP and RENAME take of such kinds fails with 300 while another
// session uses the object.
//
// The last administrator stays: the only remaining holder of the
// Administrators role (at first the built-in Administrator) can neither be
// dropped nor lose the role, not even by System, so that the configuration
// always keeps a user who can manage it.
#include <algorithm>
#include <memory>
#include <string>

#include "qlxauth.h"
#include "qlxconfig.h"
#include "qlxdbcontainer.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxjob.h"
#include "qlxlocaldbmgr.h"
#include "qlxlocaldbmgr_ddl.h"
#include "qlxlocalsession.h"
#include "qlxlocalstore.h"
#include "qlxmgrregistry.h"
#include "qlxmigrator.h"
#include "qlxmodule.h"
#include "qlxprivilege.h"
#include "qlxquote.h"
#include "qlxscopeexit.h"
#include "qlxstore.h"
#include "qlxstring.h"
#include "qlxtable.h"
#include "qlxtablemgr.h"
#include "qlxtextfilter.h"

namespace qlx {

namespace {

// What each kind's operations do beyond the common frame.
struct TConfigKindTraits {
  const char* Word;       // the kind in statement texts
  bool LockOnAlter;       // ALTER takes the object's exclusive lock
  bool LockOnDrop;        // DROP and RENAME take it
  bool LockNumber;        // a new member takes a lock number
  bool AlterNotSystem;    // ALTER refuses a system object
  bool SystemAlways;      // DROP and RENAME refuse a system object even for System
  bool Owned;             // made with an owner and the default privileges
};

constexpr TConfigKindTraits kConfigKinds[] = {
    /* Database      */ {"DATABASE", false, false, false, true, false, true},
    /* User          */ {"USER", true, true, true, true, false, false},
    /* Role          */ {"ROLE", false, false, false, true, false, false},
    /* Job           */ {"JOB", true, true, true, false, false, false},
    /* Store         */ {"STORE", true, false, true, false, false, true},
    /* Module        */ {"MODULE", true, true, true, false, true, false},
    /* TextFilter    */ {"TEXT FILTER", false, false, false, false, true, false},
    /* WordGenerator */ {"WORD GENERATOR", false, false, false, false, true, false},
    /* Migrator      */ {"MIGRATOR", false, false, false, false, true, false},
};

const TConfigKindTraits& TraitsOf(TQLXConfigKind kind) {
  return kConfigKinds[static_cast<Int32>(kind)];
}

std::string KindText(const char* verb, TQLXConfigKind kind, const std::string& name) {
  return std::string(verb) + " " + TraitsOf(kind).Word + " " + name;
}

TQLXConfigObjects& ListOf(TQLXConfig& config, TQLXConfigKind kind) {
  switch (kind) {
    case TQLXConfigKind::Database:
      return config.Databases();
    case TQLXConfigKind::User:
      return config.Users();
    case TQLXConfigKind::Role:
      return config.Roles();
    case TQLXConfigKind::Job:
      return config.Jobs();
    case TQLXConfigKind::Store:
      return config.Stores();
    case TQLXConfigKind::Module:
      return config.Modules();
    case TQLXConfigKind::TextFilter:
      return config.TextFilters();
    case TQLXConfigKind::WordGenerator:
      return config.WordGenerators();
    case TQLXConfigKind::Migrator:
      break;
  }
  return config.Migrators();
}

void AssignLockNumber(TQLXConfig& config, TQLXConfigKind kind, TQLXConfigObject& object) {
  switch (kind) {
    case TQLXConfigKind::User:
      static_cast<TQLXUser&>(object).SetLockNumber(config.NextUserLockNumber());
      break;
    case TQLXConfigKind::Job:
      static_cast<TQLXJob&>(object).SetLockNumber(config.NextJobLockNumber());
      break;
    case TQLXConfigKind::Store:
      static_cast<TQLXStore&>(object).SetLockNumber(config.NextStoreLockNumber());
      break;
    case TQLXConfigKind::Module:
      static_cast<TQLXModule&>(object).SetLockNumber(config.NextModuleLockNumber());
      break;
    default:
      break;
  }
}

// The kinds whose members are lockable in the configuration lock file.
TQLXLockableConfigObject& Lockable(TQLXConfigObject& object) {
  return dynamic_cast<TQLXLockableConfigObject&>(object);
}

// Whether a user other than System and user holds Administrators.
bool OtherAdministratorExists(TQLXConfig& config, const TQLXUser& user) {
  TQLXRole* administrators = config.AdministratorsRole();
  TQLXUsers& users = config.Users();
  for (Int32 i = 0; i < users.Count(); ++i) {
    const TQLXUser* other = users.GetItem(i);
    if (other == &user || other == config.SystemUser()) continue;
    if (administrators != nullptr && other->HasRole(*administrators)) return true;
  }
  return false;
}

[[noreturn]] void RaiseLastAdministrator(const TQLXUser& user) {
  throw EQLXException(ecSystemObject,
                      FormatText("This operation cannot be performed on the %s %s, the last "
                                 "administrator of the configuration",
                                 {user.GetTypeName(), user.Name()}));
}

// Refuses to drop, or to take the role from, the last user other than
// System who holds Administrators.
void CheckNotLastAdministrator(TQLXConfig& config, const TQLXUser& user) {
  TQLXRole* administrators = config.AdministratorsRole();
  if (administrators == nullptr || !user.HasRole(*administrators)) return;
  if (!OtherAdministratorExists(config, user)) RaiseLastAdministrator(user);
}

// 200 for a system object of the configuration. (The object's own check
// names its parent, which the configuration's objects do not need.)
void CheckNotSystemObject(const TQLXConfigObject& object) {
  if (object.System())
    throw EQLXException(ecSystemObject,
                        FormatText("This operation cannot be performed on the system %s %s or "
                                   "any privileges granted to it",
                                   {object.GetTypeName(), object.Name()}));
}

// A job's stored text starts with JOB, its quoted name and CR LF: the
// header is written again with the new name, the body stays as written.
void RenameJobText(TQLXJob& job, const std::string& oldName, const std::string& newName) {
  const std::string text = job.Body().Text();
  const std::string header = "JOB " + QuoteText(oldName, '"') + "\r\n";
  if (text.size() >= header.size() && TextEquals(text.substr(0, header.size()), header))
    job.Body().SetText("JOB " + QuoteText(newName, '"') + "\r\n" + text.substr(header.size()));
  else
    job.Body().SetRoutineName(newName);
}

// A database this session has open (its statements run in it) is neither
// moved nor dropped under them: the lock error, as another session's open
// gives.
void CheckNotOpenHere(TQLXLocalDatabaseManager& database) {
  if (database.OpenCount() > 0) database.Entry().RaiseLockError(TQLXConfigLockType::Exclusive);
}

// The definition's properties taken over by the entry.
void TakeDatabaseDefinition(TQLXDatabaseContainer& entry, const TQLXDatabaseContainer& definition) {
  entry.SetInMemory(definition.InMemory());
  entry.SetPath(definition.Path());
  entry.SetEncryptedCatalog(definition.EncryptedCatalog());
  entry.SetDescription(definition.Description());
  entry.SetAttributes(definition.Attributes());
}

}  // namespace

// ---------------------------------------------------------------------------
// The frame

namespace {

// The update cancelled with the tree marked modified: the cancel reads the
// configuration back from its file whatever the failed step changed.
void CancelConfigUpdate(TQLXLocalSessionManager& session) noexcept {
  Quietly([&session] {
    if (!session.ConfigManager()->Updating()) return;
    session.Config()->SetModified(true);
    session.ConfigManager()->CancelUpdate();
  });
}

void CheckCaller(TQLXLocalSessionManager& session, const std::string& text, bool administrator) {
  session.CheckLoggedIn(text);
  if (administrator) session.CheckAdministrator(text);
  session.CheckConfigWritable(text);
}

// body between BeginUpdate and CommitUpdate; any failure runs failed (its
// own failure swallowed: the first one passes on), then cancels.
template <typename Body, typename Failed>
void RunConfigUpdate(TQLXLocalSessionManager& session, Body body, Failed failed) {
  session.ConfigManager()->BeginUpdate();
  try {
    body();
    session.ConfigManager()->CommitUpdate();
  } catch (...) {
    Quietly(failed);
    CancelConfigUpdate(session);
    throw;
  }
}

// The exclusive lock of an object for the span of one operation; released
// at the latest when the operation fails.
class TQLXConfigObjectLock {
 public:
  explicit TQLXConfigObjectLock(TQLXLockManager& locks) : locks_(locks) {}
  ~TQLXConfigObjectLock() { Quietly([this] { Release(); }); }
  TQLXConfigObjectLock(const TQLXConfigObjectLock&) = delete;
  TQLXConfigObjectLock& operator=(const TQLXConfigObjectLock&) = delete;
  void Take(TQLXConfigObject& object) {
    TQLXLockableConfigObject& lockable = Lockable(object);
    locks_.LockObject(&lockable, TQLXConfigLockType::Exclusive, LOCK_NO_TIME_LIMIT);
    locked_ = &lockable;
  }
  void Release() {
    if (locked_ == nullptr) return;
    TQLXLockableConfigObject* locked = locked_;
    locked_ = nullptr;
    locks_.UnlockObject(locked, TQLXConfigLockType::Exclusive);
  }

 private:
  TQLXLockManager& locks_;
  TQLXLockableConfigObject* locked_ = nullptr;
};

}  // namespace

TQLXConfigObject& TQLXLocalSessionManager::BeginCreateConfigObject(TQLXConfigKind kind,
                                                                   const std::string& name) {
  const std::string text = KindText("CREATE", kind, name);
  CheckCaller(*this, text, true);
  if (pendingNew_ || pendingLocked_ != nullptr || pendingDefinition_)
    throw EQLXRuntimeError("Another configuration change is pending");
  configManager_->BeginUpdate();
  try {
    TQLXConfigObjects& list = ListOf(*config_, kind);
    std::unique_ptr<TQLXConfigObject> object;
    if (TraitsOf(kind).Owned)
      object = static_cast<TQLXPrivilegedConfigObjects&>(list).NewOwnedMember(currentUser_);
    else
      object = list.NewMember();
    object->SetName(name);
    CreateStatus(STATUS_START, *object);
    AssignLockNumber(*config_, kind, *object);
    if (TraitsOf(kind).Owned) static_cast<TQLXPrivilegedConfigObject&>(*object).GrantDefaultPrivileges();
    pendingNew_ = std::move(object);
    return *pendingNew_;
  } catch (...) {
    CancelConfigUpdate(*this);
    throw;
  }
}

void TQLXLocalSessionManager::CommitCreateConfigObject(TQLXConfigKind kind,
                                                       TQLXConfigObject& object) {
  try {
    if (pendingNew_.get() != &object) throw EQLXRuntimeError("No such configuration change is pending");
    ListOf(*config_, kind).Add(&object);
    pendingNew_.release();
    if (kind == TQLXConfigKind::User)
      static_cast<TQLXUser&>(object).GrantRole(currentUser_, config_->PublicRole());
    configManager_->CommitUpdate();
  } catch (...) {
    CancelCreateConfigObject(kind, &object);
    throw;
  }
  CreateStatus(STATUS_DONE, object);
}

void TQLXLocalSessionManager::CancelCreateConfigObject(TQLXConfigKind, TQLXConfigObject* object) {
  if (!configManager_ || !configManager_->Updating()) return;
  // Reported while it exists: the cancel frees one that its list took.
  if (object != nullptr) Quietly([this, object] { CreateStatus(STATUS_INCOMPLETE, *object); });
  CancelConfigUpdate(*this);
  pendingNew_.reset();
}

TQLXConfigObject& TQLXLocalSessionManager::BeginAlterConfigObject(TQLXConfigKind kind,
                                                                  const std::string& name) {
  const std::string text = KindText("ALTER", kind, name);
  // Users change their own password and description without rights and
  // without locking themselves (they hold their own login lock).
  const bool self = kind == TQLXConfigKind::User && currentUser_ != nullptr &&
                    TextEquals(currentUser_->Name(), name);
  CheckCaller(*this, text, !self);
  if (pendingNew_ || pendingLocked_ != nullptr || pendingDefinition_)
    throw EQLXRuntimeError("Another configuration change is pending");
  configManager_->BeginUpdate();
  TQLXConfigObject* object = nullptr;
  try {
    object = ListOf(*config_, kind).FindByName(name, true);
    AlterStatus(STATUS_START, *object);
    if (TraitsOf(kind).AlterNotSystem) CheckNotSystemObject(*object);
    if (TraitsOf(kind).LockOnAlter && !self) {
      TQLXLockableConfigObject& lockable = Lockable(*object);
      lockManager_->LockObject(&lockable, TQLXConfigLockType::Exclusive, LOCK_NO_TIME_LIMIT);
      pendingLocked_ = &lockable;
    }
    return *object;
  } catch (...) {
    if (object != nullptr) Quietly([this, object] { AlterStatus(STATUS_INCOMPLETE, *object); });
    CancelConfigUpdate(*this);
    throw;
  }
}

void TQLXLocalSessionManager::CommitAlterConfigObject(TQLXConfigKind kind,
                                                      TQLXConfigObject& object) {
  try {
    object.Validate();
    // Object locks are released before the configuration's.
    if (pendingLocked_ != nullptr) {
      TQLXLockableConfigObject* locked = pendingLocked_;
      pendingLocked_ = nullptr;
      lockManager_->UnlockObject(locked, TQLXConfigLockType::Exclusive);
    }
    configManager_->CommitUpdate();
  } catch (...) {
    CancelAlterConfigObject(kind, &object);
    throw;
  }
  AlterStatus(STATUS_DONE, object);
}

void TQLXLocalSessionManager::CancelAlterConfigObject(TQLXConfigKind, TQLXConfigObject* object) {
  if (pendingLocked_ != nullptr) {
    TQLXLockableConfigObject* locked = pendingLocked_;
    pendingLocked_ = nullptr;
    Quietly([this, locked] { lockManager_->UnlockObject(locked, TQLXConfigLockType::Exclusive); });
  }
  pendingDefinition_.reset();
  if (!configManager_ || !configManager_->Updating()) return;
  if (object != nullptr) Quietly([this, object] { AlterStatus(STATUS_INCOMPLETE, *object); });
  CancelConfigUpdate(*this);
}

// ---------------------------------------------------------------------------
// ALTER DATABASE

TQLXDatabaseContainer& TQLXLocalSessionManager::NewDatabaseDefinition(
    TQLXDatabaseContainer& entry) {
  std::unique_ptr<TQLXPrivilegedConfigObject> copy =
      config_->Databases().NewOwnedMember(currentUser_);
  copy->Assign(entry);
  copy->SetTransient(true);
  pendingDefinition_ = std::move(copy);
  return static_cast<TQLXDatabaseContainer&>(*pendingDefinition_);
}

void TQLXLocalSessionManager::CommitAlterDatabase(TQLXDatabaseContainer& entry,
                                                  TQLXDatabaseContainer& definition) {
  try {
    TQLXLocalDatabaseManager* database = GetDatabaseManager(entry);
    CheckNotOpenHere(*database);
    if (!database->Files().DirectoryExists(database->GetDatabasePath())) {
      TakeDatabaseDefinition(entry, definition);
    } else if (definition.InMemory() == entry.InMemory() &&
               TextEquals(definition.Path(), entry.Path())) {
      if (definition.EncryptedCatalog() == entry.EncryptedCatalog()) {
        TakeDatabaseDefinition(entry, definition);
      } else {
        // The catalog is written again under the new setting: the header's
        // flag and the cipher follow the entry's EncryptedCatalog.
        database->Open(2);
        TQLXScopeExit close([database] { database->Close(false); });
        const bool wasEncrypted = entry.EncryptedCatalog();
        database->BeginCatalogUpdate();
        try {
          TakeDatabaseDefinition(entry, definition);
          database->Catalog().SetModified(true);
          database->CatalogManager().InitializeHeader();
          database->CommitCatalogUpdate();
        } catch (...) {
          // The file is still in the old form: read it back that way.
          entry.SetEncryptedCatalog(wasEncrypted);
          Quietly([database] { database->CatalogManager().InitializeHeader(); });
          Quietly([database] { database->CancelCatalogUpdate(); });
          throw;
        }
      }
    } else {
      // Nothing is open at the old place while the database moves, and the
      // catalog and lock file are made at the new one; no table file moves.
      database->Open(2);
      database->Close(false);
      ReleaseDatabaseManager(entry);
      TakeDatabaseDefinition(entry, definition);
      TQLXLocalDatabaseManager* moved = GetDatabaseManager(entry);
      moved->Open(2);
      TQLXScopeExit close([moved] { moved->Close(false); });
      moved->BeginCatalogUpdate();
      try {
        moved->Catalog().SetModified(true);
        moved->CatalogManager().InitializeHeader();
        moved->CommitCatalogUpdate();
      } catch (...) {
        Quietly([moved] { moved->CancelCatalogUpdate(); });
        throw;
      }
    }
    pendingDefinition_.reset();
    configManager_->CommitUpdate();
  } catch (...) {
    // The entry's manager may describe the other place: a later use makes
    // a new one for the entry as the file holds it. (One that is open was
    // refused before anything changed.)
    Quietly([this, &entry] {
      TQLXLocalDatabaseManager* database = GetDatabaseManager(entry);
      if (database->OpenCount() == 0) ReleaseDatabaseManager(entry);
    });
    CancelAlterDatabase(entry);
    throw;
  }
  AlterStatus(STATUS_DONE, entry);
}

void TQLXLocalSessionManager::CancelAlterDatabase(TQLXDatabaseContainer& entry) {
  CancelAlterConfigObject(TQLXConfigKind::Database, &entry);
}

// ---------------------------------------------------------------------------
// DROP and RENAME

void TQLXLocalSessionManager::DropConfigObject(TQLXConfigKind kind, const std::string& name,
                                               bool keepContents) {
  const std::string text = KindText("DROP", kind, name);
  CheckCaller(*this, text, true);
  const TConfigKindTraits& traits = TraitsOf(kind);
  TQLXConfigObject* object = nullptr;
  TQLXConfigObjectLock lock(*lockManager_);
  // Freed only after the commit: the statuses still name it.
  std::unique_ptr<TQLXConfigObject> removed;
  RunConfigUpdate(
      *this,
      [&] {
        TQLXConfigObjects& list = ListOf(*config_, kind);
        object = list.FindByName(name, true);
        DropStatus(STATUS_START, *object);
        if (traits.SystemAlways || !IsSystemUser()) CheckNotSystemObject(*object);
        if (traits.LockOnDrop) lock.Take(*object);
        switch (kind) {
          case TQLXConfigKind::Database: {
            auto& entry = static_cast<TQLXDatabaseContainer&>(*object);
            TQLXLocalDatabaseManager* database = GetDatabaseManager(entry);
            CheckNotOpenHere(*database);
            database->DropDatabase(keepContents);
            ReleaseDatabaseManager(entry);
            break;
          }
          case TQLXConfigKind::Store: {
            auto& store = static_cast<TQLXStore&>(*object);
            if (store.StoreType() == STORE_TYPE_LOCAL) {
              TQLXLocalStoreManager manager(
                  store, *this,
                  *EngineManager()->GetOSFileManager(&store, settings_->LargeFileSupport()));
              manager.DeleteStore(keepContents);
            }
            break;
          }
          case TQLXConfigKind::User:
            CheckNotLastAdministrator(*config_, static_cast<TQLXUser&>(*object));
            object->NotifyDropped();
            object->CheckNotReferenced("dropped");
            break;
          case TQLXConfigKind::Role:
          case TQLXConfigKind::Module:
            object->NotifyDropped();
            object->CheckNotReferenced("dropped");
            break;
          case TQLXConfigKind::WordGenerator:
            object->NotifyDropped();
            break;
          default:
            object->CheckNotReferenced("dropped");
        }
        lock.Release();
        removed = list.Extract(object);
        config_->NotifyObjectDropped(removed.get());
      },
      [&] {
        lock.Release();
        if (object != nullptr) DropStatus(STATUS_INCOMPLETE, *object);
      });
  DropStatus(STATUS_DONE, *removed);
}

void TQLXLocalSessionManager::RenameConfigObject(TQLXConfigKind kind, const std::string& name,
                                                 const std::string& newName) {
  const std::string text = FormatText("RENAME %s %s TO %s", {TraitsOf(kind).Word, name, newName});
  CheckCaller(*this, text, true);
  const TConfigKindTraits& traits = TraitsOf(kind);
  TQLXConfigObject* object = nullptr;
  TQLXConfigObjectLock lock(*lockManager_);
  RunConfigUpdate(
      *this,
      [&] {
        TQLXConfigObjects& list = ListOf(*config_, kind);
        object = list.FindByName(name, true);
        RenameStatus(STATUS_START, *object);
        if (traits.SystemAlways || !IsSystemUser()) CheckNotSystemObject(*object);
        list.CheckRename(object, newName);
        if (traits.LockOnDrop) lock.Take(*object);
        object->NotifyRenamed(newName);
        object->SetName(newName);
        if (kind == TQLXConfigKind::Database || kind == TQLXConfigKind::Store)
          object->SetLoadedName(newName);
        if (kind == TQLXConfigKind::Job) RenameJobText(static_cast<TQLXJob&>(*object), name, newName);
        lock.Release();
      },
      [&] {
        lock.Release();
        if (object != nullptr) RenameStatus(STATUS_INCOMPLETE, *object);
      });
  RenameStatus(STATUS_DONE, *object);
}

// ---------------------------------------------------------------------------
// Grants

void TQLXLocalSessionManager::GrantRole(const std::string& userName, const std::string& roleName) {
  ChangeRole(userName, roleName, true);
}

void TQLXLocalSessionManager::RevokeRole(const std::string& userName, const std::string& roleName) {
  ChangeRole(userName, roleName, false);
}

void TQLXLocalSessionManager::ChangeRole(const std::string& userName, const std::string& roleName,
                                         bool grant) {
  const std::string text = grant ? FormatText("GRANT %s TO %s", {roleName, userName})
                                 : FormatText("REVOKE %s FROM %s", {roleName, userName});
  auto status = [this, grant](Int32 phase, const TQLXConfigObject& role,
                              const TQLXConfigObject& user) {
    if (grant)
      GrantRoleStatus(phase, role, user);
    else
      RevokeRoleStatus(phase, role, user);
  };
  CheckCaller(*this, text, true);
  TQLXConfigObject* role = nullptr;
  TQLXConfigObject* user = nullptr;
  RunConfigUpdate(
      *this,
      [&] {
        user = config_->Users().FindByName(userName, true);
        role = config_->Roles().FindByName(roleName, true);
        status(STATUS_START, *role, *user);
        if (!IsSystemUser()) CheckNotSystemObject(*user);
        auto& holder = static_cast<TQLXUser&>(*user);
        if (grant) {
          holder.GrantRole(currentUser_, static_cast<TQLXRole*>(role));
        } else {
          if (role == config_->AdministratorsRole()) CheckNotLastAdministrator(*config_, holder);
          holder.RevokeRole(*static_cast<TQLXRole*>(role));
        }
      },
      [&] {
        if (role != nullptr && user != nullptr) status(STATUS_INCOMPLETE, *role, *user);
      });
  status(STATUS_DONE, *role, *user);
}

namespace {

TQLXPrivilegedConfigObject& GrantTarget(TQLXConfig& config, const std::string& name,
                                        Int32 objectKind) {
  TQLXConfigObjects& list = objectKind == GRANT_ON_STORE
                                ? static_cast<TQLXConfigObjects&>(config.Stores())
                                : static_cast<TQLXConfigObjects&>(config.Databases());
  return static_cast<TQLXPrivilegedConfigObject&>(*list.FindByName(name, true));
}

TQLXAuthorization& Grantee(TQLXConfig& config, const std::string& name) {
  if (TQLXConfigObject* user = config.Users().FindByName(name, false))
    return static_cast<TQLXAuthorization&>(*user);
  return static_cast<TQLXAuthorization&>(*config.Roles().FindByName(name, true));
}

}  // namespace

void TQLXLocalSessionManager::GrantPrivilege(const std::string& granteeName,
                                             const std::string& objectName, Int32 privilege,
                                             Int32 objectKind) {
  ChangePrivilege(granteeName, objectName, privilege, objectKind, true);
}

void TQLXLocalSessionManager::RevokePrivilege(const std::string& granteeName,
                                              const std::string& objectName, Int32 privilege,
                                              Int32 objectKind) {
  ChangePrivilege(granteeName, objectName, privilege, objectKind, false);
}

void TQLXLocalSessionManager::ChangePrivilege(const std::string& granteeName,
                                              const std::string& objectName, Int32 privilege,
                                              Int32 objectKind, bool grant) {
  if (privilege < pkSelect || privilege > pkAll) throw EQLXRuntimeError("Unknown privilege");
  const std::string privilegeName = PrivilegeName(privilege);
  const std::string text =
      grant ? FormatText("GRANT %s ON %s TO %s", {privilegeName, objectName, granteeName})
            : FormatText("REVOKE %s ON %s FROM %s", {privilegeName, objectName, granteeName});
  auto status = [this, grant, &privilegeName](Int32 phase, const TQLXConfigObject& object) {
    if (grant)
      GrantPrivilegeStatus(phase, object, privilegeName);
    else
      RevokePrivilegeStatus(phase, object, privilegeName);
  };
  CheckCaller(*this, text, true);
  TQLXPrivilegedConfigObject* object = nullptr;
  RunConfigUpdate(
      *this,
      [&] {
        TQLXAuthorization& grantee = Grantee(*config_, granteeName);
        object = &GrantTarget(*config_, objectName, objectKind);
        status(STATUS_START, *object);
        if (!IsSystemUser()) CheckNotSystemObject(*object);
        if (grant && privilege == pkAll)
          object->GrantFullPrivileges(currentUser_, &grantee);
        else if (grant)
          object->Grant(currentUser_, &grantee, privilege);
        else if (privilege == pkAll)
          for (Int32 each = pkSelect; each < pkAll; ++each) object->Revoke(grantee, each);
        else
          object->Revoke(grantee, privilege);
      },
      [&] {
        if (object != nullptr) status(STATUS_INCOMPLETE, *object);
      });
  status(STATUS_DONE, *object);
}

// ---------------------------------------------------------------------------
// Jobs

void TQLXLocalSessionManager::ResetJob(const std::string& name) {
  const std::string text = FormatText("RESET JOB %s", {name});
  CheckCaller(*this, text, true);
  TQLXJob* job = nullptr;
  TQLXConfigObjectLock lock(*lockManager_);
  RunConfigUpdate(
      *this,
      [&] {
        job = static_cast<TQLXJob*>(config_->Jobs().FindByName(name, true));
        if (!IsSystemUser()) CheckNotSystemObject(*job);
        lock.Take(*job);
        job->SetLastRun(Timestamp());
        lock.Release();
      },
      [&] { lock.Release(); });
  ResetStatus(*job);
}

// ---------------------------------------------------------------------------
// Session selections

namespace {

// The store of that name the current user may see (401 otherwise); empty
// stays empty.
std::string CheckedStoreName(TQLXLocalSessionManager& session, const std::string& name,
                             const std::string& text) {
  session.CheckLoggedIn(text);
  if (name.empty()) return name;
  session.ConfigManager()->BeginRead();
  TQLXScopeExit endRead([&session] { session.ConfigManager()->EndRead(); });
  return session.Config()->Stores().FindByNameVisible(name, session.CurrentUser(), true)->Name();
}

}  // namespace

void TQLXLocalSessionManager::SetBackupsStore(const std::string& name) {
  backupsStore_ = CheckedStoreName(*this, name, FormatText("SET BACKUPS STORE TO %s", {name}));
  ConfigurationReloaded();
  SettingStatus("backups store");
}

void TQLXLocalSessionManager::SetUpdatesStore(const std::string& name) {
  updatesStore_ = CheckedStoreName(*this, name, FormatText("SET UPDATES STORE TO %s", {name}));
  ConfigurationReloaded();
  SettingStatus("updates store");
}

void TQLXLocalSessionManager::SetFilesStore(const std::string& name) {
  filesStore_ = CheckedStoreName(*this, name, FormatText("SET FILES STORE TO %s", {name}));
  ConfigurationReloaded();
  SettingStatus("files store");
}

void TQLXLocalSessionManager::SetMigrator(const std::string& name) {
  CheckLoggedIn(FormatText("SET MIGRATOR TO %s", {name}));
  if (name.empty()) {
    migrator_.clear();
  } else {
    configManager_->BeginRead();
    TQLXScopeExit endRead([this] { configManager_->EndRead(); });
    migrator_ = config_->Migrators().FindByName(name, true)->Name();
  }
  // The migrator tables list the chosen migrator's offer.
  ConfigurationReloaded();
  SettingStatus("migrator");
}

void TQLXLocalSessionManager::ResetBufferStatistics() {
  // A handful of attempts: the lock is held only by a thread that reads or
  // resets this session's statistics.
  constexpr UInt32 kLockAttempts = 50;
  LockSession(kLockAttempts, 1);
  TQLXScopeExit unlock([this] { UnlockSession(); });
  Int32 handle = 0;
  TQLXHandleObject* object = nullptr;
  while (Databases().FindNext(handle, object)) {
    auto* database = static_cast<TQLXLocalDatabaseManager*>(object);
    if (database == configDatabase_ || !database->IsOpen()) continue;
    Int32 position = 0;
    TQLXSchemaObjectManager* manager = nullptr;
    while (database->TableManagers().NextManager(position, manager)) {
      auto* table = dynamic_cast<TQLXTableManager*>(manager);
      if (table == nullptr || !table->IsOpen() || table->Table().SystemTableClass() != nullptr)
        continue;
      table->ResetBufferStatistics();
    }
  }
}

void TQLXLocalSessionManager::ConfigurationReloaded() {
  if (configDatabase_ != nullptr) configDatabase_->MarkInformationTablesStale();
}

void TQLXLocalSessionManager::LogChanged() {
  if (configDatabase_ != nullptr) configDatabase_->MarkLogEventsStale();
}

// ---------------------------------------------------------------------------
// Store files

namespace {

constexpr Int32 kStoreCopyChunk = 65536;


}  // namespace

void TQLXLocalSessionManager::CopyStoreFile(const std::string& storeName,
                                            const std::string& fileName,
                                            const std::string& toStore,
                                            const std::string& newFileName) {
  const std::string text = FormatText("COPY FILE %s TO %s", {fileName, newFileName});
  CheckLoggedIn(text);
  CheckPlainFileName(storeName, fileName);
  CheckPlainFileName(toStore.empty() ? storeName : toStore, newFileName);
  if (toStore.empty() || TextEquals(toStore, storeName)) {
    TQLXOpenedStore store(*this, storeName, pkCreate, text);
    store->CopyFile(fileName, newFileName);
    return;
  }
  TQLXOpenedStore source(*this, storeName, pkSelect, text);
  TQLXOpenedStore target(*this, toStore, pkCreate, text);
  CopyFileStatus(STATUS_START, source->Store(), fileName);
  BeginProgress();
  bool completed = false;
  try {
    const Int64 size = source->BeginRead(fileName);
    target->BeginWrite(newFileName);
    TQLXMemoryStream buffer(CharacterSet());
    Int64 copied = 0;
    bool goOn = true;
    while (goOn && copied < size) {
      const Int32 chunk = static_cast<Int32>(std::min<Int64>(kStoreCopyChunk, size - copied));
      buffer.SetPosition(0);
      const Int32 read = source->Read(buffer, chunk);
      if (read <= 0) RaiseStoreReadError(storeName, fileName);
      copied += read;
      goOn = Progress(static_cast<Int32>(copied * 100 / size));
      buffer.SetPosition(0);
      if (target->Write(buffer, read) != read) RaiseStoreWriteError(toStore, newFileName);
    }
    // A stopped copy leaves no target: the partial file is deleted, and an
    // older file of that name stays as it was.
    if (goOn) {
      target->EndWrite();
    } else {
      target->CancelWrite();
    }
    source->EndRead();
    completed = goOn;
  } catch (...) {
    Quietly([&target] { target->CancelWrite(); });
    Quietly([&source] { source->CancelRead(); });
    Quietly([this] { EndProgress(); });
    Quietly([&] { CopyFileStatus(STATUS_INCOMPLETE, source->Store(), fileName); });
    throw;
  }
  EndProgress();
  CopyFileStatus(completed ? STATUS_DONE : STATUS_INCOMPLETE, source->Store(), fileName);
}

void TQLXLocalSessionManager::RenameStoreFile(const std::string& storeName,
                                              const std::string& fileName,
                                              const std::string& newFileName) {
  const std::string text =
      FormatText("RENAME FILE %s IN STORE %s TO %s", {fileName, storeName, newFileName});
  CheckLoggedIn(text);
  CheckPlainFileName(storeName, fileName);
  CheckPlainFileName(storeName, newFileName);
  TQLXOpenedStore store(*this, storeName, pkAlter, text);
  RenameFileStatus(STATUS_START, store->Store(), fileName);
  try {
    store->RenameFile(fileName, newFileName);
  } catch (...) {
    Quietly([&] { RenameFileStatus(STATUS_INCOMPLETE, store->Store(), fileName); });
    throw;
  }
  RenameFileStatus(STATUS_DONE, store->Store(), fileName);
}

void TQLXLocalSessionManager::DeleteStoreFile(const std::string& storeName,
                                              const std::string& fileName) {
  const std::string text = FormatText("DELETE FILE %s", {fileName});
  CheckLoggedIn(text);
  CheckPlainFileName(storeName, fileName);
  TQLXOpenedStore store(*this, storeName, pkDrop, text);
  DeleteFileStatus(STATUS_START, store->Store(), fileName);
  try {
    store->DeleteFile(fileName);
  } catch (...) {
    Quietly([&] { DeleteFileStatus(STATUS_INCOMPLETE, store->Store(), fileName); });
    throw;
  }
  DeleteFileStatus(STATUS_DONE, store->Store(), fileName);
}

}  // namespace qlx
