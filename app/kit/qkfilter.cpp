/*
 * Lets the user enter criteria per field and turns them into the filter of a dataset. The editors
 * show one field at a time, while criteria_ holds the texts of all of them: StoreEditors writes
 * the editors into it and LoadEditors reads them back. Apply reads criteria_ only, through
 * FilterText, FieldCondition, ValueCondition and Literal; an empty result with the error set
 * travels back up and stops the whole filter. The data source and the offered fields must be set
 * before the dialog runs.
 */
#include "qkfilter.h"

#include <QCheckBox>
#include <QDate>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QVBoxLayout>

#include "qkexceptions.h"
#include "qkservices.h"
#include "sqltext.h"

namespace tarnley {

using quillbase::TQLXFieldType;

namespace {

// Floats compare within this of the value typed.
constexpr double kFloatEpsilon = 0.0001;

// Decides how a typed value is checked and compared: text by equality or LIKE, a float within a
// tolerance, the others by equality.
enum class ValueKind { Text, Integer, Float, Date, Boolean };

// A null field and any type not listed count as text, so their values are quoted rather than
// parsed.
ValueKind KindOf(const quillbase::TQLXField* field) {
  if (field == nullptr) return ValueKind::Text;
  switch (field->DataType()) {
    case TQLXFieldType::ftSmallint:
    case TQLXFieldType::ftInteger:
    case TQLXFieldType::ftWord:
    case TQLXFieldType::ftAutoInc:
    case TQLXFieldType::ftLargeint: return ValueKind::Integer;
    case TQLXFieldType::ftFloat:
    case TQLXFieldType::ftCurrency:
    case TQLXFieldType::ftBCD: return ValueKind::Float;
    case TQLXFieldType::ftDate:
    case TQLXFieldType::ftDateTime: return ValueKind::Date;
    case TQLXFieldType::ftBoolean: return ValueKind::Boolean;
    default: return ValueKind::Text;
  }
}

}  // namespace

TQkFilterDialog::TQkFilterDialog(QWidget* parent) : QDialog(parent) {
  auto* layout = new QVBoxLayout(this);
  auto* body = new QHBoxLayout;
  layout->addLayout(body);

  auto* left = new QVBoxLayout;
  left->addWidget(new QLabel(QStringLiteral("Fields"), this));
  fieldList_ = new QListWidget(this);
  left->addWidget(fieldList_);
  nonMatching_ = new QCheckBox(QStringLiteral("Show non-matching records"), this);
  left->addWidget(nonMatching_);
  body->addLayout(left);

  auto* right = new QVBoxLayout;
  pages_ = new QTabWidget(this);
  // Made without a parent; addTab hands the page to the tab widget, which then owns it.
  auto* valuePage = new QWidget;
  auto* valueLayout = new QVBoxLayout(valuePage);
  value_ = new QLineEdit(valuePage);
  values_ = new QListWidget(valuePage);
  valueLayout->addWidget(new QLabel(QStringLiteral("Search value"), valuePage));
  valueLayout->addWidget(value_);
  valueLayout->addWidget(values_);
  match_ = new TQkMatchBox(valuePage);
  valueLayout->addWidget(match_);
  pages_->addTab(valuePage, QStringLiteral("Value"));
  auto* rangePage = new QWidget;
  auto* rangeLayout = new QFormLayout(rangePage);
  from_ = new QLineEdit(rangePage);
  to_ = new QLineEdit(rangePage);
  rangeLayout->addRow(QStringLiteral("From"), from_);
  rangeLayout->addRow(QStringLiteral("To"), to_);
  pages_->addTab(rangePage, QStringLiteral("Value range"));
  right->addWidget(pages_);
  right->addWidget(new QLabel(QStringLiteral("Summary"), this));
  summary_ = new QListWidget(this);
  summary_->setMaximumHeight(90);
  right->addWidget(summary_);
  body->addLayout(right, 1);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  QPushButton* clear = buttons->addButton(QStringLiteral("Clear All"), QDialogButtonBox::ResetRole);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    // Apply does not look at the editors, so their texts are stored first. When Apply fails the
    // dialog stays open for a correction.
    StoreEditors();
    if (Apply()) accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(clear, &QPushButton::clicked, this, [this] {
    ClearCriteria();
    // Clearing leaves the editors alone; without this reload the next StoreEditors would put the
    // old texts back into criteria_.
    LoadEditors();
  });
  connect(fieldList_, &QListWidget::currentTextChanged, this,
          [this](const QString& field) { SelectFieldNamed(field); });
  connect(values_, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* item) { value_->setText(item->text()); });
  connect(value_, &QLineEdit::editingFinished, this, [this] { StoreEditors(); });
}

