// The base of every configuration and catalog object, the lists that hold
// them, and the binary object stream form they share.
//
// Every object has a name, an ID, a few state flags, a link to the root of its
// tree and to its owner (the list it is in, or for a list the object that owns
// it). Objects do not keep links to the objects that use them: an object's
// dependents are computed on demand by asking the lists that may hold referring
// objects, so that renames, new IDs and drops can be carried to them.
//
// Stream form (little-endian, texts as an Int32 character count and the
// characters in the tree's character set):
//   object:           Int32 ID; if IsNamed: Name, Description; Hidden byte; ReadOnly byte
//   object, key-only: if IsNamed: Name; Hidden byte
//   owning list:      Int32 count of its non-System members, then each such member
//   non-owning list:  nothing
// Fields added to the layout later are read only when the tree's version
// passes their gate (qlxversion.h); writing always uses the current layout.
//
// The tree's root (the configuration root) answers the character set, the
// stream version and the modified flag of the whole tree, hands out IDs and
// hears of objects dropped by a stream refresh; it does so by overriding
// GetCharacterSet, GetVersion, GetModified, SetModified, NewID and
// NotifyObjectDropped. Every other object asks its Root.
//
// Objects are not thread-safe: a tree belongs to one session.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qlxreference.h"
#include "qlxstream.h"
#include "qlxsystable.h"
#include "qlxtypes.h"
#include "qlxversion.h"

namespace qlx {

class TQLXConfigObjects;
class TQLXSelectedConfigObjects;

// Configuration object names are at most this long (Temporary objects excepted).
constexpr Int32 MAX_CONFIG_NAME_LENGTH = 40;

// The kinds of BuildAlterSQL: the object is new, changed against another, dropped.
constexpr Int32 ALTER_KIND_NEW = 0;
constexpr Int32 ALTER_KIND_CHANGED = 1;
constexpr Int32 ALTER_KIND_DROPPED = 2;

// Per-character-set sizes (0 for a character set other than ANSI or Unicode).
Int32 MinIndexPageSize(Int32 characterSet);
Int32 DefaultIndexPageSize(Int32 characterSet);
Int32 MinBlobBlockSize(Int32 characterSet);
Int32 DefaultBlobBlockSize(Int32 characterSet);
Int32 MinPublishBlockSize(Int32 characterSet);
Int32 DefaultPublishBlockSize(Int32 characterSet);

class TQLXConfigObject {
 public:
  explicit TQLXConfigObject(TQLXConfigObject* root);
  virtual ~TQLXConfigObject();
  TQLXConfigObject(const TQLXConfigObject&) = delete;
  TQLXConfigObject& operator=(const TQLXConfigObject&) = delete;

  // Error 100 "There is an error in the metadata for the %s %s[ in the %s %s] (%s)".
  [[noreturn]] virtual void RaiseMetadataError(const std::string& reason, Int32 line,
                                               Int32 column) const;
  // The root's answers: -1, 0 and false without a root.
  virtual Int32 GetCharacterSet() const;
  virtual Int64 GetVersion() const;
  virtual bool GetModified() const;
  // Reaches the root only from an object in a list that is neither System,
  // Temporary nor Transient.
  virtual void SetModified(bool flag);
  virtual void SetHidden(bool flag) { hidden_ = flag; }
  virtual void SetReadOnly(bool flag) { readOnly_ = flag; }
  virtual void SetSystem(bool flag) { system_ = flag; }
  virtual void SetTemporary(bool flag) { temporary_ = flag; }
  virtual void SetTransient(bool flag) { transient_ = flag; }
  // Error 406 "Invalid %s identifier '%s'[ in the %s %s]".
  [[noreturn]] virtual void RaiseInvalidIdentifier(const std::string& name) const;
  virtual std::string GetName() const { return name_; }
  virtual bool IsNamed() const { return true; }
  virtual bool IsIdentifierChecked() const { return true; }
  virtual std::string GetTypeName() const { return "object"; }
  // The owning object's name and type word (through a list to the list's owner).
  virtual std::string GetParentName() const;
  virtual std::string GetParentTypeName() const;
  // Error 200.
  [[noreturn]] virtual void RaiseSystemObjectError() const;

