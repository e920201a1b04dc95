#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qlxblobfile.h"
#include "qlxlayout.h"
#include "qlxpubfile.h"
#include "storage_test_tools.h"

namespace qlx {
namespace {

using testing::FakeOwner;
using testing::FakeSession;
using testing::FaultFileManager;

constexpr Int32 kChainBlockSize = 512;

// A stored field of a block overwritten behind the manager's back.
struct Patch {
  Int32 block;
  std::size_t offset;
  Int32 value;
  bool oneByte = false;
};

struct Damage {
  const char* name;
  std::vector<Int32> values;  // sizes of the values or entries stored, in order
  std::vector<Patch> patches;
  std::vector<std::string> findings;  // the messages, in order
};

// Verifies a chain file of either kind: stores values, damages blocks, and
// collects what verify and repair report.
class ChainFileTest : public ::testing::Test {
 protected:
  ChainFileTest() : owner_(session_, files_) {}

  void Make(bool blob) {
    blob_ = blob;
    if (blob) {
      file_ =
          std::make_unique<TQLXBlobManager>(owner_, TQLXBlobFileSettings{kChainBlockSize, 4096, false});
    } else {
      file_ = std::make_unique<TQLXPublishedUpdatesManager>(
          owner_, TQLXPublishedUpdatesSettings{kChainBlockSize, 32768, false});
    }
    owner_.manager = file_.get();
    file_->OpenOrCreate();
  }
  std::string FileName() const { return blob_ ? "db/T.QLXBlb" : "db/T.QLXPbl"; }

  // Values of zero bytes: a type byte damaged to 1 reads a used count of 0
  // from the data, which keeps the findings predictable.
  void Store(Int32 size) {
    TQLXMemoryStream source(-1);
    source.SetSize(size);
    if (blob_) {
      Int32 first = 0;
      static_cast<TQLXBlobManager&>(*file_).WriteBlob(77, first, source);
    } else {
      static_cast<TQLXPublishedUpdatesManager&>(*file_).AppendEntry(source);
    }
    file_->Flush(false);
  }
  void Apply(const Patch& patch) {
    file_->Close();
    {
      auto stream = files_.OpenFileStream(FileName(), false, false, false);
      std::vector<UInt8> field(4);
      StoreInt32LE(field, 0, patch.value);
      stream->Seek(file_->GetDataStart() + static_cast<Int64>(patch.block - 1) * kChainBlockSize +
                       static_cast<Int64>(patch.offset),
                   SEEK_FROM_BEGINNING);
      stream->Write(field.data(), patch.oneByte ? 1 : 4);
    }
    file_->Open();
  }
  // The messages of one verification, and its result.
  std::vector<std::string> Verify(bool repair, bool& errorsFound, bool& completed) {
    session_.messages.clear();
    completed = file_->Verify(repair, errorsFound);
    if (repair) file_->Flush(false);
    return session_.messages;
  }
  std::vector<std::string> Expected(const std::vector<std::string>& findings, bool repair) const {
    std::vector<std::string> texts;
    for (const std::string& f : findings) {
      texts.push_back("Verification error for the T table file " + FileName() + " (" + f + ") - " +
                      (repair ? "Fixed" : "Not Fixed"));
    }
    return texts;
  }
  // Verify reports each finding, repair reports them as fixed, and a second
  // verification finds nothing.
  void Check(bool blob, const Damage& d) {
    SCOPED_TRACE(d.name);
    Make(blob);
    for (Int32 size : d.values) Store(size);
    for (const Patch& p : d.patches) Apply(p);
    bool found = false;
    bool completed = false;
    EXPECT_EQ(Verify(false, found, completed), Expected(d.findings, false));
    EXPECT_TRUE(completed);
    EXPECT_EQ(found, !d.findings.empty());
    EXPECT_EQ(Verify(true, found, completed), Expected(d.findings, true));
    EXPECT_EQ(Verify(false, found, completed), std::vector<std::string>{});
    EXPECT_FALSE(found);
    file_->Close();
    file_.reset();
    files_.DeleteFile(FileName());
  }

