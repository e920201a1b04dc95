// The Configuration database's system tables: 26 read-only tables of the
// session's own in-memory database that show the configuration as rows.
//
// The rows live only in the session: a table is filled from the
// configuration in memory (or a store folder) when it is first read, and
// again only after its source changed: every table after the configuration
// file was read or written, the store tables (and Jobs) at each read. A
// fill runs as System, but what it lists follows the rights of the user who
// logged in (never of a routine's owner running above them): a
// non-administrator sees their own user, the roles they hold and the
// databases and stores they may see, never a path or a secret; nobody sees
// a password unless the ShowUserPasswords setting is on, and no store
// secret is shown to anyone.
//
// The migrator tables list what the migrator chosen by SET MIGRATOR offers;
// the server tables stay empty in a local session without a server engine.
// LogEvents refills after the log changed.
#include <iterator>
#include <string>
#include <vector>

#include "qlxauth.h"
#include "qlxcatalog.h"
#include "qlxconfig.h"
#include "qlxconfigtables.h"
#include "qlxdatatype.h"
#include "qlxdbcontainer.h"
#include "qlxjob.h"
#include "qlxlocaldbmgr.h"
#include "qlxlocalsession.h"
#include "qlxlogmgr.h"
#include "qlxmigrator.h"
#include "qlxmodule.h"
#include "qlxprivilege.h"
#include "qlxscopeexit.h"
#include "qlxschema.h"
#include "qlxstore.h"
#include "qlxstoremgr.h"
#include "qlxstring.h"
#include "qlxsysrows.h"
#include "qlxsystable.h"
#include "qlxtable.h"
#include "qlxtextfilter.h"
#include "qlxvariant.h"

namespace qlx {

namespace {

// One system table: the function that gives its descriptor, and two flags that
// BuildConfigurationTables passes on to AddSystemTable. Holding the function instead of the
// descriptor means no descriptor is touched while this static array is initialised.
struct TConfigTable {
  const TQLXSystemTableDef& (*Def)();
  // Set for the backup, update and store file tables, the server tables and Jobs. The others,
  // LogEvents among them, keep their rows until they are marked as not filled.
  bool RefillOnRefresh;
  // Set where the rows come from a store folder or a server and not from the configuration. Jobs
  // shows the difference: it is refilled as often, but its rows are read from config_.
  bool OutsideSource;
};

// In the order the tables are made; a table's index is its fill.
const TConfigTable kConfigTables[] = {
    {&TQLXDataTypes::SystemTableDef, false, false},
    {&TQLXCollations::SystemTableDef, false, false},
    {&TQLXModules::SystemTableDef, false, false},
    {&TQLXTextFilters::SystemTableDef, false, false},
    {&TQLXWordGenerators::SystemTableDef, false, false},
    {&TQLXMigrators::SystemTableDef, false, false},
    {&TQLXMigratorParams::SystemTableDef, false, false},
    {&TQLXMigratorTables::SystemTableDef, false, false},
    {&TQLXMigratorViews::SystemTableDef, false, false},
    {&TQLXMigratorFunctions::SystemTableDef, false, false},
    {&TQLXMigratorProcedures::SystemTableDef, false, false},
    {&TQLXLogEvents::SystemTableDef, false, false},
    {&TQLXBackups::SystemTableDef, true, true},
    {&TQLXServerSessions::SystemTableDef, true, true},
    {&TQLXServerSessionLocks::SystemTableDef, true, true},
    {&TQLXServerStatistics::SystemTableDef, true, true},
    {&TQLXUpdates::SystemTableDef, true, true},
    {&TQLXUsers::SystemTableDef, false, false},
    {&TQLXRoles::SystemTableDef, false, false},
    {&TQLXUserRoles::SystemTableDef, false, false},
    {&TQLXDatabaseContainers::SystemTableDef, false, false},
    {&TQLXDatabasePrivileges::SystemTableDef, false, false},
    {&TQLXJobs::SystemTableDef, true, false},
    {&TQLXStores::SystemTableDef, false, false},
    {&TQLXStoreFiles::SystemTableDef, true, true},
    {&TQLXStorePrivileges::SystemTableDef, false, false},
};

// Each value is the index of its table in kConfigTables, and nothing checks that the two agree. A
// table added, removed or moved there needs the same change here, or a table is filled with
// another one's rows.
enum TConfigFill : Int32 {
  cfDataTypes,
  cfCollations,
  cfModules,
  cfTextFilters,
  cfWordGenerators,
  cfMigrators,
  cfMigratorParams,
  cfMigratorTables,
  cfMigratorViews,
  cfMigratorFunctions,
  cfMigratorProcedures,
  cfLogEvents,
  cfBackups = 12,
  // The jump from 12 to 16 leaves out indexes 13 to 15, the server's sessions, session locks and
  // statistics, which have no fill and end in Run's default case. Counting goes on from here, so
  // cfStorePrivileges is 25, the last of the 26 tables.
  cfUpdates = 16,
  cfUsers,
  cfRoles,
  cfUserRoles,
  cfDatabases,
  cfDatabasePrivileges,
  cfJobs,
  cfStores,
  cfFiles,
  cfStorePrivileges,
};

// Writes the rows of one Configuration table for one reader.
class TQLXConfigurationFiller : public TQLXSystemRowWriter {
 public:
  // The session's configuration is dereferenced here, so it must be present before a filler is
  // made. The reader's rights are worked out once and hold for the whole fill. A nil caller is
  // accepted and counts as no administrator, which is why the fills test caller_ before they use
  // it.
  TQLXConfigurationFiller(TQLXLocalSessionManager& session, TQLXTableManager& manager,
                          TQLXUser* caller)
      : TQLXSystemRowWriter(manager),
        session_(session),
        config_(*session.Config()),
        caller_(caller),
        administrator_(caller != nullptr && config_.IsAdministrator(caller)) {}

