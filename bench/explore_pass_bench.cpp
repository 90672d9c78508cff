// The topology daemon's explore pass over 10 000 devices (switches and CECs,
// all explored, none due) with 1000 parked master-port explores (none due),
// against a plain walk of the same two maps in the same run. Prints the
// time of one pass, how long it holds devs_map_mutex (the main loop holds it
// for the whole pass), the plain walk's time and the ratio pass / walk.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "MutexLock.h"
#include "Quorltopod.h"
#include "Settings.h"

namespace {

using quorl::bench::median;
using quorl::bench::nowUs;

}  // namespace

int main() {
  char dir[] = "/tmp/explore_pass_bench.XXXXXX";
  const std::string root = quorl::bench::enterTempRoot(dir);
  if (root.empty()) return 1;

  Quorltopod q;
  q.my_source_id = 3;
  for (int i = 0; i < 10000; ++i) {
    const int id = 10000 + i;
    NmDevice d("BENCH", nullptr, id, 2, i % 10 == 0 ? DEV_IB_SW : DEV_CEC_FSP, 0);
    d.setLocationCode("U" + std::to_string(id));
    d.exploring();
    d.explored();
    q.dev_list.emplace(id, d);
  }
  for (int i = 0; i < 1000; ++i) {
    const std::string lc =
        "U" + std::to_string(10000 + (i % 1000) * 10) + "-P1-C1-T" + std::to_string(i % 36 + 1);
    q.pending_explores.emplace(lc, ExploreMasterPort(lc, 10000 + (i % 1000) * 10,
                                                     "FE:80:00:00:00:00:00:00", "G", i % 36 + 1));
  }

  std::vector<double> pass_us, walk_us;
  for (int round = 0; round < 21; ++round) {
    double start = nowUs();
    {
      quorl::MutexLock lock(&q.devs_map_mutex);
      if (q.exploreDevices() != 0) return 1;
    }
    pass_us.push_back(nowUs() - start);

    start = nowUs();
    long seen = 0;
    {
      quorl::MutexLock lock(&q.devs_map_mutex);
      for (const auto& d : q.dev_list) seen += d.second.getExploreState();
      quorl::MutexLock ddb(&q.ddb_mutex);
      for (const auto& e : q.pending_explores) seen += e.second.getPortId();
    }
    walk_us.push_back(nowUs() - start);
    if (seen == 0) return 1;
    truncate(quorl::settings::path("/var/qwt/quorl/NmTrace.Topod").c_str(), 0);
  }
  if (q.out_nm_queue.sizeQueue(q.nmTrace(), "BENCH") != 0) return 1;  // nothing was due
  const double p = median(pass_us), w = median(walk_us);
  fprintf(stderr, "%-28s %12s %18s %12s %8s\n", "case", "pass_us", "mutex_held_us", "walk_us",
          "ratio");
  fprintf(stderr, "%-28s %12.1f %18.1f %12.1f %8.1f\n", "10000 devices, 1000 entries", p, p, w,
          p / w);
  return quorl::bench::removeTempRoot(root);
}
