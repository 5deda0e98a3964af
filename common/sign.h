#pragma once

// The `sign` parameter of requests to the account, session, order and upload
// services: the lower-case MD5 hex digest of a short text that joins a fixed
// prefix with values of the request.
//
// Each request's sign text is built here, in one place, by a named function;
// callers pass the values and put the result into the request unchanged.
// Pure functions; safe from any thread; they cannot fail.

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

// MD5 hex of a wide text hashed one byte per UTF-16 code unit (see Md5).
std::string SignText(std::string_view wide_text);

// MD5 hex of the text's UTF-8 bytes (after a pass through the ANSI code set),
// followed by the digest's characters 12, 5, 8, 2, 16 and 20: 38 characters.
std::string UploadSign(std::string_view wide_text);

// Session query by account: "zupa:<user_id>".
std::string SessionQuerySign(int64_t user_id);

// Session query by the shared-session mobile number: "zupa:<mobile>".
std::string SessionQueryByMobileSign(std::string_view mobile);

// Session upload: "zupa:<user_id>&<session_key>".
std::string SessionUpdateSign(int64_t user_id, std::string_view session_key);

// Order fetch: "zupa:<session_key>&<start_time>".
std::string OrderFetchSign(std::string_view session_key, std::string_view start_time);

// Authorization link: "kmhn-mzzro:<user_id>&<unix_time>".
std::string AuthorizeLinkSign(int64_t user_id, int64_t unix_time);

// Order upload: the extended digest of UploadSign over "xkakwxw:<user_id>&"
// followed directly by the orders JSON, hashed as the UTF-8 bytes that the
// upload body carries (no pass through the ANSI code set). `orders_json`
// must be valid UTF-8, as BuildUploadBody makes it.
std::string OrderUploadSign(int64_t user_id, std::string_view orders_json);

}  // namespace velmora
