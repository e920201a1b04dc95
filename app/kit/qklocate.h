// The locate dialog: finds a record of a data source's dataset whose search
// field matches a value anywhere in it, at its start or exactly, with or
// without regard to case. Find First searches from the first record (an
// exact or leading match through the dataset's Locate), Find Next from the
// record after the current one.
#pragma once

#include <QDialog>
#include <QGroupBox>
#include <QString>

#include "quillbase.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;

namespace tarnley {

enum class TQkMatchType { Anywhere, Start, Exact };

// Whether text matches value by the match type (case-insensitive unless
// caseSensitive).
bool TextMatches(const QString& text, const QString& value, TQkMatchType match, bool caseSensitive);

// Why a search of field for text cannot be made when text holds characters
// the database cannot store (no record can hold them, and the engine would
// look for '?' in their place); empty when it holds none.
QString UnheldSearchRefusal(const QString& field, const QString& text);

// The three match types as a box of radio buttons (and a case choice).
class TQkMatchBox : public QGroupBox {
 public:
  explicit TQkMatchBox(QWidget* parent);
  TQkMatchType Value() const;
  void SetValue(TQkMatchType match);
  bool CaseSensitive() const;
  void SetCaseSensitive(bool value);

 private:
  QRadioButton* exact_ = nullptr;
  QRadioButton* start_ = nullptr;
  QRadioButton* anywhere_ = nullptr;
  QCheckBox* caseSensitive_ = nullptr;
};

class TQkLocateDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TQkLocateDialog(QWidget* parent = nullptr);

  quillbase::TQLXDataSource* DataSource() const { return source_; }
  // The fields offered are the dataset's, by name.
  void SetDataSource(quillbase::TQLXDataSource* source);
  QString SearchField() const;
  void SetSearchField(const QString& field);
  QString SearchValue() const;
  void SetSearchValue(const QString& value);
  TQkMatchType MatchType() const;
  void SetMatchType(TQkMatchType match);
  bool CaseSensitive() const;
  void SetCaseSensitive(bool value);

  // True when a record was found (the dataset is on it); else the box
  // "No match found" (when showMessages) and the dataset stays where it was.
  bool FindFirst();
  bool FindNext();
  void SetShowMessages(bool value) { showMessages_ = value; }
  // Shows the dialog modally, its fields filled from the dataset.
  int Execute();
  // Fills the fields from the dataset (also done by Execute).
  void Prepare();

 private:
  bool Find(bool fromStart);
  bool Scan(quillbase::TQLXBaseDataSet& dataSet, quillbase::TQLXField& field, bool fromStart);
  bool Report(bool found);

  quillbase::TQLXDataSource* source_ = nullptr;
  QComboBox* fields_ = nullptr;
  QLineEdit* value_ = nullptr;
  TQkMatchBox* match_ = nullptr;
  QString wantedField_;
  bool showMessages_ = true;
};

}  // namespace tarnley
