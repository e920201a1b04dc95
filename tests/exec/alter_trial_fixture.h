// What the trials of table alterations killed mid-way share: a table like
// the stock program's StockCosts (an identity key, a computed column, a
// secondary index) of ROW_COUNT rows on disk, the four alteration kinds run
// through SQL in turn, and the look a fresh process takes at the database
// afterwards.
//
// Alteration k (from 1) is ALTER_STEPS[(k - 1) % 4]: ADD COLUMN "Extra",
// CREATE INDEX "ByLots", DROP COLUMN "Extra", DROP INDEX "ByLots"; the
// structure after k of them is ShapeAfter(k).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "backup_fixture.h"
#include "qlxcatalog.h"
#include "qlxindex.h"
#include "qlxprivilege.h"
#include "qlxschema.h"
#include "qlxtable.h"

namespace qlx::alter_trial {

constexpr Int32 ROW_COUNT = 200;
constexpr const char* TABLE = "StockCosts";

inline const std::vector<std::string>& AlterSteps() {
  static const std::vector<std::string> steps = {
      R"(ALTER TABLE "StockCosts" ADD COLUMN "Extra" INTEGER)",
      R"(CREATE INDEX "ByLots" ON "StockCosts" ("Lots"))",
      R"(ALTER TABLE "StockCosts" DROP COLUMN "Extra")",
      R"(DROP INDEX "ByLots" FROM "StockCosts")",
  };
  return steps;
}
inline const std::string& AlterStep(Int32 k) {
  return AlterSteps()[static_cast<std::size_t>((k - 1) % 4)];
}

// The table's structure: which of the two things the steps add it has.
struct Shape {
  bool extra = false;
  bool byLots = false;
  bool byLotsDescending = false;  // ALTER INDEX's change
  bool operator==(const Shape&) const = default;
};
inline Shape ShapeAfter(Int32 k) {
  const Int32 phase = k % 4;
  return {phase == 1 || phase == 2, phase == 2 || phase == 3, false};
}
inline std::string Describe(const Shape& shape) {
  return std::string(shape.extra ? "with" : "without") + " Extra, " +
         (shape.byLots ? "with" : "without") + (shape.byLotsDescending ? " descending" : "") +
         " ByLots";
}

// The table made and filled through SQL in the database D of db (rows
// rows), and the administrator allowed to repair it.
inline void CreateStockCosts(backup_test::BackupDatabase& db, Int32 rows = ROW_COUNT) {
  db.Run(R"(CREATE TABLE "StockCosts" (
      "ID" INTEGER GENERATED ALWAYS AS IDENTITY NOT NULL,
      "StockID" INTEGER NOT NULL,
      "Lots" FLOAT,
      "LotSize" FLOAT,
      "Qty" FLOAT COMPUTED ALWAYS AS "Lots" * "LotSize",
      "Comments" VARCHAR(40),
      PRIMARY KEY ("ID")))");
  db.Run(R"(CREATE INDEX "scStockIND" ON "StockCosts" ("StockID"))");
  testing::SqlStatement insert(db.Sql(), R"(INSERT INTO "StockCosts" ("StockID", "Lots", "LotSize",
      "Comments") VALUES (?, ?, ?, ?))");
  for (Int32 n = 1; n <= rows; ++n) {
    insert.SetParams({std::to_string(n % 17), std::to_string(n), std::to_string(n % 5 + 1),
                      "row " + std::to_string(n)});
    insert.Execute();
  }
  db.Db().Grant("Administrator", TABLE, pkMaintain, TQLXGrantObjectKind::Table);
}

// Every row as the query below reads it, in ID order.
inline std::string ExpectedRows(const Shape& shape) {
  std::string text;
  for (Int32 n = 1; n <= ROW_COUNT; ++n) {
    const Int32 size = n % 5 + 1;
    text += std::to_string(n) + "|" + std::to_string(n % 17) + "|" + std::to_string(n) + "|" +
            std::to_string(size) + "|" + std::to_string(n * size) + "|row " + std::to_string(n) +
            (shape.extra ? "|NULL" : "") + "\n";
  }
  return text;
}

