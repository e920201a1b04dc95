// The dataset framework: states, the window of record buffers, navigation,
// editing, bookmarks, events, data sources and data links.
//
// The window: buffers_[0 .. recordCount_ - 1] hold consecutive records in
// the cursor's order, activeRecord_ is the one fields use, currentRecord_ the
// one the cursor stands on (-1: unknown, positioned again before the next
// step that needs it). The buffer after the window's capacity is the
// temporary buffer: fetches land there before the window rotates.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "qlxcompbase.h"

namespace quillbase {

namespace {

// The sink is a static inside a function, so it is built on first use and can also be set while
// other static objects are still being built.
TQLXExceptionSink& ExceptionSink() {
  static TQLXExceptionSink sink;
  return sink;
}

// Without a sink the message goes to stderr, so a failure that no caller can receive still leaves
// a trace.
void SendToSink(const std::exception& failure) {
  if (ExceptionSink()) {
    ExceptionSink()(failure);
    return;
  }
  std::fprintf(stderr, "%s\n", failure.what());
}

// dsSetKey is not counted here; methods that also serve key entry, such as UpdateRecord and
// Cancel, test for it themselves.
bool IsEditState(TQLXDataSetState state) {
  return state == TQLXDataSetState::dsEdit || state == TQLXDataSetState::dsInsert;
}

}  // namespace

// Counts the nesting of the program's operations: the outermost one that
// ends normally raises a fetch failure kept meanwhile.
class TQLXBaseDataSet::ScrollScope {
 public:
  // The destructor lowers the depth on a throw too, but Done is skipped then. The operation's own
  // exception goes out and a kept fetch failure waits for a later operation, a hand-over or the
  // close.
  explicit ScrollScope(TQLXBaseDataSet& dataSet) : dataSet_(dataSet) { ++dataSet_.scrollDepth_; }
  ~ScrollScope() { --dataSet_.scrollDepth_; }
  ScrollScope(const ScrollScope&) = delete;
  ScrollScope& operator=(const ScrollScope&) = delete;
  // At the end of the operation.
  void Done() {
    // Depth 1 means no other operation encloses this one. When First posts a pending edit, Post
    // runs at depth 2 and leaves the kept failure to First.
    if (dataSet_.scrollDepth_ == 1) dataSet_.RaiseKeptFetchError();
  }

