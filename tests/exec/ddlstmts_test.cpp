// The data-definition statements run from SQL text through the statement
// table against a database on disk: the names given to unnamed constraints,
// ALTER TABLE's clauses on the work copy (and nothing changed when one
// fails), CREATE TABLE ... AS and LIKE, views, triggers and routines whose
// names hold quotes, and the table maintenance statements.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "query_fixture.h"
#include "qlxcatexpr.h"
#include "qlxconstraint.h"
#include "qlxerrorcodes.h"
#include "qlxindex.h"
#include "qlxlocalstmtmgr.h"
#include "qlxlocalsession.h"
#include "qlxroutine.h"
#include "qlxtrigger.h"
#include "qlxview.h"
#include "statement_scope.h"

namespace qlx {
namespace {

namespace fs = std::filesystem;
using query_test::QueryFixture;

class DdlStatements : public QueryFixture {
 protected:
  // Runs one statement in the database's context, as the statement manager
  // does; answers the context's verify result.
  bool Run(const std::string& sql) {
    testing::StatementScope statement(Db(), sql);
    return statement.Dispatch();
  }
  EQLXException RunError(const std::string& sql) {
    try {
      Run(sql);
    } catch (const EQLXException& error) {
      return error;
    }
    ADD_FAILURE() << "no error: " << sql;
    return EQLXException(0, "");
  }
  std::string Select(const std::string& sql) {
    std::unique_ptr<query_test::Query> query = Compile(sql);
    query->Run();
    return query->Text();
  }

  TQLXBaseTable& Table(const std::string& name) {
    return *Db().Catalog().FindBaseTable(*Db().Catalog().DefaultSchema(), name, true, true,
                                         nullptr);
  }
  // The visible columns' names, joined by ",".
  std::string ColumnNames(const std::string& table) {
    std::string names;
    const TQLXColumns& columns = Table(table).Columns();
    for (Int32 i = 0; i < columns.Count(); ++i) {
      if (columns.GetItem(i)->Hidden()) continue;
      if (!names.empty()) names += ",";
      names += columns.GetItem(i)->Name();
    }
    return names;
  }
  std::vector<std::string> ConstraintNames(const std::string& table) {
    std::vector<std::string> names;
    const TQLXConstraints& constraints = Table(table).Constraints();
    for (Int32 i = 0; i < constraints.Count(); ++i)
      names.push_back(constraints.GetItem(i)->Name());
    return names;
  }
  static std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Every file of the database folder but the lock file, with its bytes.
  std::map<std::string, std::string> Files() {
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::directory_iterator(folder.Path() + "/D")) {
      const std::string name = entry.path().filename().string();
      if (entry.is_regular_file() && name != "QLXDatabase.QLXLck")
        found[name] = Bytes(entry.path().string());
    }
    return found;
  }
  // The catalog in memory in its stream form.
  std::string CatalogStream() {
    TQLXMemoryStream stream(Db().Catalog().GetCharacterSet());
    Db().Catalog().SaveToStream(stream, false);
    return std::string(reinterpret_cast<const char*>(stream.Memory()),
                       static_cast<std::size_t>(stream.Size()));
  }
  // The table files: Files() without the catalog and its backup copy.
  std::map<std::string, std::string> TableFiles() {
    auto files = Files();
    files.erase("QLXDatabase.QLXCat");
    files.erase("QLXDatabase.QLXCat.Old");
    return files;
  }
  // The text the parser composes for a statement (the stored text of a
  // trigger or routine).
  std::string ComposedText(const std::string& sql) {
    testing::StatementScope statement(Db(), sql);
    return statement.Root().Text;
  }
  // The names of the files that differ between two listings (added, gone
  // or changed).
  static std::vector<std::string> Changed(const std::map<std::string, std::string>& before,
                                          const std::map<std::string, std::string>& after) {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : before) {
      auto found = after.find(name);
      if (found == after.end() || found->second != bytes) names.push_back(name);
    }
    for (const auto& [name, bytes] : after)
      if (before.find(name) == before.end()) names.push_back(name);
    return names;
  }
  // Closes and opens the database: the catalog is read from its file.
  void Reopen() {
    Db().Close(true);
    Db().Open(1);
  }
};

