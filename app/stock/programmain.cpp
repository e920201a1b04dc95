/*
 * Brings the program up, runs either the message loop or the unattended tour, and takes everything
 * down again. Each data module is registered as soon as it exists, because later steps reach it
 * through dmData() and dmDataQueries(). Teardown goes the other way, and each module is
 * unregistered before it is freed.
 */
#include "programmain.h"

#include <QGuiApplication>
#include <QScreen>
#include <cstdio>
#include <exception>

#include "dmdata.h"
#include "dmdataqueries.h"
#include "fmorrstock.h"
#include "kit/qkexceptions.h"
#include "kit/qkservices.h"
#include "stockversion.h"
#include "tour.h"

namespace tarnley {

namespace {

// Services for a run nobody watches: every box goes to stdout and is
// answered at once (Yes to a question), so the program never waits.
class UnattendedServices : public QtUiServices {
 public:
  BoxAnswer ShowBox(BoxKind, const QString& text, BoxButtons buttons) override {
    // A box stays on one line: "A\r\nB" is printed as "[box] A / B".
    std::printf("[box] %s\n", QString(text).replace(QStringLiteral("\r\n"), QStringLiteral(" / ")).toLocal8Bit().constData());
    std::fflush(stdout);
    return buttons == BoxButtons::YesNo ? BoxAnswer::Yes : BoxAnswer::Ok;
  }
};

void Centre(QWidget& window) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  QRect frame = window.frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  window.move(frame.topLeft());
}

}  // namespace

TStockProgram::TStockProgram() = default;

TStockProgram::~TStockProgram() {
  // The window goes first, while the modules its code reaches are still registered.
  window.reset();
  SetDmDataQueries(nullptr);
  queries.reset();
  SetDmData(nullptr);
  data.reset();
}

bool StartStockProgram(TStockProgram& program) {
  try {
    program.data = std::make_unique<TdmData>();
    // Registered before DataModuleCreate so that start-up code calling dmData() finds the module.
    SetDmData(program.data.get());
    if (!program.data->DataModuleCreate()) {
      SetDmData(nullptr);
      program.data.reset();
      return false;
    }
    program.queries = std::make_unique<TdmDataQueries>();
    SetDmDataQueries(program.queries.get());
    program.window = std::make_unique<TfmOrrStock>();
    program.window->setWindowTitle(QStringLiteral("Oda Tarnley Stock Database"));
    Centre(*program.window);
    program.window->show();
    return true;
  } catch (...) {
    // The same cleanup serves a throw at any step, since resetting an empty pointer does nothing.
    ShowException(std::current_exception(), true);
    program.window.reset();
    SetDmDataQueries(nullptr);
    program.queries.reset();
    SetDmData(nullptr);
    program.data.reset();
    return false;
  }
}

int ProgramMain(int argc, char** argv) {
  TQkApplication application(argc, argv);
  application.setApplicationName(QString::fromLatin1(kApplicationTitle));
  const QString tourFolder = qEnvironmentVariable("TARNLEY_TOUR_FOLDER");
  UnattendedServices unattended;
  if (!tourFolder.isEmpty()) SetServices(&unattended);
  int code = 0;
  {
    // The inner block frees the program while the application object and the unattended services
    // still exist, so a box shown during teardown is answered too.
    TStockProgram program;
    if (!StartStockProgram(program)) {
      code = 1;
    } else if (!tourFolder.isEmpty()) {
      code = RunTour(*program.window, tourFolder) ? 0 : 1;
    } else {
      code = application.exec();
    }
  }
  SetServices(nullptr);
  return code;
}

}  // namespace tarnley