 private:
  TQLXBaseDataSet& dataSet_;
};

// Changes state_ directly instead of through SetState, so the links hear nothing and modified_
// survives. The destructor restores both saved values, also after a throw, which lets scopes nest.
TQLXBaseDataSet::StateScope::StateScope(TQLXBaseDataSet& dataSet, TQLXDataSetState state,
                                        TQLXRecordBuffer* calcBuffer)
    : dataSet_(dataSet), saved_(dataSet.state_), savedCalc_(dataSet.calcBuffer_) {
  dataSet_.state_ = state;
  // A null calcBuffer keeps the buffer of an enclosing scope instead of clearing it.
  if (calcBuffer != nullptr) dataSet_.calcBuffer_ = calcBuffer;
}

TQLXBaseDataSet::StateScope::~StateScope() {
  dataSet_.state_ = saved_;
  dataSet_.calcBuffer_ = savedCalc_;
}

TQLXBaseDataSet::TQLXBaseDataSet() = default;

TQLXBaseDataSet::~TQLXBaseDataSet() {
  for (TQLXDataSource* source : dataSources_) source->dataSet_ = nullptr;
  for (auto& field : fields_) field->Unbind();
  // Left only when the class with the steps never closed (its rows went
  // with it).
  for (TQLXRecordBuffer* buffer : buffers_) delete buffer;
}

// Closes while the object's close steps can still run. destroying_ must be set first: DoClose then
// skips AfterClose, and Cancel stops before it would fetch again. Failures of the close are
// swallowed so that destruction can go on.
void TQLXBaseDataSet::Destroying() {
  destroying_ = true;
  try {
    Close();
  } catch (...) {
  }
  for (TQLXDataSource* source : dataSources_) {
    // The pointer is cleared before NotifyActive, so the source reports dsInactive and its links
    // switch off. SetDataSet(nullptr) is not used because it would erase from the list being
    // walked.
    source->dataSet_ = nullptr;
    source->NotifyActive();
  }
  dataSources_.clear();
}

void TQLXBaseDataSet::SetExceptionSink(TQLXExceptionSink sink) {
  ExceptionSink() = std::move(sink);
}

void TQLXBaseDataSet::HandleException(const std::exception& failure) { SendToSink(failure); }

void TQLXBaseDataSet::SetEvent(TQLXDataSetEvent event, TQLXDataSetNotifyEvent handler) {
  events_[static_cast<int>(event)] = std::move(handler);
}

// An exception from a handler passes through to the operation. A throwing "Before" handler
// therefore stops it ahead of the steps that follow, for example before First clears the window.
void TQLXBaseDataSet::Fire(TQLXDataSetEvent event) {
  if (auto& handler = events_[static_cast<int>(event)]) handler(*this);
}

// ----- Checks ------------------------------------------------------------------------

void TQLXBaseDataSet::CheckActive() const {
  if (!Active()) DatabaseError("Cannot perform this operation on a closed dataset");
}

void TQLXBaseDataSet::CheckInactive() const {
  if (Active()) DatabaseError("Cannot perform this operation on an open dataset");
}

// Accepts more than edit and insert: key entry, filtering and the calculating states pass as well,
// among them dsCalcFields, which CalculateFields sets while it fills fields.
void TQLXBaseDataSet::CheckEditing() const {
  using enum TQLXDataSetState;
  switch (state_) {
    case dsEdit: case dsInsert: case dsSetKey: case dsCalcFields: case dsFilter:
    case dsNewValue: case dsInternalCalc:
      return;
    default:
      DatabaseError("Dataset not in edit or insert mode");
  }
}

// ----- Fields ------------------------------------------------------------------------

TQLXField* TQLXBaseDataSet::FindField(const std::string& name) const {
  for (const auto& field : fields_)
    if (NamesEqual(field->FieldName(), name)) return field.get();
  return nullptr;
}

// For callers that cannot go on without the field: an unknown name raises an error, where
// FindField returns null.
TQLXField& TQLXBaseDataSet::FieldByName(const std::string& name) const {
  TQLXField* field = FindField(name);
  if (field == nullptr) DatabaseError("Field '" + name + "' not found");
  return *field;
}

// Takes ownership and works only while closed. The first field added sets persistentFields_, and
// from then on BindFields binds the added fields instead of building one for each definition.
TQLXField& TQLXBaseDataSet::AddField(std::unique_ptr<TQLXField> field) {
  CheckInactive();
  if (FindField(field->FieldName()) != nullptr)
    DatabaseError("Duplicate field name '" + field->FieldName() + "'");
  persistentFields_ = true;
  fields_.push_back(std::move(field));
  return *fields_.back();
}

const std::vector<TQLXFieldDef>& TQLXBaseDataSet::FieldDefs() { return fieldDefs_; }

// The base class links no details, so it hands back two empty lists, whatever the caller's vectors
// held before.
void TQLXBaseDataSet::GetDetailLinkFields(std::vector<TQLXField*>& masterFields,
                                          std::vector<TQLXField*>& detailFields) {
  masterFields.clear();
  detailFields.clear();
}
const std::vector<TQLXIndexDef>& TQLXBaseDataSet::IndexDefs() { return indexDefs_; }

// Runs after the cursor is open, when the definitions can be read, and before SetBufferList,
// because the calcFieldsSize_ worked out here sets the size of each buffer's CalcArea.
void TQLXBaseDataSet::BindFields() {
  fieldDefs_.clear();
  InitFieldDefs(fieldDefs_);
  indexDefs_.clear();
  InitIndexDefs(indexDefs_);
  if (!persistentFields_) {
    fields_.clear();
    for (const TQLXFieldDef& def : fieldDefs_) {
      auto kind = def.InternalCalc ? TQLXFieldKind::fkInternalCalc : TQLXFieldKind::fkData;
      auto field = std::make_unique<TQLXField>(def.Name, kind, def.DataType, def.Size);
      field->SetReadOnly(def.ReadOnly);
      field->SetRequired(def.Required);
      fields_.push_back(std::move(field));
    }
  }
  // Fields without a definition get consecutive slots in CalcArea, each one byte larger than its
  // data. Two such fields of 4 and 20 bytes get offsets 0 and 5 and a total size of 26.
  calcFieldsSize_ = 0;
  hasCalcFields_ = false;
  for (auto& field : fields_) {
    const TQLXFieldDef* def = nullptr;
    if (field->FieldKind() == TQLXFieldKind::fkData ||
        field->FieldKind() == TQLXFieldKind::fkInternalCalc) {
      auto found = std::find_if(fieldDefs_.begin(), fieldDefs_.end(), [&](const TQLXFieldDef& d) {
        return NamesEqual(d.Name, field->FieldName());
      });
      // An added data field that has no column in the cursor makes the opening fail; DoOpen then
      // closes the cursor and unbinds the fields.
      if (found == fieldDefs_.end()) DatabaseError("Field '" + field->FieldName() + "' not found");
      def = &*found;
      // The definition can only add the read-only mark. A field the program made read-only stays
      // so over a writable column.
      if (persistentFields_ && def->ReadOnly) field->SetReadOnly(true);
    }
    field->Bind(*this, def, FieldCharacterSet());
    if (def == nullptr) {
      field->offset_ = calcFieldsSize_;
      calcFieldsSize_ += 1 + field->DataSize();
      hasCalcFields_ = true;
    }
  }
}

// Fields built from the definitions are destroyed here, so a pointer to one must not be kept
// across a close. Fields added by the program stay and are bound again at the next opening.
void TQLXBaseDataSet::UnbindFields() {
  for (auto& field : fields_) field->Unbind();
  if (!persistentFields_) fields_.clear();
}

// Fills the calculated part of one buffer: first it is zeroed, since buffers are reused for other
// records, then the lookup fields are set, then OnCalcFields runs and can already read the lookup
// results.
void TQLXBaseDataSet::CalculateFields(TQLXRecordBuffer& buffer) {
  if (!hasCalcFields_) return;
  // Held for the whole calculation, so the former state and calcBuffer_ come back even when a
  // lookup or the handler throws.
  StateScope scope(*this, TQLXDataSetState::dsCalcFields, &buffer);
  ClearCalcFields(buffer);
  for (auto& field : fields_) {
    // A closed lookup dataset leaves the field empty: a module opens its
    // datasets one by one, and a row read before its lookup's dataset is
    // open must not fail.
    if (field->FieldKind() != TQLXFieldKind::fkLookup || field->LookupDataSet() == nullptr ||
        !field->LookupDataSet()->Active())
      continue;
    std::vector<TQLXVariant> keys;
    std::string names = field->KeyFields();
    std::size_t start = 0;
    // Splits the names at semicolons. For "A;B" the passes take 0 to 1 and 2 to 3, then start
    // becomes 4, greater than the size 3, and the loop ends. Empty parts are skipped.
    while (start <= names.size()) {
      std::size_t end = names.find(';', start);
      if (end == std::string::npos) end = names.size();
      std::string name = names.substr(start, end - start);
      if (!name.empty()) keys.push_back(FieldByName(name).Value());
      start = end + 1;
    }
    TQLXVariant result =
        field->LookupDataSet()->Lookup(field->LookupKeyFields(), keys, field->LookupResultField());
    // A null result leaves the field as ClearCalcFields left it.
    if (!std::holds_alternative<TQLXNull>(result)) field->SetValue(result);
  }
  Fire(TQLXDataSetEvent::OnCalcFields);
}

void TQLXBaseDataSet::ClearCalcFields(TQLXRecordBuffer& buffer) {
  std::fill(buffer.CalcArea.begin(), buffer.CalcArea.end(), std::uint8_t{0});
}

// ----- Opening and closing ---------------------------------------------------------------

void TQLXBaseDataSet::SetActive(bool value) {
  // Setting the present value again does nothing: no events are fired and an open dataset keeps
  // its position.
  if (value == Active()) return;
  if (value) {
    DoOpen();
  } else {
    DoClose();
  }
}

void TQLXBaseDataSet::OpenCursor() { InternalOpen(); }

void TQLXBaseDataSet::CloseCursor() { InternalClose(); }

// Opens in a fixed order: cursor, fields, buffers, first records, and only then the events. Each
// step needs the one before it, and a failure in any step up to the first fetch undoes them all.
void TQLXBaseDataSet::DoOpen() {
  ScrollScope scroll(*this);
  // Fired outside the try block: if the handler throws, nothing has been opened and there is
  // nothing to undo.
  Fire(TQLXDataSetEvent::BeforeOpen);
  try {
    OpenCursor();
    BindFields();
    FieldsBound();
    // The dataset still counts as closed here, so this only works out the window size from the
    // links; the next line allocates the buffers.
    UpdateBufferCount();
    SetBufferList(bufferCount_);
    bof_ = true;
    eof_ = false;
    recordCount_ = 0;
    activeRecord_ = 0;
    currentRecord_ = -1;
    // Set directly, so that the first fetch runs in browse state without the links being told of a
    // window that is still empty.
    state_ = TQLXDataSetState::dsBrowse;
    if (!GetNextRecord()) eof_ = true;
    GetNextRecords();
  } catch (...) {
    // The exception on its way out reports the failure; a fetch failure kept earlier must not turn
    // up later in a closed dataset.
    keptFetchError_.reset();
    state_ = TQLXDataSetState::dsInactive;
    // A second failure while closing is swallowed, so the caller receives the one that stopped the
    // opening.
    try {
      SetBufferList(0);
      CloseCursor();
    } catch (...) {
    }
    UnbindFields();
    throw;
  }
  // SetState ignores an unchanged state. Going back to dsInactive first makes the next line a real
  // change, which sends deUpdateState to the links now that the window is filled.
  state_ = TQLXDataSetState::dsInactive;
  SetState(TQLXDataSetState::dsBrowse);
  Fire(TQLXDataSetEvent::AfterOpen);
  if (!IsEmpty()) Fire(TQLXDataSetEvent::AfterScroll);
  scroll.Done();
}

void TQLXBaseDataSet::DoBeforeClose() { Fire(TQLXDataSetEvent::BeforeClose); }

// BeforeClose comes first and may throw to keep the dataset open. The links are then told it is
// inactive before the buffers they read from are freed.
void TQLXBaseDataSet::DoClose() {
  DoBeforeClose();
  keptFetchError_.reset();
  SetState(TQLXDataSetState::dsInactive);
  // Runs when the method is left, by a throw as well, and so after the AfterClose handler has
  // returned.
  ScopeExit after([this] {
    recordCount_ = 0;
    activeRecord_ = 0;
    currentRecord_ = -1;
    bof_ = eof_ = true;
    modified_ = false;
  });
  try {
    SetBufferList(0);
    CloseCursor();
  } catch (...) {
    // The fields are unbound even if closing the cursor fails, because their buffers are gone and
    // the state is already inactive.
    UnbindFields();
    throw;
  }
  UnbindFields();
  if (!destroying_) Fire(TQLXDataSetEvent::AfterClose);
}

// Every real change of state clears modified_ and tells the links, so an edit starts out
// unmodified. An unchanged state returns at once and sends nothing.
void TQLXBaseDataSet::SetState(TQLXDataSetState value) {
  if (state_ == value) return;
  // Whatever ends the block-read state ends its size.
  if (state_ == TQLXDataSetState::dsBlockRead) blockReadSize_ = 0;
  state_ = value;
  modified_ = false;
  DataEvent(TQLXDataEvent::deUpdateState);
}

// ----- Buffers -------------------------------------------------------------------------

void TQLXBaseDataSet::SetBufferList(std::int32_t count) {
  // count buffers for records, one temporary buffer after them.
  const std::size_t wanted = count > 0 ? static_cast<std::size_t>(count) + 1 : 0;
  // A count of 10 keeps 11 buffers, the last being the temporary one. A count of 0 keeps none,
  // which is how closing frees them.
  while (buffers_.size() > wanted) {
    TQLXRecordBuffer* buffer = buffers_.back();
    buffers_.pop_back();
    FreeRecordBuffer(*buffer);
    delete buffer;
  }
  while (buffers_.size() < wanted) {
    // The unique_ptr holds the buffer until AllocRecordBuffer has succeeded, so a throw there does
    // not leak it.
    auto buffer = std::make_unique<TQLXRecordBuffer>();
    buffer->CalcArea.assign(static_cast<std::size_t>(calcFieldsSize_), 0);
    AllocRecordBuffer(*buffer);
    buffers_.push_back(buffer.release());
  }
  // Brings the three positions back inside a smaller window. If the cursor's record was cut off,
  // currentRecord_ becomes -1 and the cursor is positioned again when next needed.
  if (recordCount_ > count) recordCount_ = std::max(count, 0);
  if (activeRecord_ >= recordCount_) activeRecord_ = std::max(recordCount_ - 1, 0);
  if (currentRecord_ >= recordCount_) currentRecord_ = -1;
}

// The window must serve the link that wants the most records: links asking for 1, 5 and 12 give a
// window of 12, and no links give 1.
void TQLXBaseDataSet::UpdateBufferCount() {
  std::int32_t count = 1;
  for (TQLXDataSource* source : dataSources_)
    for (TQLXDataLink* link : source->links_) count = std::max(count, link->BufferCount());
  // While closed only the number is stored; DoOpen allocates from it.
  if (!Active() || count == bufferCount_) {
    bufferCount_ = count;
    return;
  }
  // A control asked for another window while the dataset is open.
  if (count < bufferCount_) {
    // Keep the active record inside the smaller window.
    std::int32_t drop = std::max(0, activeRecord_ - count + 1);
    // Turns the leading records out to the end, where they are cut off. With activeRecord_ 7 and a
    // new count of 5, drop is 3: three rotations put the active record at index 4, the last place
    // of the smaller window.
    for (std::int32_t i = 0; i < drop; ++i) MoveBuffer(0, recordCount_ - 1);
    activeRecord_ -= drop;
    recordCount_ = std::min(recordCount_, count);
    bufferCount_ = count;
    SetBufferList(count);
  } else {
    bufferCount_ = count;
    SetBufferList(count);
    if (recordCount_ > 0) {
      GetNextRecords();
      if (recordCount_ < bufferCount_) {
        // Fill in from before the window when the end is reached.
        GetPriorRecords();
      }
    }
  }
  // A window resized outside any navigation has no Done to raise a kept failure, so it goes to the
  // exception sink. Inside a navigation it waits for that operation's end.
  HandOverKeptFetchError();
}

// Rotates pointers, so no record data is copied and each buffer keeps its address. Moving 0 to 3
// turns a b c d into b c d a. activeRecord_ is left alone; callers must adjust it.
void TQLXBaseDataSet::MoveBuffer(std::int32_t from, std::int32_t to) {
  if (from == to) return;
  TQLXRecordBuffer* moving = buffers_[static_cast<std::size_t>(from)];
  if (from < to) {
    std::copy(buffers_.begin() + from + 1, buffers_.begin() + to + 1, buffers_.begin() + from);
  } else {
    std::copy_backward(buffers_.begin() + to, buffers_.begin() + from, buffers_.begin() + from + 1);
  }
  buffers_[static_cast<std::size_t>(to)] = moving;
  // currentRecord_ follows its record. In the move from 0 to 3, a value of 0 becomes 3 and a value
  // of 2 becomes 1.
  if (currentRecord_ >= 0) {
    if (currentRecord_ == from) currentRecord_ = to;
    else if (from < to && currentRecord_ > from && currentRecord_ <= to) --currentRecord_;
    else if (from > to && currentRecord_ >= to && currentRecord_ < from) ++currentRecord_;
  }
}

// Empties the window by its counters alone; the buffers stay allocated for the next fetch. Both
// end marks set together stand for an empty dataset until a record arrives.
void TQLXBaseDataSet::ClearBuffers() {
  recordCount_ = 0;
  activeRecord_ = 0;
  currentRecord_ = -1;
  bof_ = true;
  eof_ = true;
}

// Called when the first record of a window has landed in buffers_[0]. It clears both end marks, so
// a caller that wants one must set it afterwards, and it leaves currentRecord_ to the caller.
void TQLXBaseDataSet::ActivateBuffers() {
  recordCount_ = 1;
  activeRecord_ = 0;
  bof_ = false;
  eof_ = false;
}

// Moves the cursor to the record in the given buffer, which must be inside the window.
void TQLXBaseDataSet::SetCurrentRecord(std::int32_t index) {
  if (currentRecord_ == index) return;
  TQLXRecordBuffer& buffer = *buffers_[static_cast<std::size_t>(index)];
  // A new record is not in the cursor yet, so its flag differs from bfCurrent and the cursor stays
  // where it is. Append relies on this when it fetches the rows before the new one.
  if (GetBookmarkFlag(buffer) == TQLXBookmarkFlag::bfCurrent) InternalSetToRecord(buffer);
  currentRecord_ = index;
}

// Fetches leave the cursor at an end of the window. This brings it to the active record before a
// step that works on the cursor's record, such as InternalEdit or InternalDelete.
void TQLXBaseDataSet::UpdateCursorPos() {
  if (recordCount_ > 0) SetCurrentRecord(activeRecord_);
}

// Extends the window by one record after its last. The cursor must stand on that last record
// first, or gmNext would continue from some other place.
bool TQLXBaseDataSet::GetNextRecord() {
  if (recordCount_ > 0) SetCurrentRecord(recordCount_ - 1);
  const bool found = GetRecord(*buffers_[static_cast<std::size_t>(recordCount_)],
                               TQLXGetMode::gmNext) == TQLXGetResult::grOK;
  if (found) {
    if (recordCount_ == 0) {
      ActivateBuffers();
    } else if (recordCount_ < bufferCount_) {
      ++recordCount_;
    } else {
      // The window is full: the first record leaves, the fetched one joins.
      MoveBuffer(0, recordCount_);
      // Keeps the same record active after the shift. At 0 the active record itself has left the
      // window, and the index now means its successor.
      if (activeRecord_ > 0) --activeRecord_;
    }
    currentRecord_ = recordCount_ - 1;
  } else {
    // A fetch that found nothing may have left the cursor off the last record, so its place counts
    // as unknown.
    CursorPosChanged();
  }
  return found;
}

// The mirror of GetNextRecord: the cursor goes to the first record, and the fetched buffer is
// rotated to the front.
bool TQLXBaseDataSet::GetPriorRecord() {
  if (recordCount_ > 0) SetCurrentRecord(0);
  const bool found = GetRecord(*buffers_[static_cast<std::size_t>(recordCount_)],
                               TQLXGetMode::gmPrior) == TQLXGetResult::grOK;
  if (found) {
    if (recordCount_ == 0) {
      ActivateBuffers();
    } else {
      // All records move one place down. With room left, count and active index both grow by one;
      // in a full window the last record drops into the temporary buffer.
      MoveBuffer(recordCount_, 0);
      if (recordCount_ < bufferCount_) {
        ++recordCount_;
        // The active record now sits one place further down, so the index follows it.
        ++activeRecord_;
      } else if (activeRecord_ < recordCount_ - 1) {
        ++activeRecord_;
      }
    }
    currentRecord_ = 0;
  } else {
    CursorPosChanged();
  }
  return found;
}

// Fills the free places after the window and returns how many records came. It stops at the
// capacity, so no record is pushed out.
std::int32_t TQLXBaseDataSet::GetNextRecords() {
  std::int32_t count = 0;
  while (recordCount_ < bufferCount_) {
    // From a record at hand the rest of the window may come in one walk.
    if (recordCount_ > 0) {
      SetCurrentRecord(recordCount_ - 1);
      bool atEnd = false;
      // Offers the free buffers without the temporary one: with 1 record in a window of 10 these
      // are the 9 from index 1. A negative result means no run was made, and the loop fetches
      // record by record.
      const std::int32_t run = GetNextRecordRun(
          std::span<TQLXRecordBuffer* const>(buffers_).subspan(
              static_cast<std::size_t>(recordCount_),
              static_cast<std::size_t>(bufferCount_ - recordCount_)),
          atEnd);
      if (run >= 0) {
        recordCount_ += run;
        currentRecord_ = recordCount_ - 1;
        // The walk ran past the last record, so the cursor no longer stands on the one just noted.
        if (atEnd) CursorPosChanged();
        return count + run;
      }
    }
    if (!GetNextRecord()) break;
    ++count;
  }
  return count;
}

// Works only while places are free, so each fetch raises activeRecord_ along with the count and
// the same record stays active.
std::int32_t TQLXBaseDataSet::GetPriorRecords() {
  std::int32_t count = 0;
  while (recordCount_ < bufferCount_ && GetPriorRecord()) ++count;
  return count;
}

// Null means there is no record to work on, because the dataset is closed or empty; DataEvent and
// GetBookmark test for that before using the result.
TQLXRecordBuffer* TQLXBaseDataSet::ActiveBuffer() const {
  if (recordCount_ == 0 && !IsEditState(state_)) return nullptr;
  if (buffers_.empty()) return nullptr;
  return buffers_[static_cast<std::size_t>(activeRecord_)];
}

// ----- Fetch failures --------------------------------------------------------------------

void TQLXBaseDataSet::KeepFetchError(const std::exception& failure) {
  // The first failure is kept until it is raised or dropped; later ones in the meantime are
  // ignored.
  if (keptFetchError_) return;
  keptFetchError_ = std::make_unique<EQLXError>(MakeError(failure));
}

// Takes the failure out before throwing, so it is raised once and the next operation starts clean
// of it.
void TQLXBaseDataSet::RaiseKeptFetchError() {
  if (!keptFetchError_) return;
  EQLXError error = *keptFetchError_;
  keptFetchError_.reset();
  throw error;
}

void TQLXBaseDataSet::HandOverKeptFetchError() {
  // Within a navigation the outermost Done raises the failure to the caller, so it must not also
  // go to the sink.
  if (!keptFetchError_ || scrollDepth_ > 0) return;
  EQLXError error = *keptFetchError_;
  keptFetchError_.reset();
  HandleException(error);
}

// ----- Navigation -----------------------------------------------------------------------

bool TQLXBaseDataSet::IsEmpty() const {
  // A closed dataset is not reported as empty, and neither is one where a new record is being
  // entered.
  return Active() && recordCount_ == 0 && state_ != TQLXDataSetState::dsInsert;
}

// Settles a pending edit, then builds the window anew from the first record. A throw from the
// check or from BeforeScroll leaves the old window untouched.
void TQLXBaseDataSet::First() {
  ScrollScope scroll(*this);
  CheckBrowseMode();
  Fire(TQLXDataSetEvent::BeforeScroll);
  // With recordCount_ at 0 the next fetch does not move the cursor back to a record of the old
  // window, which would undo InternalFirst.
  ClearBuffers();
  try {
    InternalFirst();
    if (GetNextRecord()) GetNextRecords();
    eof_ = recordCount_ == 0;
  } catch (...) {
    bof_ = true;
    NotifyAfterFailure(TQLXDataEvent::deDataSetChange, 0);
    throw;
  }
  // Must come after the fetch, because ActivateBuffers clears bof_.
  bof_ = true;
  DataEvent(TQLXDataEvent::deDataSetChange);
  Fire(TQLXDataSetEvent::AfterScroll);
  scroll.Done();
}

void TQLXBaseDataSet::Last() {
  ScrollScope scroll(*this);
  CheckBrowseMode();
  Fire(TQLXDataSetEvent::BeforeScroll);
  ClearBuffers();
  try {
    InternalLast();
    // The window fills backwards from the last record, and activeRecord_ grows with each one. In a
    // full window of 5 it ends at 4, still on the last record.
    if (GetPriorRecord()) GetPriorRecords();
    bof_ = recordCount_ == 0;
  } catch (...) {
    eof_ = true;
    NotifyAfterFailure(TQLXDataEvent::deDataSetChange, 0);
    throw;
  }
  // Set after the fetch for the same reason as bof_ in First: ActivateBuffers clears it.
  eof_ = true;
  DataEvent(TQLXDataEvent::deDataSetChange);
  Fire(TQLXDataSetEvent::AfterScroll);
  scroll.Done();
}

void TQLXBaseDataSet::NotifyAfterFailure(TQLXDataEvent event, std::intptr_t info) {
  // The links learn where the window is; the first failure is the one raised.
  try {
    DataEvent(event, info);
  } catch (...) {
  }
}

// Walks inside the window first and fetches only when the active record is at its edge. Returns
// the distance really covered, negative for backwards: MoveBy(3) with two records left returns 2
// and sets eof_.
std::int32_t TQLXBaseDataSet::MoveBy(std::int32_t distance) {
  ScrollScope scroll(*this);
  CheckBrowseMode();
  std::int32_t moved = 0;
  // A move beyond an end already reached fires no scroll events and returns 0.
  if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
    bof_ = false;
    eof_ = false;
    Fire(TQLXDataSetEvent::BeforeScroll);
    std::int32_t shifted = 0;
    const std::int32_t oldActive = activeRecord_;
    try {
      while (distance > 0) {
        if (activeRecord_ < recordCount_ - 1) {
          ++activeRecord_;
        } else {
          // Read before the fetch, because GetNextRecord may itself fill the last free place.
          const bool full = recordCount_ == bufferCount_;
          if (!GetNextRecord()) {
            eof_ = true;
            break;
          }
          // Counts the rows by which a full window slid. The scroll event carries this number, and
          // each link shifts its first row by it.
          if (full) ++shifted;
          // In a full window GetNextRecord kept the old record active by lowering the index, so
          // the step onto the new last record is made here.
          activeRecord_ = recordCount_ - 1;
        }
        --distance;
        ++moved;
      }
      while (distance < 0) {
        if (activeRecord_ > 0) {
          --activeRecord_;
        } else {
          const bool full = recordCount_ == bufferCount_;
          if (!GetPriorRecord()) {
            bof_ = true;
            break;
          }
          if (full) --shifted;
          activeRecord_ = 0;
        }
        ++distance;
        --moved;
      }
    } catch (...) {
      NotifyAfterFailure(TQLXDataEvent::deDataSetChange, 0);
      throw;
    }
    if (shifted != 0 || activeRecord_ != oldActive)
      DataEvent(TQLXDataEvent::deDataSetScroll, shifted);
    // Fires even when no record was passed, since this call may just have discovered the end.
    Fire(TQLXDataSetEvent::AfterScroll);
  }
  scroll.Done();
  return moved;
}