TEST_F(DdlStatements, UnnamedConstraintsAreNamedByKindAndColumnOrNumber) {
  Run("CREATE TABLE Stock (ID INTEGER PRIMARY KEY, Qty INTEGER CHECK (Qty >= 0), "
      "Code VARCHAR(10), Bin VARCHAR(10), UNIQUE (Code), UNIQUE (Bin))");
  EXPECT_EQ(ConstraintNames("Stock"),
            (std::vector<std::string>{"PrimaryKey", "Check_Qty", "UniqueKey_1", "UniqueKey_2"}));
  // Each key is enforced by an index of its own name.
  for (const char* key : {"PrimaryKey", "UniqueKey_1", "UniqueKey_2"}) {
    const auto* constraint =
        static_cast<TQLXConstraint*>(Table("Stock").Constraints().FindByName(key, true));
    ASSERT_NE(constraint->GetIndex(), nullptr) << key;
    EXPECT_EQ(constraint->GetIndex()->Name(), key);
  }
  // The rows obey them.
  Fill("Stock", {{1, 5, 1, 1}});
  EXPECT_ANY_THROW(Fill("Stock", {{2, -1, 2, 2}}));
  EXPECT_ANY_THROW(Fill("Stock", {{3, 1, 1, 3}}));
  EXPECT_ANY_THROW(Fill("Stock", {{1, 1, 4, 4}}));
  EXPECT_EQ(Select("SELECT ID FROM Stock"), "1");
  // Table options are taken; a definition that does not compile adds nothing.
  Run("CREATE TABLE Opts (A INTEGER) DESCRIPTION 'Options' INDEX PAGE SIZE 8192 "
      "MAX ROW BUFFER SIZE 65536");
  EXPECT_EQ(Table("Opts").Description(), "Options");
  EXPECT_EQ(Table("Opts").IndexPageSize(), 8192);
  EXPECT_EQ(Table("Opts").MaxRowBufferSize(), 65536);
  EXPECT_EQ(RunError("CREATE TABLE Bad (A INTEGER, B INTEGER, CHECK (Missing > 0))").ErrorCode(),
            ecCompile);
  EXPECT_EQ(Db().Catalog().FindBaseTable(*Db().Catalog().DefaultSchema(), "Bad", true, false,
                                         nullptr),
            nullptr);
}

// A key whose name an index of the table already has gets an enforcing index
// named with the first free number appended.
TEST_F(DdlStatements, AKeyNamedLikeAnExistingIndexGetsANumberedIndex) {
  Run("CREATE TABLE T (A INTEGER, B INTEGER)");
  Fill("T", {{1, 2}});
  Run("CREATE INDEX K ON T (A)");
  // The builder's rule, on a key of the table's own definition.
  {
    TQLXBaseTable& table = Table("T");
    std::unique_ptr<TQLXConstraint> key(
        static_cast<TQLXConstraint*>(table.Constraints().NewMember().release()));
    key->SetName("K");
    key->SetConstraintType(CONSTRAINT_TYPE_UNIQUE);
    std::unique_ptr<TQLXIndex> index(
        static_cast<TQLXIndex*>(table.Indexes().NewMember().release()));
    Evaluator().BuildConstraintIndex(table, *key, *index);
    EXPECT_EQ(index->Name(), "K1");
    EXPECT_EQ(index->IndexType(), INDEX_TYPE_UNIQUE);
  }
  // And end to end: ALTER TABLE's commit builds the key's index by it.
  Run("ALTER TABLE T ADD CONSTRAINT K UNIQUE (B)");
  const auto* key = static_cast<TQLXConstraint*>(Table("T").Constraints().FindByName("K", true));
  ASSERT_NE(key->GetIndex(), nullptr);
  EXPECT_EQ(key->GetIndex()->Name(), "K1");
  EXPECT_EQ(Table("T").Indexes().FindByName("K", true)->ID() != key->GetIndex()->ID(), true);
  // An inline key of an altered column is indexed the same way.
  Run("ALTER TABLE T ALTER COLUMN A AS INTEGER CONSTRAINT K1 UNIQUE");
  const auto* inline_ =
      static_cast<TQLXConstraint*>(Table("T").Constraints().FindByName("K1", true));
  ASSERT_NE(inline_->GetIndex(), nullptr);
  EXPECT_EQ(inline_->GetIndex()->Name(), "K11");
  EXPECT_EQ(Select("SELECT A, B FROM T"), "1,2");
  EXPECT_ANY_THROW(Fill("T", {{1, 3}}));
}

