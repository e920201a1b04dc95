// The widget kit over small tables made through the components.
#include <QFile>
#include <QLineEdit>
#include <QTableView>
#include <QToolButton>
#include <QWidget>

#include "app_fixture.h"
#include "backup_fixture.h"
#include "kit/qkdbtree.h"
#include "kit/qkfilter.h"
#include "kit/qkformstorage.h"
#include "kit/qkgrid.h"
#include "kit/qkinifile.h"
#include "kit/qklocate.h"
#include "kit/qknavigator.h"
#include "kit/qkrecordpanel.h"
#include "kit/qkrecordview.h"

namespace tarnley::testing {
namespace {

using quillbase::TQLXDataSource;
using quillbase::TQLXTable;

// Gives the widget tests one small Items table, opened through items_, with source_ as the link a
// widget attaches to. Tests then work in two directions: they act on the widget and read the
// dataset's current record through CurrentId, or they move and edit the dataset and read what the
// widget shows. A freshly opened table stands on record 1, which is the starting point the
// expected Ids count from. Derived fixtures add a filter dialog, or a check of typed text, over
// the same table and source.
class KitTest : public DatabaseTest {
 protected:
  KitTest() {
    Run("CREATE TABLE Items (Id INTEGER PRIMARY KEY, Code VARCHAR(20), Name VARCHAR(30), "
        "Price FLOAT)");
    // The rows differ in ways the tests depend on: AB100 and ab300 part case-sensitive matches
    // from insensitive ones, "hinge" is spelt in three cases over records 1, 2 and 5, record 4 has
    // a NULL Name, and record 2 has a negative Price. Changing a row changes expected values
    // throughout the tests.
    Run("INSERT INTO Items VALUES (1, 'AB100', 'Brass Hinge', 1234.5)");
    Run("INSERT INTO Items VALUES (2, 'CD200', 'Steel hinge pin', -2)");
    Run("INSERT INTO Items VALUES (3, 'ab300', 'Door knob', 3.25)");
    Run("INSERT INTO Items VALUES (4, 'AX400', NULL, 4)");
    Run("INSERT INTO Items VALUES (5, 'EF500', 'HINGE cover', 5)");
    OpenTable(items_, "Items");
    // The format belongs to the field, not to a widget, so a grid attached later picks it up:
    // 1234.5 shows as $1,234.50.
    items_.FieldByName("Price").SetDisplayFormat("$#,##0.00");
  }

  // The order here fixes the column numbers used with CellText: Code is 0, Name 1 and Price 2. The
  // members are field name, width and title.
  std::vector<TQkGridColumn> Columns() const {
    return {{"Code", 20, "Code"}, {"Name", 30, "Name"}, {"Price", 10, "Price"}};
  }
  std::int64_t CurrentId() const { return items_.FieldByName("Id").AsInteger(); }