// Rebuilds the window around the record the cursor stands on, so callers place the cursor first.
// The old active index is remembered, and the record shows up in the same row where enough records
// lie before it.
void TQLXBaseDataSet::Resync(bool center) {
  ScrollScope scroll(*this);
  const std::int32_t oldActive = activeRecord_;
  CursorPosChanged();
  // The record at the cursor, else the next, else the prior one.
  TQLXRecordBuffer& target = *buffers_[0];
  if (GetRecord(target, TQLXGetMode::gmCurrent) != TQLXGetResult::grOK &&
      GetRecord(target, TQLXGetMode::gmNext) != TQLXGetResult::grOK &&
      GetRecord(target, TQLXGetMode::gmPrior) != TQLXGetResult::grOK) {
    // None of the three fetches found a record, so the dataset is empty now.
    ClearBuffers();
    DataEvent(TQLXDataEvent::deDataSetChange);
    scroll.Done();
    return;
  }
  ActivateBuffers();
  currentRecord_ = 0;
  // With a window of 10, centering asks for 4 records before the target. Otherwise the old row is
  // used, cut to the last place of the window.
  const std::int32_t before =
      center ? (bufferCount_ - 1) / 2 : std::min(oldActive, bufferCount_ - 1);
  for (std::int32_t i = 0; i < before && GetPriorRecord(); ++i) {
  }
  GetNextRecords();
  // The end came before the window was full, so the remaining places are filled from the front.
  if (recordCount_ < bufferCount_) GetPriorRecords();
  DataEvent(TQLXDataEvent::deDataSetChange);
  scroll.Done();
}