  // Takes the table's index, with CONFIGURATION_FILL_BASE already taken off, and writes all rows
  // of that one table.
  void Run(Int32 fill) {
    switch (fill) {
      case cfDataTypes:
        return FillDataTypes();
      case cfCollations:
        return Named(config_.Collations());
      case cfModules:
        return FillModules();
      case cfTextFilters:
        for (Int32 i = 0; i < config_.TextFilters().Count(); ++i)
          VariantRow(config_.TextFilters().GetItem(i)->GetTextFiltersRow());
        return;
      case cfWordGenerators:
        for (Int32 i = 0; i < config_.WordGenerators().Count(); ++i)
          VariantRow(config_.WordGenerators().GetItem(i)->GetWordGeneratorsRow());
        return;
      case cfMigrators:
        return FillModuleUsers(config_.Migrators());
      case cfMigratorParams:
        return FillMigratorParams();
      case cfMigratorTables:
        return FillMigratorNames(&TQLXMigrator::GetTableNames);
      case cfMigratorViews:
        return FillMigratorNames(&TQLXMigrator::GetViewNames);
      case cfMigratorFunctions:
        return FillMigratorNames(&TQLXMigrator::GetFunctionNames);
      case cfMigratorProcedures:
        return FillMigratorNames(&TQLXMigrator::GetProcedureNames);
      case cfLogEvents:
        return FillLogEvents();
      case cfBackups:
        // The last argument asks for the header columns and also limits the list to files of the
        // given kind. The Files table passes false, so it lists whatever the store holds, backup
        // and update files included.
        return FillStoreFiles(session_.BackupsStore(), STORE_FILE_BACKUP, true);
      case cfUpdates:
        return FillStoreFiles(session_.UpdatesStore(), STORE_FILE_UPDATE, true);
      case cfFiles:
        return FillStoreFiles(session_.FilesStore(), STORE_FILE_PLAIN, false);
      case cfUsers:
        return FillUsers();
      case cfRoles:
        return FillRoles();
      case cfUserRoles:
        return FillUserRoles();
      case cfDatabases:
        return FillDatabases();
      case cfDatabasePrivileges:
        // The flag true leaves out the session's own databases, so their privileges are not listed
        // either; the store tables pass false because that test has no meaning for them.
        return EachVisible(config_.Databases(), true, [&](TQLXPrivilegedConfigObject& object) {
          Privileges(object);
        });
      case cfJobs:
        return FillJobs();
      case cfStores:
        return FillStores();
      case cfStorePrivileges:
        return EachVisible(config_.Stores(), false, [&](TQLXPrivilegedConfigObject& object) {
          Privileges(object);
        });
      default:
        // The server's sessions: nothing a local session shows.
        return;
    }
  }

