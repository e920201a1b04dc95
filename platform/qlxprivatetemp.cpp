#include "qlxprivatetemp.h"

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "qlxfile_internal.h"

namespace qlx::platform {

FileResult CreatePrivateDirectory(const std::string& parent, const std::string& prefix,
                                  std::string& path) {
  std::string pattern = parent + prefix + "XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // mkdtemp creates the folder with mode 0700 whatever the umask.
  if (::mkdtemp(buffer.data()) == nullptr) return ResultFromErrno(errno);
  path.assign(buffer.data());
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
  if (::lstat(name.c_str(), &info) != 0) return ResultFromErrno(errno);
  // Depth first, without following links: entries go before their folder.
  const int result = ::nftw(name.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  if (result < 0) return ResultFromErrno(errno);
  if (result > 0) return ResultFromErrno(result);
  return {};
}

int PathMode(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return -1;
  return static_cast<int>(info.st_mode & 07777);
}

}  // namespace qlx::platform
