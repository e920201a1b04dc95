// A folder reached through a descriptor held open on it.
//
// A program that holds its folder open (and locked) can have the file layer
// reach every path under that folder through the descriptor instead of the
// folder's name: just before each by-path system call (open, stat, access,
// unlink, rename, link, mkdir, rmdir, folder listings and syncs), a path equal
// to the folder's name, or starting with the name and "/", becomes
// "/proc/self/fd/<fd>" followed by the rest of the path. The descriptor
// follows its folder: moved away, the work goes on in it; deleted, nothing
// can be made in it any more (NotFound); and a folder made at the old name
// meanwhile is never touched. Nothing else changes: callers keep the path
// they gave for their messages, and what they store.
//
// Thread safety: set the rule before the threads that use the file layer
// start; ReachedPath and ReachedName may then run on any thread, each with
// one atomic load and no lock.
#pragma once

#include <string>

namespace qlx::platform {

// Sets the rule for folder (the name as callers write their paths: absolute,
// without a trailing "/") and fd, a descriptor open on that folder which
// must stay open while the rule holds. Returns false and sets nothing when
// folder is empty or "/proc/self/fd/<fd>" does not lead to fd's folder (no
// /proc, or fd no folder): the caller then goes on by the name alone. A
// rule of another name is kept beside it (one folder may be written under
// several names: a link, a name recorded by an earlier run); a rule of the
// same name is replaced. A path is turned by the longest name that holds it.
bool ReachFolderThrough(const std::string& folder, int fd);

// Ends every rule: paths are taken by their names again.
void StopReachingFolder();

// path as the system call is to take it under the rule; path itself when no
// rule applies to it.
std::string ReachedPath(const std::string& path);

// The same turn for the file layer's own calls, without a copy of a path
// that no rule applies to. Keeps a reference to path: use it at once.
class ReachedName {
 public:
  explicit ReachedName(const std::string& path);
  ReachedName(const ReachedName&) = delete;
  ReachedName& operator=(const ReachedName&) = delete;
  const char* c_str() const { return reached_ ? turned_.c_str() : path_.c_str(); }

 private:
  const std::string& path_;
  std::string turned_;
  bool reached_ = false;
};

}  // namespace qlx::platform
