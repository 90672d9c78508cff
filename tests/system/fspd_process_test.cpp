// The service-processor daemon as a black box: the real quorlfspd and
// quorld against the hardware-server simulator, with a test client in the
// topology daemon's place. Registration with both peers, the CEC records
// following quorld's device lists, the first explore wave as the simulator
// decodes it, an unanswered explore's time-out, byte-by-byte replies, a
// dropped hardware-server connection, and the ways the process ends.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "HwsSimulator.h"
#include "NmTestClient.h"
#include "QuorldProcess.h"
#include "StalledListener.h"
#include "TestRoot.h"
#include "fspd_fixture.h"

namespace quorl {
namespace test {
namespace {

class FspdProcess : public FspdSystem {
 protected:
  void TearDown() override {
    if (!HasFailure() || !root_) return;
    std::string t = fspdTrace();
    std::cerr << "--- end of quorlfspd's trace:\n"
              << (t.size() > 6000 ? t.substr(t.size() - 6000) : t) << "\n--- simulator log tail:\n";
    std::vector<std::string> lines = hws_ ? hws_->logLines() : std::vector<std::string>();
    for (size_t i = lines.size() > 40 ? lines.size() - 40 : 0; i < lines.size(); ++i) {
      std::cerr << lines[i] << "\n";
    }
  }

  void startSystem(int cecs = 2) {
    HwsSimulator::Options options;
    options.switches = 1;
    options.cecs = cecs;
    startFspd(options);
  }

  int countTrace(const std::string& text) const {
    std::string t = fspdTrace();
    int n = 0;
    for (size_t p = t.find(text); p != std::string::npos; p = t.find(text, p + 1)) ++n;
    return n;
  }

  // The CEC records quorlfspd listed last: device id -> vport.
  std::map<int, int> fspdRecords() const {
    std::string t = fspdTrace();
    size_t at = t.rfind("hws_devs size = ");
    std::map<int, int> out;
    if (at == std::string::npos) return out;
    std::istringstream in(t.substr(at));
    std::string line;
    std::getline(in, line);
    std::regex rec(R"(\d+\. Device ID = (\d+), vport = (0x[0-9a-f]+), MTMS)");
    while (std::getline(in, line)) {
      std::smatch m;
      if (!std::regex_search(line, m, rec)) break;
      out[std::stoi(m[1])] = static_cast<int>(std::stoul(m[2], nullptr, 16));
    }
    return out;
  }

  // The up CEC service processors of the topology client's last device list.
  std::map<int, int> quorldCecs(const TestDeviceList& list) const {
    std::map<int, int> out;
    for (const TestDevice& d : list.devices) {
      if (d.type == nm::DEV_CEC_FSP && d.client_id != -1 && d.on_off != 0) {
        out[d.device_id] = d.vport_ipaddr;
      }
    }
    return out;
  }
  std::optional<TestDeviceList> lastDeviceList(int timeout_ms) {
    std::optional<TestDeviceList> last;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
      auto m = topo_->waitFor(
          [](const TestNmMsg& x) { return x.sub_command == nm::UPDATE_DEV_MAP; }, 300);
      if (!m) {
        if (last) return last;
        continue;
      }
      TestDeviceList list;
      if (decodeDeviceList(m->payload, list)) last = list;
    }
    return last;
  }
  std::map<int, int> cecIds() {
    auto list = lastDeviceList(3000);
    return list ? quorldCecs(*list) : std::map<int, int>();
  }

