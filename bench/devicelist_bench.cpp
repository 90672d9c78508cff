// The device-list payload of acknowledgements and device-map notices: build
// and read back 10 to 10000 devices, next to a plain copy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "BenchSupport.h"
#include "NmMsg.h"

// Times setDeviceList, getDeviceList and a memcpy of the finished payload on the same generated
// devices. Each benchmark makes its devices before its timed loop and reports bytes per second
// from the payload size, so the three rates can be compared directly. The program also supplies
// the definition of NmMsg's static member itself.
const eNmMsgPlugInType NmMsg::NM_MSG_SEQ_PLUGIN_TYPE = QUORL_QUORLD;

namespace {

// Ids start at 10000 and do not repeat, so the map holds exactly n entries; odd i are switches,
// even i CECs. The address carries at 256: i = 300 gives 10.0.1.44.
std::map<int, NmDevice> devices(int n) {
  std::map<int, NmDevice> m;
  for (int i = 0; i < n; ++i) {
    NmDevice d("BENCH", nullptr, 10000 + i, 1, i % 2 ? DEV_IB_SW : DEV_CEC_FSP, 0x0A000000 + i);
    d.setMtms("9125-F2A*" + std::to_string(100000 + i));
    d.setLocationCode("U78A9.001." + std::to_string(100000 + i));
    d.setIpAddr("10.0." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256));
    m.emplace(d.getDeviceId(), d);
  }
  return m;
}

void BM_DeviceListBuild(benchmark::State& state) {
  const std::map<int, NmDevice> devs = devices(static_cast<int>(state.range(0)));
  NmMsg m("BENCH", nullptr);
  for (auto _ : state) {
    m.setDeviceList(devs, DEV_IB_SW);
    benchmark::DoNotOptimize(m.getPayloadPtr());
  }
  // Asked after the loop, when the message holds a built list; every iteration builds the same
  // one.
  state.SetBytesProcessed(state.iterations() * m.getPayloadBytes());
}
BENCHMARK(BM_DeviceListBuild)->Arg(10)->Arg(1000)->Arg(10000);

void BM_DeviceListRead(benchmark::State& state) {
  NmMsg m("BENCH", nullptr);
  m.setDeviceList(devices(static_cast<int>(state.range(0))), DEV_IB_SW);
  for (auto _ : state) benchmark::DoNotOptimize(m.getDeviceList());
  state.SetBytesProcessed(state.iterations() * m.getPayloadBytes());
}
BENCHMARK(BM_DeviceListRead)->Arg(10)->Arg(1000)->Arg(10000);

void BM_PlainCopy(benchmark::State& state) {
  NmMsg m("BENCH", nullptr);
  m.setDeviceList(devices(static_cast<int>(state.range(0))), DEV_IB_SW);
  const std::string bytes = m.getPayload();
  // Allocated once at full size, so the loop times the copy alone.
  std::string copy(bytes.size(), '\0');
  for (auto _ : state) {
    std::memcpy(&copy[0], bytes.data(), bytes.size());
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_PlainCopy)->Arg(10)->Arg(1000)->Arg(10000);

}  // namespace

int main(int argc, char** argv) {
  // The code under test prints diagnostic lines; the daemons send them to /dev/null.
  return quorl::bench::runWithStdoutSilenced(argc, argv);
}
