// The session's configuration and catalog file managers over real files: an
// engine starting on an empty folder, a database registered and its catalog
// kept in its own folder, a failed configuration commit undone by cancel,
// a catalog file whose deletion fails, and the configuration's files kept
// readable by their owner alone.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cfgmgr_test_side.h"
#include "child_process.h"
#include "fault_os_files.h"
#include "qlxerror.h"
#include "qlxversion.h"
#include "table_test_support.h"

namespace qlx {
namespace {

using testing::CatalogSide;
using testing::ConfigSide;
using testing::DiskFileBytes;
using testing::FaultOSFileManager;
using testing::FileOp;
using testing::TempFolder;

bool Contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

TEST(SessionFileManagers, AnEmptyFolderGetsTheBuiltInsThatASecondEngineReads) {
  TempFolder folder;
  ConfigSide first(folder.Path());
  const std::string file = folder / "QLXConfig.QLXCfg";
  EXPECT_EQ(first.manager->GetFileName(), file);
  EXPECT_EQ(first.manager->GetBackupFileName(), file + ".Old");
  EXPECT_EQ(first.locks->GetLockFileName(), folder / "QLXConfig.QLXLck");
  EXPECT_EQ(first.manager->ChangeCounter(), 1);
  const std::string disk = DiskFileBytes(file);
  ASSERT_FALSE(disk.empty());
  // Always enciphered: no name of the tree shows in the file.
  EXPECT_FALSE(Contains(disk, "Administrator"));

  ConfigSide second(folder.Path());
  EXPECT_EQ(second.UserNames(), first.UserNames());
  ASSERT_NE(second.root->AdministratorUser(), nullptr);
  EXPECT_TRUE(second.root->IsAdministrator(second.root->AdministratorUser()));
  EXPECT_EQ(second.Bytes(), first.Bytes());

  // Every write stamps the engine's metadata version, whatever the tree
  // carried before.
  first.manager->BeginUpdate();
  first.root->SetVersion(ENGINE_METADATA_VERSION - 1);
  first.manager->CommitUpdate();
  second.manager->Open();
  EXPECT_EQ(second.root->GetVersion(), ENGINE_METADATA_VERSION);
}

TEST(SessionFileManagers, ARegisteredDatabaseKeepsItsCatalogInItsFolder) {
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted catalog" : "plain catalog");
    TempFolder folder;
    const std::string databaseFolder = folder / "sales";
    ASSERT_EQ(mkdir(databaseFolder.c_str(), 0700), 0);
    const std::string catalogFile = databaseFolder + "/QLXDatabase.QLXCat";
    {
      ConfigSide engine(folder.Path());
      engine.manager->BeginUpdate();
      TQLXDatabaseContainer* entry = engine.AddDatabase("Sales", databaseFolder, encrypted);
      engine.manager->CommitUpdate();

      CatalogSide sales(*engine.root, *entry, engine.files, engine.settings);
      EXPECT_EQ(sales.manager.GetFileName(), catalogFile);
      EXPECT_EQ(sales.locks.GetLockFileName(), databaseFolder + "/QLXDatabase.QLXLck");
      sales.manager.BeginUpdate();
      std::unique_ptr<TQLXBaseTable> table(static_cast<TQLXBaseTable*>(
          sales.catalog.DefaultSchema()->BaseTables().NewMember().release()));
      table->SetName("Orders");
      table->AddRowIDColumn();
      table_test::TableTree::AddColumn(*table, {"Amount", DT_INTEGER});
      table->EnsurePrimaryKey();
      table->SetLockNumber(sales.catalog.NextTableNumber());
      sales.catalog.DefaultSchema()->BaseTables().Add(table.get());
      table.release();
      sales.manager.CommitUpdate();
    }
    // The entry's encryption setting decides how the catalog is written.
    EXPECT_EQ(Contains(DiskFileBytes(catalogFile), "Orders"), !encrypted);

    ConfigSide later(folder.Path());
    auto* entry = static_cast<TQLXDatabaseContainer*>(
        later.root->Databases().FindByName("Sales", true));
    EXPECT_EQ(entry->Path(), databaseFolder);
    EXPECT_EQ(entry->EncryptedCatalog(), encrypted);
    CatalogSide sales(*later.root, *entry, later.files, later.settings);
    EXPECT_EQ(sales.loadsOrSaves, 1);
    auto* orders = static_cast<TQLXBaseTable*>(
        sales.catalog.DefaultSchema()->BaseTables().FindByName("Orders", false));
    ASSERT_NE(orders, nullptr);
    EXPECT_NE(orders->Columns().FindByName("Amount", false), nullptr);
    EXPECT_EQ(sales.catalog.GetVersion(), ENGINE_METADATA_VERSION);
  }
}

TEST(SessionFileManagers, AFailedCommitOfAUserDropOrRenameIsUndoneByCancel) {
  for (const bool drop : {true, false}) {
    SCOPED_TRACE(drop ? "DROP USER" : "RENAME USER");
    TempFolder folder;
    FaultOSFileManager files;
    ConfigSide engine(folder.Path(), &files);
    engine.CommitUser("Bob");
    const std::string file = engine.manager->GetFileName();
    const std::string before = DiskFileBytes(file);

    engine.manager->BeginUpdate();
    auto* bob = static_cast<TQLXUser*>(engine.root->Users().FindByName("Bob", true));
    if (drop) {
      bob->NotifyDropped();
      engine.root->Users().Delete(bob->IndexInOwner());
    } else {
      bob->NotifyRenamed("Robert");
      bob->SetName("Robert");
    }
    files.FailAt(FileOp::Write, "QLXConfig.QLXCfg", 1);
    EXPECT_THROW(engine.manager->CommitUpdate(), EQLXException);
    files.ClearFaults();
    EXPECT_TRUE(engine.manager->Updating());
    engine.manager->CancelUpdate();

    EXPECT_NE(engine.root->Users().FindByName("Bob", false), nullptr);
    EXPECT_EQ(engine.root->Users().FindByName("Robert", false), nullptr);
    EXPECT_EQ(DiskFileBytes(file), before);
    ConfigSide fresh(folder.Path());
    EXPECT_EQ(fresh.UserNames(), engine.UserNames());
  }
}

TEST(SessionFileManagers, ACatalogFileThatCannotBeDeletedIsAnError) {
  TempFolder folder;
  FaultOSFileManager files;
  ConfigSide engine(folder.Path(), &files);
  TQLXDatabaseContainer* entry = engine.AddDatabase("Sales", folder.Path(), false);
  CatalogSide sales(*engine.root, *entry, files, engine.settings);
  const std::string catalogFile = sales.manager.GetFileName();

  files.FailAt(FileOp::Delete, "QLXDatabase.QLXCat", 1);
  EXPECT_THROW(sales.manager.DeleteFile(), EQLXException);
  EXPECT_FALSE(DiskFileBytes(catalogFile).empty());
  files.ClearFaults();
  sales.manager.DeleteFile();
  EXPECT_FALSE(files.FileExists(catalogFile));
}

// The configuration keeps every password under a key built into the engine:
// the file, its ".Old" copy and the commit's side files are readable by
// their owner alone whatever the umask, and files found wider (made so by
// an earlier engine, or given rights while an engine held them) are
// narrowed when they are next written.
TEST(SessionFileManagers, TheConfigurationFilesAreReadableByTheirOwnerAlone) {
  const auto modeOf = [](const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
  };
  for (const mode_t mask : {mode_t{022}, mode_t{0}}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    const mode_t before = ::umask(mask);
    struct RestoreUmask {
      mode_t mask;
      ~RestoreUmask() { ::umask(mask); }
    } restore{before};
    TempFolder folder;
    FaultOSFileManager files;
    const std::string file = folder / "QLXConfig.QLXCfg";
    const std::string old = file + ".Old";
    const auto expectOwnerOnly = [&](const std::vector<std::string>& paths, const char* when) {
      for (const std::string& path : paths) EXPECT_EQ(modeOf(path), 0600) << path << " " << when;
    };
    {
      ConfigSide engine(folder.Path(), &files);
      expectOwnerOnly({file}, "when made");
      engine.CommitUser("Bob");
      expectOwnerOnly({file, old}, "after a commit");

      // Side files left by a killed earlier run, readable by all, are
      // written afresh; the settling of this commit fails, so that they
      // stay to be looked at (".New" is "<file>.New.Tmp" renamed).
      for (const std::string& side : {old + ".Tmp", file + ".New.Tmp"}) {
        std::ofstream(side) << "left by a killed run";
        ASSERT_EQ(::chmod(side.c_str(), 0644), 0);
      }
      files.FailAt(FileOp::Rename, ".Old.Tmp", 1);
      engine.CommitUser("Carol");
      files.ClearFaults();
      expectOwnerOnly({file, old + ".Tmp", file + ".New"}, "as side files");

      // Rights given to others while the engine holds the file: the next
      // commit (which completes the one above first) takes them away.
      ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
      engine.CommitUser("Dave");
      expectOwnerOnly({file, old}, "after a commit over a file made 0644");
      EXPECT_EQ(modeOf(file + ".New"), -1);
    }
    // Files made 0644 by an earlier engine: narrowed when next written.
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(old.c_str(), 0644), 0);
    ConfigSide later(folder.Path());
    later.CommitUser("Eve");
    expectOwnerOnly({file, old}, "after a later engine's commit");
    for (const char* user : {"Bob", "Carol", "Dave", "Eve"})
      EXPECT_NE(later.root->Users().FindByName(user, false), nullptr) << user;
  }
}

}  // namespace
}  // namespace qlx