  // Dependencies.
  virtual void ResetDependents();
  virtual bool HasDependents() const;
  virtual bool IsInReferenceCycle();
  // Created (non-owning, same root) on first use.
  virtual TQLXSelectedConfigObjects* GetDependents();
  // Asks each of DependentSources for its references to this object.
  virtual void CollectDependents();
  // The lists whose members may refer to this object (none by default).
  virtual std::vector<TQLXConfigObjects*> DependentSources() { return {}; }
  virtual void PropagateRename(const std::string& /*newName*/) {}
  virtual void PropagateNewID(Int32 /*newID*/) {}
  virtual void PropagateDrop() {}
  virtual TQLXConfigObject* GetOwnerObject() { return this; }
  // Enters this object (or the holder it reports for) into target's
  // dependents for each of its references to target (ReportReferences).
  virtual void CollectReference(TQLXConfigObject* target);
  // States every reference this object holds (none by default).
  virtual void ReportReferences(TQLXReferenceVisitor& /*visitor*/) {}
  virtual void ReplaceReferencedID(TQLXConfigObject* /*target*/, Int32 /*newID*/) {}
  virtual void RenameReference(TQLXConfigObject* /*target*/, const std::string& /*newName*/) {}
  virtual void DropReference(TQLXConfigObject* /*target*/) {}
  // Error 201 naming this object and the dependent that still refers to it.
  [[noreturn]] virtual void RaiseStillReferenced(TQLXConfigObject* dependent,
                                                 const std::string& action) const;
  virtual bool IsPartOf(TQLXConfigObject* obj);
  virtual void AddToSelection(TQLXConfigObjects& list);

  // SQL texts; kind ALTER_KIND_NEW, ALTER_KIND_CHANGED (against other) or
  // ALTER_KIND_DROPPED.
  virtual void BuildAlterSQL(Int32 /*kind*/, TQLXConfigObject* /*other*/, Int32 /*flags*/) {}
  virtual void AssignNewID();
  virtual Int64 GetMemorySize() const;
  virtual Int32 GetObjectCount() const { return 1; }
  virtual bool IsValidIdentifier(const std::string& name) const;
  virtual void ValidateName(const std::string& name) const;
  virtual void ResetAllDependents() { ResetDependents(); }
  virtual void RenewID();
  // Copies IndexInOwner, ID, Name, Description, Hidden and ReadOnly, marks the
  // object modified and forgets the dependents; subclasses copy their fields after.
  virtual void Assign(const TQLXConfigObject& source, bool flag = false);
  virtual bool IsEqual(const TQLXConfigObject& other, bool compareIDs) const;
  virtual bool IsSameObject(const TQLXConfigObject& other) const;
  virtual void SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const;
  virtual void LoadFromStream(TQLXMemoryStream& stream);
  virtual void Validate() { ValidateName(name_); }
  virtual void Prepare() {}
  virtual void Unprepare() {}
  virtual void CheckNotSystem() const;
  virtual void RefreshDependents();
  virtual void CheckNotReferenced(const std::string& action);
  virtual void NotifyRenamed(const std::string& newName);
  virtual void NotifyDropped();
  virtual bool IsReferencedBy(TQLXConfigObject* obj, bool skipMarked);
  virtual std::string GetCreateSQL(Int32 /*options*/) const { return {}; }
  virtual std::string GetPostCreateSQL() const { return {}; }
  virtual std::string GetAlterSQL() const { return {}; }
  virtual std::string GetPreDropSQL() const { return {}; }
  virtual std::string GetDropSQL(Int32 /*options*/) const { return {}; }

