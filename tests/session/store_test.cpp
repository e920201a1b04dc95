/*
 * Tests store file entries and their listings, nested progress reporting, copies between a store
 * and a stream, and the navigator's search for an acceptable row. The fakes override the virtual
 * calls of the real base classes, so the base class logic runs against an in-memory store, a clock
 * moved by hand and a numbered row set. Their public fields are both the controls and the record:
 * a test sets the point of failure or stop first, runs the operation, then compares the logged
 * calls, reports and messages. A copy test joins a FakeStore, a FakeProgress and a stream, and
 * checks the returned result or error as well as which End or Cancel call closed the transfer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qlxenv.h"
#include "qlxerror.h"
#include "qlxnavigate.h"
#include "qlxprogress.h"
#include "qlxstoremgr.h"
#include "qlxstream.h"
#include "store_test_bytes.h"

namespace qlx {
namespace {

// ---------------------------------------------------------------------------
// Fakes

// A progress object on a hand-driven clock that records what it reports.
class FakeProgress : public TQLXProgress {
 public:
  Int32 Now = 0;
  // Advanced on every clock read when not 0.
  Int32 AutoAdvance = 0;
  std::vector<Int32> Reports;
  std::vector<std::string> Status;
  std::vector<std::string> Log;
  // The answer of the report with this number (0-based), false; -1: never.
  Int32 StopAtReport = -1;

  // Returns the time before the advance, so with AutoAdvance at 1000 two reads in a row are 1000
  // ticks apart.
  Int32 GetTickCount() override {
    const Int32 tick = Now;
    Now += AutoAdvance;
    return tick;
  }
  Int32 TickDiff(Int32 start, Int32 end) override {
    // Unsigned subtraction wraps by definition, where the signed one could overflow. From -300 to
    // 450 it gives 750.
    return static_cast<Int32>(static_cast<UInt32>(end) - static_cast<UInt32>(start));
  }
  bool DoProgress() override {
    Reports.push_back(Info().PercentDone());
    // The report just stored has the index size - 1. With StopAtReport at -1 no index can match,
    // so the answer stays true.
    return static_cast<Int32>(Reports.size()) - 1 != StopAtReport;
  }
  void DoStatusMessage(const std::string& message) override { Status.push_back(message); }
  void DoLogMessage(const std::string& message) override { Log.push_back(message); }
};

// A store of in-memory files. Writes land in a pending file that EndWrite
// publishes and CancelWrite drops; reads can be cut short, and a file can
// claim a size far beyond its bytes (reads then deliver unfilled blocks).
class FakeStore : public TQLXStoreManager {
 public:
  std::map<std::string, TQLXBytes> FilesByName;
  std::vector<std::string> Calls;
  // When this is set, Read answers the full count without touching the buffer, so a test can copy
  // gigabytes without holding them.
  Int64 ClaimedSize = -1;      // BeginRead's answer instead of the real size when >= 0
  Int32 FailReadAfter = -1;    // reads that succeed before one answers 0
  Int32 ShortWriteAfter = -1;  // writes that succeed before one writes less

  void ListFiles(const std::string& /*pattern*/) override {
    // The pattern is ignored and the listing is rebuilt from the map, so entries come out sorted
    // by name and repeated calls do not add up.
    Files().Clear();
    for (const auto& [name, bytes] : FilesByName) {
      auto entry = std::make_unique<TQLXStoreFile>();
      entry->SetName(name);
      entry->SetSize(static_cast<Int64>(bytes.size()));
      Files().Add(std::move(entry));
    }
  }
  Int64 BeginRead(const std::string& fileName) override {
    Calls.push_back("BeginRead");
    // Points into the map, so the file must not be erased while it is being read. A name that is
    // not in the map makes at() throw std::out_of_range.
    reading_ = &FilesByName.at(fileName);
    readPosition_ = 0;
    return ClaimedSize >= 0 ? ClaimedSize : static_cast<Int64>(reading_->size());
  }
  Int32 Read(TQLXMemoryStream& buffer, Int32 count) override {
    // The order matters: the failure countdown is checked before ClaimedSize, so reads of a
    // claimed size can fail too. At -1 neither test applies and reads never fail on purpose.
    if (FailReadAfter == 0) return 0;
    if (FailReadAfter > 0) --FailReadAfter;
    if (ClaimedSize >= 0) return count;
    const Int32 n =
        static_cast<Int32>(std::min<Int64>(count, Int64(reading_->size()) - readPosition_));
    // At the end of the file n is 0 and nothing is written. The 0 returned then looks the same to
    // the caller as a forced failure.
    if (n > 0) buffer.Write(reading_->data() + readPosition_, n);
    readPosition_ += n;
    return n;
  }
  void CancelRead() override { Calls.push_back("CancelRead"); }
  void EndRead() override { Calls.push_back("EndRead"); }
  void BeginWrite(const std::string& fileName) override {
    Calls.push_back("BeginWrite");
    writingName_ = fileName;
    pending_.clear();
  }
  Int32 Write(TQLXMemoryStream& buffer, Int32 count) override {
    // A short write answers one byte less than asked and keeps nothing of the block.
    if (ShortWriteAfter == 0) return count - 1;
    if (ShortWriteAfter > 0) --ShortWriteAfter;
    // Takes the bytes from the buffer's current position and does not move it, so the caller has
    // to set the position to the start of the block before the call.
    const UInt8* from = buffer.Memory() + buffer.Position();
    pending_.insert(pending_.end(), from, from + count);
    return count;
  }
  // Only logs the call. The pending bytes stay until the next BeginWrite clears them, but they
  // never reach FilesByName, and that is what the tests look at.
  void CancelWrite() override { Calls.push_back("CancelWrite"); }
  void EndWrite() override {
    Calls.push_back("EndWrite");
    // The file first appears in the map here, so a copy that is never ended leaves no file, and an
    // empty one leaves an empty file.
    FilesByName[writingName_] = pending_;
  }
  void CopyFile(const std::string& fileName, const std::string& newFileName) override {
    FilesByName[newFileName] = FilesByName.at(fileName);
  }
  void RenameFile(const std::string& fileName, const std::string& newName) override {
    FilesByName[newName] = FilesByName.at(fileName);
    FilesByName.erase(fileName);
  }
  void DeleteFile(const std::string& fileName) override { FilesByName.erase(fileName); }

 private:
  const TQLXBytes* reading_ = nullptr;
  Int64 readPosition_ = 0;
  std::string writingName_;
  TQLXBytes pending_;
};

