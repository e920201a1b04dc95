/*
 * Serves the values of computed columns in a row by evaluating the column's expression on the
 * first read and keeping the result until the row changes. Getters go through Computed(), which
 * evaluates on demand, while SetModified, ClearModified and ResetState merely mark the kept result
 * as stale. LoadFromStream is the other source of a result: it raises loading_, which lets the
 * setters through to result_ and holds back evaluation. Both ways end with a call to
 * NoteValueState, so that the row knows it holds value state to clear later.
 */
#include "qlxcolumn.h"
#include "qlxcompiled.h"
#include "qlxrow.h"
#include "qlxrow_internal.h"

namespace qlx {

using row_internal::TQLXFlagGuard;

std::string TQLXComputedRowValueExpr::GetDescription() const {
  // The column is asked on each call, and a column without an expression falls back to the base
  // description.
  const TQLXCompiledExpr* expr = value_.Column().ComputedExpr();
  return expr != nullptr ? expr->GetDescription() : TQLXExpr::GetDescription();
}

TQLXComputedRowValue::TQLXComputedRowValue(TQLXRowValues& values, TQLXColumn& column)
    : TQLXRowValue(values, column) {
  expr_ = std::make_unique<TQLXComputedRowValueExpr>(*this);
  // The holder does not own its tree, so this shares the column's tree.
  if (column.ComputedExpr() != nullptr) expr_->Assign(*column.ComputedExpr(), true);
  // The result takes its type, sub-type, length and scale from the column, so a reader sees the
  // declared column type whatever type the expression works in.
  result_ = TQLXContainedValue::Create<TQLXContainedRowExprValue>(values.CharacterSet());
  result_->SetTruncationCheck(false);
  result_->SetDataType(column.DataType());
  result_->SetSubType(column.SubType());
  result_->SetLength(column.Length());
  result_->SetScale(column.Scale());
  result_->SetCollation(Collation());
  EnsureComputed(false);
}

TQLXComputedRowValue::~TQLXComputedRowValue() = default;

// With need true this evaluates unless a result is already held; with need false it only drops the
// valid mark, and result_ keeps its old content until the next evaluation. It is const because
// reads trigger it, so a getter can change the cached state.
void TQLXComputedRowValue::EnsureComputed(bool need) const {
  // While the expression is being evaluated, a read that comes back to this same value returns the
  // current content of result_ instead of recursing without end.
  if (computing_ || loading_ || need == valid_) return;
  TQLXFlagGuard computing(computing_);
  if (need) {
    Values().EvaluateComputed(expr_->Root(), *result_);
    // A fresh result needs its BLOB stream rewound again on the next GetBlobStream.
    blobRewound_ = false;
    Values().NoteValueState();
  }
  // Reached only when evaluation did not throw. After an exception valid_ stays false, so the next
  // read tries again, and the guard has already cleared computing_.
  valid_ = need;
}

const TQLXContainedRowExprValue& TQLXComputedRowValue::Computed() const {
  EnsureComputed(true);
  return *result_;
}

TQLXMemoryStream& TQLXComputedRowValue::GetBlobStream() {
  EnsureComputed(true);
  TQLXMemoryStream& stream = result_->GetNativeBlob();
  // The stream is rewound once per evaluation, not on each call. A caller that has read 10 bytes
  // and asks for the stream again goes on at position 10.
  if (!blobRewound_) {
    stream.SetPosition(0);
    blobRewound_ = true;
  }
  return stream;
}

void TQLXComputedRowValue::SetModified(bool value) {
  // Any change of the row's marks can mean that a column used by the expression has a new value,
  // so the result is dropped first and computed again on the next read.
  EnsureComputed(false);
  TQLXRowValue::SetModified(value);
}

void TQLXComputedRowValue::ClearModified() {
  EnsureComputed(false);
  TQLXRowValue::ClearModified();
}

void TQLXComputedRowValue::ResetState() {
  EnsureComputed(false);
  TQLXRowValue::ResetState();
}

void TQLXComputedRowValue::LoadFromStream(TQLXMemoryStream& stream) {
  // The value read stands for the current row until the row changes, also
  // when the load fails part-way.
  struct Finish {
    TQLXComputedRowValue& value;
    // Runs on a normal return and on an exception alike, so loading_ can't stay set and leave the
    // setters open or evaluation blocked.
    ~Finish() {
      value.valid_ = true;
      value.Values().NoteValueState();
      value.loading_ = false;
    }
  } finish{*this};
  // From here the setters write to result_, and EnsureComputed returns at once, so a getter called
  // during the load can't evaluate the expression over the data being read.
  loading_ = true;
  TQLXRowValue::LoadFromStream(stream);
}

Int64 TQLXComputedRowValue::GetMemorySize() const {
  // The base figure is extended by the part of this object that goes beyond TQLXValue, then by the
  // result and the expression holder. The shared tree is left out because it belongs to the
  // column. result_ is asked directly, so measuring doesn't evaluate anything.
  return TQLXValue::GetMemorySize() +
         static_cast<Int64>(sizeof(TQLXComputedRowValue) - sizeof(TQLXValue)) +
         result_->GetMemorySize() + static_cast<Int64>(sizeof(TQLXComputedRowValueExpr));
}

// Reads answer from the evaluated result.

Int32 TQLXComputedRowValue::GetLength() const {
  return Computed().GetLength();
}
Int32 TQLXComputedRowValue::GetDataSize() const {
  return Computed().GetDataSize();
}
bool TQLXComputedRowValue::GetNullFlag() const {
  // Whether the value is null is known only after evaluation, so even this test can run the
  // expression.
  return Computed().GetNullFlag();
}
void TQLXComputedRowValue::GetNativeString(std::string& text) const {
  Computed().GetNativeString(text);
}
void TQLXComputedRowValue::GetNativeAnsiString(std::string& text) const {
  Computed().GetNativeAnsiString(text);
}
void TQLXComputedRowValue::GetNativeWideString(std::u16string& text) const {
  Computed().GetNativeWideString(text);
}
const char* TQLXComputedRowValue::GetNativeStringBuffer(Int32& count) const {
  return Computed().GetNativeStringBuffer(count);
}
const char16_t* TQLXComputedRowValue::GetNativeWideBuffer(Int32& count) const {
  return Computed().GetNativeWideBuffer(count);
}
void TQLXComputedRowValue::GetNativeBytes(TQLXBytes& bytes) const {
  Computed().GetNativeBytes(bytes);
}
const UInt8* TQLXComputedRowValue::GetNativeBytesBuffer(Int32& count) const {
  return Computed().GetNativeBytesBuffer(count);
}
bool TQLXComputedRowValue::GetNativeBoolean() const {
  return Computed().GetNativeBoolean();
}
Int16 TQLXComputedRowValue::GetNativeSmallInt() const {
  return Computed().GetNativeSmallInt();
}
Int32 TQLXComputedRowValue::GetNativeInteger() const {
  return Computed().GetNativeInteger();
}
Int64 TQLXComputedRowValue::GetNativeLargeInt() const {
  return Computed().GetNativeLargeInt();
}
Int64 TQLXComputedRowValue::GetNativeDecimal() const {
  return Computed().GetNativeDecimal();
}
double TQLXComputedRowValue::GetNativeFloat() const {
  return Computed().GetNativeFloat();
}

// Writes reach the result only while a stream load fills it.

void TQLXComputedRowValue::SetLength(Int32 length) {
  // Outside a load a write to a computed column is dropped silently, without an error; the same
  // holds for the setters below.
  if (loading_) result_->SetLength(length);
}
void TQLXComputedRowValue::SetDataSize(Int32 size) {
  if (loading_) result_->SetDataSize(size);
}
void TQLXComputedRowValue::SetNullFlag(bool value) {
  if (loading_) result_->SetNullFlag(value);
}
void TQLXComputedRowValue::SetNativeString(std::string_view text) {
  if (loading_) result_->SetNativeString(text);
}
void TQLXComputedRowValue::SetNativeAnsiString(std::string_view text) {
  if (loading_) result_->SetNativeAnsiString(text);
}
void TQLXComputedRowValue::SetNativeWideString(std::u16string_view text) {
  if (loading_) result_->SetNativeWideString(text);
}
void TQLXComputedRowValue::SetNativeBytes(const TQLXBytes& bytes) {
  if (loading_) result_->SetNativeBytes(bytes);
}
void TQLXComputedRowValue::SetNativeBlob(TQLXMemoryStream* source, Int32 count) {
  if (loading_) result_->SetNativeBlob(source, count);
}
void TQLXComputedRowValue::SetNativeBoolean(bool value) {
  if (loading_) result_->SetNativeBoolean(value);
}
void TQLXComputedRowValue::SetNativeSmallInt(Int16 value) {
  if (loading_) result_->SetNativeSmallInt(value);
}
void TQLXComputedRowValue::SetNativeInteger(Int32 value) {
  if (loading_) result_->SetNativeInteger(value);
}
void TQLXComputedRowValue::SetNativeLargeInt(Int64 value) {
  if (loading_) result_->SetNativeLargeInt(value);
}
void TQLXComputedRowValue::SetNativeDecimal(Int64 value) {
  if (loading_) result_->SetNativeDecimal(value);
}
void TQLXComputedRowValue::SetNativeFloat(double value) {
  if (loading_) result_->SetNativeFloat(value);
}

}  // namespace qlx
