// Two processes on one configuration through the components: the second
// reads a database the first holds open, and finds the first one's session
// slot free once it has disconnected.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "child_process.h"
#include "component_fixture.h"
#include "qlxfile.h"

namespace quillbase::testing {
namespace {

using qlx::testing::ChildProcess;
using qlx::testing::TempFolder;

// In the child: its own runtime and session, driven by commands.
struct ChildSide {
  std::unique_ptr<TQLXRuntime> runtime;
};

TEST(ComponentProcesses, ASecondProcessReadsAnOpenDatabaseAndSeesTheSlotFreed) {
  TempFolder folder;
  const std::string path = folder.Path();
  auto side = std::make_shared<ChildSide>();
  // Forked first: the child inherits no file or lock of the test's.
  ChildProcess child([side, path](const std::string& command) -> std::string {
    if (command == "read") {
      side->runtime = std::make_unique<TQLXRuntime>();
      TQLXEngineSettings settings = DefaultEngine()->Settings();
      settings.ConfigPath = path;
      DefaultEngine()->SetSettings(settings);
      TQLXSession& session = *DefaultSession();
      session.SetSessionName("Reader");
      UseAdministrator(session);
      TQLXDatabase& stock = session.OpenDatabase("Stock");
      return "rows " + std::to_string(stock.Execute("SELECT * FROM Items"));
    }
    if (command == "slot1") {
      // Session slot 1 is the first byte of the lock file.
      qlx::platform::File file;
      if (!file.Open(path + "/QLXConfig.QLXLck", {}).Ok()) return "no lock file";
      return file.Lock({0, 1}).Ok() ? "free" : "held";
    }
    if (command == "end") {
      side->runtime.reset();
      return "ended";
    }
    return "unknown";
  });

  TQLXRuntime runtime;
  TQLXEngineSettings settings = DefaultEngine()->Settings();
  settings.ConfigPath = path;
  DefaultEngine()->SetSettings(settings);
  TQLXSession& session = *DefaultSession();
  UseAdministrator(session);
  std::filesystem::create_directory(path + "/stock");
  AddDatabase(session, "Stock", path + "/stock");
  TQLXDatabase stock;
  stock.SetDatabaseName("Stock");
  stock.SetDatabase("Stock");
  stock.Execute("CREATE TABLE Items (Id INTEGER)");
  stock.Execute("INSERT INTO Items VALUES (1)");
  stock.Execute("INSERT INTO Items VALUES (2)");
  ASSERT_TRUE(stock.Connected());

  EXPECT_EQ(child.Ask("slot1"), "held");
  EXPECT_EQ(child.Ask("read"), "rows 2");
  session.Close();
  EXPECT_FALSE(stock.Connected());
  EXPECT_EQ(child.Ask("slot1"), "free");
  EXPECT_EQ(child.Ask("end"), "ended");
}

}  // namespace
}  // namespace quillbase::testing
