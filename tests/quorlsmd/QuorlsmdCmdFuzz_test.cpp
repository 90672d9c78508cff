// Seeded random request payloads for every sub-command the switch daemon
// carries out, sent to one simulated switch: well-formed requests cut
// short, bytes flipped, counts made huge or negative, plain garbage and
// unknown sub-commands. Each request must leave the incoming queue, get at
// most one answer (exactly one for a served sub-command), and an answer
// that echoes the request must echo it whole.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <random>

#include "NmDevice.h"
#include "Quorlsmd.h"
#include "SwitchSim.h"
#include "TestRoot.h"

namespace quorl {
namespace test {
namespace {

const int kSwitchId = 10000;

std::string i32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string z(const std::string& s) { return s + std::string(1, '\0'); }

// A request as the link reads it off the wire from the central daemon.
NmMsg fromWire(int32_t scmd, const std::string& payload) {
  static int32_t seq = 0x0C000100;
  const int32_t header[7] = {APPL_QUERY, scmd, ++seq, 5, kSwitchId, SEND,
                             static_cast<int32_t>(payload.size())};
  std::string bytes(reinterpret_cast<const char*>(header), sizeof header);
  bytes += payload;
  int fds[2];
  NmMsg m("T", nullptr);
  EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
  EXPECT_EQ(static_cast<ssize_t>(bytes.size()), write(fds[0], bytes.data(), bytes.size()));
  EXPECT_TRUE(m.readMsg(fds[1]));
  close(fds[0]);
  close(fds[1]);
  return m;
}

struct Template {
  eNmMsgSubCommand scmd;
  std::string payload;
  bool echoes;  // the answer starts with the request's payload
};

// One well-formed payload per served sub-command.
std::vector<Template> templates() {
  const std::string loc = z("U7391.I20.LS00000001");
  const std::string guid = z("00:08:F1:05:00:00:01:01");
  const std::string prefix = z("FE:80:00:00:00:00:00:00");
  const std::string stats = loc + i32(kSwitchId) + z("1") + guid + prefix;
  return {
      {IO_ADMIN, loc + "\x01" + i32(0) + i32(2) + z(loc + "-P1-C1-T1") + z(loc + "-P1-C1-T2"),
       true},
      {IO_IDENTIFY, loc + "\x01", true},
      {IO_SW_PARTITION, z("assign") + prefix + z("80:05") + guid + guid + i32(3), true},
      {IO_SW_PARTITION, z("create") + prefix + z("80:06"), true},
      {IO_CHANGE_SM_PRIORTY, loc + i32(3), true},
      {IO_NAME_SW, loc + z("renamed"), true},
      {IO_SYNC_TIME, loc, true},
      {IO_SET_PORT_WIDTH, loc + guid + i32(4) + i32(1), true},
      {IO_READ_SW_TIME, loc, true},
      {IO_SET_PREFIX_LMC, loc + z("FE:80:00:00:00:00:00:01") + i32(1) + prefix, true},
      {RESET_STATISTICS, stats, false},
      {READ_STATISTICS, stats, false},
      {SET_DIAGNOSTICS_MODE, stats + "\x01", false},
      {GET_DIAGNOSTICS_MODE, stats, false},
  };
}

std::string mutate(const std::string& base, std::mt19937& rng) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::string p = base;
  switch (rng() % 5) {
    case 0:  // cut short anywhere, the empty payload included
      p.resize(base.empty() ? 0 : rng() % base.size());
      break;
    case 1:  // a few bytes changed, NULs and 0xFF among them
      for (int i = 0, n = 1 + static_cast<int>(rng() % 4); i < n && !p.empty(); ++i) {
        int choice = static_cast<int>(rng() % 3);
        p[rng() % p.size()] = static_cast<char>(choice == 0 ? 0 : choice == 1 ? 0xFF : byte(rng));
      }
      break;
    case 2: {  // a huge or negative integer wherever four bytes fit
      if (p.size() < 4) break;
      const int32_t values[] = {0x7FFFFFFF, -1, INT32_MIN, 100000};
      std::string v = i32(values[rng() % 4]);
      p.replace(rng() % (p.size() - 3), 4, v);
      break;
    }
    case 3:  // garbage of any length up to a few hundred bytes
      p.clear();
      for (int i = 0, n = static_cast<int>(rng() % 300); i < n; ++i) {
        p += static_cast<char>(byte(rng));
      }
      break;
    default:  // the whole request with garbage after it
      for (int i = 0, n = static_cast<int>(rng() % 40); i < n; ++i) {
        p += static_cast<char>(byte(rng));
      }
      break;
  }
  return p;
}

class RequestFuzz : public ::testing::Test {
 protected:
  void SetUp() override {
    setEnv("QUORL_TIME_SCALE", "0.02");  // a silent exchange costs 4 x 200 ms
    sim_ = std::make_unique<SwitchSim>(root_);
    std::string error;
    ASSERT_TRUE(sim_->startGeneratedFabric(1, 1, &error)) << error;
    daemon_ = std::make_unique<Quorlsmd>();
    NmDevice d("T", nullptr, kSwitchId, 3, DEV_IB_SW, 0);
    d.setIpAddr("127.0.0.11");
    ASSERT_EQ(0, daemon_->buildSwIpMap({{kSwitchId, d}}));
  }
  void TearDown() override { setEnv("QUORL_TIME_SCALE", nullptr); }