void TQkFilterDialog::SetFields(const QStringList& fields) {
  // Criteria of fields no longer offered stay in criteria_, and FilterText refuses them unless
  // they are blank.
  offered_ = fields;
  fieldList_->clear();
  fieldList_->addItems(fields);
}

void TQkFilterDialog::SetMatchType(TQkMatchType match) { match_->SetValue(match); }
void TQkFilterDialog::SetCaseSensitive(bool value) { match_->SetCaseSensitive(value); }

void TQkFilterDialog::SetWords(const QString& orWord, const QString& andWord,
                               const QString& blankWord) {
  orWord_ = orWord;
  andWord_ = andWord;
  blankWord_ = blankWord;
}

void TQkFilterDialog::SetCriterion(const QString& field, const QString& value) {
  criteria_[field].value = value;
  // The editors must show the new value, or the next StoreEditors would overwrite it with the old
  // text. A range already set for the field stays and applies as well.
  if (field == shownField_) LoadEditors();
  UpdateSummary();
}

void TQkFilterDialog::SetRange(const QString& field, const QString& from, const QString& to) {
  Criterion& criterion = criteria_[field];
  criterion.rangeFrom = from;
  criterion.rangeTo = to;
  if (field == shownField_) LoadEditors();
  UpdateSummary();
}

void TQkFilterDialog::ClearCriteria() {
  criteria_.clear();
  UpdateSummary();
}

void TQkFilterDialog::SetNonMatching(bool value) { nonMatching_->setChecked(value); }

QString TQkFilterDialog::CurrentField() const { return shownField_; }

void TQkFilterDialog::StoreEditors() {
  if (shownField_.isEmpty()) return;
  // Makes an entry even when the editors are empty; FilterText and UpdateSummary skip blank ones.
  Criterion& criterion = criteria_[shownField_];
  criterion.value = value_->text();
  criterion.rangeFrom = from_->text();
  criterion.rangeTo = to_->text();
  UpdateSummary();
}

void TQkFilterDialog::LoadEditors() {
  // Looked up with find, since the index operator would add an entry for a field that is merely
  // viewed.
  const auto found = criteria_.find(shownField_);
  const Criterion criterion = found == criteria_.end() ? Criterion{} : found->second;
  value_->setText(criterion.value);
  from_->setText(criterion.rangeFrom);
  to_->setText(criterion.rangeTo);
}

void TQkFilterDialog::SelectFieldNamed(const QString& field) {
  // Also ends the recursion: setCurrentItem below raises currentTextChanged, which calls this
  // method again with shownField_ already set.
  if (field == shownField_) return;
  // Must run before shownField_ changes, or the old field's texts would be stored under the new
  // name.
  StoreEditors();
  shownField_ = field;
  const QList<QListWidgetItem*> items = fieldList_->findItems(field, Qt::MatchExactly);
  if (!items.isEmpty() && fieldList_->currentItem() != items.first())
    fieldList_->setCurrentItem(items.first());
  LoadEditors();
  values_->clear();
  if (onSelectField_ && !field.isEmpty()) {
    QStringList values;
    try {
      onSelectField_(field, values);
    } catch (...) {
      // A failing handler does not undo the choice of field; the list gets whatever values it had
      // added by then.
      ShowException(std::current_exception());
    }
    values_->addItems(values);
  }
}

QStringList TQkFilterDialog::ValueList() const {
  QStringList values;
  for (int i = 0; i < values_->count(); ++i) values << values_->item(i)->text();
  return values;
}

void TQkFilterDialog::UpdateSummary() {
  summary_->clear();
  // Walks the offered fields so that the lines follow the order shown, not the sorted order of the
  // map.
  for (const QString& field : offered_) {
    const auto found = criteria_.find(field);
    if (found == criteria_.end()) continue;
    const Criterion& criterion = found->second;
    if (!criterion.value.trimmed().isEmpty())
      summary_->addItem(field + QStringLiteral(": ") + criterion.value.trimmed());
    if (!criterion.rangeFrom.trimmed().isEmpty() || !criterion.rangeTo.trimmed().isEmpty())
      summary_->addItem(field + QStringLiteral(": ") + criterion.rangeFrom.trimmed() +
                        QStringLiteral(" .. ") + criterion.rangeTo.trimmed());
  }
}

