/*
 * Writes the input's bytes as one table file through a test file manager, then lets the manager of
 * its kind open, check, repair and read it. RunTableFileInput picks the kind, builds the objects
 * around the file and sorts what is thrown into refusals and crashes. Exercise runs the steps the
 * kinds share and takes the reading pass as a callback. The file is written after its owner
 * exists, since the identity fields come from the session and the owner's checksum, and before
 * Exercise opens it. TableFileSeeds uses the same managers to build sound files.
 */
#include "table_file_target.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <span>

#include "qlxblobfile.h"
#include "qlxindexfile.h"
#include "qlxenv.h"
#include "qlxerror.h"
#include "qlxindex.h"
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

// The order is part of the input format: the first byte modulo KIND_COUNT gives the kind, so 6
// selects KIND_LOG (6 % 4 = 2). Renumbering changes what saved inputs mean.
enum Kind : std::uint8_t { KIND_ROWS, KIND_BLOB, KIND_LOG, KIND_INDEX, KIND_COUNT };

constexpr Int32 kBlockSize = 512;
// Bounds the reading passes: a hostile count never makes a long run.
constexpr Int32 kMaxSteps = 4096;

// The default case serves KIND_LOG. The extension has to be the one the kind's manager opens, or
// the input would lie beside the file under test.
const char* Extension(std::uint8_t kind) {
  switch (kind) {
    case KIND_ROWS: return ".QLXTbl";
    case KIND_BLOB: return ".QLXBlb";
    case KIND_INDEX: return ".QLXIdx";
    default: return ".QLXPbl";
  }
}

// The file's identity fields made to match the table, so that the header
// checks pass and the blocks are reached.
void MatchIdentity(std::vector<UInt8>& file, const FakeSession& session, UInt32 checksum) {
  // A file too short for a header stays as it is, so refusing it is left to the open.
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
  // Only First sets more; after that the end of the rows, an abort or the step limit stops the
  // loop.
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
      // This scope drops the block reference before ReadBlob runs, so the pass itself holds no
      // cached block while the chain is read. The stamp is copied out for that reason.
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
    // ReadEntry moves number past the entry it read, which may span several blocks, so the loop
    // does not increment it.
    log.ReadEntry(number, entry);
    // A reader that stands still would otherwise repeat one entry until the step limit and pass
    // unnoticed. This is no engine error, so RunTableFileInput counts it as a crash.
    if (number <= before) throw std::logic_error("ReadEntry did not move past its entry");
  }
}

// A table with an integer index, a text index under a linguistic collation
// and its hidden primary key, and a rows file of ROWS slots for the leaves'
// row pointers to point at.
struct IndexedTable {
  static constexpr Int32 ROWS = 64;
  static constexpr Int32 ENGLISH = 1033;

  explicit IndexedTable(TQLXFileManager& files) : owner(session, files), rowsOwner(session, files) {
    std::unique_ptr<TQLXBaseTable> definition = tree.NewTable("T");
    table_test::TableTree::AddColumn(*definition, {"N", DT_INTEGER});
    TQLXColumn* text = table_test::TableTree::AddColumn(*definition, {"S", DT_CHAR, ST_NONE, 10});
    text->SetCollation(ENGLISH);
    table_test::TableTree::AddIndex(*definition, "ByN", {"N"});
    table_test::TableTree::AddIndex(*definition, "ByS", {"S"});
    table = tree.Create(std::move(definition));
    // RunTableFileInput stores this checksum in the file's header when it matches the identity
    // fields.
    owner.checksum = table->StructureChecksum();
    // A name of its own keeps the rows file apart from the files of T, which the input supplies.
    rowsOwner.name = "R";
    rows = std::make_unique<testing::TestTableFile>(rowsOwner, 64, 8);
    rows->OpenOrCreate();
    for (Int32 i = 0; i < ROWS; ++i) {
      bool changed = false;
      rows->AllocateBlock(changed);
    }
    index = std::make_unique<TQLXIndexManager>(owner, *table, *rows);
    owner.manager = index.get();
  }
  // The text index's tree counts as ordered by the running collator, so
  // that the input's trees are searched, not refused for their order.
  void RecordRunningCollator(TQLXFileManager& files) const {
    const auto* byS = static_cast<const TQLXIndex*>(table->Indexes().FindByName("ByS", true));
    const std::string text = std::string("QLXIdx collation 1\n") + std::to_string(byS->ID()) + " " +
                             CollationVersion(ENGLISH) + "\n";
    auto stream = files.CreateFileStream("db/T.QLXIdx.collation", false, false, false);
    stream->Write(text.data(), static_cast<Int32>(text.size()));
  }
  // The index file may have been refused at open, so it is closed only when open; the rows file
  // was opened in the constructor. The index goes first because it was built on the rows.
  ~IndexedTable() {
    if (index->IsOpen()) index->Close();
    rows->Close();
  }

  // The order of these members matters: the owners take the session, and the index takes its owner
  // and the rows. Destruction runs backwards, so the index goes before what it refers to.
  table_test::TableTree tree;
  TQLXBaseTable* table = nullptr;
  FakeSession session;
  FakeOwner owner;
  FakeOwner rowsOwner;
  std::unique_ptr<testing::TestTableFile> rows;
  std::unique_ptr<TQLXIndexManager> index;
};

