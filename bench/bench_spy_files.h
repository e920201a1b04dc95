// A disk file manager whose files count their system calls: every counted
// call is one system call (pread, pwrite, fstat, ftruncate, fdatasync, fcntl,
// open, close). Shared by the benchmarks that report file calls per operation.
#pragma once

#include <memory>

#include "qlxosfilemgr.h"

namespace bench_spy {

using namespace qlx;

// A disk file whose system calls add to one counter.
class SpyFile : public TQLXOSFile {
 public:
  SpyFile(TQLXFileManager* manager, Int64& calls) : TQLXOSFile(manager), calls_(calls) {}
  Int64 GetSize() override { return Count(TQLXOSFile::GetSize()); }
  void SetSize(Int64 size) override {
    ++calls_;
    TQLXOSFile::SetSize(size);
  }
  std::unique_ptr<TQLXFileStream> CreateFile() override { return Count(TQLXOSFile::CreateFile()); }
  std::unique_ptr<TQLXFileStream> OpenFile(bool readOnly) override {
    return Count(TQLXOSFile::OpenFile(readOnly));
  }
  std::unique_ptr<TQLXFileStream> OpenOrCreateFile() override {
    return Count(TQLXOSFile::OpenOrCreateFile());
  }
  void CloseFile() override {
    ++calls_;
    TQLXOSFile::CloseFile();
  }
  void Flush() override {
    ++calls_;
    TQLXOSFile::Flush();
  }
  void FlushData() override {
    ++calls_;
    TQLXOSFile::FlushData();
  }
  void Reserve(Int64 offset, Int64 length) override {
    ++calls_;
    TQLXOSFile::Reserve(offset, length);
  }
  Int32 Read(void* buffer, Int32 count) override { return Count(TQLXOSFile::Read(buffer, count)); }
  Int32 Write(const void* buffer, Int32 count) override {
    return Count(TQLXOSFile::Write(buffer, count));
  }
  Int64 Seek(Int32 origin, Int64 offset) override {
    if (origin == SEEK_FROM_END) ++calls_;
    return TQLXOSFile::Seek(origin, offset);
  }
  bool LockRange(TQLXLockRange range) override { return Count(TQLXOSFile::LockRange(range)); }
  bool UnlockRange(TQLXLockRange range) override {
    return Count(TQLXOSFile::UnlockRange(range));
  }
  bool UnlockWithin(TQLXLockRange range) override {
    return Count(TQLXOSFile::UnlockWithin(range));
  }

 private:
  template <typename T>
  T Count(T result) {
    ++calls_;
    return result;
  }
  Int64& calls_;
};

class SpyFileManager : public TQLXOSFileManager {
 public:
  SpyFileManager() : TQLXOSFileManager(nullptr) {}
  std::unique_ptr<TQLXFile> NewFile() override { return std::make_unique<SpyFile>(this, calls); }
  Int64 calls = 0;
};

}  // namespace bench_spy