TEST_F(DdlStatements, ForeignKeysAndConstraintAlterationsBindAndCheckTheRows) {
  Run("CREATE TABLE Parent (ID INTEGER PRIMARY KEY, Code INTEGER, UNIQUE (Code))");
  Run("CREATE TABLE Child (ID INTEGER, P INTEGER REFERENCES Parent (ID) ON UPDATE RESTRICT, "
      "C INTEGER, FOREIGN KEY (C) REFERENCES Parent (Code) ON DELETE NO ACTION)");
  EXPECT_EQ(ConstraintNames("Child"),
            (std::vector<std::string>{"ForeignKey_P", "ForeignKey_1", "__PrimaryKey"}));
  const auto* byP =
      static_cast<TQLXConstraint*>(Table("Child").Constraints().FindByName("ForeignKey_P", true));
  EXPECT_EQ(byP->GetTargetTable(), &Table("Parent"));
  EXPECT_EQ(byP->UpdateAction(), REFERENTIAL_RESTRICT);
  EXPECT_EQ(byP->DeleteAction(), REFERENTIAL_NO_ACTION);
  EXPECT_EQ(byP->GetTargetConstraint()->Name(), "PrimaryKey");
  const auto* byC =
      static_cast<TQLXConstraint*>(Table("Child").Constraints().FindByName("ForeignKey_1", true));
  EXPECT_EQ(byC->GetTargetConstraint()->Name(), "UniqueKey_1");
  Fill("Parent", {{1, 10}});
  Fill("Child", {{1, 1, 10}});
  EXPECT_ANY_THROW(Fill("Child", {{2, 2, 10}}));
  // A key without candidate columns is refused, and nothing is made.
  EXPECT_EQ(RunError("CREATE TABLE Orphan (X INTEGER REFERENCES Parent (ID, Code))").ErrorCode(),
            ecMetadata);
  // A dropped primary key brings the hidden one back; a check altered in
  // place keeps its name and checks the rows again.
  Run("ALTER TABLE Child DROP CONSTRAINT ForeignKey_P, ADD CONSTRAINT Positive CHECK (ID > 0)");
  EXPECT_EQ(ConstraintNames("Child"),
            (std::vector<std::string>{"ForeignKey_1", "__PrimaryKey", "Positive"}));
  EXPECT_EQ(RunError("ALTER TABLE Child ALTER CONSTRAINT Positive AS CHECK (ID > 5)").ErrorCode(),
            ecConstraint);
  Run("ALTER TABLE Child ALTER CONSTRAINT Positive AS CHECK (ID < 5), "
      "ALTER CONSTRAINT Positive DESCRIPTION 'small', RENAME CONSTRAINT Positive TO Small");
  const auto* small =
      static_cast<TQLXConstraint*>(Table("Child").Constraints().FindByName("Small", true));
  EXPECT_EQ(small->Description(), "small");
  EXPECT_ANY_THROW(Fill("Child", {{7, INT32_MIN, INT32_MIN}}));
  // A foreign key added by ALTER TABLE binds the same way, also once the
  // catalog is read again.
  Run("ALTER TABLE Child ADD CONSTRAINT ToParent FOREIGN KEY (P) REFERENCES Parent (ID)");
  EXPECT_ANY_THROW(Fill("Child", {{3, 9, INT32_MIN}}));
  EXPECT_EQ(RunError("ALTER TABLE Parent DROP CONSTRAINT PrimaryKey").ErrorCode(),
            ecStillReferenced);
  Reopen();
  const auto* added =
      static_cast<TQLXConstraint*>(Table("Child").Constraints().FindByName("ToParent", true));
  EXPECT_EQ(added->GetTargetTable(), &Table("Parent"));
  EXPECT_EQ(RunError("ALTER TABLE Parent DROP CONSTRAINT PrimaryKey").ErrorCode(),
            ecStillReferenced);
  Run("ALTER TABLE Child DROP CONSTRAINT ToParent");
  Run("ALTER TABLE Parent DROP CONSTRAINT PrimaryKey");
  EXPECT_EQ(ConstraintNames("Parent"), (std::vector<std::string>{"UniqueKey_1", "__PrimaryKey"}));
  EXPECT_EQ(RunError("ALTER TABLE Parent DROP CONSTRAINT UniqueKey_1").ErrorCode(),
            ecStillReferenced);
}

