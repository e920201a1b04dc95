// The values of query nodes nested in an expression: each owns the query
// manager that runs its query, made with the value and prepared once when the
// tree is prepared (the local evaluator's PrepareToken).
//
// TQLXQueryManagerValue is the right operand of UNION, INTERSECT or EXCEPT:
// executing it brings its result table up to date for the query before it to
// merge; it has no single value of its own (it reads as NULL).
//
// TQLXQueryValue is a sub-query: a scalar sub-query, or the sub-query of IN,
// NOT IN or EXISTS. Its first execution opens a read-only cursor on the
// result; later ones bring the result up to date (a cached result is served
// again while no source table changed; a correlated one is generated anew for
// every outer row) and move the same cursor back to its first row. Its value
// is the first column of the cursor's first live row (NULL when the result
// has no row, and before the first execution). The first-row read passes over
// slots that are not live rows, such as a group HAVING deleted.
//
// IN over an uncorrelated sub-query of one column probes a hash set of the
// result's values instead of locating in the result for every outer row: the
// set is made from the result's live rows on the second probe of one
// generation (a result generated for every outer row never makes one) and
// kept while the result is served unchanged; its whole numbers are kept
// sorted and searched, its other keys hashed. Its keys are the join hash's
// (TQLXValueKeyer): the tested value is first assigned to a value typed as
// the result's column, as the locate does, so that it converts alike; NULLs
// are left out, as no NULL ever matches. A column or value that cannot be
// keyed so (a linguistic collation, a partial length, several columns) is
// located as before.
//
// A sub-query that returns two or more rows where one value is needed (not
// under EXISTS, IN or NOT IN) raises 1011 "An error occurred with the query
// <text> (A scalar query can only return a single value)".
//
// Not thread-safe: a value belongs to its session's thread.
#pragma once

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "qlxcontained.h"
#include "qlxcursorcol.h"
#include "qlxcursorrow.h"
#include "qlxexpr.h"
#include "qlxinmembers.h"
#include "qlxjoinhash.h"
#include "qlxquerymgr.h"
#include "qlxtypes.h"

namespace qlx {

class TQLXLocalCursor;
class TQLXLocalExprEvaluator;

// Work done by every IN value set of the process: tests and benchmarks read it.
struct TQLXInSetCounters {
  UInt64 Builds = 0;
  // Result rows read to make the sets.
  UInt64 RowsRead = 0;
  // Probes the sets answered.
  UInt64 Probes = 0;
};
TQLXInSetCounters& InSetCounters();

class TQLXQueryManagerValue : public TQLXReferenceValue, public TQLXQueryHolder {
 public:
  // The query manager is made here, asking for a sensitive result; the
  // value takes the query node's type. REQUIRES: query outlives the value.
  TQLXQueryManagerValue(TQLXLocalExprEvaluator& evaluator, TQLXExprToken& query,
                        TQLXCharacterSet characterSet);
  // Frees the query manager (its cursor and result go with it).
  ~TQLXQueryManagerValue() override;

  // Prepares the query manager on the first call only.
  void PrepareOnce();
  bool Prepared() const { return prepared_; }
  // Brings the result up to date without a cursor; false when the run was
  // stopped through the progress callback.
  virtual bool Execute();

  // A set operand has no single value: NULL.
  TQLXValue& GetTargetValue() const override { return *none_; }

  TQLXQueryManager& QueryManager() const { return *manager_; }
  TQLXExprToken& QueryNode() const { return query_; }
  TQLXQueryManager* HeldQuery() override { return manager_.get(); }

 protected:
  TQLXLocalExprEvaluator& Evaluator() const { return evaluator_; }
  // The value read when there is no other: NULL, typed as the query.
  TQLXValue& None() const { return *none_; }

 private:
  TQLXLocalExprEvaluator& evaluator_;
  TQLXExprToken& query_;
  std::unique_ptr<TQLXQueryManager> manager_;
  std::unique_ptr<TQLXContainedValue> none_;
  bool prepared_ = false;
};

class TQLXQueryValue : public TQLXQueryManagerValue, public TQLXInMembers {
 public:
  TQLXQueryValue(TQLXLocalExprEvaluator& evaluator, TQLXExprToken& query,
                 TQLXCharacterSet characterSet);
  // The locate values and the row go before the cursor; the cursor is freed
  // where it is registered, then the query manager goes.
  ~TQLXQueryValue() override;

