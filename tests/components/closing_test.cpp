// A database, a session or the runtime going while datasets are open on it:
// the datasets end closed (their edits cancelled, their BLOB streams cut
// off) before the engine objects under them go, in whatever order the
// program lets go of its components.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "component_fixture.h"

namespace quillbase::testing {
namespace {

enum class Scene { Table, Query, MasterDetail, Editing, BlobStream };
enum class Ending { DatabaseClosed, DatabaseDestroyed, SessionClosed, TemporaryGoesWithSession,
                    RuntimeEnded };

// The datasets of a scene, each counting its AfterClose.
struct Opened {
  std::vector<std::unique_ptr<TQLXDBDataSet>> dataSets;
  std::vector<std::unique_ptr<TQLXDataSource>> sources;
  std::vector<std::unique_ptr<TQLXBlobStream>> streams;
  std::map<const TQLXBaseDataSet*, int> afterClose;

  template <typename T>
  T& Add(const std::string& alias) {
    auto dataSet = std::make_unique<T>();
    dataSet->SetDatabaseName(alias);
    dataSet->SetEvent(TQLXDataSetEvent::AfterClose,
                      [this](TQLXBaseDataSet& sender) { ++afterClose[&sender]; });
    T& added = *dataSet;
    dataSets.push_back(std::move(dataSet));
    return added;
  }
  TQLXTable& Table(const std::string& alias, const std::string& name) {
    TQLXTable& table = Add<TQLXTable>(alias);
    table.SetTableName(name);
    return table;
  }
};

class ClosingTest : public ComponentTest {
 protected:
  ClosingTest() {
    UseAdministrator(Session());
    std::filesystem::create_directory(Folder() + "/stock");
    AddDatabase(Session(), "Stock", Folder() + "/stock");
    TQLXDatabase setup;
    setup.SetDatabaseName("Setup");
    setup.SetDatabase("Stock");
    for (const char* sql :
         {"CREATE TABLE Stock (ID INTEGER PRIMARY KEY, Code VARCHAR(10))",
          "INSERT INTO Stock VALUES (1, 'A'), (2, 'B'), (3, 'C')",
          "CREATE TABLE Costs (LineID INTEGER PRIMARY KEY, StockID INTEGER, Cost INTEGER)",
          "CREATE INDEX scStockIND ON Costs (StockID)",
          "INSERT INTO Costs VALUES (1, 3, 300), (2, 1, 100), (3, 3, 301), (4, 1, 101)",
          "CREATE TABLE Notes (Id INTEGER PRIMARY KEY, Notes CLOB)",
          "INSERT INTO Notes VALUES (1, 'first note')"})
      setup.Execute(sql);
  }

  // The program's database component for the engine database Stock.
  static std::unique_ptr<TQLXDatabase> MainDatabase() {
    auto database = std::make_unique<TQLXDatabase>();
    database->SetDatabaseName("Main");
    database->SetDatabase("Stock");
    database->Open();
    return database;
  }

  // The first column of sql's rows, joined by commas, read afresh (in a new
  // runtime when the test ended the first).
  std::string Read(const std::string& sql) {
    if (DefaultEngine() == nullptr) {
      runtime_ = std::make_unique<TQLXRuntime>();
      TQLXEngineSettings settings = Engine().Settings();
      settings.ConfigPath = Folder();
      Engine().SetSettings(settings);
      UseAdministrator(Session());
    }
    TQLXQuery query;
    query.SetDatabaseName("Stock");
    query.SetSQLText(sql);
    query.Open();
    std::string text;
    for (; !query.Eof(); query.Next())
      text += (text.empty() ? "" : ",") + query.Fields(0).AsString();
    return text;
  }

