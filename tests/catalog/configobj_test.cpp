/*
 * Exercises configuration objects and their lists through small test classes: which names are
 * accepted, which bytes are written and read back, how lists number, find, refresh and copy
 * members, and how references are tracked. A Tree joins a root to a list of items, and the root
 * records modifications, the last ID and the names of dropped members, so tests act on the list
 * and then inspect the root. Expected failures run inside RaisedEngineError, which hands back the
 * exception so that its code and text can be compared. A successful add passes ownership to the
 * list, so a test that expects a refusal keeps its unique_ptr. Streams are written first and
 * rewound to 0 before reading.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "configobj_test_support.h"
#include "qlxcatobj.h"
#include "qlxconfigobj.h"
#include "qlxenv.h"
#include "qlxstring.h"
#include "qlxerror.h"
#include "qlxlockable.h"

namespace qlx {
namespace {

using namespace configobj_test;
using testing::RaisedEngineError;

// ---------------------------------------------------------------------------
// Names

TEST(ConfigObjectName, ValidationTable) {
  // These two lengths straddle the limit: 40 characters pass and 41 fail for ordinary items and
  // for users alike, while a temporary item may exceed it.
  const std::string forty(40, 'a');
  const std::string fortyOne(41, 'a');
  // Users and items share the length limit but differ on dots: "a.b" is a valid user name and an
  // invalid item name. Even for a user the dot may not come first, and the first character may not
  // be a digit.
  struct Case {
    std::string name;
    bool user;
    bool temporary;
    bool valid;
  } cases[] = {
      {forty, false, false, true},
      {fortyOne, false, false, false},
      {fortyOne, false, true, true},
      {"1abc", false, false, false},
      {".abc", false, false, false},
      {"a.b", false, false, false},
      {"", false, false, false},
      {"_Stock (old)-2 x", false, false, true},
      {"\xC0lpha", false, false, true},
      {"\xD7x", false, false, false},  // the multiplication sign is no letter
      {forty, true, false, true},
      {fortyOne, true, false, false},
      {"a.b", true, false, true},
      {".ab", true, false, false},
      {"1.ab", true, false, false},
  };
  for (const Case& c : cases) {
    // A null root is enough here, because the rules depend only on the object's class and its
    // temporary flag.
    std::unique_ptr<TestItem> object = c.user ? std::make_unique<TestUser>(nullptr)
                                              : std::make_unique<TestItem>(nullptr);
    object->SetTemporary(c.temporary);
    if (c.valid) {
      EXPECT_NO_THROW(object->ValidateName(c.name)) << c.name;
    } else {
      EXPECT_EQ(RaisedEngineError([&] { object->ValidateName(c.name); }).ErrorCode(),
                ecInvalidIdentifier)
          << c.name;
    }
  }
  // The user message names no configuration, whereas the message for an item that sits in a tree
  // ends with the configuration's name.
  TestUser user(nullptr);
  EXPECT_EQ(RaisedEngineError([&] { user.ValidateName(fortyOne); }).ErrorMsg(),
            "Invalid user identifier '" + fortyOne + "'");
  Tree tree;
  TestItem* item = tree.Add("Stock");
  EXPECT_EQ(RaisedEngineError([&] { item->ValidateName("9x"); }).ErrorMsg(),
            "Invalid item identifier '9x' in the configuration Cfg");
}

TEST(ConfigObjectName, ListsOutsideAnyTreeTakeResultColumnNamesUnchecked) {
  // Minimal list and member classes whose constructors take a root and a catalog separately, so
  // that a list can be built with neither, or with a catalog alone.
  class CatalogItem : public TQLXCatalogObject {
   public:
    using TQLXCatalogObject::TQLXCatalogObject;
    std::string GetTypeName() const override { return "column"; }
  };
  class CatalogItems : public TQLXCatalogObjects {
   public:
    using TQLXCatalogObjects::TQLXCatalogObjects;
    std::unique_ptr<TQLXConfigObject> CreateMember() override {
      return std::make_unique<CatalogItem>(Root(), Catalog());
    }
  };
  TestRoot catalog;
  TestRoot root;
  // With neither root nor catalog this list belongs to no tree, and that is what switches the name
  // check off. Either one is enough to switch it on, as the next two lists show.
  CatalogItems cursorColumns(nullptr, nullptr);
  CatalogItems tableColumns(nullptr, &catalog);
  TestItems configItems(&root);
  struct Case {
    TQLXConfigObjects* list;
    bool checked;
  } lists[] = {{&cursorColumns, false}, {&tableColumns, true}, {&configItems, true}};
  for (const Case& c : lists) {
    for (const char* name : {"COUNT(*)", "t.a"}) {
      auto member = c.list->NewMember();
      member->SetName(name);
      if (c.checked) {
        // The add is refused, so the list never owns the member; passing get() leaves the
        // unique_ptr to free it.
        EXPECT_EQ(RaisedEngineError([&] { c.list->Add(member.get()); }).ErrorCode(),
                  ecInvalidIdentifier)
            << name;
        EXPECT_EQ(RaisedEngineError([&] { c.list->CheckRename(nullptr, name); }).ErrorCode(),
                  ecInvalidIdentifier);
      } else {
        c.list->Add(member.release());
        // The suffix makes a name that no member has, such as "COUNT(*)2" next to "COUNT(*)", so
        // that only the identifier rule could object.
        EXPECT_NO_THROW(c.list->CheckRename(nullptr, std::string(name) + "2"));
      }
    }
  }
  EXPECT_EQ(cursorColumns.Count(), 2);
  // Validating the whole list must be as lenient as adding was, or a list of result columns could
  // be filled but not validated.
  EXPECT_NO_THROW(cursorColumns.Validate());
  EXPECT_EQ(tableColumns.Count(), 0);
}

TEST(ConfigObjectName, SetNameAndModifiedReachTheRootOnlyFromListedOrdinaryObjects) {
  Tree tree;
  TestItem* item = tree.Add("Abc");
  // Adding the item may already have marked the root, so the mark is cleared to observe SetName
  // alone.
  tree.root.modified = false;
  item->SetName("Abc");
  EXPECT_FALSE(tree.root.modified);
  // The exact compare sees the blanks: the name is stored trimmed, and marked.
  item->SetName("Abc  ");
  EXPECT_EQ(item->Name(), "Abc");
  EXPECT_TRUE(tree.root.modified);

  TestItem unlisted(&tree.root);
  // Each pass tries one reason for not reaching the root: 0 is an object in no list, 1 a System
  // one, 2 a temporary one, 3 a transient one. The mark is cleared before the flag is set, so
  // setting the flag must not mark the root either.
  for (int flag = 0; flag < 4; ++flag) {
    tree.root.modified = false;
    TQLXConfigObject* target = item;
    if (flag == 0) target = &unlisted;
    if (flag == 1) item->SetSystem(true);
    if (flag == 2) item->SetTemporary(true);
    if (flag == 3) item->SetTransient(true);
    target->SetModified(true);
    EXPECT_FALSE(tree.root.modified) << flag;
    // Clearing the flags keeps the passes independent; a flag left over from one pass would hide a
    // failure in the next.
    item->SetSystem(false);
    item->SetTemporary(false);
    item->SetTransient(false);
  }
}

TEST(ConfigObjectName, TrimForSQLAndCheckVersion) {
  // Trailing blanks go before trailing line breaks, and the trimming is not repeated. Here the
  // text ends in line breaks, so the blank in front of them survives; in the next case the two
  // blanks go first and then the line break they followed.
  EXPECT_EQ(TQLXConfigObject::TrimForSQL("Text \r\n\r\n"), "Text ");
  EXPECT_EQ(TQLXConfigObject::TrimForSQL("Text\r\n  "), "Text");
  TestItem item(nullptr);
  item.SetName("Stock");
  // The engine's own version is the highest one accepted; one above it is refused.
  EXPECT_NO_THROW(item.CheckVersion(ENGINE_METADATA_VERSION));
  EQLXException e = RaisedEngineError([&] { item.CheckVersion(ENGINE_METADATA_VERSION + 1); });
  EXPECT_EQ(e.ErrorCode(), ecMetadata);
  EXPECT_EQ(e.ErrorMsg(),
            "There is an error in the metadata for the item Stock (The object has been updated by "
            "a newer version of the engine)");
}

// ---------------------------------------------------------------------------
// Stream form

TEST(ConfigObjectStream, ExactBytes) {
  // Fixes the layout byte by byte, since stored data depends on it. Integers are four bytes, low
  // byte first, and a string is its length followed by its characters. The full form holds ID,
  // name, description, the hidden and read-only flags, then the attributes.
  TestRoot root;
  TestItem item(&root);
  item.SetID(7);
  item.SetName("Ab");
  item.SetDescription("x");
  item.SetHidden(true);
  item.SetAttributes("k");

  TQLXMemoryStream full(CHARSET_ANSI);
  item.SaveToStream(full, false);
  EXPECT_EQ(configobj_test::Bytes(full),
            (TQLXBytes{7, 0, 0, 0, 2, 0, 0, 0, 'A', 'b', 1, 0, 0, 0, 'x', 1, 0, 1, 0, 0, 0, 'k'}));
  TQLXMemoryStream key(CHARSET_ANSI);
  // The short form keeps just the name and the hidden flag, so changes to the ID, description or
  // attributes do not alter these bytes.
  item.SaveToStream(key, true);
  EXPECT_EQ(configobj_test::Bytes(key), (TQLXBytes{2, 0, 0, 0, 'A', 'b', 1}));
  // In a Unicode stream the length still counts characters, not bytes: "Ab" is written with length
  // 2 and takes four bytes. The flag stays one byte.
  TQLXMemoryStream wide(CHARSET_UNICODE);
  item.SaveToStream(wide, true);
  EXPECT_EQ(configobj_test::Bytes(wide), (TQLXBytes{2, 0, 0, 0, 'A', 0, 'b', 0, 1}));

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
  // The leading count is 1 although the list holds two members: it gives the members written, and
  // a reader relies on it to know where to stop.
  EXPECT_EQ(configobj_test::Bytes(listStream), (TQLXBytes{1, 0, 0, 0, 1, 0, 0, 0, 'P', 0}));
  TQLXMemoryStream selection(CHARSET_ANSI);
  item.GetDependents()->SaveToStream(selection, false);
  // Size 0 means that not even a count of zero is written.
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

  // Writing left the position at the end of the stream, so it has to be rewound before the load.
  stream.SetPosition(0);
  TestItem copy(&root);
  copy.LoadFromStream(stream);
  EXPECT_TRUE(copy.IsEqual(item, true));
  EXPECT_EQ(copy.Attributes(), "a=1");
  EXPECT_EQ(copy.LoadedName(), "Stock");
  EXPECT_TRUE(copy.ReadOnly());
  EXPECT_TRUE(copy.Loaded());
  // Nothing may remain: a load that stops short would put the reader out of step with whatever
  // follows.
  EXPECT_EQ(stream.GetRemaining(), 0);

  // A 2.03 stream has no Attributes: they are not read.
  root.version = METADATA_VERSION_2_03;
  stream.SetPosition(0);
  TestItem old(&root);
  old.LoadFromStream(stream);
  EXPECT_EQ(old.Attributes(), "");
  // The 7 bytes left are the unread attributes: a four-byte length and the three characters of
  // "a=1".
  EXPECT_EQ(stream.GetRemaining(), 7);
}

// A tree stream as an engine of the given version wrote it: Attributes only
// from 2.04 on.
void WriteTreeAs(TQLXMemoryStream& stream, Int64 version,
                 const std::vector<std::pair<std::string, std::string>>& items) {
  // The version comes first because it decides how the objects behind it are read; the member
  // count follows.
  stream.WriteInt64(version);
  stream.WriteInteger(static_cast<Int32>(items.size()));
  Int32 id = 10;
  for (const auto& [name, attributes] : items) {
    stream.WriteInteger(id++);
    stream.WriteString(name);
    stream.WriteString("");
    stream.WriteBoolean(false);
    stream.WriteBoolean(false);
    if (version >= METADATA_VERSION_2_04) stream.WriteString(attributes);
  }
}

TEST(ConfigObjectStream, TreeRoundTripPassesTheVersionGates) {
  Tree written;
  written.Add("Sys", true);
  written.Add("A")->SetAttributes("a=1");
  written.Add("B")->SetDescription("second");
  TQLXMemoryStream stream(CHARSET_ANSI);
  // The tree holds Sys, A and B at positions 0, 1 and 2, so after loading, A and B sit one place
  // lower than in the original.
  written.Save(stream);

  stream.SetPosition(0);
  Tree read;
  read.Load(stream);
  EXPECT_EQ(stream.GetRemaining(), 0);
  ASSERT_EQ(read.items.Count(), 2);  // System members are not written
  EXPECT_TRUE(read.Item(0)->IsEqual(*written.Item(1), true));
  EXPECT_TRUE(read.Item(1)->IsEqual(*written.Item(2), true));
  EXPECT_EQ(read.Item(0)->Attributes(), "a=1");
  EXPECT_EQ(read.Item(1)->IndexInOwner(), 1);

  // Streams of earlier engines: Attributes are there from 2.04 on only, and
  // the members that follow stay in step either way.
  for (Int64 version : {METADATA_VERSION_2_03, METADATA_VERSION_2_04}) {
    // Reading attributes from a 2.03 stream would go wrong at the second item: the four bytes
    // after A's flags are B's ID, 11, and would be taken for a string length. Skipping them in a
    // 2.04 stream would misread B in the opposite way.
    TQLXMemoryStream old(CHARSET_ANSI);
    WriteTreeAs(old, version, {{"A", "x=1"}, {"B", "y=2"}});
    old.SetPosition(0);
    Tree tree;
    tree.Load(old);
    EXPECT_EQ(old.GetRemaining(), 0) << version;
    ASSERT_EQ(tree.items.Count(), 2) << version;
    EXPECT_EQ(tree.Item(1)->Name(), "B") << version;
    EXPECT_EQ(tree.Item(1)->Attributes(), version >= METADATA_VERSION_2_04 ? "y=2" : "")
        << version;
  }

  // A stream of a newer engine is refused before its objects are read.
  TQLXMemoryStream newer(CHARSET_ANSI);
  // The stream contains one item, so the count of 0 checked below shows that the refusal came
  // before it was added.
  WriteTreeAs(newer, ENGINE_METADATA_VERSION + 1, {{"A", ""}});
  newer.SetPosition(0);
  Tree tree;
  EXPECT_EQ(RaisedEngineError([&] { tree.Load(newer); }).ErrorCode(), ecMetadata);
  EXPECT_EQ(tree.items.Count(), 0);
}

// ---------------------------------------------------------------------------
// Lists

TEST(ConfigObjectList, AddAssignsIDsAndRefusesDuplicatesLimitsAndBadNames) {
  Tree tree;
  TestItem* a = tree.Add("Alpha");
  TestItem* b = tree.Add("Beta");
  // The first two members added to a new tree get IDs 3 and 4.
  EXPECT_EQ(a->ID(), 3);
  EXPECT_EQ(b->ID(), 4);
  EXPECT_EQ(b->IndexInOwner(), 1);
  EXPECT_EQ(b->Owner(), &tree.items);
  EXPECT_EQ(tree.items.Capacity(), 8);

  // The comparison ignores case and the trailing blank, and the message quotes the name of the
  // member already present. This refusal uses up no ID: the next member tried still gets 5.
  EQLXException duplicate = RaisedEngineError([&] { tree.Add("ALPHA "); });
  EXPECT_EQ(duplicate.ErrorCode(), ecAlreadyExists);
  EXPECT_EQ(duplicate.ErrorMsg(), "The item Alpha already exists in the configuration Cfg");

  auto bad = tree.items.NewMember();
  bad->SetName("9 lives");
  EXPECT_EQ(RaisedEngineError([&] { tree.items.Add(bad.get()); }).ErrorCode(),
            ecInvalidIdentifier);
  EXPECT_EQ(tree.items.Count(), 2);
  EXPECT_EQ(bad->ID(), 5);  // the ID taken stays used
  // The duplicate was refused before an ID was drawn, the badly named member after it, so 5 is
  // skipped here. Gaps in the numbering are therefore normal.
  EXPECT_EQ(tree.Add("Gamma")->ID(), 6);

  // Alpha, Beta and Gamma already fill a maximum of 3, so the next add must fail.
  tree.items.maximum = 3;
  EQLXException full = RaisedEngineError([&] { tree.Add("Delta"); });
  EXPECT_EQ(full.ErrorCode(), ecMaximumReached);
  EXPECT_EQ(full.ErrorMsg(),
            "The maximum number of items in the configuration Cfg has been "
            "reached (3)");

  // Temporary members number themselves from the list's own counter.
  TestItems temporary(&tree.root);
  temporary.SetTemporary(true);
  auto t = temporary.NewMember();
  // Fifty characters would be too long for an ordinary item, but the list's temporary flag carries
  // over to the members it makes.
  t->SetName(std::string(50, 't'));
  temporary.Add(t.release());
  EXPECT_EQ(temporary.GetItem(0)->ID(), 1);
  // The root's counter still stands at 6, Gamma's ID: neither the add refused for lack of room nor
  // the temporary member moved it.
  EXPECT_EQ(tree.root.lastID, 6);
}

TEST(ConfigObjectList, TheUserAfterTheMaximumIsRefused) {
  TestRoot root;
  TestUsers users(&root);
  // Ownership is given up only after Add returns. When the last user is refused, the exception
  // leaves the unique_ptr in charge and the object is freed.
  auto addUser = [&users](Int32 n) {
    auto user = users.NewMember();
    user->SetName("u" + std::to_string(n));
    users.Add(user.get());
    user.release();
  };
  // Users 1 to 4096 all fit, so the limit is inclusive and number 4097 is the first one refused.
  for (Int32 n = 1; n <= 4096; ++n) addUser(n);
  EQLXException e = RaisedEngineError([&] { addUser(4097); });
  EXPECT_EQ(e.ErrorCode(), ecMaximumReached);
  EXPECT_EQ(e.ErrorMsg(), "The maximum number of users has been reached (4096)");
  EXPECT_EQ(users.Count(), 4096);
  EXPECT_NO_THROW(users.Validate());  // full is not invalid
}

TEST(ConfigObjectList, ValidateRefusesAListAssignedBeyondItsMaximum) {
  Tree tree;
  for (const char* name : {"A", "B", "C"}) tree.Add(name);
  ListedItems copy(&tree.root);
  // Assign does not enforce the maximum, so three members fit into a list limited to two; Validate
  // is where the excess is noticed.
  copy.maximum = 2;
  copy.Assign(tree.items);
  EXPECT_EQ(copy.Count(), 3);
  EXPECT_EQ(RaisedEngineError([&] { copy.Validate(); }).ErrorCode(), ecMaximumReached);
}

TEST(ConfigObjectList, StreamRefreshKeepsObjectsAndReportsDropped) {
  Tree tree;
  // The refresh starts from Sys, A, B, C and reads C, New, A. Expected result: Sys stays in front
  // although the stream lacks it, C and A remain the same objects in stream order, New is created
  // and B is dropped.
  TQLXConfigObject* sys = tree.Add("Sys", true);
  TestItem* a = tree.Add("A");
  tree.Add("B");
  TestItem* c = tree.Add("C");

  TQLXMemoryStream stream(CHARSET_ANSI);
  stream.WriteInteger(3);
  c->SetDescription("changed");
  c->SaveToStream(stream, false);
  TestItem fresh(&tree.root);
  fresh.SetID(50);
  fresh.SetName("New");
  fresh.SaveToStream(stream, false);
  a->SaveToStream(stream, false);
  // C gets its old description back after being written, so "changed" can return only by way of
  // the stream.
  c->SetDescription("");
  stream.SetPosition(0);
  tree.items.LoadFromStream(stream);

  ASSERT_EQ(tree.items.Count(), 4);
  EXPECT_EQ(tree.items.GetItem(0), sys);
  EXPECT_EQ(tree.items.GetItem(1), c);
  EXPECT_EQ(tree.Item(2)->Name(), "New");
  EXPECT_EQ(tree.items.GetItem(3), a);
  EXPECT_EQ(c->Description(), "changed");
  EXPECT_TRUE(c->Loaded());
  // The members have moved, so each one's stored position must be renumbered to match its new
  // place.
  for (Int32 i = 0; i < 4; ++i) EXPECT_EQ(tree.items.GetItem(i)->IndexInOwner(), i);
  EXPECT_EQ(tree.root.dropped, std::vector<std::string>{"B"});
  EXPECT_EQ(stream.GetRemaining(), 0);

  TQLXMemoryStream empty(CHARSET_ANSI);
  empty.WriteInteger(0);
  empty.SetPosition(0);
  tree.items.LoadFromStream(empty);
  EXPECT_EQ(tree.items.Count(), 1);
  EXPECT_EQ(tree.items.GetItem(0), sys);
  // The names from this load join the B of the first one. They come in the order A, New, C, which
  // is the reverse of their list order: members are dropped from the end. Sys survives even an
  // empty stream.
  EXPECT_EQ(tree.root.dropped, (std::vector<std::string>{"B", "A", "New", "C"}));
}

// The members of a list: identity, position, and the contents a load writes.
struct MemberState {
  // Compared by address, so a member replaced by an equal copy counts as a difference.
  TQLXConfigObject* object;
  Int32 index;
  std::string name;
  std::string description;
  bool loaded;
  bool operator==(const MemberState&) const = default;
};

// Copies names and descriptions by value, so a snapshot taken before a load is unaffected by what
// the load does to the members. The object pointers are not owned.
std::vector<MemberState> StateOf(const TQLXConfigObjects& list) {
  std::vector<MemberState> state;
  for (Int32 i = 0; i < list.Count(); ++i) {
    TQLXConfigObject* m = list.GetItem(i);
    state.push_back({m, m->IndexInOwner(), m->Name(), m->Description(), m->Loaded()});
  }
  return state;
}

TEST(ConfigObjectList, CorruptCountsAreRefusedBeforeAnythingIsMade) {
  for (bool populated : {false, true}) {
    Tree tree;
    tree.items.maximum = 100;
    if (populated) {
      tree.Add("A");
      tree.Add("B");
    }
    const std::vector<MemberState> before = StateOf(tree.items);
    // Negative and above the maximum are the plain cases. 9 is within the maximum of 100, but the
    // two integers behind the count leave 8 bytes, not even one per member. The huge count must be
    // refused before memory is reserved for it.
    for (Int32 count : {-1, 101, 9, 1000000000}) {
      TQLXMemoryStream stream(CHARSET_ANSI);
      stream.WriteInteger(count);
      stream.WriteInteger(3);  // 4 bytes where 9 members were promised
      stream.WriteInteger(0);
      stream.SetPosition(0);
      EQLXException e = RaisedEngineError([&] { tree.items.LoadFromStream(stream); });
      EXPECT_EQ(e.ErrorCode(), ecFileCorrupt) << count;
      EXPECT_EQ(StateOf(tree.items), before) << count;
      EXPECT_TRUE(tree.root.dropped.empty());
    }
  }
  // The message gives the position where the count itself starts, 0, but the bytes left after it
  // was read, also 0 because nothing follows.
  Tree tree;
  tree.items.maximum = 100;
  TQLXMemoryStream stream(CHARSET_ANSI);
  stream.WriteInteger(101);
  stream.SetPosition(0);
  EXPECT_EQ(RaisedEngineError([&] { tree.items.LoadFromStream(stream); }).ErrorMsg(),
            "The configuration Cfg is corrupt (Invalid item count 101 at stream position 0, with 0 "
            "bytes left and a maximum of 100)");
}

TEST(ConfigObjectList, AMemberThatFailsToLoadLeavesTheListAsItWas) {
  // This item can be saved normally; it is loading it back that fails.
  TestItem unloadable(nullptr);
  unloadable.SetID(99);
  unloadable.SetName("Unloadable");
  for (bool populated : {false, true}) {
    Tree tree;
    if (populated) {
      tree.Add("Sys", true);
      tree.Add("A");
      tree.Add("B");
      // C is already marked as loaded, so the comparison also covers a member whose flag was set
      // before the failed load.
      tree.Add("C")->SetLoaded(true);
    }
    const std::vector<MemberState> before = StateOf(tree.items);
    // C (changed) and A are read before the failing member, B would be dropped.
    TQLXMemoryStream stream(CHARSET_ANSI);
    stream.WriteInteger(populated ? 3 : 2);
    if (populated) {
      // The altered contents are put into a separate copy; changing C itself would break the
      // comparison with the snapshot.
      TestItem changed(nullptr);
      changed.Assign(*tree.Item(3));
      changed.SetDescription("changed");
      changed.SaveToStream(stream, false);
      tree.Item(1)->SaveToStream(stream, false);
    } else {
      // With an empty list the item read before the failure is a new one, and it must not stay
      // behind in the list.
      TestItem first(nullptr);
      first.SetName("First");
      first.SaveToStream(stream, false);
    }
    unloadable.SaveToStream(stream, false);
    stream.SetPosition(0);

    EXPECT_EQ(RaisedEngineError([&] { tree.items.LoadFromStream(stream); }).ErrorCode(),
              ecFileCorrupt);
    EXPECT_EQ(StateOf(tree.items), before) << populated;
    // B is missing from the stream, yet the root must not hear of it: a drop may be reported only
    // once all members have been read.
    EXPECT_TRUE(tree.root.dropped.empty());
  }
}

TEST(ConfigObjectList, FindsAndNames) {
  Tree tree;
  tree.Add("Backup1");
  tree.Add("backup2");
  // Numbers are tried against existing names without regard to case: Backup1 and backup2 are both
  // taken, which makes 3 the first free one.
  EXPECT_EQ(tree.items.MakeUniqueName("Backup"), "Backup3");
  EXPECT_EQ(tree.items.FindByName("BACKUP2", true)->ID(), 4);
  // The second argument chooses what a miss does: false returns null, true raises an error.
  EXPECT_EQ(tree.items.FindByID(99, false), nullptr);
  EXPECT_EQ(RaisedEngineError([&] { tree.items.FindByID(99, true); }).ErrorMsg(),
            "The item 99 does not exist in the configuration Cfg");
  std::string temporary = tree.items.MakeTemporaryName("Tmp #");
  // rfind with position 0 tests for a prefix; the rest of the name varies from call to call.
  EXPECT_EQ(temporary.rfind("Tmp _", 0), 0u);  // made a valid name
  EXPECT_NE(temporary, tree.items.MakeTemporaryName("Tmp #"));

  auto extracted = tree.items.Extract(tree.items.GetItem(0));
  EXPECT_TRUE(extracted->Detached());
  // The remaining member moves up from position 1 to 0, and its stored index follows.
  EXPECT_EQ(tree.items.GetItem(0)->IndexInOwner(), 0);
}

// Long lists answer names through an index; whatever happens to the list
// and its members, every lookup must agree with a plain scan.
TEST(ConfigObjectList, LongListsFindWhatAScanFindsThroughEveryChange) {
  Tree tree;
  for (Int32 i = 0; i < 40; ++i) tree.Add("Item" + std::to_string(i));
  TQLXConfigObjects& items = tree.items;
  // The reference answer: the first member whose name matches, ignoring case, found without any
  // index.
  auto scan = [&](const std::string& name) -> TQLXConfigObject* {
    for (Int32 i = 0; i < items.Count(); ++i)
      if (TextEquals(items.GetItem(i)->GetName(), name)) return items.GetItem(i);
    return nullptr;
  };
  auto agree = [&](const std::vector<std::string>& names) {
    for (int pass = 0; pass < 2; ++pass)  // the second pass runs on a built index
      for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(items.FindByName(name, false), scan(name));
      }
  };
  // Mixes hits in other case or with a trailing blank with misses. "Renamed" and "Fresh" are
  // looked up before they exist, so an index that remembered a miss would be caught when they
  // appear later.
  agree({"Item0", "ITEM39", "item17 ", "Item40", "Renamed", "Fresh"});

  // After this the old name must miss and the new one must hit, although the list itself has not
  // changed.
  tree.Item(17)->SetName("Renamed");  // a member renamed in place
  agree({"Item17", "Renamed"});
  // A new member names itself before it is added, and is found once added.
  auto fresh = items.NewMember();
  fresh->SetName("Fresh");
  agree({"Fresh"});
  // Inserting in front shifts all the other members by one, so positions remembered by the index
  // no longer hold.
  items.Insert(0, fresh.get());
  fresh.release();
  agree({"Fresh", "Item0", "Item39"});
  auto extracted = items.Extract(items.FindByName("Item5", true));
  agree({"Item5", "Item6", "Item39"});
  // Sorts in descending order, which moves members without adding or removing one.
  items.Sort([](TQLXConfigObject* a, TQLXConfigObject* b) {
    return CompareTextIgnoreCase(b->GetName(), a->GetName());
  });
  agree({"Item0", "Item39", "Fresh", "Renamed"});
  // A renamed member that left the list no longer speaks for it.
  extracted->SetName("Item6");
  agree({"Item6", "Item5"});
  // The refusal of duplicates has to see the real Item6 too, whatever the extracted object is now
  // called.
  EXPECT_EQ(RaisedEngineError([&] { tree.Add("item6"); }).ErrorCode(), ecAlreadyExists);
  // The descending order puts Renamed, Item9 to Item6, Item4 and Item39 to Item36 in the first ten
  // places. Item39 and Renamed are thus inside the cut and Item0 outside, which tests both
  // outcomes.
  items.SetCount(10);
  agree({"Item0", "Item39", "Renamed"});
}

TEST(ConfigObjectList, TemporaryNamesAreUniqueAcrossThreads) {
  constexpr int kThreads = 8;
  constexpr int kNames = 2000;
  Tree tree;
  // Sized before the threads start, and each thread appends only to its own entry, so the test
  // needs no lock. The names are read after all threads have been joined.
  std::vector<std::vector<std::string>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&tree, &drawn, t] {
      for (int i = 0; i < kNames; ++i) drawn[t].push_back(tree.items.MakeTemporaryName("T"));
    });
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> names;
  for (const auto& list : drawn) names.insert(list.begin(), list.end());
  // The set merges equal names, so 8 threads with 2000 names each leave 16000 entries only if no
  // two threads drew the same one.
  EXPECT_EQ(names.size(), static_cast<size_t>(kThreads * kNames));
}

TEST(ConfigObjectList, AssignCopiesMembersAndIsEqual) {
  Tree tree;
  tree.Add("A")->SetAttributes("x");
  tree.Add("B");
  TestItems copy(&tree.root);
  // Z is there to show that Assign replaces the previous members instead of adding to them.
  auto extra = copy.NewMember();
  extra->SetName("Z");
  copy.Add(extra.release());
  copy.Assign(tree.items);
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_TRUE(copy.IsEqual(tree.items, true));
  EXPECT_EQ(static_cast<TestItem*>(copy.GetItem(0))->Attributes(), "x");
  static_cast<TestItem*>(copy.GetItem(0))->SetAttributes("X");
  EXPECT_TRUE(copy.IsEqual(tree.items, true));  // Attributes compare ignoring case
  // A changed description is enough to make the lists differ, which also shows that the copy has
  // members of its own.
  copy.GetItem(1)->SetDescription("d");
  EXPECT_FALSE(copy.IsEqual(tree.items, true));
}

TEST(ConfigObjectList, AHiddenMemberIsLeftOutOfTheCreateTextButStillStored) {
  Tree tree;
  tree.Add("A");
  tree.Add("B")->SetHidden(true);
  tree.Add("C");
  // The separator goes between the members actually written, so leaving out B produces no empty
  // entry or doubled comma.
  EXPECT_EQ(tree.items.GetCreateSQL(0), "CREATE ITEM A,\r\nCREATE ITEM C");
  TQLXMemoryStream stream(CHARSET_ANSI);
  tree.items.SaveToStream(stream, false);
  stream.SetPosition(0);
  EXPECT_EQ(stream.ReadInteger(), 3);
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
  // The two IDs are exchanged so that Early has the lower one although Late comes first in the
  // list. The order of dependents, and the name in the error, must follow the ID.
  early->SetID(4);
  late->SetID(5);

  target->RefreshDependents();
  // Early refers to the target twice but counts once, so there are two dependents and not three.
  ASSERT_EQ(target->GetDependents()->Count(), 2);
  EXPECT_EQ(target->GetDependents()->GetItem(0), early);
  EXPECT_TRUE(target->IsReferencedBy(late, false));
  EXPECT_FALSE(early->IsReferencedBy(target, false));

  EQLXException e = RaisedEngineError([&] { target->CheckNotReferenced("dropped"); });
  EXPECT_EQ(e.ErrorCode(), ecStillReferenced);
  EXPECT_EQ(e.ErrorMsg(),
            "The item Target in the configuration Cfg cannot be dropped because it is still "
            "referenced by the item Early in the configuration Cfg");

  // A mutual reference is a cycle.
  target->refs = {early->ID()};
  target->ResetDependents();
  early->ResetDependents();
  EXPECT_TRUE(target->IsInReferenceCycle());
}

TEST(ConfigObjectDependents, AFailedPropagationKeepsTheNewIDAndClearsTheGuard) {
  Tree tree;
  TestItem* item = tree.Add("Item");
  // Makes the step that informs referrers fail, so the state left behind by an interrupted change
  // can be checked.
  item->failPropagation = true;
  EXPECT_THROW(item->RenewID(), EQLXException);
  EXPECT_EQ(item->seenIDs, std::vector<Int32>{3});  // referrers still saw the old ID
  EXPECT_EQ(item->ID(), 4);

  // The re-entrancy guard does not outlive a failed walk: the next one runs.
  EXPECT_THROW(item->NotifyRenamed("Other"), EQLXException);
  EXPECT_FALSE(item->Busy());
  item->failPropagation = false;
  item->NotifyRenamed("Again");
  EXPECT_EQ(item->seenNames, (std::vector<std::string>{"Other", "Again"}));
}

}  // namespace
}  // namespace qlx
