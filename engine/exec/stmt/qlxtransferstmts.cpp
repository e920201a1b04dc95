// IMPORT TABLE and EXPORT TABLE: the clauses become the transfer options,
// the database manager moves the rows. A table named with a database runs
// in that database, opened for the call; the statement's own database is
// current again afterwards, also when the transfer fails.
#include <string>
#include <vector>

#include "qlxddlbuilders.h"
#include "qlxerror.h"
#include "qlxlocaldbmgr.h"
#include "qlxlocalsession.h"
#include "qlxstmteval.h"
#include "qlxstring.h"
#include "qlxtransfer.h"
#include "qlxvocab.h"

namespace qlx {

namespace {

constexpr Int32 REQUEST_STATEMENT_IMPORT = 126;
constexpr Int32 REQUEST_STATEMENT_EXPORT = 127;

// The first character of a CHAR clause; character 0 for an empty text.
char TransferClauseChar(TQLXExprEvaluator& evaluator, TQLXExprToken* clause, char fallback) {
  // A missing clause and an empty one differ: without the clause the fallback stays, with an empty
  // text the result is character 0. A text "ab" gives 'a'.
  if (clause == nullptr) return fallback;
  const std::string text = ddl::ClauseText(evaluator, *clause);
  return text.empty() ? '\0' : text[0];
}

// Starts from the defaults of a new TQLXTransferOptions and overwrites what the clauses name.
// Format and Headers are the exceptions: they are set whether or not a clause is there.
TQLXTransferOptions TransferOptionsOf(TQLXExprEvaluator& evaluator, TQLXExprToken& statement) {
  TQLXTransferOptions options;
  if (const TQLXExprToken* columns = statement.Item(stTransferColumns))
    for (Int32 i = 0; i < columns->Count(); ++i)
      if (const TQLXExprToken* column = columns->Item(i)) options.Columns.push_back(column->Name);
  // Option 1 selects XML; any other value means delimited.
  options.Format = statement.Option == 1 ? TRANSFER_FORMAT_XML : TRANSFER_FORMAT_DELIMITED;
  if (const TQLXExprToken* encoding = statement.Item(stTransferEncoding))
    options.Encoding = encoding->Option;
  options.Delimiter =
      TransferClauseChar(evaluator, statement.Item(stTransferDelimiter), options.Delimiter);
  options.Quote = TransferClauseChar(evaluator, statement.Item(stTransferQuote), options.Quote);
  if (TQLXExprToken* date = statement.Item(stTransferDateFormat))
    options.DateFormat = ddl::ClauseText(evaluator, *date);
  if (TQLXExprToken* time = statement.Item(stTransferTimeFormat)) {
    options.TimeFormat = ddl::ClauseText(evaluator, *time);
    // The AM and PM literals are children of the time format node, so without that clause their
    // defaults stay.
    if (TQLXExprToken* am = time->Item(fmAmLiteral)) options.AMText = ddl::ClauseText(evaluator, *am);
    if (TQLXExprToken* pm = time->Item(fmPmLiteral)) options.PMText = ddl::ClauseText(evaluator, *pm);
  }
  options.DecimalChar =
      TransferClauseChar(evaluator, statement.Item(stTransferDecimalChar), options.DecimalChar);
  // Each literal is optional by itself: naming only the true text leaves FalseText at its default.
  if (TQLXExprToken* literals = statement.Item(stTransferBooleans)) {
    if (TQLXExprToken* yes = literals->Item(fmTrueLiteral))
      options.TrueText = ddl::ClauseText(evaluator, *yes);
    if (TQLXExprToken* no = literals->Item(fmFalseLiteral))
      options.FalseText = ddl::ClauseText(evaluator, *no);
  }
  options.Headers = statement.Item(stTransferHeaders) != nullptr;
  if (TQLXExprToken* maxRows = statement.Item(stTransferMaxRows))
    options.MaxRows = ddl::ClauseInteger(evaluator, *maxRows);
  return options;
}

}  // namespace

// Import and export share the whole path and differ only in the request number and the final call.
// No token is answered in either case.
TQLXExprToken* TQLXStatementEvaluator::ExecuteTransferTable(TQLXExprToken& statement) {
  const bool import = statement.Op == sqImport;
  TQLXLocalDatabaseManager& own = DefinitionDatabase();
  TQLXLocalSessionManager& session = own.LocalSession();
  ddl::RunLogged(session, import ? REQUEST_STATEMENT_IMPORT : REQUEST_STATEMENT_EXPORT, [&] {
    const TQLXExprToken* table = statement.Item(stTransferTable);
    const std::string fileName = ddl::NameIn(statement, stTransferFile);
    const std::string storeName = ddl::NameIn(statement, stTransferStore);
    // Evaluated before the database is switched, so expressions in the clauses still run with the
    // statement's own database current.
    const TQLXTransferOptions options = TransferOptionsOf(*this, statement);
    TQLXLocalEvaluatorContext* context = CurrentContext();
    TQLXLocalDatabaseManager* target = &own;
    TQLXDatabaseManager* opened = nullptr;
    // Taken from the context rather than from own, so the guard below puts back exactly what was
    // current.
    TQLXDatabaseManager* previous = context->CurrentDatabaseManager;
    if (!table->DatabaseName.empty()) {
      opened = session.OpenDatabase(table->DatabaseName, 1);
      // An unchecked cast: it relies on the local session handing out local database managers.
      target = static_cast<TQLXLocalDatabaseManager*>(opened);
      context->SetCurrentDatabaseManager(opened);
    }
    // Back to the statement's database, and the opened one closed, however
    // the transfer ends.
    struct TRestore {
      TQLXLocalEvaluatorContext* Context;
      TQLXDatabaseManager* Previous;
      TQLXDatabaseManager* Opened;
      TQLXLocalSessionManager& Session;
      ~TRestore() {
        // The context leaves the opened database before that one is closed, so it does not go on
        // pointing at a closed manager. Without a database name this only sets the same manager
        // again.
        Context->SetCurrentDatabaseManager(Previous);
        // Null when the table names no database: the statement's own database was not opened here
        // and is not closed here.
        if (Opened != nullptr) {
          // The destructor may run while a failed transfer's exception is unwinding; a second one
          // escaping from it would end the process.
          try {
            Session.CloseDatabase(Opened);
          } catch (...) {
            // Logged by the session; the transfer's outcome is what counts.
          }
        }
      }
    } restore{context, previous, opened, session};
    // The database name has done its work in choosing the target, so only the qualifier and the
    // table name are passed. The guard runs when this callback is left, before RunLogged gets
    // control back.
    if (import)
      target->ImportTable(table->Qualifier, table->Name, options, storeName, fileName);
    else
      target->ExportTable(table->Qualifier, table->Name, options, storeName, fileName);
  });
  return nullptr;
}

}  // namespace qlx
