#include "qlxcursorvalue.h"

#include <typeinfo>
#include <utility>

#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxjoinhash.h"
#include "qlxlocalfilter.h"
#include "qlxlocaldbmgr.h"
#include "qlxlocaleval.h"
#include "qlxlocalsession.h"
#include "qlxrowsfile.h"
#include "qlxscopeexit.h"
#include "qlxschema.h"
#include "qlxstring.h"
#include "qlxtablemgr.h"
#include "qlxvtablemgr.h"

namespace qlx {

TQLXCursorValue::TQLXCursorValue(TQLXLocalExprEvaluator& evaluator, TQLXExprToken& tableReference,
                                 TQLXCharacterSet characterSet)
    : TQLXReferenceValue(characterSet), evaluator_(evaluator), node_(tableReference) {}

TQLXCursorValue::~TQLXCursorValue() {
  row_.reset();
  // Rows of the cursor, gone before it.
  keptRows_.clear();
  // A detached cursor is the value's own, and touches no table as it goes.
  detachedCursor_.reset();
  if (detached_) cursor_ = nullptr;
  try {
    if (cursor_ != nullptr && database_ != nullptr)
      database_->FreeObject(TQLXDatabaseObjectKind::Cursor, cursor_);
  } catch (...) {
    // A value is freed with its tree; the cursor's own close logged the failure.
  }
  cursor_ = nullptr;
  if (database_ != nullptr && !detached_) {
    try {
      database_->Close(false);
    } catch (...) {
    }
  }
}

TQLXValue& TQLXCursorValue::GetTargetValue() const { return ColumnValue(1); }

TQLXValue& TQLXCursorValue::ColumnValue(Int32 column) const {
  if (cursor_ == nullptr || row_ == nullptr) RaiseClosedCursor(node_.Name, node_.Line, node_.Column);
  SettleNullRow();
  return row_->Values().Value(column);
}

std::string TQLXCursorValue::DisplayName() const {
  if (node_.CorrelationName.empty()) return node_.Name;
  return node_.Name + " (" + node_.CorrelationName + ")";
}

TQLXCursorValue* TQLXCursorValue::OfOtherType(TQLXValue* value) {
  return dynamic_cast<TQLXCursorValue*>(value);
}

TQLXExprToken* TQLXCursorValue::Links() const { return node_.Item(tiJoins); }

// ----- Open --------------------------------------------------------------------------

void TQLXCursorValue::Open(TOpenStart start) {
  if (cursor_ != nullptr) {
    cursor_->RefreshCursor();
  } else {
    TQLXLocalEvaluatorContext* context = evaluator_.CurrentContext();
    TQLXDatabaseManager* current = context != nullptr ? context->CurrentDatabaseManager : nullptr;
    if (current == nullptr) throw EQLXRuntimeError("A table reference was opened without a database");
    TQLXDatabaseManager* database = nullptr;
    if (!node_.DatabaseName.empty()) {
      auto& local = static_cast<TQLXLocalDatabaseManager&>(*current);
      database = local.LocalSession().OpenDatabase(node_.DatabaseName, 1);
    } else {
      current->Open(1);
      database = current;
    }
    try {
      auto& local = static_cast<TQLXLocalDatabaseManager&>(*database);
      const std::string schema = node_.Qualifier;
      cursor_ = static_cast<TQLXLocalCursor*>(local.OpenTableCursor(schema, node_.Name, false));
      row_ = cursor_->NewRow(true);
    } catch (...) {
      if (cursor_ != nullptr) {
        try {
          database->FreeObject(TQLXDatabaseObjectKind::Cursor, cursor_);
        } catch (...) {
        }
        cursor_ = nullptr;
      }
      row_.reset();
      database->Close(false);
      throw;
    }
    database_ = database;
  }
  if (start == TOpenStart::FirstRow) {
    CursorFirst();
    NotePointRow();
  } else {
    atEnd_ = true;
    ReadNullRow();
  }
}

bool TQLXCursorValue::DetachTable() {
  if (detached_) return true;
  if (cursor_ == nullptr || database_ == nullptr || !node_.DatabaseName.empty()) return false;
  // Out of the database's cursors while detached: nothing there lists a
  // cursor that holds no table.
  std::unique_ptr<TQLXHandleObject> owned =
      database_->TakeObject(TQLXDatabaseObjectKind::Cursor, cursor_);
  if (owned == nullptr) return false;
  if (!cursor_->DetachManager()) {
    database_->AddObject(TQLXDatabaseObjectKind::Cursor, std::move(owned));
    return false;
  }
  detachedCursor_ = std::move(owned);
  detached_ = true;
  database_->Close(false);
  return true;
}

bool TQLXCursorValue::ReattachTable(TQLXObjectLock& checkedReadLock,
                                    TQLXCatalogRead catalogRead) {
  if (!detached_) return true;
  auto& local = static_cast<TQLXLocalDatabaseManager&>(*database_);
  local.Open(1, catalogRead);
  TQLXScopeExit closeDatabase([&local] { local.Close(false); });
  TQLXObjectLock readLock;
  TQLXVirtualTableManager& manager =
      local.OpenTableManager(node_.Qualifier, node_.Name, readLock, catalogRead);
  TQLXScopeExit closeManager([&manager, &readLock] {
    readLock.Release();
    manager.Close(false, true, true);
  });
  // The catalog finds the manager alive; the same object with the same
  // files is the one the cursor's navigators were made on.
  if (&manager != &cursor_->Manager() || !cursor_->CanReattach()) return false;
  try {
    local.AddObject(TQLXDatabaseObjectKind::Cursor, std::move(detachedCursor_));
  } catch (...) {
    // The database freed the cursor it could not list.
    cursor_ = nullptr;
    throw;
  }
  cursor_->ReattachManager();
  closeManager.Dismiss();
  closeDatabase.Dismiss();
  detached_ = false;
  checkedReadLock = std::move(readLock);
  return true;
}

// ----- Rows ----------------------------------------------------------------------------

void TQLXCursorValue::ReadNullRow() const {
  nullPending_ = false;
  ++nullRowsWritten_;
  TQLXCursorRowValues& values = row_->Values();
  for (Int32 i = 0; i < values.Count(); ++i) values.Value(i).SetNull(true);
  row_->SetRowNumber(0);
}

bool TQLXCursorValue::CursorFirst(TFirstStep step) {
  unmatched_ = false;
  nullPending_ = false;
  onKeptRow_ = false;
  if (step == TFirstStep::Move) cursor_->FirstRow();
  atEnd_ = step != TFirstStep::Read && !cursor_->SettleOnLiveRow(*row_);
  if (atEnd_) {
    ReadNullRow();
  } else {
    ++rowsVisited_;
  }
  return !atEnd_;
}

bool TQLXCursorValue::CursorNext() {
  unmatched_ = false;
  nullPending_ = false;
  onKeptRow_ = false;
  cursor_->Next();
  atEnd_ = !cursor_->SettleOnLiveRow(*row_);
  NotePointRow();
  if (atEnd_) {
    ReadNullRow();
  } else {
    ++rowsVisited_;
  }
  return !atEnd_;
}

// ----- Join iteration --------------------------------------------------------------------

namespace {

// Out of the way of the join's steps, which ask for a joined value once per
// outer row.
[[noreturn, gnu::cold, gnu::noinline]] void RaiseJoinedClosed(const TQLXExprToken& link) {
  TQLXCursorValue::RaiseClosedCursor(link.JoinedTable ? link.JoinedTable->Name : std::string(),
                                     link.Line, link.Column);
}

[[gnu::always_inline]] inline TQLXCursorValue& JoinedValue(const TQLXExprToken& link) {
  TQLXCursorValue* const value =
      link.JoinedTable != nullptr ? TQLXCursorValue::Of(*link.JoinedTable) : nullptr;
  if (value == nullptr || !value->IsOpen()) RaiseJoinedClosed(link);
  return *value;
}

bool IsCommaJoin(const TQLXExprToken& link) { return link.Op == clCrossJoin; }
bool IsLeftJoin(const TQLXExprToken& link) { return link.Op == clLeftOuterJoin; }

Int32 LinkCount(const TQLXExprToken* links) { return links != nullptr ? links->Count() : 0; }

// A join key's integer (an INTEGER, BIGINT or SMALLINT value not NULL).
[[gnu::always_inline]] inline bool IntegerKeyOf(const TQLXValue* value, Int64& key) {
  if (value == nullptr || value->IsNull()) return false;
  switch (value->DataType()) {
    case DT_INTEGER:
      key = value->GetNativeInteger();
      return true;
    case DT_BIGINT:
      key = value->GetNativeLargeInt();
      return true;
    case DT_SMALLINT:
      key = value->GetAsLargeInt();
      return true;
    default:
      return false;
  }
}

// The one link of links (count of them), if that is all: each table of a
// chain has one, taken without the loop over links.
TQLXExprToken* SoleLink(const TQLXExprToken* links, Int32 count) {
  return count == 1 ? links->Item(0) : nullptr;
}

}  // namespace

inline bool TQLXCursorValue::LinksFirst(TQLXExprToken* sole, TQLXJoinRun& run) {
  return sole != nullptr ? JoinLinkFirst(*sole, run) : AllLinksFirst(run);
}

bool TQLXCursorValue::JoinFirst(TQLXJoinRun& run, bool driver, TFirstStep step,
                                const TQLXExprToken* broughtBy) {
  if (driver) NoteJoinTree();
  CursorFirst(step);
  NotePointRow();
  if (!atEnd_) {
    const Int32 count = LinkCountNow();
    if (count == 0) return true;
    TQLXExprToken* const sole = SoleLink(Links(), count);
    while (run.Continue && !atEnd_) {
      if (LinksFirst(sole, run)) return true;
      CursorNext();
      if (run.Progress && run.KeepAlive) run.Continue = run.KeepAlive();
    }
    // No row of this side found the rows it needs below: the tables below
    // stand as this side's NULL row wants them, not on what the last
    // attempt left.
    if (!atEnd_) return false;
  }
  // The tables joined below this one start from this side's NULL row;
  // those joined before the join that brought this side in (a RIGHT join's
  // inner side, turned round) are part of it, NULL with it.
  if (!driver) {
    TQLXExprToken* links = Links();
    for (Int32 i = 0; i < LinkCount(links) && run.Continue; ++i) {
      TQLXExprToken* link = links->Item(i);
      if (link == nullptr) continue;
      if (broughtBy != nullptr && IsLeftJoin(*broughtBy) && link->Position < broughtBy->Position)
        JoinedValue(*link).StandOnNullRows(broughtBy->Position, run);
      else
        JoinLinkFirst(*link, run);
    }
    unmatched_ = true;
  }
  return false;
}

bool TQLXCursorValue::AllLinksFirst(TQLXJoinRun& run) {
  TQLXExprToken* links = Links();
  const Int32 count = LinkCount(links);
  // One link (a driver's, each table's of a chain): its answer is the
  // answer, taken without the loop's keeping.
  if (count == 1) {
    TQLXExprToken* link = links->Item(0);
    return link == nullptr || JoinLinkFirst(*link, run);
  }
  bool all = true;
  for (Int32 i = 0; i < count; ++i) {
    TQLXExprToken* link = links->Item(i);
    if (link == nullptr) continue;
    bool found = JoinLinkFirst(*link, run);
    // A link whose condition reads the tables of the links before it may
    // match another of their rows: those step until it does or they end.
    while (!found && all && run.Continue && RestartActivates(i) && JoinNextLink(i - 1, run))
      found = JoinLinkFirst(*link, run);
    if (!found) all = false;
    if (!run.Continue) break;
  }
  return all;
}

bool TQLXCursorValue::JoinLinkFirst(TQLXExprToken& link, TQLXJoinRun& run) {
  TQLXCursorValue& joined = JoinedValue(link);
  // The filter's activation for this outer row moves the inner side to its
  // first row itself: the row it stood on is neither cleared nor re-found.
  const bool filtered = !IsCommaJoin(link) && link.Filter != nullptr;
  // A key whose row is kept needs no lookup: the row found is the copy.
  // A filter judged to keep nothing costs its later probes one test.
  TQLXQueryFilter* const query =
      filtered && (joined.conditionKeeps_ || joined.judgedFilter_ != link.Filter->Handle()) &&
              LinkCount(joined.Links()) == 0 && typeid(*link.Filter) == typeid(TQLXQueryFilter)
          ? static_cast<TQLXQueryFilter*>(link.Filter)
          : nullptr;
  if (query != nullptr && joined.TakeKeptRow(*query)) return true;
  TFirstStep step = TFirstStep::Move;
  bool peeked = false;
  if (filtered) {
    // A probe repeated by its key reads the row it finds as it activates;
    // the steps below read that row from the side's own row alone and a
    // point lookup's side takes no step past it, so the cursor need not
    // move to it where it can be read in passing.
    TQLXLocalCursor& cursor = *joined.Cursor();
    Int32 probed = -1;
    if (cursor.FilterLevels().PointBuildStands()) {
      const Int32 handle = link.Filter->Handle();
      peeked = cursor.PeekRepeatedKey(handle, *joined.row_);
      probed = peeked ? 1 : cursor.ProbeRepeatedKey(handle, *joined.row_);
    }
    if (probed < 0)
      cursor.ActivateQueryFilter(link.Filter->Handle(), TQLXLocalCursor::TFilterStart::FirstRow);
    step = probed > 0 ? TFirstStep::Read : TFirstStep::Standing;
  }
  const bool found = joined.JoinFirst(run, false, step, &link);
  // A row read in passing was no activation of the filter for this outer
  // row, as a kept row is not: a walk that starts this side again takes it
  // again, not from the cursor.
  if (peeked && found) joined.onKeptRow_ = true;
  if (query != nullptr) joined.KeepProbedRow(*query, found);
  if (!found && IsLeftJoin(link)) return true;
  return found;
}

inline bool TQLXCursorValue::OnLastRow() const { return onKeptRow_ || pointRow_; }

inline void TQLXCursorValue::NotePointRow() {
  pointRow_ = cursor_->FilterLevels().ShowsPointLookup();
}

inline Int32 TQLXCursorValue::LinkCountNow() const {
  return linkCount_ >= 0 ? linkCount_ : LinkCount(Links());
}

namespace {

// Whether expr reads a column of table, directly or as a column of an
// outer side (as a join filter's condition holds them).
bool ReadsTable(const TQLXExprToken* expr, const TQLXExprToken* table) {
  if (expr == nullptr) return false;
  if ((expr->Kind == nkColumn || expr->Kind == nkOuterColumn) && expr->Binding == table) return true;
  if (expr->Kind == nkBinaryOperator)
    return ReadsTable(expr->Left(), table) || ReadsTable(expr->Right(), table);
  if (expr->Kind == nkUnaryOperator && ReadsTable(expr->Left(), table)) return true;
  for (Int32 i = 0; i < expr->Count(); ++i)
    if (ReadsTable(expr->Item(i), table)) return true;
  return false;
}

// The table of link and every table joined below it.
void CollectJoinedTables(const TQLXExprToken& link, std::vector<const TQLXExprToken*>& tables) {
  const TQLXExprToken* table = link.JoinedTable;
  if (table == nullptr) return;
  tables.push_back(table);
  const TQLXExprToken* links = table->Item(tiJoins);
  for (Int32 i = 0; i < LinkCount(links); ++i)
    if (const TQLXExprToken* below = links->Item(i)) CollectJoinedTables(*below, tables);
}

// Whether the condition of link, or of a link joined below its table,
// reads one of tables.
bool TreeReadsAny(const TQLXExprToken& link, const std::vector<const TQLXExprToken*>& tables) {
  if (!IsCommaJoin(link))
    for (const TQLXExprToken* table : tables)
      if (ReadsTable(link.Item(jiCondition), table)) return true;
  const TQLXExprToken* links =
      link.JoinedTable != nullptr ? link.JoinedTable->Item(tiJoins) : nullptr;
  for (Int32 i = 0; i < LinkCount(links); ++i)
    if (const TQLXExprToken* below = links->Item(i);
        below != nullptr && TreeReadsAny(*below, tables))
      return true;
  return false;
}

}  // namespace

void TQLXCursorValue::NoteJoinTree() {
  TQLXExprToken* links = Links();
  linkCount_ = LinkCount(links);
  chainBelow_ = nullptr;
  restartActivates_.assign(static_cast<std::size_t>(linkCount_), false);
  std::vector<const TQLXExprToken*> before;
  for (Int32 i = 0; i < linkCount_; ++i) {
    const TQLXExprToken* link = links->Item(i);
    // A condition further down the link's tree counts too (a comma link
    // whose table joins another on a condition naming an earlier link's
    // table): the tree's match depends on the earlier link's row.
    if (link != nullptr && !before.empty() && TreeReadsAny(*link, before))
      restartActivates_[static_cast<std::size_t>(i)] = true;
    if (link != nullptr && i + 1 < linkCount_) CollectJoinedTables(*link, before);
    TQLXCursorValue* joined =
        link != nullptr && link->JoinedTable != nullptr ? Of(*link->JoinedTable) : nullptr;
    if (joined == nullptr) continue;
    joined->NoteJoinTree();
    if (linkCount_ == 1 && link->Position >= 0) chainBelow_ = joined;
  }
}

inline void TQLXCursorValue::EndOnLastRow() {
  atEnd_ = true;
  unmatched_ = false;
  nullPending_ = true;
}

// Kept out of JoinNext, which every step of every side calls.
[[gnu::noinline]] bool TQLXCursorValue::EndChainBelowOnLastRows() {
  TQLXCursorValue* side = this;
  // Where the walk stopped, and whether that side's own step would look
  // again (it stands on such a row, but branches or has a side below that
  // steps otherwise).
  bool stoppedOnLastRow = true;
  for (;;) {
    if (side->LinkCountNow() == 0) {
      if (side == this) return true;
      for (TQLXCursorValue* at = this; at != side;) {
        at = at->chainBelow_;
        at->EndOnLastRow();
      }
      return true;
    }
    // A side on a row (not at its end, which steps otherwise, below its
    // NULL row) goes on the chain.
    TQLXCursorValue* joined = side->chainBelow_;
    if (joined == nullptr || !joined->IsOpen() || joined->AtEnd()) break;
    side = joined;
    if (!side->OnLastRow()) {
      stoppedOnLastRow = false;
      break;
    }
  }
  // The step that follows comes down through the sides below this one, up
  // to the one that can step: they need not look again.
  for (TQLXCursorValue* at = this; at != side;) {
    at = at->chainBelow_;
    if (at != side || stoppedOnLastRow) at->stepsBelow_ = true;
  }
  return false;
}

bool TQLXCursorValue::JoinNext(TQLXJoinRun& run, bool driver) {
  // An inner side a point lookup found (a join on the whole key of a
  // unique index) has no row after the one it stands on: the step past it,
  // once per outer row, is spared. Its NULL row is written when read: the
  // outer side's next row probes this side again first. The tables below
  // it stand at their own ends, each having found nothing further. (The
  // steps below touch only their own tables: the answer holds after them.)
  const bool lastRow = !driver && OnLastRow();
  // With a chain of tables below it each found so too, no step anywhere
  // finds a row: the chain ends at once, as the steps down each level and
  // back would have left it.
  const Int32 count = LinkCountNow();
  if (lastRow && count > 0 && !std::exchange(stepsBelow_, false) && EndChainBelowOnLastRows()) {
    EndOnLastRow();
    return false;
  }
  if (count > 0 && JoinNextLink(count - 1, run)) return true;
  if (lastRow) {
    EndOnLastRow();
    return false;
  }
  if (count == 0) {
    CursorNext();
    return !atEnd_;
  }
  CursorNext();
  while (run.Continue && !atEnd_) {
    if (AllLinksFirst(run)) return true;
    CursorNext();
    if (run.Progress && run.KeepAlive) run.Continue = run.KeepAlive();
  }
  // Past this side's rows every table below reads NULL, as each side's end
  // left it.
  SettleLinkedNullRows();
  return false;
}

void TQLXCursorValue::SettleLinkedNullRows() const {
  TQLXExprToken* links = Links();
  for (Int32 i = 0; i < LinkCount(links); ++i) {
    const TQLXExprToken* link = links->Item(i);
    TQLXCursorValue* joined =
        link != nullptr && link->JoinedTable != nullptr ? Of(*link->JoinedTable) : nullptr;
    if (joined == nullptr || !joined->IsOpen()) continue;
    joined->SettleNullRow();
    joined->SettleLinkedNullRows();
  }
}

void TQLXCursorValue::StandOnNullRows(Int32 after, TQLXJoinRun& run) {
  atEnd_ = true;
  unmatched_ = false;
  nullPending_ = false;
  onKeptRow_ = false;
  ReadNullRow();
  // A LEFT join written after the outer join joins the result so far: it
  // still walks, reading this side as NULL.
  TQLXExprToken* links = Links();
  for (Int32 i = 0; i < LinkCount(links) && run.Continue; ++i) {
    TQLXExprToken* link = links->Item(i);
    if (link == nullptr) continue;
    if (link->Position < after)
      JoinedValue(*link).StandOnNullRows(after, run);
    else
      JoinLinkFirst(*link, run);
  }
}

bool TQLXCursorValue::JoinNextLink(Int32 linkIndex, TQLXJoinRun& run, Int32 after) {
  if (linkIndex < 0) return false;
  TQLXExprToken* link = Links()->Item(linkIndex);
  if (link == nullptr) return JoinNextLink(linkIndex - 1, run, after);
  if (link->Position <= after) {
    // Part of a NULL inner side: it stays on its NULL row, but the LEFT
    // joins written after that side's join, below it, step.
    TQLXCursorValue& standing = JoinedValue(*link);
    if (standing.JoinNextLink(LinkCount(standing.Links()) - 1, run, after)) return true;
    if (!JoinNextLink(linkIndex - 1, run, after)) return false;
    standing.StandOnNullRows(after, run);
    return true;
  }
  TQLXCursorValue& joined = JoinedValue(*link);
  // An unmatched LEFT row stands once, but for the next rows of the LEFT
  // joins below it.
  if (joined.AtEnd() ? joined.JoinNextBelowNullRow(*link, run) : joined.JoinNext(run, false))
    return true;
  bool result = linkIndex > 0 && JoinNextLink(linkIndex - 1, run, after);
  // A condition that reads the earlier links' tables, which have just
  // stepped, is activated anew for their new rows; where it matches none,
  // they step again.
  if (RestartActivates(linkIndex)) {
    while (result && run.Continue) {
      if (JoinLinkFirst(*link, run)) return true;
      result = JoinNextLink(linkIndex - 1, run, after);
    }
    return false;
  }
  if (result) {
    // The row a side took from its kept rows was no activation of its
    // filter for this outer row: it is taken again, not walked to.
    if (joined.onKeptRow_) return JoinLinkFirst(*link, run);
    result = joined.JoinFirst(run, false, TFirstStep::Move, link);
    if (!result && IsLeftJoin(*link)) return true;
  }
  return result;
}

bool TQLXCursorValue::JoinNextBelowNullRow(const TQLXExprToken& link, TQLXJoinRun& run) {
  if (!unmatched_) return false;
  // Only a LEFT join written after the join that brought this side in
  // joins the result so far: those step, at any depth. Any link written
  // before is part of this side (as the joins written before a RIGHT join,
  // turned round, are part of its inner side) and stands on its NULL row.
  TQLXExprToken* links = Links();
  const Int32 count = LinkCount(links);
  for (Int32 i = 0; i < count; ++i) {
    const TQLXExprToken* below = links->Item(i);
    if (below != nullptr && below->Position > link.Position && !IsLeftJoin(*below)) return false;
  }
  return JoinNextLink(count - 1, run, link.Position);
}

// ----- Kept rows of point lookups ------------------------------------------------------

namespace {

// Kept rows per reference at most: a table's codes, not a copy of a large
// table.
constexpr std::size_t kMaxKeptRows = 4096;
// Rows kept at their key's first probe (a table of a few codes keeps them
// all); past them a row is kept when its key comes again, so that an inner
// side whose keys never repeat (a chain of unique keys) copies few rows:
// each copy costs as much as several probes.
constexpr std::size_t kKeptAtFirstProbe = 8;
// Keys seen once at most, kept to tell a repeated key.
constexpr std::size_t kMaxSeenKeys = 4 * kMaxKeptRows;

}  // namespace

bool TQLXCursorValue::TableKeepsRows() {
  if (keptCursor_ != cursor_) {
    ForgetKeptRows();
    keptCursor_ = cursor_;
    tableKeepsRows_ = -1;
    keysRepeat_ = false;
  }
  if (tableKeepsRows_ >= 0) return tableKeepsRows_ != 0;
  bool keeps = false;
  TQLXVirtualTableManager& manager = cursor_->Manager();
  if (typeid(manager) == typeid(TQLXTableManager) && cursor_->ReferencedViewCount() == 0) {
    TQLXBaseTable& table = static_cast<TQLXTableManager&>(manager).Table();
    TQLXColumns& columns = table.Columns();
    keeps = !table.System() && !table.Temporary() && !columns.HasBlobColumns();
    for (Int32 i = 0; keeps && i < columns.Count(); ++i)
      if (columns.GetItem(i)->Computed()) keeps = false;
  }
  tableKeepsRows_ = keeps ? 1 : 0;
  return keeps;
}

bool TQLXCursorValue::KeptRowsUsable(TQLXQueryFilter& filter) {
  if (cursor_ == nullptr || row_ == nullptr || detached_ || !TableKeepsRows()) return false;
  TQLXExprToken* root = filter.Expression().Root();
  if (root == nullptr) return false;
  if (judgedFilter_ != filter.Handle()) {
    judgedFilter_ = filter.Handle();
    conditionKeeps_ = TQLXJoinHash::IsKeyableEquality(*root);
    judgedColumn_ = conditionKeeps_ ? root->Left()->Number : -1;
  }
  if (!conditionKeeps_ || !cursor_->FilterLevels().ShowsOnly(filter)) return false;
  if (database_ == nullptr || cursor_->Manager().InTransaction() ||
      static_cast<TQLXLocalDatabaseManager&>(*database_).InTransaction()) {
    ForgetKeptRows();
    return false;
  }
  const Int64 changeCount = cursor_->Manager().GetChangeCount();
  const Int32 column = root->Left()->Number;
  if (keptCondition_ != root || keptColumn_ != column || keptChangeCount_ != changeCount) {
    ForgetKeptRows();
    keptCondition_ = root;
    keptColumn_ = column;
    keptChangeCount_ = changeCount;
  }
  return true;
}

bool TQLXCursorValue::TakeKeptRow(TQLXQueryFilter& filter) {
  keptKeyValid_ = false;
  // A filter judged to keep rows, whose keys have not come again yet: the
  // probe goes ahead, its row's key noted after it.
  noteFoundKey_ = !keysRepeat_ && conditionKeeps_ && judgedFilter_ == filter.Handle();
  if (noteFoundKey_) return false;
  if (!KeptRowsUsable(filter)) return false;
  TQLXExprToken& outer = *filter.Expression().Root()->Right();
  const bool keyed = filter.InOwnContext([&](TQLXLocalExprEvaluator& evaluator) {
    // The walk's column values, as the filter's own evaluation finds them.
    TQLXStableColumnsScope walk(evaluator, TQLXStableWalk::Carried);
    evaluator.Evaluate(outer);
    return IntegerKeyOf(outer.Value(), keptKey_);
  });
  if (!keyed) return false;
  const auto kept = keptRows_.find(keptKey_);
  if (kept == keptRows_.end()) {
    keptKeyValid_ = true;
    return false;
  }
  row_->Assign(*kept->second);
  nullPending_ = false;
  atEnd_ = false;
  onKeptRow_ = true;
  ++rowsVisited_;
  ++JoinHashCounters().KeptRowsTaken;
  return true;
}

bool TQLXCursorValue::NoteFoundKey(bool found, Int64& key) {
  if (!found || atEnd_ || row_->RowNumber() <= 0 || judgedColumn_ < 0 ||
      judgedColumn_ >= row_->Values().Count())
    return false;
  const TQLXValue& value = row_->Values().Value(judgedColumn_);
  if (value.IsNull()) return false;
  if (!IntegerKeyOf(&value, key)) {
    // No integer to note: the probes consult the kept rows as before.
    keysRepeat_ = true;
    return false;
  }
  if (keptSeen_.Contains(key)) {
    keysRepeat_ = true;
    return true;
  }
  if (keptSeen_.Size() < kMaxSeenKeys) keptSeen_.Insert(key);
  return keptRows_.size() < kKeptAtFirstProbe;
}

void TQLXCursorValue::KeepProbedRow(TQLXQueryFilter& filter, bool found) {
  if (std::exchange(noteFoundKey_, false)) {
    // The first few keys' rows are kept as they come, and the row of a key
    // come again: as a probe that looked for a kept row keeps it.
    Int64 key = 0;
    if (!NoteFoundKey(found, key) || !KeptRowsUsable(filter) || keptRows_.count(key) != 0) return;
    keptKey_ = key;
  } else if (!std::exchange(keptKeyValid_, false)) {
    return;
  }
  // A row found otherwise than by a point lookup (several rows to a key, a
  // join hash's): the filter's condition keeps nothing, and its probes
  // look for no kept row again.
  if (found && !atEnd_ && !cursor_->FilterLevels().ShowsPointLookup()) {
    conditionKeeps_ = false;
    return;
  }
  // Only a point lookup's row is the whole answer for its key; the
  // condition and the count are those the key was taken under, the probe
  // moved neither unless the table changed on the way.
  if (!found || atEnd_ || row_->RowNumber() <= 0 || keptRows_.size() >= kMaxKeptRows ||
      !cursor_->FilterLevels().ShowsPointLookup() || keptCondition_ != filter.Expression().Root() ||
      keptChangeCount_ != cursor_->Manager().GetChangeCount())
    return;
  if (keptRows_.size() >= kKeptAtFirstProbe && !keptSeen_.Contains(keptKey_)) {
    if (keptSeen_.Size() < kMaxSeenKeys) keptSeen_.Insert(keptKey_);
    return;
  }
  std::unique_ptr<TQLXCursorRow> copy = cursor_->NewRow(true);
  copy->Assign(*row_);
  keptRows_.emplace(keptKey_, std::move(copy));
  // Seen too: a probe that notes its key finds a kept one come again.
  if (keptSeen_.Size() < kMaxSeenKeys) keptSeen_.Insert(keptKey_);
  ++JoinHashCounters().KeptRowsCopied;
}

}  // namespace qlx
