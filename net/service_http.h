#pragma once

#include "net/http_client.h"

namespace velmora {

// An HTTP client set up for the service clients from App(): the request log
// in App().log_dir and certificate checks as the services file says. Create
// one per call, on the calling thread.
HttpClient ServiceHttpClient();

}  // namespace velmora
