// The crash-safe replacement of a table's files by a rebuilt copy's.
//
// A rebuild (OPTIMIZE, ALTER) writes a complete set of new files under the
// work copy's name W beside the table's files T, then swaps them in by
// renames. A process can die between any two of those steps, so the swap is
// announced first in an intent file beside the table ("<T>.QLXSwp") that
// names the work copy, the two file sets and the phase:
//
//   Building  the work copy's files are being written; T is untouched.
//   Ready     W's files are complete and on disk; the renames may start.
//   Swapped   every T.k became T.k.Old and every W.k became T.k.
//
// The swap then ends by deleting the T.k.Old copies and, last, the intent.
// Whoever opens the table next and finds an intent (under the table's
// transaction lock) brings the files to one whole set before anything reads
// them: the old set while the work copy was still being built or when the
// catalog still describes the old table, the new set once the catalog
// describes the new one or, when the two sets share one structure checksum
// (OPTIMIZE), once every rename was done. The structure checksum leaves out
// an index column's direction, so an ALTER INDEX that only turns a column
// to descending records the sort order checksum of both sets too, and the
// catalog's indexes decide by it. Never a mix, never nothing.
//
// RENAME TABLE moves the files of the old name O to the new name N before
// the catalog names the table N, so its intent (operation Rename, the table
// name O, the work copy's name N, phase Ready) lies at O, the name the
// catalog gives until the commit: an open of O that finds it and O's rows
// file gone (the rows file moves first) moves every file of N back. Once
// the catalog names N every file is there already; an intent that the
// commit left at O is deleted by the next open of a table named O, whose
// rows file tells it that nothing is to be moved.
//
// PUBLISH and UNPUBLISH rewrite the headers of a table's files with the
// new structure checksum, add or set aside its published-updates log, and
// leave the catalog's commit to the end of the statement. Their intent
// (operation Publish, both checksums, no files moved, the work copy's name
// the table's own) lies at the table's name until that commit is done: an
// open that finds it brings every header to the catalog's checksum, after
// checking that each carried one of the two (a header whose rewrite was cut
// between its two writes included), and the log to the catalog's published
// state (an unpublished log taken back from its ".Old" copy, a log made by
// an unfinished publish deleted).
//
// Intent file: two slots of SWAP_INTENT_SLOT_SIZE bytes, written in turn,
// each ending in the CRC-32 of its bytes; the intact slot with the larger
// sequence number is the current one, so a torn write of one slot leaves
// the other. Slot layout (little-endian, field by field):
//    0 UInt32 magic SWAP_INTENT_MAGIC
//    4 Int32  format version SWAP_INTENT_VERSION
//    8 UInt32 sequence (1, 2, ...)
//   12 Int32  operation (TQLXSwapOperation)
//   16 Int32  phase (TQLXSwapPhase)
//   20 UInt32 structure checksum of the old set
//   24 UInt32 structure checksum of the new set
//   28 UInt32 files of the old set (bit n: the file of TQLXTableFileKind n,
//            bit 8 + n: its companion file; no other bit)
//   32 UInt32 files of the new set
//   36 Int32  length of the table name, then its bytes
//   .. Int32  length of the work copy's name, then its bytes
//   .. zeros up to the sort orders
//   SWAP_INTENT_SLOT_SIZE - 12: UInt32 sort order checksum of the old set
//   SWAP_INTENT_SLOT_SIZE - 8:  UInt32 sort order checksum of the new set
//            (both 0 when not recorded, as in files written before them)
//   SWAP_INTENT_SLOT_SIZE - 4: UInt32 CRC-32 of the bytes before it
// A new intent file is written whole under a scratch name, synced, and
// renamed into place, so it never appears half-written.
//
// The callers name the file kinds of each set; MarkReady adds the companion
// files that exist (the index file's collator versions) and, to the old set,
// every file of the table's name that a new file would replace, so that the
// Ready slot lists every file the renames touch. Recovery works file by file
// from what exists: a T.k.Old present means T.k was moved aside, so the
// steps it derives are right however far an earlier run got.
//
// Thread safety: used by the session that holds the table exclusively (the
// swap) or its transaction lock (the recovery at open).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "qlxstorageenv.h"
#include "qlxtypes.h"

