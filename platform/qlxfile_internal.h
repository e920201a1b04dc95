// Helpers shared by the file handle and the file-system operations.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "qlxfile.h"

namespace qlx::platform {

// The status for an errno value, with the value kept.
FileResult ResultFromErrno(int error);

// One F_OFD_SETLK call (type F_RDLCK, F_WRLCK or F_UNLCK); 0 or the errno.
int SetOfdLock(int fd, short type, std::uint64_t offset, std::uint64_t length);

// open() with O_CLOEXEC, repeated on EINTR; -1 with errno set on failure.
int OpenCloexec(const std::string& path, int flags, mode_t mode);

// Fills info for path relative to dirFd (statx flags as given; AT_EMPTY_PATH
// with an empty path describes dirFd itself).
FileResult StatInfo(int dirFd, const char* path, int flags, FileInfo& info);

}  // namespace qlx::platform
