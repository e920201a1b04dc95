// References by ID name an object of one kind only. The configuration and
// each database count their IDs apart, so users and roles come to share IDs
// with the columns, functions and tables that a database's computed columns,
// defaults, checks, indexes, triggers, views and routines refer to. These
// tests give users and roles each of those IDs in turn (a throwaway role
// takes the IDs in between) and drop or rename them: the database's
// references neither hold them back nor change.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "backup_fixture.h"
#include "qlxauth.h"
#include "qlxcatalog.h"
#include "qlxconfig.h"
#include "qlxconstraint.h"
#include "qlxindex.h"
#include "qlxlocaldbmgr.h"
#include "qlxlocalsession.h"
#include "qlxroutine.h"
#include "qlxschema.h"
#include "qlxtable.h"
#include "qlxtrigger.h"
#include "qlxview.h"

namespace qlx::reference_kinds_test {
namespace {

namespace fs = std::filesystem;
using backup_test::ErrorOf;

// The table's computed column reads two columns, its default and check call
// a function; an index, a trigger, a view and a procedure refer to it too.
constexpr const char* kSchema[] = {
    R"(CREATE FUNCTION "Twice" (IN n INTEGER) RETURNS INTEGER BEGIN RETURN n * 2; END)",
    R"(CREATE PROCEDURE "Note" (IN n INTEGER) BEGIN DECLARE x INTEGER; SET x = Twice(n); END)",
    R"(CREATE TABLE "StockCosts" ("K" INTEGER PRIMARY KEY, "Lots" INTEGER DEFAULT Twice(2),
       "LotSize" INTEGER CHECK (Twice("LotSize") > 0),
       "Qty" INTEGER COMPUTED ALWAYS AS "Lots" * "LotSize",
       "Parent" INTEGER REFERENCES "StockCosts" ("K")))",
    R"(CREATE INDEX "BySize" ON "StockCosts" ("LotSize", "Lots"))",
    R"(CREATE TRIGGER "Watch" BEFORE UPDATE OF "Lots" ON "StockCosts"
       BEGIN SET NewRow."LotSize" = Twice(OldRow."Lots"); CALL Note(NewRow."K"); END)",
    R"(CREATE VIEW "Big" AS SELECT "K", Twice("Qty") AS "Q2" FROM "StockCosts")",
};

std::string MadeFolder(const std::string& path) {
  fs::create_directories(path);
  return path;
}

class ReferenceKinds {
 public:
  ReferenceKinds() : db_(MadeFolder(folder_ / "cfg")) {
    // The database's IDs start above the configuration's, so that each of
    // them can still be given to a user or a role.
    while (Catalog().LastObjectID() <= Config().LastID()) {
      db_.Run(R"(CREATE TABLE "Pad" ("K" INTEGER))");
      db_.Run(R"(DROP TABLE "Pad")");
    }
    for (const char* sql : kSchema) db_.Run(sql);
    stockSQL_ = StockSQL();
  }

  TQLXConfig& Config() { return *db_.Session().Config(); }
  TQLXCatalog& Catalog() { return db_.Db().Catalog(); }
  TQLXSchema& Schema() { return *Catalog().DefaultSchema(); }
  TQLXBaseTable& Stock() {
    return *static_cast<TQLXBaseTable*>(Schema().BaseTables().FindByName("StockCosts", true));
  }
  std::string StockSQL() { return Stock().GetCreateSQL(0); }
  const std::string& StockSQLAtFirst() const { return stockSQL_; }
  std::pair<Int32, std::string> Run(const std::string& sql) {
    return ErrorOf([&] { db_.Run(sql); });
  }

  // The IDs of every object of the schema, ascending: the table and the
  // view with their columns, constraints, indexes and triggers, and the
  // routines.
  std::vector<Int32> SchemaIDs() {
    std::vector<Int32> ids;
    auto addAll = [&](TQLXConfigObjects& list) {
      for (Int32 i = 0; i < list.Count(); ++i) ids.push_back(list.GetItem(i)->ID());
    };
    auto addTable = [&](TQLXVirtualTable& table) {
      ids.push_back(table.ID());
      addAll(table.Columns());
      addAll(table.Indexes());
      addAll(table.Triggers());
    };
    addTable(Stock());
    addAll(Stock().Constraints());
    addTable(*static_cast<TQLXView*>(Schema().Views().FindByName("Big", true)));
    addAll(Schema().Routines());
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
  }

  // Makes and drops a role until the configuration's next ID is id; false
  // when that ID is spent already or a role could not be dropped.
  bool NextConfigIDIs(Int32 id) {
    while (Config().LastID() < id - 1) {
      const auto [made, madeMessage] = Run(R"(CREATE ROLE "Pad")");
      const auto [dropped, droppedMessage] = Run(R"(DROP ROLE "Pad")");
      EXPECT_EQ(made, 0) << madeMessage;
      EXPECT_EQ(dropped, 0) << "ID " << Config().LastID() << ": " << droppedMessage;
      if (made != 0 || dropped != 0) return false;
    }
    return Config().LastID() == id - 1;
  }

 private:
  testing::TempFolder folder_;
  backup_test::BackupDatabase db_;
  std::string stockSQL_;
};

