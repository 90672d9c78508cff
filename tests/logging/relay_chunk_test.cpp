// One file chunk of the relay sender over a connection of the test's own (a
// socket pair standing for the hardware server), its answers handed in as
// the input loop hands them: what becomes of the file at that console after
// the hardware server refused the chunk once.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Clock.h"
#include "HwsSimulator.h"
#include "Mervold.h"
#include "MervoldTimes.h"
#include "Resolver.h"
#include "Settings.h"
#include "TestRoot.h"
#include "TraceRec.h"
#include "hs_constants.h"

class MervoldTestPeer {
 public:
  static void useConnection(Mervold& m, int fd) {
    m.sk_to_hdwrsvr.store(fd);
    m.connectionReady();
  }
  static void answer(Mervold& m, uint8_t minor) { m.replyArrived(minor); }
  static bool sendChunk(Mervold& m, const std::vector<uint8_t>& payload) {
    Mervold::ChunkTrack track;
    return m.sendChunk(payload, 0x0C00007F, true, 1, "/var/qwt/log/f.txt", track);
  }
  // Chunk 2 of a file whose chunk 1 went `ago_ms` before, with its answer
  // or without it.
  static bool sendSecondChunk(Mervold& m, const std::vector<uint8_t>& payload, bool unconfirmed,
                              int64_t ago_ms) {
    Mervold::ChunkTrack track;
    track.last_ms = quorl::clock().monotonicMillis() - ago_ms;
    if (unconfirmed) {
      track.unconfirmed[~0ull] = 1;
      track.generation = m.connectionGeneration();
    }
    return m.sendChunk(payload, 0x0C00007F, true, 2, "/var/qwt/log/f.txt", track);
  }
  // The input loop's part in a lost connection: it lets it go once the
  // sender has marked it lost.
  static void retireWhenLost(Mervold& m, std::atomic<bool>& done) {
    while (!done.load()) {
      if (m.retireLostConnection()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  static int takeConnection(Mervold& m) { return m.sk_to_hdwrsvr.exchange(-1); }
  // The connection lost by the sender and let go by the input loop: the
  // sender's next wait for one connects anew.
  static void loseConnection(Mervold& m) {
    m.hws_lost_.store(true);
    m.retireLostConnection();
  }
  static bool awaitReconnect(Mervold& m) { return m.awaitReconnect(); }
  static bool unavailable(Mervold& m) { return m.hws_unavailable_.load(); }
};

namespace {

// Reads one whole relay message; false when the connection ended first.
bool readRelay(int fd) {
  std::vector<uint8_t> buf(HS_HEADER_SIZE + tracerec::RELAY_LENGTH);
  size_t have = 0;
  while (have < buf.size()) {
    ssize_t n = read(fd, buf.data() + have, buf.size() - have);
    if (n <= 0) return false;
    have += static_cast<size_t>(n);
  }
  return true;
}

TEST(RelayChunk, AResendAfterARefusalThatCannotBeWrittenStopsTheFileForThatConsole) {
  const struct {
    const char* what;
    // The second answer; 0: the hardware server is gone before the resend.
    uint8_t second;
    bool goes_on;
  } cases[] = {
      {"resend taken", REG_SEND_TO_CLIENT_RESPONSE, true},
      {"resend refused", REG_SEND_TO_CLIENT_FAILURE, false},
      {"resend not written", 0, false},
  };
  quorl::test::TestRoot root;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    Mervold& m = *Mervold::instance();
    MervoldTestPeer::useConnection(m, sv[0]);
    std::thread server([&] {
      if (!readRelay(sv[1])) return;
      if (c.second == 0) {
        // Gone before it refuses: the resend meets a closed connection.
        close(sv[1]);
        sv[1] = -1;
      }
      MervoldTestPeer::answer(m, REG_SEND_TO_CLIENT_FAILURE);
      if (c.second != 0 && readRelay(sv[1])) MervoldTestPeer::answer(m, c.second);
    });
    trace_rec_t rec = {};
    rec.remote_cmd = tracerec::SEND_FILE;
    const bool goes_on = MervoldTestPeer::sendChunk(m, tracerec::recordToRelay(rec));
    server.join();
    EXPECT_EQ(goes_on, c.goes_on);
    close(sv[0]);
    if (sv[1] >= 0) close(sv[1]);
  }
}

// The relays the simulator has read.
size_t relaysSeen(const quorl::test::HwsSimulator& hws) {
  size_t n = 0;
  for (const auto& l : hws.logLines("REQ "))
    if (l.find("mjr=0x20 mnr=0x4c") != std::string::npos) ++n;
  return n;
}

// A chunk whose write fails over a connection that backed up goes again
// over a new one (here to the simulator) only when no chunk of the file
// before it is without its answer, and within the resume limit.
TEST(RelayChunk, AChunkNotWrittenGoesAgainOnANewConnectionOnlyWhenNothingBeforeItIsUnconfirmed) {
  quorl::test::TestRoot root;
  quorl::test::setEnv("QUORL_TIME_SCALE", "0.001");
  quorl::test::HwsSimulator hws(root, {});
  ASSERT_TRUE(hws.start()) << hws.error();
  hws.exportPort();
  const int64_t resume_ms = quorl::settings::scaledMillis(mervold_times::RELAY_FILE_RESUME_LIMIT);
  const struct {
    const char* what;
    bool unconfirmed;
    int64_t ago_ms;
    bool goes_on;
  } cases[] = {
      {"chunk 1 without its answer", true, 0, false},
      {"chunk 1 answered, back past the resume limit", false, resume_ms + 1, false},
      {"chunk 1 answered", false, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    ASSERT_EQ(fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK), 0);
    // The hardware server reads nothing more: the connection is full.
    const std::vector<char> fill(4096, 'x');
    while (write(sv[0], fill.data(), fill.size()) > 0) {
    }
    Mervold& m = *Mervold::instance();
    MervoldTestPeer::useConnection(m, sv[0]);
    const size_t relays_before = relaysSeen(hws);
    std::atomic<bool> done{false};
    std::thread loop([&] { MervoldTestPeer::retireWhenLost(m, done); });
    trace_rec_t rec = {};
    rec.remote_cmd = tracerec::SEND_FILE;
    const bool goes_on =
        MervoldTestPeer::sendSecondChunk(m, tracerec::recordToRelay(rec), c.unconfirmed, c.ago_ms);
    done.store(true);
    loop.join();
    EXPECT_EQ(goes_on, c.goes_on);
    // The chunk that goes again reaches the simulator over the new
    // connection; a stopped one never does.
    if (c.goes_on) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (relaysSeen(hws) == relays_before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_EQ(relaysSeen(hws), relays_before + 1);
    } else {
      EXPECT_EQ(relaysSeen(hws), relays_before);
    }
    const int fd = MervoldTestPeer::takeConnection(m);
    if (fd >= 0) close(fd);
    close(sv[1]);
  }
  quorl::test::setEnv("QUORL_TIME_SCALE", nullptr);
  quorl::test::setEnv("QUORL_PORT_HWS", nullptr);
  quorl::test::setEnv("QUORL_HWS_HOST", nullptr);
}

// A resolver that knows no name for its first `failures` look-ups, as a
// name server that does not answer for a moment, then only the loopback.
class FlakyResolver : public quorl::Resolver {
 public:
  explicit FlakyResolver(int failures) : failures_(failures) {}
  std::string hostName() override { return "localhost"; }
  bool nameOfAddress(uint32_t, std::string&) override { return false; }
  std::vector<uint32_t> addressesOfName(const std::string&) override {
    if (asked_++ < failures_) return {};
    return {htonl(INADDR_LOOPBACK)};
  }
  int asked() const { return asked_; }

 private:
  int failures_;
  std::atomic<int> asked_{0};
};

// A reconnect that fails for a reason that passes (here the hardware
// server's name that does not resolve for a while) is tried again until
// it connects, and the connection is never taken as unavailable for good.
TEST(RelayChunk, AReconnectWhoseNameDoesNotResolveForAWhileIsTriedAgainUntilItConnects) {
  quorl::test::TestRoot root;
  quorl::test::setEnv("QUORL_TIME_SCALE", "0.001");
  quorl::test::HwsSimulator hws(root, {});
  ASSERT_TRUE(hws.start()) << hws.error();
  hws.exportPort();
  for (int failures : {1, 3}) {
    SCOPED_TRACE(failures);
    Mervold& m = *Mervold::instance();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    MervoldTestPeer::useConnection(m, sv[0]);
    MervoldTestPeer::loseConnection(m);
    const size_t registrations = hws.logLines("REQ ").size();
    FlakyResolver flaky(failures);
    quorl::setResolver(&flaky);
    const bool connected = MervoldTestPeer::awaitReconnect(m);
    quorl::setResolver(nullptr);
    EXPECT_TRUE(connected);
    EXPECT_FALSE(MervoldTestPeer::unavailable(m));
    EXPECT_EQ(flaky.asked(), failures + 1);
    // Registered on the new connection.
    const auto reqs = hws.logLines("REQ ");
    ASSERT_GT(reqs.size(), registrations);
    EXPECT_NE(reqs.back().find("mjr=0x20 mnr=0x40"), std::string::npos) << reqs.back();
    const int fd = MervoldTestPeer::takeConnection(m);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
    close(sv[1]);
  }
  quorl::test::setEnv("QUORL_TIME_SCALE", nullptr);
  quorl::test::setEnv("QUORL_PORT_HWS", nullptr);
  quorl::test::setEnv("QUORL_HWS_HOST", nullptr);
}

}  // namespace
