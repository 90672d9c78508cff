// Quorld process frame and poll loop: construction, start-up (signals, the
// listening socket, the hardware-server connection), the destructor, the
// poll array and the handlers of the three kinds of socket.
//
// Client sockets are made non-blocking when they are accepted, so a client
// that stops in the middle of a message, or stops reading, cannot hold the
// one thread: the message reader and writer keep their progress in the
// message and resume on the next poll event.
#include "Quorld.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Clock.h"
#include "QuorldSignals.h"
#include "QuorldTrace.h"
#include "Settings.h"
#include "SocketIo.h"
#include "StdoutLines.h"

// The top byte of every sequence number quorld assigns.
const eNmMsgPlugInType NmMsg::NM_MSG_SEQ_PLUGIN_TYPE = QUORL_QUORLD;

NmTrace* quorld_nm_trace_ptr = nullptr;

const char* const Quorld::QUORL_RPM_VERSION_FILE = quorl::settings::RPM_VERSION_FILE;

namespace {

constexpr short kPollEvents = POLLIN | POLLPRI | POLLERR | POLLHUP | POLLNVAL;  // 0x3B
constexpr int kListenAttempts = 5;
constexpr int kHwsConnectAttempts = 5;
constexpr int kHwsConnectTries = 4;
constexpr int kListenRetries = 10;
// At most this many messages are taken from one client per readable event,
// so one busy client cannot starve the others.
constexpr int kMaxMessagesPerRead = 64;

std::string traceFile(const char* name) {
  return quorl::settings::path(std::string(quorl::settings::TRACE_DIR) + name);
}

}  // namespace

Quorld::Quorld()
    : NmDaemon("QUORLD", traceFile("NmTrace.Quorld")),
      quorld_state(QUORLD_STATE_HWS_REGISTER),
      hws_cluster_ready(false),
      listen_fd(-1),
      hws_fd(-1),
      p_poll_fds(new pollfd[POLL_ARRAY_SIZE]),
      max_fd(0),
      incomplete_hws_in_msg(nullptr),
      next_device_id(MIN_DEVICE_ID),
      next_client_id(1),
      in_msg_fd(-1) {
  // The object's operations trace with an empty application name; only the
  // program entry's start and exit lines carry "QUORLD".
  appl_name = "";
  for (int i = 0; i < POLL_ARRAY_SIZE; ++i) {
    p_poll_fds[i].fd = -1;
    p_poll_fds[i].events = 0;
    p_poll_fds[i].revents = 0;
  }
}

Quorld::~Quorld() {
  QTRACE("ndevs=%d, nclnts=%d, nm-incomplete=%d", static_cast<int>(devs.size()),
         static_cast<int>(clnts.size()), static_cast<int>(incomplete_nm_in_msg.size()));
  for (int fd : new_clnts_fd) ::close(fd);
  for (auto& c : clnts) {
    if (c.second.getSocket() >= 0) ::close(c.second.getSocket());
  }
  QTRACE("Close NM plugin clients sockets.");
  if (listen_fd > 0) ::close(listen_fd);
  if (hws_fd > 0) ::close(hws_fd);
  new_clnts_fd.clear();
  incomplete_nm_in_msg.clear();
  devs.clear();
  clnts.clear();
  trells_info.clear();
  hws_out_msg_queue.clearQueue(nm_trace, appl_name);
  nm_out_queues.clear();
  delete[] p_poll_fds;
  delete incomplete_hws_in_msg;
  std::fflush(stdout);
  std::fflush(stderr);
}

