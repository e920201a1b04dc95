#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "configobj_test_support.h"
#include "qlxconfigobj.h"
#include "qlxenv.h"
#include "qlxerror.h"
#include "qlxlockable.h"

namespace qlx {
namespace {

using testing::RaisedEngineError;

// A root that answers the tree's services from its own fields.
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
  Int64 version = CONFIG_STREAM_VERSION;
  bool modified = false;
  Int32 lastID = 2;
  std::vector<std::string> dropped;
};

// An item that may refer to other items by ID and carries Attributes.
class TestItem : public TQLXLockableConfigObject {
 public:
  using TQLXLockableConfigObject::TQLXLockableConfigObject;
  std::string GetTypeName() const override { return "item"; }
  bool HasAttributes() const override { return true; }
  void CollectReference(TQLXConfigObject* target) override {
    for (Int32 id : refs)
      if (id == target->ID()) target->GetDependents()->Add(this);
  }
  void PropagateNewID(Int32 newID) override {
    seenIDs.push_back(ID());
    if (failPropagation) throw EQLXException(100, "propagation failed");
    (void)newID;
  }

  std::vector<Int32> refs;
  std::vector<Int32> seenIDs;
  bool failPropagation = false;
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

struct Tree {
  Tree() { items.SetOwner(&root); }
  TestItem* Add(const std::string& name) {
    auto item = items.NewMember();
    item->SetName(name);
    items.Add(item.get());
    return static_cast<TestItem*>(item.release());
  }
  TestRoot root;
  ListedItems items{&root};
};

TQLXBytes Bytes(const TQLXMemoryStream& stream) {
  return TQLXBytes(stream.Memory(), stream.Memory() + stream.Size());
}

// ---------------------------------------------------------------------------

TEST(ConfigObjectName, ValidationTable) {
  struct Case {
    std::string name;
    bool temporary;
    bool valid;
  } cases[] = {
      {std::string(40, 'a'), false, true},
      {std::string(41, 'a'), false, false},
      {std::string(41, 'a'), true, true},
      {"1abc", false, false},
      {"a.b", false, false},
      {"", false, false},
      {"_Stock (old)-2 x", false, true},
      {"\xC0lpha", false, true},
  };
  for (const Case& c : cases) {
    TestItem item(nullptr);
    item.SetTemporary(c.temporary);
    if (c.valid) {
      EXPECT_NO_THROW(item.ValidateName(c.name)) << c.name;
    } else {
      EXPECT_EQ(RaisedEngineError([&] { item.ValidateName(c.name); }).ErrorCode(), 406) << c.name;
    }
  }
  Tree tree;
  TestItem* item = tree.Add("Stock");
  EXPECT_EQ(RaisedEngineError([&] { item->ValidateName("9x"); }).ErrorMsg(),
            "Invalid item identifier '9x' in the configuration Cfg");
  TestItem lone(nullptr);
  EXPECT_EQ(RaisedEngineError([&] { lone.ValidateName("9x"); }).ErrorMsg(),
            "Invalid item identifier '9x'");
}

TEST(ConfigObjectName, ModifiedReachesRootOnlyFromListedOrdinaryObjects) {
  Tree tree;
  TestItem* item = tree.Add("Abc");
  tree.root.modified = false;
  item->SetName("Abc  ");
  EXPECT_EQ(item->Name(), "Abc");
  EXPECT_TRUE(tree.root.modified);

  TestItem unlisted(&tree.root);
  for (int flag = 0; flag < 4; ++flag) {
    tree.root.modified = false;
    TQLXConfigObject* target = item;
    if (flag == 0) target = &unlisted;
    if (flag == 1) item->SetSystem(true);
    if (flag == 2) item->SetTemporary(true);
    if (flag == 3) item->SetTransient(true);
    target->SetModified(true);
    EXPECT_FALSE(tree.root.modified) << flag;
    item->SetSystem(false);
    item->SetTemporary(false);
    item->SetTransient(false);
  }
}

TEST(ConfigObjectName, TrimForSQLAndCheckVersion) {
  EXPECT_EQ(TQLXConfigObject::TrimForSQL("Text \r\n\r\n"), "Text ");
  EXPECT_EQ(TQLXConfigObject::TrimForSQL("Text\r\n  "), "Text");
  TestItem item(nullptr);
  item.SetName("Stock");
  EXPECT_NO_THROW(item.CheckVersion(20500));
  EQLXException e = RaisedEngineError([&] { item.CheckVersion(20501); });
  EXPECT_EQ(e.ErrorCode(), 100);
  EXPECT_EQ(e.ErrorMsg(),
            "There is an error in the metadata for the item Stock (The object has been updated by "
            "a newer version of the engine)");
}

// ---------------------------------------------------------------------------
// Stream form

TEST(ConfigObjectStream, ExactBytes) {
  TestRoot root;
  TestItem item(&root);
  item.SetID(7);
  item.SetName("Ab");
  item.SetDescription("x");
  item.SetHidden(true);
  item.SetAttributes("k");

  TQLXMemoryStream full(CHARSET_ANSI);
  item.SaveToStream(full, false);
  EXPECT_EQ(Bytes(full),
            (TQLXBytes{7, 0, 0, 0, 2, 0, 0, 0, 'A', 'b', 1, 0, 0, 0, 'x', 1, 0, 1, 0, 0, 0, 'k'}));
  TQLXMemoryStream key(CHARSET_ANSI);
  item.SaveToStream(key, true);
  EXPECT_EQ(Bytes(key), (TQLXBytes{2, 0, 0, 0, 'A', 'b', 1}));
  TQLXMemoryStream wide(CHARSET_UNICODE);
  item.SaveToStream(wide, true);
  EXPECT_EQ(Bytes(wide), (TQLXBytes{2, 0, 0, 0, 'A', 0, 'b', 0, 1}));

  // A list writes its non-System members only; a selection writes nothing.
  TestItems list(&root);
  auto system = list.NewMember();
  system->SetName("Sys");
  system->SetSystem(true);
  list.Add(system.release());
  auto plain = list.NewMember();
  plain->SetName("P");
  list.Add(plain.release());
  TQLXMemoryStream listStream(CHARSET_ANSI);
  list.SaveToStream(listStream, true);
  EXPECT_EQ(Bytes(listStream), (TQLXBytes{1, 0, 0, 0, 1, 0, 0, 0, 'P', 0}));
  TQLXMemoryStream selection(CHARSET_ANSI);
  item.GetDependents()->SaveToStream(selection, false);
  EXPECT_EQ(selection.Size(), 0);
}

TEST(ConfigObjectStream, LoadRoundTripAndAttributesGate) {
  TestRoot root;
  TestItem item(&root);
  item.SetID(9);
  item.SetName("Stock");
  item.SetDescription("Items");
  item.SetReadOnly(true);
  item.SetAttributes("a=1");
  TQLXMemoryStream stream(CHARSET_ANSI);
  item.SaveToStream(stream, false);

  stream.SetPosition(0);
  TestItem copy(&root);
  copy.LoadFromStream(stream);
  EXPECT_TRUE(copy.IsEqual(item, true));
  EXPECT_EQ(copy.Attributes(), "a=1");
  EXPECT_EQ(copy.LoadedName(), "Stock");
  EXPECT_TRUE(copy.ReadOnly());
  EXPECT_TRUE(copy.Loaded());
  EXPECT_EQ(stream.GetRemaining(), 0);

  // A 2.03 stream has no Attributes: they are not read.
  root.version = 20300;
  stream.SetPosition(0);
  TestItem old(&root);
  old.LoadFromStream(stream);
  EXPECT_EQ(old.Attributes(), "");
  EXPECT_EQ(stream.GetRemaining(), 7);
}

// ---------------------------------------------------------------------------
// Lists

TEST(ConfigObjectList, AddAssignsIDsAndRefusesDuplicatesLimitsAndBadNames) {
  Tree tree;
  TestItem* a = tree.Add("Alpha");
  TestItem* b = tree.Add("Beta");
  EXPECT_EQ(a->ID(), 3);
  EXPECT_EQ(b->ID(), 4);
  EXPECT_EQ(b->IndexInOwner(), 1);
  EXPECT_EQ(b->Owner(), &tree.items);
  EXPECT_EQ(tree.items.Capacity(), 8);

  EQLXException duplicate = RaisedEngineError([&] { tree.Add("ALPHA "); });
  EXPECT_EQ(duplicate.ErrorCode(), 400);
  EXPECT_EQ(duplicate.ErrorMsg(), "The item Alpha already exists in the configuration Cfg");

  auto bad = tree.items.NewMember();
  bad->SetName("9 lives");
  EXPECT_EQ(RaisedEngineError([&] { tree.items.Add(bad.get()); }).ErrorCode(), 406);
  EXPECT_EQ(tree.items.Count(), 2);
  EXPECT_EQ(bad->ID(), 5);  // the ID taken stays used

  tree.items.maximum = 2;
  EQLXException full = RaisedEngineError([&] { tree.Add("Gamma"); });
  EXPECT_EQ(full.ErrorCode(), 405);
  EXPECT_EQ(full.ErrorMsg(),
            "The maximum number of items in the configuration Cfg has been "
            "reached (2)");

  // Temporary members number themselves from the list's own counter.
  TestItems temporary(&tree.root);
  temporary.SetTemporary(true);
  auto t = temporary.NewMember();
  t->SetName(std::string(50, 't'));
  temporary.Add(t.release());
  EXPECT_EQ(temporary.GetItem(0)->ID(), 1);
  EXPECT_EQ(tree.root.lastID, 5);
}

TEST(ConfigObjectList, ValidateAcceptsAFullListButNotAnOverfullOne) {
  Tree tree;
  tree.Add("A");
  tree.Add("B");
  tree.items.maximum = 2;
  EXPECT_NO_THROW(tree.items.Validate());

  auto third = std::make_unique<TestItem>(&tree.root);
  third->SetName("C");
  TQLXMemoryStream more(CHARSET_ANSI);
  more.WriteInteger(3);
  for (Int32 i = 0; i < 2; ++i) tree.items.GetItem(i)->SaveToStream(more, false);
  third->SaveToStream(more, false);
  more.SetPosition(0);
  ListedItems loaded(&tree.root);
  loaded.maximum = 2;
  loaded.LoadFromStream(more);
  EXPECT_EQ(loaded.Count(), 3);
  EXPECT_EQ(RaisedEngineError([&] { loaded.Validate(); }).ErrorCode(), 405);
}

TEST(ConfigObjectList, StreamRefreshKeepsObjectsAndReportsDropped) {
  Tree tree;
  auto system = tree.items.NewMember();
  system->SetName("Sys");
  system->SetSystem(true);
  tree.items.Add(system.release());
  TQLXConfigObject* sys = tree.items.GetItem(0);
  TestItem* a = tree.Add("A");
  TestItem* b = tree.Add("B");
  TestItem* c = tree.Add("C");

  TQLXMemoryStream stream(CHARSET_ANSI);
  stream.WriteInteger(2);
  c->SetDescription("changed");
  c->SaveToStream(stream, false);
  a->SaveToStream(stream, false);
  c->SetDescription("");
  stream.SetPosition(0);
  tree.items.LoadFromStream(stream);

  ASSERT_EQ(tree.items.Count(), 3);
  EXPECT_EQ(tree.items.GetItem(0), sys);
  EXPECT_EQ(tree.items.GetItem(1), c);
  EXPECT_EQ(tree.items.GetItem(2), a);
  EXPECT_EQ(c->Description(), "changed");
  EXPECT_EQ(a->IndexInOwner(), 2);
  EXPECT_EQ(tree.root.dropped, std::vector<std::string>{"B"});
  (void)b;  // freed by the refresh

  TQLXMemoryStream empty(CHARSET_ANSI);
  empty.WriteInteger(0);
  empty.SetPosition(0);
  tree.items.LoadFromStream(empty);
  EXPECT_EQ(tree.items.Count(), 1);
  EXPECT_EQ(tree.items.GetItem(0), sys);
  EXPECT_EQ(tree.root.dropped, (std::vector<std::string>{"B", "A", "C"}));
}

TEST(ConfigObjectList, CorruptCountRaisesBeforeCreatingMembers) {
  Tree tree;
  TQLXMemoryStream stream(CHARSET_ANSI);
  stream.WriteInteger(1000000000);
  stream.WriteInteger(3);
  stream.SetPosition(0);
  EXPECT_EQ(RaisedEngineError([&] { tree.items.LoadFromStream(stream); }).ErrorCode(), 600);
  EXPECT_EQ(tree.items.Count(), 0);
}

TEST(ConfigObjectList, FindsAndNames) {
  Tree tree;
  tree.Add("Backup1");
  tree.Add("backup2");
  EXPECT_EQ(tree.items.MakeUniqueName("Backup"), "Backup3");
  EXPECT_EQ(tree.items.FindByName("BACKUP2", true)->ID(), 4);
  EXPECT_EQ(tree.items.FindByID(99, false), nullptr);
  EXPECT_EQ(RaisedEngineError([&] { tree.items.FindByID(99, true); }).ErrorMsg(),
            "The item 99 does not exist in the configuration Cfg");
  std::string temporary = tree.items.MakeTemporaryName("Tmp ");
  EXPECT_EQ(temporary.rfind("Tmp ", 0), 0u);
  EXPECT_NE(temporary, tree.items.MakeTemporaryName("Tmp "));

  auto extracted = tree.items.Extract(tree.items.GetItem(0));
  EXPECT_TRUE(extracted->Detached());
  EXPECT_EQ(tree.items.GetItem(0)->IndexInOwner(), 0);
}

TEST(ConfigObjectList, AssignCopiesMembersAndIsEqual) {
  Tree tree;
  tree.Add("A")->SetAttributes("x");
  tree.Add("B");
  TestItems copy(&tree.root);
  auto extra = copy.NewMember();
  extra->SetName("Z");
  copy.Add(extra.release());
  copy.Assign(tree.items);
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_TRUE(copy.IsEqual(tree.items, true));
  EXPECT_EQ(static_cast<TestItem*>(copy.GetItem(0))->Attributes(), "x");
  static_cast<TestItem*>(copy.GetItem(0))->SetAttributes("X");
  EXPECT_TRUE(copy.IsEqual(tree.items, true));  // Attributes compare ignoring case
  copy.GetItem(1)->SetDescription("d");
  EXPECT_FALSE(copy.IsEqual(tree.items, true));
}

// ---------------------------------------------------------------------------
// Dependencies

TEST(ConfigObjectDependents, CollapseDuplicatesAndNameTheLowestDependent) {
  Tree tree;
  TestItem* target = tree.Add("Target");
  TestItem* late = tree.Add("Late");
  TestItem* early = tree.Add("Early");
  late->refs = {target->ID()};
  early->refs = {target->ID(), target->ID()};
  early->SetID(4);
  late->SetID(5);

  target->RefreshDependents();
  ASSERT_EQ(target->GetDependents()->Count(), 2);
  EXPECT_EQ(target->GetDependents()->GetItem(0), early);
  EXPECT_TRUE(target->IsReferencedBy(late, false));
  EXPECT_FALSE(early->IsReferencedBy(target, false));

  EQLXException e = RaisedEngineError([&] { target->CheckNotReferenced("dropped"); });
  EXPECT_EQ(e.ErrorCode(), 201);
  EXPECT_EQ(e.ErrorMsg(),
            "The item Target in the configuration Cfg cannot be dropped because it is still "
            "referenced by the item Early in the configuration Cfg");

  // A mutual reference is a cycle.
  target->refs = {early->ID()};
  target->ResetDependents();
  early->ResetDependents();
  EXPECT_TRUE(target->IsInReferenceCycle());
}

TEST(ConfigObjectDependents, RenewIDKeepsTheNewIDWhenPropagationFails) {
  Tree tree;
  TestItem* item = tree.Add("Item");
  item->failPropagation = true;
  EXPECT_THROW(item->RenewID(), EQLXException);
  EXPECT_EQ(item->seenIDs, std::vector<Int32>{3});  // referrers still saw the old ID
  EXPECT_EQ(item->ID(), 4);
}

// ---------------------------------------------------------------------------
// Lockable objects

TEST(LockableObject, RetriesWaitsAndHeldBits) {
  TestItem item(nullptr);
  const struct {
    Int32 kind, retries, wait;
  } rows[] = {{0, 0, 0},     {1, 256, 3},   {2, 256, 3}, {3, 32768, 3},
              {4, 32768, 3}, {5, 32768, 3}, {6, 0, 0}};
  for (const auto& row : rows) {
    const auto kind = static_cast<TQLXConfigLockType>(row.kind);
    EXPECT_EQ(item.GetLockRetries(kind), row.retries) << row.kind;
    EXPECT_EQ(item.GetLockRetryWait(kind), row.wait) << row.kind;
    item.AddLockedKind(kind);
  }
  EXPECT_EQ(item.HeldLocks(), 31);
  item.RemoveLockedKind(TQLXConfigLockType::Write);
  EXPECT_EQ(item.HeldLocks(), 23);

  item.DecrementUpdateNesting();
  EXPECT_EQ(item.UpdateNesting(), 0);
  item.IncrementUpdateNesting();
  item.IncrementUpdateNesting();
  item.DecrementUpdateNesting();
  EXPECT_EQ(item.UpdateNesting(), 1);
}

TEST(LockableObject, LockErrorsAndLockNumbers) {
  Tree tree;
  TestItem* item = tree.Add("Stock");
  EQLXException lock =
      RaisedEngineError([&] { item->RaiseLockError(TQLXConfigLockType::Exclusive); });
  EXPECT_EQ(lock.ErrorCode(), 300);
  EXPECT_EQ(lock.ErrorMsg(),
            "Cannot lock the item Stock in the configuration Cfg for exclusive "
            "access");
  TQLXLog log(nullptr);
  log.SetName("Events");
  EQLXException unlock =
      RaisedEngineError([&] { log.RaiseUnlockError(TQLXConfigLockType::Transaction); });
  EXPECT_EQ(unlock.ErrorCode(), 301);
  EXPECT_EQ(unlock.ErrorMsg(), "Cannot unlock the log Events for transaction access");

  EXPECT_NO_THROW(item->CheckLockNumber(4096));
  EQLXException number = RaisedEngineError([&] { item->CheckLockNumber(4097); });
  EXPECT_EQ(number.ErrorCode(), 405);
  EXPECT_EQ(number.ErrorMsg(),
            "The maximum number of items in the configuration Cfg has been "
            "reached (4096)");

  EXPECT_EQ(log.GetLockPosition(TQLXConfigLockType::Write), 8194);
  EXPECT_EQ(log.GetLockLength(TQLXConfigLockType::Read), 4096);
  EXPECT_EQ(log.GetLockPosition(TQLXConfigLockType::Transaction), 8193);
  EXPECT_EQ(log.GetLockLength(TQLXConfigLockType::Shared), 0);
}

}  // namespace
}  // namespace qlx
