/*
 * Answers which objects refer to a given one by having objects report their references to a
 * visitor. One visitor checks every report against a single target and adds matching holders to
 * that target's own list. The other records the ID references of a whole list once, so that later
 * questions become lookups. ReferenceFits decides in both cases whether a reference can mean the
 * target, since a matching ID or name alone does not settle it. DependentsOf chooses between the
 * two ways by the target's kind.
 */
#include "qlxdependencies.h"

#include <algorithm>
#include <iterator>

#include "qlxauth.h"
#include "qlxcolumn.h"
#include "qlxconstraint.h"
#include "qlxindex.h"
#include "qlxmodule.h"
#include "qlxroutine.h"
#include "qlxschemaobj.h"
#include "qlxstring.h"
#include "qlxtable.h"

namespace qlx {

// The casts accept derived classes too, so one target can fit several kinds. A kind outside the
// switch fits nothing.
bool ReferenceFits(TQLXReferenceKind kind, const TQLXConfigObject& target) {
  switch (kind) {
    case TQLXReferenceKind::Column:
      return dynamic_cast<const TQLXColumn*>(&target) != nullptr;
    case TQLXReferenceKind::BaseTable:
      return dynamic_cast<const TQLXBaseTable*>(&target) != nullptr;
    case TQLXReferenceKind::VirtualTable:
      return dynamic_cast<const TQLXVirtualTable*>(&target) != nullptr;
    case TQLXReferenceKind::Constraint:
      return dynamic_cast<const TQLXConstraint*>(&target) != nullptr;
    case TQLXReferenceKind::Index:
      return dynamic_cast<const TQLXIndex*>(&target) != nullptr;
    case TQLXReferenceKind::Function:
      return dynamic_cast<const TQLXFunction*>(&target) != nullptr;
    case TQLXReferenceKind::Routine:
      return dynamic_cast<const TQLXRoutine*>(&target) != nullptr;
    case TQLXReferenceKind::Role:
      return dynamic_cast<const TQLXRole*>(&target) != nullptr;
    case TQLXReferenceKind::Authorization:
      return dynamic_cast<const TQLXAuthorization*>(&target) != nullptr;
    case TQLXReferenceKind::User:
      return dynamic_cast<const TQLXUser*>(&target) != nullptr;
    case TQLXReferenceKind::Module:
      return dynamic_cast<const TQLXModule*>(&target) != nullptr;
    // Goes by the type word, so an object of another class that calls itself "module" fits as
    // well.
    case TQLXReferenceKind::ModuleByTypeWord:
      return target.GetTypeName() == "module";
    case TQLXReferenceKind::WordGenerator:
      return target.GetTypeName() == WORD_GENERATOR_TYPE_NAME;
  }
  return false;
}

namespace {

// A kind reported through RefersByName has to be listed here. If it were missing, DependentsOf
// would search the filed IDs, where names are not entered, and find no holder.
constexpr TQLXReferenceKind kNameKinds[] = {
    TQLXReferenceKind::Authorization, TQLXReferenceKind::User, TQLXReferenceKind::Module,
    TQLXReferenceKind::ModuleByTypeWord, TQLXReferenceKind::WordGenerator};

}  // namespace

bool IsNameReference(TQLXReferenceKind kind) {
  return std::find(std::begin(kNameKinds), std::end(kNameKinds), kind) != std::end(kNameKinds);
}

namespace {

// One target: matching holders go straight into its dependents.
class TTargetVisitor final : public TQLXReferenceVisitor {
 public:
  explicit TTargetVisitor(TQLXConfigObject& target) : target_(target) {}
  bool Wants(TQLXReferenceKind kind) const override { return ReferenceFits(kind, target_); }
  bool Enter(TQLXConfigObject* member) override { return member != &target_; }
  void Leave() override {}
  void RefersByID(TQLXReferenceKind kind, Int32 id, TQLXConfigObject* holder) override {
    if (holder && id == target_.ID() && ReferenceFits(kind, target_))
      target_.GetDependents()->Add(holder);
  }
  void RefersByName(TQLXReferenceKind kind, const std::string& name,
                    TQLXConfigObject* holder) override {
    if (holder && ReferenceFits(kind, target_) && TextEquals(name, target_.GetName()))
      target_.GetDependents()->Add(holder);
  }

