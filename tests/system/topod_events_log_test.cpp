// The requests the topology daemon answers from its own topology, through
// the central daemon: GET_DEVICE_ID for a switch port and an HCA port,
// SET_LOOPBACK_MODE holding back a port's reported errors, and
// REPORT_DEVICE_ERROR written as event-log records (read back from the
// event-log stand-in's file) on switches of a known and an unknown model.
// quorld, quorlsmd, the hardware-server simulator and simulated switches
// run as they are; a test client plays the service-processor daemon and
// answers a CEC's explore with a fixture reply.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include "ByteCodec.h"
#include "ExplorePayload.h"
#include "NmMsg.h"
#include "Settings.h"
#include "TopodSystemFixture.h"

namespace quorl {
namespace test {
namespace {

const std::string kPrefix = "FE:80:00:00:00:00:00:00";
// Switch 1 is of a known model (7391-120), switch 2 of none of the
// families (7391-I20): see the fabric options below.
const std::string kKnownBox = "U7391.120.LS00000001";
const std::string kUnknownBox = "U7391.I20.LS00000002";

// A CEC's explore reply as its daemon writes one: one HCA with a logical
// HCA and two logical switches, whose port 1 faces the fabric. GUIDs and
// codes are the fabric's first CEC's, so the switch's port cabled to the
// first logical switch names it as neighbour.
std::string cecReply(const std::string& mtms, const std::string& hca) {
  const std::string lsw1 = "00:02:55:00:00:00:00:01", lsw2 = "00:02:55:00:00:00:00:02";
  const std::string lhca = "00:02:55:00:00:00:00:10";
  PayloadBuilder r;
  r.w("BOXNAME").w("\"cec00001\"").text("BOXTYPE", "CEC").text("BOXLOCCODE", mtms);
  r.raw16("FRAME", 2).raw16("CAGE", 1).raw32("BOXSTATE", 4).raw16("NUMNODES", 1);
  r.w("[NODE]").raw32("STATE", 4).raw32("TYPE", 5).text("LOCCODE", hca).w("[/NODE]");
  r.w("[FRU]").raw16("FRUCCIN", 0x2BDE).text("FRULOCCODE", hca).w("[/FRU]");
  r.w("[NODE]").text("LOCCODE", hca).raw32("TYPE", 5).raw32("IFTYPE", 2);
  r.raw32("P1CONNSTATE", 2).raw32("P2CONNSTATE", 2).w("[/NODE]");
  r.w("[NODE]").raw16("LPARID", 1).text("LOCCODE", hca).raw32("TYPE", 8);
  r.text("NODEGUID", lhca).w("[/NODE]");
  for (const std::string& lsw : {lsw1, lsw2}) {
    r.w("[NODE]").text("NODEPREFIX", kPrefix).text("LOCCODE", hca);
    r.raw32("TYPE", 7).text("NODEGUID", lsw).w("[/NODE]");
  }
  r.w("[PORT]").text("NODEGUID", lsw1).raw16("INDEX", 1).raw16("ID", 1);
  r.text("LOCCODE", hca + "-T1").raw32("PORTSTATE", 4).raw32("PHYSSTATE", 5);
  r.text("NBRNODEGUID", "00:08:F1:05:00:00:01:01").raw16("NBRID", 2).w("[/PORT]");
  r.w("[PORT]").text("NODEGUID", lsw2).raw16("INDEX", 1).raw16("ID", 1);
  r.text("LOCCODE", hca + "-T2").raw32("PORTSTATE", 4).raw32("PHYSSTATE", 5);
  r.text("NBRNODEGUID", "00:08:F1:05:00:00:02:01").raw16("NBRID", 2).w("[/PORT]");
  return r.str() + expState(3) + " ";
}

// An event table row: the id, then fields 1..18 (LogIt "TRUE", no
// snapshot).
std::string row(const std::string& id) {
  return id + " f1 f2 f3 name_" + id + " sn_" + id + " f6 f7 f8 f9 f10 CH CN RE EP TRUE TRUE " +
         "TRUE FALSE\n";
}

class TopodEventsLog : public TopodSystemFixture {
 protected:
  // The descriptors this test process would hand down to a program it
  // starts ("fd target"): they reach the daemon, and through it the
  // script, whatever the daemon does.
  static std::set<std::string> inheritableHere() {
    std::set<std::string> out;
    DIR* d = ::opendir("/proc/self/fd");
    if (d == nullptr) return out;
    const int own = ::dirfd(d);
    while (struct dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      const int fd = std::atoi(e->d_name);
      const int flags = ::fcntl(fd, F_GETFD);
      if (fd == own || flags < 0 || (flags & FD_CLOEXEC) != 0) continue;
      char buf[512];
      const std::string link = std::string("/proc/self/fd/") + e->d_name;
      const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
      if (n > 0)
        out.insert(std::string(e->d_name) + " " + std::string(buf, static_cast<size_t>(n)));
    }
    ::closedir(d);
    return out;
  }

