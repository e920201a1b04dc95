// Triggers: event lists and firing order, placement by AT, the row
// qualifiers each event allows, the older syntax of old catalogs, the
// enabled flag across a reload, stream form and the CREATE texts.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "configobj_test_support.h"
#include "qlxerrorcodes.h"
#include "qlxtrigger.h"
#include "table_test_support.h"

namespace qlx {
namespace {

using table_test::ColumnDef;
using table_test::LoadBytes;
using table_test::RoutineTree;
using table_test::SavedBytes;
using table_test::TableTree;
using testing::RaisedEngineError;

// Part of the compile error that the refused row references share: an unqualified column and a row
// the event does not have both give this text.
constexpr const char* kRowError = "the column reference must be prefaced with a row identifier";

// A Stock table (ID, Qty, Name) in the routine tree's schema.
struct StockTree : RoutineTree {
  StockTree() {
    std::unique_ptr<TQLXConfigObject> member = schema.BaseTables().NewMember();
    // NewMember answers the base type, so ownership passes through release into a pointer of the
    // table type. The table is then filled completely before it joins the schema.
    std::unique_ptr<TQLXBaseTable> table(static_cast<TQLXBaseTable*>(member.release()));
    table->SetName("Stock");
    table->AddRowIDColumn();
    for (const ColumnDef& column : {ColumnDef{"ID", DT_INTEGER}, ColumnDef{"Qty", DT_INTEGER},
                                    ColumnDef{"Name", DT_CHAR, ST_NONE, 20}})
      TableTree::AddColumn(*table, column);
    // The table is released only after Add has returned, so it is still freed if Add throws. From
    // then on stock is a plain pointer that owns nothing.
    schema.BaseTables().Add(table.get());
    stock = table.release();
  }

  // Writes each name followed by a blank, so one comparison checks both members and order. A list
  // of All and Load gives "All Load ", with the blank at the end, and an empty list gives "".
  std::string Names(const TQLXConfigObjects& list) const {
    std::string names;
    for (Int32 i = 0; i < list.Count(); ++i) names += list.GetItem(i)->Name() + " ";
    return names;
  }

