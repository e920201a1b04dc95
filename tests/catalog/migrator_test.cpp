// Migrators: the configuration object (texts, stream form, copies, the
// module reference), the statement kinds each migration step accepts, the
// masking of secret parameters, and both migration protocols driven against
// a real migrator module that serves a tiny foreign database and writes the
// calls it receives to a trace file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "configobj_test_support.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxmigrator.h"
#include "qlxmodule.h"
#include "qlxparser.h"
#include "qlxsystable.h"
#include "qlxtextfilter.h"
#include "security_test_root.h"

namespace qlx {
namespace {

using testing::RaisedEngineError;
using testing::TempFolder;
using testing::TTestSecurityRoot;

// Users (TTestSecurityRoot), Modules and Migrators, and the module host's
// services: modules load from a private folder.
class MigratorRoot : public TTestSecurityRoot, public TQLXModuleHost, public TQLXTextModuleHost {
 public:
  MigratorRoot() {
    modules_.SetOwner(this);
    migrators_.SetOwner(this);
  }
  ~MigratorRoot() override {
    for (Int32 i = 0; i < migrators_.Count(); ++i) migrators_.GetItem(i)->Close();
    modules_.UnloadModules();
  }

  // TQLXModuleHost.
  std::string ModulesPath() const override { return modulesPath; }
  bool KeepModulesLoaded() const override { return false; }
  void NotifyModuleLoaded(TQLXModule&) override {}
  void NotifyModuleLoadFailed(TQLXModule&, const EQLXException&) override {}
  void NotifyModuleUnloaded(TQLXModule&) override {}
  void LogModuleLoad(const TQLXModule&, const std::string&, bool, const std::string&) override {}
  std::string ModuleConfigurationPath() override { return modulesPath; }
  std::string ModuleTemporaryPath() override { return modulesPath; }
  bool ModuleProgress(Int32) override { return true; }
  void ModuleStatusMessage(const std::string&) override {}
  void ModuleLogMessage(const std::string&) override {}
  std::vector<TQLXConfigObjects*> ModuleReferenceLists() override { return {&migrators_}; }

  // TQLXTextModuleHost.
  TQLXModules& Modules() override { return modules_; }
  TQLXConfigObjects& Databases() override { return TTestSecurityRoot::Databases(); }

  TQLXMigrators& Migrators() { return migrators_; }

  TQLXModule* AddModule(const std::string& name, const std::string& path) {
    std::unique_ptr<TQLXConfigObject> member = modules_.NewMember();
    auto* module = static_cast<TQLXModule*>(member.get());
    module->SetName(name);
    module->SetFilePath(path);
    module->SetLockNumber(modules_.Count() + 1);
    modules_.Add(member.release());
    return module;
  }
  TQLXMigrator* AddMigrator(const std::string& name, const std::string& moduleName) {
    std::unique_ptr<TQLXConfigObject> member = migrators_.NewMember();
    auto* migrator = static_cast<TQLXMigrator*>(member.get());
    migrator->SetName(name);
    migrator->SetModuleName(moduleName);
    migrators_.Add(member.release());
    return migrator;
  }

  std::string modulesPath;

 private:
  TQLXModules modules_{this};
  TQLXMigrators migrators_{this};
};

// The session's side: its parser, every statement it was asked to run, with
// the user it was to run as, and the row copies around them. Cancels once
// cancelAfter statements ran.
class RecordingTarget : public TQLXMigrationTarget {
 public:
  TQLXCompilerTools GetCompilerTools() override { return {&parser, nullptr, nullptr}; }
  void RunStatement(const std::string& sql, const TQLXUser& user) override {
    runs.push_back(user.Name() + ": " + sql);
  }
  bool BeginRowCopy(const std::string& table, TQLXRowCopyTable which) override {
    copies.push_back(std::string(which == TQLXRowCopyTable::Named ? "begin " : "begin last ") +
                     table);
    return true;
  }
  bool RowCopied(Int32 copied, Int32 count) override {
    copies.push_back(std::to_string(copied) + "/" + std::to_string(count));
    return !Cancelled();
  }
  void EndRowCopy(bool commit) override { copies.push_back(commit ? "commit" : "rollback"); }
  bool Cancelled() override {
    return cancelAfter >= 0 && static_cast<Int32>(runs.size()) >= cancelAfter;
  }