// A stream that counts what is written to it and keeps nothing; Limit makes
// a write that would pass it come up short.
class SinkStream : public TQLXStream {
 public:
  Int64 Written = 0;
  Int64 Limit = -1;

  // Position and size are the same number, so this stream has nothing left to read from its
  // position. ClaimingStream below overrides this one method to change that.
  Int64 GetPosition() const override { return Written; }
  void SetPosition(Int64 /*value*/) override {}
  Int64 GetSize() const override { return Written; }
  void SetSize(Int64 /*value*/) override {}
  Int64 Seek(Int64 /*offset*/, Int32 /*origin*/) override { return Written; }
  Int32 ReadToBytes(TQLXBytes& /*bytes*/, Int32 /*offset*/, Int32 /*count*/) override { return 0; }
  Int32 Read(void* /*buffer*/, Int32 /*count*/) override { return 0; }
  Int32 WriteFromBytes(const TQLXBytes& bytes, Int32 offset, Int32 count) override {
    return Write(bytes.data() + offset, count);
  }
  Int32 Write(const void* /*buffer*/, Int32 count) override {
    // Cuts the count to what still fits: with a limit of 1000 a first write of 65,536 bytes
    // answers 1000, and later ones answer 0.
    if (Limit >= 0 && Written + count > Limit) count = static_cast<Int32>(Limit - Written);
    Written += count;
    return count;
  }
};

TQLXBytes Pattern(Int32 size) {
  TQLXBytes bytes(static_cast<std::size_t>(size));
  // i * 7 alone repeats every 256 bytes, which would make all 65,536-byte blocks equal and hide a
  // block that was swapped or copied twice. The second term shifts them: byte 0 is 0, byte 65,536
  // is 5 and byte 131,072 is 10.
  for (Int32 i = 0; i < size; ++i) bytes[i] = static_cast<UInt8>(i * 7 + i / 251);
  return bytes;
}

// The store name is fixed, so callers must pass "Backups" to the copy functions for the texts to
// match.
std::string StoreMessage(const std::string& reason) {
  return "Error with the store Backups (" + reason + ")";
}

// The 1306 message of a call that must fail with it.
template <typename F>
std::string StoreErrorOf(F&& call) {
  try {
    call();
  } catch (const EQLXException& e) {
    EXPECT_EQ(e.ErrorCode(), 1306);
    return e.ErrorMsg();
  }
  ADD_FAILURE() << "no store error";
  return {};
}

// ---------------------------------------------------------------------------
// Store-file entries and listings

using test_bytes::Bytes;
using test_bytes::ImageOf;

