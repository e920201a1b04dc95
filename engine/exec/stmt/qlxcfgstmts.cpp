// The configuration statements: CREATE, ALTER, DROP and RENAME of
// databases, users, roles, jobs, stores, modules, text filters, word
// generators and migrators; GRANT and REVOKE; ENABLE, DISABLE and RESET JOB;
// the session's SET statements; COPY, RENAME and DELETE FILE of stores; and
// the server-session statements, which have nothing to act on locally.
//
// Each hands its change to the session's configuration operation, which
// checks the user's rights and keeps the configuration file and the tree in
// memory equal however the change ends. A CREATE or ALTER builds its object
// between the operation's Begin and Commit and cancels on any failure. A
// failure is logged under the statement's request code and passes on.
#include <string>

#include "qlxauth.h"
#include "qlxconfig.h"
#include "qlxddlbuilders.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxjob.h"
#include "qlxlocaldbmgr.h"
#include "qlxlocalsession.h"
#include "qlxmigrator.h"
#include "qlxmodule.h"
#include "qlxprivilege.h"
#include "qlxstmteval.h"
#include "qlxstore.h"
#include "qlxstring.h"
#include "qlxtextfilter.h"
#include "qlxvocab.h"

namespace qlx {

namespace {

using ddl::NameIn;
using ddl::ClauseText;
using ddl::RunLogged;

// The kind of a statement's object, with the request codes of its verbs.
struct TConfigStatementKind {
  Int32 ObjectKind;
  TQLXConfigKind Kind;
  Int32 Create, Alter, Drop, Rename;
};

constexpr TConfigStatementKind kConfigStatementKinds[] = {
    {okDatabase, TQLXConfigKind::Database, 30, 31, 32, 35},
    {okUser, TQLXConfigKind::User, 60, 61, 62, 63},
    {okRole, TQLXConfigKind::Role, 70, 71, 72, 73},
    {okJob, TQLXConfigKind::Job, 90, 91, 92, 95},
    {okStore, TQLXConfigKind::Store, 420, 421, 422, 423},
    {okModule, TQLXConfigKind::Module, 20, 21, 22, 23},
    {okTextFilter, TQLXConfigKind::TextFilter, 100, 101, 102, 103},
    {okWordGenerator, TQLXConfigKind::WordGenerator, 110, 111, 112, 113},
    {okMigrator, TQLXConfigKind::Migrator, 114, 115, 116, 117},
};

const TConfigStatementKind& StatementKindOf(const TQLXExprToken& statement) {
  for (const TConfigStatementKind& entry : kConfigStatementKinds)
    if (entry.ObjectKind == statement.Option) return entry;
  throw EQLXException(ecConfiguration,
                      FormatText("The statement with id %s cannot be run by this engine",
                                 {Int32ToStr(statement.Op)}));
}

constexpr Int32 REQUEST_SET_INFORMATION_COLLATE = 10;
constexpr Int32 REQUEST_SET_MIGRATOR = 50;
constexpr Int32 REQUEST_SET_BACKUPS_STORE = 52;
constexpr Int32 REQUEST_SET_UPDATES_STORE = 58;
constexpr Int32 REQUEST_GRANT_PRIVILEGES = 80;
constexpr Int32 REQUEST_REVOKE_PRIVILEGES = 81;
constexpr Int32 REQUEST_GRANT_ROLES = 82;
constexpr Int32 REQUEST_REVOKE_ROLES = 83;
constexpr Int32 REQUEST_ENABLE_JOB = 96;
constexpr Int32 REQUEST_DISABLE_JOB = 97;
constexpr Int32 REQUEST_RESET_JOB = 98;
constexpr Int32 REQUEST_SET_FILES_STORE = 400;
constexpr Int32 REQUEST_COPY_STORE_FILE = 410;
constexpr Int32 REQUEST_RENAME_STORE_FILE = 411;
constexpr Int32 REQUEST_DELETE_STORE_FILE = 412;

// Slots of the statements that have no named slots of their own.
constexpr Int32 kDropKeepContents = 1;
constexpr Int32 kRenameNewName = 1;
constexpr Int32 kGrantWhat = 0;  // privileges or roles
constexpr Int32 kGrantObject = 1;
constexpr Int32 kGrantPrivilegeGrantees = 2;
constexpr Int32 kGrantRoleGrantees = 1;
constexpr Int32 kFileName = 0;
constexpr Int32 kFileStore = 1;
constexpr Int32 kCopyNewName = 2;
constexpr Int32 kCopyTargetStore = 3;
constexpr Int32 kRenameFileNewName = 2;


// The privilege's number (names compared ignoring case).
Int32 PrivilegeNumber(const std::string& name) {
  const Int32 number = PrivilegeFromName(name);
  if (number < 0)
    throw EQLXException(ecConfiguration, FormatText("The privilege %s is not known", {name}));
  return number;
}

// The configuration's module of that name (401 when missing), confirmed to
// be of kind.
TQLXModule& ModuleOfKind(TQLXLocalSessionManager& session, const std::string& name, Int32 kind) {
  auto& module = static_cast<TQLXModule&>(*session.Config()->Modules().FindByName(name, true));
  module.CheckModuleType(kind);
  return module;
}

}  // namespace

// ----- Builders ------------------------------------------------------------------------

void TQLXStatementEvaluator::BuildConfigObject(TQLXLocalSessionManager& session,
                                               TQLXConfigKind kind, TQLXConfigObject& object,
                                               TQLXExprToken& statement, bool creating) {
  switch (kind) {
    case TQLXConfigKind::Database:
      BuildDatabaseDefinition(static_cast<TQLXDatabaseContainer&>(object), statement);
      break;
    case TQLXConfigKind::User:
      BuildUserDefinition(static_cast<TQLXUser&>(object), statement);
      break;
    case TQLXConfigKind::Role:
      BuildDescriptionAndAttributes(static_cast<TQLXRole&>(object), statement);
      break;
    case TQLXConfigKind::Job:
      BuildJobDefinition(static_cast<TQLXJob&>(object), statement);
      break;
    case TQLXConfigKind::Store:
      BuildStoreDefinition(static_cast<TQLXStore&>(object), statement);
      break;
    case TQLXConfigKind::Module:
      BuildModuleDefinition(session, static_cast<TQLXModule&>(object), statement, creating);
      break;
    case TQLXConfigKind::TextFilter: {
      auto& filter = static_cast<TQLXTextFilter&>(object);
      if (creating) {
        filter.SetFilterType(ClauseText(*this, *statement.Item(stTextFilterType)));
        filter.SetModule(
            &ModuleOfKind(session, NameIn(statement, stTextFilterModule), MODULE_KIND_TEXT_FILTER));
      }
      if (TQLXExprToken* description = statement.Item(stTextFilterDescription))
        filter.SetDescription(ClauseText(*this, *description));
      break;
    }
    case TQLXConfigKind::WordGenerator:
    case TQLXConfigKind::Migrator: {
      auto& user = static_cast<TQLXModuleUser&>(object);
      if (creating)
        user.SetModule(&ModuleOfKind(session, NameIn(statement, stMigratorModule),
                                     kind == TQLXConfigKind::Migrator ? MODULE_KIND_MIGRATOR
                                                                      : MODULE_KIND_WORD_GENERATOR));
      if (TQLXExprToken* description = statement.Item(stMigratorDescription))
        user.SetDescription(ClauseText(*this, *description));
      break;
    }
  }
}

void TQLXStatementEvaluator::BuildModuleDefinition(TQLXLocalSessionManager& session,
                                                   TQLXModule& module, TQLXExprToken& statement,
                                                   bool creating) {
  // A new path is loaded afresh.
  if (!creating) module.Unload(true);
  if (TQLXExprToken* path = statement.Item(stModulePath))
    module.SetFilePath(ClauseText(*this, *path));
  if (TQLXExprToken* description = statement.Item(stModuleDescription))
    module.SetDescription(ClauseText(*this, *description));
  const Int32 kind = module.GetModuleType();
  if (kind == MODULE_KIND_NOT_LOADED)
    session.RaiseObjectError(module, FormatText("The module %s does not exist", {module.FilePath()}));
  if (kind == MODULE_KIND_NONE)
    session.RaiseObjectError(
        module, FormatText("The module %s is not a valid Quillbase module", {module.FilePath()}));
}

// ----- CREATE, ALTER, DROP, RENAME --------------------------------------------------------

TQLXExprToken* TQLXStatementEvaluator::ExecuteCreateConfigObject(TQLXExprToken& statement) {
  const TConfigStatementKind& entry = StatementKindOf(statement);
  TQLXLocalSessionManager& session = DefinitionDatabase().LocalSession();
  RunLogged(session, entry.Create, [&] {
    TQLXConfigObject& object =
        session.BeginCreateConfigObject(entry.Kind, NameIn(statement, stObjectName));
    try {
      BuildConfigObject(session, entry.Kind, object, statement, true);
      session.CommitCreateConfigObject(entry.Kind, object);
    } catch (...) {
      session.CancelCreateConfigObject(entry.Kind, &object);
      throw;
    }
  });
  return nullptr;
}

TQLXExprToken* TQLXStatementEvaluator::ExecuteAlterConfigObject(TQLXExprToken& statement) {
  const TConfigStatementKind& entry = StatementKindOf(statement);
  TQLXLocalSessionManager& session = DefinitionDatabase().LocalSession();
  RunLogged(session, entry.Alter, [&] {
    TQLXConfigObject& object =
        session.BeginAlterConfigObject(entry.Kind, NameIn(statement, stObjectName));
    try {
      if (entry.Kind == TQLXConfigKind::Database) {
        // The database changes as a whole: a copy takes the new definition
        // and the commit compares it with the entry.
        auto& database = static_cast<TQLXDatabaseContainer&>(object);
        TQLXDatabaseContainer& definition = session.NewDatabaseDefinition(database);
        BuildDatabaseDefinition(definition, statement);
        session.CommitAlterDatabase(database, definition);
      } else {
        BuildConfigObject(session, entry.Kind, object, statement, false);
        session.CommitAlterConfigObject(entry.Kind, object);
      }
    } catch (...) {
      session.CancelAlterConfigObject(entry.Kind, &object);
      throw;
    }
  });
  return nullptr;
}

TQLXExprToken* TQLXStatementEvaluator::ExecuteDropConfigObject(TQLXExprToken& statement) {
  const TConfigStatementKind& entry = StatementKindOf(statement);
  TQLXLocalSessionManager& session = DefinitionDatabase().LocalSession();
  const bool keepable = entry.Kind == TQLXConfigKind::Database || entry.Kind == TQLXConfigKind::Store;
  RunLogged(session, entry.Drop, [&] {
    session.DropConfigObject(entry.Kind, NameIn(statement, stObjectName),
                             keepable && statement.Item(kDropKeepContents) != nullptr);
  });
  return nullptr;
}

TQLXExprToken* TQLXStatementEvaluator::ExecuteRenameConfigObject(TQLXExprToken& statement) {
  const TConfigStatementKind& entry = StatementKindOf(statement);
  TQLXLocalSessionManager& session = DefinitionDatabase().LocalSession();
  RunLogged(session, entry.Rename, [&] {
    session.RenameConfigObject(entry.Kind, NameIn(statement, stObjectName),
                               NameIn(statement, kRenameNewName));
  });
  return nullptr;
}

// ----- Jobs ---------------------------------------------------------------------------------

// Jobs run only under a database server, whose switches these are: a local
// session has nothing to switch and only refreshes what it shows of jobs.
TQLXExprToken* TQLXStatementEvaluator::ExecuteEnableJob(TQLXExprToken& statement) {
  TQLXLocalSessionManager& session = DefinitionDatabase().LocalSession();
  RunLogged(session, statement.Op == sqEnable ? REQUEST_ENABLE_JOB : REQUEST_DISABLE_JOB,
            [&] { session.InvalidateJobsTable(); });
  return nullptr;
}

TQLXExprToken* TQLXStatementEvaluator::ExecuteResetJob(TQLXExprToken& statement) {
  TQLXLocalSessionManager& session = DefinitionDatabase().LocalSession();
  RunLogged(session, REQUEST_RESET_JOB,
            [&] { session.ResetJob(NameIn(statement, stObjectName)); });
  return nullptr;
}

// ----- GRANT and REVOKE -----------------------------------------------------------------------

TQLXExprToken* TQLXStatementEvaluator::ExecuteGrantOrRevoke(TQLXExprToken& statement) {
  const bool grant = statement.Op == sqGrantPrivileges || statement.Op == sqGrantRoles;
  const bool roles = statement.Op == sqGrantRoles || statement.Op == sqRevokeRoles;
  TQLXLocalDatabaseManager& database = DefinitionDatabase();
  TQLXLocalSessionManager& session = database.LocalSession();
  const Int32 request = roles ? (grant ? REQUEST_GRANT_ROLES : REQUEST_REVOKE_ROLES)
                              : (grant ? REQUEST_GRANT_PRIVILEGES : REQUEST_REVOKE_PRIVILEGES);
  // Pair by pair, each committed by its own operation: the first failure
  // ends the statement and the pairs before it stay.
  RunLogged(session, request, [&] {
    const TQLXExprToken& what = *statement.Item(kGrantWhat);
    const TQLXExprToken& grantees =
        *statement.Item(roles ? kGrantRoleGrantees : kGrantPrivilegeGrantees);
    for (Int32 i = 0; i < what.Count(); ++i) {
      const std::string& name = what.Item(i)->Name;
      const Int32 privilege = roles ? 0 : PrivilegeNumber(name);
      for (Int32 j = 0; j < grantees.Count(); ++j) {
        const std::string& grantee = grantees.Item(j)->Name;
        if (roles) {
          if (grant)
            session.GrantRole(grantee, name);
          else
            session.RevokeRole(grantee, name);
          continue;
        }
        const TQLXExprToken& object = *statement.Item(kGrantObject);
        if (object.Kind == nkDatabaseName || object.Kind == nkStoreName) {
          const Int32 on = object.Kind == nkStoreName ? GRANT_ON_STORE : GRANT_ON_DATABASE;
          if (grant)
            session.GrantPrivilege(grantee, object.Name, privilege, on);
          else
            session.RevokePrivilege(grantee, object.Name, privilege, on);
          continue;
        }
        const TQLXGrantObjectKind on = object.Kind == nkViewName        ? TQLXGrantObjectKind::View
                                       : object.Kind == nkProcedureName ? TQLXGrantObjectKind::Procedure
                                       : object.Kind == nkFunctionName  ? TQLXGrantObjectKind::Function
                                                                        : TQLXGrantObjectKind::Table;
        if (grant)
          database.Grant(grantee, object.Name, privilege, on);
        else
          database.Revoke(grantee, object.Name, privilege, on);
      }
    }
  });
  return nullptr;
}

// ----- SET statements ------------------------------------------------------------------------

TQLXExprToken* TQLXStatementEvaluator::ExecuteSessionSelection(TQLXExprToken& statement) {
  TQLXLocalSessionManager& session = DefinitionDatabase().LocalSession();
  const std::string name = NameIn(statement, 0);
  switch (statement.Op) {
    case sqSetBackupsStore:
      RunLogged(session, REQUEST_SET_BACKUPS_STORE, [&] { session.SetBackupsStore(name); });
      break;
    case sqSetUpdatesStore:
      RunLogged(session, REQUEST_SET_UPDATES_STORE, [&] { session.SetUpdatesStore(name); });
      break;
    case sqSetFilesStore:
      RunLogged(session, REQUEST_SET_FILES_STORE, [&] { session.SetFilesStore(name); });
      break;
    case sqSetMigrator:
      // The USING list belongs to MIGRATE; the selection takes the name only.
      RunLogged(session, REQUEST_SET_MIGRATOR, [&] { session.SetMigrator(name); });
      break;
    default:
      RunLogged(session, REQUEST_SET_INFORMATION_COLLATE,
                [&] { session.SetInformationCollation(name); });
  }
  return nullptr;
}

// ----- Store files ------------------------------------------------------------------------------

TQLXExprToken* TQLXStatementEvaluator::ExecuteStoreFile(TQLXExprToken& statement) {
  TQLXLocalSessionManager& session = DefinitionDatabase().LocalSession();
  const std::string file = NameIn(statement, kFileName);
  const std::string store = NameIn(statement, kFileStore);
  switch (statement.Op) {
    case sqCopy:
      RunLogged(session, REQUEST_COPY_STORE_FILE, [&] {
        session.CopyStoreFile(store, file, NameIn(statement, kCopyTargetStore),
                              NameIn(statement, kCopyNewName));
      });
      break;
    case sqRenameFile:
      RunLogged(session, REQUEST_RENAME_STORE_FILE, [&] {
        session.RenameStoreFile(store, file, NameIn(statement, kRenameFileNewName));
      });
      break;
    default:
      RunLogged(session, REQUEST_DELETE_STORE_FILE,
                [&] { session.DeleteStoreFile(store, file); });
  }
  return nullptr;
}

// ----- Server sessions ----------------------------------------------------------------------------

// A local engine has no server sessions: the number is read (a wrong type
// still fails) and nothing else happens.
TQLXExprToken* TQLXStatementEvaluator::ExecuteServerSession(TQLXExprToken& statement) {
  if (TQLXExprToken* number = statement.Item(stSessionId)) ddl::ClauseInteger(*this, *number);
  // A local session is its own only server session: the number is not used.
  if (statement.Op == sqReset)
    DefinitionDatabase().LocalSession().ResetBufferStatistics();
  return nullptr;
}

}  // namespace qlx
