// The local engine as the data-access components reach it: a new local
// session over an engine manager, with this layer's execution wired in, and
// the session's private copy of the engine settings. The components see only
// the abstract session through it, never the local session's internals.
//
// Thread safety: as the local session's; the execution layer is registered
// once per process, on the first session made here.
#pragma once

#include <memory>

namespace qlx {

class TQLXEngineManager;
class TQLXEngineManagerSettings;
class TQLXSessionManager;

// A local session of engine (not yet connected) that builds the
// configuration's system tables and takes no lock on its engine entry.
// REQUIRES: engine outlives the session.
std::unique_ptr<TQLXSessionManager> CreateLocalSession(TQLXEngineManager& engine);

// The private engine settings of a session made by CreateLocalSession; they
// change only while it is not connected.
TQLXEngineManagerSettings& LocalSessionSettings(TQLXSessionManager& session);

}  // namespace qlx
