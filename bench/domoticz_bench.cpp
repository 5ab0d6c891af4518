// Decoding and fetching of Domoticz device lists.
#include <benchmark/benchmark.h>

#include <string>

#include "backend/domoticz/convert.h"
#include "backend/domoticz/provider.h"
#include "base/json.h"
#include "fake_domoticz.h"
#include "sync/list_cache.h"

using namespace nidora::backend::domoticz;
namespace dom = simdjson::dom;

namespace {

void appendValue(std::string& out, dom::element v) { out += simdjson::minify(v); }

// A getdevices answer of `n` devices in the server's own layout (tab
// indentation, " : " separators), made by cycling the device records of a
// real server's answer with fresh idx values.
std::string makeAnswer(int n) {
  static const std::string fixtureText = nidora::testing::fixture("getdevices_all.json");
  static dom::parser parser;
  static const dom::element root = parser.parse(fixtureText).value();
  std::vector<dom::object> records;
  const dom::array all = root["result"].get_array().value();
  for (dom::element e : all) {
    std::string_view type = e["Type"].get_string().value();
    if (type != "Scene" && type != "Group") records.push_back(e.get_object().value());
  }
  std::string out = "{\n\t\"ActTime\" : 1797309513,\n\t\"app_version\" : \"2025.1 (build 16785)\",\n\t\"result\" : \n\t[\n";
  for (int i = 0; i < n; ++i) {
    const dom::object& rec = records[static_cast<std::size_t>(i) % records.size()];
    out += i ? ",\n\t\t{\n" : "\t\t{\n";
    bool first = true;
    for (auto field : rec) {
      out += first ? "" : ",\n";
      first = false;
      out += "\t\t\t\"";
      out += field.key;
      out += "\" : ";
      if (field.key == "idx") out += "\"" + std::to_string(i + 1) + "\"";
      else appendValue(out, field.value);
    }
    out += "\n\t\t}";
  }
  out += "\n\t],\n\t\"status\" : \"OK\",\n\t\"title\" : \"Devices\"\n}\n";
  // Spare room at the end, as the HTTP client leaves it: both parses below
  // then work on the text in place.
  out.reserve(out.size() + simdjson::SIMDJSON_PADDING);
  return out;
}

}  // namespace

// simdjson's parse of the answer alone: the floor for the full decode. The
// parser comes from the same pool the decoder leases from, so both pay the
// same for it (a parser that read more than 1 MiB is not kept: at 10,000
// devices each parse allocates its buffers anew, in both).
static void BM_BareParse(benchmark::State& state) {
  const std::string body = makeAnswer(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    nidora::base::json::ParserLease parser;
    dom::element root;
    auto err = parser->parse(body).get(root);
    benchmark::DoNotOptimize(err);
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["answer_kB"] = static_cast<double>(body.size()) / 1024.0;
}
BENCHMARK(BM_BareParse)->Arg(36)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The whole decode: parse, strict per-record decoding and conversion to Device.
static void BM_DecodeDevices(benchmark::State& state) {
  const std::string body = makeAnswer(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto devices = decodeDeviceList(body);
    if (!devices || devices->size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(devices);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * state.range(0)));
}
BENCHMARK(BM_DecodeDevices)->Arg(36)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The saved list of a server read back at start (the text already in
// memory): what the first frame waits for when a list is saved. The file's
// size is given too, for `kMaxSavedListBytes`.
static void BM_DecodeSavedList(benchmark::State& state) {
  const auto devices = decodeDeviceList(makeAnswer(static_cast<int>(state.range(0))));
  if (!devices) return state.SkipWithError("decode failed");
  const std::string text = nidora::sync::EncodeListCache("domoticz_1", 1765800000, *devices);
  for (auto _ : state) {
    auto list = nidora::sync::DecodeListCache(text, "domoticz_1");
    if (!list || list->devices.size() != devices->size()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(list);
  }
  state.counters["file_kB"] = static_cast<double>(text.size()) / 1024.0;
}
BENCHMARK(BM_DecodeSavedList)->Arg(36)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// GetDevices of 36 devices against a loopback server, connections reused.
static void getDevicesOverLoopback(benchmark::State& state, bool tls) {
  nidora::testing::FakeDomoticz server(tls);
  server.answer(makeAnswer(36));
  Config c = server.config(tls);
  c.SkipTLSVerify = tls;
  auto provider = NewProvider(c);
  nidora::base::Context ctx;
  for (auto _ : state) {
    auto devices = provider->GetDevices(ctx);
    if (!devices) state.SkipWithError(devices.error().Message().c_str());
    benchmark::DoNotOptimize(devices);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  std::set<int> ports;
  for (const auto& s : server.seen()) ports.insert(s.remotePort);
  state.counters["connections"] = static_cast<double>(ports.size());
}
static void BM_GetDevicesHTTP(benchmark::State& state) { getDevicesOverLoopback(state, false); }
static void BM_GetDevicesHTTPS(benchmark::State& state) { getDevicesOverLoopback(state, true); }
BENCHMARK(BM_GetDevicesHTTP)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_GetDevicesHTTPS)->Unit(benchmark::kMicrosecond)->UseRealTime();
