// The topology daemon as a black box beside quorld, the hardware-server
// simulator, simulated switches and the real switch daemon: registration,
// one EXPLORE per up switch answered through quorld, requests without an
// arm refused at once, and the ways the process ends.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "TopodSystemFixture.h"

namespace quorl {
namespace test {
namespace {

class TopodSystem : public TopodSystemFixture {
 protected:
  // The system with its switches up, the test's topology client gone (the
  // central daemon routes to the last one), and quorltopod started.
  void startWithTopod(int switches = 3) {
    ASSERT_NO_FATAL_FAILURE(startSwitchesUp(switches));
    topo_->close();
    startTopod();
  }
};

TEST_F(TopodSystem, ExploresEachSwitchOnceAndHearsItsReply) {
  startWithTopod(3);
  ASSERT_TRUE(waitTopod("quorld connection done."));
  for (const auto& sw : ids_) {
    const std::string id = std::to_string(sw.second);
    ASSERT_TRUE(waitTopod("got processDevReply dev-id=" + id)) << sw.first;
    EXPECT_EQ(1, countTopod("start explore on dev-id=" + id + ". rc=0")) << sw.first;
  }
  // The trace names the devices it registered with.
  EXPECT_NE(std::string::npos, topodTrace().find("device_list:\t id="));

  // A request without an arm is refused at once with CMD_NOT_SUPPORTED.
  NmTestClient io;
  ASSERT_TRUE(io.connect(quorld_->nmPort()));
  ASSERT_TRUE(io.registerAs(nm::QUORL_EIO).has_value());
  std::string payload = std::string("U1-P1-C1-T1") + '\0' + "pg" + '\0' + int32Bytes(2);
  TestNmMsg req = makeMsg(nm::APPL_QUERY, nm::IO_SET_PORT_WIDTH, io.nextSequence(), io.clientId(),
                          0, nm::SEND, payload);
  ASSERT_TRUE(io.send(req));
  auto answer = io.waitFor([](const TestNmMsg& m) { return m.command == nm::DEV_REPLY; }, 5000);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(payload + int32Bytes(-16), answer->payload);

  // SIGTERM ends it at once with 0 and one trace line.
  ASSERT_TRUE(topod_->signal(SIGTERM));
  ASSERT_TRUE(topod_->waitExit(10000));
  EXPECT_EQ(0, topod_->exitCode());
  EXPECT_EQ(1, countTopod("got SIGTERM. _exit(0)."));
}

TEST_F(TopodSystem, CecsGetOneExploreThroughTheirDaemon) {
  startSystem(2);
  ids_ = switchIds();
  for (const auto& sw : ids_) ASSERT_TRUE(waitSwitchState(sw.first, true)) << sw.first;
  // A test client plays the service-processor daemon: it owns the CECs.
  NmTestClient fspd;
  ASSERT_TRUE(fspd.connect(quorld_->nmPort()));
  auto ack = fspd.registerAs(nm::QUORL_FSPD);
  ASSERT_TRUE(ack.has_value());
  TestDeviceList cecs;
  ASSERT_TRUE(decodeDeviceList(ack->payload, cecs));
  std::set<int32_t> cec_ids;
  for (const auto& d : cecs.devices) {
    if (d.type == nm::DEV_CEC_FSP) cec_ids.insert(d.device_id);
  }
  ASSERT_FALSE(cec_ids.empty());
  topo_->close();
  // Its own waits shorter still: the 480-s reply time-out takes 2.4 s.
  topod_scale_ = "0.005";
  startTopod();
  std::set<int32_t> explored;
  while (explored.size() < cec_ids.size()) {
    auto m = fspd.waitFor([](const TestNmMsg& x) { return x.command == nm::APPL_QUERY; }, 10000);
    ASSERT_TRUE(m.has_value()) << explored.size() << " of " << cec_ids.size() << " explored";
    EXPECT_EQ(nm::EXPLORE, m->sub_command);
    EXPECT_EQ(1u, cec_ids.count(m->destination)) << m->destination;
    EXPECT_TRUE(explored.insert(m->destination).second) << "twice: " << m->destination;
  }
  // Nothing more: one explore each, none to the BPAs.
  EXPECT_TRUE(fspd.quietFor(1000));
  // Unanswered, each times out and its CEC is marked for a new explore.
  for (int32_t id : cec_ids) {
    EXPECT_TRUE(
        waitTopod("Explore msg timed out. Re-explore device " + std::to_string(id), 1, 15000))
        << id;
  }
}

TEST_F(TopodSystem, EndsWithZeroWhenQuorldStops) {
  startWithTopod(2);
  ASSERT_TRUE(waitTopod("quorld connection done."));
  ASSERT_TRUE(quorld_->process().signal(SIGTERM));
  ASSERT_TRUE(topod_->waitExit(10000));
  EXPECT_EQ(0, topod_->exitCode());
  EXPECT_EQ(0, topod_->termSignal());
  EXPECT_NE(std::string::npos, topodTrace().find("Socket to quorld closed! Exitting."));
}

TEST_F(TopodSystem, SigtermAmidTrafficAlwaysEndsWithZero) {
  startWithTopod(2);
  ASSERT_TRUE(waitTopod("quorld connection done."));
  ASSERT_TRUE(topod_->signal(SIGTERM));
  ASSERT_TRUE(topod_->waitExit(10000));
  std::mt19937 rng(1227);
  std::uniform_int_distribution<int> delay_ms(0, 30);
  for (int run = 1; run < 200; ++run) {
    // Each run counts in a trace file of its own.
    for (const char* suffix : {"", ".1", ".2", ".3", ".4"}) {
      unlink(root_->path(std::string("/var/qwt/quorl/NmTrace.Topod") + suffix).c_str());
    }
    startTopod();
    // The handler is in place once the start-up has traced it.
    ASSERT_TRUE(waitTopod("after NmDaemon::init().", 1, 10000)) << "run " << run;
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(rng)));
    ASSERT_TRUE(topod_->signal(SIGTERM));
    ASSERT_TRUE(topod_->waitExit(10000)) << "run " << run << " hangs";
    ASSERT_EQ(0, topod_->exitCode()) << "run " << run;
    ASSERT_EQ(1, countTopod("got SIGTERM. _exit(0).")) << "run " << run;
  }
}

// TopoDB's Ports lines by node GUID and port number: location code and
// neighbour location code.
std::map<std::pair<std::string, int>, std::pair<std::string, std::string>> portLines(
    const std::string& db) {
  std::map<std::pair<std::string, int>, std::pair<std::string, std::string>> out;
  std::istringstream in(db);
  std::string line;
  auto field = [](const std::string& l, const std::string& name) {
    size_t at = l.find(" " + name + ": ");
    if (at == std::string::npos && l.compare(0, name.size() + 2, name + ": ") == 0) {
      at = static_cast<size_t>(-1);
    } else if (at == std::string::npos) {
      return std::string();
    }
    size_t from = at + name.size() + 3;
    size_t to = l.find(' ', from);
    return l.substr(from, to == std::string::npos ? std::string::npos : to - from);
  };
  while (std::getline(in, line)) {
    if (line.compare(0, 10, "NodeGuid: ") != 0 || line.find(" SmmId: ") == std::string::npos) {
      continue;
    }
    const std::string id = field(line, "SmmId");
    if (id.empty() || id == "-") continue;
    out[{field(line, "NodeGuid"), std::stoi(id)}] = {field(line, "LocationCode"),
                                                     field(line, "NbrLocationCode")};
  }
  return out;
}

TEST_F(TopodSystem, SwitchRepliesReachTopoDbWithTheirLinks) {
  ASSERT_NO_FATAL_FAILURE(startSwitchesUp(4));
  // The I/O gateway's place: every refresh notice comes here.
  ASSERT_NO_FATAL_FAILURE(connectEiod());
  topo_->close();
  startTopod();
  ASSERT_NO_FATAL_FAILURE(waitSwitchesExplored(ids_));
  // The standbys' merges ask the master for its tables.
  ASSERT_TRUE(waitMasterTablesMerged());
  // Quiet: nothing more to merge, no switch explored again.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const std::string master_ip = switches_->masterIp();
  const int tables = countTopod("*******************EXPLORE_MASTER***************");
  // Asked once, or again when a standby's merge came after the first ask
  // went out.
  EXPECT_GE(tables, 1);
  EXPECT_LE(tables, 3);
  for (const auto& sw : ids_) {
    const std::string id = std::to_string(sw.second);
    EXPECT_EQ(1, countTopod("parseExplorePayload dev-id=" + id + " rc=")) << sw.first;
    EXPECT_EQ(sw.first == master_ip ? 1 + tables : 1,
              countTopod("start explore on dev-id=" + id + ". rc=0"))
        << sw.first;
  }
  const int merged = countTopod("EXPLORE: updateDbWithExplore rc=0.");
  EXPECT_EQ(4 + tables, merged);
  // Replies that arrive together are written once.
  const int written =
      countTopod("EXPLORE: writeTopoDB rc=0.") + countTopod("burst: writeTopoDB rc=0.");
  EXPECT_GE(written, 1);
  EXPECT_LE(written, merged);
  EXPECT_EQ(written, refreshes(500));

  const std::string db = root_->readFile("/opt/qwt/data/quorl/TopoDB");
  // The fabric's switch-to-switch links, one "guid port guid port" line
  // each.
  std::string links_text, err;
  ASSERT_EQ(0, switches_->runTool({"python3", "-c",
                                   "import json,sys\n"
                                   "for l in json.load(open(sys.argv[1]))['links']:\n"
                                   "  if l['kind'] == 'switch':\n"
                                   "    print(l['a']['guid'], l['a']['port'], l['b']['guid'], "
                                   "l['b']['port'])",
                                   root_->path("/fabric.json")},
                                  &links_text, &err))
      << err;
  std::vector<std::pair<std::pair<std::string, int>, std::pair<std::string, int>>> links;
  std::set<std::string> guids;
  std::istringstream lin(links_text);
  std::string ga, gb;
  int pa = 0, pb = 0;
  while (lin >> ga >> pa >> gb >> pb) {
    links.push_back({{ga, pa}, {gb, pb}});
    guids.insert(ga);
    guids.insert(gb);
  }
  ASSERT_EQ(4u, guids.size()) << links_text;
  // Every switch has its ports, the master its ClusterNetwork line.
  const auto ports = portLines(db);
  for (const std::string& g : guids) {
    ASSERT_TRUE(ports.count({g, 1})) << g << "\n" << db;
    // Its box's Chassis line and its switch node's Nodes line.
    const std::string port_lc = ports.at({g, 1}).first;
    const std::string box = port_lc.substr(0, port_lc.find("-P"));
    EXPECT_NE(std::string::npos, db.find("Type: SW Name: \"sw")) << db;
    EXPECT_NE(std::string::npos, db.find(" LocationCode: " + box + " ")) << box << "\n" << db;
    EXPECT_NE(std::string::npos, db.find("Type: PSW LocationCode: " + box + "-P1-C")) << box;
  }
  const size_t cn = db.find("ClusterNetwork:\n");
  ASSERT_NE(std::string::npos, cn) << db;
  EXPECT_NE(std::string::npos, db.find("FE:80:00:00:00:00:00:00", cn)) << db;
  EXPECT_NE(std::string::npos, db.find("Nodes:\n")) << db;
  // The links as neighbour location codes, both ways.
  for (const auto& l : links) {
    const auto& a = l.first;
    const auto& b = l.second;
    ASSERT_TRUE(ports.count(a) && ports.count(b)) << a.first << " " << b.first << "\n" << db;
    EXPECT_EQ(ports.at(b).first, ports.at(a).second) << a.first << ":" << a.second << "\n" << db;
    EXPECT_EQ(ports.at(a).first, ports.at(b).second) << b.first << ":" << b.second;
  }
  EXPECT_EQ(4u, links.size());

  // EXPLORE_SW from an application: 0 for a switch, -1 for an unknown code.
  NmTestClient io;
  ASSERT_TRUE(io.connect(quorld_->nmPort()));
  ASSERT_TRUE(io.registerAs(nm::QUORL_EIO).has_value());
  const std::string sw_loc =
      ports.at({*guids.begin(), 1}).first.substr(0, ports.at({*guids.begin(), 1}).first.find("-P"));
  struct Ask {
    std::string loc;
    int32_t want;
  } asks[] = {{sw_loc, 0}, {"U404.404.404", -1}};
  for (const Ask& a : asks) {
    TestNmMsg req = makeMsg(nm::APPL_QUERY, nm::EXPLORE_SW, io.nextSequence(), io.clientId(), 0,
                            nm::SEND, a.loc + std::string(1, '\0'));
    ASSERT_TRUE(io.send(req));
    // The central daemon renumbers an application's requests: the answer
    // is known by its sub-command.
    auto answer =
        io.waitFor([](const TestNmMsg& m) { return m.sub_command == nm::EXPLORE_SW; }, 10000);
    ASSERT_TRUE(answer.has_value()) << a.loc;
    EXPECT_EQ(int32Bytes(a.want), answer->payload) << a.loc;
  }
}

// quorltopod started with nothing at its central daemon's port: it ends
// with 16.
void runWithoutQuorld(TestRoot& root, ChildProcess& topod) {
  ASSERT_TRUE(topod.start(builtProgram("quorltopod", "quorltopod"), {},
                          {{"QUORL_ROOT", root.dir()},
                           {"QUORL_PORT_NM", std::to_string(freeTcpPort())},
                           {"QUORL_TIME_SCALE", "0.001"}},
                          root.dir() + "/quorltopod.out"));
  ASSERT_TRUE(topod.waitExit(30000));
  EXPECT_EQ(16, topod.exitCode());
}

TEST(TopodProcess, WithoutQuorldEndsWith16) {
  TestRoot root;
  ChildProcess topod;
  ASSERT_NO_FATAL_FAILURE(runWithoutQuorld(root, topod));
  const std::string trace = root.readFile("/var/qwt/quorl/NmTrace.Topod");
  EXPECT_NE(std::string::npos, trace.find("Failed clientConnect. rc=16."));
  EXPECT_NE(std::string::npos, trace.find("done. rc=16."));
}

// When the program's entry ends the daemon, the object's closing lines follow
// the result line, in order, each once.
TEST(TopodProcess, EntryEndTracesTheClosingLinesAfterTheResult) {
  TestRoot root;
  ChildProcess topod;
  ASSERT_NO_FATAL_FAILURE(runWithoutQuorld(root, topod));
  // The messages, each behind the blank that ends a trace line's prefix.
  std::vector<std::string> closing;
  std::istringstream in(root.readFile("/var/qwt/quorl/NmTrace.Topod"));
  std::string line;
  bool after_result = false;
  while (std::getline(in, line)) {
    for (const char* m : {"done. rc=16.", "end.", "all threads closed rc=0."}) {
      const std::string text = std::string(" ") + m;
      if (line.size() >= text.size() &&
          line.compare(line.size() - text.size(), text.size(), text) == 0) {
        if (std::string(m) == "done. rc=16.") after_result = true;
        if (after_result) closing.push_back(m);
      }
    }
  }
  EXPECT_EQ(std::vector<std::string>({"done. rc=16.", "end.", "all threads closed rc=0."}),
            closing);
}

}  // namespace
}  // namespace test
}  // namespace quorl
