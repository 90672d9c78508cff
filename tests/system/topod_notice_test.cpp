// The topology daemon following the central daemon's device map: a switch
// that stops answering is emptied in TopoDB, reported to the event log and
// announced with one refresh; back, it is reported again and explored at
// once; a master the hardware server removes leaves the daemon running; and
// malformed device maps from a peer playing the central daemon keep the
// daemon's maps.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>

#include "TopodSystemFixture.h"

namespace quorl {
namespace test {
namespace {

const char* const kTable = "/opt/qwt/data/quorl/ElaTopoEvents";
const char* const kRecords = "/var/qwt/log/ErrLog.records";
const char* const kDb = "/opt/qwt/data/quorl/TopoDB";

std::string row(const std::string& id) {
  return id + " f1 f2 f3 name_" + id + " sn_" + id +
         " f6 f7 f8 f9 f10 CH CN NA_RE NA_EP TRUE TRUE " + "TRUE FALSE\n";
}

class TopodNotice : public TopodSystemFixture {
 protected:
  // The system with its switches up and explored, an I/O gateway's place
  // taken by `eiod_`, and the refreshes of the first merges drained.
  void startExplored(int switches) {
    root_->writeFile(kTable, row("0xCB10F001") + row("0xCB60F002") + row("0xCBFF00FF"));
    ASSERT_NO_FATAL_FAILURE(startSwitchesUp(switches));
    ASSERT_NO_FATAL_FAILURE(connectEiod());
    topo_->close();
    startTopod();
    ASSERT_NO_FATAL_FAILURE(waitSwitchesExplored(ids_));
    // With the master's tables, which a standby's merge asks for.
    if (switches > 1) {
      ASSERT_TRUE(waitMasterTablesMerged());
    }
    while (refreshes(500) > 0) {
    }
  }
  // The event-log records that carry `event` (directly, or as the original
  // event of an unrecognised switch model).
  int records(const std::string& error_id, const std::string& event) const {
    int n = 0;
    std::istringstream in(root_->readFile(kRecords));
    std::string line;
    while (std::getline(in, line)) {
      if (line.find("errorId=" + error_id) != std::string::npos ||
          line.find("Original EventID=" + event) != std::string::npos) {
        ++n;
      }
    }
    return n;
  }
};

TEST_F(TopodNotice, StoppedSwitchIsEmptiedReportedAndExploredWhenBack) {
  startExplored(2);
  // A switch that is not the master.
  std::string ip;
  for (const auto& sw : ids_) {
    if (sw.first != switches_->masterIp()) ip = sw.first;
  }
  ASSERT_FALSE(ip.empty());
  const std::string id = std::to_string(ids_.at(ip));
  const std::string db_before = root_->readFile(kDb);
  ASSERT_TRUE(switches_->stop(ip));
  ASSERT_TRUE(waitTopod("UPDATE_DEV_MAP: dev=" + id + " (", 1, 30000));
  ASSERT_TRUE(waitTopod("going down - device-state to down and clean database done."));
  ASSERT_TRUE(waitFor([&] { return records("0xf001", "0xCB10F001") == 1; }, 10000))
      << root_->readFile(kRecords);
  EXPECT_EQ(1, refreshes(1500));
  // Its box stays in TopoDB, down and without nodes or ports.
  const std::string db = root_->readFile(kDb);
  std::string down_line;
  {
    std::istringstream in(db);
    std::string line;
    while (std::getline(in, line)) {
      if (line.compare(0, 9, "Type: SW ") == 0 && line.find(" State: 7 ") != std::string::npos) {
        down_line = line;
      }
    }
  }
  ASSERT_FALSE(down_line.empty()) << db;
  EXPECT_NE(std::string::npos, down_line.find(" NumNodes: 0 ")) << down_line;
  const size_t at = down_line.find(" LocationCode: ");
  const std::string down_box = down_line.substr(at + 15, down_line.find(' ', at + 15) - at - 15);
  // Its node and port lines are gone (its FRUs stay).
  auto has_nodes = [&](const std::string& text) {
    return text.find("Type: PSW LocationCode: " + down_box + "-P") != std::string::npos ||
           text.find(" LocationCode: " + down_box + "-P1-C1-T1 Port: ") != std::string::npos;
  };
  EXPECT_FALSE(has_nodes(db)) << db;
  EXPECT_TRUE(has_nodes(db_before)) << db_before;

  // Back: the return is reported and the switch explored at once.
  const int explores = countTopod("start explore on dev-id=" + id + ". rc=0");
  ASSERT_TRUE(switches_->restart(ip));
  ASSERT_TRUE(waitTopod("UPDATE_DEV_MAP: dev=" + id + " (", 2, 30000));
  ASSERT_TRUE(waitTopod("going up - re-explore."));
  ASSERT_TRUE(waitFor([&] { return records("0xf002", "0xCB60F002") == 1; }, 10000))
      << root_->readFile(kRecords);
  ASSERT_TRUE(waitTopod("start explore on dev-id=" + id + ". rc=0", explores + 1));
  ASSERT_TRUE(waitTopod("parseExplorePayload dev-id=" + id + " rc=0", 2));
  EXPECT_TRUE(waitFor([&] { return has_nodes(root_->readFile(kDb)); }, 10000));
  EXPECT_EQ(1, records("0xf001", "0xCB10F001"));
}

TEST_F(TopodNotice, RemovedMasterLeavesTheDaemonRunning) {
  startExplored(2);
  const std::string master = switches_->masterIp();
  ASSERT_FALSE(master.empty());
  const std::string id = std::to_string(ids_.at(master));
  ASSERT_EQ("OK sent=1", hws_->control("event switch-removed " + master + " to=all").substr(0, 9));
  ASSERT_TRUE(waitTopod("UPDATE_DEV_MAP: dev=" + id + " not found - remove it.", 1, 30000));
  EXPECT_TRUE(waitTopod("UPDATE_DEV_MAP: device is master -> remove it from subnets."));
  EXPECT_EQ(1, refreshes(1500));
  // The daemon lives on and keeps its link: its explore pass runs on.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_TRUE(topod_->running());
  const std::string db = root_->readFile(kDb);
  // The master's subnet went with it; its box too.
  EXPECT_EQ(std::string::npos, db.find("SubnetPrefix: ")) << db;
  EXPECT_EQ(std::string::npos, db.find(" Ip: " + master + " ")) << db;
}

// A peer playing the central daemon: it acknowledges the registration with
// one switch, then sends device maps of its own making.
class PeerQuorld {
 public:
  bool listen() {
    for (int attempt = 0; attempt < 20 && fd_ < 0; ++attempt) {
      port_ = freeTcpPort();
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      int on = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port_);
      a.sin_addr.s_addr = htonl(INADDR_ANY);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 4) == 0) {
        fd_ = fd;
      } else {
        ::close(fd);
      }
    }
    return fd_ >= 0;
  }
  bool accept(NmTestClient& client, int timeout_ms) {
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return false;
    client.adopt(c);
    return true;
  }
  ~PeerQuorld() {
    if (fd_ >= 0) ::close(fd_);
  }
  uint16_t port() const { return port_; }