  FakeSession session_;
  FaultFileManager files_;
  FakeOwner owner_;
  bool blob_ = true;
  std::unique_ptr<TQLXTableFileManager> file_;
};

TEST_F(ChainFileTest, BlobVerifyReportsEachFindingAndRepairLeavesItClean) {
  using namespace blob_block;
  // A 998-byte value takes blocks 1 and 2 (495 + 503 bytes); 1,200 bytes
  // take three (495 + 503 + 202).
  const std::vector<Damage> cases = {
      {"sound chains", {998, 100}, {}, {}},
      {"link beyond the file", {998}, {{2, 0, 9}}, {"Invalid next BLOB block pointer (9)"}},
      {"negative link", {100}, {{1, 0, -3}}, {"Invalid next BLOB block pointer (-3)"}},
      {"first block typed as continuation",
       {100},
       {{1, TYPE, 0, true}},
       {"Invalid BLOB block 1 type (0) for start BLOB block 1"}},
      {"continuation typed as first",
       {998},
       {{2, TYPE, 1, true}},
       {"Invalid BLOB block 2 type (1) for start BLOB block 1",
        "Invalid total size (998) for start BLOB block 1"}},
      {"bytes used beyond the block",
       {100},
       {{1, FIRST_USED, 600}},
       {"Invalid BLOB block 1 size (600) for start BLOB block 1"}},
      {"negative bytes used",
       {100},
       {{1, FIRST_USED, -5}},
       {"Invalid BLOB block 1 size (-5) for start BLOB block 1",
        "Invalid total size (100) for start BLOB block 1"}},
      {"block holding more than the total leaves",
       {998},
       {{1, TOTAL_SIZE, 600}},
       {"Invalid BLOB block 2 size (503) for start BLOB block 1"}},
      {"total beyond the chain",
       {998},
       {{1, TOTAL_SIZE, 5000}},
       {"Invalid total size (5000) for start BLOB block 1"}},
      {"chain back into itself", {1200}, {{3, 0, 2}}, {"Recursive next BLOB block pointer (2)"}},
      {"block linked to itself", {100}, {{1, 0, 1}}, {"Recursive next BLOB block pointer (1)"}},
      // Block 2's link past its value's end leads to block 1, whose damaged
      // type makes the repair start a chain there: the second verification
      // walks that chain before block 2's and must not meet the link again.
      {"link past the end into a block the repair makes a chain's start",
       {100, 100},
       {{1, TYPE, 114, true}, {2, 0, 1}},
       {"Invalid BLOB block 1 type (114) for start BLOB block 1"}},
  };
  for (const Damage& d : cases) Check(true, d);
}

TEST_F(ChainFileTest, LogVerifyWalksEntriesWithoutComparingTheirSizes) {
  using namespace published_updates;
  const std::string kind = "published updates log block";
  // A 600-byte entry takes blocks 1 and 2 (499 + 101), a 100-byte one block 3.
  const std::vector<Damage> cases = {
      {"entry size beyond its chain", {600, 100}, {{1, FIRST_ENTRY_SIZE, 99999}}, {}},
      {"continuation typed as first",
       {600, 100},
       {{2, TYPE, 1, true}},
       {"Invalid " + kind + " 2 type (1) for start " + kind + " 1"}},
      {"bytes used beyond the block",
       {600},
       {{1, FIRST_BYTES_USED, 9999}},
       {"Invalid " + kind + " 1 size (9999) for start " + kind + " 1"}},
      {"entry linked into an earlier one",
       {600, 100},
       {{3, 0, 1}},
       {"Recursive next " + kind + " pointer (1)"}},
      {"link beyond the file", {100}, {{1, 0, 7}}, {"Invalid next " + kind + " pointer (7)"}},
  };
  for (const Damage& d : cases) Check(false, d);
}

TEST_F(ChainFileTest, WalkSendsItsStatusAndProgressAndStopsWhenAsked) {
  Make(false);
  Store(600);
  Store(100);
  bool found = false;
  EXPECT_TRUE(file_->VerifyBlocks(false, found));
  EXPECT_EQ(session_.statuses,
            std::vector<std::string>{"0 table T - Verifying published updates (structure-only)"});
  // One report per chain: the entries start at blocks 1 and 3 of 3.
  EXPECT_EQ(session_.progress, (std::vector<Int32>{33, 100}));
  EXPECT_EQ(session_.progressStarts, 1);
  EXPECT_EQ(session_.progressStops, 1);

  session_.progress.clear();
  session_.stopAfter = 1;
  EXPECT_FALSE(file_->VerifyBlocks(false, found));
  EXPECT_EQ(session_.progress, std::vector<Int32>{33});
  EXPECT_EQ(session_.progressStops, 2);
}

}  // namespace
}  // namespace qlx
