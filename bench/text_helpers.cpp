// The text work of one upload batch: 500 order lines of JSON (about 500 KB)
// are URL-encoded, signed and, in the log, converted to the ANSI code set.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>

#include "common/sign.h"
#include "common/text.h"

namespace {

std::string BatchJson() {
  std::string json = "[";
  for (int i = 0; i < 500; ++i) {
    if (i > 0) json += ",";
    json += velmora::FormatText(
        "{\"order_no\":\"%lld\",\"item_id\":\"%lld\",\"title\":\"%s\",\"shop_name\":\"%s\","
        "\"pic_url\":\"%s\",\"pay_fee\":\"%.2f\",\"create_time\":\"2024-03-07 09:05:00\"}",
        3900000000000000000LL + i, 700000000000LL + i,
        "夏季新款纯棉短袖T恤男士宽松百搭上衣 Summer cotton tee 2024", "优品旗舰店",
        "https://img.example.test/bao/uploaded/i4/O1CN01abcdefghij_!!0-item_pic.jpg", 99.5 + i);
    json += std::string(400, ' ');  // the other fields of a line, roughly
  }
  return json + "]";
}

void BM_UrlEncodeBatch(benchmark::State& state) {
  std::string json = BatchJson();
  for (auto _ : state) benchmark::DoNotOptimize(velmora::UrlEncode(json));
  state.SetBytesProcessed(state.iterations() * json.size());
}
BENCHMARK(BM_UrlEncodeBatch);

void BM_OrderUploadSignBatch(benchmark::State& state) {
  setenv("VELMORA_CODEPAGE", "UTF-8", 1);
  std::string json = BatchJson();
  for (auto _ : state) benchmark::DoNotOptimize(velmora::OrderUploadSign(7, json));
  state.SetBytesProcessed(state.iterations() * json.size());
}
BENCHMARK(BM_OrderUploadSignBatch);

void BM_WideToGbkBatch(benchmark::State& state) {
  setenv("VELMORA_CODEPAGE", "GBK", 1);
  std::string json = BatchJson();
  for (auto _ : state) benchmark::DoNotOptimize(velmora::WideToAnsi(json));
  state.SetBytesProcessed(state.iterations() * json.size());
  unsetenv("VELMORA_CODEPAGE");
}
BENCHMARK(BM_WideToGbkBatch);

}  // namespace

BENCHMARK_MAIN();
