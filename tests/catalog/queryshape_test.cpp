// Query shapes read from validated trees: the shape tests, whether a result
// can be a live cursor and on which index, the columns and hidden indexes of
// result tables, and the columns of updatable views.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "configobj_test_support.h"
#include "qlxcatalog.h"
#include "qlxdbcontainer.h"
#include "qlxerrorcodes.h"
#include "qlxexprtree.h"
#include "qlxtable.h"
#include "qlxview.h"
#include "table_test_support.h"

namespace qlx {
namespace {

using table_test::CatalogTree;
using table_test::ColumnDef;
using table_test::TableTree;
using testing::RaisedEngineError;

// Parts (Code key, Name indexed by ByName, Qty), Lines (key Part, Line) and
// Wide (C1 ... C260).
struct ShapeTree : CatalogTree {
  // Parts ends up with four columns, since AddKeyedTable puts a row id in front of Code, Name and
  // Qty. The expected view column numbers further down count from that four, so adding a column to
  // Parts shifts them.
  ShapeTree() {
    TQLXBaseTable* parts = AddKeyedTable(
        "Parts",
        {{"Code", DT_CHAR, ST_NONE, 10}, {"Name", DT_CHAR, ST_NONE, 30}, {"Qty", DT_INTEGER}},
        {"Code"});
    // Name gets an index and Qty gets none. Many cases rest on this contrast, such as ORDER BY
    // Name against ORDER BY Qty, or MIN(Name) against MIN(Qty).
    TableTree::AddIndex(*parts, "ByName", {"Name"});
    AddKeyedTable("Lines", {{"Part", DT_CHAR, ST_NONE, 10}, {"Line", DT_INTEGER}},
                  {"Part", "Line"});
    std::vector<ColumnDef> wide;
    // 260 columns are enough to pass both limits tested below, 128 and 256, and to give the UNION
    // case two different lists of 200 columns, C1 to C200 and C61 to C260.
    for (Int32 i = 1; i <= 260; ++i) wide.push_back({std::string("C").append(std::to_string(i)), DT_INTEGER});
    AddTable("Wide", wide);
  }

  // Builds a listed table whose primary key constraint is called name + "Key", which is where the
  // expected names PartsKey and LinesKey come from. The unique_ptr lets go only after Add has
  // returned, so an exception in an earlier step frees the half-built table.
  TQLXBaseTable* AddKeyedTable(const std::string& name, const std::vector<ColumnDef>& columns,
                               const std::vector<std::string>& key) {
    std::unique_ptr<TQLXBaseTable> table(
        static_cast<TQLXBaseTable*>(Schema().BaseTables().NewMember().release()));
    table->SetName(name);
    // The row id goes in before the declared columns and so takes position 0; the first declared
    // column is at position 1.
    table->AddRowIDColumn();
    for (const ColumnDef& column : columns) TableTree::AddColumn(*table, column);
    TableTree::AddKey(*table, CONSTRAINT_TYPE_PRIMARY_KEY, name + "Key", key);
    table->SetLockNumber(catalog.NextTableNumber());
    Schema().BaseTables().Add(table.get());
    return table.release();
  }

  // The lookup result is dereferenced unchecked, so name must be a table that the schema already
  // lists.
  TQLXBaseTable& Table(const std::string& name) const {
    return *static_cast<TQLXBaseTable*>(Schema().BaseTables().FindByName(name, true));
  }

  // The validated tree of sql, prepared as an unlisted view's definition.
  TQLXExprToken& Query(const std::string& sql) {
    // The name comes from the number of queries made so far: Q0, Q1 and so on. Holding the views
    // by pointer means that growth of the vector does not move them, so a tree returned earlier
    // stays valid while later queries are added.
    queries.push_back(NewView(std::string("Q").append(std::to_string(queries.size())), sql));
    queries.back()->Definition().Prepare();
    return *queries.back()->Definition().Root();
  }

  // The result table of sql, as the query manager builds it.
  std::unique_ptr<TQLXBaseTable> ResultTable(const std::string& sql) {
    // The table comes from the schema's list but is never added to it. The caller owns it, and
    // name lookups in the schema do not find it.
    std::unique_ptr<TQLXBaseTable> table(
        static_cast<TQLXBaseTable*>(Schema().BaseTables().NewMember().release()));
    table->SetName("Result");
    catalog.BuildResultTable(Query(sql), *table, true, false);
    return table;
  }

