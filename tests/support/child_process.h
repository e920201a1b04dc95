// A forked child process for the tests of files, locks and logs: it answers
// each line sent to it with one line from a handler that runs in the child, so
// the child uses its own managers, handles and locks like another program
// would. The child keeps no descriptor of ours but its two pipe ends. Fork it
// before this process opens any file the test uses: the child must inherit no
// lock-table entry of ours.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <string>

namespace qlx::testing {

class ChildProcess {
 public:
  // The handler's answer goes back as one line; an exception it throws
  // answers "ERR <message>". End of input ends the child.
  using Handler = std::function<std::string(const std::string& command)>;
  explicit ChildProcess(Handler handler);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void Send(const std::string& command);
  std::string Receive();
  std::string Ask(const std::string& command) {
    Send(command);
    return Receive();
  }
  // Ends the child at once (SIGKILL) and reaps it.
  void Kill();
  // Whether the child ended by itself (it is reaped then); its wait status
  // in status.
  bool Ended(int& status);

 private:
  pid_t pid_ = -1;
  FILE* toChild_ = nullptr;
  FILE* fromChild_ = nullptr;
};

// A fresh folder under the temporary path, removed with everything in it.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace qlx::testing
