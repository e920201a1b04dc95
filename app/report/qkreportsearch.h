// The dialog that asks a report's search values: one editor per search field
// (a date editor in the user's short date format for a date), OK and Cancel.
#pragma once

#include <QDialog>
#include <vector>

#include "report/qkreport.h"

namespace tarnley {

class TQkSearchDialog : public QDialog {
  Q_OBJECT
 public:
  // The editors start at each field's expression (a date field without a
  // readable one at today's date).
  explicit TQkSearchDialog(const std::vector<TQkSearchField>& fields, QWidget* parent = nullptr);
  // The editor of the field at index (a QDateEdit, QDateTimeEdit or QLineEdit).
  QWidget* Editor(std::size_t index) const { return editors_.at(index); }
  // The editors' answers into the fields' values; false (and a box) when a
  // mandatory answer is empty or a number does not read.
  bool Collect(std::vector<TQkSearchField>& fields) const;

 private:
  std::vector<TQkSearchField> fields_;
  std::vector<QWidget*> editors_;
};

// The default asking: the dialog, modal; false when cancelled.
bool AskSearchValues(std::vector<TQkSearchField>& fields, QWidget* parent);

}  // namespace tarnley