void TQLXBaseDataSet::SetBlockReadSize(std::int32_t value) {
  if (value > 0) {
    // Ends a pending edit by posting or cancelling it. A plain change of state would clear
    // modified_ and lose it.
    CheckBrowseMode();
    SetState(TQLXDataSetState::dsBlockRead);
    // Assigned after SetState, which returns at once if a block read is already running; such a
    // call then just changes the size.
    blockReadSize_ = value;
    return;
  }
  if (state_ != TQLXDataSetState::dsBlockRead) return;
  SetState(TQLXDataSetState::dsBrowse);
  // The controls show where the reading left the window.
  DataEvent(TQLXDataEvent::deDataSetChange);
}

void TQLXBaseDataSet::Refresh() {
  CheckBrowseMode();
  // The cursor may be at an edge of the window; without this Resync would rebuild around another
  // record than the active one.
  UpdateCursorPos();
  InternalRefresh();
  Resync();
}

std::int32_t TQLXBaseDataSet::RecordCount() {
  CheckActive();
  return GetRecordCount();
}

std::int32_t TQLXBaseDataSet::RecNo() {
  CheckActive();
  return GetRecNo();
}

void TQLXBaseDataSet::SetRecNo(std::int32_t value) {
  ScrollScope scroll(*this);
  CheckBrowseMode();
  SetRecNo_(value);
  scroll.Done();
}

