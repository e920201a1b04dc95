// The row writes of the table manager against a model: seeded random
// inserts, updates and deletes on a table with a primary key, a unique key
// and a plain index, some inside table transactions that commit or roll
// back, with failures injected at random (a failed block read, an index file
// that may not grow, a DEFAULT expression that raises). After every step the
// rows and every index are compared with a std::map of the rows that should
// be there; now and then, and at the end, the table is closed and opened
// again and every file verified structurally. QLX_FULL_TRIALS=1 runs 10,000
// steps instead of 2,000, QLX_MODEL_PERCENT that per cent of 2,000.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fake_dbhost.h"
#include "model_size.h"
#include "qlxcolumn.h"
#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxindex.h"
#include "qlxmgrregistry.h"
#include "qlxtablemgr.h"
#include "storage_test_tools.h"
#include "table_test_support.h"

namespace qlx::testing {
namespace {

using table_test::TableTree;

bool FullTrials() {
  const char* value = std::getenv("QLX_FULL_TRIALS");
  return value != nullptr && std::string(value) == "1";
}

// The code the DEFAULT expression raises when told to fail.
constexpr Int32 INJECTED_EVALUATION_ERROR = 9901;

// The memory files of the fault-injecting manager, with a size limit of the
// files other than rows files that the test sets (0: the usual limit).
class LimitedFileManager : public FaultFileManager {
 public:
  Int64 GetMaxFileSize() const override {
    return maxFileSize > 0 ? maxFileSize : FaultFileManager::GetMaxFileSize();
  }
  Int64 maxFileSize = 0;
};

// What the model holds of one live row, keyed by K.
struct ModelRow {
  Int32 number = 0;
  Int32 version = 0;
  Int32 updateCount = 0;
  Int32 rowId = 0;
  std::optional<Int32> u;
  std::optional<std::string> s;
  Int32 d = 0;

  bool operator==(const ModelRow&) const = default;
};
using ModelRows = std::map<Int32, ModelRow>;

std::string Describe(Int32 k, const ModelRow& r) {
  std::ostringstream text;
  text << "K=" << k << " U=" << (r.u ? std::to_string(*r.u) : "NULL")
       << " S=" << (r.s ? *r.s : "NULL") << " D=" << r.d << " row " << r.number << " id "
       << r.rowId << " version " << r.version << " updates " << r.updateCount;
  return text.str();
}

// Column values an operation writes; nullopt is NULL. d unset on insert
// leaves the DEFAULT to fill it.
struct Values {
  std::optional<Int32> k;
  std::optional<Int32> u;
  std::optional<std::string> s;
  std::optional<Int32> d;
};

enum class Fault { None, Read, IndexFull, Evaluation };

// "M" (row id, Integer "K" primary key "PK", Integer "U" unique key "UQ",
// VarChar(12) "S" with the plain index "IS", Integer "D" DEFAULT 7), open.
class RowWriteModel : public ::testing::Test {
 protected:
  RowWriteModel() : host_(tree_.catalog, &files_), registry_(host_) {
    host_.systemUser = tree_.root.SystemUser();
    host_.tableManagers = &registry_;
    // Built as CREATE TABLE builds it: the declared primary key first, so
    // that no hidden one is added.
    std::unique_ptr<TQLXBaseTable> table(
        static_cast<TQLXBaseTable*>(tree_.Schema().BaseTables().NewMember().release()));
    table->SetName("M");
    table->AddRowIDColumn();
    for (const table_test::ColumnDef& column : std::vector<table_test::ColumnDef>{
             {"K", DT_INTEGER}, {"U", DT_INTEGER}, {"S", DT_CHAR, ST_NONE, 12}, {"D", DT_INTEGER}}) {
      TableTree::AddColumn(*table, column);
    }
    TableTree::AddKey(*table, CONSTRAINT_TYPE_PRIMARY_KEY, "PK", {"K"});
    TableTree::AddKey(*table, CONSTRAINT_TYPE_UNIQUE, "UQ", {"U"});
    TableTree::AddIndex(*table, "IS", {"S"});
    TQLXColumn& d = *TableTree::Column(*table, "D");
    d.SetHasDefault(true);
    d.DefaultExpr()->SetText("7");
    table->SetLockNumber(tree_.catalog.NextTableNumber());
    tree_.Schema().BaseTables().Add(table.get());
    table_ = table.release();
    table_->Validate();
    table_->UpdateStructureChecksum();
    host_.exec.evaluator.onEvaluate = [this](TQLXCatalogExpr&, TQLXValue& result,
                                             TQLXEvaluatorContext&) {
      if (failEvaluation_) {
        evaluationFailed_ = true;
        throw EQLXException(INJECTED_EVALUATION_ERROR, "injected evaluation failure");
      }
      result.SetAsInteger(7);
    };
    registry_.GetTableManager(*table_).CreateFiles();
    Open();
  }
  ~RowWriteModel() override {
    if (values_) values_->SetRow(nullptr);
    registry_.Clear();
  }

