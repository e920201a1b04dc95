// Table storage running on a local session: what storage reports reaches the
// session's status handler and its log.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "fake_dbhost.h"
#include "qlxlocalsession.h"
#include "qlxmgrregistry.h"
#include "qlxtablemgr.h"
#include "table_test_support.h"

namespace qlx {
namespace {

using testing::FakeDbHost;
using testing::TempFolder;

// The fake database host, but storage's session is the local session.
class LocalSessionHost : public FakeDbHost {
 public:
  // The base class gets "/db" as its folder, which is why the test below finds the index file
  // under "/db/T". The session is held by reference and must outlive the host.
  LocalSessionHost(TQLXLockTarget& catalog, TQLXFileManager* files, TQLXStorageSession& session)
      : FakeDbHost(catalog, files, "/db"), local_(session) {}
  TQLXStorageSession& Session() override { return local_; }

 private:
  TQLXStorageSession& local_;
};

// A connected session on a configuration folder, and the table "T" (an
// Integer "N" with an index on it) whose files live in memory.
struct StorageOnSession : ::testing::Test {
  // The host and the registry refer to each other: the registry is built from the host, and the
  // host gets its pointer to the registry in the body, once both exist.
  StorageOnSession()
      : host(tree.catalog, &files, *session), registry(host) {
    host.systemUser = tree.root.SystemUser();
    host.tableManagers = &registry;
    table = tree.AddTable("T", {{"N", DT_INTEGER}});
    table_test::TableTree::AddIndex(*table, "ByN", {"N"});
    // Validation and the structure checksum come after the index is added, so both take it into
    // account.
    table->Validate();
    table->UpdateStructureChecksum();
    session->SetOnStatusMessage(
        [this](TQLXSessionManager&, const std::string& text) { shown.push_back(text); });
  }
  // The registry is emptied while the table, the in-memory files and the session that its managers
  // work with still exist.
  ~StorageOnSession() override { registry.Clear(); }

  // This runs as the initialiser of the session member, so it is static and uses just the engine
  // and the folder, which are declared earlier. The configuration path has to be set before the
  // engine starts.
  static std::unique_ptr<TQLXLocalSessionManager> Connected(TQLXEngineManager& engine,
                                                            const std::string& folder) {
    engine.Settings().SetConfigPath(folder);
    engine.Start();
    std::unique_ptr<TQLXLocalSessionManager> s(new TQLXLocalSessionManager(&engine, true, false));
    s->Connect("host:1", "Main", "");
    return s;
  }

  // The tests close the manager they get from here themselves.
  TQLXTableManager& Open() {
    return static_cast<TQLXTableManager&>(registry.OpenManager(*table, TQLXConfigLockType::Shared));
  }

  TempFolder folder;
  TQLXEngineManager engine;
  std::unique_ptr<TQLXLocalSessionManager> session = Connected(engine, folder.Path());
  table_test::CatalogTree tree;
  TQLXMemoryFileManager files{nullptr};
  LocalSessionHost host;
  TQLXTableManagers registry;
  TQLXBaseTable* table = nullptr;
  std::vector<std::string> shown;
};

TEST_F(StorageOnSession, AnIndexRebuiltAtOpenIsAWarningInTheSessionLog) {
  registry.GetTableManager(*table).CreateFiles();
  // The table's row file stays, so the open below has rows from which to rebuild the index.
  files.DeleteFile("/db/T" + session->TableFileExtension(TQLXTableFileKind::Index));
  TQLXTableManager& manager = Open();
  manager.Close(true, true, true);

  TQLXLogManager& log = *session->LogManager();
  // The rebuild must be the first event in the log, so nothing done by the fixture or by creating
  // the files may have logged anything before it.
  TQLXLogEvent event(&log);
  log.BeginRead();
  ASSERT_TRUE(log.ReadFirstEvent(event));
  log.EndRead();
  EXPECT_EQ(event.Category, LOG_CATEGORY_WARNING);
  EXPECT_EQ(event.RequestCode, 123);
  EXPECT_NE(event.Description.find("was rebuilt from the rows"), std::string::npos)
      << event.Description;
  EXPECT_EQ(event.SessionName, "Main");
}

TEST_F(StorageOnSession, VerificationMessagesReachTheStatusHandler) {
  registry.GetTableManager(*table).CreateFiles();
  TQLXTableManager& manager = Open();
  bool damaged = false;
  EXPECT_TRUE(manager.VerifyAndRepair(damaged, false, false));
  EXPECT_FALSE(damaged);
  manager.Close(true, true, true);
  // The whole list is compared, so an extra or reordered text fails the test. The handler was set
  // in the fixture, which means that creating and opening the files must send no text either.
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "Verifying the table T - Verifying rows (structure-only)...",
                       "Verifying the table T - Verifying index __PrimaryKey (structure-only)...",
                       "Verifying the table T - Verifying index ByN (structure-only)...",
                       "Verifying the table T - Verifying table contents (logical)...",
                   }));
}

}  // namespace
}  // namespace qlx
