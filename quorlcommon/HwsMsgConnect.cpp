// HwsMsg connection and registration: the connect to the hardware server on
// the own host (blocking connect, or a dial with a bounded wait for its
// handshake, optional non-blocking mode, attempts a minute apart) and the
// registration and deregistration requests, which tell the hardware server
// the console's address, the client's start time and the traffic it wants.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "ByteCodec.h"
#include "Clock.h"
#include "HwsMsgInternal.h"
#include "Interfaces.h"
#include "NmTrace.h"
#include "QuorldRc.h"
#include "Resolver.h"
#include "Settings.h"
#include "hs_constants.h"

namespace {
const size_t MAX_H_NAME = 64;
const double kConnectRetryPause = 60;  // seconds between attempts
// The interface list is only taken when it has fewer records than this.
const size_t kMaxInterfaceRecords = 10;

// Waits up to `wait_ms` for the handshake of a non-blocking connect on `fd`;
// true when it completed. A signal does not end the wait early, and a caller
// that got the processor back only after the wait still looks once.
bool handshakeDone(int fd, int64_t wait_ms) {
  const int64_t end = quorl::clock().monotonicMillis() + wait_ms;
  for (;;) {
    const int64_t left = std::max<int64_t>(0, end - quorl::clock().monotonicMillis());
    struct pollfd p;
    p.fd = fd;
    p.events = POLLOUT;
    p.revents = 0;
    const int n = ::poll(&p, 1, left > INT32_MAX ? INT32_MAX : static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    int err = 0;
    socklen_t len = sizeof err;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
  }
}

// One connection attempt to addr:port; the socket (close-on-exec, so that no
// program the caller starts holds it), or -1. With `wait_ms` > 0 the dial
// does not block: a server whose handshake is not done by then (a full
// accept queue, a host that drops the attempt) fails the attempt instead of
// holding the caller for the kernel's connect time-out.
int connectOnce(const struct sockaddr_in& addr, bool blocking, int64_t wait_ms) {
  const bool bounded = wait_ms > 0;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (bounded ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const struct sockaddr*>(&addr), sizeof addr) != 0) {
    if (!bounded || errno != EINPROGRESS || !handshakeDone(fd, wait_ms)) {
      ::close(fd);
      return -1;
    }
  }
  if (bounded == blocking) {
    // The dial left the socket in the other mode than the caller's: the
    // file status flags are the caller's choice, not the dial's.
    int flags = ::fcntl(fd, F_GETFL, 0);
    int want = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    if (flags < 0 || ::fcntl(fd, F_SETFL, want) < 0) {
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

// The console's IPv4 address as the interface list holds it (network byte
// order): the last IPv4 interface wins; with ten or more IPv4 interfaces the
// list is not used and the address is 0.
uint32_t consoleAddress() {
  std::vector<quorl::InterfaceAddress> list;
  if (!quorl::interfaces().ipv4Addresses(list)) return 0;
  if (list.empty() || list.size() >= kMaxInterfaceRecords) return 0;
  return list.back().addr_net;
}

int connectImpl(int& hws_fd, const std::string& appl, NmTrace* tr, bool blocking, int retry,
                bool pause, int64_t wait_ms) {
  hws_fd = -1;
  // The hardware server runs on the own host: dial the first address the
  // host's name resolves to, unless the setting names the host (a machine
  // whose name resolves to an address the server does not listen on).
  std::string name = quorl::settings::hwsHost();
  if (name.empty()) name = quorl::resolver().hostName();
  if (name.empty()) name = "localhost";
  if (name.size() > MAX_H_NAME) name.resize(MAX_H_NAME);
  std::vector<uint32_t> found;
  struct in_addr numeric;
  if (::inet_pton(AF_INET, name.c_str(), &numeric) == 1) {
    found.push_back(numeric.s_addr);
  } else {
    found = quorl::resolver().addressesOfName(name);
  }
  if (found.empty()) {
    if (tr)
      HWS_TRACE(*tr, appl,
                "HwsMsg::clientConnect: sock=%d: Failed gethostbyname_r rc=%d. return=%d", hws_fd,
                -1, NM_FAIL_GET_HOST_NAME);
    return NM_FAIL_GET_HOST_NAME;
  }
  struct sockaddr_in addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons(quorl::settings::hwsPort());
  addr.sin_addr.s_addr = found[0];

  const int attempts = retry < 1 ? 1 : retry;
  for (int made = 0;;) {
    int fd = connectOnce(addr, blocking, wait_ms);
    if (fd >= 0) {
      hws_fd = fd;
      if (tr) HWS_TRACE(*tr, appl, "HwsMsg::clientConnect: done. sock=%d.", hws_fd);
      return NM_SUCCESS;
    }
    if (!pause) break;
    quorl::clock().sleepSeconds(kConnectRetryPause);
    if (retry == -1) continue;
    if (++made >= attempts) break;
  }
  if (tr)
    HWS_TRACE(*tr, appl, "HwsMsg::clientConnect: sock=%d: Failed connect. return=%d", hws_fd,
              NM_FAIL_CONNECT_CLIENT);
  return NM_FAIL_CONNECT_CLIENT;
}
}  // namespace

int HwsMsg::clientConnect(int& hws_fd, const std::string& tr_appl_nm, bool blocking, int retry) {
  return connectImpl(hws_fd, tr_appl_nm, nullptr, blocking, retry, true, 0);
}

int HwsMsg::clientConnect(int& hws_fd, const std::string& tr_appl_nm, NmTrace& tr, bool blocking,
                          int retry, int64_t connect_wait_ms) {
  return connectImpl(hws_fd, tr_appl_nm, &tr, blocking, retry, true, connect_wait_ms);
}

int HwsMsg::clientConnectOnce(int& hws_fd, const std::string& tr_appl_nm, NmTrace& tr,
                              bool blocking, int64_t connect_wait_ms) {
  return connectImpl(hws_fd, tr_appl_nm, &tr, blocking, 1, false, connect_wait_ms);
}

// ---- registration ----------------------------------------------------------------

void HwsMsg::buildRegistration(uint8_t minor, bool monitor_or_comm) {
  header.clear();
  payload.clear();
  msg_direction = MSG_DIRECT_TRELL_TO_FSP_SEND;
  uint32_t address = consoleAddress();
  struct timeval now = quorl::clock().wallTime();
  quorl::ByteWriter w(&payload);
  w.u32(address);  // already in network byte order, as the interface list holds it
  w.u32(static_cast<uint32_t>(now.tv_sec));
  w.u32(static_cast<uint32_t>(now.tv_usec));
  w.u32(monitor_or_comm ? (HS_QUORL_LISTEN | HS_QUORL_VPORTS) : HS_IB_ADAPTER);
  setRequestHeader(HS_REGISTER, minor, 0, false, FIXED_CORRELATOR_SEQ, 0);
}

// The hardware-server socket only served to list the interfaces; the list now
// comes from the interface seam, which needs no socket.
void HwsMsg::msgRegister(int hs_fd, bool monitor_or_comm) {
  (void)hs_fd;
  buildRegistration(REG_MASK_REQUEST, monitor_or_comm);
}

void HwsMsg::msgRegister(int hs_fd, bool monitor_or_comm, NmTrace& tr) {
  msgRegister(hs_fd, monitor_or_comm);
  dumpPacket("msgRegister", tr);
}

void HwsMsg::msgDeregister(int hs_fd, bool monitor_or_comm) {
  (void)hs_fd;
  buildRegistration(REG_MASK_DEL_REQUEST, monitor_or_comm);
}

void HwsMsg::msgDeregister(int hs_fd, bool monitor_or_comm, NmTrace& tr) {
  msgDeregister(hs_fd, monitor_or_comm);
  dumpPacket("msgDeregister", tr);
}
