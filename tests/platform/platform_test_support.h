// Shared fixtures for the platform tests: a temporary folder, and a child
// process that runs file commands sent over a pipe.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/qlxfile.h"

namespace qlx::platform::testing {

inline constexpr FileOpenMode kShared{FileAccess::ReadWrite, FileShare::Shared,
                                      FileDisposition::OpenExisting};
inline constexpr FileOpenMode kExclusive{FileAccess::ReadWrite, FileShare::Exclusive,
                                         FileDisposition::OpenExisting};
inline constexpr FileOpenMode kRead{FileAccess::Read, FileShare::Shared,
                                    FileDisposition::OpenExisting};
inline constexpr FileOpenMode kCreate{FileAccess::ReadWrite, FileShare::Shared,
                                      FileDisposition::CreateAlways};
inline constexpr FileOpenMode kOpenAlways{FileAccess::ReadWrite, FileShare::Shared,
                                          FileDisposition::OpenAlways};

// The open mode of a word of the child's open command; false for an unknown word.
bool ParseMode(const std::string& word, FileOpenMode& mode);

// "OK", "BUSY", "SHARING", ... the words the child answers with.
std::string StatusName(FileStatus status);
inline std::string StatusName(const FileResult& result) {
  return StatusName(result.Status);
}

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

// A forked process serving one command per line and answering with one line:
//   open H PATH MODE   (MODE: shared, exclusive, read, read-exclusive, create, create-exclusive,
//                       open-always, open-always-exclusive)
//   close H | lock H OFFSET LENGTH | unlock H OFFSET | delete PATH | rename FROM TO
// H is a handle number 0..3. Start it before this process opens any file:
// the child must inherit no descriptor and no lock-table entry of ours.
class ChildProcess {
 public:
  ChildProcess();
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Sends a command and waits for its answer.
  std::string Ask(const std::string& command);
  // Ends the child at once (SIGKILL) and reaps it.
  void Kill();

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
};

}  // namespace qlx::platform::testing
