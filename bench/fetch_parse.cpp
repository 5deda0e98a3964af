// Parsing one downloaded order page (100 lines) into OrderRecords, measured
// beside RapidJSON's plain DOM parse of the same bytes: the conversion should
// cost no more than the parse itself.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <string>
#include <vector>

#include "common/text.h"
#include "net/http_client.h"
#include "net/order_page.h"

namespace velmora {
namespace {

// A page shaped like the order API's result, members as the platform sends
// them (more than the client reads).
std::string OrderPage(int lines) {
  std::string page = R"({"tbk_sc_order_get_response":{"results":{"n_tbk_order":[)";
  for (int i = 0; i < lines; ++i) {
    if (i > 0) page += ',';
    page += FormatText(
        R"({"adzone_id":"%d","adzone_name":"推广位%d号","alipay_total_price":"%d.%02d",)"
        R"("auction_category":"女装/女士精品","commission":"0.00","commission_rate":"0.%04d",)"
        R"("create_time":"2024-03-07 10:%02d:%02d","earning_time":"","income_rate":"0.%04d",)"
        R"("item_num":%d,"item_title":"2024春季新款韩版宽松百搭长袖衬衫女【正品保障】 包邮",)"
        R"("num_iid":%lld,"order_type":"天猫","pay_price":"0.00","price":"%d.00",)"
        R"("pub_share_pre_fee":"%d.%02d","seller_nick":"某某旗舰店","seller_shop_title":"某某旗舰店",)"
        R"("site_id":"%d","site_name":"我的导购网站","subsidy_fee":"0.00","subsidy_rate":"0.0000",)"
        R"("subsidy_type":"--","terminal_type":"无线","tk3rd_type":"--","tk_status":%d,)"
        R"("total_commission_fee":"0.00","total_commission_rate":"0.%04d",)"
        R"("trade_id":"%lld","trade_parent_id":"%lld","unid":"--"})",
        10000 + i % 7, i % 7, 10 + i, i % 100, 1000 + i, i % 60, i % 60, 9000 + i, 1 + i % 3,
        520000000000LL + i, 20 + i, 1 + i % 9, i % 100, 3000 + i % 5, i % 2 ? 12 : 14, 1000 + i,
        3000000000000000000LL + i, 3000000000000000000LL + i / 2);
  }
  page += R"(]},"request_id":"abc123"}})";
  return page;
}

void BM_RapidJsonDomParse(benchmark::State& state) {
  std::string page = OrderPage(100);
  for (auto _ : state) {
    rapidjson::Document json;
    json.Parse(page.c_str());  // the terminated-string form, RapidJSON's fastest
    benchmark::DoNotOptimize(json.IsObject());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_RapidJsonDomParse);

void BM_ParseOrderPage(benchmark::State& state) {
  HttpResponse download;
  download.body = OrderPage(100);
  download.text = WideToAnsi(download.body);
  for (auto _ : state) {
    std::vector<OrderRecord> lines;
    ApiResult result = ParseOrderPage(download, static_cast<int>(state.range(0)), lines);
    if (result.code != 0 || lines.size() != 100) state.SkipWithError("page not parsed");
    benchmark::DoNotOptimize(lines.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * download.body.size()));
}
BENCHMARK(BM_ParseOrderPage)->Arg(1)->Arg(2);

}  // namespace
}  // namespace velmora

BENCHMARK_MAIN();
