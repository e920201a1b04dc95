// The crash-safe replacement of a database's tables (and catalog) by a
// backup's: RESTORE DATABASE.
//
// A restore writes every restored table's new files whole beside the
// table's own, under the table's name + RESTORE_ASIDE_SUFFIX ("T.Restored"
// + the file's extension), and the backup's catalog stream beside the
// catalog file (its name + RESTORE_CATALOG_SUFFIX), before it touches a
// file of the database. Then it moves every file of the tables to its
// ".Old" name and each new file to the table file's name, commits the
// catalog, and deletes what is left of the restore. The files of a table
// are every kind's (whatever its definition needs), their companions, and
// the intent an interrupted rebuild may have left beside them: all go to
// their ".Old" names together. A restore of the catalog alone needs no
// intent: its commit is whole or nothing. A process can die
// between any two of those steps, so the restore is announced first in an
// intent file beside the catalog (its name + RESTORE_INTENT_SUFFIX) that
// names every file it moves and its phase:
//
//   Building  the new files are being written; no file of the database
//             was touched.
//   Ready     every new file is complete and on disk: an open that finds
//             the intent from here on completes the restore (the restore's
//             own process, when a step fails before its catalog commit,
//             puts the files back and deletes the intent instead).
//   Swapping  the ".Old" copies that the tables had before the restore are
//             deleted; the files are being moved.
//   Blocked   a restore that can be neither completed nor undone (a new
//             file it needs is gone); a restore run to its end clears it
//             (the open's error names the one to run).
//
// Whoever opens the database next (before any table or the catalog is
// used, under the database's exclusive lock) and finds an intent settles
// it: at Building it deletes the new files and the intent (the database is
// as it was); at Ready it deletes the tables' earlier ".Old" copies and
// goes on as at Swapping; at Swapping it brings every file to its place
// from what exists, commits the saved catalog and deletes the intent (the
// database is as the backup holds it). The placing works file by file:
// with the earlier ".Old" copies gone, a "<file>.Old" present means the
// file was moved aside, and a new file still aside is not in place yet, so
// the steps are right however far an earlier run got. A new file that is
// neither aside nor in place (in place: the file there and, when the table
// had one at Ready, its ".Old" copy too) turns the intent to Blocked, and
// every open refuses the database with an error naming the restore to run
// again; so does a saved catalog that cannot be read or loaded, which is
// tried before a file moves. An intent that cannot be read names no
// restore: every open but a restore's refuses the database, asking for a
// restore of every table and the catalog from a backup.
//
// Intent file (little-endian, field by field), written whole under a
// scratch name (+ ".Tmp"), synced, and renamed into place after the older
// intent is deleted; of the file and its scratch the intact one with the
// larger sequence number is the current intent (a scratch is complete and
// synced before the file is deleted):
//    0 UInt32 magic RESTORE_INTENT_MAGIC
//    4 Int32  format version RESTORE_INTENT_VERSION
//    8 UInt32 sequence (1, 2, ...)
//   12 Int32  phase (TQLXRestorePhase)
//   16 Int32  flags: 1 the catalog is restored, 2 published tables get new
//            publish IDs
//   20 text   the restore statement to run again
//   .. text   the statement of an earlier restore that was Blocked, which
//            this one must end for the database to open (empty: none)
//   .. Int32  number of tables, then each table's name as text (its new
//            files are "<name>.Restored.*")
//   .. Int32  number of files, then for each: the table file's name (text),
//            the new file's name (text), UInt8 flags set at Ready: 1 the
//            new file exists (else the file only goes to its ".Old" name),
//            2 the table file exists
//   .. UInt32 CRC-32 of every byte before it
// A text is an Int32 length (0 to RESTORE_INTENT_MAX_TEXT) and its bytes.
// File names carry no folder: they lie in the database's folder.
//
// Thread safety: used by the session that holds the database exclusively.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "qlxfilemgr.h"
#include "qlxtypes.h"

