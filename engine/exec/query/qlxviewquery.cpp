#include "qlxviewquery.h"

#include "qlxcatalog.h"
#include "qlxcursorvalue.h"
#include "qlxindexedcursor.h"
#include "qlxlocaldbmgr.h"
#include "qlxtable.h"
#include "qlxview.h"
#include "qlxviewmgr.h"

namespace qlx {

TQLXViewQueryManager::TQLXViewQueryManager(TQLXLocalExprEvaluator& evaluator,
                                           TQLXViewManager& viewManager,
                                           TQLXLocalDatabaseManager& database)
    : TQLXQueryManager(evaluator, viewManager.View().Definition().Root()),
      viewManager_(viewManager) {
  // A view belongs to its own database, whatever database the evaluation
  // that opened it works in.
  Context().SetDatabaseManager(&database);
  Context().Database = &database;
  SetRequestSensitive(true);
  SetConstrained(viewManager.View().WithCheck());
}

TQLXViewQueryManager::~TQLXViewQueryManager() = default;

void TQLXViewQueryManager::Prepare() { TQLXQueryManager::Prepare(); }

void TQLXViewQueryManager::Open() {
  if (ResultTableManager() == nullptr) PrepareResult(false);
}

void TQLXViewQueryManager::Unprepare() {
  // The cursors this query opened went to their callers; only the result
  // is the query's.
  ReleaseResult();
}

std::unique_ptr<TQLXCursor> TQLXViewQueryManager::ExecuteIntoCursor(const std::string& cursorName,
                                                                    bool readOnly, bool indexed) {
  bool executed = false;
  TQLXLocalCursor* cursor = nullptr;
  ExecuteQuery({.OpenCursor = true, .Cursor = {.Indexed = indexed, .ReadOnly = readOnly}},
               cursorName, executed, cursor);
  if (cursor == nullptr) return nullptr;
  TQLXDatabaseManager* database = ResultDatabase();
  if (database == nullptr) database = Context().CurrentDatabaseManager;
  std::unique_ptr<TQLXHandleObject> taken =
      database->TakeObject(TQLXDatabaseObjectKind::Cursor, cursor);
  // The cursor left the tables it was entered in: it is the caller's now.
  return std::unique_ptr<TQLXCursor>(static_cast<TQLXCursor*>(taken.release()));
}

TQLXVirtualTableManager* TQLXViewQueryManager::SourceManager() {
  return Sensitive() ? ResultTableManager() : nullptr;
}

TQLXVirtualTableManager* TQLXViewQueryManager::ResultManager() {
  return Sensitive() ? nullptr : ResultTableManager();
}

void TQLXViewQueryManager::AfterBuildResultTable(TQLXBaseTable& table) {
  viewManager_.View().CopyIndexesTo(table);
}

TQLXLocalCursor* TQLXViewQueryManager::OpenResultCursor(const std::string& cursorName,
                                                        TQLXResultCursorOptions options) {
  if (!Sensitive()) return OpenCursorOverResult(viewManager_.View().Name(), options.Indexed);
  TQLXLocalCursor* cursor = TQLXQueryManager::OpenResultCursor(cursorName, options);
  try {
    AddReferencedViews(*cursor);
  } catch (...) {
    FreeResultCursor();
    throw;
  }
  return cursor;
}

void TQLXViewQueryManager::AddReferencedViews(TQLXLocalCursor& cursor) {
  // A view over views: the first FROM item's cursor came from the view
  // below and lists the chain under it; the result cursor stands for that
  // chain too, and holds an open of each view it lists.
  if (TQLXCursorValue* source = GetFromValue(0); source != nullptr && source->Cursor() != nullptr) {
    TQLXLocalCursor& below = *source->Cursor();
    for (Int32 i = 0; i < below.ReferencedViewCount(); ++i) {
      TQLXViewManager* view = below.ReferencedView(i);
      bool listed = false;
      for (Int32 k = 0; k < cursor.ReferencedViewCount() && !listed; ++k)
        listed = cursor.ReferencedView(k) == view;
      if (listed || view == &viewManager_) continue;
      // Nesting is checked before the open, so a refused view holds none.
      if (cursor.ReferencedViewCount() >= MAX_REFERENCED_VIEWS)
        cursor.RaiseViewNestingError(view->View().Name());
      view->Open(true);
      try {
        cursor.AddReferencedView(view);
      } catch (...) {
        view->Close(false, true, true);
        throw;
      }
    }
  }
  // The open of this view belongs to whoever asked for the cursor.
  cursor.AddReferencedView(&viewManager_);
}

TQLXLocalCursor* TQLXViewQueryManager::OpenCursorOverResult(const std::string& cursorName,
                                                            bool indexed) {
  std::unique_ptr<TQLXLocalCursor> cursor;
  const bool ordered = indexed || TQLXCatalog::QueryHasRange(*Tree());
  if (ordered) {
    cursor = std::make_unique<TQLXIndexedLocalCursor>(
        viewManager_, TQLXCursorAccess{.ReadOnly = true}, cursorName);
  } else {
    cursor = std::make_unique<TQLXLocalCursor>(viewManager_, TQLXCursorAccess{.ReadOnly = true},
                                               cursorName);
  }
  cursor->Open();
  cursor->SetQueryManager(this);
  if (ordered && ActiveIndex() >= 0) cursor->SetActiveIndex(ActiveIndex());
  cursor->BuildCursorColumns();
  TQLXDatabaseManager* database = ResultDatabase();
  if (database == nullptr) database = Context().CurrentDatabaseManager;
  auto* registered = static_cast<TQLXLocalCursor*>(
      database->AddObject(TQLXDatabaseObjectKind::Cursor, std::move(cursor)));
  // From here on the cursor holds the open of the view's manager that its
  // caller took.
  registered->TakeManagerOpen();
  return registered;
}

}  // namespace qlx
