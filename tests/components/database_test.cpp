// The database component: open by alias or name, use counts, transactions,
// statements, and the end of the runtime with everything open.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "component_fixture.h"

namespace quillbase::testing {
namespace {

// Each test starts with the default session logged in through UseAdministrator and one engine
// database, Stock, whose folder exists before AddDatabase receives its path. A component's own
// name is separate from the engine name: Name gives it an alias and binds it to Stock, so Main,
// Held and Mine below all reach the same data.
class DatabaseComponent : public ComponentTest {
 protected:
  DatabaseComponent() {
    UseAdministrator(Session());
    std::filesystem::create_directory(Folder() + "/stock");
    AddDatabase(Session(), "Stock", Folder() + "/stock");
  }

  // A database component of the default session for the engine database
  // Stock under alias.
  static void Name(TQLXDatabase& database, const std::string& alias) {
    database.SetDatabaseName(alias);
    database.SetDatabase("Stock");
  }
};

TEST_F(DatabaseComponent, SessionOpenMakesOneTemporaryComponentWithUseCounts) {
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "keeping connections" : "not keeping connections");
    Session().SetKeepConnections(keep);
    TQLXDatabase& first = Session().OpenDatabase("Stock");
    // The lower-case name must find the component made one line earlier. The same address and a
    // use count of 2 show that the second open adds a use instead of a second component.
    TQLXDatabase& second = Session().OpenDatabase("stock");
    ASSERT_EQ(&first, &second);
    EXPECT_TRUE(first.Temporary());
    EXPECT_TRUE(first.Connected());
    EXPECT_EQ(first.UseCount(), 2);
    EXPECT_EQ(first.KeepConnection(), keep);
    Session().CloseDatabase(first);
    EXPECT_EQ(first.UseCount(), 1);
    // The count goes from 1 to 0 here. Without kept connections the session no longer finds the
    // component afterwards, so first is touched again only in the keep branch.
    Session().CloseDatabase(first);
    if (keep) {
      EXPECT_EQ(Session().FindDatabase("Stock"), &first);
      EXPECT_TRUE(first.Connected());
      first.SetKeepConnection(false);  // unused: closes
      EXPECT_FALSE(first.Connected());
      Session().Close();  // frees the temporary component
    }
    // Both passes must end here without a Stock component: the first loses it at zero uses, the
    // second through the session's Close. A leftover would also spoil the pass that follows.
    EXPECT_EQ(Session().FindDatabase("Stock"), nullptr);
  }
}

TEST_F(DatabaseComponent, AnUnknownEngineDatabaseLeavesNoTemporaryBehind) {
  std::string message;
  EXPECT_NE(ErrorCodeOf([&] { Session().OpenDatabase("Nowhere"); }, &message), 0);
  // The failed open must also undo the component it needed for the attempt, otherwise the session
  // would still find one under this name.
  EXPECT_EQ(Session().FindDatabase("Nowhere"), nullptr);
}

TEST_F(DatabaseComponent, ComponentRefusals) {
  TQLXDatabase database;
  EXPECT_EQ(DatabaseErrorOf([&] { database.Open(); }), "Database name is missing");
  Name(database, "Stock");
  TQLXDatabase other;
  // The new name differs from Stock in case and by a trailing blank and still collides, while the
  // message quotes it as it was given.
  EXPECT_EQ(DatabaseErrorOf([&] { other.SetDatabaseName("STOCK "); }),
            "Database name 'STOCK ' already exists");
  // A named but closed component is refused for being closed. An open one without a transaction
  // gets a different message, checked in Transactions.
  EXPECT_EQ(DatabaseErrorOf([&] { database.Commit(); }),
            "Cannot perform this operation on a closed database");
  database.Open();
  EXPECT_EQ(database.Session(), &Session());
  EXPECT_TRUE(Session().Connected());  // opening connects the session
  EXPECT_EQ(DatabaseErrorOf([&] { database.SetDatabaseName("Other"); }),
            "Cannot perform this operation on an open database");
  database.Close();

  TQLXDatabase lost;
  Name(lost, "Lost");
  // An unknown session name is accepted when set and refused by Open, so the same component can be
  // given another name and opened after the failure.
  lost.SetSessionName("Nobody");
  EXPECT_EQ(DatabaseErrorOf([&] { lost.Open(); }), "Session name 'Nobody' is not valid");
  lost.SetSessionName("");
  lost.Open();  // the default session
  EXPECT_EQ(lost.Session(), &Session());
}