  // Whether the object belongs to a tree: it has a configuration root (catalog
  // objects: or a catalog). Lists outside any tree (a cursor's columns) take
  // their members' names unchecked.
  virtual bool IsInTree() const { return root_ != nullptr; }

  // Root services, answered by the configuration root: the next object ID
  // (0 from any other object), and the report of an object that a stream
  // refresh dropped (nothing from any other object).
  virtual Int32 NewID() { return 0; }
  virtual void NotifyObjectDropped(TQLXConfigObject* /*obj*/) {}

  // Non-virtual operations.
  void SetID(Int32 id);
  // Stores the name without trailing blanks when it differs in any character.
  void SetName(const std::string& name);
  void SetDescription(const std::string& text);
  // Error 100 for a stream version above ENGINE_METADATA_VERSION.
  void CheckVersion(Int64 version) const;
  // CRC-32 of the key-only form (the structure checksum of base tables).
  UInt32 GetKeyChecksum() const;
  // Without trailing blanks, then without trailing CR LF pairs.
  static std::string TrimForSQL(const std::string& text);

  // Fields.
  TQLXConfigObject* Root() const { return root_; }
  Int32 IndexInOwner() const { return indexInOwner_; }
  void SetIndexInOwner(Int32 value) { indexInOwner_ = value; }
  bool Loaded() const { return loaded_; }
  void SetLoaded(bool value) { loaded_ = value; }
  bool Detached() const { return detached_; }
  void SetDetached(bool value) { detached_ = value; }
  Int32 ID() const { return id_; }
  TQLXConfigObject* Owner() const { return owner_; }
  void SetOwner(TQLXConfigObject* owner) { owner_ = owner; }
  const std::string& Name() const { return name_; }
  const std::string& LoadedName() const { return loadedName_; }
  // The name as it was written (a derived table's alias): set by loading,
  // or by whoever makes a temporary object under another name.
  void SetLoadedName(const std::string& name) { loadedName_ = name; }
  const std::string& Description() const { return description_; }
  bool Hidden() const { return hidden_; }
  bool ReadOnly() const { return readOnly_; }
  bool System() const { return system_; }
  bool Temporary() const { return temporary_; }
  bool Transient() const { return transient_; }
  bool Busy() const { return busy_; }
  bool DependentsValid() const { return dependentsValid_; }
  Int32 OrderMark() const { return orderMark_; }
  void SetOrderMark(Int32 value) { orderMark_ = value; }

 protected:
  // Both parent words are non-empty: messages take their "in the %s %s" form.
  bool HasParent() const;
  // False for a member of a list outside any tree, whose names are not checked.
  bool NameRuleApplies() const;
  // Error 405 "The maximum number of %ss[ in the %s %s] has been reached (%s)"
  // with this object's type word and parent.
  [[noreturn]] void RaiseMaximumNumberReached(Int32 maximum) const;
  // Sets Busy for a scope (the re-entrancy guard of the dependency walks).
  class BusyGuard {
   public:
    explicit BusyGuard(TQLXConfigObject& obj) : obj_(obj) { obj_.busy_ = true; }
    ~BusyGuard() { obj_.busy_ = false; }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

   private:
    TQLXConfigObject& obj_;
  };

 private:
  // Tells the owning list its name index is stale.
  void NameChanged();
  TQLXConfigObject* root_;
  Int32 indexInOwner_ = -1;
  bool loaded_ = false;
  bool detached_ = false;
  Int32 id_ = 0;
  TQLXConfigObject* owner_ = nullptr;
  std::string name_;
  std::string loadedName_;
  std::string description_;
  bool hidden_ = false;
  bool readOnly_ = false;
  bool system_ = false;
  bool temporary_ = false;
  bool transient_ = false;
  std::unique_ptr<TQLXSelectedConfigObjects> dependents_;
  bool busy_ = false;
  bool dependentsValid_ = false;
  Int32 orderMark_ = 0;
};

// An ordered list of configuration objects; itself an object. An owning list
// creates, numbers (IndexInOwner = position), validates, streams and frees its
// members; a non-owning list only points to objects owned elsewhere.
class TQLXConfigObjects : public TQLXConfigObject {
 public:
  using CompareFunction = std::function<Int32(TQLXConfigObject*, TQLXConfigObject*)>;

