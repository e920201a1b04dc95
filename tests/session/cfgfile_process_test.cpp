// The configuration file shared by real processes: a reader reloads only what
// another process changed, updaters taking turns never lose each other's
// change, and a process killed at a random moment of its commit loop leaves
// a file that opens with the last committed tree or the one before, or
// fails with an error naming the backup copy, which then holds the last
// committed tree.
//
// Every child is forked before this process opens anything in the folder, so
// it inherits no file or lock of ours.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cfgmgr_test_side.h"
#include "child_process.h"
#include "kill_progress.h"
#include "qlxerror.h"

namespace qlx {
namespace {

using testing::ChildProcess;
using testing::ConfigSide;
using testing::TempFolder;

std::string Join(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ",") + name;
  return text;
}

// A child that keeps its own configuration side over folder:
//   "open"        opens it; answers the loads so far
//   "read"        one shared read; answers the loads so far
//   "add NAME"    commits a new user NAME
//   "users"       the user names, comma-separated
ChildProcess::Handler ConfigChild(const std::string& folder, std::unique_ptr<ConfigSide>& side) {
  return [folder, &side](const std::string& command) -> std::string {
    if (command == "open") {
      side = std::make_unique<ConfigSide>(folder);
      return std::to_string(side->loadsOrSaves);
    }
    if (command == "read") {
      side->manager->BeginRead();
      side->manager->EndRead();
      return std::to_string(side->loadsOrSaves);
    }
    if (command.rfind("add ", 0) == 0) {
      side->CommitUser(command.substr(4));
      return "ok";
    }
    if (command == "users") return Join(side->UserNames());
    return "unknown " + command;
  };
}

TEST(ConfigFileProcesses, AReaderReloadsOnlyAfterAnotherProcessCommits) {
  TempFolder folder;
  std::unique_ptr<ConfigSide> childSide;
  ChildProcess reader(ConfigChild(folder.Path(), childSide));
  ConfigSide writer(folder.Path());

  EXPECT_EQ(reader.Ask("open"), "1");
  EXPECT_EQ(reader.Ask("read"), "1");
  writer.CommitUser("Ann");
  EXPECT_EQ(reader.Ask("read"), "2");
  EXPECT_EQ(reader.Ask("read"), "2");
  EXPECT_EQ(reader.Ask("users"), Join(writer.UserNames()));
}

TEST(ConfigFileProcesses, UpdatersTakingTurnsKeepEachOthersChanges) {
  constexpr int kTurns = 5;
  TempFolder folder;
  std::unique_ptr<ConfigSide> childSide;
  ChildProcess other(ConfigChild(folder.Path(), childSide));
  ConfigSide self(folder.Path());
  ASSERT_EQ(other.Ask("open"), "1");

  std::vector<std::string> expected = self.UserNames();
  for (int turn = 1; turn <= kTurns; ++turn) {
    self.CommitUser("A" + std::to_string(turn));
    ASSERT_EQ(other.Ask("add B" + std::to_string(turn)), "ok");
    expected.push_back("A" + std::to_string(turn));
    expected.push_back("B" + std::to_string(turn));
  }
  self.manager->BeginRead();
  self.manager->EndRead();
  EXPECT_EQ(Join(self.UserNames()), Join(expected));
  EXPECT_EQ(other.Ask("users"), Join(expected));
}

// ----- Kill trials ------------------------------------------------------------

// Commits user Uk for k = 1, 2, ... until killed, writing "start k" before
// and "done k" after each commit; an error ends the loop with "error <text>".
[[noreturn]] void CommitUntilKilled(const std::string& folder, const std::string& progressFile) {
  const testing::KillProgressWriter progress(progressFile);
  try {
    ConfigSide side(folder);
    progress.Line("ready");
    for (int k = 1;; ++k) {
      progress.Line("start " + std::to_string(k));
      side.CommitUser("U" + std::to_string(k));
      progress.Line("done " + std::to_string(k));
    }
  } catch (const std::exception& e) {
    progress.Line(std::string("error ") + e.what());
  }
  for (;;) ::pause();
}

// The user names of the configuration holding U1..Uk.
std::vector<std::string> TreeAfter(const std::vector<std::string>& builtIn, int k) {
  std::vector<std::string> names = builtIn;
  for (int i = 1; i <= k; ++i) names.push_back("U" + std::to_string(i));
  return names;
}

TEST(ConfigFileProcesses, AProcessKilledWhileCommittingLeavesALastOrPreviousTree) {
  // QLX_FULL_TRIALS=1 runs the full 200; QLX_KILL_TRIALS sets any count.
  const int trials = testing::KillTrialCount();
  constexpr unsigned kSeed = 25;
  std::mt19937 random(kSeed);
  std::uniform_int_distribution<int> targetOf(1, 6);
  std::uniform_int_distribution<int> pauseOf(0, 20000);

  int lastDone = 0, lastStarted = 0;
  for (int trial = 0; trial < trials; ++trial) {
    TempFolder folder;
    const std::string progressFile = folder / "progress";
    const int target = targetOf(random);
    const int pause = pauseOf(random);
    const testing::KillProgress state = testing::RunUntilKilled(
        progressFile, target, pause, [&] { CommitUntilKilled(folder.Path(), progressFile); });
    ASSERT_TRUE(state.error.empty()) << state.error;
    SCOPED_TRACE("trial " + std::to_string(trial) + ": started " + std::to_string(state.started) +
                 ", done " + std::to_string(state.done));

    std::vector<std::string> builtIn;
    {
      // What an engine on an empty folder holds, made in memory only.
      ConfigSide blank(folder.Path(), nullptr, false);
      builtIn = blank.UserNames();
    }
    // The file opens as it is, without a hand, holding the last committed
    // tree or the one under way; ".Old" holds the tree before the last
    // commit that completed.
    ConfigSide reopened(folder.Path());
    const std::vector<std::string> names = reopened.UserNames();
    int completed = 0;
    if (names == TreeAfter(builtIn, state.done)) {
      ++lastDone;
      completed = state.done;
    } else if (state.started == state.done + 1 && names == TreeAfter(builtIn, state.started)) {
      ++lastStarted;
      completed = state.started;
    } else {
      ADD_FAILURE() << "the file holds another tree: " << Join(names);
      continue;
    }
    if (completed > 0) {
      TempFolder copy;
      std::filesystem::copy_file(folder / "QLXConfig.QLXCfg.Old", copy / "QLXConfig.QLXCfg");
      ConfigSide before(copy.Path());
      EXPECT_EQ(Join(before.UserNames()), Join(TreeAfter(builtIn, completed - 1)));
    }
  }
  std::cout << "kill trials: " << trials << " (seed " << kSeed << "); last done " << lastDone
            << ", last started " << lastStarted << std::endl;
}

}  // namespace
}  // namespace qlx