  TQLXExprParser parser;
  std::vector<std::string> runs;
  std::vector<std::string> copies;
  Int32 cancelAfter = -1;
};

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

// A root with both builds of the test migrator copied into its modules
// folder: "Objects" (the object-list protocol) and "Tables" (the lists), a
// migrator on each, and the user "Mia" who runs them.
class MigrateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root.modulesPath = folder.Path();
    const std::string built = QLX_TEST_MODULES_DIR;
    for (const auto& [source, name] :
         {std::pair<const char*, const char*>{"migrator_module.so", "objects.so"},
          {"migrator_tables_module.so", "tables.so"}})
      std::filesystem::copy_file(built + "/" + source, folder / name);
    objectsModule = root.AddModule("Objects", "objects.so");
    tablesModule = root.AddModule("Tables", "tables.so");
    objects = root.AddMigrator("FromObjects", "Objects");
    tables = root.AddMigrator("FromTables", "Tables");
    user = root.AddUser("Mia");
  }

  TQLXMigrateOptions Options(const std::string& database, bool withData = true) const {
    return {{{"Database", database}, {"TraceFile", tracePath}}, withData};
  }
  std::vector<std::string> Trace() const { return ReadLines(tracePath); }

  TempFolder folder;
  MigratorRoot root;
  RecordingTarget target;
  std::string tracePath = folder / "trace.txt";
  TQLXModule* objectsModule = nullptr;
  TQLXModule* tablesModule = nullptr;
  TQLXMigrator* objects = nullptr;
  TQLXMigrator* tables = nullptr;
  TQLXUser* user = nullptr;
};

// Without GetQLXObjectNames the module is driven table by table, then views,
// functions and procedures; an empty INSERT ends a table's rows before the
// count it announced (Orders announces five and delivers two).
TEST_F(MigrateTest, TableListProtocolRunsInTheDocumentedOrder) {
  EXPECT_FALSE(tablesModule->HasObjectNames());
  ASSERT_TRUE(tables->Migrate(Options("shop"), *user, target));

  const std::vector<std::string> expected = {
      "Open",
      "GetQLXParams",
      "SetQLXParams(3)",
      "GetQLXTableNames",
      "GetQLXCreateTableStatement(Customers)",
      "GetQLXRowsToInsert(Customers)",
      "GetQLXInsertStatement(Customers)",
      "GetQLXInsertStatement(Customers)",
      "GetQLXIndexNames(Customers)",
      "GetQLXCreateIndexStatement(Customers,ByName)",
      "GetQLXTriggerNames(Customers)",
      "GetQLXCreateTableStatement(Orders)",
      "GetQLXRowsToInsert(Orders)",
      "GetQLXInsertStatement(Orders)",
      "GetQLXInsertStatement(Orders)",
      "GetQLXInsertStatement(Orders)",
      "GetQLXIndexNames(Orders)",
      "GetQLXTriggerNames(Orders)",
      "GetQLXCreateTriggerStatement(Orders,OrdersCheck)",
      "GetQLXViewNames",
      "GetQLXCreateViewStatement(BigOrders)",
      "GetQLXFunctionNames",
      "GetQLXCreateFunctionStatement(Twice)",
      "GetQLXProcedureNames",
      "GetQLXCreateProcedureStatement(Purge)",
      "Close",
  };
  EXPECT_EQ(Trace(), expected);
  ASSERT_EQ(target.runs.size(), 11u);
  EXPECT_EQ(target.runs[0].rfind("Mia: CREATE TABLE \"Customers\"", 0), 0u) << target.runs[0];
  EXPECT_EQ(target.runs[1], "Mia: INSERT INTO \"Customers\" VALUES (1, 'Ann')");
  for (const std::string& run : target.runs) EXPECT_EQ(run.rfind("Mia: ", 0), 0u) << run;
  // Each table's rows in one copy, of the table its CREATE TABLE made.
  const std::vector<std::string> copies = {"begin last Customers", "1/2", "2/2", "commit",
                                           "begin last Orders",    "1/5", "2/5", "commit"};
  EXPECT_EQ(target.copies, copies);
  EXPECT_FALSE(tables->IsOpen());
  EXPECT_FALSE(tablesModule->Loaded());
}

