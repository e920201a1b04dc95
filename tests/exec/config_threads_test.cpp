// The configuration's tables with one session per thread: every session of
// the process reads every table of its own Configuration database while
// the other threads' sessions read theirs.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "qlxcatalog.h"
#include "qlxerror.h"
#include "qlxlocaldbmgr.h"
#include "qlxlocalsession.h"
#include "qlxschema.h"
#include "qlxtable.h"
#include "sql_setup.h"

namespace qlx::config_threads_test {
namespace {

TEST(ConcurrencyConfigurationTables, OneSessionPerThreadReadsEveryTable) {
  testing::TempFolder folder;
  testing::SqlTestDatabase db(folder.Path(), {.configOnDisk = true});
  std::vector<std::string> tables;
  TQLXBaseTables& listed = db.Session().ConfigDatabase()->Catalog().DefaultSchema()->BaseTables();
  for (Int32 i = 0; i < listed.Count(); ++i)
    if (listed.GetItem(i)->SystemTableClass() != nullptr) tables.push_back(listed.GetItem(i)->Name());
  ASSERT_FALSE(tables.empty());
  constexpr int kThreads = 2;
  constexpr int kRounds = 2;
  std::vector<testing::SqlTestDatabase::Peer> peers;
  for (int i = 0; i < kThreads; ++i) peers.push_back(db.OpenPeer("Thread " + std::to_string(i)));
  // Each thread writes its own entry only; they are read after the joins.
  std::vector<std::string> failures(kThreads);
  {
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        TQLXLocalDatabaseManager& config = *peers[static_cast<std::size_t>(i)].session->ConfigDatabase();
        for (int round = 0; round < kRounds; ++round) {
          for (const std::string& table : tables) {
            try {
              testing::SqlStatement statement(config, "SELECT * FROM \"" + table + "\"");
              statement.Execute();
              statement.Rows();
            } catch (const EQLXException& error) {
              failures[static_cast<std::size_t>(i)] += table + ": " + error.what() + "\n";
            }
          }
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(failures[static_cast<std::size_t>(i)], "") << i;
  // The peers' sessions go before the database's own.
  peers.clear();
}

}  // namespace
}  // namespace qlx::config_threads_test
