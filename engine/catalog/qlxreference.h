// How a catalog object tells which objects it refers to.
//
// Objects keep no links to their users: an object's dependents are found by
// asking the objects that may refer to it. Each class that can hold a
// reference states its references once, in ReportReferences, to a
// TQLXReferenceVisitor. Two visitors read them:
//   - one that has a single target in mind and enters every reporting holder
//     that matches it into the target's dependents (CollectReference, used by
//     drops, renames and ID changes);
//   - one that reads every reference of a list in one walk and answers the
//     dependents of any object afterwards (TQLXDependencyCollector,
//     qlxdependencies.h), so that listing the dependents of all objects of a
//     schema costs one walk instead of one walk per object.
// Both read the same reports, so they cannot disagree about what refers to what.
//
// A reference names its object either by ID or by name, together with a kind
// that says what class of object it can name (ReferenceFits). The kind is
// never left out: the configuration and each database count their IDs apart,
// so an ID alone may be a column's in one tree and a user's in another.
#pragma once

#include <string>

#include "qlxtypes.h"

namespace qlx {

class TQLXConfigObject;

enum class TQLXReferenceKind {
  // By ID.
  Column,
  BaseTable,
  VirtualTable,  // a table or a view
  Constraint,
  Index,
  Function,
  Routine,  // a procedure or a function
  Role,
  // By name (ignoring case).
  Authorization,  // a user or a role
  User,
  Module,
  ModuleByTypeWord,  // an object whose type word is "module" (external routines)
  WordGenerator,  // an object whose type word is the word generator's
};

// The type word of word generators, which the catalog knows by it alone.
constexpr const char* WORD_GENERATOR_TYPE_NAME = "word generator";

// Whether a reference of kind can name target at all (its class or type word).
bool ReferenceFits(TQLXReferenceKind kind, const TQLXConfigObject& target);
// Whether kind names its object by name rather than by ID.
bool IsNameReference(TQLXReferenceKind kind);

class TQLXReferenceVisitor {
 public:
  virtual ~TQLXReferenceVisitor() = default;
  // False when no reference of kind can matter to this visitor: a holder may
  // then skip preparing what it would report under kind.
  virtual bool Wants(TQLXReferenceKind kind) const = 0;
  // A list member (or a column, which never refers to itself) is about to
  // report; false skips it and everything it holds. Every true is matched by
  // one Leave.
  virtual bool Enter(TQLXConfigObject* member) = 0;
  virtual void Leave() = 0;
  // holder refers to the object of kind with id (holders whose zero ID means
  // "none" do not report it).
  virtual void RefersByID(TQLXReferenceKind kind, Int32 id, TQLXConfigObject* holder) = 0;
  virtual void RefersByName(TQLXReferenceKind kind, const std::string& name,
                            TQLXConfigObject* holder) = 0;
};

// Enters member into visitor for its scope (when the visitor lets it in).
class TQLXEnteredMember {
 public:
  TQLXEnteredMember(TQLXReferenceVisitor& visitor, TQLXConfigObject* member)
      : visitor_(visitor), entered_(visitor.Enter(member)) {}
  ~TQLXEnteredMember() {
    if (entered_) visitor_.Leave();
  }
  TQLXEnteredMember(const TQLXEnteredMember&) = delete;
  TQLXEnteredMember& operator=(const TQLXEnteredMember&) = delete;
  explicit operator bool() const { return entered_; }

 private:
  TQLXReferenceVisitor& visitor_;
  bool entered_;
};

}  // namespace qlx