  TQLXBaseTable* stock = nullptr;
};

// The event argument carries both time and type. Trigger("Ins", "AFTER INSERT") gives CREATE
// TRIGGER "Ins" AFTER INSERT ON "Stock", then a line break and an empty block.
std::string Trigger(const std::string& name, const std::string& event,
                    const std::string& body = "BEGIN\r\nEND") {
  return "CREATE TRIGGER \"" + name + "\" " + event + " ON \"Stock\"\r\n" + body;
}

TEST(Trigger, EventListsFileTriggersByTimeAndType) {
  StockTree tree;
  TQLXTriggers& triggers = tree.stock->Triggers();
  // One trigger can stand in several lists: BEFORE ALL files this one under insert, update, delete
  // and load update, but under no AFTER or ERROR list.
  tree.AddTrigger(*tree.stock, Trigger("All", "BEFORE ALL"));
  tree.AddTrigger(*tree.stock, Trigger("Load", "BEFORE LOAD UPDATE"));
  tree.AddTrigger(*tree.stock, Trigger("Ins", "AFTER INSERT"));
  tree.AddTrigger(*tree.stock, Trigger("Err", "ERROR DELETE"));
  EXPECT_EQ(tree.Names(triggers.GetBeforeInsertTriggers()), "All ");
  // LOAD UPDATE is a type of its own, so the trigger Load is missing here and appears only in the
  // load update list.
  EXPECT_EQ(tree.Names(triggers.GetBeforeUpdateTriggers()), "All ");
  EXPECT_EQ(tree.Names(triggers.GetBeforeDeleteTriggers()), "All ");
  EXPECT_EQ(tree.Names(triggers.GetBeforeLoadUpdateTriggers()), "All Load ");
  EXPECT_EQ(tree.Names(triggers.GetAfterInsertTriggers()), "Ins ");
  EXPECT_EQ(tree.Names(triggers.GetAfterUpdateTriggers()), "");
  EXPECT_EQ(tree.Names(triggers.GetErrorDeleteTriggers()), "Err ");
  EXPECT_EQ(tree.Names(triggers.GetErrorInsertTriggers()), "");

  // Disabling keeps a trigger in its lists; reading the table again enables it.
  TQLXTrigger* all = triggers.GetItem(0);
  all->SetEnabled(false);
  // The lists are built anew after disabling, so the check below shows that building them does not
  // filter by the flag. Whoever fires triggers from a list has to look at Enabled.
  triggers.BuildEventLists();
  EXPECT_EQ(tree.Names(triggers.GetBeforeUpdateTriggers()), "All ");
  const TQLXBytes image = SavedBytes(*tree.stock);
  // The image was saved while All was disabled and is read back into the same table. The list is
  // replaced rather than extended, and the trigger is fetched from it again, because all points at
  // an object from before the reload.
  LoadBytes(*tree.stock, image, image.size());
  ASSERT_EQ(tree.Names(triggers), "All Load Ins Err ");
  EXPECT_TRUE(triggers.GetItem(0)->Enabled());
  EXPECT_EQ(tree.Names(triggers.GetBeforeLoadUpdateTriggers()), "All Load ");
}

TEST(Trigger, AtPlacesTheTriggerInFiringOrder) {
  // AT counts from 1, and without it the trigger goes last. With T1 and T2 in place, AT 2 puts T3
  // between them. Values outside the list are brought to the nearest end: 0 acts like 1, and 9
  // puts T3 last.
  const struct {
    const char* At;
    const char* Order;
  } cases[] = {{"", "T1 T2 T3 "},      {" AT 1", "T3 T1 T2 "}, {" AT 2", "T1 T3 T2 "},
               {" AT 9", "T1 T2 T3 "}, {" AT 0", "T3 T1 T2 "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.At);
    // Each case needs a new tree, since the positions depend on exactly two triggers being there
    // before T3.
    StockTree tree;
    tree.AddTrigger(*tree.stock, Trigger("T1", "BEFORE INSERT"));
    tree.AddTrigger(*tree.stock, Trigger("T2", "BEFORE INSERT"));
    tree.AddTrigger(*tree.stock, "CREATE TRIGGER T3 BEFORE INSERT ON Stock" + std::string(c.At) +
                                     " BEGIN END");
    EXPECT_EQ(tree.Names(tree.stock->Triggers()), c.Order);
    EXPECT_EQ(tree.Names(tree.stock->Triggers().GetBeforeInsertTriggers()), c.Order);
  }

  // ALTER ... AT moves a trigger of the list from where it was.
  StockTree tree;
  for (const char* name : {"T1", "T2", "T3"}) tree.AddTrigger(*tree.stock, Trigger(name, "AFTER UPDATE"));
  TQLXTrigger* last = tree.stock->Triggers().GetItem(2);
  // The old index has to be kept before SetIndexInOwner overwrites it, because Place needs to know
  // where the trigger came from. These indexes count from 0, unlike AT, so T3 moves from 2 to 0
  // and the others shift down by one.
  last->SetPreviousIndex(last->IndexInOwner());
  last->SetPositionRequested(true);
  last->SetIndexInOwner(0);
  tree.stock->Triggers().Place(last);
  EXPECT_EQ(tree.Names(tree.stock->Triggers().GetAfterUpdateTriggers()), "T3 T1 T2 ");
}

// Which of OldRow and NewRow a body or condition may read depends on the
// event; declared variables need no qualifier, table columns always do.
TEST(Trigger, RowQualifiersFollowTheEvent) {
  // An insert has only NewRow, a delete only OldRow, and an update or load update has both. In
  // each refused case the fault lies in just one of body and condition, so the message can be
  // checked for the right place.
  const struct {
    const char* Event;
    const char* Body;
    const char* When;
    bool Valid;
  } cases[] = {
      {"BEFORE INSERT", "BEGIN DECLARE q INTEGER; SET q = NewRow.Qty; END", "", true},
      {"BEFORE INSERT", "BEGIN DECLARE q INTEGER; SET q = OldRow.Qty; END", "", false},
      {"AFTER DELETE", "BEGIN DECLARE q INTEGER; SET q = OldRow.Qty; END", "", true},
      {"AFTER DELETE", "BEGIN DECLARE q INTEGER; SET q = NewRow.Qty; END", "", false},
      {"BEFORE UPDATE", "BEGIN SET NewRow.Qty = OldRow.Qty + 1; END", "", true},
      {"BEFORE UPDATE", "BEGIN DECLARE q INTEGER; SET q = Qty; END", "", false},
      {"ERROR LOAD UPDATE", "BEGIN DECLARE q INTEGER; SET q = OldRow.ID + NewRow.ID; END", "",
       true},
      {"AFTER INSERT", "BEGIN END", "WHEN NewRow.Qty > 0", true},
      {"AFTER INSERT", "BEGIN END", "WHEN Qty > 0", false},
      {"AFTER INSERT", "BEGIN END", "WHEN OldRow.Qty > 0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Event) + " " + c.When + " " + c.Body);
    StockTree tree;
    // The trigger is added even when its row references are wrong; they are checked when Prepare
    // compiles the texts.
    TQLXTrigger* trigger = tree.AddTrigger(
        *tree.stock, "CREATE TRIGGER T " + std::string(c.Event) + " ON Stock " + c.When + "\r\n" +
                         c.Body);
    if (c.Valid) {
      EXPECT_NO_THROW(trigger->Prepare());
      continue;
    }
    const EQLXException error = RaisedEngineError([&] { trigger->Prepare(); });
    EXPECT_EQ(error.ErrorCode(), ecCompile);
    EXPECT_NE(error.ErrorMsg().find(kRowError), std::string::npos) << error.ErrorMsg();
    // An empty When means the fault is in the body. The message must name the part at fault, not
    // just the trigger.
    const std::string subject = *c.When ? "in the T trigger condition" : "in the T trigger at";
    EXPECT_NE(error.ErrorMsg().find(subject), std::string::npos) << error.ErrorMsg();
  }
}

// The columns read through each row are recorded, and renaming one rewrites
// the texts that read it.
TEST(Trigger, RowColumnsAreRecordedAndRenamed) {
  StockTree tree;
  TQLXTrigger* trigger = tree.AddTrigger(
      *tree.stock,
      "CREATE TRIGGER T BEFORE UPDATE ON Stock WHEN NewRow.Qty <> OldRow.Qty\r\n"
      "BEGIN SET NewRow.Name = OldRow.Name; END");
  // The column lists are read after Prepare, which compiles both the condition and the body.
  trigger->Prepare();
  // Qty comes from the condition and Name from the body, so both texts feed the same lists.
  // NewRow.Name is only assigned to, yet it counts as well.
  EXPECT_EQ(tree.Names(trigger->NewRowColumns()), "Name Qty ");
  EXPECT_EQ(tree.Names(trigger->OldRowColumns()), "Name Qty ");
  TQLXColumn* qty = TableTree::Column(*tree.stock, "Qty");
  // Clears the flag so that the check after the rename can only see a change made by the rename.
  tree.catalog.SetModified(false);
  qty->NotifyRenamed("Amount");
  EXPECT_TRUE(tree.catalog.GetModified());
  EXPECT_EQ(trigger->Condition().Text(), "NewRow.Amount <> OldRow.Amount");
  // NotifyRenamed rewrites the texts that read the column, and the column's own name is set here.
  // Prepare has to come after both, or NewRow.Amount would name a column the table does not have.
  qty->SetName("Amount");
  EXPECT_NO_THROW(trigger->Prepare());
}

TEST(Trigger, VersionStampBelow204SelectsTheOlderSyntax) {
  StockTree tree;
  TQLXTrigger* before = tree.AddTrigger(*tree.stock, Trigger("B", "BEFORE INSERT"));
  TQLXTrigger* error = tree.AddTrigger(*tree.stock, Trigger("E", "ERROR UPDATE"));
  EXPECT_EQ(before->Body().ParseFlags(), TQLXParseFlags{0x1000C10});
  EXPECT_EQ(error->Body().ParseFlags(), TQLXParseFlags{0x3000D10});

  // Written by 2.03: no stamp in the stream, the catalog's version instead.
  tree.catalog.SetVersion(METADATA_VERSION_2_03);
  const TQLXBytes old = SavedBytes(tree.stock->Triggers());
  TQLXTriggers loaded(&tree.root, &tree.catalog);
  loaded.SetOwner(tree.stock);
  LoadBytes(loaded, old, old.size());
  TQLXTrigger& oldBefore = *loaded.GetItem(0);
  EXPECT_EQ(oldBefore.VersionStamp(), METADATA_VERSION_2_03);
  // This is the value of trigger B under the current version, 0x1000C10, with one more bit set.
  EXPECT_EQ(oldBefore.Body().ParseFlags(), TQLXParseFlags{0x81000C10});
  EXPECT_NO_THROW(oldBefore.Prepare());

  // Altered by this engine: the current syntax again.
  tree.catalog.SetVersion(ENGINE_METADATA_VERSION);
  oldBefore.SetBodyText("TRIGGER \"B\"\r\nBEGIN\r\n\r\nEND");
  EXPECT_EQ(oldBefore.VersionStamp(), ENGINE_METADATA_VERSION);
  EXPECT_FALSE(oldBefore.Body().ParseFlags().Has(pfLegacySyntax));
}

TEST(Trigger, StreamRoundTripsAndCutRecordsAreRefused) {
  StockTree tree;
  // U fills the optional parts (column list, condition and description), so the cuts below also
  // fall inside those. D has none of them.
  tree.AddTrigger(*tree.stock,
                  "CREATE TRIGGER U AFTER UPDATE OF Qty, Name ON Stock WHEN NewRow.Qty > 1\r\n"
                  "BEGIN\r\nEND\r\nDESCRIPTION 'watch'");
  tree.AddTrigger(*tree.stock, Trigger("D", "BEFORE DELETE"));
  const TQLXTriggers& triggers = tree.stock->Triggers();
  const TQLXBytes image = SavedBytes(triggers);
  TQLXTriggers copy(&tree.root, &tree.catalog);
  copy.SetOwner(tree.stock);
  LoadBytes(copy, image, image.size());
  EXPECT_TRUE(copy.IsEqual(triggers, true));
  EXPECT_EQ(copy.GetItem(0)->Columns().Count(), 2);
  // Loading fills the event lists as well; nothing here calls BuildEventLists on the copy.
  EXPECT_EQ(tree.Names(copy.GetAfterUpdateTriggers()), "U ");

  // Every cut inside the trigger records (the list's count is the list's).
  for (size_t count = sizeof(Int32); count < image.size(); ++count) {
    TQLXTriggers cut(&tree.root, &tree.catalog);
    cut.SetOwner(tree.stock);
    const Int32 code = RaisedEngineError([&] { LoadBytes(cut, image, count); }).ErrorCode();
    EXPECT_TRUE(code == ecFileCorrupt || code == ecFile) << count;
  }
}

// Every CREATE text a trigger scripts makes the same trigger again.
TEST(Trigger, CreateTextsParseBackIntoEqualTriggers) {
  StockTree tree;
  const std::string sources[] = {
      "CREATE TRIGGER \"U\" BEFORE UPDATE OF \"Qty\", \"Name\" ON \"Stock\"\r\n"
      "WHEN NewRow.Qty > OldRow.Qty\r\nBEGIN\r\n  SET NewRow.ID = 1;\r\nEND\r\n"
      "DESCRIPTION 'It''s new'",
      Trigger("L", "AFTER LOAD UPDATE"),
      Trigger("E", "ERROR INSERT", "BEGIN\r\n  RETRY;\r\nEND"),
  };
  for (const std::string& source : sources) {
    SCOPED_TRACE(source);
    TQLXTrigger* trigger = tree.AddTrigger(*tree.stock, source);
    EXPECT_NO_THROW(trigger->Prepare());
    // The scripted text need not match the source; it has to be stable. Parsing it gives an equal
    // trigger, and scripting that trigger gives the same text again.
    const std::string create = trigger->GetCreateSQL(0);
    // NewTrigger parses without adding to the table's list, so the second trigger does not collide
    // with the first of the same name.
    std::unique_ptr<TQLXTrigger> again = tree.NewTrigger(*tree.stock, create);
    EXPECT_TRUE(again->IsEqual(*trigger, false)) << create;
    EXPECT_EQ(again->GetCreateSQL(0), create);
  }
  // The triggers of the loop all stay in this one tree, so item 0 is still U from the first
  // source.
  const TQLXTrigger& update = *tree.stock->Triggers().GetItem(0);
  EXPECT_NE(update.GetCreateSQL(0).find("UPDATE OF \"Qty\", \"Name\" ON \"Stock\""),
            std::string::npos);
  // The DROP text names the table too, since a trigger belongs to its table.
  EXPECT_EQ(update.GetDropSQL(0), "DROP TRIGGER \"U\" FROM \"Stock\"");
}

TEST(Trigger, ActionTimeAndTypeOutsideTheirRangesAreRefused) {
  StockTree tree;
  std::unique_ptr<TQLXTrigger> trigger = tree.NewTrigger(*tree.stock, Trigger("T", "AFTER DELETE"));
  // The setters accept values outside the range, and Place is what refuses them.
  trigger->SetActionTime(4);
  EQLXException error = RaisedEngineError([&] { tree.stock->Triggers().Place(trigger.get()); });
  EXPECT_EQ(error.ErrorCode(), ecMetadata);
  EXPECT_NE(error.ErrorMsg().find("The trigger action time is invalid"), std::string::npos);
  // A valid time is put back first, so the next error can come only from the type.
  trigger->SetActionTime(TRIGGER_TIME_AFTER);
  trigger->SetActionType(0);
  error = RaisedEngineError([&] { tree.stock->Triggers().Place(trigger.get()); });
  EXPECT_NE(error.ErrorMsg().find("The trigger action type is invalid"), std::string::npos);
  // Neither refused trigger may be left in the list: the unique_ptr still owns it and frees it at
  // the end of the test.
  EXPECT_EQ(tree.stock->Triggers().Count(), 0);
}

}  // namespace
}  // namespace qlx