  explicit TQLXConfigObjects(TQLXConfigObject* root) : TQLXConfigObjects(root, true) {}
  ~TQLXConfigObjects() override;

  // A new instance of the member class with the list's root (nil in the base).
  virtual std::unique_ptr<TQLXConfigObject> CreateMember() { return nullptr; }
  virtual void CheckDuplicate(TQLXConfigObject* obj);
  virtual bool IsDuplicate(TQLXConfigObject* obj, TQLXConfigObject* member) const;
  // Told by an own member whose name changed: the name index is stale.
  void MemberRenamed(const TQLXConfigObject& member);
  // Whether IsDuplicate is the name comparison: CheckDuplicate then asks the
  // name index instead of comparing with every member. A list that overrides
  // IsDuplicate answers false.
  virtual bool DuplicateByName() const { return true; }
  // Error 400 "The %s %s already exists[ in the %s %s]".
  [[noreturn]] virtual void RaiseAlreadyExists(TQLXConfigObject* member) const;
  // Error 401 "The %s %s does not exist[ in the %s %s]".
  [[noreturn]] virtual void RaiseNotFoundByID(Int32 id) const;
  [[noreturn]] virtual void RaiseNotFoundByName(const std::string& name) const;
  // Error 405 "The maximum number of %ss[ in the %s %s] has been reached (%s)".
  [[noreturn]] virtual void RaiseMaximumReached() const;
  virtual Int32 GetMaximumCount() const { return 2147483647; }
  // Called after every Add, Insert, Delete, Clear, Assign and stream load.
  virtual void Changed() {}
  virtual TQLXConfigObject* FindByID(Int32 id, bool mustExist) const;
  // Names compare ignoring case and trailing blanks; the first member of
  // the name. Long lists answer through a name index.
  virtual TQLXConfigObject* FindByName(const std::string& name, bool mustExist) const;
  virtual TQLXConfigObject* FindByLoadedName(const std::string& name, bool mustExist) const;
  // Owning: frees every member (last first) and marks the list modified.
  virtual void Clear();
  // CreateMember, owned by this list and with its System, Temporary and
  // Transient flags, but not yet in the list.
  virtual std::unique_ptr<TQLXConfigObject> NewMember();
  // Owning: checks the limit and duplicates, assigns an ID, validates, appends.
  // On success an owning list takes ownership of obj; when it raises, the
  // caller still owns obj (which keeps the Owner, flags and ID given to it).
  virtual void Add(TQLXConfigObject* obj);
  virtual void Insert(Int32 index, TQLXConfigObject* obj);
  virtual void CheckRename(TQLXConfigObject* obj, const std::string& newName);
  // Removes the entry without freeing it: an owning list hands the member to
  // the caller, a non-owning list answers nil.
  virtual std::unique_ptr<TQLXConfigObject> Delete(Int32 index);
  virtual std::string GetSQLSeparator() const { return ",\r\n"; }
  // The name of the system table that shows the list's objects as rows; empty
  // when the class has none. Classes that have one also give its static
  // descriptor, SystemTableDef().
  virtual std::string GetSystemTableName() const { return {}; }