  // Owns the views behind every tree that Query returned, so those references last as long as the
  // ShapeTree. As a member of the derived struct it is destroyed before the CatalogTree base, so
  // the views go while the catalog still exists.
  std::vector<std::unique_ptr<TQLXView>> queries;
};

// "Name(Column Column DESC ...)" for each index, in list order.
std::string IndexLayout(const TQLXVirtualTable& table) {
  // Two indexes come out as "__Distinct(Name) __OrderBy(Name DESC)", and a table without indexes
  // gives an empty string. Ascending columns carry no mark, so a missing DESC is itself part of
  // what the tests compare.
  std::string text;
  for (Int32 i = 0; i < table.Indexes().Count(); ++i) {
    const TQLXIndex& index = *table.Indexes().GetItem(i);
    text += (text.empty() ? "" : " ") + index.Name() + "(";
    for (Int32 c = 0; c < index.IndexColumns().Count(); ++c) {
      const TQLXIndexColumn& column = *index.IndexColumns().GetItem(c);
      text += (c ? " " : "") + column.FindColumn()->Name() + (column.Descending() ? " DESC" : "");
    }
    text += ")";
  }
  return text;
}

// Hidden columns are not filtered out. Tests can therefore see the row id and the columns added
// only for ORDER BY, and can use a name's place in the text as its position for GetItem.
std::string ColumnNames(const TQLXVirtualTable& table) {
  std::string text;
  for (Int32 i = 0; i < table.Columns().Count(); ++i)
    text += (i ? " " : "") + table.Columns().GetItem(i)->Name();
  return text;
}

// The first subquery below node, depth first.
const TQLXExprToken* FindSubquery(const TQLXExprToken& node) {
  // Both direct children are tested before either is descended into, so a query hanging straight
  // off an operator is found ahead of one buried deeper in its left operand.
  for (const TQLXExprToken* child : {node.Left(), node.Right()})
    if (child && child->Kind == nkQuery) return child;
  for (const TQLXExprToken* child : {node.Left(), node.Right()})
    if (const TQLXExprToken* found = child ? FindSubquery(*child) : nullptr) return found;
  for (Int32 i = 0; i < node.Count(); ++i) {
    const TQLXExprToken* item = node.Item(i);
    // Item slots can be empty, because a query keeps one slot for each clause whether or not the
    // clause is present.
    if (!item) continue;
    // The second query of a UNION sits in the qiSetOperand slot and is an operand, not a subquery,
    // so it is not returned itself. The search still goes on inside it through the recursive call
    // below.
    if (item->Kind == nkQuery && i != qiSetOperand) return item;
    if (const TQLXExprToken* found = FindSubquery(*item)) return found;
  }
  return nullptr;
}

// "C<from>, ..., C<to>".
std::string WideColumns(Int32 from, Int32 to) {
  std::string text;
  // WideColumns(61, 63) gives "C61, C62, C63". The separator is written before each name but the
  // first, and from greater than to gives an empty string.
  for (Int32 i = from; i <= to; ++i) text.append(i > from ? ", C" : "C").append(std::to_string(i));
  return text;
}

// Runs each shape test on every query, so a case pins down the shapes a query lacks as well as
// those it has. The flags in a row follow the order of the fields in Case.
TEST(QueryShape, ShapeTestsReadTheClauses) {
  struct Case {
    const char* query;
    bool noFrom, groupBy, orderBy, needsDistinct, setOperand, onlyAggregates, range,
        indexAggregate;
  };
  // Some rows differ in one detail on purpose. UNION needs distinct rows and UNION ALL does not. A
  // constant beside COUNT(*) + 1 still counts as only aggregates, but the query is no longer an
  // index aggregate. COUNT(*) also loses that with a second table or with a subquery that refers
  // to the outer row.
  const Case cases[] = {
      {"SELECT 1 AS One", true, false, false, false, false, false, false, false},
      {"SELECT Name FROM Parts ORDER BY Name RANGE 1 TO 5", false, false, true, false, false,
       false, true, false},
      {"SELECT DISTINCT Name FROM Parts", false, false, false, true, false, false, false, false},
      {"SELECT Name, COUNT(*) AS N FROM Parts GROUP BY Name", false, true, false, false, false,
       false, false, false},
      {"SELECT Code FROM Parts UNION SELECT Part FROM Lines", false, false, false, true, true,
       false, false, false},
      {"SELECT Code FROM Parts UNION ALL SELECT Part FROM Lines", false, false, false, false,
       true, false, false, false},
      {"SELECT COUNT(*) AS N FROM Parts", false, false, false, false, false, true, false, true},
      {"SELECT COUNT(*) + 1 AS N, 2 AS Two FROM Parts", false, false, false, false, false, true,
       false, false},
      {"SELECT MIN(Name) AS N FROM Parts", false, false, false, false, false, true, false, true},
      {"SELECT MIN(Qty) AS N FROM Parts", false, false, false, false, false, true, false, false},
      {"SELECT COUNT(Name) AS N FROM Parts", false, false, false, false, false, true, false,
       false},
      {"SELECT COUNT(*) AS N FROM Parts, Lines", false, false, false, false, false, true, false,
       false},
      {"SELECT COUNT(*) AS N FROM Parts WHERE Code IN "
       "(SELECT Part FROM Lines WHERE Line = Parts.Qty)",
       false, false, false, false, false, true, false, false},
  };
  ShapeTree tree;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const TQLXExprToken& query = tree.Query(c.query);
    EXPECT_EQ(TQLXCatalog::QueryHasNoFrom(query), c.noFrom);
    EXPECT_EQ(TQLXCatalog::QueryHasGroupBy(query), c.groupBy);
    EXPECT_EQ(TQLXCatalog::QueryHasOrderBy(query), c.orderBy);
    EXPECT_EQ(TQLXCatalog::QueryNeedsDistinct(query), c.needsDistinct);
    EXPECT_EQ(TQLXCatalog::QueryHasSetOperand(query), c.setOperand);
    EXPECT_EQ(TQLXCatalog::QueryHasOnlyAggregates(query), c.onlyAggregates);
    EXPECT_EQ(TQLXCatalog::QueryHasRange(query), c.range);
    // This answer depends on the table's indexes as well as on the tree: MIN(Name) passes because
    // ByName starts with Name, while MIN(Qty) has no index to read from.
    EXPECT_EQ(tree.catalog.QueryIsIndexAggregate(query), c.indexAggregate);
    EXPECT_FALSE(TQLXCatalog::QueryHasInto(query));
    // The operator joining two queries belongs to the second.
    EXPECT_FALSE(TQLXCatalog::QueryIsSetOperation(query));
    // The operand slot is dereferenced only for cases that have a set operator, because it holds
    // no query otherwise.
    if (c.setOperand) {
      EXPECT_TRUE(TQLXCatalog::QueryIsSetOperation(*query.Item(qiSetOperand)));
    }
  }
}

// A live cursor needs one table read in the order of an existing index, with each result row
// standing for one table row. Grouping, aggregates, joins, set operators and subqueries that refer
// to the outer row all rule it out.
TEST(QueryShape, SensitiveOnlyOnOneTableInAnIndexOrder) {
  struct Case {
    const char* query;
    const char* index;  // nil: not sensitive
  };
  // DISTINCT is allowed only where the list is the whole key in key order. Part, Line matches
  // LinesKey, but Line, Part does not, and Part alone can repeat. Without ORDER BY or DISTINCT the
  // key index gives the order, and ByName does not serve a descending ORDER BY.
  const Case cases[] = {
      {"SELECT Name FROM Parts ORDER BY Name", "ByName"},
      {"SELECT Name, Qty FROM Parts WHERE Qty > 1 ORDER BY Name", "ByName"},
      {"SELECT Name FROM Parts ORDER BY Name DESC", nullptr},
      {"SELECT Name FROM Parts ORDER BY Qty", nullptr},
      {"SELECT Code, Name FROM Parts", "PartsKey"},
      {"SELECT DISTINCT Code FROM Parts", "PartsKey"},
      {"SELECT DISTINCT Part, Line FROM Lines", "LinesKey"},
      {"SELECT DISTINCT Line, Part FROM Lines", nullptr},
      {"SELECT DISTINCT Part FROM Lines", nullptr},
      {"SELECT DISTINCT Name FROM Parts", nullptr},
      {"SELECT Name FROM Parts GROUP BY Name", nullptr},
      {"SELECT Code FROM Parts UNION ALL SELECT Part FROM Lines", nullptr},
      {"SELECT Code, Line FROM Parts, Lines", nullptr},
      {"SELECT Code, Line FROM Parts INNER JOIN Lines ON Code = Part", nullptr},
      {"SELECT COUNT(*) AS N FROM Parts", nullptr},
      {"SELECT Code FROM Parts WHERE Code IN (SELECT Part FROM Lines WHERE Line = Parts.Qty)",
       nullptr},
      {"SELECT Code FROM Parts WHERE Code IN (SELECT Part FROM Lines)", "PartsKey"},
  };
  ShapeTree tree;
  const TQLXIndexes& parts = tree.Table("Parts").Indexes();
  const TQLXIndexes& lines = tree.Table("Lines").Indexes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // 99 is neither a position in these index lists nor the -1 expected on refusal, so a call that
    // left the argument untouched would fail either check.
    Int32 position = 99;
    const bool sensitive = tree.catalog.CanBeSensitive(tree.Query(c.query), position);
    EXPECT_EQ(sensitive, c.index != nullptr);
    if (!c.index) {
      EXPECT_EQ(position, -1);
      continue;
    }
    // A position means something only in the index list of the table that the query reads. Cases
    // that name Lines alone use its list; the IN case names both tables but selects from Parts, so
    // it falls to the Parts list.
    const TQLXIndexes& indexes = std::string(c.query).find("Lines") != std::string::npos &&
                                         std::string(c.query).find("Parts") == std::string::npos
                                     ? lines
                                     : parts;
    // Stops here on a negative position, which would otherwise be passed to GetItem on the next
    // line.
    ASSERT_GE(position, 0);
    EXPECT_EQ(indexes.GetItem(position)->Name(), c.index);
  }
}