// Sets the same fields whatever the kind, so the tests can show which of them each kind's stream
// form leaves out. The size is above 2^32, so a field cut to 32 bits would show.
void FillBackupEntry(TQLXStoreFile& entry, Int32 kind) {
  entry.SetKind(kind);
  entry.SetName("Nightly.QLXBkp");
  entry.SetDescription("not streamed");
  entry.SetDatabaseName("Stock");
  entry.SetDatabasePath("/data/stock");
  entry.SetCreatedOn(Timestamp(63'800'000'000'123));
  entry.SetCreatedBy("Admin");
  entry.SetCompressionLevel(6);
  entry.SetSize(5'000'000'000);
  entry.SetModifiedOn(Timestamp(63'800'000'100'456));
  entry.SetIncludesCatalog(true);
  entry.SetCatalogVersion(20'500);
  entry.SetLineCount(2);
  entry.SetLine(0, "Stock\t4096");
  entry.SetLine(1, "Category\t512");
}

TEST(StoreFile, StreamFormsAreExactPerKind) {
  TQLXStoreFile plain;
  plain.SetName("notes.txt");
  plain.SetDescription("dropped");
  plain.SetCreatedOn(Timestamp(11));
  plain.SetSize(-2);
  // Eight different bytes, so a wrong byte order or a shortened field changes the image.
  plain.SetModifiedOn(Timestamp(0x0102030405060708));

  TQLXStoreFile backup;
  FillBackupEntry(backup, STORE_FILE_BACKUP);
  TQLXStoreFile update;
  FillBackupEntry(update, STORE_FILE_UPDATE);
  TQLXStoreFile other;
  // Kind 7 is neither plain, backup nor update: its fields are set, yet only the kind and the name
  // are expected in the stream.
  FillBackupEntry(other, 7);

  // The part that backups and updates share, in stream order: database name and path, creation
  // time and creator, compression level, size, modification time. A backup adds the catalog flag
  // and version before its lines; an update goes straight on to them.
  Bytes header;
  header.S("Stock").S("/data/stock").I64(63'800'000'000'123).S("Admin").I32(6).I64(5'000'000'000);
  header.I64(63'800'000'100'456);
  Bytes lines;
  lines.I32(2).S("Stock\t4096").S("Category\t512");

  struct Case {
    const char* name;
    const TQLXStoreFile* entry;
    TQLXBytes expected;
  } cases[] = {
      {"plain", &plain, Bytes().I32(0).S("notes.txt").I64(11).I64(-2).I64(0x0102030405060708).data},
      {"backup", &backup,
       [&] {
         return Bytes()
             .I32(1)
             .S("Nightly.QLXBkp")
             .Append(header.data)
             .B(true)
             .I64(20'500)
             .Append(lines.data)
             .data;
       }()},
      {"update", &update,
       [&] {
         return Bytes().I32(2).S("Nightly.QLXBkp").Append(header.data).Append(lines.data).data;
       }()},
      {"unknown kind", &other, Bytes().I32(7).S("Nightly.QLXBkp").data},
  };
  for (const Case& c : cases) {
    TQLXMemoryStream stream(CHARSET_ANSI);
    c.entry->SaveToStream(stream);
    EXPECT_EQ(ImageOf(stream), c.expected) << c.name;
  }
}

TEST(StoreFile, RoundTripKeepsEverythingButDescription) {
  for (Int32 kind : {STORE_FILE_BACKUP, STORE_FILE_UPDATE}) {
    TQLXStoreFile source;
    FillBackupEntry(source, kind);
    TQLXMemoryStream stream(CHARSET_UNICODE);
    source.SaveToStream(stream);
    // Saving leaves the position at the end, so the load needs it put back to the start.
    stream.SetPosition(0);
    TQLXStoreFile copy;
    copy.LoadFromStream(stream);
    // Nothing left over shows that the load reads exactly what the save wrote. In a listing,
    // entries follow one another, and a byte too many or too few would shift the next one.
    EXPECT_EQ(stream.GetRemaining(), 0);
    EXPECT_EQ(copy.Kind(), kind);
    EXPECT_EQ(copy.Name(), "Nightly.QLXBkp");
    EXPECT_EQ(copy.Description(), "");
    EXPECT_EQ(copy.DatabaseName(), "Stock");
    EXPECT_EQ(copy.DatabasePath(), "/data/stock");
    EXPECT_EQ(copy.CreatedOn(), Timestamp(63'800'000'000'123));
    EXPECT_EQ(copy.CreatedBy(), "Admin");
    EXPECT_EQ(copy.CompressionLevel(), 6);
    EXPECT_EQ(copy.Size(), 5'000'000'000);
    EXPECT_EQ(copy.ModifiedOn(), Timestamp(63'800'000'100'456));
    // An update's stream form has no catalog fields, so its copy shows false and 0 although the
    // source had them set.
    EXPECT_EQ(copy.IncludesCatalog(), kind == STORE_FILE_BACKUP);
    EXPECT_EQ(copy.CatalogVersion(), kind == STORE_FILE_BACKUP ? 20'500 : 0);
    ASSERT_EQ(copy.LineCount(), 2);
    EXPECT_EQ(copy.Line(1), "Category\t512");
  }
}

TEST(StoreFile, ShortStreamLeavesZerosAndHostileCountsRaise) {
  // Cut after the database path: the rest reads as 0 or empty.
  TQLXStoreFile source;
  FillBackupEntry(source, STORE_FILE_BACKUP);
  TQLXMemoryStream full(CHARSET_ANSI);
  source.SaveToStream(full);
  TQLXMemoryStream cut(CHARSET_ANSI);
  // Kind and name length (8), the name (14), then length and text of the database name (4 + 5) and
  // of the path (4 + 11): 46 bytes. The sum counts one byte per character, which holds for the
  // ANSI stream used here.
  cut.Write(full.Memory(), 8 + 14 + 4 + 5 + 4 + 11);
  cut.SetPosition(0);
  TQLXStoreFile loaded;
  loaded.LoadFromStream(cut);
  EXPECT_EQ(loaded.DatabasePath(), "/data/stock");
  EXPECT_EQ(loaded.CreatedOn(), Timestamp(0));
  EXPECT_EQ(loaded.CreatedBy(), "");
  EXPECT_EQ(loaded.LineCount(), 0);

  // A line count or a listing count that the stream cannot hold.
  TQLXMemoryStream lines(CHARSET_ANSI);
  TQLXStoreFile update;
  update.SetKind(STORE_FILE_UPDATE);
  update.SaveToStream(lines);
  // An update without lines ends with its line count, so the last four bytes are the count to
  // overwrite.
  lines.Seek(-4, SEEK_FROM_END);
  lines.WriteInteger(0x7FFFFFFF);
  lines.SetPosition(0);
  try {
    TQLXStoreFile target;
    target.LoadFromStream(lines);
    FAIL() << "no error";
  } catch (const EQLXException& e) {
    EXPECT_EQ(e.ErrorCode(), 600);
  }

  TQLXMemoryStream listing(CHARSET_ANSI);
  listing.WriteInteger(1'000'000);
  // The stream holds 8 bytes in all, far too few for the million entries it announces. The list
  // must throw and stay empty.
  listing.WriteInteger(0);
  listing.SetPosition(0);
  TQLXStoreFilesList list;
  EXPECT_THROW(list.LoadFromStream(listing), EQLXException);
  EXPECT_EQ(list.Count(), 0);
}

TEST(StoreFilesList, SixtyFiveEntriesRoundTripWithCapacityInSteps) {
  TQLXStoreFilesList list;
  for (Int32 i = 0; i < 65; ++i) {
    auto entry = std::make_unique<TQLXStoreFile>();
    entry->SetName("File" + std::to_string(i));
    entry->SetSize(i * 1000);
    list.Add(std::move(entry));
    // The first 64 entries fit in the first step; adding number 65, at i = 64, takes the capacity
    // to 128.
    EXPECT_EQ(list.Capacity(), i < 64 ? 64 : 128) << i;
  }
  TQLXMemoryStream stream(CHARSET_ANSI);
  list.SaveToStream(stream);

  TQLXStoreFilesList loaded;
  auto stale = std::make_unique<TQLXStoreFile>();
  stale->SetName("stale");
  // An entry that is there before the load must be replaced and not kept in front of the loaded
  // ones, so item 0 has to be File0.
  loaded.Add(std::move(stale));
  stream.SetPosition(0);
  loaded.LoadFromStream(stream);
  ASSERT_EQ(loaded.Count(), 65);
  EXPECT_EQ(loaded.Capacity(), 128);
  EXPECT_EQ(loaded.GetItem(0)->Name(), "File0");
  EXPECT_EQ(loaded.GetItem(64)->Name(), "File64");
  EXPECT_EQ(loaded.GetItem(64)->Size(), 64'000);

  TQLXStoreFilesList copy;
  copy.Assign(loaded);
  ASSERT_EQ(copy.Count(), 65);
  // Different pointers with equal names show that Assign copies the entries themselves. Shared
  // ones would tie both lists to the same objects.
  EXPECT_NE(copy.GetItem(3), loaded.GetItem(3));
  EXPECT_EQ(copy.GetItem(3)->Name(), "File3");

  copy.Clear();
  EXPECT_EQ(copy.Count(), 0);
  // Clear drops the entries but keeps the capacity that was reached.
  EXPECT_EQ(copy.Capacity(), 128);
}

// ---------------------------------------------------------------------------
// Progress

TEST(Progress, ReportsOncePerIntervalAndOnlyAtTheOutermostLevel) {
  FakeProgress progress;
  progress.Start();
  EXPECT_EQ(progress.Reports, (std::vector<Int32>{0}));
  std::vector<Int32> reportingSteps;
  for (Int32 step = 1; step <= 15; ++step) {
    // Five steps of 200 ticks make the 1000 after which Step reports again, hence the reports at
    // 5, 10 and 15.
    progress.Now += 200;
    progress.Info().SetPercentDone(step);
    const size_t before = progress.Reports.size();
    // An inner operation starts, steps and stops in the middle of the run.
    if (step == 7) {
      // The inner run must neither report nor restart the interval. If it did restart it at step
      // 7, the next report would come at step 12 and not at 10.
      progress.Start();
      EXPECT_TRUE(progress.Step());
      EXPECT_TRUE(progress.Update());
      progress.Stop();
      EXPECT_EQ(progress.Reports.size(), before);
    }
    EXPECT_TRUE(progress.Step());
    if (progress.Reports.size() > before) reportingSteps.push_back(step);
  }
  EXPECT_EQ(reportingSteps, (std::vector<Int32>{5, 10, 15}));
  progress.Stop();
  EXPECT_EQ(progress.Reports, (std::vector<Int32>{0, 5, 10, 15, 100}));
  progress.Stop();  // nothing open: no report
  EXPECT_EQ(progress.Reports.size(), 5u);
}

TEST(Progress, AnswerStopsAndUpdateReportsAtOnce) {
  FakeProgress progress;
  // Report 0 is the one Start makes, so 2 stands for the second report after it.
  progress.StopAtReport = 2;
  progress.Start();
  progress.Info().SetPercentDone(40);
  EXPECT_TRUE(progress.Update());  // report 1, no interval needed
  // Update has just reported at the old time, so a full interval has to pass before Step reports
  // again.
  progress.Now += 1000;
  EXPECT_FALSE(progress.Step());  // report 2 answers false
  EXPECT_EQ(progress.Reports, (std::vector<Int32>{0, 40, 40}));
}

TEST(Progress, ElapsedCountsFinishedRunsAcrossTheClockWrap) {
  FakeProgress progress;
  EXPECT_EQ(progress.GetElapsed(), 0);  // no run finished
  progress.Now = -300;                  // the tick count wraps during the run
  progress.Start();
  progress.Now = 450;
  EXPECT_EQ(progress.GetElapsed(), 0);  // still running
  progress.Stop();
  // 450 - (-300) = 750. As an unsigned number the start is 4,294,966,996, and the subtraction
  // wraps round to the same 750.
  EXPECT_EQ(progress.GetElapsed(), 750);
}

// With no run open a message passes even with false. At level 1 it passes only with true, and at
// level 2 it is dropped in spite of true. Log messages do not depend on the level.
TEST(Progress, StatusMessagesOnlyFromTheOutermostLevel) {
  FakeProgress progress;
  progress.StatusMessage("idle", false);
  progress.Start();
  progress.StatusMessage("outer, not nested", false);
  progress.StatusMessage("outer, nested", true);
  progress.Start();
  progress.StatusMessage("inner", true);
  progress.LogMessage("always logged");
  progress.Stop();
  progress.Stop();
  EXPECT_EQ(progress.Status, (std::vector<std::string>{"idle", "outer, nested"}));
  EXPECT_EQ(progress.Log, (std::vector<std::string>{"always logged"}));
}

// ---------------------------------------------------------------------------
// Store copies

TEST(StoreCopy, StoreFileToStreamCopiesInBlocksAndReportsSuccess) {
  FakeStore store;
  store.FilesByName["a.bin"] = Pattern(150'000);
  FakeProgress progress;
  progress.AutoAdvance = 1000;  // every step reports
  TQLXMemoryStream target(-1);
  EXPECT_TRUE(SaveStoreFileToStream(store, "Backups", "a.bin", target, progress));
  EXPECT_EQ(ImageOf(target), store.FilesByName["a.bin"]);
  EXPECT_EQ(store.Calls, (std::vector<std::string>{"BeginRead", "EndRead"}));
  // 0 %, three blocks (65,536 + 65,536 + 18,928 bytes), 100 %.
  EXPECT_EQ(progress.Reports, (std::vector<Int32>{0, 43, 87, 100, 100}));
  EXPECT_EQ(progress.Status,
            (std::vector<std::string>{"Copying the file a.bin in the store Backups...",
                                      "The file a.bin in the store Backups was copied "
                                      "successfully"}));
}

TEST(StoreCopy, PercentagesOfLargeFilesDoNotOverflow) {
  // 3 GB: copied * 100 passes 2^31 after 21 MB.
  FakeStore store;
  store.FilesByName["big.QLXBkp"] = {};
  // The file itself is empty; the store only claims this size and the sink keeps nothing, so the
  // copy runs through about 45,800 blocks without needing the memory.
  store.ClaimedSize = 3'000'000'000;
  FakeProgress progress;
  progress.AutoAdvance = 1000;
  SinkStream sink;
  EXPECT_TRUE(SaveStoreFileToStream(store, "Backups", "big.QLXBkp", sink, progress));
  EXPECT_EQ(sink.Written, 3'000'000'000);
  // A 32-bit overflow in the percentage would make the values fall or turn negative somewhere in
  // the run.
  EXPECT_TRUE(std::is_sorted(progress.Reports.begin(), progress.Reports.end()));
  EXPECT_GE(progress.Reports.front(), 0);
  // The very last report is the 100 of the stop, so the last block's own percentage is the one
  // before it.
  EXPECT_EQ(progress.Reports[progress.Reports.size() - 2], 100);  // the last block
}

TEST(StoreCopy, StoppedCopyOutOfStoreReportsItDidNotComplete) {
  FakeStore store;
  store.FilesByName["a.bin"] = Pattern(200'000);
  FakeProgress progress;
  progress.AutoAdvance = 1000;
  progress.StopAtReport = 1;  // the first block's report
  TQLXMemoryStream target(-1);
  // A stop by the user is an answer and not an error: the result is false, nothing is thrown, and
  // a status message tells the outcome.
  EXPECT_FALSE(SaveStoreFileToStream(store, "Backups", "a.bin", target, progress));
  EXPECT_EQ(target.Size(), STORE_COPY_BLOCK_SIZE);  // the block in hand is written
  EXPECT_EQ(progress.Status.back(),
            "The copy of the file a.bin in the store Backups did not complete");
}

TEST(StoreCopy, StreamToStoreFileCompletesOrLeavesNoFile) {
  {
    FakeStore store;
    FakeProgress progress;
    TQLXMemoryStream source(-1);
    const TQLXBytes data = Pattern(70'000);
    source.Write(data.data(), 70'000);
    source.SetPosition(1000);  // copies from the position to the end
    EXPECT_TRUE(SaveStreamToStoreFile(store, "Backups", "in.bin", source, progress));
    // The first 1000 bytes must be missing, which leaves 69,000 bytes, still more than one block.
    EXPECT_EQ(store.FilesByName["in.bin"], TQLXBytes(data.begin() + 1000, data.end()));
    EXPECT_EQ(store.Calls, (std::vector<std::string>{"BeginWrite", "EndWrite"}));
  }
  {
    // An empty stream creates an empty file and succeeds.
    FakeStore store;
    FakeProgress progress;
    TQLXMemoryStream source(-1);
    EXPECT_TRUE(SaveStreamToStoreFile(store, "Backups", "empty.bin", source, progress));
    // The fake creates a file only in EndWrite, so an entry in the map shows that the write was
    // completed even though no block was copied.
    ASSERT_EQ(store.FilesByName.count("empty.bin"), 1u);
    EXPECT_TRUE(store.FilesByName["empty.bin"].empty());
    EXPECT_EQ(progress.Status.back(),
              "The file empty.bin in the store Backups was copied successfully");
  }
  {
    // A stopped copy drops the partial file instead of completing it.
    FakeStore store;
    FakeProgress progress;
    progress.AutoAdvance = 1000;
    progress.StopAtReport = 1;
    TQLXMemoryStream source(-1);
    // Only the length matters here: more than one block, so that the stop after the first one
    // leaves a partial copy.
    source.SetSize(200'000);
    EXPECT_FALSE(SaveStreamToStoreFile(store, "Backups", "part.bin", source, progress));
    EXPECT_EQ(store.FilesByName.count("part.bin"), 0u);
    EXPECT_EQ(store.Calls, (std::vector<std::string>{"BeginWrite", "CancelWrite"}));
    EXPECT_EQ(progress.Status.back(),
              "The copy of the file part.bin in the store Backups did not complete");
    // The level is back at 0, so a copy that ends early still closes the run it started. A level
    // left open would silence the reports of the next operation on this object.
    EXPECT_EQ(progress.Level(), 0);
  }
}

TEST(StoreCopy, FailuresNameTheSideThatFailed) {
  {
    FakeStore store;
    store.FilesByName["a.bin"] = Pattern(100'000);
    // 100,000 bytes take two reads. The first delivers 65,536 bytes and the second answers 0 with
    // 34,464 still due.
    store.FailReadAfter = 1;
    FakeProgress progress;
    TQLXMemoryStream target(-1);
    EXPECT_EQ(
        StoreErrorOf([&] { SaveStoreFileToStream(store, "Backups", "a.bin", target, progress); }),
        StoreMessage("Error reading from the file a.bin"));
    EXPECT_EQ(store.Calls, (std::vector<std::string>{"BeginRead", "CancelRead"}));
    EXPECT_EQ(progress.Level(), 0);
    EXPECT_EQ(progress.Status.back(),
              "The copy of the file a.bin in the store Backups did not complete");
  }
  {
    FakeStore store;
    store.FilesByName["a.bin"] = Pattern(100'000);
    FakeProgress progress;
    SinkStream sink;
    sink.Limit = 1000;
    EXPECT_EQ(
        StoreErrorOf([&] { SaveStoreFileToStream(store, "Backups", "a.bin", sink, progress); }),
        StoreMessage("Error writing the file a.bin to the output stream"));
    // Although the output side failed, it is the open read on the store that has to be cancelled.
    EXPECT_EQ(store.Calls.back(), "CancelRead");
  }
  {
    FakeStore store;
    // The first block is stored and the second, of 34,464 bytes, comes back one byte short, so a
    // partial file is pending when the error is raised.
    store.ShortWriteAfter = 1;
    FakeProgress progress;
    TQLXMemoryStream source(-1);
    source.SetSize(100'000);
    EXPECT_EQ(
        StoreErrorOf([&] { SaveStreamToStoreFile(store, "Backups", "b.bin", source, progress); }),
        StoreMessage("Error writing to the file b.bin"));
    EXPECT_EQ(store.Calls, (std::vector<std::string>{"BeginWrite", "CancelWrite"}));
    EXPECT_EQ(store.FilesByName.count("b.bin"), 0u);
  }
  {
    // The stream claims 10 bytes from its position but delivers none.
    class ClaimingStream : public SinkStream {
     public:
      // With the position held at 0 and Written at 10, ten bytes seem to remain while Read answers
      // 0. Without this override nothing would remain, and the copy would succeed as an empty one.
      Int64 GetPosition() const override { return 0; }
    } claiming;
    claiming.Written = 10;
    FakeStore store;
    FakeProgress progress;
    EXPECT_EQ(
        StoreErrorOf([&] { SaveStreamToStoreFile(store, "Backups", "c.bin", claiming, progress); }),
        StoreMessage("Error reading the file c.bin from the input stream"));
    EXPECT_EQ(store.Calls.back(), "CancelWrite");
  }
}

TEST(StoreManager, OpenCloseAndListing) {
  FakeStore store;
  EXPECT_FALSE(store.IsOpen());
  store.Open(1);
  EXPECT_TRUE(store.IsOpen());
  store.FilesByName["x"] = Pattern(3);
  store.FilesByName["y"] = {};
  store.ListFiles("*");
  ASSERT_EQ(store.Files().Count(), 2);
  EXPECT_EQ(store.Files().GetItem(0)->Size(), 3);
  store.Close();
  EXPECT_FALSE(store.IsOpen());
}

// ---------------------------------------------------------------------------
// Navigator

// Rows 1..N in order, positioned at Current (0 = none); Accept decides the
// filter. Moving past an end sets that end's flag.
class FakeNavigator : public TQLXNavigator {
 public:
  Int32 Rows = 0;
  Int32 Current = 0;
  std::vector<bool> Accept;  // index = row
  // Counts calls of Next and Prior together, including those that run into an end.
  Int32 AbortAtMove = -1;    // the move (0-based) that reports Aborted
  Int32 Moves = 0;
  bool Cleared = false;
  Int32 AcceptanceCalls = 0;
  bool Reenter = false;

  // Sets the rows, the position, the filter and the end flags. Moves, Cleared and AcceptanceCalls
  // are not reset, so a second use of the same navigator goes on counting.
  void Reset(Int32 rows, Int32 current, std::vector<Int32> acceptable) {
    Rows = rows;
    Current = current;
    // One slot more than there are rows, because the index is the row number and slot 0 stays
    // unused.
    Accept.assign(static_cast<size_t>(rows) + 1, false);
    for (Int32 row : acceptable) Accept[row] = true;
    SetBOF(false).SetEOF(false);
  }

  Int32 GetRowCount() override { return Rows; }
  void ClearCurrentRow() override {
    Cleared = true;
    Current = 0;
  }
  bool IsRowAcceptable(Int32 row, Int32 direction, bool& stop) override {
    ++AcceptanceCalls;
    if (Reenter) {
      bool aborted = false;
      // Called while the outer settle is still running. The local flag keeps an abort in here from
      // reaching the outer call.
      SettleOnValidRow(direction, aborted);  // must do nothing
    }
    stop = false;
    // The range is tested first, so row 0 or a navigator that was never Reset, with Accept empty,
    // does not index the vector.
    return row >= 1 && row <= Rows && Accept[row];
  }
  Int32 GetCurrentRow() override { return Current; }
  bool FindRow(const TQLXKeyValues& /*values*/, Int32 /*count*/, bool& /*aborted*/,
               bool /*partial*/) override {
    return false;
  }
  void SetToRow(Int32 row, bool& /*aborted*/) override { Current = row; }
  void SetToSequence(Int32 sequence, bool& /*aborted*/) override { Current = sequence; }
  void Next(bool& aborted) override {
    // The counter goes up whether or not the move is aborted, and an aborted move leaves the row
    // and both flags as they were.
    if (Moves++ == AbortAtMove) {
      aborted = true;
      return;
    }
    // Running past the last row sets EOF but stays on that row; only a move that succeeds clears
    // the flag of the other end.
    if (Current >= Rows) {
      SetEOF(true);
      return;
    }
    ++Current;
    SetBOF(false);
  }
  void Prior(bool& aborted) override {
    if (Moves++ == AbortAtMove) {
      aborted = true;
      return;
    }
    if (Current <= 1) {
      SetBOF(true);
      return;
    }
    --Current;
    SetEOF(false);
  }
};

// The search goes first in the asked direction and then the other way. From row 5 forward with
// only 1 and 3 acceptable, it finds nothing up to row 10 and settles on 3 with EOF set. The fake's
// Prior clears EOF, so a settle that walks back with it has to set the flag again.
TEST(Navigator, SettlesOnTheNearestAcceptableRow) {
  struct Case {
    const char* name;
    Int32 current;
    Int32 direction;
    std::vector<Int32> acceptable;
    Int32 row;  // 0: none
    bool bof;
    bool eof;
  } cases[] = {
      {"stays on an acceptable row", 5, NAVIGATE_FORWARD, {2, 5, 8}, 5, false, false},
      {"forward first", 5, NAVIGATE_FORWARD, {2, 8}, 8, false, false},
      {"backward first", 5, NAVIGATE_BACKWARD, {2, 8}, 2, false, false},
      {"only rows before: nearest, at the end", 5, NAVIGATE_FORWARD, {1, 3}, 3, false, true},
      {"only rows after: nearest, at the start", 5, NAVIGATE_BACKWARD, {7, 9}, 7, true, false},
      {"no acceptable row", 5, NAVIGATE_FORWARD, {}, 0, true, true},
      {"no acceptable row, backward", 5, NAVIGATE_BACKWARD, {}, 0, true, true},
  };
  for (const Case& c : cases) {
    FakeNavigator nav;
    nav.Reset(10, c.current, c.acceptable);
    bool aborted = false;
    nav.SettleOnValidRow(c.direction, aborted);
    EXPECT_FALSE(aborted) << c.name;
    EXPECT_EQ(nav.GetCurrentRow(), c.row) << c.name;
    EXPECT_EQ(nav.IsBOF(), c.bof) << c.name;
    EXPECT_EQ(nav.IsEOF(), c.eof) << c.name;
    EXPECT_EQ(nav.Cleared, c.row == 0) << c.name;
  }
}

TEST(Navigator, EmptyAbortedAndNestedSettles) {
  FakeNavigator empty;
  bool aborted = false;
  empty.SettleOnValidRow(NAVIGATE_FORWARD, aborted);
  EXPECT_TRUE(empty.IsBOF());
  EXPECT_TRUE(empty.IsEOF());
  EXPECT_TRUE(empty.Cleared);
  // With no rows, the filter must not be asked at all.
  EXPECT_EQ(empty.AcceptanceCalls, 0);

  // A stopped move ends the settle at once, where it stands.
  FakeNavigator stopped;
  stopped.Reset(10, 2, {9});
  // Moves 0 and 1 go from row 2 to 3 and 4, and move 2 is stopped, so the position stays at 4 and
  // the row is not cleared.
  stopped.AbortAtMove = 2;
  stopped.SettleOnValidRow(NAVIGATE_FORWARD, aborted);
  EXPECT_TRUE(aborted);
  EXPECT_EQ(stopped.GetCurrentRow(), 4);
  EXPECT_FALSE(stopped.Cleared);

  // Settling from inside the acceptance test does nothing, and the busy flag
  // is gone afterwards.
  FakeNavigator nested;
  nested.Reset(10, 3, {6});
  nested.Reenter = true;
  // The stopped settle above left this flag true.
  aborted = false;
  nested.SettleOnValidRow(NAVIGATE_FORWARD, aborted);
  EXPECT_EQ(nested.GetCurrentRow(), 6);
  EXPECT_EQ(nested.AcceptanceCalls, 4);  // rows 3, 4, 5, 6: no nested walks
  nested.Reenter = false;
  nested.Reset(10, 3, {1});
  nested.SettleOnValidRow(NAVIGATE_FORWARD, aborted);
  // If the busy flag had stayed set after the first settle, this one would do nothing and the
  // position would still be 3.
  EXPECT_EQ(nested.GetCurrentRow(), 1);
}

TEST(Navigator, BaseAnswers) {
  FakeNavigator nav;
  bool stop = true;
  bool aborted = false;
  // The qualified name calls the base version instead of the fake's override. Stop starts as true,
  // so the check below shows that the base sets it to false.
  EXPECT_TRUE(nav.TQLXNavigator::IsRowAcceptable(1, NAVIGATE_FORWARD, stop));
  EXPECT_FALSE(stop);
  EXPECT_TRUE(nav.CheckCurrentKey(1, false));
  // A navigator that knows nothing better reads one row at a time.
  EXPECT_EQ(nav.GetReadAheadCount(5, NAVIGATE_FORWARD, 32), 1);
  EXPECT_EQ(nav.GetReadAheadCount(5, 0, 32), 1);
  EXPECT_TRUE(nav.First(aborted));
  EXPECT_TRUE(nav.Last(aborted));
  // The setters return the navigator, which is what lets calls be chained here and in Reset.
  EXPECT_TRUE(nav.SetBOF(true).SetEOF(true).IsEOF());
}

}  // namespace
}  // namespace qlx