 private:
  // Cells in the descriptor's column order.
  void VariantRow(const std::vector<TQLXVariant>& values) {
    const TQLXSystemTableDef& def = *manager_.Table().SystemTableClass();
    BeginRow();
    // Values are matched to columns by position alone, so a row function must keep the
    // descriptor's order. The loop ends with the shorter of the two lists, and an empty or null
    // value gets no cell: for the values (a, null, c) only the first and third columns are set.
    for (size_t i = 0; i < values.size() && i < def.Columns.size(); ++i)
      if (!VariantIsEmptyOrNull(values[i])) Cell(def.Columns[i].Name).SetAsVariant(values[i]);
    EndRow();
  }

  // The options affect the CREATE text alone, so a caller that wants secrets masked passes its own
  // masking option here; the DROP text is made the same way for everyone.
  void CreateAndDrop(const TQLXConfigObject& object, Int32 createOptions = 0) {
    Text("CreateSQL", object.GetCreateSQL(createOptions));
    Text("DropSQL", object.GetDropSQL(0));
  }

  void DescriptionAndAttributes(const TQLXLockableConfigObject& object) {
    TextIfAny("Description", object.Description());
    TextIfAny("Attributes", object.Attributes());
  }

  // Works for a list of any type that has Count and GetItem and whose items are configuration
  // objects, for tables that show no more than a name and a description.
  template <typename List>
  void Named(List& list) {
    for (Int32 i = 0; i < list.Count(); ++i) {
      const TQLXConfigObject& item = *list.GetItem(i);
      BeginRow();
      Text("Name", item.Name());
      TextIfAny("Description", item.Description());
      EndRow();
    }
  }

  void FillDataTypes() {
    TQLXDataTypes& types = config_.DataTypes();
    for (Int32 i = 0; i < types.Count(); ++i) {
      const TQLXDataType& type = *types.GetItem(i);
      BeginRow();
      Text("Name", type.Name());
      TextIfAny("Description", type.Description());
      Integer("BinarySize", type.GetBinarySize());
      EndRow();
    }
  }

  // The migrator that SET MIGRATOR chose, open for the duration of body
  // (closed also when body fails); nothing while none is chosen.
  template <typename Body>
  void WithChosenMigrator(Body body) {
    if (session_.Migrator().empty()) return;
    // The name found is dereferenced at once, so this lookup relies on its true argument to rule
    // out a nil result; compare Privileges, which passes false and tests for nil.
    auto& migrator =
        static_cast<TQLXMigrator&>(*config_.Migrators().FindByName(session_.Migrator(), true));
    migrator.Open();
    // The guard is made only after Open has returned, so a migrator that failed to open is not
    // closed here.
    TQLXScopeExit close([&migrator] { migrator.Close(); });
    body(migrator);
  }

