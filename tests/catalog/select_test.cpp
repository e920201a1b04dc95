/*
 * Checks how objects are selected, put in order and compared. A selection fills itself once when
 * built and numbers its members so that each follows what it refers to; a difference takes an old
 * and a new selection and yields the objects whose statements turn the first into the second.
 * Small trees of test items stand behind both, and the selections only refer to them, so a tree
 * has to outlive its selections. The last test compares the system table descriptors of these
 * lists with written-out column and index lists.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "configobj_test_support.h"
#include "qlxselect.h"
#include "qlxsystable.h"

namespace qlx {
namespace {

using namespace configobj_test;

// Selects every item of a tree (Hidden ones too when asked, to show that the
// difference leaves them out itself).
class ItemSelection : public TQLXSelectedConfigObjects {
 public:
  ItemSelection(TQLXConfigObject* root, TQLXConfigObjects& source, bool withHidden = false)
      : TQLXSelectedConfigObjects(root), source_(source), withHidden_(withHidden) {}
  void Fill() override {
    ++fills;
    // The source's own way of adding to a selection, which leaves Hidden members out.
    if (!withHidden_) return source_.AddToSelection(*this);
    for (Int32 i = 0; i < source_.Count(); ++i) {
      // Zero stands for "not numbered yet". A mark left from an earlier selection would make the
      // numbering pass the item over.
      source_.GetItem(i)->SetOrderMark(0);
      Add(source_.GetItem(i));
    }
  }
  std::unique_ptr<TQLXConfigObject> CreateCounterpart(TQLXConfigObject* /*member*/) override {
    // The counterpart is always a bare item, whatever the member is; the difference asks for one
    // when it has something to create.
    return std::make_unique<ListedItem>(Root());
  }
  // Counts the calls of Fill, to tell a real build from one that found the selection already
  // built.
  int fills = 0;

 private:
  TQLXConfigObjects& source_;
  bool withHidden_;
};

std::vector<std::string> ObjectNamesOf(const TQLXConfigObjects& list) {
  std::vector<std::string> names;
  for (Int32 i = 0; i < list.Count(); ++i) names.push_back(list.GetItem(i)->Name());
  return names;
}

TEST(Selection, BuildPutsObjectsAfterThoseTheyReferTo) {
  // Added out of ID order. X1 refers to the later X3; X2 and X4 refer to
  // each other; Y6 refers to Y5, numbered earlier in the same sweep.
  Tree tree;
  // Traced in ID order: X1 has to wait for X3; X2 gets 1, since X4 refers back to it and waiting
  // would never end; X3, X4 and Y5 get 2, 3 and 4; Y6 gets 5 because Y5 has its number by then.
  // The next sweep gives X1 the 6.
  const struct {
    const char* name;
    Int32 id;
    std::vector<Int32> refs;
  } items[] = {{"Y6", 16, {15}}, {"X3", 13, {}},   {"X1", 11, {13}},
               {"Y5", 15, {}},   {"X4", 14, {12}}, {"X2", 12, {14}}};
  for (const auto& item : items) {
    ListedItem* added = tree.Add(item.name);
    // The ID is set after adding, so the list keeps the order of the array while the numbering
    // goes by ID.
    added->SetID(item.id);
    added->refs = item.refs;
  }
  ItemSelection selection(&tree.root, tree.items);
  selection.Build();
  EXPECT_EQ(ObjectNamesOf(selection), (std::vector<std::string>{"X2", "X3", "X4", "Y5", "Y6", "X1"}));
  for (Int32 i = 0; i < selection.Count(); ++i)
    EXPECT_EQ(selection.GetItem(i)->OrderMark(), i + 1);

  // Numbering members that all have numbers changes nothing, and ends.
  selection.NumberInCreationOrder();
  EXPECT_EQ(selection.GetItem(5)->OrderMark(), 6);

  EXPECT_TRUE(selection.Built());
  // A second Build without Clear must not call Fill again. After Clear it does, and the count is 6
  // once more rather than 12.
  selection.Build();
  EXPECT_EQ(selection.fills, 1);
  selection.Clear();
  EXPECT_FALSE(selection.Built());
  selection.Build();
  EXPECT_EQ(selection.fills, 2);
  EXPECT_EQ(selection.Count(), 6);
}

// Old and new definitions of the same items: the new set adds E and a
// Hidden H and changes A; the old one also has a Hidden B and D and G.
struct Versions {
  Versions() {
    for (const char* name : {"A", "B", "C", "D", "G"}) oldTree.Add(name);
    oldTree.Item(1)->SetHidden(true);
    for (const char* name : {"E", "C", "A", "H"}) newTree.Add(name);
    newTree.Item(2)->SetDescription("changed");
    newTree.Item(3)->SetHidden(true);
  }
  // The trees are declared before the selections because members are initialised in that order and
  // the selections take references to them. Both trees are still empty at that point, which does
  // no harm, as the items are read only when a selection is built.
  Tree oldTree;
  Tree newTree;
  ItemSelection oldSet{&oldTree.root, oldTree.items, true};
  ItemSelection newSet{&newTree.root, newTree.items, true};
};

