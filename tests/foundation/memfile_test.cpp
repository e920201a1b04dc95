#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

// A table closed with its cache kept trusts the cache again only when its
// file comes back with the identity it left with: the identity stays while
// nothing touches the file, and moves with any change of its bytes or size,
// or when another file takes its name, even with the same bytes.
TEST_F(MemoryFile, IdentityStaysUntilTheFileChangesOrAnotherTakesItsName) {
  const auto make = [this](const std::string& name) {
    auto s = manager_.CreateFileStream(name, false, false, false);
    ASSERT_EQ(s->Write("abc", 3), 3);
  };
  const auto identity = [this] {
    return manager_.OpenFileStream("t.dat", false, true, false)->Identity();
  };
  const struct {
    const char* What;
    std::function<void()> Change;
  } cases[] = {
      {"a write of the same bytes",
       [&] { manager_.OpenFileStream("t.dat", false, false, false)->Write("abc", 3); }},
      {"a new size", [&] { manager_.OpenFileStream("t.dat", false, false, false)->SetSize(2); }},
      {"emptied", [&] { manager_.CreateFileStream("t.dat", false, false, false); }},
      {"deleted and made again alike", [&] {
         manager_.DeleteFile("t.dat");
         make("t.dat");
       }},
      {"another renamed into its name", [&] {
         make("u.dat");
         manager_.DeleteFile("t.dat");
         manager_.RenameFile("u.dat", "t.dat");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    make("t.dat");
    const TQLXFileIdentity before = identity();
    EXPECT_TRUE(before.Known());
    EXPECT_EQ(identity(), before);  // read again, untouched
    c.Change();
    EXPECT_NE(identity(), before);
    manager_.DeleteFile("t.dat");
  }
}

// A view hands out the page itself; whatever then changes the file (a
// write, a cut, emptying, deleting) leaves the bytes a view shows as they
// were, while the file's readers see the change.
TEST_F(MemoryFile, AViewNeverChangesWhateverTheFileDoes) {
  const std::string name = "db/Stock.QLXTbl";
  const Int64 at = MEMORY_FILE_PAGE_SIZE + 100;
  auto fill = [&](TQLXFileStream& s) {
    s.SetPosition(0);
    std::vector<UInt8> bytes(2 * MEMORY_FILE_PAGE_SIZE, 0x11);
    ASSERT_EQ(s.Write(bytes.data(), static_cast<Int32>(bytes.size())), Int32(bytes.size()));
  };
  auto takeView = [](TQLXFileStream& s, Int64 offset, Int32 count, std::vector<UInt8>& copied) {
    copied.assign(static_cast<std::size_t>(count), 0);
    TQLXFileCopy copy;
    copy.offset = offset;
    copy.buffer = copied.data();
    copy.count = count;
    copy.mayView = true;
    EXPECT_TRUE(s.CopyEachAt({&copy, 1}));
    EXPECT_EQ(copy.actual, count);
    return copy;
  };
  struct Case {
    const char* what;
    std::function<void(std::unique_ptr<TQLXFileStream>&)> change;
  };
  const std::vector<Case> cases = {
      {"write",
       [&](std::unique_ptr<TQLXFileStream>& s) {
         s->SetPosition(at);
         ASSERT_EQ(s->Write("\x22\x22\x22\x22", 4), 4);
         UInt8 now[4] = {};
         s->SetPosition(at);
         ASSERT_EQ(s->Read(now, 4), 4);
         EXPECT_EQ(now[0], 0x22);
       }},
      {"write each at",
       [&](std::unique_ptr<TQLXFileStream>& s) {
         const TQLXFileWrite write{at, "\x22\x22\x22\x22", 4};
         ASSERT_TRUE(s->WriteEachAt({&write, 1}));
       }},
      {"cut", [&](std::unique_ptr<TQLXFileStream>& s) { s->SetSize(MEMORY_FILE_PAGE_SIZE + 50); }},
      {"empty", [&](std::unique_ptr<TQLXFileStream>& s) { s->SetSize(0); }},
      {"delete",
       [&](std::unique_ptr<TQLXFileStream>& s) {
         s.reset();
         manager_.DeleteFile(name);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TQLXFileCopy copy;
    {
      auto s = manager_.CreateFileStream(name, false, false, false);
      fill(*s);
      std::vector<UInt8> copied;
      copy = takeView(*s, at, 64, copied);
      ASSERT_NE(copy.viewBytes, nullptr);
      // Handed over, not copied.
      EXPECT_EQ(std::count(copied.begin(), copied.end(), 0), 64);
      c.change(s);
    }
    EXPECT_EQ(std::count(copy.viewBytes, copy.viewBytes + 64, 0x11), 64);
  }
  // No view of bytes across two pages or past the end: those are copied.
  auto s = manager_.CreateFileStream(name, false, false, false);
  fill(*s);
  std::vector<UInt8> copied;
  for (Int64 offset : {Int64(MEMORY_FILE_PAGE_SIZE - 32), Int64(2 * MEMORY_FILE_PAGE_SIZE - 32)}) {
    TQLXFileCopy copy;
    copy.offset = offset;
    copied.assign(64, 0);
    copy.buffer = copied.data();
    copy.count = 64;
    copy.mayView = true;
    ASSERT_TRUE(s->CopyEachAt({&copy, 1}));
    EXPECT_EQ(copy.viewBytes, nullptr) << offset;
    EXPECT_EQ(std::count(copied.begin(), copied.begin() + copy.actual, 0x11), copy.actual);
  }
}

TEST_F(MemoryFile, WritesAtTheirOffsetsGoInOneCallAndLeaveThePosition) {
  auto s = manager_.CreateFileStream("db/Stock.QLXTbl", false, false, false);
  ASSERT_EQ(s->Write("abcdefgh", 8), 8);
  // Within the file, across a page boundary, and past the end (the bytes
  // between stay zero).
  const Int64 across = MEMORY_FILE_PAGE_SIZE - 2;
  const Int64 past = 2 * MEMORY_FILE_PAGE_SIZE + 10;
  const std::vector<TQLXFileWrite> writes = {{2, "XY", 2}, {across, "1234", 4}, {past, "end", 3}};
  ASSERT_TRUE(s->WriteEachAt(writes));
  EXPECT_EQ(s->GetPosition(), 8);
  EXPECT_EQ(s->GetSize(), past + 3);
  auto read = [&](Int64 offset, Int32 count) {
    std::string bytes(static_cast<std::size_t>(count), '?');
    s->SetPosition(offset);
    EXPECT_EQ(s->Read(bytes.data(), count), count);
    return bytes;
  };
  EXPECT_EQ(read(0, 8), "abXYefgh");
  EXPECT_EQ(read(across, 4), "1234");
  EXPECT_EQ(read(past - 2, 5), std::string(2, '\0') + "end");
  // A write before the start refuses them all: nothing is written.
  const std::vector<TQLXFileWrite> refused = {{0, "zz", 2}, {-1, "z", 1}};
  EXPECT_FALSE(s->WriteEachAt(refused));
  EXPECT_EQ(read(0, 2), "ab");
  EXPECT_EQ(s->GetSize(), past + 3);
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
