// The explore worker against a fake central daemon: explore requests travel
// as NmMsg frames over a loopback connection (encoded by the tests' own
// client), are queued for the worker as the daemon's main loop would, and
// the worker's replies go back over the same connection with the real
// message writer, where the fake central daemon decodes them.
//
// No SNMP community is configured here, so every walk fails at once and a
// served EXPLORE is answered PARTIAL; the covering rules, the BUSY bytes and
// the order of the replies are what these tests look at.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <memory>
#include <mutex>

#include "ExploreReplyDump.h"
#include "NmTestClient.h"
#include "Quorlsmd.h"
#include "SocketPair.h"
#include "SwitchSim.h"
#include "TestRoot.h"

using namespace quorl::test;

namespace {

std::string state(int32_t s) {
  return std::string("EXPSTATE ") + int32Bytes(s);
}

std::string portRequest(const std::string& prefix, const std::string& guid,
                        const std::string& raw) {
  return prefix + std::string(1, '\0') + guid + std::string(1, '\0') + raw;
}

std::string u16(uint16_t v) {
  return std::string(reinterpret_cast<const char*>(&v), 2);
}

// The worker's thread is detached and waits on its queue for the life of the
// process, so each test's daemon object is kept, never destroyed (a queue
// must not go away under its waiting thread).
Quorlsmd* newDaemon() {
  static std::mutex m;
  static std::vector<Quorlsmd*>* kept = new std::vector<Quorlsmd*>();
  std::lock_guard<std::mutex> lock(m);
  kept->push_back(new Quorlsmd());
  return kept->back();
}

class FakeCentral {
 public:
  explicit FakeCentral(Quorlsmd& d) : daemon_(d) {}

  // Sends the requests and lets the daemon side queue them for the worker.
  void deliver(const std::vector<TestNmMsg>& requests) {
    for (const TestNmMsg& r : requests) {
      std::string bytes = r.encode();
      ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::write(pair_.b(), bytes.data(), bytes.size()));
      NmMsg msg("TEST_MAIN", &daemon_.trace());
      ASSERT_EQ(0, msg.receiveMsg(pair_.a(), 5));
      ASSERT_EQ(0, daemon_.explore_req_queue.addQueue(msg, daemon_.trace(), "TEST_MAIN"));
    }
  }

  // Sends what the worker put on the out queue, until `n` replies arrived or
  // the time-out passed, and decodes them.
  std::vector<TestNmMsg> replies(size_t n, int timeout_ms = 10000) {
    std::vector<TestNmMsg> out;
    for (int waited = 0; out.size() < n && waited < timeout_ms; waited += 5) {
      NmMsg msg("TEST_OUT", &daemon_.trace());
      while (daemon_.out_nm_queue.getQueue(msg, 0, daemon_.trace(), "TEST_OUT") == 0) {
        EXPECT_EQ(0, msg.sendMsg(pair_.a()));
        daemon_.out_nm_queue.rmQueue(msg, daemon_.trace(), "TEST_OUT");
      }
      readAvailable();
      TestNmMsg m;
      long used;
      while ((used = TestNmMsg::decode(buffer_, m)) > 0) {
        out.push_back(m);
        buffer_.erase(0, static_cast<size_t>(used));
      }
      if (out.size() < n) usleep(5000);
    }
    return out;
  }

 private:
  void readAvailable() {
    pollfd p{pair_.b(), POLLIN, 0};
    while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
      char buf[65536];
      ssize_t got = ::read(pair_.b(), buf, sizeof(buf));
      if (got <= 0) break;
      buffer_.append(buf, static_cast<size_t>(got));
    }
  }

  Quorlsmd& daemon_;
  SocketPair pair_{SocketPair::Kind::Tcp};
  std::string buffer_;
};

const int SW1 = 10001;
const int SW2 = 10002;
const int UNKNOWN_SW = 10099;

class ExploreWorkerThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    setEnv("QUORL_TIME_SCALE", "0.01");
    // The daemon starts with an empty switch map: fill it afterwards.
    daemon_ = newDaemon();
    pthread_mutex_lock(&sw_ip_map_mutex);
    sw_ip_map.clear();
    sw_ip_map[SW1] = DevMap(SW1, "127.0.0.2", DevMap::SEQ_EMPTY);
    sw_ip_map[SW2] = DevMap(SW2, "127.0.0.3", DevMap::SEQ_EMPTY);
    pthread_mutex_unlock(&sw_ip_map_mutex);
    central_ = std::make_unique<FakeCentral>(*daemon_);
  }
  void TearDown() override { setEnv("QUORL_TIME_SCALE", nullptr); }

  // Queues the batch, then lets the worker run: the whole batch is one cycle.
  std::vector<TestNmMsg> run(const std::vector<TestNmMsg>& batch, size_t expected) {
    central_->deliver(batch);
    daemon_->explore_req_queue.signalQueue();
    pthread_t t;
    EXPECT_EQ(0, pthread_create(&t, nullptr, c_process_explore_req_thr, daemon_));
    std::vector<TestNmMsg> got = central_->replies(expected);
    // The worker frees a switch's hold only after queueing its answer: wait
    // for that, so no part of the cycle still runs on the shared switch map
    // when the test goes on (or the process ends).
    EXPECT_TRUE(holdsFree()) << "a switch is still held after the cycle";
    return got;
  }

  bool holdsFree(int timeout_ms = 5000) {
    for (int waited = 0; waited <= timeout_ms; waited += 5) {
      bool all_free = true;
      pthread_mutex_lock(&sw_ip_map_mutex);
      for (const auto& entry : sw_ip_map) {
        all_free = all_free && entry.second.getNmSequence() == DevMap::SEQ_EMPTY;
      }
      pthread_mutex_unlock(&sw_ip_map_mutex);
      if (all_free) return true;
      usleep(5000);
    }
    return false;
  }

  TestRoot root_;
  Quorlsmd* daemon_ = nullptr;
  std::unique_ptr<FakeCentral> central_;
};

TestNmMsg req(int sub, int seq, int dev, const std::string& payload = "") {
  return makeMsg(nm::APPL_QUERY, sub, seq, 7, dev, nm::SEND, payload);
}

const int EXPLORE_ = 4, SUB_MASTER_PORT = 42, SUB_MASTER = 43, SUB_NODE_PORT = 44, EXPLORE_SW_ = 45;
const char* PFX = "fe:80:00:00:00:00:00:00";
const char* GUID = "00:02:c9:00:00:00:01:01";

}  // namespace

TEST_F(ExploreWorkerThreads, CoveringRulesAnswerBusyInOrder) {
  struct Reply {
    int seq;
    std::string payload;  // exact bytes
  };
  const std::string busy = state(4);
  const std::string partial = state(2);
  const std::string port_partial = state(2) + " ";
  struct Case {
    const char* what;
    std::vector<TestNmMsg> batch;
    std::vector<Reply> expect;
  } cases[] = {
      {"two EXPLORE, same switch",
       {req(EXPLORE_, 11, SW1), req(EXPLORE_, 12, SW1)},
       {{12, busy}, {11, partial}}},
      {"EXPLORE then SUB_MASTER",
       {req(EXPLORE_, 21, SW1), req(SUB_MASTER, 22, SW1)},
       {{22, busy}, {21, partial}}},
      {"SUB_MASTER then EXPLORE: both walked",
       {req(SUB_MASTER, 31, SW1), req(EXPLORE_, 32, SW1)},
       {{31, partial}, {32, partial}}},
      {"three EXPLORE with another switch between",
       {req(EXPLORE_, 41, SW1), req(EXPLORE_, 42, SW2), req(EXPLORE_, 43, SW1),
        req(EXPLORE_, 44, SW1)},
       {{43, busy}, {44, busy}, {41, partial}, {42, partial}}},
      {"SUB_MASTER_PORT differing in port, same port twice, SUB_NODE_PORT with the same texts",
       {req(SUB_MASTER_PORT, 51, SW1, portRequest(PFX, GUID, int32Bytes(1))),
        req(SUB_MASTER_PORT, 52, SW1, portRequest(PFX, GUID, int32Bytes(2))),
        req(SUB_MASTER_PORT, 53, SW1, portRequest(PFX, GUID, int32Bytes(1))),
        req(SUB_NODE_PORT, 54, SW1, portRequest(PFX, GUID, u16(1)))},
       {{53, busy}, {51, port_partial}, {52, port_partial}, {54, ""}}},
      {"EXPLORE covers a later SUB_MASTER_PORT and SUB_NODE_PORT; EXPLORE_SW is never covered",
       {req(EXPLORE_, 61, SW2),
        req(SUB_MASTER_PORT, 62, SW2, portRequest(PFX, GUID, int32Bytes(0))),
        req(SUB_NODE_PORT, 63, SW2, portRequest(PFX, GUID, u16(0))), req(EXPLORE_SW_, 64, SW2)},
       {{62, busy}, {63, busy}, {61, partial}, {64, "*no state*"}}},
  };
  for (const Case& c : cases) {
    SetUp();
    std::vector<TestNmMsg> got = run(c.batch, c.expect.size());
    ASSERT_EQ(c.expect.size(), got.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(c.expect[i].seq, got[i].sequence) << c.what << " reply " << i;
      EXPECT_EQ(nm::DEV_REPLY, got[i].command) << c.what;
      EXPECT_EQ(nm::REPLY, got[i].state) << c.what;
      EXPECT_EQ(7, got[i].source_id) << c.what;
      if (c.expect[i].payload == "*no state*") {
        EXPECT_EQ(std::string::npos, got[i].payload.find("EXPSTATE")) << c.what;
        EXPECT_EQ(0u, got[i].payload.find("BOXMODEL ")) << c.what;
      } else {
        EXPECT_EQ(c.expect[i].payload, got[i].payload) << c.what << " reply " << i;
      }
    }
    // Every hold was released.
    pthread_mutex_lock(&sw_ip_map_mutex);
    EXPECT_EQ(DevMap::SEQ_EMPTY, sw_ip_map[SW1].getNmSequence()) << c.what;
    EXPECT_EQ(DevMap::SEQ_EMPTY, sw_ip_map[SW2].getNmSequence()) << c.what;
    pthread_mutex_unlock(&sw_ip_map_mutex);
    TearDown();
  }
}

