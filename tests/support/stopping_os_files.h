// A file manager over the real disk that counts every call that changes
// what is on disk (a write, a resize, a reservation, a create, a rename, a
// delete) and, once armed, ends the process by SIGKILL just before the
// stopAt-th of them: the disk is left exactly as a process killed between
// two of its writes leaves it. Meant for a forked child; a test runs the
// same work once to count its calls, then once per call to stop there.
//
// Syncs are not counted: a killed process loses nothing it wrote, synced
// or not.
#pragma once

#include <csignal>
#include <memory>
#include <string>

#include "qlxenv.h"
#include "qlxosfilemgr.h"

namespace qlx::testing {

class StoppingOSFileManager : public TQLXOSFileManager {
 public:
  explicit StoppingOSFileManager(TQLXEnvironment* environment = nullptr)
      : TQLXOSFileManager(environment) {}

  // Counting starts at 0 here; stopAt 0 counts without ever stopping.
  void Arm(Int64 stopAt) {
    calls_ = 0;
    stopAt_ = stopAt;
    armed_ = true;
  }
  Int64 Calls() const { return calls_; }

  // A change of the disk is about to be made.
  void Changing() {
    if (!armed_) return;
    ++calls_;
    if (stopAt_ > 0 && calls_ >= stopAt_) std::raise(SIGKILL);
  }

  std::unique_ptr<TQLXFile> NewFile() override;

 private:
  bool armed_ = false;
  Int64 calls_ = 0;
  Int64 stopAt_ = 0;
};

// The real file's WriteFromBytes passes through Write.
class StoppingOSFile : public TQLXOSFile {
 public:
  explicit StoppingOSFile(StoppingOSFileManager* manager) : TQLXOSFile(manager), files_(*manager) {}

  Int32 Write(const void* buffer, Int32 count) override {
    files_.Changing();
    return TQLXOSFile::Write(buffer, count);
  }
  void SetSize(Int64 size) override {
    files_.Changing();
    TQLXOSFile::SetSize(size);
  }
  void Reserve(Int64 offset, Int64 length) override {
    files_.Changing();
    TQLXOSFile::Reserve(offset, length);
  }
  std::unique_ptr<TQLXFileStream> CreateFile() override {
    files_.Changing();
    return TQLXOSFile::CreateFile();
  }
  std::unique_ptr<TQLXFileStream> OpenOrCreateFile() override {
    files_.Changing();
    return TQLXOSFile::OpenOrCreateFile();
  }
  void Rename(const std::string& newName) override {
    files_.Changing();
    TQLXOSFile::Rename(newName);
  }
  void Delete() override {
    files_.Changing();
    TQLXOSFile::Delete();
  }

 private:
  StoppingOSFileManager& files_;
};

inline std::unique_ptr<TQLXFile> StoppingOSFileManager::NewFile() {
  return std::make_unique<StoppingOSFile>(this);
}

}  // namespace qlx::testing