// Gives the value as it stands in the filter text. Numbers and dates are written anew from what
// was parsed, so 007 becomes 7 and 31/12/2024 becomes DATE with the quoted text 2024-12-31. An
// empty result means the value was refused.
QString TQkFilterDialog::Literal(const quillbase::TQLXField* field, const QString& value,
                                 QString* error) const {
  const QString text = value.trimmed();
  bool ok = true;
  QString literal;
  switch (KindOf(field)) {
    case ValueKind::Text: return QuoteLiteral(value);
    case ValueKind::Integer: literal = QString::number(QLocale::c().toLongLong(text, &ok)); break;
    // The C locale takes a dot as the decimal point whatever the user's language, and 17 digits
    // are enough for a double to read back unchanged.
    case ValueKind::Float: literal = QString::number(QLocale::c().toDouble(text, &ok), 'g', 17); break;
    case ValueKind::Boolean: {
      const QString word = text.toUpper();
      ok = word == QLatin1String("TRUE") || word == QLatin1String("FALSE");
      literal = word;
      break;
    }
    case ValueKind::Date: {
      QDate date;
      // Day first, so 3/4/2024 is 3 April. The four-digit patterns refuse 3/4/24, which falls
      // through to the last one.
      for (const char* format : {"d/M/yyyy", "d-M-yyyy", "d.M.yyyy", "d/M/yy"}) {
        date = QDate::fromString(text, QString::fromLatin1(format));
        if (date.isValid()) break;
      }
      ok = date.isValid();
      literal = QStringLiteral("DATE ") + QuoteLiteral(date.toString(Qt::ISODate));
      break;
    }
  }
  // The literal built from a failed parse, such as 0, is dropped here. The field is not null at
  // this point, because a null one counts as text and has already returned.
  if (!ok) {
    if (error != nullptr)
      *error = QStringLiteral("'%1' is not a valid value for %2")
                   .arg(text, FromEngineText(field->FieldName()));
    return {};
  }
  return literal;
}

QString TQkFilterDialog::ValueCondition(const QString& quotedField,
                                        const quillbase::TQLXField* field, const QString& value,
                                        QString* error) const {
  // Tested before the type is looked at, so the blank word works for every kind of field. It must
  // be the whole alternative, in any letter case.
  if (value.trimmed().compare(blankWord_, Qt::CaseInsensitive) == 0)
    return quotedField + QStringLiteral(" IS NULL");
  const ValueKind kind = KindOf(field);
  if (kind == ValueKind::Text) {
    QString pattern = value;
    // For ab the three match types give = 'ab', LIKE 'ab%' and LIKE '%ab%'.
    if (match_->Value() == TQkMatchType::Exact) return quotedField + QStringLiteral(" = ") + QuoteLiteral(pattern);
    if (match_->Value() == TQkMatchType::Anywhere) pattern.prepend(QLatin1Char('%'));
    pattern.append(QLatin1Char('%'));
    return quotedField + QStringLiteral(" LIKE ") + QuoteLiteral(pattern);
  }
  // For a float this call only checks the value; the text it returns is not used.
  const QString literal = Literal(field, value, error);
  if (literal.isEmpty()) return {};
  if (kind == ValueKind::Float) {
    const double number = QLocale::c().toDouble(value.trimmed());
    // Equality would miss floats that differ in their last binary digits, so 2.5 is searched as
    // 2.4999 to 2.5001. The three texts go in with one arg call, so a percent sign in the field
    // name is not taken for a place marker.
    return QStringLiteral("(%1 >= %2 AND %1 <= %3)")
        .arg(quotedField, QString::number(number - kFloatEpsilon, 'g', 17),
             QString::number(number + kFloatEpsilon, 'g', 17));
  }
  return quotedField + QStringLiteral(" = ") + literal;
}

