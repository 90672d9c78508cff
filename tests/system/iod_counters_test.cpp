// quorliod with the real quorlsmd and a simulated switch: a statistics
// client of one switch port gets that port's counters as the switch holds
// them. The topology side is a test client that answers the device id.
#include <cstdio>
#include <string>

#include "IoTestClient.h"
#include "SmdSystemFixture.h"

namespace quorl {
namespace test {
namespace {

class IodCounters : public SmdSystemFixture {};

TEST_F(IodCounters, AStatisticsClientGetsItsPortsCountersFromTheSwitch) {
  startSystem(1);
  auto ids = switchIds();
  ASSERT_EQ(ids.size(), 1u);
  int32_t dev_id = ids.begin()->second;

  uint16_t io_port = freeTcpPort();
  ChildProcess iod;
  ASSERT_TRUE(iod.start(builtProgram("quorliod", "quorliod"), {},
                        {{"QUORL_ROOT", root_->dir()},
                         {"QUORL_PORT_NM", std::to_string(quorld_->nmPort())},
                         {"QUORL_PORT_IO", std::to_string(io_port)},
                         {"QUORL_TIME_SCALE", "0.1"}},
                        root_->dir() + "/quorliod.out"));
  auto iodTrace = [&] { return root_->readFile("/var/qwt/quorl/NmTrace.Iod"); };
  ASSERT_TRUE(waitFor([&] { return iodTrace().find("started listen socket") != std::string::npos; },
                      20000));

  const std::string loc = "U7391.I20.LS00000001-P1-C1-T1";
  IoTestClient client;
  ASSERT_TRUE(client.connect(io_port));
  EXPECT_EQ(
      client.registerWith("REGISTER_STATISTICS " + loc + " 7391-I20*LS00000001").value_or("<none>"),
      "ok 1");
  auto req = topo_->waitFor(
      [](const TestNmMsg& m) {
        return m.command == nm::APPL_QUERY && m.sub_command == nm::GET_DEVICE_ID;
      },
      10000);
  ASSERT_TRUE(req.has_value());
  auto z = [](const std::string& s) { return s + std::string(1, '\0'); };
  // Port 1 of the switch's first card (interface index 65).
  std::string payload = int32Bytes(0) + int32Bytes(dev_id) + z(loc) + z("1") +
                        z("00:08:F1:05:00:00:01:01") + z("FE:80:00:00:00:00:00:00");
  ASSERT_TRUE(topo_->send(makeMsg(nm::APPL_REPLY, nm::GET_DEVICE_ID, req->sequence, req->source_id,
                                  0, nm::REPLY, payload)));

  auto line = client.readLine(20000);
  ASSERT_TRUE(line.has_value()) << "no counters reached the client";
  const std::string head = "READ_STATISTICS " + expectedCounters(65) + " ";
  EXPECT_EQ(line->substr(0, head.size()), head);
  std::string seq = line->size() > head.size() ? line->substr(head.size()) : "";
  EXPECT_FALSE(seq.empty());
  EXPECT_EQ(seq.find_first_not_of("0123456789"), std::string::npos) << *line;
  iod.signal(SIGTERM);
  iod.waitExit(5000);
}

}  // namespace
}  // namespace test
}  // namespace quorl
