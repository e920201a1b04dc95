#include "table_file_target.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <span>

#include "qlxblobfile.h"
#include "qlxerror.h"
#include "qlxlayout.h"
#include "qlxpubfile.h"
#include "qlxrowsetnav.h"
#include "storage_test_tools.h"

namespace qlx {
namespace {

using testing::FakeOwner;
using testing::FakeSession;
using testing::FaultFileManager;
using testing::RowsTable;

enum Kind : std::uint8_t { KIND_ROWS, KIND_BLOB, KIND_LOG, KIND_COUNT };

constexpr Int32 kBlockSize = 512;
// Bounds the reading passes: a hostile count never makes a long run.
constexpr Int32 kMaxSteps = 4096;

const char* Extension(std::uint8_t kind) {
  switch (kind) {
    case KIND_ROWS: return ".QLXTbl";
    case KIND_BLOB: return ".QLXBlb";
    default: return ".QLXPbl";
  }
}

// The file's identity fields made to match the table, so that the header
// checks pass and the blocks are reached.
void MatchIdentity(std::vector<UInt8>& file, const FakeSession& session, UInt32 checksum) {
  if (file.size() < static_cast<std::size_t>(TABLE_FILE_HEADER_SIZE)) return;
  TQLXTableFileHeader header = LoadTableFileHeader(file);
  header.StructureID = checksum;
  header.SignatureDigest = DigestBytes(session.SignatureDigest());
  header.CharacterSet = session.characterSet;
  header.Encrypted = false;
  StoreTableFileHeader(file, header);
}

void ReadRows(RowsTable& t) {
  TQLXRowsetNavigator nav(*t.rows, t.host);
  bool aborted = false;
  Int32 steps = 0;
  for (bool more = nav.First(aborted); more && !aborted && !nav.IsEOF() && steps < kMaxSteps;
       nav.Next(aborted), ++steps) {
    TQLXRowsetRowValues& values = nav.CurrentValues();
    for (Int32 i = 0; i < values.Count(); ++i) {
      if (!values.Value(i).IsNull()) (void)values.Value(i).GetAsString();
    }
  }
}

void ReadBlobs(TQLXBlobManager& blobs) {
  const Int32 count = std::min(blobs.GetBlockCount(), kMaxSteps);
  for (Int32 n = 1; n <= count; ++n) {
    Int32 stamp = 0;
    {
      bool changed = false;
      TQLXBlockRef ref = blobs.GetCachedBlock(n, false, changed, 0, TQLXReadDirection::None);
      if (!ref) continue;
      const auto& block = static_cast<const TQLXBlobBlock&>(*ref);
      if (block.Type() != blob_block::TYPE_FIRST) continue;
      stamp = block.OwnerStamp();
    }
    TQLXMemoryStream target(-1);
    try {
      blobs.ReadBlob(stamp, n, target);
    } catch (const EQLXException&) {
      // A damaged chain is refused; the next one is read all the same.
    }
  }
}

void ReadLog(TQLXPublishedUpdatesManager& log) {
  Int32 number = 1;
  for (Int32 steps = 0; number <= log.GetBlockCount() && steps < kMaxSteps; ++steps) {
    TQLXMemoryStream entry(-1);
    const Int32 before = number;
    log.ReadEntry(number, entry);
    if (number <= before) throw std::logic_error("ReadEntry did not move past its entry");
  }
}

// Opens, verifies, repairs, verifies again and reads the file; engine errors
// end the run as normal answers.
void Exercise(TQLXTableFileManager& file, FakeSession& session,
              const std::function<void()>& read, TQLXTableFileOutcome& outcome) {
  file.Open();
  bool found = false;
  try {
    file.Verify(false, found);
  } catch (const EQLXException&) {
    // A check may stop at damage the walk cannot pass; repair still runs.
  }
  bool repaired = false;
  try {
    file.Verify(true, found);
    file.Flush(false);
    repaired = true;
  } catch (const EQLXException&) {
  }
  if (repaired) {
    bool again = false;
    session.messages.clear();
    file.Verify(false, again);
    if (again) {
      outcome.Crash = true;
      outcome.Report = "a repaired file still has findings: " +
                       (session.messages.empty() ? std::string() : session.messages.front());
      return;
    }
  }
  read();
}

}  // namespace

TQLXTableFileOutcome RunTableFileInput(const std::uint8_t* data, std::size_t size) {
  TQLXTableFileOutcome outcome;
  if (size < 2) {
    outcome.Report = "too short";
    return outcome;
  }
  const std::uint8_t kind = data[0] % KIND_COUNT;
  const bool keepIdentity = (data[1] & 1) != 0;
  std::vector<UInt8> file(data + 2, data + size);
  try {
    FaultFileManager files;
    const std::string name = std::string("db/T") + Extension(kind);
    auto write = [&](const FakeSession& session, UInt32 checksum) {
      if (!keepIdentity) MatchIdentity(file, session, checksum);
      auto stream = files.CreateFileStream(name, false, false, false);
      if (!file.empty()) stream->Write(file.data(), static_cast<Int32>(file.size()));
    };
    if (kind == KIND_ROWS) {
      RowsTable t(files);
      t.owner.ignoreInterruptedWrite = true;
      write(t.session, t.owner.checksum);
      Exercise(*t.rows, t.session, [&] { ReadRows(t); }, outcome);
    } else {
      FakeSession session;
      FakeOwner owner(session, files);
      owner.ignoreInterruptedWrite = true;
      write(session, owner.checksum);
      if (kind == KIND_BLOB) {
        TQLXBlobManager blobs(owner, TQLXBlobFileSettings{kBlockSize, 4096, false});
        owner.manager = &blobs;
        Exercise(blobs, session, [&] { ReadBlobs(blobs); }, outcome);
      } else {
        TQLXPublishedUpdatesManager log(owner, {kBlockSize, 8192, false});
        owner.manager = &log;
        Exercise(log, session, [&] { ReadLog(log); }, outcome);
      }
    }
    if (outcome.Report.empty()) outcome.Report = "ok";
  } catch (const EQLXException& e) {
    outcome.Report = "error " + std::to_string(e.ErrorCode()) + ": " + e.what();
  } catch (const std::bad_alloc&) {
    outcome.Crash = true;
    outcome.Report = "an allocation the file drove";
  } catch (const std::exception& e) {
    outcome.Crash = true;
    outcome.Report = std::string("unexpected exception: ") + e.what();
  }
  return outcome;
}

std::vector<std::pair<std::string, std::vector<std::uint8_t>>> TableFileSeeds() {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> seeds;
  auto add = [&](const std::string& seedName, std::uint8_t kind, const std::vector<UInt8>& bytes) {
    std::vector<std::uint8_t> input{kind, 0};
    input.insert(input.end(), bytes.begin(), bytes.end());
    seeds.emplace_back(seedName, std::move(input));
  };
  {
    FaultFileManager files;
    RowsTable t(files);
    t.rows->OpenOrCreate();
    TQLXRowsetNavigator nav(*t.rows, t.host);
    for (Int32 n = 1; n <= 6; ++n) t.Insert(nav, n * 10, 0);
    Int32 updateCount = 0;
    nav.DeleteRow(2, updateCount);
    nav.DeleteRow(5, updateCount);
    t.rows->Flush(false);
    add("rows-six-two-deleted", KIND_ROWS, files.Contents("db/T.QLXTbl"));
  }
  {
    FaultFileManager files;
    FakeSession session;
    FakeOwner owner(session, files);
    TQLXBlobManager blobs(owner, TQLXBlobFileSettings{kBlockSize, 4096, false});
    owner.manager = &blobs;
    blobs.OpenOrCreate();
    for (Int32 size : {10, 998, 1500}) {
      TQLXMemoryStream source(-1);
      const std::vector<UInt8> bytes = testing::Pattern(size, static_cast<UInt8>(size));
      source.Write(bytes.data(), size);
      Int32 first = 0;
      blobs.WriteBlob(size, first, source);
    }
    blobs.Flush(false);
    add("blob-three-chains", KIND_BLOB, files.Contents("db/T.QLXBlb"));
  }
  {
    FaultFileManager files;
    FakeSession session;
    FakeOwner owner(session, files);
    TQLXPublishedUpdatesManager log(owner, {kBlockSize, 8192, false});
    owner.manager = &log;
    log.OpenOrCreate();
    for (Int32 size : {40, 499, 700}) {
      TQLXMemoryStream source(-1);
      const std::vector<UInt8> bytes = testing::Pattern(size, static_cast<UInt8>(size));
      source.Write(bytes.data(), size);
      log.AppendEntry(source);
    }
    log.SetLastSequence(1234567);
    log.Flush(false);
    add("log-three-entries", KIND_LOG, files.Contents("db/T.QLXPbl"));
  }
  return seeds;
}

}  // namespace qlx
