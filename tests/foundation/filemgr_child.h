// A forked child process for the file-layer and log tests: it answers each
// line sent to it with one line from a handler that runs in the child, so the
// child uses its own managers, handles and locks like another program would.
// Fork it before this process opens any file the test uses.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <string>

namespace qlx::testing {

class FileTestChild {
 public:
  // The handler's answer goes back as one line; an exception it throws
  // answers "ERR <message>". End of input ends the child.
  using Handler = std::function<std::string(const std::string& command)>;
  explicit FileTestChild(Handler handler);
  ~FileTestChild();
  FileTestChild(const FileTestChild&) = delete;
  FileTestChild& operator=(const FileTestChild&) = delete;

  void Send(const std::string& command);
  std::string Receive();
  std::string Ask(const std::string& command) {
    Send(command);
    return Receive();
  }

 private:
  pid_t pid_ = -1;
  FILE* toChild_ = nullptr;
  FILE* fromChild_ = nullptr;
};

// A fresh folder under the temporary path, removed with everything in it.
class FileTestFolder {
 public:
  FileTestFolder();
  ~FileTestFolder();
  FileTestFolder(const FileTestFolder&) = delete;
  FileTestFolder& operator=(const FileTestFolder&) = delete;
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace qlx::testing
