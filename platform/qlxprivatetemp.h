// The engine's private temporary folder: a folder with an unpredictable name
// that only the running user can enter (mode 0700), made inside a shared
// parent such as the system's temporary folder, and its removal with what it
// holds. A name chosen by the process (pid, fixed prefix) in a shared folder
// could be created first by another user and so hijacked; mkdtemp cannot be.
// Paths are UTF-8. Safe for concurrent use.
#pragma once

#include <string>

#include "qlxfile.h"

namespace qlx::platform {

// Creates parent + prefix + six random characters with mode 0700; path gets
// the new folder's name with a trailing "/". REQUIRES: parent ends with "/".
FileResult CreatePrivateDirectory(const std::string& parent, const std::string& prefix,
                                  std::string& path);

// Removes the folder and everything below it. Symbolic links are removed, never
// followed. NotFound when the folder does not exist.
FileResult RemoveDirectoryTree(const std::string& path);

// The permission bits of an existing path (e.g. 0700), or -1.
int PathMode(const std::string& path);

}  // namespace qlx::platform