namespace qlx {

class TQLXBaseTable;
class TQLXFileManager;

constexpr const char* SWAP_INTENT_EXTENSION = ".QLXSwp";
// An intent written whole under its name + this before it takes its name.
constexpr const char* SWAP_INTENT_SCRATCH_SUFFIX = ".new";
constexpr Int32 SWAP_INTENT_SLOT_SIZE = 1024;
constexpr UInt32 SWAP_INTENT_MAGIC = 0x50415753;  // "SWAP"
constexpr Int32 SWAP_INTENT_VERSION = 1;

enum class TQLXSwapOperation : Int32 { Optimize = 1, Alter = 2, Rename = 3, Publish = 4 };
enum class TQLXSwapPhase : Int32 { Building = 1, Ready = 2, Swapped = 3 };

// A set of table-file kinds: bit n is TQLXTableFileKind n.
constexpr UInt32 FileKindBit(TQLXTableFileKind kind) {
  return UInt32{1} << static_cast<Int32>(kind);
}
// The companion file of a kind's file in a set.
constexpr UInt32 CompanionFileBit(TQLXTableFileKind kind) {
  return UInt32{1} << (8 + static_cast<Int32>(kind));
}

struct TQLXSwapIntent {
  TQLXSwapOperation Operation = TQLXSwapOperation::Optimize;
  TQLXSwapPhase Phase = TQLXSwapPhase::Building;
  UInt32 Sequence = 0;
  UInt32 OldChecksum = 0;
  UInt32 NewChecksum = 0;
  UInt32 OldFiles = 0;
  UInt32 NewFiles = 0;
  UInt32 OldSortOrder = 0;
  UInt32 NewSortOrder = 0;
  std::string TableName;
  std::string WorkCopyName;
};

// One slot's bytes (SWAP_INTENT_SLOT_SIZE). 100 when the names do not fit.
std::vector<UInt8> EncodeSwapIntentSlot(const TQLXSwapIntent& intent);
// The current intent of a whole intent file's bytes; false when no slot is
// intact (wrong size, magic, version, CRC, or a length out of range).
bool DecodeSwapIntent(std::span<const UInt8> file, TQLXSwapIntent& intent);

// What of a table's indexes its structure checksum leaves out and the order
// of the keys in its index file follows: each index's ID and its columns'
// IDs and directions. Never 0.
UInt32 SortOrderChecksum(const TQLXBaseTable& table);

// Which whole set the files must be brought to.
enum class TQLXSwapTarget : Int32 { OldFiles, NewFiles };
// The rule of the file comment, the catalog's table giving its structure
// checksum and its sort order checksum. 100 when the catalog's checksums are
// neither set's (the catalog and the files do not belong together).
TQLXSwapTarget ChooseSwapTarget(const TQLXSwapIntent& intent, UInt32 catalogChecksum,
                                UInt32 catalogSortOrder);

// One step of a swap or of its recovery.
struct TQLXSwapStep {
  enum Kind { WriteIntent, Rename, Delete, SyncFolder } Action = Delete;
  std::string From;                               // Rename, Delete, SyncFolder: a full file name
  std::string To;                                 // Rename
  TQLXSwapPhase Phase = TQLXSwapPhase::Building;  // WriteIntent
};

class TQLXTableSwap {
 public:
  // folder ends in "/"; session gives the file extensions.
  TQLXTableSwap(TQLXFileManager& files, std::string folder, TQLXStorageSession& session);

  std::string IntentFileName(const std::string& tableName) const;
  bool IntentExists(const std::string& tableName);
  // The intent, or the scratch file of one that a crash left before it took
  // the intent's name: either makes the open call Recover.
  bool SwapLeftOver(const std::string& tableName);
  // 601 naming the file when no slot is intact.
  TQLXSwapIntent ReadIntent(const std::string& tableName);