  void Open() {
    manager_ = &static_cast<TQLXTableManager&>(
        registry_.OpenManager(*table_, TQLXConfigLockType::Shared));
    buffer_ = manager_->NewRowBuffer();
    values_ = TQLXRowValues::Create<TQLXRowsetRowValues>(
        manager_->GetRowsFile()->CharacterSet(), table_->Columns(), *manager_);
    values_->SetRow(buffer_.get());
  }
  void Reopen() {
    values_->SetRow(nullptr);
    values_.reset();
    manager_->Close(true, true, true);
    Open();
  }

  // ----- The run ------------------------------------------------------------------

  void Run(Int32 steps, UInt32 seed) {
    random_.seed(seed);
    for (step_ = 1; step_ <= steps; ++step_) {
      MaybeTransactionStep();
      const Fault fault = Chance(12) ? static_cast<Fault>(1 + random_() % 3) : Fault::None;
      const Int32 choice = static_cast<Int32>(random_() % 100);
      if (choice < 45 || model_.empty()) {
        Insert(fault);
      } else if (choice < 80) {
        Update(fault);
      } else {
        Delete(fault);
      }
      CheckAll();
      if (::testing::Test::HasFailure()) return;
      if (!inTransaction_ && step_ % 500 == 0) {
        Reopen();
        CheckAll();
        VerifyFiles();
        if (::testing::Test::HasFailure()) return;
      }
    }
    if (inTransaction_) EndTransaction(true);
    Reopen();
    CheckAll();
    VerifyFiles();
  }

  bool Chance(UInt32 percent) { return random_() % 100 < percent; }

  void MaybeTransactionStep() {
    if (!inTransaction_ && Chance(3)) {
      manager_->BeginTableTransaction();
      inTransaction_ = true;
      snapshot_ = model_;
      trace_.push_back("BEGIN");
    } else if (inTransaction_ && Chance(6)) {
      EndTransaction(Chance(75));
    }
  }
  void EndTransaction(bool commit) {
    if (commit) {
      manager_->CommitTableTransaction();
    } else {
      manager_->RollbackTableTransaction();
      model_ = snapshot_;
    }
    inTransaction_ = false;
    trace_.push_back(commit ? "COMMIT" : "ROLLBACK");
    ++(commit ? tally_.commits : tally_.rollbacks);
    CheckAll();
  }

  // ----- Operations ---------------------------------------------------------------

  std::optional<Int32> RandomKey(Int32 nullPercent, Int32 range) {
    if (Chance(static_cast<UInt32>(nullPercent))) return std::nullopt;
    return static_cast<Int32>(random_() % static_cast<UInt32>(range)) + 1;
  }
  std::optional<std::string> RandomText() {
    static const std::vector<std::string> words = {"apple", "birch", "cedar", "delta",
                                                   "ember", "fjord", "gamma", "heron"};
    if (Chance(10)) return std::nullopt;
    // Now and then a longer text, so rows differ in stored length.
    return words[random_() % words.size()] + (Chance(30) ? "-" + std::to_string(random_() % 99) : "");
  }
  Int32 RandomLiveKey() {
    auto it = model_.begin();
    std::advance(it, static_cast<long>(random_() % model_.size()));
    return it->first;
  }

  // The violation the row would cause among the other rows (the row of
  // ownKey excluded), "" when none; keyChanged / uniqueChanged say which key
  // columns an update changes (an insert changes both).
  std::string ExpectedViolation(const std::optional<Int32>& k, const std::optional<Int32>& u,
                                std::optional<Int32> ownKey, bool keyChanged,
                                bool uniqueChanged) const {
    if (keyChanged) {
      if (!k) return "The primary key constraint PK for the table M has been violated "
                     "(NULL values are not allowed in a primary key)";
      if (model_.count(*k) > 0 && *k != ownKey) {
        return "The primary key constraint PK for the table M has been violated (Duplicate key " +
               std::to_string(*k) + " found)";
      }
    }
    if (uniqueChanged && u) {
      for (const auto& [key, row] : model_) {
        if (key != ownKey && row.u == u) {
          return "The unique constraint UQ for the table M has been violated (Duplicate key " +
                 std::to_string(*u) + " found)";
        }
      }
    }
    return "";
  }

