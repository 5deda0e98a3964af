// The control endpoint under /_sandbox/ on either host, answering loopback
// callers only: state, faults, clock, the request log, session revocation.
#include <algorithm>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "sandbox/sandbox_impl.h"

namespace velmora {

// Registers the state, fault, clock, request-log and revoke routes on one host's server. Every
// handler ignores its SandboxHost argument, so both hosts answer these routes the same way.
void Sandbox::Impl::AddControlRoutes(httplib::Server& server, SandboxHost host) {
  auto state = [this](const httplib::Request&, httplib::Response& res, SandboxHost) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    // One lock covers every field read below, so the reply shows the ports, faults and sequence
    // counter as they were at a single moment.
    std::lock_guard lock(mutex);
    w.StartObject();
    w.Key("now");
    w.String(BeijingTimeText(clock.Now()).c_str());
    w.Key("primary_port");
    w.Int(hosts[0].port.load());
    w.Key("backup_port");
    w.Int(hosts[1].port.load());
    w.Key("seed");
    w.Uint64(options.seed);
    w.Key("daily_lines");
    w.Int(options.daily_lines);
    w.Key("faults");
    w.String(FaultsText(faults).c_str());
    w.Key("last_request");
    // This is one below the next sequence number to be assigned, which is the seq of the request
    // recorded most recently.
    w.Uint64(next_seq - 1);
    w.EndObject();
    SetJson(res, buffer.GetString());
  };
  Route(server, host, "GET", "/_sandbox/?", state, true);

  Route(
      server, host, "POST", "/_sandbox/fault",
      [this](const httplib::Request& req, httplib::Response& res, SandboxHost) {
        // The parser works on a copy, so a spec that fails partway leaves the live faults
        // untouched. The mutex is held only while copying.
        SandboxFaults changed;
        std::string error;
        {
          std::lock_guard lock(mutex);
          changed = faults;
        }
        // Both the parser and SetFaults fill in error, and either failure becomes a 400 carrying
        // that text.
        if (!ApplyFaultSpec(req.body, &changed, &error) || !owner->SetFaults(changed, &error)) {
          SetJson(res, StatusJson(400, error), 400);
          return;
        }
        // The reply echoes the whole fault set that results, not only the items the request gave.
        SetJson(res, StatusJson(200, FaultsText(changed)));
      },
      true);

  Route(
      server, host, "POST", "/_sandbox/clock",
      [this](const httplib::Request& req, httplib::Response& res, SandboxHost) {
        // Only the first usable key is applied, tried in the order advance, set, reset. For
        // example, "advance=abc&reset=1" fails to parse advance, finds no set, and resets.
        const FormFields form = ParseForm(req.body);
        int64_t value = 0;
        if (auto advance = FormValue(form, "advance"); advance && ParseInt64(*advance, &value)) {
          clock.Advance(value);
        } else if (auto set = FormValue(form, "set"); set && ParseBeijingTime(*set, &value)) {
          clock.Set(value);
        } else if (FormValue(form, "reset")) {
          clock.Reset();
        } else {
          SetJson(res, StatusJson(400, "give advance=SECONDS, set=YYYY-MM-DD HH:MM:SS or reset=1"),
                  400);
          return;
        }
        SetJson(res, StatusJson(200, BeijingTimeText(clock.Now())));
      },
      true);

  Route(
      server, host, "GET", "/_sandbox/requests",
      [this](const httplib::Request& req, httplib::Response& res, SandboxHost) {
        int64_t since = 0;
        // A since value that is missing or does not parse stays 0. A negative value is clamped to
        // 0 before the unsigned cast, so since=-5 asks for Requests(0).
        if (auto s = FormValue(QueryFields(req), "since")) ParseInt64(*s, &since);
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
        w.StartArray();
        for (const RecordedRequest& r :
             owner->Requests(static_cast<uint64_t>(std::max<int64_t>(since, 0)))) {
          w.StartObject();
          w.Key("seq");
          w.Uint64(r.seq);
          w.Key("host");
          w.String(r.host == SandboxHost::kPrimary ? "primary" : "backup");
          w.Key("method");
          w.String(r.method.c_str());
          w.Key("path");
          // Path and body are written with an explicit length, so a zero byte inside them does not
          // cut the JSON string short.
          w.String(r.path.c_str(), static_cast<rapidjson::SizeType>(r.path.size()));
          w.Key("body");
          w.String(r.body.c_str(), static_cast<rapidjson::SizeType>(r.body.size()));
          w.EndObject();
        }
        w.EndArray();
        SetJson(res, buffer.GetString());
      },
      true);

  Route(
      server, host, "POST", "/_sandbox/revoke",
      [this](const httplib::Request& req, httplib::Response& res, SandboxHost) {
        int64_t user_id = 0;
        const auto value = FormValue(ParseForm(req.body), "user_id");
        // One 404 covers a missing user_id, one that does not parse, and a user who holds no
        // session.
        if (!value || !ParseInt64(*value, &user_id) || !accounts.RevokeSession(user_id)) {
          SetJson(res, StatusJson(404, "no session held for that user_id"), 404);
          return;
        }
        SetJson(res, StatusJson(200, "session revoked"));
      },
      true);
}

}  // namespace velmora
