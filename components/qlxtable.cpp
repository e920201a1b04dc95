// TQLXTable: a dataset over one table of a database component, with an
// active index, key ranges and a master link.
#include <algorithm>

#include "qlxcompbase.h"
#include "qlxcompquery.h"
#include "qlxcursor.h"
#include "qlxcursorcol.h"
#include "qlxcursorrow.h"
#include "qlxdbmgr.h"
#include "qlxerror.h"
#include "qlxvalues.h"

namespace quillbase {

namespace {

// Roles index both arrays in Keys. The first two hold the range being asked for, the kCur pair the
// range last put in force, and kSavedKey the undo copy for a key edit. kKeyRoles must stay last,
// as it sizes the arrays and bounds the loops.
enum KeyRole { kRangeStart, kRangeEnd, kCurRangeStart, kCurRangeEnd, kSavedKey, kKeyRoles };

bool SameText(const std::string& a, const std::string& b) { return NamesEqual(a, b); }

// Cuts at semicolons, trims spaces and drops empty pieces, so " City ; ;Name" gives "City" and
// "Name", and an empty text gives an empty list. After the last piece, start becomes size + 1,
// which ends the loop.
std::vector<std::string> SplitFieldList(const std::string& text) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string name = text.substr(start, end - start);
    const std::size_t first = name.find_first_not_of(' ');
    if (first != std::string::npos) names.push_back(name.substr(first, name.find_last_not_of(' ') - first + 1));
    start = end + 1;
  }
  return names;
}

// The cursor's active index, else nil.
qlx::TQLXIndex* ActiveIndex(qlx::TQLXCursor& cursor) {
  const qlx::Int32 active = cursor.GetActiveIndex();
  qlx::TQLXCursorIndexes& indexes = cursor.Indexes();
  return active >= 0 && active < indexes.Count() ? indexes.GetItem(active) : nullptr;
}

// The field number (from 1) of column among the cursor's columns; 0: none.
std::int32_t FieldNoOfColumn(qlx::TQLXCursor& cursor, const qlx::TQLXColumn* column) {
  // Columns are matched by pointer, not by name, so column must come from the same open cursor.
  qlx::TQLXCursorColumns& cursorColumns = cursor.CursorColumns();
  for (qlx::Int32 i = 0; i < cursorColumns.Count(); ++i)
    if (cursorColumns.GetItem(i)->GetColumn() == column) return i + 1;
  return 0;
}

std::int32_t ActiveIndexColumnCount(qlx::TQLXCursor& cursor) {
  qlx::TQLXIndex* index = ActiveIndex(cursor);
  return index != nullptr ? index->IndexColumns().Count() : 0;
}

}  // namespace

// A key buffer: a row of the row pool whose index columns hold a key, the
// number of leading index columns it gives (0: all) and whether it was set.
struct TQLXTable::Keys {
  struct Key {
    TQLXRecordBuffer buffer;
    bool modified = false;
    std::int32_t fieldCount = 0;
  };
  Key keys[kKeyRoles];
  // The keys SaveFilters put aside, while saved.
  Key backups[kKeyRoles];
  bool saved = false;
  // The key that field access goes to while the state is dsSetKey. It may stay set after the edit
  // ends, because GetActiveRecordBuffer looks at the state first.
  Key* current = nullptr;

  // Copies the row's values and the two marks but not the buffer itself, so each Key keeps the row
  // allocated for it in AfterOpenCursor.
  static void Copy(TQLXTable& table, const Key& from, Key& to) {
    table.RowOf(to.buffer).Assign(table.RowOf(from.buffer));
    to.modified = from.modified;
    to.fieldCount = from.fieldCount;
  }
  static void Clear(TQLXTable& table, Key& key) {
    table.RowOf(key.buffer).ClearValues();
    key.modified = false;
    key.fieldCount = 0;
  }
};

