// The switch daemon's threads at work together (under ThreadSanitizer in
// its build): explores, requests, a trap and a watchdog pass at once, then
// a clean SIGTERM.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "SmdSystemFixture.h"

namespace quorl {
namespace test {
namespace {

using SmdThreads = SmdSystemFixture;

TEST_F(SmdThreads, ExploresRequestsTrapsAndWatchdogTogether) {
  startSystem(2);
  auto ids = switchIds();
  ASSERT_EQ(2u, ids.size());
  for (int round = 0; round < 3; ++round) {
    for (const auto& [ip, dev_id] : ids) {
      switches_->control(ip, "trap coldStart");
      auto explore = ask(makeMsg(nm::APPL_QUERY, nm::EXPLORE, 0, 0, dev_id), 30000);
      ASSERT_TRUE(explore.has_value()) << ip;
      EXPECT_EQ(nm::DEV_REPLY, explore->command);
      std::string loc("LOC\0", 4);
      auto identify = ask(makeMsg(nm::APPL_QUERY, nm::IO_IDENTIFY, 0, 0, dev_id, nm::SEND,
                                  loc + std::string(1, '\x01')),
                          30000);
      ASSERT_TRUE(identify.has_value()) << ip;
      EXPECT_EQ(nm::DEV_REPLY, identify->command);
    }
  }
  ASSERT_TRUE(smd_->running());
  ASSERT_TRUE(smd_->signal(SIGTERM));
  ASSERT_TRUE(smd_->waitExit(10000));
  EXPECT_EQ(0, smd_->exitCode());
}

// SIGTERM while the trap listener listens and the watchdog waits between its
// passes: the daemon ends through its end, which stops both and joins them,
// with status 0. Under a sanitizer a report (a thread left unjoined, a
// cancelled thread's tear-down) would change the status.
TEST_F(SmdThreads, SigtermStopsAndJoinsTheWatchdogAndTheTrapListener) {
  startSystem(2);
  ASSERT_EQ(2u, switchIds().size());
  ASSERT_TRUE(waitFor(
      [&] {
        std::string trace = smdTrace();
        return trace.find("okay to open session") != std::string::npos &&
               trace.find("Starting watchdog loop - list of sws to poll=2") != std::string::npos;
      },
      30000));
  ASSERT_TRUE(smd_->signal(SIGTERM));
  ASSERT_TRUE(smd_->waitExit(30000));
  EXPECT_EQ(0, smd_->termSignal());
  EXPECT_EQ(0, smd_->exitCode());
  std::string trace = smdTrace();
  size_t joined = 0;
  for (size_t pos = 0; (pos = trace.find("stopped and joined. rc=0.", pos)) != std::string::npos;
       ++pos) {
    ++joined;
  }
  EXPECT_EQ(2u, joined) << trace.substr(trace.size() > 3000 ? trace.size() - 3000 : 0);
  EXPECT_NE(std::string::npos, trace.find("main: done. rc=0."));
}

// SIGTERM while the watchdog polls a switch that does not answer, the switch
// daemon at its full waits (the poll lasts four 10 s time-outs): quorld sees
// the link drop while the daemon still finishes, the daemon ends within 3 s
// with 0 without waiting for the poll (the trap listener, between its
// exchanges, is still joined), and a daemon started again at once is not
// refused: it registers in the old one's place.
TEST_F(SmdThreads, SigtermDuringAPollOfASilentSwitchShutsTheLinkFirstAndEndsWithinABound) {
  // The simulators and quorld keep the fixture's short waits.
  newSwitchSim();
  std::string error;
  ASSERT_TRUE(switches_->startGeneratedFabric(2, fabric_cecs_, &error)) << error;
  ASSERT_NO_FATAL_FAILURE(startHubOnFabric(switches_->fabricPath()));
  // One switch is silent from the start, so that the watchdog's first pass
  // over the switches (at once, or a quarter of a minute after the start
  // when the switch list comes after it) polls it; that poll is under way
  // once the switch logs the unanswered GET of sysObjectID.
  ASSERT_EQ(2u, switches_->switches().size());
  const std::string silent = switches_->switches().back().ip;
  ASSERT_EQ(0u, switches_->control(silent, "stop").find("OK"));
  time_scale_ = "1";
  ASSERT_NO_FATAL_FAILURE(startSmd());
  const std::string connected = "connected as quorld client source-id=";
  ASSERT_TRUE(waitSmdTrace(connected, 30000));
  const std::string trace_at_start = smdTrace();
  const int smd_id =
      std::atoi(trace_at_start.c_str() + trace_at_start.find(connected) + connected.size());
  ASSERT_GT(smd_id, 0);
  ASSERT_TRUE(waitFor(
      [&] {
        for (const auto& p : switches_->pdus(silent)) {
          if (p.outcome != "silent" || p.command != "GET") continue;
          for (const auto& v : p.vars) {
            if (v.oid == ".1.3.6.1.2.1.1.2.0") return true;
          }
        }
        return false;
      },
      60000));

  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(smd_->signal(SIGTERM));
  // quorld drops the daemon's record while the daemon still runs: the link
  // ended first. (Whether the daemon runs is looked at before the trace, so
  // a drop seen was there while it ran.)
  const std::string removed = "client-id=" + std::to_string(smd_id) + ", socket=";
  bool dropped = false;
  bool dropped_while_running = false;
  ASSERT_TRUE(waitFor(
      [&] {
        const bool was_running = smd_->running();
        std::istringstream hub(quorld_->trace());
        for (std::string line; std::getline(hub, line);) {
          const size_t at = line.find(removed);
          if (at != std::string::npos && line.find(" removed", at) != std::string::npos) {
            dropped = true;
            dropped_while_running = was_running;
            return true;
          }
        }
        return false;
      },
      10000))
      << "quorld never dropped client " << smd_id;
  EXPECT_TRUE(dropped);
  EXPECT_TRUE(dropped_while_running) << "quorld saw the link drop only once the daemon had ended";

  // Started again at once, even before the old one has ended.
  std::unique_ptr<ChildProcess> old = std::move(smd_);
  ASSERT_NO_FATAL_FAILURE(startSmd());

  const auto bound = sent + std::chrono::milliseconds(3000);
  const auto now = std::chrono::steady_clock::now();
  const int left_ms =
      bound > now ? static_cast<int>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(bound - now).count())
                  : 0;
  ASSERT_TRUE(old->waitExit(left_ms)) << "still running 3 s after SIGTERM";
  EXPECT_EQ(0, old->termSignal());
  EXPECT_EQ(0, old->exitCode());