QString TQkFilterDialog::FieldCondition(const QString& name, const Criterion& criterion,
                                        QString* error) const {
  quillbase::TQLXBaseDataSet* dataSet = source_ ? source_->DataSet() : nullptr;
  // Without a dataset, or with a name it does not know, the field is null and the values are
  // treated as text.
  const quillbase::TQLXField* field =
      dataSet != nullptr ? dataSet->FindField(ToEngineText(name)) : nullptr;
  for (const QString& typed : {criterion.value, criterion.rangeFrom, criterion.rangeTo}) {
    // All three texts are checked before any condition is built, so the refusal comes ahead of
    // errors about a bad number or date.
    if (const QString refusal = UnheldSearchRefusal(name, typed.trimmed()); !refusal.isEmpty()) {
      if (error != nullptr) *error = refusal;
      return {};
    }
  }
  const QString quoted = QuoteIdentifier(name);
  QStringList parts;
  if (!criterion.value.trimmed().isEmpty()) {
    // Alternatives: "AB or CD and EF"; the words stand apart from the values.
    const QRegularExpression words(
        QStringLiteral("\\s+(%1|%2)\\s+")
            .arg(QRegularExpression::escape(orWord_), QRegularExpression::escape(andWord_)),
        QRegularExpression::CaseInsensitiveOption);
    QString condition;
    qsizetype at = 0;
    QString joiner;
    const QString text = criterion.value.trimmed();
    auto match = words.globalMatch(text);
    // Adds one alternative with the joiner found before it, which is empty for the first. False
    // means the value was refused and the error is set.
    const auto add = [&](const QString& value) {
      const QString part = ValueCondition(quoted, field, value, error);
      if (part.isEmpty()) return false;
      condition += joiner + part;
      return true;
    };
    while (match.hasNext()) {
      const QRegularExpressionMatch found = match.next();
      // For "AB or CD and EF" the matches span 2 to 6 and 8 to 13, so the loop adds AB and CD, and
      // the call after it adds EF. A word at the very start or end has no space on both sides and
      // stays part of the value.
      if (!add(text.mid(at, found.capturedStart() - at))) return {};
      joiner = found.captured(1).compare(orWord_, Qt::CaseInsensitive) == 0 ? QStringLiteral(" OR ")
                                                                           : QStringLiteral(" AND ");
      at = found.capturedEnd();
    }
    if (!add(text.mid(at))) return {};
    // The brackets keep an OR inside this field when the range and other fields are joined on with
    // AND.
    parts << QLatin1Char('(') + condition + QLatin1Char(')');
  }
  // Each end of the range is optional and inclusive: From 10 alone gives only the >= part.
  if (!criterion.rangeFrom.trimmed().isEmpty()) {
    const QString literal = Literal(field, criterion.rangeFrom, error);
    if (literal.isEmpty()) return {};
    parts << quoted + QStringLiteral(" >= ") + literal;
  }
  if (!criterion.rangeTo.trimmed().isEmpty()) {
    const QString literal = Literal(field, criterion.rangeTo, error);
    if (literal.isEmpty()) return {};
    parts << quoted + QStringLiteral(" <= ") + literal;
  }
  return parts.join(QStringLiteral(" AND "));
}

QString TQkFilterDialog::FilterText(QString* error) const {
  QStringList conditions;
  for (const auto& [name, criterion] : criteria_) {
    if (criterion.value.trimmed().isEmpty() && criterion.rangeFrom.trimmed().isEmpty() &&
        criterion.rangeTo.trimmed().isEmpty())
      continue;
    // Only an offered field may reach the filter text.
    if (!offered_.contains(name)) {
      if (error != nullptr) *error = QStringLiteral("%1 is not a field to filter on").arg(name);
      return {};
    }
    const QString condition = FieldCondition(name, criterion, error);
    // One refused field gives up the whole filter; leaving just that field out would show rows the
    // user meant to exclude.
    if (condition.isEmpty()) return {};
    conditions << condition;
  }
  // A cleared error with an empty result means there are no criteria, which Apply tells apart from
  // a failure by the error text.
  if (error != nullptr) error->clear();
  if (conditions.isEmpty()) return {};
  const QString text = conditions.join(QStringLiteral(" AND "));
  // NOT covers all the conditions together, not each one. With no criteria the return above has
  // already been taken, so an empty NOT () is never built.
  return nonMatching_->isChecked() ? QStringLiteral("NOT (") + text + QLatin1Char(')') : text;
}

bool TQkFilterDialog::Apply() {
  QString error;
  const QString text = FilterText(&error);
  if (!error.isEmpty()) {
    Services().ShowBox(BoxKind::Error, error, BoxButtons::Ok);
    return false;
  }
  auto* dataSet = dynamic_cast<quillbase::TQLXDataSet*>(source_ ? source_->DataSet() : nullptr);
  if (dataSet == nullptr) return false;
  try {
    quillbase::TQLXDataSet::TQLXFilterOptions options;
    // The box says case-sensitive and the option says the opposite, hence the negation.
    options.CaseInsensitive = !match_->CaseSensitive();
    options.NoPartialCompare = true;
    dataSet->SetFilterOptions(options);
    dataSet->SetFilter(ToEngineText(text));
    // Comes last so that a filter that was off is not switched on with its old text. An empty text
    // switches filtering off.
    dataSet->SetFiltered(!text.isEmpty());
  } catch (...) {
    ShowException(std::current_exception());
    return false;
  }
  return true;
}

int TQkFilterDialog::Execute() {
  if (fieldList_->currentItem() == nullptr) {
    // Used when no field is current in the list; otherwise the user's last field stays. With no
    // fields offered, value(0) gives an empty name instead of failing.
    const QString first = offered_.contains(defaultField_) ? defaultField_ : offered_.value(0);
    SelectFieldNamed(first);
  }
  UpdateSummary();
  return exec();
}

}  // namespace tarnley