  // The chosen migrator's parameters as its module gives them; a value
  // whose name suggests a secret is masked.
  void FillMigratorParams() {
    WithChosenMigrator([&](TQLXMigrator& migrator) {
      // The parameters have to be loaded before Params is read below, both for the rows and for
      // the type codes.
      migrator.LoadParams();
      const std::vector<TQLXMigratorParamRow> rows = TQLXMigratorParams::SystemTableRows(
          migrator.Params(), [this](Int32 id) { return session_.GetCollationName(id); });
      for (size_t i = 0; i < rows.size(); ++i) {
        const TQLXMigratorParamRow& row = rows[i];
        // OrdinalPos counts from 1 and Param from 0, so the row with position 1 reads parameter 0.
        // The parameter itself is needed because the row gives the type as text, while the choices
        // below go by type code.
        const TQLXParamValue& param = *migrator.Params().Param(row.OrdinalPos - 1);
        const TQLXTypeCode type = param.DataType();
        // A BLOB counts as text only with the CLOB subtype, so other BLOB parameters show no
        // collation.
        const bool text = type == DT_CHAR || (type == DT_BLOB && param.SubType() == ST_CLOB);
        BeginRow();
        Text("Name", row.Name);
        Text("Mode", row.Mode);
        Text("Type", row.Type);
        if (text) Text("Collation", row.Collation);
        // From here each column is set only for the types it has a meaning for: an INTEGER
        // parameter gets a Scale but no Length or Precision, a DECIMAL gets both Precision and
        // Scale, and a CHAR gets a Length alone.
        if (type == DT_CHAR || type == DT_BYTE) Integer("Length", row.Length);
        if (type == DT_FLOAT) Integer("Precision", 16);
        if (type == DT_DECIMAL) Integer("Precision", DECIMAL_PRECISION);
        if (type == DT_SMALLINT || type == DT_INTEGER || type == DT_BIGINT || type == DT_DECIMAL)
          Integer("Scale", row.Scale);
        if (row.DefaultValue) Text("DefaultValue", *row.DefaultValue);
        EndRow();
      }
    });
  }

  // One row per name of one of the chosen migrator's lists.
  void FillMigratorNames(void (TQLXMigrator::*list)(std::vector<std::string>&)) {
    // The caller picks the list through a member pointer, so the four name tables share this code.
    // The names are collected in full before the first row is written.
    WithChosenMigrator([&](TQLXMigrator& migrator) {
      std::vector<std::string> names;
      (migrator.*list)(names);
      for (const std::string& name : names) {
        BeginRow();
        Text("Name", name);
        EndRow();
      }
    });
  }

  // Only administrators load libraries: a reader without the rights gets
  // the rows without touching any module file.
  void FillModules() {
    TQLXModules& modules = config_.Modules();
    for (Int32 i = 0; i < modules.Count(); ++i) {
      TQLXModule& module = *modules.GetItem(i);
      if (administrator_) {
        VariantRow(module.GetModulesRow(true));
        continue;
      }
      // For other readers the row is built from the configuration alone: name, description, the
      // masked CREATE text and the DROP text. The columns that only the full module row could
      // supply get no cell.
      BeginRow();
      Text("Name", module.Name());
      TextIfAny("Description", module.Description());
      CreateAndDrop(module, TQLXModule::CREATE_SQL_MASKED);
      EndRow();
    }
  }

  template <typename List>
  void FillModuleUsers(List& list) {
    for (Int32 i = 0; i < list.Count(); ++i) {
      // The cast is unchecked, so this template may be used only with lists whose items derive
      // from TQLXModuleUser.
      auto& item = static_cast<TQLXModuleUser&>(*list.GetItem(i));
      BeginRow();
      Text("Name", item.Name());
      TextIfAny("Description", item.Description());
      // Items the engine marks as its own are listed without a module name.
      if (!item.System()) TextIfAny("ModuleName", item.ModuleName());
      CreateAndDrop(item);
      EndRow();
    }
  }

  // The log, oldest event first, for administrators only.
  void FillLogEvents() {
    // Anyone else gets an empty table and not an error, and the log is not even opened for
    // reading.
    if (!administrator_) return;
    TQLXLogManager& log = *session_.LogManager();
    log.BeginRead();
    // Ends the read also when writing a row raises, so BeginRead is matched on every way out.
    TQLXScopeExit endRead([&log] { log.EndRead(); });
    // One event object is reused for the whole log and overwritten by each read, so a row must be
    // complete before the next ReadNextEvent.
    TQLXLogEvent event(&log);
    for (bool more = log.ReadFirstEvent(event); more; more = log.ReadNextEvent(event)) {
      BeginRow();
      Text("Category", event.GetCategoryName());
      Text("Function", event.GetRequestName());
      if (event.Category == LOG_CATEGORY_ERROR) Integer("ErrorCode", event.ErrorCode);
      TextIfAny("Description", event.Description);
      Cell("LogTimeStamp").SetAsTimestamp(event.LogTimeStamp);
      Cell("Version").SetAsDecimal(event.Version);
      Integer("Build", event.Build);
      Text("ProductType", event.ProductType);
      TextIfAny("User", event.User);
      Text("Process", event.Process);
      Integer("ThreadID", event.ThreadID);
      Integer("SessionID", event.SessionID);
      TextIfAny("SessionName", event.SessionName);
      TextIfAny("SessionDescription", event.SessionDescription);
      TextIfAny("IPAddress", event.IPAddress);
      Boolean("Encrypted", event.Encrypted);
      EndRow();
    }
  }

