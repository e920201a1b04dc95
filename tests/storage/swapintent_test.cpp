// The crash-safe swap of a rebuilt table's files: the intent file's codec and
// its hostile forms, the rule that picks the set to keep, and a crash at
// every step of the swap and of its recovery, each ending on one whole set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>

#include "child_process.h"
#include "disk_tables.h"
#include "qlxcrc.h"
#include "qlxerrorcodes.h"
#include "qlxlayout.h"
#include "qlxlogmgr.h"
#include "qlxswapintent.h"
#include "tablemgr_fixture.h"

namespace qlx::testing {
namespace {

constexpr UInt32 ROWS_AND_INDEX =
    FileKindBit(TQLXTableFileKind::Rows) | FileKindBit(TQLXTableFileKind::Index);

TQLXSwapIntent SampleIntent() {
  TQLXSwapIntent intent;
  intent.Operation = TQLXSwapOperation::Alter;
  intent.Phase = TQLXSwapPhase::Ready;
  intent.Sequence = 7;
  intent.OldChecksum = 0x11111111u;
  intent.NewChecksum = 0x22222222u;
  intent.OldFiles = ROWS_AND_INDEX | CompanionFileBit(TQLXTableFileKind::Index);
  intent.NewFiles = ROWS_AND_INDEX | FileKindBit(TQLXTableFileKind::Blob);
  intent.OldSortOrder = 0x33333333u;
  intent.NewSortOrder = 0x44444444u;
  intent.TableName = "Orders";
  intent.WorkCopyName = "Orders_host_12_34_5678";
  return intent;
}

// A whole intent file of two slots.
std::vector<UInt8> FileOf(const std::vector<UInt8>& first, const std::vector<UInt8>& second) {
  std::vector<UInt8> file = first;
  file.insert(file.end(), second.begin(), second.end());
  return file;
}

// The slot's CRC made right again after an edit, so a test reaches the field checks.
void Reseal(std::vector<UInt8>& slot) {
  const std::size_t crcAt = static_cast<std::size_t>(SWAP_INTENT_SLOT_SIZE) - 4;
  StoreUInt32LE(slot, crcAt, platform::UpdateCRC32(platform::CRC32_START, slot.data(), crcAt));
}

void ExpectSameIntent(const TQLXSwapIntent& a, const TQLXSwapIntent& b) {
  EXPECT_EQ(a.Operation, b.Operation);
  EXPECT_EQ(a.Phase, b.Phase);
  EXPECT_EQ(a.Sequence, b.Sequence);
  EXPECT_EQ(a.OldChecksum, b.OldChecksum);
  EXPECT_EQ(a.NewChecksum, b.NewChecksum);
  EXPECT_EQ(a.OldFiles, b.OldFiles);
  EXPECT_EQ(a.NewFiles, b.NewFiles);
  EXPECT_EQ(a.OldSortOrder, b.OldSortOrder);
  EXPECT_EQ(a.NewSortOrder, b.NewSortOrder);
  EXPECT_EQ(a.TableName, b.TableName);
  EXPECT_EQ(a.WorkCopyName, b.WorkCopyName);
}

TEST(SwapIntentCodecTest, RoundTripAndTheLaterIntactSlotWins) {
  const TQLXSwapIntent intent = SampleIntent();
  const std::vector<UInt8> slot = EncodeSwapIntentSlot(intent);
  ASSERT_EQ(slot.size(), static_cast<std::size_t>(SWAP_INTENT_SLOT_SIZE));
  const std::vector<UInt8> empty(slot.size(), 0);
  TQLXSwapIntent read;
  ASSERT_TRUE(DecodeSwapIntent(FileOf(slot, empty), read));
  ExpectSameIntent(read, intent);
  ASSERT_TRUE(DecodeSwapIntent(FileOf(empty, slot), read));
  ExpectSameIntent(read, intent);

  // Two intact slots: the larger sequence; a torn later slot: the earlier one.
  TQLXSwapIntent later = intent;
  later.Sequence = 8;
  later.Phase = TQLXSwapPhase::Swapped;
  std::vector<UInt8> laterSlot = EncodeSwapIntentSlot(later);
  ASSERT_TRUE(DecodeSwapIntent(FileOf(laterSlot, slot), read));
  EXPECT_EQ(read.Phase, TQLXSwapPhase::Swapped);
  for (std::size_t torn : {std::size_t{0}, std::size_t{17}, std::size_t{512}}) {
    std::vector<UInt8> half = laterSlot;
    std::fill(half.begin() + static_cast<std::ptrdiff_t>(torn), half.end(), UInt8{0});
    ASSERT_TRUE(DecodeSwapIntent(FileOf(half, slot), read)) << torn;
    EXPECT_EQ(read.Phase, TQLXSwapPhase::Ready) << torn;
    EXPECT_EQ(read.Sequence, 7u) << torn;
  }
}

TEST(SwapIntentCodecTest, HostileBytesAreRefusedWithoutACrash) {
  const std::vector<UInt8> good = EncodeSwapIntentSlot(SampleIntent());
  const std::vector<UInt8> empty(good.size(), 0);
  const std::size_t names = 36;
  const std::size_t secondName = names + 4 + SampleIntent().TableName.size();
  struct Case {
    const char* what;
    std::function<void(std::vector<UInt8>&)> edit;
    bool reseal;
  };
  const Case cases[] = {
      {"magic", [](auto& s) { StoreUInt32LE(s, 0, 0x12345678u); }, true},
      {"version", [](auto& s) { StoreInt32LE(s, 4, SWAP_INTENT_VERSION + 1); }, true},
      {"CRC", [](auto& s) { s[100] ^= 1; }, false},
      {"operation", [](auto& s) { StoreInt32LE(s, 12, 5); }, true},
      {"operation 0", [](auto& s) { StoreInt32LE(s, 12, 0); }, true},
      {"phase 0", [](auto& s) { StoreInt32LE(s, 16, 0); }, true},
      {"phase 4", [](auto& s) { StoreInt32LE(s, 16, 4); }, true},
      {"unknown file bit", [](auto& s) { StoreUInt32LE(s, 28, 1u << 20); }, true},
      {"companion of a kind without one", [](auto& s) { StoreUInt32LE(s, 32, 1u << 8); }, true},
      {"name past the slot", [=](auto& s) { StoreInt32LE(s, names, 2000); }, true},
      {"name into the sort orders",
       [=](auto& s) { StoreInt32LE(s, secondName, 1012 - secondName - 4 + 1); }, true},
      {"negative length", [=](auto& s) { StoreInt32LE(s, secondName, -5); }, true},
      {"empty name", [=](auto& s) { StoreInt32LE(s, names, 0); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<UInt8> slot = good;
    c.edit(slot);
    if (c.reseal) Reseal(slot);
    TQLXSwapIntent read;
    EXPECT_FALSE(DecodeSwapIntent(FileOf(slot, empty), read));
    // The other slot still stands when intact.
    EXPECT_TRUE(DecodeSwapIntent(FileOf(slot, good), read));
  }
  TQLXSwapIntent read;
  for (std::size_t size :
       {std::size_t{0}, std::size_t{1024}, std::size_t{2047}, std::size_t{2049}}) {
    std::vector<UInt8> file = FileOf(good, good);
    file.resize(size, 0);
    EXPECT_FALSE(DecodeSwapIntent(file, read)) << size;
  }

  TQLXSwapIntent tooLong = SampleIntent();
  tooLong.WorkCopyName.assign(1000, 'W');
  EXPECT_EQ(ErrorOf([&] { EncodeSwapIntentSlot(tooLong); }).first, ecMetadata);
}

TEST(SwapIntentCodecTest, TheCatalogOrThePhasePicksTheSet) {
  using enum TQLXSwapPhase;
  const auto old = TQLXSwapTarget::OldFiles;
  const auto fresh = TQLXSwapTarget::NewFiles;
  struct Case {
    TQLXSwapPhase phase;
    UInt32 oldChecksum, newChecksum, catalog;
    std::optional<TQLXSwapTarget> expected;  // none: 100
    // The sort orders of the sets and the catalog's (0: not recorded).
    UInt32 oldOrder = 0, newOrder = 0, catalogOrder = 0;
  };
  const Case cases[] = {
      // Building: nothing of the table was touched, whatever the catalog says.
      {Building, 1, 2, 2, old},
      {Building, 1, 1, 9, old},
      // An alteration: the catalog's commit decides, in either phase.
      {Ready, 1, 2, 1, old},
      {Ready, 1, 2, 2, fresh},
      {Swapped, 1, 2, 1, old},
      {Swapped, 1, 2, 2, fresh},
      {Swapped, 1, 2, 3, std::nullopt},
      // One structure (an optimisation): every rename done or not.
      {Ready, 5, 5, 5, old},
      {Swapped, 5, 5, 5, fresh},
      {Swapped, 5, 5, 6, std::nullopt},
      // One structure, an index's direction changed: the catalog's commit
      // decides by the sort order, every rename done or not.
      {Ready, 5, 5, 5, old, 1, 2, 1},
      {Swapped, 5, 5, 5, old, 1, 2, 1},
      {Swapped, 5, 5, 5, fresh, 1, 2, 2},
      {Swapped, 5, 5, 5, std::nullopt, 1, 2, 3},
      // Two structures: the structure checksum decides alone.
      {Swapped, 1, 2, 2, fresh, 1, 2, 9},
      // Sort orders recorded alike (an optimisation): as if none were.
      {Ready, 5, 5, 5, old, 1, 1, 1},
      {Swapped, 5, 5, 5, fresh, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.phase) << " " << c.oldChecksum << " "
                                      << c.newChecksum << " " << c.catalog << " " << c.oldOrder
                                      << " " << c.newOrder << " " << c.catalogOrder);
    TQLXSwapIntent intent = SampleIntent();
    intent.Phase = c.phase;
    intent.OldChecksum = c.oldChecksum;
    intent.NewChecksum = c.newChecksum;
    intent.OldSortOrder = c.oldOrder;
    intent.NewSortOrder = c.newOrder;
    if (c.expected) {
      EXPECT_EQ(ChooseSwapTarget(intent, c.catalog, c.catalogOrder), *c.expected);
    } else {
      const auto [code, message] =
          ErrorOf([&] { ChooseSwapTarget(intent, c.catalog, c.catalogOrder); });
      EXPECT_EQ(code, ecMetadata);
      EXPECT_NE(message.find(intent.WorkCopyName), std::string::npos) << message;
    }
  }
}

// ---------------------------------------------------------------------------
// Swaps over real table files

// The contents of one set of the table's files, by the part of the name
// after the table's ("".QLXTbl", ".QLXIdx.collation", ...).
using FileSet = std::map<std::string, std::vector<UInt8>>;

const char* const SET_SUFFIXES[] = {".QLXTbl", ".QLXIdx", ".QLXIdx.collation"};
const char* const LEFTOVER_SUFFIXES[] = {".QLXTbl", ".QLXIdx", ".QLXIdx.collation", ".QLXBlb",
                                         ".QLXPbl"};

// How the rebuild meets its end.
enum class Rule { Optimize, AlterCommitted, AlterNotCommitted };

// One table T holding the old rows, and a set of new files with other rows
// (made under the staging name "P" and given the work copy's name "W" only
// after Begin, as a rebuild writes them). Companion files as the case asks.
// In memory, or on disk in a folder of its own.
struct SwapScene : TableManagerFixture {
  SwapScene(bool oldCompanion, bool newCompanion, bool onDisk = false) {
    if (onDisk) {
      temp = std::make_unique<TempFolder>();
      disk = std::make_unique<DiskTables<>>(*this, temp->Path());
    }
    MakeTableFiles({101, 102, 103}, newCompanion ? "new collator versions" : "");
    for (const char* suffix : SET_SUFFIXES) {
      if (Exists(Path("T", suffix))) Files().RenameFile(Path("T", suffix), Path("P", suffix));
    }
    MakeTableFiles({1, 2, 3, 4}, oldCompanion ? "old collator versions" : "");
    oldSet = SetOf("T");
    newSet = SetOf("P");
  }
  TQLXFileManager& Files() {
    if (disk) return disk->files;
    return files;
  }
  FakeDbHost& Db() { return disk ? disk->host : host; }
  TQLXTableManagers& Registry() { return disk ? disk->registry : registry; }
  bool Exists(const std::string& name) { return Files().FileExists(name); }
  TQLXTableManager& OpenT(TQLXConfigLockType kind = TQLXConfigLockType::Shared) {
    return static_cast<TQLXTableManager&>(Registry().OpenManager(*table, kind));
  }

  std::string Folder() { return Db().Folder() + "/"; }
  std::string Path(const std::string& table, const std::string& suffix) {
    return Folder() + table + suffix;
  }

  void MakeTableFiles(const std::vector<Int32>& values, const std::string& companion) {
    Registry().GetTableManager(*table).CreateFiles();
    TQLXTableManager& manager = OpenT(TQLXConfigLockType::Exclusive);
    for (Int32 value : values) InsertRow(manager, {value});
    manager.Close(true, true, true);
    if (companion.empty()) return;
    auto stream = Files().CreateFileStream(Path("T", ".QLXIdx.collation"), false, false, false);
    stream->Write(companion.data(), static_cast<Int32>(companion.size()));
  }

  std::vector<UInt8> Contents(const std::string& name) {
    auto stream = Files().OpenFileStream(name, false, true, false);
    std::vector<UInt8> bytes(static_cast<std::size_t>(stream->GetSize()));
    ReadExactly(*stream, bytes.data(), static_cast<Int32>(bytes.size()));
    return bytes;
  }
  FileSet SetOf(const std::string& table) {
    FileSet set;
    for (const char* suffix : SET_SUFFIXES) {
      if (Exists(Path(table, suffix))) set[suffix] = Contents(Path(table, suffix));
    }
    return set;
  }

  TQLXSwapIntent IntentFor(Rule rule) const {
    TQLXSwapIntent intent;
    const UInt32 checksum = table->StructureChecksum();
    intent.Operation =
        rule == Rule::Optimize ? TQLXSwapOperation::Optimize : TQLXSwapOperation::Alter;
    intent.OldChecksum = rule == Rule::AlterCommitted ? checksum ^ 1u : checksum;
    intent.NewChecksum = rule == Rule::AlterNotCommitted ? checksum ^ 1u : checksum;
    intent.OldFiles = ROWS_AND_INDEX;
    intent.NewFiles = ROWS_AND_INDEX;
    intent.TableName = "T";
    intent.WorkCopyName = "W";
    return intent;
  }

  std::unique_ptr<TQLXTableSwap> NewSwap() {
    return std::make_unique<TQLXTableSwap>(Files(), Folder(), Db().session);
  }
  // Begin, then the work copy's files written (the staged ones renamed).
  std::unique_ptr<TQLXTableSwap> BeginAndBuild(Rule rule) {
    auto swap = NewSwap();
    swap->Begin(IntentFor(rule));
    for (const char* suffix : SET_SUFFIXES) {
      if (Exists(Path("P", suffix))) Files().RenameFile(Path("P", suffix), Path("W", suffix));
    }
    return swap;
  }

  // The values of T's live rows read through its primary key's index, so
  // that rows and index must belong together.
  std::vector<Int32> OpenAndRead() {
    TQLXTableManager& manager = OpenT();
    std::unique_ptr<TQLXRowsetRow> target = manager.NewRowBuffer();
    auto read = TQLXRowValues::Create<TQLXRowsetRowValues>(manager.GetRowsFile()->CharacterSet(),
                                                           table->Columns(), manager);
    read->SetRow(target.get());
    std::vector<Int32> values;
    for (bool more = manager.FetchFirstIndexRow(*target, 0); more;
         more = manager.FetchNextIndexRow(*target, 0)) {
      read->ResetValues();
      values.push_back(read->Value(1).GetAsInteger());
    }
    read->SetRow(nullptr);
    // A row read alone is shown from the file's stored page, not cached:
    // taken as for a change (and left as it is), each row's block stays in
    // the cache, which the close keeps.
    TQLXRowsetManager& rows = *manager.GetRowsFile();
    for (Int32 number = 1; number <= rows.GetBlockCount(); ++number) {
      bool changed = false;
      EXPECT_TRUE(rows.GetBlockChecked(number, false, 0, TQLXReadDirection::None, changed));
    }
    manager.Close(true, true, true);
    return values;
  }

  // Nothing of the swap is left beside the table.
  std::vector<std::string> Leftovers() {
    std::vector<std::string> found;
    for (const char* suffix : LEFTOVER_SUFFIXES) {
      for (const std::string& name :
           {Path("W", suffix), Path("T", std::string(suffix) + TABLE_FILE_COPY_EXTENSION)}) {
        if (Exists(name)) found.push_back(name);
      }
    }
    for (const std::string& name : {Path("T", SWAP_INTENT_EXTENSION),
                                    Path("T", std::string(SWAP_INTENT_EXTENSION) + ".new")}) {
      if (Exists(name)) found.push_back(name);
    }
    return found;
  }

  // After a crash: T opens, holds exactly one set, and nothing is left over.
  void ExpectOneWholeSet(bool expectNew) {
    const std::vector<Int32> values = OpenAndRead();
    EXPECT_EQ(values,
              expectNew ? (std::vector<Int32>{101, 102, 103}) : (std::vector<Int32>{1, 2, 3, 4}));
    EXPECT_TRUE(SetOf("T") == (expectNew ? newSet : oldSet)) << "the files are mixed";
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }

  std::unique_ptr<TempFolder> temp;
  std::unique_ptr<DiskTables<>> disk;
  FileSet oldSet;
  FileSet newSet;
};

bool WarnedKept(const FakeSession& session, const std::string& set) {
  const std::string line = std::to_string(LOG_CATEGORY_WARNING) + " " +
                           std::to_string(REQUEST_OPEN_TABLE) +
                           " The table T was being rebuilt when its files were last written: the " +
                           set + " files were kept";
  return std::count(session.logged.begin(), session.logged.end(), line) == 1;
}

struct CompanionCase {
  bool oldCompanion;
  bool newCompanion;
};
const CompanionCase COMPANION_CASES[] = {
    {false, false}, {true, true}, {true, false}, {false, true}};

TEST(TableSwapTest, CompleteSwapLeavesOnlyTheNewSet) {
  for (const CompanionCase& c : COMPANION_CASES) {
    SCOPED_TRACE(::testing::Message() << c.oldCompanion << c.newCompanion);
    SwapScene scene(c.oldCompanion, c.newCompanion);
    auto swap = scene.BeginAndBuild(Rule::Optimize);
    swap->MarkReady();
    swap->SwapFiles();
    swap->Finish();
    scene.ExpectOneWholeSet(true);
    EXPECT_TRUE(scene.Db().session.logged.empty());  // nothing to recover
  }
}

// A crash after any step of the swap (and while the work copy was still
// being built), then, with everyRecoveryStep, a crash after any step of the
// recovery that the next open runs: the table opens on the old or the new
// set, as the rule says.
void CrashAtEveryStep(Rule rule, const CompanionCase& c, bool onDisk, bool everyRecoveryStep) {
  // Stop points: -1 while building; j after MarkReady and the first j steps.
  const std::size_t swapSteps = [&] {
    SwapScene probe(c.oldCompanion, c.newCompanion, onDisk);
    auto swap = probe.BeginAndBuild(rule);
    swap->MarkReady();
    return swap->SwapSteps().size();
  }();
  for (int j = -1; j <= static_cast<int>(swapSteps); ++j) {
    const bool expectNew = rule == Rule::AlterCommitted ? j >= 0
                           : rule == Rule::Optimize     ? j == static_cast<int>(swapSteps)
                                                        : false;
    // r: the first recovery dies after r of its steps; past its last step,
    // none ran and the open recovers alone.
    for (std::size_t r = everyRecoveryStep ? 0 : SIZE_MAX;; ++r) {
      SCOPED_TRACE(::testing::Message()
                   << "rule " << static_cast<int>(rule) << " companions " << c.oldCompanion
                   << c.newCompanion << " swap step " << j << " recovery step " << r);
      SwapScene scene(c.oldCompanion, c.newCompanion, onDisk);
      {
        auto swap = scene.BeginAndBuild(rule);
        if (j >= 0) {
          swap->MarkReady();
          const std::vector<TQLXSwapStep> steps = swap->SwapSteps();
          swap->RunSteps(steps, 0, static_cast<std::size_t>(j));
        }
      }
      TQLXTableSwap recovery(scene.Files(), scene.Folder(), scene.Db().session);
      const TQLXSwapIntent intent = recovery.ReadIntent("T");
      const std::vector<TQLXSwapStep> steps = recovery.RecoverySteps(
          intent, ChooseSwapTarget(intent, scene.table->StructureChecksum(), SortOrderChecksum(*scene.table)));
      const bool last = r >= steps.size();
      if (!last) recovery.RunSteps(steps, 0, r);
      const bool intentLeft = scene.Exists(scene.Path("T", SWAP_INTENT_EXTENSION));
      scene.ExpectOneWholeSet(expectNew);
      // The open that finds the intent ends the recovery and logs it.
      if (intentLeft) {
        EXPECT_TRUE(WarnedKept(scene.Db().session, expectNew ? "new" : "old"));
      } else {
        EXPECT_TRUE(scene.Db().session.logged.empty());
      }
      if (::testing::Test::HasFailure() || last) break;
    }
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(TableSwapTest, CrashAtAnyStepOfTheSwapOrItsRecoveryEndsOnOneWholeSet) {
  for (Rule rule : {Rule::Optimize, Rule::AlterCommitted, Rule::AlterNotCommitted}) {
    for (const CompanionCase& c : COMPANION_CASES) {
      CrashAtEveryStep(rule, c, false, true);
      if (HasFailure()) return;
    }
  }
}

// The same on disk: real renames of closed files, folder syncs, and files
// that the system refuses to rename or delete while they are open.
TEST(TableSwapTest, CrashAtAnyStepOfTheSwapOnDisk) {
  for (Rule rule : {Rule::Optimize, Rule::AlterCommitted}) {
    CrashAtEveryStep(rule, {true, false}, true, false);
    if (HasFailure()) return;
  }
}

// A shared open takes back the files its table's last close kept and looks
// for a swap's leftovers only when one of them is not the very file kept,
// untouched: after any rename of a swap (its first moves the rows aside) the
// open still ends the swap on one whole set. A crash before the renames
// left the kept files whole; the open reads them, and the leftovers wait for
// an open that keeps nothing, such as an exclusive one.
TEST(TableSwapTest, FilesKeptByTheLastCloseStillMeetASwapLeftOver) {
  const std::vector<Int32> oldValues{1, 2, 3, 4};
  for (Rule rule : {Rule::Optimize, Rule::AlterNotCommitted}) {
    const int swapSteps = [&] {
      SwapScene probe(true, false, true);
      auto swap = probe.BeginAndBuild(rule);
      swap->MarkReady();
      return static_cast<int>(swap->SwapSteps().size());
    }();
    for (int j = -1; j <= swapSteps; ++j) {
      SCOPED_TRACE(::testing::Message() << "rule " << static_cast<int>(rule) << " swap step " << j);
      SwapScene scene(true, false, true);
      ASSERT_EQ(scene.OpenAndRead(), oldValues);
      ASSERT_GT(scene.Registry().GetTableManager(*scene.table).KeptRowBlockCount(), 0);
      {
        auto swap = scene.BeginAndBuild(rule);
        if (j >= 0) {
          swap->MarkReady();
          swap->RunSteps(swap->SwapSteps(), 0, static_cast<std::size_t>(j));
        }
      }
      if (j > 0) {
        scene.ExpectOneWholeSet(rule == Rule::Optimize && j == swapSteps);
        EXPECT_TRUE(WarnedKept(scene.Db().session,
                               rule == Rule::Optimize && j == swapSteps ? "new" : "old"));
      } else {
        EXPECT_EQ(scene.OpenAndRead(), oldValues);
        EXPECT_TRUE(scene.SetOf("T") == scene.oldSet);
        EXPECT_NE(scene.Leftovers(), std::vector<std::string>{});
        scene.OpenT(TQLXConfigLockType::Exclusive).Close(true, true, true);
        scene.ExpectOneWholeSet(false);
        EXPECT_TRUE(WarnedKept(scene.Db().session, "old"));
      }
      if (HasFailure()) return;
    }
  }
}

// Ready promises that a crash from here on can end on the new set: every
// file of it is synced before the intent says so, whoever flushed it.
TEST(TableSwapTest, ReadyComesOnlyAfterTheNewFilesAreOnDisk) {
  SwapScene scene(false, true);
  auto swap = scene.BeginAndBuild(Rule::Optimize);
  scene.files.plan.events.clear();
  swap->MarkReady();
  std::vector<std::string> order;
  for (const FileEvent& e : scene.files.plan.events) {
    if (e.kind == FileEvent::Sync) order.push_back("sync " + ExtractFileName(e.file));
    if (e.kind == FileEvent::Write) order.push_back("write " + ExtractFileName(e.file));
  }
  EXPECT_EQ(order,
            (std::vector<std::string>{"sync W.QLXTbl", "sync W.QLXIdx", "sync W.QLXIdx.collation",
                                      "write T.QLXSwp", "sync T.QLXSwp"}));
}

TEST(TableSwapTest, AbandonBeforeTheRenamesLeavesTheTableAsItWas) {
  SwapScene scene(true, true);
  auto swap = scene.BeginAndBuild(Rule::Optimize);
  swap->MarkReady();
  swap->Abandon();
  scene.ExpectOneWholeSet(false);
  EXPECT_TRUE(scene.Db().session.logged.empty());
}

TEST(TableSwapTest, RollBackAfterTheRenamesBringsTheOldSetBack) {
  for (Rule rule : {Rule::Optimize, Rule::AlterNotCommitted}) {
    SCOPED_TRACE(static_cast<int>(rule));
    SwapScene scene(true, false);
    auto swap = scene.BeginAndBuild(rule);
    swap->MarkReady();
    swap->SwapFiles();
    swap->RollBack();
    scene.ExpectOneWholeSet(false);
    EXPECT_TRUE(scene.Db().session.logged.empty());
  }
}

// An undo that fails half-way leaves the intent, turned back to Ready: the
// next open ends the undo on the old set, never on a new set it no longer has.
TEST(TableSwapTest, RollBackThatFailsIsFinishedByTheNextOpen) {
  SwapScene scene(false, false);
  auto swap = scene.BeginAndBuild(Rule::Optimize);
  swap->MarkReady();
  swap->SwapFiles();
  {
    // The index's copy is busy: its rename back is refused.
    auto busy = scene.Files().OpenFileStream(scene.Path("T", ".QLXIdx.Old"), false, true, false);
    swap->RollBack();
    EXPECT_TRUE(scene.Exists(scene.Path("T", SWAP_INTENT_EXTENSION)));
  }
  EXPECT_EQ(swap->ReadIntent("T").Phase, TQLXSwapPhase::Ready);
  scene.ExpectOneWholeSet(false);
  EXPECT_TRUE(WarnedKept(scene.Db().session, "old"));
}

TEST(TableSwapTest, HostileIntentFailsTheOpenAndTouchesNothing) {
  struct Case {
    const char* what;
    std::vector<UInt8> bytes;
  };
  std::vector<UInt8> torn = EncodeSwapIntentSlot(SwapScene(false, false).IntentFor(Rule::Optimize));
  torn.resize(2 * static_cast<std::size_t>(SWAP_INTENT_SLOT_SIZE), 0);
  torn[40] ^= 0xFF;
  const Case cases[] = {
      {"empty", {}}, {"short", std::vector<UInt8>(100, 7)}, {"no intact slot", torn}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SwapScene scene(false, false);
    {
      auto stream = scene.Files().CreateFileStream(scene.Path("T", SWAP_INTENT_EXTENSION), false,
                                                   false, false);
      if (!c.bytes.empty()) stream->Write(c.bytes.data(), static_cast<Int32>(c.bytes.size()));
    }
    const auto [code, message] = ErrorOf([&] { scene.OpenT(); });
    EXPECT_EQ(code, ecFileCorrupt);
    EXPECT_NE(message.find("T.QLXSwp"), std::string::npos) << message;
    EXPECT_TRUE(scene.SetOf("T") == scene.oldSet);
  }
}

// Begin died before the intent took its name: the scratch is all there is,
// and the next open removes it without a word.
TEST(TableSwapTest, ScratchIntentLeftByBeginIsRemovedAtOpen) {
  SwapScene scene(false, false);
  {
    auto stream =
        scene.Files().CreateFileStream(scene.Path("T", ".QLXSwp.new"), false, false, false);
    stream->Write("torn", 4);
  }
  scene.ExpectOneWholeSet(false);
  EXPECT_TRUE(scene.Db().session.logged.empty());
}

// A rename's intent at the old name T (its files moving to P): an open of T
// whose rows file went moves every file of P back; one whose rows file is
// there (nothing moved yet, or a table made under T after the rename was
// committed) only drops the intent and leaves P's files alone.
TEST(TableSwapTest, ARenameIntentMovesTheFilesBackOnlyWhenTheRowsFileWent) {
  for (const bool rowsMoved : {true, false}) {
    SCOPED_TRACE(rowsMoved ? "the rows file moved" : "the rows file there");
    SwapScene scene(false, false);
    TQLXSwapIntent intent;
    intent.Operation = TQLXSwapOperation::Rename;
    intent.TableName = "T";
    intent.WorkCopyName = "P";
    scene.NewSwap()->WriteSoleIntent(intent);
    // A stop after the rows file moved, before the index did (P's own
    // files, those of another table, are not there then).
    if (rowsMoved) {
      for (const char* suffix : SET_SUFFIXES) {
        if (scene.Exists(scene.Path("P", suffix))) scene.Files().DeleteFile(scene.Path("P", suffix));
      }
      scene.Files().RenameFile(scene.Path("T", ".QLXTbl"), scene.Path("P", ".QLXTbl"));
    }
    const FileSet others = scene.SetOf("P");
    scene.ExpectOneWholeSet(false);
    EXPECT_TRUE(scene.SetOf("P") == (rowsMoved ? FileSet{} : others));
  }
}

// An intent whose checksums the catalog matches neither way: the open fails
// naming the work copy, and neither set is given up.
TEST(TableSwapTest, CatalogOfNeitherSetFailsTheOpen) {
  SwapScene scene(false, false);
  {
    auto swap = scene.NewSwap();
    TQLXSwapIntent intent = scene.IntentFor(Rule::Optimize);
    intent.OldChecksum ^= 2u;
    intent.NewChecksum ^= 4u;
    swap->Begin(intent);
    for (const char* suffix : SET_SUFFIXES) {
      if (scene.Exists(scene.Path("P", suffix))) {
        scene.Files().RenameFile(scene.Path("P", suffix), scene.Path("W", suffix));
      }
    }
    swap->MarkReady();
    swap->SwapFiles();
  }
  const auto [code, message] = ErrorOf([&] { scene.OpenT(); });
  EXPECT_EQ(code, ecMetadata);
  EXPECT_NE(message.find("files of W"), std::string::npos) << message;
  EXPECT_TRUE(scene.SetOf("T") == scene.newSet);
  EXPECT_TRUE(scene.Exists(scene.Path("T", ".QLXTbl.Old")));
}

// Without an intent nothing was cut short: a ".Old" copy beside a missing
// rows file is an older generation (kept by a restore, say), here beside an
// index file of another set. The open fails naming the rows file, and
// neither the copy nor the index file is touched.
TEST(TableSwapTest, WithoutAnIntentARowsCopyIsNotTakenBack) {
  SwapScene scene(false, false);
  scene.Files().RenameFile(scene.Path("T", ".QLXTbl"), scene.Path("T", ".QLXTbl.Old"));
  scene.Files().DeleteFile(scene.Path("T", ".QLXIdx"));
  scene.Files().RenameFile(scene.Path("P", ".QLXIdx"), scene.Path("T", ".QLXIdx"));
  const FileSet before = scene.SetOf("T");
  const auto [code, message] = ErrorOf([&] { scene.OpenT(); });
  EXPECT_EQ(code, ecMetadata);
  EXPECT_NE(message.find("The table file " + scene.Path("T", ".QLXTbl") + " is missing"),
            std::string::npos)
      << message;
  EXPECT_TRUE(scene.SetOf("T") == before);
  EXPECT_TRUE(scene.Exists(scene.Path("T", ".QLXTbl.Old")));
  EXPECT_TRUE(scene.Db().session.logged.empty());
}

}  // namespace
}  // namespace qlx::testing
