// What the kill trials of whole operations share: the child's progress file
// ("ready", "start k", "done k", "error <text>" lines, each synced so that
// the parent reads exactly what the child did before it died), the trial
// count, and the run of a child up to a random moment of its loop.
//
// Trials: QLX_KILL_TRIALS, else 200 with QLX_FULL_TRIALS=1, else 20.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>

#include "child_process.h"

namespace qlx::testing {

inline int KillTrialCount() {
  if (const char* count = std::getenv("QLX_KILL_TRIALS")) return std::max(1, std::atoi(count));
  if (const char* full = std::getenv("QLX_FULL_TRIALS"); full && std::string(full) == "1")
    return 200;
  return 20;
}

// The progress file's lines written by the child: opened once, each line
// synced; a failure ends the child at once.
class KillProgressWriter {
 public:
  explicit KillProgressWriter(const std::string& file)
      : fd_(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600)) {
    if (fd_ < 0) std::abort();
  }
  void Line(const std::string& line) const {
    const std::string text = line + "\n";
    if (::write(fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        ::fsync(fd_) != 0)
      std::abort();
  }

 private:
  int fd_;
};

struct KillProgress {
  bool ready = false;
  int started = 0;
  int done = 0;
  std::string error;
};

// Reads the lines the child completed: a line it is still writing (a read
// may meet a write half copied) counts only once its newline is there.
inline KillProgress ReadKillProgress(const std::string& file) {
  KillProgress state;
  std::ifstream in(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto number = [](std::string_view digits, int& into) {
    std::from_chars(digits.data(), digits.data() + digits.size(), into);
  };
  std::size_t from = 0;
  for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1) {
    const std::string_view line(text.data() + from, end - from);
    if (line == "ready") state.ready = true;
    if (line.starts_with("start ")) number(line.substr(6), state.started);
    if (line.starts_with("done ")) number(line.substr(5), state.done);
    if (line.starts_with("error ")) state.error = std::string(line);
  }
  return state;
}

// Forks a child that runs body (which never returns: it loops until killed,
// or ends with an "error" line and waits), waits until it started step
// target or failed, lets it run pauseMicros more and kills it. Answers the
// progress as the child left it.
inline KillProgress RunUntilKilled(const std::string& progressFile, int target, int pauseMicros,
                                   const std::function<void()>& body) {
  ChildProcess child([&body](const std::string&) -> std::string {
    body();
    std::abort();
  });
  child.Send("run");
  KillProgress state;
  int status = 0;
  while ((state = ReadKillProgress(progressFile)).started < target && state.error.empty()) {
    // A child that died by itself would leave this loop waiting for good:
    // its end is the trial's error.
    if (child.Ended(status)) {
      state = ReadKillProgress(progressFile);
      state.error = "error the child ended by itself (wait status " + std::to_string(status) +
                    ") after it started step " + std::to_string(state.started);
      return state;
    }
    ::usleep(200);
  }
  if (state.error.empty()) ::usleep(static_cast<useconds_t>(pauseMicros));
  child.Kill();
  return ReadKillProgress(progressFile);
}

}  // namespace qlx::testing