  void Arm(Fault fault) {
    switch (fault) {
      case Fault::None: break;
      case Fault::Read:
        // Outside a transaction the cache holds nothing unwritten: emptied,
        // the operation has to read what it touches.
        if (!inTransaction_) manager_->ReloadFiles();
        files_.plan.failReadAt = files_.plan.reads + 1 + static_cast<Int32>(random_() % 6);
        break;
      case Fault::IndexFull:
        files_.maxFileSize = files_.Contents(manager_->GetIndexFile()->FullFileName()).size();
        break;
      case Fault::Evaluation: failEvaluation_ = true; break;
    }
  }
  // Whether the armed fault fired with error; disarms it.
  bool Disarm(Fault fault, Int32 error) {
    bool fired = false;
    switch (fault) {
      case Fault::None: break;
      case Fault::Read:
        fired = error == ecFileCorrupt && files_.plan.reads >= files_.plan.failReadAt;
        break;
      case Fault::IndexFull: fired = error == ecFileFull; break;
      case Fault::Evaluation: fired = error == INJECTED_EVALUATION_ERROR && evaluationFailed_; break;
    }
    files_.plan.failReadAt = 0;
    files_.maxFileSize = 0;
    failEvaluation_ = false;
    evaluationFailed_ = false;
    return fired;
  }

  // The bytes of every file, to show that a failure outside a transaction
  // wrote nothing.
  std::vector<std::vector<UInt8>> FileImages() {
    return {files_.Contents(manager_->GetRowsFile()->FullFileName()),
            files_.Contents(manager_->GetIndexFile()->FullFileName())};
  }

  // Runs write with fault armed and judges the outcome against expected
  // (the exact message of the violation, "" for success). Answers whether
  // the write succeeded.
  bool Attempt(const std::string& what, Fault fault, const std::string& expected,
               const std::function<void()>& write) {
    static const char* const faultNames[] = {"", " [read fault]", " [index full]",
                                             " [evaluation fault]"};
    const std::string label = "step " + std::to_string(step_) + ": " + what +
                              faultNames[static_cast<int>(fault)] +
                              (inTransaction_ ? " (in transaction)" : "");
    trace_.push_back(label);
    const std::vector<std::vector<UInt8>> before = inTransaction_ ? decltype(before){} : FileImages();
    Arm(fault);
    Int32 code = 0;
    std::string message;
    try {
      write();
    } catch (const EQLXException& e) {
      code = e.ErrorCode();
      message = e.ErrorMsg();
    }
    const bool injected = Disarm(fault, code);
    ++(code == 0 ? tally_.succeeded : injected ? tally_.injected : tally_.violations);
    if (code != 0) trace_.back() += " -> " + std::to_string(code) + " " + message;
    if (code == 0) {
      EXPECT_EQ(expected, "") << label << ": succeeded, expected the violation" << Trace();
      return expected.empty();
    }
    if (!injected) {
      EXPECT_EQ(message, expected) << label << ": failed with " << code << Trace();
    }
    if (!inTransaction_) {
      EXPECT_TRUE(FileImages() == before) << label << ": the failed write changed the files"
                                          << Trace();
    }
    return false;
  }

  void Fill(const Values& v) {
    values_->SetAllNull();
    TQLXRowValues& row = *values_;
    if (v.k) row[1].SetAsInteger(*v.k);
    if (v.u) row[2].SetAsInteger(*v.u);
    if (v.s) row[3].SetAsString(*v.s);
    if (v.d) row[4].SetAsInteger(*v.d);
  }

  void Insert(Fault fault) {
    Values v{RandomKey(3, 400), RandomKey(25, 600), RandomText(),
             Chance(50) ? std::optional<Int32>(static_cast<Int32>(random_() % 1000))
                        : std::nullopt};
    const std::string expected = ExpectedViolation(v.k, v.u, std::nullopt, true, true);
    ModelRow row{0, 0, 0, 0, v.u, v.s, v.d.value_or(7)};
    const bool done = Attempt("insert " + Describe(v.k.value_or(0), row), fault, expected, [&] {
      Fill(v);
      manager_->InsertRow(*values_, row.number, row.version, row.updateCount, false);
    });
    if (!done) return;
    row.rowId = (*values_)[0].GetAsInteger();
    model_[*v.k] = row;
  }

  // The navigator on the row, as a cursor leaves it before it writes; its
  // version and update counter must be those the model knows.
  void StandOn(const ModelRow& row) {
    const auto [code, message] = ErrorOf([&] {
      manager_->CheckRow(row.number, row.version, row.updateCount, true, false);
    });
    ASSERT_EQ(code, 0) << "step " << step_ << ": the row the model knows as row " << row.number
                       << " is not there: " << message << Trace();
  }

