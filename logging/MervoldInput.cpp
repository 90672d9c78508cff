// Mervold: the input loop over the trace port, the client connections and
// the hardware-server connection, and the routing of complete records.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "ByteCodec.h"
#include "Clock.h"
#include "Mervold.h"
#include "MervoldTimes.h"
#include "OutsideText.h"
#include "Settings.h"
#include "SocketIo.h"
#include "TraceMgr.h"
#include "hs_constants.h"

namespace {
std::string errText(int e) {
  return std::to_string(e) + " - " + strerror(e);
}
const char* cmdName(uint32_t cmd) {
  switch (cmd) {
    case tracerec::SEND_FILE:
      return " cmd is SEND_FILE";
    case tracerec::SEND_ERRLOG:
      return " cmd is SEND_ERRLOG";
    case tracerec::RECEIVE_ERRLOG:
      return " cmd is RECEIVE_ERRLOG";
    case tracerec::SET_FILENAME:
      return " cmd is SET_FILENAME";
    case tracerec::TRACE_RECORD:
      return " cmd is TRACE_RECORD";
    default:
      return " cmd is UNKNOWN";
  }
}
}  // namespace

int Mervold::DaemonMain() {
  loop_thread_ = std::this_thread::get_id();
  {
    // Before the daemon opens anything of its own.
    struct rlimit nofile;
    held_at_start_ =
        heldDescriptors(getrlimit(RLIMIT_NOFILE, &nofile) == 0 ? nofile.rlim_cur : RLIM_INFINITY);
  }
  redirectStdout();
  startAllThreads();
  pause(mervold_times::START_PAUSE);
  // Without a connection the daemon still writes its trace file; the relay
  // sender must then not wait for one.
  if (ConnectToHardwareServer() < 0) hardwareServerUnavailable();

  listenfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenfd < 0) {
    int e = errno;
    debugLine("ERROR. Could not open socket, errno " + errText(e));
    trace_exit(-2);
  }
  int on = 1;
  setsockopt(listenfd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const uint16_t port = quorl::settings::tracePort();
  debugLine("listening on port " + std::to_string(port));
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port);
  for (int tries = 1;; ++tries) {
    if (bind(listenfd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) == 0) break;
    int e = errno;
    if (tries >= mervold_times::BIND_TRIES) trace_exit(-3);
    debugLine("ERROR. Could not bind local address, errno " + errText(e) + " retried " +
              std::to_string(tries) + " times");
    pause(mervold_times::BIND_RETRY_PAUSE);
  }
  debugLine("bind successful");
  listen(listenfd, 50);
  // The clients are held below the descriptor limit, so that the daemon's
  // own files still open while every client slot is taken; descriptors held
  // from the start are not free for either.
  struct rlimit nofile;
  const unsigned long long nofile_cur = getrlimit(RLIMIT_NOFILE, &nofile) == 0
                                            ? static_cast<unsigned long long>(nofile.rlim_cur)
                                            : 1024ull;
  const size_t limit =
      clientLimitFor(nofile_cur > held_at_start_ ? nofile_cur - held_at_start_ : 0);
  clients_.resize(limit);
  if (held_at_start_ > 0)
    debugLine(std::to_string(held_at_start_) + " descriptors held from the start");
  debugLine("at most " + std::to_string(limit) + " clients at once");
  signal(SIGCHLD, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  const int hws_fd = sk_to_hdwrsvr.load();
  debugLine("maxfd = " + std::to_string(std::max(listenfd, hws_fd)) + "   listenfd = " +
            std::to_string(listenfd) + "   sk_to_hdwrsvr = " + std::to_string(hws_fd));

  std::vector<struct pollfd> fds;
  std::vector<int> slot_of;  // client slot of each polled descriptor
  for (;;) {
    fds.clear();
    slot_of.clear();
    fds.push_back({sigReadFd(), POLLIN, 0});
    // A resting listening socket is left out (poll passes over a negative
    // descriptor) until its pause is over.
    int timeout = -1;
    const int64_t now = quorl::clock().monotonicMillis();
    const bool resting = now < accept_resume_ms_;
    if (resting) timeout = static_cast<int>(std::min<int64_t>(accept_resume_ms_ - now + 1, 60000));
    fds.push_back({resting ? -1 : listenfd, POLLIN, 0});
    // -1 while the relay sender makes a new connection: poll passes over it.
    fds.push_back({sk_to_hdwrsvr.load(), POLLIN, 0});
    for (size_t i = 0; i < clients_.size(); ++i) {
      if (clients_[i].fd < 0) continue;
      fds.push_back({clients_[i].fd, POLLIN, 0});
      slot_of.push_back(static_cast<int>(i));
    }
    if (srvTraceDebug >= 1)
      debugLine("select()ing on: " + std::to_string(fds.size()) + " (maxfd +1)");
    int rc = poll(fds.data(), fds.size(), timeout);
    if (rc < 0) {
      int e = errno;
      if (e != EINTR) debugLine("ERROR. select failure - errno = " + errText(e));
      continue;
    }
    if (srvTraceDebug >= 1) debugLine("select() rc:  " + std::to_string(rc));
    if (fds[0].revents) serveSignals();
    // The relay sender lost the connection and woke the loop to let it go;
    // what poll said of it is void now.
    if (fds[2].fd >= 0 && retireLostConnection()) continue;
    if (fds[2].fd >= 0 && fds[2].revents) {
      // The hardware server's message is served alone; the clients stay
      // readable for the next pass.
      serveHardwareServer();
      continue;
    }
    // Every ready client of this pass is served, in order; a new connection
    // is served in the same pass.
    std::vector<int> ready;
    for (size_t k = 3; k < fds.size(); ++k)
      if (fds[k].revents) ready.push_back(slot_of[k - 3]);
    // The lines of the records read in this pass go to the debug log
    // together, before the loop waits again.
    deferDebugFlush(true);
    for (int slot : ready) {
      if (srvTraceDebug >= 1)
        debugLine("SIDE --> FD_ISSET -> fd= " + std::to_string(clients_[slot].fd));
      serveClient(clients_[slot]);
    }
    deferDebugFlush(false);
    if (fds[1].revents) acceptClient();
  }
}

