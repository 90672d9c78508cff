// Mervold: the hardware-server connection, its registration and the framing
// and sorting of what arrives on it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "ByteCodec.h"
#include "Clock.h"
#include "Mervold.h"
#include "MervoldTimes.h"
#include "OutsideText.h"
#include "Resolver.h"
#include "Settings.h"
#include "hs_constants.h"

namespace {

std::string errText(int e) {
  return std::to_string(e) + " - " + strerror(e);
}

// Waits until `fd` is ready for `events` or `deadline_ms` (monotonic) passed.
bool waitFor(int fd, short events, int64_t deadline_ms) {
  for (;;) {
    int64_t left = deadline_ms - quorl::clock().monotonicMillis();
    if (left <= 0) return false;
    struct pollfd p = {fd, events, 0};
    int rc = poll(&p, 1, static_cast<int>(left > 1000 ? 1000 : left));
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return false;
  }
}

}  // namespace

int Mervold::ConnectToHardwareServer() {
  stampedLine(" Mervold::ConnectToHardwareServer() - inside  - sk_to_hdwrsvr " +
              std::to_string(sk_to_hdwrsvr));
  std::string host = quorl::settings::hwsHost();
  if (host.empty()) {
    host = quorl::resolver().hostName();
    if (host.empty()) {
      debugLine("ERROR. ConnectToHardwareServer - gethostname() failed, errno " +
                std::to_string(errno));
      host = "localhost";
    }
  }
  std::vector<uint32_t> addrs = quorl::resolver().addressesOfName(host);
  if (addrs.empty()) {
    debugLine("ERROR. ConnectToHardwareServer - gethostbyname_r() failed, errno " +
              std::to_string(errno) + " - cannot resolve " + host);
    return -8;
  }
  struct sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = addrs[0];
  sa.sin_port = htons(quorl::settings::hwsPort());
  {
    const int old = sk_to_hdwrsvr.exchange(-1);
    if (old >= 0) close(old);
  }
  // The new socket is the loop's to watch only once it is registered: the
  // registration's answer is read here.
  int fd = -1;
  for (int tries = 1;; ++tries) {
    // A socket whose connect failed is not reused: each try has its own.
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      int e = errno;
      debugLine("ERROR. ConnectToHardwareServer - socket() failed, errno " + errText(e));
      return -2;
    }
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) == 0) break;
    int e = errno;
    close(fd);
    if (tries >= mervold_times::HWS_CONNECT_TRIES) {
      stampedLine("ERROR. ConnectToHardwareServer - connect() failed, errno " + errText(e) +
                  " Exiting");
      trace_exit(-2);
    }
    stampedLine("ConnectToHardwareServer - connect() failed, errno " + std::to_string(e) + " " +
                strerror(e) + "  Will retry.");
    // The input loop serves the signals while it waits; the relay sender,
    // reconnecting, leaves them to the loop.
    if (std::this_thread::get_id() == loop_thread_)
      pause(mervold_times::HWS_CONNECT_PAUSE);
    else
      quorl::clock().sleepSeconds(mervold_times::HWS_CONNECT_PAUSE);
    if (stopping_.load()) return -2;
  }
  if (srvTraceDebug >= 2) stampedLine("connect() to hdwr_srv is sucessful");
  int fl = fcntl(fd, F_GETFL, 0);
  if (fl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0) {
    int e = errno;
    debugLine("ERROR. ConnectToHardwareServer - fcntl() failed, errno " + errText(e));
    close(fd);
    return -11;
  }

  quorl::ByteWriter w;
  w.u32(HS_BOP);
  w.u8(HS_REGISTER);
  w.u8(REG_MASK_REQUEST);
  w.u16(16);
  w.u32(0);
  w.u8(0);
  w.u8(0);
  w.zeros(16);
  w.u32(master.load());  // already in network order, as stored
  w.u64(0);
  w.u32(HS_TLOG_LISTEN);
  const std::vector<uint8_t>& reg = w.data();
  const int64_t deadline = quorl::clock().monotonicMillis() +
                           quorl::settings::scaledMillis(mervold_times::HWS_REGISTER_ANSWER_WAIT);
  size_t sent = 0;
  while (sent < reg.size()) {
    ssize_t n = send(fd, reg.data() + sent, reg.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR) && waitFor(fd, POLLOUT, deadline)) continue;
    debugLine("ERROR. ConnectToHardwareServer - registration not written, errno " +
              std::to_string(errno));
    trace_exit(-2);
  }
  if (srvTraceDebug >= 2)
    debugLine("Mervold::ConnectToHardwareServer - writing hardware server - size " +
              std::to_string(sent));
  // The answer is read whole, by its header's length, so that nothing of it
  // is taken for the next message; its content is not examined.
  std::string answer;
  size_t want = HS_HEADER_SIZE;
  while (answer.size() < want) {
    char buf[512];
    size_t ask = want - answer.size() < sizeof buf ? want - answer.size() : sizeof buf;
    ssize_t n = recv(fd, buf, ask, 0);
    if (n > 0) {
      answer.append(buf, static_cast<size_t>(n));
      if (answer.size() == HS_HEADER_SIZE) {
        uint16_t len = 0;
        quorl::ByteReader(answer.data(), answer.size()).u16At(6, len);
        want = HS_HEADER_SIZE + len;
      }
      continue;
    }
    const int e = errno;
    if (n < 0 && (e == EAGAIN || e == EINTR) && waitFor(fd, POLLIN, deadline)) continue;
    if (n < 0 && (e == EAGAIN || e == EINTR)) {
      // The answer is not examined: its absence is noted and the daemon
      // goes on. What came of it is read with the stream, so that its rest
      // is taken as one message when it comes.
      debugLine("ERROR. ConnectToHardwareServer - no answer to the registration within " +
                std::to_string(static_cast<int>(mervold_times::HWS_REGISTER_ANSWER_WAIT)) +
                " s; going on without it");
      hws_in_.append(answer.data(), answer.size());
      break;
    }
    debugLine("ERROR. ConnectToHardwareServer - no answer to the registration, errno " +
              std::to_string(e));
    close(fd);
    trace_exit(-2);
  }
  if (srvTraceDebug >= 2)
    debugLine("ConnectToHardwareServer - reading back from hdwrsvr - nbytes " +
              std::to_string(answer.size()));
  signal(SIGPIPE, SIG_IGN);
  // No longer lost before the loop can see the new socket, so that the loop
  // never lets the new one go for the old one's loss.
  hws_lost_.store(false);
  sk_to_hdwrsvr.store(fd);
  debugLine("Successful connecting hdwr_svr, sk_to_hdwrsvr: " + std::to_string(fd));
  connectionReady();
  return 0;
}

