// The index and constraint rebuild of an alteration, run on the work copy's
// manager with the table being altered as the source.
//
// When the index structure allows it, the source's index file is copied as
// raw bytes and only the indexes whose keys changed are emptied and filled
// again; when every index must change (a new page size) each is built from
// the rows. Key constraints that were added, changed or dropped get their
// enforcing indexes made, rebuilt or dropped, every row checked against the
// constraint as its key goes in.
//
// The rows a build reads are the work copy's when they were rewritten in
// place, else the source's, bound to the work copy's columns: the rows were
// not rewritten, so both definitions describe the same row layout.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "qlxcolref.h"
#include "qlxcolumn.h"
#include "qlxindexbuild.h"
#include "qlxconstraint.h"
#include "qlxerror.h"
#include "qlxfilemgr.h"
#include "qlxindex.h"
#include "qlxstring.h"
#include "qlxtable.h"
#include "qlxtablemgr.h"

namespace qlx {

namespace {

constexpr const char* ALTER_ROW_ERROR =
    "The alteration could not complete due to an error with the row %s (%s)";
// The transfer buffer of an index file copy.
constexpr Int64 COPY_BUFFER_SIZE = 65536;

bool IsKeyConstraint(const TQLXConstraint& constraint) {
  const TQLXConstraintType type = constraint.ConstraintType();
  return type >= CONSTRAINT_TYPE_PRIMARY_KEY && type <= CONSTRAINT_TYPE_UNIQUE;
}

TQLXConstraint* ConstraintWithID(const TQLXBaseTable& table, Int32 id) {
  TQLXConstraints& constraints = table.Constraints();
  for (Int32 i = 0; i < constraints.Count(); ++i) {
    if (constraints.GetItem(i)->ID() == id) return constraints.GetItem(i);
  }
  return nullptr;
}

Int32 IndexPositionWithID(const TQLXBaseTable& table, Int32 id) {
  for (Int32 i = 0; i < table.Indexes().Count(); ++i) {
    if (table.Indexes().GetItem(i)->ID() == id) return i;
  }
  return -1;
}

// While an index's old pages are freed, its definition must describe the
// keys they were written with: its key size and the columns' shapes (the
// entry width comes from them) are the source's until the scope ends, also
// when the freeing raises.
class TQLXOldKeyShape {
 public:
  TQLXOldKeyShape(TQLXIndex& index, const TQLXIndex& sourceIndex, const TQLXBaseTable& source)
      : columns_(index.IndexColumns()), keySize_(columns_.KeySize()) {
    for (Int32 i = 0; i < columns_.Count(); ++i) {
      TQLXIndexColumn& column = *columns_.GetItem(i);
      auto* old = static_cast<TQLXColumn*>(source.Columns().FindByID(column.ColumnID(), false));
      bound_.push_back(column.FindColumn());
      if (old != nullptr) column.SetColumn(old);
    }
    columns_.SetKeySize(sourceIndex.IndexColumns().KeySize());
  }
  ~TQLXOldKeyShape() {
    columns_.SetKeySize(keySize_);
    for (Int32 i = 0; i < columns_.Count(); ++i) {
      columns_.GetItem(i)->SetColumn(bound_[static_cast<std::size_t>(i)]);
    }
  }
  TQLXOldKeyShape(const TQLXOldKeyShape&) = delete;
  TQLXOldKeyShape& operator=(const TQLXOldKeyShape&) = delete;

