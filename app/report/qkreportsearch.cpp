// The search dialog.
#include "report/qkreportsearch.h"

#include <QDateEdit>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "kit/qkformat.h"
#include "kit/qkservices.h"

namespace tarnley {
namespace {

// An operator without a case of its own reads as "like", so a new one shows that word until it
// gets a case here.
QString OperatorText(TQkSearchOperator op) {
  switch (op) {
    case TQkSearchOperator::Equal: return QStringLiteral("equal to");
    case TQkSearchOperator::NotEqual: return QStringLiteral("not equal to");
    case TQkSearchOperator::Less: return QStringLiteral("less than");
    case TQkSearchOperator::LessOrEqual: return QStringLiteral("less than or equal to");
    case TQkSearchOperator::Greater: return QStringLiteral("greater than");
    case TQkSearchOperator::GreaterOrEqual: return QStringLiteral("greater than or equal to");
    default: return QStringLiteral("like");
  }
}

}  // namespace

// Builds one form row per field, in field order, so that editors_[i] answers fields_[i]; Collect
// relies on that pairing. The fields are copied, and the editors belong to the dialog.
TQkSearchDialog::TQkSearchDialog(const std::vector<TQkSearchField>& fields, QWidget* parent)
    : QDialog(parent), fields_(fields) {
  setWindowTitle(QStringLiteral("Search"));
  auto* form = new QFormLayout;
  const QDate today = Services().Now().date();
  for (const TQkSearchField& field : fields_) {
    QWidget* editor = nullptr;
    if (field.dataType == TQkSearchDataType::Date) {
      auto* edit = new QDateEdit(this);
      edit->setDisplayFormat(ShortDateQtFormat());
      edit->setCalendarPopup(true);
      const QDate proposed = ParseShortDate(field.expression);
      edit->setDate(proposed.isValid() ? proposed : today);
      editor = edit;
    } else if (field.dataType == TQkSearchDataType::DateTime) {
      auto* edit = new QDateTimeEdit(this);
      edit->setDisplayFormat(ShortDateQtFormat() + QStringLiteral(" HH:mm"));
      edit->setCalendarPopup(true);
      // The expression has to match the editor's own display format, date and time both; anything
      // else gives an invalid value and the row starts at today's midnight.
      const QDateTime proposed = QLocale().toDateTime(field.expression, edit->displayFormat());
      edit->setDateTime(proposed.isValid() ? proposed : QDateTime(today, QTime(0, 0)));
      editor = edit;
    } else {
      editor = new QLineEdit(field.expression, this);
    }
    editor->setObjectName(field.field);
    editors_.push_back(editor);
    // Both texts go in with one call, so a "%2" inside a caption stays as it is. A caption Price
    // with Less reads "Price (less than)".
    form->addRow(QStringLiteral("%1 (%2)").arg(field.Caption(), OperatorText(field.op)), editor);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  // OK collects into a copy just to check the answers: when Collect has shown a box and returned
  // false, the dialog stays open with the input kept.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    std::vector<TQkSearchField> answers = fields_;
    if (Collect(answers)) accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
}

bool TQkSearchDialog::Collect(std::vector<TQkSearchField>& fields) const {
  std::vector<QVariant> values;
  for (std::size_t i = 0; i < fields.size() && i < editors_.size(); ++i) {
    const TQkSearchField& field = fields[i];
    QVariant value;
    // QDateEdit derives from QDateTimeEdit, so it must be tested first; the other way round a date
    // field would answer with a date and time.
    if (auto* date = qobject_cast<QDateEdit*>(editors_[i])) {
      value = date->date();
    } else if (auto* dateTime = qobject_cast<QDateTimeEdit*>(editors_[i])) {
      value = dateTime->dateTime();
    } else {
      const QString text = static_cast<QLineEdit*>(editors_[i])->text().trimmed();
      bool ok = true;
      // Empty text becomes an invalid QVariant, which the mandatory test below looks for. It is
      // never parsed, so an optional number may be left blank.
      if (text.isEmpty()) value = QVariant();
      else if (field.dataType == TQkSearchDataType::Integer) value = QLocale().toLongLong(text, &ok);
      else if (field.dataType == TQkSearchDataType::Float) value = QLocale().toDouble(text, &ok);
      else value = text;
      if (!ok) {
        Services().ShowBox(BoxKind::Error, QStringLiteral("\"%1\" is not a number.").arg(text), BoxButtons::Ok);
        return false;
      }
    }
    if (field.mandatory && !value.isValid()) {
      Services().ShowBox(BoxKind::Error, QStringLiteral("\"%1\" needs a value.").arg(field.Caption()), BoxButtons::Ok);
      return false;
    }
    values.push_back(value);
  }
  // Values are written only after every answer has passed, so a refused answer leaves the caller's
  // fields untouched.
  for (std::size_t i = 0; i < values.size(); ++i) fields[i].value = values[i];
  return true;
}

bool AskSearchValues(std::vector<TQkSearchField>& fields, QWidget* parent) {
  TQkSearchDialog dialog(fields, parent);
  if (dialog.exec() != QDialog::Accepted) return false;
  // The dialog has closed but its editors live until this function returns, so the checked answers
  // can be read again, now into the caller's fields. Cancel leaves those fields as they were.
  return dialog.Collect(fields);
}

}  // namespace tarnley