  // Compares addresses, not names, so caller_ must be the very object held in the configuration's
  // user list. With a nil caller no user matches and both user tables stay empty.
  bool SeesUser(const TQLXUser& user) const { return administrator_ || &user == caller_; }

  void FillUsers() {
    TQLXUsers& users = config_.Users();
    for (Int32 i = 0; i < users.Count(); ++i) {
      const TQLXUser& user = *users.GetItem(i);
      if (!SeesUser(user)) continue;
      // The row holds optional fields, and those without a value get no cell. What the fields may
      // contain is decided in SystemTableRow from the configuration; this fill adds the
      // administrator test for the password.
      const TQLXUserTableRow row = user.SystemTableRow(config_);
      BeginRow();
      Text("Name", row.Name);
      // Only an administrator, and only with the setting on.
      if (administrator_ && row.Password) Text("Password", std::string(row.Password->Reveal()));
      if (row.PasswordLastChanged) Cell("PasswordLastChanged").SetAsTimestamp(*row.PasswordLastChanged);
      if (row.Description) TextIfAny("Description", *row.Description);
      if (row.Attributes) TextIfAny("Attributes", *row.Attributes);
      Text("CreateSQL", row.CreateSQL);
      Text("DropSQL", row.DropSQL);
      EndRow();
    }
  }

  void FillRoles() {
    TQLXRoles& roles = config_.Roles();
    for (Int32 i = 0; i < roles.Count(); ++i) {
      const TQLXRole& role = *roles.GetItem(i);
      // The nil test has to come before HasRole. An administrator passes without either test and
      // so sees roles they do not hold.
      if (!administrator_ && (caller_ == nullptr || !caller_->HasRole(role))) continue;
      BeginRow();
      Text("Name", role.Name());
      DescriptionAndAttributes(role);
      CreateAndDrop(role);
      EndRow();
    }
  }

  void FillUserRoles() {
    TQLXUsers& users = config_.Users();
    for (Int32 i = 0; i < users.Count(); ++i) {
      const TQLXUser& user = *users.GetItem(i);
      if (!SeesUser(user)) continue;
      // One row is written for each pair of user and role: a user with three roles gives three
      // rows, a user without roles gives none.
      TQLXUserRoles& granted = user.Roles();
      for (Int32 j = 0; j < granted.Count(); ++j) {
        const TQLXUserRole& role = *granted.GetItem(j);
        BeginRow();
        Text("Name", role.GetName());
        Text("GrantedTo", user.Name());
        Text("GrantedBy", role.GrantorName());
        CreateAndDrop(role);
        EndRow();
      }
    }
  }

  // The databases (stores) the reader may see; never the session's own
  // databases.
  template <typename Body>
  void EachVisible(TQLXPrivilegedConfigObjects& list, bool databases, Body body) {
    // Shared by the lists of databases and stores and by their privilege tables, so a change to
    // the visibility rule here changes all four tables alike.
    for (Int32 i = 0; i < list.Count(); ++i) {
      auto& object = static_cast<TQLXPrivilegedConfigObject&>(*list.GetItem(i));
      // The two databases are recognised by address and skipped before the rights are looked at,
      // so administrators do not see them either.
      if (databases && (&object == config_.ConfigurationDatabase() ||
                        &object == config_.CursorCacheDatabase()))
        continue;
      if (!administrator_ && (caller_ == nullptr || !object.IsVisibleTo(caller_))) continue;
      body(object);
    }
  }