TEST_F(DatabaseComponent, AnUnusedTemporaryGivesWayToAComponentOfItsName) {
  Session().CloseDatabase(Session().OpenDatabase("Stock"));  // kept, unused
  ASSERT_NE(Session().FindDatabase("Stock"), nullptr);
  TQLXDatabase own;
  // A name held by a program's own component is refused with "already exists"; here the holder is
  // a temporary with no uses, which is dropped so that the new component can take the name.
  Name(own, "Stock");
  EXPECT_EQ(Session().FindDatabase("Stock"), &own);
}

TEST_F(DatabaseComponent, Transactions) {
  TQLXDatabase database;
  Name(database, "Main");
  // Nothing calls Open before this, so Execute has to connect the component itself.
  database.Execute("CREATE TABLE Items (Id INTEGER, Name VARCHAR(20))");
  database.Execute("CREATE TABLE Costs (Id INTEGER)");
  database.StartTransaction();
  EXPECT_TRUE(database.InTransaction());
  // Naming a single table makes no difference: one transaction at a time per component. The
  // message carries the alias Main, not the engine name Stock.
  EXPECT_EQ(DatabaseErrorOf([&] { database.StartTransaction({"Items"}); }),
            "Database 'Main' already has an active transaction");
  database.Rollback();
  EXPECT_EQ(DatabaseErrorOf([&] { database.Commit(); }),
            "Database 'Main' has no active transaction");
  // Table names may arrive as narrow or wide strings, but not as numbers. Positions count from
  // zero: Items is 0, Costs is 1, and the integer 3 is refused as position 2.
  EXPECT_EQ(DatabaseErrorOf([&] {
              database.StartTransactionValues(std::vector<TQLXVariant>{std::string("Items"),
                                                                       std::u16string(u"Costs"),
                                                                       std::int64_t{3}});
            }),
            "Invalid table name passed to StartTransaction in position 2");
  // The two valid names ahead of the bad one must not leave a transaction started.
  EXPECT_FALSE(database.InTransaction());
  database.StartTransactionValues(std::vector<TQLXVariant>{std::string("Items"),
                                                           std::u16string(u"Costs")});
  // The two question marks take these values in order: 1 goes to Id and Bolt to Name, which the
  // DELETE by name below relies on.
  TQLXParams params = {{"", TQLXFieldType::ftInteger, TQLXParamType::ptInput, 0, std::int64_t{1}},
                       {"", TQLXFieldType::ftString, TQLXParamType::ptInput, 20,
                        std::string("Bolt")}};
  EXPECT_EQ(database.Execute("INSERT INTO Items VALUES (?, ?)", &params), 1);
  database.Commit(TQLXDatabase::TQLXCommitFlush::Force);
  EXPECT_FALSE(database.InTransaction());
  // Execute answers the number of rows it changed, so 1 also shows that the committed row is
  // there.
  EXPECT_EQ(database.Execute("DELETE FROM Items WHERE Name = 'Bolt'"), 1);
  std::string message;
  EXPECT_NE(ErrorCodeOf([&] { database.StartTransaction({"NoSuchTable"}); }, &message), 0);
  EXPECT_NE(message.find("NoSuchTable"), std::string::npos) << message;
  EXPECT_FALSE(database.InTransaction());
}