void Mervold::acceptClient() {
  if (srvTraceDebug >= 1) debugLine("Accept()ing: ");
  int fd = accept4(listenfd, nullptr, nullptr, SOCK_CLOEXEC);
  const int err = fd < 0 ? errno : 0;
  if (srvTraceDebug >= 1) debugLine("after accept ");
  const int64_t rest = quorl::settings::scaledMillis(mervold_times::ACCEPT_PAUSE);
  if (quorl::acceptMustRest(err)) {
    // No descriptor or kernel memory free: the connection stays queued and
    // the socket readable. It rests, and the episode is told as it starts
    // and, with its count, as it ends.
    if (accept_failures_ == 0) {
      debugLine("ERROR. accept failure - errno = " + errText(err) + ": " +
                quorl::acceptRestBegins(err, rest));
    }
    ++accept_failures_;
    accept_errno_ = err;
    accept_resume_ms_ = quorl::clock().monotonicMillis() + rest;
    return;
  }
  if (accept_failures_ > 0) {
    debugLine("ERROR. accept failure - errno = " + errText(accept_errno_) + ", " +
              quorl::acceptRestEnded(accept_errno_, accept_failures_, rest));
    accept_failures_ = 0;
  }
  if (fd < 0) {
    int e = err;
    // A client that gave up before it was taken ends nothing; the listening
    // socket itself failing does.
    if (e == ECONNABORTED || e == EINTR || e == EAGAIN || e == EPROTO) {
      debugLine("ERROR. accept failure - errno = " + errText(e));
      return;
    }
    debugLine("ERROR. accept failure - errno = " + errText(e));
    trace_exit(-5);
  }
  if (!isConnectionAllowed(fd)) {
    close(fd);
    return;
  }
  Client* free_slot = nullptr;
  for (auto& c : clients_)
    if (c.fd < 0) {
      free_slot = &c;
      break;
    }
  if (free_slot == nullptr) {
    debugLine("client table full (" + std::to_string(clients_.size()) +
              " connections): closing sockFd= " + std::to_string(fd));
    close(fd);
    return;
  }
  int fl = fcntl(fd, F_GETFL, 0);
  if (fl < 0)
    debugLine("ERROR. fcntl get failure - errno = " + errText(errno));
  else if (fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0)
    debugLine("ERROR. fcntl set failure - errno = " + errText(errno));
  free_slot->fd = fd;
  free_slot->have = 0;
  if (srvTraceDebug >= 1) debugLine("FD_SET -> sockFd= " + std::to_string(fd));
  int size = 0x80000;
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0)
    debugLine("Mervold setsockopt() ERROR - errno = " + std::to_string(errno));
  else if (srvTraceDebug >= 1)
    debugLine("Successful setsockopt() for sockFd= " + std::to_string(fd));
  // Bytes that came with the connection are read now.
  serveClient(*free_slot);
}

