// The one place where an exception that no window caught is shown: a plain
// box with its message, once. The silent abort shows nothing. Nothing crosses
// Qt's event loop: the application's notify catches what a handler let go.
#pragma once

#include <QApplication>
#include <QString>
#include <exception>
#include <vector>

#include "kit/shellcommand.h"
#include "quillbase.h"

namespace tarnley {

// Shows what the exception says in a plain box (nothing for a silent abort),
// with the way forward for an error that needs the setup helper's repair;
// also writes it to stderr when asked (start-up, where no window may be up).
void ShowException(const std::exception_ptr& error, bool alsoToStderr = false);

// The setup helper's command on the data folder, to which a box adds what
// the helper is to do where only the helper can go on.
ShellCommand SetupCommand();

// For an engine error that only the setup helper's repair mends or names
// the way back for (a table whose last write did not complete, a table file
// the engine finds damaged, a table file that is missing), the paragraph a
// box adds after the error: close every copy of the program, then the
// helper's --repair. Empty for any other error. The program cannot mend
// such a table itself: it would need the table to itself, and the repair
// rebuilds what it can (an index file whole) from the rows, or says what is
// lost and which backup's restore brings it back.
QString RepairWayForward(const quillbase::EQLXError& error);

// A value a user typed into an editor, under the label the editor shows.
struct TQkTypedText {
  QString label;
  QString text;
};
// Refuses a post when a typed value holds characters the database cannot
// store: a box names each such value's label and its characters, then the
// silent abort stops the post (or the move that would post), so the record
// stays in edit with what was typed and nothing reaches the table. Returns
// when every value is held.
void RefuseUnheldText(const std::vector<TQkTypedText>& typed);

class TQkApplication : public QApplication {
 public:
  TQkApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace tarnley
