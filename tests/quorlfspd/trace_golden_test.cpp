// quorlfspd's own trace entries against golden texts. The real daemon,
// quorld and the hardware-server simulator: start-up with the CEC event
// table, one CEC's explore (its replies dumped), a CEC notice that becomes a
// device event, an explore nobody answers, LPAR, HCA and unknown notices, a
// lost link to the hardware server dialled again, and the end when quorld goes;
// the first entry of each place that writes one, from the program entry,
// the poll loop and both worker threads. Beside it, the request thread on
// its own for a request of a device it does not serve. Clocks, source
// lines, thread ids, sequence numbers and socket numbers are masked; every
// other byte, the application, function, file and version fields included,
// is as the golden text holds.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../system/fspd_fixture.h"
#include "ChildProcess.h"
#include "FspdFixture.h"
#include "HwsSimulator.h"
#include "NmTestClient.h"
#include "QuorldProcess.h"
#include "TestRoot.h"
#include "TraceGolden.h"

namespace quorl {
namespace test {
namespace {

const char* const CEC_EVENTS =
    "<?xml version=\"1.0\"?>\n<!-- summary power run text event -->\n"
    "7 x x \"none\" 0xCB000001\n"
    "0 1 f \"Functional\" 0xCB000104\n"
    "<!-- HCA state table\n"
    "1 \"Functional\" 2 \"Connected\" 0xCB000201\n";

// The lines of `trace` from the first entry holding `text` up to the next
// entry (an entry and the dump rows written under it), after the nearest
// earlier entry of the same application, function and file (the empty one a
// dump writes first); masked, the dumped address too.
std::string blockWith(const std::string& trace, const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) lines.push_back(maskedEntry(line));
  auto isEntry = [](const std::string& l) { return l.rfind("hh:mm:ss.uuuuuu ", 0) == 0; };
  // "hh:mm:ss.uuuuuu appl function file:L": the fields that name the place.
  auto place = [](const std::string& l) { return l.substr(0, l.find(":L ")); };
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!isEntry(lines[i]) || lines[i].find(text) == std::string::npos) continue;
    std::string out;
    for (size_t j = i; j-- > 0;) {
      if (isEntry(lines[j]) && place(lines[j]) == place(lines[i])) {
        out += lines[j] + "\n";
        break;
      }
    }
    out += std::regex_replace(lines[i], std::regex("addr 0x[0-9a-f]+"), "addr 0x#") + "\n";
    for (size_t j = i + 1; j < lines.size() && !isEntry(lines[j]); ++j) out += lines[j] + "\n";
    return out;
  }
  return "<no entry with: " + text + ">\n";
}

// Numbers that differ between runs: thread ids and socket numbers.
const std::vector<std::string> NUMBERED = {
    "thread ", "pid = ", "socket ", "Socket = ", "quorld_fd ", "hws_fd ", "fd = "};

// The running system of the quorlfspd system tests, with quorlfspd's trace
// shown when a golden does not match.
class FspdTraceGolden : public FspdSystem {
 protected:
  void TearDown() override {
    if (!HasFailure() || !root_) return;
    const std::string t = fspdTrace();
    std::cerr << "--- end of quorlfspd's trace:\n"
              << (t.size() > 8000 ? t.substr(t.size() - 8000) : t) << "\n";
  }
  std::string control(const std::string& cmd) {
    std::string r = hws_->control(cmd);
    EXPECT_EQ(r.rfind("OK", 0), 0u) << cmd << ": " << r;
    return r;
  }
  int32_t send(int32_t scmd, int dev_id) {
    TestNmMsg m = makeMsg(nm::APPL_QUERY, scmd, topo_->nextSequence(nm::QUORL_TOPO),
                          topo_->clientId(), dev_id);
    EXPECT_TRUE(topo_->send(m));
    return m.sequence;
  }
};