TQLXTable::TQLXTable() : masterLink_(std::make_unique<TQLXMasterDataLink>()) {
  masterLink_->SetOnMasterChange([this] { MasterChanged(); });
  masterLink_->SetOnMasterDisable([this] { MasterDisabled(); });
}

TQLXTable::~TQLXTable() {
  // The close has to happen in this destructor: once the base destructor runs, keys_ is gone and
  // virtual calls no longer reach this class. Exceptions stop here because a destructor must not
  // let them out.
  Destroying();
  try {
    Close();
  } catch (...) {
  }
  masterLink_->SetDataSource(nullptr);
}

// ----- Properties -------------------------------------------------------------------------

void TQLXTable::SetTableName(const std::string& value) {
  // An unchanged name returns before CheckInactive, so assigning the same name to an open table is
  // accepted.
  if (value == tableName_) return;
  CheckInactive();
  tableName_ = value;
  indexDefsCurrent_ = false;
}

void TQLXTable::SetExclusive(bool value) {
  CheckInactive();
  exclusive_ = value;
}

void TQLXTable::SplitTableName(std::string& schema, std::string& table) const {
  // Only the first dot separates: "a.b.c" gives schema "a" and table "b.c". Without a dot the
  // schema is cleared, since the caller's string may hold old text.
  const std::size_t dot = tableName_.find('.');
  if (dot == std::string::npos) {
    schema.clear();
    table = tableName_;
  } else {
    schema = tableName_.substr(0, dot);
    table = tableName_.substr(dot + 1);
  }
}

void TQLXTable::ReadDefinitions(std::int32_t flag,
                                const std::function<void(qlx::TQLXCursor&)>& read) {
  if (tableName_.empty()) DatabaseError("Missing table name");
  if (Cursor() != nullptr) {
    read(*Cursor());
    return;
  }
  // A temporary cursor, read-only and shared, for a closed table.
  const bool held = SetDBFlag(flag, true);
  // The flag is dropped only if this call was the one that set it, so a caller that already held
  // it keeps it. The cursor's ScopeExit sits in an inner scope and therefore runs first, also when
  // read throws.
  ScopeExit release([&] { if (!held) SetDBFlag(flag, false); });
  qlx::TQLXDatabaseManager& db = *Database()->Handle();
  std::string schema, table;
  SplitTableName(schema, table);
  SilentAbortPolicy([&] {
    qlx::TQLXCursor* cursor = db.OpenTable(schema, table, false, true);
    ScopeExit free([&] { db.FreeObject(qlx::TQLXDatabaseObjectKind::Cursor, cursor); });
    read(*cursor);
  });
}

const std::vector<TQLXFieldDef>& TQLXTable::FieldDefs() {
  if (Cursor() != nullptr) return TQLXDBDataSet::FieldDefs();
  // Filled as a local and moved in at the end, so a failed read leaves the previous list whole.
  // While the table is closed each call reads again, which replaces the contents behind a
  // reference returned earlier.
  std::vector<TQLXFieldDef> defs;
  ReadDefinitions(3, [&](qlx::TQLXCursor& cursor) { CursorFieldDefs(cursor, defs); });
  closedFieldDefs_ = std::move(defs);
  return closedFieldDefs_;
}

const std::vector<TQLXIndexDef>& TQLXTable::IndexDefs() {
  // Another database or session may hold another table of that name.
  const std::string source = SessionName() + '\n' + DatabaseName();
  if (source != indexDefsSource_) indexDefsCurrent_ = false;
  indexDefsSource_ = source;
  if (indexDefsCurrent_) return tableIndexDefs_;
  // indexDefsCurrent_ turns true only after a complete read. If ReadDefinitions throws, the next
  // call tries again instead of returning a half-filled list.
  std::vector<TQLXIndexDef> defs;
  ReadDefinitions(4, [&](qlx::TQLXCursor& cursor) { CursorIndexDefs(cursor, defs); });
  tableIndexDefs_ = std::move(defs);
  indexDefsCurrent_ = true;
  return tableIndexDefs_;
}

