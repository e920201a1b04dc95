// Small helpers shared by the configuration-object and lock-manager tests,
// and a small configuration tree (root, items that refer to one another by
// ID, users) for the tests of the object base, its lists and selections.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qlxconfigobj.h"
#include "qlxenv.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxliteral.h"
#include "qlxlockable.h"

namespace qlx::testing {

// The engine error that f raises; a test failure (and an empty error) when it
// raises none.
template <typename F>
EQLXException RaisedEngineError(F&& f) {
  try {
    f();
  } catch (const EQLXException& e) {
    return e;
  }
  ADD_FAILURE() << "no engine error";
  return EQLXException(0, "");
}

}  // namespace qlx::testing

namespace qlx::configobj_test {

// A root that answers the tree's services from its own fields, and streams
// as a root does: its version first, then its items.
class TestRoot : public TQLXConfigObject {
 public:
  TestRoot() : TQLXConfigObject(nullptr) { SetName("Cfg"); }
  Int32 GetCharacterSet() const override { return characterSet; }
  Int64 GetVersion() const override { return version; }
  bool GetModified() const override { return modified; }
  void SetModified(bool flag) override { modified = flag; }
  std::string GetTypeName() const override { return "configuration"; }
  Int32 NewID() override { return ++lastID; }
  void NotifyObjectDropped(TQLXConfigObject* obj) override { dropped.push_back(obj->Name()); }

  Int32 characterSet = CHARSET_ANSI;
  Int64 version = ENGINE_METADATA_VERSION;
  bool modified = false;
  Int32 lastID = 2;
  std::vector<std::string> dropped;
};

// An item that may refer to other items by ID and carries Attributes. Its
// ALTER texts name the kind; an item stored under the name "Unloadable"
// fails to load.
class TestItem : public TQLXLockableConfigObject {
 public:
  using TQLXLockableConfigObject::TQLXLockableConfigObject;
  std::string GetTypeName() const override { return "item"; }
  bool HasAttributes() const override { return true; }
  void CollectReference(TQLXConfigObject* target) override {
    for (Int32 id : refs)
      if (id == target->ID()) target->GetDependents()->Add(this);
  }
  void PropagateNewID(Int32 /*newID*/) override {
    seenIDs.push_back(ID());
    if (failPropagation) throw EQLXException(ecMetadata, "propagation failed");
  }
  void PropagateRename(const std::string& newName) override {
    seenNames.push_back(newName);
    if (failPropagation) throw EQLXException(ecMetadata, "propagation failed");
  }
  void LoadFromStream(TQLXMemoryStream& stream) override {
    TQLXLockableConfigObject::LoadFromStream(stream);
    if (Name() == "Unloadable") throw EQLXException(ecFileCorrupt, "unloadable item");
  }
  void BuildAlterSQL(Int32 kind, TQLXConfigObject* other, Int32 flags) override {
    alterFlags = flags;
    if (kind == ALTER_KIND_NEW) alterSQL = "CREATE " + Name();
    if (kind == ALTER_KIND_CHANGED) alterSQL = IsEqual(*other, false) ? "" : "ALTER " + Name();
    if (kind == ALTER_KIND_DROPPED) alterSQL = "DROP " + Name();
  }
  std::string GetAlterSQL() const override { return alterSQL; }
  std::string GetCreateSQL(Int32 /*options*/) const override { return "CREATE ITEM " + Name(); }

  std::vector<Int32> refs;
  std::vector<Int32> seenIDs;
  std::vector<std::string> seenNames;
  bool failPropagation = false;
  std::string alterSQL;
  Int32 alterFlags = -1;
};

class TestItems : public TQLXConfigObjects {
 public:
  using TQLXConfigObjects::TQLXConfigObjects;
  std::unique_ptr<TQLXConfigObject> CreateMember() override {
    return std::make_unique<TestItem>(Root());
  }
  std::string GetTypeName() const override { return "item"; }
  Int32 GetMaximumCount() const override { return maximum; }
  Int32 maximum = 2147483647;
};

// The root's items list, where every item looks for its dependents.
class ListedItem : public TestItem {
 public:
  using TestItem::TestItem;
  void CollectDependents() override { Owner()->CollectReference(this); }
};

class ListedItems : public TestItems {
 public:
  using TestItems::TestItems;
  std::unique_ptr<TQLXConfigObject> CreateMember() override {
    return std::make_unique<ListedItem>(Root());
  }
};

// Users follow the dotted identifier rule; a configuration holds at most 4096.
class TestUser : public TestItem {
 public:
  using TestItem::TestItem;
  std::string GetTypeName() const override { return "user"; }
  bool IsValidIdentifier(const std::string& name) const override {
    return IsValidDottedName(name);
  }
};

class TestUsers : public TestItems {
 public:
  explicit TestUsers(TQLXConfigObject* root) : TestItems(root) { maximum = 4096; }
  std::unique_ptr<TQLXConfigObject> CreateMember() override {
    return std::make_unique<TestUser>(Root());
  }
  std::string GetTypeName() const override { return "user"; }
};

// A root with its items list.
struct Tree {
  Tree() { items.SetOwner(&root); }
  ListedItem* Add(const std::string& name, bool system = false) {
    auto item = items.NewMember();
    item->SetName(name);
    item->SetSystem(system);
    items.Add(item.get());
    return static_cast<ListedItem*>(item.release());
  }
  ListedItem* Item(Int32 index) const { return static_cast<ListedItem*>(items.GetItem(index)); }
  // The root's stream: the version, then the items.
  void Save(TQLXMemoryStream& stream) const {
    stream.WriteInt64(root.version);
    items.SaveToStream(stream, false);
  }
  void Load(TQLXMemoryStream& stream) {
    const Int64 version = stream.ReadInt64();
    root.CheckVersion(version);
    root.version = version;
    items.LoadFromStream(stream);
  }

  TestRoot root;
  ListedItems items{&root};
};

inline TQLXBytes Bytes(const TQLXMemoryStream& stream) {
  return TQLXBytes(stream.Memory(), stream.Memory() + stream.Size());
}

}  // namespace qlx::configobj_test
