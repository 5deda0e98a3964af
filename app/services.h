// Addresses of every outside party, read from a services file so that a
// deployment (or a test) can point the program anywhere.
//
// Values are written as the program uses them: host[:port] plus a base path,
// without a scheme (plain HTTP), e.g. "127.0.0.1:18750/v1"; a value may start
// with "https://" for a deployment that serves TLS. Callers append the paths
// of the requests ("/auth/login", "/authorize", "/index.htm", ...).
//
// The file is INI, section [services], one key per field below (same names).
// It is the first that exists of: $VELMORA_SERVICES, <data_dir>/services.cfg,
// <exe_dir>/services.cfg. A key the file lacks keeps its built-in default,
// and with no file every field is the default: everything points at
// velmora-sandbox on loopback, primary 127.0.0.1:18750 and fallback or backup
// 127.0.0.1:18751, so a fresh checkout runs end to end:
//
//   account_api          127.0.0.1:18750/v1            + /auth/login
//   oauth_service        127.0.0.1:18750               + /tb-session/...
//   order_api            127.0.0.1:18750/v1            + /get-sc-orders
//   order_api_fallback   127.0.0.1:18751/v1
//   upload_api           127.0.0.1:18750/api           + /upload
//   upload_api_backup    127.0.0.1:18751/api
//   update_service       127.0.0.1:18750               + /velmora
//   oauth_authorize      127.0.0.1:18750/oauth         + /authorize
//   oauth_client_id      velmora                       (a value, not a host)
//   taobao_login         127.0.0.1:18750/taobao        + /member/login.jhtml
//   affiliate_domain     127.0.0.1                     (the cookie domain, no port)
//   affiliate_main       127.0.0.1:18750/alimama       + /index.htm, /getLogInfo.htm
//   affiliate_publisher  127.0.0.1:18750/pub-alimama   + /common/getUnionPubContextInfo.json
//   affiliate_security   127.0.0.1:18750/sec-alimama   + /deny.html
//   affiliate_media      127.0.0.1:18750/media-alimama + /user/limit_status.htm
//   partner_site         127.0.0.1:18750/partner       the Karvo partner site
//   maker_site           127.0.0.1:18750/maker         + /help/?name=partner
//   product_site         127.0.0.1:18750/site          the program's web site
//   web_search           127.0.0.1:18750/search        + ?q=<URL-encoded words>
//   tls_verify           1                             0/false/no/off: accept any
//                                                      certificate (test hosts)
//
// Thread safety: LoadServiceEndpoints only reads; the returned value is
// plain data.
#pragma once

#include <string>

namespace velmora {

struct ServiceEndpoints {
  std::string account_api = "127.0.0.1:18750/v1";
  std::string oauth_service = "127.0.0.1:18750";
  std::string order_api = "127.0.0.1:18750/v1";
  std::string order_api_fallback = "127.0.0.1:18751/v1";
  std::string upload_api = "127.0.0.1:18750/api";
  std::string upload_api_backup = "127.0.0.1:18751/api";
  std::string update_service = "127.0.0.1:18750";
  std::string oauth_authorize = "127.0.0.1:18750/oauth";
  std::string oauth_client_id = "velmora";
  std::string taobao_login = "127.0.0.1:18750/taobao";
  std::string affiliate_domain = "127.0.0.1";
  std::string affiliate_main = "127.0.0.1:18750/alimama";
  std::string affiliate_publisher = "127.0.0.1:18750/pub-alimama";
  std::string affiliate_security = "127.0.0.1:18750/sec-alimama";
  std::string affiliate_media = "127.0.0.1:18750/media-alimama";
  std::string partner_site = "127.0.0.1:18750/partner";
  std::string maker_site = "127.0.0.1:18750/maker";
  std::string product_site = "127.0.0.1:18750/site";
  std::string web_search = "127.0.0.1:18750/search";
  bool tls_verify = true;
};

// The text keys of the file and the fields they set, in the order above
// (tls_verify, the one flag, is read on its own).
struct ServiceKey {
  const char* key;
  std::string ServiceEndpoints::*field;
};
inline constexpr ServiceKey kServiceKeys[] = {
    {"account_api", &ServiceEndpoints::account_api},
    {"oauth_service", &ServiceEndpoints::oauth_service},
    {"order_api", &ServiceEndpoints::order_api},
    {"order_api_fallback", &ServiceEndpoints::order_api_fallback},
    {"upload_api", &ServiceEndpoints::upload_api},
    {"upload_api_backup", &ServiceEndpoints::upload_api_backup},
    {"update_service", &ServiceEndpoints::update_service},
    {"oauth_authorize", &ServiceEndpoints::oauth_authorize},
    {"oauth_client_id", &ServiceEndpoints::oauth_client_id},
    {"taobao_login", &ServiceEndpoints::taobao_login},
    {"affiliate_domain", &ServiceEndpoints::affiliate_domain},
    {"affiliate_main", &ServiceEndpoints::affiliate_main},
    {"affiliate_publisher", &ServiceEndpoints::affiliate_publisher},
    {"affiliate_security", &ServiceEndpoints::affiliate_security},
    {"affiliate_media", &ServiceEndpoints::affiliate_media},
    {"partner_site", &ServiceEndpoints::partner_site},
    {"maker_site", &ServiceEndpoints::maker_site},
    {"product_site", &ServiceEndpoints::product_site},
    {"web_search", &ServiceEndpoints::web_search},
};

// The services file that LoadServiceEndpoints would read; empty when none
// exists. Folders may be given with or without a trailing '/'.
std::string FindServicesFile(const std::string& data_dir, const std::string& exe_dir);

// The endpoints from the services file, with defaults for what it lacks.
ServiceEndpoints LoadServiceEndpoints(const std::string& data_dir, const std::string& exe_dir);

// The endpoints of one given file (defaults for what it lacks or when it is
// missing).
ServiceEndpoints ReadServicesFile(const std::string& path);

// The address a browser uses for a service value plus path: "http://" in
// front when the value carries no scheme (a browser, unlike the HTTP client,
// needs one). Pure function.
std::string BrowserAddress(const std::string& value_and_path);

}  // namespace velmora
