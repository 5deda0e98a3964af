/*
 * Keeps a session: until stopped, refreshes whenever unauthorised, then waits on session_event.
 */
#include "sync/session_loop.h"

#include "app/app_context.h"
#include "net/session_client.h"

namespace velmora {

void SessionLoop(Event& session_event, Event& stop_event) {
  while (!stop_event.Wait(0)) {
    if (App().session_state() != SessionState::kAuthorised) RefreshSession();
    session_event.Wait(kSessionRetryMs);
  }
}

void StopSessionLoop(Event& session_event, Event& stop_event) {
  // Stop is set first, so the woken loop sees it at once.
  stop_event.Set();
  session_event.Set();
}

}  // namespace velmora