// ----- Editing --------------------------------------------------------------------------

void TQLXBaseDataSet::Edit() {
  if (IsEditState(state_)) return;
  // An empty dataset has nothing to edit, so a new record is started. A closed one also comes this
  // way and fails in the check that Insert makes first.
  if (recordCount_ == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  if (!GetCanModify()) DatabaseError("Cannot modify a read-only dataset");
  Fire(TQLXDataSetEvent::BeforeEdit);
  UpdateCursorPos();
  // The state changes only after this has succeeded, so a failure leaves the dataset browsing.
  InternalEdit();
  SetState(TQLXDataSetState::dsEdit);
  DataEvent(TQLXDataEvent::deRecordChange);
  Fire(TQLXDataSetEvent::AfterEdit);
}

// The buffer still holds an earlier record, so both its data and its calculated part are reset.
// The bfInserted flag keeps SetCurrentRecord from moving the cursor to it.
void TQLXBaseDataSet::InitRecord(TQLXRecordBuffer& buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  SetBookmarkFlag(buffer, TQLXBookmarkFlag::bfInserted);
}

void TQLXBaseDataSet::DoOnNewRecord() { Fire(TQLXDataSetEvent::OnNewRecord); }

// Does the checks and "Before" events while the window is still whole, so a refusal by any of them
// leaves it unchanged.
void TQLXBaseDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  if (!GetCanModify()) DatabaseError("Cannot modify a read-only dataset");
  Fire(TQLXDataSetEvent::BeforeInsert);
  Fire(TQLXDataSetEvent::BeforeScroll);
  UpdateCursorPos();
}

void TQLXBaseDataSet::EndInsertAppend(bool append) {
  SetState(TQLXDataSetState::dsInsert);
  try {
    // If the handler fails, the insert is given up: the state returns to browse, and Resync
    // rebuilds the window without the new buffer.
    DoOnNewRecord();
  } catch (...) {
    state_ = TQLXDataSetState::dsBrowse;
    DataEvent(TQLXDataEvent::deUpdateState);
    Resync();
    throw;
  }
  if (append) {
    // The rows before the end join the window behind the new record.
    InternalLast();
    CursorPosChanged();
    // The new record at index 0 is flagged bfEOF, so the cursor is not moved away from the end and
    // the first fetch brings the last stored record. Each fetch pushes the new record one row
    // down; in a full window of 5 it ends at index 4.
    GetPriorRecords();
  }
  // Values set in OnNewRecord do not count as changes by the user, so CheckBrowseMode cancels a
  // new record that was not touched afterwards.
  modified_ = false;
  DataEvent(TQLXDataEvent::deDataSetChange);
  Fire(TQLXDataSetEvent::AfterInsert);
  Fire(TQLXDataSetEvent::AfterScroll);
}

