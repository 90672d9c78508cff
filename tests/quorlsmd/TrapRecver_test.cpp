// The trap listener on a free UDP port: traps sent by simulated switches
// (registered through the console's registration) and by net-snmp's
// snmptrap from chosen addresses become one switch message each; SNMPv1
// traps and traps of senders outside the switch map are dropped, and an
// inform is queued without an answer.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "Clock.h"
#include "Session.h"
#include "SwitchSim.h"
#include "TestRoot.h"
#include "TrapFixture.h"
#include "TsTrap.h"

namespace quorl {
namespace test {
namespace {

const char* kSw1 = "127.0.0.11";
const char* kSw2 = "127.0.0.12";
const char* kStranger = "127.0.0.99";

class TrapListenerThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    trap_port_ = freeUdpPort();
    setEnv("QUORL_PORT_TRAP", std::to_string(trap_port_).c_str());
    std::string error;
    ASSERT_TRUE(sim_.startGeneratedFabric(2, 1, &error)) << error;
    quorlsmd_nm_tr_ptr = &trace_;
  }
  void TearDown() override {
    stop();
    quorlsmd_nm_tr_ptr = nullptr;
    setEnv("QUORL_PORT_TRAP", nullptr);
  }
  void listen() {
    listener_.setTrapQueue(&queue_);
    listener_.setKnownSwitch([](const std::string& ip) { return ip == kSw1 || ip == kSw2; });
    thread_ =
        std::thread([this] { listen_rc_ = listener_.listenTrapCallbackForever("127.0.0.1"); });
    for (int i = 0; i < 500 && !udpPortTaken(trap_port_); ++i) usleep(10000);
    ASSERT_TRUE(udpPortTaken(trap_port_));
  }
  void stop() {
    if (thread_.joinable()) {
      listener_.stopListening();
      thread_.join();
    }
  }
  // Waits until `n` messages are queued (at most 10 s) and returns them.
  std::vector<SwMsg> waitFor(int n) {
    for (int i = 0; i < 1000 && queue_.sizeQueue(trace_, "T") < n; ++i) usleep(10000);
    std::vector<SwMsg> out;
    int size = queue_.sizeQueue(trace_, "T");
    for (int i = 0; i < size; ++i) {
      SwMsg m;
      queue_.getQueue(m, i, trace_, "T");
      out.push_back(m);
    }
    return out;
  }