TEST_F(DdlStatements, MoveToCountsVisibleColumnsAndCarriesTheRows) {
  const struct {
    const char* Move;
    const char* Order;
  } cases[] = {
      {"C4 MOVE TO 0", "C4,C1,C2,C3,C5,C6"},
      {"C2 MOVE TO 1", "C2,C1,C3,C4,C5,C6"},
      {"C2 MOVE TO 99", "C1,C3,C4,C5,C6,C2"},
      {"C3 MOVE TO 5", "C1,C2,C4,C3,C5,C6"},
      {"C3 MOVE TO 3", "C1,C2,C3,C4,C5,C6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Move);
    Run("CREATE TABLE T (C1 INTEGER, C2 INTEGER, C3 INTEGER, C4 INTEGER, C5 INTEGER, C6 INTEGER)");
    Fill("T", {{1, 2, 3, 4, 5, 6}});
    Run(std::string("ALTER TABLE T ALTER COLUMN ") + c.Move);
    EXPECT_EQ(ColumnNames("T"), c.Order);
    EXPECT_EQ(Select("SELECT C1, C2, C3, C4, C5, C6 FROM T"), "1,2,3,4,5,6");
    Run("DROP TABLE T");
  }
}

TEST_F(DdlStatements, AddColumnAtAPositionCountsVisibleColumns) {
  const struct {
    const char* At;
    const char* Order;
  } cases[] = {
      {" AT 0", "X,A,B,C"}, {" AT (-3)", "X,A,B,C"}, {" AT 1", "X,A,B,C"},
      {" AT 2", "A,X,B,C"}, {" AT 99", "A,B,C,X"}, {"", "A,B,C,X"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.At);
    Run("CREATE TABLE T (A INTEGER, B INTEGER, C INTEGER)");
    Fill("T", {{1, 2, 3}});
    Run(std::string("ALTER TABLE T ADD COLUMN X INTEGER") + c.At);
    EXPECT_EQ(ColumnNames("T"), c.Order);
    EXPECT_EQ(Select("SELECT A, B, C, X FROM T"), "1,2,3,NULL");
    Run("DROP TABLE T");
  }
}

// Every clause works on the work copy: the second clause's failure leaves
// the catalog file and the table's files byte for byte as they were.
TEST_F(DdlStatements, AFailingClauseLeavesTheCatalogAndTheFilesUntouched) {
  Run("CREATE TABLE T (A INTEGER, B VARCHAR(10))");
  Fill("T", {{1}});
  const auto before = Files();
  const std::string stream = CatalogStream();
  const struct {
    const char* Sql;
    Int32 Code;
    const char* Message;
  } cases[] = {
      {"ALTER TABLE T ADD COLUMN X INTEGER, DROP COLUMN Missing", ecDoesNotExist, ""},
      {"ALTER TABLE T ADD COLUMN X INTEGER, ALTER COLUMN A RESTART WITH 5", ecMetadata,
       "Only identity columns can have their sequence restarted"},
      {"ALTER TABLE T ADD CONSTRAINT U UNIQUE (A), ALTER CONSTRAINT U AS CHECK (A > 0)",
       ecMetadata, "You cannot alter the constraint type"},
      {"ALTER TABLE T DROP COLUMN B, ALTER COLUMN \"__RowID\" DESCRIPTION 'x'", ecSystemObject, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    const EQLXException error = RunError(c.Sql);
    EXPECT_EQ(error.ErrorCode(), c.Code);
    EXPECT_NE(error.ErrorMsg().find(c.Message), std::string::npos) << error.ErrorMsg();
    EXPECT_EQ(Changed(before, Files()), std::vector<std::string>{});
    EXPECT_TRUE(CatalogStream() == stream);
    EXPECT_EQ(ColumnNames("T"), "A,B");
  }
  EXPECT_EQ(Select("SELECT A FROM T"), "1");
  EXPECT_EQ(testing::LastLoggedError(*peer.session), (std::pair<Int32, Int32>{121, ecSystemObject}));
}

// An altered table, or an altered constraint, keeps its place in its list:
// a DROP that follows removes it and nothing else (the table took the work
// copy's place among the temporary tables, and a DROP of it removed the
// table listed there, deleting the altered table's files under the other
// table's catalog entry).
TEST_F(DdlStatements, AnAlteredTableOrConstraintIsTheOneALaterDropRemoves) {
  for (const char* name : {"A", "B", "C"}) {
    Run(std::string("CREATE TABLE ") + name + " (N INTEGER, M INTEGER, CONSTRAINT P CHECK (N > 0), "
        "CONSTRAINT Q CHECK (M > 0))");
    Fill(name, {{1, 1}});
  }
  Run("ALTER TABLE B ADD COLUMN X INTEGER");
  Run("ALTER TABLE C DESCRIPTION 'third'");
  Run("DROP TABLE C");
  EXPECT_EQ(Db().Catalog().DefaultSchema()->BaseTables().FindByName("C", false), nullptr);
  EXPECT_TRUE(TableFiles().count("C.QLXTbl") == 0 && TableFiles().count("B.QLXTbl") == 1);
  Run("DROP TABLE B");
  EXPECT_EQ(Db().Catalog().DefaultSchema()->BaseTables().Count(), 1);
  EXPECT_EQ(Select("SELECT N, M FROM A"), "1,1");

  Run("ALTER TABLE A ALTER CONSTRAINT P AS CHECK (N > -1)");
  Run("ALTER TABLE A DROP CONSTRAINT P");
  EXPECT_EQ(ConstraintNames("A"), (std::vector<std::string>{"Q", "__PrimaryKey"}));
  Reopen();
  EXPECT_EQ(ConstraintNames("A"), (std::vector<std::string>{"Q", "__PrimaryKey"}));
  EXPECT_EQ(Select("SELECT N, M FROM A"), "1,1");
}

TEST_F(DdlStatements, ADescriptionOrDefaultChangesOnlyTheCatalogAndEncryptionRewritesTheFiles) {
  Run("CREATE TABLE T (A INTEGER, B INTEGER)");
  Fill("T", {{1, 2}});
  const auto filesBefore = TableFiles();
  const std::string catalogBefore = Bytes(folder.Path() + "/D/QLXDatabase.QLXCat");
  Run("ALTER TABLE T ALTER COLUMN A DESCRIPTION 'Quantity', ALTER COLUMN B SET 7");
  Run("ALTER TABLE T DESCRIPTION 'Stock on hand'");
  EXPECT_EQ(Table("T").Description(), "Stock on hand");
  EXPECT_EQ(Changed(filesBefore, TableFiles()), std::vector<std::string>{});
  EXPECT_NE(Bytes(folder.Path() + "/D/QLXDatabase.QLXCat"), catalogBefore);
  EXPECT_EQ(Table("T").Columns().FindByName("A", true)->Description(), "Quantity");
  Fill("T", {{3, INT32_MIN}});
  Run("ALTER TABLE T ALTER COLUMN B DROP DEFAULT");
  Fill("T", {{4, INT32_MIN}});
  EXPECT_EQ(Select("SELECT A, B FROM T"), "1,2;3,7;4,NULL");
  // A table option that changes the storage rewrites the files, rows kept.
  const auto plain = TableFiles();
  Run("ALTER TABLE T ENCRYPTED");
  EXPECT_TRUE(Table("T").Encrypted());
  EXPECT_FALSE(Changed(plain, TableFiles()).empty());
  EXPECT_EQ(Select("SELECT A, B FROM T"), "1,2;3,7;4,NULL");
}

TEST_F(DdlStatements, CreateTableAsTakesTheQuerysColumnsAndWithDataItsRows) {
  Run("CREATE TABLE S (A INTEGER, B VARCHAR(5))");
  Fill("S", {{1}, {2}, {3}});
  Run("CREATE TABLE Empty AS SELECT A, B FROM S WHERE A > 1 WITH NO DATA");
  EXPECT_EQ(ColumnNames("Empty"), "A,B");
  EXPECT_EQ(Table("Empty").Columns().FindByName("B", true) != nullptr, true);
  EXPECT_EQ(Select("SELECT * FROM Empty"), "");
  Run("CREATE TABLE Full AS SELECT A, B FROM S WHERE A > 1 WITH DATA");
  EXPECT_EQ(Select("SELECT A, B FROM Full"), "2,NULL;3,NULL");
  // A column list names the query's columns anew.
  Run("CREATE TABLE Named (Qty, Label) AS SELECT A, B FROM S WHERE A = 3 WITH DATA");
  EXPECT_EQ(ColumnNames("Named"), "Qty,Label");
  EXPECT_EQ(Select("SELECT Qty, Label FROM Named"), "3,NULL");
  EXPECT_EQ(RunError("CREATE TABLE Short (Qty) AS SELECT A, B FROM S WITH NO DATA").ErrorCode(),
            ecMetadata);
  EXPECT_EQ(RunError("CREATE TABLE Twice (Q, q) AS SELECT A, B FROM S WITH NO DATA").ErrorCode(),
            400);
  // A copy that fails takes the new table away again, with its files.
  const auto files = TableFiles();
  const EQLXException error = RunError(
      "CREATE TABLE Bad AS SELECT CAST(CAST(A AS VARCHAR(5)) + 'x' AS INTEGER) AS N FROM S "
      "WITH DATA");
  EXPECT_EQ(error.ErrorCode(), ecValue);
  EXPECT_EQ(Db().Catalog().FindBaseTable(*Db().Catalog().DefaultSchema(), "Bad", true, false,
                                         nullptr),
            nullptr);
  EXPECT_EQ(Changed(files, TableFiles()), std::vector<std::string>{});
  Reopen();
  EXPECT_EQ(ColumnNames("Full"), "A,B");
  EXPECT_EQ(Db().Catalog().FindBaseTable(*Db().Catalog().DefaultSchema(), "Bad", true, false,
                                         nullptr),
            nullptr);
  EXPECT_EQ(testing::LastLoggedError(*peer.session), (std::pair<Int32, Int32>{120, ecValue}));
  EXPECT_EQ(RunError("CREATE TEMPORARY TABLE Bad AS SELECT CAST(CAST(A AS VARCHAR(5)) + 'x' AS "
                     "INTEGER) AS N FROM S WITH DATA")
                .ErrorCode(),
            ecValue);
  EXPECT_EQ(Db().Catalog().DefaultSchema()->TemporaryTables().FindByName("Bad", false), nullptr);
}

TEST_F(DdlStatements, LikeCopiesColumnsWithoutIdentityDefaultsAndGenerationUnlessIncluded) {
  Run("CREATE TABLE Src (ID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 10, INCREMENT BY 5), "
      "Qty INTEGER DEFAULT 3, Twice INTEGER GENERATED ALWAYS AS (Qty * 2), Note VARCHAR(20))");
  Run("CREATE TABLE Plain (LIKE Src)");
  Run("CREATE TABLE Full (LIKE Src INCLUDING IDENTITY INCLUDING DEFAULTS INCLUDING GENERATED)");
  EXPECT_EQ(ColumnNames("Plain"), "ID,Qty,Twice,Note");
  auto column = [&](const char* table, const char* name) {
    return static_cast<TQLXColumn*>(Table(table).Columns().FindByName(name, true));
  };
  EXPECT_FALSE(column("Plain", "ID")->Identity());
  EXPECT_FALSE(column("Plain", "Qty")->HasDefault());
  EXPECT_FALSE(column("Plain", "Twice")->Generated());
  EXPECT_TRUE(column("Full", "ID")->Identity());
  EXPECT_EQ(column("Full", "ID")->IdentitySeed(), 10);
  EXPECT_EQ(column("Full", "ID")->IdentityIncrement(), 5);
  EXPECT_TRUE(column("Full", "Qty")->HasDefault());
  EXPECT_TRUE(column("Full", "Twice")->Generated());
  // The copies are columns of their own.
  EXPECT_NE(column("Plain", "Note")->ID(), column("Src", "Note")->ID());
  EXPECT_EQ(column("Plain", "Note")->Length(), 20);
  // A table of another database of the configuration, read for the copy and
  // let go again.
  peer.AddDatabase("E", "E", false);
  TQLXLocalDatabaseManager& other = peer.Db("E");
  other.Open(1);
  testing::DbPeer::AddTable(other, "Far");
  other.Close(false);
  Run("CREATE TABLE Near (LIKE E.Far, Extra INTEGER)");
  EXPECT_EQ(ColumnNames("Near"), "N,Extra");
  EXPECT_EQ(other.OpenCount(), 0);
  EXPECT_EQ(RunError("CREATE TABLE Nowhere (LIKE Missing.Far)").ErrorCode(), ecDoesNotExist);
}

TEST_F(DdlStatements, AlterViewRebuildsTheColumnsOnlyWhenTheTextChanged) {
  Run("CREATE TABLE T (A INTEGER, B INTEGER)");
  Fill("T", {{1, 2}});
  Run("CREATE VIEW V AS SELECT A, B FROM T");
  auto view = [&] {
    return static_cast<TQLXView*>(Db().Catalog().DefaultSchema()->Views().FindByName("V", true));
  };
  const Int32 columnID = view()->Columns().GetItem(1)->ID();
  Run("ALTER VIEW V AS SELECT A, B FROM T DESCRIPTION 'same'");
  EXPECT_EQ(view()->Columns().GetItem(1)->ID(), columnID);
  EXPECT_EQ(view()->Description(), "same");
  Run("ALTER VIEW V AS select A, B FROM T");
  EXPECT_NE(view()->Columns().GetItem(1)->ID(), columnID);
  EXPECT_EQ(Select("SELECT A, B FROM V"), "1,2");
  Run("RENAME VIEW V TO W");
  EXPECT_EQ(Select("SELECT B FROM W"), "2");
  Run("DROP VIEW W");
}

// The stored texts of triggers and routines name them in double quotes,
// inner quotes doubled, so that no name can change the SQL parsed again when
// the database opens. The catalog's name rule refuses a quote in a name
// before anything is stored.
TEST_F(DdlStatements, TriggerAndRoutineTextsQuoteTheirNamesAndLoadAgainAfterAReopen) {
  Run("CREATE TABLE T (N INTEGER)");
  EXPECT_EQ(ComposedText("CREATE TRIGGER \"a\"\"b\" BEFORE INSERT ON T BEGIN END"),
            "TRIGGER \"a\"\"b\"\r\nBEGIN END");
  EXPECT_EQ(ComposedText("CREATE FUNCTION \"f\"\"x\" (x INTEGER) RETURNS INTEGER BEGIN END"),
            "FUNCTION \"f\"\"x\" (x INTEGER) RETURNS INTEGER BEGIN END");
  const auto catalog = Files();
  EXPECT_EQ(RunError("CREATE TRIGGER \"a\"\"b\" BEFORE INSERT ON T BEGIN END").ErrorCode(), 406);
  EXPECT_EQ(RunError("CREATE FUNCTION \"f\"\"x\" (x INTEGER) RETURNS INTEGER BEGIN RETURN x; END")
                .ErrorCode(),
            406);
  EXPECT_EQ(Changed(catalog, Files()), std::vector<std::string>{});

  Run("CREATE TRIGGER \"Times Ten\" BEFORE INSERT ON T BEGIN SET NewRow.N = NewRow.N * 10; END");
  Run("CREATE FUNCTION \"Next\" (x INTEGER) RETURNS INTEGER BEGIN RETURN x + 1; END");
  auto trigger = [&] {
    return static_cast<TQLXTrigger*>(Table("T").Triggers().FindByName("Times Ten", true));
  };
  auto function = [&] {
    return static_cast<TQLXRoutine*>(
        Db().Catalog().DefaultSchema()->Functions().FindByName("Next", true));
  };
  EXPECT_EQ(trigger()->Body().Text().rfind("TRIGGER \"Times Ten\"\r\nBEGIN", 0), 0u)
      << trigger()->Body().Text();
  EXPECT_EQ(function()->Statement().Text().rfind("FUNCTION \"Next\" (x INTEGER)", 0), 0u)
      << function()->Statement().Text();
  Reopen();
  // Read again from the catalog file, and compiled from the stored text.
  ASSERT_EQ(function()->Params().Count(), 1);
  EXPECT_EQ(function()->ResultParam().DataType(), DT_INTEGER);
  function()->Statement().Prepare();
  EXPECT_TRUE(function()->Statement().Prepared());
  Fill("T", {{4}});
  Run("DISABLE TRIGGER \"Times Ten\" ON T");
  Fill("T", {{5}});
  Run("ENABLE TRIGGERS ON T");
  Fill("T", {{6}});
  EXPECT_EQ(Select("SELECT N FROM T"), "40;5;60");
  EXPECT_EQ(Select("SELECT Next(N) FROM T"), "41;6;61");
  Run("ALTER FUNCTION Next (x INTEGER) RETURNS INTEGER BEGIN RETURN x + 2; END "
      "DESCRIPTION 'two on'");
  EXPECT_EQ(Select("SELECT Next(N) FROM T"), "42;7;62");
  EXPECT_EQ(function()->Description(), "two on");
  Run("CREATE PROCEDURE Clear (IN below INTEGER) BEGIN END");
  Run("ALTER PROCEDURE Clear (IN below INTEGER, OUT done INTEGER) BEGIN SET done = below; END");
  EXPECT_EQ(static_cast<TQLXRoutine*>(
                Db().Catalog().DefaultSchema()->Procedures().FindByName("Clear", true))
                ->Params()
                .Count(),
            2);
  Run("RENAME PROCEDURE Clear TO Tidy");
  Run("DROP PROCEDURE Tidy");
  Run("ALTER TRIGGER \"Times Ten\" BEFORE INSERT ON T BEGIN SET NewRow.N = NewRow.N + 1; END");
  Fill("T", {{7}});
  EXPECT_EQ(Select("SELECT N FROM T"), "40;5;60;8");
  Run("RENAME TRIGGER \"Times Ten\" ON T TO Times10");
  Run("DROP TRIGGER Times10 FROM T");
  Run("RENAME FUNCTION Next TO Following");
  Run("DROP FUNCTION Following");
  EXPECT_EQ(Db().Catalog().DefaultSchema()->Functions().Count(), 0);
  EXPECT_EQ(Table("T").Triggers().Count(), 0);
}

TEST_F(DdlStatements, MaintenanceAnswersThroughTheVerifyResultAndNeedsMaintain) {
  Run("CREATE TABLE T (N INTEGER)");
  Fill("T", {{1}, {2}});
  // A user who may read and alter the table but not maintain it.
  TQLXUser& clerk = peer.AddUser("Clerk");
  for (Int32 privilege : {pkSelect, pkAlter})
    Db().Grant("Clerk", "T", privilege, TQLXGrantObjectKind::Table);
  {
    TQLXRunAsUser as(Db(), &clerk);
    for (const char* sql : {"VERIFY TABLE T", "REPAIR TABLE T", "OPTIMIZE TABLE T"})
      EXPECT_EQ(RunError(sql).ErrorCode(), ecNoPrivilege) << sql;
  }
  // Maintain on the table, or on the database, which covers its tables.
  const auto grantOnDatabase = [this](TQLXUser& user, bool grant) {
    peer.session->ConfigManager()->BeginUpdate();
    if (grant) {
      peer.Entry("D").Grant(peer.session->CurrentUser(), &user, pkMaintain);
    } else {
      peer.Entry("D").Revoke(user, pkMaintain);
    }
    peer.session->ConfigManager()->CommitUpdate();
  };
  Db().Grant("Clerk", "T", pkMaintain, TQLXGrantObjectKind::Table);
  {
    TQLXRunAsUser as(Db(), &clerk);
    EXPECT_EQ(Run("VERIFY TABLE T"), false);  // not damaged
  }
  Db().Revoke("Clerk", "T", pkMaintain, TQLXGrantObjectKind::Table);
  grantOnDatabase(clerk, true);
  {
    TQLXRunAsUser as(Db(), &clerk);
    EXPECT_EQ(Run("VERIFY TABLE T"), false);
    EXPECT_EQ(Run("REPAIR TABLE T"), false);
  }
  grantOnDatabase(clerk, false);
  {
    TQLXRunAsUser as(Db(), &clerk);
    EXPECT_EQ(RunError("VERIFY TABLE T").ErrorCode(), ecNoPrivilege);
    EXPECT_EQ(testing::LastLoggedError(*peer.session),
              (std::pair<Int32, Int32>{119, ecNoPrivilege}));
  }
  // The Administrator holds Maintain on the database, and no grant on T.
  const bool verified = Db().VerifyTable("T", false);
  EXPECT_EQ(Run("VERIFY TABLE T"), verified);
  EXPECT_EQ(Run("REPAIR TABLE T STRUCTURE ONLY STATISTICS"), Db().RepairTable("T", true));
  Run("OPTIMIZE TABLE T");
  EXPECT_EQ(Select("SELECT N FROM T"), "1;2");
  EXPECT_EQ(RunError("EMPTY TABLE Missing").ErrorCode(), ecDoesNotExist);
  EXPECT_EQ(testing::LastLoggedError(*peer.session),
            (std::pair<Int32, Int32>{129, ecDoesNotExist}));
  Run("EMPTY TABLE T");
  EXPECT_EQ(Select("SELECT N FROM T"), "");
}

TEST_F(DdlStatements, IndexesAndTablesAreMadeRenamedAndDropped) {
  Run("CREATE TABLE T (A INTEGER, B VARCHAR(20))");
  Fill("T", {{2}, {1}});
  Run("CREATE INDEX ByA ON T (A DESC) DESCRIPTION 'down'");
  const auto* index = static_cast<TQLXIndex*>(Table("T").Indexes().FindByName("ByA", true));
  EXPECT_TRUE(index->IndexColumns().GetItem(0)->Descending());
  EXPECT_EQ(index->Description(), "down");
  Run("CREATE TEXT INDEX Words ON T (B) INDEXED WORD LENGTH 12");
  EXPECT_EQ(static_cast<TQLXIndex*>(Table("T").Indexes().FindByName("Words", true))->IndexType(),
            INDEX_TYPE_TEXT);
  Run("RENAME INDEX ByA ON T TO Down");
  Run("DROP INDEX Words FROM T");
  EXPECT_NE(Table("T").Indexes().FindByName("Down", false), nullptr);
  EXPECT_EQ(Table("T").Indexes().FindByName("Words", false), nullptr);
  Run("CREATE TEMPORARY TABLE Scratch (A INTEGER)");
  EXPECT_NE(Db().Catalog().DefaultSchema()->TemporaryTables().FindByName("Scratch", false),
            nullptr);
  Fill("Scratch", {{9}});
  EXPECT_EQ(Select("SELECT A FROM Scratch"), "9");
  Run("CREATE TEMPORARY TABLE Second (A INTEGER)");
  Run("ALTER TABLE Second ADD COLUMN B INTEGER");
  EXPECT_EQ(ColumnNames("Second"), "A,B");
  Run("DROP TABLE Second");
  EXPECT_EQ(Select("SELECT A FROM Scratch"), "9");
  Run("DROP TABLE Scratch");
  EXPECT_EQ(Db().Catalog().DefaultSchema()->TemporaryTables().FindByName("Scratch", false),
            nullptr);
  // A table made FROM UPDATES is filled from the update file: a store that
  // does not exist fails it and leaves no table behind.
  EXPECT_EQ(RunError("CREATE TABLE Updates FROM UPDATES Monday IN STORE Backups").ErrorCode(),
            ecDoesNotExist);
  EXPECT_EQ(RunError("SELECT * FROM Updates").ErrorCode(), 700);
  Run("RENAME TABLE T TO U");
  EXPECT_EQ(Select("SELECT A FROM U"), "2;1");
  Run("DROP TABLE U");
  EXPECT_EQ(RunError("DROP TABLE U").ErrorCode(), ecDoesNotExist);
}

// As a client runs them: prepared through the database manager, executed
// through the statement's handle, the verify result read from it.
TEST_F(DdlStatements, DefinitionStatementsRunThroughPreparedStatements) {
  auto execute = [&](const std::string& sql) {
    TQLXStatementManager* statement = Db().PrepareStatement(sql);
    bool verify = false;
    try {
      EXPECT_EQ(statement->Execute(), nullptr) << sql;
      verify = statement->GetVerifyResult();
    } catch (...) {
      Db().FreeObject(TQLXDatabaseObjectKind::Statement, statement);
      throw;
    }
    Db().FreeObject(TQLXDatabaseObjectKind::Statement, statement);
    return verify;
  };
  execute("CREATE TABLE Stock (ID INTEGER PRIMARY KEY, Qty INTEGER CHECK (Qty >= 0))");
  execute("INSERT INTO Stock VALUES (1, 5), (2, 7)");
  execute("ALTER TABLE Stock ADD COLUMN Note VARCHAR(20) AT 1, ALTER COLUMN Qty MOVE TO 1");
  EXPECT_EQ(ColumnNames("Stock"), "Qty,Note,ID");
  EXPECT_EQ(Select("SELECT Qty, Note, ID FROM Stock"), "5,NULL,1;7,NULL,2");
  execute("CREATE VIEW Low AS SELECT ID FROM Stock WHERE Qty < 6");
  EXPECT_EQ(Select("SELECT ID FROM Low"), "1");
  Db().Grant("Administrator", "Stock", pkMaintain, TQLXGrantObjectKind::Table);
  EXPECT_EQ(execute("VERIFY TABLE Stock"), Db().VerifyTable("Stock", false));
  try {
    execute("ALTER TABLE Stock ALTER COLUMN ID RESTART WITH 3");
    ADD_FAILURE() << "no error";
  } catch (const EQLXException& error) {
    EXPECT_NE(error.ErrorMsg().find("Only identity columns can have their sequence restarted"),
              std::string::npos);
  }
  // RESTART WITH resets an identity column's counter, and nothing else. The
  // seed (START WITH, RESTART WITH) is the value before the next one given.
  execute("CREATE TABLE Seq (ID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 1, "
          "INCREMENT BY 1), N INTEGER)");
  execute("INSERT INTO Seq (N) VALUES (1), (2)");
  execute("ALTER TABLE Seq ALTER COLUMN ID RESTART WITH 100");
  execute("INSERT INTO Seq (N) VALUES (3)");
  EXPECT_EQ(Select("SELECT ID, N FROM Seq"), "2,1;3,2;101,3");
  execute("DROP TABLE Seq");
  execute("DROP VIEW Low");
  execute("DROP TABLE Stock");
  EXPECT_EQ(Db().Catalog().DefaultSchema()->BaseTables().Count(), 0);
}

}  // namespace
}  // namespace qlx