// A subquery feeding IN is a live cursor only when its first column is a
// plain column; a base without any key index answers position 0.
TEST(QueryShape, SensitiveSubqueriesOfInAndKeylessBases) {
  ShapeTree tree;
  // The two queries differ only in the subquery's first column, Part against UPPER(Part), so the
  // expression alone accounts for the different answers.
  for (const auto& [sql, sensitive] :
       {std::pair{"SELECT Code FROM Parts WHERE Code IN (SELECT Part FROM Lines)", true},
        std::pair{"SELECT Code FROM Parts WHERE Code IN (SELECT UPPER(Part) FROM Lines)",
                  false}}) {
    SCOPED_TRACE(sql);
    const TQLXExprToken& query = tree.Query(sql);
    const TQLXExprToken* subquery = FindSubquery(query);
    ASSERT_NE(subquery, nullptr);
    // The answer depends on where the subquery stands, so the test first makes sure that the node
    // it found is the direct operand of IN.
    ASSERT_EQ(subquery->Parent()->Op, opIn);
    Int32 position = -1;
    EXPECT_EQ(tree.catalog.CanBeSensitive(*subquery, position), sensitive);
  }

  // A view that is not updatable has only its hidden result indexes.
  tree.AddView("Names", "SELECT DISTINCT Name FROM Parts");
  // Starts at -1 so that the expected 0 has to come from the call.
  Int32 position = -1;
  EXPECT_TRUE(tree.catalog.CanBeSensitive(tree.Query("SELECT Name FROM Names"), position));
  EXPECT_EQ(position, 0);
}

