// Lock scenarios between sessions, played twice from one script: once with
// each session in a helper process of its own (started with posix_spawn,
// driven over pipes, every step waiting for the answer to the one before), and
// once with every session in this process over one file manager. Both runs
// must give the same answers, step for step.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "child_process.h"
#include "qlx_lock_session.h"
#include "qlxosfilemgr.h"

namespace qlx {
namespace {

using testing::LockScenarioSession;

// One session of a scenario.
class Party {
 public:
  virtual ~Party() = default;
  virtual std::string Ask(const std::string& command) = 0;
  // Ends the session without letting it release anything itself where that
  // is possible: a process is killed; a session in this process ends as the
  // engine ends one (its locks released, then its slot).
  virtual void Kill() = 0;
};

// A helper process serving one session.
class ChildParty : public Party {
 public:
  ChildParty() {
    ::signal(SIGPIPE, SIG_IGN);
    int down[2], up[2];
    if (::pipe2(down, O_CLOEXEC) != 0 || ::pipe2(up, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe2 failed");
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, down[0], 0);
    ::posix_spawn_file_actions_adddup2(&actions, up[1], 1);
    // Nothing else of this process reaches the child (standard error stays).
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    char path[] = QLX_LOCK_CHILD_PATH;
    char* argv[] = {path, nullptr};
    const int rc = ::posix_spawn(&pid_, path, &actions, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(down[0]);
    ::close(up[1]);
    toChild_ = ::fdopen(down[1], "w");
    fromChild_ = ::fdopen(up[0], "r");
    if (rc != 0) {
      pid_ = -1;
      throw std::runtime_error("posix_spawn of " + std::string(path) + " failed");
    }
  }

  ~ChildParty() override {
    std::fclose(toChild_);  // end of input ends the child
    std::fclose(fromChild_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }

  std::string Ask(const std::string& command) override {
    std::fputs((command + "\n").c_str(), toChild_);
    std::fflush(toChild_);
    char* text = nullptr;
    size_t capacity = 0;
    const ssize_t n = ::getline(&text, &capacity, fromChild_);
    std::string answer = n > 0 ? std::string(text, static_cast<size_t>(n)) : "EOF";
    ::free(text);
    if (!answer.empty() && answer.back() == '\n') answer.pop_back();
    return answer;
  }

  // Once reaped, the system has closed every descriptor of the child.
  void Kill() override {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  FILE* toChild_ = nullptr;
  FILE* fromChild_ = nullptr;
};

// A session of this process over the file manager all its sessions share.
class LocalParty : public Party {
 public:
  explicit LocalParty(TQLXFileManager* files)
      : session_(std::make_unique<LockScenarioSession>(files)) {}
  std::string Ask(const std::string& command) override {
    return session_ ? session_->Execute(command) : "EOF";
  }
  void Kill() override {
    session_->Execute("end");
    session_.reset();
  }

 private:
  std::unique_ptr<LockScenarioSession> session_;
};

// A step: party 'A', 'B', ... sends the command and gets the answer. "open"
// gets the scenario's folder; "kill" ends the party.
struct Step {
  char party;
  std::string command;
  std::string answer;
};

// Waits are only counted (also in the helper processes), so a lock that stays
// busy through all its retries answers within milliseconds.
class LockScenario : public ::testing::Test {
 protected:
  void SetUp() override { testing::InstallCountingSleeper(); }
  void TearDown() override { testing::RemoveCountingSleeper(); }

  void Play(const std::vector<Step>& steps) {
    for (bool processes : {true, false}) {
      SCOPED_TRACE(processes ? "one process per session" : "sessions of one process");
      testing::TempFolder folder;
      TQLXOSFileManager files(nullptr);
      std::vector<std::unique_ptr<Party>> parties;
      for (const Step& step : steps) {
        const size_t index = static_cast<size_t>(step.party - 'A');
        while (parties.size() <= index) {
          if (processes)
            parties.push_back(std::make_unique<ChildParty>());
          else
            parties.push_back(std::make_unique<LocalParty>(&files));
        }
        if (step.command == "kill") {
          parties[index]->Kill();
          continue;
        }
        const std::string command = step.command == "open" ? "open " + folder.Path() : step.command;
        EXPECT_EQ(parties[index]->Ask(command), step.answer) << step.party << ": " << command;
      }
    }
  }
};

TEST_F(LockScenario, KilledSessionLeavesItsSlotAndLocksFree) {
  Play({
      {'A', "open", "OK 1"},
      {'B', "open", "OK 2"},
      {'A', "lock shared db", "OK"},
      {'A', "lock transaction t1", "OK"},
      {'A', "lock write t1", "OK"},
      {'B', "lock read t1 0",
       "BUSY 300 Cannot lock the table T1 in the database D for read access"},
      {'B', "lock exclusive db 0", "BUSY 300 Cannot lock the database D for exclusive access"},
      {'A', "kill", ""},
      {'C', "open", "OK 1"},
      {'B', "lock read t1 0", "OK"},
      {'C', "lock transaction t1 0", "OK"},
      {'B', "lock exclusive db 0", "OK"},
      {'C', "lock shared db 0", "BUSY 300 Cannot lock the database D for shared access"},
  });
}

TEST_F(LockScenario, TwoSharedOpensKeepAnExclusiveOpenOut) {
  Play({
      {'A', "open", "OK 1"},
      {'B', "open", "OK 2"},
      {'C', "open", "OK 3"},
      {'A', "lock shared db", "OK"},
      {'B', "lock shared db", "OK"},
      {'A', "lock shared db", "OK none"},
      {'C', "lock exclusive db", "BUSY 300 Cannot lock the database D for exclusive access"},
      {'C', "waits", "OK 256"},
      {'A', "unlock shared db", "OK"},
      {'C', "lock exclusive db 0", "BUSY 300 Cannot lock the database D for exclusive access"},
      {'B', "unlock shared db", "OK"},
      {'C', "lock exclusive db", "OK"},
      {'A', "lock shared db", "BUSY 300 Cannot lock the database D for shared access"},
      {'A', "waits", "OK 256"},
  });
}

TEST_F(LockScenario, TableWriteLockKeepsOutReadersOfThatTableOnly) {
  Play({
      {'A', "open", "OK 1"},
      {'B', "open", "OK 2"},
      {'A', "lock transaction t1", "OK"},
      {'A', "lock write t1", "OK"},
      {'B', "lock read t1", "BUSY 300 Cannot lock the table T1 in the database D for read access"},
      {'B', "waits", "OK 32768"},
      {'B', "lock read t2", "OK"},
      {'B', "lock transaction t1 0",
       "BUSY 300 Cannot lock the table T1 in the database D for transaction access"},
      // Inside A's transaction, without its write lock, T1 can be read again.
      {'A', "unlock write t1", "OK"},
      {'B', "lock read t1", "OK"},
      {'A', "lock write t1 0",
       "BUSY 300 Cannot lock the table T1 in the database D for write access"},
      {'B', "unlock read t1", "OK"},
      {'A', "lock write t1 0", "OK"},
  });
}

TEST_F(LockScenario, DatabaseTransactionLockKeepsOutTableTransactions) {
  Play({
      {'A', "open", "OK 1"},
      {'B', "open", "OK 2"},
      {'B', "lock transaction t2", "OK"},
      {'A', "lock transaction db 0", "BUSY 300 Cannot lock the database D for transaction access"},
      {'B', "unlock transaction t2", "OK"},
      {'A', "lock transaction db", "OK"},
      {'B', "lock transaction t1 0",
       "BUSY 300 Cannot lock the table T1 in the database D for transaction access"},
      {'B', "lock transaction t2",
       "BUSY 300 Cannot lock the table T2 in the database D for transaction access"},
      {'B', "waits", "OK 32768"},
      // Transactions keep out transactions, not readers; the database's write
      // range covers every table's read bytes.
      {'B', "lock read t1", "OK"},
      {'A', "lock write db 0", "BUSY 300 Cannot lock the database D for write access"},
      {'B', "unlock read t1", "OK"},
      {'A', "lock write db", "OK"},
      {'B', "lock read t2 0",
       "BUSY 300 Cannot lock the table T2 in the database D for read access"},
      {'A', "end", "OK"},
      {'B', "lock transaction t1 0", "OK"},
      {'B', "lock read t2 0", "OK"},
  });
}

}  // namespace
}  // namespace qlx
