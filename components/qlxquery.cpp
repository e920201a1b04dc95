// TQLXQuery: a dataset over one SQL statement, prepared through the database
// component's engine handle and run by its statement manager.
#include <algorithm>

#include "qlxcompbase.h"
#include "qlxcompquery.h"
#include "qlxcursor.h"
#include "qlxdbmgr.h"
#include "qlxerror.h"
#include "qlxparam.h"
#include "qlxquote.h"
#include "qlxsessionmgr.h"
#include "qlxstmtmgr.h"

namespace quillbase {

namespace {

// Strips spaces and tabs as well as line ends, from both ends of the text. Text made only of
// blanks gives an empty string, which SetPrepared uses to detect a missing statement.
std::string TrimLineEnds(const std::string& text) {
  const char* blanks = " \t\r\n";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Accepts both "\n" and "\r\n" and keeps blank lines, but a final line end adds no empty line:
// "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

}  // namespace

// The query's link to the master of its parameters: the master opening,
// closing or moving to another record reopens the query.
class TQLXQuery::Link : public TQLXDataLink {
 public:
  explicit Link(TQLXQuery& query) : query_(query) {}
  bool IsDetailLink() const override { return true; }

 protected:
  void ActiveChanged() override {
    if (query_.Active()) query_.RefreshParams();
  }
  void RecordChanged(TQLXField* field) override {
    // A null field stands for a move to another record. A change to a single field of the master
    // does not reopen the query.
    if (field == nullptr && query_.Active()) query_.RefreshParams();
  }
  void CheckBrowseMode() override {
    if (query_.Active()) query_.CheckBrowseMode();
  }

