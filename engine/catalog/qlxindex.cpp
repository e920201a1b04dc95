/*
 * Implements the indexes of a table, from single column entries up to the lookup that picks an
 * index for a column reference. Entries and indexes refer to columns, constraints and word
 * generators by ID or name and resolve them on demand through the owner chain, keeping the found
 * pointer until it is reset. Key size and minimum page size are derived values: a change of index
 * type or word length has to be followed by Changed on the column list. Validate works the sizes
 * out again before it checks them against the table's page size. The remaining code writes the SQL
 * definition, streams and compares indexes, and reports references to the dependency search.
 */
#include "qlxindex.h"

#include <algorithm>
#include <limits>

#include "qlxcolumn.h"
#include "qlxcommon.h"
#include "qlxcompiler.h"
#include "qlxconstraint.h"
#include "qlxddltext.h"
#include "qlxenv.h"
#include "qlxexpr.h"
#include "qlxliteral.h"
#include "qlxquote.h"
#include "qlxschemaobj.h"
#include "qlxsecurity.h"
#include "qlxstring.h"
#include "qlxstrutil.h"
#include "qlxtable.h"
#include "qlxtype.h"

namespace qlx {

namespace {

// A text index adds this bit to the collation it takes from a column. TextColumnsMatch takes it
// off again when it compares with a lookup's collation.
constexpr Int32 CASE_INSENSITIVE_BIT = 1 << COLLATION_CI;
// A clause of generated SQL on a line of its own.
std::string OptionLine(const std::string& clause) {
  return "\r\n" + clause;
}

std::string NameOrEmpty(const TQLXConfigObject* obj) {
  return obj ? obj->GetName() : std::string();
}

// Null when a link of the chain is missing, for example while the index is not yet in a table's
// list.
TQLXColumns* ColumnsOfIndex(const TQLXIndex* index) {
  TQLXIndexes* indexes = index ? index->OwnerIndexes() : nullptr;
  return indexes ? indexes->GetColumns() : nullptr;
}

// Plain and text indexes take part in the dependency walks; a constraint's
// index is reached through its constraint.
bool TakesPartInDependencies(TQLXIndexType type) {
  return !IsConstraintIndexType(type);
}

// ID 0 stands for no column, so an unset reference matches nothing. The cast keeps out other kinds
// of object that carry the same ID.
bool IsColumnWithID(const TQLXConfigObject* target, Int32 id) {
  return id != 0 && target->ID() == id && dynamic_cast<const TQLXColumn*>(target);
}

}  // namespace

// Null when the root is of another class. The callers here check for that and do without the
// root's services.
TQLXIndexRoot* IndexRootOf(const TQLXConfigObject& obj) {
  return dynamic_cast<TQLXIndexRoot*>(obj.Root());
}

// A key size of 20 gives 4 * 30 + 11 = 131, rounded up to 136. The sum is made in 64 bits, and
// anything above the largest Int32 multiple of 8 is held at that multiple, so neither the cast nor
// the rounding can overflow.
Int32 MinimumIndexPageSize(Int64 keySize) {
  constexpr Int64 largest = std::numeric_limits<Int32>::max() / 8 * 8;
  const Int64 size = 4 * (keySize + 10) + 11;
  if (size > largest) return static_cast<Int32>(largest);
  return RoundUpToMultiple(static_cast<Int32>(size), 8);
}

// ---------------------------------------------------------------------------
// TQLXIndexColumn

TQLXIndex* TQLXIndexColumn::OwnerIndex() const {
  // An entry's direct owner is the column list, and the list's owner is the index.
  return Owner() ? dynamic_cast<TQLXIndex*>(Owner()->Owner()) : nullptr;
}

// A found column is kept, and later calls return it whatever mustExist says. A failed search
// leaves the cache null, so the next call searches again.
TQLXColumn* TQLXIndexColumn::ResolveColumn(bool mustExist) const {
  if (cachedColumn_) return cachedColumn_;
  TQLXColumns* columns = ColumnsOfIndex(OwnerIndex());
  if (!columns) return nullptr;
  cachedColumn_ = static_cast<TQLXColumn*>(columns->FindByID(columnID_, mustExist));
  return cachedColumn_;
}

TQLXColumn* TQLXIndexColumn::FindColumn() const {
  return ResolveColumn(false);
}

TQLXColumn* TQLXIndexColumn::GetColumn() {
  return ResolveColumn(true);
}

// The entry stores no name of its own, so it follows a rename of the column. An entry whose column
// is not found has an empty name.
std::string TQLXIndexColumn::GetName() const {
  return NameOrEmpty(FindColumn());
}

// The ID stays, so the next use finds the column again through the owner's list.
void TQLXIndexColumn::ResetDependents() {
  TQLXCatalogObject::ResetDependents();
  cachedColumn_ = nullptr;
}

TQLXConfigObject* TQLXIndexColumn::GetOwnerObject() {
  TQLXIndex* index = OwnerIndex();
  return index ? index->GetOwnerObject() : this;
}

bool TQLXIndexColumn::InDependentIndex() const {
  const TQLXIndex* index = OwnerIndex();
  return index && TakesPartInDependencies(index->IndexType());
}

// The index is reported as the holder, so a column's dependents show the index and not this entry.
// InDependentIndex is false without an index, which is why it has to be tested before Hidden is
// called.
void TQLXIndexColumn::ReportReferences(TQLXReferenceVisitor& visitor) {
  TQLXIndex* index = OwnerIndex();
  if (!InDependentIndex() || index->Hidden() || columnID_ == 0) return;
  visitor.RefersByID(TQLXReferenceKind::Column, columnID_, index);
}

// Keeps the entry on the same column when that column is given another ID.
void TQLXIndexColumn::ReplaceReferencedID(TQLXConfigObject* target, Int32 newID) {
  if (InDependentIndex() && IsColumnWithID(target, columnID_)) SetColumnID(newID);
}

Int32 TQLXIndexColumn::CollationOf(const TQLXColumn& column) const {
  const TQLXIndex* index = OwnerIndex();
  if (index && index->IndexType() == INDEX_TYPE_TEXT)
    return column.Collation() | CASE_INSENSITIVE_BIT;
  return column.Collation();
}

// The pointer is taken even when the ID is unchanged, so a new object with the same ID replaces
// the old one. In that case a collation set by hand stays. Moving to another column makes the
// collation follow the column again. Null only empties the cache.
void TQLXIndexColumn::SetColumn(TQLXColumn* column) {
  cachedColumn_ = column;
  if (!column || column->ID() == columnID_) return;
  columnID_ = column->ID();
  if (column->IsCharacterData()) collation_ = CollationOf(*column);
  collationFromColumn_ = true;
  SetModified(true);
}

// The cached pointer belongs to the old ID and would otherwise keep being returned.
void TQLXIndexColumn::SetColumnID(Int32 value) {
  if (value == columnID_) return;
  columnID_ = value;
  cachedColumn_ = nullptr;
  SetModified(true);
}

// Ignored for columns without character data. Clearing the flag, even when the value is the same,
// makes this an explicit choice that DeriveCollationFromColumn leaves alone.
void TQLXIndexColumn::SetCollation(Int32 collation) {
  TQLXColumn* column = GetColumn();
  if (!column || !column->IsCharacterData()) return;
  collationFromColumn_ = false;
  StoreChanged(*this, collation_, collation);
}

void TQLXIndexColumn::SetDescending(bool flag) {
  StoreChanged(*this, descending_, flag);
}

// Brings the entry in line with its column's present type. Without character data the collation
// becomes 0 and the flag is set, so a later change back to character data takes the column's
// collation. An explicit collation survives while the column holds character data.
void TQLXIndexColumn::DeriveCollationFromColumn(TQLXColumn* column) {
  if (!column) return;
  if (!column->IsCharacterData()) {
    collationFromColumn_ = true;
    StoreChanged(*this, collation_, 0);
  } else if (collationFromColumn_) {
    StoreChanged(*this, collation_, CollationOf(*column));
  }
}

void TQLXIndexColumn::Assign(const TQLXConfigObject& source, bool flag) {
  TQLXCatalogObject::Assign(source, flag);
  const auto* other = dynamic_cast<const TQLXIndexColumn*>(&source);
  if (!other) return;
  columnID_ = other->columnID_;
  collation_ = other->collation_;
  collationFromColumn_ = other->collationFromColumn_;
  descending_ = other->descending_;
}

// Without compareIDs the columns are matched by name, so the same index in two catalogs can be
// equal although its columns have different IDs there.
bool TQLXIndexColumn::IsEqual(const TQLXConfigObject& other, bool compareIDs) const {
  if (!TQLXCatalogObject::IsEqual(other, compareIDs)) return false;
  const auto* column = dynamic_cast<const TQLXIndexColumn*>(&other);
  if (!column) return false;
  if (compareIDs ? columnID_ != column->columnID_ : !TextEquals(GetName(), column->GetName()))
    return false;
  return collation_ == column->collation_ && collationFromColumn_ == column->collationFromColumn_ &&
         descending_ == column->descending_;
}

// The key form writes the column's name in place of its ID and leaves out the sort direction.
// LoadFromStream reads the full form, so the two must keep the same field order.
void TQLXIndexColumn::SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const {
  TQLXCatalogObject::SaveToStream(stream, keyOnly);
  if (keyOnly) {
    stream.WriteString(GetName());
    stream.WriteInteger(collation_);
    return;
  }
  stream.WriteInteger(columnID_);
  stream.WriteInteger(collation_);
  stream.WriteBoolean(collationFromColumn_);
  stream.WriteBoolean(descending_);
}

void TQLXIndexColumn::LoadFromStream(TQLXMemoryStream& stream) {
  TQLXCatalogObject::LoadFromStream(stream);
  columnID_ = stream.ReadInteger();
  collation_ = stream.ReadInteger();
  collationFromColumn_ = stream.ReadBoolean();
  descending_ = stream.ReadBoolean();
  cachedColumn_ = nullptr;
}

void TQLXIndexColumn::Validate() {
  TQLXCatalogObject::Validate();
  // Called for the lookup itself: the search is told that the column must exist, and the result is
  // not needed.
  GetColumn();
}

void TQLXIndexColumn::RaiseBlobInIndex() const {
  TQLXConfigObject::RaiseMetadataError("BLOB columns cannot be included in a non-text index", 0, 0);
}

void TQLXIndexColumn::RaiseNotTextColumn() const {
  TQLXConfigObject::RaiseMetadataError(
      "Columns that are not CHAR, VARCHAR, or CLOB columns cannot be included in a text index", 0,
      0);
}

// Gives text such as "Name" COLLATE "..." DESC. The collation appears for character columns only,
// and ascending order is left unsaid.
std::string TQLXIndexColumn::GetCreateSQL(Int32 /*options*/) const {
  const TQLXColumn* column = ResolveColumn(true);
  std::string sql = QuotedName(NameOrEmpty(column));
  if (column && column->IsCharacterData())
    sql += " COLLATE " + QuotedName(CollationNameOf(*this, collation_));
  if (descending_) sql += " DESC";
  return sql;
}

// ---------------------------------------------------------------------------
// TQLXIndexColumns

std::unique_ptr<TQLXConfigObject> TQLXIndexColumns::CreateMember() {
  return std::make_unique<TQLXIndexColumn>(Root(), Catalog());
}

TQLXIndexColumn* TQLXIndexColumns::GetItem(Int32 index) const {
  return static_cast<TQLXIndexColumn*>(TQLXCatalogObjects::GetItem(index));
}

// A text index stores words, so its key size comes from the word length and not from the number of
// columns: 1 byte per character and 30 characters give 33, and a minimum page size of 4 * 43 + 11
// = 183, rounded up to 184. For the other types the columns' key sizes are added up, and a column
// that cannot be found adds nothing.
void TQLXIndexColumns::Changed() {
  // Summed wide: a hand-made definition may list more columns than an Int32
  // key size can count, and must still come out too large for any page.
  Int64 keySize = 0;
  const auto* index = dynamic_cast<const TQLXIndex*>(Owner());
  if (index && index->IndexType() == INDEX_TYPE_TEXT) {
    keySize = static_cast<Int64>(CharacterSetCharSize(index->GetCharacterSet())) *
                  index->IndexedWordLength() +
              3;
  } else {
    for (Int32 i = 0; i < Count(); ++i)
      if (const TQLXColumn* column = GetItem(i)->FindColumn()) keySize += column->GetKeySize();
  }
  // The clamp is for the Int32 field. The page size is worked out from the wide sum.
  keySize_ = static_cast<Int32>(
      std::clamp<Int64>(keySize, 0, std::numeric_limits<Int32>::max()));
  minimumPageSize_ = MinimumIndexPageSize(keySize);
}

// The sizes rest on columns that belong to the table, not to this list, so they are worked out
// again here.
void TQLXIndexColumns::Validate() {
  TQLXCatalogObjects::Validate();
  Changed();
}

// Takes the source's sizes as they stand instead of deriving them from the copied entries.
void TQLXIndexColumns::Assign(const TQLXConfigObject& source, bool flag) {
  TQLXCatalogObjects::Assign(source, flag);
  if (const auto* other = dynamic_cast<const TQLXIndexColumns*>(&source)) {
    keySize_ = other->keySize_;
    minimumPageSize_ = other->minimumPageSize_;
  }
}

// The value set here lasts until the next Changed, which replaces it with the derived one.
void TQLXIndexColumns::SetKeySize(Int32 value) {
  if (value == keySize_) return;
  keySize_ = value;
  minimumPageSize_ = MinimumIndexPageSize(value);
}

const TQLXSystemTableDef& TQLXIndexColumns::SystemTableDef() {
  static const TQLXSystemTableDef def = {
      "IndexColumns",
      {SysVarChar("TableName", 40), SysVarChar("IndexName", 40), SysVarChar("ColumnName", 40),
       SysBoolean("Descending"), SysVarChar("Collation", 40), SysInteger("OrdinalPos")},
      {"TableName", "IndexName", "ColumnName"}};
  return def;
}

// ---------------------------------------------------------------------------
// TQLXIndex

TQLXIndex::TQLXIndex(TQLXConfigObject* root, TQLXConfigObject* catalog)
    : TQLXCatalogObject(root, catalog),
      columns_(std::make_unique<TQLXIndexColumns>(root, catalog)) {
  // Entries reach their index through the list's owner. Without this link they could not resolve
  // their columns, and the list could not tell a text index from the others.
  columns_->SetOwner(this);
}

TQLXIndex::~TQLXIndex() = default;

TQLXIndexes* TQLXIndex::OwnerIndexes() const {
  return dynamic_cast<TQLXIndexes*>(Owner());
}

// Typed as a plain object because the owner need not be a base table. Code that needs one casts
// and checks.
TQLXConfigObject* TQLXIndex::OwnerTable() const {
  const TQLXIndexes* indexes = OwnerIndexes();
  return indexes ? indexes->Owner() : nullptr;
}

// Comes from the owning list, and Changed uses it to size the words of a text index.
Int32 TQLXIndex::GetCharacterSet() const {
  return Owner() ? Owner()->GetCharacterSet() : TQLXCatalogObject::GetCharacterSet();
}

// The flag is not passed on to the columns as the system, temporary and transient flags are.
// Entries ask the index for it when they report references.
void TQLXIndex::SetHidden(bool flag) {
  if (flag == Hidden()) return;
  TQLXCatalogObject::SetHidden(flag);
  SetModified(true);
}

void TQLXIndex::SetSystem(bool flag) {
  TQLXCatalogObject::SetSystem(flag);
  columns_->SetSystem(flag);
}

void TQLXIndex::SetTemporary(bool flag) {
  TQLXCatalogObject::SetTemporary(flag);
  columns_->SetTemporary(flag);
}

void TQLXIndex::SetTransient(bool flag) {
  TQLXCatalogObject::SetTransient(flag);
  columns_->SetTransient(flag);
}

// Forgets resolved pointers but keeps the IDs and names they came from, so each is looked up again
// when next needed. The column entries are reached by ResetAllDependents.
void TQLXIndex::ResetDependents() {
  TQLXCatalogObject::ResetDependents();
  cachedConstraint_ = nullptr;
  cachedFilterColumn_ = nullptr;
  cachedGenerator_.Reset();
}

// The tables and views of the default schema are where references to an index are looked for.
// Without such a schema there is nothing to search.
std::vector<TQLXConfigObjects*> TQLXIndex::DependentSources() {
  if (TQLXSchemaTables* schema = DefaultSchemaTables(Catalog())) return {&schema->TablesAndViews()};
  return {};
}

TQLXConfigObject* TQLXIndex::GetOwnerObject() {
  TQLXConfigObject* table = OwnerTable();
  return table ? table : this;
}

// The empty-name test matters because an index without a stored name uses the default generator,
// which does not count as a reference.
bool TQLXIndex::IsOwnWordGenerator(const TQLXConfigObject& target) const {
  return indexType_ == INDEX_TYPE_TEXT && target.GetTypeName() == WORD_GENERATOR_TYPE_NAME &&
         !wordGeneratorName_.empty() && TextEquals(target.GetName(), wordGeneratorName_);
}

void TQLXIndex::ReportReferences(TQLXReferenceVisitor& visitor) {
  if (!TakesPartInDependencies(indexType_)) return;
  // SetIndexType leaves the filter column and generator name in place, so this test keeps an index
  // that is no longer a text index from reporting them.
  if (indexType_ == INDEX_TYPE_TEXT) {
    if (filterTypeColumnID_ != 0)
      visitor.RefersByID(TQLXReferenceKind::Column, filterTypeColumnID_, this);
    if (!wordGeneratorName_.empty())
      visitor.RefersByName(TQLXReferenceKind::WordGenerator, wordGeneratorName_, this);
  }
  columns_->ReportReferences(visitor);
}

void TQLXIndex::ReplaceReferencedID(TQLXConfigObject* target, Int32 newID) {
  if (!TakesPartInDependencies(indexType_)) return;
  // One column can be both the filter type column and an indexed column, so the entries are still
  // updated after this.
  if (indexType_ == INDEX_TYPE_TEXT && IsColumnWithID(target, filterTypeColumnID_)) {
    filterTypeColumnID_ = newID;
    SetModified(true);
  }
  columns_->ReplaceReferencedID(target, newID);
}

// The match is made on the target's present name, so this has to run while the target still has
// its old one.
void TQLXIndex::RenameReference(TQLXConfigObject* target, const std::string& newName) {
  if (!IsOwnWordGenerator(*target)) return;
  wordGeneratorName_ = newName;
  SetModified(true);
}

// With the name cleared, GetWordGenerator falls back to the default generator. The cache must go
// too, or it would keep handing out the dropped one.
void TQLXIndex::DropReference(TQLXConfigObject* target) {
  if (!IsOwnWordGenerator(*target)) return;
  wordGeneratorName_.clear();
  cachedGenerator_.Reset();
  SetModified(true);
}

// The index of a constraint stays out of the selection.
void TQLXIndex::AddToSelection(TQLXConfigObjects& list) {
  if (IsConstraintIndexType(indexType_)) return;
  TQLXCatalogObject::AddToSelection(list);
}

Int64 TQLXIndex::GetMemorySize() const {
  // The base class has already counted its own part of the object, so only the size added by this
  // class is put on top.
  return TQLXCatalogObject::GetMemorySize() + sizeof(TQLXIndex) - sizeof(TQLXCatalogObject) +
         TextLength(wordGeneratorName_) + TextLength(alterSQL_) + columns_->GetMemorySize();
}

Int32 TQLXIndex::GetObjectCount() const {
  return TQLXCatalogObject::GetObjectCount() + columns_->GetObjectCount();
}

void TQLXIndex::ResetAllDependents() {
  TQLXCatalogObject::ResetAllDependents();
  columns_->ResetAllDependents();
}

// The type decides how the key size is worked out, so it must be stored before Changed runs.
void TQLXIndex::SetIndexType(TQLXIndexType value) {
  if (value == indexType_) return;
  indexType_ = value;
  columns_->Changed();
  SetModified(true);
}

// Changed runs for the other types as well, but there the word length has no effect on the result.
void TQLXIndex::SetIndexedWordLength(Int32 value) {
  if (value == indexedWordLength_) return;
  indexedWordLength_ = value;
  columns_->Changed();
  SetModified(true);
}

// The cached constraint is kept when the ID stays the same.
void TQLXIndex::SetConstraintID(Int32 value) {
  if (value != constraintID_) cachedConstraint_ = nullptr;
  StoreChanged(*this, constraintID_, value);
}

void TQLXIndex::SetConstraint(TQLXConstraint* constraint) {
  cachedConstraint_ = constraint;
  StoreChanged(*this, constraintID_, constraint ? constraint->ID() : 0);
}

// Null when the index has no constraint or its owner is not a base table. The constraint is
// searched by ID once and then kept.
TQLXConstraint* TQLXIndex::GetConstraint() const {
  if (constraintID_ == 0) return nullptr;
  if (cachedConstraint_) return cachedConstraint_;
  const auto* table = dynamic_cast<const TQLXBaseTable*>(OwnerTable());
  if (!table) return nullptr;
  // In a work copy the index of a dropped constraint stays until the rebuild.
  cachedConstraint_ = static_cast<TQLXConstraint*>(
      table->Constraints().FindByID(constraintID_, !table->WorkCopy()));
  return cachedConstraint_;
}

void TQLXIndex::SetFilterTypeColumn(TQLXColumn* column) {
  cachedFilterColumn_ = column;
  StoreChanged(*this, filterTypeColumnID_, column ? column->ID() : 0);
}

void TQLXIndex::SetFilterTypeColumnID(Int32 value) {
  if (value != filterTypeColumnID_) cachedFilterColumn_ = nullptr;
  StoreChanged(*this, filterTypeColumnID_, value);
}

// ID 0 means the text index has no filter type column. With an ID set, the search treats the
// column as one that must exist.
TQLXColumn* TQLXIndex::GetFilterTypeColumn() const {
  if (filterTypeColumnID_ == 0) return nullptr;
  if (cachedFilterColumn_) return cachedFilterColumn_;
  TQLXColumns* columns = ColumnsOfIndex(this);
  if (!columns) return nullptr;
  cachedFilterColumn_ = static_cast<TQLXColumn*>(columns->FindByID(filterTypeColumnID_, true));
  return cachedFilterColumn_;
}

// From METADATA_VERSION_2_03 on the generator is stored by name, before that by ID. Null clears
// the name in both cases.
void TQLXIndex::SetWordGenerator(TQLXConfigObject* generator) {
  if (OwningCatalogVersion(*this) >= METADATA_VERSION_2_03) {
    SetWordGeneratorName(generator ? generator->GetName() : std::string());
  } else {
    StoreChanged(*this, wordGeneratorID_, generator ? generator->ID() : 0);
    if (!generator) SetWordGeneratorName(std::string());
  }
  // Comes last because SetWordGeneratorName resets the cache.
  cachedGenerator_.Set(generator, ObjectGenerationOf(*this));
}

void TQLXIndex::SetWordGeneratorName(const std::string& value) {
  if (TextEquals(value, wordGeneratorName_)) return;
  wordGeneratorName_ = value;
  cachedGenerator_.Reset();
  SetModified(true);
}

// The cached generator counts only for the object generation it was found in, so after a change of
// generation it is looked up again. The default generator steps in both when nothing is stored and
// when the stored name or ID is not found, and it is cached in the same way. Null without an index
// root.
TQLXConfigObject* TQLXIndex::GetWordGenerator() const {
  TQLXIndexRoot* root = IndexRootOf(*this);
  if (!root) return nullptr;
  const UInt64 generation = ObjectGenerationOf(*this);
  if (TQLXConfigObject* cached = cachedGenerator_.Get(generation)) return cached;
  TQLXConfigObject* generator = nullptr;
  if (OwningCatalogVersion(*this) >= METADATA_VERSION_2_03) {
    if (!wordGeneratorName_.empty()) generator = root->FindWordGenerator(wordGeneratorName_);
  } else if (wordGeneratorID_ != 0) {
    generator = root->FindWordGeneratorByID(wordGeneratorID_);
  }
  if (!generator) generator = root->DefaultWordGenerator();
  cachedGenerator_.Set(generator, generation);
  return generator;
}

// The name alone is not enough: a visible index may be called the same.
bool TQLXIndex::IsResultSetIndex() const {
  const std::string& name = Name();
  return Hidden() && (TextEquals(name, ORDER_BY_INDEX_NAME) ||
                      TextEquals(name, DISTINCT_INDEX_NAME) || TextEquals(name, GROUP_BY_INDEX_NAME));
}

// The first column's collation stands for the whole index when text is split into words. An index
// without columns uses 0.
Int32 TQLXIndex::WordCollation() const {
  return columns_->Count() > 0 ? columns_->GetItem(0)->Collation() : 0;
}

std::string TQLXIndex::FilterText(const std::string& filterType, const std::string& text) const {
  // Starts as the unfiltered text, which is what the caller gets when there is no index root.
  std::string result = text;
  if (TQLXIndexRoot* root = IndexRootOf(*this))
    root->FilterText(filterType, WordCollation(), text, result);
  return result;
}

// Splits text into the words the index would hold. A generator that is not a system object is run
// through the index root, otherwise the built-in GetNextWord does the work. Both move position
// forward, and an empty word ends the loop.
std::unique_ptr<TQLXWordList> TQLXIndex::GetWords(const std::string& text,
                                                  bool allowWildcards) const {
  const Int32 collation = WordCollation();
  auto words = std::make_unique<TQLXWordList>(collation);
  TQLXConfigObject* generator = GetWordGenerator();
  TQLXIndexRoot* root = generator && !generator->System() ? IndexRootOf(*this) : nullptr;
  const size_t length = static_cast<size_t>(std::max(indexedWordLength_, 0));
  Int32 position = 1;
  for (;;) {
    std::string word = root ? root->NextGeneratedWord(*generator, collation, text, position,
                                                      allowWildcards)
                            : GetNextWord(collation, text, position, allowWildcards);
    if (word.empty()) break;
    // Longer words are cut, not skipped: with a length of 5, "indexes" is added as "index". A
    // length of 0 or below cuts every word to nothing, and the list stays empty.
    if (word.size() > length) word.resize(length);
    if (!word.empty()) words->Add(word);
  }
  return words;
}

std::string TQLXIndex::ColumnNameOf(Int32 id) const {
  TQLXColumns* columns = ColumnsOfIndex(this);
  return NameOrEmpty(columns ? columns->FindByID(id, false) : nullptr);
}

std::string TQLXIndex::FilterColumnName() const {
  return NameOrEmpty(GetFilterTypeColumn());
}

// Goes through the resolved generator, so the SQL names the default generator when the index
// stores none. The stored name is used when no generator can be resolved.
std::string TQLXIndex::WordGeneratorNameForSQL() const {
  const TQLXConfigObject* generator = GetWordGenerator();
  return generator ? generator->GetName() : wordGeneratorName_;
}

// Builds the part that CREATE and ALTER share, such as INDEX "ByCity" ON "Customer" ("City").
// ALTER asks for it without options because ChangedOptionsSQL then adds just the ones that differ.
// For a text index the word length and generator are written out even when they are defaults,
// while an empty description or an unset filter column gives no clause.
QLX_BEGIN_STRING_CONCAT
std::string TQLXIndex::GetDefinitionSQL(bool withOptions) const {
  std::string sql;
  if (indexType_ == INDEX_TYPE_INDEX) sql = "INDEX";
  if (indexType_ == INDEX_TYPE_TEXT) sql = "TEXT INDEX";
  sql += " " + QuotedName(Name()) + " ON " + QuotedName(NameOrEmpty(OwnerTable())) + " (" +
         columns_->GetCreateSQL(0) + ")";
  if (!withOptions) return sql;
  if (!Description().empty()) sql += OptionLine("DESCRIPTION " + QuotedDescription(Description()));
  if (indexType_ != INDEX_TYPE_TEXT) return sql;
  sql += OptionLine("INDEXED WORD LENGTH " + Int32ToStr(indexedWordLength_));
  if (filterTypeColumnID_ != 0)
    sql += OptionLine("FILTER TYPE COLUMN " + QuotedName(FilterColumnName()));
  sql += OptionLine("WORD GENERATOR " + QuotedName(WordGeneratorNameForSQL()));
  return sql;
}
QLX_END_STRING_CONCAT

std::string TQLXIndex::GetCreateSQL(Int32 /*options*/) const {
  // An empty text tells the caller that the index of a constraint has no CREATE statement of its
  // own.
  if (IsConstraintIndexType(indexType_)) return {};
  return "CREATE " + GetDefinitionSQL(true);
}

// Text indexes are dropped with the same wording as plain ones.
std::string TQLXIndex::GetDropSQL(Int32 /*options*/) const {
  return "DROP INDEX " + QuotedName(Name()) + " FROM " + QuotedName(NameOrEmpty(OwnerTable()));
}

// This index is the present state and other the wanted one, so the clauses carry other's values:
// going from word length 30 to 40 gives only INDEXED WORD LENGTH 40. A description that was
// emptied is written as an empty literal, which the full definition would leave out.
std::string TQLXIndex::ChangedOptionsSQL(const TQLXIndex& other) const {
  std::string sql;
  if (Description() != other.Description())
    sql += OptionLine("DESCRIPTION " + QuotedDescription(other.Description()));
  if (other.indexType_ != INDEX_TYPE_TEXT) return sql;
  if (indexedWordLength_ != other.indexedWordLength_)
    sql += OptionLine("INDEXED WORD LENGTH " + Int32ToStr(other.indexedWordLength_));
  const std::string filterColumn = other.FilterColumnName();
  if (!TextEquals(FilterColumnName(), filterColumn))
    sql += OptionLine("FILTER TYPE COLUMN " + QuotedName(filterColumn));
  const std::string generator = other.WordGeneratorNameForSQL();
  if (!TextEquals(WordGeneratorNameForSQL(), generator))
    sql += OptionLine("WORD GENERATOR " + QuotedName(generator));
  return sql;
}

// The text is cleared first, so it stays empty when there is nothing to do: for an unknown kind,
// for an other that is not an index, or for one that is equal apart from its IDs.
void TQLXIndex::BuildAlterSQL(Int32 kind, TQLXConfigObject* other, Int32 /*flags*/) {
  alterSQL_.clear();
  if (kind == ALTER_KIND_NEW) {
    alterSQL_ = GetCreateSQL(0);
  } else if (kind == ALTER_KIND_DROPPED) {
    alterSQL_ = GetDropSQL(0);
  } else if (kind == ALTER_KIND_CHANGED) {
    const auto* index = dynamic_cast<const TQLXIndex*>(other);
    if (!index || IsEqual(*index, false)) return;
    // Type, name and columns come from the wanted state, and the options are limited to those that
    // changed.
    alterSQL_ = "ALTER " + index->GetDefinitionSQL(false) + ChangedOptionsSQL(*index);
  }
}

void TQLXIndex::Assign(const TQLXConfigObject& source, bool flag) {
  TQLXCatalogObject::Assign(source, flag);
  const auto* other = dynamic_cast<const TQLXIndex*>(&source);
  if (!other || other == this) return;
  // Type and word length first: the column list's key size depends on them.
  indexType_ = other->indexType_;
  indexedWordLength_ = other->indexedWordLength_;
  columns_->Assign(*other->columns_, flag);
  constraintID_ = other->constraintID_;
  filterTypeColumnID_ = other->filterTypeColumnID_;
  wordGeneratorID_ = other->wordGeneratorID_;
  wordGeneratorName_ = other->wordGeneratorName_;
}

// With compareIDs false the constraint and generator IDs are left out, as they can differ between
// catalogs. The generator's name is compared either way.
bool TQLXIndex::IsEqual(const TQLXConfigObject& other, bool compareIDs) const {
  if (!TQLXCatalogObject::IsEqual(other, compareIDs)) return false;
  const auto* index = dynamic_cast<const TQLXIndex*>(&other);
  if (!index) return false;
  if (indexType_ != index->indexType_) return false;
  if (!columns_->IsEqual(*index->columns_, compareIDs)) return false;
  if (compareIDs && constraintID_ != index->constraintID_) return false;
  if (indexedWordLength_ != index->indexedWordLength_) return false;
  if (filterTypeColumnID_ != index->filterTypeColumnID_) return false;
  if (!compareIDs && filterTypeColumnID_ != 0 && index->filterTypeColumnID_ != 0 &&
      !TextEquals(ColumnNameOf(filterTypeColumnID_),
                  index->ColumnNameOf(index->filterTypeColumnID_)))
    return false;
  if (compareIDs && wordGeneratorID_ != index->wordGeneratorID_) return false;
  return TextEquals(wordGeneratorName_, index->wordGeneratorName_);
}

// LoadFromStream has to read in this same order. The type goes before the columns and tells the
// reader which fields follow them; a plain index has none. The key form adds just the word length,
// and only for a text index.
void TQLXIndex::SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const {
  TQLXCatalogObject::SaveToStream(stream, keyOnly);
  stream.WriteInteger(indexType_);
  columns_->SaveToStream(stream, keyOnly);
  if (keyOnly) {
    if (indexType_ == INDEX_TYPE_TEXT) stream.WriteInteger(indexedWordLength_);
    return;
  }
  if (IsConstraintIndexType(indexType_)) {
    stream.WriteInteger(constraintID_);
  } else if (indexType_ == INDEX_TYPE_TEXT) {
    stream.WriteInteger(indexedWordLength_);
    stream.WriteInteger(filterTypeColumnID_);
    if (OwningCatalogVersion(*this) >= METADATA_VERSION_2_03)
      stream.WriteString(wordGeneratorName_);
    else
      stream.WriteInteger(wordGeneratorID_);
  }
}

void TQLXIndex::LoadFromStream(TQLXMemoryStream& stream) {
  TQLXCatalogObject::LoadFromStream(stream);
  indexType_ = stream.ReadInteger();
  columns_->LoadFromStream(stream);
  if (IsConstraintIndexType(indexType_)) {
    constraintID_ = stream.ReadInteger();
  } else if (indexType_ == INDEX_TYPE_TEXT) {
    indexedWordLength_ = stream.ReadInteger();
    filterTypeColumnID_ = stream.ReadInteger();
    // The stream does not say whether a name or an ID follows, so the catalog's version must be
    // known before its indexes are loaded and must match the one they were saved under.
    if (OwningCatalogVersion(*this) >= METADATA_VERSION_2_03)
      stream.ReadString(wordGeneratorName_);
    else
      wordGeneratorID_ = stream.ReadInteger();
  }
  // The word length of a text index arrives after its columns.
  columns_->Changed();
}

// The steps build on each other: validating the columns resolves them and renews the sizes, and
// the checks on column types and page size then use those results.
void TQLXIndex::Validate() {
  TQLXCatalogObject::Validate();
  columns_->Validate();
  // The kind of column an index takes is checked here, not when a column
  // enters the list: the index's type may be set after its columns.
  const bool textIndex = indexType_ == INDEX_TYPE_TEXT;
  for (Int32 i = 0; i < columns_->Count(); ++i) {
    TQLXIndexColumn* entry = columns_->GetItem(i);
    const TQLXColumn* column = entry->GetColumn();
    if (!column) continue;
    // A text index takes character data alone, while the other types refuse nothing but BLOB
    // columns.
    if (textIndex && !column->IsCharacterData()) entry->RaiseNotTextColumn();
    if (!textIndex && column->DataType() == DT_BLOB) entry->RaiseBlobInIndex();
  }
  if (const auto* table = dynamic_cast<const TQLXBaseTable*>(OwnerTable())) {
    // A key size of 1000 needs 4 * 1010 + 11 = 4051, rounded up to 4056, and fits a page of 4096.
    // A key size of 1100 needs 4456 and is refused.
    if (table->IndexPageSize() < columns_->MinimumPageSize())
      RaiseMetadataError(FormatText("The index page size is below the required of %s",
                                    {Int32ToStr(columns_->MinimumPageSize())}),
                         0, 0);
  }
  // SetIndexType does not touch this flag, so after a change of type it is right again once
  // Validate has run.
  primaryKeyIndex_ = indexType_ == INDEX_TYPE_PRIMARY_KEY;
  if (indexType_ != INDEX_TYPE_TEXT) return;
  if (indexedWordLength_ < MIN_INDEXED_WORD_LENGTH) RaiseWordSizeBelowMinimum();
  if (indexedWordLength_ > MAX_INDEXED_WORD_LENGTH) RaiseWordSizeAboveMaximum();
  const TQLXColumn* filter = GetFilterTypeColumn();
  if (filter && filter->DataType() != DT_CHAR) RaiseFilterColumnNotChar();
  // Looks at the field this catalog version uses, as SetWordGenerator does.
  const bool stored = OwningCatalogVersion(*this) >= METADATA_VERSION_2_03
                          ? !wordGeneratorName_.empty()
                          : wordGeneratorID_ != 0;
  if (!stored) {
    // Writes the default generator into the index, so that the index keeps it if the default
    // changes later. This marks the index as modified.
    if (TQLXIndexRoot* root = IndexRootOf(*this))
      if (TQLXConfigObject* generator = root->DefaultWordGenerator()) SetWordGenerator(generator);
  }
}

// Goes by the index type and not by the system flag: an index that belongs to a constraint may not
// be changed directly.
void TQLXIndex::CheckNotSystem() const {
  if (IsConstraintIndexType(indexType_)) RaiseSystemObjectError();
}

void TQLXIndex::RaiseWordSizeBelowMinimum() const {
  TQLXConfigObject::RaiseMetadataError(FormatText("The word size is below the minimum of %s",
                                {Int32ToStr(MIN_INDEXED_WORD_LENGTH)}),
                     0, 0);
}

void TQLXIndex::RaiseWordSizeAboveMaximum() const {
  TQLXConfigObject::RaiseMetadataError(FormatText("The word size is above the maximum of %s",
                                {Int32ToStr(MAX_INDEXED_WORD_LENGTH)}),
                     0, 0);
}

void TQLXIndex::RaiseFilterColumnNotChar() const {
  TQLXConfigObject::RaiseMetadataError("The text filter type column must be a CHAR column", 0, 0);
}

// ---------------------------------------------------------------------------
// TQLXIndexes

namespace {

// The column references a lookup names: the items of a row value, else the
// token itself.
class TQLXLookupItems {
 public:
  // Keeps a reference to the token, which must outlive this object. A row value of two columns
  // gives two items, a single column gives one.
  explicit TQLXLookupItems(const TQLXExprToken& token)
      : token_(token), rowValue_(token.Kind == nkRowValue) {}

