// Small HTTP and JSON helpers for the sandbox's own tests (plain cpp-httplib
// clients, so these tests do not depend on the program's HTTP client).
#pragma once

#include <memory>
#include <string>

#include <httplib.h>
#include <rapidjson/document.h>

#include "support/sandbox_fixture.h"

namespace velmora {

struct Reply {
  bool ok = false;  // an HTTP answer arrived
  int status = 0;
  std::string body;
  std::string location;
  httplib::Headers headers;
};

inline Reply ToReply(const httplib::Result& result) {
  Reply reply;
  if (!result) return reply;
  reply.ok = true;
  reply.status = result->status;
  reply.body = result->body;
  reply.location = result->get_header_value("Location");
  reply.headers = result->headers;
  return reply;
}

inline httplib::Client ClientFor(const std::string& host) {
  httplib::Client client("http://" + host);
  client.set_connection_timeout(5);
  client.set_read_timeout(30);
  return client;
}

inline Reply PostForm(const std::string& host, const std::string& path, const std::string& body) {
  return ToReply(ClientFor(host).Post(path.c_str(), body, "application/x-www-form-urlencoded"));
}

inline Reply GetPage(const std::string& host, const std::string& path,
                     const httplib::Headers& headers = {}) {
  return ToReply(ClientFor(host).Get(path.c_str(), headers));
}

// GET of an absolute "http://host:port/path" address.
inline Reply GetUrl(const std::string& url) {
  const std::string rest = url.substr(url.find("://") + 3);
  const size_t slash = rest.find('/');
  return GetPage(rest.substr(0, slash), rest.substr(slash));
}

inline rapidjson::Document Json(const std::string& text) {
  rapidjson::Document doc;
  doc.Parse(text.c_str(), text.size());
  return doc;
}

inline std::string Text(const rapidjson::Value& object, const char* key) {
  if (!object.IsObject() || !object.HasMember(key) || !object[key].IsString()) return "<none>";
  return object[key].GetString();
}

}  // namespace velmora