TEST_F(ExploreWorkerThreads, UnknownDeviceGetsNoReply) {
  std::vector<TestNmMsg> got = run({req(EXPLORE_, 71, UNKNOWN_SW), req(EXPLORE_, 72, SW1)}, 1);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(72, got[0].sequence);
  EXPECT_TRUE(central_->replies(1, 100).empty());
  for (int i = 0; i < 200 && daemon_->explore_req_queue.sizeQueue(daemon_->trace(), "T") != 0;
       ++i) {
    usleep(5000);
  }
  EXPECT_EQ(0, daemon_->explore_req_queue.sizeQueue(daemon_->trace(), "T"));
}

TEST_F(ExploreWorkerThreads, MalformedPortRequestsAreRefused) {
  // No NUL after the GUID, a GUID of seven pieces, a port id cut short.
  std::vector<TestNmMsg> got =
      run({req(SUB_MASTER_PORT, 81, SW1, std::string(PFX) + std::string(1, '\0') + GUID),
           req(SUB_MASTER_PORT, 82, SW1, portRequest(PFX, "00:02:c9:00:00:00:01", int32Bytes(1))),
           req(SUB_NODE_PORT, 83, SW1, portRequest(PFX, GUID, "\x01"))},
          3);
  ASSERT_EQ(3u, got.size());
  EXPECT_EQ(state(2) + " ", got[0].payload);
  EXPECT_EQ(state(2) + " ", got[1].payload);
  EXPECT_EQ("", got[2].payload);
}

TEST_F(ExploreWorkerThreads, ServedExploreEndsComplete) {
  SwitchSim sim(root_);
  root_.writeFile("/sw.mib",
                  ".1.3.6.1.3.117.1.2.1.1.2.1 ro HEX 0002550000000A01\n"
                  ".1.3.6.1.3.117.1.2.1.1.5.1 ro INTEGER 1\n"
                  ".1.3.6.1.3.117.1.2.1.1.6.1 ro INTEGER 2\n");
  std::string error;
  ASSERT_TRUE(sim.startSwitch("127.0.0.2", root_.path("/sw.mib"), "sw", &error)) << error;
  std::vector<TestNmMsg> got = run({req(SUB_MASTER, 91, SW1), req(SUB_MASTER, 92, SW1)}, 2);
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(92, got[0].sequence);
  EXPECT_EQ(state(4), got[0].payload);
  EXPECT_EQ(91, got[1].sequence);
  const std::string& p = got[1].payload;
  EXPECT_EQ(0u, p.find("[SMNODE] NODEGUID 00:02:55:00:00:00:0A:01 ")) << dumpExploreReply(p);
  ASSERT_GE(p.size(), 13u);
  EXPECT_EQ(state(3), p.substr(p.size() - 13)) << dumpExploreReply(p);
  // The walk only read the switch, with the read community.
  auto pdus = sim.pdus("127.0.0.2");
  ASSERT_FALSE(pdus.empty());
  for (const auto& pdu : pdus) EXPECT_EQ("read", pdu.community) << pdu.command;
}