// A user or a role with the ID of any object of the database (the computed
// column's columns, the function its neighbours call) can be dropped, and
// the database's references stay as they were. A user takes two IDs (its
// entry of the Public role the second), so the IDs it skips are given in a
// second database made alike.
TEST(ReferenceKinds, UsersAndRolesWithTheIDsOfADatabasesObjectsCanBeDropped) {
  const struct {
    const char* word;
    const char* clauses;  // after the name in CREATE
  } kinds[] = {{"USER", " PASSWORD 'Pass word 1'"}, {"ROLE", ""}};
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.word);
    const std::string name = std::string("Made") + kind.word;
    const std::string quoted = "\"" + name + "\"";
    std::vector<Int32> all;
    std::vector<Int32> ids;
    for (Int32 pass = 0; pass == 0 || (!ids.empty() && pass < 3); ++pass) {
      ReferenceKinds tree;
      if (pass == 0) {
        all = ids = tree.SchemaIDs();
        ASSERT_GE(ids.size(), 15u);
      }
      ASSERT_EQ(tree.SchemaIDs(), all);
      std::vector<Int32> skipped;
      for (Int32 id : ids) {
        if (!tree.NextConfigIDIs(id)) {
          skipped.push_back(id);
          continue;
        }
        const auto [made, madeMessage] =
            tree.Run(std::string("CREATE ") + kind.word + " " + quoted + kind.clauses);
        ASSERT_EQ(made, 0) << madeMessage;
        TQLXConfigObjects& list = kind.word == std::string("USER")
                                      ? static_cast<TQLXConfigObjects&>(tree.Config().Users())
                                      : tree.Config().Roles();
        EXPECT_EQ(list.FindByName(name, true)->ID(), id);
        const auto [dropped, message] = tree.Run(std::string("DROP ") + kind.word + " " + quoted);
        ASSERT_EQ(dropped, 0) << "ID " << id << ": " << message;
      }
      EXPECT_EQ(tree.StockSQL(), tree.StockSQLAtFirst());
      ids = skipped;
    }
    EXPECT_TRUE(ids.empty()) << ids.size() << " IDs never given";
  }
}

// Renaming a user or a role whose ID and name are those of a function or a
// column that the table's default and computed column refer to changes
// none of the table's texts.
TEST(ReferenceKinds, RenamingAnAuthorizationLeavesTheTextsThatShareItsIDAndName) {
  ReferenceKinds tree;
  TQLXConfigObject& twice = *tree.Schema().Functions().FindByName("Twice", true);
  TQLXConfigObject& lots = *tree.Stock().Columns().FindByName("Lots", true);
  ASSERT_LT(twice.ID(), lots.ID());
  const struct {
    const char* word;
    TQLXConfigObject& shared;
    const char* clauses;
  } cases[] = {{"USER", twice, " PASSWORD 'Pass word 1'"}, {"ROLE", lots, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    const std::string renamed = std::string("\"Renamed") + c.word + "\"";
    ASSERT_TRUE(tree.NextConfigIDIs(c.shared.ID()));
    ASSERT_EQ(tree.Run(std::string("CREATE ") + c.word + " \"" + c.shared.Name() + "\"" + c.clauses)
                  .first,
              0);
    const auto [code, message] =
        tree.Run(std::string("RENAME ") + c.word + " \"" + c.shared.Name() + "\" TO " + renamed);
    ASSERT_EQ(code, 0) << message;
    EXPECT_EQ(tree.StockSQL(), tree.StockSQLAtFirst());
    const auto [dropped, dropMessage] = tree.Run(std::string("DROP ") + c.word + " " + renamed);
    EXPECT_EQ(dropped, 0) << dropMessage;
  }
}

// A role's dependents come from the configuration (the users it is granted
// to) and from each database (the objects it holds privileges on), whose
// IDs are counted apart: a user and a table of one ID are both dependents.
TEST(ReferenceKinds, ARolesDependentsKeepAUserAndATableOfOneID) {
  ReferenceKinds tree;
  TQLXBaseTable& stock = tree.Stock();
  ASSERT_TRUE(tree.NextConfigIDIs(stock.ID()));
  for (const char* sql :
       {R"(CREATE USER "Holder" PASSWORD 'Pass word 1')", R"(CREATE ROLE "Clerks")",
        R"(GRANT "Clerks" TO "Holder")", R"(GRANT SELECT ON TABLE "StockCosts" TO "Clerks")"}) {
    const auto [code, message] = tree.Run(sql);
    ASSERT_EQ(code, 0) << sql << ": " << message;
  }
  TQLXConfigObject& holder = *tree.Config().Users().FindByName("Holder", true);
  ASSERT_EQ(holder.ID(), stock.ID());
  TQLXConfigObject& clerks = *tree.Config().Roles().FindByName("Clerks", true);
  clerks.ResetDependents();
  clerks.RefreshDependents();
  std::vector<TQLXConfigObject*> dependents;
  for (Int32 i = 0; clerks.HasDependents() && i < clerks.GetDependents()->Count(); ++i)
    dependents.push_back(clerks.GetDependents()->GetItem(i));
  std::sort(dependents.begin(), dependents.end());
  std::vector<TQLXConfigObject*> expected = {&holder, &stock};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dependents, expected);
  EXPECT_TRUE(clerks.IsReferencedBy(&holder, false));
  EXPECT_TRUE(clerks.IsReferencedBy(&stock, false));
}

}  // namespace
}  // namespace qlx::reference_kinds_test
