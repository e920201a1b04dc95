// The Information schema read through SQL: each table filled from the
// catalog when first read, again only after it went stale, and limited to
// what the reader may see.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "query_fixture.h"
#include "qlxconstraint.h"
#include "qlxdbcontainer.h"
#include "qlxlocalsession.h"
#include "qlxprivilege.h"
#include "qlxschema.h"
#include "qlxprocmgr.h"
#include "qlxstmtmgr.h"
#include "qlxtrigger.h"
#include "qlxview.h"

namespace qlx::query_test {
namespace {

// Checks the rows SQL gets from the Information schema and how often its tables are filled. Tests
// change the catalog through the fixture, through SQL or from a child process, then compare a
// query's whole text with a literal. A fill counter on the database shows whether a read built the
// table again or used the rows it had. The rights tests derive from this class and switch the
// session's current user between reads, so each of them has to set the user it means to read as.
class InformationSchemaTest : public QueryFixture {
 protected:
  // The result comes back as one string: cells joined by ',' and rows by ';', with NULL spelled
  // out and an empty result giving "". A failed run is reported but does not stop the test, so the
  // text is still read.
  std::string Select(const std::string& sql) {
    std::unique_ptr<Query> query = Compile(sql);
    EXPECT_TRUE(query->Run());
    return query->Text();
  }
  // The counter runs on for the whole database, so tests compare it with an earlier reading to
  // find what one query added.
  Int64 Fills() { return peer.Db().InformationFillCount(); }
  // One statement run through a prepared statement of the database.
  void Exec(const std::string& sql) {
    TQLXStatementManager* statement = Db().PrepareStatement(sql);
    // Frees the statement on leaving Exec, also when Execute throws, so that a failing statement
    // is not left behind in the database.
    struct Free {
      TQLXLocalDatabaseManager& db;
      TQLXStatementManager* statement;
      ~Free() { db.FreeObject(TQLXDatabaseObjectKind::Statement, statement); }
    } free{Db(), statement};
    statement->Execute();
  }
};

TEST_F(InformationSchemaTest, TablesIsFilledOnceUntilTheCatalogChanges) {
  AddTable("T", {"A", "B"});
  const char* sql = R"(SELECT "Name", "ReadOnly", "PublishedOn" FROM "Information"."Tables")";
  EXPECT_EQ(Select(sql), "T,FALSE,NULL");
  const Int64 first = Fills();
  // One fill for one table read: neither adding T nor compiling the query fills other Information
  // tables.
  EXPECT_EQ(first, 1);
  EXPECT_EQ(Select(sql), "T,FALSE,NULL");
  EXPECT_EQ(Fills(), first);  // unchanged: not filled again

  // A definition change commits the catalog: every table is stale.
  AddTable("U", {"C"});
  EXPECT_EQ(Select(R"(SELECT "Name" FROM "Information"."Tables" ORDER BY "Name")"), "T;U");
  // The new table makes the rows stale, but the refill happens once, at the read above, and covers
  // just the table that was read.
  EXPECT_EQ(Fills(), first + 1);
}

TEST_F(InformationSchemaTest, ColumnPositionsCountTheHiddenRowIdAndListsStartAtZero) {
  AddTable("T", {"A", "B"}, {"B"});
  // A is at 1 and B at 2 because the hidden row ID column takes position 0, though it is not
  // listed itself.
  EXPECT_EQ(Select(R"(SELECT "Name", "Type", "OrdinalPos", "Nullable" FROM "Information"."TableColumns")"),
            "A,Integer,1,TRUE;B,Integer,2,TRUE");
  // Positions within an index have no hidden column before them, so the first one is 0.
  EXPECT_EQ(Select(R"(SELECT "IndexName", "ColumnName", "OrdinalPos" FROM "Information"."IndexColumns")"),
            "IX_B,B,0");
  EXPECT_EQ(Select(R"(SELECT "Name", "Type" FROM "Information"."Indexes")"), "IX_B,Index");
}

TEST_F(InformationSchemaTest, ConstraintsShowTheirKindActionsAndColumns) {
  DbPeer::AddTable(Db(), "P", [](TQLXBaseTable& table) {
    TableTree::AddColumn(table, {"K", DT_INTEGER});
    TableTree::AddKey(table, CONSTRAINT_TYPE_PRIMARY_KEY, "PK_P", {"K"});
  });
  // Taken once P is in the catalog, since the foreign key of C is built from the parent's table
  // object and not from its name.
  TQLXBaseTable& parent = DbPeer::Table(Db(), "P");
  DbPeer::AddTable(Db(), "C", [&](TQLXBaseTable& table) {
    TableTree::AddColumn(table, {"K", DT_INTEGER});
    TableTree::AddColumn(table, {"Qty", DT_INTEGER});
    TQLXConstraint* fk = TableTree::AddForeignKey(table, "FK_C", {"K"}, parent, {"K"});
    // The two actions differ so that a mix-up of the update and delete columns would show in the
    // result.
    fk->SetUpdateAction(REFERENTIAL_RESTRICT);
    fk->SetDeleteAction(REFERENTIAL_NO_ACTION);
    TableTree::AddCheck(table, "Check_Qty", "Qty > 0");
  });
  // Columns that do not apply to a kind are NULL: the check has no target or actions, the foreign
  // key no expression.
  EXPECT_EQ(Select(R"(SELECT "Name", "Type", "TargetTable", "UpdateAction", "DeleteAction", "CheckExpr"
                      FROM "Information"."Constraints" WHERE "TableName" = 'C' ORDER BY "Name")"),
            "Check_Qty,Check,NULL,NULL,NULL,Qty > 0;FK_C,Foreign Key,P,Restrict,No Action,NULL");
  // A CHECK constraint lists no columns.
  EXPECT_EQ(Select(R"(SELECT "TableName", "ConstraintName", "ColumnName", "OrdinalPos"
                      FROM "Information"."ConstraintColumns" ORDER BY "TableName")"),
            "C,FK_C,K,0;P,PK_P,K,0");
}

TEST_F(InformationSchemaTest, TemporaryTablesListOnlyWhatAUserMade) {
  const char* sql = R"(SELECT "Name" FROM "Information"."TemporaryTables")";
  EXPECT_EQ(Select(sql), "");
  // Both tables are made by the same steps and differ, apart from the name, in the userForm flag
  // alone, so the flag must be what decides the listing.
  for (bool userForm : {true, false}) {
    TQLXBaseTable& table = Db().NewTemporaryTable(userForm ? "Mine" : "Result", userForm);
    table.AddRowIDColumn();
    table.EnsurePrimaryKey();
    Db().AddTemporaryTable(table);
  }
  EXPECT_EQ(Select(sql), "Mine");  // the query layer's own table is never listed
  Db().DropTable("Mine");
  // "Result" has not been dropped and still exists here, so the empty list shows that it is
  // hidden.
  EXPECT_EQ(Select(sql), "");
}

TEST_F(InformationSchemaTest, AnotherProcessesCatalogChangeFillsTheTableAgain) {
  // A database on disk that a child process shares.
  TempFolder shared;
  std::unique_ptr<testing::ChildProcess> child = testing::StartPeerProcess(shared.Path());
  DbPeer here(shared.Path());
  // The database has to exist in the shared folder before the child connects and opens it.
  here.AddDatabase("D", "D");
  ASSERT_EQ(child->Ask("connect"), "OK");
  TQLXLocalDatabaseManager& db = here.Db();
  db.Open(1);
  ASSERT_EQ(child->Ask("open 1"), "OK");
  TQLXLocalExprEvaluator& evaluator = static_cast<TQLXLocalExprEvaluator&>(db.Exec().Evaluator());
  // Builds a new Query for each call, so nothing compiled before the child's change is carried
  // into the later read.
  const auto names = [&] {
    Query query(db, evaluator, R"(SELECT "Name" FROM "Information"."Tables" ORDER BY "Name")");
    EXPECT_TRUE(query.Run());
    return query.Text();
  };
  EXPECT_EQ(names(), "");
  // Read after the first query, so that its fill is not counted and the difference below belongs
  // to the child's change.
  const Int64 fills = db.InformationFillCount();
  // The reply is awaited before reading on; without the child's table the remaining checks would
  // mean nothing, hence ASSERT.
  ASSERT_EQ(child->Ask("addtable T2"), "OK");
  EXPECT_EQ(names(), "T2");
  EXPECT_EQ(db.InformationFillCount(), fills + 1);
}

TEST_F(InformationSchemaTest, RoutineTypesAndDisabledTriggersShowAsThisSessionHoldsThem) {
  Exec("CREATE TABLE T (A INTEGER, D DECIMAL(10, 3))");
  Exec("CREATE FUNCTION Whole (IN a INTEGER, IN d DECIMAL(10, 3)) RETURNS INTEGER "
       "BEGIN RETURN a; END");
  Exec("CREATE FUNCTION Exact () RETURNS DECIMAL(12, 4) BEGIN RETURN 1; END");
  // A function returning INTEGER has no scale; an INTEGER parameter has one.
  EXPECT_EQ(Select(R"(SELECT "Name", "Type", "Scale", "NumParams" FROM "Information"."Functions" ORDER BY "Name")"),
            "Exact,Decimal,4,0;Whole,Integer,NULL,2");
  // The declared precision is not what comes back: DECIMAL(10, 3) shows 19, while its scale of 3
  // is kept. Parameter positions start at 0.
  EXPECT_EQ(Select(R"(SELECT "Name", "Mode", "Type", "Precision", "Scale", "OrdinalPos"
                      FROM "Information"."FunctionParams" ORDER BY "OrdinalPos")"),
            "a,In,Integer,NULL,0,0;d,In,Decimal,19,3,1");
  Exec("CREATE TRIGGER Tr BEFORE INSERT ON T BEGIN END");
  const char* triggers = R"(SELECT "Name", "ActionTime", "ActionType", "Enabled" FROM "Information"."Triggers")";
  EXPECT_EQ(Select(triggers), "Tr,Before,Insert,TRUE");
  Exec("DISABLE TRIGGER Tr ON T");
  // The same query as before DISABLE TRIGGER must now differ, so the rows filled for the first
  // read may not be served again.
  EXPECT_EQ(Select(triggers), "Tr,Before,Insert,FALSE");
  EXPECT_EQ(Select(R"(SELECT COUNT(*) FROM "Information"."SchemaDifference")"), "0");
}

TEST_F(InformationSchemaTest, TheCursorCacheHasNoInformationSchema) {
  TQLXLocalDatabaseManager& cache = peer.Db(CURSOR_CACHE_DATABASE_NAME);
  cache.Open(1);
  EXPECT_EQ(cache.Catalog().InformationSchema()->BaseTables().Count(), 0);
  // The exact number of tables in the Information schema: adding or removing one there means
  // changing it here.
  EXPECT_EQ(Db().Catalog().InformationSchema()->BaseTables().Count(), 25);
}

// ---------------------------------------------------------------------------
// Rights: rows follow the user who reads them.

class InformationRightsTest : public InformationSchemaTest {
 protected:
  // Closed gets an index, a check and a trigger so that each list read later has a row of it to
  // hide. The rights are set while the administrator is still the current user.
  InformationRightsTest() {
    AddTable("Open", {"A"});
    DbPeer::AddTable(Db(), "Closed", [](TQLXBaseTable& table) {
      TableTree::AddColumn(table, {"A", DT_INTEGER});
      TableTree::AddIndex(table, "IX_A", {"A"});
      TableTree::AddCheck(table, "Check_A", "A > 0");
      // The pointer owns the trigger while it is being set up and gives it up only when the
      // table's collection takes it.
      std::unique_ptr<TQLXTrigger> trigger(
          static_cast<TQLXTrigger*>(table.Triggers().NewMember().release()));
      trigger->SetName("Tr");
      trigger->SetActionTime(TRIGGER_TIME_BEFORE);
      trigger->SetActionType(TRIGGER_TYPE_INSERT);
      trigger->SetBodyText("TRIGGER \"Tr\"\r\nBEGIN END");
      table.Triggers().Place(trigger.release());
    });
    TQLXLocalSessionManager& session = *peer.session;
    TQLXConfig& root = *session.Config();
    // The new user is built and added between BeginUpdate and CommitUpdate, and the grants that
    // name Bob come after the commit.
    session.ConfigManager()->BeginUpdate();
    std::unique_ptr<TQLXUser> user(static_cast<TQLXUser*>(root.Users().NewMember().release()));
    user->SetName("Bob");
    user->SetPassword(TQLXSecretText("Bob's word 1"));
    user->SetLockNumber(root.NextUserLockNumber());
    user->GrantRole(root.SystemUser(), root.PublicRole());
    // Added through get() and released afterwards, so the user is still freed if Add throws; from
    // then on bob is a plain pointer that owns nothing.
    root.Users().Add(user.get());
    bob = user.release();
    session.ConfigManager()->CommitUpdate();
    // Public may do nothing with either table; Bob may read Open.
    for (const char* table : {"Open", "Closed"})
      for (Int32 privilege : {pkSelect, pkInsert, pkUpdate, pkDelete})
        Db().Revoke("Public", table, privilege, TQLXGrantObjectKind::Table);
    // Bob holds the Public role, so Public's four rights had to go first: what he sees of Open now
    // rests on this grant.
    Db().Grant("Bob", "Open", pkSelect, TQLXGrantObjectKind::Table);
    admin = session.CurrentUser();
  }
  void AsBob() { peer.session->SetCurrentUser(bob); }
  void AsAdministrator() { peer.session->SetCurrentUser(admin); }

