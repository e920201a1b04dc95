#include "qkexceptions.h"

#include <cstdio>

#include "kit/qkservices.h"
#include "quillbase.h"

namespace tarnley {

void ShowException(const std::exception_ptr& error, bool alsoToStderr) {
  QString text;
  try {
    std::rethrow_exception(error);
  } catch (const quillbase::EQLXSilentAbort&) {
    return;
  } catch (const std::exception& e) {
    text = QString::fromUtf8(e.what());
  } catch (...) {
    text = QStringLiteral("An unexpected error occurred");
  }
  if (alsoToStderr) std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
  Services().ShowBox(BoxKind::Plain, text, BoxButtons::Ok);
}

TQkApplication::TQkApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TQkApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    ShowException(std::current_exception());
    return false;
  }
}

}  // namespace tarnley
