// The one engine behind every engine component: the engine manager, the
// settings, the events and the registry of session components.
//
// Thread safety: the settings, engine type and events belong to the
// program's main thread. The registry and the auto-session numbers are
// guarded by a re-entrant section; the walks that call into sessions
// (DisconnectSessions, FreeSessions) walk a copy and hold the section only
// to check that a session is still registered.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "quillbase.h"

namespace qlx {
class TQLXEngineManagerSettings;
}

namespace quillbase {

class TQLXEngineInstance {
 public:
  TQLXEngineInstance();
  // Stops the engine (errors swallowed), frees DefaultSession, disconnects
  // and lets go of every other session, then frees the engine manager.
  ~TQLXEngineInstance();

  void SetDefaults();
  void SetActive(bool value);
  // "Cannot perform this operation when the engine has been started".
  void CheckNotStarted() const;
  void SetEngineType(TQLXEngineType value);

  void RegisterSession(TQLXSession& session);
  void UnregisterSession(TQLXSession& session);
  bool IsRegistered(const TQLXSession& session) const;
  TQLXSession* FindSession(const std::string& name) const;
  TQLXSession& GetSession(const std::string& name) const;
  // From the last registered to the first.
  void DisconnectSessions();
  void FreeSessions();
  std::int32_t AllocateAutoSessionNumber();
  void ReleaseAutoSessionNumber(std::int32_t number);

  // Fires event with its recorded sender.
  void Fire(TQLXEngineEvent event);
  // A component that goes takes its handlers with it.
  void ForgetSender(const TQLXEngine& engine);

  qlx::TQLXEngineManager& Manager() { return *manager_; }

  TQLXEngineSettings settings;
  bool storeActive = true;
  bool useLocalSessionEngineSettings = false;
  TQLXEngineType engineType = TQLXEngineType::etClient;
  struct Handler {
    TQLXNotifyEvent handler;
    TQLXEngine* sender = nullptr;
  };
  Handler events[4];

 private:
  void Start();
  void Stop();

  std::unique_ptr<qlx::TQLXEngineManager> manager_;
  mutable std::recursive_mutex section_;
  std::vector<TQLXSession*> sessions_;
  std::vector<bool> autoNumbers_;
};

// Nil when no engine component lives.
TQLXEngineInstance* EngineInstance();
// The instance, or "The engine runtime has ended" as a database error.
TQLXEngineInstance& RequireEngineInstance();

// Adjusts value as a setter does: extensions get their ".", an empty one
// keeps current's, the log size its minimum, secrets differing from
// current's in trailing blanks only stay current's.
TQLXEngineSettings AdjustSettings(const TQLXEngineSettings& value,
                                  const TQLXEngineSettings& current);
bool SameSettings(const TQLXEngineSettings& a, const TQLXEngineSettings& b);
// Copies settings into the engine's, in the engine's order.
void ApplySettings(const TQLXEngineSettings& settings, qlx::TQLXEngineManagerSettings& target,
                   bool withExclusiveAccess);

}  // namespace quillbase
