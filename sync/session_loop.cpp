#include "sync/session_loop.h"

#include "net/session_client.h"
#include "sync/sync_engine_access.h"

namespace velmora {

void SessionLoop(Event& session_event, Event& stop_event) {
  while (!stop_event.Wait(0)) {
    if (SessionState() != 1) RefreshSession();
    session_event.Wait(kSessionRetryMs);
  }
}

void StopSessionLoop(Event& session_event, Event& stop_event) {
  stop_event.Set();
  session_event.Set();
}

}  // namespace velmora