void Mervold::closeClient(Client& c) {
  shutdown(c.fd, SHUT_RD);
  close(c.fd);
  c.fd = -1;
  c.have = 0;
}

bool Mervold::serveClient(Client& c) {
  // The record in progress stays with its connection across passes; only the
  // end of the stream or an error closes it (and discards a partial record).
  for (int reads = 0; reads < 64; ++reads) {
    const size_t want = tracerec::TRACE_REC_SIZE - c.have;
    ssize_t n = read(c.fd, c.buf + c.have, want);
    if (n < 0) {
      int e = errno;
      if (e == EAGAIN || e == EWOULDBLOCK || e == EINTR) {
        if (srvTraceDebug >= 1)
          debugLine("readn() 0 : errno: " + std::to_string(e) + " " + strerror(e) +
                    " - Closing socket: " + std::to_string(c.fd));
        return true;
      }
      if (srvTraceDebug >= 1)
        debugLine("readn() -1 : errno: " + std::to_string(e) + " " + strerror(e) + " Close socket");
      closeClient(c);
      return false;
    }
    if (n == 0) {
      if (srvTraceDebug >= 1 || c.have > 0)
        debugLine("Client close: " + std::to_string(c.have) + " errno: 0 sd: " +
                  std::to_string(c.fd) + (c.have > 0 ? " (partial record discarded)" : ""));
      closeClient(c);
      return false;
    }
    c.have += static_cast<size_t>(n);
    // The pause after each read, scaled like every wait; one that scales
    // below a microsecond is no pause at all.
    const int64_t pause_us =
        static_cast<int64_t>(mervold_times::READ_PAUSE * 1e6 * quorl::settings::timeScale());
    if (pause_us > 0) {
      struct timespec ts;
      ts.tv_sec = static_cast<time_t>(pause_us / 1000000);
      ts.tv_nsec = static_cast<long>((pause_us % 1000000) * 1000);
      nanosleep(&ts, nullptr);
    }
    if (srvTraceDebug >= 1)
      debugLine("reading mesg size: " + std::to_string(c.have) +
                " should be: 2768 sd: " + std::to_string(c.fd));
    if (c.have < tracerec::TRACE_REC_SIZE) continue;
    trace_rec_t rec;
    tracerec::decodeRecord(c.buf, c.have, rec);
    c.have = 0;
    stampedLine(cmdName(rec.remote_cmd));
    printMesg(rec);
    route(rec, false);
  }
  return true;
}