// The second argument of GetBaseQueryTable decides whether an updatable view is followed to its
// table. With true, Cheap leads to Parts; with false, the view itself is the answer. Names is not
// updatable because of its DISTINCT, so even true stops at the view.
TEST(QueryShape, TheBaseTableFollowsUpdatableViewsOnly) {
  ShapeTree tree;
  TQLXView* cheap = tree.AddView("Cheap", "SELECT Code, Name FROM Parts WHERE Qty < 5");
  TQLXView* names = tree.AddView("Names", "SELECT DISTINCT Name FROM Parts");
  ASSERT_TRUE(cheap->Updateable());
  ASSERT_FALSE(names->Updateable());
  EXPECT_EQ(tree.catalog.GetBaseQueryTable(tree.Query("SELECT Code FROM Cheap"), true),
            &tree.Table("Parts"));
  EXPECT_EQ(tree.catalog.GetBaseQueryTable(tree.Query("SELECT Code FROM Cheap"), false), cheap);
  EXPECT_EQ(tree.catalog.GetBaseQueryTable(tree.Query("SELECT Name FROM Names"), true), names);
  // A query without FROM has no base table and gives a null pointer, not an error.
  EXPECT_EQ(tree.catalog.GetBaseQueryTable(tree.Query("SELECT 1 AS One"), true), nullptr);

  // A sensitive query on an updatable view orders by the base table's index.
  Int32 position = -1;
  EXPECT_TRUE(
      tree.catalog.CanBeSensitive(tree.Query("SELECT Name FROM Cheap ORDER BY Name"), position));
  // The position counts in the index list of Parts and not in the view's own list, so it has to be
  // looked up there.
  EXPECT_EQ(tree.Table("Parts").Indexes().GetItem(position)->Name(), "ByName");
}

