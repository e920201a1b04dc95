// Comparing and scripting selections of metadata objects.
//
// A difference lists the objects created, altered or dropped between an old
// and a new selection (TQLXSelectedConfigObjects, qlxconfigobj.h), each
// carrying in its GetAlterSQL the statement that makes the change: new and
// changed objects in the new selection's order, then dropped ones in the
// reverse of the old selection's order. Hidden objects are never listed.
// Objects the difference made for new members belong to it until its next
// Clear; every other member belongs to the selections it compared.
//
// TQLXDependencies only names and describes the Dependencies system table
// (which object refers to which); the session fills its rows.
//
// Not thread-safe: a selection belongs to one session's tree.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qlxconfigobj.h"
#include "qlxsystable.h"

namespace qlx {

// The flags a difference passes to BuildAlterSQL for new and dropped objects
// (the classes that script several statements read them as the terminator
// character '!').
constexpr Int32 WHOLE_OBJECT_ALTER_FLAGS = 33;

class TQLXConfigObjectsDifference : public TQLXSelectedConfigObjects {
 public:
  explicit TQLXConfigObjectsDifference(TQLXConfigObject* root) : TQLXSelectedConfigObjects(root) {}
  ~TQLXConfigObjectsDifference() override;

  // The selection's clear, then frees the objects made for new members (last first).
  void Clear() override;
  std::string GetSystemTableName() const override { return SystemTableDef().Name; }

  // Builds both selections and lists what changed from oldSet to newSet;
  // flags go to BuildAlterSQL of the changed objects. The results stay until
  // the next Clear.
  void Build(TQLXSelectedConfigObjects& oldSet, TQLXSelectedConfigObjects& newSet, Int32 flags);

  // A list kept past the build (a schema's, read until the next comparison)
  // lists copies made by oldSet's CreateCounterpart instead of the compared
  // objects, which a later drop or reload may free; Build leaves the
  // objects of both sets unchanged then.
  void SetKeepsCopies(bool value) { keepsCopies_ = value; }

  // The "ConfigDifference" table: each listed object with its AlterSQL.
  static const TQLXSystemTableDef& SystemTableDef();

  // The objects made (by the new selection's CreateCounterpart) for new members.
  Int32 CreatedCount() const { return static_cast<Int32>(created_.size()); }
  TQLXConfigObject* CreatedItem(Int32 index) const {
    return created_[static_cast<size_t>(index)].get();
  }

 private:
  void FreeCreated();
  // A copy of source made by set's counterpart (nil when set makes none),
  // owned by this list.
  TQLXConfigObject* KeepCopy(TQLXSelectedConfigObjects& set, TQLXConfigObject& source);

  std::vector<std::unique_ptr<TQLXConfigObject>> created_;
  bool keepsCopies_ = false;
};

class TQLXDependencies : public TQLXConfigObjects {
 public:
  explicit TQLXDependencies(TQLXConfigObject* root) : TQLXConfigObjects(root) {}

  std::string GetSystemTableName() const override { return SystemTableDef().Name; }
  // The "Dependencies" table: which object refers to which.
  static const TQLXSystemTableDef& SystemTableDef();
};

}  // namespace qlx