TEST_F(DatabaseComponent, ClosingEndsTheTransactionAndReleasesItsLocks) {
  TQLXDatabase database;
  Name(database, "Main");
  database.Execute("CREATE TABLE Items (Id INTEGER)");
  database.StartTransaction({"Items"});

  TQLXSession other;
  other.SetSessionName("Other");
  UseAdministrator(other);
  TQLXDatabase second(&other);
  Name(second, "Main");
  second.Open();
  std::string message;
  // The default session's transaction holds Items, so this start has to fail. Without that
  // failure, the success after Close would say nothing about released locks.
  EXPECT_NE(ErrorCodeOf([&] { second.StartTransaction({"Items"}, 0); }, &message), 0);
  EXPECT_FALSE(second.InTransaction());

  // Closing with neither Commit nor Rollback must end the transaction. The same start that failed
  // above then succeeds for the other session.
  database.Close();
  EXPECT_FALSE(database.InTransaction());
  EXPECT_EQ(database.Handle(), nullptr);
  second.StartTransaction({"Items"}, 0);
  second.Commit();
}

// An exclusive open let go at once tells whether another session has the
// database open; it leaves nothing held behind, and an unknown database
// raises as its open would.
TEST_F(DatabaseComponent, DatabaseInUseTellsWhetherAnotherSessionHasItOpen) {
  EXPECT_FALSE(Session().DatabaseInUse("Stock"));
  TQLXSession other;
  other.SetSessionName("Other");
  UseAdministrator(other);
  TQLXDatabase held(&other);
  Name(held, "Held");
  // This open follows a DatabaseInUse call of the default session, and would be blocked if that
  // call's exclusive open were still held.
  held.Open();
  // The question names the engine database Stock, not the alias Held. The answers go false, true,
  // false as the other session opens and closes it.
  EXPECT_TRUE(Session().DatabaseInUse("Stock"));
  held.Close();
  EXPECT_FALSE(Session().DatabaseInUse("Stock"));

  TQLXDatabase mine;
  Name(mine, "Mine");
  mine.Open();
  EXPECT_TRUE(other.DatabaseInUse("Stock"));
  mine.Close();
  EXPECT_NE(ErrorCodeOf([&] { Session().DatabaseInUse("Nowhere"); }), 0);
}

TEST_F(DatabaseComponent, AComponentOutlivingItsSessionFallsBackToTheDefault) {
  auto session = std::make_unique<TQLXSession>();
  session->SetSessionName("Short");
  UseAdministrator(*session);
  TQLXDatabase database(session.get());
  Name(database, "Main");
  database.Open();
  TQLXDatabase& temporary = session->OpenDatabase("Stock");
  EXPECT_TRUE(temporary.Temporary());
  session->Close();  // frees the temporary, closes the program's own
  EXPECT_EQ(session->FindDatabase("Stock"), nullptr);
  // Only the temporary leaves the session's list. The program's component stays registered, merely
  // closed, and the reference named temporary must not be used any more.
  EXPECT_EQ(session->FindDatabase("Main"), &database);
  EXPECT_FALSE(database.Connected());
  // Opened again so that the session's destructor meets a connected component and has to close it
  // before letting it go.
  database.Open();
  session.reset();
  EXPECT_FALSE(database.Connected());
  EXPECT_EQ(database.Session(), &Session());
  EXPECT_EQ(database.SessionName(), "");
  database.Open();
  EXPECT_TRUE(Session().Connected());
}

TEST_F(DatabaseComponent, EndingTheRuntimeWithEverythingOpenIsClean) {
  auto session = std::make_unique<TQLXSession>();
  session->SetSessionName("Program");
  UseAdministrator(*session);
  auto database = std::make_unique<TQLXDatabase>(session.get());
  Name(*database, "Main");
  database->Execute("CREATE TABLE Items (Id INTEGER)");
  database->StartTransaction();
  // One transaction per database: the other session's open is enough.
  EXPECT_TRUE(Session().OpenDatabase("Stock").Connected());
  ASSERT_TRUE(session->Connected());
  EndRuntime();
  // The program's own components outlive the runtime, closed and unbound.
  EXPECT_FALSE(session->Connected());
  EXPECT_FALSE(database->Connected());
  EXPECT_FALSE(database->InTransaction());
  // A session that outlives the runtime raises on Open; it does not start a new runtime.
  EXPECT_EQ(DatabaseErrorOf([&] { session->Open(); }), "The engine runtime has ended");
  // Both destructors run with the runtime already gone, the component before the session it was
  // bound to.
  database.reset();
  session.reset();
}

}  // namespace
}  // namespace quillbase::testing