// A FROM item naming a database is looked up among the databases listed
// with the catalog's own, in that database's catalog.
TEST(QueryShape, TheBaseTableOfANamedDatabase) {
  ShapeTree tree;
  CatalogTree other;
  other.AddTable("Remote", {{"X", DT_INTEGER}});
  TQLXDatabaseContainers databases(&tree.root);
  // Links both ways: the database gets its catalog, and the catalog gets the database as its
  // owner, which ties it to the list of databases. A null catalog skips the second link, which is
  // how Unread comes to be listed without a catalog.
  auto add = [&](const std::string& name, TQLXCatalog* catalog) {
    std::unique_ptr<TQLXConfigObject> member = databases.NewMember();
    auto* database = static_cast<TQLXDatabaseContainer*>(member.get());
    database->SetName(name);
    database->SetCatalog(catalog);
    if (catalog) catalog->SetOwner(database);
    databases.Add(member.release());
  };
  add("Main", &tree.catalog);
  add("Far", &other.catalog);
  add("Unread", nullptr);

  // The tree is put together by hand and never prepared. Only the FROM slot is filled, and its one
  // table reference carries just the two names that the lookup reads.
  TQLXExprToken query(nkQuery, opNone);
  query.SetCount(qiFirstOption);
  TQLXExprToken* from = query.SetItem(qiFrom, std::make_unique<TQLXExprToken>(nkList, opNone));
  TQLXExprToken* item =
      from->AddItem(std::make_unique<TQLXExprToken>(nkTableReference, opNone));
  item->Name = "Remote";
  item->DatabaseName = "Far";
  EXPECT_EQ(tree.catalog.GetBaseQueryTable(query, true),
            other.Schema().BaseTables().FindByName("Remote", true));
  // Main is listed but has no table called Remote. The error shows that the lookup keeps to the
  // named database and does not go on to Far.
  item->DatabaseName = "Main";
  EXPECT_EQ(RaisedEngineError([&] { tree.catalog.GetBaseQueryTable(query, true); }).ErrorCode(),
            ecDoesNotExist);
  item->DatabaseName = "Nowhere";
  EXPECT_EQ(RaisedEngineError([&] { tree.catalog.GetBaseQueryTable(query, true); }).ErrorCode(),
            ecDoesNotExist);
  // A database that is listed but has no catalog raises ecMetadata, which keeps it apart from the
  // ecDoesNotExist of an unlisted name.
  item->DatabaseName = "Unread";
  const EQLXException unread =
      RaisedEngineError([&] { tree.catalog.GetBaseQueryTable(query, true); });
  EXPECT_EQ(unread.ErrorCode(), ecMetadata);
  EXPECT_NE(unread.ErrorMsg().find("The catalog was not read properly"), std::string::npos);
  // The database list is declared after both catalogs and so is destroyed before them. Clearing
  // the owners first keeps the catalogs from holding pointers to destroyed databases.
  tree.catalog.SetOwner(nullptr);
  other.catalog.SetOwner(nullptr);
}