 private:
  TQLXIndexColumns& columns_;
  Int32 keySize_;
  std::vector<TQLXColumn*> bound_;
};

// A row whose key or constraint check fails is logged with its key before
// the error passes on; the abort passes silently.
template <typename Step>
void AlterRowStep(TQLXTableManager& manager, TQLXRowValues& row, Step step) {
  try {
    step();
  } catch (const EQLXAbortException&) {
    throw;
  } catch (const EQLXException& e) {
    manager.LogRowError(ALTER_ROW_ERROR, row, e.ErrorMsg());
    throw;
  } catch (const std::exception& e) {
    manager.LogRowError(ALTER_ROW_ERROR, row, e.what());
    throw;
  }
}

// A companion file (the index file's collator versions) follows its copied
// file: the copied trees were built under the versions it records.
void CopyCompanionFile(TQLXFileManager& files, const std::string& source,
                       const std::string& target) {
  if (!files.FileExists(source)) return;
  std::unique_ptr<TQLXFileStream> reader = files.OpenFileStream(source, false, true, false);
  std::vector<UInt8> bytes(static_cast<std::size_t>(reader->GetSize()));
  const Int32 got = reader->Read(bytes.data(), static_cast<Int32>(bytes.size()));
  std::unique_ptr<TQLXFileStream> writer = files.CreateFileStream(target, false, false, false);
  if (got > 0) writer->Write(bytes.data(), got);
}

// Deletes a scratch file however the scope ends.
struct TQLXScratchFile {
  TQLXFileManager& files;
  const std::string& name;
  ~TQLXScratchFile() {
    try {
      if (files.FileExists(name)) files.DeleteFile(name);
    } catch (const EQLXBaseException&) {
      // Deleted with the work copy's files.
    }
  }
};

}  // namespace

bool TQLXTableManager::BackupIndexFile(TQLXTableManager& source) {
  source.Session().AlterStatus(0, source.TableTypeName(), source.TableName(),
                               "Backing up indexes used for constraints");
  if (!CopyFileFrom(source, TQLXTableFileKind::Index)) return false;
  BuildNavigators();
  return true;
}

namespace {

TQLXTableFileManager* FileOfKind(TQLXTableManager& manager, TQLXTableFileKind kind) {
  switch (kind) {
    case TQLXTableFileKind::Rows: return manager.GetRowsFile();
    case TQLXTableFileKind::Index: return manager.GetIndexFile();
    case TQLXTableFileKind::Blob: return manager.GetBlobFile();
    case TQLXTableFileKind::PublishedUpdates: return manager.GetPublishFile();
  }
  return nullptr;
}

}  // namespace

bool TQLXTableManager::CopyFileFrom(TQLXTableManager& source, TQLXTableFileKind kind) {
  TQLXTableFileManager& from = *FileOfKind(source, kind);
  TQLXTableFileManager& to = *FileOfKind(*this, kind);
  TQLXFileManager& files = FileManager();
  // The file on disk must be the whole source: an alteration changes
  // nothing of it, this only writes out what an earlier statement left.
  from.Flush(false);
  TQLXProgressBracket progress(Session());
  // The bytes go to the ".Old" name of this manager's file, from which the
  // open file takes them whole, its header read again without the checks
  // (it carries the source's checksum until the next flush).
  const std::string copyName = to.OldCopyName();
  TQLXScratchFile scratch{files, copyName};
  {
    std::unique_ptr<TQLXFileStream> reader =
        source.FileManager().OpenFileStream(from.FullFileName(), false, true, false);
    std::unique_ptr<TQLXFileStream> writer = files.CreateFileStream(copyName, true, false, false);
    const Int64 total = reader->GetSize();
    std::vector<UInt8> buffer(static_cast<std::size_t>(std::min(total, COPY_BUFFER_SIZE)));
    Int64 copied = 0;
    while (copied < total) {
      const Int32 wanted = static_cast<Int32>(std::min(total - copied, COPY_BUFFER_SIZE));
      const Int32 got = reader->Read(buffer.data(), wanted);
      if (got <= 0) break;
      writer->Write(buffer.data(), got);
      copied += got;
      if (!Session().Progress(static_cast<Int32>(copied * 100 / total))) return false;
    }
    writer->Flush();
  }
  for (const std::string& suffix : from.CompanionFileSuffixes()) {
    CopyCompanionFile(files, from.FullFileName() + suffix, to.FullFileName() + suffix);
  }
  to.RestoreOldCopy(false);
  return true;
}

bool TQLXTableManager::BuildIndexFromRows(TQLXTableManager& rows, Int32 index) {
  const bool text = IndexAt(index).IndexType() == INDEX_TYPE_TEXT;
  index_->SetCurrentIndex(index);
  const TQLXWideIndexCache wide(*index_);
  if (!text) {
    if (std::unique_ptr<TQLXIndexBulkBuilder> builder = NewIndexBuilder(index)) {
      builder->Reserve(rows.GetRowCount());
      bool usable = true;
      const bool goOn = rows.ForEachRow(
          &table_.Columns(), false, true,
          [&](TQLXRowsetRowValues& row, TQLXRowsetRow&, Int32 rowNumber) {
            if (usable) usable = AddKeyToBuilder(*builder, row, rowNumber, index);
          });
      if (!goOn) return false;
      if (FinishBuilder(*builder, usable)) return true;
    }
  }
  return rows.ForEachRow(&table_.Columns(), false, true,
                         [&](TQLXRowsetRowValues& row, TQLXRowsetRow&, Int32 rowNumber) {
                           AlterRowStep(*this, row, [&] {
                             if (text) {
                               InsertTextIndexKeys(row, rowNumber, index);
                             } else {
                               InsertIndexKey(row, rowNumber, index);
                             }
                           });
                         });
}

void TQLXTableManager::EmptyCopiedIndex(TQLXTableManager& source, Int32 index) {
  TQLXIndex& target = IndexAt(index);
  TQLXIndexes& sourceIndexes = source.Table().Indexes();
  const Int32 sourcePosition = IndexPositionWithID(source.Table(), target.ID());
  if (sourcePosition >= 0) {
    TQLXOldKeyShape oldShape(target, *sourceIndexes.GetItem(sourcePosition), source.Table());
    index_->EmptyIndex(index);
  }
  // Once more under the new shape: the file takes the new key layout for
  // the empty tree, and the navigator and key buffer follow it.
  index_->EmptyIndex(index);
  AddIndexEntry(index);
}

bool TQLXTableManager::AlterIndexes(TQLXTableManager& source) {
  const TQLXRestructureFlags flags = table_.RestructureFlags();
  TQLXTableManager& rows = flags.Has(rbAlterRows) ? *this : source;
  bool goOn = true;
  if (flags.Has(rbIndexPageSize)) {
    if (flags.Has(rbResultSetIndexes)) DropResultSetIndexes();
    for (Int32 i = 0; goOn && i < table_.Indexes().Count(); ++i) {
      TQLXIndex& index = IndexAt(i);
      source.Session().AlterStatus(0, source.TableTypeName(), source.TableName(),
                                   FormatText("Altering %s %s", {index.GetTypeName(), index.Name()}));
      TQLXProgressBracket progress(Session());
      goOn = BuildIndexFromRows(rows, i);
    }
  } else {
    goOn = BackupIndexFile(source);
    if (goOn && flags.Has(rbResultSetIndexes)) DropResultSetIndexes();
    if (goOn && flags.Has(rbIndexAltered)) {
      for (Int32 i = 0; goOn && i < table_.Indexes().Count(); ++i) {
        TQLXIndex& index = IndexAt(i);
        const TQLXIndexType type = index.IndexType();
        if (!index.RebuildMark() || (type != INDEX_TYPE_INDEX && type != INDEX_TYPE_TEXT)) continue;
        if (IndexPositionWithID(source.Table(), index.ID()) < 0) continue;
        source.Session().AlterStatus(
            0, source.TableTypeName(), source.TableName(),
            FormatText("Altering %s %s", {index.GetTypeName(), index.Name()}));
        TQLXProgressBracket progress(Session());
        EmptyCopiedIndex(source, i);
        goOn = BuildIndexFromRows(rows, i);
      }
    }
  }
  if (goOn) MarkHeadersDirty();
  return goOn;
}

void TQLXTableManager::CopyConstraintIndexDefinition(TQLXConstraint& constraint, TQLXIndex& index) {
  index.IndexColumns().Clear();
  std::string name = constraint.Name();
  TQLXIndexes& indexes = table_.Indexes();
  TQLXConfigObject* holder = indexes.FindByName(name, false);
  if (holder != nullptr && holder != &index) name = indexes.MakeUniqueName(name);
  index.SetName(name);
  index.SetIndexType(static_cast<TQLXIndexType>(constraint.ConstraintType()));
  index.SetConstraint(&constraint);
  TQLXConstraintColumns& keyColumns = *constraint.Columns();
  for (Int32 i = 0; i < keyColumns.Count(); ++i) {
    std::unique_ptr<TQLXConfigObject> entry = index.IndexColumns().NewMember();
    static_cast<TQLXIndexColumn*>(entry.get())->SetColumn(keyColumns.GetItem(i)->GetColumn());
    index.IndexColumns().Add(entry.get());
    entry.release();
  }
}

bool TQLXTableManager::BuildConstraintIndex(TQLXTableManager& rows, TQLXConstraint& constraint) {
  table_.SetDeferredKeyCheck(false);
  const Int32 index = ConstraintIndex(constraint);
  const TQLXWideIndexCache wide(*index_);
  const bool completed = rows.ForEachRow(
      &table_.Columns(), false, true,
      [&](TQLXRowsetRowValues& row, TQLXRowsetRow&, Int32 rowNumber) {
        AlterRowStep(*this, row, [&] {
          CheckConstraint(constraint, row, rowNumber, TQLXConstraintCheck::Insert, false);
          UnlockForeignKeyRows();
          index_->SetCurrentIndex(index);
          InsertIndexKey(row, rowNumber, index);
        });
      });
  if (!completed) return false;
  // A foreign key whose target is a work copy too was skipped above; its
  // keys exist now.
  if (table_.DeferredKeyCheck()) {
    rows.ForEachRow(&table_.Columns(), false, false,
                    [&](TQLXRowsetRowValues& row, TQLXRowsetRow&, Int32 rowNumber) {
                      AlterRowStep(*this, row, [&] {
                        CheckConstraint(constraint, row, rowNumber, TQLXConstraintCheck::Insert,
                                        true);
                        UnlockForeignKeyRows();
                      });
                    });
  }
  return true;
}

bool TQLXTableManager::AlterConstraints(TQLXTableManager& source) {
  const TQLXRestructureFlags flags = table_.RestructureFlags();
  TQLXTableManager& rows = flags.Has(rbAlterRows) ? *this : source;
  TQLXStorageSession& session = source.Session();
  auto status = [&](const char* verb, const TQLXConstraint& constraint) {
    session.AlterStatus(0, source.TableTypeName(), source.TableName(),
                        FormatText("%s %s %s", {verb, constraint.GetKindDescription(),
                                                constraint.Name()}));
  };
  const bool indexesDone = flags.Has(rbIndexPageSize) || flags.Has(rbIndexAltered) ||
                           flags.Has(rbResultSetIndexes);
  bool goOn = indexesDone || BackupIndexFile(source);
  if (goOn && flags.Has(rbKeyDropped)) {
    TQLXConstraints& constraints = source.Table().Constraints();
    for (Int32 i = 0; goOn && i < constraints.Count(); ++i) {
      TQLXConstraint& dropped = *constraints.GetItem(i);
      if (!IsKeyConstraint(dropped) || ConstraintWithID(table_, dropped.ID()) != nullptr) continue;
      status("Dropping", dropped);
      TQLXProgressBracket progress(Session());
      const Int32 position =
          dropped.GetIndex() != nullptr ? IndexPositionWithID(table_, dropped.GetIndex()->ID()) : -1;
      if (position >= 0) goOn = RemoveIndex(position);
    }
  }
  if (goOn && flags.Has(rbKeyAdded)) {
    TQLXConstraints& constraints = table_.Constraints();
    for (Int32 i = 0; goOn && i < constraints.Count(); ++i) {
      TQLXConstraint& added = *constraints.GetItem(i);
      if (!IsKeyConstraint(added) || ConstraintWithID(source.Table(), added.ID()) != nullptr) {
        continue;
      }
      status("Adding", added);
      TQLXProgressBracket progress(Session());
      TQLXIndexes& indexes = table_.Indexes();
      std::unique_ptr<TQLXConfigObject> member = indexes.NewMember();
      auto& index = static_cast<TQLXIndex&>(*member);
      index.SetHidden(added.Hidden());
      CopyConstraintIndexDefinition(added, index);
      indexes.Add(&index);
      member.release();
      added.SetIndex(&index);
      const Int32 position = indexes.Count() - 1;
      index_->AddIndex(position);
      AddIndexEntry(position);
      goOn = BuildConstraintIndex(rows, added);
    }
  }
  if (goOn && flags.Has(rbKeyAltered)) {
    TQLXConstraints& constraints = table_.Constraints();
    for (Int32 i = 0; goOn && i < constraints.Count(); ++i) {
      TQLXConstraint& altered = *constraints.GetItem(i);
      if (!IsKeyConstraint(altered) || !altered.ComparedMark() ||
          ConstraintWithID(source.Table(), altered.ID()) == nullptr) {
        continue;
      }
      status("Altering", altered);
      TQLXProgressBracket progress(Session());
      EmptyCopiedIndex(source, ConstraintIndex(altered));
      goOn = BuildConstraintIndex(rows, altered);
    }
  }
  if (goOn) MarkHeadersDirty();
  return goOn;
}

void TQLXTableManager::DropResultSetIndexes() {
  for (Int32 i = table_.Indexes().Count() - 1; i >= 0; --i) {
    if (IndexAt(i).IsResultSetIndex()) RemoveIndex(i);
  }
}

bool TQLXTableManager::AddIndexFromRows(Int32 index) {
  index_->AddIndex(index);
  AddIndexEntry(index);
  index_->SetCurrentIndex(index);
  if (!BuildIndexKeys(index, true, false)) return false;
  MarkHeadersDirty();
  return true;
}

bool TQLXTableManager::RemoveIndex(Int32 index) {
  if (!DropTableIndex(index, false)) return false;
  std::unique_ptr<TQLXConfigObject> removed = table_.Indexes().Delete(index);
  return true;
}

}  // namespace qlx