int Quorld::init() {
  std::string stub_trace_name = traceFile("NmTrace.QuorlStub");
  int rc;
  {
    NmTrace stub_trace(stub_trace_name);
    rc = NmDaemon::init();
    quorld_nm_trace_ptr = &nm_trace;
    quorldSignalsPrepare(
        quorl::settings::path(std::string(quorl::settings::TRACE_DIR) + "NmTrace.Quorld"));
    stub_trace.trace("", __PRETTY_FUNCTION__, __FILE__, __LINE__, QUORLD_VERSION,
                     "Quorld initializing");
    // The stub client runs under a console user and appends to this file.
    const std::string left = NmTrace::makeGroupWritable(stub_trace_name);
    if (!left.empty()) QTRACE("stub trace file %s", left.c_str());
  }
  if (rc != 0) return rc;

  ::signal(SIGCHLD, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  quorldSignalsInstall();

  for (int attempt = 1;; ++attempt) {
    rc = NmMsg::listenConnect(listen_fd, LISTEN_TO_N_NEW_PLUGINS, nm_trace, appl_name,
                              kListenRetries);
    QTRACE("listenConnect rc=%d, listen_fd=%d", rc, listen_fd);
    if (rc == 0) {
      addPollFdToList(listen_fd);
      break;
    }
    quorl::clock().sleepSeconds(STARTUP_RETRY_PAUSE);
    if (attempt >= kListenAttempts) {
      QTRACE("FATAL ERROR: Could not bind to Nm Client socket after 5 tries.  Exitting.");
      std::exit(1);
    }
  }

  for (int attempt = 1;; ++attempt) {
    rc = HwsMsg::clientConnect(hws_fd, appl_name, nm_trace, false, kHwsConnectTries);
    QTRACE("clientConnect rc=%d, hws_fd=%d", rc, hws_fd);
    if (rc == 0) {
      addPollFdToList(hws_fd);
      break;
    }
    quorl::clock().sleepSeconds(STARTUP_RETRY_PAUSE);
    if (attempt >= kHwsConnectAttempts) {
      QTRACE("FATAL ERROR: Could not connect to HWS  after 5 tries.  Exitting.");
      std::exit(2);
    }
  }

  hws_out_msg_queue.nameQueue("hws_out_msg_queue");
  hws_sent_msg_queue.nameQueue("hws_sent_msg_queue");
  return 0;
}

int Quorld::end(int /*signal*/, int /*ret*/) {
  return 0;
}

int Quorld::main() {
  QTRACE("Starting QUORLD.");
  int rc = checkQuorldHwsState();
  if (rc != 0) QTRACE("ERROR: checkQuorldHwsState Failed, rc=%d.", rc);
  QTRACE("max_fd=%d, listen_fd=%d, hws_fd=%d, poll_timeout=%d", max_fd, listen_fd, hws_fd, -1);

  for (;;) {
    // Lines printed while handling the last events go out before the wait.
    quorl::flushStdout();
    // Messages already read ahead need no wait, only their turn.
    std::vector<int> pending;
    pending.swap(read_ahead_pending);
    resumeListening();
    int n =
        ::poll(p_poll_fds, static_cast<nfds_t>(max_fd + 1), pending.empty() ? pollTimeout() : 0);
    if (n >= 0) {
      for (int fd : pending) {
        if (fd >= 0 && fd <= max_fd && p_poll_fds[fd].fd == fd) p_poll_fds[fd].revents |= POLLIN;
      }
    }
    if (n == 0 && pending.empty()) {
      expireHwsRequests();
      expireSentRequests();
      expireUnregistered();
      continue;
    }
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      int e = errno;
      QTRACE("Poll failed. Exit. errno=%d %s", e, std::strerror(e));
      return -1;
    }
    for (int i = 0; i <= max_fd; ++i) {
      int fd = p_poll_fds[i].fd;
      if (fd < 0 || p_poll_fds[i].revents == 0) continue;
      if (fd == listen_fd) {
        if (p_poll_fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) handleNmServerSocketFailure(i);
        if (p_poll_fds[i].fd == fd && (p_poll_fds[i].revents & (POLLIN | POLLPRI)))
          handleNmServerSocketRead(i);
      } else if (fd == hws_fd) {
        if (p_poll_fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) handleHwsSocketFailure(i);
        if (p_poll_fds[i].fd == fd && (p_poll_fds[i].revents & (POLLIN | POLLPRI)))
          handleHwsSocketRead(i);
        if (p_poll_fds[i].fd == fd && (p_poll_fds[i].revents & POLLOUT)) handleHwsSocketWrite(i);
      } else {
        short rev = p_poll_fds[i].revents;
        // Data that arrived together with a hang-up or a reset is read
        // before the connection is closed, so a client's last messages are
        // not lost (a client that ends without reading what it was sent
        // resets its connection).
        if ((rev & (POLLIN | POLLPRI)) && (rev & (POLLERR | POLLHUP)) && !(rev & POLLNVAL)) {
          readBeforeClose(i);
          if (p_poll_fds[i].fd == fd) handleNmClientSocketFailure(i);
          continue;
        }
        if (rev & (POLLERR | POLLHUP | POLLNVAL)) handleNmClientSocketFailure(i);
        if (p_poll_fds[i].fd == fd && (rev & (POLLIN | POLLPRI))) handleNmClientSocketRead(i);
        if (p_poll_fds[i].fd == fd && (rev & POLLOUT)) handleNmClientSocketWrite(i);
      }
      // A slot freed by a handler carries no events for the rest of the walk.
      if (p_poll_fds[i].fd != fd) p_poll_fds[i].revents = 0;
    }
    closeGivenUpClients();
    expireHwsRequests();
    expireSentRequests();
    expireUnregistered();
  }
}