  // Entries whose grantee exists; a non-administrator sees those granted to
  // them or to a role they hold.
  void Privileges(TQLXPrivilegedConfigObject& object) {
    TQLXPrivileges& privileges = object.Privileges();
    for (Int32 i = 0; i < privileges.Count(); ++i) {
      const TQLXPrivilege& entry = *privileges.GetItem(i);
      TQLXConfigObject* grantee = config_.Authorizations().FindByName(entry.GranteeName(), false);
      if (grantee == nullptr) continue;
      if (!administrator_) {
        // A nil caller cannot match, because grantee was found to be non-nil just above.
        const bool mine = grantee == caller_;
        // The cast gives nil when the grantee is a user. For a reader A who holds role R, an entry
        // granted to A or to R is shown; one granted to user B is neither A's own nor a role's and
        // is skipped.
        auto* role = dynamic_cast<TQLXRole*>(grantee);
        if (!mine && (role == nullptr || caller_ == nullptr || !caller_->HasRole(*role))) continue;
      }
      BeginRow();
      Text("Name", object.Name());
      Text("Privilege", PrivilegeName(entry.Privilege()));
      Text("GrantedTo", entry.GranteeName());
      Text("GrantedBy", entry.GrantorName());
      EndRow();
    }
  }

  void FillDatabases() {
    EachVisible(config_.Databases(), true, [&](TQLXPrivilegedConfigObject& object) {
      auto& database = static_cast<TQLXDatabaseContainer&>(object);
      BeginRow();
      Text("Name", database.Name());
      DescriptionAndAttributes(database);
      // The path of a system database is withheld from administrators too.
      if (administrator_ && !database.System()) TextIfAny("Path", database.Path());
      Boolean("InMemory", database.InMemory());
      Boolean("EncryptedCatalog", database.EncryptedCatalog());
      Text("DefaultCollation", session_.GetCollationName(database.DefaultCollation()));
      // This is behind a setting because it needs a database manager, and reads from the catalog
      // file, for each database listed.
      if (session_.Settings().ShowDatabaseCatalogInfo()) CatalogInfo(database);
      CreateAndDrop(database, administrator_ ? 0 : TQLXDatabaseContainer::CREATE_SQL_MASKED);
      EndRow();
    });
  }

  // The catalog's character set and version as its file holds them (an
  // unreadable catalog shows "Unknown" and no version); a manager made only
  // for this is freed again.
  void CatalogInfo(TQLXDatabaseContainer& database) {
    TQLXLocalDatabaseManager* manager = session_.GetDatabaseManager(database);
    // Has to be noted before the catalog is read, since it decides whether the manager is given
    // back at the end. One that was already open is in use by the session and must stay.
    const bool wasOpen = manager->IsOpen();
    TQLXScopeExit release([&] {
      if (!wasOpen) session_.ReleaseDatabaseManager(database);
    });
    // Version 0 stands for a catalog that could not be read. It is tested first below, so the
    // character set reported along with it is ignored and "Unknown" is shown.
    const Int64 version = manager->GetCatalogVersion();
    const Int32 characterSet = manager->GetCatalogCharacterSet();
    Text("CatalogCharacterSet", version == 0                   ? "Unknown"
                                : characterSet == csAnsi    ? "ANSI"
                                : characterSet == csUnicode ? "Unicode"
                                                            : "Unknown");
    if (version != 0) Cell("CatalogVersion").SetAsDecimal(version);
  }