  // Overridden object operations.
  void SetSystem(bool flag) override;
  void SetTemporary(bool flag) override;
  void SetTransient(bool flag) override;
  bool IsNamed() const override { return false; }
  std::string GetParentName() const override;
  // Asks each member that is not target (members keep their own CollectReference).
  void CollectReference(TQLXConfigObject* target) override;
  // Each member's references, the member entered into visitor first.
  void ReportReferences(TQLXReferenceVisitor& visitor) override;
  void ReplaceReferencedID(TQLXConfigObject* target, Int32 newID) override;
  void RenameReference(TQLXConfigObject* target, const std::string& newName) override;
  void DropReference(TQLXConfigObject* target) override;
  void AddToSelection(TQLXConfigObjects& list) override;
  void AssignNewID() override {}
  Int64 GetMemorySize() const override;
  Int32 GetObjectCount() const override;
  void ResetAllDependents() override;
  void RenewID() override;
  void Assign(const TQLXConfigObject& source, bool flag = false) override;
  bool IsEqual(const TQLXConfigObject& other, bool compareIDs) const override;
  void Validate() override;
  void Prepare() override;
  void Unprepare() override;
  bool IsReferencedBy(TQLXConfigObject* obj, bool skipMarked) override;
  std::string GetCreateSQL(Int32 options) const override;
  std::string GetDropSQL(Int32 options) const override;
  void SaveToStream(TQLXMemoryStream& stream, bool keyOnly) const override;
  // Owning lists refresh in place: members whose IDs reappear are kept (and
  // placed after the System members in the stream's order), missing ones are
  // reported to the root and freed. A member count that is negative, above
  // GetMaximumCount or beyond the bytes left raises 601 before anything is
  // made. Members are read into new objects before the list changes, so an
  // exception while reading them leaves the list as it was: its members, their
  // order and their contents.
  void LoadFromStream(TQLXMemoryStream& stream) override;

  // Non-virtual operations.
  Int32 Count() const { return static_cast<Int32>(items_.size()); }
  Int32 Capacity() const { return capacity_; }
  bool OwnsMembers() const { return ownsMembers_; }
  Int32 TemporaryIDCounter() const { return temporaryIDCounter_; }
  // REQUIRES: 0 <= index < Count.
  TQLXConfigObject* GetItem(Int32 index) const { return items_[static_cast<size_t>(index)]; }
  // Grows (owning: new numbered members) or shrinks (owning: frees the surplus,
  // last first) without calling Changed.
  void SetCount(Int32 count);
  // The same, marking an owning list modified when the count changed.
  void SetCountModified(Int32 count);
  // Error 405 when Count has reached GetMaximumCount.
  void CheckLimit() const;
  // Members' names follow the identifier rule unless the list is in no tree
  // (neither configuration root nor catalog), as a cursor's result columns
  // such as COUNT(*) or t.a are.
  bool ChecksMemberNames() const { return IsInTree(); }
  // Removes obj without freeing it; an owning list hands it back (Detached set).
  std::unique_ptr<TQLXConfigObject> Extract(TQLXConfigObject* obj);
  // The first of base1, base2, ... that no member's name equals.
  std::string MakeUniqueName(const std::string& base) const;
  // Base followed by the next value of the process-wide unique counter, made
  // a valid name, until no member's LoadedName equals it.
  std::string MakeTemporaryName(const std::string& base) const;
  void Sort(const CompareFunction& compare);

 protected:
  // ownsMembers is the class's answer: false for lists that only point to
  // members owned elsewhere.
  TQLXConfigObjects(TQLXConfigObject* root, bool ownsMembers);
  // Appends or inserts without checks (capacity grows in steps of 8).
  void InsertItem(Int32 index, TQLXConfigObject* obj);
  // Grows Capacity (in steps of 8) to hold count entries.
  void ReserveItems(Int32 count);
  void RemoveItem(Int32 index);
  void Renumber(Int32 from);

 private:
  [[noreturn]] void RaiseNotFound(const std::string& name) const;
  // Error 601 for a member count that a stream cannot hold.
  [[noreturn]] void RaiseCorruptCount(Int32 count, Int32 position, Int32 remaining) const;
  void AddChecked(Int32 index, TQLXConfigObject* obj);
  void FreeAll();
  void LoadNewMembers(TQLXMemoryStream& stream, Int32 count);
  void RefreshFromStream(TQLXMemoryStream& stream, Int32 count);
  std::unique_ptr<TQLXConfigObject> NewMemberChecked();