// Places the new record before the active one. The buffer after the window is rotated into the
// active place; if the window was full, its last record drops out into the temporary buffer.
void TQLXBaseDataSet::Insert() {
  BeginInsertAppend();
  TQLXBookmark current;
  if (recordCount_ > 0) GetBookmarkData(*buffers_[static_cast<std::size_t>(activeRecord_)], current);
  MoveBuffer(recordCount_, activeRecord_);
  TQLXRecordBuffer& buffer = *buffers_[static_cast<std::size_t>(activeRecord_)];
  InitRecord(buffer);
  if (recordCount_ == 0) {
    SetBookmarkFlag(buffer, TQLXBookmarkFlag::bfBOF);
  } else {
    // The new record carries the bookmark of the record it was put before, which marks its place.
    // In an empty dataset there is none, and bfBOF is set instead.
    SetBookmarkData(buffer, current);
    SetBookmarkFlag(buffer, TQLXBookmarkFlag::bfInserted);
  }
  if (recordCount_ < bufferCount_) ++recordCount_;
  bof_ = eof_ = false;
  EndInsertAppend(false);
}

void TQLXBaseDataSet::Append() {
  BeginInsertAppend();
  // The new record alone in the window; the cursor still stands on the
  // record that was active, which a copying new record reads.
  MoveBuffer(recordCount_, 0);
  TQLXRecordBuffer& buffer = *buffers_[0];
  InitRecord(buffer);
  // Marks the new record as standing behind all others; it needs no neighbour's bookmark.
  SetBookmarkFlag(buffer, TQLXBookmarkFlag::bfEOF);
  recordCount_ = 1;
  activeRecord_ = 0;
  bof_ = false;
  eof_ = true;
  EndInsertAppend(true);
}

// Starts a new record, sets its fields and stores it in one call. Values go to the fields by
// position: surplus values are ignored, and fields without a value keep what the new record gave
// them.
void TQLXBaseDataSet::AddRecord(const std::vector<TQLXVariant>& values, bool append) {
  ScrollScope scroll(*this);
  if (append) Append();
  else Insert();
  try {
    const std::size_t count = std::min(values.size(), fields_.size());
    for (std::size_t i = 0; i < count; ++i)
      if (!std::holds_alternative<std::monostate>(values[i])) fields_[i]->SetValue(values[i]);
    DataEvent(TQLXDataEvent::deCheckBrowseMode);
    Fire(TQLXDataSetEvent::BeforePost);
    CheckRequiredFields();
    InternalAddRecord(*ActiveBuffer(), append);
  } catch (...) {
    try {
      // A failed add leaves no half-entered record behind. A further failure in Cancel is
      // swallowed so that the caller gets the first one.
      Cancel();
    } catch (...) {
    }
    throw;
  }
  for (auto& field : fields_) field->SetModified(false);
  SetState(TQLXDataSetState::dsBrowse);
  Resync();
  Fire(TQLXDataSetEvent::AfterPost);
  scroll.Done();
}

void TQLXBaseDataSet::CheckRequiredFields() const {
  // Calculated and lookup fields are exempt even if marked required; only data fields are tested.
  for (const auto& field : fields_)
    if (field->Required() && field->FieldKind() == TQLXFieldKind::fkData && field->IsNull())
      DatabaseError("Field '" + field->DisplayName() + "' must have a value");
}

// Asks the links to write what their controls hold into the fields. Key entry is allowed too,
// since its values also come from controls.
void TQLXBaseDataSet::UpdateRecord() {
  if (!IsEditState(state_) && state_ != TQLXDataSetState::dsSetKey)
    DatabaseError("Dataset not in edit or insert mode");
  DataEvent(TQLXDataEvent::deUpdateRecord);
}

// Stores the record, or ends key entry. If a check, a handler or InternalPost throws, the state
// stays as it was and the user can correct the record.
void TQLXBaseDataSet::Post() {
  ScrollScope scroll(*this);
  UpdateRecord();
  if (state_ == TQLXDataSetState::dsSetKey) {
    PostKeyBuffer(true);
  } else if (IsEditState(state_)) {
    DataEvent(TQLXDataEvent::deCheckBrowseMode);
    Fire(TQLXDataSetEvent::BeforePost);
    // Comes after BeforePost, so the handler can still fill in a required field.
    CheckRequiredFields();
    InternalPost();
    for (auto& field : fields_) field->SetModified(false);
    SetState(TQLXDataSetState::dsBrowse);
    // The window is built again around the cursor, since the stored record may now have another
    // place in the order.
    Resync();
    Fire(TQLXDataSetEvent::AfterPost);
  }
  scroll.Done();
}

void TQLXBaseDataSet::Cancel() {
  using enum TQLXDataSetState;
  if (state_ == dsSetKey) {
    PostKeyBuffer(false);
    return;
  }
  if (!IsEditState(state_)) return;
  DataEvent(TQLXDataEvent::deCheckBrowseMode);
  Fire(TQLXDataSetEvent::BeforeCancel);
  // Remembered here because the state has already changed when the matching AfterScroll is due.
  const bool scrolled = state_ == dsInsert;
  if (scrolled) Fire(TQLXDataSetEvent::BeforeScroll);
  // The cancel of an edit needs the cursor on the edited record. A new record is not in the
  // cursor, so an insert skips this.
  if (state_ == dsEdit) UpdateCursorPos();
  try {
    InternalCancel();
  } catch (...) {
    // Back to browse however the engine's cancel ends.
    for (auto& field : fields_) field->SetModified(false);
    state_ = dsBrowse;
    NotifyAfterFailure(TQLXDataEvent::deUpdateState, 0);
    throw;
  }
  for (auto& field : fields_) field->SetModified(false);
  SetState(dsBrowse);
  // While the object is being destroyed, no more records are fetched and no more handlers are
  // called.
  if (destroying_) return;
  Resync();
  Fire(TQLXDataSetEvent::AfterCancel);
  if (scrolled) Fire(TQLXDataSetEvent::AfterScroll);
}

void TQLXBaseDataSet::DoBeforeDelete() { Fire(TQLXDataSetEvent::BeforeDelete); }

// For a record not stored yet, or during key entry, deleting simply means cancelling. Otherwise
// the cursor is brought to the active record, which InternalDelete then removes.
void TQLXBaseDataSet::Delete() {
  CheckActive();
  using enum TQLXDataSetState;
  if (state_ == dsInsert || state_ == dsSetKey) {
    Cancel();
    return;
  }
  if (recordCount_ == 0) DatabaseError("Cannot perform this operation on an empty dataset");
  DataEvent(TQLXDataEvent::deCheckBrowseMode);
  DoBeforeDelete();
  Fire(TQLXDataSetEvent::BeforeScroll);
  UpdateCursorPos();
  InternalDelete();
  // Also ends an edit that was open on the deleted record, without posting it.
  SetState(dsBrowse);
  Resync();
  Fire(TQLXDataSetEvent::AfterDelete);
  Fire(TQLXDataSetEvent::AfterScroll);
}

// Called first by operations that need the browse state. It ends a pending edit or key entry, and
// if the post fails, the exception stops the calling operation too.
void TQLXBaseDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(TQLXDataEvent::deCheckBrowseMode);
  using enum TQLXDataSetState;
  if (IsEditState(state_)) {
    // Must run before modified_ is tested, because values still held in the controls set it only
    // when they reach the fields.
    UpdateRecord();
    if (modified_) Post();
    else Cancel();
  } else if (state_ == dsSetKey) {
    Post();
  }
}

// ----- Bookmarks ------------------------------------------------------------------------

void TQLXBaseDataSet::GetBookmarkData(const TQLXRecordBuffer& buffer, TQLXBookmark& bookmark) {
  bookmark = buffer.Bookmark;
}

