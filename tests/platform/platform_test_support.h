// Shared fixtures for the platform tests: a child process that runs file
// commands sent over a pipe, and the words of its commands and answers.
#pragma once

#include <string>

#include "child_process.h"
#include "qlxfile.h"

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

using qlx::testing::TempFolder;

// A child process serving one file command per line and answering with one line:
//   open H PATH MODE   (MODE: shared, exclusive, read, read-exclusive, create, create-exclusive,
//                       open-always, open-always-exclusive)
//   close H | lock H OFFSET LENGTH | unlock H OFFSET | delete PATH | rename FROM TO
// H is a handle number 0..3.
class FileChild : public qlx::testing::ChildProcess {
 public:
  FileChild();
};

}  // namespace qlx::platform::testing