void TQLXTable::GetDetailLinkFields(std::vector<TQLXField*>& masterFields,
                                    std::vector<TQLXField*>& detailFields) {
  masterFields.clear();
  detailFields.clear();
  TQLXBaseDataSet* master = MasterSource() != nullptr ? MasterSource()->DataSet() : nullptr;
  if (master == nullptr) return;
  for (const std::string& name : SplitFieldList(MasterFields()))
    masterFields.push_back(&master->FieldByName(name));
  const std::vector<TQLXIndexDef>& defs = IndexDefs();
  const TQLXIndexDef* index = nullptr;
  if (!byFields_ && !indexText_.empty()) {
    for (const TQLXIndexDef& def : defs)
      if (index == nullptr && SameText(def.Name, indexText_)) index = &def;
  } else if (byFields_) {
    const std::vector<std::string> wanted = SplitFieldList(indexText_);
    for (const TQLXIndexDef& def : defs) {
      const std::vector<std::string> columns = SplitFieldList(def.Fields);
      if (index == nullptr && columns.size() >= wanted.size() &&
          std::equal(wanted.begin(), wanted.end(), columns.begin()))
        index = &def;
    }
  }
  // With no index chosen so far, the primary one serves. If there is none either, detailFields
  // stays empty although masterFields is already filled, so callers can't count on lists of equal
  // length.
  for (const TQLXIndexDef& def : defs)
    if (index == nullptr && def.Primary) index = &def;
  if (index == nullptr) return;
  for (const std::string& name : SplitFieldList(index->Fields))
    detailFields.push_back(&FieldByName(name));
}

std::string TQLXTable::ResolveIndexName(const std::string& text, bool byFields) {
  if (text.empty()) return {};
  const std::vector<TQLXIndexDef>& defs = IndexDefs();
  if (!byFields) return text;
  // The index whose leading columns are the fields, in their order.
  const std::vector<std::string> wanted = SplitFieldList(text);
  for (const TQLXIndexDef& def : defs) {
    const std::vector<std::string> columns = SplitFieldList(def.Fields);
    // The size test must precede std::equal, which takes no end for the second list and would read
    // past it. Fields "City" match an index on "City;Name" but not one on "Name;City"; with
    // several matches the first definition wins.
    if (columns.size() < wanted.size()) continue;
    if (std::equal(wanted.begin(), wanted.end(), columns.begin(), SameText)) return def.Name;
  }
  DatabaseError("No index for fields '" + text + "'");
}

void TQLXTable::SetIndexName(const std::string& value) { ChangeIndex(value, false); }

// An empty value is stored with byFields false, the same state SetIndexName leaves for an empty
// name, so going from one to the other counts as no change.
void TQLXTable::SetIndexFieldNames(const std::string& value) { ChangeIndex(value, !value.empty()); }

void TQLXTable::ChangeIndex(const std::string& text, bool byFields) {
  if (Active()) CheckBrowseMode();
  if (text == indexText_ && byFields == byFields_) return;
  if (Active()) {
    // Resolved before anything is touched: if no index fits the fields, the exception leaves the
    // old index and range in force.
    const std::string name = ResolveIndexName(text, byFields);
    // The range's keys are built over the old index's columns, so the range goes before the index
    // changes. UpdateCursorPos then puts the cursor on the current record, which Resync at the end
    // relies on to keep the place.
    CancelRangeBuffers();
    UpdateCursorPos();
    SilentAbortPolicy([&] { Cursor()->SetActiveIndexName(name); });
    keyFieldCount_ = 0;
    indexText_ = text;
    byFields_ = byFields;
    ActiveIndexChanged();
    // Must come before CheckMasterRange, which writes through IndexFields. With the count still 0,
    // IndexFields would reject every position.
    keyFieldCount_ = ActiveIndexColumnCount(*Cursor());
    CheckMasterRange();
    Resync();
    return;
  }
  // A closed table only remembers the choice; CreateCursor resolves it at the next open, and a bad
  // name or field list shows up there.
  indexText_ = text;
  byFields_ = byFields;
}