  Int32 Count() const { return rowValue_ ? token_.Count() : 1; }
  // Nil for an empty slot of a row value.
  const TQLXExprToken* Item(Int32 j) const { return rowValue_ ? token_.Item(j) : &token_; }

 private:
  const TQLXExprToken& token_;
  bool rowValue_;
};

// The name an index on a base table knows the referenced column by: through
// an updateable view, the base table's column.
const std::string& BaseColumnNameOf(const TQLXExprToken& item) {
  return item.BaseColumnName.empty() ? item.Name : item.BaseColumnName;
}

// Compares by position, so a lookup on (A, B) matches an index on (A, B, C) but not one on (B, A).
// The caller makes sure there is at least one item and no more items than index columns. The
// matched columns must share one sort direction, which may be descending. Further columns of the
// index are not looked at.
bool LeadingColumnsMatch(const TQLXIndexColumns& columns, const TQLXLookupItems& items) {
  const bool descending = columns.GetItem(0)->Descending();
  for (Int32 j = 0; j < items.Count(); ++j) {
    const TQLXIndexColumn* indexColumn = columns.GetItem(j);
    const TQLXExprToken* item = items.Item(j);
    const TQLXColumn* column = indexColumn->FindColumn();
    if (!item || !column || indexColumn->Descending() != descending) return false;
    if (column->DataType() == DT_CHAR && indexColumn->Collation() != item->Collation) return false;
    if (!TextEquals(column->Name(), BaseColumnNameOf(*item))) return false;
  }
  return true;
}

bool TextColumnsMatch(const TQLXIndexColumns& columns, const TQLXLookupItems& items) {
  for (Int32 j = 0; j < items.Count(); ++j) {
    const TQLXIndexColumn* indexColumn = columns.GetItem(j);
    const TQLXExprToken* item = items.Item(j);
    const TQLXColumn* column = indexColumn->FindColumn();
    if (!item || !column) return false;
    const Int32 collation = indexColumn->Collation();
    // An index collation taken from the column carries the case-insensitive bit, which the
    // lookup's collation may lack, so it may also match without that bit. A collation set by hand
    // has to match exactly.
    const bool collationMatches =
        collation == item->Collation ||
        (indexColumn->CollationFromColumn() &&
         (collation & ~CASE_INSENSITIVE_BIT) == item->Collation);
    if (!collationMatches || !TextEquals(column->Name(), item->Name)) return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<TQLXConfigObject> TQLXIndexes::CreateMember() {
  return std::make_unique<TQLXIndex>(Root(), Catalog());
}

TQLXIndex* TQLXIndexes::GetItem(Int32 index) const {
  return static_cast<TQLXIndex*>(TQLXCatalogObjects::GetItem(index));
}

// Returns the first match, or -1 if there is none.
Int32 TQLXIndexes::FindIndexOfType(TQLXIndexType type) const {
  for (Int32 i = 0; i < Count(); ++i)
    if (GetItem(i)->IndexType() == type) return i;
  return -1;
}

// Among the matching indexes the one with the smallest key wins, and on a tie the earlier one
// stays. For a lookup on City, an index on (City) with key size 20 is preferred to one on (City,
// Name) with key size 60. Returns -1 if none matches.
Int32 TQLXIndexes::FindIndexForColumns(const TQLXExprToken& token) const {
  const TQLXLookupItems items(token);
  // An empty row value would otherwise match whatever index came first, as there is no item to
  // fail on.
  if (items.Count() == 0) return -1;
  Int32 found = -1;
  Int32 foundKeySize = 0;
  for (Int32 i = 0; i < Count(); ++i) {
    const TQLXIndex* index = GetItem(i);
    const TQLXIndexColumns& columns = index->IndexColumns();
    // The count has to be tested before the columns are compared, because the comparison reads one
    // index column for each item.
    if (index->IndexType() == INDEX_TYPE_TEXT ||
        columns.Count() < items.Count() || !LeadingColumnsMatch(columns, items))
      continue;
    if (found < 0 || columns.KeySize() < foundKeySize) {
      found = i;
      foundKeySize = columns.KeySize();
    }
  }
  return found;
}

// Takes the first text index that matches. Key sizes are not weighed here, since for a text index
// they depend on the word length and not on the columns.
Int32 TQLXIndexes::FindTextIndex(const TQLXExprToken& token) const {
  const TQLXLookupItems items(token);
  if (items.Count() == 0) return -1;
  for (Int32 i = 0; i < Count(); ++i) {
    const TQLXIndex* index = GetItem(i);
    const TQLXIndexColumns& columns = index->IndexColumns();
    if (index->IndexType() == INDEX_TYPE_TEXT &&
        columns.Count() >= items.Count() && TextColumnsMatch(columns, items))
      return i;
  }
  return -1;
}

const TQLXSystemTableDef& TQLXIndexes::SystemTableDef() {
  static const TQLXSystemTableDef def = {
      "Indexes",
      {SysVarChar("TableName", 40), SysVarChar("Name", 40), SysClob("Description"),
       SysVarChar("Type", 15), SysVarChar("OwnerConstraint", 40), SysInteger("IndexedWordLength"),
       SysVarChar("FilterTypeColumn", 40), SysVarChar("WordGenerator", 40),
       SysClob("CreateSQL", true), SysClob("DropSQL", true)},
      {"TableName", "Name", "Type"}};
  return def;
}

}  // namespace qlx