void TQLXBaseDataSet::SetBookmarkData(TQLXRecordBuffer& buffer, const TQLXBookmark& bookmark) {
  // A bookmark of equal size is copied into the existing storage, which avoids an allocation.
  if (buffer.Bookmark.size() == bookmark.size())
    std::copy(bookmark.begin(), bookmark.end(), buffer.Bookmark.begin());
  else
    buffer.Bookmark = bookmark;
}

// Returns an empty bookmark if there is no stored record to mark, for example in an insert or an
// empty dataset. GotoBookmark ignores an empty one, so the pair needs no test in between.
TQLXBookmark TQLXBaseDataSet::GetBookmark() {
  TQLXBookmark bookmark;
  TQLXRecordBuffer* buffer = ActiveBuffer();
  if (buffer != nullptr && GetBookmarkFlag(*buffer) == TQLXBookmarkFlag::bfCurrent &&
      (state_ == TQLXDataSetState::dsBrowse || state_ == TQLXDataSetState::dsEdit ||
       state_ == TQLXDataSetState::dsBlockRead))
    GetBookmarkData(*buffer, bookmark);
  return bookmark;
}

void TQLXBaseDataSet::GotoBookmark(const TQLXBookmark& bookmark) {
  if (bookmark.empty()) return;
  ScrollScope scroll(*this);
  CheckBrowseMode();
  Fire(TQLXDataSetEvent::BeforeScroll);
  // This moves just the cursor; Resync then builds the window around it, with the record near the
  // middle.
  InternalGotoBookmark(bookmark);
  Resync(true);
  Fire(TQLXDataSetEvent::AfterScroll);
  scroll.Done();
}

// ----- Events to the links ------------------------------------------------------------------

void TQLXBaseDataSet::DataEvent(TQLXDataEvent event, std::intptr_t info) {
  if (event == TQLXDataEvent::deFieldChange) {
    auto* field = reinterpret_cast<TQLXField*>(info);
    // Only a change of a data field starts a recalculation, so the values that calculating sets do
    // not start another one here.
    if (field != nullptr && field->FieldKind() == TQLXFieldKind::fkData && autoCalcFields_ &&
        state_ != TQLXDataSetState::dsSetKey && hasCalcFields_) {
      if (TQLXRecordBuffer* buffer = ActiveBuffer()) CalculateFields(*buffer);
    }
    // Comes before the test of disableCount_, so an edit made with disabled controls is still
    // known as modified and gets posted.
    modified_ = true;
  }
  if (disableCount_ > 0) return;
  // A block read walks the records past the controls; they hear of the
  // state only.
  if (state_ == TQLXDataSetState::dsBlockRead && event != TQLXDataEvent::deUpdateState) return;
  NotifyLinks(event, info);
}

void TQLXBaseDataSet::NotifyLinks(TQLXDataEvent event, std::intptr_t info) {
  // Links may leave their sources while they hear the event: walk by
  // position (and copy nothing, a scroll must not allocate).
  for (std::size_t i = 0; i < dataSources_.size(); ++i) dataSources_[i]->DataEvent(event, info);
}

// Calls nest: two calls need two of EnableControls. The state is remembered at the first one, to
// be compared when the controls come back.
void TQLXBaseDataSet::DisableControls() {
  if (disableCount_ == 0) disableState_ = state_;
  ++disableCount_;
}

void TQLXBaseDataSet::EnableControls() {
  if (disableCount_ == 0) return;
  if (--disableCount_ > 0) return;
  // The links missed every event meanwhile. They hear of the state if it differs now, and an open
  // dataset then sends one full change for all moves and edits.
  if (state_ != disableState_) NotifyLinks(TQLXDataEvent::deUpdateState, 0);
  if (state_ != TQLXDataSetState::dsInactive) NotifyLinks(TQLXDataEvent::deDataSetChange, 0);
}

// ----- Data sources ----------------------------------------------------------------------

TQLXDataSource::TQLXDataSource(TQLXBaseDataSet* dataSet) { SetDataSet(dataSet); }

// Leaving the dataset first lets the links switch off while the source still exists. Clearing
// their pointers then keeps each link's destructor from reaching into a destroyed list.
TQLXDataSource::~TQLXDataSource() {
  SetDataSet(nullptr);
  for (TQLXDataLink* link : links_) link->dataSource_ = nullptr;
}

