// Finding the objects that refer to an object (its dependents).
//
// ReportReferencesTo runs one object's ReportReferences for a single target,
// entering each matching holder into the target's dependents: the work
// behind CollectReference.
//
// TQLXDependencyCollector answers the dependents of many objects at the cost
// of one walk of each list they name as their DependentSources: at the first
// question that names a list, it reads every reference the list's members
// report and files it under the ID it names; each answer then looks up only
// the target's ID. The answer is the one RefreshDependents would give (the
// same holders, sorted by ID, each holder once), with the same rules: a list
// member that is the target is not asked (nor is anything it holds), and a
// reference counts only when its kind fits the target. Objects that
// references can name by name (authorizations, modules, word generators) are
// collected the per-object way.
//
// The collector does not follow catalog changes: make a new one after a change.
// Not thread-safe: a collector belongs to one session's tree.
#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

#include "qlxconfigobj.h"
#include "qlxreference.h"

namespace qlx {

// Enters into target's dependents each holder that holder's ReportReferences
// names as referring to target.
void ReportReferencesTo(TQLXConfigObject& holder, TQLXConfigObject& target);

class TQLXDependencyCollector {
 public:
  TQLXDependencyCollector();
  ~TQLXDependencyCollector();
  TQLXDependencyCollector(const TQLXDependencyCollector&) = delete;
  TQLXDependencyCollector& operator=(const TQLXDependencyCollector&) = delete;

  // target's dependents, valid until the next call; target's own dependents
  // list is left alone unless target is collected the per-object way.
  TQLXSelectedConfigObjects& DependentsOf(TQLXConfigObject& target);

  // Work done so far: members entered while walking lists, and filed
  // references looked at while answering.
  Int64 MembersEntered() const { return membersEntered_; }
  Int64 ReferencesExamined() const { return referencesExamined_; }

 private:
  class TWalker;
  struct TReference {
    TQLXReferenceKind kind;
    TQLXConfigObject* holder;
    Int32 node;  // the innermost member entered when it was reported (-1: none)
  };
  struct TNode {
    TQLXConfigObject* member;
    Int32 parent;
  };
  using TReferencesByID = std::unordered_map<Int32, std::vector<TReference>>;

  const TReferencesByID& ReferencesOf(TQLXConfigObjects& list);
  bool Encloses(Int32 node, const TQLXConfigObject* target) const;

  std::unordered_map<const TQLXConfigObjects*, TReferencesByID> lists_;
  std::vector<TNode> nodes_;
  std::unique_ptr<TQLXSelectedConfigObjects> answer_;
  Int64 membersEntered_ = 0;
  Int64 referencesExamined_ = 0;
};

}  // namespace qlx
