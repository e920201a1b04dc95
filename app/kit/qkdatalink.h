// A data link that keeps every row of its dataset in its window, so a Qt
// view can show all of them and scroll by itself: the dataset's buffered
// records are the view's rows, the link's active record its current row.
#pragma once

#include <QString>
#include <functional>
#include <vector>

#include "quillbase.h"

namespace tarnley {

// A value typed for a field, under the label its editor shows (empty: the
// field's display name).
struct TQkTypedField {
  quillbase::TQLXField* field;
  QString label;
  QString text;
};
// Writes typed values into their fields as a post takes them: an empty text
// clears the field, an unchanged one leaves it alone. When any value holds
// characters the database cannot store, the whole write is refused
// (RefuseUnheldText) before any field is written.
void WriteTypedFields(const std::vector<TQkTypedField>& typed);

class TQkAllRowsLink : public quillbase::TQLXDataLink {
 public:
  // The rows, or whether there are any, changed: a view reads them again.
  std::function<void()> OnReset;
  // The active record moved or one record's values changed.
  std::function<void()> OnMoved;
  std::function<void(bool editing)> OnEditingChanged;
  // The dataset is about to post the active record: a view writes or refuses
  // what it still holds.
  std::function<void()> OnUpdateData;

  // The rows shown (0 while the dataset is closed).
  int Rows() const { return Active() ? RecordCount() : 0; }
  // The row of the active record.
  int Current() const { return ActiveRecord(); }
  // Runs read with row as the active record, then puts the active record back.
  void AtRow(int row, const std::function<void()>& read);
  // Moves the dataset to row (posting a pending edit, as any move does).
  void MoveTo(int row);
  // The field of that name, or nil.
  quillbase::TQLXField* Field(const QString& name) const;
  // The text of field at row as a grid shows it.
  QString TextAt(int row, const QString& field);

 protected:
  void ActiveChanged() override;
  void DataSetChanged() override;
  void DataSetScrolled(std::int32_t distance) override;
  void RecordChanged(quillbase::TQLXField* field) override;
  void LayoutChanged() override;
  void EditingChanged() override;
  void UpdateData() override;

 private:
  // Widens the window to the dataset's rows (one spare for an insert).
  void Refit();
  void Reset();
  int lastRows_ = -1;
};

}  // namespace tarnley