void ReadIndexes(TQLXIndexManager& file) {
  TQLXIndexFileTree tree(file);
  for (Int32 i = 0; i < file.IndexCount(); ++i) {
    TQLXIndexNavigator nav(tree, i);
    bool restart = false;
    Int32 steps = 0;
    for (bool more = nav.First(restart); more && !restart && !nav.IsEOF() && steps < kMaxSteps;
         nav.Next(restart), ++steps) {
      (void)nav.GetCurrentRow();
    }
    // The backward pass gets a step allowance of its own.
    steps = 0;
    for (bool more = nav.Last(restart); more && !restart && !nav.IsBOF() && steps < kMaxSteps;
         nav.Prior(restart), ++steps) {
      (void)nav.GetCurrentRow();
    }
    nav.SetToSequence(nav.GetRowCount() / 2, restart);
  }
}

// Opens, verifies, repairs, verifies again and reads the file; engine errors
// end the run as normal answers.
// repairsInPlace: the kind's repair leaves a file without findings (index
// repair only marks the damaged indexes for a rebuild from the rows).
void Exercise(TQLXTableFileManager& file, FakeSession& session, bool repairsInPlace,
              const std::function<void()>& read, TQLXTableFileOutcome& outcome) {
  // Open stands outside the try blocks, so a refusal here ends the whole run as an engine error.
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
    // The flush belongs to the repair: if it fails, repaired stays false and the file is not held
    // to a clean second check.
    file.Flush(false);
    repaired = true;
  } catch (const EQLXException&) {
  }
  if (repaired && repairsInPlace) {
    bool again = false;
    // Messages of the earlier passes are dropped, so that the first one left describes a finding
    // that outlived the repair.
    session.messages.clear();
    file.Verify(false, again);
    if (again) {
      outcome.Crash = true;
      outcome.Report = "a repaired file still has findings: " +
                       (session.messages.empty() ? std::string() : session.messages.front());
      return;
    }
  }
  // The reading pass also runs after a failed repair, so the readers meet damaged blocks too.
  read();
}

}  // namespace

TQLXTableFileOutcome RunTableFileInput(const std::uint8_t* data, std::size_t size) {
  TQLXTableFileOutcome outcome;
  // The two control bytes must be there; an input of exactly two bytes goes on as an empty file.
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
    // Changes the copied bytes in place unless the input keeps its identity. The stream is created
    // even when there are no bytes, so the manager finds an empty file rather than none.
    auto write = [&](const FakeSession& session, UInt32 checksum) {
      if (!keepIdentity) MatchIdentity(file, session, checksum);
      auto stream = files.CreateFileStream(name, false, false, false);
      if (!file.empty()) stream->Write(file.data(), static_cast<Int32>(file.size()));
    };
    if (kind == KIND_INDEX) {
      IndexedTable t(files);
      t.owner.ignoreInterruptedWrite = true;
      write(t.session, t.owner.checksum);
      // The collation record has to be in place before Exercise opens the index.
      t.RecordRunningCollator(files);
      Exercise(*t.index, t.session, false, [&] { ReadIndexes(*t.index); }, outcome);
    } else if (kind == KIND_ROWS) {
      RowsTable t(files);
      t.owner.ignoreInterruptedWrite = true;
      write(t.session, t.owner.checksum);
      Exercise(*t.rows, t.session, true, [&] { ReadRows(t); }, outcome);
    } else {
      FakeSession session;
      FakeOwner owner(session, files);
      owner.ignoreInterruptedWrite = true;
      write(session, owner.checksum);
      if (kind == KIND_BLOB) {
        TQLXBlobManager blobs(owner, TQLXBlobFileSettings{kBlockSize, 4096, false});
        owner.manager = &blobs;
        Exercise(blobs, session, true, [&] { ReadBlobs(blobs); }, outcome);
      } else {
        TQLXPublishedUpdatesManager log(owner, {kBlockSize, 8192, false});
        owner.manager = &log;
        Exercise(log, session, true, [&] { ReadLog(log); }, outcome);
      }
    }
    // Exercise may already have stored a failed second check, which must not be overwritten.
    if (outcome.Report.empty()) outcome.Report = "ok";
  } catch (const EQLXException& e) {
    // This handler has to come before the one for std::exception, which would turn a normal
    // refusal into a crash.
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
    // The second byte is 0, so a replay matches the identity fields to its own table.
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
    // Deleting rows 2 and 5 of six leaves two separate gaps between live rows.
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
    // The sizes give chains of different lengths: with 512-byte blocks, 998 bytes cannot fit in
    // one block and 1500 cannot fit in two (1024).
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
    // 499 bytes would leave only 13 of a 512-byte block for anything else, and 700 bytes need more
    // than one block.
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
  {
    FaultFileManager files;
    IndexedTable t(files);
    t.index->OpenOrCreate();
    TQLXIndexFileTree tree(*t.index);
    for (Int32 i = 0; i < t.index->IndexCount(); ++i) t.index->AddIndex(i);
    // The fixed seed yields the same keys, and so the same seed input, on each run.
    std::mt19937 random(11);
    for (Int32 i = 0; i < t.index->IndexCount(); ++i) {
      TQLXIndexNavigator nav(tree, i);
      for (Int32 row = 1; row <= IndexedTable::ROWS; ++row) {
        TQLXKeyValues& key = nav.SearchKey();
        // 64 rows draw from 40 values, so at least 24 keys repeat an earlier one and the trees
        // hold duplicates.
        const Int32 value = static_cast<Int32>(random() % 40);
        if (key[0].DataType() == DT_CHAR) key[0].SetAsString("word" + std::to_string(value));
        else key[0].SetAsInteger(nav.Layout().UniqueLayout() ? row : value);
        key.SetRowId(row);
        nav.InsertKey(key, row);
      }
    }
    t.index->Flush(false);
    add("index-three-trees", KIND_INDEX, files.Contents("db/T.QLXIdx"));
  }
  return seeds;
}

}  // namespace qlx