  // Starts the daemons with one switch and an event row that asks for a
  // snapshot, has the switch send the event and returns the descriptors
  // the snapshot script was started with (the stand-in's list). With
  // `handed_down`, what this process handed down to quorltopod.
  void snapshotOnce(std::string& fds, std::set<std::string>* handed_down = nullptr) {
    known_switch_models_ = true;
    ASSERT_NO_FATAL_FAILURE(writeConsoleTables());
    // The cold-start trap's event takes a snapshot (also under the id of an
    // unknown model, should the switch's model not be one).
    const std::string snap_row =
        " sw 1 0 cold SW_COLD f6 f7 f8 f9 f10 NO NO NA_RE NA_EP TRUE TRUE TRUE TRUE\n";
    root_->writeFile(settings::TOPO_EVENTS_FILE, "0xCB200101" + snap_row + "0xCBFF00FF" + snap_row);
    const std::string script = snapshotScript();
    ASSERT_NO_FATAL_FAILURE(installSnapshotScript());

    ASSERT_NO_FATAL_FAILURE(startSwitchesUp(1));
    topo_->close();
    if (handed_down != nullptr) *handed_down = inheritableHere();
    ASSERT_NO_FATAL_FAILURE(startTopod());
    ASSERT_NO_FATAL_FAILURE(waitSwitchesExplored(ids_));
    const std::string ip = ids_.begin()->first;
    // The script has run once the daemon traces how it ended. A trap sent
    // before the switch daemon listens is lost: it is sent again.
    ASSERT_TRUE(waitSmdTrace("okay to open session"));
    auto ran = [&] {
      return countTopod("tslog.snap completed successfully") + countTopod("tslog.snap cmd=") > 0;
    };
    for (int tries = 0; tries < 5 && !ran(); ++tries) {
      ASSERT_EQ(0u, switches_->control(ip, "trap coldStart").find("OK sent=1"));
      waitFor(ran, 5000);
    }
    ASSERT_TRUE(ran());
    fds = root_->readFile(script + ".fds");
    ASSERT_FALSE(fds.empty());
    EXPECT_NE(std::string::npos,
              root_->readFile(script + ".args").find("--switch_ip\n" + ip + "\n"));
    ASSERT_TRUE(topod_->signal(SIGTERM));
    ASSERT_TRUE(topod_->waitExit(10000));
  }

  // Sends one of the daemon's own requests from the I/O client, its
  // payload laid out as the I/O library lays it out, and returns the answer
  // (known by its sub-command: the central daemon renumbers an
  // application's requests).
  std::optional<TestNmMsg> askTopod(int32_t sub, const ByteWriter& payload) {
    TestNmMsg req =
        makeMsg(nm::APPL_QUERY, sub, io_.nextSequence(), io_.clientId(), 0, nm::SEND,
                std::string(reinterpret_cast<const char*>(payload.data().data()), payload.size()));
    if (!io_.send(req)) return std::nullopt;
    return io_.waitFor([sub](const TestNmMsg& m) { return m.sub_command == sub; }, 10000);
  }
  static int32_t rcOf(const TestNmMsg& m) {
    ByteReader r(m.payload.data(), m.payload.size());
    int32_t rc = 99;
    r.i32(rc);
    return rc;
  }
  // REPORT_DEVICE_ERROR's answer code and the records it added.
  std::pair<int32_t, std::vector<std::string>> report(int type, const std::string& loc) {
    const size_t before = records().size();
    ByteWriter w;
    w.i32(type);
    w.str(loc);
    auto a = askTopod(nm::REPORT_DEVICE_ERROR, w);
    EXPECT_TRUE(a.has_value()) << type << " " << loc;
    std::vector<std::string> r = records();
    r.erase(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(std::min(before, r.size())));
    return {a ? rcOf(*a) : 99, r};
  }
  int32_t loopback(bool on, const std::string& loc) {
    ByteWriter w;
    w.u8(on ? 1 : 0);
    w.str(loc);
    auto a = askTopod(nm::SET_LOOPBACK_MODE, w);
    EXPECT_TRUE(a.has_value()) << loc;
    return a ? rcOf(*a) : 99;
  }