// index counts the active index's columns from 0. The result is the dataset's field bound to that
// column, so a column without a field in the dataset raises an error, as does a hidden one.
TQLXField& TQLXTable::IndexFields(std::int32_t index) {
  if (index < 0 || index >= keyFieldCount_) DatabaseError("Field index out of range");
  qlx::TQLXIndex* active = ActiveIndex(*Cursor());
  qlx::TQLXColumn* column =
      active != nullptr && index < active->IndexColumns().Count()
          ? active->IndexColumns().GetItem(index)->GetColumn()
          : nullptr;
  if (column == nullptr || column->Hidden()) DatabaseError("Cannot access index field '__RowID'");
  // FieldNoOfColumn answers 0 for no match, hence the fieldNo > 0 test below: a field numbered 0
  // would otherwise pass as the one sought.
  const std::int32_t fieldNo = FieldNoOfColumn(*Cursor(), column);
  for (std::int32_t i = 0; i < FieldCount(); ++i)
    if (Fields(i).FieldNo() == fieldNo && fieldNo > 0) return Fields(i);
  DatabaseError("Cannot access index field '" + column->Name() + "'");
}

bool TQLXTable::GetIsIndexField(const TQLXField& field) {
  if (field.FieldNo() <= 0 || Cursor() == nullptr) return false;
  qlx::TQLXIndex* active = ActiveIndex(*Cursor());
  if (active == nullptr) return false;
  for (qlx::Int32 c = 0; c < active->IndexColumns().Count(); ++c)
    if (FieldNoOfColumn(*Cursor(), active->IndexColumns().GetItem(c)->GetColumn()) == field.FieldNo())
      return true;
  return false;
}

// ----- Opening and closing --------------------------------------------------------------------

qlx::TQLXCursor* TQLXTable::CreateCursor() {
  // A cursor supplied by the base class is used as it comes; the table name and index settings
  // below apply only to a cursor opened here.
  if (qlx::TQLXCursor* cursor = TQLXDBDataSet::CreateCursor()) return cursor;
  if (tableName_.empty()) DatabaseError("Missing table name");
  indexDefsCurrent_ = false;
  std::string schema, table;
  SplitTableName(schema, table);
  qlx::TQLXDatabaseManager& db = *Database()->Handle();
  qlx::TQLXCursor* cursor = nullptr;
  SilentAbortPolicy([&] { cursor = db.OpenTable(schema, table, exclusive_, ReadOnly()); });
  try {
    const std::string name = ResolveIndexName(indexText_, byFields_);
    if (!name.empty()) SilentAbortPolicy([&] { cursor->SetActiveIndexName(name); });
  } catch (...) {
    // The cursor has not been handed to the dataset yet, so a failure to choose the index must
    // free it here.
    db.FreeObject(qlx::TQLXDatabaseObjectKind::Cursor, cursor);
    throw;
  }
  return cursor;
}

void TQLXTable::AfterOpenCursor() {
  // The count and the key buffers must both exist before CheckMasterRange: it does nothing while
  // keys_ is null, and it fills keys through IndexFields, which checks the count. Two sets of five
  // roles make ten buffers, all given back in BeforeCloseCursor.
  keyFieldCount_ = ActiveIndexColumnCount(*Cursor());
  keys_ = std::make_unique<Keys>();
  for (Keys::Key* set : {keys_->keys, keys_->backups})
    for (int role = 0; role < kKeyRoles; ++role) {
      AllocRecordBuffer(set[role].buffer);
      RowOf(set[role].buffer).ClearValues();
    }
  CheckMasterRange();
}

void TQLXTable::BeforeCloseCursor() {
  if (keys_ != nullptr)
    for (Keys::Key* set : {keys_->keys, keys_->backups})
      for (int role = 0; role < kKeyRoles; ++role) FreeRecordBuffer(set[role].buffer);
  // A null keys_ is what tells CheckMasterRange, MasterChanged and CancelRangeBuffers that there
  // is nothing to range on. The buffers are freed above, while the structs naming them still
  // exist.
  keys_.reset();
  keyFieldCount_ = 0;
}

