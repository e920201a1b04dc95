// A file manager over the real disk that fails chosen calls and keeps a log
// of every read, write, sync, resize and delete, in the order they ran.
//
// It is a real TQLXOSFileManager (GetInMemory is false), so code that keeps
// byte copies of files next to them does so here, and a test can look at
// the disk after a failure. A failure looks exactly as the real layer's
// answer to an I/O error:
// - read, write: the call returns -1 (a torn write first puts the leading
//   bytes on disk, as a device that fills up mid-write does);
// - sync (Flush, FlushData), resize (SetSize), reservation (Reserve):
//   EQLXRuntimeError with the system's text for EIO;
// - delete: code 600 "Cannot delete the file ... (OS Error: ...)".
//
// Faults are aimed by file name: a target matches every file whose name ends
// with it, ignoring case; an empty target matches every file. Each armed
// fault counts only its own matching calls, from the moment it is armed.
//
// StopAt makes the manager a crash instead: the process dies by SIGKILL at
// the nth call that changes the disk, before that call reaches it (a write
// met there may first put half its bytes on disk), so that a test in a
// child process can stop a piece of work at each of its changes in turn.
//
// Thread safety: the fault table and the log are guarded; any thread may use
// the manager as it may use the real one.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qlxenv.h"
#include "qlxfilemgr.h"
#include "qlxosfilemgr.h"
#include "qlxstring.h"

namespace qlx::testing {

enum class FileOp { Read, Write, Sync, SetSize, Delete, Reserve, Rename, SyncFolder };

// One call as the log keeps it. Amount is the byte count of a read or
// write, the new size of a resize, 0 otherwise.
struct FileCall {
  FileOp op;
  std::string name;  // the file name without its folder
  Int64 amount;
  bool failed;
};

class FaultOSFileManager : public TQLXOSFileManager {
 public:
  explicit FaultOSFileManager(TQLXEnvironment* environment = nullptr)
      : TQLXOSFileManager(environment) {}

  // Fails the nth matching call of op (1 = the next one) and the repeat - 1
  // matching calls after it; repeat 0 fails every matching call from the
  // nth on. A failed write first writes its leading tornBytes bytes.
  void FailAt(FileOp op, std::string target, Int32 nth, Int32 repeat = 1, Int32 tornBytes = 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.push_back({op, std::move(target), nth, repeat, tornBytes, 0});
  }
  void ClearFaults() {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.clear();
  }

  // Counts the calls that change the disk (write, resize, sync, reservation,
  // delete, rename, folder sync) from now on; the nth one kills the process
  // before it runs. With tornWrite, a write met there puts the first half
  // of its bytes on disk first. nth 0 only counts.
  void StopAt(Int32 nth, bool tornWrite = false) {
    std::lock_guard<std::mutex> lock(mutex_);
    stopAt_ = nth;
    tornStop_ = tornWrite;
    changes_ = 0;
  }
  // The changes counted since StopAt.
  Int32 Changes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return changes_;
  }
  // Called before a change reaches the disk: dies when it is the one to
  // stop at, unless it is a write to tear, which answers the bytes to write
  // before dying (then Die). 0: go on.
  Int32 StopBefore(FileOp op, Int32 count = 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (op == FileOp::Read) return 0;
    ++changes_;
    if (stopAt_ == 0 || changes_ != stopAt_) return 0;
    if (op == FileOp::Write && tornStop_ && count > 1) return count / 2;
    Die();
  }
  [[noreturn]] static void Die() {
    ::kill(::getpid(), SIGKILL);
    for (;;) ::pause();
  }
  void SyncFolder(const std::string& fileName) override {
    StopBefore(FileOp::SyncFolder);
    if (Record(FileOp::SyncFolder, fileName, 0)) TQLXFile::RaiseLastOSError(EIO);
    TQLXOSFileManager::SyncFolder(fileName);
  }