  void Update(Fault fault) {
    const Int32 oldKey = RandomLiveKey();
    const ModelRow old = model_[oldKey];
    StandOn(old);
    if (::testing::Test::HasFailure()) return;
    Values v{oldKey, old.u, old.s, old.d};
    // Each column is assigned or left alone; an assigned key column may get
    // its own value again, which changes nothing.
    const bool setK = Chance(30);
    const bool setU = Chance(40);
    if (setK) v.k = RandomKey(3, 400);
    if (setU) v.u = RandomKey(25, 600);
    if (Chance(50)) v.s = RandomText();
    if (Chance(30)) v.d = static_cast<Int32>(random_() % 1000);
    const std::string expected =
        ExpectedViolation(v.k, v.u, oldKey, setK && v.k != oldKey, setU && v.u != old.u);
    ModelRow row = old;
    row.u = v.u;
    row.s = v.s;
    row.d = *v.d;
    const bool done =
        Attempt("update " + Describe(oldKey, old) + " to " + Describe(v.k.value_or(0), row),
                fault, expected, [&] {
                  values_->Assign(manager_->RowsetNavigator().CurrentValues());
                  values_->ClearModified();
                  TQLXRowValues& r = *values_;
                  if (setK) {
                    if (v.k) r[1].SetAsInteger(*v.k); else r[1].SetNull(true);
                  }
                  if (setU) {
                    if (v.u) r[2].SetAsInteger(*v.u); else r[2].SetNull(true);
                  }
                  if (v.s != old.s) {
                    if (v.s) r[3].SetAsString(*v.s); else r[3].SetNull(true);
                  }
                  if (v.d != old.d) r[4].SetAsInteger(*v.d);
                  manager_->UpdateRow(r, old.number, old.version, row.updateCount);
                });
    if (!done) return;
    EXPECT_EQ(row.updateCount, old.updateCount + 1) << "step " << step_;
    model_.erase(oldKey);
    model_[*v.k] = row;
  }

  void Delete(Fault fault) {
    const Int32 key = RandomLiveKey();
    const ModelRow old = model_[key];
    StandOn(old);
    if (::testing::Test::HasFailure()) return;
    Int32 updateCount = 0;
    const bool done = Attempt("delete " + Describe(key, old), fault, "", [&] {
      manager_->DeleteRow(manager_->RowsetNavigator().CurrentValues(), old.number, old.version,
                          updateCount);
    });
    if (done) model_.erase(key);
  }

  // ----- Checks ---------------------------------------------------------------------

  std::string Trace() const {
    std::string text = "\nlast operations:";
    const std::size_t from = trace_.size() > 12 ? trace_.size() - 12 : 0;
    for (std::size_t i = from; i < trace_.size(); ++i) text += "\n  " + trace_[i];
    return text;
  }