  // Opens scene's datasets on the database named alias.
  static void Open(Scene scene, const std::string& alias, Opened& opened) {
    switch (scene) {
      case Scene::Table:
        opened.Table(alias, "Stock").Open();
        break;
      case Scene::Query: {
        TQLXQuery& query = opened.Add<TQLXQuery>(alias);
        query.SetSQLText("SELECT * FROM Costs WHERE Cost > 100");
        query.Open();
        query.Next();
        // Prepared and closed, it still holds the database.
        TQLXQuery& prepared = opened.Add<TQLXQuery>(alias);
        prepared.SetSQLText("SELECT Code FROM Stock");
        prepared.Prepare();
        break;
      }
      case Scene::MasterDetail: {
        TQLXTable& master = opened.Table(alias, "Stock");
        opened.sources.push_back(std::make_unique<TQLXDataSource>(&master));
        TQLXTable& detail = opened.Table(alias, "Costs");
        detail.SetIndexName("scStockIND");
        detail.SetMasterSource(opened.sources.back().get());
        detail.SetMasterFields("ID");
        // The master, opened last, closes first: the detail hears it while
        // its own cursor is still open.
        detail.Open();
        master.Open();
        break;
      }
      case Scene::Editing: {
        TQLXTable& table = opened.Table(alias, "Stock");
        table.Open();
        table.Edit();
        table.FieldByName("Code").SetValue(std::string("P"));
        table.Post();
        table.Next();
        table.Edit();
        table.FieldByName("Code").SetValue(std::string("U"));
        break;
      }
      case Scene::BlobStream: {
        TQLXTable& notes = opened.Table(alias, "Notes");
        notes.Open();
        opened.streams.push_back(
            notes.CreateBlobStream(notes.FieldByName("Notes"), TQLXBlobStreamMode::bmRead));
        notes.Edit();
        opened.streams.push_back(
            notes.CreateBlobStream(notes.FieldByName("Notes"), TQLXBlobStreamMode::bmWrite));
        opened.streams.back()->Write("unposted", 8);
        break;
      }
    }
  }
};

class ClosingUnderDataSets : public ClosingTest,
                             public ::testing::WithParamInterface<std::tuple<Scene, Ending>> {};

TEST_P(ClosingUnderDataSets, EveryDataSetEndsClosedOnceAndNothingUnpostedIsWritten) {
  const auto [scene, ending] = GetParam();
  const bool temporary = ending == Ending::TemporaryGoesWithSession;
  std::unique_ptr<TQLXDatabase> database = temporary ? nullptr : MainDatabase();
  Opened opened;
  Open(scene, temporary ? "Stock" : "Main", opened);
  if (database) {
    EXPECT_EQ(database->DataSetCount(), static_cast<int>(opened.dataSets.size()));
  }
  std::map<const TQLXBaseDataSet*, bool> wasActive;
  for (const auto& dataSet : opened.dataSets) wasActive[dataSet.get()] = dataSet->Active();

  switch (ending) {
    case Ending::DatabaseClosed:
      database->Close();
      EXPECT_EQ(database->DataSetCount(), 0);
      break;
    case Ending::DatabaseDestroyed:
      database.reset();
      break;
    case Ending::SessionClosed:
    case Ending::TemporaryGoesWithSession:
      Session().Close();
      if (database) {
        EXPECT_FALSE(database->Connected());
      }
      break;
    case Ending::RuntimeEnded:
      EndRuntime();
      break;
  }

  for (const auto& dataSet : opened.dataSets) {
    EXPECT_FALSE(dataSet->Active());
    EXPECT_EQ(dataSet->Database(), nullptr);
    EXPECT_EQ(dataSet->DBFlags(), 0);
    EXPECT_EQ(opened.afterClose[dataSet.get()], wasActive[dataSet.get()] ? 1 : 0);
  }
  // A stream of a closed dataset reads and writes nothing, and goes quietly.
  char byte = 0;
  for (const auto& stream : opened.streams) {
    EXPECT_EQ(stream->Read(&byte, 1), 0);
    EXPECT_EQ(stream->Write(&byte, 1), 0);
  }
  opened.streams.clear();
  if (scene == Scene::Editing) {
    EXPECT_EQ(Read("SELECT Code FROM Stock ORDER BY ID"), "P,B,C");
  }
  if (scene == Scene::BlobStream) {
    EXPECT_EQ(Read("SELECT Notes FROM Notes"), "first note");
  }
  // The datasets, closed, go after the database and the engine objects.
  opened.dataSets.clear();
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<Scene, Ending>>& info) {
  static const char* const scenes[] = {"Table", "Query", "MasterDetail", "Editing",
                                       "BlobStream"};
  static const char* const endings[] = {"DatabaseClosed", "DatabaseDestroyed", "SessionClosed",
                                        "TemporaryGoesWithSession", "RuntimeEnded"};
  return std::string(scenes[static_cast<int>(std::get<0>(info.param))]) + "_" +
         endings[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(
    , ClosingUnderDataSets,
    ::testing::Combine(::testing::Values(Scene::Table, Scene::Query, Scene::MasterDetail,
                                         Scene::Editing, Scene::BlobStream),
                       ::testing::Values(Ending::DatabaseClosed, Ending::DatabaseDestroyed,
                                         Ending::SessionClosed, Ending::TemporaryGoesWithSession,
                                         Ending::RuntimeEnded)),
    CaseName);

// C++ destroys a scope's objects in the reverse order of their declaration:
// either order is safe.
TEST_F(ClosingTest, EitherDeclarationOrderOfAQueryAndItsDatabaseIsSafe) {
  {
    TQLXQuery query;  // declared first: the database goes before it
    TQLXDatabase stock;
    stock.SetDatabaseName("Main");
    stock.SetDatabase("Stock");
    stock.Open();
    query.SetDatabaseName("Main");
    query.SetSQLText("SELECT * FROM Stock");
    query.Open();
  }
  {
    TQLXDatabase stock;
    stock.SetDatabaseName("Main");
    stock.SetDatabase("Stock");
    stock.Open();
    TQLXQuery query;  // declared last: it goes first and leaves the list
    query.SetDatabaseName("Main");
    query.SetSQLText("SELECT * FROM Stock");
    query.Open();
    EXPECT_EQ(stock.DataSetCount(), 1);
  }
  EXPECT_EQ(Read("SELECT Code FROM Stock ORDER BY ID"), "A,B,C");
}

// A dataset is on its database's list exactly while it holds the database:
// its open cursor, a query's own prepare, a closed table's index read.
TEST_F(ClosingTest, ADataSetIsListedWhileItHoldsItsDatabase) {
  std::unique_ptr<TQLXDatabase> database = MainDatabase();
  TQLXTable table;
  table.SetDatabaseName("Main");
  table.SetTableName("Stock");
  EXPECT_FALSE(table.IndexDefs().empty());
  EXPECT_EQ(database->DataSetCount(), 0);
  table.Open();
  TQLXQuery query;
  query.SetDatabaseName("Main");
  query.SetSQLText("SELECT * FROM Stock");
  query.Prepare();
  EXPECT_EQ(database->DataSetCount(), 2);
  table.Close();
  EXPECT_EQ(database->DataSetCount(), 1);
  database->CloseDataSets();  // the database stays open
  EXPECT_FALSE(query.Prepared());
  EXPECT_EQ(database->DataSetCount(), 0);
  EXPECT_TRUE(database->Connected());
  query.Open();
  EXPECT_EQ(database->DataSetCount(), 1);
}

// A BeforeClose handler that raises cannot keep a dataset open on a database
// that closes: the edit is cancelled, the dataset closed, the database
// closed, and the handler's failure raised afterwards.
TEST_F(ClosingTest, AHandlerThatRefusesToCloseIsOverruledAndReported) {
  std::unique_ptr<TQLXDatabase> database = MainDatabase();
  TQLXTable table;
  table.SetDatabaseName("Main");
  table.SetTableName("Stock");
  table.SetEvent(TQLXDataSetEvent::BeforeClose,
                 [](TQLXBaseDataSet&) { throw EQLXDatabaseError("Not now"); });
  table.Open();
  table.Edit();
  table.FieldByName("Code").SetValue(std::string("U"));
  EXPECT_EQ(DatabaseErrorOf([&] { database->Close(); }), "Not now");
  EXPECT_FALSE(table.Active());
  EXPECT_FALSE(database->Connected());
  EXPECT_EQ(Read("SELECT Code FROM Stock ORDER BY ID"), "A,B,C");
  // Refused on its own, the close stands.
  database->Open();
  table.Open();
  EXPECT_EQ(DatabaseErrorOf([&] { table.Close(); }), "Not now");
  EXPECT_TRUE(table.Active());
  table.SetEvent(TQLXDataSetEvent::BeforeClose, nullptr);
}

// Disconnect handlers that raise keep nothing open on engine objects that
// go: closing the session goes on (and reports the failure), and so does the
// runtime's end.
TEST_F(ClosingTest, DisconnectHandlersThatRaiseKeepNoDataSetOnAGoneEngine) {
  std::unique_ptr<TQLXDatabase> database = MainDatabase();
  database->SetBeforeDisconnect([](TQLXDatabase&) { throw EQLXDatabaseError("Stay"); });
  TQLXTable table;
  table.SetDatabaseName("Main");
  table.SetTableName("Stock");
  table.Open();
  EXPECT_EQ(DatabaseErrorOf([&] { Session().Close(); }), "Stay");
  EXPECT_FALSE(table.Active());
  EXPECT_FALSE(database->Connected());
  EXPECT_FALSE(Session().Connected());

  table.Open();
  Session().SetBeforeDisconnect([](TQLXSession&) { throw EQLXDatabaseError("Stay"); });
  EndRuntime();
  EXPECT_FALSE(table.Active());
  EXPECT_FALSE(database->Connected());
}

}  // namespace
}  // namespace quillbase::testing