  TQLXUser* bob = nullptr;
  TQLXUser* admin = nullptr;
};

TEST_F(InformationRightsTest, AUserSeesOnlyTheTablesAndGrantsThatAreTheirs) {
  // Read as the administrator first on purpose, so that rows filled for another user already exist
  // when Bob asks.
  EXPECT_EQ(Select(R"(SELECT "Name" FROM "Information"."Tables" ORDER BY "Name")"),
            "Closed;Open");
  AsBob();
  // The rows filled for the administrator are not served to Bob.
  EXPECT_EQ(Select(R"(SELECT "Name" FROM "Information"."Tables")"), "Open");
  EXPECT_EQ(Select(R"(SELECT DISTINCT "TableName" FROM "Information"."TableColumns")"), "Open");
  EXPECT_EQ(Select(R"(SELECT "Name", "Privilege", "GrantedTo" FROM "Information"."TablePrivileges")"),
            "Open,Select,Bob");
  AsAdministrator();
  // Narrowed to Bob because the administrator sees other users' grants as well.
  EXPECT_EQ(Select(R"(SELECT COUNT(*) FROM "Information"."TablePrivileges" WHERE "GrantedTo" = 'Bob')"),
            "1");
  // No row of Closed anywhere for Bob, while the administrator sees them.
  const struct {
    const char* table;
    const char* column;
  } lists[] = {{"Tables", "Name"},       {"TableColumns", "TableName"}, {"Constraints", "TableName"},
               {"Indexes", "TableName"}, {"Triggers", "TableName"},     {"TablePrivileges", "Name"}};
  for (const auto& list : lists) {
    // For the first entry this gives SELECT COUNT(*) FROM "Information"."Tables" WHERE "Name" =
    // 'Closed'.
    const std::string sql = std::string(R"(SELECT COUNT(*) FROM "Information".")") + list.table +
                            R"(" WHERE ")" + list.column + R"(" = 'Closed')";
    // Each turn ends as Bob, so the user is set back here. The administrator's count must not be
    // 0, or Bob's 0 would prove nothing.
    AsAdministrator();
    EXPECT_NE(Select(sql), "0") << list.table;
    AsBob();
    EXPECT_EQ(Select(sql), "0") << list.table;
  }
}

TEST_F(InformationRightsTest, AViewsTextsAreShownToItsOwnerAndAdministratorsOnly) {
  TQLXSchema& schema = *Db().Catalog().DefaultSchema();
  Db().CommitCatalogChange([&] {
    std::unique_ptr<TQLXView> view(
        static_cast<TQLXView*>(schema.Views().NewOwnedMember(admin).release()));
    view->SetName("V");
    view->Definition().SetText("SELECT A FROM Open");
    view->SetLockNumber(Db().Catalog().NextTableNumber());
    view->GrantDefaultPrivileges();
    schema.Views().Add(view.get());
    // Prepare runs on the view once it is in the schema's collection, and the combined list of
    // tables and views is rebuilt last.
    view.release()->Prepare();
    schema.RebuildTablesAndViews();
  });
  // Without this grant Bob would have no row of V at all, and the NULL texts could not be told
  // from a hidden view.
  Db().Grant("Bob", "V", pkSelect, TQLXGrantObjectKind::View);
  const char* sql = R"(SELECT "Name", "Definition", "DropSQL" FROM "Information"."Views")";
  EXPECT_EQ(Select(sql), "V,SELECT A FROM Open,DROP VIEW \"V\"");
  AsBob();
  EXPECT_EQ(Select(sql), "V,NULL,NULL");  // Bob sees the view, not its texts
  EXPECT_EQ(Select(R"(SELECT "Name", "Origin" FROM "Information"."ViewColumns")"), "A,Open.A");
}

// A procedure an administrator owns runs as its owner, but what it reads of
// the Information schema is what the user who called it may see.
TEST_F(InformationRightsTest, InsideAnAdministratorsProcedureTheCallersRightsDecide) {
  // The administrator creates the procedure and so owns it. The count is prepared from text while
  // the procedure runs, and reaches the caller through the OUT parameter n.
  Exec("CREATE PROCEDURE CountTables (OUT n INTEGER) BEGIN "
       "DECLARE c CURSOR FOR s; "
       "PREPARE s FROM 'SELECT COUNT(*) FROM Information.Tables'; "
       "OPEN c; FETCH FROM c INTO n; CLOSE c; END");
  Db().Grant("Bob", "CountTables", pkExecute, TQLXGrantObjectKind::Procedure);
  const auto count = [&] {
    // Prepared anew for each call, so the second count runs wholly under Bob.
    TQLXProcedureManager* procedure = Db().PrepareProcedure("CountTables");
    procedure->Execute();
    // Copied into a string before the procedure that holds the parameter is freed.
    const std::string n = procedure->Params()[0].GetAsString();
    Db().FreeObject(TQLXDatabaseObjectKind::Procedure, procedure);
    return n;
  };
  EXPECT_EQ(count(), "2");
  AsBob();
  // Bob counts Open alone, where the administrator counted Open and Closed; the owner's rights
  // would have given 2 again.
  EXPECT_EQ(count(), "1");
}

}  // namespace
}  // namespace qlx::query_test