TEST_F(FspdTraceGolden, ExploreEventTimeOutAndEndWriteTheGoldenEntries) {
  root_->writeFile("/opt/qwt/data/quorl/ElaCecEvents", CEC_EVENTS);
  HwsSimulator::Options options;
  options.switches = 1;
  options.cecs = 1;
  options.generate_extra = "hcas_per_cec=1,lpars_per_cec=1";
  ASSERT_NO_FATAL_FAILURE(startFspd(options));
  int dev = -1, vport = -1;
  ASSERT_TRUE(waitFor(
      [&] {
        auto m = topo_->waitFor(
            [](const TestNmMsg& x) { return x.sub_command == nm::UPDATE_DEV_MAP; }, 300);
        TestDeviceList list;
        if (m && decodeDeviceList(m->payload, list)) {
          for (const TestDevice& d : list.devices) {
            if (d.type == nm::DEV_CEC_FSP && d.on_off != 0) {
              dev = d.device_id;
              vport = d.vport_ipaddr;
            }
          }
        }
        return dev != -1 && fspdTrace().find("hws_devs size = 1") != std::string::npos;
      },
      15000));

  // One explore, answered.
  const int32_t seq = send(nm::EXPLORE, dev);
  ASSERT_TRUE(
      topo_->waitFor([&](const TestNmMsg& x) { return x.sequence == seq; }, 15000).has_value());
  // A CEC notice: one device event after the hold.
  char cmd[160];
  snprintf(cmd, sizeof cmd, "event cec-state 0x%x 1 15", static_cast<unsigned>(vport));
  control(cmd);
  ASSERT_TRUE(topo_->waitFor([](const TestNmMsg& x) { return x.command == nm::DEV_ASYNC; }, 15000)
                  .has_value());
  // An explore nobody answers times out.
  snprintf(cmd, sizeof cmd, "fault silence count=0 vport=0x%x", static_cast<unsigned>(vport));
  control(cmd);
  const int32_t silent = send(nm::EXPLORE, dev);
  ASSERT_TRUE(
      topo_->waitFor([&](const TestNmMsg& x) { return x.sequence == silent; }, 15000).has_value());
  control("fault clear");
  // An LPAR and an HCA change notice, and one of a minor no CEC sends.
  snprintf(cmd, sizeof cmd, "event lpar-change 0x%x 1,2", static_cast<unsigned>(vport));
  control(cmd);
  snprintf(cmd, sizeof cmd,
           "event hca-change 0x%x sma=0x21010001:0x1 assign=0x21010001:2 adapter=1 topo=0x21010001",
           static_cast<unsigned>(vport));
  control(cmd);
  snprintf(cmd, sizeof cmd, "event async 0x84 0x%x %040d00010000", static_cast<unsigned>(vport), 0);
  control(cmd);
  ASSERT_TRUE(waitTrace("HCA topology change(s) detected."));
  ASSERT_TRUE(waitTrace("Async event dropped."));
  // The link to the simulator goes and is dialled again.
  control("fault close count=1 op=0x1104");
  send(nm::EXPLORE, dev);
  ASSERT_TRUE(waitTrace("Connect to hws completed."));
  // quorld goes: the daemon ends with 0.
  quorld_->process().signal(SIGKILL);
  ASSERT_TRUE(fspd_->waitExit(10000));
  EXPECT_EQ(fspd_->exitCode(), 0);

  const std::string t = fspdTrace();
  const std::vector<std::string> texts = {
      // The program entry, start-up and the CEC event table.
      "quorlfspd starting.",
      "Started thread",
      "processNmThr QuorlfspdNmThr.cpp:",
      "processHwsThr QuorlfspdHwsThr.cpp:",
      "Registered to quorld socket",
      "Adding register Hws msg to hws_out_queue.",
      "Reading ElaCecEvents configuration file.",
      // The device map.
      "Device ID = ",
      "map_dev_id_to_vport size = ",
      "in a 24\" frame.",
      "hws_devs size = 1.",
      // The poll loop.
      "Start poll on quorld_fd",
      "Writing to hws.",
      "Reading from hws. fd = ",
      "Hws msg read completed.",
      "Reading new NmMsg packet from quorld.",
      "Writing to nm socket",
      "NM msg read completed.",
      "Reading new packet.",
      "Msg send completed.",
      "Removing msg sent from hws_out_queue.",
      "Socket to hws closed!",
      "Try to reconnect after poll timeout",
      "poll timed out: Trying to reconnect to hws.",
      "Connect to hws completed.",
      "poll timeout - reconnect hws_fd",
      // The hardware-server thread's registration.
      "Successfully registered with Hardware Server.",
      // The explore: the request thread, the replies and their builders.
      "Begin Exploring vport",
      "Sent getCecHcaInfo.",
      "EXPLORE: Registered for:",
      "EXPLORE: CEC Frame = ",
      "CEC Name = ",
      "FRU number = ",
      "Explore State = COMPLETE.",
      "Try unlock seq",
      "Update operation complete. Sending data to quorld.",
      // The notice and its device event.
      "FSP async received from vport",
      "DEV_ASYNC. Created NmMsg seq",
      "Process async from vport",
      "status = 0, pwr_state = ",
      "DEV_ASYNC locked_seq",
      "==========================================================",
      "ASYNC: fsp_operation = ",
      "CEC Event Mask = ",
      "**********************************************************",
      "Received a CEC State Change Async.",
      "Message ACK sent to vport",
      "Created NmMsg async, seq",
      "Received an LPAR Configuration Change Async.",
      "Number of LPARs = ",
      "1.0:  LPAR ID = ",
      "Received an HCA Change Async.",
      "SMA change(s) detected.",
      "DRC Index = ",
      "LPAR flags = ",
      "HCA assignment change(s) detected.",
      "HCA adapter change detected.",
      "HCA topology change(s) detected.",
      "asyncDrcIndex = ",
      "Unknown async received.",
      "Async event dropped.",
      // The time-out.
      "!!!!!!!!!!",
      "Msg (not Async) timed out. Reply DevTimeOut.",
      // The end.
      "Socket to quorld closed! Exitting.",
  };
  std::string entries = firstEntriesWith(t, texts);
  // Dumps, each after the empty entry written before it.
  for (const char* dump :
       {"Get HCA VPD:", "Get LPAR Name:", "Outgoing Async Payload:", "Incoming Async Payload:"}) {
    entries += blockWith(t, dump);
  }
  expectGolden("quorlfspd/golden/trace_entries.txt", maskNumbersAfter(entries, NUMBERED));
}

// A request of a device the daemon does not serve, on the request thread
// alone.
class FspdTraceGoldenUnit : public FspdFixture {};

TEST_F(FspdTraceGoldenUnit, RequestOfAnUnservedDeviceWritesTheGoldenEntries) {
  serveTwoCecs();
  queue(explore(0x700, 424242));
  passes(1);
  const std::vector<std::string> texts = {
      "APPL_QUERY device ID 424242's vport not found.",
  };
  expectGolden("quorlfspd/golden/unit_trace_entries.txt",
               maskNumbersAfter(firstEntriesWith(trace(), texts), NUMBERED));
}

}  // namespace
}  // namespace test
}  // namespace quorl