int Quorld::pollTimeout() {
  int64_t now = quorl::clock().monotonicMillis();
  int64_t next = -1;
  auto nearer = [&next, now](int64_t deadline) {
    int64_t left = deadline > now ? deadline - now : 0;
    if (next < 0 || left < next) next = left;
  };
  int hws = hwsPollTimeout();
  if (hws >= 0) nearer(now + hws);
  if (!nm_sent_msg_queue.empty()) {
    nearer(nm_sent_msg_queue.front().sent_ms +
           quorl::settings::scaledMillis(SENT_REQUEST_LIFETIME));
  }
  for (const auto& r : register_deadline) nearer(r.second);
  if (accept_resume != 0) nearer(accept_resume);
  if (next < 0) return -1;
  return next > 3600000 ? 3600000 : static_cast<int>(next);
}

void Quorld::expireUnregistered() {
  if (register_deadline.empty()) return;
  int64_t now = quorl::clock().monotonicMillis();
  std::vector<int> late;
  for (const auto& r : register_deadline) {
    // Bytes already waiting (its registration, say) are read first: on a
    // busy pass the deadline may pass before the connection's turn came.
    int waiting = 0;
    if (r.second <= now && (::ioctl(r.first, FIONREAD, &waiting) != 0 || waiting == 0)) {
      late.push_back(r.first);
    }
  }
  for (int fd : late) {
    QTRACE("ERROR: Connection fd=%d has not registered within %d s, closing it.", fd,
           REGISTER_TIMEOUT);
    register_deadline.erase(fd);
    if (fd >= 0 && fd < POLL_ARRAY_SIZE && p_poll_fds[fd].fd == fd) closeClient(fd);
  }
}

void Quorld::addPollFdToList(int fd) {
  if (fd < 0 || fd >= POLL_ARRAY_SIZE) {
    QTRACE("FATAL ERROR: fd=%d > POLL_ARRAY_SIZE=%d", fd, POLL_ARRAY_SIZE);
    return;
  }
  p_poll_fds[fd].fd = fd;
  p_poll_fds[fd].events = kPollEvents;
  p_poll_fds[fd].revents = 0;
  QTRACE("Adding fd=%d to poll list. events=0x%X", fd, static_cast<unsigned>(kPollEvents));
  if (fd > max_fd) {
    QTRACE("old max_fd=%d, new max_fd=%d", max_fd, fd);
    max_fd = fd;
  }
}