// ----- Keys and ranges --------------------------------------------------------------------------

TQLXRecordBuffer* TQLXTable::GetActiveRecordBuffer() {
  // Redirects field access during a key edit: with the state at dsSetKey, setting a field's value
  // writes into the current key's row instead of the record. SetKeyFields depends on this.
  if (State() == TQLXDataSetState::dsSetKey)
    return keys_ != nullptr && keys_->current != nullptr ? &keys_->current->buffer : nullptr;
  return TQLXDBDataSet::GetActiveRecordBuffer();
}

// Starts a key edit. keys_ is used without a test, so the table must be open; the range methods
// call CheckActive for that.
void TQLXTable::SetKeyBuffer(std::int32_t which, bool clear) {
  CheckBrowseMode();
  Keys::Key& key = keys_->keys[which];
  Keys::Key& saved = keys_->keys[kSavedKey];
  keys_->current = &key;
  // The copy is taken before the clear, so that PostKeyBuffer(false) can bring back the key as it
  // was, marks included.
  Keys::Copy(*this, key, saved);
  if (clear) Keys::Clear(*this, key);
  SetState(TQLXDataSetState::dsSetKey);
  DataEvent(TQLXDataEvent::deDataSetChange);
}

void TQLXTable::PostKeyBuffer(bool commit) {
  // Sent while the state is still dsSetKey, so a value written in answer to the event still lands
  // in the key and counts for Modified().
  DataEvent(TQLXDataEvent::deCheckBrowseMode);
  Keys::Key* key = keys_ != nullptr ? keys_->current : nullptr;
  if (key != nullptr) {
    if (commit) {
      // A key set earlier stays set even if this edit changed nothing. One just cleared and left
      // untouched stays unset.
      key->modified = key->modified || Modified();
    } else {
      Keys::Copy(*this, keys_->keys[kSavedKey], *key);
    }
  }
  SetState(TQLXDataSetState::dsBrowse);
  DataEvent(TQLXDataEvent::deDataSetChange);
}

void TQLXTable::SetRangeStart() {
  CheckActive();
  SetKeyBuffer(kRangeStart, true);
}

void TQLXTable::SetRangeEnd() {
  CheckActive();
  SetKeyBuffer(kRangeEnd, true);
}

// Puts the requested range in force and returns true, or returns false if it equals the one
// already in force. It doesn't move to a record; that is the caller's part.
bool TQLXTable::ApplyRangeBuffers() {
  qlx::TQLXCursor& cursor = *Cursor();
  Keys::Key* k = keys_->keys;
  const auto equal = [&](Keys::Key& a, Keys::Key& b) {
    if (a.modified != b.modified || a.fieldCount != b.fieldCount) return false;
    // The count 0, meaning all index columns, is passed as -1; a count of 2 limits the key to the
    // first two columns. Both keys are rebuilt from their rows here because the values may have
    // changed since they were last built.
    cursor.BuildKeyFromRow(RowOf(a.buffer), a.fieldCount == 0 ? -1 : a.fieldCount);
    cursor.BuildKeyFromRow(RowOf(b.buffer), b.fieldCount == 0 ? -1 : b.fieldCount);
    return RowOf(a.buffer).Key().Compare(RowOf(b.buffer).Key()) == 0;
  };
  bool same = false;
  ConvertAllPolicy([&] {
    same = equal(k[kRangeStart], k[kCurRangeStart]) && equal(k[kRangeEnd], k[kCurRangeEnd]);
  });
  if (same) return false;
  SilentAbortPolicy([&] {
    qlx::TQLXCursorRow& start = RowOf(k[kRangeStart].buffer);
    qlx::TQLXCursorRow& end = RowOf(k[kRangeEnd].buffer);
    cursor.BuildKeyFromRow(start, k[kRangeStart].fieldCount == 0 ? -1 : k[kRangeStart].fieldCount);
    cursor.BuildKeyFromRow(end, k[kRangeEnd].fieldCount == 0 ? -1 : k[kRangeEnd].fieldCount);
    cursor.SetRange(start.Key(), end.Key());
  });
  // Recorded only after SetRange succeeded. If it throws, the kCur keys still describe the former
  // range and the next call doesn't take the new one as applied.
  Keys::Copy(*this, k[kRangeStart], k[kCurRangeStart]);
  Keys::Copy(*this, k[kRangeEnd], k[kCurRangeEnd]);
  return true;
}

