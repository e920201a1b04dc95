/*
 * Gathers a selection of metadata objects, puts it into an order for creating them, and compares
 * two selections to get the statements that lead from the old one to the new. Building a selection
 * fills it, sorts it by ID and reorders it by references; the result stays until Clear resets
 * built_. A difference builds both selections first, then walks the new one forwards and the old
 * one backwards, adding entries that carry their own statement. Entries are plain pointers to
 * objects owned elsewhere or by created_, so a list must not be read after those are freed.
 */
#include "qlxselect.h"

#include <optional>
#include <vector>

namespace qlx {

namespace {

// The first columns of the tables that list metadata objects: where each
// object stands and what it is.
std::vector<TQLXSystemColumnDef> ObjectColumns(Int32 typeLength) {
  return {SysVarChar("ParentName", 40), SysVarChar("ParentType", typeLength),
          SysVarChar("Name", 40), SysVarChar("Type", typeLength)};
}

std::vector<std::string> ObjectIndexes() {
  return {"ParentName", "ParentType", "Name", "Type"};
}

// Compares instead of subtracting, because a - b can overflow: for 2147483647 and -1 this still
// gives 1.
Int32 CompareNumbers(Int32 a, Int32 b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// The first member of set that is the same object as obj; nil when none.
TQLXConfigObject* FindSameObject(const TQLXSelectedConfigObjects& set, const TQLXConfigObject& obj) {
  for (Int32 i = 0; i < set.Count(); ++i)
    if (set.GetItem(i)->IsSameObject(obj)) return set.GetItem(i);
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// TQLXSelectedConfigObjects

const TQLXSystemTableDef& TQLXSelectedConfigObjects::SystemTableDef() {
  static const TQLXSystemTableDef def = [] {
    TQLXSystemTableDef d{"ConfigObjects", ObjectColumns(30), ObjectIndexes()};
    for (const char* text : {"CreateSQL", "PostCreateSQL", "PreDropSQL", "DropSQL"})
      d.Columns.push_back(SysClob(text, true));
    return d;
  }();
  return def;
}

void TQLXSelectedConfigObjects::ReportReferences(TQLXReferenceVisitor& visitor) {
  if (const std::optional<TQLXReferenceKind> kind = MemberKind()) ReportReferences(visitor, *kind);
}

void TQLXSelectedConfigObjects::ReportReferences(TQLXReferenceVisitor& visitor,
                                                 TQLXReferenceKind kind) {
  if (!Owner()) return;
  for (Int32 i = 0; i < Count(); ++i) visitor.RefersByID(kind, GetItem(i)->ID(), Owner());
}

void TQLXSelectedConfigObjects::ReplaceReferencedID(TQLXConfigObject* target, Int32 newID) {
  if (const std::optional<TQLXReferenceKind> kind = MemberKind())
    ReplaceReferencedID(target, newID, *kind);
}

void TQLXSelectedConfigObjects::ReplaceReferencedID(TQLXConfigObject* target, Int32 newID,
                                                    TQLXReferenceKind kind) {
  // An object of another kind with the same ID is not a member: its IDs are
  // counted by another tree, or it is not what the owner refers to here.
  if (!target || !ReferenceFits(kind, *target)) return;
  // Only the first member with the target's ID changes. The sort below runs even without a match,
  // so the list ends in ID order, not creation order.
  for (Int32 i = 0; i < Count(); ++i) {
    if (GetItem(i)->ID() == target->ID()) {
      GetItem(i)->SetID(newID);
      break;
    }
  }
  SortByID();
}

void TQLXSelectedConfigObjects::Clear() {
  TQLXConfigObjects::Clear();
  built_ = false;
}

void TQLXSelectedConfigObjects::SortByID() {
  Sort([](TQLXConfigObject* a, TQLXConfigObject* b) { return CompareNumbers(a->ID(), b->ID()); });
}

void TQLXSelectedConfigObjects::RemoveDuplicateIDs() {
  // Only neighbours are compared, so the list must be sorted by ID. The first of each run stays:
  // IDs 3, 3, 5 become 3, 5.
  for (Int32 i = Count() - 1; i >= 1; --i)
    if (GetItem(i)->ID() == GetItem(i - 1)->ID()) Delete(i);
}

// Removes further entries of the very same object, compared by pointer; different objects sharing
// an ID stay. The scan stops at another ID, so the list must be sorted by ID.
void TQLXSelectedConfigObjects::RemoveRepeats() {
  for (Int32 i = Count() - 1; i >= 1; --i) {
    const TQLXConfigObject* member = GetItem(i);
    for (Int32 j = i - 1; j >= 0 && GetItem(j)->ID() == member->ID(); --j) {
      if (GetItem(j) == member) {
        Delete(i);
        break;
      }
    }
  }
}

// Mark 0 means unnumbered. Each pass numbers the members that need not wait. If ID 1 refers to ID
// 2, which refers to nothing, the first pass skips 1 and gives 2 the mark 1; the second gives 1
// the mark 2.
void TQLXSelectedConfigObjects::NumberInCreationOrder() {
  Int32 numbered = 0;
  while (numbered < Count()) {
    const Int32 before = numbered;
    for (Int32 j = 0; j < Count(); ++j) {
      TQLXConfigObject* member = GetItem(j);
      if (member->OrderMark() != 0) continue;
      // Only the first unnumbered object that member refers to decides: member
      // waits for it unless it refers back (then ID order stands, and the
      // mutual references are created afterwards).
      bool blocked = false;
      for (Int32 k = 0; k < Count(); ++k) {
        TQLXConfigObject* referred = GetItem(k);
        if (k == j || referred->OrderMark() != 0) continue;
        if (referred->IsReferencedBy(member, true)) {
          blocked = !member->IsReferencedBy(referred, true);
          break;
        }
      }
      if (!blocked) member->SetOrderMark(++numbered);
    }
    // A pass that numbered nobody would repeat forever, for instance when each waiting member is
    // blocked by another.
    if (numbered == before) {
      // Nobody could be numbered: the rest follow in list order.
      for (Int32 j = 0; j < Count(); ++j)
        if (GetItem(j)->OrderMark() == 0) GetItem(j)->SetOrderMark(++numbered);
      break;
    }
  }
}

void TQLXSelectedConfigObjects::SortByOrderMark() {
  Sort([](TQLXConfigObject* a, TQLXConfigObject* b) {
    return CompareNumbers(a->OrderMark(), b->OrderMark());
  });
}

// The sort by ID must come before the numbering, which falls back on list order. built_ is set
// last, so a Fill that throws leaves the next call to start again.
void TQLXSelectedConfigObjects::Build() {
  if (built_) return;
  Clear();
  Fill();
  SortByID();
  NumberInCreationOrder();
  SortByOrderMark();
  built_ = true;
}

// ---------------------------------------------------------------------------
// TQLXConfigObjectsDifference

TQLXConfigObjectsDifference::~TQLXConfigObjectsDifference() {
  FreeCreated();
}

const TQLXSystemTableDef& TQLXConfigObjectsDifference::SystemTableDef() {
  static const TQLXSystemTableDef def = [] {
    TQLXSystemTableDef d{"ConfigDifference", ObjectColumns(30), ObjectIndexes()};
    d.Columns.push_back(SysClob("AlterSQL", true));
    return d;
  }();
  return def;
}

void TQLXConfigObjectsDifference::FreeCreated() {
  while (!created_.empty()) created_.pop_back();
}

void TQLXConfigObjectsDifference::Clear() {
  TQLXSelectedConfigObjects::Clear();
  FreeCreated();
}

TQLXConfigObject* TQLXConfigObjectsDifference::KeepCopy(TQLXSelectedConfigObjects& set,
                                                        TQLXConfigObject& source) {
  std::unique_ptr<TQLXConfigObject> counterpart = set.CreateCounterpart(&source);
  if (!counterpart) return nullptr;
  TQLXConfigObject* copy = counterpart.get();
  // Owned before Assign runs, so nothing leaks if the copying throws; the caller's pointer is
  // valid until Clear.
  created_.push_back(std::move(counterpart));
  copy->Assign(source);
  return copy;
}

void TQLXConfigObjectsDifference::Build(TQLXSelectedConfigObjects& oldSet,
                                        TQLXSelectedConfigObjects& newSet, Int32 flags) {
  Clear();
  oldSet.Build();
  newSet.Build();
  // The entry of an object of oldSet: itself, or a copy that outlives it.
  auto entryOf = [&](TQLXConfigObject& old) {
    TQLXConfigObject* copy = keepsCopies_ ? KeepCopy(oldSet, old) : nullptr;
    return copy != nullptr ? copy : &old;
  };
  for (Int32 i = 0; i < newSet.Count(); ++i) {
    TQLXConfigObject* member = newSet.GetItem(i);
    if (member->Hidden()) continue;
    if (TQLXConfigObject* old = FindSameObject(oldSet, *member)) {
      TQLXConfigObject* entry = entryOf(*old);
      // The old entry carries the statement and the new member is its goal. An empty text means no
      // change: the entry is not listed, though a copy made for it stays in created_ until Clear.
      entry->BuildAlterSQL(ALTER_KIND_CHANGED, member, flags);
      if (!entry->GetAlterSQL().empty()) Add(entry);
      continue;
    }
    // The statement is built on a copy, which leaves the new member untouched. A new object
    // without a counterpart is left out of the list.
    TQLXConfigObject* created = KeepCopy(keepsCopies_ ? oldSet : newSet, *member);
    if (!created) continue;
    created->BuildAlterSQL(ALTER_KIND_NEW, nullptr, WHOLE_OBJECT_ALTER_FLAGS);
    Add(created);
  }
  // Backwards through the creation order: if B refers to A and was numbered after it, B is dropped
  // before A.
  for (Int32 i = oldSet.Count() - 1; i >= 0; --i) {
    TQLXConfigObject* old = oldSet.GetItem(i);
    if (old->Hidden() || FindSameObject(newSet, *old)) continue;
    TQLXConfigObject* entry = entryOf(*old);
    entry->BuildAlterSQL(ALTER_KIND_DROPPED, nullptr, WHOLE_OBJECT_ALTER_FLAGS);
    Add(entry);
  }
}

// ---------------------------------------------------------------------------
// TQLXDependencies

const TQLXSystemTableDef& TQLXDependencies::SystemTableDef() {
  static const TQLXSystemTableDef def = [] {
    TQLXSystemTableDef d{"Dependencies", ObjectColumns(15), ObjectIndexes()};
    d.Columns.push_back(SysVarChar("DependentParentName", 40));
    d.Columns.push_back(SysVarChar("DependentParentType", 15));
    d.Columns.push_back(SysVarChar("DependentName", 40));
    // Wider than the other type columns.
    d.Columns.push_back(SysVarChar("DependentType", 40));
    // ObjectIndexes already names columns 0 to 3, so this adds the four Dependent columns, eight
    // index names in all.
    for (Int32 i = 4; i < static_cast<Int32>(d.Columns.size()); ++i)
      d.Indexes.push_back(d.Columns[static_cast<size_t>(i)].Name);
    return d;
  }();
  return def;
}

}  // namespace qlx