// With GetQLXObjectNames: every object before the rows (an empty statement
// is skipped), the rows of the TABLE items, their indexes and triggers, then
// every object again after the data.
TEST_F(MigrateTest, ObjectListProtocolRunsInTheDocumentedOrder) {
  EXPECT_TRUE(objectsModule->HasObjectNames());
  ASSERT_TRUE(objects->Migrate(Options("shop"), *user, target));

  const std::vector<std::string> expected = {
      "Open",
      "GetQLXParams",
      "SetQLXParams(3)",
      "GetQLXObjectNames",
      "GetQLXCreateObjectStatement(Customers,TABLE)",
      "GetQLXCreateObjectStatement(Orders,TABLE)",
      "GetQLXCreateObjectStatement(BigOrders,VIEW)",
      "GetQLXRowsToInsert(Customers)",
      "GetQLXInsertStatement(Customers)",
      "GetQLXInsertStatement(Customers)",
      "GetQLXRowsToInsert(Orders)",
      "GetQLXInsertStatement(Orders)",
      "GetQLXInsertStatement(Orders)",
      "GetQLXInsertStatement(Orders)",
      "GetQLXIndexNames(Customers)",
      "GetQLXCreateIndexStatement(Customers,ByName)",
      "GetQLXTriggerNames(Customers)",
      "GetQLXIndexNames(Orders)",
      "GetQLXTriggerNames(Orders)",
      "GetQLXCreateTriggerStatement(Orders,OrdersCheck)",
      "GetQLXObjectNames",
      "GetQLXCreateObjectStatement+(Customers,TABLE)",
      "GetQLXCreateObjectStatement+(Orders,TABLE)",
      "GetQLXCreateObjectStatement+(BigOrders,VIEW)",
      "Close",
  };
  EXPECT_EQ(Trace(), expected);
  // Two tables, four rows, an index, a trigger and the view after the data.
  ASSERT_EQ(target.runs.size(), 9u);
  EXPECT_EQ(target.runs.back().rfind("Mia: CREATE VIEW \"BigOrders\"", 0), 0u);
  EXPECT_EQ(target.copies.front(), "begin Customers");
}

// Without WITH DATA no row is asked for; a cancellation during the rows
// stops before the indexes and answers false; both close the instance.
TEST_F(MigrateTest, RowsOnlyWithDataAndCancellationStops) {
  ASSERT_TRUE(tables->Migrate(Options("shop", false), *user, target));
  for (const std::string& line : Trace()) EXPECT_EQ(line.find("Insert"), std::string::npos) << line;
  EXPECT_EQ(target.runs.size(), 7u);

  std::filesystem::remove(tracePath);
  RecordingTarget cancelling;
  cancelling.cancelAfter = 2;  // the CREATE TABLE and one row
  EXPECT_FALSE(tables->Migrate(Options("shop"), *user, cancelling));
  const std::vector<std::string> expected = {
      "Open", "GetQLXParams", "SetQLXParams(3)", "GetQLXTableNames",
      "GetQLXCreateTableStatement(Customers)", "GetQLXRowsToInsert(Customers)",
      "GetQLXInsertStatement(Customers)", "Close"};
  EXPECT_EQ(Trace(), expected);
  // The rows copied before the stop stay.
  EXPECT_EQ(cancelling.copies, (std::vector<std::string>{"begin last Customers", "1/2", "commit"}));
  EXPECT_FALSE(tables->IsOpen());
}

