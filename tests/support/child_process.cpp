#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>

#include "qlxos.h"

namespace qlx::testing {
namespace {

// One line from the stream, without its line break; false at the end.
bool ReadLine(FILE* in, std::string& line) {
  char* text = nullptr;
  size_t capacity = 0;
  const ssize_t n = ::getline(&text, &capacity, in);
  line.assign(text ? text : "", n > 0 ? static_cast<size_t>(n) : 0);
  ::free(text);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return n > 0;
}

void WriteLine(FILE* out, const std::string& text) {
  std::fputs((text + "\n").c_str(), out);
  std::fflush(out);
}

[[noreturn]] void Serve(FILE* in, FILE* out, ChildProcess::Handler& handler) {
  std::string line;
  while (ReadLine(in, line)) {
    std::string answer;
    try {
      answer = handler(line);
    } catch (const std::exception& e) {
      answer = std::string("ERR ") + e.what();
    }
    WriteLine(out, answer);
  }
  handler = nullptr;  // the child's objects close their files before it ends
  ::_exit(0);
}

}  // namespace

ChildProcess::ChildProcess(Handler handler) {
  // A write to a child that died must fail, not end the test program.
  ::signal(SIGPIPE, SIG_IGN);
  int down[2], up[2];
  if (::pipe2(down, O_CLOEXEC) != 0 || ::pipe2(up, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe2 failed");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Only the child's own pipe ends stay open: an inherited write end of a
    // sibling's pipe would keep that sibling from ever seeing end of input.
    const int in = ::dup2(down[0], 1000);
    const int out = ::dup2(up[1], 1001);
    ::close_range(3, 999, 0);
    ::close_range(1002, ~0U, 0);
    Serve(::fdopen(in, "r"), ::fdopen(out, "w"), handler);
  }
  ::close(down[0]);
  ::close(up[1]);
  toChild_ = ::fdopen(down[1], "w");
  fromChild_ = ::fdopen(up[0], "r");
}

ChildProcess::~ChildProcess() {
  if (toChild_) std::fclose(toChild_);  // the child ends on end of input
  if (fromChild_) std::fclose(fromChild_);
  if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
}

void ChildProcess::Send(const std::string& command) {
  WriteLine(toChild_, command);
}

void ChildProcess::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

bool ChildProcess::Ended(int& status) {
  if (pid_ <= 0) return true;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
  pid_ = -1;
  return true;
}

std::string ChildProcess::Receive() {
  std::string answer;
  if (!ReadLine(fromChild_, answer)) return "EOF";
  return answer;
}

TempFolder::TempFolder() {
  std::string pattern = platform::TempPath() + "qlx_files_XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace qlx::testing
