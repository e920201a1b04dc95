#include "qlxlocalentry.h"

#include "qlxerror.h"
#include "qlxlocalexec.h"
#include "qlxlocalsession.h"

namespace qlx {

std::unique_ptr<TQLXSessionManager> CreateLocalSession(TQLXEngineManager& engine) {
  // A program that registered a factory of its own (a test's fake) keeps it.
  if (SessionExecFactory() == nullptr) RegisterLocalSessionExec();
  return std::make_unique<TQLXMixedSessionManager>(&engine, true, false);
}

TQLXEngineManagerSettings& LocalSessionSettings(TQLXSessionManager& session) {
  auto* local = dynamic_cast<TQLXLocalSessionManager*>(&session);
  if (local == nullptr) throw EQLXRuntimeError("The session is not a local session");
  return local->Settings();
}

}  // namespace qlx