  // Registrations the simulator has had from quorlfspd (quorld's mask differs).
  int registrations() const {
    int n = 0;
    for (const std::string& l : hws_->requestLog()) {
      n += l.find("mask=0x00100000") != std::string::npos ? 1 : 0;
    }
    return n;
  }
  // The simulator's id of quorlfspd's connection, or "".
  std::string fspdConnection() const {
    std::string list = hws_->control("clients");
    size_t at = list.find(":mask=0x100000");
    if (at == std::string::npos) return "";
    size_t start = list.rfind(' ', at);
    start = start == std::string::npos ? 0 : start + 1;
    return list.substr(start, at - start);
  }
  static std::string hex32(int32_t v) {
    char b[16];
    snprintf(b, sizeof b, "%#010x", static_cast<unsigned>(v));
    return std::string(b);
  }
  static std::string vportText(int vport) {
    char b[16];
    snprintf(b, sizeof b, "0x%x", static_cast<unsigned>(vport));
    return std::string(b);
  }
  void control(const std::string& cmd) { EXPECT_EQ(hws_->control(cmd).rfind("OK", 0), 0u) << cmd; }
  // An explore of a CEC under way, the simulator holding back its CEC's
  // state answer.
  struct HeldExplore {
    int dev = 0;           // the explored CEC
    std::string vport;     // its vport as the simulator's commands take it
    int other = 0;         // the other CEC
    std::string dev_text;  // the explored CEC as quorlfspd's trace names it
    int32_t first = 0;     // the explore's sequence
  };
  // Starts the system with two CECs at a tenth of every wait (an explore's
  // time-out is 24 s: a flap of the map fits well inside it), waits until
  // quorlfspd has recorded both, and has an explore of the first one held.
  void startAHeldExplore(HeldExplore& held) {
    time_scale_ = "0.1";
    startSystem(2);
    if (HasFatalFailure()) return;
    std::map<int, int> cecs = cecIds();
    ASSERT_EQ(cecs.size(), 2u);
    ASSERT_TRUE(waitFor([&] { return fspdRecords() == cecs; }, 10000));
    held.dev = cecs.begin()->first;
    held.vport = vportText(cecs.begin()->second);
    held.other = std::next(cecs.begin())->first;
    held.dev_text = "Device ID " + std::to_string(held.dev);
    control("fault hold count=1 op=0x110c vport=" + held.vport);
    held.first = sendExplore(held.dev);
    ASSERT_TRUE(hws_->waitForRequest("seq=" + std::to_string(held.first) + " dev=" +
                                         std::to_string(held.dev) + " third=0x0 op=0x110c",
                                     10000));
  }
  // The answer the topology client got for `seq`, waiting at most `timeout_ms`.
  std::optional<TestNmMsg> answerOf(int32_t seq, int timeout_ms) {
    return topo_->waitFor([&](const TestNmMsg& x) { return x.sequence == seq; }, timeout_ms);
  }
  int32_t sendExplore(int dev_id, int32_t scmd = nm::EXPLORE) {
    TestNmMsg m = makeMsg(nm::APPL_QUERY, scmd, topo_->nextSequence(nm::QUORL_TOPO),
                          topo_->clientId(), dev_id);
    EXPECT_TRUE(topo_->send(m));
    return m.sequence;
  }
};

TEST_F(FspdProcess, RegistersWithBothPeersAndEndsOnSigterm) {
  startSystem();
  bool seen = false;
  for (const std::string& l : hws_->requestLog()) {
    if (l.find("mnr=0x40") != std::string::npos && l.find("mask=0x00100000") != std::string::npos) {
      EXPECT_NE(l.find("seq=111111"), std::string::npos) << l;
      seen = true;
    }
  }
  EXPECT_TRUE(seen);
  EXPECT_TRUE(waitTrace("Registered to quorld socket"));
  ASSERT_TRUE(fspd_->signal(SIGTERM));
  ASSERT_TRUE(fspd_->waitExit(10000));
  EXPECT_EQ(fspd_->exitCode(), 0);
  EXPECT_EQ(countTrace("SIGTERM received!! quorlfspd shutting down."), 1);
  EXPECT_EQ(countTrace("quorlfspd exiting."), 0);
}

TEST_F(FspdProcess, EndsWithZeroWhenQuorldGoesAway) {
  startSystem();
  quorld_->process().signal(SIGKILL);
  ASSERT_TRUE(fspd_->waitExit(10000));
  EXPECT_EQ(fspd_->exitCode(), 0);
  EXPECT_GE(countTrace("Socket to quorld closed! Exitting."), 1);
}

TEST_F(FspdProcess, CecRecordsFollowQuorldsDeviceLists) {
  startSystem(3);
  std::map<int, int> cecs = cecIds();
  ASSERT_EQ(cecs.size(), 3u);
  ASSERT_TRUE(waitFor([&] { return fspdRecords() == cecs; }, 10000));
  auto it = cecs.begin();
  const int vport_down = it->second;
  const int vport_unlisted = (++it)->second;
  char cmd[128];
  snprintf(cmd, sizeof cmd, "event fsp-down 0x%x", vport_down);
  EXPECT_EQ(hws_->control(cmd).rfind("OK", 0), 0u);
  snprintf(cmd, sizeof cmd, "set fsp 0x%x listed=0", vport_unlisted);
  EXPECT_EQ(hws_->control(cmd).rfind("OK", 0), 0u);
  snprintf(cmd, sizeof cmd, "event fsp-down 0x%x", vport_unlisted);
  EXPECT_EQ(hws_->control(cmd).rfind("OK", 0), 0u);
  std::map<int, int> now_up;
  ASSERT_TRUE(waitFor(
      [&] {
        std::map<int, int> c = cecIds();
        if (!c.empty() || now_up.empty()) now_up = c;
        return now_up.size() == 1;
      },
      15000));
  EXPECT_TRUE(waitFor([&] { return fspdRecords() == now_up; }, 10000));
  snprintf(cmd, sizeof cmd, "event fsp-up 0x%x", vport_down);
  EXPECT_EQ(hws_->control(cmd).rfind("OK", 0), 0u);
  ASSERT_TRUE(waitFor(
      [&] {
        now_up = cecIds();
        return now_up.size() == 2;
      },
      15000));
  EXPECT_TRUE(waitFor([&] { return fspdRecords() == now_up; }, 10000));
}

// quorld's map shows a CEC down and up again while an explore of it runs
// (its state answer held back by the simulator): the CEC's next explore
// waits for the first, which completes on the record made for the CEC's
// return, and only then starts.
TEST_F(FspdProcess, ExploreAfterAMapFlapWaitsForTheExploreThatRanAcrossIt) {
  HeldExplore held;
  ASSERT_NO_FATAL_FAILURE(startAHeldExplore(held));
  const int records_made = countTrace(held.dev_text + " is vport");
  control("event fsp-down " + held.vport);
  ASSERT_TRUE(waitTrace(held.dev_text + " was removed from list."));
  control("event fsp-up " + held.vport);
  ASSERT_TRUE(
      waitFor([&] { return countTrace(held.dev_text + " is vport") > records_made; }, 15000));

  const int32_t second = sendExplore(held.dev);
  EXPECT_TRUE(waitTrace("device ID " + std::to_string(held.dev) + " with seq " + hex32(second) +
                        ". CEC is already locked by " + hex32(held.first) + "."));
  // An answer on the same connection lets the held one go: the first
  // explore's chain goes on and completes.
  sendExplore(held.other);
  auto answer = answerOf(held.first, 20000);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->command, nm::DEV_REPLY);
  EXPECT_EQ(answer->state, nm::REPLIED);
  ASSERT_TRUE(hws_->waitForRequest("seq=" + std::to_string(second), 15000));
  const std::string t = fspdTrace();
  const size_t freed = t.find("Try unlock seq " + hex32(held.first) + ".");
  const size_t taken = t.find("(seq " + hex32(second) + ") was successfully locked");
  ASSERT_NE(freed, std::string::npos);
  ASSERT_NE(taken, std::string::npos);
  EXPECT_LT(freed, taken);
}

// An explore whose chain ends while its CEC is away from quorld's map (the
// CEC's state answer held back until the CEC has gone down) is answered
// then, and leaves the CEC free: the CEC's next explore after its return
// starts at once instead of waiting out the first one's time-out.
TEST_F(FspdProcess, AnExploreDoneWhileItsCecIsAwayIsAnsweredAndLeavesTheReturnedCecFree) {
  HeldExplore held;
  ASSERT_NO_FATAL_FAILURE(startAHeldExplore(held));
  control("event fsp-down " + held.vport);
  ASSERT_TRUE(waitTrace(held.dev_text + " was removed from list."));
  // The held answer goes out behind the other CEC's first one; the first
  // explore's chain then ends while its CEC is down (the hardware server
  // refuses its further questions). Both chains end.
  const int ended = countTrace("updateCommandWithResponse done = 1");
  const int32_t helper = sendExplore(held.other);
  ASSERT_TRUE(answerOf(helper, 20000).has_value());
  ASSERT_TRUE(waitFor([&] { return countTrace("updateCommandWithResponse done = 1") >= ended + 2; },
                      20000));
  const int records_made = countTrace(held.dev_text + " is vport");
  control("event fsp-up " + held.vport);
  ASSERT_TRUE(
      waitFor([&] { return countTrace(held.dev_text + " is vport") > records_made; }, 15000));

  const int32_t second = sendExplore(held.dev);
  ASSERT_TRUE(hws_->waitForRequest("seq=" + std::to_string(second), 30000));
  EXPECT_EQ(countTrace("with seq " + hex32(second) + ". CEC is already locked by"), 0);
  auto answer = answerOf(held.first, 30000);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->command, nm::DEV_REPLY);
  EXPECT_EQ(answer->state, nm::REPLIED);
  // What its chain found, not the busy answer a later explore's start gives
  // an explore still queued.
  EXPECT_NE(answer->payload.find("EXPSTATE"), std::string::npos);
  EXPECT_NE(answer->payload, std::string("EXPSTATE \x04\0\0\0", 13));
  EXPECT_NE(answer->payload.find("BOXNAME"), std::string::npos) << answer->payload;
}

