/*
 * Builds a fixed-size dialog with two tabs: the program's version texts with a contact link, and
 * read-only details of the configuration, database and engine. The constructor creates the widgets
 * first and then calls FormCreate, which fills them from compiled-in constants, the startup ini
 * file and a path looked up through qyConfiguration. That query runs in the main data module's
 * session; without a module the lookup is skipped and the path stays blank. The three large labels
 * change colour under the mouse because the dialog is installed as their event filter.
 */
#include "fmabout.h"

#include <QApplication>
#include <QEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

#include "coolhyperlink.h"
#include "dmdata.h"
#include "inifile.h"
#include "kit/sqltext.h"
#include "stockversion.h"

namespace tarnley {

namespace {

// The Windows colours the labels take: maroon at rest, red under the mouse.
const QColor kMaroon(128, 0, 0);
const QColor kRed(255, 0, 0);

// A pixel size does not follow the screen's DPI as a point size would, so the text keeps its
// proportion to the dialog's fixed size.
QFont AboutFont(const char* family, int pixels) {
  QFont font(QString::fromLatin1(family));
  font.setPixelSize(pixels);
  return font;
}

// Works on a copy of the widget's palette, so its other colours stay as they were. WindowText is
// the role a QLabel draws its text in.
void SetTextColour(QWidget& widget, const QColor& colour) {
  QPalette colours = widget.palette();
  colours.setColor(QPalette::WindowText, colour);
  widget.setPalette(colours);
}

}  // namespace

// The widgets belong to Qt's parent tree and are not deleted by hand. If FormCreate throws,
// ~TfmAbout does not run, but the QDialog base still deletes the children.
TfmAbout::TfmAbout(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fmAbout"));
  setWindowTitle(QStringLiteral("About"));
  setFixedSize(502, 287);
  auto* layout = new QVBoxLayout(this);
  PageControl1 = new QTabWidget(this);
  layout->addWidget(PageControl1, 1);

  auto* application = new QWidget(PageControl1);
  auto* grid = new QGridLayout(application);
  ProgramIcon = new QLabel(application);
  ProgramIcon->setFixedSize(64, 64);
  ProgramIcon->setScaledContents(true);
  grid->addWidget(ProgramIcon, 0, 0, 3, 1, Qt::AlignTop);
  // Creates a label, stores it in the member passed by reference and places it in column 1 beside
  // the icon. The text stays empty until FormCreate.
  const auto label = [&](QLabel*& target, const char* name, const char* family, int pixels, int row) {
    target = new QLabel(application);
    target->setObjectName(QString::fromLatin1(name));
    target->setFont(AboutFont(family, pixels));
    grid->addWidget(target, row, 1);
  };
  label(ProductName, "ProductName", "Comic Sans MS", 24, 0);
  label(Version, "Version", "Comic Sans MS", 24, 1);
  label(CompanyName, "CompanyName", "Comic Sans MS", 21, 2);
  label(Copyright, "Copyright", "Times New Roman", 16, 3);
  label(Comments, "Comments", "Times New Roman", 16, 4);
  // Has to follow the label calls above, since the three members are null before them.
  for (QLabel* large : {ProductName, Version, CompanyName}) {
    SetTextColour(*large, kMaroon);
    large->setAttribute(Qt::WA_Hover);
    large->installEventFilter(this);
  }
  CoolHyperLink1 = new TCoolHyperLink(application);
  CoolHyperLink1->setObjectName(QStringLiteral("CoolHyperLink1"));
  CoolHyperLink1->setText(QStringLiteral("Contact Pelgrave"));
  QFont linkFont = AboutFont("Arial", 13);
  linkFont.setUnderline(true);
  CoolHyperLink1->setFont(linkFont);
  CoolHyperLink1->SetURL(QString::fromLatin1(kContactUrl));
  grid->addWidget(CoolHyperLink1, 5, 1, Qt::AlignLeft);
  // Row 6 holds nothing and takes the spare height, which keeps the labels and the link packed at
  // the top.
  grid->setRowStretch(6, 1);
  grid->setColumnStretch(1, 1);
  PageControl1->addTab(application, QStringLiteral("Application"));

  auto* database = new QWidget(PageControl1);
  database->setFont(AboutFont("Arial", 13));
  auto* form = new QFormLayout(database);
  // Read-only edits, unlike plain labels, let the user scroll through a long path and copy it.
  const auto edit = [&](QLineEdit*& target, const char* name, const QString& caption) {
    target = new QLineEdit(database);
    target->setObjectName(QString::fromLatin1(name));
    target->setReadOnly(true);
    form->addRow(caption, target);
  };
  edit(edConfigurationLocation, "edConfigurationLocation", QStringLiteral("Configuration Location"));
  edit(edDatabaseName, "edDatabaseName", QStringLiteral("Database Name"));
  edit(edDatabaseLocation, "edDatabaseLocation", QStringLiteral("Database Location"));
  edit(edQLXEngineVersion, "edQLXEngineVersion", QStringLiteral("QLX Engine Version"));
  PageControl1->addTab(database, QStringLiteral("Database"));

  OKButton = new QPushButton(QStringLiteral("OK"), this);
  OKButton->setObjectName(QStringLiteral("OKButton"));
  OKButton->setDefault(true);
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(OKButton);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  // Focus starts on OK, so the keyboard can close the box at once; Tab then moves on to the link.
  setTabOrder(OKButton, CoolHyperLink1);
  OKButton->setFocus();
  FormCreate();
}

TfmAbout::~TfmAbout() { qyConfiguration.Close(); }

void TfmAbout::FormCreate() {
  // Without an application icon the style's computer icon stands in, since a null icon would give
  // an empty picture.
  const QIcon icon = QApplication::windowIcon().isNull() ? style()->standardIcon(QStyle::SP_ComputerIcon)
                                                         : QApplication::windowIcon();
  ProgramIcon->setPixmap(icon.pixmap(64, 64));
  ProductName->setText(QString::fromUtf8(kProductName));
  Version->setText(QString::fromUtf8(kFileVersion));
  CompanyName->setText(QString::fromUtf8(kCompanyName));
  Copyright->setText(QString::fromUtf8(kLegalCopyright));
  Comments->setText(QString::fromUtf8(kComments));

  const QString ini = TdmData::StartupIniPath();
  const QString configLocation = ReadIniString(ini, QStringLiteral("DB"), QStringLiteral("ConfigLocation"));
  // Serves twice: it is shown as it is, and it is the key that finds the path in the Databases
  // table.
  const QString databaseName = ReadIniString(ini, QStringLiteral("DB"), QStringLiteral("Database"));

  TdmData* module = dmData();
  QString path;
  if (module != nullptr) {
    // Closing first lets FormCreate run again without changing the session or statement of an open
    // query.
    qyConfiguration.Close();
    qyConfiguration.SetSessionName(module->QLXSession1.SessionName());
    qyConfiguration.SetDatabaseName("Configuration");
    // The name travels as a parameter and not inside the text, so a quote in it cannot break the
    // statement.
    qyConfiguration.SetSQLText("SELECT Path FROM Databases WHERE Name = :Name");
    quillbase::TQLXParam& name = qyConfiguration.ParamByName("Name");
    name.DataType = quillbase::TQLXFieldType::ftString;
    name.Value = ToEngineText(databaseName);
    qyConfiguration.Open();
    // When no row matches, path stays empty and the location is shown blank instead of raising an
    // error.
    if (!qyConfiguration.IsEmpty()) path = FromEngineText(qyConfiguration.FieldByName("Path").AsString());
  }
  edConfigurationLocation->setText(configLocation);
  edDatabaseName->setText(databaseName);
  edDatabaseLocation->setText(path);
  // With no module there is no engine to ask, so the library's own version constant is shown.
  edQLXEngineVersion->setText(
      QString::fromStdString(module != nullptr ? module->QLXEngine1.EngineVersion() : quillbase::kEngineVersion));
}

bool TfmAbout::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
    // The cast gives null for anything but a QLabel. The three members are set before the filter
    // is installed, so a null label matches none of them.
    if (auto* label = qobject_cast<QLabel*>(watched);
        label == ProductName || label == Version || label == CompanyName)
      SetTextColour(*label, event->type() == QEvent::Enter ? kRed : kMaroon);
  }
  // Passing the event on, and not returning true, lets the label still receive its own Enter and
  // Leave.
  return QDialog::eventFilter(watched, event);
}

}  // namespace tarnley