  // The table is declared before source_, which takes its address, and so outlives it on
  // destruction.
  TQLXTable items_;
  TQLXDataSource source_{&items_};
};

TEST_F(KitTest, TheGridShowsAndFollowsTheDataSetBothWays) {
  TQkDBGrid grid;
  grid.SetColumns(Columns());
  grid.SetDataSource(&source_);
  ASSERT_EQ(grid.RowCount(), 5);
  EXPECT_EQ(grid.CellText(0, 0), QStringLiteral("AB100"));
  EXPECT_EQ(grid.CellText(0, 2), QStringLiteral("$1,234.50"));
  // The minus sign goes before the currency sign, not between it and the digits.
  EXPECT_EQ(grid.CellText(1, 2), QStringLiteral("-$2.00"));
  // Record 4's NULL Name shows as empty text.
  EXPECT_EQ(grid.CellText(3, 1), QString());
  // The dataset moves: the grid's current row follows, its record stays.
  items_.MoveBy(3);
  // Three steps on from row 0 is row 3, whose Id is 4: grid rows count from 0 and Ids from 1.
  EXPECT_EQ(grid.CurrentRow(), 3);
  EXPECT_EQ(grid.View()->currentIndex().row(), 3);
  EXPECT_EQ(CurrentId(), 4);
  // The user picks a row: the dataset follows.
  grid.View()->setCurrentIndex(grid.View()->model()->index(1, 0));
  EXPECT_EQ(CurrentId(), 2);
  // Rows added, deleted and filtered away show at once.
  items_.Append();
  items_.FieldByName("Id").SetAsInteger(6);
  items_.FieldByName("Code").SetAsString("GH600");
  items_.Post();
  EXPECT_EQ(grid.RowCount(), 6);
  // Deleting after First removes AB100, so the count goes from 6 back to 5 and CD200 moves up to
  // row 0.
  items_.First();
  items_.Delete();
  EXPECT_EQ(grid.RowCount(), 5);
  EXPECT_EQ(grid.CellText(0, 0), QStringLiteral("CD200"));
  // Of the prices left (-2, 3.25, 4, 5, and the NULL of the appended record, whose Price was never
  // set) just 5 is above 4, so EF500 alone stays.
  items_.SetFilter("Price > 4");
  items_.SetFiltered(true);
  EXPECT_EQ(grid.RowCount(), 1);
  items_.Close();
  // A closed dataset leaves an attached grid empty, with -1 as its current row, rather than
  // showing the last rows it had.
  EXPECT_EQ(grid.RowCount(), 0);
  EXPECT_EQ(grid.CurrentRow(), -1);
}

TEST_F(KitTest, DatesShowAndAreTypedInTheShortDateFormat) {
  // Day-first dates come from this locale; without the scope the expected texts would depend on
  // the settings of the machine running the test.
  LocaleScope english(QLocale(QLocale::English, QLocale::Australia));
  Run("CREATE TABLE Days (Id INTEGER PRIMARY KEY, Day DATE)");
  Run("INSERT INTO Days VALUES (1, DATE '2024-03-07'), (2, NULL)");
  TQLXTable days;
  OpenTable(days, "Days");
  TQLXDataSource source{&days};
  TQkDBGrid grid;
  grid.SetColumns({{"Day", 10, "Day"}});
  grid.SetDataSource(&source);
  EXPECT_EQ(grid.CellText(0, 0), QStringLiteral("7/3/2024"));
  EXPECT_EQ(grid.CellText(1, 0), QString());
  QAbstractItemModel* model = grid.View()->model();
  // The typed month has a leading zero that the display format lacks, and is accepted all the
  // same. setData changes the edited record; the Post that follows saves it.
  ASSERT_TRUE(model->setData(model->index(0, 0), QStringLiteral("31/03/2024"), Qt::EditRole));
  days.Post();
  // The field's own text stays in year-month-day order whatever the locale, while the grid shows
  // 31/3/2024.
  EXPECT_EQ(days.FieldByName("Day").AsString(), "2024-03-31");
  EXPECT_EQ(grid.CellText(0, 0), QStringLiteral("31/3/2024"));
  grid.SetDataSource(nullptr);
}

TEST_F(KitTest, TheFooterShowsAndHidesAndKeepsItsTextsPerField) {
  TQkDBGrid grid;
  grid.SetColumns(Columns());
  grid.SetDataSource(&source_);
  EXPECT_FALSE(grid.FooterVisible());
  grid.SetFooterVisible(true);
  EXPECT_TRUE(grid.FooterVisible());
  grid.SetFooterText("Price", "$9.99");
  EXPECT_EQ(grid.FooterText("Price"), QStringLiteral("$9.99"));
  EXPECT_EQ(grid.FooterText("Code"), QString());
  // Asking for the footer of a field the grid has no column for gives empty text, the same as for
  // a column without one.
  EXPECT_EQ(grid.FooterText("Nowhere"), QString());
  grid.SetFooterVisible(false);
  EXPECT_FALSE(grid.FooterVisible());
  // Hiding the footer keeps its texts, so showing it again needs no refill.
  EXPECT_EQ(grid.FooterText("Price"), QStringLiteral("$9.99"));
}

TEST_F(KitTest, TheCellColourCallbackSeesEachRowsField) {
  TQkDBGrid grid;
  grid.SetColumns(Columns());
  grid.SetDataSource(&source_);
  // An invalid colour means that no colour of its own was set for the cell.
  EXPECT_FALSE(grid.CellTextColor(1, 2).isValid());
  // The callback is handed the field with the value of the row being asked about, and sets a
  // colour by writing to its reference arguments. Left untouched, the colour stays invalid, as for
  // row 0, whose price is positive, and for the Code column.
  grid.SetOnCalcCellColors([](const quillbase::TQLXField& field, QColor& text, QColor&) {
    if (field.FieldName() == "Price" && field.AsFloat() < 0) text = Qt::red;
  });
  EXPECT_EQ(grid.CellTextColor(1, 2), QColor(Qt::red));
  EXPECT_FALSE(grid.CellTextColor(0, 2).isValid());
  EXPECT_FALSE(grid.CellTextColor(1, 0).isValid());
  EXPECT_EQ(CurrentId(), 1);  // reading other rows left the record alone
}

TEST_F(KitTest, StoredLayoutsKeepOrderWidthsAndTitlesAndGainTheFieldsTheyLack) {
  const QString ini = Folder() + QStringLiteral("/layouts.ini");
  {
    // The writer sits in its own block and is flushed with UpdateFile before a grid reads the same
    // file.
    TQkIniFile file(ini);
    // Stored by an older version: Code is missing, Gone no longer exists.
    file.WriteString("fmTest.grid", "Selected",
                     QStringLiteral("Price\t12\tUnit Price;;Gone\t5\tGone;;Name\t25\tItem"));
    ASSERT_TRUE(file.UpdateFile());
  }
  // The grid gets its columns, file and section before LoadFromIniFile, since the stored layout is
  // merged into the columns already set: stored fields come first in stored order, and Code, which
  // the layout lacks, follows with its default width and title.
  const auto load = [&](TQkDBGrid& grid) {
    grid.SetColumns(Columns());
    grid.SetDataSource(&source_);
    grid.SetIniFile(ini);
    grid.SetLayoutSection("fmTest.grid");
    grid.LoadFromIniFile();
  };
  // Flattens the columns into one string, such as "Price/12/Unit Price", so that order, width and
  // title are compared together.
  const auto describe = [](const TQkDBGrid& grid) {
    QStringList shown;
    for (const TQkGridColumn& column : grid.Columns())
      shown << column.FieldName + "/" + QString::number(column.Width) + "/" + column.Title;
    return shown.join(",");
  };
  TQkDBGrid grid;
  load(grid);
  EXPECT_EQ(describe(grid), QStringLiteral("Price/12/Unit Price,Name/25/Item,Code/20/Code"));
  EXPECT_EQ(grid.CellText(0, 0), QStringLiteral("$1,234.50"));
  ASSERT_TRUE(grid.SaveToIniFile());
  // Saving writes the merged layout, not the one that was read: Gone has dropped out and Code has
  // been added at the end. A second grid loading it therefore describes itself exactly as the
  // first.
  EXPECT_EQ(TQkIniFile(ini).ReadString("fmTest.grid", "Selected"),
            QStringLiteral("Price\t12\tUnit Price;;Name\t25\tItem;;Code\t20\tCode"));
  TQkDBGrid again;
  load(again);
  EXPECT_EQ(describe(again), describe(grid));
}

TEST_F(KitTest, TheNavigatorActsOnTheDataSourceItIsGivenAndCustomButtonsOnlyOnTheirHandler) {
  Run("CREATE TABLE Others (Id INTEGER PRIMARY KEY)");
  for (int i = 1; i <= 3; ++i) Run("INSERT INTO Others VALUES (" + std::to_string(i) + ")");
  TQLXTable others;
  OpenTable(others, "Others");
  TQLXDataSource otherSource(&others);
  int inserts = 0;
  TQkDBNavigator navigator({TQkNavButton::First, TQkNavButton::Next, TQkNavButton::Last,
                            TQkNavButton::Insert, TQkNavButton::Refresh},
                           Qt::Vertical);
  // A custom handler replaces the button's usual action, so the click further down counts one
  // insert and leaves the dataset in browse state.
  navigator.SetCustom(TQkNavButton::Insert, [&] { ++inserts; });
  navigator.SetHint(TQkNavButton::Next, "Move to next record");
  EXPECT_EQ(navigator.Button(TQkNavButton::Next)->toolTip(), QStringLiteral("Move to next record"));
  navigator.SetDataSource(&source_);
  navigator.Click(TQkNavButton::Next);
  EXPECT_EQ(CurrentId(), 2);
  // From here clicks move the other dataset alone: two Next clicks take it from Id 1 to 3 while
  // Items stays on 2.
  navigator.SetDataSource(&otherSource);
  navigator.Click(TQkNavButton::Next);
  navigator.Click(TQkNavButton::Next);
  EXPECT_EQ(others.FieldByName("Id").AsInteger(), 3);
  EXPECT_EQ(CurrentId(), 2);
  navigator.Click(TQkNavButton::Last);
  EXPECT_FALSE(navigator.IsEnabled(TQkNavButton::Last));  // at the end
  navigator.Click(TQkNavButton::First);
  EXPECT_TRUE(navigator.IsEnabled(TQkNavButton::Last));
  navigator.Click(TQkNavButton::Insert);
  EXPECT_EQ(inserts, 1);
  EXPECT_EQ(others.State(), quillbase::TQLXDataSetState::dsBrowse);
  // The custom button stays enabled while its dataset is open and browsing.
  EXPECT_TRUE(navigator.IsEnabled(TQkNavButton::Insert));
  others.Close();
  // Closing the dataset disables the buttons that act on it.
  EXPECT_FALSE(navigator.IsEnabled(TQkNavButton::Next));
}

TEST_F(KitTest, TheTreeListsAFieldAndFollowsTheDataSetBothWays) {
  TQkDBTreeView tree;
  tree.SetDisplayField("Code");
  tree.SetDataSource(&source_);
  EXPECT_EQ(tree.Texts().join(","), QStringLiteral("AB100,CD200,ab300,AX400,EF500"));
  EXPECT_EQ(tree.CurrentNode(), 0);
  // Nodes are numbered from 0 in record order, so node 2 is the record with Id 3.
  tree.SelectNode(2);
  EXPECT_EQ(CurrentId(), 3);
  items_.Last();
  EXPECT_EQ(tree.CurrentNode(), 4);
  // Last left the dataset on the fifth record, so the posted change must show in the last node
  // without the tree being reloaded by hand.
  items_.Edit();
  items_.FieldByName("Code").SetAsString("ZZ999");
  items_.Post();
  EXPECT_EQ(tree.Texts().last(), QStringLiteral("ZZ999"));
}

class FilterTest : public KitTest {
 protected:
  FilterTest() {
    dialog_.SetDataSource(&source_);
    dialog_.SetFields({"Code", "Name", "Price"});
  }
  // The Codes the dataset shows after applying.
  QString Shown() {
    // Walking the records after Apply, instead of comparing filter text, proves that the engine
    // accepts the filter and what it lets through. The walk ends with the dataset at its end, so a
    // caller cannot count on the current record.
    EXPECT_TRUE(dialog_.Apply()) << dialog_.FilterText().toStdString();
    QStringList codes;
    for (items_.First(); !items_.Eof(); items_.Next())
      codes << QString::fromStdString(items_.FieldByName("Code").AsString());
    return codes.join(",");
  }
  TQkFilterDialog dialog_;
};

TEST_F(FilterTest, ValuesMatchAtTheStartAnywhereOrExactlyWithTheWordsAndRanges) {
  // The less plain cases: "or" and "and" between words combine values, "blank" finds the NULL
  // Name, and a % inside a value is a wildcard, so A%0 also takes in AX400. Numbers are compared
  // by value within a small tolerance, so 3.25001 still finds 3.25, and the Start setting does not
  // turn them into prefixes.
  struct Case {
    const char* field;
    const char* value;
    TQkMatchType match;
    bool caseSensitive;
    const char* shown;
  } cases[] = {
      {"Code", "AB", TQkMatchType::Start, false, "AB100,ab300"},
      {"Code", "AB", TQkMatchType::Start, true, "AB100"},
      {"Code", "ab or ef", TQkMatchType::Start, false, "AB100,ab300,EF500"},
      {"Name", "hinge", TQkMatchType::Anywhere, false, "AB100,CD200,EF500"},
      {"Name", "hinge and steel", TQkMatchType::Anywhere, false, "CD200"},
      {"Name", "Door knob", TQkMatchType::Exact, false, "ab300"},
      {"Name", "Door", TQkMatchType::Exact, false, ""},
      {"Name", "blank", TQkMatchType::Start, false, "AX400"},
      {"Code", "A%0", TQkMatchType::Start, false, "AB100,ab300,AX400"},
      {"Price", "3.25", TQkMatchType::Start, false, "ab300"},
      {"Price", "3.25001", TQkMatchType::Start, false, "ab300"},
      {"Price", "-2 or 5", TQkMatchType::Start, false, "CD200,EF500"},
  };
  for (const Case& c : cases) {
    // Criteria on different fields add up, so one case's field would narrow the next if it were
    // not cleared.
    dialog_.ClearCriteria();
    dialog_.SetMatchType(c.match);
    dialog_.SetCaseSensitive(c.caseSensitive);
    dialog_.SetCriterion(c.field, c.value);
    EXPECT_EQ(Shown(), QString::fromLatin1(c.shown)) << c.field << " " << c.value;
  }
  dialog_.ClearCriteria();
  // The match settings are still those of the last case, Start and case-insensitive. Both bounds
  // count: prices 3.25 and 4 lie within 0 to 4 and have codes starting with "a", while AB100 fails
  // on its price of 1234.5.
  dialog_.SetRange("Price", "0", "4");
  dialog_.SetCriterion("Code", "a");
  EXPECT_EQ(Shown(), QStringLiteral("ab300,AX400"));
  // Non-matching reverses the whole combined condition, not each criterion, so the result is the
  // three records the previous filter left out.
  dialog_.SetNonMatching(true);
  EXPECT_EQ(Shown(), QStringLiteral("AB100,CD200,EF500"));
  dialog_.SetNonMatching(false);
  dialog_.ClearCriteria();
  EXPECT_EQ(Shown(), QStringLiteral("AB100,CD200,ab300,AX400,EF500"));
  // With no criteria Apply switches filtering off rather than setting a filter that lets every
  // record pass.
  EXPECT_FALSE(items_.Filtered());
}

TEST_F(FilterTest, ValuesAreQuotedAndOnlyOfferedFieldsReachTheFilter) {
  // The text splits into ab' and 'a'='a. Within each side every apostrophe is doubled and a % is
  // added for the Start match, which gives 'ab''%' and '''a''=''a%'.
  dialog_.SetCriterion("Code", "ab' OR 'a'='a");
  // " OR " is the dialog's word for an alternative; each side stays a value.
  EXPECT_EQ(dialog_.FilterText(),
            QStringLiteral("(\"Code\" LIKE 'ab''%' OR \"Code\" LIKE '''a''=''a%')"));
  // No Code begins with either text, so nothing is shown.
  EXPECT_EQ(Shown(), QString());
  // A quote in a name to filter on is no way in either.
  dialog_.ClearCriteria();
  dialog_.SetCriterion("Code\" = 'x' OR \"Id", "1");
  QString error;
  EXPECT_EQ(dialog_.FilterText(&error), QString());
  EXPECT_FALSE(error.isEmpty());
  EXPECT_FALSE(dialog_.Apply());
  // FilterText reported its error through the pointer without a box; the single box comes from
  // Apply.
  EXPECT_EQ(services_.boxes.size(), 1u);
  // A number field takes numbers only.
  dialog_.ClearCriteria();
  // The value is split at OR before the number check, so the message names the failing piece, 1=1,
  // and not the whole text.
  dialog_.SetCriterion("Price", "1 OR 1=1");
  EXPECT_FALSE(dialog_.Apply());
  EXPECT_EQ(services_.boxes.back().text, QStringLiteral("'1=1' is not a valid value for Price"));
}

TEST_F(FilterTest, PickingAFieldFillsItsValueList) {
  QStringList asked;
  dialog_.SetOnSelectField([&](const QString& field, QStringList& values) {
    asked << field;
    if (field == "Name") values << "Brass Hinge" << "Door knob";
  });
  // Choosing a field calls the handler with an empty list to fill. The later choice of Code adds
  // nothing, and the list is then empty instead of keeping Name's values.
  dialog_.SelectFieldNamed("Name");
  EXPECT_EQ(dialog_.ValueList().join(","), QStringLiteral("Brass Hinge,Door knob"));
  dialog_.SelectFieldNamed("Code");
  EXPECT_TRUE(dialog_.ValueList().isEmpty());
  EXPECT_EQ(asked.join(","), QStringLiteral("Name,Code"));
}

TEST_F(KitTest, LocateFindsTextAnywhereAtTheStartOrExactlyAndFindNextGoesOn) {
  TQkLocateDialog dialog;
  dialog.SetDataSource(&source_);
  dialog.SetSearchField("Name");
  dialog.SetSearchValue("HINGE");
  dialog.SetMatchType(TQkMatchType::Anywhere);
  ASSERT_TRUE(dialog.FindFirst());
  EXPECT_EQ(CurrentId(), 1);
  ASSERT_TRUE(dialog.FindNext());
  EXPECT_EQ(CurrentId(), 2);
  ASSERT_TRUE(dialog.FindNext());
  EXPECT_EQ(CurrentId(), 5);
  // After record 5 there is no further match: the search does not wrap round to record 1, a box
  // says so, and the dataset stays where it was.
  EXPECT_FALSE(dialog.FindNext());
  EXPECT_EQ(CurrentId(), 5);
  EXPECT_EQ(services_.Texts().join("|"), QStringLiteral("No match found"));
  dialog.SetCaseSensitive(true);
  // FindFirst searches from the top whatever the current record is. With case counted, "HINGE"
  // passes over records 1 and 2 and is found in record 5.
  ASSERT_TRUE(dialog.FindFirst());
  EXPECT_EQ(CurrentId(), 5);
  dialog.SetCaseSensitive(false);
  dialog.SetMatchType(TQkMatchType::Start);
  dialog.SetSearchValue("door");
  ASSERT_TRUE(dialog.FindFirst());
  EXPECT_EQ(CurrentId(), 3);
  dialog.SetMatchType(TQkMatchType::Exact);
  // "door" is the start of "Door knob" but not the whole of it, so Exact fails and the record
  // stays at 3.
  EXPECT_FALSE(dialog.FindFirst());
  EXPECT_EQ(CurrentId(), 3);
  dialog.SetSearchValue("steel HINGE pin");
  // Exact means the full text, still without regard to case, so this finds "Steel hinge pin".
  ASSERT_TRUE(dialog.FindFirst());
  EXPECT_EQ(CurrentId(), 2);
}

TEST_F(KitTest, TheRecordViewWritesItsEditorsWhenTheDataSetPosts) {
  TQkRecordViewDialog dialog(source_, "Item");
  dialog.AddField("Code", 20, "Code");
  dialog.AddField("Name", 30, "Name");
  dialog.ShowModeless();
  EXPECT_EQ(dialog.EditorText("Name"), QStringLiteral("Brass Hinge"));
  // The editors are locked until the dataset is in edit state, which the navigator's Edit button
  // brings about.
  EXPECT_TRUE(dialog.Editor("Name")->isReadOnly());
  dialog.Navigator().Click(TQkNavButton::Edit);
  EXPECT_FALSE(dialog.Editor("Name")->isReadOnly());
  dialog.Editor("Name")->setText("Bronze Hinge");
  dialog.Navigator().Click(TQkNavButton::Post);
  // The editor's text reaches the field during the post; no separate call writes it.
  EXPECT_EQ(items_.FieldByName("Name").AsString(), "Bronze Hinge");
  items_.Next();
  EXPECT_EQ(dialog.EditorText("Code"), QStringLiteral("CD200"));
  dialog.Navigator().Click(TQkNavButton::Edit);
  dialog.Editor("Code")->setText("XX");
  dialog.Navigator().Click(TQkNavButton::Cancel);
  // Cancel also refreshes the editor from the record, so the discarded XX does not linger to be
  // written by a later post.
  EXPECT_EQ(dialog.EditorText("Code"), QStringLiteral("CD200"));
  // Hidden, it leaves the record alone.
  dialog.hide();
  // The hidden editor last showed CD200. If the dialog still wrote its editors on a post, it would
  // put that back over CD201.
  items_.Edit();
  items_.FieldByName("Code").SetAsString("CD201");
  items_.Post();
  EXPECT_EQ(items_.FieldByName("Code").AsString(), "CD201");
}

// Text typed into the kit's editors, posted: what the database's character
// set lacks is refused with the editor's label and the characters, nothing
// is written, and the editor keeps what was typed until the edit is
// cancelled; Western European text is stored whole.
class TypedTextTest : public KitTest {
 protected:
  // An editor over Items' Name, as a user meets it.
  struct Editor {
    const char* kind;
    // After this call the dataset must be in edit state, because Check clicks Post straight away.
    std::function<void(const QString&)> type;
    std::function<QString()> shown;
  };
  // The Name stored for item 1, read from the database.
  QString StoredName() {
    // A query of its own reads what was saved. Reading items_ would return its edit buffer, which
    // can hold text that was never posted.
    quillbase::TQLXQuery query;
    query.SetDatabaseName("dbKit");
    query.SetSQLText("SELECT Name FROM Items WHERE Id = 1");
    query.Open();
    return RowTexts(query).join('|');
  }
  static QString Refusal(const QString& label, const QString& characters) {
    // Both values go into one arg call, so a percent sign in the label is not taken for a
    // placeholder.
    return QStringLiteral("The record was not saved: the database stores only Western European (Windows-1252) "
                          "characters, and \"%1\" holds %2. Change or remove them, or cancel the edit.")
        .arg(label, characters);
  }
  // Types each text into the editor and posts it with the navigator.
  void Check(const Editor& editor, TQkDBNavigator& navigator, const QString& label) {
    struct Case {
      QString text;
      QString unheld;  // empty: stored whole
    };
    for (const Case& c : std::vector<Case>{
             {QString::fromUtf8("\u041c\u043e\u043b\u043e\u043a\u043e 1 \u043b"),
              QString::fromUtf8("\u041c, \u043e, \u043b, \u043a")},
             {QString::fromUtf8("Hinge \u2192 \u21921 \u00bd\U0001F529"), QString::fromUtf8("\u2192, \U0001F529")},
             {QString::fromUtf8("Cr\u00e8me br\u00fbl\u00e9e \u20ac5 Stra\u00dfe"), QString()},
         }) {
      SCOPED_TRACE(std::string(editor.kind) + " " + c.text.toStdString());
      services_.boxes.clear();
      const QString before = StoredName();
      editor.type(c.text);
      navigator.Click(TQkNavButton::Post);
      EXPECT_EQ(editor.shown(), c.text);
      if (c.unheld.isEmpty()) {
        EXPECT_EQ(services_.Texts(), QStringList());
        EXPECT_EQ(StoredName(), c.text);
        continue;
      }
      EXPECT_EQ(services_.Texts(), QStringList{Refusal(label, c.unheld)});
      // A refused post leaves the edit open, so the user can correct the text instead of typing it
      // again.
      EXPECT_EQ(items_.State(), quillbase::TQLXDataSetState::dsEdit);
      EXPECT_EQ(StoredName(), before);
      // Cancelling also returns the dataset to browse state, from which the next text starts.
      navigator.Click(TQkNavButton::Cancel);
      EXPECT_EQ(editor.shown(), before);
    }
  }
};

TEST_F(TypedTextTest, ARecordPanelsTextIsRefusedAtThePost) {
  TQkRecordViewPanel panel;
  panel.AddField("Name", 30, "Item Name");
  panel.SetDataSource(&source_);
  TQkDBNavigator navigator({TQkNavButton::Post, TQkNavButton::Cancel}, Qt::Horizontal);
  navigator.SetDataSource(&source_);
  // Nothing clicks Edit here: typing into the panel is itself what starts the edit.
  Check({"panel", [&](const QString& text) { panel.TypeText("Name", text); }, [&] { return panel.EditorText("Name"); }},
        navigator, "Item Name");
}

TEST_F(TypedTextTest, ARecordViewsTextIsRefusedAtThePost) {
  TQkRecordViewDialog dialog(source_, "Item");
  dialog.AddField("Name", 30, "Item Name");
  dialog.ShowModeless();
  Check({"record view",
         [&](const QString& text) {
           // This dialog's editor is read-only until Edit is clicked, so the click comes before
           // the text.
           if (items_.State() == quillbase::TQLXDataSetState::dsBrowse) dialog.Navigator().Click(TQkNavButton::Edit);
           dialog.Editor("Name")->setText(text);
         },
         [&] { return dialog.EditorText("Name"); }},
        dialog.Navigator(), "Item Name");
}

TEST_F(TypedTextTest, AGridCellsTextIsRefusedAtThePostAndWhenItsRowIsLeft) {
  TQkDBGrid grid;
  grid.SetColumns({{"Code", 20, "Code"}, {"Name", 30, "Item Name"}});
  grid.SetDataSource(&source_);
  TQkDBNavigator navigator({TQkNavButton::Post, TQkNavButton::Cancel}, Qt::Horizontal);
  navigator.SetDataSource(&source_);
  QAbstractItemModel* model = grid.View()->model();
  // Setting the cell's data starts the edit, as typing in the grid would. The label expected in
  // the message is the column's title, not its field name.
  Check({"grid", [&](const QString& text) { model->setData(model->index(0, 1), text, Qt::EditRole); },
         [&] { return grid.CellText(0, 1); }},
        navigator, "Item Name");

  // Leaving the row the cell is on is refused the same way; the row stays.
  services_.boxes.clear();
  const QString typed = QString::fromUtf8("\u0416\u0443\u043a");
  ASSERT_TRUE(model->setData(model->index(0, 1), typed, Qt::EditRole));
  // Moving to another row posts the edited one. As that post is refused, the view's current index
  // has to return to row 0, or it would no longer agree with the dataset.
  grid.View()->setCurrentIndex(model->index(2, 0));
  EXPECT_EQ(services_.Texts(),
            QStringList{Refusal("Item Name", QString::fromUtf8("\u0416, \u0443, \u043a"))});
  EXPECT_EQ(CurrentId(), 1);
  EXPECT_EQ(grid.View()->currentIndex().row(), 0);
  EXPECT_EQ(grid.CellText(0, 1), typed);
  // Typed again in held letters, the cell posts as any other.
  ASSERT_TRUE(model->setData(model->index(0, 1), QStringLiteral("Zinc hook"), Qt::EditRole));
  // The same move now succeeds, and saves the row with no click on the navigator.
  grid.View()->setCurrentIndex(model->index(2, 0));
  EXPECT_EQ(CurrentId(), 3);
  EXPECT_EQ(StoredName(), QStringLiteral("Zinc hook"));
}

TEST_F(KitTest, ASearchForCharactersTheDatabaseCannotStoreIsRefused) {
  // The letters are given as Windows-1252 bytes, \x80 being the euro sign. The literal is broken
  // before each "e" because a \x escape takes in every hex digit that follows, and e is one.
  Run("INSERT INTO Items VALUES (6, 'FR600', 'Cr\xe8me br\xfbl\xe9" "e \x80 Stra\xdf" "e', 6)");
  // The row was added by SQL behind the open table, which must be refreshed to see it.
  items_.Refresh();
  TQkLocateDialog locate;
  locate.SetDataSource(&source_);
  locate.SetSearchField("Name");
  TQkFilterDialog filter;
  filter.SetDataSource(&source_);
  filter.SetFields({"Code", "Name"});
  // A filter that applies but leaves no records counts as not found, so that filters and locates
  // can share one yes-or-no result.
  const auto filtered = [&](bool applied) { return applied && items_.RecordCount() > 0; };
  struct Case {
    const char* search;
    std::function<bool(const QString&)> find;
  };
  const std::vector<Case> cases = {
      {"locate, the engine's leading match",
       [&](const QString& value) {
         locate.SetMatchType(TQkMatchType::Start);
         locate.SetSearchValue(value);
         return locate.FindFirst();
       }},
      {"locate, a scan for it anywhere",
       [&](const QString& value) {
         locate.SetMatchType(TQkMatchType::Anywhere);
         locate.SetSearchValue(value);
         return locate.FindNext();
       }},
      {"filter value",
       [&](const QString& value) {
         filter.ClearCriteria();
         filter.SetCriterion("Name", value);
         return filtered(filter.Apply());
       }},
      {"filter range",
       [&](const QString& value) {
         filter.ClearCriteria();
         // The upper bound is the value with a z added, so texts that begin with the value fall in
         // the range: after the euro sign the stored name goes on with a space, which sorts before
         // z.
         filter.SetRange("Name", value, value + QStringLiteral("z"));
         return filtered(filter.Apply());
       }},
  };
  const QString cyrillic = QString::fromUtf8("\u043c\u043e\u043b\u043e\u043a\u043e");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.search);
    // Dropping the previous case's filter and going back to record 1 lets the checks show that a
    // refused search neither moved the record nor switched filtering on.
    items_.SetFiltered(false);
    items_.First();
    services_.boxes.clear();
    EXPECT_FALSE(c.find(cyrillic));
    EXPECT_EQ(services_.Texts(),
              QStringList{QStringLiteral("Cannot search Name for \"%1\": the database stores only Western European "
                                         "(Windows-1252) characters, so no record holds %2.")
                              .arg(cyrillic, QString::fromUtf8("\u043c, \u043e, \u043b, \u043a"))});
    EXPECT_EQ(CurrentId(), 1);
    EXPECT_FALSE(items_.Filtered());
    // Western European letters are looked for as typed.
    services_.boxes.clear();
    EXPECT_TRUE(c.find(QString::fromUtf8("Cr\u00e8me br\u00fbl\u00e9e \u20ac")));
    EXPECT_EQ(services_.Texts(), QStringList());
    EXPECT_EQ(CurrentId(), 6);
  }
}

