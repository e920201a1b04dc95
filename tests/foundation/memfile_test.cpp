#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "qlxerror.h"
#include "qlxmemfilemgr.h"
#include "qlxstrutil.h"

namespace qlx {
namespace {

class MemoryFile : public ::testing::Test {
 protected:
  TQLXMemoryFile& FileOf(TQLXFileStream& stream) {
    return *static_cast<TQLXMemoryFile*>(stream.File());
  }
  TQLXMemoryFileManager manager_{nullptr};
};

TEST_F(MemoryFile, WritingPastTheEndAddsZeroFilledPages) {
  auto s = manager_.CreateFileStream("db/Stock.QLXTbl", false, false, false);
  s->SetPosition(40000);
  ASSERT_EQ(s->Write("0123456789", 10), 10);
  TQLXMemoryFile& file = FileOf(*s);
  EXPECT_EQ(s->GetSize(), 40010);
  EXPECT_EQ(file.PageCount(), 3);
  EXPECT_EQ(file.AllocatedSize(), 3 * MEMORY_FILE_PAGE_SIZE);

  TQLXBytes bytes(40010, 0xFF);
  s->SetPosition(0);
  ASSERT_EQ(s->ReadToBytes(bytes, 0, 40000), 40000);
  EXPECT_EQ(std::count(bytes.begin(), bytes.begin() + 40000, 0), 40000);
  // A read across the size returns what is there; at or beyond it, nothing.
  ASSERT_EQ(s->ReadToBytes(bytes, 40000, 10), 10);
  EXPECT_EQ(std::string(bytes.begin() + 40000, bytes.end()), "0123456789");
  EXPECT_EQ(s->Seek(-4, SEEK_FROM_END), 40006);
  EXPECT_EQ(s->ReadToBytes(bytes, 0, 100), 4);
  EXPECT_EQ(s->ReadToBytes(bytes, 0, 100), 0);
  s->SetPosition(50000);
  EXPECT_EQ(s->ReadToBytes(bytes, 0, 100), 0);
  EXPECT_EQ(s->GetPosition(), 50000);
  // Before the start nothing can be read or written.
  EXPECT_EQ(s->Seek(-60000, SEEK_FROM_CURRENT), -10000);
  EXPECT_EQ(s->Read(bytes.data(), 10), 0);
  EXPECT_EQ(s->Write("x", 1), -1);
  EXPECT_EQ(s->GetSize(), 40010);
}

TEST_F(MemoryFile, SmallerSizeKeepsThePagesAndZeroFreesThem) {
  auto s = manager_.CreateFileStream("m.dat", false, false, false);
  TQLXBytes data(20000, 7);
  ASSERT_EQ(s->WriteFromBytes(data, 0, 20000), 20000);
  s->SetSize(100);
  EXPECT_EQ(FileOf(*s).PageCount(), 2);
  EXPECT_EQ(s->GetPosition(), 100);
  s->SetPosition(0);
  TQLXBytes out(200);
  EXPECT_EQ(s->ReadToBytes(out, 0, 200), 100);
  // Growing again reads zeros where the old bytes were cut off, as a file on
  // disk would; the kept pages must not bring them back.
  s->SetSize(300);
  s->SetPosition(0);
  ASSERT_EQ(s->ReadToBytes(out, 0, 200), 200);
  EXPECT_EQ(out[99], 7);
  EXPECT_EQ(out[100], 0);
  s->SetSize(50);
  s->SetPosition(150);
  ASSERT_EQ(s->Write("z", 1), 1);
  s->SetPosition(0);
  ASSERT_EQ(s->ReadToBytes(out, 0, 200), 151);
  EXPECT_EQ(std::count(out.begin() + 50, out.begin() + 150, 0), 100);
  s->SetSize(0);
  EXPECT_EQ(FileOf(*s).PageCount(), 0);
  EXPECT_EQ(FileOf(*s).AllocatedSize(), 0);
}

// The head copy reads the pages every stream shares, across a page edge, and
// moves no stream's position; a file shorter than asked leaves it to a read.
TEST_F(MemoryFile, HeadCopySeesEveryStreamsWritesWithoutMovingAny) {
  auto writer = manager_.CreateFileStream("h.dat", false, false, false);
  auto reader = manager_.OpenFileStream("h.dat", false, false, false);
  std::string head(MEMORY_FILE_PAGE_SIZE + 6, '\0');
  EXPECT_FALSE(reader->CopyHead(head.data(), 4));
  TQLXBytes data(MEMORY_FILE_PAGE_SIZE + 8, 'a');
  ASSERT_EQ(writer->WriteFromBytes(data, 0, static_cast<Int32>(data.size())),
            static_cast<Int32>(data.size()));
  writer->SetPosition(MEMORY_FILE_PAGE_SIZE - 2);
  ASSERT_EQ(writer->Write("WXYZ", 4), 4);
  reader->SetPosition(3);
  ASSERT_TRUE(reader->CopyHead(head.data(), static_cast<Int32>(head.size())));
  EXPECT_EQ(head.substr(MEMORY_FILE_PAGE_SIZE - 3, 6), "aWXYZa");
  EXPECT_EQ(reader->GetPosition(), 3);
  EXPECT_EQ(writer->GetPosition(), MEMORY_FILE_PAGE_SIZE + 2);
  EXPECT_FALSE(reader->CopyHead(head.data(), MEMORY_FILE_PAGE_SIZE + 9));
}

TEST_F(MemoryFile, ContentsLiveInTheTableUntilDeleted) {
  {
    auto s = manager_.CreateFileStream("cfg/QLXConfig.QLXCfg", false, false, false);
    ASSERT_EQ(s->Write("config", 6), 6);
  }
  manager_.CreateFileStream("cfg/QLXConfig.QLXLck", false, false, true);
  manager_.CreateFileStream("other/Stock.QLXTbl", false, false, false);
  EXPECT_TRUE(manager_.FileExists("CFG/qlxconfig.qlxcfg"));
  EXPECT_EQ(manager_.GetFileSize("cfg/QLXConfig.QLXCfg"), 6);
  EXPECT_EQ(manager_.GetFileSize("cfg/none"), 0);
  EXPECT_EQ(manager_.GetFileModifiedTime("cfg/QLXConfig.QLXCfg").Value, 0);
  TQLXStringsList names;
  manager_.ListFiles("cfg/*", false, names);
  EXPECT_EQ(names.Items(), (std::vector<std::string>{"QLXConfig", "QLXConfig"}));
  names.Clear();
  manager_.ListFiles("cfg/*.QLXCfg", true, names);
  EXPECT_EQ(names.Items(), (std::vector<std::string>{"QLXConfig.QLXCfg"}));

  auto s = manager_.OpenFileStream("cfg/QLXConfig.QLXCfg", false, false, false);
  std::string text(6, '\0');
  EXPECT_EQ(s->Read(text.data(), 6), 6);
  EXPECT_EQ(text, "config");
  s.reset();
  // Creating an existing closed file empties it.
  EXPECT_EQ(manager_.CreateFileStream("cfg/QLXConfig.QLXCfg", false, false, false)->GetSize(), 0);
  manager_.DeleteFile("cfg/QLXConfig.QLXCfg");
  EXPECT_FALSE(manager_.FileExists("cfg/QLXConfig.QLXCfg"));
  EXPECT_TRUE(manager_.DirectoryExists("anywhere"));
}

TEST_F(MemoryFile, UnknownNamesAreNotFound) {
  const std::string expected = "600 File manager error (File ghost.dat not found)";
  auto errorOf = [](auto&& f) -> std::string {
    try {
      f();
    } catch (const EQLXException& e) {
      return std::to_string(e.ErrorCode()) + " " + e.ErrorMsg();
    }
    return "no error";
  };
  EXPECT_EQ(errorOf([&] { manager_.OpenFileStream("ghost.dat", false, false, false); }), expected);
  EXPECT_EQ(errorOf([&] { manager_.RenameFile("ghost.dat", "b.dat"); }), expected);
  EXPECT_EQ(errorOf([&] { manager_.DeleteFile("ghost.dat"); }), expected);
  EXPECT_EQ(manager_.FileCount(), 0);
}

}  // namespace
}  // namespace qlx
