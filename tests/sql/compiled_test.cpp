// The compiled-expression base: the prepare cycle and its hooks, positioned
// compile errors, text comparison and streaming.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qlxcompiled.h"
#include "qlxenv.h"
#include "qlxerror.h"
#include "qlxstream.h"

namespace qlx {
namespace {

// Drives the prepare cycle of TQLXCompiledExpr, mostly through TRecordingExpr, which makes its
// trees by hand so that no SQL is parsed. A test sets a text, may plug in MakeTree, OnParse or
// OnValidate, calls Prepare or Unprepare and then looks at Prepared, Root and two logs. Calls
// holds the order of the cycle's hooks, and Dropped the names of the nodes in the order in which
// FreeTree offers them. NewNode builds those trees, and the name it is given is what Dropped shows
// later. Text comparison and the neutral hook answers are tested on the base class itself.
TQLXExprTokenPtr NewNode(UInt8 kind, TQLXOperationId op = opNone, std::string name = {}) {
  auto node = std::make_unique<TQLXExprToken>(kind, op);
  node->Name = std::move(name);
  return node;
}

// A compiled expression whose parser and validater are stand-ins the test
// controls; it records every hook call of the cycle.
class TRecordingExpr : public TQLXCompiledExpr {
 public:
  // During a base class destructor virtual calls no longer reach the derived class, so the tree
  // has to be freed here.
  ~TRecordingExpr() override { FreeTree(); }  // DropDerivedTable must still reach this class

  // This word ends up in the error text, "found in the statement"; the base class says
  // "expression".
  std::string GetDescription() const override { return "statement"; }
  // The call is logged before OnParse runs, so a parse that throws still shows in Calls. Without
  // MakeTree the tree is a single column named after the whole text, which lets a test read from
  // Root()->Name which text was parsed.
  TQLXExprTokenPtr Parse() override {
    Calls.push_back("Parse");
    if (OnParse) OnParse();
    return MakeTree ? MakeTree() : NewNode(nkColumn, opNone, Text());
  }
  // Logged before OnValidate for the same reason: a failing validation still leaves its entry.
  void Validate() override {
    Calls.push_back("Validate");
    if (OnValidate) OnValidate();
  }
  void AfterPrepare() override { Calls.push_back("AfterPrepare"); }
  void AfterUnprepare() override { Calls.push_back("AfterUnprepare"); }
  // Just notes the name. The node is still alive here, and freeing it is left to the caller.
  void DropDerivedTable(TQLXExprToken& node) override { Dropped.push_back(node.Name); }