  // The new daemon registers (it was not refused as a second instance).
  ASSERT_TRUE(waitFor(
      [&] {
        const std::string t = smdTrace();
        const size_t first = t.find(connected);
        return first != std::string::npos && t.find(connected, first + 1) != std::string::npos;
      },
      30000))
      << (smd_->running() ? std::string("the new daemon runs but did not register")
                          : "the new daemon ended, exit " + std::to_string(smd_->exitCode()));
  EXPECT_TRUE(smd_->running());

  const std::string trace = smdTrace();
  for (const char* line : {"SIGTERM: ending the daemon.", "socket to quorld shut down.",
                           "instance lock released.", "main: done. rc=0."}) {
    EXPECT_NE(std::string::npos, trace.find(line)) << line;
  }
  // The link went first; the watchdog, inside its poll, was not waited for;
  // the trap listener was joined.
  const size_t shut = trace.find("socket to quorld shut down.");
  const size_t left = trace.find("still inside an exchange after 1.5 s: not waited for, detached.");
  EXPECT_NE(std::string::npos, left);
  EXPECT_LT(shut, left);
  size_t joined = 0;
  for (size_t pos = 0; (pos = trace.find("stopped and joined. rc=0.", pos)) != std::string::npos;
       ++pos) {
    ++joined;
  }
  EXPECT_EQ(1u, joined);
}

}  // namespace
}  // namespace test
}  // namespace quorl
