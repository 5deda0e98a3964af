// The session loop: asks the session service for the account's affiliate
// session at once, then again at most every 3 minutes for as long as no
// session is held, and sooner whenever `session_event` is signalled (the
// authorization window signals it after a successful OAuth round, velmora-sync
// when it stops). While a session is held it only waits.
//
// Runs on its own thread for as long as the program wants a session; returns
// once `stop_event` is signalled (the stopper sets stop_event and then
// session_event, so a waiting loop wakes at once). Reads and writes the
// session fields of the AppContext through the session client; never throws.
#pragma once

#include "platform/env.h"

namespace velmora {

inline constexpr uint32_t kSessionRetryMs = 180000;

void SessionLoop(Event& session_event, Event& stop_event);

// Wakes the loop and makes it return at its next turn.
void StopSessionLoop(Event& session_event, Event& stop_event);

}  // namespace velmora