  // Opens the result cursor (first call) or brings the result up to date
  // (later calls), then reads the first live row; false when the run was
  // stopped through the progress callback.
  bool Execute() override;
  // The first column of the current row; NULL before the first execution
  // and when the result has no row.
  TQLXValue& GetTargetValue() const override;

  // The locate description, made on first use: the result cursor's columns
  // of the visible select items, and a value for each to hold what is
  // looked for. REQUIRES: executed.
  void PrepareLocate();
  TQLXMappedCursorColumns& LocateColumns() const { return *locateColumns_; }
  TQLXValues& LocateValues() const { return *locateValues_; }
  // Whether the result holds a row whose visible columns equal the locate
  // values (under the partial length; ignoreCase for a case-insensitive
  // tested value). REQUIRES: PrepareLocate.
  bool Locate(Int32 partialLength, bool ignoreCase);
  // Whether the result kept may answer a probe without an execution: the
  // value set is made for the current generation and the query manager
  // serves its result unchanged.
  bool CanProbeWithoutExecuting();
  // Answers IN for the locate values through the value set, making it when
  // this is the generation's second probe; false (found untouched) when the
  // locate must answer. REQUIRES: PrepareLocate, the locate values set.
  bool ProbeSet(Int32 partialLength, bool ignoreCase, bool& found);
  // The value set's whole numbers (see TQLXInMembers), making the set for
  // the current generation when it is not made yet.
  const std::vector<Int64>* WholeNumberMembers(Int32 testedType) override;
  void CountProbes(UInt64 count) override;

  // Nil before the first execution.
  TQLXLocalCursor* ResultCursor() const { return cursor_; }
  // The result's row count (0 before the first execution).
  Int32 RowCount() const;
  // Value number column (0-based over the visible select items) of the
  // current row; NULL before the first execution and without a row.
  TQLXValue& ColumnValue(Int32 column) const;
  // How many executions generated the result (rather than serving the one
  // kept); tests of the result cache read it.
  Int32 Generations() const { return generations_; }

 private:
  // Reads the cursor's first live row into row_; all NULL when none.
  void ReadFirstRow();
  void FreeCursor();
  // Whether the value set may answer for the result as it stands: one
  // column, no RANGE, and the locate prepared.
  bool SetApplies() const;
  // Makes the value set for the current generation when it is not made for
  // it with this case rule; false when it cannot be used.
  bool EnsureSet(bool ignoreCase);
  // Makes the value set from the result's live rows; false when a value
  // cannot be keyed.
  bool BuildSet(bool ignoreCase);

  TQLXLocalCursor* cursor_ = nullptr;
  std::unique_ptr<TQLXCursorRow> row_;
  // Per visible select item, the index of its value in the cursor's rows.
  std::vector<Int32> valueIndexes_;
  bool hasRow_ = false;
  Int32 generations_ = 0;
  std::unique_ptr<TQLXMappedCursorColumns> locateColumns_;
  std::unique_ptr<TQLXContainedCursorColumnValues> locateValues_;
  // The value set: made for generation setGeneration_ of cursor setCursor_
  // (-1: none), with its case rule; probes of the current generation.
  std::unique_ptr<TQLXValueKeyer> keyer_;
  // The set: its whole numbers ascending (searched without hashing), its
  // other keys (texts, fractional DECIMALs) hashed.
  std::vector<Int64> wholeMembers_;
  std::unordered_set<std::string> set_;
  Int32 setGeneration_ = -1;
  TQLXLocalCursor* setCursor_ = nullptr;
  bool setIgnoreCase_ = false;
  bool setUsable_ = false;
  Int32 probedGeneration_ = -1;
  Int32 probesOfGeneration_ = 0;
  std::string key_;
};

// Whether query runs as the value of a node nested in an expression, and
// which: a set operand (its item 1 carries a set operator) or a sub-query.
// A query directly under a table reference (a derived table) and the query
// of a statement are neither.
bool IsNestedQueryNode(const TQLXExprToken& query);
bool IsSetOperandQueryNode(const TQLXExprToken& query);

}  // namespace qlx