void Quorld::removePollFdFromList(int fd) {
  if (fd < 0 || fd >= POLL_ARRAY_SIZE) {
    QTRACE("FATAL ERROR: fd=%d > POLL_ARRAY_SIZE=%d", fd, POLL_ARRAY_SIZE);
    return;
  }
  p_poll_fds[fd].fd = -1;
  p_poll_fds[fd].events = 0;
  p_poll_fds[fd].revents = 0;
  QTRACE("fd=%d removed from poll.", fd);
  if (fd == max_fd) {
    for (int i = fd - 1; i >= 0; --i) {
      if (p_poll_fds[i].fd >= 0) {
        QTRACE("old max_fd=%d, new max_fd=%d", max_fd, i);
        max_fd = i;
        break;
      }
    }
  }
}

void Quorld::setPollFdWrite(int fd) {
  if (fd < 0 || fd >= POLL_ARRAY_SIZE) {
    QTRACE("FATAL ERROR: fd=%d > POLL_ARRAY_SIZE=%d", fd, POLL_ARRAY_SIZE);
    return;
  }
  if (p_poll_fds[fd].fd != fd) {
    QTRACE("ERROR: fd=%d is not in the poll list.", fd);
    return;
  }
  if (!(p_poll_fds[fd].events & POLLOUT)) {
    p_poll_fds[fd].events |= POLLOUT;
    QTRACE("POLLOUT added to fd=%d, events=0x%X.", fd,
           static_cast<unsigned>(p_poll_fds[fd].events));
  }
}

void Quorld::clearPollFdWrite(int fd) {
  if (fd < 0 || fd >= POLL_ARRAY_SIZE) {
    QTRACE("FATAL ERROR: fd=%d > POLL_ARRAY_SIZE=%d", fd, POLL_ARRAY_SIZE);
    return;
  }
  if (p_poll_fds[fd].fd != fd) {
    QTRACE("ERROR: fd=%d is not in the poll list.", fd);
    return;
  }
  if (p_poll_fds[fd].events & POLLOUT) {
    p_poll_fds[fd].events &= static_cast<short>(~POLLOUT);
    QTRACE("POLLOUT removed from fd=%d, events=0x%X.", fd,
           static_cast<unsigned>(p_poll_fds[fd].events));
  }
}

void Quorld::handleNmServerSocketFailure(int fd) {
  QTRACE("ERROR: NM Server Socket failure socket=%d, revents=0x%X.", listen_fd,
         static_cast<unsigned>(p_poll_fds[fd].revents));
  ::close(listen_fd);
  int closed = listen_fd;
  listen_fd = -1;
  removePollFdFromList(closed);
  QTRACE("FATAL ERROR: NM Server Socket closed, exitting to restart. exit(2).");
  std::exit(2);
}