// Two explores of one CEC 0.3 s apart; the first runs (its CEC's state
// answer held back, or no answer at all) and the second waits for the CEC
// while quorld's map shows the CEC down. The second waits for the CEC's
// return and then runs; while the CEC stays away it is answered at its
// time-out, as the first is. Neither goes unanswered.
TEST_F(FspdProcess, AnExploreWaitingForACecThatLeavesTheMapIsAnswered) {
  time_scale_ = "0.1";  // explores time out after 24 s
  startSystem(3);
  if (HasFatalFailure()) return;
  std::map<int, int> cecs = cecIds();
  ASSERT_EQ(cecs.size(), 3u);
  ASSERT_TRUE(waitFor([&] { return fspdRecords() == cecs; }, 10000));
  auto it = cecs.begin();
  struct Case {
    const char* what;
    int dev, vport;
    bool comes_back;
  };
  const Case cases[] = {
      {"the CEC comes back", it->first, it->second, true},
      {"the CEC stays away", std::next(it)->first, std::next(it)->second, false},
  };
  const int other = std::next(it, 2)->first;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string vport = vportText(c.vport);
    const std::string dev_text = "Device ID " + std::to_string(c.dev);
    control((c.comes_back ? "fault hold count=1 op=0x110c vport="
                          : "fault silence count=0 major=0x50 vport=") +
            vport);
    const int32_t first = sendExplore(c.dev);
    ASSERT_TRUE(hws_->waitForRequest(
        "seq=" + std::to_string(first) + " dev=" + std::to_string(c.dev) + " third=0x0 op=0x110c",
        10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int32_t second = sendExplore(c.dev);
    ASSERT_TRUE(waitTrace("device ID " + std::to_string(c.dev) + " with seq " + hex32(second) +
                          ". CEC is already locked by " + hex32(first) + "."));
    control("event fsp-down " + vport);
    ASSERT_TRUE(waitTrace(dev_text + " was removed from list."));
    // A pass of the request thread meets the second while the CEC is away.
    ASSERT_TRUE(waitFor(
        [&] {
          const std::string t = fspdTrace();
          return t.find("request seq " + hex32(second) + " (scmd") != std::string::npos ||
                 t.find("seq = " + hex32(second) + ". Dropping request.") != std::string::npos;
        },
        15000));
    if (c.comes_back) {
      const int records_made = countTrace(dev_text + " is vport");
      control("event fsp-up " + vport);
      ASSERT_TRUE(
          waitFor([&] { return countTrace(dev_text + " is vport") > records_made; }, 15000));
      sendExplore(other);  // its first answer lets the held one go
    }
    const int32_t want = c.comes_back ? nm::REPLIED : nm::DEV_TIMED_REPLIED;
    for (int32_t seq : {first, second}) {
      auto answer = answerOf(seq, 60000);
      EXPECT_TRUE(answer.has_value()) << hex32(seq) << " unanswered";
      if (!answer) continue;
      EXPECT_EQ(answer->command, nm::DEV_REPLY) << hex32(seq);
      EXPECT_EQ(answer->state, want) << hex32(seq);
    }
    control("fault clear");
  }
}

TEST_F(FspdProcess, FirstWaveAndTimedOutExplore) {
  startSystem(2);
  std::map<int, int> cecs = cecIds();
  ASSERT_EQ(cecs.size(), 2u);
  ASSERT_TRUE(waitFor([&] { return fspdRecords() == cecs; }, 10000));
  // The generated fabric puts its first CEC in a 24-inch frame (service
  // processor major version 4) and the second in a 19-inch one.
  struct Case {
    int dev, vport;
    std::vector<std::string> ops;
  };
  auto it = cecs.begin();
  const Case cases[] = {
      {it->first, it->second, {"op=0x0103", "op=0x0107", "op=0x1104", "op=0x0f0b", "op=0x110c"}},
      {std::next(it)->first,
       std::next(it)->second,
       {"op=0x0103", "op=0x0107", "op=0x1104", "op=0x110c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dev);
    char fault[96];
    snprintf(fault, sizeof fault, "fault silence count=0 vport=0x%x",
             static_cast<unsigned>(c.vport));
    ASSERT_EQ(hws_->control(fault).rfind("OK", 0), 0u);
    char vp[32];
    snprintf(vp, sizeof vp, "vport=0x%08x", static_cast<unsigned>(c.vport));
    const int32_t seq = sendExplore(c.dev);
    const std::string seq_text = "seq=" + std::to_string(seq) + " dev=" + std::to_string(c.dev);
    ASSERT_TRUE(hws_->waitForRequest(seq_text + " third=0x0 op=0x110c", 10000));
    std::vector<std::string> wave;
    for (const std::string& l : hws_->requestLog()) {
      if (l.find(seq_text) != std::string::npos) wave.push_back(l);
    }
    ASSERT_EQ(wave.size(), c.ops.size());
    for (size_t i = 0; i < wave.size(); ++i) {
      EXPECT_NE(wave[i].find(c.ops[i]), std::string::npos) << wave[i];
      EXPECT_NE(wave[i].find(vp), std::string::npos) << wave[i];
      EXPECT_NE(wave[i].find("mjr=0x50"), std::string::npos) << wave[i];
      EXPECT_NE(wave[i].find("tmo=300"), std::string::npos) << wave[i];
    }
    EXPECT_NE(wave[0].find("mask=0x30401000"), std::string::npos) << wave[0];
    // Nothing answers: the explore times out, and the CEC's next one starts.
    const int32_t next = sendExplore(c.dev, nm::EXPLORE_SW);
    auto answer = topo_->waitFor([&](const TestNmMsg& x) { return x.sequence == seq; }, 15000);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->command, nm::DEV_REPLY);
    EXPECT_EQ(answer->state, nm::DEV_TIMED_REPLIED);
    const std::string next_text = "seq=" + std::to_string(next) + " dev=" + std::to_string(c.dev);
    EXPECT_TRUE(hws_->waitForRequest(next_text, 10000));
  }
}

TEST_F(FspdProcess, SplitReplyIsQueuedOnceWhole) {
  startSystem(1);
  std::map<int, int> cecs = cecIds();
  ASSERT_EQ(cecs.size(), 1u);
  ASSERT_TRUE(waitFor([&] { return fspdRecords() == cecs; }, 10000));
  ASSERT_EQ(hws_->control("fault split count=1 op=0x1104").rfind("OK", 0), 0u);
  const int32_t seq = sendExplore(cecs.begin()->first);
  const std::string req_text = "seq=" + std::to_string(seq) + " ";
  ASSERT_TRUE(hws_->waitForRequest(
      req_text + "dev=" + std::to_string(cecs.begin()->first) + " third=0x0 op=0x110c", 10000));
  // The explore runs its whole chain; once it is answered every request has
  // had its reply.
  ASSERT_TRUE(topo_->waitFor([&](const TestNmMsg& x) { return x.sequence == seq; }, 15000));
  int requests = 0;
  for (const std::string& l : hws_->requestLog()) {
    requests += l.find(req_text) != std::string::npos ? 1 : 0;
  }
  // The hardware-server thread traces each reply it takes off its queue.
  char text[96];
  snprintf(text, sizeof text, "correlator seq = %#010x.", static_cast<unsigned>(seq));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(countTrace(text), requests);                 // one whole message per reply
  EXPECT_GE(countTrace("***** Reading from hws."), 40);  // the name reply came byte by byte
}

TEST_F(FspdProcess, ReconnectsAfterTheHardwareServerDrops) {
  startSystem(1);
  std::map<int, int> cecs = cecIds();
  ASSERT_EQ(cecs.size(), 1u);
  // The simulator closes the daemon's connection instead of answering (its
  // "drop" would close quorld's too, which ends quorld).
  ASSERT_EQ(hws_->control("fault close count=1 op=0x1104").rfind("OK", 0), 0u);
  // quorld keeps the daemon's other socket busy meanwhile.
  std::atomic<bool> stop{false};
  std::thread busy([&] {
    while (!stop) {
      sendExplore(cecs.begin()->first, nm::EXPLORE_SW);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  bool again = waitFor(
      [&] {
        int n = 0;
        for (const std::string& l : hws_->requestLog()) {
          n += l.find("mask=0x00100000") != std::string::npos ? 1 : 0;
        }
        return n >= 2;
      },
      5000);
  stop = true;
  busy.join();
  EXPECT_TRUE(again);
  EXPECT_TRUE(fspd_->running());
}

// While the hardware server stays away the loop dials it once each time
// and goes on at once: quorld's hang-up is seen at the next pass, not after
// the start-up registration's four tries a minute apart.
TEST_F(FspdProcess, EndsAtOnceWhenQuorldGoesWhileTheHardwareServerStaysAway) {
  time_scale_ = "0.1";  // a re-dial 3 s after the loss; four tries would take 24 s
  startSystem(1);
  std::map<int, int> cecs = cecIds();
  ASSERT_EQ(cecs.size(), 1u);
  loseTheHardwareServer(cecs.begin()->first);
  if (HasFatalFailure()) return;
  quorld_->process().signal(SIGKILL);
  ASSERT_TRUE(fspd_->waitExit(10000));
  EXPECT_EQ(fspd_->exitCode(), 0);
  EXPECT_GE(countTrace("Socket to quorld closed! Exitting."), 1);
}

// A hardware server that takes no new connection and never refuses one
// (its accept queue full): each re-dial gives up after its bounded wait, so
// the loop goes on serving quorld instead of waiting out the kernel's
// connect time-out, and a request from quorld is answered within its own.
TEST_F(FspdProcess, RedialOfAHardwareServerThatNeverAnswersLeavesQuorldServed) {
  startSystem(2);
  std::map<int, int> cecs = cecIds();
  ASSERT_EQ(cecs.size(), 2u);
  loseTheHardwareServer(cecs.begin()->first);
  if (HasFatalFailure()) return;
  const int dials = countTrace("poll timed out: Trying to reconnect to hws.");
  StalledListener stalled;
  ASSERT_TRUE(stalled.start(hws_->port())) << stalled.error();
  ASSERT_TRUE(waitFor(
      [&] { return countTrace("poll timed out: Trying to reconnect to hws.") > dials; }, 15000));
  const int32_t seq = sendExplore(std::next(cecs.begin())->first);
  // Its time-out is 2 s at this scale; the kernel's connect time-out about
  // two minutes.
  auto answer = topo_->waitFor([&](const TestNmMsg& x) { return x.sequence == seq; }, 30000);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->command, nm::DEV_REPLY);
  EXPECT_EQ(answer->state, nm::DEV_TIMED_REPLIED);
  EXPECT_GE(countTrace("poll timed out: Trying to reconnect to hws."), dials + 3);
  EXPECT_TRUE(fspd_->running());
}

// The loop takes only whole packets that open with the begin marker: stray
// bytes, or a packet with another marker, end the link with a trace line,
// and the re-connect starts a fresh stream on which explores complete.
TEST_F(FspdProcess, StrayBytesFromTheHardwareServerEndTheLinkWhichComesBack) {
  startSystem(1);
  std::map<int, int> cecs = cecIds();
  ASSERT_EQ(cecs.size(), 1u);
  const int dev = cecs.begin()->first;
  ASSERT_TRUE(waitFor([&] { return fspdRecords() == cecs; }, 10000));
  // 3000 bytes of a fixed pseudo-random series (not one begin marker among
  // them), written between two packets.
  std::string noise;
  uint32_t x = 12345;
  while (noise.size() < 3000) {
    x = x * 1103515245u + 12345u;
    const char c = static_cast<char>(x >> 24);
    noise += c == static_cast<char>(0xAB) ? '\x5A' : c;
  }
  root_->writeFile("/noise.bin", noise);
  struct Case {
    const char* what;
    // Injects the fault; the sequence of the explore it sent, or 0.
    std::function<int32_t()> inject;
  };
  const Case cases[] = {
      {"stray bytes",
       [&] {
         const std::string conn = fspdConnection();
         EXPECT_FALSE(conn.empty()) << hws_->control("clients");
         EXPECT_EQ(
             hws_->control("push " + conn + " file=" + root_->dir() + "/noise.bin").rfind("OK", 0),
             0u);
         return 0;
       }},
      {"a reply with another marker",
       [&] {
         EXPECT_EQ(hws_->control("fault badbop count=1 op=0x1104").rfind("OK", 0), 0u);
         return sendExplore(dev);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int dropped = countTrace("not the begin marker");
    const int registered = registrations();
    const int32_t hit = c.inject();
    ASSERT_TRUE(waitFor([&] { return countTrace("not the begin marker") > dropped; }, 15000));
    ASSERT_TRUE(waitFor([&] { return registrations() > registered; }, 15000));
    // Once the explore the fault cut short has its answer (its time-out),
    // the next one runs its whole chain on the new stream.
    if (hit != 0) {
      ASSERT_TRUE(topo_->waitFor([&](const TestNmMsg& x) { return x.sequence == hit; }, 15000));
    }
    const int32_t seq = sendExplore(dev);
    auto answer = topo_->waitFor([&](const TestNmMsg& x) { return x.sequence == seq; }, 15000);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->command, nm::DEV_REPLY);
    EXPECT_NE(answer->state, nm::DEV_TIMED_REPLIED);
    EXPECT_NE(answer->payload.find("EXPSTATE"), std::string::npos);
  }
  EXPECT_TRUE(fspd_->running());
}

// Every CEC of a large fabric explored at once: the loop moves many whole
// messages a pass, so the explores all complete within their time-out
// (about 2 900 requests; ten messages a second would take 290 s against 240).
TEST_F(FspdProcess, ExploresOfEveryCecOfALargeFabricCompleteWithinTheirTimeOut) {
  time_scale_ = "0.1";
  const int kCecs = 128;
  HwsSimulator::Options options;
  options.switches = 1 + kCecs * 4 * 2 / 192;  // a switch port for every HCA port's cable
  options.cecs = kCecs;
  options.generate_extra = "hcas_per_cec=4,lpars_per_cec=2";
  startFspd(options);
  if (HasFatalFailure()) return;
  std::map<int, int> cecs;
  ASSERT_TRUE(waitFor(
      [&] {
        std::map<int, int> c = cecIds();
        if (!c.empty()) cecs = c;
        return static_cast<int>(cecs.size()) == kCecs;
      },
      60000));
  ASSERT_TRUE(waitTrace("hws_devs size = " + std::to_string(kCecs), 30000));
  std::set<int32_t> pending;
  for (const auto& c : cecs) pending.insert(sendExplore(c.first));
  int timed_out = 0;
  // Each is answered at the latest by its time-out (24 s here).
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!pending.empty() && std::chrono::steady_clock::now() < end) {
    auto a =
        topo_->waitFor([&](const TestNmMsg& x) { return pending.count(x.sequence) != 0; }, 500);
    if (!a) continue;
    pending.erase(a->sequence);
    timed_out += a->state == nm::DEV_TIMED_REPLIED || a->state == nm::DEV_TIMED_OUT ? 1 : 0;
  }
  EXPECT_TRUE(pending.empty()) << pending.size() << " explores unanswered";
  EXPECT_EQ(timed_out, 0);
}

// A registration that fails ends the process with its result: no central
// daemon, or no hardware server, after the connect's four tries.
TEST_F(FspdProcess, FailedRegistrationsEndWithTheirCode) {
  HwsSimulator::Options options;
  options.switches = 1;
  options.cecs = 1;
  hws_ = std::make_unique<HwsSimulator>(*root_, options);
  ASSERT_TRUE(hws_->start()) << hws_->error();
  quorld_ = std::make_unique<QuorldProcess>(*root_);
  ASSERT_TRUE(quorld_->start(hws_->port(), "0.001"));
  struct Case {
    const char* what;
    uint16_t nm_port, hws_port;
    bool hws_contacted;
  };
  const uint16_t nobody = freeTcpPort();
  // A hardware server whose handshake never completes fails each of the
  // four tries after its bounded wait, not after the kernel's two minutes.
  StalledListener stalled;
  ASSERT_TRUE(stalled.start()) << stalled.error();
  const Case cases[] = {
      {"no quorld", nobody, hws_->port(), false},
      {"no hardware server", quorld_->nmPort(), nobody, false},
      {"a hardware server that never answers the handshake", quorld_->nmPort(), stalled.port(),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto registrations = [&] {
      int n = 0;
      for (const std::string& l : hws_->requestLog()) {
        n += l.find("mask=0x00100000") != std::string::npos ? 1 : 0;
      }
      return n;
    };
    const int before = registrations();
    ChildProcess p;
    ASSERT_TRUE(p.start(builtProgram("quorlfspd", "quorlfspd"), {},
                        {{"QUORL_ROOT", root_->dir()},
                         {"QUORL_PORT_NM", std::to_string(c.nm_port)},
                         {"QUORL_PORT_HWS", std::to_string(c.hws_port)},
                         {"QUORL_TIME_SCALE", "0.001"}}));
    ASSERT_TRUE(p.waitExit(20000));
    EXPECT_EQ(p.exitCode(), 16);
    EXPECT_EQ(registrations() > before, c.hws_contacted);
  }
  EXPECT_GE(countTrace("quorlfspd exiting. rc = 16."), 3);
}

}  // namespace
}  // namespace test
}  // namespace quorl
