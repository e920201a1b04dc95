/*
 * Gives configuration objects their shared behaviour: identity, names, change marking, streaming
 * and the record of which objects refer to which. A list is itself such an object and either owns
 * its members or only points at them. Requests for the version, character set, new IDs and the
 * modified flag travel up to the root, while searches for references and notices of a rename or
 * drop travel down through the lists to their members. Lists share a change count that must rise
 * whenever the entries or a listed name change, because the name index is trusted only while that
 * count stands still.
 */
#include "qlxconfigobj.h"

#include <algorithm>
#include <atomic>
#include <typeinfo>

#include "qlxcommon.h"
#include "qlxdependencies.h"
#include "qlxenv.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxliteral.h"
#include "qlxmath.h"
#include "qlxstring.h"

namespace qlx {

namespace {

// Any other value gives 0, including the -1 that GetCharacterSet returns for an object without a
// root.
Int32 SizeByCharacterSet(Int32 characterSet, Int32 ansi, Int32 unicode) {
  if (characterSet == CHARSET_ANSI) return ansi;
  if (characterSet == CHARSET_UNICODE) return unicode;
  return 0;
}

// The process-wide counter behind MakeTemporaryName.
std::atomic<Int32> uniqueNameCounter{0};

}  // namespace

// Here and in the five functions below the Unicode size is twice the ANSI size, so a change to one
// number of a pair needs the same change to the other.
Int32 MinIndexPageSize(Int32 characterSet) {
  return SizeByCharacterSet(characterSet, 1024, 2048);
}
Int32 DefaultIndexPageSize(Int32 characterSet) {
  return SizeByCharacterSet(characterSet, 4096, 8192);
}
Int32 MinBlobBlockSize(Int32 characterSet) {
  return SizeByCharacterSet(characterSet, 64, 128);
}
Int32 DefaultBlobBlockSize(Int32 characterSet) {
  return SizeByCharacterSet(characterSet, 512, 1024);
}
Int32 MinPublishBlockSize(Int32 characterSet) {
  return SizeByCharacterSet(characterSet, 64, 128);
}
Int32 DefaultPublishBlockSize(Int32 characterSet) {
  return SizeByCharacterSet(characterSet, 512, 1024);
}

// ---------------------------------------------------------------------------
// TQLXConfigObject

TQLXConfigObject::TQLXConfigObject(TQLXConfigObject* root) : root_(root) {}

TQLXConfigObject::~TQLXConfigObject() = default;

// The raise methods use this to choose between a message that names the parent and one that does
// not, so both texts must be present.
bool TQLXConfigObject::HasParent() const {
  return !GetParentTypeName().empty() && !GetParentName().empty();
}

// An object without an owner, or owned by something other than a list, has its name checked; only
// a list can waive the rule for its members.
bool TQLXConfigObject::NameRuleApplies() const {
  const auto* list = dynamic_cast<const TQLXConfigObjects*>(owner_);
  return !list || list->ChecksMemberNames();
}

// The plural in the text is made by adding an "s" to the type name, so GetTypeName has to return a
// singular that takes one.
void TQLXConfigObject::RaiseMaximumNumberReached(Int32 maximum) const {
  if (HasParent())
    throw EQLXException(
        ecMaximumReached,
        FormatText("The maximum number of %ss in the %s %s has been reached (%s)",
                   {GetTypeName(), GetParentTypeName(), GetParentName(), Int32ToStr(maximum)}));
  throw EQLXException(ecMaximumReached, FormatText("The maximum number of %ss has been reached (%s)",
                                      {GetTypeName(), Int32ToStr(maximum)}));
}

void TQLXConfigObject::RaiseMetadataError(const std::string& reason, Int32 line,
                                          Int32 column) const {
  std::string message;
  if (HasParent())
    message = FormatText("There is an error in the metadata for the %s %s in the %s %s (%s)",
                         {GetTypeName(), GetName(), GetParentTypeName(), GetParentName(), reason});
  else
    message = FormatText("There is an error in the metadata for the %s %s (%s)",
                         {GetTypeName(), GetName(), reason});
  throw EQLXException(ecMetadata, message, line, column);
}

// The test against this keeps an object that is its own root from calling itself without end; the
// same guard stands in the three methods below.
Int32 TQLXConfigObject::GetCharacterSet() const {
  return root_ && root_ != this ? root_->GetCharacterSet() : -1;
}

Int64 TQLXConfigObject::GetVersion() const {
  return root_ && root_ != this ? root_->GetVersion() : 0;
}

bool TQLXConfigObject::GetModified() const {
  return root_ && root_ != this ? root_->GetModified() : false;
}

// Only a change to something that is stored may mark the tree. An object with no owner yet is
// still being built, so its setters leave the root alone until it has been given to a list.
void TQLXConfigObject::SetModified(bool flag) {
  if (root_ && root_ != this && owner_ && !system_ && !temporary_ && !transient_)
    root_->SetModified(flag);
}

void TQLXConfigObject::RaiseInvalidIdentifier(const std::string& name) const {
  if (HasParent())
    throw EQLXException(ecInvalidIdentifier,
                        FormatText("Invalid %s identifier '%s' in the %s %s",
                                   {GetTypeName(), name, GetParentTypeName(), GetParentName()}));
  throw EQLXException(ecInvalidIdentifier, FormatText("Invalid %s identifier '%s'", {GetTypeName(), name}));
}

// A list is passed over: a member asks its list, and the list answers with the name of its own
// owner, so messages name the containing object and not the list.
std::string TQLXConfigObject::GetParentName() const {
  if (!owner_) return {};
  if (dynamic_cast<const TQLXConfigObjects*>(owner_)) return owner_->GetParentName();
  return owner_->GetName();
}

std::string TQLXConfigObject::GetParentTypeName() const {
  if (!owner_) return {};
  if (dynamic_cast<const TQLXConfigObjects*>(owner_)) return owner_->GetParentTypeName();
  return owner_->GetTypeName();
}

void TQLXConfigObject::RaiseSystemObjectError() const {
  if (HasParent())
    throw EQLXException(
        ecSystemObject, FormatText("This operation cannot be performed on the system %s %s "
                        "in the %s %s or any privileges granted to it",
                        {GetTypeName(), GetName(), GetParentTypeName(), GetParentName()}));
  throw EQLXException(ecSystemObject, FormatText("This operation cannot be performed on the system %s %s or "
                                      "any privileges granted to it",
                                      {GetTypeName(), GetName()}));
}

// Clearing the valid flag is what makes the next RefreshDependents collect again; until then
// HasDependents reports none.
void TQLXConfigObject::ResetDependents() {
  if (dependents_) dependents_->Clear();
  dependentsValid_ = false;
}

bool TQLXConfigObject::HasDependents() const {
  return dependents_ && dependents_->Count() > 0;
}

// Looks for a mutual reference: something refers to this object, and the object owning that
// something is in turn referred to by this object or one of its parts. Only the direct dependents
// are tried here.
bool TQLXConfigObject::IsInReferenceCycle() {
  RefreshDependents();
  if (!HasDependents()) return false;
  for (Int32 i = 0; i < dependents_->Count(); ++i) {
    TQLXConfigObject* ownerObject = dependents_->GetItem(i)->GetOwnerObject();
    if (ownerObject->IsReferencedBy(this, false)) return true;
  }
  return false;
}

// Each source list hands the target on to its members, and those that refer to it are reported
// through CollectReference. Null entries among the sources are allowed.
void TQLXConfigObject::CollectDependents() {
  for (TQLXConfigObjects* list : DependentSources())
    if (list) list->CollectReference(this);
}

void TQLXConfigObject::CollectReference(TQLXConfigObject* target) {
  if (target) ReportReferencesTo(*this, *target);
}

// The list is made on first use, so an object that nobody asks about carries only a null pointer.
// It stays owned by this object, and callers must not free it.
TQLXSelectedConfigObjects* TQLXConfigObject::GetDependents() {
  if (!dependents_) {
    dependents_ = std::make_unique<TQLXSelectedConfigObjects>(root_);
    dependents_->SetOwner(this);
  }
  return dependents_.get();
}

// The action is put after "cannot be", so callers pass a participle such as "dropped". The four
// texts cover each combination of this object and the dependent having a parent or not.
void TQLXConfigObject::RaiseStillReferenced(TQLXConfigObject* dependent,
                                            const std::string& action) const {
  const bool dependentHasParent = dependent->HasParent();
  const bool hasParent = HasParent();
  std::string message;
  if (hasParent && dependentHasParent)
    message = FormatText(
        "The %s %s in the %s %s cannot be %s because it is still referenced by the %s %s in the "
        "%s %s",
        {GetTypeName(), GetName(), GetParentTypeName(), GetParentName(), action,
         dependent->GetTypeName(), dependent->GetName(), dependent->GetParentTypeName(),
         dependent->GetParentName()});
  else if (dependentHasParent)
    message = FormatText(
        "The %s %s cannot be %s because it is still referenced by the %s %s in the %s %s",
        {GetTypeName(), GetName(), action, dependent->GetTypeName(), dependent->GetName(),
         dependent->GetParentTypeName(), dependent->GetParentName()});
  else if (hasParent)
    message = FormatText(
        "The %s %s in the %s %s cannot be %s because it is still referenced by the %s %s",
        {GetTypeName(), GetName(), GetParentTypeName(), GetParentName(), action,
         dependent->GetTypeName(), dependent->GetName()});
  else
    message = FormatText(
        "The %s %s cannot be %s because it is still referenced by the %s %s",
        {GetTypeName(), GetName(), action, dependent->GetTypeName(), dependent->GetName()});
  throw EQLXException(ecStillReferenced, message);
}

// Lets a reference held by a part count as held by the object that owns the part. IsReferencedBy
// relies on this when it compares dependents with a whole object.
bool TQLXConfigObject::IsPartOf(TQLXConfigObject* obj) {
  if (obj == this) return true;
  TQLXConfigObject* ownerObject = GetOwnerObject();
  return ownerObject != this && ownerObject == obj;
}

void TQLXConfigObject::AddToSelection(TQLXConfigObjects& list) {
  if (hidden_) return;
  // Zero means unmarked. A mark left from earlier work would make IsReferencedBy pass over this
  // object when it is told to skip marked ones.
  orderMark_ = 0;
  list.Add(this);
}

// An ID that is already set is kept, so an object that was loaded or copied does not use up a new
// number when it is added to a list.
void TQLXConfigObject::AssignNewID() {
  if (id_ == 0 && root_) SetID(root_->NewID());
}

Int64 TQLXConfigObject::GetMemorySize() const {
  Int64 size = static_cast<Int64>(sizeof(TQLXConfigObject)) + TextLength(name_) +
               TextLength(loadedName_) + TextLength(description_);
  if (dependents_) size += dependents_->GetMemorySize();
  return size;
}

bool TQLXConfigObject::IsValidIdentifier(const std::string& name) const {
  return IsValidName(name);
}

// An empty name fails only for types that must be named. Temporary objects are excused from the
// length limit but not from the identifier rule.
void TQLXConfigObject::ValidateName(const std::string& name) const {
  if (!NameRuleApplies()) return;
  if (IsNamed() && name.empty()) RaiseInvalidIdentifier(name);
  if (!name.empty() && IsIdentifierChecked()) {
    if (!IsValidIdentifier(name) || (!temporary_ && TextLength(name) > MAX_CONFIG_NAME_LENGTH))
      RaiseInvalidIdentifier(name);
  }
}

// Gives the object a fresh ID and carries the change to whatever refers to it. With ID 12 and a
// next ID of 57, id_ goes 12, 0, 57, back to 12 during the propagation, and ends at 57.
void TQLXConfigObject::RenewID() {
  const Int32 oldID = id_;
  // AssignNewID does nothing for an ID other than 0, so the old one has to be cleared first.
  id_ = 0;
  AssignNewID();
  const Int32 newID = id_;
  id_ = oldID;
  // Referring objects still match the old ID; the new one holds afterwards
  // whether or not the propagation succeeds.
  struct SetNewID {
    Int32& id;
    Int32 value;
    // Written directly and not through SetID, because AssignNewID has already marked the tree as
    // modified.
    ~SetNewID() { id = value; }
  } setNewID{id_, newID};
  PropagateNewID(newID);
}

// The ID and position are copied along with the content, so the result is a twin of the source;
// RenewID gives it an identity of its own. The owner, the loaded name and the system, temporary
// and transient flags stay as they were.
void TQLXConfigObject::Assign(const TQLXConfigObject& source, bool /*flag*/) {
  indexInOwner_ = source.indexInOwner_;
  id_ = source.id_;
  name_ = source.name_;
  // The name was written past SetName, so the owning list has to be told here or its name index
  // would keep the old key.
  NameChanged();
  description_ = source.description_;
  hidden_ = source.hidden_;
  readOnly_ = source.readOnly_;
  SetModified(true);
  ResetDependents();
}

// The name is compared as names are looked up, the description exactly, so a description that
// differs only in case makes the objects unequal.
bool TQLXConfigObject::IsEqual(const TQLXConfigObject& other, bool compareIDs) const {
  if (compareIDs && id_ != other.id_) return false;
  if (!TextEquals(name_, other.name_)) return false;
  return description_ == other.description_;
}

// Compares type and name only; two versions of one object with different content or IDs still
// match.
bool TQLXConfigObject::IsSameObject(const TQLXConfigObject& other) const {
  return typeid(*this) == typeid(other) && TextEquals(name_, other.name_);
}

void TQLXConfigObject::SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const {
  // The key form leaves out the ID, description and read-only flag, so GetKeyChecksum does not
  // change when only those do.
  if (keyOnly) {
    if (IsNamed()) stream.WriteString(name_);
    stream.WriteBoolean(hidden_);
    return;
  }
  // The ID must stay the first value of the full form: RefreshFromStream reads it ahead to find
  // out which member a record belongs to.
  stream.WriteInteger(id_);
  if (IsNamed()) {
    stream.WriteString(name_);
    stream.WriteString(description_);
  }
  stream.WriteBoolean(hidden_);
  stream.WriteBoolean(readOnly_);
}

// Reads the full form, field for field in the order SaveToStream writes it. Fields are set
// directly and not through the setters, so a load does not mark the tree as modified.
void TQLXConfigObject::LoadFromStream(TQLXMemoryStream& stream) {
  id_ = stream.ReadInteger();
  if (IsNamed()) {
    stream.ReadString(name_);
    NameChanged();
    stream.ReadString(description_);
  }
  hidden_ = stream.ReadBoolean();
  readOnly_ = stream.ReadBoolean();
  // Keeps the name as stored, so that FindByLoadedName can still find the member after a later
  // rename.
  loadedName_ = name_;
  ResetDependents();
  // RefreshFromStream drops each ordinary member that does not have this flag after the read, so
  // an override must still reach this line.
  loaded_ = true;
}

void TQLXConfigObject::CheckNotSystem() const {
  if (system_) RaiseSystemObjectError();
}

// Collects once and keeps the result until it is reset. The busy test ends the recursion when
// objects refer to one another; a call that comes back here then sees whatever has been collected
// so far.
void TQLXConfigObject::RefreshDependents() {
  if (dependentsValid_ || busy_) return;
  BusyGuard guard(*this);
  CollectDependents();
  if (HasDependents()) {
    // Sorting by ID makes the dependent that CheckNotReferenced names independent of the order in
    // which the lists were searched.
    dependents_->SortByID();
    dependents_->RemoveRepeats();
  }
  // Set last, so a collection that raises is tried again by the next call.
  dependentsValid_ = true;
}

// Raises for the first dependent only; a caller that clears that reference may meet the next one
// on its second try. Call it before changing anything, as it leaves the object as it was.
void TQLXConfigObject::CheckNotReferenced(const std::string& action) {
  RefreshDependents();
  if (HasDependents()) RaiseStillReferenced(dependents_->GetItem(0), action);
}

// A rename that comes back to this object through a cycle of references ends at the busy test.
void TQLXConfigObject::NotifyRenamed(const std::string& newName) {
  if (busy_) return;
  BusyGuard guard(*this);
  PropagateRename(newName);
}

void TQLXConfigObject::NotifyDropped() {
  if (busy_) return;
  BusyGuard guard(*this);
  PropagateDrop();
  // Objects that referred to this one may have let go of it, so the collected list can no longer
  // be taken as current.
  dependentsValid_ = false;
}

bool TQLXConfigObject::IsReferencedBy(TQLXConfigObject* obj, bool skipMarked) {
  // Has to run before the guard below is made, because RefreshDependents returns without
  // collecting while the object is busy.
  RefreshDependents();
  // Reached again within its own search, the object answers no, which ends a walk around a
  // reference cycle.
  if (busy_) return false;
  BusyGuard guard(*this);
  if (!HasDependents()) return false;
  for (Int32 i = 0; i < dependents_->Count(); ++i) {
    TQLXConfigObject* dependent = dependents_->GetItem(i);
    if (skipMarked && dependent->OrderMark() != 0) continue;
    if (dependent->IsPartOf(obj)) return true;
  }
  return false;
}

void TQLXConfigObject::SetID(Int32 id) {
  if (id == id_) return;
  id_ = id;
  SetModified(true);
}

// The comparison is exact, so a change of case alone counts as a rename. Trailing blanks are not
// kept: "Abc  " is stored as "Abc".
void TQLXConfigObject::SetName(const std::string& name) {
  if (name == name_) return;
  name_ = TrimRightChar(name, ' ');
  NameChanged();
  SetModified(true);
}

void TQLXConfigObject::SetDescription(const std::string& text) {
  if (text == description_) return;
  description_ = text;
  SetModified(true);
}

// Equal and older versions pass. The zeros stand for line and column, as the error has no place in
// a source text.
void TQLXConfigObject::CheckVersion(Int64 version) const {
  if (version > ENGINE_METADATA_VERSION)
    RaiseMetadataError("The object has been updated by a newer version of the engine", 0, 0);
}

UInt32 TQLXConfigObject::GetKeyChecksum() const {
  TQLXMemoryStream stream(GetCharacterSet());
  SaveToStream(stream, true);
  return stream.CalculateCRC32(0);
}

// Blanks go first because they may hide a line end: "SELECT 1\r\n  " becomes "SELECT 1", while the
// other order would leave the line end in place.
std::string TQLXConfigObject::TrimForSQL(const std::string& text) {
  return TrimRightText(TrimRightChar(text, ' '), "\r\n");
}

// ---------------------------------------------------------------------------
// TQLXConfigObjects

TQLXConfigObjects::TQLXConfigObjects(TQLXConfigObject* root, bool ownsMembers)
    : TQLXConfigObject(root), ownsMembers_(ownsMembers) {}

// A list that only points at its members leaves them to the list that owns them.
TQLXConfigObjects::~TQLXConfigObjects() {
  if (ownsMembers_) FreeAll();
}

// Each member leaves the list before it is deleted, so code run by its destructor cannot find a
// half-destroyed object here.
void TQLXConfigObjects::FreeAll() {
  while (!items_.empty()) {
    TQLXConfigObject* member = items_.back();
    items_.pop_back();
    ++changeCount_;
    delete member;
  }
}

// Changes the entries and nothing else: the owner, ID, checks and member positions are the
// business of the caller.
void TQLXConfigObjects::InsertItem(Int32 index, TQLXConfigObject* obj) {
  ReserveItems(Count() + 1);
  items_.insert(items_.begin() + index, obj);
  ++changeCount_;
}

void TQLXConfigObjects::ReserveItems(Int32 count) {
  if (count <= capacity_) return;
  // Room grows in steps of 8, so a ninth member raises it to 16. GetMemorySize counts this figure,
  // not the number of members.
  capacity_ = RoundUpToMultiple(count, 8);
  items_.reserve(static_cast<size_t>(capacity_));
}

// Neither frees the member nor renumbers those behind it, so the caller has to hold the pointer
// and do both.
void TQLXConfigObjects::RemoveItem(Int32 index) {
  items_.erase(items_.begin() + index);
  ++changeCount_;
}

// Members before the first changed position keep their numbers. Extract and MemberRenamed use
// these positions, so an owning list must renumber after each insert, removal or reorder.
void TQLXConfigObjects::Renumber(Int32 from) {
  for (Int32 i = from; i < Count(); ++i)
    if (items_[static_cast<size_t>(i)]) items_[static_cast<size_t>(i)]->SetIndexInOwner(i);
}

namespace {

// Lists shorter than this are scanned: the index would cost more than it saves.
constexpr size_t kIndexedListSize = 16;

// FNV-1a of the name as FindByName compares it: upper-cased binary, trailing
// blanks dropped.
UInt64 NameKey(std::string_view name) {
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  UInt64 hash = 14695981039346656037ull;
  for (char c : name) {
    hash ^= UpCaseAnsiChar(static_cast<UInt8>(c));
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace

// With 15 members or fewer, or a list with a rule of its own, each member is put to IsDuplicate;
// from 16 on a plain name rule can use the lookup by name.
void TQLXConfigObjects::CheckDuplicate(TQLXConfigObject* obj) {
  if (DuplicateByName() && items_.size() >= kIndexedListSize) {
    if (TQLXConfigObject* member = FindByName(obj->GetName(), false)) RaiseAlreadyExists(member);
    return;
  }
  for (TQLXConfigObject* member : items_)
    if (IsDuplicate(obj, member)) RaiseAlreadyExists(member);
}

// A list that replaces this rule must answer false from DuplicateByName, or CheckDuplicate would
// go on comparing names once the list reaches 16 members.
bool TQLXConfigObjects::IsDuplicate(TQLXConfigObject* obj, TQLXConfigObject* member) const {
  return TextEquals(obj->GetName(), member->GetName());
}

void TQLXConfigObjects::RaiseAlreadyExists(TQLXConfigObject* member) const {
  if (HasParent())
    throw EQLXException(ecAlreadyExists, FormatText("The %s %s already exists in the %s %s",
                                        {member->GetTypeName(), member->GetName(),
                                         GetParentTypeName(), GetParentName()}));
  throw EQLXException(
      ecAlreadyExists, FormatText("The %s %s already exists", {member->GetTypeName(), member->GetName()}));
}

void TQLXConfigObjects::RaiseNotFoundByID(Int32 id) const {
  RaiseNotFound(Int32ToStr(id));
}

void TQLXConfigObjects::RaiseNotFoundByName(const std::string& name) const {
  RaiseNotFound(name);
}

// There is no member to ask for its type, so the list's own type name goes into the text.
void TQLXConfigObjects::RaiseNotFound(const std::string& name) const {
  if (HasParent())
    throw EQLXException(ecDoesNotExist,
                        FormatText("The %s %s does not exist in the %s %s",
                                   {GetTypeName(), name, GetParentTypeName(), GetParentName()}));
  throw EQLXException(ecDoesNotExist, FormatText("The %s %s does not exist", {GetTypeName(), name}));
}

void TQLXConfigObjects::RaiseCorruptCount(Int32 count, Int32 position, Int32 remaining) const {
  const std::string reason = FormatText(
      "Invalid %s count %s at stream position %s, with %s bytes left and a maximum of %s",
      {GetTypeName(), Int32ToStr(count), Int32ToStr(position), Int32ToStr(remaining),
       Int32ToStr(GetMaximumCount())});
  if (HasParent())
    throw EQLXException(ecFileCorrupt, FormatText("The %s %s is corrupt (%s)",
                                                  {GetParentTypeName(), GetParentName(), reason}));
  throw EQLXException(ecFileCorrupt,
                      FormatText("The %s list is corrupt (%s)", {GetTypeName(), reason}));
}

void TQLXConfigObjects::RaiseMaximumReached() const {
  RaiseMaximumNumberReached(GetMaximumCount());
}

// Always a scan from the front. Entries must not be null, which matters for a reference list
// between SetCount and the filling of its places.
TQLXConfigObject* TQLXConfigObjects::FindByID(Int32 id, bool mustExist) const {
  for (TQLXConfigObject* member : items_)
    if (member->ID() == id) return member;
  if (mustExist) RaiseNotFoundByID(id);
  return nullptr;
}


// Has to follow each direct write to name_. An owner that is not a list keeps no index and is not
// told.
void TQLXConfigObject::NameChanged() {
  if (auto* list = dynamic_cast<TQLXConfigObjects*>(owner_)) list->MemberRenamed(*this);
}

void TQLXConfigObjects::MemberRenamed(const TQLXConfigObject& member) {
  // A new member names itself before it is added; only a member in the
  // list makes its index stale.
  const Int32 at = member.IndexInOwner();
  // The position answers at once in the usual case. The search behind it is needed because Assign
  // copies the position of the source, which need not be the place this member has here.
  const bool listed = (at >= 0 && at < Count() && items_[static_cast<size_t>(at)] == &member) ||
                      std::find(items_.begin(), items_.end(), &member) != items_.end();
  if (listed) ++changeCount_;
}

// The index is not repaired in place: one add, removal, reorder or rename raises the count and
// makes all of it stale.
bool TQLXConfigObjects::NameIndexCurrent() const {
  return nameIndexBuiltAt_ == changeCount_;
}

void TQLXConfigObjects::BuildNameIndex() const {
  nameIndex_.clear();
  nameIndex_.reserve(items_.size());
  // A miss can be trusted only when every member's name is the stored one
  // (reference lists, which compare otherwise, compute theirs from the
  // object referred to) and the members are this list's own (renames of
  // another list's members are told to that list).
  nameIndexAnswersMisses_ = ownsMembers_ && DuplicateByName();
  for (size_t i = 0; i < items_.size(); ++i) {
    const std::string name = items_[i]->GetName();
    // One such member is enough to withdraw trust in misses for the whole index; hits remain
    // usable because the name is compared again.
    if (name != items_[i]->Name() || items_[i]->Owner() != this) nameIndexAnswersMisses_ = false;
    nameIndex_.emplace_back(NameKey(name), static_cast<Int32>(i));
  }
  // Pairs sort by key and then by position, which lets FindByName start at the pair of the key and
  // 0 and meet the earliest member first.
  std::sort(nameIndex_.begin(), nameIndex_.end());
  nameIndexBuiltAt_ = changeCount_;
}

// Example with 20 members and a change count of 40: the first lookup finds no current index, notes
// 40 and scans; the second sees that 40 still holds, builds the index and searches it; a rename
// then makes the count 41 and the cycle starts over.
TQLXConfigObject* TQLXConfigObjects::FindByName(const std::string& name, bool mustExist) const {
  if (items_.size() >= kIndexedListSize) {
    // Built once the list has stayed unchanged between two lookups, so a run
    // of adds, each checking for duplicates, never rebuilds it every time.
    if (!NameIndexCurrent() && lastLookupAt_ == changeCount_) BuildNameIndex();
    lastLookupAt_ = changeCount_;
    if (NameIndexCurrent()) {
      // Entries of one key are sorted by position: the first that has the
      // name is the first member of that name.
      const UInt64 key = NameKey(name);
      auto entry = std::lower_bound(nameIndex_.begin(), nameIndex_.end(),
                                    std::pair<UInt64, Int32>{key, 0});
      // Different names can share a key, so an equal key only proposes a member and the text
      // comparison decides.
      for (; entry != nameIndex_.end() && entry->first == key; ++entry)
        if (TextEquals(items_[static_cast<size_t>(entry->second)]->GetName(), name))
          return items_[static_cast<size_t>(entry->second)];
      // When misses cannot be trusted, control falls through to the scan below, which asks each
      // member for its name as it is now.
      if (nameIndexAnswersMisses_) {
        if (mustExist) RaiseNotFoundByName(name);
        return nullptr;
      }
    }
  }
  for (TQLXConfigObject* member : items_)
    if (TextEquals(member->GetName(), name)) return member;
  if (mustExist) RaiseNotFoundByName(name);
  return nullptr;
}

// Scans at any length, since the index holds current names. A member renamed after the load is
// found here under its stored name and not under the new one.
TQLXConfigObject* TQLXConfigObjects::FindByLoadedName(const std::string& name,
                                                      bool mustExist) const {
  for (TQLXConfigObject* member : items_)
    if (TextEquals(member->LoadedName(), name)) return member;
  if (mustExist) RaiseNotFoundByName(name);
  return nullptr;
}

// An owning list frees its members and marks the tree; a reference list only forgets its pointers,
// which changes nothing that is stored.
void TQLXConfigObjects::Clear() {
  if (ownsMembers_) {
    FreeAll();
    SetModified(true);
  } else {
    items_.clear();
    ++changeCount_;
  }
  Changed();
}

std::unique_ptr<TQLXConfigObject> TQLXConfigObjects::NewMemberChecked() {
  std::unique_ptr<TQLXConfigObject> member = CreateMember();
  if (!member) throw EQLXRuntimeError("The object list has no member class");
  return member;
}

// The owner and flags are set before the caller loads or fills the member, so its errors can name
// the parent and its setters know whether to mark the tree. The member is not in the list yet and
// has no ID.
std::unique_ptr<TQLXConfigObject> TQLXConfigObjects::NewMember() {
  std::unique_ptr<TQLXConfigObject> member = NewMemberChecked();
  member->SetOwner(this);
  member->SetSystem(System());
  member->SetTemporary(Temporary());
  member->SetTransient(Transient());
  return member;
}

// Ownership passes to the list at InsertItem: when a check raises before that, the caller still
// has to free the object. The limit and duplicate checks come first, so their failure leaves the
// object untouched. A reference list takes the pointer without checks and leaves owner, ID and
// position alone.
void TQLXConfigObjects::AddChecked(Int32 index, TQLXConfigObject* obj) {
  if (ownsMembers_) {
    CheckLimit();
    CheckDuplicate(obj);
    // Must come before the ID and Validate: the name rule is asked of the owner, and a new ID
    // marks the tree only for an object that has one.
    obj->SetOwner(this);
    // The flags are only ever raised here; a system object added to an ordinary list stays a
    // system object.
    if (System() && !obj->System()) obj->SetSystem(true);
    if (Temporary() && !obj->Temporary()) obj->SetTemporary(true);
    // Temporary objects count on a counter of their own, so they do not use up the root's IDs.
    if (!obj->Temporary())
      obj->AssignNewID();
    else if (obj->ID() == 0)
      obj->SetID(IncrementWrapping(temporaryIDCounter_, 1));
    obj->Validate();
    InsertItem(index, obj);
    Renumber(index);
    if (!obj->System() && !obj->Temporary()) SetModified(true);
  } else {
    InsertItem(index, obj);
  }
  Changed();
}

void TQLXConfigObjects::Add(TQLXConfigObject* obj) {
  AddChecked(Count(), obj);
}

void TQLXConfigObjects::Insert(Int32 index, TQLXConfigObject* obj) {
  AddChecked(index, obj);
}

// Only checks; the caller sets the name afterwards. The object itself is left out of the
// comparison, so a rename from "abc" to "ABC" is allowed.
void TQLXConfigObjects::CheckRename(TQLXConfigObject* obj, const std::string& newName) {
  if (ChecksMemberNames()) ValidateName(newName);
  if (!ownsMembers_) return;
  for (TQLXConfigObject* member : items_)
    if (member != obj && TextEquals(member->GetName(), newName)) RaiseAlreadyExists(member);
}

// An owning list hands the member to the caller, who frees it by dropping the result; a reference
// list returns null. After Delete(1) on four members the last two move to positions 1 and 2. The
// index must be in range, and references to the member are not checked here.
std::unique_ptr<TQLXConfigObject> TQLXConfigObjects::Delete(Int32 index) {
  TQLXConfigObject* member = items_[static_cast<size_t>(index)];
  RemoveItem(index);
  std::unique_ptr<TQLXConfigObject> removed;
  if (ownsMembers_) {
    removed.reset(member);
    Renumber(index);
    SetModified(true);
  }
  Changed();
  return removed;
}

// This flag and the two below are passed to the present members, and NewMember gives them to later
// ones.
void TQLXConfigObjects::SetSystem(bool flag) {
  TQLXConfigObject::SetSystem(flag);
  for (TQLXConfigObject* member : items_) member->SetSystem(flag);
}

void TQLXConfigObjects::SetTemporary(bool flag) {
  TQLXConfigObject::SetTemporary(flag);
  for (TQLXConfigObject* member : items_) member->SetTemporary(flag);
}

void TQLXConfigObjects::SetTransient(bool flag) {
  TQLXConfigObject::SetTransient(flag);
  for (TQLXConfigObject* member : items_) member->SetTransient(flag);
}

std::string TQLXConfigObjects::GetParentName() const {
  return Owner() ? Owner()->GetName() : std::string();
}

void TQLXConfigObjects::CollectReference(TQLXConfigObject* target) {
  // The target is not asked about itself, so a reference to itself does not make it its own
  // dependent.
  for (TQLXConfigObject* member : items_)
    if (member != target) member->CollectReference(target);
}

void TQLXConfigObjects::ReportReferences(TQLXReferenceVisitor& visitor) {
  for (TQLXConfigObject* member : items_)
    if (TQLXEnteredMember entered{visitor, member}) member->ReportReferences(visitor);
}

void TQLXConfigObjects::ReplaceReferencedID(TQLXConfigObject* target, Int32 newID) {
  for (TQLXConfigObject* member : items_) member->ReplaceReferencedID(target, newID);
}

void TQLXConfigObjects::RenameReference(TQLXConfigObject* target, const std::string& newName) {
  for (TQLXConfigObject* member : items_) member->RenameReference(target, newName);
}

void TQLXConfigObjects::DropReference(TQLXConfigObject* target) {
  for (TQLXConfigObject* member : items_) member->DropReference(target);
}

void TQLXConfigObjects::AddToSelection(TQLXConfigObjects& list) {
  for (TQLXConfigObject* member : items_) member->AddToSelection(list);
}

// A reference list counts its pointers but not the objects behind them, which are counted where
// they are owned.
Int64 TQLXConfigObjects::GetMemorySize() const {
  Int64 size =
      TQLXConfigObject::GetMemorySize() + static_cast<Int64>(sizeof(TQLXConfigObject*)) * capacity_;
  if (ownsMembers_)
    for (TQLXConfigObject* member : items_) size += member->GetMemorySize();
  return size;
}

// Counts the list itself, each owned member and whatever those members count below them: three
// members that each report 0 give 4.
Int32 TQLXConfigObjects::GetObjectCount() const {
  Int32 count = 1;
  if (ownsMembers_) {
    count += Count();
    for (TQLXConfigObject* member : items_) count += member->GetObjectCount();
  }
  return count;
}

void TQLXConfigObjects::ResetAllDependents() {
  ResetDependents();
  for (TQLXConfigObject* member : items_) member->ResetAllDependents();
}

// Renews the members' IDs but not the list's own. A reference list must not do this, as its
// members belong to another list.
void TQLXConfigObjects::RenewID() {
  if (!ownsMembers_) return;
  for (TQLXConfigObject* member : items_) member->RenewID();
}

// A negative count is taken as 0. Members are cut from the end, so the rest keep their positions.
// New places get blank members without ID or checks in an owning list and null in a reference
// list, and the caller must fill them. The tree is not marked; SetCountModified does that.
void TQLXConfigObjects::SetCount(Int32 count) {
  if (count < 0) count = 0;
  while (Count() > count) {
    TQLXConfigObject* member = items_.back();
    items_.pop_back();
    ++changeCount_;
    if (ownsMembers_) delete member;
  }
  while (Count() < count) {
    if (ownsMembers_) {
      std::unique_ptr<TQLXConfigObject> member = NewMember();
      member->SetIndexInOwner(Count());
      InsertItem(Count(), member.release());
    } else {
      InsertItem(Count(), nullptr);
    }
  }
}

void TQLXConfigObjects::SetCountModified(Int32 count) {
  const Int32 before = Count();
  SetCount(count);
  if (ownsMembers_ && Count() != before) SetModified(true);
}

void TQLXConfigObjects::CheckLimit() const {
  // Called before an add, so a full list raises: with a maximum of 10 the add at count 9 passes
  // and the one at count 10 does not.
  if (Count() >= GetMaximumCount()) RaiseMaximumReached();
}

// Members are matched by position, and existing ones are overwritten rather than replaced, so
// pointers to them stay valid unless the list shrinks. A reference list copies the pointers. A
// source that is not a list changes nothing.
void TQLXConfigObjects::Assign(const TQLXConfigObject& source, bool flag) {
  const auto* other = dynamic_cast<const TQLXConfigObjects*>(&source);
  if (!other) return;
  if (ownsMembers_) {
    SetCountModified(other->Count());
    for (Int32 i = 0; i < Count(); ++i) GetItem(i)->Assign(*other->GetItem(i), flag);
  } else {
    SetCount(other->Count());
    for (Int32 i = 0; i < Count(); ++i) items_[static_cast<size_t>(i)] = other->GetItem(i);
    // The entries were overwritten in place, which SetCount does not notice when both lists have
    // the same length.
    ++changeCount_;
  }
  Changed();
}

// Order counts: the same members in another order are unequal. Owned members are compared by
// content, references by being the very same object.
bool TQLXConfigObjects::IsEqual(const TQLXConfigObject& other, bool compareIDs) const {
  const auto* list = dynamic_cast<const TQLXConfigObjects*>(&other);
  if (!list || list->Count() != Count()) return false;
  for (Int32 i = 0; i < Count(); ++i) {
    if (ownsMembers_) {
      if (!GetItem(i)->IsEqual(*list->GetItem(i), compareIDs)) return false;
    } else if (GetItem(i) != list->GetItem(i)) {
      return false;
    }
  }
  return true;
}

void TQLXConfigObjects::Validate() {
  ValidateName(Name());
  if (!ownsMembers_) return;
  // A list holding exactly its maximum is full, not invalid; only an Assign
  // from a longer list can make it hold more.
  if (Count() > GetMaximumCount()) RaiseMaximumReached();
  for (TQLXConfigObject* member : items_) member->Validate();
}

void TQLXConfigObjects::Prepare() {
  for (TQLXConfigObject* member : items_) member->Prepare();
}

void TQLXConfigObjects::Unprepare() {
  for (TQLXConfigObject* member : items_) member->Unprepare();
}

bool TQLXConfigObjects::IsReferencedBy(TQLXConfigObject* obj, bool skipMarked) {
  for (TQLXConfigObject* member : items_)
    if (member->IsReferencedBy(obj, skipMarked)) return true;
  return false;
}

namespace {

// Hidden members and empty texts add no separator, so the texts "A", "" and "B" give A and B with
// a single separator between them.
template <typename TextOf>
std::string JoinMemberTexts(const std::vector<TQLXConfigObject*>& members,
                            const std::string& separator, TextOf textOf) {
  std::string result;
  for (TQLXConfigObject* member : members) {
    if (member->Hidden()) continue;
    std::string text = textOf(member);
    if (text.empty()) continue;
    if (!result.empty()) result += separator;
    result += text;
  }
  return result;
}

}  // namespace

std::string TQLXConfigObjects::GetCreateSQL(Int32 options) const {
  return JoinMemberTexts(items_, GetSQLSeparator(),
                         [options](TQLXConfigObject* m) { return m->GetCreateSQL(options); });
}

std::string TQLXConfigObjects::GetDropSQL(Int32 options) const {
  return JoinMemberTexts(items_, GetSQLSeparator(),
                         [options](TQLXConfigObject* m) { return m->GetDropSQL(options); });
}

// System members are left out because each root builds its own, and the count must leave them out
// too: five members with one System member write 4. A reference list writes nothing, not even a
// count, and LoadFromStream matches that.
void TQLXConfigObjects::SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const {
  if (!ownsMembers_) return;
  Int32 count = 0;
  for (TQLXConfigObject* member : items_)
    if (!member->System()) ++count;
  stream.WriteInteger(count);
  for (TQLXConfigObject* member : items_)
    if (!member->System()) member->SaveToStream(stream, keyOnly);
}

void TQLXConfigObjects::LoadFromStream(TQLXMemoryStream& stream) {
  if (!ownsMembers_) return;
  const Int32 position = stream.Position();
  const Int32 count = stream.ReadInteger();
  // Every member takes at least one byte, so the bytes left bound what a
  // count may ask to be made.
  const Int32 remaining = stream.GetRemaining();
  // The bytes left are taken after the count was read: a count of 500 with 120 bytes behind it is
  // refused before a single member is made.
  if (count < 0 || count > GetMaximumCount() || count > remaining)
    RaiseCorruptCount(count, position, remaining);
  // A list that already has members, if only System ones, must be merged. A count of 0 also goes
  // that way, and there drops each member that is not a System one.
  if (count > 0 && Count() == 0)
    LoadNewMembers(stream, count);
  else
    RefreshFromStream(stream, count);
  Changed();
}

void TQLXConfigObjects::LoadNewMembers(TQLXMemoryStream& stream, Int32 count) {
  // Members stay here until the last one has been read, so a read that raises frees them and
  // leaves the list empty.
  std::vector<std::unique_ptr<TQLXConfigObject>> loaded;
  loaded.reserve(static_cast<size_t>(count));
  for (Int32 i = 0; i < count; ++i) {
    std::unique_ptr<TQLXConfigObject> member = NewMember();
    member->SetIndexInOwner(i);
    member->LoadFromStream(stream);
    loaded.push_back(std::move(member));
  }
  // Room is made before any member is released, so the push_back calls below need no new memory
  // and cannot lose a member by raising.
  ReserveItems(count);
  for (std::unique_ptr<TQLXConfigObject>& member : loaded) items_.push_back(member.release());
  ++changeCount_;
}

void TQLXConfigObjects::RefreshFromStream(TQLXMemoryStream& stream, Int32 count) {
  // First every member is read into a new object while the list stays as it
  // is: a member whose ID is already in the list only into a scratch object
  // (the kept object is read again below, so that it keeps its identity),
  // any other for good. The new order is planned on a copy of the entries.
  Int32 first = 0;  // position after the last System member
  for (Int32 i = 0; i < Count(); ++i)
    if (GetItem(i)->System()) first = i + 1;
  std::vector<TQLXConfigObject*> order(items_);
  std::vector<std::unique_ptr<TQLXConfigObject>> created;
  std::vector<std::pair<TQLXConfigObject*, Int32>> kept;  // member, its stream position
  // Example: the list holds a System member 1 and then 5, 7, 9, and the stream holds 9, 12, 5. The
  // order becomes 1, 9, 5, 7, then 1, 9, 12, 5, 7, and 5 is already in its place. Member 7 ends up
  // behind the records of the stream and is dropped below.
  for (Int32 j = 0; j < count; ++j) {
    const Int32 target = first + j;
    const Int32 position = stream.Position();
    const Int32 id = stream.ReadInteger();
    // The ID was only looked at; the member reads its whole record, ID included, from the start.
    stream.SetPosition(position);
    // Searching from the target on leaves out System members and those already placed, so an ID
    // that occurs twice in the stream gives a new object the second time.
    auto found = std::find_if(order.begin() + target, order.end(),
                              [id](TQLXConfigObject* member) { return member->ID() == id; });
    std::unique_ptr<TQLXConfigObject> member = NewMember();
    member->SetIndexInOwner(target);
    member->LoadFromStream(stream);
    if (found != order.end()) {
      kept.emplace_back(*found, position);
      // Moves the found member to the target and shifts those between back by one, keeping their
      // order.
      std::rotate(order.begin() + target, found, found + 1);
    } else {
      order.insert(order.begin() + target, member.get());
      created.push_back(std::move(member));
    }
  }

  // Every read succeeded: the list takes the new order, and the kept members
  // read the bytes their scratch copies accepted.
  const Int32 end = stream.Position();
  ReserveItems(static_cast<Int32>(order.size()));
  // Must happen before the new order is taken: items_ still holds only the old members, and the
  // created ones keep the flag their load has set.
  for (TQLXConfigObject* member : items_) member->SetLoaded(false);
  items_.assign(order.begin(), order.end());
  ++changeCount_;
  // The list holds these pointers now, so the temporary owners must let go or each object would be
  // freed twice.
  for (std::unique_ptr<TQLXConfigObject>& member : created) member.release();
  Renumber(0);
  for (const auto& [member, position] : kept) {
    stream.SetPosition(position);
    member->LoadFromStream(stream);
  }
  // Reading the kept members again moved the stream back, and whatever follows this list is read
  // from here.
  stream.SetPosition(end);

  // Runs from the end, so a removal does not shift the members still to be visited.
  for (Int32 i = Count() - 1; i >= 0; --i) {
    TQLXConfigObject* member = GetItem(i);
    if (member->Loaded() || member->System()) continue;
    // The root is told while the member still exists, since those it informs may have to close
    // what they hold of it.
    if (Root()) Root()->NotifyObjectDropped(member);
    RemoveItem(i);
    delete member;
  }
  Renumber(0);
}

// An owning list trusts the object's stored position, so the object must be in this list and its
// position current. The caller then owns the object, now marked as detached. A reference list
// removes the last entry that points to it and returns null, as the object still belongs
// elsewhere.
std::unique_ptr<TQLXConfigObject> TQLXConfigObjects::Extract(TQLXConfigObject* obj) {
  if (ownsMembers_) {
    std::unique_ptr<TQLXConfigObject> removed = Delete(obj->IndexInOwner());
    removed->SetDetached(true);
    return removed;
  }
  for (Int32 i = Count() - 1; i >= 0; --i) {
    if (GetItem(i) == obj) {
      Delete(i);
      break;
    }
  }
  return nullptr;
}

// Takes the lowest free number: with "Col1" and "Col3" present, "Col" gives "Col2". The name is
// not reserved, so a second call before the add returns the same one.
std::string TQLXConfigObjects::MakeUniqueName(const std::string& base) const {
  std::string name;
  for (Int32 n = 1; n < 2147483647; ++n) {
    name = base + Int32ToStr(n);
    if (!FindByName(name, false)) break;
  }
  return name;
}

// The counter is shared by all lists of the process, so two lists asking for the same base get
// different names. Loaded names are checked, so the stored name of a member renamed since stays
// taken.
std::string TQLXConfigObjects::MakeTemporaryName(const std::string& base) const {
  for (;;) {
    std::string name =
        MakeValidName(base + Int32ToStr(InterlockedIncrementWrapping(uniqueNameCounter, 1)));
    if (!FindByLoadedName(name, false)) return name;
  }
}

// Members that compare equal keep their order. The function returns a negative number when the
// first comes before the second. A reference list is not renumbered, because the positions its
// members hold belong to their own list.
void TQLXConfigObjects::Sort(const CompareFunction& compare) {
  std::stable_sort(
      items_.begin(), items_.end(),
      [&compare](TQLXConfigObject* a, TQLXConfigObject* b) { return compare(a, b) < 0; });
  ++changeCount_;
  if (ownsMembers_) Renumber(0);
}

}  // namespace qlx
