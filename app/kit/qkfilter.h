// The filter dialog: per offered field a search value (alternatives joined
// by the words "or" and "and", "blank" for a null value, "%" as the LIKE
// wildcard) or a value range, matched exactly, at the start or anywhere;
// the criteria become the dataset's Filter text, every value quoted and
// every field name one of the offered fields.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>

#include "qklocate.h"
#include "quillbase.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QTabWidget;

namespace tarnley {

class TQkFilterDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TQkFilterDialog(QWidget* parent = nullptr);

  quillbase::TQLXDataSource* DataSource() const { return source_; }
  void SetDataSource(quillbase::TQLXDataSource* source) { source_ = source; }
  // The fields the user may filter on, in the order shown.
  void SetFields(const QStringList& fields);
  const QStringList& Fields() const { return offered_; }
  void SetDefaultField(const QString& field) { defaultField_ = field; }
  void SetMatchType(TQkMatchType match);
  void SetCaseSensitive(bool value);
  // The words for "or", "and" and a null value.
  void SetWords(const QString& orWord, const QString& andWord, const QString& blankWord);
  // Fills the value list the user picks from for a field.
  using SelectField = std::function<void(const QString& field, QStringList& values)>;
  void SetOnSelectField(SelectField handler) { onSelectField_ = std::move(handler); }

  // The criteria, as the dialog's pages edit them.
  struct Criterion {
    QString value;
    QString rangeFrom, rangeTo;
  };
  void SetCriterion(const QString& field, const QString& value);
  void SetRange(const QString& field, const QString& from, const QString& to);
  void ClearCriteria();
  void SetNonMatching(bool value);
  // Picks a field as the user would: its value list is filled.
  void SelectFieldNamed(const QString& field);
  QStringList ValueList() const;

  // The filter text of the criteria; on a bad value or field, empty with
  // error set.
  QString FilterText(QString* error = nullptr) const;
  // Sets the dataset's Filter and FilterOptions and switches it on (off when
  // there are no criteria); false after showing why it could not.
  bool Apply();
  // Shows the dialog; OK applies the criteria.
  int Execute();

 private:
  QString FieldCondition(const QString& field, const Criterion& criterion, QString* error) const;
  QString ValueCondition(const QString& quotedField, const quillbase::TQLXField* field,
                         const QString& value, QString* error) const;
  QString Literal(const quillbase::TQLXField* field, const QString& value, QString* error) const;
  void StoreEditors();
  void LoadEditors();
  void UpdateSummary();
  QString CurrentField() const;

  quillbase::TQLXDataSource* source_ = nullptr;
  QStringList offered_;
  QString defaultField_;
  QString orWord_ = QStringLiteral("or");
  QString andWord_ = QStringLiteral("and");
  QString blankWord_ = QStringLiteral("blank");
  SelectField onSelectField_;
  std::map<QString, Criterion> criteria_;
  QString shownField_;

  QListWidget* fieldList_ = nullptr;
  QTabWidget* pages_ = nullptr;
  QLineEdit* value_ = nullptr;
  QListWidget* values_ = nullptr;
  QLineEdit* from_ = nullptr;
  QLineEdit* to_ = nullptr;
  TQkMatchBox* match_ = nullptr;
  QCheckBox* nonMatching_ = nullptr;
  QListWidget* summary_ = nullptr;
};

}  // namespace tarnley
