// The whole-file helpers of the file layer, run over the fault-injecting
// disk manager that the catalog's file tests rely on.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "child_process.h"
#include "fault_os_files.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"

namespace qlx {
namespace {

using testing::DiskFileBytes;
using testing::FaultOSFileManager;
using testing::FileOp;
using testing::TempFolder;

std::unique_ptr<TQLXFileStream> Create(TQLXFileManager& files, const std::string& name) {
  return files.CreateFileStream(name, false, false, false);
}

void Put(TQLXFileStream& stream, const std::string& bytes) {
  WriteExactly(stream, bytes.data(), static_cast<Int32>(bytes.size()));
}

template <typename Call>
std::string FileErrorOf(Call call) {
  try {
    call();
  } catch (const EQLXException& e) {
    EXPECT_EQ(e.ErrorCode(), ecFile);
    return e.ErrorMsg();
  }
  ADD_FAILURE() << "no file error";
  return {};
}

// A fault aimed at one name leaves a file whose name merely contains it
// alone, fails as the real layer does (-1, raised as 600 naming the file),
// and a torn write leaves exactly its leading bytes.
TEST(FaultOSFiles, TargetedWriteFailsOnlyTheNamedFileAndTearsAsAsked) {
  TempFolder folder;
  FaultOSFileManager files;
  const std::string live = folder / "Data.Cfg";
  const std::string old = folder / "Data.Cfg.Old";
  auto liveStream = Create(files, live);
  auto oldStream = Create(files, old);
  files.FailAt(FileOp::Write, ".Old", 1, 1, 3);

  Put(*liveStream, "live bytes");
  const std::string message = FileErrorOf([&] { Put(*oldStream, "old bytes"); });
  EXPECT_NE(message.find("Error writing the file " + old), std::string::npos) << message;
  Put(*oldStream, "!");  // the fault was for one call only

  liveStream.reset();
  oldStream.reset();
  EXPECT_EQ(DiskFileBytes(live), "live bytes");
  // The torn bytes are on disk; the stream did not advance past them, as
  // with a real failed write, so the next write lands on them.
  EXPECT_EQ(DiskFileBytes(old), "!ld");
  EXPECT_EQ(files.Log(), (std::vector<std::string>{"write Data.Cfg 10", "write Data.Cfg.Old 9 failed",
                                                   "write Data.Cfg.Old 1"}));
}

// The nth call and a run of calls after it fail; sync and resize raise as
// the real layer does, and the log keeps the order of every kind of call.
TEST(FaultOSFiles, NthSyncAndResizeFailuresAndTheOrderOfCalls) {
  TempFolder folder;
  FaultOSFileManager files;
  const std::string name = folder / "F";
  auto stream = Create(files, name);
  files.FailAt(FileOp::Sync, "", 2, 0);
  files.FailAt(FileOp::SetSize, "f", 1);

  Put(*stream, "body");
  stream->Flush();
  EXPECT_THROW(stream->Flush(), EQLXRuntimeError);
  EXPECT_THROW(stream->Flush(), EQLXRuntimeError);  // repeat 0: every later one
  EXPECT_THROW(stream->SetSize(2), EQLXRuntimeError);
  stream->SetSize(2);
  EXPECT_EQ(files.Count(FileOp::Sync), 3);
  EXPECT_EQ(files.Count(FileOp::Sync, "G"), 0);
  EXPECT_EQ(files.Log(), (std::vector<std::string>{"write F 4", "sync F", "sync F failed",
                                                   "sync F failed", "size F 2 failed", "size F 2"}));
  stream.reset();
  EXPECT_EQ(DiskFileBytes(name), "bo");
}

// A copy spans several pieces and cuts a longer target to the source's
// size; a failed read in the middle raises 600 naming the source.
TEST(FaultOSFiles, CopyWholeFileCopiesEveryPieceAndReportsTheFailingFile) {
  TempFolder folder;
  FaultOSFileManager files;
  std::string bytes(150000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  auto from = Create(files, folder / "From");
  auto to = Create(files, folder / "To");
  Put(*from, bytes);
  Put(*to, bytes + "tail that must go");

  CopyWholeFile(*from, *to);
  to->Flush();
  EXPECT_EQ(DiskFileBytes(folder / "To"), bytes);

  files.FailAt(FileOp::Read, "From", 2);
  const std::string message = FileErrorOf([&] { CopyWholeFile(*from, *to); });
  EXPECT_NE(message.find("Error reading the file " + folder / "From"), std::string::npos)
      << message;
}

// The scratch file goes unless the work completed, and a failed delete in
// the destructor is swallowed rather than thrown out of it.
TEST(FaultOSFiles, DeleteUnlessDoneKeepsCompletedWorkAndNeverThrows) {
  TempFolder folder;
  FaultOSFileManager files;
  const std::string scratch = folder / "Scratch";
  Create(files, scratch).reset();
  { DeleteUnlessDone cleanup(files, scratch); }
  EXPECT_FALSE(files.FileExists(scratch));

  Create(files, scratch).reset();
  {
    DeleteUnlessDone cleanup(files, scratch);
    cleanup.Done();
  }
  EXPECT_TRUE(files.FileExists(scratch));

  files.FailAt(FileOp::Delete, "Scratch", 1, 2);
  EXPECT_NO_THROW({ DeleteUnlessDone cleanup(files, scratch); });
  EXPECT_TRUE(files.FileExists(scratch));
  EXPECT_EQ(files.Log().back(), "delete Scratch failed");
  EXPECT_NE(FileErrorOf([&] { files.DeleteFile(scratch); }).find("Cannot delete"),
            std::string::npos);
}

}  // namespace
}  // namespace qlx