// A statement of the wrong kind, a second statement after the first, a
// failing call and lengths the module cannot have filled: the migration
// stops at once, nothing further runs, and the instance is closed.
TEST_F(MigrateTest, MisbehavingModuleStopsTheMigrationAndCloses) {
  const struct {
    const char* Database;
    Int32 Code;
    const char* Detail;
    size_t RunsBefore;
    const char* LastCall;
  } cases[] = {
      {"badkind", ecModule,
       "Module execution error: The module answered another statement than CREATE TABLE for "
       "the table Orders",
       4, "GetQLXCreateTableStatement(Orders)"},
      {"badinsert", ecModule,
       "Module execution error: The module answered another statement than INSERT for the row "
       "of the table Customers",
       2, "GetQLXInsertStatement(Customers)"},
      {"twostatements", ecCompile, "", 2, "GetQLXInsertStatement(Customers)"},
      {"failinsert", ecModule, "Module execution error: Row 2 of Customers cannot be read", 2,
       "GetQLXInsertStatement(Customers)"},
      {"overlong", ecModule, "Module execution error", 0,
       "GetQLXCreateTableStatement(Customers)"},
      {"negative", ecModule, "Module execution error", 3, "GetQLXIndexNames(Customers)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Database);
    std::filesystem::remove(tracePath);
    RecordingTarget session;
    const EQLXException error =
        RaisedEngineError([&] { tables->Migrate(Options(c.Database), *user, session); });
    EXPECT_EQ(error.ErrorCode(), c.Code) << error.ErrorMsg();
    EXPECT_NE(error.ErrorMsg().find(c.Detail), std::string::npos) << error.ErrorMsg();
    EXPECT_EQ(session.runs.size(), c.RunsBefore);
    // A copy a failure ends is rolled back.
    if (!session.copies.empty() && session.copies.back() != "commit") {
      EXPECT_EQ(session.copies.back(), "rollback");
    }
    for (const std::string& run : session.runs)
      EXPECT_EQ(run.find("DROP"), std::string::npos) << run;
    const std::vector<std::string> trace = Trace();
    ASSERT_GE(trace.size(), 2u);
    EXPECT_EQ(trace[trace.size() - 2], c.LastCall);
    EXPECT_EQ(trace.back(), "Close");
    EXPECT_FALSE(tables->IsOpen());
    EXPECT_EQ(tablesModule->LoadCount(), 0);
  }
}

// Migrated SQL runs with the rights of the session's user, never System's.
TEST_F(MigrateTest, SystemUserIsRefused) {
  EXPECT_THROW(tables->Migrate(Options("shop"), *root.SystemUser(), target), EQLXRuntimeError);
  EXPECT_TRUE(target.runs.empty());
  EXPECT_FALSE(tables->IsOpen());
}

// The module's parameters come back with the values it was given; a secret
// never shows in MigratorParams.
TEST_F(MigrateTest, ParamsRoundTripAndSecretsAreMasked) {
  tables->Open();
  tables->LoadParams();
  TQLXParamValues& params = tables->Params();
  ASSERT_EQ(params.Count(), 3);
  params.FindParam("Database").SetAsString("north");
  params.FindParam("Password").SetAsString("Hunter-22");
  tables->StoreParams();
  tables->LoadParams();
  EXPECT_EQ(params.FindParam("Password").GetAsString(), "Hunter-22");

  const std::vector<TQLXMigratorParamRow> rows =
      TQLXMigratorParams::SystemTableRows(params, nullptr);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].Name, "Database");
  EXPECT_EQ(rows[0].DefaultValue, "north");
  EXPECT_EQ(rows[0].Mode, "In");
  EXPECT_EQ(rows[0].Length, 60);
  EXPECT_EQ(rows[0].OrdinalPos, 1);
  EXPECT_EQ(rows[1].Name, "Password");
  EXPECT_EQ(rows[1].DefaultValue, MASKED_PARAM_VALUE);

  // A size of 0 leaves the migrator without parameters, and the module then
  // gets an empty list (a count of 0).
  params.FindParam("Database").SetAsString("noparams");
  params.FindParam("TraceFile").SetAsString(tracePath);
  tables->StoreParams();
  tables->LoadParams();
  EXPECT_EQ(params.Count(), 0);
  tables->StoreParams();
  tables->Close();
  EXPECT_EQ(Trace().back(), "Close");
  EXPECT_EQ(Trace()[Trace().size() - 2], "SetQLXParams(0)");
  EXPECT_FALSE(tablesModule->Loaded());

  const std::pair<const char*, bool> names[] = {
      {"Password", true}, {"db_pwd", true},   {"ApiKey", true},      {"SECRET_token", true},
      {"Database", false}, {"TraceFile", false}, {"UserName", false}, {"Host", false}};
  for (const auto& [name, secret] : names) EXPECT_EQ(IsSecretParamName(name), secret) << name;
}

// ----- The configuration object ---------------------------------------------------

TEST_F(MigrateTest, TextsStreamAndCopies) {
  tables->SetDescription("From the \"old\" shop\r\n  ");
  EXPECT_EQ(tables->GetCreateSQL(0),
            "CREATE MIGRATOR \"FromTables\"\r\nMODULE \"Tables\"\r\nDESCRIPTION 'From the "
            "\"old\" shop'");
  EXPECT_EQ(tables->GetDropSQL(0), "DROP MIGRATOR \"FromTables\"");

  // The object's form, then ModuleName; the parameter values are not stored.
  TQLXMemoryStream stream(CHARSET_ANSI);
  tables->SaveToStream(stream, false);
  TQLXMemoryStream base(CHARSET_ANSI);
  tables->TQLXConfigObject::SaveToStream(base, false);
  base.WriteString("Tables");
  ASSERT_EQ(stream.GetSize(), base.GetSize());
  EXPECT_EQ(std::memcmp(stream.Memory(), base.Memory(), static_cast<size_t>(base.GetSize())), 0);

  TQLXMigrator copy(&root);
  stream.SetPosition(0);
  copy.LoadFromStream(stream);
  EXPECT_TRUE(copy.IsEqual(*tables, true));
  EXPECT_EQ(copy.ModuleName(), "Tables");

  // A stream cut inside ModuleName's count is refused.
  TQLXMemoryStream cut(CHARSET_ANSI);
  cut.Write(stream.Memory(), static_cast<Int32>(stream.GetSize() - 8));
  cut.SetPosition(0);
  TQLXMigrator broken(&root);
  EXPECT_EQ(RaisedEngineError([&] { broken.LoadFromStream(cut); }).ErrorCode(), ecFileCorrupt);

  // Assign copies ModuleName and leaves the target's parameters alone.
  TQLXMigrator target(&root);
  target.Params().Add(TQLXContainedValue::Create<TQLXParamValue>(CHARSET_ANSI));
  target.Assign(*objects);
  EXPECT_EQ(target.ModuleName(), "Objects");
  EXPECT_EQ(target.Params().Count(), 1);
  EXPECT_FALSE(target.IsEqual(*tables, false));
}

