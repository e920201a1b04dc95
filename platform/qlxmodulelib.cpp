/*
 * Wraps a dlopen handle in an object that closes it on destruction, and judges a module's path
 * before it is opened. CheckModuleFile resolves the modules folder and the file to canonical
 * paths, requires the second to lie inside the first, then walks from the file up to the folder
 * looking at owners and mode bits. Open does not run that check itself, so a caller that wants it
 * must call it first and pass on RealPath. Failures travel as texts; an empty reason from the
 * helpers means the entry passed.
 */
#include "qlxmodulelib.h"

#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace qlx {

namespace {

// dlerror hands out its text once and then forgets it, so the callers clear it just before their
// own call; the fallback covers a failure that left no text.
std::string LastDlError(const char* fallback) {
  const char* text = dlerror();
  return text ? std::string(text) : std::string(fallback);
}

// On failure resolved is left alone and errno still holds realpath's error, which CheckModuleFile
// reads.
bool Realpath(const std::string& path, std::string& resolved) {
  std::unique_ptr<char, decltype(&std::free)> buffer(realpath(path.c_str(), nullptr), &std::free);
  if (!buffer) return false;
  resolved = buffer.get();
  return true;
}

bool HasDotDotComponent(const std::string& path) {
  size_t start = 0;
  // "<=" lets the last component be seen: in "a/.." the second round starts at 2, ends at 4 and
  // matches, while "..a" does not.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

// Empty when others cannot write the entry at path; else the reason.
std::string OthersMayWrite(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return path + ": " + std::strerror(errno);
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return path + " is writable by other users";
  if (info.st_uid != geteuid() && info.st_uid != 0) return path + " belongs to another user";
  return {};
}

// Whether the resolved entry lies strictly inside the resolved folder.
bool IsInside(const std::string& realFolder, const std::string& realEntry) {
  // The closing "/" keeps "/mods2/x.so" from passing as inside "/mods".
  const std::string prefix = realFolder == "/" ? realFolder : realFolder + "/";
  return realEntry.size() > prefix.size() && realEntry.compare(0, prefix.size(), prefix) == 0;
}

// Empty when no other user can write the entry or any folder from it up to
// the modules folder (both resolved); else the reason.
std::string FolderChainWritableByOthers(const std::string& realFolder, std::string entry) {
  while (true) {
    std::string reason = OthersMayWrite(entry);
    if (!reason.empty()) return reason;
    // For folder "/m" and entry "/m/a/b.so" this checks the file, "/m/a" and "/m", then stops; the
    // entry must start at or under the folder.
    if (entry.size() <= realFolder.size()) return {};
    const size_t slash = entry.rfind('/');
    entry = slash == 0 ? std::string("/") : entry.substr(0, slash);
  }
}

}  // namespace

TQLXModuleLibrary::~TQLXModuleLibrary() {
  std::string ignored;
  Close(ignored);
}

bool TQLXModuleLibrary::Open(const std::string& path, std::string& errorText) {
  dlerror();
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    errorText = LastDlError("the library could not be opened");
    return false;
  }
  return true;
}

void* TQLXModuleLibrary::Symbol(const char* name, std::string& errorText) const {
  if (!handle_) {
    errorText = "the library is not loaded";
    return nullptr;
  }
  dlerror();
  void* address = dlsym(handle_, name);
  if (!address) errorText = LastDlError("undefined symbol");
  return address;
}

bool TQLXModuleLibrary::Close(std::string& errorText) {
  if (!handle_) return true;
  void* handle = handle_;
  // Cleared before dlclose, so a failed close is not tried again by the destructor.
  handle_ = nullptr;
  dlerror();
  if (dlclose(handle) != 0) {
    errorText = LastDlError("the library could not be closed");
    return false;
  }
  return true;
}

bool IsLibraryLoaded(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (!handle) return false;
  // A successful RTLD_NOLOAD open adds a reference, which is given back here.
  dlclose(handle);
  return true;
}

TQLXModuleFileCheck CheckModuleFile(const std::string& folder, const std::string& path) {
  TQLXModuleFileCheck check;
  // Tested on the raw path, since resolving would make ".." vanish.
  if (HasDotDotComponent(path)) {
    check.Reason = "the path may not contain \"..\"";
    return check;
  }
  std::string realFolder;
  if (folder.empty() || !Realpath(folder, realFolder)) {
    check.Reason = "the modules folder " + folder + " does not exist";
    return check;
  }
  std::string realFile;
  if (!Realpath(path, realFile)) {
    if (errno != ENOENT) {
      check.Reason = path + ": " + std::strerror(errno);
      return check;
    }
    // A missing file is left to the loader to report, in a folder inside the
    // modules folder that no other user can write (so nobody can slip a
    // file in before the loader looks).
    const size_t slash = path.rfind('/');
    std::string realParent;
    if (slash == std::string::npos || !Realpath(slash == 0 ? "/" : path.substr(0, slash), realParent)) {
      check.Reason = path + ": " + std::strerror(ENOENT);
      return check;
    }
    realFile = (realParent == "/" ? realParent : realParent + "/") + path.substr(slash + 1);
    // IsInside is strict, so a file directly in the modules folder needs the equality test.
    if (realParent != realFolder && !IsInside(realFolder, realParent)) {
      check.Reason = path + " is outside the modules folder";
      return check;
    }
    check.Reason = FolderChainWritableByOthers(realFolder, realParent);
    if (!check.Reason.empty()) return check;
    check.Ok = true;
    check.RealPath = std::move(realFile);
    return check;
  }
  if (!IsInside(realFolder, realFile)) {
    check.Reason = path + " is outside the modules folder";
    return check;
  }
  struct stat info {};
  if (stat(realFile.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    check.Reason = path + " is not a regular file";
    return check;
  }
  check.Reason = FolderChainWritableByOthers(realFolder, realFile);
  if (!check.Reason.empty()) return check;
  check.Ok = true;
  check.RealPath = std::move(realFile);
  return check;
}

}  // namespace qlx
