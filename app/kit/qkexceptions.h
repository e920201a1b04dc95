// The one place where an exception that no window caught is shown: a plain
// box with its message, once. The silent abort shows nothing. Nothing crosses
// Qt's event loop: the application's notify catches what a handler let go.
#pragma once

#include <QApplication>
#include <exception>

namespace tarnley {

// Shows what the exception says in a plain box (nothing for a silent abort);
// also writes it to stderr when asked (start-up, where no window may be up).
void ShowException(const std::exception_ptr& error, bool alsoToStderr = false);

class TQkApplication : public QApplication {
 public:
  TQkApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace tarnley
