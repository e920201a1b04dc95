// Loading shared libraries for the engine's external modules: a thin layer
// over dlopen, dlsym and dlclose, and the file checks made before a library
// is opened. Paths are UTF-8; failures come back as texts (dlerror, or the
// system's text for a file check), never as exceptions.
//
// Named qlxmodulelib so that it never shadows the catalog's qlxmodule.h.
//
// A TQLXModuleLibrary is used by one thread at a time; distinct objects may
// be used concurrently (dlerror's text is read on the failing thread).
#pragma once

#include <string>

namespace qlx {

class TQLXModuleLibrary {
 public:
  TQLXModuleLibrary() = default;
  // Closes the library when open (errors are ignored).
  ~TQLXModuleLibrary();
  TQLXModuleLibrary(const TQLXModuleLibrary&) = delete;
  TQLXModuleLibrary& operator=(const TQLXModuleLibrary&) = delete;

  // dlopen(path, RTLD_NOW | RTLD_LOCAL). False with dlerror's text.
  // REQUIRES: not open.
  bool Open(const std::string& path, std::string& errorText);
  // The exported symbol's address; nil with dlerror's text when missing.
  void* Symbol(const char* name, std::string& errorText) const;
  // dlclose; the object is closed afterwards in every case. False with
  // dlerror's text. True when it was not open.
  bool Close(std::string& errorText);
  bool IsOpen() const { return handle_ != nullptr; }

 private:
  void* handle_ = nullptr;
};

// Whether the process has the library at path loaded (by anyone); it is
// neither loaded nor kept loaded by the question.
bool IsLibraryLoaded(const std::string& path);

// The checks made before a module file is opened.
struct TQLXModuleFileCheck {
  bool Ok = false;
  // The canonical path of the file (symbolic links, "." resolved) when Ok.
  std::string RealPath;
  // Why the file was refused.
  std::string Reason;
};

// Checks that path (UTF-8) names a regular file that lies inside folder once
// both are resolved (symbolic links included), that path itself has no ".."
// component, and that neither the file nor any folder from folder down to it
// can be written by other users (group or world writable, or owned by
// another user than this process's or root).
TQLXModuleFileCheck CheckModuleFile(const std::string& folder, const std::string& path);

}  // namespace qlx
