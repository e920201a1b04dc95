/*
 * Implements the definition of a stored table: its storage settings and constraints, its versioned
 * stream form, its SQL texts, and the lists that hold such tables. Complete turns an empty
 * definition into a usable one by adding the row-id column and the hidden key, then validating. An
 * alteration compares two definitions, through the difference for SQL and through CompareStorage
 * for the work on the stored data. Foreign keys tie tables together in both directions, so walks
 * over them use guard flags or a path list to end on cycles. The key-only stream form feeds the
 * structure checksum, which makes its field order part of the stored format.
 */
#include "qlxtable.h"

#include <algorithm>
#include <initializer_list>
#include <tuple>
#include <utility>

#include "qlxauth.h"
#include "qlxcolref.h"
#include "qlxcolumn.h"
#include "qlxconstraint.h"
#include "qlxdatetime.h"
#include "qlxddltext.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxindex.h"
#include "qlxliteral.h"
#include "qlxquote.h"
#include "qlxsecurity.h"
#include "qlxstring.h"
#include "qlxtrigger.h"
#include "qlxversion.h"

namespace qlx {

namespace {

// Bytes of the stream's fixed-size fields.
constexpr Int32 BOOLEAN_BYTES = 1;
constexpr Int32 INT32_BYTES = 4;
constexpr Int32 INT64_BYTES = 8;
// The largest multiple of the alignment an Int32 holds.
constexpr Int32 MAX_ALIGNED_SIZE = 2147483640;

// The storage settings of a table's key-only stream form.
void SaveStorageKey(TQLXMemoryStream& stream, const TQLXBaseTable& table) {
  // SaveToStream's key-only form and StructureChecksumAs both write these fields through here, so
  // the two stay byte for byte alike. Changing the fields or their order changes the checksum of a
  // table whose structure did not change.
  stream.WriteBoolean(table.Encrypted());
  for (Int32 value : {table.RowSize(), table.IndexPageSize(), table.BlobBlockSize(),
                      table.PublishBlockSize(), table.PublishCompression()})
    stream.WriteInteger(value);
  stream.WriteBoolean(table.Published());
}

// value rounded up to a multiple of 8 (toward zero for a negative value),
// without overflow: a value beyond the largest multiple gives that multiple.
Int32 AlignSize(Int32 value) {
  // Widened to 64 bits so that adding the alignment less one cannot overflow. With an alignment of
  // 8, 13 becomes 20 / 8 * 8 = 16, and -13 becomes -(13 / 8 * 8) = -8.
  Int64 aligned = value;
  if (aligned >= 0)
    aligned = (aligned + TABLE_SIZE_ALIGNMENT - 1) / TABLE_SIZE_ALIGNMENT * TABLE_SIZE_ALIGNMENT;
  else
    aligned = -((-aligned) / TABLE_SIZE_ALIGNMENT * TABLE_SIZE_ALIGNMENT);
  // 2147483647 rounds up to 2147483648, which an Int32 cannot hold, so it comes back as
  // 2147483640.
  return aligned > MAX_ALIGNED_SIZE ? MAX_ALIGNED_SIZE : static_cast<Int32>(aligned);
}

// Compares instead of subtracting, because a 64-bit difference may not fit the Int32 result:
// 4294967296 - 0 cut to 32 bits would read as equal.
Int32 CompareNumbers(Int64 a, Int64 b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

std::string QuotedText(const std::string& text) {
  return QuoteText(TQLXConfigObject::TrimForSQL(text), '\'');
}

std::string ReadOnlyWord(bool readOnly) {
  return readOnly ? "READONLY" : "READWRITE";
}

std::string EncryptedWord(bool encrypted) {
  return encrypted ? "ENCRYPTED" : "UNENCRYPTED";
}

// Sets flag for a scope: the re-entrancy guard of walks that foreign-key
// cycles or the lists' cross-checks could bring back.
class FlagGuard {
 public:
  // The destructor clears the flag instead of restoring its former value. A caller must therefore
  // test the flag and return before it makes a guard; a nested guard on the same flag would open
  // the outer scope too early.
  explicit FlagGuard(bool& flag) : flag_(flag) { flag_ = true; }
  ~FlagGuard() { flag_ = false; }
  FlagGuard(const FlagGuard&) = delete;
  FlagGuard& operator=(const FlagGuard&) = delete;

 private:
  bool& flag_;
};

// A size check of Validate: reason (with limit for %s) when failed.
void CheckSize(const TQLXBaseTable& table, bool failed, const char* reason, Int32 limit) {
  if (failed) table.RaiseMetadataError(FormatText(reason, {Int32ToStr(limit)}), 0, 0);
}

// Appends the column def describes to the table's columns.
void AddSystemColumn(TQLXBaseTable& table, const TQLXSystemColumnDef& def) {
  TQLXColumns& columns = table.Columns();
  // The unique_ptr keeps the column until the list has taken it, so an exception from one of the
  // setters does not leak it.
  std::unique_ptr<TQLXConfigObject> member = columns.NewMember();
  auto* column = static_cast<TQLXColumn*>(member.get());
  column->SetName(def.Name);
  column->SetDataType(def.Type);
  column->SetSubType(def.SubType);
  // A zero length or scale in the descriptor means that none was given, and the new column keeps
  // what it started with.
  if (def.Length != 0) column->SetLength(def.Length);
  if (def.Scale != 0) column->SetScale(def.Scale);
  if (def.CaseInsensitive) column->SetCaseInsensitive(true);
  columns.Add(column);
  member.release();  // the list owns it now
}

// Adds an index of type on one column; a key's index belongs to key.
TQLXIndex* AddSingleColumnIndex(TQLXBaseTable& table, const std::string& name,
                                TQLXIndexType type, TQLXColumn* column, bool hidden,
                                TQLXConstraint* key) {
  TQLXIndexes& indexes = table.Indexes();
  std::unique_ptr<TQLXConfigObject> member = indexes.NewMember();
  auto* index = static_cast<TQLXIndex*>(member.get());
  index->SetName(name);
  index->SetHidden(hidden);
  index->SetIndexType(type);
  if (key) index->SetConstraint(key);
  // The index gets its column before it joins the table's list, so the list never receives an
  // index without entries. The same hand-over as for columns applies to both objects: add first,
  // then release.
  TQLXIndexColumns& entries = index->IndexColumns();
  std::unique_ptr<TQLXConfigObject> entry = entries.NewMember();
  static_cast<TQLXIndexColumn*>(entry.get())->SetColumn(column);
  entries.Add(entry.get());
  entry.release();  // the lists own them now
  indexes.Add(index);
  member.release();
  return index;
}

}  // namespace

// ---------------------------------------------------------------------------
// TQLXBaseTable

TQLXBaseTable::TQLXBaseTable(TQLXConfigObject* root, TQLXConfigObject* catalog, TQLXUser* owner)
    : TQLXVirtualTable(root, catalog, owner),
      constraints_(std::make_unique<TQLXConstraints>(root, catalog)) {
  constraints_->SetOwner(this);
  // Runs last because the sizes depend on the table's character set, which the base constructor
  // has to set up first.
  ResetStorageDefaults();
}

TQLXBaseTable::~TQLXBaseTable() {
  // The difference may hold objects made for this table's lists, and the
  // selections point into them.
  difference_.reset();
  tableObjects_.reset();
  referencedTables_.reset();
  constraints_.reset();
}

// Resets just the three sizes that depend on the character set. Buffer sizes, compression and the
// encryption and publish settings keep their values.
void TQLXBaseTable::ResetStorageDefaults() {
  const Int32 characterSet = GetCharacterSet();
  indexPageSize_ = DefaultIndexPageSize(characterSet);
  blobBlockSize_ = DefaultBlobBlockSize(characterSet);
  publishBlockSize_ = DefaultPublishBlockSize(characterSet);
}

// The constraints list is created by this class, so each of these flag overrides has to pass the
// flag on to it after the base class has done its part.
void TQLXBaseTable::SetSystem(bool flag) {
  TQLXVirtualTable::SetSystem(flag);
  constraints_->SetSystem(flag);
}

void TQLXBaseTable::SetTemporary(bool flag) {
  TQLXVirtualTable::SetTemporary(flag);
  constraints_->SetTemporary(flag);
}

void TQLXBaseTable::SetTransient(bool flag) {
  TQLXVirtualTable::SetTransient(flag);
  constraints_->SetTransient(flag);
}

std::string TQLXBaseTable::GetTypeName() const {
  // A work copy is held among the temporary tables but is reported as a plain table, since it
  // stands for the stored table being altered: Temporary and WorkCopy both set gives "table".
  return (Temporary() || Transient()) && !WorkCopy() ? "temporary table" : "table";
}

// Drops what an alteration leaves behind: the work copy mark, the key check flags and the
// restructure flags. The selection object itself is kept and just emptied, so references to it
// stay valid. The referenced tables are not touched here; ClearConstraintCaches empties those.
void TQLXBaseTable::ResetDependents() {
  TQLXVirtualTable::ResetDependents();
  SetHasWorkCopy(false);
  deferredKeyCheck_ = false;
  referencingKeysChanged_ = false;
  restructureFlags_.Clear();
  if (tableObjects_) tableObjects_->Clear();
}

// Finds the copy by scanning the schema's temporary tables for one with this table's ID. The
// result is null without the work copy mark, without a schema, or when no copy is listed yet, so
// callers need a fallback.
TQLXBaseTable* TQLXBaseTable::WorkCopyDefinition() const {
  if (!HasWorkCopy()) return nullptr;
  TQLXSchemaTables* schema = GetSchemaTables();
  if (!schema) return nullptr;
  // A temporary table's ID is counted apart from the catalog's, so one may
  // carry this table's ID too: only the work copy counts.
  TQLXTemporaryTables& temporary = schema->TemporaryTables();
  for (Int32 i = 0; i < temporary.Count(); ++i) {
    TQLXBaseTable* copy = temporary.GetItem(i);
    if (copy != this && copy->WorkCopy() && copy->ID() == ID()) return copy;
  }
  return nullptr;
}

// While a table is being altered, its work copy carries the constraints that count, so reference
// walks go to the copy. Otherwise the table answers for itself.
TQLXVirtualTable& TQLXBaseTable::ReferenceDefinition() {
  if (TQLXBaseTable* copy = WorkCopyDefinition()) return *copy;
  return *this;
}

bool TQLXBaseTable::HasConstraintWithID(Int32 id) const {
  return constraints_->FindByID(id, false) != nullptr;
}

void TQLXBaseTable::ReportReferences(TQLXReferenceVisitor& visitor) {
  TQLXVirtualTable::ReportReferences(visitor);
  // The base part runs on this table and the constraint part on the reference definition. The cast
  // holds because ReferenceDefinition returns either this table or a TQLXBaseTable copy; an
  // override that returned another kind of table would break it here and in the two methods below.
  static_cast<TQLXBaseTable&>(ReferenceDefinition()).Constraints().ReportReferences(visitor);
}

void TQLXBaseTable::ReplaceReferencedID(TQLXConfigObject* target, Int32 newID) {
  TQLXVirtualTable::ReplaceReferencedID(target, newID);
  static_cast<TQLXBaseTable&>(ReferenceDefinition()).Constraints().ReplaceReferencedID(target,
                                                                                      newID);
}

void TQLXBaseTable::RenameReference(TQLXConfigObject* target, const std::string& newName) {
  TQLXVirtualTable::RenameReference(target, newName);
  static_cast<TQLXBaseTable&>(ReferenceDefinition()).Constraints().RenameReference(target,
                                                                                  newName);
}

Int64 TQLXBaseTable::GetMemorySize() const {
  // The base result already counts sizeof(TQLXVirtualTable), so just the bytes this class adds are
  // counted on top. The selections, the difference and the referenced tables, which are built on
  // demand, are not part of the sum.
  Int64 size = TQLXVirtualTable::GetMemorySize() + sizeof(TQLXBaseTable) -
               sizeof(TQLXVirtualTable) + TextLength(publishID_) + TextLength(alterSQL_) +
               constraints_->GetMemorySize();
  for (const std::string& name : updateFieldNames_) size += TextLength(name);
  return size;
}

Int32 TQLXBaseTable::GetObjectCount() const {
  return TQLXVirtualTable::GetObjectCount() + constraints_->GetObjectCount();
}

void TQLXBaseTable::ResetAllDependents() {
  TQLXVirtualTable::ResetAllDependents();
  constraints_->ResetAllDependents();
}

void TQLXBaseTable::Assign(const TQLXConfigObject& source, bool flag) {
  TQLXVirtualTable::Assign(source, flag);
  const auto* other = dynamic_cast<const TQLXBaseTable*>(&source);
  // A source that is no base table has given all it can through the base call, and assigning a
  // table to itself must not run the constraints list against itself.
  if (!other || other == this) return;
  encrypted_ = other->encrypted_;
  rowSize_ = other->rowSize_;
  indexPageSize_ = other->indexPageSize_;
  blobBlockSize_ = other->blobBlockSize_;
  publishBlockSize_ = other->publishBlockSize_;
  // The list copies its members itself, with the same flag as the base call. Working state such as
  // the alter text and the restructure flags is not copied.
  constraints_->Assign(*other->constraints_, flag);
  maxRowBufferSize_ = other->maxRowBufferSize_;
  maxIndexBufferSize_ = other->maxIndexBufferSize_;
  maxBlobBufferSize_ = other->maxBlobBufferSize_;
  maxPublishBufferSize_ = other->maxPublishBufferSize_;
  publishCompression_ = other->publishCompression_;
  published_ = other->published_;
  publishedOn_ = other->publishedOn_;
  publishID_ = other->publishID_;
  publishValue_ = other->publishValue_;
}

bool TQLXBaseTable::IsEqual(const TQLXConfigObject& other, bool compareIDs) const {
  if (!TQLXVirtualTable::IsEqual(other, compareIDs)) return false;
  const auto* table = dynamic_cast<const TQLXBaseTable*>(&other);
  // For an object that is no base table the verdict of the base comparison stands.
  if (!table) return true;
  return structureChecksum_ == table->structureChecksum_ && encrypted_ == table->encrypted_ &&
         rowSize_ == table->rowSize_ && indexPageSize_ == table->indexPageSize_ &&
         blobBlockSize_ == table->blobBlockSize_ &&
         publishBlockSize_ == table->publishBlockSize_ &&
         constraints_->IsEqual(*table->constraints_, compareIDs) &&
         maxRowBufferSize_ == table->maxRowBufferSize_ &&
         maxIndexBufferSize_ == table->maxIndexBufferSize_ &&
         maxBlobBufferSize_ == table->maxBlobBufferSize_;
}

// Writes the fields in the order in which LoadFromStream reads them, each group under the same
// version test. A field added on one side alone, or under another test, shifts everything that
// follows it in the stream.
void TQLXBaseTable::SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const {
  TQLXVirtualTable::SaveToStream(stream, keyOnly);
  if (keyOnly) {
    // The key-only form holds what defines the stored structure. It leaves out the buffer sizes
    // and the publish ID and time, so changing those does not change a checksum made from it.
    SaveStorageKey(stream, *this);
    return;
  }
  const Int64 version = GetVersion();
  stream.WriteCardinal(structureChecksum_);
  // Older streams carry the table's version at this spot, between the checksum and the encrypted
  // flag; from 2.04 on this record does not write it.
  if (version < METADATA_VERSION_2_04) stream.WriteInt64(Version());
  stream.WriteBoolean(encrypted_);
  stream.WriteInteger(rowSize_);
  stream.WriteInteger(indexPageSize_);
  stream.WriteInteger(blobBlockSize_);
  if (version >= METADATA_VERSION_2_00) stream.WriteInteger(publishBlockSize_);
  constraints_->SaveToStream(stream, false);
  // Up to 1.02 the triggers follow the constraints, and the buffer sizes come in after 1.04. A
  // stream of a version between the two has neither group here.
  if (version <= METADATA_VERSION_1_02) Triggers().SaveToStream(stream, false);
  if (version > METADATA_VERSION_1_04) {
    stream.WriteInteger(maxRowBufferSize_);
    stream.WriteInteger(maxIndexBufferSize_);
    stream.WriteInteger(maxBlobBufferSize_);
  }
  if (version >= METADATA_VERSION_2_00) {
    stream.WriteInteger(maxPublishBufferSize_);
    stream.WriteInteger(publishCompression_);
    stream.WriteBoolean(published_);
    stream.WriteInt64(publishedOn_);
    stream.WriteString(publishID_);
  }
  if (version >= METADATA_VERSION_2_04) stream.WriteInteger(publishValue_);
}

// Reads what SaveToStream wrote in its full form, after checking that the stream still holds
// enough bytes for each run of fixed-size fields. Fields that an older version did not store get a
// default, so nothing from an earlier load of the same object survives.
void TQLXBaseTable::LoadFromStream(TQLXMemoryStream& stream) {
  TQLXVirtualTable::LoadFromStream(stream);
  const Int64 version = GetVersion();
  const bool published = version >= METADATA_VERSION_2_00;
  RequireStreamBytes(*this, stream, INT32_BYTES);
  structureChecksum_ = stream.ReadCardinal();
  if (version < METADATA_VERSION_2_04) ReadVersion(stream);
  // With the publish block size this run takes 1 + 4 * 4 = 17 bytes, without it 1 + 3 * 4 = 13.
  RequireStreamBytes(*this, stream, BOOLEAN_BYTES + (published ? 4 : 3) * INT32_BYTES);
  encrypted_ = stream.ReadBoolean();
  rowSize_ = stream.ReadInteger();
  indexPageSize_ = stream.ReadInteger();
  blobBlockSize_ = stream.ReadInteger();
  // A stream from before 2.00 has no publish block size, so the default for the table's character
  // set fills in.
  publishBlockSize_ =
      published ? stream.ReadInteger() : DefaultPublishBlockSize(GetCharacterSet());
  constraints_->LoadFromStream(stream);
  // Before the virtual table's record held them, the triggers came here.
  if (version <= METADATA_VERSION_1_02) Triggers().LoadFromStream(stream);
  if (version > METADATA_VERSION_1_04) {
    RequireStreamBytes(*this, stream, 3 * INT32_BYTES);
    maxRowBufferSize_ = stream.ReadInteger();
    maxIndexBufferSize_ = stream.ReadInteger();
    maxBlobBufferSize_ = stream.ReadInteger();
  } else {
    maxRowBufferSize_ = DEFAULT_MAX_ROW_BUFFER_SIZE;
    maxIndexBufferSize_ = DEFAULT_MAX_INDEX_BUFFER_SIZE;
    maxBlobBufferSize_ = DEFAULT_MAX_BLOB_BUFFER_SIZE;
  }
  if (published) {
    // The budget, the compression, the flag, the time and the ID's count.
    RequireStreamBytes(*this, stream, 3 * INT32_BYTES + BOOLEAN_BYTES + INT64_BYTES);
    maxPublishBufferSize_ = stream.ReadInteger();
    publishCompression_ = stream.ReadInteger();
    published_ = stream.ReadBoolean();
    publishedOn_ = stream.ReadInt64();
    stream.ReadString(publishID_);
  } else {
    maxPublishBufferSize_ = DEFAULT_MAX_PUBLISH_BUFFER_SIZE;
    publishCompression_ = 0;
    published_ = false;
    publishedOn_ = 0;
    publishID_.clear();
  }
  // Cleared before the version test so that an older stream leaves zero and not the value of a
  // previous load.
  publishValue_ = 0;
  if (version >= METADATA_VERSION_2_04) {
    RequireStreamBytes(*this, stream, INT32_BYTES);
    publishValue_ = stream.ReadInteger();
  }
}

// Checks the base part and the constraints, then recomputes the row size and tests each storage
// setting against its limit. It is not a pure check: unset IDs in self-references get filled in
// and the row size is overwritten.
void TQLXBaseTable::Validate() {
  TQLXVirtualTable::Validate();
  constraints_->Validate();
  // Skipped on both sides of an alteration, where the table and its work copy share one ID and the
  // constraints belong to a definition still in progress.
  if (!HasWorkCopy() && !WorkCopy()) ResolveSelfReferences();
  // The row size is derived from the columns, so a value from a stream or from Assign is replaced
  // here. Columns must therefore be complete before this call.
  rowSize_ = AlignSize(Columns().RowDataSize());
  const Int32 characterSet = GetCharacterSet();
  const Int32 minPage = MinIndexPageSize(characterSet);
  const Int32 minBlock = MinBlobBlockSize(characterSet);
  const Int32 minPublish = MinPublishBlockSize(characterSet);
  const Int32 alignment = TABLE_SIZE_ALIGNMENT;
  // The setters round these sizes up, but loading stores them as read, so the alignment has to be
  // tested too. With an alignment of 8, a loaded page size of 4100 leaves a remainder of 4 and is
  // refused.
  CheckSize(*this, indexPageSize_ < minPage, "The index page size is below the minimum of %s",
            minPage);
  CheckSize(*this, indexPageSize_ % alignment != 0,
            "The index page size must be a multiple of %s", alignment);
  CheckSize(*this, blobBlockSize_ < minBlock, "The BLOB block size is below the minimum of %s",
            minBlock);
  CheckSize(*this, blobBlockSize_ % alignment != 0, "The BLOB block size must be a multiple of %s",
            alignment);
  CheckSize(*this, publishBlockSize_ < minPublish,
            "The published updates log block size is below the minimum of %s", minPublish);
  CheckSize(*this, publishBlockSize_ % alignment != 0,
            "The published updates log block size must be a multiple of %s", alignment);
  CheckSize(*this, maxRowBufferSize_ < MIN_MAX_ROW_BUFFER_SIZE,
            "The row buffer size is below the minimum of %s", MIN_MAX_ROW_BUFFER_SIZE);
  CheckSize(*this, maxIndexBufferSize_ < MIN_MAX_INDEX_BUFFER_SIZE,
            "The index buffer size is below the minimum of %s", MIN_MAX_INDEX_BUFFER_SIZE);
  CheckSize(*this, maxBlobBufferSize_ < MIN_MAX_BLOB_BUFFER_SIZE,
            "The BLOB buffer size is below the minimum of %s", MIN_MAX_BLOB_BUFFER_SIZE);
  CheckSize(*this, maxPublishBufferSize_ < MIN_MAX_PUBLISH_BUFFER_SIZE,
            "The published updates log buffer size is below the minimum of %s",
            MIN_MAX_PUBLISH_BUFFER_SIZE);
  // The setter stores the compression as given, so this is where its range is enforced; 0 and the
  // maximum are both accepted.
  if (publishCompression_ < 0 || publishCompression_ > MAX_PUBLISH_COMPRESSION)
    RaiseInvalidCompression(publishCompression_);
}

// Foreign keys made while the table had no ID yet could not record it. This fills in the missing
// ID on both ends of the link: as the target on the foreign key, and as the source in the
// back-references of the keys it points at.
void TQLXBaseTable::ResolveSelfReferences() {
  for (Int32 i = 0; i < constraints_->Count(); ++i) {
    TQLXConstraint* foreignKey = constraints_->GetItem(i);
    if (foreignKey->ConstraintType() != CONSTRAINT_TYPE_FOREIGN_KEY) continue;
    foreignKey->SetTargetTableIDIfUnset(ID());
    // The keys this foreign key references hold back-references made before
    // this table had its ID.
    TQLXBaseTable* target =
        foreignKey->TargetTableID() == ID() ? this : foreignKey->GetTargetTable();
    // A target that cannot be found has no back-references to complete, so the foreign key is
    // passed over.
    if (!target) continue;
    TQLXConstraints& keys = target->Constraints();
    for (Int32 k = 0; k < keys.Count(); ++k) {
      TQLXSourceConstraints* sources = keys.GetItem(k)->SourceConstraints();
      if (!sources) continue;
      for (Int32 j = 0; j < sources->Count(); ++j) sources->GetItem(j)->SetSourceTableIDIfUnset(ID());
    }
  }
}

void TQLXBaseTable::Prepare() {
  TQLXVirtualTable::Prepare();
  constraints_->Prepare();
}

void TQLXBaseTable::Unprepare() {
  TQLXVirtualTable::Unprepare();
  constraints_->Unprepare();
}

bool TQLXBaseTable::IsReferencedBy(TQLXConfigObject* obj, bool skipMarked) {
  return TQLXVirtualTable::IsReferencedBy(obj, skipMarked) ||
         constraints_->IsReferencedBy(obj, skipMarked);
}

// Lists the column names for the message, as in [A,B]. A column that does not resolve adds no name
// but keeps its comma, so the position of the gap still shows, as in [A,,C].
void TQLXBaseTable::RaiseNoCandidateKey(const TQLXTargetTableColumns& columns) const {
  std::string names;
  for (Int32 i = 0; i < columns.Count(); ++i) {
    if (i > 0) names += ",";
    const TQLXColumn* column = columns.GetItem(i)->GetColumn();
    if (column) names += column->GetName();
  }
  TQLXConfigObject::RaiseMetadataError(
      FormatText("No candidate keys exist in the %s table for the foreign key columns [%s]",
                 {Name(), names}),
      0, 0);
}

void TQLXBaseTable::RaiseInvalidCompression(Int32 value) const {
  TQLXConfigObject::RaiseMetadataError(FormatText("The compression %s is invalid", {Int32ToStr(value)}), 0, 0);
}

// ----- SQL texts ---------------------------------------------------------------

std::string TQLXBaseTable::GetCreateSQL(Int32 options) const {
  // The clauses appear in a fixed order: columns, constraints, then the table options. The options
  // argument goes to both the columns and the constraints, which decide from it what to write,
  // such as whether foreign keys are included.
  std::string sql = "CREATE TABLE " + QuotedName(Name()) + " (" + kLineBreak;
  sql += Columns().GetCreateSQL(options);
  const std::string constraints = constraints_->GetCreateSQL(options);
  // The constraints text may be empty, for instance when the options leave out the foreign keys
  // and there is nothing else; the comma is then dropped too, as a trailing one would break the
  // statement.
  if (!constraints.empty()) sql += "," + (kLineBreak + constraints);
  sql += kLineBreak;
  sql += ")";
  if (!Description().empty()) sql += kLineBreak + ("DESCRIPTION " + QuotedText(Description()));
  sql += kLineBreak + ("VERSION " + CurrencyToLiteral(2, Version()));
  sql += kLineBreak + ReadOnlyWord(ReadOnly());
  sql += kLineBreak + EncryptedWord(encrypted_);
  const std::pair<const char*, Int32> sizes[] = {
      {"INDEX PAGE SIZE ", indexPageSize_},
      {"BLOB BLOCK SIZE ", blobBlockSize_},
      {"PUBLISH BLOCK SIZE ", publishBlockSize_},
      {"PUBLISH COMPRESSION ", publishCompression_},
      {"MAX ROW BUFFER SIZE ", maxRowBufferSize_},
      {"MAX INDEX BUFFER SIZE ", maxIndexBufferSize_},
      {"MAX BLOB BUFFER SIZE ", maxBlobBufferSize_},
      {"MAX PUBLISH BUFFER SIZE ", maxPublishBufferSize_}};
  for (const auto& [clause, value] : sizes) sql += kLineBreak + (clause + Int32ToStr(value));
  if (!Attributes().empty()) sql += kLineBreak + ("ATTRIBUTES " + QuotedText(Attributes()));
  return sql;
}

// Tables that reference each other cannot be created with their foreign keys in place, because the
// first would need the second to exist. If A references B and B references A, both are created
// without those keys and an ALTER TABLE adds them afterwards; before a drop, the same pass removes
// them. For a table outside a cycle the text is empty.
std::string TQLXBaseTable::CycleForeignKeysSQL(bool create) const {
  // The dependents are a cache that IsInReferenceCycle refreshes.
  if (!const_cast<TQLXBaseTable*>(this)->IsInReferenceCycle()) return {};
  const std::string keys = create ? constraints_->GetCreateSQL(CONSTRAINT_SQL_FOREIGN_KEY_PASS)
                                  : constraints_->GetDropSQL(CONSTRAINT_SQL_FOREIGN_KEY_PASS);
  return "ALTER TABLE " + QuotedName(Name()) + kLineBreak + keys;
}

std::string TQLXBaseTable::GetPostCreateSQL() const {
  return CycleForeignKeysSQL(true);
}

std::string TQLXBaseTable::GetPreDropSQL() const {
  return CycleForeignKeysSQL(false);
}

std::string TQLXBaseTable::GetDropSQL(Int32 /*options*/) const {
  return "DROP TABLE " + QuotedName(Name());
}

// Compares this definition with the other and writes the other's value for each option that
// differs. With an index page size of 4096 here and 8192 there, the line is "INDEX PAGE SIZE
// 8192". Equal options add nothing, so equal definitions give an empty text.
std::string TQLXBaseTable::ChangedOptionsSQL(const TQLXBaseTable& other) const {
  std::string lines;
  auto add = [&lines](const std::string& line) {
    if (!lines.empty()) lines += kLineBreak;
    lines += line;
  };
  if (Description() != other.Description())
    add("DESCRIPTION " + QuotedText(other.Description()));
  if (Version() != other.Version()) add("VERSION " + CurrencyToLiteral(2, other.Version()));
  if (ReadOnly() != other.ReadOnly()) add(ReadOnlyWord(other.ReadOnly()));
  if (encrypted_ != other.encrypted_) add(EncryptedWord(other.encrypted_));
  const std::tuple<const char*, Int32, Int32> sizes[] = {
      {"INDEX PAGE SIZE ", indexPageSize_, other.indexPageSize_},
      {"BLOB BLOCK SIZE ", blobBlockSize_, other.blobBlockSize_},
      {"PUBLISH BLOCK SIZE ", publishBlockSize_, other.publishBlockSize_},
      {"PUBLISH COMPRESSION ", publishCompression_, other.publishCompression_},
      {"MAX ROW BUFFER SIZE ", maxRowBufferSize_, other.maxRowBufferSize_},
      {"MAX INDEX BUFFER SIZE ", maxIndexBufferSize_, other.maxIndexBufferSize_},
      {"MAX BLOB BUFFER SIZE ", maxBlobBufferSize_, other.maxBlobBufferSize_},
      {"MAX PUBLISH BUFFER SIZE ", maxPublishBufferSize_, other.maxPublishBufferSize_}};
  for (const auto& [clause, own, changed] : sizes)
    if (own != changed) add(clause + Int32ToStr(changed));
  if (!TextEquals(Attributes(), other.Attributes()))
    add("ATTRIBUTES " + QuotedText(other.Attributes()));
  return lines;
}

// Turns the difference between this definition and the changed one into statements, in the order
// the difference lists them. Neighbouring columns and constraints share one ALTER TABLE, while
// other entries stand alone. Column, constraint, index, column thus gives three statements: an
// ALTER TABLE with two elements, the index statement, and a second ALTER TABLE with the last
// column.
void TQLXBaseTable::BuildChangedAlterSQL(TQLXBaseTable& other, char terminator) {
  TQLXBaseTableObjects& own = TableObjects();
  TQLXBaseTableObjects& changed = other.TableObjects();
  // Both selections are built afresh: either definition may have changed
  // since they were last built.
  own.Clear();
  changed.Clear();
  TQLXBaseTableDifference& difference = Difference();
  difference.Build(own, changed, terminator);

  const std::string head = "ALTER TABLE " + QuotedName(Name());
  std::vector<std::string> statements;
  std::string open;  // the ALTER TABLE statement that table elements join
  for (Int32 i = 0; i < difference.Count(); ++i) {
    TQLXConfigObject* entry = difference.GetItem(i);
    if (dynamic_cast<TQLXColumn*>(entry) || dynamic_cast<TQLXConstraint*>(entry)) {
      // The first element opens the statement with its head; later ones are joined by a comma.
      open += (open.empty() ? head : std::string(",")) + kLineBreak + entry->GetAlterSQL();
      continue;
    }
    // An entry that is no table element ends the open ALTER TABLE, which has to be stored first to
    // keep the order of the difference.
    if (!open.empty()) statements.push_back(std::move(open));
    // A moved-from string has an unspecified content, so it is cleared explicitly before the next
    // element tests whether it is empty.
    open.clear();
    statements.push_back(entry->GetAlterSQL());
  }
  const std::string options = ChangedOptionsSQL(other);
  // Table options follow the elements without a comma. If the last entry was a separate statement,
  // or there were no entries, they get an ALTER TABLE of their own.
  if (!options.empty()) open += (open.empty() ? head : std::string()) + kLineBreak + options;
  if (!open.empty()) statements.push_back(std::move(open));

  const std::string separator = std::string(1, terminator) + kLineBreak + kLineBreak;
  for (const std::string& statement : statements) {
    // Separators go between statements and the closing terminator is added after the last. When
    // nothing changed, the text stays empty and gets no terminator either.
    if (!alterSQL_.empty()) alterSQL_ += separator;
    alterSQL_ += statement;
  }
  if (!alterSQL_.empty()) alterSQL_ += terminator;
}

void TQLXBaseTable::BuildAlterSQL(Int32 kind, TQLXConfigObject* other, Int32 flags) {
  // The flags argument carries the statement terminator as a character code, not a set of bits.
  const char terminator = static_cast<char>(flags);
  alterSQL_.clear();
  if (kind == ALTER_KIND_NEW) {
    const std::string separator = std::string(1, terminator) + kLineBreak + kLineBreak;
    // A new table is written with its foreign keys inside the CREATE TABLE; indexes and triggers
    // follow as separate statements because they need the table to exist.
    alterSQL_ = GetCreateSQL(CONSTRAINT_SQL_INCLUDE_FOREIGN_KEYS);
    for (const TQLXConfigObjects* list :
         {static_cast<const TQLXConfigObjects*>(&Indexes()),
          static_cast<const TQLXConfigObjects*>(&Triggers())}) {
      for (Int32 i = 0; i < list->Count(); ++i) {
        const std::string text = list->GetItem(i)->GetCreateSQL(0);
        // An object that yields no create text is skipped together with its separator, so no empty
        // statement appears.
        if (!text.empty()) alterSQL_ += separator + text;
      }
    }
  } else if (kind == ALTER_KIND_CHANGED) {
    // If the other object is missing or is no base table, there is nothing to compare and the text
    // stays empty.
    if (auto* table = dynamic_cast<TQLXBaseTable*>(other)) BuildChangedAlterSQL(*table, terminator);
  } else if (kind == ALTER_KIND_DROPPED) {
    alterSQL_ = GetDropSQL(0);
  }
}

// ----- Completion and privileges -------------------------------------------------

void TQLXBaseTable::Complete() {
  // Comes first because AddHiddenPrimaryKey takes column 0 as the row ID. System columns are added
  // later and so follow it, which gives the n-th column of a descriptor the number n.
  AddRowIDColumn();
  AddHiddenPrimaryKey(false);
  GrantDefaultPrivileges();
  if (TQLXSecurityRoot* security = SecurityRootOf(*this))
    Grant(security->SystemUser(), security->PublicRole(), pkSelect);
  if (systemTableClass_) DefineSystemTable(*systemTableClass_, *this);
  // Runs after the system columns are added, so that the row size it computes covers them as well.
  Validate();
  TQLXVirtualTable::Complete();
}

void TQLXBaseTable::GrantFullPrivileges(TQLXUser* grantor, TQLXAuthorization* grantee) {
  // Relies on the privilege constants from pkSelect to pkDrop being consecutive; a new privilege
  // within that range is granted here without further change.
  for (Int32 privilege = pkSelect; privilege <= pkDrop; ++privilege)
    Grant(grantor, grantee, privilege);
}

void TQLXBaseTable::GrantPublicPrivileges(TQLXUser* grantor, TQLXAuthorization* grantee) {
  Grant(grantor, grantee, pkSelect);
  // Everyone may read a system table, but the rights to change its rows are not given to the
  // public.
  if (System()) return;
  for (Int32 privilege : {pkInsert, pkUpdate, pkDelete}) Grant(grantor, grantee, privilege);
}

// ----- Setters -------------------------------------------------------------------

void TQLXBaseTable::SetEncrypted(bool value) {
  StoreChanged(*this, encrypted_, value);
}

void TQLXBaseTable::SetIndexPageSize(Int32 value) {
  // Rounds up to the alignment but does not enforce the minimum, which depends on the character
  // set; Validate refuses a size that is too small. The BLOB and publish block sizes work the same
  // way.
  StoreChanged(*this, indexPageSize_, AlignSize(value));
}

void TQLXBaseTable::SetBlobBlockSize(Int32 value) {
  StoreChanged(*this, blobBlockSize_, AlignSize(value));
}

void TQLXBaseTable::SetPublishBlockSize(Int32 value) {
  StoreChanged(*this, publishBlockSize_, AlignSize(value));
}

void TQLXBaseTable::SetMaxRowBufferSize(Int32 value) {
  // Buffer sizes are raised to their minimum instead of being refused, so a value set this way
  // passes the matching test in Validate.
  StoreChanged(*this, maxRowBufferSize_, std::max(value, MIN_MAX_ROW_BUFFER_SIZE));
}

void TQLXBaseTable::SetMaxIndexBufferSize(Int32 value) {
  StoreChanged(*this, maxIndexBufferSize_, std::max(value, MIN_MAX_INDEX_BUFFER_SIZE));
}

void TQLXBaseTable::SetMaxBlobBufferSize(Int32 value) {
  StoreChanged(*this, maxBlobBufferSize_, std::max(value, MIN_MAX_BLOB_BUFFER_SIZE));
}

void TQLXBaseTable::SetMaxPublishBufferSize(Int32 value) {
  StoreChanged(*this, maxPublishBufferSize_, std::max(value, MIN_MAX_PUBLISH_BUFFER_SIZE));
}

void TQLXBaseTable::SetPublishCompression(Int32 value) {
  StoreChanged(*this, publishCompression_, value);
}

void TQLXBaseTable::SetPublishValue(Int32 value) {
  StoreChanged(*this, publishValue_, value);
}

void TQLXBaseTable::SetPublished(bool value) {
  // Publishing a table that is already published must keep its ID and time, so an unchanged value
  // returns before either is replaced.
  if (value == published_) return;
  published_ = value;
  if (value) {
    // The time and the ID exist just as long as the table is published: both are made here and
    // both are cleared when publishing ends.
    publishedOn_ = CurrentTimestampValue(false).Value;
    publishID_ = NewGUIDText();
  } else {
    publishedOn_ = 0;
    publishID_.clear();
  }
  SetModified(true);
}

void TQLXBaseTable::RegeneratePublishID() {
  // An unpublished table has an empty ID, and it must stay empty.
  if (!published_) return;
  publishID_ = NewGUIDText();
  SetModified(true);
}

void TQLXBaseTable::UpdateStructureChecksum() {
  // The checksum is a snapshot: changing columns or settings does not update it, so this has to be
  // called again once a structure change is final.
  structureChecksum_ = GetKeyChecksum();
  SetModified(true);
}

void TQLXBaseTable::SetStructureChecksum(UInt32 value) {
  structureChecksum_ = value;
  SetModified(true);
}

// Raises the page size, when needed, to a multiple of the default page size that holds the index's
// minimum; it never lowers it. With a default of 4096 and a minimum of 5000, (5000 + 4095) / 4096
// * 4096 gives 8192.
void TQLXBaseTable::EnsureIndexPageSizeFits(const TQLXIndex& index) {
  const Int32 step = DefaultIndexPageSize(GetCharacterSet());
  // Guards the division below against a step of zero.
  if (step <= 0) return;
  const Int64 minimum = index.IndexColumns().MinimumPageSize();
  const Int64 needed = (minimum + step - 1) / step * step;
  // Capped before the cast, since the 64-bit result may exceed what an Int32 holds.
  if (needed > indexPageSize_) SetIndexPageSize(static_cast<Int32>(std::min<Int64>(needed, MAX_ALIGNED_SIZE)));
}

// Called on the new definition with the old one as argument. The result says which parts of the
// stored table must be rewritten, and is both kept in the table and returned. Equal storage
// settings without result set indexes give an empty set of flags.
TQLXRestructureFlags TQLXBaseTable::CompareStorage(const TQLXBaseTable& old) {
  TQLXRestructureFlags flags;
  if (encrypted_ != old.encrypted_) {
    // A change of encryption copies everything, so the finer flags below would add no work and are
    // not gathered.
    flags = {rbRestructure, rbCopyAll};
  } else {
    // A result set index forces the indexes to be rebuilt even when no size differs.
    for (Int32 i = 0; i < Indexes().Count(); ++i)
      if (Indexes().GetItem(i)->IsResultSetIndex())
        flags |= {rbRestructure, rbRebuildIndexes, rbResultSetIndexes};
    if (indexPageSize_ != old.indexPageSize_)
      flags |= {rbRestructure, rbRebuildIndexes, rbIndexPageSize};
    if (blobBlockSize_ != old.blobBlockSize_) flags |= {rbRestructure, rbAlterRows};
    if (publishBlockSize_ != old.publishBlockSize_ ||
        publishCompression_ != old.publishCompression_)
      flags |= {rbRestructure, rbAlterPublished};
  }
  restructureFlags_ = flags;
  return flags;
}

// ----- Keys and linked tables ------------------------------------------------------

void TQLXBaseTable::EnsurePrimaryKey() {
  // A primary key of either kind counts, hidden or not, so the table never gets a second one here.
  for (Int32 i = 0; i < constraints_->Count(); ++i)
    if (constraints_->GetItem(i)->ConstraintType() == CONSTRAINT_TYPE_PRIMARY_KEY) return;
  AddHiddenPrimaryKey(false);
}

// Makes a primary key on the row-id column, which must already be column 0. The key is filled and
// added to the list first, then its index is created and the two are linked to each other. Returns
// the key, which the constraints list owns.
TQLXConstraint* TQLXBaseTable::AddHiddenPrimaryKey(bool withoutIndex) {
  TQLXColumn* rowID = Columns().GetItem(0);
  std::unique_ptr<TQLXConfigObject> keyMember = constraints_->NewMember();
  auto* key = static_cast<TQLXConstraint*>(keyMember.get());
  key->SetName(HIDDEN_PRIMARY_KEY_NAME);
  key->SetHidden(true);
  key->SetConstraintType(CONSTRAINT_TYPE_PRIMARY_KEY);
  TQLXConstraintColumns& keyColumns = *key->Columns();
  std::unique_ptr<TQLXConfigObject> keyColumn = keyColumns.NewMember();
  static_cast<TQLXConstraintColumn*>(keyColumn.get())->SetColumn(rowID);
  keyColumns.Add(keyColumn.get());
  keyColumn.release();  // the lists own them now
  constraints_->Add(key);
  keyMember.release();
  // A caller that asks for no index has to link one to the key itself.
  if (withoutIndex) return key;
  key->SetIndex(AddSingleColumnIndex(*this, HIDDEN_PRIMARY_KEY_NAME, INDEX_TYPE_PRIMARY_KEY, rowID,
                                     true, key));
  return key;
}

bool TQLXBaseTable::RemoveHiddenPrimaryKey(bool keepIndex) {
  for (Int32 i = 0; i < constraints_->Count(); ++i) {
    TQLXConstraint* key = constraints_->GetItem(i);
    // Both tests are needed: the name alone could belong to a visible key, and the hidden flag
    // alone does not tell which hidden constraint it is.
    if (!key->Hidden() || !TextEquals(key->Name(), HIDDEN_PRIMARY_KEY_NAME)) continue;
    // The index goes before the key, because its ID is read from the key, and that is gone after
    // the delete below.
    if (!keepIndex && key->HasIndex())
      if (TQLXConfigObject* index = Indexes().FindByID(key->EnforcingIndexID(), false))
        Indexes().Delete(index->IndexInOwner());
    constraints_->Delete(i);
    return true;
  }
  return false;
}

// Finds the primary or unique key that a foreign key's target columns name. Columns must agree in
// number, position, ID and data type, so a key on (A, B) does not serve targets (B, A). The first
// match in list order is returned; without one an error is raised, so callers do not have to test
// for null.
TQLXConstraint* TQLXBaseTable::FindCandidateKey(const TQLXTargetTableColumns& columns) {
  for (Int32 i = 0; i < constraints_->Count(); ++i) {
    TQLXConstraint* key = constraints_->GetItem(i);
    const TQLXConstraintType type = key->ConstraintType();
    if (type != CONSTRAINT_TYPE_PRIMARY_KEY && type != CONSTRAINT_TYPE_UNIQUE) continue;
    const TQLXConstraintColumns* keyColumns = key->Columns();
    if (!keyColumns || keyColumns->Count() != columns.Count()) continue;
    bool matches = true;
    for (Int32 j = 0; j < columns.Count() && matches; ++j) {
      const TQLXColumn* own = keyColumns->GetItem(j)->GetColumn();
      const TQLXColumn* target = columns.GetItem(j)->GetColumn();
      // A column that does not resolve on either side counts as a mismatch, which also keeps the
      // comparisons after it from using a null pointer.
      matches = own && target && own->ID() == target->ID() &&
                own->DataType() == target->DataType();
    }
    if (matches) return key;
  }
  RaiseNoCandidateKey(columns);
  return nullptr;  // not reached: the compiler does not trust [[noreturn]] on a virtual call
}

// Collects the tables linked by foreign keys in both directions: those this table references, and
// those whose foreign keys reference its primary or unique keys. The second kind also sets
// isReferenced_.
void TQLXBaseTable::BuildReferencedTables() {
  // A call that comes back through a cycle returns at once and leaves the list to the outer call,
  // which is still filling it.
  if (buildingReferences_) return;
  FlagGuard guard(buildingReferences_);
  isReferenced_ = false;
  TQLXReferencedTables& tables = GetReferencedTables();
  tables.Clear();
  for (Int32 i = 0; i < constraints_->Count(); ++i) {
    TQLXConstraint* constraint = constraints_->GetItem(i);
    // Cached links are dropped before the target is asked for, so that it is looked up afresh and
    // not taken from a definition that has since been replaced.
    constraint->ResetDependents();
    const TQLXConstraintType type = constraint->ConstraintType();
    if (type == CONSTRAINT_TYPE_FOREIGN_KEY) {
      tables.Add(constraint->GetTargetTable());
      continue;
    }
    TQLXSourceConstraints* sources = constraint->SourceConstraints();
    if ((type != CONSTRAINT_TYPE_PRIMARY_KEY && type != CONSTRAINT_TYPE_UNIQUE) || !sources ||
        sources->Count() == 0)
      continue;
    isReferenced_ = true;
    for (Int32 j = 0; j < sources->Count(); ++j) {
      TQLXSourceConstraint* source = sources->GetItem(j);
      source->ResetDependents();
      source->GetSourceConstraint()->ResetDependents();
      tables.Add(source->GetSourceTable());
    }
  }
  // RemoveDuplicates compares neighbours, so the sort has to come first to bring repeated entries
  // for a table together. A table with two foreign keys to the same target enters it twice above.
  tables.SortByLockNumber();
  tables.RemoveDuplicates();
}

// Empties the cached links without rebuilding them. Until BuildReferencedTables runs again, the
// table reports no referenced tables and counts as not referenced.
void TQLXBaseTable::ClearConstraintCaches() {
  if (clearingCaches_) return;
  FlagGuard guard(clearingCaches_);
  isReferenced_ = false;
  if (referencedTables_) referencedTables_->Clear();
  for (Int32 i = 0; i < constraints_->Count(); ++i) {
    TQLXConstraint* constraint = constraints_->GetItem(i);
    constraint->ResetDependents();
    if (TQLXSourceConstraints* sources = constraint->SourceConstraints())
      for (Int32 j = 0; j < sources->Count(); ++j) sources->GetItem(j)->ResetDependents();
  }
}

// Withdraws this table's foreign keys from the keys they reference, so that those no longer list
// it as a source. The target table and key of each foreign key must still resolve, so this has to
// run before the targets are removed.
void TQLXBaseTable::UnregisterForeignKeys() {
  for (Int32 i = 0; i < constraints_->Count(); ++i) {
    TQLXConstraint* foreignKey = constraints_->GetItem(i);
    if (foreignKey->ConstraintType() != CONSTRAINT_TYPE_FOREIGN_KEY) continue;
    foreignKey->GetTargetTable()->SetReferencingKeysChanged(true);
    foreignKey->GetTargetConstraint()->RemoveSourceConstraint(*foreignKey);
  }
}

// Does not build the list: before the first BuildReferencedTables, or after the caches were
// cleared, the answer is false even if foreign keys exist.
bool TQLXBaseTable::HasReferencedTables() const {
  return referencedTables_ && referencedTables_->Count() > 0;
}

TQLXReferencedTables& TQLXBaseTable::GetReferencedTables() {
  if (!referencedTables_) {
    referencedTables_ = std::make_unique<TQLXReferencedTables>(Root(), Catalog());
    referencedTables_->SetOwner(this);
  }
  return *referencedTables_;
}

TQLXBaseTableObjects& TQLXBaseTable::TableObjects() {
  // Created on first use and then kept, as the difference and the referenced tables are, so tables
  // that are never altered do not pay for them.
  if (!tableObjects_) tableObjects_ = std::make_unique<TQLXBaseTableObjects>(Root(), *this);
  return *tableObjects_;
}

TQLXBaseTableDifference& TQLXBaseTable::Difference() {
  if (!difference_) {
    difference_ = std::make_unique<TQLXBaseTableDifference>(Root());
    difference_->SetOwner(this);
  }
  return *difference_;
}

// ---------------------------------------------------------------------------
// TQLXTableList, TQLXBaseTables

namespace {

// The schema that owns list; nil when its owner does not answer one.
TQLXSchemaTables* SchemaOfList(const TQLXConfigObjects& list) {
  // The dynamic_cast also yields null for a list without an owner, so callers handle a
  // free-standing list through the same null test.
  return dynamic_cast<TQLXSchemaTables*>(list.Owner());
}

}  // namespace

std::unique_ptr<TQLXConfigObject> TQLXTableList::CreateMember() {
  return std::make_unique<TQLXBaseTable>(Root(), Catalog());
}

std::unique_ptr<TQLXPrivilegedConfigObject> TQLXTableList::CreateOwnedMember(TQLXUser* owner) {
  return std::make_unique<TQLXBaseTable>(Root(), Catalog(), owner);
}

// A name must be unique across the tables, temporary tables and views of a schema, so the check
// goes on from this list to the others. The other table list checks back in turn: base tables ask
// temporary tables, which ask base tables, and there the flag ends the round.
void TQLXTableList::CheckDuplicate(TQLXConfigObject* obj) {
  if (checkingDuplicates_) return;
  FlagGuard guard(checkingDuplicates_);
  TQLXPrivilegedCatalogObjects::CheckDuplicate(obj);
  TQLXSchemaTables* schema = SchemaOfList(*this);
  // A list outside a schema has no sibling lists, so its own check is enough.
  if (!schema) return;
  OtherTableList(*schema).CheckDuplicate(obj);
  if (TQLXConfigObjects* views = schema->ViewList()) views->CheckDuplicate(obj);
  if (TQLXConfigObjects* views = schema->TemporaryViewList()) views->CheckDuplicate(obj);
}

TQLXBaseTable* TQLXTableList::GetItem(Int32 index) const {
  return static_cast<TQLXBaseTable*>(TQLXPrivilegedCatalogObjects::GetItem(index));
}

TQLXConfigObjects& TQLXBaseTables::OtherTableList(TQLXSchemaTables& schema) const {
  return schema.TemporaryTables();
}

void TQLXBaseTables::Changed() {
  // The schema keeps data built from its tables and views, which has to be rebuilt after this list
  // changes.
  if (TQLXSchemaTables* schema = SchemaOfList(*this)) schema->RebuildTablesAndViews();
}

void TQLXBaseTables::RegeneratePublishIDs() {
  for (Int32 i = 0; i < Count(); ++i) GetItem(i)->RegeneratePublishID();
}

const TQLXSystemTableDef& TQLXBaseTables::SystemTableDef() {
  // The position of a column here is its number in the table, so inserting one in the middle
  // renumbers those after it. Rows written for this table must follow the same order.
  static const TQLXSystemTableDef def = {
      "Tables",
      {SysVarChar("Name", 40), SysClob("Description"), SysClob("Attributes"),
       SysDecimal("Version", 2), SysBoolean("ReadOnly"), SysBoolean("Encrypted"),
       SysInteger("RowSize"), SysInteger("IndexPageSize"), SysInteger("BlobBlockSize"),
       SysInteger("PublishBlockSize"), SysInteger("PublishCompression"),
       SysInteger("MaxRowBufferSize"), SysInteger("MaxIndexBufferSize"),
       SysInteger("MaxBlobBufferSize"), SysInteger("MaxPublishBufferSize"),
       SysBoolean("Published"), SysTimestamp("PublishedOn"), SysVarChar("PublishID", 60),
       SysClob("CreateSQL", true), SysClob("DropSQL", true)},
      {"Name"}};
  return def;
}

// ---------------------------------------------------------------------------
// TQLXTemporaryTables

TQLXConfigObjects& TQLXTemporaryTables::OtherTableList(TQLXSchemaTables& schema) const {
  return schema.BaseTables();
}

void TQLXTemporaryTables::CheckDuplicate(TQLXConfigObject* obj) {
  const auto* table = dynamic_cast<const TQLXVirtualTable*>(obj);
  // A work copy stands beside the table it will replace, so it is exempt from the check in this
  // list and, as the walk does not start, in the others.
  if (table && table->WorkCopy()) return;
  TQLXTableList::CheckDuplicate(obj);
}

const TQLXSystemTableDef& TQLXTemporaryTables::SystemTableDef() {
  static const TQLXSystemTableDef def = {
      "TemporaryTables",
      {SysVarChar("Name", 40), SysClob("Description"), SysClob("Attributes"),
       SysDecimal("Version", 2), SysBoolean("ReadOnly"), SysBoolean("Encrypted"),
       SysInteger("RowSize"), SysInteger("IndexPageSize"), SysInteger("BlobBlockSize"),
       SysInteger("MaxRowBufferSize"), SysInteger("MaxIndexBufferSize"),
       SysInteger("MaxBlobBufferSize")},
      {"Name"}};
  return def;
}

// ---------------------------------------------------------------------------
// TQLXReferencedTables

void TQLXReferencedTables::SortByLockNumber() {
  Sort([](TQLXConfigObject* a, TQLXConfigObject* b) {
    return CompareNumbers(static_cast<TQLXBaseTable*>(a)->LockNumber(),
                          static_cast<TQLXBaseTable*>(b)->LockNumber());
  });
}

void TQLXReferencedTables::SortByID() {
  Sort([](TQLXConfigObject* a, TQLXConfigObject* b) { return CompareNumbers(a->ID(), b->ID()); });
}

namespace {

// Whether from reaches to through foreign keys: one of from's foreign keys
// targets to, from itself, or a table that reaches to. A table already being
// walked reaches nothing, so cycles end.
bool Reaches(TQLXBaseTable& from, const TQLXBaseTable& to,
             std::vector<const TQLXBaseTable*>& walking) {
  // The list holds the current path and not every table seen, since each table is taken off again
  // on the way back. For A to B to A with another table as goal, the second visit to A finds it on
  // the path and returns false.
  if (std::find(walking.begin(), walking.end(), &from) != walking.end()) return false;
  walking.push_back(&from);
  bool reaches = false;
  TQLXConstraints& constraints = from.Constraints();
  for (Int32 i = 0; i < constraints.Count() && !reaches; ++i) {
    TQLXConstraint* foreignKey = constraints.GetItem(i);
    if (foreignKey->ConstraintType() != CONSTRAINT_TYPE_FOREIGN_KEY) continue;
    TQLXBaseTable* target = foreignKey->GetTargetTable();
    // Tables are compared by address, so both sides must come from the same set of definitions. A
    // missing target matches neither table and is not followed.
    reaches = target == &to || target == &from || (target && Reaches(*target, to, walking));
  }
  walking.pop_back();
  return reaches;
}

bool Reaches(TQLXBaseTable& from, const TQLXBaseTable& to) {
  std::vector<const TQLXBaseTable*> walking;
  return Reaches(from, to, walking);
}

}  // namespace

void TQLXReferencedTables::SortByDependency() {
  Sort([](TQLXConfigObject* a, TQLXConfigObject* b) {
    auto* first = static_cast<TQLXBaseTable*>(a);
    auto* second = static_cast<TQLXBaseTable*>(b);
    // The sort key decides first; foreign keys are followed just when the keys are equal, which
    // also spares the walk for most pairs with distinct keys.
    const Int32 byKey = CompareNumbers(first->DependencySortKey(), second->DependencySortKey());
    if (byKey != 0) return byKey;
    // The table that references goes after the one it references: if Orders has a foreign key to
    // Customers, Customers comes first.
    if (Reaches(*first, *second)) return 1;
    if (Reaches(*second, *first)) return -1;
    return 0;
  });
}

void TQLXReferencedTables::RemoveDuplicates() {
  // Runs backwards so that a delete does not move entries still to be visited, and keeps the first
  // of equal neighbours. IDs 3, 3, 5, 3 become 3, 5, 3, so repeats must already be adjacent. An
  // empty list starts at -1 and skips the loop.
  for (Int32 i = Count() - 1; i >= 1; --i)
    if (GetItem(i)->ID() == GetItem(i - 1)->ID()) Delete(i);
}

TQLXBaseTable* TQLXReferencedTables::GetItem(Int32 index) const {
  return static_cast<TQLXBaseTable*>(TQLXCatalogObjects::GetItem(index));
}

// ---------------------------------------------------------------------------
// System tables

void DefineSystemTable(const TQLXSystemTableDef& def, TQLXBaseTable& table) {
  // Gives the table the sizes, columns and indexes of its descriptor. The table must hold its
  // row-id column already, since the descriptor's columns are appended after it.
  table.SetBlobBlockSize(MinBlobBlockSize(table.GetCharacterSet()));
  table.SetMaxRowBufferSize(SYSTEM_TABLE_MAX_ROW_BUFFER);
  table.SetMaxIndexBufferSize(SYSTEM_TABLE_MAX_INDEX_BUFFER);
  table.SetMaxBlobBufferSize(SYSTEM_TABLE_MAX_BLOB_BUFFER);
  for (const TQLXSystemColumnDef& column : def.Columns) AddSystemColumn(table, column);
  // Indexes come after the columns because each one looks up its column by the index's name. Every
  // name in the descriptor's index list must therefore also be one of its columns.
  for (const std::string& name : def.Indexes)
    AddSingleColumnIndex(table, name, INDEX_TYPE_INDEX,
                         static_cast<TQLXColumn*>(table.Columns().FindByName(name, true)), false,
                         nullptr);
}

// The key-only form as SaveToStream writes it, with name in place of the own
// name and every index written (a work copy's form leaves out the key
// indexes of constraints it dropped; the stored table will no longer have
// them at all).
UInt32 TQLXBaseTable::StructureChecksumAs(const std::string& name) const {
  // Written just to learn how many bytes the own name takes in the stream, its length field
  // included.
  TQLXMemoryStream ownName(GetCharacterSet());
  ownName.WriteString(Name());
  TQLXMemoryStream head(GetCharacterSet());
  TQLXPrivilegedSchemaObject::SaveToStream(head, true);
  TQLXMemoryStream stream(GetCharacterSet());
  stream.WriteString(name);
  // The base form starts with the name, so copying from behind it puts the given name in its
  // place. If the own name takes 12 of 40 bytes, the remaining 28 follow the new name.
  stream.Write(head.Memory() + ownName.Size(), head.Size() - ownName.Size());
  // Columns, indexes and storage settings must follow in the order of the key-only form, or the
  // checksum would differ from the one the stored table gets for the same structure.
  Columns().SaveToStream(stream, true);
  Indexes().SaveToStream(stream, true);
  SaveStorageKey(stream, *this);
  return stream.CalculateCRC32(0);
}

}  // namespace qlx