  // Phase Building: deletes leftover ".Old" copies of the table's files and
  // every file of the work copy's name, then writes the intent. 100 when the
  // names do not fit in a slot. REQUIRES: the table open exclusively (an
  // open after Begin would take the intent for an interrupted swap).
  void Begin(TQLXSwapIntent intent);
  // Phase Ready, once every file of the new set is synced to the disk.
  // REQUIRES: the work copy's files flushed and closed.
  void MarkReady();
  // The renames of both sets (every companion file with its file), then
  // phase Swapped. REQUIRES: both tables' files closed.
  void SwapFiles();
  // The ".Old" copies deleted, then the intent, then the folder synced.
  void Finish();
  // An intent of an operation that moves no work copy (Rename, Publish)
  // written whole at its table's name, phase Ready.
  void WriteSoleIntent(TQLXSwapIntent intent);
  // The intent at tableName deleted, then the folder synced.
  void DeleteIntent(const std::string& tableName);
  // A rename that failed before the catalog's commit: the files moved back
  // to oldName (as the open would) and the intent deleted.
  void UndoRename(const std::string& oldName);
  // Before the renames: the work copy's files and the intent deleted. A
  // file that cannot be deleted is left (the work copy's manager deletes
  // its files when freed); never throws, so the failure that made the
  // caller give up passes on.
  void Abandon() noexcept;
  // After a failure between SwapFiles and the end: the old set back. Never
  // throws: what it could not do stays for the next open, whose recovery
  // ends on the old set too (the intent is turned back to Ready first).
  // REQUIRES: for an alteration, the catalog not yet committed.
  void RollBack() noexcept;

  const TQLXSwapIntent& Intent() const { return intent_; }
  // The new set's checksum once the passes have fixed the new definition
  // (an added key's index enters it); written with the Ready phase.
  void SetNewChecksum(UInt32 checksum) { intent_.NewChecksum = checksum; }
  // The sort order checksums of both sets, when an index's direction may
  // differ between them; written with the Ready phase.
  void SetSortOrders(UInt32 oldOrder, UInt32 newOrder) {
    intent_.OldSortOrder = oldOrder;
    intent_.NewSortOrder = newOrder;
  }

  // The steps that bring the files, as they are now, from the intent's
  // phase to target and remove the intent; Recover runs them. A step whose
  // file is missing is skipped, and steps made again after a crash start
  // from what the earlier run left, so an interrupted recovery simply runs
  // again at the next open.
  std::vector<TQLXSwapStep> RecoverySteps(const TQLXSwapIntent& intent, TQLXSwapTarget target);
  // At open, with SwapLeftOver: a scratch intent deleted; with an intent,
  // its steps run and one warning logged (REQUEST_OPEN_TABLE) naming the set
  // kept. Answers the set kept.
  TQLXSwapTarget Recover(const std::string& tableName, UInt32 catalogChecksum,
                         UInt32 catalogSortOrder);

  // The steps of SwapFiles for the current intent, in order, so that a test
  // can stop after any of them and open the table.
  std::vector<TQLXSwapStep> SwapSteps() const;
  void RunSteps(const std::vector<TQLXSwapStep>& steps, std::size_t from, std::size_t to);

 private:
  void WriteIntent(TQLXSwapPhase phase);
  // The current intent written whole under a scratch name, synced, and
  // renamed into place.
  void WriteNewIntent();
  // A rename's recovery: the files of the new name back, when the old
  // name's rows file went, and the intent deleted.
  std::vector<TQLXSwapStep> RenameRecoverySteps(const TQLXSwapIntent& intent);
  std::string FileOf(const std::string& tableName, UInt32 bit) const;
  std::string OldCopyOf(UInt32 bit) const;
  bool Exists(const std::string& name);
  // Every file whose name is the work copy's, with any extension.
  std::vector<std::string> WorkCopyFiles(const std::string& workCopyName);
  void DeleteIfExists(const std::string& name);

  TQLXFileManager& files_;
  std::string folder_;
  TQLXStorageSession& session_;
  TQLXSwapIntent intent_;
};

}  // namespace qlx