void Mervold::serveHardwareServer() {
  for (;;) {
    char buf[8192];
    ssize_t n = recv(sk_to_hdwrsvr, buf, sizeof buf, 0);
    if (n > 0) {
      hws_in_.append(buf, static_cast<size_t>(n));
      if (static_cast<size_t>(n) < sizeof buf) break;
      continue;
    }
    if (n == 0) {
      if (retireLostConnection()) return;
      debugLine("ERROR. the hardware server closed the connection");
      trace_exit(-2);
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
    if (retireLostConnection()) return;
    debugLine("ERROR. hardware-server read failed, errno " + errText(errno));
    trace_exit(-2);
  }
  std::string packet;
  for (;;) {
    HwsStreamFramer::Result r = hws_in_.next(packet);
    if (r == HwsStreamFramer::NEED_MORE) break;
    if (r == HwsStreamFramer::BROKEN_MARKER) {
      debugLine("ERROR. hardware-server message without its begin marker: connection lost");
      trace_exit(-2);
    }
    dispatchHwsMessage(packet);
  }
}

void Mervold::dispatchHwsMessage(const std::string& packet) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(packet.data());
  const uint8_t major = p[4], minor = p[5];
  const size_t length = packet.size() - HS_HEADER_SIZE;
  if (major == HS_REGISTER && minor == REG_SEND_TO_CLIENT_REQUEST) {
    if (length != tracerec::RELAY_LENGTH) {
      debugLine("relay of length " + std::to_string(length) + " dropped (should be " +
                std::to_string(tracerec::RELAY_LENGTH) + ")");
      return;
    }
    quorl::ByteReader r(p + HS_HEADER_SIZE, length);
    uint32_t mask = 0, address = 0;
    r.u32(mask);
    r.u32(address);
    trace_rec_t rec;
    tracerec::relayToRecord(r.cursor(), r.remaining(), rec);
    std::string line = " cmd";
    switch (rec.remote_cmd) {
      case tracerec::SEND_FILE:
        line = " cmd is SEND_FILE";
        break;
      case tracerec::SEND_ERRLOG: {
        tracerec::ErrlogView v = tracerec::errlogView(rec);
        char buf[96];
        // The other console's text, its control characters blanked.
        snprintf(buf, sizeof buf, "  - errorId: 0x%x%x eventName: %12.12s", v.logType, v.errorId,
                 quorl::blankControls(tracerec::textOf(v.eventName)).c_str());
        line = std::string(" cmd is SEND_ERRLOG") + buf + "\n";
        break;
      }
      case tracerec::RECEIVE_ERRLOG:
        line = " cmd is RECEIVE_ERRLOG";
        break;
      case tracerec::SET_FILENAME:
        line = " cmd is SET_FILENAME";
        break;
      case tracerec::TRACE_RECORD:
        line = " cmd is TRACE_RECORD";
        break;
      default:
        line = " cmd is UNKNOWN";
        break;
    }
    stampedLine(line);
    if (srvTraceDebug >= 2) {
      char buf[128];
      snprintf(buf, sizeof buf, "tmp_mask             =  %x\ntmp_hws_ip           =  %x", mask,
               address);
      debugLine(buf);
    }
    printMesg(rec);
    route(rec, true);
    return;
  }
  if (major == HS_REGISTER &&
      (minor == REG_SEND_TO_CLIENT_RESPONSE || minor == REG_SEND_TO_CLIENT_FAILURE)) {
    // The answer to a relay this console sent: for the relay sender.
    if (srvTraceDebug >= 2)
      debugLine("relay answer (minor 0x" +
                std::string(minor == REG_SEND_TO_CLIENT_RESPONSE ? "4d" : "4e") + ")");
    replyArrived(minor);
    return;
  }
  char buf[96];
  snprintf(buf, sizeof buf, "hardware-server message 0x%02x/0x%02x of %zu bytes dropped", major,
           minor, length);
  debugLine(buf);
}
