#include "qlxprivatetemp.h"

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "qlxfile_internal.h"
#include "qlxfolderreach.h"

namespace qlx::platform {

FileResult CreatePrivateDirectory(const std::string& parent, const std::string& prefix,
                                  std::string& path) {
  const std::string pattern = parent + prefix + "XXXXXX";
  const std::string reached = ReachedPath(pattern);
  std::vector<char> buffer(reached.begin(), reached.end());
  buffer.push_back('\0');
  // mkdtemp creates the folder with mode 0700 whatever the umask.
  if (::mkdtemp(buffer.data()) == nullptr) return ResultFromErrno(errno);
  // The name under the folder as the caller gave it: the letters mkdtemp
  // chose end both forms.
  path = pattern.substr(0, pattern.size() - 6) + std::string(buffer.end() - 7, buffer.end() - 1);
  path += '/';
  return {};
}

namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  return ::remove(path) == 0 ? 0 : errno;
}

}  // namespace

FileResult RemoveDirectoryTree(const std::string& path) {
  std::string name = path;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  struct stat info {};
  const ReachedName reached(name);
  if (::lstat(reached.c_str(), &info) != 0) return ResultFromErrno(errno);
  // Depth first, without following links: entries go before their folder.
  const int result = ::nftw(reached.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  if (result < 0) return ResultFromErrno(errno);
  if (result > 0) return ResultFromErrno(result);
  return {};
}

int PathMode(const std::string& path) {
  struct stat info {};
  if (::stat(ReachedName(path).c_str(), &info) != 0) return -1;
  return static_cast<int>(info.st_mode & 07777);
}

}  // namespace qlx::platform
