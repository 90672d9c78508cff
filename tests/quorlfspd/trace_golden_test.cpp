// quorlfspd's own trace entries against golden texts. The real daemon,
// quorld and the hardware-server simulator: start-up with the CEC event
// table, one CEC's explore (its replies dumped), a CEC notice that becomes a
// device event, an explore nobody answers, LPAR, HCA and unknown notices, a
// lost link to the hardware server dialled again, and the end when quorld goes;
// the first entry of each place that writes one, from the program entry,
// the poll loop and both worker threads. Beside it, the request thread on
// its own for a request of a device it does not serve, and for every kind
// of query and device event and the HCA replies of the reply builders.
// Clocks, source lines, thread ids, sequence numbers, socket numbers and
// dumped addresses are masked; every other byte, the application, function,
// file and version fields included, is as the golden text holds.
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
#include "HwsReplies.h"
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

// The request thread's dispatch of each query kind, each kind of device
// event and the HCA replies of an explore and of a port event, on the daemon
// alone: every entry that the request handling and the reply builders write.
TEST_F(FspdTraceGoldenUnit, QueriesEventsAndHcaRepliesWriteTheGoldenEntries) {
  serveTwoCecs();
  const std::string hca = "U78A9.001.1234567-P1-C6";
  {
    std::lock_guard<std::mutex> g(daemon->hws_devs_mutex);
    daemon->hws_devs.at(CEC_A).addValmorHca(hca, 0x21);
    daemon->hws_devs.at(CEC_A).addFspHca(hca, 0x7);
    daemon->hws_devs.at(CEC_A).setNumHCAs(1);
    daemon->hws_devs.at(CEC_B).tryLock(0x6FF, 0);
  }
  // Queries: an explore of a locked CEC, VPD of a known and an unknown HCA,
  // the event registration, the counters and diagnostics with good and bad
  // ports, a mode-less diagnostics setting and an unknown kind.
  auto stats = [&](int scmd, int seq, const std::string& loc, const std::string& port,
                   bool with_mode = true) {
    ByteWriter w;
    if (scmd == SET_DIAGNOSTICS_MODE && with_mode) w.u8(1);
    if (with_mode) {
      w.cstr(loc);
      w.cstr(port);
      w.cstr("0002:5500:1000:3a00");
      w.cstr("fe80:0000:0000:0000");
    }
    return wireMsg(APPL_QUERY, scmd, seq, TOPO_CLIENT, CEC_A, SEND,
                   std::string(w.data().begin(), w.data().end()));
  };
  queue(explore(0x700, CEC_B));
  queue(wireMsg(APPL_QUERY, GET_VPD, 0x701, TOPO_CLIENT, CEC_A, SEND, hca));
  queue(wireMsg(APPL_QUERY, GET_VPD, 0x702, TOPO_CLIENT, CEC_A, SEND, "U1-P1-C9"));
  queue(wireMsg(APPL_QUERY, REGISTER_FOR_EVENTS, 0x703, TOPO_CLIENT, CEC_A, SEND));
  queue(stats(RESET_STATISTICS, 0x704, hca + "-T1", "1"));
  queue(stats(READ_STATISTICS, 0x705, hca + "-T2", "2"));
  queue(stats(SET_DIAGNOSTICS_MODE, 0x706, hca + "-T1", "1"));
  queue(stats(GET_DIAGNOSTICS_MODE, 0x707, hca, "2"));
  queue(stats(READ_STATISTICS, 0x708, hca + "-T1", "X"));
  queue(stats(SET_DIAGNOSTICS_MODE, 0x709, "", "", false));
  queue(wireMsg(APPL_QUERY, IO_DIAGNOSE, 0x70A, TOPO_CLIENT, CEC_A, SEND));
  passes(1);
  daemon->nm_in_queue.clearQueue(daemon->nmTrace(), "T");
  clearHwsOut();

  // Device events of every kind, each on a free CEC.
  const std::string lpar = " <LPAR> LPARID " + raw16(5) + " </LPAR> ";
  const std::string drc = " ASYNC_DRC_INDEX " + raw32(0x21);
  const std::vector<std::string> events = {
      eventPayload(CEC_NAME_CHANGE),
      eventPayload(CEC_STATE_CHANGE),
      eventPayload(LPAR_NAME_CHANGE, lpar + " <LPAR> LPARID " + raw16(0) + " </LPAR> "),
      eventPayload(HCA_STATE_CHANGE, drc + " NUM_HCA_CHANGES " + raw16(9) +
                                         " HCA_ADAPTER_CHANGES " + std::string(1, '\x01')),
      eventPayload(PORT_STATE_CHANGE, drc + " NUM_TOPOLOGY_CHANGES " + raw16(2)),
      eventPayload(PORT_STATE_CHANGE, " NUM_TOPOLOGY_CHANGES " + raw16(0)),
      eventPayload(GUI_REPORTED_EVENT),
  };
  int seq = 0x710;
  for (const std::string& p : events) {
    NmMsg ev = devAsync(++seq, CEC_A, p);
    queue(ev);
    {
      std::lock_guard<std::mutex> g(daemon->hws_devs_mutex);
      daemon->hws_devs.at(CEC_A).releaseLock(daemon->hws_devs.at(CEC_A).getLockedSeq());
      daemon->hws_devs.at(CEC_A).tryLock(seq, 0);
    }
    bool removed = false;
    daemon->processDevAsync(ev, CEC_A, VPORT_A, removed);
    daemon->nm_in_queue.clearQueue(daemon->nmTrace(), "T");
    clearHwsOut();
  }

  // The HCA replies of an explore on a card with reversed ports, then a
  // topology packet of a port event.
  std::vector<HwsMsg> sends;
  Quorlfspd::ChainState chain;
  chain.cec_state = BOX_POWER_FUNCTIONAL;
  Quorlfspd::replySends() = &sends;
  daemon->setChainState(&chain);
  constexpr int SEQ = 0x0200002A;
  NmMsg req = explore(SEQ, CEC_A);
  auto corr = [&](uint32_t third) { return HwsMsg::createCorrelator(SEQ, CEC_A, third); };
  bool done = true;
  HwsMsg fsp = answer(HwsMsg::FIPS_OP_GET_CEC_HCA_INFO,
                      be16(0) + be16(2) + fspRecord(0x7, 0xC0000000, 0x5A17, hca) +
                          fspRecord(0x8, 0x80000000, 0x5A0F, "U1-P1-C7"),
                      corr(0));
  daemon->getFspHcaInfo(fsp, req, done);
  {
    std::lock_guard<std::mutex> g(daemon->hws_devs_mutex);
    daemon->hws_devs.at(CEC_A).setSwappedPorts(true);
  }
  HwsMsg hyp = answer(
      HwsMsg::FIPS_OP_GET_VALMOR_HCA_INFO,
      be16(2) + be16(1) + be16(0x40) + be16(0) + valmorRecord(2, 2, 7, 1, 0x21, hca), corr(0));
  daemon->getValmorHcaInfo(hyp, req, done);
  const std::string topology =
      be16(2) + be16(1) + be16(0x120) + be16(0) + be16(0xFFFF) + std::string(78, '\0') +
      lhca(5, 0x0002C90300001A2Bull,
           {lhcaPort(0x11, 0x01, 1, 255, 9, 0x0B), lhcaPort(0x12, 0x02, 2, 3, 5, 4)}) +
      lsw(0x01, {lswPort(0, 1, 5, 4, 255), lswPort(0, 2, 5, 4, 7), lswPort(0x11, 3, 5, 4, 1)});
  HwsMsg topo = answer(HwsMsg::FIPS_OP_GET_HCA_TOPOLOGY, topology, corr(0x21));
  daemon->getHcaTopology(topo, req, done);
  daemon->getHcaTopology(topo, req, done);  // the same token again
  HwsMsg last =
      answer(HwsMsg::FIPS_OP_GET_HCA_TOPOLOGY, be16(0) + be16(0) + be16(0) + be16(0), corr(0x21));
  daemon->getHcaTopology(last, req, done);
  HwsMsg cut = answer(HwsMsg::FIPS_OP_GET_HCA_TOPOLOGY,
                      be16(3) + be16(0) + be16(0) + be16(0) + lhca(6, 0x40, {}), corr(0x21));
  daemon->getHcaTopology(cut, req, done);
  chain = Quorlfspd::ChainState();
  NmMsg event = devAsync(0x720, CEC_A, eventPayload(PORT_STATE_CHANGE));
  daemon->getHcaTopology(topo, event, done);
  NmMsg hca_event = devAsync(0x721, CEC_A, eventPayload(HCA_STATE_CHANGE, drc));
  daemon->getValmorHcaInfo(hyp, hca_event, done);
  HwsMsg none = answer(HwsMsg::FIPS_OP_GET_CEC_HCA_INFO, be16(0) + be16(0), corr(0));
  daemon->getFspHcaInfo(none, req, done);
  // Lists that do not fit their reply, an unreadable one, the service
  // processor's list of a device event and the hypervisor's token again.
  chain = Quorlfspd::ChainState();
  HwsMsg short_record =
      answer(HwsMsg::FIPS_OP_GET_CEC_HCA_INFO,
             be16(0) + be16(2) + fspRecord(0x9, 0x00000000, 0x5A0F, "U1-P1-C8") + be16(8) + be16(0),
             corr(0));
  daemon->getFspHcaInfo(short_record, req, done);
  chain = Quorlfspd::ChainState();
  HwsMsg unreadable = answer(HwsMsg::FIPS_OP_GET_CEC_HCA_INFO, "", corr(0));
  daemon->getFspHcaInfo(unreadable, req, done);
  daemon->getFspHcaInfo(fsp, hca_event, done);
  chain = Quorlfspd::ChainState();
  HwsMsg cable = answer(HwsMsg::FIPS_OP_GET_VALMOR_HCA_INFO,
                        be16(2) + be16(2) + be16(0x40) + be16(0) +
                            valmorRecord(1, 1, 2, 0, 0x22, "U1-P1-C9") + std::string(10, '\0'),
                        corr(0));
  daemon->getValmorHcaInfo(cable, req, done);
  chain = Quorlfspd::ChainState();
  daemon->getValmorHcaInfo(hyp, req, done);
  daemon->getValmorHcaInfo(hyp, req, done);  // the same token again
  HwsMsg unreadable_list = answer(HwsMsg::FIPS_OP_GET_VALMOR_HCA_INFO, "", corr(0));
  daemon->getValmorHcaInfo(unreadable_list, req, done);
  Quorlfspd::replySends() = nullptr;
  daemon->setChainState(nullptr);

  const std::string entries =
      std::regex_replace(entriesFrom(trace(), {"QuorlfspdBuilders.cpp", "QuorlfspdNmThr.cpp"}),
                         std::regex("addr 0x[0-9a-f]+"), "addr 0x#");
  expectGolden("quorlfspd/golden/unit_step_entries.txt", maskNumbersAfter(entries, NUMBERED));
}

}  // namespace
}  // namespace test
}  // namespace quorl