TEST_F(ServicesTest, FormStorageKeepsPlacementAndValuesWithTheBooleanWords) {
  QTemporaryDir folder;
  const QString ini = folder.path() + "/form.ini";
  int width = 230;
  {
    QWidget form;
    form.setGeometry(40, 50, 600, 400);
    TQkFormStorage storage(form, ini, "fmTest\\");
    // The storage reaches the value through a getter used on saving and a setter used on
    // restoring, so it needs no knowledge of what holds the value.
    storage.AddStoredValue("Panel2.Width", [&] { return width; }, [&](int value) { width = value; });
    ASSERT_TRUE(storage.Save());
  }
  const TQkIniFile file(ini);
  // The section was given as "fmTest\" but is read as "fmTest": the trailing backslash is not part
  // of its name in the file.
  EXPECT_EQ(file.ReadString("fmTest", "Panel2.Width"), QStringLiteral("230"));
  EXPECT_EQ(file.ReadString("fmTest", "Maximized"), QStringLiteral("FALSE"));
  // Zeroed so that the 230 checked below can only have come from the file.
  width = 0;
  QWidget form;
  TQkFormStorage storage(form, ini, "fmTest\\");
  storage.AddStoredValue("Panel2.Width", [&] { return width; }, [&](int value) { width = value; });
  // The value is registered before Restore, which can hand back just the values it knows of.
  storage.Restore();
  EXPECT_EQ(width, 230);
  EXPECT_EQ(form.geometry().size(), QSize(600, 400));

  TQkIniFile words(folder.path() + "/words.ini");
  const char* cases[][2] = {{"TRUE", "1"}, {"yes", "1"}, {"Y", "1"}, {"FALSE", "0"},
                            {"no", "0"},   {"N", "0"},   {"maybe", "fallback"}};
  for (const auto& c : cases) {
    words.WriteString("s", "k", c[0]);
    if (std::string(c[1]) == "fallback") {
      // A word that is neither yes nor no gives the caller's default, tried with both values so
      // that a fixed answer would fail.
      EXPECT_TRUE(words.ReadBool("s", "k", true));
      EXPECT_FALSE(words.ReadBool("s", "k", false));
    } else {
      EXPECT_EQ(words.ReadBool("s", "k", false), std::string(c[1]) == "1") << c[0];
    }
  }
}

}  // namespace
}  // namespace tarnley::testing