  TestRoot root_;
  SwitchSim sim_{root_};
  NmTrace trace_{root_.path("/var/qwt/quorl/NmTrace.Smd")};
  uint16_t trap_port_ = 0;
  SwQueue queue_;
  Session listener_{trace_, "TEST"};
  std::thread thread_;
  int listen_rc_ = -1;
};

TEST_F(TrapListenerThreads, QueuesOneMessagePerTrapOfAKnownSwitch) {
  // The console registers as the switches' trap receiver, as the daemon does.
  for (const char* ip : {kSw1, kSw2}) {
    Session s(trace_, "TEST");
    s.setDevIp(ip);
    ASSERT_EQ(0, s.openSession(s.writeCommunity()));
    ASSERT_EQ(0, s.registerAsTrapReceiver("127.0.0.1"));
  }
  listen();
  EXPECT_EQ(0u, sim_.control(kSw1, "trap coldStart").find("OK sent=1"));
  EXPECT_EQ(0u, sim_.control(kSw2, "trap linkUp 67").find("OK sent=1"));
  auto msgs = waitFor(2);
  ASSERT_EQ(2u, msgs.size());
  EXPECT_EQ(SwMsg::TRAP, msgs[0].getMsgType());
  EXPECT_EQ(kSw1, msgs[0].getSourceIp());
  EXPECT_EQ("1.3.6.1.6.3.1.1.5.1", msgs[0].getTrapOid());
  EXPECT_EQ(TRAP_COLD_START, msgs[0].getEventName());
  EXPECT_EQ(SYSTEM, msgs[0].getNotificationType());
  EXPECT_EQ(show("IP 127.0.0.11 EVENTTYPE " + i32(6) + " TRAPNAME " + i32(3) + " "),
            show(msgs[0].getPayload()));
  EXPECT_EQ(msgs[0].getPayloadBytes(), msgs[0].getConstructedPayloadBytes());
  EXPECT_EQ(kSw2, msgs[1].getSourceIp());
  EXPECT_EQ(show("IP 127.0.0.12 EVENTTYPE " + i32(6) + " TRAPNAME " + i32(5) + " INDEX " + i16(3) +
                 " CARDNUM " + i32(1)),
            show(msgs[1].getPayload()));

  // A sensor trap: the thresholds are read from the sending switch.
  EXPECT_EQ(0u, sim_.control(kSw1, "trap sensor 1 1 65").find("OK sent=1"));
  msgs = waitFor(3);
  ASSERT_EQ(3u, msgs.size());
  EXPECT_EQ("warning", msgs[2].getDevSensorTemp());
  EXPECT_EQ(1, msgs[2].getEventSubType());
  // The vendor event trap, and a fan trap whose model query asks the switch
  // (its product name "7391-I20" names no model with a fan location).
  EXPECT_EQ(0u, sim_.control(kSw2, "trap event 2 8 0 mgid=ff12:401b::1,port-num=1,slot-id=3")
                    .find("OK sent=1"));
  EXPECT_EQ(0u, sim_.control(kSw1, "trap fanDown 1").find("OK sent=1"));
  msgs = waitFor(5);
  ASSERT_EQ(5u, msgs.size());
  EXPECT_EQ(show("IP 127.0.0.12 EVENTTYPE " + i32(2) + " TRAPNAME " + i32(24) +
                 " MULTICASTGID FF12:401B::1 PORTNUM " + i32(1) + " LOCCODE -C3 "),
            show(msgs[3].getPayload()));
  EXPECT_EQ(TRAP_FAN_DOWN, msgs[4].getEventName());
  // This switch's model names no fan location, so the item is left out.
  EXPECT_EQ(std::string::npos, msgs[4].getPayload().find("LOCCODE"));
  EXPECT_NE(std::string::npos, msgs[4].getPayload().find("ENVSTATUS "));
  stop();
  EXPECT_EQ(0, listen_rc_);
}

TEST_F(TrapListenerThreads, DropsVersionOneAndStrangersAndQueuesInformsUnanswered) {
  listen();
  const std::string to = "127.0.0.1:" + std::to_string(trap_port_);
  std::string out, err;
  // SNMPv1 trap from a known switch: dropped.
  EXPECT_EQ(0, sim_.runTool({"snmptrap", "-v1", "-c", "x", std::string("--clientaddr=") + kSw2, to,
                             "1.3.6.1.4.1.6203", kSw2, "0", "0", ""},
                            &out, &err))
      << err;
  // v2c trap from an address that is no switch of the map: dropped.
  EXPECT_EQ(0, sim_.toolTrap(kStranger, "127.0.0.1", trap_port_, {"", "1.3.6.1.6.3.1.1.5.1"}, &err))
      << err;
  // An inform from a known switch: queued, and never answered (the tool
  // waits for a response in vain).
  int64_t start = clock().monotonicMillis();
  EXPECT_NE(0, sim_.runTool({"snmpinform", "-v2c", "-c", "x", "-t", "0.5", "-r", "0",
                             std::string("--clientaddr=") + kSw1, to, "", "1.3.6.1.6.3.1.1.5.2"},
                            &out, &err));
  EXPECT_GE(clock().monotonicMillis() - start, 400);
  // A v2c trap from the other switch marks the end.
  EXPECT_EQ(0, sim_.toolTrap(kSw2, "127.0.0.1", trap_port_,
                             {"", "1.3.6.1.4.1.6203.1.41.3", "1.3.6.1.4.1.6203.1.2.3.1.1.1.2", "i",
                              "2", "1.3.6.1.4.1.6203.1.2.3.1.1.3.2", "i", "3"},
                             &err))
      << err;
  auto msgs = waitFor(2);
  ASSERT_EQ(2u, msgs.size());
  EXPECT_EQ(kSw1, msgs[0].getSourceIp());
  EXPECT_EQ("1.3.6.1.6.3.1.1.5.2", msgs[0].getTrapOid());
  EXPECT_EQ(kSw2, msgs[1].getSourceIp());
  EXPECT_EQ(show("IP 127.0.0.12 EVENTTYPE " + i32(6) + " TRAPNAME " + i32(10) +
                 " LOCCODE -E2 ENVSTATUS " + i32(3) + " "),
            show(msgs[1].getPayload()));
  usleep(100000);
  EXPECT_EQ(2, queue_.sizeQueue(trace_, "T"));
}

// Lowers this process's descriptor limit to what it holds now and fills it
// but for `spare` descriptors; the destructor gives them all back.
class DescriptorShortage {
 public:
  DescriptorShortage(int source, int spare) {
    getrlimit(RLIMIT_NOFILE, &old_);
    int highest = source;
    for (int fd = 0; fd < 4096; ++fd) {
      if (fcntl(fd, F_GETFD) != -1) highest = fd;
    }
    struct rlimit low = old_;
    low.rlim_cur = static_cast<rlim_t>(highest + 1 + 16);
    ok_ = low.rlim_cur < old_.rlim_cur && setrlimit(RLIMIT_NOFILE, &low) == 0;
    if (!ok_) return;
    for (int fd; (fd = dup(source)) >= 0;) fillers_.push_back(fd);
    for (int i = 0; i < spare && !fillers_.empty(); ++i) {
      close(fillers_.back());
      fillers_.pop_back();
    }
  }
  ~DescriptorShortage() { release(); }
  DescriptorShortage(const DescriptorShortage&) = delete;
  DescriptorShortage& operator=(const DescriptorShortage&) = delete;
  bool ok() const { return ok_; }
  void release() {
    for (int fd : fillers_) close(fd);
    fillers_.clear();
    if (ok_) setrlimit(RLIMIT_NOFILE, &old_);
    ok_ = false;
  }

