// The engine's private temporary folder: a folder with an unpredictable name
// that only the running user can enter (mode 0700), made inside a shared
// parent such as the system's temporary folder, and its removal with what it
// holds. A name chosen by the process (pid, fixed prefix) in a shared folder
// could be created first by another user and so hijacked; mkdtemp cannot be.
//
// Scratch folders that mark themselves alive. A process killed outright
// removes nothing, and what its scratch folder holds (a whole copy of a
// database, on a temporary folder that may live in memory) would stay for
// ever. So a ScratchFolder holds a marker file inside itself
// (kScratchMarkerName) with an open-file-description lock on it for as long
// as the ScratchFolder lives, or the process: the system drops that lock
// when the last descriptor of its open file description closes, which a
// death of any kind does. A process id would not do: ids are reused, and a
// stranger holding the dead owner's id would keep its folder for ever, or a
// new owner that got an old id would have its live folder taken. A later
// run calls RemoveStaleScratchFolders on the parent and prefix it uses:
// folders whose marker nobody holds go, folders whose owner still runs are
// never touched. The marker's descriptor is closed on exec, but a child
// forked without exec shares it: the folder then counts as alive until
// that child ends too. A process killed in the moment between making the
// folder and naming its marker leaves a folder without a marker, which no
// sweep judges (it stays). A ScratchFolder installs no signal handler: a
// run that stops on a signal calls Remove from its own handling.
//
// Paths are UTF-8. Safe for concurrent use (a ScratchFolder object belongs
// to one thread at a time).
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

// The name of the marker file a ScratchFolder keeps inside itself. A folder
// without one (being made, or made by a program that marks nothing) is
// never taken for stale.
inline constexpr char kScratchMarkerName[] = ".scratch-alive";

// A private folder (as CreatePrivateDirectory makes it) that marks itself
// alive while this object, and so its process, lives. Move-only.
class ScratchFolder {
 public:
  ScratchFolder() = default;
  // Gives up the mark only: the folder and what it holds stay (for a later
  // run's RemoveStaleScratchFolders, when Remove was not called).
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ScratchFolder(ScratchFolder&& other) noexcept;
  ScratchFolder& operator=(ScratchFolder&& other) noexcept;

  // Makes parent + prefix + six random characters (mode 0700) and marks it
  // alive: the marker is made under another name, locked, and only then
  // given its name, so no process ever sees it unlocked while this one
  // lives. On failure nothing is left behind and the object stays empty.
  // REQUIRES: parent ends with "/"; the object holds no folder.
  FileResult Create(const std::string& parent, const std::string& prefix);
  // The folder with a trailing "/"; empty when the object holds none.
  const std::string& Path() const { return path_; }
  bool Holds() const { return !path_.empty(); }
  // Removes the folder and everything below it (links removed, never
  // followed), then gives up the mark; the object is empty afterwards,
  // whatever the result. Nothing when it holds no folder.
  FileResult Remove();

 private:
  void Release() noexcept;

  std::string path_;
  int markerFd_ = -1;
};

// Removes the stale scratch folders directly inside parent whose names are
// prefix and six letters or digits (a ScratchFolder's names): those that
// are real folders (a symbolic link is never followed nor removed), owned
// by this process's user, and hold a marker that no process holds. Each is
// removed through descriptors, links inside it removed and never followed.
// Folders that cannot be judged (no marker, another owner, unreadable) are
// left alone. removed, when given, gets the count of folders removed. The
// result is the first failure met (NotFound when parent is missing); one
// folder's failure does not stop the others. REQUIRES: parent ends with "/".
FileResult RemoveStaleScratchFolders(const std::string& parent, const std::string& prefix,
                                     int* removed = nullptr);

}  // namespace qlx::platform
