// The database manager's definition operations on views, indexes, triggers
// and routines, and ENABLE and DISABLE TRIGGER(S): the catalog update each
// commits or cancels whole, the index file that follows the catalog, and
// the renames that reach the objects that use the renamed one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ddl_fixture.h"
#include "qlxtrigger.h"

namespace qlx::ddl_test {
namespace {

// The index columns of a new index, on the named columns of table.
void DefineIndex(TQLXIndex& index, TQLXVirtualTable& table, const std::vector<std::string>& columns) {
  // The order of the names is the order in which the index columns are added.
  for (const std::string& name : columns) {
    // The unique_ptr holds the entry while its column is looked up, so a lookup that throws frees
    // it instead of leaking it.
    std::unique_ptr<TQLXConfigObject> entry = index.IndexColumns().NewMember();
    static_cast<TQLXIndexColumn*>(entry.get())
        ->SetColumn(static_cast<TQLXColumn*>(table.Columns().FindByName(name, true)));
    // The collection takes a raw pointer, so the unique_ptr has to let go here or it would delete
    // the entry at the end of the loop pass.
    index.IndexColumns().Add(entry.release());
  }
}

// Runs a whole view definition, begin, query text and commit. The reference it returns stays
// usable after the commit: the rename tests read the rewritten query text through it.
TQLXView& CreateView(TQLXLocalDatabaseManager& db, const std::string& name,
                     const std::string& query) {
  TQLXView& view = db.BeginCreateView(name);
  view.Definition().SetText(query);
  db.CommitCreateView(view);
  return view;
}

// ---------------------------------------------------------------------------
// Indexes

TEST_F(DdlTest, AnIndexOnATemporaryTableIsBuiltButNeverWrittenToTheCatalog) {
  TQLXBaseTable& table = CreateTemporaryTable(Db(), "Tmp");
  // The rows go in before the index exists, so the commit has to build the keys from stored rows:
  // three rows must give three keys.
  InsertRows("Tmp", {{"3"}, {"1"}, {"2"}});
  // Taken after the table and its rows are there, so a difference at the end could come only from
  // the index steps.
  const std::string catalogBefore = Bytes(Folder() + "QLXDatabase.QLXCat");

  // An output of the begin call, which sets it to the table or view that the name resolves to. The
  // commit needs that owner again.
  TQLXVirtualTable* owner = nullptr;
  TQLXIndex& index = Db().BeginCreateIndex("Tmp", owner, "ByN");
  EXPECT_EQ(owner, &table);
  DefineIndex(index, *owner, {"N"});
  Db().CommitCreateIndex(*owner, index);
  EXPECT_EQ(KeyCount("Tmp", "ByN"), 3);
  EXPECT_EQ(Bytes(Folder() + "QLXDatabase.QLXCat"), catalogBefore);
  EXPECT_FALSE(Db().CatalogManager().Updating());
}

// The refusal comes from the begin call, so the test has no index to cancel and checks straight
// away that the catalog is settled. The GROUP BY is what makes the second view acceptable, since
// both views read the same column of the same table.
TEST_F(DdlTest, AnUpdatableViewRefusesAnIndexAGroupedViewTakesOne) {
  CreateTable("T");
  CreateView(Db(), "Plain", "SELECT N FROM T");
  CreateView(Db(), "Grouped", "SELECT N FROM T GROUP BY N");
  TQLXVirtualTable* owner = nullptr;
  const EQLXException error = ErrorOf([&] { Db().BeginCreateIndex("Plain", owner, "I"); });
  EXPECT_EQ(error.ErrorCode(), ecIndexOnUpdateableView);
  EXPECT_EQ(error.ErrorMsg(),
            "An error occurred with the view Plain (You cannot create an index on an updateable view)");
  ExpectCatalogSettled();

  // A view's index lives in the catalog only, and renames there.
  TQLXIndex& index = Db().BeginCreateIndex("Grouped", owner, "ByN");
  DefineIndex(index, *owner, {"N"});
  Db().CommitCreateIndex(*owner, index);
  Db().RenameIndex("Grouped", "ByN", "ByNumber");
  ExpectCatalogSettled();
  // A second session opens the database and reads the catalog for itself, so the check sees what
  // was committed and not the objects this session holds in memory.
  std::unique_ptr<TQLXLocalSessionManager> other = peer->NewSession("Other");
  TQLXLocalDatabaseManager& db = peer->Db("D", other.get());
  db.Open(1);
  auto* grouped = static_cast<TQLXView*>(db.Catalog().DefaultSchema()->Views().FindByName("Grouped", true));
  EXPECT_NE(grouped->Indexes().FindByName("ByNumber", false), nullptr);
}

// The same drop is run twice, first with the copy step blocked and then with it free. That the
// second run succeeds shows that the failed one left no catalog update or index change half done.
TEST_F(DdlTest, ADropIndexWhoseFileStepFailsKeepsTheIndex) {
  CreateIndexedTable("T");
  InsertNumbers("T", 300);
  const std::string indexFile = Bytes(Folder() + "T.QLXIdx");
  // The index file's copy cannot be made: a folder stands in its place.
  fs::create_directory(Folder() + "T.QLXIdx.Old");
  // Empties the collected messages, so that the exact comparison after the drop does not also see
  // those of the table's creation.
  TakeStatuses();
  // The error comes from the failed file step, so the test asks just for a code other than zero.
  EXPECT_NE(CodeOf([&] { Db().DropIndex("T", "ByN"); }), 0);
  EXPECT_EQ(TakeStatuses(), (std::vector<std::string>{"Dropping the index ByN...",
                                                      "The drop of the index ByN did not complete"}));
  EXPECT_NE(Table("T").Indexes().FindByName("ByN", false), nullptr);
  EXPECT_EQ(Bytes(Folder() + "T.QLXIdx"), indexFile);
  EXPECT_EQ(KeyCount("T", "ByN"), 300);
  ExpectCatalogSettled();

  // With the folder gone the copy can be made, and the identical call has to go through.
  fs::remove(Folder() + "T.QLXIdx.Old");
  Db().DropIndex("T", "ByN");
  EXPECT_EQ(Table("T").Indexes().FindByName("ByN", false), nullptr);
  // Dropping the index takes its keys and leaves the 300 rows alone.
  EXPECT_EQ(Rows("T").size(), 300u);
  ExpectCatalogSettled();
}

// Cancelled after its keys were taken out, ALTER INDEX puts the index file
// back: the catalog still lists the index, which answered nothing before.
TEST_F(DdlTest, ACancelledAlterIndexLeavesTheIndexFileAsItWas) {
  // The file's bytes are compared as well as the key count, because an index rebuilt from the rows
  // could hold 300 keys again and still not be the same file.
  CreateIndexedTable("T");
  InsertNumbers("T", 300);
  const std::string indexFile = Bytes(Folder() + "T.QLXIdx");
  TakeStatuses();
  TQLXVirtualTable* owner = nullptr;
  // Nothing is changed between begin and cancel: taking the keys out belongs to the begin call, so
  // the cancel already has something to restore.
  TQLXIndex& index = Db().BeginAlterIndex("T", owner, "ByN");
  Db().CancelAlterIndex(owner, &index);
  EXPECT_EQ(TakeStatuses(), (std::vector<std::string>{"Altering the index ByN...",
                                                      "The alteration of the index ByN did not complete"}));
  EXPECT_EQ(Bytes(Folder() + "T.QLXIdx"), indexFile);
  EXPECT_EQ(KeyCount("T", "ByN"), 300);
  ExpectCatalogSettled();

  // Committed, the keys are built again.
  TQLXIndex& altered = Db().BeginAlterIndex("T", owner, "ByN");
  // A description has no bearing on the keys, yet the commit still has to build them, as the begin
  // call took them out.
  altered.SetDescription("by number");
  Db().CommitAlterIndex(*owner, altered);
  EXPECT_EQ(KeyCount("T", "ByN"), 300);
  EXPECT_EQ(Table("T").Indexes().FindByName("ByN", true)->Description(), "by number");
  ExpectCatalogSettled();
}

// ---------------------------------------------------------------------------
// Views

TEST_F(DdlTest, RenameViewRewritesTheViewsThatUseIt) {
  CreateTable("T");
  CreateView(Db(), "V1", "SELECT N FROM T");
  // V2 names V1 twice, as its source and as a qualifier, so the rename has to rewrite both places:
  // "FROM V1 WHERE V1.N" becomes "FROM Base WHERE Base.N".
  TQLXView& user = CreateView(Db(), "V2", "SELECT N FROM V1 WHERE V1.N > 0");
  Db().RenameView("V1", "Base");
  EXPECT_EQ(user.Definition().Text(), "SELECT N FROM Base WHERE Base.N > 0");
  ExpectCatalogSettled();
  // It compiles against the catalog, in this session and in a new one.
  user.Unprepare();
  EXPECT_NO_THROW(user.Prepare());
  std::unique_ptr<TQLXLocalSessionManager> other = peer->NewSession("Other");
  TQLXLocalDatabaseManager& db = peer->Db("D", other.get());
  db.Open(1);
  auto* read = static_cast<TQLXView*>(db.Catalog().DefaultSchema()->Views().FindByName("V2", true));
  EXPECT_NO_THROW(read->Prepare());
  EXPECT_EQ(read->ReferencedTables().GetItem(0)->Name(), "Base");
}

// The other session's shared hold on the view conflicts with the lock that altering needs. The
// lock is asked for by the begin call, so the refusal comes before there is a changed definition
// to cancel.
TEST_F(DdlTest, AlterViewOfAViewAnotherSessionHasOpenFailsBeforeAnyChange) {
  CreateTable("T");
  CreateView(Db(), "V", "SELECT N FROM T");
  std::unique_ptr<TQLXLocalSessionManager> other = peer->NewSession("Other");
  TQLXLocalDatabaseManager& db = peer->Db("D", other.get());
  db.Open(1);
  auto* view = static_cast<TQLXView*>(db.Catalog().DefaultSchema()->Views().FindByName("V", true));
  TQLXSchemaObjectManager& open = db.ViewManagers().OpenManager(*view, TQLXConfigLockType::Shared);
  TakeStatuses();
  EXPECT_EQ(CodeOf([&] { Db().BeginAlterView("V"); }), ecCannotLock);
  EXPECT_EQ(TakeStatuses(), (std::vector<std::string>{"Altering the view V...",
                                                      "The alteration of the view V did not complete"}));
  ExpectCatalogSettled();
  // Gives up the shared hold. Without this the second BeginAlterView would fail with ecCannotLock
  // as the first did.
  open.Close(false, true, true);

  TQLXView& altered = Db().BeginAlterView("V");
  altered.Definition().SetText("SELECT N AS Number FROM T");
  Db().CommitAlterView(altered);
  // The first column of the select list sits at index 1, not 0. The alias shows that the commit
  // derived the view's columns again from the new text.
  EXPECT_EQ(altered.Columns().GetItem(1)->Name(), "Number");
  ExpectCatalogSettled();
}

// ---------------------------------------------------------------------------
// Triggers

TQLXTrigger& CreateTrigger(TQLXLocalDatabaseManager& db, const std::string& tableName,
                           const std::string& name, std::optional<Int32> position = {}) {
  TQLXBaseTable* table = nullptr;
  TQLXTrigger& trigger = db.BeginCreateTrigger(tableName, table, name);
  trigger.SetActionTime(TRIGGER_TIME_AFTER);
  trigger.SetActionType(TRIGGER_TYPE_INSERT);
  // The body repeats the trigger's name, so it has to be put together from the name passed in.
  trigger.SetBodyText("TRIGGER \"" + name + "\"\r\nBEGIN\r\nEND");
  // Without a position no index is asked for and the trigger goes behind those already there: A
  // and then B gives the order A, B.
  if (position) {
    // POSITION n asks for index n - 1.
    trigger.SetPositionRequested(true);
    // The index is passed on unchecked: position 0 asks for -1 and 99 for 98. Bringing it into
    // range is left to the commit.
    trigger.SetIndexInOwner(*position - 1);
  }
  db.CommitCreateTrigger(*table, trigger);
  return trigger;
}

// Lists the names in the collection's own order, which is the order that a position changes.
std::vector<std::string> TriggerNames(const TQLXBaseTable& table) {
  std::vector<std::string> names;
  for (Int32 i = 0; i < table.Triggers().Count(); ++i) names.push_back(table.Triggers().GetItem(i)->Name());
  return names;
}

TEST_F(DdlTest, APositionPutsATriggerInItsPlace) {
  CreateTable("T");
  CreateTrigger(Db(), "T", "A");
  CreateTrigger(Db(), "T", "B");
  struct Case {
    Int32 position;
    std::vector<std::string> order;
  };
  // With A and B at indexes 0 and 1, position 2 asks for index 1 and lands between them. Position
  // 99 asks for 98 and ends up last, while 0 and -3 ask for -1 and -4 and end up first, just as
  // position 1 does.
  for (const Case& c : std::vector<Case>{{1, {"X", "A", "B"}},
                                         {0, {"X", "A", "B"}},
                                         {-3, {"X", "A", "B"}},
                                         {2, {"A", "X", "B"}},
                                         {99, {"A", "B", "X"}}}) {
    SCOPED_TRACE(c.position);
    CreateTrigger(Db(), "T", "X", c.position);
    EXPECT_EQ(TriggerNames(Table("T")), c.order);
    ExpectCatalogSettled();
    // Takes X out again, so that the next case also starts from A, B.
    Db().DropTrigger("T", "X");
  }
  // ALTER TRIGGER ... POSITION moves it.
  TQLXBaseTable* table = nullptr;
  TQLXTrigger& b = Db().BeginAlterTrigger("T", table, "B");
  b.SetPositionRequested(true);
  // Set directly as an index, so 0 is the first place. B moves from index 1 to 0 and A follows it.
  b.SetIndexInOwner(0);
  Db().CommitAlterTrigger(*table, b);
  EXPECT_EQ(TriggerNames(Table("T")), (std::vector<std::string>{"B", "A"}));
  // A rename keeps the trigger's place: the former A stays second.
  Db().RenameTrigger("T", "A", "Audit");
  EXPECT_EQ(TriggerNames(Table("T")), (std::vector<std::string>{"B", "Audit"}));
  ExpectCatalogSettled();
}

TEST_F(DdlTest, DisabledTriggersStayDisabledInThisSessionOnly) {
  CreateTable("T");
  CreateTrigger(Db(), "T", "A");
  CreateTrigger(Db(), "T", "B");
  const std::string catalogBefore = Bytes(Folder() + "QLXDatabase.QLXCat");
  TakeStatuses();
  Db().DisableTriggers("T");
  EXPECT_EQ(TakeStatuses(), (std::vector<std::string>{"The trigger A was disabled successfully",
                                                      "The trigger B was disabled successfully"}));
  EXPECT_FALSE(Table("T").Triggers().GetItem(0)->Enabled());
  EXPECT_FALSE(Table("T").Triggers().GetItem(1)->Enabled());
  // One trigger is switched back on by name while A stays off, so the two states differ from here
  // on.
  Db().EnableTrigger("T", "B");
  EXPECT_EQ(TakeStatuses(), std::vector<std::string>{"The trigger B was enabled successfully"});
  EXPECT_TRUE(Table("T").Triggers().GetItem(1)->Enabled());
  // Unchanged bytes mean that the switches were kept in this session's memory and not stored.
  EXPECT_EQ(Bytes(Folder() + "QLXDatabase.QLXCat"), catalogBefore);

  std::unique_ptr<TQLXLocalSessionManager> other = peer->NewSession("Other");
  TQLXLocalDatabaseManager& db = peer->Db("D", other.get());
  db.Open(1);
  // Trigger A is still disabled in the first session, so finding it enabled here shows that the
  // state is not shared.
  EXPECT_TRUE(Table("T", &db).Triggers().GetItem(0)->Enabled());

  // The Alter privilege on the table is asked for.
  TQLXUser& user = AddUser("U");
  Db().Grant("U", "T", pkSelect, TQLXGrantObjectKind::Table);
  // Stays in force to the end of the test, so the check after the refused call also runs as U, who
  // has been granted Select on T and not Alter.
  TQLXRunAsUser as(Db(), &user);
  EXPECT_EQ(CodeOf([&] { Db().DisableTrigger("T", "B"); }), ecNoPrivilege);
  EXPECT_TRUE(Table("T").Triggers().GetItem(1)->Enabled());
}

// ---------------------------------------------------------------------------
// Functions and procedures

TEST_F(DdlTest, RenameFunctionRenamesItWhereverItIsCalled) {
  // The function is called from a procedure body and from a view's query, so the rename has two
  // kinds of dependent text to rewrite besides the function's own heading. The references to all
  // three objects stay valid across the rename and show the new text.
  CreateTable("T");
  TQLXRoutine& function = Db().BeginCreateRoutine(TQLXRoutineKind::Function, "Twice");
  FillRoutine(function,
              "CREATE FUNCTION \"Twice\" (IN n INTEGER) RETURNS INTEGER BEGIN RETURN n * 2; END");
  Db().CommitCreateRoutine(function);
  TQLXRoutine& procedure = Db().BeginCreateRoutine(TQLXRoutineKind::Procedure, "Caller");
  FillRoutine(procedure, "CREATE PROCEDURE \"Caller\" (INOUT x INTEGER) BEGIN SET x = Twice(x); END");
  Db().CommitCreateRoutine(procedure);
  TQLXView& view = CreateView(Db(), "V", "SELECT Twice(N) AS M FROM T");
  ExpectCatalogSettled();

  TakeStatuses();
  Db().RenameRoutine(TQLXRoutineKind::Function, "Twice", "Double");
  EXPECT_EQ(TakeStatuses(), (std::vector<std::string>{"Renaming the function Twice...",
                                                      "The function Double was renamed successfully"}));
  // The stored statement starts at FUNCTION: the word CREATE of the text that was passed in is not
  // kept.
  EXPECT_EQ(function.Statement().Text(),
            "FUNCTION \"Double\" (IN n INTEGER) RETURNS INTEGER BEGIN RETURN n * 2; END");
  EXPECT_EQ(procedure.Statement().Text(),
            "PROCEDURE \"Caller\" (INOUT x INTEGER) BEGIN SET x = Double(x); END");
  EXPECT_EQ(view.Definition().Text(), "SELECT Double(N) AS M FROM T");
  ExpectCatalogSettled();
  // Caller is a procedure, yet its name is refused for a function: the two kinds share one set of
  // names.
  EXPECT_EQ(CodeOf([&] { Db().RenameRoutine(TQLXRoutineKind::Function, "Double", "Caller"); }),
            ecAlreadyExists);
  // The procedure and the view still call Double, so it cannot go while they exist.
  EXPECT_EQ(CodeOf([&] { Db().DropRoutine(TQLXRoutineKind::Function, "Double"); }),
            ecStillReferenced);
  ExpectCatalogSettled();
}

// A routine runs with its owner's rights: Alter on the database alone does
// not let another user give it a body of their own.
TEST_F(DdlTest, AlteringAnotherUsersRoutineNeedsItsOwnerOrAnAdministrator) {
  TQLXRoutine& procedure = Db().BeginCreateRoutine(TQLXRoutineKind::Procedure, "P");
  FillRoutine(procedure, "CREATE PROCEDURE \"P\" () BEGIN END");
  Db().CommitCreateRoutine(procedure);
  TQLXUser& user = AddUser("U");
  // U may alter and create in the database.
  peer->session->ConfigManager()->BeginUpdate();
  peer->Entry("D").Grant(peer->session->CurrentUser(), &user, pkAlter);
  peer->Entry("D").Grant(peer->session->CurrentUser(), &user, pkCreate);
  peer->session->ConfigManager()->CommitUpdate();
  // Execute lets U run P. Together with Alter on the database it still does not allow U to replace
  // P's body.
  Db().Grant("U", "P", pkExecute, TQLXGrantObjectKind::Procedure);

  TQLXRunAsUser as(Db(), &user);
  TakeStatuses();
  // Refused in the begin call, so there is no altered routine to cancel. The pair of messages is
  // reported all the same.
  const EQLXException error = ErrorOf([&] { Db().BeginAlterRoutine(TQLXRoutineKind::Procedure, "P"); });
  EXPECT_EQ(error.ErrorCode(), ecNoPrivilege);
  EXPECT_EQ(error.ErrorMsg(),
            "The current user does not have the proper privileges to perform this operation "
            "(ALTER PROCEDURE P)");
  EXPECT_EQ(TakeStatuses(), (std::vector<std::string>{"Altering the procedure P...",
                                                      "The alteration of the procedure P did not complete"}));
  ExpectCatalogSettled();

  // Its own routine U alters.
  TQLXRoutine& own = Db().BeginCreateRoutine(TQLXRoutineKind::Procedure, "Mine");
  FillRoutine(own, "CREATE PROCEDURE \"Mine\" () BEGIN END");
  Db().CommitCreateRoutine(own);
  TQLXRoutine& altered = Db().BeginAlterRoutine(TQLXRoutineKind::Procedure, "Mine");
  FillRoutine(altered, "CREATE PROCEDURE \"Mine\" (IN a INTEGER) BEGIN END");
  Db().CommitAlterRoutine(altered);
  // The routine was created without parameters, so the count of 1 can come only from the altered
  // text.
  EXPECT_EQ(altered.Params().Count(), 1);
  ExpectCatalogSettled();
}

}  // namespace
}  // namespace qlx::ddl_test
