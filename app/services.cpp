#include "app/services.h"

#include <stdlib.h>
#include <sys/stat.h>

#include "common/text.h"
#include "platform/ini_file.h"

namespace velmora {

namespace {

bool IsFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string InFolder(const std::string& folder, const char* name) {
  if (folder.empty()) return "";
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

std::string FindServicesFile(const std::string& data_dir, const std::string& exe_dir) {
  const char* overridden = getenv("VELMORA_SERVICES");
  for (const std::string& candidate :
       {std::string(overridden ? overridden : ""), InFolder(data_dir, "services.cfg"),
        InFolder(exe_dir, "services.cfg")}) {
    if (IsFile(candidate)) return candidate;
  }
  return "";
}

ServiceEndpoints ReadServicesFile(const std::string& path) {
  ServiceEndpoints s;
  if (path.empty()) return s;
  struct Field {
    const char* key;
    std::string* value;
  } fields[] = {
      {"account_api", &s.account_api},
      {"oauth_service", &s.oauth_service},
      {"order_api", &s.order_api},
      {"order_api_fallback", &s.order_api_fallback},
      {"upload_api", &s.upload_api},
      {"upload_api_backup", &s.upload_api_backup},
      {"update_service", &s.update_service},
      {"oauth_authorize", &s.oauth_authorize},
      {"oauth_client_id", &s.oauth_client_id},
      {"taobao_login", &s.taobao_login},
      {"affiliate_domain", &s.affiliate_domain},
      {"affiliate_main", &s.affiliate_main},
      {"affiliate_publisher", &s.affiliate_publisher},
      {"affiliate_security", &s.affiliate_security},
      {"affiliate_media", &s.affiliate_media},
      {"partner_site", &s.partner_site},
      {"maker_site", &s.maker_site},
      {"product_site", &s.product_site},
      {"web_search", &s.web_search},
  };
  for (const Field& field : fields) {
    std::optional<std::string> value = FindIniValue(path, "services", field.key);
    // An empty value is as good as a missing one: no host is empty.
    if (value && !value->empty()) *field.value = *value;
  }
  std::string verify = ToLowerWide(ReadIniValue(path, "services", "tls_verify", ""));
  if (verify == "0" || verify == "false" || verify == "no" || verify == "off") s.tls_verify = false;
  return s;
}

ServiceEndpoints LoadServiceEndpoints(const std::string& data_dir, const std::string& exe_dir) {
  return ReadServicesFile(FindServicesFile(data_dir, exe_dir));
}

}  // namespace velmora