  NmTestClient io_;
};

TEST_F(TopodEventsLog, OwnRequestsAnswerAndLogThroughTheDaemon) {
  fabric_options_ = {"--products", "7391-120,7391-I20"};
  ASSERT_NO_FATAL_FAILURE(startSwitchesUp(2));
  root_->writeFile(settings::TOPO_EVENTS_FILE, row("0xCBFF0000") + row("0xCBFF0001") +
                                                   row("0xCBFF0002") + row("0xFFFFFFFF") +
                                                   row("0xCBFF00FF"));

  // The service-processor daemon's place: it owns the CECs.
  NmTestClient fspd;
  ASSERT_TRUE(fspd.connect(quorld_->nmPort()));
  auto ack = fspd.registerAs(nm::QUORL_FSPD);
  ASSERT_TRUE(ack.has_value());
  TestDeviceList devices;
  ASSERT_TRUE(decodeDeviceList(ack->payload, devices));
  int32_t cec_id = -1;
  std::string cec_mtms;
  for (const auto& d : devices.devices) {
    if (d.type == nm::DEV_CEC_FSP && d.mtms == "9125-F2A*0200001") {
      cec_id = d.device_id;
      cec_mtms = d.mtms;
    }
  }
  ASSERT_NE(-1, cec_id);
  topo_->close();
  ASSERT_NO_FATAL_FAILURE(startTopod());
  // The first CEC's explore gets the fixture reply; the other one none.
  auto explore = fspd.waitFor(
      [cec_id](const TestNmMsg& m) {
        return m.command == nm::APPL_QUERY && m.sub_command == nm::EXPLORE &&
               m.destination == cec_id;
      },
      20000);
  ASSERT_TRUE(explore.has_value());
  TestNmMsg reply = *explore;
  reply.command = nm::DEV_REPLY;
  reply.state = nm::REPLY;
  const std::string hca = "U9125.F2A.0200001-P1-C1";
  reply.payload = cecReply(cec_mtms, hca);
  ASSERT_TRUE(fspd.send(reply));
  ASSERT_TRUE(waitTopod("parseExplorePayload dev-id=" + std::to_string(cec_id) + " rc=0"));
  ASSERT_NO_FATAL_FAILURE(waitSwitchesExplored(ids_));
  const std::string known_port = kKnownBox + "-P1-C1-T1";  // cabled to the other switch's T1
  const std::string unknown_port = kUnknownBox + "-P1-C1-T3";
  // Both switches and the CEC are in TopoDB, the switch-to-switch link
  // named both ways.
  std::string db;
  ASSERT_TRUE(waitFor(
      [&] {
        db = root_->readFile("/opt/qwt/data/quorl/TopoDB");
        return db.find("LocationCode: " + unknown_port + " ") != std::string::npos &&
               db.find("LocationCode: " + known_port + " ") != std::string::npos &&
               db.find("NbrLocationCode: " + known_port + " ") != std::string::npos &&
               db.find("NbrLocationCode: " + kUnknownBox + "-P1-C1-T1 ") != std::string::npos;
      },
      20000))
      << db;

  ASSERT_TRUE(io_.connect(quorld_->nmPort()));
  ASSERT_TRUE(io_.registerAs(nm::QUORL_EIO).has_value());

  // GET_DEVICE_ID, decoded as the I/O gateway decodes it. A switch port:
  // its physical switch's GUID and index, the subnet's prefix, the device of
  // the switch that holds it (the known switch is the master).
  struct IdCase {
    std::string loc, mtms;
    int32_t rc, dev_id;
    std::string index, guid, prefix;
  } id_cases[] = {
      {known_port, known_port, 0, ids_.at("127.0.0.11"), "1", "00:08:F1:05:00:00:01:01", kPrefix},
      // A standby switch's port: in its master's subnet, on its own device.
      {unknown_port, unknown_port, 0, ids_.at("127.0.0.12"), "3", "00:08:F1:05:00:00:02:01",
       kPrefix},
      // An HCA port: its logical switch's port 1, in the CEC's box.
      {hca + "-T1", cec_mtms, 0, cec_id, "1", "", ""},
      {kKnownBox + "-P1-C9-T9", kKnownBox + "-P1-C9-T9", -14, -1, kKnownBox + "-P1-C9-T9", "", ""},
  };
  for (const IdCase& c : id_cases) {
    ByteWriter w;
    w.cstr(c.loc);
    w.cstr(c.mtms);
    auto a = askTopod(nm::GET_DEVICE_ID, w);
    ASSERT_TRUE(a.has_value()) << c.loc;
    EXPECT_EQ(nm::NM_REPLY, a->command) << c.loc;
    EXPECT_EQ(c.rc, rcOf(*a)) << c.loc;
    NmMsg decoded;
    decoded.setPayload(a->payload);
    std::string loc, index, guid, prefix;
    EXPECT_EQ(c.dev_id, decoded.getDeviceId(loc, index, guid, prefix)) << c.loc;
    EXPECT_EQ(c.loc, loc);
    EXPECT_EQ(c.index, index) << c.loc;
    EXPECT_EQ(c.guid, guid) << c.loc;
    EXPECT_EQ(c.prefix, prefix) << c.loc;
  }

  // A port under diagnose, and its link's other end (an HCA port, found as
  // its logical switch's port 1), log nothing; cleared, they log again.
  const std::string hca_cabled = kKnownBox + "-P1-C1-T2";
  EXPECT_EQ(0, loopback(true, hca_cabled));
  for (const std::string& loc : {hca_cabled, hca + "-T1"}) {
    auto held = report(0, loc);
    EXPECT_EQ(0, held.first) << loc;
    EXPECT_TRUE(held.second.empty()) << loc << ": " << held.second.front();
  }
  EXPECT_EQ(0, loopback(false, hca_cabled));
  auto logged = report(0, hca_cabled);
  EXPECT_EQ(0, logged.first);
  ASSERT_EQ(1u, logged.second.size());
  EXPECT_NE(std::string::npos, logged.second[0].find("eventName=\"sn_0xCBFF0000\""));
  logged = report(0, hca + "-T1");
  EXPECT_EQ(0, logged.first);
  EXPECT_EQ(1u, logged.second.size());

  // The report types on the known model keep their ids; any other type is
  // 0xFFFFFFFF; on the unknown model the id becomes 0xCBFF00FF with the
  // reported one in the secondary block.
  struct ReportCase {
    int type;
    std::string loc;
    std::string name, error_id, secondary;
  } report_cases[] = {
      {0, known_port, "sn_0xCBFF0000", "0x0", ""},
      {1, known_port, "sn_0xCBFF0001", "0x1", ""},
      {2, known_port, "sn_0xCBFF0002", "0x2", ""},
      {7, known_port, "sn_0xFFFFFFFF", "0xffff", ""},
      {1, unknown_port, "sn_0xCBFF00FF", "0xff", "Original EventID=0xCBFF0001\\x0a"},
  };
  for (const ReportCase& c : report_cases) {
    auto r = report(c.type, c.loc);
    EXPECT_EQ(0, r.first) << c.type << " " << c.loc;
    ASSERT_EQ(1u, r.second.size()) << c.type << " " << c.loc;
    const std::string& line = r.second[0];
    EXPECT_EQ(0u, line.find("IBSwtErrLog logType=255 errorId=" + c.error_id + " logOption=256 "))
        << line;
    EXPECT_NE(std::string::npos, line.find("eventName=\"" + c.name + "\"")) << line;
    if (c.secondary.empty()) {
      EXPECT_NE(std::string::npos, line.find("secondaryDataBlks=\"\"")) << line;
    } else {
      EXPECT_NE(std::string::npos, line.find("secondaryDataBlks=\"" + c.secondary)) << line;
    }
  }

  // A location code with a blank could add tags of its own: refused, not
  // logged.
  auto refused = report(0, known_port + " EVENTID x");
  EXPECT_EQ(-20, refused.first);
  EXPECT_TRUE(refused.second.empty());

  ASSERT_TRUE(topod_->signal(SIGTERM));
  ASSERT_TRUE(topod_->waitExit(10000));
  EXPECT_EQ(0, topod_->exitCode());
}

// An event whose row asks for a switch log snapshot starts the snapshot
// script, which must not inherit the daemon's socket to the central daemon
// (a script that kept it could hold the link open, or write on it).
TEST_F(TopodEventsLog, SnapshotScriptInheritsNoSocket) {
  std::string fds;
  ASSERT_NO_FATAL_FAILURE(snapshotOnce(fds));
  EXPECT_EQ(std::string::npos, fds.find("socket:")) << fds;
}

// Nor any other descriptor the daemon keeps open (the event table it has
// just read the snapshot's row from, its trace files, its instance lock):
// the script sees its standard input, output and error, and what the test
// itself handed down to the daemon.
TEST_F(TopodEventsLog, SnapshotScriptInheritsNoDescriptorOfTheDaemon) {
  std::string fds;
  std::set<std::string> handed_down;
  ASSERT_NO_FATAL_FAILURE(snapshotOnce(fds, &handed_down));
  std::vector<std::string> the_daemons;
  std::istringstream in(fds);
  std::string line;
  while (std::getline(in, line)) {
    const int fd = std::atoi(line.c_str());
    if (fd <= 2 || handed_down.count(line) != 0) continue;
    the_daemons.push_back(line);
  }
  EXPECT_EQ(std::vector<std::string>(), the_daemons) << fds;
}

}  // namespace
}  // namespace test
}  // namespace quorl
