// What a session asks of the execution layer, which sits above it: the
// execution layer registers one factory per process, and the session makes
// its evaluator and evaluation context through it. The session owns what the
// factory makes but sees it only as a TQLXSessionExecObject; the execution
// layer casts back to its own classes.
//
// With no factory registered (programs and tests that link no execution
// layer) a session runs without an evaluator.
//
// Thread safety: registration is atomic; register before sessions start.
#pragma once

#include <memory>

#include "qlxtypes.h"

namespace qlx {

class TQLXLocalSessionManager;

class TQLXSessionExecObject {
 public:
  virtual ~TQLXSessionExecObject() = default;
};

class TQLXSessionExecFactory {
 public:
  virtual ~TQLXSessionExecFactory() = default;
  // The session's evaluator, for its character set and NULL behaviour.
  virtual std::unique_ptr<TQLXSessionExecObject> CreateEvaluator(
      TQLXLocalSessionManager& session, Int32 characterSet, bool standardNullBehavior) = 0;
  // The session-level evaluation context; its progress, status and log
  // callbacks go to the session's Progress, StatusMessage and LogMessage.
  virtual std::unique_ptr<TQLXSessionExecObject> CreateEvaluatorContext(
      TQLXLocalSessionManager& session) = 0;
};

// Not owned; nil unregisters. Returns the factory registered before.
TQLXSessionExecFactory* RegisterSessionExecFactory(TQLXSessionExecFactory* factory);
TQLXSessionExecFactory* SessionExecFactory();

}  // namespace qlx
