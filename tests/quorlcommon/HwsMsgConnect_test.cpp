// HwsMsg against the hardware-server simulator: connect, register, query the
// mode, the FSP list and one FSP's data, with the blocking and the resumable
// transports; and the connect's failures (no name, nobody listening) with a
// fake resolver and clock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "FakeClock.h"
#include "FakeResolver.h"
#include "HwsMsg.h"
#include "HwsSimulator.h"
#include "NmTrace.h"
#include "QuorldRc.h"
#include "StalledListener.h"
#include "TestRoot.h"
#include "hs_constants.h"

namespace {

using quorl::test::FakeClock;
using quorl::test::FakeResolver;
using quorl::test::HwsSimulator;
using quorl::test::TestRoot;

class HwsMsgSim : public ::testing::Test {
 protected:
  void SetUp() override {
    // As on a machine whose own name resolves to 127.0.1.1: the setting,
    // not the name, leads to the simulator.
    resolver.add("127.0.1.1", "testhost");
    ASSERT_TRUE(sim.start()) << sim.error();
    sim.exportPort();
  }
  void TearDown() override {
    quorl::test::setEnv("QUORL_PORT_HWS", nullptr);
    quorl::test::setEnv("QUORL_HWS_HOST", nullptr);
  }

  TestRoot root;
  FakeResolver resolver{"testhost"};
  HwsSimulator sim{root};
  std::unique_ptr<NmTrace> tr{new NmTrace("/var/qwt/quorl/NmTrace.HwsSim")};
};

// Sends `req` and reads its answer with the blocking transports.
HwsMsg exchange(int fd, HwsMsg& req, NmTrace& tr) {
  EXPECT_EQ(0, req.sendMsg(fd, "T", tr));
  HwsMsg rsp;
  EXPECT_EQ(0, rsp.receiveMsg(fd, "T", tr, 5));
  return rsp;
}

TEST_F(HwsMsgSim, RegisterAndQueryWithTheBlockingTransports) {
  int fd = -1;
  ASSERT_EQ(NM_SUCCESS, HwsMsg::clientConnect(fd, "T", *tr, true, 1));
  ASSERT_GE(fd, 0);
  EXPECT_EQ(0, fcntl(fd, F_GETFL) & O_NONBLOCK);

  HwsMsg reg;
  reg.msgRegister(fd, false, *tr);
  HwsMsg ack = exchange(fd, reg, *tr);
  EXPECT_EQ(HS_REGISTER, ack.getMajor());
  EXPECT_EQ(REG_MASK_RESPONSE, ack.getMinor());
  EXPECT_TRUE(ack == reg);
  EXPECT_EQ(111111, ack.getCorrelatorSeq());
  EXPECT_TRUE(ack.isHwsRegisterMaskOperation(*tr, "T"));
  EXPECT_TRUE(sim.waitForRequest("REG_MASK", 5000));

  HwsMsg mode;
  mode.msgHwsModeQuery();
  HwsMsg modeRsp = exchange(fd, mode, *tr);
  EXPECT_EQ(QUERY_HWS_MODE_RESPONSE, modeRsp.getMinor());
  EXPECT_TRUE(modeRsp.isMatch(mode));
  EXPECT_EQ(std::string(4, '\0'), modeRsp.getPayload());  // cluster-ready

  HwsMsg fsps;
  fsps.msgQueryCecs();
  HwsMsg list = exchange(fd, fsps, *tr);
  EXPECT_EQ(QUERY_FSPS_RESPONSE, list.getMinor());
  ASSERT_EQ(8u * 4, list.getPayload().size());
  uint32_t vport;
  std::memcpy(&vport, list.getPayload().data(), 4);

  HwsMsg dataReq;
  dataReq.msgQueryCecsData(static_cast<int>(vport), 10000);
  HwsMsg data = exchange(fd, dataReq, *tr);
  EXPECT_EQ(QUERY_FSP_DATA_RESPONSE, data.getMinor());
  EXPECT_EQ(vport, data.getVport());
  EXPECT_EQ(10000, data.getCorrelatorDevId());
  EXPECT_FALSE(data.getFspDataIpAddr(*tr).empty());
  EXPECT_FALSE(data.getFspDataMtms(*tr).empty());
  EXPECT_NE(0xBEEF, data.getFspDataFspRole(*tr));
  close(fd);
}

TEST_F(HwsMsgSim, RegisterAndNameACecWithTheResumableTransports) {
  int fd = -1;
  ASSERT_EQ(NM_SUCCESS, HwsMsg::clientConnect(fd, "T", false, 4));
  EXPECT_NE(0, fcntl(fd, F_GETFL) & O_NONBLOCK);

  auto roundTrip = [&](HwsMsg& built) {
    HwsMsg out(built);  // as a queue holds it: full, ready to write
    struct pollfd p = {fd, POLLOUT, 0};
    while (!out.writeMsg(fd, "T", *tr)) poll(&p, 1, 1000);
    out.msgSent();
    HwsMsg in;
    p.events = POLLIN;
    while (!in.readMsg(fd, "T", *tr)) EXPECT_GT(poll(&p, 1, 5000), 0);
    in.msgReceived();
    return in;
  };
  HwsMsg reg;
  reg.msgRegister(fd, true);
  HwsMsg ack = roundTrip(reg);
  EXPECT_EQ(REG_MASK_RESPONSE, ack.getMinor());
  EXPECT_TRUE(ack.isMsgReplied());

  HwsMsg fsps;
  fsps.msgQueryCecs();
  HwsMsg list = roundTrip(fsps);
  ASSERT_GE(list.getPayload().size(), 4u);
  uint32_t vport;
  std::memcpy(&vport, list.getPayload().data(), 4);

  HwsMsg name;
  name.msgGetCecName(4242, vport, 10000);
  HwsMsg rsp = roundTrip(name);
  EXPECT_EQ(FSP_PASSTHROUGH_RESPONSE, rsp.getMinor());
  EXPECT_TRUE(rsp == name);
  EXPECT_EQ(4242, rsp.getCorrelatorSeq());
  EXPECT_FALSE(rsp.isHwsFailed());
  EXPECT_TRUE(rsp.isCecNameOperation());
  EXPECT_EQ(0, rsp.getFspStatus(*tr, "T"));
  EXPECT_FALSE(rsp.getCecName(*tr, "T").empty());
  close(fd);
}

// The hardware-server link is not handed to a program the daemon starts.
TEST_F(HwsMsgSim, ConnectedSocketIsCloseOnExec) {
  for (bool blocking : {true, false}) {
    int fd = -1;
    ASSERT_EQ(NM_SUCCESS, HwsMsg::clientConnect(fd, "T", *tr, blocking, 1)) << blocking;
    EXPECT_NE(0, fcntl(fd, F_GETFD) & FD_CLOEXEC) << blocking;
    close(fd);
  }
}

// A dial with a bounded wait leaves the socket in the mode the caller asked
// for, as the blocking connect does.
TEST_F(HwsMsgSim, BoundedDialGivesTheSocketTheCallersMode) {
  for (bool blocking : {true, false}) {
    for (int once = 0; once < 2; ++once) {
      SCOPED_TRACE(std::string(blocking ? "blocking" : "non-blocking") + (once ? ", once" : ""));
      int fd = -1;
      ASSERT_EQ(NM_SUCCESS, once ? HwsMsg::clientConnectOnce(fd, "T", *tr, blocking, 5000)
                                 : HwsMsg::clientConnect(fd, "T", *tr, blocking, 1, 5000));
      EXPECT_EQ(!blocking, (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0);
      EXPECT_NE(0, fcntl(fd, F_GETFD) & FD_CLOEXEC);
      HwsMsg reg;
      reg.msgRegister(fd, false);
      EXPECT_EQ(0, reg.sendMsg(fd, "T", *tr));  // connected
      close(fd);
    }
  }
}

// How long a blocking connect to a server that drops every SYN waits before
// the kernel gives up: the first SYN and tcp_syn_retries more, each a
// doubled wait from 1 s (3 s for 1 retry, 127 s for the usual 6).
std::chrono::milliseconds kernelConnectTimeOut() {
  int retries = 6;
  std::ifstream("/proc/sys/net/ipv4/tcp_syn_retries") >> retries;
  if (retries < 1) retries = 1;
  if (retries > 10) retries = 10;
  return std::chrono::seconds((2 << retries) - 1);
}

// A server whose handshake never completes (its accept queue full) fails
// a bounded dial once the wait is over, instead of holding the caller for
// the kernel's connect time-out (a blocking dial would also end with a
// failure, only later): the dial must come back well before it. With a
// bound of 0.2 s, 5 s leave room for a loaded machine and still end before
// the kernel gives up (at 7 s for 2 retries); with a single retry, whose
// time-out is 3 s, the limit is a second under that.
TEST(HwsMsgConnect, BoundedDialOfAServerThatNeverAnswersFails) {
  TestRoot root;
  quorl::test::StalledListener stalled;
  ASSERT_TRUE(stalled.start()) << stalled.error();
  quorl::test::setEnv("QUORL_HWS_HOST", "127.0.0.1");
  std::string port = std::to_string(stalled.port());
  quorl::test::setEnv("QUORL_PORT_HWS", port.c_str());
  // The dial runs on a thread of its own that owns what it uses, so that a
  // dial that blocks can be left behind when the test gives up on it.
  struct Dial {
    NmTrace tr{"/var/qwt/quorl/NmTrace.HwsSim"};
    int fd = 123;
    std::promise<int> rc;
  };
  auto dial = std::make_shared<Dial>();
  std::future<int> rc = dial->rc.get_future();
  const std::chrono::milliseconds limit = std::min<std::chrono::milliseconds>(
      std::chrono::seconds(5), kernelConnectTimeOut() - std::chrono::seconds(1));
  std::thread worker([dial] {
    dial->rc.set_value(HwsMsg::clientConnectOnce(dial->fd, "T", dial->tr, false, 200));
  });
  if (rc.wait_for(limit) != std::future_status::ready) {
    worker.detach();
    quorl::test::setEnv("QUORL_PORT_HWS", nullptr);
    quorl::test::setEnv("QUORL_HWS_HOST", nullptr);
    FAIL() << "the dial has not come back within " << limit.count() << " ms";
  }
  worker.join();
  EXPECT_EQ(NM_FAIL_CONNECT_CLIENT, rc.get());
  EXPECT_EQ(-1, dial->fd);
  quorl::test::setEnv("QUORL_PORT_HWS", nullptr);
  quorl::test::setEnv("QUORL_HWS_HOST", nullptr);
}

TEST(HwsMsgConnect, NobodyListeningUsesEveryAttemptAMinuteApart) {
  TestRoot root;
  FakeClock clock;
  FakeResolver resolver("testhost");
  resolver.add("127.0.0.1", "testhost");
  quorl::test::setEnv("QUORL_HWS_HOST", nullptr);
  std::string port = std::to_string(quorl::test::freeTcpPort());
  quorl::test::setEnv("QUORL_PORT_HWS", port.c_str());
  struct Case {
    int retry;
    int64_t pauses;
  };
  for (Case c : {Case{4, 4}, Case{1, 1}, Case{0, 1}}) {
    int64_t start = clock.monotonicMillis();
    int fd = 123;
    EXPECT_EQ(NM_FAIL_CONNECT_CLIENT, HwsMsg::clientConnect(fd, "T", false, c.retry)) << c.retry;
    EXPECT_EQ(-1, fd);
    EXPECT_EQ(c.pauses * 60000, clock.monotonicMillis() - start) << c.retry;
  }
  // A host name that does not resolve fails at once, without a pause.
  resolver.setHostName("nowhere");
  int64_t start = clock.monotonicMillis();
  int fd = 123;
  EXPECT_EQ(NM_FAIL_GET_HOST_NAME, HwsMsg::clientConnect(fd, "T", true, 4));
  EXPECT_EQ(-1, fd);
  EXPECT_EQ(start, clock.monotonicMillis());
  quorl::test::setEnv("QUORL_PORT_HWS", nullptr);
}

// The one-dial form tries once and comes back at once, for a caller that
// keeps its own schedule of dials.
TEST(HwsMsgConnect, OneDialWithNobodyListeningFailsWithoutAPause) {
  TestRoot root;
  FakeClock clock;
  FakeResolver resolver("testhost");
  resolver.add("127.0.0.1", "testhost");
  quorl::test::setEnv("QUORL_HWS_HOST", nullptr);
  std::string port = std::to_string(quorl::test::freeTcpPort());
  quorl::test::setEnv("QUORL_PORT_HWS", port.c_str());
  NmTrace tr("/var/qwt/quorl/NmTrace.HwsSim");
  const int64_t start = clock.monotonicMillis();
  int fd = 123;
  EXPECT_EQ(NM_FAIL_CONNECT_CLIENT, HwsMsg::clientConnectOnce(fd, "T", tr, false));
  EXPECT_EQ(-1, fd);
  EXPECT_EQ(start, clock.monotonicMillis());
  quorl::test::setEnv("QUORL_PORT_HWS", nullptr);
}

TEST(HwsMsgConnect, HostSettingNamesWhereTheServerIsDialled) {
  TestRoot root;
  FakeClock clock;
  FakeResolver resolver("testhost");
  resolver.add("127.0.1.1", "testhost");
  resolver.add("127.0.0.1", "hwshost");
  HwsSimulator sim{root};
  ASSERT_TRUE(sim.start()) << sim.error();
  sim.exportPort();
  struct Case {
    const char* host;  // nullptr: not set
    int want;
  } cases[] = {
      {nullptr, NM_FAIL_CONNECT_CLIENT},  // the own name leads to 127.0.1.1
      {"", NM_FAIL_CONNECT_CLIENT},      {"127.0.0.1", NM_SUCCESS},
      {"hwshost", NM_SUCCESS},           {"nowhere", NM_FAIL_GET_HOST_NAME},
  };
  for (const auto& c : cases) {
    quorl::test::setEnv("QUORL_HWS_HOST", c.host);
    int fd = -1;
    EXPECT_EQ(c.want, HwsMsg::clientConnect(fd, "T", true, 1)) << (c.host ? c.host : "unset");
    EXPECT_EQ(c.want == NM_SUCCESS, fd >= 0) << (c.host ? c.host : "unset");
    if (fd >= 0) ::close(fd);
  }
  quorl::test::setEnv("QUORL_PORT_HWS", nullptr);
  quorl::test::setEnv("QUORL_HWS_HOST", nullptr);
}

}  // namespace