  // Every live row equals its model row, and every index holds exactly one
  // entry per row: the key the row's values give, pointing at the row.
  void CheckAll() {
    TQLXTableManager& m = *manager_;
    TQLXIndexes& indexes = m.GetIndexes();
    // Per index: row number -> key text and row id, as the rows give them.
    std::vector<std::map<Int32, std::pair<std::string, Int32>>> expectedKeys(
        static_cast<std::size_t>(indexes.Count()));
    ModelRows seen;
    TQLXRowsetNavigator& rows = m.RowsetNavigator();
    bool aborted = false;
    for (bool on = rows.First(aborted); on && !aborted && !rows.IsEOF(); rows.Next(aborted)) {
      // The navigator visits every slot; a deleted one waits for reuse.
      if (rows.CurrentRow().Status() == rows_file::STATUS_DELETED) continue;
      TQLXRowsetRowValues& v = rows.CurrentValues();
      const Int32 number = rows.GetCurrentRow();
      ASSERT_FALSE(v[1].IsNull()) << "step " << step_ << ": row " << number << " has a NULL key"
                                  << Trace();
      ModelRow r;
      r.number = number;
      r.version = rows.CurrentRow().Version();
      r.updateCount = rows.CurrentRow().UpdateCount();
      r.rowId = v[0].GetAsInteger();
      if (!v[2].IsNull()) r.u = v[2].GetAsInteger();
      if (!v[3].IsNull()) r.s = v[3].GetAsString();
      r.d = v[4].GetAsInteger();
      const Int32 k = v[1].GetAsInteger();
      ASSERT_EQ(seen.count(k), 0u) << "step " << step_ << ": two rows with K=" << k << Trace();
      seen[k] = r;
      for (Int32 i = 0; i < indexes.Count(); ++i) {
        m.LoadKey(v, i, true);
        const TQLXIndexKeyValues& key = m.GetKeyBuffer(i);
        expectedKeys[static_cast<std::size_t>(i)][number] = {KeyValuesToText(key), key.GetRowId()};
      }
    }
    ASSERT_FALSE(aborted);
    EXPECT_EQ(m.GetRowCount(), static_cast<Int32>(model_.size())) << "step " << step_;
    if (seen != model_) {
      std::string diff;
      for (const auto& [k, r] : model_) {
        auto it = seen.find(k);
        if (it == seen.end()) diff += "\n  missing: " + Describe(k, r);
        else if (!(it->second == r)) diff += "\n  expected " + Describe(k, r) + "\n  stored   " + Describe(k, it->second);
      }
      for (const auto& [k, r] : seen)
        if (model_.count(k) == 0) diff += "\n  extra: " + Describe(k, r);
      ADD_FAILURE() << "step " << step_ << ": the rows differ from the model:" << diff << Trace();
      return;
    }
    for (Int32 i = 0; i < indexes.Count(); ++i) {
      SCOPED_TRACE("index " + indexes.GetItem(i)->Name());
      std::map<Int32, std::pair<std::string, Int32>> found;
      TQLXIndexNavigator& nav = m.IndexNavigator(i);
      bool restart = false;
      for (bool on = nav.First(restart); on && !restart && !nav.IsEOF(); nav.Next(restart)) {
        const Int32 number = nav.GetCurrentRow();
        EXPECT_EQ(found.count(number), 0u) << "step " << step_ << ": two entries for row " << number;
        found[number] = {KeyValuesToText(nav.CurrentKey()), nav.CurrentKey().GetRowId()};
      }
      ASSERT_FALSE(restart);
      EXPECT_EQ(found, expectedKeys[static_cast<std::size_t>(i)])
          << "step " << step_ << ": the index differs from the rows" << Trace();
      EXPECT_EQ(nav.GetRowCount(), static_cast<Int32>(model_.size())) << "step " << step_;
    }
  }

  // Every file's structural verify finds nothing.
  void VerifyFiles() {
    host_.session.messages.clear();
    for (TQLXTableFileManager* file : {static_cast<TQLXTableFileManager*>(manager_->GetRowsFile()),
                                       static_cast<TQLXTableFileManager*>(manager_->GetIndexFile())}) {
      bool errorsFound = false;
      EXPECT_TRUE(file->Verify(false, errorsFound));
      EXPECT_FALSE(errorsFound) << file->FullFileName();
    }
    EXPECT_EQ(host_.session.messages, std::vector<std::string>{}) << "step " << step_;
  }

  table_test::CatalogTree tree_;
  LimitedFileManager files_;
  FakeDbHost host_;
  TQLXTableManagers registry_;
  TQLXBaseTable* table_ = nullptr;
  TQLXTableManager* manager_ = nullptr;
  std::unique_ptr<TQLXRowsetRow> buffer_;
  std::unique_ptr<TQLXRowsetRowValues> values_;

  std::mt19937 random_;
  Int32 step_ = 0;
  ModelRows model_;
  ModelRows snapshot_;
  bool inTransaction_ = false;
  bool failEvaluation_ = false;
  bool evaluationFailed_ = false;
  std::vector<std::string> trace_;
  // What the run went through, so that a seed that misses a path shows.
  struct {
    Int32 succeeded = 0, violations = 0, injected = 0, commits = 0, rollbacks = 0;
  } tally_;
};

TEST_F(RowWriteModel, RandomWritesWithInjectedFailuresMatchTheModel) {
  Run(FullTrials() ? 10000 : ModelSize(2000), 20270527);
  // Every kind of outcome occurred: writes that succeed, constraint
  // violations, injected failures, commits and rollbacks.
  EXPECT_GT(tally_.succeeded, 0);
  EXPECT_GT(tally_.violations, 0);
  EXPECT_GT(tally_.injected, 0);
  EXPECT_GT(tally_.commits, 0);
  EXPECT_GT(tally_.rollbacks, 0);
  std::cout << "rows at the end " << model_.size() << ", succeeded " << tally_.succeeded
            << ", violations " << tally_.violations << ", injected failures " << tally_.injected
            << ", commits " << tally_.commits << ", rollbacks " << tally_.rollbacks << "\n";
}

}  // namespace
}  // namespace qlx::testing
