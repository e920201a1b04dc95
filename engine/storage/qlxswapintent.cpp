// The intent file of a rebuild's file swap, the swap's steps and their
// recovery at open.
#include "qlxswapintent.h"

#include <algorithm>

#include "qlxcrc.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxfilemgr.h"
#include "qlxindex.h"
#include "qlxindexfile.h"
#include "qlxlayout.h"
#include "qlxlogmgr.h"
#include "qlxstring.h"
#include "qlxstrutil.h"
#include "qlxtable.h"
#include "qlxtablefile.h"

namespace qlx {

namespace {

// A slot is fixed fields up to byte 36, then the two names, each after a 4-byte length, then two
// sort order checksums and the CRC in the last 12 bytes. The names may use only the room between
// NAMES_OFFSET and SORT_ORDERS_OFFSET.
constexpr std::size_t SLOT_SIZE = static_cast<std::size_t>(SWAP_INTENT_SLOT_SIZE);
constexpr std::size_t CRC_OFFSET = SLOT_SIZE - 4;
constexpr std::size_t SORT_ORDERS_OFFSET = SLOT_SIZE - 12;
constexpr std::size_t NAMES_OFFSET = 36;

constexpr TQLXTableFileKind FILE_KINDS[] = {TQLXTableFileKind::Rows, TQLXTableFileKind::Index,
                                            TQLXTableFileKind::Blob,
                                            TQLXTableFileKind::PublishedUpdates};

// The suffix of a kind's companion file; empty when the kind has none.
std::string CompanionSuffix(TQLXTableFileKind kind) {
  return kind == TQLXTableFileKind::Index ? index_file::COLLATION_FILE_SUFFIX : "";
}

// Every file a set can name.
UInt32 AllFiles() {
  UInt32 all = 0;
  for (TQLXTableFileKind kind : FILE_KINDS) {
    all |= FileKindBit(kind);
    if (!CompanionSuffix(kind).empty()) all |= CompanionFileBit(kind);
  }
  return all;
}

// The single-file bits of a set, each kind's file before its companion.
std::vector<UInt32> FilesOf(UInt32 set) {
  // The order of the result is fixed by FILE_KINDS, not by the set, so steps built from the same
  // set come out in the same order each time.
  std::vector<UInt32> bits;
  for (TQLXTableFileKind kind : FILE_KINDS) {
    if ((set & FileKindBit(kind)) != 0) bits.push_back(FileKindBit(kind));
    if ((set & CompanionFileBit(kind)) != 0) bits.push_back(CompanionFileBit(kind));
  }
  return bits;
}

UInt32 SlotCrc(std::span<const UInt8> slot) {
  // Covers every byte before the CRC field, including the unused bytes after the names, so the
  // slot must be complete before this is computed.
  return platform::UpdateCRC32(platform::CRC32_START, slot.data(), CRC_OFFSET);
}

// One slot's intent; false when the slot is not intact.
bool DecodeSlot(std::span<const UInt8> slot, TQLXSwapIntent& intent) {
  if (LoadUInt32LE(slot, 0) != SWAP_INTENT_MAGIC) return false;
  if (LoadInt32LE(slot, 4) != SWAP_INTENT_VERSION) return false;
  if (LoadUInt32LE(slot, CRC_OFFSET) != SlotCrc(slot)) return false;
  TQLXSwapIntent read;
  read.Sequence = LoadUInt32LE(slot, 8);
  const Int32 operation = LoadInt32LE(slot, 12);
  const Int32 phase = LoadInt32LE(slot, 16);
  if (operation < static_cast<Int32>(TQLXSwapOperation::Optimize) ||
      operation > static_cast<Int32>(TQLXSwapOperation::Publish)) {
    return false;
  }
  if (phase < static_cast<Int32>(TQLXSwapPhase::Building) ||
      phase > static_cast<Int32>(TQLXSwapPhase::Swapped)) {
    return false;
  }
  read.Operation = static_cast<TQLXSwapOperation>(operation);
  read.Phase = static_cast<TQLXSwapPhase>(phase);
  read.OldChecksum = LoadUInt32LE(slot, 20);
  read.NewChecksum = LoadUInt32LE(slot, 24);
  read.OldFiles = LoadUInt32LE(slot, 28);
  read.NewFiles = LoadUInt32LE(slot, 32);
  // FilesOf skips bits it does not know, so an unknown file would be silently left out of a
  // recovery; such a slot is refused instead.
  if ((read.OldFiles & ~AllFiles()) != 0 || (read.NewFiles & ~AllFiles()) != 0) return false;
  read.OldSortOrder = LoadUInt32LE(slot, SORT_ORDERS_OFFSET);
  read.NewSortOrder = LoadUInt32LE(slot, SORT_ORDERS_OFFSET + 4);
  std::size_t at = NAMES_OFFSET;
  // The second name starts right where the first ends: a first name of 5 bytes has its length at
  // 36 and text at 40, and the second length is read at 45. Each length is checked against the
  // room left before any byte is taken.
  for (std::string* name : {&read.TableName, &read.WorkCopyName}) {
    if (at + 4 > SORT_ORDERS_OFFSET) return false;
    const Int32 length = LoadInt32LE(slot, at);
    at += 4;
    if (length <= 0 || static_cast<std::size_t>(length) > SORT_ORDERS_OFFSET - at) return false;
    name->assign(reinterpret_cast<const char*>(slot.data() + at), static_cast<std::size_t>(length));
    at += static_cast<std::size_t>(length);
  }
  // The caller's intent changes only here, once every check has passed.
  intent = std::move(read);
  return true;
}

}  // namespace

std::vector<UInt8> EncodeSwapIntentSlot(const TQLXSwapIntent& intent) {
  // The 8 is the two 4-byte length prefixes.
  const std::size_t namesSize = 8 + intent.TableName.size() + intent.WorkCopyName.size();
  if (NAMES_OFFSET + namesSize > SORT_ORDERS_OFFSET) {
    RaiseError(ecMetadata, FormatText("The names %s and %s are too long for a rebuild intent",
                                      {intent.TableName, intent.WorkCopyName}));
  }
  std::vector<UInt8> slot(SLOT_SIZE, 0);
  std::span<UInt8> bytes(slot);
  StoreUInt32LE(bytes, 0, SWAP_INTENT_MAGIC);
  StoreInt32LE(bytes, 4, SWAP_INTENT_VERSION);
  StoreUInt32LE(bytes, 8, intent.Sequence);
  StoreInt32LE(bytes, 12, static_cast<Int32>(intent.Operation));
  StoreInt32LE(bytes, 16, static_cast<Int32>(intent.Phase));
  StoreUInt32LE(bytes, 20, intent.OldChecksum);
  StoreUInt32LE(bytes, 24, intent.NewChecksum);
  StoreUInt32LE(bytes, 28, intent.OldFiles);
  StoreUInt32LE(bytes, 32, intent.NewFiles);
  std::size_t at = NAMES_OFFSET;
  for (const std::string* name : {&intent.TableName, &intent.WorkCopyName}) {
    StoreInt32LE(bytes, at, static_cast<Int32>(name->size()));
    at += 4;
    std::copy(name->begin(), name->end(), slot.begin() + static_cast<std::ptrdiff_t>(at));
    at += name->size();
  }
  StoreUInt32LE(bytes, SORT_ORDERS_OFFSET, intent.OldSortOrder);
  StoreUInt32LE(bytes, SORT_ORDERS_OFFSET + 4, intent.NewSortOrder);
  // Stored last because it covers everything written above, the sort orders at the slot's end
  // included.
  StoreUInt32LE(bytes, CRC_OFFSET, SlotCrc(bytes));
  return slot;
}

bool DecodeSwapIntent(std::span<const UInt8> file, TQLXSwapIntent& intent) {
  // The file is two slots, written in turn, so a write cut short can spoil one slot while the
  // other still holds the intent before it. Any other size is refused outright.
  if (file.size() != 2 * SLOT_SIZE) return false;
  TQLXSwapIntent slots[2];
  bool intact[2];
  for (std::size_t i = 0; i < 2; ++i)
    intact[i] = DecodeSlot(file.subspan(i * SLOT_SIZE, SLOT_SIZE), slots[i]);
  if (!intact[0] && !intact[1]) return false;
  // Sequence numbers only grow, one per write, so the later slot is the larger.
  const std::size_t current = !intact[1]   ? 0
                              : !intact[0] ? 1
                                           : (slots[1].Sequence > slots[0].Sequence ? 1 : 0);
  intent = std::move(slots[current]);
  return true;
}

UInt32 SortOrderChecksum(const TQLXBaseTable& table) {
  UInt32 crc = platform::CRC32_START;
  const auto add = [&crc](Int32 value) {
    // The bytes are split off by shifts, lowest first, so the checksum does not depend on the
    // machine's byte order. Index IDs, column IDs and directions all go in, in list order, so
    // reordering the indexes or their columns changes the result as well.
    const auto word = static_cast<UInt32>(value);
    const UInt8 bytes[4] = {static_cast<UInt8>(word), static_cast<UInt8>(word >> 8),
                            static_cast<UInt8>(word >> 16), static_cast<UInt8>(word >> 24)};
    crc = platform::UpdateCRC32(crc, bytes, sizeof bytes);
  };
  const TQLXIndexes& indexes = table.Indexes();
  for (Int32 i = 0; i < indexes.Count(); ++i) {
    const TQLXIndex& index = *indexes.GetItem(i);
    add(index.ID());
    TQLXIndexColumns& columns = index.IndexColumns();
    for (Int32 c = 0; c < columns.Count(); ++c) {
      add(columns.GetItem(c)->ColumnID());
      add(columns.GetItem(c)->Descending() ? 1 : 0);
    }
  }
  // 0 is never returned, which keeps it apart from any computed checksum.
  return crc == 0 ? 1 : crc;
}

TQLXSwapTarget ChooseSwapTarget(const TQLXSwapIntent& intent, UInt32 catalogChecksum,
                                UInt32 catalogSortOrder) {
  // The table's own files are not touched while the phase is Building, so the old set stands
  // whatever the catalog says, even when its checksum matches neither set.
  if (intent.Phase == TQLXSwapPhase::Building) return TQLXSwapTarget::OldFiles;
  // The sort orders are consulted only when the structure checksums cannot tell the two sets
  // apart.
  const bool sortOrderDecides = intent.OldChecksum == intent.NewChecksum &&
                                intent.OldSortOrder != intent.NewSortOrder;
  if ((catalogChecksum != intent.OldChecksum && catalogChecksum != intent.NewChecksum) ||
      (sortOrderDecides && catalogSortOrder != intent.OldSortOrder &&
       catalogSortOrder != intent.NewSortOrder)) {
    RaiseError(ecMetadata,
               FormatText("There is an error in the metadata for the table %s (its structure "
                          "checksum %s belongs neither to its old files (%s) nor to the new "
                          "files of %s (%s) of an interrupted rebuild)",
                          {intent.TableName, std::to_string(catalogChecksum),
                           std::to_string(intent.OldChecksum), intent.WorkCopyName,
                           std::to_string(intent.NewChecksum)}));
  }
  // With old 10 and new 20, a catalog at 20 picks the new files even if the phase is still Ready,
  // and a catalog at 10 picks the old ones even after Swapped. A catalog at 30 has already raised
  // above.
  if (intent.OldChecksum != intent.NewChecksum) {
    // The catalog's commit decided the alteration.
    return catalogChecksum == intent.NewChecksum ? TQLXSwapTarget::NewFiles
                                                 : TQLXSwapTarget::OldFiles;
  }
  if (sortOrderDecides) {
    // Only an index's direction changed: the catalog's commit decided it.
    return catalogSortOrder == intent.NewSortOrder ? TQLXSwapTarget::NewFiles
                                                   : TQLXSwapTarget::OldFiles;
  }
  // One structure: the new files win once every rename was done.
  return intent.Phase == TQLXSwapPhase::Swapped ? TQLXSwapTarget::NewFiles
                                                : TQLXSwapTarget::OldFiles;
}

// ---------------------------------------------------------------------------
// TQLXTableSwap

TQLXTableSwap::TQLXTableSwap(TQLXFileManager& files, std::string folder,
                             TQLXStorageSession& session)
    : files_(files), folder_(std::move(folder)), session_(session) {}

std::string TQLXTableSwap::IntentFileName(const std::string& tableName) const {
  // The folder is joined as it stands, so it has to bring its own trailing separator.
  return folder_ + tableName + SWAP_INTENT_EXTENSION;
}

bool TQLXTableSwap::IntentExists(const std::string& tableName) {
  return files_.FileExists(IntentFileName(tableName));
}

bool TQLXTableSwap::SwapLeftOver(const std::string& tableName) {
  // A scratch file alone counts too, since Recover is what deletes it.
  return IntentExists(tableName) ||
         files_.FileExists(IntentFileName(tableName) + SWAP_INTENT_SCRATCH_SUFFIX);
}

TQLXSwapIntent TQLXTableSwap::ReadIntent(const std::string& tableName) {
  const std::string name = IntentFileName(tableName);
  std::vector<UInt8> bytes;
  {
    std::unique_ptr<TQLXFileStream> stream = files_.OpenFileStream(name, false, true, false);
    const Int64 size = stream->GetSize();
    // A file of another size leaves bytes empty, which DecodeSwapIntent refuses, so both kinds of
    // damage end in the same error. The inner block closes the stream before the caller goes on to
    // delete or rewrite the file.
    if (size == 2 * SWAP_INTENT_SLOT_SIZE) {
      bytes.resize(static_cast<std::size_t>(size));
      ReadExactly(*stream, bytes.data(), static_cast<Int32>(size));
    }
  }
  TQLXSwapIntent intent;
  if (!DecodeSwapIntent(bytes, intent)) {
    RaiseError(ecFileCorrupt,
               FormatText("The rebuild intent file %s is corrupt (no intact slot)", {name}));
  }
  return intent;
}

std::string TQLXTableSwap::FileOf(const std::string& tableName, UInt32 bit) const {
  // Expects exactly one bit: a set of several, or a bit of no kind, yields an empty name.
  for (TQLXTableFileKind kind : FILE_KINDS) {
    const std::string name = folder_ + tableName + session_.TableFileExtension(kind);
    if (bit == FileKindBit(kind)) return name;
    if (bit == CompanionFileBit(kind)) return name + CompanionSuffix(kind);
  }
  return std::string();
}

std::string TQLXTableSwap::OldCopyOf(UInt32 bit) const {
  // The table name comes from intent_, so intent_ must be set before this is called; RecoverySteps
  // assigns it first for that reason.
  return FileOf(intent_.TableName, bit) + TABLE_FILE_COPY_EXTENSION;
}

bool TQLXTableSwap::Exists(const std::string& name) {
  return files_.FileExists(name);
}

std::vector<std::string> TQLXTableSwap::WorkCopyFiles(const std::string& workCopyName) {
  // Its files and whatever scratch files its passes made: the name is the
  // work copy's alone.
  TQLXStringsList names;
  // The dot in the pattern keeps longer names out: for W1 it matches W1.QLXTbl but not W12.QLXTbl.
  // ListFiles answers bare names, so the folder is put back in front.
  files_.ListFiles(folder_ + workCopyName + ".*", true, names);
  std::vector<std::string> result;
  for (const std::string& name : names.Items()) result.push_back(folder_ + name);
  return result;
}

void TQLXTableSwap::DeleteIfExists(const std::string& name) {
  if (Exists(name)) files_.DeleteFile(name);
}

void TQLXTableSwap::Begin(TQLXSwapIntent intent) {
  // The caller's Phase and Sequence are replaced: a swap starts at Building with number 1, which
  // belongs to the first slot.
  intent_ = std::move(intent);
  intent_.Phase = TQLXSwapPhase::Building;
  intent_.Sequence = 1;
  EncodeSwapIntentSlot(intent_);  // names checked before any change
  // RecoverySteps takes a copy aside as proof that the table's file was moved. One left from an
  // earlier swap would make it delete the live file and put the stale copy in its place, so these
  // go before the intent exists.
  for (UInt32 bit : FilesOf(AllFiles())) DeleteIfExists(OldCopyOf(bit));
  for (const std::string& name : WorkCopyFiles(intent_.WorkCopyName)) DeleteIfExists(name);
  WriteNewIntent();
}

void TQLXTableSwap::WriteNewIntent() {
  // The intent is written in full under a scratch name, flushed, and only then renamed, so its
  // real name never shows a half-written file. Encoding comes first, so names that are too long
  // raise before an existing intent is deleted.
  std::vector<UInt8> bytes = EncodeSwapIntentSlot(intent_);
  const std::string name = IntentFileName(intent_.TableName);
  const std::string scratch = name + SWAP_INTENT_SCRATCH_SUFFIX;
  DeleteIfExists(name);  // left by a swap whose recovery the open already ran
  // The first slot holds the intent and the second stays zero until the first WriteIntent fills
  // it.
  bytes.resize(2 * SLOT_SIZE, 0);
  {
    DeleteUnlessDone cleanup(files_, scratch);
    {
      std::unique_ptr<TQLXFileStream> stream = files_.CreateFileStream(scratch, true, false, false);
      WriteExactly(*stream, bytes.data(), static_cast<Int32>(bytes.size()));
      stream->Flush();
    }
    files_.RenameFile(scratch, name);
    cleanup.Done();
  }
  files_.SyncFolder(name);
}

void TQLXTableSwap::WriteIntent(TQLXSwapPhase phase) {
  // intent_ moves on before the file does, so after a failed write it can name a phase the file
  // does not hold. RollBack therefore sets Ready again even when it was the write of Swapped that
  // failed.
  intent_.Phase = phase;
  ++intent_.Sequence;
  const std::vector<UInt8> slot = EncodeSwapIntentSlot(intent_);
  std::unique_ptr<TQLXFileStream> stream =
      files_.OpenFileStream(IntentFileName(intent_.TableName), true, false, false);
  // Odd numbers go to the first slot and even ones to the second: 1 is at offset 0, 2 at
  // SWAP_INTENT_SLOT_SIZE, 3 at 0 again. The slot overwritten is thus the older one, and the
  // latest finished write survives if this one is cut short.
  stream->SetPosition(static_cast<Int64>((intent_.Sequence - 1) % 2) * SWAP_INTENT_SLOT_SIZE);
  WriteExactly(*stream, slot.data(), SWAP_INTENT_SLOT_SIZE);
  stream->Flush();
}

void TQLXTableSwap::MarkReady() {
  for (TQLXTableFileKind kind : FILE_KINDS) {
    const UInt32 companion = CompanionFileBit(kind);
    if (CompanionSuffix(kind).empty()) continue;
    // The caller's sets need name only the main files; a companion is added when it is really on
    // disk beside a file of the set.
    if ((intent_.OldFiles & FileKindBit(kind)) != 0 &&
        Exists(FileOf(intent_.TableName, companion))) {
      intent_.OldFiles |= companion;
    }
    if ((intent_.NewFiles & FileKindBit(kind)) != 0 &&
        Exists(FileOf(intent_.WorkCopyName, companion))) {
      intent_.NewFiles |= companion;
    }
  }
  // A file of the table's name where a new file goes moves aside with the old set.
  for (UInt32 bit : FilesOf(intent_.NewFiles)) {
    if (Exists(FileOf(intent_.TableName, bit))) intent_.OldFiles |= bit;
  }
  // Ready promises the new set on disk: a work copy's own flushes may have
  // left it to the system (a scratch table's flush does not sync).
  for (UInt32 bit : FilesOf(intent_.NewFiles)) {
    files_.OpenFileStream(FileOf(intent_.WorkCopyName, bit), true, false, false)->Flush();
  }
  // Written after the flushes, and with the sets completed above. Recovery works from the recorded
  // sets alone, so a file missing from them would be neither restored nor removed.
  WriteIntent(TQLXSwapPhase::Ready);
}

std::vector<TQLXSwapStep> TQLXTableSwap::SwapSteps() const {
  std::vector<TQLXSwapStep> steps;
  // The old files move aside first to free their names for the new ones, and Swapped is written
  // only after the last rename. For a rows and an index file on both sides this gives four renames
  // and one write. The sets must already be complete, so MarkReady comes first.
  for (UInt32 bit : FilesOf(intent_.OldFiles)) {
    steps.push_back({TQLXSwapStep::Rename, FileOf(intent_.TableName, bit), OldCopyOf(bit)});
  }
  for (UInt32 bit : FilesOf(intent_.NewFiles)) {
    steps.push_back(
        {TQLXSwapStep::Rename, FileOf(intent_.WorkCopyName, bit), FileOf(intent_.TableName, bit)});
  }
  steps.push_back({TQLXSwapStep::WriteIntent, "", "", TQLXSwapPhase::Swapped});
  return steps;
}

void TQLXTableSwap::RunSteps(const std::vector<TQLXSwapStep>& steps, std::size_t from,
                             std::size_t to) {
  // Runs the steps from from up to but not including to, which may lie beyond the end.
  for (std::size_t i = from; i < std::min(to, steps.size()); ++i) {
    const TQLXSwapStep& step = steps[i];
    switch (step.Action) {
      case TQLXSwapStep::WriteIntent:
        WriteIntent(step.Phase);
        break;
      case TQLXSwapStep::Rename:
        // A missing source is passed over, so a rename already done by an interrupted run does not
        // stop a repeated one.
        if (Exists(step.From)) files_.RenameFile(step.From, step.To);
        break;
      case TQLXSwapStep::Delete:
        DeleteIfExists(step.From);
        break;
      case TQLXSwapStep::SyncFolder:
        files_.SyncFolder(step.From);
        break;
    }
  }
}

void TQLXTableSwap::SwapFiles() {
  // An exception leaves the earlier renames in place; RollBack works out from the disk which of
  // them to undo.
  const std::vector<TQLXSwapStep> steps = SwapSteps();
  RunSteps(steps, 0, steps.size());
}

void TQLXTableSwap::Finish() {
  // Once these copies are gone the old set cannot come back, so the catalog must already hold the
  // new structure when this is called. The intent goes last: after a crash in between, the next
  // open still finds it and deletes the rest.
  for (UInt32 bit : FilesOf(intent_.OldFiles)) DeleteIfExists(OldCopyOf(bit));
  const std::string name = IntentFileName(intent_.TableName);
  files_.DeleteFile(name);
  files_.SyncFolder(name);
}

void TQLXTableSwap::WriteSoleIntent(TQLXSwapIntent intent) {
  // For operations whose intent has no Building phase. Unlike Begin it deletes no files under
  // WorkCopyName, which for a rename is the table's new name and not a scratch copy.
  intent_ = std::move(intent);
  intent_.Phase = TQLXSwapPhase::Ready;
  intent_.Sequence = 1;
  WriteNewIntent();
}

void TQLXTableSwap::DeleteIntent(const std::string& tableName) {
  // Goes by the name given and leaves intent_ alone.
  const std::string name = IntentFileName(tableName);
  files_.DeleteFile(name);
  files_.SyncFolder(name);
}

void TQLXTableSwap::UndoRename(const std::string& oldName) {
  // Reads the intent back from disk, so it undoes a rename with the same steps the next open would
  // take.
  const std::vector<TQLXSwapStep> steps = RenameRecoverySteps(ReadIntent(oldName));
  RunSteps(steps, 0, steps.size());
}

std::vector<TQLXSwapStep> TQLXTableSwap::RenameRecoverySteps(const TQLXSwapIntent& intent) {
  std::vector<TQLXSwapStep> steps;
  const std::string& table = intent.TableName;
  const std::string& moved = intent.WorkCopyName;
  // The rows file is there when no file moved yet, and for a table made
  // under the old name after a rename that completed: nothing of the new
  // name is this table's then.
  if (!Exists(FileOf(table, FileKindBit(TQLXTableFileKind::Rows)))) {
    for (UInt32 bit : FilesOf(AllFiles())) {
      // A file moves back only when its old name is free, so nothing already under the table's
      // name is overwritten.
      if (Exists(FileOf(moved, bit)) && !Exists(FileOf(table, bit)))
        steps.push_back({TQLXSwapStep::Rename, FileOf(moved, bit), FileOf(table, bit)});
    }
  }
  // These two closing steps are always present, so Recover takes more than two steps to mean that
  // files were moved back.
  steps.push_back({TQLXSwapStep::Delete, IntentFileName(table), ""});
  steps.push_back({TQLXSwapStep::SyncFolder, IntentFileName(table), ""});
  return steps;
}

void TQLXTableSwap::Abandon() noexcept {
  try {
    // Meant for a swap still at Building: the table's files are untouched then, and dropping the
    // work copy and the intent is the whole undo. After the first rename the intent is still
    // needed to put the old files back.
    for (const std::string& name : WorkCopyFiles(intent_.WorkCopyName)) {
      try {
        DeleteIfExists(name);
      } catch (...) {
        // Still open: the work copy's manager deletes it when freed.
      }
    }
    const std::string name = IntentFileName(intent_.TableName);
    DeleteIfExists(name);
    files_.SyncFolder(name);
  } catch (...) {
    // A Building intent left behind only makes the next open delete the work copy's files.
  }
}

void TQLXTableSwap::RollBack() noexcept {
  try {
    // Once the intent no longer says Swapped, a crash during the undo ends
    // on the old set too (the same rule picks it).
    if (intent_.Phase == TQLXSwapPhase::Swapped) WriteIntent(TQLXSwapPhase::Ready);
    // The plan is made from what is on disk now, so it fits whichever step the swap stopped at.
    const std::vector<TQLXSwapStep> steps = RecoverySteps(intent_, TQLXSwapTarget::OldFiles);
    RunSteps(steps, 0, steps.size());
  } catch (...) {
    // The intent stays; the next open finishes the undo.
  }
}

std::vector<TQLXSwapStep> TQLXTableSwap::RecoverySteps(const TQLXSwapIntent& intent,
                                                       TQLXSwapTarget target) {
  // OldCopyOf builds its names from intent_, which at an open has not been set yet.
  intent_ = intent;
  std::vector<TQLXSwapStep> steps;
  const auto rename = [&steps](std::string from, std::string to) {
    steps.push_back({TQLXSwapStep::Rename, std::move(from), std::move(to)});
  };
  // Only a file that is there, or that an earlier step puts there.
  const auto remove = [this, &steps](std::string name) {
    // Steps are planned before any of them runs, so the disk alone is not enough. When a table
    // file is to be moved to its copy name, the later removal of that copy must be planned
    // although the copy does not exist yet.
    const bool made = std::any_of(steps.begin(), steps.end(),
                                  [&name](const TQLXSwapStep& step) { return step.To == name; });
    if (made || Exists(name)) steps.push_back({TQLXSwapStep::Delete, std::move(name), ""});
  };
  const std::string& table = intent.TableName;
  const std::string& work = intent.WorkCopyName;
  if (intent.Phase != TQLXSwapPhase::Building) {
    const UInt32 both = intent.OldFiles | intent.NewFiles;
    if (target == TQLXSwapTarget::OldFiles) {
      for (UInt32 bit : FilesOf(intent.OldFiles)) {
        if (!Exists(OldCopyOf(bit))) continue;  // never moved, or already back
        // The new file in the way goes first, so that the copy aside can take the name back.
        remove(FileOf(table, bit));
        rename(OldCopyOf(bit), FileOf(table, bit));
      }
      // MarkReady puts into OldFiles any file that already bore the table's name, so a file listed
      // only as new can have come only from the work copy.
      for (UInt32 bit : FilesOf(intent.NewFiles & ~intent.OldFiles)) remove(FileOf(table, bit));
    } else {
      for (UInt32 bit : FilesOf(intent.NewFiles)) {
        if (!Exists(FileOf(work, bit))) continue;  // already in place
        if (Exists(FileOf(table, bit))) {
          // Both names at once only half-way through a rename by link: the
          // copy aside is whole, so the name in the way can go.
          if (Exists(OldCopyOf(bit))) {
            remove(FileOf(table, bit));
          } else {
            // No copy aside means the file here is still the old one. It is moved rather than
            // deleted, so the old file remains until the new set is in place.
            rename(FileOf(table, bit), OldCopyOf(bit));
          }
        }
        rename(FileOf(work, bit), FileOf(table, bit));
      }
      // Runs after all the renames to the table's names. The union is needed because the step
      // above can also make a copy for a file listed only as new.
      for (UInt32 bit : FilesOf(both)) remove(OldCopyOf(bit));
      // Old files without a new counterpart may never have moved aside. With old rows and blob and
      // new rows only, a crash before the first rename leaves the blob file under the table's
      // name, and it is deleted here.
      for (UInt32 bit : FilesOf(intent.OldFiles & ~intent.NewFiles)) remove(FileOf(table, bit));
    }
  }
  // Has to follow the renames, or it would delete the new files before they are moved into place.
  // The list is taken from the disk now and may still name those files; their deletes then find
  // nothing and do nothing.
  for (const std::string& name : WorkCopyFiles(work)) remove(name);
  // The intent is deleted last, so a recovery that is itself interrupted is planned afresh at the
  // next open.
  steps.push_back({TQLXSwapStep::Delete, IntentFileName(table), ""});
  steps.push_back({TQLXSwapStep::SyncFolder, IntentFileName(table), ""});
  return steps;
}

TQLXSwapTarget TQLXTableSwap::Recover(const std::string& tableName, UInt32 catalogChecksum,
                                      UInt32 catalogSortOrder) {
  // Begin died before the intent took its name: nothing else was touched.
  DeleteIfExists(IntentFileName(tableName) + SWAP_INTENT_SCRATCH_SUFFIX);
  // Without an intent no swap was under way, and OldFiles here means that nothing was changed.
  if (!IntentExists(tableName)) return TQLXSwapTarget::OldFiles;
  const TQLXSwapIntent intent = ReadIntent(tableName);
  // The steps act on the names inside the intent, so one that names another table would move or
  // delete that table's files.
  if (!TextEquals(intent.TableName, tableName)) {
    RaiseError(ecFileCorrupt, FormatText("The rebuild intent file %s names the table %s",
                                         {IntentFileName(tableName), intent.TableName}));
  }
  // Handled before the checksum rule: a rename always goes back to the old name, whatever the
  // catalog's checksums are.
  if (intent.Operation == TQLXSwapOperation::Rename) {
    const std::vector<TQLXSwapStep> steps = RenameRecoverySteps(intent);
    RunSteps(steps, 0, steps.size());
    if (steps.size() > 2) {
      session_.LogEvent(LOG_CATEGORY_WARNING, REQUEST_OPEN_TABLE,
                        FormatText("The table %s was being renamed to %s when its files were "
                                   "last written: its files were moved back to its name",
                                   {tableName, intent.WorkCopyName}),
                        0);
    }
    return TQLXSwapTarget::OldFiles;
  }
  // Raised before any file is touched; a publishing intent has to be dealt with before this is
  // called.
  if (intent.Operation == TQLXSwapOperation::Publish) {
    RaiseError(ecMetadata, FormatText("The intent file %s of publishing the table %s is left to "
                                      "its table's open",
                                      {IntentFileName(tableName), tableName}));
  }
  // Raises when the catalog fits neither set, before any step has run, so the files and the intent
  // stay as they were found.
  const TQLXSwapTarget target = ChooseSwapTarget(intent, catalogChecksum, catalogSortOrder);
  const std::vector<TQLXSwapStep> steps = RecoverySteps(intent, target);
  RunSteps(steps, 0, steps.size());
  session_.LogEvent(
      LOG_CATEGORY_WARNING, REQUEST_OPEN_TABLE,
      FormatText("The table %s was being rebuilt when its files were last written: the %s files "
                 "were kept",
                 {tableName, target == TQLXSwapTarget::NewFiles ? "new" : "old"}),
      0);
  return target;
}

}  // namespace qlx
