// How fast the sandbox answers order pages: a 90-day back-fill of 200000
// lines is about 13000 windows (two count types), so a window must cost well
// under a millisecond in the generator and a few over HTTP.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <httplib.h>

#include "common/sign.h"
#include "sandbox/sandbox.h"

namespace velmora {
namespace {

// Parses a Beijing time text into seconds; the parser's result is ignored, so t keeps its 0 unless
// ParseBeijingTime writes it.
int64_t At(const char* text) {
  int64_t t = 0;
  ParseBeijingTime(text, &t);
  return t;
}

void BM_CreateTimeWindow(benchmark::State& state) {
  // Each iteration queries one create-time window, moves start forward by kWindowSeconds and wraps
  // back to April 1 once start reaches now, so the runs cycle through the two months before now;
  // range(0), 3000 or 4500, is the generator's second argument.
  const OrderGenerator generator(1, static_cast<int>(state.range(0)));
  const int64_t now = At("2026-06-01 00:00:00");
  int64_t start = At("2026-04-01 00:00:00");
  size_t lines = 0;
  for (auto _ : state) {
    lines += generator.Query(1001234567, start, OrderTimeField::kCreate, 1, now).size();
    start += OrderGenerator::kWindowSeconds;
    if (start >= now) start = At("2026-04-01 00:00:00");
  }
  // kAvgIterations divides the summed line count by the number of iterations, which gives the mean
  // number of lines per window.
  state.counters["lines/window"] =
      benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CreateTimeWindow)->Arg(3000)->Arg(4500);

void BM_SettleTimeWindow(benchmark::State& state) {
  // This is the same cycle for settle-time windows, over the twelve days from May 20 up to now.
  const OrderGenerator generator(1, 3000);
  const int64_t now = At("2026-06-01 00:00:00");
  int64_t start = At("2026-05-20 00:00:00");
  for (auto _ : state) {
    benchmark::DoNotOptimize(generator.Query(1001234567, start, OrderTimeField::kSettle, 1, now));
    start += OrderGenerator::kWindowSeconds;
    if (start >= now) start = At("2026-05-20 00:00:00");
  }
}
BENCHMARK(BM_SettleTimeWindow);

// One page as a client fetches it: the POST, then the download.
void BM_PageOverHttp(benchmark::State& state) {
  SandboxOptions options;
  // The client below takes its address from HostAddress instead of these option values.
  options.port = 0;
  options.backup_port = 0;
  options.daily_lines = 4500;
  Sandbox sandbox(options);
  std::string error;
  if (!sandbox.Start(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  // The sandbox clock sits at June 1, after every May window the loop asks for.
  sandbox.clock().Set(At("2026-06-01 00:00:00"));
  const std::string key = sandbox.accounts().SessionOfUser(10001)->session_key;
  httplib::Client client("http://" + sandbox.HostAddress(SandboxHost::kPrimary));
  int64_t start = At("2026-05-01 00:00:00");
  for (auto _ : state) {
    const std::string start_text = BeijingTimeText(start);
    const auto address = client.Post(
        "/v1/get-sc-orders",
        fmt::format("appkey=velmora&user_id=10001&token=kvd417&sign={}&session_key={}"
                    "&start_time={}&page_no=1&order_query_type=create_time&order_count_type=1"
                    "&ret_type=url",
                    OrderFetchSign(key, start_text), key, start_text),
        "application/x-www-form-urlencoded");
    // With ret_type=url the reply carries an address; the path from its first "/v1/" is downloaded
    // within the same timed iteration, and start then cycles through May.
    const std::string path = address->body.substr(address->body.find("/v1/"));
    benchmark::DoNotOptimize(client.Get(path.c_str())->body.size());
    start += OrderGenerator::kWindowSeconds;
    if (start >= At("2026-05-31 00:00:00")) start = At("2026-05-01 00:00:00");
  }
  sandbox.Stop();
}
BENCHMARK(BM_PageOverHttp)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora

BENCHMARK_MAIN();