  void FillJobs() {
    if (!administrator_) return;
    TQLXJobs& jobs = config_.Jobs();
    for (Int32 i = 0; i < jobs.Count(); ++i) {
      // No scheduler: a local engine never runs a job.
      const TQLXJobRow row = TQLXJobs::SystemTableRow(*jobs.GetItem(i), nullptr);
      BeginRow();
      Text("Name", row.Name);
      TextIfAny("Description", row.Description);
      TextIfAny("Attributes", row.Attributes);
      Cell("Version").SetAsDecimal(row.Version);
      TextIfAny("Category", row.Category);
      // Here and below, a field that does not apply to the job's kind of schedule has no value in
      // the row and its column gets no cell.
      if (row.UserName) Text("UserName", *row.UserName);
      Cell("StartDate").SetAsDate(row.StartDate);
      Cell("EndDate").SetAsDate(row.EndDate);
      Text("Type", row.Type);
      if (row.Interval) Integer("Interval", *row.Interval);
      if (row.Days) Text("Days", *row.Days);
      if (row.DayNumber) Integer("DayNumber", *row.DayNumber);
      if (row.DayOfMonth) Text("DayOfMonth", *row.DayOfMonth);
      if (row.Months) Text("Months", *row.Months);
      Cell("StartTime").SetAsTime(row.StartTime);
      Cell("EndTime").SetAsTime(row.EndTime);
      Text("Definition", row.Definition);
      if (row.LastRun) Cell("LastRun").SetAsTimestamp(*row.LastRun);
      // Written as false for every job, whatever its definition says, in keeping with the missing
      // scheduler above.
      Boolean("Enabled", false);
      Text("CreateSQL", row.CreateSQL);
      Text("DropSQL", row.DropSQL);
      EndRow();
    }
  }

  // No secret is shown, and the CREATE text is masked for everyone: it
  // would carry the remote connection's values.
  void FillStores() {
    EachVisible(config_.Stores(), false, [&](TQLXPrivilegedConfigObject& object) {
      auto& store = static_cast<TQLXStore&>(object);
      BeginRow();
      Text("Name", store.Name());
      DescriptionAndAttributes(store);
      // Decides which connection columns an administrator sees: a local store shows its path, a
      // remote one its address, port and other connection settings. For other readers both groups
      // stay without cells.
      const bool remote = store.StoreType() == STORE_TYPE_REMOTE;
      Text("Type", remote ? "Remote" : "Local");
      if (administrator_ && !remote && !store.System()) TextIfAny("Path", store.Path());
      if (administrator_ && remote) {
        TextIfAny("Address", store.Address());
        TextIfAny("Host", store.Host());
        Integer("Port", store.Port());
        TextIfAny("Service", store.Service());
        TextIfAny("UserName", store.UserName());
        TextIfAny("RemoteStore", store.RemoteStore());
        Boolean("Encrypted", store.Encrypted());
        Integer("Compression", store.Compression());
        Integer("Timeout", store.Timeout());
        Boolean("Ping", store.Ping());
        Integer("PingInterval", store.PingInterval());
      }
      CreateAndDrop(store, TQLXStore::CREATE_SQL_MASKED);
      EndRow();
    });
  }

