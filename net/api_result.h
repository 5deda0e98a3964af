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
};

}  // namespace velmora
