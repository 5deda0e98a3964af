// The order result page reader, over whatever a download could bring.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "common/text.h"
#include "net/http_client.h"
#include "net/order_page.h"
#include "platform/fake_env.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace velmora;
  static FakeEnv env;
  AppContext& app = App();
  app.env = &env;
  // Pages without an order response go to the error log.
  // A folder that cannot be made: the log lines go nowhere, at no cost.
  app.log_dir = "/proc/velmora-fuzz/log/";
  app.log = std::make_unique<LogWriter>(app.log_dir, env);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmora;
  if (size == 0) return 0;
  HttpResponse download;
  download.body.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  download.text = Utf8ToAnsi(download.body);
  std::vector<OrderRecord> lines;
  const int count_type = data[0] & 1 ? 2 : 1;
  ApiResult result = ParseOrderPage(download, count_type, lines);
  if (result.code != 0 && !lines.empty()) std::abort();  // a broken page yields no lines
  for (const OrderRecord& line : lines) {
    for (const std::string* text :
         {&line.order_no, &line.item_id, &line.title, &line.create_time, &line.settle_time,
          &line.site_id, &line.site_name, &line.adzone_id, &line.adzone_name}) {
      if (MakeValidUtf8(*text) != *text) std::abort();
    }
  }
  return 0;
}
