/*
 * Runs file commands in a child process, so that a test can set its own locks and share modes
 * against those of another process. Each line goes to RunFileCommand, which acts on a path or on
 * one of the child's handles and turns the result into a word through StatusName. The handles
 * outlast a command, so a lock taken by one line is still held when the next is read.
 */
#include "platform_test_support.h"

#include <array>
#include <memory>
#include <sstream>

#include "qlxfilesys.h"
#include "qlxos.h"

namespace qlx::platform::testing {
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

// The child's open files; closed when the child ends.
struct ChildFiles {
  std::array<File, 4> handles;
  ~ChildFiles() {
    for (auto& handle : handles) handle.Close();
  }
};

// Operands are read inside the conditions, so a missing number or a handle out of range falls
// through to the last branch: "lock 4 0 1" answers ERR, although lock is a known command. Words
// end at white space, so a path cannot contain any.
std::string RunFileCommand(ChildFiles& files, const std::string& line) {
  auto& handles = files.handles;
  std::istringstream words(line);
  std::string command, a, b;
  std::size_t h = 0;
  std::uint64_t offset = 0, length = 0;
  words >> command;
  // Stays as the answer when open gets an unknown mode word: "open 0 f foo" gives INVALID and
  // opens nothing.
  FileResult result{FileStatus::InvalidArgument, 0};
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
    return "ERR unknown command " + line;
  }
  return StatusName(result);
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
  // Reached only by a value outside the cases above.
  return "?";
}

// Copies of the handler share one ChildFiles through the pointer, so each command finds the
// handles that earlier ones opened.
FileChild::FileChild()
    : ChildProcess([files = std::make_shared<ChildFiles>()](const std::string& line) {
        return RunFileCommand(*files, line);
      }) {}

}  // namespace qlx::platform::testing
