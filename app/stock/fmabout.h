// The About box: the program's identity from its version block, a link to
// the maker, and where the configuration and the database live with the
// engine's version.
#pragma once

#include <QDialog>

#include "quillbase.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace tarnley {

class TCoolHyperLink;

class TfmAbout : public QDialog {
  Q_OBJECT
 public:
  // The address behind the link.
  static constexpr char kContactUrl[] = "mailto:stock@pelgrave.example";

  // Builds the box and runs FormCreate; a configuration query that fails
  // raises, and there is no box.
  explicit TfmAbout(QWidget* parent = nullptr);
  ~TfmAbout() override;

  void FormCreate();

  QTabWidget* PageControl1 = nullptr;
  QLabel* ProgramIcon = nullptr;
  QLabel* ProductName = nullptr;
  QLabel* Version = nullptr;
  QLabel* CompanyName = nullptr;
  QLabel* Copyright = nullptr;
  QLabel* Comments = nullptr;
  TCoolHyperLink* CoolHyperLink1 = nullptr;
  QLineEdit* edConfigurationLocation = nullptr;
  QLineEdit* edDatabaseName = nullptr;
  QLineEdit* edDatabaseLocation = nullptr;
  QLineEdit* edQLXEngineVersion = nullptr;
  QPushButton* OKButton = nullptr;
  // The box's own configuration query; open until the box goes.
  quillbase::TQLXQuery qyConfiguration;

 protected:
  // The hover colours of the three large labels.
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace tarnley
