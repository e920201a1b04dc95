// The setup helper's scratch folders in the temporary folder, and the
// signals that end a run while it has one.
//
// A scratch folder ("tarnley-setup-XXXXXX" in TMPDIR) holds a whole restored
// copy of the database while a restore checks which of its other backups can
// be read. Its run holds an exclusive flock() on the folder for its life,
// which the kernel drops with the process: a folder whose lock can be taken
// was left by a run that was killed (SIGKILL, a machine gone down), and the
// next run of the helper removes it. A living run's folder is never touched,
// whatever its process number.
//
// SIGINT, SIGTERM and SIGHUP end the helper at once, as they always did:
// whatever it was writing in the user's data folder is left to the engine's
// intents and the set-up's mark, which the next run or open settles. Only
// while a scratch check runs (ScratchCheck), where nothing of the user's is
// written, a signal asks the check to stop at its next safe point instead:
// the engine on the scratch configuration stops, the scratch folder goes,
// and then the helper ends by the same signal.
#pragma once

#include <QString>

namespace tarnley::setup {

// Installs the helper's handler of SIGINT, SIGTERM and SIGHUP, each unless
// the helper was started ignoring it. REQUIRES: first thing in main, before
// any other thread starts.
void HandleEndingSignals();

// Whether a signal asked the scratch check to stop. Safe for concurrent use.
bool StopAsked();

// While one lives, a signal that would end the helper asks the check to stop
// (StopAsked) and is held; when it goes, a signal held ends the helper by
// that signal. REQUIRES: it outlives the check's engine and scratch folder.
class ScratchCheck {
 public:
  ScratchCheck();
  ~ScratchCheck();
  ScratchCheck(const ScratchCheck&) = delete;
  ScratchCheck& operator=(const ScratchCheck&) = delete;
};

// A scratch folder of the helper in the temporary folder, made with only
// its owner's rights and locked for the life of the object, which removes it
// with all it holds.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  bool IsValid() const { return fd_ >= 0; }
  QString Path() const { return path_; }
  // Why the folder could not be made; empty when it was.
  QString ErrorString() const { return error_; }

 private:
  int fd_ = -1;
  QString path_;
  QString error_;
};

// Removes the scratch folders that runs of the helper which are gone left in
// the temporary folder: real folders (never a link) of this user named with
// the helper's prefix whose lock can be taken, with all they hold, never
// following a link inside them.
void RemoveStaleScratch();

}  // namespace tarnley::setup
