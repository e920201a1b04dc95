/*
 * Stands for a table reference whose cursor is closed. Reading a column ends in a cursor error
 * that names the reference and its place in the SQL text, while the calls that look for a first,
 * next or joined row quietly answer false. A loop over the rows therefore ends at once, and only a
 * read of a value raises the error. The table reference node supplies the name, the position and
 * the joins.
 */
#include "qlxcursorvalue.h"

#include "qlxerror.h"
#include "qlxerrorcodes.h"
#include "qlxquote.h"
#include "qlxstring.h"
#include "qlxlocaleval.h"

namespace qlx {

TQLXCursorValue::TQLXCursorValue(TQLXLocalExprEvaluator& evaluator, TQLXExprToken& tableReference,
                                 TQLXCharacterSet characterSet)
    : TQLXReferenceValue(characterSet), evaluator_(evaluator), node_(tableReference) {}

TQLXCursorValue::~TQLXCursorValue() = default;

// Asks for column 1, so in this class it ends in the closed-cursor error as well.
TQLXValue& TQLXCursorValue::GetTargetValue() const { return ColumnValue(1); }
// Has no return statement because RaiseClosedCursor throws on every path; the column number plays
// no part.
TQLXValue& TQLXCursorValue::ColumnValue(Int32) const {
  RaiseClosedCursor(node_.Name, node_.Line, node_.Column);
}
void TQLXCursorValue::Open() {}
void TQLXCursorValue::RaiseClosedCursor(const std::string& name, Int32 line, Int32 column) {
  throw EQLXException(ecCursor, FormatText("An error occurred with the cursor %s at line %s and column %s (%s)",
                                       {name, std::to_string(line), std::to_string(column),
                                        "An attempt was made to access a closed cursor"}));
}
std::string TQLXCursorValue::DisplayName() const { return node_.Name; }
bool TQLXCursorValue::CursorFirst() { return false; }
bool TQLXCursorValue::CursorNext() { return false; }
bool TQLXCursorValue::JoinFirst(TQLXJoinRun&, bool) { return false; }
bool TQLXCursorValue::JoinNext(TQLXJoinRun&, bool) { return false; }
bool TQLXCursorValue::AllLinksFirst(TQLXJoinRun&) { return false; }
bool TQLXCursorValue::JoinLinkFirst(TQLXExprToken&, TQLXJoinRun&) { return false; }
bool TQLXCursorValue::JoinNextLink(Int32, TQLXJoinRun&) { return false; }
// The cast gives null both when the token has no value and when its value is of another class, so
// callers must test the result.
TQLXCursorValue* TQLXCursorValue::Of(const TQLXExprToken& tableReference) {
  return dynamic_cast<TQLXCursorValue*>(tableReference.Value());
}
void TQLXCursorValue::ReadRow() {}
void TQLXCursorValue::ReadNullRow() {}
TQLXExprToken* TQLXCursorValue::Links() const { return node_.Item(tiJoins); }

}  // namespace qlx