void TQLXTable::ApplyRange() {
  CheckBrowseMode();
  bool changed = false;
  QuietAbortPolicy([&] { changed = ApplyRangeBuffers(); });
  if (changed) First();
}

bool TQLXTable::CancelRangeBuffers() {
  if (Cursor() == nullptr || keys_ == nullptr || !Cursor()->IsRangeActive()) return false;
  QuietAbortPolicy([&] { Cursor()->CancelRange(); });
  // Only the record of the range in force is cleared. The requested keys stay, so a later
  // ApplyRange finds keys marked as modified different from the cleared ones and sets the range
  // again.
  for (KeyRole role : {kCurRangeStart, kCurRangeEnd}) Keys::Clear(*this, keys_->keys[role]);
  return true;
}

void TQLXTable::CancelRange() {
  CheckBrowseMode();
  // The cursor must stand on the current record before the range goes, so that Resync can rebuild
  // the view around it.
  UpdateCursorPos();
  if (CancelRangeBuffers()) Resync();
}

// ----- The master --------------------------------------------------------------------------------

TQLXDataSource* TQLXTable::MasterSource() const { return masterLink_->DataSource(); }

void TQLXTable::SetMasterSource(TQLXDataSource* value) {
  // The test runs before the link changes, so a refused source leaves the old master in place.
  // Null skips the test and unlinks.
  if (value != nullptr && IsLinkedTo(value)) DatabaseError("Circular datalinks are not allowed");
  masterLink_->SetDataSource(value);
}

const std::string& TQLXTable::MasterFields() const { return masterLink_->FieldNames(); }

void TQLXTable::SetMasterFields(const std::string& value) {
  masterLink_->SetFieldNames(value);
  if (Active()) {
    CheckBrowseMode();
    CheckMasterRange();
    First();
  }
}

void TQLXTable::SetKeyFields(const std::vector<TQLXField*>& fields) {
  Keys::Key& start = keys_->keys[kRangeStart];
  Keys::Key* previous = keys_->current;
  const TQLXDataSetState state = State();
  // Poses as a key edit, so that IndexFields(i).SetValue writes into the start key's row and not
  // into the current record. State and current are put back on both ways out.
  keys_->current = &start;
  RowOf(start.buffer).ClearValues();
  SetState(TQLXDataSetState::dsSetKey);
  try {
    for (std::size_t i = 0; i < fields.size(); ++i)
      IndexFields(static_cast<std::int32_t>(i)).SetValue(fields[i]->Value());
  } catch (...) {
    SetState(state);
    keys_->current = previous;
    throw;
  }
  SetState(state);
  keys_->current = previous;
  start.modified = true;
  // Start and end get the same values, so the range holds just the records matching the master.
  // With two master fields on a three-column index the count is 2, and the third column is left
  // free.
  start.fieldCount = static_cast<std::int32_t>(fields.size());
  Keys::Key& end = keys_->keys[kRangeEnd];
  RowOf(end.buffer).Assign(RowOf(start.buffer));
  end.modified = true;
  end.fieldCount = start.fieldCount;
}

void TQLXTable::CheckMasterRange() {
  if (!masterLink_->Active() || masterLink_->FieldNames().empty() || keys_ == nullptr) return;
  SetKeyFields(masterLink_->Fields());
  // Calls ApplyRangeBuffers rather than ApplyRange, so no record move happens here; ChangeIndex
  // follows with Resync and SetMasterFields with First.
  ApplyRangeBuffers();
}

