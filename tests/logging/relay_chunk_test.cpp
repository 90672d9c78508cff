// One file chunk of the relay sender over a connection of the test's own (a
// socket pair standing for the hardware server), its answers handed in as
// the input loop hands them: what becomes of the file at that console after
// the hardware server refused the chunk once.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "Mervold.h"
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
    int64_t last_ms = -1;
    return m.sendChunk(payload, 0x0C00007F, true, 1, "/var/qwt/log/f.txt", last_ms);
  }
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

}  // namespace