// Without ORDER BY, the result is ordered by the key when every key column of a single source
// table is selected, and by the row id otherwise. Name, Qty leaves out Code, and a join has no
// single key, so both fall back to __RowID.
TEST(QueryShape, ResultTablesTakeTheirOrderFromTheKeyOrTheRowID) {
  ShapeTree tree;
  std::unique_ptr<TQLXBaseTable> keyed = tree.ResultTable("SELECT Name, Code FROM Parts");
  EXPECT_EQ(ColumnNames(*keyed), "__RowID Name Code");
  EXPECT_EQ(IndexLayout(*keyed), "__OrderBy(Code)");
  const TQLXIndex& order = *keyed->Indexes().GetItem(0);
  // The order index is a hidden, plain index and not a key. The source key shows up only as the
  // InPrimaryKey flag on the copied column.
  EXPECT_TRUE(order.Hidden());
  EXPECT_EQ(order.IndexType(), INDEX_TYPE_INDEX);
  const TQLXColumn& code = *keyed->Columns().GetItem(2);
  EXPECT_EQ(code.OriginName(), "Parts.Code");
  EXPECT_EQ(code.Length(), 10);
  EXPECT_TRUE(code.InPrimaryKey());
  EXPECT_FALSE(keyed->Columns().GetItem(1)->InPrimaryKey());

  EXPECT_EQ(IndexLayout(*tree.ResultTable("SELECT Name, Qty FROM Parts")), "__OrderBy(__RowID)");
  EXPECT_EQ(IndexLayout(*tree.ResultTable("SELECT Line, Qty FROM Parts, Lines")),
            "__OrderBy(__RowID)");
  // The key of Lines is Part, Line, but the index takes the columns in select list order, giving
  // Line Part.
  EXPECT_EQ(IndexLayout(*tree.ResultTable("SELECT Line, Part FROM Lines")),
            "__OrderBy(Line Part)");
}

TEST(QueryShape, ResultTablesIndexGroupingOrderAndDistinctRows) {
  struct Case {
    const char* query;
    const char* indexes;
  };
  // Duplicate removal and grouping get an index of their own, listed ahead of the one for ORDER
  // BY. EXCEPT ALL gets __Distinct just as UNION does, while UNION ALL keeps only an order index
  // on the key column Code.
  const Case cases[] = {
      {"SELECT Name FROM Parts ORDER BY Qty DESC, Name", "__OrderBy(Qty DESC Name)"},
      {"SELECT DISTINCT Name FROM Parts", "__Distinct(Name)"},
      {"SELECT DISTINCT Name FROM Parts ORDER BY Name DESC",
       "__Distinct(Name) __OrderBy(Name DESC)"},
      {"SELECT Code FROM Parts UNION SELECT Part FROM Lines", "__Distinct(Code)"},
      {"SELECT Code FROM Parts UNION ALL SELECT Part FROM Lines", "__OrderBy(Code)"},
      {"SELECT Code FROM Parts EXCEPT ALL SELECT Part FROM Lines", "__Distinct(Code)"},
      {"SELECT Name, COUNT(*) AS N FROM Parts GROUP BY Name ORDER BY N",
       "__GroupBy(Name) __OrderBy(N)"},
  };
  ShapeTree tree;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(IndexLayout(*tree.ResultTable(c.query)), c.indexes);
  }
  // An ORDER BY column outside the select list is a hidden column.
  std::unique_ptr<TQLXBaseTable> ordered = tree.ResultTable("SELECT Name FROM Parts ORDER BY Qty");
  // An assertion, because the next line reads position 2, which exists only if Qty was added after
  // the row id and Name.
  ASSERT_EQ(ColumnNames(*ordered), "__RowID Name Qty");
  EXPECT_TRUE(ordered->Columns().GetItem(2)->Hidden());
}