// What the look at a database found.
struct Look {
  Shape shape;
  std::string rows;           // as ExpectedRows writes them
  std::string firstError;     // the error of the first read, if any
  std::string table;          // the name the catalog gives the table
  bool published = false;     // the catalog's table is published
  bool repaired = false;      // the read needed REPAIR TABLE first
  bool damaged = false;       // VERIFY TABLE found damage after all
  Int64 byIndex = -1;         // rows found through each index's range
  Int64 byKey = -1;           // rows found through the primary key's range
};

// The database folder's files that belong to no finished alteration: a
// swap's intent or a work copy's files. tables: the names whose files
// belong.
inline std::vector<std::string> LeftOverFiles(const std::string& dbFolder,
                                              const std::vector<std::string>& tables = {TABLE}) {
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dbFolder)) {
    const std::string name = entry.path().filename().string();
    bool table = false;
    for (const std::string& t : tables) table = table || name.rfind(t + ".", 0) == 0;
    if (!table && name.rfind("QLXDatabase.", 0) != 0) left.push_back(name);
    if (name.find(".QLXSwp") != std::string::npos) left.push_back(name);
  }
  return left;
}

// The rows of a query, as "a|b|c" lines.
inline std::string Text(const std::vector<std::vector<std::string>>& rows) {
  std::string text;
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) text += (i ? "|" : "") + row[i];
    text += "\n";
  }
  return text;
}

// Opens the database in dbFolder as a fresh process would (its own
// configuration, the database entered as "K"), reads every row of the
// table, repairing it first when the read refuses and names a repair, and
// verifies it.
class Inspector {
 public:
  // files: the file manager the database's files go through (the engine's
  // when nil).
  explicit Inspector(const std::string& dbFolder, TQLXFileManager* files = nullptr)
      : check_(scratch_.Path()) {
    TQLXLocalSessionManager& session = check_.Session();
    TQLXConfig& root = *session.Config();
    session.ConfigManager()->BeginUpdate();
    auto* entry = static_cast<TQLXDatabaseContainer*>(
        root.Databases().NewOwnedMember(session.CurrentUser()).release());
    entry->SetName("K");
    entry->SetPath(dbFolder);
    entry->GrantDefaultPrivileges();
    root.Databases().Add(entry);
    session.ConfigManager()->CommitUpdate();
    if (files != nullptr) {
      owned_ = std::make_unique<TQLXLocalDatabaseManager>(*entry, true, session, *files);
      db_ = owned_.get();
    } else {
      db_ = session.GetDatabaseManager(*entry);
    }
    dbFolder_ = dbFolder;
  }

  void Open() { OpenDatabase(); }

