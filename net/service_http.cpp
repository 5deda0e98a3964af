/*
 * Builds an HttpClient from App()'s log directory and certificate-check setting.
 */
#include "net/service_http.h"

#include "app/app_context.h"

namespace velmora {

HttpClient ServiceHttpClient() {
  const AppContext& app = App();
  return HttpClient(app.log_dir, app.services.tls_verify);
}

}  // namespace velmora