  std::vector<FileCall> Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // The log as text, one line a call: "read NAME COUNT", "write NAME COUNT",
  // "sync NAME", "size NAME SIZE", "delete NAME", "reserve NAME COUNT"; " failed" is appended to a
  // call that was made to fail.
  std::vector<std::string> Log() const {
    std::vector<std::string> lines;
    for (const FileCall& call : Calls()) lines.push_back(Describe(call));
    return lines;
  }
  // The calls of op on files that match target.
  Int32 Count(FileOp op, std::string_view target = {}) const {
    Int32 count = 0;
    for (const FileCall& call : Calls()) {
      if (call.op == op && Matches(call.name, target)) ++count;
    }
    return count;
  }
  void ClearLog() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }

  std::unique_ptr<TQLXFile> NewFile() override;

  // Records the call and answers whether it must fail; torn receives the
  // bytes a failing write still puts on disk.
  bool Record(FileOp op, const std::string& fileName, Int64 amount, Int32* torn = nullptr) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string name = ExtractFileName(fileName);
    bool fail = false;
    for (Fault& fault : faults_) {
      if (fault.op != op || !Matches(name, fault.target)) continue;
      ++fault.seen;
      const bool hit = fault.seen >= fault.nth &&
                       (fault.repeat == 0 || fault.seen < fault.nth + fault.repeat);
      if (hit && !fail && torn != nullptr) *torn = fault.tornBytes;
      fail = fail || hit;
    }
    calls_.push_back({op, name, amount, fail});
    return fail;
  }

  static std::string Describe(const FileCall& call) {
    static constexpr const char* kWords[] = {"read",   "write",  "sync",  "size",
                                             "delete", "reserve", "rename", "syncfolder"};
    std::string line = std::string(kWords[static_cast<int>(call.op)]) + " " + call.name;
    if (call.op == FileOp::Read || call.op == FileOp::Write || call.op == FileOp::SetSize ||
        call.op == FileOp::Reserve) {
      line += " " + std::to_string(call.amount);
    }
    if (call.failed) line += " failed";
    return line;
  }

 private:
  struct Fault {
    FileOp op;
    std::string target;
    Int32 nth;
    Int32 repeat;
    Int32 tornBytes;
    Int32 seen;
  };

  static bool Matches(std::string_view name, std::string_view target) {
    return target.size() <= name.size() &&
           CompareTextIgnoreCase(name.substr(name.size() - target.size()), target) == 0;
  }

  mutable std::mutex mutex_;
  Int32 stopAt_ = 0;
  bool tornStop_ = false;
  Int32 changes_ = 0;
  std::vector<Fault> faults_;
  std::vector<FileCall> calls_;
};

// The real file's ReadToBytes and WriteFromBytes pass through Read and Write.
class FaultOSFile : public TQLXOSFile {
 public:
  explicit FaultOSFile(FaultOSFileManager* manager) : TQLXOSFile(manager), faults_(*manager) {}

  Int32 Read(void* buffer, Int32 count) override {
    if (faults_.Record(FileOp::Read, FileName(), count)) return -1;
    return TQLXOSFile::Read(buffer, count);
  }
  Int32 Write(const void* buffer, Int32 count) override {
    if (const Int32 half = faults_.StopBefore(FileOp::Write, count); half > 0) {
      TQLXOSFile::Write(buffer, half);
      FaultOSFileManager::Die();
    }
    Int32 torn = 0;
    if (!faults_.Record(FileOp::Write, FileName(), count, &torn)) {
      return TQLXOSFile::Write(buffer, count);
    }
    if (torn > 0) TQLXOSFile::Write(buffer, std::min(torn, count));
    return -1;
  }
  void Flush() override {
    faults_.StopBefore(FileOp::Sync);
    if (faults_.Record(FileOp::Sync, FileName(), 0)) RaiseLastOSError(EIO);
    TQLXOSFile::Flush();
  }
  void FlushData() override {
    faults_.StopBefore(FileOp::Sync);
    if (faults_.Record(FileOp::Sync, FileName(), 0)) RaiseLastOSError(EIO);
    TQLXOSFile::FlushData();
  }
  void Reserve(Int64 offset, Int64 length) override {
    faults_.StopBefore(FileOp::Reserve);
    if (faults_.Record(FileOp::Reserve, FileName(), length)) RaiseLastOSError(EIO);
    TQLXOSFile::Reserve(offset, length);
  }
  void SetSize(Int64 size) override {
    faults_.StopBefore(FileOp::SetSize);
    if (faults_.Record(FileOp::SetSize, FileName(), size)) RaiseLastOSError(EIO);
    TQLXOSFile::SetSize(size);
  }
  void Delete() override {
    faults_.StopBefore(FileOp::Delete);
    if (faults_.Record(FileOp::Delete, FileName(), 0)) RaiseDeleteError(GetSystemErrorText(EIO));
    TQLXOSFile::Delete();
  }
  void Rename(const std::string& newName) override {
    faults_.StopBefore(FileOp::Rename);
    if (faults_.Record(FileOp::Rename, FileName(), 0))
      RaiseRenameError(newName, GetSystemErrorText(EIO));
    TQLXOSFile::Rename(newName);
  }

 private:
  FaultOSFileManager& faults_;
};

inline std::unique_ptr<TQLXFile> FaultOSFileManager::NewFile() {
  return std::make_unique<FaultOSFile>(this);
}

// The bytes on disk under an engine file name, read past every file manager
// (and so past the log and the faults); empty when the file cannot be read.
inline std::string DiskFileBytes(const std::string& fileName) {
  std::ifstream in(EngineNameToSystemPath(fileName), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace qlx::testing