  // names: the names the table may have; the first the catalog holds is read.
  Look Inspect(const std::vector<std::string>& names = {TABLE}) {
    Look look;
    OpenDatabase();
    TQLXBaseTable* found = nullptr;
    for (const std::string& name : names) {
      if (found == nullptr) {
        found = db_->Catalog().FindBaseTable(*db_->Catalog().DefaultSchema(), name, true, false,
                                             nullptr);
      }
    }
    if (found == nullptr) {
      ADD_FAILURE() << "the catalog holds none of the table's names";
      return look;
    }
    TQLXBaseTable& table = *found;
    look.table = table.Name();
    look.published = table.Published();
    const std::string quoted = "\"" + look.table + "\"";
    look.shape.extra = table.Columns().FindByName("Extra", false) != nullptr;
    const auto* byLots = static_cast<TQLXIndex*>(table.Indexes().FindByName("ByLots", false));
    look.shape.byLots = byLots != nullptr;
    look.shape.byLotsDescending =
        byLots != nullptr && byLots->IndexColumns().GetItem(0)->Descending();
    const std::string query = std::string(R"(SELECT "ID", "StockID", "Lots", "LotSize", "Qty",
        "Comments")") + (look.shape.extra ? R"(, "Extra")" : "") +
                              " FROM " + quoted + R"( ORDER BY "ID")";
    const auto [code, message] = backup_test::ErrorOf([&] { look.rows = Select(query); });
    if (code != 0) {
      look.firstError = std::to_string(code) + " " + message;
      if (message.find("repair") == std::string::npos) return look;
      look.repaired = true;
      Run("REPAIR TABLE " + quoted);
      look.rows = Select(query);
    }
    look.damaged = db_->VerifyTable(look.table, false);
    // Each index finds every row through a range of its keys.
    look.byKey = std::stoll(Select("SELECT COUNT(*) FROM " + quoted + R"( WHERE "ID" >= 0)"));
    look.byIndex =
        std::stoll(Select("SELECT COUNT(*) FROM " + quoted + R"( WHERE "StockID" >= 0)"));
    if (look.shape.byLots) {
      const Int64 byLots =
          std::stoll(Select("SELECT COUNT(*) FROM " + quoted + R"( WHERE "Lots" >= 0)"));
      if (byLots != look.byIndex) look.byIndex = -2;
    }
    return look;
  }

  std::string Select(const std::string& query) {
    testing::SqlStatement statement(*db_, query);
    statement.Execute();
    std::string text = Text(statement.Rows());
    if (!text.empty() && text.back() == '\n' && text.find('\n') == text.size() - 1 &&
        text.find('|') == std::string::npos)
      text.pop_back();  // a single cell
    return text;
  }
  void Run(const std::string& text) { backup_test::BackupDatabase::RunIn(*db_, text); }
  TQLXLocalDatabaseManager& Db() { return *db_; }

 private:
  // A database whose catalog does not load fails here, as it fails the
  // user: its error is the finding.
  void OpenDatabase() { db_->Open(1); }

  testing::TempFolder scratch_;
  testing::SqlTestDatabase check_;
  std::unique_ptr<TQLXLocalDatabaseManager> owned_;
  TQLXLocalDatabaseManager* db_ = nullptr;
  std::string dbFolder_;
};

// The first line where got and wanted differ, both shown; "" when equal.
inline std::string FirstDifference(const std::string& got, const std::string& wanted) {
  std::size_t line = 1, at = 0;
  while (at < got.size() && at < wanted.size()) {
    const std::size_t gotEnd = got.find('\n', at), wantedEnd = wanted.find('\n', at);
    if (got.compare(at, gotEnd - at, wanted, at, wantedEnd - at) != 0 || gotEnd != wantedEnd)
      return "line " + std::to_string(line) + ": " + got.substr(at, gotEnd - at) + " instead of " +
             wanted.substr(at, wantedEnd - at);
    at = gotEnd + 1;
    ++line;
  }
  if (got.size() == wanted.size()) return "";
  return "line " + std::to_string(line) + ": " + std::to_string(got.size()) + " bytes instead of " +
         std::to_string(wanted.size());
}

// The look's findings against the shapes the database may have: before
// (the last alteration that returned) or, when one was under way, after it.
inline void ExpectWhole(const Look& look, const Shape& before, const Shape* under) {
  EXPECT_TRUE(look.shape == before || (under != nullptr && look.shape == *under))
      << "the table is " << Describe(look.shape) << "; the last alteration done left it "
      << Describe(before);
  if (look.repaired || !look.firstError.empty()) {
    EXPECT_TRUE(look.repaired) << "a read refused without naming a repair: " << look.firstError;
  }
  EXPECT_EQ(FirstDifference(look.rows, ExpectedRows(look.shape)), "") << look.firstError;
  EXPECT_FALSE(look.damaged);
  EXPECT_EQ(look.byIndex, ROW_COUNT);
  EXPECT_EQ(look.byKey, ROW_COUNT);
}

}  // namespace qlx::alter_trial
