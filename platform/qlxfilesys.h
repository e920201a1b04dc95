// File-system operations by name: existence, times and sizes, delete, rename,
// folders and listings. Paths are UTF-8; errors come back as FileResult values.
//
// A file that is open anywhere (any handle of platform/qlxfile.h, in this
// process or another) can be neither deleted nor renamed: both take the file's
// share byte for writing first and report SharingViolation while it is held.
// Without that, a process could go on locking bytes of a lock file that
// another process has already unlinked and replaced. Safe for concurrent use.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qlxfile.h"

namespace qlx::platform {

// Follows symbolic links. NotFound when nothing has that name.
FileResult GetFileInfo(const std::string& path, FileInfo& info);
// Whether something has that name (following symbolic links), and whether it
// is a folder: one look at the name, without GetFileInfo's access check.
FileResult FindFile(const std::string& path, bool& isDirectory);

FileResult DeleteFile(const std::string& path);

// Never replaces an existing target (AlreadyExists; the target is untouched).
// Works for folders too, except on file systems that cannot refuse an
// existing target atomically, where only files can be renamed. The folders of
// both names are synced afterwards, so that a rename that succeeded survives
// a crash; a failed folder sync is the rename's failure.
FileResult RenameFile(const std::string& from, const std::string& to);

// Renames from to to in one atomic step, replacing an existing to: a crash
// leaves either the old or the new file under to, never neither. Refused
// (SharingViolation) while either file is open anywhere; the folder is synced.
FileResult ReplaceFile(const std::string& from, const std::string& to);

// Writes the folder that holds path (the current folder for a bare name) to
// the disk: the entries made, renamed or removed in it become durable.
FileResult SyncFolderOf(const std::string& path);

FileResult CreateDirectory(const std::string& path);
// Only an empty folder is removed.
FileResult RemoveDirectory(const std::string& path);

// The names, without folder, of the entries other than folders in the folder
// part of pattern ("dir/mask"; a pattern without "/" lists the current folder)
// that match its mask, sorted case-insensitively.
FileResult ListFiles(const std::string& pattern, std::vector<std::string>& names);

// Mask match ignoring case: "*" matches any run of characters, "?" exactly one.
bool MatchFileMask(std::string_view name, std::string_view mask);

namespace internal {
// The no-replace rename used where the file system refuses RENAME_NOREPLACE:
// a hard link to the new name (which fails on an existing target) and the
// removal of the old name. Exposed for tests.
FileResult RenameByLink(const std::string& from, const std::string& to);
}  // namespace internal

}  // namespace qlx::platform