  std::function<TQLXExprTokenPtr()> MakeTree;
  std::function<void()> OnParse;
  std::function<void()> OnValidate;
  std::vector<std::string> Calls;
  std::vector<std::string> Dropped;
};

TEST(CompiledExprTest, NewExpressionIsEmptyAndUnprepared) {
  TQLXCompiledExpr expr;
  EXPECT_EQ(expr.Terminator(), ';');
  EXPECT_EQ(expr.Text(), "");
  EXPECT_EQ(expr.TextLength(), 0);
  EXPECT_FALSE(expr.Prepared());
  EXPECT_FALSE(expr.UseCosts());
  EXPECT_EQ(expr.Root(), nullptr);
  // The base parser makes no tree, which still counts as prepared.
  expr.SetText("a + 1");
  expr.Prepare();
  // A null Root is therefore no proof that an expression is unprepared; Prepared has to be asked.
  EXPECT_TRUE(expr.Prepared());
  EXPECT_EQ(expr.Root(), nullptr);
}

TEST(CompiledExprTest, CompileErrorCarriesDescriptionAndPosition) {
  struct Case {
    Int32 FixedLine, FixedColumn, Line, Column, ExpectedLine, ExpectedColumn;
  };
  const Case cases[] = {
      {0, 0, 1, 21, 1, 21}, {12, 3, 1, 21, 12, 3}, {12, 0, 4, 7, 12, 7}, {0, 9, 4, 7, 4, 9}};
  for (const Case& c : cases) {
    TRecordingExpr expr;
    expr.SetFixedLine(c.FixedLine);
    expr.SetFixedColumn(c.FixedColumn);
    try {
      expr.RaiseError("Missing expression", c.Line, c.Column);
      // RaiseError has to throw; reaching this line means that it came back to its caller.
      FAIL() << "RaiseError returned";
    } catch (const EQLXException& e) {
      const std::string detail = "An error was found in the statement at line " +
                                 std::to_string(c.ExpectedLine) + " and column " +
                                 std::to_string(c.ExpectedColumn) + " (Missing expression)";
      EXPECT_EQ(e.ErrorCode(), 700);
      EXPECT_EQ(e.ErrorMsg(), detail);
      // ErrorMsg is the bare detail, whereas what() puts a prefix with the error number in front
      // of it.
      EXPECT_EQ(std::string(e.what()), "Quillbase Error #700 " + detail);
      EXPECT_EQ(e.ErrorLine(), c.ExpectedLine);
      EXPECT_EQ(e.ErrorColumn(), c.ExpectedColumn);
    }
  }
  // The base class is used here to see its own description in the message.
  TQLXCompiledExpr plain;
  try {
    plain.RaiseError("Missing '", 1, 4);
  } catch (const EQLXException& e) {
    EXPECT_EQ(e.ErrorMsg(),
              "An error was found in the expression at line 1 and column 4 (Missing ')");
  }
}

TEST(CompiledExprTest, PrepareRunsParseValidateAfterPrepareAndUnprepareReverses) {
  TRecordingExpr expr;
  expr.SetText("Qty");
  // SetText alone runs no hook; parsing waits for Prepare.
  EXPECT_TRUE(expr.Calls.empty());
  expr.Prepare();
  EXPECT_EQ(expr.Calls, (std::vector<std::string>{"Parse", "Validate", "AfterPrepare"}));
  ASSERT_NE(expr.Root(), nullptr);
  EXPECT_EQ(expr.Root()->Name, "Qty");
  EXPECT_FALSE(expr.Preparing());

  expr.Prepare();  // already prepared: nothing runs
  EXPECT_EQ(expr.Calls.size(), 3u);

  expr.Calls.clear();
  expr.Unprepare();
  EXPECT_EQ(expr.Calls, (std::vector<std::string>{"AfterUnprepare"}));
  EXPECT_FALSE(expr.Prepared());
  EXPECT_EQ(expr.Root(), nullptr);
  // Unprepare offers the nodes of the tree to DropDerivedTable, here the one column that Parse
  // made.
  EXPECT_EQ(expr.Dropped, (std::vector<std::string>{"Qty"}));
}

// SetText compares the exact text, which is stricter than Equals. With Equals, "A = 1" would pass
// for the prepared "a = 1" and the tree of the old spelling would stay in use.
TEST(CompiledExprTest, SetTextUnpreparesOnlyOnAnExactDifference) {
  TRecordingExpr expr;
  expr.SetText("a = 1");
  expr.Prepare();
  expr.SetText("a = 1");
  EXPECT_TRUE(expr.Prepared());
  ASSERT_NE(expr.Root(), nullptr);

  expr.SetText("A = 1");  // equal by Equals, but not the same text
  EXPECT_FALSE(expr.Prepared());
  EXPECT_EQ(expr.Root(), nullptr);
  EXPECT_EQ(expr.TextLength(), 5);
  expr.Prepare();
  EXPECT_EQ(expr.Root()->Name, "A = 1");  // parsed again from the new text
}

TEST(CompiledExprTest, FailingValidateLeavesNoTreeAndPreparingAgainParsesAgain) {
  TRecordingExpr expr;
  expr.SetText("x");
  // The hook fails after Parse has delivered a tree, which is the case where a half-prepared tree
  // could be left behind.
  expr.OnValidate = [&expr] { expr.RaiseError("Column x not found", 1, 1); };
  EXPECT_THROW(expr.Prepare(), EQLXException);
  EXPECT_FALSE(expr.Prepared());
  // The flag must be reset on failure too. If it stayed set, the next Prepare would look like a
  // call from within a hook and do nothing.
  EXPECT_FALSE(expr.Preparing());
  EXPECT_EQ(expr.Root(), nullptr);
  EXPECT_EQ(expr.Text(), "x");
  EXPECT_EQ(expr.Dropped, (std::vector<std::string>{"x"}));  // the partial tree was freed

  expr.Calls.clear();
  expr.OnValidate = nullptr;
  expr.Prepare();
  // Parse runs again because the failed attempt kept no tree to go on from.
  EXPECT_EQ(expr.Calls, (std::vector<std::string>{"Parse", "Validate", "AfterPrepare"}));
  EXPECT_TRUE(expr.Prepared());
}

TEST(CompiledExprTest, ParseErrorPassesOnUnchanged) {
  TRecordingExpr expr;
  expr.SetText("'abc");
  expr.OnParse = [&expr] { expr.RaiseError("Missing '", 1, 4); };
  try {
    expr.Prepare();
    FAIL() << "Prepare succeeded";
  } catch (const EQLXException& e) {
    EXPECT_EQ(e.ErrorLine(), 1);
    EXPECT_EQ(e.ErrorColumn(), 4);
  }
  EXPECT_FALSE(expr.Prepared());
  // After a failed parse no later hook runs, not even AfterUnprepare, since the expression was not
  // prepared.
  EXPECT_EQ(expr.Calls, (std::vector<std::string>{"Parse"}));
}

TEST(CompiledExprTest, HookThatPreparesAgainDoesNothing) {
  TRecordingExpr expr;
  expr.SetText("a");
  Int32 parses = 0;
  // Without a guard the inner Prepare would call Parse and this hook again without end, and the
  // inner Unprepare could take away the state being built.
  expr.OnParse = [&] {
    ++parses;
    expr.Prepare();  // re-entry from a hook
    expr.Unprepare();
  };
  expr.Prepare();
  EXPECT_EQ(parses, 1);
  EXPECT_TRUE(expr.Prepared());
  ASSERT_NE(expr.Root(), nullptr);
}

// Children come before their parent and items in index order, so a node is offered after its whole
// subtree.
TEST(CompiledExprTest, FreeTreeOffersEveryNodeChildrenFirst) {
  TRecordingExpr expr;
  expr.MakeTree = [] {
    auto root = NewNode(nkBinaryOperator, opAdd, "root");
    root->SetLeft(NewNode(nkColumn, opNone, "left"));
    auto right = NewNode(nkFunction, fnCoalesce, "right");
    right->AddItem(NewNode(nkColumn, opNone, "item0"));
    // An empty slot is passed over: three items were added to the function, but just item0 and
    // item2 are dropped.
    right->AddItem(nullptr);
    right->AddItem(NewNode(nkConstant, opNone, "item2"));
    root->SetRight(std::move(right));
    return root;
  };
  expr.SetText("left + COALESCE(item0, item2)");
  expr.Prepare();
  expr.Unprepare();
  EXPECT_EQ(expr.Dropped, (std::vector<std::string>{"left", "item0", "item2", "right", "root"}));
}

TEST(CompiledExprTest, FreeTreeOfAVeryDeepTreeDoesNotRecurse) {
  // With a recursive walk, a chain this long would need a stack frame for each of its 200000
  // levels.
  constexpr Int32 depth = 200000;
  TRecordingExpr expr;
  expr.MakeTree = [] {
    auto root = NewNode(nkColumn, opNone, "leaf");
    for (Int32 i = 0; i < depth; ++i) {
      auto parent = NewNode(nkUnaryOperator, opNot);
      // The tree grows from the leaf upwards: the new NOT takes over the old root and becomes the
      // root itself.
      parent->SetLeft(std::move(root));
      root = std::move(parent);
    }
    return root;
  };
  expr.SetText("NOT NOT ... leaf");
  // Deeper than any parse may build: refused, and the failed prepare frees it.
  EXPECT_THROW(expr.Prepare(), EQLXException);
  EXPECT_FALSE(expr.Prepared());
  // One drop for each NOT and one for the leaf, 200001 in total. This is an ASSERT because front()
  // on an empty vector is undefined.
  ASSERT_EQ(expr.Dropped.size(), static_cast<size_t>(depth) + 1);
  EXPECT_EQ(expr.Dropped.front(), "leaf");
}

TEST(CompiledExprTest, SetTreeTakesTheParentsTextAndCountsAsPrepared) {
  // The list plays the enclosing statement. Its Text is set by hand, because SetTree reads the
  // text from the parent of the given node and not from the node.
  auto statement = NewNode(nkList);
  statement->Text = "SELECT a FROM t WHERE a > 1";
  TQLXExprToken* condition = statement->AddItem(NewNode(nkBinaryOperator, opGreater));
  condition->SetLeft(NewNode(nkColumn, opNone, "a"));

  TRecordingExpr expr;
  // condition stays owned by statement; expr works on a copy, so both can free their nodes
  // independently.
  expr.SetTree(condition);
  EXPECT_TRUE(expr.Prepared());
  EXPECT_EQ(expr.Text(), "SELECT a FROM t WHERE a > 1");
  EXPECT_EQ(expr.TextLength(), 27);
  ASSERT_NE(expr.Root(), nullptr);
  EXPECT_NE(expr.Root(), condition);  // an owning holder copies
  EXPECT_EQ(expr.Root()->Left()->Name, "a");
  EXPECT_TRUE(expr.Calls.empty());  // taken as validated

  expr.SetTree(statement.get());  // no parent: empty text
  EXPECT_EQ(expr.Text(), "");
  EXPECT_TRUE(expr.Prepared());

  // A null tree is the way back to the empty, unprepared state, and the text goes with it.
  expr.SetTree(nullptr);
  EXPECT_FALSE(expr.Prepared());
  EXPECT_EQ(expr.Root(), nullptr);
  EXPECT_EQ(expr.TextLength(), 0);
}

// With the tree, Assign copies text, nodes and the prepared state without running a hook. Without
// it just the text is taken, and the target has to be prepared before it has a tree.
TEST(CompiledExprTest, AssignCopiesTextAndPreparedOnlyWithTheTree) {
  TRecordingExpr source;
  source.SetText("a");
  source.Prepare();

  TRecordingExpr withTree;
  withTree.Assign(source, true);
  EXPECT_EQ(withTree.Text(), "a");
  EXPECT_TRUE(withTree.Prepared());
  ASSERT_NE(withTree.Root(), nullptr);
  // The roots must differ, because both expressions free their own tree.
  EXPECT_NE(withTree.Root(), source.Root());
  EXPECT_TRUE(withTree.Calls.empty());

  TRecordingExpr withoutTree;
  withoutTree.Assign(source, false);
  EXPECT_EQ(withoutTree.Text(), "a");
  EXPECT_EQ(withoutTree.TextLength(), 1);
  EXPECT_FALSE(withoutTree.Prepared());
  EXPECT_EQ(withoutTree.Root(), nullptr);

  // A prepared holder given another text without the tree unprepares: the
  // tree of its old text goes, and its owner hears of it.
  TRecordingExpr held;
  held.SetText("b");
  held.Prepare();
  held.Calls.clear();
  held.Assign(source, false);
  EXPECT_EQ(held.Text(), "a");
  EXPECT_FALSE(held.Prepared());
  EXPECT_EQ(held.Root(), nullptr);
  EXPECT_EQ(held.Calls, (std::vector<std::string>{"AfterUnprepare"}));
  // The dropped node is "b", the tree of the held text, and not anything of the source.
  EXPECT_EQ(held.Dropped, (std::vector<std::string>{"b"}));
  held.Prepare();
  ASSERT_NE(held.Root(), nullptr);
  EXPECT_EQ(held.Root()->Name, "a");
}

// Equals works on the texts alone; neither side is prepared here.
TEST(CompiledExprTest, EqualsIgnoresCaseOutsideLiteralsTrailingBlanksAndLineEnds) {
  struct Case {
    const char* A;
    const char* B;
    bool Equal;
  };
  // The quote in "-- don't" must not open a literal: if it did, the following FROM t would count
  // as data and no longer match from T. In 'it''s' the doubled quote keeps the literal open, and
  // after its real end x and X match again. Blanks before a closing quote are data, not trailing
  // blanks.
  const Case cases[] = {
      {"select a from t", "SELECT A FROM T", true},
      {"select a from t  \r\n", "SELECT A FROM T", true},
      {"select a from t\r\n\r\n", "select a from t   ", true},
      {"select a  from t", "select a from t", false},
      {"select a from t\n", "select a from t", false},  // only CR LF pairs go
      {"", "", true},
      // Inside literals and quoted names case is data.
      {"SELECT a FROM t WHERE b = 'a'", "SELECT a FROM t WHERE b = 'A'", false},
      {"SELECT \"a\" FROM t", "SELECT \"A\" FROM t", false},
      {"SELECT 'it''s' FROM t", "SELECT 'IT''S' FROM t", false},
      {"SELECT 'it''s', x FROM t", "SELECT 'it''s', X FROM t", true},
      {"SELECT a -- don't\r\nFROM t", "SELECT A -- DON'T\r\nfrom T", true},
      {"SELECT a /* it's */ FROM t", "select a /* IT'S */ from t", true},
      {"SELECT 'a  ' FROM t", "SELECT 'a' FROM t", false},
  };
  for (const Case& c : cases) {
    TQLXCompiledExpr a, b;
    a.SetText(c.A);
    b.SetText(c.B);
    EXPECT_EQ(a.Equals(b), c.Equal) << c.A << " | " << c.B;
    // Asked in both directions, since the result must not depend on which side is scanned.
    EXPECT_EQ(b.Equals(a), c.Equal) << c.B << " | " << c.A;
  }
}

// The layout is a four-byte count, low byte first, and then the characters with no terminator: 4 +
// 5 = 9 bytes for "a + b".
TEST(CompiledExprTest, StreamHoldsTheTextWithA32BitCount) {
  TQLXMemoryStream stream(CHARSET_ANSI);
  TRecordingExpr writer;
  writer.SetText("a + b");
  writer.WriteToStream(stream);
  ASSERT_EQ(stream.Size(), 9);
  const UInt8* bytes = stream.Memory();
  EXPECT_EQ(bytes[0], 5);
  // The OR is zero just when all three upper bytes of the count are zero.
  EXPECT_EQ(bytes[1] | bytes[2] | bytes[3], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 4), 5), "a + b");

