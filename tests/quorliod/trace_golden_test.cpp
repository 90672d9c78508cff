// quorliod's own trace entries against a golden text: one statistics
// client's life (registration, device id, counters, close) and a refused
// registration line, the first entry of each place that writes one, from
// every thread of the daemon and from the client line's reader and writer.
// Clocks, source lines, thread ids, sequence numbers and descriptor numbers
// (which depend on what the test's own parent left open) are masked; every
// other byte, the application, function, file and version fields included,
// is as the golden text holds.
#include <string>
#include <vector>

#include "IodFixture.h"
#include "TraceGolden.h"

namespace quorl {
namespace test {
namespace {

class IodTraceGolden : public IodFixture {};

TEST_F(IodTraceGolden, AStatisticsClientsLifeWritesTheGoldenEntries) {
  ASSERT_NO_FATAL_FAILURE(startHub(true));
  std::vector<int32_t> switches = startSmd();
  ASSERT_FALSE(switches.empty());
  ASSERT_NO_FATAL_FAILURE(startIod());

  auto c = client("REGISTER_STATISTICS LOC-A 7874-240*ABC");
  auto ask = nextRequest(*topo_, nm::GET_DEVICE_ID, 5000);
  ASSERT_TRUE(ask.has_value());
  ASSERT_TRUE(topo_->send(deviceIdAnswer(*ask, 0, switches[0], "1")));
  auto read = nextRequest(*smd_, nm::READ_STATISTICS, 10000);
  ASSERT_TRUE(read.has_value());
  ASSERT_TRUE(smd_->send(statsAnswer(*read, "PORT 1 SEC 0x00000001")));
  ASSERT_TRUE(c->readLine(10000).has_value());
  c->close();
  ASSERT_TRUE(waitIodTrace("and remove it from poll"));

  IoTestClient refused;
  ASSERT_TRUE(refused.connect(io_port_));
  EXPECT_EQ(refused.registerWith("NOSUCHWORD 3").value_or("<none>"), "fail 1");
  ASSERT_TRUE(waitIodTrace("command=NOSUCHWORD not recognized"));

  const std::vector<std::string> texts = {
      // The program entry and the daemon's start-up.
      "start.",
      "Quorliod::init: Started thread",
      "Quorliod::registerQuorl: my pluggin source_id=",
      "Quorliod::init: registered to quorld",
      "Quorliod::listenClients: listen socket fd",
      "Quorliod::main: start poll",
      // The worker threads' first entries.
      "Start EIO thread",
      "Quorliod::process_timed_op_thr: run forever",
      "Quorliod::process_quorld_thr: run forever",
      "QuorliodQuorldThr: Waitig on queue",
      // The client, its line and its device id.
      "Quorliod::main: New client on listen_socket",
      "IoCmd::receive: read size=",
      "Quorliod::main: found new client",
      "Quorliod::main: add client",
      "Quorliod::process_quorld_thr: got GET_DEVICE_ID.",
      "new statistical_devs pair",
      // Its counters.
      "Quorliod::process_timed_op_thr: reading statistics",
      "Quorliod::process_quorld_thr: got READ_STATISTICS.",
      "Quorliod::multicast send refresh",
      "IoCmd::send: socket=",
      "Quorliod::process_quorld_thr: multicast type=",
      // Its end, and the refused line.
      "Quorliod::main: lost client",
      "and remove it from poll",
      "IoCmd::receive: command=NOSUCHWORD not recognized",
  };
  const std::string entries =
      maskNumbersAfter(firstEntriesWith(iodTrace(), texts),
                       {"thread ", "pid=", "seq=", "sequence=", "SEC 0x00000001 ",
                        "socket=", "socket ", "fd=", "fd ="});
  expectGolden("quorliod/golden/trace_entries.txt", entries);
}

}  // namespace
}  // namespace test
}  // namespace quorl