void Quorld::handleNmServerSocketRead(int /*fd*/) {
  int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  int e = fd < 0 ? errno : 0;
  const int64_t rest = quorl::settings::scaledMillis(ACCEPT_PAUSE);
  if (fd < 0 && quorl::acceptMustRest(e)) {
    // The connection stays queued and the socket readable: it rests. The
    // episode is told as it starts and, with its count, as it ends.
    if (accept_failures == 0) {
      QTRACE("ERROR: accept(listen_fd) failed, errno=%d %s: %s.", e, std::strerror(e),
             quorl::acceptRestBegins(e, rest).c_str());
    }
    ++accept_failures;
    accept_errno = e;
    accept_resume = quorl::clock().monotonicMillis() + rest;
    p_poll_fds[listen_fd].events = 0;
    return;
  }
  if (accept_failures > 0) {
    QTRACE("ERROR: accept(listen_fd) failed, errno=%d %s, %s.", accept_errno,
           std::strerror(accept_errno),
           quorl::acceptRestEnded(accept_errno, accept_failures, rest).c_str());
    accept_failures = 0;
  }
  if (fd < 0) {
    QTRACE("ERROR: accept(listen_fd) failed, errno=%d %s.", e, std::strerror(e));
    return;
  }
  if (!isSameTrell(fd)) {
    QTRACE("ERROR: Connection is not from the local TRELL, close socket and continue.");
    ::close(fd);
    return;
  }
  if (fd >= POLL_ARRAY_SIZE) {
    // A descriptor that does not fit the poll array could never be served.
    QTRACE("FATAL ERROR: fd=%d > POLL_ARRAY_SIZE=%d", fd, POLL_ARRAY_SIZE);
    ::close(fd);
    return;
  }
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    int e = errno;
    QTRACE("ERROR: could not make socket=%d non-blocking, errno=%d %s.", fd, e, std::strerror(e));
    ::close(fd);
    return;
  }
  // Messages are small and written as header and payload: without this
  // the payload would wait for the peer's acknowledgement of the header.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  QTRACE("Accepted new Nm client connection, socket=%d", fd);
  addPollFdToList(fd);
  incomplete_nm_in_msg.erase(fd);
  incomplete_nm_in_msg.emplace(fd, NmMsg(appl_name, &nm_trace));
  register_deadline[fd] =
      quorl::clock().monotonicMillis() + quorl::settings::scaledMillis(REGISTER_TIMEOUT);
  nm_read_ahead.erase(fd);  // a new connection starts with nothing read
}

void Quorld::resumeListening() {
  if (accept_resume == 0 || quorl::clock().monotonicMillis() < accept_resume) return;
  accept_resume = 0;
  if (listen_fd >= 0 && listen_fd < POLL_ARRAY_SIZE && p_poll_fds[listen_fd].fd == listen_fd) {
    p_poll_fds[listen_fd].events = kPollEvents;
  }
}

bool Quorld::isSameTrell(int fd) {
  sockaddr_in local{};
  sockaddr_in peer{};
  socklen_t len = sizeof local;
  int rc = ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
  if (rc != 0) {
    int e = errno;
    QTRACE("Failed getsockname() on fd=%d, rc=%d, errno=%d %s.", fd, rc, e, std::strerror(e));
    return false;
  }
  len = sizeof peer;
  rc = ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len);
  if (rc != 0) {
    int e = errno;
    QTRACE("Failed getpeername() on fd=%d, rc=%d, errno=%d %s.", fd, rc, e, std::strerror(e));
    return false;
  }
  if (local.sin_family != AF_INET || peer.sin_family != AF_INET) return false;
  return local.sin_addr.s_addr == peer.sin_addr.s_addr;
}

void Quorld::handleHwsSocketFailure(int fd) {
  QTRACE("ERROR: HWS socket failure socket=%d, revents=0x%X.", hws_fd,
         static_cast<unsigned>(p_poll_fds[fd].revents));
  closeHws();
  removePollFdFromList(fd);
  delete incomplete_hws_in_msg;
  incomplete_hws_in_msg = nullptr;
  QTRACE("FATAL ERROR: HWS socket closed, exitting to restart. exit(3).");
  std::exit(3);
}

void Quorld::handleHwsSocketRead(int fd) {
  try {
    if (incomplete_hws_in_msg == nullptr) {
      QTRACE("Reading new packet.");
      incomplete_hws_in_msg = new HwsMsg();
    }
    if (!incomplete_hws_in_msg->readMsg(hws_fd)) return;
    HwsMsg* msg = incomplete_hws_in_msg;
    msg->msgReceived();
    msg->dumpPacket("handleHwsSocketRead", nm_trace);
    processHwsMessage(*msg);
    delete msg;
    incomplete_hws_in_msg = nullptr;
  } catch (int e) {
    if (e == EAGAIN || e == EINTR) return;
    QTRACE("ERROR: Received exception=%d %s on hws_fd=%d.", e, e > 0 ? std::strerror(e) : "",
           hws_fd);
    removePollFdFromList(fd);
    closeHws();
    delete incomplete_hws_in_msg;
    incomplete_hws_in_msg = nullptr;
    QTRACE("FATAL ERROR: HWS socket closed, exitting to restart. exit(4).");
    std::exit(4);
  }
}