  TRecordingExpr reader;
  reader.SetText("a + b");
  reader.Prepare();
  // Writing left the position at the end, so the stream is rewound before it is read.
  stream.SetPosition(0);
  reader.ReadFromStream(stream);  // the same text: the tree stays
  EXPECT_TRUE(reader.Prepared());
  EXPECT_NE(reader.Root(), nullptr);

  TQLXMemoryStream other(CHARSET_ANSI);
  TRecordingExpr changed;
  changed.SetText("A + B");
  changed.WriteToStream(other);
  other.SetPosition(0);
  // Reading follows the rule of SetText: a difference in case alone is another text and drops the
  // tree.
  reader.ReadFromStream(other);
  EXPECT_FALSE(reader.Prepared());
  EXPECT_EQ(reader.Root(), nullptr);
  EXPECT_EQ(reader.Text(), "A + B");
  EXPECT_EQ(reader.TextLength(), 5);
}

TEST(CompiledExprTest, CorruptStreamCountRaisesWithoutChangingTheText) {
  TQLXMemoryStream stream(CHARSET_ANSI);
  // The stream holds these four bytes and nothing after them, so the count cannot be met. The
  // error has to come before the old text is replaced.
  stream.WriteInteger(1000000);  // promises more than the stream holds
  stream.SetPosition(0);
  TRecordingExpr reader;
  reader.SetText("a");
  EXPECT_THROW(reader.ReadFromStream(stream), EQLXException);
  EXPECT_EQ(reader.Text(), "a");
}