// Walking the new set gives E as created, nothing for the equal C, and A as altered. The old set
// is then walked backwards for what is gone, G before D, so that later objects are dropped before
// those they may refer to. Hidden B and H yield no statement.
TEST(Difference, NewAndChangedInNewOrderThenDroppedInReverseOldOrder) {
  Versions v;
  TQLXConfigObjectsDifference difference(&v.newTree.root);
  // The 7 is handed on as the alter flags of changed objects only; created and dropped ones get
  // the flags for a whole object.
  difference.Build(v.oldSet, v.newSet, 7);

  std::vector<std::string> statements;
  for (Int32 i = 0; i < difference.Count(); ++i)
    statements.push_back(difference.GetItem(i)->GetAlterSQL());
  EXPECT_EQ(statements, (std::vector<std::string>{"CREATE E", "ALTER A", "DROP G", "DROP D"}));

  ASSERT_EQ(difference.CreatedCount(), 1);
  auto* created = static_cast<TestItem*>(difference.CreatedItem(0));
  EXPECT_EQ(difference.GetItem(0), created);
  // The created entry is a counterpart held by the difference, not the new tree's own E.
  EXPECT_NE(created, v.newTree.Item(0));
  EXPECT_EQ(created->alterFlags, WHOLE_OBJECT_ALTER_FLAGS);
  EXPECT_EQ(v.oldTree.Item(0)->alterFlags, 7);                          // A, changed
  EXPECT_EQ(v.oldTree.Item(3)->alterFlags, WHOLE_OBJECT_ALTER_FLAGS);  // D, dropped
  EXPECT_EQ(v.oldTree.Item(1)->alterFlags, -1);                        // B, Hidden

  difference.Clear();
  EXPECT_EQ(difference.Count(), 0);
  EXPECT_EQ(difference.CreatedCount(), 0);
}

TEST(Difference, IdenticalSelectionsDifferInNothing) {
  Versions v;
  ItemSelection again(&v.oldTree.root, v.oldTree.items, true);
  TQLXConfigObjectsDifference difference(&v.oldTree.root);
  // Both selections cover the same tree, Hidden B included, so a Hidden item on both sides must
  // not count as a change either.
  difference.Build(v.oldSet, again, 0);
  EXPECT_EQ(difference.Count(), 0);
  EXPECT_EQ(difference.CreatedCount(), 0);
}

// "Name TYPE[ CI]" for each column, then the indexed columns.
std::vector<std::string> Describe(const TQLXSystemTableDef& def) {
  std::vector<std::string> lines;
  for (const TQLXSystemColumnDef& c : def.Columns) {
    // The question mark stays for a combination of type, subtype and length that is not foreseen
    // here, so such a column fails the comparison instead of passing unnoticed.
    std::string type = "?";
    if (c.Type == DT_CHAR && c.SubType == ST_NONE) type = "VARCHAR(" + std::to_string(c.Length) + ")";
    if (c.Type == DT_BLOB && c.SubType == ST_CLOB && c.Length == 0) type = "CLOB";
    lines.push_back(c.Name + " " + type + (c.CaseInsensitive ? " CI" : ""));
  }
  std::string indexes = "indexes:";
  for (const std::string& index : def.Indexes) indexes += " " + index;
  lines.push_back(indexes);
  return lines;
}

TEST(SelectionSystemTables, NamesColumnsAndIndexes) {
  // The first four columns are common to ConfigObjects and ConfigDifference, which then add their
  // own CLOB columns and index the same four.
  const std::vector<std::string> objectColumns = {
      "ParentName VARCHAR(40) CI", "ParentType VARCHAR(30) CI", "Name VARCHAR(40) CI",
      "Type VARCHAR(30) CI"};
  std::vector<std::string> configObjects = objectColumns;
  for (const char* text : {"CreateSQL", "PostCreateSQL", "PreDropSQL", "DropSQL"})
    configObjects.push_back(std::string(text) + " CLOB CI");
  configObjects.push_back("indexes: ParentName ParentType Name Type");
  std::vector<std::string> configDifference = objectColumns;
  configDifference.push_back("AlterSQL CLOB CI");
  configDifference.push_back("indexes: ParentName ParentType Name Type");
  // These widths differ from the lists above: the type columns have 15 characters rather than 30,
  // except DependentType with 40.
  const std::vector<std::string> dependencies = {
      "ParentName VARCHAR(40) CI",
      "ParentType VARCHAR(15) CI",
      "Name VARCHAR(40) CI",
      "Type VARCHAR(15) CI",
      "DependentParentName VARCHAR(40) CI",
      "DependentParentType VARCHAR(15) CI",
      "DependentName VARCHAR(40) CI",
      "DependentType VARCHAR(40) CI",
      "indexes: ParentName ParentType Name Type DependentParentName DependentParentType "
      "DependentName DependentType"};

  TestRoot root;
  TQLXSelectedConfigObjects selection(&root);
  TQLXConfigObjectsDifference difference(&root);
  TQLXDependencies dependents(&root);
  TestItems plain(&root);
  const struct {
    const TQLXConfigObjects& list;
    const TQLXSystemTableDef* def;
    std::string name;
    const std::vector<std::string>* expected;
  } rows[] = {
      {selection, &TQLXSelectedConfigObjects::SystemTableDef(), "ConfigObjects", &configObjects},
      {difference, &TQLXConfigObjectsDifference::SystemTableDef(), "ConfigDifference",
       &configDifference},
      {dependents, &TQLXDependencies::SystemTableDef(), "Dependencies", &dependencies},
      {plain, nullptr, "", nullptr},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.list.GetSystemTableName(), row.name);
    if (!row.def) continue;
    EXPECT_EQ(row.def->Name, row.name);
    EXPECT_EQ(Describe(*row.def), *row.expected) << row.name;
  }
}

}  // namespace
}  // namespace qlx