 private:
  TQLXConfigObject& target_;
};

}  // namespace

void ReportReferencesTo(TQLXConfigObject& holder, TQLXConfigObject& target) {
  TTargetVisitor visitor(target);
  holder.ReportReferences(visitor);
}

// Files every reference by ID under the ID, with the member path it was
// reported in; references by name are left to the per-object way.
class TQLXDependencyCollector::TWalker final : public TQLXReferenceVisitor {
 public:
  TWalker(TQLXDependencyCollector& collector, TReferencesByID& references)
      : collector_(collector), references_(references) {}
  bool Wants(TQLXReferenceKind kind) const override { return !IsNameReference(kind); }
  // Nodes form a tree through their parent index. Entering A at the top makes node 0 with parent
  // -1, entering B inside it makes node 1 with parent 0, and Leave then sets current_ back to 0.
  // Nodes stay after Leave because filed references keep their index.
  bool Enter(TQLXConfigObject* member) override {
    collector_.nodes_.push_back({member, current_});
    current_ = static_cast<Int32>(collector_.nodes_.size()) - 1;
    ++collector_.membersEntered_;
    return true;
  }
  void Leave() override { current_ = collector_.nodes_[current_].parent; }
  void RefersByID(TQLXReferenceKind kind, Int32 id, TQLXConfigObject* holder) override {
    if (holder) references_[id].push_back({kind, holder, current_});
  }
  void RefersByName(TQLXReferenceKind, const std::string&, TQLXConfigObject*) override {}

 private:
  TQLXDependencyCollector& collector_;
  TReferencesByID& references_;
  Int32 current_ = -1;
};

TQLXDependencyCollector::TQLXDependencyCollector() = default;
TQLXDependencyCollector::~TQLXDependencyCollector() = default;

const TQLXDependencyCollector::TReferencesByID& TQLXDependencyCollector::ReferencesOf(
    TQLXConfigObjects& list) {
  auto found = lists_.find(&list);
  if (found != lists_.end()) return found->second;
  // The entry exists before the walk fills it. References into an unordered_map survive later
  // insertions, so callers may hold the result while other lists are added.
  TReferencesByID& references = lists_[&list];
  try {
    TWalker walker(*this, references);
    list.ReportReferences(walker);
  } catch (...) {
    // A half-filled entry would be taken for a finished one at the next question, so it goes and
    // the list is walked again.
    lists_.erase(&list);
    throw;
  }
  return references;
}

// Climbs from node to the top, so it also finds a target several levels up. Node -1 gives false.
bool TQLXDependencyCollector::Encloses(Int32 node, const TQLXConfigObject* target) const {
  for (; node >= 0; node = nodes_[node].parent)
    if (nodes_[node].member == target) return true;
  return false;
}

TQLXSelectedConfigObjects& TQLXDependencyCollector::DependentsOf(TQLXConfigObject& target) {
  if (!answer_) answer_ = std::make_unique<TQLXSelectedConfigObjects>(target.Root());
  answer_->Clear();
  // The first fitting name kind settles the answer: the target's own list is refreshed and copied,
  // and the function returns without looking at IDs.
  for (TQLXReferenceKind kind : kNameKinds) {
    if (!ReferenceFits(kind, target)) continue;
    target.ResetDependents();
    target.RefreshDependents();
    if (target.HasDependents()) {
      TQLXSelectedConfigObjects& dependents = *target.GetDependents();
      for (Int32 i = 0; i < dependents.Count(); ++i) answer_->Add(dependents.GetItem(i));
    }
    return *answer_;
  }
  for (TQLXConfigObjects* list : target.DependentSources()) {
    if (!list) continue;
    const TReferencesByID& references = ReferencesOf(*list);
    auto found = references.find(target.ID());
    if (found == references.end()) continue;
    for (const TReference& reference : found->second) {
      ++referencesExamined_;
      // The walk could not skip the target, not knowing who would be asked about. What was
      // reported from inside it is therefore dropped here.
      if (ReferenceFits(reference.kind, target) && !Encloses(reference.node, &target))
        answer_->Add(reference.holder);
    }
  }
  // A holder that refers to the target twice was added twice.
  if (answer_->Count() > 0) {
    answer_->SortByID();
    answer_->RemoveRepeats();
  }
  return *answer_;
}

}  // namespace qlx