  // The files of the store a SET statement chose (none while it chose
  // none); backup and update files are listed with their headers.
  void FillStoreFiles(const std::string& storeName, Int32 kind, bool headers) {
    if (storeName.empty()) return;
    // The store is opened before the guard below is made, so a failed open leaves nothing to close
    // and its error goes to the reader of the table.
    TQLXStoreManager* store = session_.OpenStore(storeName, 1, true);
    TQLXScopeExit close([this, &store] { session_.CloseStore(store); });
    const TQLXEngineManagerSettings& settings = session_.Settings();
    const std::string extension = kind == STORE_FILE_BACKUP   ? settings.BackupExtension()
                                  : kind == STORE_FILE_UPDATE ? settings.UpdateExtension()
                                                              : std::string();
    // The extension becomes a name pattern: with ".ext" it is "*.ext", while the Files table asks
    // for "*".
    store->ListFiles(headers ? "*" + extension : "*");
    TQLXStoreFilesList& files = store->Files();
    for (Int32 i = 0; i < files.Count(); ++i) {
      const TQLXStoreFile& file = *files.GetItem(i);
      // The pattern judged the name alone. This drops files that carry the right extension but
      // were not recognised as a backup or update file.
      if (headers && file.Kind() != kind) continue;
      BeginRow();
      // Plain files end here with four columns; everything after this block uses details that are
      // listed for backup and update files only.
      if (!headers) {
        Text("Name", file.Name());
        Cell("CreatedOn").SetAsTimestamp(file.CreatedOn());
        Cell("ModifiedOn").SetAsTimestamp(file.ModifiedOn());
        Cell("Size").SetAsLargeInt(file.Size());
        EndRow();
        continue;
      }
      std::string name = file.Name();
      // The length is tested first because the subtraction is unsigned: for a name of 1 character
      // and an extension of 4 it would wrap round and substr would throw. With ".ext", "Daily.ext"
      // is shown as "Daily".
      if (name.size() >= extension.size() &&
          TextEquals(name.substr(name.size() - extension.size()), extension))
        name.resize(name.size() - extension.size());
      Text("Name", name);
      TextIfAny("Description", file.Description());
      Text("DatabaseName", file.DatabaseName());
      TextIfAny("DatabasePath", file.DatabasePath());
      Cell("CreatedOn").SetAsTimestamp(file.CreatedOn());
      Text("CreatedBy", file.CreatedBy());
      Integer("CompressionLevel", file.CompressionLevel());
      Cell("Size").SetAsLargeInt(file.Size());
      if (kind == STORE_FILE_BACKUP) {
        Boolean("IncludesCatalog", file.IncludesCatalog());
        Cell("CatalogVersion").SetAsDecimal(file.CatalogVersion());
      }
      // Each line of the file's details stands for one table, so this count agrees with the number
      // of names joined below.
      Integer("NumTables", file.LineCount());
      std::string tables;
      for (Int32 line = 0; line < file.LineCount(); ++line) {
        const std::string& text = file.Line(line);
        if (line > 0) tables += "\r\n";
        // The table name is the part of the line before the first tab; a line without a tab is
        // taken whole, as find then returns npos. The break is put before each name but the first,
        // so the lines "A", tab, "5" and "B" give "A", a line break and "B".
        tables += text.substr(0, text.find('\t'));
      }
      Text("Tables", tables);
      EndRow();
    }
  }

  TQLXLocalSessionManager& session_;
  // Taken from session_ when the filler is made and not owned. The configuration must stay in
  // place until the fill ends.
  TQLXConfig& config_;
  // The user whose rights filter the rows, which may be nil.
  TQLXUser* caller_;
  // Must stay declared after config_, because its initialiser uses that member and members are
  // initialised in the order of declaration.
  bool administrator_;
};

}  // namespace

// Adds one table to the catalog's default schema for each entry of kConfigTables, so the catalog
// and that schema must exist already. The fill number is the base plus the index;
// RunConfigurationFill relies on this to get back to the index.
void TQLXLocalDatabaseManager::BuildConfigurationTables() {
  for (size_t i = 0; i < std::size(kConfigTables); ++i) {
    const TConfigTable& table = kConfigTables[i];
    AddSystemTable(catalog_->DefaultSchema()->BaseTables(), table.Def(), table.RefillOnRefresh,
                   table.OutsideSource, CONFIGURATION_FILL_BASE + static_cast<Int32>(i));
  }
}

// The number compared is the one stored with a table, so the base has to be added to the enum
// value, which is only an index.
bool TQLXLocalDatabaseManager::IsLogEventsFill(Int32 fill) {
  return fill == CONFIGURATION_FILL_BASE + cfLogEvents;
}

// Fills nothing itself: it only clears the mark that the table holds its rows, so a log that grows
// by many events between two reads costs one refill.
void TQLXLocalDatabaseManager::MarkLogEventsStale() {
  for (InformationTable& entry : informationTables_)
    if (IsLogEventsFill(entry.Fill)) entry.Table->SetFilled(false);
}

void TQLXLocalDatabaseManager::RunConfigurationFill(TQLXTableManager& manager, TQLXUser* caller,
                                                    Int32 fill) {
  // The filler lives for this one statement, so no rights or references are kept from one fill to
  // the next. Taking off the base turns the stored number back into an index: base + 20 becomes
  // 20, which is cfDatabases.
  TQLXConfigurationFiller(session_, manager, caller).Run(fill - CONFIGURATION_FILL_BASE);
}

}  // namespace qlx
