/*
 * Keeps the link's buffer as wide as its dataset, so a view's row number is also a buffer index,
 * and turns dataset notifications into view callbacks. Opening, closing and data changes end in
 * OnReset; scrolls and record changes raise OnMoved unless rows were shifted or their count
 * differs from the last reset. WriteTypedFields stands apart, checking all typed texts before it
 * writes any.
 */
#include "qkdatalink.h"

#include "qkexceptions.h"
#include "sqltext.h"

namespace tarnley {

using quillbase::TQLXBaseDataSet;
using quillbase::TQLXField;

void WriteTypedFields(const std::vector<TQkTypedField>& typed) {
  std::vector<TQkTypedText> texts;
  for (const TQkTypedField& value : typed)
    texts.push_back({value.label.isEmpty() ? FromEngineText(value.field->DisplayName()) : value.label, value.text});
  RefuseUnheldText(texts);
  for (const TQkTypedField& value : typed) {
    const std::string text = ToEngineText(value.text);
    TQLXField& field = *value.field;
    // Emptying a null field counts as no change, so nothing is written.
    if (field.IsNull() ? text.empty() : field.AsString() == text) continue;
    if (text.empty()) field.Clear();
    else field.SetAsString(text);
  }
}

void TQkAllRowsLink::AtRow(int row, const std::function<void()>& read) {
  // The active record is put back on both paths, or a failed read would leave the link on the
  // wrong row.
  const int saved = ActiveRecord();
  SetActiveRecord(row);
  try {
    read();
  } catch (...) {
    SetActiveRecord(saved);
    throw;
  }
  SetActiveRecord(saved);
}

void TQkAllRowsLink::MoveTo(int row) {
  TQLXBaseDataSet* dataSet = DataSet();
  // Staying on the same row must not count as a move, since a move posts a pending edit.
  if (dataSet == nullptr || !Active() || row == ActiveRecord()) return;
  dataSet->MoveBy(row - ActiveRecord());
}

TQLXField* TQkAllRowsLink::Field(const QString& name) const {
  TQLXBaseDataSet* dataSet = DataSet();
  if (dataSet == nullptr || !Active()) return nullptr;
  return dataSet->FindField(ToEngineText(name));
}

QString TQkAllRowsLink::TextAt(int row, const QString& name) {
  TQLXField* field = Field(name);
  if (field == nullptr || row < 0 || row >= Rows()) return {};
  QString text;
  AtRow(row, [&] { text = FromEngineText(field->DisplayText()); });
  return text;
}

void TQkAllRowsLink::Refit() {
  TQLXBaseDataSet* dataSet = DataSet();
  if (dataSet == nullptr || !Active()) return;
  // 30 records get 31 slots.
  SetBufferCount(dataSet->RecordCount() + 1);
}

void TQkAllRowsLink::Reset() {
  // Stored before the callback, so notifications raised inside it compare with the new count.
  lastRows_ = Rows();
  if (OnReset) OnReset();
}

void TQkAllRowsLink::ActiveChanged() {
  Refit();
  Reset();
}

void TQkAllRowsLink::DataSetChanged() {
  Refit();
  Reset();
}

void TQkAllRowsLink::LayoutChanged() { DataSetChanged(); }

void TQkAllRowsLink::DataSetScrolled(std::int32_t distance) {
  // With every row in the window only an insert or a delete shifts it.
  if (distance != 0 || Rows() != lastRows_) {
    Reset();
    return;
  }
  if (OnMoved) OnMoved();
}

void TQkAllRowsLink::RecordChanged(TQLXField* /*field*/) {
  if (Rows() != lastRows_) {
    Reset();
    return;
  }
  if (OnMoved) OnMoved();
}

void TQkAllRowsLink::EditingChanged() {
  if (OnEditingChanged) OnEditingChanged(Editing());
}

void TQkAllRowsLink::UpdateData() {
  if (OnUpdateData) OnUpdateData();
}

}  // namespace tarnley