void TQLXTable::MasterChanged() {
  if (!Active() || keys_ == nullptr) return;
  CheckBrowseMode();
  if (masterLink_->FieldNames().empty()) return;
  SetKeyFields(masterLink_->Fields());
  // Moves to the first record only if the linked values differ, so a master step between records
  // with equal values leaves this table where it stands.
  ApplyRange();
}

void TQLXTable::MasterDisabled() {
  try {
    if (Active()) CancelRange();
  } catch (...) {
  }
}

void TQLXTable::DoOnNewRecord() {
  // The i-th master value goes into the i-th index column of the new record, which places it
  // inside the master's range. The base call comes after, so whatever it runs can see or replace
  // these values.
  if (masterLink_->Active() && !masterLink_->FieldNames().empty()) {
    const std::vector<TQLXField*> fields = masterLink_->Fields();
    for (std::size_t i = 0; i < fields.size(); ++i)
      IndexFields(static_cast<std::int32_t>(i)).SetValue(fields[i]->Value());
  }
  TQLXDBDataSet::DoOnNewRecord();
}

// ----- Filter save and restore ------------------------------------------------------------------

void TQLXTable::SaveFilters() {
  TQLXDBDataSet::SaveFilters();
  masterSaved_ = true;
  // Field names and source are noted before the unlinking below wipes them. On a closed table only
  // the master part is saved, as there are no keys.
  savedMasterFields_ = MasterFields();
  savedMasterSource_.SetDataSource(MasterSource());
  // Unlinking an active master cancels its range.
  masterLink_->SetDataSource(nullptr);
  masterLink_->SetFieldNames("");
  if (keys_ == nullptr) return;
  for (int role = 0; role < kKeyRoles; ++role) {
    Keys::Copy(*this, keys_->keys[role], keys_->backups[role]);
    Keys::Clear(*this, keys_->keys[role]);
  }
  keys_->saved = true;
}

void TQLXTable::ClearFilters() {
  TQLXDBDataSet::ClearFilters();
  // CancelRange asks the cursor itself whether a range is active, so it works even after
  // SaveFilters has cleared the keys.
  if (Active()) CancelRange();
}

void TQLXTable::RestoreFilters() {
  // The saved range first: a master linked again then ranges on the record
  // it stands on now, not on the one it stood on at the save.
  if (keys_ != nullptr && keys_->saved) {
    for (int role = 0; role < kKeyRoles; ++role)
      Keys::Copy(*this, keys_->backups[role], keys_->keys[role]);
    keys_->saved = false;
    // Without this the restored kCur keys could equal the requested ones, and ApplyRange would
    // skip a range the cursor no longer has.
    for (KeyRole role : {kCurRangeStart, kCurRangeEnd}) Keys::Clear(*this, keys_->keys[role]);
    if (Active()) ApplyRange();
  }
  if (masterSaved_) {
    masterSaved_ = false;
    // The names go in before the source, because MasterChanged ignores a link that has no field
    // names.
    masterLink_->SetFieldNames(savedMasterFields_);
    masterLink_->SetDataSource(savedMasterSource_.DataSource());
    savedMasterSource_.SetDataSource(nullptr);
  }
  TQLXDBDataSet::RestoreFilters();
}

// ----- Posting with the engine's reports --------------------------------------------------------

void TQLXTable::WithReports(const std::function<void()>& call) {
  // The three handlers are attached only for the length of the call; the scope object ends the
  // reporting even if the post or delete throws.
  TQLXReportScope reports(Database()->Session()->GetSessionManager(),
                          {onProgress_, onStatusMessage_, onLogMessage_});
  call();
}

void TQLXTable::InternalPost() {
  WithReports([this] { TQLXDBDataSet::InternalPost(); });
}

void TQLXTable::InternalDelete() {
  WithReports([this] { TQLXDBDataSet::InternalDelete(); });
}

}  // namespace quillbase