TEST(CompiledExprTest, ColumnNameHooksAnswerFromTheFirstFromItem) {
  // SELECT c FROM db.t, u: only item positions matter here.
  auto query = NewNode(nkQuery);
  // The item list needs its size before SetItem addresses slots by index. The slots not filled
  // below stay empty.
  query->SetCount(qiOrderBy + 1);
  auto* from = query->SetItem(qiFrom, NewNode(nkList));
  auto* first = from->AddItem(NewNode(nkTableReference, opNone, "t"));
  first->DatabaseName = "db";
  // The Qualifier of the table reference is what GetColumnSchemaName returns.
  first->Qualifier = "s";
  from->AddItem(NewNode(nkTableReference, opNone, "u"));
  auto* select = query->SetItem(qiSelectList, NewNode(nkList, clAll));
  auto* item = select->AddItem(NewNode(nkSelectItem));
  // The column sits three levels below the query, under the select item and the select list, so
  // the hooks have to climb the parents to find FROM.
  auto* column = item->AddItem(NewNode(nkColumn, opNone, "c"));
  auto* constant = item->AddItem(NewNode(nkConstant));

  TQLXCompiledExpr expr;
  EXPECT_EQ(expr.GetColumnDatabaseName(*column), "db");
  EXPECT_EQ(expr.GetColumnDatabaseName(*constant), "");  // only column references
  // The schema name is answered for a constant too, unlike the database name above.
  EXPECT_EQ(expr.GetColumnSchemaName(*constant), "s");
  EXPECT_EQ(expr.GetColumnTableName(*column), "t");

  // This frees the FROM list, so from and first must not be used afterwards. column is still
  // valid, because it hangs in the select list.
  query->SetItem(qiFrom, nullptr);
  EXPECT_EQ(expr.GetColumnDatabaseName(*column), "");
  EXPECT_EQ(expr.GetColumnTableName(*column), "");
  auto lone = NewNode(nkColumn, opNone, "c");  // no enclosing query
  EXPECT_EQ(expr.GetColumnSchemaName(*lone), "");
}

TEST(CompiledExprTest, NeutralHookAnswers) {
  TQLXCompiledExpr expr;
  auto node = NewNode(nkColumn, opNone, "c");
  // Starts from a value other than opNone, so that the reset can be seen.
  node->Op = 7;
  expr.ResolveRowColumn(*node);
  EXPECT_EQ(node->Op, opNone);

  // The plan fields are filled first, so the zeros and empty texts below can come just from
  // EstimateCondition.
  node->OptimizeLevel = 2;
  node->RowCount = 10;
  node->Cost = 99;
  node->ScanName = "scan";
  node->HintColumns = "c";
  expr.EstimateCondition(*node, true);
  EXPECT_EQ(node->OptimizeLevel, 0);
  EXPECT_EQ(node->RowCount, 0);
  EXPECT_EQ(node->Cost, 0);
  EXPECT_EQ(node->ScanName, "");
  EXPECT_EQ(node->HintColumns, "");

  // The base class knows no function parameters and answers null instead of raising an error.
  EXPECT_EQ(expr.GetFunctionParam("f", 0), nullptr);
  EXPECT_FALSE(expr.AllowTableQualifier());
  EXPECT_EQ(expr.GetSQL(), "");
}

}  // namespace
}  // namespace qlx