  std::vector<TQLXConfigObject*> items_;
  // Name lookups of long lists go through a hash of the case-folded name to
  // the positions that have it, current while changeCount_ (every change of
  // the items and every rename of an own member) has not moved since it was
  // built. Hits are still checked against the member.
  void BuildNameIndex() const;
  bool NameIndexCurrent() const;
  UInt64 changeCount_ = 0;
  mutable UInt64 nameIndexBuiltAt_ = ~UInt64{0};
  mutable UInt64 lastLookupAt_ = ~UInt64{0};
  mutable bool nameIndexAnswersMisses_ = false;
  mutable std::vector<std::pair<UInt64, Int32>> nameIndex_;
  Int32 capacity_ = 0;
  bool ownsMembers_;
  Int32 temporaryIDCounter_ = 0;
};

// A non-owning list of objects picked from elsewhere; every object's
// dependents list is one. Its owner is the object whose list it is. Build
// fills it (Fill) and puts it in creation order: an object after the objects
// it refers to, objects that refer to each other in ID order. The selection
// classes of differences and dependencies are in qlxselect.h.
class TQLXSelectedConfigObjects : public TQLXConfigObjects {
 public:
  explicit TQLXSelectedConfigObjects(TQLXConfigObject* root) : TQLXConfigObjects(root, false) {}

  // The kind under which the selection's owner refers to the members; none
  // for a selection that holds no references (a dependents list, a
  // difference), which then reports and replaces nothing.
  virtual std::optional<TQLXReferenceKind> MemberKind() const { return std::nullopt; }

  // Each member's ID, as a reference of the selection's owner (none without
  // an owner): of MemberKind, or of the kind given.
  void CollectReference(TQLXConfigObject* target) override {
    TQLXConfigObject::CollectReference(target);
  }
  void ReportReferences(TQLXReferenceVisitor& visitor) override;
  void ReportReferences(TQLXReferenceVisitor& visitor, TQLXReferenceKind kind);
  // When target is of MemberKind (of the kind given): the first member with
  // target's ID takes the new ID; then sorted by ID again.
  void ReplaceReferencedID(TQLXConfigObject* target, Int32 newID) override;
  void ReplaceReferencedID(TQLXConfigObject* target, Int32 newID, TQLXReferenceKind kind);
  void RenameReference(TQLXConfigObject*, const std::string&) override {}
  void DropReference(TQLXConfigObject*) override {}
  // Forgets the members; the next Build fills the list again.
  void Clear() override;
  std::string GetSystemTableName() const override { return SystemTableDef().Name; }

  // Puts the objects to be selected into the list (typically through their
  // AddToSelection); nothing in the base.
  virtual void Fill() {}
  // A new object of member's class that a difference fills from member; nil
  // in the base.
  virtual std::unique_ptr<TQLXConfigObject> CreateCounterpart(TQLXConfigObject* /*member*/) {
    return nullptr;
  }

  // The "ConfigObjects" table: each object with its SQL texts.
  static const TQLXSystemTableDef& SystemTableDef();

  void SortByID();
  // Deletes each member whose ID equals that of the member before it.
  void RemoveDuplicateIDs();
  // Deletes each member that the list holds before it as well, when sorted
  // by ID. Unlike RemoveDuplicateIDs it keeps distinct objects of one ID,
  // which a list whose members come from several trees (the dependents of
  // an authorization or a module) may hold.
  void RemoveRepeats();
  // Gives the members (sorted by ID, OrderMark 0) their creation-order
  // numbers 1..Count in OrderMark.
  void NumberInCreationOrder();
  void SortByOrderMark();
  // Unless built since the last Clear: Clear, Fill, then the members in
  // creation order.
  void Build();
  bool Built() const { return built_; }

 protected:
  void SetBuilt(bool value) { built_ = value; }

 private:
  bool built_ = false;
};

}  // namespace qlx