 private:
  TQLXQuery& query_;
};

TQLXQuery::TQLXQuery() : link_(std::make_unique<Link>(*this)) {}

TQLXQuery::~TQLXQuery() {
  // Teardown is ordered: the dataset is closed and unprepared while the link still exists, because
  // DataSource() reads through it. Errors stop at the catch, since an exception must not leave a
  // destructor.
  Destroying();
  try {
    CloseDataSet();
  } catch (...) {
  }
  link_.reset();
}

// ----- SQL text and parameters --------------------------------------------------------------

std::string TQLXQuery::SQLText() const {
  std::string text;
  for (const std::string& line : sql_) text += line + "\n";
  return text;
}

void TQLXQuery::SetSQL(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  // A text that differs only in blanks at its ends counts as unchanged: the lines are replaced,
  // but an open or prepared query and its parameters stay as they are.
  if (TrimLineEnds(text) == TrimLineEnds(cachedText_)) {
    sql_ = lines;
    return;
  }
  sql_ = lines;
  SQLChanged(text);
}

void TQLXQuery::SetSQLText(const std::string& text) { SetSQL(SplitLines(text)); }

// Closes and unprepares before parsing the new text, because the prepared statement was made from
// the old one. Parameters are rebuilt only if paramCheck_ is on.
void TQLXQuery::SQLChanged(const std::string& text) {
  if (TrimLineEnds(text) == TrimLineEnds(cachedText_)) return;
  cachedText_ = text;
  CloseDataSet();
  PreprocessSQL(paramCheck_);
}

// Derives the text sent to the engine from cachedText_ and gathers its parameter markers. With
// rebuild false the text is still renewed, but params_ is left alone.
void TQLXQuery::PreprocessSQL(bool rebuild) {
  TQLXParams markers;
  qlx::Int32 position = 0;
  statementText_ = qlx::PreprocessSQL(
      cachedText_, position,
      [&](std::string_view name, qlx::Int32) {
        TQLXParam param;
        param.Name = std::string(name);
        param.ParamType = TQLXParamType::ptInput;
        markers.push_back(std::move(param));
      },
      qlx::TQLXPreprocessMode::Normal);
  if (!rebuild) return;
  for (TQLXParam& param : markers) {
    auto same = std::find_if(params_.begin(), params_.end(),
                             [&](const TQLXParam& old) { return NamesEqual(old.Name, param.Name); });
    // A parameter whose name survives the change of text keeps its value, type and direction;
    // names no longer in the text disappear with the old list.
    if (same != params_.end()) param = *same;
  }
  params_ = std::move(markers);
}

// Copies values by name to every parameter that matches. Names the statement lacks are ignored,
// and a value of unknown type does not erase a type already set.
void TQLXQuery::SetParams(const TQLXParams& values) {
  for (const TQLXParam& value : values)
    for (TQLXParam& param : params_)
      if (NamesEqual(param.Name, value.Name)) {
        param.Value = value.Value;
        if (value.DataType != TQLXFieldType::ftUnknown) param.DataType = value.DataType;
      }
}

// Gives a reference into params_, so it must not be kept across a change of the SQL, which
// replaces the list. An unknown name raises an error.
TQLXParam& TQLXQuery::ParamByName(const std::string& name) {
  for (TQLXParam& param : params_)
    if (NamesEqual(param.Name, name)) return param;
  DatabaseError("Parameter '" + name + "' not found");
}

void TQLXQuery::SetRequestSensitive(bool value) {
  if (value == requestSensitive_) return;
  CheckInactive();
  // A statement prepared under the old setting is given up, so the next execution prepares again.
  UnPrepare();
  requestSensitive_ = value;
}

// ----- The master ----------------------------------------------------------------------

TQLXDataSource* TQLXQuery::DataSource() const { return link_->DataSource(); }

void TQLXQuery::SetDataSource(TQLXDataSource* value) {
  // Checked before linking: a query that is, even indirectly, its own master would reopen itself
  // without end.
  if (value != nullptr && IsLinkedTo(value)) DatabaseError("Circular datalinks are not allowed");
  link_->SetDataSource(value);
}

// Reopens the query so that Execute picks up the master's current values. Nothing happens if the
// master is closed or in dsSetKey. Controls are disabled over the close and open, and the
// ScopeExit enables them again even if Open throws.
void TQLXQuery::RefreshParams() {
  DisableControls();
  ScopeExit enable([this] { EnableControls(); });
  TQLXDataSource* source = DataSource();
  TQLXBaseDataSet* master = source != nullptr ? source->DataSet() : nullptr;
  if (master != nullptr && master->Active() && master->State() != TQLXDataSetState::dsSetKey) {
    Close();
    Open();
  }
}

// ----- Prepare and execute ----------------------------------------------------------------

bool TQLXQuery::SetDBFlag(std::int32_t flag, bool value) {
  // Letting go of the database unprepares first: the statement belongs to it.
  const auto bit = static_cast<std::uint8_t>(1u << (flag & 7));
  // Unprepares only when the flag being released is the last one held. Flag 0 has bit 1 and flag 1
  // has bit 2: releasing flag 0 with flags at 3 keeps the statement, while with flags at 1 it
  // goes.
  if (!value && statement_ != nullptr && DBFlags() == bit) UnPrepare();
  return TQLXDBDataSet::SetDBFlag(flag, value);
}

// Prepares or releases the statement; the query must be closed for either. Asking for the state it
// already has does nothing and fires no events.
void TQLXQuery::SetPrepared(bool value) {
  CheckInactive();
  if (value == Prepared()) return;
  if (value) {
    if (TrimLineEnds(statementText_).empty()) DatabaseError("No SQL statement specified");
    if (beforePrepare_) beforePrepare_(*this);
    // A prepare the program asks for holds the database until UnPrepare.
    if (DBFlags() == 0) {
      TQLXDBDataSet::SetDBFlag(1, true);
      // Remembers that this method took the flag itself, so that unpreparing gives back just that
      // hold. When opening or ExecSQL already holds the database, no second hold is taken.
      preparedFlag_ = true;
    }
    try {
      SilentAbortPolicy([&] { statement_ = Database()->Handle()->PrepareStatement(statementText_); });
    } catch (...) {
      // A failed prepare must not leave the database held, so a flag taken above is released
      // before the error goes on.
      if (preparedFlag_) {
        preparedFlag_ = false;
        TQLXDBDataSet::SetDBFlag(1, false);
      }
      throw;
    }
    qlx::TQLXParamValues& values = statement_->Params();
    // Engine parameters and params_ are matched by position, not name, so params_ has to keep the
    // order of the markers. The smaller count guards against lists of unequal length.
    const qlx::Int32 count = std::min(values.Count(), static_cast<qlx::Int32>(params_.size()));
    for (qlx::Int32 i = 0; i < count; ++i) {
      const auto* value = dynamic_cast<const qlx::TQLXParamValue*>(values.Item(i));
      if (value == nullptr) continue;
      TQLXParam& param = params_[static_cast<std::size_t>(i)];
      // A marker of a plain statement has no direction of its own: the
      // parameter keeps the one the program gave it.
      if (value->Mode() != qlx::TQLXParamMode::None)
        param.ParamType = ParamModeToParamType(static_cast<std::int32_t>(value->Mode()));
      // A type the program has set wins; the engine's type only fills in an unknown one.
      if (param.DataType == TQLXFieldType::ftUnknown)
        SetParamDataType(param, value->DataType(), value->SubType(), value->Scale(),
                         FieldCharacterSet());
    }
    if (afterPrepare_) afterPrepare_(*this);
  } else {
    if (beforeUnPrepare_) beforeUnPrepare_(*this);
    qlx::TQLXStatementManager* statement = statement_;
    // Cleared before the statement is freed, so neither an error nor a call back into the query
    // can meet a pointer to a freed object.
    statement_ = nullptr;
    TQLXDatabase* database = Database();
    if (database != nullptr && database->Handle() != nullptr)
      database->Handle()->FreeObject(qlx::TQLXDatabaseObjectKind::Statement, statement);
    if (preparedFlag_) {
      preparedFlag_ = false;
      TQLXDBDataSet::SetDBFlag(1, false);
    }
    if (afterUnPrepare_) afterUnPrepare_(*this);
  }
}

// Unprepares quietly: aborts of either kind are swallowed, database errors pass unchanged and
// other failures are converted. Since SetPrepared checks that the query is inactive, an open query
// has to be closed first, as CloseDataSet does.
void TQLXQuery::UnPrepare() {
  try {
    SetPrepared(false);
  } catch (const EQLXSilentAbort&) {
  } catch (const EQLXDatabaseError&) {
    throw;
  } catch (const std::exception& failure) {
    if (dynamic_cast<const qlx::EQLXAbortException*>(&failure) == nullptr) throw MakeError(failure);
  }
}

void TQLXQuery::CloseDataSet() {
  Close();
  UnPrepare();
}

qlx::TQLXCursor* TQLXQuery::CreateCursor() {
  // A cursor the base class supplies is used as it is; the statement runs only when there is none.
  if (qlx::TQLXCursor* cursor = TQLXDBDataSet::CreateCursor()) return cursor;
  return PrepareAndExecute();
}

// Prepares if needed, then executes; Execute dereferences statement_ and so depends on that order.
// The result is null when the statement produces no cursor.
qlx::TQLXCursor* TQLXQuery::PrepareAndExecute() {
  if (sql_.empty()) DatabaseError("No SQL statement specified");
  qlx::TQLXCursor* cursor = nullptr;
  SilentAbortPolicy([&] {
    SetPrepared(true);
    cursor = Execute();
  });
  return cursor;
}

// Runs the prepared statement once: options first, then parameter values, then the execution, and
// last the results, such as plan and rows affected, which are copied into the query.
qlx::TQLXCursor* TQLXQuery::Execute() {
  qlx::TQLXStatementManager& statement = *statement_;
  statement.SetRequestSensitive(requestSensitive_);
  statement.SetConstrained(constrained_);
  statement.SetPlanRequested(false);
  statement.SetWantsProgress(static_cast<bool>(onProgress_));
  statement.SetWantsStatusMessages(static_cast<bool>(onStatusMessage_));
  statement.SetWantsLogMessages(static_cast<bool>(onLogMessage_));
  // Lives until the method returns or throws, so the session's handlers are in place for the whole
  // execution and gone afterwards.
  TQLXReportScope reports(Database()->Session()->GetSessionManager(),
                          {onProgress_, onStatusMessage_, onLogMessage_});

  // Parameters left empty take the master's field of their name for this
  // execution only, so the next one takes the master's value again.
  const TQLXParams* values = &params_;
  TQLXParams fromMaster;
  TQLXDataSource* source = DataSource();
  TQLXBaseDataSet* master = source != nullptr ? source->DataSet() : nullptr;
  if (master != nullptr) {
    fromMaster = params_;
    for (TQLXParam& param : fromMaster) {
      // Only a parameter never given a value is filled from the master. One explicitly set to
      // TQLXNull holds a value in this sense and is sent as null.
      if (!std::holds_alternative<std::monostate>(param.Value)) continue;
      // A master not open yet has no record: the detail shows none until
      // the master opens and reopens it.
      if (!master->Active()) {
        param.Value = TQLXNull{};
        continue;
      }
      // The parameter's name must be a field name in the master; the lookup is by name and does
      // not depend on the order of fields.
      TQLXField& field = master->FieldByName(param.Name);
      param.Value = field.Value();
      if (param.DataType == TQLXFieldType::ftUnknown) param.DataType = field.DataType();
    }
    values = &fromMaster;
  }
  ParamsToEngineValues(*values, statement.Params());
  qlx::TQLXCursor* cursor = statement.Execute();
  EngineValuesToParams(params_, statement.Params());
  plan_ = statement.GetPlan();
  rowsAffected_ = statement.GetRowsAffected();
  // Dividing by a floating-point 1000 keeps the fraction: 1500 becomes 1.5.
  executionTime_ = statement.GetExecutionTime() / 1000.0;
  verifyResult_ = statement.GetVerifyResult();
  return cursor;
}

// Runs the statement whether or not it returns rows. Flag 0 holds the database meanwhile: it stays
// set if a result is opened, and is released if there is none or on an error. A statement prepared
// beforehand survives that release, because flag 1 is still held.
void TQLXQuery::ExecSQL() {
  CheckInactive();
  SetDBFlag(0, true);
  try {
    qlx::TQLXCursor* cursor = PrepareAndExecute();
    if (cursor != nullptr) {
      // The result belongs to the database, which frees it however the open
      // ends.
      qlx::TQLXDatabaseManager* db = Database()->Handle();
      // The manager is captured by value, so the deleter does not have to go through the query to
      // reach the database.
      OpenWithCursor(cursor, [db](qlx::TQLXCursor* result) {
        db->FreeObject(qlx::TQLXDatabaseObjectKind::Cursor, result);
      });
    } else {
      SetDBFlag(0, false);
    }
  } catch (...) {
    SetDBFlag(0, false);
    throw;
  }
}

// ----- Engine reports ------------------------------------------------------------------

TQLXReportScope::TQLXReportScope(qlx::TQLXSessionManager& session, const TQLXExecuteEvents& events)
    : session_(session) {
  // All three are cleared first, so a report this execution has no handler for does not reach one
  // installed earlier. The lambdas then hold their own copies of the handlers.
  session.SetOnProgress(nullptr);
  session.SetOnStatusMessage(nullptr);
  session.SetOnLogMessage(nullptr);
  if (events.progress)
    session.SetOnProgress([handler = events.progress](qlx::TQLXSessionManager&,
                                                      qlx::Int32 percent, bool& proceed) {
      handler(percent, proceed);
    });
  if (events.statusMessage)
    session.SetOnStatusMessage(
        [handler = events.statusMessage](qlx::TQLXSessionManager&, const std::string& message) {
          handler(message);
        });
  if (events.logMessage)
    session.SetOnLogMessage(
        [handler = events.logMessage](qlx::TQLXSessionManager&, const std::string& message) {
          handler(message);
        });
}

// Clears the handlers and does not bring back earlier ones, so once a scope ends the session has
// none installed.
TQLXReportScope::~TQLXReportScope() {
  session_.SetOnProgress(nullptr);
  session_.SetOnStatusMessage(nullptr);
  session_.SetOnLogMessage(nullptr);
}

// ----- Single statements of the session and database components ---------------------------

std::int32_t ExecuteThroughQuery(const std::string& sessionName, const std::string& databaseName,
                                 const std::string& sql, TQLXParams* params, TQLXQuery* query,
                                 const TQLXExecuteEvents& events) {
  // Owns the query made when the caller passes none; it is destroyed on return, which also closes
  // any result it opened. A query passed in stays open for the caller and keeps its own handlers,
  // as events is used only for the temporary one.
  std::unique_ptr<TQLXQuery> temporary;
  if (query == nullptr) {
    temporary = std::make_unique<TQLXQuery>();
    query = temporary.get();
    query->SetOnProgress(events.progress);
    query->SetOnStatusMessage(events.statusMessage);
    query->SetOnLogMessage(events.logMessage);
  }
  // Closed first, before the session, the database and the text are changed under it.
  query->Close();
  query->SetSessionName(sessionName);
  query->SetDatabaseName(databaseName);
  query->SetSQLText(sql);
  query->SetRequestSensitive(true);
  if (params != nullptr) {
    DefaultParamTypes(*params);
    // Has to follow SetSQLText, which may rebuild the parameter list and would discard values
    // assigned earlier. The whole list is replaced, so its order must be that of the markers.
    query->Params() = *params;
  }
  query->ExecSQL();
  // Hands back the values as they stand after execution, including those the engine returned. If
  // ExecSQL throws, the caller's list gets no results.
  if (params != nullptr) *params = query->Params();
  return query->RowsAffected();
}

}  // namespace quillbase