TEST_F(MigrateTest, ModuleReferenceRenameAndMissingModule) {
  tablesModule->PropagateRename("Shop");
  EXPECT_EQ(tables->ModuleName(), "Shop");
  EXPECT_EQ(objects->ModuleName(), "Objects");

  TQLXMigrator* orphan = root.AddMigrator("Orphan", "Nowhere");
  EXPECT_EQ(RaisedEngineError([&] { orphan->Open(); }).ErrorCode(), ecDoesNotExist);
  EXPECT_EQ(RaisedEngineError([&] { orphan->GetCreateSQL(0); }).ErrorCode(), ecDoesNotExist);
  EXPECT_FALSE(orphan->IsOpen());
}

TEST(MigratorTables, DefinitionsAreRegistered) {
  const TQLXSystemTableDef* params = FindSystemTableDef("MigratorParams");
  ASSERT_NE(params, nullptr);
  ASSERT_EQ(params->Columns.size(), 9u);
  EXPECT_EQ(params->Columns[7].Name, "DefaultValue");
  EXPECT_EQ(params->Columns[7].Length, 60);
  for (const char* name : {"Migrators", "MigratorTables", "MigratorViews", "MigratorFunctions",
                           "MigratorProcedures"}) {
    const TQLXSystemTableDef* def = FindSystemTableDef(name);
    ASSERT_NE(def, nullptr) << name;
    EXPECT_EQ(def->Indexes, std::vector<std::string>{"Name"}) << name;
  }
  EXPECT_EQ(FindSystemTableDef("Migrators")->Columns[2].Length, 255);
}

// ----- Statement kinds per step ----------------------------------------------------

TEST(MigrationStep, EachStepAcceptsOnlyItsKind) {
  using S = TQLXMigrationStep;
  const std::string createTable = "CREATE TABLE t (a INTEGER)";
  const std::string insert = "INSERT INTO t VALUES (1)";
  const std::string createIndex = "CREATE INDEX i ON t (a)";
  const std::string createView = "CREATE VIEW v AS SELECT a FROM t";
  const std::string alterTable = "ALTER TABLE t ADD COLUMN b INTEGER";
  const std::string dropTable = "DROP TABLE t";
  const std::string createUser = "CREATE USER u PASSWORD 'x'";
  const struct {
    S Step;
    const char* Type;
    const std::string& Sql;
    bool Accepted;
  } cases[] = {
      {S::CreateTable, "", createTable, true},     {S::CreateTable, "", dropTable, false},
      {S::CreateTable, "", insert, false},         {S::Insert, "", insert, true},
      {S::Insert, "", "DELETE FROM t", false},     {S::Insert, "", "UPDATE t SET a = 2", false},
      {S::CreateIndex, "", createIndex, true},     {S::CreateIndex, "", createTable, false},
      {S::CreateView, "", createView, true},       {S::CreateView, "", "SELECT a FROM t", false},
      {S::CreateObject, "TABLE", createTable, true}, {S::CreateObject, "table", createView, false},
      {S::CreateObject, "VIEW", createView, true}, {S::CreateObject, "SEQUENCE", createIndex, true},
      {S::CreateObject, "SEQUENCE", createUser, false},
      {S::CreateObjectAfterData, "TABLE", alterTable, true},
      {S::CreateObjectAfterData, "TABLE", dropTable, false},
      {S::CreateObjectAfterData, "TABLE", "GRANT SELECT ON TABLE t TO u", false},
  };
  TQLXExprParser parser;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    TQLXCatalogStatement holder(nullptr, nullptr);
    holder.SetText(c.Sql);
    parser.BeginParse(holder);
    const TQLXExprTokenPtr tree = parser.ParseStatement(TQLXParseFlags{0xC40});
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(MigrationStepAccepts(c.Step, c.Type, *tree), c.Accepted);
  }
}

}  // namespace
}  // namespace qlx