  // Queues `req` the way the dispatch thread finds it, runs it and returns
  // what it answered.
  std::vector<NmMsg> run(NmMsg& req, bool on_ip) {
    NmTrace& tr = daemon_->trace();
    EXPECT_EQ(0, daemon_->in_nm_queue.addQueue(req, tr, "T"));
    bool is_removed = false;
    if (on_ip) {
      daemon_->processCmdOnIp(req, is_removed);
    } else {
      daemon_->processCmd(req, is_removed);
    }
    EXPECT_TRUE(is_removed);
    EXPECT_EQ(0, daemon_->in_nm_queue.sizeQueue(tr, "T"));
    std::vector<NmMsg> out;
    NmMsg m;
    for (int i = 0; daemon_->out_nm_queue.getQueue(m, i, tr, "T") == 0; ++i) out.push_back(m);
    daemon_->out_nm_queue.clearQueue(tr, "T");
    return out;
  }

  TestRoot root_;
  std::unique_ptr<SwitchSim> sim_;
  std::unique_ptr<Quorlsmd> daemon_;
};

TEST_F(RequestFuzz, RandomPayloadsAreAnsweredOnceAndNeverCrash) {
  std::mt19937 rng(20261222);
  const std::vector<Template> base = templates();
  int accepted = 0;  // the switch really carried some of them out
  for (int round = 0; round < 300; ++round) {
    const Template& t = base[rng() % base.size()];
    std::string payload = mutate(t.payload, rng);
    NmMsg req = fromWire(t.scmd, payload);
    auto answers = run(req, false);
    ASSERT_EQ(1u, answers.size()) << "round " << round << " sub-command " << t.scmd;
    EXPECT_EQ(req.getSequence(), answers[0].getSequence()) << round;
    if (t.echoes) {
      EXPECT_EQ(DEV_REPLY, answers[0].getCommand()) << round;
      const std::string& got = answers[0].getPayload();
      ASSERT_GE(got.size(), payload.size() + 4) << round;
      EXPECT_EQ(payload, got.substr(0, payload.size())) << round;
      accepted += got.compare(payload.size(), 4, i32(0)) == 0 ? 1 : 0;
    }
  }
  EXPECT_GT(accepted, 20);
}

TEST_F(RequestFuzz, UnknownSubCommandsAndIdentityQueriesNeverCrash) {
  std::mt19937 rng(7);
  for (int round = 0; round < 100; ++round) {
    std::string payload = mutate(z("127.0.0.11") + "garbage", rng);
    NmMsg req("T", nullptr);
    req.msgGetProductNameSerial(0, "127.0.0.11");
    req.setPayload(payload);
    auto answers = run(req, true);
    EXPECT_LE(answers.size(), 1u) << round;
    // A sub-command nobody serves, in or out of the known range.
    const int32_t scmds[] = {-1, 0, 46, 1000, static_cast<int32_t>(rng())};
    NmMsg odd = fromWire(scmds[rng() % 5], payload);
    EXPECT_TRUE(run(odd, false).empty()) << round;
  }
}

}  // namespace
}  // namespace test
}  // namespace quorl