void TQLXDataSource::SetDataSet(TQLXBaseDataSet* value) {
  if (value == dataSet_) return;
  if (dataSet_ != nullptr) {
    auto& list = dataSet_->dataSources_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  TQLXBaseDataSet* old = dataSet_;
  dataSet_ = value;
  if (dataSet_ != nullptr) dataSet_->dataSources_.push_back(this);
  NotifyActive();
  // The old dataset may no longer need so large a window without these links, and the new one may
  // need a larger one.
  if (old != nullptr && old->Active()) old->UpdateBufferCount();
  if (dataSet_ != nullptr) dataSet_->UpdateBufferCount();
}

void TQLXDataSource::SetEnabled(bool value) {
  if (value == enabled_) return;
  enabled_ = value;
  NotifyActive();
}

TQLXDataSetState TQLXDataSource::State() const {
  // A disabled source looks closed to its links, although the dataset may be open.
  if (dataSet_ == nullptr || !enabled_) return TQLXDataSetState::dsInactive;
  return dataSet_->State();
}

void TQLXDataSource::NotifyActive() {
  // Works on a copy, because a link may join or leave the source while it handles the change.
  const std::vector<TQLXDataLink*> links = links_;
  for (TQLXDataLink* link : links) link->UpdateState();
}

void TQLXDataSource::DataEvent(TQLXDataEvent event, std::intptr_t info) {
  if (!enabled_) return;
  for (std::size_t i = 0; i < links_.size(); ++i) links_[i]->DataEvent(event, info);
}

// ----- Data links ----------------------------------------------------------------------

TQLXDataLink::TQLXDataLink() = default;

// Leaves the list before the window is counted again. The fetches this may cause can throw, and a
// destructor must not, so failures end here.
TQLXDataLink::~TQLXDataLink() {
  if (dataSource_ != nullptr) {
    auto& list = dataSource_->links_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    if (TQLXBaseDataSet* dataSet = dataSource_->DataSet()) {
      try {
        dataSet->UpdateBufferCount();
      } catch (...) {
      }
    }
  }
}

TQLXBaseDataSet* TQLXDataLink::DataSet() const {
  return dataSource_ != nullptr ? dataSource_->DataSet() : nullptr;
}

void TQLXDataLink::SetDataSource(TQLXDataSource* value) {
  if (value == dataSource_) return;
  if (dataSource_ != nullptr) {
    auto& list = dataSource_->links_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    if (TQLXBaseDataSet* dataSet = dataSource_->DataSet()) dataSet->UpdateBufferCount();
  }
  dataSource_ = value;
  if (dataSource_ != nullptr) {
    dataSource_->links_.push_back(this);
    // The window gets its new size before UpdateState, so ActiveChanged already finds enough
    // records in it.
    if (TQLXBaseDataSet* dataSet = dataSource_->DataSet()) dataSet->UpdateBufferCount();
  }
  UpdateState();
}

void TQLXDataLink::SetBufferCount(std::int32_t value) {
  value = std::max(value, 1);
  if (value == bufferCount_) return;
  // Stored before the dataset counts again, because it asks each link for its number.
  bufferCount_ = value;
  if (TQLXBaseDataSet* dataSet = DataSet()) {
    dataSet->UpdateBufferCount();
    UpdateRange();
  }
}

std::int32_t TQLXDataLink::ActiveRecord() const {
  TQLXBaseDataSet* dataSet = DataSet();
  if (dataSet == nullptr || !active_) return 0;
  // Converts from the dataset's window to this link's rows: active record 7 with firstRecord_ 5 is
  // row 2.
  return dataSet->activeRecord_ - firstRecord_;
}

// Changes just the index that the fields read through: no event is sent and the cursor does not
// move. Code that visits another row to read it has to set the old row again.
void TQLXDataLink::SetActiveRecord(std::int32_t value) {
  TQLXBaseDataSet* dataSet = DataSet();
  if (dataSet == nullptr || !active_) return;
  dataSet->activeRecord_ =
      std::clamp(firstRecord_ + value, 0, std::max(dataSet->recordCount_ - 1, 0));
}

std::int32_t TQLXDataLink::RecordCount() const {
  TQLXBaseDataSet* dataSet = DataSet();
  if (dataSet == nullptr || !active_) return 0;
  // With 12 records in the window, firstRecord_ 5 and room for 10 rows, the link shows 7.
  return std::clamp(dataSet->recordCount_ - firstRecord_, 0, bufferCount_);
}

bool TQLXDataLink::Edit() {
  TQLXBaseDataSet* dataSet = DataSet();
  if (dataSet == nullptr || !active_) return false;
  if (!editing_ && dataSource_->AutoEdit()) dataSet->Edit();
  // editing_ is not set here: the dataset's change of state comes back through UpdateState and
  // sets it. Without AutoEdit the present value is returned unchanged.
  return editing_;
}

// Moves the link's rows as little as needed to contain the active record. With 5 rows from 0 and
// the active record at 9, firstRecord_ becomes 5.
void TQLXDataLink::UpdateRange() {
  TQLXBaseDataSet* dataSet = DataSet();
  if (dataSet == nullptr) return;
  const std::int32_t active = dataSet->activeRecord_;
  if (active < firstRecord_) firstRecord_ = active;
  if (active >= firstRecord_ + bufferCount_) firstRecord_ = active - bufferCount_ + 1;
  // The last start that leaves no empty rows while records remain above: 8 records in 5 rows give
  // 3, so a start of 6 is pulled back to 3.
  const std::int32_t lastStart = std::max(dataSet->recordCount_ - bufferCount_, 0);
  if (firstRecord_ > lastStart) firstRecord_ = std::min(lastStart, active);
  if (firstRecord_ < 0) firstRecord_ = 0;
}

// Compares with the flags kept from last time, so the callbacks run on a real change and repeated
// calls do nothing. Activity is settled before editing, and key entry counts as editing.
void TQLXDataLink::UpdateState() {
  const bool active = dataSource_ != nullptr && dataSource_->State() != TQLXDataSetState::dsInactive;
  if (active != active_) {
    active_ = active;
    firstRecord_ = 0;
    ActiveChanged();
  }
  const TQLXDataSetState state =
      dataSource_ != nullptr ? dataSource_->State() : TQLXDataSetState::dsInactive;
  const bool editing = state == TQLXDataSetState::dsEdit || state == TQLXDataSetState::dsInsert ||
                       state == TQLXDataSetState::dsSetKey;
  if (editing != editing_) {
    editing_ = editing;
    EditingChanged();
  }
}

void TQLXDataLink::DataEvent(TQLXDataEvent event, std::intptr_t info) {
  switch (event) {
    case TQLXDataEvent::deUpdateState:
      UpdateState();
      break;
    case TQLXDataEvent::deFieldChange:
    case TQLXDataEvent::deRecordChange:
      // While this link writes its own data into a field, the change that follows is not reported
      // back to it.
      if (active_ && !updating_) RecordChanged(reinterpret_cast<TQLXField*>(info));
      break;
    case TQLXDataEvent::deDataSetChange:
    case TQLXDataEvent::deLayoutChange:
      if (active_) {
        UpdateRange();
        if (event == TQLXDataEvent::deLayoutChange) LayoutChanged();
        else DataSetChanged();
      }
      break;
    case TQLXDataEvent::deDataSetScroll:
      if (active_) {
        const std::int32_t before = firstRecord_;
        // The records moved up by info rows, so the first row moves with them before UpdateRange
        // corrects it. With 10 rows, the active record at 9 and info 1, it goes 0, -1 and back to
        // 0, and the reported distance is 1.
        firstRecord_ -= static_cast<std::int32_t>(info);
        UpdateRange();
        DataSetScrolled(firstRecord_ - before + static_cast<std::int32_t>(info));
      }
      break;
    case TQLXDataEvent::deUpdateRecord:
      if (active_) {
        updating_ = true;
        // Cleared on a throw as well; otherwise the link would stay deaf to record changes.
        ScopeExit done([this] { updating_ = false; });
        UpdateData();
      }
      break;
    case TQLXDataEvent::deCheckBrowseMode:
      if (active_) CheckBrowseMode();
      break;
  }
}

// ----- Master links -----------------------------------------------------------------------

std::vector<TQLXField*> TQLXMasterDataLink::Fields() const {
  std::vector<TQLXField*> fields;
  TQLXBaseDataSet* dataSet = DataSet();
  if (dataSet == nullptr || !Active()) return fields;
  std::size_t start = 0;
  while (start <= fieldNames_.size()) {
    std::size_t end = fieldNames_.find(';', start);
    if (end == std::string::npos) end = fieldNames_.size();
    std::string name = fieldNames_.substr(start, end - start);
    // An unknown name raises an error here; empty parts between semicolons are skipped.
    if (!name.empty()) fields.push_back(&dataSet->FieldByName(name));
    start = end + 1;
  }
  return fields;
}

void TQLXMasterDataLink::MasterChanged() {
  if (onMasterChange_) onMasterChange_();
}

void TQLXMasterDataLink::ActiveChanged() {
  // The opening of the master counts as a change, so the detail is positioned at once; its closing
  // calls the other handler.
  if (Active()) MasterChanged();
  else if (onMasterDisable_) onMasterDisable_();
}

void TQLXMasterDataLink::RecordChanged(TQLXField* field) {
  // Only a change of a followed field moves the detail; a record change
  // without a field is a move of the master.
  if (field == nullptr) {
    MasterChanged();
    return;
  }
  // The names are looked up again for each change, since the master may have built new field
  // objects when it was reopened.
  for (TQLXField* followed : Fields())
    if (followed == field) {
      MasterChanged();
      return;
    }
}

// These three events may each mean another master record. The handler is called without comparing
// key values, so it can run when they are unchanged.
void TQLXMasterDataLink::DataSetChanged() { MasterChanged(); }
void TQLXMasterDataLink::DataSetScrolled(std::int32_t /*distance*/) { MasterChanged(); }
void TQLXMasterDataLink::LayoutChanged() { MasterChanged(); }

// ----- Links --------------------------------------------------------------------------

bool TQLXBaseDataSet::IsLinkedTo(const TQLXDataSource* source) const {
  // A chain of masters is short; the bound only guards a circle made
  // elsewhere.
  for (int depth = 0; source != nullptr && depth < 1024; ++depth) {
    // Follows source, dataset and that dataset's own master source upwards. Arriving at this
    // dataset means that linking it to the given source would close a circle.
    const TQLXBaseDataSet* dataSet = source->DataSet();
    if (dataSet == nullptr) return false;
    if (dataSet == this) return true;
    source = dataSet->LinkedSource();
  }
  return false;
}

}  // namespace quillbase
