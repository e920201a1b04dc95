#include "platform_test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "platform/qlxfilesys.h"
#include "platform/qlxos.h"

namespace qlx::platform::testing {
namespace {

bool ReadLine(int fd, std::string& line) {
  line.clear();
  char c;
  for (;;) {
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (c == '\n') return true;
    line.push_back(c);
  }
}

void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

bool ParseMode(const std::string& word, FileOpenMode& mode) {
  static const std::pair<const char*, FileOpenMode> modes[] = {
      {"shared", {FileAccess::ReadWrite, FileShare::Shared, FileDisposition::OpenExisting}},
      {"exclusive", {FileAccess::ReadWrite, FileShare::Exclusive, FileDisposition::OpenExisting}},
      {"read", {FileAccess::Read, FileShare::Shared, FileDisposition::OpenExisting}},
      {"read-exclusive", {FileAccess::Read, FileShare::Exclusive, FileDisposition::OpenExisting}},
      {"create", {FileAccess::ReadWrite, FileShare::Shared, FileDisposition::CreateAlways}},
      {"create-exclusive",
       {FileAccess::ReadWrite, FileShare::Exclusive, FileDisposition::CreateAlways}},
      {"open-always", {FileAccess::ReadWrite, FileShare::Shared, FileDisposition::OpenAlways}},
      {"open-always-exclusive",
       {FileAccess::ReadWrite, FileShare::Exclusive, FileDisposition::OpenAlways}},
  };
  for (const auto& [name, value] : modes) {
    if (word == name) {
      mode = value;
      return true;
    }
  }
  return false;
}

namespace {

[[noreturn]] void Serve(int in, int out) {
  std::array<File, 4> handles;
  std::string line;
  while (ReadLine(in, line)) {
    std::istringstream words(line);
    std::string command, a, b;
    std::size_t h = 0;
    std::uint64_t offset = 0, length = 0;
    words >> command;
    FileResult result{FileStatus::InvalidArgument, 0};
    bool known = true;
    if (command == "open" && words >> h >> a >> b && h < handles.size()) {
      FileOpenMode mode;
      if (ParseMode(b, mode)) result = handles[h].Open(a, mode);
    } else if (command == "close" && words >> h && h < handles.size()) {
      result = handles[h].Close();
    } else if (command == "lock" && words >> h >> offset >> length && h < handles.size()) {
      result = handles[h].Lock(LockRange{offset, length});
    } else if (command == "unlock" && words >> h >> offset && h < handles.size()) {
      result = handles[h].Unlock(offset);
    } else if (command == "delete" && words >> a) {
      result = DeleteFile(a);
    } else if (command == "rename" && words >> a >> b) {
      result = RenameFile(a, b);
    } else {
      known = false;
    }
    WriteAll(out, (known ? StatusName(result) : "ERR unknown command " + line) + "\n");
  }
  for (auto& handle : handles) handle.Close();
  ::_exit(0);
}

}  // namespace

std::string StatusName(FileStatus status) {
  switch (status) {
    case FileStatus::Ok:
      return "OK";
    case FileStatus::NotFound:
      return "NOTFOUND";
    case FileStatus::AlreadyExists:
      return "EXISTS";
    case FileStatus::AccessDenied:
      return "DENIED";
    case FileStatus::SharingViolation:
      return "SHARING";
    case FileStatus::Busy:
      return "BUSY";
    case FileStatus::InvalidArgument:
      return "INVALID";
    case FileStatus::Failed:
      return "FAILED";
  }
  return "?";
}

TempFolder::TempFolder() {
  std::string pattern = TempPath() + "qlx_platform_XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

ChildProcess::ChildProcess() {
  // A write to a child that died must fail, not end the test program.
  ::signal(SIGPIPE, SIG_IGN);
  int down[2], up[2];
  if (::pipe2(down, O_CLOEXEC) != 0 || ::pipe2(up, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe2 failed");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::close(down[1]);
    ::close(up[0]);
    Serve(down[0], up[1]);
  }
  ::close(down[0]);
  ::close(up[1]);
  toChild_ = down[1];
  fromChild_ = up[0];
}

ChildProcess::~ChildProcess() {
  if (toChild_ >= 0) ::close(toChild_);  // the child ends on end of input
  if (fromChild_ >= 0) ::close(fromChild_);
  if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
}

std::string ChildProcess::Ask(const std::string& command) {
  WriteAll(toChild_, command + "\n");
  std::string answer;
  if (!ReadLine(fromChild_, answer)) return "EOF";
  return answer;
}

void ChildProcess::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace qlx::platform::testing
