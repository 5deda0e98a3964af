#pragma once

#include <cstdint>
#include <string>

namespace velmora {

// Outcome of one call to a Karvo service (session, order fetch). `code` 0 is
// success; every other value is defined by the operation that returns it.
// `message` is the Chinese text callers show or log; `detail` carries the
// affiliate platform's error detail of an order fetch and is empty otherwise.
// A plain value: copy it freely between threads.
struct ApiResult {
  int32_t code = 0;
  std::string message;
  std::string detail;
  // Order fetch only: how many 20-minute windows of this call ended without
  // all their lines (no answer, a broken result, a rejected session, a bound
  // hit); the span and range layers add up those of their windows, so a
  // caller knows whether the whole period arrived even though `code` is only
  // that of the last request.
  int32_t failed_windows = 0;
};

// Codes of an order fetch (a page request and the reading of its reply).
inline constexpr int32_t kFetchOk = 0;
inline constexpr int32_t kFetchFailed = 1;           // no answer, or a start in the future
inline constexpr int32_t kFetchApiUnreachable = 2;   // neither order API host answered
inline constexpr int32_t kFetchMalformedReply = 3;   // the reply is not the JSON expected
inline constexpr int32_t kFetchErrorReply = 4;       // the affiliate platform answered an error
inline constexpr int32_t kFetchSessionRejected = 5;  // the session key is not valid (any more)

// Codes of the session service calls.
inline constexpr int32_t kSessionOk = 0;
inline constexpr int32_t kSessionRefused = 1;  // the service answered with an error status
inline constexpr int32_t kSessionUnreachable = 2;
inline constexpr int32_t kSessionMalformedReply = 3;

}  // namespace velmora