// Indexing only the leading columns of a longer list would merge rows that
// differ further on: such lists are refused.
TEST(QueryShape, ListsBeyondTheIndexLimitsAreRefused) {
  ShapeTree tree;
  // 128 columns is the largest DISTINCT list accepted; the first case below asks for one more.
  std::unique_ptr<TQLXBaseTable> widest =
      tree.ResultTable("SELECT DISTINCT " + WideColumns(1, 128) + " FROM Wide");
  EXPECT_EQ(widest->Indexes().GetItem(0)->IndexColumns().Count(), 128);

  struct Case {
    std::string query;
    Int32 code;
    const char* message;
  };
  // The UNION case selects 200 columns on each side and meets the same limit of 128, since it
  // needs the __Distinct index too. The last two cases go one past 256 and fail with ecCompile,
  // before an index is built.
  const Case cases[] = {
      {"SELECT DISTINCT " + WideColumns(1, 129) + " FROM Wide", ecMaximumReached,
       "The maximum number of columns in the index __Distinct has been reached (128)"},
      {"SELECT " + WideColumns(1, 200) + " FROM Wide UNION SELECT " + WideColumns(61, 260) +
           " FROM Wide",
       ecMaximumReached,
       "The maximum number of columns in the index __Distinct has been reached (128)"},
      // The compiler already refuses these lists.
      {"SELECT " + WideColumns(1, 257) + " FROM Wide ORDER BY " + WideColumns(1, 257), ecCompile,
       "the maximum number of ORDER BY columns (256) exceeded"},
      {"SELECT " + WideColumns(1, 257) + " FROM Wide GROUP BY " + WideColumns(1, 257), ecCompile,
       "the maximum number of GROUP BY columns (256) exceeded"},
  };
  Int32 n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Through a view, as CREATE VIEW builds a result view's indexes.
    const std::string name = std::string("W").append(std::to_string(++n));
    // Each case gets its own view name, W1 to W4, so none can fail over a name used by an earlier
    // one.
    const EQLXException error = RaisedEngineError([&] { tree.AddView(name, c.query); });
    EXPECT_EQ(error.ErrorCode(), c.code);
    EXPECT_NE(error.ErrorMsg().find(c.message), std::string::npos) << error.ErrorMsg();
  }

  // A tree the compiler did not check meets the same limit for ORDER BY.
  TQLXExprToken& query =
      tree.Query("SELECT " + WideColumns(1, 256) + " FROM Wide ORDER BY " + WideColumns(1, 256));
  TQLXExprToken& orderBy = *query.Item(qiOrderBy);
  // 256 columns pass the compiler. Adding a copy of the first item after validation makes 257,
  // which only the index builder is left to refuse.
  orderBy.AddItem(CopyTree(orderBy.Item(FirstItem)));
  std::unique_ptr<TQLXBaseTable> table(
      static_cast<TQLXBaseTable*>(tree.Schema().BaseTables().NewMember().release()));
  const EQLXException error =
      RaisedEngineError([&] { tree.catalog.BuildResultTable(query, *table, true, false); });
  EXPECT_EQ(error.ErrorCode(), ecMaximumReached);
  EXPECT_EQ(error.ErrorMsg(),
            "The maximum number of columns in the index __OrderBy has been reached (256)");
}

// A plain column of an updatable view has ViewColumnNumber -1 and takes its length and key flag
// from the base table. An expression has no origin, and gets the next free number after the base
// table's columns.
TEST(QueryShape, UpdatableViewColumnsComeFromTheBaseTableAndNumberExpressions) {
  ShapeTree tree;
  TQLXView* view =
      tree.AddView("Priced", "SELECT Code AS Id, Qty * 2 AS Twice, Name, Qty + 1 AS Next "
                             "FROM Parts");
  ASSERT_TRUE(view->Updateable());
  EXPECT_EQ(ColumnNames(*view), "__RowID Id Twice Name Next");
  // An updatable view has no indexes of its own, unlike a view such as one with DISTINCT, which
  // carries hidden ones.
  EXPECT_EQ(view->Indexes().Count(), 0);
  const TQLXColumn& id = *view->Columns().GetItem(1);
  EXPECT_EQ(id.OriginName(), "Parts.Code");
  EXPECT_EQ(id.Length(), 10);
  EXPECT_TRUE(id.InPrimaryKey());
  EXPECT_EQ(id.ViewColumnNumber(), -1);
  // Parts has four columns (the row id first): expressions number on from there.
  EXPECT_EQ(view->Columns().GetItem(2)->ViewColumnNumber(), 4);
  EXPECT_EQ(view->Columns().GetItem(3)->ViewColumnNumber(), -1);
  EXPECT_EQ(view->Columns().GetItem(4)->ViewColumnNumber(), 5);
  EXPECT_TRUE(view->Columns().GetItem(2)->OriginName().empty());

  // A view on that view counts from the base table too.
  TQLXView* upper = tree.AddView("Upper", "SELECT Id, Twice + 1 AS More FROM Priced");
  ASSERT_TRUE(upper->Updateable());
  // The origin names the view directly below, Priced, while the key flag still comes through from
  // Parts.
  EXPECT_EQ(upper->Columns().GetItem(1)->OriginName(), "Priced.Id");
  EXPECT_TRUE(upper->Columns().GetItem(1)->InPrimaryKey());
  // More gets 4 again: neither the five columns of Priced nor the numbers 4 and 5 given to its
  // expressions are counted.
  EXPECT_EQ(upper->Columns().GetItem(2)->ViewColumnNumber(), 4);
}

}  // namespace
}  // namespace qlx