 private:
  struct rlimit old_ = {0, 0};
  bool ok_ = false;
  std::vector<int> fillers_;
};

// A listener whose wake pipe cannot be made (one descriptor is left: its
// socket takes it) cannot be woken from its select: it still looks for the
// stop on its own and ends soon after stopListening, at the system's full
// waits, instead of at the next trap.
TEST_F(TrapListenerThreads, WithoutAWakePipeAStopStillEndsTheListenerSoon) {
  listener_.setTrapQueue(&queue_);
  listener_.setKnownSwitch([](const std::string& ip) { return ip == kSw1 || ip == kSw2; });
  // The trace file is open, and read through a descriptor taken now.
  trace_.trace("TEST", __func__, __FILE__, __LINE__, "1", "descriptors run short.");
  const std::string trace_path = root_.path("/var/qwt/quorl/NmTrace.Smd");
  int reader = ::open(trace_path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  auto traced = [reader](const std::string& text) {
    std::string all;
    char buf[4096];
    ssize_t n;
    for (off_t at = 0; (n = pread(reader, buf, sizeof buf, at)) > 0; at += n) all.append(buf, n);
    return all.find(text) != std::string::npos;
  };
  // The thread starts before the shortage (a sanitizer's checks at a
  // thread's start need a descriptor); it listens once the shortage is there.
  // The fixture's tear-down joins it, after this test's locals are gone.
  auto go = std::make_shared<std::atomic<bool>>(false);
  auto returned = std::make_shared<std::atomic<bool>>(false);
  thread_ = std::thread([this, go, returned] {
    while (!*go) usleep(1000);
    listen_rc_ = listener_.listenTrapCallbackForever("127.0.0.1");
    *returned = true;
  });
  {
    DescriptorShortage shortage(reader, 1);
    *go = true;
    ASSERT_TRUE(shortage.ok());
    bool no_pipe = false;
    for (int i = 0; i < 1000 && !no_pipe && !*returned; ++i) {
      no_pipe = traced("no wake pipe, errno=24");
      if (!no_pipe) usleep(10000);
    }
    ASSERT_TRUE(no_pipe) << (*returned ? "the listener returned " + std::to_string(listen_rc_)
                                       : std::string("no line about the wake pipe"));
  }
  // It listens: a trap is queued.
  std::string err;
  EXPECT_EQ(0, sim_.toolTrap(kSw1, "127.0.0.1", trap_port_, {"", "1.3.6.1.6.3.1.1.5.1"}, &err))
      << err;
  EXPECT_EQ(1u, waitFor(1).size());
  listener_.stopListening();
  for (int i = 0; i < 300 && !*returned; ++i) usleep(10000);
  EXPECT_TRUE(*returned) << "still listening 3 s after the stop";
  if (!*returned) {
    // Only a datagram wakes it now.
    sim_.toolTrap(kSw2, "127.0.0.1", trap_port_, {"", "1.3.6.1.6.3.1.1.5.1"}, &err);
  }
  thread_.join();
  EXPECT_EQ(0, listen_rc_);
  close(reader);
}

TEST_F(TrapListenerThreads, RefusesAnAddressThatIsNotTheConsoles) {
  Session s(trace_, "TEST");
  EXPECT_EQ(3, s.listenTrapCallbackForever(""));
  EXPECT_EQ(3, s.listenTrapCallbackForever("0.0.0.0x"));
  EXPECT_EQ(3, s.listenTrapCallbackForever("192.0.2.77"));  // not an address of this host
}

}  // namespace
}  // namespace test
}  // namespace quorl
