// Stops a piece of work at each of its changes to the disk in turn, each
// time in a fresh child process that dies there as if killed, so that every
// point a crash can hit is tried, not only where a random kill lands.
//
// The work arms a FaultOSFileManager with StopAt(n) just before the part to
// be stopped, and runs it; the check then looks at what the disk holds, in
// the test's own process.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <string>

namespace qlx::testing {

enum class StopOutcome { Stopped, Completed, Failed };

// Runs work in a forked child and answers how it ended: killed (Stopped),
// exited normally (Completed), or with an exception, which fails the test
// with its text (Failed).
inline StopOutcome RunInChild(const std::function<void()>& work) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) {
    ADD_FAILURE() << "no pipe";
    return StopOutcome::Failed;
  }
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeEnds[0]);
    std::string failure;
    try {
      work();
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "an exception that is not a std::exception";
    }
    if (!failure.empty() && ::write(pipeEnds[1], failure.data(), failure.size()) < 0) _exit(4);
    _exit(failure.empty() ? 0 : 3);
  }
  ::close(pipeEnds[1]);
  std::string failure;
  char buffer[512];
  for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
    failure.append(buffer, static_cast<std::size_t>(got));
  ::close(pipeEnds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return StopOutcome::Stopped;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return StopOutcome::Completed;
  ADD_FAILURE() << "the work failed in its process: " << failure;
  return StopOutcome::Failed;
}

// For n = 1, 2, ...: runs work(n) in a child, which must arm its file
// manager with StopAt(n) (or pass n on to what does); then calls
// check(n, outcome) here. Ends after the first run that completes without
// being stopped (its check sees the finished work) or after limit runs.
// Answers the number of points the work was stopped at.
inline int StopAtEachChange(const std::function<void(int n)>& work,
                            const std::function<void(int n, StopOutcome outcome)>& check,
                            int limit = 2000) {
  for (int n = 1; n <= limit; ++n) {
    const StopOutcome outcome = RunInChild([&] { work(n); });
    if (outcome == StopOutcome::Failed) {
      ADD_FAILURE() << "at stop point " << n;
      return n - 1;
    }
    check(n, outcome);
    if (outcome == StopOutcome::Completed) return n - 1;
    if (::testing::Test::HasFatalFailure()) return n;
  }
  ADD_FAILURE() << "the work was still being stopped after " << limit << " points";
  return limit;
}

}  // namespace qlx::testing