namespace qlx {

constexpr const char* RESTORE_INTENT_SUFFIX = ".Restore";
constexpr const char* RESTORE_CATALOG_SUFFIX = ".Restored";
constexpr UInt32 RESTORE_INTENT_MAGIC = 0x54535252;  // "RRST"
constexpr Int32 RESTORE_INTENT_VERSION = 1;
constexpr Int32 RESTORE_INTENT_MAX_TEXT = 65536;
// The largest intent file written or read: a file beyond it is not one.
constexpr Int32 RESTORE_INTENT_MAX_SIZE = 16 * 1024 * 1024;

enum class TQLXRestorePhase : Int32 { Building = 1, Ready = 2, Swapping = 3, Blocked = 4 };

struct TQLXRestoreFile {
  std::string Live;
  std::string Aside;
  bool New = false;
  bool Old = false;
};

struct TQLXRestoreIntent {
  UInt32 Sequence = 0;
  TQLXRestorePhase Phase = TQLXRestorePhase::Building;
  bool IncludesCatalog = false;
  bool ResetPublished = false;
  std::string Statement;
  std::string BlockedStatement;
  std::vector<std::string> Tables;
  std::vector<TQLXRestoreFile> Files;
};

// 1301 when the intent would outgrow RESTORE_INTENT_MAX_SIZE.
std::vector<UInt8> EncodeRestoreIntent(const TQLXRestoreIntent& intent);
// False when the bytes are not an intact intent.
bool DecodeRestoreIntent(std::span<const UInt8> bytes, TQLXRestoreIntent& intent);

// The intent file of one database folder and the files it names.
class TQLXRestoreFiles {
 public:
  // folder ends in "/"; catalogName is the catalog file's name in it.
  TQLXRestoreFiles(TQLXFileManager& files, std::string folder, const std::string& catalogName);

  // The intent or its scratch is there: the open must call Read and settle.
  bool LeftOver();
  // The current intent. False (and the scratch deleted) when there is none:
  // only a scratch cut before its first rename, which nothing followed.
  // 601 naming the file when the intent file is there but not intact.
  bool Read(TQLXRestoreIntent& intent);
  // The intent written with the next sequence number.
  void Write(TQLXRestoreIntent& intent);

  // Before Building: every new file a restore of the intent's tables left,
  // and the saved catalog, deleted.
  void DeleteNewFiles(const TQLXRestoreIntent& intent);
  // The backup's catalog stream, synced, beside the catalog.
  void SaveCatalog(const void* bytes, Int32 count);
  // The saved catalog stream's bytes; false when there is none.
  bool ReadSavedCatalog(std::vector<UInt8>& bytes);
  // At Ready: each file's New and Old flags from what exists, every new
  // file synced.
  void NoteNewFiles(TQLXRestoreIntent& intent);
  // The first new file that is neither aside nor in place; empty when none.
  std::string MissingNewFile(const TQLXRestoreIntent& intent);
  // At Ready: the ".Old" copies the tables had, deleted.
  void DeleteEarlierCopies(const TQLXRestoreIntent& intent);
  // At Swapping: every file to its ".Old" name and every new file to its
  // place, from what exists.
  void PlaceNewFiles(const TQLXRestoreIntent& intent);
  // At Swapping, before the catalog's commit: the new files back aside and
  // the files back from their ".Old" names. Throws what it met; what it
  // did not do stays for the next open, which places the new files again.
  void PutBackFiles(const TQLXRestoreIntent& intent);
  // The saved catalog, what is left of the new files, then the intent.
  void DeleteAll(const TQLXRestoreIntent& intent);
  // Before Ready, or once PutBackFiles ended: the restore undone. The
  // intent is deleted, or turned Blocked when it carries an earlier
  // blocked restore (answers true then).
  bool Undo(TQLXRestoreIntent& intent);

 private:
  bool Exists(const std::string& name);
  void DeleteIfExists(const std::string& name);
  std::string Full(const std::string& name) const { return folder_ + name; }
  // The intact intent in the file name, if any.
  bool ReadFile(const std::string& name, TQLXRestoreIntent& intent, bool& intact);

  TQLXFileManager& files_;
  std::string folder_;
  std::string intentName_;
  std::string catalogName_;
};

}  // namespace qlx
