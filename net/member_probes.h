#pragma once

#include <cstdint>
#include <string>

namespace velmora {

struct HttpResponse;

// Result of a probe of the affiliate platform's member pages. The values are
// the ones the authorization window reports to the user.
enum class MemberProbeResult : int {
  Ok = 0,             // member id found (nickname where the page has one)
  RequestFailed = 1,  // the HTTP request itself failed
  NoMemberId = 2,     // the page holds no member id, or the server answered 400-499
  Unrecognised = 3,   // none of the other cases
  NotLoggedIn = 5,    // the platform says no user is logged in
  Busy = 7,           // the platform's overload page
  Denied = 8,         // redirected to the platform's security deny page
  Limited = 9,        // redirected to the platform's access-limit page
};

// The probes read the affiliate member identity with the browser's cookies
// (App().alimama_cookie) from the platform's own pages, whose hosts come from
// App().services. They block on the network; run them on a worker thread.
// They read App() and only ReadMemberIdentity writes it.

// Reads the publisher site's context JSON. `member_id` and `nickname` are set
// only on Ok.
MemberProbeResult ProbeUnionPubContext(int64_t& member_id, std::string& nickname);

// Reads the main site's JSONP login information. On Ok `member_id` may stay 0
// when the page's id is not a plain number.
MemberProbeResult ProbeLogInfo(int64_t& member_id, std::string& nickname);

// Tells which platform page answered instead of the expected JSON: deny,
// limit or overload page, a client error, the login frame, or none of those.
MemberProbeResult ClassifyAffiliatePage(const HttpResponse& response);

// Runs the context probe and, when it yields no member id, the JSONP probe;
// a member id found is stored in App() with the nickname. Returns the result
// of the last probe run, except that a context probe sent to the deny or
// limit page keeps its Denied or Limited when the JSONP probe finds no id
// either (that probe cannot recognise those pages).
MemberProbeResult ReadMemberIdentity();

}  // namespace velmora
