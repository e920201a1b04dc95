// One session of the lock scenarios, driven by line commands: the same code
// runs inside the helper program (one session per process) and inside the test
// process (several sessions over one file manager), so both ways of running a
// scenario take exactly the same steps and give comparable answers.
//
// The session sees a database "D" (the configuration's database entry) with
// the tables T1 and T2 (lock numbers 1 and 2), and has its own lock manager on
// the database's lock file "qlx.lock" in a folder.
//
// Commands and answers (one line each):
//   open FOLDER                 "OK <slot>"
//   lock KIND OBJECT [TIMEOUT]  "OK" (taken by this call), "OK none" (held
//                               already or not needed), "BUSY <code> <message>"
//                               (error 300: not had within the retries)
//   unlock KIND OBJECT          "OK"
//   end                         unlocks every held kind, closes; "OK"
//   waits                       "OK <n>": retry waits slept since the last ask
// KIND: shared, exclusive, read, write, transaction; OBJECT: db, t1, t2.
// TIMEOUT defaults to no time limit, so the objects' retry counts decide.
// Any other engine error answers "ERR <code> <message>", anything else "ERR <text>".
//
// Not thread-safe; the wait counter is process-wide.
#pragma once

#include <memory>
#include <string>

namespace qlx {
class TQLXFileManager;
}

namespace qlx::testing {

class LockScenarioSession {
 public:
  // files is not owned and must outlive the session.
  explicit LockScenarioSession(TQLXFileManager* files);
  ~LockScenarioSession();
  LockScenarioSession(const LockScenarioSession&) = delete;
  LockScenarioSession& operator=(const LockScenarioSession&) = delete;

  std::string Execute(const std::string& line);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Replaces the sleeper with one that only counts, so a busy lock answers after
// all its retries in milliseconds. RemoveCountingSleeper restores the real one.
void InstallCountingSleeper();
void RemoveCountingSleeper();

}  // namespace qlx::testing