  static std::string i32(int32_t v) { return int32Bytes(v); }
  static std::string entry(int32_t id, int32_t client, int32_t type, const std::string& loc,
                           const std::string& ip, bool up) {
    return i32(id) + i32(client) + i32(type) + i32(0) + std::string("MT*1") + '\0' + loc + '\0' +
           ip + '\0' + i32(up ? 1 : 0) + i32(0) + i32(0);
  }
  static std::string deviceMap(int32_t type, int32_t count, int32_t consoles,
                               const std::string& entries, int32_t dev_bytes) {
    return i32(type) + i32(count) + i32(consoles) + i32(dev_bytes) + entries;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

TEST_F(TopodNotice, MalformedMapsFromAPeerKeepTheMaps) {
  PeerQuorld peer;
  ASSERT_TRUE(peer.listen());
  startTopod(peer.port());
  NmTestClient link;
  ASSERT_TRUE(peer.accept(link, 10000));
  auto reg = link.waitFor([](const TestNmMsg& m) { return m.sub_command == nm::REGISTER; }, 10000);
  ASSERT_TRUE(reg.has_value());
  // Two devices, both down, so nothing is explored.
  const std::string entries =
      PeerQuorld::entry(10001, -1, nm::DEV_IB_SW, "U1.1", "10.9.0.1", false) +
      PeerQuorld::entry(10002, -1, nm::DEV_BPC_FSP, "", "", false);
  const int32_t bytes = static_cast<int32_t>(entries.size());
  const std::string good =
      PeerQuorld::deviceMap(nm::DEVICE_LIST_AND_TRELL_LIST, 2, 0, entries, bytes);
  TestNmMsg ack = makeMsg(nm::NM_REPLY, nm::REGISTER, reg->sequence, 3, 3, nm::REPLIED, good);
  ASSERT_TRUE(link.send(ack));
  ASSERT_TRUE(waitTopod("quorld connection done."));

  const std::string malformed[] = {
      std::string("\x03\x00\x00", 3),
      PeerQuorld::deviceMap(2, 0, 0, "", 0),
      PeerQuorld::deviceMap(nm::DEVICE_LIST_AND_TRELL_LIST, 5, 0, entries, bytes),
      PeerQuorld::deviceMap(nm::DEVICE_LIST_AND_TRELL_LIST, 2, 0, entries.substr(0, 40), bytes),
      PeerQuorld::deviceMap(nm::DEVICE_LIST_AND_TRELL_LIST, 2, 4, entries, bytes),
      PeerQuorld::deviceMap(nm::DEVICE_LIST_AND_TRELL_LIST, -2, 0, entries, bytes),
  };
  int seq = 100;
  for (const std::string& p : malformed) {
    ASSERT_TRUE(link.send(makeMsg(nm::NM_ASYNC, nm::UPDATE_DEV_MAP, ++seq, 0, 0, nm::SEND, p)));
  }
  ASSERT_TRUE(waitTopod("UPDATE_DEV_MAP: malformed device map", 6));
  EXPECT_EQ(0, countTopod("not found - remove it."));
  EXPECT_EQ(0, countTopod("UPDATE_DEV_MAP: new dev-list size="));
  // A well-formed map that drops the BPA is taken: both devices were kept.
  const std::string one = PeerQuorld::entry(10001, -1, nm::DEV_IB_SW, "U1.1", "10.9.0.1", false);
  ASSERT_TRUE(link.send(makeMsg(nm::NM_ASYNC, nm::UPDATE_DEV_MAP, ++seq, 0, 0, nm::SEND,
                                PeerQuorld::deviceMap(nm::DEVICE_LIST_AND_TRELL_LIST, 1, 0, one,
                                                      static_cast<int32_t>(one.size())))));
  ASSERT_TRUE(waitTopod("UPDATE_DEV_MAP: dev=10002 not found - remove it."));
  EXPECT_EQ(1, countTopod("not found - remove it."));
  EXPECT_TRUE(topod_->running());
  // The one change rewrites TopoDB and asks for one refresh.
  auto refresh =
      link.waitFor([](const TestNmMsg& m) { return m.sub_command == nm::REFRESH_TOPO; }, 10000);
  EXPECT_TRUE(refresh.has_value());
}

}  // namespace
}  // namespace test
}  // namespace quorl