void Mervold::route(const trace_rec_t& rec, bool from_hws) {
  if (srvTraceDebug >= 2) debugLine("Mervold::DaemonMain() - entry from mervold");
  if (rec.remote_cmd == tracerec::SET_FILENAME) {
    // The writer takes the new name in the order of the records, so the
    // records queued before it stay in the file they were sent for.
    eventq.push(rec);
    return;
  }
  if (from_hws) {
    remote_receiver_eventq.push(rec);
    if (srvTraceDebug >= 2) debugLine("Mervold:: pushed into remote receiver event q ");
    return;
  }
  if (rec.remote_cmd == tracerec::SEND_FILE || rec.remote_cmd == tracerec::SEND_ERRLOG) {
    trace_rec_t job = rec;
    putOnQueue(&job);
    return;
  }
  if (srvTraceDebug >= 2) debugLine("Mervold:: got a trace entry - before pushing onto event q");
  eventq.push(rec);
  if (srvTraceDebug >= 2) debugLine("trace has been sent to trace_write_thr ");
}

bool Mervold::isDaemonFile(const std::string& path) {
  using namespace quorl::settings;
  const std::string own[] = {
      quorl::settings::path(MERVOLD_DEBUG_LOG),
      quorl::settings::path(MERVOLD_DEBUG_LOG) + ".old",
      quorl::settings::path(EVENT_LOG_FILE) + ".old",
      quorl::settings::path(EVENT_LOG_RECORDS_FILE),
      quorl::settings::path(MERVOLD_CONFIG_FILE),
  };
  for (const std::string& o : own)
    if (path == o) return true;
  return false;
}

std::string Mervold::acceptedTraceFileName(const std::string& name) {
  // The name takes the root like every console path (a name that already
  // carries it stays as it is), and must be a plain file of the log folder.
  if (name.empty() || name[0] != '/') return "";
  const std::string path = quorl::settings::path(name);
  const std::string dir = quorl::settings::path(quorl::settings::LOG_DIR);
  if (path.compare(0, dir.size(), dir) != 0) return "";
  const std::string base = path.substr(dir.size());
  if (base.empty() || base.find('/') != std::string::npos || base.find("..") != std::string::npos)
    return "";
  if (isDaemonFile(path)) return "";
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return "";
  return path;
}

void Mervold::changeTraceFileName(const trace_rec_t& rec) {
  tracerec::ErrlogView v = tracerec::errlogView(rec);
  const char* p = reinterpret_cast<const char*>(v.primaryData);
  size_t n = 0;
  while (n < sizeof v.primaryData && p[n] != '\0') ++n;
  if (n == sizeof v.primaryData) {
    debugLine("SET_FILENAME refused: the name has no end");
    return;
  }
  std::string name(p, n);
  std::string path = acceptedTraceFileName(name);
  // A client's name is traced with its control characters blanked, so that
  // it cannot end the line or forge another.
  const std::string shown = quorl::blankControls(name);
  if (path.empty()) {
    if (name[0] == '/' && isDaemonFile(quorl::settings::path(name)))
      debugLine("SET_FILENAME refused: " + shown + " is a file of the daemon's own");
    else
      debugLine("SET_FILENAME refused: " + shown + " is not a file of " + quorl::settings::LOG_DIR);
    return;
  }
  // Every name this run writes keeps up to a byte limit and its ".old": a
  // bounded number of names bounds what clients can make the folder hold.
  if (trace_file_names_.empty()) trace_file_names_.insert(getTraceFileName());
  if (trace_file_names_.count(path) == 0) {
    if (trace_file_names_.size() >= MAX_TRACE_FILE_NAMES) {
      debugLine("SET_FILENAME refused: " + shown + " would be trace file name " +
                std::to_string(MAX_TRACE_FILE_NAMES + 1) + " of this run");
      return;
    }
    trace_file_names_.insert(path);
  }
  if (srvTraceDebug >= 2) debugLine("inside SET_FILENAME - tracefn " + quorl::blankControls(path));
  setTraceFileName(path);
}
