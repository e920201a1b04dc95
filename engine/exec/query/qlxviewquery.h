// TQLXViewQueryManager: the query of a view, run for the view's manager
// (storage's TQLXViewQuery) every time a cursor on the view is opened.
//
// It asks for a sensitive result and is constrained by the view's WITH CHECK
// OPTION. A view that reduces to one base table gives a live cursor on that
// table restricted to the view's rows; the cursor lists every view of the
// chain it stands for (the view itself and, for a view over views, the views
// below it), and a seventh raises 902. Any other view gives a read-only cursor
// named after the view over the view's manager, which reads the query's
// result table; that table carries the view's own indexes besides the hidden
// ones, so the cursor offers them. The result is kept between openings while
// no source table changes; a refresh of the cursor regenerates it when one
// did.
//
// The cursor goes to whoever opened the view and holds the open they took
// on the view's manager: a live cursor through the view's entry in its list,
// a cursor over the result as the cursor's own manager.
//
// Not thread-safe: a query belongs to its session's thread.
#pragma once

#include <memory>
#include <string>

#include "qlxevaluator.h"
#include "qlxquerymgr.h"

namespace qlx {

class TQLXLocalDatabaseManager;
class TQLXViewManager;

class TQLXViewQueryManager : public TQLXQueryManager, public TQLXViewQuery {
 public:
  // Over the view's prepared definition, in database (the view's).
  // REQUIRES: the view's definition is prepared; viewManager and database
  // outlive the query.
  TQLXViewQueryManager(TQLXLocalExprEvaluator& evaluator, TQLXViewManager& viewManager,
                       TQLXLocalDatabaseManager& database);
  ~TQLXViewQueryManager() override;

  // ----- TQLXViewQuery ------------------------------------------------------------
  // The query's clauses prepared and its FROM items opened.
  void Prepare() override;
  // The result made ready (not generated): the base table's manager opened
  // for a live result, else the result table made.
  void Open() override;
  // The result released, so that the next Prepare starts anew.
  void Unprepare() override;
  // ExecuteQuery opening a cursor named cursorName (not timed), taken out of
  // the database's tables for the caller.
  std::unique_ptr<TQLXCursor> ExecuteIntoCursor(const std::string& cursorName, bool readOnly,
                                                bool indexed) override;
  // The base table's (or view's) manager of a live result; nil otherwise.
  TQLXVirtualTableManager* SourceManager() override;
  // The result table's manager of a result that is not live; nil otherwise.
  TQLXVirtualTableManager* ResultManager() override;

  // ----- TQLXQueryManager -----------------------------------------------------------
  // The view's visible indexes join the hidden ones.
  void AfterBuildResultTable(TQLXBaseTable& table) override;
  TQLXLocalCursor* OpenResultCursor(const std::string& cursorName,
                                    TQLXResultCursorOptions options) override;
  bool IsViewQuery() const override { return true; }

  TQLXViewManager& ViewManager() const { return viewManager_; }

 private:
  // Gives cursor the views a live result stands for: those the first FROM
  // item's cursor lists (each opened once more for it), then this one.
  void AddReferencedViews(TQLXLocalCursor& cursor);
  TQLXLocalCursor* OpenCursorOverResult(const std::string& cursorName, bool indexed);

  TQLXViewManager& viewManager_;
};

}  // namespace qlx