void Quorld::handleHwsSocketWrite(int fd) {
  int rc = 0;
  while (rc >= 0) {
    if (hws_out_msg_queue.sizeQueue(nm_trace, appl_name) == 0) {
      clearPollFdWrite(p_poll_fds[fd].fd);
      return;
    }
    rc = sendHws();
    if (rc == 1) return;  // the socket takes no more for now
  }
  QTRACE("FATAL ERROR: Write to HWS socket failed, socket=%d, rc=%d", hws_fd, rc);
  removePollFdFromList(fd);
  closeHws();
  std::exit(6);
}

void Quorld::handleNmClientSocketFailure(int fd) {
  QTRACE("ERROR: Client socket failure socket=%d, revents=0x%X.", fd,
         static_cast<unsigned>(p_poll_fds[fd].revents));
  closeClient(fd);
}

void Quorld::handleNmClientSocketRead(int fd) {
  int rc = 0;
  // The socket is non-blocking and read ahead: one read takes what waits,
  // and every whole message in it is handled, up to a bound. Once all that
  // was read is handled the next readable event brings the rest, so no
  // call asks the socket how much waits.
  int i = 0;
  for (; i < kMaxMessagesPerRead && rc == 0; ++i) {
    rc = queueEvent(fd);
    if (rc == 1) {
      rc = 0;
      break;  // nothing more to read for now
    }
    if (rc == 0 && readAhead(fd) == 0) break;
  }
  if (rc == 0 && i == kMaxMessagesPerRead && readAhead(fd) > 0) {
    // The bound, with messages already read: poll would not report them.
    read_ahead_pending.push_back(fd);
  }
  QTRACE("Read from client socket=%d, rc=%d, revents=0x%X.", fd, rc,
         static_cast<unsigned>(p_poll_fds[fd].revents));
  if (rc != 0) {
    QTRACE("ERROR: Read from client socket failed, socket=%d, rc=%d", fd, rc);
    closeClient(fd);
  }
}

size_t Quorld::readAhead(int fd) const {
  auto it = nm_read_ahead.find(fd);
  return it == nm_read_ahead.end() ? 0 : it->second.buffered();
}

void Quorld::readBeforeClose(int fd) {
  // Each read handler call takes a bounded number of messages; go on until
  // nothing is read ahead, no byte waits, or the read itself ends the
  // connection.
  int waiting = 1;
  while (p_poll_fds[fd].fd == fd && (waiting > 0 || readAhead(fd) > 0)) {
    handleNmClientSocketRead(fd);
    if (p_poll_fds[fd].fd == fd && ::ioctl(fd, FIONREAD, &waiting) != 0) waiting = 0;
  }
}

void Quorld::handleNmClientSocketWrite(int fd) {
  auto it = nm_out_queues.find(fd);
  if (it == nm_out_queues.end()) {
    QTRACE("ERROR: Could not find output queue for poll_index=%d, fd=%d", fd, fd);
  } else {
    while (it->second.sizeQueue(nm_trace, appl_name) > 0) {
      int rc = sendClient(fd, it->second);
      if (rc < 0) {
        QTRACE("ERROR: Write to client socket failed, socket=%d, rc=%d", fd, rc);
        closeClient(fd);
        return;
      }
      if (rc == 0) return;  // partial write: wait for the next writable event
    }
  }
  clearPollFdWrite(fd);
}

void Quorld::closeHws() {
  if (hws_fd >= 0) ::close(hws_fd);
  hws_fd = -1;
  quorld_state = QUORLD_STATE_HWS_REGISTER;
}
