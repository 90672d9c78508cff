// NmQueue against a plain mutexed std::deque doing the same work: append and
// take the oldest, and a look-up by sequence in a queue of 10 to 10000
// messages. Standard output goes to /dev/null as in the daemons (message
// equality prints a line per comparison).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <deque>
#include <mutex>

#include "BenchSupport.h"
#include "NmQueue.h"
#include "Traceit.h"

const eNmMsgPlugInType NmMsg::NM_MSG_SEQ_PLUGIN_TYPE = QUORL_TOPO;

namespace {

NmMsg request(int i) {
  NmMsg m("BENCH", nullptr);
  m.msgReadStatistics(3, "U7874.240.1-P1-T5", 10000 + i % 50, "5", "0x0002c903000a1b2c",
                      "fe80000000000000");
  return m;
}

void BM_NmQueueAddTakeOldest(benchmark::State& state) {
  Traceit tit;
  NmQueue q;
  NmMsg m = request(1), out;
  for (auto _ : state) {
    q.addQueue(m, tit, "BENCH");
    q.getQueue(out, 0, tit, "BENCH");
    q.rmQueue(out, tit, "BENCH");
  }
}
BENCHMARK(BM_NmQueueAddTakeOldest);

void BM_DequeAddTakeOldest(benchmark::State& state) {
  std::mutex mu;
  std::deque<NmMsg> q;
  NmMsg m = request(1), out;
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> g(mu);
      q.push_back(m);
    }
    std::lock_guard<std::mutex> g(mu);
    out = q.front();
    q.pop_front();
  }
}
BENCHMARK(BM_DequeAddTakeOldest);

void BM_NmQueueFindBySeq(benchmark::State& state) {
  Traceit tit;
  NmQueue q;
  int last = 0;
  for (int i = 0; i < state.range(0); ++i) {
    NmMsg m = request(i);
    last = m.getSequence();
    q.addQueue(m, tit, "BENCH");
  }
  NmMsg found;
  for (auto _ : state) benchmark::DoNotOptimize(q.findQueueBySeq(found, last, tit, "BENCH"));
}
BENCHMARK(BM_NmQueueFindBySeq)->Arg(10)->Arg(1000)->Arg(10000);

void BM_DequeFindBySeq(benchmark::State& state) {
  std::mutex mu;
  std::deque<NmMsg> q;
  int last = 0;
  for (int i = 0; i < state.range(0); ++i) {
    q.push_back(request(i));
    last = q.back().getSequence();
  }
  NmMsg found;
  for (auto _ : state) {
    std::lock_guard<std::mutex> g(mu);
    for (const NmMsg& m : q) {
      if (m.getSequence() == last) found = m;
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_DequeFindBySeq)->Arg(10)->Arg(1000)->Arg(10000);

}  // namespace

int main(int argc, char** argv) {
  // The code under test prints diagnostic lines; the daemons send them to /dev/null.
  return quorl::bench::runWithStdoutSilenced(argc, argv);
}
